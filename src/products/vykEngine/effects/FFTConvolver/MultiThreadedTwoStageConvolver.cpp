#include "src/products/vykEngine/effects/FFTConvolver/MultiThreadedTwoStageConvolver.h"

namespace fftconvolver {

namespace {

Corvane::WorkerThread::Options backgroundOptions() {
    Corvane::WorkerThread::Options options;
    options.name = "two-stage tail";
    options.priority = Corvane::WorkerThread::Priority::kBelowAudioThread;
    options.stepsBelow = 1;
    return options;
}

}  // namespace

template <typename Head>
MultiThreadedTwoStageConvolver<Head>::MultiThreadedTwoStageConvolver() : _worker(backgroundOptions()) {
    // Without a thread the jobs run inline.
    _worker.start([this] { serve(); });
}

template <typename Head>
MultiThreadedTwoStageConvolver<Head>::~MultiThreadedTwoStageConvolver() {
    waitForBackgroundProcessing();
    _worker.stop();
}

template <typename Head>
void MultiThreadedTwoStageConvolver<Head>::reset() {
    waitForBackgroundProcessing();
    TwoStageConvolver<Head>::reset();
}

template <typename Head>
void MultiThreadedTwoStageConvolver<Head>::startBackgroundProcessing() {
    if (!_worker.isRunning()) {
        this->doBackgroundProcessing();
        return;
    }
    _worker.followCaller();
    _job.store(kHandedOver, std::memory_order_release);
    _worker.wake();
}

template <typename Head>
void MultiThreadedTwoStageConvolver<Head>::waitForBackgroundProcessing() {
    int expected = kHandedOver;
    if (_job.compare_exchange_strong(expected, kIdle, std::memory_order_acq_rel)) {
        // Not started: this thread's now (a reset only drops it, but a
        // process call needs its output).
        ++_lateJobs;
        this->doBackgroundProcessing();
        return;
    }
    if (expected == kIdle) return;
    // Under way: the thread holds the job mutex until the job is done.
    Corvane::PriorityInheritanceMutex::ScopedLock lock(_jobMutex);
}

template <typename Head>
void MultiThreadedTwoStageConvolver<Head>::serve() {
    // The job mutex is held before the job is claimed, so a caller that
    // finds it claimed finds the mutex held until the job is done.
    Corvane::PriorityInheritanceMutex::ScopedLock lock(_jobMutex);
    int expected = kHandedOver;
    if (!_job.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) return;
    this->doBackgroundProcessing();
    _job.store(kIdle, std::memory_order_release);
}

template class MultiThreadedTwoStageConvolver<DirectConvolver>;
template class MultiThreadedTwoStageConvolver<FFTConvolver>;

}  // namespace fftconvolver
