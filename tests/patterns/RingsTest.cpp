// The lock-free rings between two threads and the many-writers ring.
#include "patterns/CaughtFailure.h"
#include "patterns/LockFreeMultiWriterQueue.h"
#include "patterns/LockFreeQueue.h"
#include "patterns/MultipleWritersQueue.h"
#include "patterns/SimpleAsyncRunnableQueue.h"
#include "patterns/ThreadIdentity.h"
#include "src/vstkit/Delegate.h"
#include "support/Eventually.h"
#include "support/SystemLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Corvane;

TEST(LockFreeQueueTest, HoldsCapacityMinusOneInFifoOrderAcrossTheWrap) {
    LockFreeQueue<int> ring(4);
    int value = 0;
    EXPECT_TRUE(ring.isEmpty());
    EXPECT_FALSE(ring.pop(value));
    for (int round = 0; round < 3; ++round) {  // the indices wrap around
        EXPECT_TRUE(ring.push(round * 10 + 1));
        EXPECT_TRUE(ring.push(round * 10 + 2));
        EXPECT_TRUE(ring.push(round * 10 + 3));
        EXPECT_TRUE(ring.isFull());
        EXPECT_FALSE(ring.push(99)) << "a fourth element does not fit";
        EXPECT_EQ(3u, ring.size());
        for (int i = 1; i <= 3; ++i) {
            ASSERT_TRUE(ring.pop(value));
            EXPECT_EQ(round * 10 + i, value);
        }
        EXPECT_TRUE(ring.isEmpty());
    }
}

