/*
 * Turns bursts of markDirty() calls into single timer calls with an atomic pending flag: the
 * request that sets it schedules, later ones return, and the handler clears it after refreshing.
 */
#include "src/vstkit/ThrottledRefresh.h"

#include "patterns/CaughtFailure.h"
#include "src/vstkit/MainTimer.h"

namespace Corvane {

ThrottledRefresh::ThrottledRefresh(uint32_t intervalMs, bool throttling)
    : _intervalMs(intervalMs), _throttling(throttling) {}

ThrottledRefresh::~ThrottledRefresh() {
    // Looked up without creating a timer just to remove a call.
    if (MainTimer* timer = *MainTimer::getInstancePtr(true))
        timer->removeCall(handlerDelegate(), false);
}

// Scheduling and removal both build their delegate here, so removeCall() names the same object and
// method as scheduleCall().
Delegate<ThrottledRefresh, void*> ThrottledRefresh::handlerDelegate() {
    return Delegate<ThrottledRefresh, void*>(this, &ThrottledRefresh::throttledRefreshHandler);
}

void ThrottledRefresh::markDirty() {
    if (!_throttling.load()) {
        throttledRefresh();
        _pending.store(false);
        return;
    }
    if (_pending.exchange(true))
        return;  // the scheduled refresh serves this request too
    MainTimer::instance().scheduleCall(handlerDelegate(), _intervalMs.load(), "", nullptr);
}

bool ThrottledRefresh::throttledRefreshHandler(void*& userData) {
    (void)userData;
    try {
        throttledRefresh();
    } catch (...) {
        // The next request schedules a refresh again.
        logCaughtFailure("A throttled refresh");
    }
    _pending.store(false);
    return false;
}

}  // namespace Corvane
