#pragma once
// A hand-driven clock for the UI run loop: time stands still until the test
// moves it, and moving it runs the loop at every timer's due time on the way,
// on the test's own thread, in the UI context. The message thread stays idle
// while the clock is installed, so timed UI behaviour is exact and repeatable.
//
//     TestSupport::ManualUiClock clock;  // install before starting timers
//     ...schedule something on the UI timer...
//     clock.advance(1000);               // ten 100 ms ticks run here

#include "platform/vstgui/runloop.h"

#include <atomic>
#include <cstdint>

namespace TestSupport {

class ManualUiClock : public VSTGUI::IClock {
public:
    // Installs itself as the run loop's clock, starting at startMs.
    explicit ManualUiClock(int64_t startMs = 1000000);
    // Puts the system clock back.
    ~ManualUiClock() override;
    ManualUiClock(const ManualUiClock&) = delete;
    ManualUiClock& operator=(const ManualUiClock&) = delete;

    int64_t nowMicroseconds() const override { return _now.load(); }
    int64_t nowMs() const { return _now.load() / 1000; }

    // Moves time on by ms. The clock stops at the due time of every timer
    // reached on the way and runs one step of the loop there; then it stops
    // at the end and runs one more step (posted calls, timers due exactly
    // then). May be called from inside a timer call (a nested modal loop).
    void advance(int64_t ms);
    // Moves time to the earliest timer's due time and runs one step; false
    // (and nothing moves) when no timer runs.
    bool advanceToNextTimer();
    // One step at the current time.
    void step();
    // Moves time on by ms without running anything (a loop held up).
    void skip(int64_t ms) { _now.fetch_add(ms * 1000); }

private:
    std::atomic<int64_t> _now;
};

}  // namespace TestSupport
