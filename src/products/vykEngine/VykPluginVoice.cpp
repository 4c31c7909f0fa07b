#include "src/products/vykEngine/VykPlugin.h"
#include "src/vstkit/Prefetch.h"

#include <algorithm>
#include <limits>

namespace Vyk {

// --- VykVoice ----------------------------------------------------------------------

VykPlugin::VykVoice::VykVoice(Corvane::InternalSynth* module) : Corvane::IVoiceWithFadeout(module) {
    const int count = module ? module->getNumParameters() : 0;
    setNumParams(count > 0 ? static_cast<uint64_t>(count) : 0);
}

VykPlugin::VykVoice::~VykVoice() = default;

void VykPlugin::VykVoice::setModulatedParameterValue(int index, float value) {
    if (getModulatedParameterValue(index) == value) return;
    Corvane::ModulationTarget::setModulatedParameterValue(index, value);
    handleParameterChange(index, value);
}

float VykPlugin::VykVoice::getBaseParameterValue(int index) const {
    return owner ? owner->getParameter(index) : 0.0f;
}

bool VykPlugin::VykVoice::isParameterBipolar(int index) const {
    return owner ? owner->isParameterBipolar(index) : false;
}

void VykPlugin::VykVoice::krateProcessing() { applyModulations(); }

void VykPlugin::VykVoice::pluginSettingsChanged() {}

void VykPlugin::VykVoice::pluginStateLoaded() {}

void VykPlugin::VykVoice::readyToPlay() {}

bool VykPlugin::VykVoice::renderMixTogether(VykVoice&, float**, float**, int) { return false; }

bool VykPlugin::VykVoice::renderMixFour(VykVoice* const[3], float** const[4], int) { return false; }

bool VykPlugin::VykVoice::renderMixEight(VykVoice* const[7], float** const[8], int) { return false; }

void VykPlugin::VykVoice::prefetchForRender(int, int stage) const {
    if (stage == 0) {
        Corvane::prefetchRecord(this, 4 * Corvane::kCacheLineBytes);
    } else if (stage == 1) {
        prefetchValues();
        prefetchLinks(0);
    } else if (stage == 2) {
        prefetchLinks(1);
    }
}

void VykPlugin::VykVoice::started() {
    const int count = static_cast<int>(getNumParams());
    for (int i = 0; i < count; ++i)
        Corvane::ModulationTarget::setModulatedParameterValue(i, getBaseParameterValue(i));
    Corvane::IVoiceWithFadeout::started();
    endChildVoice();
    VykPlugin* module = getModule();
    childPending = module && module->getCustomFeedbackPlugin();
    applyAllParameters();
}

void VykPlugin::VykVoice::noteOn(char channel, unsigned char note, unsigned char velocity) {
    Corvane::IVoiceWithFadeout::noteOn(channel, note, velocity);
    if (!childPending) return;
    childPending = false;
    startChildVoice(note, static_cast<char>(velocity), static_cast<unsigned char>(channel));
}

void VykPlugin::VykVoice::noteOff(char channel, unsigned char note, unsigned char velocity) {
    Corvane::IVoiceWithFadeout::noteOff(channel, note, velocity);
    if (!childPending) return;
    // A voice started in its release: so is its child.
    childPending = false;
    startChildVoice(note, static_cast<char>(-static_cast<int>(velocity)), static_cast<unsigned char>(channel));
}

void VykPlugin::VykVoice::applyAllParameters() {
    const int count = static_cast<int>(getNumParams());
    for (int i = 0; i < count; ++i) {
        // NaN equals no value, not even a stored NaN: every parameter
        // reaches handleParameterChange once, whatever a preset stored.
        Corvane::ModulationTarget::setModulatedParameterValue(i, std::numeric_limits<float>::quiet_NaN());
        setModulatedParameterValue(i, getBaseParameterValue(i));
    }
    applyModulations();
}

void VykPlugin::VykVoice::customFeedbackPluginChanged() {
    endChildVoice();
    childPending = false;
    startChildVoice(note, static_cast<char>(velocity), static_cast<unsigned char>(channel));
}

void VykPlugin::VykVoice::endChildVoice() {
    // The feedback module's manager does not render its voices (their host
    // voices do), so it never retires them: the child goes back to its pool
    // here, or the pool would run dry after as many notes as it holds.
    if (Corvane::IVoice* child = childVoice) {
        childVoice = nullptr;
        child->releaseToPool();
    }
}

void VykPlugin::VykVoice::startChildVoice(unsigned char note, char velocity, unsigned char channel) {
    VykPlugin* module = getModule();
    VykPlugin* feedback = module ? module->getCustomFeedbackPlugin() : nullptr;
    childVoice = feedback ? feedback->startVoice(note, velocity, channel, this) : nullptr;
}

void VykPlugin::VykVoice::donePlaying() {
    deleteAllModulationLinks();
    Corvane::IVoiceWithFadeout::donePlaying();
    childPending = false;
    endChildVoice();
}

void VykPlugin::VykVoice::bypassChanged(bool bypassed) {
    if (!bypassed || !childVoice) return;
    auto* child = static_cast<VykVoice*>(childVoice);
    VykPlugin* childModule = child->getModule();
    if (childModule && !childModule->isBypassed()) {
        child->bypassChanged(true);
        child->bypassChanged(false);
    }
}

void VykPlugin::VykVoice::clearSound() {
    if (childVoice) static_cast<VykVoice*>(childVoice)->clearSound();
}

void VykPlugin::VykVoice::takeSoundOf(VykVoice& from) {
    // The values only: what the concrete voice derived from them comes with
    // its own state.
    const int count = static_cast<int>(std::min(getNumParams(), from.getNumParams()));
    for (int i = 0; i < count; ++i)
        Corvane::ModulationTarget::setModulatedParameterValue(i, from.getModulatedParameterValue(i));
    // The feedback module's voice that follows `from` goes on as the
    // feedback module's own outgoing voice, which follows this one.
    childVoice = nullptr;
    auto* child = static_cast<VykVoice*>(from.childVoice);
    VykPlugin* feedback = child ? child->getModule() : nullptr;
    if (feedback && feedback->outgoingVoice) {
        if (feedback->outgoingSounds.load(std::memory_order_relaxed)) feedback->outgoingVoice->dropSound();
        feedback->outgoingVoice->takeSoundOf(*child);
        feedback->outgoingSounds.store(true, std::memory_order_release);
        childVoice = feedback->outgoingVoice.get();
    }
}

void VykPlugin::VykVoice::dropSound() {
    // The child taken over is the feedback module's outgoing voice, not a
    // voice of its pool: it only lets go too.
    if (auto* child = static_cast<VykVoice*>(childVoice)) {
        childVoice = nullptr;
        if (child->isOutgoing()) {
            child->getModule()->outgoingSounds.store(false, std::memory_order_release);
            child->dropSound();
        }
    }
    clearSound();
}

void VykPlugin::VykVoice::settleSmoothing() {
    if (childVoice) static_cast<VykVoice*>(childVoice)->settleSmoothing();
}

void VykPlugin::VykVoice::handleParameterChange(int index, float value) {
    if (index != kBypassParameter) return;
    const bool bypassed = value < 0.5f;
    VykPlugin* module = getModule();
    if (module && bypassed != module->isBypassed()) bypassChanged(bypassed);
}

void VykPlugin::VykVoice::bendChanged(float bend) { (void)bend; }

void VykPlugin::VykVoice::tempoChanged(float bpm) { (void)bpm; }

void VykPlugin::VykVoice::tempoSyncChanged(bool synced) { (void)synced; }

void VykPlugin::VykVoice::childVoiceDonePlaying(Corvane::IVoice* child) {
    if (child == childVoice) childVoice = nullptr;
}

void VykPlugin::VykVoice::childVoiceDeleted(Corvane::IVoice* child) {
    if (child == childVoice) childVoice = nullptr;
}

// --- Bypass modulation processor -----------------------------------------------------

VykPlugin::VykBypassModulationProcessor::VykBypassModulationProcessor(VykPlugin* owner) : module(owner) {
    setNumParams(1);
}

VykPlugin::VykBypassModulationProcessor::~VykBypassModulationProcessor() = default;

void VykPlugin::VykBypassModulationProcessor::setModulatedParameterValue(int index, float value) {
    if (index != kBypassParameter || !module) return;
    const bool bypassed = value < 0.5f;
    if (bypassed == module->isBypassed()) return;
    module->setBypass(bypassed);
    module->forEachPlayingVoice([bypassed](VykVoice& voice) { voice.bypassChanged(bypassed); });
}

float VykPlugin::VykBypassModulationProcessor::getBaseParameterValue(int index) const {
    return module ? module->getParameter(index) : 0.0f;
}

bool VykPlugin::VykBypassModulationProcessor::isParameterBipolar(int index) const {
    (void)index;
    return true;
}

}  // namespace Vyk
