#pragma once
// Reading a sample's frames.
//
// SampleFile: a sample's metadata record paired with its open ".vykr" data
// file (raw frames, no header: little-endian integer PCM of 8, 16 or 24 bits
// or 32-bit float, channels interleaved). It reads frames as floats and pads
// what the file lacks with silence.
//
// SampleDataSource: the frames of one playing sample with a play position,
// a playback range [startFrame, endFrame), a loop [loopStart, loopEnd) with
// an optional crossfade, and backward reading. getSamplesWithLoop fills a
// block with as much as it can deliver and pads the rest with silence.
// RawDataSource reads through a SampleFile; the sampler takes them from the
// process-wide RawDataSourcePool.
//
// Loops: near the loop end, the frames of the crossfade zone are mixed with
// the frames just before the loop start, so that the jump back is seamless.
// Curve 0 is the equal-power law (in √x, out √(1 − x)), curve 1 linear, any
// other curve mixes nothing. The zone is never longer than the loop nor than
// the frames before the loop start, so it never reads before frame 0. A loop
// shorter than a block is read once and copied; a read that delivers nothing
// ends the block (silence), so a file shorter than its metadata says never
// loops forever.
//
// Threads: a source belongs to one player at a time and takes no lock; its
// block reads run on the streaming thread, never on the audio thread. No
// allocation in reads.

#include "patterns/LockFreePtrVectorPool.h"
#include "patterns/ReadersCount.h"
#include "patterns/ThreadSafety.h"
#include "patterns/Singleton.h"
#include "patterns/WorkerThread.h"
#include "src/products/vykEngine/Tunables.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "src/products/vykEngine/sampler/SamplerPool.h"
#include "src/products/vykEngine/sampler/sampleStreamer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Vyk {

class SampleMetaData;
class VykExpansion;
class VykProject;

class SampleFile {
public:
    SampleFile();
    explicit SampleFile(const SampleMetaData* metaData);
    // Looks the metadata up (creating it; an alert when it cannot be read).
    SampleFile(const VykExpansion* expansion, const std::string& name);
    virtual ~SampleFile();
    SampleFile(const SampleFile&) = delete;
    SampleFile& operator=(const SampleFile&) = delete;

    // The same lookup; an empty name clears the metadata and closes the file.
    void loadMetaData(const VykExpansion* expansion, const std::string& name);
    // Takes `metaData`; null clears it and closes the file.
    void loadMetaData(const SampleMetaData* metaData);
    const SampleMetaData* getMetaData() const { return _metaData; }

    // Opens the data file: a data path starting with "/" from the file
    // system's root, any other under "samples/". False (no file) without a
    // file system or metadata, for an empty data path, a format that cannot
    // be decoded, or a file that does not open.
    bool open(const FileSystem* fileSystem);
    void close();
    bool isOpen() const { return _handle != nullptr; }
    // True when the open file's bytes are in memory already.
    bool isHeldInMemory() const { return _handle && _handle->heldInMemory(); }
    // Hands the open file over (the sample file is closed afterwards).
    std::unique_ptr<FileSystem::Handle> takeHandle() { return std::move(_handle); }
    // Moves to `frame` (whence 0 from the start, 1 from the current
    // position). False without a file.
    bool seek(long frame, int whence);
    // Asks the system to read `frames` frames from `frame` ahead, without
    // waiting for them (FileSystem::Handle::willNeed).
    void willNeed(long frame, long frames);
    // Reads up to `frames` frames as floats into `buffer` (frames × channels
    // floats); the frames the file lacks are 0.0, and so are float samples
    // that are not finite (a NaN or an infinity would reach every later
    // sample of a filter). The result is the frames actually read from the
    // file.
    size_t read(float* buffer, size_t frames);
    // The whole frames the open file holds (0 without a file); the file is
    // left at its start.
    int64_t framesInFile();

private:
    const SampleMetaData* _metaData = nullptr;
    std::unique_ptr<FileSystem::Handle> _handle;
};

