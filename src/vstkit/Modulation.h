#pragma once
// Live modulation: a link carries one output of a modulation source (a
// modulator voice) into one parameter of a modulation target (any module
// voice, or a module's own target handler). Targets recompute their linked
// parameters once per control tick from the base values and the links:
//
//     for each link of parameter p (enabled, source active):
//         v = source.getModulationValue(output)
//         g = source.getGlobalModulationAmount()
//         bipolar mode: g >= 0.5 ? (h = (v+1)/2, g = 2g-1) : (h = (1-v)/2, g = 1-2g)
//         otherwise     h = v
//         g *= amount; h = min + h*(max-min)       (types 0..3 only)
//         type 0: F *= g(h-1)+1      type 1: O += g(2h-1)
//         type 2: F *= gh, O += (1-gh)/2   type 3: F *= gh, O += 1-gh
//         once: the link disables itself after this use
//     value(p) = clamp(base(p)*F + O, 0, 1)
//
// Locks. Each source guards its list of outgoing links with its own mutex,
// each target its map of incoming links; a source's mutex is never held
// while a target's is taken. Applying modulation takes only the target's.
// A link's properties are atomics: a change made through the source
// (setModulationLinkProperties) is seen at the next tick, field by field.
//
// Ownership. A link is deleted by whoever takes it out of its side: the
// source's destructor and removeModulationLink(index), or the target's
// deleteAllModulationLinks (and destructor). Either first removes the link
// from the other side. When both sides let go of one link at the same time
// (a modulator's link removed on the UI thread while the audio thread ends a
// target voice), the link is deleted once, by the last of the two. A link's
// own small lock serialises the two teardowns; it is taken before, never
// inside, a source's or target's mutex.
//
// A link may be deleted by the other side as soon as it is registered, so a
// creator that shares its ends with other threads does not keep the pointer:
//
//     new Corvane::ModulationLink(modVoice, targetVoice, model, row, uid);  // registers itself
//
// Allocation. Layer voices make their links at note-on and drop them at voice
// end, on the audio thread. Links therefore come from a process-wide pool of
// preallocated slots (made by the first modulation source, when modules are
// built) through a lock-free free list: `new` and `delete` of a link neither
// allocate nor lock while the pool has room; only beyond its capacity does a
// link fall back to the heap. Sources and targets keep their lists in
// storage reserved at construction, so registering and unregistering a link
// does not allocate either while a voice stays within kReservedLinks links.
//
// A source's destructor tears its links down only after the derived part of
// the source is gone; a derived source whose outputs are read from its own
// members must not be destroyed while a target of it applies modulation.
//
// Threads: links made and dropped on the UI thread and on the audio thread
// (note starts and voice ends); each side's own mutex, a link's teardown lock
// outside both; the audio thread allocates nothing while the link pool has
// room.

#include "patterns/ThreadSafety.h"
#include "src/vstkit/ModulationLinksModel.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Corvane {

class ModulationSource;
class ModulationTarget;

class ModulationLink {
public:
    // The six properties of a link as one value.
    struct LinkProperties {
        // Enabled, amount 1, range 0 to 1, the given type, not once.
        explicit LinkProperties(LinkType type);
        // Read from a row of a links model.
        LinkProperties(const ModulationLinksModel& model, uint64_t index);

        bool enabled = true;
        float amount = 1.0f;
        float minimum = 0.0f;
        float maximum = 1.0f;
        LinkType linkType = kLinkTypeScaleToZero;
        bool once = false;
    };

    // Enabled, amount 1, range 0 to 1, type 1 when the target's parameter is
    // bipolar (else 0), not once; then registered in source and target. The
    // target id is not kept.
    ModulationLink(ModulationSource* source, ModulationTarget* target, int targetParameter, int sourceOutput,
                   const std::string& targetUID);
    // Everything from row `index` of the model ("p", "s", and the six
    // properties; indexes beyond the 32-bit range saturate); then registered.
    ModulationLink(ModulationSource* source, ModulationTarget* target, const ModulationLinksModel& model,
                   uint64_t index, const std::string& targetUID);
    ~ModulationLink();
    ModulationLink(const ModulationLink&) = delete;
    ModulationLink& operator=(const ModulationLink&) = delete;

    // Registers the link again in whichever side lost it (a side that holds
    // it already is left as it is); nothing once unlinked.
    void storeLinkInSourceAndTarget();
    // Disables the link, takes it out of its source's list and its target's
    // map, and forgets both. Harmless when repeated.
    void unlink();

    LinkProperties getProperties() const;

    // From the pool of links (any thread, lock-free); the heap only when the
    // pool is exhausted.
    static void* operator new(std::size_t size);
    static void operator delete(void* memory) noexcept;
    // Makes the pool if it is not made yet. Called by every source's
    // constructor, so the pool exists before any voice links.
    static void preparePool();
    // Slots of the pool, and how many are free now (for tests and benchmarks).
    static std::size_t poolCapacity();
    static std::size_t poolFreeCount();

