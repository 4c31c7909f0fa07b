#pragma once
// The sampler oscillator ("@Sampler", "Sampler"): a layer module that plays
// the regions of its current multisample. Every note selects the regions
// that answer it (key, velocity, trigger, round robin, crossfade; see
// RegionSelection.h) and starts one sample player (SamplerVoice.h) per
// region; a note-off starts the release regions.
//
// Parameters: 0 to 10 the oscillator base's (VykOsc.h); 11 "Reverse" (shown
// "ON" for any value but 0; regions started while it is above 0.5 play
// backwards), 12 to 15 "Unused".
//
// Program state, after the oscillator base's keys:
//   "multisample"       string   the multisample's name, read back as the
//                                file to load from "multisamples/"
//   "multisampleState"  object   the whole multisample; written only when a
//                                region was edited; when present it is taken
//                                instead of "multisample"
//   "playAtBaseKey"     boolean  every region at its sample's own pitch
//   "singleKeyOverride" integer  0..127: the key that selects regions for
//                                every note (the pitch still follows the
//                                note); −1: none
// A state that does not read (a key of another type, a multisample state
// that does not read) changes nothing of the sampler's own part and gives
// false.
//
// Threads. The multisample (`getMultiSample`) is edited on the UI thread
// only: loads, program states, scripts. The audio thread never reads it:
// after every change the engine builds a PreparedSet (a copy of the
// multisample, every region's sample looked up and its head preloaded, the
// round-robin tracker) and publishes it by pointer; a note reads the set
// that was current when it began, and a replaced set is deleted (on the UI
// thread) only once no note reads it any more. Sample files are opened by
// the streaming thread at the first read (RawDataSource::prepareFileSource);
// a region whose sample could not be found while the set was built plays
// nothing, and its "can't open sample file" line is queued on the audio
// thread and written to the system log on the UI thread.
//
// Loads that leave their content to the loading thread (a state read within
// a BackgroundContentLoads scope, while the host does not render offline):
// setProgramState only takes what the state asks for; the multisample's
// file, its samples' metadata, heads and resident streams are read and the
// set is built on the samplers' loading thread (MultiSampleLoads.h), and
// the engine puts them in place on the UI thread (takeArrivedContent, or
// waitForContent). Until then the engine plays what it had (a fresh one,
// nothing), and its program state names what the state asked for. A later
// state, or a script's multisample, supersedes a load still on its way;
// an edit of the regions or of the settings first waits for it.
//
// Audition: scriptAudition plays one region plainly (its whole sample, no
// loop, no transpose or fine tune) at its sample's root key, velocity 127.
// The plain copy travels in the published set, apart from the regions, so
// neither the multisample nor the program state changes, and other notes
// go on playing the regions as they are. From the UI thread the note goes
// through the UI-to-audio ring and sounds from the next block; on the audio
// thread it plays at once.

#include "src/products/vykEngine/Tunables.h"
#include "src/products/vykEngine/VykOsc.h"
#include "src/products/vykEngine/modulators/UiThreadCall.h"
#include "src/products/vykEngine/sampler/MultiSample.h"
#include "src/products/vykEngine/sampler/RegionSelection.h"
#include "src/products/vykEngine/sampler/SampleProviders.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"
#include "src/vstkit/SampleProvider.h"

#include "patterns/AudioThreadCall.h"
#include "patterns/LockFreeQueue.h"
#include "patterns/ReadersCount.h"

#include <Poco/Delegate.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Vyk {

class MultiSampleLoad;
class SampleMetaData;
class RawDataSource;
class SamplerVoice;
class VykExpansion;
class VykProject;

namespace Sampler {

class Voice;
class ScriptRegion;

// What the audio thread plays from: a frozen copy of a multisample with
// every region's sample looked up. Built and deleted on the UI thread.
class PreparedSet {
public:
    struct Sample {
        // The registered metadata record, or null when the sample could not
        // be found (the region then plays nothing and is logged per note).
        const SampleMetaData* metaData = nullptr;
        // The heads preloaded for this region (released with the set): where
        // a player starts forwards, and where it starts backwards, so that
        // every player starts from memory, whichever way it plays.
        bool preloaded = false;
        long forwardHead = 0;
        long reverseHead = 0;
        // Forward, the region plays its resident stream of this shape (from
        // forwardHead) instead of a head and the disk.
        bool resident = false;
        SamplePreloader::Shape shape;
    };

