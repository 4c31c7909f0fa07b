#pragma once
// Stereo four-stage one-pole ladder low-pass with input drive, delayed
// resonance feedback and a cubic limiter, run four sub-steps per sample.

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__GNUC__)
#define CORVANE_LADDER_INLINE inline __attribute__((always_inline))
#else
#define CORVANE_LADDER_INLINE inline
#endif

namespace Corvane {
namespace Dsp {

// The ladder's eight simulated samples (Z1Z324DB::prepare) at coefficient
// cf and feedback k, four to a register, into columns[j][i] for j < 8 and
// i < 6 as floats: the same operations in the same order on each
// simulation as the two-to-a-register road, so the same columns to the bit.
// False, nothing written, without AVX.
bool simulateLadderWide(double cf, double k, float (&columns)[8][8]);

template <typename T>
class Z1Z324DB {
public:
    struct Channel {
        T s1, s2, s3, s4;  // stage states
        T d2, d1;          // delayed feedback values
    };

    T n = T(1e-24);  // anti-denormal guard; its sign flips after every stereo sample
    Channel left = {T(0), T(0), T(0), T(0), T(0), T(0)};
    Channel right = {T(0), T(0), T(0), T(0), T(0), T(0)};
    // The last step matrix one owner's ladders worked out, for the others
    // set the same (the voices of a chord that a host's cutoff moves
    // together): they take it instead of working it out again. The owner
    // renders its ladders on one thread at a time.
    struct SharedMatrix {
        T cf = std::numeric_limits<T>::quiet_NaN();
        T k = std::numeric_limits<T>::quiet_NaN();
        alignas(16) T columns[8][8] = {};
    };

    T cf = T(0);  // one-pole coefficient of a sub-step; set by the owner
    T k = T(0);   // feedback amount; set by the owner
    T drive = T(0.1);
    T outputGain = T(1);
    SharedMatrix* shared = nullptr;  // set by the owner, or none

    void resetState() { left = right = Channel{T(0), T(0), T(0), T(0), T(0), T(0)}; }

    // One sample of the left channel alone, in place, for a signal whose
    // channels are equal: the left channel runs exactly as in stereoTick
    // (the right one's state is left as it was). The output never exceeds
    // the output gain in magnitude.
    void monoTick(T& x) { monoTickWith(x, k, drive); }

    // monoTick over a run of samples: for each i, y = in[i] through the
    // ladder, then emit(i, y). The state stays in registers for the run;
    // the results are those of monoTick to the bit.
    template <typename Emit>
    void monoBlock(const T* in, int frames, Emit&& emit) {
        monoBlockWith(Fixed{k, drive}, in, frames, emit);
    }

    // monoBlock with the feedback and the drive of every sample given
    // (feedback[i], driveOf[i]): they move the input's limiter, the output
    // gain and the drive sample by sample, while the step matrix stays
    // that of k for the run (working it out is dear; the resonance of
    // sub-steps two to four moves at the run's start).
    template <typename Emit>
    void monoBlockRamped(const T* in, const T* feedback, const T* driveOf, int frames, Emit&& emit) {
        monoBlockWith(Ramp{feedback, driveOf}, in, frames, emit);
    }

    // stereoTick over a run of samples: for each i, the pair (inLeft[i],
    // inRight[i]) through the ladder, then emit(i, left, right); the
    // results are those of stereoTick to the bit.
    template <typename Emit>
    void stereoBlock(const T* inLeft, const T* inRight, int frames, Emit&& emit) {
        stereoBlockWith(Fixed{k, drive}, inLeft, inRight, frames, emit);
    }

    // stereoBlock with the feedback and the drive of every sample given, as
    // monoBlockRamped.
    template <typename Emit>
    void stereoBlockRamped(const T* inLeft, const T* inRight, const T* feedback, const T* driveOf, int frames,
                           Emit&& emit) {
        stereoBlockWith(Ramp{feedback, driveOf}, inLeft, inRight, frames, emit);
    }

