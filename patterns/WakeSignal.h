#pragma once
// Wakes a worker thread from any other thread, the audio thread included.
//
// post() never waits, never allocates and takes no lock (a counting POSIX
// semaphore), which is why the audio thread hands work to loader, tail and
// streaming threads through it rather than through a condition variable,
// whose notify may meet the mutex the worker holds. Each post wakes one
// wait; posts made while nobody waits are counted.
//
// Threads: post from any thread; wait, waitFor and tryWait from the worker
// (several waiters are allowed, each post wakes one of them).

#include <semaphore.h>

#include <chrono>

namespace Corvane {

class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void post();

    // Until a post arrives (interruptions by signals are waited through).
    void wait();

    // False when the time passed without a post.
    bool waitFor(std::chrono::milliseconds time);

    // Takes a post that has arrived, without waiting; false when none has.
    bool tryWait();

private:
    sem_t semaphore;
};

}  // namespace Corvane
