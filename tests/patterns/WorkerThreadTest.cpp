// The workers' one thread primitive: every wake is served, drain and stop
// wait for what was handed over, the worker flushes denormals to zero and
// takes its priority from the thread it serves, never above it.
#include "patterns/WorkerThread.h"
#include "support/Gate.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Corvane::WorkerThread;

namespace {

// Runs `body` on a thread at real-time FIFO `priority`; false when the
// system refuses real-time scheduling.
template <class Body>
bool onRealTimeThread(int priority, Body body) {
    bool allowed = false;
    std::thread t([&] {
        sched_param param{};
        param.sched_priority = priority;
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        if (allowed) body();
    });
    t.join();
    return allowed;
}

bool realTimeAllowed() {
    return onRealTimeThread(1, [] {});
}

// A thread at normal priority calls followCaller; the worker's policy once
// it has served that call.
int followedFromANormalThread(WorkerThread& worker) {
    std::thread normal([&] { worker.followCaller(); });
    normal.join();
    worker.wake();
    worker.drain();
    int policy = -1, priority = -1;
    worker.scheduling(policy, priority);
    return policy;
}

// Waits (up to 10 s) until the worker's scheduling is `policy` and
// `priority`.
bool schedulingBecomesExactly(const WorkerThread& worker, int policy, int priority) {
    for (int i = 0; i < 10000; ++i) {
        int p = -1, q = -1;
        worker.scheduling(p, q);
        if (p == policy && q == priority) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Waits (up to 10 s) until the worker's scheduling is `policy`.
bool schedulingBecomes(const WorkerThread& worker, int policy, int& priority) {
    int p = -1;
    for (int i = 0; i < 10000; ++i) {
        worker.scheduling(p, priority);
        if (p == policy) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

}  // namespace

TEST(ThreadsWorkerThread, ServesEveryWakeDrainsAndStops) {
    std::atomic<int> handed{0};
    std::atomic<int> taken{0};
    std::atomic<int> serves{0};
    WorkerThread worker({"test worker"});
    ASSERT_TRUE(worker.start([&] {
        serves.fetch_add(1);
        // Everything that waits, as a worker's serve must.
        taken.store(handed.load());
    }));
    ASSERT_TRUE(worker.isRunning());
    for (int i = 0; i < 1000; ++i) {
        handed.fetch_add(1);
        worker.wake();
        if (i % 100 == 0) {
            worker.drain();
            EXPECT_EQ(taken.load(), handed.load()) << "drain returned before the work handed over was served";
        }
    }
    worker.drain();
    EXPECT_EQ(taken.load(), 1000);
    EXPECT_GE(serves.load(), 1);
    EXPECT_LE(serves.load(), 1000) << "wakes made while serve ran are answered together";

    const int before = serves.load();
    worker.stop();
    EXPECT_FALSE(worker.isRunning());
    EXPECT_EQ(serves.load(), before + 1) << "stop lets serve run once more";
    worker.drain();  // returns at once without a thread
}

TEST(ThreadsWorkerThread, ServeSeesStoppingAndTheDestructorJoins) {
    std::atomic<bool> sawStop{false};
    std::atomic<bool> inside{false};
    {
        WorkerThread worker({"test worker"});
        ASSERT_TRUE(worker.start([&] {
            inside.store(true);
            if (worker.stopping()) sawStop.store(true);
        }));
        worker.wake();
        worker.drain();
        EXPECT_TRUE(inside.load());
        EXPECT_FALSE(sawStop.load());
    }
    EXPECT_TRUE(sawStop.load()) << "the destructor stops the worker, and serve learns so";
}

TEST(ThreadsWorkerThread, WorkHandedOverWhileServeRunsIsServedBeforeStopEnds) {
    // Serve takes what was handed over when it began, then waits at a gate;
    // meanwhile one more item comes and stop is asked for. The worker must
    // serve that item before it ends: its owner counts on it.
    std::atomic<int> handed{0};
    std::atomic<int> taken{0};
    std::atomic<bool> inside{false};
    std::atomic<bool> open{false};
    WorkerThread worker({"test worker"});
    ASSERT_TRUE(worker.start([&] {
        const int now = handed.load();
        inside.store(true);
        while (!open.load()) std::this_thread::sleep_for(1ms);
        taken.store(now);
    }));
    handed.store(1);
    worker.wake();
    while (!inside.load()) std::this_thread::sleep_for(1ms);
    handed.store(2);
    worker.wake();
    std::thread stopper([&] { worker.stop(); });
    while (!worker.stopping()) std::this_thread::sleep_for(1ms);
    open.store(true);
    stopper.join();
    EXPECT_EQ(taken.load(), 2);
}

// An owner that stops its worker and starts it again (a module stopped and
// started) keeps what was handed over meanwhile: the next start serves it,
// and a drain waits for it.
TEST(ThreadsWorkerThread, WakesWhileStoppedAreServedAfterTheNextStart) {
    std::atomic<int> handed{0};
    std::atomic<int> taken{0};
    WorkerThread worker({"test worker"});
    auto serve = [&] { taken.store(handed.load()); };
    ASSERT_TRUE(worker.start(serve));
    worker.stop();
    handed.store(1);
    worker.wake();
    worker.drain();  // no thread: at once
    EXPECT_EQ(taken.load(), 0);
    ASSERT_TRUE(worker.start(serve));
    EXPECT_TRUE(worker.isRunning());
    worker.drain();
    EXPECT_EQ(taken.load(), 1);
}

// A drain with a stall limit gives up on a worker that makes no progress
// (held at a gate), and waits for one that does.
TEST(ThreadsWorkerThread, ADrainGivesUpOnlyOnAWorkerThatMakesNoProgress) {
    TestSupport::Gate gate;
    std::atomic<int> steps{0};
    WorkerThread worker({"test worker"});
    ASSERT_TRUE(worker.start([&] {
        gate.wait();
        for (int i = 0; i < 100; ++i) {
            steps.fetch_add(1);
            worker.progressed();
        }
    }));
    worker.wake();
    EXPECT_FALSE(worker.drain(5ms)) << "held at the gate: no progress";
    gate.open();
    EXPECT_TRUE(worker.drain(std::chrono::milliseconds(60000)));
    EXPECT_EQ(steps.load(), 100);
}

TEST(ThreadsWorkerThread, AWorkerFlushesDenormalsToZero) {
    // The test thread itself without the flags, so the worker's come from it.
    _mm_setcsr(_mm_getcsr() & ~0x8040u);
    std::atomic<unsigned> csr{0};
    std::atomic<float> product{1.0f};
    WorkerThread worker({"test worker"});
    ASSERT_TRUE(worker.start([&] {
        csr.store(_mm_getcsr());
        volatile float tiny = 1e-30f;
        volatile float scale = 1e-10f;
        product.store(tiny * scale);
    }));
    worker.wake();
    worker.drain();
    EXPECT_EQ(csr.load() & 0x8040u, 0x8040u);
    EXPECT_EQ(product.load(), 0.0f) << "a denormal result is flushed";
}

TEST(ThreadsWorkerThread, APeriodWakesTheWorkerWithoutAPost) {
    std::atomic<int> serves{0};
    WorkerThread::Options options;
    options.name = "test periodic";
    options.period = 5ms;
    WorkerThread worker(options);
    ASSERT_TRUE(worker.start([&] { serves.fetch_add(1); }));
    for (int i = 0; i < 10000 && serves.load() < 3; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_GE(serves.load(), 3);
}

TEST(ThreadsWorkerThread, AnIdleWorkerRunsAtIdlePriorityUntilItIsStopped) {
    // Made before the worker, so that it outlives the worker's last serve
    // (the one a stop still runs).
    std::atomic<int> policy{-1};
    WorkerThread::Options options;
    options.name = "test idle";
    options.priority = WorkerThread::Priority::kIdle;
    WorkerThread worker(options);
    ASSERT_TRUE(worker.start([&] {
        int p = -1;
        sched_param param{};
        if (pthread_getschedparam(pthread_self(), &p, &param) == 0) policy.store(p);
    }));
    worker.wake();
    worker.drain();
    EXPECT_EQ(policy.load(), SCHED_IDLE);
    // Following a caller changes nothing for an idle worker.
    onRealTimeThread(10, [&] { worker.followCaller(); });
    worker.wake();
    worker.drain();
    int p = -1, priority = -1;
    worker.scheduling(p, priority);
    EXPECT_EQ(p, SCHED_IDLE);
    // The serve a stop waits for runs at the default scheduling: a busy
    // machine does not keep whoever stops it waiting.
    worker.stop();
    EXPECT_EQ(policy.load(), SCHED_OTHER);
}

TEST(RealTimeWorkerThread, AWorkerFollowsTheThreadItServesOneStepBelow) {
    if (!realTimeAllowed()) GTEST_SKIP() << "the system refuses real-time scheduling here; bench/reverb-priority.sh "
                                            "runs the worker under chrt";
    const int top = sched_get_priority_max(SCHED_FIFO);
    const int bottom = sched_get_priority_min(SCHED_FIFO);
    struct Case {
        int caller;
        int steps;
        int expected;
    };
    const std::vector<Case> cases = {
        {top, 1, top - 1},            // never level with a caller at the top
        {20, 1, 19},                  // a host's low audio thread
        {20, 3, 17},                  // further below when asked
        {bottom, 1, bottom},          // level at the bottom of the range, never above
    };
    for (const Case& c : cases) {
        WorkerThread::Options options;
        options.name = "test follower";
        options.stepsBelow = c.steps;
        WorkerThread worker(options);
        ASSERT_TRUE(worker.start([] {}));
        int policy = -1, priority = -1;
        worker.scheduling(policy, priority);
        EXPECT_EQ(policy, SCHED_OTHER) << "default scheduling until the caller is known";
        ASSERT_TRUE(onRealTimeThread(c.caller, [&] { worker.followCaller(); }));
        ASSERT_TRUE(schedulingBecomes(worker, SCHED_FIFO, priority)) << "caller at " << c.caller;
        EXPECT_EQ(priority, c.expected) << "caller at " << c.caller;
    }
    // A caller that is not real-time leaves the worker at the default.
    WorkerThread worker({"test follower"});
    ASSERT_TRUE(worker.start([] {}));
    EXPECT_EQ(followedFromANormalThread(worker), SCHED_OTHER);
}

// A host may render at normal priority first and from a real-time thread
// later, or raise its audio thread once it runs: the worker follows the
// thread that calls now, up and down.
TEST(RealTimeWorkerThread, AWorkerFollowsTheThreadThatCallsNow) {
    if (!realTimeAllowed()) GTEST_SKIP() << "the system refuses real-time scheduling here; bench/reverb-priority.sh "
                                            "runs the worker under chrt";
    WorkerThread worker({"test follower"});
    ASSERT_TRUE(worker.start([] {}));
    EXPECT_EQ(followedFromANormalThread(worker), SCHED_OTHER) << "under a caller that is not real-time";

    ASSERT_TRUE(onRealTimeThread(20, [&] { worker.followCaller(); }));
    EXPECT_TRUE(schedulingBecomesExactly(worker, SCHED_FIFO, 19)) << "a real-time thread renders now";
    bool raisedFollowed = false;
    ASSERT_TRUE(onRealTimeThread(20, [&] {
        worker.followCaller();
        sched_param param{};
        param.sched_priority = 40;
        ASSERT_EQ(pthread_setschedparam(pthread_self(), SCHED_FIFO, &param), 0);
        // The same thread calls again: the worker reads its scheduling at
        // its next wake, while the thread lives.
        worker.followCaller();
        worker.wake();
        raisedFollowed = schedulingBecomesExactly(worker, SCHED_FIFO, 39);
    }));
    EXPECT_TRUE(raisedFollowed) << "the same thread raised";
    std::thread back([&] { worker.followCaller(); });
    back.join();
    EXPECT_TRUE(schedulingBecomesExactly(worker, SCHED_OTHER, 0)) << "never above the thread that calls now";
}
