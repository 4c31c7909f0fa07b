#include "src/products/vykEngine/filters/VykSvf.h"

#include "patterns/Json.h"

#include <cmath>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
VYK_SVF_INLINE __m128 softClip(__m128 y) {
    // min(1, y) and max(-1, .) keep a NaN, as the scalar comparisons do.
    const __m128 d = _mm_max_ps(_mm_set1_ps(-1.0f), _mm_min_ps(_mm_set1_ps(1.0f), y));
    return _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), d), _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(d, d)));
}

// Settled two-pole stages over four channels at once, a lane each: the
// left and right of one voice's stage (lanes 0, 1) and of another's (2, 3;
// the same stage and channels again for one voice alone). The output y of
// every frame is the one-channel step's, operation for operation. The
// states' updates are grouped so that a state waits on one product and two
// sums of the step before, not six: s1 + 2A + g is summed as
// (s1 + (2 t + g)) + (2 a3 s1 + 2 a4 s2), t the input's part of A, and s2
// alike; the terms are the one-channel step's, so only roundings differ,
// by parts in 10^7. The guard is +n on a left lane and -n on a right one,
// and flips after every frame.
class SettledLanes {
public:
    using Stage = Corvane::Dsp::CytomicMixSVF<float>;

    // A voice whose channels are one (mono) runs its left state in both of
    // its lanes, as its one-channel step does, and keeps only that.
    SettledLanes(Stage& first, Stage& second, float wetFirst, float wetSecond, bool monoFirst, bool monoSecond)
        : first(first), second(second), monoFirst(monoFirst), monoSecond(monoSecond) {
        auto lanes = [&](float Stage::*member) {
            return _mm_setr_ps(first.*member, first.*member, second.*member, second.*member);
        };
        m0 = lanes(&Stage::m0);
        m1 = lanes(&Stage::m1);
        m2 = lanes(&Stage::m2);
        a0 = lanes(&Stage::a0);
        a1 = lanes(&Stage::a1);
        a2 = lanes(&Stage::a2);
        b0 = lanes(&Stage::b0);
        b1 = lanes(&Stage::b1);
        b2 = lanes(&Stage::b2);
        b3 = lanes(&Stage::b3);
        b4 = lanes(&Stage::b4);
        const __m128 two = _mm_set1_ps(2.0f);
        a3x2 = _mm_mul_ps(two, lanes(&Stage::a3));
        a4x2 = _mm_mul_ps(two, lanes(&Stage::a4));
        b3x2 = _mm_mul_ps(two, b3);
        b4x2 = _mm_mul_ps(two, b4);
        wet = _mm_setr_ps(wetFirst, wetFirst, wetSecond, wetSecond);
        s1 = _mm_setr_ps(first.leftS1, monoFirst ? first.leftS1 : first.rightS1, second.leftS1,
                         monoSecond ? second.leftS1 : second.rightS1);
        s2 = _mm_setr_ps(first.leftS2, monoFirst ? first.leftS2 : first.rightS2, second.leftS2,
                         monoSecond ? second.leftS2 : second.rightS2);
        g = _mm_setr_ps(first.n, monoFirst ? first.n : -first.n, second.n, monoSecond ? second.n : -second.n);
    }

    // channels[c] read from in[c] and written to out[c] (in place allowed).
    template <bool Clip>
    void render(float* const* in, float* const* out, int from, int to) {
        int i = from;
        for (; i + 4 <= to; i += 4) {
            __m128 x0 = _mm_loadu_ps(in[0] + i), x1 = _mm_loadu_ps(in[1] + i), x2 = _mm_loadu_ps(in[2] + i),
                   x3 = _mm_loadu_ps(in[3] + i);
            _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
            __m128 y0 = step<Clip>(x0), y1 = step<Clip>(x1), y2 = step<Clip>(x2), y3 = step<Clip>(x3);
            _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
            _mm_storeu_ps(out[0] + i, y0);
            _mm_storeu_ps(out[1] + i, y1);
            _mm_storeu_ps(out[2] + i, y2);
            _mm_storeu_ps(out[3] + i, y3);
        }
        for (; i < to; ++i) {
            alignas(16) float y[4];
            _mm_store_ps(y, step<Clip>(_mm_setr_ps(in[0][i], in[1][i], in[2][i], in[3][i])));
            out[0][i] = y[0];
            out[1][i] = y[1];
            out[2][i] = y[2];
            out[3][i] = y[3];
        }
    }

