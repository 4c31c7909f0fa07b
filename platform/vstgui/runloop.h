#pragma once
// The run loop of the UI context: timers, posted calls, and the clock that
// both the run loop and the framework's timed calls measure time with.
//
// The message thread (uicontext.h) runs it: it sleeps until the earliest
// running timer is due or a call is posted, then takes the UI lock and runs
// one step. Tests run it by hand instead: they install a clock of their own
// with setClock (the message thread then stays idle), move that clock on and
// call step() at every time they want the loop to run; nextTimerDue() tells
// them when the next timer fires. Everything timed then happens at exact,
// repeatable times on the test's own thread.
//
// Threads: post, setClock, nextTimerDue and hasPostedCalls from any thread (the
// loop's mutex, never held while a call or timer runs; post allocates, so not
// from the audio thread); step and hostIdle in the UI context, taking the UI
// lock when the caller does not hold it (never on the audio thread).

#include <cstdint>
#include <functional>
#include <memory>

namespace VSTGUI {

class CVSTGUITimer;

// A source of time. Microseconds on a monotonic scale: only differences
// between two readings mean anything.
class IClock {
public:
    virtual ~IClock() = default;
    virtual int64_t nowMicroseconds() const = 0;
};

class RunLoop {
public:
    // The installed clock's current time in microseconds.
    static int64_t now();
    // Installs a clock; nullptr puts back the system's monotonic clock. While
    // another clock than the system's is installed the message thread runs no
    // step: whoever installed it steps the loop by hand. Timers keep the due
    // times they had; install the clock before starting the timers it is to
    // drive.
    static void setClock(IClock* clock);
    static bool usesSystemClock();

    // Queues a call for the next step. Any thread may post; the call runs in
    // the UI context. An exception it throws is dropped.
    static void post(std::function<void()> call);

    // One step: the calls posted so far, in posting order, then every running
    // timer that is due by the installed clock, the earliest first, each at
    // most once. Takes the UI lock when the caller does not hold it. A step
    // may run inside another (a call that runs a modal loop steps again); a
    // timer is rescheduled before it fires, so the inner step does not fire
    // it a second time for the same due time. Exceptions from timer calls are
    // dropped.
    static void step();

    // A host's idle call (the editor idle a host sends from its own thread):
    // one step now, on the calling thread, so that timers, posted calls and
    // window events run where the host expects the editor's work and its
    // calls back. While such calls keep coming (one at least every
    // kHostIdleGraceMs, or kClaimedHostIdleGraceMs while the host has
    // claimed the windows, below) the message thread leaves every step to
    // them but those of message-thread work (cvstguitimer.h), which it
    // keeps: an idle call never runs such work. When the calls stop, it
    // takes back the posted calls and the timers that are not window work. The longer grace covers a host whose thread
    // is busy in a long call of its own (a burst of state loads) while it
    // idles an editor: the editor's ticks wait for the host. With a clock
    // other than the system's installed nothing happens here: the caller
    // steps by hand.
    static void hostIdle();
    static constexpr int64_t kHostIdleGraceMs = 500;
    static constexpr int64_t kClaimedHostIdleGraceMs = 5000;

    // The windows belong to the host's idle calls: an editor that a host
    // idles claims them before the first idle step, and gives them back when
    // it closes (claims are counted). While any claim holds, the message
    // thread never fires a timer that is window work (cvstguitimer.h), however
    // long the host's idle calls take to come: the editor's events, drawing
    // and calls back to the host happen in the host's idle steps only, so
    // which thread drives an editor never depends on timing. Steps run by
    // hand (tests) fire every timer. Any thread.
    static void claimWindowsForHost();
    static void releaseWindowsFromHost();
    static bool windowsClaimedByHost();

    // The earliest due time of the running timers; false when none runs.
    static bool nextTimerDue(int64_t& dueMicroseconds);
    // Whether calls are waiting for the next step.
    static bool hasPostedCalls();

    // The message thread's control block (internal).
    struct MessageThread;

private:
    friend class CVSTGUITimer;
    friend class UIContext;
    // The body of the message thread.
    static void runMessageThread(std::shared_ptr<MessageThread> self);
    // Starts (or restarts) a timer: due one period from now.
    static void startTimer(CVSTGUITimer* timer);
    static void stopTimer(CVSTGUITimer* timer);
    static bool isTimerRunning(const CVSTGUITimer* timer);
};

}  // namespace VSTGUI
