#pragma once
// A single-producer, single-consumer ring of fixed capacity.
//
// One thread pushes, one other thread pops; neither ever blocks or takes a
// lock, and neither allocates after construction. Each index is written by
// one side only and published with a release store, so the consumer never
// sees an index before the element it covers. The ring is empty when both
// indices are equal and full when advancing the write index would make them
// equal: it holds at most capacity - 1 elements. Elements still inside when
// the ring goes are dropped with it.
//
// Threads: push on one producer thread, pop on one consumer thread; no lock, no
// wait, no allocation after construction.

#include <atomic>
#include <cstdint>
#include <memory>

namespace Corvane {

template <class T>
class LockFreeQueue {
public:
    // capacity: number of slots (at least 2); capacity - 1 elements fit.
    explicit LockFreeQueue(uint32_t capacity)
        : _capacity(capacity < 2 ? 2 : capacity), _elements(new T[_capacity]) {}
    virtual ~LockFreeQueue() = default;
    LockFreeQueue(const LockFreeQueue&) = delete;
    LockFreeQueue& operator=(const LockFreeQueue&) = delete;

    // Producer: appends a copy of item; false (nothing stored) when full.
    bool push(const T& item) {
        const uint32_t w = _writeIndex.load(std::memory_order_relaxed);
        const uint32_t next = advance(w);
        if (next == _readIndex.load(std::memory_order_acquire))
            return false;
        _elements[w] = item;
        _writeIndex.store(next, std::memory_order_release);
        return true;
    }

    // Consumer: takes the oldest element; false when empty.
    bool pop(T& item) {
        const uint32_t r = _readIndex.load(std::memory_order_relaxed);
        if (r == _writeIndex.load(std::memory_order_acquire))
            return false;
        item = _elements[r];
        _readIndex.store(advance(r), std::memory_order_release);
        return true;
    }

    bool isEmpty() const {
        return _readIndex.load(std::memory_order_acquire) ==
               _writeIndex.load(std::memory_order_acquire);
    }
    bool isFull() const {
        return advance(_writeIndex.load(std::memory_order_acquire)) ==
               _readIndex.load(std::memory_order_acquire);
    }
    // Elements waiting (exact on either side of the ring, an estimate elsewhere).
    uint32_t size() const {
        const uint32_t w = _writeIndex.load(std::memory_order_acquire);
        const uint32_t r = _readIndex.load(std::memory_order_acquire);
        return w >= r ? w - r : _capacity - r + w;
    }
    uint32_t capacity() const { return _capacity; }

private:
    uint32_t advance(uint32_t index) const { return index + 1 == _capacity ? 0 : index + 1; }

    const uint32_t _capacity;
    std::atomic<uint32_t> _writeIndex{0};
    std::unique_ptr<T[]> _elements;
    std::atomic<uint32_t> _readIndex{0};
};

}  // namespace Corvane
