/*
 * Runs one VST plug-in behind the AAX parameters interface and answers the calls it makes back.
 * The constructor builds the plug-in and its buffers, EffectInit starts it and publishes its
 * parameters, and the destructor detaches it before closing it. Host changes go straight to
 * setParameter; the plug-in's calls enter through audioMaster, which finds the instance by the
 * effect's user pointer. Automation calls go through a ring that the thread holding the mutex
 * empties. VST parameter i has to sit at position i of the AAX list, because the two indexes are
 * used interchangeably.
 */
#include "AaxWrapper/VST2AAX.h"
#include "platform/vst2/audioeffect.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.0f) {
    return e ? e->dispatcher(e, opcode, index, value, ptr, opt) : 0;
}

bool canDo(AEffect* e, const char* what) {
    // VST answers 1 for yes, 0 for unknown and -1 for no, so an unknown ability counts as missing.
    return dispatch(e, effCanDo, 0, 0, const_cast<char*>(what)) == 1;
}

// Texts from the plug-in land in buffers far larger than VST asks for and
// are cut at their end, whatever the plug-in writes.
constexpr size_t kTextBuffer = 256;

std::string pluginText(AEffect* e, VstInt32 opcode, VstInt32 index) {
    char text[kTextBuffer] = {};
    dispatch(e, opcode, index, 0, text);
    text[kTextBuffer - 1] = '\0';
    return text;
}

}  // namespace

std::string VST2AAX_ParameterName(AEffect* effect, VstInt32 index) {
    VstParameterProperties properties{};
    if (dispatch(effect, effGetParameterProperties, index, 0, &properties) == 1) {
        // Cuts the label inside its own array in case the plug-in filled it without a terminator.
        properties.label[sizeof properties.label - 1] = '\0';
        if (properties.label[0]) return properties.label;
    }
    return pluginText(effect, effGetParamName, index);
}

std::string VST2AAX_ParameterDisplay(AEffect* effect, VstInt32 index) {
    const std::string value = pluginText(effect, effGetParamDisplay, index);
    const std::string unit = pluginText(effect, effGetParamLabel, index);
    // A unit without a value is dropped, so an empty display does not turn into a lone " dB".
    return unit.empty() || value.empty() ? value : value + " " + unit;
}

namespace {

std::string identifierOf(int32_t index) {
    char id[32];
    // Index 7 gives "ctl0007". Four digits are a minimum, so 12345 gives "ctl12345", which still
    // fits the buffer.
    std::snprintf(id, sizeof id, "ctl%04d", int(index));
    return id;
}

// The plug-in may call the host from a thread of its own until its close
// returns, while the wrapper sets and clears the instance's parameters object
// on the host's thread: the pointer is read and written atomically.
VST2AAX_Parameters* parametersOf(AEffect* e) {
    return e ? static_cast<VST2AAX_Parameters*>(__atomic_load_n(&e->user, __ATOMIC_ACQUIRE)) : nullptr;
}
void setParametersOf(AEffect* e, VST2AAX_Parameters* parameters) {
    // Pairs with the acquire load in parametersOf: a thread that reads the pointer also sees what
    // was written to the object before this store.
    __atomic_store_n(&e->user, static_cast<void*>(parameters), __ATOMIC_RELEASE);
}

}  // namespace

int VST2AAX_MidiMessageLength(unsigned char status) {
    if (status < 0x80) return 3;  // not a status byte: passed on as it came
    // Channel messages carry the channel in the low four bits, so these are masked off: 0xC5
    // counts as 0xC0 and has 2 bytes.
    switch (status & 0xF0) {
        case 0xC0:
        case 0xD0:
            return 2;
        case 0xF0:
            break;
        default:
            return 3;
    }
    // System messages have no channel, so the whole byte decides: 0xF2 has 3 bytes, 0xF8 just 1.
    switch (status) {
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        case 0xF0:  // system exclusive does not fit a short message: taken as it came
        case 0xF7:
            return 3;
        default:
            return 1;  // tune request and real-time messages
    }
}

// ---- Display -------------------------------------------------------------------------------

