#pragma once
// The framework half of every plug-in instance: the object the host talks
// to through the VST 2.4 interface. The engine's plug-in object derives from
// it, overrides some of its operations and calls the versions here for the
// common work.
//
//     class MyPlugin : public Corvane::VstPlugin {
//     public:
//         explicit MyPlugin(audioMasterCallback host)
//             : VstPlugin(host, new Corvane::LocalEvents(this), &description(), &parameters(), nullptr) {}
//         void open() override {        // playback starts: make the root plug-in
//             synth.start(getEvents());
//             setRootPlugin(&synth);
//         }
//     };
//
// What it does:
// - Lifecycle: construction (below), open, suspend and resume, close
//   (beforeDelete), destruction. The instance registers with the process's
//   instance tracker; when the last instance goes, every process-wide
//   singleton is destroyed (a later instance builds them again). The first
//   instance starts the toolkit's message thread (the UI run loop: timer
//   ticks, posted calls) and the last one stops it.
// - Rate, block size, oversampling (0 to 4 half-band decimator stages) and
//   tempo, announced on the hub with the processing values (host values times
//   the oversampling factor).
// - The audio block (processReplacing): host MIDI, the editor's and scripts'
//   MIDI (two generators), the root internal plug-in's render at the
//   oversampled rate, the instruments fading out after a preset swap,
//   decimation, the meters. See VstPluginAudio.cpp.
// - Host parameters, programs and the state chunk (the root plug-in's JSON
//   state as text). See VstPluginParameters.cpp.
//
// Threads. "The UI thread" is the toolkit's UI context (platform/vstgui
// uicontext.h): the message thread during a step, or a host thread while it
// holds the UI lock. The host's calls that belong on the UI thread (open and
// close, programs and chunks, names and displays, editor and vendor-specific
// calls, and the rate and block-size changes that rebuild the instrument)
// take the UI lock for their duration on any host thread, except from inside
// a running block, which never takes it: a state chunk set there is stored
// and loaded on the UI thread at the next tick. A host's audio thread
// between blocks (an offline host's only thread) gets the state at once.
// A host's editor idle call runs a step of the UI loop on that host's thread
// (VSTGUI::RunLoop::hostIdle), which then drives the editor instead of the
// message thread: from the first idle call until the editor closes, its
// window events (and so its gestures and automation) are handled in the
// host's idle calls only (AEffGUIEditor::claimForHostIdle). Calls back to the host that it may hand to its own GUI
// thread and wait for there (automation, begin and end edit, display
// updates, window sizes) are never made under the UI lock: in the UI
// context they wait until the calling thread lets go of it.
// The hub's sampleRateChanged and blockSizeChanged are raised while the
// processing lock is held (no block runs meanwhile): their listeners must
// not take it. The processing lock is the block's and the host's
// reconfigurations' (rate, block size, oversampling, suspend and resume)
// only: a preset swap publishes the new instrument and hands the old one to
// the fading list without a lock (publishRootPlugin, FadingPlugins.h), so
// that no load ever makes a block wait.
//
// An instance whose description is not complete (an empty name, or only the
// plug-in's identity, PluginDescription::isComplete) is inert: it answers
// the host with the description's identity (unique id, names, version,
// synth flag, channel counts) but renders nothing of its own.

#include "patterns/LockFreePtrPool.h"
#include "patterns/ThreadSafety.h"
#include "patterns/Registry.h"
#include "patterns/Singleton.h"
#include "patterns/ThreadIdentity.h"
#include "platform/vst2/audioeffectx.h"
#include "platform/vstgui/uicontext.h"
#include "src/vstkit/BlockSizeBuffers.h"
#include "src/vstkit/Delegate.h"
#include "src/vstkit/FadingPlugins.h"
#include "src/vstkit/HalfBandDecimator.h"
#include "src/vstkit/HostMidiEvents.h"
#include "src/vstkit/LocalEvents.h"
#include "src/vstkit/MidiEvents.h"
#include "src/vstkit/MiniHostAwareFx.h"
#include "src/vstkit/VstPluginAccess.h"

#include <Poco/Path.h>

#include "platform/vstgui/ccolor.h"

#include <atomic>
#include <thread>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KeyboardState;  // vsthost/KeyboardState.h

namespace Poco {
class File;
}

