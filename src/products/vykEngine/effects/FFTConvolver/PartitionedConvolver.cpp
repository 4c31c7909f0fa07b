#include "src/products/vykEngine/effects/FFTConvolver/PartitionedConvolver.h"
#include "src/products/vykEngine/effects/FFTConvolver/MultiThreadedTwoStageConvolver.h"
#include "patterns/CaughtFailure.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace fftconvolver {

namespace {

// Bins multiplied and added per pass over the partitions: the accumulator's
// share stays in the first-level cache.
constexpr std::uint64_t kBinsPerPass = 1024;

// Partitions of the last level's multiply-accumulate done in one piece of
// its spread work.
constexpr std::uint64_t kPartitionsPerSlice = 2;

void zero(float* p, std::uint64_t n) {
    if (n > 0) std::memset(p, 0, static_cast<std::size_t>(n) * sizeof(float));
}

}  // namespace

// --- PartitionScheme ---------------------------------------------------------------------

PartitionScheme::PartitionScheme(std::size_t head, std::size_t largest, bool directHead) : direct(directHead) {
    if (head == 0 || largest == 0) return;
    const std::uint64_t b = NextPowerOfTwo(std::min(head, largest));
    const std::uint64_t t = NextPowerOfTwo(std::max(head, largest));
    if (b == 0 || t == 0 || t > kLargestPartition) return;
    levels.push_back({b, 0, 0});
    // Each level holds as many partitions as reach the next level's start.
    const std::uint64_t growth = direct ? 2 : kGrowth;
    for (std::uint64_t p = b; p < t;) {
        const std::uint64_t next = std::min(p * growth, t);
        Level& last = levels.back();
        last.limit = (2 * next - last.offset) / p;
        levels.push_back({next, 2 * next, 0});
        p = next;
    }
}

std::uint64_t PartitionScheme::partitions(std::size_t k, std::uint64_t length) const {
    if (k >= levels.size()) return 0;
    const Level& l = levels[k];
    if (length <= l.offset) return 0;
    const std::uint64_t n = (length - l.offset + l.size - 1) / l.size;
    return l.limit ? std::min(n, l.limit) : n;
}

std::uint64_t PartitionScheme::headTaps(std::uint64_t length) const {
    if (!isValid()) return 0;
    const Level& l = levels.front();
    return l.limit ? std::min(length, l.limit * l.size) : length;
}

bool PartitionScheme::operator==(const PartitionScheme& other) const {
    if (direct != other.direct || levels.size() != other.levels.size()) return false;
    for (std::size_t k = 0; k < levels.size(); ++k)
        if (levels[k].size != other.levels[k].size || levels[k].offset != other.levels[k].offset ||
            levels[k].limit != other.levels[k].limit)
            return false;
    return true;
}

// --- PartitionedImpulse -------------------------------------------------------------------

