#pragma once
// A gain of the instrument's for all sound off: it falls from 1 to silence
// over a fixed number of samples, without a step, and stays there until it
// rises back to 1 over as many or is reset. The outgoing road (what sounded
// before the controller) falls and is let go; the instrument's own road,
// after a second controller, falls while what rings is cleared, and rises:
//
//     fade.setLength(frames);              // at start and at every rate change
//     fade.fall();                         // controller 120, at its sample
//     n = fade.framesToSilence();          // render n samples, each times fade.next()...
//     <clear what rings>; fade.rise();     // ...then clear, then rise
//     <let the road go>; fade.reset();     // ...or let go, back at rest
//
// The curve is smooth at both ends (3s^2 - 2s^3 of the distance travelled),
// so the fade adds no more than 1.5 / frames of the signal's level to a
// sample's step. A fall asked while falling changes nothing; one asked while
// rising turns back from where the gain stands.
//
// Audio thread only (the instrument's render); setLength also where the
// instrument starts or follows a rate, which no block runs beside.

#include <algorithm>
#include <cstdint>

namespace Vyk {

class SoundOffFade {
public:
    // The length of a fall and of a rise, at least one sample; the gain
    // comes to rest at 1.
    void setLength(std::int32_t frames) {
        length = std::max<std::int32_t>(1, frames);
        position = length;
        direction = 0;
    }
    std::int32_t getLength() const { return length; }

    void fall() { direction = -1; }
    // At rest at 1 at once.
    void reset() {
        position = length;
        direction = 0;
    }
    void rise() {
        if (position < length) direction = 1;
    }
    bool isFalling() const { return direction < 0; }
    // Neither falling nor rising: the gain is 1.
    bool isAtRest() const { return direction == 0; }
    // While falling: the samples until the gain reaches 0, the sample that
    // reaches it included (0 once there). Otherwise -1.
    std::int32_t framesToSilence() const { return direction < 0 ? position : -1; }

    // The gain of the next sample.
    float next() {
        if (direction < 0 && position > 0) {
            --position;
        } else if (direction > 0 && ++position >= length) {
            position = length;
            direction = 0;
        }
        const float s = static_cast<float>(position) / static_cast<float>(length);
        return s * s * (3.0f - 2.0f * s);
    }

private:
    std::int32_t length = 1;
    // Samples of the way up: length at rest, 0 at silence.
    std::int32_t position = 1;
    // -1 falling, 1 rising, 0 at rest.
    int direction = 0;
};

}  // namespace Vyk
