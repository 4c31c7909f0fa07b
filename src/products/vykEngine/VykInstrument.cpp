// The instrument's structure: construction, start and stop, its racks and
// buses, removals, solo bookkeeping, uid renewal, parameters and the
// pre-render list.

#include "src/products/vykEngine/VykInstrument.h"

#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/VykMidiPlayer.h"
#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/modulators/UiThreadCall.h"
#include "src/vstkit/GlobalEventsQueue.h"
#include "src/vstkit/PluginDescription.h"
#include "src/vstkit/audioDsp/PolynomialSine.h"
#include "xplatform/CrossPlatform.h"

#include "patterns/ThreadIdentity.h"
#include "platform/vstgui/uicontext.h"
#include "xplatform/AlertSink.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Delegate.h>
#include <Poco/PriorityDelegate.h>

#include "src/vstkit/VstPlugin.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace Vyk {

namespace {

float panLaw(float x) { return Corvane::Dsp::polynomialSineApproximation<Corvane::Dsp::sinePoly5Norm>(x); }

// 1 / s(0.5): the pan law gives both gains 1 at the centre.
float invCentreGain() {
    static const float value = 1.0f / panLaw(0.5f);
    return value;
}

}  // namespace

const VykPluginInfo VykInstrument::_pluginInfo{"@VykInstrument", ".VykInstrument", "", 0x01};
const char* const VykInstrument::kLoadUid = "Instrument";

const char* const VykInstrument::kExclusiveLayerSoloOption = "exclusiveLayerSolo";
const char* const VykInstrument::kDontProcessModsOnBypassedLayersOption = "dontProcessModsOnBypassedLayers";
const char* const VykInstrument::kDontProcessModsOnIdleLayersOption = "dontProcessModsOnIdleLayers";
const char* const VykInstrument::kDontRenderBypassedLayersOption = "dontRenderBypassedLayers";
const char* const VykInstrument::kDontRenderIdleLayersOption = "dontRenderIdleLayers";
const char* const VykInstrument::kCompatibleTemplateVersionsOption = "compatibleTemplateVersions";

std::atomic<std::int32_t> VykInstrument::_crossInstancesNotesCount{0};

PluginsRegistryHolder::PluginsRegistryHolder() = default;
PluginsRegistryHolder::~PluginsRegistryHolder() = default;

// --- Construction ----------------------------------------------------------------------

VykInstrument::VykInstrument(const std::string& uid)
    : PluginsRegistryHolder(),
      Corvane::InternalPlugin(&pluginsRegistry, uid),
      layers(new LayerStack(this)),
      effects(&pluginsRegistry, nullptr),
      globalModulators(&pluginsRegistry, nullptr),
      midiPlayers(&pluginsRegistry, nullptr),
      buses(this, &pluginsRegistry) {
    structure.reserve(64);
    arrivalToken = std::make_shared<ArrivalToken>(ArrivalToken{this});
    runawayCall = new UiThreadCall([this](std::intptr_t) { tellRunawaySound(); });
}

VykInstrument::~VykInstrument() {
    // An alert still on its way to the UI thread is not shown.
    UiThreadCall::release(runawayCall);
    {
        // A notice posted for this instrument runs in the UI context: it
        // finds the instrument gone.
        VSTGUI::UIContext::Guard ui;
        arrivalToken->instrument = nullptr;
    }
    if (subscribedHub) unsubscribePrimary(subscribedHub);
    {
        // No block renders an instrument that goes: its modules' voices go
        // here, at once.
        Corvane::HeldRecursiveMutex::ScopedLock held(instrumentLock);
        clear(false);
    }
    if (events) VykInstrument::stop();
}

void VykInstrument::tellRunawaySound() {
    // The instance's own alert, shown in its editor.
    PluginEvents* hub = getPluginEvents();
    const Corvane::AlertSourceScope alerts(hub && hub->mainVst ? dynamic_cast<const void*>(hub->mainVst) : nullptr);
    CrossPlatformAlert(VykProject::kAlertTitle,
                       "The sound of \"" + getProgramName() +
                           "\" went out of range (its samples were no longer numbers) and was silenced; every voice "
                           "and effect was set back to rest. Notes play again from now on; a setting of the preset "
                           "may bring it back.");
}

