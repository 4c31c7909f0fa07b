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
// Threads without locks. The audio thread applies links at every control
// tick, makes a layer voice's links when its note starts and drops them when
// the voice ends, while other threads (the UI thread, a host's threads) make,
// change and remove links and destroy sources and targets. None of this
// takes a lock: each side holds its links in slots (LinkSlots below) that
// threads fill and empty with compare-and-swaps, and a link's properties are
// atomics (a change made through the source, setModulationLinkProperties,
// is seen at the next tick, field by field).
//
// What a lock used to give, that no thread frees a link, a side's slots or
// a source while another thread is still looking at them, comes from
// counting who is looking (Corvane::ReadersCount): every operation that
// reads or changes links counts itself in for its duration, the audio
// thread on counts of its own (striped, so that instances rendering on
// several threads do not share one). A thread that may wait frees only once
// every operation that could still see what it frees has left: it waits for
// the counts to reach zero, which they do at once, as no counted operation
// waits or locks. The audio thread never waits: it frees a link at once when
// no other thread is counted in, and otherwise retires it, to be freed by
// the next operation that finds nobody looking. Sources and targets are
// destroyed on threads that may wait.
//
// A side's callbacks (getBaseParameterValue, setModulatedParameterValue)
// run outside the counted part when the side is the caller's own; when a
// source's removal resets a target's parameter, inside it, so that the
// target cannot go meanwhile.
//
// Order. A target applies the links of a parameter in the order of their
// slots: the order they were made in, for a voice's links (made together at
// its note), and for a module's after a preset load. A source's links are
// numbered (removeModulationLink and setModulationLinkProperties by index)
// in the order they were made.
//
// Ownership. A link is deleted by whoever takes it out of its side: the
// source's destructor and removeModulationLink(index), or the target's
// deleteAllModulationLinks (and destructor). Either first removes the link
// from the other side. When both sides let go of one link at the same time
// (a modulator's link removed on the UI thread while the audio thread ends a
// target voice), the link is deleted once, by the last of the two.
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
// link fall back to the heap. Sources and targets keep their slots in
// storage made at construction, so registering and unregistering a link
// does not allocate either while a voice stays within kReservedLinks links
// (or what reserveLinks made room for).
//
// A source's destructor tears its links down only after the derived part of
// the source is gone; a derived source whose outputs are read from its own
// members must not be destroyed while a target of it applies modulation.
//
// Threads: links made and dropped on the UI thread and on the audio thread
// (note starts and voice ends), applied on the audio thread; no lock
// anywhere; the audio thread never waits, and allocates nothing while the
// link pool and the sides' slots have room; destroying a source or a target
// (never on the audio thread) waits for the operations counted in.

#include "src/vstkit/ModulationLinksModel.h"

#include <algorithm>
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
class ModulationLink;

// Links a source or target holds without allocating.
constexpr std::size_t kReservedLinks = 16;

namespace ModulationDetail {

// The links one side holds: slots that any thread fills and empties with a
// compare-and-swap, in blocks that stay until the side goes (the first made
// with the side, later ones when all are taken, or by reserve). A link goes
// into the first empty slot. Scans stop after the last slot ever used.
// Callers count themselves in (see Modulation.cpp) while they use them.
class LinkSlots {
public:
    explicit LinkSlots(std::size_t slots);
    ~LinkSlots();
    LinkSlots(const LinkSlots&) = delete;
    LinkSlots& operator=(const LinkSlots&) = delete;

    // Into the first empty slot; a new block when every slot is taken (the
    // one allocation).
    void add(ModulationLink* link);
    // Empties the slot that holds `link`; false when none does (or another
    // thread emptied it first).
    bool remove(const ModulationLink* link);
    bool contains(const ModulationLink* link) const;
    // No slot holds a link. Reads only the slots (blocks live as long as
    // the slots), so it needs no counting in.
    bool empty() const {
        bool none = true;
        forEach([&](ModulationLink*) { none = false; });
        return none;
    }
    // Room for `count` links in all (never shrinks). Allocates.
    void reserve(std::size_t count);
    // Asks the caches for the first block's slots (a hint, as
    // __builtin_prefetch).
    void prefetchSlots() const { __builtin_prefetch(_first.slots.get()); }

