#include "src/products/vykEngine/filters/VykSvf.h"

#include "patterns/Json.h"
#include "src/products/vykEngine/StateRanges.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Vyk {
namespace Filter {

namespace {

const char* const kCutoffTimeKey = "cutoffDezipperTime";
const char* const kRezTimeKey = "rezDezipperTime";
const char* const kModeTimeKey = "modeDezipperTime";
const char* const kInternalClippingKey = "internalClipping";

const char* const kModeNames[VykSvf::kNumModes] = {"LowPass", "HiPass", "BandPass", "Notch", "Peak"};

// A smoothing time in milliseconds, within its range.
bool readTime(const picojson::value& state, const char* key, float& out) {
    return Corvane::Json::readInRange(state, key, out, 0.0f, StateRanges::kMaxSmoothingMs);
}

void readSwitch(const picojson::value& state, const char* key, bool& out) {
    if (Corvane::Json::read(state, key, out)) return;
    const picojson::value* member = Corvane::Json::find(state, key);
    if (member && member->is<double>()) out = member->get<double>() != 0.0;
}

// The per-sample helpers below are forced inline: the render loop keeps
// the filter and its dezippers in locals, which stay in registers only
// while no call takes their address.
#if defined(__GNUC__)
#define VYK_SVF_INLINE inline __attribute__((always_inline))
#define VYK_SVF_LAMBDA_INLINE __attribute__((always_inline))
#else
#define VYK_SVF_INLINE inline
#define VYK_SVF_LAMBDA_INLINE
#endif

// The block's mix weights, in both stages of the 4-pole block.
VYK_SVF_INLINE void setWeights(Corvane::Dsp::CytomicMixSVF<float>& stage, float lp, float bp, float hp) {
    stage.m0 = lp;
    stage.m1 = bp;
    stage.m2 = hp;
}

VYK_SVF_INLINE void setWeights(Corvane::Dsp::CytomicMixSVF24<float>& block, float lp, float bp, float hp) {
    setWeights(block.first, lp, bp, hp);
    setWeights(block.second, lp, bp, hp);
}

VYK_SVF_INLINE void tick(Corvane::Dsp::CytomicMixSVF<float>& stage, float& left, float& right, bool clip) {
    if (clip)
        stage.stereoTick(left, right);
    else
        stage.stereoTickLinear(left, right);
}

// The stages in series, second then first, each stereo.
VYK_SVF_INLINE void tick(Corvane::Dsp::CytomicMixSVF24<float>& block, float& left, float& right, bool clip) {
    tick(block.second, left, right, clip);
    tick(block.first, left, right, clip);
}

// The left channel alone, exactly as tick() runs it.
VYK_SVF_INLINE void tickMono(Corvane::Dsp::CytomicMixSVF<float>& stage, float& x, bool clip) {
    const float y = stage.tickChannel(x, stage.leftS1, stage.leftS2, stage.n);
    stage.n = -stage.n;
    x = clip ? Corvane::Dsp::CytomicMixSVF<float>::softClip(y) : y;
}
VYK_SVF_INLINE void tickMono(Corvane::Dsp::CytomicMixSVF24<float>& block, float& x, bool clip) {
    tickMono(block.second, x, clip);
    tickMono(block.first, x, clip);
}

#if defined(__SSE2__)
VYK_SVF_INLINE __m128 softClip(__m128 y) {
    // min(1, y) and max(-1, .) keep a NaN, as the scalar comparisons do.
    const __m128 d = _mm_max_ps(_mm_set1_ps(-1.0f), _mm_min_ps(_mm_set1_ps(1.0f), y));
    return _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), d), _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(d, d)));
}

// Settled two-pole stages over four channels at once, a lane each: a lane
// runs the left or the right channel of one voice's stage. A pair of voices
// takes the left and right of one (lanes 0, 1) and of the other (2, 3; the
// same stage and channels again for one voice alone); four voices whose
// channels are one (mono) take a lane each, their left. A mono voice of a
// pair runs its left state in both of its lanes, as its one-channel step
// does, and keeps only that. The output y of every frame is the
// one-channel step's, operation for operation. The states' updates are
// grouped so that a state waits on one product and two sums of the step
// before, not six: s1 + 2A + g is summed as (s1 + (2 t + g)) + (2 a3 s1 +
// 2 a4 s2), t the input's part of A, and s2 alike; the terms are the
// one-channel step's, so only roundings differ, by parts in 10^7. The
// guard is +n on a left lane and -n on a right one, and flips after every
// frame.
class SettledLanes {
public:
    using Stage = Corvane::Dsp::CytomicMixSVF<float>;

    struct Lane {
        Stage* stage;
        bool right;  // the right channel's states and guard
        float wet;
    };

    explicit SettledLanes(const Lane (&lanes)[4]) {
        for (int k = 0; k < 4; ++k) {
            stages[k] = lanes[k].stage;
            right[k] = lanes[k].right;
        }
        auto each = [&](auto value) {
            return _mm_setr_ps(value(lanes[0]), value(lanes[1]), value(lanes[2]), value(lanes[3]));
        };
        auto member = [&](float Stage::*m) { return each([m](const Lane& l) { return l.stage->*m; }); };
        m0 = member(&Stage::m0);
        m1 = member(&Stage::m1);
        m2 = member(&Stage::m2);
        a0 = member(&Stage::a0);
        a1 = member(&Stage::a1);
        a2 = member(&Stage::a2);
        b0 = member(&Stage::b0);
        b1 = member(&Stage::b1);
        b2 = member(&Stage::b2);
        b3 = member(&Stage::b3);
        b4 = member(&Stage::b4);
        const __m128 two = _mm_set1_ps(2.0f);
        a3x2 = _mm_mul_ps(two, member(&Stage::a3));
        a4x2 = _mm_mul_ps(two, member(&Stage::a4));
        b3x2 = _mm_mul_ps(two, b3);
        b4x2 = _mm_mul_ps(two, b4);
        wet = each([](const Lane& l) { return l.wet; });
        s1 = each([](const Lane& l) { return l.right ? l.stage->rightS1 : l.stage->leftS1; });
        s2 = each([](const Lane& l) { return l.right ? l.stage->rightS2 : l.stage->leftS2; });
        g = each([](const Lane& l) { return l.right ? -l.stage->n : l.stage->n; });
    }

    // The lanes of a pair of voices (one voice alone: the same twice).
    SettledLanes(Stage& first, Stage& second, float wetFirst, float wetSecond, bool monoFirst, bool monoSecond)
        : SettledLanes({{&first, false, wetFirst},
                        {&first, !monoFirst, wetFirst},
                        {&second, false, wetSecond},
                        {&second, !monoSecond, wetSecond}}) {}

    // Lane k read from in[k] and written to out[k] (in place allowed), and
    // to also[k] too when given.
    template <bool Clip, bool Also = false>
    void render(float* const* in, float* const* out, int from, int to, float* const* also = nullptr) {
        int i = from;
        for (; i + 4 <= to; i += 4) {
            __m128 x0 = _mm_loadu_ps(in[0] + i), x1 = _mm_loadu_ps(in[1] + i), x2 = _mm_loadu_ps(in[2] + i),
                   x3 = _mm_loadu_ps(in[3] + i);
            _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
            __m128 y0 = step<Clip>(x0), y1 = step<Clip>(x1), y2 = step<Clip>(x2), y3 = step<Clip>(x3);
            _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
            put<Also>(out, also, 0, i, y0);
            put<Also>(out, also, 1, i, y1);
            put<Also>(out, also, 2, i, y2);
            put<Also>(out, also, 3, i, y3);
        }
        for (; i < to; ++i) {
            alignas(16) float y[4];
            _mm_store_ps(y, step<Clip>(_mm_setr_ps(in[0][i], in[1][i], in[2][i], in[3][i])));
            for (int k = 0; k < 4; ++k) {
                out[k][i] = y[k];
                if (Also) also[k][i] = y[k];
            }
        }
    }

    // Two sets of lanes (two pairs of voices) frame by frame side by side:
    // the two chains of states do not wait for one another.
    template <bool Clip>
    static void renderSideBySide(SettledLanes& p, float* const* inP, float* const* outP, SettledLanes& q,
                                 float* const* inQ, float* const* outQ, int from, int to) {
        int i = from;
        for (; i + 4 <= to; i += 4) {
            __m128 x0 = _mm_loadu_ps(inP[0] + i), x1 = _mm_loadu_ps(inP[1] + i), x2 = _mm_loadu_ps(inP[2] + i),
                   x3 = _mm_loadu_ps(inP[3] + i);
            __m128 w0 = _mm_loadu_ps(inQ[0] + i), w1 = _mm_loadu_ps(inQ[1] + i), w2 = _mm_loadu_ps(inQ[2] + i),
                   w3 = _mm_loadu_ps(inQ[3] + i);
            _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
            _MM_TRANSPOSE4_PS(w0, w1, w2, w3);
            x0 = p.step<Clip>(x0);
            w0 = q.step<Clip>(w0);
            x1 = p.step<Clip>(x1);
            w1 = q.step<Clip>(w1);
            x2 = p.step<Clip>(x2);
            w2 = q.step<Clip>(w2);
            x3 = p.step<Clip>(x3);
            w3 = q.step<Clip>(w3);
            _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
            _MM_TRANSPOSE4_PS(w0, w1, w2, w3);
            _mm_storeu_ps(outP[0] + i, x0);
            _mm_storeu_ps(outP[1] + i, x1);
            _mm_storeu_ps(outP[2] + i, x2);
            _mm_storeu_ps(outP[3] + i, x3);
            _mm_storeu_ps(outQ[0] + i, w0);
            _mm_storeu_ps(outQ[1] + i, w1);
            _mm_storeu_ps(outQ[2] + i, w2);
            _mm_storeu_ps(outQ[3] + i, w3);
        }
        p.render<Clip>(inP, outP, i, to);
        q.render<Clip>(inQ, outQ, i, to);
    }

    // Puts the states back, the last lane's first (lanes that run the same
    // channel of the same stage hold the same values).
    void store() {
        alignas(16) float v1[4], v2[4], vg[4];
        _mm_store_ps(v1, s1);
        _mm_store_ps(v2, s2);
        _mm_store_ps(vg, g);
        for (int k = 3; k >= 0; --k) {
            Stage& stage = *stages[k];
            if (right[k]) {
                stage.rightS1 = v1[k];
                stage.rightS2 = v2[k];
            } else {
                stage.leftS1 = v1[k];
                stage.leftS2 = v2[k];
                stage.n = vg[k];
            }
        }
    }

private:
    template <bool Also>
    VYK_SVF_INLINE static void put(float* const* out, float* const* also, int k, int i, __m128 y) {
        _mm_storeu_ps(out[k] + i, y);
        if (Also) _mm_storeu_ps(also[k] + i, y);
    }

    template <bool Clip>
    VYK_SVF_INLINE __m128 step(__m128 x) {
        const __m128 two = _mm_set1_ps(2.0f);
        const __m128 u0 = _mm_mul_ps(m0, x), u1 = _mm_mul_ps(m1, x), u2 = _mm_mul_ps(m2, x);
        const __m128 tA = _mm_add_ps(_mm_add_ps(_mm_mul_ps(a0, u0), _mm_mul_ps(a1, u1)), _mm_mul_ps(a2, u2));
        const __m128 tB = _mm_add_ps(_mm_add_ps(_mm_mul_ps(b0, u0), _mm_mul_ps(b1, u1)), _mm_mul_ps(b2, u2));
        const __m128 B = _mm_add_ps(_mm_add_ps(tB, _mm_mul_ps(b3, s1)), _mm_mul_ps(b4, s2));
        __m128 y = _mm_add_ps(_mm_add_ps(s2, B), u2);
        const __m128 nextS1 = _mm_add_ps(_mm_add_ps(s1, _mm_add_ps(_mm_mul_ps(two, tA), g)),
                                         _mm_add_ps(_mm_mul_ps(a3x2, s1), _mm_mul_ps(a4x2, s2)));
        const __m128 nextS2 = _mm_add_ps(_mm_add_ps(s2, _mm_sub_ps(_mm_mul_ps(two, tB), g)),
                                         _mm_add_ps(_mm_mul_ps(b3x2, s1), _mm_mul_ps(b4x2, s2)));
        s1 = nextS1;
        s2 = nextS2;
        g = _mm_xor_ps(g, _mm_set1_ps(-0.0f));
        if (Clip) y = softClip(y);
        return _mm_add_ps(x, _mm_mul_ps(wet, _mm_sub_ps(y, x)));
    }

