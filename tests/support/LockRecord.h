#pragma once
// Records the locks a thread takes and the waits it makes on them, to prove
// that code takes none:
//
//     TestSupport::ScopedLockRecord locks;   // on the thread to watch
//     module->processReplacing(...);
//     EXPECT_EQ(locks.count(), 0u) << locks.describe();
//
// Linking the test support library puts recording versions of the POSIX
// lock and wait calls in front of the C library's: mutexes (lock, try, timed
// lock), read-write locks, spin locks, condition waits and semaphore waits.
// Each forwards to the call it stands for (the C library's, or a
// sanitizer's). A lock counts whether it was free or not, and so does a try
// that fails: the thread reached for a lock another thread may hold. A
// condition or semaphore wait counts as a wait.
//
// The first kMaxRemembered distinct locks of a record are remembered with
// the calls that first took each, whether it was ever taken by a call that
// waits (not only tried), so that a failure names where each was taken. The
// locks that other threads take are recorded apart (LocksOfThreads), so
// that a test can tell whether any lock the watched thread waits for is one
// another thread may hold. A lock of a
// priority-inheriting mutex is marked as such: the one kind of lock that the
// audio thread may wait on by design (a reverb's tail job its worker has
// under way).
//
// Not under ThreadSanitizer: its own versions of these calls must stay in
// front of the C library's, and there recording() is false and records stay
// empty.
//
// Threads: each thread keeps its own record; a ScopedLockRecord reads the
// record of the thread that made it, and only one at a time per thread.

#include <cstddef>
#include <string>
#include <vector>

namespace TestSupport {

// Whether this build records locks (false under ThreadSanitizer).
bool recordingLocks();

class ScopedLockRecord {
public:
    static constexpr std::size_t kMaxRemembered = 256;
    static constexpr int kFramesKept = 8;

    struct Lock {
        const void* object;      // the mutex, lock, condition or semaphore
        const void* takenAt;     // the code that first took it
        std::size_t times;       // locks and waits on it since the record began
        bool wait;               // a condition or semaphore wait
        bool inheritsPriority;   // a priority-inheriting mutex
        bool blocking;           // taken at least once by a call that waits while it is held
        std::vector<const void*> stack;  // the calls that first took it, innermost first
    };

    // Starts the calling thread's record afresh.
    ScopedLockRecord();
    ~ScopedLockRecord();
    ScopedLockRecord(const ScopedLockRecord&) = delete;
    ScopedLockRecord& operator=(const ScopedLockRecord&) = delete;

    // Locks and waits of this thread since construction.
    std::size_t count() const;
    // Of those, the tries (which never wait), and the tries that found the
    // lock held (the thread did without what it guards).
    std::size_t tries() const;
    std::size_t failedTries() const;
    // Whether more distinct locks came than are remembered.
    bool overflowed() const;
    // The thread's waits (voluntary context switches) inside locks of
    // priority-inheriting mutexes since construction.
    std::size_t waitsInInheritingLocks() const;
    // The distinct ones (the first kMaxRemembered); allocates, so read them
    // after the code watched.
    std::vector<Lock> locks() const;
    // One line per lock: its object, how often, where it was first taken
    // (the function when the executable exports its name).
    static std::string describe(const std::vector<Lock>& locks);
    std::string describe() const { return describe(locks()); }
};

class LocksOfThreads {
public:
    static constexpr std::size_t kCapacity = std::size_t(1) << 14;

    // Starts an empty record (one at a time in a process).
    LocksOfThreads();
    ~LocksOfThreads();
    LocksOfThreads(const LocksOfThreads&) = delete;
    LocksOfThreads& operator=(const LocksOfThreads&) = delete;

    // Made on a thread, it makes that thread's locks count until it goes.
    class Participant {
    public:
        Participant();
        ~Participant();
        Participant(const Participant&) = delete;
        Participant& operator=(const Participant&) = delete;
    };

    // Whether a participant locked, tried or waited on `object`.
    bool contains(const void* object) const;
    // Whether more distinct objects came than the record holds.
    bool overflowed() const;
};

}  // namespace TestSupport
