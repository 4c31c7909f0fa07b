/*
 * Convolves a sample stream with a long impulse response by multiplying spectra, one per partition
 * of B samples, using transforms of 2 * B samples. init transforms the partitions and initSharing
 * reuses those of another convolver; each convolver has its own input history, buffers and
 * transform from allocateState. process transforms the block being filled, adds the products of
 * all partitions in the frequency domain, and needs a single inverse transform per run. The first
 * half of that result plus the saved overlap is output, and the second half becomes the next
 * overlap.
 */
#include "src/products/vykEngine/effects/FFTConvolver/FFTConvolver.h"

#include <algorithm>
#include <cstring>

namespace fftconvolver {

FFTConvolver::FFTConvolver() = default;

FFTConvolver::~FFTConvolver() { reset(); }

void FFTConvolver::reset() {
    _inputSegments.clear();
    _irSegments.reset();
    _fftBuffer.resize(0);
    // Size 0 frees the transform's buffers and gives up its hold on the cached plans.
    _fft.init(0);
    _preMultiplied.resize(0);
    _convolved.resize(0);
    _overlap.resize(0);
    _inputBuffer.resize(0);
    _blockSize = 0;
    _segmentSize = 0;
    _segmentCount = 0;
    _complexSize = 0;
    _currentSegment = 0;
    _inputFill = 0;
}

bool FFTConvolver::init(std::size_t blockSize, const float* ir, std::size_t irLen) {
    reset();
    if (blockSize == 0 || ir == nullptr || irLen == 0) return false;
    irLen = TrimmedLength(ir, irLen);
    if (irLen == 0) return false;

    const std::uint64_t b = NextPowerOfTwo(blockSize);
    // Keeps 2 * b and b + 1 from overflowing, and a zero b from reaching the division below.
    if (b == 0 || b > (UINT64_MAX >> 2)) return false;
    // The partition count in integers: a float quotient loses the last
    // partition of long impulse responses.
    const std::uint64_t segmentCount = (irLen + b - 1) / b;
    std::shared_ptr<Partitions> partitions;
    bool ok = allocateState(b, segmentCount);
    try {
        if (ok) {
            partitions = std::make_shared<Partitions>();
            partitions->reserve(segmentCount);
        }
        for (std::uint64_t s = 0; ok && s < segmentCount; ++s) {
            partitions->emplace_back(new SplitComplex(b + 1));
            ok = partitions->back()->size() == b + 1;
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        reset();
        return false;
    }

    // Each partition is transformed with at least b zeros behind it. A block of b samples and b
    // taps give 2 * b - 1 output samples, which fit in the segment, so the circular product of the
    // spectra equals the linear convolution.
    for (std::uint64_t s = 0; s < segmentCount; ++s) {
        const std::size_t start = s * b;
        const std::size_t n = std::min<std::size_t>(b, irLen - start);
        // fft leaves its input as it was, so without this a short last partition would be followed
        // by taps of the one before.
        _fftBuffer.clear();
        std::memcpy(_fftBuffer.data(), ir + start, n * sizeof(float));
        _fft.fft(_fftBuffer.data(), *(*partitions)[s]);
    }
    _fftBuffer.clear();
    // Published only once every spectrum is filled in; from here on the partitions are const and
    // can be shared.
    _irSegments = std::move(partitions);

    _blockSize = b;
    _segmentSize = 2 * b;
    _segmentCount = segmentCount;
    _complexSize = b + 1;
    _currentSegment = 0;
    _inputFill = 0;
    return true;
}

bool FFTConvolver::initSharing(const FFTConvolver& model) {
    // Has to precede reset, which would release the spectra this object is asked to share.
    if (&model == this) return isConfigured();
    reset();
    if (!model.isConfigured()) return false;
    const std::uint64_t b = model._blockSize;
    if (!allocateState(b, model._segmentCount)) {
        reset();
        return false;
    }
    _irSegments = model._irSegments;
    _blockSize = b;
    _segmentSize = 2 * b;
    _segmentCount = model._segmentCount;
    _complexSize = b + 1;
    _currentSegment = 0;
    _inputFill = 0;
    return true;
}

// Expects _inputSegments to be empty, since it appends to it, and leaves partial state behind on
// failure for the caller to reset.
bool FFTConvolver::allocateState(std::uint64_t b, std::uint64_t segmentCount) {
    const std::uint64_t segmentSize = 2 * b;
    const std::uint64_t complexSize = b + 1;
    bool ok = true;
    try {
        ok = _fftBuffer.resize(segmentSize) && _preMultiplied.resize(complexSize) &&
             _convolved.resize(complexSize) && _overlap.resize(b) && _inputBuffer.resize(b);
        if (ok) {
            _inputSegments.reserve(segmentCount);
            for (std::uint64_t s = 0; ok && s < segmentCount; ++s) {
                _inputSegments.emplace_back(new SplitComplex(complexSize));
                ok = _inputSegments.back()->size() == complexSize;
            }
        }
        // Also fails when no plan can be had, for instance for b = 2^30, whose 2^31 samples exceed
        // the INT32_MAX limit of the plan cache.
        ok = ok && _fft.init(segmentSize);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    return ok;
}

// Each run costs one forward and one inverse transform however few samples it brings: with b =
// 256, calls of 64 samples make four of each per block.
void FFTConvolver::process(const float* input, float* output, std::size_t len) {
    if (_segmentCount == 0) {
        if (len > 0) std::memset(output, 0, len * sizeof(float));
        return;
    }
    const std::uint64_t b = _blockSize;
    std::size_t done = 0;
    while (done < len) {
        const std::uint64_t pos = _inputFill;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(b - pos, len - done));
        std::memcpy(_inputBuffer.data() + pos, input + done, n * sizeof(float));

        // The current block's spectrum, zero-padded to the segment size.
        std::memcpy(_fftBuffer.data(), _inputBuffer.data(), b * sizeof(float));
        // Needed on every run, because the inverse transform below leaves the previous result in
        // this buffer.
        std::memset(_fftBuffer.data() + b, 0, b * sizeof(float));
        SplitComplex& current = *_inputSegments[_currentSegment];
        _fft.fft(_fftBuffer.data(), current);

        // The older blocks' share, once per block.
        if (pos == 0) {
            _preMultiplied.clear();
            std::uint64_t index = _currentSegment;
            for (std::uint64_t i = 1; i < _segmentCount; ++i) {
                // Steps from the newest older block to the oldest: with 3 segments and current =
                // 2, partition 1 meets segment 0 and partition 2 meets segment 1.
                if (++index == _segmentCount) index = 0;
                ComplexMultiplyAccumulate(_preMultiplied, *(*_irSegments)[i], *_inputSegments[index]);
            }
        }
        // The older blocks' sum is copied rather than added to, since later runs of the same block
        // start from it again.
        std::memcpy(_convolved.re(), _preMultiplied.re(), _complexSize * sizeof(float));
        std::memcpy(_convolved.im(), _preMultiplied.im(), _complexSize * sizeof(float));
        ComplexMultiplyAccumulate(_convolved, current, *(*_irSegments)[0]);
        _fft.ifft(_fftBuffer.data(), _convolved);

        // input and output may be the same memory: the input of this run was
        // copied above.
        Sum(output + done, _fftBuffer.data() + pos, _overlap.data() + pos, n);

        _inputFill += n;
        if (_inputFill == b) {
            _inputBuffer.clear();
            _inputFill = 0;
            // Must happen before the next run reuses _fftBuffer. The block is full here, so this
            // tail includes all its samples and the older blocks' share.
            std::memcpy(_overlap.data(), _fftBuffer.data() + b, b * sizeof(float));
            // Moves backwards through the ring, from 0 to the last segment, onto the oldest block,
            // which no partition needs any more. With one segment it stays at 0.
            _currentSegment = (_currentSegment > 0 ? _currentSegment : _segmentCount) - 1;
        }
        done += n;
    }
}

}  // namespace fftconvolver