    Stage* stages[4];
    bool right[4];
    __m128 m0, m1, m2, a0, a1, a2, b0, b1, b2, b3, b4, a3x2, a4x2, b3x2, b4x2, wet, s1, s2, g;
};

// True when it rendered: the settled run of one two-pole stage.
template <bool Settled, bool Mono>
VYK_SVF_INLINE bool renderFast(Corvane::Dsp::CytomicMixSVF<float>& f, float** inputs, float** outputs, int offset,
                               int frames, float wet, bool clip) {
    if (!Settled) return false;
    float* const right = Mono ? inputs[0] : inputs[1];
    float* const in[4] = {inputs[0], right, inputs[0], right};
    float* const out[4] = {outputs[0], outputs[1], outputs[0], outputs[1]};
    SettledLanes lanes(f, f, wet, wet, Mono, Mono);
    if (clip)
        lanes.render<true>(in, out, offset, offset + frames);
    else
        lanes.render<false>(in, out, offset, offset + frames);
    lanes.store();
    return true;
}

// Two-pole stages whose settings still move, four lanes at once. A lane
// carries one voice's settings: its five smoothers step, and its
// coefficients are worked out, every sample. It runs one channel
// (Channels 1: four mono voices a lane each, or two voices a pair of lanes
// each, their left and right channel) or both (Channels 2: four voices,
// whose left channels run side by side and whose right channels do, on the
// one set of coefficients of each voice). A mono voice runs its left
// channel where its right one would run too and keeps one. Every value is
// worked out with the operations of the voice's own per-sample render in
// their order, so that all comes out as its own render to the bit.
// A frame's settings as the filter's step takes them: the mix weights
// and the coefficients.
struct FrameCoefficients {
    __m128 m0, m1, m2, a0, a1, a2, b0, b1, b2;
};

#if defined(__GNUC__) && defined(__x86_64__)
#define VYK_SVF_WIDE 1
// Whether the processor has AVX, looked up once as the library loads, so
// that the audio thread never initialises it.
const bool kSvfAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}();

// The moving lanes' work where AVX is: the settings of four frames of four
// lanes two frames to a register, and both channels of four stereo lanes
// in one. Each value is worked out with the operations of the four-lane
// road in their order, none fused (a fused multiply-add rounds once where that
// road rounds twice), so that both give the same bits. AVX alone has no
// fused operation; GCC is told not to fuse all the same, should the
// target grow one.
#if !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif
#define VYK_SVF_WIDE_INLINE inline __attribute__((target("avx"), always_inline))

VYK_SVF_WIDE_INLINE __m256 framePair(__m128 first, __m128 second) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(first), second, 1);
}

// MovingLanes::sinPi, two frames at once.
VYK_SVF_WIDE_INLINE __m256 sinPiWide(__m256 x) {
    const __m256 t = _mm256_mul_ps(_mm256_set1_ps(float(3.14159265358979323846)), x);
    const __m256 t2 = _mm256_mul_ps(t, t);
    __m256 p = _mm256_mul_ps(t2, _mm256_set1_ps(float(-1.0 / 39916800)));
    p = _mm256_mul_ps(t2, _mm256_add_ps(_mm256_set1_ps(float(1.0 / 362880)), p));
    p = _mm256_mul_ps(t2, _mm256_add_ps(_mm256_set1_ps(float(-1.0 / 5040)), p));
    p = _mm256_mul_ps(t2, _mm256_add_ps(_mm256_set1_ps(float(1.0 / 120)), p));
    p = _mm256_mul_ps(t2, _mm256_add_ps(_mm256_set1_ps(float(-1.0 / 6)), p));
    return _mm256_mul_ps(t, _mm256_add_ps(_mm256_set1_ps(1.0f), p));
}

// ahead[j][f]: smoother j's value in frame f, for each smoother that
// moves. What does not move comes in still: the mix weights, the still
// cutoff's sines, the still resonance's feedback k.
template <bool MixMoves, bool CutoffMoves, bool RezMoves>
__attribute__((target("avx"), noinline)) void settleFourWide(const __m128 (*ahead)[4], const FrameCoefficients& still,
                                                           __m128 sin2, __m128 twoSinSquared, __m128 k,
                                                           FrameCoefficients (&q)[4]) {
    const __m256 half = _mm256_set1_ps(0.5f), two = _mm256_set1_ps(2.0f), sign = _mm256_set1_ps(-0.0f);
    for (int f = 0; f < 4; f += 2) {
        __m256 sines2 = framePair(sin2, sin2), sinesSquared = framePair(twoSinSquared, twoSinSquared);
        __m256 feedback = framePair(k, k);
        if (CutoffMoves) {
            __m256 cutoff = framePair(ahead[3][f], ahead[3][f + 1]);
            cutoff = _mm256_mul_ps(
                _mm256_and_ps(_mm256_cmp_ps(cutoff, _mm256_setzero_ps(), _CMP_GT_OS), _mm256_min_ps(cutoff, half)),
                half);
            const __m256 sines1 = sinPiWide(cutoff);
            sines2 = sinPiWide(_mm256_mul_ps(two, cutoff));
            sinesSquared = _mm256_mul_ps(_mm256_mul_ps(two, sines1), sines1);
        }
        if (RezMoves) {
            const __m256 rez = framePair(ahead[4][f], ahead[4][f + 1]);
            feedback = _mm256_sub_ps(two, _mm256_mul_ps(two, rez));
        }
        const __m256 d = _mm256_div_ps(_mm256_set1_ps(1.0f),
                                       _mm256_add_ps(two, _mm256_mul_ps(_mm256_sub_ps(two, feedback), sines2)));
        const __m256 g2 = _mm256_mul_ps(sinesSquared, d);
        const __m256 g0 = _mm256_mul_ps(sines2, d);
        const __m256 a0 = _mm256_add_ps(_mm256_mul_ps(feedback, g2), g0);
        const __m256 a1 = _mm256_xor_ps(g2, sign);
        const __m256 a2 = _mm256_xor_ps(g0, sign);
        const __m256 b2 = _mm256_sub_ps(a1, _mm256_mul_ps(g0, feedback));
        for (int e = 0; e < 2; ++e) {
            auto frame = [e](__m256 x) __attribute__((target("avx"), always_inline)) {
                return e == 0 ? _mm256_castps256_ps128(x) : _mm256_extractf128_ps(x, 1);
            };
            FrameCoefficients& c = q[f + e];
            c.m0 = MixMoves ? ahead[0][f + e] : still.m0;
            c.m1 = MixMoves ? ahead[1][f + e] : still.m1;
            c.m2 = MixMoves ? ahead[2][f + e] : still.m2;
            c.a0 = frame(a0);
            c.a1 = frame(a1);
            c.a2 = frame(a2);
            c.b0 = frame(g2);
            c.b1 = frame(g0);
            c.b2 = frame(b2);
        }
    }
}

// MovingLanes' tick of four frames of both channels: the left lanes in the
// low half of a register and the right ones in the high half, each frame's
// coefficients the same for both halves. x[c][f]: channel c's four lanes
// in frame f, in and out; s1, s2, guard: each channel's states.
template <bool Clip>
__attribute__((target("avx"), noinline)) void tickBothChannels(__m128 (&x)[2][4], const FrameCoefficients (&q)[4],
                                                             __m128 (&s1)[2], __m128 (&s2)[2], __m128 (&guard)[2],
                                                             __m128 wet) {
    const __m256 two = _mm256_set1_ps(2.0f), sign = _mm256_set1_ps(-0.0f), wets = framePair(wet, wet);
    __m256 states1 = framePair(s1[0], s1[1]), states2 = framePair(s2[0], s2[1]), g = framePair(guard[0], guard[1]);
    for (int f = 0; f < 4; ++f) {
        const FrameCoefficients& c = q[f];
        const __m256 m0 = _mm256_broadcast_ps(&c.m0), m1 = _mm256_broadcast_ps(&c.m1), m2 = _mm256_broadcast_ps(&c.m2);
        const __m256 a0 = _mm256_broadcast_ps(&c.a0), a1 = _mm256_broadcast_ps(&c.a1), a2 = _mm256_broadcast_ps(&c.a2);
        const __m256 b0 = _mm256_broadcast_ps(&c.b0), b1 = _mm256_broadcast_ps(&c.b1), b2 = _mm256_broadcast_ps(&c.b2);
        const __m256 in = framePair(x[0][f], x[1][f]);
        const __m256 u0 = _mm256_mul_ps(m0, in), u1 = _mm256_mul_ps(m1, in), u2 = _mm256_mul_ps(m2, in);
        const __m256 A = _mm256_add_ps(
            _mm256_add_ps(
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a0, u0), _mm256_mul_ps(a1, u1)), _mm256_mul_ps(a2, u2)),
                _mm256_mul_ps(a1, states1)),
            _mm256_mul_ps(a2, states2));
        const __m256 B = _mm256_add_ps(
            _mm256_add_ps(
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(b0, u0), _mm256_mul_ps(b1, u1)), _mm256_mul_ps(b2, u2)),
                _mm256_mul_ps(b1, states1)),
            _mm256_mul_ps(b2, states2));
        __m256 y = _mm256_add_ps(_mm256_add_ps(states2, B), u2);
        states1 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(two, A), g), states1);
        states2 = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(two, B), g), states2);
        g = _mm256_xor_ps(g, sign);
        if (Clip) {
            // softClip: min(1, y) and max(-1, .) keep a NaN.
            const __m256 d = _mm256_max_ps(_mm256_set1_ps(-1.0f), _mm256_min_ps(_mm256_set1_ps(1.0f), y));
            y = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), d),
                              _mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(d, d)));
        }
        const __m256 out = _mm256_add_ps(in, _mm256_mul_ps(wets, _mm256_sub_ps(y, in)));
        x[0][f] = _mm256_castps256_ps128(out);
        x[1][f] = _mm256_extractf128_ps(out, 1);
    }
    s1[0] = _mm256_castps256_ps128(states1);
    s1[1] = _mm256_extractf128_ps(states1, 1);
    s2[0] = _mm256_castps256_ps128(states2);
    s2[1] = _mm256_extractf128_ps(states2, 1);
    guard[0] = _mm256_castps256_ps128(g);
    guard[1] = _mm256_extractf128_ps(g, 1);
}

// Eight voices whose settings move, a lane each of 256-bit registers: what
// MovingLanes does for four, each lane's operations those of the four-lane
// road in their order (so, again, the voice's own render to the bit). It
// runs one channel (Channels 1: eight mono voices) or both (Channels 2: the
// left channels in one register and the right ones in another, on each
// voice's one set of coefficients; a mono voice runs its left channel
// again for its right and keeps one). A frame's settings fill a register
// with eight voices' where four voices would fill half of one, and a
// frame's step, which waits on the one before it, runs eight voices for
// the price of four.
#define VYK_SVF_WIDE_LAMBDA __attribute__((target("avx"), always_inline))
template <int Channels>
class EightLanes {
public:
    using Stage = Corvane::Dsp::CytomicMixSVF<float>;
    using Smoother = Corvane::Dsp::Dezipper<float>;
    // low-pass, band-pass, high-pass, cutoff, resonance.
    static constexpr int kSmoothers = 5;
    // The states a lane's channel runs on (as in MovingLanes).
    struct Side {
        bool right = false;  // the right channel's states and guard (-n)
        bool keep = true;    // they go back (not the second run of a mono voice's left channel)
    };
    struct Lane {
        Stage* stage;
        Smoother* smoothers[kSmoothers];
        float wet;
        Side sides[Channels];
    };
    // A channel's buffers, lane by lane: read from in, written to out (and
    // to also when given).
    struct Route {
        float* in[8];
        float* out[8];
        float* const* also = nullptr;
    };

