#include "src/products/vykEngine/effects/FFTConvolver/MultiThreadedTwoStageConvolver.h"
#include "patterns/CaughtFailure.h"

#include <pthread.h>
#include <sched.h>
#include <xmmintrin.h>

#include <system_error>

namespace fftconvolver {

int BackgroundThreadPriority(int minimum, int maximum) { return minimum + ((maximum - minimum) * 9) / 10; }

void RaiseToBackgroundPriority(std::thread& thread) {
    // Round-robin at nine tenths of the range of that policy. The range is
    // the round-robin one: the range of the default policy is a single
    // priority on Linux, which round-robin does not accept.
    sched_param param{};
    int policy = 0;
    if (pthread_getschedparam(thread.native_handle(), &policy, &param) == 0) {
        const int minimum = sched_get_priority_min(SCHED_RR);
        const int maximum = sched_get_priority_max(SCHED_RR);
        if (minimum >= 0 && maximum >= minimum) {
            param.sched_priority = BackgroundThreadPriority(minimum, maximum);
            (void)pthread_setschedparam(thread.native_handle(), SCHED_RR, &param);
        }
    }
}

template <typename Head>
MultiThreadedTwoStageConvolver<Head>::MultiThreadedTwoStageConvolver() {
    try {
        _thread = std::thread([this] { runThread(); });
    } catch (const std::system_error&) {
        // No thread: the jobs run inline.
        Corvane::logCaughtFailure("Starting a two-stage convolver's background thread");
        return;
    }
    RaiseToBackgroundPriority(_thread);
}

template <typename Head>
MultiThreadedTwoStageConvolver<Head>::~MultiThreadedTwoStageConvolver() {
    if (_thread.joinable()) {
        {
            // Cleared under the mutex, so the thread either has not yet
            // tested the flag (and sees it cleared) or already waits (and
            // gets the notification): the wake-up cannot be lost.
            Corvane::Mutex::ScopedLock lock(_mutex);
            _running.store(false);
        }
        _condition.notifyAll();
        _thread.join();
    }
}

template <typename Head>
void MultiThreadedTwoStageConvolver<Head>::reset() {
    waitForBackgroundProcessing();
    TwoStageConvolver<Head>::reset();
}

template <typename Head>
void MultiThreadedTwoStageConvolver<Head>::startBackgroundProcessing() {
    if (!_thread.joinable()) {
        this->doBackgroundProcessing();
        return;
    }
    {
        Corvane::Mutex::ScopedLock lock(_mutex);
        _pending = true;
    }
    _condition.notifyAll();
}

template <typename Head>
void MultiThreadedTwoStageConvolver<Head>::waitForBackgroundProcessing() {
    if (!_thread.joinable()) return;
    Corvane::Mutex::ScopedLock lock(_mutex);
    while (_pending) _condition.wait(_mutex);
}

template <typename Head>
void MultiThreadedTwoStageConvolver<Head>::runThread() {
    // Flush-to-zero and denormals-are-zero, as on the audio thread: a
    // decaying tail never slows down on denormal numbers.
    _mm_setcsr(_mm_getcsr() | 0x8040);
    Corvane::Mutex::ScopedLock lock(_mutex);
    while (true) {
        while (!_pending && _running.load()) _condition.wait(_mutex);
        if (!_running.load()) return;
        // The job runs holding the mutex: a waiting audio thread blocks on
        // the mutex until it ends, then sees the job done.
        this->doBackgroundProcessing();
        _pending = false;
        _condition.notifyAll();
    }
}

template class MultiThreadedTwoStageConvolver<DirectConvolver>;
template class MultiThreadedTwoStageConvolver<FFTConvolver>;

}  // namespace fftconvolver
