#pragma once
// Four-stage diode ladder low-pass in double precision, with a soft-clipped
// input and resonance feedback. Its owner normally runs it four times per
// sample (the oversampling scale q of 0.25 folds that into the cutoff).
//
// Apart from the input's soft clip, one step is linear in the four
// integrators, the clipped input and the guard: the cutoff setter turns the
// chain of the step (the output, then three stage values each divided by
// the cutoff, then the integrator updates) into a 4 x 4 matrix and two
// columns, so that a step is one short dependency chain instead of a long
// one (the same arithmetic up to rounding). Each channel also keeps the sum
// S of its next step, computed from the previous integrators while the
// input's soft clip runs: the only serial path left from step to step is
// the feedback, the clip's division and one multiply-add.

#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__GNUC__)
#define CORVANE_DIODE_INLINE inline __attribute__((always_inline))
#else
#define CORVANE_DIODE_INLINE inline
#endif

namespace Corvane {
namespace Dsp {

class DiodeLadderFilter {
public:
    // Below this normalised cutoff (about 0.005 Hz at 48 kHz) the ladder is
    // treated as closed.
    static constexpr double kMinimumOpenCutoff = 1e-7;

    double n = 1e-24;   // anti-denormal guard; its sign flips after every stereo step
    double q = 0.25;    // oversampling scale
    double cutoff = 0;  // normalised cutoff, 0 to 1
    double k = 0;       // resonance feedback
    double outputGain = 2;  // k + 2
    double leftZ[4] = {0, 0, 0, 0};
    double rightZ[4] = {0, 0, 0, 0};
    // The sum S of each channel's next step: sum of cz[i] z[i] + n.
    double leftS = 1e-24;
    double rightS = 1e-24;
    double o = 0.9990192152009003;  // feedback scale
    // Coefficients derived from the cutoff; these are those of cutoff 0.
    double b = 0;
    double A = std::numeric_limits<double>::infinity();  // 1 / b
    double a = 0;  // b^2
    double d = 1;  // 2b + 1
    double E = 1;  // d^2
    double g = 1;  // 1 / (E^2 - 4aE + 2a^2)
    double w = 0;  // 2a^2 g
    double u = 0;  // w o
    double feedback = 0;  // k / (u k + 1), kept by both setters
    // The step's input before the clip is x - (u x + o S) feedback
    // = inputScale x - feedbackScale S; kept by both setters.
    double inputScale = 1;
    double feedbackScale = 0;
    // S = sum of cz[i] z[i] + n, and the step's integrator update
    // z' = M z + V v + G n (v the clipped input, n the guard), from the
    // cutoff; these are those of cutoff 0 (M the identity: a closed ladder
    // keeps its integrators still).
    double cz[4] = {0, 0, 0, 1};
    double M[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    double V[4] = {0, 0, 0, 0};
    double G[4] = {0, 0, 0, 0};
    // The next step's S from this step's integrators, clipped input and
    // guard (the guard's sign flips between steps):
    // S' = sum of nextZ[j] z[j] + nextV v + nextG n.
    double nextZ[4] = {0, 0, 0, 1};
    double nextV = 0;
    double nextG = -1;

    // f: normalised cutoff, limited to [0, 1] (NaN counts as 0). Nothing is
    // recomputed when the limited value is the stored one.
    void setCutoff(double f) {
        const double c = f > 0.0 ? (f < 1.0 ? f : 1.0) : 0.0;
        if (c == cutoff) return;
        cutoff = c;
        const double e = c * 3.14159265358979323846 * q;
        b = e;
        A = 1.0 / e;
        a = e * e;
        d = 2.0 * e + 1.0;
        E = d * d;
        g = 1.0 / (E * E - 4.0 * a * E + 2.0 * a * a);
        w = 2.0 * a * a * g;
        u = w * o;
        cz[0] = g * (a * b);
        cz[1] = g * (a * d);
        cz[2] = g * (b * (E - 2.0 * a));
        cz[3] = g * (d * (E - 3.0 * a));
        // The columns of the linear step, each from the step's own formulas.
        for (int j = 0; j < 4; ++j) {
            double z[4] = {0, 0, 0, 0};
            z[j] = 1.0;
            double out[4];
            linearStep(z, 0.0, 0.0, out);
            for (int i = 0; i < 4; ++i) M[i][j] = out[i];
        }
        const double zero[4] = {0, 0, 0, 0};
        linearStep(zero, 1.0, 0.0, V);
        linearStep(zero, 0.0, 1.0, G);
        for (int j = 0; j < 4; ++j)
            nextZ[j] = (cz[0] * M[0][j] + cz[1] * M[1][j]) + (cz[2] * M[2][j] + cz[3] * M[3][j]);
        nextV = (cz[0] * V[0] + cz[1] * V[1]) + (cz[2] * V[2] + cz[3] * V[3]);
        nextG = (cz[0] * G[0] + cz[1] * G[1]) + (cz[2] * G[2] + cz[3] * G[3]) - 1.0;
        setFeedbackScales();
        // The sums kept for the next step follow the new coefficients.
        leftS = sumOf(leftZ);
        rightS = sumOf(rightZ);
    }

    // r in [0, 1] (limited) gives the feedback k = 20 r and the output gain k + 2.
    void setResonance(float r) {
        const double c = r > 0.0f ? (r < 1.0f ? double(r) : 1.0) : 0.0;
        k = 20.0 * c;
        outputGain = k + 2.0;
        setFeedbackScales();
        ++resonanceSettings;
    }
    // The times setResonance ran (a count of work, for tests).
    std::uint64_t resonanceSettings = 0;

    void resetState() {
        for (int i = 0; i < 4; ++i) leftZ[i] = rightZ[i] = 0;
        leftS = rightS = n;
    }

    // One step of both channels in place.
    CORVANE_DIODE_INLINE void stereoTick1(double& left, double& right) {
        Channel l = load(leftZ, leftS), r = load(rightZ, rightS);
        left = tickChannel(left, l, n);
        right = tickChannel(right, r, n);
        n = -n;
        store(l, leftZ, leftS);
        store(r, rightZ, rightS);
    }

    // One step of the left channel alone, for a signal whose channels are
    // equal: the left channel runs exactly as in stereoTick1.
    CORVANE_DIODE_INLINE void monoTick1(double& x) {
        Channel l = load(leftZ, leftS);
        x = tickChannel(x, l, n);
        n = -n;
        store(l, leftZ, leftS);
    }

    // Four steps of both channels on the inputs left[0..3] and right[0..3],
    // as four stereoTick1 calls (up to rounding); the last step's outputs.
    // The state stays in registers for the four steps, and each step
    // computes the next one's input to the clip straight from its own (see
    // chainedStep).
    CORVANE_DIODE_INLINE void stereoTick4(const double* left, const double* right, double& outLeft, double& outRight) {
        Channel l = load(leftZ, leftS), r = load(rightZ, rightS);
        double guard = n;
        double numLeft = inputScale * left[0] - feedbackScale * l.S;
        double numRight = inputScale * right[0] - feedbackScale * r.S;
        for (int step = 0; step < 3; ++step) {
            chainedStep(l, numLeft, left[step + 1], guard);
            chainedStep(r, numRight, right[step + 1], guard);
            guard = -guard;
        }
        outLeft = clippedStep(l, numLeft, guard);
        outRight = clippedStep(r, numRight, guard);
        n = -guard;
        store(l, leftZ, leftS);
        store(r, rightZ, rightS);
    }

    // Four steps of the left channel alone on the inputs x[0..3], as four
    // monoTick1 calls (up to rounding); the last step's output.
    CORVANE_DIODE_INLINE double monoTick4(const double* x) {
        Channel l = load(leftZ, leftS);
        double guard = n;
        double num = inputScale * x[0] - feedbackScale * l.S;
        for (int step = 0; step < 3; ++step) {
            chainedStep(l, num, x[step + 1], guard);
            guard = -guard;
        }
        const double out = clippedStep(l, num, guard);
        n = -guard;
        store(l, leftZ, leftS);
        return out;
    }

    // The right channel takes the left one's state.
    void copyLeftStateToRight() {
        for (int i = 0; i < 4; ++i) rightZ[i] = leftZ[i];
        rightS = leftS;
    }

#if defined(__SSE2__)
    class MonoPair;
#endif

private:
    // A channel's state in locals while it runs.
    struct Channel {
        double z0, z1, z2, z3, S;
    };
    static Channel load(const double* z, double S) { return Channel{z[0], z[1], z[2], z[3], S}; }
    static void store(const Channel& c, double* z, double& S) {
        z[0] = c.z0;
        z[1] = c.z1;
        z[2] = c.z2;
        z[3] = c.z3;
        S = c.S;
    }

    void setFeedbackScales() {
        feedback = k / (u * k + 1.0);
        inputScale = 1.0 - u * feedback;
        feedbackScale = o * feedback;
    }

    double sumOf(const double* z) const {
        return (cz[0] * z[0] + cz[1] * z[1]) + (cz[2] * z[2] + cz[3] * z[3]) + n;
    }

    // The integrator update of one step for integrators z, clipped input v
    // and guard n, as the ladder's equations give it; in a closed ladder the
    // integrators keep still (the update divides by the cutoff three times
    // and would turn the guard into huge values or NaN there).
    void linearStep(const double* z, double v, double guard, double* out) const {
        for (int i = 0; i < 4; ++i) out[i] = z[i];
        if (cutoff < kMinimumOpenCutoff) return;
        const double S = g * (a * b * z[0] + a * d * z[1] + b * (E - 2.0 * a) * z[2] + d * (E - 3.0 * a) * z[3]) + guard;
        const double y = w * v + S;
        const double P = (d * y - z[3]) * A;
        const double R = (d * P - b * y - z[2]) * A;
        const double T = (d * R - b * P - z[1]) * A;
        out[0] = z[0] + 4.0 * b * (R + v - T);
        out[1] = z[1] + 2.0 * b * (P + T - 2.0 * R);
        out[2] = z[2] + 2.0 * b * (y + R - 2.0 * P);
        out[3] = z[3] + 2.0 * b * (P - 2.0 * y);
    }

    // The step of a channel whose input to the clip, num, is known: the
    // integrator update, the next step's sum S; the output.
    CORVANE_DIODE_INLINE double clippedStep(Channel& c, double num, double guard) const {
        const double v = num / (std::fabs(num) + 1.0);
        const double y = w * v + c.S;
        const double z0 = c.z0, z1 = c.z1, z2 = c.z2, z3 = c.z3;
        c.S = ((nextZ[0] * z0 + nextZ[1] * z1) + (nextZ[2] * z2 + nextZ[3] * z3) + nextG * guard) + nextV * v;
        c.z0 = (M[0][0] * z0 + M[0][1] * z1) + (M[0][2] * z2 + M[0][3] * z3) + G[0] * guard + V[0] * v;
        c.z1 = (M[1][0] * z0 + M[1][1] * z1) + (M[1][2] * z2 + M[1][3] * z3) + G[1] * guard + V[1] * v;
        c.z2 = (M[2][0] * z0 + M[2][1] * z1) + (M[2][2] * z2 + M[2][3] * z3) + G[2] * guard + V[2] * v;
        c.z3 = (M[3][0] * z0 + M[3][1] * z1) + (M[3][2] * z2 + M[3][3] * z3) + G[3] * guard + V[3] * v;
        return y * outputGain;
    }

    CORVANE_DIODE_INLINE double tickChannel(double x, Channel& c, double guard) const {
        return clippedStep(c, inputScale * x - feedbackScale * c.S, guard);
    }

    // A step whose output is not heard, leaving in num the next step's
    // input to the clip for the input next. That is
    // inputScale next - feedbackScale S' with S' = base + nextV v, written
    // so that the only serial path from one step's num to the next is the
    // clip's division and one subtraction: the part that does not depend on
    // v, and feedbackScale nextV num beside the divisor, are computed while
    // the division runs.
    CORVANE_DIODE_INLINE void chainedStep(Channel& c, double& num, double next, double guard) const {
        const double divisor = std::fabs(num) + 1.0;
        const double v = num / divisor;
        const double z0 = c.z0, z1 = c.z1, z2 = c.z2, z3 = c.z3;
        const double base = (nextZ[0] * z0 + nextZ[1] * z1) + (nextZ[2] * z2 + nextZ[3] * z3) + nextG * guard;
        c.S = base + nextV * v;
        num = (inputScale * next - feedbackScale * base) - (feedbackScale * nextV * num) / divisor;
        c.z0 = (M[0][0] * z0 + M[0][1] * z1) + (M[0][2] * z2 + M[0][3] * z3) + G[0] * guard + V[0] * v;
        c.z1 = (M[1][0] * z0 + M[1][1] * z1) + (M[1][2] * z2 + M[1][3] * z3) + G[1] * guard + V[1] * v;
        c.z2 = (M[2][0] * z0 + M[2][1] * z1) + (M[2][2] * z2 + M[2][3] * z3) + G[2] * guard + V[2] * v;
        c.z3 = (M[3][0] * z0 + M[3][1] * z1) + (M[3][2] * z2 + M[3][3] * z3) + G[3] * guard + V[3] * v;
    }
};

#if defined(__SSE2__)
// The left channels of two ladders side by side, one ladder per lane of
// an SSE2 register: two voices' chains of divisions run in the time of
// one. Each lane does monoTick4's operations in the same order, so both
// ladders end up exactly as after their own monoTick4 calls. Made at the
// start of a block (the ladders' coefficients must not change while it
// lives); takes their states and gives them back in store().
class DiodeLadderFilter::MonoPair {
public:
    MonoPair(DiodeLadderFilter& first, DiodeLadderFilter& second) : a(first), b(second) {
        inputScale = both(a.inputScale, b.inputScale);
        feedbackScale = both(a.feedbackScale, b.feedbackScale);
        chainScale = both(a.feedbackScale * a.nextV, b.feedbackScale * b.nextV);
        w = both(a.w, b.w);
        outputGain = both(a.outputGain, b.outputGain);
        nextV = both(a.nextV, b.nextV);
        nextG = both(a.nextG, b.nextG);
        for (int i = 0; i < 4; ++i) {
            nextZ[i] = both(a.nextZ[i], b.nextZ[i]);
            V[i] = both(a.V[i], b.V[i]);
            G[i] = both(a.G[i], b.G[i]);
            for (int j = 0; j < 4; ++j) M[i][j] = both(a.M[i][j], b.M[i][j]);
        }
        for (int i = 0; i < 4; ++i) z[i] = both(a.leftZ[i], b.leftZ[i]);
        S = both(a.leftS, b.leftS);
        guard = both(a.n, b.n);
    }

