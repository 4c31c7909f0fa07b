/*
 * Feeds a voice's "Amount" through a low-pass and hands the result out as the modulation value.
 * The module turns "Time" into milliseconds, then into a filter pole. A parameter change only sets
 * the voice's pole or target; tick() moves the filter and stores its output, which
 * getModulationValue returns until the next tick.
 */
#include "src/products/vykEngine/modulators/VykSmoother.h"

#include "src/products/vykEngine/StateRanges.h"

#include <cmath>

namespace Vyk {

namespace {

const char* const kOwnParameterNames[] = {"Time", "Amount"};
const float kOwnParameterDefaults[] = {0.5f, 0.0f};

// Guards the two tables above, which are indexed from the first row after the modulator's own: row
// 7 reads entry 0, row 8 entry 1. Other rows go to the base class.
bool isOwnRow(int index) {
    return index >= VykModulator::kNumModulatorParameters && index < VykSmoother::kNumParameters;
}

}  // namespace

const VykPluginInfo VykSmoother::_pluginInfo{"@SMO", "Smoother", "Utility", 0x1e};

VykSmoother::SmootherSettings::SmootherSettings() {
    bind("minDelayTime", minDelayTime, 1.0f, 0.0f, StateRanges::kMaxSmoothingMs);
    bind("maxDelayTime", maxDelayTime, 1000.0f, 0.0f, StateRanges::kMaxSmoothingMs);
}

// --- Module ------------------------------------------------------------------------

VykSmoother::VykSmoother(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykModulator(registry, uid), smootherSettings(new SmootherSettings()) {
    // Hands ownership to settings; smootherSettings stays a plain typed pointer into it, valid
    // only while settings keeps this object.
    settings.reset(smootherSettings);
}

VykSmoother::~VykSmoother() = default;

std::string VykSmoother::getPath() const { return _pluginInfo.tag; }

std::string VykSmoother::getName() const { return _pluginInfo.name; }

int VykSmoother::getNumParameters() const { return kNumParameters; }

std::string VykSmoother::getParameterName(int index) const {
    if (isOwnRow(index)) return kOwnParameterNames[index - kNumModulatorParameters];
    return VykModulator::getParameterName(index);
}

float VykSmoother::getDefaultParameterValue(int index) const {
    if (isOwnRow(index)) return kOwnParameterDefaults[index - kNumModulatorParameters];
    return VykModulator::getDefaultParameterValue(index);
}

bool VykSmoother::isParameterBipolar(int index) const {
    (void)index;
    return false;
}

std::string VykSmoother::getParameterDisplay(int index, float value) const {
    if (index == kTimeParameter) return timeValueDisplay(getSmoothingTime(value) / 1000.0f);
    return VykModulator::getParameterDisplay(index, value);
}

void VykSmoother::render(float** inputs, float** outputs, int offset, int frames) {
    (void)inputs;
    (void)outputs;
    (void)offset;
    (void)frames;
}

Corvane::IVoiceManager* VykSmoother::createVoiceManager() { return newVoiceManager<Voice>(); }

const VykPluginInfo& VykSmoother::getPluginInfo() const { return _pluginInfo; }

float VykSmoother::getSmoothingTime(float value) const {
    const SmootherSettings& s = *smootherSettings;
    // The cube gives short times most of the travel: with the defaults, 0.5 gives 1 + 999 x 0.125
    // = 125.875 ms.
    const float time = s.minDelayTime + (s.maxDelayTime - s.minDelayTime) * value * value * value;
    // Written so that a NaN also ends as 0.
    return time > 0.0f ? time : 0.0f;
}

float VykSmoother::getSmoothingPole(float value) const {
    const float time = getSmoothingTime(value);
    if (time == 0.0f) return 0.0f;
    // At a rate of 48000 and 64 frames per tick, 125.875 ms is about 94.4 ticks, which gives a
    // pole of about 0.936.
    const float ticks = time / 1000.0f * getOversampledSampleRate() / static_cast<float>(getControlRate());
    // No tick at all within the time (or no rate): follow at once.
    if (!(ticks > 0.0f)) return 0.0f;
    return std::exp(-6.28318548f / ticks);
}

// --- Voice -------------------------------------------------------------------------

VykSmoother::Voice::Voice(Corvane::InternalSynth* module) : ModulatorVoice(module) {}

VykSmoother::Voice::~Voice() = default;

float VykSmoother::Voice::getModulationValue(int index) {
    (void)index;
    return output;
}

// The filter advances here and not in getModulationValue, so reading the value several times
// within a tick does not speed up the smoothing.
void VykSmoother::Voice::tick() { output = smoother.next(); }

void VykSmoother::Voice::handleParameterChange(int index, float value) {
    switch (index) {
        case kTimeParameter:
            smoother.setPole(getSmootherModule()->getSmoothingPole(value));
            break;
        case kAmountParameter:
            smoother.setTarget(value);
            break;
        default:
            // Only the modulator's shared rows reach the base; an index past "Amount" is ignored.
            if (index < kNumModulatorParameters) ModulatorVoice::handleParameterChange(index, value);
            break;
    }
}

void VykSmoother::Voice::started() {
    ModulatorVoice::started();
    // Both filter and output are set, because a read before the first tick would otherwise still
    // see the value left by the voice's previous use.
    smoother.jumpTo(getModulatedParameterValue(kAmountParameter));
    output = smoother.target;
}

}  // namespace Vyk
