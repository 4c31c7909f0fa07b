/*
 * Renders AAX audio blocks through a loaded VST2 effect. The host calls a processFor instance
 * chosen by VST2AAX_ProcessProcFor, which hands its context list and channel counts to
 * VST2AAX_AlgorithmProcessFunction, and renderOne then handles one context. Within a block the
 * order is fixed: time info, incoming MIDI, audio or bypass copy, outgoing MIDI. The steps share
 * the VST2AAX_Parameters object, which holds the time record, the preallocated event list and the
 * outgoing queue.
 */
#include "AaxWrapper/VST2AAX.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace {

VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// A context is an array of pointers indexed by field. The cast is unchecked, so T must match what
// the field holds, and callers test the result for null.
template <typename T>
T* field(void** context, AAX_CFieldIndex index) {
    return static_cast<T*>(context[index]);
}

void silence(float* const* outputs, int channels, int frames) {
    if (!outputs || frames <= 0) return;
    for (int c = 0; c < channels; ++c)
        if (outputs[c]) std::memset(outputs[c], 0, sizeof(float) * size_t(frames));
}

// Without a transport the function returns early: sample rate and clock are refreshed, while
// tempo, positions and flags keep their earlier values.
void fillTimeInfo(VST2AAX_Parameters& parameters, void** context) {
    VstTimeInfo& info = parameters.timeInfo();
    if (const float* rate = field<float>(context, kVST2AAX_SampleRate)) info.sampleRate = *rate;
    if (const int64_t* clock = field<int64_t>(context, kVST2AAX_Clock)) info.nanoSeconds = double(*clock);
    AAX_IMIDINode* node = field<AAX_IMIDINode>(context, kVST2AAX_Transport);
    AAX_ITransport* transport = node ? node->GetTransport() : nullptr;
    if (!transport) return;
    double tempo = 0.0;
    int32_t numerator = 0, denominator = 0;
    bool playing = false, looping = false;
    int64_t loopStart = 0, loopEnd = 0, ticks = 0, sample = 0;
    transport->GetCurrentTempo(&tempo);
    transport->GetCurrentMeter(&numerator, &denominator);
    transport->IsTransportPlaying(&playing);
    transport->GetCurrentLoopPosition(&looping, &loopStart, &loopEnd);
    transport->GetCurrentTickPosition(&ticks);
    transport->GetCurrentNativeSampleLocation(&sample);
    info.tempo = tempo;
    info.timeSigNumerator = numerator;
    info.timeSigDenominator = denominator;
    // Tick counts become quarter notes. Converting to double first keeps the fraction, so one and
    // a half times AAX_kTicksPerQuarter gives 1.5.
    info.ppqPos = double(ticks) / AAX_kTicksPerQuarter;
    info.cycleStartPos = double(loopStart) / AAX_kTicksPerQuarter;
    info.cycleEndPos = double(loopEnd) / AAX_kTicksPerQuarter;
    info.samplePos = double(sample);
    // Assigned whole rather than or-ed in, so a playing or cycle bit from the previous block
    // cannot linger.
    info.flags = kVstNanosValid | kVstPpqPosValid | kVstTempoValid | kVstCyclePosValid | kVstTimeSigValid |
                 (playing ? kVstTransportPlaying : 0) | (looping ? kVstTransportCycleActive : 0);
}

void midiIn(VST2AAX_Parameters& parameters, void** context, int frames) {
    if (!parameters.receivesMidi()) return;
    AAX_IMIDINode* node = field<AAX_IMIDINode>(context, kVST2AAX_MidiIn);
    AAX_CMidiStream* stream = node ? node->GetNodeBuffer() : nullptr;
    if (!stream || !stream->mBuffer || stream->mBufferSize == 0) return;
    // The buffer size is unsigned; limiting it before the cast keeps a huge value from turning
    // negative.
    const int32_t packets = int32_t(std::min<uint32_t>(stream->mBufferSize, uint32_t(INT32_MAX)));
    // The block was made for the most a block takes: the render thread
    // never allocates, and what goes beyond is counted.
    const int32_t count = std::min(packets, parameters.midiEventCapacity());
    // With 600 packets and a capacity of 512, the first 512 are delivered and 88 are added to the
    // counter. Relaxed order is enough for a plain tally that publishes no other data.
    if (count < packets) parameters.droppedIncoming.fetch_add(uint64_t(packets - count), std::memory_order_relaxed);
    VstEvents* list = parameters.midiEventList();
    if (!list || count <= 0) return;
    for (int32_t i = 0; i < count; ++i) {
        const AAX_CMidiPacket& packet = stream->mBuffer[i];
        auto* event = reinterpret_cast<VstMidiEvent*>(vstEventAt(list, i));
        // Records are reused from block to block, so clearing them keeps old data out of the
        // fields and message bytes not set below.
        std::memset(event, 0, sizeof *event);
        event->type = kVstMidiType;
        event->byteSize = sizeof(VstMidiEvent);
        // An event stamped past the block plays at its last frame.
        event->deltaFrames = VstInt32(std::min<uint32_t>(packet.mTimestamp, uint32_t(std::max(frames - 1, 0))));
        event->flags = packet.mIsImmediate ? kVstMidiEventIsRealtime : 0;
        const uint32_t bytes = std::min<uint32_t>(packet.mLength, 4);
        for (uint32_t b = 0; b < bytes; ++b) event->midiData[b] = char(packet.mData[b]);
    }
    list->numEvents = count;
    list->reserved = 0;
    // Must come before processReplacing, since VST2 events belong to the audio block that follows
    // them.
    dispatch(parameters.effect(), effProcessEvents, 0, 0, list);
}

