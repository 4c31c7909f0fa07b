#pragma once
// The base of every engine module: layers, oscillators and the sampler,
// effects and filters, modulators and MIDI players.
//
// It is an internal synth (a unit with a voice manager) that also knows its
// place in the instrument (owner layer, current instrument, the project
// found on the hub at start), runs at a processing level (0: one voice per
// layer voice from a pool of 96; 1 and 2: one permanent voice from a pool of
// 1), can follow the host tempo, can be bypassed by parameter, by string
// command or by modulation, may own a custom feedback module whose voices
// follow its own one to one, may have a settings object, preset-parameter
// sets, a free text stash and panel presets, and answers string commands.
//
// A concrete module class supplies what it is and how its voices sound:
//
//     class MyDelay : public Vyk::VykPlugin {
//     public:
//         static const Vyk::VykPluginInfo _pluginInfo;   // {"@MyDelay", "My delay", "Delays", flags}
//         MyDelay(Corvane::InternalPluginRegistry* registry, const std::string& uid)
//             : VykPlugin(registry, uid) {}
//         const Vyk::VykPluginInfo& getPluginInfo() const override { return _pluginInfo; }
//         std::string getPath() const override { return _pluginInfo.tag; }
//         std::string getName() const override { return _pluginInfo.name; }
//         int getNumInputs() const override { return 2; }
//         int getNumOutputs() const override { return 2; }
//         Corvane::IVoiceManager* createVoiceManager() override { return newVoiceManager<Voice>(); }
//         // its own parameters from index 3 on:
//         int getNumParameters() const override { return 5; }
//         std::string getParameterName(int i) const override;   // VykPlugin's for 0..2
//         float getDefaultParameterValue(int i) const override;  // VykPlugin's for 0..2
//
//         class Voice : public Vyk::VykPlugin::VykVoice {
//             ...
//             void handleParameterChange(int index, float value) override;  // base's for 0
//             int getNumOutputs() const override { return 2; }
//             bool renderMix(float** in, float** out, int offset, int frames) override;
//         };
//     };
//
// and registers a creator with the factory of its kind under the tag (the
// engine's module factory does it for the classes of the product):
//
//     Corvane::GlobalPluginFactory<Kind, Kind, Vyk::VykPluginInfo>::FactoryType::instance()
//         .add(_pluginInfo.tag, &FactoryType::CreatorFunc<MyDelay>, _pluginInfo);
//
// Parameters 0 to 2 are the module base's: 0 "Bypass" (1 runs the module, 0
// bypasses it; default 1), 1 "Tempo sync" (on at 0.5 and above; default 0),
// 2 "Unused". Every voice of a module's voice manager is a VykVoice (built by
// newVoiceManager); the module hands parameter changes to its playing voices
// at once, on the calling thread.
//
// Module entry (the JSON object of a module in a preset), beyond the
// internal plug-in's keys ("pluginName", "path", "bypassed", "instanceName",
// "programName", "parameters", "uid"):
//   "currentPresetParameters"  integer  the preset-parameter set last applied;
//                                       written when not -1; missing: -1
//   "pluginSettings"           object   the settings object's state; missing:
//                                       reset, or the description's override
//   "customFeedbackPlugin"     object   the feedback module's whole entry
//   "stash"                    string   written when not empty; missing: ""
//   "js"                       string   read only: a script queued for the UI
//                                       thread after the load
//   "isSealed"                 boolean  missing: false
//   "processingLevel"          integer  missing: getDefaultProcessingLevel()
//   "timeDivManager"           array    the rates of the module's own tempo
//                                       divisions
//   "ncpp"                     integer  read only: the number of common
//                                       parameters of an older writer
// A key of another JSON type counts as missing.
//
// Lifecycle: constructed (not started) → start(hub) (project found, voice
// manager built, permanent voice at levels 1 and 2, hub subscriptions) ⇄
// stop() (subscriptions removed, voices silenced, voice manager deleted) →
// destroyed. A module destroyed while started is stopped first.
//
// Threads: start, stop, level, feedback-module, uid and state changes on the
// UI thread; setParameter on any thread, without a lock; krateProcessing,
// preRender and rendering on the audio thread inside the instrument's lock.

#include "src/products/vykEngine/Collapsible.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/ProcessingLevel.h"
#include "src/products/vykEngine/VykPluginInfo.h"
#include "src/vstkit/InternalSynth.h"
#include "src/vstkit/Modulation.h"
#include "src/vstkit/VoiceManager.h"

#include <picojson.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace Vyk {

class FileSystem;
class LayerInstrument;
class TempoSyncDivisionsManager;
class VykInstrument;
class VykLayer;
class VykProject;

class VykPlugin : public Corvane::InternalSynth, public Collapsible {
public:
    class VykVoice;
    class VykBypassModulationProcessor;

    // The per-module settings of a class that has some. A concrete class
    // creates its settings object in its constructor and writes and reads it
    // as a JSON object.
    class Settings : public Corvane::Serializable {
    public:
        using Corvane::Serializable::getState;
        using Corvane::Serializable::setState;
        // Back to the class's defaults.
        virtual void reset() = 0;
        // A class-specific adjustment by text; nothing here.
        virtual void customize(const std::string& text);
    };

