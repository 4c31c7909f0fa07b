#pragma once
// The convolution reverb: an effect module holding up to two impulse
// responses (content samples, named by path in the program state) and
// convolving what passes through it with them in its voices.
//
// Parameters: the five of every effect, then
//   5 "Format"          0    up to 0.5 "Single" (slot 0 only), above "Dual"
//   6 "Gain"            0.5  wet gain 2^(2v - 1)
//   7, 8, 9 "Unused"
//   10 "Curve1"         0    envelope attack curve
//   11 "Curve2"         0    envelope decay and release curve
//   12 "Reload Impulse" 0    momentary: 1 reprocesses both impulses
//   13 "Stretch"        0.5  time stretch of the impulses (bipolar)
//   14 "Hold Time" 0, 15 "Attack Time" 0, 16 "Decay Time" 0,
//   17 "Sustain Time" 1, 18 "Sustain" 1, 19 "Release Time" 1
//   20 "VoicesReset"    0    stored only
// Parameters 10, 11 and 13 to 19 act when an impulse is processed, not
// while it plays.
//
// Impulses are processed into immutable ImpulseSettings records, and the
// records into a Generation for the voices (ConvolverVoice.h), never on the
// audio thread: a change from the UI thread builds them on that thread, and
// so does a preset load, except the host's state and preset loads (a
// BackgroundContentLoads scope), which leave the reading and processing to
// the loader thread; "Reload Impulse" and "Format" set on any other thread (host
// automation) and a change of the rate a started module plays at (which
// comes under the processing lock) hand the work to the module's loader
// thread, while the voices go on playing what they have. Records and
// generations are published by pointer stores; the voices move to a new
// generation at their next wet block. Replaced records and generations are
// kept on retired lists until no one holds them and are freed there, off the
// audio thread.
//
// The loader thread (a Corvane::WorkerThread) reads the project (the
// content it loads from) and the module, never the voices. It runs only
// while the module is started: start starts it, stop ends it and joins it, so it never outlives the project and
// instrument that stop the module before they go (the plug-in stops its
// instruments before its project, whatever the host does). Told to stop, it
// gives up the impulse or generation under way within one step (a step of
// reading or processing, one partition's spectrum, one state), so that a
// module that goes (a preset load replacing it on the UI thread) waits for
// that step, not for the rest of a load it no longer needs. What is handed to it while the module is stopped, or was not done
// when it stopped, stays asked for and is done once the module starts again.
//
// When both slots name the same impulse and it would be processed alike,
// they hold one record (and so the voices one copy of its spectra).
//
// Limits of an impulse file: at most kMaxImpulseSeconds of processed frames
// at the module's rate, a sample rate from kMinImpulseRate to
// kMaxImpulseRate, and no more frames than its data file holds. A file
// beyond them is refused with one alert naming it, and its slot is empty.
// Samples that are not finite load as silence.
//
// Displays (UI thread): waveform 0 the envelope applied to the impulses,
// 1 and 2 the impulse files of slots 0 and 1 as they lie in the content,
// 3 and 4 the processed impulses of slots 0 and 1 as the voices convolve
// with them. A processed-impulse display holds its record: it goes on
// showing it after the slot changes, until the display asks again.

#include "src/products/vykEngine/VykEffect.h"
#include "src/vstkit/SampleProvider.h"

#include "patterns/ReadersCount.h"
#include "patterns/ThreadSafety.h"
#include "patterns/WorkerThread.h"

#include <Poco/RefCountedObject.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Vyk {

class SampleFile;

class ConvolverEffect : public VykEffectWithSmoothedMute, public Corvane::ISampleDataProviderInterface {
public:
    class ImpulseSettings;
    class ConvolverEffectSettings;
    class Generation;
    class VoiceBase;
    template <class T>
    class Voice;

    // What the voice manager's voices are (from the settings when it is
    // built).
    struct VoiceKind {
        bool twoStage = true;
        bool threaded = true;
        bool direct = false;
    };

