/*
 * Runs four ladder filters side by side over one block of audio, one filter per lane of an AVX
 * register. The entry point at the end first asks the CPU for AVX and returns false, with no
 * sample touched, where it is absent. Otherwise the coefficients and state are gathered from the
 * ladder objects into registers, each frame is run as four substeps, and the state goes back to
 * the ladders after the last frame. Until then the ladder objects hold the state from before the
 * block.
 */
#include "src/vstkit/audioDsp/DiodeLadderFilter.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CORVANE_DIODE_AVX 1
#endif

namespace Corvane {
namespace Dsp {

#if defined(CORVANE_DIODE_AVX)
namespace {

// Lets these functions use AVX while the rest of the file is built for the baseline processor.
// Each function that uses the intrinsics needs it, and none may run before the CPU check in
// renderDiodeQuadWide.
#define CORVANE_AVX __attribute__((target("avx")))

// The left channels of four ladders, one per lane of AVX registers: each
// lane does MonoPair's (and so monoTick4's) operations in the same order.
struct MonoQuad {
    DiodeLadderFilter* const* ladders;
    __m256d inputScale, feedbackScale, chainScale, w, outputGain, nextV, nextG, q;
    __m256d nextZ[4], V[4], G[4];
    __m256d M[4][4];
    __m256d z[4];
    // S carries the feedback sum from one substep to the next; guard is a term that changes sign
    // on each substep.
    __m256d S, guard;

    template <typename Field>
    CORVANE_AVX static __m256d lanes(const DiodeLadderFilter* const* l, Field field) {
        // setr puts l[0] in the lowest lane, so element k of a stored register belongs to ladder
        // k.
        return _mm256_setr_pd(field(*l[0]), field(*l[1]), field(*l[2]), field(*l[3]));
    }

    CORVANE_AVX explicit MonoQuad(DiodeLadderFilter* const* l) : ladders(l) {
        inputScale = lanes(l, [](const DiodeLadderFilter& f) { return f.inputScale; });
        feedbackScale = lanes(l, [](const DiodeLadderFilter& f) { return f.feedbackScale; });
        chainScale = lanes(l, [](const DiodeLadderFilter& f) { return f.feedbackScale * f.nextV; });
        w = lanes(l, [](const DiodeLadderFilter& f) { return f.w; });
        outputGain = lanes(l, [](const DiodeLadderFilter& f) { return f.outputGain; });
        nextV = lanes(l, [](const DiodeLadderFilter& f) { return f.nextV; });
        nextG = lanes(l, [](const DiodeLadderFilter& f) { return f.nextG; });
        q = lanes(l, [](const DiodeLadderFilter& f) { return f.q; });
        for (int i = 0; i < 4; ++i) {
            nextZ[i] = lanes(l, [i](const DiodeLadderFilter& f) { return f.nextZ[i]; });
            V[i] = lanes(l, [i](const DiodeLadderFilter& f) { return f.V[i]; });
            G[i] = lanes(l, [i](const DiodeLadderFilter& f) { return f.G[i]; });
            z[i] = lanes(l, [i](const DiodeLadderFilter& f) { return f.leftZ[i]; });
            for (int j = 0; j < 4; ++j) M[i][j] = lanes(l, [i, j](const DiodeLadderFilter& f) { return f.M[i][j]; });
        }
        S = lanes(l, [](const DiodeLadderFilter& f) { return f.leftS; });
        guard = lanes(l, [](const DiodeLadderFilter& f) { return f.n; });
    }

    // What the ladders' resonance sets, again.
    CORVANE_AVX void takeResonance() {
        // Only coefficients are read again. Reloading z, S or guard here would throw away the
        // progress made since the block began.
        const DiodeLadderFilter* const* l = ladders;
        inputScale = lanes(l, [](const DiodeLadderFilter& f) { return f.inputScale; });
        feedbackScale = lanes(l, [](const DiodeLadderFilter& f) { return f.feedbackScale; });
        chainScale = lanes(l, [](const DiodeLadderFilter& f) { return f.feedbackScale * f.nextV; });
        outputGain = lanes(l, [](const DiodeLadderFilter& f) { return f.outputGain; });
    }

    // Writes back the state alone, lane by lane. The four ladders must be distinct objects: for a
    // repeated one the later lane would win.
    CORVANE_AVX void store() {
        alignas(32) double values[4];
        for (int i = 0; i < 4; ++i) {
            _mm256_store_pd(values, z[i]);
            for (int k = 0; k < 4; ++k) ladders[k]->leftZ[i] = values[k];
        }
        _mm256_store_pd(values, S);
        for (int k = 0; k < 4; ++k) ladders[k]->leftS = values[k];
        _mm256_store_pd(values, guard);
        for (int k = 0; k < 4; ++k) ladders[k]->n = values[k];
    }

    CORVANE_AVX static __m256d one() { return _mm256_set1_pd(1.0); }
    // -0.0 has only the sign bit set, so andnot clears the sign and the xor below flips it.
    CORVANE_AVX static __m256d absolute(__m256d x) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x); }
    CORVANE_AVX static __m256d negate(__m256d x) { return _mm256_xor_pd(x, _mm256_set1_pd(-0.0)); }

