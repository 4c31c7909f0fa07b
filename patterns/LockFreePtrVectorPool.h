#pragma once
// A growable pool of objects shared by several threads (the sampler's raw
// data sources and sample players), guarded by a fast mutex.
//
//     Corvane::LockFreePtrVectorPool<Player> players;
//     players.addToPool<Player>(256);  // before other threads use it
//     Player* p = players.get(true);   // grows by 16 new Player when empty
//     Player* q = players.get(false);  // nullptr when empty
//     players.put(p);                  // back at the end
//
// get and put take the mutex only for the pointer move (and, when growing, for
// the 16 creations). get allocates only when the pool is empty and growing is
// allowed; put allocates only when more objects come back than the pool ever
// held at once (never, when only its own objects come back).
//
// The pool deletes the objects it holds when it is destroyed (through T's
// destructor, which must be virtual when objects are of a derived type);
// objects handed out and not given back are not its business any more.
//
// Threads: get and put from any thread, audio and streaming threads included
// (the pool's fast mutex, held only for the pointer move); get(true) allocates
// 16 objects when the pool is empty.

#include <Poco/Mutex.h>
#include <Poco/ScopedLock.h>

#include <cstddef>
#include <type_traits>
#include <vector>

namespace Corvane {

template <class T, class Mutex = Poco::FastMutex>
class LockFreePtrVectorPool {
public:
    // The number of objects made at once by get(true) on an empty pool.
    static constexpr std::size_t kGrowBy = 16;

    LockFreePtrVectorPool() = default;

    virtual ~LockFreePtrVectorPool() {
        Poco::ScopedLock<Mutex> guard(_mutex);
        for (T* object : _objects) delete object;
        _objects.clear();
    }

    LockFreePtrVectorPool(const LockFreePtrVectorPool&) = delete;
    LockFreePtrVectorPool& operator=(const LockFreePtrVectorPool&) = delete;

    // The last pooled object, removed from the pool. An empty pool returns
    // nullptr, or with grow first makes kGrowBy new T.
    T* get(bool grow) {
        Poco::ScopedLock<Mutex> guard(_mutex);
        if (_objects.empty()) {
            if (!grow) return nullptr;
            _objects.reserve(_objects.size() + kGrowBy);
            for (std::size_t i = 0; i < kGrowBy; ++i) _objects.push_back(new T());
        }
        T* object = _objects.back();
        _objects.pop_back();
        return object;
    }

    // Appends count new U (default-constructed) to the pool.
    template <class U = T>
    void addToPool(std::size_t count) {
        static_assert(std::is_base_of<T, U>::value, "U must be a T");
        static_assert(std::is_same<T, U>::value || std::has_virtual_destructor<T>::value,
                      "the pool deletes its objects as T: T needs a virtual destructor");
        Poco::ScopedLock<Mutex> guard(_mutex);
        _objects.reserve(_objects.size() + count);
        for (std::size_t i = 0; i < count; ++i) _objects.push_back(new U());
    }

    // Gives an object back (appends it). Null is ignored.
    void put(T* object) {
        if (!object) return;
        Poco::ScopedLock<Mutex> guard(_mutex);
        _objects.push_back(object);
    }

    // The number of objects in the pool now.
    std::size_t size() const {
        Poco::ScopedLock<Mutex> guard(_mutex);
        return _objects.size();
    }

private:
    std::vector<T*> _objects;
    mutable Mutex _mutex;
};

}  // namespace Corvane