    // Base parameters.
    static constexpr int kBypassParameter = 0;
    static constexpr int kTempoSyncParameter = 1;
    static constexpr int kUnusedParameter = 2;
    static constexpr int kNumCommonParameters = 3;
    // Voices of a module at level 0, and at levels 1 and 2.
    static constexpr unsigned long kPerVoicePoolSize = 96;
    static constexpr unsigned long kPermanentPoolSize = 1;
    // Links a layer- or instrument-level modulator voice holds without
    // allocating: eight into each voice of a full layer.
    static constexpr std::size_t kPermanentSourceLinks = kPerVoicePoolSize * 8;
    // The priority at which a module with a custom feedback module hears the
    // hub's remove-module request.
    static constexpr int kRemovePluginPriority = 20;
    // Sent to the first child of the editor view when tempo sync switches.
    static const char* const kTempoSyncChangedMessage;

    // Entered in `registry` under `uid` (a new uid when empty); not started.
    VykPlugin(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    // Stops the module when it is still started, leaves its instrument's
    // pre-render list, stops and deletes the custom feedback module.
    ~VykPlugin() override;

    using Corvane::InternalPlugin::getState;
    using Corvane::InternalPlugin::setState;
    using Corvane::InternalPlugin::setProgramState;

    // --- Operations of the internal plug-in and the internal synth ---------

    // Stops first when started; asks the hub for the current project; the
    // base start; builds the voice manager when there is none; at level 1
    // or 2, unless the module is another's feedback module, starts the
    // permanent voice (channel 0, note 0, velocity 127); subscribes to the
    // panel-parameter request, to tempo changes (whether synced or not: a
    // tempo reaches the voices only while synced) and, with a custom
    // feedback module, to the remove-module request (priority 20).
    void start(Corvane::LocalEvents* events) override;
    // Leaves the hub's events, silences the voices, closes the editor, the
    // base stop, deletes the voice manager.
    void stop() override;
    // The project's control rate (128 without a project) and its inverse.
    int getControlRate() const override;
    float getInvControlRate() const override;
    // 3: "Bypass", "Tempo sync", "Unused", with defaults 1, 0, 0.
    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    // Parameter 0: "OFF" at 1, else "ON"; parameter 1: "OFF" at 0, else
    // "ON"; others as the base.
    std::string getParameterDisplay(int index, float value) const override;
    // Stores the value as the base does; then index 0 sets the bypass
    // (value == 0) and index 1 the tempo sync (value >= 0.5), from the value
    // as passed, whether or not one was stored. Any thread: a switch of the
    // tempo sync neither locks nor allocates (host automation sets it on the
    // audio thread).
    void setParameter(int index, float value) override;
    // Hands the value to every playing voice that has no active modulation
    // on that parameter, and then to the outgoing voice while it sounds; a
    // voice that has one works its modulated value out again at once, over
    // its base (getBaseParameterValue), its modulations as the last control
    // tick left them.
    void modifyParameterValue(int index, float& value) override;
    void applyParameter(int index, float value) override;
    void updateSampleRate(float sampleRate) override;
    void updateBlockSize(int blockSize) override;
    void refreshEditor() override;
    VSTGUI::CView* createEditor() override;
    // The whole state: the program state, "uid", "isSealed",
    // "processingLevel" and, with an own division list, "timeDivManager".
    void getState(picojson::value& state) const override;
    // The base whole state (uid, then the program state), the own division
    // list, the sealed flag and the processing level.
    bool setState(const picojson::value& state) override;
    // See the module entry above. A program load (wholeState false) keeps
    // the module's current bypass parameter. Outside a whole instrument
    // state, an entry that refuseProgramState refuses is refused with an
    // alert (false, nothing applied).
    // A number out of its range refuses the entry
    // (Corvane::Json::OutOfRange, naming the member and the innermost module
    // that holds it): whoever reads the whole state (the instrument, or
    // applyProgramState) drops what was read.
    bool setProgramState(const picojson::value& state, bool wholeState) override;
    // A program state that no whole instrument state brings (a script's, a
    // panel preset's): setProgramState(state, false), except that a number
    // out of its range refuses it whole: the module reads back what it held
    // before (restoreProgramState), `refusal` says why, and the result is
    // false. UI thread.
    bool applyProgramState(const picojson::value& state, std::string& refusal);
    // Why `state` may not become this module's program state: a name too
    // long, or its texts would take the instrument's texts past their bound
    // (VykInstrument::refuseProgramState), or what it builds would take the
    // instrument past its modules, links or regions (refuseStructure).
    // Empty when it may. UI thread.
    std::string refuseProgramState(const picojson::value& state) const;
    // A program state handed to a module from outside a whole state's read
    // (a script, a panel preset) is checked before anything of it applies
    // (refuseProgramState), whole, as the module will build it (with the
    // uids it renews): every module's setProgramState checks first, and
    // while one that passed applies, the modules it holds, read on the way,
    // are not checked again. A refusal is told in an alert, or handed to
    // the innermost RefusalHeard of the thread. UI thread.
    class ProgramStateCheck {
    public:
        ProgramStateCheck(const VykPlugin& module, const picojson::value& state);
        ~ProgramStateCheck();
        ProgramStateCheck(const ProgramStateCheck&) = delete;
        ProgramStateCheck& operator=(const ProgramStateCheck&) = delete;
        // Why it was refused; empty when it applies.
        const std::string& refusal() const { return why; }
        // Whether a program state read now on this thread is the one a
        // caller hands (not part of a whole state's read, nor of a program
        // state already checked): the one that renews its uids.
        static bool outermost();

    private:
        std::string why;
        bool entered = false;
    };
    // Keeps the refusal of a program state read while it lives (the first),
    // untold, for its owner to tell its own way (a script's error).
    class RefusalHeard {
    public:
        RefusalHeard();
        ~RefusalHeard();
        RefusalHeard(const RefusalHeard&) = delete;
        RefusalHeard& operator=(const RefusalHeard&) = delete;
        const std::string& reason() const { return heard; }

    private:
        friend class ProgramStateCheck;
        std::string heard;
        RefusalHeard* outer;
    };
    // The program state `state` with fresh uids in its "customFeedbackPlugin"
    // (in `renewed`) when it is the one a caller hands for a program load
    // (ProgramStateCheck::outermost); `state` itself otherwise.
    const picojson::value& withFreshFeedbackUids(const picojson::value& state, bool wholeState,
                                                 picojson::value& renewed) const;
    void getProgramState(picojson::value& state, bool wholeState) const override;
    // Applies the list (adapted first when it comes from an older writer),
    // then gives every parameter beyond it its default.
    void setParametersFromState(const std::vector<picojson::value>& values, const picojson::value& state) override;
    // Unless bypassed, every playing voice's tick; then the feedback
    // module's tick; then, when on, the bypass modulations.
    void krateProcessing() override;
    // At level 0 the synth's (the notes end, the voices fade out). At levels
    // 1 and 2 the notes end and the permanent voice plays on: an effect or
    // modulator of the instrument or a bus would otherwise be left without
    // a voice, silent or still, until it starts again. What it still sounds
    // is cleared by the instrument once its output has faded to silence
    // (VykInstrument::allSoundOff).
    void allSoundOff(char channel) override;
    // A feedback module asks its host to rebuild; any other module builds a
    // new voice manager and, at level 1 or 2, starts the permanent voice.
    void recreateVoiceManager() override;

    // --- Operations of the module base, in slot order ------------------------

    // Stores the layer and passes it to the feedback module.
    virtual void setOwnerLayer(VykLayer* layer);
    // Told by the owning layer when its polyphony was set (UI thread);
    // nothing here.
    virtual void ownerLayerPolyphonyChanged();
    // Stores the instrument and passes it to the feedback module; a started
    // module of a class with the pre-render flag joins the instrument's
    // pre-render list (and leaves it when it stops or is destroyed).
    virtual void setCurrentInstrument(VykInstrument* instrument);
    virtual bool canDeleteChildPlugins() const;
    // From the class's flags: level 0 with 0x08, level 1 with 0x10, level 2
    // never here.
    virtual bool isProcessingLevelSupported(ProcessingLevel level) const;
    virtual bool isExperimental() const;
    // Stores the level; every voice drops its modulation links; the voices
    // are silenced; a started module restarts on its hub, which builds a
    // voice manager of the new level's size.
    virtual void setProcessingLevel(ProcessingLevel level);
    // 1 when level 1 is supported, else 0.
    virtual ProcessingLevel getDefaultProcessingLevel() const;
    virtual bool canBeSyncedToTempo() const;
    virtual bool canBeBypassed() const;
    virtual bool isSyncedToTempo() const;
    // Told after tempo sync switched; nothing here.
    virtual void tempoSyncChanged();
    // Told the new tempo while synced; nothing here.
    virtual void tempoChanged(float bpm);
    virtual void setSealed(bool sealed);
    // 0: the bypass modulation processor; anything else: null.
    virtual Corvane::ModulationTarget* getModulationTargetHandler(int which);
    // Called by the instrument before it renders a block part, for classes
    // with the pre-render flag; nothing here.
    virtual void preRender(float** inputs, float** outputs, int offset, int frames);
    virtual const VykPluginInfo& getPluginInfo() const = 0;
    // Whether channel pressure can change what the module gives: where no
    // module reads it, a pressure message cuts no block (it reaches the
    // modules where its piece starts). None here. Audio thread.
    virtual bool readsChannelPressure() const;
    // String commands: "bypass", "isBypassed", "isEnabled", "setParameter",
    // "getParameter", "sync", "applyPresetParameters". Unknown commands and
    // arguments that do not parse give an empty text.
    virtual std::string handleCustomAction(const std::string& action, const std::vector<std::string>& arguments);
    // Preset-parameter sets: none here.
    virtual std::size_t getNumPresetParameters() const;
    virtual std::string getPresetParametersName(std::size_t index) const;
    // A JSON object text whose "parameters" is a module-entry parameter list.
    virtual std::string getPresetParameters(std::size_t index) const;
    // Applies set `index` (a text that is empty or not JSON applies
    // nothing), then refreshes the editor.
    virtual void applyPresetParameters(std::size_t index);
    // Every voice, playing and pooled, gets pluginSettingsChanged().
    virtual void settingsClosed();
    // An entry written when modules had n ("ncpp") common parameters gets
    // 3 - n defaults inserted at position n.
    virtual void updateLegacyPresetParameters(std::vector<picojson::value>& values, const picojson::value& state);
    // True when the entry's "ncpp" is an integer other than 3.
    virtual bool mustUpdateParametersForLegacyCompatibility(const std::vector<picojson::value>& values,
                                                           const picojson::value& state);
    // A script's level change: a supported level other than the current one
    // is applied to the module and its feedback module, and the instrument's
    // structure-changed notification is queued for the UI thread.
    virtual void scriptSetProcessingLevel(int level);
    // Content that a state read within a BackgroundContentLoads scope left
    // to a loading thread (a sampler's multisample, a reverb's impulses),
    // UI thread. Whether some of it has not taken its place yet; none here.
    virtual bool hasContentOnItsWay() const;
    // Puts in place what has arrived (the module plays it from then on);
    // nothing here.
    virtual void takeArrivedContent();
    // Waits for what is on its way (bounded by the loading thread's work),
    // then puts it in place; nothing here.
    virtual void waitForContent();

    // --- Script members (UI thread, inside scripts) -------------------------------
    // Every index is checked against its count: outside it a setter does
    // nothing and a getter answers 0, false or the empty text.

    // Binds the members of every module's script object.
    static void registerScripts(duk_context* heap);
    // The script object of this module in the instance's heap goes: a later
    // lookup makes a new one, and scripts still holding the old one get a
    // script error. Nothing while not started.
    void scriptForget();
    std::string scriptGetUID() const;
    // modifyUID; an empty uid changes nothing.
    void scriptSetUID(const std::string& uid);
    int scriptGetProcessingLevel() const;
    std::string scriptGetInstanceName() const;
    void scriptSetInstanceName(const std::string& name);
    // The class's display name and type tag.
    std::string scriptGetPluginName() const;
    std::string scriptGetPluginKey() const;
    bool scriptIsBypassed() const;
    // Parameter 0 to 0 (bypassed) or 1.
    void scriptBypass(bool bypass);
    void scriptSetParameter(int index, float value);
    float scriptGetParameter(int index);
    std::string scriptGetParameterName(int index);
    std::string scriptGetParameterDisplay(int index, float value);
    // The first playing voice's modulated value, else the parameter's value.
    float scriptGetModulatedParameter(int index);
    int scriptGetNumPresetParameters();
    std::string scriptGetPresetParametersName(int index);
    int scriptGetCurrentPresetParameters();
    void scriptApplyPresetParameters(int index);
    // The settings as JSON text ("" without settings); a text that does not
    // parse applies nothing, otherwise every voice is told.
    std::string scriptGetSettings();
    void scriptApplySettings(const std::string& text);
    VykLayer* scriptGetLayer();
    // Panel presets of the main content and of the user folder.
    std::vector<std::string> scriptGetPanelPresets(const std::string& folder);
    void scriptSetPanelPreset(const std::string& name);
    std::vector<std::string> scriptGetUserPanelPresets(const std::string& folder);
    void scriptSetUserPanelPreset(const std::string& name);
    // Saves under the program name in `folder` of the user's panel presets.
    void scriptSaveUserPanelPreset(const std::string& folder);
    std::string scriptGetPanelPresetName();
    void scriptSetPanelPresetName(const std::string& name);
    // The program state as JSON text; a text that does not parse applies
    // nothing.
    std::string scriptGetProgramState();
    void scriptSetProgramState(const std::string& text);
    // The uids (ascending) of the modules this one hosts (its feedback
    // module), with that instance name unless `name` is empty.
    std::vector<std::string> scriptGetChildModules(const std::string& name);
    std::string scriptGetStash();
    void scriptSetStash(const std::string& text);

    // --- Other operations -------------------------------------------------------

    // Every playing voice drops the links it feeds and those that reach it,
    // and ends (it leaves the voice that hosts it and goes back to the
    // pool): what a module that has left its rack does between two blocks,
    // so that no voice the audio thread still renders reads it once it goes
    // (letGoBetweenBlocks). On the audio thread, or where no block of its
    // instrument runs; allocates nothing, locks nothing.
    void letGoOfVoices();
    // The instrument the module plays in: its layer's (null once the layer
    // has left its instrument), else, outside layers, its own; or null.
    LayerInstrument* getPlayingInstrument() const;

    // The voices a voice manager of the module holds at its processing
    // level: 96 at level 0, 1 at levels 1 and 2.
    unsigned long voicePoolSize() const {
        return processingLevel != kPerVoiceLevel ? kPermanentPoolSize : kPerVoicePoolSize;
    }
    // Every voice the module holds at its processing level: the pool, and
    // the outgoing voice where it keeps one (forEachVoice walks them all).
    unsigned long voiceCount() const {
        return voicePoolSize() + (processingLevel != kPerVoiceLevel && holdsSound() ? 1 : 0);
    }
    // The voice manager of a concrete class: `getNumOutputs()` channels, a
    // pool of voicePoolSize() voices, each a new VoiceT built on this module.
    // At levels 1 and 2 a module that holdsSound() gets a new outgoing
    // voice too (one more VoiceT; the one before goes first).
    template <class VoiceT>
    Corvane::IVoiceManager* newVoiceManager() {
        static_assert(std::is_base_of<VykVoice, VoiceT>::value, "the voices of a module are VykVoices");
        auto* manager = new Corvane::VoiceManager<VoiceT>(getNumOutputs(), voicePoolSize());
        manager->initVoices(this);
        dropOutgoingVoice();
        if (processingLevel != kPerVoiceLevel && holdsSound()) {
            buildingOutgoingVoice = true;
            VykVoice* outgoing = new VoiceT(this);
            buildingOutgoingVoice = false;
            adoptOutgoingVoice(outgoing);
        }
        return manager;
    }
    // True while the outgoing voice is being built (its constructor may
    // leave out what only a playing voice needs, such as a thread).
    bool isBuildingOutgoingVoice() const { return buildingOutgoingVoice; }

    // Takes ownership of `plugin` (may be null) as the custom feedback
    // module: it shares this module's layer, instrument, level and hub, and
    // every playing voice that is not fading out gets a child voice of it.
    // The previous one is stopped (errors ignored) and deleted.
    void setCustomFeedbackPlugin(VykPlugin* plugin);
    // Gives every playing, non-fading voice a new child of the current
    // feedback module (or none).
    void notifyCustomFeedbackPluginChanged();
    // Every voice, playing and pooled, gets pluginSettingsChanged() /
    // pluginStateLoaded().
    void notifySettingsChanged();
    void notifyStateLoaded();
    // 0: the voices stop at the next render; otherwise every playing voice
    // not fading out already fades out linearly over `frames` samples.
    void fadeoutAllVoices(int frames);
    // Every playing voice clears what it still sounds (VykVoice::clearSound).
    // Audio thread.
    void clearSound();
    // All sound off. At levels 1 and 2 the module keeps a spare voice, its
    // outgoing voice: what the playing voice sounds so far moves there
    // (VykVoice::takeSoundOf), to be played on apart and faded out by the
    // instrument over what went in before (renderOutgoing), and the playing
    // voice goes on from rest with everything else it holds (parameters,
    // modulations, smoothing, oscillator phases): what reaches it from now
    // on sounds as on a module that never played. A module without an
    // outgoing voice clears what it sounds. Audio thread; allocates
    // nothing, waits for nothing.
    void takeOutgoingSound();
    // The outgoing voice processes `buffers` in place, as the playing voice
    // processes its own: unless the module is bypassed or the outgoing
    // voice holds nothing.
    void renderOutgoing(float** buffers, int offset, int frames);
    // The outgoing voice lets go of what it took; it rests until the next
    // all sound off.
    void endOutgoingSound();
    // Whether the outgoing voice holds a sound taken over.
    bool hasOutgoingSound() const { return outgoingSounds.load(std::memory_order_relaxed); }
    // The outgoing voice (null below level 1, and for a module that sounds
    // nothing of its own).
    VykVoice* getOutgoingVoice() const { return outgoingVoice.get(); }
    // Whether a voice of the module sounds what it took in before (an
    // effect's memory): such a module keeps an outgoing voice at levels 1
    // and 2. False here.
    virtual bool holdsSound() const;
    // Unless bypassed, every playing voice applies its modulations as they
    // are now and lets what it smooths land at once
    // (VykVoice::settleSmoothing): for a layer that wakes after a change
    // reached it while nothing sounded through it. Audio thread.
    void settleSmoothing();
    // The bypass modulation processor is on from construction.
    void enableBypassModulations(bool enable);
    // Applies the bypass modulations now, when on.
    void processBypassModulations();
    // handleCustomAction with one argument.
    std::string handleCustomAction(const std::string& action, const std::string& argument);
    // "[" + uid + "]".
    std::string getBracketedUid() const;
    // False, changing nothing, when the uid is the current one or a live
    // unit of the registry holds it. Otherwise a started module raises the
    // hub's uid-rename request (no sender; old uid, new uid) first, then the
    // module moves to the new uid in its registry; true.
    bool modifyUID(const std::string& uid);

    // Panel presets: "panelPresets/" + tag + "/" + folder + "/" + name +
    // ".json" on a content file system, holding the module's program state.
    // The names below "panelPresets/" + tag + "/" + folder of every file
    // whose extension is exactly "json", without it, in the order the file
    // system gives them. Nothing without a file system.
    std::vector<std::string> getPanelPresetsFromFilesystem(const std::string& folder, FileSystem* fileSystem) const;
    // Saves the program state under the module's program name in `folder`.
    // False when the file system is missing, the program name cannot be a
    // file name, or the file could not be written.
    bool savePanelPresetToFilesystem(const std::string& folder, FileSystem* fileSystem) const;
    // Loads "panelPresets/" + tag + "/" + name + ".json" as a program (the
    // bypass stays) under the current instrument's lock, then refreshes the
    // editor. Before and after, the script methods "beforePanelPresetChanged"
    // and "whenPanelPresetChanged" of the engine's script object are called
    // with the module's uid (outside the lock; errors dropped). A missing or
    // broken file loads nothing. False when nothing was loaded. UI thread.
    bool loadPanelPreset(const std::string& name, FileSystem* fileSystem);

    // The host's tempo, at the block where the host reports it: the
    // instrument tells every module it holds before it renders that block
    // (the thread that renders, inside the instrument's lock). A synced
    // module not told of the tempo yet tells its playing voices and itself
    // (tempoChanged); then the custom feedback module hears it. Containers
    // of modules (layers, effect groups) pass it on to theirs.
    virtual void followHostTempo(float bpm);

    // Hub handlers. The tempo event (UI thread) changes only what no
    // instrument has told of tempos yet (a module that never played in one).
    void onTempoChanged(const void* sender, const float& bpm);
    void onRequestSetPanelParameter(const void* sender, const PluginEvents::PanelParameter& request);
    void onRemovePluginRequested(const void* sender, const std::string& uid);

    // --- Tempo-sync divisions and value displays ------------------------------
    // For the module's getParameterDisplay and its voices. The tempo-synced
    // ones use the module's own divisions when it has some, else the default
    // list (TempoSyncDivisionsManager.h), at the tempo of the plug-in object
    // behind the hub (120 while not started); the order of the divisions and
    // the note octaves follow the plug-in description reached through the
    // project (neither is changed while not started). The others are
    // described in ValueDisplays.h.
    float tempoSyncedValueToFrequency(float value) const;
    float tempoSyncedValueToTime(float value) const;
    float tempoSyncedCoefficient(float value) const;
    std::string tempoSyncedValueDisplay(float value) const;
    std::string onOffValueDisplay(float x) const;
    std::string speedMultiplierValueDisplay(float x) const;
    float speedMultiplierCoefficient(float x) const;
    float timeMultiplierCoefficient(float x) const;
    std::string timeValueDisplay(float seconds) const;
    static int integerValue(float x, int min, int max);
    std::string integerValueDisplay(float x, int min, int max) const;
    std::string frequencyValueDisplay(float hz, bool allowKilo) const;
    std::string gainValueDisplay(float gain) const;
    std::string panValueDisplay(float x) const;
    std::string midiNoteValueDisplay(unsigned char note) const;
    int midiNoteDisplayOffset() const;

    // --- Read access ----------------------------------------------------------

    Settings* getSettings() const { return settings.get(); }
    ProcessingLevel getProcessingLevel() const { return processingLevel; }
    bool isSealed() const { return sealed; }
    // The module this one is the custom feedback module of, or null.
    VykPlugin* getFeedbackHost() const { return feedbackHost; }
    // The module that holds this one as a child (an effect group), or null.
    // A child starts no permanent voice of its own (its parent's voices
    // start its voices) and keeps a voice while bypassed.
    VykPlugin* getParentModule() const { return parentModule; }
    void setParentModule(VykPlugin* parent) { parentModule = parent; }
    VykLayer* getOwnerLayer() const { return ownerLayer; }
    VykInstrument* getCurrentInstrument() const { return currentInstrument; }
    // The project found on the hub at start; null before.
    VykProject* getProject() const { return project; }
    // The registry the module is entered in (its instrument's).
    const Corvane::InternalPluginRegistry* getUidRegistry() const { return uidRegistry; }
    VykPlugin* getCustomFeedbackPlugin() const { return customFeedbackPlugin; }
    VykBypassModulationProcessor* getBypassModulationProcessor() const { return bypassModulationProcessor.get(); }
    bool areBypassModulationsEnabled() const;
    // The index of the preset-parameter set last applied, or -1.
    int getCurrentPresetParameters() const { return currentPresetParameters; }
    const std::string& getStash() const { return stash; }
    void setStash(const std::string& text) { stash = text; }
    // The texts of this module that the bound on an instrument's texts
    // counts (VykInstrument::stateTextBytes), as a state writes them: its
    // uid, names and stash and the texts of its settings. UI thread.
    virtual std::size_t savedTextBytes() const;
    // The module's own tempo divisions, or null (the default list applies).
    TempoSyncDivisionsManager* getTempoDivisions() const { return tempoDivisions; }
    // The engine hub the module is started on, or null (not started, or
    // started on a hub that is not the engine's).
    PluginEvents* getPluginEvents() const;

protected:
    // Created by a concrete class that has settings.
    std::unique_ptr<Settings> settings;
    ProcessingLevel processingLevel = kPerVoiceLevel;
    // Parameter 1 at or above 0.5.
    bool syncedToTempo = false;
    bool sealed = false;
    VykPlugin* feedbackHost = nullptr;
    VykPlugin* parentModule = nullptr;
    VykLayer* ownerLayer = nullptr;
    VykInstrument* currentInstrument = nullptr;
    VykProject* project = nullptr;
    std::unique_ptr<VykBypassModulationProcessor> bypassModulationProcessor;
    int currentPresetParameters = -1;
    // Owned.
    VykPlugin* customFeedbackPlugin = nullptr;
    // Owned; null while the module has no list of its own.
    TempoSyncDivisionsManager* tempoDivisions = nullptr;
    // The tempo the module was last told of, and whether an instrument
    // tells it of tempos (then the hub's event, which comes at a time of
    // the UI thread's, changes nothing).
    std::atomic<float> heardTempo{0.0f};
    std::atomic<bool> toldByInstrument{false};
    std::string stash;

    // Calls f(VykVoice&) for every playing voice, or for every voice of the
    // pool (playing and free) and the outgoing voice.
    template <class F>
    void forEachPlayingVoice(F f) const;
    template <class F>
    void forEachVoice(F f) const;

private:
    bool isScriptParameter(int index) const;
    // The playing voices' and the module's share of a tempo sync switch.
    void applyTempoSync(bool synced);
    // The voices' and the module's share of a tempo, unless heard already.
    void hearTempo(float bpm);
    // Starts the permanent voice of levels 1 and 2.
    void startPermanentVoice();
    // The outgoing voice goes (before the voice manager whose voices it
    // follows); a new one (owned from here).
    void dropOutgoingVoice();
    void adoptOutgoingVoice(VykVoice* voice);

    // The spare voice of all sound off (takeOutgoingSound) and whether it
    // holds a sound taken over (set on the audio thread; a parameter change
    // on any thread asks it).
    std::unique_ptr<VykVoice> outgoingVoice;
    std::atomic<bool> outgoingSounds{false};
    bool buildingOutgoingVoice = false;
    // Replaces every playing, non-fading voice's child by one of the current
    // feedback module.
    void restartChildVoices();
    // Reads back the program state `before` (taken with getProgramState)
    // after a refused applyProgramState. A layer reads its modules back
    // under the uids they had.
    virtual void restoreProgramState(const picojson::value& before);
    // The settings' share of a program-state read; a number out of its range
    // leaves them as they were (and is thrown on).
    void readSettings(const picojson::value& state);
    void applySettings(const picojson::value& state);
    // The body of setProgramState.
    bool readProgramState(const picojson::value& state, bool wholeState);
    // A new custom feedback module from its entry, created through the
    // effects' factory.
    void readCustomFeedbackPlugin(const picojson::value& state);
    std::string panelPresetsFolder(const std::string& folder) const;

    // The registry the module is entered in (for uid changes and the
    // feedback module).
    Corvane::InternalPluginRegistry* uidRegistry;
    // The instrument whose pre-render list holds the module (modules whose
    // class has the pre-render flag, from their instrument being set while
    // started until they stop or go), or null.
    VykInstrument* preRenderInstrument = nullptr;
    void joinPreRenderList();
    void leavePreRenderList();
};

// The base of every module voice: a modulation target over the module's
// parameters and a voice with fade-out, bound to its module. Every start
// copies the module's parameter values and pushes each one through
// handleParameterChange, so a concrete voice rebuilds its state from its
// parameters there. It keeps the child voice that the module's custom
// feedback module plays alongside it.
//
// The owning module is a VykPlugin. The voice's value vector has one entry
// per module parameter, sized at construction.
class VykPlugin::VykVoice : public Corvane::ModulationTarget, public Corvane::IVoiceWithFadeout {
public:
    explicit VykVoice(Corvane::InternalSynth* module);
    ~VykVoice() override;

