// A host's change of sample rate or block size on every content preset:
// what the call costs the host's thread that makes it, and how long after
// it the instrument plays again. One instance on a copy of the repository's
// content (its samples and impulses generated), suspended around each
// change as hosts do: the rate goes between 44100 and 48000 Hz
// (RateChanges) or the block size between 256 and 512 frames
// (BlockSizeChanges), REPS times per preset.
//
// Printed per preset: the call's wall time and the calling thread's
// processor time (median and longest, ms), and the time from the call's
// return until the instrument plays notes again (median and longest, ms:
// the content a rebuild leaves to loading threads). The call holds the UI
// lock all along, so every other host call on the UI context waits for it.
//
// BENCH_PRESETS=Name,Name limits the presets (ContentPresets.h);
// BENCH_REPS=N sets the changes per preset (8).
#include "bench/presets/ContentPresets.h"
#include "bench/support/BenchClock.h"
#include "bench/support/BenchHost.h"
#include "platform/vst2/aeffectx.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/VykInstrument.h"

#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using BenchClock::seconds;

VstIntPtr VSTCALLBACK host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return BenchHost::answer(opcode, 48000, 256);
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double longest(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

struct Instance {
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv env{"CORVANE_APPLICATION_SUPPORT", dir.path()};
    Vyk::EngineVst* engine = nullptr;
    AEffect* effect = nullptr;

    Instance() {
        PresetBench::copyContentWithSamples(dir);
        engine = new Vyk::EngineVst(&host);
        effect = engine->getAeffect();
        BenchHost::openAndResume(effect, 48000, 256);
    }
    ~Instance() { effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f); }

    void load(const std::string& preset) { PresetBench::load(*engine, preset); }
    // Milliseconds until the instrument that plays has its content (at most
    // ten seconds).
    double untilReady() {
        const double start = seconds(CLOCK_MONOTONIC);
        for (;;) {
            const Vyk::VykInstrument* current = engine->getCurrentInstrument();
            const double waited = seconds(CLOCK_MONOTONIC) - start;
            if ((current && current->isReady()) || waited > 10.0) return waited * 1000.0;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
};

void changeEveryPreset(benchmark::State& state, bool rate) {
    const char* repsChosen = std::getenv("BENCH_REPS");
    const int reps = repsChosen ? std::max(1, std::atoi(repsChosen)) : 8;
    Instance instance;
    std::vector<double> allCpu, allWall;
    for (auto _ : state) {
        std::printf("%-16s %30s %30s %26s\n", "preset", "call wall ms (median / max)", "call processor ms (med / max)",
                    "plays again ms (med / max)");
        for (const std::string& preset : PresetBench::presetNames()) {
            instance.load(preset);
            std::vector<double> cpu, wall, ready;
            for (int r = 0; r < reps; ++r) {
                AEffect* e = instance.effect;
                e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
                const double c0 = seconds(CLOCK_THREAD_CPUTIME_ID), t0 = seconds(CLOCK_MONOTONIC);
                if (rate)
                    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, r % 2 == 0 ? 44100.0f : 48000.0f);
                else
                    e->dispatcher(e, effSetBlockSize, 0, r % 2 == 0 ? 512 : 256, nullptr, 0.0f);
                wall.push_back((seconds(CLOCK_MONOTONIC) - t0) * 1000.0);
                cpu.push_back((seconds(CLOCK_THREAD_CPUTIME_ID) - c0) * 1000.0);
                e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
                ready.push_back(instance.untilReady());
            }
            std::printf("%-16s %14.1f / %-13.1f %14.1f / %-13.1f %12.1f / %-11.1f\n", preset.c_str(), median(wall),
                        longest(wall), median(cpu), longest(cpu), median(ready), longest(ready));
            allCpu.insert(allCpu.end(), cpu.begin(), cpu.end());
            allWall.insert(allWall.end(), wall.begin(), wall.end());
        }
    }
    state.counters["call_cpu_median_ms"] = median(allCpu);
    state.counters["call_cpu_max_ms"] = longest(allCpu);
    state.counters["call_wall_median_ms"] = median(allWall);
    state.counters["call_wall_max_ms"] = longest(allWall);
}

void RateChanges(benchmark::State& state) { changeEveryPreset(state, true); }
void BlockSizeChanges(benchmark::State& state) { changeEveryPreset(state, false); }

}  // namespace

BENCHMARK(RateChanges)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BlockSizeChanges)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
