#include "patterns/WorkerThread.h"
#include "patterns/CaughtFailure.h"
#include "patterns/FlushToZero.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace Corvane {

WorkerThread::WorkerThread(Options o) : options(std::move(o)) {}

WorkerThread::~WorkerThread() { stop(); }

bool WorkerThread::start(std::function<void()> work) {
    if (thread.joinable() || !work) return false;
    serve = std::move(work);
    stopRequested.store(false, std::memory_order_release);
    {
        // Wakes made since a stop are still to be served.
        Mutex::ScopedLock lock(servedMutex);
        served = servedAtStop;
    }
    running.store(true, std::memory_order_release);
    try {
        thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        running.store(false, std::memory_order_release);
        logCaughtFailure("Starting a worker thread");
        return false;
    }
    pthread_setname_np(thread.native_handle(), options.name.substr(0, 15).c_str());
    return true;
}

void WorkerThread::wake() {
    wakes.fetch_add(1, std::memory_order_acq_rel);
    signal.post();
}

namespace {

// A scheduling as one word, so that a worker never applies the policy of one
// caller with the priority of another.
std::int64_t packScheduling(int policy, int priority) {
    return (std::int64_t(policy) << 32) | std::uint32_t(priority);
}
int policyOf(std::int64_t packed) { return int(packed >> 32); }
int priorityOf(std::int64_t packed) { return int(std::uint32_t(packed)); }

// The calling thread's id in the kernel, asked for once in each thread's
// life (a thread's own variable starts at zero in every new thread, so a
// thread that takes an ended one's place is never mistaken for it).
thread_local pid_t ownThreadId = 0;

pid_t callingThreadId() {
    if (ownThreadId == 0) ownThreadId = pid_t(syscall(SYS_gettid));
    return ownThreadId;
}

// The scheduling of thread `tid` (0: the calling one), packed; false when
// it cannot be read (a thread that has ended).
bool readScheduling(pid_t tid, std::int64_t& packed) {
    int policy = sched_getscheduler(tid);
    if (policy < 0) return false;
    policy &= ~SCHED_RESET_ON_FORK;
    sched_param param{};
    if (sched_getparam(tid, &param) != 0) return false;
    const bool realTime = policy == SCHED_FIFO || policy == SCHED_RR;
    packed = packScheduling(realTime ? policy : SCHED_OTHER, realTime ? param.sched_priority : 0);
    return true;
}

}  // namespace

void WorkerThread::followCaller() {
    if (options.priority != Priority::kBelowAudioThread) return;
    const pid_t self = callingThreadId();
    if (callerThread.load(std::memory_order_acquire) == self) {
        // The thread followed already (every call after a host's first
        // block): the worker reads its scheduling again itself at its next
        // wake, so that a host that raises its audio thread once it runs
        // is followed, and the caller makes no system call.
        if (!followAgain.load(std::memory_order_relaxed)) followAgain.store(true, std::memory_order_release);
        return;
    }
    // A thread not followed before (a host's first block, or a host that
    // renders from another thread now): read here, once.
    std::int64_t now = 0;
    if (!readScheduling(0, now)) return;
    callerThread.store(self, std::memory_order_release);
    if (callerScheduling.exchange(now, std::memory_order_acq_rel) == now) return;
    priorityWanted.store(true, std::memory_order_release);
    // Applied by the worker itself at its next wake: a thread changes only
    // its own scheduling, and the caller never makes a system call that may
    // wait for another thread.
    signal.post();
}

