// Vector knobs: drawing at several values and variants, arc angles, drags,
// fine drags, resets, the listener and the host's edit gestures.

#include "../SkinFixture.h"

#include "platform/vstgui/cframe.h"
#include "support/GoldenImage.h"
#include "vstguicontrols/controls/vectorKnob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;

namespace {

using Knob = VectorKnob<CustomClassName>;

// Keeps the listener calls in the order they arrive, so comparing the whole log checks order and
// count as well as values. Values are logged in rounded thousandths: 0.55 becomes "value 550".
// Without the added 0.5, a float just under 0.55 would be cut down to 549.
struct Recorder : CControlListener {
    void valueChanged(CControl* c) override { log.push_back("value " + std::to_string(int(c->getValue() * 1000 + 0.5))); }
    void controlBeginEdit(CControl*) override { log.push_back("begin"); }
    void controlEndEdit(CControl*) override { log.push_back("end"); }
    std::vector<std::string> log;
};

// The frame's editor: where the host's gestures start.
struct RecordingEditor : VSTGUIEditorInterface {
    // The index logged is the control's tag, so a knob built with tag 9 shows up as "host begin
    // 9".
    void beginEdit(int32_t index) override { log.push_back("host begin " + std::to_string(index)); }
    void endEdit(int32_t index) override { log.push_back("host end " + std::to_string(index)); }
    std::vector<std::string> log;
};

// The hover record repeats the geometry of the normal one and changes only the disc, arc and mark
// colours. One pixel offset within a cell can therefore probe either state; changing an inset or
// width in one record alone would break that.
const char* const kKnobSkin =
    "CustomClass.size = 40x40\n"
    "CustomClass.discBackgroundColor = #303840\nCustomClass.discFrameColor = #101010\n"
    "CustomClass.discLineWidth = 2\nCustomClass.discInsetX = 4\nCustomClass.discInsetY = 4\n"
    "CustomClass.arcColor = #E07030\nCustomClass.arcLineWidth = 3\nCustomClass.arcInsetX = 2\nCustomClass.arcInsetY = 2\n"
    "CustomClass.markColor = #FFFFFF\nCustomClass.markWidth = 2\nCustomClass.markLength = 12\n"
    "CustomClass.markLengthCoeff = 0.5\n"
    "CustomClass.discBackgroundColor.hover = #404C58\nCustomClass.discFrameColor.hover = #101010\n"
    "CustomClass.discLineWidth.hover = 2\nCustomClass.discInsetX.hover = 4\nCustomClass.discInsetY.hover = 4\n"
    "CustomClass.arcColor.hover = #30C0E0\nCustomClass.arcLineWidth.hover = 3\n"
    "CustomClass.arcInsetX.hover = 2\nCustomClass.arcInsetY.hover = 2\n"
    "CustomClass.markColor.hover = #FFFF00\nCustomClass.markWidth.hover = 2\nCustomClass.markLength.hover = 12\n"
    "CustomClass.markLengthCoeff.hover = 0.5\n";

// Mouse handlers are called directly on the view, so the tests need no window. Each helper copies
// its coordinates into a local point because the handlers take it by non-const reference.
class KnobFixture : public SkinTesting::SkinTest {
protected:
    static CMouseEventResult press(CView* v, double x, double y, int32_t buttons = kLButton) {
        CPoint p(x, y);
        return v->onMouseDown(p, CButtonState(buttons));
    }
    // The left button stays in the default state, which makes the move a drag step instead of a
    // plain hover.
    static CMouseEventResult move(CView* v, double x, double y, int32_t buttons = kLButton) {
        CPoint p(x, y);
        return v->onMouseMoved(p, CButtonState(buttons));
    }
    static CMouseEventResult release(CView* v, double x, double y, int32_t buttons = kLButton) {
        CPoint p(x, y);
        return v->onMouseUp(p, CButtonState(buttons));
    }
};
using GuiKnobTest = KnobFixture;
using KnobTest = KnobFixture;

// Five 40-pixel cells share one 200-pixel canvas. Subtract 40 times the knob's index from an x
// coordinate below to get the position inside its cell: x 140 is 20 in knob 3.
TEST_F(GuiKnobTest, KnobsDrawDiscArcAndMarkAtTheirValues) {
    writeSkin("skin.properties", kKnobSkin);
    openSkin();
    COffscreenContext* canvas = GuiTest::whiteCanvas(200, 40);
    const float values[] = {0.f, 0.25f, 0.5f, 1.f};
    std::vector<Knob*> knobs;
    for (int i = 0; i < 5; ++i) {
        auto* knob = new Knob(nullptr, i);
        knob->setViewSize(CRect(40 * i, 0, 40 * i + 40, 40));
        knob->setValue(i < 4 ? values[i] : 0.75f);
        if (i == 4) {
            CPoint p;
            // Hover comes from the enter event alone; the point passed is just a default one and
            // plays no part in choosing the knob.
            knob->onMouseEntered(p, CButtonState());  // the last one hovered
        }
        knob->draw(canvas);
        knobs.push_back(knob);
    }
    // The canvas owns this bitmap, so every pixel check has to come before the canvas is released.
    CBitmap* image = canvas->getBitmap();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/knob_values", 6, 4));
    const CColor arc(0xE0, 0x70, 0x30), hoverArc(0x30, 0xC0, 0xE0);
    // The arc's ring at the top (value 0.5) is lit from 0.5 up, not below.
    EXPECT_NE(GuiTest::pixel(image, 20, 3), arc);        // value 0
    // Value 0.25 puts the arc's end 75 degrees left of the top. The lit part runs from 150 to 75
    // degrees on that side, which covers 9 o'clock at 90, while 3 o'clock lies beyond it.
    EXPECT_EQ(GuiTest::pixel(image, 43, 20), arc);       // 0.25: the ring at 9 o'clock
    EXPECT_NE(GuiTest::pixel(image, 77, 20), arc);       // but not at 3 o'clock
    EXPECT_EQ(GuiTest::pixel(image, 140, 3), arc);       // 1: the top
    EXPECT_EQ(GuiTest::pixel(image, 180, 3), hoverArc);  // hover record
    // The disc fill inside, the mark pointing at the value.
    EXPECT_EQ(GuiTest::pixel(image, 20, 30), CColor(0x30, 0x38, 0x40));
    EXPECT_EQ(GuiTest::pixel(image, 100, 12), kWhiteCColor);  // value 0.5 points up
    EXPECT_EQ(GuiTest::pixel(image, 180, 30), CColor(0x40, 0x4C, 0x58));
    // These knobs were not added to a frame, so the test holds their references and must release
    // them itself.
    for (Knob* k : knobs)
        k->forget();
    canvas->forget();
}

TEST_F(KnobTest, ANewKnobWithoutColoursDrawsNothingVisible) {
    writeSkin("skin.properties", "CustomClass.size = 30x30\n");
    openSkin();
    auto* knob = new Knob(nullptr, 0);
    knob->setValue(0.7f);
    COffscreenContext* canvas = GuiTest::whiteCanvas(30, 30);
    knob->draw(canvas);
    EXPECT_TRUE(GuiTest::inkBounds(canvas->getBitmap(), kWhiteCColor, 0).isEmpty());
    // Drawing settles the changed value even though no colour was set and nothing became visible.
    EXPECT_FALSE(knob->isDirty());
    canvas->forget();
    knob->forget();
}

// Angles count anticlockwise from the top, and a value sits at 150 - 300 * value: 0 gives 150,
// 0.25 gives 75, 1 gives -150. From-min arcs join that angle to 150, bipolar arcs join it to the
// top, written as 0 or 360, and segments reach 2 degrees to either side of it.
TEST_F(KnobTest, ArcAnglesFollowModeAndValue) {
    writeSkin("skin.properties", "CustomClass.size = 30x30\n");
    openSkin();
    auto* knob = new Knob(nullptr, 0);
    EXPECT_EQ(knob->getStartAngle(), 210.f);  // until the first value: the whole sweep
    EXPECT_EQ(knob->getEndAngle(), 150.f);
    const struct {
        KnobArcData::KnobMode mode;
        float value;
        float start;
        float end;
    } cases[] = {
        {KnobArcData::KNOB_MODE_FROM_MIN, 0.f, 150.f, 150.f},
        {KnobArcData::KNOB_MODE_FROM_MIN, 1.f, -150.f, 150.f},
        {KnobArcData::KNOB_MODE_BIPOLAR, 0.5f, 0.f, 0.f},
        {KnobArcData::KNOB_MODE_BIPOLAR, 0.25f, 360.f, 75.f},
        {KnobArcData::KNOB_MODE_BIPOLAR, 0.75f, -75.f, 0.f},
        {KnobArcData::KNOB_MODE_SEGMENT, 0.5f, -2.f, 2.f},
    };
    // One knob serves all the rows, so each result must be free of the previous mode. The segment
    // row has to stay last, because the unknown-mode check after the loop expects its start angle
    // of -2.
    for (const auto& c : cases) {
        knob->setMode(c.mode);
        knob->setValue(c.value);
        EXPECT_FLOAT_EQ(knob->getStartAngle(), c.start) << c.mode << " " << c.value;
        EXPECT_FLOAT_EQ(knob->getEndAngle(), c.end) << c.mode << " " << c.value;
    }
    knob->setMode(KnobArcData::KnobMode(5));  // an unknown mode keeps the angles
    knob->setValue(0.1f);
    EXPECT_FLOAT_EQ(knob->getStartAngle(), -2.f);
    // Values are stored as they are; only drags clamp.
    knob->setValue(1.7f);
    // The default range ends at 1, yet 1.7 survives, and the text below shows it times 100.
    EXPECT_FLOAT_EQ(knob->getValue(), 1.7f);
    char text[16];
    EXPECT_TRUE(knob->getText(text));
    EXPECT_STREQ(text, "170");
    EXPECT_FALSE(knob->onWheel(CPoint(1, 1), 1.f, CButtonState()));
    EXPECT_EQ(knob->newCopy(), nullptr);
    EXPECT_TRUE(knob->isTypeOf("VectorKnob"));
    knob->forget();
}

// With the default 100 steps a pixel is worth 0.01 of the range, and right and up both add. The
// diagonal of 10 and 10 gives 0.2, Shift turns 50 pixels into 0.05, and 300 to the left would
// reach -2.5 before the clamp to 0.
TEST_F(KnobTest, DragsMoveTheValueByStepsOfTheRange) {
    writeSkin("skin.properties",
              "CustomClass.size = 40x40\n"
              "DragBox.size = 40x40\nDragBox.dragDirection = 0\n"
              "TextLink.size = 40x40\nTextLink.dragDirection = 7\nTextLink.dragScale = 2\n");
    openSkin();
    const struct {
        const char* name;
        int kind;  // 0 both directions, 1 horizontal only, 2 no direction
        double dx, dy;
        int32_t buttons;
        bool inverted;
        float expected;
    } cases[] = {
        {"right 10", 0, 10, 0, kLButton, false, 0.6f},
        {"up 20", 0, 0, -20, kLButton, false, 0.7f},
        {"diagonal", 0, 10, -10, kLButton, false, 0.7f},
        {"left far: clamped", 0, -300, 0, kLButton, false, 0.f},
        {"shift: a tenth", 0, 50, 0, kLButton | kShift, false, 0.55f},
        {"inverted", 0, 10, 0, kLButton, true, 0.4f},
        {"horizontal only, vertical drag", 1, 0, -30, kLButton, false, 0.5f},
        {"horizontal only, diagonal drag", 1, 20, -10, kLButton, false, 0.8f},
        {"no direction admitted", 2, 30, -30, kLButton, false, 0.5f},
    };
    // A new knob per row keeps drag state from leaking between cases. The template argument
    // selects the skin class, and with it the drag direction setting under test.
    for (const auto& c : cases) {
        AbstractBitmapBox* box = nullptr;
        VectorKnobBase* knob = nullptr;
        if (c.kind == 0)
            knob = new Knob(nullptr, 0);
        else if (c.kind == 1)
            knob = new VectorKnob<DragBoxName>(nullptr, 0);
        else
            knob = new VectorKnob<TextLinkName>(nullptr, 0);
        box = knob;
        knob->setValue(0.5f);
        if (c.inverted)
            knob->setDirection(KnobArcData::KNOB_DIRECTION_INVERTED);
        // Press and move count as handled even when the skin admits no direction; only the value
        // shows that the drag had no effect.
        EXPECT_EQ(press(knob, 20, 20, c.buttons), kMouseEventHandled) << c.name;
        EXPECT_EQ(move(knob, 20 + c.dx, 20 + c.dy, c.buttons), kMouseEventHandled) << c.name;
        EXPECT_NEAR(knob->getValue(), c.expected, 1e-5) << c.name;
        release(knob, 20 + c.dx, 20 + c.dy);
        box->forget();
    }
}

TEST_F(KnobTest, ResolutionAndRangeNeverDivideByZero) {
    writeSkin("skin.properties", "CustomClass.size = 40x40\n");
    openSkin();
    auto* knob = new Knob(nullptr, 0);
    knob->setValue(0.2f);
    // Zero steps must act like one: a single pixel then adds the whole range, 0.2 + 1 = 1.2, which
    // is clamped to 1.
    knob->setResolutionSteps(0);
    press(knob, 20, 20);
    move(knob, 21, 20);
    EXPECT_FLOAT_EQ(knob->getValue(), 1.f);  // one whole range per pixel, clamped
    release(knob, 21, 20);
    // An empty range clamps every drag to its one value.
    knob->setResolutionSteps(100);
    // Raising the minimum before lowering the maximum keeps the range from being inverted in
    // between.
    knob->setMin(0.3f);
    knob->setMax(0.3f);
    press(knob, 20, 20);
    move(knob, 40, 20);
    EXPECT_FLOAT_EQ(knob->getValue(), 0.3f);
    release(knob, 40, 20);
    knob->forget();
}

TEST_F(KnobTest, ControlClickResetsWithAtMostOneNotification) {
    writeSkin("skin.properties", "CustomClass.size = 40x40\n");
    openSkin();
    Recorder listener;
    auto* knob = new Knob(&listener, 4);
    knob->setDefaultValue(0.25f);
    knob->setValue(0.8f);
    // This result tells the caller that no move or release will follow, so the reset has to open
    // and close its gesture within the press.
    EXPECT_EQ(press(knob, 20, 20, kLButton | kControl), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_FLOAT_EQ(knob->getValue(), 0.25f);
    EXPECT_EQ(listener.log, (std::vector<std::string>{"begin", "value 250", "end"}));
    listener.log.clear();
    press(knob, 20, 20, kLButton | kControl);  // already at the default: no empty gesture
    EXPECT_EQ(listener.log, (std::vector<std::string>{}));
    listener.log.clear();
    knob->setNotifyOnEndEditOnly(true);
    // Moves the value off the default again, since a reset without a change logs nothing. setValue
    // itself does not notify: the log below holds only the reset's entries.
    knob->setValue(0.9f);
    press(knob, 20, 20, kLButton | kControl);
    EXPECT_EQ(listener.log, (std::vector<std::string>{"begin", "value 250", "end"}));
    // Without the left button a press is not the knob's.
    EXPECT_EQ(press(knob, 20, 20, kRButton), kMouseEventNotHandled);
    knob->forget();
}

TEST_F(KnobTest, EditsReachTheListenerAndTheHostsGestures) {
    writeSkin("skin.properties", "CustomClass.size = 40x40\nCustomClass.mouseableAreaInset = 3x10\n");
    openSkin();
    // The editor and the listener are declared before the frame and outlive it, as the frame and
    // knob keep plain pointers to them.
    RecordingEditor editor;
    Recorder listener;
    auto* frame = new CFrame(CRect(0, 0, 100, 100), &editor);
    auto* knob = new Knob(&listener, 9);
    // The frame takes over the knob's reference, so releasing the frame at the end also releases
    // the knob. Being in the frame is also what connects the knob to the editor.
    frame->addView(knob);
    EXPECT_EQ(knob->getMouseableArea(), CRect(3, 3, 37, 37));
    knob->setValue(0.5f);
    press(knob, 20, 20);
    move(knob, 25, 20);
    move(knob, 25, 20);  // same place: nothing
    move(knob, 30, 20);
    release(knob, 30, 20);
    // Five pixels give 0.55 and ten give 0.6, both measured from the press. The host sees one
    // gesture around the whole drag, not one per value.
    EXPECT_EQ(listener.log, (std::vector<std::string>{"begin", "value 550", "value 600", "end"}));
    EXPECT_EQ(editor.log, (std::vector<std::string>{"host begin 9", "host end 9"}));

    // Notified once, at the end of the edit.
    listener.log.clear();
    editor.log.clear();
    knob->setNotifyOnEndEditOnly(true);
    // Starts from the 0.6 left by the first drag. The step to 0.62 stays silent and only the final
    // 0.64 is reported, just before the end.
    press(knob, 20, 20);
    move(knob, 22, 20);
    move(knob, 24, 20);
    release(knob, 24, 20);
    EXPECT_EQ(listener.log, (std::vector<std::string>{"begin", "value 640", "end"}));
    EXPECT_EQ(editor.log, (std::vector<std::string>{"host begin 9", "host end 9"}));

    // A click and a double-click that move nothing open no gesture: the
    // host records no empty edits.
    listener.log.clear();
    editor.log.clear();
    // The gesture opens at the first change of value, not at the press, so pressing and releasing
    // in place must leave both logs empty.
    for (int32_t buttons : {int32_t(kLButton), int32_t(kLButton), int32_t(kLButton | kDoubleClick)}) {
        press(knob, 20, 20, buttons);
        release(knob, 20, 20);
    }
    EXPECT_EQ(listener.log, (std::vector<std::string>{}));
    EXPECT_EQ(editor.log, (std::vector<std::string>{}));
    EXPECT_FALSE(knob->isEditing());
    frame->forget();
}

TEST_F(KnobTest, SecondaryArcHandlesCatchPressesWhereTheyWereDrawn) {
    writeSkin("skin.properties",
              "CustomClass.size = 40x40\nCustomClass.secondaryArcLineWidth = 2\n"
              "CustomClass.secondaryArcHandleStartLength = 4\nCustomClass.secondaryArcColor = #00FF00\n");
    openSkin();
    auto* knob = new Knob(nullptr, 0);
    knob->setSecondaryArcStart(0.5f);
    knob->setSecondaryArcEnd(1.f);
    COffscreenContext* canvas = GuiTest::whiteCanvas(40, 40);
    // Drawing stores the handle's position in the arc data, and the press is tested against that.
    // The draw must come first; the canvas is no longer needed afterwards.
    knob->draw(canvas);
    canvas->forget();
    // The start handle is at the top: from radius 20 to 24, midpoint 22 above the centre.
    const CPoint handle = knob->getArcData().secondaryArcStartHandle;
    EXPECT_NEAR(handle.x, 20, 1e-3);
    EXPECT_NEAR(handle.y, -2, 1e-3);
    // The handle's midpoint lies at y -2, above the view's own top edge, and this press lands 2
    // pixels below it.
    press(knob, 20, 0);
    EXPECT_EQ(knob->getArcData().dragTarget, 1);
    // Ten pixels right add 0.1 as in an ordinary drag, but the sum goes to the grabbed arc start:
    // 0.5 becomes 0.6.
    move(knob, 30, 0);
    EXPECT_NEAR(knob->getSecondaryArcStart(), 0.6f, 1e-5);
    EXPECT_FLOAT_EQ(knob->getValue(), 0.f);  // the value stays
    release(knob, 30, 0);
    knob->forget();
}

}  // namespace
