// The plug-in object's audio block: host MIDI and the editor's MIDI, the
// root plug-in's render at the oversampled rate, the instruments fading out
// after a preset swap, decimation back to the host rate, the meters.
//
// A block allocates nothing, except when the host's tempo changes: the
// change is announced through the global UI-thread queue, which takes one
// small runnable.
#include "patterns/FlushToZero.h"
#include "src/vstkit/HostMidiEvents.h"
#include "src/vstkit/InternalPlugin.h"
#include "src/vstkit/VstPlugin.h"
#include "xplatform/CrossPlatform.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>

namespace Corvane {

namespace {

void silence(float** outputs, int channels, int frames) {
    if (!outputs)
        return;
    for (int c = 0; c < channels; ++c)
        if (outputs[c])
            std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(frames));
}

// The host's events serve one block only.
struct HostEventsReset {
    HostMidiEvents& events;
    MidiEventsAggregator& aggregator;
    ~HostEventsReset() {
        events.clear();
        if (aggregator.getNumSources() > 0)
            aggregator.getSource(0).clear();
    }
};

constexpr float kOversampledOutputGain = 0.8f;

// Whether the calling thread is inside processReplacing of some instance.
thread_local bool renderingBlock = false;

// Marks the block under way for VstPlugin::waitForBlockUnderWay: odd from
// the moment the block holds the processing lock until it ends.
struct BlockUnderWay {
    explicit BlockUnderWay(std::atomic<std::uint64_t>& epoch) : epoch(epoch) { epoch.fetch_add(1); }
    ~BlockUnderWay() { epoch.fetch_add(1); }
    std::atomic<std::uint64_t>& epoch;
};

struct InsideBlock {
    InsideBlock() : outer(renderingBlock) { renderingBlock = true; }
    ~InsideBlock() { renderingBlock = outer; }
    bool outer;
};

}  // namespace

bool VstPlugin::insideBlock() { return renderingBlock; }

VstInt32 VstPlugin::processEvents(VstEvents* list) {
    if (!list)
        return 0;
    {
        // A host that sends several lists before a block has all of them
        // played, and may free each list once this call has returned.
        Mutex::ScopedLock lock(processingLock);
        hostEvents.add(list);
    }
    const VstInt32 count = list->numEvents;
    for (VstInt32 i = 0; i < count; ++i) {
        const VstEvent* event = vstEventAt(list, i);
        if (event && event->type == kVstMidiType) {
            hostMidiArrived.store(true, std::memory_order_relaxed);
            break;
        }
    }
    return 0;
}

void VstPlugin::trackMidiInput(int frames) {
    const int64_t msFrames = std::max<int64_t>(1, static_cast<int64_t>(sampleRate / 1000.0f));
    framesSinceMidiInputPost += frames;
    if (hostMidiArrived.exchange(false, std::memory_order_relaxed)) {
        framesSinceMidiInput = 0;
        if (midiInputLit && framesSinceMidiInputPost < kMidiInputRepeatMs * msFrames)
            return;
        // No lock, no allocation: a full ring refuses, and the next block
        // with MIDI tries again.
        if (audioToUiQueue.post(&midiInputDelegate, this, reinterpret_cast<void*>(intptr_t(1)))) {
            midiInputLit = true;
            framesSinceMidiInputPost = 0;
        }
        return;
    }
    framesSinceMidiInput += frames;
    if (midiInputLit && framesSinceMidiInput >= kMidiInputHoldMs * msFrames &&
        audioToUiQueue.post(&midiInputDelegate, this, nullptr)) {
        midiInputLit = false;
        framesSinceMidiInputPost = 0;
    }
}

bool VstPlugin::blockFits(int frames, bool copyInputs) const {
    const int64_t needed = int64_t(frames) * oversamplingFactorInt;
    if (numDecimators > 0 && (!oversampledBuffers || oversampledBuffers->capacity < needed))
        return false;
    if (copyInputs && (!inputBuffers || inputBuffers->capacity < needed))
        return false;
    return fadingBuffers && fadingBuffers->capacity >= needed;
}