    // --- Modulation target -------------------------------------------------------

    // Stores the value and calls handleParameterChange, unless the voice
    // already holds exactly that value.
    void setModulatedParameterValue(int index, float value) override;
    // The module's parameter value.
    float getBaseParameterValue(int index) const override;
    // The module's answer.
    bool isParameterBipolar(int index) const override;

    // --- Voice operations, in slot order ------------------------------------------

    // Applies the voice's incoming modulations.
    void krateProcessing() override;
    // The module's settings changed; nothing here.
    virtual void pluginSettingsChanged();
    // The module finished a program-state load; nothing here.
    virtual void pluginStateLoaded();
    // Every module voice of the layer voice has started; nothing here.
    virtual void readyToPlay();
    // Copies the module's values, resets the fade and takes the start stamp,
    // ends the child voice, and pushes every parameter through
    // handleParameterChange, then applies the modulations. The child voice
    // of the module's feedback module starts with the note-on (or the
    // note-off of a voice started released) that follows: the voice manager
    // calls started() before it hands the voice its note.
    void started() override;
    // Records the note; the first after a start also starts the child voice
    // with the same note, velocity and channel. A concrete voice that
    // overrides these calls VykVoice's.
    void noteOn(char channel, unsigned char note, unsigned char velocity) override;
    void noteOff(char channel, unsigned char note, unsigned char velocity) override;
    // Drops the voice's modulation links, tells its parent and forgets it,
    // ends its child (back to the feedback module's pool) and forgets it.
    void donePlaying() override;
    // Going bypassed with a child whose module runs resets the child
    // (bypassChanged true, then false).
    virtual void bypassChanged(bool bypassed);
    // Index 0: the module's bypass (value < 0.5) when it differs from the
    // module's flag calls bypassChanged. Concrete classes handle their own
    // parameters and pass the rest on.
    void handleParameterChange(int index, float value) override;
    virtual void bendChanged(float bend);
    virtual void tempoChanged(float bpm);
    virtual void tempoSyncChanged(bool synced);
    // All sound off: what the voice still sounds of its input so far (a
    // delay's lines, a filter's memory, a reverb's tail) is dropped, so that
    // silence in gives silence out and what comes next starts from rest, as
    // in a voice just started. Parameters and modulations stay. Here: the
    // child voice's. A concrete voice with such memory clears it and calls
    // this. Audio thread; allocates nothing, waits for nothing.
    virtual void clearSound();
    // All sound off, on a module's outgoing voice (VykPlugin::
    // takeOutgoingSound): it takes over what `from`, the playing voice of the
    // same module, sounds so far, with everything that shapes that sound
    // from here on (memories, lines, rings, smoothing, oscillator phases,
    // modulated values), so that it goes on on the same input exactly as
    // `from` would have; `from` is cleared afterwards. Here: the modulated
    // values. A concrete voice with state of its own takes it over and calls
    // this. Audio thread; allocates nothing, waits for nothing.
    virtual void takeSoundOf(VykVoice& from);
    // The outgoing voice lets go of what it took (and is clean for the next
    // takeSoundOf). Here: clearSound.
    virtual void dropSound();
    // Whether this is a module's outgoing voice (which plays what a
    // playing voice gave it, without modulation links of its own).
    bool isOutgoing() const { return outgoing; }
    // What the voice smooths (a value gliding to where a change set it) is
    // at its target at once: nothing sounded through the voice while it
    // glided, so there is nothing to smooth, and what comes next starts
    // where the change left it. Here: the child voice's. A concrete voice
    // that smooths settles its own and calls this. Audio thread; allocates
    // nothing, waits for nothing.
    virtual void settleSmoothing();
    // Forget the child when it is the one given.
    void childVoiceDonePlaying(Corvane::IVoice* child) override;
    void childVoiceDeleted(Corvane::IVoice* child) override;

