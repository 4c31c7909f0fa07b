// Preset swaps while many voices play, as a host plays them: one instance
// on a copy of the repository's content (its impulses generated), 48 kHz,
// blocks of 256 frames paced at the real-time rate on a real-time thread
// (when the system allows it), 32 notes held, and "Poly Pad" and "Long Hall
// Pad" loaded in turn every 0.5 s from another thread standing for the UI
// (the notes struck just after each swap and let go just before the next). Each run plays 6 s; the bench
// makes RUNS runs (the argument).
//
// Reported: "max_call/period" min, median and max over the runs (target:
// below 1 in every run), "runs_within_period"; for the longest call of all
// runs its thread CPU time over its wall time ("max_call_cpu/wall": near 1
// means the audio thread itself computed all that time) and the page faults
// it took ("max_call_faults").
//
// MachineStalls is the reference the swap bench is read against: the same
// pacing and scheduling, with a fixed piece of plain arithmetic (no engine
// code, no memory) as the block. On a virtual machine the host may take the
// virtual core away for several milliseconds, and the guest counts that
// time as the thread's own CPU time: such a stall looks exactly like a long
// call whose CPU time equals its wall time and that took no page fault.
// Reported: "max_block/min_block" (1 on a machine that never stalls) and
// "blocks_past_period".
//
// With SWAP_BENCH_STACKS=FILE set, a watchdog writes the audio thread's
// stack to FILE every half millisecond while a call has run longer than the
// period (or the fraction of it SWAP_BENCH_STACKS_AFTER gives): how the
// cause of a long call is found.
#include "bench/presets/ContentPresets.h"
#include "bench/support/BenchClock.h"
#include "bench/support/BenchHost.h"
#include "platform/vst2/aeffectx.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykProject.h"

#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 256;
constexpr int kNotes = 32;
constexpr double kSwapSeconds = 0.5;
constexpr double kRunSeconds = 6.0;

using BenchClock::seconds;
using BenchClock::sleepUntil;

VstIntPtr VSTCALLBACK host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return BenchHost::answer(opcode, kRate, kFrames);
}

// The stack of the audio thread, written by the thread itself on a signal.
int stackFile = -1;
void writeStack(int) {
    void* frames[64];
    const int n = backtrace(frames, 64);
    const char mark[] = "--- call past the period:\n";
    (void)!write(stackFile, mark, sizeof(mark) - 1);
    backtrace_symbols_fd(frames, n, stackFile);
}

// MIDI for the next block, kept alive until it has run.
struct Midi {
    std::vector<VstMidiEvent> events;
    std::vector<char> storage;
    void notes(AEffect* e, unsigned char status) {
        events.assign(kNotes, VstMidiEvent{});
        storage.assign(sizeof(VstEvents) + kNotes * sizeof(VstEvent*), 0);
        auto* list = reinterpret_cast<VstEvents*>(storage.data());
        list->numEvents = kNotes;
        for (int n = 0; n < kNotes; ++n) {
            VstMidiEvent& m = events[std::size_t(n)];
            m.type = kVstMidiType;
            m.byteSize = sizeof(VstMidiEvent);
            m.midiData[0] = static_cast<char>(status);
            m.midiData[1] = static_cast<char>(36 + n);
            m.midiData[2] = static_cast<char>(status == 0x90 ? 100 : 0);
            vstEventAt(list, n) = reinterpret_cast<VstEvent*>(&m);
        }
        e->dispatcher(e, effProcessEvents, 0, 0, list, 0.0f);
    }
};

struct Instance {
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv env{"CORVANE_APPLICATION_SUPPORT", dir.path()};
    Vyk::EngineVst* engine = nullptr;
    AEffect* effect = nullptr;
    std::vector<float> left = std::vector<float>(kFrames), right = std::vector<float>(kFrames);
    float* outputs[2] = {left.data(), right.data()};