    __attribute__((target("avx"))) explicit EightLanes(const Lane (&l)[8]) {
        for (int k = 0; k < 8; ++k) lanes[k] = l[k];
        auto moves = [this](int j) {
            bool any = false;
            for (const Lane& lane : lanes) any = any || !lane.smoothers[j]->done;
            return any;
        };
        mixMoves = moves(0) || moves(1) || moves(2);
        cutoffMoves = moves(3);
        rezMoves = moves(4);
        for (int j = 0; j < kSmoothers; ++j) {
            Lanes& d = smoothers[j];
            d.target = gather([j](const Lane& lane) { return lane.smoothers[j]->target; });
            stepped[j] = mixMoves || (j == 3 && cutoffMoves) || (j == 4 && rezMoves);
            if (!stepped[j]) {
                // Settled on its targets (as in MovingLanes).
                d.p = d.rising = _mm256_setzero_ps();
                d.oneMinusP = _mm256_set1_ps(1.0f);
                d.current = d.aim = d.target;
                d.done = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
                continue;
            }
            d.p = gather([j](const Lane& lane) { return lane.smoothers[j]->p; });
            d.oneMinusP = gather([j](const Lane& lane) { return lane.smoothers[j]->oneMinusP; });
            d.current = gather([j](const Lane& lane) { return lane.smoothers[j]->current; });
            d.aim = gather([j](const Lane& lane) { return lane.smoothers[j]->aim; });
            d.rising = gatherMask([j](const Lane& lane) { return lane.smoothers[j]->rising; });
            d.done = gatherMask([j](const Lane& lane) { return lane.smoothers[j]->done; });
        }
        for (int c = 0; c < Channels; ++c) {
            s1[c] = gather([c](const Lane& lane) { return lane.sides[c].right ? lane.stage->rightS1 : lane.stage->leftS1; });
            s2[c] = gather([c](const Lane& lane) { return lane.sides[c].right ? lane.stage->rightS2 : lane.stage->leftS2; });
            guard[c] = gather([c](const Lane& lane) { return lane.sides[c].right ? -lane.stage->n : lane.stage->n; });
        }
        wet = gather([](const Lane& lane) { return lane.wet; });
        // What the run works out before it reads them (the first frame's
        // settle sets every coefficient).
        m0 = m1 = m2 = cutoff = rez = a0 = a1 = a2 = b0 = b1 = b2 = _mm256_setzero_ps();
    }

    // Frames [0, frames) of each channel's routes, lane by lane.
    template <bool Clip>
    __attribute__((target("avx"), noinline)) void render(const Route (&routes)[Channels], int frames) {
        const int which = (mixMoves ? 4 : 0) | (cutoffMoves ? 2 : 0) | (rezMoves ? 1 : 0);
        switch (which) {
            case 0: return renderWith<Clip, false, false, false>(routes, frames);
            case 1: return renderWith<Clip, false, false, true>(routes, frames);
            case 2: return renderWith<Clip, false, true, false>(routes, frames);
            case 3: return renderWith<Clip, false, true, true>(routes, frames);
            default: return renderWith<Clip, true, true, true>(routes, frames);
        }
    }

    // The states, the smoothers and the last coefficients back in place.
    __attribute__((target("avx"))) void store() {
        alignas(32) float v[8];
        auto put = [&](__m256 x, auto assign) VYK_SVF_WIDE_LAMBDA {
            _mm256_store_ps(v, x);
            for (int k = 0; k < 8; ++k) assign(lanes[k], v[k]);
        };
        for (int j = 0; j < kSmoothers; ++j) {
            if (!stepped[j]) continue;
            put(smoothers[j].current, [j](Lane& l, float x) { l.smoothers[j]->current = x; });
            const int bits = _mm256_movemask_ps(smoothers[j].done);
            for (int k = 0; k < 8; ++k) lanes[k].smoothers[j]->done = (bits >> k & 1) != 0;
        }
        for (int c = 0; c < Channels; ++c) {
            put(s1[c], [c](Lane& l, float x) {
                if (l.sides[c].keep) (l.sides[c].right ? l.stage->rightS1 : l.stage->leftS1) = x;
            });
            put(s2[c], [c](Lane& l, float x) {
                if (l.sides[c].keep) (l.sides[c].right ? l.stage->rightS2 : l.stage->leftS2) = x;
            });
            put(guard[c], [c](Lane& l, float x) {
                if (l.sides[c].keep && !l.sides[c].right) l.stage->n = x;
            });
        }
        put(m0, [](Lane& l, float x) { l.stage->m0 = x; });
        put(m1, [](Lane& l, float x) { l.stage->m1 = x; });
        put(m2, [](Lane& l, float x) { l.stage->m2 = x; });
        put(cutoff, [](Lane& l, float x) { l.stage->cutoff = x; });
        put(rez, [](Lane& l, float x) { l.stage->rez = x; });
        put(a0, [](Lane& l, float x) { l.stage->a0 = x; });
        put(a1, [](Lane& l, float x) { l.stage->a1 = l.stage->a3 = x; });
        put(a2, [](Lane& l, float x) { l.stage->a2 = l.stage->a4 = x; });
        put(b0, [](Lane& l, float x) { l.stage->b0 = x; });
        put(b1, [](Lane& l, float x) { l.stage->b1 = l.stage->b3 = x; });
        put(b2, [](Lane& l, float x) { l.stage->b2 = l.stage->b4 = x; });
        for (Lane& l : lanes) {
            // Once a lane, for each channel it runs.
            l.stage->coefficientWork += coefficientsWorkedOut;
            for (const Side& side : l.sides)
                if (side.keep && !side.right) {
                    l.stage->sineWork += sinesWorkedOut;
                    l.stage->movingLaneFrames += framesRun;
                    l.stage->eightLaneFrames += framesRun;
                }
        }
    }

private:
    struct Lanes {
        __m256 p, oneMinusP, current, target, aim, rising, done;
    };

