#pragma once
// The AAX wrapper: shows one VST 2.4 plug-in object to AAX hosts.
//
// - VST2AAX_Parameters: the AAX parameters object of one instance. It
//   creates, opens and starts the plug-in (block size 1024, the host's
//   rate), publishes one parameter "ctl%04d" per VST parameter and
//   "MasterBypassID", forwards host changes to setParameter, passes the
//   plug-in's state chunk, and holds what the render callback and the VST
//   host callback share (time info, incoming event block, outgoing queue).
// - audioMaster: the VST host callback the plug-in sees ("VST2AAX", 2048).
// - VST2AAX_AlgorithmProcessFunction: the render callback.
// - VST2AAX_GUI: opens the plug-in's editor in the host's native view.
// - GetEffectDescriptions: describes the effect to the host.
// - build_pagetable / convert_presets: write the bundle's page table and
//   preset files (tools, not used while a host runs the plug-in).
//
// Threads: description, set-up, chunks and the GUI on the host's main
// thread; parameter changes on the host's calling thread (they reach
// setParameter there); the render callback on the host's render thread,
// which alone touches the event block and the outgoing queue. The one lock
// is a mutex around the plug-in's automation calls, taken without waiting:
// a call that finds it held is queued, and the holder passes it on.

#include "platform/aax/AAX.h"
#include "platform/aax/AAX_CEffectParameters.h"
#include "platform/aax/AAX_CMutex.h"
#include "platform/vst2/aeffectx.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VST2AAX_GUI;

// A parameter's name for the AAX host, which has room for a whole name: the
// label of the plug-in's parameter properties when it gives them, else its
// VST name (held to the VST interface's eight bytes).
std::string VST2AAX_ParameterName(AEffect* effect, VstInt32 index);
// A parameter's value with its unit, as one text: the VST display and, when
// the plug-in gives one, a blank and its label ("-3.0 dB").
std::string VST2AAX_ParameterDisplay(AEffect* effect, VstInt32 index);

// Field indexes of the processing context.
enum VST2AAX_Field : AAX_CFieldIndex {
    kVST2AAX_AudioIn = 0,
    kVST2AAX_AudioOut = 1,
    kVST2AAX_BufferLength = 2,
    kVST2AAX_SampleRate = 3,
    kVST2AAX_Clock = 4,
    kVST2AAX_MidiIn = 5,
    kVST2AAX_MidiOut = 6,
    kVST2AAX_Transport = 7,
    kVST2AAX_Parameters = 8
};

// The block size the plug-in is started with; the render callback takes no
// longer blocks.
constexpr int kVST2AAX_BlockSize = 1024;
// Events the incoming block holds, prepared at creation so that the render
// thread never allocates; packets of a block beyond it are dropped and
// counted.
constexpr int32_t kVST2AAX_MaxMidiEvents = 8192;
// Events the plug-in may send in one block; more are dropped and counted.
constexpr int32_t kVST2AAX_OutgoingCapacity = 2048;
// Automation calls (values and edit gestures) that may wait at once while
// another thread passes calls to the host; more are dropped and counted.
constexpr uint32_t kVST2AAX_AutomationQueueCapacity = 4096;
// Output channels a component declares at most (the main pair and 31
// auxiliary pairs); a plug-in's further outputs are rendered into scratch.
constexpr int kVST2AAX_MaxComponentOutputs = 64;

// Bytes of a MIDI message with this status byte (1 to 3).
int VST2AAX_MidiMessageLength(unsigned char status);

template <typename T>
class VST2AAX_DisplayDelegate : public AAX_IDisplayDelegate<T> {
public:
    VST2AAX_DisplayDelegate(AEffect* effect, int32_t index) : mEffect(effect), mIndex(index) {}
    VST2AAX_DisplayDelegate* Clone() const override { return new VST2AAX_DisplayDelegate(*this); }
    // Always the plug-in's display of its current value: the value asked
    // for is not used.
    bool ValueToString(T value, std::string* text) const override { return ValueToString(value, -1, text); }
    bool ValueToString(T value, int32_t maxLength, std::string* text) const override;
    bool StringToValue(const std::string&, T*) const override { return false; }

private:
    AEffect* mEffect;
    int32_t mIndex;
};

// One automation call of the plug-in: audioMasterAutomate (with its value),
// audioMasterBeginEdit or audioMasterEndEdit, for a parameter index.
struct VST2AAX_AutomationCall {
    VstInt32 opcode = 0;
    int32_t index = 0;
    float value = 0.0f;
};

