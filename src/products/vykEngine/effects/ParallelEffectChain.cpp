/*
 * Runs a group of child effects, with modulators of its own, as a single effect: side by side, one
 * after the other, or as a pair in a feedback loop, and then blends the result with the dry input.
 * The module keeps the children in two racks and passes start, stop, tempo, MIDI and level changes
 * on to them. The voice renders the children's voices into a work buffer, chunk by chunk. A member
 * is removed by a request on the event hub that the group itself answers, and emptying the group
 * before a load takes the same path.
 */
#include "src/products/vykEngine/effects/ParallelEffectChain.h"

#include "patterns/Json.h"
#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykModulator.h"

#include <Poco/PriorityDelegate.h>

#include <cstring>
#include <vector>

namespace Vyk {

const VykPluginInfo ParallelEffectChain::_pluginInfo{"@ParallelChain", "FX Group", "Routing", 94};
const char* const ParallelEffectChain::kEffectsKey = "fxs";
const char* const ParallelEffectChain::kModulatorsKey = "mods";

namespace {

// This table and kDefaults are read at index - kModeParameter, so their order must match the
// parameter indices and a new parameter needs an entry in both.
const char* const kNames[] = {"Mode", "Feedback1", "Feedback1 Mix", "Feedback2", "Feedback2 Mix", "FX Mix", "Silent Out"};
const float kDefaults[] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.5f, 0.0f};
const char* const kModeNames[] = {"Parallel", "Feedback (//)", "Feedback (==)", "Serial"};

// Limits what enters the feedback memory: 1.7 is stored as 1.
float clampUnit(float x) { return x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x); }

// Bend, pedal, controllers and pressure skip children without this flag. Notes off and shutup do
// not ask for it and reach each child.
bool takesLayerMidi(const VykPlugin& module) {
    return (module.getPluginInfo().flags & VykPluginInfo::kReceivesLayerMidi) != 0;
}

}  // namespace

// --- Module ---------------------------------------------------------------------------

