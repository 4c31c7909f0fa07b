#pragma once
// Real FFT of power-of-two sizes on split-complex spectra.
//
// fft gives the unnormalised transform X[k] = sum x[n] e^(-2 pi i k n / N)
// for k = 0..N/2 (N/2 + 1 bins), with the imaginary parts of bins 0 and N/2
// exactly 0; ifft of that spectrum returns the N samples (the inverse is
// scaled by 1/N).
//
// The implementation runs on FFTW (single precision). FFTW plans can only be
// made on one thread at a time and making one takes a while, so they come
// from a process-wide cache by size that init fills; fft and ifft only
// execute cached plans on buffers of their own and allocate nothing. The
// cache goes with the library (at exit, or when a host unloads it); by then
// no transform of it is in use.

#include "src/products/vykEngine/effects/FFTConvolver/Utilities.h"

#include <cstddef>
#include <memory>

namespace fftconvolver {
namespace audiofft {

namespace detail {

class AudioFFTImpl {
public:
    virtual ~AudioFFTImpl() = default;
    // Configures real transforms of size samples (a power of two); 0
    // releases everything. Returns false, leaving the transform
    // unconfigured, for a size that is not a power of two or when memory or
    // a plan could not be had.
    virtual bool init(std::size_t size) = 0;
    virtual void fft(const float* data, SplitComplex& out) = 0;
    virtual void ifft(float* data, const SplitComplex& in) = 0;
};

}  // namespace detail

// The FFTW implementation.
class FFTWFFT : public detail::AudioFFTImpl {
public:
    FFTWFFT() = default;
    ~FFTWFFT() override;
    // Each holds its plans in the cache's count: never copied.
    FFTWFFT(const FFTWFFT&) = delete;
    FFTWFFT& operator=(const FFTWFFT&) = delete;
    bool init(std::size_t size) override;
    // Forward transform of size samples into the first size/2 + 1 bins of
    // out. Does nothing while unconfigured or when out has fewer bins.
    void fft(const float* data, SplitComplex& out) override;
    // Inverse transform of size/2 + 1 bins into size samples. Does nothing
    // while unconfigured or when in has fewer bins.
    void ifft(float* data, const SplitComplex& in) override;

    // The transforms on the object's own buffers, for callers that keep
    // spectra in split form themselves: forward transforms the size samples
    // of timeData() into bins 0..size/2 of re and im; inverse transforms
    // bins 0..size/2 of re and im into timeData(), not scaled (size times
    // the signal). Nothing while unconfigured. Allocate nothing.
    float* timeData() { return _time.data(); }
    void forward(float* re, float* im);
    void inverse(const float* re, const float* im);
    // The forward transform straight into interleaved chunks (kChunkBins,
    // Utilities.h): chunk c at destination + c × chunkStride, `chunks`
    // chunks, bins past size/2 as zeros. The values forward gives.
    void forwardChunks(float* destination, std::ptrdiff_t chunkStride, std::size_t chunks);

    std::size_t size() const { return _size; }

private:
    void release();

    std::size_t _size = 0;
    std::size_t _halfSize = 0;
    void* _forward = nullptr;  // cached plans, owned by the cache
    void* _inverse = nullptr;
    SampleBuffer _time;      // size samples
    SampleBuffer _spectrum;  // size/2 + 1 interleaved complex bins
    float _scale = 1.0f;
};

class AudioFFT {
public:
    AudioFFT();
    ~AudioFFT();
    AudioFFT(const AudioFFT&) = delete;
    AudioFFT& operator=(const AudioFFT&) = delete;

    // See detail::AudioFFTImpl::init.
    bool init(std::size_t size);
    void fft(const float* data, SplitComplex& out) { _impl->fft(data, out); }
    void ifft(float* data, const SplitComplex& in) { _impl->ifft(data, in); }

    static std::size_t ComplexSize(std::size_t size) { return size / 2 + 1; }

private:
    std::unique_ptr<detail::AudioFFTImpl> _impl;
};

}  // namespace audiofft
}  // namespace fftconvolver
