// A periodic timer of the UI context. See cvstguitimer.h.
#include "platform/vstgui/cvstguitimer.h"

#include "platform/vstgui/runloop.h"

#include <algorithm>

namespace VSTGUI {

IdStringPtr CVSTGUITimer::kMsgTimer = "timer fired";

CVSTGUITimer::CVSTGUITimer(CBaseObject* timerObject, uint32_t fireTime, bool doStart)
    : _fireTime(std::max<uint32_t>(fireTime, 1)), _target(timerObject) {
    if (doStart)
        start();
}

CVSTGUITimer::CVSTGUITimer(const CallbackFunc& callback, uint32_t fireTime, bool doStart)
    : _fireTime(std::max<uint32_t>(fireTime, 1)), _callback(callback) {
    if (doStart)
        start();
}

// Stopping first keeps the run loop from firing a timer that no longer exists.
CVSTGUITimer::~CVSTGUITimer() { RunLoop::stopTimer(this); }

bool CVSTGUITimer::start() {
    RunLoop::startTimer(this);
    return true;
}

bool CVSTGUITimer::stop() {
    RunLoop::stopTimer(this);
    return true;
}

bool CVSTGUITimer::isRunning() const { return RunLoop::isTimerRunning(this); }

// Zero is raised to 1, as in the constructors. The period is stored before start(), so the restart
// already uses it; a stopped timer just keeps the value for its next start.
bool CVSTGUITimer::setFireTime(uint32_t newFireTime) {
    _fireTime = std::max<uint32_t>(newFireTime, 1);
    if (isRunning())
        start();
    return true;
}

// The callback wins over the target. With an empty callback and a null target, firing does
// nothing.
void CVSTGUITimer::fire() {
    if (_callback)
        _callback(this);
    else if (_target)
        _target->notify(this, kMsgTimer);
}

}  // namespace VSTGUI
