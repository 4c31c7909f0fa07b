// The run loop, its clock and the message thread. See runloop.h and
// uicontext.h.
#include "platform/vstgui/runloop.h"

#include "platform/ImageTeardown.h"

#include "platform/vstgui/cvstguitimer.h"
#include "platform/vstgui/uicontext.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace VSTGUI {

// One message thread: its own stop flag, so that a thread that is ending
// never mixes with one started after it.
struct RunLoop::MessageThread {
    std::atomic<bool> stop{false};
    std::thread thread;
};

namespace {

class SystemClock : public IClock {
public:
    int64_t nowMicroseconds() const override {
        using namespace std::chrono;
        return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

// Built in static storage and never destroyed: it outlives the message
// thread and takes no memory that an unloaded library would lose.
SystemClock& systemClock() {
    alignas(SystemClock) static unsigned char storage[sizeof(SystemClock)];
    static SystemClock* clock = new (storage) SystemClock;
    return *clock;
}

struct TimerEntry {
    CVSTGUITimer* timer;
    int64_t due;
    uint64_t id;  // tells a restarted timer from its earlier run
};

using MessageThread = RunLoop::MessageThread;

struct LoopState {
    std::mutex mutex;  // guards everything below; never held while calling out
    std::condition_variable wake;
    std::vector<TimerEntry> timers;
    std::deque<std::function<void()>> posted;
    uint64_t nextId = 1;
    int users = 0;
    std::shared_ptr<MessageThread> messageThread;
    std::atomic<IClock*> clock{nullptr};
    // System clock time (microseconds) of the host's last idle call; 0 for
    // none.
    std::atomic<int64_t> lastHostIdle{0};
    // Editors whose windows a host's idle calls drive (claimWindowsForHost).
    std::atomic<int> hostWindowClaims{0};
};

// Built on first use and released only when the program image goes (the
// library is unloaded, or the program exits), after every other static
// object of the image: the message thread may still be running while they
// go. A loop whose message thread still runs then (a host that quits
// without closing its instances) is left alone.
void releaseLoop(void* object) {
    auto* state = static_cast<LoopState*>(object);
    {
        std::lock_guard<std::mutex> l(state->mutex);
        if (state->users > 0 || state->messageThread)
            return;
    }
    delete state;
}

LoopState& loop() {
    static LoopState* state = [] {
        auto* s = new LoopState;
        platform::releaseAtImageTeardown(&releaseLoop, s);
        return s;
    }();
    return *state;
}

thread_local bool t_isMessageThread = false;
// The message thread steps while a host drives the loop: message-thread work
// only.
thread_local bool t_messageThreadWorkOnly = false;

IClock& currentClock() {
    IClock* c = loop().clock.load();
    return c ? *c : systemClock();
}

// Under the state mutex: whether message-thread work is the message thread's
// (it runs and keeps time by the system's clock).
bool messageThreadServes(const LoopState& s) {
    return s.messageThread != nullptr && s.clock.load() == nullptr;
}

// Whether the calling thread may fire this timer: only the message thread
// fires message-thread work while it serves; the message thread leaves
// window work to the host while the host has claimed the windows, and
// everything else while the host drives the loop.
bool mayFire(const LoopState& s, const TimerEntry& e) {
    if (e.timer->isMessageThreadWork())
        return t_isMessageThread || !messageThreadServes(s);
    if (t_messageThreadWorkOnly)
        return false;
    return !(t_isMessageThread && s.hostWindowClaims.load() > 0 && e.timer->isWindowWork());
}

// Under the state mutex: the earliest due time of the timers the calling
// thread may fire.
bool earliestDue(const LoopState& s, int64_t& due) {
    bool any = false;
    for (const TimerEntry& e : s.timers) {
        if (!mayFire(s, e))
            continue;
        due = any ? std::min(due, e.due) : e.due;
        any = true;
    }
    return any;
}

}  // namespace

void RunLoop::runMessageThread(std::shared_ptr<MessageThread> self) {
    t_isMessageThread = true;
    LoopState& s = loop();
    while (!self->stop.load()) {
        {
            std::unique_lock<std::mutex> l(s.mutex);
            for (;;) {
                if (self->stop.load())
                    return;
                if (s.clock.load() != nullptr) {
                    // Someone else drives the loop by hand.
                    s.wake.wait(l);
                    continue;
                }
                const int64_t now = systemClock().nowMicroseconds();
                // A host that idles drives the loop; the thread waits until
                // its idle calls have stopped.
                const int64_t lastIdle = s.lastHostIdle.load();
                const int64_t grace = s.hostWindowClaims.load() > 0 ? RunLoop::kClaimedHostIdleGraceMs
                                                                     : RunLoop::kHostIdleGraceMs;
                const int64_t hostDrivesUntil = lastIdle > 0 ? lastIdle + grace * 1000 : 0;
                // While a host drives the loop, the thread still does the
                // message-thread work, and only that.
                const bool hostDrives = now < hostDrivesUntil;
                t_messageThreadWorkOnly = hostDrives;
                if (!hostDrives && !s.posted.empty())
                    break;
                int64_t due;
                const bool any = earliestDue(s, due);
                if (any && due <= now)
                    break;
                if (hostDrives)
                    s.wake.wait_for(l, std::chrono::microseconds((any ? std::min(due, hostDrivesUntil)
                                                                      : hostDrivesUntil) - now));
                else if (any)
                    s.wake.wait_for(l, std::chrono::microseconds(due - now));
                else
                    s.wake.wait(l);
            }
        }
        if (!UIContext::lockUnless(self->stop))
            return;
        RunLoop::step();
        UIContext::unlock();
        t_messageThreadWorkOnly = false;
    }
}

int64_t RunLoop::now() { return currentClock().nowMicroseconds(); }

void RunLoop::setClock(IClock* clock) {
    LoopState& s = loop();
    {
        std::lock_guard<std::mutex> l(s.mutex);
        s.clock.store(clock);
    }
    s.wake.notify_all();
}

bool RunLoop::usesSystemClock() { return loop().clock.load() == nullptr; }

void RunLoop::post(std::function<void()> call) {
    LoopState& s = loop();
    {
        std::lock_guard<std::mutex> l(s.mutex);
        s.posted.push_back(std::move(call));
    }
    s.wake.notify_all();
}

void RunLoop::step() {
    UIContext::Guard ui;
    LoopState& s = loop();

    std::deque<std::function<void()>> calls;
    if (!t_messageThreadWorkOnly) {
        std::lock_guard<std::mutex> l(s.mutex);
        calls.swap(s.posted);
    }
    for (auto& call : calls) {
        try {
            call();
        } catch (...) {
        }
    }

    const int64_t now = RunLoop::now();
    std::vector<TimerEntry> due;
    {
        std::lock_guard<std::mutex> l(s.mutex);
        for (const TimerEntry& e : s.timers)
            if (e.due <= now && mayFire(s, e))
                due.push_back(e);
    }
    std::sort(due.begin(), due.end(), [](const TimerEntry& a, const TimerEntry& b) {
        return a.due != b.due ? a.due < b.due : a.id < b.id;
    });
    for (const TimerEntry& d : due) {
        {
            // Still running, not restarted, not fired by a nested step?
            std::lock_guard<std::mutex> l(s.mutex);
            auto it = std::find_if(s.timers.begin(), s.timers.end(),
                                   [&](const TimerEntry& e) { return e.id == d.id; });
            if (it == s.timers.end() || it->due > now)
                continue;
            const int64_t period = int64_t(d.timer->getFireTime()) * 1000;
            it->due += period;
            if (it->due <= now)
                it->due = now + period;
        }
        d.timer->remember();
        try {
            d.timer->fire();
        } catch (...) {
        }
        d.timer->forget();
    }
}

void RunLoop::hostIdle() {
    LoopState& s = loop();
    if (s.clock.load() != nullptr)
        return;
    s.lastHostIdle.store(systemClock().nowMicroseconds());
    step();
}

void RunLoop::claimWindowsForHost() { loop().hostWindowClaims.fetch_add(1); }

void RunLoop::releaseWindowsFromHost() {
    LoopState& s = loop();
    {
        std::lock_guard<std::mutex> l(s.mutex);
        int claims = s.hostWindowClaims.load();
        while (claims > 0 && !s.hostWindowClaims.compare_exchange_weak(claims, claims - 1)) {
        }
    }
    // The message thread may have window work to take back.
    s.wake.notify_all();
}

bool RunLoop::windowsClaimedByHost() { return loop().hostWindowClaims.load() > 0; }

bool RunLoop::nextTimerDue(int64_t& dueMicroseconds) {
    LoopState& s = loop();
    std::lock_guard<std::mutex> l(s.mutex);
    return earliestDue(s, dueMicroseconds);
}

bool RunLoop::hasPostedCalls() {
    LoopState& s = loop();
    std::lock_guard<std::mutex> l(s.mutex);
    return !s.posted.empty();
}

void RunLoop::startTimer(CVSTGUITimer* timer) {
    LoopState& s = loop();
    const int64_t due = now() + int64_t(timer->getFireTime()) * 1000;
    {
        std::lock_guard<std::mutex> l(s.mutex);
        s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(),
                                      [&](const TimerEntry& e) { return e.timer == timer; }),
                       s.timers.end());
        s.timers.push_back(TimerEntry{timer, due, s.nextId++});
    }
    s.wake.notify_all();
}

