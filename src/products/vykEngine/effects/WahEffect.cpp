/*
 * Implements the wah module, its one saved setting and the voice that filters stereo audio.
 * Parameter changes reach the voice through handleParameterChange(), which hands a value to the
 * dry/wet smoother, sets the low-pass weight or only marks the filter dirty. The render methods
 * then call updateFilter() once before their first sample, so coefficients hold for a whole call
 * while the dry/wet mix moves per frame. renderMix() runs one voice through tick();
 * renderMixTogether() does the same arithmetic for two voices in SSE lanes, so a change to one
 * must be made in the other.
 */
#include "src/products/vykEngine/effects/WahEffect.h"

#include "patterns/Json.h"
#include "src/products/vykEngine/StateRanges.h"
#include "src/vstkit/VstPlugin.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vyk {

const VykPluginInfo WahEffect::_pluginInfo{"@Wah", "Wah", "Filters", 30};

namespace {

const char* const kDryWetDezipperTimeKey = "dryWetDezipperTime";
constexpr float kPi = 3.14159265358979f;

}  // namespace

// --- Module ---------------------------------------------------------------------------

WahEffect::WahEffect(Corvane::InternalPluginRegistry* registry, const std::string& uid) : VykEffect(registry, uid) {
    // getDryWetDezipperSmoothingTime() casts this object to WahSettings unchecked, so nothing of
    // another type may be put here.
    settings.reset(new WahSettings);
}

WahEffect::~WahEffect() = default;

const VykPluginInfo& WahEffect::getPluginInfo() const { return _pluginInfo; }
std::string WahEffect::getPath() const { return _pluginInfo.tag; }
std::string WahEffect::getName() const { return _pluginInfo.name; }
int WahEffect::getNumParameters() const { return kNumWahParameters; }

std::string WahEffect::getParameterName(int index) const {
    switch (index) {
    case kFrequencyParameter: return "Frequency";
    case kLowMixParameter: return "Low Mix";
    case kLowFreqParameter: return "Low Freq";
    case kHiFreqParameter: return "Hi Freq";
    case kRezParameter: return "Rez";
    default: return VykEffect::getParameterName(index);
    }
}

float WahEffect::getDefaultParameterValue(int index) const {
    switch (index) {
    case kFrequencyParameter: return 1.0f;
    case kLowMixParameter: return 0.0f;
    case kLowFreqParameter:
    case kHiFreqParameter:
    case kRezParameter: return 0.5f;
    default: return VykEffect::getDefaultParameterValue(index);
    }
}

std::string WahEffect::getParameterDisplay(int index, float value) const {
    float hz;
    switch (index) {
    case kFrequencyParameter:
        // The sweep ends come from the stored Low Freq and Hi Freq, so this text changes with
        // them. With all defaults the ends are 350 and 1700 Hz, and position 1 gives 350 + 1 +
        // 1350 = 1701 Hz.
        hz = getSweepFrequencyHz(value, getLowFrequencyHz(getParameter(kLowFreqParameter)),
                                 getHighFrequencyHz(getParameter(kHiFreqParameter)));
        break;
    case kLowFreqParameter: hz = getLowFrequencyHz(value); break;
    case kHiFreqParameter: hz = getHighFrequencyHz(value); break;
    default: return VykEffect::getParameterDisplay(index, value);
    }
    return Corvane::VstPlugin::parameterDisplay<&Corvane::VstPlugin::getDisplayFrequencyHz>(hz);
}

Corvane::IVoiceManager* WahEffect::createVoiceManager() { return newVoiceManager<Voice>(); }

float WahEffect::getDryWetDezipperSmoothingTime() const {
    return static_cast<const WahSettings*>(settings.get())->dryWetDezipperTime;
}

// --- Settings --------------------------------------------------------------------------

void WahEffect::WahSettings::getState(picojson::value& state) {
    Corvane::Json::set(state, kDryWetDezipperTimeKey, static_cast<double>(dryWetDezipperTime));
}

bool WahEffect::WahSettings::setState(const picojson::value& state) {
    float time = 0.0f;
    // Read into a local before reset(), so a state without the key yields the default time instead
    // of keeping the previous one.
    const bool given =
        Corvane::Json::readInRange(state, kDryWetDezipperTimeKey, time, 0.0f, StateRanges::kMaxSmoothingMs);
    reset();
    if (given) dryWetDezipperTime = time;
    return true;
}

void WahEffect::WahSettings::reset() { dryWetDezipperTime = 50.0f; }

// --- Voice -----------------------------------------------------------------------------

WahEffect::Voice::Voice(Corvane::InternalSynth* module) : VoiceWithDryWetDezipper(module) {
    // These must match the initial cachedFrequency and k: updateFilter() skips the tangent when
    // the frequency equals the cached one, and g would then be used unset.
    g = std::tan(kPi * cachedFrequency);
    o = 1.0f / (k * g + 1.0f);
    l = 1.0f / (g * (o * g) + 1.0f);
    f = o * g;
}

WahEffect::Voice::~Voice() = default;

