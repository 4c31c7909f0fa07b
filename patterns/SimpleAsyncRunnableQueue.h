#pragma once
// A lock-free ring of calls from one thread to another: the road between
// the audio thread and the UI thread.
//
// A message is a delegate, a sender and an argument; draining it calls the
// delegate with them. The ring has one producer thread and one consumer
// thread and takes no lock, so the audio thread never waits on a mutex here.
// The delegate is not copied: whoever posts keeps it alive until the message
// has been handled (a delegate member of the poster). The ring never drops a
// message: a producer that finds it full sleeps 1 ms (onQueueFull) and tries
// again until the consumer has made room, so a producer on the audio thread
// waits while the UI thread does not drain.
//
// Template arguments: the ring (LockFreeQueue<SimpleAsyncRunnableQueueMessage>)
// and the checker that tells whether the caller is the consuming thread.

#include "patterns/LockFreeQueue.h"

#include <Poco/AbstractDelegate.h>
#include <Poco/Thread.h>

#include <cstdint>

namespace Corvane {

struct SimpleAsyncRunnableQueueMessage {
    Poco::AbstractDelegate<void*>* delegate = nullptr;  // not owned
    const void* sender = nullptr;
    void* argument = nullptr;
};

template <class Ring, class Checker>
class SimpleAsyncRunnableQueue : public Ring {
public:
    explicit SimpleAsyncRunnableQueue(uint32_t capacity) : Ring(capacity) {}
    ~SimpleAsyncRunnableQueue() override = default;

    // The ring is full: the producer waits 1 ms before it tries again.
    virtual void onQueueFull() {
        try {
            Poco::Thread::sleep(1);
        } catch (...) {
        }
    }

    // Producer: appends a message, waiting while the ring is full.
    void post(Poco::AbstractDelegate<void*>* delegate, const void* sender, void* argument) {
        SimpleAsyncRunnableQueueMessage message;
        message.delegate = delegate;
        message.sender = sender;
        message.argument = argument;
        while (!Ring::push(message))
            onQueueFull();
    }

    // On the consuming thread, calls the delegate at once; on any other
    // thread, posts the message for the consumer's next drain.
    void callAsync(Poco::AbstractDelegate<void*>* delegate, const void* sender, void* argument) {
        if (Checker()())
            deliver(delegate, sender, argument);
        else
            post(delegate, sender, argument);
    }

    // Consumer: calls the delegate of every waiting message in push order.
    // An exception from a delegate is dropped.
    void processQueue() {
        SimpleAsyncRunnableQueueMessage message;
        while (Ring::pop(message))
            deliver(message.delegate, message.sender, message.argument);
    }

private:
    static void deliver(Poco::AbstractDelegate<void*>* delegate, const void* sender, void* argument) {
        if (!delegate)
            return;
        try {
            delegate->notify(sender, argument);
        } catch (...) {
        }
    }
};

}  // namespace Corvane
