// The convolution reverb beside the reference convolver (zita-convolver,
// used here only, as the yardstick), in one process.
//
// TrueStereoConvolution: true-stereo convolution with long impulse
// responses: the threaded two-stage kernels (FFT head of the host block
// size, tail windows of 8192, four convolvers for the four input/output
// paths) beside the reference convolver, on the same impulses and input.
//
// Each run plays 4 s of stereo noise at 48 kHz through each side in blocks,
// either paced at the real-time rate (paced/1: a block is handed over when
// its period starts, so background threads have what they would have in a
// host, and caches cool between blocks as they do there) or back to back
// (paced/0: the pure computing cost; the longest calls then include waits
// for background work that has had less than its real-time share).
//
// Reported per impulse length (2.5 s, 6 s) and block size (64, 128, 256):
// - "ours_cpu/s", "ref_cpu/s": process CPU time (all threads) per second of
//   audio, in seconds;
// - "cpu_ratio": ours over the reference (target: at most 1.0);
// - "ours_max_call/period", "ref_max_call/period": the longest single
//   process call as a fraction of the block period (target: below 0.25);
//   "ours_p999_call/period", "ref_p999_call/period": the same for the call
//   that 99.9 % of the calls do not exceed, which tells the convolver's own
//   worst case from a rare preemption on a busy machine;
// - "audio_thread_rt": 1 when the calling thread ran with real-time
//   scheduling, as a host's audio thread does (0: the system refused, and
//   the longest calls include the machine's other load);
// - "max_diff": the largest difference between the two outputs relative to
//   the output peak (both compute the same convolution).
// The manual time is our CPU time per run.
//
// PartitionedEngine: the partitioned engine of the reverb's voices alone.
//
// ReverbBesideReference, ReverbResidentMemory, ReverbChangesWhilePlaying,
// ReverbClears: the whole reverb module as the instrument runs it, with the
// content's impulses as its presets use them (below). The first is the one
// the README reports.
#include "patterns/Json.h"
#include "patterns/ThreadIdentity.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/effects/FFTConvolver/MultiThreadedTwoStageConvolver.h"
#include "src/products/vykEngine/effects/FFTConvolver/PartitionedConvolver.h"
#include "src/products/vykEngine/effects/fftConvolverEffect/ConvolverVoice.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"

#include "bench/support/BenchClock.h"
#include "support/TempDir.h"
#include "support/TestPluginHost.h"

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <benchmark/benchmark.h>
#include <picojson.h>
#include <zita-convolver.h>
#include <unistd.h>

#include <malloc.h>
#include <pmmintrin.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const int kRate = 48000;
const double kSeconds = 4.0;
const std::size_t kTailBlock = 8192;

using Convolver = fftconvolver::MultiThreadedTwoStageConvolver<fftconvolver::FFTConvolver>;

std::vector<float> decayingNoise(std::size_t len, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> ir(len);
    for (std::size_t i = 0; i < len; ++i) ir[i] = 0.05f * noise(rng) * std::exp(-6.9f * float(i) / float(len));
    ir[len - 1] = 1e-4f;
    return ir;
}

using BenchClock::now;
using BenchClock::processSeconds;
using BenchClock::sleepUntil;
using BenchClock::threadSeconds;

struct Ours {
    std::array<std::unique_ptr<Convolver>, 4> paths;  // input side a, output channel ch: path 2a + ch
    std::vector<float> scratchL, scratchR;

    bool init(const std::array<std::vector<float>, 4>& irs, std::size_t block) {
        scratchL.assign(block, 0.0f);
        scratchR.assign(block, 0.0f);
        for (std::size_t k = 0; k < 4; ++k) {
            paths[k] = std::make_unique<Convolver>();
            if (!paths[k]->init(block, kTailBlock, irs[k].data(), irs[k].size())) return false;
        }
        return true;
    }
    void process(const float* inL, const float* inR, float* outL, float* outR, std::size_t n) {
        paths[0]->process(inL, outL, n);
        paths[1]->process(inL, outR, n);
        paths[2]->process(inR, scratchL.data(), n);
        paths[3]->process(inR, scratchR.data(), n);
        fftconvolver::Accumulate(outL, scratchL.data(), n);
        fftconvolver::Accumulate(outR, scratchR.data(), n);
    }
};

struct Reference {
    Convproc proc;
    bool init(const std::array<std::vector<float>, 4>& irs, std::size_t block) {
        const std::size_t len = irs[0].size();
        if (proc.configure(2, 2, static_cast<uint32_t>(len), static_cast<uint32_t>(block),
                           static_cast<uint32_t>(block), Convproc::MAXPART, 1.0f) != 0)
            return false;
        for (uint32_t a = 0; a < 2; ++a)
            for (uint32_t ch = 0; ch < 2; ++ch)
                if (proc.impdata_create(a, ch, 1, const_cast<float*>(irs[2 * a + ch].data()), 0,
                                        static_cast<int32_t>(len)) != 0)
                    return false;
        // The same scheduling our tail threads ask for; the default when the
        // system refuses.
        const int top = sched_get_priority_min(SCHED_RR) + (sched_get_priority_max(SCHED_RR) -
                                                            sched_get_priority_min(SCHED_RR)) * 9 / 10;
        if (proc.start_process(top, SCHED_RR) != 0 && proc.start_process(0, SCHED_OTHER) != 0) return false;
        return true;
    }
    void process(const float* inL, const float* inR, float* outL, float* outR, std::size_t n) {
        std::copy(inL, inL + n, proc.inpdata(0));
        std::copy(inR, inR + n, proc.inpdata(1));
        proc.process(true);
        std::copy(proc.outdata(0), proc.outdata(0) + n, outL);
        std::copy(proc.outdata(1), proc.outdata(1) + n, outR);
    }
    ~Reference() {
        proc.stop_process();
        while (!proc.check_stop()) sched_yield();
        proc.cleanup();
    }
};

