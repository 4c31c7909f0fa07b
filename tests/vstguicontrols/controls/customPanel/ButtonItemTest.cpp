// "Button" and "KickButton" items and the key button made by scripts and
// handed to the scripted UI: size from the filmstrip, frames and their
// callbacks, radio groups and their scopes, the host values of bound
// buttons, the latch of keys and their notes on the keyboard that holds
// them, and the drawn frames.

#include "ItemScriptFixture.h"

#include "support/GoldenImage.h"
#include "support/TempDir.h"

#include "vstguicontrols/controls/customPanel/customButton.h"
#include "vstguicontrols/controls/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;
using namespace PanelItemTesting;

namespace {

using Log = std::vector<std::string>;

// The key button of the instrument's keyboard, as script class "Key".
class TestKey : public GenericCustomButton<MidiKey<CustomClassName>> {
public:
    TestKey(const std::string& name, int32_t note) : GenericCustomButton(name, note, nullptr, 0) {}
};

// A keyboard with no keys of its own that logs the notes its keys play.
class RecordingKeyboard : public MidiKeyboardBase {
public:
    RecordingKeyboard() : MidiKeyboardBase(0, 0) { setViewSize(CRect(0, 0, 200, 60)); }
    void triggerNoteMessage(int note, int velocity) override {
        sharedLog().push_back("note " + std::to_string(note) + " " + std::to_string(velocity));
    }
    // A plain container's size: the keys here are the test's.
    void setViewSize(const CRect& rect, bool invalid = true) override {
        CViewContainer::setViewSize(rect, invalid);
        setMouseableArea(rect);
    }
    // No keys of its own; the answer keeps the keyboard 200 x 60.
    CRect setupKeys(int, int) override { return CRect(180, 0, 200, 60); }
    CControl* createWhiteKey(long) const override { return nullptr; }
    CControl* createBlackKey(long) const override { return nullptr; }
};

// A strip of frames one above the other, each filled with its colour.
std::string stripPng(int width, int frameHeight, const std::vector<CColor>& colours) {
    COffscreenContext* canvas = GuiTest::whiteCanvas(width, frameHeight * int(colours.size()));
    for (size_t i = 0; i < colours.size(); ++i) {
        canvas->setFillColor(colours[i]);
        canvas->drawRect(CRect(0, frameHeight * double(i), width, frameHeight * double(i + 1)), kDrawFilled);
    }
    TestSupport::TempDir temp;
    const std::string path = temp.file("strip.png");
    const bool saved = canvas->getBitmap()->getPlatformBitmap()->savePng(path);
    canvas->forget();
    return saved ? TestSupport::readFile(path) : std::string();
}

class ButtonFixture : public ItemScriptFixture {
protected:
    void SetUp() override {
        ItemScriptFixture::SetUp();
        dukglue_set_base_class<CustomPanelItem, TestKey>(heap);
        registerItemConstructor<TestKey, std::string, int>(heap, "Key");
    }
    // The filmstrip control behind a script global.
    AbstractBitmapBox* box(const std::string& global) {
        return dynamic_cast<AbstractBitmapBox*>(itemOf<CustomPanelItem>(global)->itemView());
    }
    int frameOf(const std::string& global) { return box(global)->getCurrentFrame(); }
    std::string frames(const std::vector<std::string>& globals) {
        std::string text;
        for (const auto& g : globals) text += std::to_string(frameOf(g));
        return text;
    }
    // A click with the left button at a view's centre, through the frame.
    void click(const std::string& global, int32_t buttons = kLButton) {
        CPoint p = box(global)->getViewSize().getCenter();
        box(global)->localToFrame(p);
        press(p.x, p.y, buttons);
        release(p.x, p.y, buttons);
    }
};

using ButtonItemTest = ButtonFixture;
using GuiButtonItemTest = ButtonFixture;

const char* const kLogCallbacks =
    "function watch(b, n) {"
    "  b.whenSet = function () { log(n + ' set'); };"
    "  b.whenUnset = function () { log(n + ' unset'); };"
    "  b.whenChanged = function () { log(n + ' changed'); };"
    "  b.whenRightClick = function () { log(n + ' right'); };"
    "}";

TEST_F(ButtonItemTest, SizeAndFramesComeFromTheFilmstripAndClicksStepThroughThem) {
    writeSkin("two.png", SkinTesting::pngBytes(40, 80));
    writeSkin("three.png", SkinTesting::pngBytes(30, 120));
    writeSkin("none.png", SkinTesting::pngBytes(30, 60));
    start("power.backgroundBitmap = two.png\npower.position = (10, 20)\n"
          "mode.backgroundBitmap = three.png\nmode.numFrames = 3\nmode.position = (60, 0)\n"
          "bare.position = (100, 50)\n"
          "broken.backgroundBitmap = none.png\nbroken.numFrames = 0\nbroken.position = (120, 0)\n");
    ASSERT_EQ("ok", eval(std::string(kLogCallbacks) +
                         "var p = new Button('power', -1), m = new Button('mode', -1), b = new Button('bare', -1),"
                         "x = new Button('broken', -1); [p, m, b, x].forEach(function (i) { ui.addView(i); });"
                         "watch(p, 'p'); watch(m, 'm'); 'ok'"));
    EXPECT_EQ(itemOf<CustomButton>("p")->getViewSize(), CRect(10, 20, 50, 60));
    EXPECT_EQ(itemOf<CustomButton>("m")->getViewSize(), CRect(60, 0, 90, 40));
    EXPECT_EQ(itemOf<CustomButton>("b")->getViewSize(), CRect(100, 50, 101, 51));
    // Fewer than one frame counts as one: the whole strip.
    EXPECT_EQ(itemOf<CustomButton>("x")->getViewSize(), CRect(120, 0, 150, 60));
    EXPECT_EQ(itemOf<CustomButton>("x")->getNumFrames(), 1);

    for (int i = 0; i < 3; ++i) click("p");
    EXPECT_EQ(scriptLines(), (Log{"p set", "p changed", "p unset", "p changed", "p set", "p changed"}));
    sharedLog().clear();
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        click("m");
        seen.push_back(std::to_string(frameOf("m")) + "=" + fixed3(itemOf<CustomButton>("m")->getValue()));
    }
    EXPECT_EQ(seen, (Log{"1=0.500", "2=1.000", "0=0.000", "1=0.500"}));
    EXPECT_EQ(scriptLines(), (Log{"m set", "m changed", "m unset", "m changed", "m unset", "m changed", "m set",
                                  "m changed"}));
}