std::shared_ptr<const PartitionedImpulse> PartitionedImpulse::make(const PartitionScheme& scheme, const float* ir,
                                                                   std::size_t irLen, float gain,
                                                                   const GiveUp& giveUp) {
    if (!scheme.isValid() || ir == nullptr || irLen == 0) return nullptr;
    const std::uint64_t length = TrimmedLength(ir, irLen);
    if (length == 0) return nullptr;
    std::shared_ptr<PartitionedImpulse> made;
    try {
        made.reset(new PartitionedImpulse);
        made->layout = scheme;
        made->trimmed = length;
        made->levels.reset(new Partitions[scheme.levelCount()]);
        made->levelCount = scheme.levelCount();
        for (std::size_t k = 0; k < scheme.levelCount(); ++k) {
            if (k == 0 && scheme.directHead()) {
                const std::uint64_t taps = scheme.headTaps(length);
                if (!made->taps.resize(taps)) return nullptr;
                for (std::uint64_t i = 0; i < taps; ++i) made->taps[taps - 1 - i] = ir[i] * gain;
                continue;
            }
            const std::uint64_t count = scheme.partitions(k, length);
            if (count == 0) continue;
            const PartitionScheme::Level& level = scheme.level(k);
            const std::uint64_t p = level.size;
            Partitions& parts = made->levels[k];
            parts.count = count;
            const std::uint64_t bins = stride(p);
            // Every float is written by its partition's transform (the
            // padding as zeros), so nothing is cleared ahead.
            if (!parts.data.reserve(2 * count * bins)) return nullptr;
            SampleBuffer re(bins), im(bins);  // zeros beyond bin P
            if (re.size() != bins || im.size() != bins) return nullptr;
            audiofft::FFTWFFT fft;
            if (!fft.init(2 * p)) return nullptr;
            // The inverse transforms are not scaled: the spectra carry 1 / 2P.
            const float scale = gain / static_cast<float>(2 * p);
            float* time = fft.timeData();
            for (std::uint64_t i = 0; i < count; ++i) {
                if (giveUp && giveUp()) return nullptr;
                const std::uint64_t start = level.offset + i * p;
                const std::uint64_t n = std::min(p, length - start);
                for (std::uint64_t j = 0; j < n; ++j) time[j] = ir[start + j] * scale;
                zero(time + n, 2 * p - n);
                fft.forward(re.data(), im.data());
                InterleaveChunks(parts.data.data() + i * 2 * kChunkBins,
                                 static_cast<std::ptrdiff_t>(made->chunkStride(k)), re.data(), im.data(),
                                 static_cast<std::size_t>(bins / kChunkBins));
            }
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return made;
}

std::size_t PartitionedImpulse::bytes() const {
    std::size_t total = sizeof(*this) + taps.size() * sizeof(float);
    for (std::size_t k = 0; k < levelCount; ++k) total += levels[k].data.size() * sizeof(float);
    return total;
}

// --- ConvolutionWorkspace -----------------------------------------------------------------

bool ConvolutionWorkspace::init(const PartitionScheme& scheme, std::size_t first, std::size_t end) {
    ffts.clear();
    sizes.clear();
    if (!scheme.isValid()) return false;
    end = std::min(end, scheme.levelCount());
    std::uint64_t largest = 0;
    try {
        for (std::size_t k = first; k < end; ++k) {
            if (k == 0 && scheme.directHead()) continue;
            const std::uint64_t p = scheme.level(k).size;
            ffts.emplace_back(new audiofft::FFTWFFT);
            if (!ffts.back()->init(2 * p)) return false;
            sizes.push_back(p);
            largest = std::max(largest, p);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (largest == 0) return true;
    const std::uint64_t bins = PartitionedImpulse::stride(largest);
    return accumulatorRe.resize(bins) && accumulatorIm.resize(bins) && accumulator2Re.resize(bins) &&
           accumulator2Im.resize(bins);
}

audiofft::FFTWFFT* ConvolutionWorkspace::fft(std::uint64_t partition) {
    for (std::size_t i = 0; i < sizes.size(); ++i)
        if (sizes[i] == partition) return ffts[i].get();
    return nullptr;
}

// --- TailWorker --------------------------------------------------------------------------------

namespace {

Corvane::WorkerThread::Options tailWorkerOptions() {
    Corvane::WorkerThread::Options options;
    options.name = "reverb tail";
    options.priority = Corvane::WorkerThread::Priority::kBelowAudioThread;
    options.stepsBelow = 1;
    return options;
}

}  // namespace

TailWorker::TailWorker() : worker(tailWorkerOptions()) {
    for (auto& slot : queue) slot.store(nullptr);
    // Without a thread post refuses the jobs and the convolvers run them
    // inline.
    worker.start([this] { serve(); });
}

TailWorker::~TailWorker() {
    // Its last serve runs what is still posted.
    worker.stop();
}

bool TailWorker::post(MatrixConvolver* convolver, unsigned& ticket) {
    if (!worker.isRunning()) return false;
    const unsigned w = writeIndex.load(std::memory_order_relaxed);
    if (w - readIndex.load(std::memory_order_acquire) >= kQueue) return false;
    queue[w % kQueue].store(convolver, std::memory_order_relaxed);
    writeIndex.store(w + 1, std::memory_order_release);
    ticket = w;
    worker.wake();
    return true;
}

bool TailWorker::claim(unsigned ticket, MatrixConvolver* convolver) {
    // The slot still holds the job until the worker takes it (one job of a
    // convolver is outstanding at a time, so a slot holding this convolver
    // holds this job).
    MatrixConvolver* expected = convolver;
    return queue[ticket % kQueue].compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

void TailWorker::waitForRunningJob() {
    // The worker takes the job out of its slot only while holding the job
    // mutex and lets go of it after the job: once the mutex is had, a job
    // this caller could not claim has finished.
    waitedFor.fetch_add(1, std::memory_order_relaxed);
    Corvane::PriorityInheritanceMutex::ScopedLock lock(jobMutex);
}

void TailWorker::serve() {
    // A job's bookkeeping is done before the job runs and nothing after it
    // but its completion: the audio thread, which posts the next job as soon
    // as it sees one complete, then never finds the worker in the middle of
    // updating what it reads. (Atomics with ordering are locks to a thread
    // sanitizer, and a worker preempted inside one would hold up the audio
    // thread.)
    for (;;) {
        const unsigned r = readIndex.load(std::memory_order_relaxed);
        if (r == writeIndex.load(std::memory_order_acquire)) return;
        // The job is this thread's once it is out of its slot; a slot found
        // empty was claimed by the convolver's caller.
        Corvane::PriorityInheritanceMutex::ScopedLock job(jobMutex);
        MatrixConvolver* convolver = queue[r % kQueue].exchange(nullptr, std::memory_order_acq_rel);
        readIndex.store(r + 1, std::memory_order_release);
        if (convolver) convolver->runTailJob();
    }
}

// --- MatrixConvolver ----------------------------------------------------------------------------

MatrixConvolver::MatrixConvolver() = default;

MatrixConvolver::~MatrixConvolver() { settleTail(false); }

void MatrixConvolver::release() {
    settleTail(false);
    scheme = PartitionScheme();
    workspace.reset();
    tailWorkspace.reset();
    for (SourceState& s : sources) {
        s.ring.resize(0);
        s.ringSize = 0;
        for (DelayLine& line : s.lines) {
            line.data.resize(0);
            line.capacity = line.chunkStride = line.filled = 0;
        }
        s.history.resize(0);
        s.historySize = 0;
        s.historyTaps = 0;
    }
    for (PathState& p : paths) p = PathState();
    for (auto& m : pathMuted) m.store(false, std::memory_order_relaxed);
    for (OutputState& o : outputs) {
        o.pathCount = 0;
        o.mirrorOf = -1;
        o.ring.resize(0);
        o.ringMask = 0;
        o.headRe.resize(0);
        o.headIm.resize(0);
        o.tailReading.resize(0);
        o.tailPending.resize(0);
    }
    for (LevelPlan& plan : plans) plan = LevelPlan();
    for (LevelWork& w : work) w = LevelWork();
    headOpened = 0;
    for (SlicedSums& sums : sliced) {
        sums.re.resize(0);
        sums.im.resize(0);
        sums.re2.resize(0);
        sums.im2.resize(0);
    }
    sourceTotal = pathTotal = levelTotal = 0;
    tailLevel = -1;
    time = 0;
    tailOutstanding = false;
    tailPosted = false;
    tailReadingValid = false;
    tailJobBlock = 0;
    lateJobs = waitedJobs = 0;
}

bool MatrixConvolver::init(const PartitionScheme& layout, const std::vector<Path>& requested,
                           std::shared_ptr<ConvolutionWorkspace> scratch, bool tailJobs,
                           const PartitionedImpulse::GiveUp& giveUp) {
    release();
    if (!layout.isValid() || !scratch || layout.levelCount() > static_cast<std::size_t>(kMaxLevels)) return false;

    // Merge: for each output and impulse, one path from the left and one
    // from the right input are one path from their sum.
    struct Raw {
        int source;
        int output;
        std::shared_ptr<const PartitionedImpulse> impulse;
    };
    std::vector<Raw> raw;
    for (const Path& p : requested) {
        if (!p.impulse || p.impulse->scheme() != layout || p.output < 0 || p.output > 1) continue;
        raw.push_back({static_cast<int>(p.source), p.output, p.impulse});
    }
    std::vector<Raw> merged;
    std::vector<bool> used(raw.size(), false);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (used[i]) continue;
        used[i] = true;
        Raw r = raw[i];
        // Merge only a single partner of the other input.
        if (r.source != static_cast<int>(Source::kSum)) {
            int sameCount = 0, partner = -1;
            for (std::size_t j = 0; j < raw.size(); ++j) {
                if (j == i || raw[j].output != r.output || raw[j].impulse != r.impulse) continue;
                if (raw[j].source == r.source) ++sameCount;
                else if (raw[j].source != static_cast<int>(Source::kSum) && partner < 0 && !used[j])
                    partner = static_cast<int>(j);
            }
            if (partner >= 0 && sameCount == 0) {
                bool partnerAlone = true;
                for (std::size_t j = 0; j < raw.size(); ++j)
                    if (static_cast<int>(j) != partner && j != i && raw[j].output == r.output &&
                        raw[j].impulse == r.impulse && raw[j].source == raw[partner].source)
                        partnerAlone = false;
                if (partnerAlone) {
                    used[partner] = true;
                    r.source = static_cast<int>(Source::kSum);
                }
            }
        }
        merged.push_back(r);
    }
    if (merged.size() > 4) return false;

    scheme = layout;
    workspace = std::move(scratch);
    levelTotal = layout.levelCount();
    const std::uint64_t head = layout.headSize();

    // Sources in use.
    int sourceOf[3] = {-1, -1, -1};
    for (const Raw& r : merged) {
        if (sourceOf[r.source] >= 0) continue;
        if (sourceTotal >= 2) {
            release();
            return false;
        }
        sourceOf[r.source] = static_cast<int>(sourceTotal);
        sources[sourceTotal].kind = static_cast<Source>(r.source);
        ++sourceTotal;
    }
    for (const Raw& r : merged) {
        PathState& p = paths[pathTotal++];
        p.source = sourceOf[r.source];
        p.output = r.output;
        p.impulse = r.impulse;
        OutputState& o = outputs[r.output];
        o.paths[o.pathCount++] = static_cast<int>(pathTotal - 1);
    }
    // An output whose paths are the other's copies it.
    if (outputs[0].pathCount > 0 && outputs[0].pathCount == outputs[1].pathCount) {
        bool same = true;
        for (int i = 0; i < outputs[1].pathCount && same; ++i) {
            const PathState& a = paths[outputs[1].paths[i]];
            bool found = false;
            for (int j = 0; j < outputs[0].pathCount; ++j) {
                const PathState& b = paths[outputs[0].paths[j]];
                found = found || (a.source == b.source && a.impulse == b.impulse);
            }
            same = found;
        }
        if (same) outputs[1].mirrorOf = 0;
    }

    tailLevel = tailJobs && levelTotal > 1 ? static_cast<int>(levelTotal) - 1 : -1;

    // What every level needs, by source and output.
    std::uint64_t ringNeeded = 2 * head;
    std::uint64_t largestInline = 0;
    bool ok = true;
    for (std::size_t k = 0; k < levelTotal && ok; ++k) {
        if (giveUp && giveUp()) {
            ok = false;
            break;
        }
        const bool timeDomain = k == 0 && layout.directHead();
        const std::uint64_t p = layout.level(k).size;
        bool reached = false;
        for (std::size_t s = 0; s < sourceTotal; ++s) {
            std::uint64_t most = 0;
            for (std::size_t i = 0; i < pathTotal; ++i)
                if (paths[i].source == static_cast<int>(s))
                    most = std::max(most, timeDomain ? paths[i].impulse->headTapCount()
                                                     : paths[i].impulse->partitions(k));
            if (most == 0) continue;
            reached = true;
            if (timeDomain) {
                sources[s].historyTaps = most;
                sources[s].historySize = most + head;
                ok = ok && sources[s].history.resize(2 * sources[s].historySize);
            } else {
                DelayLine& line = sources[s].lines[k];
                line.capacity = most;
                line.chunkStride = most * 2 * kChunkBins;
                // Never read before written (see `filled`), but cleared all
                // the same: memory first touched here, off the audio thread,
                // costs the audio thread no page faults.
                ok = ok && line.data.resize(2 * most * PartitionedImpulse::stride(p));
            }
        }
        if (!reached || k == 0) continue;
        if (static_cast<int>(k) == tailLevel) {
            ringNeeded = std::max(ringNeeded, 3 * p);
        } else {
            // Room for the work of a staggered state to start later.
            ringNeeded = std::max(ringNeeded, 2 * p + head * (1 + (stagger + 1) / 2));
            largestInline = std::max(largestInline, p);
        }
    }
    for (std::size_t s = 0; s < sourceTotal && ok; ++s) {
        sources[s].ringSize = ringNeeded;
        ok = sources[s].ring.resize(ringNeeded);
    }
    const std::uint64_t outputRing = largestInline ? NextPowerOfTwo(2 * largestInline) : 0;
    for (OutputState& o : outputs) {
        if (!ok || o.pathCount == 0 || o.mirrorOf >= 0) continue;
        if (outputRing) {
            ok = o.ring.resize(outputRing);
            o.ringMask = outputRing - 1;
        }
        if (ok && !layout.directHead())
            ok = o.headRe.resize(PartitionedImpulse::stride(head)) && o.headIm.resize(PartitionedImpulse::stride(head));
        if (ok && tailLevel >= 0)
            ok = o.tailReading.resize(layout.largestSize()) && o.tailPending.resize(layout.largestSize());
    }
    if (ok && tailLevel >= 0) {
        try {
            tailWorkspace.reset(new ConvolutionWorkspace);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        ok = ok && tailWorkspace->init(layout, static_cast<std::size_t>(tailLevel), levelTotal);
    }
    if (ok) {
        planLevels();
        for (std::size_t k = 1; k < levelTotal && ok; ++k)
            if (plans[k].sliced) {
                const std::uint64_t bins = PartitionedImpulse::stride(layout.level(k).size);
                ok = sliced[k].re.resize(bins) && sliced[k].im.resize(bins);
                // Outputs that may be accumulated as a pair.
                if (ok && outputs[0].pathCount == 1 && outputs[1].pathCount == 1 && outputs[1].mirrorOf < 0 &&
                    paths[outputs[0].paths[0]].source == paths[outputs[1].paths[0]].source)
                    ok = sliced[k].re2.resize(bins) && sliced[k].im2.resize(bins);
            }
    }
    if (!ok) {
        release();
        return false;
    }
    return true;
}

void MatrixConvolver::planLevels() {
    for (std::size_t k = 1; k < levelTotal; ++k) {
        LevelPlan& plan = plans[k];
        plan = LevelPlan();
        if (static_cast<int>(k) == tailLevel) continue;
        const std::uint64_t p = scheme.level(k).size;
        for (std::size_t s = 0; s < sourceTotal; ++s)
            if (sources[s].lines[k].capacity > 0) plan.sources[plan.sourceCount++] = static_cast<int>(s);
        // Estimates: a bin multiplied and added costs 1, a transform of 2P
        // samples about P log2(2P) / 4, adding P samples to a ring P / 2.
        std::uint64_t log2 = 0;
        while ((std::uint64_t(1) << log2) < 2 * p) ++log2;
        plan.transformCost = std::max<std::uint64_t>(1, p * log2 / 4);
        plan.partitionCost = p;
        plan.finishCost = plan.transformCost + p / 2;
        // Outputs are accumulated a partition at a time, over as many calls
        // as it takes: a level's work is spread evenly over its blocks.
        plan.sliced = true;
        // The levels' blocks end together (their lengths are powers of two):
        // each starts a half head block after the next larger one, so that
        // their source transforms do not meet, as long as its windows stay
        // in the input ring and half its time is left.
        const std::uint64_t m = p / scheme.headSize();
        const std::uint64_t ring = sourceTotal > 0 ? sources[0].ringSize : 0;
        const std::uint64_t slack = ring > 2 * p ? 2 * ((ring - 2 * p) / scheme.headSize()) : 0;
        std::uint64_t larger = 0;
        for (std::size_t j = k + 1; j < levelTotal; ++j)
            if (static_cast<int>(j) != tailLevel) ++larger;
        plan.delay = std::min({larger + stagger, slack > 0 ? slack - 1 : 0, m - 1});
        plan.total = plan.transformCost * static_cast<std::uint64_t>(plan.sourceCount);
        for (int o = 0; o < 2; ++o) {
            const OutputState& state = outputs[o];
            if (state.pathCount == 0 || state.mirrorOf >= 0) continue;
            std::uint64_t count = 0;
            for (int j = 0; j < state.pathCount; ++j) count += paths[state.paths[j]].impulse->partitions(k);
            if (count == 0) continue;
            plan.outputCost[plan.outputCount] = count * plan.partitionCost + plan.finishCost;
            plan.total += plan.outputCost[plan.outputCount];
            plan.outputs[plan.outputCount++] = o;
        }
    }
}

std::size_t MatrixConvolver::stateBytes() const {
    std::size_t total = sizeof(*this);
    for (const SlicedSums& sums : sliced)
        total += (sums.re.size() + sums.im.size() + sums.re2.size() + sums.im2.size()) * sizeof(float);
    for (const SourceState& s : sources) {
        total += (s.ring.size() + s.history.size()) * sizeof(float);
        for (const DelayLine& line : s.lines) total += line.data.size() * sizeof(float);
    }
    for (const OutputState& o : outputs)
        total += (o.ring.size() + o.headRe.size() + o.headIm.size() + o.tailReading.size() + o.tailPending.size()) *
                 sizeof(float);
    return total;
}

void MatrixConvolver::keepOnly(const PartitionedImpulse* const* kept, std::size_t count) {
    for (std::size_t p = 0; p < pathTotal; ++p) {
        bool keep = false;
        for (std::size_t i = 0; i < count; ++i) keep = keep || (kept[i] && kept[i] == paths[p].impulse.get());
        pathMuted[p].store(!keep, std::memory_order_relaxed);
    }
}

std::uint64_t MatrixConvolver::ringLength() const {
    std::uint64_t longest = 0;
    for (std::size_t p = 0; p < pathTotal; ++p)
        if (!muted(static_cast<int>(p))) longest = std::max(longest, paths[p].impulse->length());
    return longest;
}

void MatrixConvolver::dropTail() {
    // Only a job not started is dropped: one under way stays outstanding for
    // whoever settles it next (its worker ends it either way).
    if (tailOutstanding && tailPosted && !tailDone.load(std::memory_order_acquire) &&
        tailWorker->claim(tailTicket, this)) {
        tailOutstanding = false;
        tailPosted = false;
        tailDone.store(true, std::memory_order_relaxed);
    }
}

void MatrixConvolver::settleTail(bool run) {
    if (!tailOutstanding) return;
    // A job seen done needs its worker no more (which may be gone by now:
    // a worker runs every job posted to it before it ends).
    if (!tailPosted || tailDone.load(std::memory_order_acquire)) {
        tailOutstanding = false;
        tailPosted = false;
        return;
    }
    tailOutstanding = false;
    tailPosted = false;
    if (tailWorker->claim(tailTicket, this)) {
        // Not started: this thread's now.
        if (run) {
            ++lateJobs;
            runTailJob();
        }
        return;
    }
    // Started by the worker: under way or done. Seen done without ordering
    // first, then taken with it (the worker's store is then complete).
    if (!tailDone.load(std::memory_order_relaxed)) {
        ++waitedJobs;
        tailWorker->waitForRunningJob();
    }
    tailDone.load(std::memory_order_acquire);
}

void MatrixConvolver::reset() {
    settleTail(false);
    tailReadingValid = false;
    // A state not played since it was made or last started is clean already
    // (a voice taking up a new generation starts with one).
    if (time == 0) return;
    time = 0;
    origin.store(0, std::memory_order_relaxed);
    for (std::size_t s = 0; s < sourceTotal; ++s) {
        for (DelayLine& line : sources[s].lines) line.filled = 0;
        sources[s].history.clear();
    }
    for (OutputState& o : outputs) {
        o.ring.clear();
        o.tailReading.clear();
        o.tailPending.clear();
    }
    for (LevelWork& w : work) w = LevelWork();
    headOpened = 0;
}

void MatrixConvolver::clear() {
    if (!scheme.isValid() || pathTotal == 0) return;
    // A job not started need not run; one under way computes from input
    // before the clear only, and is dropped when it is due (tailBoundary).
    if (tailWorker) dropTail();
    origin.store(time, std::memory_order_relaxed);
    tailReadingValid = false;
    for (SourceState& s : sources) s.history.clear();
    for (OutputState& o : outputs) {
        o.ring.clear();
        // The older blocks' share of the head block under way: all of them
        // came before the clear.
        o.headRe.clear();
        o.headIm.clear();
    }
    // Work under way is for blocks that ended before the clear.
    for (std::size_t k = 0; k < static_cast<std::size_t>(kMaxLevels); ++k)
        if (static_cast<int>(k) != tailLevel) work[k] = LevelWork();
}

std::uint64_t MatrixConvolver::usable(std::size_t k, std::uint64_t block, std::uint64_t filled) const {
    const std::uint64_t first = origin.load(std::memory_order_relaxed) / scheme.level(k).size;
    return block + 1 > first ? std::min(filled, block + 1 - first) : 0;
}

// --- Rendering ------------------------------------------------------------------------------------

void MatrixConvolver::process(const float* left, const float* right, float* outLeft, float* outRight,
                              std::size_t n) {
    if (!scheme.isValid() || pathTotal == 0) {
        if (n > 0) {
            zero(outLeft, n);
            zero(outRight, n);
        }
        return;
    }
    const std::uint64_t head = scheme.headSize();
    std::size_t done = 0;
    while (done < n) {
        const std::uint64_t pos = time % head;
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, head - pos));
        writeInput(left + done, right + done, chunk);
        float* out[2] = {outLeft + done, outRight + done};
        if (scheme.directHead())
            directHead(out, chunk);
        else
            fftHead(out, pos, chunk);
        for (int o = 0; o < 2; ++o) {
            OutputState& state = outputs[o];
            if (state.pathCount == 0 || state.mirrorOf >= 0) continue;
            if (!state.ring.empty()) {
                // What the later levels left for these samples, taken out.
                const std::uint64_t at = time & state.ringMask;
                const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, state.ringMask + 1 - at));
                float* ring = state.ring.data();
                Accumulate(out[o], ring + at, first);
                zero(ring + at, first);
                Accumulate(out[o] + first, ring, chunk - first);
                zero(ring, chunk - first);
            }
            if (tailReadingValid) {
                const std::uint64_t at = time % scheme.largestSize();
                Accumulate(out[o], state.tailReading.data() + at, chunk);
            }
        }
        for (int o = 0; o < 2; ++o) {
            if (outputs[o].mirrorOf >= 0)
                std::memcpy(out[o], out[outputs[o].mirrorOf], chunk * sizeof(float));
            else if (outputs[o].pathCount == 0)
                zero(out[o], chunk);
        }
        time += chunk;
        if (time % head == 0) blockCompleted(time / head - 1);
        done += chunk;
    }
}

void MatrixConvolver::writeInput(const float* left, const float* right, std::size_t n) {
    for (std::size_t s = 0; s < sourceTotal; ++s) {
        SourceState& state = sources[s];
        auto sample = [&](std::size_t i) {
            switch (state.kind) {
            case Source::kLeft:
                return left[i];
            case Source::kRight:
                return right[i];
            default:
                return left[i] + right[i];
            }
        };
        std::uint64_t at = time % state.ringSize;
        float* ring = state.ring.data();
        for (std::size_t i = 0; i < n; ++i) {
            ring[at] = sample(i);
            if (++at == state.ringSize) at = 0;
        }
        if (state.historySize) {
            // Twice, so that every window of taps lies in one piece.
            float* history = state.history.data();
            std::uint64_t h = time % state.historySize;
            for (std::size_t i = 0; i < n; ++i) {
                history[h] = history[h + state.historySize] = sample(i);
                if (++h == state.historySize) h = 0;
            }
        }
    }
}

void MatrixConvolver::readWindow(const SourceState& s, std::int64_t start, std::uint64_t length,
                                 std::uint64_t validEnd, float* destination) const {
    // Times before the start (or the last clear) and from validEnd on are
    // silence.
    std::uint64_t i = 0;
    const std::int64_t from = static_cast<std::int64_t>(origin.load(std::memory_order_relaxed));
    if (start < from) {
        i = std::min<std::uint64_t>(length, static_cast<std::uint64_t>(from - start));
        zero(destination, i);
    }
    const std::int64_t end = std::min<std::int64_t>(start + static_cast<std::int64_t>(length),
                                                    static_cast<std::int64_t>(validEnd));
    while (static_cast<std::int64_t>(i) + start < end) {
        const std::uint64_t t = static_cast<std::uint64_t>(start + static_cast<std::int64_t>(i));
        const std::uint64_t at = t % s.ringSize;
        const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(end - static_cast<std::int64_t>(t)),
                                                        s.ringSize - at);
        std::memcpy(destination + i, s.ring.data() + at, static_cast<std::size_t>(n) * sizeof(float));
        i += n;
    }
    if (i < length) zero(destination + i, length - i);
}

