/*
 * Turns 0..1 parameters into the segment lengths, levels and curves of an envelope that each voice
 * runs for itself. The module maps a value to seconds through the limits in its settings, then to
 * control ticks; the voice writes the result into its envelope when a parameter changes, and
 * tick() takes one output from it. Notes, at the per-voice level, and the retrigger parameter open
 * and close the gate. Lengths are stored in ticks, so a change of rate has to recount them in
 * every voice. The preview uses the same seconds and curve amounts but reads the module's
 * parameters, not a voice.
 */
#include "src/products/vykEngine/modulators/VykADSR.h"

#include "src/products/vykEngine/StateRanges.h"
#include "src/products/vykEngine/UnitClamp.h"
#include "src/products/vykEngine/modulators/EnvelopeSampleProvider.h"

#include <algorithm>
#include <cstdint>
#include <cmath>

namespace Vyk {

namespace {

// Indexed by the parameter number less kNumModulatorParameters, in step with the defaults below.
// The delay stands last although its segment is point 0, so a place in this table is not a point
// number; pointOfParameter makes that step.
const char* const kOwnParameterNames[] = {"Attack", "Hold",   "Decay",     "Sustain", "Release",
                                          "Curve1", "Curve2", "Retrigger", "Delay"};
const float kOwnParameterDefaults[] = {0.1f, 0.5f, 0.5f, 0.5f, 0.25f, 0.5f, 0.5f, 0.0f, 0.0f};
const char* const kOutputNames[] = {"Env", "Stage", "Inverted"};

// The point whose segment length a time row sets, or -1.
int pointOfParameter(int parameter) {
    switch (parameter) {
        case VykADSR::kDelayParameter:
            return 0;
        case VykADSR::kAttackParameter:
            return 1;
        case VykADSR::kHoldParameter:
            return 2;
        case VykADSR::kDecayParameter:
            return 3;
        // The release skips a number because the sustain lies between it and the decay, and the
        // sustain has a level but no time parameter.
        case VykADSR::kReleaseParameter:
            return 5;
        default:
            return -1;
    }
}

bool isTimeParameter(int parameter) { return pointOfParameter(parameter) >= 0; }

// The shaping curve (1 - k) x + k (1 - (1 - x)^9) of the preview.
float previewShape(float x, float k) { return (1.0f - k) * x + k * (1.0f - std::pow(1.0f - x, 9.0f)); }

// The envelope's shape from the module's values.
class AdsrShape : public EnvelopeSampleProvider {
public:
    // reloadValues() calls getEnvelopeTimes(), which is still pure virtual while the base is being
    // constructed, so the call belongs here, after adsr is set.
    AdsrShape(const VykADSR* module, int count) : EnvelopeSampleProvider(count), adsr(module) { reloadValues(); }

