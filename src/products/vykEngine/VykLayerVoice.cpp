/*
 * Plays one note of a layer and pools all its notes. At note-on a macro voice starts one voice per
 * module of its modulator, oscillator and effect racks, links modulators to their targets by UID,
 * and applies the links. Rendering goes in chunks of at most kBufferFrames: the oscillators add
 * into a cleared internal buffer, the effects work on it in place, and the result is mixed into
 * the outputs times envelope and fade gain. The voice manager gathers the playing voices into
 * groups of eight, four, two and one, so that voices of the same module can be rendered together,
 * and retires the ended ones after the pass. Grouped paths fall back to smaller groups whenever
 * lists or modules differ.
 */
#include "src/products/vykEngine/VykLayerVoice.h"

#include "src/products/vykEngine/EffectsStack.h"
#include "src/products/vykEngine/LayerInstrument.h"
#include "src/products/vykEngine/ModulatorsStack.h"
#include "src/products/vykEngine/OscsStack.h"
#include "src/products/vykEngine/VykEffect.h"
#include "src/vstkit/Prefetch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vyk {

namespace {

// The module voice a module started for a macro voice, as the lists keep it.
template <class V>
V* asListed(Corvane::IVoice* voice) {
    // A voice of another class comes out as null just like no voice at all, so callers need a
    // single test before they list it.
    return voice ? dynamic_cast<V*>(voice) : nullptr;
}

// One voice of every module of `rack` (bypassed modules that are nobody's
// feedback module or child are skipped) into `list`, emptied first.
template <class Rack, class V>
void startModuleVoices(Rack* rack, std::vector<V*>& list, char channel, unsigned char note, unsigned char velocity,
                       Corvane::IVoice* parentVoice) {
    // The list is emptied before the rack is looked at, so a voice without that rack ends up with
    // an empty list and not with entries of its last note.
    list.clear();
    if (!rack) return;
    rack->applyToAllPlugins([&](VykPlugin* module) {
        if (module->isBypassed() && !module->getFeedbackHost() && !module->getParentModule()) return;
        // The argument order changes here: this function takes channel, note, velocity, while
        // startVoice takes note, velocity, channel. Both ends are char types, so a swap would
        // compile without a word.
        Corvane::IVoice* started =
            module->startVoice(note, static_cast<char>(velocity), static_cast<unsigned char>(channel), parentVoice);
        if (V* voice = asListed<V>(started)) list.push_back(voice);
    });
}

// Every voice of the list forgets its parent and goes back to its pool.
template <class V>
void giveBack(std::vector<V*>& list) {
    for (V* voice : list) {
        // The parent is cleared before the release, so that the voice is already without a parent
        // while it returns to its pool.
        voice->parentVoice = nullptr;
        voice->releaseToPool();
    }
    list.clear();
}

// Takes the first entry that is `child` out of the list and keeps the order of the others; a child
// that is not listed changes nothing. It must return straight after the erase, which invalidates
// the iterator. Nothing is released here.
template <class V>
void eraseFrom(std::vector<V*>& list, Corvane::IVoice* child) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (static_cast<Corvane::IVoice*>(*it) == child) {
            list.erase(it);
            return;
        }
    }
}

// The playing voices of every modulator of the rack, each linked by `link`.
template <class F>
void forEachPlayingModulatorVoice(Corvane::InternalPluginRack<VykModulator>& rack, F link) {
    rack.applyToAllPlugins([&](VykModulator* modulator) {
        Corvane::IVoiceManager* manager = modulator->getVoiceManager();
        // A modulator without a voice manager has no playing voices to offer and is passed over.
        if (!manager) return;
        for (int i = 0; i < manager->getNumPlayingVoices(); ++i) {
            if (auto* voice = asListed<VykModulator::ModulatorVoice>(manager->getPlayingVoice(static_cast<std::size_t>(i))))
                link(*voice);
        }
    });
}

}  // namespace

// --- MacroVoiceBase ---------------------------------------------------------------------

MacroVoiceBase::MacroVoiceBase() {
    // The pointers in internalBuffer start at the voice's own arrays but can be redirected by
    // useInternalBuffers, as the layer's voice manager does before each render. Rendering code
    // must therefore go through internalBuffer and not through the arrays.
    std::memset(internalBufferLeft, 0, sizeof internalBufferLeft);
    std::memset(internalBufferRight, 0, sizeof internalBufferRight);
    internalBuffer[0] = internalBufferLeft;
    internalBuffer[1] = internalBufferRight;
    // Reserved up front, so that a note-on that lists up to kListCapacity voices per list does not
    // allocate.
    oscVoices.reserve(kListCapacity);
    filterVoices.reserve(kListCapacity);
    modulatorVoices.reserve(kListCapacity);
}

MacroVoiceBase::~MacroVoiceBase() = default;

// The base has no racks. Null leaves the matching list empty in startModuleVoices, so a subclass
// overrides just the racks it has.
MacroVoiceBase::EffectRack* MacroVoiceBase::getFiltersStack() { return nullptr; }
MacroVoiceBase::OscRack* MacroVoiceBase::getOscStack() { return nullptr; }
MacroVoiceBase::ModulatorRack* MacroVoiceBase::getModulatorsStack() { return nullptr; }
bool MacroVoiceBase::dontTryToStartOscVoicesOnNoteOff() { return false; }

// Fills the three lists, then links, then tells the voices to get ready. Links can be made only
// once all lists are full, since a modulator may aim at a voice in any of them, and readyToPlay
// comes last so that a voice already has its modulations applied when it is called.
void MacroVoiceBase::startVoices(char channel, unsigned char note, unsigned char velocity,
                                 Corvane::IVoice* parentVoice) {
    startModuleVoices(getModulatorsStack(), modulatorVoices, channel, note, velocity, parentVoice);
    startModuleVoices(getOscStack(), oscVoices, channel, note, velocity, parentVoice);
    startModuleVoices(getFiltersStack(), filterVoices, channel, note, velocity, parentVoice);
    createModulationLinks();
    for (auto* voice : modulatorVoices) voice->readyToPlay();
    for (auto* voice : filterVoices) voice->readyToPlay();
    for (auto* voice : oscVoices) voice->readyToPlay();
}

// Passes the key's release on to oscillators and modulators; effect voices are not told. Between
// the two, oscillators that sound on release get their voices started, and these join the list
// after the loop above has run, so they do not receive the very note-off that started them.
void MacroVoiceBase::stopVoices(char channel, unsigned char note, unsigned char velocity,
                                Corvane::IVoice* parentVoice) {
    for (auto* voice : oscVoices) voice->noteOff(channel, note, velocity);
    if (!dontTryToStartOscVoicesOnNoteOff()) {
        if (OscRack* rack = getOscStack()) {
            // A release start is marked by a negative velocity: 64 is handed over as -64. A
            // release velocity of 0 stays 0 and carries no such mark.
            const char releaseVelocity = static_cast<char>(-static_cast<int>(velocity));
            rack->applyToAllPlugins([&](VykOsc* osc) {
                if (osc->isBypassed() || !osc->canStartVoicesOnNoteOff()) return;
                Corvane::IVoice* started =
                    osc->startVoice(note, releaseVelocity, static_cast<unsigned char>(channel), parentVoice);
                if (auto* voice = asListed<VykPlugin::VykVoice>(started)) oscVoices.push_back(voice);
            });
        }
    }
    for (auto* voice : modulatorVoices) voice->noteOff(channel, note, velocity);
}

