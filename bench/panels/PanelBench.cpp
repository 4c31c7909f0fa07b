// Cost of the scripted UI: building a main panel of 200 described items
// (each made by the item factory, named, registered and placed on the
// grid), and one host value fanned out to 50 controls bound to the same
// parameter.
#include "support/PanelItemTestDoubles.h"

#include "vstguicontrols/controls/customPanel/customPluginUI.h"

#include "patterns/Singleton.h"
#include "platform/vst2/audioeffectx.h"
#include "platform/vstgui/uicontext.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

class Effect : public AudioEffectX {
public:
    Effect() : AudioEffectX(nullptr, 1, 8) {}
    void processReplacing(float**, float**, VstInt32) override {}
};

class Listener : public VSTGUI::CControlListener {
public:
    void valueChanged(VSTGUI::CControl*) override {}
};

// A main panel of `count` boxes, all on parameter `parameter` (-1: none).
picojson::value description(int count, int parameter) {
    std::string text = R"({"class": "main", "items": [)";
    for (int i = 0; i < count; ++i)
        text += std::string(i ? "," : "") + R"({"type": "TestBox", "parameter": )" + std::to_string(parameter) + "}";
    text += "]}";
    picojson::value v;
    picojson::parse(v, text);
    return v;
}

void buildDescribedItems(benchmark::State& state) {
    VSTGUI::UIContext::Guard guard;
    Corvane::addPanelItemCreator<PanelItemTesting::TestBoxItem>(Corvane::getGlobalPanelItemFactory(), "TestBox");
    Effect effect;
    Listener listener;
    const picojson::value items = description(200, -1);
    for (auto _ : state) {
        auto* ui = new Corvane::CustomPluginUI(&listener, &effect);
        ui->initMainPanel("", items);
        benchmark::DoNotOptimize(ui->getNbViews());
        state.PauseTiming();
        ui->forget();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 200);
    Corvane::Housekeeper::cleanup();
}
BENCHMARK(buildDescribedItems)->Unit(benchmark::kMicrosecond);

void hostChangeToFiftyControls(benchmark::State& state) {
    VSTGUI::UIContext::Guard guard;
    Corvane::addPanelItemCreator<PanelItemTesting::TestBoxItem>(Corvane::getGlobalPanelItemFactory(), "TestBox");
    Effect effect;
    Listener listener;
    auto* ui = new Corvane::CustomPluginUI(&listener, &effect);
    ui->initMainPanel("", description(50, 3));
    float value = 0.f;
    for (auto _ : state) {
        value = value > 0.5f ? 0.f : value + 0.01f;
        ui->setControlValue(3, value);
    }
    state.SetItemsProcessed(state.iterations());
    ui->forget();
    Corvane::Housekeeper::cleanup();
}
BENCHMARK(hostChangeToFiftyControls);

}  // namespace

BENCHMARK_MAIN();