// --- Start and stop -----------------------------------------------------------------------

PluginEvents* VykInstrument::getPluginEvents() const { return dynamic_cast<PluginEvents*>(events); }

void VykInstrument::readOptions() {
    const Corvane::PluginDescription* description = project ? project->getPluginDescription() : nullptr;
    auto option = [&](const char* key) { return description ? description->getCustomOption(key, true) : true; };
    exclusiveLayerSolo = option(kExclusiveLayerSoloOption);
    dontProcessModsOnBypassedLayers = option(kDontProcessModsOnBypassedLayersOption);
    dontProcessModsOnIdleLayers = option(kDontProcessModsOnIdleLayersOption);
    dontRenderBypassedLayers = option(kDontRenderBypassedLayersOption);
    dontRenderIdleLayers = option(kDontRenderIdleLayersOption);
}

void VykInstrument::start(Corvane::LocalEvents* hub) {
    if (!hub) return;
    if (auto* engineHub = dynamic_cast<PluginEvents*>(hub)) engineHub->queryCurrentProject.notify(this, project);
    readOptions();
    Corvane::InternalPlugin::start(hub);
    hub->processingFormatSettled += Poco::delegate(this, &VykInstrument::onProcessingFormatSettled);
    layers->start(hub);
    effects.start(hub);
    globalModulators.start(hub);
    midiPlayers.start(hub);
    buses.start(hub);
    resetDezippers();
    // The rate and block size that start() hands over are the ones it is
    // built at: nothing to rebuild.
    rebuildPending.store(false);
}

void VykInstrument::stop() {
    if (events) events->processingFormatSettled -= Poco::delegate(this, &VykInstrument::onProcessingFormatSettled);
    Corvane::InternalPlugin::stop();
    globalModulators.stop();
    layers->stop();
    effects.stop();
    midiPlayers.stop();
    buses.stop();
}

int VykInstrument::getControlRate() const { return project ? project->getControlRate() : 128; }

float VykInstrument::getInvControlRate() const { return project ? project->getInvControlRate() : 1.0f / 128.0f; }

int VykInstrument::getNumInputs() const { return 0; }
int VykInstrument::getNumOutputs() const { return 2; }
std::string VykInstrument::getPath() const { return _pluginInfo.tag; }
std::string VykInstrument::getName() const { return _pluginInfo.name; }
bool VykInstrument::saveParametersWithProgramState() const { return true; }

// --- Structure -------------------------------------------------------------------------------

VykLayer* VykInstrument::createLayer(const std::string& uid) {
    auto* layer = new VykLayer(&pluginsRegistry, uid);
    layer->setCurrentInstrument(this);
    layer->setLayerInstrument(this);
    if (events) {
        try {
            layer->start(events);
        } catch (...) {
            layer->release();
            throw;
        }
    }
    return layer;
}

int VykInstrument::addLayer() {
    VykLayer* layer = createLayer("");
    int index = 0;
    layers->appendPlugin(layer);
    {
        Corvane::Mutex::ScopedLock guard(layers->getLock());
        const auto& list = layers->getPlugins();
        index = static_cast<int>(std::find(list.begin(), list.end(), layer) - list.begin());
    }
    contentAdded.store(true, std::memory_order_release);
    return index;
}

void VykInstrument::followHostTempo() {
    const float bpm = getTempo();
    if (bpm == followedTempo) return;
    followedTempo = bpm;
    globalModulators.applyToAllPlugins([bpm](VykModulator* m) { m->followHostTempo(bpm); });
    midiPlayers.applyToAllPlugins([bpm](VykMidiPlayer* p) { p->followHostTempo(bpm); });
    layers->applyToAllPlugins([bpm](VykLayer* layer) { layer->followHostTempo(bpm); });
    effects.applyToAllPlugins([bpm](VykEffect* e) { e->followHostTempo(bpm); });
    buses.followHostTempo(bpm);
}

