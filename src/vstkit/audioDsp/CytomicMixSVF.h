#pragma once
// Trapezoidal state-variable filter (Andrew Simper's sin-based form) whose
// low-, band- and high-pass responses are chosen by three input weights, and
// its four-pole cascade.

#include <cmath>
#include <type_traits>

// The per-sample steps are forced inline: a render loop keeps the states
// in registers only while no call takes their address, and the states'
// feedback makes every spill a wait on memory.
#if defined(__GNUC__)
#define CORVANE_SVF_INLINE inline __attribute__((always_inline))
#else
#define CORVANE_SVF_INLINE inline
#endif

namespace Corvane {
namespace Dsp {

// One two-pole stage for two channels. The owner writes the weights m0, m1, m2
// directly: (1, 0, 0) is a low-pass, (0, 1, 0) a band-pass, (0, 0, 1) a
// high-pass, and sums of them mix the responses.
template <typename T>
class CytomicMixSVF {
public:
    T cutoff;  // fraction of the sample rate, 0 to 0.25 (after the setter's halving)
    T rez;     // resonance r; the damping is 2 - 2r
    T m0, m1, m2;
    T leftS1, leftS2;
    T rightS1, rightS2;
    T a0, a1, a2, a3, a4;
    T b0, b1, b2, b3, b4;
    T n;  // anti-denormal guard; its sign flips after every stereo sample
    // The times the cutoff's sines were worked out since the stage was made
    // (a count of work: a resonance that moves alone reuses them).
    unsigned long long sineWork = 0;
    // The times its coefficients were worked out (a count of work: a run
    // of several voices side by side may work them out once a frame for
    // both channels of a voice, or once for each).
    unsigned long long coefficientWork = 0;
    // Frames the stage ran in a lane beside other voices' while its
    // settings moved (a count of work, for tests).
    unsigned long long movingLaneFrames = 0;
    // Of those, the frames it ran as one of eight voices in 256-bit
    // registers (a count of work, for tests).
    unsigned long long eightLaneFrames = 0;

    CytomicMixSVF()
        : cutoff(T(-1)), rez(T(0)), m0(T(1)), m1(T(0)), m2(T(0)), leftS1(T(0)), leftS2(T(0)), rightS1(T(0)),
          rightS2(T(0)), a0(T(0)), a1(T(0)), a2(T(0)), a3(T(0)), a4(T(0)), b0(T(0)), b1(T(0)), b2(T(0)), b3(T(0)),
          b4(T(0)), n(T(1e-24)) {
        setCutoff(T(0.1));
    }

    // f: the cutoff as a fraction of the sample rate, limited to [0, 0.5]; the
    // stage keeps half of it. NaN counts as 0.
    void setCutoff(T f) {
        const T limited = f > T(0) ? (f < T(0.5) ? f : T(0.5)) : T(0);
        const T c = limited * T(0.5);
        if (c == cutoff) return;
        cutoff = c;
        computeCoefficients();
    }

    // r is not limited: values at or above 1 remove all damping.
    void setRez(T r) {
        if (r == rez) return;
        rez = r;
        computeCoefficients();
    }

    void resetState() { leftS1 = leftS2 = rightS1 = rightS2 = T(0); }

    // One stereo sample in place; each output is limited to [-1, 1] and
    // shaped by 0.5 d (3 - d^2), so it never exceeds 1 in magnitude.
    CORVANE_SVF_INLINE void stereoTick(T& left, T& right) {
        left = softClip(tickChannel(left, leftS1, leftS2, n));
        right = softClip(tickChannel(right, rightS1, rightS2, -n));
        n = -n;
    }

    // The same stereo step without the limiter and shaper.
    CORVANE_SVF_INLINE void stereoTickLinear(T& left, T& right) {
        left = tickChannel(left, leftS1, leftS2, n);
        right = tickChannel(right, rightS1, rightS2, -n);
        n = -n;
    }