void VstPlugin::processReplacing(float** inputs, float** outputs, VstInt32 frames) {
    InsideBlock inside;
    // A block of no frames plays nothing: the host's events wait for the
    // next one.
    if (frames <= 0)
        return;
    const int numOutputs = cEffect.numOutputs;
    if (inert || closing.load() || sampleRate < kMinimumSampleRate) {
        silence(outputs, numOutputs, frames);
        // Nothing waits here: events that a reconfiguration holding the
        // lock keeps are let go of by the next block.
        if (processingLock.tryLock()) {
            { HostEventsReset reset{hostEvents, midiAggregator}; }
            processingLock.unlock();
        }
        return;
    }
    Mutex::ScopedLock lock(processingLock);
    // From here to its end the block may touch the instruments (the calls
    // for the audio thread, the host values waiting, the render): an
    // instrument taken out of what blocks render waits for it to end.
    const BlockUnderWay underWay(blockEpoch);
    // The host's list is good for this call only, rendered or not: no
    // road out of the block leaves it for the next one.
    HostEventsReset hostEventsReset{hostEvents, midiAggregator};
    if (closing.load() || processingFrames <= 0) {
        silence(outputs, numOutputs, frames);
        return;
    }
    ScopedFlushToZero floatingPoint;
    blockThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    if (!blockSinceResume.load(std::memory_order_relaxed)) blockSinceResume.store(true);
    if (!UiThreadRunnableChecker()())
        THREAD_CHECK_ID_AUDIO.store(currentThreadId());

    processInputVuMeters(inputs, frames);
    trackMidiInput(frames);
    renderingOffline.store(getCurrentProcessLevel() == kVstProcessLevelOffline, std::memory_order_relaxed);
    blockStartMs.store(CrossPlatformTimeMs());
    blockFrames.store(frames);

    if (hostSendsTimeInfo) {
        const VstTimeInfo* time = getTimeInfo(kVstTempoValid);
        if (time && (time->flags & kVstTempoValid))
            setTempo(static_cast<float>(time->tempo));
    }

    uiToAudioQueue.processQueue();
    applyPendingParameterChanges();

    if (internalMidiGenerator)
        midiAggregator.getSource(1).setEvents(internalMidiGenerator->toggle());
    if (hostMidiGenerator) {
        VstEvents* list = hostMidiGenerator->toggle();
        if (list && list->numEvents > 0)
            sendVstEventsToHost(list);
        midiAggregator.getSource(2).setEvents(list);
    }

    // One root for the whole block, whatever a preset swap publishes
    // meanwhile (the swap hands the old root to the fading list, which this
    // block then leaves to it).
    InternalPlugin* const root = getRootPlugin();
    // A block larger than the buffers (a host that sends more frames than
    // it announced, or announced a larger size while it rendered) renders
    // in pieces of their size, each with the events that fall in it.
    hostEvents.settle(frames);
    for (int done = 0; done < frames;) {
        const int n = std::min(processingFrames, frames - done);
        hostEvents.window(midiAggregator.getSource(0), done, n);
        renderPiece(root, inputs, outputs, done, n);
        // The generators' events play in the first piece.
        for (size_t s = 1; s < midiAggregator.getNumSources(); ++s) midiAggregator.getSource(s).clear();
        done += n;
    }
    processVuMeters(outputs, frames);
}