class SampleDataSource {
public:
    // Floats of the crossfade scratch buffer (on the stack).
    static constexpr size_t kCrossfadeScratchFloats = 4096;

    SampleDataSource() = default;
    virtual ~SampleDataSource() = default;
    SampleDataSource(const SampleDataSource&) = delete;
    SampleDataSource& operator=(const SampleDataSource&) = delete;

    virtual bool setFileSource(const VykExpansion* expansion, const std::string& name) = 0;
    virtual void seek(size_t frame) = 0;
    virtual void seekCur(long frames) = 0;
    // From the metadata; the values in brackets without one.
    virtual float getSampleRate() const;      // (44100)
    virtual size_t getNumChannels() const;    // (1)
    virtual size_t getNumFrames() const;      // (0)
    virtual int getRootKey() const;           // (0)
    virtual int getTune() const;              // (0)
    virtual int getVolume() const;            // (100)
    virtual float getMaxLevel() const;        // (0)
    virtual bool getNormalize() const;        // (false)
    // Selects loop `index` of the metadata (−1: none), after the playback
    // range has been set. A loop ending outside the range is switched off.
    virtual void setLoopIndex(int index);
    virtual const SampleMetaData* getMetaData() const = 0;
    // Reads forward from the position, which advances by the frames read.
    virtual size_t read(float* buffer, unsigned frames) = 0;

    // One block: backward when reverse is set, else forward through the
    // loop (with its crossfade) or up to endFrame. Returns the frames
    // delivered; the rest of the `frames` frames of the block is silence.
    size_t getSamplesWithLoop(float* buffer, size_t frames);
    // target = source × in + target × out over `frames` frames, the curve
    // position of the first one being `offset` frames into the zone.
    void crossFadeMix(const float* source, float* target, size_t frames, size_t offset) const;
    // Mixes the loop-start material into the part of the `frames` frames
    // just read (ending at `blockEnd` and at the position) that lies in the
    // crossfade zone.
    void processLoopCrossfade(float* blockEnd, size_t frames);

    uint64_t position = 0;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint32_t startFrame = 0;
    uint32_t endFrame = 0;
    uint32_t crossfadeLength = 0;
    int32_t crossfadeCurve = 0;
    bool reverse = false;

protected:
    size_t getSamplesReverseMode(float*& cursor, size_t frames);
    size_t getSamplesForwardModeNoLoop(float*& cursor, size_t frames);
    size_t getSamplesForwardModeWithLoop(float*& cursor, size_t frames, uint32_t loopLength);

private:
    // Frames a forward read from the position may take, up to `frames`.
    size_t limitToEnd(size_t frames) const;
    // The crossfade length that stays inside the loop and after frame 0.
    uint32_t safeCrossfade() const;
};

class RawDataSource : public SampleDataSource {
public:
    RawDataSource() = default;
    ~RawDataSource() override;

    // Position 0, the metadata of `name` (created; alerted when missing) and
    // its file opened through the expansion's file system; range: the whole
    // sample. False for an empty name or when the file does not open.
    bool setFileSource(const VykExpansion* expansion, const std::string& name) override;
    // The same with a record already looked up (never reads metadata files).
    bool setFileSource(const SampleMetaData* metaData, const FileSystem* fileSystem);
    // Names the sample without opening its file: the file opens at the
    // first read, on the thread that reads (the streaming thread once the
    // preloaded head plays), through the project's content gate. A file
    // that does not open then is reported once in the system log ("can't
    // open sample file") and reads as silence. Allocates nothing (the path
    // is kept in a fixed buffer; a longer one cannot be opened).
    void prepareFileSource(const SampleMetaData* metaData, const VykProject* project, const std::string& samplePath);
    void seek(size_t frame) override;
    void seekCur(long frames) override;
    const SampleMetaData* getMetaData() const override { return file.getMetaData(); }
    size_t read(float* buffer, unsigned frames) override;
    // Closes the file and forgets the sample (before going back to the pool).
    void release();
    // True while a prepared file has not been opened yet.
    bool isOpenPending() const { return _deferredProject != nullptr; }

