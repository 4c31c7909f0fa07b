// Knob, fader and button items in the scripted UI bound to a real instance:
// built by the panel item factory from a description, driven by the mouse
// on an offscreen frame, with an outer listener that hands edits to the
// instance the way an editor does, so the host callback records what the
// host would see (begin, automate, end).
#include "EngineFixture.h"

#include "vstguicontrols/controls/customPanel/customButton.h"
#include "vstguicontrols/controls/customPanel/customFader.h"
#include "vstguicontrols/controls/customPanel/customKnob.h"
#include "vstguicontrols/controls/customPanel/customPluginUI.h"
#include "vstguicontrols/guiProperties.h"

#include "platform/vstgui/cbitmap.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/uicontext.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace EngineProductTest;
using Corvane::CustomPanelItem;
using Corvane::CustomPluginUI;
using VSTGUI::CControl;

namespace {

// The instance's editor side: user edits become parameter requests of the
// instance, gestures its begin and end of edit.
class InstanceEditorListener : public VSTGUI::CControlListener {
public:
    // Takes the pointer by reference: the fixture builds this listener while its `engine` is still
    // null and fills it in SetUp, so a copy taken here would stay null.
    explicit InstanceEditorListener(Vyk::EngineVst*& engine) : engine(engine) {}
    // The control's tag is the parameter index. The edit reaches the instance as a request, with
    // the control as its sender.
    void valueChanged(CControl* control) override {
        engine->getPluginEvents()->setParameterRequested.notify(
            control, Corvane::LocalEvents::ParameterChange(control->getTag(), control->getValue()));
    }
    // Begin and end carry the same tag, so the host can pair them around the changes in between.
    void controlBeginEdit(CControl* control) override { engine->beginEdit(control->getTag()); }
    void controlEndEdit(CControl* control) override { engine->endEdit(control->getTag()); }

private:
    Vyk::EngineVst*& engine;
};

// Host parameters of the content instrument the items bind to.
enum : int { kCutoff = 1, kResonance = 2, kFirstButton = 3, kSecondButton = 4 };

// Fixture for a small panel with a knob, a fader and two radio buttons. A typical test sets a
// start value with hostSets(), empties the host's record, plays mouse events into the frame, then
// compares host.gestures() and, for the script callbacks, heard().
class PanelControlsBindingTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        effect = create();
        start(effect);
        engine = engineOf(effect);
        heap = engine->getDuktapeContext();
        ASSERT_NE(heap, nullptr);
        VSTGUI::UIContext::Guard guard;
        // Merged before the panel is built, since the items take their geometry from here by class
        // name. bindRadioB uses bindRadioA as its template and sets just its own position, so both
        // share the bitmap and the radio group.
        skin.write("controls.properties",
                   "bindKnob.position = (0, 0)\nbindKnob.size = 40x40\n"
                   "bindFader.position = (50, 0)\nbindFader.size = 100x20\nbindFader.numSteps = 5\n"
                   "bindRadioA.backgroundBitmap = radio.png\nbindRadioA.radioGroup = bindGroup\n"
                   "bindRadioA.position = (0, 50)\nbindRadioB.template = bindRadioA\n"
                   "bindRadioB.position = (30, 50)\n");
        // A two-frame strip, 20 x 20 each.
        VSTGUI::IPlatformBitmap* strip = VSTGUI::IPlatformBitmap::create(20, 40);
        ASSERT_TRUE(strip && strip->savePng(skin.file("radio.png")));
        // The items use the saved file, so the reference to the bitmap in memory is given back.
        strip->forget();
        Corvane::GuiProperties::instance().mergeProperties(skin.file("controls.properties"), true, nullptr);
        ui = new CustomPluginUI(&editorSide, engine);
        ui->setScriptHeap(heap);
        // The parameter numbers match the enum above, from 1 for kCutoff to 4 for kSecondButton,
        // and become the tags that the listener sends on.
        ui->initMainPanel("", json(R"({"class": "bindUi", "items": [
            {"type": "Knob", "class": "bindKnob", "parameter": 1},
            {"type": "Fader", "class": "bindFader", "parameter": 2},
            {"type": "Button", "class": "bindRadioA", "parameter": 3},
            {"type": "Button", "class": "bindRadioB", "parameter": 4}]})"));
        ui->setViewSize(VSTGUI::CRect(0, 0, 200, 100));
        dukglue_register_global(heap, static_cast<CustomPanelItem*>(ui), "ui");
        frame = new VSTGUI::CFrame(VSTGUI::CRect(0, 0, 200, 100), nullptr);
        ASSERT_TRUE(frame->open(nullptr, VSTGUI::PlatformType::kOffscreen));
        // The frame owns the panel from here on, which is why TearDown closes the frame or forgets
        // the panel, but does not do both.
        frame->addView(ui);
        // heard, knob and fader stay globals for the tests. Knob and fader share one handler that
        // notes the value with three decimals, which hides float rounding: 0.3 reads "0.300". The
        // closing 'ok' is the script's result and shows that it ran to its end.
        ASSERT_EQ("ok", engine->run("var heard = []; var knob = ui.getControls('bindKnob')[0];"
                                    "var fader = ui.getControls('bindFader')[0];"
                                    "knob.whenChanged = fader.whenChanged = function (v) {"
                                    "  heard.push(v.toFixed(3)); };"
                                    "knob.whenRightRelease = function () { heard.push('right'); }; 'ok'",
                                    true));
    }
    // The panel goes before the instance, because it was given the engine and its script heap. The
    // inner block releases the guard before the instance is closed. If SetUp stopped before a
    // frame existed, the panel is released directly.
    void TearDown() override {
        {
            VSTGUI::UIContext::Guard guard;
            if (frame) frame->close();
            else if (ui) ui->forget();
        }
        if (effect) close(effect);
        EngineTest::TearDown();
    }
    static picojson::value json(const std::string& text) {
        picojson::value v;
        picojson::parse(v, text);
        return v;
    }
    template <class T>
    T* item(const std::string& name, size_t index = 0) {
        // Null stands for two cases: fewer matches than `index` needs, or an item of another class
        // than T.
        std::vector<CustomPanelItem*> found = ui->findControls(name);
        return found.size() > index ? dynamic_cast<T*>(found[index]) : nullptr;
    }
    void press(double x, double y, int32_t buttons = VSTGUI::kLButton) {
        VSTGUI::CPoint p(x, y);
        frame->onMouseDown(p, VSTGUI::CButtonState(buttons));
    }
    // The default keeps the left button held, which makes a move after press() a drag.
    void move(double x, double y, int32_t buttons = VSTGUI::kLButton) {
        VSTGUI::CPoint p(x, y);
        frame->onMouseMoved(p, VSTGUI::CButtonState(buttons));
    }
    void release(double x, double y, int32_t buttons = VSTGUI::kLButton) {
        VSTGUI::CPoint p(x, y);
        frame->onMouseUp(p, VSTGUI::CButtonState(buttons));
    }
    // The host's value for a parameter.
    void hostSets(int index, float value) {
        // The instance is set first and then the panel's controls for that index, so both start
        // from one value.
        engine->setParameter(index, value);
        ui->setControlValue(index, value);
    }
    // Reads the list and empties it, so a call returns what came since the one before.
    std::string heard() { return engine->run("var h = heard.join(' '); heard = []; h", true); }

    using G = Host::Gesture;
    AEffect* effect = nullptr;
    Vyk::EngineVst* engine = nullptr;
    duk_context* heap = nullptr;
    InstanceEditorListener editorSide{engine};
    TestSupport::TempDir skin;
    CustomPluginUI* ui = nullptr;
    VSTGUI::CFrame* frame = nullptr;
};

