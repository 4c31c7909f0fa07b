#include "src/vstkit/audioDsp/Z1Z324DB.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CORVANE_LADDER_AVX 1
#endif

namespace Corvane {
namespace Dsp {

#if defined(CORVANE_LADDER_AVX)
namespace {

// Whether the processor has AVX, looked up once as the library loads, so
// that the audio thread never initialises it.
const bool kAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}();

// The two-to-a-register road keeps eight simulations in flight, more
// registers than there are, and spills; four to a register they are two
// chains that stay in registers. Each lane does sample()'s operations in
// sample()'s order, in double, then rounds to float.
__attribute__((target("avx"))) void simulate(double cf, double k, float (&columns)[8][8]) {
    constexpr int kQuads = 2;
    const __m256d cc = _mm256_set1_pd(cf), ff = _mm256_set1_pd(k);
    auto unit = [](int i, int column) { return i == column ? 1.0 : 0.0; };
    __m256d r[kQuads][6], x[kQuads], u[kQuads];
    for (int q = 0; q < kQuads; ++q) {
        const int j = 4 * q;
        for (int i = 0; i < 6; ++i)
            r[q][i] = _mm256_setr_pd(unit(i, j), unit(i, j + 1), unit(i, j + 2), unit(i, j + 3));
        x[q] = _mm256_setr_pd(unit(7, j), unit(7, j + 1), unit(7, j + 2), unit(7, j + 3));
        u[q] = _mm256_setr_pd(unit(6, j), unit(6, j + 1), unit(6, j + 2), unit(6, j + 3));
    }
    for (int pass = 0; pass < 4; ++pass) {
        if (pass > 0)
            for (int q = 0; q < kQuads; ++q)
                u[q] = _mm256_sub_pd(x[q], _mm256_mul_pd(_mm256_add_pd(r[q][4], r[q][3]), ff));
        for (int q = 0; q < kQuads; ++q)
            r[q][0] = _mm256_add_pd(r[q][0], _mm256_mul_pd(_mm256_sub_pd(u[q], r[q][0]), cc));
        for (int q = 0; q < kQuads; ++q)
            r[q][1] = _mm256_add_pd(r[q][1], _mm256_mul_pd(_mm256_sub_pd(r[q][0], r[q][1]), cc));
        for (int q = 0; q < kQuads; ++q)
            r[q][2] = _mm256_add_pd(r[q][2], _mm256_mul_pd(_mm256_sub_pd(r[q][1], r[q][2]), cc));
        for (int q = 0; q < kQuads; ++q) {
            r[q][4] = r[q][5];
            r[q][5] = r[q][3];
            r[q][3] = _mm256_add_pd(r[q][3], _mm256_mul_pd(_mm256_sub_pd(r[q][2], r[q][3]), cc));
        }
    }
    for (int q = 0; q < kQuads; ++q)
        for (int i = 0; i < 6; ++i) {
            alignas(16) float f[4];
            _mm_store_ps(f, _mm256_cvtpd_ps(r[q][i]));
            for (int c = 0; c < 4; ++c) columns[4 * q + c][i] = f[c];
        }
    _mm256_zeroupper();
}

}  // namespace

bool simulateLadderWide(double cf, double k, float (&columns)[8][8]) {
    if (!kAvx) return false;
    simulate(cf, k, columns);
    return true;
}

#else

bool simulateLadderWide(double, double, float (&)[8][8]) { return false; }

#endif

}  // namespace Dsp
}  // namespace Corvane
