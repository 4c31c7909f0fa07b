#pragma once
// The engine's plug-in object: the one object a VST 2.4 host creates, talks
// to and deletes for an instance of the instrument. It joins the framework's
// plug-in shell (Corvane::VstPlugin: the host boundary, locks, rings, the
// pool of eight instruments, the fading list) and the script bridge
// (DukglueContextOwner: the instance's script heap), and builds the engine's
// world on them: the event hub (PluginEvents), the project with its content
// (VykProject), the instruments and the timed calls.
//
// The process-wide descriptions read from the main content are nested here:
//   EngineVst::Description  the plug-in description (EngineVstDescriptions.h)
//   EngineVst::Parameters   the host parameter description (same header)
//
// Life of an instance (every step on the host's UI thread):
// - Construction: a new hub, the two descriptions (read from the main
//   content on first use in the process), the framework half. A description
//   without a name (its content missing or unreadable, shown in an alert by
//   the description) leaves the instance inert: no module factory, no hub
//   handlers, and every later host call, open included, answers without
//   building anything. Otherwise the module factory exists and the handlers
//   are on the hub.
// - open (effOpen): the host's rate and block size are taken, the project
//   loads (main content, expansions, user presets, parameter table), the
//   eight instruments are built and started, one becomes current, the host
//   parameters take what the initial preset gives them (what a host reads
//   from open on: the preset's file is read into an instrument of its own,
//   never started, and the values read back from it; the table's defaults
//   when it cannot be read; that instrument gives the displays and the
//   program name too until a load is in place), and the initial preset is
//   asked for 1000 ms later on the UI timer (delayedLoadInitialPreset; a
//   host chunk that is applied or the editor's opening first cancels it). A block that comes
//   before it does not wait out the second: rendering offline, the block
//   waits for the UI lock (a load that another thread has under way ends
//   first) and loads it if nothing has, so that it plays from the first
//   block; in real time
//   the block never waits, and the UI timer's next tick loads it, the
//   block's notes kept until then. Then the script heap is made and every
//   ".js" file directly in "scripts/" of every content runs, the main
//   content first.
// - close (effClose): the heap goes, the hub handlers go; the project and
//   the instruments stay until the destructor.
// - Destruction: the current instrument and every fading one go back to the
//   pool and every instrument is stopped; then the project goes, then the
//   framework half (hub, pool, instruments) and the heap.
//
// The order of the host's acts, decided here for every road: a value set
// (from any thread) is cached at once, read back and shown at once, and
// reaches the modules at the next block (or at once where no block renders
// meanwhile); a load (a preset chosen in the editor or by a script, the
// host's state) replaces every value set before the call that asked for
// it, and what was set since stays over it (VykProjectParameters.h); the
// initial preset takes its place at the instance's open, so that what a
// host sets from open on stays over it however late it arrives. The host's
// program change selects the one program and changes nothing. A suspend
// and the changes of rate and oversampling end every note of every
// instrument (VstPlugin.h).
//
// What the host reads and saves is one model at every moment: the last
// load it made, with every value set since. A load whose content arrives
// from loading threads is that load from its call on (program name,
// values, displays, the state saved), while the instrument before plays on
// untouched until the content is in; the moment before the initial preset
// is in is that preset as read at open. Neither is an exception of any
// road: each reads the instrument the last load went into
// (getInstrument, initialPresetAsRead), and the values set since wait for
// the instrument that plays the load.
//
// Threads: the audio thread runs processReplacing only (an exception that
// escapes a block silences that block and is counted as a caught failure);
// everything else belongs to the UI
// thread, as the framework half arranges for the host's calls.

#include "src/products/vykEngine/DukglueContextOwner.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/PresetEdits.h"
#include "src/products/vykEngine/ScriptApiSupport.h"
#include "src/vstkit/Delegate.h"
#include "src/vstkit/VstPlugin.h"

#include "patterns/ThreadSafety.h"

#include <atomic>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Corvane {
class InternalPlugin;
class VstEditor;
class ParametersDescription;
class PluginDescription;
}  // namespace Corvane

namespace Vyk {

class FileSystem;
class StateScripts;
class VykEffect;
class VykExpansion;
class VykInstrument;
class VykLayer;
class VykMidiPlayer;
class VykModulator;
class VykOsc;
class VykPlugin;
class VykProject;

class EngineVst : public DukglueContextOwner, public Corvane::VstPlugin {
public:
    class Description;
    class Parameters;
    // The two descriptions an instance is built with.
    struct Descriptions {
        Corvane::PluginDescription* description = nullptr;
        Corvane::ParametersDescription* parameters = nullptr;
    };

