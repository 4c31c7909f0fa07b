/*
 * Computes a sine and a cosine LFO by turning a vector step by step, so that a control tick costs
 * a few multiplications. The module turns "Speed", its multiplier and the tempo into an angle;
 * each voice keeps that angle as a cosine and sine pair and applies it to its own vector. A
 * parameter, tempo or sync change replaces only the pair, never the vector, so the wave carries on
 * from where it stands. "Min" and "Max" are applied when an output is read, not in the tick.
 */
#include "src/products/vykEngine/modulators/VykFastSineLFO.h"

#include "src/products/vykEngine/StateRanges.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vyk {

namespace {

const char* const kOwnParameterNames[] = {"Unused", "Min", "Max", "Speed", "Speed x"};
const float kOwnParameterDefaults[] = {0.0f, 0.0f, 1.0f, 0.25f, 0.5f};
const char* const kOutputNames[] = {"Sine", "Cos"};
constexpr double kPi = 3.14159265358979323846;
// The largest float below pi.
const float kMostAnglePerTick = std::nextafter(static_cast<float>(kPi), 0.0f);

// Guards both tables above, which are indexed from row 7: row 10 reads entry 3, "Speed". Negative
// indices and those past the last row fall through to the base class.
bool isOwnRow(int index) {
    return index >= VykModulator::kNumModulatorParameters && index < VykFastSineLFO::kNumParameters;
}

}  // namespace

const VykPluginInfo VykFastSineLFO::_pluginInfo{"lFSLFO", "Fast Sine LFO", "LFOs", 0x1e};

VykFastSineLFO::VykFastSineLfoSettings::VykFastSineLfoSettings() {
    bind("minFreq", minFreq, 0.1f, 0.0f, StateRanges::kMaxModulationHz);
    bind("maxFreq", maxFreq, 20.0f, 0.0f, StateRanges::kMaxModulationHz);
}

// --- Module ------------------------------------------------------------------------

