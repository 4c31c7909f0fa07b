#pragma once
// The pan effect: stereo balance by a pan law, blended with the unchanged
// input by "Dry/Wet".
//
// Parameters: the five of every effect, then
//   5 "Pan"  default 0.5  0 hard left, 0.5 centre, 1 hard right (bipolar;
//                         shown "L", "C", "R" or "75:25")
//
// Law: left gain = k f(1 - pan), right gain = k f(pan), with f the
// fifth-order sine approximation (f(0.5) = 0.70741147, about -3 dB) or, with
// "linearFade", f(x) = x; k = 1, or with "unityCenterGain" the factor that
// makes the centre gain 1 (1 / f(0.5), or 2 for the linear law).
//
// Each channel is out = in x (m (g - 1) + 1): (1 - m) dry plus m panned,
// with m the smoothed "Dry/Wet" and g the smoothed channel gain.
//
// Settings ("pluginSettings"):
//   "unityCenterGain"     boolean  false
//   "linearFade"          boolean  false
//   "dezipperTime"        number   0     ms, smoothing of the channel gains
//   "dryWetDezipperTime"  number   50    ms, smoothing of "Dry/Wet"
// A changed law reaches a playing voice at its next "Pan" change or start.

#include "src/products/vykEngine/VykEffect.h"

#include <string>

namespace Vyk {

class PanEffect : public VykEffect {
public:
    class Voice;
    class PanEffectSettings;

    static const VykPluginInfo _pluginInfo;
    static constexpr int kPanParameter = 5;
    static constexpr int kNumPanParameters = 6;

    PanEffect(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~PanEffect() override;

    const VykPluginInfo& getPluginInfo() const override;
    std::string getPath() const override;
    std::string getName() const override;
    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    bool isParameterBipolar(int index) const override;
    std::string getParameterDisplay(int index, float value) const override;
    Corvane::IVoiceManager* createVoiceManager() override;

    float getDezipperSmoothingTime() const;
    float getDryWetDezipperSmoothingTime() const;
    // The law's shape f(x) under the current settings.
    float getPanGainValue(float x) const;
    // The centre compensation k under the current settings.
    float getGainCompensation() const;

    PanEffectSettings& panSettings() const;
};

class PanEffect::PanEffectSettings : public VykPlugin::Settings {
public:
    using VykPlugin::Settings::getState;
    using VykPlugin::Settings::setState;

    void getState(picojson::value& state) override;
    // The defaults, then every key present with the right JSON type. True.
    bool setState(const picojson::value& state) override;
    void reset() override;

    bool unityCenterGain = false;
    bool linearFade = false;
    float dezipperTime = 0.0f;
    float dryWetDezipperTime = 50.0f;
};

class PanEffect::Voice : public VykEffect::VoiceWithDryWetDezipper<VykPlugin::VykVoice> {
public:
    explicit Voice(Corvane::InternalSynth* module);
    ~Voice() override;

    // The voice base's start (which sets the targets from every parameter),
    // then the note begins at its pan and mix without a glide.
    void started() override;
    // Pan gains and mix at their targets.
    void settleSmoothing() override;
    void pluginSettingsChanged() override;
    // Going bypassed: the base's step, then the smoothers come to rest.
    void bypassChanged(bool bypassed) override;
    // 0 as every voice; 3 the dry/wet target; 5 both gain targets.
    void handleParameterChange(int index, float value) override;
    int getNumOutputs() const override { return 2; }
    bool renderMix(float** in, float** out, int offset, int frames) override;

    // New smoothing times; the gains land on their targets, "Dry/Wet" on
    // the voice's modulated value. The gain targets are not recomputed.
    void resetDezippers();

    float getLeftGain() const { return left.current; }
    float getRightGain() const { return right.current; }
    float getLeftGainTarget() const { return left.target; }
    float getRightGainTarget() const { return right.target; }

private:
    PanEffect* pan() const { return static_cast<PanEffect*>(getModule()); }

    Corvane::Dsp::Dezipper<float> left;
    Corvane::Dsp::Dezipper<float> right;
};

}  // namespace Vyk
