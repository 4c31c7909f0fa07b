#pragma once
// The timing of an animation: where an animated value stands after a given
// time, and when the animation is over. The animator that runs an animation
// owns its timing function and deletes it when the animation ends.

#include <cstdint>

namespace VSTGUI {
namespace Animation {

class ITimingFunction {
public:
    virtual ~ITimingFunction() = default;
    // The value to hand to the animation's target `milliseconds` after it
    // started.
    virtual float getPosition(uint32_t milliseconds) = 0;
    // True once the animation has run its course.
    virtual bool isDone(uint32_t milliseconds) = 0;
};

}  // namespace Animation
}  // namespace VSTGUI