namespace Corvane {

class Configuration;
class InternalPlugin;
class ParametersDescription;
class PluginDescription;
class VuMeterProvider;
class VstPlugin;

// The live plug-in instances of the process, each entered under its own
// address. A singleton: it goes with the others when the last instance does.
class VstInstancesTracker : public Registry<VstPlugin*, VstPlugin*> {
    CORVANE_SINGLETON(VstInstancesTracker)
private:
    VstInstancesTracker() = default;
    ~VstInstancesTracker() override = default;
};

class VstPlugin : public AudioEffectX, public MiniHostAwareFx {
public:
    // The state chunk the host gets when the root plug-in has no state (or a
    // state text of at most 2 characters); loading it back loads the default
    // program. 69 characters.
    static const char* const _defaultChunkContents;
    // Oversampling stages the decimators exist for.
    static constexpr int kMaxDecimators = 4;
    // Capacity of the fading list and of the instrument pool.
    static constexpr int kMaxFadingPlugins = FadingPlugins::kCapacity;
    // Events per list of each MIDI generator.
    static constexpr unsigned int kGeneratorCapacity = 256;
    // Window of the input and output meters.
    static constexpr float kVuWindowMs = 50.0f;
    // Below this host rate every block is silent.
    static constexpr float kMinimumSampleRate = 44100.0f;
    // The host rates taken at all: setSampleRate refuses a rate outside them
    // (or not finite), keeps the rate it had and says so in one alert.
    static constexpr float kLowestSampleRate = 8000.0f;
    static constexpr float kHighestSampleRate = 768000.0f;
    // Room of the texts the display helpers write, terminating zero included.
    static constexpr size_t kDisplayTextSize = 72;

    // Builds the instance on the host's UI thread (it takes the UI lock
    // itself). `events` is the instance's hub, owned from now on (deleted at
    // the end of the destructor; a null hub is replaced by a new one). The
    // descriptions are not owned and must outlive the instance; a null one
    // counts as empty. `rootPlugin` is not owned and may be null (the engine
    // gives none and sets one when playback starts).
    VstPlugin(audioMasterCallback audioMaster, LocalEvents* events, PluginDescription* pluginDescription,
              ParametersDescription* parametersDescription, InternalPlugin* rootPlugin);
    ~VstPlugin() override;

    // ---- Operations added to AudioEffectX's, in slot order --------------------

    // The description's install path (a directory).
    virtual Poco::Path getInstallPath();
    // The providers, or null when the description asks for no such meter.
    virtual VuMeterProvider* getOutputVuMeterProvider();
    virtual VuMeterProvider* getInputVuMeterProvider();
    // Feed the output and input meters (when they exist) with one block.
    virtual void processVuMeters(const float* const* channels, int frames);
    virtual void processInputVuMeters(const float* const* channels, int frames);
    // Whether the plug-in wants an on-screen keyboard (true), can be resized
    // (false), and the resize itself (nothing).
    bool hasKeyboard() override;
    bool canResize() override;
    void doResize(int width, int height) override;
    // The companion host's colour scheme: the skin colours
    // "ColorScheme.Foreground1" (white), "ColorScheme.Foreground2" (grey) and
    // "ColorScheme.Background" (black), as red * 65536 + green * 256 + blue;
    // true.
    bool getColorScheme(int* rgb) override;
    // The current instrument's keyboard state (null), mod wheel (0) and
    // pitch bend (0.5), polled by the editor.
    virtual ::KeyboardState* getKeyboardState();
    virtual float getModWheel();
    virtual float getPitchBend();
    // Makes a host parameter value take effect: the root plug-in's parameter
    // of the same index, when it has one.
    virtual void applyParameterChange(int index, float value);
    // At the start of every rendered block, under the processing lock after
    // the UI-to-audio ring: a subclass that defers parameter changes applies
    // them here. Nothing by default. Must not block or allocate.
    virtual void applyPendingParameterChanges();
    // Whether the calling thread is inside a block (processReplacing of any
    // instance): the host calls it makes then do not wait for the UI lock.
    static bool insideBlock();
    // The host closes the instance (before the destructor): closing is set,
    // the audio-to-UI drain leaves the UI timer and every runnable queued on
    // the global UI-thread queue runs now.
    virtual void beforeDelete();
    // Loads the default program; false and nothing loaded here.
    virtual bool loadDefaultProgram();
    // A state text: the default chunk text or a text of at most 2 characters
    // loads the default program; anything else goes to the root plug-in's
    // state reader (false without a root plug-in). The reader's result.
    virtual bool loadProgram(const std::string& text);
    // Inside loadProgram(text) called by setChunk: the host's chunk `text`
    // is, which setChunk lets go once loadProgram returns; the overriding
    // loadProgram may take its contents (`text` then holds what it is
    // swapped with), so that a chunk it keeps (a refused one, handed back
    // to the host) is not copied. Null for any other text.
    std::string* chunkToTake(const std::string& text) const { return &text == chunkLoading ? chunkLoading : nullptr; }
    // The whole file as text, then loadProgram(text); false when it cannot be
    // read.
    virtual bool loadProgram(const Poco::File& file);
    // beforeSaveProgram(), then the root plug-in's state text into the file
    // (created or truncated). False without a root plug-in or when the file
    // cannot be written.
    virtual bool saveProgram(const Poco::File& file);
    // Called right after the editor opened and right before it closes: the
    // editor layer restores and saves its view state here. Nothing here.
    virtual void afterEditorOpen();
    virtual void beforeEditorClose();
    // Opens the editor, if any, on the host's window; false without one.
    virtual bool editorOpen(void* window);
    // A hook before the state is read for the host or a file; nothing here.
    virtual void beforeSaveProgram();
    // The state text getChunk hands the host (before the default text
    // stands in for an empty one): the root plug-in's state here, empty
    // without one.
    virtual std::string stateForHost();
    // Hub handlers (see the .cpp files).
    virtual void onSetParameterRequested(const void* sender, const LocalEvents::ParameterChange& change);
    virtual void onLoadProgramRequested(const void* sender, const std::string& path);
    virtual void onSaveProgramRequested(const void* sender, const std::string& path);
    virtual void onGetInstallDirectoryRequested(const void* sender, std::string& directory);
    // The channel of the editor's MIDI requests sent with channel 255 (0).
    virtual int getDefaultMidiOutChannel();

