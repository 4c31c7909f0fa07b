// What this build's plug-in costs beside another build of it (an older
// commit's, built in a worktree of its own) on the same host loop, in one
// run: the two plug-ins are loaded side by side through their VST 2.4
// entries, as a host loads them, and play in turns on one audio thread.
//
// Cases ("BuildCost/<case>"):
// - "Diode Lead, Cutoff jumps every 100 ms": a chord of the preset's eight
//   voices held, and the host's "Cutoff" parameter jumping between 0.25 and
//   0.75 every 100 ms (stepped automation, a macro, a click on the knob);
// - "CC74 Sweep idle, a controller every period": the preset loaded, no
//   note, and a CC74 sweeping up and down, one message every period (a
//   controller lane or a wheel the host sends while nothing plays);
// - "CC74 Sweep idle": the same without the controllers, the cost of an
//   idle period itself.
//
// Each instance plays from the build's content root (build/content) and
// takes the preset as its host state chunk; its host says it renders in
// real time. Periods of 256 frames at 48 kHz, paced by the clock as a
// host's audio callback is, on an audio thread at real-time priority where
// the system allows it ("rt"); this build and the other take turns of a
// quarter second, so that both meet the same machine (what other work
// leaves of the caches and the core changes from second to second). Each
// run plays BUILD_COST_SECONDS seconds (default 10) of each; the first half
// second is played but not counted. BUILD_COST_RUNS runs (default 5); every
// figure is given as its minimum, median and maximum over the runs.
// - "this_ms", "other_ms": CPU time of the audio thread in processReplacing,
//   ms per second of sound;
// - "ratio": this_ms / other_ms;
// - "this_p99", "other_p99": the 99th percentile of one period's CPU time,
//   in percent of the period.
// Both must play what the case asks: a chord that is silent, or an idle
// instance that is not, is an error.
//
// The other build's plug-in is the file BUILD_COST_PEER names (for
// instance /work/old/build/plugins/Plumrose2.so); without it every case
// reports an error. BUILD_COST_PLUGIN names another file in place of this
// build's plug-in (a copy kept from before a change). Pin it to one core
// (taskset) for figures that compare.

#include "bench/support/BenchClock.h"
#include "bench/support/BenchHost.h"
#include "bench/support/BenchRun.h"
#include "platform/vst2/aeffectx.h"

#include "support/TempDir.h"
#include "support/VstEventList.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef PLUMROSE_PLUGIN_PATH
#error "PLUMROSE_PLUGIN_PATH names this build's plug-in"
#endif

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 256;
constexpr double kPeriodSeconds = double(kFrames) / kRate;

using BenchRun::setSpread;
using BenchRun::setting;

struct Setup {
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv support{"CORVANE_APPLICATION_SUPPORT", TestSupport::binaryDir() + "/content"};
    TestSupport::ScopedEnv home{"HOME", dir.path()};
    static std::string preset(const std::string& name) {
        return TestSupport::readFile(TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets/" +
                                     name + ".vykp");
    }
};

Setup& setup() {
    static Setup shared;
    return shared;
}

// The instances' requests to refresh the host's display, which each
// sends once it has loaded a state: a few slots, an instance each.
struct DisplayUpdates {
    std::atomic<AEffect*> effect{nullptr};
    std::atomic<int> count{0};
};
DisplayUpdates displayUpdates[4];

std::atomic<int>* updatesOf(AEffect* e) {
    for (DisplayUpdates& d : displayUpdates)
        if (d.effect.load() == e) return &d.count;
    return nullptr;
}

VstIntPtr VSTCALLBACK host(AEffect* e, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    if (opcode == audioMasterUpdateDisplay) {
        if (std::atomic<int>* count = e ? updatesOf(e) : nullptr) count->fetch_add(1);
        return 1;
    }
    return BenchHost::answer(opcode, kRate, kFrames, kVstProcessLevelRealtime);
}

// One MIDI message a host hands the plug-in in one effProcessEvents call.
struct OneEvent {
    VstMidiEvent midi{};
    VstEvents events{};
    OneEvent() {
        midi.type = kVstMidiType;
        midi.byteSize = sizeof(VstMidiEvent);
        events.numEvents = 1;
        events.events[0] = reinterpret_cast<VstEvent*>(&midi);
    }
    void send(AEffect* e, unsigned char status, unsigned char data1, unsigned char data2) {
        midi.midiData[0] = char(status);
        midi.midiData[1] = char(data1);
        midi.midiData[2] = char(data2);
        e->dispatcher(e, effProcessEvents, 0, 0, &events, 0.0f);
    }
};

