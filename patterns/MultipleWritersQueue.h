#pragma once
// A ring of fixed capacity written by any number of threads and read by one.
//
// Writers are serialised by a mutex; the single reader takes no lock.
// As in LockFreeQueue, one slot always stays empty, so capacity - 1 elements
// fit. What a writer does when the ring is full is up to its caller: push()
// calls the given function with the writers' mutex released, and that
// function says whether to try again or give the item up.
//
// In blocking mode a wake signal counts the stored elements and the reader may
// wait for one (waitPop); the framework uses the non-blocking mode only.
//
// Threads: push from any thread (the writers' Corvane::Mutex, released while the
// ring is full and onFull runs); pop on the one reader thread, without a lock.

#include "patterns/ThreadSafety.h"
#include "patterns/WakeSignal.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace Corvane {

template <class T>
class MultipleWritersQueue {
public:
    explicit MultipleWritersQueue(uint32_t capacity, bool blocking = false)
        : _blocking(blocking),
          _capacity(capacity < 2 ? 2 : capacity),
          _slots(new T[_capacity]) {}
    virtual ~MultipleWritersQueue() = default;
    MultipleWritersQueue(const MultipleWritersQueue&) = delete;
    MultipleWritersQueue& operator=(const MultipleWritersQueue&) = delete;

    // Any thread: appends item. While the ring is full, releases the writers'
    // mutex, calls onFull() and tries again. An onFull that answers a bool
    // decides: true tries again, false gives the item up (push answers
    // false, the item was not stored); one that answers nothing always
    // tries again.
    template <class OnFull>
    bool push(const T& item, OnFull&& onFull) {
        _writersMutex.lock();
        uint32_t w = _writeIndex.load(std::memory_order_relaxed);
        uint32_t next = advance(w);
        while (next == _readIndex.load(std::memory_order_acquire)) {
            _writersMutex.unlock();
            // Released: an exception leaves the mutex free.
            if constexpr (std::is_same_v<decltype(onFull()), bool>) {
                if (!onFull())
                    return false;
            } else {
                onFull();
            }
            _writersMutex.lock();
            w = _writeIndex.load(std::memory_order_relaxed);
            next = advance(w);
        }
        _slots[w] = item;
        _writeIndex.store(next, std::memory_order_release);
        if (_blocking)
            _stored.post();
        _writersMutex.unlock();
        return true;
    }

    // The reader: takes the oldest element; false when empty.
    bool pop(T& item) {
        const uint32_t r = _readIndex.load(std::memory_order_relaxed);
        if (r == _writeIndex.load(std::memory_order_acquire))
            return false;
        item = _slots[r];
        _readIndex.store(advance(r), std::memory_order_release);
        if (_blocking)
            _stored.tryWait();  // keep the count in step
        return true;
    }

    // The reader, blocking mode: waits up to timeoutMs for an element.
    bool waitPop(T& item, long timeoutMs) {
        if (!_blocking)
            return pop(item);
        if (!_stored.waitFor(std::chrono::milliseconds(timeoutMs)))
            return false;
        const uint32_t r = _readIndex.load(std::memory_order_relaxed);
        item = _slots[r];
        _readIndex.store(advance(r), std::memory_order_release);
        return true;
    }

    bool isEmpty() const {
        return _readIndex.load(std::memory_order_acquire) ==
               _writeIndex.load(std::memory_order_acquire);
    }
    uint32_t capacity() const { return _capacity; }
    bool isBlocking() const { return _blocking; }

private:
    uint32_t advance(uint32_t index) const { return index + 1 == _capacity ? 0 : index + 1; }

    const bool _blocking;
    WakeSignal _stored;  // counts the stored elements, in blocking mode
    const uint32_t _capacity;
    Mutex _writersMutex;
    // Not marked as guarded: the reader takes no lock, the indices' release
    // and acquire hand each slot over between writer and reader.
    std::atomic<uint32_t> _writeIndex{0};
    std::unique_ptr<T[]> _slots;
    std::atomic<uint32_t> _readIndex{0};
};

}  // namespace Corvane
