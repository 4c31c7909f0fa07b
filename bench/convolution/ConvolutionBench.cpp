// True-stereo convolution with long impulse responses: our threaded
// two-stage convolvers (FFT head of the host block size, tail windows of
// 8192, four convolvers for the four input/output paths) beside the
// reference convolver, on the same impulses and input, in one process.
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
// ConvolverModule: the same comparison for the whole reverb module as the
// instrument runs it: a "@Convolver" in "Dual" format (true stereo: slot 0
// convolves the left input into both outputs, slot 1 the right input) with
// the default settings (threaded two-stage convolvers, head 128, tail
// 8192, a wet signal one block of 128 late), both slots holding 3 s stereo
// impulses of the content, rendered in place in pieces of at most 128
// frames with a control tick every 128 frames, fully wet. The reference
// convolves the same processed impulses (times their gains). "max_diff"
// compares our output with the reference's delayed by our 128 frames.
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/effects/FFTConvolver/MultiThreadedTwoStageConvolver.h"
#include "src/products/vykEngine/effects/fftConvolverEffect/ConvolverEffect.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"

#include "support/TempDir.h"
#include "support/TestPluginHost.h"

#include <benchmark/benchmark.h>
#include <zita-convolver.h>

#include <malloc.h>
#include <pmmintrin.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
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

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double monotonicSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void sleepUntil(double seconds) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>((seconds - double(t.tv_sec)) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
    }
}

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
};

template <typename Side>
RunResult run(Side& side, const std::vector<float>& inL, const std::vector<float>& inR, std::vector<float>& outL,
              std::vector<float>& outR, std::size_t block, bool paced) {
    const std::size_t blocks = inL.size() / block;
    const double period = double(block) / kRate;
    std::vector<double> calls(blocks);
    const double cpuStart = processCpuSeconds();
    const double start = monotonicSeconds();
    for (std::size_t b = 0; b < blocks; ++b) {
        if (paced) sleepUntil(start + double(b) * period);
        const std::size_t o = b * block;
        const double t0 = monotonicSeconds();
        side.process(inL.data() + o, inR.data() + o, outL.data() + o, outR.data() + o, block);
        calls[b] = monotonicSeconds() - t0;
    }
    RunResult r;
    r.cpuPerAudioSecond = (processCpuSeconds() - cpuStart) / (double(blocks * block) / kRate);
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
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
    const bool realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;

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
        param.sched_priority = 0;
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

// --- The module -------------------------------------------------------------------------

const std::size_t kPiece = 128;  // the engine's control period
const std::size_t kModuleLatency = 128;
const double kImpulseSeconds = 3.0;

// The module on a hub with a project whose main content (a copy of the
// repository's content) holds two 3 s stereo impulses.
struct ModuleSide {
    explicit ModuleSide(std::size_t block, Vyk::ProcessingLevel processingLevel = Vyk::kPreFaderLevel)
        : host(float(kRate), int(block)), level(processingLevel) {}

    bool init() {
        TestSupport::copyTree(TestSupport::sourceDir() + "/content", dir.path());
        const std::size_t len = static_cast<std::size_t>(kImpulseSeconds * kRate);
        for (int slot = 0; slot < 2; ++slot) {
            const std::vector<float> l = decayingNoise(len, 21u + 2u * unsigned(slot));
            const std::vector<float> r = decayingNoise(len, 22u + 2u * unsigned(slot));
            std::string bytes(len * 2 * sizeof(float), '\0');
            for (std::size_t i = 0; i < len; ++i) {
                std::memcpy(&bytes[(2 * i) * sizeof(float)], &l[i], sizeof(float));
                std::memcpy(&bytes[(2 * i + 1) * sizeof(float)], &r[i], sizeof(float));
            }
            const std::string name = "bench" + std::to_string(slot);
            const std::string root = "Ostreline/Plumrose 2/Plumrose 2.vykz/impulses/";
            dir.write(root + name + ".vykr", bytes);
            dir.write(root + name + ".vyks", "{\"k\":60,\"f\":3,\"r\":" + std::to_string(kRate) +
                                                 ",\"d\":32,\"c\":2,\"e\":" + std::to_string(len) +
                                                 ",\"t\":0,\"v\":0,\"n\":\"" + name + "\",\"p\":\"/impulses/" +
                                                 name + ".vykr\"}");
        }
        project = std::make_unique<Vyk::VykProject>(&hub);
        project->loadProject();
        module = std::make_unique<Vyk::ConvolverEffect>(&registry, "bench-convolver");
        module->setProcessingLevel(level);
        module->start(&hub);
        module->setParameter(Vyk::ConvolverEffect::kFormat, 1.0f);
        module->loadImpulse(0, "impulses/bench0.vyks");
        module->loadImpulse(1, "impulses/bench1.vyks");
        for (int slot = 0; slot < 2; ++slot) {
            const Vyk::ConvolverEffect::ImpulseSettings* record = module->peekImpulse(slot);
            if (!record || record->getFrames() != len || !record->isStereo()) return false;
        }
        return true;
    }

    // The processed impulse of path 2a + ch times its gain (the wet gain is 1
    // at the default "Gain").
    std::array<std::vector<float>, 4> processedImpulses() const {
        std::array<std::vector<float>, 4> irs;
        for (int a = 0; a < 2; ++a) {
            const Vyk::ConvolverEffect::ImpulseSettings* record = module->peekImpulse(a);
            for (int ch = 0; ch < 2; ++ch) {
                const float* data = record->getChannelData(ch);
                const float gain = record->getChannelGain(ch);
                std::vector<float>& ir = irs[std::size_t(2 * a + ch)];
                ir.assign(data, data + record->getFrames());
                for (float& v : ir) v *= gain;
            }
        }
        return irs;
    }

    void process(const float* inL, const float* inR, float* outL, float* outR, std::size_t n) {
        std::copy(inL, inL + n, outL);
        std::copy(inR, inR + n, outR);
        float* channels[2] = {outL, outR};
        for (std::size_t at = 0; at < n;) {
            const std::size_t piece = std::min(n - at, kPiece - sinceTick);
            module->render(channels, channels, int(at), int(piece));
            at += piece;
            sinceTick += piece;
            if (sinceTick == kPiece) {
                module->krateProcessing();
                sinceTick = 0;
            }
        }
    }

    ~ModuleSide() {
        module.reset();
        project.reset();
        Vyk::SampleMetaData::clearRegistry();
    }

    TestSupport::TempDir dir;
    TestSupport::ScopedEnv env{"CORVANE_APPLICATION_SUPPORT", dir.path()};
    TestSupport::TestPluginHost host;
    Vyk::PluginEvents hub{host.plugin()};
    Corvane::InternalPluginRegistry registry;
    std::unique_ptr<Vyk::VykProject> project;
    std::unique_ptr<Vyk::ConvolverEffect> module;
    Vyk::ProcessingLevel level;
    std::size_t sinceTick = 0;
};

void ConvolverModule(benchmark::State& state) {
    const std::size_t block = static_cast<std::size_t>(state.range(0));
    const bool paced = state.range(1) != 0;

    const std::size_t frames = static_cast<std::size_t>(kSeconds * kRate) / block * block;
    std::vector<float> inL(frames), inR(frames);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (std::size_t i = 0; i < frames; ++i) {
        inL[i] = noise(rng);
        inR[i] = noise(rng);
    }
    std::vector<float> oursL(frames), oursR(frames), refL(frames), refR(frames);

    ModuleSide ours(block);
    if (!ours.init()) {
        state.SkipWithError("the module did not load its impulses");
        return;
    }
    Reference reference;
    if (!reference.init(ours.processedImpulses(), block)) {
        state.SkipWithError("the reference could not be configured");
        return;
    }

    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
    const bool realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);

    RunResult o, r;
    for (auto _ : state) {
        o = run(ours, inL, inR, oursL, oursR, block, paced);
        r = run(reference, inL, inR, refL, refR, block, paced);
        state.SetIterationTime(o.cpuPerAudioSecond * kSeconds);
    }
    double peak = 0.0, diff = 0.0;
    for (std::size_t i = 0; i + kModuleLatency < frames; ++i) {
        peak = std::max({peak, double(std::fabs(refL[i])), double(std::fabs(refR[i]))});
        diff = std::max({diff, double(std::fabs(oursL[i + kModuleLatency] - refL[i])),
                         double(std::fabs(oursR[i + kModuleLatency] - refR[i]))});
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
        param.sched_priority = 0;
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    }
}