    // monoBlock on two ladders at once: for each i, ya = inA[i] through a
    // and yb = inB[i] through b, then emit(i, ya, yb). Each ladder's
    // arithmetic runs while the other's waits; the results and states are
    // those of monoBlock on each to the bit.
    template <typename Emit>
    static void monoPairBlock(Z1Z324DB& a, Z1Z324DB& b, const T* inA, const T* inB, int frames, Emit&& emit) {
        monoPairBlockWith(a, b, Fixed{a.k, a.drive}, Fixed{b.k, b.drive}, inA, inB, frames, emit);
    }

    // monoPairBlock with each ladder's feedback and drive of every sample
    // given, as monoBlockRamped; the results and states are those of
    // monoBlockRamped on each to the bit.
    template <typename Emit>
    static void monoPairBlockRamped(Z1Z324DB& a, Z1Z324DB& b, const T* inA, const T* inB, const T* feedbackA,
                                    const T* driveA, const T* feedbackB, const T* driveB, int frames, Emit&& emit) {
        monoPairBlockWith(a, b, Ramp{feedbackA, driveA}, Ramp{feedbackB, driveB}, inA, inB, frames, emit);
    }

    // monoBlock, stereoBlock and monoPairBlock with the feedback and the
    // drive given for the whole run (the step matrix still that of k): what
    // the ramped ones give for ramps that hold those values, to the bit.
    template <typename Emit>
    void monoBlockHeld(const T* in, T feedback, T driveNow, int frames, Emit&& emit) {
        monoBlockWith(Fixed{feedback, driveNow}, in, frames, emit);
    }
    template <typename Emit>
    void stereoBlockHeld(const T* inLeft, const T* inRight, T feedback, T driveNow, int frames, Emit&& emit) {
        stereoBlockWith(Fixed{feedback, driveNow}, inLeft, inRight, frames, emit);
    }
    template <typename Emit>
    static void monoPairBlockHeld(Z1Z324DB& a, Z1Z324DB& b, const T* inA, const T* inB, T feedbackA, T driveA,
                                  T feedbackB, T driveB, int frames, Emit&& emit) {
        monoPairBlockWith(a, b, Fixed{feedbackA, driveA}, Fixed{feedbackB, driveB}, inA, inB, frames, emit);
    }

    // Step matrices worked out since the ladder was made (a count of work).
    unsigned getPreparations() const { return preparations; }
    // Of those, the ones worked out by simulating samples (the rest came
    // from the feedback's polynomial at a still coefficient).
    unsigned getSimulations() const { return simulations; }

