#pragma once
// Analog-style oscillator: a phase-warped polynomial sine with filtered
// self-modulation that moves it between saw-like and square-like shapes, and
// its four-voice unison form.

#include <cstdint>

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

private:
    static T limit(T i) { return i > T(0.5) ? T(0.5) : i; }
};

}  // namespace Dsp
}  // namespace Corvane
