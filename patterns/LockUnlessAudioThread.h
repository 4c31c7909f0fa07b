#pragma once
// Takes a lock for the scope, except on the audio thread.
//
// Some structures are walked by the audio thread while it already holds
// their lock (the block is rendered under it) and edited from other threads,
// which take the same lock. An edit that may come from either side locks
// only when it does not come from the audio thread: the audio thread holds
// the lock already, or owns the structure for the block, and must not wait.
//
//     LockUnlessAudioThread<Corvane::Mutex> guard(rack.lockOrNull());
//     edit();
//
// A null mutex locks nothing (a structure that nothing shares yet).
//
// The lock is taken on a condition, which the compiler's lock analysis
// cannot follow: members it guards are not annotated through this guard.
//
// Threads: any; on the audio thread it never locks, on every other thread it
// waits for the mutex.

#include "patterns/ThreadIdentity.h"
#include "patterns/ThreadSafety.h"

namespace Corvane {

template <class M>
class LockUnlessAudioThread {
public:
    explicit LockUnlessAudioThread(M* mutex) NO_THREAD_SAFETY_ANALYSIS
        : held(mutex && !AudioThreadRunnableChecker()() ? mutex : nullptr) {
        if (held) held->lock();
    }
    ~LockUnlessAudioThread() NO_THREAD_SAFETY_ANALYSIS {
        if (held) held->unlock();
    }
    LockUnlessAudioThread(const LockUnlessAudioThread&) = delete;
    LockUnlessAudioThread& operator=(const LockUnlessAudioThread&) = delete;

    // Whether this scope holds the mutex.
    bool locked() const noexcept { return held != nullptr; }

private:
    M* const held;
};

}  // namespace Corvane
