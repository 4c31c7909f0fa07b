#include "src/products/vykEngine/sampler/sampleStreamer.h"

#include "xplatform/CrossPlatform.h"

#include "src/products/vykEngine/sampler/sampleDataSource.h"

#include <sys/mman.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace Vyk {

namespace {

std::atomic<uint64_t> allUnderruns{0};

constexpr size_t kRingBytes = SampleStreamer::kRingSize * sizeof(float);

double nowSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

}  // namespace

// ---- WarmRingStore ----------------------------------------------------------------

static_assert(WarmRingStore::kRingBytes == kRingBytes, "the store's rings are the streamers' rings");
static_assert(WarmRingStore::kRings > 0, "the store holds at least one ring");

WarmRingStore::WarmRingStore() {
    // Untouched: the rings take memory only once warmed.
    void* memory = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    _memory = static_cast<float*>(memory);
    for (size_t i = 0; i < kRings; ++i) {
        _states[i].store(kCold, std::memory_order_relaxed);
        _since[i].store(0.0, std::memory_order_relaxed);
    }
}

WarmRingStore::~WarmRingStore() { munmap(_memory, kBytes); }

WarmRingStore& WarmRingStore::instance() {
    static WarmRingStore* const store = new WarmRingStore();
    return *store;
}

double WarmRingStore::clock() { return nowSeconds(); }

void WarmRingStore::setDemand(const void* owner, size_t rings) {
    Corvane::Mutex::ScopedLock guard(_demandsMutex);
    auto it = std::find_if(_demands.begin(), _demands.end(),
                           [owner](const std::pair<const void*, size_t>& d) { return d.first == owner; });
    if (it == _demands.end()) {
        if (rings == 0) return;
        _demands.emplace_back(owner, rings);
    } else if (rings == 0) {
        _demands.erase(it);
    } else {
        it->second = rings;
    }
    size_t total = 0;
    for (const auto& d : _demands) total += d.second;
    total = std::min(total, kRings);
    // Rings the demand no longer covers rest from now on.
    const size_t before = _demand.load(std::memory_order_acquire);
    if (total < before) _demandFell.store(clock(), std::memory_order_release);
    if (total > before) _demandRose.store(clock(), std::memory_order_release);
    _demand.store(total, std::memory_order_release);
}

size_t WarmRingStore::count(State state) const {
    size_t n = 0;
    for (size_t i = 0; i < kRings; ++i) n += _states[i].load(std::memory_order_acquire) == state;
    return n;
}

size_t WarmRingStore::warmRings() const {
    size_t n = 0;
    for (size_t i = 0; i < kRings; ++i) {
        const int state = _states[i].load(std::memory_order_acquire);
        n += state == kWarming || state == kWarm || state == kTaken;
    }
    return n;
}

bool WarmRingStore::warmOne(double now) {
    if (now - _demandRose.load(std::memory_order_acquire) < kWarmAfterSeconds || !wantsWarming()) return false;
    for (size_t i = 0; i < kRings; ++i) {
        int expected = kCold;
        if (!_states[i].compare_exchange_strong(expected, kWarming, std::memory_order_acq_rel)) continue;
        // One write per page: the system gives the page (zeroed) at the
        // first write, which is what costs.
        volatile char* bytes = reinterpret_cast<volatile char*>(ring(int(i)));
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        for (size_t b = 0; b < kRingBytes; b += page) bytes[b] = 0;
        _since[i].store(clock(), std::memory_order_relaxed);
        _warmed.fetch_add(1, std::memory_order_acq_rel);
        _states[i].store(kWarm, std::memory_order_release);
        return true;
    }
    return false;
}

int WarmRingStore::take() {
    for (size_t i = 0; i < kRings; ++i) {
        int expected = kWarm;
        if (_states[i].load(std::memory_order_relaxed) == kWarm &&
            _states[i].compare_exchange_strong(expected, kTaken, std::memory_order_acq_rel))
            return int(i);
    }
    return -1;
}