template <typename T>
bool VST2AAX_DisplayDelegate<T>::ValueToString(T, int32_t maxLength, std::string* text) const {
    if (!text) return false;
    *text = VST2AAX_ParameterDisplay(mEffect, mIndex);
    AAX_LimitText(text, maxLength);
    return true;
}
// ValueToString is defined in this source and not in the header, so a delegate of another type
// used elsewhere would need its own line here.
template class VST2AAX_DisplayDelegate<float>;

// ---- Creation ------------------------------------------------------------------------------

AEffect* getNewAEffect(audioMasterCallback callback) {
    // Nothing may unwind into the host: an instance that cannot be built is
    // no instance.
    try {
        AudioEffect* effect = createEffectInstance(callback);
        return effect ? effect->getAeffect() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

AAX_IEffectParameters* VST2AAX_Parameters::Create() { return new VST2AAX_Parameters; }

// Failure is not reported here: a plug-in that could not be built leaves mEffect null, and
// EffectInit returns the error. The mutex may be null as well, which automate checks.
VST2AAX_Parameters::VST2AAX_Parameters()
    : mMutex(new (std::nothrow) AAX_CMutex), mOutgoing(size_t(kVST2AAX_OutgoingCapacity)) {
    mEffect = getNewAEffect(&audioMaster);
    if (!mEffect) return;
    // Set before the questions below, so that a callback the plug-in makes while answering finds
    // this object. Its automation calls are still ignored until EffectInit has published the
    // parameters.
    setParametersOf(mEffect, this);
    mSupportsBypass = canDo(mEffect, "bypass");
    mReceivesMidi = canDo(mEffect, "receiveVstEvents");
    if (mReceivesMidi) createMidiEventList(kVST2AAX_MaxMidiEvents);
    // A negative count is taken as zero; cast to size_t it would ask for a gigantic vector.
    const int inputs = std::max(mEffect->numInputs, 0), outputs = std::max(mEffect->numOutputs, 0);
    // One block for each output and a last one that serves as silent input: 2 outputs take 3 *
    // 1024 = 3072 floats.
    mScratch.assign(size_t(outputs + 1) * kVST2AAX_BlockSize, 0.0f);
    mInputPointers.assign(size_t(inputs), nullptr);
    mOutputPointers.assign(size_t(outputs), nullptr);
}

VST2AAX_Parameters::~VST2AAX_Parameters() {
    // An editor still open on this instance closes before the plug-in goes.
    if (VST2AAX_GUI* gui = this->gui()) {
        // This also clears the GUI's pointers to this object and to the effect, so a GUI destroyed
        // later touches neither.
        gui->Uninitialize();
        setGui(nullptr);
    }
    if (mEffect) {
        // Callbacks during close find no parameters object.
        setParametersOf(mEffect, nullptr);
        dispatch(mEffect, effClose);
        mEffect = nullptr;
    }
    ::operator delete(mEventMemory);
    mEventMemory = nullptr;
    mEventList = nullptr;
}

bool VST2AAX_Parameters::createMidiEventList(int32_t n) {
    n = std::min(n, kVST2AAX_MaxMidiEvents);
    // The list never shrinks. With the initial capacity of 0, a zero or negative n succeeds
    // without allocating.
    if (mEventCapacity >= n) return true;
    // One block: the header, n event pointers, n records.
    const size_t pointers = offsetof(VstEvents, events) + sizeof(VstEvent*) * size_t(n);
    // Rounds the offset of the records up to their alignment: with an alignment of 4, an offset of
    // 18 would become (18 + 3) / 4 * 4 = 20.
    const size_t recordsAt = (pointers + alignof(VstMidiEvent) - 1) / alignof(VstMidiEvent) * alignof(VstMidiEvent);
    // The lower bound keeps the block from being smaller than the struct it is used as.
    const size_t bytes = std::max(recordsAt + sizeof(VstMidiEvent) * size_t(n), sizeof(VstEvents));
    void* memory = ::operator new(bytes, std::nothrow);
    if (!memory) return false;
    std::memset(memory, 0, bytes);
    auto* list = static_cast<VstEvents*>(memory);
    auto* records = reinterpret_cast<VstMidiEvent*>(static_cast<char*>(memory) + recordsAt);
    // Pointer i is tied to record i once, for the life of the block.
    for (int32_t i = 0; i < n; ++i) vstEventAt(list, i) = reinterpret_cast<VstEvent*>(&records[i]);
    ::operator delete(mEventMemory);
    // The old block is gone by now, so a list taken from midiEventList() before a successful
    // growth must not be used afterwards.
    mEventMemory = memory;
    mEventList = list;
    mEventCapacity = n;
    return true;
}

// ---- Initialisation --------------------------------------------------------------------------

AAX_Result VST2AAX_Parameters::EffectInit() {
    if (!mEffect) return AAX_ERROR_NULL_OBJECT;
    // Stays in force when there is no controller to ask.
    float rate = 44100.0f;
    if (AAX_IController* controller = Controller()) {
        int32_t inputStem = 0, outputStem = 0;
        controller->GetInputStemFormat(&inputStem);
        controller->GetOutputStemFormat(&outputStem);
        controller->GetSampleRate(&rate);
    }
    dispatch(mEffect, effOpen);
    // VST lets the sample rate and block size change only while the plug-in is switched off, so
    // both are set between this call and the one that switches it on.
    dispatch(mEffect, effMainsChanged, 0, 0);
    dispatch(mEffect, effSetSampleRate, 0, 0, nullptr, rate);
    dispatch(mEffect, effSetBlockSize, 0, kVST2AAX_BlockSize);
    dispatch(mEffect, effMainsChanged, 0, 1);

    for (int32_t i = 0; i < mEffect->numParams; ++i) {
        const std::string id = identifierOf(i);
        if (mParameterManager.GetParameterByID(id.c_str())) continue;
        const std::string name = VST2AAX_ParameterName(mEffect, i);
        // The value the plug-in holds after opening becomes the parameter's default, so the two
        // sides start out equal.
        auto* parameter = new AAX_CParameter<float>(id.c_str(), name.c_str(), mEffect->getParameter(mEffect, i),
                                                    AAX_CLinearTaperDelegate<float>(0.0f, 1.0f),
                                                    VST2AAX_DisplayDelegate<float>(mEffect, i), true);
        parameter->SetNumberOfSteps(1000);
        AddParameter(parameter);
    }
    // Added after the VST parameters, so that positions 0 to numParams - 1 remain the VST indexes
    // and the bypass takes the one after them.
    auto* bypass = new AAX_CParameter<bool>("MasterBypassID", "Master Bypass", false, AAX_CBinaryTaperDelegate<bool>(),
                                            AAX_CBinaryDisplayDelegate<bool>("bypass", "on"), true);
    bypass->SetNumberOfSteps(2);
    bypass->SetType(AAX_eParameterType_Discrete);
    mBypass = bypass;
    AddParameter(bypass);
    // Stored last: a plug-in thread that reads true here also sees the complete list.
    mPublished.store(true, std::memory_order_release);
    return AAX_SUCCESS;
}

std::string VST2AAX_Parameters::parameterID(int32_t index) const {
    AAX_IParameter* parameter = mParameterManager.GetParameter(index);
    // The bypass is in the list but is no VST parameter, so it yields an empty identifier just
    // like a position that holds nothing. Callers use the empty text as the sign to leave the
    // parameter alone.
    return parameter && parameter != mBypass ? parameter->GetIdentifier() : std::string();
}

// ---- Host changes ----------------------------------------------------------------------------

AAX_Result VST2AAX_Parameters::UpdateParameterNormalizedValue(AAX_CParamID id, double value, AAX_EUpdateSource) {
    AAX_IParameter* parameter = mParameterManager.GetParameterByID(id);
    if (!parameter) return AAX_ERROR_INVALID_PARAMETER_ID;
    parameter->UpdateNormalizedValue(value);
    mPacketDispatcher.SetDirty(id);
    const int32_t position = mParameterManager.GetParameterIndex(id);
    // With 10 VST parameters, position 10 is the bypass: it is not sent to the plug-in here but
    // read by handleBypass. The value is read back from the parameter, so the plug-in gets what
    // the parameter made of it.
    if (mEffect && position < mEffect->numParams)
        mEffect->setParameter(mEffect, position, float(parameter->GetNormalizedValue()));
    // The base class reports this count to the host, which can tell from it that the settings
    // changed.
    ++mNumPlugInChanges;
    return AAX_SUCCESS;
}

AAX_Result VST2AAX_Parameters::ResetFieldData(AAX_CFieldIndex index, void* data, uint32_t size) const {
    if (!data || !size) return AAX_SUCCESS;
    std::memset(data, 0, size);
    // Of the fields, this one alone gets more than zeros: the address of this object, for the
    // render side to find its instance. A block too small for a pointer stays zeroed.
    if (index == kVST2AAX_Parameters && size >= sizeof(VST2AAX_Parameters*)) {
        const VST2AAX_Parameters* self = this;
        std::memcpy(data, &self, sizeof self);
    }
    return AAX_SUCCESS;
}

// ---- Chunks -----------------------------------------------------------------------------------

namespace {
bool hasProgramChunks(AEffect* e) { return e && (e->flags & effFlagsProgramChunks); }
AAX_CTypeID uniqueIdOf(AEffect* e) { return e ? AAX_CTypeID(e->uniqueID) : 0; }
}  // namespace

// The base class's parameter values form a chunk for every plug-in; the second chunk, the
// plug-in's own state, counts only when it sets effFlagsProgramChunks.
AAX_Result VST2AAX_Parameters::GetNumberOfChunks(int32_t* count) const {
    if (!count) return AAX_ERROR_NULL_OBJECT;
    *count = hasProgramChunks(mEffect) ? 2 : 1;
    return AAX_SUCCESS;
}

AAX_Result VST2AAX_Parameters::GetChunkIDFromIndex(int32_t index, AAX_CTypeID* id) const {
    if (!id) return AAX_ERROR_NULL_OBJECT;
    switch (index) {
        case 0:
            *id = AAX_kParameterValuesChunkID;
            return AAX_SUCCESS;
        case 1:
            *id = uniqueIdOf(mEffect);
            return AAX_SUCCESS;
        default:
            *id = 0;
            return AAX_ERROR_INVALID_CHUNK_INDEX;
    }
}

AAX_Result VST2AAX_Parameters::GetChunkSize(AAX_CTypeID id, uint32_t* size) const {
    // The values chunk is tested first, so it stays with the base class even if the plug-in's
    // unique ID has the same value. Identifiers that are neither go there too.
    if (id == AAX_kParameterValuesChunkID || id != uniqueIdOf(mEffect))
        return AAX_CEffectParameters::GetChunkSize(id, size);
    if (!size) return AAX_ERROR_NULL_OBJECT;
    if (!hasProgramChunks(mEffect)) return AAX_ERROR_INVALID_CHUNK_ID;
    void* data = nullptr;
    // The plug-in produces its state just to be measured, and GetChunk asks for it again, so the
    // two sizes can differ. Index 0 asks for the whole bank, not one program.
    const VstIntPtr bytes = dispatch(mEffect, effGetChunk, 0, 0, &data);
    *size = uint32_t(std::max<VstIntPtr>(bytes, 0));
    return AAX_SUCCESS;
}

AAX_Result VST2AAX_Parameters::GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) const {
    if (id == AAX_kParameterValuesChunkID || id != uniqueIdOf(mEffect))
        return AAX_CEffectParameters::GetChunk(id, chunk);
    if (!chunk) return AAX_ERROR_NULL_OBJECT;
    if (!hasProgramChunks(mEffect)) return AAX_ERROR_INVALID_CHUNK_ID;
    void* data = nullptr;
    VstIntPtr bytes = dispatch(mEffect, effGetChunk, 0, 0, &data);
    // A negative size, or a size without data, is treated as an empty state so that nothing is
    // copied from a null pointer.
    if (bytes < 0 || (bytes > 0 && !data)) bytes = 0;
    // The host allocated fSize bytes (what GetChunkSize told it): a state
    // that grew since is not written past them.
    if (bytes > chunk->fSize) return AAX_ERROR_CHUNK_TOO_LARGE;
    // The field works both ways: the room on entry, the bytes used on return. With room for 100
    // and a state of 80 it ends as 80.
    chunk->fSize = int32_t(bytes);
    if (bytes > 0) std::memcpy(chunk->fData, data, size_t(bytes));
    std::memset(chunk->fName, 0, sizeof chunk->fName);
    std::snprintf(chunk->fName, sizeof chunk->fName, "%s", "Plugin Chunk");
    return AAX_SUCCESS;
}

AAX_Result VST2AAX_Parameters::SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk) {
    if (id == AAX_kParameterValuesChunkID || id != uniqueIdOf(mEffect))
        return AAX_CEffectParameters::SetChunk(id, chunk);
    if (!chunk) return AAX_ERROR_NULL_OBJECT;
    if (!hasProgramChunks(mEffect)) return AAX_ERROR_INVALID_CHUNK_ID;
    if (chunk->fSize < 0) return AAX_ERROR_CHUNK_REFUSED;
    // Index 0 hands back the whole bank, the form GetChunk read. A negative answer alone counts as
    // a refusal; 0 passes as success.
    const VstIntPtr answer =
        dispatch(mEffect, effSetChunk, 0, chunk->fSize, const_cast<char*>(chunk->fData));
    return answer < 0 ? AAX_ERROR_CHUNK_REFUSED : AAX_SUCCESS;
}