VykFastSineLFO::VykFastSineLFO(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykModulator(registry, uid), sineSettings(new VykFastSineLfoSettings()) {
    // The settings object is handed over here; sineSettings stays as a typed view of it and must
    // not be deleted separately.
    settings.reset(sineSettings);
}

VykFastSineLFO::~VykFastSineLFO() = default;

std::string VykFastSineLFO::getPath() const { return _pluginInfo.tag; }

std::string VykFastSineLFO::getName() const { return _pluginInfo.name; }

int VykFastSineLFO::getNumParameters() const { return kNumParameters; }

std::string VykFastSineLFO::getParameterName(int index) const {
    if (isOwnRow(index)) return kOwnParameterNames[index - kNumModulatorParameters];
    return VykModulator::getParameterName(index);
}

float VykFastSineLFO::getDefaultParameterValue(int index) const {
    if (isOwnRow(index)) return kOwnParameterDefaults[index - kNumModulatorParameters];
    return VykModulator::getDefaultParameterValue(index);
}

std::string VykFastSineLFO::getParameterDisplay(int index, float value) const {
    if (index == kSpeedParameter) {
        if (isSyncedToTempo()) return tempoSyncedValueDisplay(value);
        char text[64];
        std::snprintf(text, sizeof text, "%.2f Hz", static_cast<double>(getLfoBaseFrequency(value)));
        return text;
    }
    if (index == kSpeedMultiplierParameter) return speedMultiplierValueDisplay(value);
    return VykModulator::getParameterDisplay(index, value);
}

void VykFastSineLFO::render(float** inputs, float** outputs, int offset, int frames) {
    (void)inputs;
    (void)outputs;
    (void)offset;
    (void)frames;
}

Corvane::IVoiceManager* VykFastSineLFO::createVoiceManager() { return newVoiceManager<Voice>(); }

bool VykFastSineLFO::canBeSyncedToTempo() const { return true; }

const VykPluginInfo& VykFastSineLFO::getPluginInfo() const { return _pluginInfo; }

int VykFastSineLFO::getNumModulatorOutputs() const { return kNumOutputs; }

std::string VykFastSineLFO::getModulatorOutputName(int output) const {
    if (output < 0 || output >= kNumOutputs) return std::string();
    return kOutputNames[output];
}

// The fourth power gives slow rates most of the knob's travel: at the default 0.25 it is 0.0039,
// so 0.1 + 19.9 * 0.0039 gives about 0.18 Hz. Nothing here orders the two limits; with maxFreq
// below minFreq the rate falls as the value rises.
float VykFastSineLFO::getLfoBaseFrequency(float value) const {
    if (isSyncedToTempo()) return tempoSyncedValueToFrequency(value);
    const float squared = value * value;
    return sineSettings->minFreq + (sineSettings->maxFreq - sineSettings->minFreq) * squared * squared;
}

float VykFastSineLFO::getAnglePerTick(float frequency, float multiplier) const {
    const double angle = 2.0 * kPi * static_cast<double>(getControlRate()) * static_cast<double>(frequency) *
                         static_cast<double>(multiplier) / static_cast<double>(getOversampledSampleRate());
    const float rounded = static_cast<float>(angle);
    // The negated comparison also catches zero and negative angles. A result of 0 becomes cosine 1
    // and sine 0 in updateRotation, which leaves the vector where it is.
    if (!std::isfinite(rounded) || !(rounded > 0.0f)) return 0.0f;
    // Half a turn per tick at most. The float nearest pi lies above it,
    // where the sine is negative and the vector would turn backwards.
    return std::min(rounded, kMostAnglePerTick);
}

// --- Voice -------------------------------------------------------------------------

VykFastSineLFO::Voice::Voice(Corvane::InternalSynth* module) : ModulatorVoice(module) {}

VykFastSineLFO::Voice::~Voice() = default;

float VykFastSineLFO::Voice::getModulationValue(int output) {
    float o = 0.0f;
    if (output == kSineOutput)
        o = o0;
    else if (output == kCosOutput)
        o = o1;
    else
        return 0.0f;
    // Read at each call, so a change of either limit shows without a tick. With "Min" above "Max"
    // the wave comes out upside down.
    const float minimum = getModulatedParameterValue(kMinParameter);
    const float maximum = getModulatedParameterValue(kMaxParameter);
    return minimum + (maximum - minimum) * o;
}

void VykFastSineLFO::Voice::tick() {
    // Both products need the old x and y, hence the temporaries.
    const float turnedX = x * a - y * b;
    const float turnedY = x * b + y * a;
    // One Newton step toward 1 / length, accurate only near length 1: a squared length of 1.0002
    // gives g = 0.9999. Without it rounding errors would add up and the amplitude would drift.
    const float g = 1.5f - 0.5f * (turnedX * turnedX + turnedY * turnedY);
    x = turnedX * g;
    y = turnedY * g;
    o0 = (x + 1.0f) * 0.5f;
    o1 = (y + 1.0f) * 0.5f;
}

void VykFastSineLFO::Voice::handleParameterChange(int index, float value) {
    switch (index) {
        case kSpeedParameter:
            // The new value comes as the argument and the other factor is looked up: "Speed" as
            // the voice's modulated value, "Speed x" as the module's own.
            updateRotation(value, getSineLFO()->getParameter(kSpeedMultiplierParameter));
            break;
        case kSpeedMultiplierParameter:
            updateRotation(getModulatedParameterValue(kSpeedParameter), value);
            break;
        default:
            if (index < kNumModulatorParameters) ModulatorVoice::handleParameterChange(index, value);
            break;
    }
}

void VykFastSineLFO::Voice::started() {
    ModulatorVoice::started();
    x = 1.0f;
    y = 0.0f;
    // What tick() would derive from (1, 0), so the outputs are right before the first tick.
    o0 = 1.0f;
    o1 = 0.5f;
}

void VykFastSineLFO::Voice::tempoChanged(float bpm) {
    (void)bpm;
    // The tempo is not taken from the argument: getLfoBaseFrequency works it in when synced.
    // Unsynced, this arrives at the same rotation again.
    updateRotation(getModulatedParameterValue(kSpeedParameter), getSineLFO()->getParameter(kSpeedMultiplierParameter));
}

void VykFastSineLFO::Voice::tempoSyncChanged(bool synced) {
    (void)synced;
    updateRotation(getModulatedParameterValue(kSpeedParameter), getSineLFO()->getParameter(kSpeedMultiplierParameter));
}

void VykFastSineLFO::Voice::updateRotation(float speed, float multiplier) {
    VykFastSineLFO* module = getSineLFO();
    const float angle =
        module->getAnglePerTick(module->getLfoBaseFrequency(speed), module->speedMultiplierCoefficient(multiplier));
    a = std::cos(angle);
    b = std::sin(angle);
}

}  // namespace Vyk
