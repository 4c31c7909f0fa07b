#pragma once
// Disk streaming of playing samples.
//
// Every sample player owns a SampleStreamer. A stream is the frames the
// player plays, in playing order: first the preloaded head of the sample
// (SamplePreloader), read where it lies in memory, then a ring of 2^17
// floats that the one process-wide SampleStreamerThread fills from the
// data source ahead of playback. The player asks for a window of the frames
// ahead of its play position (window), renders from it and reports what it
// consumed (advance), which queues the next read whenever the ring has room
// for one. At most one read per streamer is queued or being served.
//
// The audio thread never waits for the disk and never reads a file: a
// window whose frames have not arrived yet is completed with silence at
// once and counted as an underrun; the frames that arrive late are skipped,
// so the sample stays in time. Only a host rendering offline (no real-time
// deadline) may let a window wait for its reads.
//
// The ring's memory comes from the system untouched: it becomes resident
// when the streaming thread first writes into it, and is given back
// (releaseRing) a few seconds after the player has returned to its pool
// (SampleStreamerThread::rest), unless it plays again meanwhile, so rings
// cost memory only while they stream (and a few seconds after), and a
// player taken again soon (the pool hands out the one given back last
// first) finds its pages still there: the system gives a page more slowly
// than a disk read fills it.
//
// So that the first notes of a loaded preset do not wait for those pages,
// a stream whose own ring has none takes a warm ring (WarmRingStore) when
// the store has one, and gives it back when its player returns to the
// pool. The store keeps as many warm as the loaded presets may stream into
// at once.
//
// Reads are short and a stream asks for no more than it needs soon
// (kAheadFrames), so that the streaming thread, serving the streams in
// turn, comes round to each one often; the first read after the head is
// the shortest, so that many players starting at once are each served
// soon, and it is asked for at the start, while the whole head is still to
// play.
//
// Threads. Audio thread: start, window, advance (which queues reads).
// Streaming thread: the reads (readBlock), the completion callback (called
// once a player's hand-back has been served and no request of its streamer
// is pending any more), releaseRing
// and returnRing (also any thread while the streamer is idle and none of
// its reads can come, as in tests).
// The ring has one producer and one consumer; the producer publishes what
// it wrote with one atomic count. The request ring has many writers (every
// player of every instance, and the threads that let go of heads) and the
// streaming thread as its only reader; no writer takes a lock or waits for
// another (LockFreeMultiWriterQueue), so a note never waits behind another
// thread's request. It holds more requests than the players that may exist
// can make at once, so it never drops a hand-back.

#include "patterns/LockFreeMultiWriterQueue.h"
#include "patterns/ThreadSafety.h"
#include "patterns/Singleton.h"
#include "patterns/WorkerThread.h"
#include "src/vstkit/ThreadPool.h"
#include "src/products/vykEngine/Tunables.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Vyk {

class SampleDataSource;
class SampleStreamerThread;

// Warm rings for the streams that preset loads make likely: memory the
// system has already given (each page touched once), so that a stream
// starting with one never waits for a page the first time its ring is
// written. The rings lie in one region mapped when the store is made,
// untouched (kRings of them, kBytes in all): a ring is cold (no pages),
// warm in the store, or taken by a stream.
//
// Every sampler tells the store how many rings its preset may stream into
// at once (setDemand); a low-priority thread (the cache warmer) warms cold
// rings while fewer than the demands are warm. Rings beyond the demands
// keep their pages for kRestSeconds after they came back (or after the
// demand fell), then give them back, like a resting player's own ring.
//
// The store is made at its first use (the streaming thread's making, on
// the UI thread) and never goes: the streams, the warmer and the streaming
// thread reach it whichever of them goes first. The streaming thread gives
// back the pages of every ring beyond the demands when it goes.
//
// Threads: take on the audio thread (no lock, no wait: it looks at the
// rings' states); giveBack and releaseRested on the streaming thread (or
// any thread but the audio thread); warmOne on the warming thread;
// setDemand on any thread but the audio thread.
class WarmRingStore {
public:
    // The process's store (made at the first call: not on the audio thread).
    static WarmRingStore& instance();

