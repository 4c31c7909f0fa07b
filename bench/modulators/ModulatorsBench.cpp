// The control-rate cost of the modulators.
//
// Reported:
// - "ModulatorTick/<class>": a module at level 0 with 16 voices started by
//   notes; each iteration is one control tick of the module (every voice
//   ticks and reads its outputs once, as the links that leave it would).
//   "ns/voice-tick" is the cost of one voice's tick; "allocs/tick" the
//   allocations per module tick (none expected).
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/modulators/VykADSR.h"
#include "src/products/vykEngine/modulators/VykFastSineLFO.h"
#include "src/products/vykEngine/modulators/VykLFO.h"
#include "src/products/vykEngine/modulators/VykRamp.h"
#include "src/products/vykEngine/modulators/VykRandomModulator.h"
#include "src/products/vykEngine/modulators/VykSmoother.h"

#include "support/AllocationCounter.h"
#include "support/TestPluginHost.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kVoices = 16;

struct Host {
    TestSupport::TestPluginHost host{48000.0f, 128};
    Vyk::PluginEvents hub{host.plugin()};
    Corvane::InternalPluginRegistry registry;
};

template <class M>
void BM_ModulatorTick(benchmark::State& state) {
    Host host;
    M module(&host.registry, "bench");
    module.setProcessingLevel(Vyk::kPerVoiceLevel);
    module.start(&host.hub);
    // Moving values: each class's own rows away from their defaults.
    for (int p = Vyk::VykModulator::kNumModulatorParameters; p < module.getNumParameters(); ++p)
        module.setParameter(p, 0.7f);
    std::vector<Vyk::VykModulator::ModulatorVoice*> voices;
    for (int i = 0; i < kVoices; ++i)
        voices.push_back(static_cast<Vyk::VykModulator::ModulatorVoice*>(
            module.getVoiceManager()->noteOn(static_cast<unsigned char>(40 + i), 100, 0, nullptr)));
    const int outputs = module.getNumModulatorOutputs();
    std::size_t allocations = 0;
    float sum = 0.0f;
    for (auto _ : state) {
        TestSupport::ScopedAllocationCounter counter;
        module.krateProcessing();
        for (auto* voice : voices)
            for (int output = 0; output < outputs; ++output) sum += voice->getModulationValue(output);
        allocations += counter.count();
    }
    benchmark::DoNotOptimize(sum);
    state.counters["ns/voice-tick"] = benchmark::Counter(static_cast<double>(state.iterations()) * kVoices,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs/tick"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    module.stop();
}
BENCHMARK_TEMPLATE(BM_ModulatorTick, Vyk::VykADSR);
BENCHMARK_TEMPLATE(BM_ModulatorTick, Vyk::VykLFO);
BENCHMARK_TEMPLATE(BM_ModulatorTick, Vyk::VykFastSineLFO);
BENCHMARK_TEMPLATE(BM_ModulatorTick, Vyk::VykRamp);
BENCHMARK_TEMPLATE(BM_ModulatorTick, Vyk::VykRandomModulator);
BENCHMARK_TEMPLATE(BM_ModulatorTick, Vyk::VykSmoother);

}  // namespace
BENCHMARK_MAIN();
