// Two costs of a player's hands that no held phrase shows, on the content
// presets, at 48 kHz, through the plug-in's own entry, on an audio thread of
// its own, timed by the CPU time of that thread (and of the whole process,
// for the work handed to other threads):
//
// - ReverbAfterTail/<preset>: the convolution-reverb presets after a chord
//   (four keys held for 2 s) and its tail, against a fresh instance of the
//   same preset that never played. Reported: "fresh_ms" (processor time of
//   the audio thread per second of audio, fresh instance), "after1s_ms" and
//   "after10s_ms" (the played instance, over the second that starts 1 s and
//   10 s after its output last rose above -120 dBFS), their ratios to fresh
//   ("ratio1s", "ratio10s"), the same three for the whole process
//   ("fresh_all_ms", "after10s_all_ms", "ratio10s_all"), and "tail_s" (from
//   the chord's release to the last block above -120 dBFS); "reverbs" and
//   "resting": the layers' reverbs, and how many of them rest at the end;
//   "layers_resting": the layers that rest then (a layer that always plays
//   rests as a whole once it sounds nothing).
// - StruckAgain/<preset>/<mode>/block:<n>: 8 keys on a sampler preset in
//   blocks of n frames (RESTRIKE_BLOCKS, comma separated; 256 and 32 without
//   it) for RESTRIKE_SECONDS (default 4). Modes: "held" (the keys held),
//   "one" (one of them struck again, off and on, every block), "all" (every
//   one struck again every block), "fresh" (every block the 8 keys let go
//   and 8 others struck, two sets in turn: as many notes start and end as
//   in "all", each on a key that is not sounding). Reported: "ms" (processor
//   time of the audio thread per second of audio), "all_ms" (the process),
//   "starts" (note starts per second). The target: "all" costs no more than
//   "fresh".
//
// The product plays from the build's content root (build/content); its host
// says it renders offline (a sampler then waits for its disk reads, off the
// audio thread's time).

#include "bench/support/BenchClock.h"
#include "bench/support/BenchEngine.h"
#include "bench/support/BenchHost.h"
#include "bench/support/BenchRun.h"
#include "platform/vst2/aeffectx.h"
#include "src/products/vykEngine/EffectsStack.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/effects/fftConvolverEffect/ConvolverVoice.h"

#include "support/TempDir.h"
#include "support/VstEventList.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster);

namespace {

constexpr int kRate = 48000;
int blockFrames = 256;

VstIntPtr VSTCALLBACK host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return BenchHost::answer(opcode, kRate, blockFrames, kVstProcessLevelOffline);
}

std::vector<int> blockSizes() {
    std::vector<int> sizes;
    if (const char* text = std::getenv("RESTRIKE_BLOCKS"))
        for (const char* at = text; *at;) {
            char* end = nullptr;
            const long n = std::strtol(at, &end, 10);
            if (end == at) break;
            if (n >= 1 && n <= 4096) sizes.push_back(int(n));
            at = *end == ',' ? end + 1 : end;
        }
    if (sizes.empty()) sizes = {256, 32};
    return sizes;
}

struct Setup {
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv support{"CORVANE_APPLICATION_SUPPORT", TestSupport::binaryDir() + "/content"};
    TestSupport::ScopedEnv home{"HOME", dir.path() + "/home"};
    TestSupport::ScopedEnv config{"XDG_CONFIG_HOME", dir.path() + "/home/.config"};
    std::string preset(const std::string& name) const {
        return TestSupport::readFile(TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets/" +
                                     name + ".vykp");
    }
};

Setup& setup() {
    static Setup shared;
    return shared;
}

