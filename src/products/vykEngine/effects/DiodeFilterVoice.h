#pragma once
// One voice of the diode ladder low pass (filters/DiodeFilterEffect.h): the
// modulated cutoff and resonance mapped onto a stereo double-precision diode
// ladder that runs four steps per sample on linearly interpolated input and
// is read back every fourth step, mixed with the dry signal by "Dry/Wet".
//
// Cutoff and resonance follow what reaches the voice through its glide
// (Filter::VoiceGlide): a modulation at a control tick (the filter
// envelope) at once; a user change from the frame it is set at, where
// nothing modulates it over the module's ramp, otherwise in a straight
// line that arrives 20 ms later when it jumps by more than an octave of the
// cutoff and at once when it does not (the cutoff in steps of 16 samples,
// the resonance every sample); a voice starts at its values. "Dry/Wet" is
// read once per render call.

#include "src/products/vykEngine/filters/DiodeFilterEffect.h"
#include "src/vstkit/audioDsp/DiodeLadderFilter.h"

#include <atomic>

namespace Vyk {

class DiodeFilterEffect::Voice : public VykPlugin::VykVoice {
public:
    explicit Voice(Corvane::InternalSynth* module);

    // Clears the ladder and the previous inputs, marks cutoff and resonance
    // changed, then the base start.
    void started() override;
    // All sound off: the ladder and the previous inputs cleared, then the base's.
    void clearSound() override;
    // The ladder, the previous inputs, the glide and what it follows, as
    // `from` holds them.
    void takeSoundOf(VykPlugin::VykVoice& from) override;
    // The next render follows what changed and snaps its glide there.
    void settleSmoothing() override;
    // 5 and 6 mark the cutoff or the resonance changed; 0 is the base's
    // bypass handling; others are ignored.
    void handleParameterChange(int index, float value) override;
    // A user's value of cutoff or resonance is about to be set on the
    // module (any thread): where nothing modulates it, the move goes over
    // `frames` (Filter::CutoffResonanceGlide::framesOf).
    void userValueSet(int index, int frames);
    // The module's value, noted for cutoff and resonance: the base their
    // modulations start from (Filter::SettingMoves).
    float getBaseParameterValue(int index) const override;
    int getNumOutputs() const override { return 2; }
    bool renderMix(float** inputs, float** outputs, int offset, int frames) override;
    // Two voices whose blocks both have equal channels (and whose states
    // are still mono), neither gliding, run their ladders side by side in
    // one register; the result is what renderMix gives each. Otherwise
    // false, nothing done.
    bool renderMixTogether(VykPlugin::VykVoice& other, float** mine, float** others, int frames) override;
    // Four such voices side by side in AVX registers, where the processor
    // has them and, while any of them glides, their runs meet (each ladder
    // taking its resonance of every frame); otherwise false, nothing done.
    bool renderMixFour(VykPlugin::VykVoice* const others[3], float** const buffers[4], int frames) override;
    // A filter voice lasts as long as the layer voice that owns it.
    void noteOff(char channel, unsigned char note, unsigned char velocity) override;
    // The processing rate changed: the next render call recomputes the
    // cutoff.
    void followProcessingRate();

    // The ladder's normalised cutoff for a "Cutoff" value at a processing
    // rate: 770 Hz · 2^((127x - 69)/12) / rate, limited to [0, 1].
    static double normalisedCutoff(float x, float rate);

    const Corvane::Dsp::DiodeLadderFilter& getLadder() const { return ladder; }
    const Filter::VoiceGlide& getGlide() const { return glide; }

private:
    // The glide's targets from what changed, the coefficients of its
    // values.
    void followChanges();
    // The ladder's coefficients for the glide's values.
    void applyGlide();
    void renderFrames(float** inputs, float** outputs, int offset, int frames, float mix);

    Corvane::Dsp::DiodeLadderFilter ladder;
    // The resonance moves every sample within a run: it sets the ladder's
    // output gain (k + 2), which stepped every 16 samples zips, and costs
    // a division. The cutoff steps at the runs' starts, every 16 samples:
    // each of its steps recomputes the ladder's coefficients, which every
    // sample would cost more than the ladder's own four steps.
    Filter::VoiceGlide glide{1u};
    Filter::SettingMoves moves;
    bool snapPending = true;
    // What the ladder's coefficients were computed for.
    float appliedCutoff = -1.0f;
    float appliedRez = -1.0f;
    float appliedRate = 0.0f;
    double previousLeft = 0.0;
    double previousRight = 0.0;
    std::atomic<bool> cutoffDirty{false};
    std::atomic<bool> resonanceDirty{false};
    // Both channel states are the same (from the start, while every block's
    // channels were equal): only the left one is run and kept.
    bool monoState = true;
};

}  // namespace Vyk
