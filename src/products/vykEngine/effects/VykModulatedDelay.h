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
// ask for keeps its size until it is sized again). Within a host's or
// preset's load that leaves its content to loading threads, the voices are
// built with lines of one sample and their lines are made on the loading
// thread (DelayLinesLoads.h): the load awaits them (hasContentOnItsWay), H
// is already theirs, and each voice takes its own when it starts or at the
// start of its next block. Lines of voices that go are kept for later
// voices (or freed) on that thread.

#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/effects/DelayLinesLoads.h"
#include "src/vstkit/audioDsp/Dezipper.h"
#include "src/vstkit/audioDsp/VariableDelay.h"

#include <atomic>
#include <cstdint>
#include <memory>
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
    // Samples of each line at the current rate: maxDelayTime ms.
    std::int32_t getLineSamples() const;

    ModulatedDelaySettings& delaySettings() const;

    // --- Lines of a load (UI thread; linesComing from any thread) -------------------
    // True when lines of at least n samples are on their way to every voice
    // (ordered now when the calling thread orders them, LinesOnTheirWay):
    // the voices make none.
    bool linesOnTheirWay(std::int32_t n);
    // Samples of the lines on their way, 0 when none are.
    std::int32_t linesComing() const { return lines.samples(); }
    // Lines ordered and not yet handed to the voices.
    bool hasContentOnItsWay() const override;
    // Once made, every voice gets its lines, taken when it starts or at its
    // next block.
    void takeArrivedContent() override;
    void waitForContent() override;

private:
    void handOutLines(bool wait);

    LinesOnTheirWay lines;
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
    // The read positions at their targets.
    void settleSmoothing() override;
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

    // With `resize`, lines handed to the voice are taken, then lines of
    // maxDelayTime (allocating only when `allocate` and they are too short,
    // unless they are on their way) and a new H; then the lines and the last
    // outputs cleared and the positions at rest on their targets.
    void clear(bool resize, bool allocate);
    // UI thread: lines made on the loading thread, taken when the voice
    // starts or at the start of its next block (any thread: it moves
    // pointers only).
    void adoptLines(std::unique_ptr<StereoLines> fresh);

    float getHalfRange() const { return halfRange; }
    float getLeftPosition() const { return leftPosition.current; }
    float getRightPosition() const { return rightPosition.current; }
    float getLeftTarget() const { return leftPosition.target; }
    const Line& getLeftLine() const { return left; }
    const Line& getRightLine() const { return right; }
    // Whether lines handed to the voice wait to be taken.
    bool hasPreparedLines() const { return prepared.load() != nullptr; }

private:
    // The voice's render state in locals while a run renders.
    struct Running;
    // Two voices' runs side by side in one register (SSE2).
    static void renderLanes(Running& a, Running& b, float** mine, float** others, int frames);

    VykModulatedDelay* delay() const { return static_cast<VykModulatedDelay*>(getModule()); }
    // Lines handed to the voice take the place of its own; those go back
    // to the UI thread (retired) to be given back there.
    void takePreparedLines();
    float positionFor(float mod, float depth) const { return 1.0f + (1.0f + mod) * (depth * halfRange); }

    float halfRange = 0.0f;
    float offsetD = 1e-24f;
    Line left;
    Line right;
    Corvane::Dsp::Dezipper<float> leftPosition;
    Corvane::Dsp::Dezipper<float> rightPosition;
    float lastLeft = 0.0f;
    float lastRight = 0.0f;
    // The length the lines play at (those on their way included).
    std::int32_t lineLength = 1;
    std::atomic<StereoLines*> prepared{nullptr};  // handed out on the UI thread, taken by the voice
    std::atomic<StereoLines*> retired{nullptr};   // left by the voice, given back on the UI thread
};

}  // namespace Vyk
