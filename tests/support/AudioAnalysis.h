#pragma once
// Measurements on rendered audio, for tests that judge sound by what it
// sounds like: level, pitch, spectrum, onsets, silence, number hygiene.

#include <cstddef>
#include <string>
#include <vector>

namespace TestSupport {

double rms(const float* x, size_t n);
double rms(const std::vector<float>& x);
float peak(const float* x, size_t n);
float peak(const std::vector<float>& x);
double toDb(double linear);
// The true peak of one channel: the largest magnitude of the signal
// between its samples too, found at four times the rate by band-limited
// interpolation (a windowed sinc of 64 taps a phase), as a true-peak meter
// reads it.
float truePeak(const float* x, size_t n);
float truePeak(const std::vector<float>& x);

// The integrated loudness of a stereo signal in LUFS, as a loudness meter
// reads it: each channel K-weighted (the head's high shelf, then a high
// pass near 38 Hz, made for the signal's rate), the mean square of 400 ms
// blocks stepping by 100 ms, summed over the two channels, the blocks
// under -70 LUFS left out, then those more than 10 LU under the mean of the
// rest. A signal with no block above the absolute gate (silence, or one
// shorter than a block) reads kSilentLoudness.
constexpr double kSilentLoudness = -200.0;
double integratedLoudness(const std::vector<float>& left, const std::vector<float>& right, double sampleRate);
// One channel through the K-weighting filter, in double precision.
std::vector<double> kWeighted(const std::vector<float>& x, double sampleRate);

// Frequency from the mean distance of rising zero crossings (after removing
// the mean). Good for clean periodic tones. Returns 0 when fewer than two
// crossings exist.
double zeroCrossingFrequency(const float* x, size_t n, double sampleRate);
double zeroCrossingFrequency(const std::vector<float>& x, double sampleRate);

// Magnitude spectrum of a Hann-windowed block (length n, zero padded to the
// next power of two at least fftSize). Bin k is k * rate / size.
struct Spectrum {
    std::vector<double> magnitude;  // size/2 + 1 bins, linear
    double binHz = 0;
    double frequencyOfBin(double bin) const { return bin * binHz; }
    size_t binOf(double hz) const;
    // Peak magnitude between two frequencies.
    double peakBetween(double loHz, double hiHz) const;
};
Spectrum spectrum(const float* x, size_t n, double sampleRate, size_t minFftSize = 0, bool hann = true);
Spectrum spectrum(const std::vector<float>& x, double sampleRate, size_t minFftSize = 0, bool hann = true);

// Frequency of the strongest bin (above minHz), refined by parabolic
// interpolation of the log magnitudes.
double dominantFrequency(const float* x, size_t n, double sampleRate, double minHz = 20.0);
double dominantFrequency(const std::vector<float>& x, double sampleRate, double minHz = 20.0);

// Amplitude-weighted mean frequency of the magnitude spectrum.
double spectralCentroid(const float* x, size_t n, double sampleRate);

// Frequency response of a system from its impulse response: magnitude in dB at
// a frequency (evaluated by a direct DFT at that frequency, no windowing).
double responseDbAt(const std::vector<float>& impulse, double sampleRate, double hz);

// First index whose absolute value exceeds threshold, or npos.
size_t firstAbove(const float* x, size_t n, float threshold);
size_t firstAbove(const std::vector<float>& x, float threshold);
// Last index whose absolute value exceeds threshold, or npos.
size_t lastAbove(const float* x, size_t n, float threshold);
size_t lastAbove(const std::vector<float>& x, float threshold);
constexpr size_t npos = static_cast<size_t>(-1);

bool allFinite(const float* x, size_t n);
bool allFinite(const std::vector<float>& x);
// True when any value is subnormal (non-zero and below the smallest normal float).
bool hasSubnormal(const float* x, size_t n);
bool hasSubnormal(const std::vector<float>& x);

// Slice helper.
std::vector<float> slice(const std::vector<float>& x, size_t start, size_t length);

}  // namespace TestSupport
