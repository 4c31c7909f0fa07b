/*
 * Runs a one-shot ramp as a countdown of control ticks, separately for each voice. The module
 * turns a "Time" value into seconds and then ticks. A voice's retrigger() starts a fresh count,
 * recompute() spreads the unfinished part over a new one, and tick() derives the position from the
 * ticks left. Position, remaining, target and step belong together: position equals target -
 * remaining * step up to rounding, so code that changes one must set the others to match. The
 * preview draws the same curve from the module's own parameters without any voice.
 */
#include "src/products/vykEngine/modulators/VykRamp.h"

#include "src/products/vykEngine/StateRanges.h"
#include "src/products/vykEngine/modulators/ShapingCurve.h"

#include <algorithm>
#include <cmath>

namespace Vyk {

namespace {

// Both tables are indexed by row minus kNumModulatorParameters, so their order must follow the
// parameter constants: "Min" is row 7 and sits at 0, "Retrigger" is row 11 and sits at 4.
const char* const kOwnParameterNames[] = {"Min", "Max", "Shape", "Time", "Retrigger"};
const float kOwnParameterDefaults[] = {0.0f, 1.0f, 0.5f, 0.5f, 0.0f};
constexpr double kMostTicks = 2147483647.0;

bool isOwnRow(int index) { return index >= VykModulator::kNumModulatorParameters && index < VykRamp::kNumParameters; }

std::int32_t boundedTicks(double ticks) {
    // Written as a negated comparison so that NaN also ends up as 0 ticks. Both bounds come before
    // the cast because converting an out-of-range double to an integer is undefined. In between
    // the fraction is dropped: 2.9 gives 2.
    if (!(ticks > 0.0)) return 0;
    if (ticks >= kMostTicks) return static_cast<std::int32_t>(kMostTicks);
    return static_cast<std::int32_t>(ticks);
}

}  // namespace

const VykPluginInfo VykRamp::_pluginInfo{"@Ramp", "Ramp", "Envelopes", 0x1e};

VykRamp::VykRampSettings::VykRampSettings() {
    bind("minTime", minTime, 10.0f, 0.0f, StateRanges::kMaxEnvelopeMs);
    bind("maxTime", maxTime, 10000.0f, 0.0f, StateRanges::kMaxEnvelopeMs);
    bind("triggerAtStartup", triggerAtStartup, false);
}

// --- Module ------------------------------------------------------------------------

VykRamp::VykRamp(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykModulator(registry, uid), rampSettings(new VykRampSettings()) {
    // The base's settings take ownership here; rampSettings remains as a typed view of the same
    // object and must not be deleted separately.
    settings.reset(rampSettings);
}

VykRamp::~VykRamp() = default;

std::string VykRamp::getPath() const { return _pluginInfo.tag; }

std::string VykRamp::getName() const { return _pluginInfo.name; }

int VykRamp::getNumParameters() const { return kNumParameters; }

std::string VykRamp::getParameterName(int index) const {
    if (isOwnRow(index)) return kOwnParameterNames[index - kNumModulatorParameters];
    return VykModulator::getParameterName(index);
}

float VykRamp::getDefaultParameterValue(int index) const {
    if (isOwnRow(index)) return kOwnParameterDefaults[index - kNumModulatorParameters];
    return VykModulator::getDefaultParameterValue(index);
}

std::string VykRamp::getParameterDisplay(int index, float value) const {
    if (index == kTimeParameter)
        return isSyncedToTempo() ? tempoSyncedValueDisplay(value) : timeValueDisplay(getTotalTime(value));
    if (index == kRetriggerParameter) return onOffValueDisplay(value);
    return VykModulator::getParameterDisplay(index, value);
}

void VykRamp::render(float** inputs, float** outputs, int offset, int frames) {
    (void)inputs;
    (void)outputs;
    (void)offset;
    (void)frames;
}

Corvane::IVoiceManager* VykRamp::createVoiceManager() { return newVoiceManager<Voice>(); }

bool VykRamp::canBeSyncedToTempo() const { return true; }

const VykPluginInfo& VykRamp::getPluginInfo() const { return _pluginInfo; }

bool VykRamp::canBeUsedAsLayerMasterEnv() const { return false; }

int VykRamp::getNumWaveforms() { return 1; }

Corvane::SampleProvider* VykRamp::getWaveformProvider(int index, int count, int cycles) {
    (void)index;
    // Each call allocates a new preview that the module does not keep. It is computed from the
    // parameter values of that moment.
    return new Preview(this, count, cycles);
}

std::string VykRamp::getWaveformName(int index) {
    (void)index;
    return getName();
}

float VykRamp::getTotalTime(float value) const {
    if (isSyncedToTempo()) return tempoSyncedValueToTime(value);
    // Squaring the value gives finer control over short times. With the default settings, 0.5
    // gives 10 + 9990 * 0.25 = 2507.5 ms, returned as 2.5075 s.
    return (rampSettings->minTime + (rampSettings->maxTime - rampSettings->minTime) * value * value) * 0.001f;
}

std::int32_t VykRamp::getTotalTicks(float value) const {
    const float ticksPerSecond = getOversampledSampleRate() * getInvControlRate();
    // For example, 48000 Hz with one tick per 64 samples is 750 ticks per second, so 2.5075 s
    // gives 1880.625 and is cut to 1880.
    return boundedTicks(static_cast<double>(ticksPerSecond * getTotalTime(value)));
}

// --- Preview -----------------------------------------------------------------------

VykRamp::Preview::Preview(const VykRamp* module, int count, int cycles)
    : ModulatorPreview(count), module(module), cycles(cycles) {
    // Called from this constructor because a virtual call in the base constructor would not reach
    // this override, and module and cycles would not be set yet.
    compute();
}

int VykRamp::Preview::getValuesRange() const { return kRangeUnipolar; }

void VykRamp::Preview::compute() {
    const float minimum = module->getParameter(kMinParameter);
    const float maximum = module->getParameter(kMaxParameter);
    const float shape = 2.0f * module->getParameter(kShapeParameter) - 1.0f;
    const double count = static_cast<double>(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Beyond one cycle the curve has no meaning (it grows without
        // bound): the preview holds its end.
        const float position = static_cast<float>(std::clamp(static_cast<double>(i) * cycles / count, 0.0, 1.0));
        values[i] = minimum + (maximum - minimum) * shapingCurve(position, shape);
    }
}

// --- Voice -------------------------------------------------------------------------

VykRamp::Voice::Voice(Corvane::InternalSynth* module) : ModulatorVoice(module) {}

VykRamp::Voice::~Voice() = default;

float VykRamp::Voice::getModulationValue(int output) {
    (void)output;
    return value;
}

void VykRamp::Voice::tick() {
    if (remaining > 0) {
        --remaining;
        // Never below the start, even where a count of billions of ticks
        // leaves the product a hair above 1.
        position = std::max(0.0f, target - static_cast<float>(remaining) * step);
    }
    // Outside the condition, so a finished ramp still follows modulation of "Min" and "Max".
    updateCurrentValue();
}

void VykRamp::Voice::started() {
    // The base start comes first because it can move the ramp through handleParameterChange; the
    // output is then taken from the resulting position.
    ModulatorVoice::started();
    updateCurrentValue();
}

void VykRamp::Voice::noteOn(char channel, unsigned char note, unsigned char velocity) {
    ModulatorVoice::noteOn(channel, note, velocity);
    if (getRamp()->getRampSettings().triggerAtStartup) retrigger();
}

// Also true for a voice that has never been restarted, since it begins with no ticks left.
bool VykRamp::Voice::isDone() const { return remaining == 0; }

void VykRamp::Voice::pluginSettingsChanged() {
    // Without the setting a running ramp keeps its count, and new time limits apply from the next
    // restart or recompute.
    if (getRamp()->getRampSettings().triggerAtStartup) retrigger();
}

void VykRamp::Voice::handleParameterChange(int index, float parameterValue) {
    switch (index) {
        case kTimeParameter:
            // Uses the value handed in, whereas the tempo callbacks below have to fetch the
            // modulated one themselves.
            recompute(getRamp()->getTotalTicks(parameterValue));
            break;
        case kRetriggerParameter:
            if (parameterValue >= 0.5f) retrigger();
            break;
        default:
            // "Min", "Max" and "Shape" need no action here, because every tick reads them again.
            if (index < kNumModulatorParameters) ModulatorVoice::handleParameterChange(index, parameterValue);
            break;
    }
}

void VykRamp::Voice::tempoChanged(float bpm) {
    (void)bpm;
    // Without tempo sync the duration is unchanged, so this only rounds the remaining ticks again.
    recompute(getRamp()->getTotalTicks(getModulatedParameterValue(kTimeParameter)));
}

void VykRamp::Voice::tempoSyncChanged(bool synced) {
    (void)synced;
    recompute(getRamp()->getTotalTicks(getModulatedParameterValue(kTimeParameter)));
}

void VykRamp::Voice::retrigger() {
    // A ramp shorter than one tick still runs: it reaches its end at the
    // next tick rather than standing at the start.
    const std::int32_t ticks = std::max<std::int32_t>(1, getRamp()->getTotalTicks(getModulatedParameterValue(kTimeParameter)));
    position = 0.0f;
    remaining = ticks;
    total = ticks;
    target = 1.0f;
    step = 1.0f / static_cast<float>(ticks);
    // Puts the start of the ramp on the output at once instead of leaving the old value until the
    // next tick.
    updateCurrentValue();
}

void VykRamp::Voice::recompute(std::int32_t ticks) {
    const double left = 1.0 - static_cast<double>(position);
    // A ramp at its end stays there; any rest of the way, even one that
    // rounds to no tick at the new pace, takes at least one tick, so the
    // ramp lands on its end instead of stopping short of it.
    const std::int32_t rounded = boundedTicks(std::round(static_cast<double>(ticks) * left));
    // At position 0.25 a new duration of 200 ticks leaves 0.75 of the way, so 150 ticks with a
    // step of 0.005; the next tick reaches 0.255. The total becomes these 150, not 200. With
    // nothing left, count and step are 0, which also avoids dividing by zero.
    const std::int32_t count = left > 0.0 ? std::max<std::int32_t>(1, rounded) : 0;
    remaining = count;
    total = count;
    target = 1.0f;
    step = count > 0 ? static_cast<float>(left) / static_cast<float>(count) : 0.0f;
}

void VykRamp::Voice::updateCurrentValue() {
    const float minimum = getModulatedParameterValue(kMinParameter);
    const float maximum = getModulatedParameterValue(kMaxParameter);
    // Maps 0..1 to -1..1, with 0.5 giving 0. "Max" may lie below "Min"; the ramp then falls.
    const float shape = 2.0f * getModulatedParameterValue(kShapeParameter) - 1.0f;
    value = minimum + shapingCurve(position, shape) * (maximum - minimum);
}

}  // namespace Vyk
