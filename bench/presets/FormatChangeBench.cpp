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
#include "platform/vst2/aeffectx.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykProject.h"

#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {


VstIntPtr VSTCALLBACK host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    switch (opcode) {
        case audioMasterVersion: return 2400;
        case audioMasterGetSampleRate: return 48000;
        case audioMasterGetBlockSize: return 256;
        default: return 0;
    }
}

double seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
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
        effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        effect->dispatcher(effect, effSetBlockSize, 0, 256, nullptr, 0.0f);
        effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    }
    ~Instance() { effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f); }

    void load(const std::string& preset) {
        {
            VSTGUI::UIContext::Guard ui;
            Vyk::PluginEvents::PresetLocation location(engine->getProject()->getMainContent(), preset + ".vykp");
            engine->getPluginEvents()->loadInstrumentState.notify(nullptr, location);
            engine->finishLoadWaitingForContent();
        }
        Vyk::VykInstrument* current = engine->getCurrentInstrument();
        if (!current || current->getProgramName() != preset) throw std::runtime_error(preset + " did not load");
    }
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
