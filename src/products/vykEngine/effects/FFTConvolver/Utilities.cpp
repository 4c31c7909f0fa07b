/*
 * Does the vector arithmetic behind the convolution: sums, dot products, real and complex
 * multiply-accumulates. Each operation has one form for 4-float SSE2 registers and one for 8-float
 * AVX registers, and a table of function pointers, filled during static initialisation, sends the
 * public functions to one set. Static constructors of other files must not rely on these calls, as
 * the table may still be empty then. Forms that take a length finish the remainder one element at
 * a time; the run forms work on whole interleaved chunks.
 */
#include "src/products/vykEngine/effects/FFTConvolver/Utilities.h"

#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace fftconvolver {

namespace {

// SSE2 forms (the baseline of the build).

void sumSse(float* result, const float* a, const float* b, std::size_t len) {
    std::size_t i = 0;
    // A len of 10 takes two passes and leaves elements 8 and 9 to the scalar loop. The bound is
    // not written i <= len - 4, because the unsigned len - 4 would wrap to a huge number for a len
    // below 4.
    for (; i + 4 <= len; i += 4) _mm_storeu_ps(result + i, _mm_add_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    for (; i < len; ++i) result[i] = a[i] + b[i];
}

// Real part ar × br - ai × bi, imaginary part ar × bi + ai × br: for (1 + 2i) × (3 + 4i), -5 is
// added to re and 10 to im.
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

// One chunk of an interleaved spectrum: kChunkBins real parts, then the
// same bins' imaginary parts.
constexpr std::size_t kChunk = kChunkBins;
// Floats from one spectrum's chunk to the next spectrum's: 8 real and 8 imaginary parts, so 16.
// Signed, because xAt steps backwards with it.
constexpr std::ptrdiff_t kSpectrum = 2 * kChunkBins;

// Where x_j of chunk c lies (see ComplexMultiplyAccumulateRuns).
inline const float* xAt(const float* xc, std::size_t j, std::size_t run, std::ptrdiff_t wrap) {
    // Take a delay line of four slots whose newest is slot 1: run is 2 and wrap is 32. Then j = 0
    // and 1 give xc and xc - 16 (slots 1 and 0), and j = 2 and 3 give xc + 32 and xc + 16 (slots 3
    // and 2). j becomes signed before the multiplication so that the offset can be negative.
    return j < run ? xc - std::ptrdiff_t(j) * kSpectrum : xc + wrap - std::ptrdiff_t(j - run) * kSpectrum;
}

// The sums of runs of interleaved spectra, each bin's products added in
// order of j, held in registers meanwhile.
void cmacRunsSse(float* re, float* im, const float* x, std::ptrdiff_t xChunk, std::size_t run, std::ptrdiff_t wrap,
                 const float* h, std::ptrdiff_t hChunk, std::size_t count, std::size_t chunks) {
    for (std::size_t c = 0; c < chunks; ++c) {
        const float* xc = x + std::ptrdiff_t(c) * xChunk;
        const float* hc = h + std::ptrdiff_t(c) * hChunk;
        // An SSE2 register holds half a chunk, so bins 0 to 3 and 4 to 7 take a pass each; their
        // imaginary parts lie kChunk floats further on.
        for (std::size_t half = 0; half < kChunk; half += 4) {
            float* r0 = re + c * kChunk + half;
            float* m0 = im + c * kChunk + half;
            // The sums start from what re and im already hold. Float rounding depends on the order
            // of additions, so starting from zero and adding the old values last could change the
            // low bits.
            __m128 r = _mm_loadu_ps(r0), m = _mm_loadu_ps(m0);
            for (std::size_t j = 0; j < count; ++j) {
                const float* xp = xAt(xc, j, run, wrap) + half;
                // h steps forward while x steps back: the newest input spectrum meets the first h
                // spectrum, the one before it the second, and so on.
                const float* hp = hc + std::ptrdiff_t(j) * kSpectrum + half;
                const __m128 ar = _mm_loadu_ps(xp), ai = _mm_loadu_ps(xp + kChunk);
                const __m128 br = _mm_loadu_ps(hp), bi = _mm_loadu_ps(hp + kChunk);
                r = _mm_add_ps(r, _mm_sub_ps(_mm_mul_ps(ar, br), _mm_mul_ps(ai, bi)));
                m = _mm_add_ps(m, _mm_add_ps(_mm_mul_ps(ar, bi), _mm_mul_ps(ai, br)));
            }
            _mm_storeu_ps(r0, r);
            _mm_storeu_ps(m0, m);
        }
    }
}

// Gives the sums of two cmacRunsSse calls over the same x. The two accumulators must be separate
// memory: both are loaded before the j loop and stored after it, so in shared memory the second
// store would wipe out the first sum.
void cmacRunsPairSse(float* re0, float* im0, float* re1, float* im1, const float* x, std::ptrdiff_t xChunk,
                     std::size_t run, std::ptrdiff_t wrap, const float* h, std::ptrdiff_t hChunk, const float* g,
                     std::ptrdiff_t gChunk, std::size_t count, std::size_t chunks) {
    for (std::size_t c = 0; c < chunks; ++c) {
        const float* xc = x + std::ptrdiff_t(c) * xChunk;
        const float* hc = h + std::ptrdiff_t(c) * hChunk;
        const float* gc = g + std::ptrdiff_t(c) * gChunk;
        for (std::size_t half = 0; half < kChunk; half += 4) {
            const std::size_t at = c * kChunk + half;
            __m128 r0 = _mm_loadu_ps(re0 + at), m0 = _mm_loadu_ps(im0 + at);
            __m128 r1 = _mm_loadu_ps(re1 + at), m1 = _mm_loadu_ps(im1 + at);
            for (std::size_t j = 0; j < count; ++j) {
                const float* xp = xAt(xc, j, run, wrap) + half;
                const float* hp = hc + std::ptrdiff_t(j) * kSpectrum + half;
                const float* gp = gc + std::ptrdiff_t(j) * kSpectrum + half;
                const __m128 ar = _mm_loadu_ps(xp), ai = _mm_loadu_ps(xp + kChunk);
                const __m128 br = _mm_loadu_ps(hp), bi = _mm_loadu_ps(hp + kChunk);
                const __m128 cr = _mm_loadu_ps(gp), ci = _mm_loadu_ps(gp + kChunk);
                r0 = _mm_add_ps(r0, _mm_sub_ps(_mm_mul_ps(ar, br), _mm_mul_ps(ai, bi)));
                m0 = _mm_add_ps(m0, _mm_add_ps(_mm_mul_ps(ar, bi), _mm_mul_ps(ai, br)));
                r1 = _mm_add_ps(r1, _mm_sub_ps(_mm_mul_ps(ar, cr), _mm_mul_ps(ai, ci)));
                m1 = _mm_add_ps(m1, _mm_add_ps(_mm_mul_ps(ar, ci), _mm_mul_ps(ai, cr)));
            }
            _mm_storeu_ps(re0 + at, r0);
            _mm_storeu_ps(im0 + at, m0);
            _mm_storeu_ps(re1 + at, r1);
            _mm_storeu_ps(im1 + at, m1);
        }
    }
}

void maccSse(float* target, const float* source, float scale, std::size_t len) {
    const __m128 s = _mm_set1_ps(scale);
    std::size_t i = 0;
    for (; i + 4 <= len; i += 4)
        _mm_storeu_ps(target + i, _mm_add_ps(_mm_loadu_ps(target + i), _mm_mul_ps(s, _mm_loadu_ps(source + i))));
    for (; i < len; ++i) target[i] += scale * source[i];
}

// Keeps eight partial sums in two registers, so an addition need not wait for the one just before
// it. A len of 11 takes one pass and leaves 3 products to the scalar loop; a len of 0 returns 0.
float dotSse(const float* a, const float* b, std::size_t len) {
    __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps();
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
        s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_add_ps(s0, s1));
    // The partial sums are folded in pairs. Float addition rounds, so this grouping is part of the
    // result.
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
    // The target attribute permits AVX instructions function by function while the build stays at
    // SSE2, so the functions marked with it may run only after pickKernels has found AVX.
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

// Chunks ahead of the multiply-accumulate whose x spectra are asked into the
// cache: a voice's delay line is the one least likely there, and its
// chunks lie a whole line of spectra apart.
constexpr std::ptrdiff_t kPrefetchChunks = 4;

// One chunk's products over j (AVX), added into r and m in order.
__attribute__((target("avx"))) inline void cmacChunkAvx(__m256& r, __m256& m, const float* xc, std::ptrdiff_t ahead,
                                                         std::size_t run, std::ptrdiff_t wrap, const float* hc,
                                                         std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) {
        const float* xp = xAt(xc, j, run, wrap);
        const float* hp = hc + std::ptrdiff_t(j) * kSpectrum;
        // A spectrum's chunk is 16 floats, or 64 bytes, so one request can cover both its real and
        // imaginary parts. Near the last chunks the address lies past the data, which a prefetch
        // tolerates: it is a hint and raises no fault.
        _mm_prefetch(reinterpret_cast<const char*>(xp + ahead), _MM_HINT_T0);
        const __m256 ar = _mm256_loadu_ps(xp), ai = _mm256_loadu_ps(xp + kChunk);
        const __m256 br = _mm256_loadu_ps(hp), bi = _mm256_loadu_ps(hp + kChunk);
        r = _mm256_add_ps(r, _mm256_sub_ps(_mm256_mul_ps(ar, br), _mm256_mul_ps(ai, bi)));
        m = _mm256_add_ps(m, _mm256_add_ps(_mm256_mul_ps(ar, bi), _mm256_mul_ps(ai, br)));
    }
}

// One AVX register holds exactly one chunk, so the loop over halves in cmacRunsSse is not needed.
// This ties the AVX run forms to a kChunkBins of 8, whereas the SSE2 ones would work with any
// multiple of 4.
__attribute__((target("avx"))) void cmacRunsAvx(float* re, float* im, const float* x, std::ptrdiff_t xChunk,
                                                std::size_t run, std::ptrdiff_t wrap, const float* h,
                                                std::ptrdiff_t hChunk, std::size_t count, std::size_t chunks) {
    for (std::size_t c = 0; c < chunks; ++c) {
        const float* xc = x + std::ptrdiff_t(c) * xChunk;
        const float* hc = h + std::ptrdiff_t(c) * hChunk;
        __m256 r = _mm256_loadu_ps(re + c * kChunk), m = _mm256_loadu_ps(im + c * kChunk);
        cmacChunkAvx(r, m, xc, kPrefetchChunks * xChunk, run, wrap, hc, count);
        _mm256_storeu_ps(re + c * kChunk, r);
        _mm256_storeu_ps(im + c * kChunk, m);
    }
}

__attribute__((target("avx"))) void cmacRunsPairAvx(float* re0, float* im0, float* re1, float* im1, const float* x,
                                                    std::ptrdiff_t xChunk, std::size_t run, std::ptrdiff_t wrap,
                                                    const float* h, std::ptrdiff_t hChunk, const float* g,
                                                    std::ptrdiff_t gChunk, std::size_t count, std::size_t chunks) {
    // Each set has its own chunk stride and so its own distance: a stride of 160 floats, ten
    // spectra of 16, asks 640 floats ahead.
    const std::ptrdiff_t ahead = kPrefetchChunks * xChunk, hAhead = kPrefetchChunks * hChunk,
                         gAhead = kPrefetchChunks * gChunk;
    for (std::size_t c = 0; c < chunks; ++c) {
        const float* xc = x + std::ptrdiff_t(c) * xChunk;
        const float* hc = h + std::ptrdiff_t(c) * hChunk;
        const float* gc = g + std::ptrdiff_t(c) * gChunk;
        const std::size_t at = c * kChunk;
        __m256 r0 = _mm256_loadu_ps(re0 + at), m0 = _mm256_loadu_ps(im0 + at);
        __m256 r1 = _mm256_loadu_ps(re1 + at), m1 = _mm256_loadu_ps(im1 + at);
        for (std::size_t j = 0; j < count; ++j) {
            const float* xp = xAt(xc, j, run, wrap);
            const float* hp = hc + std::ptrdiff_t(j) * kSpectrum;
            const float* gp = gc + std::ptrdiff_t(j) * kSpectrum;
            _mm_prefetch(reinterpret_cast<const char*>(xp + ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(hp + hAhead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(gp + gAhead), _MM_HINT_T0);
            const __m256 ar = _mm256_loadu_ps(xp), ai = _mm256_loadu_ps(xp + kChunk);
            const __m256 br = _mm256_loadu_ps(hp), bi = _mm256_loadu_ps(hp + kChunk);
            const __m256 cr = _mm256_loadu_ps(gp), ci = _mm256_loadu_ps(gp + kChunk);
            r0 = _mm256_add_ps(r0, _mm256_sub_ps(_mm256_mul_ps(ar, br), _mm256_mul_ps(ai, bi)));
            m0 = _mm256_add_ps(m0, _mm256_add_ps(_mm256_mul_ps(ar, bi), _mm256_mul_ps(ai, br)));
            r1 = _mm256_add_ps(r1, _mm256_sub_ps(_mm256_mul_ps(ar, cr), _mm256_mul_ps(ai, ci)));
            m1 = _mm256_add_ps(m1, _mm256_add_ps(_mm256_mul_ps(ar, ci), _mm256_mul_ps(ai, cr)));
        }
        _mm256_storeu_ps(re0 + at, r0);
        _mm256_storeu_ps(im0 + at, m0);
        _mm256_storeu_ps(re1 + at, r1);
        _mm256_storeu_ps(im1 + at, m1);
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

// Sixteen partial sums in two registers. A len of 20 takes one pass and leaves 4 products to the
// scalar loop.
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

// pickKernels fills these members by position; as their signatures all differ, swapped entries do
// not compile. A new operation needs a member here and a function in both lists.
struct Kernels {
    void (*sum)(float*, const float*, const float*, std::size_t);
    void (*cmac)(float*, float*, const float*, const float*, const float*, const float*, std::size_t);
    void (*cmacRuns)(float*, float*, const float*, std::ptrdiff_t, std::size_t, std::ptrdiff_t, const float*,
                     std::ptrdiff_t, std::size_t, std::size_t);
    void (*cmacRunsPair)(float*, float*, float*, float*, const float*, std::ptrdiff_t, std::size_t, std::ptrdiff_t,
                         const float*, std::ptrdiff_t, const float*, std::ptrdiff_t, std::size_t, std::size_t);
    void (*macc)(float*, const float*, float, std::size_t);
    float (*dot)(const float*, const float*, std::size_t);
};

Kernels pickKernels() {
    // Sets up the CPU data explicitly, because this runs during static initialisation, possibly
    // before the runtime has done so itself.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx")) return {sumAvx, cmacAvx, cmacRunsAvx, cmacRunsPairAvx, maccAvx, dotAvx};
    return {sumSse, cmacSse, cmacRunsSse, cmacRunsPairSse, maccSse, dotSse};
}

// Chosen once, before main, so the audio thread never pays for the check.
const Kernels kernels = pickKernels();

// Compared with a strict less-than, so a sample of exactly this magnitude counts as audible. So
// does a NaN, for which the comparison is false.
const float kAudibleThreshold = 1e-6f;

}  // namespace

bool SSEEnabled() { return true; }

void Sum(float* result, const float* a, const float* b, std::size_t len) { kernels.sum(result, a, b, len); }

// The kernels load each element before they store it, so target can be both result and operand.
// source may equal target, which doubles it, but must not overlap it at a shifted position.
void Accumulate(float* target, const float* source, std::size_t len) { kernels.sum(target, target, source, len); }

void ComplexMultiplyAccumulate(SplitComplex& result, const SplitComplex& a, const SplitComplex& b) {
    kernels.cmac(result.re(), result.im(), a.re(), a.im(), b.re(), b.im(), result.size());
}

void ComplexMultiplyAccumulate(float* re, float* im, const float* aRe, const float* aIm, const float* bRe,
                               const float* bIm, std::size_t len) {
    kernels.cmac(re, im, aRe, aIm, bRe, bIm, len);
}

void ComplexMultiplyAccumulateRuns(float* re, float* im, const float* x, std::ptrdiff_t xChunk, std::size_t run,
                                   std::ptrdiff_t wrap, const float* h, std::ptrdiff_t hChunk, std::size_t count,
                                   std::size_t chunks) {
    // With no spectra or no chunks, re and im stay as they are and no pointer is read.
    if (count > 0 && chunks > 0) kernels.cmacRuns(re, im, x, xChunk, run, wrap, h, hChunk, count, chunks);
}

void ComplexMultiplyAccumulateRunsPair(float* re0, float* im0, float* re1, float* im1, const float* x,
                                       std::ptrdiff_t xChunk, std::size_t run, std::ptrdiff_t wrap, const float* h,
                                       std::ptrdiff_t hChunk, const float* g, std::ptrdiff_t gChunk,
                                       std::size_t count, std::size_t chunks) {
    if (count > 0 && chunks > 0)
        kernels.cmacRunsPair(re0, im0, re1, im1, x, xChunk, run, wrap, h, hChunk, g, gChunk, count, chunks);
}

// For a set of three spectra chunkStride is 48. Chunk 1, bins 8 to 15, then goes to destination +
// 48 (real) and destination + 56 (imaginary), and the floats up to the next chunk are left to the
// other spectra. memcpy requires that the sources do not overlap destination.
void InterleaveChunks(float* destination, std::ptrdiff_t chunkStride, const float* re, const float* im,
                      std::size_t chunks) {
    for (std::size_t c = 0; c < chunks; ++c) {
        float* d = destination + std::ptrdiff_t(c) * chunkStride;
        std::memcpy(d, re + c * kChunkBins, kChunkBins * sizeof(float));
        std::memcpy(d + kChunkBins, im + c * kChunkBins, kChunkBins * sizeof(float));
    }
}

void MultiplyAccumulate(float* target, const float* source, float scale, std::size_t len) {
    kernels.macc(target, source, scale, len);
}

float DotProduct(const float* a, const float* b, std::size_t len) { return kernels.dot(a, b, len); }

// Doubles p until it reaches n: 5 passes 1, 2 and 4 and gives 8, while 8 gives 8.
std::uint64_t NextPowerOfTwo(std::uint64_t n) {
    std::uint64_t p = 1;
    while (p < n) {
        // Past this bound p is 2^63; one more shift would make it 0 and the loop would never end.
        if (p > (UINT64_MAX >> 1)) return 0;
        p <<= 1;
    }
    return p;
}

// Walks back from the end to the last audible sample, so quiet samples before it still count:
// {0.5, 0, 0.2, 1e-7} gives 3. Null gives 0.
std::size_t TrimmedLength(const float* ir, std::size_t len) {
    if (ir == nullptr) return 0;
    while (len > 0 && std::fabs(ir[len - 1]) < kAudibleThreshold) --len;
    return len;
}

// The trim stops above 0 only at an audible sample, so a non-zero length proves there is one.
bool HasAudibleSample(const float* ir, std::size_t len) { return TrimmedLength(ir, len) > 0; }

}  // namespace fftconvolver
