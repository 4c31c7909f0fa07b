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

private:
    Corvane::Mutex mutex;
    int count GUARDED_BY(mutex) = 0;
};

int readCounter(Counter& counter) {
    counter.add();
    return counter.read();
}