void WarmRingStore::giveBack(int index) {
    if (index < 0 || size_t(index) >= kRings) return;
    _since[index].store(clock(), std::memory_order_relaxed);
    _states[index].store(kWarm, std::memory_order_release);
}

void WarmRingStore::releaseRested(double now, bool all) {
    const size_t warm = warmRings();
    const size_t wanted = demand();
    if (warm <= wanted) return;
    size_t excess = warm - wanted;
    const double fell = _demandFell.load(std::memory_order_acquire);
    for (size_t i = 0; i < kRings && excess > 0; ++i) {
        if (_states[i].load(std::memory_order_acquire) != kWarm) continue;
        const double since = std::max(fell, _since[i].load(std::memory_order_relaxed));
        if (!all && now - since < kRestSeconds) continue;
        int expected = kWarm;
        if (!_states[i].compare_exchange_strong(expected, kReleasing, std::memory_order_acq_rel)) continue;
        madvise(ring(int(i)), kRingBytes, MADV_DONTNEED);
        _states[i].store(kCold, std::memory_order_release);
        --excess;
    }
}

// ---- SampleStreamer ----------------------------------------------------------------

SampleStreamer::SampleStreamer()
    : _thread(&SampleStreamerThread::instance()), _store(&WarmRingStore::instance()) {
    // Untouched pages: the system gives them memory at the first write.
    void* memory = mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    _ownRing = _ring = static_cast<float*>(memory);
}

SampleStreamer::~SampleStreamer() {
    // The streaming thread may still be writing into the ring: wait for the
    // requests already queued.
    if (SampleStreamerThread* thread = *SampleStreamerThread::getInstancePtr(true))
        thread->waitUntil([this] { return pendingReads() == 0; }, std::chrono::steady_clock::time_point::max());
    returnRing();
    munmap(_ownRing, kRingBytes);
}

void SampleStreamer::returnRing() {
    if (_taken < 0) return;
    _store->giveBack(_taken);
    _taken = -1;
    _ring = _ownRing;
}

void SampleStreamer::setDataSource(SampleDataSource* source, CompletionCallback* callback) {
    _source = source;
    _callback.store(callback, std::memory_order_release);
    takeLoop();
}

void SampleStreamer::takeLoop() {
    _looped = _source && !_reverse && _source->loopStart != _source->loopEnd;
    _loopStartFrame = _looped ? int64_t(_source->loopStart) : 0;
    _loopEndFrame = _looped ? int64_t(_source->loopEnd) : 0;
}

uint64_t SampleStreamer::totalUnderruns() { return allUnderruns.load(std::memory_order_relaxed); }

namespace {
// Underruns told in the log so far, and when the last line was written
// (kNever: none yet).
constexpr uint64_t kNever = ~uint64_t(0);
std::atomic<uint64_t> loggedUnderruns{0};
std::atomic<uint64_t> lastUnderrunLogMs{kNever};
}  // namespace

std::string SampleStreamer::logUnderruns(uint64_t nowMs) {
    const uint64_t total = totalUnderruns();
    const uint64_t logged = loggedUnderruns.load(std::memory_order_relaxed);
    if (total <= logged) return std::string();
    uint64_t last = lastUnderrunLogMs.load(std::memory_order_relaxed);
    if (last != kNever && nowMs - last < kUnderrunLogIntervalMs) return std::string();
    // One caller writes a due line.
    if (!lastUnderrunLogMs.compare_exchange_strong(last, nowMs, std::memory_order_relaxed)) return std::string();
    loggedUnderruns.store(total, std::memory_order_relaxed);
    const std::string line = "Sample streaming fell behind the disk " + std::to_string(total) +
                             " times in this session (" + std::to_string(total - logged) +
                             " since the last report); those notes had gaps of silence.";
    CrossPlatformLogMessage(line.c_str());
    return line;
}

uint64_t SampleStreamer::available() const {
    const uint64_t written = _written.load(std::memory_order_acquire);
    return written > _consumed ? written - _consumed : 0;
}

