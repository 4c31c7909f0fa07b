#pragma once
// A ring of fixed capacity written by any number of threads and read by one,
// without a lock on either side.
//
//     Corvane::LockFreeMultiWriterQueue<Request> requests(4096);
//     requests.push(r);        // any thread; false (nothing stored) when full
//     while (requests.pop(r))  // the one reader
//         serve(r);
//
// Every slot carries a sequence number that tells whose turn it is: a writer
// claims the next write position with one compare-and-swap, fills the slot
// and publishes it by moving the slot's number on; the reader takes a slot
// whose number says it is filled and hands it back to the writers of the
// next lap. A writer never waits for another writer nor for the reader (the
// audio thread may push): when the ring is full, push fails at once. A
// writer stopped between its claim and its publication holds back only the
// reader, at that slot, until it goes on.
//
// The capacity is rounded up to a power of two (at least 2); all of it
// holds elements. Nothing allocates after construction.
//
// Threads: push from any thread, without lock, wait or allocation; pop,
// size and isEmpty on the one reader thread (size and isEmpty are estimates
// elsewhere).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Corvane {

template <class T>
class LockFreeMultiWriterQueue {
public:
    explicit LockFreeMultiWriterQueue(uint32_t capacity) : _mask(roundUp(capacity) - 1), _cells(new Cell[_mask + 1]) {
        for (uint64_t i = 0; i <= _mask; ++i) _cells[i].sequence.store(i, std::memory_order_relaxed);
    }
    LockFreeMultiWriterQueue(const LockFreeMultiWriterQueue&) = delete;
    LockFreeMultiWriterQueue& operator=(const LockFreeMultiWriterQueue&) = delete;

    // Any thread: appends a copy of item; false (nothing stored) when full.
    bool push(const T& item) {
        uint64_t position = _writePosition.load(std::memory_order_relaxed);
        Cell* cell;
        for (;;) {
            cell = &_cells[position & _mask];
            const uint64_t sequence = cell->sequence.load(std::memory_order_acquire);
            const int64_t lap = int64_t(sequence - position);
            if (lap == 0) {
                // The slot is free for this position: claim it.
                if (_writePosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) break;
            } else if (lap < 0) {
                return false;  // the reader has not freed it yet: full
            } else {
                position = _writePosition.load(std::memory_order_relaxed);  // another writer took it
            }
        }
        cell->item = item;
        cell->sequence.store(position + 1, std::memory_order_release);
        return true;
    }

    // The reader: takes the oldest element; false when none is ready.
    bool pop(T& item) {
        const uint64_t position = _readPosition.load(std::memory_order_relaxed);
        Cell& cell = _cells[position & _mask];
        if (cell.sequence.load(std::memory_order_acquire) != position + 1) return false;
        item = cell.item;
        // Free for the writers of the next lap.
        cell.sequence.store(position + _mask + 1, std::memory_order_release);
        _readPosition.store(position + 1, std::memory_order_release);
        return true;
    }

    // Elements claimed and not yet taken (exact on the reader when no write
    // is under way).
    uint32_t size() const {
        const uint64_t w = _writePosition.load(std::memory_order_acquire);
        const uint64_t r = _readPosition.load(std::memory_order_acquire);
        return w > r ? uint32_t(w - r) : 0;
    }
    bool isEmpty() const { return size() == 0; }
    uint32_t capacity() const { return uint32_t(_mask + 1); }

private:
    struct Cell {
        std::atomic<uint64_t> sequence{0};
        T item{};
    };

    static uint64_t roundUp(uint32_t capacity) {
        uint64_t n = 2;
        while (n < capacity) n <<= 1;
        return n;
    }

    const uint64_t _mask;
    std::unique_ptr<Cell[]> _cells;
    // Apart, so that the writers' claims and the reader's progress do not
    // share a cache line.
    alignas(64) std::atomic<uint64_t> _writePosition{0};
    alignas(64) std::atomic<uint64_t> _readPosition{0};
};

}  // namespace Corvane
