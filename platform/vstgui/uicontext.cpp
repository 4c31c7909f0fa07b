// The UI lock. See uicontext.h.
#include "platform/vstgui/uicontext.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace VSTGUI {
namespace {

// Built once in static storage and never destroyed: the message thread may
// still be running while the program's static objects go, and it takes no
// memory that an unloaded library would lose.
//
// The lock is handed over in the order threads asked for it (a ticket each):
// a thread that lets go and asks again at once (the message thread between
// two steps, a script letting waiting threads in) queues behind the threads
// already waiting, so a host call never waits for more than the steps
// already under way.
struct LockState {
    std::mutex mutex;
    std::condition_variable turn;
    uint64_t nextTicket = 0;  // the ticket the next thread to ask takes
    uint64_t serving = 0;     // the ticket whose thread may take the lock
    bool held = false;
    std::vector<uint64_t> abandoned;  // tickets whose threads stopped asking (lockUnless)
    std::atomic<int> waiting{0};      // threads waiting for their turn
};

LockState& lockState() {
    alignas(LockState) static unsigned char storage[sizeof(LockState)];
    static LockState* state = new (storage) LockState;
    return *state;
}

// Under the state's mutex: the lock is free, the next ticket whose thread
// still asks may take it.
void passTurn(LockState& s) {
    s.held = false;
    ++s.serving;
    for (auto it = std::find(s.abandoned.begin(), s.abandoned.end(), s.serving); it != s.abandoned.end();
         it = std::find(s.abandoned.begin(), s.abandoned.end(), s.serving)) {
        s.abandoned.erase(it);
        ++s.serving;
    }
    // Given back once no ticket is left behind: this state outlives an
    // unloaded library, its heap memory must not.
    if (s.abandoned.empty() && s.abandoned.capacity() > 0)
        std::vector<uint64_t>().swap(s.abandoned);
}

// Under the state's mutex: takes a ticket and waits for its turn, or until
// `stop` is set (then false: the ticket is given up).
bool takeTurn(LockState& s, std::unique_lock<std::mutex>& l, const std::atomic<bool>* stop) {
    const uint64_t ticket = s.nextTicket++;
    auto myTurn = [&] { return s.serving == ticket && !s.held; };
    if (!myTurn()) {
        s.waiting.fetch_add(1, std::memory_order_relaxed);
        s.turn.wait(l, [&] { return myTurn() || (stop && stop->load()); });
        s.waiting.fetch_sub(1, std::memory_order_relaxed);
    }
    if (!myTurn()) {
        s.abandoned.push_back(ticket);
        return false;
    }
    if (stop && stop->load()) {
        // Its turn came with the stop: handed on.
        s.held = true;
        passTurn(s);
        s.turn.notify_all();
        return false;
    }
    s.held = true;
    return true;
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
    takeTurn(s, l, nullptr);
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
        passTurn(s);
    }
    s.turn.notify_all();
    runOutsideCalls();
}

bool UIContext::othersWaiting() noexcept { return lockState().waiting.load(std::memory_order_relaxed) > 0; }

void UIContext::letWaitersIn() {
    if (t_depth <= 0 || !othersWaiting())
        return;
    LockState& s = lockState();
    const int depth = t_depth;
    {
        std::unique_lock<std::mutex> l(s.mutex);
        // Let go and queue again in one go: the threads waiting now come
        // first, and this thread is never neither holding nor waiting.
        passTurn(s);
        s.turn.notify_all();
        t_depth = 0;
        takeTurn(s, l, nullptr);
    }
    t_depth = depth;
}

void UIContext::waitWithoutLock(const std::function<bool()>& done) {
    if (t_depth <= 0) {
        while (!done())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    LockState& s = lockState();
    const int depth = t_depth;
    while (!done()) {
        std::unique_lock<std::mutex> l(s.mutex);
        const uint64_t before = s.serving;
        passTurn(s);
        s.turn.notify_all();
        t_depth = 0;
        takeTurn(s, l, nullptr);
        t_depth = depth;
        if (s.serving == before + 1) {
            // Nobody had the lock meanwhile: whoever must act is not waiting
            // for it yet.
            l.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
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
    if (!takeTurn(s, l, &stop))
        return false;
    t_depth = 1;
    return true;
}

void UIContext::wakeLockWaiters() {
    LockState& s = lockState();
    { std::lock_guard<std::mutex> l(s.mutex); }
    s.turn.notify_all();
}

}  // namespace VSTGUI
