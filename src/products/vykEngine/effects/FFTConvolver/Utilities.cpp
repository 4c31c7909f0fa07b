#include "src/products/vykEngine/effects/FFTConvolver/Utilities.h"

#include <cmath>
#include <immintrin.h>

namespace fftconvolver {

namespace {

// SSE2 forms (the baseline of the build).

void sumSse(float* result, const float* a, const float* b, std::size_t len) {
    std::size_t i = 0;
    for (; i + 4 <= len; i += 4) _mm_storeu_ps(result + i, _mm_add_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    for (; i < len; ++i) result[i] = a[i] + b[i];
}

void cmacSse(float* re, float* im, const float* aRe, const float* aIm, const float* bRe, const float* bIm,
             std::size_t len) {
    std::size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        const __m128 ar = _mm_loadu_ps(aRe + i), ai = _mm_loadu_ps(aIm + i);
        const __m128 br = _mm_loadu_ps(bRe + i), bi = _mm_loadu_ps(bIm + i);
        const __m128 r = _mm_sub_ps(_mm_mul_ps(ar, br), _mm_mul_ps(ai, bi));
        const __m128 m = _mm_add_ps(_mm_mul_ps(ar, bi), _mm_mul_ps(ai, br));
        _mm_storeu_ps(re + i, _mm_add_ps(_mm_loadu_ps(re + i), r));
        _mm_storeu_ps(im + i, _mm_add_ps(_mm_loadu_ps(im + i), m));
    }
    for (; i < len; ++i) {
        const float r = aRe[i] * bRe[i] - aIm[i] * bIm[i];
        const float m = aRe[i] * bIm[i] + aIm[i] * bRe[i];
        re[i] += r;
        im[i] += m;
    }
}

// re and im stay in registers over the `count` products, added in order:
// the same sums as `count` calls of cmacSse.
void cmacManySse(float* re, float* im, const float* const* aRe, const float* const* aIm, const float* const* bRe,
                 const float* const* bIm, std::size_t count, std::size_t len) {
    std::size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        __m128 r = _mm_loadu_ps(re + i), m = _mm_loadu_ps(im + i);
        for (std::size_t j = 0; j < count; ++j) {
            const __m128 ar = _mm_loadu_ps(aRe[j] + i), ai = _mm_loadu_ps(aIm[j] + i);
            const __m128 br = _mm_loadu_ps(bRe[j] + i), bi = _mm_loadu_ps(bIm[j] + i);
            r = _mm_add_ps(r, _mm_sub_ps(_mm_mul_ps(ar, br), _mm_mul_ps(ai, bi)));
            m = _mm_add_ps(m, _mm_add_ps(_mm_mul_ps(ar, bi), _mm_mul_ps(ai, br)));
        }
        _mm_storeu_ps(re + i, r);
        _mm_storeu_ps(im + i, m);
    }
    for (; i < len; ++i)
        for (std::size_t j = 0; j < count; ++j) {
            const float r = aRe[j][i] * bRe[j][i] - aIm[j][i] * bIm[j][i];
            const float m = aRe[j][i] * bIm[j][i] + aIm[j][i] * bRe[j][i];
            re[i] += r;
            im[i] += m;
        }
}

// Two accumulators from one set of a spectra: the same sums as cmacManySse
// for each, with a read once.
void cmacPairSse(float* re0, float* im0, float* re1, float* im1, const float* const* aRe, const float* const* aIm,
                 const float* const* b0Re, const float* const* b0Im, const float* const* b1Re,
                 const float* const* b1Im, std::size_t count, std::size_t len) {
    std::size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        __m128 r0 = _mm_loadu_ps(re0 + i), m0 = _mm_loadu_ps(im0 + i);
        __m128 r1 = _mm_loadu_ps(re1 + i), m1 = _mm_loadu_ps(im1 + i);
        for (std::size_t j = 0; j < count; ++j) {
            const __m128 ar = _mm_loadu_ps(aRe[j] + i), ai = _mm_loadu_ps(aIm[j] + i);
            const __m128 br = _mm_loadu_ps(b0Re[j] + i), bi = _mm_loadu_ps(b0Im[j] + i);
            const __m128 cr = _mm_loadu_ps(b1Re[j] + i), ci = _mm_loadu_ps(b1Im[j] + i);
            r0 = _mm_add_ps(r0, _mm_sub_ps(_mm_mul_ps(ar, br), _mm_mul_ps(ai, bi)));
            m0 = _mm_add_ps(m0, _mm_add_ps(_mm_mul_ps(ar, bi), _mm_mul_ps(ai, br)));
            r1 = _mm_add_ps(r1, _mm_sub_ps(_mm_mul_ps(ar, cr), _mm_mul_ps(ai, ci)));
            m1 = _mm_add_ps(m1, _mm_add_ps(_mm_mul_ps(ar, ci), _mm_mul_ps(ai, cr)));
        }
        _mm_storeu_ps(re0 + i, r0);
        _mm_storeu_ps(im0 + i, m0);
        _mm_storeu_ps(re1 + i, r1);
        _mm_storeu_ps(im1 + i, m1);
    }
    for (; i < len; ++i)
        for (std::size_t j = 0; j < count; ++j) {
            re0[i] += aRe[j][i] * b0Re[j][i] - aIm[j][i] * b0Im[j][i];
            im0[i] += aRe[j][i] * b0Im[j][i] + aIm[j][i] * b0Re[j][i];
            re1[i] += aRe[j][i] * b1Re[j][i] - aIm[j][i] * b1Im[j][i];
            im1[i] += aRe[j][i] * b1Im[j][i] + aIm[j][i] * b1Re[j][i];
        }
}

