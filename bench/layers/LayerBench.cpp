// A layer rendering N held notes: every layer voice runs one simple analog
// oscillator voice through the layer's 128-frame internal buffer, shaped by
// the layer's main envelope (an "@ADSR" voice per note), optionally with a
// per-voice effect; then the layer applies level and pan. Blocks of 128
// frames with one control tick each, as in the engine.
//
// Reported:
// - "ns/sample": time per output sample (iteration time / 128 frames);
// - "ns/voice-sample": the same per sounding voice;
// - "allocs/block": heap allocations per block on the audio path (none);
// - LayerNoteStart: one note start, a block, its release and end per
//   iteration, with a per-voice modulator linked to the oscillator's level:
//   the note start allocates its modulation link (the one allocation the
//   layer makes on the audio thread), "allocs/note".
// - OscVoicesDirect/N, the reference: the same N oscillator voices rendered
//   straight from their module, without layer, envelope or level and pan;
//   "layer/direct" in LayerRender is the ratio to it.
// - FullLayerVoices/<osc>/<filter>/96: 96 held notes at 48 kHz, each layer
//   voice running an oscillator ("@Anlg" with its four-oscillator unison, or
//   "@SAnlg" with hard sync), a filter at the per-voice level whose cutoff
//   the envelope modulates, and the layer's main envelope ("@ADSR").
//   "realtime" is the time the block takes over the 128 / 48000 s it
//   lasts: the share of one core the layer needs (1 is all of it);
//   "ns/voice-sample" the cost of one such voice for one sample.

#include "src/products/vykEngine/EffectsStack.h"
#include "src/products/vykEngine/ModulatorsStack.h"
#include "src/products/vykEngine/OscsStack.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/VykLayerVoice.h"
#include "src/products/vykEngine/filters/DiodeFilterEffect.h"
#include "src/products/vykEngine/filters/VykBobFilter.h"
#include "src/products/vykEngine/filters/VykSvf.h"
#include "src/products/vykEngine/modulators/VykADSR.h"
#include "src/products/vykEngine/oscs/AnalogOsc.h"
#include "src/products/vykEngine/oscs/SimpleAnalogOsc.h"

#include "support/AllocationCounter.h"
#include "support/TestPluginHost.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kBlock = 128;

// A per-voice gain, so that the layer voice's effect pass has work.
class VoiceGain : public Vyk::VykEffect {
public:
    static inline const Vyk::VykPluginInfo _pluginInfo{"@BenchGain", "Gain", "Bench",
                                                       Vyk::VykPluginInfo::kAllowsLevelVoice};
    using VykEffect::VykEffect;
    const Vyk::VykPluginInfo& getPluginInfo() const override { return _pluginInfo; }
    std::string getPath() const override { return _pluginInfo.tag; }
    std::string getName() const override { return _pluginInfo.name; }
    Corvane::IVoiceManager* createVoiceManager() override { return newVoiceManager<Voice>(); }
    class Voice : public Vyk::VykPlugin::VykVoice {
    public:
        explicit Voice(Corvane::InternalSynth* module) : VykVoice(module) {}
        int getNumOutputs() const override { return 2; }
        bool renderMix(float** in, float** out, int offset, int frames) override {
            const float g = getModulatedParameterValue(kDryWetParameter) * 0.5f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = offset; i < offset + frames; ++i) out[ch][i] = in[ch][i] * g;
            return true;
        }
    };
};

void registerModules() {
    Vyk::PluginFactory::registerModule<Vyk::VykOsc, Vyk::Osc::SimpleAnalogOsc>();
    Vyk::PluginFactory::registerModule<Vyk::VykOsc, Vyk::Osc::AnalogOsc>();
    Vyk::PluginFactory::registerModule<Vyk::VykEffect, Vyk::Filter::VykSvf12>();
    Vyk::PluginFactory::registerModule<Vyk::VykEffect, Vyk::Filter::VykSvf24>();
    Vyk::PluginFactory::registerModule<Vyk::VykEffect, Vyk::Filter::VykBobFilter>();
    Vyk::PluginFactory::registerModule<Vyk::VykEffect, Vyk::DiodeFilterEffect>();
    Vyk::PluginFactory::registerModule<Vyk::VykModulator, Vyk::VykADSR>();
    Vyk::PluginFactory::registerModule<Vyk::VykEffect, VoiceGain>();
}

struct Block {
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
    float* channels[2] = {left.data(), right.data()};
};

