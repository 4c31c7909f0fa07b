#pragma once
// A recursive mutex that knows whether the calling thread holds it, for code
// that must choose between doing a thing at once (its caller already keeps
// others out) and asking for it to be done.
//
//     Corvane::HeldRecursiveMutex lock;
//     Corvane::HeldRecursiveMutex::ScopedLock held(lock);
//     ... lock.heldHere() is true here, on this thread only ...
//
// Threads: any; lock waits, tryLock never does, heldHere reads an atomic.

#include "patterns/ThreadSafety.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace Corvane {

class CAPABILITY("mutex") HeldRecursiveMutex {
public:
    using ScopedLock = Corvane::ScopedLock<HeldRecursiveMutex>;

    void lock() ACQUIRE() {
        mutex.lock();
        entered();
    }
    void unlock() RELEASE() {
        if (--depth == 0) holder.store(std::thread::id(), std::memory_order_relaxed);
        mutex.unlock();
    }
    bool tryLock() TRY_ACQUIRE(true) {
        if (!mutex.try_lock()) return false;
        entered();
        return true;
    }
    // Whether the calling thread holds it.
    bool heldHere() const { return holder.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

private:
    void entered() {
        if (depth++ == 0) holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }

    std::recursive_mutex mutex;
    std::atomic<std::thread::id> holder{};
    // Written by the holder alone.
    int depth = 0;
};

}  // namespace Corvane