    // The companion standalone host asks for the install directory with
    // vendorSpecific(kInstallDirectoryQuery, kInstallDirectoryVersion, buffer,
    // size): the answer is the directory, terminated, in the buffer, and the
    // call returns kEngineAcknowledge.
    static constexpr VstInt32 kInstallDirectoryQuery = CCONST('V', 'Y', 'K', '?');
    static constexpr VstIntPtr kInstallDirectoryVersion = CCONST('v', 'y', 'k', '0');
    static constexpr VstIntPtr kEngineAcknowledge = CCONST('V', 'y', 'k', 'E');
    // The most bytes the answer writes, terminating zero included. A host
    // that gives its buffer's size as the call's float argument (1 or more)
    // gets at most that many; a longer directory is cut and still terminated.
    static constexpr size_t kInstallDirectoryAnswerSize = 1024;
    // The name under which the pool's instruments are built.
    static const char* const kInstrumentName;  // "Instrument"
    // Delays on the UI timer.
    static constexpr unsigned int kInitialPresetDelayMs = 1000;
    static constexpr unsigned int kLocalEditorIdleMs = 50;
    // The canDo text of the companion standalone host.
    static const char* const kCompanionHostCanDo;  // "isVykHost"
    // Where every content keeps the scripts that run when playback starts.
    static const char* const kScriptsFolder;  // "scripts/"
    // "Plumrose 2.log": the log file in the user's directory that every alert
    // and every logged failure is written to.
    static const char* const kLogFileName;

    explicit EngineVst(audioMasterCallback audioMaster);
    ~EngineVst() override;

    // ---- Script bridge -----------------------------------------------------------------

    // The bridge's heap and basic functions, the engine's script API
    // (registerScriptApi), then the content's scripts: every
    // ".js" file directly in "scripts/" of every expansion of the project, in
    // the project's order (the main content first), each failure shown as a
    // "Script Error" alert without stopping the rest. Before they run,
    // wantParametersNotifications is cleared. Nothing when no heap could be
    // made. The scripts that states bring from outside the installed
    // content run apart, in a heap of their own made when the first comes,
    // with only the allow-list of StateScriptApi.h (StateScripts.h).
    void registerScripts() override;
    // The file systems that scripts created go (their script objects are
    // invalidated), then the states' heap and the bridge's heap.
    void unregisterScripts() override;
    // In this heap and in the states' heap.
    void invalidateScriptObject(const void* object) noexcept override;

    // ---- Script API of "plugin" (EngineVstScriptApi.cpp) ------------------------------

    // Fills a new heap with the engine's script API, after the bridge's
    // registration and before the content's scripts run: "programName" and
    // the base class of this object's script class, the module classes'
    // bases, "window" = null, every member of "plugin" and "plugin" itself,
    // the module factory, and one global integer per host parameter unless
    // the main content has "scripts/params.js" (ScriptApiSupport.h). A
    // registration that fails leaves no heap. Nothing without a heap.
    void registerScriptApi();
    // The same in `heap`, one of this instance's, with the editor's item
    // classes or without them (the states' heap, which then cuts it to its
    // allow-list); false when it failed (logged), the heap then half
    // filled.
    bool registerScriptApiIn(duk_context* heap, bool withEditorItems);

    // Registers the script classes of the editor's items in a new heap
    // (their constructors and members). Those classes live in the GUI
    // libraries, above the engine, so the product installs the function at
    // start-up and the engine calls it while it registers its own classes.
    // Null (the default): no item classes. The function may throw
    // DukglueError, which fails the registration like any other.
    using FrontEndScriptRegistration = void (*)(duk_context* heap);
    static void setFrontEndScriptRegistration(FrontEndScriptRegistration registration);
    static FrontEndScriptRegistration getFrontEndScriptRegistration();

    // Makes the instance's editor (which registers itself with the plug-in).
    // The editor lives in the GUI libraries, so the product installs the
    // factory at start-up. Null (the default): the framework's plain editor.
    using EditorFactory = Corvane::VstEditor* (*)(EngineVst* engine);
    static void setEditorFactory(EditorFactory factory);
    static EditorFactory getEditorFactory();

    // The natives behind the members of "plugin". UI thread, like every
    // script. An index outside the host parameters is ignored (0 and the
    // empty text for the getters); a value that is not a number is ignored,
    // others are clamped to [0, 1]. Without a current instrument, project or
    // configuration the members read their defaults and write nothing.
    std::string scriptGetParameterName(int index);
    // "isParameterInEffect": whether the host parameter acts on the load
    // the host reads (its target is there and has it in effect; also while
    // the load waits for its content); false outside the table or before an
    // instrument. The editor dims the others, and the host reads "-" for
    // them.
    bool scriptIsParameterInEffect(int index);
    void scriptSetParameter(int index, float value);
    // An index outside the project's table raises a script error.
    void scriptEnableParameterAutomation(int index, bool enable);
    bool scriptIsParameterAutomationEnabled(int index);
    void scriptSetParameterAutomated(int index, float value);
    float scriptGetParameter(int index);
    void scriptInitParameterFromInstrument(int index);
    // The flag of the heap whose script asks: a state's scripts have their
    // own (StateScripts.h), so that they neither hear of changes for the
    // content's scripts nor silence them.
    bool scriptGetWantParametersNotifications() const;
    void scriptSetWantParametersNotifications(bool want);

