#pragma once
// The root of the sound: one object holds everything that one preset
// describes. An instrument owns
//   layers            its LayerStack, in order
//   effects           the instrument effects, run on the mixed output
//   global modulators modulators outside any layer
//   MIDI players      every message passes them before the layers
//   effect buses      an EffectsBusList, fed by the layers' bus sends
// and the registry in which every module of the preset (and the instrument
// itself) is entered under its unique id.
//
// A plug-in instance keeps a pool of eight instruments, each a
// Corvane::KeyboardStateMidiProcessor<VykInstrument> (PooledInstrument
// below): one is primary (the current one), the others wait as spares or fade
// out after a preset swap. The plug-in object drives a swap like this (UI
// thread):
//
//     VykInstrument* next = <a spare from the pool>;
//     if (next->loadInstrumentState(name, expansion, false)) {
//         // under the processing lock, and inside it the fading lock:
//         next->makePrimary(true);          // subscribes, raises currentInstrumentChanged
//         current->makePrimary(false);      // arms a 1000 ms fade, unsubscribes
//         <root plug-in = next; fading list += current>
//     }
//     // every block, for every fading instrument: processMix(...), and once
//     // isSilent() it goes back to the pool.
//
// The state (getState / setState, and their text forms) is the preset format
// of the system: the body of ".vykp" files, quick slots and the host chunk.
// See VykInstrumentState.cpp for its keys.
//
// Threads:
// - construction, start, stop, state, preset loads, edits, hub handlers and
//   custom actions on the UI thread;
// - processMix / processReplacing (and what they call) on the audio thread:
//   the instrument lock is only tried there (a busy lock silences the block
//   for this instrument and keeps its MIDI for the next block), nothing
//   allocates, nothing throws out of it (a block that fails leaves silence
//   and is counted as a caught failure);
// - the instrument lock is held for the whole of a state load, by partial
//   loads, and by whoever calls lock() (panel-preset loads). It is
//   recursive: its holder may take it again. Nothing beside the blocks
//   holds it while a block may render the instrument for what a block or
//   a save could do instead (runBetweenBlocks, the host's saves).
// The racks, the bus list and the pre-render list are published
// (InternalPluginRack.h, patterns/PublishedList.h): the audio thread walks
// them without a lock, and an edit, a removal or a state read never makes a
// block wait. Their writer locks are taken by edits and state reads only.
// What only the audio thread touches while it renders (a layer's voice
// manager, the voices of a module that goes) is changed between two blocks
// (runBetweenBlocks).

#include "src/products/vykEngine/EffectsBusList.h"
#include "src/products/vykEngine/EffectsStack.h"
#include "src/products/vykEngine/LayerInstrument.h"
#include "src/products/vykEngine/ModulatorsStack.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/PresetEdits.h"
#include "src/products/vykEngine/SoundOffFade.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/VykMidiPlayersStack.h"
#include "src/products/vykEngine/VykPluginInfo.h"
#include "src/vstkit/BlockSizeBuffers.h"
#include "src/vstkit/InternalPlugin.h"
#include "src/vstkit/InternalPluginRack.h"
#include "src/vstkit/MidiEventsCarry.h"
#include "src/vstkit/SampleProvider.h"
#include "src/vstkit/VuMeterProvider.h"
#include "src/vstkit/audioDsp/Dezipper.h"
#include "vsthost/KeyboardState.h"

#include "patterns/HeldRecursiveMutex.h"
#include "patterns/PublishedList.h"
#include "patterns/ThreadSafety.h"
#include "patterns/WakeSignal.h"

#include <picojson.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Vyk {

class VykEffect;
class VykExpansion;
class VykMidiPlayer;
class VykModulator;
class VykProject;
class UiThreadCall;

// The first base of the instrument: its module registry exists before the
// internal plug-in base is entered in it.
class PluginsRegistryHolder {
public:
    PluginsRegistryHolder();
    virtual ~PluginsRegistryHolder();
    PluginsRegistryHolder(const PluginsRegistryHolder&) = delete;
    PluginsRegistryHolder& operator=(const PluginsRegistryHolder&) = delete;

    Corvane::InternalPluginRegistry* getPluginsRegistry() { return &pluginsRegistry; }
    const Corvane::InternalPluginRegistry* getPluginsRegistry() const { return &pluginsRegistry; }

protected:
    Corvane::InternalPluginRegistry pluginsRegistry;
};

