/*
 * Convolves audio with an impulse response cut into three parts: a head heard at once, a middle
 * part and a tail that are computed ahead and mixed in later. init or initSharing sets up the
 * stages and buffers, and process then runs the head on each piece of input while collecting that
 * input into a block of the larger size. Finished blocks feed the later stages, whose results wait
 * in the precomputed buffers until their delay has passed.
 */
#include "src/products/vykEngine/effects/FFTConvolver/TwoStageConvolver.h"

#include <algorithm>
#include <cstring>

namespace fftconvolver {

template <typename Head>
TwoStageConvolver<Head>::TwoStageConvolver() = default;

template <typename Head>
TwoStageConvolver<Head>::~TwoStageConvolver() {
    freeStages();
}

template <typename Head>
void TwoStageConvolver<Head>::reset() {
    freeStages();
}

// Zero in _headBlockSize marks the object as not set up, which initSharing and sharesSpectraWith
// test. The emptied _tailInput sends process down its head-only path.
template <typename Head>
void TwoStageConvolver<Head>::freeStages() {
    _headConvolver.reset();
    _middleConvolver.reset();
    _tailConvolver.reset();
    _middleOutput.resize(0);
    _middlePrecomputed.resize(0);
    _tailOutput.resize(0);
    _tailPrecomputed.resize(0);
    _tailInput.resize(0);
    _backgroundInput.resize(0);
    _headBlockSize = 0;
    _tailBlockSize = 0;
    _tailInputFill = 0;
    _precomputedPos = 0;
}

// The old response is dropped before the arguments are checked, so a failed call leaves the object
// empty rather than with its former state.
template <typename Head>
bool TwoStageConvolver<Head>::init(std::size_t headBlockSize, std::size_t tailBlockSize, const float* ir,
                                   std::size_t irLen) {
    reset();
    if (headBlockSize == 0 || tailBlockSize == 0 || ir == nullptr || irLen == 0) return false;
    const std::size_t length = TrimmedLength(ir, irLen);
    if (length == 0) return false;

    // The two sizes may come in either order: 1000 and 100 give a head of 128 and a tail of 1024.
    // As powers of two, the smaller divides the larger, which the block arithmetic in process
    // depends on.
    const std::uint64_t head = NextPowerOfTwo(std::min(headBlockSize, tailBlockSize));
    const std::uint64_t tail = NextPowerOfTwo(std::max(headBlockSize, tailBlockSize));
    // The upper bound keeps 2 * tail and byte counts such as tail * sizeof(float) from wrapping.
    if (head == 0 || tail == 0 || tail > (UINT64_MAX >> 3)) return false;

    // A stage whose part is silent may fail its init and stay silent; any
    // other failure is a lack of memory and fails the whole.
    auto stageOk = [](bool initialised, const float* part, std::size_t n) {
        return initialised || !HasAudibleSample(part, n);
    };

    // With tail = 256 and a response of 1000 samples, the head takes 0 to 255, the middle 256 to
    // 511 and the tail the remaining 488.
    const std::size_t headLength = static_cast<std::size_t>(std::min<std::uint64_t>(length, tail));
    bool ok = stageOk(_headConvolver.init(head, ir, headLength), ir, headLength);

    if (ok && length > tail) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(tail, length - tail));
        ok = stageOk(_middleConvolver.init(head, ir + tail, n), ir + tail, n) && _middleOutput.resize(tail) &&
             _middlePrecomputed.resize(tail);
    }
    if (ok && length > 2 * tail) {
        const std::size_t n = length - 2 * tail;
        ok = stageOk(_tailConvolver.init(tail, ir + 2 * tail, n), ir + 2 * tail, n) && _tailOutput.resize(tail) &&
             _tailPrecomputed.resize(tail) && _backgroundInput.resize(tail);
    }
    // Only the later stages need collected input, so a response no longer than one tail block
    // leaves this empty.
    if (ok && (!_middlePrecomputed.empty() || !_tailPrecomputed.empty())) ok = _tailInput.resize(tail);
    if (!ok) {
        freeStages();
        return false;
    }
    _headBlockSize = head;
    _tailBlockSize = tail;
    _tailInputFill = 0;
    _precomputedPos = 0;
    return true;
}