    template <class F>
    VYK_SVF_WIDE_INLINE __m256 gather(F field) const {
        alignas(32) float v[8];
        for (int k = 0; k < 8; ++k) v[k] = field(lanes[k]);
        return _mm256_load_ps(v);
    }
    template <class F>
    VYK_SVF_WIDE_INLINE __m256 gatherMask(F field) const {
        alignas(32) std::int32_t v[8];
        for (int k = 0; k < 8; ++k) v[k] = field(lanes[k]) ? -1 : 0;
        return _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(v)));
    }

    // Dezipper::next lane by lane (MovingLanes::next).
    static VYK_SVF_WIDE_INLINE __m256 next(Lanes& d) {
        const __m256 moved = _mm256_add_ps(_mm256_mul_ps(d.oneMinusP, d.aim), _mm256_mul_ps(d.p, d.current));
        const __m256 reached = _mm256_or_ps(_mm256_and_ps(d.rising, _mm256_cmp_ps(moved, d.target, _CMP_GE_OS)),
                                            _mm256_andnot_ps(d.rising, _mm256_cmp_ps(moved, d.target, _CMP_LE_OS)));
        const __m256 now = _mm256_or_ps(_mm256_cmp_ps(moved, d.current, _CMP_EQ_OQ), reached);
        const __m256 stepped = _mm256_or_ps(_mm256_and_ps(now, d.target), _mm256_andnot_ps(now, moved));
        d.current = _mm256_or_ps(_mm256_and_ps(d.done, d.current), _mm256_andnot_ps(d.done, stepped));
        const __m256 value = _mm256_or_ps(_mm256_and_ps(d.done, d.target), _mm256_andnot_ps(d.done, d.current));
        d.done = _mm256_or_ps(d.done, now);
        return value;
    }

    // Four frames of eight lanes (a register a lane: lanes k and k + 4 in
    // its two halves) turned into a register a frame, and back (the same
    // shuffles undo it).
    static VYK_SVF_WIDE_INLINE void transpose(__m256 (&r)[4]) {
        const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpacklo_ps(r[2], r[3]);
        const __m256 t2 = _mm256_unpackhi_ps(r[0], r[1]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
        r[0] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
        r[1] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
        r[2] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
        r[3] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
    }

    template <bool Clip, bool MixMoves, bool CutoffMoves, bool RezMoves>
    VYK_SVF_WIDE_INLINE void renderWith(const Route (&routes)[Channels], int frames) {
        // On copies of the members (the outputs may alias them), put back
        // at the end.
        Lanes smoothers[kSmoothers];
        for (int j = 0; j < kSmoothers; ++j) smoothers[j] = this->smoothers[j];
        __m256 m0 = this->m0, m1 = this->m1, m2 = this->m2, cutoff = this->cutoff, rez = this->rez;
        __m256 a0 = this->a0, a1 = this->a1, a2 = this->a2, b0 = this->b0, b1 = this->b1, b2 = this->b2;
        __m256 s1[Channels], s2[Channels], guard[Channels];
        for (int c = 0; c < Channels; ++c) {
            s1[c] = this->s1[c];
            s2[c] = this->s2[c];
            guard[c] = this->guard[c];
        }
        const __m256 wet = this->wet;
        const __m256 half = _mm256_set1_ps(0.5f), two = _mm256_set1_ps(2.0f), sign = _mm256_set1_ps(-0.0f);
        auto cutoffOf = [&](__m256 f) VYK_SVF_WIDE_LAMBDA {
            return _mm256_mul_ps(
                _mm256_and_ps(_mm256_cmp_ps(f, _mm256_setzero_ps(), _CMP_GT_OS), _mm256_min_ps(f, half)), half);
        };
        auto feedbackOf = [&](__m256 r) VYK_SVF_WIDE_LAMBDA { return _mm256_sub_ps(two, _mm256_mul_ps(two, r)); };
        if (!MixMoves) {
            m0 = smoothers[0].target;
            m1 = smoothers[1].target;
            m2 = smoothers[2].target;
        }
        __m256 sin1 = _mm256_setzero_ps(), sin2 = _mm256_setzero_ps(), twoSinSquared = _mm256_setzero_ps();
        sinesWorkedOut = CutoffMoves ? static_cast<unsigned>(frames) : 1u;
        coefficientsWorkedOut = CutoffMoves || RezMoves ? static_cast<unsigned>(frames) : 1u;
        framesRun = static_cast<unsigned>(frames);
        if (!CutoffMoves) {
            cutoff = cutoffOf(smoothers[3].target);
            sin1 = sinPiWide(cutoff);
            sin2 = sinPiWide(_mm256_mul_ps(two, cutoff));
            twoSinSquared = _mm256_mul_ps(_mm256_mul_ps(two, sin1), sin1);
        }
        __m256 k = _mm256_setzero_ps();
        if (!RezMoves) {
            rez = smoothers[4].target;
            k = feedbackOf(rez);
        }
        bool first = true;
        auto settle = [&](auto value) VYK_SVF_WIDE_LAMBDA {
            if (MixMoves) {
                m0 = value(0);
                m1 = value(1);
                m2 = value(2);
            }
            if (CutoffMoves) {
                cutoff = cutoffOf(value(3));
                sin1 = sinPiWide(cutoff);
                sin2 = sinPiWide(_mm256_mul_ps(two, cutoff));
                twoSinSquared = _mm256_mul_ps(_mm256_mul_ps(two, sin1), sin1);
            }
            if (RezMoves) {
                rez = value(4);
                k = feedbackOf(rez);
            }
            if (CutoffMoves || RezMoves || first) {
                const __m256 d = _mm256_div_ps(_mm256_set1_ps(1.0f),
                                               _mm256_add_ps(two, _mm256_mul_ps(_mm256_sub_ps(two, k), sin2)));
                const __m256 g2 = _mm256_mul_ps(twoSinSquared, d);
                const __m256 g0 = _mm256_mul_ps(sin2, d);
                a0 = _mm256_add_ps(_mm256_mul_ps(k, g2), g0);
                a1 = _mm256_xor_ps(g2, sign);
                a2 = _mm256_xor_ps(g0, sign);
                b0 = g2;
                b1 = g0;
                b2 = _mm256_sub_ps(a1, _mm256_mul_ps(g0, k));
                first = false;
            }
        };
        struct Coefficients {
            __m256 m0, m1, m2, a0, a1, a2, b0, b1, b2;
        };
        auto coefficients = [&]() VYK_SVF_WIDE_LAMBDA { return Coefficients{m0, m1, m2, a0, a1, a2, b0, b1, b2}; };
        // Channel c's step on its states and guard: x in, y out.
        auto tick = [&](int c, __m256 x, const Coefficients& q) VYK_SVF_WIDE_LAMBDA {
            const __m256 u0 = _mm256_mul_ps(q.m0, x), u1 = _mm256_mul_ps(q.m1, x), u2 = _mm256_mul_ps(q.m2, x);
            const __m256 A = _mm256_add_ps(
                _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(q.a0, u0), _mm256_mul_ps(q.a1, u1)),
                                            _mm256_mul_ps(q.a2, u2)),
                              _mm256_mul_ps(q.a1, s1[c])),
                _mm256_mul_ps(q.a2, s2[c]));
            const __m256 B = _mm256_add_ps(
                _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(q.b0, u0), _mm256_mul_ps(q.b1, u1)),
                                            _mm256_mul_ps(q.b2, u2)),
                              _mm256_mul_ps(q.b1, s1[c])),
                _mm256_mul_ps(q.b2, s2[c]));
            __m256 y = _mm256_add_ps(_mm256_add_ps(s2[c], B), u2);
            s1[c] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(two, A), guard[c]), s1[c]);
            s2[c] = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(two, B), guard[c]), s2[c]);
            guard[c] = _mm256_xor_ps(guard[c], sign);
            if (Clip) {
                // softClip: min(1, y) and max(-1, .) keep a NaN.
                const __m256 c = _mm256_max_ps(_mm256_set1_ps(-1.0f), _mm256_min_ps(_mm256_set1_ps(1.0f), y));
                y = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), c),
                                  _mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(c, c)));
            }
            return _mm256_add_ps(x, _mm256_mul_ps(wet, _mm256_sub_ps(y, x)));
        };
        auto stepped = [&](int j) VYK_SVF_WIDE_LAMBDA { return next(smoothers[j]); };
        int moving[kSmoothers];
        int movingCount = 0;
        for (int j = 0; j < kSmoothers; ++j)
            if ((MixMoves && j < 3) || (CutoffMoves && j == 3) || (RezMoves && j == 4)) moving[movingCount++] = j;
        int i = 0;
        for (; i + 4 <= frames; i += 4) {
            // Every input of the four frames is read before any output is
            // written: a lane may write where another reads.
            __m256 x[Channels][4];
            for (int c = 0; c < Channels; ++c) {
                for (int lane = 0; lane < 4; ++lane)
                    x[c][lane] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(routes[c].in[lane] + i)),
                                                      _mm_loadu_ps(routes[c].in[lane + 4] + i), 1);
                transpose(x[c]);
            }
            // Four quick frames, as in MovingLanes: no lane of a moving
            // smoother done or arriving within them.
            bool quick = movingCount > 0;
            for (int m = 0; m < movingCount; ++m)
                quick = quick && _mm256_movemask_ps(smoothers[moving[m]].done) == 0;
            __m256 ahead[kSmoothers][4];
            if (quick) {
                __m256 arrives = _mm256_setzero_ps();
                for (int m = 0; m < movingCount; ++m) {
                    const Lanes& d = smoothers[moving[m]];
                    const __m256 toward = _mm256_mul_ps(d.oneMinusP, d.aim);
                    const __m256 turn = _mm256_andnot_ps(d.rising, sign);
                    const __m256 target = _mm256_xor_ps(d.target, turn);
                    __m256 current = d.current;
                    for (int f = 0; f < 4; ++f) {
                        const __m256 moved = _mm256_add_ps(toward, _mm256_mul_ps(d.p, current));
                        arrives = _mm256_or_ps(
                            arrives, _mm256_or_ps(_mm256_cmp_ps(moved, current, _CMP_EQ_OQ),
                                                  _mm256_cmp_ps(_mm256_xor_ps(moved, turn), target, _CMP_GE_OS)));
                        ahead[moving[m]][f] = moved;
                        current = moved;
                    }
                }
                quick = _mm256_movemask_ps(arrives) == 0;
            }
            Coefficients q[4];
            if (quick) {
                for (int m = 0; m < movingCount; ++m) smoothers[moving[m]].current = ahead[moving[m]][3];
                for (int f = 0; f < 4; ++f) {
                    settle([&](int j) VYK_SVF_WIDE_LAMBDA { return ahead[j][f]; });
                    q[f] = coefficients();
                }
            } else {
                for (int f = 0; f < 4; ++f) {
                    settle(stepped);
                    q[f] = coefficients();
                }
            }
            for (int c = 0; c < Channels; ++c) {
                for (int f = 0; f < 4; ++f) x[c][f] = tick(c, x[c][f], q[f]);
                transpose(x[c]);
                for (int lane = 0; lane < 4; ++lane) {
                    const __m128 low = _mm256_castps256_ps128(x[c][lane]), high = _mm256_extractf128_ps(x[c][lane], 1);
                    _mm_storeu_ps(routes[c].out[lane] + i, low);
                    _mm_storeu_ps(routes[c].out[lane + 4] + i, high);
                    if (routes[c].also) {
                        _mm_storeu_ps(routes[c].also[lane] + i, low);
                        _mm_storeu_ps(routes[c].also[lane + 4] + i, high);
                    }
                }
            }
        }
        alignas(32) float y8[8];
        for (; i < frames; ++i) {
            __m256 x[Channels];
            for (int c = 0; c < Channels; ++c) {
                float* const* in = routes[c].in;
                x[c] = _mm256_setr_ps(in[0][i], in[1][i], in[2][i], in[3][i], in[4][i], in[5][i], in[6][i], in[7][i]);
            }
            settle(stepped);
            const Coefficients q = coefficients();
            for (int c = 0; c < Channels; ++c) {
                _mm256_store_ps(y8, tick(c, x[c], q));
                for (int lane = 0; lane < 8; ++lane) {
                    routes[c].out[lane][i] = y8[lane];
                    if (routes[c].also) routes[c].also[lane][i] = y8[lane];
                }
            }
        }
        for (int j = 0; j < kSmoothers; ++j) this->smoothers[j] = smoothers[j];
        this->m0 = m0;
        this->m1 = m1;
        this->m2 = m2;
        this->cutoff = cutoff;
        this->rez = rez;
        this->a0 = a0;
        this->a1 = a1;
        this->a2 = a2;
        this->b0 = b0;
        this->b1 = b1;
        this->b2 = b2;
        for (int c = 0; c < Channels; ++c) {
            this->s1[c] = s1[c];
            this->s2[c] = s2[c];
            this->guard[c] = guard[c];
        }
    }

    Lane lanes[8];
    Lanes smoothers[kSmoothers];
    __m256 m0, m1, m2, cutoff, rez, a0, a1, a2, b0, b1, b2, wet;
    __m256 s1[Channels], s2[Channels], guard[Channels];
    bool mixMoves = true, cutoffMoves = true, rezMoves = true;
    bool stepped[kSmoothers] = {true, true, true, true, true};
    unsigned sinesWorkedOut = 0;
    unsigned coefficientsWorkedOut = 0;
    unsigned framesRun = 0;
};
#if !defined(__clang__)
#pragma GCC pop_options
#endif

// Eight lanes whose settings move through frames [0, frames) of their
// routes, clipped or not, and their states and smoothers put back.
template <int Channels>
void renderEight(const typename EightLanes<Channels>::Lane (&lanes)[8],
                 const typename EightLanes<Channels>::Route (&routes)[Channels], bool clip, int frames) {
    EightLanes<Channels> together(lanes);
    if (clip)
        together.template render<true>(routes, frames);
    else
        together.template render<false>(routes, frames);
    together.store();
}
#endif

template <int Channels>
class MovingLanes {
public:
    using Stage = Corvane::Dsp::CytomicMixSVF<float>;
    using Smoother = Corvane::Dsp::Dezipper<float>;
    // The smoothers of a lane: low-pass, band-pass, high-pass, cutoff,
    // resonance.
    static constexpr int kSmoothers = 5;

    // The states a lane's channel runs on.
    struct Side {
        bool right = false;  // the right channel's states and guard (-n)
        bool keep = true;    // they go back (not the second run of a mono voice's left channel)
    };
    struct Lane {
        Stage* stage;
        Smoother* smoothers[kSmoothers];
        float wet;
        Side sides[Channels];
    };
    // A channel's buffers, lane by lane: read from in, written to out (and
    // to also when given).
    struct Route {
        float* const* in;
        float* const* out;
        float* const* also = nullptr;
    };

    explicit MovingLanes(const Lane (&l)[4]) {
        for (int k = 0; k < 4; ++k) lanes[k] = l[k];
        auto of = [this](auto field) {
            return _mm_setr_ps(field(lanes[0]), field(lanes[1]), field(lanes[2]), field(lanes[3]));
        };
        auto mask = [this](auto field) {
            return _mm_castsi128_ps(_mm_setr_epi32(field(lanes[0]) ? -1 : 0, field(lanes[1]) ? -1 : 0,
                                                   field(lanes[2]) ? -1 : 0, field(lanes[3]) ? -1 : 0));
        };
        // What moves decides what the run steps: with the mix, every
        // smoother (the road that steps them all). A smoother the run does
        // not step gives its targets and is not put back, so only they are
        // read of it.
        auto moves = [this](int j) {
            bool any = false;
            for (const Lane& l : lanes) any = any || !l.smoothers[j]->done;
            return any;
        };
        mixMoves = moves(0) || moves(1) || moves(2);
        cutoffMoves = moves(3);
        rezMoves = moves(4);
        for (int j = 0; j < kSmoothers; ++j) {
            Lanes& d = smoothers[j];
            d.target = of([j](const Lane& l) { return l.smoothers[j]->target; });
            stepped[j] = steps(j);
            if (!stepped[j]) {
                // Settled on its targets: nothing else of it is read, but
                // every lane holds a value when the run copies it.
                d.p = d.rising = _mm_setzero_ps();
                d.oneMinusP = _mm_set1_ps(1.0f);
                d.current = d.aim = d.target;
                d.done = _mm_castsi128_ps(_mm_set1_epi32(-1));
                continue;
            }
            d.p = of([j](const Lane& l) { return l.smoothers[j]->p; });
            d.oneMinusP = of([j](const Lane& l) { return l.smoothers[j]->oneMinusP; });
            d.current = of([j](const Lane& l) { return l.smoothers[j]->current; });
            d.aim = of([j](const Lane& l) { return l.smoothers[j]->aim; });
            d.rising = mask([j](const Lane& l) { return l.smoothers[j]->rising; });
            d.done = mask([j](const Lane& l) { return l.smoothers[j]->done; });
        }
        for (int c = 0; c < Channels; ++c) {
            s1[c] = of([c](const Lane& l) { return l.sides[c].right ? l.stage->rightS1 : l.stage->leftS1; });
            s2[c] = of([c](const Lane& l) { return l.sides[c].right ? l.stage->rightS2 : l.stage->leftS2; });
            guard[c] = of([c](const Lane& l) { return l.sides[c].right ? -l.stage->n : l.stage->n; });
        }
        wet = of([](const Lane& l) { return l.wet; });
    }

    // Frames [0, frames) of each channel's routes, lane by lane. A host
    // drawing one value moves one smoother: the others stay on their
    // targets for the whole run, and what follows from them alone (the
    // sines of a still cutoff) is worked out once.
    template <bool Clip>
    void render(const Route (&routes)[Channels], int frames) {
#if defined(VYK_SVF_WIDE)
        if (kSvfAvx) return renderWide<Clip>(routes, frames);
#endif
        renderChosen<Clip, false>(routes, frames);
    }

private:
#if defined(VYK_SVF_WIDE)
    template <bool Clip>
    __attribute__((target("avx"), noinline)) void renderWide(const Route (&routes)[Channels], int frames) {
        renderChosen<Clip, true>(routes, frames);
    }
#endif

