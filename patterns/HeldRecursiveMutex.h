#pragma once
// A mutex its holder may take again, and that knows whether the calling
// thread holds it: for code that must choose between doing a thing at once
// (its caller already keeps others out) and asking for it to be done, and
// for a thread that must not wait, which only tries it and then makes its
// calls under it without another lock call.
//
//     Corvane::HeldRecursiveMutex lock;
//     if (lock.tryLock()) {              // the audio thread: never waits
//         ... code that locks it again goes on at once ...
//         lock.unlock();
//     }
//
// Threads: any; lock waits while another thread holds it, tryLock never
// waits, and neither waits on the thread that holds it; heldHere reads an
// atomic.

#include "patterns/ThreadSafety.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace Corvane {

class CAPABILITY("mutex") HeldRecursiveMutex {
public:
    using ScopedLock = Corvane::ScopedLock<HeldRecursiveMutex>;

    void lock() ACQUIRE() {
        if (heldHere()) {
            ++depth;
            return;
        }
        mutex.lock();
        entered();
    }
    void unlock() RELEASE() {
        if (--depth > 0) return;
        holder.store(std::thread::id(), std::memory_order_relaxed);
        mutex.unlock();
    }
    bool tryLock() TRY_ACQUIRE(true) {
        if (heldHere()) {
            ++depth;
            return true;
        }
        if (!mutex.try_lock()) return false;
        entered();
        return true;
    }
    // Whether the calling thread holds it.
    bool heldHere() const { return holder.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

private:
    void entered() {
        depth = 1;
        holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }

    std::mutex mutex;
    std::atomic<std::thread::id> holder{};
    // Written by the holder alone.
    int depth = 0;
};

}  // namespace Corvane
