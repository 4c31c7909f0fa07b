// Voice managers under a stream of notes: 96 simple voices (a sine each, the
// test voice of the unit tests) rendered in blocks of 128 frames while notes
// start and stop every block.
//
// Reported:
// - "voice-sample": the time per voice per sample (iteration time divided by
//   96 voices x 128 frames; every voice renders the whole block, including the
//   ones in their release);
// - "allocs/block": heap allocations per block on the audio path (note-ons,
//   note-offs, render), counted with the test support's allocation counter.
//   The polyphonic paths make none.
// - The mono benchmark parks one voice per iteration (a held key faded out by
//   a newer one); the parked list grows by one entry each time, the one
//   allocation the managers make while playing: "allocs/park".
#include "src/vstkit/VoiceManager.h"

#include "support/AllocationCounter.h"
#include "support/TestVoice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Corvane;
using TestSupport::TestVoice;

namespace {

const int kVoices = 96;
const int kBlock = 128;

// The layer's manager: polyphony limit and immediate stealing from 16.
class LayerLikeManager : public VoiceManagerWithMonoMode<TestVoice> {
public:
    using VoiceManagerWithMonoMode<TestVoice>::VoiceManagerWithMonoMode;
    int thresholdForStealingImmediately() const override { return 16; }
};

template <class Manager>
std::unique_ptr<Manager> makeManager(int releaseFrames) {
    auto manager = std::make_unique<Manager>(2, kVoices);
    manager->initVoices(nullptr);
    TestVoice::forEach(*manager, [&](TestVoice& v) {
        v.wave = TestVoice::Wave::Sine;
        v.releaseFrames = releaseFrames;
        v.fadeableWhenReleased = false;  // keep all 96 sounding under the layer's rules
    });
    return manager;
}

struct Block {
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
    float* channels[2] = {left.data(), right.data()};
};

// Every block: `changes` held notes are released (their release lasts the
// block), the block renders all 96 voices, then `changes` new notes start in
// the voices that just ended.
template <class Manager>
void renderWithNoteChanges(benchmark::State& state) {
    const int changes = static_cast<int>(state.range(0));
    auto manager = makeManager<Manager>(kBlock);
    Block block;
    // The held notes, oldest first, as a ring.
    std::vector<unsigned char> held(kVoices);
    int oldest = 0;
    unsigned nextNote = 0;
    for (int i = 0; i < kVoices; ++i) {
        held[i] = static_cast<unsigned char>(nextNote++ % 128);
        manager->noteOn(held[i], 100, 0, nullptr);
    }

    std::size_t allocations = 0;
    int dropped = 0;
    for (auto _ : state) {
        TestSupport::ScopedAllocationCounter counter;
        for (int i = 0; i < changes; ++i) manager->noteOff(held[(oldest + i) % kVoices], 0, 0);
        manager->render(nullptr, block.channels, 0, kBlock);
        for (int i = 0; i < changes; ++i) {
            const unsigned char note = static_cast<unsigned char>(nextNote++ % 128);
            held[oldest] = note;
            oldest = (oldest + 1) % kVoices;
            if (!manager->noteOn(note, 100, 0, nullptr)) ++dropped;
        }
        benchmark::DoNotOptimize(block.left.data());
        allocations += counter.count();
    }
    if (manager->getNumPlayingVoices() != kVoices || dropped) state.SkipWithError("not 96 voices playing");
    state.counters["voice-sample"] = benchmark::Counter(double(kVoices) * kBlock,
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
    state.counters["notes/block"] = changes;
    state.counters["allocs/block"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}

void PolyVoiceManager(benchmark::State& state) { renderWithNoteChanges<VoiceManager<TestVoice>>(state); }
BENCHMARK(PolyVoiceManager)->Arg(1)->Arg(8)->Arg(32);

void LayerVoiceManager(benchmark::State& state) { renderWithNoteChanges<LayerLikeManager>(state); }
BENCHMARK(LayerVoiceManager)->Arg(1)->Arg(8)->Arg(32);

// The reference: the same 96 voices rendered straight, without a manager and
// without note changes. The difference to the benchmarks above is the
// manager's share.
void VoicesWithoutManager(benchmark::State& state) {
    auto manager = makeManager<VoiceManager<TestVoice>>(kBlock);
    for (int i = 0; i < kVoices; ++i) manager->noteOn(static_cast<unsigned char>(i), 100, 0, nullptr);
    std::vector<IVoice*> voices;
    for (int i = 0; i < kVoices; ++i) voices.push_back(manager->getPlayingVoice(static_cast<std::size_t>(i)));
    Block block;
    for (auto _ : state) {
        std::fill(block.left.begin(), block.left.end(), 0.0f);
        std::fill(block.right.begin(), block.right.end(), 0.0f);
        for (IVoice* v : voices) v->renderMix(nullptr, block.channels, 0, kBlock);
        benchmark::DoNotOptimize(block.left.data());
    }
    state.counters["voice-sample"] = benchmark::Counter(double(kVoices) * kBlock,
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(VoicesWithoutManager);

// Mono mode, legato: a key is held, a newer key fades it out and parks it,
// releasing the newer key brings it back. One park per iteration.
void MonoModeLegato(benchmark::State& state) {
    auto manager = makeManager<VoiceManagerWithMonoMode<TestVoice>>(0);
    manager->polyphony = 1;
    Block block;
    manager->noteOn(60, 100, 0, nullptr);
    std::size_t allocations = 0;
    std::size_t parks = 0;
    for (auto _ : state) {
        TestSupport::ScopedAllocationCounter counter;
        manager->noteOn(67, 100, 0, nullptr);
        manager->render(nullptr, block.channels, 0, kBlock);
        manager->render(nullptr, block.channels, 0, kBlock);  // the fade ends: 60 is parked
        parks += manager->parkedVoices.size();
        manager->noteOff(67, 0, 0);  // 60 fades back in
        manager->render(nullptr, block.channels, 0, kBlock);
        benchmark::DoNotOptimize(block.left.data());
        allocations += counter.count();
    }
    if (parks != static_cast<std::size_t>(state.iterations())) state.SkipWithError("expected one park per iteration");
    state.counters["allocs/park"] = benchmark::Counter(double(allocations) / double(parks ? parks : 1));
    state.counters["sample"] = benchmark::Counter(3.0 * kBlock, benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}
BENCHMARK(MonoModeLegato);

}  // namespace

BENCHMARK_MAIN();
