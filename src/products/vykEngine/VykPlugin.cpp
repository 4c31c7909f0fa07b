#include "src/products/vykEngine/VykPlugin.h"

#include "patterns/CaughtFailure.h"
#include "platform/vstgui/cviewcontainer.h"
#include "src/products/vykEngine/DukglueContextOwner.h"
#include "src/products/vykEngine/TempoSyncDivisionsManager.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/vstkit/GlobalEventsQueue.h"
#include "src/vstkit/VstPlugin.h"

#include <Poco/Delegate.h>
#include <Poco/PriorityDelegate.h>

#include <algorithm>
#include <cstdio>

namespace Vyk {

namespace {

constexpr int kDefaultControlRate = 128;
constexpr float kDefaultInvControlRate = 1.0f / 128.0f;

// A whole decimal integer as "%d" reads it; false when nothing parses.
bool parseInt(const std::string& text, int& out) { return std::sscanf(text.c_str(), "%d", &out) == 1; }
bool parseFloat(const std::string& text, float& out) { return std::sscanf(text.c_str(), "%f", &out) == 1; }

}  // namespace

const char* const VykPlugin::kTempoSyncChangedMessage = "kMsgTempoSyncChanged";

void VykPlugin::Settings::customize(const std::string& text) { (void)text; }

VykPlugin::VykPlugin(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : Corvane::InternalSynth(registry, uid),
      bypassModulationProcessor(new VykBypassModulationProcessor(this)),
      uidRegistry(registry) {}

VykPlugin::~VykPlugin() {
    leavePreRenderList();
    // A module deleted while started must not stay subscribed to the hub:
    // the next raise would reach a deleted object.
    if (events) VykPlugin::stop();
    delete tempoDivisions;
    tempoDivisions = nullptr;
    bypassModulationProcessor.reset();
    // The feedback module's voices tell this module's voices that they go,
    // so they go first.
    setCustomFeedbackPlugin(nullptr);
}

// --- Lifecycle -------------------------------------------------------------------

PluginEvents* VykPlugin::getPluginEvents() const { return dynamic_cast<PluginEvents*>(events); }

void VykPlugin::start(Corvane::LocalEvents* hub) {
    if (!hub) return;
    if (events) stop();
    // The default divisions are made on first use; make sure that first use
    // is here on the UI thread and never inside a render.
    DefaultTempoSyncDivisionsManager::instance();
    if (auto* engineHub = dynamic_cast<PluginEvents*>(hub)) {
        // Written only when it changes: a module restarted finds the same
        // project, which its own threads (an impulse loader) may be reading.
        VykProject* found = project;
        engineHub->queryCurrentProject.notify(this, found);
        if (found != project) project = found;
    }
    Corvane::InternalSynth::start(hub);
    // The voices start at the tempo of now.
    heardTempo.store(getTempo(), std::memory_order_relaxed);
    if (!getVoiceManager()) setVoiceManager(createVoiceManager());
    if (!feedbackHost && !parentModule && processingLevel != kPerVoiceLevel) startPermanentVoice();
    joinPreRenderList();

    // Subscribed whether synced or not, and only here: the switch may be
    // flipped by host automation on the audio thread, where adding or
    // removing a listener would lock and allocate. The handler passes a
    // tempo on only while synced. Never twice.
    events->tempoChanged -= Poco::delegate(this, &VykPlugin::onTempoChanged);
    events->tempoChanged += Poco::delegate(this, &VykPlugin::onTempoChanged);
    if (PluginEvents* engineHub = getPluginEvents()) {
        engineHub->requestSetPanelParameter += Poco::delegate(this, &VykPlugin::onRequestSetPanelParameter);
        if (customFeedbackPlugin)
            engineHub->removePluginRequested +=
                Poco::priorityDelegate(this, &VykPlugin::onRemovePluginRequested, kRemovePluginPriority);
    }
}

void VykPlugin::stop() {
    // Off the list (waiting for a render pass in progress) before anything
    // of the module goes.
    leavePreRenderList();
    if (events) {
        if (PluginEvents* engineHub = getPluginEvents()) {
            engineHub->requestSetPanelParameter -= Poco::delegate(this, &VykPlugin::onRequestSetPanelParameter);
            engineHub->removePluginRequested -=
                Poco::priorityDelegate(this, &VykPlugin::onRemovePluginRequested, kRemovePluginPriority);
        }
        events->tempoChanged -= Poco::delegate(this, &VykPlugin::onTempoChanged);
        // A script that still holds this module gets a script error from now
        // on instead of reaching a module that is about to go. The plug-in
        // object owns the instance's heap; while it is being destroyed
        // itself the cast finds no heap owner, and the heap goes right after.
        if (auto* heapOwner = dynamic_cast<DukglueContextOwner*>(events->mainVst)) {
            heapOwner->invalidateScriptObject(this);
            heapOwner->invalidateScriptObject(dynamic_cast<const void*>(this));
        }
    }
    shutup(false);
    closeEditor();
    Corvane::InternalSynth::stop();
    dropOutgoingVoice();
    setVoiceManager(nullptr);
}

void VykPlugin::letGoOfVoices() {
    Corvane::IVoiceManager* manager = getVoiceManager();
    if (!manager) return;
    for (int i = 0; i < manager->getNumPlayingVoices(); ++i) {
        auto* source = dynamic_cast<Corvane::ModulationSource*>(manager->getPlayingVoice(static_cast<std::size_t>(i)));
        if (!source) continue;
        while (source->getNumModulationLinks() > 0) source->removeModulationLink(std::uint64_t(0));
    }
    manager->releaseAllPlayingVoices(true);
    endOutgoingSound();
}

LayerInstrument* VykPlugin::getPlayingInstrument() const {
    return ownerLayer ? ownerLayer->getLayerInstrument() : currentInstrument;
}

void letGoBetweenBlocks(const std::vector<VykPlugin*>& modules) {
    std::vector<LayerInstrument*> instruments;
    for (VykPlugin* module : modules) {
        LayerInstrument* instrument = module->getPlayingInstrument();
        // No voice plays (and, out of its rack, none starts any more):
        // nothing of it is left in a block.
        Corvane::IVoiceManager* manager = module->getVoiceManager();
        if (!manager || manager->getPublishedPlayingVoices() == 0) continue;
        if (!instrument) {
            // Played by no instrument (or by a layer that has left it): no
            // block reaches its voices.
            module->letGoOfVoices();
        } else if (std::find(instruments.begin(), instruments.end(), instrument) == instruments.end()) {
            instruments.push_back(instrument);
        }
    }
    for (LayerInstrument* instrument : instruments)
        instrument->runBetweenBlocks([&modules, instrument] {
            for (VykPlugin* module : modules)
                if (module->getPlayingInstrument() == instrument) module->letGoOfVoices();
        });
}

void VykPlugin::startPermanentVoice() {
    Corvane::IVoiceManager* manager = getVoiceManager();
    if (!manager) return;
    manager->noteOn(0, 127, 0, nullptr);
    // A modulator at the layer or instrument level links into every layer
    // voice that starts: room for all of them now, so that note-ons on the
    // audio thread never grow its list.
    for (int i = 0; i < manager->getNumPlayingVoices(); ++i)
        if (auto* source = dynamic_cast<Corvane::ModulationSource*>(manager->getPlayingVoice(static_cast<std::size_t>(i))))
            source->reserveLinks(kPermanentSourceLinks);
}

int VykPlugin::getControlRate() const { return project ? project->getControlRate() : kDefaultControlRate; }

float VykPlugin::getInvControlRate() const { return project ? project->getInvControlRate() : kDefaultInvControlRate; }

// --- Parameters ------------------------------------------------------------------

int VykPlugin::getNumParameters() const { return kNumCommonParameters; }

std::string VykPlugin::getParameterName(int index) const {
    switch (index) {
        case kBypassParameter:
            return "Bypass";
        case kTempoSyncParameter:
            return "Tempo sync";
        case kUnusedParameter:
            return "Unused";
        default:
            return std::string();
    }
}

float VykPlugin::getDefaultParameterValue(int index) const { return index == kBypassParameter ? 1.0f : 0.0f; }

std::string VykPlugin::getParameterDisplay(int index, float value) const {
    if (index == kBypassParameter) return value == 1.0f ? "OFF" : "ON";
    if (index == kTempoSyncParameter) return value == 0.0f ? "OFF" : "ON";
    return Corvane::InternalSynth::getParameterDisplay(index, value);
}

void VykPlugin::setParameter(int index, float value) {
    const float passed = value;
    Corvane::InternalSynth::setParameter(index, value);
    // An idle layer renders nothing that would glide to the new value: the
    // value lands when it wakes.
    if (ownerLayer) ownerLayer->followValueChange();
    if (index == kBypassParameter)
        setBypass(passed == 0.0f);
    else if (index == kTempoSyncParameter)
        applyTempoSync(passed >= 0.5f);
}

void VykPlugin::applyTempoSync(bool synced) {
    if (synced == syncedToTempo) return;
    syncedToTempo = synced;
    forEachPlayingVoice([synced](VykVoice& voice) { voice.tempoSyncChanged(synced); });
    tempoSyncChanged();
    if (auto* container = dynamic_cast<VSTGUI::CViewContainer*>(editorView)) {
        if (container->getNbViews() > 0)
            if (VSTGUI::CView* first = container->getView(0)) first->notify(editorView, kTempoSyncChangedMessage);
    }
    // The tempo handler stays subscribed (start): it looks at the switch.
}

void VykPlugin::modifyParameterValue(int index, float& value) {
    const float v = value;
    bool modulated = false;
    // Counted in on the links once for every voice.
    Corvane::ModulationReading reading;
    forEachPlayingVoice([index, v, &modulated](VykVoice& voice) {
        // Where a link modulates it, the voice's modulations over the new
        // value, as they stand since the last control tick: the change is
        // heard from the frame it is set at, as where nothing modulates it,
        // not from the next tick, so that where a change falls between two
        // ticks moves what follows only as much as where it falls.
        bool active = false;
        const float m = voice.applyActiveModulations(index, voice.getBaseParameterValue(index), active);
        voice.setModulatedParameterValue(index, active ? m : v);
        modulated = modulated || active;
    });
    // The outgoing voice (it has no links of its own) takes what its
    // playing voice took: a glide under way goes on in what it plays.
    if (!modulated && outgoingSounds.load(std::memory_order_acquire)) outgoingVoice->setModulatedParameterValue(index, v);
}

void VykPlugin::applyParameter(int index, float value) {
    (void)index;
    (void)value;
}

void VykPlugin::updateSampleRate(float rate) { (void)rate; }

void VykPlugin::updateBlockSize(int size) { (void)size; }

void VykPlugin::refreshEditor() {}

VSTGUI::CView* VykPlugin::createEditor() { return nullptr; }

// --- Control tick ----------------------------------------------------------------

void VykPlugin::krateProcessing() {
    if (!isBypassed()) {
        forEachPlayingVoice([](VykVoice& voice) { voice.krateProcessing(); });
        // What the outgoing voice plays on ticks as it would have there.
        if (outgoingSounds.load(std::memory_order_relaxed)) outgoingVoice->krateProcessing();
    }
    if (customFeedbackPlugin) customFeedbackPlugin->krateProcessing();
    processBypassModulations();
}

void VykPlugin::enableBypassModulations(bool enable) { bypassModulationProcessor->setOn(enable); }

bool VykPlugin::areBypassModulationsEnabled() const { return bypassModulationProcessor->isOn(); }

void VykPlugin::processBypassModulations() {
    if (bypassModulationProcessor->isOn()) bypassModulationProcessor->applyModulations();
}

// --- Processing levels ------------------------------------------------------------

void VykPlugin::recreateVoiceManager() {
    if (feedbackHost) {
        // A feedback module's voices belong to its host's: the host rebuilds
        // both.
        feedbackHost->setProcessingLevel(feedbackHost->getProcessingLevel());
        return;
    }
    dropOutgoingVoice();
    setVoiceManager(nullptr);
    setVoiceManager(createVoiceManager());
    if (!parentModule && processingLevel != kPerVoiceLevel) startPermanentVoice();
}

bool VykPlugin::isProcessingLevelSupported(ProcessingLevel level) const {
    const std::uint64_t flags = getPluginInfo().flags;
    if (level == kPreFaderLevel) return (flags & VykPluginInfo::kAllowsLevelLayer) != 0;
    if (level == kPerVoiceLevel) return (flags & VykPluginInfo::kAllowsLevelVoice) != 0;
    return false;
}

void VykPlugin::setProcessingLevel(ProcessingLevel level) {
    processingLevel = level;
    forEachVoice([](VykVoice& voice) { voice.deleteAllModulationLinks(); });
    shutup(false);
    if (events) {
        Corvane::LocalEvents* hub = events;
        stop();
        start(hub);
    }
}

ProcessingLevel VykPlugin::getDefaultProcessingLevel() const {
    return isProcessingLevelSupported(kPreFaderLevel) ? kPreFaderLevel : kPerVoiceLevel;
}

bool VykPlugin::hasContentOnItsWay() const { return false; }

void VykPlugin::takeArrivedContent() {}

void VykPlugin::waitForContent() {}

void VykPlugin::scriptSetProcessingLevel(int level) {
    // Only the three levels exist; a wider number must not wrap onto one.
    if (level < kPerVoiceLevel || level > kPostFaderLevel) return;
    const auto newLevel = static_cast<ProcessingLevel>(level);
    if (!isProcessingLevelSupported(newLevel) || newLevel == processingLevel) return;
    setProcessingLevel(newLevel);
    if (customFeedbackPlugin) customFeedbackPlugin->setProcessingLevel(newLevel);
    // The instrument's structure-changed notification, always by way of the
    // UI-thread queue.
    PluginEvents* hub = getPluginEvents();
    if (currentInstrument && hub)
        Corvane::GlobalEventsQueue::instance().notifyEvent(hub->instrumentStructureChanged, currentInstrument,
                                                           currentInstrument, true);
}

// --- Small virtual operations ----------------------------------------------------

void VykPlugin::ownerLayerPolyphonyChanged() {}

void VykPlugin::setOwnerLayer(VykLayer* layer) {
    ownerLayer = layer;
    if (customFeedbackPlugin) customFeedbackPlugin->setOwnerLayer(layer);
    if (layer) setCurrentInstrument(layer->getCurrentInstrument());
}

void VykPlugin::setCurrentInstrument(VykInstrument* instrument) {
    if (preRenderInstrument != instrument) leavePreRenderList();
    currentInstrument = instrument;
    if (customFeedbackPlugin) customFeedbackPlugin->setCurrentInstrument(instrument);
    joinPreRenderList();
}

void VykPlugin::joinPreRenderList() {
    if (!events || !currentInstrument || preRenderInstrument == currentInstrument) return;
    if ((getPluginInfo().flags & VykPluginInfo::kNeedsPreRender) == 0) return;
    currentInstrument->pluginAddedToStructure(this);
    preRenderInstrument = currentInstrument;
}

void VykPlugin::leavePreRenderList() {
    if (!preRenderInstrument) return;
    preRenderInstrument->pluginRemovedFromStructure(this);
    preRenderInstrument = nullptr;
}

bool VykPlugin::canDeleteChildPlugins() const { return true; }

bool VykPlugin::isExperimental() const { return false; }

bool VykPlugin::canBeSyncedToTempo() const { return false; }

bool VykPlugin::canBeBypassed() const { return true; }

bool VykPlugin::isSyncedToTempo() const { return syncedToTempo; }

void VykPlugin::tempoSyncChanged() {}

void VykPlugin::tempoChanged(float bpm) { (void)bpm; }

void VykPlugin::setSealed(bool value) { sealed = value; }

Corvane::ModulationTarget* VykPlugin::getModulationTargetHandler(int which) {
    return which == 0 ? bypassModulationProcessor.get() : nullptr;
}

bool VykPlugin::readsChannelPressure() const { return false; }

void VykPlugin::preRender(float** inputs, float** outputs, int offset, int frames) {
    (void)inputs;
    (void)outputs;
    (void)offset;
    (void)frames;
}

void VykPlugin::settingsClosed() { notifySettingsChanged(); }

void VykPlugin::notifySettingsChanged() {
    forEachVoice([](VykVoice& voice) { voice.pluginSettingsChanged(); });
}

void VykPlugin::notifyStateLoaded() {
    forEachVoice([](VykVoice& voice) { voice.pluginStateLoaded(); });
}

void VykPlugin::fadeoutAllVoices(int frames) {
    if (frames == 0) {
        shutup(false);
        return;
    }
    forEachPlayingVoice([frames](VykVoice& voice) {
        if (voice.fadeStep <= 0.0f) voice.startFadeout(frames);
    });
}

void VykPlugin::allSoundOff(char channel) {
    if (processingLevel == kPerVoiceLevel)
        Corvane::InternalSynth::allSoundOff(channel);
    else
        allNotesOff(channel);
}

void VykPlugin::clearSound() {
    forEachPlayingVoice([](VykVoice& voice) { voice.clearSound(); });
}

bool VykPlugin::holdsSound() const { return false; }

void VykPlugin::takeOutgoingSound() {
    VykVoice* playing = nullptr;
    forEachPlayingVoice([&playing](VykVoice& voice) {
        if (!playing) playing = &voice;
    });
    if (!outgoingVoice || !playing) {
        clearSound();
        return;
    }
    // A sound taken before and not let go yet goes first: the voice takes
    // over into clean memory.
    if (outgoingSounds.load(std::memory_order_relaxed)) outgoingVoice->dropSound();
    outgoingVoice->takeSoundOf(*playing);
    playing->clearSound();
    outgoingSounds.store(true, std::memory_order_release);
}

void VykPlugin::renderOutgoing(float** buffers, int offset, int frames) {
    if (!outgoingSounds.load(std::memory_order_relaxed) || isBypassed() || frames <= 0) return;
    outgoingVoice->renderMix(buffers, buffers, offset, frames);
}

void VykPlugin::endOutgoingSound() {
    if (!outgoingSounds.load(std::memory_order_relaxed)) return;
    outgoingSounds.store(false, std::memory_order_release);
    outgoingVoice->dropSound();
}

void VykPlugin::dropOutgoingVoice() {
    endOutgoingSound();
    outgoingVoice.reset();
}

void VykPlugin::adoptOutgoingVoice(VykVoice* voice) {
    voice->outgoing = true;
    outgoingVoice.reset(voice);
}

void VykPlugin::settleSmoothing() {
    if (isBypassed()) return;
    forEachPlayingVoice([](VykVoice& voice) {
        voice.applyModulations();
        voice.settleSmoothing();
    });
}

// --- Hub handlers ------------------------------------------------------------------

void VykPlugin::onRequestSetPanelParameter(const void* sender, const PluginEvents::PanelParameter& request) {
    (void)sender;
    if (request.get<0>() == getUID()) setParameter(request.get<1>(), request.get<2>());
}

void VykPlugin::onTempoChanged(const void* sender, const float& bpm) {
    (void)sender;
    if (!toldByInstrument.load(std::memory_order_relaxed)) hearTempo(bpm);
}

void VykPlugin::followHostTempo(float bpm) {
    toldByInstrument.store(true, std::memory_order_relaxed);
    hearTempo(bpm);
    if (customFeedbackPlugin) customFeedbackPlugin->followHostTempo(bpm);
}

void VykPlugin::hearTempo(float bpm) {
    float heard = heardTempo.load(std::memory_order_relaxed);
    if (heard == bpm || !heardTempo.compare_exchange_strong(heard, bpm)) return;
    if (!syncedToTempo) return;
    forEachPlayingVoice([bpm](VykVoice& voice) { voice.tempoChanged(bpm); });
    tempoChanged(bpm);
}

void VykPlugin::onRemovePluginRequested(const void* sender, const std::string& uid) {
    (void)sender;
    if (!customFeedbackPlugin) return;
    if (uid == customFeedbackPlugin->getUID()) {
        setCustomFeedbackPlugin(nullptr);
    } else if (uid == getUID()) {
        // The feedback module goes with its host. The request is raised by
        // value: the handlers may delete the feedback module, and its uid
        // with it.
        const std::string feedbackUid = customFeedbackPlugin->getUID();
        if (PluginEvents* hub = getPluginEvents()) hub->removePluginRequested.notify(this, feedbackUid);
    }
}

// --- Custom feedback module --------------------------------------------------------

void VykPlugin::setCustomFeedbackPlugin(VykPlugin* plugin) {
    VykPlugin* previous = customFeedbackPlugin;
    PluginEvents* hub = getPluginEvents();
    if (plugin) {
        plugin->setOwnerLayer(ownerLayer);
        plugin->setCurrentInstrument(currentInstrument);
        plugin->feedbackHost = this;
        plugin->setProcessingLevel(processingLevel);
        if (events) {
            plugin->start(events);
            if (!previous && hub)
                hub->removePluginRequested +=
                    Poco::priorityDelegate(this, &VykPlugin::onRemovePluginRequested, kRemovePluginPriority);
        }
    } else if (previous && hub) {
        hub->removePluginRequested -=
            Poco::priorityDelegate(this, &VykPlugin::onRemovePluginRequested, kRemovePluginPriority);
    }
    customFeedbackPlugin = plugin;
    restartChildVoices();
    if (previous && previous != plugin) {
        try {
            previous->stop();
        } catch (...) {
            // The module goes all the same.
            Corvane::logCaughtFailure("Stopping a replaced feedback module");
        }
        delete previous;
    }
}

void VykPlugin::notifyCustomFeedbackPluginChanged() { restartChildVoices(); }

void VykPlugin::restartChildVoices() {
    // The outgoing voice lets go of the child it took over with its sound.
    endOutgoingSound();
    forEachPlayingVoice([](VykVoice& voice) {
        if (voice.fadeStep <= 0.0f) voice.customFeedbackPluginChanged();
    });
}

// --- Custom actions ---------------------------------------------------------------

std::string VykPlugin::handleCustomAction(const std::string& action, const std::string& argument) {
    return handleCustomAction(action, std::vector<std::string>{argument});
}

std::string VykPlugin::handleCustomAction(const std::string& action, const std::vector<std::string>& arguments) {
    if (action == "bypass") {
        const bool bypass = arguments.empty() || arguments[0] == "1";
        setParameter(kBypassParameter, bypass ? 0.0f : 1.0f);
        return std::string();
    }
    if (action == "isBypassed") return isBypassed() ? "1" : "0";
    if (action == "isEnabled") return isBypassed() ? "0" : "1";
    if (action == "setParameter") {
        int index = 0;
        float value = 0.0f;
        if (arguments.size() == 2 && parseInt(arguments[0], index) && parseFloat(arguments[1], value))
            setParameter(index, value);
        return std::string();
    }
    if (action == "getParameter") {
        int index = 0;
        if (arguments.size() != 1 || !parseInt(arguments[0], index)) return std::string();
        char text[64];
        std::snprintf(text, sizeof(text), "%.2f", static_cast<double>(getParameter(index)));
        return text;
    }
    if (action == "sync") {
        if (canBeSyncedToTempo()) {
            const bool on = arguments.empty() || arguments[0] == "1";
            setParameter(kTempoSyncParameter, on ? 1.0f : 0.0f);
        }
        return std::string();
    }
    if (action == "applyPresetParameters") {
        int index = 0;
        // A negative index names no set.
        if (arguments.size() == 1 && parseInt(arguments[0], index) && index >= 0)
            applyPresetParameters(static_cast<std::size_t>(index));
        return std::string();
    }
    if (action == "getLayer") return ownerLayer ? ownerLayer->getBracketedUid() : std::string();
    return std::string();
}

// --- Uid ----------------------------------------------------------------------------

std::string VykPlugin::getBracketedUid() const { return "[" + getUID() + "]"; }

bool VykPlugin::modifyUID(const std::string& uid) {
    if (uid == getUID()) return false;
    if (uidRegistry && uidRegistry->find(uid)) return false;
    if (PluginEvents* hub = getPluginEvents())
        hub->requestUidRename.notify(nullptr, PluginEvents::UidRename(getUID(), uid));
    setUID(uid);
    return true;
}

}  // namespace Vyk