void MatrixConvolver::transformSource(std::size_t k, int s, std::uint64_t block, std::uint64_t validEnd,
                                      ConvolutionWorkspace& ws) {
    SourceState& state = sources[s];
    DelayLine& line = state.lines[k];
    const std::uint64_t p = scheme.level(k).size;
    audiofft::FFTWFFT* fft = ws.fft(p);
    float* time = fft->timeData();
    readWindow(state, static_cast<std::int64_t>(block * p) - static_cast<std::int64_t>(p), 2 * p, validEnd, time);
    fft->forwardChunks(line.slot(block), static_cast<std::ptrdiff_t>(line.chunkStride),
                       static_cast<std::size_t>(PartitionedImpulse::stride(p) / kChunkBins));
}

bool MatrixConvolver::accumulate(std::size_t k, int o, std::uint64_t block, std::uint64_t first, float* re,
                                 float* im) {
    const OutputState& state = outputs[o];
    const std::uint64_t stride = PartitionedImpulse::stride(scheme.level(k).size);
    bool any = false;
    for (std::uint64_t b0 = 0; b0 < stride; b0 += kBinsPerPass) {
        const std::uint64_t bins = std::min(kBinsPerPass, stride - b0);
        zero(re + b0, bins);
        zero(im + b0, bins);
        for (int j = 0; j < state.pathCount; ++j) {
            const PathState& path = paths[state.paths[j]];
            if (muted(state.paths[j])) continue;
            const std::uint64_t count =
                std::min(path.impulse->partitions(k), usable(k, block, sources[path.source].lines[k].filled));
            if (count <= first) continue;
            multiplyAdd(k, block, path, nullptr, first, count, b0, bins, re, im, nullptr, nullptr);
            any = true;
        }
    }
    return any;
}

