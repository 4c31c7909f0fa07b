/*
 * Renders two or four layer oscillators side by side in AVX registers, with the samples each one's
 * own render() gives. Each call picks a loop by quality and plainness, loads the oscillators into
 * lanes, steps them once per frame, averages each oscillator's four lanes and stores the running
 * state back at the end. Increments and shape values are read once per call, so a change takes
 * effect with the next block. When the entry points return false, neither state nor output has
 * changed and the caller has to render another way.
 */
#include "src/vstkit/audioDsp/AnalogFmSawSqrPWOscillator.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Only the functions marked with the avx target use AVX instructions, so the rest of the file runs
// on x86 processors without them.
#define CORVANE_ANALOG_AVX 1
#endif

namespace Corvane {
namespace Dsp {

#if defined(CORVANE_ANALOG_AVX)
namespace {

// Two layer oscillators' eight sub-oscillators in the lanes of AVX
// registers (the first's in lanes 0 to 3), each lane doing the SSE2 step's
// operations in the same order.
struct WideLanes {
    // Only phase and y change from sample to sample; the others stay fixed for the whole run.
    __m256 increment, fa, fq, curve, width, phase, y;
    __m256 oneMinusCurve, oneMinusWidth, oneMinusFq, oneMinusFa;

    // setr takes lane 0 first: sub-oscillator k of a lands in lane k and that of b in lane 4 + k.
    // store() and the lane sums depend on this layout.
    __attribute__((target("avx"))) static __m256 lanes(const AnalogFmSawSqrPWLayerOscillator<float>& a,
                                                        const AnalogFmSawSqrPWLayerOscillator<float>& b,
                                                        float AnalogFmSawSqrPWOscillator<float>::*field) {
        return _mm256_setr_ps(a.oscillators[0].*field, a.oscillators[1].*field, a.oscillators[2].*field,
                              a.oscillators[3].*field, b.oscillators[0].*field, b.oscillators[1].*field,
                              b.oscillators[2].*field, b.oscillators[3].*field);
    }

    __attribute__((target("avx"))) WideLanes(const AnalogFmSawSqrPWLayerOscillator<float>& a,
                                              const AnalogFmSawSqrPWLayerOscillator<float>& b) {
        using Osc = AnalogFmSawSqrPWOscillator<float>;
        increment = lanes(a, b, &Osc::increment);
        fa = lanes(a, b, &Osc::feedbackAmount);
        fq = lanes(a, b, &Osc::feedbackSquare);
        curve = lanes(a, b, &Osc::curve);
        width = lanes(a, b, &Osc::width);
        phase = lanes(a, b, &Osc::phase);
        y = lanes(a, b, &Osc::y);
        const __m256 one = _mm256_set1_ps(1.0f);
        oneMinusCurve = _mm256_sub_ps(one, curve);
        oneMinusWidth = _mm256_sub_ps(one, width);
        oneMinusFq = _mm256_sub_ps(one, fq);
        oneMinusFa = _mm256_sub_ps(one, fa);
    }

    // Has to run after the last step, or the next block would start again from the old phase and
    // feedback.
    __attribute__((target("avx"))) void store(AnalogFmSawSqrPWLayerOscillator<float>& a,
                                              AnalogFmSawSqrPWLayerOscillator<float>& b) const {
        alignas(32) float values[8];
        _mm256_store_ps(values, phase);
        for (int k = 0; k < 4; ++k) a.oscillators[k].phase = values[k], b.oscillators[k].phase = values[4 + k];
        _mm256_store_ps(values, y);
        for (int k = 0; k < 4; ++k) a.oscillators[k].y = values[k], b.oscillators[k].y = values[4 + k];
    }

    // The SSE2 wrap: above 1 subtract 2, else below -1 add 2.
    __attribute__((target("avx"))) static __m256 wrap(__m256 v, __m256 one, __m256 minusOne, __m256 two) {
        // The comparison mask keeps either 2 or 0: 1.25 becomes -0.75, while exactly 1 stays. One
        // wrap is enough for the phase at an increment of 0.5, where it reaches 1.5 at most.
        const __m256 above = _mm256_and_ps(_mm256_cmp_ps(v, one, _CMP_GT_OS), two);
        const __m256 below = _mm256_and_ps(_mm256_cmp_ps(v, minusOne, _CMP_LT_OS), two);
        return _mm256_add_ps(_mm256_sub_ps(v, above), below);
    }

