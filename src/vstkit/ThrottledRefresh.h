#pragma once
// Coalesces requests to redraw into at most one refresh per interval, run on
// the UI thread.
//
// markDirty() asks for a refresh. With throttling on (the default), the first
// request schedules a one-shot call on the UI timer with the interval; the
// requests made until it has run are served by it. The call runs
// throttledRefresh() on the first 100 ms tick at which the interval has
// passed (with 102 ms: the second tick after the first request, 102 to
// 200 ms later). With throttling off, markDirty() refreshes at once.
// Destroying the object withdraws a scheduled call.
//
// markDirty() may also be called on the audio thread: scheduling then takes
// the UI timer's lock and allocates the timer's call record.
//
// Threads: markDirty from the UI or the audio thread (the UI timer's mutex, and
// an allocation when it schedules); the refresh on the UI thread.

#include "src/vstkit/Delegate.h"

#include <atomic>
#include <cstdint>

namespace Corvane {

class ThrottledRefresh {
public:
    explicit ThrottledRefresh(uint32_t intervalMs = 102, bool throttling = true);
    virtual ~ThrottledRefresh();
    ThrottledRefresh(const ThrottledRefresh&) = delete;
    ThrottledRefresh& operator=(const ThrottledRefresh&) = delete;

    // The refresh itself, run on the UI thread.
    virtual void throttledRefresh() = 0;

    void markDirty();

    // The UI-timer call: refreshes (an exception is dropped), clears the
    // pending flag and answers false so that the timer drops the call.
    bool throttledRefreshHandler(void*& userData);

    void setRefreshInterval(uint32_t intervalMs) { _intervalMs = intervalMs; }
    uint32_t getRefreshInterval() const { return _intervalMs; }
    void setThrottling(bool throttling) { _throttling = throttling; }
    bool isThrottling() const { return _throttling; }
    bool isRefreshPending() const { return _pending.load(); }

private:
    Delegate<ThrottledRefresh, void*> handlerDelegate();

    std::atomic<uint32_t> _intervalMs;
    std::atomic<bool> _pending{false};
    std::atomic<bool> _throttling;
};

}  // namespace Corvane
