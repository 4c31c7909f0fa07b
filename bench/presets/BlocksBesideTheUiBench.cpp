// Blocks of a chord on every content preset while other threads work on the
// instance as hosts and scripts do: one instance on a copy of the
// repository's content (its samples and impulses generated), 48 kHz, blocks
// of 256 frames paced at the real-time rate on an audio thread at real-time
// priority (when the system allows it) pinned to a core of its own (the
// last one the process may use, or AUDIO_CORE), the other threads on the
// other cores.
//
//   BlocksBesideStateSaves   a host thread asks for the state (effGetChunk)
//                            every 2 ms; RUNS runs of SECONDS per preset
//   BlocksBesideLayerEdits   a script adds an oscillator to the first layer
//                            and removes the one it added before, every 5 ms
//   BlocksBesideStateLoads   a host thread gives the instance the preset's
//                            own state (effSetChunk) every 50 ms: each load
//                            swaps a spare in for the instrument that plays
//                            (the chord held on the ones that fade, one cut
//                            short for a load that finds no spare); RUNS
//                            runs of SECONDS per preset
//   BlocksAlone              nothing beside the audio thread (the reference)
//   BlocksInBurstsBesideSetsAndSaves
//                            the blocks come in bursts of 8 back to back
//                            every 8 periods (42.7 ms: a host whose device
//                            buffer is larger than the plug-in's block),
//                            while a host thread sets the cutoff and asks
//                            for the state every 3 to 9 ms; RUNS runs of
//                            SECONDS per preset. Also printed: the blocks
//                            of the held chord that came out all zero (a
//                            block that found its instrument held by another
//                            thread gives no sound) and the saves' wall
//                            time (median, 90th percentile, longest, with
//                            the saving thread's processor time over the
//                            longest), and the sampler's streaming
//                            underruns meanwhile (a sample's frames that did
//                            not arrive in time play silence: the disk's
//                            and the machine's, not a lock's). Target: no
//                            silent block, no block asleep, the saves' 90th
//                            percentile below 5 ms.
//   BlocksInBurstsAlone      the same bursts, nothing beside (the
//                            reference: a silence the preset makes itself)
//
// Printed per preset: the blocks that slept inside the plug-in (a voluntary
// context switch during the process call: a wait for a lock, a condition or
// the disk) in all its runs, the most in one run, and the longest block over
// the period, with the thread's own processor time over that block's wall
// time and the times it was preempted in it (a block that neither slept nor
// computed all that time was taken off its core: the machine's, not the
// plug-in's; see MachineStalls in PresetSwapBench.cpp), and how many saves,
// edits or loads the thread beside made (a script stopped for its share of
// the UI thread edits no more). Counters: the same over all presets ("blocks_slept",
// "runs_with_a_sleep", "max_block/period"). Target: no block slept and the
// longest below half the period.
//
// BENCH_PRESETS=Name,Name limits the presets (file names without ".vykp");
// BENCH_RUNS=N sets the runs per preset (a shorter run on a busy machine).
#include "bench/presets/ContentPresets.h"
#include "bench/support/BenchClock.h"
#include "bench/support/BenchHost.h"
#include "platform/vst2/aeffectx.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/sampler/sampleStreamer.h"

#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <alloca.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 256;
const unsigned char kChord[] = {48, 52, 55, 60, 64, 67};

using BenchClock::now;
using BenchClock::preemptions;
using BenchClock::sleepUntil;
using BenchClock::threadSeconds;
using BenchClock::voluntarySwitches;

VstIntPtr VSTCALLBACK host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return BenchHost::answer(opcode, kRate, kFrames);
}

// The cores this process may use; the audio thread takes AUDIO_CORE or the
// last of them, the other threads the rest.
std::vector<int> allowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cores.push_back(c);
    return cores;
}

int audioCore() {
    const char* chosen = std::getenv("AUDIO_CORE");
    if (chosen) return std::atoi(chosen);
    const std::vector<int> cores = allowedCores();
    return cores.empty() ? 0 : cores.back();
}

