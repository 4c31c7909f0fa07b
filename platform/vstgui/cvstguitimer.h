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
// Threads: fires only in the UI context; start, stop and isRunning from any
// thread (the run loop's mutex); setFireTime in the UI context.

#include "platform/vstgui/vstguibase.h"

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

private:
    friend class RunLoop;
    void fire();

    uint32_t _fireTime;
    CBaseObject* _target = nullptr;
    CallbackFunc _callback;
};

}  // namespace VSTGUI
