// The content's waveform section on real instances of the product: the view
// of the current preset's "osc1" with its zoom and scroll faders (offscreen
// frames), and views of a sampler's sample, a reverb's impulse and an LFO's
// shape while presets load and modules are removed under them.
#include "EngineFixture.h"

#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomWaveformDisplayer.h"
#include "support/GoldenImage.h"
#include "vstguicontrols/controls/customPanel/customFader.h"

#include "platform/vstgui/cframe.h"
#include "platform/vstgui/uicontext.h"

#include <Poco/Process.h>

#include <string>
#include <vector>

using namespace EngineProductTest;
using Vyk::CustomWaveformDisplayer;
using Vyk::EngineEditor;
using Vyk::FrontEndEditor;

namespace {

const VSTGUI::CRect kWaveformRegion(0, 300, 400, 400);

class WaveformSection : public EngineTest {
protected:
    // The editor's scripts build the whole editor in one load, which takes
    // over ten seconds in a ThreadSanitizer build on a loaded machine: the
    // scripts' time limits would stop the load half way, before the section
    // under test is made.
    void SetUp() override {
        EngineTest::SetUp();
        dukglue_set_exec_budget_ms(120000);
        dukglue_set_load_budget_ms(120000);
        dukglue_set_share(0, 0);
        copyFolderContent();
        // The samples and impulses exist only as the generator makes them.
        Poco::ProcessHandle generator = Poco::Process::launch(TestSupport::binaryDir() + "/bin/sample-gen",
                                                              Poco::Process::Args{mainContent()});
        ASSERT_EQ(generator.wait(), 0);
    }
    void TearDown() override {
        if (effect) {
            dispatch(effect, effEditClose);
            close(effect);
        }
        dukglue_set_exec_budget_ms(savedBudget);
        dukglue_set_load_budget_ms(savedLoad);
        dukglue_set_share(savedWindow, savedShare);
        EngineTest::TearDown();
    }
    void startWithEditor() {
        effect = create();
        start(effect);
        engine = engineOf(effect);
        clock.advance(1100);  // the initial preset
        auto* editor = dynamic_cast<EngineEditor*>(engine->getEditor());
        ASSERT_NE(editor, nullptr);
        editor->setPlatformType(VSTGUI::PlatformType::kOffscreen);
        ASSERT_NE(dispatch(effect, effEditOpen), 0);
        VSTGUI::UIContext::Guard guard;
        FrontEndEditor* front = editor->getFrontEndEditor();
        ui = front ? front->getUI() : nullptr;
        ASSERT_NE(ui, nullptr);
        frame = editor->getFrame();
        ASSERT_NE(frame, nullptr);
        const std::vector<Corvane::CustomPanelItem*> views = ui->findControls("waveView");
        ASSERT_EQ(views.size(), 1u);
        view = dynamic_cast<CustomWaveformDisplayer*>(views[0]);
        ASSERT_NE(view, nullptr);
        for (Corvane::CustomPanelItem* f : ui->findControls("waveFader"))
            faders.push_back(dynamic_cast<Corvane::CustomFader*>(f));
        ASSERT_EQ(faders.size(), 2u);
    }
    bool loadPreset(const std::string& name) {
        VSTGUI::UIContext::Guard guard;
        const bool loaded = engine->loadInstrumentState(name, engine->getProject()->getExpansions().at(0), false);
        // Its samples come from the loading thread.
        engine->finishLoadWaitingForContent();
        return loaded;
    }
    std::string eval(const std::string& code) {
        VSTGUI::UIContext::Guard guard;
        return engine->run(code, true);
    }
    // The region's pixels of a fresh render.
    std::vector<VSTGUI::CColor> regionPixels() {
        VSTGUI::UIContext::Guard guard;
        VSTGUI::CBitmap* shot = frame->renderToBitmap();
        std::vector<VSTGUI::CColor> pixels;
        for (int y = 306; y < 394; ++y)
            for (int x = 8; x < 336; ++x) pixels.push_back(GuiTest::pixel(shot, x, y));
        shot->forget();
        return pixels;
    }
    int scriptErrors() {
        int n = 0;
        for (const auto& a : alerts->alerts()) n += a.title.find("Script Error") != std::string::npos;
        return n;
    }

