#pragma once
// The shaping curve of the modulators that map a 0..1 position onto a
// modulation value (the ramp; the MIDI-value modulators use the same curve
// after their input range): S(d, s) bends a straight line d into a fast or
// slow rise while keeping its ends, S(0, s) = 0 and S(1, s) = 1.
//
//   k = 1 + 2 |s|
//   p(t) = (k - 2) t^3 + (3 - 2k) t^2 + k t    (p(0) = 0, p(1) = 1, slope k
//                                               at 0 and 0 at 1)
//   s >= 0: S = d + s (p(p(d)) - d)             s = 1: 1 - (1 - d)^9
//   s <  0: S = d + |s| ((1 - p(p(1 - d))) - d) s = -1: d^9
//
// s = 0 gives d itself. Everything is computed in 32-bit floats; d is
// expected within 0..1 (outside it the cubic grows without bound).

#include <cmath>

namespace Vyk {

inline float shapingCubic(float t, float k) { return ((k - 2.0f) * t + (3.0f - 2.0f * k)) * t * t + k * t; }

inline float shapingCurve(float d, float s) {
    const float amount = std::fabs(s);
    const float k = 1.0f + 2.0f * amount;
    if (s >= 0.0f) return d + s * (shapingCubic(shapingCubic(d, k), k) - d);
    return d + amount * ((1.0f - shapingCubic(shapingCubic(1.0f - d, k), k)) - d);
}

}  // namespace Vyk
