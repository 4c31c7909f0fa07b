/*
 * Applies stereo balance as two smoothed channel gains. The module supplies the law's shape and
 * its centre factor from the settings. The voice turns a "Pan" change into two gain targets, and
 * renderMix moves the gains and the wet amount towards their targets one step per frame. The
 * targets are stored in the voice, and the law is not read while rendering. The smoothing times
 * are read again in resetDezippers, which has to run after the targets are set because it makes
 * the gains jump to whatever targets they hold.
 */
#include "src/products/vykEngine/effects/PanEffect.h"

#include "patterns/Json.h"
#include "src/products/vykEngine/StateRanges.h"
#include "src/vstkit/audioDsp/PolynomialSine.h"

namespace Vyk {

const VykPluginInfo PanEffect::_pluginInfo{"@Pan", "Pan", "Utility", 62};

namespace {

const char* const kUnityCenterGainKey = "unityCenterGain";
const char* const kLinearFadeKey = "linearFade";
const char* const kDezipperTimeKey = "dezipperTime";
const char* const kDryWetDezipperTimeKey = "dryWetDezipperTime";

// 1 / f(0.5) of the sine law, computed once.
float sineCentreCompensation() {
    // With f(0.5) at about 0.7074 the factor is about 1.4136, and their product brings a centred
    // pan back to gain 1.
    static const float k = 1.0f / Corvane::Dsp::sinePoly5Norm(0.5f);
    return k;
}

}  // namespace

// --- Module ---------------------------------------------------------------------------

PanEffect::PanEffect(Corvane::InternalPluginRegistry* registry, const std::string& uid) : VykEffect(registry, uid) {
    // panSettings() casts this pointer without a check, so the object placed here has to be a
    // PanEffectSettings.
    settings.reset(new PanEffectSettings);
}

PanEffect::~PanEffect() = default;

const VykPluginInfo& PanEffect::getPluginInfo() const { return _pluginInfo; }
std::string PanEffect::getPath() const { return _pluginInfo.tag; }
std::string PanEffect::getName() const { return _pluginInfo.name; }
int PanEffect::getNumParameters() const { return kNumPanParameters; }

std::string PanEffect::getParameterName(int index) const {
    if (index == kPanParameter) return "Pan";
    return VykEffect::getParameterName(index);
}

float PanEffect::getDefaultParameterValue(int index) const {
    if (index == kPanParameter) return 0.5f;
    return VykEffect::getDefaultParameterValue(index);
}

bool PanEffect::isParameterBipolar(int index) const { return index == kPanParameter; }

std::string PanEffect::getParameterDisplay(int index, float value) const {
    if (index == kPanParameter) return panValueDisplay(value);
    return VykEffect::getParameterDisplay(index, value);
}

Corvane::IVoiceManager* PanEffect::createVoiceManager() { return newVoiceManager<Voice>(); }

PanEffect::PanEffectSettings& PanEffect::panSettings() const {
    return *static_cast<PanEffectSettings*>(settings.get());
}

float PanEffect::getDezipperSmoothingTime() const { return panSettings().dezipperTime; }

float PanEffect::getDryWetDezipperSmoothingTime() const { return panSettings().dryWetDezipperTime; }

float PanEffect::getPanGainValue(float x) const {
    // At the centre the linear law gives 0.5 per side, about -6 dB.
    if (panSettings().linearFade) return x;
    return Corvane::Dsp::polynomialSineApproximation<Corvane::Dsp::sinePoly5Norm>(x);
}

float PanEffect::getGainCompensation() const {
    if (!panSettings().unityCenterGain) return 1.0f;
    return panSettings().linearFade ? 2.0f : sineCentreCompensation();
}

// --- Settings --------------------------------------------------------------------------

void PanEffect::PanEffectSettings::getState(picojson::value& state) {
    Corvane::Json::set(state, kUnityCenterGainKey, unityCenterGain);
    Corvane::Json::set(state, kLinearFadeKey, linearFade);
    Corvane::Json::set(state, kDezipperTimeKey, static_cast<double>(dezipperTime));
    Corvane::Json::set(state, kDryWetDezipperTimeKey, static_cast<double>(dryWetDezipperTime));
}

bool PanEffect::PanEffectSettings::setState(const picojson::value& state) {
    using Corvane::Json::readInRange;
    // The times within their range before anything changes.
    float dezipper = 0.0f, dryWet = 0.0f;
    const bool hasDezipper = readInRange(state, kDezipperTimeKey, dezipper, 0.0f, StateRanges::kMaxSmoothingMs);
    const bool hasDryWet = readInRange(state, kDryWetDezipperTimeKey, dryWet, 0.0f, StateRanges::kMaxSmoothingMs);
    // Back to the defaults first, so an absent key does not keep the value from before: a state
    // holding just "linearFade" true ends with times of 0 and 50 ms.
    reset();
    Corvane::Json::read(state, kUnityCenterGainKey, unityCenterGain);
    Corvane::Json::read(state, kLinearFadeKey, linearFade);
    if (hasDezipper) dezipperTime = dezipper;
    if (hasDryWet) dryWetDezipperTime = dryWet;
    return true;
}

void PanEffect::PanEffectSettings::reset() {
    unityCenterGain = false;
    linearFade = false;
    dezipperTime = 0.0f;
    dryWetDezipperTime = 50.0f;
}

// --- Voice -----------------------------------------------------------------------------

PanEffect::Voice::Voice(Corvane::InternalSynth* module) : VoiceWithDryWetDezipper(module) {}

PanEffect::Voice::~Voice() = default;

void PanEffect::Voice::started() {
    VykVoice::started();
    // The base's start has set the targets by now. Snapping before it would land on older targets
    // and the new note would glide away from them.
    dryWet.snap();
    resetDezippers();
}

void PanEffect::Voice::pluginSettingsChanged() { resetDezippers(); }

void PanEffect::Voice::bypassChanged(bool bypassed) {
    if (!bypassed) return;
    VykVoice::bypassChanged(true);
    resetDezippers();
}

void PanEffect::Voice::handleParameterChange(int index, float value) {
    switch (index) {
    case kDryWetParameter:
        dryWet.setTarget(value);
        break;
    case kPanParameter: {
        const PanEffect* module = pan();
        const float k = module->getGainCompensation();
        // Linear law with unity centre, pan 0.25: left is 2 x 0.75 = 1.5 and right is 2 x 0.25 =
        // 0.5. Pan 0.5 gives 1 on both sides.
        left.setTarget(k * module->getPanGainValue(1.0f - value));
        right.setTarget(k * module->getPanGainValue(value));
        break;
    }
    case kBypassParameter:
        VykVoice::handleParameterChange(index, value);
        break;
    default:
        break;
    }
}

void PanEffect::Voice::settleSmoothing() {
    resetDezippers();
    VykVoice::settleSmoothing();
}

void PanEffect::Voice::resetDezippers() {
    const PanEffect* module = pan();
    // The smoothers step once per rendered frame, so their times are converted at the oversampled
    // rate.
    const float rate = module->getOversampledSampleRate();
    left.setTime(module->getDezipperSmoothingTime(), rate);
    right.setTime(module->getDezipperSmoothingTime(), rate);
    left.snap();
    right.snap();
    resetDryWetDezipper(module->getDryWetDezipperSmoothingTime());
}

bool PanEffect::Voice::renderMix(float** in, float** out, int offset, int frames) {
    const float* inLeft = in[0] + offset;
    const float* inRight = in[1] + offset;
    float* outLeft = out[0] + offset;
    float* outRight = out[1] + offset;
    for (int i = 0; i < frames; ++i) {
        // One step per frame, shared by both channels; a step for each channel would run the mix
        // smoothing at twice its speed.
        const float m = dryWet.next();
        const float gL = left.next();
        const float gR = right.next();
        // The gain is pulled towards 1 as m falls: m 0.5 with gL 0 gives 0.5, and m 0 returns the
        // input. Each output sample needs just the input at the same index, so the loop also works
        // in place.
        outLeft[i] = inLeft[i] * (m * (gL - 1.0f) + 1.0f);
        outRight[i] = inRight[i] * (m * (gR - 1.0f) + 1.0f);
    }
    return true;
}

}  // namespace Vyk
