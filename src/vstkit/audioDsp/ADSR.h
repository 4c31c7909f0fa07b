#pragma once
// Five-stage envelope with shaped segments, ticked once per sample by its
// owner. Shaper(x, curve) maps the progress x (0 to 1) through a segment.

#include <cstdint>

namespace Corvane {
namespace Dsp {

template <typename T, T (*Shaper)(T, T)>
class ADSR {
public:
    enum Stage : int32_t {
        kArmed = -1,        // a straight segment to 1.0 over the re-attack length follows
        kAttack = 0,
        kEndOfAttack = 1,   // the decay starts on the next tick
        kDecay = 2,
        kSustain = 3,
        kRelease = 4,
        kDone = 5,
    };

    int32_t attackLength = 0;    // ticks; used by start()
    int32_t reattackLength = 0;  // ticks; used when leaving the armed stage
    int32_t decayLength = 0;
    T sustainLevel = T(0);
    int32_t releaseLength = 0;
    int32_t stage = kDone;
    T attackCurve = T(0);
    T decayReleaseCurve = T(0);
    // The running segment.
    T segmentStart = T(0);
    T segmentTarget = T(0);
    T increment = T(0);  // 1 / length
    T current = T(0);
    T progress = T(0);
    T curve = T(0);
    int32_t remaining = 0;
    // The value the last tick returned (0 after start()); a release starts here.
    T lastOutput = T(0);

    virtual ~ADSR() = default;

    // Called when the release ends; nothing in the base.
    virtual void done() {}

    // Attack from 0.0 to 1.0 over the attack length with the attack curve.
    void start() {
        stage = kAttack;
        current = T(0);
        lastOutput = T(0);
        startSegment(T(0), T(1), attackLength, attackCurve);
    }

    // Release from the last output to 0.0 over the release length.
    void release() {
        stage = kRelease;
        startSegment(lastOutput, T(0), releaseLength, decayReleaseCurve);
    }

    T tick() {
        lastOutput = nextValue();
        return lastOutput;
    }

private:
    void startSegment(T from, T to, int32_t length, T shape) {
        segmentStart = from;
        segmentTarget = to;
        remaining = length;
        increment = T(1) / T(length);  // unused when the length is 0
        progress = T(0);
        curve = shape;
    }

    T nextValue() {
        if (stage == kDone) return T(0);
        if (stage == kSustain) return sustainLevel;
        if (remaining > 0) {
            remaining -= 1;
            progress = T(1) - T(remaining) * increment;
            current = segmentStart + (segmentTarget - segmentStart) * Shaper(progress, curve);
            if (remaining > 0) return current;
        }
        const int32_t left = stage;
        stage = left + 1;
        switch (left) {
        case kArmed:
            if (reattackLength == 0)
                stage = kEndOfAttack;
            else
                startSegment(current, T(1), reattackLength, T(0));
            break;
        case kEndOfAttack:
            startSegment(current, sustainLevel, decayLength, decayReleaseCurve);
            break;
        case kRelease:
            done();
            return T(0);
        default:
            break;
        }
        return current;
    }
};

}  // namespace Dsp
}  // namespace Corvane
