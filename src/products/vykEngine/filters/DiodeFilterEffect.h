#pragma once
// The diode ladder low pass ("@DIOD", "Diode Low Pass"): a double-precision
// four-stage diode ladder run four times per sample, inside every layer
// voice (level 0) or once for the layer (level 1, the default in an effect
// stack). No settings. Its voice is Vyk::DiodeFilterEffect::Voice
// (effects/DiodeFilterVoice.h).
//
// Own parameters (none bipolar):
//   5 "Cutoff"  0.5  770 Hz · 2^((127x - 69)/12) over the processing rate,
//                    limited to [0, 1]; shown as that frequency, as the
//                    driven ladder shows its cutoff of the same line, so a
//                    host parameter on either reads in Hz
//   6 "Rez"     0.5  feedback k = 20x, output gain k + 2; a number 0 to 100
//   7 ""        0.5  stored and saved; nothing reads it; a number 0 to 100
//
// A user change of cutoff and resonance reaches the voices from the frame
// it is set at and glides there as the driven ladder's does (VykBobFilter.h):
// where nothing modulates them over 16 and 4 control periods of frames at
// the default rate; a preset's values are not ramped. A change of the
// processing rate makes every voice recompute its cutoff, which stays at
// the same frequency in Hz.

#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/filters/FilterCommon.h"

#include <string>

namespace Vyk {

class DiodeFilterEffect : public VykEffect {
public:
    class Voice;

    static constexpr int kCutoffParameter = Filter::kCutoffParameter;
    static constexpr int kRezParameter = Filter::kRezParameter;
    static constexpr int kUnusedFilterParameter = Filter::kThirdFilterParameter;

    // "@DIOD", "Diode Low Pass", "Filters", 0x1e.
    static const VykPluginInfo _pluginInfo;

    DiodeFilterEffect(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~DiodeFilterEffect() override;

    // The base start, then the ramp lengths for the control rate; the
    // ramp is on from then on.
    void start(Corvane::LocalEvents* events) override;
    std::string getPath() const override;
    std::string getName() const override;
    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    bool isParameterBipolar(int index) const override;
    std::string getParameterDisplay(int index, float value) const override;
    // Cutoff and resonance: each playing voice is told the length of the
    // ramp the change goes (Filter::CutoffResonanceGlide), then the base's.
    void setParameter(int index, float value) override;
    // The ramp is off while the state is read: its values are not ramped.
    bool setProgramState(const picojson::value& state, bool wholeState) override;
    Corvane::IVoiceManager* createVoiceManager() override;
    const VykPluginInfo& getPluginInfo() const override;
    // Every voice, playing or pooled, recomputes its cutoff at its next
    // render call.
    void updateSampleRate(float sampleRate) override;

    using VykEffect::setProgramState;

    const Filter::CutoffResonanceGlide& getGlide() const { return glide; }
    // What its voices' glides rendered (VoiceGlide::getWork), summed over
    // every voice: read while nothing renders.
    Filter::VoiceGlide::Work getGlideWork() const;

private:
    // A change of cutoff or resonance that moves the value the module holds.
    bool isUserGlided(int index, float value) const;

    Filter::CutoffResonanceGlide glide;
};

}  // namespace Vyk
