// The audio thread's share of MIDI per block: swapping a generator's lists
// (under the generator's mutex, alone and while another thread adds events),
// merging three sources and decoding every event.
#include "src/vstkit/MidiEvents.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Corvane;

namespace {

class Sink : public MidiEventsProcessor {
public:
    void noteOn(char, unsigned char note, unsigned char) override { sum += note; }
    void noteOff(char, unsigned char note, unsigned char) override { sum -= note; }
    int sum = 0;
};

}  // namespace

// One block's swap with the list filled by 16 events.
static void BM_GeneratorToggle(benchmark::State& state) {
    MidiEventsGenerator generator(256);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 16; ++i) generator.addEvent(0x90, 60, 100, 0, i);
        state.ResumeTiming();
        benchmark::DoNotOptimize(generator.toggle());
    }
}
BENCHMARK(BM_GeneratorToggle);

// The swap while another thread adds events as fast as it can: how long the
// audio thread may wait for the mutex.
static void BM_GeneratorToggleContended(benchmark::State& state) {
    MidiEventsGenerator generator(256);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        while (!stop.load(std::memory_order_relaxed)) generator.addEvent(0xB0, 1, 64, 0, 0);
    });
    for (auto _ : state) benchmark::DoNotOptimize(generator.toggle());
    stop = true;
    producer.join();
}
BENCHMARK(BM_GeneratorToggleContended)->UseRealTime();

// Merging three sources of 64 events each and decoding them: ns per event.
static void BM_AggregateAndDecode(benchmark::State& state) {
    std::vector<VstMidiEvent> events(192);
    std::vector<VstEvent*> lists[3];
    for (int i = 0; i < 192; ++i) {
        IMidiEventsGenerator::initVstMidiEvent(&events[i], (i & 1) ? 0x80 : 0x90, i % 128, 100, 0, (i * 7) % 256);
        lists[i % 3].push_back(reinterpret_cast<VstEvent*>(&events[i]));
    }
    MidiEventsAggregator aggregator;
    for (auto& list : lists) aggregator.addSource(MidiEventsSource(list.data(), int(list.size()), false));
    Sink sink;
    for (auto _ : state) {
        aggregator.start();
        while (VstEvent* e = aggregator.getNext()) sink.handleEvent(reinterpret_cast<VstMidiEvent*>(e)->midiData);
        benchmark::DoNotOptimize(sink.sum);
    }
    state.SetItemsProcessed(state.iterations() * 192);
}
BENCHMARK(BM_AggregateAndDecode);

BENCHMARK_MAIN();
