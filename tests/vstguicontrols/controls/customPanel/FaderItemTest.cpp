// "Fader" items made by scripts and handed to the scripted UI: size and
// geometry from the skin, snapping, host and script notifications, the
// reset gesture, and the look of horizontal, vertical and bipolar faders.

#include "ItemScriptFixture.h"

#include "support/GoldenImage.h"

#include "vstguicontrols/controls/customPanel/customFader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;
using namespace PanelItemTesting;

namespace {

using FaderItemTest = ItemScriptFixture;
using GuiFaderItemTest = ItemScriptFixture;
using Log = std::vector<std::string>;

// Each start() text is a whole skin of key = value lines, and the prefix before the first dot is
// the name a Fader looks up. The tag -1 leaves the three faders without a host parameter, as this
// test looks at layout alone.
TEST_F(FaderItemTest, SizeAndGeometryComeFromTheDefaultVariantOfTheSkin) {
    start("gain.position = (10, 20)\ngain.size = 30x120\ngain.isHorizontal = false\n"
          "gain.isHorizontal.hover = true\ngain.stripWidth.hover = 9\ngain.bipolar = true\n"
          "wide.size = 80x10\nwide.handleRange.position = (4, 0)\nwide.handleRange.size = 68x10\nwide.handleSize = 6x10\nwide.stripWidth = 2\n");
    ASSERT_EQ("ok", eval("var g = new Fader('gain', -1), w = new Fader('wide', -1), b = new Fader('bare', -1);"
                         "ui.addView(g); ui.addView(w); ui.addView(b); 'ok'"));
    auto* gain = itemOf<CustomFader>("g");
    EXPECT_EQ(gain->getViewSize(), CRect(10, 20, 40, 140));
    EXPECT_EQ(gain->getMouseableArea(), CRect(10, 20, 40, 140));
    EXPECT_TRUE(gain->getBipolarMode());
    // The point lies within (10, 20, 40, 140), and entering makes the fader hovered. The
    // gain.isHorizontal.hover and gain.stripWidth.hover keys would then show in the checks below
    // if a variant could change the geometry.
    CPoint inside(20, 50);
    gain->onMouseEntered(inside, CButtonState());
    ASSERT_TRUE(gain->isHovered());
    // The geometry keys of a variant have no effect.
    const auto* g = gain->getGlobalProperties();
    // With no handleRange keys the range covers the whole item, in the item's own coordinates: it
    // starts at (0, 0) although the fader sits at (10, 20).
    EXPECT_EQ(g->handleRange, CRect(0, 0, 30, 120));
    EXPECT_FALSE(g->isHorizontal);
    EXPECT_EQ(g->stripWidth, 4);
    const auto* w = itemOf<CustomFader>("w")->getGlobalProperties();
    // The skin gives a position and a size, the record holds edges: left 4 plus width 68 gives
    // right 72.
    EXPECT_EQ(w->handleRange, CRect(4, 0, 72, 10));
    EXPECT_EQ(w->handleSize, CPoint(6, 10));
    EXPECT_EQ(w->stripWidth, 2);
    EXPECT_FALSE(itemOf<CustomFader>("w")->getBipolarMode());
    // The skin has no key for "bare", so it gets the fallback rectangle of 1x1 at the origin.
    EXPECT_EQ(itemOf<CustomFader>("b")->getViewSize(), CRect(0, 0, 1, 1));
}

TEST_F(FaderItemTest, LookRecordsFollowTheVariantRules) {
    start("level.fillColor = #112233\nlevel.fillColor.hover = #445566\nlevel.borderColor = #778899\n"
          "level.textAlign = center\nlevel.handleBitmap.hover = none.png\n");
    ASSERT_EQ("ok", eval("var f = new Fader('level', -1); ui.addView(f); 'ok'"));
    auto* fader = itemOf<CustomFader>("f");
    const auto* normal = fader->getProperties(VARIANT_NONE);
    const auto* hover = fader->getProperties(VARIANT_HOVER);
    EXPECT_EQ(normal->fillColor, CColor(0x11, 0x22, 0x33));
    EXPECT_EQ(hover->fillColor, CColor(0x44, 0x55, 0x66));
    // The skin has no borderColor.hover, so the hover record takes the colour of the plain key.
    // Line by line this differs from textAlign, which does not pass from the plain key to the
    // variant.
    EXPECT_EQ(hover->borderColor, CColor(0x77, 0x88, 0x99));
    EXPECT_EQ(normal->textAlign, kCenterText);
    EXPECT_EQ(hover->textAlign, kLeftText);  // its own key alone
    EXPECT_EQ(normal->handleBackgroundColor, GuiProperties::getDefaultValue<CColor>());
}

// A drag from the fader's value (0) to its other end: the values snap to
// the steps; the script hears every value set, the host each change once,
// inside one gesture that opens with the first change.
TEST_F(FaderItemTest, NumStepsSnapsDraggedValuesAndEachChangeReachesTheHostOnce) {
    // numSteps counts positions, not gaps: 5 positions leave 4 gaps of 1 / 4 = 0.25, and 2
    // positions leave just the two ends.
    const struct {
        const char* steps;
        std::set<std::string> only;  // empty: continuous
    } cases[] = {
        {"5", {"0.000", "0.250", "0.500", "0.750", "1.000"}},
        {"2", {"0.000", "1.000"}},
        {"1", {}},  // a single position would pin the fader: continuous
        {"0", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        // Every case needs an empty log, a fresh script heap and a new skin, so the fixture is
        // taken down and set up again inside the one test. start() then gives ui and frame their
        // new objects before the drag uses them.
        TearDown();
        SetUp();
        start(std::string("level.size = 100x20\nlevel.numSteps = ") + c.steps + "\n");
        ASSERT_EQ("ok", eval("var f = new Fader('level', 2); ui.addView(f);"
                             "f.whenChanged = function (v) { log('changed ' + v.toFixed(3)); }; 'ok'"));
        bind(itemOf<CustomFader>("f"), 2);
        // The press at the left end sets 0.000, the value the fader already has: the script hears
        // it, the host does not. The moves then run from x = 2 to x = 98 in steps of 4, which is
        // 25 events.
        press(2, 10);
        for (int x = 2; x <= 98; x += 4) move(x, 10);
        release(98, 10);
        std::set<std::string> host, script;
        std::vector<std::string> told;  // what the host heard, in order
        for (const auto& line : sharedLog()) {
            // The prefixes "host " and "changed " are 5 and 8 characters long, so substr leaves
            // the bare number. The sets drop repeats and order, while told keeps both for the
            // check on neighbouring values.
            if (line.rfind("host ", 0) == 0) host.insert(line.substr(5)), told.push_back(line.substr(5));
            if (line.rfind("changed ", 0) == 0) script.insert(line.substr(8));
        }
        for (size_t i = 1; i < told.size(); ++i) EXPECT_NE(told[i], told[i - 1]) << "told the host twice";
        // std::includes needs sorted ranges, which std::set provides. It holds when each value the
        // host heard was also heard by the script.
        EXPECT_TRUE(std::includes(script.begin(), script.end(), host.begin(), host.end()));
        EXPECT_EQ(script.count("0.000"), 1u);
        EXPECT_EQ(host.count("0.000"), 0u) << "the value it had";
        const Log& log = sharedLog();
        const auto begin = std::find(log.begin(), log.end(), "begin 2");
        const auto firstTold = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("host ", 0) == 0; });
        // A missing "begin 2" would make begin equal log.end(), which cannot be less than
        // firstTold, so this fails in that case too.
        EXPECT_LT(begin, firstTold);
        EXPECT_EQ(std::count(log.begin(), log.end(), "begin 2"), 1);
        EXPECT_EQ(log.back(), "end 2");
        if (c.only.empty()) {
            EXPECT_GT(host.size(), 10u);
        } else {
            EXPECT_EQ(script, c.only);
            // The host's set is the same steps without the starting value, for example 0.250,
            // 0.500, 0.750 and 1.000 for 5 steps.
            std::set<std::string> changed = c.only;
            changed.erase("0.000");
            EXPECT_EQ(host, changed);
        }
    }
}

