#pragma once
// Non-uniformly partitioned convolution of a stereo pair through up to four
// impulse responses: the engine of the convolution reverb's voices.
//
// Partitions (PartitionScheme). The impulse response is cut into levels of
// partitions whose length grows eightfold from one level to the next (up to
// the largest length T; twofold with a direct head): level 0 holds
// partitions of the head length B from offset 0, every further level
// partitions kGrowth times as long as the level before's, starting at twice
// its own partition length, each level as many as reach the next one's
// start, and the last level partitions of T for the rest. A level of
// partitions P long starts at 2P: its input block is complete P samples
// before the first output sample it feeds is due, so its work may be spread
// over the P samples in between. With B equal to T there is one uniform
// level. Each level costs its transforms (a forward one per source, an
// inverse one per output, per block of P), each partition its
// multiply-accumulate: fewer, longer levels of more partitions cost a voice
// less than doubling levels of two.
//
// Outputs read from one source through one path each (a hall in both slots)
// are accumulated in one pass over the source's spectra, which a voice's
// multiply-accumulate waits on most.
//
// Each level convolves by overlap-save over real FFTs of 2P (FFTW, powers of
// two): the spectra of the latest input windows sit in a frequency-domain
// delay line, each output's spectrum is their multiply-accumulate with the
// partitions' spectra (vector instructions), and one inverse FFT per output
// and level gives P output samples. Delay lines and partitions are kept in
// chunks of a few bins (real parts, then imaginary parts), a chunk of every
// spectrum of the set together: a multiply-accumulate over a run of bins
// then reads each of its inputs front to back, where a layout spectrum by
// spectrum would read as many streams at once as there are partitions,
// three times over, more than the processor's prefetchers follow. The partitions' spectra
// (PartitionedImpulse) carry the path's gain and the FFT's scale, are never
// changed once made, and are shared: by paths, impulse slots and voices that
// use the same impulse.
//
// Paths (MatrixConvolver). Up to four paths, each from a source (the left
// input, the right input or their sum) to an output through one impulse.
// Paths that reach the same output through the same impulse become one path
// from the sum of their sources; an output whose paths equal the other's
// copies it. Sources are transformed once per level and block, outputs
// inverse-transformed once, whatever the number of paths.
//
// Timing. process returns output for exactly the input it is given (no
// latency), in calls of any length. Level 0 is computed in every call, by FFT
// or, with a direct head, in the time domain. Every other level's work for a
// completed input block is spread over the head blocks that follow, on the
// calling thread: its transforms of the sources at the first, then its
// outputs by an estimate of their cost, so that each head block gets an even
// share (the last level's multiply-accumulate goes partition by partition);
// or, with tail jobs, the last level's work for a block of T is one job for
// a TailWorker thread, due one block of T later.
//
// A late tail job never holds the audio thread up on a thread of lower
// priority: when the job is due and the worker has not started it, the
// audio thread takes it back from the worker's queue and runs it itself;
// when the worker has it under way, the audio thread waits on the mutex the
// worker holds around the job, which has priority inheritance, so the worker
// finishes it at the audio thread's priority. It never spins.
//
// Work ahead. What a head block owes that depends only on earlier input (the
// older blocks' share of the head level, half of the later levels' share of
// that block) may be done before the block's input is complete: a caller that
// hands over whole head blocks while its host plays shorter ones calls
// workAhead in the host blocks between, so that its work no longer lands in
// every other host block. The output is the same either way.
//
// A convolver starts clean (reset): its delay lines are not cleared but
// entries older than the start are skipped, so a start costs clearing the
// output rings only. A clear does the same without starting again: its time
// runs on, and input from before the clear counts as silence. Nothing a
// tail job under way reads or writes is touched, so a clear never waits for
// one: the job ends at its time as any job does, and what it computed of
// the input before the clear is dropped there.
//
// Threads: init and the accessors off the audio thread; process and reset on
// the thread that renders (reset also where a voice starts); runTailJob on
// the worker. One ConvolutionWorkspace serves every convolver that runs on
// one thread, one at a time.

