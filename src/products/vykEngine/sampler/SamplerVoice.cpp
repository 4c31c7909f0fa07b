#include "src/products/vykEngine/sampler/SamplerVoice.h"

#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"
#include "src/vstkit/InternalPlugin.h"
#include "src/vstkit/Prefetch.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vyk {

SamplerVoice::SamplerVoice() { sliceLengths.reserve(kMaxSlices); }

SamplerVoice::~SamplerVoice() = default;

void SamplerVoice::setSampleDataSource(SampleDataSource* source, double frequency) {
    _detached.store(false, std::memory_order_release);
    rootFrequency = frequency;
    inverseRootFrequency = frequency != 0.0 ? 1.0 / frequency : 1.0;
    streamer.setDataSource(source, this);
}

void SamplerVoice::setLevels(float left, float right) {
    leftLevel = left > 0.0f ? left : 0.0f;
    rightLevel = right > 0.0f ? right : 0.0f;
}

void SamplerVoice::recomputeIncrement() {
    increment = baseIncrement * fineTuneFactor * portamentoFactor * bendFactor * pitchShiftFactor;
}

void SamplerVoice::oscFineTuneChanged(double x) {
    fineTuneFactor = x;
    recomputeIncrement();
}
void SamplerVoice::oscPitchShiftChanged(double x) {
    pitchShiftFactor = x;
    recomputeIncrement();
}
void SamplerVoice::updatePortamento(double x) {
    portamentoFactor = x;
    recomputeIncrement();
}
void SamplerVoice::updateBend(double x) {
    bendFactor = x;
    recomputeIncrement();
}

float SamplerVoice::getFadeout() const {
    if (fadeStep == 0.0f) return fadeGain;
    const float next = fadeGain - fadeStep;
    return next < 0.0f ? 0.0f : next;
}

void SamplerVoice::start(Corvane::InternalPlugin* owner, int renderRate, int, float frequency, double fineTune,
                         double portamento, double bend, double pitchShift) {
    plugin = owner;
    fadeoutDone = false;
    fadeGain = 1.0f;
    fadeStep = 0.0f;
    playPosition = 0.0;
    sliceState = NotSliced;
    sliceLoopTempo = 120.0f;
    sliceLengths.clear();
    fineTuneFactor = fineTune;
    portamentoFactor = portamento;
    bendFactor = bend;
    pitchShiftFactor = pitchShift;
    SampleDataSource* source = streamer.getDataSource();
    _reverse = source && source->reverse;
    // A sample whose data was refused plays nothing, its head included.
    const SampleMetaData* refused = source ? source->getMetaData() : nullptr;
    if (!source || renderRate <= 0 || (refused && refused->isDataRefused())) {
        baseIncrement = 0.0;
        recomputeIncrement();
        letGoOfHead();
        streamer.start(0, nullptr, 0, false);
        return;
    }
    const float ratio = float(double(frequency) * inverseRootFrequency);
    baseIncrement = double(source->getSampleRate() * ratio / float(renderRate));
    recomputeIncrement();

    const SampleMetaData* meta = source->getMetaData();
    const bool reverse = source->reverse;
    const int64_t numFrames = int64_t(source->getNumFrames());
    int64_t key, span;
    if (!reverse) {
        key = source->startFrame;
        span = numFrames - key;
        // A loop plays its file's frames as they are up to its crossfade.
        if (source->loopStart != source->loopEnd)
            span = std::min<int64_t>(span, int64_t(source->loopEnd) - int64_t(source->crossfadeLength) - key);
    } else {
        const int64_t end = source->endFrame;
        key = end < SamplePreloader::kPreloadFrames ? 0 : end - SamplePreloader::kPreloadFrames;
        span = end - key;
    }
    letGoOfHead();
    // The stream whole in memory, when the source plays it as it was read.
    SamplePreloader::Shape shape;
    shape.resident = true;
    shape.loopStart = source->loopStart;
    shape.loopEnd = source->loopEnd;
    if (shape.looped()) {
        shape.crossfade = source->crossfadeLength;
        shape.curve = source->crossfadeCurve;
    }
    const bool resident = _resident && !reverse && shape == _shape;
    {
        SamplePreloader::ReadScope scope;
        if (resident) _head = scope.acquire(meta, long(key), _shape);
        if (!_head) _head = span > 0 ? scope.acquire(meta, long(key)) : nullptr;
    }
    if (resident && _head && _head->numFrames() > 0 && _head->resident()) {
        // The loop lies in the stream from its start to its end.
        const long from = shape.looped() ? long(shape.loopStart) - long(key) : -1;
        const long to = shape.looped() ? long(shape.loopEnd) - long(key) : -1;
        streamer.start(unsigned(source->startFrame), _head->frames(), _head->numFrames(), false, from, to);
    } else {
        long frames = 0;
        if (_head) frames = long(std::min<int64_t>({span, SamplePreloader::kPreloadFrames, _head->numFrames()}));
        streamer.start(unsigned(reverse ? source->endFrame : source->startFrame), _head ? _head->frames() : nullptr,
                       frames, reverse);
    }

    // A sliced loop plays slice by slice at the host tempo. Without hit
    // points (or with more than the player can hold) it plays unsliced.
    if (meta && meta->sliced && meta->numBeats >= 2 && !meta->hitPoints.empty() &&
        meta->hitPoints.size() <= kMaxSlices && numFrames > 0) {
        const auto& hits = meta->hitPoints;
        for (size_t i = 1; i < hits.size(); ++i) sliceLengths.push_back(hits[i] - hits[i - 1]);
        sliceLengths.push_back(uint32_t(numFrames) - hits.back());
        if (reverse) std::reverse(sliceLengths.begin(), sliceLengths.end());
        sliceLoopTempo = float(meta->numBeats) * 60.0f / (float(numFrames) / float(renderRate));
        if (streamer.samplesLeftToPlay() != 0) startPlayingSlice(0);
    }
}