    // Puts the states back (the second stage's first: for one voice alone
    // both are the same).
    void store() {
        alignas(16) float v1[4], v2[4], vg[4];
        _mm_store_ps(v1, s1);
        _mm_store_ps(v2, s2);
        _mm_store_ps(vg, g);
        second.leftS1 = v1[2];
        second.leftS2 = v2[2];
        if (!monoSecond) {
            second.rightS1 = v1[3];
            second.rightS2 = v2[3];
        }
        second.n = vg[2];
        first.leftS1 = v1[0];
        first.leftS2 = v2[0];
        if (!monoFirst) {
            first.rightS1 = v1[1];
            first.rightS2 = v2[1];
        }
        first.n = vg[0];
    }

private:
    template <bool Clip>
    VYK_SVF_INLINE __m128 step(__m128 x) {
        const __m128 two = _mm_set1_ps(2.0f);
        const __m128 u0 = _mm_mul_ps(m0, x), u1 = _mm_mul_ps(m1, x), u2 = _mm_mul_ps(m2, x);
        const __m128 tA = _mm_add_ps(_mm_add_ps(_mm_mul_ps(a0, u0), _mm_mul_ps(a1, u1)), _mm_mul_ps(a2, u2));
        const __m128 tB = _mm_add_ps(_mm_add_ps(_mm_mul_ps(b0, u0), _mm_mul_ps(b1, u1)), _mm_mul_ps(b2, u2));
        const __m128 B = _mm_add_ps(_mm_add_ps(tB, _mm_mul_ps(b3, s1)), _mm_mul_ps(b4, s2));
        __m128 y = _mm_add_ps(_mm_add_ps(s2, B), u2);
        const __m128 nextS1 = _mm_add_ps(_mm_add_ps(s1, _mm_add_ps(_mm_mul_ps(two, tA), g)),
                                         _mm_add_ps(_mm_mul_ps(a3x2, s1), _mm_mul_ps(a4x2, s2)));
        const __m128 nextS2 = _mm_add_ps(_mm_add_ps(s2, _mm_sub_ps(_mm_mul_ps(two, tB), g)),
                                         _mm_add_ps(_mm_mul_ps(b3x2, s1), _mm_mul_ps(b4x2, s2)));
        s1 = nextS1;
        s2 = nextS2;
        g = _mm_xor_ps(g, _mm_set1_ps(-0.0f));
        if (Clip) y = softClip(y);
        return _mm_add_ps(x, _mm_mul_ps(wet, _mm_sub_ps(y, x)));
    }

    Stage& first;
    Stage& second;
    const bool monoFirst, monoSecond;
    __m128 m0, m1, m2, a0, a1, a2, b0, b1, b2, b3, b4, a3x2, a4x2, b3x2, b4x2, wet, s1, s2, g;
};

// True when it rendered: the settled run of one two-pole stage.
template <bool Settled, bool Mono>
VYK_SVF_INLINE bool renderFast(Corvane::Dsp::CytomicMixSVF<float>& f, float** inputs, float** outputs, int offset,
                               int frames, float wet, bool clip) {
    if (!Settled) return false;
    float* const right = Mono ? inputs[0] : inputs[1];
    float* const in[4] = {inputs[0], right, inputs[0], right};
    float* const out[4] = {outputs[0], outputs[1], outputs[0], outputs[1]};
    SettledLanes lanes(f, f, wet, wet, Mono, Mono);
    if (clip)
        lanes.render<true>(in, out, offset, offset + frames);
    else
        lanes.render<false>(in, out, offset, offset + frames);
    lanes.store();
    return true;
}
#endif