    template <bool Clip, bool Wide>
    VYK_SVF_INLINE void renderChosen(const Route (&routes)[Channels], int frames) {
        const int which = (mixMoves ? 4 : 0) | (cutoffMoves ? 2 : 0) | (rezMoves ? 1 : 0);
        switch (which) {
            case 0: return renderWith<Clip, Wide, false, false, false>(routes, frames);
            case 1: return renderWith<Clip, Wide, false, false, true>(routes, frames);
            case 2: return renderWith<Clip, Wide, false, true, false>(routes, frames);
            case 3: return renderWith<Clip, Wide, false, true, true>(routes, frames);
            default: return renderWith<Clip, Wide, true, true, true>(routes, frames);
        }
    }

    // A group of smoothers whose every lane is done gives its targets and
    // keeps still, as next() would; a still cutoff's sines and a still
    // resonance's feedback are those of every sample. The arithmetic of
    // what moves is next()'s and computeCoefficients' in their order, so
    // every variant comes out as the per-sample render to the bit.
    template <bool Clip, bool Wide, bool MixMoves, bool CutoffMoves, bool RezMoves>
    VYK_SVF_INLINE void renderWith(const Route (&routes)[Channels], int frames) {
        // The run works on copies of the members, put back at its end: the
        // outputs are written through float pointers, which may reach any
        // member (an __m128 may alias anything), so that members would be
        // stored and loaded again around every frame.
        Lanes smoothers[kSmoothers];
        for (int j = 0; j < kSmoothers; ++j) smoothers[j] = this->smoothers[j];
        __m128 m0 = this->m0, m1 = this->m1, m2 = this->m2, cutoff = this->cutoff, rez = this->rez;
        __m128 a0 = this->a0, a1 = this->a1, a2 = this->a2, b0 = this->b0, b1 = this->b1, b2 = this->b2;
        __m128 s1[Channels], s2[Channels], guard[Channels];
        for (int c = 0; c < Channels; ++c) {
            s1[c] = this->s1[c];
            s2[c] = this->s2[c];
            guard[c] = this->guard[c];
        }
        const __m128 wet = this->wet;
        const __m128 half = _mm_set1_ps(0.5f), two = _mm_set1_ps(2.0f), sign = _mm_set1_ps(-0.0f);
        alignas(16) float y4[4];
        // setCutoff: limited to [0, 0.5] (not a number: 0), then halved.
        auto cutoffOf = [&](__m128 f) {
            return _mm_mul_ps(_mm_and_ps(_mm_cmpgt_ps(f, _mm_setzero_ps()), _mm_min_ps(f, half)), half);
        };
        auto feedbackOf = [&](__m128 r) { return _mm_sub_ps(two, _mm_mul_ps(two, r)); };
        if (!MixMoves) {
            m0 = smoothers[0].target;
            m1 = smoothers[1].target;
            m2 = smoothers[2].target;
        }
        __m128 sin1 = _mm_setzero_ps(), sin2 = _mm_setzero_ps(), twoSinSquared = _mm_setzero_ps();
        sinesWorkedOut = CutoffMoves ? static_cast<unsigned>(frames) : 1u;
        coefficientsWorkedOut = CutoffMoves || RezMoves ? static_cast<unsigned>(frames) : 1u;
        framesRun = static_cast<unsigned>(frames);
        if (!CutoffMoves) {
            cutoff = cutoffOf(smoothers[3].target);
            sin1 = sinPi(cutoff);
            sin2 = sinPi(_mm_mul_ps(two, cutoff));
            twoSinSquared = _mm_mul_ps(_mm_mul_ps(two, sin1), sin1);
        }
        __m128 k = _mm_setzero_ps();
        if (!RezMoves) {
            rez = smoothers[4].target;
            k = feedbackOf(rez);
        }
        // A frame's settings, every value that moves stepped first
        // (value(j): smoother j's value of the frame), then its
        // coefficients.
        bool first = true;
        auto settle = [&](auto value) VYK_SVF_LAMBDA_INLINE {
            if (MixMoves) {
                m0 = value(0);
                m1 = value(1);
                m2 = value(2);
            }
            if (CutoffMoves) {
                cutoff = cutoffOf(value(3));
                sin1 = sinPi(cutoff);
                sin2 = sinPi(_mm_mul_ps(two, cutoff));
                twoSinSquared = _mm_mul_ps(_mm_mul_ps(two, sin1), sin1);
            }
            if (RezMoves) {
                rez = value(4);
                k = feedbackOf(rez);
            }
            // computeCoefficients.
            if (CutoffMoves || RezMoves || first) {
                const __m128 d = _mm_div_ps(_mm_set1_ps(1.0f), _mm_add_ps(two, _mm_mul_ps(_mm_sub_ps(two, k), sin2)));
                const __m128 g2 = _mm_mul_ps(twoSinSquared, d);
                const __m128 g0 = _mm_mul_ps(sin2, d);
                a0 = _mm_add_ps(_mm_mul_ps(k, g2), g0);
                a1 = _mm_xor_ps(g2, sign);
                a2 = _mm_xor_ps(g0, sign);
                b0 = g2;
                b1 = g0;
                b2 = _mm_sub_ps(a1, _mm_mul_ps(g0, k));
                first = false;
            }
        };
        // A frame's coefficients, kept while the frames of a group of four
        // run channel by channel.
        using Coefficients = FrameCoefficients;
        auto coefficients = [&]() VYK_SVF_LAMBDA_INLINE { return Coefficients{m0, m1, m2, a0, a1, a2, b0, b1, b2}; };
        // tickChannel on channel c's states with its guard: x in, y out.
        auto tick = [&](int c, __m128 x, const Coefficients& q) VYK_SVF_LAMBDA_INLINE {
            const __m128 u0 = _mm_mul_ps(q.m0, x), u1 = _mm_mul_ps(q.m1, x), u2 = _mm_mul_ps(q.m2, x);
            const __m128 A = _mm_add_ps(
                _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(q.a0, u0), _mm_mul_ps(q.a1, u1)), _mm_mul_ps(q.a2, u2)),
                           _mm_mul_ps(q.a1, s1[c])),
                _mm_mul_ps(q.a2, s2[c]));
            const __m128 B = _mm_add_ps(
                _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(q.b0, u0), _mm_mul_ps(q.b1, u1)), _mm_mul_ps(q.b2, u2)),
                           _mm_mul_ps(q.b1, s1[c])),
                _mm_mul_ps(q.b2, s2[c]));
            __m128 y = _mm_add_ps(_mm_add_ps(s2[c], B), u2);
            s1[c] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(two, A), guard[c]), s1[c]);
            s2[c] = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(two, B), guard[c]), s2[c]);
            guard[c] = _mm_xor_ps(guard[c], sign);
            if (Clip) y = softClip(y);
            return _mm_add_ps(x, _mm_mul_ps(wet, _mm_sub_ps(y, x)));
        };
        auto stepped = [&](int j) VYK_SVF_LAMBDA_INLINE { return next(smoothers[j]); };
        // The smoothers that move in this run.
        int moving[kSmoothers];
        int movingCount = 0;
        for (int j = 0; j < kSmoothers; ++j)
            if ((MixMoves && j < 3) || (CutoffMoves && j == 3) || (RezMoves && j == 4)) moving[movingCount++] = j;
        // Four frames at a time, each lane's four read and written at once
        // (every input of the four is read before any output is written:
        // a lane may write where another reads, at the same frames).
        int i = 0;
        for (; i + 4 <= frames; i += 4) {
            __m128 x[Channels][4];
            for (int c = 0; c < Channels; ++c) {
                for (int lane = 0; lane < 4; ++lane) x[c][lane] = _mm_loadu_ps(routes[c].in[lane] + i);
                _MM_TRANSPOSE4_PS(x[c][0], x[c][1], x[c][2], x[c][3]);
            }
            // Four frames in which no lane of a moving smoother is done or
            // arrives step each one as next() does without the bookkeeping
            // of an arrival: its four values are worked out first, and
            // where a lane arrives (reaches its target, or stalls) the four
            // frames are taken again the long way.
            bool quick = movingCount > 0;
            for (int m = 0; m < movingCount; ++m) quick = quick && _mm_movemask_ps(smoothers[moving[m]].done) == 0;
            __m128 ahead[kSmoothers][4];
            if (quick) {
                __m128 arrives = _mm_setzero_ps();
                for (int m = 0; m < movingCount; ++m) {
                    const Lanes& d = smoothers[moving[m]];
                    const __m128 toward = _mm_mul_ps(d.oneMinusP, d.aim);
                    // Falling lanes compare with their signs turned: the
                    // step reaches a target below it from above.
                    const __m128 turn = _mm_andnot_ps(d.rising, sign);
                    const __m128 target = _mm_xor_ps(d.target, turn);
                    __m128 current = d.current;
                    for (int f = 0; f < 4; ++f) {
                        const __m128 moved = _mm_add_ps(toward, _mm_mul_ps(d.p, current));
                        arrives = _mm_or_ps(arrives, _mm_or_ps(_mm_cmpeq_ps(moved, current),
                                                               _mm_cmpge_ps(_mm_xor_ps(moved, turn), target)));
                        ahead[moving[m]][f] = moved;
                        current = moved;
                    }
                }
                quick = _mm_movemask_ps(arrives) == 0;
            }
            // The four frames' settings first, then each channel's four
            // frames: the states of one channel and the coefficients stay
            // in registers where those of both would not.
            Coefficients q[4];
            if (quick) {
                for (int m = 0; m < movingCount; ++m) smoothers[moving[m]].current = ahead[moving[m]][3];
                bool settled = false;
#if defined(VYK_SVF_WIDE)
                // A moving cutoff's sines are most of a frame's settle: two
                // frames to a register where AVX is. A resonance alone
                // leaves too little to share for the cost of pairing.
                if constexpr (Wide && CutoffMoves) {
                    settleFourWide<MixMoves, CutoffMoves, RezMoves>(ahead, coefficients(), sin2, twoSinSquared, k,
                                                                    q);
                    // What the fourth frame's settle leaves, as the
                    // narrow road leaves it.
                    const Coefficients& last = q[3];
                    if (MixMoves) {
                        m0 = last.m0;
                        m1 = last.m1;
                        m2 = last.m2;
                    }
                    if (CutoffMoves) cutoff = cutoffOf(ahead[3][3]);
                    if (RezMoves) rez = ahead[4][3];
                    a0 = last.a0;
                    a1 = last.a1;
                    a2 = last.a2;
                    b0 = last.b0;
                    b1 = last.b1;
                    b2 = last.b2;
                    first = false;
                    settled = true;
                }
#endif
                for (int f = 0; f < 4 && !settled; ++f) {
                    settle([&](int j) VYK_SVF_LAMBDA_INLINE { return ahead[j][f]; });
                    q[f] = coefficients();
                }
            } else {
                for (int f = 0; f < 4; ++f) {
                    settle(stepped);
                    q[f] = coefficients();
                }
            }
            bool ticked = false;
#if defined(VYK_SVF_WIDE)
            // Both channels in one register where AVX is.
            if constexpr (Wide && Channels == 2) {
                tickBothChannels<Clip>(x, q, s1, s2, guard, wet);
                ticked = true;
            }
#endif
            for (int c = 0; c < Channels && !ticked; ++c)
                for (int f = 0; f < 4; ++f) x[c][f] = tick(c, x[c][f], q[f]);
            for (int c = 0; c < Channels; ++c) {
                _MM_TRANSPOSE4_PS(x[c][0], x[c][1], x[c][2], x[c][3]);
                for (int lane = 0; lane < 4; ++lane) _mm_storeu_ps(routes[c].out[lane] + i, x[c][lane]);
                if (routes[c].also)
                    for (int lane = 0; lane < 4; ++lane) _mm_storeu_ps(routes[c].also[lane] + i, x[c][lane]);
            }
        }
        for (; i < frames; ++i) {
            __m128 x[Channels];
            for (int c = 0; c < Channels; ++c) {
                const Route& r = routes[c];
                x[c] = _mm_setr_ps(r.in[0][i], r.in[1][i], r.in[2][i], r.in[3][i]);
            }
            settle(stepped);
            const Coefficients q = coefficients();
            for (int c = 0; c < Channels; ++c) {
                const Route& r = routes[c];
                _mm_store_ps(y4, tick(c, x[c], q));
                for (int lane = 0; lane < 4; ++lane) r.out[lane][i] = y4[lane];
                if (r.also)
                    for (int lane = 0; lane < 4; ++lane) r.also[lane][i] = y4[lane];
            }
        }
        for (int j = 0; j < kSmoothers; ++j) this->smoothers[j] = smoothers[j];
        this->m0 = m0;
        this->m1 = m1;
        this->m2 = m2;
        this->cutoff = cutoff;
        this->rez = rez;
        this->a0 = a0;
        this->a1 = a1;
        this->a2 = a2;
        this->b0 = b0;
        this->b1 = b1;
        this->b2 = b2;
        for (int c = 0; c < Channels; ++c) {
            this->s1[c] = s1[c];
            this->s2[c] = s2[c];
            this->guard[c] = guard[c];
        }
    }