void SamplerVoice::prefetchRecord() const { Corvane::prefetchRecord(this, sizeof(SamplerVoice)); }

void SamplerVoice::prefetchFrames(int count) const {
    const double reach = std::min(double(SampleStreamer::kMaxWindowFrames), double(std::max(0, count)) * increment + 2.0);
    streamer.prefetch(0, size_t(reach));
}

bool SamplerVoice::startPlayingSlice(uint64_t index) {
    if (streamer.samplesLeftToPlay() == 0 || sliceLengths.empty()) return false;
    sliceIndex = index >= sliceLengths.size() ? 0 : index;
    sliceLength = sliceLengths[size_t(sliceIndex)];
    const float t = plugin ? plugin->getInvTempo() : 1.0f / 120.0f;
    slicePlayFrames = uint32_t(double(sliceLength) * double(sliceLoopTempo) * double(t));
    const uint32_t needed = increment > 0.0 ? uint32_t(std::min(4e9, double(sliceLength) / increment)) : slicePlayFrames;
    sliceSilenceFrames = slicePlayFrames > needed ? slicePlayFrames - needed : 0;
    // At least one frame per slice, so that a loop always moves on in time.
    const uint32_t played = std::max<uint32_t>(1, slicePlayFrames - sliceSilenceFrames);
    if (played <= kSliceFadeFrames) {
        sliceFramesBeforeFade = played / 4;
        sliceFadeFrames = played - played / 4;
    } else {
        sliceFramesBeforeFade = played - kSliceFadeFrames;
        sliceFadeFrames = kSliceFadeFrames;
    }
    sliceStartConsumed = streamer.consumed();
    sliceState = Playing;
    return true;
}

bool SamplerVoice::nextSlice() { return startPlayingSlice(sliceIndex + 1); }

