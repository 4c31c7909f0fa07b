/*
 * Runs a VST 2.4 effect object inside an engine module, splitting one parameter index range
 * between the module's own values and the effect's. MIDI collects in one of two event buffers
 * under the event lock; render swaps them, hands the filled one to the effect and then processes
 * audio in place. Requests from the effect return through a static callback that finds the wrapper
 * in the AEffect's user field, so only an effect attached with setVst gets answers from the module
 * or its host. Saving and loading carry the effect's preset chunk as base64 text within the
 * module's JSON state.
 */
#include "src/products/vykEngine/VykVstToEffectWrapper.h"

#include "patterns/Json.h"
#include "platform/vst2/audioeffectx.h"
#include "src/vstkit/LocalEvents.h"
#include "src/vstkit/VstPluginAccess.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

namespace Vyk {

namespace {

const char* const kChunkKey = "chunk";

// Capabilities the wrapper answers itself.
const char* const kOwnCapabilities[] = {"receiveVstEvents", "receiveVstMidiEvent", "sendVstEvents",
                                        "sendVstMidiEvent", "sizeWindow"};

std::string encodeBase64(const char* data, std::size_t size) {
    std::ostringstream text;
    Poco::Base64Encoder encoder(text);
    // Poco breaks its base64 output into lines by default. Length 0 turns that off, which
    // isBase64Text depends on, since it accepts no line breaks.
    encoder.rdbuf()->setLineLength(0);
    encoder.write(data, static_cast<std::streamsize>(size));
    // Closing writes the last incomplete group and its padding, so the text is whole only from
    // here on: 4 bytes give 8 characters, the last two being '='.
    encoder.close();
    return text.str();
}

bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// RFC 4648 text: groups of four alphabet characters, the last one padded
// with at most two '='.
bool isBase64Text(const std::string& text) {
    if (text.size() % 4 != 0) return false;
    std::size_t end = text.size();
    int padding = 0;
    // A third '=' stays in the checked range and fails the alphabet test: "AA==" leaves "AA" and
    // passes, "A===" leaves "A=" and is refused. Empty text passes and decodes to no bytes.
    while (end > 0 && text[end - 1] == '=' && padding < 2) {
        --end;
        ++padding;
    }
    return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), isBase64Character);
}