    CORVANE_AVX __m256d sumOfRow(const __m256d* r) const {
        // The pairing (0 + 1) + (2 + 3) is part of the result: another grouping may round
        // differently from the scalar code.
        return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(r[0], z[0]), _mm256_mul_pd(r[1], z[1])),
                             _mm256_add_pd(_mm256_mul_pd(r[2], z[2]), _mm256_mul_pd(r[3], z[3])));
    }

    CORVANE_AVX void update(__m256d v, __m256d g) {
        // Every row reads the old z, so the new values wait here until all four are done.
        __m256d next[4];
        for (int i = 0; i < 4; ++i)
            next[i] = _mm256_add_pd(_mm256_add_pd(sumOfRow(M[i]), _mm256_mul_pd(G[i], g)), _mm256_mul_pd(V[i], v));
        for (int i = 0; i < 4; ++i) z[i] = next[i];
    }

    // MonoPair::tick4, four lanes wide.
    CORVANE_AVX __m256d tick4(const __m256d* x) {
        __m256d g = guard;
        __m256d num = _mm256_sub_pd(_mm256_mul_pd(inputScale, x[0]), _mm256_mul_pd(feedbackScale, S));
        for (int step = 0; step < 3; ++step) {
            const __m256d divisor = _mm256_add_pd(absolute(num), one());
            const __m256d v = _mm256_div_pd(num, divisor);
            const __m256d base = _mm256_add_pd(sumOfRow(nextZ), _mm256_mul_pd(nextG, g));
            S = _mm256_add_pd(base, _mm256_mul_pd(nextV, v));
            // The feedback of the new S without waiting for S: feedbackScale * S equals
            // feedbackScale * base + chainScale * num / divisor. With feedbackScale 2, nextV 0.5,
            // base 0.3 and num 1, S is 0.55 and both sides give 1.1.
            num = _mm256_sub_pd(
                _mm256_sub_pd(_mm256_mul_pd(inputScale, x[step + 1]), _mm256_mul_pd(feedbackScale, base)),
                _mm256_div_pd(_mm256_mul_pd(chainScale, num), divisor));
            update(v, g);
            g = negate(g);
        }
        // The soft limiter num / (|num| + 1) stays between -1 and 1: 3 gives 0.75. Only this
        // fourth substep produces an output.
        const __m256d v = _mm256_div_pd(num, _mm256_add_pd(absolute(num), one()));
        const __m256d y = _mm256_add_pd(_mm256_mul_pd(w, v), S);
        // Taken before update, because it needs the z that this substep started from.
        S = _mm256_add_pd(_mm256_add_pd(sumOfRow(nextZ), _mm256_mul_pd(nextG, g)), _mm256_mul_pd(nextV, v));
        update(v, g);
        // The fourth flip, so guard leaves with the sign it came in with.
        guard = negate(g);
        return _mm256_mul_pd(y, outputGain);
    }
};

CORVANE_AVX void renderQuad(DiodeLadderFilter* const ladders[4], double* const previous[4], float* const left[4],
                            float* const right[4], const float mix[4], int frames, const float* const resonance[4]) {
    MonoQuad quad(ladders);
    // Added to the filter's input so that silence does not leave the state decaying into slow
    // denormal numbers. The dry signal in the mix below goes without it.
    const __m256d antiDenormal = _mm256_set1_pd(1e-24);
    const __m256d two = _mm256_set1_pd(2.0);
    __m256d last = _mm256_setr_pd(*previous[0], *previous[1], *previous[2], *previous[3]);
    const __m128 mixes = _mm_loadu_ps(mix);
    alignas(16) float out[4];
    for (int i = 0; i < frames; ++i) {
        // With a null resonance the coefficients gathered by the constructor serve the whole
        // block.
        if (resonance) {
            // Each ladder's resonance of this frame, as its own render
            // sets it.
            for (int k = 0; k < 4; ++k) ladders[k]->setResonance(resonance[k][i]);
            quad.takeResonance();
        }
        const __m128 in = _mm_setr_ps(left[0][i], left[1][i], left[2][i], left[3][i]);
        // As the voice's renderMix, lane by lane: four steps on the line
        // from the previous input to this one.
        const __m256d x = _mm256_add_pd(_mm256_cvtps_pd(in), antiDenormal);
        // If q is 0.25, going from 0 to 1 gives the substeps 0.25, 0.5, 0.75 and 1. The third is
        // counted back from x, and the last is x itself.
        const __m256d d = _mm256_mul_pd(_mm256_sub_pd(x, last), quad.q);
        const __m256d steps[4] = {_mm256_add_pd(last, d), _mm256_add_pd(last, _mm256_mul_pd(two, d)),
                                  _mm256_sub_pd(x, d), x};
        const __m128 y = _mm256_cvtpd_ps(quad.tick4(steps));
        last = x;
        // Mix 0 gives the input and 1 the filter: input 1, filter 0 and mix 0.25 give 0.75. The
        // right channel receives a copy, and its old content is not read.
        _mm_store_ps(out, _mm_add_ps(in, _mm_mul_ps(_mm_sub_ps(y, in), mixes)));
        for (int k = 0; k < 4; ++k) {
            left[k][i] = out[k];
            right[k][i] = out[k];
        }
    }
    quad.store();
    alignas(32) double values[4];
    _mm256_store_pd(values, last);
    for (int k = 0; k < 4; ++k) *previous[k] = values[k];
    // Clears the upper register halves, which could otherwise slow down SSE code that runs
    // afterwards.
    _mm256_zeroupper();
}

#undef CORVANE_AVX

}  // namespace

bool renderDiodeQuadWide(DiodeLadderFilter* const ladders[4], double* const previous[4], float* const left[4],
                         float* const right[4], const float mix[4], int frames, const float* const resonance[4]) {
    // Asked once, on the first call. After a false the caller has to render the four ladders
    // another way.
    static const bool available = __builtin_cpu_supports("avx");
    if (!available) return false;
    renderQuad(ladders, previous, left, right, mix, frames, resonance);
    return true;
}

#else

bool renderDiodeQuadWide(DiodeLadderFilter* const*, double* const*, float* const*, float* const*, const float*, int,
                         const float* const*) {
    return false;
}

#endif

}  // namespace Dsp
}  // namespace Corvane