    // --- Other operations ----------------------------------------------------

    // Every parameter is pushed again through handleParameterChange with the
    // module's value, then the modulations are applied.
    void applyAllParameters();
    // Ends the child voice and starts a new one of the module's current
    // feedback module (or none).
    void customFeedbackPluginChanged();
    // Processes this voice's block `mine` and another voice's block `others`
    // (a voice of the same module), both in place over `frames` frames, in
    // one pass where the class can, with the result renderMix gives each.
    // False when it cannot: nothing was done, the caller renders each
    // alone. False here.
    virtual bool renderMixTogether(VykVoice& other, float** mine, float** others, int frames);
    // The same for four voices of the same module: this voice's block is
    // buffers[0], others[k]'s buffers[k + 1]. False here.
    virtual bool renderMixFour(VykVoice* const others[3], float** const buffers[4], int frames);
    // The same for eight voices of the same module (others[k]'s block is
    // buffers[k + 1]). False here.
    virtual bool renderMixEight(VykVoice* const others[7], float** const buffers[8], int frames);
    // Asks the caches for what the voice's next render of `frames` frames
    // reads: its record and what it plays from. A host block starts on
    // caches that other work has emptied, and each voice's render follows
    // its records from one to the next, so that every miss waits for the
    // one before; asked for all voices first, the misses overlap. Changes
    // nothing.
    // The asking goes one level of records at a time (`stage` 0, 1, ...),
    // all voices at each level before the next, so that a stage reads only
    // addresses the stages before it asked for: followed voice by voice,
    // each record's address would wait for the record before it. Here:
    // stage 0 the first lines of the record, stage 1 the modulated values
    // and the incoming links' slots, stage 2 the links.
    virtual void prefetchForRender(int frames, int stage) const;