public:
    // The states, the smoothers and the last coefficients back in place.
    void store() {
        alignas(16) float v[4];
        auto put = [&](__m128 x, auto assign) {
            _mm_store_ps(v, x);
            for (int k = 0; k < 4; ++k) assign(lanes[k], v[k]);
        };
        auto putMask = [&](__m128 x, auto assign) {
            const int bits = _mm_movemask_ps(x);
            for (int k = 0; k < 4; ++k) assign(lanes[k], (bits >> k & 1) != 0);
        };
        for (int j = 0; j < kSmoothers; ++j) {
            if (!stepped[j]) continue;
            put(smoothers[j].current, [j](Lane& l, float x) { l.smoothers[j]->current = x; });
            putMask(smoothers[j].done, [j](Lane& l, bool x) { l.smoothers[j]->done = x; });
        }
        for (int c = 0; c < Channels; ++c) {
            put(s1[c], [c](Lane& l, float x) {
                if (l.sides[c].keep) (l.sides[c].right ? l.stage->rightS1 : l.stage->leftS1) = x;
            });
            put(s2[c], [c](Lane& l, float x) {
                if (l.sides[c].keep) (l.sides[c].right ? l.stage->rightS2 : l.stage->leftS2) = x;
            });
            put(guard[c], [c](Lane& l, float x) {
                if (l.sides[c].keep && !l.sides[c].right) l.stage->n = x;
            });
        }
        put(m0, [](Lane& l, float x) { l.stage->m0 = x; });
        put(m1, [](Lane& l, float x) { l.stage->m1 = x; });
        put(m2, [](Lane& l, float x) { l.stage->m2 = x; });
        put(cutoff, [](Lane& l, float x) { l.stage->cutoff = x; });
        put(rez, [](Lane& l, float x) { l.stage->rez = x; });
        for (Lane& l : lanes) {
            // Once a lane, for each channel it runs.
            l.stage->coefficientWork += coefficientsWorkedOut;
            for (const Side& side : l.sides)
                if (side.keep && !side.right) {
                    l.stage->sineWork += sinesWorkedOut;
                    l.stage->movingLaneFrames += framesRun;
                }
        }
        put(a0, [](Lane& l, float x) { l.stage->a0 = x; });
        put(a1, [](Lane& l, float x) { l.stage->a1 = l.stage->a3 = x; });
        put(a2, [](Lane& l, float x) { l.stage->a2 = l.stage->a4 = x; });
        put(b0, [](Lane& l, float x) { l.stage->b0 = x; });
        put(b1, [](Lane& l, float x) { l.stage->b1 = l.stage->b3 = x; });
        put(b2, [](Lane& l, float x) { l.stage->b2 = l.stage->b4 = x; });
    }

private:
    struct Lanes {
        __m128 p, oneMinusP, current, target, aim, rising, done;
    };

    // Dezipper::next lane by lane: a settled lane gives its target and
    // keeps still.
    static VYK_SVF_INLINE __m128 next(Lanes& d) {
        const __m128 moved = _mm_add_ps(_mm_mul_ps(d.oneMinusP, d.aim), _mm_mul_ps(d.p, d.current));
        const __m128 reached = _mm_or_ps(_mm_and_ps(d.rising, _mm_cmpge_ps(moved, d.target)),
                                         _mm_andnot_ps(d.rising, _mm_cmple_ps(moved, d.target)));
        const __m128 now = _mm_or_ps(_mm_cmpeq_ps(moved, d.current), reached);
        const __m128 stepped = _mm_or_ps(_mm_and_ps(now, d.target), _mm_andnot_ps(now, moved));
        d.current = _mm_or_ps(_mm_and_ps(d.done, d.current), _mm_andnot_ps(d.done, stepped));
        const __m128 value = _mm_or_ps(_mm_and_ps(d.done, d.target), _mm_andnot_ps(d.done, d.current));
        d.done = _mm_or_ps(d.done, now);
        return value;
    }

    // CytomicMixSVF::sinPi, lane by lane.
    static VYK_SVF_INLINE __m128 sinPi(__m128 x) {
        const __m128 t = _mm_mul_ps(_mm_set1_ps(float(3.14159265358979323846)), x);
        const __m128 t2 = _mm_mul_ps(t, t);
        __m128 p = _mm_mul_ps(t2, _mm_set1_ps(float(-1.0 / 39916800)));
        p = _mm_mul_ps(t2, _mm_add_ps(_mm_set1_ps(float(1.0 / 362880)), p));
        p = _mm_mul_ps(t2, _mm_add_ps(_mm_set1_ps(float(-1.0 / 5040)), p));
        p = _mm_mul_ps(t2, _mm_add_ps(_mm_set1_ps(float(1.0 / 120)), p));
        p = _mm_mul_ps(t2, _mm_add_ps(_mm_set1_ps(float(-1.0 / 6)), p));
        return _mm_mul_ps(t, _mm_add_ps(_mm_set1_ps(1.0f), p));
    }

    Lane lanes[4];
    Lanes smoothers[kSmoothers];
    __m128 m0, m1, m2, cutoff, rez, a0, a1, a2, b0, b1, b2, wet;
    __m128 s1[Channels], s2[Channels], guard[Channels];
    // Some lane's smoothers still move: the mix's three, the cutoff's, the
    // resonance's.
    bool mixMoves = true, cutoffMoves = true, rezMoves = true;
    // The smoothers the run steps (render's choice of road).
    bool stepped[kSmoothers] = {true, true, true, true, true};
    bool steps(int j) const {
        if (mixMoves) return true;
        return (j == 3 && cutoffMoves) || (j == 4 && rezMoves);
    }
    // The times each lane's cutoff sines were worked out in the run, and
    // the run's frames.
    unsigned sinesWorkedOut = 0;
    // The times each lane's coefficients were worked out in the run.
    unsigned coefficientsWorkedOut = 0;
    unsigned framesRun = 0;
};
// Lanes whose settings move through frames [0, frames) of their routes,
// clipped or not, and their states and smoothers put back.
template <int Channels>
void renderMoving(const typename MovingLanes<Channels>::Lane (&lanes)[4],
                  const typename MovingLanes<Channels>::Route (&routes)[Channels], bool clip, int frames) {
    MovingLanes<Channels> together(lanes);
    if (clip)
        together.template render<true>(routes, frames);
    else
        together.template render<false>(routes, frames);
    together.store();
}
#endif

template <bool Settled, bool Mono, class Block>
VYK_SVF_INLINE bool renderFast(Block&, float**, float**, int, int, float, bool) {
    return false;
}

void copyLeftStateToRight(Corvane::Dsp::CytomicMixSVF<float>& stage) {
    stage.rightS1 = stage.leftS1;
    stage.rightS2 = stage.leftS2;
}
void copyLeftStateToRight(Corvane::Dsp::CytomicMixSVF24<float>& block) {
    copyLeftStateToRight(block.second);
    copyLeftStateToRight(block.first);
}

}  // namespace

bool svfCoefficientsWide(const float (&cutoff)[4][4], const float (&rez)[4][4], float (&coefficients)[4][6][4]) {
#if defined(VYK_SVF_WIDE)
    if (!kSvfAvx) return false;
    __m128 ahead[5][4];
    for (int f = 0; f < 4; ++f) {
        ahead[0][f] = ahead[1][f] = ahead[2][f] = _mm_setzero_ps();
        ahead[3][f] = _mm_loadu_ps(cutoff[f]);
        ahead[4][f] = _mm_loadu_ps(rez[f]);
    }
    const __m128 none = _mm_setzero_ps();
    FrameCoefficients q[4];
    settleFourWide<false, true, true>(ahead, FrameCoefficients{none, none, none, none, none, none, none, none, none},
                                      none, none, none, q);
    for (int f = 0; f < 4; ++f) {
        const __m128 c[6] = {q[f].a0, q[f].a1, q[f].a2, q[f].b0, q[f].b1, q[f].b2};
        for (int j = 0; j < 6; ++j) _mm_storeu_ps(coefficients[f][j], c[j]);
    }
    return true;
#else
    (void)cutoff;
    (void)rez;
    (void)coefficients;
    return false;
#endif
}

// --- Module ----------------------------------------------------------------------------

const VykPluginInfo VykSvf12::_pluginInfo{"@SVF", "2-pole multi", "Filters", 0x1e};
const VykPluginInfo VykSvf24::_pluginInfo{"@SVF2", "4-pole multi", "Filters", 0x3e};

VykSvf::VykSvf(Corvane::InternalPluginRegistry* registry, const std::string& uid) : VykEffect(registry, uid) {
    settings.reset(new VykSvfSettings);
}

VykSvf::~VykSvf() = default;

int VykSvf::getNumParameters() const { return kNumFilterParameters; }

std::string VykSvf::getParameterName(int index) const {
    switch (index) {
        case kCutoffParameter:
            return "Cutoff";
        case kRezParameter:
            return "Rez";
        case kModeParameter:
            return "";
        default:
            return VykEffect::getParameterName(index);
    }
}

float VykSvf::getDefaultParameterValue(int index) const {
    switch (index) {
        case kCutoffParameter:
        case kRezParameter:
            return 0.5f;
        case kModeParameter:
            return 0.0f;
        default:
            return VykEffect::getDefaultParameterValue(index);
    }
}

std::string VykSvf::getParameterDisplay(int index, float value) const {
    switch (index) {
        case kCutoffParameter:
            return frequencyDisplay(cutoffFrequency(value));
        case kModeParameter:
            return modeName(mode(value));
        default:
            return VykEffect::getParameterDisplay(index, value);
    }
}

float VykSvf::getCutoffDezipperSmoothingTime() const { return svfSettings().cutoffDezipperTime; }
float VykSvf::getRezDezipperSmoothingTime() const { return svfSettings().rezDezipperTime; }
float VykSvf::getModeDezipperSmoothingTime() const { return svfSettings().modeDezipperTime; }
bool VykSvf::internalClippingEnabled() const { return svfSettings().internalClipping; }

VykSvf::VykSvfSettings& VykSvf::svfSettings() const { return *static_cast<VykSvfSettings*>(settings.get()); }

float VykSvf::cutoffFrequency(float x) {
    // A curve that gives the middle of the knob more of the upper range.
    const float v = unitClamp(x);
    return noteCutoffFrequency(127.0f * (v * 0.5f) * (3.0f - v * v));
}

float VykSvf::resonance(float x) {
    const float a = 0.04f + 0.96f * unitClamp(x);
    return 0.999f * (a * 0.5f) * (3.0f - a * a);
}

int VykSvf::mode(float x) { return static_cast<int>(4.0f * unitClamp(x)); }

const char* VykSvf::modeName(int mode) { return mode >= 0 && mode < kNumModes ? kModeNames[mode] : kModeNames[0]; }

VykSvf::ModeWeights VykSvf::modeWeights(int mode) {
    switch (mode) {
        case 1:
            return {0.0f, 0.0f, 1.0f};
        case 2:
            return {0.0f, 1.0f, 0.0f};
        case 3:
            return {1.0f, 0.0f, 1.0f};
        case 4:
            return {-1.0f, 0.0f, 1.0f};
        default:
            return {1.0f, 0.0f, 0.0f};
    }
}

std::string VykSvf12::getPath() const { return _pluginInfo.tag; }
std::string VykSvf12::getName() const { return _pluginInfo.name; }
const VykPluginInfo& VykSvf12::getPluginInfo() const { return _pluginInfo; }
Corvane::IVoiceManager* VykSvf12::createVoiceManager() {
    return newVoiceManager<Voice<Corvane::Dsp::CytomicMixSVF<float>>>();
}
void VykSvf12::updateSampleRate(float sampleRate) {
    VykSvf::updateSampleRate(sampleRate);
    voicesFollowProcessingRate<Voice<Corvane::Dsp::CytomicMixSVF<float>>>();
}

