#pragma once
// A normalised value limited to 0..1, NaN giving 0. Modules take continuous
// parameters through it, so a preset value outside the range sounds as the
// nearer end instead of running feedback away, dividing by zero or driving
// an envelope outside 0..1.

namespace Vyk {

inline float unitClamp(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

}  // namespace Vyk