#include "patterns/PriorityInheritanceMutex.h"
#include "patterns/ThreadSafety.h"
#include "patterns/WorkerThread.h"
#include "src/products/vykEngine/effects/FFTConvolver/AudioFFT.h"
#include "src/products/vykEngine/effects/FFTConvolver/Utilities.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace fftconvolver {

class PartitionScheme {
public:
    struct Level {
        std::uint64_t size = 0;    // partition length P
        std::uint64_t offset = 0;  // first impulse sample of the level
        std::uint64_t limit = 0;   // most partitions; 0 for the last level
    };
    // The largest partition accepted, and so the longest FFT (twice this).
    static constexpr std::uint64_t kLargestPartition = std::uint64_t(1) << 20;
    // How much longer one level's partitions are than the level before's
    // (with an FFT head; a direct head's levels double, as its work grows
    // with the first level's span).
    static constexpr std::uint64_t kGrowth = 8;

    PartitionScheme() = default;
    // Head and largest lengths rounded up to powers of two (the smaller one
    // is the head); invalid for a length of 0 or beyond kLargestPartition.
    PartitionScheme(std::size_t head, std::size_t largest, bool directHead);

    bool isValid() const { return !levels.empty(); }
    std::size_t levelCount() const { return levels.size(); }
    const Level& level(std::size_t k) const { return levels[k]; }
    std::uint64_t headSize() const { return isValid() ? levels.front().size : 0; }
    std::uint64_t largestSize() const { return isValid() ? levels.back().size : 0; }
    bool directHead() const { return direct; }
    // Partitions of level k for an impulse response of `length` samples.
    std::uint64_t partitions(std::size_t k, std::uint64_t length) const;
    // Taps of a direct head for `length` samples: level 0's span.
    std::uint64_t headTaps(std::uint64_t length) const;

    bool operator==(const PartitionScheme& other) const;
    bool operator!=(const PartitionScheme& other) const { return !(*this == other); }

private:
    std::vector<Level> levels;
    bool direct = false;
};

// One impulse response cut and transformed for a scheme, times a gain.
class PartitionedImpulse {
public:
    // Asked before each partition is transformed; true gives the whole
    // impulse up (a builder that no longer needs it).
    using GiveUp = std::function<bool()>;
    // The partitions of irLen samples of ir (trailing samples below 1e-6
    // dropped) times gain; null for an invalid scheme, nothing audible, when
    // memory or an FFT plan could not be had, or when `giveUp` said so (what
    // was made by then is freed). Off the audio thread.
    static std::shared_ptr<const PartitionedImpulse> make(const PartitionScheme& scheme, const float* ir,
                                                          std::size_t irLen, float gain, const GiveUp& giveUp = {});

    const PartitionScheme& scheme() const { return layout; }
    std::uint64_t length() const { return trimmed; }
    std::uint64_t partitions(std::size_t k) const { return k < levelCount ? levels[k].count : 0; }
    // The spectra of level k (an FFT level), bins 0..P of each partition,
    // interleaved (kChunkBins): chunk c of partition i at spectra(k) + c ×
    // chunkStride(k) + i × 2 × kChunkBins, so that the partitions of a run of
    // bins lie together, in order.
    const float* spectra(std::size_t k) const { return levels[k].data.data(); }
    std::uint64_t chunkStride(std::size_t k) const { return levels[k].count * 2 * kChunkBins; }
    // A direct head's taps, last first.
    const float* headTaps() const { return taps.data(); }
    std::uint64_t headTapCount() const { return taps.size(); }
    std::size_t bytes() const;

    // Bins of the spectrum of P-sample partitions (P + 1, padded to whole
    // chunks of kChunkBins for the vector loops; the padding holds zeros).
    static std::uint64_t stride(std::uint64_t size) {
        return (size + kChunkBins) / kChunkBins * kChunkBins;
    }

private:
    struct Partitions {
        std::uint64_t count = 0;
        SampleBuffer data;
    };
    PartitionScheme layout;
    std::uint64_t trimmed = 0;
    std::unique_ptr<Partitions[]> levels;
    std::size_t levelCount = 0;
    SampleBuffer taps;
};

