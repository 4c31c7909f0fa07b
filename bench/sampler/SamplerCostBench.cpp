// What the sampler presets cost as a host plays them, beside the plain
// loop that is their yardstick, in one run.
//
// "SamplerCost/<preset>/<voices>", for "Sampled Pad", "Sampled Keys" and
// "Drum Kit" at 32 and 96 voices: one instance of the plug-in (its VST 2.4
// entry, as a host loads it) plays from the build's content root
// (build/content) and takes the preset as its host state chunk (a copy
// whose layers allow at least the case's voices: Sampled Pad allows 24),
// and waits until the load is in place, its samples in. That many notes
// (keys spread over the keyboard, velocity 100; the sampled keys played
// again every second, the drum kit's kick and drum-loop slice in turn
// every 0.4 s) play for
// SAMPLER_COST_SECONDS seconds (default 4) at 48 kHz in periods of 256
// frames, on an audio thread of its own at real-time priority where the
// system allows it ("rt"), paced by the clock as a host's audio callback
// is. The plain loop (PlainLoop.h) renders on the same thread, paced
// alike, in turns of a quarter second: after each quarter second of the
// product, as many periods of the loop, each with as many voices as the
// product had sounding in its period, so that both meet the same machine
// (what other work leaves of the caches and the core changes from second
// to second, and would otherwise fall on one side of the ratio only). The
// product's notes are timed by its own blocks. The whole runs
// SAMPLER_COST_RUNS times (default 3); every figure is given as its
// minimum, median and maximum over the runs ("_min", "_med", "_max").
// - "audio_ns": CPU time of the audio thread in processReplacing per layer
//   voice sounding and output frame (the voices counted after each period);
// - "stream_ns": the same for the streaming thread (target for a preset
//   held in memory: at most "loop_ns");
// - "all_ns": audio_ns and the CPU time of every other thread of the process
//   while the product played;
// - "loop_ns": the plain loop's, per voice and frame;
// - "ratio": audio_ns / loop_ns (target: at most 3), "all_ratio": all_ns /
//   loop_ns.
// A case fails where the product is silent, where a run's load is not in
// place within 30 s, or where fewer layer voices sound than notes were
// struck (in every period of held notes; in the first period of notes
// played again). Pin it to one core (taskset) for figures that compare.

#include "platform/vst2/aeffectx.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/sampler/sampleStreamer.h"

#include "bench/sampler/PlainLoop.h"
#include "bench/support/BenchClock.h"
#include "bench/support/BenchEngine.h"
#include "bench/support/BenchHost.h"
#include "bench/support/BenchRun.h"
#include "platform/vstgui/uicontext.h"
#include "support/TempDir.h"
#include "support/VstEventList.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster);

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 256;
// How long a run waits for its preset's samples before it fails.
constexpr double kLoadSeconds = 30.0;

using BenchClock::processSeconds;
using BenchClock::threadSeconds;
using BenchRun::setSpread;
using BenchRun::setting;

struct Setup {
    TestSupport::ScopedEnv support{"CORVANE_APPLICATION_SUPPORT", TestSupport::binaryDir() + "/content"};
    static std::string presetFolder() {
        return TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets";
    }
    // The preset's text, every layer allowing at least `voices` voices.
    static std::string preset(const std::string& name, int voices) {
        std::string text = TestSupport::readFile(presetFolder() + "/" + name + ".vykp");
        const std::string key = "\"polyphony\":";
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            size_t end = at + key.size();
            while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == ' ')) ++end;
            const std::string count = text.substr(at + key.size(), end - at - key.size());
            if (std::atoi(count.c_str()) < voices) text.replace(at + key.size(), count.size(), std::to_string(voices));
        }
        return text;
    }
};

Setup& setup() {
    static Setup shared;
    return shared;
}

VstIntPtr VSTCALLBACK host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return BenchHost::answer(opcode, kRate, kFrames, kVstProcessLevelRealtime);
}

struct Phrase {
    std::vector<int> keys;
    double again = 0.0;
};

Phrase phraseFor(const std::string& preset, int voices) {
    Phrase phrase;
    for (int i = 0; i < voices; ++i)
        phrase.keys.push_back(preset == "Drum Kit" ? (i % 2 ? 38 : 36) : 24 + (i * 96) / voices);
    if (preset == "Sampled Keys") phrase.again = 1.0;
    if (preset == "Drum Kit") phrase.again = 0.4;
    return phrase;
}