void VykInstrument::adoptModule(VykPlugin* module) {
    if (!module) return;
    module->setOwnerLayer(nullptr);
    module->setCurrentInstrument(this);
}

VykEffect* VykInstrument::addEffect(const std::string& type) {
    VykEffect* effect = effects.addPlugin(type, "");
    if (!effect) return nullptr;
    contentAdded.store(true, std::memory_order_release);
    effect->setProcessingLevel(kPreFaderLevel);
    adoptModule(effect);
    notifyStructureChanged(false);
    return effect;
}

VykModulator* VykInstrument::addModulator(const std::string& type) {
    VykModulator* modulator = globalModulators.addPlugin(type, "");
    if (!modulator) return nullptr;
    contentAdded.store(true, std::memory_order_release);
    modulator->setProcessingLevel(kPreFaderLevel);
    adoptModule(modulator);
    notifyStructureChanged(false);
    return modulator;
}

VykMidiPlayer* VykInstrument::addMidiPlayer(const std::string& type) {
    VykMidiPlayer* player = midiPlayers.addPlugin(type, "");
    if (!player) return nullptr;
    contentAdded.store(true, std::memory_order_release);
    player->setProcessingLevel(kPreFaderLevel);
    adoptModule(player);
    notifyStructureChanged(false);
    return player;
}

EffectsBus* VykInstrument::addBus() {
    EffectsBus* bus = buses.addBus();
    contentAdded.store(true, std::memory_order_release);
    notifyStructureChanged(false);
    return bus;
}

VykEffect* VykInstrument::addBusEffect(std::size_t index, const std::string& type) {
    VykEffect* effect = buses.addBusEffect(index, type);
    // Through the queue: the caller may be in the middle of building the
    // bus's chain.
    if (effect) notifyStructureChanged(true);
    return effect;
}

void VykInstrument::clear(bool notify) {
    // The bus list empties itself under its own lock; then each rack under
    // its own (never two rack locks at once).
    buses.clear();
    globalModulators.clearPlugins(true, 0);
    // The exclusive solo layer goes with the layers (before them: the
    // render reads both in one walk).
    exclusiveSoloLayer.store(nullptr);
    layers->clearPlugins(true, 0);
    effects.clearPlugins(true, 0);
    midiPlayers.clearPlugins(true, 0);
    if (notify) notifyStructureChanged(false);
}

bool VykInstrument::holdsContent() const { return !pluginsRegistry.map().empty(); }

void VykInstrument::releaseContent() {
    Corvane::HeldRecursiveMutex::ScopedLock held(instrumentLock);
    clear(false);
    pluginsRegistry.map().clear();
}

void VykInstrument::notifyStructureChanged(bool alwaysQueue) {
    PluginEvents* hub = getPluginEvents();
    if (!hub) return;
    VykInstrument* self = this;
    if (!alwaysQueue && Corvane::UiThreadRunnableChecker()())
        hub->instrumentStructureChanged.notify(this, self);
    else
        Corvane::GlobalEventsQueue::instance().notifyEvent(hub->instrumentStructureChanged, this, self, true);
}

void VykInstrument::fadeoutExclusiveZone(const VykLayer* from, std::uint32_t zone) {
    // Called on the audio thread from inside its walk of the layers, or
    // between blocks.
    for (VykLayer* layer : layers->units())
        if (layer != from && layer->getExclusiveZone() == zone) layer->fadeoutAllVoices();
}

void VykInstrument::silenceLayersForExclusiveZone(VykLayer* layer) {
    if (!layer) return;
    runBetweenBlocks([&] { fadeoutExclusiveZone(layer, layer->getExclusiveZone()); });
}

// --- Work between blocks ------------------------------------------------------------------------

