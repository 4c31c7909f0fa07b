#include "src/products/vykEngine/effects/FFTConvolver/AudioFFT.h"

#include "patterns/ThreadSafety.h"
#include "platform/ImageTeardown.h"

#include <dlfcn.h>
#include <emmintrin.h>
#include <fftw3.h>

#include <atomic>
#include <map>

namespace fftconvolver {
namespace audiofft {

namespace {

// Bins 0..n-1 of interleaved complex s into split re and im, four at a time
// (SSE2, the baseline of the build; the values are only moved).
void split(const float* s, float* re, float* im, std::size_t n) {
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 a = _mm_loadu_ps(s + 2 * k), b = _mm_loadu_ps(s + 2 * k + 4);
        _mm_storeu_ps(re + k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(im + k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    for (; k < n; ++k) {
        re[k] = s[2 * k];
        im[k] = s[2 * k + 1];
    }
}

// The other way: split re and im into interleaved s.
void interleave(const float* re, const float* im, float* s, std::size_t n) {
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 r = _mm_loadu_ps(re + k), i = _mm_loadu_ps(im + k);
        _mm_storeu_ps(s + 2 * k, _mm_unpacklo_ps(r, i));
        _mm_storeu_ps(s + 2 * k + 4, _mm_unpackhi_ps(r, i));
    }
    for (; k < n; ++k) {
        s[2 * k] = re[k];
        s[2 * k + 1] = im[k];
    }
}

struct Plans {
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

// The plans of every size used so far, made once and kept until the library
// goes (unloaded, or at exit), after every other static object of it.
// FFTW's planner is not thread-safe: every plan of this library is made
// here, under the lock. Plans are made for 64-byte-aligned out-of-place
// buffers, which is what FFTWFFT executes them on. They are estimated, not
// measured: planning takes no time (a first preset load does not wait
// seconds for it), the same plans come out every time, and they take less
// memory; they run about a sixth slower than measured ones, a small share
// of what the reverb costs.
//
// A host may exit with instances open: their loader and tail threads then
// go on planning and transforming while the exit runs. The plans go only
// when no transform holds them and no planning is under way; otherwise
// they stay, on purpose, for the rest of the process. A thread that asks
// for plans after that finds none, and its convolver stays silent.
//
// FFTW keeps planner data of its own that only a process-wide cleanup would
// free, which other users of FFTW in the host's process would not survive.
// FFTW is kept loaded instead: when a host unloads this library, the data
// stays where the next load finds and reuses it, rather than going with an
// unloaded FFTW and being lost anew at every load.
class PlanCache {
public:
    // Plans for `size`, counted as held until letGo(); false (nothing
    // held) when they cannot be made or the cache has gone.
    static bool take(std::size_t size, Plans& plans) {
        // Counted first, then the cache looked at; its release closes it
        // first, then counts: one of the two sees the other (both in one
        // total order).
        holders.fetch_add(1);
        if (closed.load()) {
            holders.fetch_sub(1);
            return false;
        }
        try {
            if (instance().get(size, plans)) return true;
        } catch (...) {
            holders.fetch_sub(1);
            throw;
        }
        holders.fetch_sub(1);
        return false;
    }
    static void letGo() { holders.fetch_sub(1); }

private:
    static PlanCache& instance() {
        static PlanCache* cache = [] {
            auto* made = new PlanCache;
            platform::releaseAtImageTeardown(&release, made);
            return made;
        }();
        return *cache;
    }

    static void release(void* cache) {
        closed.store(true);
        if (holders.load() == 0) delete static_cast<PlanCache*>(cache);
    }

    PlanCache() {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&fftwf_execute), &info) != 0 && info.dli_fname)
            (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }

    ~PlanCache() {
        for (auto& entry : _plans) {
            fftwf_destroy_plan(entry.second.forward);
            fftwf_destroy_plan(entry.second.inverse);
        }
    }

    bool get(std::size_t size, Plans& plans) {
        Corvane::Mutex::ScopedLock lock(_mutex);
        auto found = _plans.find(size);
        if (found != _plans.end()) {
            plans = found->second;
            return true;
        }
        if (size > static_cast<std::size_t>(INT32_MAX)) return false;
        SampleBuffer time(size), spectrum(2 * (size / 2 + 1));
        if (time.size() != size || spectrum.empty()) return false;
        const int n = static_cast<int>(size);
        auto* complex = reinterpret_cast<fftwf_complex*>(spectrum.data());
        Plans made;
        made.forward = fftwf_plan_dft_r2c_1d(n, time.data(), complex, FFTW_ESTIMATE);
        made.inverse = fftwf_plan_dft_c2r_1d(n, complex, time.data(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        if (made.forward == nullptr || made.inverse == nullptr) {
            if (made.forward) fftwf_destroy_plan(made.forward);
            if (made.inverse) fftwf_destroy_plan(made.inverse);
            return false;
        }
        _plans.emplace(size, made);
        plans = made;
        return true;
    }

    // Transforms holding plans and planning under way; the cache closed by
    // its release. Constant-initialised: they outlive the image's other
    // static objects, and the cache itself.
    static std::atomic<int> holders;
    static std::atomic<bool> closed;

    Corvane::Mutex _mutex;
    std::map<std::size_t, Plans> _plans GUARDED_BY(_mutex);
};

std::atomic<int> PlanCache::holders{0};
std::atomic<bool> PlanCache::closed{false};

bool isPowerOfTwo(std::size_t n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

FFTWFFT::~FFTWFFT() { release(); }

void FFTWFFT::release() {
    if (_forward) PlanCache::letGo();
    _size = 0;
    _halfSize = 0;
    _forward = nullptr;
    _inverse = nullptr;
    _time.resize(0);
    _spectrum.resize(0);
    _scale = 1.0f;
}

bool FFTWFFT::init(std::size_t size) {
    release();
    if (size == 0) return true;
    if (!isPowerOfTwo(size)) return false;
    try {
        if (!_time.resize(size) || !_spectrum.resize(2 * (size / 2 + 1))) {
            release();
            return false;
        }
        Plans plans;
        if (!PlanCache::take(size, plans)) {
            release();
            return false;
        }
        _forward = plans.forward;
        _inverse = plans.inverse;
    } catch (const std::bad_alloc&) {
        release();
        return false;
    }
    _size = size;
    _halfSize = size / 2;
    _scale = 1.0f / static_cast<float>(size);
    return true;
}

void FFTWFFT::fft(const float* data, SplitComplex& out) {
    if (_size == 0 || out.size() < _halfSize + 1) return;
    // The caller's samples may have any alignment; the plan wants ours.
    std::memcpy(_time.data(), data, _size * sizeof(float));
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(_forward), _time.data(),
                          reinterpret_cast<fftwf_complex*>(_spectrum.data()));
    const float* s = _spectrum.data();
    float* re = out.re();
    float* im = out.im();
    for (std::size_t k = 0; k <= _halfSize; ++k) {
        re[k] = s[2 * k];
        im[k] = s[2 * k + 1];
    }
    im[0] = 0.0f;
    im[_halfSize] = 0.0f;
}

void FFTWFFT::ifft(float* data, const SplitComplex& in) {
    if (_size == 0 || in.size() < _halfSize + 1) return;
    float* s = _spectrum.data();
    const float* re = in.re();
    const float* im = in.im();
    for (std::size_t k = 0; k <= _halfSize; ++k) {
        s[2 * k] = re[k];
        s[2 * k + 1] = im[k];
    }
    fftwf_execute_dft_c2r(static_cast<fftwf_plan>(_inverse), reinterpret_cast<fftwf_complex*>(s), _time.data());
    const float* t = _time.data();
    for (std::size_t i = 0; i < _size; ++i) data[i] = t[i] * _scale;
}

void FFTWFFT::forward(float* re, float* im) {
    if (_size == 0) return;
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(_forward), _time.data(),
                          reinterpret_cast<fftwf_complex*>(_spectrum.data()));
    split(_spectrum.data(), re, im, _halfSize + 1);
    im[0] = 0.0f;
    im[_halfSize] = 0.0f;
}

void FFTWFFT::forwardChunks(float* destination, std::ptrdiff_t chunkStride, std::size_t chunks) {
    if (_size == 0) return;
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(_forward), _time.data(),
                          reinterpret_cast<fftwf_complex*>(_spectrum.data()));
    float* s = _spectrum.data();
    s[1] = 0.0f;
    s[2 * _halfSize + 1] = 0.0f;
    const std::size_t bins = _halfSize + 1;
    std::size_t c = 0;
    for (; c < chunks && (c + 1) * kChunkBins <= bins; ++c) {
        float* d = destination + std::ptrdiff_t(c) * chunkStride;
        split(s + 2 * c * kChunkBins, d, d + kChunkBins, kChunkBins);
    }
    // The chunk that holds the last bin, then padding.
    for (; c < chunks; ++c) {
        float* d = destination + std::ptrdiff_t(c) * chunkStride;
        for (std::size_t i = 0; i < kChunkBins; ++i) {
            const std::size_t k = c * kChunkBins + i;
            d[i] = k < bins ? s[2 * k] : 0.0f;
            d[kChunkBins + i] = k < bins ? s[2 * k + 1] : 0.0f;
        }
    }
}

void FFTWFFT::inverse(const float* re, const float* im) {
    if (_size == 0) return;
    float* s = _spectrum.data();
    interleave(re, im, s, _halfSize + 1);
    fftwf_execute_dft_c2r(static_cast<fftwf_plan>(_inverse), reinterpret_cast<fftwf_complex*>(s), _time.data());
}

AudioFFT::AudioFFT() : _impl(new FFTWFFT) {}

AudioFFT::~AudioFFT() { _impl->init(0); }

bool AudioFFT::init(std::size_t size) { return _impl->init(size); }

}  // namespace audiofft
}  // namespace fftconvolver
