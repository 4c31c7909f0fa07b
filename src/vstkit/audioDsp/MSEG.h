#pragma once
// Multi-segment envelope of N points with a sustain point, a loop and
// ping-pong, ticked once per control tick by its owner. Each point has a
// level, a curve and the length in ticks of the segment that leads to it.
// Shaper(x, curve) maps the progress x (0 to 1) through a segment.

#include <cstdint>

namespace Corvane {
namespace Dsp {

template <int N, typename T, T (*Shaper)(T, T)>
class MSEG {
public:
    static_assert(N >= 1, "an envelope needs a point");
    static constexpr int32_t kNoLoop = 9999999;

    bool hold = false;     // while set, the envelope stays on the sustain point
    bool done = false;
    bool running = false;
    int32_t index = 0;     // the current point: the target of the running segment
    int32_t direction = 1; // +1 or -1
    int32_t sustainPoint = -1;  // -1: none
    int32_t loopEnd = kNoLoop;  // the loop turns before reaching this point
    bool pingPong = false;
    // The running segment, normalised: its value goes from `from` to `to`.
    T from = T(0);
    T to = T(1);
    T increment = T(0);  // 1 / length
    T value = T(0);      // normalised
    T progress = T(0);
    T curve = T(0);
    int32_t remaining = 0;
    // The points.
    T levels[N] = {};
    T curves[N] = {};
    int32_t lengths[N] = {};
    T segmentStartLevel = T(0);
    T segmentDelta = T(0);  // target level - start level
    T idleOutput = T(0);    // while not running
    T finalLevel = T(0);    // once done, and the target of the release

    // The value the last tick returned; a release starts here.
    T lastOutput = T(0);

    virtual ~MSEG() = default;

    T tick() {
        lastOutput = nextValue();
        return lastOutput;
    }

    // Starts a segment toward point j from the level startLevel: the tick
    // that starts it returns startLevel.
    void startSegmentTo(int32_t j, T startLevel) {
        j = j < 0 ? 0 : (j >= N ? N - 1 : j);
        index = j;
        remaining = lengths[j];
        curve = curves[j];
        progress = T(0);
        value = T(0);
        from = T(0);
        to = T(1);
        increment = T(1) / T(lengths[j]);  // unused when the length is 0
        segmentStartLevel = startLevel;
        segmentDelta = levels[j] - startLevel;
    }

    // Release: toward the last point, from the last output to the final
    // level, with that point's length and curve.
    void release() {
        const T start = lastOutput;
        startSegmentTo(N - 1, start);
        segmentDelta = finalLevel - start;
    }

private:
    T nextValue() {
        if (!running) return idleOutput;
        if (index == sustainPoint && hold && index >= 0 && index < N) return levels[index];
        if (remaining > 0) {
            remaining -= 1;
            progress = T(1) - T(remaining) * increment;
            value = from + (to - from) * Shaper(progress, curve);
            if (remaining > 0) return segmentStartLevel + value * segmentDelta;
        }
        return advance();
    }

    T advance() {
        int32_t a = index;
        // Each pass of the loop passes over one point of length 0, so N + 1
        // passes are enough unless the direction is broken.
        for (int guard = 0; guard <= N + 1; ++guard) {
            const T L0 = (a >= 0 && a < N) ? levels[a] : segmentStartLevel;
            if (a == N - 1 && loopEnd == kNoLoop) {
                done = true;
                return finalLevel;
            }
            if (direction > 0 && a >= effectiveLoopEnd()) {
                if (pingPong) {
                    direction = -1;
                    return beginToward(a - 1, L0);
                }
                return beginToward(0, L0);
            }
            if (direction < 0 && a < 0) {
                if (pingPong) {
                    direction = 1;
                    return beginToward(a + 1, L0);
                }
                return beginToward(0, L0);
            }
            const int32_t j = a + direction;
            if ((direction > 0 && j >= effectiveLoopEnd()) || (direction < 0 && j < 0)) {
                if (pingPong) {
                    direction = -direction;
                    return beginToward(a, L0);  // a flat segment at L0
                }
                return beginToward(0, L0);
            }
            if (j != sustainPoint && lengths[j] == 0) {
                index = j;  // passed over: its level is where the next segment starts
                a = j;
                continue;
            }
            return beginToward(j, L0);
        }
        return beginToward(a, (a >= 0 && a < N) ? levels[a] : segmentStartLevel);
    }

    T beginToward(int32_t j, T startLevel) {
        startSegmentTo(j, startLevel);
        return startLevel;
    }

    // A loop end beyond the last point turns the loop after the last point.
    int32_t effectiveLoopEnd() const { return loopEnd == kNoLoop ? N : (loopEnd < N ? loopEnd : N); }
};

}  // namespace Dsp
}  // namespace Corvane
