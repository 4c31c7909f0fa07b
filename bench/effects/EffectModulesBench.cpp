// The effect modules' voices at the per-voice level, in blocks of 128
// frames at 48 kHz: one voice, and 96 voices (a full layer) rendering the
// same block in turn.
//
// Reported:
// - "frame/voice": time per frame and voice (iteration time / 128 / voices);
// - "allocs/block": heap allocations per block on the audio path (none
//   expected);
// - EffectGroupOfFour/m: a group of four effects in mode m, time per frame.
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/effects/MultiBandsEqEffect.h"
#include "src/products/vykEngine/effects/PanEffect.h"
#include "src/products/vykEngine/effects/ParallelEffectChain.h"
#include "src/products/vykEngine/effects/ThreeBandsEqEffect.h"
#include "src/products/vykEngine/effects/VykDelay.h"
#include "src/products/vykEngine/effects/VykModulatedDelay.h"
#include "src/products/vykEngine/effects/VykPhaser.h"
#include "src/products/vykEngine/effects/WahEffect.h"
#include "src/vstkit/MidiEvents.h"

#include "support/AllocationCounter.h"
#include "support/TestPluginHost.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

const int kBlock = 128;

struct Block {
    Block() : left(kBlock), right(kBlock) {
        for (int i = 0; i < kBlock; ++i) left[i] = right[i] = 0.25f * std::sin(0.05f * static_cast<float>(i));
        channels[0] = left.data();
        channels[1] = right.data();
    }
    std::vector<float> left, right;
    float* channels[2];
};

struct Hub {
    TestSupport::TestPluginHost host{48000.0f, kBlock};
    Vyk::PluginEvents hub{host.plugin()};
    Corvane::InternalPluginRegistry registry;
};

// `voices` notes on a module at the per-voice level; with a control tick
// every block, as the engine's rate of 128 gives.
template <class Module>
void PerVoice(benchmark::State& state) {
    Hub h;
    Module module(&h.registry, "m");
    module.setProcessingLevel(Vyk::kPerVoiceLevel);
    module.start(&h.hub);
    const int voices = static_cast<int>(state.range(0));
    for (int i = 0; i < voices; ++i) module.noteOn(0, static_cast<unsigned char>(20 + i), 100);
    if (module.getVoiceManager()->getNumPlayingVoices() != voices) state.SkipWithError("voices missing");
    Block block;
    std::size_t allocations = 0;
    for (auto _ : state) {
        TestSupport::ScopedAllocationCounter counter;
        module.render(block.channels, block.channels, 0, kBlock);
        module.krateProcessing();
        allocations += counter.count();
        benchmark::DoNotOptimize(block.left.data());
    }
    state.counters["frame/voice"] = benchmark::Counter(
        double(kBlock) * voices, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocs/block"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}

BENCHMARK_TEMPLATE(PerVoice, Vyk::PanEffect)->Arg(1)->Arg(96);
BENCHMARK_TEMPLATE(PerVoice, Vyk::MultiBandsEqEffect)->Arg(1)->Arg(96);
BENCHMARK_TEMPLATE(PerVoice, Vyk::ThreeBandsEqEffect)->Arg(1)->Arg(96);
BENCHMARK_TEMPLATE(PerVoice, Vyk::WahEffect)->Arg(1)->Arg(96);
BENCHMARK_TEMPLATE(PerVoice, Vyk::VykDelay)->Arg(1)->Arg(96);
BENCHMARK_TEMPLATE(PerVoice, Vyk::VykModulatedDelay)->Arg(1)->Arg(96);
BENCHMARK_TEMPLATE(PerVoice, Vyk::VykPhaser)->Arg(1)->Arg(96);

// An effect group of four effects (multi-band EQ, wah, pan, phaser) in each
// mode that takes them all (0 parallel, 3 serial), one group voice.
void EffectGroupOfFour(benchmark::State& state) {
    Hub h;
    Vyk::PluginFactory::instance();
    Vyk::ParallelEffectChain group(&h.registry, "g");
    group.setProcessingLevel(Vyk::kPreFaderLevel);
    group.start(&h.hub);
    for (const char* tag : {"@MBEQ", "@Wah", "@Pan", "@Phaser"})
        if (!group.addEffect(tag, "")) state.SkipWithError("effect missing");
    group.setParameter(Vyk::ParallelEffectChain::kModeParameter, static_cast<float>(state.range(0)) / 3.0f);
    Block block;
    std::size_t allocations = 0;
    for (auto _ : state) {
        TestSupport::ScopedAllocationCounter counter;
        group.render(block.channels, block.channels, 0, kBlock);
        group.krateProcessing();
        allocations += counter.count();
        benchmark::DoNotOptimize(block.left.data());
    }
    state.counters["frame"] =
        benchmark::Counter(kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocs/block"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(EffectGroupOfFour)->Arg(0)->Arg(3);

}  // namespace
BENCHMARK_MAIN();