    // The step matrix and the two columns at coefficient c and feedback
    // `feedback`, by columns: eight simulated samples, one from each unit
    // state and from a unit limited value and input, side by side (two to
    // a register where there are registers), each with sample()'s
    // operations in sample()'s order. (A float ladder takes them four to a
    // register where the processor has AVX: simulateLadderWide, the same
    // columns.)
    static void simulateColumns(double c, double feedback, T (&columns)[8][8]) {
#if defined(__SSE2__)
        const __m128d cc = _mm_set1_pd(c), ff = _mm_set1_pd(feedback);
        // All eight simulations at once, two to a register: each one's
        // chain of dependent updates runs while the other three wait, and
        // each does sample()'s operations in sample()'s order.
        constexpr int kPairs = 4;
        auto unit = [](int i, int column) { return i == column ? 1.0 : 0.0; };
        __m128d r[kPairs][6], x[kPairs], u[kPairs];
        for (int q = 0; q < kPairs; ++q) {
            for (int i = 0; i < 6; ++i) r[q][i] = _mm_set_pd(unit(i, 2 * q + 1), unit(i, 2 * q));
            x[q] = _mm_set_pd(unit(7, 2 * q + 1), unit(7, 2 * q));
            u[q] = _mm_set_pd(unit(6, 2 * q + 1), unit(6, 2 * q));
        }
        for (int pass = 0; pass < 4; ++pass) {
            if (pass > 0)
                for (int q = 0; q < kPairs; ++q)
                    u[q] = _mm_sub_pd(x[q], _mm_mul_pd(_mm_add_pd(r[q][4], r[q][3]), ff));
            for (int q = 0; q < kPairs; ++q) r[q][0] = _mm_add_pd(r[q][0], _mm_mul_pd(_mm_sub_pd(u[q], r[q][0]), cc));
            for (int q = 0; q < kPairs; ++q)
                r[q][1] = _mm_add_pd(r[q][1], _mm_mul_pd(_mm_sub_pd(r[q][0], r[q][1]), cc));
            for (int q = 0; q < kPairs; ++q)
                r[q][2] = _mm_add_pd(r[q][2], _mm_mul_pd(_mm_sub_pd(r[q][1], r[q][2]), cc));
            for (int q = 0; q < kPairs; ++q) {
                r[q][4] = r[q][5];
                r[q][5] = r[q][3];
                r[q][3] = _mm_add_pd(r[q][3], _mm_mul_pd(_mm_sub_pd(r[q][2], r[q][3]), cc));
            }
        }
        for (int q = 0; q < kPairs; ++q) {
            const int j = 2 * q;
            if constexpr (std::is_same<T, float>::value) {
                for (int i = 0; i < 6; ++i) {
                    const __m128 f = _mm_cvtpd_ps(r[q][i]);
                    columns[j][i] = _mm_cvtss_f32(f);
                    columns[j + 1][i] = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 0x55));
                }
            } else {
                for (int i = 0; i < 6; ++i) {
                    alignas(16) double pair[2];
                    _mm_store_pd(pair, r[q][i]);
                    columns[j][i] = T(pair[0]);
                    columns[j + 1][i] = T(pair[1]);
                }
            }
        }
#else
        for (int j = 0; j < 8; ++j) {
            double one[6] = {0, 0, 0, 0, 0, 0};
            if (j < 6) one[j] = 1.0;
            sample(one, j == 6 ? 1.0 : 0.0, j == 7 ? 1.0 : 0.0, c, feedback);
            for (int i = 0; i < 6; ++i) columns[j][i] = T(one[i]);
        }
#endif
    }

    // The right channel takes the left one's state (after monoTick runs).
    void copyLeftStateToRight() { right = left; }

    // One sample per channel in place. The output never exceeds the output
    // gain in magnitude.
    void stereoTick(T& l, T& r) { stereoTickWith(l, r, k, drive); }

    // 1 above 1.5, -1 below -1.5, otherwise v (1 - 4/27 v^2): meets +-1 at
    // +-1.5 with zero slope.
    static T clip(T v) {
        if (v > T(1.5)) return T(1);
        if (v < T(-1.5)) return T(-1);
        return v * (T(1) - T(0.14814815) * v * v);
    }

private:
    // The feedback and drive of sample i: the members' for the run, or
    // given sample by sample.
    struct Fixed {
        T k, drive;
        T kAt(int) const { return k; }
        T driveAt(int) const { return drive; }
    };
    struct Ramp {
        const T* k;
        const T* drive;
        T kAt(int i) const { return k[i]; }
        T driveAt(int i) const { return drive[i]; }
    };

    // monoTick with the limiter's and the output's feedback kNow and the
    // drive driveNow (the step matrix that of k).
    void monoTickWith(T& x, T kNow, T driveNow) {
        prepare();
        x = driveInput(x, driveNow);
        sampleStep(left, x, kNow);
        n = -n;
        const T g = T(0.75) * kNow + T(1);
        x = clip(g * left.s4) * outputGain;
    }

    void stereoTickWith(T& l, T& r, T kNow, T driveNow) {
        prepare();
        l = driveInput(l, driveNow);
        r = driveInput(r, driveNow);
        sampleStep(left, l, kNow);
        sampleStep(right, r, kNow);
        n = -n;
        const T g = T(0.75) * kNow + T(1);
        l = clip(g * left.s4) * outputGain;
        r = clip(g * right.s4) * outputGain;
    }

