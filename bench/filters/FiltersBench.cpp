// The filter modules on the audio path.
//
// Reported:
// - "FilterVoice/<class>": one permanent voice (level 1) rendering white
//   noise in blocks of 128 frames through the module's block processing,
//   with a control tick per block; ns per sample, and "allocs/block"
//   (none expected).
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
