#pragma once
// The process-wide worker pool: a Poco thread pool of 2 to 16 threads whose
// idle threads above the minimum end after 60 seconds. Long-running
// activities (the sample streaming thread) are started on it:
//
//     activity.start(Corvane::ThreadPool::instance().getPool());
//
// A lazily created singleton: the first access creates it (do that on the UI
// thread before other threads use it) and registers its holder with the
// housekeeper; Housekeeper::cleanup() stops the pool's threads and destroys
// it. Whatever runs on the pool must have finished by then: the pool waits up
// to 10 seconds for each busy thread and then abandons it.
//
// Threads: created on the UI thread before other threads use it; getPool from
// any thread once it exists; cleanup on the UI thread when the last instance
// goes.

#include <Poco/ThreadPool.h>

namespace Corvane {

class ThreadPool {
public:
    static constexpr int kMinThreads = 2;
    static constexpr int kMaxThreads = 16;
    static constexpr int kIdleSeconds = 60;

    // The address of the process-wide instance pointer. Unless noCreate is
    // true, a missing instance is created and its holder registered.
    static ThreadPool** getInstancePtr(bool noCreate = false);
    static ThreadPool& instance() { return **getInstancePtr(false); }

    // The pool that work and activities are started on.
    Poco::ThreadPool& getPool() { return *_pool; }

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

private:
    class Holder;
    friend class Holder;

    ThreadPool();
    ~ThreadPool();

    Poco::ThreadPool* _pool;
};

}  // namespace Corvane