    // Per-voice states a generation holds at level 0 beyond the layer's
    // polyphony, for voices that fade out while new notes start.
    static constexpr std::size_t kPerVoiceHeadroom = 8;
    // Limits of an impulse file (see above).
    static constexpr float kMaxImpulseSeconds = 60.0f;
    static constexpr float kMinImpulseRate = 1000.0f;
    static constexpr float kMaxImpulseRate = 768000.0f;

    static const VykPluginInfo _pluginInfo;
    static const char* const kDefaultImpulsesFolder;

    enum Parameter {
        kFormat = 5,
        kGain = 6,
        kCurve1 = 10,
        kCurve2 = 11,
        kReloadImpulse = 12,
        kStretch = 13,
        kHoldTime = 14,
        kAttackTime = 15,
        kDecayTime = 16,
        kSustainTime = 17,
        kSustain = 18,
        kReleaseTime = 19,
        kVoicesReset = 20,
        kNumConvolverParameters = 21,
    };

    ConvolverEffect(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~ConvolverEffect() override;

    const VykPluginInfo& getPluginInfo() const override;
    std::string getPath() const override;
    std::string getName() const override;
    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    bool isParameterBipolar(int index) const override;
    std::string getParameterDisplay(int index, float value) const override;
    // Any thread. 5 at or below 0.5 empties slot 1; 12 at exactly 1 reloads
    // both slots and stores 0. Only on the UI thread (and not while it
    // renders) is that done at once; from any other thread both go to the
    // loader thread (the value is stored at once, the impulses change later),
    // except while the host renders offline: then the call waits for the
    // loader, and the voices take the change up at their next block.
    void setParameter(int index, float value) override;
    // Has the impulses reprocessed for the new rate: while the module
    // starts at once, afterwards on the loader thread (the caller holds the
    // processing lock: the audio goes on meanwhile with the impulses of the
    // old rate; an offline render waits for them).
    void updateSampleRate(float sampleRate) override;
    // The base's, then the loader thread (what is asked of it waits for it).
    void start(Corvane::LocalEvents* events) override;
    // The base's; the loader thread gives up its job under way within a step
    // and is joined (what was asked stays asked); the generation of the
    // voices goes.
    void stop() override;
    // At level 0 the voices' states follow the layer's polyphony: a new
    // generation when their number changes (UI thread; while the loader
    // works on impulses, it makes that generation after them).
    void setOwnerLayer(VykLayer* layer) override;
    void ownerLayerPolyphonyChanged() override;
    // Parameters (module base), then "impulse1" and, in "Dual", "impulse2".
    // A missing or non-string path counts as "". Within a
    // BackgroundContentLoads scope (the host's state and preset loads), while
    // the host does not render offline, only the cheap part is done here
    // (the files found and checked, their sizes and envelopes worked out, the
    // alerts raised): reading and processing them and the voices' new
    // generation are left to the loader thread, and the voices go on with
    // what they have until it is done (an offline render waits for it at its
    // next wet block). A later load, or any impulse change on this thread,
    // supersedes what is still waiting.
    bool setProgramState(const picojson::value& state, bool wholeState) override;
    // The paths of the slots; while a state's impulses wait for the loader,
    // the paths that state named (what the user chose, not what still plays).
    void getProgramState(picojson::value& state, bool wholeState) const override;
    // True while a state's impulses wait for the loader. Any thread.
    bool hasPendingState() const { return statePending.load(); }
    // The same, for the instrument that waits for the content of its load
    // (UI thread); waitForContent is waitForPendingState.
    bool hasContentOnItsWay() const override { return statePending.load(); }
    void waitForContent() override { waitForPendingState(); }
    // An offline render's wait for a state's impulses (audio thread, from the
    // voices' wet block): returns at once unless the host renders offline and
    // impulses are waiting; then waits for the loader.
    void waitForPendingStateIfOffline();
    // Waits for a state's impulses left to the loader (none waiting, or no
    // loader while the module is stopped: at once). The displays of the
    // impulses show the ones the state chose, so they wait; nothing else on
    // the UI thread does.
    void waitForPendingState();
    // The voice kind of the settings, and a generation of the current
    // impulses for its voices (the FFT plans of the sizes in use are made
    // here). UI thread. Within a BackgroundContentLoads scope (the host
    // does not render offline), a module with no impulse yet leaves the
    // generation to the loader, as a state's impulses are: its voices
    // have none until the loader is done.
    Corvane::IVoiceManager* createVoiceManager() override;

    // --- Displays (UI thread) -----------------------------------------------

    // 5.
    int getNumWaveforms() override;
    // "Envelope"; the path of slot 0, 1; the same followed by " (+env)".
    // "" for an empty slot and for any other index.
    std::string getWaveformName(int index) override;
    // A new provider of the waveform (see above), owned by the caller: the
    // envelope over `points` values; the impulse files (null for an empty
    // slot or a file that cannot be read); the processed impulses (0 values
    // for an empty slot). Null for any other index. `third` is not read.
    Corvane::SampleProvider* getWaveformProvider(int index, int points, int third) override;

    // --- Impulses (never on the audio thread) ------------------------------

    // A new record from `path` ("" empties the slot) stored in `slot` (0, 1),
    // and a new generation for the voices.
    void loadImpulse(int slot, const std::string& path);
    // Stores `record` (its reference passes to the slot; may be null),
    // retires the previous one, and builds a new generation.
    void swapImpulse(ImpulseSettings* record, int slot);
    // Each slot holding a record gets a new record from the same path.
    void reloadImpulses();
    // Waits until the loader thread has done what was handed to it; returns
    // at once while there is no loader thread (the module is stopped).
    void waitForPendingLoads();

    // Points of the loader thread's work, for tests that hold it there.
    enum class LoaderStage {
        kWoken,      // woken with work, nothing done yet
        kPlanned,    // a record's file found and its sizes worked out
        kBuilt,      // a record read and processed, not stored yet
        kStored,     // a record stored in its slot, no generation for it yet
        kGenerating, // a piece of the voices' generation about to be made
        kPublished,  // a generation published for the voices
    };
    using LoaderProbe = void (*)(LoaderStage stage, void* context);
    // Called on the loader thread (only there) at each stage; null: none.
    // Any thread; a probe set while the loader runs is seen from its next
    // stage on.
    void setLoaderProbe(LoaderProbe probe, void* context);
    bool hasLoaderThread() const { return loaderRunning.load(); }

    // A new reference to the record in `slot`, or null; the caller releases
    // it. Any thread, lock-free and wait-free for the caller: a replacement
    // running at the same time waits for it, so the record cannot be freed
    // between the load of the pointer and the new reference.
    ImpulseSettings* acquireImpulse(int slot) const;
    // The record in `slot` without a reference (for comparisons).
    const ImpulseSettings* peekImpulse(int slot) const { return impulseSlots[slot & 1].load(); }
    // Retired records still held by someone.
    std::size_t getNumRetiredImpulses() const;

    // --- Generations -------------------------------------------------------

    // The current generation without a reference, for comparisons: nothing
    // is read through it, so it is loaded without ordering, which no
    // publishing thread can hold up (a thread sanitizer turns ordered atomics
    // into locks; the voices compare at every block).
    const Generation* peekGeneration() const { return generation.load(std::memory_order_relaxed); }
    // The current generation with a reference, or null. Any thread, the
    // audio thread included: lock-free, as acquireImpulse.
    Generation* acquireGeneration() const;
    // Drops a reference; the last one of a retired generation wakes the
    // loader thread to free it. Any thread, lock-free (null: nothing).
    void releaseGeneration(Generation* g) const;
    // Retired generations not freed yet.
    std::size_t getNumRetiredGenerations() const;
    // The generations made so far by another thread than the loader (the
    // UI thread, when no load leaves the work to the loader). Any thread.
    std::size_t getGenerationsMadeOffTheLoader() const { return madeOffTheLoader.load(); }
    // The per-voice states a generation holds for the voice manager.
    std::size_t getStatesPerGeneration() const;

    // --- Values read by the loader and the voices --------------------------

    // The settings' fields read under their lock.
    float getStretch(float v) const;
    bool useEnvelope() const;
    bool autofitEnvelope() const;
    bool usePitchPreservingTimeStretch() const;
    bool normalizeBeforeEnvelope() const;
    bool preserveStereo() const;
    bool alsoDelayDrySignal() const;
    int getLatencyBufferSize() const;
    void getFFTsizes(long& shortSize, long& longSize) const;
    float getAttackTimeAdjust(float v) const;
    float getHoldTimeAdjust(float v) const;
    float getDecayTimeAdjust(float v) const;
    float getSustainTimeAdjust(float v) const;
    float getReleaseTimeAdjust(float v) const;
    float getTotalEnvelopeTime() const;
    void resetLatency() {}

    // Scales the five maximum times so that the envelope spans `frames`
    // (only with "useEnvelope" and "autofitEnvelope" on), at the module's
    // rate or the one given.
    void applyEnvelopeAutofit(uint64_t frames);
    void applyEnvelopeAutofit(uint64_t frames, float sampleRate);
    // 6-point, 5th-order polynomial resampling of n source samples to l.
    static void resampleImpulse(const float* source, float* destination, uint64_t n, uint64_t l);
    // The same for destination frames begin to end - 1 only (n != l).
    static void resampleImpulseRange(const float* source, float* destination, uint64_t n, uint64_t l, uint64_t begin,
                                     uint64_t end);
    // 6 / energy when -90 < -20 log10(energy / 6) < 48 dB, else 0.
    static float computeImpulseGain(const float* samples, uint64_t count);
    // The same in steps: `energy` plus the squares of the samples, in order;
    // the gain of a sum.
    static float addEnergy(float energy, const float* samples, uint64_t count);
    static float gainOfEnergy(float energy);
    static float variableShaper(float x, float curve);
    // False for a path that could leave the content: a ".." segment, a
    // backslash or a NUL.
    static bool isContentPath(const std::string& path);

    ConvolverEffectSettings& convolverSettings() const;

private:
    void startLoader();
    void stopLoader();
    // The loader's work for every wake: what was asked of it since.
    void serveLoads();
    void reached(LoaderStage stage) const;
    // True on this module's loader thread once it is told to stop: a record
    // or generation under way gives up (and is built again at the next
    // start), so that a module going away never waits for the rest of it.
    bool loadAbandoned() const;
    // Waits for the loader while the host renders offline.
    void waitIfOffline();
    // Hands `request` to the loader thread, or leaves it asked for while the
    // module is stopped (false: the module is started and has no loader
    // thread, which could not be started).
    bool requestLoad(std::atomic<bool>& request);
    // A new record for `slot` from `path`, or the other slot's when it is
    // the same impulse processed alike.
    ImpulseSettings* makeRecord(int slot, const std::string& path, float rate);
    // Stores a record without building a generation.
    void storeImpulse(ImpulseSettings* record, int slot);
    // The waiting state's records built and stored, and a generation for
    // them; nothing when none waits. Under loadMutex. On the loader thread
    // it gives up (the state waits on) when the loader is told to stop, and
    // skips a state a newer one replaced.
    void applyPendingState();
    // Forgets the waiting state (a newer change supersedes it).
    void dropPendingState();
    // Whether this thread's work on the impulses and the generation goes to
    // the loader: the UI thread within a BackgroundContentLoads scope, while
    // the host does not render offline and the loader can run.
    bool leavesWorkToLoader() const;
    // Whether the impulses the module will play (those of a state waiting
    // for the loader, else the slots') are all planned for the rate `r`.
    bool impulsesPlannedAt(float r) const;
    // A state waiting for the loader that keeps both slots as they are (the
    // records they hold, built already, are stored again) and only asks for
    // the voices' generation, unless one waits already. Under loadMutex.
    void requestGenerationFromLoader();
    // A generation of the current records for the voices (none while there
    // is no voice manager). Under loadMutex. On the loader thread told to
    // stop it gives up part way and publishes nothing: the stop drops the
    // voices' generation, and the next start makes one.
    void rebuildGeneration();
    void publishGeneration(Generation* g);
    // The states a generation should hold for the voice manager's level.
    std::size_t statesWanted() const;
    void resizeStates();
    void collectRetired();
    // The rate loads run at: the last one the module was told of.
    float loadRate() const;

    mutable std::atomic<ImpulseSettings*> impulseSlots[2];
    // Readers between loading a slot and taking their reference.
    Corvane::ReadersCount readers;
    // Loads from different threads one at a time.
    Corvane::RecursiveMutex loadMutex;
    // Records replaced in a slot, each with one reference held here.
    mutable Corvane::Mutex retiredMutex;
    std::vector<ImpulseSettings*> retired GUARDED_BY(retiredMutex);
    std::vector<Generation*> retiredGenerations GUARDED_BY(retiredMutex);
    Corvane::Mutex collectMutex;

    VoiceKind voiceKind;
    bool hasVoices GUARDED_BY(loadMutex) = false;
    std::size_t statesPerGeneration = 1;
    std::atomic<Generation*> generation{nullptr};
    std::atomic<std::size_t> madeOffTheLoader{0};
    // Readers between loading the generation and counting themselves users.
    Corvane::ReadersCount generationReaders;
    std::atomic<float> rate{0.0f};

    // The loader thread, woken by requestLoad and releaseGeneration (its
    // wake is safe on the audio thread). It lives with the module and is
    // started and stopped with it: a wake while it is stopped is kept for
    // its next start. Each serve does every request asked for until then.
    mutable Corvane::WorkerThread loader;
    std::atomic<bool> loaderRunning{false};
    std::atomic<bool> loaderFailed{false};
    std::atomic<LoaderProbe> loaderProbe{nullptr};
    std::atomic<void*> loaderProbeContext{nullptr};
    std::atomic<bool> reloadRequested{false};
    std::atomic<bool> stateRequested{false};
    std::atomic<bool> resizeRequested{false};
    // A state's impulses, planned where the state was set and waiting for
    // the loader to build them: per slot its path as the state named it and
    // its record (one reference each; both slots may hold the same record),
    // numbered so that the loader can tell a newer state from the one it
    // took.
    struct PendingState {
        bool waiting = false;
        std::uint64_t serial = 0;
        std::string paths[2];
        ImpulseSettings* records[2] = {nullptr, nullptr};
        // The notice of the load that asked for it, given once it plays
        // (BackgroundContentLoads::arrivalNotice).
        std::function<void()> arrived;
    };
    mutable Corvane::Mutex pendingMutex;
    PendingState pendingState GUARDED_BY(pendingMutex);
    std::atomic<bool> statePending{false};
    std::atomic<bool> clearSlot1Requested{false};
    mutable std::atomic<bool> collectRequested{false};
};

// One processed impulse response, never changed once built. Reference
// counted: the creator holds the first reference.
class ConvolverEffect::ImpulseSettings : public Poco::RefCountedObject {
public:
    // Everything a record is made from; two plans alike make records alike.
    struct Plan {
        std::string path;
        uint64_t sourceFrames = 0;
        uint32_t sourceChannels = 0;
        float sourceRate = 0.0f;
        float rate = 0.0f;
        float stretch = 1.0f;
        uint64_t frames = 0;
        // Frames of silence before the resampled impulse; the record holds
        // leadIn + frames. The voices hand the impulse one block of frames
        // late, however many frames a second there are: above the impulse's
        // own rate the silence makes that wait as long as at its own rate.
        // Otherwise the wet signal would lag the dry one less the higher the
        // rate, and the two would mix to another level and width.
        uint64_t leadIn = 0;
        bool envelope = false;
        bool gainBeforeEnvelope = true;
        bool pitchPreserving = false;
        int64_t attack = 0, hold = 0, decay = 0, release = 0, releasePoint = 0;
        float sustain = 1.0f, curve1 = 0.0f, curve2 = 0.0f;
        bool operator==(const Plan& other) const;
    };