    // One channel through the stage with the states s1, s2 and the signed
    // guard g (+n for the left channel, -n for the right). Returns the
    // unshaped output; the guard's sign is left to the caller.
    CORVANE_SVF_INLINE T tickChannel(T x, T& s1, T& s2, T g) const {
        const T u0 = m0 * x;
        const T u1 = m1 * x;
        const T u2 = m2 * x;
        const T A = a0 * u0 + a1 * u1 + a2 * u2 + a3 * s1 + a4 * s2;
        const T B = b0 * u0 + b1 * u1 + b2 * u2 + b3 * s1 + b4 * s2;
        const T y = s2 + B + u2;
        s1 = T(2) * A + g + s1;
        s2 = T(2) * B - g + s2;
        return y;
    }

    CORVANE_SVF_INLINE static T softClip(T y) {
        const T d = y < T(-1) ? T(-1) : (y > T(1) ? T(1) : y);
        return T(0.5) * d * (T(3) - d * d);
    }

    // sin(pi x) for x in [0, 0.5]. In 32-bit floats an odd polynomial (the
    // series to the 11th power, off by less than 6e-8 at the end of the
    // range): within a rounding of the library sine at a fraction of its
    // cost, which matters while a moving cutoff recomputes the coefficients
    // every sample.
    static T sinPi(T x) {
        const T pi = T(3.14159265358979323846);
        if constexpr (std::is_same<T, float>::value) {
            const T t = pi * x;
            const T t2 = t * t;
            return t * (T(1) + t2 * (T(-1.0 / 6) + t2 * (T(1.0 / 120) + t2 * (T(-1.0 / 5040) +
                                                                             t2 * (T(1.0 / 362880) + t2 * T(-1.0 / 39916800))))));
        } else {
            return std::sin(pi * x);
        }
    }

private:
    void computeCoefficients() {
        ++coefficientWork;
        const T k = T(2) - T(2) * rez;
        if (!(cutoff == sinesOf)) {
            sine1 = sinPi(cutoff);
            sine2 = sinPi(T(2) * cutoff);
            sinesOf = cutoff;
            ++sineWork;
        }
        const T s1 = sine1;
        const T s2 = sine2;
        const T D = T(1) / (T(2) + (T(2) - k) * s2);
        const T g2 = T(2) * s1 * s1 * D;
        const T g0 = s2 * D;
        a0 = k * g2 + g0;
        a1 = a3 = -g2;
        a2 = a4 = -g0;
        b0 = g2;
        b1 = b3 = g0;
        b2 = b4 = -g2 - g0 * k;
    }

    // The cutoff the sines below are of (none yet: below any cutoff).
    T sinesOf = T(-2);
    T sine1 = T(0), sine2 = T(0);
};

// Two stages in series for one channel (the left states of each stage). Both
// stages carry their own settings; the setters apply to both. Stereo owners
// run the stages themselves: second, then first, as tick() does.
template <typename T>
class CytomicMixSVF24 {
public:
    CytomicMixSVF<T> first;
    CytomicMixSVF<T> second;

    CytomicMixSVF24() { setCutoff(T(0.1)); }

    void setCutoff(T f) {
        first.setCutoff(f);
        second.setCutoff(f);
    }
    void setRez(T r) {
        first.setRez(r);
        second.setRez(r);
    }
    void resetState() {
        first.resetState();
        second.resetState();
    }

    // The second stage filters x, the first filters the result; after each
    // stage's update its states are held within [-2, 2]. Not clipped.
    T tick(T x) {
        const T y = runStage(second, x);
        return runStage(first, y);
    }

private:
    static T runStage(CytomicMixSVF<T>& s, T x) {
        const T y = s.tickChannel(x, s.leftS1, s.leftS2, s.n);
        s.leftS1 = clampState(s.leftS1);
        s.leftS2 = clampState(s.leftS2);
        s.n = -s.n;
        return y;
    }
    static T clampState(T v) { return v < T(-2) ? T(-2) : (v > T(2) ? T(2) : v); }
};

}  // namespace Dsp
}  // namespace Corvane
