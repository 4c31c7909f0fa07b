// The process-wide pool of long-running workers.
#include "src/vstkit/ThreadPool.h"

#include "patterns/Singleton.h"
#include "patterns/ThreadSafety.h"

#include <Poco/Thread.h>

#include "support/Eventually.h"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <vector>

using namespace Corvane;

namespace {

const auto kPatience = TestSupport::kHangGuard;

// Records the threads that served and holds each serve until opened.
class Gate {
public:
    // Counts the calling thread, then blocks it until open() is called or kPatience runs out. The
    // deadline is fixed once, before the loop, so repeated wakeups cannot stretch the wait.
    void arrive() {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        Mutex::ScopedLock lock(_mutex);
        _threads.insert(Poco::Thread::currentTid());
        ++_arrived;
        _changed.notifyAll();
        while (!_open && _changed.waitUntil(_mutex, end)) {
        }
    }
    bool waitForArrivals(int n) {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        Mutex::ScopedLock lock(_mutex);
        // Other arrivals wake this loop too, so the count is tested again after each wakeup. On a
        // timeout it is read once more, because the last arrival may have come in just as the wait
        // ended.
        while (_arrived < n)
            if (!_changed.waitUntil(_mutex, end))
                return _arrived >= n;
        return true;
    }
    void open() {
        Mutex::ScopedLock lock(_mutex);
        _open = true;
        _changed.notifyAll();
    }
    size_t distinctThreads() {
        Mutex::ScopedLock lock(_mutex);
        return _threads.size();
    }

private:
    Mutex _mutex;
    ConditionVariable _changed;
    std::set<Poco::Thread::TID> _threads GUARDED_BY(_mutex);
    int _arrived GUARDED_BY(_mutex) = 0;
    bool _open GUARDED_BY(_mutex) = false;
};

class ThreadPoolTest : public ::testing::Test {
protected:
    // The pool is shared by the whole process; cleaning up on both sides keeps a pool built by one
    // test from being found by the next.
    void SetUp() override { Housekeeper::cleanup(); }
    void TearDown() override { Housekeeper::cleanup(); }
};

}  // namespace

TEST_F(ThreadPoolTest, IsCreatedOnFirstUseAndDestroyedByTheHousekeeper) {
    EXPECT_EQ(*ThreadPool::getInstancePtr(true), nullptr);
    size_t holders = Housekeeper::holderCount();
    // With true the call merely looks and yields null when no pool exists; with false it builds
    // one. The holder count is read before this line so that the pool's own registration shows as
    // the +1.
    ThreadPool* pool = *ThreadPool::getInstancePtr(false);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(&ThreadPool::instance(), pool);
    EXPECT_EQ(Housekeeper::holderCount(), holders + 1);

    Housekeeper::cleanup();
    EXPECT_EQ(*ThreadPool::getInstancePtr(true), nullptr);
    EXPECT_EQ(ThreadPool::instance().used(), 0) << "the next use builds a new one";
}

// Sixteen workers serve at once, each on a thread of its own; a seventeenth
// does not run until one of them has stopped; the housekeeper stops (joins)
// those left running.
TEST_F(ThreadPoolTest, RunsUpToSixteenWorkersEachOnItsOwnThread) {
    ThreadPool& pool = ThreadPool::instance();
    Gate gate;
    WorkerThread::Options options;
    options.name = "pool test";
    std::vector<WorkerThread*> workers;
    for (int i = 0; i < ThreadPool::kMaxThreads; ++i) {
        workers.push_back(&pool.start(options, [&] { gate.arrive(); }));
        EXPECT_TRUE(workers.back()->isRunning());
        workers.back()->wake();
    }
    // No callback returns while the gate is shut, so sixteen arrivals mean sixteen serves in
    // progress together.
    ASSERT_TRUE(gate.waitForArrivals(ThreadPool::kMaxThreads));
    EXPECT_EQ(gate.distinctThreads(), size_t(ThreadPool::kMaxThreads));
    EXPECT_EQ(pool.used(), ThreadPool::kMaxThreads);

    std::atomic<int> served{0};
    WorkerThread& seventeenth = pool.start(options, [&] { ++served; });
    EXPECT_FALSE(seventeenth.isRunning()) << "no seventeenth thread";
    // This worker was never woken, so served is still 0 and the final count of 1 belongs to the
    // next worker alone.
    pool.stop(seventeenth);

    // The gate opens before stop(), which joins the thread: a worker still inside arrive() would
    // hold up the join until kPatience ran out.
    gate.open();
    pool.stop(*workers.front());
    EXPECT_EQ(pool.used(), ThreadPool::kMaxThreads - 1);
    WorkerThread& next = pool.start(options, [&] { ++served; });
    ASSERT_TRUE(next.isRunning());
    next.wake();
    next.drain();
    EXPECT_EQ(served.load(), 1);

    Housekeeper::cleanup();
    EXPECT_EQ(*ThreadPool::getInstancePtr(true), nullptr);
}