    static constexpr size_t kMaxDeferredPath = 512;

    SampleFile file;

private:
    void openDeferred();

    const VykProject* _deferredProject = nullptr;
    char _deferredPath[kMaxDeferredPath] = {};
};

// The process-wide pool of raw sources: 256 at first, and made ahead for
// what the samplers may start at once (setDemand, SamplerPool.h). Below
// kLowMark free sources, a take asks the streaming thread to add kTopUp
// more (up to kMaxSources in all, or the demands and kLowMark more), so the
// audio thread never makes one. Take and put from any thread (the pool's
// mutex is held for the pointer move only).
class RawDataSourcePool : public DemandSizedPool<RawDataSource> {
    CORVANE_SINGLETON(RawDataSourcePool)
public:
    static constexpr size_t kInitialSources = Tunables::kPoolInitial;
    static constexpr size_t kLowMark = Tunables::kPoolLowMark;
    static constexpr size_t kTopUp = Tunables::kPoolTopUp;
    static constexpr size_t kMaxSources = Tunables::kPoolMost;
    static constexpr size_t kHardMost = Tunables::kPoolHardMost;

private:
    RawDataSourcePool();
    // Lets the streaming thread hand back the sources it still holds first.
    ~RawDataSourcePool() override;
};

// What an entry of the preloader (below) holds. A head (not resident): at
// most kPreloadFrames frames from the start. A resident sample: the whole
// stream a forward player plays from the start: the frames up to the end,
// or for a loop the frames up to the loop's end with its crossfade mixed
// in, then kLoopTailFrames more of the loop's next lap (as a data source
// set to that loop delivers them).
struct SampleStreamShape {
    bool resident = false;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint32_t crossfade = 0;
    int32_t curve = 0;
    bool looped() const { return loopEnd != loopStart; }
    bool operator==(const SampleStreamShape& o) const {
        return resident == o.resident && loopStart == o.loopStart && loopEnd == o.loopEnd &&
               crossfade == o.crossfade && curve == o.curve;
    }
    bool operator!=(const SampleStreamShape& o) const { return !(*this == o); }
    bool operator<(const SampleStreamShape& o) const {
        if (resident != o.resident) return resident < o.resident;
        if (loopStart != o.loopStart) return loopStart < o.loopStart;
        if (loopEnd != o.loopEnd) return loopEnd < o.loopEnd;
        if (crossfade != o.crossfade) return crossfade < o.crossfade;
        return curve < o.curve;
    }
    // The frames a resident entry of this shape holds from `start`.
    long residentFrames(const SampleMetaData& metaData, long start) const;
};

// Buffers of float frames for heads and resident streams. A buffer let go
// of is kept as a spare (up to kSpareBytes of them) and handed out again
// for a buffer of its size or a little smaller, so that loads in turn reuse
// the pages of the ones before, rather than give them back to the system
// (whose unmapping interrupts every core) only to ask for them again.
// Threads: any but the audio thread.
class SampleBuffers {
public:
    static constexpr size_t kSpareBytes = Tunables::kSpareSampleBufferBytes;
    // A buffer of at least `floats` floats (contents undefined); its
    // capacity in `capacity`.
    static std::unique_ptr<float[]> take(size_t floats, size_t& capacity);
    // Keeps the buffer as a spare, or frees it when the spares are full.
    static void give(std::unique_ptr<float[]> buffer, size_t capacity);
    // Bytes held as spares now.
    static size_t spareBytes();
};

