#pragma once
// Stereo four-stage one-pole ladder low-pass with input drive, delayed
// resonance feedback and a cubic limiter, run four sub-steps per sample.

#include <cmath>
#include <limits>

namespace Corvane {
namespace Dsp {

template <typename T>
class Z1Z324DB {
public:
    struct Channel {
        T s1, s2, s3, s4;  // stage states
        T d2, d1;          // delayed feedback values
    };

    T n = T(1e-24);  // anti-denormal guard; its sign flips after every stereo sample
    Channel left = {T(0), T(0), T(0), T(0), T(0), T(0)};
    Channel right = {T(0), T(0), T(0), T(0), T(0), T(0)};
    T cf = T(0);  // one-pole coefficient of a sub-step; set by the owner
    T k = T(0);   // feedback amount; set by the owner
    T drive = T(0.1);
    T outputGain = T(1);

    void resetState() { left = right = Channel{T(0), T(0), T(0), T(0), T(0), T(0)}; }

    // One sample of the left channel alone, in place, for a signal whose
    // channels are equal: the left channel runs exactly as in stereoTick
    // (the right one's state is left as it was). The output never exceeds
    // the output gain in magnitude.
    void monoTick(T& x) {
        prepare();
        x = driveInput(x);
        sampleStep(left, x);
        n = -n;
        const T g = T(0.75) * k + T(1);
        x = clip(g * left.s4) * outputGain;
    }

    // The right channel takes the left one's state (after monoTick runs).
    void copyLeftStateToRight() { right = left; }

    // One sample per channel in place. The output never exceeds the output
    // gain in magnitude.
    void stereoTick(T& l, T& r) {
        prepare();
        l = driveInput(l);
        r = driveInput(r);
        sampleStep(left, l);
        sampleStep(right, r);
        n = -n;
        const T g = T(0.75) * k + T(1);
        l = clip(g * left.s4) * outputGain;
        r = clip(g * right.s4) * outputGain;
    }

    // 1 above 1.5, -1 below -1.5, otherwise v (1 - 4/27 v^2): meets +-1 at
    // +-1.5 with zero slope.
    static T clip(T v) {
        if (v > T(1.5)) return T(1);
        if (v < T(-1.5)) return T(-1);
        return v * (T(1) - T(0.14814815) * v * v);
    }

private:
    // v / (|v| + 1) in the block's own precision: a double division per
    // channel and sample bought nothing audible.
    T driveInput(T x) const {
        const T v = drive * x;
        return v / (std::fabs(v) + T(1));
    }

    // One sample is four sub-steps; only the first one's input passes the
    // limiter, so everything after it is linear in the six state values
    // (s1..s4 and the two delayed feedback values), the limited input and
    // the input. prepare() folds the four sub-steps into one 6 x 6 matrix
    // and two columns whenever cf or k changed: one sample is then a short
    // dependency chain instead of sixteen one-pole updates in a row (the
    // same arithmetic up to rounding).
    //
    // The sub-step: u = input - (d2 + s4) k (the first one's input limited,
    // with the guard); s1 += (u - s1) cf; s2 += (s1 - s2) cf;
    // s3 += (s2 - s3) cf; d2 = d1; d1 = s4; s4 += (s3 - s4) cf.
    static void subStep(double* s, double u, double c) {
        s[0] += (u - s[0]) * c;
        s[1] += (s[0] - s[1]) * c;
        s[2] += (s[1] - s[2]) * c;
        s[4] = s[5];
        s[5] = s[3];
        s[3] += (s[2] - s[3]) * c;
    }
    // State s (s1, s2, s3, s4, d2, d1) after a sample whose first sub-step
    // took the limited value u and whose input is x.
    static void sample(double* s, double u, double x, double c, double feedback) {
        subStep(s, u, c);
        for (int pass = 1; pass < 4; ++pass) subStep(s, x - (s[4] + s[3]) * feedback, c);
    }

    void prepare() {
        if (cf == preparedCf && k == preparedK) return;
        preparedCf = cf;
        preparedK = k;
        const double c = double(cf), feedback = double(k);
        for (int j = 0; j < 6; ++j) {
            double s[6] = {0, 0, 0, 0, 0, 0};
            s[j] = 1.0;
            sample(s, 0.0, 0.0, c, feedback);
            for (int i = 0; i < 6; ++i) matrix[i][j] = T(s[i]);
        }
        double s[6] = {0, 0, 0, 0, 0, 0};
        sample(s, 1.0, 0.0, c, feedback);
        for (int i = 0; i < 6; ++i) limitedColumn[i] = T(s[i]);
        for (double& v : s) v = 0.0;
        sample(s, 0.0, 1.0, c, feedback);
        for (int i = 0; i < 6; ++i) inputColumn[i] = T(s[i]);
    }

    void sampleStep(Channel& c, T x) const {
        const T u = clip(x + n - (c.d2 + c.s4) * k);
        const T s[6] = {c.s1, c.s2, c.s3, c.s4, c.d2, c.d1};
        T out[6];
        for (int i = 0; i < 6; ++i)
            out[i] = ((matrix[i][0] * s[0] + matrix[i][1] * s[1]) + (matrix[i][2] * s[2] + matrix[i][3] * s[3])) +
                     ((matrix[i][4] * s[4] + matrix[i][5] * s[5]) + (limitedColumn[i] * u + inputColumn[i] * x));
        c.s1 = out[0];
        c.s2 = out[1];
        c.s3 = out[2];
        c.s4 = out[3];
        c.d2 = out[4];
        c.d1 = out[5];
    }

    T preparedCf = std::numeric_limits<T>::quiet_NaN();
    T preparedK = std::numeric_limits<T>::quiet_NaN();
    T matrix[6][6] = {};
    T limitedColumn[6] = {};
    T inputColumn[6] = {};
};

}  // namespace Dsp
}  // namespace Corvane