class VykInstrument : public PluginsRegistryHolder,
                      public Corvane::InternalPlugin,
                      public Corvane::ISampleDataProviderInterface,
                      public LayerInstrument {
public:
    class LayerStack;
    class OutputWaveformSource;

    // {"@VykInstrument", ".VykInstrument", "", 0}
    static const VykPluginInfo _pluginInfo;

    // Parameters.
    static constexpr int kLevelParameter = 0;
    static constexpr int kPanParameter = 1;
    static constexpr int kTransposeParameter = 2;
    static constexpr int kNumInstrumentParameters = 7;

    // Hub priorities of the primary instrument's handlers.
    static constexpr int kRemovePluginPriority = 200;
    static constexpr int kRemoveBusPriority = 10;

    // The swap's fade-out of the instrument that leaves, in milliseconds.
    static constexpr int kFadeOutMs = 1000;
    // All sound off's fall to silence, in milliseconds.
    static constexpr int kSoundOffMs = 10;
    // The layer voices' fade-out step of an exclusive zone (1/128 per sample).
    static constexpr float kExclusiveZoneFadeStep = 0.0078125f;
    // The uid every load gives the instrument before the state's own.
    static const char* const kLoadUid;  // "Instrument"

    // State keys.
    static const char* const kPluginVersionKey;        // "pluginVersion"
    static const char* const kPatchFormatVersionKey;   // "patchFormatVersion"
    static const char* const kPitchBendRangeUpKey;     // "pitchBendRangeUp"
    static const char* const kPitchBendRangeDownKey;   // "pitchBendRangeDown"
    static const char* const kPitchBendRangeKey;       // "pitchBendRange" (read only)
    static const char* const kStashKey;                // "stash"
    static const char* const kLayersKey;               // "layers"
    static const char* const kFxsKey;                  // "fxs"
    static const char* const kModsKey;                 // "mods"
    static const char* const kMidiPlayersKey;          // "midiPlayers"
    static const char* const kFxBusesKey;              // "fxBuses"
    static const char* const kEffectBusesKey;          // "effectBuses" (read only)
    static const char* const kTagsKey;                 // "tags"
    static const char* const kCommentsKey;             // "comments"
    static const char* const kTemplateVersionKey;      // "templateVersion"
    static const char* const kInternalPresetPathKey;   // "internalPresetPath" (read only)

    // Custom options of the plug-in description read at start.
    static const char* const kExclusiveLayerSoloOption;                // "exclusiveLayerSolo"
    static const char* const kDontProcessModsOnBypassedLayersOption;   // ...
    static const char* const kDontProcessModsOnIdleLayersOption;
    static const char* const kDontRenderBypassedLayersOption;
    static const char* const kDontRenderIdleLayersOption;
    static const char* const kCompatibleTemplateVersionsOption;        // "compatibleTemplateVersions"

    // The alert a refused template version shows (title "Error").
    static const char* const kIncompatiblePresetMessage;

    // The most a state may build; a larger one is refused with one alert
    // and the instrument keeps what it holds. Chosen by what they cost: the
    // largest state they allow (its texts at their bound too) loads, saves
    // and loads again within 220 ms of one core's time, and none of its
    // blocks is late (docs/CONTENT.md, and
    // bench/scripthold/LargestStateBench.cpp, which measures them).
    static constexpr std::size_t kMaxLayers = 16;
    static constexpr std::size_t kMaxBuses = 32;
    static constexpr std::size_t kMaxModules = 128;
    static constexpr std::size_t kMaxLinks = 1024;
    // The regions the samplers of a state hold of their own (edited, written
    // with the state), together.
    static constexpr std::size_t kMaxRegions = 1024;
    // Convolution reverbs, which count as modules too: each one reads and
    // transforms its impulse and starts threads of its own when it is made,
    // some hundred times what another module costs.
    static constexpr std::size_t kMaxConvolvers = 16;
    // A state text is bounded before it is parsed (setState of a text, the
    // host chunk, preset files, quick slots): at most kMaxStateBytes bytes,
    // kMaxStateValues JSON values (every object, array, text, number and
    // literal counts), kMaxModules "path" members, kMaxLayers entries of
    // "layers", its texts as stateTextBytes counts them (kMaxTextBytes
    // together, kMaxNameBytes a name) and each module's script ("js") at
    // most kMaxStateScriptBytes (StateScripts.h). One pass over the
    // characters counts them, and stops at the first past its bound, so a
    // text that asks for too much is refused in milliseconds whatever its
    // size, with one alert, and the instrument keeps what it holds.
    // The values are what a load costs most (each one parsed, built and
    // freed, whatever key holds it): 131,072 load in a few tens of ms, where
    // the million of before took some 300; a state at every other bound
    // (its modules, links, regions and texts) holds a fraction of them, and
    // a module's program state at most kMaxProgramStateValues.
    static constexpr std::size_t kMaxStateBytes = std::size_t(16) << 20;
    static constexpr std::size_t kMaxStateValues = std::size_t(1) << 17;
    // The texts a state carries are bounded, so that whatever a script does
    // the state it leaves can be saved and read again, and quickly: each
    // name (a uid, an instance name, a program name) at most kMaxNameBytes,
    // and the texts of one instrument together (its own and every module's
    // names and stashes, the instrument's tags and comments, the texts of
    // the modules' settings, the uids their links name) at most
    // kMaxTextBytes, as a state writes them (stateTextBytes). A script's text
    // past them is refused where it is set, with an alert (refuseName,
    // refuseText); a state or program state holding more is refused when it
    // is read (nothing of it applied). A settings text and a program state
    // that a script hands a module are bounded before they are parsed.
    static constexpr std::size_t kMaxNameBytes = 1024;
    static constexpr std::size_t kMaxTextBytes = std::size_t(4) << 20;
    static constexpr std::size_t kMaxSettingsBytes = std::size_t(64) << 10;
    static constexpr std::size_t kMaxProgramStateBytes = kMaxTextBytes + (std::size_t(256) << 10);
    static constexpr std::size_t kMaxProgramStateValues = 65536;
    // The texts a module brings when it is made (its names, its settings'
    // texts), besides the uid it is given, at most: a script's add keeps
    // this much room.
    static constexpr std::size_t kNewModuleTextBytes = 1024;

    // Why a state text would be refused when it is read again (the checks
    // of setState: its size, what it holds, its JSON), or empty when it
    // reads. Any thread.
    static std::string unreadableBecause(const std::string& text);
    // The bytes of state texts this thread has parsed whole, since it
    // started (setState of a text, unreadableBecause): a text refused by the
    // pass that counts adds nothing. What a refusal saves is this work, the
    // parse and the values it builds (tests and benches read it).
    static std::size_t stateBytesParsedOnThisThread() noexcept;
    // The bytes a text takes in a state's text (quotes and escapes).
    static std::size_t savedTextBytes(const std::string& text);
    // The texts of a state or of a module entry as the bounds count them:
    // every "uid", "instanceName", "programName", "stash" and "comments"
    // text, every text of "tags", "customOutputs" and of a "pluginSettings"
    // object, at any depth, in saved bytes. `longName` receives the first name longer than
    // kMaxNameBytes (empty when none).
    static std::size_t stateTextBytes(const picojson::value& state, std::string* longName = nullptr);
    // The same texts of this instrument as it stands: its own and every
    // module's it holds (VykPlugin::savedTextBytes; the modules as counts
    // finds them). UI thread.
    std::size_t textBytes() const;
    // The links of every modulator it holds (the rows a state writes).
    // UI thread.
    std::size_t linkCount() const;
    // Why a text of this instrument's (one of its own or of a module's)
    // that takes `current` bytes may not become one of `wanted` (saved
    // bytes both): the texts together would pass kMaxTextBytes. `what`
    // names it for the message ("A stash"). Empty when it may, always when
    // it does not grow. Null `instrument`: the text alone is held to the
    // limit. UI thread.
    static std::string refuseText(const VykInstrument* instrument, const std::string& what, std::size_t current,
                                  std::size_t wanted);
    // refuseText for a name, which also holds at most kMaxNameBytes.
    static std::string refuseName(const VykInstrument* instrument, const std::string& current,
                                  const std::string& name);
    // refuseName for `module`'s new uid `uid`, with what follows a rename:
    // a layer's oscillator settings module takes the layer's uid with its
    // suffix, and every link that names a renamed module names its new uid.
    // UI thread.
    static std::string refuseRename(const VykInstrument* instrument, const VykPlugin& module, const std::string& uid);
    // Why a module entry may not be applied as the program state of a module
    // whose texts take `current` bytes: a name too long, or the texts
    // together past the bound. Empty when it may. UI thread.
    static std::string refuseProgramState(const VykInstrument* instrument, const picojson::value& state,
                                          std::size_t current);
    // What the bounds on modules, links and regions count. Of a state:
    // every "path" member (convolvers: those that name the convolution
    // reverb; a layer's oscillator settings module, which every
    // layer has, counted whether its entry names it or not; the bus sends
    // that legacy buses add to every layer), every entry of a "links" array,
    // every region of a "multisampleState". Of the instrument as it stands
    // (counts) or of one module with what it holds (countsOf): what its
    // state would count, the modules its racks hold, each module's
    // feedback module and a layer's or a group's members, the instrument
    // too; their modulators' links and the regions their samplers hold of
    // their own.
    struct Counts {
        std::size_t modules = 0;
        std::size_t links = 0;
        std::size_t regions = 0;
        std::size_t convolvers = 0;  // of the modules
    };
    static Counts countsOf(const picojson::value& state);
    Counts counts() const;                             // UI thread
    static Counts countsOf(const VykPlugin& module);  // UI thread
    // Why the program state `state` may not replace what `module` holds
    // (countsOf the module): the instrument would hold more modules,
    // links or regions than a state may, so that its state would not load
    // again. Empty when it may (always with a null `instrument`). UI thread.
    static std::string refuseStructure(const VykInstrument* instrument, const VykPlugin& module,
                                       const picojson::value& state);
    // Why a text handed as a module's settings or program state is refused
    // before it is parsed (past `maxBytes`, or more JSON values than a
    // program state holds); empty when it may be parsed.
    static std::string refuseEntryText(const std::string& what, const std::string& text, std::size_t maxBytes);
    // Whether the calling thread is reading a whole instrument state now
    // (its modules' stashes are that state's, bounded with it).
    static bool readingWholeState();

    // Playing layer voices of every instrument of every instance of the
    // process (the script API reads it).
    static std::atomic<std::int32_t> _crossInstancesNotesCount;

    // Builds the registry, the base on it under `uid` (the pool passes the
    // instrument's registered name) and every rack on the registry. Nothing
    // is started, nothing is loaded.
    explicit VykInstrument(const std::string& uid);
    // Clears the instrument (no notification), leaves the registry.
    ~VykInstrument() override;

    using Corvane::InternalPlugin::getState;
    using Corvane::InternalPlugin::setState;

    // --- Virtual operations, in slot order ---------------------------------------

    // Script commands (VykInstrumentActions.cpp).
    virtual std::string handleCustomAction(const std::string& action, const std::vector<std::string>& arguments);
    // On the instance's engine hub: the project, the five options, the base,
    // every rack and bus, the dezippers.
    void start(Corvane::LocalEvents* events) override;
    void stop() override;
    // Primary: no layer was processed at the last tick (true from
    // construction, false from a state load until the next tick). Otherwise:
    // the fade has run out.
    bool isSilent() const override;
    // The blocks it silenced because their samples were not all finite
    // (silenceIfNotFinite). Any thread.
    std::uint32_t getSilencedBlocks() const { return silencedBlocks.load(std::memory_order_relaxed); }
    // The state between two wait-cursor notifications; nothing while not
    // loaded.
    void getState(picojson::value& state) const override;
    // Rebuilds the instrument from a preset. False (the instrument as it
    // was) for a state that is refused. An accepted state raises
    // instrumentStateLoaded once, at its end; when its modules left content
    // to loading threads (a BackgroundContentLoads scope), once that
    // content is in place instead (see isAwaitingContent).
    bool setState(const picojson::value& state) override;
    // The text form: refused (with its alert, the instrument as it was) when
    // it is larger than the bounds above; otherwise parsed and read as
    // setState of the value.
    bool setState(const std::string& text) override;
    int getNumParameters() const override;
    void applyParameter(int index, float value) override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    bool isParameterBipolar(int index) const override;
    std::string getParameterDisplay(int index, float value) const override;
    // The base's store, then level, pan gains or transpose.
    void setParameter(int index, float value) override;
    // The project's control rate (128 without one) and its inverse.
    int getControlRate() const override;
    float getInvControlRate() const override;
    int getNumInputs() const override;   // 0
    int getNumOutputs() const override;  // 2
    std::string getPath() const override;  // "@VykInstrument"
    std::string getName() const override;  // ".VykInstrument"
    // While loaded and started: the state is written and read back so that
    // every module is built again at the new rate / block size.
    void updateSampleRate(float sampleRate) override;
    void updateBlockSize(int blockSize) override;
    // The block, added to the outputs, under a try of the instrument lock. A
    // block that throws clears the outputs instead.
    void processMix(Corvane::IMidiEventsSource& source, float** inputs, float** outputs, int frames) override;
    void processReplacing(Corvane::IMidiEventsSource& source, float** inputs, float** outputs, int frames) override;
    // One segment between two events or ticks.
    void renderMix(float** inputs, float** outputs, int offset, int frames) override;
    // Nothing.
    void render(float** inputs, float** outputs, int offset, int frames) override;
    // A message from outside: the spare filter, the MIDI players, the sound.
    void handleEvent(char* midiData) override;
    // False for polyphonic pressure and program changes, which no module
    // reads, and for channel pressure while no module that reads it
    // (VykPlugin::readsChannelPressure) is in the instrument or a layer,
    // while no MIDI player (which may read any message) is in the
    // instrument or a layer and no layer always plays (any message wakes
    // one that is idle); true for every other message.
    bool messageCutsRender(const char* midiData) override;
    void krateProcessing() override;
    // When the plug-in object's tempo is not the one the instrument last
    // followed, every module it holds hears it (VykPlugin::followHostTempo):
    // at the start of the block where the host reports it, before anything
    // renders. Audio thread, inside the instrument's lock.
    void followHostTempo();
    // "compatibleTemplateVersions" of the plug-in description: not an array
    // accepts everything; an array accepts its texts.
    virtual bool isValidTemplateVersion(const std::string& version) const;
    // The plug-in's recent output levels (the output meter of the plug-in
    // object behind the hub), two channels; `count` frames, as a waveform
    // view asks one value per column; `cycles` is not read. Owned by the
    // caller.
    Corvane::SampleProvider* getWaveformProvider(int index, int count, int cycles) override;
    std::string getWaveformName(int index) override;  // "Left", "Right"
    int getNumWaveforms() override;                    // 2
    bool saveParametersWithProgramState() const override;  // true
    // The note counters.
    void noteOn(char channel, unsigned char note, unsigned char velocity) override;
    void noteOff(char channel, unsigned char note, unsigned char velocity) override;
    void allNotesOff(char channel) override;
    // All sound off (controller 120, any channel): the notes end as by all
    // notes off (the layers fade their voices out over 128 samples, with no
    // release voices), and everything the instrument sounds, its layers'
    // effects, its buses and its own effects included, goes on apart, on
    // the outgoing road, and falls to silence over kSoundOffMs, after which
    // it is let go; the instrument itself goes on from rest, so that a note,
    // controller or bend from the controller's sample on sounds as it would
    // alone. A second all sound off while the first falls, after notes
    // struck since, takes what the instrument then sounds to silence over
    // kSoundOffMs too, clears it and rises again over as long.
    void allSoundOff(char channel) override;

    // --- What layers ask of their instrument (LayerInstrument) -------------------

    int getPitchBendRangeUp() const override { return pitchBendRangeUp; }
    int getPitchBendRangeDown() const override { return pitchBendRangeDown; }
    float getTranspose() const override { return transpose; }
    ModulatorsStack* getGlobalModulatorsStack() override { return &globalModulators; }
    void fadeoutExclusiveZone(const VykLayer* from, std::uint32_t zone) override;
    // On the audio thread, or on a thread that holds the instrument lock:
    // at once. Otherwise, while a block may render the instrument on
    // another thread (Corvane::VstPlugin::blockMayRender: resumed, and it
    // is the root or fading), the audio thread runs it at the start of its
    // next block of this instrument, and the caller waits for that, however
    // long the pause between blocks: the instrument is never taken from the
    // blocks. When no block may render it (suspended, a spare, the thread
    // that renders), the caller runs it itself under the instrument lock.
    // Callers are serialised. Threads: any; the caller waits for the
    // instrument's next block (a render that takes nothing for a second has
    // stopped: it is done then under the instrument lock, and logged); the
    // audio thread runs it at once and never waits for a caller.
    void runBetweenBlocks(const std::function<void()>& work) override;
    std::uint64_t getHostBlock() const override { return hostBlock; }
    // Renews the unique ids of a state before it is merged into this
    // instrument: "uid" and "mainEnv" texts get the prefix "_<n>_" (an old
    // prefix of that form is replaced). A "uid" or "mainEnv" that is not a
    // text throws std::runtime_error (the state is broken).
    void updateUids(picojson::value& state) override;

    // --- Structure (UI thread) ------------------------------------------------------

    // A new layer (fresh uid), started when the instrument is; its index. No
    // structure notification.
    int addLayer();
    // A module of the factory kind `type` (fresh uid) owned by the
    // instrument at processing level 1, or null for an unknown kind; a
    // structure notification follows a success.
    VykEffect* addEffect(const std::string& type);
    VykModulator* addModulator(const std::string& type);
    VykMidiPlayer* addMidiPlayer(const std::string& type);
    // A new enabled bus (its index is its position).
    EffectsBus* addBus();
    // An effect of the kind `type` in bus `index`; null for a bus or kind
    // that does not exist.
    VykEffect* addBusEffect(std::size_t index, const std::string& type);
    // Every bus and every module released; with `notify` a structure
    // notification follows.
    void clear(bool notify);
    // UI thread, an instrument no block renders (free in the engine's pool):
    // whether it still holds the modules of its last load, and their
    // release, so that a free instrument keeps nothing until its next load,
    // which would release them itself.
    bool holdsContent() const;
    void releaseContent();
    // The hub's instrumentStructureChanged with this instrument: at once on
    // the UI thread unless `alwaysQueue`, otherwise through the global
    // UI-thread queue.
    void notifyStructureChanged(bool alwaysQueue);
    // Every playing voice of every other layer of `layer`'s exclusive zone
    // that is not fading yet fades out over 128 samples.
    void silenceLayersForExclusiveZone(VykLayer* layer);
    // The pre-render list: a module whose class has the pre-render flag
    // joins it (once per call); removal takes every occurrence.
    void pluginAddedToStructure(VykPlugin* module);
    void pluginRemovedFromStructure(VykPlugin* module);

    // --- Presets, quick slots, swap (UI thread) -------------------------------------

    // Takes / releases the instrument lock (blocking; recursive for its
    // holder).
    void lock() ACQUIRE(instrumentLock);
    void unlock() RELEASE(instrumentLock);
    // Takes the instrument lock only when it is free (never waits); true
    // when taken. For the audio thread.
    bool tryLock() TRY_ACQUIRE(true, instrumentLock);
    // Loads "presets/" + name of the expansion's file system (the project's
    // user presets without one), or quick slot `name` of the configuration.
    // False (the content kept) when there is nothing to read or the state is
    // refused; the reason is then getReadError() and no alert is shown here:
    // the caller names the preset in its own.
    bool loadInstrumentState(const std::string& name, const VykExpansion* expansion, bool fromQuickSlot);
    // The host's saved state (the text of its chunk): setState of the text,
    // without an alert of its own; a refusal leaves the instrument as it was
    // and its reason in getReadError(), for the caller to name the state.
    bool setHostState(const std::string& text);
    // Why the last state was refused ("syntax error at line 3 near: ...",
    // "the file is missing or empty", ...); empty after a state was taken.
    const std::string& getReadError() const { return readError; }
    // Under the lock, each listed uid that both registries hold: the source
    // module's state is copied into this one's. True.
    bool loadPartialInstrumentState(const std::vector<std::string>& uids, VykInstrument* source);
    // Saves the instrument as a user preset named after its program
    // (VykProject::saveUserInstrument, which replaces an existing preset
    // only when `editorsOwnSave`: the editor's own save action asked for
    // it). Empty when written; otherwise why not, which is also shown in an
    // alert.
    std::string saveUserProgram(bool editorsOwnSave = false);
    // Why the last store in a quick slot (storeInstrumentInQuickSlot) wrote
    // nothing (also shown in an alert); empty when it was stored. Taking it
    // clears it.
    std::string takeQuickSlotRefusal() { return std::move(quickSlotRefusal); }
    // Primary (true): the hub handlers, currentInstrumentChanged. Spare
    // (false): the fade-out of 1000 ms is armed and the handlers go; the
    // ramp runs once the spare's layers have gone quiet (no layer ticked, or
    // none of the ticked ones still sounding) or at once when a layer always
    // plays. Nothing without a hub.
    void makePrimary(bool primary);
    // --- Content on its way (UI thread) ------------------------------------------------
    //
    // A state read within a BackgroundContentLoads scope may leave content
    // of its modules to loading threads (VykPlugin::hasContentOnItsWay).
    // The instrument awaits it: meanwhile it plays no note (they wait, kept
    // as during a load) and its load's announcement waits too. Once every
    // module has its content in place, the instrument announces the load
    // (when the announcement was not held back) and raises the hub's
    // instrumentContentArrived with itself.
    bool isAwaitingContent() const { return contentAwaited; }
    // Puts in place what has arrived; when nothing is on its way any more,
    // the announcements above. Run by the notice below, at the run loop's
    // next step after a module's content arrived.
    void takeArrivedContent();
    // Waits for every module's content, then takeArrivedContent (an offline
    // render's road: bounded by the loading threads' work).
    void waitForContent();
    // For the scope of a load of this instrument: the notice the modules
    // give from their loading threads (any thread but the audio thread). It
    // posts takeArrivedContent to the run loop; once the instrument is gone,
    // nothing.
    std::function<void()> contentArrivalNotice();

    // Plays as the primary instrument from the next block on (the MIDI it
    // gets is no longer filtered as a spare's, no fade is armed), without
    // the hub's part of makePrimary(true). The swap calls it before it
    // publishes the spare as the plug-in's root (no block renders it yet),
    // so that no block renders the current instrument as a spare.
    void playAsPrimary() { primary.store(true); }
    // The hub's part of makePrimary(false) alone: the handlers go. The swap
    // calls it for the instrument it replaces; that one's sound turns into
    // a spare's in the first block that renders it as a fading instrument
    // (beginFadeOut), never in a block that still renders it as the current
    // one. UI thread.
    void handOver();
    // Audio thread, at the start of the first block that renders it as a
    // fading instrument: from there it plays as a spare (only what ends
    // sound passes) and its fade-out of 1000 ms is armed, as makePrimary(false)
    // arms it.
    void beginFadeOut() override;
    // While no block renders it (the plug-in object holds its processing
    // lock): under the instrument lock, the MIDI that blocks kept while the
    // instrument was busy or waited for its first state, without the notes
    // it starts (the caller ends every note next), then the events of
    // `source`, each through the instrument's MIDI road (handleEvent).
    void takeEventsBetweenBlocks(Corvane::IMidiEventsSource& source) override;
    // Empties the tag list and fills it from `text` split at ';', each piece
    // trimmed.
    void setTags(const std::string& text);

    // --- Hub handlers ------------------------------------------------------------------

    void onRemovePluginRequested(const void* sender, const std::string& uid);
    void onRemoveBusRequested(const void* sender, const int& index);
    void onLayerSoloChanged(const void* sender, const PluginEvents::LayerSolo& solo);
    void onUpdateCurrentPatchToVersion(const void* sender, const int& version);
    void onQueryCurrentInstrument(const void* sender, VykInstrument*& instrument);
    void onStoreInstrumentInQuickSlot(const void* sender, const std::string& slot);
    // Clears, restarts, loads the project's initial preset (not subscribed).
    void onSetCurrentProject(const void* sender, const std::string& name);

    // --- Engine hooks ------------------------------------------------------------------

    // Set by the engine when the plug-in is not a synth: with no layer
    // rendered, the inputs pass to the outputs.
    void setPassThrough(bool on) { passThrough = on; }
    bool isPassThrough() const { return passThrough; }
    // A preset text that does not parse: an alert titled "Error" says so
    // (nothing of the instrument changes); quiet while a preset file loads.
    void jsonParseError(const std::string& message) override;

    // --- Read access ---------------------------------------------------------------------

    LayerStack& getLayers() { return *layers; }
    const LayerStack& getLayers() const { return *layers; }
    EffectsStack& getEffects() { return effects; }
    ModulatorsStack& getGlobalModulators() { return globalModulators; }
    VykMidiPlayersStack& getMidiPlayers() { return midiPlayers; }
    EffectsBusList& getBuses() { return buses; }
    const EffectsBusList& getBuses() const { return buses; }
    VykProject* getProject() const { return project; }
    bool isLoaded() const { return loaded.load(std::memory_order_acquire); }
    // Whether it plays notes: it has a state, or something was added to it
    // by hand (a script's layer or module), and no content of its last load
    // is still on its way. Any thread.
    bool isReady() const {
        return (isLoaded() || contentAdded.load(std::memory_order_acquire)) &&
               !contentOnItsWay.load(std::memory_order_acquire);
    }
    bool isPrimary() const { return primary; }
    // What its last load gave, for the edited mark (PresetEdits::AsLoaded).
    // UI context.
    const PresetEdits::AsLoaded& getAsLoaded() const { return asLoaded; }
    const std::string& getPresetFileName() const { return presetFileName; }
    bool isUserPreset() const { return userPreset; }
    VykLayer* getExclusiveSoloLayer() const { return exclusiveSoloLayer.load(); }
    std::int32_t getSoloCount() const { return soloCount.load(); }
    std::uint32_t getHeldNotesCount() const { return heldNotesCount; }
    std::uint32_t getNoteOnCount() const { return noteOnCount; }
    std::int32_t getLastVoiceCount() const { return lastVoiceCount; }
    float getMasterLevel() const { return masterLevel; }
    float getLeftGain() const { return leftGain; }
    float getRightGain() const { return rightGain; }
    const Corvane::Dsp::Dezipper<float>& getLeftDezipper() const { return leftDezipper; }
    const Corvane::Dsp::Dezipper<float>& getRightDezipper() const { return rightDezipper; }
    // The fade ramp's current value and remaining samples.
    float getFadeValue() const { return fadeCurrent; }
    float getFadeStep() const { return fadeStep; }
    std::int32_t getFadeRemaining() const { return fadeRemaining; }
    bool isNoLayerProcessed() const { return noLayerProcessed.load(std::memory_order_relaxed); }
    bool isAlwaysPlaying() const { return alwaysPlaying.load(std::memory_order_relaxed); }
    // The bend ranges in semitones, each from 0 to StateRanges::kMaxSemitones;
    // a range outside is refused (Corvane::Json::OutOfRange) and neither
    // changes.
    void setPitchBendRanges(int up, int down);
    const std::vector<std::string>& getTags() const { return tags; }
    const std::string& getComments() const { return comments; }
    void setComments(const std::string& text) { comments = text; }
    const std::string& getStash() const { return stash; }
    // Sets the stash unless refuseText refuses it; the refusal (empty: set).
    std::string setStash(const std::string& text);
    const std::string& getTemplateVersion() const { return templateVersion; }
    bool getExclusiveLayerSolo() const { return exclusiveLayerSolo; }

private:
    friend class LayerStack;

    // Calls `f` with every module the instrument holds, as its state writes
    // them (see counts). UI thread (VykInstrumentState.cpp).
    template <class F>
    void forEachModule(F&& f) const;
    // The state writer (no wait-cursor bracket; nothing while not loaded).
    void writeState(picojson::value& state) const;
    // The load itself, between the refusals and the lock (VykInstrumentState.cpp).
    bool loadState(const picojson::value& state);
    // Legacy "effectBuses": one bus per non-empty entry; the positions of
    // the entries that made a bus, in order (their sends are added once the
    // layers exist).
    std::vector<int> readLegacyBuses(const picojson::array& entries);
    void addLegacyBusSends(const std::vector<int>& entryPositions);
    // The five options from the plug-in description.
    void readOptions();
    // Both dezippers' pole from the processing rate; both snap to their
    // targets. The all-sound-off fade takes its length from the same rate,
    // at rest.
    void resetDezippers();
    // One piece of a segment (renderInternal), with the outgoing road of
    // all sound off while it falls; where a fall reaches silence the piece
    // is cut: the outgoing road ends there, or (the fall of a second all
    // sound off) what rings is cleared and the rise begins.
    void renderPiece(float** inputs, float** outputs, int offset, int frames);
    // Both roads over [offset, offset + frames), before any fall's end.
    void renderRoads(float** inputs, float** outputs, int offset, int frames);
    // The layers' effects, the buses' and the instrument's clear what they
    // still sound (VykPlugin::clearSound).
    void clearAfterSoundOff();
    // All sound off: everything sounding goes on apart (VykLayer::
    // takeOutgoingSound, VykPlugin::takeOutgoingSound) and the outgoing
    // fade begins its fall.
    void takeOutgoingSound();
    // The outgoing road of `frames` frames into the outgoing buffers from
    // frame 0: the layers' outgoing roads (each into the outgoing scratch,
    // then added), the buses' and the instrument's effects' outgoing voices.
    void renderOutgoing(int frames);
    // The fall has reached silence: the outgoing voices and what the
    // effects took over are let go.
    void endOutgoingSound();
    // The last line under the ranges of the states: a block whose samples
    // are not all finite (their sum is not) is silenced, every voice ends and
    // every effect clears what it holds (VykLayer::rest, clearSound), all
    // sound off's outgoing road is let go and its fades rest, and the
    // user is told once per loaded state through the audio-to-UI ring. One
    // sum per block; nothing allocates, waits or takes a lock. Audio thread,
    // under the instrument lock.
    void silenceIfNotFinite(float** outputs, int frames);
    void restAfterRunawaySound();
    // The alert, on the UI thread.
    void tellRunawaySound();
    void updateDezipperTargets();
    // A new layer on the registry, given this instrument and started on the
    // hub when there is one.
    VykLayer* createLayer(const std::string& uid);
    // Gives a module of the instrument's own racks (or a bus) its place:
    // no owner layer, this instrument.
    void adoptModule(VykPlugin* module);
    // Counts for rendering / ticks.
    bool countsAsBypassed(const VykLayer* layer) const;
    static bool isIdle(const VykLayer* layer);
    // One piece of a segment (the render road's inner part).
    void renderInternal(float** inputs, float** outputs, int offset, int frames);
    void handleEventInternal(char* midiData);
    // Renders one layer into the scratch and mixes it; whether it was mixed.
    void renderLayer(VykLayer* layer, float** inputs, float** outputs, int offset, int frames, bool& outputSilent);
    // Subscribes / unsubscribes the primary instrument's handlers.
    void subscribePrimary(PluginEvents* hub);
    void unsubscribePrimary(PluginEvents* hub);
    PluginEvents* getPluginEvents() const;
    // The state text of a quick slot / a user preset: every layer saves its
    // data first.
    std::string stateTextForSaving();

    // --- Members, in declaration order ---------------------------------------------------

    // Modules that get a pre-render call: edited under structureLock, read
    // by the render as published.
    std::vector<VykPlugin*> structure GUARDED_BY(structureLock);
    mutable Corvane::Mutex structureLock;
    Corvane::PublishedList<VykPlugin> structureForRender;
    // Recursive: a load inside a script callback that holds it does not
    // deadlock its own thread.
    Corvane::HeldRecursiveMutex instrumentLock;
    // runBetweenBlocks: the work waiting for the next block (null: none),
    // the callers' turn, and the signal the block gives when it has run it.
    struct WorkBetweenBlocks {
        const std::function<void()>* work;
        std::atomic<bool> done{false};
    };
    std::atomic<WorkBetweenBlocks*> workBetweenBlocks{nullptr};
    Corvane::Mutex betweenBlocksTurn;
    Corvane::WakeSignal workRanBetweenBlocks;
    // Runs the waiting work, if any (whoever holds the instrument lock).
    void runWorkBetweenBlocks();
    // Runs `work` holding the instrument lock, where no block renders it.
    void runHoldingTheInstrument(const std::function<void()>& work);
    // The plug-in's answer for this instrument (VstPlugin::blockMayRender).
    bool blockMayRenderThis() const;
    // The MIDI of blocks skipped while the instrument lock was busy, played
    // at the start of the next rendered block (audio thread only).
    Corvane::MidiEventsCarry carriedMidi;
    std::string presetFileName;
    bool userPreset = false;
    // The tempo the modules last heard from this instrument (audio thread).
    float followedTempo = 0.0f;
    bool dontProcessModsOnBypassedLayers = true;
    bool dontProcessModsOnIdleLayers = true;
    bool dontRenderBypassedLayers = true;
    bool dontRenderIdleLayers = true;
    // Counted by processMix, on the audio thread (never 0).
    std::uint64_t hostBlock = 0;
    std::unique_ptr<LayerStack> layers;
    EffectsStack effects;
    ModulatorsStack globalModulators;
    VykMidiPlayersStack midiPlayers;
    // The bus list with its own lock.
    EffectsBusList buses;
    Corvane::IBlockSizeBuffers scratch{2};
    VykProject* project = nullptr;
    // Written on the UI thread, read by the render.
    std::atomic<VykLayer*> exclusiveSoloLayer{nullptr};
    bool exclusiveLayerSolo = true;
    std::atomic<std::int32_t> soloCount{0};
    // Set by a state load on the UI or a host thread; the host's parameter
    // calls ask it from any thread.
    std::atomic<bool> loaded{false};
    // Something was added to it by hand (a layer, a module, a bus) without a
    // state: it plays what it has.
    std::atomic<bool> contentAdded{false};
    std::int64_t uidPrefixCounter = 0;
    std::int32_t pitchBendRangeUp = 3;
    std::int32_t pitchBendRangeDown = 3;
    float masterLevel = 1.0f;
    float leftGain = 1.0f;
    float rightGain = 1.0f;
    float fadeEnd = 0.0f;
    float fadeStep = 0.0f;
    float fadeCurrent = 1.0f;
    // Read by isSilent() from the UI thread too (the preset swap asks it).
    std::atomic<std::int32_t> fadeRemaining{0};
    float transpose = 0.0f;
    // Written on the UI thread (under the processing and fading locks during
    // a swap), read by the render.
    std::atomic<bool> primary{false};
    bool passThrough = false;
    // Written by the control tick on the audio thread; isSilent() reads them
    // on the UI thread.
    std::atomic<bool> noLayerProcessed{true};
    std::atomic<bool> alwaysPlaying{false};
    // Whether a layer ticked at the last control tick still had a voice
    // sounding (audio thread only).
    bool layerSounding = false;
    // Set once a spare's fade-out ramp has begun (audio thread only; cleared
    // when the ramp is armed).
    bool fadeRunning = false;
    std::uint32_t heldNotesCount = 0;
    std::int32_t lastVoiceCount = 0;
    std::uint32_t noteOnCount = 0;
    std::vector<std::string> tags;
    std::string comments;
    std::string stash;
    std::string templateVersion;
    Corvane::Dsp::Dezipper<float> leftDezipper;
    Corvane::Dsp::Dezipper<float> rightDezipper;
    // Audio thread only (their lengths set where the dezippers are reset):
    // the fall of the outgoing road, and the fall and rise of everything
    // after a second all sound off.
    SoundOffFade outgoingFade;
    SoundOffFade soundOff;
    // The outgoing road's sum and one layer's share of it (block size).
    Corvane::IBlockSizeBuffers outgoing{2};
    Corvane::IBlockSizeBuffers outgoingScratch{2};
    // The note-on count when the outgoing road began.
    std::uint32_t noteOnsAtSoundOff = 0;
    // Blocks silenced by silenceIfNotFinite; whether the user was told since
    // the last state load (cleared by the load, set by the audio thread once
    // the alert is on its way); the call that tells it (released, never
    // deleted: UiThreadCall.h).
    std::atomic<std::uint32_t> silencedBlocks{0};
    std::atomic<bool> runawayTold{false};
    UiThreadCall* runawayCall = nullptr;
    // The hub the primary handlers are subscribed to (null: none).
    PluginEvents* subscribedHub = nullptr;
    // Set while a state that names an internal preset loads it: a preset
    // reached that way may not name another one.
    bool loadingInternalPreset = false;
    // Why the last state was refused, and whether the refusal is kept for
    // the caller (a preset file loading) instead of shown at once.
    std::string readError;
    bool quietRefusals = false;
    bool setStateQuietly(const std::string& text);
    std::string quickSlotRefusal;
    // Keeps `reason` as the read error and, unless quiet, shows `shown`
    // (or "This preset cannot be read: " + reason).
    void refuse(const std::string& reason, const std::string& shown = std::string());
    // Set while the instrument writes and reads its own state again for a
    // new rate or block size.
    bool rebuildingForRate = false;
    // What the last load gave (getAsLoaded).
    PresetEdits::AsLoaded asLoaded;
    // A rate or block size arrived; the rebuild waits for the hub's
    // processingFormatSettled (or the next start).
    std::atomic<bool> rebuildPending{false};
    void onProcessingFormatSettled(const void* sender, void*& nothing);
    // Writes the state and reads it back (new rate or block size).
    void rebuildForRate();
    // Takes the solo count and the exclusive solo layer from the layers'
    // solo parameters (after a load). With exclusive solo, the last soloed
    // layer keeps its solo, as if their solo events had come in order.
    void recountSolos();
    // Every module puts in place the content that has arrived; whether some
    // is still on its way.
    bool modulesAwaitContent();
    // The content of the last load still on its way (UI thread), and the
    // same for the audio thread (isReady).
    bool contentAwaited = false;
    std::atomic<bool> contentOnItsWay{false};
    // The load's closing announcement waits for the content.
    bool announceOnArrival = false;
    // What a posted notice reaches: this instrument, cleared (in the UI
    // context) when it goes.
    struct ArrivalToken {
        VykInstrument* instrument;
    };
    std::shared_ptr<ArrivalToken> arrivalToken;
};

