#pragma once
// The UI timer: one 100 ms toolkit timer on which every periodic call of the
// process is scheduled. A process-wide singleton (patterns/Singleton.h),
// created on first use; create it in the UI context before other threads
// use it (the plug-in instance does).
//
// Scheduling (any thread):
//     Corvane::Delegate<Meter, void*> d(this, &Meter::onRefresh);  // bool onRefresh(void*&)
//     Corvane::MainTimer::instance().scheduleCall(d, 50, "meter", nullptr);
// The timer keeps a clone of the delegate. On every tick, each call whose
// interval has passed since it was scheduled or last ran is called with a
// null sender and its user data. Its answer decides: true keeps it (its time
// restarts at this tick), false ends it (a one-shot call answers false).
// An interval below 100 ms (0 included) therefore runs on every tick, 1000 ms
// on every tenth or eleventh.
//
// Removal: removeCall(delegate, false) marks every call of an equal delegate
// (same receiver and method) removed, optionally with its user data as well;
// a removed call is never called again and leaves the list at the end of the
// next tick. With notifyOnce the delegate is called one last time first.
//
// Script work (Kind::Script: script timers, the scripts that hear of
// parameter changes) ticks on a toolkit timer of its own, message-thread work
// (platform/vstgui/cvstguitimer.h): such a call may run long and let waiting
// host calls in meanwhile, so it never runs inside a host's idle call. The
// other calls tick as before, in whichever step runs the loop. Both ticks come
// every 100 ms, the plain one first within a step.
//
// Ticks run in the UI context (the run loop's steps, platform/vstgui). A tick
// that starts while another of its kind runs anywhere in the process (a call
// that runs a modal loop, a script that let a host call in) returns at once.
// Exceptions from calls are logged and go no further: one ends the tick at
// once, and the removed calls are erased at the next one.
//
// Times come from the run loop's clock (VSTGUI::RunLoop::now()), a
// monotonic clock that tests replace with a manual one.
//
// Threads: scheduleCall and removeCall from any thread, rescheduleCall on the
// UI thread, all under the timer's mutex (a Corvane::Mutex), which is never
// held while calls run, a last call of removeCall included (scheduleCall
// allocates; a call may schedule or remove calls); ticks and their calls in
// the UI context only.

#include "patterns/Singleton.h"
#include "patterns/ThreadSafety.h"
#include "platform/vstgui/cvstguitimer.h"

#include <Poco/AbstractDelegate.h>
#include <Poco/Timestamp.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace Corvane {

class MainTimer : public VSTGUI::CBaseObject {
    CORVANE_SINGLETON(MainTimer)
public:
    // The period of the toolkit timer.
    static constexpr uint32_t kTickMs = 100;

    enum class Kind { Plain, Script };

    struct RegisteredCall {
        std::shared_ptr<Poco::AbstractDelegate<void*>> delegate;
        void* userData = nullptr;
        unsigned int intervalMs = 0;
        // Scheduling time, then the tick time of the last call answering true
        // (run loop clock, microseconds).
        Poco::Timestamp::TimeVal lastCall = 0;
        std::atomic<bool> removed{false};
        std::string name;  // a label; nothing reads it
        Kind kind = Kind::Plain;
    };

    void scheduleCall(const Poco::AbstractDelegate<void*>& delegate, unsigned int intervalMs,
                      const std::string& name, void* userData, Kind kind = Kind::Plain);
    // Gives every call with equal delegate and user data the new interval;
    // the time of its last call stays. UI thread.
    void rescheduleCall(const Poco::AbstractDelegate<void*>& delegate, unsigned int intervalMs,
                        void* userData);
    void removeCall(const Poco::AbstractDelegate<void*>& delegate, void* userData, bool notifyOnce);
    void removeCall(const Poco::AbstractDelegate<void*>& delegate, bool notifyOnce);

    // The tick, on the toolkit timer's message; other messages are ignored.
    VSTGUI::CMessageResult notify(VSTGUI::CBaseObject* sender, VSTGUI::IdStringPtr message) override;

    // Calls in the list, removed ones that are not erased yet included.
    size_t callCount() const;
    // Whether a tick runs anywhere in the process right now.
    static bool isTickRunning() { return _tickRunningAnywhere[0].load() || _tickRunningAnywhere[1].load(); }

private:
    MainTimer();
    ~MainTimer() override;

    void tick(Kind kind);
    void removeMatching(const Poco::AbstractDelegate<void*>& delegate, bool matchUserData,
                        void* userData, bool notifyOnce);

    mutable Mutex _mutex;
    std::vector<std::shared_ptr<RegisteredCall>> _calls GUARDED_BY(_mutex);
    VSTGUI::CVSTGUITimer* _timer = nullptr;
    VSTGUI::CVSTGUITimer* _scriptTimer = nullptr;
    static std::atomic<bool> _tickRunningAnywhere[2];  // by kind
};

}  // namespace Corvane
