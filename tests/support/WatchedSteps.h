#pragma once
// Runs a test's steps on a thread of their own while the test's thread
// watches how much processor time each takes: a step that holds its thread
// past the limit fails the test, naming the step, and ends the test run
// there, since native code inside a step (a built-in walking for hours)
// cannot be stopped from outside. So a step without end fails by an
// assertion within seconds, not by the test runner's time-out. A step that
// only waits (for a lock, for a busy machine) spends no processor time and
// is never failed for it: the limit is far above what any step takes, on
// any machine, and is a hang guard only, never what a test measures.
//
//     TestSupport::WatchedSteps watched(10.0);
//     watched.run([&](TestSupport::WatchedSteps& steps) {
//         for (const std::string& call : calls) {
//             steps.begin(call);
//             ...
//         }
//     });

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

namespace TestSupport {

class WatchedSteps {
public:
    explicit WatchedSteps(double limitSeconds) : _limitNs(static_cast<long long>(limitSeconds * 1e9)) {}
    WatchedSteps(const WatchedSteps&) = delete;
    WatchedSteps& operator=(const WatchedSteps&) = delete;

    // Runs `body` on a thread with the stack a test's own thread has, and
    // returns when it has ended.
    void run(const std::function<void(WatchedSteps&)>& body) {
        _body = &body;
        _done = false;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        rlimit stack{};
        if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur > 0)
            pthread_attr_setstacksize(&attributes, static_cast<size_t>(stack.rlim_cur));
        else
            pthread_attr_setstacksize(&attributes, size_t(8) << 20);
        pthread_t worker;
        const int made = pthread_create(&worker, &attributes, &WatchedSteps::work, this);
        pthread_attr_destroy(&attributes);
        ASSERT_EQ(0, made) << "no thread for the steps";
        clockid_t workerClock;
        ASSERT_EQ(0, pthread_getcpuclockid(worker, &workerClock));
        std::unique_lock<std::mutex> lock(_mutex);
        while (!_done) {
            _changed.wait_for(lock, std::chrono::milliseconds(20));
            if (_done) break;
            const long long spent = cpuNs(workerClock) - _stepStartNs;
            if (spent > _limitNs) {
                ADD_FAILURE() << _step << " held its thread for " << spent / 1000000 << " ms of processor time, past "
                              << _limitNs / 1000000 << " ms: the test run ends here, the step still running";
                std::fflush(stdout);
                std::fflush(stderr);
                std::_Exit(1);
            }
        }
        lock.unlock();
        pthread_join(worker, nullptr);
    }

    // On the steps' thread: a step begins (the one before has ended).
    void begin(std::string what) {
        const long long now = cpuNs(CLOCK_THREAD_CPUTIME_ID);
        std::lock_guard<std::mutex> lock(_mutex);
        _step = std::move(what);
        _stepStartNs = now;
    }

private:
    static long long cpuNs(clockid_t clock) {
        timespec t{};
        clock_gettime(clock, &t);
        return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    }

    static void* work(void* self) {
        auto& steps = *static_cast<WatchedSteps*>(self);
        steps.begin("the steps' start");
        try {
            (*steps._body)(steps);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the steps threw: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "the steps threw";
        }
        std::lock_guard<std::mutex> lock(steps._mutex);
        steps._done = true;
        steps._changed.notify_all();
        return nullptr;
    }

    const long long _limitNs;
    const std::function<void(WatchedSteps&)>* _body = nullptr;
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _done = false;
    std::string _step;
    long long _stepStartNs = 0;
};

}  // namespace TestSupport