    // ---- AudioEffectX operations ---------------------------------------------

    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
    // A suspend ends every note of every instrument, the one that plays and
    // those fading out, after taking the MIDI handed for a block that never
    // came (endSoundingNotes).
    void suspend() override;
    void resume() override;
    // A rate that is not finite or lies outside kLowestSampleRate to
    // kHighestSampleRate is refused: the previous rate stays, and one alert
    // says so (not again while the host repeats the same refused rate). A new
    // rate ends every note as a suspend does, and the fading instruments go
    // back to the pool.
    void setSampleRate(float rate) override;
    // Whether setSampleRate takes `rate`.
    static bool isSaneSampleRate(float rate);
    void setBlockSize(VstInt32 frames) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void setParameterAutomated(VstInt32 index, float value) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    VstInt32 getChunk(void** data, bool isPreset = false) override;
    VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset = false) override;
    bool canParameterBeAutomated(VstInt32 index) override;
    bool getParameterProperties(VstInt32 index, VstParameterProperties* properties) override;
    // The host hears of a gesture's start and end (parameters it can
    // automate only). Like the automation, display updates and window sizes,
    // these calls reach the host outside the UI lock (see callHostOutsideUi).
    bool beginEdit(VstInt32 index) override;
    bool endEdit(VstInt32 index) override;
    bool updateDisplay() override;
    bool sizeWindow(VstInt32 width, VstInt32 height) override;
    // One program: the host's program change lets it read the displays again.
    void setProgram(VstInt32 program) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    bool getInputProperties(VstInt32 index, VstPinProperties* properties) override;
    bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;
    VstInt32 getNumMidiInputChannels() override;
    VstInt32 getNumMidiOutputChannels() override;
    VstInt32 processEvents(VstEvents* events) override;
    VstInt32 getGetTailSize() override;
    // The companion host's requests (index "M1n1"), then the hosts' common
    // wheel request (index "stCA", value "Whee": the editor's onWheel(opt),
    // 0 without an editor); 0 for anything else.
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    VstInt32 getVendorVersion() override;
    VstInt32 canDo(const char* text) override;
    VstPlugCategory getPlugCategory() override;

    // ---- Other operations -----------------------------------------------------

    // How skin colours are read: by key, with the default for a key the skin
    // does not define. The skin store installs its lookup; without one
    // (null) every key has its default. UI thread.
    using SkinColorLookup = std::function<VSTGUI::CColor(const std::string& key, const VSTGUI::CColor& def)>;
    static void setSkinColorLookup(SkinColorLookup lookup);
    static VSTGUI::CColor skinColor(const std::string& key, const VSTGUI::CColor& def);

