// The filter modules on the audio path.
//
// Reported:
// - "FilterVoice/<class>": one permanent voice (level 1) rendering white
//   noise in blocks of 128 frames through the module's block processing,
//   with a control tick per block; ns per sample, and "allocs/block"
//   (none expected).
// - "FilterVoices/<class>/N": N voices at level 0 (one per layer voice),
//   started by notes, each rendering its own block of noise in place as a
//   layer voice has it render, with the module's control tick per block;
//   "ns/voice-sample" is the cost of one voice for one sample, cutoff and
//   resonance moved by the module every block (coefficients recomputed).
// - "LadderGlideWithEditor": a user change of the driven ladder's cutoff
//   gliding over its 16 control ticks while an editor view is attached.
//   Every glide step marks the editor for refresh, on the audio thread; the
//   first mark after a refresh has run schedules the refresh on the UI
//   timer, which takes the timer's lock and allocates its call record. Each
//   iteration is one glide followed by the UI tick that runs the refresh;
//   only the glide is timed. "allocs/glide": allocations on the audio side
//   per glide.
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/filters/DiodeFilterEffect.h"
#include "src/products/vykEngine/filters/VykBobFilter.h"
#include "src/products/vykEngine/filters/VykSvf.h"
#include "src/vstkit/MidiEvents.h"

#include "platform/vstgui/cview.h"
#include "support/AllocationCounter.h"
#include "support/ManualUiClock.h"
#include "support/TestPluginHost.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int kBlock = 128;

struct Host {
    TestSupport::TestPluginHost host{48000.0f, kBlock};
    Vyk::PluginEvents hub{host.plugin()};
    Corvane::InternalPluginRegistry registry;
};

std::vector<float> noise(std::size_t frames) {
    std::vector<float> x(frames);
    std::uint32_t seed = 1;
    for (auto& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = 0.5f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

template <class M>
void BM_FilterVoice(benchmark::State& state) {
    Host host;
    M module(&host.registry, "bench");
    module.setProcessingLevel(Vyk::kPreFaderLevel);
    module.start(&host.hub);
    module.setParameter(Vyk::Filter::kRezParameter, 0.8f);
    const std::vector<float> source = noise(kBlock);
    std::vector<float> left(kBlock), right(kBlock);
    float* in[2] = {left.data(), right.data()};
    Corvane::MidiEventsSource none;
    std::size_t allocations = 0;
    for (auto _ : state) {
        left = source;
        right = source;
        TestSupport::ScopedAllocationCounter counter;
        module.processReplacing(none, in, in, kBlock);
        allocations += counter.count();
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["ns/sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs/block"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    module.stop();
}
BENCHMARK_TEMPLATE(BM_FilterVoice, Vyk::Filter::VykSvf12);
BENCHMARK_TEMPLATE(BM_FilterVoice, Vyk::Filter::VykSvf24);
BENCHMARK_TEMPLATE(BM_FilterVoice, Vyk::Filter::VykBobFilter);
BENCHMARK_TEMPLATE(BM_FilterVoice, Vyk::DiodeFilterEffect);

template <class M>
void BM_FilterVoices(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    Host host;
    M module(&host.registry, "bench");
    module.setProcessingLevel(Vyk::kPerVoiceLevel);
    module.start(&host.hub);
    module.setParameter(Vyk::Filter::kRezParameter, 0.8f);
    std::vector<Corvane::IVoice*> playing;
    for (int i = 0; i < voices; ++i) playing.push_back(module.startVoice(static_cast<unsigned char>(24 + i), 100, 0, nullptr));
    const std::vector<float> source = noise(kBlock);
    std::vector<std::vector<float>> buffers(static_cast<std::size_t>(2 * voices), source);
    std::size_t allocations = 0;
    float cutoff = 0.3f;
    for (auto _ : state) {
        // A change every block, as a modulated cutoff would bring.
        cutoff = cutoff > 0.7f ? 0.3f : cutoff + 0.01f;
        TestSupport::ScopedAllocationCounter counter;
        module.setParameter(Vyk::Filter::kCutoffParameter, cutoff);
        for (int v = 0; v < voices; ++v) {
            float* channels[2] = {buffers[static_cast<std::size_t>(2 * v)].data(),
                                  buffers[static_cast<std::size_t>(2 * v + 1)].data()};
            playing[static_cast<std::size_t>(v)]->renderMix(channels, channels, 0, kBlock);
        }
        module.krateProcessing();
        allocations += counter.count();
        benchmark::DoNotOptimize(buffers.front().data());
    }
    state.counters["ns/voice-sample"] = benchmark::Counter(double(kBlock) * voices,
                                                           benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
    state.counters["allocs/block"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    module.stop();
}
BENCHMARK_TEMPLATE(BM_FilterVoices, Vyk::Filter::VykSvf12)->Arg(16)->Arg(96);
BENCHMARK_TEMPLATE(BM_FilterVoices, Vyk::Filter::VykSvf24)->Arg(16)->Arg(96);
BENCHMARK_TEMPLATE(BM_FilterVoices, Vyk::Filter::VykBobFilter)->Arg(16)->Arg(96);
BENCHMARK_TEMPLATE(BM_FilterVoices, Vyk::DiodeFilterEffect)->Arg(16)->Arg(96);

// A driven ladder with a view standing in for its editor.
class EditedLadder : public Vyk::Filter::VykBobFilter {
public:
    using VykBobFilter::VykBobFilter;
    void attach(VSTGUI::CView* view) { editorView = view; }
    void detach() { editorView = nullptr; }
};

void BM_LadderGlideWithEditor(benchmark::State& state) {
    TestSupport::ManualUiClock clock;
    Host host;
    EditedLadder module(&host.registry, "bench");
    module.setProcessingLevel(Vyk::kPreFaderLevel);
    module.start(&host.hub);
    auto* view = new VSTGUI::CView(VSTGUI::CRect(0, 0, 10, 10));
    module.attach(view);
    const int ticks = module.getGlide().getCutoffTicks();
    std::size_t allocations = 0;
    float target = 0.2f;
    for (auto _ : state) {
        target = target == 0.2f ? 0.8f : 0.2f;
        module.setParameter(Vyk::Filter::kCutoffParameter, target);
        TestSupport::ScopedAllocationCounter counter;
        for (int i = 0; i < ticks; ++i) module.krateProcessing();
        allocations += counter.count();
        state.PauseTiming();
        clock.advance(300);  // the UI timer runs the refresh
        state.ResumeTiming();
    }
    state.counters["allocs/glide"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    module.detach();
    view->forget();
    module.stop();
}
BENCHMARK(BM_LadderGlideWithEditor);

}  // namespace
BENCHMARK_MAIN();
