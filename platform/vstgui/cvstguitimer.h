#pragma once
// A periodic timer of the UI context.
//
// A running timer fires every fireTime milliseconds during the steps of the
// run loop (runloop.h), so always in the UI context. Firing either calls the
// callback given at construction or sends kMsgTimer to the target object
// (target->notify(timer, CVSTGUITimer::kMsgTimer)). When the loop falls
// behind (the UI lock was held for longer than a period), missed periods are
// skipped: a timer fires at most once per step.
//
// Timers are reference-counted objects of the toolkit: create them with new,
// release them with forget(). A timer being fired holds an extra reference,
// so its own callback may forget it. The target is not remembered: the owner
// of a timer outlives it (it stops and forgets the timer in its destructor).
//
// A timer that reads or draws windows (an editor frame's events, its
// animations, the native windows it opens) is window work
// (setWindowWork): once a host drives the editors with its idle calls
// (RunLoop::claimWindowsForHost), such timers fire only in the host's idle
// steps, never on the message thread (runloop.h).
//
// A timer whose work may hold the UI context for long and lets waiting
// threads in meanwhile (scripts) is message-thread work
// (setMessageThreadWork): while the message thread runs, only it fires such
// timers, a host's idle steps never do, so that an idle call of the host
// does not run them. Steps run by hand (tests), or without a message thread,
// fire them too.
//
// Threads: fires only in the UI context; start, stop, isRunning,
// setWindowWork, isWindowWork, setMessageThreadWork and isMessageThreadWork
// from any thread (the run loop's mutex, atomic flags); setFireTime in the UI
// context.

#include "platform/vstgui/vstguibase.h"

#include <atomic>
#include <functional>

namespace VSTGUI {

class CVSTGUITimer : public CBaseObject {
public:
    using CallbackFunc = std::function<void(CVSTGUITimer*)>;

    // The message a target receives when the timer fires.
    static IdStringPtr kMsgTimer;

    CVSTGUITimer(CBaseObject* timerObject, uint32_t fireTime = 100, bool doStart = false);
    CVSTGUITimer(const CallbackFunc& callback, uint32_t fireTime = 100, bool doStart = true);
    ~CVSTGUITimer() override;

    // Start: first firing one period from now. Starting a running timer
    // restarts its period. Both answer true.
    bool start();
    bool stop();
    bool isRunning() const;

    // Changes the period (at least 1 ms); a running timer restarts with it.
    bool setFireTime(uint32_t newFireTime);
    uint32_t getFireTime() const { return _fireTime; }

    // Marks the timer as window work (see above); set it before start().
    void setWindowWork(bool windowWork) { _windowWork.store(windowWork); }
    bool isWindowWork() const { return _windowWork.load(); }
    // Marks the timer as message-thread work (see above); set it before
    // start().
    void setMessageThreadWork(bool messageThreadWork) { _messageThreadWork.store(messageThreadWork); }
    bool isMessageThreadWork() const { return _messageThreadWork.load(); }

private:
    friend class RunLoop;
    void fire();

    uint32_t _fireTime;
    CBaseObject* _target = nullptr;
    CallbackFunc _callback;
    std::atomic<bool> _windowWork{false};
    std::atomic<bool> _messageThreadWork{false};
};

}  // namespace VSTGUI