// The scratch of one rendering thread: an FFT of every size the levels it
// runs use and an accumulator for the longest.
class ConvolutionWorkspace {
public:
    // For levels [first, end) of the scheme (all by default). False when
    // memory or an FFT plan could not be had.
    bool init(const PartitionScheme& scheme, std::size_t first = 0, std::size_t end = SIZE_MAX);
    // The FFT of 2P samples for partitions of P (null for a size not made).
    audiofft::FFTWFFT* fft(std::uint64_t partition);
    float* accRe() { return accumulatorRe.data(); }
    float* accIm() { return accumulatorIm.data(); }
    // A second one, for two outputs accumulated in one pass.
    float* acc2Re() { return accumulator2Re.data(); }
    float* acc2Im() { return accumulator2Im.data(); }

private:
    std::vector<std::unique_ptr<audiofft::FFTWFFT>> ffts;  // by level of the scheme
    std::vector<std::uint64_t> sizes;
    SampleBuffer accumulatorRe, accumulatorIm, accumulator2Re, accumulator2Im;
};

class MatrixConvolver;

// A thread that runs tail jobs of convolvers, in the order they are handed
// over (a Corvane::WorkerThread). It starts at the default scheduling; its
// priority follows the thread that plays (followCaller, from the first
// process call): one step below a real-time caller in the caller's policy,
// the default scheduling under a caller that is not real-time; never above
// the caller.
//
// A job is claimed by whichever thread starts it first: the worker, or the
// caller taking it back (claim) when it is due and the worker has not
// started it. Jobs wait in a ring of their own slots rather than a queue, as
// a job taken back must leave nothing behind that names its convolver. The
// worker holds jobMutex (priority inheritance) around each job it runs, so a
// caller that finds its job under way waits there (waitForRunningJob) at its
// own priority.
//
// Threads: post, claim and followCaller on the audio thread (lock-free,
// never wait: atomics and a wake); waitForRunningJob on the audio thread for
// a job under way; construction, drain and destruction elsewhere.
class TailWorker {
public:
    TailWorker();
    // Runs what is posted, then stops and joins the thread.
    ~TailWorker();
    TailWorker(const TailWorker&) = delete;
    TailWorker& operator=(const TailWorker&) = delete;

    // Whether the thread runs (false only when it could not be started).
    bool isRunning() const { return worker.isRunning(); }
    // Hands over the tail job of `convolver` as `ticket`; false when the
    // queue is full or there is no thread (the caller then runs it itself).
    bool post(MatrixConvolver* convolver, unsigned& ticket);
    // Takes job `ticket` of `convolver` back when the worker has not started
    // it: true, and the caller owns the job; false when the worker has
    // started it (it may still be under way).
    bool claim(unsigned ticket, MatrixConvolver* convolver);
    // Returns when the job the worker runs now (if any) has finished; the
    // worker meanwhile runs at the caller's priority when that is higher.
    void waitForRunningJob();
    // The calling thread's scheduling, read on the first call only, sets the
    // worker's (applied by the worker itself at its next wake).
    void followCaller() { worker.followCaller(); }
    // Returns when every job posted so far has run or was taken back.
    void drain() { worker.drain(); }
    // The worker's scheduling now: policy and priority (tests, benches).
    void scheduling(int& policy, int& priority) const { worker.scheduling(policy, priority); }
    // Whether waits for a job under way inherit priority.
    bool inheritsPriority() const { return jobMutex.inheritsPriority(); }
    // The calls of waitForRunningJob since construction (a count, for the
    // tests that tell those waits from any other).
    std::uint64_t runningJobsWaitedFor() const { return waitedFor.load(std::memory_order_relaxed); }

private:
    // Every job posted and not taken back, in order.
    void serve();

    static constexpr unsigned kQueue = 8;
    std::atomic<MatrixConvolver*> queue[kQueue];
    std::atomic<unsigned> writeIndex{0};
    std::atomic<unsigned> readIndex{0};
    Corvane::PriorityInheritanceMutex jobMutex;
    std::atomic<std::uint64_t> waitedFor{0};
    // Last: stopped and joined before what it serves goes.
    Corvane::WorkerThread worker;
};

