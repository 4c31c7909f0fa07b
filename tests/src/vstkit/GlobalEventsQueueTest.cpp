// The global UI-thread queue: posting from any thread, draining on the UI
// timer, and what happens when it is full.
#include "src/vstkit/GlobalEventsQueue.h"
#include "src/vstkit/MainTimer.h"
#include "support/UiThreadFixture.h"

#include <Poco/BasicEvent.h>
#include <Poco/Delegate.h>

#include "support/Eventually.h"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Corvane;

namespace {

// The counters live outside Probe because the queue deletes the probes, and they are atomic
// because a probe may be deleted on a worker thread when its post is given up.
std::atomic<int> probesRun{0};
std::atomic<int> probesDeleted{0};

// Records where and in which order it ran.
class Probe : public Poco::Runnable {
public:
    explicit Probe(std::vector<int>* order = nullptr, int id = 0, bool fail = false)
        : _order(order), _id(id), _fail(fail) {}
    ~Probe() override { ++probesDeleted; }
    void run() override {
        ++probesRun;
        // The thread and the id are recorded before the throw, so a failing probe still shows up
        // in the order.
        ranOnUiThread = UiThreadRunnableChecker()();
        if (_order)
            _order->push_back(_id);
        if (_fail)
            throw std::runtime_error("dropped");
    }
    // Static, as the probe is gone by the time a test looks. It holds the answer of the latest
    // run.
    static inline std::atomic<bool> ranOnUiThread{false};

private:
    // Not owned and not locked: the vector must outlive the drain, and the tests that pass one
    // post and drain on the UI thread.
    std::vector<int>* _order;
    int _id;
    bool _fail;
};

class GlobalEventsQueueTest : public TestSupport::UiThreadTest {
protected:
    void SetUp() override {
        UiThreadTest::SetUp();
        // The counters are shared by all tests in the program, so each test starts them from zero.
        probesRun = 0;
        probesDeleted = 0;
        Probe::ranOnUiThread = false;
        queue = &GlobalEventsQueue::instance();
    }
    // Waits (bounded) until pred holds.
    template <class Pred>
    static bool eventually(Pred pred) {
        return TestSupport::eventually(pred);
    }
    GlobalEventsQueue* queue = nullptr;
};

struct TextListener {
    std::vector<std::string> texts;
    std::vector<bool> onUiThread;
    void onText(const void*, const std::string& text) {
        texts.push_back(text);
        onUiThread.push_back(UiThreadRunnableChecker()());
    }
};

}  // namespace

TEST_F(GlobalEventsQueueTest, ARunnablePostedFromAWorkerRunsOnTheUiThreadAtTheNextTick) {
    // The join makes sure the post has happened, so the zero below means that the probe is queued
    // and has not run yet.
    std::thread([&] { queue->callRunnableAsync(new Probe); }).join();
    EXPECT_EQ(0, probesRun.load());
    clock.advance(100);
    EXPECT_EQ(1, probesRun.load());
    EXPECT_TRUE(Probe::ranOnUiThread);
    EXPECT_EQ(1, probesDeleted.load());
}

TEST_F(GlobalEventsQueueTest, RunnablesRunInPostingOrderAndAFailingOneIsStillDeleted) {
    std::vector<int> order;
    queue->callRunnableAsync(new Probe(&order, 1));
    queue->callRunnableAsync(new Probe(&order, 2, true));
    queue->callRunnableAsync(new Probe(&order, 3));
    clock.advance(100);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
    // The second probe throws, yet all three are deleted and the third still runs.
    EXPECT_EQ(3, probesDeleted.load());
}

TEST_F(GlobalEventsQueueTest, NotifyEventRaisesAtOnceOnTheUiThreadAndPostsFromElsewhere) {
    Poco::BasicEvent<const std::string> event;
    TextListener listener;
    event += Poco::delegate(&listener, &TextListener::onText);

    queue->notifyEvent(event, this, std::string("direct"), false);
    EXPECT_EQ((std::vector<std::string>{"direct"}), listener.texts);

    queue->notifyEvent(event, this, std::string("forced"), true);
    // The size is still 1 because the forced text waits for the drain, although this is the UI
    // thread.
    EXPECT_EQ(1u, listener.texts.size()) << "forceAsync posts even on the UI thread";

    std::thread([&] {
        std::string text = "as raised";
        queue->notifyEvent(event, this, text, false);
        // Changing the string after the call shows that the queue holds its own copy: the listener
        // later gets "as raised".
        text = "changed afterwards";
    }).join();
    EXPECT_EQ(1u, listener.texts.size());

    clock.advance(100);
    // The direct text came at once; the other two follow in posting order at the drain.
    EXPECT_EQ((std::vector<std::string>{"direct", "forced", "as raised"}), listener.texts);
    EXPECT_EQ((std::vector<bool>{true, true, true}), listener.onUiThread);
    event -= Poco::delegate(&listener, &TextListener::onText);
}

