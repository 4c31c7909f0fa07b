/*
 * Formats parameter values as short texts and maps normalised values to multiplier factors or
 * integers. Numbers are first bounded by boundedTrunc or normalised where an integer conversion
 * follows, then printed through format. The functions share only constant tables, and
 * midiNoteDisplayOffset reads the octave shift from the project's description for callers to pass
 * to midiNoteValueDisplay.
 */
#include "src/products/vykEngine/ValueDisplays.h"

#include "src/products/vykEngine/VykProject.h"
#include "src/vstkit/PluginDescription.h"
#include "src/vstkit/audioDsp/Units.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace Vyk {
namespace ValueDisplays {

namespace {

// printf into a string of exactly the length the text needs.
__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...) {
    char buffer[64];
    va_list args;
    va_start(args, fmt);
    const int length = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    if (length < 0) return std::string();
    // The returned length leaves out the terminating zero, so up to 63 characters fit the buffer.
    // Longer texts are printed again into a string of the right size.
    if (static_cast<size_t>(length) < sizeof buffer) return std::string(buffer, static_cast<size_t>(length));
    std::string text(static_cast<size_t>(length), '\0');
    // The first vsnprintf used up the argument list, so it has to be started afresh for the
    // second.
    va_start(args, fmt);
    std::vsnprintf(&text[0], text.size() + 1, fmt, args);
    va_end(args);
    return text;
}

// trunc(v) within [lo, hi]; NaN gives lo. A float beyond the int range
// would make the conversion undefined.
int boundedTrunc(double v, int lo, int hi) {
    // Comparisons with NaN are false, so the negated form sends NaN here instead of on to the
    // cast.
    if (!(v >= static_cast<double>(lo))) return lo;
    if (v >= static_cast<double>(hi)) return hi;
    return static_cast<int>(v);
}

// A normalised value within 0 to 1; NaN gives 0.
float normalised(float x) {
    if (!(x >= 0.0f)) return 0.0f;
    return x > 1.0f ? 1.0f : x;
}

// The three tables share the index from multiplierStep and must stay aligned: entry i is the speed
// 2^(i - 4), and the time factor is its reciprocal.
const char* const kSpeedDisplays[9] = {"/16", "/8", "/4", "/2", "x1", "x2", "x4", "x8", "x16"};
const float kSpeedCoefficients[9] = {0.0625f, 0.125f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
const float kTimeCoefficients[9] = {16.0f, 8.0f, 4.0f, 2.0f, 1.0f, 0.5f, 0.25f, 0.125f, 0.0625f};

const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

}  // namespace

const std::string kMidiNoteDisplayOffsetKey{"midiNoteDisplayOffset"};

std::string onOffValueDisplay(float x) { return x == 0.0f ? "OFF" : "ON"; }

// The bounds 0 and 8 keep the result a valid index for the nine-entry tables. For x = 0.3, 2.4 +
// 0.5 truncates to 2, which is "/4".
int multiplierStep(float x) { return boundedTrunc(static_cast<double>(x * 8.0f) + 0.5, 0, 8); }

std::string speedMultiplierValueDisplay(float x) { return kSpeedDisplays[multiplierStep(x)]; }

float speedMultiplierCoefficient(float x) { return kSpeedCoefficients[multiplierStep(x)]; }

float timeMultiplierCoefficient(float x) { return kTimeCoefficients[multiplierStep(x)]; }

std::string timeValueDisplay(float seconds) {
    if (seconds < 1.0f) return format("%.2f ms", static_cast<double>(seconds) * 1000.0);
    return format("%.2f s", static_cast<double>(seconds));
}

int integerValue(float x, int min, int max) {
    // The span in 64 bits: max - min overflows int for wide ranges.
    const int64_t span = static_cast<int64_t>(max) - static_cast<int64_t>(min);
    // Exact halves go to the lower step: for 0 to 10 and x = 0.25, 2.5 + 0.4999 truncates to 2.
    const double steps = static_cast<double>(static_cast<float>(span) * normalised(x)) + 0.4999;
    const int64_t value = static_cast<int64_t>(min) + static_cast<int64_t>(steps);
    // Float rounding of a wide span must not step past the range's end.
    const int64_t low = std::min(min, max);
    const int64_t high = std::max(min, max);
    // For the full int range the span rounds up to 2^32 as a float, so x = 1 lands one above
    // INT_MAX and is brought back here.
    return static_cast<int>(std::clamp(value, low, high));
}

std::string integerValueDisplay(float x, int min, int max) { return format("%d", integerValue(x, min, max)); }

std::string frequencyValueDisplay(float hz, bool allowKilo) {
    if (allowKilo && hz >= 1000.0f) return format("%.2f kHz", static_cast<double>(hz) * 0.001);
    // This test must come before boundedTrunc, which would turn NaN into INT_MIN.
    if (std::isnan(hz)) return "0 Hz";
    return format("%d Hz", boundedTrunc(static_cast<double>(hz) + 0.5, INT_MIN, INT_MAX));
}

std::string gainValueDisplay(float gain) {
    // Zero and negative gains also end here, so they never reach the logarithm.
    if (gain < 0.001f) return "-oo";
    return format("%.1f dB", Corvane::Dsp::gainToDecibels(static_cast<double>(gain)));
}

std::string panValueDisplay(float x) {
    // Truncation makes each label cover a hundredth of the range: 0.505 still shows "C", and 0.999
    // shows "01:99".
    const int p = boundedTrunc(static_cast<double>(x) * 100.0, 0, 100);
    if (p == 0) return "L";
    if (p == 100) return "R";
    if (p == 50) return "C";
    return format("%02d:%02d", 100 - p, p);
}

std::string midiNoteValueDisplay(unsigned char note, int octaveOffset) {
    const long octave = static_cast<long>(note / 12) + octaveOffset;
    return format("%s%ld", kNoteNames[note % 12], octave);
}

int midiNoteDisplayOffset(const VykProject* project) {
    if (!project) return 0;
    const Corvane::JsonPluginDescription* description = project->getPluginDescription();
    if (!description) return 0;
    const long offset = description->getCustomOption(kMidiNoteDisplayOffsetKey, 0L);
    // Bounding before the cast makes an option beyond the int range take the nearest limit.
    return static_cast<int>(std::clamp<long>(offset, INT_MIN, INT_MAX));
}

}  // namespace ValueDisplays
}  // namespace Vyk