TEST_F(PanelControlsBindingTest, TheFactoryMakesTheItemsAndTheUiBindsThem) {
    VSTGUI::UIContext::Guard guard;
    auto* knob = item<Corvane::CustomKnob>("bindKnob");
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->getViewSize(), VSTGUI::CRect(0, 0, 40, 40));
    EXPECT_EQ(ui->getBoundControls(kCutoff), std::vector<CControl*>{knob});
    ASSERT_NE(item<Corvane::CustomFader>("bindFader"), nullptr);
    ASSERT_NE(item<Corvane::CustomButton>("bindRadioB"), nullptr);
    // The properties give the button no size, so it comes from one 20 x 20 frame of the strip:
    // from (30, 50) the right edge is 50 and the bottom 70.
    EXPECT_EQ(item<Corvane::CustomButton>("bindRadioB")->getViewSize(), VSTGUI::CRect(30, 50, 50, 70));
}

TEST_F(PanelControlsBindingTest, AnEndEditOnlyKnobSendsOneChangeAtTheReleaseInsideOneGesture) {
    {
        VSTGUI::UIContext::Guard guard;
        hostSets(kCutoff, 0.2f);
    }
    engine->run("knob.notifyOnEndEditOnly = true", true);
    // Cleared after the start value is set, so the record holds the drag alone.
    host.clearGestures();
    {
        VSTGUI::UIContext::Guard guard;
        press(20, 20);
        // Each move of 20 pixels adds 0.1: from 0.2 the knob passes 0.3, 0.4 and 0.5 and ends at
        // 0.6.
        for (int x : {40, 60, 80, 100}) move(x, 20);
        release(100, 20);
    }
    // The script hears all four steps; notifyOnEndEditOnly holds back just the changes meant for
    // the host.
    EXPECT_EQ("0.300 0.400 0.500 0.600", heard());
    const std::vector<G> gestures = host.gestures();
    ASSERT_EQ(gestures.size(), 3u);
    EXPECT_EQ(gestures[0], (G{audioMasterBeginEdit, kCutoff, 0.f}));
    EXPECT_EQ(gestures[1].opcode, audioMasterAutomate);
    EXPECT_NEAR(gestures[1].value, 0.6f, 1e-5f);
    EXPECT_EQ(gestures[2], (G{audioMasterEndEdit, kCutoff, 0.f}));
}