    // The curves and the sustain are read from the module at every sample, while the breakpoints
    // stay as the last reload left them: a moved sustain shows at once, a moved time only after
    // reloadValues().
    float downShaper(float x) const override { return adsr->previewDownShape(x); }
    float upShaper(float x) const override { return adsr->previewUpShape(x); }
    void getEnvelopeTimes(float* times) const override { adsr->getPreviewTimes(times); }
    float getSustain() const override { return adsr->getPreviewSustain(); }

private:
    const VykADSR* adsr;  // not owned
};

}  // namespace

const VykPluginInfo VykADSR::_pluginInfo{"@ADSR", "Envelope", "Envelopes", 0x1e};

// --- Settings ----------------------------------------------------------------------

VykADSR::AdsrSettings::AdsrSettings() {
    // All limits are in milliseconds. The delay has no minimum: its range starts at 0.
    bind("maxDelayTime", maxDelayTime, 5000.0f, 0.0f, StateRanges::kMaxEnvelopeMs);
    bind("minAttackTime", minAttackTime, 0.25f, 0.0f, StateRanges::kMaxEnvelopeMs);
    bind("maxAttackTime", maxAttackTime, 15000.0f, 0.0f, StateRanges::kMaxEnvelopeMs);
    bind("minHoldTime", minHoldTime, 0.0f, 0.0f, StateRanges::kMaxEnvelopeMs);
    bind("maxHoldTime", maxHoldTime, 15000.0f, 0.0f, StateRanges::kMaxEnvelopeMs);
    bind("minDecayTime", minDecayTime, 1.0f, 0.0f, StateRanges::kMaxEnvelopeMs);
    bind("maxDecayTime", maxDecayTime, 25000.0f, 0.0f, StateRanges::kMaxEnvelopeMs);
    bind("minReleaseTime", minReleaseTime, 1.0f, 0.0f, StateRanges::kMaxEnvelopeMs);
    bind("maxReleaseTime", maxReleaseTime, 25000.0f, 0.0f, StateRanges::kMaxEnvelopeMs);
}

// --- Module ------------------------------------------------------------------------

VykADSR::VykADSR(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykModulator(registry, uid), adsrSettings(new AdsrSettings()) {
    // Both pointers name one object: settings serves the base, adsrSettings gives getEnvelopeTime
    // typed access. Replacing one without the other would put them out of step.
    settings.reset(adsrSettings);
}

VykADSR::~VykADSR() = default;

std::string VykADSR::getPath() const { return _pluginInfo.tag; }

std::string VykADSR::getName() const { return _pluginInfo.name; }

int VykADSR::getNumParameters() const { return kNumParameters; }

std::string VykADSR::getParameterName(int index) const {
    if (index >= kNumModulatorParameters && index < kNumParameters)
        return kOwnParameterNames[index - kNumModulatorParameters];
    return VykModulator::getParameterName(index);
}

float VykADSR::getDefaultParameterValue(int index) const {
    if (index >= kNumModulatorParameters && index < kNumParameters)
        return kOwnParameterDefaults[index - kNumModulatorParameters];
    return VykModulator::getDefaultParameterValue(index);
}

std::string VykADSR::getParameterDisplay(int index, float value) const {
    // A value of 0 is shown as no time at all, even where getEnvelopeTime gives the stage's
    // minimum, such as 0.25 ms for the attack by default.
    if (isTimeParameter(index)) return timeValueDisplay(value == 0.0f ? 0.0f : getEnvelopeTime(index, value));
    if (index == kRetriggerParameter) return value < 0.5f ? "OFF" : "ON";
    return VykModulator::getParameterDisplay(index, value);
}

void VykADSR::render(float** inputs, float** outputs, int offset, int frames) {
    (void)inputs;
    (void)outputs;
    (void)offset;
    (void)frames;
}

Corvane::IVoiceManager* VykADSR::createVoiceManager() { return newVoiceManager<Voice>(); }

ProcessingLevel VykADSR::getDefaultProcessingLevel() const { return kPerVoiceLevel; }

const VykPluginInfo& VykADSR::getPluginInfo() const { return _pluginInfo; }

int VykADSR::getNumModulatorOutputs() const { return kNumOutputs; }

std::string VykADSR::getModulatorOutputName(int output) const {
    if (output < 0 || output >= kNumOutputs) return std::string();
    return kOutputNames[output];
}

bool VykADSR::canBeUsedAsLayerMasterEnv() const { return true; }

void VykADSR::handleEvent(char* midiData) {
    // At any other level notes are dropped here, which leaves the gate to the retrigger parameter.
    if (processingLevel != kPerVoiceLevel) return;
    VykModulator::handleEvent(midiData);
}

void VykADSR::updateSampleRate(float sampleRate) {
    VykModulator::updateSampleRate(sampleRate);
    // The base goes first so that the voices recount their lengths at the new rate. The cast holds
    // because createVoiceManager makes voices of this type.
    forEachVoice([](VykVoice& voice) { static_cast<Voice&>(voice).followProcessingRate(); });
}

float VykADSR::getEnvelopeTime(int parameter, float value) const {
    const AdsrSettings& s = *adsrSettings;
    // The cube gives short times most of the travel. With the default limits an attack value of
    // 0.1 gives 0.25 + 0.001 * 14999.75, about 15.25 ms, and a hold value of 0.5 gives 15000 / 8 =
    // 1875 ms.
    const float x = value * value * value;
    switch (parameter) {
        case kAttackParameter:
            return (s.minAttackTime + x * (s.maxAttackTime - s.minAttackTime)) / 1000.0f;
        case kHoldParameter:
            return (s.minHoldTime + x * (s.maxHoldTime - s.minHoldTime)) / 1000.0f;
        case kDecayParameter:
            return (s.minDecayTime + x * (s.maxDecayTime - s.minDecayTime)) / 1000.0f;
        case kReleaseParameter:
            return (s.minReleaseTime + x * (s.maxReleaseTime - s.minReleaseTime)) / 1000.0f;
        case kDelayParameter:
            return x * s.maxDelayTime / 1000.0f;
        default:
            return 0.0f;
    }
}

int VykADSR::getEnvelopeTicks(int parameter, float value) const {
    const int frames = getControlRate();
    if (frames <= 0) return 0;
    // Frames here are the samples in one control tick. At a rate of 48000 and 16 frames a tick
    // there are 3000 ticks a second, so 15.25 ms becomes 45 ticks, the fraction cut off.
    const double ticks = static_cast<double>(getOversampledSampleRate()) *
                         static_cast<double>(getEnvelopeTime(parameter, value)) / static_cast<double>(frames);
    // Settings out of their sense (negative, huge, not a number) still give
    // a length the envelope can run.
    if (!(ticks > 0.0)) return 0;
    // Casting a larger double to int is undefined, so the ceiling comes before the cast.
    if (ticks >= 2147483647.0) return 2147483647;
    return static_cast<int>(ticks);
}

void VykADSR::getPreviewTimes(float* times) const {
    const auto stageTime = [this](int parameter) {
        const float value = getParameter(parameter);
        // A stage at 0 is drawn with the shortest preview time, not its minimum time. The delay
        // below gets a true 0 instead, so that the attack then starts at the left edge.
        return value == 0.0f ? kShortestPreviewTime : getEnvelopeTime(parameter, value);
    };
    const float delay = getParameter(kDelayParameter);
    times[0] = delay == 0.0f ? 0.0f : getEnvelopeTime(kDelayParameter, delay);
    times[1] = stageTime(kAttackParameter);
    times[2] = stageTime(kHoldParameter);
    times[3] = stageTime(kDecayParameter);
    // The slots follow EnvelopeSampleProvider::Stage. The negative time marks a held sustain: when
    // the other stages add up to 4 s, it is drawn as (4 + 1) * 0.2 = 1 s.
    times[4] = -1.0f;
    times[5] = stageTime(kReleaseParameter);
}

float VykADSR::previewUpShape(float x) const { return previewShape(x, unitClamp(getParameter(kCurve1Parameter))); }

// One curve bends both the decay and the release, as in the voice, which writes this parameter to
// both points.
float VykADSR::previewDownShape(float x) const { return previewShape(x, unitClamp(getParameter(kCurve2Parameter))); }

float VykADSR::getPreviewSustain() const { return unitClamp(getParameter(kSustainParameter)); }

int VykADSR::getNumWaveforms() { return 1; }

Corvane::SampleProvider* VykADSR::getWaveformProvider(int index, int count, int cycles) {
    (void)index;
    (void)cycles;
    // The module keeps no pointer to the provider, so it goes to the caller, who must not read it
    // once this module is gone.
    return new AdsrShape(this, count);
}

std::string VykADSR::getWaveformName(int index) {
    (void)index;
    return getProgramName();
}

// --- Voice -------------------------------------------------------------------------

float VykADSR::Voice::variableShaper(float e, float k) {
    // Each line computes 1 - (1 - x)^3, so the two together give 1 - (1 - e)^9, the preview's
    // curve without a call to pow. For e = 0.5, u is 0.875 and w about 0.998; with k = 0.5 the
    // result is about 0.749.
    const float u = e * e * e - 3.0f * e * e + 3.0f * e;
    const float w = u * u * u - 3.0f * u * u + 3.0f * u;
    return (1.0f - k) * e + k * w;
}

VykADSR::Voice::Voice(Corvane::InternalSynth* module) : ModulatorVoice(module) {
    // Only what no parameter sets is fixed here: the attack climbs to 1, the hold stays there and
    // the release ends at 0. The sustain level, the timed lengths and the curves come through
    // handleParameterChange.
    envelope.sustainPoint = kSustainPoint;
    envelope.loopEnd = Envelope::kNoLoop;
    envelope.pingPong = false;
    envelope.direction = 1;
    envelope.idleOutput = 0.0f;
    envelope.finalLevel = 0.0f;
    envelope.levels[0] = 0.0f;
    envelope.levels[1] = 1.0f;
    envelope.levels[2] = 1.0f;
    envelope.levels[5] = 0.0f;
    envelope.lengths[kSustainPoint] = 1;
}

VykADSR::Voice::~Voice() = default;

float VykADSR::Voice::getModulationValue(int index) {
    switch (index) {
        case kEnvOutput:
            return output;
        case kStageOutput:
            // Scaled by the release's point number: the decay, point 3, reads 0.6 and the release,
            // point 5, reads 1.
            return static_cast<float>(envelope.index) / 5.0f;
        case kInvertedOutput:
            return 1.0f - output;
        default:
            return 0.0f;
    }
}

void VykADSR::Voice::tick() { output = envelope.tick(); }

void VykADSR::Voice::handleParameterChange(int index, float value) {
    if (index < kNumModulatorParameters) {
        ModulatorVoice::handleParameterChange(index, value);
        return;
    }
    switch (index) {
        case kDelayParameter:
        case kAttackParameter:
        case kHoldParameter:
        case kDecayParameter:
        case kReleaseParameter:
            setPointLength(pointOfParameter(index), getADSR()->getEnvelopeTicks(index, value));
            break;
        case kSustainParameter: {
            const float level = unitClamp(value);
            // The decay's end and the sustain share one level, or the output would jump where one
            // hands over to the other. For a decay that started at 1, a new level of 0.3 makes the
            // delta -0.7.
            envelope.levels[3] = level;
            envelope.levels[kSustainPoint] = level;
            // A decay under way ends at the new level.
            if (envelope.running && envelope.index == 3) envelope.segmentDelta = level - envelope.segmentStartLevel;
            break;
        }
        case kCurve1Parameter:
            envelope.curves[1] = unitClamp(value);
            break;
        case kCurve2Parameter:
            envelope.curves[3] = unitClamp(value);
            envelope.curves[kReleasePoint] = unitClamp(value);
            break;
        // Notes move the same gate: after a note has opened it, a value of 0.5 or more does not
        // trigger again, and a value below 0.5 releases the note's envelope. A move from 0.6 to
        // 0.9 does nothing.
        case kRetriggerParameter:
            // Only a change of the gate's state counts.
            if (value >= 0.5f && !envelope.hold)
                trigger();
            else if (value < 0.5f && envelope.hold)
                release();
            break;
        default:
            break;
    }
}

void VykADSR::Voice::setPointLength(int point, int ticks) {
    if (envelope.running && !envelope.done && envelope.index == point) {
        // The segment under way goes on from where it is to its end, over
        // what is left of it in the new length (at least 16 ticks, and no
        // more than an int holds: a stretched segment may have more left
        // than its old length).
        const std::int64_t left =
            static_cast<std::int64_t>(envelope.remaining) - envelope.lengths[point] + static_cast<std::int64_t>(ticks);
        // The ticks already spent still count. With 40 of 100 left, a new length of 200 leaves
        // 140; a new length of 50 would leave -10 and is raised to 16.
        const int remaining = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(16, left), 2147483647));
        envelope.remaining = remaining;
        // The position within the segment runs towards 1 for falling stages too, since the level
        // change is scaled separately. Starting again from the present position avoids a jump.
        envelope.from = envelope.value;
        envelope.to = 1.0f;
        envelope.progress = 0.0f;
        envelope.increment = 1.0f / static_cast<float>(remaining);
    }
    // Stored last, because the sum above needs the old length.
    envelope.lengths[point] = ticks;
}

