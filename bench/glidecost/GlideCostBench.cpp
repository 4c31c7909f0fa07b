// What a host parameter drawn one value per block costs: 8 notes struck
// together and held on a preset, rendered with the parameter drawn (a slow
// sine between 0.2 and 0.8, one value before each block, as hosts send
// automation) and the same notes undrawn, in turn, each render on a fresh
// instance that loads the preset as its state, at 48 kHz in blocks of 256
// (GLIDECOST_BLOCKS, a comma-separated list, runs each case at each size).
// Only the processReplacing calls are timed, by the processor time of the
// audio thread.
//
// The presets are those whose filters glide a drawn value (the two ladders'
// Driven Bass, Macro Morph, Diode Lead) and a state-variable one (Sampled
// Pad), or those of GLIDECOST_PRESETS (comma-separated); the parameters
// Resonance (2), Cutoff (1) and Brightness (10). Each case renders
// GLIDECOST_SECONDS (default 4) per render and GLIDECOST_ROUNDS rounds
// (default 3) of each.
//
// Reported per case:
// - "undrawn_ms", "drawn_ms": processor time per second of audio, the
//   median of the rounds;
// - "ratio": drawn_ms / undrawn_ms (the median of the rounds' ratios).

#include "bench/support/BenchClock.h"
#include "bench/support/BenchHost.h"
#include "bench/support/BenchRun.h"
#include "platform/vst2/aeffectx.h"

#include "support/TempDir.h"
#include "support/VstEventList.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster);

namespace {

constexpr int kRate = 48000;
constexpr int kNotes = 8;
int blockFrames = 256;

std::vector<std::string> listOf(const char* name, const std::vector<std::string>& otherwise) {
    const char* text = std::getenv(name);
    if (!text || !*text) return otherwise;
    std::vector<std::string> items;
    std::string item;
    for (const char* at = text;; ++at) {
        if (*at == ',' || *at == '\0') {
            if (!item.empty()) items.push_back(item);
            item.clear();
            if (*at == '\0') break;
        } else {
            item += *at;
        }
    }
    return items;
}

struct Setup {
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv support{"CORVANE_APPLICATION_SUPPORT", TestSupport::binaryDir() + "/content"};
    TestSupport::ScopedEnv home{"HOME", dir.path() + "/home"};
    TestSupport::ScopedEnv config{"XDG_CONFIG_HOME", dir.path() + "/home/.config"};
    std::string preset(const std::string& name) const {
        return TestSupport::readFile(TestSupport::sourceDir() +
                                     "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets/" + name + ".vykp");
    }
};

Setup& setup() {
    static Setup shared;
    return shared;
}

VstIntPtr VSTCALLBACK host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return BenchHost::answer(opcode, kRate, blockFrames, kVstProcessLevelOffline);
}

// A fresh instance with the preset loaded as its state, 8 notes held; the
// parameter drawn when `index` >= 0. Processor time of the audio thread per
// second of audio, in ms.
double render(const std::string& preset, int index, double seconds) {
    AEffect* e = VSTPluginMain(&host);
    if (!e) return 0.0;
    BenchHost::openAndResume(e, kRate, blockFrames);
    std::string chunk = preset;
    e->dispatcher(e, effSetChunk, 0, VstIntPtr(chunk.size()), &chunk[0], 0.0f);
    TestSupport::VstEventList on;
    for (int i = 0; i < kNotes; ++i) on.add(0x90, 36 + 5 * i, 100);
    const int frames = blockFrames;
    std::vector<float> left(frames), right(frames);
    float* outputs[2] = {left.data(), right.data()};
    float* inputs[2] = {left.data(), right.data()};
    const long blocks = std::lround(seconds * kRate / frames);
    double cpu = 0.0;
    double energy = 0.0;
    std::thread audio([&] {
        on.send(e);
        for (long b = 0; b < blocks; ++b) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            const double start = BenchClock::threadSeconds();
            if (index >= 0) {
                const double t = double(b) * frames / kRate;
                e->setParameter(e, index, float(0.5 + 0.3 * std::sin(2.0 * 3.14159265358979 * 0.25 * t)));
            }
            e->processReplacing(e, inputs, outputs, frames);
            cpu += BenchClock::threadSeconds() - start;
            for (int i = 0; i < frames; ++i) energy += double(left[i]) * left[i];
        }
    });
    audio.join();
    BenchHost::suspendAndClose(e);
    if (!(energy > 0.0)) return -1.0;
    return 1e3 * cpu / (double(blocks) * frames / kRate);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void GlideCost(benchmark::State& state, const std::string& name, int index, int block) {
    blockFrames = block;
    const std::string preset = setup().preset(name);
    const double seconds = BenchRun::setting("GLIDECOST_SECONDS", 4.0);
    const int rounds = int(BenchRun::setting("GLIDECOST_ROUNDS", 3.0));
    std::vector<double> undrawn, drawn, ratios;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            const double u = render(preset, -1, seconds);
            const double d = render(preset, index, seconds);
            if (u <= 0.0 || d <= 0.0) {
                state.SkipWithError("the preset is silent");
                return;
            }
            undrawn.push_back(u);
            drawn.push_back(d);
            ratios.push_back(d / u);
        }
    }
    state.counters["undrawn_ms"] = median(undrawn);
    state.counters["drawn_ms"] = median(drawn);
    state.counters["ratio"] = median(ratios);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> blocks;
    for (const std::string& b : listOf("GLIDECOST_BLOCKS", {"256"})) {
        const int n = std::atoi(b.c_str());
        if (n >= 1 && n <= 4096) blocks.push_back(n);
    }
    const std::vector<std::string> presets =
        listOf("GLIDECOST_PRESETS", {"Driven Bass", "Macro Morph", "Diode Lead", "Sampled Pad"});
    const struct {
        const char* name;
        int index;
    } parameters[] = {{"Resonance", 2}, {"Cutoff", 1}, {"Brightness", 10}};
    for (const std::string& name : presets)
        for (const auto& p : parameters)
            for (const int block : blocks) {
                const std::string label = "GlideCost/" + name + "/" + p.name + "/block:" + std::to_string(block);
                const int index = p.index;
                benchmark::RegisterBenchmark(
                    label.c_str(),
                    [name, index, block](benchmark::State& state) { GlideCost(state, name, index, block); })
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
            }
    return BenchRun::runRegistered(argc, argv) ? 0 : 1;
}