    // The install path as a string, with `subPath` appended as a relative
    // path when it is not empty.
    std::string getInstallDirectory(const std::string& subPath);
    // The description's user path (a directory): where what the plug-in
    // writes for the user goes when the install path is not the user's.
    Poco::Path getUserPath() const;
    // The folders whose files the content may name: the install directory
    // (the contents) and the user path.
    std::vector<std::string> getContentFolders();
    // Oversampling by 2^n: every note of every instrument ends as at a
    // suspend (endSoundingNotes), the decimators start from silence and the
    // hub announces the new processing rate and block size. n is clamped to
    // 0..4. UI thread.
    void setOversampleNumDecimators(int n);
    // Stores the tempo (and its inverse) and announces a change on the hub:
    // at once on the UI thread, otherwise as a notice (below) delivered on
    // the UI timer's next tick with the tempo current then.
    void setTempo(float bpm);
    // Every fading instrument goes back to the pool (and with it what it
    // still sounds). Once the block under way is done with them: the caller
    // holds the processing lock (no block runs), or this waits for that
    // block to end. The swapping thread (UI context).
    void clearFadingPlugins();
    // The fading instruments whose fade has ended go back to the pool. The
    // swapping thread (UI context); the UI timer does it at every tick.
    void reclaimFadedPlugins();
    // Instruments fading out now. Any thread (atomics).
    int fadingPluginCount() const;
    // The audio-to-UI ring's drain, on the UI timer while resumed.
    bool processAudioToUiQueue(void*& userData);
    // ---- Notices for the UI thread ---------------------------------------------
    // What the host's other threads and the audio thread leave for the UI
    // thread without queueing a call: host parameters that changed, a new
    // tempo, a state chunk to load. Each is a flag: a thousand changes of
    // one parameter are one notice, and the UI hears the value current when
    // it runs. Leaving one is a few atomic operations that never allocate or
    // wait, so a host that floods the plug-in from any thread while the UI
    // thread is held up never waits and never fills the global UI-thread
    // queue. The UI timer delivers them on every tick from construction to
    // close (deliverNotices): the chunk first, then the tempo, then the
    // parameters in index order.
    //
    // Kinds of a parameter notice (bits): kNoticeHub raises the hub's
    // setParameterRequested with the current value (the editor follows it);
    // kNoticeSubclass is a subclass's own (deliverParameterNotice).
    static constexpr uint8_t kNoticeHub = 1;
    static constexpr uint8_t kNoticeSubclass = 2;
    // Any thread: leaves a notice for parameter `index` (nothing outside the
    // host parameter table).
    void noteParameterChange(int index, uint8_t kinds);
    // UI thread, on every tick of the UI timer once what the blocks have
    // played out is back in the pool: a subclass lets go of what the free
    // root plug-ins still hold. Nothing here.
    virtual void tendFreePlugins() {}
    // The UI timer's delivery; answers true (it stays scheduled).
    bool deliverNotices(void*& userData);
    // UI thread: delivers one parameter's notice; the base raises the hub's
    // setParameterRequested for kNoticeHub.
    virtual void deliverParameterNotice(int index, uint8_t kinds);
    // The call the audio-to-UI ring carries when MIDI from the host starts or
    // stops coming (the argument is non-null while it comes): raises the
    // hub's midiConnectionStatusChanged with it.
    bool notifyMidiInputAsync(void*& argument);
    // The hub's setChunkRequested: loads the chunk stored off the UI thread.
    void onSetChunkRequested(const void* sender, const bool& isPreset);
    // The hub's MIDI requests into the editor's generator (the one whose
    // events also go to the host). Channel 255 is the default MIDI-out channel.
    void onAddNoteOnRequested(const void* sender, const LocalEvents::MidiBytes& noteVelocityChannel);
    void onAddMidiCCRequested(const void* sender, const LocalEvents::MidiBytes& controllerValueChannel);
    void onAddPitchBendRequested(const void* sender, const float& value);
    // One message into the host-bound generator (toHost) or the
    // instrument-only one; nothing when that generator does not exist.
    void injectMidiMessage(unsigned char status, unsigned char data1, unsigned char data2, unsigned char data3,
                           bool toHost);
    // Estimated frame reached in the current block, for events made while it
    // renders: the milliseconds since the block started at the host rate, at
    // most the block's last frame.
    int getCurrentTimestampSamples() const;