void WahEffect::Voice::started() {
    left = Channel();
    right = Channel();
    wLP = 0.0f;
    wBP = 1.0f;
    wHP = 0.0f;
    VykVoice::started();
    resetDezipper();
    updateFilter();
}

// Coefficients, weights and the dry/wet smoother stay as they are; only the ringing held in the
// channel memories is dropped.
void WahEffect::Voice::clearSound() {
    left = Channel();
    right = Channel();
    VykVoice::clearSound();
}

void WahEffect::Voice::pluginSettingsChanged() { resetDezipper(); }

void WahEffect::Voice::bypassChanged(bool bypassed) {
    if (!bypassed) return;
    VykVoice::bypassChanged(true);
    resetDezipper();
}

void WahEffect::Voice::handleParameterChange(int index, float value) {
    switch (index) {
    case kBypassParameter: VykVoice::handleParameterChange(index, value); break;
    case kDryWetParameter: dryWet.setTarget(value); break;
    case kFrequencyParameter:
    case kLowFreqParameter:
    case kHiFreqParameter:
    // The value is not used here, as updateFilter() fetches the modulated values itself. Several
    // changes between two render calls cost one recomputation.
    case kRezParameter: filterDirty = 1; break;
    // Not smoothed: the new weight applies in full from the next rendered sample.
    case kLowMixParameter: wLP = value; break;
    default: break;
    }
}

void WahEffect::Voice::resetDezipper() {
    resetDryWetDezipper(static_cast<const WahEffect*>(getModule())->getDryWetDezipperSmoothingTime());
}

void WahEffect::Voice::updateFilter() {
    filterDirty = 0;
    const float rate = getModule()->getOversampledSampleRate();
    const float position = getModulatedParameterValue(kFrequencyParameter);
    const float rez = getModulatedParameterValue(kRezParameter);
    const float low = getLowFrequencyHz(getModulatedParameterValue(kLowFreqParameter));
    const float high = getHighFrequencyHz(getModulatedParameterValue(kHiFreqParameter));
    // Frequency as a fraction of the oversampled rate, the rate tick() runs at: 1701 Hz at 48000
    // Hz gives about 0.0354.
    float h = getSweepFrequencyHz(position, low, high) / rate;
    // Written as a negation so that NaN is caught along with negative values; a NaN would
    // otherwise pass into g and stay in the filter memories.
    if (!(h >= 0.0f)) h = 0.0f;
    // Kept a little below half the rate, where the tangent runs away.
    if (h > 0.49f) h = 0.49f;
    if (h != cachedFrequency) {
        cachedFrequency = h;
        g = std::tan(kPi * h);
        o = 1.0f / (k * g + 1.0f);
        l = 1.0f / (g * (o * g) + 1.0f);
        f = o * g;
    }
    // With position 1 and Rez 0.5, q is 0.25 and k is 0.75^4, about 0.316; at position 0, q is 0.5
    // and k is 0.0625, a sharper peak.
    const float q = 0.5f - 0.25f * position + 0.1f * (2.0f * rez - 1.0f);
    if (q != cachedQ) {
        cachedQ = q;
        const float d = 1.0f - q;
        const float d2 = d * d;
        k = d2 * d2;
        // o, l and f depend on both g and k, so either branch has to refresh all three. This one
        // runs second and uses the g just computed above.
        o = 1.0f / (k * g + 1.0f);
        l = 1.0f / (g * (o * g) + 1.0f);
        f = o * g;
    }
}

inline float WahEffect::Voice::tick(Channel& c, float x) const {
    // Solves the filter's feedback loop in closed form, without a one-sample delay: lp = g * bp +
    // s2, bp = g * hp + s1 and hp = x - lp - k * bp. For g = k = 1, cleared memories and x = 1, o
    // and f are 0.5, l is 2/3, and lp, bp and hp all come to 1/3.
    float lp = ((x * g + c.s1) * f + c.s2) * l;
    // Clamped before bp and hp are derived, so the other outputs and both memories follow the
    // limited value.
    if (lp > 1.0f) lp = 1.0f;
    if (lp < -1.0f) lp = -1.0f;
    const float bp = (g * (x - lp) + c.s1) * o;
    const float hp = (x - lp) - k * bp;
    // Trapezoidal integrator step: since bp = g * hp + s1, the new s1 equals 2 * bp - s1.
    c.s1 = g * hp + bp;
    c.s2 = g * bp + lp;
    c.lp = lp;
    c.bp = bp;
    c.hp = hp;
    return wLP * lp + wBP * bp + wHP * hp;
}

bool WahEffect::Voice::renderMix(float** in, float** out, int offset, int frames) {
    if (filterDirty) updateFilter();
    const float* inLeft = in[0] + offset;
    const float* inRight = in[1] + offset;
    float* outLeft = out[0] + offset;
    float* outRight = out[1] + offset;
    for (int i = 0; i < frames; ++i) {
        // One smoother step per frame, shared by both channels; a step per channel would halve the
        // smoothing time.
        const float m = dryWet.next();
        // Both inputs are read before either output is written, so the buffers may be the same.
        const float dryL = inLeft[i];
        const float dryR = inRight[i];
        // The tiny offset keeps the decaying memories out of the slow denormal range during
        // silence. It enters the filter only, not the dry signal.
        const float yL = tick(left, dryL + 1e-24f);
        const float yR = tick(right, dryR - 1e-24f);
        outLeft[i] = dryL + (yL - dryL) * m;
        outRight[i] = dryR + (yR - dryR) * m;
    }
    return true;
}