void VstPlugin::renderPiece(InternalPlugin* root, float** hostInputs, float** hostOutputs, int offset, int frames) {
    const int numOutputs = cEffect.numOutputs;
    const int numInputs = cEffect.numInputs;
    float** inputs = hostInputs;
    float** outputs = hostOutputs;
    if (offset > 0) {
        if (hostInputs) {
            for (size_t c = 0; c < pieceInputs.size(); ++c)
                pieceInputs[c] = hostInputs[c] ? hostInputs[c] + offset : nullptr;
            inputs = pieceInputs.data();
        }
        if (hostOutputs) {
            for (size_t c = 0; c < pieceOutputs.size(); ++c)
                pieceOutputs[c] = hostOutputs[c] ? hostOutputs[c] + offset : nullptr;
            outputs = pieceOutputs.data();
        }
    }
    const bool hasInputs = inputs && numInputs > 0;
    const bool inPlace =
        hasInputs && outputs && (hostInputs == hostOutputs || (inputs[0] && outputs[0] && inputs[0] == outputs[0]));
    // While oversampling, the render reads frames × factor input frames:
    // each input sample is held for factor frames.
    const bool holdInputs = hasInputs && numDecimators > 0;
    // Never past the buffers made for the announced size.
    if (!blockFits(frames, inPlace || holdInputs)) {
        silence(outputs, numOutputs, frames);
        return;
    }

    const int factor = oversamplingFactorInt;
    const int renderFrames = frames * factor;
    float** renderInputs = inputs;
    if (inPlace || holdInputs) {
        for (int c = 0; c < numInputs && c < inputBuffers->numChannels; ++c) {
            float* copy = inputBuffers->channels[c];
            const float* in = inputs[c];
            if (!in) {
                std::memset(copy, 0, sizeof(float) * static_cast<size_t>(renderFrames));
            } else if (factor == 1) {
                std::memcpy(copy, in, sizeof(float) * static_cast<size_t>(frames));
            } else {
                for (int i = 0; i < frames; ++i)
                    for (int k = 0; k < factor; ++k) copy[i * factor + k] = in[i];
            }
            inputBuffers->markSound(c);
        }
        renderInputs = inputBuffers->channels;
    }

    float** target = numDecimators == 0 ? outputs : oversampledBuffers->channels;
    silence(target, numOutputs, renderFrames);
    IMidiEventsSource& source = numDecimators == 0 ? static_cast<IMidiEventsSource&>(midiAggregator) : renderEvents();
    if (root && target)
        root->processReplacing(source, renderInputs, target, renderFrames);
    mixFadingPlugins(root, target, renderInputs, source, renderFrames);

    if (numDecimators > 0) {
        decimate(outputs, frames);
        if (outputs)
            for (int c = 0; c < numOutputs; ++c)
                if (float* out = outputs[c])
                    for (int i = 0; i < frames; ++i) out[i] *= kOversampledOutputGain;
    }
}

IMidiEventsSource& VstPlugin::renderEvents() {
    int count = 0;
    midiAggregator.start();
    while (VstEvent* event = midiAggregator.getNext()) {
        // Only MIDI messages are decoded by the render; other events would
        // only split it.
        if (event->type != kVstMidiType)
            continue;
        if (count == kScaledEventsCapacity)
            break;
        VstMidiEvent& copy = scaledEvents[count];
        std::memcpy(&copy, event, sizeof(VstMidiEvent));
        const int64_t frame = int64_t(event->deltaFrames) * oversamplingFactorInt;
        copy.deltaFrames = static_cast<VstInt32>(std::min<int64_t>(frame, INT_MAX));
        scaledEventPointers[count++] = reinterpret_cast<VstEvent*>(&copy);
    }
    scaledSource.setEvents(scaledEventPointers.get(), count, false);
    return scaledSource;
}

int VstPlugin::fadingPluginCount() const { return fadingPlugins.count(); }

void VstPlugin::mixFadingPlugins(const InternalPlugin* root, float** target, float** inputs,
                                 IMidiEventsSource& source, int frames) {
    const int channels = std::min(2, fadingBuffers->numChannels);
    const int mixed = std::min(channels, cEffect.numOutputs);
    // One that has faded stays in the list, marked, until the UI thread
    // gives it back to the pool: the pool is that thread's alone.
    fadingPlugins.play(root, [&](InternalPlugin* plugin) {
        for (int c = 0; c < channels; ++c) fadingBuffers->zeroChannel(c, static_cast<unsigned>(frames));
        plugin->processMix(source, inputs, fadingBuffers->channels, frames);
        for (int c = 0; c < channels; ++c) fadingBuffers->markSound(c);
        // The block in which its fade ends still sounds up to that end,
        // however long the host's block is.
        if (target)
            fadingBuffers->mixInto(mixed, frames, target);
    });
}