    std::string scriptGetProgramName();
    void scriptSetProgramName(const std::string& name);
    void scriptLoadUserPreset(const std::string& name);
    void scriptLoadQuickSlotPreset(const std::string& slot);
    void scriptSaveQuickSlotPreset(const std::string& slot);
    std::string scriptGetQuickSlotPresetName(const char* slot);
    // A quick slot's stored sound (a key ending in ".state") reads as the
    // default: scripts recall a slot, they never read it.
    std::string scriptGetConfigurationProperty(const char* key, const char* defaultValue);
    void scriptSetConfigurationProperty(const char* key, const char* value);
    std::string scriptGetInstallDirectory();
    std::string scriptGetVersion();
    void scriptRandomizePreset(const std::string& group, float amount);
    std::vector<std::string> scriptGetInstrumentTags();
    void scriptSetInstrumentTags(const std::vector<std::string>& tags);
    // Replaces a preset already in the user's folder only as the editor's
    // own save action (see EngineVstScriptApi.cpp); a new one whatever asks.
    void scriptSaveUserPreset(const std::string& name);
    void scriptReloadUserInstruments();
    std::string scriptGetStash();
    void scriptSetStash(const std::string& text);
    // "presetEdited": isPresetEdited; "markPresetEdited()": the sound was
    // changed in a way no host parameter shows (PresetEdits::markOtherwise).
    bool scriptIsPresetEdited() { return isPresetEdited(); }
    void scriptMarkPresetEdited() { presetEdits.markOtherwise(); }

    // Lookups in the current instrument's module registry: null for an
    // unknown uid or a module of another kind.
    VykPlugin* scriptGetModule(const std::string& uid);
    std::vector<std::string> scriptFindModules(const std::string& pattern);
    VykModulator* scriptGetModulator(const std::string& uid);
    VykOsc* scriptGetOscillator(const std::string& uid);
    VykEffect* scriptGetEffect(const std::string& uid);
    VykMidiPlayer* scriptGetMidiPlayer(const std::string& uid);
    VykLayer* scriptGetLayer(const std::string& uid);
    void scriptRemoveModule(const std::string& uid);
    bool scriptIsFernlock() const { return false; }
    // New modules: in the layer of layerUid, or (empty layerUid) of the
    // instrument, where oscillators cannot go. A uid already in the registry
    // is not taken: the module keeps a fresh one.
    VykOsc* scriptAddOscillator(const std::string& type, const std::string& uid, const std::string& layerUid);
    VykEffect* scriptAddEffect(const std::string& type, const std::string& uid, const std::string& layerUid);
    VykModulator* scriptAddModulator(const std::string& type, const std::string& uid, const std::string& layerUid);
    VykMidiPlayer* scriptAddMidiPlayer(const std::string& type, const std::string& uid, const std::string& layerUid);
    VykLayer* scriptAddLayer(const std::string& type, const std::string& uid);

    int scriptGetNumExpansions();
    int scriptGetNumUserInstruments();
    VykExpansion* scriptGetExpansion(int index);
    VykExpansion* scriptGetExpansionById(const std::string& id);
    const char* scriptGetUserInstrument(int index);
    // Only paths inside the content (an expansion's folder or archive,
    // VykProject::getContentPaths; symbolic links resolved) open, never the
    // rest of the user folder; the script's heap owns the result until
    // destroyFilesystem or until the heap goes. destroyFilesystem leaves
    // alone what that heap's scripts did not create.
    FileSystem* scriptCreateFilesystem(const std::string& path);
    // A zip file system on a regular file inside the content (whatever its
    // extension); null otherwise.
    FileSystem* scriptCreateZipFilesystem(const std::string& path);
    void scriptDestroyFilesystem(FileSystem* fileSystem);
    // "file" locations read files of the content only (RemoteFiles.h).
    std::string scriptGetRemoteFile(const std::string& url);

    void scriptSendMidiCC(unsigned char channel, unsigned char controller, unsigned char value);
    void scriptSendNoteOn(unsigned char channel, unsigned char note, unsigned char velocity);
    // 0 to 4 half-band stages (the framework clamps other values).
    int scriptGetOversampling();
    void scriptSetOversampling(int stages);
    int scriptGetCrossInstancesVoices();
    int scriptGetBendRangeDown();
    void scriptSetBendRangeDown(double semitones);
    int scriptGetBendRangeUp();
    void scriptSetBendRangeUp(double semitones);

    // ---- Framework half ----------------------------------------------------------------