class MatrixConvolver {
public:
    enum class Source : int { kLeft = 0, kRight = 1, kSum = 2 };
    struct Path {
        Source source = Source::kLeft;
        int output = 0;  // 0 or 1
        std::shared_ptr<const PartitionedImpulse> impulse;
    };

    MatrixConvolver();
    // Waits for an outstanding tail job.
    ~MatrixConvolver();
    MatrixConvolver(const MatrixConvolver&) = delete;
    MatrixConvolver& operator=(const MatrixConvolver&) = delete;

    // Configures for `paths` (those without an impulse are left out; every
    // impulse must be of `scheme`); `workspace` is the scratch of the thread
    // that will call process, for every level it runs (all but the last with
    // tail jobs: see audioLevels). With `tailJobs` the last level (when there
    // is more than one) runs as jobs of the worker set by setTailWorker.
    // False, leaving it silent, when memory could not be had, or when
    // `giveUp`, asked before each level's memory is made, said so. Off the
    // audio thread.
    bool init(const PartitionScheme& scheme, const std::vector<Path>& paths,
              std::shared_ptr<ConvolutionWorkspace> workspace, bool tailJobs,
              const PartitionedImpulse::GiveUp& giveUp = {});

    // Half head blocks by which the later levels' work of this state starts
    // later than an unstaggered one's (set before init): states that start
    // in the same block, as a chord's voices do, then do their largest
    // pieces of work in different host blocks. The output is the same.
    void setStagger(unsigned halves) { stagger = halves; }

    // The levels of `scheme` the calling thread runs (the rest are tail jobs).
    static std::size_t audioLevels(const PartitionScheme& scheme, bool tailJobs) {
        return tailJobs && scheme.levelCount() > 1 ? scheme.levelCount() - 1 : scheme.levelCount();
    }

    // The worker of the tail jobs (null: the jobs run inline). Set after
    // reset, so that a job still outstanding is settled with its own worker.
    void setTailWorker(TailWorker* worker) { tailWorker = worker; }
    // Starts clean: as if no input had come before (at once when nothing
    // was played since it was made or last started). An outstanding tail
    // job is dropped (settleTail(false)).
    void reset();
    // From now on the output is what the input from now on makes: what
    // earlier input would still sound is dropped (see above). A tail job
    // not started is dropped. Never waits, allocates nothing, and costs the
    // clearing of the output rings. Audio thread.
    void clear();
    // Writes n samples of each output for n samples of each input (any n;
    // the outputs are written, not added to; they may be the inputs).
    // Allocates nothing.
    void process(const float* left, const float* right, float* outLeft, float* outRight, std::size_t n);
    // Between calls of process: does ahead what the head block under way
    // owes that depends on earlier input only (see Work ahead). Only the
    // first call in a head block does anything. Allocates nothing.
    void workAhead();
    // The outstanding tail job (worker thread, or the thread that claimed it).
    void runTailJob();
    // Ends the outstanding tail job, if any: one the worker has not started
    // is taken back and run here (`run`) or dropped; one under way is waited
    // for on the worker's priority-inheriting job mutex. Never spins. The
    // thread that plays the convolver calls it (its worker must exist).
    void settleTail(bool run);
    // Drops the outstanding tail job if its worker has not started it; one
    // under way is left to finish (never waits). Audio thread.
    void dropTail();
    // settleTail(false), for the tools that measure the worker.
    void waitForTail() { settleTail(false); }
    // Tail jobs the calling thread took back and ran itself, and waits for a
    // job under way, since init (read on the playing thread).
    std::uint64_t tailJobsRunLate() const { return lateJobs; }
    std::uint64_t tailJobsWaitedFor() const { return waitedJobs; }

    // From now on leaves out the paths whose impulse is none of `kept` (null
    // entries ignored): their share already computed ahead (at most the
    // largest partition) still sounds. For a convolver that rings out.
    // Audio thread.
    void keepOnly(const PartitionedImpulse* const* kept, std::size_t count);
    // Samples of silent input after which the output stays silent: the
    // longest impulse of the paths kept.
    std::uint64_t ringLength() const;
    // Samples since it started clean or was cleared.
    std::uint64_t playedSamples() const { return time - origin.load(std::memory_order_relaxed); }