void pinTo(const std::vector<int>& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores) CPU_SET(c, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Touches the calling thread's stack to `bytes` below here, as a real-time
// host's audio thread has long done by the time it renders: a first touch of
// a stack page inside a block is a page fault, which waits while another
// thread of the process maps or unmaps memory (a load does), and that wait
// is the machine's, not the plug-in's.
__attribute__((noinline)) void touchStack(std::size_t bytes) {
    volatile char* const page = static_cast<volatile char*>(alloca(bytes));
    for (std::size_t i = 0; i < bytes; i += 4096) page[i] = 0;
}

void pinBesideTheAudioThread() {
    std::vector<int> cores = allowedCores();
    const int audio = audioCore();
    if (cores.size() > 1) cores.erase(std::remove(cores.begin(), cores.end(), audio), cores.end());
    pinTo(cores);
}

// MIDI for the next block, kept alive until it has run.
struct Midi {
    std::vector<VstMidiEvent> events;
    std::vector<char> storage;
    void chord(AEffect* e, unsigned char status) {
        const int n = int(sizeof kChord);
        events.assign(std::size_t(n), VstMidiEvent{});
        storage.assign(sizeof(VstEvents) + std::size_t(n) * sizeof(VstEvent*), 0);
        auto* list = reinterpret_cast<VstEvents*>(storage.data());
        list->numEvents = n;
        for (int i = 0; i < n; ++i) {
            VstMidiEvent& m = events[std::size_t(i)];
            m.type = kVstMidiType;
            m.byteSize = sizeof(VstMidiEvent);
            m.midiData[0] = static_cast<char>(status);
            m.midiData[1] = static_cast<char>(kChord[i]);
            m.midiData[2] = static_cast<char>(status == 0x90 ? 100 : 0);
            vstEventAt(list, i) = reinterpret_cast<VstEvent*>(&m);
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
    }
    ~Instance() { effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f); }

    void load(const std::string& preset) { PresetBench::load(*engine, preset); }
    std::string firstLayerUid() {
        VSTGUI::UIContext::Guard ui;
        std::string uid;
        engine->getCurrentInstrument()->getLayers().applyToAllPlugins([&](Vyk::VykLayer* layer) {
            if (uid.empty()) uid = layer->getUID();
        });
        return uid;
    }
    void script(const std::string& code) {
        VSTGUI::UIContext::Guard ui;
        std::string text = code;
        engine->getPluginEvents()->executeJavascript.notify(nullptr, text);
    }
    void block() { effect->processReplacing(effect, nullptr, outputs, kFrames); }
    // The state a host saves now.
    std::string state() {
        void* data = nullptr;
        const VstIntPtr size = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
        return data && size > 0 ? std::string(static_cast<const char*>(data), std::size_t(size)) : std::string();
    }
};

struct Run {
    int slept = 0;
    // Blocks that came out all zero while the chord was held, with sound
    // before and after them.
    int silent = 0;
    double longest = 0.0;
    // Of the longest block: the thread's processor time over its wall time,
    // and its preemptions.
    double longestCpu = 0.0;
    long longestPreempted = 0;
};

// One run: the chord struck, `seconds` of paced blocks on the real-time
// thread with `beside` working on another thread until they end, the chord
// let go and rung out.
Run playOnce(Instance& instance, double seconds, const std::function<void(const std::atomic<bool>&)>& beside,
             bool& realTime, int burst = 1) {
    const double period = double(kFrames) / kRate;
    std::atomic<bool> playing{true};
    Run run;
    std::thread audio([&] {
        pinTo({audioCore()});
        realTime = BenchClock::makeRealtime(70);
        touchStack(256 * 1024);
        Midi midi;
        midi.chord(instance.effect, 0x90);
        const std::size_t blocks = std::size_t(seconds / period);
        int zeros = 0;
        bool loudBefore = false;
        const double start = now();
        for (std::size_t b = 0; b < blocks; ++b) {
            // A burst's blocks back to back from its start.
            sleepUntil(start + double(b - b % std::size_t(burst)) * period);
            const long s0 = voluntarySwitches(), p0 = preemptions();
            const double c0 = threadSeconds();
            const double t0 = now();
            instance.block();
            const double wall = now() - t0;
            if (voluntarySwitches() != s0) ++run.slept;
            // A gap of all-zero blocks between two that sound (above -80
            // dBFS): blocks that gave nothing. A sound yet to begin, one that
            // has ended, and a tail so faint that it flushes to zero now and
            // then are no gap.
            float peak = 0.0f;
            for (std::size_t i = 0; i < instance.left.size(); ++i)
                peak = std::max(peak, std::max(std::fabs(instance.left[i]), std::fabs(instance.right[i])));
            if (peak > 0.0f) {
                const bool loud = peak > 1e-4f;
                if (loud && loudBefore) run.silent += zeros;
                zeros = 0;
                loudBefore = loud;
            } else if (loudBefore) {
                ++zeros;
            }
            if (wall / period > run.longest) {
                run.longest = wall / period;
                run.longestCpu = wall > 0.0 ? (threadSeconds() - c0) / wall : 0.0;
                run.longestPreempted = preemptions() - p0;
            }
        }
        playing = false;
        midi.chord(instance.effect, 0x80);
        for (int b = 0; b < 400; ++b) instance.block();
    });
    std::thread other;
    if (beside)
        other = std::thread([&] {
            pinBesideTheAudioThread();
            beside(playing);
        });
    audio.join();
    if (other.joinable()) other.join();
    return run;
}

enum class Beside { nothing, stateSaves, layerEdits, stateLoads, setsAndSavesBesideBursts, nothingBesideBursts };

// The p-th fraction (0..1) of `values`, sorted here.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

void playEveryPreset(benchmark::State& state, Beside what) {
    const char* runsChosen = std::getenv("BENCH_RUNS");
    const int runs = runsChosen ? std::max(1, std::atoi(runsChosen)) : int(state.range(0));
    const double seconds = double(state.range(1));
    pinBesideTheAudioThread();
    Instance instance;
    int slept = 0, runsWithASleep = 0, silent = 0;
    double longest = 0.0;
    bool realTime = false;
    std::vector<double> allWaits;
    const int cutoff = instance.engine->getProject()->getParameters().findParameterById("cutoff");
    for (auto _ : state) {
        for (const std::string& preset : PresetBench::presetNames()) {
            instance.load(preset);
            const std::string presetState = instance.state();
            int presetSlept = 0, mostInARun = 0, presetSilent = 0;
            std::atomic<int> calls{0};
            Run presetLongest;
            // The saves' wall times (ms), and of the longest its thread's
            // processor time (ms).
            std::vector<double> waits;
            double longestWait = 0.0, longestWaitCpu = 0.0;
            const std::uint64_t underrunsBefore = Vyk::SampleStreamer::totalUnderruns();
            for (int r = 0; r < runs; ++r) {
                std::function<void(const std::atomic<bool>&)> beside;
                if (what == Beside::stateSaves) {
                    beside = [&](const std::atomic<bool>& playing) {
                        while (playing.load()) {
                            void* data = nullptr;
                            instance.effect->dispatcher(instance.effect, effGetChunk, 0, 0, &data, 0.0f);
                            ++calls;
                            std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        }
                    };
                } else if (what == Beside::stateLoads) {
                    beside = [&](const std::atomic<bool>& playing) {
                        while (playing.load()) {
                            std::string copy = presetState;
                            instance.effect->dispatcher(instance.effect, effSetChunk, 0, VstIntPtr(copy.size()),
                                                        &copy[0], 0.0f);
                            ++calls;
                            std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        }
                    };
                } else if (what == Beside::setsAndSavesBesideBursts) {
                    beside = [&](const std::atomic<bool>& playing) {
                        unsigned seed = 1;
                        while (playing.load()) {
                            seed = seed * 1664525u + 1013904223u;
                            instance.effect->setParameter(instance.effect, cutoff, float(seed >> 8) / float(1u << 24));
                            const double c0 = threadSeconds(), t0 = now();
                            void* data = nullptr;
                            instance.effect->dispatcher(instance.effect, effGetChunk, 0, 0, &data, 0.0f);
                            const double wall = (now() - t0) * 1000.0;
                            waits.push_back(wall);
                            if (wall > longestWait) {
                                longestWait = wall;
                                longestWaitCpu = (threadSeconds() - c0) * 1000.0;
                            }
                            ++calls;
                            std::this_thread::sleep_for(std::chrono::milliseconds(3 + int(seed % 7u)));
                        }
                    };
                } else if (what == Beside::layerEdits) {
                    const std::string edit = "(function(){ var o = plugin.addOscillator('@SAnlg', '', '" +
                                             instance.firstLayerUid() +
                                             "'); if (typeof gone !== 'undefined' && gone) plugin.removeModule(gone);"
                                             " gone = o ? o.uid : null; })()";
                    instance.script("gone = null;");
                    beside = [&instance, &calls, edit](const std::atomic<bool>& playing) {
                        while (playing.load()) {
                            instance.script(edit);
                            ++calls;
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        }
                    };
                }
                const bool bursts = what == Beside::setsAndSavesBesideBursts || what == Beside::nothingBesideBursts;
                const Run run = playOnce(instance, seconds, beside, realTime, bursts ? 8 : 1);
                presetSlept += run.slept;
                presetSilent += run.silent;
                mostInARun = std::max(mostInARun, run.slept);
                if (run.slept > 0) ++runsWithASleep;
                if (run.longest > presetLongest.longest) presetLongest = run;
            }
            slept += presetSlept;
            silent += presetSilent;
            longest = std::max(longest, presetLongest.longest);
            std::printf("%-16s %d run(s): %d block(s) slept (at most %d in a run), longest block %.3f of the period "
                        "(cpu %.2f of it, preempted %ld time(s)); %d call(s) beside",
                        preset.c_str(), runs, presetSlept, mostInARun, presetLongest.longest, presetLongest.longestCpu,
                        presetLongest.longestPreempted, calls.load());
            if (what == Beside::setsAndSavesBesideBursts || what == Beside::nothingBesideBursts) {
                std::printf("; %d silent block(s) (%llu streaming underrun(s)); saves %.2f / %.2f / %.2f ms (median / "
                            "p90 / longest, cpu %.2f ms of the longest)",
                            presetSilent,
                            static_cast<unsigned long long>(Vyk::SampleStreamer::totalUnderruns() - underrunsBefore),
                            percentile(waits, 0.5), percentile(waits, 0.9), longestWait, longestWaitCpu);
                allWaits.insert(allWaits.end(), waits.begin(), waits.end());
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    state.counters["blocks_slept"] = slept;
    state.counters["runs_with_a_sleep"] = runsWithASleep;
    state.counters["max_block/period"] = longest;
    state.counters["audio_thread_rt"] = realTime ? 1.0 : 0.0;
    if (what == Beside::setsAndSavesBesideBursts || what == Beside::nothingBesideBursts) {
        state.counters["silent_blocks"] = silent;
        state.counters["save_p50_ms"] = percentile(allWaits, 0.5);
        state.counters["save_p90_ms"] = percentile(allWaits, 0.9);
    }
}

void BlocksBesideStateSaves(benchmark::State& state) { playEveryPreset(state, Beside::stateSaves); }
void BlocksBesideLayerEdits(benchmark::State& state) { playEveryPreset(state, Beside::layerEdits); }
void BlocksBesideStateLoads(benchmark::State& state) { playEveryPreset(state, Beside::stateLoads); }
void BlocksAlone(benchmark::State& state) { playEveryPreset(state, Beside::nothing); }
void BlocksInBurstsBesideSetsAndSaves(benchmark::State& state) {
    playEveryPreset(state, Beside::setsAndSavesBesideBursts);
}
void BlocksInBurstsAlone(benchmark::State& state) { playEveryPreset(state, Beside::nothingBesideBursts); }

BENCHMARK(BlocksBesideStateSaves)->ArgNames({"runs", "seconds"})->Args({10, 8})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BlocksBesideLayerEdits)->ArgNames({"runs", "seconds"})->Args({1, 8})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BlocksBesideStateLoads)->ArgNames({"runs", "seconds"})->Args({10, 4})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BlocksInBurstsBesideSetsAndSaves)
    ->ArgNames({"runs", "seconds"})
    ->Args({4, 4})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BlocksInBurstsAlone)->ArgNames({"runs", "seconds"})->Args({1, 4})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BlocksAlone)->ArgNames({"runs", "seconds"})->Args({1, 8})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
