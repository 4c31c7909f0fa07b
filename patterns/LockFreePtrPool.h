#pragma once
// A preallocated pool of objects (voices, instruments) that the audio thread
// takes and gives back without allocating.
//
//     Corvane::LockFreePtrPool<IVoice> pool(96);
//     pool.initPool<MyVoice>(module);   // 96 new MyVoice(module), all free
//     IVoice* v = pool.get();           // nullptr when none is free
//     pool.put(v);                      // free again; the next get returns it
//
// The array always holds every object of the pool: positions below
// freeCount() hold the free objects, the positions from freeCount() up the
// objects handed out. get pops from the end of the free region; put finds the
// object among the handed-out positions and swaps it to the boundary. An
// object that is not handed out by this pool (a foreign one, or one already
// given back) is refused and the pool stays as it was. Neither allocates.
//
// The pool owns its objects: its destructor deletes all of them, handed out
// or free (through T's destructor, which must be virtual when the objects are
// of a derived type).
//
// With the default Poco::NullMutex nothing is locked: one thread uses the pool
// at a time (a voice manager's pool on the audio thread while rendering, on the
// UI thread while its module is built or destroyed). With a real mutex type,
// get and put run under it.
//
// Threads: one thread at a time with the default NullMutex (the audio thread
// while rendering, the UI thread while the owner is built or destroyed); with a
// real mutex (Corvane::Mutex), get and put from any thread under it.

#include "patterns/ThreadSafety.h"

// No lock by default: Poco's NullMutex, whose lock and unlock do nothing.
#include <Poco/Mutex.h>

#include <cstddef>
#include <type_traits>

namespace Corvane {

template <class T, class Mutex = Poco::NullMutex>
class LockFreePtrPool {
public:
    // An empty pool of capacity positions, all null, none free.
    explicit LockFreePtrPool(std::size_t capacity)
        : _objects(new T*[capacity]()), _free(0), _capacity(capacity) {}

    virtual ~LockFreePtrPool() {
        _free = _capacity;
        for (std::size_t i = 0; i < _capacity; ++i) delete _objects[i];
        delete[] _objects;
    }

    LockFreePtrPool(const LockFreePtrPool&) = delete;
    LockFreePtrPool& operator=(const LockFreePtrPool&) = delete;

    // Fills the pool with capacity() new U(argument), all free. Called once,
    // right after construction, by the owner. When a constructor throws, the
    // objects made so far stay in the pool (free) and the exception passes on.
    template <class U, class A>
    void initPool(A argument) {
        static_assert(std::is_base_of<T, U>::value, "U must be a T");
        static_assert(std::is_same<T, U>::value || std::has_virtual_destructor<T>::value,
                      "the pool deletes its objects as T: T needs a virtual destructor");
        Corvane::ScopedLock<Mutex> guard(_mutex);
        // Empty positions only ever lie above the free region. Each new object
        // joins the free region at its boundary; whatever stood there moves to
        // the empty position, which is then looked at again.
        std::size_t i = _free;
        while (i < _capacity) {
            if (_objects[i]) {
                ++i;
                continue;
            }
            T* object = new U(argument);
            _objects[i] = _objects[_free];
            _objects[_free] = object;
            ++_free;
            if (i < _free) i = _free;
        }
    }

    // A free object, or nullptr when none is left.
    T* get() {
        Corvane::ScopedLock<Mutex> guard(_mutex);
        if (_free == 0) return nullptr;
        return _objects[--_free];
    }

    // Gives a handed-out object back. Returns false, changing nothing, for an
    // object that this pool has not handed out (null, foreign, or already back).
    bool put(T* object) {
        if (!object) return false;
        Corvane::ScopedLock<Mutex> guard(_mutex);
        for (std::size_t i = _free; i < _capacity; ++i) {
            if (_objects[i] == object) {
                if (i != _free) {
                    _objects[i] = _objects[_free];
                    _objects[_free] = object;
                }
                ++_free;
                return true;
            }
        }
        return false;
    }

    std::size_t capacity() const { return _capacity; }
    // The number of free objects: they sit at positions 0 to freeCount() - 1.
    std::size_t freeCount() const {
        Corvane::ScopedLock<Mutex> guard(_mutex);
        return _free;
    }
    // The object at a position (below capacity()), free or handed out.
    T* at(std::size_t position) const {
        Corvane::ScopedLock<Mutex> guard(_mutex);
        return position < _capacity ? _objects[position] : nullptr;
    }

private:
    mutable Mutex _mutex;
    T** _objects PT_GUARDED_BY(_mutex);
    std::size_t _free GUARDED_BY(_mutex);
    std::size_t _capacity;
};

}  // namespace Corvane