    // Always the Application Support folder followed by
    // "Ostreline/Plumrose 2/", in directory form, whatever the description
    // says.
    Poco::Path getInstallPath() override;
    // The current instrument's keyboard state (null), mod wheel (0) and pitch
    // bend (0.5): the neutral values without a current instrument. Read by
    // the editor without a lock.
    ::KeyboardState* getKeyboardState() override;
    float getModWheel() override;
    float getPitchBend() override;
    // The editor's hooks around the host's editor open and close.
    //   editorOpen: under the AAX wrapper every runnable queued for the UI
    //   thread runs first; then, under programLock, an instrument without a
    //   loaded preset loads the default program, and the editor (if any)
    //   opens on the host window; false without an editor.
    //   afterEditorOpen: under the companion host (canHostDo "isVykHost"),
    //   localEditorIdle goes on the UI timer every 50 ms.
    //   beforeEditorClose: localEditorIdle leaves the UI timer.
    bool editorOpen(void* window) override;
    void afterEditorOpen() override;
    void beforeEditorClose() override;
    // A host state text, under programLock: the default chunk text or an
    // empty state (a text of at most 2 characters, or an object with only
    // blanks between its braces) loads the default program; anything else
    // is the instrument's state (false without one). An instrument that
    // plays notes is not reloaded under them (sounding notes would stop dead
    // in one sample, notes struck meanwhile would wait): the state loads
    // into a spare that takes its place once loaded, while the old one plays
    // on, then plays out and fades, as a preset load does (applyLoad); only
    // one that plays nothing yet loads in place. instrumentStateLoaded is
    // raised once, with no sender, after the state is in place. Only a state
    // that was applied takes the initial-preset call off the UI timer. A
    // refused one leaves the instance as it was and is kept: getChunk hands
    // it back to the host while nothing of the sound changes (what played
    // then, or the initial preset that loads by itself after it, plays on
    // as it was), so saving the project writes nothing else over it; at the
    // first change, a preset chosen or another state applied, the host
    // saves what plays.
    bool loadProgram(const std::string& text) override;
    using Corvane::VstPlugin::loadProgram;
    // Takes the pending initial-preset call off the UI timer and asks the
    // project for its initial preset; true.
    bool loadDefaultProgram() override;
    // effOpen: startPlayback(), then registerScripts(). Nothing for an inert
    // instance, or when playback has started already.
    void open() override;
    // effClose (after the framework's own preparations): the heap goes, then
    // the hub handlers.
    void close() override;
    // The framework's block; an exception that escapes it is dropped (the
    // block's output is then whatever the framework left in it). Before it,
    // a block that finds its instrument not ready has the load under way
    // or the initial preset put in place first (offline) or the initial
    // preset asked for at the next tick (real time; see the top).
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;
    // Always the whole state (the preset flag is not looked at): the last
    // load the host made with every value set since (stateForHost). A
    // refused host state is handed back instead while that has not changed
    // since (see loadProgram). The default chunk text only where there is
    // no preset to name (the initial preset could not be read, and nothing
    // was loaded). What scripts and states add is bounded so that it reads
    // again (VykInstrument::unreadableBecause); should it not, one alert
    // says why, until it reads again. It takes nothing a block needs.
    VstInt32 getChunk(void** data, bool isPreset = false) override;
    // The last load the host made (the instrument it went into, also while
    // it waits for its content; before the initial preset is in, that
    // preset as read at open) as its modules hold it, with the host values
    // that have not reached them yet laid over it as they will hold them
    // (VykProject::Parameters::layOver): read as published, never by taking
    // the instrument from the blocks. The default chunk text when there is
    // no such state. UI context.
    std::string stateForHost() override;
    // The framework's setChunk (a chunk from another thread comes back here
    // on the UI thread). A chunk larger than a state may be
    // (VykInstrument::kMaxStateBytes) is refused at once, before anything
    // copies it, with one alert: -1, and the instrument keeps what it has.
    VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset = false) override;
    // The companion host's install-directory query (above); every other call
    // goes to the framework.
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
    // The program name of the last load the host made (also while it waits
    // for its content); before the first, the initial preset's, as read at
    // open ("Default" when it could not be read).
    void getProgramName(char* name) override;

    // ---- What the sound was made from ---------------------------------------------------
    // Whether the sound the host reads is its preset as that loaded, for
    // the editor, which marks it edited and asks before a click loads the
    // preset again over the changes (PresetEdits.h). Set by every load made,
    // whatever the road; a rebuild for a new rate or block size is no load.
    // For a host state, the baseline is what the content's preset of its
    // program name gives, read apart (the state's own values when the
    // content has no preset of that name or it cannot be read), so that a
    // session edited before it was saved is edited when it is restored,
    // whichever build saved it (presetEdits). The rule on the host
    // parameters' values as the host reads them. UI context.
    bool isPresetEdited();

    // ---- Timed calls (UI timer) ---------------------------------------------------------

    // The editor's idle under the companion host: true (stay) with an
    // editor, false (leave the timer) without.
    bool localEditorIdle(void*& data);
    // One shot, 1000 ms after open: the project's initial preset. False.
    bool delayedLoadInitialPreset(void*& data);
    // Every second on the UI timer: the streaming underruns the audio
    // thread counted go to the log (at most a line a minute); true.
    bool logStreamingUnderruns(void*& data);

    // ---- Host parameters (EngineVstParameters.cpp) -------------------------------------
    // The project's parameter table (VykProjectParameters.h) carries host
    // values to the current instrument's modules and back.

