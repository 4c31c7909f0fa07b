#pragma once
// A small AAX host that records what a plug-in library tells it and does
// to it: it scans the library's description (effects, components, fields,
// properties, MIDI nodes, procedures, resources), creates and initialises
// an instance's parameters object, renders blocks through the component's
// render procedure with MIDI packets and a transport of its own, takes the
// instance's automation requests, exchanges chunks, and opens the GUI in a
// native view it is given. Used by the tests, the benchmarks and the tools.
//
//     AaxHost::RecordingHost host = AaxHost::RecordingHost::load("Plumrose2-aax.so");
//     host.scan();
//     auto instance = host.instantiate(0, 0, 48000.0f);
//     instance->render(inputs, outputs, 1024);
//
// One thread drives an instance; automation requests may arrive from any.

#include "platform/aax/AAX.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace AaxHost {

struct Field {
    enum Kind { AudioIn, AudioOut, AuxOutputStem, BufferLength, SampleRate, Clock, MidiNode, PrivateData };
    AAX_CFieldIndex index = -1;
    Kind kind = PrivateData;
    std::string name;  // MIDI node or auxiliary stem
    int32_t stemFormat = 0;
    AAX_EMIDINodeType nodeType = AAX_eMIDINodeType_LocalInput;
    uint32_t channelMask = 0;
    int32_t size = 0;  // private data
};

using Properties = std::map<int32_t, AAX_CPropertyValue>;

struct Component {
    std::vector<Field> fields;  // in declaration order
    Properties properties;
    AAX_CProcessProc process = nullptr;

    // The field declared under an index other than an auxiliary stem; null
    // when none.
    const Field* field(AAX_CFieldIndex index) const;
    std::vector<std::string> auxOutputStems() const;
    int inputChannels() const;
    int outputChannels() const;  // the main stem and every auxiliary stem
};

struct Effect {
    std::string id;
    std::vector<std::string> names;
    std::vector<uint32_t> categories;
    std::map<AAX_CProcID, void*> procs;
    Properties properties;
    std::vector<std::pair<int32_t, std::string>> resources;
    std::vector<Component> components;
};

struct Description {
    AAX_Result result = AAX_SUCCESS;
    std::string manufacturer;
    std::vector<std::string> packages;
    uint32_t packageVersion = 0;
    std::vector<Effect> effects;
};

struct TransportState {
    double tempo = 120.0;
    int32_t numerator = 4, denominator = 4;
    bool playing = false;
    bool looping = false;
    int64_t loopStartTick = 0, loopEndTick = 0;
    int64_t tick = 0;
    int64_t sample = 0;
};

// An automation request of the plug-in, as the host received it.
struct Request {
    enum Kind { SetValue, Touch, Release };
    Kind kind = SetValue;
    std::string id;
    double value = 0.0;
    std::thread::id thread;
};

class Instance;

class RecordingHost {
public:
    explicit RecordingHost(AAX_RegisterPluginProc entry);
    // Loads a plug-in library (kept loaded for the process) and finds its
    // description entry "ACFRegisterPlugin". Throws std::runtime_error with
    // the reason when it cannot.
    static RecordingHost load(const std::string& path);

    // Asks the library to describe itself; the answer is also kept in
    // description().result.
    AAX_Result scan();
    const Description& description() const { return _description; }

    // A new instance of a scanned effect's component: creates the
    // parameters object (procedure 0), initialises it with this host's
    // controller and lays out the component's context. Throws
    // std::runtime_error when the effect or component does not exist or
    // the procedure is missing.
    std::unique_ptr<Instance> instantiate(size_t effect, size_t component, float sampleRate);

private:
    AAX_RegisterPluginProc _entry;
    Description _description;
};

class Instance : private AAX_IController, private AAX_IAutomationDelegate, private AAX_IHostContext {
public:
    ~Instance() override;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    AAX_IEffectParameters* parameters() const { return _parameters; }
    // Releases the parameters object now (as a host that lets the instance
    // go while its GUI is still up).
    void releaseParameters();
    AAX_Result initResult() const { return _initResult; }
    const Component& component() const { return _component; }

