#pragma once
// The factors between musical and acoustic units, kept in one place:
// semitones to a frequency ratio, decibels to a linear gain and back.
//
//     const float hz = 440.0f * Corvane::Dsp::semitonesToRatio(note - 69.0f);
//     const float gain = Corvane::Dsp::decibelsToGain(-6.0f);  // about 0.5
//
// Each works in the type it is given (float or double), through exp and log
// rather than pow, so that a float call gives the same bits as the hand-written
// exp((n - 69) * 0.0577622652f) it replaces.

#include <cmath>

namespace Corvane {
namespace Dsp {

// ln 2 / 12: the natural log of one semitone's frequency ratio.
template <typename T>
constexpr T kNepersPerSemitone = T(0.057762265046662109118102676788);
// ln 10 / 20: the natural log of one decibel's amplitude ratio.
template <typename T>
constexpr T kNepersPerDecibel = T(0.11512925464970228420089957273);
// 20 / ln 10: decibels per neper.
template <typename T>
constexpr T kDecibelsPerNeper = T(8.6858896380650365530225783783);

// 2^(semitones / 12).
template <typename T>
inline T semitonesToRatio(T semitones) {
    return std::exp(semitones * kNepersPerSemitone<T>);
}
// The linear gain of a level in decibels.
template <typename T>
inline T decibelsToGain(T decibels) {
    return std::exp(decibels * kNepersPerDecibel<T>);
}
// The level in decibels of a linear gain (above 0).
template <typename T>
inline T gainToDecibels(T gain) {
    return std::log(gain) * kDecibelsPerNeper<T>;
}

}  // namespace Dsp
}  // namespace Corvane
