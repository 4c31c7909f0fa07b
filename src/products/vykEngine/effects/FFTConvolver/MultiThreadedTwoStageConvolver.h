#pragma once
// The two-stage convolver whose tail job runs on a thread of its own.
//
// The thread (a Corvane::WorkerThread) lives from construction to
// destruction and sleeps between jobs. The audio thread hands it one tail
// job at the end of each window and, at the end of the next window, needs
// that job done before it swaps the tail buffers. It never waits on a thread
// of lower priority without lending it its own: a job the thread has not
// started by then is taken back and run by the audio thread itself; one
// under way is waited for on the job mutex, which has priority inheritance,
// so the thread finishes it at the audio thread's priority.
//
// The thread's priority follows the thread that plays the convolver (read at
// its first tail job): one step below a real-time caller in its policy, the
// default scheduling under one that is not real-time; never above it. When
// no thread can be started at all, the tail jobs run on the calling thread
// as in the plain kind.
//
// Threads: construction, init, process, reset and destruction on the thread
// that owns the convolver (process on the audio thread); the tail job on the
// background thread, or on the audio thread when it takes the job back.
// The audio thread hands over a job with atomics and a wake, never a lock.

#include "patterns/PriorityInheritanceMutex.h"
#include "patterns/WorkerThread.h"
#include "src/products/vykEngine/effects/FFTConvolver/TwoStageConvolver.h"

#include <atomic>

namespace fftconvolver {

template <typename Head>
class MultiThreadedTwoStageConvolver : public TwoStageConvolver<Head> {
public:
    MultiThreadedTwoStageConvolver();
    // Settles a job handed over, stops the thread and joins it.
    ~MultiThreadedTwoStageConvolver() override;

    // Settles a job handed over, then resets the stages.
    void reset() override;

    // Whether the background thread runs (false only when it could not be
    // started).
    bool hasBackgroundThread() const { return _worker.isRunning(); }
    // The background thread's scheduling now: policy and priority.
    void backgroundScheduling(int& policy, int& priority) const { _worker.scheduling(policy, priority); }
    // Tail jobs the calling thread took back and ran itself since
    // construction.
    std::uint64_t tailJobsRunLate() const { return _lateJobs; }

protected:
    void startBackgroundProcessing() override;
    void waitForBackgroundProcessing() override;

private:
    // The job handed over, if the thread has not started it yet.
    void serve();

    enum : int { kIdle = 0, kHandedOver = 1, kRunning = 2 };
    std::atomic<int> _job{kIdle};
    std::uint64_t _lateJobs = 0;  // audio thread
    Corvane::PriorityInheritanceMutex _jobMutex;
    // Last: stopped and joined before the stages it works on go.
    Corvane::WorkerThread _worker;
};

extern template class MultiThreadedTwoStageConvolver<DirectConvolver>;
extern template class MultiThreadedTwoStageConvolver<FFTConvolver>;

}  // namespace fftconvolver