TEST_F(ButtonItemTest, AHostValueShowsItsFrameWithoutCallbacks) {
    writeSkin("two.png", SkinTesting::pngBytes(40, 80));
    start("power.backgroundBitmap = two.png\n");
    ASSERT_EQ("ok", eval(std::string(kLogCallbacks) + "var p = new Button('power', 3); ui.addView(p); watch(p, 'p'); 'ok'"));
    auto* button = itemOf<CustomButton>("p");
    bind(button, 3);
    const struct {
        float host;
        int frame;
        float value;
    } cases[] = {{0.7f, 1, 0.7f}, {0.49f, 0, 0.49f}, {0.5f, 1, 0.5f}, {1.5f, 1, 1.f}, {-2.f, 0, 0.f}};
    for (const auto& c : cases) {
        ui->setControlValue(3, c.host);
        EXPECT_EQ(button->getCurrentFrame(), c.frame) << c.host;
        EXPECT_FLOAT_EQ(button->getValue(), c.value) << c.host;
    }
    EXPECT_TRUE(sharedLog().empty());
}

TEST_F(ButtonItemTest, ABoundKickButtonSendsOneAtThePressAndZeroAtTheRelease) {
    writeSkin("two.png", SkinTesting::pngBytes(20, 40));
    start("kick.backgroundBitmap = two.png\n");
    ASSERT_EQ("ok", eval(std::string(kLogCallbacks) + "var k = new KickButton('kick', 4); ui.addView(k); watch(k, 'k');"
                         "'ok'"));
    bind(itemOf<CustomKickButton>("k"), 4);
    press(5, 5);
    EXPECT_EQ(frameOf("k"), 1);
    release(5, 5);
    EXPECT_EQ(frameOf("k"), 0);
    EXPECT_EQ(sharedLog(), (Log{"begin 4", "k set", "k changed", "host 1.000", "k unset", "k changed", "host 0.000",
                                "end 4"}));
    sharedLog().clear();
    CPoint where(5, 5);
    EXPECT_EQ(box("k")->onMouseDown(where, CButtonState(kRButton)), kMouseEventNotHandled);
    EXPECT_EQ(frameOf("k"), 0);
    EXPECT_EQ(sharedLog(), (Log{"k right"}));
}

