// Cost of a waveform view of 1000 columns over a 10-minute stereo sample
// (44.1 kHz, 52.9 million values) through the display chain (one channel,
// one peak per column): the blit of the cached image (target: under 1 ms),
// a rebuild of the cache showing the whole sample (zoom 0), a rebuild at one
// value per column (zoom 1), and one scroll step (a window moved by 1 %,
// then rebuilt). Times in ms.
#include "patterns/Singleton.h"
#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/uicontext.h"
#include "vstguicontrols/controls/sampleDisplayer/curveDisplayerWithActiveArea.h"
#include "vstguicontrols/controls/sampleDisplayer/deformableVisualizer.h"
#include "vstguicontrols/controls/sampleDisplayer/sampleChannelProvider.h"
#include "vstguicontrols/controls/sampleDisplayer/sampleDisplayAdapter.h"
#include "vstguicontrols/controls/sampleDisplayer/sampleDisplayer.h"
#include "vstguicontrols/controls/customPanel/customPanelItemControl.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace Corvane;
using namespace VSTGUI;

constexpr std::size_t kFrames = 10u * 60u * 44100u;
constexpr int kColumns = 1000;

class Sample : public SampleProvider {
public:
    Sample() : values(kFrames * 2) {
        for (std::size_t i = 0; i < kFrames; ++i) {
            const float env = float(i % 44100) / 44100.f;
            values[2 * i] = env * std::sin(float(i) * 0.05f);
            values[2 * i + 1] = -env;
        }
    }
    std::size_t getNumberOfSamples() const override { return values.size(); }
    float getSample(std::size_t i) const override { return i < values.size() ? values[i] : 0.f; }
    int getNumChannels() const override { return 2; }
    std::vector<float> values;
};

using Base = DeformableVisualizer<CustomPanelItemControl<CurveDisplayerWithActiveArea<SampleDisplayer<CustomClassName>>>>;
class View : public Base {
public:
    View() : Base("wave", -1) {}
    ICurveDisplayer::Deformer* createDeformer(const CButtonState&) override { return nullptr; }
    bool drawCurveUsingPositiveAndNegativePeaks() const override { return true; }
};

struct Setup {
    UIContext::Guard ui;
    Sample sample;
    SampleChannelProvider channel;
    SampleDisplayAdapter adapter{&channel};
    CFrame* frame = new CFrame(CRect(0, 0, kColumns, 120), nullptr);
    View* view = new View();
    COffscreenContext* context = COffscreenContext::create(kColumns, 120);

    Setup() {
        frame->open(nullptr, PlatformType::kOffscreen);
        channel.source = &sample;
        channel.numChannels = 2;
        adapter.numberOfPoints = kColumns;
        view->setViewSize(CRect(0, 0, kColumns, 120));
        view->sampleProvider = &adapter;
        view->activeAreaColor = CColor(255, 255, 255, 40);
        frame->addView(view);
        zoom(0.f);
    }
    ~Setup() {
        context->forget();
        frame->forget();
        Housekeeper::cleanup();
    }
    // The window of the waveform item: values per point from the zoom.
    void zoom(float z) {
        const float fit = float(kFrames) / float(kColumns);
        const auto s = static_cast<uint64_t>((1.f - z) * fit + z);
        adapter.samplesPerPoint = s > 0 ? s : 1;
        adapter.startPoint = 0;
    }
    void rebuild() {
        view->dropOffscreenCache();
        view->draw(context);
    }
};

void blit(benchmark::State& state) {
    Setup s;
    s.view->draw(s.context);
    for (auto _ : state) s.view->draw(s.context);
}

void rebuild(benchmark::State& state) {
    Setup s;
    s.zoom(float(state.range(0)));
    for (auto _ : state) s.rebuild();
}

void scrollStep(benchmark::State& state) {
    Setup s;
    s.zoom(0.5f);
    const int64_t points = int64_t(kFrames / s.adapter.samplesPerPoint);
    const int64_t step = (points - kColumns) / 100;
    for (auto _ : state) {
        s.adapter.startPoint = (s.adapter.startPoint + step) % (points - kColumns);
        s.view->setScroll(float(s.adapter.startPoint) / float(points - kColumns), nullptr);
        s.view->draw(s.context);
    }
}

BENCHMARK(blit)->Unit(benchmark::kMillisecond);
BENCHMARK(rebuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(scrollStep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