uint64_t SampleStreamer::samplesLeftToPlay() const {
    if (looped()) return _total;
    return _total > _consumed ? _total - _consumed : 0;
}

uint64_t SampleStreamer::samplesLeftToRead() const {
    if (looped()) return 0;
    return _total > _requested ? _total - _requested : 0;
}

void SampleStreamer::start(unsigned frame, const float* head, long headFrames, bool reverse, long loopFrom,
                           long loopTo) {
    _starts.fetch_add(1, std::memory_order_acq_rel);
    _thread->followCaller();
    _inMemory = false;
    _loopFrom = _loopTo = 0;
    _reverse = reverse;
    takeLoop();
    _underruns = 0;
    _consumed = 0;
    _firstRead = true;
    _channels = _source ? std::max<size_t>(1, _source->getNumChannels()) : 1;
    _playHead = frame;
    _head = nullptr;
    _headSamples = 0;
    _written.store(0, std::memory_order_relaxed);
    _requested = 0;
    _total = 0;
    if (!_source) return;

    // The frames to play: up to the end of the range (forward), down to its
    // start (reverse).
    uint64_t frames;
    uint64_t headUsed = head ? uint64_t(std::max(0L, headFrames)) : 0;
    if (reverse) {
        const uint64_t low = _source->startFrame;
        frames = frame > low ? frame - low : 0;
        headUsed = std::min(headUsed, frames);
        _source->seek(size_t(frame - headUsed));
    } else {
        const uint64_t end = _source->endFrame ? _source->endFrame : _source->getNumFrames();
        frames = end > frame ? end - frame : 0;
        if (!looped()) headUsed = std::min(headUsed, frames);
        _source->seek(size_t(frame + headUsed));
    }
    _total = frames * _channels;
    if (headUsed > 0) {
        _head = head;
        _headSamples = headUsed * _channels;
    }
    if (!reverse && looped() && loopFrom >= 0 && loopTo > loopFrom && head &&
        uint64_t(headFrames) >= uint64_t(loopTo) + kMaxWindowFrames) {
        // The loop plays from the head: every window lies in it.
        _inMemory = true;
        _head = head;
        _headSamples = uint64_t(headFrames) * _channels;
        _loopFrom = uint64_t(loopFrom) * _channels;
        _loopTo = uint64_t(loopTo) * _channels;
    } else if (!reverse && !looped() && _headSamples >= _total) {
        _inMemory = true;
    }
    if (!_inMemory && _taken < 0 && !_ringDirty.load(std::memory_order_acquire)) {
        // The own ring has no pages: a warm one of the store, when it has
        // one, spares the first lap a page fault per 4 KB.
        const int taken = _store->take();
        if (taken >= 0) {
            _taken = taken;
            _ring = _store->ring(taken);
        }
    }
    _requested = _headSamples;
    _written.store(_headSamples, std::memory_order_release);
    scheduleMore();
}

void SampleStreamer::scheduleMore() {
    if (!_source || _inMemory || pendingReads() != 0) return;
    const bool loop = looped();
    if (!loop && _requested >= _total) return;
    // Asked for ahead of the play position: at most kAheadFrames, and at
    // most half of what the ring holds of the sample's channels, so that a
    // read never writes over frames still to be played.
    const uint64_t capacity = kRingSize / _channels;
    const bool firstLap = _requested - _headSamples < kRingSize;
    const uint64_t ahead =
        (firstLap ? std::min<uint64_t>(kFirstLapAheadFrames, capacity / 4) : std::min<uint64_t>(kAheadFrames, capacity / 2)) *
        _channels;
    // While the head plays, what is kept ahead counts from its end: the
    // first read is asked for at the start, so that it has the whole head's
    // time to arrive (the reads after a cold start are the slowest), and the
    // ring, which holds only what follows the head, still never gets more
    // than `ahead` of unplayed frames.
    const uint64_t limit = std::max(_consumed, _headSamples) + ahead;
    if (_requested >= limit) return;
    const uint64_t room = (limit - _requested) / _channels;
    const uint64_t left = loop ? UINT64_MAX : (_total - _requested) / _channels;
    // At most half of what is asked ahead, so that a read is asked for
    // while as much again is still to be played.
    const uint64_t want = std::min<uint64_t>(_firstRead ? kFirstReadFrames : kReadFrames, ahead / _channels / 2);
    // A whole read, or the rest of the range.
    if (room < std::min(want, left)) return;
    const size_t frames = size_t(std::min({want, room, left}));
    if (frames == 0) return;
    _pendingReads.fetch_add(1, std::memory_order_acq_rel);
    if (!_thread->requestLoad(this, frames)) {
        _pendingReads.fetch_sub(1, std::memory_order_acq_rel);
        return;
    }
    _requested += uint64_t(frames) * _channels;
    _firstRead = false;
}