    template <typename Of, typename Emit>
    CORVANE_LADDER_INLINE void monoBlockWith(const Of& of, const T* in, int frames, Emit& emit) {
        prepare();
#if defined(__SSE2__)
        if constexpr (std::is_same<T, float>::value) {
            __m128 lo, hi;
            loadChannel(left, lo, hi);
            T guard = n;
            for (int i = 0; i < frames; ++i) {
                const T kNow = of.kAt(i);
                const T g = T(0.75) * kNow + T(1);
                const T x = driveInput(in[i], of.driveAt(i));
                vectorStep(lo, hi, x, guard, kNow);
                guard = -guard;
                emit(i, clip(g * _mm_cvtss_f32(_mm_shuffle_ps(lo, lo, 0xff))) * outputGain);
            }
            n = guard;
            storeChannel(lo, hi, left);
            return;
        }
#endif
        for (int i = 0; i < frames; ++i) {
            T y = in[i];
            monoTickWith(y, of.kAt(i), of.driveAt(i));
            emit(i, y);
        }
    }

    template <typename Of, typename Emit>
    CORVANE_LADDER_INLINE void stereoBlockWith(const Of& of, const T* inLeft, const T* inRight, int frames,
                                               Emit& emit) {
        prepare();
#if defined(__SSE2__)
        if constexpr (std::is_same<T, float>::value) {
            __m128 leftLo, leftHi, rightLo, rightHi;
            loadChannel(left, leftLo, leftHi);
            loadChannel(right, rightLo, rightHi);
            T guard = n;
            for (int i = 0; i < frames; ++i) {
                const T kNow = of.kAt(i);
                const T g = T(0.75) * kNow + T(1);
                const T driveNow = of.driveAt(i);
                const T xl = driveInput(inLeft[i], driveNow);
                const T xr = driveInput(inRight[i], driveNow);
                vectorStep(leftLo, leftHi, xl, guard, kNow);
                vectorStep(rightLo, rightHi, xr, guard, kNow);
                guard = -guard;
                emit(i, clip(g * _mm_cvtss_f32(_mm_shuffle_ps(leftLo, leftLo, 0xff))) * outputGain,
                     clip(g * _mm_cvtss_f32(_mm_shuffle_ps(rightLo, rightLo, 0xff))) * outputGain);
            }
            n = guard;
            storeChannel(leftLo, leftHi, left);
            storeChannel(rightLo, rightHi, right);
            return;
        }
#endif
        for (int i = 0; i < frames; ++i) {
            T l = inLeft[i], r = inRight[i];
            stereoTickWith(l, r, of.kAt(i), of.driveAt(i));
            emit(i, l, r);
        }
    }

    template <typename OfA, typename OfB, typename Emit>
    CORVANE_LADDER_INLINE static void monoPairBlockWith(Z1Z324DB& a, Z1Z324DB& b, const OfA& ofA, const OfB& ofB,
                                                        const T* inA, const T* inB, int frames, Emit& emit) {
        a.prepare();
        b.prepare();
#if defined(__SSE2__)
        if constexpr (std::is_same<T, float>::value) {
            __m128 aLo, aHi, bLo, bHi;
            loadChannel(a.left, aLo, aHi);
            loadChannel(b.left, bLo, bHi);
            T guardA = a.n, guardB = b.n;
            for (int i = 0; i < frames; ++i) {
                const T kA = ofA.kAt(i), kB = ofB.kAt(i);
                const T ga = T(0.75) * kA + T(1);
                const T gb = T(0.75) * kB + T(1);
                const T xa = driveInput(inA[i], ofA.driveAt(i));
                const T xb = driveInput(inB[i], ofB.driveAt(i));
                a.vectorStep(aLo, aHi, xa, guardA, kA);
                b.vectorStep(bLo, bHi, xb, guardB, kB);
                guardA = -guardA;
                guardB = -guardB;
                emit(i, clip(ga * _mm_cvtss_f32(_mm_shuffle_ps(aLo, aLo, 0xff))) * a.outputGain,
                     clip(gb * _mm_cvtss_f32(_mm_shuffle_ps(bLo, bLo, 0xff))) * b.outputGain);
            }
            a.n = guardA;
            b.n = guardB;
            storeChannel(aLo, aHi, a.left);
            storeChannel(bLo, bHi, b.left);
            return;
        }
#endif
        for (int i = 0; i < frames; ++i) {
            T ya = inA[i], yb = inB[i];
            a.monoTickWith(ya, ofA.kAt(i), ofA.driveAt(i));
            b.monoTickWith(yb, ofB.kAt(i), ofB.driveAt(i));
            emit(i, ya, yb);
        }
    }

