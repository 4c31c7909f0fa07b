#include "src/vstkit/HalfBandDecimator.h"

#include <cstring>

namespace Corvane {

const float HalfBandDecimator::kCoefficients[kNumCoefficients] = {
    0.5f,           0.3143562377f,  -0.0947515890f, 0.0463142134f,  -0.0240881704f,
    0.0120250406f,  -0.0054317084f, 0.0020742626f,  -0.0005726882f, 0.0000518945f,
};

HalfBandDecimator::HalfBandDecimator() {
    std::memcpy(coefficients, kCoefficients, sizeof(coefficients));
    clear();
}

void HalfBandDecimator::clear() { std::memset(state, 0, sizeof(state)); }

void HalfBandDecimator::process(const float* in, float* out, int outFrames) {
    // Taps of the even inputs, newest first: x[2m] meets c9 ... c1, then
    // x[2m - 18] ... x[2m - 34] meet c1 ... c9.
    const float* c = coefficients;
    const float h[18] = {c[9], c[8], c[7], c[6], c[5], c[4], c[3], c[2], c[1],
                         c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9]};
    float s[kNumStates];
    std::memcpy(s, state, sizeof(s));
    for (int m = 0; m < outFrames; ++m) {
        const float even = in[2 * m];
        const float odd = in[2 * m + 1];
        const float y = h[0] * even + s[0];
        for (int k = 0; k < kNumStates - 1; ++k) s[k] = s[k + 1] + h[k + 1] * even;
        s[kNumStates - 1] = h[17] * even;
        // The odd input reaches the output through the centre tap nine
        // outputs later: x[2m + 1] is x[2(m + 9) - 17].
        s[8] += c[0] * odd;
        out[m] = y;
    }
    std::memcpy(state, s, sizeof(s));
}

}  // namespace Corvane