std::string VykSvf24::getPath() const { return _pluginInfo.tag; }
std::string VykSvf24::getName() const { return _pluginInfo.name; }
const VykPluginInfo& VykSvf24::getPluginInfo() const { return _pluginInfo; }
Corvane::IVoiceManager* VykSvf24::createVoiceManager() {
    return newVoiceManager<Voice<Corvane::Dsp::CytomicMixSVF24<float>>>();
}
void VykSvf24::updateSampleRate(float sampleRate) {
    VykSvf::updateSampleRate(sampleRate);
    voicesFollowProcessingRate<Voice<Corvane::Dsp::CytomicMixSVF24<float>>>();
}

// --- Settings --------------------------------------------------------------------------

void VykSvf::VykSvfSettings::getState(picojson::value& state) {
    Corvane::Json::set(state, kCutoffTimeKey, static_cast<double>(cutoffDezipperTime));
    Corvane::Json::set(state, kRezTimeKey, static_cast<double>(rezDezipperTime));
    Corvane::Json::set(state, kModeTimeKey, static_cast<double>(modeDezipperTime));
    Corvane::Json::set(state, kInternalClippingKey, internalClipping);
}

bool VykSvf::VykSvfSettings::setState(const picojson::value& state) {
    if (!state.is<picojson::object>()) return false;
    // The times within their range before anything changes.
    float cutoff = 0.0f, rez = 0.0f, mode = 0.0f;
    const bool hasCutoff = readTime(state, kCutoffTimeKey, cutoff);
    const bool hasRez = readTime(state, kRezTimeKey, rez);
    const bool hasMode = readTime(state, kModeTimeKey, mode);
    reset();
    if (hasCutoff) cutoffDezipperTime = cutoff;
    if (hasRez) rezDezipperTime = rez;
    if (hasMode) modeDezipperTime = mode;
    readSwitch(state, kInternalClippingKey, internalClipping);
    return true;
}

void VykSvf::VykSvfSettings::reset() {
    cutoffDezipperTime = kDefaultCutoffTime;
    rezDezipperTime = kDefaultRezTime;
    modeDezipperTime = kDefaultModeTime;
    internalClipping = kDefaultInternalClipping;
}

// --- Voice ----------------------------------------------------------------------------

template <class Block>
VykSvf::Voice<Block>::Voice(Corvane::InternalSynth* module) : VykVoice(module) {}

template <class Block>
void VykSvf::Voice<Block>::pluginSettingsChanged() {
    // Taken up by the render call: the dezippers belong to the audio thread.
    dezippersStale.store(true, std::memory_order_release);
}

template <class Block>
void VykSvf::Voice<Block>::started() {
    block.resetState();
    monoState = true;
    VykVoice::started();
    resetDezippers();
}

template <class Block>
void VykSvf::Voice<Block>::clearSound() {
    block.resetState();
    monoState = true;
    VykVoice::clearSound();
}

template <class Block>
void VykSvf::Voice<Block>::takeSoundOf(VykPlugin::VykVoice& from) {
    auto& v = static_cast<Voice&>(from);
    block = v.block;
    cutoff = v.cutoff;
    rez = v.rez;
    lowPass = v.lowPass;
    bandPass = v.bandPass;
    highPass = v.highPass;
    auto copy = [](std::atomic<float>& to, const std::atomic<float>& value) {
        to.store(value.load(std::memory_order_relaxed), std::memory_order_relaxed);
    };
    copy(cutoffTarget, v.cutoffTarget);
    copy(rezTarget, v.rezTarget);
    copy(lowPassTarget, v.lowPassTarget);
    copy(bandPassTarget, v.bandPassTarget);
    copy(highPassTarget, v.highPassTarget);
    dezippersStale.store(v.dezippersStale.load(std::memory_order_acquire), std::memory_order_release);
    monoState = v.monoState;
    settledRun = v.settledRun;
    VykVoice::takeSoundOf(from);
}

template <class Block>
void VykSvf::Voice<Block>::handleParameterChange(int index, float value) {
    switch (index) {
        case kCutoffParameter: {
            const float rate = getModule()->getOversampledSampleRate();
            cutoffTarget.store(cutoffFrequency(value) / rate, std::memory_order_relaxed);
            break;
        }
        case kRezParameter:
            rezTarget.store(resonance(value), std::memory_order_relaxed);
            break;
        case kModeParameter: {
            const ModeWeights w = modeWeights(mode(value));
            lowPassTarget.store(w.lowPass, std::memory_order_relaxed);
            bandPassTarget.store(w.bandPass, std::memory_order_relaxed);
            highPassTarget.store(w.highPass, std::memory_order_relaxed);
            break;
        }
        default:
            VykVoice::handleParameterChange(index, value);
            break;
    }
}

template <class Block>
bool VykSvf::Voice<Block>::dezippersSettled() const {
    return cutoff.isDone() && rez.isDone() && lowPass.isDone() && bandPass.isDone() && highPass.isDone();
}

template <class Block>
void VykSvf::Voice<Block>::krateProcessing() {
    VykVoice::krateProcessing();
    settledRun = dezippersSettled();
}

template <class Block>
void VykSvf::Voice<Block>::noteOff(char channel, unsigned char note, unsigned char velocity) {
    (void)channel;
    (void)note;
    (void)velocity;
}

template <class Block>
void VykSvf::Voice<Block>::settleSmoothing() {
    resetDezippers();
    VykVoice::settleSmoothing();
}

template <class Block>
void VykSvf::Voice<Block>::resetDezippers() {
    dezippersStale.store(false, std::memory_order_relaxed);
    takeTargets();
    const VykSvf* module = svf();
    const float rate = module->getOversampledSampleRate();
    cutoff.setTime(module->getCutoffDezipperSmoothingTime(), rate);
    rez.setTime(module->getRezDezipperSmoothingTime(), rate);
    const float modeTime = module->getModeDezipperSmoothingTime();
    lowPass.setTime(modeTime, rate);
    bandPass.setTime(modeTime, rate);
    highPass.setTime(modeTime, rate);
    cutoff.snap();
    rez.snap();
    lowPass.snap();
    bandPass.snap();
    highPass.snap();
    settledRun = true;
}

template <class Block>
void VykSvf::Voice<Block>::followProcessingRate() {
    const float rate = getModule()->getOversampledSampleRate();
    cutoffTarget.store(cutoffFrequency(getModulatedParameterValue(kCutoffParameter)) / rate, std::memory_order_relaxed);
    dezippersStale.store(true, std::memory_order_release);
}

template <class Block>
void VykSvf::Voice<Block>::takeTargets() {
    // A dezipper hears only of a new target: setting the same one again
    // would change nothing anyway.
    auto take = [this](Corvane::Dsp::Dezipper<float>& d, const std::atomic<float>& t) {
        const float value = t.load(std::memory_order_relaxed);
        if (value == d.target) return;
        d.setTarget(value);
        settledRun = false;
    };
    take(cutoff, cutoffTarget);
    take(rez, rezTarget);
    take(lowPass, lowPassTarget);
    take(bandPass, bandPassTarget);
    take(highPass, highPassTarget);
}

template <class Block>
template <bool Settled, bool Mono>
void VykSvf::Voice<Block>::renderFrames(float** inputs, float** outputs, int offset, int frames, float wet, bool clip) {
    // The loop runs on copies: stores to the outputs cannot touch them, so
    // the filter's state and coefficients stay in registers.
    Block filter = block;
    auto cutoffStep = cutoff;
    auto rezStep = rez;
    auto lowPassStep = lowPass;
    auto bandPassStep = bandPass;
    auto highPassStep = highPass;
    if (Settled) {
        // Every dezipper is done: each step would give its target.
        setWeights(filter, lowPassStep.target, bandPassStep.target, highPassStep.target);
        filter.setCutoff(cutoffStep.target);
        filter.setRez(rezStep.target);
    }
    if (renderFast<Settled, Mono>(filter, inputs, outputs, offset, frames, wet, clip)) {
        block = filter;
        return;
    }
    for (int i = offset; i < offset + frames; ++i) {
        if (!Settled) {
            setWeights(filter, lowPassStep.next(), bandPassStep.next(), highPassStep.next());
            filter.setCutoff(cutoffStep.next());
            filter.setRez(rezStep.next());
        }
        if (Mono) {
            const float in = inputs[0][i];
            float y = in;
            tickMono(filter, y, clip);
            const float out = in + wet * (y - in);
            outputs[0][i] = out;
            outputs[1][i] = out;
        } else {
            const float inLeft = inputs[0][i];
            const float inRight = inputs[1][i];
            float left = inLeft;
            float right = inRight;
            tick(filter, left, right, clip);
            outputs[0][i] = inLeft + wet * (left - inLeft);
            outputs[1][i] = inRight + wet * (right - inRight);
        }
    }
    block = filter;
    if (!Settled) {
        cutoff = cutoffStep;
        rez = rezStep;
        lowPass = lowPassStep;
        bandPass = bandPassStep;
        highPass = highPassStep;
    }
}

template <class Block>
typename VykSvf::Voice<Block>::Prepared VykSvf::Voice<Block>::prepare(float** inputs, int offset, int frames) {
    if (dezippersStale.load(std::memory_order_acquire))
        resetDezippers();
    else
        takeTargets();
    Prepared p;
    // A share: outside 0..1 the nearer end.
    p.wet = unitClamp(getModulatedParameterValue(kDryWetParameter));
    p.clip = svf()->internalClippingEnabled();
    // Without control ticks the settled run starts as soon as the dezippers
    // settle.
    if (getModule()->getControlRate() <= 0) settledRun = true;
    p.settled = settledRun && dezippersSettled();
    // Equal channels (a centred mono source) are filtered once while the
    // two channel states are the same; the first block whose channels
    // differ gives the right channel the left one's state and runs both.
    p.mono = monoState && channelsEqual(inputs, offset, frames);
    if (monoState && !p.mono) {
        copyLeftStateToRight(block);
        monoState = false;
    }
    return p;
}

template <class Block>
void VykSvf::Voice<Block>::render(const Prepared& p, float** inputs, float** outputs, int offset, int frames) {
    if (p.settled)
        p.mono ? renderFrames<true, true>(inputs, outputs, offset, frames, p.wet, p.clip)
               : renderFrames<true, false>(inputs, outputs, offset, frames, p.wet, p.clip);
    else
        p.mono ? renderFrames<false, true>(inputs, outputs, offset, frames, p.wet, p.clip)
               : renderFrames<false, false>(inputs, outputs, offset, frames, p.wet, p.clip);
}

template <class Block>
bool VykSvf::Voice<Block>::renderMix(float** inputs, float** outputs, int offset, int frames) {
    render(prepare(inputs, offset, frames), inputs, outputs, offset, frames);
    return true;
}

template <class Block>
void VykSvf::Voice<Block>::settleOnTargets(Block& b) const {
    setWeights(b, lowPass.target, bandPass.target, highPass.target);
    b.setCutoff(cutoff.target);
    b.setRez(rez.target);
}

template <class Block>
void VykSvf::Voice<Block>::renderPreparedPair(Voice& a, const Prepared& pa, float** mine, Voice& b,
                                              const Prepared& pb, float** others, int frames) {
#if defined(__SSE2__)
    if constexpr (std::is_same<Block, Corvane::Dsp::CytomicMixSVF<float>>::value) {
        if (pa.settled && pb.settled && pa.clip == pb.clip) {
            // Both settled on their targets, as renderFrames settles them.
            Block x = a.block, y = b.block;
            a.settleOnTargets(x);
            b.settleOnTargets(y);
            float* const in[4] = {mine[0], pa.mono ? mine[0] : mine[1], others[0], pb.mono ? others[0] : others[1]};
            float* const out[4] = {mine[0], mine[1], others[0], others[1]};
            SettledLanes lanes(x, y, pa.wet, pb.wet, pa.mono, pb.mono);
            if (pa.clip)
                lanes.render<true>(in, out, 0, frames);
            else
                lanes.render<false>(in, out, 0, frames);
            lanes.store();
            a.block = x;
            b.block = y;
            return;
        }
        if (!pa.settled && !pb.settled && pa.clip == pb.clip) {
            renderMovingPair(a, pa, mine, b, pb, others, frames);
            return;
        }
    }
#endif
    a.render(pa, mine, mine, 0, frames);
    b.render(pb, others, others, 0, frames);
}

