// A worker woken through the signal sees every post, early ones included.
#include "patterns/WakeSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

// Checks that the signal counts its posts: those made before a wait are kept, each lets one wait
// through, and a timed wait ends on a post from another thread or when its time runs out.
TEST(ThreadsWakeSignal, PostsAreCountedAndEachWakesOneWait) {
    Corvane::WakeSignal signal;
    EXPECT_FALSE(signal.tryWait());
    EXPECT_FALSE(signal.waitFor(5ms)) << "no post, so the wait times out";

    signal.post();
    signal.post();
    EXPECT_TRUE(signal.tryWait()) << "a post made while nobody waited is kept";
    EXPECT_TRUE(signal.waitFor(0ms));
    EXPECT_FALSE(signal.tryWait());

    std::atomic<int> woken{0};
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i) {
            signal.wait();
            woken.fetch_add(1);
        }
    });
    // The posts may run ahead of the worker; if any were merged, the worker would wait forever and
    // the join would hang.
    for (int i = 0; i < 1000; ++i) signal.post();
    worker.join();
    EXPECT_EQ(woken.load(), 1000);
    EXPECT_FALSE(signal.tryWait());
}

TEST(ThreadsWakeSignal, ATimedWaitReturnsOnAPostFromAnotherThread) {
    Corvane::WakeSignal signal;
    std::thread poster([&] {
        std::this_thread::sleep_for(20ms);
        signal.post();
    });
    EXPECT_TRUE(signal.waitFor(60s));
    poster.join();
}