    // Both flags are compile-time constants, so the loop carries no branch for them. The order
    // matters: f uses the y left by the previous sample, and y is replaced only after g is known.
    template <bool HiQuality, bool Plain>
    __attribute__((target("avx"))) __m256 step() {
        const __m256 one = _mm256_set1_ps(1.0f);
        const __m256 minusOne = _mm256_set1_ps(-1.0f);
        const __m256 two = _mm256_set1_ps(2.0f);
        const __m256 sixtyFourth = _mm256_set1_ps(1.0f / 64.0f);
        phase = wrap(_mm256_add_ps(phase, increment), one, minusOne, two);
        __m256 s = phase;
        if (!Plain) {
            const __m256 p1 = _mm256_add_ps(phase, one);
            const __m256 p2 = _mm256_mul_ps(p1, p1);
            // Grouped as in the scalar code, because another grouping could round differently. p1
            // runs from 0 to 2, so p7 / 64 - 1 runs from -1 to 1.
            const __m256 p7 = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(p2, p2), p2), p1);
            const __m256 warped =
                _mm256_add_ps(_mm256_mul_ps(oneMinusCurve, phase),
                              _mm256_mul_ps(curve, _mm256_sub_ps(_mm256_mul_ps(p7, sixtyFourth), one)));
            // With width 2 this is 2 x warped + 1, which reaches 1 at warped 0; the clamp below
            // then holds it there for the rest of the cycle.
            s = _mm256_sub_ps(_mm256_mul_ps(width, warped), oneMinusWidth);
        }
        s = _mm256_max_ps(minusOne, _mm256_min_ps(one, s));
        const __m256 f = wrap(_mm256_add_ps(s, y), one, minusOne, two);
        __m256 g;
        if (HiQuality) {
            // Expands to f - 1.5 f^3 + 0.5 f^5. Like the cubic shape it is 0 at f = 1 and f = -1,
            // so the wrap of f makes no jump in g.
            const __m256 f3 = _mm256_mul_ps(_mm256_mul_ps(f, f), f);
            const __m256 inner =
                _mm256_sub_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), f), f), _mm256_set1_ps(1.5f));
            g = _mm256_mul_ps(_mm256_add_ps(f, _mm256_mul_ps(f3, inner)),
                              _mm256_set1_ps(AnalogFmSawSqrPWOscillator<float>::hqScale));
        } else {
            g = _mm256_mul_ps(_mm256_mul_ps(_mm256_add_ps(f, one), _mm256_mul_ps(_mm256_sub_ps(one, f), f)),
                              _mm256_set1_ps(AnalogFmSawSqrPWOscillator<float>::scale));
        }
        // With fq 0 this is g, with fq 1 it is -g x g. From y = 0, g = 1, fq = 0 and fa = 0.25,
        // the new y is 0.25. A fused multiply-add would round once instead of twice and lose the
        // bit-exact match.
        const __m256 fed = _mm256_sub_ps(_mm256_mul_ps(oneMinusFq, g), _mm256_mul_ps(_mm256_mul_ps(fq, g), g));
        y = _mm256_add_ps(_mm256_mul_ps(fa, fed), _mm256_mul_ps(oneMinusFa, y));
        return g;
    }
};

template <bool HiQuality, bool Plain>
__attribute__((target("avx"))) void renderWide(AnalogFmSawSqrPWLayerOscillator<float>& first,
                                               AnalogFmSawSqrPWLayerOscillator<float>& second, float* outFirst,
                                               float* outSecond, int frames) {
    WideLanes lanes(first, second);
    const __m128 quarter = _mm_set1_ps(0.25f);
    for (int i = 0; i < frames; ++i) {
        const __m256 g = lanes.step<HiQuality, Plain>();
        const __m128 ga = _mm256_castps256_ps128(g);
        const __m128 gb = _mm256_extractf128_ps(g, 1);
        // Each oscillator's four outputs summed in the scalar order.
        const __m128 low = _mm_unpacklo_ps(ga, gb);
        const __m128 high = _mm_unpackhi_ps(ga, gb);
        // low is (a0, b0, a1, b1) and high is (a2, b2, a3, b3); movehl brings the upper pair down.
        // Lanes 0 and 1 thus build ((g0 + g1) + g2) + g3 for each oscillator, and the upper two
        // lanes are ignored. Adding in pairs could change the last bits.
        __m128 sum = _mm_add_ps(low, _mm_movehl_ps(low, low));
        sum = _mm_add_ps(sum, high);
        sum = _mm_add_ps(sum, _mm_movehl_ps(high, high));
        sum = _mm_mul_ps(sum, quarter);
        outFirst[i] = _mm_cvtss_f32(sum);
        outSecond[i] = _mm_cvtss_f32(_mm_shuffle_ps(sum, sum, 1));
    }
    lanes.store(first, second);
    // Clears the upper register halves once no 256-bit value is needed, sparing later SSE code the
    // transition penalty.
    _mm256_zeroupper();
}