namespace {

// How long a caller waits for a block that renders the instrument to take
// its work: a render that takes nothing for that long has stopped.
constexpr auto kNoBlockGiveUp = std::chrono::seconds(1);

}  // namespace

void VykInstrument::runWorkBetweenBlocks() {
    WorkBetweenBlocks* pending = workBetweenBlocks.exchange(nullptr, std::memory_order_acq_rel);
    if (!pending) return;
    (*pending->work)();
    pending->done.store(true, std::memory_order_release);
    workRanBetweenBlocks.post();
}

void VykInstrument::runHoldingTheInstrument(const std::function<void()>& work) NO_THREAD_SAFETY_ANALYSIS {
    // Tried rather than waited for: the caller may hold locks (an event's,
    // while it hears a removal) that a holder of the instrument lock (a
    // state load, as it stops what it clears) takes in turn.
    while (!instrumentLock.tryLock()) workRanBetweenBlocks.waitFor(std::chrono::milliseconds(1));
    try {
        work();
    } catch (...) {
        instrumentLock.unlock();
        throw;
    }
    instrumentLock.unlock();
}

bool VykInstrument::blockMayRenderThis() const {
    const Corvane::VstPlugin* plugin = events ? events->mainVst : nullptr;
    return plugin && plugin->blockMayRender(this);
}

void VykInstrument::runBetweenBlocks(const std::function<void()>& work) {
    if (instrumentLock.heldHere() || Corvane::VstPlugin::insideBlock() || Corvane::AudioThreadRunnableChecker()()) {
        work();
        return;
    }
    Corvane::Mutex::ScopedLock turn(betweenBlocksTurn);
    // No block renders it meanwhile (a spare, a free one, a host that is
    // suspended, the thread that renders between its blocks): done here.
    if (!blockMayRenderThis()) {
        runHoldingTheInstrument(work);
        return;
    }
    // A block may come at any moment, after any pause: it runs the work at
    // its start, and the instrument is never taken from it here.
    WorkBetweenBlocks pending;
    pending.work = &work;
    workBetweenBlocks.store(&pending, std::memory_order_release);
    const auto giveUpAt = std::chrono::steady_clock::now() + kNoBlockGiveUp;
    while (!pending.done.load(std::memory_order_acquire)) {
        const bool stillRendered = blockMayRenderThis();
        if (!stillRendered || std::chrono::steady_clock::now() > giveUpAt) {
            // Taken back unless a block has it under way (then it ends with
            // that block). A host that suspended meanwhile, or a render
            // stopped for a second: done here.
            WorkBetweenBlocks* mine = &pending;
            if (workBetweenBlocks.compare_exchange_strong(mine, nullptr, std::memory_order_acq_rel)) {
                if (stillRendered)
                    CrossPlatformLogMessage(
                        "The host renders no block for a second while it is resumed: the instrument's work "
                        "left for its next block is done beside the blocks.");
                runHoldingTheInstrument(work);
                return;
            }
        }
        workRanBetweenBlocks.waitFor(std::chrono::milliseconds(1));
    }
}

// --- Pre-render list ----------------------------------------------------------------------------

void VykInstrument::pluginAddedToStructure(VykPlugin* module) {
    if (!module || (module->getPluginInfo().flags & VykPluginInfo::kNeedsPreRender) == 0) return;
    Corvane::Mutex::ScopedLock guard(structureLock);
    // Once: a module told twice of its instrument still renders once.
    if (std::find(structure.begin(), structure.end(), module) != structure.end()) return;
    structure.push_back(module);
    structureForRender.publish(structure);
}

void VykInstrument::pluginRemovedFromStructure(VykPlugin* module) {
    Corvane::Mutex::ScopedLock guard(structureLock);
    const auto end = std::remove(structure.begin(), structure.end(), module);
    if (end == structure.end()) return;
    structure.erase(end, structure.end());
    // Returns once no render pass still calls it.
    structureForRender.publish(structure);
}

// --- Removals and solo --------------------------------------------------------------------------