    AEffect* effect = nullptr;
    Vyk::EngineVst* engine = nullptr;
    Vyk::VykFrontEndPluginUI* ui = nullptr;
    VSTGUI::CFrame* frame = nullptr;
    CustomWaveformDisplayer* view = nullptr;
    std::vector<Corvane::CustomFader*> faders;
    const int savedBudget = dukglue_exec_budget_ms();
    const int savedLoad = dukglue_load_budget_ms();
    const int savedWindow = dukglue_share_window_ms(), savedShare = dukglue_share_ms();
};

TEST_F(WaveformSection, TheViewAndItsFadersSitInTheRegionAndShowOsc1) {
    ASSERT_NO_FATAL_FAILURE(startWithEditor());
    EXPECT_EQ(scriptErrors(), 0);
    VSTGUI::UIContext::Guard guard;
    std::vector<VSTGUI::CView*> views = {view};
    for (Corvane::CustomFader* f : faders) views.push_back(f);
    for (VSTGUI::CView* v : views) {
        const VSTGUI::CRect r = v->getViewSize();
        EXPECT_TRUE(r.left >= kWaveformRegion.left && r.right <= kWaveformRegion.right &&
                    r.top >= kWaveformRegion.top && r.bottom <= kWaveformRegion.bottom)
            << r.left << "," << r.top << " " << r.getWidth() << "x" << r.getHeight();
    }
    // The initial preset's oscillator: one value per column, its name shown.
    ASSERT_NE(view->getShownProvider(), nullptr);
    EXPECT_EQ(view->getDisplayAdapter().numberOfPoints, 324u);
    EXPECT_FALSE(view->getShownWaveformName().empty());
}

TEST_F(WaveformSection, SampleZoomsAndScrollsByItsFadersAcrossPresetLoads) {
    ASSERT_NO_FATAL_FAILURE(startWithEditor());
    ASSERT_TRUE(loadPreset("Sampled Keys.vykp"));
    clock.advance(200);
    Corvane::SampleProvider* sample = nullptr;
    {
        VSTGUI::UIContext::Guard guard;
        sample = view->getShownProvider();
        ASSERT_NE(sample, nullptr);
        // A whole sample: many values per column.
        EXPECT_GT(view->getDisplayAdapter().samplesPerPoint, 10u);
    }
    const std::vector<VSTGUI::CColor> whole = regionPixels();
    {
        VSTGUI::UIContext::Guard guard;
        faders[0]->changeValue(1.f);  // zoom: one value per column
        EXPECT_EQ(view->getDisplayAdapter().samplesPerPoint, 1u);
        EXPECT_EQ(view->getDisplayAdapter().startPoint, 0);
        faders[1]->changeValue(1.f);  // scroll to the end
        EXPECT_EQ(uint64_t(view->getDisplayAdapter().startPoint) + 324u,
                  view->getChannelProvider().getNumberOfSamples());
    }
    const std::vector<VSTGUI::CColor> end = regionPixels();
    EXPECT_NE(whole, end);
    // Another preset: the window fits the new waveform, and the faders
    // follow it back to 0.
    ASSERT_TRUE(loadPreset("Poly Pad.vykp"));
    clock.advance(200);
    VSTGUI::UIContext::Guard guard;
    ASSERT_NE(view->getShownProvider(), nullptr);
    EXPECT_EQ(view->getDisplayAdapter().startPoint, 0);
    EXPECT_EQ(view->scriptGetScroll(), 0.f);
    EXPECT_EQ(view->scriptGetZoom(), 0.f);
    EXPECT_EQ(faders[0]->getValue(), 0.f);
    EXPECT_EQ(faders[1]->getValue(), 0.f);
    EXPECT_EQ(scriptErrors(), 0);
}

TEST_F(WaveformSection, TheInstrumentAsSourceShowsAFrameOfItsOutputInEveryColumn) {
    ASSERT_NO_FATAL_FAILURE(startWithEditor());
    ASSERT_TRUE(loadPreset("Poly Pad.vykp"));
    clock.advance(200);
    VSTGUI::UIContext::Guard guard;
    view->scriptSetSampleSource("Instrument");
    view->scriptSetCurrentWaveform(0);
    ASSERT_NE(view->getShownProvider(), nullptr);
    const uint64_t columns = view->getDisplayAdapter().numberOfPoints;
    ASSERT_GT(columns, 100u);
    // Left and right interleaved: a frame of both for every column, one
    // value per column, in two bands.
    EXPECT_EQ(uint64_t(view->scriptGetNumSamples()), 2 * columns);
    EXPECT_EQ(view->getChannelProvider().numChannels, 2);
    EXPECT_EQ(view->getChannelProvider().getNumberOfSamples(), columns);
    EXPECT_EQ(view->getDisplayAdapter().samplesPerPoint, 1u);
    EXPECT_EQ(scriptErrors(), 0);
}

TEST_F(WaveformSection, ImpulseAndLfoViewsLetGoOfRemovedModules) {
    ASSERT_NO_FATAL_FAILURE(startWithEditor());
    struct Case {
        const char* preset;
        const char* uid;
        int waveform;
    } cases[] = {
        {"Long Hall Pad.vykp", "hall", 1},  // the first impulse as stored
        {"Long Hall Pad.vykp", "hall", 3},  // processed
        {"Long Hall Pad.vykp", "hall", 0},  // its envelope
        {"Vibrato Lead.vykp", "vibrato", 0},
        {"Sampled Keys.vykp", "osc1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " " + c.uid);
        ASSERT_TRUE(loadPreset(c.preset));
        clock.advance(200);
        {
            VSTGUI::UIContext::Guard guard;
            view->scriptSetSampleSource(c.uid);
            view->scriptSetCurrentWaveform(c.waveform);
            ASSERT_NE(view->getShownProvider(), nullptr);
            EXPECT_GT(view->scriptGetNumSamples(), 0);
        }
        (void)regionPixels();
        // Removed from under the view: it lets go before the module goes,
        // draws, and reads nothing of it.
        EXPECT_EQ("true", eval("plugin.removeModule('" + std::string(c.uid) + "'); plugin.getModule('" +
                               c.uid + "') === null"));
        {
            VSTGUI::UIContext::Guard guard;
            EXPECT_EQ(view->getShownProvider(), nullptr);
            EXPECT_EQ(view->scriptGetNumSamples(), 0);
            view->scriptRefresh();
        }
        (void)regionPixels();
        // The next preset brings the module back.
        ASSERT_TRUE(loadPreset(c.preset));
        clock.advance(200);
        VSTGUI::UIContext::Guard guard;
        EXPECT_NE(view->getShownProvider(), nullptr);
    }
    EXPECT_EQ(scriptErrors(), 0);
}

TEST_F(WaveformSection, TheViewLetsGoWhenTheLayerOfItsModuleGoes) {
    ASSERT_NO_FATAL_FAILURE(startWithEditor());
    ASSERT_TRUE(loadPreset("Sampled Keys.vykp"));
    clock.advance(200);
    {
        VSTGUI::UIContext::Guard guard;
        ASSERT_NE(view->getShownProvider(), nullptr);
    }
    EXPECT_EQ("true", eval("plugin.removeModule('layer1'); plugin.getModule('osc1') === null"));
    {
        VSTGUI::UIContext::Guard guard;
        EXPECT_EQ(view->getShownProvider(), nullptr);
    }
    (void)regionPixels();
    EXPECT_EQ(scriptErrors(), 0);
}

}  // namespace