void WorkerThread::applyPriority() {
    if (followAgain.exchange(false, std::memory_order_acq_rel)) {
        // The thread followed called again since the last wake: its
        // scheduling now, read from here.
        std::int64_t now = 0;
        const pid_t caller = callerThread.load(std::memory_order_acquire);
        if (caller > 0 && readScheduling(caller, now) && callerScheduling.exchange(now, std::memory_order_acq_rel) != now)
            priorityWanted.store(true, std::memory_order_release);
    }
    if (!priorityWanted.exchange(false, std::memory_order_acquire)) return;
    const std::int64_t caller = callerScheduling.load(std::memory_order_acquire);
    const int policy = policyOf(caller);
    sched_param param{};
    if (policy == SCHED_FIFO || policy == SCHED_RR) {
        const int minimum = sched_get_priority_min(policy);
        param.sched_priority = std::max(minimum, priorityOf(caller) - options.stepsBelow);
        if (pthread_setschedparam(pthread_self(), policy, &param) == 0) return;
    }
    param.sched_priority = 0;
    (void)pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

void WorkerThread::drain() {
    if (!isRunning()) return;
    const std::uint64_t target = wakes.load(std::memory_order_acquire);
    Mutex::UniqueLock lock(servedMutex);
    while (served < target) servedChanged.wait(servedMutex);
}

bool WorkerThread::drain(std::chrono::milliseconds stall) {
    if (!isRunning()) return true;
    const std::uint64_t target = wakes.load(std::memory_order_acquire);
    Mutex::UniqueLock lock(servedMutex);
    while (served < target) {
        const std::uint64_t seen = progress;
        const auto giveUp = std::chrono::steady_clock::now() + stall;
        while (served < target && progress == seen)
            if (!servedChanged.waitUntil(servedMutex, giveUp) && served < target && progress == seen) return false;
    }
    return true;
}

void WorkerThread::progressed() {
    {
        Mutex::ScopedLock lock(servedMutex);
        ++progress;
    }
    servedChanged.notifyAll();
}

void WorkerThread::stop() {
    if (!thread.joinable()) return;
    stopRequested.store(true, std::memory_order_release);
    if (options.priority == Priority::kIdle) {
        // Whoever stops it waits for its last serve: at idle scheduling a
        // busy machine would keep it from running for as long as it is
        // busy (a host's close waited most of a second on a loaded machine).
        sched_param normal{};
        (void)pthread_setschedparam(thread.native_handle(), SCHED_OTHER, &normal);
    }
    signal.post();
    thread.join();
    running.store(false, std::memory_order_release);
    // Nothing more is served: let go of anyone waiting.
    {
        Mutex::ScopedLock lock(servedMutex);
        servedAtStop = served;
        served = UINT64_MAX;
    }
    servedChanged.notifyAll();
}

void WorkerThread::scheduling(int& policy, int& priority) const {
    policy = SCHED_OTHER;
    priority = 0;
    if (!thread.joinable()) return;
    sched_param param{};
    if (pthread_getschedparam(const_cast<std::thread&>(thread).native_handle(), &policy, &param) == 0)
        priority = param.sched_priority;
}

double WorkerThread::cpuSeconds() const {
    if (!thread.joinable()) return 0.0;
    clockid_t clock;
    if (pthread_getcpuclockid(const_cast<std::thread&>(thread).native_handle(), &clock) != 0) return 0.0;
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0.0;
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void WorkerThread::run() {
    enableFlushToZero();
    if (options.priority == Priority::kIdle) {
        sched_param none{};
        (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
        // The idle class for the disk too (this thread only).
        constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
        (void)syscall(SYS_ioprio_set, kWhoProcess, 0, kClassIdle << kClassShift);
    }
    for (;;) {
        if (options.period.count() > 0)
            (void)signal.waitFor(options.period);
        else
            signal.wait();
        // One serve answers every wake made so far.
        while (signal.tryWait()) {
        }
        applyPriority();
        // A serve that begins after stop was asked for is the last one, if
        // no wake comes after it begins.
        const bool last = stopping();
        const std::uint64_t seen = wakes.load(std::memory_order_acquire);
        try {
            serve();
        } catch (...) {
            logCaughtFailure("A worker thread's work");
        }
        {
            Mutex::ScopedLock lock(servedMutex);
            served = std::max(served, seen);
            ++progress;
        }
        servedChanged.notifyAll();
        // The thread ends after a serve that began once stop was asked for
        // and that no wake followed: what was handed over before stop is
        // served, and serve always sees stopping() once.
        if (last && wakes.load(std::memory_order_acquire) == seen) return;
    }
}

}  // namespace Corvane
