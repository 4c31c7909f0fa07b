#pragma once
// Shared pieces of the DSP block tests: impulse responses, linear response
// at a frequency, number hygiene of double states, and the segment shaper the
// engine's envelopes use.

#include "support/AudioAnalysis.h"

#include <cmath>
#include <complex>
#include <cstdlib>
#include <functional>
#include <vector>

namespace DspTest {

// The curve both envelope owners of the engine use:
// (1 - s) x + s (1 - (1 - x)^9), through h = 1 - (1 - x)^3 twice.
inline float variableShaper(float x, float s) {
    const float h = 3.0f * x - 3.0f * x * x + x * x * x;
    return (1.0f - s) * x + s * (3.0f * h - 3.0f * h * h + h * h * h);
}

// The first n outputs of a one-channel process for a unit impulse scaled by amp,
// divided by amp again.
inline std::vector<float> impulseResponse(const std::function<float(float)>& process, size_t n, float amp = 1.0f) {
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = process(i == 0 ? amp : 0.0f) / amp;
    return out;
}

// Linear magnitude of an impulse response at hz.
inline double magnitudeAt(const std::vector<float>& impulse, double rate, double hz) {
    return std::pow(10.0, TestSupport::responseDbAt(impulse, rate, hz) / 20.0);
}

inline bool isSubnormal(double v) { return std::fpclassify(v) == FP_SUBNORMAL; }
inline bool isSubnormal(float v) { return std::fpclassify(v) == FP_SUBNORMAL; }

// Deterministic white noise in [-amp, amp).
class Noise {
public:
    explicit Noise(unsigned seed = 1) : state(seed) {}
    float next(float amp = 1.0f) {
        state = state * 1103515245u + 12345u;
        return amp * (float((state >> 8) & 0xffffff) / 8388608.0f - 1.0f);
    }

private:
    unsigned state;
};

}  // namespace DspTest