// One instance of a build's plug-in, loaded from its file.
class Instance {
public:
    explicit Instance(const std::string& path) {
        library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) throw std::runtime_error("cannot load " + path + ": " + dlerror());
        auto entry = reinterpret_cast<AEffect* (*)(audioMasterCallback)>(dlsym(library, "VSTPluginMain"));
        if (!entry) throw std::runtime_error(path + " has no VSTPluginMain");
        e = entry(&host);
        if (!e) throw std::runtime_error(path + " made no instance");
        BenchHost::openAndResume(e, kRate, kFrames);
    }
    ~Instance() {
        for (DisplayUpdates& d : displayUpdates) {
            AEffect* mine = e;
            d.effect.compare_exchange_strong(mine, nullptr);
        }
        if (e) BenchHost::suspendAndClose(e);
        // The library stays loaded: its process-wide threads may still be
        // winding down, and a later case loads it again.
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Hands the state over and waits (10 s at most) until the instance says
    // it loaded it: from a thread other than its UI thread a state waits for
    // the instance's UI timer. False when it did not.
    bool setChunk(std::string text) {
        std::atomic<int>* updates = nullptr;
        for (DisplayUpdates& d : displayUpdates) {
            AEffect* none = nullptr;
            if (d.effect.compare_exchange_strong(none, e) || d.effect.load() == e) {
                updates = &d.count;
                break;
            }
        }
        if (!updates) return false;
        const int before = updates->load();
        e->dispatcher(e, effSetChunk, 0, VstIntPtr(text.size()), &text[0], 0.0f);
        for (int waited = 0; updates->load() == before; ++waited) {
            if (waited >= 10000) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    int parameterNamed(const std::string& name) const {
        for (int i = 0; i < e->numParams; ++i) {
            char text[kVstMaxParamStrLen + 32] = {};
            e->dispatcher(e, effGetParamName, i, 0, text, 0.0f);
            if (name == text) return i;
        }
        throw std::runtime_error("no parameter named " + name);
    }

    AEffect* e = nullptr;

private:
    void* library = nullptr;
};

// What a case plays: before a period (its number within the instance's own
// sound), the host's calls for that period.
struct Case {
    std::string preset;
    // Called before the first period: what the host does once.
    std::function<void(Instance&)> begin;
    // Called before every period.
    std::function<void(Instance&, long period)> before;
    // Whether the case's instance should sound.
    bool sounds = true;
};

struct Side {
    std::unique_ptr<Instance> instance;
    std::vector<double> periods;  // CPU seconds of each counted period
    double sum = 0.0;              // sum of squares of the counted output
    long counted = 0;
    long played = 0;
};

struct Run {
    double thisMs = 0, otherMs = 0, thisP99 = 0, otherP99 = 0, thisRms = 0, otherRms = 0;
    bool realtime = false;
};

void waitForPeriod(timespec& next) { BenchClock::sleepToNextPeriod(next, long(1e9 * kPeriodSeconds)); }

Run runOnce(const Case& c, const std::string& peer, double length) {
    Side sides[2];
    const char* mine = std::getenv("BUILD_COST_PLUGIN");
    sides[0].instance = std::make_unique<Instance>(mine && *mine ? mine : PLUMROSE_PLUGIN_PATH);
    sides[1].instance = std::make_unique<Instance>(peer);
    const std::string text = Setup::preset(c.preset);
    for (Side& s : sides) {
        if (!s.instance->setChunk(text)) throw std::runtime_error("an instance did not load " + c.preset);
        if (c.begin) c.begin(*s.instance);
    }
    const long periods = std::lround(length / kPeriodSeconds);
    const long skipped = std::lround(0.5 / kPeriodSeconds);
    const long turn = std::lround(0.25 / kPeriodSeconds);
    Run run;
    std::thread audio([&] {
        run.realtime = BenchClock::makeRealtime(70);
        std::vector<float> left(kFrames), right(kFrames);
        float* outputs[2] = {left.data(), right.data()};
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (long start = 0; start < skipped + periods; start += turn) {
            for (Side& s : sides) {
                for (long p = start; p < std::min(start + turn, skipped + periods); ++p) {
                    if (c.before) c.before(*s.instance, p);
                    const double t0 = BenchClock::threadSeconds();
                    s.instance->e->processReplacing(s.instance->e, nullptr, outputs, kFrames);
                    const double cpu = BenchClock::threadSeconds() - t0;
                    if (p >= skipped) {
                        s.periods.push_back(cpu);
                        for (int i = 0; i < kFrames; ++i)
                            s.sum += double(left[i]) * left[i] + double(right[i]) * right[i];
                        s.counted += 2 * kFrames;
                    }
                    waitForPeriod(next);
                }
            }
        }
    });
    audio.join();
    auto msPerSecond = [](const Side& s) {
        double cpu = 0.0;
        for (double v : s.periods) cpu += v;
        return s.periods.empty() ? 0.0 : 1e3 * cpu / (double(s.periods.size()) * kPeriodSeconds);
    };
    run.thisMs = msPerSecond(sides[0]);
    run.otherMs = msPerSecond(sides[1]);
    run.thisP99 = 100.0 * BenchRun::percentile(sides[0].periods, 0.99) / kPeriodSeconds;
    run.otherP99 = 100.0 * BenchRun::percentile(sides[1].periods, 0.99) / kPeriodSeconds;
    run.thisRms = sides[0].counted ? std::sqrt(sides[0].sum / double(sides[0].counted)) : 0.0;
    run.otherRms = sides[1].counted ? std::sqrt(sides[1].sum / double(sides[1].counted)) : 0.0;
    return run;
}

void BuildCost(benchmark::State& state, const Case& c) {
    const char* peer = std::getenv("BUILD_COST_PEER");
    if (!peer || !*peer) {
        state.SkipWithError("BUILD_COST_PEER names no other build's plug-in");
        return;
    }
    setup();
    const double length = setting("BUILD_COST_SECONDS", 10.0);
    const int runs = int(setting("BUILD_COST_RUNS", 5.0));
    std::vector<double> thisMs, otherMs, ratio, thisP99, otherP99;
    bool realtime = true;
    std::string wrong;
    for (auto _ : state) {
        for (int r = 0; r < runs; ++r) {
            Run run;
            try {
                run = runOnce(c, peer, length);
            } catch (const std::exception& error) {
                state.SkipWithError(error.what());
                return;
            }
            thisMs.push_back(run.thisMs);
            otherMs.push_back(run.otherMs);
            ratio.push_back(run.otherMs > 0.0 ? run.thisMs / run.otherMs : 0.0);
            thisP99.push_back(run.thisP99);
            otherP99.push_back(run.otherP99);
            realtime = realtime && run.realtime;
            for (const auto& [name, rms] : {std::pair<const char*, double>{"this build", run.thisRms},
                                            std::pair<const char*, double>{"the other build", run.otherRms}}) {
                if (c.sounds && rms < 1e-4 && wrong.empty())
                    wrong = std::string(name) + " is silent (rms " + std::to_string(rms) + ")";
                if (!c.sounds && rms > 0.0 && wrong.empty())
                    wrong = std::string(name) + " sounds while idle (rms " + std::to_string(rms) + ")";
            }
        }
    }
    setSpread(state, "this_ms", thisMs);
    setSpread(state, "other_ms", otherMs);
    setSpread(state, "ratio", ratio);
    setSpread(state, "this_p99", thisP99);
    setSpread(state, "other_p99", otherP99);
    state.counters["rt"] = realtime ? 1.0 : 0.0;
    if (!wrong.empty()) state.SkipWithError(wrong.c_str());
}

std::vector<std::pair<std::string, Case>> cases() {
    std::vector<std::pair<std::string, Case>> list;
    {
        // The chord as the preset allows it (eight voices), from C2 up.
        Case c;
        c.preset = "Diode Lead";
        auto cutoff = std::make_shared<int>(-1);
        c.begin = [cutoff](Instance& i) {
            *cutoff = i.parameterNamed("Cutoff");
            TestSupport::VstEventList chord;
            for (int k = 0; k < 8; ++k) chord.add(0x90, 36 + 7 * k, 100);
            chord.send(i.e);
        };
        c.before = [cutoff](Instance& i, long period) {
            // A jump in the period where each 100 ms of sound begins.
            constexpr long kEvery = kRate / 10;
            const long at = period * kFrames;
            if (period == 0 || at / kEvery != (at - kFrames) / kEvery)
                i.e->setParameter(i.e, *cutoff, (at / kEvery) % 2 == 0 ? 0.25f : 0.75f);
        };
        list.emplace_back("Diode Lead, Cutoff jumps every 100 ms", c);
    }
    {
        Case c;
        c.preset = "CC74 Sweep";
        c.sounds = false;
        auto event = std::make_shared<OneEvent>();
        c.before = [event](Instance& i, long period) {
            // Up and down over 254 periods (1.35 s).
            const long step = period % 254;
            event->send(i.e, 0xB0, 74, static_cast<unsigned char>(step < 127 ? step : 253 - step));
        };
        list.emplace_back("CC74 Sweep idle, a controller every period", c);
    }
    {
        // The same instance without the controllers: what an idle period
        // costs of itself.
        Case c;
        c.preset = "CC74 Sweep";
        c.sounds = false;
        list.emplace_back("CC74 Sweep idle", c);
    }
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    for (const auto& [name, c] : cases())
        benchmark::RegisterBenchmark(("BuildCost/" + name).c_str(), [c = c](benchmark::State& state) {
            BuildCost(state, c);
        })->Iterations(1)->Unit(benchmark::kMillisecond);
    return BenchRun::runRegistered(argc, argv) ? 0 : 1;
}