    ImpulseSettings();
    ImpulseSettings(ConvolverEffect* effect, const std::string& path);

    // False when `path` is the record's path already. Otherwise reads the
    // sample, pitch-shifts (pitch-preserving stretch), resamples to the
    // module's rate times the stretch, applies the envelope and measures the
    // gains; true (also when the result is empty).
    bool loadImpulse(ConvolverEffect* effect, const std::string& path, bool clearFirst);
    void clearImpulses();

    // loadImpulse in two steps, at the rate given: `plan` finds the file,
    // checks it and works out the sizes and the envelope (applying the
    // autofit to the settings); false when there is nothing to build (the
    // record stays empty). `build` then reads and processes the file; with
    // `mayGiveUp`, on the module's loader thread told to stop, it gives up
    // part way and leaves the record empty (its plan stays: it can be built
    // again).
    bool plan(ConvolverEffect* effect, const std::string& path, float rate);
    void build(ConvolverEffect* effect, bool mayGiveUp = false);
    const Plan& getPlan() const { return recipe; }

    const std::string& getPath() const { return path; }
    uint64_t getFrames() const { return frames; }
    const float* getChannelData(int ch) const { return channelData[ch & 1]; }
    float getChannelGain(int ch) const { return channelGains[ch & 1]; }
    bool isStereo() const { return !buffers[1].empty(); }

protected:
    ~ImpulseSettings() override;

private:
    bool openFile(ConvolverEffect* effect, SampleFile& file) const;
    bool process(ConvolverEffect* effect, bool mayGiveUp);
    void empty();