size_t SampleStreamer::readBlock(size_t frames) {
    if (!_source || frames == 0) return 0;
    const uint64_t written = _written.load(std::memory_order_relaxed);
    const size_t w = size_t(written - _headSamples) & (kRingSize - 1);
    const size_t f1 = std::min(frames, (kRingSize - w) / _channels);
    if (_taken < 0) _ringDirty.store(true, std::memory_order_relaxed);
    size_t delivered = _source->getSamplesWithLoop(_ring + w, f1);
    if (f1 < frames) delivered += _source->getSamplesWithLoop(_ring, frames - f1);
    _written.store(written + uint64_t(frames) * _channels, std::memory_order_release);
    return delivered;
}

bool SampleStreamer::scheduleRelease() {
    _pendingReads.fetch_add(1, std::memory_order_acq_rel);
    if (_thread->requestRelease(this)) return true;
    _pendingReads.fetch_sub(1, std::memory_order_acq_rel);
    return false;
}

bool SampleStreamer::markHandBack() {
    // One atomic step: the streaming thread's last read either ended before
    // (no read pending: the caller completes) or sees the mark (it calls).
    if ((_pendingReads.fetch_or(kHandBackServed, std::memory_order_acq_rel) & kCountMask) != 0) return false;
    _pendingReads.fetch_and(~kHandBackServed, std::memory_order_acq_rel);
    return true;
}

void SampleStreamer::updateFromStreamerThread(size_t frames, bool handBack) {
    if (!handBack && _source && frames != 0) readBlock(frames);
    // Taken before the count goes down: from then on the streamer may be
    // gone (its owner waits only for the count). The callback's object, a
    // pooled player, outlives it.
    CompletionCallback* callback = _callback.load(std::memory_order_acquire);
    // The count and the mark of a served hand-back change in one step, so
    // that a hand-back queued by the audio thread just after a read took the
    // count to zero is not answered by that read: the callback comes only
    // once the hand-back itself has been served and no read is pending, and
    // the streamer is not touched after the count reached zero.
    int before = _pendingReads.load(std::memory_order_acquire);
    int after = 0;
    do {
        after = before - 1;
        if (handBack) after |= kHandBackServed;
        if (after == kHandBackServed) after = 0;
    } while (!_pendingReads.compare_exchange_weak(before, after, std::memory_order_acq_rel, std::memory_order_acquire));
    const bool completed = after == 0 && (handBack || (before & kHandBackServed) != 0);
    if (completed && callback) callback->whenStreamingCompleted();
}

void SampleStreamer::releaseRing() {
    if (!_ringDirty.exchange(false, std::memory_order_acq_rel)) return;
    madvise(_ownRing, kRingBytes, MADV_DONTNEED);
}

bool SampleStreamer::advance(unsigned samples) {
    _consumed += samples;
    const int64_t frames = int64_t(samples / _channels);
    if (looped()) {
        _playHead += frames;
        const int64_t loopLength = _loopEndFrame - _loopStartFrame;
        while (_playHead >= _loopEndFrame && loopLength > 0) _playHead -= loopLength;
        scheduleMore();
        return true;
    }
    _playHead += _reverse ? -frames : frames;
    scheduleMore();
    return _consumed < _total;
}