    // Copies the multisample and looks every region's sample up through
    // the project (none: every region is missing). `audition`, when given,
    // is the region an audition plays. The regions whose streams fit what
    // is left of kResidentBudgetBytes, in region order, and take at most
    // kResidentStreamMaxBytes each, play from memory.
    // With `giveUp`, asked before each region, it stops preparing where that
    // answers true (abandoned: the set is only good for deleting).
    PreparedSet(const MultiSample& multiSample, const VykProject* project, const Region* audition = nullptr,
                const std::function<bool()>& giveUp = {});
    bool abandoned = false;
    static constexpr size_t kResidentBudgetBytes = Tunables::kResidentBudgetBytes;
    // The most one region's resident stream takes; a longer one streams.
    static constexpr size_t kResidentStreamMaxBytes = Tunables::kResidentStreamMaxBytes;
    // Bytes of the resident streams the set holds.
    size_t residentBytes = 0;
    // Releases the heads.
    ~PreparedSet();
    PreparedSet(const PreparedSet&) = delete;
    PreparedSet& operator=(const PreparedSet&) = delete;

    // The frames of the sample that `region` plays: its range, or its
    // slices for a sliced sample; the end capped at the frame count.
    static void playRange(const Region& region, const SampleMetaData& metaData, int64_t& start, int64_t& end);

    // The tracker takes the groups of `previous` (their last regions by
    // position when `keepLastRegions`, else none).
    void inheritTracker(const PreparedSet& previous, bool keepLastRegions);

    const MultiSample multiSample;
    std::vector<Sample> samples;
    // The region an audition plays (never selected by notes), and whether
    // there is one.
    Region auditionRegion;
    Sample auditionSample;
    bool hasAudition = false;
    RoundRobinTracker tracker;
    const VykProject* const project;
    // The engine's settings when the set was published.
    MIDINote singleKeyOverride = MIDINote::kUndefinedMidiNote;
    bool baseKeyMode = false;
    // The most regions a note-on, and a note-off, selects (before the cap of
    // Engine::kMaxPlayersPerEvent), and the first key where it does.
    size_t mostOnNoteOn = 0;
    size_t mostOnRelease = 0;
    // The same, counting only the regions that stream from the disk (not
    // held in memory, sample found).
    size_t mostStreamingOnNoteOn = 0;
    size_t mostStreamingOnRelease = 0;
    int mostOnNoteOnKey = -1;
    int mostOnReleaseKey = -1;
};

class Engine : public VykOsc, public Corvane::ISampleDataProviderInterface {
public:
    static constexpr int kReverseParameter = 11;
    static constexpr int kNumParameters = 16;
    // The most players one note-on or note-off starts, and the most a voice
    // holds (room reserved when the voice is built, on the thread that
    // builds the module's voices, so that a note never allocates).
    static constexpr size_t kMaxPlayersPerEvent = Tunables::kMaxPlayersPerEvent;
    static constexpr size_t kReservedPlayersPerVoice = 2 * kMaxPlayersPerEvent;
    // "can't open sample file" lines waiting for the UI thread.
    static constexpr uint32_t kMissingSampleQueueSize = 64;
    static constexpr size_t kMissingSampleLineSize = 320;

    // "@Sampler", "Sampler", no category, flags 10.
    static const VykPluginInfo _pluginInfo;
    // "samples/".
    static const std::string kSamplesBaseDir;
    static const char* const kCantOpenMessage;

    static const char* const kMultisampleKey;
    static const char* const kMultisampleStateKey;
    static const char* const kPlayAtBaseKeyKey;
    static const char* const kSingleKeyOverrideKey;

