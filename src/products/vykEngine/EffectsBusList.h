#pragma once
// The effect buses of one instrument, in order, under the instrument's bus
// lock: a bus's index is its position. The instrument owns one list for its
// whole life; bus sends find it by the instrument (find) and look their bus
// up by number.
//
//     Vyk::EffectsBusList buses(instrument, &registry);
//     buses.start(hub);
//     Vyk::EffectsBus* bus = buses.addBus();            // index 0, enabled, started
//     buses.addBusEffect(0, "@Delay");                 // at level 1, for the instrument
//     // per piece of a block (audio thread):
//     buses.beginPiece(frames);                        // clear every enabled bus input
//     ... layers render, their sends add into the inputs ...
//     buses.renderInto(outputs, offset, frames, outputSilent);
//     // the hub's remove-bus request, once the sends have reacted:
//     buses.removeBus(index);                          // the gap closes, the rest renumber
//
// Locking: one non-recursive lock for the list; a bus's own rack lock is
// taken inside it, never the other way round. Edits (UI thread) and the
// render road (audio thread) hold it; the sends, which render inside the
// layers while the audio thread holds other racks' locks, only try it (see
// SendTarget), so that no lock order is turned around.
//
// The list must outlive every module that was given its instrument: the
// instrument releases its modules before the list goes.
//
// Threads: edits on the UI thread and the render road on the audio thread under
// the list's lock (a Corvane::Mutex, waited for); bus sends on the audio thread only try it, and
// a busy list gives them no bus for that piece.

#include "src/products/vykEngine/EffectsBus.h"

#include "patterns/ThreadSafety.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace Vyk {

class VykInstrument;

class EffectsBusList {
public:
    // An empty list of `instrument` (the key by which sends find it; it is
    // never dereferenced here), building buses and effects on `registry`.
    EffectsBusList(VykInstrument* instrument, Corvane::InternalPluginRegistry* registry);
    // Clears the list (every bus effect released, every bus deleted).
    ~EffectsBusList();
    EffectsBusList(const EffectsBusList&) = delete;
    EffectsBusList& operator=(const EffectsBusList&) = delete;

    // The list of `instrument`, or null. UI thread.
    static EffectsBusList* find(const VykInstrument* instrument);

    // --- Lifecycle (UI thread) -------------------------------------------------

    // Keeps the hub; under the lock every bus is started on it (it attaches
    // its buffers and starts its effects).
    void start(Corvane::LocalEvents* events);
    // Under the lock every bus is stopped (its effects stop, it drops the
    // hub); the hub is forgotten.
    void stop();

    // --- Edits (UI thread) -----------------------------------------------------

    // Appends a new enabled bus whose index is the number of buses so far;
    // started on the hub when the list has one. The new bus.
    EffectsBus* addBus();
    // The bus at `index` adds an effect of the factory kind `type` (new
    // uid), at processing level 1, with no owner layer and the list's
    // instrument. Null (nothing changes) for an index outside the list or an
    // unknown kind.
    VykEffect* addBusEffect(std::size_t index, const std::string& type);
    // Under the lock: the bus at `index` releases its effects and is deleted,
    // the gap closes, every later bus takes its new position as index. False
    // for an index outside the list.
    bool removeBus(int index);
    // Under the lock: the first bus that holds a module with `uid` removes
    // and releases it. False when none does.
    bool removePlugin(const std::string& uid);
    // Under the lock: every bus releases its effects and is deleted.
    void clear();

    // --- Lookups -----------------------------------------------------------------

    std::size_t getNumBuses() const;
    // Under the lock: the bus at `index`, or null.
    EffectsBus* getBus(int index) const;
    // The same for callers that hold the lock.
    EffectsBus* getBusNoLock(int index) const REQUIRES(lock);
    Corvane::Mutex& getLock() const RETURN_CAPABILITY(lock) { return lock; }
    VykInstrument* getInstrument() const { return instrument; }
    Corvane::LocalEvents* getEvents() const { return events; }

    // --- Render road (audio thread, under the lock) -----------------------------

    // Every enabled bus clears its input for the piece.
    void beginPiece(int frames);
    // Every enabled bus, in order, processes its input and, when an effect
    // ran or the layers left sound in the output (outputSilent false), adds
    // it into the outputs at `offset` (see EffectsBus::renderInto). True when
    // any bus mixed.
    bool renderInto(float** outputs, int offset, int frames, bool outputSilent);
    // Every enabled bus hands the message to its effects that run.
    void handleEvent(char* midiData);
    // Every enabled bus ticks its effects.
    void krateProcessing();
    // Every bus's effects hear the host's tempo (VykPlugin::followHostTempo).
    void followHostTempo(float bpm);

    // A send's access to its bus while it renders (audio thread): the bus of
    // that number when the list is free to read, else null for this piece
    // (an edit is in progress). Inside renderInto, which already holds the
    // lock on this thread, sends in bus racks read the list directly.
    class SendTarget {
    public:
        SendTarget(EffectsBusList* list, int index);
        ~SendTarget();
        SendTarget(const SendTarget&) = delete;
        SendTarget& operator=(const SendTarget&) = delete;
        EffectsBus* get() const { return bus; }

    private:
        EffectsBusList* locked = nullptr;
        EffectsBus* bus = nullptr;
    };

private:
    VykInstrument* instrument;
    Corvane::InternalPluginRegistry* registry;
    Corvane::LocalEvents* events = nullptr;
    mutable Corvane::Mutex lock;
    std::vector<EffectsBus*> buses GUARDED_BY(lock);
    // Set while the audio thread holds the lock in renderInto.
    std::atomic<bool> heldByRender{false};
};

}  // namespace Vyk