void SampleStreamer::prefetch(size_t from, size_t frames) const {
    constexpr uint64_t kLine = 64 / sizeof(float);
    if (_inMemory) {
        // From the head, where the window will lie (a loop's lap mapped
        // back as window() maps it): the head is shared and read by every
        // player of the sample at its own place, so the lines a render
        // reads next are seldom in the nearer caches.
        uint64_t s0 = _consumed + uint64_t(from) * _channels;
        if (_loopTo != 0 && s0 >= _loopTo) s0 = _loopFrom + (s0 - _loopTo) % (_loopTo - _loopFrom);
        const uint64_t s1 = std::min(s0 + uint64_t(frames) * _channels, _headSamples);
        for (uint64_t s = s0; s < s1; s += kLine) __builtin_prefetch(_head + s);
        if (s1 > s0) __builtin_prefetch(_head + (s1 - 1));
        return;
    }
    const uint64_t s0 = std::max(_consumed + uint64_t(from) * _channels, _headSamples);
    const uint64_t s1 = std::min(_consumed + uint64_t(from + frames) * _channels,
                                 _written.load(std::memory_order_relaxed));
    for (uint64_t s = s0; s < s1; s += kLine)
        __builtin_prefetch(_ring + (size_t(s - _headSamples) & (kRingSize - 1)));
    if (s1 > s0) __builtin_prefetch(_ring + (size_t(s1 - 1 - _headSamples) & (kRingSize - 1)));
}

float SampleStreamer::sampleAt(uint64_t s, uint64_t written) const {
    if (s < _headSamples) return _reverse ? _head[_headSamples - 1 - s] : _head[s];
    if (s < written) return _ring[size_t(s - _headSamples) & (kRingSize - 1)];
    return 0.0f;
}

bool SampleStreamer::missing(uint64_t end, uint64_t written) const {
    if (end <= written) return false;
    return looped() || written < _total;
}

void SampleStreamer::waitFor(uint64_t end) {
    // Offline: no deadline, so the reads are waited for, however long the
    // streaming thread takes to come round to them (many streams ahead of
    // this one, a busy machine), woken as it serves. Only a thread that has
    // served nothing for two seconds (a read stuck on a dead disk) is given
    // up on, so that it cannot hang the render.
    for (;;) {
        if (!missing(end, _written.load(std::memory_order_acquire))) return;
        if (pendingReads() == 0) {
            scheduleMore();
            if (pendingReads() == 0) return;  // nothing more can come now
        }
        const uint64_t servedBefore = _thread->served();
        const bool done = _thread->waitUntil(
            [&] { return pendingReads() == 0 || !missing(end, _written.load(std::memory_order_acquire)); },
            std::chrono::steady_clock::now() + std::chrono::seconds(2));
        if (!done && _thread->served() == servedBefore) return;
    }
}

SampleStreamer::Window SampleStreamer::window(size_t frames, size_t first, size_t second, float* scratch, bool wait) {
    if (_inMemory && _loopTo != 0) {
        // Past the loop's end the stream is the loop again: the same samples
        // of the head, and the window (at most kMaxWindowFrames) ends before
        // the head does.
        uint64_t s = _consumed;
        if (s >= _loopTo) s = _loopFrom + (s - _loopTo) % (_loopTo - _loopFrom);
        return Window{_head + s, _channels, first, second};
    }
    const uint64_t s0 = _consumed;
    const uint64_t s1 = s0 + uint64_t(frames) * _channels;
    if (!_reverse && s1 <= _headSamples) return Window{_head + s0, _channels, first, second};
    uint64_t written = _written.load(std::memory_order_acquire);
    if (wait && missing(s1, written)) {
        waitFor(s1);
        written = _written.load(std::memory_order_acquire);
    }
    if (s0 >= _headSamples && s1 <= written) {
        const size_t index = size_t(s0 - _headSamples) & (kRingSize - 1);
        if (index + (s1 - s0) <= kRingSize) return Window{_ring + index, _channels, first, second};
    }
    // Across the end of the head or of the ring, backwards through the
    // head, or short of data: the two channels gathered.
    if (missing(s1, written)) {
        ++_underruns;
        allUnderruns.fetch_add(1, std::memory_order_relaxed);
    }
    const bool mono = _channels == 1;
    uint64_t s = s0;
    if (mono) {
        for (size_t i = 0; i < frames; ++i, ++s) scratch[i] = sampleAt(s, written);
        return Window{scratch, 1, 0, 0};
    }
    for (size_t i = 0; i < frames; ++i, s += _channels) {
        scratch[2 * i] = sampleAt(s + first, written);
        scratch[2 * i + 1] = sampleAt(s + second, written);
    }
    return Window{scratch, 2, 0, 1};
}

