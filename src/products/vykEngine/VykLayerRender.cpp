// The layer's audio-thread side: MIDI, rendering, control ticks.

#include "src/products/vykEngine/EffectsStack.h"
#include "src/products/vykEngine/LayerInstrument.h"
#include "src/products/vykEngine/ModulatorsStack.h"
#include "src/products/vykEngine/OscsStack.h"
#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/VykLayerVoice.h"
#include "src/products/vykEngine/VykMidiPlayer.h"
#include "src/products/vykEngine/VykMidiPlayersStack.h"
#include "src/products/vykEngine/VykModulator.h"
#include "src/vstkit/audioDsp/PolynomialSine.h"
#include "src/vstkit/audioDsp/Units.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vyk {

namespace {

float panLaw(float x) { return Corvane::Dsp::polynomialSineApproximation<Corvane::Dsp::sinePoly5Norm>(x); }

bool receivesLayerMidi(const VykPlugin* module) {
    return (module->getPluginInfo().flags & VykPluginInfo::kReceivesLayerMidi) != 0;
}

// f(module) for every module of the three groups that take the layer's
// controllers, pressure and bend, each stack walked as published. How many
// modules took it.
template <class F>
int forEachMidiModule(ModulatorsStack& voiceModulators, ModulatorsStack& globalModulators, EffectsStack& effects,
                      F f) {
    int count = 0;
    auto visit = [&f, &count](VykPlugin* module) {
        if (!receivesLayerMidi(module)) return;
        f(module);
        ++count;
    };
    voiceModulators.applyToAllPlugins(visit);
    globalModulators.applyToAllPlugins(visit);
    effects.applyToAllPlugins(visit);
    return count;
}

// Whether a sample of the first two channels over [offset, offset + frames)
// reaches `level`.
bool ringsAbove(float** channels, int offset, int frames, float level) {
    for (int c = 0; c < 2; ++c) {
        const float* x = channels[c];
        if (!x) continue;
        float peak = 0.0f;
        for (int i = offset; i < offset + frames; ++i) peak = std::max(peak, std::fabs(x[i]));
        if (peak >= level) return true;
    }
    return false;
}

template <class Rack>
void tickAll(Rack& rack) {
    rack.applyToAllPlugins([](VykPlugin* module) { module->krateProcessing(); });
}

// Every module of the rack that is not bypassed processes the outputs in
// place.
template <class Rack>
void processInPlace(Rack& rack, float** outputs, int offset, int frames) {
    rack.applyToAllPlugins([&](VykPlugin* module) {
        if (!module->isBypassed()) module->render(outputs, outputs, offset, frames);
    });
}

}  // namespace

// --- MIDI -------------------------------------------------------------------------------

void VykLayer::handleEvent(char* midiData) {
    if (!midiData) return;
    VstMidiEvent event{};
    event.type = kVstMidiType;
    event.byteSize = sizeof(VstMidiEvent);
    event.deltaFrames = 0;
    event.flags = kVstMidiEventIsRealtime;
    for (int i = 0; i < 4; ++i) event.midiData[i] = midiData[i];
    // The voices a note starts take up what the layer-wide modulators give
    // as they start: a glide left over from a change made while the layer
    // was idle lands first (what else it moves lands as the layer wakes).
    if (!active && settlePending.load(std::memory_order_acquire)) settleModulators();
    bool scheduled = false;
    bool wakes = false;
    if (midiPlayers->processMidiEvent(&event, 0, &scheduled)) {
        Corvane::MidiEventsProcessor::handleEvent(event.midiData);
        // Only a message that leaves something to play wakes an idle layer
        // (one that always plays wakes for any): a message that starts
        // nothing (the note-off of a note that all sound off ended, a
        // controller, a bend) would have its effects run on from where they
        // fell idle until the next tick.
        Corvane::IVoiceManager* manager = getVoiceManager();
        wakes = scheduled || isAlwaysPlaying() || (manager && manager->getNumPlayingVoices() > 0);
    } else {
        wakes = scheduled;
    }
    if (wakes) wake();
}

void VykLayer::noteOn(char channel, unsigned char note, unsigned char velocity) {
    if (heldNotes == 0) {
        bendCurrent = bendTarget;
        bendStep = 0.0f;
        bendTicksLeft = 0;
    }
    ++heldNotes;
    ++noteOnCount;
    if (Corvane::IVoiceManager* manager = getVoiceManager())
        manager->noteOn(note, static_cast<char>(velocity), static_cast<unsigned char>(channel), nullptr);
}

