#pragma once
// A recursive mutex: the thread that holds it may enter again, and must leave
// as often as it entered. The cross-platform name of the framework's one
// recursive mutex (Corvane::RecursiveMutex, patterns/ThreadSafety.h).
//
// Threads: any; enter waits for the mutex, tryenter never does.

#include "patterns/ThreadSafety.h"

class CrossPlatformCriticalSection {
public:
    CrossPlatformCriticalSection() = default;
    CrossPlatformCriticalSection(const CrossPlatformCriticalSection&) = delete;
    CrossPlatformCriticalSection& operator=(const CrossPlatformCriticalSection&) = delete;

    void enter() NO_THREAD_SAFETY_ANALYSIS { _mutex.lock(); }
    void leave() NO_THREAD_SAFETY_ANALYSIS { _mutex.unlock(); }
    // True when the lock was taken (always, when this thread holds it already).
    bool tryenter() NO_THREAD_SAFETY_ANALYSIS { return _mutex.tryLock(); }

private:
    // Held across calls (enter, then leave), which the lock analysis cannot
    // follow: the three calls say so.
    Corvane::RecursiveMutex _mutex;
};
