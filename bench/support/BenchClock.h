// The clocks a bench's host reads and keeps to: the calling thread's and
// the process's processor time, the monotonic clock and sleeps to a moment
// on it, what the kernel counts of the calling thread, and its scheduling.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

namespace BenchClock {

// Seconds on `clock`.
inline double seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The calling thread's processor time.
inline double threadSeconds() { return seconds(CLOCK_THREAD_CPUTIME_ID); }

// The processor time of every thread of the process.
inline double processSeconds() { return seconds(CLOCK_PROCESS_CPUTIME_ID); }

// Wall time that no change of the system's clock moves.
inline double now() { return seconds(CLOCK_MONOTONIC); }

// Sleeps until `at` (in now()'s seconds), whatever signal comes meanwhile.
inline void sleepUntil(double at) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(at);
    t.tv_nsec = static_cast<long>((at - double(t.tv_sec)) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
    }
}

// A host's period: `next` (on the monotonic clock) moved on by `periodNs`,
// and a sleep until then. Periods kept so do not drift by the time the
// blocks take.
inline void sleepToNextPeriod(timespec& next, long periodNs) {
    next.tv_nsec += periodNs;
    while (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
}

inline rusage threadUsage() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u;
}

// The times the calling thread was taken off its core.
inline long preemptions() { return threadUsage().ru_nivcsw; }

// The times it gave its core up: a wait for a lock, a condition, the disk.
inline long voluntarySwitches() { return threadUsage().ru_nvcsw; }

// Its page faults, minor and major.
inline long pageFaults() {
    const rusage u = threadUsage();
    return u.ru_minflt + u.ru_majflt;
}

// The calling thread at real-time priority (SCHED_FIFO), as a host's audio
// thread runs; false where the system refuses it.
inline bool makeRealtime(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

}  // namespace BenchClock
