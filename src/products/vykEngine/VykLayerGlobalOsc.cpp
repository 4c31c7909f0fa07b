// The layer's global oscillator parameters: a silent oscillator module whose
// "Pitch", "Tune" and "Pitch Shift" every oscillator voice of the layer adds,
// per layer voice.

#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/VykLayerVoice.h"

#include <Poco/Delegate.h>

namespace Vyk {

const VykPluginInfo VykLayer::LayerGlobalOscParameters::_pluginInfo{"@LayerGlobalOscParameters", "GlobalOsc", "",
                                                                    0x0a};
// This suffix is 20 bytes long and counts towards the limit checked in uidFor().
const char* const VykLayer::LayerGlobalOscParameters::kUidSuffix = ".oscGlobalParameters";

// The layer pointer is used unchecked here and in onRequestUidRename(), so it must not be null and
// must outlive the subscription.
VykLayer::LayerGlobalOscParameters::LayerGlobalOscParameters(Corvane::InternalPluginRegistry* registry,
                                                             VykLayer* layer)
    : VykOsc(registry, uidFor(layer->getUID())), layer(layer) {
    // Its voices come only from the layer voices.
    feedbackHost = layer;
    setOwnerLayer(layer);
    setCurrentInstrument(layer->getCurrentInstrument());
}

VykLayer::LayerGlobalOscParameters::~LayerGlobalOscParameters() {
    // Stopping has to happen here: once the base destructor runs, a virtual stop() no longer
    // reaches this class, and the delegate holding this object would stay subscribed.
    if (isStarted()) stop();
}

void VykLayer::LayerGlobalOscParameters::start(Corvane::LocalEvents* hub) {
    if (!hub) return;
    VykOsc::start(hub);
    if (PluginEvents* engineHub = getPluginEvents())
        engineHub->requestUidRename += Poco::delegate(this, &LayerGlobalOscParameters::onRequestUidRename);
}

void VykLayer::LayerGlobalOscParameters::stop() {
    // The reverse order of start(): the subscription is removed before the base class stops.
    if (PluginEvents* engineHub = getPluginEvents())
        engineHub->requestUidRename -= Poco::delegate(this, &LayerGlobalOscParameters::onRequestUidRename);
    VykOsc::stop();
}

std::string VykLayer::LayerGlobalOscParameters::getPath() const { return _pluginInfo.tag; }
std::string VykLayer::LayerGlobalOscParameters::getName() const { return _pluginInfo.name; }
const VykPluginInfo& VykLayer::LayerGlobalOscParameters::getPluginInfo() const { return _pluginInfo; }

void VykLayer::LayerGlobalOscParameters::render(float** inputs, float** outputs, int offset, int frames) {
    renderMix(inputs, outputs, offset, frames);
}

Corvane::IVoiceManager* VykLayer::LayerGlobalOscParameters::createVoiceManager() { return newVoiceManager<Voice>(); }

// A layer uid "A" gives "A.oscGlobalParameters".
std::string VykLayer::LayerGlobalOscParameters::uidFor(const std::string& layerUid) {
    // A name a state may hold: a layer's uid too long to lend its own gets
    // a new one.
    const std::string uid = layerUid + kUidSuffix;
    return uid.size() <= VykInstrument::kMaxNameBytes ? uid : newUID() + kUidSuffix;
}

void VykLayer::LayerGlobalOscParameters::onRequestUidRename(const void*, const PluginEvents::UidRename& rename) {
    // The event carries renames of other modules too. The match works only while the layer still
    // has its old uid.
    if (rename.get<0>() != layer->getUID()) return;
    const std::string previous = getUID();
    const std::string renamed = uidFor(rename.get<1>());
    if (renamed == previous) return;
    setUID(renamed);
    // This notification also comes back to this handler, where the first check ends it: the old
    // name passed is this module's, not the layer's.
    if (PluginEvents* engineHub = getPluginEvents())
        engineHub->requestUidRename.notify(this, PluginEvents::UidRename(previous, renamed));
}

// --- Voice ---------------------------------------------------------------------------------

VykLayer::LayerGlobalOscParameters::Voice::Voice(Corvane::InternalSynth* module) : VykOsc::OscVoice(module) {}

VykLayer::LayerGlobalOscParameters::Voice::~Voice() = default;

void VykLayer::LayerGlobalOscParameters::Voice::noteOn(char channel, unsigned char note, unsigned char velocity) {
    // The call names VykPlugin::VykVoice directly and so passes over OscVoice.
    VykPlugin::VykVoice::noteOn(channel, note, velocity);
    // Cleared for each note, so that nothing kept from the voice's previous note carries over.
    sustainedNoteOffVelocity = 0;
}

// Leaves the buffers untouched; the result tells whether the note is on, not whether anything was
// written.
bool VykLayer::LayerGlobalOscParameters::Voice::renderMix(float**, float**, int, int) { return noteIsOn; }

void VykLayer::LayerGlobalOscParameters::Voice::handleParameterChange(int index, float value) {
    switch (index) {
        case kBypassParameter: VykPlugin::VykVoice::handleParameterChange(index, value); break;
        case kPitchParameter:
        // Both parameters end in the same call, which passes the changed value but not which of
        // the two it belongs to.
        case kTuneParameter:
            // The cast gives null when there is no parent voice or it is of another type; the
            // change is then dropped.
            if (auto* parent = dynamic_cast<Vyk::Voice*>(parentVoice)) parent->notifyGlobalOscFineTuneChanged(value);
            break;
        case kPitchShiftParameter:
            if (auto* parent = dynamic_cast<Vyk::Voice*>(parentVoice)) parent->notifyGlobalOscPitchShiftChanged(value);
            break;
        // Other parameters are ignored here, not handed to the base class.
        default: break;
    }
}

}  // namespace Vyk