TEST_F(ButtonItemTest, RadioGroupsSwitchOffTheOtherButtonsOfTheirKindInTheirScope) {
    writeSkin("two.png", SkinTesting::pngBytes(20, 40));
    start("r.backgroundBitmap = two.png\nr.radioGroup = g\n"
          "deep.backgroundBitmap = two.png\ndeep.radioGroup = g\ndeep.radioDepth = 1\n"
          "other.backgroundBitmap = two.png\nother.radioGroup = h\n"
          "kick.backgroundBitmap = two.png\nkick.radioGroup = g\n");
    ASSERT_EQ("ok", eval(std::string(kLogCallbacks) +
                         "var a = new Button('r', -1), b = new Button('r', -1), c = new Button('r', -1),"
                         "o = new Button('other', -1), k = new KickButton('kick', -1);"
                         "var left = new Panel('left'), right = new Panel('right');"
                         "var l1 = new Button('r', -1), r1 = new Button('r', -1), d1 = new Button('deep', -1),"
                         "d2 = new Button('deep', -1);"
                         "[a, b, c, o, k, left, right].forEach(function (i) { ui.addView(i); });"
                         "b.x = 30; c.x = 60; o.x = 90; k.x = 120; left.y = right.y = 50; right.x = 50;"
                         "left.addView(l1); left.addView(d1); right.addView(r1); right.addView(d2);"
                         "[['a', a], ['b', b], ['c', c], ['o', o], ['k', k], ['l1', l1], ['r1', r1], ['d1', d1],"
                         " ['d2', d2]].forEach(function (p) { watch(p[1], p[0]); });"
                         "[a, c, o, k, l1, r1, d2].forEach(function (i) { i.setValue(1); }); 'ok'"));
    const std::vector<std::string> all = {"a", "b", "c", "o", "k", "l1", "r1", "d1", "d2"};
    ASSERT_EQ(frames(all), "101111101");

    // Depth 0: the direct children of the UI of the same group and kind.
    itemOf<CustomButton>("b")->changeValue(1);
    EXPECT_EQ(frames(all), "010111101");
    EXPECT_EQ(sharedLog(), (Log{"b set", "a unset", "c unset"}));
    // Clicking it again asks for frame 0: ignored, nobody hears.
    sharedLog().clear();
    click("b");
    EXPECT_EQ(frames(all), "010111101");
    EXPECT_EQ(scriptLines(), Log{});

    // Depth 0 inside a panel: the sibling panel keeps its button set.
    itemOf<CustomButton>("l1")->changeValue(1);
    EXPECT_EQ(frames(all), "010111101");
    // Depth 1: the scope is the UI, all its descendants of the group.
    sharedLog().clear();
    itemOf<CustomButton>("d1")->changeValue(1);
    EXPECT_EQ(frames(all), "000110010");
    // Every other button of the group hears "whenUnset", also those that
    // were off already.
    EXPECT_EQ(sharedLog(), (Log{"d1 set", "a unset", "b unset", "c unset", "l1 unset", "r1 unset", "d2 unset"}));
}

TEST_F(ButtonItemTest, AKickButtonOfARadioGroupStaysSetAndResendsItsValue) {
    writeSkin("two.png", SkinTesting::pngBytes(20, 40));
    start("kick.backgroundBitmap = two.png\nkick.radioGroup = g\n");
    ASSERT_EQ("ok", eval(std::string(kLogCallbacks) +
                         "var a = new KickButton('kick', 1), b = new KickButton('kick', 2); ui.addView(a); ui.addView(b);"
                         "b.x = 30; watch(a, 'a'); watch(b, 'b'); 'ok'"));
    bind(itemOf<CustomKickButton>("a"), 1);
    bind(itemOf<CustomKickButton>("b"), 2);
    click("a");
    EXPECT_EQ(frames({"a", "b"}), "10");
    click("b");
    EXPECT_EQ(frames({"a", "b"}), "01");
    // The release asks for frame 0, which the group ignores, and sends the
    // unchanged value again; the button switched off tells its listener.
    EXPECT_EQ(sharedLog(), (Log{"begin 1", "a set", "b unset", "host 1.000", "host 1.000", "end 1",
                                "begin 2", "b set", "host 0.000", "a unset", "host 1.000", "host 1.000", "end 2"}));
}

