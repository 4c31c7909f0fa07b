#pragma once
// Analog-style oscillator: a phase-warped polynomial sine with filtered
// self-modulation that moves it between saw-like and square-like shapes, and
// its four-voice unison form.

#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Corvane {
namespace Dsp {

// The phase runs over [-1, 1): the increment is 2 x frequency / sample rate.
// The owner writes the increment and the four shape values directly.
template <typename T>
class AnalogFmSawSqrPWOscillator {
public:
    // Reciprocal of the peak of f - f^3 on [-1, 1] (3 sqrt(3) / 2).
    static constexpr T scale = T(2.598076);
    // Scale of the fifth-order shape f - 1.5 f^3 + 0.5 f^5.
    static constexpr T hqScale = T(3.0462263);

    T increment = T(0);
    T y = T(0);              // feedback state
    T phase = T(0);
    T feedbackAmount = T(0.25);  // fa: how much of the new feedback passes the one-pole smoother
    T feedbackSquare = T(0);     // fq: 0 feeds back the output (saw end), 1 minus its square (square end)
    T curve = T(0);              // cv: blend of the straight phase with the seventh-power warp
    T width = T(1);              // wd: 1 lets the warped phase span [-1, 1]; above 1 it reaches 1 early and rests there

    // Cubic shape.
    T tick() {
        const T f = feedbackPhase();
        const T g = (f + T(1)) * ((T(1) - f) * f) * scale;
        updateFeedback(g);
        return g;
    }

    // Fifth-order shape, smoother near the peaks.
    T tickHq() {
        const T f = feedbackPhase();
        const T g = (f + f * f * f * (T(0.5) * f * f - T(1.5))) * hqScale;
        updateFeedback(g);
        return g;
    }

private:
    // Steps 1 to 3: advance, warp, add the feedback; each wrapped once.
    T feedbackPhase() {
        phase += increment;
        if (phase > T(1))
            phase -= T(2);
        else if (phase < T(-1))
            phase += T(2);
        const T p1 = phase + T(1);
        const T p2 = p1 * p1;
        const T p7 = p2 * p2 * p2 * p1;
        T s = width * ((T(1) - curve) * phase + curve * (p7 / T(64) - T(1))) - (T(1) - width);
        s = s < T(-1) ? T(-1) : (s > T(1) ? T(1) : s);
        T f = s + y;
        if (f > T(1))
            f -= T(2);
        else if (f < T(-1))
            f += T(2);
        return f;
    }

    void updateFeedback(T g) {
        y = feedbackAmount * ((T(1) - feedbackSquare) * g - feedbackSquare * g * g) + (T(1) - feedbackAmount) * y;
    }
};

// Four sub-oscillators tuned from one base increment F by four ratios and a
// unison mode. The owner writes F, the ratios and the mode, then calls
// updateFrequencies().
template <typename T>
class AnalogFmSawSqrPWLayerOscillator {
public:
    AnalogFmSawSqrPWOscillator<T> oscillators[4];
    T r1 = T(1), r2 = T(1), r3 = T(1), r4 = T(1);
    int32_t mode = 0;  // 0 to 3
    T F = T(0);

    // Each increment is held at 0.5 at most (a quarter of the sample rate).
    // Modes 1 to 3 put one or two voices one or two octaves down; a mode
    // outside 0 to 3 changes nothing.
    void updateFrequencies() {
        T i1, i2, i3, i4;
        switch (mode) {
        case 0: i1 = r1 * F; i2 = r2 * F; i3 = r3 * F; i4 = r4 * F; break;
        case 1: i1 = F; i2 = r1 * F; i3 = r2 * F; i4 = T(0.5) * F; break;
        case 2: i1 = r1 * F; i2 = r2 * F; i3 = r3 * T(0.5) * F; i4 = r4 * T(0.5) * F; break;
        case 3: i1 = r1 * F; i2 = r2 * F; i3 = T(0.5) * F; i4 = T(0.25) * F; break;
        default: return;
        }
        oscillators[0].increment = limit(i1);
        oscillators[1].increment = limit(i2);
        oscillators[2].increment = limit(i3);
        oscillators[3].increment = limit(i4);
    }

