#include "src/products/vykEngine/filters/VykSvf.h"

#include "patterns/Json.h"

#include <cmath>

namespace Vyk {
namespace Filter {

namespace {

const char* const kCutoffTimeKey = "cutoffDezipperTime";
const char* const kRezTimeKey = "rezDezipperTime";
const char* const kModeTimeKey = "modeDezipperTime";
const char* const kInternalClippingKey = "internalClipping";

const char* const kModeNames[VykSvf::kNumModes] = {"LowPass", "HiPass", "BandPass", "Notch", "Peak"};

// A time in milliseconds: a number, or an integer (a time written without
// a decimal point).
void readTime(const picojson::value& state, const char* key, float& out) {
    if (Corvane::Json::read(state, key, out)) return;
    long whole = 0;
    if (Corvane::Json::read(state, key, whole)) out = static_cast<float>(whole);
}

void readSwitch(const picojson::value& state, const char* key, bool& out) {
    if (Corvane::Json::read(state, key, out)) return;
    const picojson::value* member = Corvane::Json::find(state, key);
    if (member && member->is<double>()) out = member->get<double>() != 0.0;
}

// The per-sample helpers below are forced inline: the render loop keeps
// the filter and its dezippers in locals, which stay in registers only
// while no call takes their address.
#if defined(__GNUC__)
#define VYK_SVF_INLINE inline __attribute__((always_inline))
#else
#define VYK_SVF_INLINE inline
#endif

// The block's mix weights, in both stages of the 4-pole block.
VYK_SVF_INLINE void setWeights(Corvane::Dsp::CytomicMixSVF<float>& stage, float lp, float bp, float hp) {
    stage.m0 = lp;
    stage.m1 = bp;
    stage.m2 = hp;
}

VYK_SVF_INLINE void setWeights(Corvane::Dsp::CytomicMixSVF24<float>& block, float lp, float bp, float hp) {
    setWeights(block.first, lp, bp, hp);
    setWeights(block.second, lp, bp, hp);
}

VYK_SVF_INLINE void tick(Corvane::Dsp::CytomicMixSVF<float>& stage, float& left, float& right, bool clip) {
    if (clip)
        stage.stereoTick(left, right);
    else
        stage.stereoTickLinear(left, right);
}

// The stages in series, second then first, each stereo.
VYK_SVF_INLINE void tick(Corvane::Dsp::CytomicMixSVF24<float>& block, float& left, float& right, bool clip) {
    tick(block.second, left, right, clip);
    tick(block.first, left, right, clip);
}

// The left channel alone, exactly as tick() runs it.
VYK_SVF_INLINE void tickMono(Corvane::Dsp::CytomicMixSVF<float>& stage, float& x, bool clip) {
    const float y = stage.tickChannel(x, stage.leftS1, stage.leftS2, stage.n);
    stage.n = -stage.n;
    x = clip ? Corvane::Dsp::CytomicMixSVF<float>::softClip(y) : y;
}
VYK_SVF_INLINE void tickMono(Corvane::Dsp::CytomicMixSVF24<float>& block, float& x, bool clip) {
    tickMono(block.second, x, clip);
    tickMono(block.first, x, clip);
}

void copyLeftStateToRight(Corvane::Dsp::CytomicMixSVF<float>& stage) {
    stage.rightS1 = stage.leftS1;
    stage.rightS2 = stage.leftS2;
}
void copyLeftStateToRight(Corvane::Dsp::CytomicMixSVF24<float>& block) {
    copyLeftStateToRight(block.second);
    copyLeftStateToRight(block.first);
}

}  // namespace

// --- Module ----------------------------------------------------------------------------

const VykPluginInfo VykSvf12::_pluginInfo{"@SVF", "2-pole multi", "Filters", 0x1e};
const VykPluginInfo VykSvf24::_pluginInfo{"@SVF2", "4-pole multi", "Filters", 0x3e};

VykSvf::VykSvf(Corvane::InternalPluginRegistry* registry, const std::string& uid) : VykEffect(registry, uid) {
    settings.reset(new VykSvfSettings);
}

VykSvf::~VykSvf() = default;

int VykSvf::getNumParameters() const { return kNumFilterParameters; }

std::string VykSvf::getParameterName(int index) const {
    switch (index) {
        case kCutoffParameter:
            return "Cutoff";
        case kRezParameter:
            return "Rez";
        case kModeParameter:
            return "";
        default:
            return VykEffect::getParameterName(index);
    }
}

float VykSvf::getDefaultParameterValue(int index) const {
    switch (index) {
        case kCutoffParameter:
        case kRezParameter:
            return 0.5f;
        case kModeParameter:
            return 0.0f;
        default:
            return VykEffect::getDefaultParameterValue(index);
    }
}

std::string VykSvf::getParameterDisplay(int index, float value) const {
    switch (index) {
        case kCutoffParameter:
            return frequencyDisplay(cutoffFrequency(value));
        case kModeParameter:
            return modeName(mode(value));
        default:
            return VykEffect::getParameterDisplay(index, value);
    }
}

float VykSvf::getCutoffDezipperSmoothingTime() const { return svfSettings().cutoffDezipperTime; }
float VykSvf::getRezDezipperSmoothingTime() const { return svfSettings().rezDezipperTime; }
float VykSvf::getModeDezipperSmoothingTime() const { return svfSettings().modeDezipperTime; }
bool VykSvf::internalClippingEnabled() const { return svfSettings().internalClipping; }

VykSvf::VykSvfSettings& VykSvf::svfSettings() const { return *static_cast<VykSvfSettings*>(settings.get()); }

float VykSvf::cutoffFrequency(float x) {
    // A curve that gives the middle of the knob more of the upper range.
    const float v = unitClamp(x);
    return noteCutoffFrequency(127.0f * (v * 0.5f) * (3.0f - v * v));
}

float VykSvf::resonance(float x) {
    const float a = 0.04f + 0.96f * unitClamp(x);
    return 0.999f * (a * 0.5f) * (3.0f - a * a);
}

int VykSvf::mode(float x) { return static_cast<int>(4.0f * unitClamp(x)); }

const char* VykSvf::modeName(int mode) { return mode >= 0 && mode < kNumModes ? kModeNames[mode] : kModeNames[0]; }

VykSvf::ModeWeights VykSvf::modeWeights(int mode) {
    switch (mode) {
        case 1:
            return {0.0f, 0.0f, 1.0f};
        case 2:
            return {0.0f, 1.0f, 0.0f};
        case 3:
            return {1.0f, 0.0f, 1.0f};
        case 4:
            return {-1.0f, 0.0f, 1.0f};
        default:
            return {1.0f, 0.0f, 0.0f};
    }
}

std::string VykSvf12::getPath() const { return _pluginInfo.tag; }
std::string VykSvf12::getName() const { return _pluginInfo.name; }
const VykPluginInfo& VykSvf12::getPluginInfo() const { return _pluginInfo; }
Corvane::IVoiceManager* VykSvf12::createVoiceManager() {
    return newVoiceManager<Voice<Corvane::Dsp::CytomicMixSVF<float>>>();
}
void VykSvf12::updateSampleRate(float sampleRate) {
    VykSvf::updateSampleRate(sampleRate);
    voicesFollowProcessingRate<Voice<Corvane::Dsp::CytomicMixSVF<float>>>();
}

std::string VykSvf24::getPath() const { return _pluginInfo.tag; }
std::string VykSvf24::getName() const { return _pluginInfo.name; }
const VykPluginInfo& VykSvf24::getPluginInfo() const { return _pluginInfo; }
Corvane::IVoiceManager* VykSvf24::createVoiceManager() {
    return newVoiceManager<Voice<Corvane::Dsp::CytomicMixSVF24<float>>>();
}
void VykSvf24::updateSampleRate(float sampleRate) {
    VykSvf::updateSampleRate(sampleRate);
    voicesFollowProcessingRate<Voice<Corvane::Dsp::CytomicMixSVF24<float>>>();
}

// --- Settings --------------------------------------------------------------------------

void VykSvf::VykSvfSettings::getState(picojson::value& state) {
    Corvane::Json::set(state, kCutoffTimeKey, static_cast<double>(cutoffDezipperTime));
    Corvane::Json::set(state, kRezTimeKey, static_cast<double>(rezDezipperTime));
    Corvane::Json::set(state, kModeTimeKey, static_cast<double>(modeDezipperTime));
    Corvane::Json::set(state, kInternalClippingKey, internalClipping);
}

bool VykSvf::VykSvfSettings::setState(const picojson::value& state) {
    if (!state.is<picojson::object>()) return false;
    reset();
    readTime(state, kCutoffTimeKey, cutoffDezipperTime);
    readTime(state, kRezTimeKey, rezDezipperTime);
    readTime(state, kModeTimeKey, modeDezipperTime);
    readSwitch(state, kInternalClippingKey, internalClipping);
    return true;
}

void VykSvf::VykSvfSettings::reset() {
    cutoffDezipperTime = kDefaultCutoffTime;
    rezDezipperTime = kDefaultRezTime;
    modeDezipperTime = kDefaultModeTime;
    internalClipping = kDefaultInternalClipping;
}

// --- Voice ----------------------------------------------------------------------------

template <class Block>
VykSvf::Voice<Block>::Voice(Corvane::InternalSynth* module) : VykVoice(module) {}

template <class Block>
void VykSvf::Voice<Block>::pluginSettingsChanged() {
    // Taken up by the render call: the dezippers belong to the audio thread.
    dezippersStale.store(true, std::memory_order_release);
}

template <class Block>
void VykSvf::Voice<Block>::started() {
    block.resetState();
    monoState = true;
    VykVoice::started();
    resetDezippers();
}

template <class Block>
void VykSvf::Voice<Block>::handleParameterChange(int index, float value) {
    switch (index) {
        case kCutoffParameter: {
            const float rate = getModule()->getOversampledSampleRate();
            cutoffTarget.store(cutoffFrequency(value) / rate, std::memory_order_relaxed);
            break;
        }
        case kRezParameter:
            rezTarget.store(resonance(value), std::memory_order_relaxed);
            break;
        case kModeParameter: {
            const ModeWeights w = modeWeights(mode(value));
            lowPassTarget.store(w.lowPass, std::memory_order_relaxed);
            bandPassTarget.store(w.bandPass, std::memory_order_relaxed);
            highPassTarget.store(w.highPass, std::memory_order_relaxed);
            break;
        }
        default:
            VykVoice::handleParameterChange(index, value);
            break;
    }
}

template <class Block>
void VykSvf::Voice<Block>::noteOff(char channel, unsigned char note, unsigned char velocity) {
    (void)channel;
    (void)note;
    (void)velocity;
}

template <class Block>
void VykSvf::Voice<Block>::resetDezippers() {
    dezippersStale.store(false, std::memory_order_relaxed);
    takeTargets();
    const VykSvf* module = svf();
    const float rate = module->getOversampledSampleRate();
    cutoff.setTime(module->getCutoffDezipperSmoothingTime(), rate);
    rez.setTime(module->getRezDezipperSmoothingTime(), rate);
    const float modeTime = module->getModeDezipperSmoothingTime();
    lowPass.setTime(modeTime, rate);
    bandPass.setTime(modeTime, rate);
    highPass.setTime(modeTime, rate);
    cutoff.snap();
    rez.snap();
    lowPass.snap();
    bandPass.snap();
    highPass.snap();
}

template <class Block>
void VykSvf::Voice<Block>::followProcessingRate() {
    const float rate = getModule()->getOversampledSampleRate();
    cutoffTarget.store(cutoffFrequency(getModulatedParameterValue(kCutoffParameter)) / rate, std::memory_order_relaxed);
    dezippersStale.store(true, std::memory_order_release);
}

template <class Block>
void VykSvf::Voice<Block>::takeTargets() {
    // A dezipper hears only of a new target: setting the same one again
    // would change nothing anyway.
    auto take = [](Corvane::Dsp::Dezipper<float>& d, const std::atomic<float>& t) {
        const float value = t.load(std::memory_order_relaxed);
        if (value != d.target) d.setTarget(value);
    };
    take(cutoff, cutoffTarget);
    take(rez, rezTarget);
    take(lowPass, lowPassTarget);
    take(bandPass, bandPassTarget);
    take(highPass, highPassTarget);
}

template <class Block>
template <bool Settled, bool Mono>
void VykSvf::Voice<Block>::renderFrames(float** inputs, float** outputs, int offset, int frames, float wet, bool clip) {
    // The loop runs on copies: stores to the outputs cannot touch them, so
    // the filter's state and coefficients stay in registers.
    Block filter = block;
    auto cutoffStep = cutoff;
    auto rezStep = rez;
    auto lowPassStep = lowPass;
    auto bandPassStep = bandPass;
    auto highPassStep = highPass;
    if (Settled) {
        // Every dezipper is done: each step would give its target.
        setWeights(filter, lowPassStep.target, bandPassStep.target, highPassStep.target);
        filter.setCutoff(cutoffStep.target);
        filter.setRez(rezStep.target);
    }
    for (int i = offset; i < offset + frames; ++i) {
        if (!Settled) {
            setWeights(filter, lowPassStep.next(), bandPassStep.next(), highPassStep.next());
            filter.setCutoff(cutoffStep.next());
            filter.setRez(rezStep.next());
        }
        if (Mono) {
            const float in = inputs[0][i];
            float y = in;
            tickMono(filter, y, clip);
            const float out = in + wet * (y - in);
            outputs[0][i] = out;
            outputs[1][i] = out;
        } else {
            const float inLeft = inputs[0][i];
            const float inRight = inputs[1][i];
            float left = inLeft;
            float right = inRight;
            tick(filter, left, right, clip);
            outputs[0][i] = inLeft + wet * (left - inLeft);
            outputs[1][i] = inRight + wet * (right - inRight);
        }
    }
    block = filter;
    if (!Settled) {
        cutoff = cutoffStep;
        rez = rezStep;
        lowPass = lowPassStep;
        bandPass = bandPassStep;
        highPass = highPassStep;
    }
}

template <class Block>
bool VykSvf::Voice<Block>::renderMix(float** inputs, float** outputs, int offset, int frames) {
    if (dezippersStale.load(std::memory_order_acquire))
        resetDezippers();
    else
        takeTargets();
    // A share: outside 0..1 the nearer end.
    const float wet = unitClamp(getModulatedParameterValue(kDryWetParameter));
    const bool clip = svf()->internalClippingEnabled();
    const bool settled = cutoff.isDone() && rez.isDone() && lowPass.isDone() && bandPass.isDone() && highPass.isDone();
    // Equal channels (a centred mono source) are filtered once while the
    // two channel states are the same; the first block whose channels
    // differ gives the right channel the left one's state and runs both.
    bool mono = monoState && channelsEqual(inputs, offset, frames);
    if (monoState && !mono) {
        copyLeftStateToRight(block);
        monoState = false;
    }
    if (settled)
        mono ? renderFrames<true, true>(inputs, outputs, offset, frames, wet, clip)
             : renderFrames<true, false>(inputs, outputs, offset, frames, wet, clip);
    else
        mono ? renderFrames<false, true>(inputs, outputs, offset, frames, wet, clip)
             : renderFrames<false, false>(inputs, outputs, offset, frames, wet, clip);
    return true;
}

template class VykSvf::Voice<Corvane::Dsp::CytomicMixSVF<float>>;
template class VykSvf::Voice<Corvane::Dsp::CytomicMixSVF24<float>>;

}  // namespace Filter
}  // namespace Vyk
