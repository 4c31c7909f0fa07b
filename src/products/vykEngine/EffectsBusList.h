#pragma once
// The effect buses of one instrument, in order: a bus's index is its
// position. The instrument owns one list for its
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
// Locking: the list is published (patterns/PublishedList.h): the render
// road and the sends read it without a lock; edits hold the list's writer
// lock, publish the new list and return once no walk sees the old one, so
// a bus taken out is reached by no block when its edit returns.
//
// The list must outlive every module that was given its instrument: the
// instrument releases its modules before the list goes.
//
// Threads: edits on the UI thread under the writer lock (a Corvane::Mutex the
// audio thread never takes); the render road and the bus sends on the audio
// thread, and lookups on any thread, without a lock.

#include "src/products/vykEngine/EffectsBus.h"

#include "patterns/PublishedList.h"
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

    // Keeps the hub; every bus is started on it (it attaches its buffers
    // and starts its effects).
    void start(Corvane::LocalEvents* events);
    // Every bus is stopped (its effects stop, it drops the hub); the hub is
    // forgotten.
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
    // The bus at `index` leaves the list (the gap closes, every later bus
    // takes its new position as index), then, once no block reaches it,
    // releases its effects and is deleted. False for an index outside the
    // list.
    bool removeBus(int index);
    // The first bus that holds a module with `uid` removes and releases it.
    // False when none does.
    bool removePlugin(const std::string& uid);
    // The list empties; then every bus releases its effects and is deleted.
    void clear();

    // --- Lookups -----------------------------------------------------------------

    std::size_t getNumBuses() const;
    // The bus at `index`, or null (the pointer stays valid while the bus is
    // in the list).
    EffectsBus* getBus(int index) const;
    // The writer lock (edits).
    Corvane::Mutex& getLock() const RETURN_CAPABILITY(lock) { return lock; }
    VykInstrument* getInstrument() const { return instrument; }
    Corvane::LocalEvents* getEvents() const { return events; }

    // --- Render road (audio thread, without a lock) ------------------------------

    // Every enabled bus clears its input for the piece.
    void beginPiece(int frames);
    // Every enabled bus, in order, processes its input and, when an effect
    // ran or the layers left sound in the output (outputSilent false), adds
    // it into the outputs at `offset` (see EffectsBus::renderInto). True when
    // any bus mixed.
    bool renderInto(float** outputs, int offset, int frames, bool outputSilent);
    // Every enabled bus hands the message to its effects that run.
    void handleEvent(char* midiData);
    // f(effect) for every effect of every bus, as the audio thread's walks
    // see them.
    template <class F>
    void applyToAllEffects(F f) const {
        for (EffectsBus* bus : walk()) bus->applyToAllPlugins(f);
    }
    // Every enabled bus ticks its effects.
    void krateProcessing();
    // Every bus's effects clear what they still sound.
    void clearSound();
    // All sound off: the outgoing road of the buses (EffectsBus), as above:
    // every bus's effects hand what they sound to their outgoing voices;
    // per piece, every enabled bus clears its outgoing input, the layers'
    // outgoing roads send into it, and it renders into the outputs; once
    // that road has faded out, the outgoing voices let go.
    void takeOutgoingSound();
    void beginOutgoingPiece(int frames);
    bool renderOutgoingInto(float** outputs, int offset, int frames, bool outputSilent);
    void endOutgoingSound();
    // Every bus's effects hear the host's tempo (VykPlugin::followHostTempo).
    void followHostTempo(float bpm);

    // A send's access to its bus while it renders (audio thread): the bus of
    // that number (null when there is none), reachable for the life of the
    // access.
    class SendTarget {
    public:
        SendTarget(EffectsBusList* list, int index);
        SendTarget(const SendTarget&) = delete;
        SendTarget& operator=(const SendTarget&) = delete;
        EffectsBus* get() const { return bus; }

    private:
        Corvane::PublishedList<EffectsBus>::Reader buses;
        EffectsBus* bus = nullptr;
    };

private:
    // The empty list a send without a list reads.
    static const Corvane::PublishedList<EffectsBus>& noBuses();
    // The buses for a walk, as published.
    Corvane::PublishedList<EffectsBus>::Reader walk() const {
        return Corvane::PublishedList<EffectsBus>::Reader(published);
    }

    VykInstrument* instrument;
    Corvane::InternalPluginRegistry* registry;
    Corvane::LocalEvents* events = nullptr;
    mutable Corvane::Mutex lock;
    std::vector<EffectsBus*> buses GUARDED_BY(lock);
    // What walks read: `buses` as of its last change.
    Corvane::PublishedList<EffectsBus> published;
};

}  // namespace Vyk
