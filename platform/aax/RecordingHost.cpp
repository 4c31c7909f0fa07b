/*
 * Collects a plug-in's self-description through callback objects that live for one scan only, then
 * copies it into plain values that outlive them. An instance is built from copies of one effect
 * and one component: its constructor fills a table of field pointers, and the render procedure
 * reads buffers, clock, rate, MIDI and private data through that table. The pointers refer to
 * members of the instance, so those members must keep their addresses while it lives. Calls run in
 * the order scan, instantiate, then render or openGui. Requests from the plug-in come back through
 * the instance's own interfaces and meet in record().
 */
#include "platform/aax/RecordingHost.h"

#include <dlfcn.h>

#include <cstring>

namespace AaxHost {

// ---- Description objects ----------------------------------------------------------------------

namespace {

// Adding a property twice keeps the later value. GetProperty accepts a null target, which turns it
// into a plain test for presence.
class PropertyMap : public AAX_IPropertyMap {
public:
    AAX_Result AddProperty(int32_t property, AAX_CPropertyValue value) override {
        values[property] = value;
        return AAX_SUCCESS;
    }
    bool GetProperty(int32_t property, AAX_CPropertyValue* value) const override {
        auto it = values.find(property);
        if (it == values.end()) return false;
        if (value) *value = it->second;
        return true;
    }
    Properties values;
};

// Gathers one component's fields and procedure in `current` until the effect descriptor takes a
// snapshot. The property maps it hands out stay owned here, so the plug-in's raw pointers hold
// until the descriptor goes.
class ComponentDescriptor : public AAX_IComponentDescriptor {
public:
    AAX_Result Clear() override {
        // Only the gathered description is reset. Maps made earlier stay in `maps`, so a pointer
        // the plug-in still holds remains usable after Clear.
        current = Component();
        processMap = nullptr;
        return AAX_SUCCESS;
    }
    AAX_Result AddAudioIn(AAX_CFieldIndex index) override { return add(index, Field::AudioIn); }
    AAX_Result AddAudioOut(AAX_CFieldIndex index) override { return add(index, Field::AudioOut); }
    AAX_Result AddAuxOutputStem(AAX_CFieldIndex index, int32_t stemFormat, const char* name) override {
        Field f;
        f.index = index;
        f.kind = Field::AuxOutputStem;
        f.stemFormat = stemFormat;
        f.name = name ? name : "";
        current.fields.push_back(f);
        return AAX_SUCCESS;
    }
    AAX_Result AddAudioBufferLength(AAX_CFieldIndex index) override { return add(index, Field::BufferLength); }
    AAX_Result AddSampleRate(AAX_CFieldIndex index) override { return add(index, Field::SampleRate); }
    AAX_Result AddClock(AAX_CFieldIndex index) override { return add(index, Field::Clock); }
    AAX_Result AddMIDINode(AAX_CFieldIndex index, AAX_EMIDINodeType type, const char* name, uint32_t mask) override {
        Field f;
        f.index = index;
        f.kind = Field::MidiNode;
        f.nodeType = type;
        f.name = name ? name : "";
        f.channelMask = mask;
        current.fields.push_back(f);
        return AAX_SUCCESS;
    }
    AAX_Result AddPrivateData(AAX_CFieldIndex index, int32_t size) override {
        Field f;
        f.index = index;
        f.kind = Field::PrivateData;
        f.size = size;
        current.fields.push_back(f);
        return AAX_SUCCESS;
    }
    AAX_IPropertyMap* NewPropertyMap() override {
        maps.push_back(std::make_unique<PropertyMap>());
        return maps.back().get();
    }
    AAX_Result AddProcessProc_Native(AAX_CProcessProc proc, AAX_IPropertyMap* properties) override {
        current.process = proc;
        // Only the pointer is kept here; the values are read in snapshot(), so properties added
        // after this call but before AddComponent still count. A null or foreign map leaves
        // processMap null and the component without properties. A second call replaces both the
        // procedure and the map.
        processMap = dynamic_cast<PropertyMap*>(properties);
        return AAX_SUCCESS;
    }
    Component snapshot() const {
        Component c = current;
        if (processMap) c.properties = processMap->values;
        return c;
    }