void VykADSR::Voice::followProcessingRate() {
    for (int parameter : {kDelayParameter, kAttackParameter, kHoldParameter, kDecayParameter, kReleaseParameter}) {
        const int point = pointOfParameter(parameter);
        const int ticks = getADSR()->getEnvelopeTicks(parameter, getModulatedParameterValue(parameter));
        const int old = envelope.lengths[point];
        // An unchanged length must not restart the segment under way.
        if (ticks == old) continue;
        if (envelope.running && !envelope.done && envelope.index == point && old > 0 && envelope.remaining > 0) {
            // What is left of the segment under way lasts as long as before,
            // counted in ticks of the new length.
            const double scaled = std::round(static_cast<double>(envelope.remaining) * ticks / old);
            // Scales the rest instead of counting spent ticks as setPointLength does: with 40 of
            // 100 left and a new length of 200, 80 remain, not 140. The floor of 1 keeps the
            // division below valid when the new length is 0.
            const int remaining = scaled < 1.0 ? 1 : (scaled > 2147483647.0 ? 2147483647 : static_cast<int>(scaled));
            envelope.remaining = remaining;
            envelope.from = envelope.value;
            envelope.to = 1.0f;
            envelope.progress = 0.0f;
            envelope.increment = 1.0f / static_cast<float>(remaining);
        }
        envelope.lengths[point] = ticks;
    }
}