    static constexpr size_t kRingBytes = (size_t(1) << Tunables::kStreamingBufferNumBits) * sizeof(float);
    static constexpr size_t kBytes = Tunables::kWarmRingStoreBytes;
    static constexpr size_t kRings = kBytes / kRingBytes;
    static constexpr double kRestSeconds = Tunables::kRingRestSeconds;

    WarmRingStore();
    ~WarmRingStore();
    WarmRingStore(const WarmRingStore&) = delete;
    WarmRingStore& operator=(const WarmRingStore&) = delete;

    // The rings `owner` may stream into at once (0: none any more). Not the
    // audio thread.
    void setDemand(const void* owner, size_t rings);
    // The sum of the demands, at most kRings.
    size_t demand() const { return _demand.load(std::memory_order_acquire); }
    // Whether fewer rings are warm (in the store or taken) than the demand.
    bool wantsWarming() const { return warmRings() < demand(); }
    // The warming waits this long after the demand last rose, so that it
    // does not take the processor and the memory system from the rest of
    // the load that raised it.
    static constexpr double kWarmAfterSeconds = 0.2;
    // Warms a cold ring and puts it in the store while wantsWarming, from
    // kWarmAfterSeconds after the demand last rose by `now` (clock()); false
    // when none was wanted (or not yet). The warming thread.
    bool warmOne(double now);
    // A warm ring of the store, now taken (its index), or -1 when the store
    // holds none. Audio thread; never waits.
    int take();
    // The ring's memory.
    float* ring(int index) const { return _memory + size_t(index) * (kRingBytes / sizeof(float)); }
    // Whether `memory` is one of the store's rings.
    bool holds(const float* memory) const { return memory >= _memory && memory < _memory + kBytes / sizeof(float); }
    // A taken ring comes back to the store, warm.
    void giveBack(int index);
    // Gives the pages of rings in the store beyond the demand back to the
    // system: those that rested kRestSeconds by `now` (clock()), or all of
    // them.
    void releaseRested(double now, bool all);
    // Warm rings in the store, rings taken, and warm rings in all.
    size_t stored() const { return count(kWarm); }
    size_t taken() const { return count(kTaken); }
    size_t warmRings() const;
    // Rings warmed since the store began (a ring taken from the store
    // costs none).
    uint64_t warmed() const { return _warmed.load(std::memory_order_acquire); }
    // The store's clock, in seconds.
    static double clock();

private:
    enum State : int { kCold, kWarming, kWarm, kTaken, kReleasing };
    size_t count(State state) const;

    float* _memory = nullptr;
    std::atomic<int> _states[kRings];
    // When each ring came to the store (warmed or given back).
    std::atomic<double> _since[kRings];
    // When the demand last fell, and last rose.
    std::atomic<double> _demandFell{0.0};
    std::atomic<double> _demandRose{0.0};
    std::atomic<size_t> _demand{0};
    std::atomic<uint64_t> _warmed{0};
    Corvane::Mutex _demandsMutex;
    std::vector<std::pair<const void*, size_t>> _demands GUARDED_BY(_demandsMutex);
};