TEST(LockFreeQueueTest, OneProducerAndOneConsumerThreadKeepEveryElementInOrder) {
    LockFreeQueue<uint32_t> ring(64);
    const uint32_t count = 200000;
    std::thread producer([&] {
        for (uint32_t i = 0; i < count; ++i)
            while (!ring.push(i))
                std::this_thread::yield();
    });
    uint32_t expected = 0, value = 0;
    bool inOrder = true;
    while (expected < count) {
        if (ring.pop(value)) {
            inOrder = inOrder && value == expected;
            ++expected;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(ring.isEmpty());
}

TEST(MultipleWritersQueueTest, ManyWritersLoseNothingAndKeepEachWritersOrder) {
    MultipleWritersQueue<uint32_t> ring(16);
    const uint32_t writers = 4, each = 20000;
    std::atomic<int> fullCalls{0};
    std::vector<std::thread> threads;
    for (uint32_t w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (uint32_t i = 0; i < each; ++i)
                ring.push((w << 24) | i, [&] {
                    ++fullCalls;
                    std::this_thread::yield();
                });
        });
    std::vector<uint32_t> next(writers, 0);
    bool inOrder = true;
    uint32_t received = 0, value = 0;
    // The reader starts once a writer found the ring full (its call for a
    // full ring ran): the ring fills however the threads are scheduled.
    EXPECT_TRUE(TestSupport::eventually([&] { return fullCalls.load() > 0; })) << "the full ring was never told";
    while (received < writers * each) {
        if (ring.pop(value)) {
            const uint32_t w = value >> 24;
            inOrder = inOrder && (value & 0xFFFFFF) == next[w];
            ++next[w];
            ++received;
        } else {
            std::this_thread::yield();
        }
    }
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(inOrder);
}

// A ring of 4 takes four elements, refuses a fifth at once, and keeps the
// order across the wrap of its positions.
TEST(LockFreeMultiWriterQueueTest, HoldsItsCapacityInFifoOrderAndRefusesWhenFull) {
    LockFreeMultiWriterQueue<int> ring(3);  // rounded up to 4
    EXPECT_EQ(4u, ring.capacity());
    int value = 0;
    EXPECT_FALSE(ring.pop(value));
    for (int round = 0; round < 3; ++round) {
        for (int i = 1; i <= 4; ++i) EXPECT_TRUE(ring.push(round * 10 + i));
        EXPECT_FALSE(ring.push(99)) << "a fifth element does not fit";
        EXPECT_EQ(4u, ring.size());
        for (int i = 1; i <= 4; ++i) {
            ASSERT_TRUE(ring.pop(value));
            EXPECT_EQ(round * 10 + i, value);
        }
        EXPECT_TRUE(ring.isEmpty());
    }
}

// Writers on four threads push into a small ring without a lock: every
// element arrives once, each writer's in its order, and a full ring turns
// writers away rather than making them wait.
TEST(LockFreeMultiWriterQueueTest, ManyWritersLoseNothingAndKeepEachWritersOrder) {
    LockFreeMultiWriterQueue<uint32_t> ring(16);
    const uint32_t writers = 4, each = 20000;
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (uint32_t w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (uint32_t i = 0; i < each; ++i)
                while (!ring.push((w << 24) | i)) {
                    ++refused;
                    std::this_thread::yield();
                }
        });
    std::vector<uint32_t> next(writers, 0);
    bool inOrder = true;
    uint32_t received = 0, value = 0;
    // The reader starts once a writer was turned away: the ring fills
    // however the threads are scheduled, and a writer that waited for room
    // instead would never be counted.
    EXPECT_TRUE(TestSupport::eventually([&] { return refused.load() > 0; })) << "a full ring made a writer wait";
    while (received < writers * each) {
        if (ring.pop(value)) {
            const uint32_t w = value >> 24;
            inOrder = inOrder && w < writers && (value & 0xFFFFFF) == next[w];
            if (w < writers) ++next[w];
            ++received;
        } else {
            std::this_thread::yield();
        }
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(next, std::vector<uint32_t>(writers, each));
    EXPECT_FALSE(ring.pop(value));
}

namespace {

// The consumer is whichever thread the test says.
std::atomic<bool> isConsumer{false};
struct TestChecker {
    bool operator()() const { return isConsumer.load(); }
};
using Ring = SimpleAsyncRunnableQueue<LockFreeQueue<SimpleAsyncRunnableQueueMessage>, TestChecker>;

class Recorder {
public:
    bool onCall(void*& argument) {
        values.push_back(*static_cast<int*>(argument));
        if (values.back() < 0)
            throw std::runtime_error("dropped");
        return true;
    }
    std::vector<int> values;
};

}  // namespace

TEST(SimpleAsyncRunnableQueueTest, CallsAtOnceOnTheConsumerAndQueuesElsewhere) {
    Recorder recorder;
    Delegate<Recorder, void*> delegate(&recorder, &Recorder::onCall);
    Ring ring(8);
    int values[] = {1, 2, -3, 4};

    isConsumer = true;
    ring.callAsync(&delegate, nullptr, &values[0]);
    EXPECT_EQ((std::vector<int>{1}), recorder.values) << "called at once";

    isConsumer = false;
    for (int i = 1; i < 4; ++i)
        ring.callAsync(&delegate, nullptr, &values[i]);
    EXPECT_EQ(1u, recorder.values.size()) << "queued";
    isConsumer = true;
    ring.processQueue();  // the exception of -3 is dropped, 4 still runs
    EXPECT_EQ((std::vector<int>{1, 2, -3, 4}), recorder.values);
    isConsumer = false;
}

// The UI-to-audio direction: a delegate that throws while the audio thread
// drains is counted there (nothing is written on the audio thread), and the
// messages after it are still delivered.
TEST(SimpleAsyncRunnableQueueTest, ADelegateThatThrowsOnTheAudioThreadIsCountedAndTheDrainGoesOn) {
    Recorder recorder;
    Delegate<Recorder, void*> delegate(&recorder, &Recorder::onCall);
    Ring ring(8);
    int values[] = {-1, 2, -3};
    for (int& v : values)
        ASSERT_TRUE(ring.post(&delegate, nullptr, &v));
    flushAudioThreadFailures();
    THREAD_CHECK_ID_AUDIO.store(currentThreadId());
    ring.processQueue();
    EXPECT_EQ(pendingAudioThreadFailures(), 2u);
    THREAD_CHECK_ID_AUDIO.store(ThreadId(0));
    const std::string log = TestSupport::systemLogWhile([] { flushAudioThreadFailures(); });
    EXPECT_NE(log.find("2 failures on the audio thread, the last: A posted call"), std::string::npos) << log;
    EXPECT_EQ(pendingAudioThreadFailures(), 0u);
    EXPECT_EQ((std::vector<int>{-1, 2, -3}), recorder.values);
}

TEST(SimpleAsyncRunnableQueueTest, AFullRingMakesTheProducerWaitUntilTheConsumerDrains) {
    Recorder recorder;
    Delegate<Recorder, void*> delegate(&recorder, &Recorder::onCall);
    Ring ring(4);  // three messages fit
    static int values[5] = {0, 1, 2, 3, 4};
    isConsumer = false;
    std::atomic<int> posted{0};
    std::thread producer([&] {
        for (int i = 0; i < 5; ++i) {
            ring.post(&delegate, nullptr, &values[i]);
            ++posted;
        }
    });
    const auto end = std::chrono::steady_clock::now() + TestSupport::kHangGuard;
    while (posted.load() < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(3, posted.load()) << "the fourth post waits";
    while (recorder.values.size() < 5 && std::chrono::steady_clock::now() < end)
        ring.processQueue();
    producer.join();
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), recorder.values);
}
