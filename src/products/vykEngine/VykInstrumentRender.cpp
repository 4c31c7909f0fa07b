// The instrument's audio-thread side: the block under a try of the
// instrument lock, the MIDI road, the render road, all sound off's outgoing road
// and fades, master gain and the swap's fade, the control tick and the note
// counters. Nothing here allocates,
// takes a lock other than by a try, waits or lets an exception out of
// processMix: the racks, the buses and the pre-render list are read as
// published.

#include "src/products/vykEngine/VykInstrument.h"

#include "patterns/CaughtFailure.h"
#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/VykLayerVoice.h"
#include "src/products/vykEngine/VykMidiPlayer.h"
#include "src/products/vykEngine/VykModulator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vyk {

namespace {

constexpr float kTwoPi = 6.2831855f;
// The master level's smoothing time.
constexpr float kDezipperSeconds = 0.02f;

}  // namespace

// --- The block ------------------------------------------------------------------------------------

void VykInstrument::processMix(Corvane::IMidiEventsSource& source, float** inputs, float** outputs, int frames) {
    // A busy instrument (a state load in progress) gives no sound to this
    // block, but its MIDI is kept for the next block that renders: a note-off
    // that arrives during a load still ends its note.
    if (!instrumentLock.tryLock()) {
        carriedMidi.keep(source);
        return;
    }
    runWorkBetweenBlocks();
    // Before its first state (or anything added by hand) the instrument has
    // nothing to play the notes with (the initial preset loads a moment
    // after the plug-in opens): they wait, kept as during a load, and sound
    // from the first block after it. The block still renders (pass-through
    // of a plug-in that is no synth).
    const bool ready = isReady();
    try {
        // The host's tempo of this block, before anything of it renders.
        followHostTempo();
        ++hostBlock;
        if (!ready) {
            carriedMidi.keep(source);
            Corvane::MidiEventsSource nothing;
            Corvane::InternalPlugin::processMix(nothing, inputs, outputs, frames);
        } else if (carriedMidi.size() > 0) {
            Corvane::InternalPlugin::processMix(carriedMidi.with(source), inputs, outputs, frames);
        } else {
            Corvane::InternalPlugin::processMix(source, inputs, outputs, frames);
        }
    } catch (...) {
        // What the block left in the outputs is unfinished: silence instead.
        for (int c = 0; c < 2 && outputs && frames > 0; ++c)
            if (outputs[c]) std::memset(outputs[c], 0, sizeof(float) * static_cast<std::size_t>(frames));
        Corvane::logCaughtFailure("Rendering an instrument's block");
    }
    silenceIfNotFinite(outputs, frames);
    if (ready) carriedMidi.clear();
    instrumentLock.unlock();
}

void VykInstrument::processReplacing(Corvane::IMidiEventsSource& source, float** inputs, float** outputs,
                                     int frames) {
    processMix(source, inputs, outputs, frames);
}

void VykInstrument::render(float** /*inputs*/, float** /*outputs*/, int /*offset*/, int /*frames*/) {}

// --- Layers: what counts as bypassed or idle ---------------------------------------------------------

bool VykInstrument::countsAsBypassed(const VykLayer* layer) const {
    return layer->isBypassed() || (soloCount.load(std::memory_order_relaxed) > 0 && !layer->isSoloed());
}

bool VykInstrument::isIdle(const VykLayer* layer) { return !layer->isActive(); }

// --- One segment -----------------------------------------------------------------------------------

