/*
 * Keeps each worker in one list, from start() until stop() or the pool's destruction. start() adds
 * a worker even when it cannot run it, so the caller gets a valid reference in each case and hands
 * it back to stop(). One mutex guards the list; stop() takes the worker out under it and joins
 * after letting it go.
 */
#include "src/vstkit/ThreadPool.h"

#include "patterns/Singleton.h"
#include "xplatform/CrossPlatform.h"

#include <algorithm>

namespace Corvane {

// The instance pointer leads to this small object, which holds the workers;
// the holder deletes both.
class ThreadPool::Holder : public IExecutionner {
public:
    ~Holder() override {
        // Asked without creating: the default would build a new pool and holder during cleanup if
        // none were left.
        ThreadPool** instance = ThreadPool::getInstancePtr(true);
        if (*instance) {
            delete *instance;
            *instance = nullptr;
        }
    }
    void* getInstancePtr() override { return *ThreadPool::getInstancePtr(false); }
};

ThreadPool** ThreadPool::getInstancePtr(bool noCreate) {
    static ThreadPool* _instance = nullptr;
    if (!noCreate && !_instance) {
        _instance = new ThreadPool();
        Housekeeper::manage(new Holder());
    }
    return &_instance;
}

ThreadPool::ThreadPool() = default;

ThreadPool::~ThreadPool() {
    // Left running by an owner that did not stop it: stopped (joined) here.
    Mutex::ScopedLock lock(_mutex);
    _workers.clear();
}

WorkerThread& ThreadPool::start(const WorkerThread::Options& options, std::function<void()> serve) {
    Mutex::ScopedLock lock(_mutex);
    _workers.push_back(std::make_unique<WorkerThread>(options));
    // Refers to the worker on the heap, not to the vector's slot, so it stays valid when the
    // vector grows.
    WorkerThread& worker = *_workers.back();
    // The new worker is in the list but does not run yet: with 15 running the count is 15 and it
    // starts, with 16 it does not.
    const auto running = std::count_if(_workers.begin(), _workers.end(),
                                       [](const std::unique_ptr<WorkerThread>& w) { return w->isRunning(); });
    if (running >= kMaxThreads)
        CrossPlatformLogMessage("Starting a worker thread failed: the thread pool's 16 threads all run");
    else
        worker.start(std::move(serve));
    return worker;
}

void ThreadPool::stop(WorkerThread& worker) {
    std::unique_ptr<WorkerThread> leaving;
    {
        Mutex::ScopedLock lock(_mutex);
        auto it = std::find_if(_workers.begin(), _workers.end(),
                               [&](const std::unique_ptr<WorkerThread>& w) { return w.get() == &worker; });
        if (it == _workers.end())
            return;
        leaving = std::move(*it);
        _workers.erase(it);
    }
    // Outside the lock: the join waits for the worker's last serve.
    leaving->stop();
}

int ThreadPool::used() const {
    Mutex::ScopedLock lock(_mutex);
    return int(std::count_if(_workers.begin(), _workers.end(),
                             [](const std::unique_ptr<WorkerThread>& w) { return w->isRunning(); }));
}

}  // namespace Corvane