    // A host change (or the randomiser's), from open on: the framework's
    // setParameter (cached at once, the controls told on the UI thread).
    // One made before the first preset arrives is kept and reaches its
    // modules once the initial preset is in place, over it.
    void setParameter(VstInt32 index, float value) override;
    // The table's cached value; 0 without a current instrument.
    float getParameter(VstInt32 index) override;
    // The table's display text without its unit, rounded as the module
    // shows it ("10" for 0.097 of a percentage; a time to three significant
    // digits, "643" ms; "-inf" for a level of no gain), or "-" when the
    // loaded preset lacks the parameter's target or the parameter is out
    // of effect (the editor dims its control); printable ASCII only; cut to
    // AudioEffect::kParamTextSize bytes, its terminating zero included;
    // empty without a current instrument or for an index outside the table.
    // It shows the latest value set at once, whether or not it has reached
    // the modules yet, on the modules of the instrument the last load went
    // into (before any, the initial preset as read at open).
    void getParameterDisplay(VstInt32 index, char* text) override;
    // The unit of that display: "%" for a plain number (a percentage of the
    // range), the text after the number otherwise ("dB", "ms", "s"; "dB" for
    // "-inf"); empty for a text without a number, for "-", without a current
    // instrument or for an index outside the table. At most
    // kVstMaxParamStrLen bytes.
    void getParameterLabel(VstInt32 index, char* text) override;
    // Any thread, no waiting lock: the table caches the value at once
    // (getParameter reads it back) and it reaches the current instrument's
    // modules at the start of the next block (a state saved meanwhile holds
    // it, laid over the modules' state: getChunk); at once, under a try of
    // the instrument lock (which blocks only try), where no block may render
    // it (VstPlugin::blockMayRender: the thread that renders, between two
    // blocks, or a suspended host); while a preset loads into the
    // instrument, into a spare or before the first one, at the first block
    // after the load (the UI context gives it to a spare that awaits its
    // content, or to the initial preset as read, for what the host reads).
    // No thread beside the blocks takes the processing lock for it.
    // No change is lost; later ones of one parameter merge. Then, while
    // scripts want it, "plugin.whenParameterChanged(i,v)" is evaluated on the
    // UI thread (at once there; from the audio thread through the
    // audio-to-UI ring, which allocates nothing; from other threads through
    // the global UI-thread queue).
    void applyParameterChange(int index, float value) override;
    // The block's start, or a thread where no block renders meanwhile: the
    // waiting changes reach the modules when the instrument lock and the
    // module registry's lock are free (tried only).
    void applyPendingParameterChanges() override;
    // The table's cached value of one parameter read back from the modules
    // of the load the host reads (loadTheHostReads: also while it waits for
    // its content, never the instrument before it that still plays), unless
    // a value set since has not reached them; nothing without one. UI
    // context.
    virtual void initParameterFromInstrument(int index);
    // The instrument whose load the host reads (program name, values,
    // displays, the state saved), and the editor with it: the one the last
    // load went into (a spare that waits for its content included), or,
    // before any, the initial preset as read at open; null when there is
    // none. UI context.
    VykInstrument* loadTheHostReads();
    // The automation flag of the project's table (the process-wide
    // description's before a project exists; setting it then changes
    // nothing). Setting it for an index outside the table throws
    // std::out_of_range.
    bool canParameterBeAutomated(VstInt32 index) override;
    void enableParameterAutomation(int index, bool enable);
    // While on (from playback start), edit gestures also run the scripts
    // "beginEdit(i)" / "endEdit(i)".
    void setBeginEditForwardMode(bool on) { beginEditForwardMode = on; }
    // A user's gesture on a control: an index outside the table does nothing
    // (true); otherwise the script (see above), then the framework tells the
    // host and gives its answer.
    bool beginEdit(VstInt32 index) override;
    bool endEdit(VstInt32 index) override;
    // The notice of a change made off the UI thread: the framework's (the
    // editor follows), and, for kNoticeScripts while the scripts want
    // parameter notifications, "plugin.whenParameterChanged(i, v)" with the
    // value current now.
    static constexpr std::uint8_t kNoticeScripts = kNoticeSubclass;
    void deliverParameterNotice(int index, std::uint8_t kinds) override;
    // The UI timer's script call (Corvane::MainTimer::Kind::Script): runs
    // "plugin.whenParameterChanged(i, v)" for each parameter noticed since
    // (once per parameter, with the value current now), each letting host
    // calls that wait for the UI thread in between its steps.
    bool deliverScriptNotices(void*& data);
    // The hub's instrumentStructureChanged: the parameter table settles
    // again which targets the instrument has (what getParameter reads).
    void onInstrumentStructureChanged(const void* sender, VykInstrument*& instrument);

    // ---- Instruments ----------------------------------------------------------------------

    // The instrument presets load into: the spare being loaded during a hot
    // swap, else the current instrument, as a VykInstrument; null when there
    // is none.
    VykInstrument* getInstrument();
    const VykInstrument* getInstrument() const;
    // The instrument the audio block renders, as a VykInstrument, or null.
    VykInstrument* getCurrentInstrument() const;
    // The module of that unique id in the current instrument's registry, or
    // null.
    Corvane::InternalPlugin* findInternalPlugin(const std::string& uniqueId);
    const Corvane::InternalPlugin* findInternalPlugin(const std::string& uniqueId) const;