class SampleStreamer {
public:
    static constexpr unsigned kStreamingBufferNumBits = Tunables::kStreamingBufferNumBits;
    static constexpr size_t kRingSize = size_t(1) << kStreamingBufferNumBits;
    // The first read after the head, and every later one at most, in frames.
    static constexpr size_t kFirstReadFrames = Tunables::kFirstReadFrames;
    static constexpr size_t kReadFrames = Tunables::kReadFrames;
    // Frames asked for ahead of the play position (of the head's end while
    // the head plays) at most (fewer when the ring holds fewer frames of the
    // sample's channels: half of them). On
    // the ring's first lap, whose pages the system has yet to give (which
    // costs more than the reading), kFirstLapAheadFrames (a quarter of the
    // ring at most), so that many players starting at once do not all fill
    // their rings at once.
    static constexpr size_t kAheadFrames = Tunables::kAheadFrames;
    static constexpr size_t kFirstLapAheadFrames = Tunables::kFirstLapAheadFrames;
    // The most frames one window spans; a window's scratch holds two
    // channels of that many.
    static constexpr size_t kMaxWindowFrames = 1024;
    static constexpr size_t kScratchFloats = 2 * kMaxWindowFrames;

    // Told on the streaming thread when the streamer's last pending request
    // is done and a hand-back (scheduleRelease) was among those served
    // (never for reads alone): after pendingReads() fell to zero, so whoever waits for that
    // count alone may see it while the call still runs. The callback's
    // object must outlive the streamer, and a callback that queues a request
    // on its streamer must keep it alive until that request is answered (a
    // player does both: its pool, which drains the thread first, holds it).
    class CompletionCallback {
    public:
        virtual ~CompletionCallback() = default;
        virtual void whenStreamingCompleted() = 0;
    };

    // What a render reads: frame i at data + i * stride; the two channels to
    // play at first and second inside a frame (both 0 for one channel).
    struct Window {
        const float* data;
        size_t stride;
        size_t first;
        size_t second;
    };

    // Maps the ring (untouched); takes the shared streaming thread, creating
    // it on first use (so the first streamer must be made on the UI thread).
    SampleStreamer();
    // Waits for the requests still pending, gives a warm ring it holds back
    // to the store, then unmaps its own ring.
    virtual ~SampleStreamer();
    SampleStreamer(const SampleStreamer&) = delete;
    SampleStreamer& operator=(const SampleStreamer&) = delete;

    void setDataSource(SampleDataSource* source, CompletionCallback* callback);
    SampleDataSource* getDataSource() const { return _source; }