void VstPlugin::decimate(float** outputs, int frames) {
    const int stages = numDecimators;
    for (int c = 0; c < cEffect.numOutputs; ++c) {
        float* buffer = oversampledBuffers->channels[c];
        float* out = outputs ? outputs[c] : nullptr;
        if (!buffer || !out)
            continue;
        int inputFrames = frames << stages;
        for (int s = 0; s < stages; ++s) {
            float* destination = s == stages - 1 ? out : buffer;
            decimators[static_cast<size_t>(c) * kMaxDecimators + static_cast<size_t>(s)].process(buffer, destination,
                                                                                                inputFrames / 2);
            inputFrames /= 2;
        }
    }
}

// ---- The rings ---------------------------------------------------------------------------

bool VstPlugin::AudioToUiRing::onQueueFull() {
    if (AudioThreadRunnableChecker()())
        return false;
    return AudioToUiQueue::onQueueFull();
}

bool VstPlugin::UiToAudioRing::onQueueFull() {
    if (owner.processingLock.tryLock()) {
        // No block runs and none starts meanwhile: the calls run here, in
        // the order they were posted, as a block would run them.
        processQueue();
        owner.processingLock.unlock();
        return true;
    }
    // A block runs, or one waits for the lock: its drain makes room. A
    // render that drains nothing for a second is stuck: the call is given up.
    return waitForRoom(std::chrono::seconds(1));
}

// ---- MIDI from the editor and scripts ----------------------------------------------

void VstPlugin::onAddNoteOnRequested(const void* sender, const LocalEvents::MidiBytes& noteVelocityChannel) {
    (void)sender;
    if (!hostMidiGenerator)
        return;
    int channel = noteVelocityChannel.get<2>();
    if (channel == 255)
        channel = getDefaultMidiOutChannel();
    hostMidiGenerator->addEvent(static_cast<unsigned char>(0x90 | (channel & 0x0F)), noteVelocityChannel.get<0>(),
                                noteVelocityChannel.get<1>(), 0, 0);
}

void VstPlugin::onAddMidiCCRequested(const void* sender, const LocalEvents::MidiBytes& controllerValueChannel) {
    (void)sender;
    if (!hostMidiGenerator)
        return;
    int channel = controllerValueChannel.get<2>();
    if (channel == 255)
        channel = getDefaultMidiOutChannel();
    hostMidiGenerator->addEvent(static_cast<unsigned char>(0xB0 | (channel & 0x0F)), controllerValueChannel.get<0>(),
                                controllerValueChannel.get<1>(), 0, 0);
}

void VstPlugin::onAddPitchBendRequested(const void* sender, const float& value) {
    (void)sender;
    if (!hostMidiGenerator)
        return;
    const float scaled = value * 16384.0f;
    int bend = scaled >= 16383.0f ? 16383 : (scaled > 0.0f ? static_cast<int>(scaled) : 0);
    hostMidiGenerator->addEvent(0xE0, static_cast<unsigned char>(bend & 0x7F),
                                static_cast<unsigned char>((bend >> 7) & 0x7F), 0, 0);
}

void VstPlugin::injectMidiMessage(unsigned char status, unsigned char data1, unsigned char data2, unsigned char data3,
                                  bool toHost) {
    MidiEventsGenerator* generator = toHost ? hostMidiGenerator.get() : internalMidiGenerator.get();
    if (generator)
        generator->addEvent(status, data1, data2, data3, 0);
}

int VstPlugin::getCurrentTimestampSamples() const {
    const int64_t frames = blockFrames.load();
    const int64_t elapsedMs = CrossPlatformTimeMs() - blockStartMs.load();
    const int64_t position = static_cast<int64_t>(static_cast<double>(elapsedMs) * sampleRate * 0.001);
    if (frames <= 0)
        return 0;
    if (position >= frames)
        return static_cast<int>(frames - 1);
    return position > 0 ? static_cast<int>(position) : 0;
}

}  // namespace Corvane