    LocalEvents* getEvents() const { return events; }
    // The host callback the instance was created with; null without one.
    audioMasterCallback getHostCallback() const { return audioMaster; }
    PluginDescription* getPluginDescription() const { return pluginDescription; }
    ParametersDescription* getParametersDescription() const { return parametersDescription; }
    Configuration* getConfiguration() const { return configuration; }
    // Any thread: a preset swap replaces it (under the processing lock)
    // while hosts read parameters from theirs.
    InternalPlugin* getRootPlugin() const { return __atomic_load_n(&rootPlugin, __ATOMIC_ACQUIRE); }
    int getNumDecimators() const { return numDecimators; }
    int getOversamplingFactor() const { return oversamplingFactorInt; }
    float getTempo() const { return tempo; }
    float getInvTempo() const { return invTempo; }
    // The host renders offline: its process level, asked at every block, was
    // kVstProcessLevelOffline. What waits for the disk may wait then (no
    // real-time deadline). Any thread.
    bool isRenderingOffline() const { return renderingOffline.load(std::memory_order_relaxed); }
    bool isClosing() const { return closing.load(); }
    bool isInert() const { return inert; }
    bool doesHostSendTimeInfo() const { return hostSendsTimeInfo; }
    bool isAax() const { return isAaxHost; }

    // ---- Parameter display helpers (plain value v into text, at most
    // kDisplayTextSize bytes) ----------------------------------------------------

    static void getDisplay100(float v, char* text);      // "%03d" of (int)(v * 100)
    static void getDisplay50(float v, char* text);       // "%+02d" of (int)(v * 100 + 0.5) - 50
    static void getDisplay100Off(float v, char* text);   // "OFF" at 0, else getDisplay100
    static void getDisplay50Off(float v, char* text);    // "OFF" at the centre, else getDisplay50
    static void getDisplayOnOff(float v, char* text);    // "OFF" below 0.5, else "ON"
    static void getDisplayPan(float v, char* text);      // "L", "C", "R" or "75:25"
    static void getDisplayTimeSeconds(float v, char* text);   // "12.00 ms" below 1, else "1.50 s"
    static void getDisplayFrequencyHz(float v, char* text);   // "440.00 Hz" below 1000, else "1.50 kHz"
    static void getDisplayGainDb(float v, char* text);        // "-6.0 dB"
    static void getDisplayFloat(float v, char* text);         // "%.2f"

    // A helper's text as a string: parameterDisplay<VstPlugin::getDisplayFrequencyHz>(440.f).
    template <void (*Helper)(float, char*)>
    static std::string parameterDisplay(float v) {
        char buffer[kDisplayTextSize] = {};
        Helper(v, buffer);
        buffer[kDisplayTextSize - 1] = 0;
        return buffer;
    }