    // Prepares playback from `frame` (forward), or backward from `frame`
    // down to the source's start frame (reverse). `head` holds `headFrames`
    // frames stored forward: from `frame` on (forward) or the frames just
    // before `frame` (reverse); it must stay valid while the stream plays.
    // Reads nothing itself: the first read after the head is queued. A
    // forward stream whose head holds it whole (a resident sample) reads
    // nothing at all; with `loopFrom` ≥ 0 the head holds a looped stream:
    // its frames up to `loopTo`, where the loop that began at `loopFrom`
    // ends, and enough of the next lap for a window after it; the stream
    // then plays the loop from the head for ever. A stream that reads into
    // its ring takes a warm one from the store when its own has no pages
    // and it holds none yet. Audio thread.
    void start(unsigned frame, const float* head, long headFrames, bool reverse, long loopFrom = -1,
               long loopTo = -1);
    // Whether the stream plays from memory alone.
    bool inMemory() const { return _inMemory; }
    // The `frames` frames (at most kMaxWindowFrames) from the play position
    // on, with the channels `first` and `second` (both 0 for one channel):
    // straight from the head or the ring where they lie in one piece there,
    // otherwise gathered into `scratch` (kScratchFloats) with silence for
    // what has not arrived; a window that lacks frames still to come counts
    // as an underrun. With `wait` (offline rendering) a window first waits
    // for its reads while the streaming thread serves (it gives up only on a
    // thread that has served nothing for two seconds). Audio thread.
    Window window(size_t frames, size_t first, size_t second, float* scratch, bool wait);
    // The player consumed `samples` samples (frames × channels); queues the
    // next read when the ring has room. False when the sample has ended.
    // Audio thread.
    bool advance(unsigned samples);
    // Asks the caches for the ring's frames [from, from + frames) after the
    // play position, where they have arrived: the streaming thread wrote
    // them on another core, so a render that asks one block ahead finds
    // them there when it comes. Audio thread.
    void prefetch(size_t from, size_t frames) const;
    // Fills the ring with `frames` frames from the source at the write
    // position; the frames the source delivered. Streaming thread.
    size_t readBlock(size_t frames);
    // Queues a request without frames: the streaming thread then calls the
    // completion callback (once every read asked for before it is done).
    // Releases have a ring of their own with room for every player that can
    // exist, so a request ring full of reads never leaves the release (and
    // the file and memory work it starts) to the caller, the audio thread.
    // False only if that ring were full too.
    bool scheduleRelease();
    // Marks the hand-back as served without a request, for when the ring of
    // releases is full: true when no read is pending, and the caller then
    // does the completion itself; otherwise the streaming thread calls the
    // completion callback once the last pending read is done. Audio thread
    // (the player letting go); one atomic step, no wait.
    bool markHandBack();
    // The streaming thread's work for one request: a read of `frames`
    // frames, or a hand-back (`handBack`, from scheduleRelease). The
    // completion callback is called once a hand-back has been served and no
    // request of the streamer is pending any more; a read that leaves the
    // count at zero before a hand-back was served calls nothing. Streaming
    // thread; the count and the hand-back's mark are one atomic word.
    void updateFromStreamerThread(size_t frames, bool handBack = false);
    // Gives the pages of the streamer's own ring back to the system
    // (nothing when no read wrote into it since the last time). Not while a
    // read is pending; streaming thread.
    void releaseRing();
    // Gives a ring taken from the store back to it; the streamer plays into
    // its own ring again. Not while a read is pending, nor while the stream
    // plays; streaming thread.
    void returnRing();
    // The number of starts so far (a ring resting since an earlier one has
    // been taken up again).
    uint32_t starts() const { return _starts.load(std::memory_order_acquire); }

    int64_t getPlayHead() const { return _playHead; }
    // The ring in use (for tests that look at what is resident): the
    // streamer's own, or one taken from the store.
    const float* ring() const { return _ring; }
    // Samples consumed since the start.
    uint64_t consumed() const { return _consumed; }
    // Samples after the play position that have arrived (head included).
    uint64_t available() const;
    int pendingReads() const { return _pendingReads.load(std::memory_order_acquire) & kCountMask; }
    // Samples of the range still to play (a loop never runs out: its whole
    // range).
    uint64_t samplesLeftToPlay() const;
    // Samples of the range not asked from the disk yet (none for a loop).
    uint64_t samplesLeftToRead() const;
    size_t channels() const { return _channels; }
    // Windows that lacked frames still to come, since the start.
    uint64_t underruns() const { return _underruns; }
    // The same, over every streamer of the process since it began.
    static uint64_t totalUnderruns();
    // The minimum time between two lines of logUnderruns.
    static constexpr uint64_t kUnderrunLogIntervalMs = 60000;
    // Writes a line to the log (system log and log file) when underruns
    // happened since the last line and the last line is at least
    // kUnderrunLogIntervalMs older than `nowMs` (a millisecond clock): the
    // number of this session, and how many are new. Returns the line
    // written, or empty. The audio thread only counts; this tells of it.
    // Threads: the UI thread (its timer), any other thread too: one caller
    // wins a due line.
    static std::string logUnderruns(uint64_t nowMs);

private:
    // Whether the stream loops: fixed from the start on (the source's loop
    // does not change while it plays), so that a render reads no more of
    // the source than its frames.
    bool looped() const { return _looped; }
    // Takes the loop of the source (none without one, or backwards).
    void takeLoop();
    // Queues the next read when none is pending and the ring has room for
    // it (or for the rest of the range).
    void scheduleMore();
    // The sample `s` of the stream, or 0 when it has not arrived.
    float sampleAt(uint64_t s, uint64_t written) const;
    // Whether the stream's samples up to `end` (not included) could still
    // come and have not arrived.
    bool missing(uint64_t end, uint64_t written) const;
    void waitFor(uint64_t end);

