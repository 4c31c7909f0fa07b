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
// Cutoff and resonance glide at the module while voices play, as the
// driven ladder's do (VykBobFilter.h): 16 and 4 control ticks at the
// default rate; getParameter answers the value set; a preset applies at
// once. A change of the processing rate makes every voice recompute its
// cutoff, which stays at the same frequency in Hz.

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

    // The base start, then the glide lengths for the control rate; the
    // glide is on from then on.
    void start(Corvane::LocalEvents* events) override;
    std::string getPath() const override;
    std::string getName() const override;
    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    bool isParameterBipolar(int index) const override;
    std::string getParameterDisplay(int index, float value) const override;
    float getParameter(int index) const override;
    void setParameter(int index, float value) override;
    bool setProgramState(const picojson::value& state, bool wholeState) override;
    // The base tick, then one glide step.
    void krateProcessing() override;
    Corvane::IVoiceManager* createVoiceManager() override;
    const VykPluginInfo& getPluginInfo() const override;
    // Every voice, playing or pooled, recomputes its cutoff at its next
    // render call.
    void updateSampleRate(float sampleRate) override;

    using VykEffect::setProgramState;

    const Filter::CutoffResonanceGlide& getGlide() const { return glide; }

private:
    bool hasPlayingVoices() const;

    Filter::CutoffResonanceGlide glide;
};

}  // namespace Vyk