template <typename Head>
bool TwoStageConvolver<Head>::initSharing(const TwoStageConvolver& model) {
    // Sharing with itself must return before reset, which would free the very stages to be shared.
    if (&model == this) return _headBlockSize != 0;
    reset();
    if (model._headBlockSize == 0) return false;
    const std::uint64_t tail = model._tailBlockSize;
    // A stage the model left silent stays silent here.
    auto share = [](auto& stage, const auto& modelStage) {
        return !modelStage.isConfigured() || stage.initSharing(modelStage);
    };
    bool ok = share(_headConvolver, model._headConvolver);
    if (ok && model.hasMiddleStage())
        ok = share(_middleConvolver, model._middleConvolver) && _middleOutput.resize(tail) &&
             _middlePrecomputed.resize(tail);
    if (ok && model.hasTailStage())
        ok = share(_tailConvolver, model._tailConvolver) && _tailOutput.resize(tail) &&
             _tailPrecomputed.resize(tail) && _backgroundInput.resize(tail);
    if (ok && !model._tailInput.empty()) ok = _tailInput.resize(tail);
    if (!ok) {
        freeStages();
        return false;
    }
    _headBlockSize = model._headBlockSize;
    _tailBlockSize = tail;
    _tailInputFill = 0;
    _precomputedPos = 0;
    return true;
}

// A stage unconfigured on both sides counts as a match, but an object that was never set up shares
// with nothing.
template <typename Head>
bool TwoStageConvolver<Head>::sharesSpectraWith(const TwoStageConvolver& other) const {
    auto same = [](const auto& a, const auto& b) { return a.isConfigured() == b.isConfigured() &&
                                                          (!a.isConfigured() || a.sharesSpectraWith(b)); };
    return _headBlockSize != 0 && same(_headConvolver, other._headConvolver) &&
           same(_middleConvolver, other._middleConvolver) && same(_tailConvolver, other._tailConvolver);
}

template <typename Head>
void TwoStageConvolver<Head>::process(const float* input, float* output, std::size_t len) {
    // The middle and tail stages read input after the head has written the
    // output; when both are the same memory they read a copy of each run
    // taken before the head overwrites it.
    if (_tailInput.empty() || len == 0) {
        _headConvolver.process(input, output, len);
        return;
    }
    const std::uint64_t head = _headBlockSize;
    const std::uint64_t tail = _tailBlockSize;
    std::size_t done = 0;
    // Each run stops at the next head block boundary. With head = 64 and 100 samples collected,
    // 100 % 64 is 36, so at most 28 are taken. Tail boundaries are head boundaries too, so no run
    // crosses one.
    while (done < len) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(len - done, head - (_tailInputFill % head)));

        // Keep the input of this run before the head writes over it.
        std::memcpy(_tailInput.data() + _tailInputFill, input + done, n * sizeof(float));
        _headConvolver.process(input + done, output + done, n);

        if (!_middlePrecomputed.empty())
            Accumulate(output + done, _middlePrecomputed.data() + _precomputedPos, n);
        if (!_tailPrecomputed.empty()) Accumulate(output + done, _tailPrecomputed.data() + _precomputedPos, n);
        _precomputedPos += n;
        _tailInputFill += n;

        // The middle stage works in head-sized steps, but its output is held until the whole tail
        // block is full. The swap makes it audible one tail block late, matching its offset in the
        // response.
        if (!_middlePrecomputed.empty() && _tailInputFill % head == 0) {
            const std::uint64_t start = _tailInputFill - head;
            _middleConvolver.process(_tailInput.data() + start, _middleOutput.data() + start, head);
            if (_tailInputFill == tail) _middlePrecomputed.swap(_middleOutput);
        }
        if (!_tailPrecomputed.empty() && _tailInputFill == tail && _backgroundInput.size() == tail &&
            _tailOutput.size() == tail) {
            // The order matters: the previous result must be complete before it is swapped in, and
            // only then may the next job write to _tailOutput. A block collected in period 0 is
            // computed at its end, swapped in at the end of period 1 and heard in period 2, giving
            // the tail its delay of 2 * tail.
            waitForBackgroundProcessing();
            _tailPrecomputed.swap(_tailOutput);
            std::memcpy(_backgroundInput.data(), _tailInput.data(), tail * sizeof(float));
            startBackgroundProcessing();
        }
        if (_tailInputFill == tail) {
            _tailInputFill = 0;
            _precomputedPos = 0;
        }
        done += n;
    }
}

template <typename Head>
void TwoStageConvolver<Head>::doBackgroundProcessing() {
    _tailConvolver.process(_backgroundInput.data(), _tailOutput.data(), _tailBlockSize);
}

// Here the tail block is computed within the call, so waitForBackgroundProcessing has nothing to
// wait for.
template <typename Head>
void TwoStageConvolver<Head>::startBackgroundProcessing() {
    doBackgroundProcessing();
}

template <typename Head>
void TwoStageConvolver<Head>::waitForBackgroundProcessing() {}

// The member templates are defined in this source file, so a further Head type needs its own
// instantiation here to link.
template class TwoStageConvolver<DirectConvolver>;
template class TwoStageConvolver<FFTConvolver>;

}  // namespace fftconvolver
