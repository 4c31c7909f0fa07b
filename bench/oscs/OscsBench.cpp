// The analog oscillators' voices on the audio path.
//
// Reported:
// - "OscVoices/<class>/<quality>/N": N voices of the module playing notes
//   (different keys, four-oscillator unison detuned on the analog
//   oscillator, hard sync on for the simple one), rendered from the module
//   in blocks of 128 frames at 48 kHz with a control tick per block.
//   "ns/voice-sample" is the cost of one voice for one sample; "allocs/block"
//   the allocations per block (none expected). Quality "hq" switches the
//   fifth-order waveshaper on ("hiq" in the settings), "std" keeps the
//   cubic one.
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/oscs/AnalogOsc.h"
#include "src/products/vykEngine/oscs/SimpleAnalogOsc.h"

#include "support/AllocationCounter.h"
#include "support/TestPluginHost.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kBlock = 128;

picojson::value settings(bool hiq) {
    picojson::value v;
    std::string error;
    Corvane::Json::parse(v, hiq ? "{\"hiq\":true}" : "{\"hiq\":false}", error);
    return v;
}

void configure(Vyk::Osc::AnalogOsc& osc) { osc.setParameter(Vyk::Osc::AnalogOsc::kUnisonDetuneParameter, 0.6f); }

void configure(Vyk::Osc::SimpleAnalogOsc& osc) {
    osc.setParameter(Vyk::Osc::SimpleAnalogOsc::kMasterSyncParameter, 1.0f);
    osc.setParameter(Vyk::Osc::SimpleAnalogOsc::kSlavePitchParameter, 0.4f);
}

template <class M, bool HiQuality>
void OscVoices(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    TestSupport::TestPluginHost host{48000.0f, kBlock};
    Vyk::PluginEvents hub{host.plugin()};
    Corvane::InternalPluginRegistry registry;
    auto osc = std::make_unique<M>(&registry, "osc");
    osc->start(&hub);
    osc->getOscSettings().setState(settings(HiQuality));
    configure(*osc);
    for (int i = 0; i < voices; ++i) osc->startVoice(static_cast<unsigned char>(24 + i), 100, 0, nullptr);
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[2] = {left.data(), right.data()};
    std::size_t allocations = 0;
    for (auto _ : state) {
        TestSupport::ScopedAllocationCounter counter;
        osc->render(nullptr, outputs, 0, kBlock);
        osc->krateProcessing();
        allocations += counter.count();
        benchmark::DoNotOptimize(left.data());
    }
    if (osc->getVoiceManager()->getNumPlayingVoices() != voices) state.SkipWithError("voices ended");
    state.counters["ns/voice-sample"] = benchmark::Counter(double(kBlock) * voices,
                                                           benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
    state.counters["allocs/block"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    osc->stop();
}

void AnalogStd(benchmark::State& state) { OscVoices<Vyk::Osc::AnalogOsc, false>(state); }
void AnalogHq(benchmark::State& state) { OscVoices<Vyk::Osc::AnalogOsc, true>(state); }
void SimpleAnalogStd(benchmark::State& state) { OscVoices<Vyk::Osc::SimpleAnalogOsc, false>(state); }
void SimpleAnalogHq(benchmark::State& state) { OscVoices<Vyk::Osc::SimpleAnalogOsc, true>(state); }
BENCHMARK(AnalogStd)->Name("OscVoices/AnalogOsc/std")->Arg(1)->Arg(16)->Arg(96);
BENCHMARK(AnalogHq)->Name("OscVoices/AnalogOsc/hq")->Arg(1)->Arg(16)->Arg(96);
BENCHMARK(SimpleAnalogStd)->Name("OscVoices/SimpleAnalogOsc/std")->Arg(1)->Arg(16)->Arg(96);
BENCHMARK(SimpleAnalogHq)->Name("OscVoices/SimpleAnalogOsc/hq")->Arg(1)->Arg(16)->Arg(96);

}  // namespace

BENCHMARK_MAIN();