void maccSse(float* target, const float* source, float scale, std::size_t len) {
    const __m128 s = _mm_set1_ps(scale);
    std::size_t i = 0;
    for (; i + 4 <= len; i += 4)
        _mm_storeu_ps(target + i, _mm_add_ps(_mm_loadu_ps(target + i), _mm_mul_ps(s, _mm_loadu_ps(source + i))));
    for (; i < len; ++i) target[i] += scale * source[i];
}

float dotSse(const float* a, const float* b, std::size_t len) {
    __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps();
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
        s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_add_ps(s0, s1));
    float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < len; ++i) sum += a[i] * b[i];
    return sum;
}

// Floats ahead of the multiply-accumulate that are asked into the cache.
constexpr std::size_t kPrefetchAhead = 64;

// AVX forms, used only when the CPU has AVX. They compute exactly what the
// SSE2 forms compute (same operations, no fused multiply-add), so results do
// not depend on the CPU.

__attribute__((target("avx"))) void sumAvx(float* result, const float* a, const float* b, std::size_t len) {
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8)
        _mm256_storeu_ps(result + i, _mm256_add_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
    for (; i < len; ++i) result[i] = a[i] + b[i];
}

__attribute__((target("avx"))) void cmacAvx(float* re, float* im, const float* aRe, const float* aIm,
                                            const float* bRe, const float* bIm, std::size_t len) {
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        const __m256 ar = _mm256_loadu_ps(aRe + i), ai = _mm256_loadu_ps(aIm + i);
        const __m256 br = _mm256_loadu_ps(bRe + i), bi = _mm256_loadu_ps(bIm + i);
        const __m256 r = _mm256_sub_ps(_mm256_mul_ps(ar, br), _mm256_mul_ps(ai, bi));
        const __m256 m = _mm256_add_ps(_mm256_mul_ps(ar, bi), _mm256_mul_ps(ai, br));
        _mm256_storeu_ps(re + i, _mm256_add_ps(_mm256_loadu_ps(re + i), r));
        _mm256_storeu_ps(im + i, _mm256_add_ps(_mm256_loadu_ps(im + i), m));
    }
    for (; i < len; ++i) {
        const float r = aRe[i] * bRe[i] - aIm[i] * bIm[i];
        const float m = aRe[i] * bIm[i] + aIm[i] * bRe[i];
        re[i] += r;
        im[i] += m;
    }
}