// One instance with a preset loaded as its state; every block on a thread
// of its own (the audio thread), timed there.
struct Instance {
    AEffect* e = nullptr;
    explicit Instance(const std::string& preset) {
        e = VSTPluginMain(&host);
        if (!e) return;
        BenchHost::openAndResume(e, kRate, blockFrames);
        std::string chunk = setup().preset(preset);
        e->dispatcher(e, effSetChunk, 0, VstIntPtr(chunk.size()), &chunk[0], 0.0f);
    }
    ~Instance() {
        if (e) BenchHost::suspendAndClose(e);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
};

// The reverbs of the instance's layers: how many there are and how many
// rest; and how many of its layers rest.
void countReverbs(AEffect* e, int& reverbs, int& resting, int& layersResting) {
    reverbs = resting = layersResting = 0;
    Vyk::EngineVst* engine = BenchEngine::engineOf(e);
    Vyk::VykInstrument* instrument = engine ? engine->getCurrentInstrument() : nullptr;
    if (!instrument) return;
    instrument->getLayers().applyToAllPlugins([&](Vyk::VykLayer* layer) {
        if (layer->isResting()) ++layersResting;
        for (Vyk::EffectsStack* stack : {&layer->getPreFaderEffects(), &layer->getPostFaderEffects()})
            stack->applyToAllPlugins([&](Vyk::VykEffect* effect) {
                auto* reverb = dynamic_cast<Vyk::ConvolverEffect*>(effect);
                Corvane::IVoiceManager* manager = reverb ? reverb->getVoiceManager() : nullptr;
                if (!manager || manager->getNumPlayingVoices() == 0) return;
                ++reverbs;
                if (static_cast<Vyk::ConvolverEffect::VoiceBase*>(manager->getPlayingVoice(0))->isResting()) ++resting;
            });
    });
}

// Per block: the audio thread's and the process's CPU time (s) and the
// output's peak.
struct Blocks {
    std::vector<double> thread, process;
    std::vector<float> peak;
};

using EventList = TestSupport::VstEventList;

// `blocks` blocks; before block b, events(b) is sent (may be empty).
template <class Events>
Blocks play(AEffect* e, long blocks, Events events) {
    Blocks r;
    r.thread.reserve(size_t(blocks));
    r.process.reserve(size_t(blocks));
    r.peak.reserve(size_t(blocks));
    std::thread audio([&] {
        const int frames = blockFrames;
        std::vector<float> left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames));
        float* outputs[2] = {left.data(), right.data()};
        float* inputs[2] = {left.data(), right.data()};
        for (long b = 0; b < blocks; ++b) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            const double p0 = BenchClock::processSeconds();
            const double t0 = BenchClock::threadSeconds();
            events(b);
            e->processReplacing(e, inputs, outputs, frames);
            const double t1 = BenchClock::threadSeconds();
            r.thread.push_back(t1 - t0);
            r.process.push_back(BenchClock::processSeconds() - p0);
            float peak = 0.0f;
            for (int i = 0; i < frames; ++i) peak = std::max({peak, std::fabs(left[size_t(i)]), std::fabs(right[size_t(i)])});
            r.peak.push_back(peak);
        }
    });
    audio.join();
    return r;
}

// Milliseconds of CPU per second of audio over blocks [from, to).
double msPerSecond(const std::vector<double>& cost, long from, long to) {
    from = std::max(0L, from);
    to = std::min(long(cost.size()), to);
    if (to <= from) return 0.0;
    double sum = 0.0;
    for (long b = from; b < to; ++b) sum += cost[size_t(b)];
    return 1e3 * sum / (double(to - from) * blockFrames / kRate);
}

