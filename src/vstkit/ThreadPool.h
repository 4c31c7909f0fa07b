#pragma once
// The process-wide pool of the framework's long-running workers. A
// singleton activity (the sample streaming thread) starts its worker here
// and stops it here when it goes:
//
//     Corvane::WorkerThread& worker = Corvane::ThreadPool::instance().start(options, [this] { serve(); });
//     worker.wake();                                   // any thread
//     Corvane::ThreadPool::instance().stop(worker);    // joined, then let go
//
// Every thread of the pool is a Corvane::WorkerThread (patterns/WorkerThread.h),
// so it starts, sleeps, wakes, drains and stops as every worker of the
// system does. The pool runs at most kMaxThreads at once; start() beyond
// that, or when the system gives no thread, logs it and returns a worker
// that does not run (isRunning() false), whose owner then does the work
// itself, as with any worker that could not start.
//
// A lazily created singleton: the first access creates it (do that on the UI
// thread before other threads use it) and registers its holder with the
// housekeeper; Housekeeper::cleanup() stops whatever workers are left and
// destroys it. Activities started on the pool are singletons made after it,
// so they stop their workers before it goes.
//
// Threads: created on the UI thread before other threads use it; start and
// stop on the owner's thread (never the audio thread); the workers' own
// calls as WorkerThread says.

#include "patterns/ThreadSafety.h"
#include "patterns/WorkerThread.h"

#include <functional>
#include <memory>
#include <vector>

namespace Corvane {

class ThreadPool {
public:
    static constexpr int kMaxThreads = 16;

    // The address of the process-wide instance pointer. Unless noCreate is
    // true, a missing instance is created and its holder registered.
    static ThreadPool** getInstancePtr(bool noCreate = false);
    static ThreadPool& instance() { return **getInstancePtr(false); }

    // A new worker with `options`, started with `serve`; it stays the
    // pool's until stop(). Not running when kMaxThreads run already or no
    // thread could be started (logged).
    WorkerThread& start(const WorkerThread::Options& options, std::function<void()> serve);
    // Stops the worker (it serves what was handed to it before) and lets it go.
    void stop(WorkerThread& worker);
    // Workers running now.
    int used() const;

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

private:
    class Holder;
    friend class Holder;

    ThreadPool();
    ~ThreadPool();

    mutable Mutex _mutex;
    std::vector<std::unique_ptr<WorkerThread>> _workers GUARDED_BY(_mutex);
};

}  // namespace Corvane
