// The readers count: a writer that waits for it may free what it replaced.
#include "patterns/ReadersCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using Corvane::ReadersCount;

TEST(ReadersCountTest, ScopesCountTheReadersInsideAndTheWaitReturnsWhenNoneIs) {
    ReadersCount readers;
    readers.waitUntilNone();  // nobody inside: returns at once
    {
        ReadersCount::Scope outer(readers);
        EXPECT_EQ(readers.inside(), 1);
        {
            ReadersCount::Scope inner(readers);
            readers.enter();
            EXPECT_EQ(readers.inside(), 3);
            readers.leave();
        }
        EXPECT_EQ(readers.inside(), 1);
    }
    EXPECT_EQ(readers.inside(), 0);
    readers.waitUntilNone();
}

TEST(ThreadsReadersCount, TheWaitLastsWhileAReaderIsInside) {
    ReadersCount readers;
    std::atomic<bool> entered{false}, leave{false}, waited{false};
    std::thread reader([&] {
        ReadersCount::Scope scope(readers);
        entered = true;
        while (!leave) std::this_thread::yield();
    });
    while (!entered) std::this_thread::yield();
    std::thread writer([&] {
        readers.waitUntilNone();
        waited = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(waited) << "the writer went on while a reader was inside";
    leave = true;
    reader.join();
    writer.join();
    EXPECT_TRUE(waited);
}

// Readers on several threads read a published record while a writer keeps
// replacing it and scribbles over (then frees) each record it replaced once
// the wait returns: a reader that still held one would read the scribble.
TEST(ThreadsReadersCount, NoReaderSeesARecordTheWriterFreedAfterTheWait) {
    struct Record {
        int value;
        int check;  // always -value while published
    };
    ReadersCount readers;
    std::atomic<Record*> published{new Record{1, -1}};
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            while (!stop) {
                {
                    ReadersCount::Scope scope(readers);
                    const Record* r = published.load();
                    const int value = r->value;
                    if (r->check != -value || value <= 0) ++torn;
                }
                ++reads;
                // Room between reads: readers that never all leave at once
                // would keep the writer waiting.
                std::this_thread::yield();
            }
        });
    while (reads.load() < 100) std::this_thread::yield();
    for (int i = 2; i < 3000; ++i) {
        Record* old = published.exchange(new Record{i, -i});
        readers.waitUntilNone();
        old->value = 0;
        old->check = 12345;
        delete old;
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    delete published.load();
    EXPECT_GE(reads.load(), 100);
    EXPECT_EQ(torn.load(), 0);
}