namespace {

#if defined(__SSE2__)
// Four frames of mixFrames at the positions p01 and p23 (two each), added
// to left[0..3] and right[0..3] at the gains (left, right).
template <bool Mono>
inline __attribute__((always_inline)) void mixFour(const float* data, __m128d p01, __m128d p23, const __m128 gains[2], bool swapped, float* left,
                    float* right) {
    const __m128i i01 = _mm_cvttpd_epi32(p01), i23 = _mm_cvttpd_epi32(p23);
    const __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(p01, _mm_cvtepi32_pd(i01))),
                                   _mm_cvtpd_ps(_mm_sub_pd(p23, _mm_cvtepi32_pd(i23))));
    const int i0 = _mm_cvtsi128_si32(i01), i1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(i01, 1));
    const int i2 = _mm_cvtsi128_si32(i23), i3 = _mm_cvtsi128_si32(_mm_shuffle_epi32(i23, 1));
    if (Mono) {
        // [a, b] of each frame: the frame and the next.
        const __m128 q0 = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(data + i0)));
        const __m128 q1 = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(data + i1)));
        const __m128 q2 = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(data + i2)));
        const __m128 q3 = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(data + i3)));
        const __m128 x = _mm_unpacklo_ps(q0, q1), y = _mm_unpacklo_ps(q2, q3);
        const __m128 a = _mm_movelh_ps(x, y), b = _mm_movehl_ps(y, x);
        const __m128 s = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), f));
        _mm_storeu_ps(left, _mm_add_ps(_mm_loadu_ps(left), _mm_mul_ps(s, gains[0])));
        _mm_storeu_ps(right, _mm_add_ps(_mm_loadu_ps(right), _mm_mul_ps(s, gains[1])));
    } else {
        // [a0, a1, b0, b1]: both channels of the frame and the next.
        __m128 q0 = _mm_loadu_ps(data + 2 * i0), q1 = _mm_loadu_ps(data + 2 * i1);
        __m128 q2 = _mm_loadu_ps(data + 2 * i2), q3 = _mm_loadu_ps(data + 2 * i3);
        _MM_TRANSPOSE4_PS(q0, q1, q2, q3);
        const __m128 s0 = _mm_add_ps(q0, _mm_mul_ps(_mm_sub_ps(q2, q0), f));
        const __m128 s1 = _mm_add_ps(q1, _mm_mul_ps(_mm_sub_ps(q3, q1), f));
        const __m128 l = swapped ? s1 : s0, r = swapped ? s0 : s1;
        _mm_storeu_ps(left, _mm_add_ps(_mm_loadu_ps(left), _mm_mul_ps(l, gains[0])));
        _mm_storeu_ps(right, _mm_add_ps(_mm_loadu_ps(right), _mm_mul_ps(r, gains[1])));
    }
}
#endif

// Adds n frames of the window, read at pos, pos + increment, ... (linear
// interpolation between the frames either side), to left and right, scaled
// by gl and gr. Frame k is read at pos + k × increment, so that frames do
// not wait for one another; the position, the window and the outputs stay
// in registers and locals. Two channels interleaved in pairs (and one
// channel) take four frames at a time: one load brings a frame and the next
// one of both channels, and four such loads transposed give the four frames
// of each channel at once. Other layouts take the frames one by one.
template <bool Mono>
inline __attribute__((always_inline)) void mixFrames(const SampleStreamer::Window& w, double& position, double increment, float gl, float gr,
                      float* left, float* right, int n) {
    const double pos = position;
    const float* data = w.data;
    const size_t stride = w.stride;
    int k = 0;
#if defined(__SSE2__)
    const bool pairs = !Mono && stride == 2 && w.first + w.second == 1;
    if (Mono || pairs) {
        const __m128d start = _mm_set1_pd(pos), step = _mm_set1_pd(increment);
        const __m128 gains[2] = {_mm_set1_ps(gl), _mm_set1_ps(gr)};
        __m128d lower = _mm_setr_pd(0.0, 1.0), upper = _mm_setr_pd(2.0, 3.0);
        const __m128d four = _mm_set1_pd(4.0);
        const bool swapped = pairs && w.first == 1;
        for (; k + 4 <= n; k += 4) {
            const __m128d p01 = _mm_add_pd(start, _mm_mul_pd(lower, step));
            const __m128d p23 = _mm_add_pd(start, _mm_mul_pd(upper, step));
            lower = _mm_add_pd(lower, four);
            upper = _mm_add_pd(upper, four);
            mixFour<Mono>(data, p01, p23, gains, swapped, left + k, right + k);
        }
    }
#endif
    const float* firsts = data + w.first;
    const float* seconds = data + w.second;
    for (; k < n; ++k) {
        const double p = pos + double(k) * increment;
        const size_t i = size_t(p);
        const float f = float(p - double(i));
        if (Mono) {
            const float a = data[i];
            const float s = a + (data[i + 1] - a) * f;
            left[k] += s * gl;
            right[k] += s * gr;
        } else {
            const size_t at = i * stride;
            const float a = firsts[at], b = seconds[at];
            left[k] += (a + (firsts[at + stride] - a) * f) * gl;
            right[k] += (b + (seconds[at + stride] - b) * f) * gr;
        }
    }
    position = pos + double(n) * increment;
}

