// The content's own scripts acting on a real instance of the product: the
// repository's content (its parameter table, its scripts, its initial preset
// "Poly Pad"), driven through the AEffect record, audio rendered by
// processReplacing on a thread of its own, scripts run through the hub's
// script requests on the UI thread and their timers moved by the manual
// clock. The parameter globals exist, the layer macro's changes are heard,
// and the volume macro hears the host's changes through
// "whenParameterChanged".
#include "EngineFixture.h"

#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/vstkit/MainTimer.h"
#include "support/AudioAnalysis.h"

#include <picojson.h>

#include <string>
#include <thread>
#include <vector>

using namespace EngineProductTest;

namespace {

constexpr int kSegment = 480;  // 10 ms at 48 kHz: ten make one UI timer tick
constexpr unsigned char kNote = 57;

class ContentScripts : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        e = create();
        start(e);
        clock.advance(1100);  // the initial preset
        Vyk::VykInstrument* instrument = engineOf(e)->getInstrument();
        ASSERT_TRUE(instrument && instrument->isLoaded());
        ASSERT_EQ("Poly Pad", eval("plugin.programName"));
        ASSERT_EQ(0u, alerts->count()) << alerts->last().message;
    }
    void TearDown() override {
        if (e) close(e);
        EngineTest::TearDown();
    }

    // Runs the code through the hub's script request, as the UI thread, and
    // answers its result.
    std::string eval(const std::string& code) {
        VSTGUI::UIContext::Guard ui;
        std::string text = code;
        engineOf(e)->getPluginEvents()->executeJavascript.notify(nullptr, text);
        return text;
    }

    // The left output of the next `ms` milliseconds.
    std::vector<float> play(int ms, const std::vector<Midi>& midi = {}) {
        return render(e, ms / 10, kSegment, nullptr, midi)[0];
    }
    // The host parameter ids of the repository's table, by index.
    static std::vector<std::string> contentParameterIds() {
        picojson::value table;
        picojson::parse(table, TestSupport::readFile(TestSupport::sourceDir() +
                                                     "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/parameters.json"));
        std::vector<std::string> ids;
        for (const picojson::value& row : table.get<picojson::array>())
            ids.push_back(row.get("id").to_str());
        return ids;
    }

    AEffect* e = nullptr;
};

}  // namespace

TEST_F(ContentScripts, EveryHostParameterIsAGlobalHoldingItsIndex) {
    const std::vector<std::string> ids = contentParameterIds();
    ASSERT_EQ(static_cast<size_t>(e->numParams), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(std::to_string(i), eval("typeof " + ids[i] + " === 'number' ? " + ids[i] + " : 'missing'"));
    }
}

TEST_F(ContentScripts, TheLayerMacroIsHeardInTheRenderedAudio) {
    const int layerLevel = std::stoi(eval("layerLevel"));
    play(1000, {{0x90, kNote, 100, 0}});  // past the attack
    const double full = TestSupport::rms(play(600));
    ASSERT_GT(full, 0.01);
    // The preset's layer level, which its gain staging sets below 1.
    const double level = std::stod(eval("layerMacro.get()"));
    EXPECT_NEAR(0.4786301, level, 1e-6) << "the preset's layer level";

    eval("layerMacro.set(0.1)");
    play(50);  // the layer's level glides over 10 ms
    const double ducked = TestSupport::rms(play(600));
    EXPECT_LT(ducked, 0.4 * full);
    EXPECT_GT(ducked, 0.05 * full) << "ducked, not silenced";
    const std::vector<Host::Gesture> gestures = host.gestures();
    ASSERT_FALSE(gestures.empty());
    EXPECT_EQ(audioMasterAutomate, gestures.back().opcode) << "the host records it";
    EXPECT_EQ(layerLevel, gestures.back().index);
    EXPECT_FLOAT_EQ(0.1f, gestures.back().value);

    // The fade back: one step at each UI timer tick, heard as it goes.
    host.clearGestures();
    eval("layerMacro.fadeTo(" + std::to_string(level) + ", 500)");
    std::vector<double> heard;
    for (int tick = 0; tick < 5; ++tick) {
        EXPECT_EQ("true", eval("layerMacro.fading()"));
        clock.advance(100);
        heard.push_back(TestSupport::rms(play(100)));
    }
    EXPECT_EQ("false", eval("layerMacro.fading()"));
    EXPECT_NEAR(level, std::stod(eval("layerMacro.get()")), 1e-6);
    const double restored = TestSupport::rms(play(600));
    EXPECT_NEAR(full, restored, 0.3 * full);
    EXPECT_GT(heard.front(), ducked);
    EXPECT_LT(heard.front(), 0.5 * restored);
    EXPECT_LT(heard.front(), heard.back());

    const std::vector<Host::Gesture> fade = host.gestures();
    ASSERT_EQ(5u, fade.size());
    for (size_t i = 0; i < fade.size(); ++i) {
        EXPECT_EQ(audioMasterAutomate, fade[i].opcode);
        EXPECT_EQ(layerLevel, fade[i].index);
        EXPECT_NEAR(0.1 + (level - 0.1) * double(i + 1) / 5.0, fade[i].value, 1e-6) << "step " << i;
    }
    EXPECT_EQ(0u, alerts->count()) << alerts->last().message;
}