__attribute__((target("avx"))) void cmacManyAvx(float* re, float* im, const float* const* aRe, const float* const* aIm,
                                                const float* const* bRe, const float* const* bIm, std::size_t count,
                                                std::size_t len) {
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        __m256 r = _mm256_loadu_ps(re + i), m = _mm256_loadu_ps(im + i);
        for (std::size_t j = 0; j < count; ++j) {
            _mm_prefetch(reinterpret_cast<const char*>(aRe[j] + i + kPrefetchAhead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(aIm[j] + i + kPrefetchAhead), _MM_HINT_T0);
            const __m256 ar = _mm256_loadu_ps(aRe[j] + i), ai = _mm256_loadu_ps(aIm[j] + i);
            const __m256 br = _mm256_loadu_ps(bRe[j] + i), bi = _mm256_loadu_ps(bIm[j] + i);
            r = _mm256_add_ps(r, _mm256_sub_ps(_mm256_mul_ps(ar, br), _mm256_mul_ps(ai, bi)));
            m = _mm256_add_ps(m, _mm256_add_ps(_mm256_mul_ps(ar, bi), _mm256_mul_ps(ai, br)));
        }
        _mm256_storeu_ps(re + i, r);
        _mm256_storeu_ps(im + i, m);
    }
    for (; i < len; ++i)
        for (std::size_t j = 0; j < count; ++j) {
            const float r = aRe[j][i] * bRe[j][i] - aIm[j][i] * bIm[j][i];
            const float m = aRe[j][i] * bIm[j][i] + aIm[j][i] * bRe[j][i];
            re[i] += r;
            im[i] += m;
        }
}

__attribute__((target("avx"))) void cmacPairAvx(float* re0, float* im0, float* re1, float* im1,
                                                const float* const* aRe, const float* const* aIm,
                                                const float* const* b0Re, const float* const* b0Im,
                                                const float* const* b1Re, const float* const* b1Im,
                                                std::size_t count, std::size_t len) {
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        __m256 r0 = _mm256_loadu_ps(re0 + i), m0 = _mm256_loadu_ps(im0 + i);
        __m256 r1 = _mm256_loadu_ps(re1 + i), m1 = _mm256_loadu_ps(im1 + i);
        for (std::size_t j = 0; j < count; ++j) {
            // The a spectra are the ones least likely in the cache.
            _mm_prefetch(reinterpret_cast<const char*>(aRe[j] + i + kPrefetchAhead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(aIm[j] + i + kPrefetchAhead), _MM_HINT_T0);
            const __m256 ar = _mm256_loadu_ps(aRe[j] + i), ai = _mm256_loadu_ps(aIm[j] + i);
            const __m256 br = _mm256_loadu_ps(b0Re[j] + i), bi = _mm256_loadu_ps(b0Im[j] + i);
            const __m256 cr = _mm256_loadu_ps(b1Re[j] + i), ci = _mm256_loadu_ps(b1Im[j] + i);
            r0 = _mm256_add_ps(r0, _mm256_sub_ps(_mm256_mul_ps(ar, br), _mm256_mul_ps(ai, bi)));
            m0 = _mm256_add_ps(m0, _mm256_add_ps(_mm256_mul_ps(ar, bi), _mm256_mul_ps(ai, br)));
            r1 = _mm256_add_ps(r1, _mm256_sub_ps(_mm256_mul_ps(ar, cr), _mm256_mul_ps(ai, ci)));
            m1 = _mm256_add_ps(m1, _mm256_add_ps(_mm256_mul_ps(ar, ci), _mm256_mul_ps(ai, cr)));
        }
        _mm256_storeu_ps(re0 + i, r0);
        _mm256_storeu_ps(im0 + i, m0);
        _mm256_storeu_ps(re1 + i, r1);
        _mm256_storeu_ps(im1 + i, m1);
    }
    for (; i < len; ++i)
        for (std::size_t j = 0; j < count; ++j) {
            const float r = aRe[j][i] * b0Re[j][i] - aIm[j][i] * b0Im[j][i];
            const float m = aRe[j][i] * b0Im[j][i] + aIm[j][i] * b0Re[j][i];
            re0[i] += r;
            im0[i] += m;
            const float q = aRe[j][i] * b1Re[j][i] - aIm[j][i] * b1Im[j][i];
            const float n = aRe[j][i] * b1Im[j][i] + aIm[j][i] * b1Re[j][i];
            re1[i] += q;
            im1[i] += n;
        }
}