    Component current;
    PropertyMap* processMap = nullptr;
    std::vector<std::unique_ptr<PropertyMap>> maps;

private:
    AAX_Result add(AAX_CFieldIndex index, Field::Kind kind) {
        Field f;
        f.index = index;
        f.kind = kind;
        current.fields.push_back(f);
        return AAX_SUCCESS;
    }
};

// Components and effect properties are captured at different moments: a component is copied when
// AddComponent runs, the effect's own properties only when scan() takes its snapshot.
class EffectDescriptor : public AAX_IEffectDescriptor {
public:
    AAX_IComponentDescriptor* NewComponentDescriptor() override {
        components.push_back(std::make_unique<ComponentDescriptor>());
        return components.back().get();
    }
    AAX_Result AddComponent(AAX_IComponentDescriptor* component) override {
        auto* c = dynamic_cast<ComponentDescriptor*>(component);
        if (!c) return AAX_ERROR_NULL_OBJECT;
        // The copy is taken now, so a component must be fully described before it is added; later
        // changes to the descriptor do not reach the effect. This also lets a plug-in Clear the
        // same descriptor and describe the next component with it.
        effect.components.push_back(c->snapshot());
        return AAX_SUCCESS;
    }
    AAX_Result AddName(const char* name) override {
        effect.names.push_back(name ? name : "");
        return AAX_SUCCESS;
    }
    AAX_Result AddCategory(uint32_t category) override {
        effect.categories.push_back(category);
        return AAX_SUCCESS;
    }
    AAX_Result AddProcPtr(void* proc, AAX_CProcID id) override {
        effect.procs[id] = proc;
        return AAX_SUCCESS;
    }
    AAX_IPropertyMap* NewPropertyMap() override {
        maps.push_back(std::make_unique<PropertyMap>());
        return maps.back().get();
    }
    AAX_Result SetProperties(AAX_IPropertyMap* properties) override {
        effectMap = dynamic_cast<PropertyMap*>(properties);
        return AAX_SUCCESS;
    }
    AAX_Result AddResourceInfo(AAX_EResourceType type, const char* name) override {
        effect.resources.emplace_back(type, name ? name : "");
        return AAX_SUCCESS;
    }
    Effect snapshot() const {
        Effect e = effect;
        if (effectMap) e.properties = effectMap->values;
        return e;
    }

    Effect effect;
    PropertyMap* effectMap = nullptr;
    std::vector<std::unique_ptr<ComponentDescriptor>> components;
    std::vector<std::unique_ptr<PropertyMap>> maps;
};

// Owns each effect descriptor it hands out, but only those passed to AddEffect reach the result.
// Identifier and descriptor are stored as a pair without a check for duplicates, so a descriptor
// added under two identifiers yields two effects.
class Collection : public AAX_ICollection {
public:
    AAX_IEffectDescriptor* NewDescriptor() override {
        descriptors.push_back(std::make_unique<EffectDescriptor>());
        return descriptors.back().get();
    }
    AAX_Result AddEffect(const char* id, AAX_IEffectDescriptor* descriptor) override {
        auto* d = dynamic_cast<EffectDescriptor*>(descriptor);
        if (!d) return AAX_ERROR_NULL_OBJECT;
        added.emplace_back(id ? id : "", d);
        return AAX_SUCCESS;
    }
    AAX_Result SetManufacturerName(const char* name) override {
        description.manufacturer = name ? name : "";
        return AAX_SUCCESS;
    }
    AAX_Result AddPackageName(const char* name) override {
        description.packages.push_back(name ? name : "");
        return AAX_SUCCESS;
    }
    AAX_Result SetPackageVersion(uint32_t version) override {
        description.packageVersion = version;
        return AAX_SUCCESS;
    }