// A ring of automation calls of fixed capacity (a power of two). Any thread
// pushes and pops; neither waits nor allocates; calls come out in the order
// they went in.
class VST2AAX_AutomationQueue {
public:
    explicit VST2AAX_AutomationQueue(uint32_t capacity);
    // False when the ring is full.
    bool push(const VST2AAX_AutomationCall& call);
    // False when no call is waiting.
    bool pop(VST2AAX_AutomationCall& call);
    // Whether the oldest call is there to be popped.
    bool holdsCalls() const;

private:
    struct Cell {
        std::atomic<size_t> sequence{0};
        VST2AAX_AutomationCall call;
    };
    std::unique_ptr<Cell[]> mCells;
    size_t mMask;
    std::atomic<size_t> mIn{0};
    std::atomic<size_t> mOut{0};
};

class VST2AAX_Parameters : public AAX_CEffectParameters {
public:
    VST2AAX_Parameters();
    ~VST2AAX_Parameters() override;
    VST2AAX_Parameters(const VST2AAX_Parameters&) = delete;
    VST2AAX_Parameters& operator=(const VST2AAX_Parameters&) = delete;

    static AAX_IEffectParameters* Create();

    AAX_Result EffectInit() override;
    // Any host thread: the value reaches the plug-in's setParameter on that
    // thread; no lock of the wrapper's.
    AAX_Result UpdateParameterNormalizedValue(AAX_CParamID id, double value, AAX_EUpdateSource source) override;
    AAX_Result ResetFieldData(AAX_CFieldIndex index, void* data, uint32_t size) const override;
    AAX_Result GetNumberOfChunks(int32_t* count) const override;
    AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* id) const override;
    AAX_Result GetChunkSize(AAX_CTypeID id, uint32_t* size) const override;
    AAX_Result GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) const override;
    AAX_Result SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk) override;

    // Creation: makes the incoming event block hold at least n events (no
    // change
    // when it does already; n above the maximum is taken as the maximum).
    // False when the memory could not be had: the old block stays.
    bool createMidiEventList(int32_t n);
    // Render thread: applies the master bypass; true when the wrapper must
    // bypass the audio itself (the plug-in cannot).
    bool handleBypass();
    AAX_Result ResizeEditor();
    bool HandleClick(int32_t parameterIndex);

    AEffect* effect() const { return mEffect; }
    VstTimeInfo& timeInfo() { return mTimeInfo; }
    bool receivesMidi() const { return mReceivesMidi; }
    bool supportsBypass() const { return mSupportsBypass; }
    int32_t midiEventCapacity() const { return mEventCapacity; }
    VstEvents* midiEventList() { return mEventList; }
    // Host main thread sets it; the plug-in's resize requests may read it
    // from the plug-in's own threads.
    VST2AAX_GUI* gui() const { return mGui.load(std::memory_order_acquire); }
    void setGui(VST2AAX_GUI* gui) { mGui.store(gui, std::memory_order_release); }
    // Whether the parameter list is complete: the plug-in may call its host
    // from its own threads while EffectInit still builds the list, and those
    // calls find no parameters until then.
    bool parametersPublished() const { return mPublished.load(std::memory_order_acquire); }
    // The identifier of a VST parameter index ("" when it has none).
    std::string parameterID(int32_t index) const;
    // The position of an identifier in the parameter list; -1 when absent.
    int32_t parameterIndex(AAX_CParamID id) const { return mParameterManager.GetParameterIndex(id); }
    AAX_IParameter* parameter(int32_t index) const { return mParameterManager.GetParameter(index); }

    // Render thread only (the plug-in sends its events while it renders):
    // the outgoing queue; full, an event is dropped and counted.
    bool queueOutgoing(const VstMidiEvent& event);
    int32_t outgoingCount() const { return mOutgoingCount; }
    const VstMidiEvent& outgoing(int32_t i) const { return mOutgoing[size_t(i)]; }
    void clearOutgoing() { mOutgoingCount = 0; }

    // Guarded automation calls (audioMasterAutomate, BeginEdit, EndEdit).
    AAX_CMutex* mutex() const { return mMutex.get(); }
    // Any thread, never waits: passes the plug-in's automation call to the
    // host. The thread that holds the mutex passes every waiting call, in
    // the order they came; a call that finds the mutex held by another
    // thread waits in the ring for it (a full ring drops the call, counted
    // in droppedAutomation). A call from the thread that holds the mutex (the
    // host called back into the plug-in) goes to the host at once.
    void automate(const VST2AAX_AutomationCall& call);

    // Whether the plug-in's channel counts still fit the buffers prepared
    // at creation (a plug-in that announced more channels since cannot be
    // rendered without allocating).
    bool channelsFit() const {
        return mEffect && mEffect->numInputs <= int(mInputPointers.size()) &&
               mEffect->numOutputs <= int(mOutputPointers.size());
    }
    // Buffers handed to processReplacing: the host's channels, scratch for
    // the plug-in's channels the component has no room for.
    float** pluginInputs(float* const* host, int hostChannels, int frames);
    float** pluginOutputs(float* const* host, int hostChannels);

    // Counts of what the render side dropped (packets beyond the event
    // block, outgoing events beyond the queue).
    std::atomic<uint64_t> droppedIncoming{0};
    std::atomic<uint64_t> droppedOutgoing{0};
    // Automation calls dropped because the ring of waiting calls was full.
    std::atomic<uint64_t> droppedAutomation{0};

