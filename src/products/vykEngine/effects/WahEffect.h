#pragma once
// The wah: a resonant state-variable filter whose centre frequency sweeps
// along a square law between a low and a high end as "Frequency" goes from
// 0 to 1; the wet signal is its band-pass output plus "Low Mix" times its
// low-pass output (held within +-1), mixed with the input by a smoothed
// "Dry/Wet". The sweep comes from automation or modulation of "Frequency".
//
// Parameters: the five of every effect, then
//   5 "Frequency"  default 1    sweep position P; shown as the sweep
//                               frequency low + 1 + (high - low) P^2 Hz
//   6 "Low Mix"    default 0    weight of the low-pass output
//   7 "Low Freq"   default 0.5  low end = x 200 + 250 Hz
//   8 "Hi Freq"    default 0.5  high end = x 1000 + 1200 Hz
//   9 "Rez"        default 0.5  resonance
// The resonance falls as the sweep rises: q = 0.5 - 0.25 P + 0.1 (2 Rez -
// 1), damping k = (1 - q)^4 (1/Q of the band-pass).
//
// Settings ("pluginSettings"): "dryWetDezipperTime" number 50 (ms; 0: no
// smoothing), taken up by the voices when the settings are closed.

#include "src/products/vykEngine/VykEffect.h"

#include <cstdint>
#include <string>

namespace Vyk {

class WahEffect : public VykEffect {
public:
    class Voice;
    class WahSettings;

    static const VykPluginInfo _pluginInfo;
    static constexpr int kFrequencyParameter = 5;
    static constexpr int kLowMixParameter = 6;
    static constexpr int kLowFreqParameter = 7;
    static constexpr int kHiFreqParameter = 8;
    static constexpr int kRezParameter = 9;
    static constexpr int kNumWahParameters = 10;

    WahEffect(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~WahEffect() override;

    const VykPluginInfo& getPluginInfo() const override;
    std::string getPath() const override;
    std::string getName() const override;
    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    std::string getParameterDisplay(int index, float value) const override;
    Corvane::IVoiceManager* createVoiceManager() override;

    float getDryWetDezipperSmoothingTime() const;
    // The ends of the sweep from their values, and the sweep frequency.
    static float getLowFrequencyHz(float x) { return x * 200.0f + 250.0f; }
    static float getHighFrequencyHz(float x) { return x * 1000.0f + 1200.0f; }
    static float getSweepFrequencyHz(float position, float lowHz, float highHz) {
        return lowHz + 1.0f + (highHz - lowHz) * position * position;
    }
};

class WahEffect::WahSettings : public VykPlugin::Settings {
public:
    using VykPlugin::Settings::getState;
    using VykPlugin::Settings::setState;

    void getState(picojson::value& state) override;
    bool setState(const picojson::value& state) override;
    void reset() override;

    float dryWetDezipperTime = 50.0f;
};

class WahEffect::Voice : public VykEffect::VoiceWithDryWetDezipper<VykPlugin::VykVoice> {
public:
    explicit Voice(Corvane::InternalSynth* module);
    ~Voice() override;

    // Filter cleared, weights band-pass only, the voice base's start, the
    // dry/wet smoother at rest, coefficients computed.
    void started() override;
    // All sound off: the filter cleared, then the base's.
    void clearSound() override;
    // The filter (memories, weights and coefficients), as `from` holds it.
    void takeSoundOf(VykPlugin::VykVoice& from) override;
    void pluginSettingsChanged() override;
    // Going bypassed: the base's step, then the dry/wet smoother at rest.
    // Running again keeps the filter state.
    void bypassChanged(bool bypassed) override;
    // 0 as every voice; 3 the dry/wet target; 5, 7, 8, 9 mark the filter
    // for recomputation; 6 the low-pass weight.
    void handleParameterChange(int index, float value) override;
    int getNumOutputs() const override { return 2; }
    bool renderMix(float** in, float** out, int offset, int frames) override;
    // This voice over `mine` and another wah voice over `others`, in place,
    // as renderMix gives each, both voices' channels in one register.
    bool renderMixTogether(VykPlugin::VykVoice& other, float** mine, float** others, int frames) override;

    // The coefficients from the modulated values: the tangent only when the
    // normalised frequency changed, the damping only when q changed.
    void updateFilter();

    float getNormalisedFrequency() const { return cachedFrequency; }
    float getDamping() const { return k; }
    float getPrewarpedFrequency() const { return g; }
    float getLowPassWeight() const { return wLP; }
    bool isFilterDirty() const { return filterDirty != 0; }

private:
    struct Channel {
        float lp = 0.0f, bp = 0.0f, hp = 0.0f;
        float s1 = 0.0f, s2 = 0.0f;
    };

    float tick(Channel& c, float x) const;
    void resetDezipper();

    std::uint8_t filterDirty = 1;
    Channel left;
    Channel right;
    float g;
    float k = 1.0f;
    float o;
    float l;
    float f;
    float wLP = 1.0f, wBP = 0.0f, wHP = 0.0f;
    float cachedFrequency = 0.1f;
    float cachedQ = -1.0f;
};

}  // namespace Vyk