// The same with a gain per frame: the quick fade-out (the gain falls by
// `step` per frame until it is below 0) and, with SliceFade, the slice
// fade-out (× 0.99 per frame). `g` is the gain of the last frame.
template <bool Mono, bool SliceFade>
inline void mixFramesFading(const SampleStreamer::Window& w, double& position, double increment, float leftLevel,
                            float rightLevel, float& fadeGain, float& fadeStep, bool& fadeoutDone, float& sliceFadeGain,
                            float* left, float* right, int n, float& g) {
    double pos = position;
    float gain = fadeGain, step = fadeStep, slice = sliceFadeGain;
    bool done = fadeoutDone;
    for (int k = 0; k < n; ++k) {
        const size_t i = size_t(pos);
        const float f = float(pos - double(i));
        if (step != 0.0f) {
            gain -= step;
            if (gain < 0.0f) {
                done = true;
                gain = step = 0.0f;
            }
            g = gain;
        }
        float gl = leftLevel * g, gr = rightLevel * g;
        if (SliceFade) {
            gl *= slice;
            gr *= slice;
            slice *= 0.99f;
        }
        const size_t at = i * w.stride;
        if (Mono) {
            const float a = w.data[at];
            const float s = a + (w.data[at + 1] - a) * f;
            left[k] += s * gl;
            right[k] += s * gr;
        } else {
            const float* firsts = w.data + w.first;
            const float* seconds = w.data + w.second;
            const float a = firsts[at], b = seconds[at];
            left[k] += (a + (firsts[at + w.stride] - a) * f) * gl;
            right[k] += (b + (seconds[at + w.stride] - b) * f) * gr;
        }
        pos += increment;
    }
    position = pos;
    fadeGain = gain;
    fadeStep = step;
    fadeoutDone = done;
    sliceFadeGain = slice;
}

// The pieces of a ramp one after another, each as mixFrames over its own
// frames at its own gains (the levels times the piece's), each from the
// fraction of the position the one before left: the positions, the frames
// read and the gains of renderLoop piece by piece, to the bit. A piece of
// four frames is mixFrames' first four frames, without the call. The
// window holds the frames of them all; returns the whole frames they moved
// on.
template <bool Mono, bool Truncate>
inline __attribute__((always_inline)) size_t mixPiecesWith(const SampleStreamer::Window& w, double& position,
                                                           double increment, float leftLevel, float rightLevel,
                                                           const SamplerVoice::RampPiece* pieces, int count,
                                                           float*& left, float*& right) {
    SampleStreamer::Window at = w;
    double pos = position;
    size_t moved = 0;
#if defined(__SSE2__)
    const bool fours = Mono || (w.stride == 2 && w.first + w.second == 1);
    const bool swapped = !Mono && w.first == 1;
    const __m128d step = _mm_set1_pd(increment);
    const __m128d near = _mm_mul_pd(_mm_setr_pd(0.0, 1.0), step), far = _mm_mul_pd(_mm_setr_pd(2.0, 3.0), step);
    const double four = 4.0 * increment;
#endif
    for (int i = 0; i < count; ++i) {
        const int n = pieces[i].frames;
        if (n <= 0) continue;
        const float gl = leftLevel * pieces[i].left, gr = rightLevel * pieces[i].right;
#if defined(__SSE2__)
        if (n == 4 && fours) {
            const __m128d start = _mm_set1_pd(pos);
            const __m128 gains[2] = {_mm_set1_ps(gl), _mm_set1_ps(gr)};
            mixFour<Mono>(at.data, _mm_add_pd(start, near), _mm_add_pd(start, far), gains, swapped, left, right);
            pos = pos + four;
        } else
#endif
        {
            mixFrames<Mono>(at, pos, increment, gl, gr, left, right, n);
        }
        left += n;
        right += n;
        // The whole frames moved on, taken off the position: each piece's
        // position waits for the one before, so that this is the chain
        // every piece waits on. Truncated in the floating-point unit it is
        // the same number (the position is never negative, and far below
        // 2^32) without the trip to an integer and back.
        uint32_t whole;
        if (Truncate) {
            const double truncated = __builtin_trunc(pos);
            pos -= truncated;
            whole = uint32_t(truncated);
        } else {
            whole = uint32_t(pos);
            pos -= double(whole);
        }
        moved += whole;
        at.data += size_t(whole) * w.stride;
    }
    position = pos;
    return moved;
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Whether the processor truncates in its floating-point unit (SSE4.1),
// looked up once as the library loads, so that the audio thread never
// initialises it.
const bool kTruncates = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1") != 0;
}();

