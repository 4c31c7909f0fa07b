// The process-wide worker pool.
#include "src/vstkit/ThreadPool.h"

#include "patterns/Singleton.h"

#include <Poco/Activity.h>
#include <Poco/Exception.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

using namespace Corvane;

namespace {

const auto kPatience = std::chrono::seconds(10);

// Work that records its thread and holds it until released.
class Gate {
public:
    void arrive() {
        std::unique_lock<std::mutex> lock(_mutex);
        _threads.insert(Poco::Thread::currentTid());
        ++_arrived;
        _changed.notify_all();
        _changed.wait_for(lock, kPatience, [this] { return _open; });
    }
    bool waitForArrivals(int n) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, kPatience, [&] { return _arrived >= n; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(_mutex);
        _open = true;
        _changed.notify_all();
    }
    size_t distinctThreads() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _threads.size();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::set<Poco::Thread::TID> _threads;
    int _arrived = 0;
    bool _open = false;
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
        std::unique_lock<std::mutex> lock(mutex);
        ran = true;
        changed.notify_all();
        while (!activity.isStopped()) changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    Poco::Activity<Streamer> activity;
    std::mutex mutex;
    std::condition_variable changed;
    bool ran = false;
};
}  // namespace

TEST_F(ThreadPoolTest, StartsActivitiesOnItsPool) {
    Streamer streamer;
    streamer.activity.start(ThreadPool::instance().getPool());
    {
        std::unique_lock<std::mutex> lock(streamer.mutex);
        ASSERT_TRUE(streamer.changed.wait_for(lock, kPatience, [&] { return streamer.ran; }));
    }
    EXPECT_GE(ThreadPool::instance().getPool().used(), 1);
    streamer.activity.stop();
    streamer.activity.wait();
    EXPECT_TRUE(streamer.activity.isStopped());
}
