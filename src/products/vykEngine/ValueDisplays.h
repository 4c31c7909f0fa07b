#pragma once
// The short texts through which modules show their parameters to the user
// and the host, and the two multiplier tables that turn a normalised value
// into a speed or time factor. Modules combine them in their own
// getParameterDisplay; the module base offers each under the same name.
//
//     ValueDisplays::timeValueDisplay(0.5f)           "500.00 ms"
//     ValueDisplays::frequencyValueDisplay(1000, true) "1.00 kHz"
//     ValueDisplays::gainValueDisplay(0.5f)           "-6.0 dB"
//     ValueDisplays::panValueDisplay(0.25f)           "75:25"
//
// None keeps state. Inputs are normalised values (0 to 1) or values in a
// physical unit, as each function says. Any float is accepted: normalised
// inputs outside 0 to 1 take the nearer end of their range (NaN the low
// end), a rounded number too large for an int takes the nearest one, and
// texts are as long as their numbers need.
// The number formats are those of printf.

#include <string>

namespace Vyk {

class VykProject;

namespace ValueDisplays {

// "OFF" when x equals 0, else "ON".
std::string onOffValueDisplay(float x);

// The nine multiplier steps: i = trunc(x x 8 + 0.5), so step i is centred
// on x = i/8.
//   i                     0    1    2    3    4    5    6    7    8
//   speed display        /16  /8   /4   /2   x1   x2   x4   x8   x16
//   speed coefficient    1/16 1/8  1/4  1/2  1    2    4    8    16
//   time coefficient     16   8    4    2    1    1/2  1/4  1/8  1/16
int multiplierStep(float x);
std::string speedMultiplierValueDisplay(float x);
float speedMultiplierCoefficient(float x);
float timeMultiplierCoefficient(float x);

// Seconds: below 1 "%.2f ms" of seconds x 1000, otherwise "%.2f s".
std::string timeValueDisplay(float seconds);

// min + trunc((max - min) x + 0.4999) for a normalised x.
int integerValue(float x, int min, int max);
// The same number as "%d".
std::string integerValueDisplay(float x, int min, int max);

// Hz: at or above 1000 with allowKilo "%.2f kHz" of hz / 1000, otherwise
// "%d Hz" of trunc(hz + 0.5) (NaN as 0).
std::string frequencyValueDisplay(float hz, bool allowKilo);

// A linear gain: below 0.001 "-oo", otherwise "%.1f dB" of 20 log10(gain).
std::string gainValueDisplay(float gain);

// A normalised pan: p = trunc(100 x); "L" at 0, "C" at 50, "R" at 100,
// otherwise "%02d:%02d" of (100 - p, p).
std::string panValueDisplay(float x);

// A note name and octave, "C#4": octave = note / 12 + octaveOffset, so
// note 60 is "C5" without offset and "C3" with an offset of -2.
std::string midiNoteValueDisplay(unsigned char note, int octaveOffset);
// "midiNoteDisplayOffset": the description option that shifts the octave
// numbers of note displays.
extern const std::string kMidiNoteDisplayOffsetKey;
// The description's "midiNoteDisplayOffset" as an integer (bounded to int);
// 0 when absent, without a project or without a description.
int midiNoteDisplayOffset(const VykProject* project);

}  // namespace ValueDisplays
}  // namespace Vyk