template <bool Mono>
__attribute__((target("sse4.1"))) size_t mixPiecesTruncating(const SampleStreamer::Window& w, double& position,
                                                              double increment, float leftLevel, float rightLevel,
                                                              const SamplerVoice::RampPiece* pieces, int count,
                                                              float*& left, float*& right) {
    return mixPiecesWith<Mono, true>(w, position, increment, leftLevel, rightLevel, pieces, count, left, right);
}
#endif

template <bool Mono>
size_t mixPieces(const SampleStreamer::Window& w, double& position, double increment, float leftLevel,
                 float rightLevel, const SamplerVoice::RampPiece* pieces, int count, float*& left, float*& right) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    if (kTruncates)
        return mixPiecesTruncating<Mono>(w, position, increment, leftLevel, rightLevel, pieces, count, left, right);
#endif
    return mixPiecesWith<Mono, false>(w, position, increment, leftLevel, rightLevel, pieces, count, left, right);
}

}  // namespace

bool SamplerVoice::rampsInOnePass(int frames, int longestPiece) const {
    if (!streamer.getDataSource() || sliceState != NotSliced || fadeStep != 0.0f || fadeoutDone) return false;
    // A piece one window cannot hold (a pitch hundreds of times the
    // sample's) is cut by renderLoop.
    const double reach = double(SampleStreamer::kMaxWindowFrames - 3);
    if (!(increment >= 0.0 && double(std::max(longestPiece, 1) - 1) * increment <= reach)) return false;
    // No piece may reach the end: a player that ends stops where it ends.
    const double reads = (playPosition + double(std::max(frames, 0)) * increment + 4.0) * double(streamer.channels());
    return reads < double(streamer.samplesLeftToPlay());
}

bool SamplerVoice::renderMixRamped(float** buffers, int offset, const RampPiece* pieces, int count, bool offline,
                                   bool onePass) {
    int frames = 0, longest = 0;
    for (int i = 0; i < count; ++i) {
        frames += std::max(pieces[i].frames, 0);
        longest = std::max(longest, pieces[i].frames);
    }
    if (!onePass && !rampsInOnePass(frames, longest)) {
        for (int i = 0; i < count; ++i) {
            if (!renderMix(buffers, offset, pieces[i].frames, offline, pieces[i].left, pieces[i].right)) return false;
            offset += std::max(pieces[i].frames, 0);
        }
        return true;
    }
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    const size_t channels = streamer.channels();
    const bool mono = channels == 1;
    const size_t first = mono ? 0 : (_reverse ? 1 : 0), second = mono ? 0 : (_reverse ? 0 : 1);
    float scratch[SampleStreamer::kScratchFloats];
    if (playPosition >= 1.0) {
        const uint32_t whole = uint32_t(playPosition);
        playPosition -= double(whole);
        if (!streamer.advance(unsigned(whole * channels))) return false;
    }
    while (count > 0) {
        // The pieces one window holds, and a frame more than their last
        // frame reads at most: the position a piece reaches from the
        // fraction its predecessor left strays from the one worked out at
        // once by far less than a frame.
        int taken = 1, frames = std::max(pieces[0].frames, 1), all = 0;
        for (int i = 0; i < count; ++i) all += std::max(pieces[i].frames, 0);
        size_t span = size_t(playPosition + double(std::max(all, 1) - 1) * increment) + 3;
        if (span <= SampleStreamer::kMaxWindowFrames)
            taken = count;
        else
            span = std::min(size_t(playPosition + double(frames - 1) * increment) + 3,
                            size_t(SampleStreamer::kMaxWindowFrames));
        for (; taken < count; ++taken) {
            const int more = frames + std::max(pieces[taken].frames, 0);
            const size_t need = size_t(playPosition + double(more - 1) * increment) + 3;
            if (need > SampleStreamer::kMaxWindowFrames) break;
            frames = more;
            span = need;
        }
        const SampleStreamer::Window w = streamer.window(span, first, second, scratch, offline);
        ++_passes;
        size_t moved;
        if (mono)
            moved = mixPieces<true>(w, playPosition, increment, leftLevel, rightLevel, pieces, taken, left, right);
        else
            moved = mixPieces<false>(w, playPosition, increment, leftLevel, rightLevel, pieces, taken, left, right);
        pieces += taken;
        count -= taken;
        if (!streamer.advance(unsigned(moved * channels))) return false;
        streamer.prefetch(0, span);
    }
    return true;
}

