#pragma once
// An ordered, lockable container of internal plug-ins of one kind T (layers,
// effects, modulators, oscillators, MIDI players). The rack owns its units.
//
// A subclass says how a unit is made from its factory key ("path") and uid:
//
//     class EffectRack : public Corvane::InternalPluginRack<Effect> {
//     public:
//         using InternalPluginRack::InternalPluginRack;
//         Effect* createPlugin(const std::string& path, const std::string& uid) override {
//             Effect* e = Effects::instance().createPlugin(getRegistry(), path, uid);
//             if (e && getEvents()) e->start(getEvents());
//             return e;
//         }
//     };
//
// Its state is a JSON array of the units' own plug-in states, in rack order;
// setState rebuilds the rack from one, creating each unit by its "path" with
// its saved "uid" (elements without a string "path" and "uid", or whose path
// creates nothing, or whose state the unit refuses, are dropped; anything
// but an array is refused and changes nothing).
//
// Lookups (by uid, instance name, path) compare whole strings byte for byte
// and return the first match or null; the pointer stays valid while the unit
// is in the rack.
//
// Locking: readers never lock. The units are published (PublishedList): a
// walk (applyToAllPlugins, units(), the lookups) reads the list as it was
// when the walk began, on any thread, without waiting, and an edit
// publishes a new list and returns once no walk still sees the old one, so
// a unit taken out is reached by nobody when its edit returns. Edits,
// getState, start and savePluginData hold the rack's writer lock, which
// only they take. Code that runs inside a walk must not edit the same rack
// (the edit would wait for that walk), nor code under the writer lock (a
// unit's start, getState or saveData: the lock is not recursive). Owners
// that read the writer's list itself hold getLock() around getPlugins().
//
// The destructor frees only the list: owners release the units first with
// clearPlugins(true, 0).
//
// Threads: edits and state on the UI thread (one writer at a time, under the
// writer lock); walks and lookups on any thread, the audio thread included,
// without a lock. An edit waits for the walks under way (the audio thread's
// included); a walk never waits for anything.

#include "patterns/Factory.h"
#include "patterns/Json.h"
#include "patterns/PublishedList.h"
#include "patterns/Serializable.h"
#include "patterns/ThreadSafety.h"
#include "src/vstkit/InternalPlugin.h"


#include <algorithm>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Corvane {

class LocalEvents;

namespace RackDetail {

// Whether a unit has an engine info record (getPluginInfo()), whose type tag
// is the key racks look units up by.
template <class T, class = void>
struct HasPluginInfo : std::false_type {};
template <class T>
struct HasPluginInfo<T, std::void_t<decltype(std::declval<const T&>().getPluginInfo())>> : std::true_type {};

}  // namespace RackDetail

template <class T>
class InternalPluginRack : public Serializable {
public:
    typedef T PluginType;
    typedef std::vector<T*> PluginList;
    // The units as published when it was made; it keeps them reachable for
    // its life (a walk).
    typedef typename Corvane::PublishedList<T>::Reader Units;

    // An empty, stopped rack whose units are built on `registry` (not owned).
    explicit InternalPluginRack(InternalPluginRegistry* registry) : _registry(registry) {}
    // Frees the list and the lock only; the units must be released before.
    ~InternalPluginRack() override {}
    InternalPluginRack(const InternalPluginRack&) = delete;
    InternalPluginRack& operator=(const InternalPluginRack&) = delete;

    using Serializable::getState;
    using Serializable::setState;

    // --- Virtual operations, after those of Serializable -----------------------

    // The rack as an array: each unit's getState into an empty object, in
    // rack order.
    virtual void getState(picojson::value& state) const {
        picojson::array units;
        Corvane::Mutex::ScopedLock guard(_lock);
        units.reserve(_plugins.size());
        for (T* unit : _plugins) {
            picojson::value entry(picojson::object{});
            unit->getState(entry);
            units.push_back(std::move(entry));
        }
        state = picojson::value(std::move(units));
    }
    // The value form of Serializable's getState is the const one above.
    void getState(picojson::value& state) final { static_cast<const InternalPluginRack*>(this)->getState(state); }

