/*
 * Defines the pthread and semaphore calls that lock or wait in front of the C library's, so that
 * each call is noted before it is forwarded to the real one. A note goes into a plain per-thread
 * record, which ScopedLockRecord resets and reads on its own thread, and, for threads marked as
 * participants, also into a process-wide table that LocksOfThreads clears and searches. Recording
 * runs inside lock calls, so it must not lock or allocate itself; where a helper might, a
 * per-thread counter keeps those nested calls out of the record. Under ThreadSanitizer the
 * replacements are left out and recordingLocks() says so.
 */
#include "support/LockRecord.h"
#include "support/Sanitizers.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <sys/resource.h>
#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdint>

namespace {

using TestSupport::ScopedLockRecord;

constexpr int kFrames = ScopedLockRecord::kFramesKept;

// One distinct object of a thread's record. `takenAt`, `stack`, `wait` and `inheritsPriority` stay
// as the first call left them; later calls change only `times` and `blocking`.
struct Entry {
    const void* object;
    const void* takenAt;
    std::size_t times;
    bool wait;
    bool inheritsPriority;
    bool blocking;
    int frames;
    void* stack[kFrames];
};

// Plain data, zero at every thread's start: reading it needs no
// initialisation call, which may itself lock.
struct ThreadRecord {
    // Counts each noted call, repeats and objects that found no room included. Locking A three
    // times and B once gives a count of 4 and 2 distinct entries.
    std::size_t count;
    std::size_t tries;
    // Raised by pthread_mutex_trylock alone; failed tries of other kinds of lock are not counted
    // here.
    std::size_t failedTries;
    std::size_t inheritingWaits;
    std::size_t distinct;
    bool overflowed;
    bool participating;
    // Above zero while the recording itself calls something that may lock. Calls made meanwhile
    // are still forwarded, but not noted.
    int inside;
    Entry entries[ScopedLockRecord::kMaxRemembered];
};

// One per thread, so it is read and written without synchronisation; a ScopedLockRecord sees only
// the calls of the thread that asks it.
thread_local ThreadRecord record;

// The objects the participants of the LocksOfThreads alive locked: an open
// table filled by compare-and-swap, so that recording neither locks nor
// allocates.
std::atomic<const void*> sharedObjects[TestSupport::LocksOfThreads::kCapacity];
std::atomic<bool> sharedOverflow{false};

// Mixes the address before cutting it down, as aligned addresses share their low bits. The mask
// stays within the table and reaches all its slots only if kCapacity is a power of two.
std::size_t slotOf(const void* object) {
    std::uintptr_t h = reinterpret_cast<std::uintptr_t>(object);
    h ^= h >> 17;
    h *= 0x9E3779B97F4A7C15ull;
    return std::size_t(h >> 20) & (TestSupport::LocksOfThreads::kCapacity - 1);
}

// Puts the object into the first free slot from its own onwards, wrapping at the end, or stops
// where it is already held.
void addShared(const void* object) {
    std::size_t slot = slotOf(object);
    for (std::size_t probe = 0; probe < TestSupport::LocksOfThreads::kCapacity; ++probe) {
        std::atomic<const void*>& entry = sharedObjects[slot];
        const void* seen = entry.load(std::memory_order_relaxed);
        if (seen == object) return;
        // A failed exchange loads into `seen` what another thread has just stored. If that is the
        // same object the work is done; otherwise the search goes on at the next slot.
        if (!seen && entry.compare_exchange_strong(seen, object)) return;
        if (seen == object) return;
        slot = (slot + 1) & (TestSupport::LocksOfThreads::kCapacity - 1);
    }
    // The search passed each slot without finding room, so the object is missing from the table
    // and a false from contains() no longer proves that it was not locked.
    sharedOverflow.store(true);
}

// `blocking`: the call waits while the object is held (a lock, not a try).
void note(const void* object, const void* at, bool wait, bool inheritsPriority, bool blocking = true) {
    ThreadRecord& r = record;
    if (r.inside) return;  // a lock the recording itself causes (the first lookup)
    if (r.participating) addShared(object);
    ++r.count;
    if (!blocking && !wait) ++r.tries;
    for (std::size_t i = 0; i < r.distinct; ++i) {
        if (r.entries[i].object == object) {
            ++r.entries[i].times;
            // Stays true once a single call could block, so "tries only" in the message holds for
            // all calls noted on that object.
            r.entries[i].blocking = r.entries[i].blocking || blocking;
            return;
        }
    }
    // A new object no longer fits: it is still counted above, but locks() will not list it.
    if (r.distinct >= ScopedLockRecord::kMaxRemembered) r.overflowed = true;
    if (r.distinct < ScopedLockRecord::kMaxRemembered) {
        Entry& e = r.entries[r.distinct++];
        e = Entry{object, at, 1, wait, inheritsPriority, blocking, 0, {}};
        // Where it was taken, for the message (the first time only).
        ++r.inside;
        // backtrace may lock, and that call would come back to note(); the raised `inside` makes
        // it return at once.
        e.frames = backtrace(e.stack, kFrames);
        --r.inside;
    }
}

// The unwinder loads its library at the first backtrace: done here, before
// any thread records.
const int warmed = [] {
    void* frames[1];
    return backtrace(frames, 1);
}();

}  // namespace

