// The audio path of the effect base and the VST-to-effect wrapper, in blocks
// of 128 frames.
//
// Reported:
// - "sample": time per frame of the block (iteration time / 128);
// - "allocs/block": heap allocations per block on the audio path, counted
//   with the test support's allocation counter (none expected);
// - WrappedEffect/k: k MIDI events queued per block (handleEvent) and the
//   block rendered through a wrapped in-program gain effect. Both take the
//   wrapper's event lock on the audio thread, uncontended here;
// - LatencyVoice: a block-latency voice of 1024 frames (its wet block is a
//   copy), so every eighth block runs the wet render;
// - SmoothedMuteFade: a smoothed-mute effect rendered with a control tick per
//   block while it fades out and back in (16 ticks each), with no editor
//   open (with an editor, the end of a fade-out schedules an editor refresh,
//   which takes the UI timer's lock and allocates its call record).
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/VykVstToEffectWrapper.h"

#include "platform/vst2/audioeffectx.h"

#include "support/AllocationCounter.h"
#include "support/TestPluginHost.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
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

class GainEffect : public AudioEffectX {
public:
    GainEffect() : AudioEffectX(&Vyk::VykVstToEffectWrapper::masterCallback, 1, 1) {
        setNumInputs(2);
        setNumOutputs(2);
    }
    VstInt32 processEvents(VstEvents* events) override { return received += events->numEvents, 1; }
    void processReplacing(float** in, float** out, VstInt32 frames) override {
        for (int ch = 0; ch < 2; ++ch)
            for (VstInt32 i = 0; i < frames; ++i) out[ch][i] = in[ch][i] * 0.999f;
    }
    long received = 0;
};

class Wrapper : public Vyk::VykVstToEffectWrapper {
public:
    static inline const Vyk::VykPluginInfo _pluginInfo{"@BenchVst", "Bench", "Bench", 0x18};
    using VykVstToEffectWrapper::VykVstToEffectWrapper;
    const Vyk::VykPluginInfo& getPluginInfo() const override { return _pluginInfo; }
    std::string getPath() const override { return _pluginInfo.tag; }
    std::string getName() const override { return _pluginInfo.name; }
};

class Latency : public Vyk::VykEffect {
public:
    static inline const Vyk::VykPluginInfo _pluginInfo{"@BenchLatency", "Bench", "Bench", 0x18};
    using VykEffect::VykEffect;
    const Vyk::VykPluginInfo& getPluginInfo() const override { return _pluginInfo; }
    std::string getPath() const override { return _pluginInfo.tag; }
    std::string getName() const override { return _pluginInfo.name; }
    Corvane::IVoiceManager* createVoiceManager() override { return newVoiceManager<Voice>(); }
    class Voice : public Vyk::VykEffect::EffectVoiceWithLatency {
    public:
        explicit Voice(Corvane::InternalSynth* module) : EffectVoiceWithLatency(module) { setLatencyBits(10); }
        int getNumOutputs() const override { return 2; }
        bool renderWetBlock(float** in, float** out, int frames) override {
            for (int ch = 0; ch < 2; ++ch) std::memcpy(out[ch], in[ch], sizeof(float) * static_cast<std::size_t>(frames));
            return true;
        }
    };
};

class Muted : public Vyk::VykEffectWithSmoothedMute {
public:
    static inline const Vyk::VykPluginInfo _pluginInfo{"@BenchMuted", "Bench", "Bench", 0x18};
    using VykEffectWithSmoothedMute::VykEffectWithSmoothedMute;
    const Vyk::VykPluginInfo& getPluginInfo() const override { return _pluginInfo; }
    std::string getPath() const override { return _pluginInfo.tag; }
    std::string getName() const override { return _pluginInfo.name; }
    Corvane::IVoiceManager* createVoiceManager() override { return newVoiceManager<Voice>(); }
    class Voice : public Vyk::VykPlugin::VykVoice {
    public:
        explicit Voice(Corvane::InternalSynth* module) : VykVoice(module) {}
        int getNumOutputs() const override { return 2; }
        bool renderMix(float** in, float** out, int offset, int frames) override {
            const float g = static_cast<Muted*>(getModule())->getMuteGain();
            for (int ch = 0; ch < 2; ++ch)
                for (int i = offset; i < offset + frames; ++i) out[ch][i] = in[ch][i] * g;
            return true;
        }
    };
};

struct Hub {
    TestSupport::TestPluginHost host{48000.0f, kBlock};
    Vyk::PluginEvents hub{host.plugin()};
    Corvane::InternalPluginRegistry registry;
};

void report(benchmark::State& state, std::size_t allocations) {
    state.counters["sample"] = benchmark::Counter(
        kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocs/block"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}

void WrappedEffect(benchmark::State& state) {
    Hub h;
    Wrapper wrapper(&h.registry, "w");
    auto* effect = new GainEffect();
    wrapper.setVst(effect);
    wrapper.start(&h.hub);
    Block block;
    const int events = static_cast<int>(state.range(0));
    char midi[4] = {static_cast<char>(0x90), 60, 100, 0};
    std::size_t allocations = 0;
    for (auto _ : state) {
        TestSupport::ScopedAllocationCounter counter;
        for (int i = 0; i < events; ++i) wrapper.handleEvent(midi);
        wrapper.render(block.channels, block.channels, 0, kBlock);
        allocations += counter.count();
        benchmark::DoNotOptimize(block.left.data());
    }
    if (effect->received != static_cast<long>(events) * static_cast<long>(state.iterations()))
        state.SkipWithError("events lost");
    report(state, allocations);
}
BENCHMARK(WrappedEffect)->Arg(0)->Arg(4)->Arg(64);

void LatencyVoice(benchmark::State& state) {
    Hub h;
    Latency effect(&h.registry, "l");
    effect.setProcessingLevel(Vyk::kPreFaderLevel);
    effect.start(&h.hub);
    effect.setParameter(Vyk::VykEffect::kDryWetParameter, 0.5f);
    Block block;
    std::size_t allocations = 0;
    for (auto _ : state) {
        TestSupport::ScopedAllocationCounter counter;
        effect.render(block.channels, block.channels, 0, kBlock);
        allocations += counter.count();
        benchmark::DoNotOptimize(block.left.data());
    }
    report(state, allocations);
}
BENCHMARK(LatencyVoice);

void SmoothedMuteFade(benchmark::State& state) {
    Hub h;
    Muted effect(&h.registry, "m");
    effect.setProcessingLevel(Vyk::kPreFaderLevel);
    effect.start(&h.hub);
    Block block;
    std::size_t allocations = 0;
    long step = 0;
    for (auto _ : state) {
        // A bypass request every 32 blocks, a run request 16 blocks later.
        if (step % 32 == 0) effect.setBypass(true);
        if (step % 32 == 16) effect.setBypass(false);
        ++step;
        TestSupport::ScopedAllocationCounter counter;
        effect.render(block.channels, block.channels, 0, kBlock);
        effect.krateProcessing();
        allocations += counter.count();
        benchmark::DoNotOptimize(block.left.data());
    }
    report(state, allocations);
}
BENCHMARK(SmoothedMuteFade);

}  // namespace
BENCHMARK_MAIN();