bool MatrixConvolver::paired() const {
    if (outputs[0].pathCount != 1 || outputs[1].pathCount != 1 || outputs[0].mirrorOf >= 0 ||
        outputs[1].mirrorOf >= 0)
        return false;
    const int a = outputs[0].paths[0], b = outputs[1].paths[0];
    return paths[a].source == paths[b].source && !muted(a) && !muted(b);
}

void MatrixConvolver::accumulatePair(std::size_t k, std::uint64_t block, std::uint64_t first, float* re0, float* im0,
                                     float* re1, float* im1, bool any[2]) {
    const PathState& a = paths[outputs[0].paths[0]];
    const PathState& b = paths[outputs[1].paths[0]];
    const std::uint64_t filled = usable(k, block, sources[a.source].lines[k].filled);
    const std::uint64_t c0 = std::min(a.impulse->partitions(k), filled);
    const std::uint64_t c1 = std::min(b.impulse->partitions(k), filled);
    // Both from `first` to the shorter's end, then the rest of the longer:
    // each output's partitions in order, as accumulate takes them.
    const std::uint64_t both = std::max(first, std::min(c0, c1));
    const std::uint64_t stride = PartitionedImpulse::stride(scheme.level(k).size);
    for (std::uint64_t b0 = 0; b0 < stride; b0 += kBinsPerPass) {
        const std::uint64_t bins = std::min(kBinsPerPass, stride - b0);
        zero(re0 + b0, bins);
        zero(im0 + b0, bins);
        zero(re1 + b0, bins);
        zero(im1 + b0, bins);
        multiplyAdd(k, block, a, &b, first, both, b0, bins, re0, im0, re1, im1);
        multiplyAdd(k, block, a, nullptr, both, c0, b0, bins, re0, im0, nullptr, nullptr);
        multiplyAdd(k, block, b, nullptr, both, c1, b0, bins, re1, im1, nullptr, nullptr);
    }
    any[0] = c0 > first;
    any[1] = c1 > first;
}