    // Anything but an array: false, the rack is unchanged. Otherwise every
    // unit is released and the rack rebuilt element by element; true.
    bool setState(const picojson::value& state) override {
        if (!state.is<picojson::array>())
            return false;
        const picojson::array& elements = state.get<picojson::array>();
        clearPlugins(true, elements.size());
        for (const picojson::value& element : elements) {
            std::string path, uid;
            // An element that is not an object has no "path"; an element
            // whose "path" or "uid" is not a string is skipped like one
            // without "path" (a unit would refuse it anyway).
            if (!Json::read(element, "path", path) || !Json::read(element, "uid", uid))
                continue;
            T* unit = createPlugin(path, uid);
            if (!unit)
                continue;
            bool accepted = false;
            try {
                accepted = unit->setState(element);
            } catch (...) {
                discard(unit);
                throw;
            }
            if (!accepted) {
                discard(unit);
                continue;
            }
            Corvane::Mutex::ScopedLock guard(_lock);
            _plugins.push_back(unit);
            _published.publish(_plugins);
        }
        return true;
    }

    // Called after every change of the list; nothing here.
    virtual void rackContentsChanged() {}
    // Stores the hub (null: none).
    virtual void setEvents(LocalEvents* events) { _events = events; }
    // setEvents(events), then every unit's start(events), under the lock.
    virtual void start(LocalEvents* events) {
        setEvents(events);
        Corvane::Mutex::ScopedLock guard(_lock);
        for (T* unit : _plugins)
            unit->start(events);
    }
    // Every unit's stop(), then setEvents(null). The units are stopped
    // outside the lock: a unit leaves the hub's events as it stops, and an
    // event's listener may take this lock (the opposite order).
    virtual void stop() {
        std::vector<T*> units;
        {
            Corvane::Mutex::ScopedLock guard(_lock);
            units = _plugins;
        }
        for (T* unit : units)
            unit->stop();
        setEvents(nullptr);
    }
    // Every unit's saveData(flags), under the lock.
    virtual void savePluginData(InternalPlugin::SaveFlags flags) {
        Corvane::Mutex::ScopedLock guard(_lock);
        for (T* unit : _plugins)
            unit->saveData(flags);
    }
    // A new unit for the factory key `path`, built on getRegistry() with
    // `uid` (empty: a new uid), or null when the key creates nothing.
    virtual T* createPlugin(const std::string& path, const std::string& uid) = 0;

    // --- Editing ---------------------------------------------------------------

    // Creates a unit and appends it; its instance name becomes getName().
    // Null (the rack unchanged, no rackContentsChanged) when nothing is made.
    T* addPlugin(const std::string& path, const std::string& uid) {
        T* unit = createPlugin(path, uid);
        if (!unit)
            return nullptr;
        unit->setInstanceName(unit->getName());
        appendPlugin(unit);
        return unit;
    }

    // Appends a unit made elsewhere (the rack owns it from now on) and
    // tells rackContentsChanged.
    void appendPlugin(T* unit) {
        {
            Corvane::Mutex::ScopedLock guard(_lock);
            _plugins.push_back(unit);
            _published.publish(_plugins);
        }
        rackContentsChanged();
    }

    // Takes out the first unit with that uid and hands it to the caller
    // (still started and registered), once no walk reaches it any more;
    // null when no unit has the uid. rackContentsChanged follows a take.
    T* takePlugin(const std::string& uid) {
        T* unit = nullptr;
        {
            Corvane::Mutex::ScopedLock guard(_lock);
            auto it = findByUid(uid);
            if (it == _plugins.end())
                return nullptr;
            unit = *it;
            _plugins.erase(it);
            _published.publish(_plugins);
        }
        rackContentsChanged();
        return unit;
    }

    // Takes out the first unit with that uid. With release it is closed,
    // stopped and deleted (once it is out of the list, outside the lock, as
    // in stop()); without, the caller owns it (still started and
    // registered). False when no unit has the uid.
    bool removePlugin(const std::string& uid, bool release) {
        T* unit = takePlugin(uid);
        if (!unit)
            return false;
        if (release)
            releaseUnits(PluginList{unit});
        return true;
    }

