#pragma once
// A queue of tasks run one after the other on a worker thread of their own
// (a Corvane::WorkerThread, started at the first task and stopped at
// shutdown).
//
// A scheduler is made for one kind of task definition T (a copyable value
// with operator==). A subclass says how a definition becomes a task
// (newTask); the scheduler owns every task from the moment it is queued:
//
//     class Downloads : public Corvane::TaskScheduler<MyDefinition> {
//         Task* newTask(const MyDefinition& d) override { return new MyTask(d); }
//     };
//     downloads.scheduleTask(definition);   // queued, the worker starts if idle
//
// The worker takes the task at the front of the queue, calls start() and,
// when that answers true, process(); an exception from either is reported
// (logCaughtFailure) and ends that task only.
// Then the task leaves the queue and is deleted, and the worker goes on with
// the next one. When the queue is empty it calls notifyAllTasksCompleted()
// (on the worker) and sleeps; the next scheduleTask wakes it.
//
// abortTasks(wait) empties the queue: a task the worker holds is flagged
// (isAborted true, isRunning false), told abort(), and deleted by the worker
// once its start or process returns; every other task is deleted at once
// without running. With wait, the call then waits until the worker has done
// (not when called from the worker itself). abortTask(definition) does the
// same for the first queued task with an equal definition.
//
// Threads: scheduleTask, abortTask and abortTasks may be called from any
// thread; the queue is guarded by the scheduler's Corvane::Mutex. isAborted and
// isRunning are atomics because the worker reads them while another thread
// aborts. A subclass whose tasks reach into it must call shutdown() in its
// own destructor, so that no task runs while it is being destroyed.

#include "patterns/CaughtFailure.h"
#include "patterns/ThreadSafety.h"
#include "patterns/WorkerThread.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <string>
#include <thread>

namespace Corvane {

template <class T>
class TaskScheduler {
public:
    class Task {
    public:
        explicit Task(const T& definition) : taskDefinition(definition) {}
        virtual ~Task() {}
        Task(const Task&) = delete;
        Task& operator=(const Task&) = delete;

        virtual bool init() = 0;
        // Answers whether there is something to process.
        virtual bool start() = 0;
        virtual bool process() = 0;
        // Called (under the scheduler's mutex, on the aborting thread) when
        // the task is aborted while the worker holds it; process() should
        // return soon after, e.g. by watching isAborted.
        virtual bool abort() = 0;

        std::atomic<bool> isAborted{false};
        std::string taskName = "[unnamed]";
        T taskDefinition;
        std::atomic<bool> isRunning{false};
    };

    TaskScheduler() : _worker(workerOptions()) {}
    virtual ~TaskScheduler() {
        shutdown();
        Corvane::Mutex::ScopedLock lock(_mutex);
        for (Task* task : _queue)
            delete task;
        _queue.clear();
    }
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    // Makes the task for a definition; the scheduler owns it.
    virtual Task* newTask(const T& definition) = 0;
    // Called on the worker each time it has emptied the queue.
    virtual void notifyAllTasksCompleted() {}

    // The worker's run after a wake (see above): every queued task, then
    // the report, until the queue is found empty.
    virtual void runActivity() {
        _workerThread.store(std::this_thread::get_id());
        {
            Corvane::Mutex::ScopedLock lock(_mutex);
            if (_stopRequested.load() || _queue.empty()) {
                _workerActive = false;
                return;
            }
        }
        for (;;) {
            Task* task = nullptr;
            if (!getNextTask(task)) {
                if (!_stopRequested.load())
                    notifyAllTasksCompleted();
                // Tasks queued meanwhile are still this run's: it only ends
                // when it finds the queue empty under the mutex.
                Corvane::Mutex::ScopedLock lock(_mutex);
                if (_stopRequested.load() || _queue.empty()) {
                    _workerActive = false;
                    return;
                }
                continue;
            }
            runTask(task);
        }
    }

    // False when the worker has been told to stop or the queue is empty;
    // otherwise the task at the front, which the worker now holds.
    virtual bool getNextTask(Task*& task) {
        if (_stopRequested.load())
            return false;
        Corvane::Mutex::ScopedLock lock(_mutex);
        if (_queue.empty())
            return false;
        task = _queue.front();
        _held = task;
        return true;
    }

