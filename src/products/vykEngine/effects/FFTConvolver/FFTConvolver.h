#pragma once
// Uniformly partitioned FFT convolution with zero latency.
//
// The impulse response is cut into partitions of B samples (B the block size
// rounded up to a power of two) whose spectra (FFT size 2B) are kept. Every
// process call returns output for exactly the samples it is given: the
// current, partially filled input block is transformed again and multiplied
// with the first partition, while the products of the older blocks with the
// later partitions are summed once, when a call opens a block. The output is
// the linear convolution of the whole input stream with the impulse
// response (trailing samples below 1e-6 in magnitude dropped).
//
// init allocates; process allocates nothing. One thread at a time uses a
// convolver. The partition spectra never change after init: convolvers set
// up with initSharing use those of another convolver (kept alive by
// reference counting) and hold only their own input state.

#include "src/products/vykEngine/effects/FFTConvolver/AudioFFT.h"
#include "src/products/vykEngine/effects/FFTConvolver/Utilities.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace fftconvolver {

class FFTConvolver {
public:
    FFTConvolver();
    virtual ~FFTConvolver();
    FFTConvolver(const FFTConvolver&) = delete;
    FFTConvolver& operator=(const FFTConvolver&) = delete;

    // Configures the convolver for irLen samples of ir (copied) in blocks of
    // blockSize. Returns false, leaving it unconfigured and silent, for a
    // block size of 0 (or one beyond any power of two), no impulse response,
    // a length of 0, an impulse response whose samples are all below 1e-6 in
    // magnitude, or when memory or an FFT plan could not be had.
    bool init(std::size_t blockSize, const float* ir, std::size_t irLen);

    // Configures the convolver for the impulse response and block size of
    // `model`, sharing its partition spectra instead of computing them again
    // (the output is the same). `model` may be reset or destroyed afterwards.
    // Returns false, unconfigured and silent, when `model` is unconfigured or
    // memory or an FFT plan could not be had.
    bool initSharing(const FFTConvolver& model);

    // Writes len output samples for len input samples (output is written,
    // not added to). Any len; unconfigured, it writes zeros. output may be
    // input. Allocates nothing.
    void process(const float* input, float* output, std::size_t len);

    // Frees everything and returns to the unconfigured state.
    void reset();

    std::uint64_t blockSize() const { return _blockSize; }
    std::uint64_t segmentCount() const { return _segmentCount; }
    std::uint64_t complexSize() const { return _complexSize; }
    bool isConfigured() const { return _segmentCount != 0; }
    // Whether both use the same partition spectra (one copy in memory).
    bool sharesSpectraWith(const FFTConvolver& other) const {
        return _irSegments && _irSegments == other._irSegments;
    }

private:
    using Partitions = std::vector<std::unique_ptr<SplitComplex>>;
    // The buffers of the input state for partitions of b, segmentCount of
    // them; false when memory or the FFT plan could not be had.
    bool allocateState(std::uint64_t b, std::uint64_t segmentCount);

    std::uint64_t _blockSize = 0;
    std::uint64_t _segmentSize = 0;
    std::uint64_t _segmentCount = 0;
    std::uint64_t _complexSize = 0;
    std::vector<std::unique_ptr<SplitComplex>> _inputSegments;
    std::shared_ptr<const Partitions> _irSegments;
    SampleBuffer _fftBuffer;
    audiofft::AudioFFT _fft;
    SplitComplex _preMultiplied;
    SplitComplex _convolved;
    SampleBuffer _overlap;
    std::uint64_t _currentSegment = 0;
    SampleBuffer _inputBuffer;
    std::uint64_t _inputFill = 0;
};

}  // namespace fftconvolver