    SampleDataSource* _source = nullptr;
    // The ring in use: _ownRing, or the store's ring _taken (−1: none).
    float* _ring = nullptr;
    float* _ownRing = nullptr;
    int _taken = -1;
    SampleStreamerThread* _thread = nullptr;
    WarmRingStore* _store = nullptr;
    std::atomic<CompletionCallback*> _callback{nullptr};
    // Requests queued and not yet served (reads and hand-backs), with
    // kHandBackServed set from the serving of a hand-back until the
    // completion callback is called.
    static constexpr int kHandBackServed = 1 << 30;
    static constexpr int kCountMask = kHandBackServed - 1;
    std::atomic<int> _pendingReads{0};
    // Producer side: stream samples written (the head counts as written).
    std::atomic<uint64_t> _written{0};
    std::atomic<bool> _ringDirty{false};
    std::atomic<uint32_t> _starts{0};
    // Consumer side.
    const float* _head = nullptr;
    uint64_t _headSamples = 0;
    uint64_t _consumed = 0;
    uint64_t _requested = 0;
    uint64_t _total = 0;
    size_t _channels = 1;
    bool _reverse = false;
    bool _looped = false;
    bool _firstRead = true;
    // The source's loop, in frames (when looped).
    int64_t _loopStartFrame = 0;
    int64_t _loopEndFrame = 0;
    int64_t _playHead = 0;
    uint64_t _underruns = 0;
    // A stream held whole in the head: no read is ever asked for. For a
    // loop, the samples of the head where it begins and ends.
    bool _inMemory = false;
    uint64_t _loopFrom = 0;
    uint64_t _loopTo = 0;
};

// The one thread that reads for every streamer of the process, and keeps
// the sampler's pools topped up. It runs on a worker of the process's
// thread pool, joined when the object goes, so nothing of it outlives the
// object.
class SampleStreamerThread {
    CORVANE_SINGLETON(SampleStreamerThread)
public:
    // More than three requests for every player the pools may ever hold (a
    // read, a hand-back and a head to let go).
    static constexpr uint32_t kRequestRingSize = Tunables::kStreamRequestRingSize;
    // One release per player at most is waiting, and the players' pool
    // never makes more than this many.
    static constexpr uint32_t kReleaseRingSize = uint32_t(Tunables::kPoolHardMost);

    // Something the thread keeps topped up (a pool): topUp runs on the
    // streaming thread after requestTopUp.
    class Maintained {
    public:
        virtual ~Maintained() = default;
        virtual void topUp() = 0;
    };

    // Queues a read of `frames` frames (0: only the completion call) for
    // `streamer`, or the release of one hold on a preloaded head (`head`),
    // and wakes the thread. False (dropped, counted) when the ring is full.
    // Any thread; never waits nor locks.
    bool requestLoad(SampleStreamer* streamer, unsigned long frames);
    bool requestHeadRelease(const void* head);
    // Queues the completion request of `streamer` (a read of no frames) on
    // the ring of releases; a streamer has at most one there at a time.
    // Any thread; never waits nor locks.
    bool requestRelease(SampleStreamer* streamer);
    // Requests dropped because the ring was full, since the thread began.
    uint64_t droppedRequests() const { return _dropped.load(std::memory_order_relaxed); }
    // Requests waiting now.
    uint32_t waitingRequests() const { return _requests.size() + _releases.size(); }

    // Asks the thread to top up what it maintains. Any thread; never waits.
    void requestTopUp();