    // The one answer to "does a block render elsewhere", which every road
    // asks (a value set, a save, a load, the editor, work left for the next
    // block): whether a block may render on a thread other than the calling
    // one meanwhile. Resumed, unless the calling thread is the one that has
    // rendered since the resume (between two of its blocks). Before the
    // first block after a resume any thread may be the one that renders it,
    // at any moment; a host that renders in bursts may start the next one
    // at any moment too, however long the pause, so no clock decides it.
    // While it holds, what waits for a block is taken by the next one, and
    // the calling thread takes nothing a block would find busy: it reads
    // what is published, or hands its work to the next block (any thread;
    // atomics).
    bool blocksMayRenderElsewhere() const {
        return resumed.load() &&
               !(blockSinceResume.load() && blockThread.load() == std::this_thread::get_id());
    }
    // The same for one internal plug-in: blocks may render elsewhere, and
    // `plugin` is one they render (the root or a fading one). A spare that
    // loads, or one free in the pool, is no block's. Any thread.
    bool blockMayRender(const InternalPlugin* plugin) const;
    // Whether `plugin` sits free in the pool of instruments: no block
    // renders it, and whatever takes it next loads a state into it. The UI
    // context (the pool's only user).
    bool isFreeInPool(const InternalPlugin* plugin) const;

protected:
    // Between resume and suspend (any thread; an atomic).
    bool isResumed() const { return resumed.load(); }
    // A state chunk stored off the UI thread: called as it is stored (under
    // the pending-chunk lock) and as the UI thread takes it to load it
    // (under the same lock, before the load). Nothing here: the engine
    // notes the chunk's place among the host's acts.
    virtual void chunkStoredForLater() REQUIRES(pendingChunkLock) {}
    virtual void storedChunkTaken() REQUIRES(pendingChunkLock) {}
    // Makes `plugin` (may be null) the root plug-in under the processing lock.
    void setRootPlugin(InternalPlugin* plugin);
    // The swap of a preset load, without a lock: the block that starts next
    // renders `next`, and the root it replaces goes to the fading list, to
    // be played out (its fade begins in the first block that renders it as
    // a fading one, InternalPlugin::beginFadeOut); a block under way
    // finishes with the old root alone. No block waits. With the fading
    // list full (not with the engine's pool of eight), the old root goes
    // back to the pool once the block under way is done with it. The
    // swapping thread (UI context).
    void publishRootPlugin(InternalPlugin* next);
    // Returns once the block under way, if any, has ended: an instrument
    // taken out of what blocks render (the fading list) is then no block's
    // any more. Bounded by one block; nothing when no block is under way or
    // the caller holds the processing lock. Never on the audio thread inside
    // a block.
    void waitForBlockUnderWay() const;
    // A call to the host that it may hand to its own GUI thread and wait for
    // there (automation, edit gestures, display updates, window sizes). Made
    // at once outside the UI context; inside it, held until the calling
    // thread lets go of the UI lock, since the host's thread may be waiting
    // for that lock, and dropped when the instance is gone by then. The
    // host's answer, or true when the call was held.
    bool callHostOutsideUi(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, float opt = 0.0f);
    // The editor, when open, saves its state and closes (before the instance
    // lets go of what the editor's views call).
    void closeEditor();

    // ---- Members (the framework's own, after AudioEffectX's) -----------------

    // Declared first so that it goes last: the message thread runs while the
    // instance exists.
    VSTGUI::UIContext::User messageThreadUser;
    // The host calls held for after the UI lock: dropped once the instance
    // closes, and those already under way (the host may call the instance
    // back from inside them) are waited for before it is destroyed.
    struct HeldHostCalls {
        std::atomic<bool> live{true};
        std::atomic<int> underWay{0};
    };
    std::shared_ptr<HeldHostCalls> heldHostCalls = std::make_shared<HeldHostCalls>();
    // Drops the held host calls still to come and waits for those under way
    // on other threads. Called before the UI lock is taken for effClose: a
    // host call under way may wait for that lock.
    void stopHeldHostCalls();

