#pragma once
// The global UI-thread queue: the process-wide road from any thread to the
// UI thread. A singleton (patterns/Singleton.h); its constructor creates the
// UI timer if needed and schedules its drain there with interval 0, so what
// is posted runs at the next 100 ms tick, in posting order, on the UI thread.
//
//     // any thread; the queue owns the runnable from now on
//     Corvane::GlobalEventsQueue::instance().callRunnableAsync(new MyRunnable(...));
//
//     // raise an event on the UI thread: at once when already there (unless
//     // forceAsync), otherwise posted with a copy of the argument
//     Corvane::GlobalEventsQueue::instance().notifyEvent(hub->tempoChanged, this, 120.f, false);
//
// 10240 slots, at most 10239 runnables pending. When it is full, the UI
// thread drains it on the spot; any other thread never waits: its runnable
// is given up (released without running) and counted, and the next drain
// writes how many were given up to the system log. Parameter changes, tempo
// changes and state chunks from the host's other threads do not take this
// queue (the plug-in object keeps them as notices drained on the UI timer),
// so a host that floods the plug-in with them cannot fill it.
// suspend() takes the drain off the UI timer and runs every pending runnable
// at once on the calling thread; resume() schedules the drain again; a flush
// is suspend() then resume().
//
// Threads: callRunnableAsync and notifyEvent from any thread (no lock: a
// lock-free ring of many writers; a full queue drains on the UI thread and
// gives the runnable up elsewhere; the audio thread uses the plug-in's
// audio-to-UI ring instead, as it must not allocate); the drain, suspend and
// resume on the UI thread.

#include "patterns/AsyncRunnableQueue.h"
#include "patterns/MultipleWritersQueue.h"
#include "patterns/Singleton.h"
#include "patterns/ThreadIdentity.h"

#include <Poco/Runnable.h>

namespace Corvane {

using UiRunnableQueue =
    AsyncRunnableQueue<MultipleWritersQueue<Poco::Runnable*>, InstantDelete, UiThreadRunnableChecker>;

class GlobalEventsQueue : public UiRunnableQueue {
    CORVANE_SINGLETON(GlobalEventsQueue)
public:
    static constexpr uint32_t kCapacity = 10240;

    // The drain, called by the UI timer on every tick; answers true.
    bool periodicUpdate(void*& userData);

    void suspend();
    void resume();

private:
    GlobalEventsQueue();
    ~GlobalEventsQueue() override;
    // Writes to the system log how many runnables were given up since the
    // last report, when any were.
    void reportDropped();

    uint64_t reportedDrops = 0;
};

}  // namespace Corvane