void ReverbAfterTail(benchmark::State& state, const std::string& name) {
    blockFrames = 256;
    const long perSecond = kRate / blockFrames;
    double fresh = 0, freshAll = 0, after1 = 0, after10 = 0, after10All = 0, tail = 0;
    int reverbs = 0, resting = 0, layersResting = 0;
    for (auto _ : state) {
        Instance played(name), alone(name);
        if (!played.e || !alone.e) {
            state.SkipWithError("no instance");
            return;
        }
        EventList on, off;
        for (int key : {48, 55, 60, 64}) {
            on.add(0x90, key, 100);
            off.add(0x80, key, 0);
        }
        const long release = 2 * perSecond;
        const long total = release + 40 * perSecond;
        const Blocks p = play(played.e, total, [&](long b) {
            if (b == 0) on.send(played.e);
            if (b == release) off.send(played.e);
        });
        long last = release;
        for (long b = release; b < total; ++b)
            if (p.peak[size_t(b)] > 1e-6f) last = b;
        tail = double(last + 1 - release) / perSecond;
        const long end = last + 1;
        if (end + 11 * perSecond > total) {
            state.SkipWithError("the tail did not end within 29 s");
            return;
        }
        after1 = msPerSecond(p.thread, end + perSecond, end + 2 * perSecond);
        after10 = msPerSecond(p.thread, end + 10 * perSecond, end + 11 * perSecond);
        after10All = msPerSecond(p.process, end + 10 * perSecond, end + 11 * perSecond);
        countReverbs(played.e, reverbs, resting, layersResting);
        const Blocks f = play(alone.e, 12 * perSecond, [](long) {});
        fresh = msPerSecond(f.thread, 2 * perSecond, 12 * perSecond);
        freshAll = msPerSecond(f.process, 2 * perSecond, 12 * perSecond);
    }
    state.counters["fresh_ms"] = fresh;
    state.counters["after1s_ms"] = after1;
    state.counters["after10s_ms"] = after10;
    state.counters["ratio1s"] = fresh > 0 ? after1 / fresh : 0.0;
    state.counters["ratio10s"] = fresh > 0 ? after10 / fresh : 0.0;
    state.counters["fresh_all_ms"] = freshAll;
    state.counters["after10s_all_ms"] = after10All;
    state.counters["ratio10s_all"] = freshAll > 0 ? after10All / freshAll : 0.0;
    state.counters["tail_s"] = tail;
    state.counters["reverbs"] = reverbs;
    state.counters["resting"] = resting;
    state.counters["layers_resting"] = layersResting;
}

void StruckAgain(benchmark::State& state, const std::string& name, const std::string& mode, int block) {
    blockFrames = block;
    const long blocks = std::lround(BenchRun::setting("RESTRIKE_SECONDS", 4.0) * kRate / block);
    const int keys[2][8] = {{36, 43, 48, 52, 55, 60, 64, 67}, {38, 45, 50, 53, 57, 62, 65, 69}};
    double ms = 0, allMs = 0, starts = 0;
    for (auto _ : state) {
        Instance instance(name);
        if (!instance.e) {
            state.SkipWithError("no instance");
            return;
        }
        EventList on, one, all, swap[2];
        for (int k : keys[0]) {
            on.add(0x90, k, 100);
            all.add(0x80, k, 0);
        }
        for (int k : keys[0]) all.add(0x90, k, 100);
        one.add(0x80, keys[0][3], 0);
        one.add(0x90, keys[0][3], 100);
        // swap[s]: set s lets go, the other set strikes.
        for (int s = 0; s < 2; ++s) {
            for (int k : keys[s]) swap[s].add(0x80, k, 0);
            for (int k : keys[1 - s]) swap[s].add(0x90, k, 100);
        }
        long struck = 0;
        AEffect* e = instance.e;
        // A second held first, untimed in the figures.
        const long settle = kRate / block;
        const Blocks r = play(e, settle + blocks, [&](long b) {
            if (b == 0) on.send(e);
            if (b < settle) return;
            if (mode == "one") {
                one.send(e);
                struck += 1;
            } else if (mode == "all") {
                all.send(e);
                struck += 8;
            } else if (mode == "fresh") {
                swap[(b - settle) % 2].send(e);
                struck += 8;
            }
        });
        ms = msPerSecond(r.thread, settle, settle + blocks);
        allMs = msPerSecond(r.process, settle, settle + blocks);
        starts = double(struck) / (double(blocks) * block / kRate);
    }
    state.counters["ms"] = ms;
    state.counters["all_ms"] = allMs;
    state.counters["starts"] = starts;
}

}  // namespace

int main(int argc, char** argv) {
    setup();
    for (const char* name : {"Small Room Pad", "Long Hall Pad"})
        benchmark::RegisterBenchmark((std::string("ReverbAfterTail/") + name).c_str(),
                                     [name](benchmark::State& s) { ReverbAfterTail(s, name); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    for (const char* name : {"Sampled Keys", "Sampled Pad", "Drum Kit"})
        for (int block : blockSizes())
            for (const char* mode : {"held", "one", "all", "fresh"})
                benchmark::RegisterBenchmark(
                    (std::string("StruckAgain/") + name + "/" + mode + "/block:" + std::to_string(block)).c_str(),
                    [name, mode, block](benchmark::State& s) { StruckAgain(s, name, mode, block); })
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
    return BenchRun::runRegistered(argc, argv) ? 0 : 1;
}