void RunLoop::stopTimer(CVSTGUITimer* timer) {
    LoopState& s = loop();
    std::lock_guard<std::mutex> l(s.mutex);
    s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(),
                                  [&](const TimerEntry& e) { return e.timer == timer; }),
                   s.timers.end());
}

bool RunLoop::isTimerRunning(const CVSTGUITimer* timer) {
    LoopState& s = loop();
    std::lock_guard<std::mutex> l(s.mutex);
    return std::any_of(s.timers.begin(), s.timers.end(),
                       [&](const TimerEntry& e) { return e.timer == timer; });
}

// --- message thread users ---------------------------------------------------

void UIContext::addUser() {
    LoopState& s = loop();
    std::lock_guard<std::mutex> l(s.mutex);
    if (s.users++ == 0) {
        auto mt = std::make_shared<MessageThread>();
        mt->thread = std::thread(&RunLoop::runMessageThread, mt);
        s.messageThread = mt;
    }
}

void UIContext::removeUser() {
    LoopState& s = loop();
    std::shared_ptr<MessageThread> ending;
    {
        std::lock_guard<std::mutex> l(s.mutex);
        if (s.users == 0)
            return;
        if (--s.users > 0)
            return;
        // The next user starts with no host driving the loop.
        s.lastHostIdle.store(0);
        s.hostWindowClaims.store(0);
        ending.swap(s.messageThread);
        ending->stop.store(true);
    }
    s.wake.notify_all();
    wakeLockWaiters();
    if (ending->thread.get_id() == std::this_thread::get_id())
        ending->thread.detach();  // it ends when the current step returns
    else
        ending->thread.join();
}

int UIContext::userCount() {
    LoopState& s = loop();
    std::lock_guard<std::mutex> l(s.mutex);
    return s.users;
}

bool UIContext::isMessageThreadRunning() {
    LoopState& s = loop();
    std::lock_guard<std::mutex> l(s.mutex);
    return s.messageThread != nullptr;
}

bool UIContext::isMessageThread() { return t_isMessageThread; }

}  // namespace VSTGUI