class Rig {
public:
    explicit Rig(bool withEffect) {
        registerModules();
        layer = std::make_unique<Vyk::VykLayer>(&registry, "layer");
        layer->start(&hub);
        layer->addOsc("@SAnlg", "osc");
        envelope = layer->addModulator("@ADSR", "env");
        envelope->setParameter(Vyk::VykADSR::kSustainParameter, 1.0f);
        if (withEffect) layer->addEffect("@BenchGain", "gain");
    }
    ~Rig() { layer.reset(); }

    void note(unsigned char n, bool on) {
        char msg[4] = {char(on ? 0x90 : 0x80), char(n), char(on ? 100 : 0), 0};
        layer->handleEvent(msg);
    }
    void block(Block& b) {
        layer->render(nullptr, b.channels, 0, kBlock);
        layer->krateProcessing();
    }

    TestSupport::TestPluginHost host{48000.0f, 256};
    Vyk::PluginEvents hub{host.plugin()};
    Corvane::InternalPluginRegistry registry;
    std::unique_ptr<Vyk::VykLayer> layer;
    Vyk::VykModulator* envelope = nullptr;
};

// ns per sample of the direct reference, by voice count, for the ratio.
std::map<int, double>& directNsPerSample() {
    static std::map<int, double> values;
    return values;
}