struct Instance {
    AEffect* e = nullptr;
    Vyk::EngineVst* engine = nullptr;
    Instance() {
        e = VSTPluginMain(&host);
        if (!e) return;
        BenchHost::openAndResume(e, kRate, kFrames);
        engine = BenchEngine::engineOf(e);
    }
    ~Instance() {
        if (e) BenchHost::suspendAndClose(e);
    }
    // Whether the last load is in place (its samples in) within `seconds`.
    bool waitForLoad(double seconds) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (engine->isLoadWaitingForContent()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    int playingVoices() const {
        int count = 0;
        if (Vyk::VykInstrument* instrument = engine->getCurrentInstrument())
            instrument->getLayers().applyToAllPlugins([&](Vyk::VykLayer* layer) {
                if (Corvane::IVoiceManager* manager = layer->getVoiceManager()) count += manager->getNumPlayingVoices();
            });
        return count;
    }
};

struct Run {
    double audioNs = 0, streamNs = 0, allNs = 0, loopNs = 0, voices = 0, rms = 0;
    bool realtime = false;
    // The fewest layer voices sounding in a period where every note sounds:
    // every period of held notes, of notes played again (which end by
    // themselves) the period they are first struck (when they are struck
    // again, the voices still releasing may fill the layer's pool).
    int fewestStruck = -1;
    int notes = 0;
    // The preset loaded was not in place within kLoadSeconds.
    bool notLoaded = false;
};

// SAMPLER_COST_EVICT_MB (default 0): so many megabytes written between
// periods, so that every period starts on caches emptied as a busy host's
// other work empties them.
std::vector<char>& evictBuffer() {
    static std::vector<char> buffer(size_t(setting("SAMPLER_COST_EVICT_MB", 0.0) * 1048576.0));
    return buffer;
}

// Sleeps until the next period's start.
void waitForPeriod(timespec& next) {
    std::vector<char>& evicted = evictBuffer();
    for (size_t i = 0; i < evicted.size(); i += 64) evicted[i] = char(evicted[i] + 1);
    benchmark::ClobberMemory();
    BenchClock::sleepToNextPeriod(next, long(1e9 * kFrames / kRate));
}

Run runOnce(Instance& instance, const std::string& chunkText, const Phrase& phrase, double length) {
    using Events = TestSupport::VstEventList;
    AEffect* e = instance.e;
    std::string chunk = chunkText;
    {
        // As a host's UI thread hands it over: the load is made within the
        // call (from another thread the state would wait for the UI timer).
        VSTGUI::UIContext::Guard ui;
        e->dispatcher(e, effSetChunk, 0, VstIntPtr(chunk.size()), &chunk[0], 0.0f);
    }
    // The notes go to the preset loaded, not to the one it replaces: the
    // samples arrive from a loading thread, and until they have the instance
    // plays on what it had.
    Run run;
    if (!instance.waitForLoad(kLoadSeconds)) {
        run.notLoaded = true;
        return run;
    }
    Events on, again, off;
    for (int key : phrase.keys) {
        on.add(0x90, static_cast<unsigned char>(key), 100);
        again.add(0x80, static_cast<unsigned char>(key), 0);
    }
    for (int key : phrase.keys) again.add(0x90, static_cast<unsigned char>(key), 100);
    off.add(0xB0, 123, 0);
    const long blocks = std::lround(length * kRate / kFrames);
    const long againBlocks = phrase.again > 0.0 ? std::max(1L, std::lround(phrase.again * kRate / kFrames)) : 0;
    // The first half second (the attack, what a first note brings into
    // memory) is played but not counted.
    const long skipped = kRate / 2 / kFrames;
    run.notes = int(phrase.keys.size());
    Vyk::SampleStreamerThread& streaming = Vyk::SampleStreamerThread::instance();
    std::thread audio([&] {
        run.realtime = BenchClock::makeRealtime(70);
        std::vector<float> left(kFrames), right(kFrames);
        float* outputs[2] = {left.data(), right.data()};
        // The plain loop: a voice for each key played, the first as many
        // as the product sounds rendered in each of its periods.
        std::vector<double> increments;
        for (int key : phrase.keys) increments.push_back(std::pow(2.0, (key - 60) / 12.0) * 44100.0 / kRate);
        PlainLoop loop(increments, kFrames);
        std::vector<float> loopLeft(kFrames), loopRight(kFrames);
        double audioCpu = 0, loopCpu = 0, streamBefore = 0, processBefore = 0, threadBefore = 0, sounding = 0,
               sum = 0, loopCount = 0;
        const long turn = kRate / 4 / kFrames;
        std::vector<int> turnVoices(size_t(turn), 0);
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        on.send(e);
        for (long b = 0; b < skipped + blocks; ++b) {
            if (b == skipped) {
                streamBefore = streaming.cpuSeconds();
                processBefore = processSeconds();
                threadBefore = threadSeconds();
            }
            const bool struck = !againBlocks || b == 0;
            if (againBlocks && b > 0 && b % againBlocks == 0) again.send(e);
            const double t0 = threadSeconds();
            e->processReplacing(e, nullptr, outputs, kFrames);
            const double t1 = threadSeconds();
            const int voices = instance.playingVoices();
            if (struck) run.fewestStruck = run.fewestStruck < 0 ? voices : std::min(run.fewestStruck, voices);
            if (b >= skipped) {
                audioCpu += t1 - t0;
                sounding += double(voices);
                for (int i = 0; i < kFrames; ++i) sum += double(left[i]) * left[i] + double(right[i]) * right[i];
            }
            waitForPeriod(next);
            turnVoices[size_t(b % turn)] = voices;
            if (b % turn != turn - 1 && b != skipped + blocks - 1) continue;
            // The loop's turn: the product's periods of this turn again.
            for (long k = 0; k <= b % turn; ++k) {
                std::fill(loopLeft.begin(), loopLeft.end(), 0.0f);
                std::fill(loopRight.begin(), loopRight.end(), 0.0f);
                const double t2 = threadSeconds();
                loop.render(loopLeft.data(), loopRight.data(), size_t(turnVoices[size_t(k)]));
                benchmark::DoNotOptimize(loopLeft.data());
                benchmark::ClobberMemory();
                if (b - (b % turn) + k >= skipped) {
                    loopCpu += threadSeconds() - t2;
                    loopCount += double(turnVoices[size_t(k)]);
                }
                waitForPeriod(next);
            }
        }
        const double streamCpu = streaming.cpuSeconds() - streamBefore;
        // The other threads' time, and this one's in processReplacing alone
        // (not its sleeping, counting and summing, which are the host's,
        // nor the loop's).
        const double othersCpu = (processSeconds() - processBefore) - (threadSeconds() - threadBefore);
        const double allCpu = audioCpu + std::max(0.0, othersCpu);
        const double voiceSamples = std::max(1.0, sounding) * kFrames;
        run.audioNs = 1e9 * audioCpu / voiceSamples;
        run.streamNs = 1e9 * streamCpu / voiceSamples;
        run.allNs = 1e9 * allCpu / voiceSamples;
        run.voices = sounding / double(blocks);
        run.rms = std::sqrt(sum / double(2 * kFrames * blocks));
        run.loopNs = 1e9 * loopCpu / (std::max(1.0, loopCount) * kFrames);
        // All notes off, played out.
        off.send(e);
        for (int b = 0; b < 2 * kRate / kFrames; ++b) e->processReplacing(e, nullptr, outputs, kFrames);
    });
    audio.join();
    return run;
}

void SamplerCost(benchmark::State& state, const std::string& name, int voices) {
    Instance instance;
    if (!instance.e) {
        state.SkipWithError("the plug-in did not open");
        return;
    }
    const std::string text = setup().preset(name, voices);
    const Phrase phrase = phraseFor(name, voices);
    const double length = setting("SAMPLER_COST_SECONDS", 4.0);
    const int runs = int(setting("SAMPLER_COST_RUNS", 3.0));
    std::vector<double> audio, stream, all, loop, ratio, allRatio, sounding;
    bool realtime = true, silent = false;
    std::string dropped;
    for (auto _ : state) {
        for (int r = 0; r < runs; ++r) {
            const Run run = runOnce(instance, text, phrase, length);
            if (run.notLoaded) {
                state.SkipWithError(("run " + std::to_string(r + 1) + ": the preset was not in place within " +
                                     std::to_string(int(kLoadSeconds)) + " s")
                                        .c_str());
                return;
            }
            audio.push_back(run.audioNs);
            stream.push_back(run.streamNs);
            all.push_back(run.allNs);
            loop.push_back(run.loopNs);
            ratio.push_back(run.loopNs > 0 ? run.audioNs / run.loopNs : 0.0);
            allRatio.push_back(run.loopNs > 0 ? run.allNs / run.loopNs : 0.0);
            sounding.push_back(run.voices);
            realtime = realtime && run.realtime;
            silent = silent || run.rms < 1e-4;
            if (run.fewestStruck < run.notes && dropped.empty())
                dropped = "run " + std::to_string(r + 1) + ": " + std::to_string(run.fewestStruck) +
                          " voices sounded for " + std::to_string(run.notes) + " notes struck";
        }
    }
    setSpread(state, "audio_ns", audio);
    setSpread(state, "stream_ns", stream);
    setSpread(state, "all_ns", all);
    setSpread(state, "loop_ns", loop);
    setSpread(state, "ratio", ratio);
    setSpread(state, "all_ratio", allRatio);
    setSpread(state, "voices", sounding);
    state.counters["rt"] = realtime ? 1.0 : 0.0;
    if (silent) state.SkipWithError("the product is silent");
    else if (!dropped.empty()) state.SkipWithError(("fewer voices than notes (" + dropped + ")").c_str());
}

}  // namespace

int main(int argc, char** argv) {
    setup();
    for (const char* name : {"Sampled Pad", "Sampled Keys", "Drum Kit"})
        for (int voices : {32, 96})
            benchmark::RegisterBenchmark(("SamplerCost/" + std::string(name) + "/" + std::to_string(voices)).c_str(),
                                         [name, voices](benchmark::State& state) { SamplerCost(state, name, voices); })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    return BenchRun::runRegistered(argc, argv) ? 0 : 1;
}