struct RunResult {
    double cpuPerAudioSecond = 0.0;
    double maxCallFraction = 0.0;
    double p999CallFraction = 0.0;
    double p99CallFraction = 0.0;
};

template <typename Side>
RunResult run(Side& side, const std::vector<float>& inL, const std::vector<float>& inR, std::vector<float>& outL,
              std::vector<float>& outR, std::size_t block, bool paced) {
    const std::size_t blocks = inL.size() / block;
    const double period = double(block) / kRate;
    std::vector<double> calls(blocks);
    const double cpuStart = processSeconds();
    const double start = now();
    for (std::size_t b = 0; b < blocks; ++b) {
        if (paced) sleepUntil(start + double(b) * period);
        const std::size_t o = b * block;
        const double t0 = now();
        side.process(inL.data() + o, inR.data() + o, outL.data() + o, outR.data() + o, block);
        calls[b] = now() - t0;
    }
    RunResult r;
    r.cpuPerAudioSecond = (processSeconds() - cpuStart) / (double(blocks * block) / kRate);
    r.maxCallFraction = *std::max_element(calls.begin(), calls.end()) / period;
    auto p999 = calls.begin() + static_cast<std::ptrdiff_t>(double(blocks - 1) * 0.999);
    std::nth_element(calls.begin(), p999, calls.end());
    r.p999CallFraction = *p999 / period;
    return r;
}

void TrueStereoConvolution(benchmark::State& state) {
    const double impulseSeconds = double(state.range(0)) / 10.0;
    const std::size_t block = static_cast<std::size_t>(state.range(1));
    const bool paced = state.range(2) != 0;
    const std::size_t irLen = static_cast<std::size_t>(impulseSeconds * kRate);
    std::array<std::vector<float>, 4> irs;
    for (unsigned k = 0; k < 4; ++k) irs[k] = decayingNoise(irLen, 11 + k);

    const std::size_t frames = static_cast<std::size_t>(kSeconds * kRate) / block * block;
    std::vector<float> inL(frames), inR(frames);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (std::size_t i = 0; i < frames; ++i) {
        inL[i] = noise(rng);
        inR[i] = noise(rng);
    }
    std::vector<float> oursL(frames), oursR(frames), refL(frames), refR(frames);

    // The calling thread plays the host's audio thread: real-time FIFO
    // scheduling above the background threads when the system allows it
    // (reported as "audio_thread_rt"), so the longest call measures the
    // convolvers rather than the machine's other load.
    const bool realTime = BenchClock::makeRealtime(sched_get_priority_max(SCHED_FIFO) - 1);

    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);

    Ours ours;
    Reference reference;
    if (!ours.init(irs, block) || !reference.init(irs, block)) {
        state.SkipWithError("a convolver could not be configured");
        return;
    }
    RunResult o, r;
    for (auto _ : state) {
        o = run(ours, inL, inR, oursL, oursR, block, paced);
        r = run(reference, inL, inR, refL, refR, block, paced);
        state.SetIterationTime(o.cpuPerAudioSecond * kSeconds);
    }
    double peak = 0.0, diff = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        peak = std::max({peak, double(std::fabs(refL[i])), double(std::fabs(refR[i]))});
        diff = std::max({diff, double(std::fabs(oursL[i] - refL[i])), double(std::fabs(oursR[i] - refR[i]))});
    }
    state.counters["ours_cpu/s"] = o.cpuPerAudioSecond;
    state.counters["ref_cpu/s"] = r.cpuPerAudioSecond;
    state.counters["cpu_ratio"] = o.cpuPerAudioSecond / r.cpuPerAudioSecond;
    state.counters["ours_max_call/period"] = o.maxCallFraction;
    state.counters["ref_max_call/period"] = r.maxCallFraction;
    state.counters["ours_p999_call/period"] = o.p999CallFraction;
    state.counters["ref_p999_call/period"] = r.p999CallFraction;
    state.counters["max_diff"] = peak > 0.0 ? diff / peak : diff;
    state.counters["audio_thread_rt"] = realTime ? 1.0 : 0.0;
    if (realTime) {
        sched_param param{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    }
}

// Impulse length in tenths of a second, block size, paced.
BENCHMARK(TrueStereoConvolution)
    ->ArgNames({"impulse_ds", "block", "paced"})
    ->ArgsProduct({{25, 60}, {64, 128, 256}, {1, 0}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : (v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]));
}

// --- The engine alone -------------------------------------------------------------------