void OscVoicesDirect(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    registerModules();
    TestSupport::TestPluginHost host{48000.0f, 256};
    Vyk::PluginEvents hub{host.plugin()};
    Corvane::InternalPluginRegistry registry;
    auto osc = std::make_unique<Vyk::Osc::SimpleAnalogOsc>(&registry, "osc");
    osc->start(&hub);
    for (int i = 0; i < voices; ++i) osc->startVoice(static_cast<unsigned char>(36 + i), 100, 0, nullptr);
    Block b;
    const auto start = std::chrono::steady_clock::now();
    std::int64_t blocks = 0;
    for (auto _ : state) {
        osc->render(nullptr, b.channels, 0, kBlock);
        osc->krateProcessing();
        benchmark::DoNotOptimize(b.left.data());
        ++blocks;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    directNsPerSample()[voices] = ns / (double(blocks) * kBlock);
    state.counters["ns/sample"] =
        benchmark::Counter(kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    osc->stop();
}
BENCHMARK(OscVoicesDirect)->Arg(1)->Arg(16)->Arg(48);

void renderLayer(benchmark::State& state, bool withEffect) {
    const int voices = static_cast<int>(state.range(0));
    Rig rig(withEffect);
    for (int i = 0; i < voices; ++i) rig.note(static_cast<unsigned char>(36 + i), true);
    Block b;
    rig.block(b);
    std::size_t allocations = 0;
    const auto start = std::chrono::steady_clock::now();
    std::int64_t blocks = 0;
    for (auto _ : state) {
        TestSupport::ScopedAllocationCounter counter;
        rig.block(b);
        benchmark::DoNotOptimize(b.left.data());
        allocations += counter.count();
        ++blocks;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (rig.layer->getVoiceManager()->getNumPlayingVoices() != voices) state.SkipWithError("voices ended");
    state.counters["ns/sample"] =
        benchmark::Counter(kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["ns/voice-sample"] = benchmark::Counter(double(kBlock) * voices,
                                                           benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
    state.counters["allocs/block"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    const auto direct = directNsPerSample().find(voices);
    if (direct != directNsPerSample().end() && blocks > 0)
        state.counters["layer/direct"] = (ns / (double(blocks) * kBlock)) / direct->second;
}

void LayerRender(benchmark::State& state) { renderLayer(state, false); }
BENCHMARK(LayerRender)->Arg(1)->Arg(16)->Arg(48);

void LayerRenderWithVoiceEffect(benchmark::State& state) { renderLayer(state, true); }
BENCHMARK(LayerRenderWithVoiceEffect)->Arg(1)->Arg(16)->Arg(48);

// One note per iteration through a layer whose per-voice envelope drives the
// oscillator's level: start (links made), one block, release, shutup.
void LayerNoteStart(benchmark::State& state) {
    Rig rig(false);
    Vyk::PluginEvents::ModulationLinkRequest link(rig.envelope, rig.layer->getOscillators().findPluginByUID("osc"),
                                                  Vyk::VykOsc::kLevelParameter, 0);
    rig.hub.addModulationLink.notify(nullptr, link);
    Block b;
    std::size_t allocations = 0;
    for (auto _ : state) {
        TestSupport::ScopedAllocationCounter counter;
        rig.note(60, true);
        allocations += counter.count();
        rig.block(b);
        rig.note(60, false);
        rig.layer->shutup(false);
        rig.block(b);
        benchmark::DoNotOptimize(b.left.data());
    }
    state.counters["allocs/note"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(LayerNoteStart);

// A layer voice of oscillator, filter and envelope, 96 of them.
void FullLayerVoices(benchmark::State& state, const char* osc, const char* filter) {
    constexpr int kVoices = 96;
    constexpr double kRate = 48000.0;
    registerModules();
    TestSupport::TestPluginHost host{static_cast<float>(kRate), 256};
    Vyk::PluginEvents hub{host.plugin()};
    Corvane::InternalPluginRegistry registry;
    auto layer = std::make_unique<Vyk::VykLayer>(&registry, "layer");
    layer->start(&hub);
    Vyk::VykOsc* oscillator = layer->addOsc(osc, "osc");
    Vyk::VykModulator* envelope = layer->addModulator("@ADSR", "env");
    Vyk::VykEffect* effect = layer->addEffect(filter, "filter");
    if (!oscillator || !envelope || !effect) {
        state.SkipWithError("module missing");
        return;
    }
    hub.effectProcessingLevelChanged.notify(nullptr, Vyk::PluginEvents::ProcessingLevelChange("filter", Vyk::kPerVoiceLevel));
    if (effect->getProcessingLevel() != Vyk::kPerVoiceLevel) {
        state.SkipWithError("filter not per voice");
        return;
    }
    envelope->setParameter(Vyk::VykADSR::kSustainParameter, 0.8f);
    effect->setParameter(Vyk::Filter::kRezParameter, 0.6f);
    if (std::string(osc) == "@SAnlg") oscillator->setParameter(Vyk::Osc::SimpleAnalogOsc::kMasterSyncParameter, 1.0f);
    Vyk::PluginEvents::ModulationLinkRequest link(envelope, effect, Vyk::Filter::kCutoffParameter, 0);
    hub.addModulationLink.notify(nullptr, link);
    for (int i = 0; i < kVoices; ++i) {
        char msg[4] = {char(0x90), char(16 + i), char(100), 0};
        layer->handleEvent(msg);
    }
    Block b;
    for (int i = 0; i < 8; ++i) {  // through the attack
        layer->render(nullptr, b.channels, 0, kBlock);
        layer->krateProcessing();
    }
    std::size_t allocations = 0;
    const auto start = std::chrono::steady_clock::now();
    std::int64_t blocks = 0;
    for (auto _ : state) {
        TestSupport::ScopedAllocationCounter counter;
        layer->render(nullptr, b.channels, 0, kBlock);
        layer->krateProcessing();
        allocations += counter.count();
        benchmark::DoNotOptimize(b.left.data());
        ++blocks;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (layer->getVoiceManager()->getNumPlayingVoices() != kVoices) state.SkipWithError("voices ended");
    const double blockNs = double(kBlock) / kRate * 1e9;
    if (blocks > 0) state.counters["realtime"] = ns / double(blocks) / blockNs;
    state.counters["ns/voice-sample"] = benchmark::Counter(double(kBlock) * kVoices,
                                                           benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
    state.counters["allocs/block"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    layer.reset();
}
BENCHMARK_CAPTURE(FullLayerVoices, Anlg_SVF, "@Anlg", "@SVF")->Name("FullLayerVoices/Anlg/SVF/96");
BENCHMARK_CAPTURE(FullLayerVoices, Anlg_SVF2, "@Anlg", "@SVF2")->Name("FullLayerVoices/Anlg/SVF2/96");
BENCHMARK_CAPTURE(FullLayerVoices, Anlg_BOBF, "@Anlg", "@BOBF")->Name("FullLayerVoices/Anlg/BOBF/96");
BENCHMARK_CAPTURE(FullLayerVoices, Anlg_DIOD, "@Anlg", "@DIOD")->Name("FullLayerVoices/Anlg/DIOD/96");
BENCHMARK_CAPTURE(FullLayerVoices, SAnlg_SVF, "@SAnlg", "@SVF")->Name("FullLayerVoices/SAnlg/SVF/96");
BENCHMARK_CAPTURE(FullLayerVoices, SAnlg_SVF2, "@SAnlg", "@SVF2")->Name("FullLayerVoices/SAnlg/SVF2/96");
BENCHMARK_CAPTURE(FullLayerVoices, SAnlg_BOBF, "@SAnlg", "@BOBF")->Name("FullLayerVoices/SAnlg/BOBF/96");
BENCHMARK_CAPTURE(FullLayerVoices, SAnlg_DIOD, "@SAnlg", "@DIOD")->Name("FullLayerVoices/SAnlg/DIOD/96");

}  // namespace

BENCHMARK_MAIN();