    Plan recipe;
    std::string path;
    uint64_t frames = 0;
    const float* channelData[2] = {nullptr, nullptr};
    float channelGains[2] = {0.0f, 0.0f};
    std::vector<float> buffers[2];
};

// The settings' fields. A state read, a reset and the autofit take the
// settings' lock, and the loader and the voices read them through values():
// a script or preset may change them on the UI thread while the loader
// thread builds impulses.
struct ConvolverEffectSettingsValues {
    bool useEnvelope = false;
    bool autofitEnvelope = true;
    bool displayDbWaveform = false;
    int64_t shortFFtSize = 128;
    int64_t longFFtSize = 8192;
    bool useTwoStagesConvolver = true;
    bool useBackgroundThread = true;
    bool useDirectConvolver = false;
    bool pitchPreservingStretch = false;
    bool alsoDelayDrySignal = false;
    int64_t maxStretch = 400;
    bool linearStretch = false;
    bool preserveStereo = false;
    bool gainBeforeEnvelope = true;
    float holdMaxTime = 10.0f;
    float attackMaxTime = 10.0f;
    float decayMaxTime = 10.0f;
    float sustainMaxTime = 10.0f;
    float releaseMaxTime = 10.0f;
};

class ConvolverEffect::ConvolverEffectSettings : public VykPlugin::Settings, public ConvolverEffectSettingsValues {
public:
    using VykPlugin::Settings::getState;
    using VykPlugin::Settings::setState;
    using Values = ConvolverEffectSettingsValues;

    // The sizes a state may set. Blocks
    // shorter than the smallest cost more than they give (a block of one
    // sample would make every sample its own FFT).
    static constexpr int64_t kMinSize = 16;
    static constexpr int64_t kMaxShortSize = 65536;
    static constexpr int64_t kMaxLongSize = 1 << 20;
    // The five maximum times in seconds, from 0 up to ten minutes (as long
    // as an envelope's stage, StateRanges::kMaxEnvelopeMs).
    static constexpr float kMaxTime = 600.0f;

    void getState(picojson::value& state) override;
    // Every key present with its type, the rest at their defaults; a size,
    // stretch or time out of its range refuses the settings
    // (Corvane::Json::OutOfRange) and they stay as they were.
    bool setState(const picojson::value& state) override;
    void reset() override;

    // A copy of the fields, taken under the lock.
    Values values() const;
    // The five maximum times multiplied by `scale`, under the lock.
    void scaleMaxTimes(float scale);

private:
    static void readValues(const picojson::value& state, Values& values);
    // Guards the fields of the base struct (which the lock analysis cannot
    // mark, being inherited).
    mutable Corvane::Mutex lock;
};

}  // namespace Vyk