// The partitioned engine of the reverb's voices alone, in blocks of 128 (the
// voices' block), back to back: CPU time of all threads per second of audio
// for an impulse of the given length (tenths of a second) on two paths from
// one input (as the presets' routings come out) and four paths from two
// inputs (true stereo, four different impulses), with largest partitions of
// the given size, inline or with the last level on a worker.
void PartitionedEngine(benchmark::State& state) {
    using namespace fftconvolver;
    const std::size_t irLen = static_cast<std::size_t>(double(state.range(0)) / 10.0 * kRate);
    const int pathCount = int(state.range(1));
    const std::size_t largest = static_cast<std::size_t>(state.range(2));
    const bool worker = state.range(3) != 0;
    const PartitionScheme scheme(128, largest, false);
    std::vector<MatrixConvolver::Path> paths;
    for (int k = 0; k < pathCount; ++k) {
        const std::vector<float> ir = decayingNoise(irLen, 31u + unsigned(k));
        MatrixConvolver::Path p;
        p.source = pathCount == 2 ? MatrixConvolver::Source::kLeft
                                  : (k < 2 ? MatrixConvolver::Source::kLeft : MatrixConvolver::Source::kRight);
        p.output = k & 1;
        p.impulse = PartitionedImpulse::make(scheme, ir.data(), ir.size(), 1.0f);
        paths.push_back(p);
    }
    auto workspace = std::make_shared<ConvolutionWorkspace>();
    workspace->init(scheme);
    MatrixConvolver engine;
    TailWorker tail;
    if (!engine.init(scheme, paths, workspace, worker)) {
        state.SkipWithError("no engine");
        return;
    }
    engine.setTailWorker(worker ? &tail : nullptr);
    const std::size_t frames = static_cast<std::size_t>(kSeconds * kRate) / 128 * 128;
    std::vector<float> inL(frames), inR(frames), outL(frames), outR(frames);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (std::size_t i = 0; i < frames; ++i) inL[i] = noise(rng), inR[i] = noise(rng);
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
    double cpu = 0.0;
    for (auto _ : state) {
        std::vector<double> runs;
        for (int rep = 0; rep < 3; ++rep) {
            engine.reset();
            const double start = processSeconds();
            for (std::size_t at = 0; at < frames; at += 128)
                engine.process(inL.data() + at, inR.data() + at, outL.data() + at, outR.data() + at, 128);
            engine.waitForTail();
            runs.push_back((processSeconds() - start) / kSeconds);
        }
        cpu = median(runs);
        state.SetIterationTime(cpu * kSeconds);
    }
    state.counters["cpu/s"] = cpu;
    state.counters["late"] = double(engine.tailJobsRunLate());
    state.counters["waited"] = double(engine.tailJobsWaitedFor());
}

