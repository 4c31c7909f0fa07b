// The UI lock. See uicontext.h.
#include "platform/vstgui/uicontext.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

namespace VSTGUI {
namespace {

// Built once in static storage and never destroyed: the message thread may
// still be running while the program's static objects go, and it takes no
// memory that an unloaded library would lose.
struct LockState {
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
};

LockState& lockState() {
    alignas(LockState) static unsigned char storage[sizeof(LockState)];
    static LockState* state = new (storage) LockState;
    return *state;
}

// How many times the calling thread holds the UI lock. The lock is
// process-wide, so this one count is enough to tell the owner.
thread_local int t_depth = 0;

// The calls this thread made inside the UI context for after it, and whether
// they are being run (a call that takes the lock again and lets go of it
// does not start a second run).
// Made by the first call held and freed once they have run: a thread-local
// object with a destructor would pin the library in memory for the life of
// every thread that ever took the lock.
thread_local std::deque<std::function<void()>>* t_outside = nullptr;
thread_local bool t_runningOutside = false;

void runOutsideCalls() {
    if (t_runningOutside || !t_outside)
        return;
    t_runningOutside = true;
    while (t_depth == 0 && !t_outside->empty()) {
        std::function<void()> call = std::move(t_outside->front());
        t_outside->pop_front();
        try {
            call();
        } catch (...) {
        }
    }
    if (t_outside->empty()) {
        delete t_outside;
        t_outside = nullptr;
    }
    t_runningOutside = false;
}

}  // namespace

void UIContext::lock() {
    if (t_depth > 0) {
        ++t_depth;
        return;
    }
    LockState& s = lockState();
    std::unique_lock<std::mutex> l(s.mutex);
    s.released.wait(l, [&] { return !s.held; });
    s.held = true;
    t_depth = 1;
}

void UIContext::unlock() {
    if (t_depth <= 0)
        return;  // not held by this thread
    if (--t_depth > 0)
        return;
    LockState& s = lockState();
    {
        std::lock_guard<std::mutex> l(s.mutex);
        s.held = false;
    }
    s.released.notify_all();
    runOutsideCalls();
}

bool UIContext::isCurrentThread() { return t_depth > 0; }

void UIContext::callOutsideLock(std::function<void()> call) {
    if (!call)
        return;
    if (t_depth == 0 && !t_runningOutside) {
        try {
            call();
        } catch (...) {
        }
        return;
    }
    if (!t_outside)
        t_outside = new std::deque<std::function<void()>>;
    t_outside->push_back(std::move(call));
}

bool UIContext::lockUnless(const std::atomic<bool>& stop) {
    if (t_depth > 0) {
        ++t_depth;
        return true;
    }
    LockState& s = lockState();
    std::unique_lock<std::mutex> l(s.mutex);
    s.released.wait(l, [&] { return !s.held || stop.load(); });
    if (stop.load())
        return false;
    s.held = true;
    t_depth = 1;
    return true;
}

void UIContext::wakeLockWaiters() {
    LockState& s = lockState();
    { std::lock_guard<std::mutex> l(s.mutex); }
    s.released.notify_all();
}

}  // namespace VSTGUI
