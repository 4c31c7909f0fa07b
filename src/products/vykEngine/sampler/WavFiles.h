#pragma once
// Reads RIFF WAVE files from the local disk as 32-bit float frames, for the
// waveform views that show a WAV file whole.
//
//     WavReader wav("/path/impulse.wav");
//     if (wav.isOpen()) {
//         std::vector<float> all(wav.getNumFrames() * wav.getNumChannels());
//         wav.read(all.data(), wav.getNumFrames());
//     }
//
// Opening walks the chunk list once (chunks after the sample data included;
// a later "fmt " or "data" replaces an earlier one; odd-sized chunks are
// followed by a pad byte), passing over each chunk in one seek by its size,
// and keeps the format and the place of the sample data. The walk is
// bounded: it reads at most kMaxChunks chunk headers, and the "data" chunk
// must begin within the first kMaxDataOffset bytes of the file, so that a
// file of zeros (empty chunks, 8 bytes each) is refused at once whatever its
// size. A file is refused (nothing stays open, every read gives 0 frames,
// getError() says why) when it is not RIFF WAVE, has no "data" chunk within
// those bounds or no complete "fmt " chunk, has no channels, or holds an
// encoding the reader does not convert: integer PCM of 8, 16 or 24 bits and
// 32-bit float are read (also inside the extensible format).
//
// Conversion: 8-bit unsigned (128 is zero) × 1/127, 16-bit × 1/32767,
// 24-bit as the upper bits of a 32-bit integer, plus one half, × 2^-31.
//
// One thread at a time.

#include <cstdint>
#include <cstdio>
#include <string>

class WavReader {
public:
    // The most chunk headers one open reads.
    static constexpr int kMaxChunks = 256;
    // The "data" chunk's header must begin within this many bytes.
    static constexpr int64_t kMaxDataOffset = int64_t(16) << 20;

    WavReader();
    explicit WavReader(const char* path);
    ~WavReader();
    WavReader(const WavReader&) = delete;
    WavReader& operator=(const WavReader&) = delete;

    // Closes an open file, then opens and walks `path`; true when a file is
    // open afterwards.
    bool tryOpenFile(const char* path);
    // The same for a descriptor opened for reading; the reader owns it from
    // now on, whatever the outcome (it is closed on failure).
    bool tryOpenDescriptor(int fd);
    // Reads up to `frames` frames at the current position into `buffer`
    // (frames × channels floats); the result is the whole frames read. The
    // rest of the buffer is left as it was.
    unsigned read(float* buffer, unsigned frames) const;
    unsigned getNumFrames() const;
    unsigned getNumChannels() const { return _file ? _format.numChannels : 0; }
    unsigned getSampleRate() const { return _file ? _format.sampleRate : 0; }
    bool isOpen() const { return _file != nullptr; }
    // Why the last tryOpenFile failed; empty after a success.
    const std::string& getError() const { return _error; }
    void cleanup();

private:
    struct RiffHeader {
        char id[4];
        uint32_t size;
        char formType[4];
    };
    struct FormatRecord {
        char id[4];
        uint32_t size;
        uint16_t formatTag;
        uint16_t numChannels;
        uint32_t sampleRate;
        uint32_t byteRate;
        uint16_t blockAlign;
        uint16_t bitsPerSample;
    };
    struct DataHeader {
        char id[4];
        uint32_t size;
    };

    bool fail(const std::string& why);
    // Walks the chunks of the file just opened.
    bool walk();
    uint32_t frameSize() const { return uint32_t(_format.numChannels) * (_format.bitsPerSample / 8); }

    FILE* _file = nullptr;
    RiffHeader _riff{};
    FormatRecord _format{};
    DataHeader _data{};
    int64_t _dataOffset = 0;
    // The format tag that decides the conversion (the sub-format of an
    // extensible file).
    uint16_t _encoding = 0;
    std::string _error;
};