void MatrixConvolver::multiplyAdd(std::size_t k, std::uint64_t block, const PathState& a, const PathState* b,
                                  std::uint64_t from, std::uint64_t to, std::uint64_t b0, std::uint64_t bins,
                                  float* re0, float* im0, float* re1, float* im1) {
    // Partition i multiplies the spectrum of block - i: the slots run
    // downwards from the newest, wrapping at most once, so every chunk's
    // slots are read in one go.
    if (from >= to) return;
    DelayLine& line = sources[a.source].lines[k];
    const std::uint64_t c0 = b0 / kChunkBins;
    const std::size_t chunks = static_cast<std::size_t>(bins / kChunkBins);
    const std::ptrdiff_t spectrum = static_cast<std::ptrdiff_t>(2 * kChunkBins);
    const std::uint64_t slot = (block - from) % line.capacity;
    const std::size_t run = static_cast<std::size_t>(slot + 1);
    const std::ptrdiff_t wrap = static_cast<std::ptrdiff_t>(line.capacity - 1 - slot) * spectrum;
    const float* x = line.data.data() + c0 * line.chunkStride + slot * spectrum;
    const std::ptrdiff_t xChunk = static_cast<std::ptrdiff_t>(line.chunkStride);
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(from) * spectrum;
    const std::ptrdiff_t hChunk = static_cast<std::ptrdiff_t>(a.impulse->chunkStride(k));
    const float* h = a.impulse->spectra(k) + c0 * a.impulse->chunkStride(k) + at;
    const std::size_t count = static_cast<std::size_t>(to - from);
    if (b)
        ComplexMultiplyAccumulateRunsPair(re0 + b0, im0 + b0, re1 + b0, im1 + b0, x, xChunk, run, wrap, h, hChunk,
                                          b->impulse->spectra(k) + c0 * b->impulse->chunkStride(k) + at,
                                          static_cast<std::ptrdiff_t>(b->impulse->chunkStride(k)), count, chunks);
    else
        ComplexMultiplyAccumulateRuns(re0 + b0, im0 + b0, x, xChunk, run, wrap, h, hChunk, count, chunks);
}

