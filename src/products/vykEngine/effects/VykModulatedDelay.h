#pragma once
// The modulated delay: a short line per channel (maxDelayTime ms) read at a
// fractional, smoothed position that follows "Left Mod" / "Right Mod"
// scaled by "Depth" (modulation links move them; the module has no
// oscillator of its own), with feedback of which "Stereo Spread" sends a
// share across the channels. Chorus and flanger sounds.
//
// Parameters: the five of every effect, then
//   5 "Left Mod"       1    left delay (1 + x) Depth H frames
//   6 "Right Mod"      1    right delay (1 + x) Depth H frames
//   7 "Depth"          0.5
//   8 "Feedback"       0    gain (2x - 1) 0.99 (bipolar; 0 is -0.99)
//   9 "Stereo Spread"  0    share of each channel's feedback sent across
// with H = (L - 1) / 2 - 1 for lines of L frames (maxDelayTime): the delay
// runs from Depth H to 2 Depth H frames, at most L - 3. "Dry/Wet",
// "Feedback" and "Stereo Spread" are read once per block, unsmoothed; the
// read positions glide over depthDezipperTime.
//
// Settings ("pluginSettings"), numbers in ms: "minDelayTime" 1 (at least
// 0.1), "maxDelayTime" 60, "depthDezipperTime" 100.
//
// Memory: the lines are sized when a voice is built (module start, rate
// change) and when the settings change (under the instrument lock); a voice
// start clears them without allocating (a line shorter than the settings
// ask for keeps its size until it is sized again).

#include "src/products/vykEngine/VykEffect.h"
#include "src/vstkit/audioDsp/Dezipper.h"
#include "src/vstkit/audioDsp/VariableDelay.h"

#include <string>

namespace Vyk {

class VykModulatedDelay : public VykEffect {
public:
    class Voice;
    class ModulatedDelaySettings;

    static const VykPluginInfo _pluginInfo;
    static constexpr int kLeftModParameter = 5;
    static constexpr int kRightModParameter = 6;
    static constexpr int kDepthParameter = 7;
    static constexpr int kFeedbackParameter = 8;
    static constexpr int kStereoSpreadParameter = 9;
    static constexpr int kNumModulatedDelayParameters = 10;

    VykModulatedDelay(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykModulatedDelay() override;

    const VykPluginInfo& getPluginInfo() const override;
    std::string getPath() const override;
    std::string getName() const override;
    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    bool isParameterBipolar(int index) const override;
    Corvane::IVoiceManager* createVoiceManager() override;

    // (min + (max - min) x) ms, in seconds.
    float getDelayTime(float value) const;
    float getDepthDezipperSmoothingTime() const;

    ModulatedDelaySettings& delaySettings() const;
};

class VykModulatedDelay::ModulatedDelaySettings : public VykPlugin::Settings {
public:
    using VykPlugin::Settings::getState;
    using VykPlugin::Settings::setState;

    void getState(picojson::value& state) override;
    bool setState(const picojson::value& state) override;
    void reset() override;

    float minDelayTime = 1.0f;
    float maxDelayTime = 60.0f;
    float depthDezipperTime = 100.0f;
};

class VykModulatedDelay::Voice : public VykPlugin::VykVoice {
public:
    using Line = Corvane::Dsp::VariableDelay;

    // Sizes the lines (allocates).
    explicit Voice(Corvane::InternalSynth* module);
    ~Voice() override;

    // Lines cleared without allocating, then the voice base's start; the
    // positions glide from where they were to the new targets.
    void started() override;
    // All sound off: the lines and the last outputs cleared, then the base's.
    void clearSound() override;
    // Going bypassed: the feedback child is reset and the lines cleared.
    void bypassChanged(bool bypassed) override;
    // Lines sized for the new settings (allocates; off the audio thread)
    // and cleared.
    void pluginSettingsChanged() override;
    void handleParameterChange(int index, float value) override;
    int getNumOutputs() const override { return 2; }
    bool renderMix(float** in, float** out, int offset, int frames) override;
    // This voice over `mine` and another modulated delay voice over
    // `others`, in place, as renderMix gives each, in one loop.
    bool renderMixTogether(VykPlugin::VykVoice& other, float** mine, float** others, int frames) override;
    void noteOff(char channel, unsigned char note, unsigned char velocity) override;

    // With `resize`, lines of maxDelayTime (allocating only when `allocate`
    // and they are too short) and a new H; then the lines and the last
    // outputs cleared and the positions at rest on their targets.
    void clear(bool resize, bool allocate);

    float getHalfRange() const { return halfRange; }
    float getLeftPosition() const { return leftPosition.current; }
    float getRightPosition() const { return rightPosition.current; }
    float getLeftTarget() const { return leftPosition.target; }
    const Line& getLeftLine() const { return left; }
    const Line& getRightLine() const { return right; }

private:
    // The voice's render state in locals while a run renders.
    struct Running;
    // Two voices' runs side by side in one register (SSE2).
    static void renderLanes(Running& a, Running& b, float** mine, float** others, int frames);

    VykModulatedDelay* delay() const { return static_cast<VykModulatedDelay*>(getModule()); }
    float positionFor(float mod, float depth) const { return 1.0f + (1.0f + mod) * (depth * halfRange); }

    float halfRange = 0.0f;
    float offsetD = 1e-24f;
    Line left;
    Line right;
    Corvane::Dsp::Dezipper<float> leftPosition;
    Corvane::Dsp::Dezipper<float> rightPosition;
    float lastLeft = 0.0f;
    float lastRight = 0.0f;
};

}  // namespace Vyk
