// Throttled refresh on the UI timer, with the hand-moved clock.
#include "src/vstkit/MainTimer.h"
#include "src/vstkit/ThrottledRefresh.h"
#include "support/SystemLogCapture.h"
#include "support/UiThreadFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Corvane;

namespace {

// Logs the clock time of each refresh, so a test can compare both how many came and when. The
// clock is held by reference and must outlive the view.
class View : public ThrottledRefresh {
public:
    explicit View(const TestSupport::ManualUiClock& clock) : _clock(clock) {}
    void throttledRefresh() override {
        // The time is stored before the throw, so a failing refresh is counted as well.
        refreshes.push_back(_clock.nowMs());
        if (fail)
            throw std::runtime_error("dropped");
    }
    std::vector<int64_t> refreshes;
    bool fail = false;

private:
    const TestSupport::ManualUiClock& _clock;
};

class ThrottledRefreshTest : public TestSupport::UiThreadTest {
protected:
    // The order matters: the base class sets up the clock's surroundings, the first use of
    // MainTimer starts the ticking, and the advance lands on a tick. tick0 is therefore a point of
    // the 100 ms grid that the expected times are counted from.
    void SetUp() override {
        UiThreadTest::SetUp();
        MainTimer::instance();
        clock.advanceToNextTimer();  // ticks at every whole 100 ms from here
        tick0 = clock.nowMs();
    }
    int64_t tick0 = 0;
};

}  // namespace

TEST_F(ThrottledRefreshTest, ManyRequestsMakeOneRefresh102MsOrMoreAfterTheFirst) {
    View view(clock);
    // The first request falls at tick0 + 10. The tick at +100 is 90 ms later, short of 102, and
    // the one at +200 is 190 ms later, so the refresh comes there.
    clock.advance(10);
    const int64_t first = clock.nowMs();
    for (int i = 0; i < 10; ++i) {  // ten requests within 50 ms
        view.markDirty();
        clock.advance(5);
    }
    EXPECT_TRUE(view.isRefreshPending());
    clock.advance(1000);
    ASSERT_EQ(1u, view.refreshes.size());
    EXPECT_EQ(tick0 + 200, view.refreshes[0]) << "the second tick after the request";
    EXPECT_GE(view.refreshes[0] - first, 102);
    EXPECT_FALSE(view.isRefreshPending());
    EXPECT_EQ(0u, MainTimer::instance().callCount()) << "the one-shot call is gone";
}

// With the request at tick0 + 99, the ticks at +100 and +200 come after 1 ms and 101 ms. Both are
// under 102 ms, so the refresh falls on +300.
TEST_F(ThrottledRefreshTest, ARequestJustBeforeATickWaitsForTheThirdTick) {
    View view(clock);
    clock.advance(99);  // the next ticks come 1 ms and 101 ms after the request
    view.markDirty();
    clock.advance(300);
    EXPECT_EQ((std::vector<int64_t>{tick0 + 300}), view.refreshes);
}

TEST_F(ThrottledRefreshTest, ARequestAfterTheRefreshSchedulesANewOne) {
    View view(clock);
    // A request made exactly on a tick finds the next one 100 ms away, which is still too early;
    // hence the refresh at +200, and +400 for the second round.
    view.markDirty();
    clock.advance(200);
    ASSERT_EQ(1u, view.refreshes.size());
    view.markDirty();
    clock.advance(200);
    EXPECT_EQ((std::vector<int64_t>{tick0 + 200, tick0 + 400}), view.refreshes);
}

TEST_F(ThrottledRefreshTest, DestroyingAViewWithARefreshPendingCancelsIt) {
    auto view = std::make_unique<View>(clock);
    view->markDirty();
    view.reset();
    clock.advance(500);  // the sanitizer build catches a call into the dead view
    EXPECT_EQ(0u, MainTimer::instance().callCount());
}

TEST_F(ThrottledRefreshTest, AFailingRefreshStillClearsThePendingRequest) {
    View view(clock);
    view.fail = true;
    view.markDirty();
    // The exception must not escape from advance(): it ends up as a line in the system log.
    const std::string log = TestSupport::systemLogWhile([&] { clock.advance(200); });
    EXPECT_NE(log.find("A throttled refresh failed: dropped"), std::string::npos) << log;
    EXPECT_EQ(1u, view.refreshes.size());
    EXPECT_FALSE(view.isRefreshPending());
    view.fail = false;
    view.markDirty();
    clock.advance(200);
    EXPECT_EQ(2u, view.refreshes.size());
}

TEST_F(ThrottledRefreshTest, WithoutThrottlingARequestRefreshesAtOnce) {
    View view(clock);
    view.setThrottling(false);
    // Without throttling, requests are not merged: two calls give two refreshes and nothing is
    // registered with the timer.
    view.markDirty();
    view.markDirty();
    EXPECT_EQ(2u, view.refreshes.size());
    EXPECT_EQ(0u, MainTimer::instance().callCount());
}

TEST_F(ThrottledRefreshTest, RequestsFromTheAudioThreadRefreshOnTheUiThread) {
    struct Probe : ThrottledRefresh {
        std::vector<bool> onUi;
        void throttledRefresh() override { onUi.push_back(UiThreadRunnableChecker()()); }
    } probe;
    // The thread is joined before the clock moves, so the hundred requests are in before the next
    // tick and merge into one refresh.
    std::thread([&] {
        for (int i = 0; i < 100; ++i)
            probe.markDirty();
    }).join();
    clock.advance(300);
    EXPECT_EQ((std::vector<bool>{true}), probe.onUi);
}
