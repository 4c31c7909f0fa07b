#pragma once
// The three-band EQ: a low band below a low corner, a mid band between the
// corners and a high band above a high corner, each with its own gain, all
// in one second-order section (a first-order low shelf times a first-order
// high shelf times the high gain): the response is the low gain at 0 Hz,
// the high gain at half the rate and approaches the mid gain in between.
//
// Parameters: the five of every effect, then
//   5 "Low Frequency"  50 to 750 Hz, exponential     default 0.5 (193.65 Hz)
//   6 "Hi Frequency"   2000 to 15000 Hz, exponential default 0.5 (5.48 kHz)
//   7 "Low Gain"       x 54 - 48 dB (-48 to +6)      default 48/54 (0 dB)
//   8 "Mid Gain"       the same                      default 48/54 (0 dB)
//   9 "Hi Gain"        the same                      default 48/54 (0 dB)
// The corners are kept below 0.49 x the rate. Coefficients change at the
// start of a render call after a change of 5 to 9, without smoothing; the
// filter state survives the change and is cleared when the effect runs
// again after a bypass.

#include "src/products/vykEngine/VykEffect.h"
#include "src/vstkit/audioDsp/BiquadFilter.h"

#include <cstdint>
#include <string>

namespace Vyk {

class ThreeBandsEqEffect : public VykEffect {
public:
    class Voice;

    static const VykPluginInfo _pluginInfo;
    static constexpr int kLowFrequencyParameter = 5;
    static constexpr int kHiFrequencyParameter = 6;
    static constexpr int kLowGainParameter = 7;
    static constexpr int kMidGainParameter = 8;
    static constexpr int kHiGainParameter = 9;
    static constexpr int kNumThreeBandsEqParameters = 10;
    // The value of 0 dB on a gain parameter.
    static constexpr float kUnityGainValue = 48.0f / 54.0f;

    ThreeBandsEqEffect(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~ThreeBandsEqEffect() override;

    const VykPluginInfo& getPluginInfo() const override;
    std::string getPath() const override;
    std::string getName() const override;
    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    std::string getParameterDisplay(int index, float value) const override;
    Corvane::IVoiceManager* createVoiceManager() override;

    static float getLowFrequencyHz(float x);
    static float getHiFrequencyHz(float x);
    static float getBandGainDb(float x);
};

class ThreeBandsEqEffect::Voice : public VykPlugin::VykVoice {
public:
    explicit Voice(Corvane::InternalSynth* module);
    ~Voice() override;

    // The section at the processing rate with the values it last held,
    // state cleared, then the voice base's start.
    void started() override;
    // All sound off: the section's state cleared, then the base's.
    void clearSound() override;
    // The section (memories and coefficients) and its flag, as `from` holds them.
    void takeSoundOf(VykPlugin::VykVoice& from) override;
    // Running again after a bypass clears the filter state.
    void bypassChanged(bool bypassed) override;
    // 0 as every voice; 5 and above mark the coefficients for recomputation.
    void handleParameterChange(int index, float value) override;
    int getNumOutputs() const override { return 2; }
    bool renderMix(float** in, float** out, int offset, int frames) override;

    const Corvane::Dsp::C3BandEQ<float>& getEq() const { return eq; }
    bool isDirty() const { return dirty != 0; }

private:
    void update();

    Corvane::Dsp::C3BandEQ<float> eq;
    std::uint8_t dirty = 1;
};

}  // namespace Vyk