void VykInstrument::renderMix(float** inputs, float** outputs, int offset, int frames) {
    midiPlayers.applyToAllPlugins([&](VykMidiPlayer* player) {
        if (!player->isBypassed()) player->renderMix(outputs, outputs, offset, frames);
    });

    // The players' scheduled events split the segment.
    int position = 0;
    VstMidiEvent event{};
    int index = -1;
    while (position < frames) {
        if (!midiPlayers.getNextScheduledEvent(event, index, frames)) break;
        // An event already behind is played where the segment stands.
        const int at = std::min(std::max(event.deltaFrames, position), frames);
        if (at > position) {
            renderPiece(inputs, outputs, offset + position, at - position);
            position = at;
        }
        handleEventInternal(event.midiData);
    }
    if (position < frames) renderPiece(inputs, outputs, offset + position, frames - position);

    midiPlayers.shiftScheduledEvents(frames);

    // Master level and pan, smoothed per sample, and the spare's fade.
    updateDezipperTargets();
    float* left = outputs[0];
    float* right = outputs[1];
    // A spare plays out what it still holds (its note-offs and pedal
    // releases still arrive); its ramp starts once its layers have gone
    // quiet, or at once when a layer always plays. "Quiet" also covers the
    // layers that the options tick while idle, so such a spare still ends.
    if (!primary && !fadeRunning &&
        (noLayerProcessed.load(std::memory_order_relaxed) || alwaysPlaying.load(std::memory_order_relaxed) ||
         !layerSounding))
        fadeRunning = true;
    const bool fading = !primary && fadeRunning;
    std::int32_t remaining = fadeRemaining.load(std::memory_order_relaxed);
    for (int i = offset; i < offset + frames; ++i) {
        float fade = 1.0f;
        if (fading) {
            if (remaining > 0) {
                --remaining;
                fadeCurrent = fadeEnd - static_cast<float>(remaining) * fadeStep;
            }
            fade = fadeCurrent;
        }
        const float gl = leftDezipper.next();
        const float gr = rightDezipper.next();
        if (left) left[i] *= gl * fade;
        if (right) right[i] *= gr * fade;
    }
    if (fading) fadeRemaining.store(remaining, std::memory_order_relaxed);
}

void VykInstrument::renderPiece(float** inputs, float** outputs, int offset, int frames) {
    // Each fall ends on its own sample, wherever the host's blocks and the
    // events cut the render: the outgoing road is let go there, or what
    // rings is cleared and the rise begins.
    for (;;) {
        const std::int32_t outgoingEnd = outgoingFade.framesToSilence();
        const std::int32_t clearAt = soundOff.framesToSilence();
        std::int32_t n = frames;
        if (outgoingEnd >= 0) n = std::min(n, outgoingEnd);
        if (clearAt >= 0) n = std::min(n, clearAt);
        if (n > 0) renderRoads(inputs, outputs, offset, n);
        offset += n;
        frames -= n;
        bool ended = false;
        if (outgoingEnd == n) {
            endOutgoingSound();
            ended = true;
        }
        if (clearAt == n) {
            clearAfterSoundOff();
            soundOff.rise();
            ended = true;
        }
        if (!ended) return;
    }
}

void VykInstrument::renderRoads(float** inputs, float** outputs, int offset, int frames) {
    renderInternal(inputs, outputs, offset, frames);
    float* left = outputs[0];
    float* right = outputs[1];
    if (!soundOff.isAtRest()) {
        for (int i = offset; i < offset + frames; ++i) {
            const float g = soundOff.next();
            if (left) left[i] *= g;
            if (right) right[i] *= g;
        }
    }
    if (!outgoingFade.isFalling()) return;
    if (!outgoing.channels || frames > outgoing.capacity) {
        // No room for the road (never at a block size the instrument was
        // told of): its time runs on silent.
        for (int i = 0; i < frames; ++i) outgoingFade.next();
        return;
    }
    renderOutgoing(frames);
    const float* fromLeft = outgoing.channels[0];
    const float* fromRight = outgoing.channels[1];
    for (int i = 0; i < frames; ++i) {
        const float g = outgoingFade.next();
        if (left) left[offset + i] += g * fromLeft[i];
        if (right) right[offset + i] += g * fromRight[i];
    }
}

void VykInstrument::renderOutgoing(int frames) {
    float** sum = outgoing.channels;
    for (int c = 0; c < 2; ++c) std::memset(sum[c], 0, sizeof(float) * static_cast<std::size_t>(frames));
    buses.beginOutgoingPiece(frames);
    bool silent = true;
    if (outgoingScratch.channels && frames <= outgoingScratch.capacity) {
        float** share = outgoingScratch.channels;
        LayerStack::Units units = layers->units();
        for (VykLayer* layer : units) {
            if (!layer->renderOutgoing(share, 0, frames)) continue;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < frames; ++i) sum[c][i] += share[c][i];
            silent = false;
        }
    }
    buses.renderOutgoingInto(sum, 0, frames, silent);
    effects.renderOutgoing(sum, 0, frames);
}

void VykInstrument::takeOutgoingSound() {
    {
        LayerStack::Units units = layers->units();
        VykLayer* solo = exclusiveSoloLayer.load(std::memory_order_relaxed);
        for (VykLayer* layer : units) {
            // Heard: what the render road mixes of it now.
            const bool rendered = !(dontRenderBypassedLayers && countsAsBypassed(layer)) &&
                                  !(dontRenderIdleLayers && isIdle(layer)) && (!solo || layer == solo);
            layer->takeOutgoingSound(rendered);
        }
    }
    effects.takeOutgoingSound();
    buses.takeOutgoingSound();
    outgoingFade.fall();
    noteOnsAtSoundOff = noteOnCount;
}