TEST_F(GlobalEventsQueueTest, SuspendRunsEverythingAtOnceAndStopsTheDrainUntilResumed) {
    queue->callRunnableAsync(new Probe);
    queue->suspend();
    // The clock has not moved since the post, so it was suspend itself that ran the probe.
    EXPECT_EQ(1, probesRun.load());
    queue->callRunnableAsync(new Probe);
    // Three times the 100 ms that is enough for a drain in the other tests.
    clock.advance(300);
    EXPECT_EQ(1, probesRun.load()) << "not drained while suspended";
    queue->resume();
    clock.advance(100);
    EXPECT_EQ(2, probesRun.load());
}

TEST_F(GlobalEventsQueueTest, AFullQueueOnTheUiThreadDrainsItselfBeforeStoringTheNewRunnable) {
    std::vector<int> order;
    // Ids 0 to 10238 fill the queue to its last free place.
    for (int i = 0; i < 10239; ++i)
        queue->callRunnableAsync(new Probe(&order, i));
    EXPECT_EQ(0, probesRun.load()) << "10239 runnables fit";
    queue->callRunnableAsync(new Probe(&order, 10239));
    // The post that found the queue full ran the 10239 pending probes but not its own, which is
    // stored and comes last at the next tick, making 10240.
    EXPECT_EQ(10239, probesRun.load()) << "the pending ones ran first";
    clock.advance(100);
    ASSERT_EQ(10240u, order.size());
    EXPECT_EQ(10239, order.back());
}

// Off the UI thread a full queue never makes the poster wait: what does
// not fit is given up at once (released without running) and counted, and
// the next drain runs everything that fit and logs how many were given up.
TEST_F(GlobalEventsQueueTest, AFullQueueGivesUpWhatAWorkerPostsInsteadOfMakingItWait) {
    // The drop count is compared as a difference, so drops counted before this test do not matter.
    const uint64_t droppedBefore = queue->droppedCount();
    std::atomic<int> accepted{0};
    std::thread worker([&] {
        // 10300 posts are 61 more than the 10239 that fit, and the return value tells the worker
        // which ones were taken.
        for (int i = 0; i < 10300; ++i)
            if (queue->callRunnableAsync(new Probe)) ++accepted;
    });
    worker.join();  // it never waited for the UI thread, which did not run
    EXPECT_EQ(10239, accepted.load());
    EXPECT_EQ(droppedBefore + 61, queue->droppedCount());
    // Read before any drain, while the accepted probes are still queued, so these deletions are
    // the refused ones alone.
    EXPECT_EQ(61, probesDeleted.load()) << "given up: released without running";
    EXPECT_EQ(0, probesRun.load());

    clock.advance(100);
    EXPECT_EQ(10239, probesRun.load());
    // Room again: posts are taken.
    std::thread([&] { EXPECT_TRUE(queue->callRunnableAsync(new Probe)); }).join();
    clock.advance(100);
    // The 10239 accepted earlier plus the one posted after the drain; the 61 given up do not come
    // back.
    EXPECT_EQ(10240, probesRun.load());
    EXPECT_EQ(droppedBefore + 61, queue->droppedCount());
}

TEST_F(GlobalEventsQueueTest, GoesBeforeTheTimerAndReleasesWhatIsStillQueued) {
    queue->callRunnableAsync(new Probe);
    EXPECT_EQ(1u, MainTimer::instance().callCount()) << "its drain";
    // The queue pointer of the fixture must not be used after this.
    Housekeeper::cleanup();  // the queue goes first: it still finds the timer
    EXPECT_EQ(0, probesRun.load());
    // One deletion with no run: a probe still queued at cleanup is released, not executed.
    EXPECT_EQ(1, probesDeleted.load());
}