    std::size_t pathCount() const { return pathTotal; }
    std::size_t sourceCount() const { return sourceTotal; }
    // The impulse of merged path p, its source and output.
    const PartitionedImpulse* pathImpulse(std::size_t p) const { return paths[p].impulse.get(); }
    Source pathSource(std::size_t p) const { return sources[paths[p].source].kind; }
    int pathOutput(std::size_t p) const { return paths[p].output; }
    // Memory of the convolver's own state (the impulses' not counted).
    std::size_t stateBytes() const;

private:
    static constexpr int kMaxLevels = 24;

    // The spectra of the latest input windows of a level, interleaved as the
    // partitions are (kChunkBins): chunk c of slot s at data + c × chunkStride
    // + s × 2 × kChunkBins. The block b's spectrum is in slot b mod capacity,
    // so the spectra a run of partitions multiplies lie together, newest
    // first, in at most two runs where the slots wrap.
    struct DelayLine {
        std::uint64_t capacity = 0;  // spectra held
        std::uint64_t chunkStride = 0;
        std::uint64_t filled = 0;    // valid spectra, the newest included
        SampleBuffer data;
        float* slot(std::uint64_t block) { return data.data() + (block % capacity) * 2 * kChunkBins; }
    };
    struct SourceState {
        Source kind = Source::kLeft;
        SampleBuffer ring;  // the latest input
        std::uint64_t ringSize = 0;
        DelayLine lines[kMaxLevels];
        SampleBuffer history;  // a direct head's input, stored twice
        std::uint64_t historySize = 0;
        std::uint64_t historyTaps = 0;
    };
    struct PathState {
        int source = 0;
        int output = 0;
        std::shared_ptr<const PartitionedImpulse> impulse;
    };
    struct OutputState {
        int paths[4] = {0, 0, 0, 0};
        int pathCount = 0;
        int mirrorOf = -1;
        SampleBuffer ring;  // the later levels' output, by time
        std::uint64_t ringMask = 0;
        SampleBuffer headRe, headIm;  // the older blocks' share of the head block
        SampleBuffer tailReading, tailPending;
    };
    // What a level's work for one input block consists of, and its
    // estimated cost (in units of one bin multiplied and added).
    struct LevelPlan {
        int sources[2] = {0, 0};  // sources with a delay line at the level
        int sourceCount = 0;
        int outputs[2] = {0, 0};  // outputs with a partition at the level
        int outputCount = 0;
        bool sliced = false;  // multiply-accumulate partition by partition
        std::uint64_t transformCost = 0, partitionCost = 0, finishCost = 0;
        std::uint64_t outputCost[2] = {0, 0};
        std::uint64_t total = 0;
        std::uint64_t delay = 0;  // half head blocks before the work starts
    };
    // A level's work under way for `block`: a cursor over its plan.
    struct LevelWork {
        bool pending = false;
        std::uint64_t block = 0;
        std::uint64_t spent = 0;  // estimated cost done
        int source = 0;           // next source to transform
        int output = 0;           // output under way
        int path = 0;             // its path and partition under way (sliced)
        std::uint64_t partition = 0;
        bool accumulated = false;  // the sliced accumulator holds a partition
        // Both outputs at once (see paired), the second into sliced2.
        bool paired = false;
        bool accumulated2 = false;
    };