    // Rings resting in the pool keep their pages this long.
    static constexpr double kRestSeconds = Tunables::kRingRestSeconds;
    // The ring of a player just given back to its pool rests: its pages go
    // back to the system after kRestSeconds unless it starts again
    // meanwhile; a ring it took from the store goes back there. Streaming
    // thread.
    void rest(SampleStreamer* streamer);
    // Asks the thread to give every resting ring's pages back now. Any
    // thread; never waits.
    void requestRingRelease();
    // Rings resting now.
    size_t restingRings() const;
    // The warm rings streams take.
    WarmRingStore& rings() { return WarmRingStore::instance(); }
    // Forgets the resting rings (their players are about to go). Not the
    // audio thread.
    void forgetResting();
    // Adds and removes something to maintain; removing waits for a top-up
    // under way. Not the audio thread.
    void addMaintained(Maintained* maintained);
    void removeMaintained(Maintained* maintained);

    // Holds the thread back from serving requests and topping up (tests fill
    // the ring or dry a pool with it); requests are still queued. Any thread.
    void pause(bool paused);
    // Waits (not while paused) until every request queued so far has been
    // served, hand-backs of players included; gives up once the thread has
    // served none for two seconds. Not for the audio thread.
    void drain();
    // Returns true once done() holds, false when `deadline` passes first or
    // the thread does not run; done() is asked again each time the thread
    // serves a request or tops up (with the thread's mutex held: it must be
    // short and must not wait). Not the audio thread of a real-time render.
    // Requests served so far (reads and hand-backs). Any thread.
    uint64_t served() const { return _served.load(std::memory_order_acquire); }
    template <class Done>
    bool waitUntil(Done done, std::chrono::steady_clock::time_point deadline) {
        return _worker.waitUntil(done, deadline);
    }
    // CPU time the thread has used, in seconds.
    double cpuSeconds() const;
    // The thread follows the calling thread's priority, one step below it
    // (read at the first call). Audio thread; never waits.
    void followCaller() { _worker.followCaller(); }

private:
    struct Request {
        SampleStreamer* streamer = nullptr;
        const void* head = nullptr;
        unsigned long frames = 0;
    };

    struct Resting {
        SampleStreamer* streamer;
        uint32_t starts;
        double since;
    };

    SampleStreamerThread();
    ~SampleStreamerThread();
    // Its worker, started on the thread pool (last of the constructor).
    Corvane::WorkerThread& startWorker();
    bool push(const Request& request);
    // Counts a push (queued, or dropped when its ring was full) and wakes
    // the thread; returns `queued`.
    bool counted(bool queued);
    void wake();
    void serve();
    void topUp();
    // Gives back the pages of the rings that rested long enough (or all).
    void releaseRested(bool all);

    // Many writers, the streaming thread the one reader; no lock.
    Corvane::LockFreeMultiWriterQueue<Request> _requests{kRequestRingSize};
    Corvane::LockFreeMultiWriterQueue<SampleStreamer*> _releases{kReleaseRingSize};
    std::atomic<bool> _paused{false};
    std::atomic<bool> _topUpAsked{false};
    std::atomic<uint64_t> _dropped{0};
    Corvane::Mutex _maintainedMutex;
    std::vector<Maintained*> _maintained GUARDED_BY(_maintainedMutex);
    mutable Corvane::Mutex _restingMutex;
    std::vector<Resting> _resting GUARDED_BY(_restingMutex);
    std::atomic<bool> _releaseAsked{false};
    std::atomic<uint64_t> _served{0};
    // Threads waiting in drain(): while one waits, the thread serves without
    // giving the processor up between requests.
    std::atomic<int> _draining{0};
    // Set once the constructor is done: the worker may call serve() before
    // `_worker` below is bound, and serves nothing until then.
    std::atomic<bool> _constructed{false};
    // Woken by every push and request (the audio thread's included: a wake
    // never waits), and once a second for the resting rings. Started on the
    // process's thread pool (Corvane::ThreadPool). Last: stopped and joined
    // before what it serves goes.
    Corvane::WorkerThread& _worker;
};

}  // namespace Vyk