void VykInstrument::onRemovePluginRequested(const void* /*sender*/, const std::string& uid) {
    bool found = false;
    if (VykLayer* layer = layers->findPluginByUID(uid)) {
        // The render reads the exclusive solo layer in its walk of the
        // layers: it lets go of both before the walks end.
        if (layer == exclusiveSoloLayer.load()) exclusiveSoloLayer.store(nullptr);
        if (VykLayer* removed = layers->takePlugin(uid)) {
            if (removed->getParameter(VykLayer::kSoloParameter) >= 0.5f && soloCount > 0) --soloCount;
            // No block reaches it any more: its voices and modules go here,
            // as a layer of no instrument's.
            removed->setLayerInstrument(nullptr);
            removed->removeAllPlugins(true);
            removed->closeEditor();
            removed->stop();
            removed->release();
            found = true;
        }
    } else {
        // Instrument-wide modules: once out of their published rack no
        // block reaches them, but through modulation links, which their
        // voices drop as they stop (without a lock).
        found = effects.removePlugin(uid, true) || globalModulators.removePlugin(uid, true) ||
                midiPlayers.removePlugin(uid, true) || buses.removePlugin(uid);
    }
    if (found) notifyStructureChanged(false);
}

void VykInstrument::onRemoveBusRequested(const void* /*sender*/, const int& index) {
    if (buses.removeBus(index)) notifyStructureChanged(false);
}

void VykInstrument::onLayerSoloChanged(const void* /*sender*/, const PluginEvents::LayerSolo& solo) {
    VykLayer* layer = solo.get<0>();
    const bool on = solo.get<1>();
    // The event may arrive through the UI-thread queue after the layer has
    // gone: only a layer of this instrument is looked at. The render reads
    // the count and the exclusive layer as they change (UI thread only).
    Corvane::Mutex::ScopedLock guard(layers->getLock());
    const auto& list = layers->getPlugins();
    if (std::find(list.begin(), list.end(), layer) == list.end()) return;
    if (exclusiveLayerSolo) {
        if (VykLayer* previous = exclusiveSoloLayer) {
            const bool wasOn = previous->isSoloed();
            previous->setSolo(false);
            if (previous != layer && wasOn && soloCount > 0) --soloCount;
        }
        exclusiveSoloLayer = on ? layer : nullptr;
    }
    if (on)
        ++soloCount;
    else if (soloCount > 0)
        --soloCount;
}

void VykInstrument::recountSolos() {
    Corvane::Mutex::ScopedLock guard(layers->getLock());
    const auto& list = layers->getPlugins();
    exclusiveSoloLayer.store(nullptr);
    soloCount.store(0);
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        VykLayer* layer = *it;
        if (!layer->isSoloed()) continue;
        if (exclusiveLayerSolo && exclusiveSoloLayer.load()) {
            layer->setSolo(false);
            continue;
        }
        if (exclusiveLayerSolo) exclusiveSoloLayer = layer;
        ++soloCount;
    }
}

void VykInstrument::onUpdateCurrentPatchToVersion(const void* /*sender*/, const int& /*version*/) {}

void VykInstrument::onQueryCurrentInstrument(const void* /*sender*/, VykInstrument*& instrument) {
    instrument = this;
}

void VykInstrument::onSetCurrentProject(const void* /*sender*/, const std::string& /*name*/) {
    Corvane::LocalEvents* hub = events;
    {
        // Blocks meanwhile keep their MIDI for the next.
        Corvane::HeldRecursiveMutex::ScopedLock held(instrumentLock);
        clear(false);
    }
    stop();
    start(hub);
    if (project) project->loadInitialPreset();
    notifyStructureChanged(false);
}

// --- Unique ids --------------------------------------------------------------------------------

namespace {

// The text after an old prefix "_<digits>_", or npos when there is none.
std::size_t afterOldPrefix(const std::string& text) {
    if (text.size() < 3 || text[0] != '_') return std::string::npos;
    std::size_t i = 1;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == 1 || i >= text.size() || text[i] != '_') return std::string::npos;
    return i + 1;
}