namespace TestSupport {

// Starts this thread's record afresh, so a second ScopedLockRecord on the same thread also wipes
// what an earlier one has gathered. The old entries need no clearing, since only the first
// `distinct` are read.
ScopedLockRecord::ScopedLockRecord() {
    record.count = 0;
    record.tries = 0;
    record.failedTries = 0;
    record.inheritingWaits = 0;
    record.distinct = 0;
    record.overflowed = false;
}

ScopedLockRecord::~ScopedLockRecord() = default;

std::size_t ScopedLockRecord::count() const { return record.count; }

std::size_t ScopedLockRecord::tries() const { return record.tries; }

std::size_t ScopedLockRecord::failedTries() const { return record.failedTries; }

bool ScopedLockRecord::overflowed() const { return record.overflowed; }

std::size_t ScopedLockRecord::waitsInInheritingLocks() const { return record.inheritingWaits; }

std::vector<ScopedLockRecord::Lock> ScopedLockRecord::locks() const {
    // Copied first: the vector's allocation must not be recorded in between.
    Entry copy[kMaxRemembered];
    // Fixed before anything allocates: locks taken by the allocations below may add entries to the
    // live record, but not to this copy.
    const std::size_t n = record.distinct;
    std::copy(record.entries, record.entries + n, copy);
    std::vector<Lock> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(Lock{copy[i].object, copy[i].takenAt, copy[i].times, copy[i].wait, copy[i].inheritsPriority,
                           copy[i].blocking, std::vector<const void*>(copy[i].stack, copy[i].stack + copy[i].frames)});
    return out;
}

namespace {

// "function+0x.." when the executable exports the function's name, else
// "file+0x.." (addr2line -Cfie <file> 0x.. names it).
std::string place(const void* address) {
    Dl_info info{};
    const char* where = "?";
    std::uintptr_t offset = 0;
    // Gives the distance from the symbol's start, or from the file's load address if no symbol is
    // known. A function at 0x4010 and an address of 0x4036 give "name+0x26".
    if (dladdr(address, &info) != 0) {
        if (info.dli_sname) {
            where = info.dli_sname;
            offset = std::uintptr_t(address) - std::uintptr_t(info.dli_saddr);
        } else if (info.dli_fname) {
            where = info.dli_fname;
            offset = std::uintptr_t(address) - std::uintptr_t(info.dli_fbase);
        }
    }
    char text[512];
    std::snprintf(text, sizeof text, "%s+0x%zx", where, std::size_t(offset));
    return text;
}

}  // namespace

LocksOfThreads::LocksOfThreads() {
    // The table is shared by the whole process, so clear it before any participant starts; making
    // another LocksOfThreads discards what was gathered so far.
    for (std::atomic<const void*>& entry : sharedObjects) entry.store(nullptr, std::memory_order_relaxed);
    sharedOverflow.store(false);
}

LocksOfThreads::~LocksOfThreads() = default;

// Marks the thread that runs this constructor, so the object must also be destroyed on that
// thread. It is a flag and not a count: the end of an inner Participant ends the outer one's
// recording too.
LocksOfThreads::Participant::Participant() { record.participating = true; }

LocksOfThreads::Participant::~Participant() { record.participating = false; }

bool LocksOfThreads::contains(const void* object) const {
    std::size_t slot = slotOf(object);
    for (std::size_t probe = 0; probe < kCapacity; ++probe) {
        const void* seen = sharedObjects[slot].load();
        if (seen == object) return true;
        // An empty slot ends the search, because addShared would have used it for this object.
        // This works as long as single entries are never removed.
        if (!seen) return false;
        slot = (slot + 1) & (kCapacity - 1);
    }
    return false;
}

bool LocksOfThreads::overflowed() const { return sharedOverflow.load(); }

std::string ScopedLockRecord::describe(const std::vector<Lock>& locks) {
    std::string text;
    for (const Lock& lock : locks) {
        // Holds only the fixed part of the message; names of places can be long and are appended
        // to the string instead.
        char line[160];
        std::snprintf(line, sizeof line, "%s %p %zu time(s)%s%s, first taken at ", lock.wait ? "wait on" : "lock of",
                      lock.object, lock.times, lock.inheritsPriority ? " (priority-inheriting)" : "",
                      lock.blocking || lock.wait ? "" : " (tries only)");
        text += line;
        text += place(lock.takenAt);
        // The callers (the first frame is the recording itself).
        for (std::size_t i = 2; i < lock.stack.size(); ++i) text += " < " + place(lock.stack[i]);
        text += "\n";
    }
    return text;
}

#if PLUMROSE_TEST_TSAN
bool recordingLocks() { return false; }
#else
bool recordingLocks() { return true; }
#endif

}  // namespace TestSupport