TEST_F(FaderItemTest, WithoutChangeNotificationsTheHostStillHearsEveryValue) {
    start("level.size = 100x20\n");
    ASSERT_EQ("ok", eval("var f = new Fader('level', 2); ui.addView(f);"
                         "f.whenChanged = function (v) { log('changed'); }; f.wantChangesNotifications = false; 'ok'"));
    bind(itemOf<CustomFader>("f"), 2);
    // x = 50 is the middle of the 100-wide fader, hence 0.500. The callback is set but muted, so
    // no "changed" line may appear between the host's value and the end of the gesture.
    press(50, 10);
    release(50, 10);
    EXPECT_EQ(sharedLog(), (Log{"begin 2", "host 0.500", "end 2"}));
}

TEST_F(FaderItemTest, ControlClickSetsTheParameterDefaultAndInformsTheHostOnceAndAtTheDefaultNot) {
    start("level.size = 100x20\n");
    ASSERT_EQ("ok", eval("var f = new Fader('level', 6); ui.addView(f);"
                         "f.whenChanged = function (v) { log('changed ' + v.toFixed(3)); }; 'ok'"));
    auto* fader = itemOf<CustomFader>("f");
    // DefaultsUI answers from this table and gives 0 for an index that is not in it. The entry
    // must be there before the click that asks for it.
    ui->defaults[6] = 0.5f;
    // Starting at 0.9 makes the reset to 0.5 a real change. The click at x = 20 is well away from
    // the middle, so 0.5 cannot come from the mouse position.
    bind(fader, 6, 0.9f);
    press(20, 10, kLButton | kControl);
    release(20, 10, kLButton | kControl);
    EXPECT_FLOAT_EQ(fader->getValue(), 0.5f);
    EXPECT_EQ(sharedLog(), (Log{"begin 6", "host 0.500", "changed 0.500", "end 6"}));
    // At the default already: nothing for the host.
    press(20, 10, kLButton | kControl);
    release(20, 10, kLButton | kControl);
    // The log is not cleared between the clicks, so an unchanged list means the second one added
    // nothing, neither a gesture nor a script call.
    EXPECT_EQ(sharedLog(), (Log{"begin 6", "host 0.500", "changed 0.500", "end 6"}));
}

