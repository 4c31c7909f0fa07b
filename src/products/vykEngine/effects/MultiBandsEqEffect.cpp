/*
 * Implements a stereo equaliser whose bands filter each voice in series. The settings hold the
 * frequency, Q and gain ranges, the module maps normalised parameter values into them, and each
 * voice keeps its own filters. A parameter change only marks a band dirty; the next renderMix
 * recomputes the marked bands before it filters, so coefficients change between blocks and not
 * within one. Starting a voice sets the sample rate first and then marks every band.
 */
#include "src/products/vykEngine/effects/MultiBandsEqEffect.h"

#include "patterns/Json.h"
#include "src/products/vykEngine/StateRanges.h"
#include "src/vstkit/VstPlugin.h"

#include <cmath>
#include <cstdio>

namespace Vyk {

const VykPluginInfo MultiBandsEqEffect::_pluginInfo{"@MBEQ", "Multi-band EQ", "EQ", 30};

namespace {

// getState writes and setState reads under these keys, so a renamed key would no longer find its
// value in states already saved.
const char* const kMinFreqKey = "minFreq";
const char* const kMaxFreqKey = "maxFreq";
const char* const kMinQKey = "minQ";
const char* const kMaxQKey = "maxQ";
const char* const kMinGainKey = "minGain";
const char* const kMaxGainKey = "maxGain";

const char* const kRoleNames[MultiBandsEqEffect::kParametersPerBand] = {"Freq", "Gain", "Q", "Type", "Enabled"};
// Indexed by the result of getBandType, so the order matters: the default type values 0, 0.84 and
// 1 select entries 0, 5 and 6, which are LowShelf, Peak and HighShelf.
const char* const kTypeNames[7] = {"LowShelf", "LowPass", "HighPass", "BandPass", "Notch", "Peak", "HighShelf"};

// Frequency, gain, Q, type and switch defaults of each band. The gains sit
// at 0 dB (0.8 with the default gain range), so a new EQ is flat.
const float kBandDefaults[MultiBandsEqEffect::kNumBands][MultiBandsEqEffect::kParametersPerBand] = {
    {0.0f, 0.8f, 0.3f, 0.0f, 1.0f},
    {0.2f, 0.8f, 0.3f, 0.84f, 1.0f},
    {0.4f, 0.8f, 0.3f, 0.84f, 1.0f},
    {0.6f, 0.8f, 0.3f, 0.84f, 1.0f},
    {0.8f, 0.8f, 0.3f, 1.0f, 1.0f},
};

// Bands stay below this share of the rate (tan(pi f / fs) runs away at the
// Nyquist frequency), and above a small positive frequency and Q.
constexpr float kMaxFrequencyShare = 0.49f;
constexpr float kMinFrequencyHz = 1.0f;
constexpr float kMinQ = 0.01f;
// The widest Q a state may set: a band narrower than a hundredth of its
// frequency rings on for seconds.
constexpr float kMaxQ = 100.0f;

}  // namespace

// --- Module ---------------------------------------------------------------------------

MultiBandsEqEffect::MultiBandsEqEffect(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykEffect(registry, uid) {
    settings.reset(new MultiBandsEqSettings);
}

MultiBandsEqEffect::~MultiBandsEqEffect() = default;

const VykPluginInfo& MultiBandsEqEffect::getPluginInfo() const { return _pluginInfo; }
std::string MultiBandsEqEffect::getPath() const { return _pluginInfo.tag; }
std::string MultiBandsEqEffect::getName() const { return _pluginInfo.name; }
int MultiBandsEqEffect::getNumParameters() const { return kNumMultiBandsEqParameters; }

std::string MultiBandsEqEffect::getParameterName(int index) const {
    // Band parameters lie band after band, five roles each: offset 7 from the first gives band 7 /
    // 5 = 1 and role 7 % 5 = 2, so "Band2 Q". Other indices go to the base class.
    if (index >= kFirstBandParameter && index < kNumMultiBandsEqParameters) {
        const int band = (index - kFirstBandParameter) / kParametersPerBand;
        const int role = (index - kFirstBandParameter) % kParametersPerBand;
        return "Band" + std::to_string(band + 1) + " " + kRoleNames[role];
    }
    return VykEffect::getParameterName(index);
}

float MultiBandsEqEffect::getDefaultParameterValue(int index) const {
    if (index >= kFirstBandParameter && index < kNumMultiBandsEqParameters) {
        const int band = (index - kFirstBandParameter) / kParametersPerBand;
        const int role = (index - kFirstBandParameter) % kParametersPerBand;
        return kBandDefaults[band][role];
    }
    return VykEffect::getDefaultParameterValue(index);
}

std::string MultiBandsEqEffect::getParameterDisplay(int index, float value) const {
    // Values are shown as the settings map them; the limits updateBand applies, such as the one
    // from the sample rate, do not show here.
    if (index < kFirstBandParameter || index >= kNumMultiBandsEqParameters)
        return VykEffect::getParameterDisplay(index, value);
    char text[32];
    switch ((index - kFirstBandParameter) % kParametersPerBand) {
    case kFreq:
        return Corvane::VstPlugin::parameterDisplay<&Corvane::VstPlugin::getDisplayFrequencyHz>(
            getBandFrequencyHz(value));
    case kGain:
        std::snprintf(text, sizeof(text), "%.1f dB", static_cast<double>(getBandGainDb(value)));
        return text;
    case kQ:
        std::snprintf(text, sizeof(text), "%.2f", static_cast<double>(getBandQ(value)));
        return text;
    case kType:
        return getBandTypeName(getBandType(value));
    default:
        return Corvane::InternalPlugin::getParameterDisplay(index, value);
    }
}

Corvane::IVoiceManager* MultiBandsEqEffect::createVoiceManager() { return newVoiceManager<Voice>(); }

MultiBandsEqEffect::MultiBandsEqSettings& MultiBandsEqEffect::eqSettings() const {
    // The cast is unchecked and relies on the constructor having put a MultiBandsEqSettings there.
    return *static_cast<MultiBandsEqSettings*>(settings.get());
}

float MultiBandsEqEffect::getBandFrequencyHz(float x) const {
    const MultiBandsEqSettings& s = eqSettings();
    // Interpolates in octaves, so equal parameter steps are equal musical intervals: between 20
    // and 20480 Hz, ten octaves, x = 0.5 gives 640 Hz. Both limits must be above 0 for the
    // logarithms.
    const float low = std::log2(s.minFreq);
    const float high = std::log2(s.maxFreq);
    return std::exp2(low + x * (high - low));
}

float MultiBandsEqEffect::getBandGainDb(float x) const {
    const MultiBandsEqSettings& s = eqSettings();
    return s.minGain + x * (s.maxGain - s.minGain);
}

float MultiBandsEqEffect::getBandQ(float x) const {
    const MultiBandsEqSettings& s = eqSettings();
    // The fourth power gives low Q values most of the travel: x = 0.5 adds only 1/16 of the span.
    const float x2 = x * x;
    return s.minQ + x2 * x2 * (s.maxQ - s.minQ);
}

int MultiBandsEqEffect::getBandType(float x) {
    // Rounds to the nearest of seven types: 0.84 gives 5.54, so 5. The tests below come before the
    // cast, since casting a NaN or an out-of-range float to int is undefined; the negated one also
    // catches NaN.
    const float t = x * 6.0f + 0.5f;
    if (!(t >= 0.0f)) return 0;
    if (t >= 6.0f) return 6;
    return static_cast<int>(t);
}

const char* MultiBandsEqEffect::getBandTypeName(int type) {
    return type >= 0 && type <= 6 ? kTypeNames[type] : "";
}

// --- Settings --------------------------------------------------------------------------

void MultiBandsEqEffect::MultiBandsEqSettings::getState(picojson::value& state) {
    Corvane::Json::set(state, kMinFreqKey, static_cast<double>(minFreq));
    Corvane::Json::set(state, kMaxFreqKey, static_cast<double>(maxFreq));
    Corvane::Json::set(state, kMinQKey, static_cast<double>(minQ));
    Corvane::Json::set(state, kMaxQKey, static_cast<double>(maxQ));
    Corvane::Json::set(state, kMinGainKey, static_cast<double>(minGain));
    Corvane::Json::set(state, kMaxGainKey, static_cast<double>(maxGain));
}

bool MultiBandsEqEffect::MultiBandsEqSettings::setState(const picojson::value& state) {
    using Corvane::Json::readInRange;
    using StateRanges::kMaxFrequencyHz;
    using StateRanges::kMaxGainDb;
    using StateRanges::kMinGainDb;
    // Reads into a fresh object, so nothing of the previous settings carries over into the new
    // ones.
    MultiBandsEqSettings read;
    readInRange(state, kMinFreqKey, read.minFreq, kMinFrequencyHz, kMaxFrequencyHz);
    readInRange(state, kMaxFreqKey, read.maxFreq, kMinFrequencyHz, kMaxFrequencyHz);
    readInRange(state, kMinQKey, read.minQ, kMinQ, kMaxQ);
    readInRange(state, kMaxQKey, read.maxQ, kMinQ, kMaxQ);
    readInRange(state, kMinGainKey, read.minGain, kMinGainDb, kMaxGainDb);
    readInRange(state, kMaxGainKey, read.maxGain, kMinGainDb, kMaxGainDb);
    *this = read;
    return true;
}

void MultiBandsEqEffect::MultiBandsEqSettings::reset() { *this = MultiBandsEqSettings(); }

// --- Voice -----------------------------------------------------------------------------

MultiBandsEqEffect::Voice::Voice(Corvane::InternalSynth* module) : VykVoice(module) {}

MultiBandsEqEffect::Voice::~Voice() = default;

void MultiBandsEqEffect::Voice::started() {
    const float rate = getModule()->getOversampledSampleRate();
    for (Band& band : bands) band.setSampleRate(rate);
    VykVoice::started();
    // The coefficients depend on the rate just set, so every band, even a disabled one, is
    // recomputed at the next render.
    for (auto& d : dirty) d = 1;
}

void MultiBandsEqEffect::Voice::clearSound() {
    for (Band& band : bands) band.resetState();
    VykVoice::clearSound();
}

void MultiBandsEqEffect::Voice::handleParameterChange(int index, float value) {
    if (index >= kFirstBandParameter && index < kNumMultiBandsEqParameters) {
        const int band = (index - kFirstBandParameter) / kParametersPerBand;
        if ((index - kFirstBandParameter) % kParametersPerBand == kEnabled) {
            const bool on = value >= 0.5f;
            enabled[band] = on ? 1 : 0;
            if (on) {
                // The mask repeats the enabled array as bits, band 2 being 4, for the render loop;
                // both must change together.
                enabledMask |= 1u << band;
                dirty[band] = 1;
            } else {
                enabledMask &= ~(1u << band);
            }
        } else if (enabled[band]) {
            // Changes to a disabled band need no mark: enabling it sets one, and updateBand reads
            // the current values.
            dirty[band] = 1;
        }
    } else if (index == kBypassParameter) {
        VykVoice::handleParameterChange(index, value);
    }
}

void MultiBandsEqEffect::Voice::updateBand(int b) {
    const MultiBandsEqEffect* module = eq();
    Band& band = bands[b];
    band.type = getBandType(module->getParameter(parameterIndex(b, kType)));
    float hz = module->getBandFrequencyHz(getModulatedParameterValue(parameterIndex(b, kFreq)));
    // At 44100 Hz the limit is 21609 Hz. It is applied after the lower bound, so it wins if the
    // two conflict.
    const float limit = kMaxFrequencyShare * static_cast<float>(band.sampleRate);
    // Written as a negation so that a NaN is replaced too; the Q test below does the same.
    if (!(hz >= kMinFrequencyHz)) hz = kMinFrequencyHz;
    if (hz > limit) hz = limit;
    float q = module->getBandQ(getModulatedParameterValue(parameterIndex(b, kQ)));
    if (!(q >= kMinQ)) q = kMinQ;
    float gain = module->getBandGainDb(getModulatedParameterValue(parameterIndex(b, kGain)));
    if (!std::isfinite(gain)) gain = 0.0f;
    band.frequency = hz;
    band.q = q;
    band.gain = gain;
    // Takes no arguments, so the band's fields must be set before this call.
    band.computeZLZ();
    dirty[b] = 0;
}

bool MultiBandsEqEffect::Voice::renderMix(float** in, float** out, int offset, int frames) {
    for (int b = 0; b < kNumBands; ++b)
        if (dirty[b]) updateBand(b);
    // With no band enabled, the method returns without writing to out.
    if (enabledMask == 0) return true;
    const float mix = getModulatedParameterValue(kDryWetParameter);
    const float* inLeft = in[0] + offset;
    const float* inRight = in[1] + offset;
    float* outLeft = out[0] + offset;
    float* outRight = out[1] + offset;
    for (int i = 0; i < frames; ++i) {
        // Both inputs are copied before either output is written, so out may be the same memory as
        // in.
        const float dryL = inLeft[i];
        const float dryR = inRight[i];
        // The tiny offset keeps the filter input from being exactly zero in silence, where
        // decaying filter states could reach slow denormal numbers.
        double l = static_cast<double>(dryL) + 1e-24;
        double r = static_cast<double>(dryR) - 1e-24;
        for (int b = 0; b < kNumBands; ++b)
            if (enabledMask & (1u << b)) bands[b].stereoTick(l, r);
        // A mix of 0 gives the dry sample and 1 the filtered one: dry 0.4, filtered 0.8 and mix
        // 0.25 give 0.5.
        outLeft[i] = dryL + (static_cast<float>(l) - dryL) * mix;
        outRight[i] = dryR + (static_cast<float>(r) - dryR) * mix;
    }
    return true;
}

}  // namespace Vyk