void VykADSR::Voice::started() {
    ModulatorVoice::started();
    // Sets what is read before the first tick, in place of a value left from earlier use: 0 ahead
    // of a delay or attack, 1 when the envelope begins at the hold or decay, otherwise the sustain
    // level.
    if (envelope.lengths[0] != 0 || envelope.lengths[1] != 0)
        output = 0.0f;
    else if (envelope.lengths[2] != 0 || envelope.lengths[3] != 0)
        output = 1.0f;
    else
        output = envelope.levels[kSustainPoint];
}

void VykADSR::Voice::noteOn(char channel, unsigned char note, unsigned char velocity) {
    ModulatorVoice::noteOn(channel, note, velocity);
    if (getModule()->getProcessingLevel() == kPerVoiceLevel) trigger();
}

void VykADSR::Voice::noteOff(char channel, unsigned char note, unsigned char velocity) {
    ModulatorVoice::noteOff(channel, note, velocity);
    if (getModule()->getProcessingLevel() == kPerVoiceLevel) release();
}

bool VykADSR::Voice::isDone() const { return envelope.done; }

void VykADSR::Voice::trigger() {
    envelope.running = true;
    envelope.direction = 1;
    // The first point with a length or a level: the delay when it has one,
    // else the attack.
    int first = 0;
    while (first < kNumPoints - 1 && envelope.lengths[first] == 0 && envelope.levels[first] == 0.0f) ++first;
    // The search ends at point 1 at the latest, because the attack's level of 1 stops it even when
    // its length is 0.
    envelope.startSegmentTo(first, 0.0f);
    // A release that comes before the first tick reads this through presentValue(), so the level
    // of the previous run must not remain.
    envelope.lastOutput = 0.0f;
    envelope.hold = true;
    envelope.done = false;
}

