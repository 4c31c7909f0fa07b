#pragma once
// The stereo delay: two lines of independent length (milliseconds, or tempo
// divisions when synced), each fed back into itself or, with "Cross-mix",
// into the other (ping-pong), through a four-pole low- or high-pass damping
// filter; the output is taken after that filter or, with "Post-Fb filter",
// straight from the lines (only the repeats are filtered). A custom feedback
// module processes the delayed samples inside the loop.
//
// Parameters: the five of every effect, then
//    5 "Left delay"      0.5   min + (max - min) x ms, or a tempo division
//    6 "Right delay"     0.5
//    7 "Feedback"        0.25  gain (2x - 1) 0.98 (bipolar; 0.25 is -0.49)
//    8 "Damping"         0.5   filter cutoff: higher filters less
//    9 "Filter Type"     0     "LowPass" below 0.5, else "HiPass"
//   10 "Cross-mix"       0     ping-pong above 0.5 (shown "ON" when not 0)
//   11 "Post-Fb filter"  0     output before the filter when not 0
//
// A sample written into a line of L frames comes out L - 1 frames later;
// feedback sums are held within +-2 before they enter a line.
//
// Settings ("pluginSettings"), numbers in ms: "minDelayTime" 1 (at least
// 0.1), "maxDelayTime" 500, "dryWetDezipperTime" 50.
//
// Memory: the lines are sized for the longest time the module can ask for
// (maxDelayTime, or 1.25 x the longest tempo division at the tempo of the
// moment) when a voice is built (module start, rate change) and when the
// settings change (a state load or the settings editor, under the
// instrument lock). Starting a voice, bypass and rendering never allocate:
// a length beyond the sized lines (a synced time after the tempo slowed
// down) is held at the lines' size until they are sized again.

#include "src/products/vykEngine/VykEffect.h"
#include "src/vstkit/audioDsp/CytomicMixSVF.h"
#include "src/vstkit/audioDsp/VariableDelay.h"

#include <cstdint>
#include <string>

namespace Vyk {

class VykDelay : public VykEffect {
public:
    class Voice;
    class DelaySettings;

    static const VykPluginInfo _pluginInfo;
    static constexpr int kLeftDelayParameter = 5;
    static constexpr int kRightDelayParameter = 6;
    static constexpr int kFeedbackParameter = 7;
    static constexpr int kDampingParameter = 8;
    static constexpr int kFilterTypeParameter = 9;
    static constexpr int kCrossMixParameter = 10;
    static constexpr int kPostFeedbackFilterParameter = 11;
    static constexpr int kNumDelayParameters = 12;

    VykDelay(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykDelay() override;

    const VykPluginInfo& getPluginInfo() const override;
    std::string getPath() const override;
    std::string getName() const override;
    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    bool isParameterBipolar(int index) const override;
    std::string getParameterDisplay(int index, float value) const override;
    Corvane::IVoiceManager* createVoiceManager() override;
    bool canBeSyncedToTempo() const override;

    // Seconds: the tempo division when synced, else the settings' range.
    float getDelayTime(float value) const;
    // Seconds the lines are sized for: the larger of 1.25 x the longest
    // division at the current tempo and maxDelayTime.
    float getMaxDelayTime() const;
    float getDryWetDezipperSmoothingTime() const;
    // The damping filter's cutoff in Hz for a "Damping" value and type.
    static float getDampingCutoffHz(float damping, bool highPass);

    DelaySettings& delaySettings() const;
};

class VykDelay::DelaySettings : public VykPlugin::Settings {
public:
    using VykPlugin::Settings::getState;
    using VykPlugin::Settings::setState;

    void getState(picojson::value& state) override;
    // The defaults, then the keys present as numbers; a minDelayTime at or
    // below 0.1 becomes 0.1. True.
    bool setState(const picojson::value& state) override;
    void reset() override;

    float minDelayTime = 1.0f;
    float maxDelayTime = 500.0f;
    float dryWetDezipperTime = 50.0f;
};

class VykDelay::Voice : public VykEffect::VoiceWithDryWetDezipper<VykPlugin::VykVoice> {
public:
    using Line = Corvane::Dsp::VariableDelay;
    using Filter = Corvane::Dsp::CytomicMixSVF24<float>;

    // Sizes the lines (allocates).
    explicit Voice(Corvane::InternalSynth* module);
    ~Voice() override;

    // Lines and filters cleared (no allocation), the voice base's start, the
    // dry/wet smoother at rest.
    void started() override;
    // Going bypassed: the feedback child is reset, lines and filters
    // cleared, the dry/wet smoother at rest. Running again does nothing.
    void bypassChanged(bool bypassed) override;
    // Sizes the lines for the new settings (allocates; off the audio
    // thread), the dry/wet smoother at rest.
    void pluginSettingsChanged() override;
    void handleParameterChange(int index, float value) override;
    void tempoChanged(float bpm) override;
    void tempoSyncChanged(bool synced) override;
    int getNumOutputs() const override { return 2; }
    bool renderMix(float** in, float** out, int offset, int frames) override;
    void noteOff(char channel, unsigned char note, unsigned char velocity) override;

    // Lines of getMaxDelayTime() x rate samples when they hold fewer
    // (allocates), cleared.
    void resetDelayMaxTime();

    const Line& getLeftLine() const { return left; }
    const Line& getRightLine() const { return right; }
    const Filter& getLeftFilter() const { return leftFilter; }
    float getFeedbackGain() const { return feedback; }
    bool isCrossMixOn() const { return crossMix; }
    int getFilterType() const { return filterType; }

private:
    VykDelay* delay() const { return static_cast<VykDelay*>(getModule()); }
    void updateLength(Line& line, int parameter);
    void clearLinesAndFilters();
    void resetDezipper();

    bool crossMix = false;
    float feedback = 0.0f;
    int32_t filterType = 0;
    Line left;
    Line right;
    Filter leftFilter;
    Filter rightFilter;
    std::uint8_t leftDirty = 1;
    std::uint8_t rightDirty = 1;
};

}  // namespace Vyk
