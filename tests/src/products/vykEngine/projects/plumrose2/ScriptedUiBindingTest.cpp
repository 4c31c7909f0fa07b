// The scripted UI bound to a real instance: its parameters, its script heap
// (the panel classes come through the instance's own registration), test
// item classes in the item factory and a recording outer listener in place
// of the host's.
#include "EngineFixture.h"

#include "support/PanelItemTestDoubles.h"

#include "vstguicontrols/controls/customPanel/customPluginUI.h"

#include "platform/vstgui/uicontext.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace EngineProductTest;
using namespace PanelItemTesting;
using Corvane::CustomPanelItem;
using Corvane::CustomPluginUI;
using VSTGUI::CControl;

namespace {

// Keeps each forwarded change as a tag and value pair in arrival order, so a test can check how
// often something went out as well as what.
class HostListener : public VSTGUI::CControlListener {
public:
    void valueChanged(CControl* control) override { changes.push_back({control->getTag(), control->getValue()}); }
    std::vector<std::pair<int, float>> changes;
};

// Builds one live instance per test with a scripted panel on top of it. The UI is handed the
// instance and its script heap, so it is created after them and released before them.
class ScriptedUiBindingTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        effect = create();
        start(effect);
        engine = engineOf(effect);
        heap = engine->getDuktapeContext();
        ASSERT_NE(heap, nullptr);
        // Held until SetUp returns and no longer, so each test takes a guard of its own before it
        // touches the UI.
        VSTGUI::UIContext::Guard guard;
        registerTestItems(heap);
        Corvane::addPanelItemCreator<TestBoxItem>(Corvane::getGlobalPanelItemFactory(), "TestBox");
        ui = new CustomPluginUI(&host, engine);
        ui->setScriptHeap(heap);
        count = ui->getNumParameters();
        // Keeps parameters 3 and 4 valid. Indices run from 0 to count - 1, so count itself is the
        // first one out of range. A failure here ends SetUp early and skips the test body, but
        // TearDown still runs.
        ASSERT_GT(count, 4);
        // Two boxes on parameter 3, one on 4, one on the first index the
        // instance lacks, one without parameter.
        ui->initMainPanel("", json(R"({"class": "ui", "items": [
            {"type": "TestBox", "class": "a", "parameter": 3}, {"type": "TestBox", "class": "b", "parameter": 3},
            {"type": "TestBox", "class": "c", "parameter": 4},
            {"type": "TestBox", "class": "beyond", "parameter": )" +
                                   std::to_string(count) + R"(}, {"type": "TestBox", "class": "free"}]})"));
        // Scripts reach the panel through this global, as in ui.getControls('a'). The cast sets
        // the static type the binding sees.
        dukglue_register_global(heap, static_cast<CustomPanelItem*>(ui), "ui");
        a = control("a");
        b = control("b");
        c = control("c");
    }
    void TearDown() override {
        {
            // The guard has its own block, so it is released before the effect is closed. Both
            // pointers are checked because SetUp may have stopped before setting them.
            VSTGUI::UIContext::Guard guard;
            if (ui) ui->forget();
        }
        if (effect) close(effect);
        EngineTest::TearDown();
    }
    // The parse error is dropped, so a malformed literal shows up only later, as controls that
    // cannot be found.
    static picojson::value json(const std::string& text) {
        picojson::value v;
        picojson::parse(v, text);
        return v;
    }
    // Gives null for several matches as well as for none, so a duplicated item fails the test
    // instead of being picked at random.
    CControl* control(const std::string& name) {
        std::vector<CustomPanelItem*> found = ui->findControls(name);
        return found.size() == 1 ? found[0]->itemControl() : nullptr;
    }
    // For callers that hold no guard; tests already holding one call engine->run directly.
    std::string eval(const std::string& code) {
        VSTGUI::UIContext::Guard guard;
        return engine->run(code, true);
    }

    AEffect* effect = nullptr;
    Vyk::EngineVst* engine = nullptr;
    duk_context* heap = nullptr;
    HostListener host;
    CustomPluginUI* ui = nullptr;
    int count = 0;
    CControl* a = nullptr;
    CControl* b = nullptr;
    CControl* c = nullptr;
};

TEST_F(ScriptedUiBindingTest, AnEditGoesOutOnceAndSetsTheOtherControlSilently) {
    VSTGUI::UIContext::Guard guard;
    ASSERT_EQ(ui->getBoundControls(3), (std::vector<CControl*>{a, b}));
    ASSERT_EQ("ok", engine->run("var heardB = false; var b = ui.getControls('b')[0];"
                                "b.wantAutomationNotifications = true;"
                                "b.whenAutomated = function () { heardB = true; }; 'ok'",
                                true));
    // The user turns a.
    a->setValue(0.75f);
    // setValue only stores the value; this call is what tells the listener.
    a->valueChanged();
    // Exactly one entry is expected: if setting b notified the UI in turn, a second {3, 0.75}
    // would follow.
    EXPECT_EQ(host.changes, (std::vector<std::pair<int, float>>{{3, 0.75f}}));
    EXPECT_FLOAT_EQ(b->getValue(), 0.75f);
    EXPECT_EQ(b->getListener(), static_cast<VSTGUI::CControlListener*>(ui));
    // b asked for notifications above, so false means the edit itself was silent, not that b was
    // deaf to it.
    EXPECT_EQ("false", engine->run("heardB", true));
    // A script's automated change goes the same way.
    host.changes.clear();
    EXPECT_EQ("ok", engine->run("ui.getControls('b')[0].setValueAutomated(0.25); 'ok'", true));
    EXPECT_EQ(host.changes, (std::vector<std::pair<int, float>>{{3, 0.25f}}));
    EXPECT_FLOAT_EQ(a->getValue(), 0.25f);
}