void MatrixConvolver::openHeadBlock(std::uint64_t block) {
    if (headOpened == block + 1) return;
    headOpened = block + 1;
    for (std::size_t s = 0; s < sourceTotal; ++s) {
        DelayLine& line = sources[s].lines[0];
        if (line.capacity > 0) line.filled = std::min(line.filled + 1, line.capacity);
    }
    if (paired()) {
        bool any[2];
        accumulatePair(0, block, 1, outputs[0].headRe.data(), outputs[0].headIm.data(), outputs[1].headRe.data(),
                       outputs[1].headIm.data(), any);
        return;
    }
    for (int o = 0; o < 2; ++o) {
        OutputState& state = outputs[o];
        if (state.pathCount == 0 || state.mirrorOf >= 0) continue;
        accumulate(0, o, block, 1, state.headRe.data(), state.headIm.data());
    }
}

void MatrixConvolver::fftHead(float* const* out, std::uint64_t pos, std::size_t n) {
    const std::uint64_t head = scheme.headSize();
    const std::uint64_t block = time / head;
    ConvolutionWorkspace& ws = *workspace;
    audiofft::FFTWFFT* fft = ws.fft(head);
    // The older blocks' share, unless done ahead; then the current block, as
    // far as it came, transformed into the delay line and multiplied with
    // the first partition at every call.
    if (pos == 0) openHeadBlock(block);
    for (std::size_t s = 0; s < sourceTotal; ++s)
        if (sources[s].lines[0].capacity > 0) transformSource(0, static_cast<int>(s), block, time + n, ws);
    const std::uint64_t stride = PartitionedImpulse::stride(head);
    const std::size_t chunks = static_cast<std::size_t>(stride / kChunkBins);
    if (paired()) {
        // Both outputs from the one source's spectrum, read once.
        const PathState& a = paths[outputs[0].paths[0]];
        const PathState& b = paths[outputs[1].paths[0]];
        DelayLine& line = sources[a.source].lines[0];
        float* re[2] = {ws.accRe(), ws.acc2Re()};
        float* im[2] = {ws.accIm(), ws.acc2Im()};
        for (int o = 0; o < 2; ++o) {
            std::memcpy(re[o], outputs[o].headRe.data(), stride * sizeof(float));
            std::memcpy(im[o], outputs[o].headIm.data(), stride * sizeof(float));
        }
        ComplexMultiplyAccumulateRunsPair(re[0], im[0], re[1], im[1], line.slot(block),
                                          static_cast<std::ptrdiff_t>(line.chunkStride), 1, 0, a.impulse->spectra(0),
                                          static_cast<std::ptrdiff_t>(a.impulse->chunkStride(0)),
                                          b.impulse->spectra(0),
                                          static_cast<std::ptrdiff_t>(b.impulse->chunkStride(0)), 1, chunks);
        for (int o = 0; o < 2; ++o) {
            fft->inverse(re[o], im[o]);
            std::memcpy(out[o], fft->timeData() + head + pos, n * sizeof(float));
        }
        return;
    }
    for (int o = 0; o < 2; ++o) {
        OutputState& state = outputs[o];
        if (state.pathCount == 0 || state.mirrorOf >= 0) continue;
        float* re = ws.accRe();
        float* im = ws.accIm();
        std::memcpy(re, state.headRe.data(), stride * sizeof(float));
        std::memcpy(im, state.headIm.data(), stride * sizeof(float));
        for (int j = 0; j < state.pathCount; ++j) {
            const PathState& path = paths[state.paths[j]];
            if (muted(state.paths[j])) continue;
            DelayLine& line = sources[path.source].lines[0];
            ComplexMultiplyAccumulateRuns(re, im, line.slot(block), static_cast<std::ptrdiff_t>(line.chunkStride), 1, 0,
                                          path.impulse->spectra(0),
                                          static_cast<std::ptrdiff_t>(path.impulse->chunkStride(0)), 1, chunks);
        }
        fft->inverse(re, im);
        std::memcpy(out[o], fft->timeData() + head + pos, n * sizeof(float));
    }
}