    // The owning module.
    VykPlugin* getModule() const { return static_cast<VykPlugin*>(owner); }
    Corvane::IVoice* getChildVoice() const { return childVoice; }

protected:
    // The voice of the module's feedback module that follows this one.
    Corvane::IVoice* childVoice = nullptr;

private:
    // Ends the child voice: it goes back to its module's pool.
    void endChildVoice();
    // The child voice becomes one of the module's feedback module for the
    // note (velocity 0 or below: started released), or none.
    void startChildVoice(unsigned char note, char velocity, unsigned char channel);

    // Set by started() while the module has a feedback module: the child
    // voice starts once the voice knows its note.
    bool childPending = false;
    // Set on the outgoing voice by its module.
    bool outgoing = false;
    friend class VykPlugin;
};

// The modulation target through which modulation links switch a module's
// bypass. Its single parameter is the module's "Bypass" (1 runs): a
// modulated value below 0.5 bypasses the module, 0.5 and above runs it, and
// every playing voice hears of a change. The value itself is not kept.
class VykPlugin::VykBypassModulationProcessor : public Corvane::ModulationTarget {
public:
    explicit VykBypassModulationProcessor(VykPlugin* module);
    ~VykBypassModulationProcessor() override;

    void setModulatedParameterValue(int index, float value) override;
    float getBaseParameterValue(int index) const override;
    // True.
    bool isParameterBipolar(int index) const override;

    bool isOn() const { return on; }
    void setOn(bool enable) { on = enable; }

private:
    VykPlugin* module;
    bool on = true;
};

template <class F>
void VykPlugin::forEachPlayingVoice(F f) const {
    Corvane::IVoiceManager* manager = getVoiceManager();
    if (!manager) return;
    for (int i = 0; i < manager->getNumPlayingVoices(); ++i)
        if (Corvane::IVoice* voice = manager->getPlayingVoice(static_cast<std::size_t>(i)))
            f(*static_cast<VykVoice*>(voice));
}

template <class F>
void VykPlugin::forEachVoice(F f) const {
    Corvane::IVoiceManager* manager = getVoiceManager();
    if (!manager) return;
    for (std::size_t i = 0; i < manager->getCapacity(); ++i)
        if (Corvane::IVoice* voice = manager->getPoolVoice(i)) f(*static_cast<VykVoice*>(voice));
    if (outgoingVoice) f(*outgoingVoice);
}

}  // namespace Vyk