// The links go first, while the voices at both their ends are still held by this note. Once a
// voice is back in its pool another note may take it, and a link left over would then reach into
// that note.
void MacroVoiceBase::releaseVoices() {
    deleteModulationLinks();
    giveBack(oscVoices);
    giveBack(filterVoices);
    giveBack(modulatorVoices);
}

// Clears the links of every listed voice, whether it is a source or a target. Subclasses with
// further voices extend it, and releaseVoices reaches their version because the call is virtual.
void MacroVoiceBase::deleteModulationLinks() {
    for (auto* voice : modulatorVoices) voice->deleteAllModulationLinks();
    for (auto* voice : oscVoices) voice->deleteAllModulationLinks();
    for (auto* voice : filterVoices) voice->deleteAllModulationLinks();
}

// Walks the rows of the modulator's link model and makes one link for each row whose target UID
// belongs to a voice of this note. Other rows are skipped. The link aims at the module's handler
// for that parameter if there is one, otherwise at the module voice itself.
void MacroVoiceBase::createLinksOf(VykModulator::ModulatorVoice& source) {
    const Corvane::ModulationLinksModel& links = source.getModulator()->getLinksModel();
    const std::uint64_t rows = links.getNumberOfLinks();
    for (std::uint64_t row = 0; row < rows; ++row) {
        const std::string& uid = links.getTargetUID(row);
        VykPlugin::VykVoice* target = findInternalVoiceByUID(uid);
        if (!target) continue;
        Corvane::ModulationTarget* handler =
            target->getModule()->getModulationTargetHandler(static_cast<int>(links.getTargetParameter(row)));
        // Registers itself in source and target, which own it from here.
        new Corvane::ModulationLink(&source, handler ? handler : target, links, row, uid);
    }
}

// Sources come from three places: this note's own modulators, the layer's global modulators and
// those of the instrument. The global ones play independently of this note, so their playing
// voices are looked up and linked to this note's targets. The links are applied only when all
// exist, modulators first because they can be targets themselves.
void MacroVoiceBase::createModulationLinks() {
    for (auto* voice : modulatorVoices) createLinksOf(*voice);
    if (VykLayer* layer = getLayer()) {
        auto link = [this](VykModulator::ModulatorVoice& voice) { createLinksOf(voice); };
        forEachPlayingModulatorVoice(layer->getGlobalModulators(), link);
        if (LayerInstrument* instrument = layer->getLayerInstrument()) {
            if (ModulatorsStack* global = instrument->getGlobalModulatorsStack())
                forEachPlayingModulatorVoice(*global, link);
        }
    }
    for (auto* voice : modulatorVoices) voice->applyModulations();
    for (auto* voice : oscVoices) voice->applyModulations();
    for (auto* voice : filterVoices) voice->applyModulations();
}

// Searches modulators, then oscillators, then effects, and returns null if no voice has the UID.
// Effects that are macro voices themselves are entered only after every direct match has failed,
// so a voice of this level wins over a nested one with the same UID.
VykPlugin::VykVoice* MacroVoiceBase::findInternalVoiceByUID(const std::string& uid) {
    for (auto* voice : modulatorVoices)
        if (voice->getModule()->getUID() == uid) return voice;
    for (auto* voice : oscVoices)
        if (voice->getModule()->getUID() == uid) return voice;
    for (auto* voice : filterVoices)
        if (voice->getModule()->getUID() == uid) return voice;
    for (auto* voice : filterVoices) {
        if (auto* macro = dynamic_cast<MacroVoiceBase*>(voice))
            if (VykPlugin::VykVoice* found = macro->findInternalVoiceByUID(uid)) return found;
    }
    return nullptr;
}

// The order matters: the oscillator step clears the buffer and fills it, and the effect step then
// changes it in place.
void MacroVoiceBase::renderVoicesToInternalBuffer(int frames) {
    renderOscVoicesToInternalBuffer(frames);
    renderFilterVoicesOfInternalBuffer(frames);
}

void MacroVoiceBase::renderVoicesToInternalBuffers(MacroVoiceBase& first, MacroVoiceBase& second, int frames) {
    renderOscVoicesToInternalBuffers(first, second, frames);
    renderFilterVoicesOfInternalBuffers(first, second, frames);
}

// Renders effect number i of both voices, which must both have one. If the modules differ or the
// class declines the pair, each voice renders alone from scratch, so a renderMixTogether that
// answers false must have left both buffers as they were. The answer of renderMix is ignored:
// effects do not end a voice here.
void MacroVoiceBase::renderFilterVoicesAt(MacroVoiceBase& first, MacroVoiceBase& second, std::size_t i, int frames) {
    VykPlugin::VykVoice* a = first.filterVoices[i];
    VykPlugin::VykVoice* b = second.filterVoices[i];
    if (a->getModule() == b->getModule() &&
        a->renderMixTogether(*b, first.internalBuffer, second.internalBuffer, frames))
        return;
    a->renderMix(first.internalBuffer, first.internalBuffer, 0, frames);
    b->renderMix(second.internalBuffer, second.internalBuffer, 0, frames);
}

void MacroVoiceBase::renderVoicesToInternalBuffers(MacroVoiceBase* const voices[4], int frames) {
    renderOscVoicesToInternalBuffers(voices, frames);
    renderFilterVoicesOfInternalBuffers(voices, frames);
}

// Four voices can go effect by effect only if their lists are equally long, since one index is
// used for all four. Otherwise they are split into two pairs, and each pair checks its own lengths
// again.
void MacroVoiceBase::renderFilterVoicesOfInternalBuffers(MacroVoiceBase* const voices[4], int frames) {
    const std::size_t count = voices[0]->filterVoices.size();
    for (int k = 1; k < 4; ++k) {
        if (voices[k]->filterVoices.size() != count) {
            renderFilterVoicesOfInternalBuffers(*voices[0], *voices[1], frames);
            renderFilterVoicesOfInternalBuffers(*voices[2], *voices[3], frames);
            return;
        }
    }
    // Effect by effect, each voice's effects in their order.
    for (std::size_t i = 0; i < count; ++i) renderFilterVoicesAt(voices, i, frames);
}

void MacroVoiceBase::renderFilterVoicesAt(MacroVoiceBase* const voices[4], std::size_t i, int frames) {
    // Four voices of one module together where the class can, else two and
    // two.
    float** const buffers[4] = {voices[0]->internalBuffer, voices[1]->internalBuffer, voices[2]->internalBuffer,
                                voices[3]->internalBuffer};
    VykPlugin::VykVoice* a = voices[0]->filterVoices[i];
    VykPlugin::VykVoice* const others[3] = {voices[1]->filterVoices[i], voices[2]->filterVoices[i],
                                            voices[3]->filterVoices[i]};
    // The lists can match in length and still hold different modules at this place, because a
    // module that starts no voice leaves no gap. Hence the check at each index.
    const bool sameModule = others[0]->getModule() == a->getModule() && others[1]->getModule() == a->getModule() &&
                            others[2]->getModule() == a->getModule();
    if (sameModule && a->renderMixFour(others, buffers, frames)) return;
    renderFilterVoicesAt(*voices[0], *voices[1], i, frames);
    renderFilterVoicesAt(*voices[2], *voices[3], i, frames);
}

