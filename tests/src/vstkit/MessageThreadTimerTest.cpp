// The UI timer and the global queue with the real message thread and the
// system clock, as under a host that sends no idle calls. Waits are bounded.
#include "src/vstkit/Delegate.h"
#include "src/vstkit/GlobalEventsQueue.h"
#include "src/vstkit/MainTimer.h"
#include "platform/vstgui/uicontext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Corvane;
using namespace std::chrono;

namespace {

struct Observed {
    std::mutex m;
    std::condition_variable cv;
    bool ran = false;
    bool onUiThread = false;
    bool onMessageThread = false;
    steady_clock::time_point at;

    void record() {
        std::lock_guard<std::mutex> l(m);
        ran = true;
        onUiThread = UiThreadRunnableChecker()();
        onMessageThread = VSTGUI::UIContext::isMessageThread();
        at = steady_clock::now();
        cv.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, seconds(3), [&] { return ran; });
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

    ASSERT_TRUE(timed.wait());
    EXPECT_GE(duration_cast<milliseconds>(timed.at - scheduledAt).count(), 150);
    EXPECT_TRUE(timed.onUiThread);
    EXPECT_TRUE(timed.onMessageThread);

    ASSERT_TRUE(posted.wait());
    EXPECT_TRUE(posted.onUiThread);
    EXPECT_TRUE(posted.onMessageThread);

    {
        VSTGUI::UIContext::Guard hostCall;  // the last instance's destructor
        Housekeeper::cleanup();
    }
    THREAD_CHECK_ID_UI.store(ThreadId(0));
}