    // Loads a preset (EngineVstPresets.cpp): "presets/" + name of the
    // expansion (the user presets without one), or the quick slot `name`.
    // While the instrument plays notes (isReady), a spare loads it and
    // replaces the current instrument, which fades out over 1000 ms and
    // goes back to the pool by itself (the hot swap); otherwise the
    // instrument loads it in place. While it loads, instrumentStateLoaded is
    // held back; afterwards the instrument's program name is the preset's
    // base name, instrumentStateLoaded is raised once with the current
    // instrument as sender, and the host is asked to refresh its display.
    // A preset that cannot be found or read changes nothing: no swap, no
    // program name, no notification; one alert names its file and why.
    // When that preset is the initial one and nothing was loaded before, a
    // plain sound (loadPlainSound) is loaded instead and the alert says so,
    // so that the instrument does not stay silent. Nothing without an
    // instrument. Returns whether the preset was applied.
    bool loadInstrumentState(const std::string& name, const VykExpansion* expansion, bool quickSlot);
    // Loads a plain sound built in (one analog oscillator under an envelope,
    // its modules named as the content's presets name theirs) as preset
    // "Plain Sound", the way a preset loads. UI thread.
    bool loadPlainSound();
    // Applies a load to the instrument, or, while it plays notes (isReady:
    // sounding or not), to a spare, which then takes the instrument's place
    // (the old one fades out). The spare comes from the pool, or, with none
    // free, is a fading instrument cut short (takeFadingInstrument); only an
    // instrument that plays nothing yet loads in place, so that a note
    // struck during a load plays at once on the old sound, and on the new
    // one from the swap on. A load that fails leaves the sounding instrument
    // current. instrumentStateLoaded is held back meanwhile (for a load in
    // place only with holdInPlace); once the load is in place it is raised
    // once (with the current instrument as sender when `currentAsSender`,
    // else none). With `refreshHost` the host is told at once that its
    // display is out of date: from the load's call on, what it reads (the
    // program name, the values, the displays) is the load's. While the
    // host does not render offline, the samples and impulses of the load
    // are read and prepared on loading threads (BackgroundContentLoads):
    // the load is in place once they have arrived (finishLoad), whatever
    // suspend, rate or block size came meanwhile (the spare prepares them
    // again for it). Until then the sounding instrument plays on as
    // before, untouched (the values set since the load wait for it), and a
    // load that follows goes into the spare that waits. UI thread.
    // The load replaces what was set before it was made: before the call
    // that asked for it, or at the instance's open for the initial preset
    // (loadOrder); what was set since stays over it. A load applied that
    // is not the initial preset's takes that preset's call off the timer:
    // it is the last load made.
    bool applyLoad(const std::function<bool(VykInstrument*)>& load, bool holdInPlace, bool currentAsSender,
                   bool refreshHost);

    // Whether a load waits for the content it left to loading threads.
    // Any thread.
    bool isLoadWaitingForContent() const { return loadWaiting.load(std::memory_order_acquire); }
    // Waits for that content (bounded by the loading threads' work) and
    // puts the load in place: an offline render's next block does, and so
    // can a test. UI thread; nothing when no load waits.
    void finishLoadWaitingForContent();

    // ---- Hub handlers -------------------------------------------------------------------

    // Evaluates the text in the heap (errors shown) and puts the result
    // text in its place; nothing without a heap. Text raised while a script
    // of the states' heap runs (a file it imports, a macro it sets off) runs
    // there.
    void onExecuteJavascript(const void* sender, std::string& text);
    // A state's own script: queued for the states' heap (made when needed),
    // when its state is the one loaded (an earlier state's, or one of a load
    // that failed, is dropped) and the module that carries it is of the
    // instrument that state went into.
    void onExecuteStateJavascript(const void* sender, PluginEvents::StateScript& script);
    // A preset of an expansion, a user preset, a quick slot: loadInstrumentState.
    void onLoadInstrumentState(const void* sender, const PluginEvents::PresetLocation& location);
    void onLoadUserInstrumentState(const void* sender, const std::string& name);
    void onRecallInstrumentInQuickSlot(const void* sender, const std::string& slot);
    // After a preset load: the script's "plugin.whenPresetChanged()", not
    // under the instrument's lock (the instrument may play already: a block
    // must never find it held); a missing method or a script error is
    // dropped.
    // A state's is queued for the states' heap.
    void onInstrumentStateLoaded(const void* sender, void*& argument);
    // Every host parameter of the group ("*": every one that has a group)
    // gets a new value drawn from the process-wide generator, in index order.
    void onRandomizePresetRequested(const void* sender, const PluginEvents::RandomizeRequest& request);
    // The script's "plugin.whenPadLearned(pad)"; errors are dropped. A
    // state's is queued for the states' heap.
    void onMidiPadLearnedNoteChanged(const void* sender, const std::string& pad);

    // ---- Read access ----------------------------------------------------------------------