    // ---- Parameters
    // The host's change of a parameter (as from its own controls).
    AAX_Result setParameter(const std::string& id, double value);
    double parameter(const std::string& id) const;
    std::vector<std::string> parameterIDs() const;
    // The instance's requests, in arrival order.
    std::vector<Request> requests() const;
    void clearRequests();
    // Called with each request as it arrives, on the requesting thread,
    // before it is applied.
    std::function<void(const Request&)> onRequest;
    // Whether value requests are applied at once (the host answering with
    // UpdateParameterNormalizedValue); on by default.
    bool applyRequests = true;
    int32_t latency() const { return _latency; }

    // ---- Chunks: the chunk's data bytes; `result` gets the answer.
    std::string getChunk(AAX_CTypeID id, AAX_Result* result = nullptr) const;
    AAX_Result setChunk(AAX_CTypeID id, const std::string& bytes);
    // The name the plug-in gave the last chunk it filled.
    const std::string& lastChunkName() const { return _lastChunkName; }

    // ---- Rendering
    TransportState transport;
    int64_t clock = 0;
    // Renders one block: inputs and outputs hold the component's channel
    // counts; `midi` arrives on the MIDI input node. Posted packets are
    // appended to posted(). Allocates nothing once a block of the same
    // sizes was rendered (and posted() holds fewer than 4096 packets).
    void render(const std::vector<float*>& inputs, const std::vector<float*>& outputs, int frames,
                const std::vector<AAX_CMidiPacket>& midi = {});
    std::vector<AAX_CMidiPacket>& posted() { return _posted; }
    // Empties the context's parameters field, as before ResetFieldData.
    void clearParametersField();

    // ---- GUI (procedure 1) in a native view of the given type.
    AAX_Result openGui(void* nativeView, int32_t viewType = AAX_eViewContainer_Type_Native);
    AAX_IEffectGUI* gui() const { return _gui; }
    void closeGui();
    // Sizes the GUI asked the view container for.
    std::vector<AAX_Point> viewSizes;
    // Identifiers the container takes on mouse-down, respectively mouse-up.
    std::vector<std::string> mouseDownAccepts, mouseUpAccepts;
    uint32_t modifiers = 0;

private:
    friend class RecordingHost;
    Instance(const Effect& effect, const Component& component, float sampleRate);

    // AAX_IController
    AAX_Result GetSampleRate(float* rate) const override;
    AAX_Result GetInputStemFormat(int32_t* format) const override;
    AAX_Result GetOutputStemFormat(int32_t* format) const override;
    AAX_Result SetSignalLatency(int32_t frames) override;
    // AAX_IAutomationDelegate
    AAX_Result PostSetValueRequest(AAX_CParamID id, double value) override;
    AAX_Result PostTouchRequest(AAX_CParamID id) override;
    AAX_Result PostReleaseRequest(AAX_CParamID id) override;
    // AAX_IHostContext
    AAX_IEffectParameters* GetEffectParameters() override { return _parameters; }

    void record(Request request);

    class Node;
    class Transport;
    class ViewContainer;

    Effect _effect;
    Component _component;
    float _sampleRate;
    AAX_IEffectParameters* _parameters = nullptr;
    AAX_Result _initResult = AAX_SUCCESS;
    int32_t _latency = 0;
    mutable std::string _lastChunkName;

    mutable std::mutex _requestLock;
    std::vector<Request> _requests;

    std::vector<void*> _context;
    std::vector<float*> _inputPointers, _outputPointers;
    int32_t _bufferLength = 0;
    float _rateField = 0.0f;
    std::map<AAX_CFieldIndex, std::vector<uint64_t>> _privateData;
    std::vector<std::unique_ptr<Node>> _nodes;
    std::unique_ptr<Transport> _transport;
    std::vector<AAX_CMidiPacket> _incoming;
    std::vector<AAX_CMidiPacket> _posted;

    AAX_IEffectGUI* _gui = nullptr;
    std::unique_ptr<ViewContainer> _container;
};

}  // namespace AaxHost
