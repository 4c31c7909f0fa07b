#pragma once
// Uniformly partitioned convolution in the time domain, with zero latency.
//
// The same structure as FFTConvolver (partitions of B samples, the older
// blocks' share summed once per block, the current block recomputed at
// every call) with each partition convolved directly instead of through
// spectra. It costs B multiply-adds per sample and partition, so it suits
// small blocks. Its output is the exact linear convolution of the input
// stream with the impulse response (trailing samples below 1e-6 dropped).
//
// init allocates; process allocates nothing. One thread at a time uses a
// convolver.

#include "src/products/vykEngine/effects/FFTConvolver/Utilities.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace fftconvolver {

class DirectConvolver {
public:
    DirectConvolver();
    virtual ~DirectConvolver();
    DirectConvolver(const DirectConvolver&) = delete;
    DirectConvolver& operator=(const DirectConvolver&) = delete;

    // As FFTConvolver::init.
    bool init(std::size_t blockSize, const float* ir, std::size_t irLen);
    // As FFTConvolver::initSharing: the impulse response's partitions are
    // shared with `model`.
    bool initSharing(const DirectConvolver& model);
    // As FFTConvolver::process.
    void process(const float* input, float* output, std::size_t len);
    // Frees every segment and buffer (the convolution scratch stays until
    // the next init or destruction) and returns to the unconfigured state.
    void reset();

    // The full linear convolution of the input block held by inputSegment
    // (at offset B - 1) with the B taps of irSegment into the scratch, then
    // result += scratch over the segment size. Does nothing while
    // unconfigured.
    void convolve(float* result, const float* inputSegment, const float* irSegment);

    std::uint64_t blockSize() const { return _blockSize; }
    std::uint64_t segmentCount() const { return _segmentCount; }
    bool isConfigured() const { return _segmentCount != 0; }
    bool sharesSpectraWith(const DirectConvolver& other) const {
        return _irSegments && _irSegments == other._irSegments;
    }

private:
    using Partitions = std::vector<std::unique_ptr<SampleBuffer>>;
    bool allocateState(std::uint64_t b, std::uint64_t segmentCount);

    std::uint64_t _blockSize = 0;
    std::uint64_t _segmentSize = 0;
    std::uint64_t _segmentCount = 0;
    std::vector<std::unique_ptr<SampleBuffer>> _inputSegments;
    std::shared_ptr<const Partitions> _irSegments;
    SampleBuffer _preMultiplied;
    SampleBuffer _convolved;
    SampleBuffer _overlap;
    std::uint64_t _currentSegment = 0;
    SampleBuffer _inputBuffer;
    std::uint64_t _inputFill = 0;
    SampleBuffer _convolutionScratch;
};

}  // namespace fftconvolver
