// The scripted text items on a real instance: a parameter display and a
// drop-down bound to the instrument's "cutoff" through the scripted UI made
// from a panel description, with host automation, the instance's own
// display texts and what goes back to the host.
#include "EngineFixture.h"

#include "src/products/vykEngine/VykInstrument.h"
#include "vstguicontrols/controls/customPanel/customDropDownMenu.h"
#include "vstguicontrols/controls/customPanel/customParameterDisplayer.h"
#include "vstguicontrols/controls/customPanel/customPluginUI.h"

#include "platform/vstgui/coptionmenu.h"
#include "platform/vstgui/uicontext.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace EngineProductTest;
using Corvane::CustomPanelItem;
using Corvane::CustomPluginUI;
using VSTGUI::CControl;

namespace {

class HostListener : public VSTGUI::CControlListener {
public:
    void valueChanged(CControl* control) override { changes.push_back({control->getTag(), control->getValue()}); }
    std::vector<std::pair<int, float>> changes;
};

// A popup back end that chooses the entry at `index` of the root menu.
class ChoosingPopup {
public:
    explicit ChoosingPopup(int32_t index) {
        previous = VSTGUI::COptionMenu::setPopupBackEnd(
            [index](VSTGUI::COptionMenu* root, VSTGUI::CFrame*, const VSTGUI::CPoint&, VSTGUI::COptionMenu*& chosen,
                    int32_t& chosenIndex) {
                chosen = root;
                chosenIndex = index;
                return true;
            });
    }
    ~ChoosingPopup() { VSTGUI::COptionMenu::setPopupBackEnd(previous); }

private:
    VSTGUI::COptionMenu::PopupBackEnd previous;
};

class ScriptedTextItemsTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        effect = create();
        start(effect);
        clock.advance(1100);  // the initial preset, whose filter the cutoff drives
        engine = engineOf(effect);
        ASSERT_TRUE(engine->getInstrument() && engine->getInstrument()->isLoaded());
        heap = engine->getDuktapeContext();
        ASSERT_NE(heap, nullptr);
        for (int i = 0; i < effect->numParams && cutoff < 0; ++i) {
            char name[256] = {};
            dispatch(effect, effGetParamName, i, 0, name);
            if (std::string(name) == "Cutoff") cutoff = i;
        }
        ASSERT_GE(cutoff, 0);
        VSTGUI::UIContext::Guard guard;
        ui = new CustomPluginUI(&host, engine);
        ui->setScriptHeap(heap);
        const std::string p = std::to_string(cutoff);
        picojson::value description;
        picojson::parse(description, R"({"class": "ui", "items": [
            {"type": "ParameterDisplayer", "class": "cutoffText", "parameter": )" + p + R"(},
            {"type": "DropDown", "class": "wave", "parameter": )" + p + R"(}]})");
        ui->initMainPanel("", description);
        dukglue_register_global(heap, static_cast<CustomPanelItem*>(ui), "ui");
        ASSERT_EQ("ok", eval("var d = ui.getControls('cutoffText')[0], w = ui.getControls('wave')[0], heard = [];"
                             "d.whenChanged = function (v) { heard.push(v.toFixed(3)); };"
                             "w.addEntry('Saw', 0); w.addEntry('Square', 0.5); w.addEntry('Noise', 1);"
                             "w.addEntry('Beyond', 5); 'ok'"));
        displayer = dynamic_cast<Corvane::CustomParameterDisplayer*>(ui->findControls("cutoffText").at(0));
        menu = dynamic_cast<Corvane::CustomDropDownMenu*>(ui->findControls("wave").at(0));
        ASSERT_NE(displayer, nullptr);
        ASSERT_NE(menu, nullptr);
    }
    void TearDown() override {
        {
            VSTGUI::UIContext::Guard guard;
            if (ui) ui->forget();
        }
        if (effect) close(effect);
        EngineTest::TearDown();
    }
    std::string eval(const std::string& code) {
        VSTGUI::UIContext::Guard guard;
        return engine->run(code, true);
    }
    // What the host reads, the value and its unit apart, put together as
    // the editor shows them.
    std::string display() {
        char text[256] = {}, unit[256] = {};
        dispatch(effect, effGetParamDisplay, cutoff, 0, text);
        dispatch(effect, effGetParamLabel, cutoff, 0, unit);
        return unit[0] ? std::string(text) + " " + unit : std::string(text);
    }
    // The host moves the parameter; the editor passes it on to the UI.
    void automate(float value) {
        effect->setParameter(effect, cutoff, value);
        VSTGUI::UIContext::Guard guard;
        ui->setControlValue(cutoff, value);
    }

    AEffect* effect = nullptr;
    Vyk::EngineVst* engine = nullptr;
    duk_context* heap = nullptr;
    HostListener host;
    CustomPluginUI* ui = nullptr;
    int cutoff = -1;
    Corvane::CustomParameterDisplayer* displayer = nullptr;
    Corvane::CustomDropDownMenu* menu = nullptr;
};

TEST_F(ScriptedTextItemsTest, TheDisplayShowsTheInstrumentsTextAfterHostAutomation) {
    automate(0.25f);
    const std::string quarter = display();
    EXPECT_FALSE(quarter.empty());
    EXPECT_EQ(displayer->getText(), quarter);
    EXPECT_EQ("0.250", eval("heard.join(',')"));
    automate(0.75f);
    EXPECT_EQ(displayer->getText(), display());
    EXPECT_NE(displayer->getText(), quarter);
    // A script's value: the parameter's own text, not that of the value.
    const std::string own = display();
    EXPECT_EQ("ok", eval("heard = []; d.setValue(0.3); 'ok'"));
    EXPECT_EQ(displayer->getText(), own);
    EXPECT_EQ("0.300", eval("heard.join(',')"));
    EXPECT_FLOAT_EQ(effect->getParameter(effect, cutoff), 0.75f);
    EXPECT_TRUE(host.changes.empty());
}

TEST_F(ScriptedTextItemsTest, RawValuesShowWholePercents) {
    eval("d.showRawValue = true;");
    const std::vector<std::pair<float, std::string>> cases = {{0.456f, "45"}, {0.999f, "99"}, {1.f, "100"}};
    for (const auto& c : cases) {
        automate(c.first);
        EXPECT_EQ(displayer->getText(), c.second) << c.first;
    }
}

TEST_F(ScriptedTextItemsTest, TheDropDownFollowsAndSendsOnlyValuesTheHostTakes) {
    automate(0.3f);
    EXPECT_EQ(menu->getText(), "Square");
    EXPECT_TRUE(host.changes.empty());
    VSTGUI::UIContext::Guard guard;
    {
        ChoosingPopup choose(2);
        VSTGUI::CPoint p = menu->getViewSize().getCenter();
        menu->onMouseDown(p, VSTGUI::CButtonState(VSTGUI::kLButton));
    }
    EXPECT_EQ(host.changes, (std::vector<std::pair<int, float>>{{cutoff, 1.f}}));
    EXPECT_EQ(displayer->getText(), display());  // the other control of the parameter follows
    // An entry whose number lies beyond the host's range shows, but nothing
    // goes out.
    host.changes.clear();
    {
        ChoosingPopup choose(3);
        VSTGUI::CPoint p = menu->getViewSize().getCenter();
        menu->onMouseDown(p, VSTGUI::CButtonState(VSTGUI::kLButton));
    }
    EXPECT_EQ(menu->getText(), "Beyond");
    EXPECT_TRUE(host.changes.empty());
}

}  // namespace
