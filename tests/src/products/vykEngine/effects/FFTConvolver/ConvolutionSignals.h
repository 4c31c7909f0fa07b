#pragma once
// Signals and the double-precision reference for the convolution kernel
// tests.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace ConvolutionTest {

// A reverb-like impulse response: noise under an exponential decay to about
// -40 dB; the last sample is kept clearly above the trimming threshold so
// the length is exactly len.
inline std::vector<float> decayingNoise(std::size_t len, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> ir(len);
    for (std::size_t i = 0; i < len; ++i)
        ir[i] = noise(rng) * std::exp(-4.6f * static_cast<float>(i) / static_cast<float>(len));
    if (len > 0) ir[len - 1] = 0.01f;
    return ir;
}

// Dense noise bursts of burstLen samples starting at each offset, silence
// elsewhere: every partition boundary sees real signal while the reference
// stays cheap.
inline std::vector<float> bursts(std::size_t len, const std::vector<std::size_t>& offsets, std::size_t burstLen,
                                 unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> x(len, 0.0f);
    for (std::size_t start : offsets)
        for (std::size_t i = start; i < std::min(len, start + burstLen); ++i) x[i] = noise(rng);
    return x;
}

// The first outLen samples of the linear convolution of x with h, in
// double precision.
inline std::vector<double> reference(const std::vector<float>& x, const std::vector<float>& h, std::size_t outLen) {
    std::vector<double> y(outLen, 0.0);
    for (std::size_t n = 0; n < std::min(x.size(), outLen); ++n) {
        if (x[n] == 0.0f) continue;
        const double xn = x[n];
        const std::size_t taps = std::min(h.size(), outLen - n);
        for (std::size_t k = 0; k < taps; ++k) y[n + k] += xn * h[k];
    }
    return y;
}

// The largest difference relative to the largest reference magnitude.
inline double relativeError(const std::vector<float>& y, const std::vector<double>& ref) {
    double peak = 0.0, error = 0.0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        peak = std::max(peak, std::fabs(ref[i]));
        error = std::max(error, std::fabs(static_cast<double>(y[i]) - ref[i]));
    }
    return peak > 0.0 ? error / peak : error;
}

// Runs x through a convolver in calls of run samples.
template <typename Convolver>
std::vector<float> feed(Convolver& convolver, const std::vector<float>& x, std::size_t run) {
    std::vector<float> y(x.size(), 0.0f);
    for (std::size_t p = 0; p < x.size(); p += run) {
        const std::size_t n = std::min(run, x.size() - p);
        convolver.process(x.data() + p, y.data() + p, n);
    }
    return y;
}

}  // namespace ConvolutionTest
