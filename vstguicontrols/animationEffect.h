#pragma once
// The timing of the editor's value animations (scrolling lists into place):
// the value runs from `start` to `end` in `durationMs` along a curve that
// maps the elapsed fraction of the time to the fraction of the way.
//
//     auto* timing = new AnimationEffect(bar->getValue(), target, &AnimationEffect::exponentialEaseOut, 300);
//     animator->addAnimation(view, "vscroll", target, timing);  // the animator owns it
//
// Threads: the UI context only.

#include "platform/vstgui/animation/timingfunction.h"

#include <cstdint>

namespace Corvane {

class AnimationEffect : public VSTGUI::Animation::ITimingFunction {
public:
    // Maps the elapsed fraction (0 to 1) to the progress (0 to 1).
    using Curve = float (*)(float);

    // A duration below 1 ms counts as 1 ms; without a curve the value moves
    // linearly.
    AnimationEffect(float start, float end, Curve curve, uint32_t durationMs);

    // The interpolated value itself (not a fraction): `start` at 0 ms,
    // exactly `end` from `durationMs` on.
    float getPosition(uint32_t milliseconds) override;
    bool isDone(uint32_t milliseconds) override { return milliseconds >= durationMs; }

    // 1 - 2^(-10 t), exactly 1 at t = 1: quick at first, slow to settle.
    static float exponentialEaseOut(float t);

    float start;
    float end;
    Curve curve;
    uint32_t durationMs;
};

}  // namespace Corvane