#if !PLUMROSE_TEST_TSAN

namespace {

// The definition this file stands in front of: the next one after the
// executable (the C library's, or a sanitizer's). Looked up at the first
// call, without a lock of its own (a lookup made twice finds the same).
template <class F>
F next(std::atomic<F>& cached, const char* name) {
    F f = cached.load(std::memory_order_acquire);
    if (f) return f;
    // dlsym may lock, which would lead back into these replacements; with `inside` raised, such
    // calls are not noted.
    ++record.inside;
    f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    --record.inside;
    cached.store(f, std::memory_order_release);
    return f;
}

// glibc marks a priority-inheriting mutex in its kind (its
// PTHREAD_MUTEX_PRIO_INHERIT_NP bit).
bool inheritsPriority(const pthread_mutex_t* mutex) { return (mutex->__data.__kind & 0x20) != 0; }

// How often this thread has given up the processor of its own accord, as it does when it sleeps on
// a lock. Only the difference of two readings is of use.
std::size_t voluntarySwitches() {
    rusage usage{};
    return getrusage(RUSAGE_THREAD, &usage) == 0 ? std::size_t(usage.ru_nvcsw) : 0;
}

using MutexCall = int (*)(pthread_mutex_t*);
using MutexTimedCall = int (*)(pthread_mutex_t*, const timespec*);
using ReadWriteCall = int (*)(pthread_rwlock_t*);
using SpinCall = int (*)(pthread_spinlock_t*);
using ConditionCall = int (*)(pthread_cond_t*, pthread_mutex_t*);
using ConditionTimedCall = int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
using ConditionClockCall = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*);
using SemaphoreCall = int (*)(sem_t*);
using SemaphoreTimedCall = int (*)(sem_t*, const timespec*);
using SemaphoreClockCall = int (*)(sem_t*, clockid_t, const timespec*);

