// The MIDI-driven modulators and the macro control on the audio path.
//
// Reported:
// - "ControlTick/<class>": one control tick of the module (its voices'
//   modulations, tick) followed by a read of every output of every voice:
//   16 voices at level 0 (note number, velocity, release velocity, the
//   macro), the single voice at level 1 (controller, pressure, note count);
//   "ns/voice-tick" and "allocs/tick" (none expected).
// - "MidiEvent/<what>": one message handed to a module with 16 voices (the
//   controller modulator: its one voice) and the mapping each voice does;
//   "ns/event".
// - "MacroScriptRequest": a macro change from half up on a voice whose macro
//   has a script, off the UI thread: the request goes into the plug-in
//   object's ring (drained outside the timing); "allocs/request" (none
//   expected).
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/modulators/VykMacroControl.h"
#include "src/products/vykEngine/modulators/VykMidiCC.h"
#include "src/products/vykEngine/modulators/VykNoteModulators.h"

#include "patterns/Json.h"
#include "support/AllocationCounter.h"
#include "support/TestPluginHost.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

constexpr int kVoices = 16;

struct Host {
    TestSupport::TestPluginHost host{48000.0f, 128};
    Vyk::PluginEvents hub{host.plugin()};
    Vyk::VykProject project{&hub};
    Corvane::InternalPluginRegistry registry;
};

template <class M>
std::unique_ptr<M> started(Host& h) {
    auto m = std::make_unique<M>(&h.registry, "bench");
    m->setProcessingLevel(m->getDefaultProcessingLevel());
    m->start(&h.hub);
    if (m->getProcessingLevel() == Vyk::kPerVoiceLevel)
        for (int i = 0; i < kVoices; ++i)
            m->getVoiceManager()->noteOn(static_cast<unsigned char>(40 + i), 100, 0, nullptr);
    return m;
}

template <class M>
void BM_ControlTick(benchmark::State& state) {
    Host h;
    auto m = started<M>(h);
    Corvane::IVoiceManager* manager = m->getVoiceManager();
    const int voices = manager->getNumPlayingVoices();
    const int outputs = m->getNumModulatorOutputs();
    std::size_t allocations = 0;
    float sum = 0.0f;
    for (auto _ : state) {
        TestSupport::ScopedAllocationCounter counter;
        m->krateProcessing();
        for (int v = 0; v < voices; ++v) {
            auto* voice = static_cast<Vyk::VykModulator::ModulatorVoice*>(
                manager->getPlayingVoice(static_cast<std::size_t>(v)));
            for (int o = 0; o < outputs; ++o) sum += voice->getModulationValue(o);
        }
        allocations += counter.count();
    }
    benchmark::DoNotOptimize(sum);
    state.counters["ns/voice-tick"] = benchmark::Counter(static_cast<double>(state.iterations()) * voices,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs/tick"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    m->stop();
}
BENCHMARK_TEMPLATE(BM_ControlTick, Vyk::VykMidiCC);
BENCHMARK_TEMPLATE(BM_ControlTick, Vyk::VykAftertouch);
BENCHMARK_TEMPLATE(BM_ControlTick, Vyk::VykNoteCount);
BENCHMARK_TEMPLATE(BM_ControlTick, Vyk::VykNotePosition);
BENCHMARK_TEMPLATE(BM_ControlTick, Vyk::VykNoteVelocity);
BENCHMARK_TEMPLATE(BM_ControlTick, Vyk::VykNoteOffVelocity);
BENCHMARK_TEMPLATE(BM_ControlTick, Vyk::VykMacroControl);

void BM_MidiEventController(benchmark::State& state) {
    Host h;
    auto m = started<Vyk::VykMidiCC>(h);
    m->setParameter(Vyk::VykMidiCC::kControllerParameter, 74.0f / 127.0f);
    unsigned char value = 0;
    for (auto _ : state) m->midiCC(0, 74, value = static_cast<unsigned char>((value + 1) & 127));
    state.counters["ns/event"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    m->stop();
}
BENCHMARK(BM_MidiEventController);

void BM_MidiEventPressure(benchmark::State& state) {
    Host h;
    auto m = std::make_unique<Vyk::VykAftertouch>(&h.registry, "bench");
    m->setProcessingLevel(Vyk::kPerVoiceLevel);
    m->start(&h.hub);
    for (int i = 0; i < kVoices; ++i) m->getVoiceManager()->noteOn(static_cast<unsigned char>(40 + i), 100, 0, nullptr);
    unsigned char value = 0;
    for (auto _ : state) m->aftertouch(0, value = static_cast<unsigned char>((value + 1) & 127));
    state.counters["ns/event"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    m->stop();
}
BENCHMARK(BM_MidiEventPressure);

void BM_MacroScriptRequest(benchmark::State& state) {
    Host h;
    Corvane::AudioToUiQueue ring(10240);
    h.hub.setCrossThreadQueues(&ring, nullptr);
    auto m = started<Vyk::VykMacroControl>(h);
    picojson::value settings;
    std::string error;
    Corvane::Json::parse(settings, R"({"s1":"var x = 1;"})", error);
    m->getSettings()->setState(settings);
    std::size_t allocations = 0;
    float value = 0.5f;
    int pending = 0;
    for (auto _ : state) {
        value = value >= 0.99f ? 0.5f : value + 0.001f;
        TestSupport::ScopedAllocationCounter counter;
        m->setParameter(Vyk::VykMacroControl::kFirstMacroParameter, value);
        allocations += counter.count();
        if (++pending == 1000) {
            state.PauseTiming();
            ring.processQueue();  // no hub listener: nothing runs
            pending = 0;
            state.ResumeTiming();
        }
    }
    ring.processQueue();
    state.counters["allocs/request"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    m->stop();
    h.hub.setCrossThreadQueues(nullptr, nullptr);
}
BENCHMARK(BM_MacroScriptRequest);

}  // namespace
BENCHMARK_MAIN();
