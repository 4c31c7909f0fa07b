#pragma once
// A lock-free ring of calls from one thread to another: the road between
// the audio thread and the UI thread.
//
// A message is a delegate, a sender and an argument; draining it calls the
// delegate with them. The ring has one producer thread and one consumer
// thread and takes no lock, so the audio thread never waits on a mutex here.
// The delegate is not copied: whoever posts keeps it alive until the message
// has been handled (a delegate member of the poster). A producer that finds
// the ring full asks onQueueFull what to do: by default it waits until the
// consumer's next drain makes room (waitForRoom: the drain posts a wake
// signal when a producer waits, which never waits itself, so the audio
// thread may be the consumer) and tries again. An owner whose producer must
// never wait (the audio thread) or whose consumer may not run for a long
// time (a suspended host) overrides it: make room itself, or refuse, and
// post then answers false (the message was not queued).
//
// Template arguments: the ring (LockFreeQueue<SimpleAsyncRunnableQueueMessage>)
// and the checker that tells whether the caller is the consuming thread.
//
// A ring destroyed undrained (an instance closing with calls still waiting)
// runs nothing it holds: most delegates belong to posters already gone.
// Only a message posted with selfReleasingSender() is handed back: its
// delegate outlives its poster on purpose and frees itself after its last
// message, so it is disabled and then notified once (it runs nothing).
//
// Threads: post and callAsync on the one producer thread, processQueue on the
// one consumer thread; no lock on either side; a full ring asks onQueueFull
// (the plug-in's audio-thread side gives the message up instead of waiting).

#include "patterns/CaughtFailure.h"
#include "patterns/LockFreeQueue.h"
#include "patterns/ThreadIdentity.h"
#include "patterns/WakeSignal.h"

#include <Poco/AbstractDelegate.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Corvane {

// The sender of a message whose delegate must hear of it even when the ring
// is dropped undrained (see above).
inline const void* selfReleasingSender() {
    static const char tag = 0;
    return &tag;
}

struct SimpleAsyncRunnableQueueMessage {
    Poco::AbstractDelegate<void*>* delegate = nullptr;  // not owned
    const void* sender = nullptr;
    void* argument = nullptr;
};

template <class Ring, class Checker>
class SimpleAsyncRunnableQueue : public Ring {
public:
    explicit SimpleAsyncRunnableQueue(uint32_t capacity) : Ring(capacity) {}
    ~SimpleAsyncRunnableQueue() override {
        SimpleAsyncRunnableQueueMessage message;
        while (Ring::pop(message)) {
            if (message.sender != selfReleasingSender() || !message.delegate)
                continue;
            message.delegate->disable();
            deliver(message.delegate, message.sender, message.argument);
        }
    }

    // The ring is full: true to try again, false to give the message up.
    // Here the producer waits for the consumer's next drain and tries again.
    virtual bool onQueueFull() {
        (void)waitForRoom(std::chrono::milliseconds(100));
        return true;
    }

    // Producer, ring full: returns true once the consumer has made room,
    // false when `most` passed without a drain.
    bool waitForRoom(std::chrono::milliseconds most) {
        // Counted first, looked at again after: a drain that ran in between
        // is seen here, one that runs later sees the count and wakes us.
        _waitingForRoom.fetch_add(1);
        bool room = !Ring::isFull();
        if (!room) room = _room.waitFor(most) || !Ring::isFull();
        _waitingForRoom.fetch_sub(1);
        return room;
    }

    // Producer: appends a message; while the ring is full, onQueueFull
    // decides. True when the message was queued.
    bool post(Poco::AbstractDelegate<void*>* delegate, const void* sender, void* argument) {
        SimpleAsyncRunnableQueueMessage message;
        message.delegate = delegate;
        message.sender = sender;
        message.argument = argument;
        while (!Ring::push(message))
            if (!onQueueFull())
                return false;
        return true;
    }

    // On the consuming thread, calls the delegate at once; on any other
    // thread, posts the message for the consumer's next drain. False when
    // the message was given up (post).
    bool callAsync(Poco::AbstractDelegate<void*>* delegate, const void* sender, void* argument) {
        if (Checker()()) {
            deliver(delegate, sender, argument);
            return true;
        }
        return post(delegate, sender, argument);
    }

    // Consumer: calls the delegate of every waiting message in push order.
    // An exception from a delegate is reported (logCaughtFailure, only
    // counted when the consumer is the audio thread) and the drain goes on.
    void processQueue() {
        SimpleAsyncRunnableQueueMessage message;
        bool drained = false;
        while (Ring::pop(message)) {
            drained = true;
            deliver(message.delegate, message.sender, message.argument);
        }
        if (!drained) return;
        // The room made is seen before the count of waiting producers is.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (_waitingForRoom.load() > 0) _room.post();
    }

private:
    static void deliver(Poco::AbstractDelegate<void*>* delegate, const void* sender, void* argument) {
        if (!delegate)
            return;
        try {
            delegate->notify(sender, argument);
        } catch (...) {
            Corvane::logCaughtFailure("A posted call");
        }
    }

    // A producer waiting for room, and its wake.
    std::atomic<int> _waitingForRoom{0};
    WakeSignal _room;
};

// The plug-in object's two rings: audio thread to UI thread (drained on the
// UI timer) and UI thread to audio thread (drained at every block).
using AudioToUiQueue =
    SimpleAsyncRunnableQueue<LockFreeQueue<SimpleAsyncRunnableQueueMessage>, UiThreadRunnableChecker>;
using UiToAudioQueue =
    SimpleAsyncRunnableQueue<LockFreeQueue<SimpleAsyncRunnableQueueMessage>, AudioThreadRunnableChecker>;

}  // namespace Corvane