void VykLayer::noteOff(char channel, unsigned char note, unsigned char velocity) {
    if (Corvane::IVoiceManager* manager = getVoiceManager())
        manager->noteOff(note, velocity, static_cast<unsigned char>(channel));
    heldNotes = std::max(0, heldNotes - 1);
}

void VykLayer::allNotesOff(char channel) {
    dontTryToStartOscVoicesOnNoteOffFlag = true;
    if (Corvane::IVoiceManager* manager = getVoiceManager()) manager->allNotesOff(static_cast<unsigned char>(channel));
    dontTryToStartOscVoicesOnNoteOffFlag = false;
    heldNotes = 0;
}

void VykLayer::allSoundOff(char channel) { Corvane::InternalSynth::allSoundOff(channel); }

void VykLayer::midiCC(char channel, unsigned char controller, unsigned char value) {
    Corvane::MidiEventsProcessor::midiCC(channel, controller, value);
    const int modules = forEachMidiModule(*voiceModulators, *globalModulators, *effectsUiStack,
                                          [&](VykPlugin* module) { module->midiCC(channel, controller, value); });
    // The channel mode messages (all sound off, all notes off and the rest)
    // end sound; they wake nothing.
    if (controller < 120) followControlChange(modules);
}

void VykLayer::aftertouch(char channel, unsigned char pressure) {
    followControlChange(forEachMidiModule(*voiceModulators, *globalModulators, *effectsUiStack,
                                          [&](VykPlugin* module) { module->aftertouch(channel, pressure); }));
}

void VykLayer::bend(char channel, float value) {
    followControlChange(forEachMidiModule(*voiceModulators, *globalModulators, *effectsUiStack,
                                          [&](VykPlugin* module) { module->bend(channel, value); }));
    int range = 0;
    if (layerInstrument)
        range = value > 0.5f ? layerInstrument->getPitchBendRangeUp() : layerInstrument->getPitchBendRangeDown();
    bendTarget = Corvane::Dsp::semitonesToRatio(static_cast<float>(range) * (2.0f * value - 1.0f));
    bendTicksLeft = bendGlideTicks;
    bendStep = bendGlideTicks != 0 ? (bendTarget - bendCurrent) / static_cast<float>(bendGlideTicks) : 0.0f;
}

void VykLayer::followControlChange(int modules) {
    // A module's new value reaches what it modulates at a control tick, and
    // what that moves (a filter's cutoff) glides there as the layer renders.
    // An idle layer is neither ticked nor rendered: the change lands when it
    // wakes. One that renders may fall idle before its glide has landed:
    // that lands then too.
    if (modules > 0) settlePending.store(true, std::memory_order_release);
}

void VykLayer::settleModulators() {
    globalModulators->applyToAllPlugins([](VykPlugin* modulator) { modulator->settleSmoothing(); });
}

void VykLayer::wake() {
    if (!active && settlePending.exchange(false, std::memory_order_acq_rel)) {
        // What the modulators glide lands first: the effects take it up.
        settleModulators();
        preFaderEffects->settleSmoothing();
        postFaderEffects->settleSmoothing();
        if (modulationProcessor) modulationProcessor->applyModulations();
        resetDezippers();
    }
    active = true;
}

// --- Rendering ---------------------------------------------------------------------------

void VykLayer::clearEffectsSound() {
    preFaderEffects->clearSound();
    postFaderEffects->clearSound();
}

void VykLayer::takeOutgoingSound(bool heard) {
    LayerVoiceManager* manager = getLayerVoiceManager();
    if (manager) manager->markOutgoing();
    preFaderEffects->takeOutgoingSound();
    postFaderEffects->takeOutgoingSound();
    outgoingLevel = levelDezipper;
    outgoingPan = panDezipper;
    outgoingHeard = heard;
}

bool VykLayer::renderOutgoing(float** outputs, int offset, int frames) {
    if (!outgoingHeard) return false;
    LayerVoiceManager* manager = getLayerVoiceManager();
    if (manager) {
        manager->renderOutgoing(nullptr, outputs, offset, frames);
    } else {
        for (int c = 0; c < 2; ++c)
            std::memset(outputs[c] + offset, 0, sizeof(float) * static_cast<std::size_t>(frames));
    }
    preFaderEffects->renderOutgoing(outputs, offset, frames);
    applyGains(outgoingLevel, outgoingPan, outputs, offset, frames);
    postFaderEffects->renderOutgoing(outputs, offset, frames);
    return true;
}

