#pragma once
// A thread of its own that sleeps until it is handed work: the one way the
// framework and the engine start, wake, drain and stop their workers (the
// reverb's tail threads, the threaded two-stage convolver, the reverb's
// loader, the sample streaming thread, the cache warmer).
//
// The owner hands over work in its own structure (a lock-free queue, an
// atomic flag), then calls wake(); the thread runs the owner's serve
// function once after every run of wakes, so serve must take everything
// that waits, not one item. Wakes that come while serve runs make it run
// once more. With a period, the thread also wakes that often without a
// post (for work that is due by time).
//
// Priority, fixed when the thread starts:
// - kBelowAudioThread: the default scheduling until followCaller() is first
//   called from the thread it serves (the host's audio thread, at its first
//   block); from the next wake on, `stepsBelow` steps below that thread's
//   real-time priority in its policy (level with it at the bottom of the
//   range), or the default scheduling under a caller that is not real-time.
//   It follows the thread that calls now: a host that renders from another
//   thread moves the worker with it at that thread's first call, and one
//   that changes its audio thread's priority at the worker's next wake
//   after a call (the worker reads it then: a thread's calls after its
//   first make no system call). Never above the thread it serves, whatever
//   priority that has.
// - kIdle: idle scheduling for the processor and the disk: it only takes
//   what nobody else wants; stop() puts it back to the default scheduling
//   for its last serve, so that whoever stops it does not wait on a busy
//   machine.
// Every worker runs with flush-to-zero and denormals-are-zero, as the audio
// thread does (patterns/FlushToZero.h), so decaying signals never slow it
// down.
//
// Waiting for the worker: drain() waits until what was handed over before
// it has been served; drain(stall) gives up once the worker has made no
// progress for that long; waitUntil waits for a condition of the owner's
// that the worker's work makes true. Each returns when serve ends a run or
// calls progressed() (after each step of its work that a waiter may be
// waiting for), never by polling.
//
// Stopping: stop() (and the destructor) wakes the thread and joins it once
// serve has run at least once more, beginning after the stop was asked for,
// and has answered every wake made before (serve may test stopping() to
// leave what waits). Wakes made while no thread runs are kept: a later
// start() serves them. A thread that could not be started is logged; the
// owner then does the work on its own thread (isRunning() is false).
//
// Threads: wake, followCaller and isRunning from any thread, the audio
// thread included (a semaphore post and atomics: they never wait, lock or
// allocate); start and stop from the owner's thread; drain and waitUntil
// from any thread but the worker, never the audio thread of a real-time
// render; serve and progressed on the worker.

#include "patterns/ThreadSafety.h"
#include "patterns/WakeSignal.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include <sys/types.h>

namespace Corvane {

class WorkerThread {
public:
    enum class Priority { kBelowAudioThread, kIdle };

    struct Options {
        std::string name = "worker";  // the thread's name (first 15 characters) and its failures'
        Priority priority = Priority::kBelowAudioThread;
        int stepsBelow = 1;
        // Wakes this often without a post; zero: only when woken.
        std::chrono::milliseconds period{0};
    };

    explicit WorkerThread(Options options);
    // stop().
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts the thread with `serve`; false (logged) when no thread could be
    // started, or one runs. Again after stop().
    bool start(std::function<void()> serve);
    bool isRunning() const { return running.load(std::memory_order_acquire); }

    // Serve runs (again) after this. Any thread; never waits.
    void wake();
    // Follows the calling thread's scheduling, for a worker below it: read
    // here at a thread's first call (three system calls that take no lock,
    // once in its life), by the worker at its next wake after any later
    // call (no system call: a note's start or a block calls it); when it
    // differs from the last one read, the worker applies it at its next
    // wake. Any thread; never waits.
    void followCaller();
    // Returns when serve has run to its end after every wake made before
    // this call (at once when the thread does not run). Not the audio
    // thread.
    void drain();
    // The same, but gives up (false) once serve has made no progress for
    // `stall`.
    bool drain(std::chrono::milliseconds stall);
    // Returns true once `done()` holds, false when `deadline` passes first
    // or the thread does not run (and done() does not hold). done() is
    // asked again each time serve ends a run or calls progressed(), with
    // the worker's mutex held: it must be short and must not wait.
    template <class Done>
    bool waitUntil(Done done, std::chrono::steady_clock::time_point deadline) {
        Mutex::UniqueLock lock(servedMutex);
        while (!done()) {
            if (!isRunning()) return false;
            if (!servedChanged.waitUntil(servedMutex, deadline) && !done()) return false;
        }
        return true;
    }
    // On the worker, inside serve: a step of its work is done; waiters look
    // again.
    void progressed();
    // Wakes the thread a last time and joins it. Not the audio thread.
    void stop();
    // True from stop() on: serve may leave what waits.
    bool stopping() const { return stopRequested.load(std::memory_order_acquire); }

    // The worker's scheduling now: policy and priority (tests, benches).
    void scheduling(int& policy, int& priority) const;
    // CPU time the worker has used, in seconds (0 without a thread).
    double cpuSeconds() const;

private:
    void run();
    void applyPriority();

    const Options options;
    std::function<void()> serve;
    WakeSignal signal;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{false};
    std::atomic<std::uint64_t> wakes{0};
    // The wakes served when the thread last stopped: a later start serves
    // those made since.
    std::uint64_t servedAtStop = 0;
    Mutex servedMutex;
    ConditionVariable servedChanged;
    std::uint64_t served GUARDED_BY(servedMutex) = 0;
    // Runs ended and steps done (progressed()), for drain(stall).
    std::uint64_t progress GUARDED_BY(servedMutex) = 0;
    // The caller's scheduling as followCaller last read it (policy in the
    // high half, priority in the low half; kNoCaller before the first call).
    static constexpr std::int64_t kNoCaller = -1;
    std::atomic<std::int64_t> callerScheduling{kNoCaller};
    // The thread followed (its id in the kernel; 0 before the first call),
    // and whether it called again since the worker last read its
    // scheduling.
    std::atomic<pid_t> callerThread{0};
    std::atomic<bool> followAgain{false};
    std::atomic<bool> priorityWanted{false};
    std::thread thread;
};

}  // namespace Corvane
