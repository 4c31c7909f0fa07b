#pragma once
// A growable pool of objects shared by several threads (the sampler's raw
// data sources and sample players), guarded by a mutex.
//
//     Corvane::LockFreePtrVectorPool<Player> players;
//     players.addToPool<Player>(256);  // before other threads use it
//     Player* p = players.get(true);   // grows by 16 new Player when empty
//     Player* q = players.get(false);  // nullptr when empty
//     players.put(p);                  // back at the end
//
// get and put take the mutex only for the pointer move (and, when growing, for
// the 16 creations). get allocates only when the pool is empty and growing is
// allowed; put allocates only when more objects come back than the pool has
// room for (never, after reserve(n) for at most n objects in all). addToPool
// makes its objects before it takes the mutex.
//
// The pool deletes the objects it holds when it is destroyed (through T's
// destructor, which must be virtual when objects are of a derived type);
// objects handed out and not given back are not its business any more.
//
// Threads: get and put from any thread, audio and streaming threads included
// (the pool's Corvane::Mutex, held only for the pointer move); get(true) allocates
// 16 objects when the pool is empty; addToPool and reserve allocate (not for
// the audio thread).

#include "patterns/ThreadSafety.h"

#include <cstddef>
#include <type_traits>
#include <vector>

namespace Corvane {

template <class T, class Mutex = Corvane::Mutex>
class LockFreePtrVectorPool {
public:
    // The number of objects made at once by get(true) on an empty pool.
    static constexpr std::size_t kGrowBy = 16;

    LockFreePtrVectorPool() = default;

    virtual ~LockFreePtrVectorPool() {
        Corvane::ScopedLock<Mutex> guard(_mutex);
        for (T* object : _objects) delete object;
        _objects.clear();
    }

    LockFreePtrVectorPool(const LockFreePtrVectorPool&) = delete;
    LockFreePtrVectorPool& operator=(const LockFreePtrVectorPool&) = delete;

    // The last pooled object, removed from the pool. An empty pool returns
    // nullptr, or with grow first makes kGrowBy new T.
    T* get(bool grow) {
        std::size_t left = 0;
        return get(grow, left);
    }

    // The same; `left` is the number of objects the pool holds afterwards.
    T* get(bool grow, std::size_t& left) {
        Corvane::ScopedLock<Mutex> guard(_mutex);
        if (_objects.empty()) {
            left = 0;
            if (!grow) return nullptr;
            _objects.reserve(_objects.size() + kGrowBy);
            for (std::size_t i = 0; i < kGrowBy; ++i) _objects.push_back(new T());
            _made += kGrowBy;
        }
        T* object = _objects.back();
        _objects.pop_back();
        left = _objects.size();
        return object;
    }

    // Appends count new U (default-constructed) to the pool; they are made
    // before the mutex is taken.
    template <class U = T>
    void addToPool(std::size_t count) {
        static_assert(std::is_base_of<T, U>::value, "U must be a T");
        static_assert(std::is_same<T, U>::value || std::has_virtual_destructor<T>::value,
                      "the pool deletes its objects as T: T needs a virtual destructor");
        std::vector<T*> made;
        made.reserve(count);
        for (std::size_t i = 0; i < count; ++i) made.push_back(new U());
        Corvane::ScopedLock<Mutex> guard(_mutex);
        _objects.insert(_objects.end(), made.begin(), made.end());
        _made += count;
    }

    // Makes room for `count` objects in all, so that giving back never
    // allocates while the pool holds at most that many.
    void reserve(std::size_t count) {
        Corvane::ScopedLock<Mutex> guard(_mutex);
        _objects.reserve(count);
    }

    // Gives an object back (appends it). Null is ignored.
    void put(T* object) {
        if (!object) return;
        Corvane::ScopedLock<Mutex> guard(_mutex);
        _objects.push_back(object);
    }

    // The number of objects in the pool now.
    std::size_t size() const {
        Corvane::ScopedLock<Mutex> guard(_mutex);
        return _objects.size();
    }

    // The number of objects the pool has made since it began.
    std::size_t made() const {
        Corvane::ScopedLock<Mutex> guard(_mutex);
        return _made;
    }

private:
    mutable Mutex _mutex;
    std::vector<T*> _objects GUARDED_BY(_mutex);
    std::size_t _made GUARDED_BY(_mutex) = 0;
};

}  // namespace Corvane
