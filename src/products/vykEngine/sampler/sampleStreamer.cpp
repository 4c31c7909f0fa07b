#include "src/products/vykEngine/sampler/sampleStreamer.h"

#include "src/products/vykEngine/sampler/sampleDataSource.h"
#include "src/vstkit/ThreadPool.h"

#include <Poco/Thread.h>

#include <algorithm>
#include <cstring>
#include <sched.h>

namespace Vyk {

// ---- SampleStreamer ----------------------------------------------------------------

SampleStreamer::SampleStreamer() : _storage(new float[kRingSize]()), _thread(&SampleStreamerThread::instance()) {}

SampleStreamer::~SampleStreamer() {
    // The streaming thread may still be writing into the ring: wait for the
    // reads already asked for.
    if (*SampleStreamerThread::getInstancePtr(true))
        while (pendingReads() != 0) Poco::Thread::sleep(1);
}

void SampleStreamer::setDataSource(SampleDataSource* source, CompletionCallback* callback) {
    _source = source;
    _callback.store(callback, std::memory_order_release);
}

bool SampleStreamer::looped() const { return _source && !_reverse && _source->loopStart != _source->loopEnd; }

void SampleStreamer::start(unsigned frame, const float* preloaded, long preloadedFrames, bool reverse) {
    _reverse = reverse;
    _consumedSinceRead = 0;
    _underruns = 0;
    _channels = _source ? std::max<size_t>(1, _source->getNumChannels()) : 1;
    _capacityFrames = kRingSize / _channels;
    _halfBufferFloats = kRingSize / 2;
    _halfBufferFrames = _capacityFrames / 2;
    _writeIndex.store(0, std::memory_order_relaxed);
    _readIndex = 0;
    _available.store(0, std::memory_order_relaxed);
    _playHead = frame;
    if (!_source) {
        _samplesLeftToPlay = _samplesLeftToRead = 0;
        return;
    }
    long head = preloaded ? std::max(0L, std::min(preloadedFrames, long(_halfBufferFrames))) : 0;

    // The frames to play: up to the end of the range (forward), down to its
    // start (reverse).
    uint64_t frames;
    if (reverse) {
        const uint64_t low = _source->startFrame;
        frames = frame > low ? frame - low : 0;
        head = long(std::min<uint64_t>(uint64_t(head), frames));
        _source->seek(size_t(frame - uint64_t(head)));
    } else {
        const uint64_t end = _source->endFrame ? _source->endFrame : _source->getNumFrames();
        frames = end > frame ? end - frame : 0;
        if (!looped()) head = long(std::min<uint64_t>(uint64_t(head), frames));
        _source->seek(size_t(frame + uint64_t(head)));
    }
    _samplesLeftToPlay = _samplesLeftToRead = frames * _channels;

    if (head > 0) {
        const size_t floats = size_t(head) * _channels;
        float* ring = _storage.get();
        if (reverse)
            std::reverse_copy(preloaded, preloaded + floats, ring);
        else
            std::memcpy(ring, preloaded, floats * sizeof(float));
        _writeIndex.store(floats & mask(), std::memory_order_release);
        _available.store(floats, std::memory_order_release);
        _samplesLeftToRead -= std::min<uint64_t>(_samplesLeftToRead, floats);
    } else {
        readBlock(prepareToRead(_halfBufferFrames));
    }
    if (_samplesLeftToRead == 0 && !looped()) return;
    if (head > 0 && size_t(head) < _halfBufferFrames) scheduleRead(_halfBufferFrames - size_t(head));
    _consumedSinceRead = _halfBufferFloats;
}

size_t SampleStreamer::prepareToRead(size_t frames) {
    if (looped()) return frames;
    const uint64_t left = _samplesLeftToRead / _channels;
    const size_t n = size_t(std::min<uint64_t>(frames, left));
    _samplesLeftToRead -= uint64_t(n) * _channels;
    return n;
}

size_t SampleStreamer::readBlock(size_t frames) {
    if (!_source || frames == 0) return 0;
    float* ring = _storage.get();
    size_t w = _writeIndex.load(std::memory_order_relaxed);
    const size_t f1 = std::min(frames, (kRingSize - w) / _channels);
    size_t delivered = _source->getSamplesWithLoop(ring + w, f1);
    w = (w + f1 * _channels) & mask();
    _writeIndex.store(w, std::memory_order_release);
    _available.fetch_add(f1 * _channels, std::memory_order_acq_rel);
    if (f1 < frames) {
        const size_t f2 = frames - f1;
        delivered += _source->getSamplesWithLoop(ring + w, f2);
        _writeIndex.store((w + f2 * _channels) & mask(), std::memory_order_release);
        _available.fetch_add(f2 * _channels, std::memory_order_acq_rel);
    }
    return delivered;
}

void SampleStreamer::scheduleRead(size_t frames) {
    frames = prepareToRead(frames);
    if (frames == 0) return;
    _pendingReads.fetch_add(1, std::memory_order_acq_rel);
    if (!_thread->requestLoad(this, frames)) _pendingReads.fetch_sub(1, std::memory_order_acq_rel);
}

bool SampleStreamer::scheduleRelease() {
    _pendingReads.fetch_add(1, std::memory_order_acq_rel);
    if (_thread->requestLoad(this, 0)) return true;
    _pendingReads.fetch_sub(1, std::memory_order_acq_rel);
    return false;
}

void SampleStreamer::updateFromStreamerThread(size_t frames) {
    if (_source) readBlock(frames);
    // Taken before the count goes down: from then on the streamer may be
    // gone (its owner waits only for the count). The callback's object, a
    // pooled player, outlives it.
    CompletionCallback* callback = _callback.load(std::memory_order_acquire);
    if (_pendingReads.fetch_sub(1, std::memory_order_acq_rel) == 1 && callback) callback->whenStreamingCompleted();
}

bool SampleStreamer::advance(unsigned samples) {
    _consumedSinceRead += samples;
    if (_consumedSinceRead >= _halfBufferFloats && pendingReads() == 0 && (_samplesLeftToRead != 0 || looped())) {
        _consumedSinceRead -= _halfBufferFloats;
        scheduleRead(_halfBufferFrames);
    }
    _readIndex = (_readIndex + samples) & mask();
    if (_available.load(std::memory_order_acquire) < samples) return false;
    _available.fetch_sub(samples, std::memory_order_acq_rel);
    const int64_t frames = int64_t(samples / _channels);
    if (looped()) {
        _playHead += frames;
        const int64_t loopLength = int64_t(_source->loopEnd) - int64_t(_source->loopStart);
        while (_playHead >= int64_t(_source->loopEnd) && loopLength > 0) _playHead -= loopLength;
        return true;
    }
    _playHead += _reverse ? -frames : frames;
    if (_samplesLeftToPlay > samples) {
        _samplesLeftToPlay -= samples;
        return true;
    }
    _samplesLeftToPlay = 0;
    return false;
}

void SampleStreamer::ensureSamplesAvailable(unsigned samples) {
    while (available() < samples && pendingReads() != 0) Poco::Thread::sleep(1);
    const uint64_t have = available();
    if (have >= samples) return;
    // No read is pending, so the streaming thread is not writing. What is
    // missing plays as silence, and the ring's write side
    // moves past it so that later reads land after it, not behind the
    // player.
    // Past the end of the data the padding is the sample's own silence; only
    // data still to come counts as an underrun.
    if (_samplesLeftToRead != 0 || looped()) ++_underruns;
    // Whole frames, so that the write side stays on a frame boundary.
    const size_t missing = (size_t(samples - have) + _channels - 1) / _channels * _channels;
    size_t w = _writeIndex.load(std::memory_order_relaxed);
    float* ring = _storage.get();
    for (size_t i = 0; i < missing; ++i) ring[(w + i) & mask()] = 0.0f;
    w = (w + missing) & mask();
    _writeIndex.store(w, std::memory_order_release);
    _available.fetch_add(missing, std::memory_order_acq_rel);
}

// ---- SampleStreamerThread ----------------------------------------------------------

SampleStreamerThread::SampleStreamerThread() : _activity(this, &SampleStreamerThread::runActivity) {
    _activity.start(Corvane::ThreadPool::instance().getPool());
}

SampleStreamerThread::~SampleStreamerThread() {
    _activity.stop();
    _wake.set();
    _activity.wait();
}

bool SampleStreamerThread::requestLoad(SampleStreamer* streamer, unsigned long frames) {
    bool queued;
    {
        Poco::ScopedLock<Poco::FastMutex> guard(_writers);
        queued = _requests.push(std::make_pair(streamer, frames));
        if (queued) _queued.fetch_add(1, std::memory_order_acq_rel);
    }
    if (!queued) _dropped.fetch_add(1, std::memory_order_relaxed);
    _wake.set();
    return queued;
}

void SampleStreamerThread::drain() {
    for (int i = 0; i < 2000 && !_paused.load(std::memory_order_acquire) &&
                    _served.load(std::memory_order_acquire) != _queued.load(std::memory_order_acquire);
         ++i) {
        _wake.set();
        Poco::Thread::sleep(1);
    }
}

void SampleStreamerThread::pause(bool paused) {
    _paused.store(paused, std::memory_order_release);
    _wake.set();
}

void SampleStreamerThread::runActivity() {
    Poco::Thread* self = Poco::Thread::current();
    if (self) self->setPriority(Poco::Thread::PRIO_HIGHEST);
    while (!_activity.isStopped()) {
        _wake.wait();
        if (_activity.isStopped()) break;
        std::pair<SampleStreamer*, unsigned long> request;
        while (!_paused.load(std::memory_order_acquire) && _requests.pop(request)) {
            if (request.first) request.first->updateFromStreamerThread(request.second);
            _served.fetch_add(1, std::memory_order_acq_rel);
            if (!request.first) break;
            sched_yield();
        }
    }
}

}  // namespace Vyk
