#pragma once
// Flush-to-zero and denormals-are-zero: results and inputs too small for a
// normal float count as zero, so that decaying signals (filter states,
// reverb tails, releases) never fall into the slow arithmetic of subnormal
// numbers. The audio thread has them for each block (ScopedFlushToZero,
// which gives the host its own setting back), every worker thread for its
// whole life (patterns/WorkerThread.h). The denormal and underflow
// exceptions are masked with them.
//
// Threads: each call changes the calling thread's floating-point state only.

namespace Corvane {

// Turns both on for the calling thread; returns the state before.
unsigned enableFlushToZero();
// Puts back a state enableFlushToZero returned.
void restoreFloatingPointState(unsigned saved);

// Both on for the scope, by any road out of it.
class ScopedFlushToZero {
public:
    ScopedFlushToZero() : saved(enableFlushToZero()) {}
    ~ScopedFlushToZero() { restoreFloatingPointState(saved); }
    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
    const unsigned saved;
};

}  // namespace Corvane