TEST_F(ContentScripts, ASetOrANewFadeReplacesARunningFade) {
    eval("layerMacro.set(1)");
    eval("layerMacro.fadeTo(0, 1000)");
    clock.advance(200);
    EXPECT_EQ("0.8", eval("layerMacro.get().toFixed(1)"));
    eval("layerMacro.set(0.5)");
    EXPECT_EQ("false", eval("layerMacro.fading()"));
    clock.advance(1000);
    EXPECT_EQ("0.5", eval("layerMacro.get()"));

    eval("layerMacro.fadeTo(0, 1000); layerMacro.fadeTo(1, 200)");
    clock.advance(1000);
    EXPECT_EQ("false,1", eval("[layerMacro.fading(), layerMacro.get()].join()")) << "the first fade is gone";
    EXPECT_EQ(0u, alerts->count()) << alerts->last().message;
}

TEST_F(ContentScripts, AFadeRunningWhenTheHostClosesTheInstanceStops) {
    // A second instance stays open, so the UI timer outlives the close (the
    // last instance takes every shared service with it), and a fade timer
    // left behind would still tick, on a heap that is gone.
    AEffect* keeper = create();
    start(keeper);
    Corvane::MainTimer& timer = Corvane::MainTimer::instance();
    // The calls an instance keeps on the UI timer once its one-shot calls
    // are done: a third instance, closed with nothing running.
    AEffect* other = create();
    start(other);
    clock.advance(2000);
    const std::size_t withOther = timer.callCount();
    close(other);
    clock.advance(200);
    const std::size_t withoutOther = timer.callCount();
    const std::size_t perInstance = withOther - withoutOther;

    eval("layerMacro.fadeTo(0, 60000)");  // still running long after the close
    clock.advance(200);
    ASSERT_TRUE(eval("layerMacro.fading()") == "true");
    close(e);
    e = nullptr;
    clock.advance(2000);
    EXPECT_EQ(withoutOther - perInstance, timer.callCount()) << "the fade timer went with the heap";
    close(keeper);
    EXPECT_EQ(0u, alerts->count()) << alerts->last().message;
}

TEST_F(ContentScripts, EditGesturesReachTheContentWithoutAnError) {
    Vyk::EngineVst* engine = engineOf(e);
    const int layerLevel = std::stoi(eval("layerLevel"));
    {
        VSTGUI::UIContext::Guard ui;
        engine->beginEdit(layerLevel);
    }
    EXPECT_EQ(std::to_string(layerLevel), eval("editGesture.index"));
    {
        VSTGUI::UIContext::Guard ui;
        engine->endEdit(layerLevel);
    }
    EXPECT_EQ("-1", eval("editGesture.index"));
    EXPECT_EQ(0u, alerts->count()) << alerts->last().message;
}

// The volume macro follows the host's changes of the master volume, from
// whichever thread the host sets it on, once asked to.
TEST_F(ContentScripts, TheVolumeMacroHearsTheHostThroughWhenParameterChanged) {
    const int masterVolume = std::stoi(eval("masterVolume"));
    const int layerLevel = std::stoi(eval("layerLevel"));
    // The host's audio thread: a block, then the automation.
    auto fromAudioThread = [&](int index, float value) {
        std::thread audio([&] {
            float left[64] = {}, right[64] = {};
            float* outputs[2] = {left, right};
            e->processReplacing(e, nullptr, outputs, 64);
            e->setParameter(e, index, value);
        });
        audio.join();
        clock.advance(200);  // the UI timer passes the change on
    };

    fromAudioThread(masterVolume, 0.5f);
    EXPECT_EQ("-1", eval("volumeMacro.last")) << "notifications are off until the macro follows";

    eval("volumeMacro.follow()");
    fromAudioThread(masterVolume, 0.25f);
    EXPECT_EQ("0.25", eval("volumeMacro.last"));
    fromAudioThread(layerLevel, 0.5f);
    EXPECT_EQ("0.25", eval("volumeMacro.last")) << "another parameter";

    std::thread worker([&] { e->setParameter(e, masterVolume, 0.75f); });
    worker.join();
    clock.advance(200);
    EXPECT_EQ("0.75", eval("volumeMacro.last"));
    {
        VSTGUI::UIContext::Guard ui;  // a host that sets parameters from its UI thread
        e->setParameter(e, masterVolume, 0.6f);
    }
    EXPECT_EQ("0.6", eval("volumeMacro.last")) << "at once on the UI thread";
    EXPECT_EQ(0u, alerts->count()) << alerts->last().message;
}
