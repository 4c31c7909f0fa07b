#pragma once
// A one-pole smoother of one value with a snap: parameter changes glide to
// their new value instead of clicking, and a settled smoother costs nothing.
//
//     Corvane::Dsp::Dezipper<float> cutoff;
//     cutoff.setTime(20.0f, sampleRate);   // 20 ms, at the rate next() runs
//     cutoff.snap();                       // start settled
//     cutoff.setTarget(0.3f);
//     for (...) filter.setCutoff(cutoff.next());
//
// The smoother aims a hair beyond its target (1e-10 past it in the direction
// of travel), so the exponential approach crosses the target in finite time;
// the step that reaches or passes it lands exactly on the target and the
// smoother is done. In 32-bit floats that hair is lost to rounding for
// targets above about 1e-3, and the approach would stall a few steps of
// precision short of the target, never done: a step that no longer moves
// the value lands on the target too. A time of 0 gives a pole of 0: the next
// step lands on the target.
//
// Plain values, no lock: owners that set targets from another thread than
// the one stepping pass the targets over themselves.

#include <cmath>

namespace Corvane {
namespace Dsp {

template <typename T>
class Dezipper {
public:
    T p = T(0);             // pole
    T oneMinusP = T(1);     // 1 - pole
    T current = T(0);
    T target = T(0);
    T aim = T(0);           // the target plus or minus 1e-10
    bool rising = false;
    bool done = true;

    // The pole for a smoothing time in milliseconds at a step rate in Hz:
    // exp(-2 pi / (ms * 0.001 * rate)). A time that is 0, negative or not a
    // number, or a rate that is not positive, gives 0 (no smoothing): a pole
    // above 1 would run away from the target instead of reaching it.
    static T poleFor(T milliseconds, T rate) {
        const T span = milliseconds * T(0.001) * rate;
        if (!(milliseconds > T(0)) || !(rate > T(0)) || !(span > T(0))) return T(0);
        return std::exp(T(-2) * T(3.14159265358979323846) / span);
    }

    void setTime(T milliseconds, T rate) { setPole(poleFor(milliseconds, rate)); }

    void setPole(T pole) {
        p = pole;
        oneMinusP = T(1) - pole;
    }

    void setTarget(T g) {
        target = g;
        rising = g > current;
        aim = rising ? g + T(1e-10) : g - T(1e-10);
        done = (g == current);
    }

    // Settles on the target at once.
    void snap() {
        current = target;
        aim = target;
        done = true;
    }

    // Settles on v at once.
    void jumpTo(T v) {
        target = v;
        snap();
    }

    // One step: the smoothed value.
    T next() {
        if (done) return target;
        const T moved = oneMinusP * aim + p * current;
        done = moved == current || (rising ? moved >= target : moved <= target);
        current = done ? target : moved;
        return current;
    }

    bool isDone() const { return done; }
};

}  // namespace Dsp
}  // namespace Corvane