    Description description;
    std::vector<std::unique_ptr<EffectDescriptor>> descriptors;
    std::vector<std::pair<std::string, EffectDescriptor*>> added;
};

}  // namespace

// Auxiliary stems are skipped because they may share an index with another field. The first match
// wins, and the pointer leads into `fields`, so it lasts only while that vector is unchanged.
const Field* Component::field(AAX_CFieldIndex index) const {
    for (const Field& f : fields)
        if (f.index == index && f.kind != Field::AuxOutputStem) return &f;
    return nullptr;
}

std::vector<std::string> Component::auxOutputStems() const {
    std::vector<std::string> names;
    for (const Field& f : fields)
        if (f.kind == Field::AuxOutputStem) names.push_back(f.name);
    return names;
}

// A component that declares no input format counts as having no inputs.
int Component::inputChannels() const {
    auto it = properties.find(AAX_eProperty_InputStemFormat);
    return it == properties.end() ? 0 : AAX_StemChannelCount(int32_t(it->second));
}

// Sums the main stem and the auxiliary stems, since render() takes all output channels in one flat
// list. A two-channel main stem with three two-channel auxiliary stems gives 2 + 3 * 2 = 8.
// Without an output format the main stem adds 0 and the auxiliary stems still count.
int Component::outputChannels() const {
    auto it = properties.find(AAX_eProperty_OutputStemFormat);
    int channels = it == properties.end() ? 0 : AAX_StemChannelCount(int32_t(it->second));
    for (const Field& f : fields)
        if (f.kind == Field::AuxOutputStem) channels += AAX_StemChannelCount(f.stemFormat);
    return channels;
}

// ---- Host -------------------------------------------------------------------------------------

RecordingHost::RecordingHost(AAX_RegisterPluginProc entry) : _entry(entry) {}

RecordingHost RecordingHost::load(const std::string& path) {
    // Kept loaded: a plug-in's threads and process-wide objects may outlive
    // the host object.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library) throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
    // The library handle is not stored; the entry's address is all the host needs from here on,
    // and RTLD_NODELETE keeps that address valid.
    void* entry = dlsym(library, "ACFRegisterPlugin");
    if (!entry) throw std::runtime_error(path + " has no ACFRegisterPlugin");
    return RecordingHost(reinterpret_cast<AAX_RegisterPluginProc>(entry));
}

// Replaces the previous description entirely, even when the entry reports an error; effects added
// before the error are still listed. The collection and its descriptors die on return, which is
// why each effect is copied out through snapshot() first.
AAX_Result RecordingHost::scan() {
    Collection collection;
    const AAX_Result result = _entry ? _entry(&collection) : AAX_ERROR_NULL_OBJECT;
    _description = collection.description;
    _description.result = result;
    for (const auto& added : collection.added) {
        Effect effect = added.second->snapshot();
        effect.id = added.first;
        _description.effects.push_back(effect);
    }
    return result;
}

// The order matters: the constructor lays out the context, then the parameters object is created
// and stored, and only then does Initialize run, so callbacks made during Initialize already find
// it. A failing Initialize does not throw; its result is kept for initResult(). If a later step
// throws, the unique_ptr cleans up what was built.
std::unique_ptr<Instance> RecordingHost::instantiate(size_t effect, size_t component, float sampleRate) {
    if (effect >= _description.effects.size()) throw std::runtime_error("no such effect");
    const Effect& e = _description.effects[effect];
    if (component >= e.components.size()) throw std::runtime_error("no such component");
    auto create = e.procs.find(kAAX_ProcPtrID_Create_EffectParameters);
    if (create == e.procs.end() || !create->second) throw std::runtime_error("no parameters procedure");
    std::unique_ptr<Instance> instance(new Instance(e, e.components[component], sampleRate));
    instance->_parameters = reinterpret_cast<AAX_CreateEffectParametersProc>(create->second)();
    if (!instance->_parameters) throw std::runtime_error("the parameters procedure made nothing");
    instance->_initResult = instance->_parameters->Initialize(instance.get(), instance.get());
    // Each private block is offered for its initial contents before the first render. The size
    // passed is the allocated one, rounded up to whole 8-byte words, so a field declared with 20
    // bytes is reported as 24.
    for (auto& data : instance->_privateData)
        instance->_parameters->ResetFieldData(data.first, data.second.data(),
                                              uint32_t(data.second.size() * sizeof(uint64_t)));
    return instance;
}

// ---- Instance ---------------------------------------------------------------------------------

class Instance::Transport : public AAX_ITransport {
public:
    // Holds a reference to the instance's public `transport` member, so whatever the caller
    // changes there between blocks is what the plug-in reads next, with no copying step.
    explicit Transport(const TransportState& state) : state(state) {}
    AAX_Result GetCurrentTempo(double* bpm) const override { return put(bpm, state.tempo); }
    AAX_Result GetCurrentMeter(int32_t* n, int32_t* d) const override {
        put(n, state.numerator);
        return put(d, state.denominator);
    }
    AAX_Result IsTransportPlaying(bool* playing) const override { return put(playing, state.playing); }
    AAX_Result GetCurrentTickPosition(int64_t* ticks) const override { return put(ticks, state.tick); }
    AAX_Result GetCurrentLoopPosition(bool* looping, int64_t* start, int64_t* end) const override {
        put(looping, state.looping);
        put(start, state.loopStartTick);
        return put(end, state.loopEndTick);
    }
    AAX_Result GetCurrentNativeSampleLocation(int64_t* sample) const override { return put(sample, state.sample); }

private:
    template <typename T>
    static AAX_Result put(T* to, T value) {
        if (!to) return AAX_ERROR_NULL_OBJECT;
        *to = value;
        return AAX_SUCCESS;
    }
    const TransportState& state;
};

// One declared MIDI node. Its type decides which single service works: an input node gives the
// block's packets, an output node takes posted ones, a transport node gives the transport. The
// other calls answer null or an error.
class Instance::Node : public AAX_IMIDINode {
public:
    Node(Instance& owner, AAX_EMIDINodeType type) : owner(owner), type(type) {}
    AAX_CMidiStream* GetNodeBuffer() override {
        if (type != AAX_eMIDINodeType_LocalInput) return nullptr;
        // The stream points straight at the instance's packet list instead of copying it, so it is
        // valid only during the render call; render() empties the list afterwards. Input nodes of
        // one component all see the same packets.
        stream.mBufferSize = uint32_t(owner._incoming.size());
        stream.mBuffer = owner._incoming.empty() ? nullptr : owner._incoming.data();
        return &stream;
    }
    AAX_Result PostMIDIPacket(AAX_CMidiPacket* packet) override {
        if (type != AAX_eMIDINodeType_LocalOutput || !packet) return AAX_ERROR_NULL_OBJECT;
        // Packets pile up across blocks, because render() does not empty this list; the caller
        // clears it through posted().
        owner._posted.push_back(*packet);
        return AAX_SUCCESS;
    }
    AAX_ITransport* GetTransport() override {
        return type == AAX_eMIDINodeType_Transport ? owner._transport.get() : nullptr;
    }

private:
    Instance& owner;
    AAX_EMIDINodeType type;
    AAX_CMidiStream stream;
};

// Answers from the instance's public members, so a test can set modifiers and accepted identifiers
// at any time while the GUI is open. A size request is only recorded: the native view itself is
// not resized here.
class Instance::ViewContainer : public AAX_IViewContainer {
public:
    ViewContainer(Instance& owner, void* view, int32_t type) : owner(owner), view(view), type(type) {}
    int32_t GetType() override { return type; }
    void* GetPtr() override { return view; }
    AAX_Result GetModifiers(uint32_t* modifiers) override {
        if (!modifiers) return AAX_ERROR_NULL_OBJECT;
        *modifiers = owner.modifiers;
        return AAX_SUCCESS;
    }
    AAX_Result SetViewSize(AAX_Point& size) override {
        owner.viewSizes.push_back(size);
        return AAX_SUCCESS;
    }
    AAX_Result HandleParameterMouseDown(AAX_CParamID id, uint32_t) override {
        return accepts(owner.mouseDownAccepts, id);
    }
    AAX_Result HandleParameterMouseUp(AAX_CParamID id, uint32_t) override { return accepts(owner.mouseUpAccepts, id); }

private:
    // Matches whole identifiers. An empty list refuses everything, as does a null identifier,
    // which tells the GUI that the host did not take the mouse event.
    static AAX_Result accepts(const std::vector<std::string>& ids, AAX_CParamID id) {
        for (const std::string& accepted : ids)
            if (id && accepted == id) return AAX_SUCCESS;
        return AAX_ERROR_INVALID_PARAMETER_ID;
    }
    Instance& owner;
    void* view;
    int32_t type;
};

// Keeps its own copies of effect and component, so a later scan cannot disturb a living instance.
// The context is then built once; afterwards render() changes only its first two slots.
Instance::Instance(const Effect& effect, const Component& component, float sampleRate)
    : _effect(effect), _component(component), _sampleRate(sampleRate) {
    _transport = std::make_unique<Transport>(transport);
    // Rendering allocates nothing on the host's side once the buffers have
    // their sizes.
    _posted.reserve(4096);
    AAX_CFieldIndex highest = -1;
    for (const Field& f : component.fields) highest = std::max(highest, f.index);
    // One slot per index up to the highest, with gaps left null: fields 0, 1 and 5 give six slots,
    // of which 2 to 4 stay null. Without fields, highest stays -1 and the table is empty.
    _context.assign(size_t(highest + 1), nullptr);
    _rateField = sampleRate;
    for (const Field& f : component.fields) {
        void*& slot = _context[size_t(f.index)];
        switch (f.kind) {
            case Field::AudioIn:
            case Field::AudioOut:
            case Field::AuxOutputStem:
                break;  // set per block
            case Field::BufferLength:
                slot = &_bufferLength;
                break;
            case Field::SampleRate:
                slot = &_rateField;
                break;
            case Field::Clock:
                slot = &clock;
                break;
            case Field::MidiNode:
                _nodes.push_back(std::make_unique<Node>(*this, f.nodeType));
                // The cast to the interface comes before the pointer turns into void*, because the
                // plug-in reads the slot back as AAX_IMIDINode* and must find exactly that type's
                // address. The nodes sit behind unique_ptr, so growth of the vector does not move
                // them.
                slot = static_cast<AAX_IMIDINode*>(_nodes.back().get());
                break;
            case Field::PrivateData: {
                auto& data = _privateData[f.index];
                // Rounds up to 8-byte words, which also gives the block 8-byte alignment: 20 bytes
                // become (20 + 7) / 8 = 3 words. A negative size counts as 0. The vector must not
                // be resized later, since the slot keeps its data pointer.
                data.assign(size_t(std::max(f.size, 0) + 7) / 8, 0);
                slot = data.data();
                break;
            }
        }
    }
}

// Clearing the pointer keeps the destructor from deleting the object twice and makes record() stop
// applying value requests. The calls that reach into the parameters object, such as setParameter
// and getChunk, need it to be present still.
void Instance::releaseParameters() {
    delete _parameters;
    _parameters = nullptr;
}

Instance::~Instance() {
    // The GUI goes first, because it can reach the parameters object through GetEffectParameters
    // until it is deleted.
    closeGui();
    delete _parameters;
}

AAX_Result Instance::GetSampleRate(float* rate) const {
    if (!rate) return AAX_ERROR_NULL_OBJECT;
    *rate = _sampleRate;
    return AAX_SUCCESS;
}

AAX_Result Instance::GetInputStemFormat(int32_t* format) const {
    if (!format) return AAX_ERROR_NULL_OBJECT;
    auto it = _component.properties.find(AAX_eProperty_InputStemFormat);
    *format = it == _component.properties.end() ? 0 : int32_t(it->second);
    return AAX_SUCCESS;
}

AAX_Result Instance::GetOutputStemFormat(int32_t* format) const {
    if (!format) return AAX_ERROR_NULL_OBJECT;
    auto it = _component.properties.find(AAX_eProperty_OutputStemFormat);
    *format = it == _component.properties.end() ? 0 : int32_t(it->second);
    return AAX_SUCCESS;
}

AAX_Result Instance::SetSignalLatency(int32_t frames) {
    // Only stored for latency(); render() does not shift or compensate the audio.
    _latency = frames;
    return AAX_SUCCESS;
}

// Runs on whichever thread posted the request. The lock covers only the list: the callback and the
// plug-in are called without it, so either may call requests() or post again without deadlocking
// on this non-recursive mutex. The callback comes before the append, so requests() does not yet
// contain the request it is given.
void Instance::record(Request request) {
    request.thread = std::this_thread::get_id();
    if (onRequest) onRequest(request);
    {
        std::lock_guard<std::mutex> lock(_requestLock);
        _requests.push_back(request);
    }
    if (request.kind == Request::SetValue && applyRequests && _parameters)
        _parameters->UpdateParameterNormalizedValue(request.id.c_str(), request.value, AAX_eUpdateSource_Parameter);
}

AAX_Result Instance::PostSetValueRequest(AAX_CParamID id, double value) {
    record(Request{Request::SetValue, id ? id : "", value, {}});
    return AAX_SUCCESS;
}

AAX_Result Instance::PostTouchRequest(AAX_CParamID id) {
    record(Request{Request::Touch, id ? id : "", 0.0, {}});
    return AAX_SUCCESS;
}

AAX_Result Instance::PostReleaseRequest(AAX_CParamID id) {
    record(Request{Request::Release, id ? id : "", 0.0, {}});
    return AAX_SUCCESS;
}

std::vector<Request> Instance::requests() const {
    std::lock_guard<std::mutex> lock(_requestLock);
    return _requests;
}

void Instance::clearRequests() {
    std::lock_guard<std::mutex> lock(_requestLock);
    _requests.clear();
}

AAX_Result Instance::setParameter(const std::string& id, double value) {
    return _parameters->UpdateParameterNormalizedValue(id.c_str(), value, AAX_eUpdateSource_Parameter);
}

double Instance::parameter(const std::string& id) const {
    // The value returned when the plug-in writes none, for instance for an unknown identifier. It
    // lies outside the normalized range of 0 to 1, so it cannot be mistaken for a setting.
    double value = -1.0;
    _parameters->GetParameterNormalizedValue(id.c_str(), &value);
    return value;
}

std::vector<std::string> Instance::parameterIDs() const {
    int32_t count = 0;
    _parameters->GetNumberOfParameters(&count);
    std::vector<std::string> ids;
    for (int32_t i = 0; i < count; ++i) {
        std::string id;
        _parameters->GetParameterIDFromIndex(i, &id);
        // An entry is added even if the plug-in wrote no identifier, which keeps positions in the
        // list equal to parameter indices.
        ids.push_back(id);
    }
    return ids;
}

// Asks for the size first, then has the plug-in fill a zeroed block of that capacity. An empty
// string can mean failure or an empty chunk; only `result` tells them apart.
std::string Instance::getChunk(AAX_CTypeID id, AAX_Result* result) const {
    uint32_t size = 0;
    AAX_Result r = _parameters->GetChunkSize(id, &size);
    std::string bytes;
    if (r == AAX_SUCCESS) {
        std::vector<char> memory(AAX_ChunkAllocationSize(size), 0);
        auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(memory.data());
        chunk->fSize = int32_t(size);
        chunk->fChunkID = id;
        r = _parameters->GetChunk(id, chunk);
        if (r == AAX_SUCCESS) {
            // fSize went in as the capacity and is read again as the length actually used, so a
            // plug-in that fills less returns fewer bytes. A negative length counts as none.
            bytes.assign(chunk->fData, size_t(std::max(chunk->fSize, 0)));
            // The length is bounded by the array, since a name that fills it completely has no
            // terminating zero.
            _lastChunkName.assign(chunk->fName, strnlen(chunk->fName, sizeof chunk->fName));
        }
    }
    if (result) *result = r;
    return bytes;
}

// Builds a temporary chunk that is freed on return, so the plug-in has to take what it needs
// during SetChunk. The name field stays zeroed.
AAX_Result Instance::setChunk(AAX_CTypeID id, const std::string& bytes) {
    std::vector<char> memory(AAX_ChunkAllocationSize(uint32_t(bytes.size())), 0);
    auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(memory.data());
    chunk->fSize = int32_t(bytes.size());
    chunk->fChunkID = id;
    std::memcpy(chunk->fData, bytes.data(), bytes.size());
    return _parameters->SetChunk(id, chunk);
}

// Does not advance `clock` or `transport`; the caller moves them between blocks. The arguments are
// copied into members whose capacity is reused, which is what keeps repeated blocks of the same
// size free of allocation.
void Instance::render(const std::vector<float*>& inputs, const std::vector<float*>& outputs, int frames,
                      const std::vector<AAX_CMidiPacket>& midi) {
    _inputPointers = inputs;
    _outputPointers = outputs;
    _bufferLength = frames;
    _incoming = midi;
    // Slots 0 and 1 are filled by position, not by field kind, so a component must declare its
    // audio input at index 0 and its audio output at index 1. They are set for every block because
    // the copies above may have moved the pointer arrays.
    if (_context.size() > size_t(0)) _context[0] = _inputPointers.data();
    if (_context.size() > size_t(1)) _context[1] = _outputPointers.data();
    // The procedure takes a begin and an end pointer over a list of contexts; this list holds one,
    // so the end is instances + 1.
    void* const instances[] = {_context.data()};
    if (_component.process) _component.process(instances, instances + 1);
    _incoming.clear();
}

void Instance::clearParametersField() {
    // Zeroes every private block in place, so the context's pointers to them stay valid.
    for (auto& data : _privateData) std::fill(data.second.begin(), data.second.end(), 0);
}

AAX_Result Instance::openGui(void* nativeView, int32_t viewType) {
    // At most one GUI exists per instance, so an open one is torn down first. If a later step
    // fails, the new GUI object stays in place until closeGui() or the destructor removes it.
    closeGui();
    auto create = _effect.procs.find(kAAX_ProcPtrID_Create_EffectGUI);
    if (create == _effect.procs.end() || !create->second) return AAX_ERROR_NULL_OBJECT;
    _gui = reinterpret_cast<AAX_CreateEffectGUIProc>(create->second)();
    if (!_gui) return AAX_ERROR_NULL_OBJECT;
    const AAX_Result result = _gui->Initialize(this);
    if (result != AAX_SUCCESS) return result;
    _container = std::make_unique<ViewContainer>(*this, nativeView, viewType);
    return _gui->SetViewContainer(_container.get());
}

// Detaches the view before Uninitialize and deletion, and frees the container last, so the GUI
// does not hold a dangling container while it shuts down. With no GUI open this does nothing, so
// repeated calls are harmless.
void Instance::closeGui() {
    if (!_gui) return;
    _gui->SetViewContainer(nullptr);
    _gui->Uninitialize();
    delete _gui;
    _gui = nullptr;
    _container.reset();
}

}  // namespace AaxHost