    // f(link) for every link held, in slot order.
    template <class F>
    void forEach(F f) const {
        const std::size_t end = _end.load();
        std::size_t base = 0;
        for (const Block* b = &_first; b && base < end; b = b->next.load()) {
            const std::size_t n = std::min(b->size, end - base);
            for (std::size_t i = 0; i < n; ++i)
                if (ModulationLink* link = b->slots[i].load()) f(link);
            base += b->size;
        }
    }
    // f(slot) for every slot that may hold a link (a
    // std::atomic<ModulationLink*>), in order.
    template <class F>
    void forEachSlot(F f) {
        const std::size_t end = _end.load();
        std::size_t base = 0;
        for (Block* b = &_first; b && base < end; b = b->next.load()) {
            const std::size_t n = std::min(b->size, end - base);
            for (std::size_t i = 0; i < n; ++i) f(b->slots[i]);
            base += b->size;
        }
    }

private:
    struct Block {
        explicit Block(std::size_t size);
        const std::size_t size;
        std::unique_ptr<std::atomic<ModulationLink*>[]> slots;
        std::atomic<Block*> next{nullptr};
    };
    Block* lastBlock();
    void raiseEnd(std::size_t end);

    Block _first;
    // One past the last slot ever filled.
    std::atomic<std::size_t> _end{0};
};

}  // namespace ModulationDetail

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
    // Links whose freeing waits for other threads to stop looking at them
    // (for tests).
    static std::size_t retiredCount();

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
    friend struct LinkTeardown;

    ModulationLink(ModulationSource* source, ModulationTarget* target, int targetParameter, int sourceOutput,
                   const LinkProperties& properties);
    void assign(const LinkProperties& properties);

    // When it was made, process-wide: numbers a source's links.
    const uint64_t _serial;
    // Entries in a source's or target's slots.
    std::atomic<int> _holders{0};
    // Set once a teardown begins; never cleared.
    std::atomic<bool> _unlinked{false};
    // The next retired link while this one waits to be freed, and whether
    // the audio thread retired it (then no audio operation still holds it).
    ModulationLink* _nextRetired = nullptr;
    bool _retiredByAudio = false;
};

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
    friend struct LinkTeardown;
    // The link at position `index` in the order the links were made, or
    // null; counted in by the caller.
    ModulationLink* linkAt(uint64_t index) const;

    ModulationDetail::LinkSlots _links;
    std::atomic<bool> _active{true};
};

// The calling thread counted in on the links for the scope, as each
// operation on them counts itself in for its own: the operations inside
// then leave the count alone. For a thread that makes many in a row (a
// change applied to every voice), which would otherwise count itself in
// and out with a locked instruction for each. Never waits; a thread that
// frees links waits for the scope to end.
class ModulationReading {
public:
    ModulationReading();
    ~ModulationReading();
    ModulationReading(const ModulationReading&) = delete;
    ModulationReading& operator=(const ModulationReading&) = delete;

    // The times the calling thread counted itself in since it started (a
    // count of work: what a reading holds takes none).
    static std::uint64_t timesCountedIn();

private:
    const bool audio;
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
    // Asks the caches for the modulated values (a render reads them).
    void prefetchValues() const { __builtin_prefetch(_values.get()); }
    // Asks the caches for what applyModulations reads of the links: at
    // `stage` 0 the slots, at 1 (once the slots are asked for) the links'
    // records. Hints only: nothing is counted in or changed.
    void prefetchLinks(int stage) const;
    uint64_t getNumModulations(int parameter) const;
    // Some link on that parameter is enabled and its source active.
    bool hasActiveModulations(int parameter) const;
    // In one walk of the links: `active` as hasActiveModulations gives it,
    // and where it is, what applyModulations gives for `value` (else
    // `value`).
    float applyActiveModulations(int parameter, float value, bool& active);
    // One link's contribution to a running factor and offset.
    void processLink(float& factor, float& offset, ModulationLink* link);
    // The link-type step alone, for an effective amount g and mapped value h.
    static void modulate(float& factor, float& offset, float g, float h, LinkType type);

private:
    friend struct LinkTeardown;
    // Whether a link on that parameter is still filed; counted in by the
    // caller.
    bool hasLinkOn(int parameter) const;

    std::unique_ptr<std::atomic<float>[]> _values;
    uint64_t _numParams = 0;
    ModulationDetail::LinkSlots _links;
};

}  // namespace Corvane
