#pragma once
// Sample buffers, split-complex spectra and the few vector operations the
// convolution kernels are built from.
//
// Buffers are 64-byte aligned and always zero-filled by resize. An
// allocation that fails leaves the buffer empty and makes resize return
// false, so the kernels can report it from their init and stay silent.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace fftconvolver {

template <typename T>
class Buffer {
    static_assert(std::is_trivially_copyable<T>::value, "Buffer holds plain samples");

public:
    explicit Buffer(std::size_t count = 0) { resize(count); }
    virtual ~Buffer() { release(); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Resizes to count elements and sets all of them to 0. When the count
    // changes the old memory is freed and new memory obtained; a count of 0
    // holds no memory. Returns false, leaving the buffer empty, when the
    // memory for count > 0 elements could not be had.
    bool resize(std::size_t count) {
        if (!reserve(count)) return false;
        clear();
        return true;
    }

    // The same without setting the elements: their values are undefined
    // until written. For a caller that writes every element itself, a piece
    // at a time (new memory is then first touched piece by piece).
    bool reserve(std::size_t count) {
        if (count != _count) {
            release();
            if (count > 0) {
                if (count > SIZE_MAX / sizeof(T)) return false;
                void* memory = nullptr;
                if (posix_memalign(&memory, 64, count * sizeof(T)) != 0 || memory == nullptr) return false;
                _data = static_cast<T*>(memory);
                _count = count;
            }
        }
        return true;
    }

    // Sets every element to 0.
    void clear() {
        if (_count > 0) std::memset(static_cast<void*>(_data), 0, _count * sizeof(T));
    }

    // Exchanges memory and count with another buffer; nothing is copied.
    void swap(Buffer& other) noexcept {
        std::swap(_data, other._data);
        std::swap(_count, other._count);
    }

    std::size_t size() const { return _count; }
    bool empty() const { return _count == 0; }
    T* data() { return _data; }
    const T* data() const { return _data; }
    T& operator[](std::size_t i) { return _data[i]; }
    const T& operator[](std::size_t i) const { return _data[i]; }

private:
    void release() {
        std::free(_data);
        _data = nullptr;
        _count = 0;
    }

    T* _data = nullptr;
    std::size_t _count = 0;
};

using SampleBuffer = Buffer<float>;

// A complex spectrum of n bins held as separate real and imaginary parts.
class SplitComplex {
public:
    explicit SplitComplex(std::size_t count = 0) { resize(count); }

    // Resizes both parts to count bins, all 0. Returns false, leaving the
    // spectrum empty, when the memory could not be had.
    bool resize(std::size_t count) {
        if (_re.resize(count) && _im.resize(count)) {
            _count = count;
            return true;
        }
        _re.resize(0);
        _im.resize(0);
        _count = 0;
        return false;
    }
    void clear() {
        _re.clear();
        _im.clear();
    }

    std::size_t size() const { return _count; }
    float* re() { return _re.data(); }
    const float* re() const { return _re.data(); }
    float* im() { return _im.data(); }
    const float* im() const { return _im.data(); }

private:
    std::size_t _count = 0;
    SampleBuffer _re;
    SampleBuffer _im;
};

// The kernels always use vector instructions (SSE2 is the baseline of the
// build; wider ones are picked at run time where the CPU has them).
bool SSEEnabled();

// result[i] = a[i] + b[i] for i < len. result may be a or b.
void Sum(float* result, const float* a, const float* b, std::size_t len);

// target[i] += source[i] for i < len.
void Accumulate(float* target, const float* source, std::size_t len);

// result += a × b (complex, bin by bin) over result's bin count; a and b must
// hold at least as many bins.
void ComplexMultiplyAccumulate(SplitComplex& result, const SplitComplex& a, const SplitComplex& b);

// The same on raw parts over len bins: (re, im) += (aRe, aIm) × (bRe, bIm).
void ComplexMultiplyAccumulate(float* re, float* im, const float* aRe, const float* aIm, const float* bRe,
                               const float* bIm, std::size_t len);

// Interleaved spectra: bins in chunks of kChunkBins, each chunk its
// kChunkBins real parts followed by their imaginary parts (2 × kChunkBins
// floats). A set of spectra (partitions, or the slots of a delay line) is
// kept chunk by chunk: chunk c of every spectrum of the set together, one
// after the other, so that a multiply-accumulate over a run of spectra walks
// memory in one direction.
constexpr std::size_t kChunkBins = 8;

// (re, im) += the sum over j = 0 .. count - 1, added in that order, of
// x_j × h_j (complex, bin by bin) for `chunks` chunks of bins; re and im
// split, from the first chunk's bin on. Offsets in floats: chunk c of h_j at
// h + c × hChunk + j × 2 × kChunkBins; chunk c of x_j at xc - j × 2 ×
// kChunkBins for j < run and at xc + wrap - (j - run) × 2 × kChunkBins
// after, with xc = x + c × xChunk: the slots of a delay line, newest first,
// wrapping once. The same sums as count calls of ComplexMultiplyAccumulate
// on split spectra.
void ComplexMultiplyAccumulateRuns(float* re, float* im, const float* x, std::ptrdiff_t xChunk, std::size_t run,
                                   std::ptrdiff_t wrap, const float* h, std::ptrdiff_t hChunk, std::size_t count,
                                   std::size_t chunks);

// The same into two accumulators from one run of x: (re0, im0) += the sum of
// x_j × h_j, (re1, im1) += the sum of x_j × g_j; x read once.
void ComplexMultiplyAccumulateRunsPair(float* re0, float* im0, float* re1, float* im1, const float* x,
                                       std::ptrdiff_t xChunk, std::size_t run, std::ptrdiff_t wrap, const float* h,
                                       std::ptrdiff_t hChunk, const float* g, std::ptrdiff_t gChunk,
                                       std::size_t count, std::size_t chunks);

// Split bins of `chunks` chunks into interleaved form: chunk c at
// destination + c × chunkStride.
void InterleaveChunks(float* destination, std::ptrdiff_t chunkStride, const float* re, const float* im,
                      std::size_t chunks);

// target[i] += scale × source[i] for i < len.
void MultiplyAccumulate(float* target, const float* source, float scale, std::size_t len);

// The sum of a[i] × b[i] for i < len.
float DotProduct(const float* a, const float* b, std::size_t len);

// The smallest power of two at or above n (1 for n = 0), or 0 when there is
// none in 64 bits.
std::uint64_t NextPowerOfTwo(std::uint64_t n);

// The impulse length without its trailing samples of magnitude below 1e-6.
std::size_t TrimmedLength(const float* ir, std::size_t len);

// Whether any of the len samples has a magnitude of at least 1e-6.
bool HasAudibleSample(const float* ir, std::size_t len);

}  // namespace fftconvolver
