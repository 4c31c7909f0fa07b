#pragma once
// Stereo four-stage one-pole ladder low-pass with input drive, delayed
// resonance feedback and a cubic limiter, run four sub-steps per sample.

#include <cmath>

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
        x = driveInput(x);
        for (int pass = 0; pass < 4; ++pass) step(left, x, pass == 0);
        n = -n;
        const T g = T(0.75) * k + T(1);
        x = clip(g * left.s4) * outputGain;
    }

    // The right channel takes the left one's state (after monoTick runs).
    void copyLeftStateToRight() { right = left; }

    // One sample per channel in place. The output never exceeds the output
    // gain in magnitude.
    void stereoTick(T& l, T& r) {
        l = driveInput(l);
        r = driveInput(r);
        for (int pass = 0; pass < 4; ++pass) {
            step(left, l, pass == 0);
            step(right, r, pass == 0);
        }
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

    void step(Channel& c, T x, bool firstPass) const {
        T u;
        if (firstPass)
            u = clip(x + n - (c.d2 + c.s4) * k);
        else
            u = x - (c.d2 + c.s4) * k;
        c.s1 += (u - c.s1) * cf;
        c.s2 += (c.s1 - c.s2) * cf;
        c.s3 += (c.s2 - c.s3) * cf;
        c.d2 = c.d1;
        c.d1 = c.s4;
        c.s4 += (c.s3 - c.s4) * cf;
    }
};

}  // namespace Dsp
}  // namespace Corvane