// Ends a replacement by calling the real function. The static pointer belongs to the function the
// macro is expanded in, so each call caches its own lookup.
#define PLUMROSE_FORWARD(Type, name, ...) \
    static std::atomic<Type> real{nullptr}; \
    return next(real, #name)(__VA_ARGS__)

}  // namespace

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    const bool inheriting = inheritsPriority(mutex);
    // The return address is taken here and not in note(), where it would name this function
    // instead of its caller. The note comes before the real call, so a lock that never returns is
    // recorded as well.
    note(mutex, __builtin_return_address(0), false, inheriting);
    static std::atomic<MutexCall> real{nullptr};
    // Ordinary mutexes skip the two getrusage calls, which would add a cost to each lock.
    if (!inheriting) return next(real, "pthread_mutex_lock")(mutex);
    // The thread's waits inside the lock, told apart from any other.
    const std::size_t before = voluntarySwitches();
    const int result = next(real, "pthread_mutex_lock")(mutex);
    // Adds only the switches between the two readings, so sleeps elsewhere in the thread do not
    // count. A reading of 7 before and 9 after adds 2.
    record.inheritingWaits += voluntarySwitches() - before;
    return result;
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    note(mutex, __builtin_return_address(0), false, inheritsPriority(mutex), false);
    static std::atomic<MutexCall> real{nullptr};
    const int result = next(real, "pthread_mutex_trylock")(mutex);
    // The try itself was noted whether or not it succeeds. Tries made by the recording are left
    // out here, as note() leaves them out.
    if (result != 0 && !record.inside) ++record.failedTries;
    return result;
}

int pthread_mutex_timedlock(pthread_mutex_t* mutex, const struct timespec* until) {
    // Counts as blocking, not as a try, since it may wait until the deadline.
    note(mutex, __builtin_return_address(0), false, inheritsPriority(mutex));
    PLUMROSE_FORWARD(MutexTimedCall, pthread_mutex_timedlock, mutex, until);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
    note(lock, __builtin_return_address(0), false, false);
    PLUMROSE_FORWARD(ReadWriteCall, pthread_rwlock_rdlock, lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
    note(lock, __builtin_return_address(0), false, false);
    PLUMROSE_FORWARD(ReadWriteCall, pthread_rwlock_wrlock, lock);
}

int pthread_rwlock_tryrdlock(pthread_rwlock_t* lock) {
    note(lock, __builtin_return_address(0), false, false, false);
    PLUMROSE_FORWARD(ReadWriteCall, pthread_rwlock_tryrdlock, lock);
}

int pthread_rwlock_trywrlock(pthread_rwlock_t* lock) {
    note(lock, __builtin_return_address(0), false, false, false);
    PLUMROSE_FORWARD(ReadWriteCall, pthread_rwlock_trywrlock, lock);
}

int pthread_spin_lock(pthread_spinlock_t* lock) {
    // The cast drops the volatile of pthread_spinlock_t, without which the pointer would not
    // convert to the plain one note() takes.
    note(const_cast<const int*>(lock), __builtin_return_address(0), false, false);
    PLUMROSE_FORWARD(SpinCall, pthread_spin_lock, lock);
}

int pthread_spin_trylock(pthread_spinlock_t* lock) {
    note(const_cast<const int*>(lock), __builtin_return_address(0), false, false, false);
    PLUMROSE_FORWARD(SpinCall, pthread_spin_trylock, lock);
}

int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
    // Notes the condition as the object waited on; the mutex passed along is not noted here.
    note(condition, __builtin_return_address(0), true, false);
    PLUMROSE_FORWARD(ConditionCall, pthread_cond_wait, condition, mutex);
}

int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* until) {
    note(condition, __builtin_return_address(0), true, false);
    PLUMROSE_FORWARD(ConditionTimedCall, pthread_cond_timedwait, condition, mutex, until);
}

int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* until) {
    note(condition, __builtin_return_address(0), true, false);
    PLUMROSE_FORWARD(ConditionClockCall, pthread_cond_clockwait, condition, mutex, clock, until);
}

int sem_wait(sem_t* semaphore) {
    // Noted as a wait even if the semaphore is free and the call returns at once.
    note(semaphore, __builtin_return_address(0), true, false);
    PLUMROSE_FORWARD(SemaphoreCall, sem_wait, semaphore);
}

int sem_timedwait(sem_t* semaphore, const struct timespec* until) {
    note(semaphore, __builtin_return_address(0), true, false);
    PLUMROSE_FORWARD(SemaphoreTimedCall, sem_timedwait, semaphore, until);
}

int sem_clockwait(sem_t* semaphore, clockid_t clock, const struct timespec* until) {
    note(semaphore, __builtin_return_address(0), true, false);
    PLUMROSE_FORWARD(SemaphoreClockCall, sem_clockwait, semaphore, clock, until);
}

}  // extern "C"

#endif