void VykLayer::endOutgoingSound() {
    if (LayerVoiceManager* manager = getLayerVoiceManager()) manager->endOutgoing();
    preFaderEffects->endOutgoingSound();
    postFaderEffects->endOutgoingSound();
    outgoingHeard = false;
}

void VykLayer::rest() {
    if (Corvane::IVoiceManager* manager = getVoiceManager()) manager->shutup(false);
    clearEffectsSound();
    bendTarget = 1.0f;
    bendCurrent = 1.0f;
    bendStep = 0.0f;
    bendTicksLeft = 0;
    resetDezippers();
}

void VykLayer::render(float** inputs, float** outputs, int offset, int frames) {
    const int sliceOffset = offset;
    bool scheduled = false;
    midiPlayers->applyToAllPlugins([&](VykMidiPlayer* player) {
        if (player->isBypassed()) return;
        player->renderMix(outputs, outputs, offset, frames);
        if (player->hasScheduledEvents()) scheduled = true;
    });
    // A resting layer wakes for what leaves something to play (a message
    // that ends what all sound off silenced leaves it resting: silence
    // stays silence).
    if (resting) {
        Corvane::IVoiceManager* manager = getVoiceManager();
        if (!isAlwaysPlaying() || scheduled || (manager && manager->getNumPlayingVoices() > 0)) {
            resting = false;
        } else {
            // Nothing to play, and everything its effects still sound is
            // silence: only the layer-wide modulators run on, so that they
            // are where they would be when something plays again.
            globalModulators->applyToAllPlugins([&](VykModulator* modulator) {
                if (!modulator->isBypassed()) modulator->renderMix(outputs, outputs, offset, frames);
            });
            for (int c = 0; c < 2; ++c)
                if (outputs[c]) std::memset(outputs[c] + offset, 0, sizeof(float) * static_cast<std::size_t>(frames));
            vuMeter.process(outputs, offset, frames);
            aliveSinceTick = true;
            active = true;
            return;
        }
    }
    bool alive = scheduled || isAlwaysPlaying();
    bool sounded = scheduled;

    int position = 0;
    int remaining = frames;
    VstMidiEvent event{};
    int index = -1;
    while (remaining > 0) {
        const bool passes = midiPlayers->getNextScheduledEvent(event, index, frames);
        if (index < 0) break;
        // A player's events are kept in frame order; a late one plays now.
        const int length = std::min(std::max(event.deltaFrames - position, 0), remaining);
        if (length > 0) {
            sounded = renderInternal(inputs, outputs, offset, length) || sounded;
            offset += length;
            position += length;
            remaining -= length;
        }
        if (passes) Corvane::MidiEventsProcessor::handleEvent(event.midiData);
    }
    if (remaining > 0) sounded = renderInternal(inputs, outputs, offset, remaining) || sounded;
    alive = alive || sounded;

    midiPlayers->shiftScheduledEvents(frames);
    // After the last voice the effects ring on (a filter's resonance, a
    // phaser's feedback): the layer stays awake until they have died away,
    // so that falling idle cuts nothing off and leaves nothing to sound
    // when it wakes.
    if (!alive) alive = ringsAbove(outputs, sliceOffset, frames, kSilentLevel);
    // A layer that always plays stays active, but one that has sounded
    // nothing for a whole control period rests (see krateProcessing).
    if (isAlwaysPlaying()) heardSinceTick = heardSinceTick || sounded || ringsAbove(outputs, sliceOffset, frames, kSilentLevel);
    vuMeter.process(outputs, sliceOffset, frames);
    // With control ticks the layer falls idle only at a tick, after a whole
    // period without sound: where the host's blocks end does not decide
    // how long its effects ring on after the last voice.
    if (getControlRate() > 0) {
        aliveSinceTick = aliveSinceTick || alive;
        active = active || alive;
    } else {
        active = alive;
    }
}

void VykLayer::renderMix(float** inputs, float** outputs, int offset, int frames) {
    if (Corvane::IVoiceManager* manager = getVoiceManager()) manager->renderMix(inputs, outputs, offset, frames);
}

