#pragma once
// A recursive mutex: the thread that holds it may enter again, and must leave
// as often as it entered.

#include <pthread.h>

class CrossPlatformCriticalSection {
public:
    CrossPlatformCriticalSection();
    ~CrossPlatformCriticalSection();
    CrossPlatformCriticalSection(const CrossPlatformCriticalSection&) = delete;
    CrossPlatformCriticalSection& operator=(const CrossPlatformCriticalSection&) = delete;

    void enter();
    void leave();
    // True when the lock was taken (always, when this thread holds it already).
    bool tryenter();

private:
    pthread_mutex_t _mutex;
};