    // Empties the rack under the lock; with release every unit is then
    // closed, stopped and released (outside the lock, as in stop()). Room
    // for `reserve` units is kept.
    void clearPlugins(bool release, std::size_t reserve) {
        std::vector<T*> units;
        {
            Corvane::Mutex::ScopedLock guard(_lock);
            units = _plugins;
            _plugins.clear();
            _plugins.reserve(reserve);
            _published.publish(_plugins);
        }
        if (release && !units.empty())
            releaseUnits(units);
        rackContentsChanged();
    }

    // Moves the unit with that uid to the end of `other` (closing its
    // editor; not stopped, still registered). One rack lock at a time. Null
    // when no unit has the uid.
    T* moveToOtherRack(InternalPluginRack<T>& other, const std::string& uid) {
        T* unit = takePlugin(uid);
        if (!unit)
            return nullptr;
        unit->closeEditor();
        other.appendPlugin(unit);
        return unit;
    }

    // --- Lookups -----------------------------------------------------------------

    T* findPluginByUID(const std::string& uid) const {
        for (T* unit : units())
            if (unit->getUID() == uid)
                return unit;
        return nullptr;
    }

    T* findPluginByInstanceName(const std::string& name) const {
        for (T* unit : units())
            if (unit->getInstanceName() == name)
                return unit;
        return nullptr;
    }

    // The first unit whose type tag equals `path`: the tag of its info
    // record (getPluginInfo().tag) for units that have one, else getPath().
    T* findPluginByPath(const std::string& path) const {
        for (T* unit : units())
            if (typeTag(*unit) == path)
                return unit;
        return nullptr;
    }

    // Appends every unit's uid, in rack order (the vector is not cleared).
    void collectUids(std::vector<std::string>& uids) const {
        for (T* unit : units())
            uids.push_back(unit->getUID());
    }

    // function(unit) for every unit in rack order, as published when the
    // walk began. Any callable; nothing is allocated, locked or waited for.
    template <class Function>
    void applyToAllPlugins(Function&& function) const {
        for (T* unit : units())
            function(unit);
    }

    // The units for a walk of one's own: for (T* unit : rack.units()).
    Units units() const { return Units(_published); }

    // --- Access for owners ---------------------------------------------------------

    LocalEvents* getEvents() const { return _events; }
    InternalPluginRegistry* getRegistry() const { return _registry; }
    // The writer lock; hold it around any use of getPlugins().
    Corvane::Mutex& getLock() const RETURN_CAPABILITY(_lock) { return _lock; }
    // The writer's own list (what the next publication will be).
    const PluginList& getPlugins() const REQUIRES(_lock) { return _plugins; }
    // The number of units published.
    std::size_t getNumPlugins() const { return units().size(); }

protected:
    // Units that have left the published list (no walk reaches them): each
    // is closed, stopped and released. UI thread.
    virtual void releaseUnits(const PluginList& units) {
        for (T* unit : units) {
            unit->closeEditor();
            unit->stop();
            unit->release();
        }
    }

private:
    typename PluginList::iterator findByUid(const std::string& uid) REQUIRES(_lock) {
        return std::find_if(_plugins.begin(), _plugins.end(), [&](T* unit) { return unit->getUID() == uid; });
    }

    static std::string typeTag(const T& unit) {
        if constexpr (RackDetail::HasPluginInfo<T>::value)
            return unit.getPluginInfo().tag;
        else
            return unit.getPath();
    }

    // A unit made for an element that will not be added.
    static void discard(T* unit) {
        unit->closeEditor();
        unit->stop();
        unit->release();
    }

    LocalEvents* _events = nullptr;
    mutable Corvane::Mutex _lock;
    PluginList _plugins GUARDED_BY(_lock);
    // What walks read: _plugins as of its last change.
    Corvane::PublishedList<T> _published;
    InternalPluginRegistry* _registry;
};

}  // namespace Corvane
