// The mutexes that carry the lock annotations lock like the ones they wrap.
#include "patterns/ThreadSafety.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

template <class M>
bool freeForAnotherThread(M& mutex) {
    bool taken = false;
    std::thread([&]() NO_THREAD_SAFETY_ANALYSIS {
        taken = mutex.tryLock();
        if (taken) mutex.unlock();
    }).join();
    return taken;
}

// A guarded member reached the ways the analysis accepts.
class Counter {
public:
    void add() {
        Corvane::Mutex::ScopedLock guard(mutex);
        addLocked();
    }
    int read() {
        Corvane::Mutex::ScopedLock guard(mutex);
        return count;
    }
    Corvane::Mutex mutex;

private:
    void addLocked() REQUIRES(mutex) { ++count; }
    int count GUARDED_BY(mutex) = 0;
};

}  // namespace

TEST(ThreadsMutex, AScopedLockHoldsTheMutexForItsScopeOnly) {
    Corvane::Mutex mutex;
    {
        Corvane::Mutex::ScopedLock guard(mutex);
        EXPECT_FALSE(freeForAnotherThread(mutex));
    }
    EXPECT_TRUE(freeForAnotherThread(mutex));

    Corvane::RecursiveMutex recursive;
    {
        Corvane::RecursiveMutex::ScopedLock outer(recursive);
        EXPECT_TRUE(recursive.tryLock()) << "its holder may lock it again";
        recursive.unlock();
        EXPECT_FALSE(freeForAnotherThread(recursive));
    }
    EXPECT_TRUE(freeForAnotherThread(recursive));
}

TEST(ThreadsMutex, GuardedCountsFromSeveralThreadsAddUp) {
    Counter counter;
    std::thread a([&] {
        for (int i = 0; i < 10000; ++i) counter.add();
    });
    std::thread b([&] {
        for (int i = 0; i < 10000; ++i) counter.add();
    });
    a.join();
    b.join();
    EXPECT_EQ(counter.read(), 20000);
}