    // Every sub-oscillator without pulse-width warp (curve 0) and gap
    // (width 1): the warped phase is then the phase itself (1 x phase +
    // 0 x w is the phase to the bit, as the phase is never -0), and the
    // block renders skip the warp.
    bool isPlain() const {
        for (const auto& o : oscillators)
            if (o.curve != T(0) || o.width != T(1)) return false;
        return true;
    }

    // Mean of the four fifth-order samples.
    T tickHq() {
        const T s = oscillators[0].tickHq() + oscillators[1].tickHq() + oscillators[2].tickHq() + oscillators[3].tickHq();
        return s * T(0.25);
    }

    // Mean of the four cubic samples.
    T tick() {
        const T s = oscillators[0].tick() + oscillators[1].tick() + oscillators[2].tick() + oscillators[3].tick();
        return s * T(0.25);
    }

    // `frames` samples of tick() (or tickHq()) into out. In 32-bit floats
    // the four sub-oscillators run side by side in one SSE2 register, each
    // lane doing exactly the scalar arithmetic (same operations, same
    // order, masks instead of branches), so the result is the same to
    // the bit.
    template <bool HiQuality>
    void render(T* out, int frames) {
        renderTo<HiQuality>(frames, [out](int i, T value) { out[i] = value; });
    }

    // The same samples handed to emit(i, value) as they are made, so that
    // an owner's per-sample work runs in the same loop (and overlaps the
    // oscillators' own serial arithmetic).
    template <bool HiQuality, typename Emit>
    void renderTo(int frames, Emit&& emit) {
#if defined(__SSE2__)
        if constexpr (std::is_same<T, float>::value) {
            renderFloat4<HiQuality>(frames, emit);
            return;
        }
#endif
        for (int i = 0; i < frames; ++i) emit(i, HiQuality ? tickHq() : tick());
    }

    // renderTo on two oscillators at once: emit(i, first's value, second's
    // value). Both run side by side, so that one's serial arithmetic
    // overlaps the other's; each value is the one renderTo gives to the bit.
    template <bool HiQuality, typename Emit>
    static void renderPairTo(AnalogFmSawSqrPWLayerOscillator& first, AnalogFmSawSqrPWLayerOscillator& second,
                             int frames, Emit&& emit) {
#if defined(__SSE2__)
        if constexpr (std::is_same<T, float>::value) {
            renderPairFloat4<HiQuality>(first, second, frames, emit);
            return;
        }
#endif
        for (int i = 0; i < frames; ++i) {
            const T a = HiQuality ? first.tickHq() : first.tick();
            emit(i, a, HiQuality ? second.tickHq() : second.tick());
        }
    }

private:
    static T limit(T i) { return i > T(0.5) ? T(0.5) : i; }

#if defined(__SSE2__)
    // The scalar wrap: above 1 subtract 2, else below -1 add 2. The two
    // cases exclude each other, and a lane that wraps neither way gets v
    // back unchanged: v - 0 + 0 is v for every v but -0, which never comes
    // here (the phase and the feedback sum are sums of values that are not
    // both -0).
    static __m128 wrap(__m128 v, __m128 one, __m128 minusOne, __m128 two) {
        const __m128 above = _mm_and_ps(_mm_cmpgt_ps(v, one), two);
        const __m128 below = _mm_and_ps(_mm_cmplt_ps(v, minusOne), two);
        return _mm_add_ps(_mm_sub_ps(v, above), below);
    }
    // The scalar clamp, s < -1 ? -1 : (s > 1 ? 1 : s): minps and maxps give
    // their second operand unless the first one wins its comparison, so a
    // NaN stays as it is, as in the scalar form.
    static __m128 clamp(__m128 s, __m128 one, __m128 minusOne) {
        return _mm_max_ps(minusOne, _mm_min_ps(one, s));
    }

