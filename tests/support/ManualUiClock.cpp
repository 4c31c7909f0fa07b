/*
 * Keeps time in a counter that it sets before each step of the loop, so a timer call reads its own
 * due time.
 */
#include "support/ManualUiClock.h"

#include "platform/vstgui/uicontext.h"

namespace TestSupport {

ManualUiClock::ManualUiClock(int64_t startMs) : _now(startMs * 1000) {
    VSTGUI::RunLoop::setClock(this);
}

ManualUiClock::~ManualUiClock() { VSTGUI::RunLoop::setClock(nullptr); }

void ManualUiClock::advance(int64_t ms) {
    VSTGUI::UIContext::Guard ui;
    const int64_t target = _now.load() + ms * 1000;
    int64_t due;
    while (VSTGUI::RunLoop::nextTimerDue(due) && due <= target) {
        // A timer already overdue, as after skip(), runs at the current time: the clock never goes
        // back here.
        if (due > _now.load())
            _now.store(due);
        VSTGUI::RunLoop::step();
    }
    // A timer call that itself called advance() may have passed the target already.
    if (target > _now.load())
        _now.store(target);
    VSTGUI::RunLoop::step();
}

bool ManualUiClock::advanceToNextTimer() {
    VSTGUI::UIContext::Guard ui;
    int64_t due;
    if (!VSTGUI::RunLoop::nextTimerDue(due))
        return false;
    if (due > _now.load())
        _now.store(due);
    VSTGUI::RunLoop::step();
    return true;
}

void ManualUiClock::step() { VSTGUI::RunLoop::step(); }

}  // namespace TestSupport
