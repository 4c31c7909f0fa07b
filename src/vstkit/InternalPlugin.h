#pragma once
// The base of every processing unit inside a plug-in instance: the
// instrument, its layers and every engine module.
//
// A unit has a unique id (entered in its instrument's uid registry), an
// instance name, parameters whose values are normalised to 0..1, a program
// name, a bypass flag, and its state as a JSON object. It knows the rest of
// the instance only through the event hub it is started on.
//
// A subclass supplies what the unit is (getPath: its factory key, getName,
// getNumInputs/Outputs, getNumParameters, getParameterName), how a parameter
// takes effect (applyParameter), how it follows the processing rate
// (updateSampleRate, updateBlockSize) and how it renders (render, renderMix):
//
//     class Gain : public Corvane::InternalPlugin {
//     public:
//         Gain(Corvane::InternalPluginRegistry* registry, const std::string& uid)
//             : InternalPlugin(registry, uid) {}
//         std::string getPath() const override { return "@Gain"; }
//         ...
//         void render(float** in, float** out, int offset, int frames) override {
//             for (int i = offset; i < offset + frames; ++i) out[0][i] = in[0][i] * gain;
//         }
//     };
//
// Lifecycle: constructed (not started, no parameter values yet) → start(hub)
// (takes the processing rate and block size of the hub's plug-in object;
// the first start sizes the parameters and gives each its default) ⇄ stop()
// → destroyed (or release()). The owner closes the editor before deleting.
//
// Block processing (processReplacing, processMix) reads the MIDI events of a
// source, hands each to the MIDI decoder at its frame (one stamped at or past
// the block's end at the block's last frame), and renders the frames in
// between; with a control rate, it also splits at every control tick and
// calls krateProcessing() after the frames that complete the tick's period.
// A message that cannot change the sound (messageCutsRender false) goes to
// the decoder where the piece it falls in starts, and cuts nothing: a host
// that sends such messages every few frames costs no more than one that
// sends none.
// The tick count carries over from block to block. Block processing allocates
// nothing and takes no lock.
//
// State (JSON object):
//   "pluginName"   string   getName()          not read
//   "path"         string   getPath()          not read (racks create by it)
//   "bypassed"     boolean  the bypass flag    missing: false
//   "instanceName" string   the instance name  missing: the uid
//   "programName"  string   the program name   missing: "Default"
//   "parameters"   array    every value as a number; missing: unchanged.
//                           A number sets the value, "-" gives the default,
//                           anything else (an integer too: [1, 0]) leaves it
//   "uid"          string   the uid            required by setState
// A key of another JSON type counts as missing.
//
// Threads: start, stop, state and editor on the UI thread; block processing
// on the audio thread; setParameter from any thread (the values are
// atomics written without a lock; the store never grows after the first
// start).

#include "patterns/Factory.h"
#include "patterns/Json.h"
#include "patterns/Serializable.h"
#include "platform/vstgui/iviewlistener.h"
#include "src/vstkit/MidiEvents.h"
#include "src/vstkit/ObjectWithUID.h"
#include "src/vstkit/ThrottledRefresh.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct VstEvents;

namespace VSTGUI {
class CView;
class CViewContainer;
struct CRect;
}  // namespace VSTGUI

