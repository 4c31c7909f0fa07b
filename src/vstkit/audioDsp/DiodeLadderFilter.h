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
// one (the same arithmetic up to rounding).

#include <cmath>
#include <limits>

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
    // S = sum of cz[i] z[i] + n, and the step's integrator update
    // z' = M z + V v + G n (v the clipped input, n the guard), from the
    // cutoff; these are those of cutoff 0 (M the identity: a closed ladder
    // keeps its integrators still).
    double cz[4] = {0, 0, 0, 1};
    double M[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    double V[4] = {0, 0, 0, 0};
    double G[4] = {0, 0, 0, 0};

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
        feedback = k / (u * k + 1.0);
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
    }

    // r in [0, 1] (limited) gives the feedback k = 20 r and the output gain k + 2.
    void setResonance(float r) {
        const double c = r > 0.0f ? (r < 1.0f ? double(r) : 1.0) : 0.0;
        k = 20.0 * c;
        outputGain = k + 2.0;
        feedback = k / (u * k + 1.0);
    }

    void resetState() {
        for (int i = 0; i < 4; ++i) leftZ[i] = rightZ[i] = 0;
    }

    // One step of both channels in place.
    CORVANE_DIODE_INLINE void stereoTick1(double& left, double& right) {
        left = tickChannel(left, leftZ);
        right = tickChannel(right, rightZ);
        n = -n;
    }

    // One step of the left channel alone, for a signal whose channels are
    // equal: the left channel runs exactly as in stereoTick1.
    CORVANE_DIODE_INLINE void monoTick1(double& x) {
        x = tickChannel(x, leftZ);
        n = -n;
    }

    // The right channel takes the left one's state.
    void copyLeftStateToRight() {
        for (int i = 0; i < 4; ++i) rightZ[i] = leftZ[i];
    }

private:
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

    CORVANE_DIODE_INLINE double tickChannel(double x, double* z) const {
        const double S = (cz[0] * z[0] + cz[1] * z[1]) + (cz[2] * z[2] + cz[3] * z[3]) + n;
        double v = x - (u * x + o * S) * feedback;
        v = v / (std::fabs(v) + 1.0);
        const double y = w * v + S;
        const double z0 = z[0], z1 = z[1], z2 = z[2], z3 = z[3];
        for (int i = 0; i < 4; ++i)
            z[i] = (M[i][0] * z0 + M[i][1] * z1) + (M[i][2] * z2 + M[i][3] * z3) + V[i] * v + G[i] * n;
        return y * outputGain;
    }
};

}  // namespace Dsp
}  // namespace Corvane

#undef CORVANE_DIODE_INLINE