template <bool Settled, bool Mono, class Block>
VYK_SVF_INLINE bool renderFast(Block&, float**, float**, int, int, float, bool) {
    return false;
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
    if (renderFast<Settled, Mono>(filter, inputs, outputs, offset, frames, wet, clip)) {
        block = filter;
        return;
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
typename VykSvf::Voice<Block>::Prepared VykSvf::Voice<Block>::prepare(float** inputs, int offset, int frames) {
    if (dezippersStale.load(std::memory_order_acquire))
        resetDezippers();
    else
        takeTargets();
    Prepared p;
    // A share: outside 0..1 the nearer end.
    p.wet = unitClamp(getModulatedParameterValue(kDryWetParameter));
    p.clip = svf()->internalClippingEnabled();
    p.settled = cutoff.isDone() && rez.isDone() && lowPass.isDone() && bandPass.isDone() && highPass.isDone();
    // Equal channels (a centred mono source) are filtered once while the
    // two channel states are the same; the first block whose channels
    // differ gives the right channel the left one's state and runs both.
    p.mono = monoState && channelsEqual(inputs, offset, frames);
    if (monoState && !p.mono) {
        copyLeftStateToRight(block);
        monoState = false;
    }
    return p;
}

template <class Block>
void VykSvf::Voice<Block>::render(const Prepared& p, float** inputs, float** outputs, int offset, int frames) {
    if (p.settled)
        p.mono ? renderFrames<true, true>(inputs, outputs, offset, frames, p.wet, p.clip)
               : renderFrames<true, false>(inputs, outputs, offset, frames, p.wet, p.clip);
    else
        p.mono ? renderFrames<false, true>(inputs, outputs, offset, frames, p.wet, p.clip)
               : renderFrames<false, false>(inputs, outputs, offset, frames, p.wet, p.clip);
}

template <class Block>
bool VykSvf::Voice<Block>::renderMix(float** inputs, float** outputs, int offset, int frames) {
    render(prepare(inputs, offset, frames), inputs, outputs, offset, frames);
    return true;
}

template <class Block>
bool VykSvf::Voice<Block>::renderMixTogether(VykPlugin::VykVoice& other, float** mine, float** others, int frames) {
#if defined(__SSE2__)
    if constexpr (std::is_same<Block, Corvane::Dsp::CytomicMixSVF<float>>::value) {
        auto* second = dynamic_cast<Voice*>(&other);
        if (!second || second == this || frames <= 0) return false;
        const Prepared a = prepare(mine, 0, frames);
        const Prepared b = second->prepare(others, 0, frames);
        if (!(a.settled && b.settled && a.clip == b.clip)) {
            render(a, mine, mine, 0, frames);
            second->render(b, others, others, 0, frames);
            return true;
        }
        // Both settled on their targets, as renderFrames settles them.
        Block x = block, y = second->block;
        setWeights(x, lowPass.target, bandPass.target, highPass.target);
        x.setCutoff(cutoff.target);
        x.setRez(rez.target);
        setWeights(y, second->lowPass.target, second->bandPass.target, second->highPass.target);
        y.setCutoff(second->cutoff.target);
        y.setRez(second->rez.target);
        float* const in[4] = {mine[0], a.mono ? mine[0] : mine[1], others[0], b.mono ? others[0] : others[1]};
        float* const out[4] = {mine[0], mine[1], others[0], others[1]};
        SettledLanes lanes(x, y, a.wet, b.wet, a.mono, b.mono);
        if (a.clip)
            lanes.render<true>(in, out, 0, frames);
        else
            lanes.render<false>(in, out, 0, frames);
        lanes.store();
        block = x;
        second->block = y;
        return true;
    }
#endif
    (void)other;
    (void)mine;
    (void)others;
    (void)frames;
    return false;
}

template class VykSvf::Voice<Corvane::Dsp::CytomicMixSVF<float>>;
template class VykSvf::Voice<Corvane::Dsp::CytomicMixSVF24<float>>;

}  // namespace Filter
}  // namespace Vyk
