// List data sources: the size notification reaches its handlers on the UI
// thread, at once, through the UI-thread queue, or after a delay.
#include "src/vstkit/GlobalEventsQueue.h"
#include "src/vstkit/IAbstractDataSource.h"
#include "src/vstkit/MainTimer.h"
#include "support/UiThreadFixture.h"

#include <Poco/Delegate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace Corvane;

namespace {

class Items : public IAbstractDataSource {
public:
    int getNumberOfItems() const override { return count.load(); }
    std::atomic<int> count{0};
};

struct Listener {
    std::vector<int> sizes;
    std::vector<bool> onUiThread;
    std::vector<int64_t> atMs;
    // May be null, in which case onSize records 0 as the time.
    const TestSupport::ManualUiClock* clock = nullptr;
    void onSize(const void*, const int& n) {
        sizes.push_back(n);
        onUiThread.push_back(UiThreadRunnableChecker()());
        atMs.push_back(clock ? clock->nowMs() : 0);
    }
};

class DataSourceTest : public TestSupport::UiThreadTest {
protected:
    void SetUp() override {
        UiThreadTest::SetUp();
        // The queue comes first because its drain is a call on the main timer, which gives the
        // clock a timer to advance to.
        GlobalEventsQueue::instance();
        clock.advanceToNextTimer();  // ticks fall on whole 100 ms from here
        listener.clock = &clock;
    }
    void attach(Items& items) { items.sizeChangedEvent += Poco::delegate(&listener, &Listener::onSize); }
    // Poco finds the delegate to remove by receiver and method, so a newly built equal one takes
    // off the one added in attach.
    void detach(Items& items) { items.sizeChangedEvent -= Poco::delegate(&listener, &Listener::onSize); }
    Listener listener;
};

}  // namespace

TEST_F(DataSourceTest, OnTheUiThreadTheEventIsRaisedAtOnce) {
    Items items;
    attach(items);
    items.count = 3;
    items.notifySizeChanged();
    EXPECT_EQ(listener.sizes, std::vector<int>({3}));
    EXPECT_TRUE(listener.onUiThread[0]);
    detach(items);
}

TEST_F(DataSourceTest, FromAnotherThreadItArrivesLaterOnTheUiThreadWithTheCountReadThere) {
    Items items;
    attach(items);
    items.count = 4;
    std::thread worker([&] { items.notifySizeChanged(); });
    worker.join();
    EXPECT_TRUE(listener.sizes.empty());
    items.count = 9;
    clock.advance(MainTimer::kTickMs);
    // The size is 4, the count at the worker's call, and not the 9 set before delivery: a posted
    // notification carries its number with it.
    EXPECT_EQ(listener.sizes, std::vector<int>({4}));
    EXPECT_TRUE(listener.onUiThread[0]);
    detach(items);
}

TEST_F(DataSourceTest, APostedNotificationOfADestroyedSourceIsDropped) {
    auto items = std::make_unique<Items>();
    attach(*items);
    std::thread worker([&] { items->notifySizeChanged(); });
    worker.join();
    // Detached while the source still exists, since the event is a member of it.
    detach(*items);
    items.reset();
    clock.advance(2 * MainTimer::kTickMs);  // the queue drains; nothing is raised
    EXPECT_TRUE(listener.sizes.empty());
}

TEST_F(DataSourceTest, DelayedNotificationsComeOnceEachAndDieWithTheSource) {
    Items items;
    attach(items);
    const int64_t start = clock.nowMs();
    items.notifySizeChangedWithDelay(500);
    items.notifySizeChangedWithDelay(500);
    // Unlike a posted notification, a delayed one does not fix its number when asked for: the
    // count was 0 then, and the listener gets 2.
    items.count = 2;  // read when the notification fires
    clock.advance(400);
    EXPECT_TRUE(listener.sizes.empty());
    // Runs well past the due time, so a notification that repeated would show as a third entry.
    clock.advance(1000);
    EXPECT_EQ(listener.sizes, std::vector<int>({2, 2}));
    for (int64_t at : listener.atMs) {
        EXPECT_GE(at - start, 500);
        // Not numbered by a delay alone: firing waits for a tick, so a delay of 500 may take up to
        // one tick of 100 ms more.
        EXPECT_LE(at - start, 600);
    }
    detach(items);

    auto doomed = std::make_unique<Items>();
    attach(*doomed);
    // Even a delay of 0 waits for the timer: the listener is still attached here, and a call made
    // at once would add a third size.
    doomed->notifySizeChangedWithDelay(0);
    detach(*doomed);
    doomed.reset();
    clock.advance(1000);
    EXPECT_EQ(listener.sizes.size(), 2u);
}