    PluginEvents* getPluginEvents() const;
    // The owner of the heap of the scripts that states bring
    // (StateScripts.h); null before open.
    StateScripts* getStateScripts() const { return stateScripts.get(); }
    // The instance's content; null before open.
    VykProject* getProject() const { return project.get(); }
    // Set when playback starts.
    bool isBeginEditForwardMode() const { return beginEditForwardMode; }
    // Whether scripts want every applied host parameter change reported.
    bool wantsParametersNotifications() const { return wantParametersNotifications; }
    void setWantParametersNotifications(bool want) { wantParametersNotifications = want; }
    // The same for a state's scripts (their own flag, false in each new
    // heap of theirs).
    // Threads: read from any thread (an atomic), written on the UI thread.
    bool stateWantsParameterChanges() const { return stateWantsParameters.load(); }
    void stateWantsParameterChanges(bool want) { stateWantsParameters.store(want); }

protected:
    // open's first half: rate and block size from the host, the project, the
    // pool, the current instrument, the initial-preset call.
    void startPlayback();
    // Puts the current instrument and every fading one back into the pool
    // and stops every instrument of the pool (the destructor does this
    // before the pool goes). UI thread; a second call finds nothing to do.
    void releaseInstruments();
    // UI timer: one free instrument of the pool that still holds its last
    // load's modules lets go of them (one a tick, so that no tick holds the
    // UI thread long). Without it each instrument kept what it last held
    // until its next load: memory that grew, over many loads, to the pool's
    // eight instruments' worth in every instance.
    void tendFreePlugins() override;

public:
    // UI thread: how many of the pool's instruments hold a load's modules
    // (the one that plays, a spare, fading ones and free ones not yet let go).
    std::size_t instrumentsHoldingContent() const;

protected:
    // Takes this object's calls off the UI timer (close and the destructor).
    void removeTimedCalls();

private:
    EngineVst(audioMasterCallback audioMaster, const Descriptions& descriptions);
    // The preset's name without folders and extension: "Leads/Big.vykp" and
    // "Leads\Big.vykp" give "Big".
    static std::string presetBaseName(std::string name);
    void subscribe();
    void unsubscribe();
    // The project's initial preset, marked as such (loadingInitialPreset),
    // at its place at the open (`atOpen`: what a host set since stays over
    // it; the timer, the editor, an offline block bring it) or as a host's
    // act made now (a default state, a program change). Takes the
    // initial-preset call off the UI timer.
    void loadInitialPresetKeepingUnreadChunk(bool atOpen);
    // The host value of every parameter as the initial preset's file sets
    // it once `loading` (the instrument it will load into, as it stands)
    // loads it: read apart, nothing loaded into the instance; empty when
    // the file cannot be read. UI thread.
    // The instrument the file was read into is kept (initialPresetAsRead):
    // it gives the displays and the program name until a load is in place.
    std::vector<float> initialPresetValues(const VykInstrument& loading);
    // The host value of every parameter as preset `name` of `expansion`
    // sets it once `loading` (as it stands) loads it, read apart; empty when
    // the file cannot be read. With `kept`, the instrument it was read into
    // goes there. UI thread.
    std::vector<float> presetValuesReadApart(const std::string& name, const VykExpansion* expansion,
                                             const VykInstrument& loading, std::unique_ptr<VykInstrument>* kept);
    // After a host state is applied: what it was made from (presetEdits).
    // UI thread.
    void takeWhatTheHostStateWasMadeFrom();
    // Where the host's displays are read: the modules of the load the host
    // reads (loadTheHostReads).
    const Corvane::InternalPluginRegistry* displayRegistry();
    // The values waiting for a block reach that instrument's modules now
    // when no block renders it (a spare that waits for its content, the
    // initial preset as read), so that what it shows and saves follows
    // them whole (a display another parameter dims, a save). Nothing while
    // a load is under way. UI context.
    void settleWhatTheHostReads();
    // The values waiting for a block reach the modules now unless a block
    // may render the instrument on another thread
    // (VstPlugin::blockMayRender); then the next block gives them. Any
    // thread but the audio thread inside a block.
    void applyRequestsWhereNoBlockRenders();
    // A state chunk stored off the UI thread: its place among the host's
    // acts is taken as it is stored, and used as it loads.
    void chunkStoredForLater() override REQUIRES(pendingChunkLock);
    void storedChunkTaken() override REQUIRES(pendingChunkLock);
    // Before a block whose instrument is not ready, or while a load waits
    // for its content: offline, the block waits for the UI context (a load
    // under way on another thread ends first), loads the initial preset if
    // nothing has, and puts a load waiting for its content in place; in
    // real time it never waits (the initial preset is asked for at the next
    // tick). Audio thread, not inside a block.
    void beforeBlock();
    // The states' heap's owner when `heap` is its heap, else this object.
    DukglueContextOwner* heapOwnerFor(duk_context* heap) override;
    // Whether the script calling the running native is a state's (runs in
    // the states' heap).
    bool calledByStateScript() const;
    // The engine's notification `name(arguments)` ("beginEdit"): run in the
    // instance's heap as given (with mayLetHostCallsIn, only where nothing
    // but the UI lock is held: the UI timer's script work, the script lets a
    // host call waiting for the UI lock in between its steps), and queued
    // for the states' heap, which runs it where it defines it.
    void notifyScripts(const std::string& name, const std::string& arguments, bool mayLetHostCallsIn = false);
    // "plugin.whenParameterChanged(i, v)": in the instance's heap at once
    // while its scripts want it, and for the states' heap while theirs do
    // (at the UI timer's next script work, with the value current then).
    void notifyParameterChange(int index, float value, bool mayLetHostCallsIn);
    // Whether any heap's scripts want parameter notifications.
    bool scriptsWantParameterChanges() const;

    // The states whose scripts may run: each load that begins gets a new
    // number, which the modules it reads give their scripts
    // (PluginEvents::scriptsState); once it is applied, its number is the
    // loaded state's, and the states' heap of the state before ends with
    // all it holds. UI thread.
    unsigned beginStateLoad();
    void endStateLoad(unsigned load, bool applied);
    // Whether a module of that registry is of the instrument the state
    // loaded last went into (getInstrument(): while it waits for its
    // content, not the one that still sounds); null: no module, true.
    bool isLoadedRegistry(const void* registry);

