#pragma once
// The multi-band EQ: five second-order bands in series on both channels,
// each of a selectable type, with its own frequency, gain, Q and switch; the
// result is mixed with the input by "Dry/Wet".
//
// Parameters: the five of every effect, then five per band k (1 to 5) at
// 5k to 5k + 4: "Bandk Freq", "Bandk Gain", "Bandk Q", "Bandk Type",
// "Bandk Enabled". Laws, from the value x and the settings:
//   frequency  minFreq to maxFreq, exponential (kept below 0.49 x the rate)
//   gain       minGain + x (maxGain - minGain) dB
//   Q          minQ + x^4 (maxQ - minQ)
//   type       trunc(6x + 0.5): "LowShelf", "LowPass", "HighPass",
//              "BandPass", "Notch", "Peak", "HighShelf"; read from the
//              module's own value, so modulation does not change it
//   enabled    x >= 0.5
// Defaults: every band on at 0 dB (so the EQ starts flat): a low shelf at
// 25 Hz, peaks at 85.94 Hz, 295.42 Hz and 1.02 kHz, a high shelf at
// 3.49 kHz, each with Q 0.18.
//
// With every band off the effect leaves its buffers untouched.
//
// Settings ("pluginSettings"), numbers: "minFreq" 25, "maxFreq" 12000 (Hz),
// "minQ" 0.1, "maxQ" 10, "minGain" -48, "maxGain" 12 (dB). Running voices
// take new settings at a band's next recomputation.

#include "src/products/vykEngine/VykEffect.h"
#include "src/vstkit/audioDsp/BiquadFilter.h"

#include <cstdint>
#include <string>

namespace Vyk {

class MultiBandsEqEffect : public VykEffect {
public:
    class Voice;
    class MultiBandsEqSettings;

    static const VykPluginInfo _pluginInfo;
    static constexpr int kNumBands = 5;
    static constexpr int kFirstBandParameter = 5;
    static constexpr int kParametersPerBand = 5;
    // Offsets inside a band's five parameters.
    enum BandParameter { kFreq = 0, kGain = 1, kQ = 2, kType = 3, kEnabled = 4 };
    static constexpr int kNumMultiBandsEqParameters = kFirstBandParameter + kNumBands * kParametersPerBand;

    // The parameter index of a band's (0 to 4) role.
    static constexpr int parameterIndex(int band, BandParameter role) {
        return kFirstBandParameter + band * kParametersPerBand + role;
    }

    MultiBandsEqEffect(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~MultiBandsEqEffect() override;

    const VykPluginInfo& getPluginInfo() const override;
    std::string getPath() const override;
    std::string getName() const override;
    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    std::string getParameterDisplay(int index, float value) const override;
    Corvane::IVoiceManager* createVoiceManager() override;

    // The laws above, under the current settings (the frequency before it
    // is kept below the rate's limit).
    float getBandFrequencyHz(float x) const;
    float getBandGainDb(float x) const;
    float getBandQ(float x) const;
    static int getBandType(float x);
    static const char* getBandTypeName(int type);

    MultiBandsEqSettings& eqSettings() const;
};

class MultiBandsEqEffect::MultiBandsEqSettings : public VykPlugin::Settings {
public:
    using VykPlugin::Settings::getState;
    using VykPlugin::Settings::setState;

    void getState(picojson::value& state) override;
    // The defaults, then every key present as a number. True.
    bool setState(const picojson::value& state) override;
    void reset() override;

    float minFreq = 25.0f;
    float maxFreq = 12000.0f;
    float minQ = 0.1f;
    float maxQ = 10.0f;
    float minGain = -48.0f;
    float maxGain = 12.0f;
};

class MultiBandsEqEffect::Voice : public VykPlugin::VykVoice {
public:
    // In double precision: a 10 Hz high pass at 192 kHz puts its poles
    // within 1e-7 of 1, closer than single precision resolves, where the
    // section passes an offset and its rounding noise swamps the signal.
    using Band = Corvane::Dsp::BiquadFilter<double>;

    explicit Voice(Corvane::InternalSynth* module);
    ~Voice() override;

    // Every band at the processing rate (states cleared), the voice base's
    // start, then every band recomputes at the first render.
    void started() override;
    // All sound off: every band's state cleared, then the base's.
    void clearSound() override;
    // The bands (memories and coefficients) and their flags, as `from` holds them.
    void takeSoundOf(VykPlugin::VykVoice& from) override;
    // 0 as every voice; a band's switch turns it on or off (and marks it
    // for recomputation when on); any other band parameter marks an
    // enabled band for recomputation.
    void handleParameterChange(int index, float value) override;
    int getNumOutputs() const override { return 2; }
    bool renderMix(float** in, float** out, int offset, int frames) override;

    const Band& getBand(int band) const { return bands[band]; }
    bool isBandEnabled(int band) const { return enabled[band] != 0; }
    std::uint32_t getEnabledMask() const { return enabledMask; }
    bool isBandDirty(int band) const { return dirty[band] != 0; }

private:
    MultiBandsEqEffect* eq() const { return static_cast<MultiBandsEqEffect*>(getModule()); }
    void updateBand(int band);

    Band bands[kNumBands];
    std::uint8_t enabled[kNumBands] = {0, 0, 0, 0, 0};
    std::uint32_t enabledMask = 0;
    std::uint8_t dirty[kNumBands] = {0, 0, 0, 0, 0};
};

}  // namespace Vyk
