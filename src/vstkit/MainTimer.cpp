#include "src/vstkit/MainTimer.h"

#include "patterns/CaughtFailure.h"
#include "platform/vstgui/runloop.h"

#include <algorithm>

namespace Corvane {

std::atomic<bool> MainTimer::_tickRunningAnywhere[2] = {{false}, {false}};

MainTimer::MainTimer() {
    _timer = new VSTGUI::CVSTGUITimer(this, kTickMs, false);
    _scriptTimer = new VSTGUI::CVSTGUITimer(this, kTickMs, false);
    _scriptTimer->setMessageThreadWork(true);
    // Started in this order, so that within a step the plain tick comes
    // first, as a notice is taken in before the scripts hear of it.
    _timer->start();
    _scriptTimer->start();
}

MainTimer::~MainTimer() {
    for (VSTGUI::CVSTGUITimer** timer : {&_scriptTimer, &_timer}) {
        if (*timer) {
            (*timer)->stop();
            (*timer)->forget();
            *timer = nullptr;
        }
    }
    Mutex::ScopedLock lock(_mutex);
    _calls.clear();  // deleted without being called
}

void MainTimer::scheduleCall(const Poco::AbstractDelegate<void*>& delegate, unsigned int intervalMs,
                             const std::string& name, void* userData, Kind kind) {
    auto call = std::make_shared<RegisteredCall>();
    call->kind = kind;
    call->delegate.reset(delegate.clone());
    call->userData = userData;
    call->intervalMs = intervalMs;
    call->lastCall = VSTGUI::RunLoop::now();
    call->name = name;
    Mutex::ScopedLock lock(_mutex);
    _calls.push_back(std::move(call));
}

void MainTimer::rescheduleCall(const Poco::AbstractDelegate<void*>& delegate, unsigned int intervalMs,
                               void* userData) {
    Mutex::ScopedLock lock(_mutex);
    for (auto& call : _calls)
        if (call->userData == userData && call->delegate && call->delegate->equals(delegate))
            call->intervalMs = intervalMs;
}

void MainTimer::removeCall(const Poco::AbstractDelegate<void*>& delegate, void* userData, bool notifyOnce) {
    removeMatching(delegate, true, userData, notifyOnce);
}

void MainTimer::removeCall(const Poco::AbstractDelegate<void*>& delegate, bool notifyOnce) {
    removeMatching(delegate, false, nullptr, notifyOnce);
}

void MainTimer::removeMatching(const Poco::AbstractDelegate<void*>& delegate, bool matchUserData,
                               void* userData, bool notifyOnce) {
    // Marked under the mutex; the last calls run after it is let go, since
    // a call may schedule or remove calls itself.
    std::vector<std::shared_ptr<RegisteredCall>> lastCalls;
    {
        Mutex::ScopedLock lock(_mutex);
        for (const auto& call : _calls) {
            if (call->removed.load() || !call->delegate || !call->delegate->equals(delegate))
                continue;
            if (matchUserData && call->userData != userData)
                continue;
            call->removed.store(true);
            if (notifyOnce)
                lastCalls.push_back(call);
        }
    }
    for (const auto& call : lastCalls) {
        void* data = call->userData;
        try {
            call->delegate->notify(nullptr, data);
        } catch (...) {
            logCaughtFailure("A timer call's last run");
        }
    }
}

VSTGUI::CMessageResult MainTimer::notify(VSTGUI::CBaseObject* sender, VSTGUI::IdStringPtr message) {
    if (message != VSTGUI::CVSTGUITimer::kMsgTimer)
        return VSTGUI::kMessageUnknown;
    tick(sender == _scriptTimer ? Kind::Script : Kind::Plain);
    return VSTGUI::kMessageNotified;
}

void MainTimer::tick(Kind kind) {
    std::atomic<bool>& running = _tickRunningAnywhere[kind == Kind::Script ? 1 : 0];
    bool expected = false;
    if (!running.compare_exchange_strong(expected, true))
        return;  // a tick is running already (a nested modal loop, a script letting a host call in)
    if (kind == Kind::Plain)
        flushAudioThreadFailures();  // what the audio thread could only count

    std::vector<std::shared_ptr<RegisteredCall>> calls;
    {
        Mutex::ScopedLock lock(_mutex);
        calls = _calls;  // calls scheduled from now on wait for the next tick
    }
    const Poco::Timestamp::TimeVal now = VSTGUI::RunLoop::now();

    bool completed = false;
    try {
        for (auto& call : calls) {
            if (call->kind != kind || call->removed.load())
                continue;
            if (!call->delegate) {
                call->removed.store(true);
                continue;
            }
            const Poco::Timestamp::TimeVal elapsedMs = (now - call->lastCall) / 1000;
            if (elapsedMs < Poco::Timestamp::TimeVal(call->intervalMs))
                continue;
            void* data = call->userData;
            if (call->delegate->notify(nullptr, data))
                call->lastCall = now;
            else
                call->removed.store(true);
        }
        completed = true;
    } catch (...) {
        // The tick ends here and erasing waits for the next one.
        logCaughtFailure("A timer call");
    }

    if (completed) {
        Mutex::ScopedLock lock(_mutex);
        _calls.erase(std::remove_if(_calls.begin(), _calls.end(),
                                    [kind](const std::shared_ptr<RegisteredCall>& c) {
                                        return c->kind == kind && c->removed.load();
                                    }),
                     _calls.end());
    }
    running.store(false);
}

size_t MainTimer::callCount() const {
    Mutex::ScopedLock lock(_mutex);
    return _calls.size();
}

}  // namespace Corvane