void VykInstrument::endOutgoingSound() {
    outgoingFade.reset();
    {
        LayerStack::Units units = layers->units();
        for (VykLayer* layer : units) layer->endOutgoingSound();
    }
    effects.endOutgoingSound();
    buses.endOutgoingSound();
}

void VykInstrument::clearAfterSoundOff() {
    {
        LayerStack::Units units = layers->units();
        for (VykLayer* layer : units) layer->clearEffectsSound();
    }
    effects.clearSound();
    buses.clearSound();
}

// --- The last line: a block that is not finite -----------------------------------------------------

void VykInstrument::silenceIfNotFinite(float** outputs, int frames) {
    if (!outputs || frames <= 0) return;
    // One sum: a sample that is not finite makes it so (and so do samples so
    // far out that they add up past the floats).
    float sum = 0.0f;
    for (int c = 0; c < 2; ++c)
        if (const float* x = outputs[c])
            for (int i = 0; i < frames; ++i) sum += x[i];
    if (std::isfinite(sum)) return;
    for (int c = 0; c < 2; ++c)
        if (outputs[c]) std::memset(outputs[c], 0, sizeof(float) * static_cast<std::size_t>(frames));
    restAfterRunawaySound();
    silencedBlocks.fetch_add(1, std::memory_order_relaxed);
    // Told once per loaded state; a post the full ring refuses is tried
    // again at the next such block.
    if (!runawayTold.load(std::memory_order_relaxed) && runawayCall->post(getPluginEvents(), 0))
        runawayTold.store(true, std::memory_order_relaxed);
}

void VykInstrument::restAfterRunawaySound() {
    {
        LayerStack::Units units = layers->units();
        for (VykLayer* layer : units) layer->rest();
    }
    effects.clearSound();
    buses.clearSound();
    // What all sound off took over may be what ran away: the outgoing road
    // is let go with the rest, and no fade is left to dim what comes next.
    endOutgoingSound();
    soundOff.reset();
    for (Corvane::Dsp::Dezipper<float>* d : {&leftDezipper, &rightDezipper}) d->snap();
}

void VykInstrument::updateDezipperTargets() {
    leftDezipper.setTarget(masterLevel * leftGain);
    rightDezipper.setTarget(masterLevel * rightGain);
}

void VykInstrument::resetDezippers() {
    // The plug-in object's processing rate when the hub knows one, else the
    // instrument's own.
    const float rate = getOversampledSampleRate();
    float pole = 0.0f;
    if (rate > 0.0f) pole = std::exp(-kTwoPi / (kDezipperSeconds * rate));
    if (!(pole >= 0.0f && pole < 1.0f)) pole = 0.0f;
    updateDezipperTargets();
    for (Corvane::Dsp::Dezipper<float>* d : {&leftDezipper, &rightDezipper}) {
        d->setPole(pole);
        d->snap();
    }
    const auto fall = static_cast<std::int32_t>(std::lround(0.001 * kSoundOffMs * std::max(rate, 1.0f)));
    soundOff.setLength(fall);
    outgoingFade.setLength(fall);
}

void VykInstrument::renderLayer(VykLayer* layer, float** inputs, float** outputs, int offset, int frames,
                                bool& outputSilent) {
    float** channels = scratch.channels;
    if (!channels || frames > scratch.capacity) return;
    layer->render(inputs, channels, 0, frames);
    const int n = std::min(layer->getNumOutputs(), static_cast<int>(scratch.numChannels));
    // After rendering an idle layer has nothing to add.
    if (isIdle(layer) && dontRenderIdleLayers) return;
    for (int c = 0; c < n; ++c) scratch.markSound(c);
    if (n <= 0) return;
    scratch.mixInto(n, offset, frames, outputs);
    outputSilent = false;
}