// False when the text is not base64.
bool decodeBase64(const std::string& text, std::string& bytes) {
    // Checked before decoding because inserting a stream buffer swallows an exception thrown while
    // reading and only sets failbit, so bad text would otherwise show up as shortened output.
    if (!isBase64Text(text)) return false;
    try {
        std::istringstream input(text);
        Poco::Base64Decoder decoder(input);
        std::ostringstream output;
        output << decoder.rdbuf();
        bytes = output.str();
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

}  // namespace

// Inside the initialisers recordCapacity means the parameter, not the member, so each use raises
// it to 1 again. The two limits act separately: 256 buffer slots with 64 records still take only
// 64 events per block.
VykVstToEffectWrapper::VykVstToEffectWrapper(Corvane::InternalPluginRegistry* registry, const std::string& uid,
                                             int eventCapacity, unsigned recordCapacity)
    : VykEffect(registry, uid),
      bufferCapacity(std::max(eventCapacity, 1)),
      eventRecords(new VstMidiEvent[std::max(recordCapacity, 1u)]()),
      freeRecords(std::max(recordCapacity, 1u)),
      recordCapacity(std::max(recordCapacity, 1u)) {
    eventBuffers[0] = newEventsBuffer(bufferCapacity);
    eventBuffers[1] = newEventsBuffer(bufferCapacity);
}

VykVstToEffectWrapper::~VykVstToEffectWrapper() { setVst(nullptr); }

// The buffers come from calloc, so they have to be released with free and not with delete.
void VykVstToEffectWrapper::EventsDeleter::operator()(VstEvents* events) const { std::free(events); }

VykVstToEffectWrapper::EventsBuffer VykVstToEffectWrapper::newEventsBuffer(int capacity) {
    // The structure declares two event pointers; the buffer holds capacity.
    const std::size_t size =
        sizeof(VstEvents) + sizeof(VstEvent*) * static_cast<std::size_t>(std::max(capacity - 2, 0));
    // Zeroed memory starts numEvents at 0, so a new buffer counts as empty. A capacity of 256 adds
    // 254 pointers to the structure, while 1 or 2 add none.
    auto* events = static_cast<VstEvents*>(std::calloc(1, size));
    if (!events) throw std::bad_alloc();
    return EventsBuffer(events);
}

void VykVstToEffectWrapper::setVst(AudioEffectX* effect) {
    if (wrappedEffect) {
        AEffect* old = wrappedEffect->getAeffect();
        // The link is cut on both sides before effClose goes out. A request the effect makes while
        // closing then finds no wrapper and gets the fixed answers of masterCallback.
        wrappedEffect = nullptr;
        if (old) {
            old->user = nullptr;
            if (old->dispatcher) old->dispatcher(old, effClose, 0, 0, nullptr, 0.0f);
        }
    }
    wrappedEffect = effect;
    if (wrappedEffect)
        if (AEffect* attached = wrappedEffect->getAeffect()) attached->user = this;
}

VstIntPtr VSTCALLBACK VykVstToEffectWrapper::masterCallback(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                                            VstIntPtr value, void* ptr, float opt) {
    // The user field is null until setVst fills it, so calls from the effect's own constructor
    // arrive here without a wrapper and get 2400, 44100, 128 or 1.
    auto* wrapper = effect ? static_cast<VykVstToEffectWrapper*>(effect->user) : nullptr;
    Corvane::LocalEvents* hub = wrapper ? wrapper->getEvents() : nullptr;
    switch (opcode) {
        case audioMasterVersion:
            return 2400;
        case audioMasterGetSampleRate:
            if (!wrapper) return 44100;
            // The owning plug-in's processing rate goes first; the module's own rate serves only
            // while the hub has no plug-in.
            if (hub && hub->mainVst)
                return static_cast<VstIntPtr>(Corvane::VstPluginAccess::processingSampleRate(*hub->mainVst));
            return static_cast<VstIntPtr>(wrapper->getSampleRate());
        case audioMasterGetBlockSize:
            return wrapper ? static_cast<VstIntPtr>(wrapper->getBlockSize()) : 128;
        // Only an exact match is answered here. Other capability names, or a null ptr, leave the
        // switch and go to the host, or get 1 when there is no hub or host.
        case audioMasterCanDo:
            if (ptr)
                for (const char* capability : kOwnCapabilities)
                    if (std::strcmp(static_cast<const char*>(ptr), capability) == 0) return 1;
            break;
        default:
            break;
    }
    if (!wrapper || !hub) return 1;
    audioMasterCallback host = hub->mainVst ? Corvane::VstPluginAccess::hostCallback(*hub->mainVst) : nullptr;
    // A plug-in object without a host callback has nobody to pass the
    // request to: answer as if no hub were there.
    if (!host) return 1;
    return host(effect, opcode, index, value, ptr, opt);
}

int VykVstToEffectWrapper::getNumParameters() const {
    const AEffect* effect = wrappedEffect ? wrappedEffect->getAeffect() : nullptr;
    // A negative numParams counts as none. With three effect parameters the total is 8, and module
    // index 7 is the effect's parameter 2.
    return kNumEffectParameters + (effect ? std::max(effect->numParams, 0) : 0);
}

std::string VykVstToEffectWrapper::getParameterName(int index) const {
    if (index < kNumEffectParameters) return VykEffect::getParameterName(index);
    if (!wrappedEffect || index >= getNumParameters()) return std::string();
    // Room for whatever a text-writing method of the platform layer may use.
    char text[AudioEffect::kTextBufferSize] = {};
    wrappedEffect->getParameterName(index - kNumEffectParameters, text);
    // Ends the text even when the effect has filled the whole buffer.
    text[sizeof(text) - 1] = 0;
    return text;
}

float VykVstToEffectWrapper::getDefaultParameterValue(int index) const {
    if (index < kNumEffectParameters) return VykEffect::getDefaultParameterValue(index);
    return getParameter(index);
}

float VykVstToEffectWrapper::getParameter(int index) const {
    if (index < kNumEffectParameters) {
        if (index < 0 || static_cast<std::size_t>(index) >= parameters.size()) return 0.0f;
        return parameters[static_cast<std::size_t>(index)];
    }
    // The count is taken afresh from the effect at each call, so an index past its present
    // numParams reads as 0 instead of reaching the effect.
    if (!wrappedEffect || index >= getNumParameters()) return 0.0f;
    return wrappedEffect->getParameter(index - kNumEffectParameters);
}

void VykVstToEffectWrapper::setParameter(int index, float value) {
    if (index < kNumEffectParameters) {
        VykEffect::setParameter(index, value);
        return;
    }
    if (!wrappedEffect || index >= getNumParameters()) return;
    wrappedEffect->setParameter(index - kNumEffectParameters, value);
}

std::string VykVstToEffectWrapper::getParameterDisplay(int index, float value) const {
    if (index < kNumEffectParameters) return VykEffect::getParameterDisplay(index, value);
    if (!wrappedEffect || index >= getNumParameters()) return std::string();
    char text[AudioEffect::kTextBufferSize] = {};
    wrappedEffect->getParameterDisplay(index - kNumEffectParameters, text);
    text[sizeof(text) - 1] = 0;
    return text;
}

void VykVstToEffectWrapper::handleEvent(char* midi) {
    Corvane::Mutex::ScopedLock lock(eventLock);
    VstEvents* buffer = eventBuffers[currentBuffer].get();
    // Both limits are tested before anything is taken, so a dropped event leaves the counters as
    // they were.
    if (buffer->numEvents >= bufferCapacity || freeRecords == 0) return;
    // Records are handed out from the top down: with 256 of them the first event uses 255, the
    // next 254. The buffer's pointers still keep the order of arrival.
    VstMidiEvent& record = eventRecords[--freeRecords];
    record = VstMidiEvent();
    record.type = kVstMidiType;
    record.byteSize = sizeof(VstMidiEvent);
    record.deltaFrames = 0;
    record.flags = kVstMidiEventIsRealtime;
    record.noteLength = 0;
    record.noteOffset = 0;
    // Exactly four bytes are read, so the caller must supply four even for shorter MIDI messages.
    std::memcpy(record.midiData, midi, 4);
    // The cast works because a VstMidiEvent begins with the same fields as a VstEvent, and type
    // tells the receiver which one it has.
    vstEventAt(buffer, buffer->numEvents++) = reinterpret_cast<VstEvent*>(&record);
}

void VykVstToEffectWrapper::render(float**, float** outputs, int offset, int frames) {
    VstEvents* taken;
    {
        Corvane::Mutex::ScopedLock lock(eventLock);
        // After the swap new events go to the other buffer, so taken can be read once the lock is
        // released. Both buffers draw on the same records, though, and the count is refilled here,
        // so processEvents has to read them before the next handleEvent.
        taken = eventBuffers[currentBuffer].get();
        currentBuffer = 1 - currentBuffer;
        eventBuffers[currentBuffer]->numEvents = 0;
        freeRecords = recordCapacity;
    }
    // Tested after the swap, so without an effect the queued events are discarded block by block
    // instead of filling the buffer.
    if (!wrappedEffect) return;
    // Events go in before the audio they belong to, since a VST 2 effect applies them to the
    // following process call.
    wrappedEffect->processEvents(taken);
    // Shifting by offset makes the effect's frame 0 the first frame of this piece, which is also
    // where events with deltaFrames 0 fall.
    float* channels[2] = {outputs[0] + offset, outputs[1] + offset};
    wrappedEffect->processReplacing(channels, channels, frames);
}

void VykVstToEffectWrapper::krateProcessing() { VykEffect::krateProcessing(); }

Corvane::IVoiceManager* VykVstToEffectWrapper::createVoiceManager() { return nullptr; }

int VykVstToEffectWrapper::getNumQueuedEvents() const {
    Corvane::Mutex::ScopedLock lock(eventLock);
    return eventBuffers[currentBuffer]->numEvents;
}

void VykVstToEffectWrapper::getProgramState(picojson::value& state, bool wholeState) const {
    VykEffect::getProgramState(state, wholeState);
    if (!wrappedEffect || !state.is<picojson::object>()) return;
    void* data = nullptr;
    // The effect keeps ownership of the chunk memory, so it is encoded straight away and the
    // pointer is not kept. A size of 0 or less writes no key, and loading such an entry leaves the
    // effect alone.
    const VstInt32 size = wrappedEffect->getChunk(&data, true);
    if (size > 0 && data)
        state.get<picojson::object>()[kChunkKey] =
            picojson::value(encodeBase64(static_cast<const char*>(data), static_cast<std::size_t>(size)));
}

bool VykVstToEffectWrapper::setProgramState(const picojson::value& state, bool wholeState) {
    std::string text;
    if (wrappedEffect && state.is<picojson::object>() && Corvane::Json::read(state, kChunkKey, text)) {
        std::string bytes;
        if (!decodeBase64(text, bytes)) {
            // The rest of the entry still loads; the effect keeps its own
            // state where the chunk would have set it.
            CrossPlatformLogMessage(("Module " + getUID() + ": the wrapped effect's chunk is not base64; "
                                     "its state was left as it was")
                                        .c_str());
        } else {
            // The last argument marks a single preset and must match the one given to getChunk
            // when saving.
            wrappedEffect->setChunk(bytes.data(), static_cast<VstInt32>(bytes.size()), true);
        }
    }
    // The result is the module base's alone: a chunk that could not be decoded is logged but does
    // not make the load fail.
    return VykEffect::setProgramState(state, wholeState);
}

}  // namespace Vyk
