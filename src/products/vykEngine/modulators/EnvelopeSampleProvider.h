#pragma once
// The drawing of a delay-attack-hold-decay-sustain-release envelope for the
// editor's displays: `numberOfSamples` values in 0..1 spread over the whole
// envelope. A concrete provider supplies the six stage times, the sustain
// level and the rising and falling curves; reloadValues() turns the times
// into the five breakpoints the drawing follows, and the provider keeps them
// until the next reload.
//
// A negative sustain time stands for a sustain held until the note ends; it
// is drawn one fifth as wide as the other times plus one second.
//
// UI thread.

#include "src/vstkit/SampleProvider.h"

#include <cstddef>
#include <cstdint>

namespace Vyk {

class EnvelopeSampleProvider : public Corvane::SampleProvider {
public:
    // Stage indexes of getEnvelopeTimes.
    enum Stage { kDelay = 0, kAttack, kHold, kDecay, kSustain, kRelease, kNumStages };

    // No values for a count of 0 or less. The concrete provider computes its
    // breakpoints once it is built (reloadValues).
    explicit EnvelopeSampleProvider(int numberOfSamples);
    ~EnvelopeSampleProvider() override = default;

    std::size_t getNumberOfSamples() const override;
    // The envelope at display point `index` (0 beyond the last).
    float getSample(std::size_t index) const override;
    // 0..1.
    int getValuesRange() const override { return kRangeUnipolar; }
    // Reads the times again and recomputes the breakpoints.
    void reloadValues() override;

    // The curve of the decay and the release over their phase 0..1.
    virtual float downShaper(float x) const = 0;
    // The curve of the attack over its phase 0..1.
    virtual float upShaper(float x) const = 0;
    // Fills `times` with kNumStages times in seconds.
    virtual void getEnvelopeTimes(float* times) const = 0;
    virtual float getSustain() const = 0;

    // Start of the attack, end of the attack, end of the hold, end of the
    // decay, start of the release, as fractions of the display.
    const float* getEnvelopePoints() const { return envelopePoints; }

protected:
    float envelopePoints[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    int numberOfSamples = 0;
};

}  // namespace Vyk