void VykInstrument::renderInternal(float** inputs, float** outputs, int offset, int frames) {
    // Pre-render calls (a module leaving the list waits for this walk).
    for (VykPlugin* module : Corvane::PublishedList<VykPlugin>::Reader(structureForRender))
        module->preRender(inputs, outputs, offset, frames);

    globalModulators.applyToAllPlugins([&](VykModulator* modulator) {
        if (!modulator->isBypassed()) modulator->renderMix(outputs, outputs, offset, frames);
    });

    buses.beginPiece(frames);

    bool outputSilent = true;
    bool rendered = false;
    {
        // The exclusive solo layer is read inside the walk: a layer that
        // goes lets go of both before the walks end.
        LayerStack::Units units = layers->units();
        if (VykLayer* solo = exclusiveSoloLayer.load(std::memory_order_relaxed)) {
            const bool skip = (dontRenderBypassedLayers && countsAsBypassed(solo)) || (dontRenderIdleLayers && isIdle(solo));
            if (!skip) {
                rendered = true;
                renderLayer(solo, inputs, outputs, offset, frames, outputSilent);
            }
        } else {
            for (VykLayer* layer : units) {
                if (dontRenderBypassedLayers && countsAsBypassed(layer)) continue;
                if (dontRenderIdleLayers && isIdle(layer)) continue;
                rendered = true;
                renderLayer(layer, inputs, outputs, offset, frames, outputSilent);
            }
        }
    }
    if (!rendered && passThrough && inputs) {
        for (int c = 0; c < 2; ++c)
            if (inputs[c] && outputs[c])
                std::memcpy(outputs[c] + offset, inputs[c] + offset, sizeof(float) * static_cast<std::size_t>(frames));
        outputSilent = false;
    }

    buses.renderInto(outputs, offset, frames, outputSilent);
    effects.renderInPlace(outputs, offset, frames);
}

// --- MIDI ---------------------------------------------------------------------------------------------

void VykInstrument::handleEvent(char* midiData) {
    if (!midiData) return;
    const unsigned char status = static_cast<unsigned char>(midiData[0]);
    const unsigned char kind = status & 0xF0;
    const unsigned char data2 = static_cast<unsigned char>(midiData[2]);
    if (!primary) {
        // A spare that fades out lets through only what ends sound: its
        // notes still end however the host ends them (note-off, note-on of
        // velocity 0, pedal up, all notes off, all sound off).
        VstMidiEvent message{};
        for (int i = 0; i < 3; ++i) message.midiData[i] = midiData[i];
        if (!Corvane::MidiEventsCarry::endsSound(message)) return;
    }
    if (kind == 0x90 && data2 == 0) {
        midiData[0] = static_cast<char>(0x80 | (status & 0x0F));
        midiData[2] = 127;
    }
    VstMidiEvent event{};
    event.type = kVstMidiType;
    event.byteSize = sizeof(VstMidiEvent);
    event.deltaFrames = 0;
    event.flags = kVstMidiEventIsRealtime;
    for (int i = 0; i < 4; ++i) event.midiData[i] = midiData[i];
    if (!midiPlayers.processMidiEvent(&event, 0)) return;
    handleEventInternal(event.midiData);
}

bool VykInstrument::messageCutsRender(const char* midiData) {
    const unsigned char kind = static_cast<unsigned char>(midiData[0]) & 0xF0;
    if (kind != 0xA0 && kind != 0xC0 && kind != 0xD0) return true;
    if (!midiPlayers.units().empty()) return true;
    const LayerStack::Units units = layers->units();
    for (VykLayer* layer : units)
        if (layer->isAlwaysPlaying() || !layer->getMidiPlayers().units().empty()) return true;
    if (kind != 0xD0) return false;
    // Channel pressure: whether a module that reads it (the aftertouch
    // modulator, an effect group holding one) is anywhere it reaches.
    bool read = false;
    auto takes = [&read](VykPlugin* module) { read = read || module->readsChannelPressure(); };
    globalModulators.applyToAllPlugins(takes);
    effects.applyToAllPlugins(takes);
    buses.applyToAllEffects(takes);
    for (VykLayer* layer : units) {
        layer->getVoiceModulators().applyToAllPlugins(takes);
        layer->getGlobalModulators().applyToAllPlugins(takes);
        layer->getEffectsUiStack().applyToAllPlugins(takes);
    }
    return read;
}

void VykInstrument::takeEventsBetweenBlocks(Corvane::IMidiEventsSource& source) {
    Corvane::HeldRecursiveMutex::ScopedLock held(instrumentLock);
    // What blocks kept for later came before these events: it goes first,
    // but a note it would start is not started only to end at once.
    Corvane::MidiEventsSource nothing;
    Corvane::IMidiEventsSource& kept = carriedMidi.with(nothing);
    kept.start();
    while (VstEvent* event = kept.getNext()) {
        auto* midi = reinterpret_cast<VstMidiEvent*>(event);
        const bool startsNote = (static_cast<unsigned char>(midi->midiData[0]) & 0xF0) == 0x90 && midi->midiData[2] != 0;
        if (event->type == kVstMidiType && !startsNote) handleEvent(midi->midiData);
    }
    carriedMidi.clear();
    source.start();
    while (VstEvent* event = source.getNext())
        if (event->type == kVstMidiType) handleEvent(reinterpret_cast<VstMidiEvent*>(event)->midiData);
}