void midiOut(VST2AAX_Parameters& parameters, void** context) {
    AAX_IMIDINode* node = field<AAX_IMIDINode>(context, kVST2AAX_MidiOut);
    if (node) {
        for (int32_t i = 0; i < parameters.outgoingCount(); ++i) {
            const VstMidiEvent& event = parameters.outgoing(i);
            AAX_CMidiPacket packet;
            // A negative offset is raised to 0; cast directly, -1 would become 4294967295.
            packet.mTimestamp = uint32_t(std::max(event.deltaFrames, 0));
            // A VstMidiEvent carries no message length, so it is derived from the status byte. The
            // unsigned cast matters where char is signed, as 0x90 would otherwise be negative.
            packet.mLength = uint32_t(VST2AAX_MidiMessageLength(static_cast<unsigned char>(event.midiData[0])));
            for (uint32_t b = 0; b < packet.mLength; ++b) packet.mData[b] = static_cast<unsigned char>(event.midiData[b]);
            packet.mIsImmediate = (event.flags & kVstMidiEventIsRealtime) != 0;
            node->PostMIDIPacket(&packet);
        }
    }
    // Emptied every block, so that a component without output node never
    // fills the queue.
    parameters.clearOutgoing();
}

void renderOne(void** context, int inputChannels, int outputChannels) {
    float* const* inputs = field<float* const>(context, kVST2AAX_AudioIn);
    float* const* outputs = field<float* const>(context, kVST2AAX_AudioOut);
    const int32_t* length = field<int32_t>(context, kVST2AAX_BufferLength);
    const int frames = length ? *length : 0;
    // The field points at a slot that in turn holds the object pointer, hence the two null checks.
    VST2AAX_Parameters* const* slot = field<VST2AAX_Parameters* const>(context, kVST2AAX_Parameters);
    VST2AAX_Parameters* parameters = slot ? *slot : nullptr;
    // No instance, a block longer than the plug-in was started with, or a
    // plug-in with more channels than it had at creation: silence rather
    // than what the buffers held before.
    if (!parameters || !parameters->effect() || frames > kVST2AAX_BlockSize || !parameters->channelsFit()) {
        silence(outputs, outputChannels, frames);
        return;
    }
    if (frames <= 0) return;
    AEffect* effect = parameters->effect();
    fillTimeInfo(*parameters, context);
    midiIn(*parameters, context, frames);
    if (parameters->handleBypass()) {
        // With one input and two outputs, channel 0 is copied and channel 1 silenced. Without
        // inputs this is 0 and all outputs are silenced.
        const int through = inputs ? std::min(inputChannels, outputChannels) : 0;
        // Channels processed in place are skipped: they already hold the result, and memcpy does
        // not allow overlapping buffers.
        for (int c = 0; c < through; ++c)
            if (outputs[c] && inputs[c] && outputs[c] != inputs[c])
                std::memcpy(outputs[c], inputs[c], sizeof(float) * size_t(frames));
            else if (outputs[c] && !inputs[c])
                std::memset(outputs[c], 0, sizeof(float) * size_t(frames));
        silence(outputs + through, outputChannels - through, frames);
    } else {
        float** in = parameters->pluginInputs(inputs, inputs ? inputChannels : 0, frames);
        float** out = parameters->pluginOutputs(outputs, outputChannels);
        effect->processReplacing(effect, in, out, frames);
    }
    // Runs after bypass as well, so events queued by the plug-in are still posted and the queue is
    // emptied.
    midiOut(*parameters, context);
}

// The host's callback type has no room for channel counts, so they are baked into a separate
// function for each layout.
template <int In, int Out>
void processFor(void* const begin[], const void* end) {
    VST2AAX_AlgorithmProcessFunction(begin, end, In, Out);
}

// Entry k handles k + 1 outputs, as the index sequence starts at 0.
template <int In, size_t... Out>
constexpr std::array<AAX_CProcessProc, sizeof...(Out)> procTable(std::index_sequence<Out...>) {
    return {&processFor<In, int(Out) + 1>...};
}

constexpr auto kMonoProcs = procTable<1>(std::make_index_sequence<kVST2AAX_MaxComponentOutputs>());
constexpr auto kStereoProcs = procTable<2>(std::make_index_sequence<kVST2AAX_MaxComponentOutputs>());

}  // namespace

// The range is half open: instancesEnd is one past the last entry. Null entries are skipped.
void VST2AAX_AlgorithmProcessFunction(void* const instancesBegin[], const void* instancesEnd, int inputChannels,
                                      int outputChannels) {
    for (void* const* instance = instancesBegin; instance != instancesEnd; ++instance)
        if (*instance) renderOne(static_cast<void**>(*instance), inputChannels, outputChannels);
}

// Output counts outside the table are clamped to its ends: 2 gives entry 1, 0 gives entry 0. Zero
// inputs share the mono table, and more than two use the stereo one.
AAX_CProcessProc VST2AAX_ProcessProcFor(int inputChannels, int outputChannels) {
    const size_t out = size_t(std::clamp(outputChannels, 1, kVST2AAX_MaxComponentOutputs) - 1);
    return inputChannels <= 1 ? kMonoProcs[out] : kStereoProcs[out];
}
