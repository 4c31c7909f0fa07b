/*
 * Runs a stereo signal through one three-band section per voice and blends the result with the dry
 * input. The mappings from a 0 to 1 value to Hz or dB serve both the parameter displays and the
 * voice, so the text shown and the filter agree up to the corner limit. A change of a band
 * parameter only raises a flag in the voice; the next renderMix sees it, recomputes the
 * coefficients from the modulated values and then filters. The rate has to be stored in started
 * before that, because the corner limit is taken from it.
 */
#include "src/products/vykEngine/effects/ThreeBandsEqEffect.h"

#include "src/vstkit/VstPlugin.h"

#include <cmath>
#include <cstdio>

namespace Vyk {

const VykPluginInfo ThreeBandsEqEffect::_pluginInfo{"@3BEQ", "3-band EQ", "EQ", 30};

namespace {

// Share of the processing rate a corner may reach, just under half. At 22050 Hz the limit is
// 10804.5 Hz, so a high corner of 15000 Hz is pulled down to it; at 44100 Hz it is 21609 Hz and
// neither corner is touched.
constexpr float kMaxFrequencyShare = 0.49f;

// Interpolates between base-2 logarithms, so equal steps of x are equal musical intervals; both
// ends must be above 0. With 50 and 750, x = 0.25 gives 50 x 15^0.25, about 98.4 Hz.
float exponential(float x, float low, float high) {
    const float l = std::log2(low);
    return std::exp2(l + x * (std::log2(high) - l));
}

}  // namespace

// --- Module ---------------------------------------------------------------------------

ThreeBandsEqEffect::ThreeBandsEqEffect(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykEffect(registry, uid) {}

ThreeBandsEqEffect::~ThreeBandsEqEffect() = default;

const VykPluginInfo& ThreeBandsEqEffect::getPluginInfo() const { return _pluginInfo; }
std::string ThreeBandsEqEffect::getPath() const { return _pluginInfo.tag; }
std::string ThreeBandsEqEffect::getName() const { return _pluginInfo.name; }
int ThreeBandsEqEffect::getNumParameters() const { return kNumThreeBandsEqParameters; }

std::string ThreeBandsEqEffect::getParameterName(int index) const {
    switch (index) {
    case kLowFrequencyParameter: return "Low Frequency";
    case kHiFrequencyParameter: return "Hi Frequency";
    case kLowGainParameter: return "Low Gain";
    case kMidGainParameter: return "Mid Gain";
    case kHiGainParameter: return "Hi Gain";
    default: return VykEffect::getParameterName(index);
    }
}

float ThreeBandsEqEffect::getDefaultParameterValue(int index) const {
    switch (index) {
    case kLowFrequencyParameter:
    case kHiFrequencyParameter: return 0.5f;
    case kLowGainParameter:
    case kMidGainParameter:
    case kHiGainParameter: return kUnityGainValue;
    default: return VykEffect::getDefaultParameterValue(index);
    }
}

std::string ThreeBandsEqEffect::getParameterDisplay(int index, float value) const {
    switch (index) {
    case kLowFrequencyParameter:
        return Corvane::VstPlugin::parameterDisplay<&Corvane::VstPlugin::getDisplayFrequencyHz>(
            getLowFrequencyHz(value));
    case kHiFrequencyParameter:
        return Corvane::VstPlugin::parameterDisplay<&Corvane::VstPlugin::getDisplayFrequencyHz>(
            getHiFrequencyHz(value));
    case kLowGainParameter:
    case kMidGainParameter:
    case kHiGainParameter: {
        char text[32];
        std::snprintf(text, sizeof(text), "%.1f dB", static_cast<double>(getBandGainDb(value)));
        return text;
    }
    default:
        return VykEffect::getParameterDisplay(index, value);
    }
}

Corvane::IVoiceManager* ThreeBandsEqEffect::createVoiceManager() { return newVoiceManager<Voice>(); }

float ThreeBandsEqEffect::getLowFrequencyHz(float x) { return exponential(x, 50.0f, 750.0f); }

float ThreeBandsEqEffect::getHiFrequencyHz(float x) { return exponential(x, 2000.0f, 15000.0f); }

float ThreeBandsEqEffect::getBandGainDb(float x) { return x * 54.0f - 48.0f; }

// --- Voice -----------------------------------------------------------------------------

ThreeBandsEqEffect::Voice::Voice(Corvane::InternalSynth* module) : VykVoice(module) {}

ThreeBandsEqEffect::Voice::~Voice() = default;

void ThreeBandsEqEffect::Voice::started() {
    eq.sampleRate = getModule()->getOversampledSampleRate();
    eq.set(eq.lowFrequency, eq.highFrequency, eq.lowGain, eq.midGain, eq.highGain);
    eq.resetState();
    // Marked although set has just run: that used the values last held, and the first render has
    // to fetch the current modulated ones.
    dirty = 1;
    VykVoice::started();
}

void ThreeBandsEqEffect::Voice::clearSound() {
    eq.resetState();
    VykVoice::clearSound();
}

void ThreeBandsEqEffect::Voice::takeSoundOf(VykPlugin::VykVoice& from) {
    // The cast requires the other voice to belong to this same effect.
    auto& v = static_cast<Voice&>(from);
    eq = v.eq;
    dirty = v.dirty;
    VykVoice::takeSoundOf(from);
}

void ThreeBandsEqEffect::Voice::bypassChanged(bool bypassed) {
    if (!bypassed) eq.resetState();
}

void ThreeBandsEqEffect::Voice::handleParameterChange(int index, float value) {
    // A dry/wet change takes neither branch: renderMix reads that value itself in each call.
    if (index > kUnusedEffectParameter)
        dirty = 1;
    else if (index == kBypassParameter)
        VykVoice::handleParameterChange(index, value);
}

void ThreeBandsEqEffect::Voice::update() {
    dirty = 0;
    const float limit = kMaxFrequencyShare * eq.sampleRate;
    float low = getLowFrequencyHz(getModulatedParameterValue(kLowFrequencyParameter));
    float high = getHiFrequencyHz(getModulatedParameterValue(kHiFrequencyParameter));
    if (low > limit) low = limit;
    if (high > limit) high = limit;
    const float lowGain = getBandGainDb(getModulatedParameterValue(kLowGainParameter));
    const float midGain = getBandGainDb(getModulatedParameterValue(kMidGainParameter));
    const float highGain = getBandGainDb(getModulatedParameterValue(kHiGainParameter));
    eq.set(low, high, lowGain, midGain, highGain);
}

bool ThreeBandsEqEffect::Voice::renderMix(float** in, float** out, int offset, int frames) {
    if (dirty) update();
    const float mix = getModulatedParameterValue(kDryWetParameter);
    const float* inLeft = in[0] + offset;
    const float* inRight = in[1] + offset;
    float* outLeft = out[0] + offset;
    float* outRight = out[1] + offset;
    for (int i = 0; i < frames; ++i) {
        const float dryL = inLeft[i];
        const float dryR = inRight[i];
        // The tiny offsets keep the filter memories out of the slow denormal range when the input
        // is silent; at audible levels float rounding swallows them.
        float l = dryL - 1e-24f;
        float r = dryR + 1e-24f;
        eq.stereoTick(l, r);
        // The dry samples were copied before this write, so input and output may be the same
        // buffers. A mix of 0 gives the dry sample exactly.
        outLeft[i] = dryL + (l - dryL) * mix;
        outRight[i] = dryR + (r - dryR) * mix;
    }
    return true;
}

}  // namespace Vyk
