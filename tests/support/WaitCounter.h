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
// wait should not spin. Nor is the system reading in a page of the program
// itself at its first use (a major page fault, which also puts the thread to
// sleep): that is no call of the code's, and on a busy machine any path run
// for the first time may meet one.

#include <cstddef>

namespace TestSupport {

// The voluntary context switches of the calling thread since it started.
std::size_t threadWaitCount();
// The major page faults of the calling thread since it started.
std::size_t threadPageIns();

class ScopedWaitCounter {
public:
    ScopedWaitCounter() : _start(threadWaitCount()), _pageInsStart(threadPageIns()) {}
    // Waits of this thread since construction, those in page-ins left out.
    std::size_t count() const {
        const std::size_t switches = threadWaitCount() - _start, pageIns = threadPageIns() - _pageInsStart;
        return switches > pageIns ? switches - pageIns : 0;
    }

private:
    std::size_t _start;
    std::size_t _pageInsStart;
};

}  // namespace TestSupport
