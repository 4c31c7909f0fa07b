#include "src/products/vykEngine/sampler/SamplerVoice.h"

#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"
#include "src/vstkit/InternalPlugin.h"

#include <algorithm>

namespace Vyk {

namespace {
// Floats ahead of the read position that the render loops ask the caches
// for: at least the next 128-frame chunk of a stereo player.
constexpr size_t kPrefetchAhead = 320;
}  // namespace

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
    if (!source || renderRate <= 0) {
        baseIncrement = 0.0;
        recomputeIncrement();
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
        if (source->loopStart != source->loopEnd) span = std::min<int64_t>(span, int64_t(source->loopStart) - key);
    } else {
        const int64_t end = source->endFrame;
        key = end < SamplePreloader::kPreloadFrames ? 0 : end - SamplePreloader::kPreloadFrames;
        span = end - key;
    }
    {
        SamplePreloader::ReadScope scope;
        const SamplePreloader::PreloadedData* head = span > 0 ? scope.get(meta, long(key)) : nullptr;
        long frames = 0;
        if (head) frames = long(std::min<int64_t>({span, SamplePreloader::kPreloadFrames, head->numFrames()}));
        streamer.start(unsigned(reverse ? source->endFrame : source->startFrame), head ? head->frames() : nullptr,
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
    sliceStartReadIndex = streamer.readIndex();
    sliceState = Playing;
    return true;
}

bool SamplerVoice::nextSlice() { return startPlayingSlice(sliceIndex + 1); }

namespace {

// One render loop: Mono reads one channel to both outputs, otherwise the
// first two channels (exchanged in reverse, where the source delivers each
// frame's channels backwards); SliceFade applies the slice fade-out.
template <bool Mono, bool SliceFade>
inline void renderFrames(const float* ring, size_t mask, size_t r, size_t channels, size_t first, size_t second,
                         double& position, double increment, float leftLevel, float rightLevel, float& fadeGain,
                         float& fadeStep, bool& fadeoutDone, float& sliceFadeGain, float* left, float* right, int n,
                         float& lastGain, size_t ahead) {
    // Locals, so that the writes to the outputs cannot make the compiler
    // reload them every frame; written back at the end.
    double pos = position;
    float gain = fadeGain, step = fadeStep, slice = sliceFadeGain;
    bool done = fadeoutDone;
    float g = done ? 0.0f : 1.0f;
    for (int k = 0; k < n; ++k) {
        const size_t i = size_t(pos);
        const float f = float(pos - double(i));
        // The ring was filled by the streaming thread long ago and is out of
        // the caches: ask for the data of the next chunk while this one
        // plays (a frame never moves more than a few lines on), so it is
        // there when it comes.
        __builtin_prefetch(ring + ((r + i * channels + ahead) & mask));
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
        if (Mono) {
            const float s = SamplerVoice::interpolate(ring, mask, r + i, f, 1);
            left[k] += s * gl;
            right[k] += s * gr;
        } else {
            const size_t base = r + i * channels;
            left[k] += SamplerVoice::interpolate(ring, mask, base + first, f, channels) * gl;
            right[k] += SamplerVoice::interpolate(ring, mask, base + second, f, channels) * gr;
        }
        pos += increment;
    }
    position = pos;
    fadeGain = gain;
    fadeStep = step;
    fadeoutDone = done;
    sliceFadeGain = slice;
    lastGain = g;
}

}  // namespace

bool SamplerVoice::renderLoop(float*& left, float*& right, int n, size_t channels, bool sliceFade) {
    if (n <= 0) return true;
    const double want = double(n) * increment * double(channels) + 0.5;
    const size_t cap = SampleStreamer::kRingSize / 2;
    streamer.ensureSamplesAvailable(unsigned(std::min<double>(want, double(cap)) + 16));
    const float* ring = streamer.ring();
    const size_t mask = streamer.mask();
    const size_t r = streamer.readIndex();
    const size_t ahead = std::max(kPrefetchAhead, std::min(size_t(want), cap / 4));
    const bool reverse = streamer.getDataSource() && streamer.getDataSource()->reverse;
    const size_t first = reverse ? 1 : 0, second = reverse ? 0 : 1;
    float g = 1.0f;
    if (channels == 1) {
        if (sliceFade)
            renderFrames<true, true>(ring, mask, r, 1, 0, 0, playPosition, increment, leftLevel, rightLevel, fadeGain,
                                     fadeStep, fadeoutDone, sliceFadeGain, left, right, n, g, ahead);
        else
            renderFrames<true, false>(ring, mask, r, 1, 0, 0, playPosition, increment, leftLevel, rightLevel, fadeGain,
                                      fadeStep, fadeoutDone, sliceFadeGain, left, right, n, g, ahead);
    } else {
        if (sliceFade)
            renderFrames<false, true>(ring, mask, r, channels, first, second, playPosition, increment, leftLevel,
                                      rightLevel, fadeGain, fadeStep, fadeoutDone, sliceFadeGain, left, right, n, g, ahead);
        else
            renderFrames<false, false>(ring, mask, r, channels, first, second, playPosition, increment, leftLevel,
                                       rightLevel, fadeGain, fadeStep, fadeoutDone, sliceFadeGain, left, right, n, g, ahead);
    }
    left += n;
    right += n;
    const uint32_t whole = uint32_t(playPosition);
    playPosition -= double(whole);
    const bool more = streamer.advance(unsigned(whole * channels));
    return more && g != 0.0f;
}

bool SamplerVoice::renderMix(float** buffers, int offset, int count) {
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    SampleDataSource* source = streamer.getDataSource();
    if (!source) return false;
    const size_t channels = std::max<size_t>(1, source->getNumChannels());
    int n = count;
    bool result = true;
    while (n > 0) {
        int k = n;
        switch (sliceState) {
        case NotSliced:
            return renderLoop(left, right, n, channels, false);
        case Playing:
            k = int(std::min<uint32_t>(uint32_t(n), sliceFramesBeforeFade));
            result = renderLoop(left, right, k, channels, false);
            sliceFramesBeforeFade -= uint32_t(k);
            if (sliceFramesBeforeFade == 0) {
                sliceState = FadingOut;
                sliceFadeGain = 1.0f;
                sliceFadeRemaining = sliceFadeFrames;
            }
            break;
        case FadingOut:
            k = int(std::min<uint32_t>(uint32_t(n), sliceFadeRemaining));
            result = renderLoop(left, right, k, channels, true);
            sliceFadeRemaining -= uint32_t(k);
            if (result && sliceFadeRemaining == 0) {
                if (sliceSilenceFrames == 0) {
                    const uint64_t ring = SampleStreamer::kRingSize;
                    const uint64_t now = streamer.readIndex();
                    const uint64_t consumed = now >= sliceStartReadIndex ? now - sliceStartReadIndex
                                                                         : now + ring - sliceStartReadIndex;
                    const uint64_t whole = uint64_t(sliceLength) * channels;
                    if (consumed < whole) {
                        streamer.ensureSamplesAvailable(unsigned(whole - consumed));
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
    // When the request ring is full, the hand-over happens here.
    if (!streamer.scheduleRelease() && streamer.pendingReads() == 0) whenStreamingCompleted();
}

void SamplerVoice::whenStreamingCompleted() {
    if (_detached.exchange(false, std::memory_order_acq_rel)) detachVoice();
}

void SamplerVoice::detachVoice() {
    SampleDataSource* source = streamer.getDataSource();
    streamer.setDataSource(nullptr, nullptr);
    if (RawDataSource* raw = dynamic_cast<RawDataSource*>(source)) {
        raw->release();
        RawDataSourcePool::instance().put(raw);
    }
    SamplerVoicePool::instance().put(this);
}

SamplerVoicePool::~SamplerVoicePool() {
    if (SampleStreamerThread* thread = *SampleStreamerThread::getInstancePtr(true)) thread->drain();
}

}  // namespace Vyk