// ---- Editor forwarding ------------------------------------------------------------------------

AAX_Result VST2AAX_Parameters::ResizeEditor() {
    // The pointer is read once, so the test and the call use the same value even if the GUI
    // unregisters in between.
    if (VST2AAX_GUI* g = gui()) g->DoResize();
    return AAX_SUCCESS;
}

bool VST2AAX_Parameters::HandleClick(int32_t parameterIndex) {
    VST2AAX_GUI* g = gui();
    return g ? g->HandleClick(parameterIndex) : false;
}

// ---- Render-side helpers ------------------------------------------------------------------------

bool VST2AAX_Parameters::queueOutgoing(const VstMidiEvent& event) {
    if (mOutgoingCount >= int32_t(mOutgoing.size())) {
        droppedOutgoing.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // The event is copied into a slot made at construction, so nothing allocates and the plug-in
    // may reuse its record at once.
    mOutgoing[size_t(mOutgoingCount++)] = event;
    return true;
}

bool VST2AAX_Parameters::handleBypass() {
    // Before EffectInit has added the parameter, the plug-in counts as not bypassed.
    const bool bypassed = mBypass && mBypass->GetNormalizedValue() >= 0.5;
    if (mSupportsBypass) {
        // mBypassed holds what the plug-in was last told, so it hears of a change once and not in
        // each block. The answer below is false even while bypassed, because the plug-in does the
        // bypass itself and has to be rendered.
        if (bypassed != mBypassed) {
            dispatch(mEffect, effSetBypass, 0, bypassed ? 1 : 0);
            mBypassed = bypassed;
        }
        return false;
    }
    return bypassed;
}

float** VST2AAX_Parameters::pluginInputs(float* const* host, int hostChannels, int frames) {
    // The silent block lies behind the scratch of the outputs: with 2 outputs it starts at sample
    // 2 * 1024 = 2048.
    float* silence = mScratch.data() + (mOutputPointers.size()) * kVST2AAX_BlockSize;
    bool silenceUsed = false;
    for (size_t i = 0; i < mInputPointers.size(); ++i) {
        if (host && int(i) < hostChannels && host[i]) {
            mInputPointers[i] = host[i];
        } else {
            mInputPointers[i] = silence;
            silenceUsed = true;
        }
    }
    // Missing inputs share this one block. It is cleared again whenever it is used, because a
    // plug-in can write into its input buffers and would otherwise hear its own leftovers.
    if (silenceUsed) std::fill(silence, silence + std::min(frames, kVST2AAX_BlockSize), 0.0f);
    return mInputPointers.empty() ? nullptr : mInputPointers.data();
}

float** VST2AAX_Parameters::pluginOutputs(float* const* host, int hostChannels) {
    // Outputs the host has no channel for get a block each: with 4 outputs and 2 host channels,
    // outputs 2 and 3 write at offsets 2048 and 3072. The loop runs over the count from creation;
    // channelsFit tells whether the plug-in's present count is still within it.
    for (size_t i = 0; i < mOutputPointers.size(); ++i)
        mOutputPointers[i] = host && int(i) < hostChannels && host[i] ? host[i]
                                                                      : mScratch.data() + i * kVST2AAX_BlockSize;
    return mOutputPointers.empty() ? nullptr : mOutputPointers.data();
}

// ---- Automation calls ---------------------------------------------------------------------

VST2AAX_AutomationQueue::VST2AAX_AutomationQueue(uint32_t capacity) {
    // Rounded up to a power of two so that position & mMask picks the cell: 4096 stays as it is
    // with mask 4095, 5000 would become 8192.
    size_t size = 2;
    while (size < capacity) size *= 2;
    mCells.reset(new Cell[size]);
    // Sequence i marks cell i as free for the first writer that reaches it. Relaxed order is
    // enough while no other thread knows the ring.
    for (size_t i = 0; i < size; ++i) mCells[i].sequence.store(i, std::memory_order_relaxed);
    mMask = size - 1;
}

// Each cell's sequence tells whose turn it is: equal to a writer's position
// it is free for that writer, one above a reader's position it holds that
// reader's call.
bool VST2AAX_AutomationQueue::push(const VST2AAX_AutomationCall& call) {
    size_t position = mIn.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = mCells[position & mMask];
        const size_t sequence = cell.sequence.load(std::memory_order_acquire);
        // Taken as a signed difference, so the comparison still holds when the positions wrap
        // around.
        const auto lead = static_cast<std::ptrdiff_t>(sequence - position);
        if (lead == 0) {
            // Winning the exchange claims the position. Losing it loads the current mIn into
            // position, and the loop tries again from there.
            if (mIn.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                cell.call = call;
                // Released after the call is written: a reader that sees this sequence sees the
                // whole call.
                cell.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        } else if (lead < 0) {
            // The cell still holds a call from the round before, so the ring is full: with 4096
            // cells, position 4096 meets cell 0 at sequence 1 and the lead is negative.
            return false;
        } else {
            // Another writer has already taken this position, so the current one is fetched.
            position = mIn.load(std::memory_order_relaxed);
        }
    }
}

bool VST2AAX_AutomationQueue::holdsCalls() const {
    const size_t position = mOut.load(std::memory_order_acquire);
    // Looks at the cell the next reader would take. A call that is claimed but not yet written
    // does not count; in automate its writer goes on to try the mutex itself.
    return mCells[position & mMask].sequence.load(std::memory_order_acquire) == position + 1;
}

bool VST2AAX_AutomationQueue::pop(VST2AAX_AutomationCall& call) {
    size_t position = mOut.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = mCells[position & mMask];
        const size_t sequence = cell.sequence.load(std::memory_order_acquire);
        const auto lead = static_cast<std::ptrdiff_t>(sequence - (position + 1));
        if (lead == 0) {
            if (mOut.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                call = cell.call;
                // Frees the cell for the writer one round later: after a pop at position 0 with
                // mask 4095, cell 0 gets sequence 4096, the next position that maps to it.
                cell.sequence.store(position + mMask + 1, std::memory_order_release);
                return true;
            }
        } else if (lead < 0) {
            // Besides an empty ring, this covers a writer that has claimed the cell but not
            // finished writing; pop does not wait for it.
            return false;
        } else {
            position = mOut.load(std::memory_order_relaxed);
        }
    }
}

