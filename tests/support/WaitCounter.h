#pragma once
// Counts the times a thread blocked, to prove that code never waits:
//
//     TestSupport::ScopedWaitCounter waits;   // on the thread to watch
//     module->processReplacing(...);
//     EXPECT_EQ(waits.count(), 0u);
//
// A thread blocks when it waits for a lock held elsewhere, a condition, a
// semaphore, a sleep or a disk read: each such wait is a voluntary context
// switch, which the kernel counts per thread. Being preempted is not a wait
// of the thread's own and is not counted; neither is taking a free lock.
// Spinning (yielding in a loop) is not counted either: code that must not
// wait should not spin.

#include <cstddef>

namespace TestSupport {

// The voluntary context switches of the calling thread since it started.
std::size_t threadWaitCount();

class ScopedWaitCounter {
public:
    ScopedWaitCounter() : _start(threadWaitCount()) {}
    // Waits of this thread since construction.
    std::size_t count() const { return threadWaitCount() - _start; }

private:
    std::size_t _start;
};

}  // namespace TestSupport