TEST_F(FaderItemTest, ACallbackThatRemovesItsFaderEndsTheHandlingAndTheGesture) {
    start("level.size = 100x20\n");
    ASSERT_EQ("ok", eval("var f = new Fader('level', 2); ui.addView(f);"
                         "f.whenChanged = function () { log('changed'); ui.removeView(f); }; 'ok'"));
    bind(itemOf<CustomFader>("f"), 2);
    press(50, 10);
    // The callback has already removed the fader during the press. This move and the release would
    // add lines to the log if the fader were still being dragged.
    move(60, 10);
    release(60, 10);
    // "end 2" must still follow "changed": a gesture opened for the host has to be closed even
    // though its fader left the UI halfway through.
    EXPECT_EQ(sharedLog(), (Log{"begin 2", "host 0.500", "changed", "end 2"}));
    EXPECT_EQ(ui->getNbViews(), 0u);
}

// Horizontal and vertical faders, plain and bipolar, each with a filled
// part, a strip and a handle.
TEST_F(GuiFaderItemTest, FadersDrawTheirStripFillAndHandle) {
    const char* look =
        ".backgroundColor = #202428\n.borderColor = #101010\n.fillColor = #30A0E0\n"
        ".handleBackgroundColor = #E0E0E0\n.handleBorderColor = #000000\n.stripWidth = 6\n";
    std::string skin;
    auto add = [&](const std::string& name, const std::string& extra) {
        std::string block = look;
        size_t at = 0;
        // Puts the item's name before each dot that starts a line, so ".fillColor" becomes
        // "hb.fillColor" for "hb". After an insert, at moves on by the name's length to the same
        // dot, and ++at then steps past it.
        while ((at = block.find('.', at)) != std::string::npos) {
            if (at == 0 || block[at - 1] == '\n') block.insert(at, name), at += name.size();
            ++at;
        }
        skin += block + extra;
    };
    add("h", "h.position = (0, 0)\nh.size = 100x20\nh.handleSize = 8x20\n");
    add("hb", "hb.position = (0, 30)\nhb.size = 100x20\nhb.handleSize = 8x20\nhb.bipolar = true\n");
    add("v", "v.position = (110, 0)\nv.size = 20x100\nv.handleSize = 20x8\nv.isHorizontal = false\n");
    add("vb", "vb.position = (140, 0)\nvb.size = 20x100\nvb.handleSize = 20x8\nvb.isHorizontal = false\n"
              "vb.bipolar = true\n");
    start(skin, CRect(0, 0, 170, 100));
    ASSERT_EQ("ok", eval("var h = new Fader('h', -1), hb = new Fader('hb', -1), v = new Fader('v', -1),"
                         "vb = new Fader('vb', -1); ui.addView(h); ui.addView(hb); ui.addView(v); ui.addView(vb);"
                         "h.value = 0.7; hb.value = 0.25; v.value = 0.3; vb.value = 0.8; 'ok'"));
    COffscreenContext* canvas = GuiTest::whiteCanvas(170, 100);
    // The faders are drawn straight onto the canvas, each at its own place in the UI, so neither
    // the frame nor the UI's background is part of the image.
    for (const char* name : {"h", "hb", "v", "vb"}) itemOf<CustomFader>(name)->draw(canvas);
    CBitmap* image = canvas->getBitmap();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/fader_items", 6, 4));
    // These repeat fillColor and backgroundColor from the skin text above and must change along
    // with them.
    const CColor fill(0x30, 0xA0, 0xE0), back(0x20, 0x24, 0x28);
    // Horizontal at 0.7: filled from the left up to the handle, not beyond.
    EXPECT_EQ(GuiTest::pixel(image, 10, 10), fill);
    EXPECT_EQ(GuiTest::pixel(image, 50, 10), fill);
    EXPECT_EQ(GuiTest::pixel(image, 90, 10), back);
    // Bipolar at 0.25: filled from the centre to the left, not right of it.
    EXPECT_EQ(GuiTest::pixel(image, 35, 40), fill);
    EXPECT_EQ(GuiTest::pixel(image, 10, 40), back);
    EXPECT_EQ(GuiTest::pixel(image, 70, 40), back);
    // Vertical at 0.3: filled from the bottom.
    EXPECT_EQ(GuiTest::pixel(image, 120, 90), fill);
    EXPECT_EQ(GuiTest::pixel(image, 120, 30), back);
    // Vertical bipolar at 0.8: filled from the centre upwards.
    EXPECT_EQ(GuiTest::pixel(image, 150, 40), fill);
    EXPECT_EQ(GuiTest::pixel(image, 150, 70), back);
    // The bitmap is the canvas's own, so the canvas is released after the last pixel has been
    // read.
    canvas->forget();
}

}  // namespace