__attribute__((target("avx"))) void maccAvx(float* target, const float* source, float scale, std::size_t len) {
    const __m256 s = _mm256_set1_ps(scale);
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8)
        _mm256_storeu_ps(target + i,
                         _mm256_add_ps(_mm256_loadu_ps(target + i), _mm256_mul_ps(s, _mm256_loadu_ps(source + i))));
    for (; i < len; ++i) target[i] += scale * source[i];
}

__attribute__((target("avx"))) float dotAvx(const float* a, const float* b, std::size_t len) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
        s1 = _mm256_add_ps(s1, _mm256_mul_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8)));
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_add_ps(s0, s1));
    float sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
    for (; i < len; ++i) sum += a[i] * b[i];
    return sum;
}

struct Kernels {
    void (*sum)(float*, const float*, const float*, std::size_t);
    void (*cmac)(float*, float*, const float*, const float*, const float*, const float*, std::size_t);
    void (*cmacMany)(float*, float*, const float* const*, const float* const*, const float* const*,
                     const float* const*, std::size_t, std::size_t);
    void (*cmacPair)(float*, float*, float*, float*, const float* const*, const float* const*, const float* const*,
                     const float* const*, const float* const*, const float* const*, std::size_t, std::size_t);
    void (*macc)(float*, const float*, float, std::size_t);
    float (*dot)(const float*, const float*, std::size_t);
};

Kernels pickKernels() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx")) return {sumAvx, cmacAvx, cmacManyAvx, cmacPairAvx, maccAvx, dotAvx};
    return {sumSse, cmacSse, cmacManySse, cmacPairSse, maccSse, dotSse};
}

// Chosen once, before main, so the audio thread never pays for the check.
const Kernels kernels = pickKernels();

const float kAudibleThreshold = 1e-6f;

}  // namespace

bool SSEEnabled() { return true; }

void Sum(float* result, const float* a, const float* b, std::size_t len) { kernels.sum(result, a, b, len); }

void Accumulate(float* target, const float* source, std::size_t len) { kernels.sum(target, target, source, len); }

void ComplexMultiplyAccumulate(SplitComplex& result, const SplitComplex& a, const SplitComplex& b) {
    kernels.cmac(result.re(), result.im(), a.re(), a.im(), b.re(), b.im(), result.size());
}

void ComplexMultiplyAccumulate(float* re, float* im, const float* aRe, const float* aIm, const float* bRe,
                               const float* bIm, std::size_t len) {
    kernels.cmac(re, im, aRe, aIm, bRe, bIm, len);
}

void ComplexMultiplyAccumulateMany(float* re, float* im, const float* const* aRe, const float* const* aIm,
                                   const float* const* bRe, const float* const* bIm, std::size_t count,
                                   std::size_t len) {
    if (count > 0) kernels.cmacMany(re, im, aRe, aIm, bRe, bIm, count, len);
}

void ComplexMultiplyAccumulatePair(float* re0, float* im0, float* re1, float* im1, const float* const* aRe,
                                   const float* const* aIm, const float* const* b0Re, const float* const* b0Im,
                                   const float* const* b1Re, const float* const* b1Im, std::size_t count,
                                   std::size_t len) {
    if (count > 0) kernels.cmacPair(re0, im0, re1, im1, aRe, aIm, b0Re, b0Im, b1Re, b1Im, count, len);
}

void MultiplyAccumulate(float* target, const float* source, float scale, std::size_t len) {
    kernels.macc(target, source, scale, len);
}

float DotProduct(const float* a, const float* b, std::size_t len) { return kernels.dot(a, b, len); }

std::uint64_t NextPowerOfTwo(std::uint64_t n) {
    std::uint64_t p = 1;
    while (p < n) {
        if (p > (UINT64_MAX >> 1)) return 0;
        p <<= 1;
    }
    return p;
}

std::size_t TrimmedLength(const float* ir, std::size_t len) {
    if (ir == nullptr) return 0;
    while (len > 0 && std::fabs(ir[len - 1]) < kAudibleThreshold) --len;
    return len;
}

bool HasAudibleSample(const float* ir, std::size_t len) { return TrimmedLength(ir, len) > 0; }

}  // namespace fftconvolver