bool WahEffect::Voice::renderMixTogether(VykPlugin::VykVoice& other, float** mine, float** others, int frames) {
#if defined(__SSE2__)
    auto* second = dynamic_cast<Voice*>(&other);
    // Declines before any state changes, so both voices can still be rendered singly. A voice
    // paired with itself would step its smoother twice per frame.
    if (!second || second == this) return false;
    if (filterDirty) updateFilter();
    if (second->filterDirty) second->updateFilter();
    // Lanes: this voice's left and right, the other's left and right; each
    // lane does tick()'s operations in the same order (the clamp as minps
    // and maxps, which keep a NaN as the comparisons do).
    auto lanes = [&](float mineValue, float othersValue) {
        return _mm_setr_ps(mineValue, mineValue, othersValue, othersValue);
    };
    const __m128 g4 = lanes(g, second->g), f4 = lanes(f, second->f), l4 = lanes(l, second->l);
    const __m128 o4 = lanes(o, second->o), k4 = lanes(k, second->k);
    const __m128 wLP4 = lanes(wLP, second->wLP), wBP4 = lanes(wBP, second->wBP), wHP4 = lanes(wHP, second->wHP);
    const __m128 offset = _mm_setr_ps(1e-24f, -1e-24f, 1e-24f, -1e-24f);
    const __m128 one = _mm_set1_ps(1.0f), minusOne = _mm_set1_ps(-1.0f);
    __m128 s1 = _mm_setr_ps(left.s1, right.s1, second->left.s1, second->right.s1);
    __m128 s2 = _mm_setr_ps(left.s2, right.s2, second->left.s2, second->right.s2);
    __m128 lp = _mm_setzero_ps(), bp = _mm_setzero_ps(), hp = _mm_setzero_ps();
    float* const channel[4] = {mine[0], mine[1], others[0], others[1]};
    // Mix values are computed ahead in runs that fit the stack buffer: 300 frames go as 128, 128
    // and 44.
    constexpr int kRun = 128;
    alignas(16) float mixes[2][kRun];
    alignas(16) float results[4];
    for (int done = 0; done < frames;) {
        const int n = std::min(kRun, frames - done);
        for (int i = 0; i < n; ++i) mixes[0][i] = dryWet.next();
        for (int i = 0; i < n; ++i) mixes[1][i] = second->dryWet.next();
        for (int i = 0; i < n; ++i) {
            const int at = done + i;
            const __m128 dry = _mm_setr_ps(channel[0][at], channel[1][at], channel[2][at], channel[3][at]);
            const __m128 x = _mm_add_ps(dry, offset);
            lp = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(x, g4), s1), f4), s2), l4);
            // The operand order matters: minps and maxps return their second operand when either
            // is NaN, so swapping them would turn a NaN into a limit value.
            lp = _mm_max_ps(minusOne, _mm_min_ps(one, lp));
            const __m128 high = _mm_sub_ps(x, lp);
            bp = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(g4, high), s1), o4);
            hp = _mm_sub_ps(high, _mm_mul_ps(k4, bp));
            s1 = _mm_add_ps(_mm_mul_ps(g4, hp), bp);
            s2 = _mm_add_ps(_mm_mul_ps(g4, bp), lp);
            const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(wLP4, lp), _mm_mul_ps(wBP4, bp)), _mm_mul_ps(wHP4, hp));
            const __m128 m = lanes(mixes[0][i], mixes[1][i]);
            _mm_store_ps(results, _mm_add_ps(dry, _mm_mul_ps(_mm_sub_ps(y, dry), m)));
            for (int c = 0; c < 4; ++c) channel[c][at] = results[c];
        }
        done += n;
    }
    alignas(16) float values[4];
    Channel* const channels[4] = {&left, &right, &second->left, &second->right};
    // The memories go back to the channels so that the next call, paired or single, continues from
    // here.
    _mm_store_ps(values, s1);
    for (int c = 0; c < 4; ++c) channels[c]->s1 = values[c];
    _mm_store_ps(values, s2);
    for (int c = 0; c < 4; ++c) channels[c]->s2 = values[c];
    // With no frames these registers still hold their initial zeros and would overwrite the last
    // outputs; s1 and s2 were loaded from the channels, so storing them back changes nothing.
    if (frames > 0) {
        _mm_store_ps(values, lp);
        for (int c = 0; c < 4; ++c) channels[c]->lp = values[c];
        _mm_store_ps(values, bp);
        for (int c = 0; c < 4; ++c) channels[c]->bp = values[c];
        _mm_store_ps(values, hp);
        for (int c = 0; c < 4; ++c) channels[c]->hp = values[c];
    }
    return true;
#else
    (void)other;
    (void)mine;
    (void)others;
    (void)frames;
    return false;
#endif
}

}  // namespace Vyk