// The oscillators go as two groups of four, the effects as one group of eight where possible. Each
// voice has its own buffer, so finishing all oscillators before the first effect gives the same
// sound as rendering voice after voice.
void MacroVoiceBase::renderEightVoicesToInternalBuffers(MacroVoiceBase* const voices[8], int frames) {
    renderOscVoicesToInternalBuffers(voices, frames);
    renderOscVoicesToInternalBuffers(voices + 4, frames);
    const std::size_t count = voices[0]->filterVoices.size();
    for (int k = 1; k < 8; ++k) {
        if (voices[k]->filterVoices.size() != count) {
            renderFilterVoicesOfInternalBuffers(voices, frames);
            renderFilterVoicesOfInternalBuffers(voices + 4, frames);
            return;
        }
    }
    // Effect by effect, each voice's effects in their order: eight voices
    // of one module together where the class can, else four and four.
    float** buffers[8];
    for (int k = 0; k < 8; ++k) buffers[k] = voices[k]->internalBuffer;
    for (std::size_t i = 0; i < count; ++i) {
        VykPlugin::VykVoice* a = voices[0]->filterVoices[i];
        VykPlugin::VykVoice* others[7];
        bool sameModule = true;
        for (int k = 1; k < 8; ++k) {
            others[k - 1] = voices[k]->filterVoices[i];
            sameModule = sameModule && others[k - 1]->getModule() == a->getModule();
        }
        // When the eight are declined, the same effect is done by fours before the next index. The
        // fallback stays within one effect, so each voice still hears its effects in list order.
        if (sameModule && a->renderMixEight(others, buffers, frames)) continue;
        renderFilterVoicesAt(voices, i, frames);
        renderFilterVoicesAt(voices + 4, i, frames);
    }
}

// With lists of different length there is no common index to walk, so each voice runs its whole
// effect chain alone.
void MacroVoiceBase::renderFilterVoicesOfInternalBuffers(MacroVoiceBase& first, MacroVoiceBase& second, int frames) {
    if (first.filterVoices.size() != second.filterVoices.size()) {
        first.renderFilterVoicesOfInternalBuffer(frames);
        second.renderFilterVoicesOfInternalBuffer(frames);
        return;
    }
    for (std::size_t i = 0; i < first.filterVoices.size(); ++i) renderFilterVoicesAt(first, second, i, frames);
}

namespace {

// A voice whose level is 0 in a module that then renders nothing.
bool silentOscVoice(VykPlugin::VykVoice* voice) {
    // The cast to VykOsc is unchecked, so this may be asked only about entries of an oscVoices
    // list.
    return voice->getModulatedParameterValue(VykOsc::kLevelParameter) == 0.0f &&
           static_cast<VykOsc*>(voice->getModule())->dontRenderWhenZeroLevel();
}

}  // namespace

// Oscillator voices add to the buffer, so it has to be zero before the first of them. Only
// `frames` samples are cleared; what lies behind them is left from earlier chunks and must not be
// read.
void MacroVoiceBase::clearInternalBuffer(int frames) {
    std::memset(internalBuffer[0], 0, sizeof(float) * static_cast<std::size_t>(frames));
    std::memset(internalBuffer[1], 0, sizeof(float) * static_cast<std::size_t>(frames));
}

// Renders oscillator number i of both voices and tells whether one of them ended. An ended voice
// is released at once, but its slot is only set to null, because erasing it would shift the later
// entries and the two lists would no longer match index by index. The caller must run
// dropEndedOscVoices after its pass.
bool MacroVoiceBase::renderOscPairAt(MacroVoiceBase& first, MacroVoiceBase& second, std::size_t i, int frames) {
    VykPlugin::VykVoice* a = first.oscVoices[i];
    VykPlugin::VykVoice* b = second.oscVoices[i];
    const bool silentA = silentOscVoice(a);
    const bool silentB = silentOscVoice(b);
    // A pair rendered together counts as neither having ended. Silent voices are not rendered at
    // all, so they stay listed and their end is not noticed here.
    if (!silentA && !silentB && a->renderMixTogether(*b, first.internalBuffer, second.internalBuffer, frames))
        return false;
    bool ended = false;
    if (!silentA && !a->renderMix(first.internalBuffer, first.internalBuffer, 0, frames)) {
        first.oscVoices[i] = nullptr;
        a->parentVoice = nullptr;
        a->releaseToPool();
        ended = true;
    }
    if (!silentB && !b->renderMix(second.internalBuffer, second.internalBuffer, 0, frames)) {
        second.oscVoices[i] = nullptr;
        b->parentVoice = nullptr;
        b->releaseToPool();
        ended = true;
    }
    return ended;
}

// Closes the gaps left by renderOscPairAt and keeps the order of the voices that go on. Until this
// has run, the list may hold nulls that other code would follow.
void MacroVoiceBase::dropEndedOscVoices() {
    oscVoices.erase(std::remove(oscVoices.begin(), oscVoices.end(), nullptr), oscVoices.end());
}

// Two voices go side by side only if their lists have the same length and the same module at each
// index. The length is settled first, and the loop stops at the first mismatch, so the second list
// is not read past its end. Without a match each voice renders alone and clears its own buffer.
void MacroVoiceBase::renderOscVoicesToInternalBuffers(MacroVoiceBase& first, MacroVoiceBase& second, int frames) {
    const std::size_t count = first.oscVoices.size();
    bool together = count == second.oscVoices.size();
    for (std::size_t i = 0; together && i < count; ++i)
        together = first.oscVoices[i]->getModule() == second.oscVoices[i]->getModule();
    if (!together) {
        first.renderOscVoicesToInternalBuffer(frames);
        second.renderOscVoicesToInternalBuffer(frames);
        return;
    }
    // Voice by voice in list order, as each alone would add them; a pair
    // the class cannot render together, or whose level is 0, goes voice by
    // voice, and the voices that end leave their lists after the pass.
    first.clearInternalBuffer(frames);
    second.clearInternalBuffer(frames);
    bool ended = false;
    // The call stands left of `||` on purpose: the other way round, the first ended voice would
    // keep the remaining pairs from being rendered.
    for (std::size_t i = 0; i < count; ++i) ended = renderOscPairAt(first, second, i, frames) || ended;
    if (!ended) return;
    first.dropEndedOscVoices();
    second.dropEndedOscVoices();
}

// The lists of voices 1 to 3 are compared with that of voice 0. One mismatch sends the group to
// two pairs, which compare again for themselves, so a pair that matches is still rendered side by
// side.
void MacroVoiceBase::renderOscVoicesToInternalBuffers(MacroVoiceBase* const voices[4], int frames) {
    const std::size_t count = voices[0]->oscVoices.size();
    bool together = true;
    for (int k = 1; k < 4 && together; ++k) {
        together = voices[k]->oscVoices.size() == count;
        for (std::size_t i = 0; together && i < count; ++i)
            together = voices[k]->oscVoices[i]->getModule() == voices[0]->oscVoices[i]->getModule();
    }
    if (!together) {
        renderOscVoicesToInternalBuffers(*voices[0], *voices[1], frames);
        renderOscVoicesToInternalBuffers(*voices[2], *voices[3], frames);
        return;
    }
    // Voice by voice in list order: four of one module at once where the
    // class can (and none is silent), else two and two.
    for (int k = 0; k < 4; ++k) voices[k]->clearInternalBuffer(frames);
    float** const buffers[4] = {voices[0]->internalBuffer, voices[1]->internalBuffer, voices[2]->internalBuffer,
                                voices[3]->internalBuffer};
    bool ended = false;
    for (std::size_t i = 0; i < count; ++i) {
        VykPlugin::VykVoice* const others[3] = {voices[1]->oscVoices[i], voices[2]->oscVoices[i],
                                                voices[3]->oscVoices[i]};
        VykPlugin::VykVoice* a = voices[0]->oscVoices[i];
        // One silent voice rules out the four at this index only. The pairs below then skip just
        // the silent voice, and the pair without one can still be rendered together.
        const bool silent =
            silentOscVoice(a) || silentOscVoice(others[0]) || silentOscVoice(others[1]) || silentOscVoice(others[2]);
        if (!silent && a->renderMixFour(others, buffers, frames)) continue;
        ended = renderOscPairAt(*voices[0], *voices[1], i, frames) || ended;
        ended = renderOscPairAt(*voices[2], *voices[3], i, frames) || ended;
    }
    if (!ended) return;
    for (int k = 0; k < 4; ++k) voices[k]->dropEndedOscVoices();
}