// Impulse length (tenths of a second), paths, largest partition, worker.
BENCHMARK(PartitionedEngine)
    ->ArgNames({"impulse_ds", "paths", "largest", "worker"})
    ->ArgsProduct({{4, 30}, {2, 4}, {2048, 4096, 8192, 16384, 32768}, {0}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// With the last level on a worker, back to back: on one core under a
// real-time caller the worker gets no time, and every tail job is run late
// by the caller itself (bench/reverb-priority.sh). "late", "waited": the
// tail jobs the calling thread ran itself and waited for, over all runs.
BENCHMARK(PartitionedEngine)
    ->ArgNames({"impulse_ds", "paths", "largest", "worker"})
    ->Args({30, 4, 8192, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// --- The reverb presets ------------------------------------------------------------------

// The content's impulses (made by the sample generator) through the reverb
// module as the presets "Long Hall Pad" (both slots holding the 3 s hall,
// sides preserved: four paths) and "Small Room Pad" (one slot, the 0.4 s
// room: two paths from the left input) set it up, beside the reference
// convolver given the same processed impulses, gains and routing (paths that
// share an impulse linked, as its users would), at the host block sizes the
// module is measured at.

const char* const kContentRoot = "Ostreline/Plumrose 2/Plumrose 2.vykz";
const std::size_t kModuleLatency = 128;
const std::size_t kControlPeriod = 128;  // the engine's control rate

// A copy of the repository's content with the generated samples and
// impulses, as the installation has it.
struct Content {
    Content() {
        TestSupport::copyTree(TestSupport::sourceDir() + "/content", dir.path());
        Poco::ProcessHandle gen = Poco::Process::launch(TestSupport::binaryDir() + "/bin/sample-gen",
                                                        Poco::Process::Args{dir.file(kContentRoot)});
        ok = gen.wait() == 0;
    }
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv env{"CORVANE_APPLICATION_SUPPORT", dir.path()};
    bool ok = false;
};

// The module entry of the preset's convolver.
bool findConvolver(const picojson::value& v, picojson::value& entry) {
    if (v.is<picojson::object>()) {
        const picojson::value* path = Corvane::Json::find(v, "path");
        if (path && path->is<std::string>() && path->get<std::string>() == "@Convolver") {
            entry = v;
            return true;
        }
        for (const auto& member : v.get<picojson::object>())
            if (findConvolver(member.second, entry)) return true;
    } else if (v.is<picojson::array>()) {
        for (const auto& element : v.get<picojson::array>())
            if (findConvolver(element, entry)) return true;
    }
    return false;
}

const char* presetName(int preset) { return preset == 0 ? "Long Hall Pad" : "Small Room Pad"; }

// The module of a preset, fully wet, on a hub of its own.
struct Reverb {
    Reverb(int preset, std::size_t block, Vyk::ProcessingLevel level = Vyk::kPreFaderLevel)
        : host(float(kRate), int(block)), preset(preset), level(level) {}

    // The project and the preset's entry; then the module.
    bool init() { return prepare() && load(); }
    bool prepare() {
        std::string error;
        const std::string text = TestSupport::readFile(TestSupport::sourceDir() + "/content/" + kContentRoot +
                                                       "/presets/" + presetName(preset) + ".vykp");
        if (!Corvane::Json::parse(file, text, error) || !findConvolver(file, entry)) return false;
        project = std::make_unique<Vyk::VykProject>(&hub);
        project->loadProject();
        return true;
    }
    bool load() {
        module = std::make_unique<Vyk::ConvolverEffect>(&registry, "bench-reverb");
        if (level == Vyk::kPerVoiceLevel) {
            layer = std::make_unique<Vyk::VykLayer>(&registry, "bench-layer");
            layer->setPolyphony(48);
            module->setOwnerLayer(layer.get());
        }
        // At its level from the start (no voices of another level made on
        // the way), and started before its state is set: a module's
        // parameters exist from its first start.
        Corvane::Json::set(entry, "processingLevel", static_cast<int64_t>(level));
        module->setProcessingLevel(level);
        module->start(&hub);
        if (!module->setState(entry)) return false;
        module->setParameter(Vyk::VykEffect::kDryWetParameter, 1.0f);
        return module->peekImpulse(0) && module->peekImpulse(0)->getFrames() > 0;
    }

    void process(const float* inL, const float* inR, float* outL, float* outR, std::size_t n) {
        std::copy(inL, inL + n, outL);
        std::copy(inR, inR + n, outR);
        float* channels[2] = {outL, outR};
        for (std::size_t at = 0; at < n;) {
            const std::size_t piece = std::min(n - at, kControlPeriod - sinceTick);
            module->render(channels, channels, int(at), int(piece));
            at += piece;
            sinceTick += piece;
            if (sinceTick == kControlPeriod) {
                module->krateProcessing();
                sinceTick = 0;
            }
        }
    }

    ~Reverb() {
        module.reset();
        layer.reset();
        project.reset();
        Vyk::SampleMetaData::clearRegistry();
    }

    TestSupport::TestPluginHost host;
    Vyk::PluginEvents hub{host.plugin()};
    Corvane::InternalPluginRegistry registry;
    std::unique_ptr<Vyk::VykProject> project;
    std::unique_ptr<Vyk::VykLayer> layer;
    std::unique_ptr<Vyk::ConvolverEffect> module;
    int preset;
    Vyk::ProcessingLevel level;
    std::size_t sinceTick = 0;
    picojson::value file, entry;
};

// One path of the routing: input, output, the processed impulse times its
// gain, and the earlier path whose impulse it shares (-1: none).
struct RoutedPath {
    uint32_t input = 0, output = 0;
    std::vector<float> ir;
    int sharesWith = -1;
};

// The module's paths as its voices route them (see ConvolverVoice.h).
std::vector<RoutedPath> routing(const Vyk::ConvolverEffect& module) {
    std::vector<RoutedPath> paths;
    std::vector<std::pair<const float*, float>> sources;
    const bool preserve = module.preserveStereo();
    for (int k = 0; k < 4; ++k) {
        const Vyk::ConvolverEffect::ImpulseSettings* record = module.peekImpulse(k / 2);
        if (!record || record->getFrames() == 0 || record->getChannelGain(k & 1) == 0.0f) continue;
        RoutedPath p;
        const bool left = preserve ? (k == 0 || k == 3) : k < 2;
        p.input = left ? 0 : 1;
        p.output = uint32_t(k & 1);
        const float* data = record->getChannelData(k & 1);
        const float gain = record->getChannelGain(k & 1);
        for (std::size_t i = 0; i < sources.size(); ++i)
            if (sources[i].first == data && sources[i].second == gain) p.sharesWith = int(i);
        sources.emplace_back(data, gain);
        p.ir.assign(data, data + record->getFrames());
        for (float& v : p.ir) v *= gain;
        paths.push_back(std::move(p));
    }
    return paths;
}

// The reference with the same routing: only the inputs that have paths.
struct RoutedReference {
    Convproc proc;
    uint32_t inputs = 0;
    bool init(const std::vector<RoutedPath>& paths, std::size_t block) {
        std::size_t longest = 0;
        for (const RoutedPath& p : paths) {
            inputs = std::max(inputs, p.input + 1);
            longest = std::max(longest, p.ir.size());
        }
        if (paths.empty() ||
            proc.configure(inputs, 2, uint32_t(longest), uint32_t(block), uint32_t(block), Convproc::MAXPART,
                           float(paths.size()) / float(2 * inputs)) != 0)
            return false;
        for (const RoutedPath& p : paths) {
            if (p.sharesWith >= 0) {
                const RoutedPath& s = paths[std::size_t(p.sharesWith)];
                if (proc.impdata_link(s.input, s.output, p.input, p.output) != 0) return false;
            } else if (proc.impdata_create(p.input, p.output, 1, const_cast<float*>(p.ir.data()), 0,
                                           int32_t(p.ir.size())) != 0) {
                return false;
            }
        }
        const int top = sched_get_priority_min(SCHED_RR) + (sched_get_priority_max(SCHED_RR) -
                                                            sched_get_priority_min(SCHED_RR)) * 9 / 10;
        return proc.start_process(top, SCHED_RR) == 0 || proc.start_process(0, SCHED_OTHER) == 0;
    }
    void process(const float* inL, const float* inR, float* outL, float* outR, std::size_t n) {
        std::copy(inL, inL + n, proc.inpdata(0));
        if (inputs > 1) std::copy(inR, inR + n, proc.inpdata(1));
        proc.process(true);
        std::copy(proc.outdata(0), proc.outdata(0) + n, outL);
        std::copy(proc.outdata(1), proc.outdata(1) + n, outR);
    }
    ~RoutedReference() {
        proc.stop_process();
        while (!proc.check_stop()) sched_yield();
        proc.cleanup();
    }
};

// The calling thread as a host's audio thread: real-time FIFO scheduling
// above the background threads when the system allows it.
struct AudioThreadScheduling {
    AudioThreadScheduling() {
        // A thread already real-time (chrt) keeps its priority: the bench
        // then plays at the host's priority it was given.
        int policy = SCHED_OTHER;
        sched_param param{};
        if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 &&
            (policy == SCHED_FIFO || policy == SCHED_RR)) {
            realTime = true;
            kept = true;
        } else {
            realTime = BenchClock::makeRealtime(sched_get_priority_max(SCHED_FIFO) - 1);
        }
        _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
        _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
    }
    ~AudioThreadScheduling() {
        sched_param param{};
        if (realTime && !kept) pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    }
    bool realTime = false;
    bool kept = false;
};

const int kRepetitions = 5;

// Reported per preset and host block size, over kRepetitions runs of each
// side (alternating, each after a run that warms it up), paced at the
// real-time rate:
// - "ours_cpu/s", "ref_cpu/s": the median process CPU time (all threads) per
//   second of audio, in seconds;
// - "cpu_ratio": ours over the reference (target: at most 1.0);
// - "ours_max_call/period", "ref_max_call/period": the longest process
//   call of the last runs as a fraction of the block period;
// - "max_diff": the largest difference between the outputs (ours one
//   module block late) relative to the output peak;
// - "audio_thread_rt": 1 when the calling thread ran with real-time
//   scheduling.
void ReverbBesideReference(benchmark::State& state) {
    const int preset = int(state.range(0));
    const std::size_t block = static_cast<std::size_t>(state.range(1));
    const bool paced = state.range(2) != 0;
    Content content;
    Reverb ours(preset, block);
    if (!content.ok || !ours.init()) {
        state.SkipWithError("the reverb did not load its impulses");
        return;
    }
    RoutedReference reference;
    if (!reference.init(routing(*ours.module), block)) {
        state.SkipWithError("the reference could not be configured");
        return;
    }
    const std::size_t frames = static_cast<std::size_t>(kSeconds * kRate) / block * block;
    std::vector<float> inL(frames), inR(frames);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (std::size_t i = 0; i < frames; ++i) {
        inL[i] = noise(rng);
        inR[i] = noise(rng);
    }
    std::vector<float> oursL(frames), oursR(frames), refL(frames), refR(frames);
    AudioThreadScheduling scheduling;
    std::vector<double> oursCpu, refCpu;
    RunResult o, r;
    for (auto _ : state) {
        run(ours, inL, inR, oursL, oursR, block, paced);
        run(reference, inL, inR, refL, refR, block, paced);
        for (int rep = 0; rep < kRepetitions; ++rep) {
            o = run(ours, inL, inR, oursL, oursR, block, paced);
            r = run(reference, inL, inR, refL, refR, block, paced);
            oursCpu.push_back(o.cpuPerAudioSecond);
            refCpu.push_back(r.cpuPerAudioSecond);
        }
        state.SetIterationTime(median(oursCpu) * kSeconds);
    }
    // Both ran the same input from the start of their last run; ours is a
    // module block late.
    double peak = 0.0, diff = 0.0;
    for (std::size_t i = kRate; i + kModuleLatency < frames; ++i) {
        peak = std::max({peak, double(std::fabs(refL[i])), double(std::fabs(refR[i]))});
        diff = std::max({diff, double(std::fabs(oursL[i + kModuleLatency] - refL[i])),
                         double(std::fabs(oursR[i + kModuleLatency] - refR[i]))});
    }
    state.SetLabel(presetName(preset));
    state.counters["ours_cpu/s"] = median(oursCpu);
    state.counters["ref_cpu/s"] = median(refCpu);
    state.counters["cpu_ratio"] = median(oursCpu) / median(refCpu);
    state.counters["ours_max_call/period"] = o.maxCallFraction;
    state.counters["ref_max_call/period"] = r.maxCallFraction;
    state.counters["max_diff"] = peak > 0.0 ? diff / peak : diff;
    state.counters["audio_thread_rt"] = scheduling.realTime ? 1.0 : 0.0;
}

// Preset (0 Long Hall, 1 Small Room), host block size, paced.
BENCHMARK(ReverbBesideReference)
    ->ArgNames({"preset", "block", "paced"})
    ->ArgsProduct({{0, 1}, {64, 256}, {1, 0}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// --- One reverb per voice -----------------------------------------------------------------

// Long Hall Pad's reverb at level 0 (one reverb per voice) with 8 notes
// sounding, in host blocks of 64 or 256 frames at 44.1 kHz, paced at the real-time
// rate, on whatever cores the bench is given (taskset -c N for one core),
// beside the same reverb at level 1 (one reverb for the layer, the same
// notes playing) and the reference convolver with the same paths, in one
// process. The notes start in one block and sound through the runs; each run
// plays 3 s of each side. Reported:
// - "l0_max_call/period_min", "_median", "_max": the longest call of each
//   level-0 run, as a fraction of the period (target: below 1 in every run);
//   "l0_runs_within_period": the runs whose longest call stayed below 1;
// - "l0_cpu/s", "l1_cpu/s", "ref_cpu/s": median process CPU time per second
//   of audio; "l0_per_voice/l1": level 0's cost per voice over level 1's
//   (target: at most 1); "l0/ref": level 0 over one reference instance
//   (target: at most 1.5);
// - "l0_p99_call/period": the median over the runs of level 0's
//   99th-percentile call, as a fraction of the period;
// - "l1_max_call/period": the longest level-1 call.
void ReverbPerVoice(benchmark::State& state) {
    const int runs = int(state.range(0));
    const std::size_t block = static_cast<std::size_t>(state.range(1));
    const int rate = 44100;
    const int voices = 8;
    const double seconds = 3.0;
    Content content;
    struct Side {
        Side(Vyk::ProcessingLevel level, std::size_t block) : reverb(0, block, level) {}
        Reverb reverb;
        // The notes start in one block and sound through every run.
        void notes(int count) {
            for (int n = 0; n < count; ++n) reverb.module->noteOn(0, static_cast<unsigned char>(48 + n), 100);
        }
        void process(const float* inL, const float* inR, float* outL, float* outR, std::size_t n) {
            reverb.process(inL, inR, outL, outR, n);
        }
    };
    Side level0(Vyk::kPerVoiceLevel, block), level1(Vyk::kPreFaderLevel, block);
    level0.reverb.host.setSampleRate(float(rate));
    level1.reverb.host.setSampleRate(float(rate));
    if (!content.ok || !level0.reverb.init() || !level1.reverb.init()) {
        state.SkipWithError("the reverb did not load its impulses");
        return;
    }
    RoutedReference reference;
    if (!reference.init(routing(*level1.reverb.module), block)) {
        state.SkipWithError("the reference could not be configured");
        return;
    }
    const std::size_t frames = static_cast<std::size_t>(seconds * rate) / block * block;
    std::vector<float> inL(frames), inR(frames), outL(frames), outR(frames);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (std::size_t i = 0; i < frames; ++i) {
        inL[i] = noise(rng);
        inR[i] = noise(rng);
    }
    AudioThreadScheduling scheduling;
    auto play = [&](auto& side) {
        // Paced at this rate (run() paces at kRate).
        const std::size_t blocks = frames / block;
        const double period = double(block) / rate;
        std::vector<double> calls(blocks);
        const double cpuStart = processSeconds();
        const double start = now();
        for (std::size_t b = 0; b < blocks; ++b) {
            sleepUntil(start + double(b) * period);
            const std::size_t o = b * block;
            const double t0 = now();
            side.process(inL.data() + o, inR.data() + o, outL.data() + o, outR.data() + o, block);
            calls[b] = now() - t0;
        }
        RunResult r;
        r.cpuPerAudioSecond = (processSeconds() - cpuStart) / seconds;
        r.maxCallFraction = *std::max_element(calls.begin(), calls.end()) / period;
        std::vector<double> sortedCalls = calls;
        std::sort(sortedCalls.begin(), sortedCalls.end());
        r.p99CallFraction = sortedCalls[sortedCalls.size() * 99 / 100] / period;
        return r;
    };
    std::vector<double> maxCalls, p99Calls, cpu0, cpu1, cpuRef;
    double l1Max = 0.0;
    for (auto _ : state) {
        level0.notes(voices);
        level1.notes(voices);
        for (int run = 0; run < runs; ++run) {
            const RunResult a = play(level0);
            const RunResult b = play(level1);
            const RunResult c = play(reference);
            maxCalls.push_back(a.maxCallFraction);
            p99Calls.push_back(a.p99CallFraction);
            cpu0.push_back(a.cpuPerAudioSecond);
            cpu1.push_back(b.cpuPerAudioSecond);
            cpuRef.push_back(c.cpuPerAudioSecond);
            l1Max = std::max(l1Max, b.maxCallFraction);
            std::printf("block %zu run %d: level 0 max call %.3f of the period (99th percentile %.3f), %.4f cpu/s "
                        "(%.2f of the reference); level 1 %.4f; reference %.4f\n",
                        block, run + 1, a.maxCallFraction, a.p99CallFraction, a.cpuPerAudioSecond,
                        a.cpuPerAudioSecond / c.cpuPerAudioSecond, b.cpuPerAudioSecond, c.cpuPerAudioSecond);
            std::fflush(stdout);
        }
        state.SetIterationTime(median(cpu0) * seconds);
    }
    std::vector<double> sorted = maxCalls;
    std::sort(sorted.begin(), sorted.end());
    state.SetLabel("Long Hall Pad, 8 voices, " + std::to_string(block) + " frames, 44.1 kHz");
    state.counters["l0_max_call/period_min"] = sorted.front();
    state.counters["l0_max_call/period_median"] = median(sorted);
    state.counters["l0_max_call/period_max"] = sorted.back();
    state.counters["l0_runs_within_period"] =
        double(std::count_if(sorted.begin(), sorted.end(), [](double v) { return v < 1.0; }));
    state.counters["l0_cpu/s"] = median(cpu0);
    state.counters["l1_cpu/s"] = median(cpu1);
    state.counters["ref_cpu/s"] = median(cpuRef);
    state.counters["l0_per_voice/l1"] = median(cpu0) / voices / median(cpu1);
    state.counters["l0/ref"] = median(cpu0) / median(cpuRef);
    state.counters["l0_p99_call/period"] = median(p99Calls);
    state.counters["l1_max_call/period"] = l1Max;
    state.counters["audio_thread_rt"] = scheduling.realTime ? 1.0 : 0.0;
    // The voices that played (each convolves in full; the cost does not
    // depend on what they are given).
    state.counters["l0_voices"] = double(level0.reverb.module->getVoiceManager()->getNumPlayingVoices());
}

// Runs, host block size.
BENCHMARK(ReverbPerVoice)->ArgNames({"runs", "block"})->Args({5, 64})->Args({5, 256})->Iterations(1)->UseManualTime();

// --- Resident memory ----------------------------------------------------------------------

// The resident memory a side adds, each measured in a process of its own
// (this program started again with "--resident=<side>"), from before the
// side is made (for ours: with the plug-in object, its hub and the project
// there already) until it has played 4 s of noise (so every buffer it uses
// has been touched):
// - "ours_MB": the Long Hall reverb at level 1; "ref_MB": the reference
//   with the same paths; "ratio": ours over the reference (target: at most
//   1.2);
// - "level0_MB": the Long Hall reverb at level 0 in a layer of polyphony 48,
//   with as many notes sounding as it holds voice states (target: below
//   100).
std::size_t residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return std::size_t(resident) * std::size_t(sysconf(_SC_PAGESIZE));
}

// The side's measurement, in this process; -1 when it failed.
double residentOf(const std::string& side, const std::string& impulses) {
    Content content;
    if (!content.ok) return -1.0;
    const std::size_t frames = static_cast<std::size_t>(kSeconds * kRate);
    std::vector<float> x(frames);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (float& v : x) v = noise(rng);
    std::vector<float> l(frames), r(frames);
    const std::size_t block = 256;
    if (side == "reference") {
        // The processed impulses, as the module made them, from a file.
        std::vector<RoutedPath> paths;
        std::FILE* f = std::fopen(impulses.c_str(), "rb");
        if (!f) return -1.0;
        uint32_t count = 0;
        bool ok = std::fread(&count, 4, 1, f) == 1;
        for (uint32_t i = 0; ok && i < count; ++i) {
            RoutedPath p;
            uint64_t len = 0;
            int32_t shares = 0;
            ok = std::fread(&p.input, 4, 1, f) == 1 && std::fread(&p.output, 4, 1, f) == 1 &&
                 std::fread(&shares, 4, 1, f) == 1 && std::fread(&len, 8, 1, f) == 1;
            p.sharesWith = shares;
            p.ir.resize(len);
            ok = ok && std::fread(p.ir.data(), 4, len, f) == len;
            paths.push_back(std::move(p));
        }
        std::fclose(f);
        if (!ok) return -1.0;
        const std::size_t before = residentBytes();
        RoutedReference reference;
        if (!reference.init(paths, block)) return -1.0;
        for (std::size_t at = 0; at + block <= frames; at += block)
            reference.process(x.data() + at, x.data() + at, l.data() + at, r.data() + at, block);
        return double(residentBytes() - before);
    }
    const bool perVoice = side == "level0";
    Reverb ours(0, block, perVoice ? Vyk::kPerVoiceLevel : Vyk::kPreFaderLevel);
    if (!ours.prepare()) return -1.0;
    const std::size_t before = residentBytes();
    if (!ours.load()) return -1.0;
    if (perVoice)
        for (std::size_t n = 0; n < ours.module->getStatesPerGeneration(); ++n)
            ours.module->noteOn(0, static_cast<unsigned char>(30 + n), 100);
    for (std::size_t at = 0; at + block <= frames; at += block)
        ours.process(x.data() + at, x.data() + at, l.data() + at, r.data() + at, block);
    return double(residentBytes() - before);
}

double residentInChild(const std::string& side, const std::string& impulses) {
    Poco::Pipe out;
    Poco::ProcessHandle child = Poco::Process::launch("/proc/self/exe",
                                                      Poco::Process::Args{"--resident=" + side, impulses}, nullptr,
                                                      &out, nullptr);
    Poco::PipeInputStream stream(out);
    double bytes = -1.0;
    stream >> bytes;
    return child.wait() == 0 ? bytes : -1.0;
}

void ReverbResidentMemory(benchmark::State& state) {
    // The paths for the reference, from the module in this process.
    Content content;
    Reverb ours(0, 256);
    if (!content.ok || !ours.init()) {
        state.SkipWithError("the reverb did not load its impulses");
        return;
    }
    const std::string impulses = content.dir.file("bench-impulses.bin");
    {
        const std::vector<RoutedPath> paths = routing(*ours.module);
        std::FILE* f = std::fopen(impulses.c_str(), "wb");
        const uint32_t count = uint32_t(paths.size());
        std::fwrite(&count, 4, 1, f);
        for (const RoutedPath& p : paths) {
            const int32_t shares = p.sharesWith;
            const uint64_t len = p.ir.size();
            std::fwrite(&p.input, 4, 1, f);
            std::fwrite(&p.output, 4, 1, f);
            std::fwrite(&shares, 4, 1, f);
            std::fwrite(&len, 8, 1, f);
            std::fwrite(p.ir.data(), 4, len, f);
        }
        std::fclose(f);
    }
    double oursMb = 0.0, refMb = 0.0, level0Mb = 0.0;
    for (auto _ : state) {
        oursMb = residentInChild("level1", impulses) / 1048576.0;
        refMb = residentInChild("reference", impulses) / 1048576.0;
        level0Mb = residentInChild("level0", impulses) / 1048576.0;
        state.SetIterationTime(1e-3);
    }
    if (oursMb < 0.0 || refMb < 0.0 || level0Mb < 0.0) state.SkipWithError("a measurement failed");
    state.counters["ours_MB"] = oursMb;
    state.counters["ref_MB"] = refMb;
    state.counters["ratio"] = refMb > 0.0 ? oursMb / refMb : 0.0;
    state.counters["level0_MB"] = level0Mb;
}

BENCHMARK(ReverbResidentMemory)->Iterations(1)->UseManualTime();

// --- Changes while playing ----------------------------------------------------------------

// The Long Hall reverb playing at the real-time rate in host blocks on a
// real-time thread, under a lock standing for the plug-in's processing lock
// (held by every block, and by a sample-rate change as the host's calls
// take it), while another thread changes the impulses (the UI reloads both
// slots) and the sample rate (48 and 44.1 kHz in turn), ten times each,
// every 150 ms; at level 0 ("level:0") four notes of a layer of polyphony
// 48 sound meanwhile, each voice with its own input history, and every
// change makes the sets of all its voice states. Reported: "max_call/period",
// the longest block (lock
// included) as a fraction of the block period (target: below 0.5), and
// "p999_call/period"; "max_render/period", the longest block once the lock
// was held (the reverb's own share: a change that holds the lock may still
// be preempted on a busy machine while the audio thread waits for it).
void ReverbChangesWhilePlaying(benchmark::State& state) {
    const std::size_t block = static_cast<std::size_t>(state.range(0));
    const bool perVoice = state.range(1) == 0;
    Content content;
    Reverb ours(0, block, perVoice ? Vyk::kPerVoiceLevel : Vyk::kPreFaderLevel);
    if (!content.ok || !ours.init()) {
        state.SkipWithError("the reverb did not load its impulses");
        return;
    }
    if (perVoice)
        for (unsigned char note = 48; note < 52; ++note) ours.module->noteOn(0, note, 100);
    const double seconds = 4.0;
    const std::size_t blocks = static_cast<std::size_t>(seconds * kRate) / block;
    std::vector<float> x(block), l(block), r(block);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<double> calls(blocks), renders(blocks);
    std::mutex processing;
    for (auto _ : state) {
        std::atomic<bool> playing{true};
        std::thread changes([&] {
            Corvane::THREAD_CHECK_ID_UI.store(Corvane::currentThreadId());
            for (int i = 0; i < 20 && playing.load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                if (i % 2 == 0) {
                    ours.module->reloadImpulses();
                } else {
                    std::lock_guard<std::mutex> lock(processing);
                    ours.host.setSampleRate(i % 4 == 1 ? 44100.0f : 48000.0f);
                }
            }
        });
        AudioThreadScheduling scheduling;
        const double period = double(block) / kRate;
        const double start = now();
        for (std::size_t b = 0; b < blocks; ++b) {
            sleepUntil(start + double(b) * period);
            for (float& v : x) v = noise(rng);
            const double t0 = now();
            {
                std::lock_guard<std::mutex> lock(processing);
                const double t1 = now();
                ours.process(x.data(), x.data(), l.data(), r.data(), block);
                renders[b] = (now() - t1) / period;
            }
            calls[b] = (now() - t0) / period;
        }
        playing.store(false);
        changes.join();
        state.SetIterationTime(seconds);
    }
    state.counters["max_call/period"] = *std::max_element(calls.begin(), calls.end());
    state.counters["max_render/period"] = *std::max_element(renders.begin(), renders.end());
    auto p999 = calls.begin() + static_cast<std::ptrdiff_t>(double(blocks - 1) * 0.999);
    std::nth_element(calls.begin(), p999, calls.end());
    state.counters["p999_call/period"] = *p999;
}

BENCHMARK(ReverbChangesWhilePlaying)
    ->ArgNames({"block", "level"})
    ->ArgsProduct({{64, 256}, {1, 0}})
    ->Iterations(1)
    ->UseManualTime();

// --- All sound off ------------------------------------------------------------------------

// The reverb of a preset (0 Long Hall, 1 Small Room) at level 1, as a
// layer's, a bus's or the instrument's effect, playing noise at the
// real-time rate in host blocks of 64 or 256 frames on a real-time thread,
// cleared as all sound off clears it (VykPlugin::clearSound, where the
// instrument's output has fallen to silence) at the start of every 20th
// block, 4 s a run. (At level 0 its voices end with their notes, which all
// sound off fades out first: nothing of them is cleared.) Reported:
// - "clear_max_us", "clear_median_us": the clear's own wall time;
//   "clear_cpu_max_us": its longest thread CPU time;
// - "clear_max/period": the longest clear as a fraction of the block period
//   (target: below 0.1, so that clearing at once, not spread over blocks,
//   takes a block little);
// - "max_call/period": the longest block with a clear, the clear included;
//   "max_call_without/period": the longest block without one.
void ReverbClears(benchmark::State& state) {
    const int preset = int(state.range(0));
    const std::size_t block = static_cast<std::size_t>(state.range(1));
    Content content;
    Reverb ours(preset, block);
    if (!content.ok || !ours.init()) {
        state.SkipWithError("the reverb did not load its impulses");
        return;
    }
    const std::size_t blocks = static_cast<std::size_t>(kSeconds * kRate) / block;
    std::vector<float> x(block), l(block), r(block);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<double> clears, cpu, with, without;
    for (auto _ : state) {
        AudioThreadScheduling scheduling;
        const double period = double(block) / kRate;
        const double start = now();
        for (std::size_t b = 0; b < blocks; ++b) {
            sleepUntil(start + double(b) * period);
            for (float& v : x) v = noise(rng);
            const double t0 = now();
            if (b % 20 == 19) {
                const double c0 = threadSeconds();
                ours.module->clearSound();
                cpu.push_back(threadSeconds() - c0);
                clears.push_back(now() - t0);
            }
            ours.process(x.data(), x.data(), l.data(), r.data(), block);
            (b % 20 == 19 ? with : without).push_back((now() - t0) / period);
        }
        state.SetIterationTime(kSeconds);
        state.counters["audio_thread_rt"] = scheduling.realTime ? 1.0 : 0.0;
    }
    const double period = double(block) / kRate;
    state.SetLabel(presetName(preset));
    state.counters["clear_max_us"] = 1e6 * *std::max_element(clears.begin(), clears.end());
    state.counters["clear_median_us"] = 1e6 * median(clears);
    state.counters["clear_cpu_max_us"] = 1e6 * *std::max_element(cpu.begin(), cpu.end());
    state.counters["clear_max/period"] = *std::max_element(clears.begin(), clears.end()) / period;
    state.counters["max_call/period"] = *std::max_element(with.begin(), with.end());
    state.counters["max_call_without/period"] = *std::max_element(without.begin(), without.end());
}

BENCHMARK(ReverbClears)
    ->ArgNames({"preset", "block"})
    ->ArgsProduct({{0, 1}, {64, 256}})
    ->Iterations(1)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    // A measurement of resident memory in a process of its own.
    const std::string resident = "--resident=";
    if (argc >= 3 && std::string(argv[1]).compare(0, resident.size(), resident) == 0) {
        std::printf("%.0f\n", residentOf(std::string(argv[1]).substr(resident.size()), argv[2]));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
