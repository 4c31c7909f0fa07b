#pragma once
// A fixed-capacity set of pointers that never allocates: the playing voices
// of a voice manager, the instruments fading out after a preset swap.
//
//     Corvane::LockFreePtrSet<IVoice> playing(96);
//     playing.add(v);                         // false when full (v is not added)
//     for (int i = 0; i < playing.count(); ++i) playing[i]->tick();
//     playing.removeAt(i);                    // the last element takes position i
//     playing.removeKeepingOrder(i);          // the later elements move up
//
// Stored is the pointer type kept, Exposed the type handed out by at() and
// operator[] (a static_cast; Exposed defaults to Stored). The set owns the
// array only, never the elements. With the default Poco::NullMutex nothing is
// locked: one thread uses the set at a time.
//
// Threads: one thread at a time with the default NullMutex; with a real mutex
// (Corvane::Mutex), every change and lookup takes it. A walk by position
// (count() then at(i)) needs an outside lock when other threads change the
// set meanwhile.

#include "patterns/ThreadSafety.h"

// No lock by default: Poco's NullMutex, whose lock and unlock do nothing.
#include <Poco/Mutex.h>

namespace Corvane {

template <class Stored, class Exposed = Stored, class Mutex = Poco::NullMutex>
class LockFreePtrSet {
public:
    explicit LockFreePtrSet(int capacity)
        : _items(new Stored*[capacity > 0 ? capacity : 0]()),
          _capacity(capacity > 0 ? capacity : 0),
          _count(0) {}

    virtual ~LockFreePtrSet() { delete[] _items; }

    LockFreePtrSet(const LockFreePtrSet&) = delete;
    LockFreePtrSet& operator=(const LockFreePtrSet&) = delete;

    // Appends item; a full set ignores it and returns false.
    bool add(Stored* item) {
        Corvane::ScopedLock<Mutex> guard(_mutex);
        if (_count >= _capacity) return false;
        _items[_count++] = item;
        return true;
    }

    // Removes the element at position (below count()) by moving the last
    // element into its place; a position out of range changes nothing.
    void removeAt(int position) {
        Corvane::ScopedLock<Mutex> guard(_mutex);
        if (position < 0 || position >= _count) return;
        --_count;
        _items[position] = _items[_count];
        _items[_count] = nullptr;
    }

    // Removes the element at position (below count()), the later elements
    // moving up one place: what remains keeps the order in which it was
    // added, whatever order the removals came in. A position out of range
    // changes nothing.
    void removeKeepingOrder(int position) {
        Corvane::ScopedLock<Mutex> guard(_mutex);
        if (position < 0 || position >= _count) return;
        --_count;
        for (int i = position; i < _count; ++i) _items[i] = _items[i + 1];
        _items[_count] = nullptr;
    }
    // Removes the first occurrence of item; false when it is not in the set.
    bool remove(const Stored* item) {
        Corvane::ScopedLock<Mutex> guard(_mutex);
        for (int i = 0; i < _count; ++i) {
            if (_items[i] == item) {
                --_count;
                _items[i] = _items[_count];
                _items[_count] = nullptr;
                return true;
            }
        }
        return false;
    }

    // The position of item, or -1 when it is not in the set.
    int indexOf(const Stored* item) const {
        Corvane::ScopedLock<Mutex> guard(_mutex);
        for (int i = 0; i < _count; ++i)
            if (_items[i] == item) return i;
        return -1;
    }

    // Empties the set.
    void clear() {
        Corvane::ScopedLock<Mutex> guard(_mutex);
        for (int i = 0; i < _count; ++i) _items[i] = nullptr;
        _count = 0;
    }

    int count() const {
        Corvane::ScopedLock<Mutex> guard(_mutex);
        return _count;
    }
    int capacity() const { return _capacity; }
    bool isFull() const {
        Corvane::ScopedLock<Mutex> guard(_mutex);
        return _count >= _capacity;
    }

    // The element at position (below count()), or nullptr out of range.
    Exposed* at(int position) const {
        Corvane::ScopedLock<Mutex> guard(_mutex);
        return position >= 0 && position < _count ? static_cast<Exposed*>(_items[position])
                                                   : nullptr;
    }
    Exposed* operator[](int position) const { return at(position); }

private:
    mutable Mutex _mutex;
    Stored** _items PT_GUARDED_BY(_mutex);
    int _capacity;
    int _count GUARDED_BY(_mutex);
};

}  // namespace Corvane