// Renders this voice's oscillators alone. An ended one is replaced by the last entry and the index
// stays put: with A, B, C and A ending, the list becomes C, B, and C is rendered next, so nobody
// is skipped or played twice. If the ended voice is the last entry, it overwrites itself and is
// popped.
void MacroVoiceBase::renderOscVoicesToInternalBuffer(int frames) {
    clearInternalBuffer(frames);
    for (std::size_t i = 0; i < oscVoices.size();) {
        VykPlugin::VykVoice* voice = oscVoices[i];
        if (silentOscVoice(voice)) {
            ++i;
            continue;
        }
        if (!voice->renderMix(internalBuffer, internalBuffer, 0, frames)) {
            // The last voice takes its place and is rendered next.
            oscVoices[i] = oscVoices.back();
            oscVoices.pop_back();
            voice->parentVoice = nullptr;
            voice->releaseToPool();
            continue;
        }
        ++i;
    }
}

// The same buffer is input and output, so each effect hears the result of the one before it, and
// list order is the order of the chain.
void MacroVoiceBase::renderFilterVoicesOfInternalBuffer(int frames) {
    for (auto* voice : filterVoices) voice->renderMix(internalBuffer, internalBuffer, 0, frames);
}

// Takes a child out of whichever list holds it, so that no later render or release touches it.
// Erasing shifts the entries, so this must not happen while a loop is walking the same list.
void MacroVoiceBase::forgetChildVoice(Corvane::IVoice* child) {
    eraseFrom(oscVoices, child);
    eraseFrom(filterVoices, child);
    eraseFrom(modulatorVoices, child);
}

// --- Voice --------------------------------------------------------------------------------

Voice::Voice(Corvane::InternalSynth* layer) : MacroVoice<VykPlugin::VykVoice>(layer) {}

Voice::~Voice() = default;

// The cast is unchecked: a Voice has to be made for a VykLayer, although its constructor accepts
// any InternalSynth.
VykLayer* Voice::layer() const { return static_cast<VykLayer*>(getModule()); }

VykLayer* Voice::getLayer() { return layer(); }

MacroVoiceBase::EffectRack* Voice::getFiltersStack() { return &layer()->getVoiceEffects(); }
MacroVoiceBase::OscRack* Voice::getOscStack() { return &layer()->getOscillators(); }
MacroVoiceBase::ModulatorRack* Voice::getModulatorsStack() { return &layer()->getVoiceModulators(); }

bool Voice::dontTryToStartOscVoicesOnNoteOff() { return layer()->dontTryToStartOscVoicesOnNoteOff(); }

// Voices are reused from a pool, so all state of the last note is reset before any module starts.
// Then the module voices start, the main envelope is looked up among them, other layers of the
// exclusive zone are faded, and the layer's parameters are passed on.
void Voice::noteOn(char channel, unsigned char note, unsigned char velocity) {
    VykLayer* owner = layer();
    aliveAfterRender = true;
    mainEnvelopeVoice = nullptr;
    previousEnvelope = 0.0f;
    // With target, length and progress all 0, envelopeGainReached gives 0, so the first envelope
    // value above 0 is approached by a ramp from silence and not by a jump.
    envelopeTarget = 0.0f;
    envelopeStep = 0.0f;
    envelopeRampLength = 0;
    envelopeRampDone = 0;
    // Counts the start of the note as a control tick, so that a note for which no oscillator
    // started ends at its first chunk.
    atControlTick = true;
    // The followers start at full level. From 0 they would make canBeFadedImmediately take a note
    // that has not sounded yet for one that has died away.
    levelLeft = 1.0f;
    levelRight = 1.0f;
    VykPlugin::VykVoice::noteOn(channel, note, velocity);
    sustainedNoteOffVelocity = 0;
    noteIsOn = true;
    startVoices(channel, note, velocity, this);

    // The envelope voice exists only after startVoices. If the layer has no envelope or it started
    // no voice, the pointer stays null and the mix uses a gain of 1.
    if (VykModulator* envelope = owner->getLayerEnvelope()) {
        for (auto* voice : modulatorVoices)
            if (voice->getModule() == envelope) mainEnvelopeVoice = voice;
    }

    const std::uint32_t zone = owner->getExclusiveZone();
    // Zone 0 means no exclusive zone. A note that started no oscillator leaves the zone's other
    // sounds alone.
    if (zone != 0 && !oscVoices.empty()) {
        if (LayerInstrument* instrument = owner->getLayerInstrument()) instrument->fadeoutExclusiveZone(owner, zone);
    }

    for (int i = 0; i < VykLayer::kNumLayerParameters; ++i) handleParameterChange(i, owner->getParameter(i));
}

void Voice::noteOff(char channel, unsigned char note, unsigned char velocity) {
    MacroVoice<VykPlugin::VykVoice>::noteOff(channel, note, velocity);
}

void Voice::bend(char channel, float value) { MacroVoice<VykPlugin::VykVoice>::bend(channel, value); }

// The global oscillator voice has to start before the base runs, because the base makes the
// modulation links and looks up their targets through findInternalVoiceByUID, which must already
// find this voice.
void Voice::startVoices(char channel, unsigned char note, unsigned char velocity, Corvane::IVoice* parent) {
    levelLeft = 1.0f;
    levelRight = 1.0f;
    globalOscVoice = nullptr;
    if (VykLayer::LayerGlobalOscParameters* global = layer()->getGlobalOscParameters()) {
        Corvane::IVoice* started =
            global->startVoice(note, static_cast<char>(velocity), static_cast<unsigned char>(channel), parent);
        if (started) {
            // The parent is set even if the voice turns out to be of another class, in which case
            // globalOscVoice stays null.
            started->parentVoice = this;
            globalOscVoice = asListed<VykPlugin::VykVoice>(started);
        }
    }
    MacroVoiceBase::startVoices(channel, note, velocity, parent);
}

void Voice::stopVoices(char channel, unsigned char note, unsigned char velocity, Corvane::IVoice* parent) {
    MacroVoiceBase::stopVoices(channel, note, velocity, parent);
    if (globalOscVoice) globalOscVoice->noteOff(channel, note, velocity);
}

// The base goes first: it deletes the links through the override below, which still needs
// globalOscVoice to clear that voice's links too. The pointer is then emptied before the release,
// so that nothing called from within it finds the voice here.
void Voice::releaseVoices() {
    MacroVoiceBase::releaseVoices();
    if (globalOscVoice) {
        VykPlugin::VykVoice* voice = globalOscVoice;
        globalOscVoice = nullptr;
        voice->parentVoice = nullptr;
        voice->releaseToPool();
    }
}

void Voice::deleteModulationLinks() {
    if (globalOscVoice) globalOscVoice->deleteAllModulationLinks();
    MacroVoiceBase::deleteModulationLinks();
}

