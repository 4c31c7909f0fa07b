#pragma once
// Disk streaming of playing samples.
//
// Every sample player owns a SampleStreamer: a ring of 2^18 floats that its
// data source fills ahead of playback. The player reads the ring in place
// (masked indexes) and reports what it consumed (advance); whenever half a
// ring has been consumed the streamer asks the one process-wide
// SampleStreamerThread for the next half. A player starts from the
// preloaded head of its sample (SamplePreloader) and so never waits for the
// disk at its start; without a head the first half ring is read at once on
// the calling thread.
//
// Threads. Audio thread: start, advance (which queues reads), the wait of
// ensureSamplesAvailable (sleeps of 1 ms while a read of this streamer is
// pending; then what is still missing is played as silence and counted as
// an underrun). Streaming thread: the reads (readBlock) and the completion
// callback, called when the last pending read of the streamer is done. The
// ring has one producer and one consumer; `available` changes by atomic add
// and subtract only; at most one read per streamer is queued or being
// served. The request ring has many writers (every player of every
// instance), serialised by a mutex, and the streaming thread as its only
// reader; a request that finds it full is dropped and counted.

#include "patterns/LockFreeQueue.h"
#include "patterns/Singleton.h"

#include <Poco/Activity.h>
#include <Poco/Event.h>
#include <Poco/Mutex.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace Vyk {

class SampleDataSource;
class SampleStreamerThread;

class SampleStreamer {
public:
    static constexpr unsigned kStreamingBufferNumBits = 18;
    static constexpr size_t kRingSize = size_t(1) << kStreamingBufferNumBits;

    // Told by the streaming thread when the streamer's last pending read is
    // done (on the streaming thread).
    class CompletionCallback {
    public:
        virtual ~CompletionCallback() = default;
        virtual void whenStreamingCompleted() = 0;
    };

    // Allocates the ring; takes the shared streaming thread, creating it on
    // first use (so the first streamer must be made on the UI thread).
    SampleStreamer();
    // Waits for the reads still pending.
    virtual ~SampleStreamer();
    SampleStreamer(const SampleStreamer&) = delete;
    SampleStreamer& operator=(const SampleStreamer&) = delete;

    void setDataSource(SampleDataSource* source, CompletionCallback* callback);
    SampleDataSource* getDataSource() const { return _source; }

    // Prepares playback from `frame` (forward), or backward from `frame`
    // down to the source's start frame (reverse). `preloaded` holds
    // `preloadedFrames` frames stored forward: from `frame` on (forward) or
    // the frames just before `frame` (reverse). Without them the first half
    // ring is read at once. Audio thread.
    void start(unsigned frame, const float* preloaded, long preloadedFrames, bool reverse);
    // The player consumed `samples` samples (frames × channels). False when
    // the sample has ended or the ring ran dry. Audio thread.
    bool advance(unsigned samples);
    // Makes `samples` samples available: waits while a read is pending, then
    // pads what is missing with silence. Audio thread.
    void ensureSamplesAvailable(unsigned samples);
    // Fills the ring with `frames` frames from the source; the frames the
    // source delivered.
    size_t readBlock(size_t frames);
    // Queues a read of `frames` frames for the streaming thread.
    void scheduleRead(size_t frames);
    // Queues a request without frames: the streaming thread then only calls
    // the completion callback (once every read before it is done). False
    // when the request ring is full.
    bool scheduleRelease();
    // The streaming thread's work for one request.
    void updateFromStreamerThread(size_t frames);
    int64_t getPlayHead() const { return _playHead; }

    // ---- Ring access for the player (audio thread) ----
    const float* ring() const { return _storage.get(); }
    size_t mask() const { return kRingSize - 1; }
    size_t readIndex() const { return _readIndex; }
    size_t writeIndex() const { return _writeIndex.load(std::memory_order_acquire); }
    uint64_t available() const { return _available.load(std::memory_order_acquire); }
    int pendingReads() const { return _pendingReads.load(std::memory_order_acquire); }
    uint64_t samplesLeftToPlay() const { return _samplesLeftToPlay; }
    uint64_t samplesLeftToRead() const { return _samplesLeftToRead; }
    size_t channels() const { return _channels; }
    size_t halfBufferFrames() const { return _halfBufferFrames; }
    // Times ensureSamplesAvailable had to pad with silence since start while
    // data was still to come.
    uint64_t underruns() const { return _underruns; }

private:
    bool looped() const;
    size_t prepareToRead(size_t frames);

    SampleDataSource* _source = nullptr;
    std::unique_ptr<float[]> _storage;
    std::atomic<size_t> _writeIndex{0};
    size_t _readIndex = 0;
    std::atomic<uint64_t> _available{0};
    size_t _channels = 1;
    size_t _capacityFrames = kRingSize;
    size_t _halfBufferFloats = kRingSize / 2;
    size_t _halfBufferFrames = kRingSize / 2;
    std::atomic<int> _pendingReads{0};
    uint64_t _samplesLeftToPlay = 0;
    uint64_t _samplesLeftToRead = 0;
    uint64_t _consumedSinceRead = 0;
    SampleStreamerThread* _thread = nullptr;
    std::atomic<CompletionCallback*> _callback{nullptr};
    int64_t _playHead = 0;
    bool _reverse = false;
    uint64_t _underruns = 0;
};

class SampleStreamerThread {
    CORVANE_SINGLETON(SampleStreamerThread)
public:
    static constexpr uint32_t kRequestRingSize = 1024;

    // Queues a request under the writers' mutex and wakes the thread; false
    // (dropped, counted) when the ring is full. Any thread.
    bool requestLoad(SampleStreamer* streamer, unsigned long frames);
    // Requests dropped because the ring was full, since the thread began.
    uint64_t droppedRequests() const { return _dropped.load(std::memory_order_relaxed); }
    // Requests waiting now.
    uint32_t waitingRequests() const { return _requests.size(); }

    // Holds the thread back from serving requests (tests fill the ring with
    // it); requests are still queued. Any thread.
    void pause(bool paused);
    // Waits (up to two seconds, not while paused) until every request queued
    // so far has been served, hand-backs of players included. The pools
    // call it before they go, so that nothing is handed back to a pool that
    // no longer exists. Not for the audio thread.
    void drain();

private:
    SampleStreamerThread();
    ~SampleStreamerThread();
    void runActivity();

    Poco::Event _wake{true};
    Corvane::LockFreeQueue<std::pair<SampleStreamer*, unsigned long>> _requests{kRequestRingSize};
    Poco::Activity<SampleStreamerThread> _activity;
    Poco::FastMutex _writers;
    std::atomic<uint64_t> _dropped{0};
    std::atomic<uint64_t> _queued{0};
    std::atomic<uint64_t> _served{0};
    std::atomic<bool> _paused{false};
};

}  // namespace Vyk