    // The load waiting for its content: the instrument it went into (a
    // spare that takes the current one's place, or the current one itself),
    // how it is announced, and the host values' stamps when it began.
    struct WaitingLoad {
        VykInstrument* instrument = nullptr;
        bool swap = false;
        bool engineAnnounces = true;
        bool currentAsSender = true;
        std::vector<std::uint32_t> stamps;
    };
    // Puts the waiting load in place: the swap when it went into a spare,
    // the announcement. UI thread.
    void finishLoad();
    // The fading instrument nearest the end of its fade (the first of the
    // list when none has begun), taken out of the list (its sound ends
    // there), for a load that found no spare in the pool; null when none
    // fades. UI thread, no lock: the instrument is taken out of the fading
    // list and the block under way, if any, is waited for (it may still
    // render it; VstPlugin::waitForBlockUnderWay).
    Corvane::InternalPlugin* takeFadingInstrument();
    // The instrument's content has all arrived: the load that waited for it
    // is finished.
    void onInstrumentContentArrived(const void* sender, VykInstrument*& instrument);

    // ---- Members, in declaration order ----------------------------------------------------

    // The instance's content; made by startPlayback, deleted by the destructor.
    std::unique_ptr<VykProject> project;
    // Held for the whole of editorOpen and loadProgram.
    Corvane::Mutex programLock;
    bool beginEditForwardMode = false;
    // Read by host parameter changes on any thread.
    std::atomic<bool> wantParametersNotifications{false};
    std::atomic<bool> stateWantsParameters{false};
    // Whether this object's handlers are on the hub.
    bool subscribed = false;
    Corvane::Delegate<EngineVst, void*> initialPresetCall;
    Corvane::Delegate<EngineVst, void*> localEditorIdleCall;
    Corvane::Delegate<EngineVst, void*> underrunLogCall;
    Corvane::Delegate<EngineVst, void*> scriptNoticesCall;
    // Parameters whose change the scripts are to hear of (UI thread).
    std::vector<bool> scriptNotices;
    bool scriptNoticesPending = false;
    // A host state that could not be applied, kept for getChunk (empty:
    // none), and the state it stands for (what played when it was refused,
    // or the preset that loaded by itself after it; none until then): once
    // what plays differs, getChunk hands over what plays. UI thread.
    std::string unreadChunk;
    std::optional<std::string> unreadChunkStandsFor;
    // Why the last state getChunk handed over would not read again (the
    // alert told; empty: nothing to tell); UI thread.
    std::string toldUnreadable;
    // Set while the initial preset loads on its own (timer or editor): that
    // load does not replace an unread host state.
    bool loadingInitialPreset = false;
    // The parameters' set counts at open, the initial preset's place among
    // the host's acts; the place the load about to begin takes when it is
    // not made now (null: now). UI thread.
    std::vector<std::uint32_t> openOrder;
    const std::vector<std::uint32_t>* loadOrder = nullptr;
    // A state chunk stored off the UI thread takes its place at the call
    // that stored it (guarded by the framework's pending-chunk lock), and
    // that place while it loads (UI thread).
    std::vector<std::uint32_t> storedChunkOrder GUARDED_BY(pendingChunkLock);
    std::optional<std::vector<std::uint32_t>> takenChunkOrder;
    // The initial preset as read at open (never started): the displays and
    // the program name until a load is in place (UI thread). It goes with
    // the other instruments (releaseInstruments), never while the content
    // of a load arrives: that may come while a host exits with the instance
    // open.
    std::unique_ptr<VykInstrument> initialPresetAsRead;
    // The initial-preset call is on the UI timer (written on the UI thread,
    // read by blocks); a block asked for it at the next tick; when it was
    // scheduled (run loop clock, microseconds).
    std::atomic<bool> initialPresetPending{false};
    std::atomic<bool> initialPresetAsked{false};
    int64_t initialPresetScheduledAt = 0;
    // The spare being loaded during a hot swap (one of the pool's), also
    // while it waits for its content, or null; the host's parameter changes
    // on other threads read it.
    std::atomic<Corvane::InternalPlugin*> pendingInstrument{nullptr};
    // The load waiting for its content (UI thread), and whether there is
    // one (any thread: an offline block looks).
    std::optional<WaitingLoad> waitingLoad;
    std::atomic<bool> loadWaiting{false};
    // The file systems that this heap's scripts created.
    ScriptApi::ScriptFileSystems scriptFileSystems{*this};
    // The state loaded (its number), how many loads began, and the loads
    // under way, innermost last (UI thread).
    unsigned loadedState = 0;
    unsigned stateLoadsBegun = 0;
    std::vector<unsigned> stateLoadsUnderWay;
    // The heap of the scripts that states bring (made by registerScripts,
    // its heap when the first such script comes).
    std::unique_ptr<StateScripts> stateScripts;
    // What the sound the host reads was made from, and whether it was
    // edited since (isPresetEdited). The baseline in the UI context, the
    // flag on any thread.
    PresetEdits presetEdits;
};

}  // namespace Vyk
