#pragma once
// A queue of runnables posted from any thread and run by one consuming
// thread, with a policy for the full queue and a check of the consumer.
//
// Template arguments: the ring (MultipleWritersQueue<Poco::Runnable*>), the
// deletion policy (what becomes of a runnable once it has run; InstantDelete
// deletes it) and the checker that tells whether the calling thread is the
// consumer (UiThreadRunnableChecker for the global UI-thread queue).
//
// Nothing posted is ever dropped. When the ring is full, onQueueFull() runs
// and the poster tries again: on the consuming thread the queue is drained on
// the spot (the pending runnables run before the new one is stored), on any
// other thread the poster sleeps 1 ms.
//
// Threads: callRunnableAsync and notifyEvent from any thread (the ring's
// writers' mutex; a full ring drains on the spot on the consumer and waits 1 ms
// at a time on any other thread, so a poster may wait); processQueue on the
// consuming thread only, without a lock.

#include "patterns/CaughtFailure.h"
#include "patterns/EventRunnableAdaptor.h"

#include <Poco/BasicEvent.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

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
    explicit AsyncRunnableQueue(uint32_t capacity, bool blocking = false)
        : _ring(capacity, blocking) {}

    // Runnables still queued are released without running.
    virtual ~AsyncRunnableQueue() {
        Poco::Runnable* runnable = nullptr;
        while (_ring.pop(runnable))
            DeletePolicy()(runnable);
    }
    AsyncRunnableQueue(const AsyncRunnableQueue&) = delete;
    AsyncRunnableQueue& operator=(const AsyncRunnableQueue&) = delete;

    // The ring is full: drain it on the consuming thread, else wait 1 ms.
    virtual void onQueueFull() {
        if (Checker()())
            processQueue();
        else
            Poco::Thread::sleep(1);
    }

    // Called after each runnable has run, before it is released.
    virtual void ack(Poco::Runnable* runnable) { (void)runnable; }

    // Any thread: queues a runnable; the queue owns it from now on.
    void callRunnableAsync(Poco::Runnable* runnable) {
        _ring.push(runnable, [this] { onQueueFull(); });
    }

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
};

}  // namespace Corvane
