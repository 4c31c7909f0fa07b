/*
 * Produces a stepped random modulation: each voice holds one random number and replaces it when a
 * countdown passes below zero. The module converts "Change speed" into the amount the countdown
 * loses per control tick, and the voice stores that step until the parameter, the tempo or tempo
 * sync changes. The held number stays in its raw unipolar form and is scaled to "Min" and "Max"
 * only when the output is read.
 */
#include "src/products/vykEngine/modulators/VykRandomModulator.h"

#include "src/vstkit/audioDsp/RandomGenerator.h"

#include <cstdio>

namespace Vyk {

namespace {

const char* const kOwnParameterNames[] = {"Min", "Max", "Change speed"};
// A speed of 0 means that, without tempo sync, an unmodulated voice keeps the number drawn at its
// start.
const float kOwnParameterDefaults[] = {0.5f, 1.0f, 0.0f};

bool isOwnRow(int index) {
    return index >= VykModulator::kNumModulatorParameters && index < VykRandomModulator::kNumParameters;
}

}  // namespace

const VykPluginInfo VykRandomModulator::_pluginInfo{"lRAND", "Random", "Math", 0x1e};

VykRandomModulator::VykRandomModulator(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykModulator(registry, uid) {}

VykRandomModulator::~VykRandomModulator() = default;

std::string VykRandomModulator::getPath() const { return _pluginInfo.tag; }

std::string VykRandomModulator::getName() const { return _pluginInfo.name; }

int VykRandomModulator::getNumParameters() const { return kNumParameters; }

std::string VykRandomModulator::getParameterName(int index) const {
    if (isOwnRow(index)) return kOwnParameterNames[index - kNumModulatorParameters];
    return VykModulator::getParameterName(index);
}

float VykRandomModulator::getDefaultParameterValue(int index) const {
    if (isOwnRow(index)) return kOwnParameterDefaults[index - kNumModulatorParameters];
    return VykModulator::getDefaultParameterValue(index);
}

std::string VykRandomModulator::getParameterDisplay(int index, float value) const {
    if (index != kChangeSpeedParameter) return VykModulator::getParameterDisplay(index, value);
    if (isSyncedToTempo()) return tempoSyncedValueDisplay(value);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f Hz", static_cast<double>(getRandomFrequency(value)));
    return text;
}

void VykRandomModulator::render(float** inputs, float** outputs, int offset, int frames) {
    (void)inputs;
    (void)outputs;
    (void)offset;
    (void)frames;
}

Corvane::IVoiceManager* VykRandomModulator::createVoiceManager() { return newVoiceManager<Voice>(); }

bool VykRandomModulator::canBeSyncedToTempo() const { return true; }

const VykPluginInfo& VykRandomModulator::getPluginInfo() const { return _pluginInfo; }

float VykRandomModulator::getRandomFrequency(float value) const {
    if (isSyncedToTempo()) return tempoSyncedValueToFrequency(value);
    // Exactly 0 stops the changes; any value above it gives at least 0.1 Hz. The fourth power
    // leaves fine control at low speeds: 0.5 gives 19.9 * 0.0625 + 0.1 = 1.34 Hz, and 1 gives 20
    // Hz.
    if (value == 0.0f) return 0.0f;
    const float squared = value * value;
    return 19.9f * squared * squared + 0.1f;
}

float VykRandomModulator::getCountdownStep(float value) const {
    // The share of one period that passes per tick. At 48000 Hz, 64 samples per tick and 2 Hz it
    // is 128 / 48000, one new number per 375 ticks.
    return static_cast<float>(getControlRate()) * getRandomFrequency(value) / getOversampledSampleRate();
}

// --- Voice -------------------------------------------------------------------------

VykRandomModulator::Voice::Voice(Corvane::InternalSynth* module) : ModulatorVoice(module) {}

VykRandomModulator::Voice::~Voice() = default;

float VykRandomModulator::Voice::getModulationValue(int output) {
    (void)output;
    const float minimum = getModulatedParameterValue(kMinParameter);
    const float maximum = getModulatedParameterValue(kMaxParameter);
    // Changes of "Min" or "Max" show at the next read without a new draw: a held 0.5 between 0.5
    // and 1 reads as 0.75.
    return minimum + (maximum - minimum) * value;
}

void VykRandomModulator::Voice::tick() {
    countdown -= step;
    if (!(countdown < 0.0f)) return;
    // Adding 1 instead of resetting keeps the overshoot, so the average rate stays right: -0.25
    // continues from 0.75.
    countdown += 1.0f;
    // More than one value due within a tick: one is drawn, the rest lost.
    if (countdown < 0.0f) countdown = 0.0f;
    value = RandomGenerator::nextUnipolar();
}

void VykRandomModulator::Voice::started() {
    value = RandomGenerator::nextUnipolar();
    // A full countdown makes the first number last a whole period. Both fields are set before the
    // base start, so anything it triggers finds them fresh.
    countdown = 1.0f;
    ModulatorVoice::started();
}

void VykRandomModulator::Voice::handleParameterChange(int index, float parameterValue) {
    if (index == kChangeSpeedParameter) {
        // Only the step changes; the countdown goes on from where it stands, so moving the speed
        // neither draws a number nor restarts the period.
        step = getRandom()->getCountdownStep(parameterValue);
        return;
    }
    if (index < kNumModulatorParameters) ModulatorVoice::handleParameterChange(index, parameterValue);
}

void VykRandomModulator::Voice::tempoChanged(float bpm) {
    (void)bpm;
    step = getRandom()->getCountdownStep(getModulatedParameterValue(kChangeSpeedParameter));
}

void VykRandomModulator::Voice::tempoSyncChanged(bool synced) {
    (void)synced;
    // The same parameter value now selects a tempo division instead of a frequency in Hz, or the
    // reverse, so the stored step has to be derived again.
    step = getRandom()->getCountdownStep(getModulatedParameterValue(kChangeSpeedParameter));
}

}  // namespace Vyk