    // Makes sure the streaming thread, the cache warmer and the two pools
    // exist.
    Engine(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~Engine() override;

    // ---- Module ----
    void saveData(SaveFlags) override {}
    // The oscillator base's start, then the multisample is preloaded and
    // published.
    void start(Corvane::LocalEvents* events) override;
    // Releases the preloaded heads (the published set goes too), then the
    // base's stop.
    void stop() override;
    std::string getPath() const override;
    std::string getName() const override;
    int getNumParameters() const override { return kNumParameters; }
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    std::string getParameterDisplay(int index, float value) const override;
    void getProgramState(picojson::value& state, bool wholeState) const override;
    bool setProgramState(const picojson::value& state, bool wholeState) override;
    // The module base's texts, the multisample's name and every region's
    // sample name.
    std::size_t savedTextBytes() const override;
    void render(float** inputs, float** outputs, int offset, int frames) override;
    // 96 voices at level 0, one otherwise; each holds room for
    // kReservedPlayersPerVoice players.
    Corvane::IVoiceManager* createVoiceManager() override;
    const VykPluginInfo& getPluginInfo() const override;
    std::string handleCustomAction(const std::string& action, const std::vector<std::string>& arguments) override;
    // True while the multisample has a release region.
    bool canStartVoicesOnNoteOff() const override { return hasReleaseRegions.load(std::memory_order_relaxed); }
    // The pools are sized again for the layer's polyphony (UI thread).
    void setOwnerLayer(VykLayer* layer) override;
    void ownerLayerPolyphonyChanged() override;
    // A multisample on its way from the loading thread (UI thread).
    bool hasContentOnItsWay() const override;
    void takeArrivedContent() override;
    void waitForContent() override;

    // ---- Waveform views (UI thread) ----
    // The first region's whole sample: the one the loading thread read for
    // the multisample in place (handed over to the first view that asks),
    // or read here.
    Corvane::SampleProvider* getWaveformProvider(int index, int count, int cycles) override;
    // A provider of the first region's sample of `multiSample`, read whole
    // through the project's main content; null for no region, no sample, a
    // dropped file (DroppedSamples reads those on the UI thread) or more
    // than `mostValues` values. Any thread but the audio thread (the
    // samplers' loading thread reads it with a load).
    static std::unique_ptr<RawSampleProvider> readWaveform(const VykProject* project, const MultiSample& multiSample,
                                                           std::size_t mostValues);
    // The most values the loading thread reads for a view (16 MB): an
    // engine whose editor is closed keeps no more than that until its next
    // load; a longer sample is read when a view asks for it.
    static constexpr std::size_t kMostLoadedWaveformValues = std::size_t(4) << 20;
    std::string getWaveformName(int index) override;
    int getNumWaveforms() override { return 1; }

    // ---- Multisamples (UI thread) ----
    // Loads "multisamples/<name>.vykm" of the expansion; false, with
    // nothing changed, when it cannot be read. On success the round-robin
    // tracker holds every group of the new regions with no last region.
    bool loadMultiSample(const VykExpansion* expansion, const std::string& name);
    // The sample's metadata through the project, or null.
    const SampleMetaData* getSampleMetaData(const std::string& path) const;
    const MultiSample& getMultiSample() const { return multiSample; }
    // Builds and publishes a new set from the multisample (after an edit).
    // `keepLastRegions`: the round-robin groups keep their last regions by
    // position (edits); otherwise they restart. The pools of players and
    // sources are sized for it (poolDemand) before it is published, and a
    // multisample whose notes select more regions than a note may start is
    // told of in one alert naming it.
    void publish(bool keepLastRegions = true);
    // What a set's notes select at most (its most regions per note-on and
    // per release, streaming or all), worked out once for the set. Any
    // thread (the loading thread measures the sets it builds).
    static void measure(PreparedSet& set);
    // The players one note of a measured set may start: its note-on's and
    // its release's, each capped. Any thread.
    static size_t playersPerNote(const PreparedSet& set);
    // The most players the engine's notes may hold at once: its voices
    // (the layer's polyphony twice, for the voices that fade out as new
    // ones take their place, at most the voice manager's) times the players
    // one note may start (its note-on's and its release's, each capped).
    size_t poolDemand() const;
    // The most players of the engine's notes that may stream at once, each
    // into a ring: the layer's polyphony (at most the voice manager's
    // voices) times the players one note may start that stream from the
    // disk (its note-on's and its release's, each capped). The store of
    // warm rings keeps that many ready (WarmRingStore).
    size_t ringDemand() const;

    MIDINote getSingleKeyOverride() const { return singleKeyOverride; }
    void setSingleKeyOverride(int key) {
        settleLoad();
        singleKeyOverride = MIDINote(key);
        publish();
    }
    bool getBaseKeyMode() const { return baseKeyMode; }
    void setBaseKeyMode(bool on) {
        settleLoad();
        baseKeyMode = on;
        publish();
    }

    // ---- Notes (audio thread) ----
    // Selects the regions of the current set that answer the voice's note
    // (triggerType 0 note-on, 1 release) and appends a started player per
    // region to `players`: at most kMaxPlayersPerEvent, and no more than the
    // voice has room for. Players come from the pool; when it is dry, the
    // quietest player of a released note of this sampler is taken over
    // (stolen), and when there is none either the region does not sound.
    void selectAndTriggerRegions(Voice* voice, std::vector<SamplerVoice*>& players, int triggerType);
    // Writes the queued "can't open sample file" lines to the system log
    // and returns them (UI thread; also run from the audio-to-UI ring).
    std::vector<std::string> flushMissingSampleLog();

    // ---- Script members (UI thread) ----
    static void registerScripts(duk_context* heap);
    std::string scriptGetMultisample() const { return multiSample.name; }
    void scriptSetMultisample(const std::string& name);
    int scriptGetNumRegions() const { return int(multiSample.regions.size()); }
    bool scriptGetBaseKeyMode() const { return baseKeyMode; }
    void scriptSetBaseKeyMode(bool on) { setBaseKeyMode(on); }
    uint32_t scriptGetSampleStart(int index) const;
    void scriptSetSampleStart(int index, uint32_t frame);
    uint32_t scriptGetSampleEnd(int index) const;
    void scriptSetSampleEnd(int index, uint32_t frame);
    // A handle on region `index` that stays valid while the region exists
    // (null outside the list).
    ScriptRegion* scriptGetRegion(int index);
    // Adds a default region; its handle. Refused (a script error, and an
    // alert) past refuseRegions.
    ScriptRegion* scriptAddRegion();
    // A script's first edit of a region has the state write the multisample
    // whole: refused (a script error, and an alert) past refuseRegions.
    void refuseIfEditWouldNotLoad() const;
    void scriptAudition(int index);
    // Plays the WAV file at the absolute `path` (a file the drop being
    // handled hands over, or one inside the plug-in's content folders; see
    // DroppedSamples) in the first region, over the whole file, without a
    // loop; a multisample without regions gets one over every key. "" on
    // success; otherwise why it was refused, naming the file (also shown in
    // an alert), and nothing changed.
    std::string loadSampleFile(const std::string& path);
    // Plays the key packed in `argument` on the owner layer (audio thread).
    void auditionAsync(std::intptr_t argument);

    // Region access for the region handles (UI thread).
    Region* regionAt(int index);
    // The regions of this sampler that a state writes: every one once one
    // of them is modified (the multisample is then written whole), else
    // none.
    std::size_t savedRegionCount() const;
    // Why this sampler may not come to write `regions` regions: the
    // samplers of its instrument would write more than
    // VykInstrument::kMaxRegions together, and the state would not load
    // again. Empty when it may. UI thread.
    std::string refuseRegions(std::size_t regions) const;
    // Applies `edit` to region `index` (nothing outside the list), marks it
    // modified, keeps its preloaded head in step and publishes the edit.
    template <class Edit>
    void editRegion(int index, Edit edit) {
        Region* region = regionAt(index);
        if (!region) return;
        const bool preloaded = multiSample.samplesPreloaded;
        if (preloaded) multiSample.clearPreloadedDataForRegion(getProject(), *region);
        edit(*region);
        region->modified = true;
        if (preloaded) multiSample.preloadRegionSamples(getProject(), *region);
        publish();
    }
    // The current set (tests; the audio thread reads it in a ReadScope).
    const PreparedSet* currentSet() const { return current.load(); }
    bool isPingPongGoingUp() const { return pingPongGoingUp; }

private:
    friend class Voice;
    // The set the audio thread reads; a read holds `readers` up.
    class ReadScope;

    // Publishes `next` (may be null) and deletes the old set once no note
    // reads it.
    void replaceSet(PreparedSet* next);
    // The second half of publish: `next` (built and measured) gets the
    // round-robin groups and the settings, the pools are sized for it and
    // it replaces the current set.
    void publishPrepared(PreparedSet* next, bool keepLastRegions);
    // Hands the multisample a state asks for to the loading thread.
    void loadInBackground(std::shared_ptr<MultiSampleLoad> load);
    // The load on its way is no longer wanted (a later state or multisample
    // supersedes it).
    void dropLoad();
    // Waits for the load on its way and puts it in place: an edit applies
    // to what the state asked for.
    void settleLoad();
    // Puts a finished load in place.
    void adoptLoad();
    // The round-robin groups of a multisample read from its file, in the
    // order its regions name them; the tracker starts afresh.
    void takeRoundRobinGroupsOfFile();
    void triggerRegion(const PreparedSet& set, const Region& region, const PreparedSet::Sample& sample, Voice* voice,
                       std::vector<SamplerVoice*>& players, float crossfadeGain);
    // The quietest player of a released note of this sampler that can be
    // reused at once, taken out of its voice; null when there is none.
    // `asking` is the voice that needs one (never robbed).
    SamplerVoice* stealPlayer(const Voice* asking);
    void queueMissingSample(const Region& region);
    // Tells the pools the engine's demand for `set` (UI thread).
    void sizePools(const PreparedSet* set);
    size_t poolDemand(const PreparedSet* set) const;
    size_t ringDemand(const PreparedSet* set) const;
    // The layer's polyphony, at most the voice manager's voices.
    size_t polyphony() const;
    // The notes the engine may hold at once: the layer's polyphony twice
    // (for the voices that fade out as new ones take their place), at most
    // the voice manager's voices.
    size_t notesAtOnce() const;
    // One alert naming the multisample when a note of the set selects more
    // regions than a note may start, as scripts may make it (UI thread).
    void alertIfCapped(const PreparedSet& set);
    // Offline: takes what the pools lack, waiting for the streaming thread
    // to top them up or for players on their way back.
    void waitForPools(SamplerVoice*& player, RawDataSource*& source);
    void releasePreloads();
    void preloadAll();
    // The region handles from `first` on are made invalid for scripts and
    // dropped.
    void forgetRegionHandles(size_t first);
    void setSliceFromFrame(Region& region, const SampleMetaData* meta, uint32_t frame, bool start);
    const VykExpansion* mainExpansion() const;

    // Carries an audition from the UI thread to the next block. A call, not
    // a delegate of this module: the ring may still hold it after the
    // module is gone.
    Corvane::AudioThreadCall* auditionCall = nullptr;
    MultiSample multiSample;
    MIDINote singleKeyOverride = MIDINote::kUndefinedMidiNote;
    bool baseKeyMode = false;
    // The round-robin groups `loadMultiSample` entered (the published set's
    // tracker holds their last regions).
    std::vector<std::string> roundRobinGroups;
    bool freshTracker = false;
    // A multisample named by a program state read before the start.
    std::string pendingMultisample;
    // The multisample a state asked for, on its way from the loading thread,
    // and the name the state gave it (with its expansion prefix).
    std::shared_ptr<MultiSampleLoad> loading;
    std::string loadingName;
    // The first region's sample as the load put in place read it, for the
    // first view that asks; gone once taken or when the next load is put
    // in place.
    std::unique_ptr<RawSampleProvider> loadedWaveform;
    std::string loadedWaveformPath;
    // The plain region of the last audition (UI thread; published with
    // every set).
    std::unique_ptr<Region> auditionRegion;
    // Audio thread only.
    bool pingPongGoingUp = true;
    // The next note-on plays the set's audition region alone.
    bool auditionPending = false;
    Selection selection;

    std::atomic<PreparedSet*> current{nullptr};
    // The published set's multisample has a release region.
    std::atomic<bool> hasReleaseRegions{false};
    Corvane::ReadersCount readers;

    using MissingLine = std::array<char, kMissingSampleLineSize>;
    Corvane::LockFreeQueue<MissingLine> missingSamples{kMissingSampleQueueSize};
    // Writes the queued lines on the UI thread. A call, not a delegate of
    // this module: the ring may still hold it after the module is gone.
    UiThreadCall* missingSampleCall = nullptr;

    std::vector<std::unique_ptr<ScriptRegion>> regionHandles;
    // The multisample (by name) whose capped notes were told of last.
    std::string cappedAlerted;
};

// A region as scripts see it: "sample", "reverse" and the keys and
// velocities it plays. Its engine keeps it
// while the region exists; afterwards a script that still holds it gets a
// script error.
class ScriptRegion {
public:
    ScriptRegion(Engine* engine, int index) : engine(engine), index(index) {}
    std::string getSample() const;
    void setSample(const std::string& path);
    bool getReverse() const;
    void setReverse(bool reverse);
    // The keys and velocities the region plays ("lowKey", "highKey",
    // "lowVelocity", "highVelocity", read only); -1 for a region that is
    // gone.
    int getLowKey() const;
    int getHighKey() const;
    int getLowVelocity() const;
    int getHighVelocity() const;
    int getIndex() const { return index; }

private:
    Engine* engine;
    int index;
};

// The sampler's voice: plays the players of one note (see the top of this
// file) and mixes them with the oscillator's level and pan.
class Voice : public VykOsc::OscVoice {
public:
    explicit Voice(Corvane::InternalSynth* module);
    // Gives back every player still held.
    ~Voice() override;

