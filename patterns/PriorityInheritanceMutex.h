#pragma once
// A mutex whose holder runs at the priority of the highest thread waiting
// for it (POSIX priority inheritance): a real-time thread that must wait for
// work a lower thread has under way lends that thread its priority for the
// rest of the work, so no thread of middle priority holds both up.
//
// Used where the audio thread may wait for a job a worker has already
// started (the convolution tail jobs); the worker holds it around each job.
// Where the system refuses the protocol it is a plain mutex
// (inheritsPriority() says which).
//
// Threads: any; lock waits, tryLock never does. Not recursive.

#include "patterns/ThreadSafety.h"

#include <pthread.h>

namespace Corvane {

class CAPABILITY("mutex") PriorityInheritanceMutex {
public:
    PriorityInheritanceMutex() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        inherits = pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT) == 0 &&
                   pthread_mutex_init(&mutex, &attributes) == 0;
        if (!inherits) pthread_mutex_init(&mutex, nullptr);
        pthread_mutexattr_destroy(&attributes);
    }
    ~PriorityInheritanceMutex() { pthread_mutex_destroy(&mutex); }
    PriorityInheritanceMutex(const PriorityInheritanceMutex&) = delete;
    PriorityInheritanceMutex& operator=(const PriorityInheritanceMutex&) = delete;

    void lock() ACQUIRE() { pthread_mutex_lock(&mutex); }
    void unlock() RELEASE() { pthread_mutex_unlock(&mutex); }
    bool tryLock() TRY_ACQUIRE(true) { return pthread_mutex_trylock(&mutex) == 0; }
    bool inheritsPriority() const { return inherits; }

    using ScopedLock = Corvane::ScopedLock<PriorityInheritanceMutex>;

private:
    pthread_mutex_t mutex;
    bool inherits = false;
};

}  // namespace Corvane