    // Four steps of both ladders on the inputs x[0..3] (lane 0 the first
    // ladder's, lane 1 the second's), as monoTick4 on each; the last
    // step's outputs.
    CORVANE_DIODE_INLINE __m128d tick4(const __m128d* x) {
        __m128d g = guard;
        __m128d num = _mm_sub_pd(_mm_mul_pd(inputScale, x[0]), _mm_mul_pd(feedbackScale, S));
        for (int step = 0; step < 3; ++step) {
            const __m128d divisor = _mm_add_pd(absolute(num), one());
            const __m128d v = _mm_div_pd(num, divisor);
            const __m128d base = _mm_add_pd(sumOfRow(nextZ), _mm_mul_pd(nextG, g));
            S = _mm_add_pd(base, _mm_mul_pd(nextV, v));
            num = _mm_sub_pd(_mm_sub_pd(_mm_mul_pd(inputScale, x[step + 1]), _mm_mul_pd(feedbackScale, base)),
                             _mm_div_pd(_mm_mul_pd(chainScale, num), divisor));
            update(v, g);
            g = negate(g);
        }
        const __m128d v = _mm_div_pd(num, _mm_add_pd(absolute(num), one()));
        const __m128d y = _mm_add_pd(_mm_mul_pd(w, v), S);
        S = _mm_add_pd(_mm_add_pd(sumOfRow(nextZ), _mm_mul_pd(nextG, g)), _mm_mul_pd(nextV, v));
        update(v, g);
        guard = negate(g);
        return _mm_mul_pd(y, outputGain);
    }