TEST_F(PanelControlsBindingTest, DraggingAtTheLimitInformsNobodyNewAndARightReleaseLeavesTheEditOpen) {
    {
        VSTGUI::UIContext::Guard guard;
        hostSets(kCutoff, 0.9f);
    }
    host.clearGestures();
    {
        VSTGUI::UIContext::Guard guard;
        press(20, 20);
        // 60 pixels would add 0.3 to the 0.9, but the knob stops at 1, and the next move keeps it
        // there.
        move(80, 20);
        move(100, 20);
        release(100, 20, VSTGUI::kRButton);
    }
    EXPECT_EQ("1.000 1.000 right", heard());
    // The second move left the value at 1, so the host gets one change although the script was
    // called twice. No end of edit follows, because the button released is not the left one that
    // began the drag.
    EXPECT_EQ(host.gestures(), (std::vector<G>{{audioMasterBeginEdit, kCutoff, 0.f}, {audioMasterAutomate, kCutoff, 1.f}}));
    VSTGUI::UIContext::Guard guard;
    EXPECT_TRUE(item<Corvane::CustomKnob>("bindKnob")->isEditing());
}

TEST_F(PanelControlsBindingTest, ControlClickResetsTheKnobToTheDefaultTheUiReports) {
    {
        VSTGUI::UIContext::Guard guard;
        hostSets(kCutoff, 0.7f);
    }
    host.clearGestures();
    {
        VSTGUI::UIContext::Guard guard;
        press(20, 20, VSTGUI::kLButton | VSTGUI::kControl);
        release(20, 20, VSTGUI::kLButton | VSTGUI::kControl);
        // The default is asked from the panel, so the test does not depend on a fixed number in
        // the content.
        EXPECT_FLOAT_EQ(item<Corvane::CustomKnob>("bindKnob")->getValue(), ui->getDefaultParameterValue(kCutoff));
    }
    const float reset = ui->getDefaultParameterValue(kCutoff);
    EXPECT_EQ(host.gestures(), (std::vector<G>{{audioMasterBeginEdit, kCutoff, 0.f},
                                               {audioMasterAutomate, kCutoff, reset},
                                               {audioMasterEndEdit, kCutoff, 0.f}}));
}

// A drag over the whole fader: the host hears the positions the fader moves
// to, each of the five but the one it held before.
TEST_F(PanelControlsBindingTest, AFaderWithFiveStepsSendsOnlyItsFivePositions) {
    host.clearGestures();
    float before = -1.f;
    {
        VSTGUI::UIContext::Guard guard;
        // A fader not set yet holds its lowest value.
        before = std::max(0.f, item<Corvane::CustomFader>("bindFader")->getValue());
        // The fader spans x 50 to 150, so 52 to 148 runs nearly from end to end, and moves of 4
        // pixels are much finer than its five positions.
        press(52, 10);
        for (int x = 52; x <= 148; x += 4) move(x, 10);
        release(148, 10);
    }
    // A set drops repeats, so this checks which positions were sent, not how often. Exact
    // comparison works because quarters have no rounding error in binary.
    std::set<float> automated;
    for (const G& g : host.gestures())
        if (g.opcode == audioMasterAutomate) {
            EXPECT_EQ(g.index, kResonance);
            automated.insert(g.value);
        }
    std::set<float> positions{0.f, 0.25f, 0.5f, 0.75f, 1.f};
    // Erasing one entry also proves that the old value was one of the five positions. With 0
    // before, the values 0.25, 0.5, 0.75 and 1 remain to be sent.
    EXPECT_EQ(positions.erase(before), 1u) << before;
    EXPECT_EQ(automated, positions);
    const std::vector<G> gestures = host.gestures();
    EXPECT_EQ(gestures.front(), (G{audioMasterBeginEdit, kResonance, 0.f}));
    EXPECT_EQ(gestures.back(), (G{audioMasterEndEdit, kResonance, 0.f}));
}

TEST_F(PanelControlsBindingTest, ARadioGroupSwitchesTheOtherBoundButtonOffAtTheHostToo) {
    {
        VSTGUI::UIContext::Guard guard;
        hostSets(kFirstButton, 1.f);
        // Frame 1 is shown while the button is on and frame 0 while it is off.
        ASSERT_EQ(item<Corvane::CustomButton>("bindRadioA")->getCurrentFrame(), 1);
    }
    host.clearGestures();
    {
        VSTGUI::UIContext::Guard guard;
        // (40, 60) is the middle of bindRadioB. The click is on that button alone, yet the
        // parameter of bindRadioA is sent as well, as 0 and before the 1 of the clicked button,
        // inside the one gesture of the clicked button.
        press(40, 60);
        release(40, 60);
        EXPECT_EQ(item<Corvane::CustomButton>("bindRadioA")->getCurrentFrame(), 0);
        EXPECT_EQ(item<Corvane::CustomButton>("bindRadioB")->getCurrentFrame(), 1);
    }
    // The host never keeps two buttons of the group on.
    EXPECT_EQ(host.gestures(), (std::vector<G>{{audioMasterBeginEdit, kSecondButton, 0.f},
                                               {audioMasterAutomate, kFirstButton, 0.f},
                                               {audioMasterAutomate, kSecondButton, 1.f},
                                               {audioMasterEndEdit, kSecondButton, 0.f}}));
}

}  // namespace
