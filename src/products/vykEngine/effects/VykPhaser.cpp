/*
 * Renders a stereo phaser: each channel runs through a chain of first-order allpass stages with
 * feedback, and the chain's output is added to the input to cut moving notches. The module turns
 * parameters and settings into frequencies, times and displays; each voice holds the filter states
 * and a sine/cosine oscillator. Parameter and tempo changes only set targets, depths and the
 * oscillator's increment, which the sample loop in renderMix then follows. Sine sweeps the left
 * chain and cosine the right, a quarter turn apart.
 */
#include "src/products/vykEngine/effects/VykPhaser.h"

#include "patterns/Json.h"
#include "src/products/vykEngine/StateRanges.h"

#include <cmath>
#include <cstdio>

namespace Vyk {

const VykPluginInfo VykPhaser::_pluginInfo{"@Phaser", "Phaser", "Effects", 30};

namespace {

const char* const kFeedbackDezipperTimeKey = "feedbackDezipperTime";
const char* const kMinLfoFrequencyKey = "minLfoFrequency";
const char* const kMaxLfoFrequencyKey = "maxLfoFrequency";
const char* const kDryWetDezipperTimeKey = "dryWetDezipperTime";

const char* const kNames[] = {"Speed", "Depth", "Feedback", "Dirt"};
const float kDefaults[] = {0.5f, 0.5f, 0.5f, 0.0f};

constexpr float kPi = 3.14159265358979f;

// Moves an allpass coefficient p meant for 44100 Hz to another rate, w being 44100 / rate, so the
// corner frequency stays about the same. With w = 1 it returns p; at 88200 Hz, w = 0.5 and p =
// -0.5 gives -1.25 / 1.75 = -0.714.
float coefficientFor(float p, float w) { return (p * (1.0f + w) + (w - 1.0f)) / (p * (w - 1.0f) + (w + 1.0f)); }

// Cubic clipper whose pieces meet smoothly: at e = 1.5 the curve gives 1.5 (1 - 0.3333) = 1 with
// slope 0.
float softClip(float e) {
    if (e > 1.5f) return 1.0f;
    if (e < -1.5f) return -1.0f;
    return e * (1.0f - 0.14814815f * e * e);
}

}  // namespace

// --- Module ---------------------------------------------------------------------------

VykPhaser::VykPhaser(Corvane::InternalPluginRegistry* registry, const std::string& uid) : VykEffect(registry, uid) {
    settings.reset(new PhaserEffectSettings);
}

VykPhaser::~VykPhaser() = default;

const VykPluginInfo& VykPhaser::getPluginInfo() const { return _pluginInfo; }
std::string VykPhaser::getPath() const { return _pluginInfo.tag; }
std::string VykPhaser::getName() const { return _pluginInfo.name; }
int VykPhaser::getNumParameters() const { return kNumPhaserParameters; }
bool VykPhaser::canBeSyncedToTempo() const { return true; }

std::string VykPhaser::getParameterName(int index) const {
    if (index >= kSpeedParameter && index < kNumPhaserParameters) return kNames[index - kSpeedParameter];
    return VykEffect::getParameterName(index);
}

float VykPhaser::getDefaultParameterValue(int index) const {
    if (index >= kSpeedParameter && index < kNumPhaserParameters) return kDefaults[index - kSpeedParameter];
    return VykEffect::getDefaultParameterValue(index);
}

std::string VykPhaser::getParameterDisplay(int index, float value) const {
    if (index != kSpeedParameter) return VykEffect::getParameterDisplay(index, value);
    if (isSyncedToTempo()) return tempoSyncedValueDisplay(value);
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f Hz", static_cast<double>(getLfoFrequency(value)));
    return text;
}

Corvane::IVoiceManager* VykPhaser::createVoiceManager() { return newVoiceManager<Voice>(); }

VykPhaser::PhaserEffectSettings& VykPhaser::phaserSettings() const {
    return *static_cast<PhaserEffectSettings*>(settings.get());
}

float VykPhaser::getLfoFrequency(float value) const {
    if (isSyncedToTempo()) return tempoSyncedValueToFrequency(value);
    const PhaserEffectSettings& s = phaserSettings();
    // The fourth power gives slow speeds most of the knob: 0.5 adds just 1/16 of the range to the
    // minimum.
    const float v2 = value * value;
    return s.minLfoFrequency + (s.maxLfoFrequency - s.minLfoFrequency) * v2 * v2;
}

float VykPhaser::getFeedbackDezipperSmoothingTime() const { return phaserSettings().feedbackDezipperTime; }
float VykPhaser::getDryWetDezipperSmoothingTime() const { return phaserSettings().dryWetDezipperTime; }

// --- Settings --------------------------------------------------------------------------

void VykPhaser::PhaserEffectSettings::getState(picojson::value& state) {
    Corvane::Json::set(state, kFeedbackDezipperTimeKey, static_cast<double>(feedbackDezipperTime));
    Corvane::Json::set(state, kMinLfoFrequencyKey, static_cast<double>(minLfoFrequency));
    Corvane::Json::set(state, kMaxLfoFrequencyKey, static_cast<double>(maxLfoFrequency));
    Corvane::Json::set(state, kDryWetDezipperTimeKey, static_cast<double>(dryWetDezipperTime));
}

bool VykPhaser::PhaserEffectSettings::setState(const picojson::value& state) {
    using Corvane::Json::readInRange;
    // Reading starts from the defaults, so a key that leaves its field untouched yields the
    // default, not the former setting.
    PhaserEffectSettings read;
    readInRange(state, kFeedbackDezipperTimeKey, read.feedbackDezipperTime, 0.0f, StateRanges::kMaxSmoothingMs);
    readInRange(state, kMinLfoFrequencyKey, read.minLfoFrequency, 0.0f, StateRanges::kMaxModulationHz);
    readInRange(state, kMaxLfoFrequencyKey, read.maxLfoFrequency, 0.0f, StateRanges::kMaxModulationHz);
    readInRange(state, kDryWetDezipperTimeKey, read.dryWetDezipperTime, 0.0f, StateRanges::kMaxSmoothingMs);
    *this = read;
    return true;
}

void VykPhaser::PhaserEffectSettings::reset() { *this = PhaserEffectSettings(); }

// --- Voice -----------------------------------------------------------------------------

VykPhaser::Voice::Voice(Corvane::InternalSynth* module) : VoiceWithDryWetDezipper(module) {}

VykPhaser::Voice::~Voice() = default;

void VykPhaser::Voice::started() {
    for (Chain* c : {&left, &right}) {
        for (int i = 0; i < kStages; ++i) c->x[i] = c->y[i] = 0.0f;
    }
    // The sweep starts at the same phase on each start: left at its -0.9 extreme, right at -0.5.
    sn = 1.0f;
    cs = 0.0f;
    VykVoice::started();
    // Snapped after the base's start, so a target set during it is reached without a glide.
    dryWet.snap();
    resetDezippers();
}

// Empties the filter memories, which also silences the feedback; unlike started, it leaves the
// oscillator's phase alone.
void VykPhaser::Voice::clearSound() {
    for (Chain* c : {&left, &right}) {
        for (int i = 0; i < kStages; ++i) c->x[i] = c->y[i] = 0.0f;
    }
    VykVoice::clearSound();
}

void VykPhaser::Voice::settleSmoothing() {
    resetDezippers();
    VykVoice::settleSmoothing();
}

void VykPhaser::Voice::resetDezippers() {
    const float rate = getModule()->getOversampledSampleRate();
    feedback.setTime(phaser()->getFeedbackDezipperSmoothingTime(), rate);
    feedback.snap();
    resetDryWetDezipper(phaser()->getDryWetDezipperSmoothingTime());
}

void VykPhaser::Voice::bypassChanged(bool bypassed) {
    if (!bypassed) return;
    VykVoice::bypassChanged(true);
    resetDezippers();
}

void VykPhaser::Voice::pluginSettingsChanged() { resetDezippers(); }

void VykPhaser::Voice::updateIncrement(float value) {
    // One turn of the oscillator per period of the displayed frequency.
    const float hz = phaser()->getLfoFrequency(value);
    const float rate = getModule()->getOversampledSampleRate();
    // The two-step rotation in renderMix turns by exactly 2 pi hz / rate when k is 2 sin(pi hz /
    // rate); 1 Hz at 48000 Hz gives about 0.000131.
    float k = 2.0f * std::sin(kPi * hz / rate);
    // A zero rate or a non-finite frequency would put NaN into the oscillator for good; 0 just
    // holds the sweep still.
    if (!std::isfinite(k)) k = 0.0f;
    increment = k;
}

void VykPhaser::Voice::handleParameterChange(int index, float value) {
    switch (index) {
    case kBypassParameter: VykVoice::handleParameterChange(index, value); break;
    case kDryWetParameter: dryWet.setTarget(value); break;
    case kSpeedParameter: updateIncrement(value); break;
    case kDepthParameter: left.depth = right.depth = value; break;
    // Equals 1 - (1 - value)^3, so the upper half of the knob is finely graded: 0.5 gives 0.875,
    // or a loop gain of 0.8575 after the 0.98 in renderMix.
    case kFeedbackParameter: feedback.setTarget(3.0f * value - 3.0f * value * value + value * value * value); break;
    case kDirtParameter: left.dirt = right.dirt = value; break;
    default: break;
    }
}

void VykPhaser::Voice::tempoChanged(float bpm) {
    (void)bpm;
    updateIncrement(getModulatedParameterValue(kSpeedParameter));
}

void VykPhaser::Voice::tempoSyncChanged(bool synced) {
    (void)synced;
    updateIncrement(getModulatedParameterValue(kSpeedParameter));
}

void VykPhaser::Voice::noteOff(char channel, unsigned char note, unsigned char velocity) {
    (void)channel;
    (void)note;
    (void)velocity;
}

float VykPhaser::Voice::getLeftCoefficient() const {
    const float w = 44100.0f / getModule()->getOversampledSampleRate();
    return coefficientFor(-0.5f - 0.4f * std::fabs(sn), w);
}

inline float VykPhaser::Voice::Chain::tick(float input, float a) {
    // The last stage's output from the previous sample closes the loop. The tiny offset d flips
    // sign each sample, keeping the states out of denormals without building up DC.
    float u = gain * y[kStages - 1] + 0.25f * input + d;
    d = -d;
    for (int i = 0; i < kStages; ++i) {
        // First-order allpass: unit gain at all frequencies, only the phase moves. It is stable
        // while a stays within -1 and 1.
        const float o = a * (u - y[i]) + x[i];
        x[i] = u;
        y[i] = o;
        u = o;
    }
    const float t = y[kStages - 1];
    const float t2 = t * t;
    // Odd quintic that reaches 1 with slope 0 at t = 1 and boosts small signals by 1.875. It
    // shapes the output only; the feedback takes the unshaped y.
    const float s = t * (1.875f + t2 * (0.375f * t2 - 1.25f));
    return softClip(depth * ((1.0f - dirt) * t + dirt * s) + 0.25f * input);
}

bool VykPhaser::Voice::renderMix(float** in, float** out, int offset, int frames) {
    const float w = 44100.0f / getModule()->getOversampledSampleRate();
    const float k = increment;
    const float* inLeft = in[0] + offset;
    const float* inRight = in[1] + offset;
    float* outLeft = out[0] + offset;
    float* outRight = out[1] + offset;
    for (int i = 0; i < frames; ++i) {
        const float xL = inLeft[i];
        const float xR = inRight[i];
        const float m = dryWet.next();
        const float s1 = sn + k * cs;
        const float c1 = cs - k * s1;
        // One Newton step towards 1 / radius pulls the pair back to the unit circle: a squared
        // radius of 1.02 gives 0.99. Without it the radius could drift and carry the coefficients
        // out of -0.5 to -0.9.
        const float n = 1.5f - 0.5f * (s1 * s1 + c1 * c1);
        sn = s1 * n;
        cs = c1 * n;
        const float g = feedback.next() * 0.98f;
        left.gain = right.gain = g;
        // The absolute value makes the filters sweep twice per oscillator turn.
        const float aL = coefficientFor(-0.5f - 0.4f * std::fabs(sn), w);
        const float aR = coefficientFor(-0.5f - 0.4f * std::fabs(cs), w);
        const float eL = left.tick(xL, aL);
        const float eR = right.tick(xR, aR);
        // The 4 undoes the 0.25 input scaling in tick. At Depth 0, an input of 1 comes back fully
        // wet as about 0.991, the loss being the soft clip.
        outLeft[i] = xL + (4.0f * eL - xL) * m;
        outRight[i] = xR + (4.0f * eR - xR) * m;
    }
    return true;
}

}  // namespace Vyk