// The heads of the samples that loaded multisamples play: the first frames
// (at most kPreloadFrames) from a region's preload position, kept in memory
// so that a player starts at once and the streaming thread has time to
// read the rest. Entries are keyed by (metadata record, start frame) and
// counted: each preload is balanced by one release. Building a head reads
// only the head; the rest of the file is read later, in the background, by
// the cache warmer (SampleCacheWarmer), so that the system has it cached
// when the streaming thread comes.
//
// A player that plays a head holds it (acquire) until it is done: a head
// released by its multisample meanwhile lives on until its last holder lets
// go (releaseHold), which never happens on the audio thread.
//
// Threads. preload and release run on the thread that loads and clears
// multisamples (one at a time: they take the writers' mutex). get and
// acquire run on the audio thread without waiting: the table they read is
// an immutable snapshot, replaced as a whole by the writers, and a snapshot
// is deleted only once no reader is inside a ReadScope. So hold a
// ReadScope around get and the use of what it returned:
//
//     Vyk::SamplePreloader::ReadScope scope;
//     if (const auto* head = scope.get(metaData, start)) use(head->frames(), head->numFrames());
//
// releaseHold runs on the streaming thread (or any thread but the audio
// thread).
class SamplePreloader {
    CORVANE_SINGLETON(SamplePreloader)
public:
    static constexpr long kPreloadFrames = Tunables::kPreloadFrames;
    // Frames of a resident loop held again after the loop's end, so that a
    // window that crosses the end lies in one piece.
    static constexpr long kLoopTailFrames = long(SampleStreamer::kMaxWindowFrames);

    using Shape = SampleStreamShape;

    class PreloadedData {
    public:
        ~PreloadedData();
        // Reads min(frame count − start, kPreloadFrames) frames of the open
        // file from `start`.
        PreloadedData(SampleFile& file, long start);
        // The resident stream of `shape` from `start`, read through `source`
        // (open on the sample).
        PreloadedData(RawDataSource& source, long start, const Shape& shape);
        const float* frames() const { return _frames.get(); }
        long numFrames() const { return _numFrames; }
        size_t numChannels() const { return _channels; }
        int uses() const { return _uses; }
        bool resident() const { return _resident; }

    private:
        friend class SamplePreloader;
        // Room for `floats` floats, left as it was (each builder writes
        // every float it keeps).
        void allocate(size_t floats);
        std::unique_ptr<float[]> _frames;
        size_t _capacity = 0;
        long _numFrames = 0;
        size_t _channels = 1;
        bool _resident = false;
        int _uses = 1;
        // The table's hold (while it lists the head) and the players'.
        mutable std::atomic<int> _holds{1};
    };

    class ReadScope {
    public:
        ReadScope();
        ~ReadScope();
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;
        // The head of (metaData, start), or the resident entry of that
        // shape; null when there is none. Never waits or allocates.
        const PreloadedData* get(const SampleMetaData* metaData, long start, const Shape& shape = Shape()) const;
        // The same, held beyond the scope until releaseHold.
        const PreloadedData* acquire(const SampleMetaData* metaData, long start,
                                     const Shape& shape = Shape()) const;

    private:
        SamplePreloader* _preloader;
    };