    // The states back into the two ladders.
    void store() {
        double lanes[2];
        for (int i = 0; i < 4; ++i) {
            _mm_storeu_pd(lanes, z[i]);
            a.leftZ[i] = lanes[0];
            b.leftZ[i] = lanes[1];
        }
        _mm_storeu_pd(lanes, S);
        a.leftS = lanes[0];
        b.leftS = lanes[1];
        _mm_storeu_pd(lanes, guard);
        a.n = lanes[0];
        b.n = lanes[1];
    }

private:
    static __m128d both(double first, double second) { return _mm_set_pd(second, first); }
    static __m128d one() { return _mm_set1_pd(1.0); }
    static __m128d absolute(__m128d x) { return _mm_andnot_pd(_mm_set1_pd(-0.0), x); }
    static __m128d negate(__m128d x) { return _mm_xor_pd(x, _mm_set1_pd(-0.0)); }

    // (r0 z0 + r1 z1) + (r2 z2 + r3 z3), as the scalar rows group it.
    CORVANE_DIODE_INLINE __m128d sumOfRow(const __m128d* r) const {
        return _mm_add_pd(_mm_add_pd(_mm_mul_pd(r[0], z[0]), _mm_mul_pd(r[1], z[1])),
                          _mm_add_pd(_mm_mul_pd(r[2], z[2]), _mm_mul_pd(r[3], z[3])));
    }