void MatrixConvolver::directHead(float* const* out, std::size_t n) {
    for (int o = 0; o < 2; ++o) {
        OutputState& state = outputs[o];
        if (state.pathCount == 0 || state.mirrorOf >= 0) continue;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t t = time + i;
            float y = 0.0f;
            for (int j = 0; j < state.pathCount; ++j) {
                const PathState& path = paths[state.paths[j]];
                if (muted(state.paths[j])) continue;
                const SourceState& source = sources[path.source];
                const std::uint64_t taps = path.impulse->headTapCount();
                const std::uint64_t start = (t + source.historySize - (taps - 1)) % source.historySize;
                y += DotProduct(path.impulse->headTaps(), source.history.data() + start, static_cast<std::size_t>(taps));
            }
            out[o][i] = y;
        }
    }
}

void MatrixConvolver::blockCompleted(std::uint64_t block) {
    const std::uint64_t head = scheme.headSize();
    for (std::size_t k = 1; k < levelTotal; ++k) {
        if (static_cast<int>(k) == tailLevel) continue;
        const std::uint64_t m = scheme.level(k).size / head;
        const std::uint64_t phase = (block + 1) % m;
        LevelWork& w = work[k];
        if (w.pending) {
            runUnits(k, w, phase == 0 ? UINT64_MAX : target(k, 2 * phase), *workspace);
            if (phase == 0) w.pending = false;
        }
        if (phase == 0) {
            w = LevelWork();
            w.pending = true;
            w.block = (block + 1) / m - 1;
        }
    }
    if (tailLevel >= 0) {
        const std::uint64_t m = scheme.largestSize() / head;
        if ((block + 1) % m == 0) tailBoundary((block + 1) / m - 1);
    }
}

void MatrixConvolver::workAhead() {
    if (!scheme.isValid() || pathTotal == 0) return;
    const std::uint64_t head = scheme.headSize();
    const std::uint64_t block = time / head;
    if (!scheme.directHead() && time % head == 0) openHeadBlock(block);
    // Half of what the end of this head block owes the later levels.
    for (std::size_t k = 1; k < levelTotal; ++k) {
        LevelWork& w = work[k];
        if (static_cast<int>(k) == tailLevel || !w.pending) continue;
        const std::uint64_t m = scheme.level(k).size / head;
        const std::uint64_t slot = (block + 1) % m == 0 ? m : (block + 1) % m;
        runUnits(k, w, target(k, 2 * slot - 1), *workspace);
    }
}

std::uint64_t MatrixConvolver::target(std::size_t k, std::uint64_t halves) const {
    // After its delay, the level's work in even shares of the half head
    // blocks left.
    const LevelPlan& plan = plans[k];
    const std::uint64_t all = 2 * (scheme.level(k).size / scheme.headSize());
    if (halves <= plan.delay) return 0;
    return plan.total * (halves - plan.delay) / (all - plan.delay);
}

void MatrixConvolver::runUnits(std::size_t k, LevelWork& w, std::uint64_t target, ConvolutionWorkspace& ws) {
    // The sources first and together: the windows of the largest level
    // leave the input ring soon after its block ends.
    if (target > 0)
        while (w.source < plans[k].sourceCount) w.spent += runUnit(k, w, ws);
    while (w.spent < target) {
        const std::uint64_t cost = runUnit(k, w, ws);
        if (cost == 0) break;
        w.spent += cost;
    }
}

std::uint64_t MatrixConvolver::runUnit(std::size_t k, LevelWork& w, ConvolutionWorkspace& ws) {
    const LevelPlan& plan = plans[k];
    const std::uint64_t p = scheme.level(k).size;
    if (w.source < plan.sourceCount) {
        const int s = plan.sources[w.source++];
        DelayLine& line = sources[s].lines[k];
        line.filled = std::min(line.filled + 1, line.capacity);
        transformSource(k, s, w.block, (w.block + 1) * p, ws);
        return plan.transformCost;
    }
    if (w.output >= plan.outputCount) return 0;
    const int o = plan.outputs[w.output];
    if (w.output == 0 && plan.outputCount == 2 && !w.accumulated && w.path == 0 && w.partition == 0 && paired())
        w.paired = true;
    if (w.paired) return runPairedUnit(k, w, ws);
    if (!plan.sliced) {
        if (accumulate(k, o, w.block, 0, ws.accRe(), ws.accIm())) finishOutput(k, o, w.block, ws.accRe(), ws.accIm(), ws);
        return plan.outputCost[w.output++];
    }
    // A few partitions of one path (in the order accumulate takes them, so
    // the sums come out the same), then the output's transform.
    const OutputState& state = outputs[o];
    const std::uint64_t stride = PartitionedImpulse::stride(p);
    while (w.path < state.pathCount) {
        const PathState& path = paths[state.paths[w.path]];
        DelayLine& line = sources[path.source].lines[k];
        const std::uint64_t count = std::min(path.impulse->partitions(k), usable(k, w.block, line.filled));
        if (!muted(state.paths[w.path]) && w.partition < count) {
            if (!w.accumulated) {
                zero(sliced[k].re.data(), stride);
                zero(sliced[k].im.data(), stride);
                w.accumulated = true;
            }
            const std::uint64_t i = w.partition;
            const std::uint64_t n = std::min(kPartitionsPerSlice, count - i);
            w.partition += n;
            for (std::uint64_t b0 = 0; b0 < stride; b0 += kBinsPerPass)
                multiplyAdd(k, w.block, path, nullptr, i, i + n, b0, std::min(kBinsPerPass, stride - b0),
                            sliced[k].re.data(), sliced[k].im.data(), nullptr, nullptr);
            return n * plan.partitionCost;
        }
        ++w.path;
        w.partition = 0;
    }
    if (w.accumulated) finishOutput(k, o, w.block, sliced[k].re.data(), sliced[k].im.data(), ws);
    w.accumulated = false;
    w.path = 0;
    w.partition = 0;
    ++w.output;
    return plan.finishCost;
}