bool VykLayer::renderInternal(float** inputs, float** outputs, int offset, int frames) {
    globalModulators->applyToAllPlugins([&](VykModulator* modulator) {
        if (!modulator->isBypassed()) modulator->renderMix(outputs, outputs, offset, frames);
    });
    Corvane::IVoiceManager* manager = getVoiceManager();
    // Voices that play at the slice's start sound in it, also when the
    // last of them ends within it.
    const bool playing = manager && manager->getNumPlayingVoices() > 0;
    const bool sounded = (manager ? manager->render(inputs, outputs, offset, frames) : false) || playing;
    processInPlace(*preFaderEffects, outputs, offset, frames);
    // What the pre-fader effects still sound after the voices (a reverb's
    // tail) passes the fader as the voices did, without a jump.
    renderVolPan(outputs, offset, frames);
    processInPlace(*postFaderEffects, outputs, offset, frames);
    return sounded;
}

void VykLayer::getOutputPans(float& left, float& right) const {
    const float pan = modulationProcessor ? modulationProcessor->getModulatedParameterValue(kPanParameter) : 0.5f;
    left = panLaw(1.0f - pan);
    right = panLaw(pan);
}

float VykLayer::getOutputLevel() const {
    return modulationProcessor ? modulationProcessor->getModulatedParameterValue(kLevelParameter) : 0.0f;
}

void VykLayer::updateVolPanTargets() {
    const float level = getOutputLevel();
    float left = 0.0f;
    float right = 0.0f;
    getOutputPans(left, right);
    levelDezipper.setTarget(left * level);
    panDezipper.setTarget(right * level);
}

void VykLayer::renderVolPan(float** outputs, int offset, int frames) {
    updateVolPanTargets();
    applyGains(levelDezipper, panDezipper, outputs, offset, frames);
}

void VykLayer::applyGains(Dezipper& left, Dezipper& right, float** outputs, int offset, int frames) {
    float* l = outputs[0] + offset;
    float* r = outputs[1] + offset;
    if (left.done && right.done) {
        const float gl = left.target;
        const float gr = right.target;
        for (int i = 0; i < frames; ++i) {
            l[i] *= gl;
            r[i] *= gr;
        }
        return;
    }
    for (int i = 0; i < frames; ++i) {
        l[i] *= left.next();
        r[i] *= right.next();
    }
}

void VykLayer::resetDezippers() {
    // No smoothing for a time of 0 (or one that gives no usable pole).
    const float pole = Dezipper::poleFor(getLayerSettings().levelDezipperTimeMs, getOversampledSampleRate());
    // The gains jump to the present level and pan, not to those of the last
    // render: a preset's first note starts at the preset's level.
    updateVolPanTargets();
    for (Dezipper* d : {&levelDezipper, &panDezipper}) {
        d->setPole(pole);
        d->snap();
    }
}

// --- Control tick ----------------------------------------------------------------------------

void VykLayer::krateProcessing() {
    // An always-playing layer whose voices, players and effects sounded
    // nothing (its effects rung out below kSilentLevel, as for falling
    // idle) over a whole period rests: it renders nothing until a voice or
    // a player's event comes, as an idle layer would, while it stays
    // active. A layer without voices takes in no host input.
    if (active && isAlwaysPlaying() && !heardSinceTick && !resting) resting = true;
    heardSinceTick = false;
    active = aliveSinceTick;
    aliveSinceTick = false;
    if (globalOscParameters) globalOscParameters->krateProcessing();

    LayerVoiceManager* manager = getLayerVoiceManager();
    if (manager) manager->prefetchVoicesOnce(kChunkFrames);
    if (bendTicksLeft > 0) {
        --bendTicksLeft;
        bendCurrent = bendTarget - static_cast<float>(bendTicksLeft) * bendStep;
        if (manager) {
            // What sounded before all sound off is not bent after it.
            for (int i = 0; i < manager->getNumPlayingVoices(); ++i) {
                auto* voice = static_cast<Voice*>(manager->getPlayingVoice(static_cast<std::size_t>(i)));
                if (!voice->isOnOutgoingRoad()) voice->bendChanged(bendCurrent);
            }
        }
    }

    tickAll(*globalModulators);
    tickAll(*preFaderEffects);
    tickAll(*postFaderEffects);
    tickAll(*midiPlayers);
    tickAll(*voiceModulators);
    tickAll(*oscillators);
    tickAll(*voiceEffects);

    if (manager) {
        for (int i = 0; i < manager->getNumPlayingVoices(); ++i)
            manager->getPlayingVoice(static_cast<std::size_t>(i))->krateProcessing();
    }
    processBypassModulations();
    if (modulationProcessor) modulationProcessor->applyModulations();
}

}  // namespace Vyk