void VST2AAX_Parameters::deliver(const VST2AAX_AutomationCall& call) {
    AAX_IParameter* parameter = this->parameter(call.index);
    if (!parameter) return;
    switch (call.opcode) {
        case audioMasterAutomate:
            parameter->SetNormalizedValue(call.value);
            break;
        // Touch and Release bracket an edit gesture and have to reach the host in the order the
        // plug-in sent them, which the ring preserves.
        case audioMasterBeginEdit:
            parameter->Touch();
            break;
        case audioMasterEndEdit:
            parameter->Release();
            break;
        default:
            break;
    }
}

void VST2AAX_Parameters::automate(const VST2AAX_AutomationCall& call) {
    AAX_CMutex* mutex = mMutex.get();
    // Without a mutex nothing could keep two threads from delivering at once, so the call is
    // counted as dropped.
    if (!mutex) {
        droppedAutomation.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Such a call comes from inside a deliver further up this thread's stack, so it goes ahead of
    // calls still waiting in the ring.
    if (mutex->IsOwnedByCurrentThread()) {
        deliver(call);
        return;
    }
    // A lost end of an edit would leave the host's parameter touched for
    // good, so a call that finds another thread passing calls waits in the
    // ring for that thread rather than being lost.
    if (!mAutomation.push(call)) droppedAutomation.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
        // Either this thread finds the mutex free, or the holder, once it
        // lets go, finds this call in the ring (the fences order the push
        // before the attempt, and the release before the holder's look).
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (!mutex->Try_Lock()) return;
        VST2AAX_AutomationCall waiting;
        while (mAutomation.pop(waiting)) deliver(waiting);
        mutex->Unlock();
        std::atomic_thread_fence(std::memory_order_seq_cst);
        // Another thread may have pushed after the last pop, failed to get the mutex and left. Its
        // call is found here, and this thread goes round again to deliver it.
        if (!mAutomation.holdsCalls()) return;
    }
}

