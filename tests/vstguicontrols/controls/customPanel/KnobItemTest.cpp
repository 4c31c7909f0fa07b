// "Knob" items made by scripts and handed to the scripted UI: size from
// the skin, per-name look records and their variants, drags through the
// frame with the host's gestures, the reset gesture, release callbacks, the
// secondary arc and the look of the three arc modes.

#include "ItemScriptFixture.h"

#include "support/GoldenImage.h"

#include "vstguicontrols/controls/customPanel/customKnob.h"

#include "platform/vstgui/cframe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;
using namespace PanelItemTesting;

namespace {

using KnobItemTest = ItemScriptFixture;
using GuiKnobItemTest = ItemScriptFixture;

using Log = std::vector<std::string>;

// Each row's rectangle follows from its skin record. A filmstrip gives its width and its height
// divided by the frame count, so 4800 / 100 makes dial 48 high, and position moves the result to
// (5, 6).
TEST_F(KnobItemTest, SizeComesFromTheFilmstripOrThePositionAndSize) {
    writeSkin("strip.png", SkinTesting::pngBytes(48, 4800));
    // At 30 by 90 this strip tells the frame counts apart: three frames give 30 by 30, while one
    // gives the full 90 in height.
    writeSkin("short.png", SkinTesting::pngBytes(30, 90));
    start("dial.backgroundBitmap = strip.png\ndial.numFrames = 100\ndial.position = (5, 6)\n"
          "plain.position = (7, 8)\nplain.size = 20x30\n"
          "noFrames.backgroundBitmap = short.png\nnoFrames.numFrames = 0\n"
          "negative.backgroundBitmap = short.png\nnegative.numFrames = -3\n"
          "three.backgroundBitmap = short.png\nthree.numFrames = 3\n");
    // The name bare has no keys in the skin at all. Its row pins the fallback of a 1 by 1
    // rectangle at the origin with one frame.
    const struct {
        const char* name;
        CRect rect;
        int frames;
    } cases[] = {
        {"dial", CRect(5, 6, 53, 54), 100},
        {"plain", CRect(7, 8, 27, 38), 1},
        {"bare", CRect(0, 0, 1, 1), 1},
        // Fewer than one frame counts as one: the whole strip, one frame.
        {"noFrames", CRect(0, 0, 30, 90), 1},
        {"negative", CRect(0, 0, 30, 90), 1},
        {"three", CRect(0, 0, 30, 30), 3},
    };
    for (const auto& c : cases) {
        // The global k is rebound in each round, so itemOf below resolves the knob made for this
        // row and not an earlier one.
        ASSERT_EQ("ok", eval(std::string("var k = new Knob('") + c.name + "', -1); ui.addView(k); 'ok'")) << c.name;
        auto* knob = itemOf<CustomKnob>("k");
        EXPECT_EQ(knob->getViewSize(), c.rect) << c.name;
        EXPECT_EQ(knob->getNumFrames(), c.frames) << c.name;
    }
}

TEST_F(KnobItemTest, SkinSettingsReplaceWhatAScriptSetBeforeTheKnobJoinedItsPanel) {
    start("pan.bipolar = true\npan.numSteps = 50\nslow.numSteps = 0\nslow.hasHover = false\n");
    // Each knob gets mode 2 before it joins. The skin has no bipolar key for slow, and its mode
    // still drops to 0 on joining, so a missing key overwrites the script's choice as well.
    EXPECT_EQ("2 0", eval("var p = new Knob('pan', -1); p.knobMode = 2; var before = p.knobMode;"
                          "var s = new Knob('slow', -1); s.knobMode = 2; ui.addView(s); before + ' ' + s.knobMode"));
    // The record for pan says bipolar, which turns the script's 2 into mode 1 at the moment of
    // addView.
    EXPECT_EQ("1", eval("ui.addView(p); p.knobMode"));
    EXPECT_EQ(itemOf<CustomKnob>("p")->getResolutionSteps(), 50);
    // No steps would make the drag meaningless: the default 200 stays.
    EXPECT_EQ(itemOf<CustomKnob>("s")->getResolutionSteps(), 200);
    // An unknown arc mode is refused and the mode stays.
    EXPECT_EQ("threw Error: knobMode must be 0, 1 or 2, not 5", eval("p.knobMode = 5"));
    // Read in a separate script run, this shows that the refused 5 left mode 1 from the skin in
    // place.
    EXPECT_EQ("1", eval("p.knobMode"));
}

TEST_F(KnobItemTest, VariantRecordsReadOwnKeysAloneAndFallBackOnlyForColoursFontsAndTheStrip) {
    // The records differ on purpose: hover owns a colour but no width, big owns a width but no
    // colour, and base supplies keys that volume lacks in any form. Each lookup rule below rests
    // on one of these gaps.
    start("volume.arcColor = #102030\nvolume.arcColor.hover = #405060\n"
          "volume.markColor = #708090\n"
          "volume.arcLineWidth = 4\nvolume.markLength = 9\n"
          "volume.arcLineWidth.big = 6\n"
          "base.discLineWidth = 3\nbase.textColor = #0A0B0C\nvolume.template = base\n");
    ASSERT_EQ("ok", eval("var k = new Knob('volume', -1); ui.addView(k); 'ok'"));
    auto* knob = itemOf<CustomKnob>("k");
    // Records are asked for by variant. The built-in ones go by constant, and a name found just in
    // the skin, such as big, goes by its text.
    const auto* normal = knob->getProperties(VARIANT_NONE);
    const auto* hover = knob->getProperties(VARIANT_HOVER);
    const auto* big = knob->getProperties("big");
    // Falls back: the variant's own key over the plain one.
    EXPECT_EQ(normal->arcColor, CColor(0x10, 0x20, 0x30));
    EXPECT_EQ(hover->arcColor, CColor(0x40, 0x50, 0x60));
    // There is no markColor.hover key, so the colour comes from the plain markColor.
    EXPECT_EQ(hover->markColor, CColor(0x70, 0x80, 0x90));
    EXPECT_EQ(big->arcColor, CColor(0x10, 0x20, 0x30));
    // Keys with a default: a variant without its own key has the default,
    // not the "default" record's value.
    EXPECT_EQ(normal->arcLineWidth, 4);
    // The plain width is 4, yet hover gets 1. A skin that wants the same width in a variant has to
    // repeat the key for it.
    EXPECT_EQ(hover->arcLineWidth, 1);
    EXPECT_EQ(big->arcLineWidth, 6);
    EXPECT_EQ(normal->markLength, 9);
    EXPECT_EQ(hover->markLength, 1);
    // The template serves as the default of both kinds of key.
    EXPECT_EQ(normal->discLineWidth, 3);
    // Neither textColor.hover nor a plain volume.textColor exists, so the lookup goes on to the
    // template's base.textColor.
    EXPECT_EQ(hover->textColor, CColor(0x0A, 0x0B, 0x0C));
    // Colours without any key: the store's default, opaque magenta.
    EXPECT_EQ(normal->secondaryArcColor, GuiProperties::getDefaultValue<CColor>());
}

// Knobs of one name share a property record, so a script write through one of them is seen by its
// siblings. Code that changes a width for a single knob would therefore change the others too.
TEST_F(KnobItemTest, ArcLineWidthWrittenOnOneKnobChangesEveryKnobOfThatNameInDefaultOnly) {
    start("volume.arcLineWidth = 2\nother.arcLineWidth = 2\n");
    // The reads are ordered to catch the sharing: b gives 2 before the write and 3 after it,
    // though a was the one assigned. The knob named other keeps its own 2.
    EXPECT_EQ("2 3 3 2", eval("var a = new Knob('volume', -1), b = new Knob('volume', -1), c = new Knob('other', -1);"
                              "ui.addView(a); ui.addView(b); ui.addView(c); var before = b.arcLineWidth;"
                              "a.arcLineWidth = 3; before + ' ' + a.arcLineWidth + ' ' + b.arcLineWidth + ' ' +"
                              "c.arcLineWidth"));
    auto* b = itemOf<CustomKnob>("b");
    EXPECT_EQ(b->getProperties(VARIANT_NONE)->arcLineWidth, 3);
    // The write went into the plain record, so hover still has its default of 1 and would be drawn
    // with that width.
    EXPECT_EQ(b->getProperties(VARIANT_HOVER)->arcLineWidth, 1);
    // The secondary arc width starts at 0 without a skin key. Here b is read before a is written,
    // so the 0 and the 5 come from the same shared record.
    EXPECT_EQ("0 5", eval("var w = b.secondaryArcLineWidth; a.secondaryArcLineWidth = 5; w + ' ' +"
                          "b.secondaryArcLineWidth"));
}

TEST_F(KnobItemTest, EndEditOnlyDragSendsOneHostChangeAtTheReleaseInsideOneGesture) {
    start("volume.position = (10, 10)\nvolume.size = 40x40\n");
    // The flag notifyOnEndEditOnly holds back the host, not the script: whenChanged still runs for
    // each move while the host change waits for the release.
    ASSERT_EQ("ok", eval("var k = new Knob('volume', 3); ui.addView(k); k.notifyOnEndEditOnly = true;"
                         "k.whenChanged = function (v) { log('changed ' + v.toFixed(3)); };"
                         "k.whenRelease = function () { log('release'); }; 'ok'"));
    auto* knob = itemOf<CustomKnob>("k");
    // The knob is tied to parameter 3 with a start value of 0.2, the base that the drag steps
    // below are added to.
    bind(knob, 3, 0.2f);
    ASSERT_FLOAT_EQ(knob->getValue(), 0.2f);
    // 200 steps over the range: 20 pixels are a tenth.
    press(30, 30);
    // The knob's right edge is at x 50, so these moves run past it. The drag has to keep following
    // the pointer outside the knob's rectangle.
    for (int x : {50, 70, 90, 110}) move(x, 30);
    release(110, 30);
    // Order matters here: whenRelease runs before the single host change, and the host change
    // falls between begin and end so that the host records it as part of the gesture.
    EXPECT_EQ(sharedLog(), (Log{"begin 3", "changed 0.300", "changed 0.400", "changed 0.500", "changed 0.600",
                                "release", "host 0.600", "end 3"}));
}

TEST_F(KnobItemTest, DraggingOnAtTheLimitRaisesWhenChangedButInformsNobodyElse) {
    start("volume.size = 40x40\n");
    ASSERT_EQ("ok", eval("var k = new Knob('volume', 3); ui.addView(k);"
                         "k.whenChanged = function (v) { log('changed ' + v.toFixed(3)); }; 'ok'"));
    auto* knob = itemOf<CustomKnob>("k");
    // Starting at 0.9 leaves a tenth of the range, or 20 pixels, before the limit.
    bind(knob, 3, 0.9f);
    press(20, 20);
    // Sixty pixels would add 0.3 and give 1.2, which is clamped to 1.
    move(80, 20);   // beyond the end: 1
    move(100, 20);  // further on: 1 again
    release(100, 20);
    // The second move yields 1 again, so the host gets no repeat, but whenChanged runs once per
    // move. Without notifyOnEndEditOnly the host is told before the script.
    EXPECT_EQ(sharedLog(), (Log{"begin 3", "host 1.000", "changed 1.000", "changed 1.000", "end 3"}));
    // With change notifications off the script hears nothing, the host still does.
    sharedLog().clear();
    eval("k.wantChangesNotifications = false");
    press(20, 20);
    // Twenty pixels to the left take a tenth off the 1.0 left by the first drag, which gives the
    // 0.900 below.
    move(0, 20);
    release(0, 20);
    EXPECT_EQ(sharedLog(), (Log{"begin 3", "host 0.900", "end 3"}));
}

TEST_F(KnobItemTest, ControlClickResetsToTheParameterDefaultOrTheControlsOwn) {
    start("bound.size = 40x40\nfree.position = (50, 0)\nfree.size = 40x40\n");
    // The two knobs take different reset sources: b has a parameter, so its default comes from the
    // UI, and f has the tag -1 and falls back on its own defaultValue.
    ASSERT_EQ("ok", eval("var b = new Knob('bound', 4), f = new Knob('free', -1); ui.addView(b); ui.addView(f);"
                         "f.defaultValue = 0.125;"
                         "b.whenChanged = f.whenChanged = function (v) { log('changed ' + v.toFixed(3)); }; 'ok'"));
    auto* bound = itemOf<CustomKnob>("b");
    auto* free = itemOf<CustomKnob>("f");
    // The default 0.35 differs from the bound value of 0.8, so a reset that did nothing would
    // show.
    ui->defaults[4] = 0.35f;
    bind(bound, 4, 0.8f);
    free->setValue(0.9f);
    press(20, 20, kLButton | kControl);
    release(20, 20, kLButton | kControl);
    EXPECT_FLOAT_EQ(bound->getValue(), 0.35f);
    // A reset counts as a full edit for the host: the change is wrapped in begin and end like a
    // drag.
    EXPECT_EQ(sharedLog(), (Log{"begin 4", "host 0.350", "changed 0.350", "end 4"}));
    sharedLog().clear();
    // The knob named free starts at x 50, so a press at 70 lands on it and not on its neighbour.
    press(70, 20, kLButton | kControl);
    EXPECT_FLOAT_EQ(free->getValue(), 0.125f);
    EXPECT_EQ(scriptLines(), (Log{"changed 0.125"}));
}

TEST_F(KnobItemTest, ARightReleaseRaisesWhenRightReleaseAndLeavesTheEditOpen) {
    start("volume.size = 40x40\n");
    // The click, right click and drag callbacks all log never. Since the logs below lack that
    // word, the press, the move and both releases are shown to leave these three alone.
    ASSERT_EQ("ok", eval("var k = new Knob('volume', 2); ui.addView(k);"
                         "k.whenRightRelease = function (x, y) { log('right ' + x + ' ' + y); };"
                         "k.whenRelease = function () { log('left'); };"
                         "k.whenClick = k.whenRightClick = k.whenDrag = function () { log('never'); }; 'ok'"));
    auto* knob = itemOf<CustomKnob>("k");
    bind(knob, 2);
    press(20, 20);
    // Ten pixels of 200 steps add 0.05 to a start value of 0.
    move(30, 20);
    // The button state names the right button although the drag began with the left one. The knob
    // reports the position to the script but sends no end to the host.
    release(30, 20, kRButton);
    EXPECT_EQ(sharedLog(), (Log{"begin 2", "host 0.050", "right 30 20"}));
    EXPECT_TRUE(knob->isEditing());
    // The left release that follows ends it.
    CPoint where(30, 20);
    // The event goes straight to the knob instead of through the fixture's release, and it must
    // still close the gesture left open above.
    EXPECT_EQ(knob->onMouseUp(where, CButtonState(kLButton)), kMouseEventHandled);
    EXPECT_EQ(sharedLog(), (Log{"begin 2", "host 0.050", "right 30 20", "left", "end 2"}));
    EXPECT_FALSE(knob->isEditing());
}

TEST_F(KnobItemTest, SecondaryArcEndsRaiseTheirCallbacksFromScriptsAndHandles) {
    // The skin gives the start handle a length but leaves out secondaryArcLineWidth, which
    // therefore starts at 0. This lets the test switch grabbing on and off from the script.
    start("volume.size = 40x40\nvolume.secondaryArcHandleStartLength = 4\nvolume.hasHover = false\n"
          "volume.secondaryArcInsetX = 8\nvolume.secondaryArcInsetY = 8\nvolume.secondaryArcColor = #00FF00\n"
          "volume.secondaryArcHandleStartColor = #FF0000\n");
    ASSERT_EQ("ok", eval("var k = new Knob('volume', -1); ui.addView(k);"
                         "k.whenSecondaryArcStartChanged = function (v) { log('start ' + v.toFixed(2)); };"
                         "k.whenSecondaryArcEndChanged = function (v) { log('end ' + v.toFixed(2)); }; 'ok'"));
    // Without a secondary arc width the handles cannot be grabbed, but
    // scripts still move the ends.
    EXPECT_EQ("0.25 0.75", eval("k.secondaryArcStart = 0.25; k.secondaryArcEnd = 0.75;"
                                "k.secondaryArcStart + ' ' + k.secondaryArcEnd"));
    // The two assignments each raise the callback of their own end, in the order in which the
    // script made them.
    EXPECT_EQ(sharedLog(), (Log{"start 0.25", "end 0.75"}));
    auto* knob = itemOf<CustomKnob>("k");
    // The main value of 0.5 is the baseline that shows which of the two, value or arc end, a later
    // drag moves.
    knob->setValue(0.5f);
    COffscreenContext* canvas = GuiTest::whiteCanvas(300, 200);
    eval("k.secondaryArcLineWidth = 2");
    // The handle position read next comes from the arc data, so the knob is drawn first with the
    // new width in effect.
    knob->draw(canvas);
    const CPoint handle = knob->getArcData().secondaryArcStartHandle;
    sharedLog().clear();
    press(handle.x, handle.y);
    // Ten pixels move the end by the same scale as the value: 10 / 200 is 0.05, so 0.25 becomes
    // 0.30.
    move(handle.x + 10, handle.y);
    release(handle.x + 10, handle.y);
    EXPECT_EQ(scriptLines(), (Log{"start 0.30"}));
    EXPECT_FLOAT_EQ(knob->getValue(), 0.5f);

    // Without a width the same press moves the value instead.
    eval("k.secondaryArcLineWidth = 0");
    // Drawing again after the width goes back to 0 brings the knob's arc data up to date before
    // the press at the saved spot.
    knob->draw(canvas);
    sharedLog().clear();
    press(handle.x, handle.y);
    move(handle.x + 10, handle.y);
    release(handle.x + 10, handle.y);
    EXPECT_TRUE(scriptLines().empty());
    // The same ten pixels now go to the value, 0.5 plus 0.05, and neither arc callback runs.
    EXPECT_FLOAT_EQ(knob->getValue(), 0.55f);
    canvas->forget();
}

TEST_F(KnobItemTest, ACallbackThatRemovesItsOwnKnobEndsTheHandlingCleanly) {
    start("volume.size = 40x40\n");
    // whenChanged removes the knob from inside its own notification, so the code that raised it
    // must not touch the knob afterwards without checking that it still exists.
    ASSERT_EQ("ok", eval("var k = new Knob('volume', 5); ui.addView(k);"
                         "k.whenChanged = function () { log('changed'); ui.removeView(k); };"
                         "k.whenSecondaryArcStartChanged = function () { log('never'); }; 'ok'"));
    bind(itemOf<CustomKnob>("k"), 5);
    press(20, 20);
    // This first move runs the callback that removes the knob. The second move and the release
    // then have nothing to act on and add no lines to the log.
    move(30, 20);
    move(40, 20);
    release(40, 20);
    // The host's gesture does not stay open with the knob gone.
    EXPECT_EQ(sharedLog(), (Log{"begin 5", "host 0.050", "changed", "end 5"}));
    EXPECT_EQ(ui->getNbViews(), 0u);
    // The script's k outlives the native knob, and using it must raise a script error instead of
    // reaching freed memory.
    EXPECT_EQ("threw", eval("try { k.secondaryArcStart = 0.5; 'no' } catch (e) { 'threw' }"));
}

TEST_F(KnobItemTest, AHostValueShowsWithoutCallbacksOrHostChanges) {
    start("volume.size = 40x40\n");
    ASSERT_EQ("ok", eval("var k = new Knob('volume', 1); ui.addView(k);"
                         "k.whenChanged = function () { log('changed'); }; 'ok'"));
    auto* knob = itemOf<CustomKnob>("k");
    bind(knob, 1, 0.7f);
    // The value arrives from the host's side. Sending it back as a change would echo the host's
    // own automation to it.
    ui->setControlValue(1, 0.3f);
    EXPECT_FLOAT_EQ(knob->getValue(), 0.3f);
    EXPECT_TRUE(sharedLog().empty());
    EXPECT_TRUE(listener.changes.empty());
}

// Three arc modes at 0, 0.5 and 1 (rows), then the same knob hovered and in
// a script variant, each with the secondary arc and its handles.
TEST_F(GuiKnobItemTest, KnobsDrawTheirArcModesVariantsAndSecondaryArcs) {
    // Widths, insets and lengths do not fall back to the plain record, so hover and warm repeat
    // them. Colours they leave out, such as markColor, come from the plain keys.
    start("dial.size = 40x40\n"
          "dial.discBackgroundColor = #303840\ndial.discFrameColor = #101010\ndial.discLineWidth = 2\n"
          "dial.arcColor = #E07030\ndial.arcLineWidth = 3\ndial.arcInsetX = 4\ndial.arcInsetY = 4\n"
          "dial.markColor = #FFFFFF\ndial.markWidth = 2\ndial.markLength = 12\n"
          "dial.secondaryArcColor = #40C040\ndial.secondaryArcLineWidth = 2\n"
          "dial.secondaryArcHandleStartLength = 5\ndial.secondaryArcHandleEndLength = 5\n"
          "dial.secondaryArcHandleStartColor = #2040FF\ndial.secondaryArcHandleEndColor = #FF20A0\n"
          "dial.arcColor.hover = #30C0E0\ndial.arcLineWidth.hover = 3\ndial.arcInsetX.hover = 4\n"
          "dial.arcInsetY.hover = 4\ndial.discBackgroundColor.hover = #404C58\ndial.markWidth.hover = 2\n"
          "dial.markLength.hover = 12\ndial.secondaryArcLineWidth.hover = 2\n"
          "dial.secondaryArcHandleStartLength.hover = 5\ndial.secondaryArcHandleEndLength.hover = 5\n"
          "dial.arcColor.warm = #F0D020\ndial.arcLineWidth.warm = 6\ndial.arcInsetX.warm = 4\n"
          "dial.arcInsetY.warm = 4\ndial.discBackgroundColor.warm = #502020\ndial.markWidth.warm = 2\n"
          "dial.markLength.warm = 12\ndial.secondaryArcLineWidth.warm = 2\n",
          CRect(0, 0, 200, 120));
    COffscreenContext* canvas = GuiTest::whiteCanvas(200, 120);
    const float values[] = {0.f, 0.5f, 1.f};
    for (int mode = 0; mode < 3; ++mode)
        for (int i = 0; i < 3; ++i) {
            // Mode and arc ends are set after addView, because joining the panel applies the skin
            // and would replace the mode.
            ASSERT_EQ("ok", eval("var k = new Knob('dial', -1); ui.addView(k); k.knobMode = " + std::to_string(mode) +
                                 "; k.secondaryArcStart = 0.2; k.secondaryArcEnd = 0.8; 'ok'"));
            auto* knob = itemOf<CustomKnob>("k");
            // Cells are 40 pixels square, with the value choosing the column and the mode the row.
            // Value 1 in mode 1 thus sits at x 80 to 120 and y 40 to 80.
            knob->setViewSize(CRect(40 * i, 40 * mode, 40 * i + 40, 40 * mode + 40));
            knob->setValue(values[i]);
            knob->draw(canvas);
        }
    ASSERT_EQ("ok", eval("var h = new Knob('dial', -1); ui.addView(h); h.secondaryArcStart = 0.2;"
                         "h.secondaryArcEnd = 0.8; var w = new Knob('dial', -1); ui.addView(w); w.variant = 'warm';"
                         "w.secondaryArcStart = 0.2; w.secondaryArcEnd = 0.8; 'ok'"));
    auto* hovered = itemOf<CustomKnob>("h");
    hovered->setViewSize(CRect(140, 0, 180, 40));
    hovered->setValue(0.75f);
    CPoint inside(160, 20);
    // The enter event is sent to the knob directly, which puts it into the hover variant without a
    // pointer moving through the frame.
    hovered->onMouseEntered(inside, CButtonState());
    hovered->draw(canvas);
    auto* warm = itemOf<CustomKnob>("w");
    warm->setViewSize(CRect(140, 40, 180, 80));
    warm->setValue(0.75f);
    warm->draw(canvas);
    CBitmap* image = canvas->getBitmap();
    // Mode 2 has no pixel check below, so its look rests on this comparison alone.
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/knob_items", 6, 6));
    const CColor arc(0xE0, 0x70, 0x30);
    // From the minimum: value 1 lights the top of the ring, 0 does not.
    EXPECT_NE(GuiTest::pixel(image, 20, 5), arc);
    // Both probes sit at the top centre of a cell in row 0. Column 0 holds value 0 and column 2,
    // centred on x 100, holds value 1.
    EXPECT_EQ(GuiTest::pixel(image, 100, 5), arc);
    // Bipolar at 0 lights the left half of the ring, at 1 the right half.
    EXPECT_EQ(GuiTest::pixel(image, 5, 60), arc);
    // Row 1 is centred on y 60. In its first cell x 5 lies on the left of the ring and x 35 on the
    // right, so the pair shows which half is lit.
    EXPECT_NE(GuiTest::pixel(image, 35, 60), arc);
    EXPECT_EQ(GuiTest::pixel(image, 114, 60), arc);
    EXPECT_EQ(GuiTest::pixel(image, 160, 5), CColor(0x30, 0xC0, 0xE0));  // hover record
    EXPECT_EQ(GuiTest::pixel(image, 160, 25), CColor(0x40, 0x4C, 0x58));
    // The cell starts at y 40, so this probe is nine pixels down. With an inset of 4 a ring 6 wide
    // reaches it, while the plain width of 3 would stop short.
    EXPECT_EQ(GuiTest::pixel(image, 160, 49), CColor(0xF0, 0xD0, 0x20));  // script variant, 6 wide
    canvas->forget();
}

}  // namespace