// ---- SampleStreamerThread ----------------------------------------------------------

namespace {

// Below the host's audio thread that plays the streams, at the highest
// priority that leaves (the default scheduling until a stream first starts,
// or where the system allows no real-time priorities).
Corvane::WorkerThread::Options streamingOptions() {
    Corvane::WorkerThread::Options options;
    options.name = "sample streamer";
    options.priority = Corvane::WorkerThread::Priority::kBelowAudioThread;
    options.stepsBelow = 1;
    options.period = std::chrono::seconds(1);
    return options;
}

}  // namespace

SampleStreamerThread::SampleStreamerThread() : _worker(startWorker()) {
    _constructed.store(true, std::memory_order_release);
    wake();
}

Corvane::WorkerThread& SampleStreamerThread::startWorker() {
    // The store whose rings the streams take is made before anything is served.
    WarmRingStore::instance();
    return Corvane::ThreadPool::instance().start(streamingOptions(), [this] { serve(); });
}

SampleStreamerThread::~SampleStreamerThread() {
    // Joined: the thread has left every call of ours before the object goes.
    // (The pool, made before this object, goes after it.)
    if (Corvane::ThreadPool* pool = *Corvane::ThreadPool::getInstancePtr(true)) pool->stop(_worker);
    // No thread gives back the rings nobody wants any more: they go now.
    WarmRingStore::instance().releaseRested(nowSeconds(), true);
}

void SampleStreamerThread::wake() { _worker.wake(); }

bool SampleStreamerThread::counted(bool queued) {
    if (!queued) _dropped.fetch_add(1, std::memory_order_relaxed);
    wake();
    return queued;
}

bool SampleStreamerThread::push(const Request& request) { return counted(_requests.push(request)); }

bool SampleStreamerThread::requestRelease(SampleStreamer* streamer) { return counted(_releases.push(streamer)); }

bool SampleStreamerThread::requestLoad(SampleStreamer* streamer, unsigned long frames) {
    Request r;
    r.streamer = streamer;
    r.frames = frames;
    return push(r);
}

bool SampleStreamerThread::requestHeadRelease(const void* head) {
    Request r;
    r.head = head;
    return push(r);
}

void SampleStreamerThread::requestTopUp() {
    if (!_topUpAsked.exchange(true, std::memory_order_acq_rel)) wake();
}

void SampleStreamerThread::rest(SampleStreamer* streamer) {
    streamer->returnRing();
    Corvane::Mutex::ScopedLock guard(_restingMutex);
    _resting.push_back(Resting{streamer, streamer->starts(), nowSeconds()});
}

void SampleStreamerThread::requestRingRelease() {
    _releaseAsked.store(true, std::memory_order_release);
    wake();
}

size_t SampleStreamerThread::restingRings() const {
    Corvane::Mutex::ScopedLock guard(_restingMutex);
    return _resting.size();
}

void SampleStreamerThread::forgetResting() {
    Corvane::Mutex::ScopedLock guard(_restingMutex);
    _resting.clear();
}

