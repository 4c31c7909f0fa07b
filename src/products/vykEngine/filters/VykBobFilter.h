#pragma once
// The driven ladder low pass ("@BOBF", "Driven Low Pass"): a four-stage
// one-pole ladder, 24 dB per octave, with input drive and saturation, run
// four sub-steps per sample, inside every layer voice (level 0) or once for
// the layer (level 1, the default in an effect stack). No settings.
//
// Own parameters (none bipolar):
//   5 "Cutoff"  0.5  F = 770 Hz · 2^((127x - 69)/12): 14.31 Hz at 0,
//                    560.43 Hz at 0.5, 21951.74 Hz at 1
//   6 "Rez"     0.5  feedback k = 2.1 x
//   7 "Drive"   0.0  input gain 2x + 1 (1 to 3)
//
// A value set (a host's, a script's) reaches the playing voices from the
// frame it is set at, modulated or not, and each voice follows it through
// its own glide (VoiceGlide): where nothing modulates them, a user change
// of cutoff or resonance goes in a straight line over trunc(2048 / control
// rate) control periods of frames for the cutoff and trunc(512 / control
// rate) for the resonance (16 and 4 at the default rate of 128), counted
// from that frame (CutoffResonanceGlide); otherwise (and for the drive) a
// user change that jumps by more than an octave of the cutoff goes in a
// straight line that arrives 20 ms later, a smaller one at once; a
// modulation at a control tick is taken at once. While a value glides the
// voice renders runs of 16 of its own samples: the cutoff, and the
// resonance's part in the step matrix, step at each run's start; the
// resonance's limiter and output gain and the drive move every sample. The module
// holds and answers the value set; a preset's values are not ramped; a
// voice starts at its values. A change of the processing rate moves
// nothing: the cutoff stays at the same frequency in Hz.

#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/filters/FilterCommon.h"
#include "src/vstkit/audioDsp/Z1Z324DB.h"

#include <atomic>
#include <string>

namespace Vyk {
namespace Filter {

class VykBobFilter : public VykEffect {
public:
    class Voice;

    static constexpr int kDriveParameter = kThirdFilterParameter;

    // "@BOBF", "Driven Low Pass", "Filters", 0x1e.
    static const VykPluginInfo _pluginInfo;

    VykBobFilter(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykBobFilter() override;

    // The base start, then the ramp lengths for the control rate; the
    // ramp is on from then on.
    void start(Corvane::LocalEvents* events) override;
    std::string getPath() const override;
    std::string getName() const override;
    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    // Cutoff and resonance: each playing voice is told the length of the
    // ramp the change goes (CutoffResonanceGlide), then the base's.
    void setParameter(int index, float value) override;
    std::string getParameterDisplay(int index, float value) const override;
    // The ramp is off while the state is read: its values are not ramped.
    bool setProgramState(const picojson::value& state, bool wholeState) override;
    Corvane::IVoiceManager* createVoiceManager() override;
    const VykPluginInfo& getPluginInfo() const override;
    // Every voice, playing or pooled, recomputes its cutoff at its next
    // render call.
    void updateSampleRate(float sampleRate) override;

    using VykEffect::setProgramState;

    const CutoffResonanceGlide& getGlide() const { return glide; }
    // What its voices' glides rendered (VoiceGlide::getWork), summed over
    // every voice: read while nothing renders.
    VoiceGlide::Work getGlideWork() const;

    // The one-pole coefficient of a sub-step for a cutoff as a fraction of
    // the processing rate: 1 - exp(-(pi/2) max(a, 0)), and above half the
    // rate that of exactly half.
    static float ladderCoefficient(float normalisedCutoff);

private:
    friend class Voice;

    // A change of cutoff or resonance that moves the value the module holds.
    bool isUserGlided(int index, float value) const;

    CutoffResonanceGlide glide;
    // The step matrix the voices' ladders last worked out (audio thread).
    Corvane::Dsp::Z1Z324DB<float>::SharedMatrix sharedMatrix;
};

class VykBobFilter::Voice : public VykPlugin::VykVoice {
public:
    explicit Voice(Corvane::InternalSynth* module);

    // Clears the ladder and marks cutoff and resonance changed, then the
    // base start. A block whose two input channels are equal is filtered
    // once (both outputs the same) as long as every block since the start
    // was so; from the first that differs on, both channels run.
    void started() override;
    // All sound off: the filter state cleared, then the base's.
    void clearSound() override;
    // The ladder, the glide and what it follows, as `from` holds them.
    void takeSoundOf(VykPlugin::VykVoice& from) override;
    // The next render follows what changed and snaps its glide there.
    void settleSmoothing() override;
    void handleParameterChange(int index, float value) override;
    // A user's value of cutoff or resonance is about to be set on the
    // module (any thread): where nothing modulates it, the move goes over
    // `frames` (CutoffResonanceGlide::framesOf).
    void userValueSet(int index, int frames);
    // The module's value, noted for cutoff, resonance and drive: the base
    // their modulations start from (SettingMoves).
    float getBaseParameterValue(int index) const override;
    int getNumOutputs() const override { return 2; }
    bool renderMix(float** inputs, float** outputs, int offset, int frames) override;
    // This voice over `mine` and another driven ladder voice over `others`,
    // in place, as renderMix gives each, when both run one channel (equal
    // channels since their start) and, while either glides, their runs
    // meet; false, nothing rendered, otherwise.
    bool renderMixTogether(VykPlugin::VykVoice& other, float** mine, float** others, int frames) override;
    // A filter voice lasts as long as the layer voice that owns it.
    void noteOff(char channel, unsigned char note, unsigned char velocity) override;
    // The processing rate changed: the next render call recomputes the
    // cutoff coefficient.
    void followProcessingRate();

    const Corvane::Dsp::Z1Z324DB<float>& getBlock() const { return block; }
    const VoiceGlide& getGlide() const { return glide; }
    // The runs of a glide rendered with the resonance's feedback and the
    // drive filled in sample by sample (a count of work: a run in which
    // neither moves takes them once).
    unsigned long long getRampedRuns() const { return rampedRuns; }

private:
    // The glide's targets from what changed, the coefficients of its
    // values; the dry/wet share.
    float followChanges();
    // The block's coefficients and drive for the glide's values.
    void applyGlide();
    void renderFrames(float** inputs, float** outputs, int offset, int frames, float wet);
    // The resonance's feedback and the drive of the next `frames` samples
    // of a glide's run (at most its frames).
    void fillRamps(int frames, float* feedback, float* drive);
    // The feedback and the drive of every sample of the run, where neither
    // glides in it (what fillRamps would fill in); false otherwise.
    bool heldInRun(float& feedback, float& drive) const;

    Corvane::Dsp::Z1Z324DB<float> block;
    std::atomic<bool> cutoffChanged{false};
    std::atomic<bool> rezChanged{false};
    std::atomic<bool> driveChanged{false};
    // The cutoff steps at the runs' starts; resonance and drive are read
    // sample by sample within a run (the step matrix takes the resonance
    // of the run's start).
    VoiceGlide glide{1u};
    SettingMoves moves;
    bool snapPending = true;
    // What the block's coefficients were computed for.
    float appliedCutoff = -1.0f;
    float appliedRez = -1.0f;
    float appliedRate = 0.0f;
    // Both channel states are the same (from the start, while every block's
    // channels were equal): only the left one is run and kept.
    bool monoState = true;
    unsigned long long rampedRuns = 0;
};

}  // namespace Filter
}  // namespace Vyk
