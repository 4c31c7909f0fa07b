#pragma once
// A queue of runnables posted from any thread and run by one consuming
// thread, with a policy for the full queue and a check of the consumer.
//
// Template arguments: the ring (MultipleWritersQueue<Poco::Runnable*>), the
// deletion policy (what becomes of a runnable once it has run; InstantDelete
// deletes it) and the checker that tells whether the calling thread is the
// consumer (UiThreadRunnableChecker for the global UI-thread queue).
//
// No thread but the consumer ever waits for room. When the ring is full,
// onQueueFull() decides: on the consuming thread the queue is drained on the
// spot (the pending runnables run before the new one is stored); on any
// other thread the runnable is given up at once: released without running,
// and counted (droppedCount). Posters whose calls must not be lost keep
// their own record of what is pending and post at most one runnable for it
// (the plug-in object's parameter, tempo and chunk notices do without the
// queue altogether).
//
// Threads: callRunnableAsync and notifyEvent from any thread (no lock: the
// ring is lock-free; a full ring drains on the spot on the consumer and
// gives the runnable up on any other thread, so no poster waits);
// processQueue on the consuming thread only, without a lock.

#include "patterns/CaughtFailure.h"
#include "patterns/EventRunnableAdaptor.h"

#include <Poco/BasicEvent.h>
#include <Poco/Runnable.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace Corvane {

// Deletes each runnable right after it has run.
struct InstantDelete {
    void operator()(Poco::Runnable* runnable) const { delete runnable; }
};

template <class Ring, class DeletePolicy, class Checker>
class AsyncRunnableQueue {
public:
    explicit AsyncRunnableQueue(uint32_t capacity) : _ring(capacity) {}

    // Runnables still queued are released without running.
    virtual ~AsyncRunnableQueue() {
        Poco::Runnable* runnable = nullptr;
        while (_ring.pop(runnable))
            DeletePolicy()(runnable);
    }
    AsyncRunnableQueue(const AsyncRunnableQueue&) = delete;
    AsyncRunnableQueue& operator=(const AsyncRunnableQueue&) = delete;

    // The ring is full: true to try again, false to give the runnable up.
    // Here the consuming thread drains the queue and tries again; any other
    // thread gives up at once.
    virtual bool onQueueFull() {
        if (!Checker()())
            return false;
        processQueue();
        return true;
    }

    // Called after each runnable has run, before it is released.
    virtual void ack(Poco::Runnable* runnable) { (void)runnable; }

    // Any thread: queues a runnable; the queue owns it from now on. False
    // when it was given up (full, off the consuming thread): it was released
    // without running and counted.
    bool callRunnableAsync(Poco::Runnable* runnable) {
        if (_ring.push(runnable, [this] { return onQueueFull(); }))
            return true;
        _dropped.fetch_add(1, std::memory_order_relaxed);
        DeletePolicy()(runnable);
        return false;
    }

    // How many runnables a full queue gave up since it was made.
    uint64_t droppedCount() const { return _dropped.load(std::memory_order_relaxed); }

    // Raises event with sender and a copy of argument on the consuming thread:
    // at once when the caller is that thread and forceAsync is false,
    // otherwise through an EventRunnableAdaptor posted to this queue.
    template <class TArgs, class TMutex>
    void notifyEvent(Poco::BasicEvent<TArgs, TMutex>& event, const void* sender,
                     const std::remove_const_t<TArgs>& argument, bool forceAsync = false) {
        if (!forceAsync && Checker()()) {
            std::remove_const_t<TArgs> copy(argument);
            event.notify(sender, copy);
        } else {
            callRunnableAsync(new EventRunnableAdaptor<TArgs, TMutex>(&event, sender, argument));
        }
    }

    // The consumer: runs every queued runnable in posting order, then
    // releases it. A runnable that throws is reported (logCaughtFailure),
    // released all the same, and the drain goes on with the next one.
    // Runnables posted meanwhile run too.
    void processQueue() {
        Poco::Runnable* runnable = nullptr;
        while (_ring.pop(runnable)) {
            try {
                runnable->run();
            } catch (...) {
                Corvane::logCaughtFailure("A queued runnable");
            }
            ack(runnable);
            DeletePolicy()(runnable);
        }
    }

    bool isEmpty() const { return _ring.isEmpty(); }
    uint32_t capacity() const { return _ring.capacity(); }

protected:
    Ring _ring;
    std::atomic<uint64_t> _dropped{0};
};

}  // namespace Corvane
