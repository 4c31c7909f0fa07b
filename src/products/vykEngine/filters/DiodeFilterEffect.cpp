/*
 * Presents a diode ladder low pass as an effect module and carries its parameter changes to the
 * voices. The base class holds the values; this class adds names, defaults and texts for its own
 * rows and hands other indices on. A user's move of cutoff or resonance first sends the voices a
 * ramp length, then reaches the base. Until start() has run the glide is off and that length is 0.
 */
#include "src/products/vykEngine/filters/DiodeFilterEffect.h"

#include "src/products/vykEngine/effects/DiodeFilterVoice.h"

#include <cmath>

namespace Vyk {

const VykPluginInfo DiodeFilterEffect::_pluginInfo{"@DIOD", "Diode Low Pass", "Filters", 0x1e};

DiodeFilterEffect::DiodeFilterEffect(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykEffect(registry, uid) {}

DiodeFilterEffect::~DiodeFilterEffect() = default;

void DiodeFilterEffect::start(Corvane::LocalEvents* events) {
    VykEffect::start(events);
    glide.start(getInvControlRate());
}

std::string DiodeFilterEffect::getPath() const { return _pluginInfo.tag; }
std::string DiodeFilterEffect::getName() const { return _pluginInfo.name; }
const VykPluginInfo& DiodeFilterEffect::getPluginInfo() const { return _pluginInfo; }

int DiodeFilterEffect::getNumParameters() const { return Filter::kNumFilterParameters; }

std::string DiodeFilterEffect::getParameterName(int index) const {
    switch (index) {
        case kCutoffParameter:
            return "Cutoff";
        case kRezParameter:
            return "Rez";
        case kUnusedFilterParameter:
            return "";
        default:
            return VykEffect::getParameterName(index);
    }
}

float DiodeFilterEffect::getDefaultParameterValue(int index) const {
    switch (index) {
        case kCutoffParameter:
        case kRezParameter:
        case kUnusedFilterParameter:
            return 0.5f;
        default:
            return VykEffect::getDefaultParameterValue(index);
    }
}

bool DiodeFilterEffect::isParameterBipolar(int index) const {
    (void)index;
    return false;
}

std::string DiodeFilterEffect::getParameterDisplay(int index, float value) const {
    // The default 0.5 is note 63.5, 5.5 semitones below 69, and so shows about 560 Hz.
    if (index == kCutoffParameter) return Filter::frequencyDisplay(Filter::ladderCutoffFrequency(value));
    return VykEffect::getParameterDisplay(index, value);
}

void DiodeFilterEffect::setParameter(int index, float value) {
    // Asked before the base stores the value: afterwards old and new would be equal and no move
    // would be seen.
    if (isUserGlided(index, value)) {
        // At 128 frames a control period, cutoff gets 16 * 128 = 2048 frames and resonance 4 * 128
        // = 512.
        const int frames = glide.framesOf(index, getControlRate());
        forEachPlayingVoice(
            [index, frames](VykVoice& voice) { static_cast<Voice&>(voice).userValueSet(index, frames); });
        if (hasOutgoingSound()) static_cast<Voice*>(getOutgoingVoice())->userValueSet(index, frames);
    }
    VykEffect::setParameter(index, value);
}

bool DiodeFilterEffect::setProgramState(const picojson::value& state, bool wholeState) {
    // While this lives framesOf() answers 0; its destructor restores the earlier setting on every
    // way out, exceptions included.
    Filter::CutoffResonanceGlide::Suspend suspended(glide);
    return VykEffect::setProgramState(state, wholeState);
}

Corvane::IVoiceManager* DiodeFilterEffect::createVoiceManager() { return newVoiceManager<Voice>(); }

void DiodeFilterEffect::updateSampleRate(float sampleRate) {
    // The base goes first, so the new rate is set before the voices are told to follow it.
    VykEffect::updateSampleRate(sampleRate);
    forEachVoice([](VykVoice& voice) { static_cast<Voice&>(voice).followProcessingRate(); });
}

Filter::VoiceGlide::Work DiodeFilterEffect::getGlideWork() const {
    Filter::VoiceGlide::Work work;
    forEachVoice([&work](VykVoice& voice) { work += static_cast<Voice&>(voice).getGlide().getWork(); });
    return work;
}

bool DiodeFilterEffect::isUserGlided(int index, float value) const {
    // Clamping comes before the comparison, so 1.3 against a held 1.0 is no move.
    return (index == kCutoffParameter || index == kRezParameter) && std::isfinite(value) &&
           Filter::unitClamp(value) != VykEffect::getParameter(index);
}

}  // namespace Vyk
