#pragma once
// A loading thread of what a host's or preset's load leaves off the UI
// thread (BackgroundContentLoads, VykPluginRack.h): it runs the loads queued
// to it one after the other, at the default scheduling (it serves the UI,
// never the audio thread). A Load is a class with run() and cancel(); a
// load still queued when the thread goes is cancelled.
//
// Threads: submit, pause, wake from any thread but the audio thread (submit
// runs the load at once, on the calling thread, when there is no thread);
// the loads and `betweenLoads` run on the thread.

#include "patterns/ThreadSafety.h"
#include "patterns/WorkerThread.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace Vyk {

template <class Load>
class LoadingThread {
public:
    // `betweenLoads`, when given, runs on the thread before each load and
    // once more when none is left (what the owner leaves the thread to do
    // besides its loads).
    explicit LoadingThread(std::string name, std::function<void()> betweenLoads = nullptr)
        : betweenLoads(std::move(betweenLoads)), worker(options(std::move(name))) {
        worker.start([this] { serve(); });
    }
    ~LoadingThread() {
        worker.stop();
        std::deque<std::shared_ptr<Load>> left;
        {
            Corvane::Mutex::ScopedLock lock(mutex);
            left.swap(queue);
        }
        for (auto& load : left) load->cancel();
    }
    LoadingThread(const LoadingThread&) = delete;
    LoadingThread& operator=(const LoadingThread&) = delete;

    // Queues the load for the thread; without a thread, runs it here.
    void submit(std::shared_ptr<Load> load) {
        if (!load) return;
        if (!worker.isRunning()) {
            load->run();
            return;
        }
        {
            Corvane::Mutex::ScopedLock lock(mutex);
            queue.push_back(std::move(load));
        }
        worker.wake();
    }
    // While paused the thread begins no load and runs nothing else (a test
    // holds it to see what the UI thread does before the content is in);
    // loads queue meanwhile. Whoever waits for a load must resume it first.
    void pause(bool pause) {
        paused.store(pause, std::memory_order_release);
        if (!pause) worker.wake();
    }
    bool isRunning() const { return worker.isRunning(); }
    // betweenLoads runs soon, on the thread.
    void wake() { worker.wake(); }

private:
    static Corvane::WorkerThread::Options options(std::string name) {
        Corvane::WorkerThread::Options o;
        o.name = std::move(name);
        return o;
    }
    void serve() {
        for (;;) {
            if (paused.load(std::memory_order_acquire)) return;
            if (betweenLoads) betweenLoads();
            std::shared_ptr<Load> next;
            {
                Corvane::Mutex::ScopedLock lock(mutex);
                if (queue.empty()) return;
                next = std::move(queue.front());
                queue.pop_front();
            }
            next->run();
        }
    }

    const std::function<void()> betweenLoads;
    Corvane::Mutex mutex;
    std::deque<std::shared_ptr<Load>> queue GUARDED_BY(mutex);
    std::atomic<bool> paused{false};
    // Last: stopped and joined before the queue goes.
    Corvane::WorkerThread worker;
};

}  // namespace Vyk
