/*
 * Turns elapsed milliseconds into an interpolated value, passing the elapsed fraction through an
 * optional curve before scaling it between the two ends.
 */
#include "vstguicontrols/animationEffect.h"

#include <algorithm>
#include <cmath>

namespace Corvane {

AnimationEffect::AnimationEffect(float start, float end, Curve curve, uint32_t durationMs)
    : start(start), end(end), curve(curve), durationMs(std::max<uint32_t>(durationMs, 1)) {}

float AnimationEffect::getPosition(uint32_t milliseconds) {
    // start + (end - start) * 1 may miss `end` by a rounding step.
    if (milliseconds >= durationMs)
        return end;
    const float t = std::min(1.f, float(milliseconds) / float(durationMs));
    return start + (end - start) * (curve ? curve(t) : t);
}

float AnimationEffect::exponentialEaseOut(float t) {
    // Without this case t = 1 would give 1 - 2^-10, about 0.999, just short of the end.
    if (t == 1.f)
        return 1.f;
    return 1.f - std::exp2(-10.f * t);
}

}  // namespace Corvane