    Instance() {
        PresetBench::copyContentWithSamples(dir);
        engine = new Vyk::EngineVst(&host);
        effect = engine->getAeffect();
        BenchHost::openAndResume(effect, kRate, kFrames);
        load("Poly Pad.vykp");
        if (!engine->getCurrentInstrument()) throw std::runtime_error("no instrument");
    }
    ~Instance() { effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f); }

    void load(const std::string& name) {
        VSTGUI::UIContext::Guard ui;
        Vyk::PluginEvents::PresetLocation location(engine->getProject()->getMainContent(), name);
        engine->getPluginEvents()->loadInstrumentState.notify(nullptr, location);
    }
    void block() { effect->processReplacing(effect, nullptr, outputs, kFrames); }
};

struct Call {
    double wall = 0.0, cpu = 0.0;
    long faults = 0;
    int fading = 0;
    std::size_t phase = 0;  // blocks since the swap was asked
};

void SwapPolyPadAndLongHallPad(benchmark::State& state) {
    const int runs = int(state.range(0));
    const bool swapping = state.range(1) != 0;
    Instance instance;
    const char* stacks = std::getenv("SWAP_BENCH_STACKS");
    if (stacks) {
        stackFile = open(stacks, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        signal(SIGUSR2, writeStack);
    }
    const double period = double(kFrames) / kRate;
    // SWAP_BENCH_STACKS_AFTER: the fraction of the period after which stacks
    // are taken (default 1).
    const char* after = std::getenv("SWAP_BENCH_STACKS_AFTER");
    const double threshold = after ? std::atof(after) : 1.0;
    std::vector<double> maxima;
    Call longest;
    bool realTime = false;
    for (auto _ : state) {
        for (int run = 0; run < runs; ++run) {
            std::atomic<bool> playing{true};
            std::atomic<double> callStart{0.0};
            std::atomic<bool> sampled{false};
            pthread_t audioThread{};
            Call worst;
            std::thread audio([&] {
                audioThread = pthread_self();
                realTime = BenchClock::makeRealtime(sched_get_priority_max(SCHED_FIFO) - 1);
                Midi midi;
                const std::size_t blocks = std::size_t(kRunSeconds * kRate / kFrames);
                const std::size_t swapBlocks = std::size_t(kSwapSeconds * kRate / kFrames);
                const double start = seconds(CLOCK_MONOTONIC);
                for (std::size_t b = 0; b < blocks; ++b) {
                    sleepUntil(start + double(b) * period);
                    // Struck again after every swap (a new instrument starts
                    // without the old one's notes).
                    if (b % swapBlocks == 2) midi.notes(instance.effect, 0x90);
                    if (b % swapBlocks == swapBlocks - 8) midi.notes(instance.effect, 0x80);
                    const long f0 = BenchClock::pageFaults();
                    const double c0 = seconds(CLOCK_THREAD_CPUTIME_ID);
                    const double t0 = seconds(CLOCK_MONOTONIC);
                    sampled.store(false);
                    callStart.store(t0);
                    instance.block();
                    callStart.store(0.0);
                    const double wall = seconds(CLOCK_MONOTONIC) - t0;
                    if (b > 10 && wall > worst.wall) {
                        worst.wall = wall;
                        worst.cpu = seconds(CLOCK_THREAD_CPUTIME_ID) - c0;
                        worst.faults = BenchClock::pageFaults() - f0;
                        worst.fading = instance.engine->fadingPluginCount();
                        worst.phase = b % swapBlocks;
                    }
                }
                playing.store(false);
            });
            std::thread watchdog;
            if (stacks)
                watchdog = std::thread([&] {
                    // Above the audio thread, so that it runs on its core.
                    BenchClock::makeRealtime(sched_get_priority_max(SCHED_FIFO));
                    while (playing.load()) {
                        const double s = callStart.load();
                        // A stack every half millisecond past the threshold.
                        if (s > 0.0 && seconds(CLOCK_MONOTONIC) - s > threshold * period) {
                            pthread_kill(audioThread, SIGUSR2);
                            std::this_thread::sleep_for(std::chrono::microseconds(500));
                        }
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    }
                });
            bool longHall = true;
            const double start = seconds(CLOCK_MONOTONIC);
            for (double at = kSwapSeconds; at < kRunSeconds - 0.1; at += kSwapSeconds) {
                sleepUntil(start + at);
                if (swapping) instance.load(longHall ? "Long Hall Pad.vykp" : "Poly Pad.vykp");
                longHall = !longHall;
            }
            audio.join();
            if (watchdog.joinable()) watchdog.join();
            maxima.push_back(worst.wall / period);
            if (worst.wall > longest.wall) longest = worst;
            std::printf("run %d: longest call %.3f of the period (cpu %.3f of it, %ld faults, %d instruments fading, block %zu after the swap was asked)\n",
                        run + 1, worst.wall / period, worst.wall > 0.0 ? worst.cpu / worst.wall : 0.0, worst.faults,
                        worst.fading, worst.phase);
            std::fflush(stdout);
        }
    }
    std::sort(maxima.begin(), maxima.end());
    state.counters["max_call/period_min"] = maxima.front();
    state.counters["max_call/period_median"] = maxima[maxima.size() / 2];
    state.counters["max_call/period_max"] = maxima.back();
    state.counters["runs_within_period"] =
        double(std::count_if(maxima.begin(), maxima.end(), [](double v) { return v < 1.0; }));
    state.counters["max_call_cpu/wall"] = longest.wall > 0.0 ? longest.cpu / longest.wall : 0.0;
    state.counters["max_call_faults"] = double(longest.faults);
    state.counters["audio_thread_rt"] = realTime ? 1.0 : 0.0;
    if (stackFile >= 0) close(stackFile);
}

// Runs, swapping (0: the same notes on Poly Pad alone, the reference).
BENCHMARK(SwapPolyPadAndLongHallPad)->ArgNames({"runs", "swap"})->Args({20, 1})->Args({20, 0})->Iterations(1)->Unit(benchmark::kSecond);

void MachineStalls(benchmark::State& state) {
    const double period = double(kFrames) / kRate;
    double shortest = 1e9, longest = 0.0, longestCpu = 0.0;
    int past = 0;
    bool realTime = false;
    for (auto _ : state) {
        std::thread audio([&] {
            realTime = BenchClock::makeRealtime(sched_get_priority_max(SCHED_FIFO) - 1);
            volatile float x = 0.0f;
            const std::size_t blocks = std::size_t(60.0 / period);
            const double start = seconds(CLOCK_MONOTONIC);
            for (std::size_t b = 0; b < blocks; ++b) {
                sleepUntil(start + double(b) * period);
                const double t0 = seconds(CLOCK_MONOTONIC), c0 = seconds(CLOCK_THREAD_CPUTIME_ID);
                // About a third of the period on this machine.
                for (int i = 0; i < 400000; ++i) x = x * 0.999999f + 1e-6f;
                const double wall = seconds(CLOCK_MONOTONIC) - t0;
                shortest = std::min(shortest, wall);
                if (wall > longest) {
                    longest = wall;
                    longestCpu = seconds(CLOCK_THREAD_CPUTIME_ID) - c0;
                }
                if (wall > period) ++past;
            }
        });
        audio.join();
    }
    state.counters["min_block/period"] = shortest / period;
    state.counters["max_block/period"] = longest / period;
    state.counters["max_block/min_block"] = longest / shortest;
    state.counters["max_block_cpu/wall"] = longest > 0.0 ? longestCpu / longest : 0.0;
    state.counters["blocks_past_period"] = past;
    state.counters["audio_thread_rt"] = realTime ? 1.0 : 0.0;
}

// 60 s.
BENCHMARK(MachineStalls)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
