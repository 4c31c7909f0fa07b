#pragma once
// The unique id (uid) of a unit and its entry in a uid registry.
//
// ObjectWithUID<T> is the first base of T (the internal plug-in). It is
// entered in its registry under its uid from construction to destruction;
// setUID moves the entry. An empty uid at construction is replaced by a new
// one from newUID(). The registry is any registry of T* by std::string with
// the first-key-wins add(key, value) and remove(key) of Corvane::Registry
// (a std::map registry with no lock, owned by the instrument); it is not
// owned and may be null (no entry is made).
//
//     class Unit : public Corvane::ObjectWithUID<Unit>, ... {
//         Unit(UidRegistry* registry, const std::string& uid)
//             : Corvane::ObjectWithUID<Unit>(registry, uid) {}
//     };
//
// A uid made by the system is the current UTC date and time, 14 digits,
// YYYYMMDDhhmmss. newUID() never returns the same uid twice in a row and
// never waits: while the clock still shows the second of the last uid made,
// the next ones are that second followed by "-1", "-2", ... Uids from saved
// states or scripts may be any text. newUID() belongs to the UI thread (no
// lock).
//
// The clock is replaceable (UIDClock::install) so that tests need not wait
// for real seconds.

#include <Poco/Timestamp.h>

#include <cstddef>
#include <string>

namespace Corvane {

// Where newUID() reads the time and how it waits.
class UIDClock {
public:
    virtual ~UIDClock() = default;
    // The current UTC time.
    virtual Poco::Timestamp utcNow() = 0;
    virtual void sleepMilliseconds(long ms) = 0;

    // The clock in use: the installed one, else the system clock.
    static UIDClock& current();
    // Installs a clock; nullptr puts back the system clock.
    static void install(UIDClock* clock);
};

// The last uid made in this process (initially empty).
template <class Tag>
struct UIDTracker {
    static inline std::string _lastAllocatedUID;
};

// Makes a new uid (see above).
std::string newUniqueID();

template <class T>
class ObjectWithUID {
public:
    template <class Registry>
    ObjectWithUID(Registry* registry, const std::string& uid)
        : _uid(uid.empty() ? newUID() : uid),
          _registry(registry),
          _add(registry ? &addThunk<Registry> : nullptr),
          _remove(registry ? &removeThunk<Registry> : nullptr) {
        if (_add)
            _add(_registry, _uid, self());
    }
    // Without a registry.
    ObjectWithUID(std::nullptr_t, const std::string& uid)
        : ObjectWithUID(static_cast<NoRegistry*>(nullptr), uid) {}
    virtual ~ObjectWithUID() {
        if (_remove)
            _remove(_registry, _uid);
    }
    ObjectWithUID(const ObjectWithUID&) = delete;
    ObjectWithUID& operator=(const ObjectWithUID&) = delete;

    static std::string newUID() { return newUniqueID(); }

    const std::string& getUID() const { return _uid; }

    // Removes the entry under the old uid, adds the object under the new one
    // (an entry of another object under it stays), takes the new uid.
    void setUID(const std::string& uid) {
        if (_remove)
            _remove(_registry, _uid);
        if (_add)
            _add(_registry, uid, self());
        _uid = uid;
    }

private:
    struct NoRegistry {
        void add(const std::string&, T*) {}
        bool remove(const std::string&) { return false; }
    };
    template <class Registry>
    static void addThunk(void* registry, const std::string& uid, T* object) {
        static_cast<Registry*>(registry)->add(uid, object);
    }
    template <class Registry>
    static void removeThunk(void* registry, const std::string& uid) {
        static_cast<Registry*>(registry)->remove(uid);
    }

    // The unit this is the base of. Also called while T is not constructed
    // yet (only the address is taken), which the sanitizer's dynamic type
    // check would take for a bad downcast.
    __attribute__((no_sanitize("vptr"))) T* self() { return static_cast<T*>(this); }

    std::string _uid;
    void* _registry;
    void (*_add)(void*, const std::string&, T*);
    void (*_remove)(void*, const std::string&);
};

}  // namespace Corvane