// ---- Host callback --------------------------------------------------------------------------

namespace {

VstIntPtr guardedCall(AEffect* effect, VstInt32 opcode, VstInt32 index, float value) {
    VST2AAX_Parameters* parameters = parametersOf(effect);
    // The index is held to the VST count, so the bypass at position numParams is out of the
    // plug-in's reach. The effect is dereferenced only after parametersOf found an object, which
    // rules out a null effect.
    if (!parameters || !parameters->parametersPublished() || index < 0 || index >= effect->numParams) return 0;
    if (parameters->parameterID(index).empty() || !parameters->parameter(index)) return 0;
    parameters->automate(VST2AAX_AutomationCall{opcode, index, value});
    return 0;
}

const char* const kHostCanDo[] = {"sendVstEvents",       "sendVstMidiEvent", "sendVstTimeInfo",
                                  "receiveVstEvents",    "receiveVstMidiEvent", "acceptIOChanges",
                                  "reportConnectionChanges"};

}  // namespace

VstIntPtr VSTCALLBACK audioMaster(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr, void* ptr, float opt) {
    // A plug-in may call before its effect exists, while it is being built. A null effect gives
    // null parameters, and the cases that need an instance then answer 0.
    VST2AAX_Parameters* parameters = parametersOf(effect);
    switch (opcode) {
        case audioMasterVersion:
            return 2048;
        case audioMasterGetVendorString:
            if (ptr) std::snprintf(static_cast<char*>(ptr), kVstMaxVendorStrLen, "%s", "VST2AAX");
            return 0;
        case audioMasterCanDo:
            if (!ptr) return 0;
            for (const char* text : kHostCanDo)
                if (std::strcmp(static_cast<const char*>(ptr), text) == 0) return 1;
            return 0;
        case audioMasterUpdateDisplay:
            if (parameters && parameters->parametersPublished())
                for (int32_t i = 0; i < effect->numParams; ++i) {
                    AAX_IParameter* parameter = parameters->parameter(i);
                    // If numParams has grown since EffectInit, the first new index lands on the
                    // bypass; its empty identifier ends the loop before the bypass is overwritten
                    // with a VST value.
                    if (parameters->parameterID(i).empty() || !parameter) break;
                    parameter->SetNormalizedValue(effect->getParameter(effect, i));
                }
            return 0;
        case audioMasterGetTime:
            // The plug-in gets a pointer into this instance, valid as long as the parameters
            // object lives.
            return parameters ? reinterpret_cast<VstIntPtr>(&parameters->timeInfo()) : 0;
        case audioMasterProcessEvents:
            if (parameters && ptr) {
                const auto* events = static_cast<const VstEvents*>(ptr);
                for (VstInt32 i = 0; i < events->numEvents; ++i) {
                    const VstEvent* event = vstEventAt(events, i);
                    // The cast holds only for this type; events of other types are passed over.
                    if (event && event->type == kVstMidiType)
                        parameters->queueOutgoing(*reinterpret_cast<const VstMidiEvent*>(event));
                }
            }
            return 0;
        case audioMasterIOChanged:
            // Just the delay is passed on. Buffers keep their size from creation, and channelsFit
            // tells whether changed channel counts still fit them.
            if (parameters && parameters->Controller())
                parameters->Controller()->SetSignalLatency(effect->initialDelay);
            return 0;
        case audioMasterSizeWindow:
            if (parameters && parameters->gui()) parameters->gui()->DoResize();
            return 0;
        case audioMasterAutomate:
        case audioMasterBeginEdit:
        case audioMasterEndEdit:
            return guardedCall(effect, opcode, index, opt);
        default:
            return 0;
    }
}