    // z' = M z + G guard + V v, row by row in the scalar order.
    CORVANE_DIODE_INLINE void update(__m128d v, __m128d g) {
        __m128d next[4];
        for (int i = 0; i < 4; ++i)
            next[i] = _mm_add_pd(_mm_add_pd(sumOfRow(M[i]), _mm_mul_pd(G[i], g)), _mm_mul_pd(V[i], v));
        for (int i = 0; i < 4; ++i) z[i] = next[i];
    }

    DiodeLadderFilter& a;
    DiodeLadderFilter& b;
    __m128d inputScale, feedbackScale, chainScale, w, outputGain, nextV, nextG;
    __m128d nextZ[4], V[4], G[4];
    __m128d M[4][4];
    __m128d z[4];
    __m128d S;
    __m128d guard;
};
#endif

// The left channels of four ladders side by side in AVX registers, where
// the processor has them, for blocks whose channels are equal: for each
// ladder k and frame i, the input left[k][i] runs four steps on the line
// from *previous[k] as a voice's mono render runs them (monoTick4), and
// left[k][i] + (y - left[k][i]) mix[k] goes to left[k][i] and right[k][i];
// *previous[k] follows. Each lane does MonoPair's operations in the same
// order, so all comes out as four mono renders to the bit. With
// `resonance`, ladder k takes setResonance(resonance[k][i]) before frame i,
// as a voice whose resonance moves every sample does. False, nothing done,
// without AVX.
bool renderDiodeQuadWide(DiodeLadderFilter* const ladders[4], double* const previous[4], float* const left[4],
                         float* const right[4], const float mix[4], int frames,
                         const float* const resonance[4] = nullptr);

}  // namespace Dsp
}  // namespace Corvane

#undef CORVANE_DIODE_INLINE
