/*
 * Moves interleaved float samples between memory and sound files through libsndfile. Both writers
 * go through one helper and differ in the format flags and the name used in error texts. A file
 * that cannot be opened or a short write throws, while a short read returns the frames it got.
 */
#include "support/WavFile.h"

#include <sndfile.h>

#include <cmath>
#include <stdexcept>

namespace TestSupport {

std::vector<float> Wav::channel(int c) const {
    std::vector<float> out;
    if (c < 0 || c >= channels) return out;
    out.reserve(frames());
    // Steps a whole frame at a time: channel 1 of a stereo file takes items 1, 3, 5 and so on.
    for (size_t i = size_t(c); i < interleaved.size(); i += size_t(channels)) out.push_back(interleaved[i]);
    return out;
}

Wav sineWav(double hz, int sampleRate, int frames, float amplitude) {
    Wav w;
    w.sampleRate = sampleRate;
    w.channels = 1;
    for (int i = 0; i < frames; ++i)
        w.interleaved.push_back(amplitude * float(std::sin(2.0 * M_PI * hz * i / sampleRate)));
    return w;
}

Wav readWav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) throw std::runtime_error("cannot read WAV " + path + ": " + sf_strerror(nullptr));
    Wav w;
    w.sampleRate = info.samplerate;
    w.channels = info.channels;
    w.interleaved.resize(size_t(info.frames) * size_t(info.channels));
    sf_count_t got = sf_readf_float(f, w.interleaved.data(), info.frames);
    sf_close(f);
    // Fewer frames may be decoded than the header announced; without this cut the rest would
    // remain as zeros, passing for silence.
    w.interleaved.resize(size_t(got) * size_t(info.channels));
    return w;
}

namespace {

void writeSound(const std::string& path, const Wav& wav, int format, const char* what) {
    SF_INFO info{};
    info.samplerate = wav.sampleRate;
    info.channels = wav.channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error(std::string("cannot write ") + what + " " + path + ": " + sf_strerror(nullptr));
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
        // Must be set before the first samples are written, as the encoder starts then.
        double level = 1.0;  // the smallest file
        sf_command(f, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    }
    sf_count_t frames = sf_count_t(wav.frames());
    sf_count_t put = sf_writef_float(f, wav.interleaved.data(), frames);
    // Closed before the check, so that the throw does not leak the handle.
    sf_close(f);
    if (put != frames) throw std::runtime_error(std::string("short write to ") + what + " " + path);
}

}  // namespace

void writeWav(const std::string& path, const Wav& wav) { writeSound(path, wav, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "WAV"); }

void writeFlac24(const std::string& path, const Wav& wav) {
    writeSound(path, wav, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "FLAC");
}

}  // namespace TestSupport
