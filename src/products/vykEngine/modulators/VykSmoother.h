#pragma once
// The smoother "@SMO": its one output follows its "Amount" parameter through
// a one-pole low-pass run once per control tick, so whatever moves "Amount"
// (a link, a host or script change) comes out smoothed; once the output has
// reached the value it stops moving. It runs at level 1 unless moved.
//
// Parameters beyond the modulator's rows 0 to 6 (all 0..1, unipolar; no row
// is bipolar, "Mod amount" included):
//    7 "Time"   0.5  T = minDelayTime + (maxDelayTime - minDelayTime) x^3
//                    ms, shown "%.2f ms" below a second, else "%.2f s"
//    8 "Amount" 0.0  default display; the input
// The pole per tick is exp(-2 pi / N), N = T / 1000 R / K the time in
// control ticks (R the processing rate, K frames per tick): a low-pass with
// a cut-off of 1 / T Hz. Each voice holds a Dezipper: it aims 1e-10 past
// the new input and lands exactly on it.
//
// Settings ("pluginSettings"): "minDelayTime" 1 and "maxDelayTime" 1000,
// numbers in ms. A time below 0 (settings out of their sense) counts as 0,
// which follows the input at once: a negative time would give a pole above
// 1 and a filter that runs away.

#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/modulators/ModulatorSettings.h"
#include "src/vstkit/audioDsp/Dezipper.h"

#include <string>

namespace Vyk {

class VykSmoother : public VykModulator {
public:
    class Voice;

    static const VykPluginInfo _pluginInfo;  // "@SMO", "Smoother", "Utility", 0x1e

    static constexpr int kTimeParameter = 7;
    static constexpr int kAmountParameter = 8;
    static constexpr int kNumParameters = 9;

    class SmootherSettings : public ModulatorSettings {
    public:
        SmootherSettings();

        float minDelayTime;
        float maxDelayTime;
    };

    VykSmoother(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykSmoother() override;

    std::string getPath() const override;
    std::string getName() const override;
    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    // False for every row.
    bool isParameterBipolar(int index) const override;
    std::string getParameterDisplay(int index, float value) const override;
    // Renders nothing: the voices work per control tick.
    void render(float** inputs, float** outputs, int offset, int frames) override;
    Corvane::IVoiceManager* createVoiceManager() override;
    const VykPluginInfo& getPluginInfo() const override;

    // T in milliseconds for a "Time" value, 0 at the least.
    float getSmoothingTime(float value) const;
    // The pole per control tick for a "Time" value (0 for a time of 0).
    float getSmoothingPole(float value) const;

    const SmootherSettings& getSmootherSettings() const { return *smootherSettings; }
    SmootherSettings& getSmootherSettings() { return *smootherSettings; }

private:
    SmootherSettings* smootherSettings;  // owned through the module's settings
};

class VykSmoother::Voice : public VykModulator::ModulatorVoice {
public:
    using Smoother = Corvane::Dsp::Dezipper<float>;

    explicit Voice(Corvane::InternalSynth* module);
    ~Voice() override;

    // The output for every index.
    float getModulationValue(int output) override;
    // One step of the low-pass toward "Amount"; nothing once reached.
    void tick() override;
    // "Time": the pole; "Amount": the new target.
    void handleParameterChange(int index, float value) override;
    // The frame's start, then the output stands at the voice's "Amount"
    // without gliding.
    void started() override;

    const Smoother& getSmoother() const { return smoother; }

private:
    VykSmoother* getSmootherModule() const { return static_cast<VykSmoother*>(getModule()); }

    Smoother smoother;
    float output = 0.0f;
};

}  // namespace Vyk