    // 2^numDecimators, as a float and as an integer.
    float oversamplingFactor = 1.0f;
    int32_t oversamplingFactorInt = 1;
    // Half-band stages in use, 0 to 4.
    int32_t numDecimators = 0;
    // The internal plug-in that renders the instance; not owned. Replaced
    // only under the processing lock, with replaceRootPlugin, so that the
    // parameter calls of other threads read it whole (getRootPlugin).
    InternalPlugin* rootPlugin;
    void replaceRootPlugin(InternalPlugin* plugin) { __atomic_store_n(&rootPlugin, plugin, __ATOMIC_RELEASE); }
    // The host's vendor string is exactly "VST2AAX".
    bool isAaxHost = false;
    // Set while the instance closes or its oversampling changes: blocks are
    // silent, parameter and chunk calls are ignored.
    std::atomic<bool> closing{false};
    // Held by the audio block for a whole block and by every
    // reconfiguration of the host's (rate, block size, oversampling, suspend
    // and resume); never by a preset load.
    Mutex processingLock;
    // Instruments swapped out and fading out: the audio block plays them
    // out, the swapping thread adds them and takes them back (no lock).
    FadingPlugins fadingPlugins;
    // Odd while a block runs (from the moment it holds the processing lock
    // to its end), even between blocks: waitForBlockUnderWay watches it.
    std::atomic<std::uint64_t> blockEpoch{0};
    // The instance's instruments, owned (the engine fills it when playback
    // starts). Taken from and given back to on the swapping thread only (UI
    // context): the audio block leaves faded instruments in the fading list.
    std::unique_ptr<LockFreePtrPool<InternalPlugin>> pluginsPool;
    // One buffer per output at the oversampled block size: where fading
    // instruments render.
    std::unique_ptr<BlockSizeBuffers> fadingBuffers;
    // Current tempo in beats per minute, and its inverse.
    float tempo = 120.0f;
    float invTempo = 1.0f / 120.0f;
    // The host's process level is offline (set at every block).
    std::atomic<bool> renderingOffline{false};
    // MIDI input as the editor's MIDI LED shows it: lit from a block that
    // brought MIDI from the host until kMidiInputHoldMs pass without any.
    // The audio thread tells the UI thread of each change through the
    // audio-to-UI ring, and again every kMidiInputRepeatMs while MIDI keeps
    // coming (an editor opened meanwhile lights too); a change the full ring
    // refused is tried again at the next block. Audio thread only, except
    // the flag processEvents sets.
    static constexpr int kMidiInputHoldMs = 250;
    static constexpr int kMidiInputRepeatMs = 500;
    void trackMidiInput(int frames);
    std::atomic<bool> hostMidiArrived{false};
    bool midiInputLit = false;
    int64_t framesSinceMidiInput = 0;
    int64_t framesSinceMidiInputPost = 0;
    Delegate<VstPlugin, void*> midiInputDelegate;
    // The host answered 1 to canHostDo("sendVstTimeInfo").
    bool hostSendsTimeInfo = false;
    // Source 0: the host's events; 1: the instrument-only generator; 2: the
    // host-bound generator (1 and 2 only with MIDI out).
    MidiEventsAggregator midiAggregator;
    // What the host's effProcessEvents calls handed over for the next block
    // (source 0 reads it); a block of no frames leaves it for the next one.
    HostMidiEvents hostEvents GUARDED_BY(processingLock);
    // The hub, owned.
    LocalEvents* events;
    // Not owned.
    ParametersDescription* parametersDescription;
    PluginDescription* pluginDescription;
    // Events that go to the instrument and to the host, and events that go to
    // the instrument only; null without MIDI out.
    std::unique_ptr<MidiEventsGenerator> hostMidiGenerator;
    std::unique_ptr<MidiEventsGenerator> internalMidiGenerator;
    std::unique_ptr<VuMeterProvider> outputVuMeterProvider;
    std::unique_ptr<VuMeterProvider> inputVuMeterProvider;
    // When the host last asked for the chunk (monotonic milliseconds).
    int64_t lastChunkTime = 0;
    // The last state text given to the host; a state text received off the
    // UI thread and not loaded yet.
    std::string chunkText;
    Mutex pendingChunkLock;
    std::string pendingChunk GUARDED_BY(pendingChunkLock);
    // Set while the UI thread loads a chunk stored off it (UI thread).
    bool loadingStoredChunk = false;
    // The chunk text setChunk hands loadProgram while it runs (chunkToTake).
    std::string* chunkLoading = nullptr;
    // Calls from the audio thread to the UI thread: the audio thread never
    // waits for room; a call that finds the ring full is dropped.
    class AudioToUiRing : public AudioToUiQueue {
    public:
        explicit AudioToUiRing(uint32_t capacity) : AudioToUiQueue(capacity) {}
        bool onQueueFull() override;
    };
    // Calls from the UI thread to the audio thread, drained by every
    // rendered block. A producer that finds it full while no block runs (a
    // suspended host, a rate below the minimum, an inert instance) drains it
    // itself under the processing lock; while blocks keep the lock busy it
    // waits for their next drain, and gives the call up (post answers
    // false) after a second without one. It never hangs.
    class UiToAudioRing : public UiToAudioQueue {
    public:
        UiToAudioRing(VstPlugin& owner, uint32_t capacity) : UiToAudioQueue(capacity), owner(owner) {}
        bool onQueueFull() override;

