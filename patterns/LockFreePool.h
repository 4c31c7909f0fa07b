#pragma once
// A fixed array of elements held by value (MIDI events) handed out one by one
// and taken back all at once.
//
//     Corvane::LockFreePool<VstMidiEvent> events(512);   // all free
//     VstMidiEvent* e = events.get();  // nullptr when all are handed out
//     events.reset();                  // every element free again
//
// get hands out the element at freeCount() - 1. The owner calls reset when
// none of the elements handed out is in use any more. Nothing allocates after
// construction and nothing is locked: the owner serialises get and reset.

#include <cstddef>

namespace Corvane {

template <class T>
class LockFreePool {
public:
    // capacity value-initialised elements, all free.
    explicit LockFreePool(std::size_t capacity)
        : _items(new T[capacity]()), _free(capacity), _capacity(capacity) {}
    virtual ~LockFreePool() { delete[] _items; }

    LockFreePool(const LockFreePool&) = delete;
    LockFreePool& operator=(const LockFreePool&) = delete;

    T* get() {
        if (_free == 0) return nullptr;
        return &_items[--_free];
    }

    // Makes every element free again.
    void reset() { _free = _capacity; }

    std::size_t capacity() const { return _capacity; }
    std::size_t freeCount() const { return _free; }

private:
    T* _items;
    std::size_t _free;
    std::size_t _capacity;
};

}  // namespace Corvane
