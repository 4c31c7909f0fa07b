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
// instrument lock). Within a host's or preset's load that leaves its content
// to loading threads, the voices are built with lines of one sample and
// their lines are made on the loading thread (DelayLinesLoads.h): the load
// awaits them (hasContentOnItsWay), and each voice takes its own at the
// start of its first block. Starting a voice, bypass and rendering never
// allocate.
// When the tempo slows down, or a length outgrows the lines, longer lines
// are made on the UI thread (at once for a tempo heard there; through the
// audio-to-UI ring for one the instrument tells of at the block where the
// host reports it, and when the audio thread finds a length beyond its
// lines) and handed to each voice, which takes them at the start of its
// next block, going on with what the old ones held (the echoes under way
// and the positions: whichever block takes them, the sound is the same),
// and hands the old ones back to be freed on the UI thread. Until then a
// length beyond the lines is held at their size. A
// host that renders offline does not wait for the UI thread: the block that
// finds a length beyond the lines makes the longer ones itself (the render
// may wait), so that two offline renders of one session are the same.
//
// Threads: parameters from any thread; tempo and settings events on the UI
// thread or, for a tempo an instrument tells of, the audio thread; the
// making and freeing of lines on the UI thread, or on the thread that
// renders offline, one at a time (linesMutex); rendering on the audio
// thread. The voice's two hand-over slots are atomic pointers: the UI
// thread fills "prepared" and empties "retired", the audio thread empties
// "prepared" into "retired" only while "retired" is empty.

#include "patterns/ThreadSafety.h"
#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/effects/DelayLinesLoads.h"
#include "src/vstkit/audioDsp/CytomicMixSVF.h"
#include "src/vstkit/audioDsp/VariableDelay.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Vyk {

class UiThreadCall;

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

    // Samples the lines need at the current rate: getMaxDelayTime() x rate.
    int32_t getMaxDelaySamples() const;
    // Asks for longer lines where a voice needs them, on the UI thread: at
    // once there, else through the ring (one request on its way at a time).
    // Any thread; allocation-free off the UI thread except from a host
    // worker (the global queue).
    void requestLines();
    // UI thread: every voice gets lines of at least getMaxDelaySamples()
    // (and of the longest length it found beyond its lines), and the lines
    // the voices gave back are freed.
    void prepareLines();
    // Offline, on the thread that renders `voice`: it takes lines of at
    // least `samples` (and getMaxDelaySamples()) now, empty (without memory
    // for them, it keeps its lines).
    void growLinesNow(Voice& voice, int32_t samples);

    // A tempo (UI thread, or the audio thread when an instrument tells of
    // it) and a sync switch: longer lines when the longest division grew.
    void tempoChanged(float bpm) override;
    void tempoSyncChanged() override;

    // --- Lines of a load (UI thread) ---------------------------------------------
    // True when lines of at least n samples are on their way to every voice
    // (ordered now when the calling thread orders them, LinesOnTheirWay):
    // the voices make none.
    bool linesOnTheirWay(std::int32_t n);
    // Lines ordered and not yet handed to the voices.
    bool hasContentOnItsWay() const override;
    // Once made, every voice gets its lines, taken at its next block.
    void takeArrivedContent() override;
    void waitForContent() override;

private:
    void handOutLines(bool wait);

    LinesOnTheirWay lines;
    UiThreadCall* linesCall;  // released, never deleted, when the module goes
    std::atomic<bool> linesAsked{false};
    // Held while lines are made or freed for the voices.
    Corvane::Mutex linesMutex;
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
    // All sound off: lines and filters cleared, then the base's.
    void clearSound() override;
    // The lines as they play (copied into this voice's own, which lines
    // made ready for it lengthen first), the filters and the rest, as
    // `from` holds them.
    void takeSoundOf(VykPlugin::VykVoice& from) override;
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
    // (allocates), cleared; lines made ready and not yet taken are taken
    // now. Off the audio thread, while the voice does not render.
    void resetDelayMaxTime();
    // UI thread (or offline, the thread that renders), under the module's
    // linesMutex: frees the lines given back; when the lines (with those
    // made ready) hold fewer than `samples`, or than the longest length the
    // audio thread found beyond them, makes empty ones of that size ready
    // for the next block.
    void prepareLines(int32_t samples);
    // Takes the lines made ready now (offline, under the module's
    // linesMutex).
    void takeLinesNow() { takePreparedLines(); }
    // Whether longer lines wait for the next block.
    bool hasPreparedLines() const { return prepared.load() != nullptr; }
    // UI thread, under the module's linesMutex: lines made on the loading
    // thread, taken at the voice's next block.
    void adoptLines(std::unique_ptr<StereoLines> fresh);
    // UI thread, under the module's linesMutex: lines ordered for the voice
    // will not come; it asks for its own as a short line does.
    void forgetOrderedLines();

    const Line& getLeftLine() const { return left; }
    const Line& getRightLine() const { return right; }
    const Filter& getLeftFilter() const { return leftFilter; }
    float getFeedbackGain() const { return feedback; }
    bool isCrossMixOn() const { return crossMix; }
    int getFilterType() const { return filterType; }

private:
    VykDelay* delay() const { return static_cast<VykDelay*>(getModule()); }
    using Lines = StereoLines;

    void updateLength(Line& line, int parameter);
    // Audio thread: longer lines made ready take the place of the lines,
    // which go back to the UI thread.
    void takePreparedLines();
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
    std::atomic<Lines*> prepared{nullptr};  // made on the UI thread, taken by the audio thread
    std::atomic<Lines*> retired{nullptr};   // given back by the audio thread, freed on the UI thread
    std::atomic<int32_t> wanted{0};         // the longest length found beyond the lines
    int32_t sizedFor = 1;                   // off the audio thread: the lines' size, prepared ones included
};

}  // namespace Vyk