namespace Corvane {

class LocalEvents;
class VstPlugin;

class InternalPlugin : public ObjectWithUID<InternalPlugin>,
                       public VSTGUI::IViewListener,
                       public ThrottledRefresh,
                       public MidiEventsProcessor,
                       public Serializable {
public:
    // The program name a unit has until one is set.
    static constexpr const char* kDefaultProgramName = "Default";
    // In a saved parameter list, the text that stands for the parameter's
    // default value.
    static constexpr const char* kUseDefaultParameterValue = "-";
    // Flags handed unchanged to saveData.
    typedef int SaveFlags;

    // Enters the unit in `registry` (not owned, may be null) under `uid`, or
    // under a new uid when it is empty. The instance name starts as the uid;
    // editor refreshes are throttled to one per 102 ms.
    InternalPlugin(InternalPluginRegistry* registry, const std::string& uid);
    // Stops the unit if it is still started; the uid leaves the registry and
    // a pending refresh is withdrawn. The editor view is not touched.
    ~InternalPlugin() override;

    using Serializable::getState;
    using Serializable::setState;

    // While one lives on a thread, a state that thread reads into a unit
    // that was never started is kept as a started unit keeps it: the
    // parameters are sized at their defaults before the state's are set
    // (modulators make their link rows too, without live links). What a
    // state gives is read that way without playing it (the host values of
    // a preset before it loads). Everywhere else a unit takes its
    // parameters from a state only once started. Scopes nest.
    // Threads: a scope counts on the thread that made it only (a plain
    // thread-local flag, no lock); the engine makes one on the UI thread.
    class ReadApart {
    public:
        ReadApart();
        ~ReadApart();
        ReadApart(const ReadApart&) = delete;
        ReadApart& operator=(const ReadApart&) = delete;
        // Whether one lives on the calling thread.
        static bool active();

    private:
        bool outer;
    };

    // --- Virtual operations, in slot order -----------------------------------

    virtual bool isSilent() const;
    // A hook run before a state is saved; does nothing here.
    virtual void saveData(SaveFlags flags);
    // Deletes the unit.
    virtual void release();
    // Starts the unit on an instance's hub (stopping it first when it is
    // started): the processing rate and block size are taken from the hub's
    // plug-in object (a hub without one leaves them as they are), the control
    // rate from getControlRate(); updateSampleRate and updateBlockSize are
    // called; the unit follows the hub's rate and block-size events. On the
    // first start the parameters are sized to getNumParameters() and each
    // gets setParameter(i, getDefaultParameterValue(i)), unless a state read
    // apart sized them (ReadApart). A null hub does nothing.
    virtual void start(LocalEvents* events);
    // Leaves the hub's events and forgets the hub; nothing else changes.
    virtual void stop();
    // A named notification for subclasses; nothing here.
    virtual void notify(const char* message, void* data);
    // Frames between two control ticks; 0 (the default) means no ticks.
    virtual int getControlRate() const;
    // 1 / getControlRate(), or 1 when the rate is 0.
    virtual float getInvControlRate() const;
    // Sets the program name; a started unit raises the hub's
    // programNameChanged with (uid, name).
    virtual void setProgramName(const std::string& name);
    virtual std::string getProgramName() const;
    // The unit's factory key (the text its creator is registered under).
    virtual std::string getPath() const = 0;
    // Block processing into replaced (render) or added-to (renderMix) outputs.
    virtual void processReplacing(IMidiEventsSource& source, float** inputs, float** outputs, int frames);
    virtual void processMix(IMidiEventsSource& source, float** inputs, float** outputs, int frames);
    virtual int getNumInputs() const = 0;
    virtual int getNumOutputs() const = 0;
    // The display name of the unit's kind.
    virtual std::string getName() const = 0;
    virtual int getNumParameters() const = 0;
    virtual std::string getParameterName(int index) const = 0;
    // 0.5 for a bipolar parameter, else 0.
    virtual float getDefaultParameterValue(int index) const;
    virtual bool isParameterBipolar(int index) const;
    // Stores the flag; true.
    virtual bool setBypass(bool bypass);
    // The stored value; 0 for an index outside the parameters.
    virtual float getParameter(int index) const;
    // For an index inside the parameters: a value that is not finite changes
    // nothing, one outside 0..1 is held to the nearer end;
    // quantizeParameterValue may change the value, which is stored; modifyParameterValue may change it again
    // (the stored value stays the quantised one); applyParameter takes the
    // result; with an editor a throttled refresh is asked for. Other indices
    // do nothing.
    virtual void setParameter(int index, float value);
    virtual void quantizeParameterValue(int index, float& value);
    virtual void modifyParameterValue(int index, float& value);
    // Makes a value take effect in the sound.
    virtual void applyParameter(int index, float value) = 0;
    // "%d" of 100 × value (100 × (2 × value − 1) for a bipolar parameter),
    // rounded to the nearest integer (halves away from zero): "50", "-100",
    // 0.097 shows "10". No unit.
    virtual std::string getParameterDisplay(int index, float value) const;
    // Whether the parameter acts on the sound as the unit stands now (an
    // envelope's decay at full sustain, a macro that drives no link, do
    // not): the editor dims such a control and the host reads no value for
    // it. True unless a unit says otherwise. UI context.
    virtual bool isParameterInEffect(int index) const;
    // The same once the unit's parameters of `held` (index and value: set,
    // and not in the unit yet) hold those values. As now by default.
    using HeldValues = std::vector<std::pair<int, float>>;
    virtual bool isParameterInEffectHolding(int index, const HeldValues& held) const;
    virtual void updateSampleRate(float sampleRate) = 0;
    virtual void updateBlockSize(int blockSize) = 0;
    // Takes the editor view out of its parent, which deletes it, and forgets
    // it.
    virtual void closeEditor();
    // getName().
    virtual std::string getShortName() const;
    virtual int canDo(char* text);
    virtual int processEvents(VstEvents* events);
    // No creator in this system: null.
    virtual void* getCreator() const;
    // A new editor view for attachEditor, or null (the default).
    virtual VSTGUI::CView* createEditor();
    // The plug-in state: the program state, then "uid" (and "parameters"
    // again when saveParametersWithPluginState()).
    virtual void getState(picojson::value& state) const;
    // False (nothing applied) unless `state` is an object with a string
    // "uid"; a different uid re-registers the unit under it; then
    // setProgramState(state, true).
    bool setState(const picojson::value& state) override;
    // False for anything but an object. Otherwise asks for an editor
    // refresh, then sets the program name ("programName" or "Default"), the
    // parameters (when "parameters" is an array; without parameter values
    // yet, that is before the first start, this changes nothing unless the
    // state is read apart: ReadApart), the bypass flag
    // ("bypassed" or false) and the instance name ("instanceName" or the
    // uid); true. The flag is not read here.
    virtual bool setProgramState(const picojson::value& state, bool wholeState);
    // Empty text: false. Text that does not parse: jsonParseError(message),
    // false. Otherwise setProgramState(value, false).
    virtual bool setProgramState(const std::string& text);
    // Sets "pluginName", "path", "bypassed", "instanceName" and "programName"
    // of `state` (made an object if it is not one), then "parameters" when
    // saveParametersWithProgramState(). The flag is not read here.
    virtual void getProgramState(picojson::value& state, bool wholeState) const;
    // Render `frames` frames from frame `offset` of the buffers, replacing or
    // adding. Called by block processing; must not allocate or throw.
    virtual void render(float** inputs, float** outputs, int offset, int frames) = 0;
    virtual void renderMix(float** inputs, float** outputs, int offset, int frames) = 0;
    // Once per control tick, on the audio thread.
    virtual void krateProcessing();
    // Whether handing the MIDI message `midiData` to the decoder can change
    // what the frames after it sound, so that block processing must cut the
    // render at its frame. True here. The answer may depend on the status
    // byte and on what the plug-in holds, not on the data bytes: block
    // processing asks once per status byte a block. Audio thread.
    virtual bool messageCutsRender(const char* midiData);
    virtual bool saveParametersWithProgramState() const;
    virtual bool saveParametersWithPluginState() const;
    // Element i of `values`: "-" sets parameter i to its default, a number to
    // that value; anything else leaves it. Elements beyond the parameters
    // change nothing. `state` (the whole object) is not read here. Before
    // the first start there are no values to set, unless the state is read
    // apart (ReadApart).
    virtual void setParametersFromState(const std::vector<picojson::value>& values, const picojson::value& state);
    // The hub's block-size and rate events: store, then updateBlockSize /
    // updateSampleRate.
    virtual void onBlockSizeChanged(const void* sender, const unsigned int& size);
    virtual void onSampleRateChanged(const void* sender, const float& rate);
    // Redraws the editor; nothing here.
    virtual void refreshEditor();
    // What the plug-in object asks of the units it renders as a whole (the
    // instrument it plays and those fading out after a preset swap):
    // - beginFadeOut: on the audio thread, at the start of the first block
    //   that renders the unit as one that fades out; nothing here.
    // - takeEventsBetweenBlocks: the events of `source` at once, in order,
    //   while no block renders the unit (the plug-in object holds its
    //   processing lock: a suspend or a change of rate ends notes this way);
    //   here each goes to handleEvent.
    virtual void beginFadeOut();
    virtual void takeEventsBetweenBlocks(IMidiEventsSource& source);
    void viewSizeChanged(VSTGUI::CView* view, const VSTGUI::CRect& oldSize) override;
    void viewAttached(VSTGUI::CView* view) override;
    void viewRemoved(VSTGUI::CView* view) override;
    void viewLostFocus(VSTGUI::CView* view) override;
    void viewTookFocus(VSTGUI::CView* view) override;
    // The editor view is about to go: forget it.
    void viewWillDelete(VSTGUI::CView* view) override;
    // refreshEditor().
    void throttledRefresh() override;

    // The value form of Serializable's getState is the const one above.
    void getState(picojson::value& state) final { static_cast<const InternalPlugin*>(this)->getState(state); }

    // --- Other operations --------------------------------------------------------

    // Adds the editor view (made by createEditor when there is none) to
    // `container`, taking it out of a previous parent first; the unit listens
    // to the view. The result of adding it; false when there is no view or no
    // container.
    bool attachEditor(VSTGUI::CViewContainer* container);
    // closeEditor().
    void removeEditor();
    // Member "parameters" of `object` becomes every parameter value as a
    // number, in index order.
    void saveParametersInState(std::map<std::string, picojson::value>& object) const;

    // The hub's plug-in object; null while not started.
    VstPlugin* getMainVst();
    const VstPlugin* getMainVst() const;
    // Started with a plug-in object: its processing rate (host rate ×
    // oversampling factor); otherwise the unit's own sample rate.
    float getOversampledSampleRate() const;
    // The plug-in object's tempo and its inverse; 120 and 1/120 while not
    // started or without one.
    float getTempo() const;
    float getInvTempo() const;
    // The plug-in object's host renders offline (false while not started).
    bool isRenderingOffline() const;

    LocalEvents* getEvents() const { return events; }
    bool isStarted() const { return events != nullptr; }
    VSTGUI::CView* getEditorView() const { return editorView; }
    float getSampleRate() const { return sampleRate; }
    unsigned int getBlockSize() const { return blockSize; }
    bool isBypassed() const { return bypassed; }
    const std::string& getInstanceName() const { return instanceName; }
    void setInstanceName(const std::string& name) { instanceName = name; }
    // Frames left until the next control tick.
    int32_t getTickCountdown() const { return tickCountdown; }
    // How many times block processing has asked messageCutsRender (for
    // tests: the question is asked once per status byte a block).
    std::uint64_t messageVerdictsAsked() const { return messageVerdicts.load(std::memory_order_relaxed); }

protected:
    // One value per parameter, normalised to 0..1 by convention; sized at
    // the first start or the first state read apart before it (UI thread),
    // and never resized after. Each value is an
    // atomic: the audio thread reads what a host thread writes.
    class ParameterValues {
    public:
        std::size_t size() const { return count; }
        bool empty() const { return count == 0; }
        // Sizes the store (first start only: the old values go).
        void assign(std::size_t n, float value) {
            values.reset(n ? new std::atomic<float>[n] : nullptr);
            count = n;
            for (std::size_t i = 0; i < n; ++i) values[i].store(value, std::memory_order_relaxed);
        }
        float operator[](std::size_t i) const { return values[i].load(std::memory_order_relaxed); }
        void set(std::size_t i, float value) { values[i].store(value, std::memory_order_relaxed); }

    private:
        std::unique_ptr<std::atomic<float>[]> values;
        std::size_t count = 0;
    };
    ParameterValues parameters;
    // The view made by createEditor while it exists; owned by its parent.
    VSTGUI::CView* editorView = nullptr;
    // The hub while started.
    LocalEvents* events = nullptr;
    // Processing rate and block size (host values × oversampling factor).
    // Before the first start: 44100 Hz and 1024 frames.
    float sampleRate = 44100.0f;
    unsigned int blockSize = 1024;
    std::string instanceName;
    std::string programName = kDefaultProgramName;
    bool bypassed = false;
    int32_t tickCountdown = 65535;
    // Frames between two control ticks (0: none); taken at start.
    int32_t controlRate = 0;

private:
    // Sizes the parameters to getNumParameters(), each at its default, when
    // they are not sized yet.
    void makeParameters();
    template <bool Mix>
    void process(IMidiEventsSource& source, float** inputs, float** outputs, int frames);
    void forgetEditorView();
    std::atomic<std::uint64_t> messageVerdicts{0};
};

}  // namespace Corvane
