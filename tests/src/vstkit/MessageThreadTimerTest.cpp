// The UI timer and the global queue with the real message thread and the
// system clock, as under a host that sends no idle calls. Waits are for the
// calls, bounded only by the hang guard.
#include "patterns/ThreadSafety.h"
#include "src/vstkit/Delegate.h"
#include "src/vstkit/GlobalEventsQueue.h"
#include "src/vstkit/MainTimer.h"
#include "platform/vstgui/uicontext.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Corvane;
using namespace std::chrono;

namespace {

// Where and when a call ran.
struct Seen {
    bool onUiThread = false;
    bool onMessageThread = false;
    steady_clock::time_point at;
};

struct Observed {
    Mutex m;
    ConditionVariable cv;
    bool ran GUARDED_BY(m) = false;
    Seen seen GUARDED_BY(m);

    void record() {
        Mutex::ScopedLock l(m);
        ran = true;
        seen.onUiThread = UiThreadRunnableChecker()();
        seen.onMessageThread = VSTGUI::UIContext::isMessageThread();
        seen.at = steady_clock::now();
        cv.notifyAll();
    }
    // False when the call has not run within the hang guard; else what it saw.
    bool wait(Seen& out) {
        const auto end = steady_clock::now() + TestSupport::kHangGuard;
        Mutex::ScopedLock l(m);
        while (!ran)
            if (!cv.waitUntil(m, end) && !ran)
                return false;
        out = seen;
        return true;
    }
};

struct OneShot {
    Observed* observed;
    bool onTick(void*&) {
        observed->record();
        return false;
    }
};

struct Posted : Poco::Runnable {
    Observed* observed;
    explicit Posted(Observed* o) : observed(o) {}
    void run() override { observed->record(); }
};

}  // namespace

TEST(MessageThreadTimer, RunsUiTimerCallsAndQueuedWorkWithoutAnyIdleCall) {
    Housekeeper::cleanup();
    VSTGUI::UIContext::User instance;  // a plug-in instance starts the message thread
    Observed timed, posted;
    OneShot call{&timed};
    steady_clock::time_point scheduledAt;
    {
        VSTGUI::UIContext::Guard hostCall;  // the instance's constructor
        THREAD_CHECK_ID_UI.store(currentThreadId());
        GlobalEventsQueue::instance();  // and with it the UI timer
        scheduledAt = steady_clock::now();
        MainTimer::instance().scheduleCall(Delegate<OneShot, void*>(&call, &OneShot::onTick), 150, "", nullptr);
    }
    std::thread([&] { GlobalEventsQueue::instance().callRunnableAsync(new Posted(&posted)); }).join();

    Seen seen;
    ASSERT_TRUE(timed.wait(seen));
    EXPECT_GE(duration_cast<milliseconds>(seen.at - scheduledAt).count(), 150);
    EXPECT_TRUE(seen.onUiThread);
    EXPECT_TRUE(seen.onMessageThread);

    ASSERT_TRUE(posted.wait(seen));
    EXPECT_TRUE(seen.onUiThread);
    EXPECT_TRUE(seen.onMessageThread);

    {
        VSTGUI::UIContext::Guard hostCall;  // the last instance's destructor
        Housekeeper::cleanup();
    }
    THREAD_CHECK_ID_UI.store(ThreadId(0));
}