// Host block size, paced.
BENCHMARK(ConvolverModule)
    ->ArgNames({"block", "paced"})
    ->ArgsProduct({{64, 128, 256}, {1, 0}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The heap the module holds with both 3 s stereo impulses loaded, at the
// per-voice level (a pool of 96 voices, whose sets share the impulse
// spectra and records) and at the pre-fader level (one voice): "module_MB"
// (heap in use after loading minus before creating the module), and for
// the pool "MB_per_extra_voice" ((pool - single) / 95), what each further
// voice costs: its own input state, not another copy of the spectra.
std::size_t heapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

void ConvolverModuleMemory(benchmark::State& state) {
    const Vyk::ProcessingLevel level = state.range(0) == 0 ? Vyk::kPerVoiceLevel : Vyk::kPreFaderLevel;
    double moduleMb = 0.0, singleMb = 0.0;
    for (auto _ : state) {
        const auto measure = [](Vyk::ProcessingLevel l, double& mb) {
            ModuleSide side(128, l);
            const std::size_t before = heapInUse();
            const bool ok = side.init();
            mb = (double(heapInUse()) - double(before)) / (1024.0 * 1024.0);
            return ok;
        };
        if (!measure(level, moduleMb) || !measure(Vyk::kPreFaderLevel, singleMb)) {
            state.SkipWithError("the module did not load its impulses");
            return;
        }
        state.SetIterationTime(1e-3);
    }
    state.counters["module_MB"] = moduleMb;
    if (level == Vyk::kPerVoiceLevel) state.counters["MB_per_extra_voice"] = (moduleMb - singleMb) / 95.0;
}

// Processing level (0 per voice, 1 pre-fader).
BENCHMARK(ConvolverModuleMemory)->ArgName("level")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