    // v / (|v| + 1) in the block's own precision: a double division per
    // channel and sample bought nothing audible.
    static T driveInput(T x, T driveNow) {
        const T v = driveNow * x;
        return v / (std::fabs(v) + T(1));
    }

    // One sample is four sub-steps; only the first one's input passes the
    // limiter, so everything after it is linear in the six state values
    // (s1..s4 and the two delayed feedback values), the limited input and
    // the input. prepare() folds the four sub-steps into one 6 x 6 matrix
    // and two columns whenever cf or k changed: one sample is then a short
    // dependency chain instead of sixteen one-pole updates in a row (the
    // same arithmetic up to rounding).
    //
    // The sub-step: u = input - (d2 + s4) k (the first one's input limited,
    // with the guard); s1 += (u - s1) cf; s2 += (s1 - s2) cf;
    // s3 += (s2 - s3) cf; d2 = d1; d1 = s4; s4 += (s3 - s4) cf.
    static void subStep(double* s, double u, double c) {
        s[0] += (u - s[0]) * c;
        s[1] += (s[0] - s[1]) * c;
        s[2] += (s[1] - s[2]) * c;
        s[4] = s[5];
        s[5] = s[3];
        s[3] += (s[2] - s[3]) * c;
    }
    // State s (s1, s2, s3, s4, d2, d1) after a sample whose first sub-step
    // took the limited value u and whose input is x.
    static void sample(double* s, double u, double x, double c, double feedback) {
        subStep(s, u, c);
        for (int pass = 1; pass < 4; ++pass) subStep(s, x - (s[4] + s[3]) * feedback, c);
    }

    // The matrix and the two columns (simulateColumns) when cf or k moved.
    //
    // While only the feedback moves (a resonance drawn at a still cutoff),
    // the matrix comes from its polynomial in k instead: k enters the three
    // sub-steps after the first, so every entry is a polynomial of degree
    // three in it, whose coefficients at one cf the same simulations give
    // when they carry all four powers of k along. They are worked out once
    // cf has held for a third matrix; evaluating them then costs a fraction
    // of the simulations. In double the two ways agree far below a float's
    // rounding: the float matrix is the same but for a rare last bit.
    void prepare() {
        if (cf == preparedCf && k == preparedK) return;
        ++preparations;
        if (shared && cf == shared->cf && k == shared->k) {
            stillRuns = cf == preparedCf ? stillRuns + 1 : 0;
            preparedCf = cf;
            preparedK = k;
            std::memcpy(columns, shared->columns, sizeof columns);
            return;
        }
        workOut();
        if (shared) {
            shared->cf = cf;
            shared->k = k;
            std::memcpy(shared->columns, columns, sizeof columns);
        }
    }

