#pragma once
// The two-stage convolver whose tail job runs on a thread of its own.
//
// The thread lives from construction to destruction and sleeps between jobs.
// The audio thread hands it one tail job at the end of each window and, at
// the end of the next window, waits until that job is done before it swaps
// the tail buffers; it blocks only when the job is still running then.
// The thread asks for round-robin scheduling at a high priority; when the
// system refuses, it runs at its default scheduling. When no thread can be
// started at all, the tail jobs run on the calling thread as in the plain
// kind.
//
// Threads: construction, init, process, reset and destruction on the thread
// that owns the convolver (process on the audio thread); the tail job on the
// background thread. The job runs holding the convolver's mutex, which the
// audio thread takes only to hand over a job and to wait for one.

#include "patterns/ThreadSafety.h"
#include "src/products/vykEngine/effects/FFTConvolver/TwoStageConvolver.h"

#include <atomic>
#include <thread>

namespace fftconvolver {

template <typename Head>
class MultiThreadedTwoStageConvolver : public TwoStageConvolver<Head> {
public:
    MultiThreadedTwoStageConvolver();
    // Waits for a running job, stops the thread and joins it.
    ~MultiThreadedTwoStageConvolver() override;

    // Waits for a running tail job, then resets the stages.
    void reset() override;

    // Whether the background thread runs (false only when it could not be
    // started).
    bool hasBackgroundThread() const { return _thread.joinable(); }

protected:
    void startBackgroundProcessing() override;
    void waitForBackgroundProcessing() override;

private:
    void runThread();

    std::atomic<bool> _running{true};
    Corvane::ConditionVariable _condition;
    Corvane::Mutex _mutex;
    bool _pending GUARDED_BY(_mutex) = false;
    std::thread _thread;
};

// The priority asked for the background thread within a policy's range:
// min + (max - min) * 9 / 10, in integers.
int BackgroundThreadPriority(int minimum, int maximum);

// Asks round-robin scheduling at that priority for `thread`; a refusal (no
// permission) leaves it at its default scheduling.
void RaiseToBackgroundPriority(std::thread& thread);

extern template class MultiThreadedTwoStageConvolver<DirectConvolver>;
extern template class MultiThreadedTwoStageConvolver<FFTConvolver>;

}  // namespace fftconvolver
