#include "src/products/vykEngine/VykModulator.h"

#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykLayer.h"

#include "patterns/Json.h"
#include "src/vstkit/Modulation.h"

#include <Poco/Delegate.h>
#include <Poco/PriorityDelegate.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

namespace Vyk {

namespace {

// The links model is also written by host automation, which whoever applies
// host values (the audio thread at a block's start) does while it holds the
// registry's lock, taken by a try (EngineVst::applyPendingParameterChanges):
// reads and edits of the model hold that lock (at once on that thread,
// which already holds it).
//
// The hub's link requests are never raised under it. A framework delegate
// holds a mutex of its own while it calls its handler, and the handlers
// here take this lock: raising a request with the lock held would order the
// two both ways (a deadlock as soon as a second thread raised the request).
class LinksGuard {
public:
    explicit LinksGuard(const VykPlugin& module) NO_THREAD_SAFETY_ANALYSIS
        : lock(module.getUidRegistry() ? &module.getUidRegistry()->registryLock() : nullptr) {
        if (lock) lock->lock();
    }
    ~LinksGuard() NO_THREAD_SAFETY_ANALYSIS {
        if (lock) lock->unlock();
    }
    LinksGuard(const LinksGuard&) = delete;
    LinksGuard& operator=(const LinksGuard&) = delete;

private:
    Corvane::HeldRecursiveMutex* const lock;
};

}  // namespace


namespace {

const char* const kModulatorParameterNames[VykModulator::kNumModulatorParameters] = {
    "Bypass", "Tempo sync", "Unused", "Mod amount", "Freeze", "unused", "unused"};

bool parseInt(const std::string& text, int& out) { return std::sscanf(text.c_str(), "%d", &out) == 1; }
bool parseFloat(const std::string& text, float& out) { return std::sscanf(text.c_str(), "%f", &out) == 1; }

int saturatedInt(std::int64_t value) {
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// A copy of the rows of `from` in a model of its own.
void copyRows(const Corvane::ModulationLinksModel& from, Corvane::ModulationLinksModel& to) {
    picojson::value rows;
    const_cast<Corvane::ModulationLinksModel&>(from).getState(rows);
    to.setState(rows);
}

}  // namespace

const char* const VykModulator::kNotifyFinalizeLoadState = "FinalizeLoadState";
const std::string VykModulator::kLinksKey = "links";
const std::string VykModulator::kStoredIntegerKey = "o";
const std::string VykModulator::kBipolarKey = "bp";
const std::string VykModulator::kCustomOutputsKey = "customOutputs";

VykModulator::VykModulator(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykPlugin(registry, uid), moduleRegistry(registry) {}

VykModulator::~VykModulator() {
    // The module base's destructor stops with its own stop only: the link
    // handlers must leave the hub here.
    if (isStarted()) stop();
}

// --- Lifecycle -------------------------------------------------------------------

void VykModulator::start(Corvane::LocalEvents* hub) {
    if (!hub) return;
    VykPlugin::start(hub);
    PluginEvents* engineHub = getPluginEvents();
    if (!engineHub) return;
    engineHub->addModulationLink += Poco::delegate(this, &VykModulator::onAddModulationLink);
    engineHub->removeModulationLink += Poco::delegate(this, &VykModulator::onRemoveModulationLink);
    engineHub->removePluginRequested +=
        Poco::priorityDelegate(this, &VykModulator::onRemovePluginRequested, kRemoveLinksPriority);
    engineHub->effectProcessingLevelChanged += Poco::delegate(this, &VykModulator::onEffectProcessingLevelChanged);
    engineHub->modulatorProcessingLevelChanged +=
        Poco::delegate(this, &VykModulator::onModulatorProcessingLevelChanged);
    engineHub->queryModulationLinksForTarget +=
        Poco::delegate(this, &VykModulator::onQueryModulationLinksForTarget);
    engineHub->requestUidRename += Poco::delegate(this, &VykModulator::onRequestUidRename);
    // An envelope takes the empty place of its layer's main envelope.
    if (canBeUsedAsLayerMasterEnv() && ownerLayer && !ownerLayer->getLayerEnvelope()) {
        ownerLayer->setMainEnvelope(this);
        engineHub->layerEnvelopeChanged.notify(this, PluginEvents::LayerEnvelope(ownerLayer, this));
    }
}

void VykModulator::stop() {
    if (PluginEvents* engineHub = getPluginEvents()) {
        engineHub->addModulationLink -= Poco::delegate(this, &VykModulator::onAddModulationLink);
        engineHub->removeModulationLink -= Poco::delegate(this, &VykModulator::onRemoveModulationLink);
        engineHub->removePluginRequested -=
            Poco::priorityDelegate(this, &VykModulator::onRemovePluginRequested, kRemoveLinksPriority);
        engineHub->effectProcessingLevelChanged -=
            Poco::delegate(this, &VykModulator::onEffectProcessingLevelChanged);
        engineHub->modulatorProcessingLevelChanged -=
            Poco::delegate(this, &VykModulator::onModulatorProcessingLevelChanged);
        engineHub->queryModulationLinksForTarget -=
            Poco::delegate(this, &VykModulator::onQueryModulationLinksForTarget);
        engineHub->requestUidRename -= Poco::delegate(this, &VykModulator::onRequestUidRename);
    }
    VykPlugin::stop();
}

void VykModulator::notify(const char* message, void* data) {
    if (message != kNotifyFinalizeLoadState) {
        VykPlugin::notify(message, data);
        return;
    }
    if (!pendingLinks) return;
    // The temporary model turns older rows into the current form.
    Corvane::ModulationLinksModel loaded;
    loaded.setState(*pendingLinks);
    pendingLinks.reset();
    recreateLinks(loaded);
}

// --- Parameters ------------------------------------------------------------------

int VykModulator::getNumInputs() const { return 0; }

int VykModulator::getNumOutputs() const { return 1; }

int VykModulator::getNumParameters() const { return kNumModulatorParameters; }

std::string VykModulator::getParameterName(int index) const {
    if (index >= kNumCommonParameters && index < kNumModulatorParameters) return kModulatorParameterNames[index];
    return VykPlugin::getParameterName(index);
}

float VykModulator::getDefaultParameterValue(int index) const {
    switch (index) {
        case kModAmountParameter:
            return 1.0f;
        case kFreezeParameter:
        case kUnusedParameter5:
        case kUnusedParameter6:
            return 0.0f;
        default:
            return VykPlugin::getDefaultParameterValue(index);
    }
}

bool VykModulator::isParameterBipolar(int index) const {
    if (index == kModAmountParameter) return bipolarMode;
    if (index >= kNumCommonParameters && index < kNumModulatorParameters) return false;
    return VykPlugin::isParameterBipolar(index);
}

bool VykModulator::setBypass(bool bypass) {
    bypassed = bypass;
    return true;
}

std::string VykModulator::getParameterDisplay(int index, float value) const {
    if (index == kFreezeParameter) return value == 0.0f ? "OFF" : "ON";
    return VykPlugin::getParameterDisplay(index, value);
}

// --- State -----------------------------------------------------------------------

void VykModulator::getState(picojson::value& state) const {
    LinksGuard guard(*this);
    VykPlugin::getState(state);
    picojson::value rows;
    links.getState(rows);
    Corvane::Json::setMember(state, kLinksKey, rows);
    Corvane::Json::set(state, kStoredIntegerKey, storedInteger);
    Corvane::Json::set(state, kBipolarKey, bipolarMode);
    if (!customOutputNames.empty()) {
        picojson::array names;
        names.reserve(customOutputNames.size());
        for (const std::string& name : customOutputNames) names.emplace_back(name);
        Corvane::Json::setMember(state, kCustomOutputsKey, picojson::value(std::move(names)));
    }
}

std::size_t VykModulator::savedTextBytes() const {
    LinksGuard guard(*this);
    std::size_t bytes = VykPlugin::savedTextBytes();
    for (std::uint64_t i = 0; i < links.getNumberOfLinks(); ++i)
        bytes += VykInstrument::savedTextBytes(links.getTargetUID(i));
    if (pendingLinks) bytes += VykInstrument::stateTextBytes(*pendingLinks);
    for (const std::string& name : customOutputNames) bytes += VykInstrument::savedTextBytes(name);
    return bytes;
}

std::size_t VykModulator::linkCount() const {
    LinksGuard guard(*this);
    return static_cast<std::size_t>(links.getNumberOfLinks());
}

std::size_t VykModulator::linksNaming(const std::string& uid) const {
    LinksGuard guard(*this);
    std::size_t naming = 0;
    for (std::uint64_t i = 0; i < links.getNumberOfLinks(); ++i)
        if (links.getTargetUID(i) == uid) ++naming;
    return naming;
}

bool VykModulator::setState(const picojson::value& state) {
    removeAllLinks();
    customOutputNames.clear();
    pendingLinks.reset();
    if (!VykPlugin::setState(state)) return false;

    picojson::array rows;
    if (Corvane::Json::read(state, kLinksKey, rows) && !rows.empty())
        pendingLinks.reset(new picojson::value(std::move(rows)));
    Corvane::Json::read(state, kStoredIntegerKey, storedInteger);
    bipolarMode = false;
    Corvane::Json::read(state, kBipolarKey, bipolarMode);
    picojson::array names;
    if (Corvane::Json::read(state, kCustomOutputsKey, names)) {
        // A name of another type stands in as an empty one, so the names
        // after it stay on their outputs.
        for (const picojson::value& name : names)
            customOutputNames.push_back(name.is<std::string>() ? name.get<std::string>() : std::string());
    }
    return true;
}

// --- Processing level --------------------------------------------------------------

void VykModulator::setProcessingLevel(ProcessingLevel level) {
    Corvane::ModulationLinksModel kept;
    copyRows(links, kept);
    if (level == kPerVoiceLevel) {
        // A per-voice modulator drives only modules that run in the same
        // layer voices: all rows of a target that any row rules out go.
        std::set<std::string> refused;
        for (std::uint64_t i = 0; i < kept.getNumberOfLinks(); ++i) {
            const std::string& uid = kept.getTargetUID(i);
            VykPlugin* target = findModule(uid);
            if (!target) continue;
            if (isOwnLayer(target) || kept.getTargetParameter(i) == 0 || belongsToOtherLayer(target) ||
                target->getProcessingLevel() != kPerVoiceLevel)
                refused.insert(uid);
        }
        for (const std::string& uid : refused) kept.removeLinksForTarget(uid);
    }
    VykPlugin::setProcessingLevel(level);
    recreateLinks(kept);
}

// --- Custom actions ------------------------------------------------------------------

std::string VykModulator::handleCustomAction(const std::string& action, const std::vector<std::string>& arguments) {
    if (arguments.size() == 2) {
        int link = 0;
        if (action == "enableModulationLink" && parseInt(arguments[0], link)) {
            enableLink(link, arguments[1] == "1");
            return std::string();
        }
        float amount = 0.0f;
        if (action == "setModulationLinkAmount" && parseInt(arguments[0], link) && parseFloat(arguments[1], amount)) {
            setLinkAmount(link, amount);
            return std::string();
        }
    }
    return VykPlugin::handleCustomAction(action, arguments);
}

// --- Outputs ---------------------------------------------------------------------------

int VykModulator::getNumModulatorOutputs() const { return 1; }

std::string VykModulator::getModulatorOutputName(int output) const {
    (void)output;
    return std::string();
}

float VykModulator::getDefaultModulationValue(int output) const {
    (void)output;
    return 0.0f;
}

float VykModulator::getModulatorGraphicOutput(int output) {
    Corvane::IVoiceManager* manager = getVoiceManager();
    if (manager && manager->getNumPlayingVoices() > 0)
        if (auto* voice = dynamic_cast<ModulatorVoice*>(manager->getPlayingVoice(0)))
            return voice->getModulationValue(output);
    return getDefaultModulationValue(output);
}

bool VykModulator::canBeUsedAsLayerMasterEnv() const { return false; }

int VykModulator::getNumVoices() const { return kDefaultNumVoices; }

bool VykModulator::canCustomizeModulatorOutputNames() const { return false; }

std::string VykModulator::getCustomModulatorOutputName(int output) const {
    if (output < 0 || static_cast<std::size_t>(output) >= customOutputNames.size()) return std::string();
    return customOutputNames[static_cast<std::size_t>(output)];
}

void VykModulator::setCustomModulatorOutputName(int output, const std::string& name) {
    if (output < 0) return;
    const std::size_t index = static_cast<std::size_t>(output);
    if (customOutputNames.size() <= index) customOutputNames.resize(index + 1);
    customOutputNames[index] = name;
}

// --- Hub handlers ----------------------------------------------------------------------

void VykModulator::onRequestUidRename(const void* sender, const PluginEvents::UidRename& rename) {
    LinksGuard guard(*this);
    (void)sender;
    const std::string& oldUid = rename.get<0>();
    const std::string& newUid = rename.get<1>();
    for (std::uint64_t i = 0; i < links.getNumberOfLinks(); ++i)
        if (links.getTargetUID(i) == oldUid) links.setTargetUID(i, newUid);
}

void VykModulator::onRemovePluginRequested(const void* sender, const std::string& uid) {
    LinksGuard guard(*this);
    (void)sender;
    if (links.removeLinksForTarget(uid) > 0) links.notifySizeChanged();
}

void VykModulator::onEffectProcessingLevelChanged(const void* sender,
                                                  const PluginEvents::ProcessingLevelChange& change) {
    (void)sender;
    const std::string& uid = change.get<0>();
    if (!links.hasLinksForTarget(uid)) return;
    if (processingLevel == kPerVoiceLevel && change.get<1>() != kPerVoiceLevel) {
        links.removeLinksForTarget(uid);
        links.notifySizeChanged();
        return;
    }
    // The live links follow the target's new voice structure.
    Corvane::ModulationLinksModel rows;
    copyRows(links, rows);
    recreateLinks(rows);
}

void VykModulator::onModulatorProcessingLevelChanged(const void* sender,
                                                     const PluginEvents::ProcessingLevelChange& change) {
    onEffectProcessingLevelChanged(sender, change);
}

void VykModulator::onAddModulationLink(const void* sender, const PluginEvents::ModulationLinkRequest& request) {
    LinksGuard guard(*this);
    (void)sender;
    if (request.get<0>() != this) return;
    VykPlugin* target = request.get<1>();
    const int parameter = request.get<2>();
    const int output = request.get<3>();
    // A negative index names no parameter and no output: such a request
    // makes no row rather than one that no target could ever read.
    if (!target || parameter < 0 || output < 0) return;

    const std::string& targetUid = target->getUID();
    Corvane::ModulationTarget* handler = target->getModulationTargetHandler(parameter);
    const std::uint64_t row = addLinkRow(target, parameter, output);

    Corvane::IVoiceManager* manager = getVoiceManager();
    auto* source = manager ? dynamic_cast<ModulatorVoice*>(manager->getPoolVoice(0)) : nullptr;
    if (!source) return;
    // The live link is made from the row, so it holds what the row says
    // (its type follows the target module's parameter, not the handler's).
    if (handler) {
        new Corvane::ModulationLink(source, handler, links, row, targetUid);
        return;
    }
    Corvane::IVoiceManager* targetManager = target->getVoiceManager();
    if (targetManager && targetManager->getCapacity() == 1)
        if (auto* targetVoice = dynamic_cast<Corvane::ModulationTarget*>(targetManager->getPoolVoice(0)))
            new Corvane::ModulationLink(source, targetVoice, links, row, targetUid);
    // Otherwise each layer voice links its own voices when a note starts.
}

std::uint64_t VykModulator::addLinkRow(VykPlugin* target, int parameter, int output) {
    const std::uint64_t row = links.addLink();
    links.setTargetUID(row, target->getUID());
    links.setTargetParameter(row, static_cast<std::uint64_t>(parameter));
    links.setSourceIndex(row, static_cast<std::uint64_t>(output));
    links.setLinkType(
        row, target->isParameterBipolar(parameter) ? Corvane::kLinkTypeBipolarOffset : Corvane::kLinkTypeScaleToZero);
    links.notifySizeChangedWithDelay(0);
    return row;
}

void VykModulator::onRemoveModulationLink(const void* sender, const PluginEvents::ModulationLinkIndex& request) {
    LinksGuard guard(*this);
    (void)sender;
    if (request.get<0>() != this) return;
    const std::uint64_t link = request.get<1>();
    // A link that does not exist is not reported as removed.
    if (link >= links.getNumberOfLinks()) return;
    forEachModulatorVoice([link](ModulatorVoice& voice) { voice.removeModulationLink(link); });
    if (PluginEvents* engineHub = getPluginEvents()) {
        PluginEvents::ModulationLinkIndex removed(request);
        engineHub->modulationLinkRemoved.notify(this, removed);
    }
    links.removeLink(link);
    links.notifySizeChanged();
}

void VykModulator::onQueryModulationLinksForTarget(const void* sender, PluginEvents::ModulationLinksQuery& query) {
    (void)sender;
    std::vector<Corvane::ModulationLinkModel>* records = query.get<2>();
    if (!records) return;
    const std::string& uid = query.get<0>();
    const int parameter = query.get<1>();
    for (std::uint64_t i = 0; i < links.getNumberOfLinks(); ++i) {
        if (links.getTargetUID(i) != uid) continue;
        if (parameter != -1 && links.getTargetParameter(i) != parameter) continue;
        Corvane::ModulationLinkModel record;
        record.modulatorUID = getUID();
        record.targetUID = uid;
        record.targetParameter = links.getTargetParameter(i);
        record.sourceIndex = links.getSourceIndex(i);
        record.linkType = links.getLinkType(i);
        record.enabled = links.isEnabled(i);
        record.amount = links.getAmount(i);
        record.min = links.getMin(i);
        record.max = links.getMax(i);
        record.once = links.isOnce(i);
        records->push_back(record);
    }
}

// --- Links -------------------------------------------------------------------------------

void VykModulator::enableLink(int link, bool enabled) {
    LinksGuard guard(*this);
    if (link < 0) return;
    links.setEnabled(static_cast<std::uint64_t>(link), enabled);
    modulationLinkPropertiesUpdated(static_cast<std::uint64_t>(link));
}

void VykModulator::setLinkAmount(int link, float amount) {
    // Any finite number (the parameter it moves is held to 0..1 whatever
    // the link does); one that is not changes nothing.
    if (!std::isfinite(amount)) return;
    LinksGuard guard(*this);
    if (link < 0) return;
    links.setAmount(static_cast<std::uint64_t>(link), amount);
    modulationLinkPropertiesUpdated(static_cast<std::uint64_t>(link));
}

void VykModulator::setLinkMin(int link, float minimum) {
    // Any finite number (the parameter it moves is held to 0..1 whatever
    // the link does); one that is not changes nothing.
    if (!std::isfinite(minimum)) return;
    LinksGuard guard(*this);
    if (link < 0) return;
    links.setMin(static_cast<std::uint64_t>(link), minimum);
    modulationLinkPropertiesUpdated(static_cast<std::uint64_t>(link));
}

void VykModulator::setLinkMax(int link, float maximum) {
    // Any finite number (the parameter it moves is held to 0..1 whatever
    // the link does); one that is not changes nothing.
    if (!std::isfinite(maximum)) return;
    LinksGuard guard(*this);
    if (link < 0) return;
    links.setMax(static_cast<std::uint64_t>(link), maximum);
    modulationLinkPropertiesUpdated(static_cast<std::uint64_t>(link));
}

void VykModulator::modulationLinkPropertiesUpdated(std::uint64_t link) {
    if (link >= links.getNumberOfLinks()) return;
    const Corvane::ModulationLink::LinkProperties properties(links, link);
    Corvane::IVoiceManager* manager = getVoiceManager();
    // Several voices keep their links' values until their next note.
    if (manager && manager->getCapacity() == 1)
        forEachModulatorVoice(
            [&](ModulatorVoice& voice) { voice.setModulationLinkProperties(link, properties); });
    if (properties.enabled) return;
    // The target shows its unmodulated value again.
    VykPlugin* target = findModule(links.getTargetUID(link));
    const std::int64_t parameter = links.getTargetParameter(link);
    if (target && parameter >= 0 && parameter < target->getNumParameters()) {
        const int index = static_cast<int>(parameter);
        target->setParameter(index, target->getParameter(index));
    }
}

void VykModulator::recreateLinks(const Corvane::ModulationLinksModel& from) {
    PluginEvents* engineHub = getPluginEvents();
    if (!engineHub && !Corvane::InternalPlugin::ReadApart::active()) return;
    // The rows are about to change: work on a copy when asked to rebuild
    // from this modulator's own model.
    Corvane::ModulationLinksModel own;
    const Corvane::ModulationLinksModel* rows = &from;
    if (&from == &links) {
        LinksGuard guard(*this);
        copyRows(links, own);
        rows = &own;
    }
    removeAllLinks();
    for (std::uint64_t i = 0; i < rows->getNumberOfLinks(); ++i) {
        VykPlugin* target = findModule(rows->getTargetUID(i));
        if (!target) continue;
        const std::uint64_t before = linkCount();
        const int parameter = saturatedInt(rows->getTargetParameter(i));
        const int output = saturatedInt(rows->getSourceIndex(i));
        if (engineHub) {
            // The add request's own handler, without the links' lock (see
            // LinksGuard): raised on the hub, the request would reach every
            // modulator of the instrument for each link, which only this
            // one takes.
            onAddModulationLink(this, PluginEvents::ModulationLinkRequest(this, target, parameter, output));
        } else if (parameter >= 0 && output >= 0) {
            // A state read apart: the rows alone, as the add request makes
            // them; without voices there is no live link.
            LinksGuard guard(*this);
            addLinkRow(target, parameter, output);
        }
        LinksGuard guard(*this);
        if (links.getNumberOfLinks() <= before) continue;
        const std::uint64_t last = links.getNumberOfLinks() - 1;
        links.setAmount(last, rows->getAmount(i));
        links.setLinkType(last, rows->getLinkType(i));
        links.setEnabled(last, rows->isEnabled(i));
        links.setOnce(last, rows->isOnce(i));
        links.setMax(last, rows->getMax(i));
        links.setMin(last, rows->getMin(i));
        modulationLinkPropertiesUpdated(last);
    }
}

void VykModulator::removeAllLinks() {
    PluginEvents* engineHub = getPluginEvents();
    while (const std::uint64_t count = linkCount()) {
        if (engineHub) {
            // Raised without the links' lock (see LinksGuard).
            PluginEvents::ModulationLinkIndex request(this, static_cast<unsigned>(count - 1));
            engineHub->removeModulationLink.notify(this, request);
        }
        // Not subscribed (not started, or the request went unheard): the
        // rows and live links still go.
        LinksGuard guard(*this);
        if (links.getNumberOfLinks() >= count) removeLinkDirectly(count - 1);
    }
}

void VykModulator::removeLinkDirectly(std::uint64_t link) {
    LinksGuard guard(*this);
    forEachModulatorVoice([link](ModulatorVoice& voice) { voice.removeModulationLink(link); });
    links.removeLink(link);
    links.notifySizeChanged();
}

bool VykModulator::canModulate(VykPlugin* target, std::uint32_t parameter) const {
    return canModulate(target, processingLevel, parameter);
}

bool VykModulator::canModulate(VykPlugin* target, ProcessingLevel level, std::uint32_t parameter) const {
    if (!target) return false;
    if (isOwnLayer(target)) return level == kPreFaderLevel;
    if (belongsToOtherLayer(target)) return false;
    if (level == kPerVoiceLevel && parameter == 0) return false;
    return level == kPreFaderLevel || level == target->getProcessingLevel();
}

// --- Lookups ---------------------------------------------------------------------------------

VykPlugin* VykModulator::findModule(const std::string& uid) const {
    if (!moduleRegistry) return nullptr;
    return dynamic_cast<VykPlugin*>(moduleRegistry->find(uid));
}

bool VykModulator::isOwnLayer(const VykPlugin* target) const {
    // The layer is known here only by its pointer; a layer object starts
    // with its module part, so the complete objects are compared.
    return ownerLayer && target && dynamic_cast<const void*>(target) == static_cast<const void*>(ownerLayer);
}

bool VykModulator::belongsToOtherLayer(const VykPlugin* target) const {
    return ownerLayer && target && target->getOwnerLayer() && target->getOwnerLayer() != ownerLayer;
}

// --- Voice -----------------------------------------------------------------------------------

VykModulator::ModulatorVoice::ModulatorVoice(Corvane::InternalSynth* module) : VykPlugin::VykVoice(module) {}

VykModulator::ModulatorVoice::~ModulatorVoice() = default;

float VykModulator::ModulatorVoice::getGlobalModulationAmount() {
    VykModulator* modulator = getModulator();
    if (modulator->isBypassed()) return modulator->isBipolarMode() ? 0.5f : 0.0f;
    return getModulatedParameterValue(kModAmountParameter);
}

bool VykModulator::ModulatorVoice::getGlobalModulationAmountBipolarMode() { return getModulator()->isBipolarMode(); }

int VykModulator::ModulatorVoice::getNumOutputs() const { return 1; }

bool VykModulator::ModulatorVoice::renderMix(float** inputs, float** outputs, int offset, int frames) {
    (void)inputs;
    (void)outputs;
    (void)offset;
    (void)frames;
    return true;
}

void VykModulator::ModulatorVoice::krateProcessing() {
    VykPlugin::VykVoice::krateProcessing();
    // Frozen at 0.5 and above, and for a value that is not a number.
    if (getModulatedParameterValue(kFreezeParameter) < 0.5f) tick();
}

void VykModulator::ModulatorVoice::bypassChanged(bool bypassed) {
    VykPlugin::VykVoice::bypassChanged(bypassed);
    setActive(!bypassed);
}

void VykModulator::ModulatorVoice::started() {
    setActive(!getModulator()->isBypassed());
    VykPlugin::VykVoice::started();
}

}  // namespace Vyk