    private:
        VstPlugin& owner;
    };
    AudioToUiRing audioToUiQueue{10240};
    UiToAudioRing uiToAudioQueue{*this, 256};
    // The notices (see noteParameterChange): one set of kinds per host
    // parameter, whether any parameter has one, the tempo and the chunk
    // waiting for the UI thread.
    std::unique_ptr<std::atomic<uint8_t>[]> parameterNotices;
    int numParameterNotices = 0;
    std::atomic<bool> parameterNoticesPending{false};
    std::atomic<bool> tempoNoticePending{false};
    std::atomic<float> noticeTempo{120.0f};
    std::atomic<bool> chunkNoticePending{false};
    std::atomic<bool> chunkNoticeIsPreset{false};
    Delegate<VstPlugin, void*> noticesDelegate;
    // Monotonic millisecond at which the current block started, and its
    // frame count.
    std::atomic<int64_t> blockStartMs{0};
    std::atomic<int64_t> blockFrames{0};
    // The per-installation configuration; null when loading it failed.
    Configuration* configuration = nullptr;
    // One buffer per input, at the oversampled block size (copies of inputs
    // the host processes in place, and the inputs held at the oversampled
    // rate); one buffer per output at the oversampled block size, the render
    // target while oversampling. Both made by the first setBlockSize.
    std::unique_ptr<BlockSizeBuffers> inputBuffers;
    std::unique_ptr<BlockSizeBuffers> oversampledBuffers;
    // Four stages per output channel: channel k uses 4k to 4k + n - 1.
    std::vector<HalfBandDecimator> decimators;

private:
    // The AEffect entries: the dispatcher takes the UI lock for the calls
    // that belong on the UI thread; the parameter entry passes only
    // automatable parameters.
    static VstIntPtr VSTCALLBACK dispatchEntry(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                               void* ptr, float opt);
    static void VSTCALLBACK setParameterEntry(AEffect* e, VstInt32 index, float value);
    bool needsUiContext(VstInt32 opcode) const;

    void subscribe();
    void unsubscribe();
    // Ends every note of the root and of every fading instrument: the
    // events handed for a block that will not come are taken first (those
    // that start a note excepted: the notes end at once), then, on every
    // channel, the pedal goes up and all notes off, so that every note ends
    // through its own release (InternalPlugin::takeEventsBetweenBlocks); the
    // handed events are then let go of. A suspend and the changes of rate
    // and oversampling do this.
    void endSoundingNotes() REQUIRES(processingLock);
    // The messages endSoundingNotes plays after the handed events: pedal up
    // and all notes off on each of the 16 channels (made at construction).
    static constexpr int kNoteEndings = 32;
    std::unique_ptr<VstMidiEvent[]> noteEndings{new VstMidiEvent[kNoteEndings]()};
    std::unique_ptr<VstEvent*[]> noteEndingPointers{new VstEvent*[kNoteEndings]()};
    // Whether the buffers the block needs hold frames × factor frames.
    bool blockFits(int frames, bool copyInputs) const;
    // The render's view of the events while oversampling: the aggregator's
    // MIDI events with their frames scaled by the factor.
    IMidiEventsSource& renderEvents();
    void decimate(float** outputs, int frames);
    void mixFadingPlugins(const InternalPlugin* root, float** target, float** inputs, IMidiEventsSource& source,
                          int frames);

    // One piece of a block: frames [offset, offset + frames) of the host's
    // buffers, rendered with the events the sources hold now, `root` (the
    // root the block took at its start) and the fading instruments.
    void renderPiece(InternalPlugin* root, float** inputs, float** outputs, int offset, int frames)
        REQUIRES(processingLock);
    // Announces blockSize on the hub (the buffers follow it), fading
    // instruments let go first.
    void announceBlockSize();

    bool inert = false;
    // Between resume and suspend: the host may render. A block size it
    // announces then takes effect at its next resume.
    std::atomic<bool> resumed{false};
    std::atomic<bool> blockSinceResume{false};
    std::atomic<std::thread::id> blockThread{};
    // The host block size the hub last announced: every buffer that follows
    // the hub holds it (times the oversampling factor). A host block larger
    // than it renders in pieces of it.
    int processingFrames GUARDED_BY(processingLock) = 0;
    // The host's channels moved to a piece's first frame (one per input and
    // output, made at construction).
    std::vector<float*> pieceInputs;
    std::vector<float*> pieceOutputs;
    Delegate<VstPlugin, void*> audioToUiDrainDelegate;
    // The alert of a refused rate, and the bits of the last one refused
    // (kNoRefusedRate: none since a rate was taken). UI thread.
    void refuseSampleRate(float rate);
    static constexpr uint32_t kNoRefusedRate = 0x7fbfffffu;
    uint32_t refusedRateBits = kNoRefusedRate;

    // Scratch of renderEvents (made at construction).
    static constexpr int kScaledEventsCapacity = 4096;
    std::unique_ptr<VstMidiEvent[]> scaledEvents;
    std::unique_ptr<VstEvent*[]> scaledEventPointers;
    MidiEventsSource scaledSource;
};

}  // namespace Corvane
