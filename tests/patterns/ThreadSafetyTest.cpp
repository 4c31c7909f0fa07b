// The mutexes that carry the lock annotations lock like the ones they wrap.
#include "patterns/ThreadSafety.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Checks that the annotated mutexes keep other threads out, let go when their guards end, and work
// with the condition variable. A probe thread tries the lock from outside while a test holds it or
// has dropped it. Two small classes then put the mutex to use: a counter raised by two threads,
// and a one-slot hand-over in which the taker sleeps until the slot is full.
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
    // Relies on the lock add() already holds; taking it here too would lock a plain mutex twice on
    // one thread.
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
        // Undoes only the tryLock above. The outer guard still holds the mutex, so the other
        // thread is refused.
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
    // Increments that overlapped would lose counts, so 2 x 10000 comes out exact only if the lock
    // excludes the other thread.
    EXPECT_EQ(counter.read(), 20000);
}

namespace {

// A hand-over guarded by the mutex, waited for on the condition.
class Mailbox {
public:
    void put(int v) {
        {
            Corvane::Mutex::ScopedLock guard(mutex);
            value = v;
            full = true;
        }
        // Notifies after the lock is released, so a woken taker doesn't run straight into a held
        // mutex.
        changed.notifyAll();
    }
    int take() {
        // The wait gives up the mutex while asleep, so that put() can fill the slot, and the loop
        // checks again because a wait may end without a put.
        Corvane::Mutex::UniqueLock guard(mutex);
        while (!full) changed.wait(mutex);
        full = false;
        return value;
    }
    bool takeWithin(std::chrono::milliseconds time, int& v) {
        Corvane::Mutex::UniqueLock guard(mutex);
        // One deadline for all rounds of the loop. On a timeout v is left as it was.
        const auto until = std::chrono::steady_clock::now() + time;
        while (!full)
            if (!changed.waitUntil(mutex, until)) return false;
        full = false;
        v = value;
        return true;
    }
    Corvane::Mutex mutex;

private:
    Corvane::ConditionVariable changed;
    bool full GUARDED_BY(mutex) = false;
    int value GUARDED_BY(mutex) = 0;
};

}  // namespace

TEST(ThreadsMutex, AUniqueLockLetsGoInBetweenAndReleasesOnlyWhatItHolds) {
    Corvane::Mutex mutex;
    {
        Corvane::Mutex::UniqueLock guard(mutex);
        EXPECT_FALSE(freeForAnotherThread(mutex));
        guard.unlock();
        EXPECT_TRUE(freeForAnotherThread(mutex));
        guard.lock();
        EXPECT_FALSE(freeForAnotherThread(mutex));
    }
    EXPECT_TRUE(freeForAnotherThread(mutex));
    {
        Corvane::Mutex::UniqueLock guard(mutex);
        guard.unlock();
    }  // its end must not unlock a mutex it let go of
    EXPECT_TRUE(freeForAnotherThread(mutex));
}

TEST(ThreadsConditionVariable, AWaiterSeesEachValueHandedOver) {
    Mailbox toTaker, acknowledged;
    int sum = 0;
    std::thread taker([&] {
        for (int i = 1; i <= 200; ++i) {
            sum += toTaker.take();
            acknowledged.put(i);
        }
    });
    for (int i = 1; i <= 200; ++i) {
        toTaker.put(i);
        // Keeps the threads in step: the slot holds one value, and a second put before the take
        // would overwrite the first.
        EXPECT_EQ(acknowledged.take(), i);
    }
    taker.join();
    EXPECT_EQ(sum, 200 * 201 / 2);

    int v = 0;
    EXPECT_FALSE(toTaker.takeWithin(std::chrono::milliseconds(10), v)) << "nothing was put";
    toTaker.put(7);
    EXPECT_TRUE(toTaker.takeWithin(std::chrono::milliseconds(10), v));
    EXPECT_EQ(v, 7);
}