    // Null once unlinked.
    std::atomic<ModulationSource*> source;
    std::atomic<ModulationTarget*> target;
    const int targetParameter;
    const int sourceOutput;
    std::atomic<bool> enabled;
    std::atomic<float> amount;
    std::atomic<float> minimum;
    std::atomic<float> maximum;
    std::atomic<LinkType> linkType;
    std::atomic<bool> once;

private:
    friend class ModulationSource;
    friend class ModulationTarget;

    ModulationLink(ModulationSource* source, ModulationTarget* target, int targetParameter, int sourceOutput,
                   const LinkProperties& properties);
    void assign(const LinkProperties& properties);
    void registerLocked() REQUIRES(_teardown);
    void detachLocked() REQUIRES(_teardown);
    // Called by a side that has taken the link out of its own list or map
    // (and so holds that registration): finishes the unlinking and deletes
    // the link when no one else holds it.
    static void release(ModulationLink* link);

    Mutex _teardown;
    // Entries in a source list or a target map, plus the sides holding the
    // link while they tear it down.
    std::atomic<int> _holders{0};
};

// Links a source or target holds without allocating.
constexpr std::size_t kReservedLinks = 16;

class ModulationSource {
public:
    ModulationSource();
    // Unlinks and deletes every outgoing link.
    virtual ~ModulationSource();
    ModulationSource(const ModulationSource&) = delete;
    ModulationSource& operator=(const ModulationSource&) = delete;

    // The current value of an output, normally 0 to 1.
    virtual float getModulationValue(int output) = 0;
    virtual float getGlobalModulationAmount();               // 1.0
    virtual bool getGlobalModulationAmountBipolarMode();     // false
    // One control tick of progress; nothing by default.
    virtual void tick();

    // Appends the link when its source is this object and it is not in the
    // list yet.
    void addModulationLink(ModulationLink* link);
    // Takes every occurrence of the link out of the list; the link is neither
    // unlinked nor deleted.
    void removeModulationLink(ModulationLink* link);
    // Takes out the link at that position, then unlinks and deletes it; an
    // index at or beyond the number of links does nothing.
    void removeModulationLink(uint64_t index);
    // Copies the properties into the link at that position, if any.
    void setModulationLinkProperties(uint64_t index, const ModulationLink::LinkProperties& properties);
    uint64_t getNumModulationLinks() const;
    // Room for that many links without allocating (never shrinks). Not on
    // the audio thread.
    void reserveLinks(std::size_t count);

    // Inactive sources (bypassed modulators) contribute nothing. True after
    // construction.
    bool isActive() const { return _active.load(std::memory_order_relaxed); }
    void setActive(bool active) { _active.store(active, std::memory_order_relaxed); }

private:
    mutable Mutex _mutex;
    std::vector<ModulationLink*> _links GUARDED_BY(_mutex);
    std::atomic<bool> _active{true};
};

class ModulationTarget {
public:
    ModulationTarget();
    // Deletes every incoming link.
    virtual ~ModulationTarget();
    ModulationTarget(const ModulationTarget&) = delete;
    ModulationTarget& operator=(const ModulationTarget&) = delete;

    // Files the link under its parameter (after the parameter's other links)
    // when its target is this object and it is not filed yet.
    virtual void addModulation(ModulationLink* link);
    // Takes the link out of the map; when it was the parameter's last one the
    // parameter goes back to its base value at once. An unknown link changes
    // nothing.
    virtual void removeModulation(ModulationLink* link);
    // Unlinks and deletes every incoming link.
    virtual void deleteAllModulationLinks();
    // Recomputes every parameter that has links; allocates nothing.
    virtual void applyModulations();
    // `value` after the links of that parameter, clamped to [0, 1].
    virtual float applyModulations(int parameter, float value);
    // Stores the value (ignored outside the parameters).
    virtual void setModulatedParameterValue(int parameter, float value);
    // 0 outside the parameters.
    virtual float getModulatedParameterValue(int parameter) const;
    virtual float getBaseParameterValue(int parameter) const = 0;
    virtual bool isParameterBipolar(int parameter) const = 0;

    // `count` modulated values, all 0. Not while other threads use them.
    void setNumParams(uint64_t count);
    uint64_t getNumParams() const { return _numParams; }
    uint64_t getNumModulations(int parameter) const;
    // Some link on that parameter is enabled and its source active.
    bool hasActiveModulations(int parameter) const;
    // One link's contribution to a running factor and offset.
    void processLink(float& factor, float& offset, ModulationLink* link);
    // The link-type step alone, for an effective amount g and mapped value h.
    static void modulate(float& factor, float& offset, float g, float h, LinkType type);

private:
    // (parameter, link), ordered by parameter; a parameter's links in the
    // order they were filed. Reserved at construction: filing and removing
    // links does not allocate.
    using LinkEntry = std::pair<int, ModulationLink*>;
    using LinkMap = std::vector<LinkEntry>;
    LinkMap::iterator firstAfter(int parameter) REQUIRES(_mutex);
    std::pair<LinkMap::const_iterator, LinkMap::const_iterator> linksOf(int parameter) const REQUIRES(_mutex);

    std::unique_ptr<std::atomic<float>[]> _values;
    uint64_t _numParams = 0;
    mutable Mutex _mutex;
    LinkMap _links GUARDED_BY(_mutex);
};

}  // namespace Corvane
