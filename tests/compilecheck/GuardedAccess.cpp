// Compiled (never linked) by the build's lock-analysis tests: as it stands it
// must compile; with PLUMROSE_UNGUARDED it reads a guarded member without
// its lock, and the build's warning flags must make that an error.
#include "patterns/ThreadSafety.h"

class Counter {
public:
    void add() {
        Corvane::Mutex::ScopedLock guard(mutex);
        ++count;
    }
    int read() {
#ifndef PLUMROSE_UNGUARDED
        Corvane::Mutex::ScopedLock guard(mutex);
#endif
        return count;
    }

    // Waits for a count, letting go of the lock while it sleeps.
    int waitForAtLeast(int n) {
        Corvane::Mutex::UniqueLock guard(mutex);
        while (count < n) changed.wait(mutex);
        const int seen = count;
        guard.unlock();
        return seen;
    }

private:
    Corvane::Mutex mutex;
    Corvane::ConditionVariable changed;
    int count GUARDED_BY(mutex) = 0;
};

int readCounter(Counter& counter) {
    counter.add();
    return counter.read() + counter.waitForAtLeast(1);
}