    // One layer oscillator's four sub-oscillators in the lanes of SSE2
    // registers while a run renders: loaded from the oscillator, stepped a
    // sample at a time, stored back.
    struct Lanes {
        __m128 increment, fa, fq, curve, width, phase, y;
        __m128 oneMinusCurve, oneMinusWidth, oneMinusFq, oneMinusFa;

        explicit Lanes(const AnalogFmSawSqrPWLayerOscillator& o) {
            auto lanes = [&o](float AnalogFmSawSqrPWOscillator<T>::*field) {
                return _mm_setr_ps(o.oscillators[0].*field, o.oscillators[1].*field, o.oscillators[2].*field,
                                   o.oscillators[3].*field);
            };
            increment = lanes(&AnalogFmSawSqrPWOscillator<T>::increment);
            fa = lanes(&AnalogFmSawSqrPWOscillator<T>::feedbackAmount);
            fq = lanes(&AnalogFmSawSqrPWOscillator<T>::feedbackSquare);
            curve = lanes(&AnalogFmSawSqrPWOscillator<T>::curve);
            width = lanes(&AnalogFmSawSqrPWOscillator<T>::width);
            phase = lanes(&AnalogFmSawSqrPWOscillator<T>::phase);
            y = lanes(&AnalogFmSawSqrPWOscillator<T>::y);
            const __m128 one = _mm_set1_ps(1.0f);
            oneMinusCurve = _mm_sub_ps(one, curve);
            oneMinusWidth = _mm_sub_ps(one, width);
            oneMinusFq = _mm_sub_ps(one, fq);
            oneMinusFa = _mm_sub_ps(one, fa);
        }

        // The phases and feedback states back into the oscillator.
        void store(AnalogFmSawSqrPWLayerOscillator& o) const {
            alignas(16) float values[4];
            _mm_store_ps(values, phase);
            for (int k = 0; k < 4; ++k) o.oscillators[k].phase = values[k];
            _mm_store_ps(values, y);
            for (int k = 0; k < 4; ++k) o.oscillators[k].y = values[k];
        }