private:
    AEffect* mEffect = nullptr;
    VstTimeInfo mTimeInfo{};
    std::atomic<VST2AAX_GUI*> mGui{nullptr};
    AAX_IParameter* mBypass = nullptr;
    bool mSupportsBypass = false;
    bool mBypassed = false;
    bool mReceivesMidi = false;
    std::atomic<bool> mPublished{false};
    // Passes one call to its AAX parameter (the mutex held, or owned).
    void deliver(const VST2AAX_AutomationCall& call);

    std::unique_ptr<AAX_CMutex> mMutex;
    VST2AAX_AutomationQueue mAutomation{kVST2AAX_AutomationQueueCapacity};
    std::vector<VstMidiEvent> mOutgoing;
    int32_t mOutgoingCount = 0;
    void* mEventMemory = nullptr;
    VstEvents* mEventList = nullptr;
    int32_t mEventCapacity = 0;
    std::vector<float> mScratch;          // (outputs + 1) x block frames
    std::vector<float*> mInputPointers;   // numInputs
    std::vector<float*> mOutputPointers;  // numOutputs
};

class VST2AAX_GUI : public AAX_IEffectGUI {
public:
    VST2AAX_GUI() = default;
    ~VST2AAX_GUI() override;
    VST2AAX_GUI(const VST2AAX_GUI&) = delete;
    VST2AAX_GUI& operator=(const VST2AAX_GUI&) = delete;

    static AAX_IEffectGUI* Create();

    AAX_Result Initialize(AAX_IHostContext* host) override;
    AAX_Result Uninitialize() override;
    AAX_Result SetViewContainer(AAX_IViewContainer* container) override;
    AAX_Result GetViewSize(AAX_Point* size) const override;
    AAX_Result Draw(AAX_Rect* rect) override;
    AAX_Result TimerWakeup() override;
    AAX_Result NotificationReceived(AAX_CTypeID, const void*, uint32_t) override { return AAX_SUCCESS; }
    AAX_Result ParameterUpdated(AAX_CParamID) override { return AAX_SUCCESS; }
    AAX_Result SetControlHighlightInfo(AAX_CParamID id, bool highlighted, int32_t colour) override;
    AAX_Result GetCustomLabel(AAX_CTypeID, std::string*) const override { return AAX_ERROR_NULL_OBJECT; }

    void CreateViewContainer();
    void CreateEffectView(void* nativeView);
    void DoResize();
    bool HandleClick(int32_t parameterIndex);

    bool editorOpen() const { return mNativeView != nullptr; }

private:
    AEffect* mEffect = nullptr;
    void* mNativeView = nullptr;
    VST2AAX_Parameters* mParameters = nullptr;
    AAX_IViewContainer* mViewContainer = nullptr;
};

// The VST host callback handed to the plug-in; any plug-in thread. The
// automation calls take the instance's mutex without waiting (a call that
// finds it held by another thread is dropped); nothing else locks.
VstIntPtr VSTCALLBACK audioMaster(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                  float opt);
// A new plug-in instance with this host callback, or null.
AEffect* getNewAEffect(audioMasterCallback callback);

// Render callback of every component (channel counts of the component as
// declared: inputs, outputs with the auxiliary stems).
void VST2AAX_AlgorithmProcessFunction(void* const instancesBegin[], const void* instancesEnd, int inputChannels,
                                      int outputChannels);
// The render procedure registered for a component with these counts.
AAX_CProcessProc VST2AAX_ProcessProcFor(int inputChannels, int outputChannels);

// The plug-in's product string, set while describing (MIDI node names).
extern std::string gPluginname;

AAX_Result GetEffectDescriptions(AAX_ICollection* collection);
AAX_Result VST2AAX_GetPlugInDescription(AAX_IEffectDescriptor* descriptor, AEffect* effect);
void DescribeAlgComponent(int32_t inputStem, int32_t outputStem, AAX_IComponentDescriptor* component,
                          AEffect* effect, bool noEditor);

// Both write into the current working folder; false (and a message in
// `error`) when a file cannot be written.
bool build_pagetable(AEffect* effect, std::string* error = nullptr);
bool convert_presets(AEffect* effect, std::string* error = nullptr);