// The base already makes the links that aim at the global voice, since the search by UID includes
// it. What remains is to apply them, because that voice is in none of the three lists.
void Voice::createModulationLinks() {
    MacroVoiceBase::createModulationLinks();
    if (globalOscVoice) globalOscVoice->applyModulations();
}

// The global voice is asked first, as the base searches only its own lists.
VykPlugin::VykVoice* Voice::findInternalVoiceByUID(const std::string& uid) {
    if (globalOscVoice && globalOscVoice->getModule()->getUID() == uid) return globalOscVoice;
    return MacroVoiceBase::findInternalVoiceByUID(uid);
}

namespace {

// The level followers of a layer voice, f = 0.9 f + 0.1 |x| + 1e-24 per
// sample, taken a whole chunk at a time: after n samples
// f = 0.9^n f0 + sum of 0.1 * 0.9^(n-1-i) |x_i| + bias(n), so that no sample
// waits for the one before it.
struct FollowerTables {
    // weight[j] = 0.1 * 0.9^(kChunk - 1 - j): sample i of an n-sample chunk
    // is weighted by weight[kChunk - n + i].
    float weight[Voice::kBufferFrames];
    // 0.9^n and 1e-24 * (1 + 0.9 + ... + 0.9^(n-1)).
    float decay[Voice::kBufferFrames + 1];
    // In silence the bias lets a follower settle near 1e-24 / 0.1 = 1e-23 and keeps it from
    // sinking into denormal floats, which are slow on many processors.
    float bias[Voice::kBufferFrames + 1];
};

// The first rounds give decay 1, 0.9, 0.81, bias 0, 1e-24, 1.9e-24 and, from the end of the array
// backwards, weight 0.1, 0.09, 0.081. The running values are doubles, so each entry is rounded to
// float just once.
constexpr FollowerTables makeFollowerTables() {
    FollowerTables t{};
    double power = 1.0, sum = 0.0;
    for (int n = 0; n <= Voice::kBufferFrames; ++n) {
        t.decay[n] = static_cast<float>(power);
        t.bias[n] = static_cast<float>(1e-24 * sum);
        // decay and bias have one entry more than weight, since a chunk of n samples needs index n
        // itself; the test keeps the last round out of weight.
        if (n < Voice::kBufferFrames) t.weight[Voice::kBufferFrames - 1 - n] = static_cast<float>(0.1 * power);
        sum += power;
        power *= 0.9;
    }
    return t;
}

constexpr FollowerTables kFollower = makeFollowerTables();

}  // namespace

