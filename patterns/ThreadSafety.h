#pragma once
// Locks the compiler checks: what a mutex guards is written on the member,
// and Clang's thread-safety analysis (-Wthread-safety, an error in the
// build) refuses a read or a write of it without the lock held.
//
//     Corvane::Mutex mutex;
//     int count GUARDED_BY(mutex) = 0;
//     void add() { Corvane::Mutex::ScopedLock guard(mutex); ++count; }
//     void addLocked() REQUIRES(mutex) { ++count; }
//
// The attributes expand to nothing for other compilers, so GCC builds the
// same code unchanged. The analysis works one function at a time: a lock
// taken through a type it does not know (std::lock_guard, Poco's scoped
// locks) is invisible to it, so guarded members are reached only through the
// mutexes and scoped locks below. Code that locks on a condition or hands
// a lock across functions says so with NO_THREAD_SAFETY_ANALYSIS on that
// function, and why in a comment.
//
// Threads: the mutexes are plain mutexes; lock waits, tryLock never does.

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define PLUMROSE_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define PLUMROSE_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) PLUMROSE_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY PLUMROSE_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) PLUMROSE_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) PLUMROSE_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) PLUMROSE_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) PLUMROSE_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) PLUMROSE_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) PLUMROSE_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) PLUMROSE_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) PLUMROSE_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS PLUMROSE_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace Corvane {

// Holds a mutex from its construction to its end.
template <class M>
class SCOPED_CAPABILITY ScopedLock {
public:
    explicit ScopedLock(M& mutex) ACQUIRE(mutex) : mutex(mutex) { mutex.lock(); }
    ~ScopedLock() RELEASE() { mutex.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    M& mutex;
};

// Holds a mutex from its construction to its end, and may let go of it and
// take it again in between (unlock() before slow work, lock() after). Its
// end unlocks only when it holds the mutex.
template <class M>
class SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(M& mutex) ACQUIRE(mutex) : mutex(mutex) { mutex.lock(); }
    ~UniqueLock() RELEASE() {
        if (held) mutex.unlock();
    }
    void lock() ACQUIRE() {
        mutex.lock();
        held = true;
    }
    void unlock() RELEASE() {
        held = false;
        mutex.unlock();
    }
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

private:
    M& mutex;
    bool held = true;
};

// A mutex the analysis knows, on a standard mutex type. lock/unlock/try_lock
// also let std::unique_lock and std::condition_variable_any use it (where
// the analysis does not follow).
template <class Impl>
class CAPABILITY("mutex") BasicMutex {
public:
    using ScopedLock = Corvane::ScopedLock<BasicMutex>;
    using UniqueLock = Corvane::UniqueLock<BasicMutex>;

    void lock() ACQUIRE() { impl.lock(); }
    void unlock() RELEASE() { impl.unlock(); }
    bool tryLock() TRY_ACQUIRE(true) { return impl.try_lock(); }
    bool try_lock() TRY_ACQUIRE(true) { return impl.try_lock(); }

private:
    Impl impl;
};

// Non-recursive: the thread that holds it must not lock it again.
using Mutex = BasicMutex<std::mutex>;

// One its holder may lock again (each lock needs its unlock). The analysis
// sees one function at a time: a nested lock in a called function is
// allowed; a second lock in the same function is reported.
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// A condition variable on a Mutex the caller holds. wait() lets go of the
// mutex while it sleeps and holds it again when it returns, so the analysis
// sees the lock held throughout: callers test their condition in a loop in
// their own function (a predicate lambda would be checked as a function of
// its own, without the lock).
//
//     Corvane::Mutex::UniqueLock guard(mutex);
//     while (!ready) condition.wait(mutex);
//
// Wakes may be spurious. notify needs no lock.
class ConditionVariable {
public:
    void wait(Mutex& mutex) REQUIRES(mutex) { condition.wait(mutex); }

    // False when the time passed without a wake.
    template <class Rep, class Period>
    bool waitFor(Mutex& mutex, const std::chrono::duration<Rep, Period>& time) REQUIRES(mutex) {
        return condition.wait_for(mutex, time) == std::cv_status::no_timeout;
    }
    template <class Clock, class Duration>
    bool waitUntil(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& until) REQUIRES(mutex) {
        return condition.wait_until(mutex, until) == std::cv_status::no_timeout;
    }

    void notifyOne() { condition.notify_one(); }
    void notifyAll() { condition.notify_all(); }

private:
    std::condition_variable_any condition;
};

}  // namespace Corvane