std::uint64_t MatrixConvolver::runPairedUnit(std::size_t k, LevelWork& w, ConvolutionWorkspace& ws) {
    const LevelPlan& plan = plans[k];
    if (!plan.sliced) {
        bool any[2];
        accumulatePair(k, w.block, 0, ws.accRe(), ws.accIm(), ws.acc2Re(), ws.acc2Im(), any);
        if (any[0]) finishOutput(k, 0, w.block, ws.accRe(), ws.accIm(), ws);
        if (any[1]) finishOutput(k, 1, w.block, ws.acc2Re(), ws.acc2Im(), ws);
        w.output = 2;
        w.paired = false;
        return plan.outputCost[0] + plan.outputCost[1];
    }
    // A run of bins of both outputs over all their partitions at a time,
    // each bin's partitions added in order as accumulate adds them (so the
    // sums are the same), the sums kept in registers meanwhile. An output
    // whose path is left out part way gets nothing of this block: its
    // spectrum so far is dropped, not finished.
    const int ia = outputs[0].paths[0], ib = outputs[1].paths[0];
    const PathState& a = paths[ia];
    const PathState& b = paths[ib];
    const std::uint64_t filled = usable(k, w.block, sources[a.source].lines[k].filled);
    const std::uint64_t b0 = w.partition * kBinsPerPass;
    const std::uint64_t stride = PartitionedImpulse::stride(scheme.level(k).size);
    // w.path: 0 while multiplying, 1 once the outputs are being finished.
    if (w.path == 0 && b0 < stride) {
        if (b0 == 0) {
            w.accumulated = !muted(ia) && std::min(a.impulse->partitions(k), filled) > 0;
            w.accumulated2 = !muted(ib) && std::min(b.impulse->partitions(k), filled) > 0;
        } else {
            w.accumulated = w.accumulated && !muted(ia);
            w.accumulated2 = w.accumulated2 && !muted(ib);
        }
        const std::uint64_t c0 = w.accumulated ? std::min(a.impulse->partitions(k), filled) : 0;
        const std::uint64_t c1 = w.accumulated2 ? std::min(b.impulse->partitions(k), filled) : 0;
        const std::uint64_t both = std::min(c0, c1);
        const std::uint64_t bins = std::min(kBinsPerPass, stride - b0);
        SlicedSums& sums = sliced[k];
        zero(sums.re.data() + b0, bins);
        zero(sums.im.data() + b0, bins);
        zero(sums.re2.data() + b0, bins);
        zero(sums.im2.data() + b0, bins);
        multiplyAdd(k, w.block, a, &b, 0, both, b0, bins, sums.re.data(), sums.im.data(), sums.re2.data(),
                    sums.im2.data());
        multiplyAdd(k, w.block, a, nullptr, both, c0, b0, bins, sums.re.data(), sums.im.data(), nullptr, nullptr);
        multiplyAdd(k, w.block, b, nullptr, both, c1, b0, bins, sums.re2.data(), sums.im2.data(), nullptr, nullptr);
        ++w.partition;
        return std::max<std::uint64_t>(1, (c0 + c1) * bins);
    }
    // Each output's transform in a piece of its own.
    if (w.path == 0) {
        w.path = 1;
        if (w.accumulated) {
            finishOutput(k, 0, w.block, sliced[k].re.data(), sliced[k].im.data(), ws);
            w.accumulated = false;
            return plan.finishCost;
        }
    }
    if (w.accumulated2) finishOutput(k, 1, w.block, sliced[k].re2.data(), sliced[k].im2.data(), ws);
    w.accumulated2 = false;
    w.paired = false;
    w.path = 0;
    w.partition = 0;
    w.output = 2;
    return plan.finishCost;
}

void MatrixConvolver::finishOutput(std::size_t k, int o, std::uint64_t block, float* re, float* im,
                                   ConvolutionWorkspace& ws) {
    const std::uint64_t p = scheme.level(k).size;
    audiofft::FFTWFFT* fft = ws.fft(p);
    fft->inverse(re, im);
    OutputState& state = outputs[o];
    const float* y = fft->timeData() + p;
    const std::uint64_t start = (block * p + scheme.level(k).offset) & state.ringMask;
    // In at most two pieces, where the ring wraps.
    const std::uint64_t first = std::min(p, state.ringMask + 1 - start);
    Accumulate(state.ring.data() + start, y, static_cast<std::size_t>(first));
    Accumulate(state.ring.data(), y + first, static_cast<std::size_t>(p - first));
}

void MatrixConvolver::tailBoundary(std::uint64_t block) {
    if (tailWorker) tailWorker->followCaller();
    if (tailOutstanding) {
        // Due now; it had a whole block of T. What it computed of input from
        // before a clear only is dropped.
        settleTail(true);
        for (OutputState& o : outputs) o.tailReading.swap(o.tailPending);
        tailReadingValid = (tailJobBlock + 1) * scheme.largestSize() > origin.load(std::memory_order_relaxed);
    }
    tailJobBlock = block;
    tailDone.store(false, std::memory_order_relaxed);
    tailOutstanding = true;
    tailPosted = tailWorker && tailWorker->post(this, tailTicket);
    if (!tailPosted) runTailJob();
}

void MatrixConvolver::runTailJob() {
    const std::size_t k = static_cast<std::size_t>(tailLevel);
    ConvolutionWorkspace& ws = *tailWorkspace;
    const std::uint64_t p = scheme.level(k).size;
    const std::uint64_t block = tailJobBlock;
    for (std::size_t s = 0; s < sourceTotal; ++s) {
        DelayLine& line = sources[s].lines[k];
        if (line.capacity == 0) continue;
        line.filled = std::min(line.filled + 1, line.capacity);
        transformSource(k, static_cast<int>(s), block, (block + 1) * p, ws);
    }
    if (paired()) {
        bool any[2];
        accumulatePair(k, block, 0, ws.accRe(), ws.accIm(), ws.acc2Re(), ws.acc2Im(), any);
        float* re[2] = {ws.accRe(), ws.acc2Re()};
        float* im[2] = {ws.accIm(), ws.acc2Im()};
        for (int index = 0; index < 2; ++index) {
            OutputState& o = outputs[index];
            if (!any[index]) {
                o.tailPending.clear();
                continue;
            }
            audiofft::FFTWFFT* fft = ws.fft(p);
            fft->inverse(re[index], im[index]);
            std::memcpy(o.tailPending.data(), fft->timeData() + p, static_cast<std::size_t>(p) * sizeof(float));
        }
        tailDone.store(true, std::memory_order_release);
        return;
    }
    for (OutputState& o : outputs) {
        if (o.pathCount == 0 || o.mirrorOf >= 0) continue;
        const int index = static_cast<int>(&o - outputs);
        if (!accumulate(k, index, block, 0, ws.accRe(), ws.accIm())) {
            o.tailPending.clear();
            continue;
        }
        audiofft::FFTWFFT* fft = ws.fft(p);
        fft->inverse(ws.accRe(), ws.accIm());
        std::memcpy(o.tailPending.data(), fft->timeData() + p, static_cast<std::size_t>(p) * sizeof(float));
    }
    tailDone.store(true, std::memory_order_release);
}

}  // namespace fftconvolver