// Bound buttons switched off by their group tell their listener, so the
// host never keeps two buttons of one group on.
TEST_F(ButtonItemTest, SwitchedOffBoundButtonsSendTheirNewValueToTheHost) {
    writeSkin("two.png", SkinTesting::pngBytes(20, 40));
    start("r.backgroundBitmap = two.png\nr.radioGroup = g\n");
    ASSERT_EQ("ok", eval("var a = new Button('r', 1), b = new Button('r', 2), c = new Button('r', 3);"
                         "ui.addView(a); ui.addView(b); ui.addView(c); b.x = 30; c.x = 60; 'ok'"));
    for (int i = 1; i <= 3; ++i) bind(itemOf<CustomButton>(std::string(1, char('a' + i - 1))), i, i == 1 ? 1.f : 0.f);
    ASSERT_EQ(frames({"a", "b", "c"}), "100");
    click("b");
    EXPECT_EQ(frames({"a", "b", "c"}), "010");
    std::vector<std::string> host;
    for (const auto& change : listener.changes) host.push_back(std::to_string(change.first) + "=" + fixed3(change.second));
    // The one switched off while the group is handled, then the click's
    // own change; the third was off already and sends nothing.
    EXPECT_EQ(host, (Log{"1=0.000", "2=1.000"}));
}

TEST_F(ButtonItemTest, KeysPlayTheirNotesLatchWithShiftAndSendNoteOffsWhenTheirGroupSwitchesThemOff) {
    writeSkin("two.png", SkinTesting::pngBytes(20, 40));
    start("key.backgroundBitmap = two.png\nradio.backgroundBitmap = two.png\nradio.radioGroup = g\n");
    auto* keyboard = new RecordingKeyboard();
    ui->addView(keyboard);
    ASSERT_EQ("ok", eval(std::string(kLogCallbacks) + "var k = new Key('key', 60), r1 = new Key('radio', 62),"
                         "r2 = new Key('radio', 64), lone = new Key('key', 65); ui.addView(lone); lone.x = 150; 'ok'"));
    for (const char* name : {"k", "r1", "r2"}) {
        auto* key = itemOf<TestKey>(name);
        key->init(picojson::value(), "", key->getName(), ui);
        keyboard->addView(key);
    }
    itemOf<TestKey>("r1")->setViewSize(CRect(30, 0, 50, 20));
    itemOf<TestKey>("r2")->setViewSize(CRect(60, 0, 80, 20));
    eval("watch(k, 'k'); watch(r1, 'r1'); watch(r2, 'r2'); watch(lone, 'lone')");
    const auto noPlaying = scriptLines;

    click("k");
    EXPECT_EQ(noPlaying(), (Log{"note 60 100", "k set", "k changed", "note 60 0", "k unset", "k changed"}));
    // Shift at the press latches the key: it stays down after the release,
    // which still raises its callbacks; a press without Shift lets it up.
    sharedLog().clear();
    click("k", kLButton | kShift);
    EXPECT_EQ(frameOf("k"), 1);
    EXPECT_EQ(noPlaying(), (Log{"note 60 100", "k set", "k changed", "k unset", "k changed"}));
    sharedLog().clear();
    click("k");
    EXPECT_EQ(frameOf("k"), 0);
    EXPECT_EQ(noPlaying(), (Log{"note 60 100", "k set", "k changed", "note 60 0", "k unset", "k changed"}));

    // A group switches its other keys off with their note-off.
    sharedLog().clear();
    itemOf<TestKey>("r1")->changeValue(1);
    itemOf<TestKey>("r2")->changeValue(1);
    EXPECT_EQ(frames({"r1", "r2"}), "01");
    EXPECT_EQ(noPlaying(),
              (Log{"r1 set", "note 62 100", "r2 unset", "r2 set", "note 64 100", "note 62 0", "r1 unset"}));

    // A key outside any keyboard changes and calls back, but plays nothing.
    sharedLog().clear();
    itemOf<TestKey>("lone")->changeValue(1);
    EXPECT_EQ(frameOf("lone"), 1);
    EXPECT_EQ(noPlaying(), (Log{"lone set", "lone changed"}));
}

