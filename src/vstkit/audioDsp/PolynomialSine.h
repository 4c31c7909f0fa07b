#pragma once
// Polynomial approximations of sin(pi x / 2) on a normalised argument: 1.0
// is a quarter period, so the result repeats every 4 with odd symmetry.

#include <cmath>

namespace Corvane {
namespace Dsp {

// Third order on [0, 1]: 0 at 0, 1 at 1 with zero slope.
inline float sinePoly3Norm(float x) { return 0.5f * x * (3.0f - x * x); }

// Fifth order on [0, 1]: closer to the sine, exactly 0 at 0 and 1 at 1.
inline float sinePoly5Norm(float x) { return 0.5f * x * (3.1415927f - x * x * (1.2831855f - 0.14159274f * x * x)); }

// Any argument: folded onto [0, 1] by the sine's symmetries (odd, mirrored
// about 1, negated after 2).
template <float (*Poly)(float)>
inline float polynomialSineApproximation(float x) {
    float sign = 1.0f;
    if (x < 0.0f) {
        x = -x;
        sign = -1.0f;
    }
    if (x > 4.0f) x = std::fmod(x, 4.0f);  // exact; one full period holds the sign
    if (x > 2.0f) {
        x -= 2.0f;
        sign = -sign;
    }
    if (x > 1.0f) x = 2.0f - x;
    return sign * Poly(x);
}

}  // namespace Dsp
}  // namespace Corvane