TEST_F(ScriptedUiBindingTest, HostValuesReachTheBoundControlsAndWhenAutomatedOnlyWhereWanted) {
    ASSERT_EQ("ok", eval("var heard = [];"
                         "['a', 'b', 'c'].forEach(function (n) { var i = ui.getControls(n)[0];"
                         "  i.whenAutomated = function (v) { heard.push(n + ' ' + v); }; });"
                         "ui.getControls('a')[0].wantAutomationNotifications = true;"
                         "ui.getControls('c')[0].wantAutomationNotifications = true; 'ok'"));
    {
        VSTGUI::UIContext::Guard guard;
        ui->setControlValue(3, 0.5f);
        EXPECT_FLOAT_EQ(a->getValue(), 0.5f);
        EXPECT_FLOAT_EQ(b->getValue(), 0.5f);
        EXPECT_FLOAT_EQ(c->getValue(), 0.f);
        // Unbound indices, and indices the instance lacks, change nothing.
        ui->setControlValue(7, 0.9f);
        // The box "beyond" names this very index, so a missing upper bound check could show up in
        // its value.
        ui->setControlValue(count, 0.9f);
        ui->setControlValue(-1, 0.9f);
        EXPECT_FLOAT_EQ(control("beyond")->getValue(), 0.f);
    }
    // b took the value too but never set the flag, and c is on another parameter, so a's call is
    // the only one heard.
    EXPECT_EQ("a 0.5", eval("heard.join(',')"));
    // A refresh shows the instance's own values.
    {
        VSTGUI::UIContext::Guard guard;
        engine->setParameter(4, 0.125f);
        ui->refreshControls();
        EXPECT_FLOAT_EQ(c->getValue(), engine->getParameter(4));
        EXPECT_FLOAT_EQ(a->getValue(), engine->getParameter(3));
    }
    // slice(1) skips the "a 0.5" entry from before, leaving only what the refresh caused.
    EXPECT_EQ("true", eval("heard.slice(1).some(function (h) { return h.indexOf('c ') === 0; })"));
    EXPECT_TRUE(host.changes.empty());
}

// The free box is bound to 2 before each bad index is tried. If a refused index left the old
// binding in place, setValueAutomated(0.5) would send {2, 0.5} and the empty check on the host's
// changes would fail.
TEST_F(ScriptedUiBindingTest, OutOfRangeTagsAndValuesNeverGoOut) {
    VSTGUI::UIContext::Guard guard;
    CControl* beyond = control("beyond");
    ASSERT_NE(beyond, nullptr);
    EXPECT_TRUE(ui->getBoundControls(count).empty());
    // With the listener set by hand, silence cannot come from the control simply having nobody to
    // tell.
    beyond->setListener(ui);
    beyond->setValue(0.5f);
    beyond->valueChanged();
    // Offsets and parameters a script gives stay inside the instance too.
    ASSERT_EQ("ok", engine->run("var f = ui.getControls('free')[0];"
                                "f.vstParameter = 2; f.vstParameter = " + std::to_string(count + 5) + "; f.setValueAutomated(0.5);"
                                "f.vstParameter = -7; f.setValueAutomated(0.5); 'ok'",
                                true));
    // Widens the control's own range so that 9 is legal for it, which leaves the limit of 0 to 1
    // to the UI.
    a->setMin(-10.f);
    a->setMax(10.f);
    // NaN compares false with everything, so a check of the form value < 0 || value > 1 would let
    // it through.
    for (float bad : {-0.5f, 1.01f, 9.f, std::numeric_limits<float>::quiet_NaN()}) {
        a->setValue(bad);
        a->valueChanged();
    }
    EXPECT_TRUE(host.changes.empty());
    // A refused edit must not reach the other control on the same parameter either.
    EXPECT_FLOAT_EQ(b->getValue(), 0.f);
    // The edges themselves go out.
    for (float edge : {0.f, 1.f}) {
        a->setValue(edge);
        a->valueChanged();
    }
    EXPECT_EQ(host.changes, (std::vector<std::pair<int, float>>{{3, 0.f}, {3, 1.f}}));
}

TEST_F(ScriptedUiBindingTest, ASecondMainPanelBindsNothingTwice) {
    VSTGUI::UIContext::Guard guard;
    // Tries both an empty description and a different one, since neither may rebuild or rebind the
    // panel.
    ui->initMainPanel("", picojson::value());
    ui->initMainPanel("", json(R"({"class": "ui"})"));
    // Binding again would list controls twice, for instance a, b, a, b, and one edit could then go
    // out more than once.
    EXPECT_EQ(ui->getBoundControls(3), (std::vector<CControl*>{a, b}));
    EXPECT_EQ(ui->getBoundControls(4), std::vector<CControl*>{c});
    EXPECT_EQ(ui->findControls("ui").size(), 1u);
    a->setValue(0.5f);
    a->valueChanged();
    EXPECT_EQ(host.changes.size(), 1u);
    // A control a script binds later shows the value at once.
    engine->setParameter(2, 0.375f);
    // The parameter was set while the box was still unbound, so the value checked below can only
    // come from the act of binding.
    ASSERT_EQ("ok", engine->run("ui.getControls('free')[0].vstParameter = 2; 'ok'", true));
    EXPECT_EQ(ui->getBoundControls(2), std::vector<CControl*>{control("free")});
    EXPECT_FLOAT_EQ(control("free")->getValue(), engine->getParameter(2));
}

}  // namespace
