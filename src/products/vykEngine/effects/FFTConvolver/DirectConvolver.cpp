/*
 * Convolves a sample stream with an impulse response cut into partitions of B taps, returning
 * output for each input sample within the same call. init cuts the response, initSharing borrows
 * another convolver's cut, and both get the rest of their state from allocateState before process
 * can run. process keeps the latest input blocks in a ring, applies partition i to the block i
 * blocks back through convolve, and carries the second half of each finished block's result into
 * the next block.
 */
#include "src/products/vykEngine/effects/FFTConvolver/DirectConvolver.h"

#include <algorithm>
#include <cstring>

namespace fftconvolver {

DirectConvolver::DirectConvolver() = default;

DirectConvolver::~DirectConvolver() { reset(); }

void DirectConvolver::reset() {
    _inputSegments.clear();
    // Only this object's reference goes; convolvers sharing the partitions keep them alive.
    _irSegments.reset();
    _preMultiplied.resize(0);
    _convolved.resize(0);
    _overlap.resize(0);
    _inputBuffer.resize(0);
    _blockSize = 0;
    _segmentSize = 0;
    _segmentCount = 0;
    _currentSegment = 0;
    _inputFill = 0;
}

bool DirectConvolver::init(std::size_t blockSize, const float* ir, std::size_t irLen) {
    reset();
    if (blockSize == 0 || ir == nullptr || irLen == 0) return false;
    irLen = TrimmedLength(ir, irLen);
    // A response with nothing left after trimming is refused, and the reset above has already
    // dropped any earlier configuration.
    if (irLen == 0) return false;

    const std::uint64_t b = NextPowerOfTwo(blockSize);
    // Keeps the largest size allocateState computes, at most 3 * b + 3, from overflowing, and a
    // zero b from reaching the division below.
    if (b == 0 || b > (UINT64_MAX >> 3)) return false;
    // Rounds up: 10 taps with b = 4 give 13 / 4 = 3 partitions.
    const std::uint64_t segmentCount = (irLen + b - 1) / b;

    std::shared_ptr<Partitions> partitions;
    bool ok = allocateState(b, segmentCount);
    try {
        if (ok) {
            partitions = std::make_shared<Partitions>();
            partitions->reserve(segmentCount);
        }
        for (std::uint64_t s = 0; ok && s < segmentCount; ++s) {
            partitions->emplace_back(new SampleBuffer(2 * b));
            ok = partitions->back()->size() == 2 * b;
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        // allocateState may have stopped halfway. reset does not touch the scratch, so it is freed
        // separately.
        reset();
        _convolutionScratch.resize(0);
        return false;
    }

    for (std::uint64_t s = 0; s < segmentCount; ++s) {
        const std::size_t start = s * b;
        // The last partition may be short: 10 taps with b = 4 are copied as 4, 4 and 2.
        const std::size_t n = std::min<std::size_t>(b, irLen - start);
        std::memcpy((*partitions)[s]->data(), ir + start, n * sizeof(float));
    }
    _irSegments = std::move(partitions);

    _blockSize = b;
    _segmentSize = 2 * b;
    _segmentCount = segmentCount;
    _currentSegment = 0;
    _inputFill = 0;
    return true;
}

bool DirectConvolver::initSharing(const DirectConvolver& model) {
    // Must come before reset, which would otherwise drop the very partitions to be shared.
    if (&model == this) return isConfigured();
    reset();
    if (!model.isConfigured()) return false;
    const std::uint64_t b = model._blockSize;
    if (!allocateState(b, model._segmentCount)) {
        reset();
        _convolutionScratch.resize(0);
        return false;
    }
    _irSegments = model._irSegments;
    _blockSize = b;
    _segmentSize = 2 * b;
    _segmentCount = model._segmentCount;
    _currentSegment = 0;
    _inputFill = 0;
    return true;
}

// Allocates everything except the partitions. It appends to _inputSegments and cleans up nothing
// on failure, so callers reset before it and again when it returns false.
bool DirectConvolver::allocateState(std::uint64_t b, std::uint64_t segmentCount) {
    const std::uint64_t segmentSize = 2 * b;
    // Room for the block at offset B - 1 and for reads past the segment.
    const std::uint64_t inputSegmentSize = segmentSize + ((b + 3) & ~std::uint64_t(3));
    bool ok = true;
    try {
        ok = _preMultiplied.resize(segmentSize) && _convolved.resize(segmentSize) &&
             _convolutionScratch.resize(segmentSize) && _overlap.resize(b) && _inputBuffer.resize(b);
        if (ok) {
            _inputSegments.reserve(segmentCount);
            for (std::uint64_t s = 0; ok && s < segmentCount; ++s) {
                _inputSegments.emplace_back(new SampleBuffer(inputSegmentSize));
                ok = _inputSegments.back()->size() == inputSegmentSize;
            }
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    return ok;
}

void DirectConvolver::convolve(float* result, const float* inputSegment, const float* irSegment) {
    if (_segmentCount == 0) return;  // no segment size to work with
    const std::uint64_t b = _blockSize;
    // With the block at offset b - 1, x[0] is its oldest sample.
    const float* x = inputSegment + (b - 1);
    float* scratch = _convolutionScratch.data();
    std::memset(scratch, 0, _segmentSize * sizeof(float));
    // scratch[m] = sum over k < B of h[k] x[m - k]: tap k adds h[k] times the
    // block at offset k. Taps of 0 (the zero tail of the last partition)
    // add nothing.
    for (std::uint64_t k = 0; k < b; ++k) {
        const float h = irSegment[k];
        // With b = 4, tap 3 writes scratch[3] to scratch[6], so the result always fits in the 2 *
        // b floats.
        if (h != 0.0f) MultiplyAccumulate(scratch + k, x, h, b);
    }
    Accumulate(result, scratch, _segmentSize);
}

// Splits the call at block boundaries: with b = 4, 3 samples already waiting and len = 6, the runs
// are 1, 4 and 1 samples. Each run's input is copied before its output is written, so both may be
// the same memory.
void DirectConvolver::process(const float* input, float* output, std::size_t len) {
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

        SampleBuffer& current = *_inputSegments[_currentSegment];
        current.clear();
        std::memcpy(current.data() + (b - 1), _inputBuffer.data(), b * sizeof(float));

        // Older blocks do not change while the current one fills, so their sum is made on its
        // first run and reused by later ones.
        if (pos == 0) {
            _preMultiplied.clear();
            std::uint64_t index = _currentSegment;
            for (std::uint64_t i = 1; i < _segmentCount; ++i) {
                if (++index == _segmentCount) index = 0;
                convolve(_preMultiplied.data(), _inputSegments[index]->data(), (*_irSegments)[i]->data());
            }
        }
        // Works on a copy, because _preMultiplied must survive until the block is full.
        std::memcpy(_convolved.data(), _preMultiplied.data(), _segmentSize * sizeof(float));
        convolve(_convolved.data(), current.data(), (*_irSegments)[0]->data());

        // Samples before pos went out in earlier runs. An output sample depends only on input up
        // to its own position, so these n are final although the block may still be incomplete.
        Sum(output + done, _convolved.data() + pos, _overlap.data() + pos, n);

        _inputFill += n;
        if (_inputFill == b) {
            _inputBuffer.clear();
            _inputFill = 0;
            // The last run of a block has convolved all B samples, so the second half now holds
            // the complete tail of every partition for the next block.
            std::memcpy(_overlap.data(), _convolved.data() + b, b * sizeof(float));
            // The ring runs backwards, which puts the block i blocks back at current + i, wrapped.
            // With 3 segments the current index goes 0, 2, 1, 0, and the oldest block is
            // overwritten next.
            _currentSegment = (_currentSegment > 0 ? _currentSegment : _segmentCount) - 1;
        }
        done += n;
    }
}

}  // namespace fftconvolver