template <class Block>
void VykSvf::Voice<Block>::renderMovingPair(Voice& a, const Prepared& pa, float** mine, Voice& b, const Prepared& pb,
                                            float** others, int frames) {
#if defined(__SSE2__)
    if constexpr (std::is_same<Block, Corvane::Dsp::CytomicMixSVF<float>>::value) {
        // A mono voice runs its left channel in both of its lanes, the
        // second writing the right channel and keeping nothing.
        using Lanes = MovingLanes<1>;
        auto lane = [](Voice& v, const Prepared& p, bool right, bool keep) {
            return Lanes::Lane{
                &v.block, {&v.lowPass, &v.bandPass, &v.highPass, &v.cutoff, &v.rez}, p.wet, {{right, keep}}};
        };
        const Lanes::Lane lanes[4] = {lane(a, pa, false, true), lane(a, pa, !pa.mono, !pa.mono),
                                      lane(b, pb, false, true), lane(b, pb, !pb.mono, !pb.mono)};
        float* const in[4] = {mine[0], pa.mono ? mine[0] : mine[1], others[0], pb.mono ? others[0] : others[1]};
        float* const out[4] = {mine[0], mine[1], others[0], others[1]};
        const Lanes::Route routes[1] = {{in, out}};
        renderMoving<1>(lanes, routes, pa.clip, frames);
        return;
    }
#endif
    a.render(pa, mine, mine, 0, frames);
    b.render(pb, others, others, 0, frames);
}

template <class Block>
bool VykSvf::Voice<Block>::renderMixTogether(VykPlugin::VykVoice& other, float** mine, float** others, int frames) {
#if defined(__SSE2__)
    if constexpr (std::is_same<Block, Corvane::Dsp::CytomicMixSVF<float>>::value) {
        auto* second = dynamic_cast<Voice*>(&other);
        if (!second || second == this || frames <= 0) return false;
        const Prepared a = prepare(mine, 0, frames);
        const Prepared b = second->prepare(others, 0, frames);
        renderPreparedPair(*this, a, mine, *second, b, others, frames);
        return true;
    }
#endif
    (void)other;
    (void)mine;
    (void)others;
    (void)frames;
    return false;
}

template <class Block>
bool VykSvf::Voice<Block>::renderMixFour(VykPlugin::VykVoice* const others[3], float** const buffers[4],
                                         int frames) {
#if defined(__SSE2__)
    if constexpr (std::is_same<Block, Corvane::Dsp::CytomicMixSVF<float>>::value) {
        Voice* const v[4] = {this, dynamic_cast<Voice*>(others[0]), dynamic_cast<Voice*>(others[1]),
                             dynamic_cast<Voice*>(others[2])};
        if (frames <= 0) return false;
        for (int i = 0; i < 4; ++i) {
            if (!v[i]) return false;
            for (int j = 0; j < i; ++j)
                if (v[i] == v[j]) return false;
        }
        Prepared p[4];
        for (int i = 0; i < 4; ++i) p[i] = v[i]->prepare(buffers[i], 0, frames);
        renderPreparedFour(v, p, buffers, frames);
        return true;
    }
#endif
    (void)others;
    (void)buffers;
    (void)frames;
    return false;
}

template <class Block>
void VykSvf::Voice<Block>::renderPreparedFour(Voice* const v[4], const Prepared p[4], float** const buffers[4],
                                              int frames) {
#if defined(__SSE2__)
    if constexpr (std::is_same<Block, Corvane::Dsp::CytomicMixSVF<float>>::value) {
        bool settled = true, mono = true;
        for (int i = 0; i < 4; ++i) {
            settled = settled && p[i].settled && p[i].clip == p[0].clip;
            mono = mono && p[i].mono;
        }
        bool moving = true;
        for (int i = 0; i < 4; ++i) moving = moving && !p[i].settled && p[i].clip == p[0].clip;
        if (moving) {
            // Four voices whose settings move, a lane each, every sample
            // as each one's own render steps it.
            if (mono) {
                using Lanes = MovingLanes<1>;
                auto lane = [&](int i) {
                    return Lanes::Lane{&v[i]->block,
                                       {&v[i]->lowPass, &v[i]->bandPass, &v[i]->highPass, &v[i]->cutoff, &v[i]->rez},
                                       p[i].wet,
                                       {{false, true}}};
                };
                const Lanes::Lane lanes[4] = {lane(0), lane(1), lane(2), lane(3)};
                float* const in[4] = {buffers[0][0], buffers[1][0], buffers[2][0], buffers[3][0]};
                float* const also[4] = {buffers[0][1], buffers[1][1], buffers[2][1], buffers[3][1]};
                const Lanes::Route routes[1] = {{in, in, also}};
                renderMoving<1>(lanes, routes, p[0].clip, frames);
                return;
            }
            // Both channels: the left ones side by side, the right ones
            // too, each voice's coefficients worked out once for both (a
            // mono voice runs its left channel again for its right).
            using Lanes = MovingLanes<2>;
            auto lane = [&](int i) {
                return Lanes::Lane{&v[i]->block,
                                   {&v[i]->lowPass, &v[i]->bandPass, &v[i]->highPass, &v[i]->cutoff, &v[i]->rez},
                                   p[i].wet,
                                   {{false, true}, {!p[i].mono, !p[i].mono}}};
            };
            const Lanes::Lane lanes[4] = {lane(0), lane(1), lane(2), lane(3)};
            float* const left[4] = {buffers[0][0], buffers[1][0], buffers[2][0], buffers[3][0]};
            float* const rightIn[4] = {
                p[0].mono ? buffers[0][0] : buffers[0][1], p[1].mono ? buffers[1][0] : buffers[1][1],
                p[2].mono ? buffers[2][0] : buffers[2][1], p[3].mono ? buffers[3][0] : buffers[3][1]};
            float* const rightOut[4] = {buffers[0][1], buffers[1][1], buffers[2][1], buffers[3][1]};
            const Lanes::Route routes[2] = {{left, left}, {rightIn, rightOut}};
            renderMoving<2>(lanes, routes, p[0].clip, frames);
            return;
        }
        if (!settled) {
            renderPreparedPair(*v[0], p[0], buffers[0], *v[1], p[1], buffers[1], frames);
            renderPreparedPair(*v[2], p[2], buffers[2], *v[3], p[3], buffers[3], frames);
            return;
        }
        Block b[4] = {v[0]->block, v[1]->block, v[2]->block, v[3]->block};
        for (int i = 0; i < 4; ++i) v[i]->settleOnTargets(b[i]);
        if (mono) {
            // One lane a voice: its left channel, written to both outputs.
            SettledLanes lanes({{&b[0], false, p[0].wet},
                                {&b[1], false, p[1].wet},
                                {&b[2], false, p[2].wet},
                                {&b[3], false, p[3].wet}});
            float* const in[4] = {buffers[0][0], buffers[1][0], buffers[2][0], buffers[3][0]};
            float* const also[4] = {buffers[0][1], buffers[1][1], buffers[2][1], buffers[3][1]};
            if (p[0].clip)
                lanes.render<true, true>(in, in, 0, frames, also);
            else
                lanes.render<false, true>(in, in, 0, frames, also);
            lanes.store();
        } else {
            // Two pairs, side by side.
            float* const inP[4] = {buffers[0][0], p[0].mono ? buffers[0][0] : buffers[0][1], buffers[1][0],
                                   p[1].mono ? buffers[1][0] : buffers[1][1]};
            float* const outP[4] = {buffers[0][0], buffers[0][1], buffers[1][0], buffers[1][1]};
            float* const inQ[4] = {buffers[2][0], p[2].mono ? buffers[2][0] : buffers[2][1], buffers[3][0],
                                   p[3].mono ? buffers[3][0] : buffers[3][1]};
            float* const outQ[4] = {buffers[2][0], buffers[2][1], buffers[3][0], buffers[3][1]};
            SettledLanes first(b[0], b[1], p[0].wet, p[1].wet, p[0].mono, p[1].mono);
            SettledLanes next(b[2], b[3], p[2].wet, p[3].wet, p[2].mono, p[3].mono);
            if (p[0].clip)
                SettledLanes::renderSideBySide<true>(first, inP, outP, next, inQ, outQ, 0, frames);
            else
                SettledLanes::renderSideBySide<false>(first, inP, outP, next, inQ, outQ, 0, frames);
            first.store();
            next.store();
        }
        for (int i = 0; i < 4; ++i) v[i]->block = b[i];
        return;
    }
#endif
    for (int i = 0; i < 4; ++i) v[i]->render(p[i], buffers[i], buffers[i], 0, frames);
}

template <class Block>
bool VykSvf::Voice<Block>::renderMixEight(VykPlugin::VykVoice* const others[7], float** const buffers[8],
                                          int frames) {
#if defined(VYK_SVF_WIDE)
    if constexpr (std::is_same<Block, Corvane::Dsp::CytomicMixSVF<float>>::value) {
        if (!kSvfAvx || frames <= 0) return false;
        Voice* v[8] = {this};
        for (int i = 1; i < 8; ++i) v[i] = dynamic_cast<Voice*>(others[i - 1]);
        for (int i = 0; i < 8; ++i) {
            if (!v[i]) return false;
            for (int j = 0; j < i; ++j)
                if (v[i] == v[j]) return false;
        }
        Prepared p[8];
        for (int i = 0; i < 8; ++i) p[i] = v[i]->prepare(buffers[i], 0, frames);
        bool moving = true, mono = true;
        for (int i = 0; i < 8; ++i) {
            moving = moving && !p[i].settled && p[i].clip == p[0].clip;
            mono = mono && p[i].mono;
        }
        if (!moving) {
            renderPreparedFour(v, p, buffers, frames);
            renderPreparedFour(v + 4, p + 4, buffers + 4, frames);
            return true;
        }
        // Eight voices whose settings move: a lane each, every sample as
        // each one's own render steps it.
        if (mono) {
            using Lanes = EightLanes<1>;
            Lanes::Lane lanes[8];
            Lanes::Route routes[1];
            float* also[8];
            for (int i = 0; i < 8; ++i) {
                lanes[i] = {&v[i]->block,
                            {&v[i]->lowPass, &v[i]->bandPass, &v[i]->highPass, &v[i]->cutoff, &v[i]->rez},
                            p[i].wet,
                            {{false, true}}};
                routes[0].in[i] = routes[0].out[i] = buffers[i][0];
                also[i] = buffers[i][1];
            }
            routes[0].also = also;
            renderEight(lanes, routes, p[0].clip, frames);
            return true;
        }
        // Both channels: the left ones side by side, the right ones too (a
        // mono voice runs its left channel again for its right).
        using Lanes = EightLanes<2>;
        Lanes::Lane lanes[8];
        Lanes::Route routes[2];
        for (int i = 0; i < 8; ++i) {
            lanes[i] = {&v[i]->block,
                        {&v[i]->lowPass, &v[i]->bandPass, &v[i]->highPass, &v[i]->cutoff, &v[i]->rez},
                        p[i].wet,
                        {{false, true}, {!p[i].mono, !p[i].mono}}};
            routes[0].in[i] = routes[0].out[i] = buffers[i][0];
            routes[1].in[i] = p[i].mono ? buffers[i][0] : buffers[i][1];
            routes[1].out[i] = buffers[i][1];
        }
        renderEight(lanes, routes, p[0].clip, frames);
        return true;
    }
#endif
    (void)others;
    (void)buffers;
    (void)frames;
    return false;
}

template class VykSvf::Voice<Corvane::Dsp::CytomicMixSVF<float>>;
template class VykSvf::Voice<Corvane::Dsp::CytomicMixSVF24<float>>;

}  // namespace Filter
}  // namespace Vyk
