// The process-wide worker pool.
#include "src/vstkit/ThreadPool.h"

#include "patterns/Singleton.h"
#include "patterns/ThreadSafety.h"

#include <Poco/Activity.h>
#include <Poco/Exception.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "support/Eventually.h"
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <vector>

using namespace Corvane;

namespace {

const auto kPatience = TestSupport::kHangGuard;

// Work that records its thread and holds it until released.
class Gate {
public:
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

class GateWork : public Poco::Runnable {
public:
    explicit GateWork(Gate& gate) : _gate(gate) {}
    void run() override { _gate.arrive(); }

private:
    Gate& _gate;
};

class ThreadPoolTest : public ::testing::Test {
protected:
    void SetUp() override { Housekeeper::cleanup(); }
    void TearDown() override { Housekeeper::cleanup(); }
};

}  // namespace

TEST_F(ThreadPoolTest, IsCreatedOnFirstUseAndDestroyedByTheHousekeeper) {
    EXPECT_EQ(*ThreadPool::getInstancePtr(true), nullptr);
    size_t holders = Housekeeper::holderCount();
    ThreadPool* pool = *ThreadPool::getInstancePtr(false);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(&ThreadPool::instance(), pool);
    EXPECT_EQ(Housekeeper::holderCount(), holders + 1);

    Housekeeper::cleanup();
    EXPECT_EQ(*ThreadPool::getInstancePtr(true), nullptr);
    EXPECT_NE(&ThreadPool::instance().getPool(), nullptr) << "the next use builds a new one";
}

TEST_F(ThreadPoolTest, RunsWorkOnTwoToSixteenThreads) {
    Poco::ThreadPool& pool = ThreadPool::instance().getPool();
    EXPECT_EQ(pool.capacity(), 16);
    EXPECT_GE(pool.allocated(), 2) << "the minimum threads exist from the start";

    Gate gate;
    GateWork work(gate);
    for (int i = 0; i < 16; ++i) pool.start(work);
    ASSERT_TRUE(gate.waitForArrivals(16));
    EXPECT_EQ(gate.distinctThreads(), 16u) << "all sixteen run at once, each on its own thread";
    EXPECT_EQ(pool.allocated(), 16);
    EXPECT_THROW(pool.start(work), Poco::NoThreadAvailableException) << "no seventeenth thread";

    gate.open();
    pool.joinAll();
    EXPECT_EQ(pool.used(), 0);
}

namespace {
class Streamer {
public:
    Streamer() : activity(this, &Streamer::runActivity) {}
    void runActivity() {
        Mutex::ScopedLock lock(mutex);
        ran = true;
        changed.notifyAll();
        while (!activity.isStopped()) changed.waitFor(mutex, std::chrono::milliseconds(5));
    }
    Poco::Activity<Streamer> activity;
    Mutex mutex;
    ConditionVariable changed;
    bool ran GUARDED_BY(mutex) = false;
};
}  // namespace

TEST_F(ThreadPoolTest, StartsActivitiesOnItsPool) {
    Streamer streamer;
    streamer.activity.start(ThreadPool::instance().getPool());
    {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        Mutex::ScopedLock lock(streamer.mutex);
        while (!streamer.ran && streamer.changed.waitUntil(streamer.mutex, end)) {
        }
        ASSERT_TRUE(streamer.ran);
    }
    EXPECT_GE(ThreadPool::instance().getPool().used(), 1);
    streamer.activity.stop();
    streamer.activity.wait();
    EXPECT_TRUE(streamer.activity.isStopped());
}