// Returns false once the fade-out is done, which ends the voice. n must lie between 1 and
// kBufferFrames, because the weights are read from kBufferFrames - n onwards. With n = 2 the two
// samples weigh 0.09 and 0.1, and the follower becomes 0.81 f + 0.09 |x0| + 0.1 |x1| + 1.9e-24.
bool Voice::mixInternalBuffer(float* left, float* right, int n) {
    // Adds n samples of the internal buffer times the gain to the outputs;
    // the weighted sums of what was added move the level followers once
    // per chunk.
    const float* weights = kFollower.weight + (kBufferFrames - n);
    const float* inputLeft = internalBuffer[0];
    const float* inputRight = internalBuffer[1];
    float sumLeft = 0.0f, sumRight = 0.0f;
    // The gain of sample i of [begin, end): fade × (from + step × (first + i - begin)),
    // the count an exact whole number, so that a line cut into other chunks
    // gives the same gains to the bit.
    auto mixRamp = [&](int begin, int end, float fade, float from, float step, int first) {
        // Shared by both loops: the vector loop takes whole groups of four and the scalar loop
        // goes on from there. Ten samples make two groups and two single ones; without SSE2 the
        // scalar loop does all ten.
        int i = begin;
#if defined(__SSE2__)
        // Locals the compiler can keep in registers: through the captures
        // every store to the outputs made it load each pointer again.
        const float* __restrict inLeft = inputLeft;
        const float* __restrict inRight = inputRight;
        const float* __restrict w4 = weights;
        float* __restrict outLeft = left;
        float* __restrict outRight = right;
        const __m128 fades = _mm_set1_ps(fade), froms = _mm_set1_ps(from), steps = _mm_set1_ps(step);
        // Clearing the sign bit of each float gives its absolute value without a branch.
        const __m128 signless = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        const float c = static_cast<float>(first);
        __m128 counts = _mm_setr_ps(c, c + 1.0f, c + 2.0f, c + 3.0f);
        const __m128 four = _mm_set1_ps(4.0f);
        __m128 accLeft = _mm_setzero_ps(), accRight = _mm_setzero_ps();
        for (; i + 4 <= end; i += 4) {
            // The gain is worked out from the count each time and not by adding step repeatedly,
            // which would pile up rounding errors. It must stay the same formula as in the scalar
            // loop below, or the gain would shift between the groups and the rest.
            const __m128 g = _mm_mul_ps(fades, _mm_add_ps(froms, _mm_mul_ps(steps, counts)));
            const __m128 l = _mm_mul_ps(_mm_loadu_ps(inLeft + i), g);
            const __m128 r = _mm_mul_ps(_mm_loadu_ps(inRight + i), g);
            // Unaligned access is needed: the outputs start at any offset, and the second part of
            // a chunk begins wherever the envelope ramp stopped.
            _mm_storeu_ps(outLeft + i, _mm_add_ps(_mm_loadu_ps(outLeft + i), l));
            _mm_storeu_ps(outRight + i, _mm_add_ps(_mm_loadu_ps(outRight + i), r));
            const __m128 w = _mm_loadu_ps(w4 + i);
            accLeft = _mm_add_ps(accLeft, _mm_mul_ps(w, _mm_and_ps(l, signless)));
            accRight = _mm_add_ps(accRight, _mm_mul_ps(w, _mm_and_ps(r, signless)));
            counts = _mm_add_ps(counts, four);
        }
        float lanes[4];
        _mm_storeu_ps(lanes, accLeft);
        sumLeft += (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
        _mm_storeu_ps(lanes, accRight);
        sumRight += (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#endif
        for (; i < end; ++i) {
            // `first` is the count of the sample at `begin`, so with begin = 3 and first = 1
            // sample 3 gets one step and sample 4 gets two.
            const float g = fade * (from + step * static_cast<float>(first + i - begin));
            const float l = inputLeft[i] * g;
            const float r = inputRight[i] * g;
            left[i] += l;
            right[i] += r;
            sumLeft += weights[i] * std::fabs(l);
            sumRight += weights[i] * std::fabs(r);
        }
    };
    // A fade running: its gain changes from sample to sample.
    auto mixFading = [&](int begin, int end, float from, float step, int first) {
        for (int i = begin; i < end; ++i) {
            // getFadeout() is called once per sample and serves both channels. A call per channel
            // would let left and right take different gains from a running fade.
            const float g = getFadeout() * (from + step * static_cast<float>(first + i - begin));
            const float l = inputLeft[i] * g;
            const float r = inputRight[i] * g;
            left[i] += l;
            right[i] += r;
            sumLeft += weights[i] * std::fabs(l);
            sumRight += weights[i] * std::fabs(r);
        }
    };
    // Read once per chunk, so a new envelope value is noticed at the next chunk. Without a main
    // envelope the gain is 1.
    const float env = mainEnvelopeVoice ? mainEnvelopeVoice->getModulationValue(0) : 1.0f;
    // Without a fade running every sample's fade gain is the current one.
    const bool steadyFade = fadeStep == 0.0f && fadeGain >= 0.0f && fadeGain <= 1.0f;
    const float fade = fadeGain;
    auto mix = [&](int begin, int end, float from, float step, int first) {
        // Either part of a chunk can be empty: the ramp once it is finished, the steady part while
        // the ramp fills the whole chunk.
        if (begin >= end) return;
        if (steadyFade)
            mixRamp(begin, end, fade, from, step, first);
        else
            mixFading(begin, end, from, step, first);
    };
    if (mainEnvelopeVoice) {
        // The envelope moves at control ticks. Each new value is reached by
        // a straight line over one control period from the sample where it
        // is first seen, which is the first sample after the tick (or the
        // note's start): where the host's blocks end changes nothing.
        if (env != envelopeTarget) {
            // A new value may arrive in the middle of a ramp, so the next one starts from the gain
            // reached so far. This has to be read before the fields below are overwritten, since
            // it is computed from them.
            previousEnvelope = envelopeGainReached();
            const int period = layer()->getControlRate();
            // A control rate of 0 or less would divide by zero in the step below, so the ramp then
            // takes kBufferFrames samples.
            envelopeRampLength = period > 0 ? period : kBufferFrames;
            envelopeRampDone = 0;
            envelopeTarget = env;
            envelopeStep = (env - previousEnvelope) / static_cast<float>(envelopeRampLength);
        }
        // The chunk is cut where the ramp ends. With a ramp of 64, 48 of them done and n = 32, 16
        // samples go on with counts 49 to 64 and the other 16 hold the target. Counting starts at
        // one more than what is done, so that the 64th sample lands on the target.
        const int ramp = std::min(n, envelopeRampLength - envelopeRampDone);
        mix(0, ramp, previousEnvelope, envelopeStep, envelopeRampDone + 1);
        mix(ramp, n, envelopeTarget, 0.0f, 0);
        envelopeRampDone += ramp;
    } else {
        mix(0, n, 1.0f, 0.0f, 0);
    }
    // The old level fades by the whole chunk at once, while sumLeft already holds each sample
    // weighted by its distance from the chunk's end. These are levels after envelope and fade,
    // which is what canBeFadedImmediately judges.
    levelLeft = kFollower.decay[n] * levelLeft + sumLeft + kFollower.bias[n];
    levelRight = kFollower.decay[n] * levelRight + sumRight + kFollower.bias[n];
    return !fadeoutDone;
}

// Leaves a mark for endsBeforeChunk, which takes it up at the next chunk.
void Voice::krateProcessing() {
    MacroVoice<VykPlugin::VykVoice>::krateProcessing();
    atControlTick = true;
}

bool Voice::endsBeforeChunk() {
    // The voice ends, or starts its last fade, only at the first chunk after
    // a control tick (and at its first chunk), from what held there: that
    // its oscillators ran out or its key was let go since changes nothing
    // until then, so that what its effect voices still ring out does not
    // depend on where the host's blocks end.
    const bool boundary = atControlTick || layer()->getControlRate() <= 0;
    // The mark is used up here, so one tick allows one check. The call therefore changes state and
    // must be made exactly once per chunk for each living voice.
    atControlTick = false;
    if (!boundary) return false;
    // With no oscillator left the voice ends without a fade.
    if (oscVoices.empty()) return true;
    // A released note whose envelope has come down to 1e-5 gets a last fade of a tenth of a
    // second, 4800 samples at 48000 Hz. The voice goes on meanwhile, and mixInternalBuffer reports
    // the end. A positive fadeStep keeps the fade from being started anew at each tick.
    if (mainEnvelopeVoice && mainEnvelopeVoice->getModulationValue(0) <= 1e-5f && fadeStep <= 0.0f && !noteIsOn)
        startFadeout(static_cast<int>(layer()->getSampleRate() * 0.1f));
    return false;
}

// The gain after the samples mixed so far. From 0 with a step of 1/128, 16 samples into a ramp of
// 64, it is 0.125; once the ramp is over, the target itself is returned, free of rounding.
float Voice::envelopeGainReached() const {
    return envelopeRampDone < envelopeRampLength
               ? previousEnvelope + envelopeStep * static_cast<float>(envelopeRampDone)
               : envelopeTarget;
}

// Each stage follows pointers that the stage before it has fetched: first the voice's fields, then
// the arrays of the lists, then the module voices' records, then what those point to. Prefetching
// changes no state, so a stage can be left out at the cost of speed but not of sound.
void Voice::prefetchForRender(int frames, int stage) const {
    VykPlugin::VykVoice::prefetchForRender(frames, stage);
    switch (stage) {
        case 0:
            // The voice's own fields the layer reads before the module
            // voices (past its own two buffers: the layer's renders build
            // the sound in the buffers its voice manager shares), the
            // lists' headers among them.
            Corvane::prefetchRecord(&internalBuffer, sizeof internalBuffer + 3 * sizeof oscVoices);
            // The size is what Voice adds on top of its base class, starting at its ParentVoice
            // part, so it follows along when fields are added to Voice.
            Corvane::prefetchRecord(static_cast<const VykOsc::ParentVoice*>(this),
                                    sizeof(Voice) - sizeof(MacroVoice<VykPlugin::VykVoice>));
            break;
        case 1:
            Corvane::prefetchRecord(modulatorVoices.data(), modulatorVoices.size() * sizeof(void*));
            Corvane::prefetchRecord(filterVoices.data(), filterVoices.size() * sizeof(void*));
            Corvane::prefetchRecord(oscVoices.data(), oscVoices.size() * sizeof(void*));
            break;
        case 2:
            // Every module voice's record, without a look inside (a virtual
            // call would wait for the record).
            for (const auto* voice : modulatorVoices) Corvane::prefetchRecord(voice, kModuleVoiceRecordBytes);
            for (const auto* voice : filterVoices) Corvane::prefetchRecord(voice, kModuleVoiceRecordBytes);
            for (const auto* voice : oscVoices) Corvane::prefetchRecord(voice, kModuleVoiceRecordBytes);
            break;
        default: {
            // Then each module voice's own stages (a modulator's or an
            // effect's links; what an oscillator plays from).
            const int chunk = std::min(frames, kBufferFrames);
            // A modulator's and an effect's are the base's (their values and
            // links), called directly: no wait for the record's class.
            for (const auto* voice : modulatorVoices) voice->VykPlugin::VykVoice::prefetchForRender(chunk, stage - 2);
            for (const auto* voice : filterVoices) voice->VykPlugin::VykVoice::prefetchForRender(chunk, stage - 2);
            for (const auto* voice : oscVoices) voice->prefetchForRender(chunk, stage - 2);
            break;
        }
    }
}

// Adds the voice to the outputs from `offset` on; the input is not used. False means that the
// voice has ended, either before a chunk or with its fade, and the chunks already mixed stay in
// the outputs. No frames to render counts as still alive.
bool Voice::renderMix(float**, float** outputs, int offset, int frames) {
    if (frames <= 0) return true;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    for (int done = 0; done < frames;) {
        const int n = std::min(kBufferFrames, frames - done);
        // Asked before rendering, so that a voice that ends here adds nothing of this chunk.
        if (endsBeforeChunk()) return false;
        renderVoicesToInternalBuffer(n);
        if (!mixInternalBuffer(left + done, right + done, n)) return false;
        done += n;
    }
    return true;
}

// Does for two voices what renderMix does for one, chunk by chunk, and reports through the two
// flags which is still alive. Both are set to true first, so what the caller had in them does not
// matter.
void Voice::renderMixPair(Voice& first, Voice& second, float** outputs, int offset, int frames, bool& firstAlive,
                          bool& secondAlive) {
    firstAlive = true;
    secondAlive = true;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    for (int done = 0; done < frames && (firstAlive || secondAlive);) {
        const int n = std::min(kBufferFrames, frames - done);
        // The flag is tested first, so that an ended voice is not asked again; endsBeforeChunk
        // could otherwise start a fade on it.
        if (firstAlive && first.endsBeforeChunk()) firstAlive = false;
        if (secondAlive && second.endsBeforeChunk()) secondAlive = false;
        if (!firstAlive && !secondAlive) break;
        if (firstAlive && secondAlive) {
            renderVoicesToInternalBuffers(first, second, n);
            firstAlive = first.mixInternalBuffer(left + done, right + done, n);
            secondAlive = second.mixInternalBuffer(left + done, right + done, n);
        } else {
            // One of the two has ended: the other goes on alone.
            Voice& alone = firstAlive ? first : second;
            alone.renderVoicesToInternalBuffer(n);
            (firstAlive ? firstAlive : secondAlive) = alone.mixInternalBuffer(left + done, right + done, n);
        }
        done += n;
    }
}

void Voice::renderMixQuad(Voice* const voices[4], float** outputs, int offset, int frames, bool alive[4]) {
    renderMixGroup(voices, 4, outputs, offset, frames, alive);
}

void Voice::renderMixOctet(Voice* const voices[8], float** outputs, int offset, int frames, bool alive[8]) {
    renderMixGroup(voices, 8, outputs, offset, frames, alive);
}

// Renders up to eight voices, the size of the local arrays, and writes each one's fate to `alive`.
// In every chunk the living are packed to the front of `rendered`, and `index` remembers their
// places: if voice 1 of four has ended, `index` is 0, 2, 3, and these go as one pair and one
// alone.
void Voice::renderMixGroup(Voice* const voices[], int count, float** outputs, int offset, int frames, bool alive[]) {
    for (int k = 0; k < count; ++k) alive[k] = true;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    for (int done = 0; done < frames;) {
        const int n = std::min(kBufferFrames, frames - done);
        int living = 0;
        Voice* rendered[8];
        int index[8];
        for (int k = 0; k < count; ++k) {
            if (alive[k] && voices[k]->endsBeforeChunk()) alive[k] = false;
            if (alive[k]) {
                rendered[living] = voices[k];
                index[living++] = k;
            }
        }
        if (living == 0) break;
        // All of them together; after one has ended, the others four, two
        // and one at a time.
        if (living == 8) {
            MacroVoiceBase* const eight[8] = {rendered[0], rendered[1], rendered[2], rendered[3],
                                              rendered[4], rendered[5], rendered[6], rendered[7]};
            renderEightVoicesToInternalBuffers(eight, n);
        } else {
            // Between one and seven are left here, so at most one four, one pair and one single
            // voice are formed: seven go as 4 + 2 + 1.
            int k = 0;
            for (; k + 4 <= living; k += 4) {
                MacroVoiceBase* const four[4] = {rendered[k], rendered[k + 1], rendered[k + 2], rendered[k + 3]};
                renderVoicesToInternalBuffers(four, n);
            }
            for (; k + 1 < living; k += 2) renderVoicesToInternalBuffers(*rendered[k], *rendered[k + 1], n);
            if (k < living) rendered[k]->renderVoicesToInternalBuffer(n);
        }
        // Mixed in their order, as pairs one after the other would add them.
        for (int j = 0; j < living; ++j)
            alive[index[j]] = rendered[j]->mixInternalBuffer(left + done, right + done, n);
        done += n;
    }
}

bool Voice::canBeFadedImmediately() const {
    if (oscVoices.empty()) return true;
    if (noteIsOn && sustainedNoteOffVelocity == 0) return false;
    const double threshold = (note * 0.003937007874015748 + 0.5) * 0.001;
    return levelLeft < threshold && levelRight < threshold;
}

// Only the bypass parameter concerns the voice itself; other layer parameters, all of which noteOn
// passes through here, are dropped.
void Voice::handleParameterChange(int index, float value) {
    if (index == VykPlugin::kBypassParameter) VykPlugin::VykVoice::handleParameterChange(index, value);
}

// globalOscVoice and mainEnvelopeVoice are extra pointers beside the lists, so they must be
// dropped here as well, or the next chunk would read the envelope of a deleted voice.
void Voice::childVoiceDeleted(Corvane::IVoice* child) {
    if (child == globalOscVoice) globalOscVoice = nullptr;
    if (child == mainEnvelopeVoice) mainEnvelopeVoice = nullptr;
    MacroVoice<VykPlugin::VykVoice>::childVoiceDeleted(child);
}

// A voice done playing may be reused for another note, so the extra pointers are dropped just as
// for a deleted one.
void Voice::childVoiceDonePlaying(Corvane::IVoice* child) {
    if (child == globalOscVoice) globalOscVoice = nullptr;
    if (child == mainEnvelopeVoice) mainEnvelopeVoice = nullptr;
    MacroVoice<VykPlugin::VykVoice>::childVoiceDonePlaying(child);
}

// The fallback 0.5 is the middle of the range and gives 0 semitones in the getters below, so a
// layer without a global oscillator voice is not detuned.
float Voice::globalValue(int index) const {
    return globalOscVoice ? globalOscVoice->getModulatedParameterValue(index) : 0.5f;
}

// Maps 0 to 1 onto minus to plus the range: with a range of 24, the value 0.75 gives (1.5 - 1) *
// 24 = 12 semitones.
float Voice::getGlobalTransposeSemitones() const {
    return (2.0f * globalValue(VykOsc::kPitchParameter) - 1.0f) * static_cast<float>(layer()->getGlobalTransposeRange());
}

// The range is fixed at one semitone either way: 0.25 gives -0.5.
float Voice::getGlobalFinetuneSemitones() const { return 2.0f * globalValue(VykOsc::kTuneParameter) - 1.0f; }

float Voice::getGlobalPitchShiftSemitones() const {
    return (2.0f * globalValue(VykOsc::kPitchShiftParameter) - 1.0f) *
           static_cast<float>(layer()->getGlobalPitchShiftRange());
}

float Voice::getLayerBend() const { return layer()->getBendCurrent(); }

float Voice::getInstrumentTransposeSemitones() const {
    LayerInstrument* instrument = layer()->getLayerInstrument();
    return instrument ? instrument->getTranspose() : 0.0f;
}

// The value passed in is not used; each oscillator voice is told to work out its tuning again.
// Entries that are not OscVoice objects are passed over.
void Voice::notifyGlobalOscTransposeChanged(float) {
    for (auto* voice : oscVoices)
        if (auto* osc = dynamic_cast<VykOsc::OscVoice*>(voice)) osc->recomputeOscFineTune(true);
}

void Voice::notifyGlobalOscFineTuneChanged(float value) { notifyGlobalOscTransposeChanged(value); }

void Voice::notifyGlobalOscPitchShiftChanged(float) {
    for (auto* voice : oscVoices)
        if (auto* osc = dynamic_cast<VykOsc::OscVoice*>(voice)) osc->recomputeOscPitchShift(true);
}

// --- The layer's voice manager -----------------------------------------------------------

VykLayer::LayerVoiceManager::LayerVoiceManager(int numOutputs, unsigned long capacity, const VykLayer* layer)
    : Corvane::VoiceManagerWithMonoMode<Voice>(numOutputs, capacity), layer(layer) {}

int VykLayer::LayerVoiceManager::thresholdForStealingImmediately() const { return VykLayer::kStealingThreshold; }

// The stages form the outer loop, so that one stage is requested for all voices before the next
// one needs its data. The qualified call avoids virtual dispatch, which would first have to wait
// for the voice's own record.
void VykLayer::LayerVoiceManager::prefetchVoices(int frames) const {
    const int count = playing.count();
    for (int stage = 0; stage < Voice::kPrefetchStages; ++stage)
        for (int i = 0; i < count; ++i) static_cast<const Voice*>(playing[i])->Voice::prefetchForRender(frames, stage);
}

// Prefetches at most once per kChunkFrames rendered frames, so two renders of half a chunk share
// one prefetch, and not twice within the same host block. Block 0 says nothing about the host's
// block, so only the frame count decides then.
void VykLayer::LayerVoiceManager::prefetchVoicesOnce(int frames) {
    const LayerInstrument* instrument = layer ? layer->getLayerInstrument() : nullptr;
    const std::uint64_t block = instrument ? instrument->getHostBlock() : 0;
    if (framesSincePrefetch < VykLayer::kChunkFrames || (block != 0 && block == prefetchedBlock)) return;
    prefetchedBlock = block;
    framesSincePrefetch = 0;
    prefetchVoices(frames);
}

Corvane::IVoice* VykLayer::LayerVoiceManager::noteOn(unsigned char note, char velocity, unsigned char channel,
                                                     Corvane::IVoice* parentVoice) {
    Corvane::IVoice* voice = Corvane::VoiceManagerWithMonoMode<Voice>::noteOn(note, velocity, channel, parentVoice);
    // A voice taken over from the outgoing ones plays on the layer's road.
    if (voice) static_cast<Voice*>(voice)->onOutgoingRoad = false;
    return voice;
}

// Marks the voices playing now as outgoing. Notes started afterwards stay unmarked, and renderMix
// treats the two groups in separate passes.
void VykLayer::LayerVoiceManager::markOutgoing() {
    for (int i = 0; i < playing.count(); ++i) static_cast<Voice*>(playing[i])->onOutgoingRoad = true;
}

bool VykLayer::LayerVoiceManager::hasOutgoing() const {
    for (int i = 0; i < playing.count(); ++i)
        if (static_cast<const Voice*>(playing[i])->onOutgoingRoad) return true;
    return false;
}

// The flag makes renderMix pick the outgoing voices. It has to be lowered again afterwards, or the
// layer's next normal render would pass over its own voices.
void VykLayer::LayerVoiceManager::renderOutgoing(float** inputs, float** outputs, int offset, int frames) {
    outgoingPass = true;
    render(inputs, outputs, offset, frames);
    outgoingPass = false;
}

// Retires all outgoing voices at once, without a fade. The index stays put after leavePlaying,
// since another voice may now stand at that place, and the count is published once at the end and
// only if it changed.
void VykLayer::LayerVoiceManager::endOutgoing() {
    const int before = playing.count();
    int i = 0;
    while (i < playing.count()) {
        auto* voice = static_cast<Voice*>(playing[i]);
        if (voice->onOutgoingRoad) {
            voiceDonePlaying(voice);
            leavePlaying(voice, i);
            continue;
        }
        ++i;
    }
    if (playing.count() != before) publishCount();
}

// Renders the voices of one pass in groups, then retires the ended ones in a second loop. Retiring
// while rendering would move entries of `playing` under the first loop and pull voices out of a
// group still waiting to be filled.
bool VykLayer::LayerVoiceManager::renderMix(float** inputs, float** outputs, int offset, int frames) {
    if (!outputs || frames <= 0)
        return Corvane::VoiceManagerWithMonoMode<Voice>::renderMix(inputs, outputs, offset, frames);
    const int before = playing.count();
    // The outgoing pass neither prefetches nor counts frames, so a block rendered in both passes
    // counts once. The count is capped at kChunkFrames, which is all the test needs, and so cannot
    // overflow.
    if (!outgoingPass) {
        prefetchVoicesOnce(frames);
        framesSincePrefetch = std::min(framesSincePrefetch + frames, VykLayer::kChunkFrames);
    }
    // Every playing voice of this pass (the layer's road, or the outgoing
    // voices of all sound off) whose stop was not requested renders, eight
    // at a time, then four, two and one; each keeps its answer for the
    // retiring pass.
    Voice* waiting[8];
    int waitingCount = 0;
    int voiceOutputs = 0;
    for (int i = 0; i < before; ++i) {
        auto* voice = static_cast<Voice*>(playing[i]);
        if (voice->onOutgoingRoad != outgoingPass) continue;
        // Taken before the stop check, so the copy to further outputs at the end also happens when
        // every voice of the pass was asked to stop.
        voiceOutputs = voice->getNumOutputs();
        if (voice->stopRequested) {
            voice->aliveAfterRender = false;
            continue;
        }
        // The buffers are lent by place in the group and used again by the next group. That works
        // because a group is finished before the next is filled, and because each chunk clears the
        // buffer before use, so nothing has to last between renders.
        voice->useInternalBuffers(scratch[waitingCount][0], scratch[waitingCount][1]);
        waiting[waitingCount++] = voice;
        if (waitingCount < 8) continue;
        bool alive[8];
        Voice::renderMixOctet(waiting, outputs, offset, frames, alive);
        for (int k = 0; k < 8; ++k) waiting[k]->aliveAfterRender = alive[k];
        waitingCount = 0;
    }
    int k = 0;
    // At most seven are waiting here. They go as four, then a pair, then one alone, and k carries
    // on from one step to the next.
    if (waitingCount >= 4) {
        bool alive[4];
        Voice::renderMixQuad(waiting, outputs, offset, frames, alive);
        for (; k < 4; ++k) waiting[k]->aliveAfterRender = alive[k];
    }
    for (; k + 1 < waitingCount; k += 2)
        Voice::renderMixPair(*waiting[k], *waiting[k + 1], outputs, offset, frames, waiting[k]->aliveAfterRender,
                             waiting[k + 1]->aliveAfterRender);
    if (k < waitingCount) waiting[k]->aliveAfterRender = waiting[k]->renderMix(inputs, outputs, offset, frames);
    // The ended voices (and those whose stop was requested) retire as the
    // base retires them while it renders.
    int i = 0;
    while (i < playing.count()) {
        auto* voice = static_cast<Voice*>(playing[i]);
        // Only voices of this pass are judged: the flag of the others stems from an earlier render
        // of their own pass.
        if (voice->onOutgoingRoad == outgoingPass && !voice->aliveAfterRender) {
            voiceDonePlaying(voice);
            leavePlaying(voice, i);
            continue;
        }
        ++i;
    }
    if (playing.count() != before) publishCount();
    // Outputs beyond those of a voice repeat the first ones: with 2 voice outputs and 4 in all,
    // output 2 is a copy of 0 and output 3 of 1. If this pass met no voice, voiceOutputs is 0,
    // which skips the copy and also avoids a remainder by zero.
    if (voiceOutputs > 0 && voiceOutputs < numOutputs) {
        for (int ch = voiceOutputs; ch < numOutputs; ++ch) {
            const float* from = outputs[ch % voiceOutputs];
            float* to = outputs[ch];
            if (from && to) std::memcpy(to + offset, from + offset, sizeof(float) * static_cast<std::size_t>(frames));
        }
    }
    // Counts the playing voices of both passes, so the answer can be true although none of this
    // pass is left.
    return playing.count() > 0;
}

}  // namespace Vyk