    void started() override;
    void donePlaying() override;
    // 0 to 10 the oscillator voice's; "Reverse" is read when regions start.
    void handleParameterChange(int index, float value) override;
    void bendChanged(float ratio) override;
    int getNumOutputs() const override { return 2; }
    void noteOn(char channel, unsigned char note, unsigned char velocity) override;
    // Starts the release regions (not during the layer's all-notes-off);
    // the players of the note play on.
    void noteOff(char channel, unsigned char note, unsigned char velocity) override;
    void oscFineTuneChanged(float ratio) override;
    void oscPitchShiftChanged(float ratio) override;
    void updatePortamento(float ratio) override;
    // True while players remain.
    bool renderMix(float** inputs, float** outputs, int offset, int frames) override;
    // The record, the list of players (stage 1), each player's record (2)
    // and the frames it reads next (3).
    void prefetchForRender(int frames, int stage) const override;

    void releaseSamplerVoice(SamplerVoice* player);
    void fadeOutVoicesWithExclusiveZone(uint32_t zone);
    // Takes `player` out of the list without giving it back (a steal).
    bool removePlayer(SamplerVoice* player);

    Engine* getEngine() const { return static_cast<Engine*>(getModule()); }
    const std::vector<SamplerVoice*>& players() const { return samplerVoices; }

private:
    // While the voice's gains move, its players render at most this many
    // frames at one gain.
    static constexpr int kRampPieceFrames = 4;

    void releaseAll();
    // Every player over [offset, offset + frames) at the gains given; the
    // players that end leave the list.
    void renderPlayers(float** outputs, int offset, int frames, bool offline, float left, float right);

    std::vector<SamplerVoice*> samplerVoices;
    // A note-on came since the voice started (a voice started for release
    // regions has none).
    bool hadNoteOn = false;
};

}  // namespace Sampler
}  // namespace Vyk
