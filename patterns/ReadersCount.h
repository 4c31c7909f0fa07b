#pragma once
// The count of readers inside a short read of a published pointer, and the
// wait that lets a writer free what it replaced.
//
// A reader enters, loads the pointer, uses it (or takes its own reference),
// and leaves; entering and leaving never wait, lock or allocate, so the audio
// thread reads this way. A writer publishes the new pointer first (an atomic
// exchange), then waits until no reader is inside: every reader that could
// have loaded the old pointer has left, so the old one may be freed. Readers
// that enter after the exchange load the new pointer.
//
//     ReadersCount::Scope scope(readers);          // any thread
//     const Table* table = published.load();
//
//     const Table* old = published.exchange(next); // the writing thread
//     readers.waitUntilNone();
//     delete old;
//
// The wait yields the processor while readers are inside; reads are short
// (a lookup, a reference taken), so it lasts a few of them. Entering,
// leaving and the wait's last look are sequentially consistent: a reader's
// entry and its load are seen in that order by the writer's exchange and
// its wait.
//
// Threads: enter, leave and Scope on any thread, never waiting; waitUntilNone
// on a writing thread (never the audio thread), waiting for the readers inside.

#include <atomic>
#include <thread>

namespace Corvane {

class ReadersCount {
public:
    class Scope {
    public:
        explicit Scope(const ReadersCount& readers) noexcept : readers(readers) { readers.enter(); }
        ~Scope() { readers.leave(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const ReadersCount& readers;
    };

    ReadersCount() = default;
    ReadersCount(const ReadersCount&) = delete;
    ReadersCount& operator=(const ReadersCount&) = delete;

    // A reader comes in, respectively goes (const: reading does not change
    // what is read).
    void enter() const noexcept { count.fetch_add(1); }
    void leave() const noexcept { count.fetch_sub(1); }

    // Returns once no reader is inside. The count is watched without
    // ordering, so that readers counting themselves in and out never wait
    // on this thread's ordered loads, then confirmed with an ordered load.
    void waitUntilNone() const noexcept {
        do {
            while (count.load(std::memory_order_relaxed) != 0) std::this_thread::yield();
        } while (count.load() != 0);
    }

    // Readers inside at the moment (for checks and tests).
    int inside() const noexcept { return count.load(); }

private:
    mutable std::atomic<int> count{0};
};

}  // namespace Corvane