void SampleStreamerThread::releaseRested(bool all) {
    WarmRingStore::instance().releaseRested(nowSeconds(), all);
    Corvane::Mutex::ScopedLock guard(_restingMutex);
    if (_resting.empty()) return;
    const double now = nowSeconds();
    size_t kept = 0;
    for (const Resting& r : _resting) {
        if (!all && now - r.since < kRestSeconds) {
            _resting[kept++] = r;
            continue;
        }
        // A ring that started again is in use: its reads are served on this
        // thread after this, so giving back pages it has not written yet is
        // harmless, and pages it has written are not given back.
        if (r.streamer->starts() == r.starts) r.streamer->releaseRing();
    }
    _resting.resize(kept);
}

void SampleStreamerThread::addMaintained(Maintained* maintained) {
    Corvane::Mutex::ScopedLock guard(_maintainedMutex);
    _maintained.push_back(maintained);
}

void SampleStreamerThread::removeMaintained(Maintained* maintained) {
    Corvane::Mutex::ScopedLock guard(_maintainedMutex);
    _maintained.erase(std::remove(_maintained.begin(), _maintained.end(), maintained), _maintained.end());
}

void SampleStreamerThread::topUp() {
    if (_paused.load(std::memory_order_acquire) || !_topUpAsked.exchange(false, std::memory_order_acq_rel)) return;
    {
        Corvane::Mutex::ScopedLock guard(_maintainedMutex);
        for (Maintained* m : _maintained) m->topUp();
    }
    _worker.progressed();
}

void SampleStreamerThread::drain() {
    // Every request queued so far woke the thread, and a run after a wake
    // serves all that waits: the requests are done once the thread has run
    // after the wakes made until now (whatever other players queue
    // meanwhile). The hand-backs of a thousand players take seconds on a
    // loaded machine, and a pool that went before they were served would be
    // reached by them: the wait goes on while the thread serves, and gives
    // up only once it has served nothing for two seconds (a read stuck on a
    // dead disk). A paused thread serves nothing: no wait.
    if (_paused.load(std::memory_order_acquire)) return;
    _draining.fetch_add(1, std::memory_order_acq_rel);
    (void)_worker.drain(std::chrono::seconds(2));
    _draining.fetch_sub(1, std::memory_order_acq_rel);
}

void SampleStreamerThread::pause(bool paused) {
    _paused.store(paused, std::memory_order_release);
    wake();
}

double SampleStreamerThread::cpuSeconds() const { return _worker.cpuSeconds(); }

void SampleStreamerThread::serve() {
    // Woken by requests, or once a second to give resting rings back.
    if (!_constructed.load(std::memory_order_acquire) || _worker.stopping()) return;
    releaseRested(_releaseAsked.exchange(false, std::memory_order_acq_rel));
    topUp();
    Request request;
    SampleStreamer* released = nullptr;
    // A serve serves what waited when it began (each ring is first in, first
    // out, and this thread alone takes from them), hand-backs first; what
    // comes meanwhile woke the thread again and is the next serve's. Players
    // that keep asking (an offline render runs faster than real time) would
    // otherwise keep one serve going for ever, and a drain, which waits for
    // the serves under way, would never end.
    const uint32_t releasesWaiting = _releases.size(), requestsWaiting = _requests.size();
    uint32_t releasesServed = 0, requestsServed = 0;
    while (!_paused.load(std::memory_order_acquire)) {
        if (releasesServed < releasesWaiting && _releases.pop(released)) {
            ++releasesServed;
            released->updateFromStreamerThread(0, true);
        } else if (requestsServed < requestsWaiting && _requests.pop(request)) {
            ++requestsServed;
            if (request.streamer)
                request.streamer->updateFromStreamerThread(request.frames);
            else if (request.head)
                SamplePreloader::releaseHold(static_cast<const SamplePreloader::PreloadedData*>(request.head));
        } else {
            break;
        }
        _served.fetch_add(1, std::memory_order_acq_rel);
        // Whoever waits for a read, a hand-back or a drain looks again.
        _worker.progressed();
        topUp();
        // Other threads get the processor between requests, but for a
        // drain's: on a busy machine each yield can cost a whole time slice,
        // and a preset load (holding the UI lock) waits for the drain.
        if (_draining.load(std::memory_order_acquire) == 0) sched_yield();
    }
}

}  // namespace Vyk