    void workOut() {
        if (cf == preparedCf) {
            if (cf == polynomialCf) {
                preparedK = k;
                evaluatePolynomial(double(k));
                return;
            }
            if (++stillRuns >= 2) {
                preparedK = k;
                simulatePolynomial(double(cf));
                polynomialCf = cf;
                evaluatePolynomial(double(k));
                return;
            }
        } else {
            stillRuns = 0;
        }
        ++simulations;
        preparedCf = cf;
        preparedK = k;
        const double c = double(cf), feedback = double(k);
        if constexpr (std::is_same<T, float>::value) {
            if (simulateLadderWide(c, feedback, columns)) return;
        }
        simulateColumns(c, feedback, columns);
    }

    // The eight simulations of prepare(), each value a polynomial in k
    // (its coefficients of k^0 to k^3): the sub-steps' operations on each
    // coefficient, the feedback's product with k a shift to the next power.
    void simulatePolynomial(double c) {
        ++simulations;
        for (int j = 0; j < 8; ++j) {
            double st[6][4] = {};
            if (j < 6) st[j][0] = 1.0;
            const double limited = j == 6 ? 1.0 : 0.0, input = j == 7 ? 1.0 : 0.0;
            for (int pass = 0; pass < 4; ++pass) {
                double u[4];
                if (pass == 0) {
                    u[0] = limited;
                    u[1] = u[2] = u[3] = 0.0;
                } else {
                    // input - (d2 + s4) k
                    u[0] = input - 0.0;
                    for (int p = 1; p < 4; ++p) u[p] = 0.0 - (st[4][p - 1] + st[3][p - 1]);
                }
                for (int p = 0; p < 4; ++p) {
                    st[0][p] += (u[p] - st[0][p]) * c;
                    st[1][p] += (st[0][p] - st[1][p]) * c;
                    st[2][p] += (st[1][p] - st[2][p]) * c;
                    st[4][p] = st[5][p];
                    st[5][p] = st[3][p];
                    st[3][p] += (st[2][p] - st[3][p]) * c;
                }
            }
            for (int p = 0; p < 4; ++p)
                for (int i = 0; i < 8; ++i) powersOfK[p][j][i] = i < 6 ? st[i][p] : 0.0;
        }
    }

    // The matrix at feedback kk from the polynomial, by Horner's rule.
    void evaluatePolynomial(double kk) {
        T* to = &columns[0][0];
        const double* p0 = &powersOfK[0][0][0];
        const double* p1 = &powersOfK[1][0][0];
        const double* p2 = &powersOfK[2][0][0];
        const double* p3 = &powersOfK[3][0][0];
#if defined(__SSE2__)
        if constexpr (std::is_same<T, float>::value) {
            const __m128d x = _mm_set1_pd(kk);
            for (int e = 0; e < 64; e += 4) {
                auto horner = [&](int at) {
                    __m128d v = _mm_add_pd(_mm_mul_pd(_mm_load_pd(p3 + at), x), _mm_load_pd(p2 + at));
                    v = _mm_add_pd(_mm_mul_pd(v, x), _mm_load_pd(p1 + at));
                    return _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(v, x), _mm_load_pd(p0 + at)));
                };
                _mm_store_ps(to + e, _mm_movelh_ps(horner(e), horner(e + 2)));
            }
            return;
        }
#endif
        for (int e = 0; e < 64; ++e) to[e] = T(((p3[e] * kk + p2[e]) * kk + p1[e]) * kk + p0[e]);
    }