TEST_F(ButtonItemTest, ACallbackThatRemovesItsOwnButtonEndsTheHandlingCleanly) {
    writeSkin("two.png", SkinTesting::pngBytes(20, 40));
    start("b.backgroundBitmap = two.png\nk.backgroundBitmap = two.png\nk.position = (30, 0)\n"
          "r.backgroundBitmap = two.png\nr.radioGroup = g\nr.position = (60, 0)\n");
    ASSERT_EQ("ok", eval("var b = new Button('b', 1), k = new KickButton('k', 2), r = new Button('r', 3),"
                         "s = new Button('r', -1); ui.addView(b); ui.addView(k); ui.addView(r); ui.addView(s); s.setValue(1);"
                         "b.whenChanged = function () { log('b'); ui.removeView(b); };"
                         "k.whenSet = function () { log('k'); ui.removeView(k); };"
                         "r.whenSet = function () { log('r'); ui.removeView(r); };"
                         "s.whenUnset = function () { log('s'); }; 'ok'"));
    bind(itemOf<CustomButton>("b"), 1);
    bind(itemOf<CustomKickButton>("k"), 2);
    click("b");
    press(35, 5);
    release(35, 5);
    itemOf<CustomButton>("r")->changeValue(1);
    // Each handling stops where its button left: no host change after the
    // gesture closed, no "whenChanged", no group handled from a button that
    // is out of the tree.
    EXPECT_EQ(sharedLog(), (Log{"begin 1", "b", "end 1", "begin 2", "k", "end 2", "r"}));
    EXPECT_EQ(ui->getNbViews(), 1u);
}

// One three-frame button drawn in each of its frames, then hovered without
// a hover strip (nothing drawn) and with a script variant's strip.
TEST_F(GuiButtonItemTest, ButtonsDrawTheFrameOfTheirValueFromTheStripOfTheirVariant) {
    writeSkin("three.png", stripPng(20, 20, {CColor(0xD0, 0x30, 0x30), CColor(0x30, 0xD0, 0x30),
                                              CColor(0x30, 0x30, 0xD0)}));
    writeSkin("lit.png", stripPng(20, 20, {CColor(0xF0, 0xF0, 0x20), CColor(0x20, 0xF0, 0xF0),
                                            CColor(0xF0, 0x20, 0xF0)}));
    start("mode.backgroundBitmap = three.png\nmode.numFrames = 3\nmode.backgroundBitmap.lit = lit.png\n",
          CRect(0, 0, 120, 20));
    COffscreenContext* canvas = GuiTest::whiteCanvas(120, 20);
    ASSERT_EQ("ok", eval("var m = new Button('mode', -1); ui.addView(m); 'ok'"));
    auto* button = itemOf<CustomButton>("m");
    for (int frame = 0; frame < 3; ++frame) {
        button->setViewSize(CRect(20 * frame, 0, 20 * frame + 20, 20));
        button->changeValue(frame);
        button->draw(canvas);
    }
    button->setViewSize(CRect(60, 0, 80, 20));
    CPoint inside(70, 10);
    button->onMouseEntered(inside, CButtonState());
    button->draw(canvas);  // no hover strip: nothing
    button->onMouseExited(inside, CButtonState());
    eval("m.variant = 'lit'");
    button->setViewSize(CRect(80, 0, 100, 20));
    button->draw(canvas);  // frame 2 of the variant's strip
    CBitmap* image = canvas->getBitmap();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/button_items", 6, 0));
    EXPECT_EQ(GuiTest::pixel(image, 10, 10), CColor(0xD0, 0x30, 0x30));
    EXPECT_EQ(GuiTest::pixel(image, 30, 10), CColor(0x30, 0xD0, 0x30));
    EXPECT_EQ(GuiTest::pixel(image, 50, 10), CColor(0x30, 0x30, 0xD0));
    EXPECT_EQ(GuiTest::pixel(image, 70, 10), kWhiteCColor);
    EXPECT_EQ(GuiTest::pixel(image, 90, 10), CColor(0xF0, 0x20, 0xF0));
    canvas->forget();
}

}  // namespace
