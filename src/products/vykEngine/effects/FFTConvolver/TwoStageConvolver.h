#pragma once
// Zero-latency convolution of long impulse responses in up to three stages.
//
// With head block Bh and tail block T (powers of two, Bh <= T) and L the
// impulse length after trimming:
// - the head (a Head: DirectConvolver or FFTConvolver, blocks of Bh) covers
//   samples [0, min(L, T)) and writes the output;
// - the middle (an FFTConvolver, blocks of Bh) covers [T, 2T): its output
//   for input window w (T samples) is computed block by block during window
//   w and added during window w + 1;
// - the tail (an FFTConvolver, blocks of T) covers [2T, L): its output for
//   window w is computed in one job started at the end of window w (the tail
//   job) and added during window w + 2.
// The delays of T and 2T equal the offsets of the impulse parts the stages
// hold, so the sum is the linear convolution of the input stream with the
// impulse response. A stage exists only when L reaches it.
//
// This kind runs the tail job on the calling thread, inside the process call
// that completes a window; MultiThreadedTwoStageConvolver runs it on a
// thread of its own. init allocates; process allocates nothing.

#include "src/products/vykEngine/effects/FFTConvolver/DirectConvolver.h"
#include "src/products/vykEngine/effects/FFTConvolver/FFTConvolver.h"
#include "src/products/vykEngine/effects/FFTConvolver/Utilities.h"

#include <cstddef>
#include <cstdint>

namespace fftconvolver {

template <typename Head>
class TwoStageConvolver {
public:
    TwoStageConvolver();
    virtual ~TwoStageConvolver();
    TwoStageConvolver(const TwoStageConvolver&) = delete;
    TwoStageConvolver& operator=(const TwoStageConvolver&) = delete;

    // Configures the stages for irLen samples of ir (copied). The block
    // sizes are rounded up to powers of two; the smaller one is the head's.
    // Returns false, leaving every stage unconfigured and the output silent,
    // for a block size or length of 0, no impulse response, an impulse
    // response of samples below 1e-6 only, or when memory or an FFT plan
    // could not be had. A stage whose part of the impulse response is all
    // below 1e-6 stays silent while the others sound.
    bool init(std::size_t headBlockSize, std::size_t tailBlockSize, const float* ir, std::size_t irLen);

    // Configures the stages as those of `model`, each sharing the model
    // stage's partitions (see FFTConvolver::initSharing); the output is the
    // same as after init with the model's arguments. Returns false, every
    // stage unconfigured, when `model` is unconfigured or memory or an FFT
    // plan could not be had.
    bool initSharing(const TwoStageConvolver& model);

    // Writes len output samples for len input samples; any len. output may
    // be input. Audio thread; allocates nothing (the threaded kind may wait
    // here, at the end of a window, for the tail job of the window before).
    void process(const float* input, float* output, std::size_t len);

    // Returns every stage to the unconfigured state and frees their buffers.
    virtual void reset();

    std::uint64_t headBlockSize() const { return _headBlockSize; }
    std::uint64_t tailBlockSize() const { return _tailBlockSize; }
    bool hasMiddleStage() const { return !_middlePrecomputed.empty(); }
    bool hasTailStage() const { return !_tailPrecomputed.empty(); }
    // Whether every configured stage shares its partitions with the same
    // stage of `other`.
    bool sharesSpectraWith(const TwoStageConvolver& other) const;

protected:
    // The tail job: the tail convolver turns the T samples of the background
    // input into the tail output. Runs on the thread the kind chooses, only
    // between startBackgroundProcessing and the end of the next
    // waitForBackgroundProcessing.
    void doBackgroundProcessing();
    // Runs one tail job (here, at once).
    virtual void startBackgroundProcessing();
    // Returns when no tail job is running (here, at once).
    virtual void waitForBackgroundProcessing();

private:
    void freeStages();

    std::uint64_t _headBlockSize = 0;
    std::uint64_t _tailBlockSize = 0;
    Head _headConvolver;
    FFTConvolver _middleConvolver;
    SampleBuffer _middleOutput;
    SampleBuffer _middlePrecomputed;
    FFTConvolver _tailConvolver;
    SampleBuffer _tailOutput;
    SampleBuffer _tailPrecomputed;
    SampleBuffer _tailInput;
    std::uint64_t _tailInputFill = 0;
    std::uint64_t _precomputedPos = 0;
    SampleBuffer _backgroundInput;
};

extern template class TwoStageConvolver<DirectConvolver>;
extern template class TwoStageConvolver<FFTConvolver>;

}  // namespace fftconvolver