// Four oscillators: two pairs of lanes stepped in one loop, so that one
// pair's serial feedback arithmetic runs while the other's waits.
template <bool HiQuality, bool Plain>
__attribute__((target("avx"))) void renderWideFour(AnalogFmSawSqrPWLayerOscillator<float>* const oscillators[4],
                                                   float* const out[4], int frames) {
    WideLanes a(*oscillators[0], *oscillators[1]), b(*oscillators[2], *oscillators[3]);
    const __m128 quarter = _mm_set1_ps(0.25f);
    float* const out0 = out[0];
    float* const out1 = out[1];
    float* const out2 = out[2];
    float* const out3 = out[3];
    for (int i = 0; i < frames; ++i) {
        const __m256 g = a.step<HiQuality, Plain>();
        const __m256 h = b.step<HiQuality, Plain>();
        // Each oscillator's four outputs summed in the scalar order: the
        // sub-oscillator k of all four in one register, then the sums.
        const __m128 low = _mm_unpacklo_ps(_mm256_castps256_ps128(g), _mm256_extractf128_ps(g, 1));
        const __m128 high = _mm_unpackhi_ps(_mm256_castps256_ps128(g), _mm256_extractf128_ps(g, 1));
        const __m128 lowB = _mm_unpacklo_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1));
        const __m128 highB = _mm_unpackhi_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1));
        const __m128 k0 = _mm_movelh_ps(low, lowB);
        // movehl puts the upper half of its second operand first, hence the swapped arguments: the
        // result is sub-oscillator 1 of oscillators 0, 1, 2, 3.
        const __m128 k1 = _mm_movehl_ps(lowB, low);
        const __m128 k2 = _mm_movelh_ps(high, highB);
        const __m128 k3 = _mm_movehl_ps(highB, high);
        alignas(16) float sums[4];
        _mm_store_ps(sums, _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(k0, k1), k2), k3), quarter));
        out0[i] = sums[0];
        out1[i] = sums[1];
        out2[i] = sums[2];
        out3[i] = sums[3];
    }
    a.store(*oscillators[0], *oscillators[1]);
    b.store(*oscillators[2], *oscillators[3]);
    _mm256_zeroupper();
}

}  // namespace

bool renderAnalogFourWide(AnalogFmSawSqrPWLayerOscillator<float>* const oscillators[4], bool hiQuality,
                          float* const out[4], int frames) {
    // The processor is queried on the first call only; later calls reuse the answer.
    static const bool available = __builtin_cpu_supports("avx");
    if (!available) return false;
    bool plain = true;
    // One warped oscillator sends all four through the general loop, where the plain ones still
    // get the same samples.
    for (int k = 0; k < 4; ++k) plain = plain && oscillators[k]->isPlain();
    if (hiQuality) {
        if (plain)
            renderWideFour<true, true>(oscillators, out, frames);
        else
            renderWideFour<true, false>(oscillators, out, frames);
    } else {
        if (plain)
            renderWideFour<false, true>(oscillators, out, frames);
        else
            renderWideFour<false, false>(oscillators, out, frames);
    }
    return true;
}

// The two oscillators must be distinct objects: one passed twice would be loaded into both halves
// and advance by one block, not two.
bool renderAnalogPairWide(AnalogFmSawSqrPWLayerOscillator<float>& first,
                          AnalogFmSawSqrPWLayerOscillator<float>& second, bool hiQuality, float* outFirst,
                          float* outSecond, int frames) {
    static const bool available = __builtin_cpu_supports("avx");
    if (!available) return false;
    const bool plain = first.isPlain() && second.isPlain();
    if (hiQuality) {
        if (plain)
            renderWide<true, true>(first, second, outFirst, outSecond, frames);
        else
            renderWide<true, false>(first, second, outFirst, outSecond, frames);
    } else {
        if (plain)
            renderWide<false, true>(first, second, outFirst, outSecond, frames);
        else
            renderWide<false, false>(first, second, outFirst, outSecond, frames);
    }
    return true;
}

#else

// Without x86 the answer is the same false as on a processor lacking AVX, so callers need no
// platform check of their own.
bool renderAnalogFourWide(AnalogFmSawSqrPWLayerOscillator<float>* const*, bool, float* const*, int) { return false; }

bool renderAnalogPairWide(AnalogFmSawSqrPWLayerOscillator<float>&, AnalogFmSawSqrPWLayerOscillator<float>&, bool,
                          float*, float*, int) {
    return false;
}

#endif

}  // namespace Dsp
}  // namespace Corvane
