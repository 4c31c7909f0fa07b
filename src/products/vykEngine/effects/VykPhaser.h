#pragma once
// The phaser: per channel a chain of six first-order all-pass stages that
// share one coefficient, fed back from its output into its input,
// optionally saturated ("Dirt"), added to the input and soft-clipped. A
// quadrature oscillator sweeps the coefficient: the left chain follows the
// magnitude of its sine, the right chain that of its cosine, so one chain's
// sweep is at its top when the other's is at its bottom.
//
// Parameters: the five of every effect, then
//   5 "Speed"     0.5  oscillator frequency: minLfoFrequency + (max - min)
//                      x^4 Hz (0.634 Hz by default), or a tempo division;
//                      shown "%.2f Hz" or as the division, and the
//                      oscillator turns at exactly that rate (each chain
//                      sweeps twice per turn)
//   6 "Depth"     0.5  weight of the all-pass output
//   7 "Feedback"  0.5  smoothed feedback 0.98 (1 - (1 - x)^3)
//   8 "Dirt"      0    share of the saturated all-pass output
// The input enters the chains at a quarter of its level and the clipped sum
// is raised by four: the wet signal never exceeds +-4.
//
// Settings ("pluginSettings"), numbers: "feedbackDezipperTime" 20 (ms),
// "minLfoFrequency" 0.01, "maxLfoFrequency" 10 (Hz), "dryWetDezipperTime"
// 50 (ms).

#include "src/products/vykEngine/VykEffect.h"

#include <string>

namespace Vyk {

class VykPhaser : public VykEffect {
public:
    class Voice;
    class PhaserEffectSettings;

    static const VykPluginInfo _pluginInfo;
    static constexpr int kSpeedParameter = 5;
    static constexpr int kDepthParameter = 6;
    static constexpr int kFeedbackParameter = 7;
    static constexpr int kDirtParameter = 8;
    static constexpr int kNumPhaserParameters = 9;
    static constexpr int kStages = 6;

    VykPhaser(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykPhaser() override;

    const VykPluginInfo& getPluginInfo() const override;
    std::string getPath() const override;
    std::string getName() const override;
    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    std::string getParameterDisplay(int index, float value) const override;
    Corvane::IVoiceManager* createVoiceManager() override;
    bool canBeSyncedToTempo() const override;

    // Hz: the tempo division's rate when synced, else the settings' law.
    float getLfoFrequency(float value) const;
    float getFeedbackDezipperSmoothingTime() const;
    float getDryWetDezipperSmoothingTime() const;

    PhaserEffectSettings& phaserSettings() const;
};

class VykPhaser::PhaserEffectSettings : public VykPlugin::Settings {
public:
    using VykPlugin::Settings::getState;
    using VykPlugin::Settings::setState;

    void getState(picojson::value& state) override;
    bool setState(const picojson::value& state) override;
    void reset() override;

    float feedbackDezipperTime = 20.0f;
    float minLfoFrequency = 0.01f;
    float maxLfoFrequency = 10.0f;
    float dryWetDezipperTime = 50.0f;
};

class VykPhaser::Voice : public VykEffect::VoiceWithDryWetDezipper<VykPlugin::VykVoice> {
public:
    explicit Voice(Corvane::InternalSynth* module);
    ~Voice() override;

    // Chains cleared, oscillator at sine 1 / cosine 0, the voice base's
    // start, both smoothers at rest.
    void started() override;
    // All sound off: the chains cleared (the oscillator goes on), then the base's.
    void clearSound() override;
    // Feedback and mix at their targets.
    void settleSmoothing() override;
    // Going bypassed: the feedback child is reset and the smoothers come to
    // rest; the chains and the oscillator go on.
    void bypassChanged(bool bypassed) override;
    void pluginSettingsChanged() override;
    void handleParameterChange(int index, float value) override;
    void tempoChanged(float bpm) override;
    void tempoSyncChanged(bool synced) override;
    int getNumOutputs() const override { return 2; }
    bool renderMix(float** in, float** out, int offset, int frames) override;
    void noteOff(char channel, unsigned char note, unsigned char velocity) override;

    void resetDezippers();

    float getSine() const { return sn; }
    float getCosine() const { return cs; }
    float getIncrement() const { return increment; }
    float getFeedback() const { return feedback.current; }
    // The stage coefficient of a chain for the oscillator's current state.
    float getLeftCoefficient() const;

private:
    struct Chain {
        float x[kStages] = {0, 0, 0, 0, 0, 0};
        float y[kStages] = {0, 0, 0, 0, 0, 0};
        float gain = 0.0f;
        float depth = 0.0f;
        float dirt = 0.0f;
        float d = 1e-24f;
        float tick(float input, float a);
    };

    VykPhaser* phaser() const { return static_cast<VykPhaser*>(getModule()); }
    void updateIncrement(float value);

    Chain left;
    Chain right;
    float increment = 0.0f;
    float sn = 1.0f;
    float cs = 0.0f;
    Corvane::Dsp::Dezipper<float> feedback;
};

}  // namespace Vyk