bool SamplerVoice::renderLoop(float*& left, float*& right, int n, size_t channels, bool sliceFade, bool offline,
                              float gainLeft, float gainRight) {
    if (n <= 0) return true;
    const bool mono = channels == 1;
    const bool reverse = _reverse;
    const size_t first = mono ? 0 : (reverse ? 1 : 0), second = mono ? 0 : (reverse ? 0 : 1);
    float scratch[SampleStreamer::kScratchFloats];
    float g = fadeoutDone ? 0.0f : 1.0f;
    if (playPosition >= 1.0) {
        // (Only the fraction is carried from one render to the next.)
        const uint32_t whole = uint32_t(playPosition);
        playPosition -= double(whole);
        if (!streamer.advance(unsigned(whole * channels))) return false;
    }
    // The frames one window may span hold this many steps of the increment.
    const double reach = double(SampleStreamer::kMaxWindowFrames - 3);
    while (n > 0) {
        int k = n;
        if (double(k - 1) * increment > reach) k = 1 + int(reach / increment);
        const size_t frames = size_t(playPosition + double(k - 1) * increment) + 2;
        const SampleStreamer::Window w = streamer.window(frames, first, second, scratch, offline);
        ++_passes;
        if (fadeStep == 0.0f && !sliceFade) {
            if (mono)
                mixFrames<true>(w, playPosition, increment, gainLeft * g, gainRight * g, left, right, k);
            else
                mixFrames<false>(w, playPosition, increment, gainLeft * g, gainRight * g, left, right, k);
        } else if (mono) {
            if (sliceFade)
                mixFramesFading<true, true>(w, playPosition, increment, gainLeft, gainRight, fadeGain, fadeStep,
                                            fadeoutDone, sliceFadeGain, left, right, k, g);
            else
                mixFramesFading<true, false>(w, playPosition, increment, gainLeft, gainRight, fadeGain, fadeStep,
                                             fadeoutDone, sliceFadeGain, left, right, k, g);
        } else {
            if (sliceFade)
                mixFramesFading<false, true>(w, playPosition, increment, gainLeft, gainRight, fadeGain, fadeStep,
                                             fadeoutDone, sliceFadeGain, left, right, k, g);
            else
                mixFramesFading<false, false>(w, playPosition, increment, gainLeft, gainRight, fadeGain, fadeStep,
                                              fadeoutDone, sliceFadeGain, left, right, k, g);
        }
        left += k;
        right += k;
        n -= k;
        const uint32_t whole = uint32_t(playPosition);
        playPosition -= double(whole);
        // After the end of the sample, or once the quick fade-out is over,
        // the rest would add silence.
        if (!streamer.advance(unsigned(whole * channels)) || g == 0.0f) {
            left += n;
            right += n;
            return false;
        }
        // What the next render of as many frames will read.
        streamer.prefetch(0, frames);
    }
    return true;
}

