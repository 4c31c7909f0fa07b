/*
 * Checks that the lock can be entered again by its owner but not by others, and that the
 * millisecond clock agrees with the system's monotonic one.
 */
#include "xplatform/CrossPlatform.h"
#include "xplatform/CrossPlatformCriticalSection.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

// Needs a real second thread, as the owner's own tryenter would succeed. The lock is released
// again if taken, so probing leaves it unchanged.
bool tryFromAnotherThread(CrossPlatformCriticalSection& section) {
    return std::async(std::launch::async, [&section] {
               bool taken = section.tryenter();
               if (taken) section.leave();
               return taken;
           })
        .get();
}

}  // namespace

TEST(CrossPlatformCriticalSection, RecursiveForTheOwnerExclusiveForOthers) {
    CrossPlatformCriticalSection section;
    EXPECT_TRUE(tryFromAnotherThread(section));

    section.enter();
    section.enter();
    // A successful tryenter counts as a third entry, hence the three leaves below.
    EXPECT_TRUE(section.tryenter());
    EXPECT_FALSE(tryFromAnotherThread(section));
    section.leave();
    section.leave();
    EXPECT_FALSE(tryFromAnotherThread(section));  // still entered once
    section.leave();
    EXPECT_TRUE(tryFromAnotherThread(section));
}

TEST(CrossPlatformCriticalSection, SerialisesThreads) {
    CrossPlatformCriticalSection section;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            section.enter();
            section.enter();
            ++counter;
            section.leave();
            section.leave();
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}

TEST(CrossPlatformTimeMs, MonotonicMilliseconds) {
    int64_t first = CrossPlatformTimeMs();
    EXPECT_GT(first, 0);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Dividing drops the part below a millisecond, so the three readings may be equal.
    int64_t reference = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    int64_t second = CrossPlatformTimeMs();
    EXPECT_LE(first, reference);
    EXPECT_LE(reference, second);
}
