#pragma once
// Lookups by key of objects that live elsewhere: units by uid, panel items by
// name, sample metadata by path.
//
//     Corvane::Registry<Unit*, std::string> units;           // std::map, no lock
//     units.add("20240101120000", unit);   // a present key keeps its entry
//     Unit* u = units.find("20240101120000");  // nullptr when absent
//     units.remove("20240101120000");      // true when something was erased
//
//     Corvane::MultiRegistry<Item*, std::string> items;      // std::multimap
//     items.add("knob", a); items.add("knob", b);  // both kept, in that order
//     items.removeItem(a);                 // the first entry holding a
//
// With Lock = Corvane::Mutex, add, remove, removeItem and find take the lock
// and may be called from several threads. map() hands out the container for
// walks and direct lookups; that use is not guarded (a derived class may hold
// registryLock() around it). The registry never owns the values: destroying
// it frees the map only.
//
// Threads: with Poco::NullMutex one thread at a time; with a mutex add,
// remove, removeItem and find from any thread under the registry's lock, walks
// of map() only under registryLock(). A thread that must not wait tries
// registryLock() and looks up under it (with Corvane::HeldRecursiveMutex,
// as the instruments' module registries have, find then takes no lock call).

#include "patterns/ThreadSafety.h"

// No lock by default: Poco's NullMutex, whose lock and unlock do nothing.
#include <Poco/Mutex.h>

#include <map>
#include <string>
#include <utility>

namespace Corvane {

template <class Value, class Key = std::string, class Map = std::map<Key, Value>,
          class Lock = Poco::NullMutex>
class Registry {
public:
    typedef Value ValueType;
    typedef Key KeyType;
    typedef Map MapType;
    typedef Lock LockType;

    Registry() = default;
    virtual ~Registry() {}
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Enters value under key. A map keeps an existing entry under the same key
    // (the new value is not stored); a multimap adds another entry after those
    // already under the key.
    void add(const Key& key, const Value& value) {
        Corvane::ScopedLock<Lock> guard(_lock);
        _map.insert(typename Map::value_type(key, value));
    }

    // Erases every entry under key; true when at least one was erased.
    bool remove(const Key& key) {
        Corvane::ScopedLock<Lock> guard(_lock);
        return _map.erase(key) > 0;
    }

    // Erases the first entry, in key order, whose value equals value; true
    // when one was erased.
    bool removeItem(const Value& value) {
        Corvane::ScopedLock<Lock> guard(_lock);
        for (auto it = _map.begin(); it != _map.end(); ++it) {
            if (it->second == value) {
                _map.erase(it);
                return true;
            }
        }
        return false;
    }

    // The value of the first entry under key, or a value-initialised Value
    // (nullptr for pointers) when the key is unknown.
    Value find(const Key& key) const {
        Corvane::ScopedLock<Lock> guard(_lock);
        auto it = _map.find(key);
        return it == _map.end() ? Value() : it->second;
    }

    // The entries, ascending by key, for walks and direct lookups. Not guarded
    // by the lock: unchecked on purpose, as a registry without a lock has
    // nothing to take and a locked one's caller holds registryLock().
    Map& map() NO_THREAD_SAFETY_ANALYSIS { return _map; }
    const Map& map() const NO_THREAD_SAFETY_ANALYSIS { return _map; }

    // The lock of add, remove and find: derived registries walk or change
    // the map under it, and a thread that must not wait tries it and looks
    // up under it (with a lock that lets its holder take it again, such as
    // Corvane::HeldRecursiveMutex, find then goes on at once).
    Lock& registryLock() const RETURN_CAPABILITY(_lock) { return _lock; }

private:
    mutable Lock _lock;
    Map _map GUARDED_BY(_lock);
};

// A registry over a multimap: several values may share a key.
template <class Value, class Key = std::string, class Multimap = std::multimap<Key, Value>,
          class Lock = Poco::NullMutex>
class MultiRegistry : public Registry<Value, Key, Multimap, Lock> {};

}  // namespace Corvane