float VykADSR::Voice::presentValue() const {
    if (!envelope.running || envelope.done) return 0.0f;
    // Holding: the sustain level as it is now, even when it changed since
    // the last tick.
    if (envelope.index == kSustainPoint && envelope.hold) return envelope.levels[kSustainPoint];
    return envelope.lastOutput;
}

void VykADSR::Voice::release() {
    // Read before the flags change, since presentValue() depends on them. If the sustain moved
    // from 0.5 to 0.8 since the last tick, the release starts at 0.8; with hold cleared first it
    // would start at 0.5.
    const float from = presentValue();
    envelope.hold = false;
    // Also set for an envelope that never ran or has finished; its release then starts from 0.
    envelope.running = true;
    envelope.done = false;
    envelope.lastOutput = from;
    envelope.release();
}

bool VykADSR::isParameterInEffect(int index) const { return isParameterInEffectHolding(index, HeldValues()); }

bool VykADSR::isParameterInEffectHolding(int index, const HeldValues& held) const {
    if (index == kDecayParameter) {
        // A held value replaces the parameter's own; if the sustain is listed twice, the last
        // entry counts.
        float sustain = getParameter(kSustainParameter);
        for (const auto& h : held)
            if (h.first == kSustainParameter) sustain = h.second;
        // With a sustain of 1 the decay goes from 1 to 1, so its time changes nothing.
        return sustain < 1.0f;
    }
    return VykModulator::isParameterInEffect(index);
}

}  // namespace Vyk