void renewUids(picojson::value& value, const std::string& prefix) {
    if (value.is<picojson::array>()) {
        for (picojson::value& element : value.get<picojson::array>()) renewUids(element, prefix);
        return;
    }
    if (!value.is<picojson::object>()) return;
    for (auto& member : value.get<picojson::object>()) {
        if (member.first != "uid" && member.first != "mainEnv") {
            renewUids(member.second, prefix);
            continue;
        }
        if (!member.second.is<std::string>())
            throw std::runtime_error("\"" + member.first + "\" is not a text");
        std::string& text = member.second.get<std::string>();
        // An empty text names nothing (a layer without a main envelope).
        if (text.empty()) continue;
        if (text[0] != '_') {
            text = prefix + text;
        } else {
            const std::size_t rest = afterOldPrefix(text);
            if (rest != std::string::npos) text = prefix + text.substr(rest);
        }
    }
}

}  // namespace

void VykInstrument::updateUids(picojson::value& state) {
    ++uidPrefixCounter;
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "_%lld_", static_cast<long long>(uidPrefixCounter));
    renewUids(state, prefix);
}

// --- Parameters ----------------------------------------------------------------------------------

int VykInstrument::getNumParameters() const { return kNumInstrumentParameters; }

void VykInstrument::applyParameter(int /*index*/, float /*value*/) {}

std::string VykInstrument::getParameterName(int index) const {
    switch (index) {
        case kLevelParameter:
            return "Level";
        case kPanParameter:
            return "Pan";
        case kTransposeParameter:
            return "Transpose";
        default:
            return index >= 0 && index < kNumInstrumentParameters ? "Unused" : std::string();
    }
}

float VykInstrument::getDefaultParameterValue(int index) const {
    switch (index) {
        case kLevelParameter:
        case kPanParameter:
        case kTransposeParameter:
            return 0.5f;
        case 6:
            return 1.0f;
        default:
            return 0.0f;
    }
}

bool VykInstrument::isParameterBipolar(int index) const {
    return index == kPanParameter || index == kTransposeParameter;
}

namespace {

int transposeSemitones(float value) { return static_cast<int>(value * 24.0f + 0.5f) - 12; }

}  // namespace

std::string VykInstrument::getParameterDisplay(int index, float value) const {
    char text[32];
    if (index == kPanParameter) {
        const int a = static_cast<int>(value * 100.0f);
        if (a == 0) return "L";
        if (a == 100) return "R";
        if (a == 50) return "C";
        std::snprintf(text, sizeof text, "%02d:%02d", 100 - a, a);
        return text;
    }
    if (index == kTransposeParameter) {
        std::snprintf(text, sizeof text, "%d", transposeSemitones(value));
        return text;
    }
    return Corvane::InternalPlugin::getParameterDisplay(index, value);
}

void VykInstrument::setParameter(int index, float value) {
    Corvane::InternalPlugin::setParameter(index, value);
    // What the base kept: it refuses a value that is not finite and holds
    // the others to 0..1.
    value = getParameter(index);
    switch (index) {
        case kLevelParameter:
            masterLevel = value;
            break;
        case kPanParameter:
            leftGain = panLaw(1.0f - value) * invCentreGain();
            rightGain = panLaw(value) * invCentreGain();
            break;
        case kTransposeParameter:
            transpose = static_cast<float>(transposeSemitones(value));
            break;
        default:
            break;
    }
}

// --- The layer rack ---------------------------------------------------------------------------------

VykInstrument::LayerStack::LayerStack(VykInstrument* instrument)
    : Corvane::InternalPluginRack<VykLayer>(instrument->getPluginsRegistry()), instrument(instrument) {}

VykInstrument::LayerStack::~LayerStack() = default;

VykLayer* VykInstrument::LayerStack::createPlugin(const std::string& /*path*/, const std::string& uid) {
    return instrument->createLayer(uid);
}

}  // namespace Vyk