// What a plug-in instance's pool holds: the instrument with the keyboard
// state of what it plays, for the editor.
using PooledInstrument = Corvane::KeyboardStateMidiProcessor<VykInstrument>;

// The instrument's layers.
class VykInstrument::LayerStack : public Corvane::InternalPluginRack<VykLayer> {
public:
    explicit LayerStack(VykInstrument* instrument);
    ~LayerStack() override;

    // A layer read from saved state (the path is not looked at): on the
    // instrument's registry with that uid, given the instrument, started
    // when the instrument has a hub.
    VykLayer* createPlugin(const std::string& path, const std::string& uid) override;

    VykInstrument* getInstrument() const { return instrument; }

private:
    VykInstrument* instrument;
};

// The waveform display's source of the plug-in's recent output levels: a
// ring of 2 x frames values (left, right interleaved), zero-filled and full
// from the start, fed on every update of the output meter (UI thread).
class VykInstrument::OutputWaveformSource : public Corvane::SampleProvider,
                                           public Corvane::VuMeterProvider::Listener {
public:
    // Listens to `provider` (null: never fed).
    OutputWaveformSource(Corvane::VuMeterProvider* provider, int frames);
    ~OutputWaveformSource() override;
    OutputWaveformSource(const OutputWaveformSource&) = delete;
    OutputWaveformSource& operator=(const OutputWaveformSource&) = delete;

    std::uint64_t getNumberOfSamples() const override;
    // Value 2 x i + the current channel, counted from the oldest.
    float getSample(unsigned long i) const override;
    int getNumChannels() const override;  // 2
    // 0 left, 1 right (other values by their lowest bit).
    void setCurrentChannel(int channel) override { currentChannel = channel; }
    int getCurrentChannel() const override { return currentChannel; }

    void vuMeterUpdated(Corvane::VuMeterProvider* provider, const Corvane::VuMeterProcessor::VuMeterData& data) override;
    void vuMeterProviderDeleted(Corvane::VuMeterProvider* provider) override;

private:
    Corvane::VuMeterProvider* provider;
    std::vector<float> ring;
    // Position of the oldest value.
    std::size_t head = 0;
    int currentChannel = 0;
};

}  // namespace Vyk