ParallelEffectChain::ParallelEffectChain(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykEffect(registry, uid), effects(registry, this), modulators(registry, this) {}

ParallelEffectChain::~ParallelEffectChain() {
    // Stopping also takes the group's delegate off the hub, which would otherwise call a destroyed
    // object. It comes before the racks are emptied, while the members can still be stopped.
    if (isStarted()) stop();
    effects.clearPlugins(true, 0);
    modulators.clearPlugins(true, 0);
}

const VykPluginInfo& ParallelEffectChain::getPluginInfo() const { return _pluginInfo; }
std::string ParallelEffectChain::getPath() const { return _pluginInfo.tag; }
std::string ParallelEffectChain::getName() const { return _pluginInfo.name; }
int ParallelEffectChain::getNumParameters() const { return kNumChainParameters; }

std::string ParallelEffectChain::getParameterName(int index) const {
    if (index >= kModeParameter && index < kNumChainParameters) return kNames[index - kModeParameter];
    return VykEffect::getParameterName(index);
}

float ParallelEffectChain::getDefaultParameterValue(int index) const {
    if (index >= kModeParameter && index < kNumChainParameters) return kDefaults[index - kModeParameter];
    return VykEffect::getDefaultParameterValue(index);
}

bool ParallelEffectChain::isParameterBipolar(int index) const {
    // Tests one unbroken run of indices, so a parameter inserted between these two becomes bipolar
    // as well.
    return index >= kFeedback1Parameter && index <= kFxMixParameter;
}

int ParallelEffectChain::modeOf(float value) {
    // Rounds to the nearest of four modes: 0.4 gives 1.7 and mode 1, 0.5 gives 2.0 and mode 2, and
    // from about 0.833 upwards the result is serial.
    const float m = 3.0f * value + 0.5f;
    // The negated test also catches NaN. Both ends are handled before the cast, because converting
    // a float outside the range of int is undefined.
    if (!(m >= 0.0f)) return kParallel;
    if (m >= 3.0f) return kSerial;
    return static_cast<int>(m);
}

const char* ParallelEffectChain::modeName(int mode) { return mode >= 0 && mode <= 3 ? kModeNames[mode] : ""; }

std::string ParallelEffectChain::getParameterDisplay(int index, float value) const {
    if (index == kModeParameter) return modeName(modeOf(value));
    return VykEffect::getParameterDisplay(index, value);
}

Corvane::IVoiceManager* ParallelEffectChain::createVoiceManager() { return newVoiceManager<Voice>(); }

void ParallelEffectChain::start(Corvane::LocalEvents* events) {
    if (!events) return;
    // A repeated start undoes the earlier one first, so the group is not subscribed twice.
    if (isStarted()) stop();
    startWithMembers(events);
    // Removal requests exist on a PluginEvents hub. With another kind of hub the members still
    // start, but subscribedHub stays null and clearAllWithNotification returns at once.
    if (auto* hub = dynamic_cast<PluginEvents*>(events)) {
        hub->removePluginRequested +=
            Poco::priorityDelegate(this, &ParallelEffectChain::onRemovePluginRequested, kRemovePluginPriority);
        subscribedHub = hub;
    }
}

void ParallelEffectChain::stop() {
    if (subscribedHub) {
        subscribedHub->removePluginRequested -=
            Poco::priorityDelegate(this, &ParallelEffectChain::onRemovePluginRequested, kRemovePluginPriority);
        subscribedHub = nullptr;
    }
    stopWithMembers();
}

// This method and stopWithMembers leave the hub subscription alone, which is what separates them
// from start() and stop(). Members start before the group and stop after it.
void ParallelEffectChain::startWithMembers(Corvane::LocalEvents* events) {
    effects.start(events);
    modulators.start(events);
    VykEffect::start(events);
    startedHub = events;
}

void ParallelEffectChain::stopWithMembers() {
    VykEffect::stop();
    modulators.stop();
    effects.stop();
    startedHub = nullptr;
}

void ParallelEffectChain::krateProcessing() {
    modulators.applyToAllPlugins([](VykModulator* m) { m->krateProcessing(); });
    effects.applyToAllPlugins([](VykEffect* e) { e->krateProcessing(); });
    VykEffect::krateProcessing();
}

void ParallelEffectChain::setOwnerLayer(VykLayer* layer) {
    VykEffect::setOwnerLayer(layer);
    modulators.applyToAllPlugins([layer](VykModulator* m) { m->setOwnerLayer(layer); });
    effects.applyToAllPlugins([layer](VykEffect* e) { e->setOwnerLayer(layer); });
}

void ParallelEffectChain::followHostTempo(float bpm) {
    VykEffect::followHostTempo(bpm);
    modulators.applyToAllPlugins([bpm](VykModulator* m) { m->followHostTempo(bpm); });
    effects.applyToAllPlugins([bpm](VykEffect* e) { e->followHostTempo(bpm); });
}

void ParallelEffectChain::setCurrentInstrument(VykInstrument* instrument) {
    modulators.applyToAllPlugins([instrument](VykModulator* m) { m->setCurrentInstrument(instrument); });
    effects.applyToAllPlugins([instrument](VykEffect* e) { e->setCurrentInstrument(instrument); });
    VykEffect::setCurrentInstrument(instrument);
}

void ParallelEffectChain::setProcessingLevel(ProcessingLevel level) {
    PluginEvents* hub = getPluginEvents();
    // A child follows the group's level; it is set again even when equal so
    // that a child joined after its own start gives up the permanent voice
    // that its group's voice takes instead.
    effects.applyToAllPlugins([&](VykEffect* e) {
        // Listeners hear of a real change only, and before it is made: a handler that asks the
        // child for its level still gets the old one.
        if (e->getProcessingLevel() != level && hub)
            hub->effectProcessingLevelChanged.notify(this, PluginEvents::ProcessingLevelChange(e->getUID(), level));
        e->setProcessingLevel(level);
    });
    modulators.applyToAllPlugins([&](VykModulator* m) {
        // Modulators follow the group to any level except per voice. When the group goes per
        // voice, a modulator keeps the level it already has.
        const ProcessingLevel target = level != kPerVoiceLevel ? level : m->getProcessingLevel();
        if (m->getProcessingLevel() != target && hub)
            hub->modulatorProcessingLevelChanged.notify(this,
                                                        PluginEvents::ProcessingLevelChange(m->getUID(), target));
        m->setProcessingLevel(target);
    });
    VykEffect::setProcessingLevel(level);
}

void ParallelEffectChain::allNotesOff(char channel) {
    modulators.applyToAllPlugins([channel](VykModulator* m) { m->allNotesOff(channel); });
    effects.applyToAllPlugins([channel](VykEffect* e) { e->allNotesOff(channel); });
    VykEffect::allNotesOff(channel);
}

void ParallelEffectChain::bend(char channel, float value) {
    modulators.applyToAllPlugins([&](VykModulator* m) {
        if (takesLayerMidi(*m)) m->bend(channel, value);
    });
    effects.applyToAllPlugins([&](VykEffect* e) {
        if (takesLayerMidi(*e)) e->bend(channel, value);
    });
    VykEffect::bend(channel, value);
}

void ParallelEffectChain::sustainPedal(char channel, bool down) {
    modulators.applyToAllPlugins([&](VykModulator* m) {
        if (takesLayerMidi(*m)) m->sustainPedal(channel, down);
    });
    effects.applyToAllPlugins([&](VykEffect* e) {
        if (takesLayerMidi(*e)) e->sustainPedal(channel, down);
    });
    VykEffect::sustainPedal(channel, down);
}

void ParallelEffectChain::shutup(bool fade) {
    VykEffect::shutup(fade);
    modulators.applyToAllPlugins([fade](VykModulator* m) { m->shutup(fade); });
    effects.applyToAllPlugins([fade](VykEffect* e) { e->shutup(fade); });
}

void ParallelEffectChain::midiCC(char channel, unsigned char controller, unsigned char value) {
    modulators.applyToAllPlugins([&](VykModulator* m) {
        if (takesLayerMidi(*m)) m->midiCC(channel, controller, value);
    });
    effects.applyToAllPlugins([&](VykEffect* e) {
        if (takesLayerMidi(*e)) e->midiCC(channel, controller, value);
    });
    VykEffect::midiCC(channel, controller, value);
}

void ParallelEffectChain::aftertouch(char channel, unsigned char pressure) {
    modulators.applyToAllPlugins([&](VykModulator* m) {
        if (takesLayerMidi(*m)) m->aftertouch(channel, pressure);
    });
    effects.applyToAllPlugins([&](VykEffect* e) {
        if (takesLayerMidi(*e)) e->aftertouch(channel, pressure);
    });
}

bool ParallelEffectChain::readsChannelPressure() const {
    bool reads = false;
    // Uses the same flag as aftertouch(), so a child that would not be sent the pressure does not
    // count. After the first yes the remaining children are not asked.
    auto look = [&reads](VykPlugin* m) { reads = reads || (takesLayerMidi(*m) && m->readsChannelPressure()); };
    modulators.applyToAllPlugins(look);
    effects.applyToAllPlugins(look);
    return reads;
}

// Needed for each child that joins, whether added or loaded: later changes of layer or instrument
// are forwarded only to the members present at that moment, so a newcomer has to be given the
// current ones.
void ParallelEffectChain::attach(VykPlugin& child) {
    child.setParentModule(this);
    child.setOwnerLayer(getOwnerLayer());
    child.setCurrentInstrument(getCurrentInstrument());
}

VykEffect* ParallelEffectChain::addEffect(const std::string& typeTag, const std::string& uid) {
    VykEffect* child = effects.addPlugin(typeTag, uid);
    if (!child) return nullptr;
    child->setChainRack(&effects);
    attach(*child);
    // Brings the new child to the group's level. Members already at that level are set again, but
    // without a notification.
    setProcessingLevel(getProcessingLevel());
    return child;
}

VykModulator* ParallelEffectChain::addModulator(const std::string& typeTag, const std::string& uid) {
    VykModulator* child = modulators.addPlugin(typeTag, uid);
    if (!child) return nullptr;
    // Set directly because the group's setProcessingLevel leaves a modulator's level as it is
    // while the group runs per voice; without this line the new modulator would keep its initial
    // level.
    child->setProcessingLevel(getProcessingLevel());
    attach(*child);
    setProcessingLevel(getProcessingLevel());
    return child;
}

VykPlugin* ParallelEffectChain::scriptGetModuleByName(const std::string& name) {
    // Effects are searched first, so an effect wins when a modulator has the same name.
    if (VykEffect* e = effects.findPluginByInstanceName(name)) return e;
    if (VykModulator* m = modulators.findPluginByInstanceName(name)) return m;
    return nullptr;
}

void ParallelEffectChain::getProgramState(picojson::value& state, bool wholeState) const {
    VykEffect::getProgramState(state, wholeState);
    picojson::value fxs{picojson::object()};
    effects.getState(fxs);
    Corvane::Json::set(state, kEffectsKey, fxs);
    picojson::value mods;
    modulators.getState(mods);
    Corvane::Json::set(state, kModulatorsKey, mods);
}

bool ParallelEffectChain::setProgramState(const picojson::value& state, bool keepIds) {
    picojson::value copy;
    const bool renew = !keepIds && getCurrentInstrument() && ProgramStateCheck::outermost();
    // Uids are renewed on a copy of the whole state, nested members included, and only by the
    // outermost load, so an inner group does not renew them a second time. Without an instrument
    // the uids in the state are used as they are.
    if (renew) {
        copy = state;
        getCurrentInstrument()->updateUids(copy);
    }
    // Refused, as it would be built (its uids renewed), before the group
    // loses a member.
    const ProgramStateCheck check(*this, renew ? copy : state);
    if (!check.refusal().empty()) return false;
    const bool result = setProgramStateInternal(renew ? copy : state, keepIds);
    // The members were just built and may not have the group's level yet. The modulators get their
    // final notice after this, once the members, the group's own values and the levels are in
    // place.
    setProcessingLevel(getProcessingLevel());
    modulators.applyToAllPlugins(
        [](VykModulator* m) { m->notify(VykModulator::kNotifyFinalizeLoadState, nullptr); });
    return result;
}

bool ParallelEffectChain::setProgramStateInternal(const picojson::value& state, bool wholeState) {
    // The old members leave through the hub's requests, so other listeners hear of each one before
    // the new members arrive.
    clearAllWithNotification();
    static const picojson::value none;
    const picojson::value* fxs = Corvane::Json::find(state, kEffectsKey);
    // A missing key hands the rack a null value instead of skipping the call. The three results
    // are kept in variables rather than chained with &&, so a failure in the effects does not stop
    // the modulators and the group's own parameters from being read.
    const bool effectsRead = effects.setState(fxs ? *fxs : none);
    effects.applyToAllPlugins([this](VykEffect* e) {
        e->setChainRack(&effects);
        attach(*e);
    });
    const picojson::value* mods = Corvane::Json::find(state, kModulatorsKey);
    const bool modulatorsRead = modulators.setState(mods ? *mods : none);
    modulators.applyToAllPlugins([this](VykModulator* m) { attach(*m); });
    const bool ownRead = VykEffect::setProgramState(state, wholeState);
    return effectsRead && modulatorsRead && ownRead;
}

void ParallelEffectChain::onRemovePluginRequested(const void* sender, const std::string& uid) {
    (void)sender;
    // A request naming the group itself empties it; taking the group out of its own rack is not
    // done here.
    if (uid == getUID()) {
        clearAllWithNotification();
        return;
    }
    // Copied before stop(), which sets startedHub to null; the restart at the end needs it.
    Corvane::LocalEvents* hub = startedHub;
    const bool isEffect = effects.findPluginByUID(uid) != nullptr;
    const bool isModulator = !isEffect && modulators.findPluginByUID(uid) != nullptr;
    if (!isEffect && !isModulator) return;
    // While every member goes, the group stays stopped from the first
    // removal to the last (clearAllWithNotification).
    if (!clearing) stop();
    if (isEffect)
        effects.removePlugin(uid, true);
    else
        modulators.removePlugin(uid, true);
    // A full start, since stop() also dropped the subscription. A group that had no hub stays
    // stopped.
    if (hub && !clearing) start(hub);
}

void ParallelEffectChain::clearAllWithNotification() {
    PluginEvents* hub = subscribedHub;
    if (!hub) return;
    // The uids are copied up front because the removals change the racks while the loops below
    // run.
    std::vector<std::string> effectUids, modulatorUids;
    effects.collectUids(effectUids);
    modulators.collectUids(modulatorUids);
    if (effectUids.empty() && modulatorUids.empty()) return;
    // The group and its members stop once for all the removals and start
    // again after the last: a removal on its own stops and starts every
    // member left, which for all of them would take the square of their
    // number. The group still hears the requests meanwhile.
    Corvane::LocalEvents* events = startedHub;
    if (events) stopWithMembers();
    clearing = true;
    // The destructor does the restart, so it also happens when a listener throws. The flag is
    // cleared first, which lets later single removals stop and start the group again.
    struct Done {
        ParallelEffectChain& group;
        Corvane::LocalEvents* events;
        ~Done() {
            group.clearing = false;
            if (events) group.startWithMembers(events);
        }
    } done{*this, events};
    // Each request comes back through the group's own subscription to onRemovePluginRequested,
    // which takes the member out of its rack.
    for (const std::string& uid : effectUids) hub->removePluginRequested.notify(this, uid);
    for (const std::string& uid : modulatorUids) hub->removePluginRequested.notify(this, uid);
}

void ParallelEffectChain::registerScripts(duk_hthread* heap) {
    // Lets a script call the methods registered for VykEffect on a group as well.
    dukglue_set_base_class<VykEffect, ParallelEffectChain>(heap);
    dukglue_register_method(heap, &ParallelEffectChain::scriptGetModuleByName, "getModuleByName");
}

// --- Voice -----------------------------------------------------------------------------

ParallelEffectChain::Voice::Voice(Corvane::InternalSynth* module) : MacroVoice<VykPlugin::VykVoice>(module) {
    std::memset(workLeft, 0, sizeof workLeft);
    std::memset(workRight, 0, sizeof workRight);
    // Rendering takes an array of channel pointers; this one points at the voice's own two
    // buffers.
    work[0] = workLeft;
    work[1] = workRight;
}

ParallelEffectChain::Voice::~Voice() = default;

VykLayer* ParallelEffectChain::Voice::getLayer() { return chain()->getOwnerLayer(); }

MacroVoiceBase::EffectRack* ParallelEffectChain::Voice::getFiltersStack() { return &chain()->getEffectsStack(); }

MacroVoiceBase::ModulatorRack* ParallelEffectChain::Voice::getModulatorsStack() {
    return &chain()->getModulatorsStack();
}

void ParallelEffectChain::Voice::clearFeedback() { y1[0] = y1[1] = y2[0] = y2[1] = 0.0f; }

void ParallelEffectChain::Voice::started() {
    // y1 and y2 hold the last outputs of the two children. Left in place, they would feed the end
    // of the previous note into the first frame of the new one.
    clearFeedback();
    VykVoice::started();
}

void ParallelEffectChain::Voice::clearSound() {
    clearFeedback();
    // Children may have tails of their own, which clearing the group's memory alone would leave
    // sounding.
    for (VykPlugin::VykVoice* child : getFilterVoices()) child->clearSound();
    VykVoice::clearSound();
}

void ParallelEffectChain::Voice::takeSoundOf(VykPlugin::VykVoice& from) {
    // The cast is unchecked: `from` has to be a voice of this same class.
    auto& v = static_cast<Voice&>(from);
    mode = v.mode;
    silentOut = v.silentOut;
    for (int ch = 0; ch < 2; ++ch) {
        y1[ch] = v.y1[ch];
        y2[ch] = v.y2[ch];
    }
    // Within the lists' reserved room.
    filterVoices.clear();
    for (VykPlugin::VykVoice* child : v.getFilterVoices()) {
        VykPlugin* module = child->getModule();
        // Each child module first moves its sound to its outgoing voice, and this voice then
        // renders those voices instead of the live ones, in the same order. A child with no
        // outgoing sound is left out of the list.
        module->takeOutgoingSound();
        if (VykPlugin::VykVoice* outgoing = module->getOutgoingVoice(); outgoing && module->hasOutgoingSound())
            filterVoices.push_back(outgoing);
    }
    VykVoice::takeSoundOf(from);
}

void ParallelEffectChain::Voice::dropSound() {
    // The list is the way to these modules, so their outgoing sound is ended before it is emptied.
    for (VykPlugin::VykVoice* child : filterVoices)
        if (VykPlugin* module = child->getModule()) module->endOutgoingSound();
    filterVoices.clear();
    MacroVoice<VykPlugin::VykVoice>::dropSound();
}

void ParallelEffectChain::Voice::settleSmoothing() {
    for (VykPlugin::VykVoice* child : getFilterVoices()) {
        // Modulation goes in first so that the smoothers settle on modulated targets; in the other
        // order they would land on outdated values.
        child->applyModulations();
        child->settleSmoothing();
    }
    VykVoice::settleSmoothing();
}

void ParallelEffectChain::Voice::bypassChanged(bool bypassed) {
    if (!bypassed) return;
    VykVoice::bypassChanged(true);
    // Emptied on the way into bypass, so the feedback loop starts from silence when the group
    // comes back.
    clearFeedback();
}

void ParallelEffectChain::Voice::handleParameterChange(int index, float value) {
    switch (index) {
    case kBypassParameter: VykVoice::handleParameterChange(index, value); break;
    // Mode and the silent switch are stored decoded. The feedback and mix amounts have no case
    // here because the render methods read their modulated values once per chunk.
    case kModeParameter: mode = modeOf(value); break;
    case kSilentOutParameter: silentOut = value >= 0.5f; break;
    default: break;
    }
}

bool ParallelEffectChain::Voice::isActive(VykPlugin::VykVoice* child) { return !child->getModule()->isBypassed(); }

bool ParallelEffectChain::Voice::renderMix(float** in, float** out, int offset, int frames) {
    for (int done = 0; done < frames;) {
        // Longer blocks are cut to fit: two and a half times kChunk runs as two full pieces and
        // one half piece. Modulated values are read again for each piece.
        const int n = frames - done < kChunk ? frames - done : kChunk;
        if (!renderMixChunk(in, out, offset + done, n)) return false;
        done += n;
    }
    return true;
}

bool ParallelEffectChain::Voice::renderMixChunk(float** in, float** out, int offset, int n) {
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(n);
    bool anyActive = false;
    for (auto* child : filterVoices) anyActive = anyActive || isActive(child);
    // With no child running, the input passes at full level whatever "Dry/Wet" says, unless the
    // silent switch is on. The copy is skipped when input and output are the same buffer, and
    // memmove copes with a partial overlap.
    if (!anyActive) {
        for (int ch = 0; ch < 2; ++ch) {
            if (silentOut)
                std::memset(out[ch] + offset, 0, bytes);
            else if (out[ch] != in[ch])
                std::memmove(out[ch] + offset, in[ch] + offset, bytes);
        }
        return true;
    }
    // Parallel mode adds into these buffers, and feedback mode writes nothing unless there are
    // exactly two children, so old samples must not remain.
    std::memset(workLeft, 0, bytes);
    std::memset(workRight, 0, bytes);
    // The children write to `work` and not to `out`, which keeps the input intact for the dry part
    // even when `in` and `out` are the same buffers.
    float* input[2] = {in[0] + offset, in[1] + offset};
    switch (mode) {
    case kSerial: renderMixSerial(input, n); break;
    case kFeedbackParallel: renderMixFeedback(input, n, false); break;
    case kFeedbackSerial: renderMixFeedback(input, n, true); break;
    default: renderMixParallel(input, n); break;
    }
    if (silentOut) {
        // The children ran (a send inside the group still sends); the
        // group itself is silent.
        std::memset(out[0] + offset, 0, bytes);
        std::memset(out[1] + offset, 0, bytes);
        return true;
    }
    // Read once, so the blend is constant within a chunk. With x 1, wet 0 and d 0.25 the output is
    // 0.75.
    const float d = getModulatedParameterValue(kDryWetParameter);
    for (int ch = 0; ch < 2; ++ch) {
        const float* x = input[ch];
        const float* wet = work[ch];
        float* y = out[ch] + offset;
        for (int i = 0; i < n; ++i) y[i] = x[i] + (wet[i] - x[i]) * d;
    }
    return true;
}

void ParallelEffectChain::Voice::renderMixParallel(float** in, int n) {
    // A lone child can write straight to `work`, which saves the second buffer and the sum.
    if (filterVoices.size() <= 1) {
        for (auto* child : filterVoices)
            if (isActive(child)) child->renderMix(in, work, 0, n);
        return;
    }
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(n);
    for (auto* child : filterVoices) {
        if (!isActive(child)) continue;
        // Cleared for each child, so one that writes nothing adds silence and not the output of
        // the child before it.
        std::memset(internalBufferLeft, 0, bytes);
        std::memset(internalBufferRight, 0, bytes);
        child->renderMix(in, internalBuffer, 0, n);
        for (int i = 0; i < n; ++i) {
            // The sum is not divided by the number of children: two that each give 0.6 make 1.2.
            workLeft[i] += internalBufferLeft[i];
            workRight[i] += internalBufferRight[i];
        }
    }
}

void ParallelEffectChain::Voice::renderMixSerial(float** in, int n) {
    bool first = true;
    for (auto* child : filterVoices) {
        if (!isActive(child)) continue;
        // The first running child reads the group's input and the later ones process `work` in
        // place. `first` follows running children, not list positions, so with the first child
        // bypassed the second one gets the input.
        child->renderMix(first ? in : work, work, 0, n);
        first = false;
    }
}

void ParallelEffectChain::Voice::renderMixFeedback(float** in, int n, bool serial) {
    // The loop needs a pair. With any other count `work` keeps the zeros from renderMixChunk and
    // the wet part is silent.
    if (filterVoices.size() != 2) return;
    VykPlugin::VykVoice* a = filterVoices[0];
    VykPlugin::VykVoice* b = filterVoices[1];
    const bool aOn = isActive(a);
    const bool bOn = isActive(b);
    // Maps 0 to 1 onto -1 to 1: 0.75 gives a gain of 0.5, 0.5 switches the feedback off, and
    // values below 0.5 invert it.
    const float f1 = 2.0f * getModulatedParameterValue(kFeedback1Parameter) - 1.0f;
    const float m1 = getModulatedParameterValue(kFeedback1MixParameter);
    const float f2 = 2.0f * getModulatedParameterValue(kFeedback2Parameter) - 1.0f;
    const float m2 = getModulatedParameterValue(kFeedback2MixParameter);
    const float x = getModulatedParameterValue(kFxMixParameter);
    // Runs one frame at a time, with child blocks of length 1, because each frame's input depends
    // on what both children gave for the frame before.
    for (int i = 0; i < n; ++i) {
        float oA[2] = {0.0f, 0.0f};
        float oB[2] = {0.0f, 0.0f};
        if (aOn) {
            // m1 is the share taken from b. With input 0.1, f1 0.5, m1 0.25, y1 0.4 and y2 0.8 the
            // feedback is 0.5 x (0.3 + 0.2) = 0.25, so a receives 0.35.
            for (int ch = 0; ch < 2; ++ch) oA[ch] = in[ch][i] + f1 * ((1.0f - m1) * y1[ch] + m1 * y2[ch]);
            float* pair[2] = {&oA[0], &oA[1]};
            a->renderMix(pair, pair, 0, 1);
        }
        if (bOn) {
            // The shares are mirrored: m2 is the part taken from a, so both mixes at 1 give pure
            // cross feedback. y1 and y2 still hold the previous frame although a has already run;
            // only the serial form uses a's output of the current frame, in place of the input.
            // With f2 0.5, m2 1, y1 0.4 and oA 0.35, b receives 0.2 + 0.35 = 0.55.
            for (int ch = 0; ch < 2; ++ch)
                oB[ch] = f2 * (m2 * y1[ch] + (1.0f - m2) * y2[ch]) + (serial ? oA[ch] : in[ch][i]);
            float* pair[2] = {&oB[0], &oB[1]};
            b->renderMix(pair, pair, 0, 1);
        }
        for (int ch = 0; ch < 2; ++ch) {
            // x 0 gives a alone, 1 gives b alone and 0.5 gives half of each. The mix uses the
            // unlimited outputs; the limit applies to the memory, so an output of 1.5 is heard as
            // 1.5 but fed back as 1. The memory is written last because both children must read
            // the previous frame's values.
            work[ch][i] = (1.0f - x) * oA[ch] + x * oB[ch];
            y1[ch] = clampUnit(oA[ch]);
            y2[ch] = clampUnit(oB[ch]);
        }
    }
}

}  // namespace Vyk