        // One sample of the four sub-oscillators: their outputs g, lane by
        // lane the scalar tick() (or tickHq()).
        // Plain: every curve 0 and every width 1 (see isPlain()).
        template <bool HiQuality, bool Plain = false>
        __m128 step() {
            const __m128 one = _mm_set1_ps(1.0f);
            const __m128 minusOne = _mm_set1_ps(-1.0f);
            const __m128 two = _mm_set1_ps(2.0f);
            const __m128 sixtyFourth = _mm_set1_ps(1.0f / 64.0f);  // a power of two: the same as / 64
            phase = wrap(_mm_add_ps(phase, increment), one, minusOne, two);
            __m128 s = phase;
            if (!Plain) {
                const __m128 p1 = _mm_add_ps(phase, one);
                const __m128 p2 = _mm_mul_ps(p1, p1);
                const __m128 p7 = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(p2, p2), p2), p1);
                const __m128 warped = _mm_add_ps(_mm_mul_ps(oneMinusCurve, phase),
                                                 _mm_mul_ps(curve, _mm_sub_ps(_mm_mul_ps(p7, sixtyFourth), one)));
                s = _mm_sub_ps(_mm_mul_ps(width, warped), oneMinusWidth);
            }
            s = clamp(s, one, minusOne);
            const __m128 f = wrap(_mm_add_ps(s, y), one, minusOne, two);
            __m128 g;
            if (HiQuality) {
                const __m128 f3 = _mm_mul_ps(_mm_mul_ps(f, f), f);
                const __m128 inner = _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), f), f), _mm_set1_ps(1.5f));
                g = _mm_mul_ps(_mm_add_ps(f, _mm_mul_ps(f3, inner)),
                               _mm_set1_ps(AnalogFmSawSqrPWOscillator<T>::hqScale));
            } else {
                g = _mm_mul_ps(_mm_mul_ps(_mm_add_ps(f, one), _mm_mul_ps(_mm_sub_ps(one, f), f)),
                               _mm_set1_ps(AnalogFmSawSqrPWOscillator<T>::scale));
            }
            const __m128 fed = _mm_sub_ps(_mm_mul_ps(oneMinusFq, g), _mm_mul_ps(_mm_mul_ps(fq, g), g));
            y = _mm_add_ps(_mm_mul_ps(fa, fed), _mm_mul_ps(oneMinusFa, y));
            return g;
        }
    };

    template <bool HiQuality, typename Emit>
    void renderFloat4(int frames, Emit& emit) {
        if (isPlain())
            renderFloat4With<HiQuality, true>(frames, emit);
        else
            renderFloat4With<HiQuality, false>(frames, emit);
    }

    template <bool HiQuality, bool Plain, typename Emit>
    void renderFloat4With(int frames, Emit& emit) {
        Lanes lanes(*this);
        alignas(16) float g4[4];
        for (int i = 0; i < frames; ++i) {
            _mm_store_ps(g4, lanes.template step<HiQuality, Plain>());
            emit(i, (((g4[0] + g4[1]) + g4[2]) + g4[3]) * 0.25f);
        }
        lanes.store(*this);
    }

    template <bool HiQuality, typename Emit>
    static void renderPairFloat4(AnalogFmSawSqrPWLayerOscillator& first, AnalogFmSawSqrPWLayerOscillator& second,
                                 int frames, Emit& emit) {
        if (first.isPlain() && second.isPlain())
            renderPairFloat4With<HiQuality, true>(first, second, frames, emit);
        else
            renderPairFloat4With<HiQuality, false>(first, second, frames, emit);
    }

    template <bool HiQuality, bool Plain, typename Emit>
    static void renderPairFloat4With(AnalogFmSawSqrPWLayerOscillator& first,
                                     AnalogFmSawSqrPWLayerOscillator& second, int frames, Emit& emit) {
        Lanes a(first), b(second);
        const __m128 quarter = _mm_set1_ps(0.25f);
        alignas(16) float sums[4];
        for (int i = 0; i < frames; ++i) {
            const __m128 ga = a.template step<HiQuality, Plain>();
            const __m128 gb = b.template step<HiQuality, Plain>();
            // (a0, b0, a1, b1) and (a2, b2, a3, b3): lanes 0 and 1 then sum
            // each oscillator's four outputs in the scalar order,
            // ((g0 + g1) + g2) + g3.
            const __m128 low = _mm_unpacklo_ps(ga, gb);
            const __m128 high = _mm_unpackhi_ps(ga, gb);
            __m128 sum = _mm_add_ps(low, _mm_movehl_ps(low, low));
            sum = _mm_add_ps(sum, high);
            sum = _mm_add_ps(sum, _mm_movehl_ps(high, high));
            _mm_store_ps(sums, _mm_mul_ps(sum, quarter));
            emit(i, sums[0], sums[1]);
        }
        a.store(first);
        b.store(second);
    }
#endif
};

// Two layer oscillators at once in AVX registers, where the processor has
// them: `frames` samples of each one's render() into outFirst and
// outSecond, the same to the bit. False, nothing done, without AVX.
bool renderAnalogPairWide(AnalogFmSawSqrPWLayerOscillator<float>& first,
                          AnalogFmSawSqrPWLayerOscillator<float>& second, bool hiQuality, float* outFirst,
                          float* outSecond, int frames);

// The same for four layer oscillators at once (two AVX registers stepped in
// one loop): `frames` samples of oscillators[k]'s render() into out[k].
bool renderAnalogFourWide(AnalogFmSawSqrPWLayerOscillator<float>* const oscillators[4], bool hiQuality,
                          float* const out[4], int frames);

}  // namespace Dsp
}  // namespace Corvane