void VykInstrument::handleEventInternal(char* midiData) {
    Corvane::MidiEventsProcessor::handleEvent(midiData);
    {
        LayerStack::Units units = layers->units();
        if (VykLayer* solo = exclusiveSoloLayer.load(std::memory_order_relaxed)) {
            solo->handleEvent(midiData);
        } else {
            for (VykLayer* layer : units)
                if (!countsAsBypassed(layer)) layer->handleEvent(midiData);
        }
    }
    effects.handleEvent(midiData);
    buses.handleEvent(midiData);
    globalModulators.applyToAllPlugins([&](VykModulator* modulator) {
        if (!modulator->isBypassed()) modulator->handleEvent(midiData);
    });
}

void VykInstrument::noteOn(char /*channel*/, unsigned char /*note*/, unsigned char /*velocity*/) {
    ++heldNotesCount;
    ++noteOnCount;
}

void VykInstrument::noteOff(char /*channel*/, unsigned char /*note*/, unsigned char /*velocity*/) {
    if (heldNotesCount > 0) --heldNotesCount;
}

void VykInstrument::allNotesOff(char /*channel*/) { heldNotesCount = 0; }

void VykInstrument::allSoundOff(char channel) {
    // Through the keyboard state's override as well.
    allNotesOff(channel);
    // The layers end every voice's sound, whatever its channel (they fade
    // them all out): all of it takes the outgoing road.
    if (!outgoingFade.isFalling()) {
        takeOutgoingSound();
        return;
    }
    // Again while that road falls: only what came since (notes, or what a
    // plug-in that is no synth passes through) still sounds on the
    // instrument's own road, and falls there.
    if (noteOnCount != noteOnsAtSoundOff || passThrough) soundOff.fall();
}

// --- The control tick -----------------------------------------------------------------------------------

void VykInstrument::krateProcessing() {
    globalModulators.applyToAllPlugins([](VykModulator* modulator) { modulator->krateProcessing(); });
    midiPlayers.applyToAllPlugins([](VykMidiPlayer* player) { player->krateProcessing(); });

    std::int32_t voiceCount = 0;
    bool processed = false;
    bool sounding = false;
    bool always = false;
    auto usedVoices = [](VykLayer* layer) {
        Corvane::IVoiceManager* manager = layer->getVoiceManager();
        return manager ? manager->getNumPlayingVoices() : 0;
    };
    {
        LayerStack::Units units = layers->units();
        if (VykLayer* solo = exclusiveSoloLayer.load(std::memory_order_relaxed)) {
            const bool skip =
                (dontProcessModsOnBypassedLayers && countsAsBypassed(solo)) || (dontProcessModsOnIdleLayers && isIdle(solo));
            if (!skip) {
                solo->krateProcessing();
                processed = true;
                sounding = !isIdle(solo);
                always = solo->isAlwaysPlaying();
                voiceCount = usedVoices(solo);
            }
        } else {
            for (VykLayer* layer : units) {
                if (dontProcessModsOnBypassedLayers && layer->isBypassed()) continue;
                if (dontProcessModsOnIdleLayers && isIdle(layer)) continue;
                if (soloCount.load(std::memory_order_relaxed) > 0 && !layer->isSoloed()) continue;
                layer->krateProcessing();
                processed = true;
                sounding = sounding || !isIdle(layer);
                voiceCount += usedVoices(layer);
                always = always || layer->isAlwaysPlaying();
            }
        }
    }
    noLayerProcessed.store(!processed, std::memory_order_relaxed);
    alwaysPlaying.store(always, std::memory_order_relaxed);
    layerSounding = sounding;

    effects.krateProcessing();
    buses.krateProcessing();

    const std::int32_t delta = voiceCount - lastVoiceCount;
    std::int32_t count = _crossInstancesNotesCount.load(std::memory_order_relaxed);
    while (!_crossInstancesNotesCount.compare_exchange_weak(count, std::max<std::int32_t>(0, count + delta),
                                                            std::memory_order_relaxed)) {
    }
    lastVoiceCount = voiceCount;
}

bool VykInstrument::isSilent() const {
    return primary ? noLayerProcessed.load(std::memory_order_relaxed)
                   : fadeRemaining.load(std::memory_order_relaxed) <= 0;
}

}  // namespace Vyk