#if defined(__SSE2__)
    // A channel's six states in two registers: (s1, s2, s3, s4) and
    // (d2, d1, 0, 0).
    static void loadChannel(const Channel& c, __m128& lo, __m128& hi) {
        lo = _mm_setr_ps(float(c.s1), float(c.s2), float(c.s3), float(c.s4));
        hi = _mm_setr_ps(float(c.d2), float(c.d1), 0.0f, 0.0f);
    }
    static void storeChannel(__m128 lo, __m128 hi, Channel& c) {
        alignas(16) float a[4], b[4];
        _mm_store_ps(a, lo);
        _mm_store_ps(b, hi);
        c = Channel{T(a[0]), T(a[1]), T(a[2]), T(a[3]), T(b[0]), T(b[1])};
    }

    // sampleStep on the registers: every lane computes its row with the
    // same operations in the same order, so the states are those of
    // sampleStep to the bit.
    CORVANE_LADDER_INLINE void vectorStep(__m128& lo, __m128& hi, float x, float guard, float kNow) const {
        const float s4 = _mm_cvtss_f32(_mm_shuffle_ps(lo, lo, 0xff));
        const float d2 = _mm_cvtss_f32(hi);
        const float u = clip(x + guard - (d2 + s4) * kNow);
        const __m128 b0 = _mm_shuffle_ps(lo, lo, 0x00), b1 = _mm_shuffle_ps(lo, lo, 0x55);
        const __m128 b2 = _mm_shuffle_ps(lo, lo, 0xaa), b3 = _mm_shuffle_ps(lo, lo, 0xff);
        const __m128 b4 = _mm_shuffle_ps(hi, hi, 0x00), b5 = _mm_shuffle_ps(hi, hi, 0x55);
        const __m128 bu = _mm_set1_ps(u), bx = _mm_set1_ps(x);
        auto row = [&](int half) {
            const float* c0 = columns[0] + 4 * half;
            const float* c1 = columns[1] + 4 * half;
            const float* c2 = columns[2] + 4 * half;
            const float* c3 = columns[3] + 4 * half;
            const float* c4 = columns[4] + 4 * half;
            const float* c5 = columns[5] + 4 * half;
            const float* c6 = columns[6] + 4 * half;
            const float* c7 = columns[7] + 4 * half;
            const __m128 a = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(c0), b0), _mm_mul_ps(_mm_load_ps(c1), b1)),
                                        _mm_add_ps(_mm_mul_ps(_mm_load_ps(c2), b2), _mm_mul_ps(_mm_load_ps(c3), b3)));
            const __m128 b = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(c4), b4), _mm_mul_ps(_mm_load_ps(c5), b5)),
                                        _mm_add_ps(_mm_mul_ps(_mm_load_ps(c6), bu), _mm_mul_ps(_mm_load_ps(c7), bx)));
            return _mm_add_ps(a, b);
        };
        const __m128 newLo = row(0);
        hi = row(1);
        lo = newLo;
    }
#endif

    void sampleStep(Channel& c, T x, T kNow) const {
        const T u = clip(x + n - (c.d2 + c.s4) * kNow);
        const T s[6] = {c.s1, c.s2, c.s3, c.s4, c.d2, c.d1};
        T out[6];
        for (int i = 0; i < 6; ++i)
            out[i] = ((columns[0][i] * s[0] + columns[1][i] * s[1]) + (columns[2][i] * s[2] + columns[3][i] * s[3])) +
                     ((columns[4][i] * s[4] + columns[5][i] * s[5]) + (columns[6][i] * u + columns[7][i] * x));
        c.s1 = out[0];
        c.s2 = out[1];
        c.s3 = out[2];
        c.s4 = out[3];
        c.d2 = out[4];
        c.d1 = out[5];
    }

    T preparedCf = std::numeric_limits<T>::quiet_NaN();
    T preparedK = std::numeric_limits<T>::quiet_NaN();
    unsigned preparations = 0;
    unsigned simulations = 0;
    // Matrices worked out at the same cf in a row, less one.
    int stillRuns = 0;
    // The cf whose polynomial powersOfK holds (none yet).
    T polynomialCf = std::numeric_limits<T>::quiet_NaN();
    // By the power of k, then as the columns.
    alignas(16) double powersOfK[4][8][8] = {};
    // The matrix and the two columns by columns (column j: what state j,
    // then the limited value, then the input, adds to each state i), rows 6
    // and 7 zero: four rows to a register for the vector step.
    alignas(16) T columns[8][8] = {};
};

}  // namespace Dsp
}  // namespace Corvane

#undef CORVANE_LADDER_INLINE