    // Any thread: queues the task newTask makes for the definition and
    // wakes the worker when it sleeps (starting it the first time). Ignored
    // once shut down.
    void scheduleTask(const T& definition) {
        if (_stopRequested.load())
            return;
        Task* task = newTask(definition);
        if (!task)
            return;
        bool wakeWorker = false;
        {
            Corvane::Mutex::ScopedLock lock(_mutex);
            _queue.push_back(task);
            if (!_workerActive) {
                _workerActive = true;
                wakeWorker = true;
            }
        }
        if (wakeWorker) {
            Corvane::Mutex::ScopedLock threadLock(_threadMutex);
            if (_stopRequested.load())
                return;  // shut down meanwhile: the destructor deletes the task
            if (!_worker.isRunning())
                _worker.start([this] { runActivity(); });
            _worker.wake();
        }
    }

    void abortTasks(bool wait) {
        {
            Corvane::Mutex::ScopedLock lock(_mutex);
            for (Task* task : _queue)
                abortOrDelete(task);
            _queue.clear();
        }
        if (wait)
            waitForWorker();
    }

    void abortTask(const T& definition) {
        Corvane::Mutex::ScopedLock lock(_mutex);
        auto it = std::find_if(_queue.begin(), _queue.end(),
                               [&](Task* task) { return task->taskDefinition == definition; });
        if (it == _queue.end())
            return;
        Task* task = *it;
        _queue.erase(it);
        abortOrDelete(task);
    }

    // The number of queued tasks, the one being worked on included.
    size_t queuedTaskCount() const {
        Corvane::Mutex::ScopedLock lock(_mutex);
        return _queue.size();
    }
    // Whether the worker is working through the queue.
    bool isWorkerActive() const {
        Corvane::Mutex::ScopedLock lock(_mutex);
        return _workerActive;
    }

protected:
    // Tells the worker to stop, aborts every task, waits for the worker and
    // stops its thread. Nothing can be scheduled afterwards. Idempotent.
    void shutdown() {
        _stopRequested.store(true);
        abortTasks(true);
        Corvane::Mutex::ScopedLock threadLock(_threadMutex);
        if (!onWorker())
            _worker.stop();
    }

    // Guards the queue.
    mutable Corvane::Mutex _mutex;

private:
    void runTask(Task* task) {
        try {
            const bool started = !task->isAborted.load() && task->start();
            task->isRunning.store(started && !task->isAborted.load());
            if (task->isRunning.load())
                task->process();
        } catch (...) {
            Corvane::logCaughtFailure("A scheduled task");
        }
        {
            // The entry of this very task: an aborted task is out of the
            // queue already, and a newer task may carry an equal definition.
            Corvane::Mutex::ScopedLock lock(_mutex);
            auto it = std::find(_queue.begin(), _queue.end(), task);
            if (it != _queue.end())
                _queue.erase(it);
            _held = nullptr;
        }
        delete task;
    }

    // The task is out of the queue (or about to be).
    void abortOrDelete(Task* task) REQUIRES(_mutex) {
        if (task == _held) {
            task->isRunning.store(false);
            task->isAborted.store(true);
            try {
                task->abort();
            } catch (...) {
                Corvane::logCaughtFailure("Aborting a scheduled task");
            }
        } else {
            delete task;
        }
    }

    bool onWorker() const { return _workerThread.load() == std::this_thread::get_id(); }

    void waitForWorker() {
        if (!onWorker())
            _worker.drain();
    }

    static WorkerThread::Options workerOptions() {
        WorkerThread::Options options;
        options.name = "task scheduler";
        return options;
    }

    std::list<Task*> _queue GUARDED_BY(_mutex);     // front first
    Task* _held GUARDED_BY(_mutex) = nullptr;       // the task the worker holds
    bool _workerActive GUARDED_BY(_mutex) = false;  // the worker works through the queue
    std::atomic<bool> _stopRequested{false};
    // Starts and stops of the worker, one at a time.
    Corvane::Mutex _threadMutex;
    std::atomic<std::thread::id> _workerThread{};
    WorkerThread _worker;
};

}  // namespace Corvane
