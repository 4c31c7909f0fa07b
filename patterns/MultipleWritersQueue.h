#pragma once
// A ring of fixed capacity written by any number of threads and read by one,
// without a lock on either side: a LockFreeMultiWriterQueue that holds at
// most capacity - 1 elements (as in LockFreeQueue, one slot always stays
// empty) and lets its writers say what to do when it is full.
//
//     Corvane::MultipleWritersQueue<Poco::Runnable*> ring(10240);
//     ring.push(runnable, [] { return false; });   // any thread; false: given up
//     while (ring.pop(runnable))                   // the one reader
//         runnable->run();
//
// A writer first takes one of the capacity - 1 places (an atomic count),
// then stores its element through the lock-free ring; when no place is left,
// push() calls the given function, which says whether to try again or give
// the element up. Elements come out in the order their writers took their
// places in the ring; a writer stopped between the two holds back only the
// reader (see LockFreeMultiWriterQueue.h).
//
// Threads: push from any thread (no lock; it waits only if its onFull does);
// pop on the one reader thread, without a lock.

#include "patterns/LockFreeMultiWriterQueue.h"

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace Corvane {

template <class T>
class MultipleWritersQueue {
public:
    explicit MultipleWritersQueue(uint32_t capacity)
        : _capacity(capacity < 2 ? 2 : capacity), _ring(_capacity) {}
    virtual ~MultipleWritersQueue() = default;
    MultipleWritersQueue(const MultipleWritersQueue&) = delete;
    MultipleWritersQueue& operator=(const MultipleWritersQueue&) = delete;

    // Any thread: appends item. While the ring is full, calls onFull() and
    // tries again. An onFull that answers a bool decides: true tries again,
    // false gives the item up (push answers false, the item was not
    // stored); one that answers nothing always tries again.
    template <class OnFull>
    bool push(const T& item, OnFull&& onFull) {
        while (!tryPush(item)) {
            if constexpr (std::is_same_v<decltype(onFull()), bool>) {
                if (!onFull())
                    return false;
            } else {
                onFull();
            }
        }
        return true;
    }

    // The reader: takes the oldest element; false when empty.
    bool pop(T& item) {
        if (!_ring.pop(item))
            return false;
        _held.fetch_sub(1, std::memory_order_acq_rel);
        return true;
    }

    bool isEmpty() const { return _held.load(std::memory_order_acquire) == 0; }
    uint32_t capacity() const { return _capacity; }

private:
    bool tryPush(const T& item) {
        // A place first: at most capacity - 1 are held or on their way in,
        // so the ring below (at least capacity long) always has the slot.
        if (_held.fetch_add(1, std::memory_order_acq_rel) >= _capacity - 1) {
            _held.fetch_sub(1, std::memory_order_acq_rel);
            return false;
        }
        if (_ring.push(item))
            return true;
        _held.fetch_sub(1, std::memory_order_acq_rel);
        return false;
    }

    const uint32_t _capacity;
    LockFreeMultiWriterQueue<T> _ring;
    std::atomic<uint32_t> _held{0};
};

}  // namespace Corvane