    void release();
    void writeInput(const float* left, const float* right, std::size_t n);
    void fftHead(float* const* out, std::uint64_t pos, std::size_t n);
    void directHead(float* const* out, std::size_t n);
    void blockCompleted(std::uint64_t block);
    // The older blocks' share of head block `block` into the outputs' head
    // spectra, once per block, before its input is complete or when it opens.
    void openHeadBlock(std::uint64_t block);
    void planLevels();
    // Level k's pending work until its estimated cost reaches `target`
    // (the source transforms first, whatever the target).
    void runUnits(std::size_t k, LevelWork& w, std::uint64_t target, ConvolutionWorkspace& ws);
    // The estimated cost of level k's work due after `halves` half head
    // blocks of the block that follows its input's.
    std::uint64_t target(std::size_t k, std::uint64_t halves) const;
    // The next piece of level k's pending work; its estimated cost, 0 when
    // nothing is left.
    std::uint64_t runUnit(std::size_t k, LevelWork& w, ConvolutionWorkspace& ws);
    // The same for both outputs of a pair at once.
    std::uint64_t runPairedUnit(std::size_t k, LevelWork& w, ConvolutionWorkspace& ws);
    // The time-domain output of level k for w's block from the spectrum in
    // re and im, added to output o's ring.
    void finishOutput(std::size_t k, int o, std::uint64_t block, float* re, float* im, ConvolutionWorkspace& ws);
    // The spectrum of source s's window of level k that ends with `block`
    // into its delay line (times before the start and from validEnd on are
    // silence).
    void transformSource(std::size_t k, int s, std::uint64_t block, std::uint64_t validEnd,
                         ConvolutionWorkspace& ws);
    // Output o's spectrum of level k for `block`, partitions from `first` on,
    // into re and im; false when no partition applies yet.
    bool accumulate(std::size_t k, int o, std::uint64_t block, std::uint64_t first, float* re, float* im);
    // Whether each output has one path, from one source for both, neither
    // left out: their spectra are then accumulated in one pass over the
    // source's delay line, read once (the same sums).
    bool paired() const;
    // accumulate for both outputs of a pair; `any` tells, per output,
    // whether a partition applied.
    void accumulatePair(std::size_t k, std::uint64_t block, std::uint64_t first, float* re0, float* im0, float* re1,
                        float* im1, bool any[2]);
    // Partitions [from, to) of path a (and of path b, from the same source,
    // in the same pass) times the source's spectra, for bins [b0, b0 + bins),
    // added to (re0, im0) (and (re1, im1)).
    void multiplyAdd(std::size_t k, std::uint64_t block, const PathState& a, const PathState* b, std::uint64_t from,
                     std::uint64_t to, std::uint64_t b0, std::uint64_t bins, float* re0, float* im0, float* re1,
                     float* im1);
    void readWindow(const SourceState& s, std::int64_t start, std::uint64_t length, std::uint64_t validEnd,
                    float* destination) const;
    // How many of `filled` spectra of level k block `block`'s partitions
    // may take: those of blocks whose window ends after the last clear.
    std::uint64_t usable(std::size_t k, std::uint64_t block, std::uint64_t filled) const;
    void tailBoundary(std::uint64_t block);

    PartitionScheme scheme;
    std::shared_ptr<ConvolutionWorkspace> workspace;
    std::unique_ptr<ConvolutionWorkspace> tailWorkspace;
    SourceState sources[2];
    PathState paths[4];
    // Paths left out (keepOnly): set on the audio thread while a tail job
    // may read them; a job under way takes either value.
    std::atomic<bool> pathMuted[4] = {{false}, {false}, {false}, {false}};
    bool muted(int path) const { return pathMuted[path].load(std::memory_order_relaxed); }
    OutputState outputs[2];
    LevelPlan plans[kMaxLevels];
    LevelWork work[kMaxLevels];
    std::uint64_t headOpened = 0;  // head block opened plus 1 (0: none)
    // The spectra each level accumulates over several calls (one output at
    // a time, or both of a pair).
    struct SlicedSums {
        SampleBuffer re, im, re2, im2;  // the second for the second output of a pair
    };
    SlicedSums sliced[kMaxLevels];
    std::size_t sourceTotal = 0;
    std::size_t pathTotal = 0;
    std::size_t levelTotal = 0;
    int tailLevel = -1;  // the level run as jobs, or -1
    std::uint64_t stagger = 0;
    std::uint64_t time = 0;  // samples since the start
    // The time of the last clear (0: none since the start): input before it
    // is silence. A tail job under way may read it while a clear sets it.
    std::atomic<std::uint64_t> origin{0};

    // Tail jobs.
    TailWorker* tailWorker = nullptr;
    bool tailOutstanding = false;  // audio thread's view
    bool tailPosted = false;       // the outstanding job went to the worker
    unsigned tailTicket = 0;
    std::uint64_t lateJobs = 0, waitedJobs = 0;
    bool tailReadingValid = false;
    std::uint64_t tailJobBlock = 0;
    std::atomic<bool> tailDone{true};
};

}  // namespace fftconvolver
