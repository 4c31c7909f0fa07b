/*
 * Implements a recursive lock on a pthread mutex, which is set up in the constructor, destroyed in
 * the destructor, and locked and unlocked by the calls between.
 */
#include "xplatform/CrossPlatformCriticalSection.h"

CrossPlatformCriticalSection::CrossPlatformCriticalSection() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

CrossPlatformCriticalSection::~CrossPlatformCriticalSection() { pthread_mutex_destroy(&_mutex); }

void CrossPlatformCriticalSection::enter() { pthread_mutex_lock(&_mutex); }

void CrossPlatformCriticalSection::leave() { pthread_mutex_unlock(&_mutex); }

// A non-zero result, such as EBUSY, reads as not taken.
bool CrossPlatformCriticalSection::tryenter() { return pthread_mutex_trylock(&_mutex) == 0; }