    // Adds a use to the entry of (the file's metadata, start), or builds it
    // from the open file. Nothing without metadata or an open file.
    void preload(SampleFile& file, long start);
    // The same for a sample by its record: its file is opened (through the
    // file system) only when the head, or the resident stream of `shape`,
    // must be built. False when it cannot be.
    bool preload(const SampleMetaData* metaData, const FileSystem* fileSystem, long start,
                 const Shape& shape = Shape());
    // Asks the system to read ahead what the heads of a region playing
    // [start, end) take (from start forward and before end backward) and
    // what the first stream read after the forward head takes, without
    // waiting: a load that asks for every region's first, then reads the
    // heads, has the disk read them side by side rather than one after the
    // other, and the streams' first reads find their frames read.
    void prefetch(const SampleMetaData* metaData, const FileSystem* fileSystem, long start, long end);
    // While one of these lives, the files of new heads wait to go to the
    // cache warmer until the last one ends: a load's own reads of heads do
    // not queue behind the warmer reading whole files. Loading thread.
    class WarmAfterLoad {
    public:
        WarmAfterLoad();
        ~WarmAfterLoad();
        WarmAfterLoad(const WarmAfterLoad&) = delete;
        WarmAfterLoad& operator=(const WarmAfterLoad&) = delete;
    };
    // Drops a use; the entry goes with its last use.
    void release(const SampleMetaData* metaData, long start, const Shape& shape = Shape());
    // Lets go of a hold taken by acquire; the last hold deletes the head.
    // Not on the audio thread.
    static void releaseHold(const PreloadedData* head);
    // The number of entries (for checks).
    size_t size() const;

private:
    struct Entry {
        const SampleMetaData* metaData;
        int64_t start;
        Shape shape;
        PreloadedData* data;
        bool operator<(const Entry& other) const {
            if (metaData != other.metaData) return std::less<const SampleMetaData*>()(metaData, other.metaData);
            if (start != other.start) return start < other.start;
            return shape < other.shape;
        }
        bool sameKey(const Entry& other) const {
            return metaData == other.metaData && start == other.start && shape == other.shape;
        }
    };
    using Table = std::vector<Entry>;

    SamplePreloader();
    ~SamplePreloader();
    // Builds the head from the open file and adds its entry (writers' mutex
    // held). With `warm`, the file goes to the cache warmer when this is the
    // sample's first head and the sample is longer than a head.
    void insert(const SampleMetaData* metaData, long start, SampleFile& file, bool warm) REQUIRES(_writers);
    // Adds an entry built elsewhere.
    void insertBuilt(const Entry& entry) REQUIRES(_writers);
    // Puts `next` in place and deletes the old table once no reader uses it.
    void publish(Table* next) REQUIRES(_writers);

    std::atomic<const Table*> _table;
    Corvane::ReadersCount _readers;
    mutable Corvane::Mutex _writers;
    int _loads GUARDED_BY(_writers) = 0;
    std::vector<std::unique_ptr<FileSystem::Handle>> _toWarm GUARDED_BY(_writers);
};

// Reads whole sample files in the background, so that the system has them
// cached before the streaming thread needs them; the thread runs at the
// lowest priority, for the processor and for the disk. It takes open file
// handles (positioned anywhere; each is read from its start to its end,
// then closed) and holds at most kMaxQueued of them: a file offered while
// that many wait is not warmed.
//
// The same thread warms the streams' rings (WarmRingStore) while the
// store wants some, before and between its file reads: a load's first
// notes need their rings sooner than the rest of their files. It looks for
// rings due every 100 ms, so that the warming begins a moment after the
// load.
//
// Threads: offer and warmRings from any thread but the audio thread; the
// reads on the warmer's own thread, joined when the warmer goes.
class SampleCacheWarmer {
    CORVANE_SINGLETON(SampleCacheWarmer)
public:
    static constexpr size_t kMaxQueued = 64;

    // Wakes the thread to warm the rings the store wants.
    void warmRings();

    // Takes the handle (always: closed at once when it is not queued).
    // False when it was not queued.
    bool offer(std::unique_ptr<FileSystem::Handle> handle);
    // Files waiting, the one being read included.
    size_t pending() const;
    // Holds the reads back (tests look at what waits).
    void pause(bool paused);

private:
    SampleCacheWarmer();
    ~SampleCacheWarmer();
    // Reads what waits, one file after the other.
    void serve();
    // Warms the rings the store wants (not while the warmer stops).
    void warmWantedRings();

    mutable Corvane::Mutex _mutex;
    std::deque<std::unique_ptr<FileSystem::Handle>> _queue GUARDED_BY(_mutex);
    size_t _reading GUARDED_BY(_mutex) = 0;
    bool _paused GUARDED_BY(_mutex) = false;
    std::vector<char> _buffer;  // the warmer's thread only
    // Last: stopped and joined before what it serves goes.
    Corvane::WorkerThread _worker;
};

}  // namespace Vyk
