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
// - The synth benchmarks play the same voices through an internal synth's
//   block processing: notes arrive as MIDI events inside the block, which the
//   synth splits at every event (and at every control tick, every 128 frames
//   as in the engine). "SynthWithNoteChanges/k" releases k held notes at
//   frames 0..k-1 and starts k new ones at frames 64..64+k-1 of every block
//   (releases last 16 frames, so the freed voices serve the new notes);
//   "MonoSynthLegato" parks one voice per two blocks through MIDI.
#include "src/vstkit/InternalSynth.h"
#include "src/vstkit/VoiceManager.h"

#include "support/AllocationCounter.h"
#include "support/TestPluginHost.h"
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

// --- through an internal synth

// 96 sine test voices behind an internal synth; the manager is polyphonic or
// the layer's (mono when asked).
class BenchSynth : public InternalSynth {
public:
    BenchSynth(bool layerManager, int releaseFrames)
        : InternalSynth(nullptr, "bench"), layerManager(layerManager), releaseFrames(releaseFrames) {}
    std::string getPath() const override { return "@BenchSynth"; }
    std::string getName() const override { return "Bench Synth"; }
    int getNumInputs() const override { return 0; }
    int getNumOutputs() const override { return 2; }
    int getNumParameters() const override { return 0; }
    std::string getParameterName(int) const override { return ""; }
    void applyParameter(int, float) override {}
    void updateSampleRate(float) override {}
    void updateBlockSize(int) override {}
    int getControlRate() const override { return 128; }

    IVoiceManager* createVoiceManager() override {
        IVoiceManager* manager;
        if (layerManager) {
            auto* m = new VoiceManagerWithMonoMode<TestVoice>(2, kVoices);
            m->initVoices(this);
            manager = m;
        } else {
            auto* m = new VoiceManager<TestVoice>(2, kVoices);
            m->initVoices(this);
            manager = m;
        }
        TestVoice::forEach(*manager, [&](TestVoice& v) {
            v.wave = TestVoice::Wave::Sine;
            v.releaseFrames = releaseFrames;
            v.fadeableWhenReleased = false;
        });
        return manager;
    }
    void install() { setVoiceManager(createVoiceManager()); }

private:
    bool layerManager;
    int releaseFrames;
};

// A block's MIDI events, built once; the notes are rewritten in place.
struct BlockEvents {
    explicit BlockEvents(int count) : events(static_cast<std::size_t>(count)), pointers(events.size()) {
        for (std::size_t i = 0; i < events.size(); ++i) pointers[i] = reinterpret_cast<VstEvent*>(&events[i]);
        source.setEvents(pointers.data(), count, false);
    }
    void set(int index, unsigned char status, unsigned char note, unsigned char velocity, int frame) {
        IMidiEventsGenerator::initVstMidiEvent(&events[static_cast<std::size_t>(index)], status, note, velocity, 0,
                                               frame);
    }
    std::vector<VstMidiEvent> events;
    std::vector<VstEvent*> pointers;
    MidiEventsSource source;
};

void SynthWithNoteChanges(benchmark::State& state) {
    const int changes = static_cast<int>(state.range(0));  // at most 32: 96 held of 128 notes
    TestSupport::TestPluginHost host(48000.0f, kBlock);
    BenchSynth synth(false, 16);
    synth.start(host.hub());
    synth.install();
    // The held notes are the 96 notes from `base` on (modulo 128).
    unsigned base = 0;
    for (int i = 0; i < kVoices; ++i) synth.noteOn(0, static_cast<unsigned char>(i), 100);
    BlockEvents list(2 * changes);
    Block block;

    std::size_t allocations = 0;
    for (auto _ : state) {
        for (int i = 0; i < changes; ++i) {
            list.set(i, 0x80, static_cast<unsigned char>((base + i) % 128), 0, i);
            list.set(changes + i, 0x90, static_cast<unsigned char>((base + kVoices + i) % 128), 100, 64 + i);
        }
        base += static_cast<unsigned>(changes);
        TestSupport::ScopedAllocationCounter counter;
        synth.processReplacing(list.source, nullptr, block.channels, kBlock);
        allocations += counter.count();
        benchmark::DoNotOptimize(block.left.data());
    }
    if (synth.getVoiceManager()->getNumPlayingVoices() != kVoices) state.SkipWithError("not 96 voices playing");
    state.counters["voice-sample"] = benchmark::Counter(double(kVoices) * kBlock,
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
    state.counters["notes/block"] = changes;
    state.counters["allocs/block"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(SynthWithNoteChanges)->Arg(1)->Arg(8)->Arg(32);

// Mono mode through MIDI: 60 is held; each iteration a first block starts
// 67 (60 fades out and is parked as the next block starts) and a second block
// releases 67 at frame 64 (60 fades back in).
void MonoSynthLegato(benchmark::State& state) {
    TestSupport::TestPluginHost host(48000.0f, kBlock);
    BenchSynth synth(true, 0);
    synth.start(host.hub());
    synth.install();
    auto* manager = static_cast<VoiceManagerWithMonoMode<TestVoice>*>(synth.getVoiceManager());
    manager->polyphony = 1;
    synth.noteOn(0, 60, 100);
    BlockEvents press(1), release(1);
    press.set(0, 0x90, 67, 100, 0);
    release.set(0, 0x80, 67, 0, 64);
    Block block;

    std::size_t allocations = 0;
    std::size_t parks = 0;
    for (auto _ : state) {
        TestSupport::ScopedAllocationCounter counter;
        synth.processReplacing(press.source, nullptr, block.channels, kBlock);
        const std::size_t before = manager->parkedVoices.size();
        synth.processReplacing(release.source, nullptr, block.channels, kBlock);
        allocations += counter.count();
        // Parked in the second block's first segment, back in its second.
        parks += before == 0 && manager->parkedVoices.empty() && manager->monoVoice &&
                         manager->monoVoice->note == 60
                     ? 1
                     : 0;
        benchmark::DoNotOptimize(block.left.data());
    }
    if (parks != static_cast<std::size_t>(state.iterations())) state.SkipWithError("expected one park per iteration");
    state.counters["allocs/park"] = benchmark::Counter(double(allocations) / double(parks ? parks : 1));
    state.counters["sample"] = benchmark::Counter(2.0 * kBlock, benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}
BENCHMARK(MonoSynthLegato);

}  // namespace

BENCHMARK_MAIN();
