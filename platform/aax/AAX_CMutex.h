#pragma once
// A mutex that knows its owner thread. Try_Lock never waits: it succeeds
// when the mutex was free or the calling thread owns it already.

#include <atomic>
#include <mutex>
#include <thread>

class AAX_CMutex {
public:
    bool Try_Lock() {
        const std::thread::id self = std::this_thread::get_id();
        if (mOwner.load(std::memory_order_acquire) == self) return true;
        if (!mMutex.try_lock()) return false;
        mOwner.store(self, std::memory_order_release);
        return true;
    }
    // Releases the mutex when the calling thread owns it; clears the owner.
    void Unlock() {
        if (mOwner.load(std::memory_order_acquire) != std::this_thread::get_id()) return;
        mOwner.store(std::thread::id(), std::memory_order_release);
        mMutex.unlock();
    }
    bool IsOwnedByCurrentThread() const {
        return mOwner.load(std::memory_order_acquire) == std::this_thread::get_id();
    }

private:
    std::mutex mMutex;
    std::atomic<std::thread::id> mOwner{};
};