bool SamplerVoice::renderMix(float** buffers, int offset, int count, bool offline, float outLeft, float outRight) {
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    if (!streamer.getDataSource()) return false;
    const size_t channels = streamer.channels();
    const float gainLeft = leftLevel * outLeft, gainRight = rightLevel * outRight;
    int n = count;
    bool result = true;
    while (n > 0) {
        int k = n;
        switch (sliceState) {
        case NotSliced:
            return renderLoop(left, right, n, channels, false, offline, gainLeft, gainRight);
        case Playing:
            k = int(std::min<uint32_t>(uint32_t(n), sliceFramesBeforeFade));
            result = renderLoop(left, right, k, channels, false, offline, gainLeft, gainRight);
            sliceFramesBeforeFade -= uint32_t(k);
            if (sliceFramesBeforeFade == 0) {
                sliceState = FadingOut;
                sliceFadeGain = 1.0f;
                sliceFadeRemaining = sliceFadeFrames;
            }
            break;
        case FadingOut:
            k = int(std::min<uint32_t>(uint32_t(n), sliceFadeRemaining));
            result = renderLoop(left, right, k, channels, true, offline, gainLeft, gainRight);
            sliceFadeRemaining -= uint32_t(k);
            if (result && sliceFadeRemaining == 0) {
                if (sliceSilenceFrames == 0) {
                    const uint64_t consumed = streamer.consumed() - sliceStartConsumed;
                    const uint64_t whole = uint64_t(sliceLength) * channels;
                    if (consumed < whole) {
                        streamer.advance(unsigned(whole - consumed));
                        playPosition = 0.0;
                    }
                    if (!nextSlice()) return false;
                } else {
                    sliceState = Silent;
                }
            }
            break;
        case Silent:
        default:
            k = int(std::min<uint32_t>(uint32_t(n), sliceSilenceFrames));
            left += k;
            right += k;
            sliceSilenceFrames -= uint32_t(k);
            result = true;
            if (sliceSilenceFrames == 0 && !nextSlice()) return false;
            break;
        }
        if (!result) return false;
        n -= k;
    }
    return result;
}

void SamplerVoice::detach() {
    _detached.store(true, std::memory_order_release);
    // The file is closed and the player given back on the streaming thread
    // (a request without frames), so the audio thread does no file work.
    // Releases have a ring with room for every player that can exist, so
    // they are queued even when reads fill theirs; only if that ring were
    // full would the hand-over happen here (or after the last pending read).
    if (!streamer.scheduleRelease() && streamer.markHandBack()) whenStreamingCompleted();
}

void SamplerVoice::whenStreamingCompleted() {
    if (_detached.exchange(false, std::memory_order_acq_rel)) detachVoice();
}

void SamplerVoice::letGoOfHead() {
    const SamplePreloader::PreloadedData* head = _head;
    _head = nullptr;
    if (!head) return;
    // Should the request ring be full, the hold is kept rather than freed
    // here: a head that stays in memory.
    if (SampleStreamerThread* thread = *SampleStreamerThread::getInstancePtr(true)) thread->requestHeadRelease(head);
}

void SamplerVoice::detachVoice() {
    SampleDataSource* source = streamer.getDataSource();
    streamer.setDataSource(nullptr, nullptr);
    // The ring rests: its pages go back to the system unless the player
    // plays again soon.
    if (SampleStreamerThread* thread = *SampleStreamerThread::getInstancePtr(true)) thread->rest(&streamer);
    SamplePreloader::releaseHold(_head);
    _head = nullptr;
    if (RawDataSource* raw = dynamic_cast<RawDataSource*>(source)) {
        raw->release();
        RawDataSourcePool::instance().put(raw);
    }
    SamplerVoicePool::instance().put(this);
}

SamplerVoicePool::SamplerVoicePool()
    : DemandSizedPool<SamplerVoice>(kInitialPlayers, kLowMark, kTopUp, kMaxPlayers, kHardMost) {
    maintain();
}

SamplerVoicePool::~SamplerVoicePool() {
    stopMaintaining();
    if (SampleStreamerThread* thread = *SampleStreamerThread::getInstancePtr(true)) thread->forgetResting();
}

}  // namespace Vyk
