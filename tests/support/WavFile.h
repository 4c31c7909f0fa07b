#pragma once
// Reading and writing WAV files in tests (libsndfile).

#include <string>
#include <vector>

namespace TestSupport {

struct Wav {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> interleaved;
    size_t frames() const { return channels > 0 ? interleaved.size() / size_t(channels) : 0; }
    std::vector<float> channel(int c) const;
};

// Throws std::runtime_error with the file name when the file cannot be read.
Wav readWav(const std::string& path);
// 32-bit float WAV. Throws std::runtime_error on failure.
void writeWav(const std::string& path, const Wav& wav);
// FLAC of 24 bits, as small as it compresses. Throws std::runtime_error on
// failure.
void writeFlac24(const std::string& path, const Wav& wav);
// One channel of a sine of `hz` at `amplitude`, `frames` long.
Wav sineWav(double hz, int sampleRate, int frames, float amplitude);

}  // namespace TestSupport
