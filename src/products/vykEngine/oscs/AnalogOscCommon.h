#pragma once
// What the two analog oscillators share: the brightness mapping with its
// sample-rate compensation, the octave ("Sub") and gap tables, the note
// ratio, the 20 Hz DC blocker and the waveform preview's sample store.
//
// Both run feedback-FM sub-oscillators (Corvane::Dsp::AnalogFmSawSqrPWOscillator)
// whose phase spans 2 units per period, so an increment F sounds at
// F x rate / 2: the note ratio n = f(note) / rate makes note 69 sound at
// 220 Hz with every other factor at 1.

#include "src/products/vykEngine/UnitClamp.h"
#include "src/vstkit/SampleProvider.h"
#include "src/vstkit/audioDsp/Units.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Vyk {
namespace Osc {

// The feedback smoothing coefficient of a "Brightness" value, kept close to
// its 44100 Hz behaviour at other rates by a cubic set for the processing rate.
class BrightnessCompensation {
public:
    explicit BrightnessCompensation(float rate = 44100.0f) { setRate(rate); }

    void setRate(float rate) {
        const float a = rate / 44100.0f;
        c3 = 1.0f / a;
        c2 = (a - 1.0f) * c3 * c3;
        c1 = 8.0f / (a + 1.0f) - 2.0f * c2 - 4.0f * c3;
    }

    // x' = 0.93 x, x'' = 0.499 x'^4 + 0.001, k = ((c1 x'' + c2) x'' + c3) x'',
    // for x limited to 0..1.
    float coefficient(float x) const {
        const float xp = 0.93f * unitClamp(x);
        const float xp2 = xp * xp;
        const float xpp = 0.499f * xp2 * xp2 + 0.001f;
        return ((c1 * xpp + c2) * xpp + c3) * xpp;
    }

    float c1 = 0.0f, c2 = 0.0f, c3 = 1.0f;
};

// The preview's brightness: 0.499 (0.89 x)^4 + 0.001, without compensation.
inline float previewBrightness(float x) {
    const float b = 0.89f * unitClamp(x);
    const float b2 = b * b;
    return 0.499f * b2 * b2 + 0.001f;
}

// "Sub": int(3x + 0.5), 0 to 3 octaves down (x limited to 0..1 first: a
// float too large for an int has no conversion).
inline int subOctaves(float x) { return static_cast<int>(3.0f * unitClamp(x) + 0.5f); }
inline float subOctaveFactor(float x) {
    static const float kFactors[4] = {1.0f, 0.5f, 0.25f, 0.125f};
    return kFactors[subOctaves(x)];
}
inline std::string subOctaveDisplay(float x) {
    static const char* const kTexts[4] = {"0", "-1", "-2", "-3"};
    return kTexts[subOctaves(x)];
}

// "Gap": 1 / (1 - 0.95 x), 1 to 20 for x limited to 0..1.
inline float gapFactor(float x) { return 1.0f / (1.0f - 0.95f * unitClamp(x)); }

// The note's frequency over the processing rate: 440 · 2^((k - 69) / 12) / rate
// for a key-tracked note number k.
inline float noteRatio(float keyTrackedNote, float rate) {
    return 440.0f * Corvane::Dsp::semitonesToRatio(keyTrackedNote - 69.0f) / rate;
}

// One-pole high-pass at 20 Hz that keeps the feedback oscillators' offset out
// of the output.
struct DcBlocker {
    float previousInput = 0.0f;
    float previousOutput = 0.0f;
    float R = 1.0f;

    void setRate(float rate) {
        const float d = 0.159154937f / (20.0f / rate);
        R = 1.0f - 1.0f / (1.0f + d);
    }
    void clear() { previousInput = previousOutput = 0.0f; }
    float process(float s) {
        const float v = R * (previousOutput + s - previousInput + 1e-24f);
        previousInput = s;
        previousOutput = v;
        return v;
    }
};

// A preview of one waveform: `count` values computed from the module's own
// parameter values by compute(), again on reloadValues().
class OscPreviewProvider : public Corvane::SampleProvider {
public:
    // A negative count fails with std::length_error.
    explicit OscPreviewProvider(int count) {
        if (count < 0) throw std::length_error("waveform preview: negative sample count");
        values.resize(static_cast<std::size_t>(count));
    }

    std::uint64_t getNumberOfSamples() const override { return values.size(); }
    // Fails with std::out_of_range at or beyond the count.
    float getSample(unsigned long i) const override { return values.at(i); }
    void reloadValues() override { compute(); }

protected:
    virtual void compute() = 0;
    std::vector<float> values;
};

}  // namespace Osc
}  // namespace Vyk
