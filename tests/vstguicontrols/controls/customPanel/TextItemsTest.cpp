// The scripted text box, drop-down and parameter display items in a script
// heap of their own, owned by the test owner UI: their looks (golden image
// with measured pixels), inline editing with typed keys through an offscreen
// frame, the drop-down's menu through a scripted popup back end, and the
// display texts a plug-in gives for a bound parameter.

#include "../../SkinFixture.h"

#include "support/GoldenImage.h"
#include "support/PanelItemTestDoubles.h"

#include "vstguicontrols/controls/customPanel/customDropDownMenu.h"
#include "vstguicontrols/controls/customPanel/customEditableVectorBox.h"
#include "vstguicontrols/controls/customPanel/customParameterDisplayer.h"

#include "platform/vst2/audioeffectx.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/coptionmenu.h"
#include "support/ScriptHeapCalls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;
using namespace PanelItemTesting;

namespace {

// A function-local static shared by the whole test program: scripts append through "log", tests
// read it directly. It outlives each heap and fixture, so SetUp clears it, and tests clear it
// again between steps to compare one step's lines at a time.
std::vector<std::string>& scriptLog() {
    static std::vector<std::string> lines;
    return lines;
}
void logLine(const std::string& line) { scriptLog().push_back(line); }

// Chooses the entry at a path of indexes (each but the last opens a
// submenu); an empty path dismisses. Records the menus it was shown.
class ScriptedPopup {
public:
    // The back end is installed for the life of the object and captures its address, so the object
    // has to stay where it was built. Scope decides which popup answers: a second one should start
    // after the first has ended, or end before it, so that the saved back ends are restored in
    // reverse order.
    explicit ScriptedPopup(std::vector<int32_t> path = {}) : path(std::move(path)) {
        previous = COptionMenu::setPopupBackEnd(
            [this](COptionMenu* root, CFrame*, const CPoint&, COptionMenu*& chosen, int32_t& index) {
                // Counted before the path is looked at, so dismissed menus count as well. The
                // recorded lines are replaced at each popup and describe the latest menu alone.
                ++calls;
                shown.clear();
                describe(root, 0);
                perColumn = root->getNbItemsPerColumn();
                // Returning false reports a dismissal and leaves the chosen menu and index as the
                // caller set them.
                if (this->path.empty())
                    return false;
                // Walks down all path elements but the last. For {0, 0} the loop runs once, moves
                // into the submenu of entry 0, and the final 0 picks the entry inside it. For {2}
                // the loop does not run and the root itself is the chosen menu. A missing entry,
                // or one without a submenu, turns the choice into a dismissal.
                COptionMenu* m = root;
                for (size_t i = 0; m && i + 1 < this->path.size(); ++i)
                    m = m->getEntry(this->path[i]) ? m->getEntry(this->path[i])->getSubmenu() : nullptr;
                if (!m)
                    return false;
                chosen = m;
                index = this->path.back();
                return true;
            });
    }
    ~ScriptedPopup() { COptionMenu::setPopupBackEnd(previous); }

    // Read afresh at each popup, so a test may assign a new path to an installed object to change
    // the next choice.
    std::vector<int32_t> path;
    std::vector<std::string> shown;  // "title" / "title [flags]" / "title>" for submenus, indented
    int32_t perColumn = 0;
    int calls = 0;

private:
    // Goes depth first, so the lines come in the order a reader would see with all submenus open.
    // Each level adds two spaces: "Bass/Deep" under the separator "/" becomes "Bass>" followed by
    // "  Deep". For an entry with a submenu the flags are left out.
    void describe(const COptionMenu* m, int depth) {
        for (int32_t i = 0; i < m->getNbEntries(); ++i) {
            const CMenuItem* item = m->getEntry(i);
            std::string line(size_t(depth) * 2, ' ');
            line += item->getTitle();
            if (item->getSubmenu()) {
                shown.push_back(line + ">");
                describe(item->getSubmenu(), depth + 1);
                continue;
            }
            if (item->getFlags())
                line += " [" + std::to_string(item->getFlags()) + "]";
            shown.push_back(line);
        }
    }
    COptionMenu::PopupBackEnd previous;
};

// A plug-in of four parameters whose display text names the parameter and
// its own current value; `raw` replaces the text of parameter 3 (written
// whole into the buffer, so it may lack the terminating zero).
class DisplayEffect : public AudioEffectX {
public:
    // One program and four parameters, so the valid indexes are 0 to 3; the displayer tests use 4
    // as the first index outside.
    DisplayEffect() : AudioEffectX(nullptr, 1, 4) {}
    void processReplacing(float**, float**, VstInt32) override {}
    void setParameter(VstInt32 index, float value) override { values[index] = value; }
    float getParameter(VstInt32 index) override { return values[index]; }
    void getParameterDisplay(VstInt32 index, char* text) override {
        // Noted before any text is made, so a test can tell from this list whether the plug-in was
        // asked at all, even where the text would look the same.
        asked.push_back(index);
        if (index == 3) {
            // Copies exactly the bytes of raw and adds no terminator. With raw left empty nothing
            // is written and the buffer keeps what the caller had in it.
            std::memcpy(text, raw.data(), raw.size());
            return;
        }
        // Adding 0.5 before the cut to int rounds to whole percents: 0.75 gives 75.5 and so
        // "p2=75". A parameter that was never set is created as 0 by the map and reads "p0=0".
        const std::string s = "p" + std::to_string(index) + "=" + std::to_string(int(values[index] * 100 + 0.5));
        std::strcpy(text, s.c_str());
    }
    std::map<int, float> values;
    std::vector<int> asked;
    std::string raw;
};

// Setting up has two stages. SetUp prepares the empty skin, and each test then calls start() with
// its skin text, which leaves room to write bitmaps first. Until start() has run, the heap, owner
// and frame are null and the helpers below must not be used.
class TextItemsFixture : public SkinTesting::SkinTest {
protected:
    void SetUp() override {
        SkinTest::SetUp();
        scriptLog().clear();
    }
    // Opens the skin (written before), the heap and the owner in a frame.
    void start(const std::string& skinText = std::string()) {
        // The properties have to be on disk before the skin is opened, and the script classes
        // registered before any test script names them.
        writeSkin("skin.properties", skinText);
        openSkin();
        heap = dukglue_create_heap();
        ASSERT_NE(heap, nullptr);
        registerScriptsForBaseFrontEndItems(heap);
        registerTestItems(heap);
        dukglue_register_function(heap, &logLine, "log");
        // The owner is handed to the frame by addView below, which is why TearDown closes the
        // frame and does not release the owner itself.
        owner = new TestOwnerUI(heap, CRect(0, 0, 300, 200));
        owner->effect = &effect;
        frame = new CFrame(CRect(0, 0, 300, 200), nullptr);
        ASSERT_TRUE(frame->open(nullptr, PlatformType::kOffscreen));
        frame->addView(owner);
    }
    void TearDown() override {
        // The frame goes first, so that the views in it are let go while the script heap they are
        // tied to still exists. The null checks cover a test that stopped before start() had made
        // everything.
        if (frame) frame->close();
        if (heap) dukglue_destroy_heap(heap);
        SkinTest::TearDown();
    }
    std::string eval(const std::string& code) { return TestSupport::evalScript(heap, code); }
    template <class T>
    T* itemOf(const std::string& global) {
        return TestSupport::nativeOf<T>(heap, global);
    }
    // A press of the item at its centre with the buttons.
    CMouseEventResult press(CView* view, int32_t buttons) {
        // Calls the view directly instead of going through the frame, so no hit testing takes part
        // and the item's own result comes back. An 80 x 20 item at the origin is pressed at (40,
        // 10).
        CPoint p = view->getViewSize().getCenter();
        return view->onMouseDown(p, CButtonState(buttons));
    }
    // Sends one key-down per character with no virtual key. The keys enter at the frame, which
    // passes them to the focused view, so an editor has to be open for them to land in a text.
    void type(const std::string& s) {
        for (char c : s) {
            VstKeyCode k{c, 0, 0};
            frame->platformOnKeyDown(k);
        }
    }
    // The counterpart of type() for keys without a character, such as Return or Escape: the
    // character is 0 and only the virtual key is set.
    void key(unsigned char virt) {
        VstKeyCode k{0, virt, 0};
        frame->platformOnKeyDown(k);
    }
    // Reads the native edit field, not the box, so a test can check that both agree. The marker
    // "<closed>" keeps a missing editor apart from an open but empty one.
    std::string fieldText(CustomEditableVectorBox* box) const {
        auto* editor = box->getEditor();
        return editor && editor->getPlatformTextEdit() ? editor->getPlatformTextEdit()->getText() : "<closed>";
    }

    duk_context* heap = nullptr;
    TestOwnerUI* owner = nullptr;
    CFrame* frame = nullptr;
    // A member by value, so it is still there while TearDown closes the frame with the owner that
    // points to it.
    DisplayEffect effect;
};

using TextItemsTest = TextItemsFixture;
using GuiTextItemsTest = TextItemsFixture;

// Gives (0, 200, 40), (60, 160, 90), (120, 120, 140) and (180, 80, 190) for frames 0 to 3.
// Neighbours differ by at least 40 in each channel, so the tolerance of near() cannot confuse two
// frames. An index above 3 would overflow the red channel.
CColor stripColor(int i) { return CColor(uint8_t(60 * i), uint8_t(200 - 40 * i), uint8_t(40 + 50 * i)); }

bool near(const CColor& a, const CColor& b) {
    return std::abs(a.red - b.red) <= 6 && std::abs(a.green - b.green) <= 6 && std::abs(a.blue - b.blue) <= 6;
}

// The bounding box of the pixels in r that differ from the background.
CRect inkIn(CBitmap* image, const CRect& r, const CColor& background) {
    // Starts inside out, with left at the right edge and top at the bottom edge, so the first
    // differing pixel sets all four sides through min and max.
    CRect ink(r.right, r.bottom, r.left, r.top);
    bool any = false;
    for (int y = int(r.top); y < int(r.bottom); ++y)
        for (int x = int(r.left); x < int(r.right); ++x) {
            const CColor c = GuiTest::pixel(image, x, y);
            // The differences of the three channels are summed and need to reach 90. On white, a
            // grey of 225 counts (3 x 30 = 90) while 226 does not (87), which keeps the faintest
            // edge pixels of smoothed text out of the measured width.
            if (std::abs(c.red - background.red) + std::abs(c.green - background.green) +
                    std::abs(c.blue - background.blue) <
                90)
                continue;
            ink.left = std::min<CCoord>(ink.left, x);
            ink.top = std::min<CCoord>(ink.top, y);
            // Right and bottom are exclusive, hence the + 1: a single pixel at x = 7 gives left 7,
            // right 8 and width 1.
            ink.right = std::max<CCoord>(ink.right, x + 1);
            ink.bottom = std::max<CCoord>(ink.bottom, y + 1);
            any = true;
        }
    // Without any ink the box is still inside out, so an empty rectangle is returned in its place
    // for callers that test isEmpty().
    return any ? ink : CRect();
}

const CColor kWhite(255, 255, 255);

// All looks are drawn in one pass onto one canvas, and the measurements below use fixed pixel
// positions. Moving or resizing a box in the script therefore means changing the measured
// rectangles and the golden image too.
TEST_F(GuiTextItemsTest, TrimmedTextsFilmstripFramesSelectedLookAndDropDownTexts) {
    // A strip of four frames, each 20 pixels high as the boxes are.
    {
        COffscreenContext* strip = COffscreenContext::create(60, 80);
        ASSERT_NE(strip, nullptr);
        for (int i = 0; i < 4; ++i) {
            strip->setFillColor(stripColor(i));
            strip->drawRect(CRect(0, i * 20, 60, (i + 1) * 20), kDrawFilled);
        }
        // The strip is saved before start() has written anything to the skin, so its folder may
        // not exist yet. The file has to be complete before the skin that names it is opened.
        std::filesystem::create_directories(skin());
        ASSERT_TRUE(strip->savePng(skin() + "strip.png"));
        strip->forget();
    }
    // Borders are off and the texts are black on white, so whatever inkIn() finds in a box is text
    // and its width can be compared with a string width.
    start("trim.size = 90x20\ntrim.backgroundColor = #FFFFFF\ntrim.borderColor = none\n"
          "trim.foregroundColor = #000000\ntrim.rightTrim = 3\ntrim.align = left\ntrim.font = arial-14\n"
          "strip.size = 60x20\nstrip.backgroundBitmap = strip.png\nstrip.numFrames = 4\n"
          "strip.backgroundColor = none\nstrip.borderColor = none\n"
          "sel.size = 60x20\nsel.useSelectedVariant = true\nsel.borderColor = none\n"
          "sel.backgroundColor = #3060C0\nsel.backgroundColor.selected = #20A040\nsel.hasHover = false\n"
          "menu.size = 120x20\nmenu.backgroundColor = #FFFFFF\nmenu.borderColor = none\n"
          "menu.foregroundColor = #000000\nmenu.align = left\nmenu.font = arial-14\n");
    // The trimmed boxes stand at y = 5, 30 and 55; the strip and "sel" boxes at x = 100 and 165;
    // the menus at y = 55 and 80. Both menus hold the same entry but select it differently, d0 by
    // "current" and d1 by setValue, because the two ways treat the control prefix differently.
    ASSERT_EQ("ok", eval("var t = [0, 1, 2].map(function (i) { var b = new TextBox('trim', -1); adopt(b);"
                         "  b.y = 5 + 25 * i; b.x = 5; return b; });"
                         "t[0].text = 'abcdef'; t[1].text = 'abc'; t[2].text = 'ab';"
                         "var s = [0.5, 1].map(function (v, i) { var b = new TextBox('strip', -1); adopt(b);"
                         "  b.x = 100 + 65 * i; b.y = 5; b.value = v; return b; });"
                         "var q = [0.999, 1].map(function (v, i) { var b = new TextBox('sel', -1); adopt(b);"
                         "  b.x = 100 + 65 * i; b.y = 30; b.value = v; return b; });"
                         "var d = [0, 1].map(function (i) { var m = new DropDown('menu', -1); adopt(m);"
                         "  m.x = 100; m.y = 55 + 25 * i; m.addEntry('\\u0001* Checked', 0); return m; });"
                         "d[0].current = 0; d[1].setValue(1); var d0 = d[0], d1 = d[1], t0 = t[0]; 'ok'"));
    auto* plain = itemOf<CustomDropDownMenu>("d0");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->getText(), "Checked");
    auto* prefixed = itemOf<CustomDropDownMenu>("d1");
    // setValue takes over the entry's text with its prefix, whereas writing "current" above
    // dropped it.
    EXPECT_EQ(prefixed->getText(), "\x01* Checked");
    // The stored text is untouched by the trimming.
    EXPECT_EQ("abcdef", eval("t[0].text"));

    COffscreenContext* canvas = GuiTest::whiteCanvas(300, 110);
    owner->draw(canvas);
    CBitmap* image = canvas->getBitmap();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/text_items", 6, 40));

    // "abcdef" trimmed by 3 shows as wide as "abc"; "abc" shows nothing;
    // "ab" (shorter than 3) shows whole.
    auto* six = itemOf<CustomEditableVectorBox>("t0");
    // The expected widths come from the box's own font measurement, so the test does not depend on
    // fixed glyph sizes. The margin of 3 pixels allows for the blank space at the sides of the
    // glyphs and for smoothing.
    const double abc = six->getStringWidth("abc");
    const double ab = six->getStringWidth("ab");
    const CRect first = inkIn(image, CRect(5, 5, 95, 25), kWhite);
    EXPECT_NEAR(first.getWidth(), abc, 3.0);
    EXPECT_TRUE(inkIn(image, CRect(5, 30, 95, 50), kWhite).isEmpty());
    EXPECT_NEAR(inkIn(image, CRect(5, 55, 95, 75), kWhite).getWidth(), ab, 3.0);
    // Frames 2 (0.5 × 3 + 0.5 = 2) and 3.
    EXPECT_TRUE(near(GuiTest::pixel(image, 130, 15), stripColor(2)));
    // The sample point is the middle of the second box, 165 + 30 and 5 + 10. Its value 1 gives 1 ×
    // 3 + 0.5 = 3.5, cut to frame 3.
    EXPECT_TRUE(near(GuiTest::pixel(image, 195, 15), stripColor(3)));
    // Only exactly 1 is selected.
    EXPECT_TRUE(near(GuiTest::pixel(image, 130, 40), CColor(0x30, 0x60, 0xC0)));
    EXPECT_TRUE(near(GuiTest::pixel(image, 195, 40), CColor(0x20, 0xA0, 0x40)));
    // The prefixed text draws more than the plain one.
    EXPECT_GT(inkIn(image, CRect(100, 80, 220, 100), kWhite).getWidth(),
              inkIn(image, CRect(100, 55, 220, 75), kWhite).getWidth());
    canvas->forget();
}

TEST_F(TextItemsTest, TrimAndFrameRules) {
    // Written ahead of start() so that the skin finds it. At 10 x 40 pixels and four frames, each
    // frame is 10 high, which makes the expected offsets multiples of 10.
    writeSkin("strip.png", SkinTesting::pngBytes(10, 40));
    start("trim.rightTrim = 3\nneg.rightTrim = -2\nstrip.size = 10x10\nstrip.backgroundBitmap = strip.png\n"
          "strip.numFrames = 4\nnobitmap.size = 10x10\nnobitmap.numFrames = 4\n");
    struct TrimCase {
        const char* name;
        const char* text;
        const char* shown;
    };
    // With a trim of 3, a text of exactly three characters becomes empty while a shorter one is
    // left whole. A negative trim cuts nothing.
    const TrimCase trims[] = {{"trim", "abcdef", "abc"}, {"trim", "abc", ""},  {"trim", "ab", "ab"},
                              {"trim", "", ""},          {"neg", "abcdef", "abcdef"}};
    for (const TrimCase& c : trims) {
        auto* box = new CustomEditableVectorBox(c.name, -1);
        owner->adopt(box);
        box->setText(c.text);
        std::string shown = box->getText();
        // modifyText changes the string it is given in place, so the test passes a copy and then
        // checks that the box still holds the full text.
        box->modifyText(shown);
        EXPECT_EQ(shown, c.shown) << c.name << " " << c.text;
        EXPECT_EQ(box->getText(), c.text);
    }
    struct FrameCase {
        const char* name;
        float value;
        double top;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The frame is value × 3 + 0.5, cut to a whole number: 0.16 gives 0.98 and frame 0, 0.17 gives
    // 1.01 and frame 1 at offset 10. Values beyond the range, infinities included, stop at the
    // first or last frame, and NaN takes the first. Without a bitmap the offset stays 0 whatever
    // the frame count.
    const FrameCase frames[] = {{"strip", 0.f, 0},    {"strip", 0.16f, 0}, {"strip", 0.17f, 10}, {"strip", 0.5f, 20},
                                {"strip", 1.f, 30},   {"strip", 7.f, 30},  {"strip", -3.f, 0},   {"strip", nan, 0},
                                {"strip", inf, 30},   {"strip", -inf, 0},  {"nobitmap", 1.f, 0}};
    for (const FrameCase& c : frames) {
        auto* box = new CustomEditableVectorBox(c.name, -1);
        owner->adopt(box);
        box->setValue(c.value);
        EXPECT_EQ(box->getBackgroundBitmapOffset(), CPoint(0, c.top)) << c.name << " " << c.value;
    }
}

TEST_F(TextItemsTest, ScriptMembersOfTheTextBox) {
    start("b.size = 80x20\nb.font = arial-14\nb.hasHover = false\nb.useSelectedVariant = true\n");
    EXPECT_EQ("ok", eval("var b = new TextBox('b', -1); adopt(b); b.text = 'Wave'; 'ok'"));
    auto* box = itemOf<CustomEditableVectorBox>("b");
    EXPECT_EQ(box->getText(), "Wave");
    EXPECT_EQ(box->getViewSize(), CRect(0, 0, 80, 20));
    EXPECT_EQ(box->getMouseableArea(), CRect(0, 0, 80, 20));
    EXPECT_EQ("0", eval("b.getStringWidth('')"));
    // The script gets a whole number, rounded to nearest, so the native width is rounded the same
    // way before comparing: 31.6 would be expected as "32".
    EXPECT_EQ(std::to_string(int(box->getStringWidth("Wave") + 0.5)), eval("b.getStringWidth('Wave')"));
    EXPECT_NE("0", eval("b.getStringWidth('Wave')"));
    box->setValue(0.999f);
    EXPECT_EQ(box->getCurrentVariant(), VARIANT_NONE);
    box->setValue(1.f);
    EXPECT_EQ(box->getCurrentVariant(), VARIANT_SELECTED);
    // A script's variant overrides both.
    eval("b.variant = 'hover'");
    EXPECT_EQ(box->getCurrentVariant(), VARIANT_HOVER);
    // A drop-down of the same name never takes the selected look.
    eval("var m = new DropDown('b', -1); adopt(m); m.addEntry('One', 1); m.value = 1;");
    auto* menu = itemOf<CustomDropDownMenu>("m");
    // Confirms that the menu has the very value that selects a text box with this skin, so that
    // the plain look checked next means something.
    EXPECT_EQ(menu->getValue(), 1.f);
    EXPECT_EQ(menu->getCurrentVariant(), VARIANT_NONE);
}

TEST_F(TextItemsTest, InlineEditingFollowsTheScript) {
    start("b.size = 80x20\nb.editorBackgroundColor = #000000\nb.editorForegroundColor = #FFFFFF\n");
    // The key callback writes the text back in capitals, which makes the test notice if a text set
    // by a script during typing failed to reach the open field.
    ASSERT_EQ("ok", eval("var b = new TextBox('b', -1); adopt(b); b.text = 'x';"
                         "b.whenClick = function () { log('click'); };"
                         "b.whenKeyPressed = function () { this.text = this.text.toUpperCase(); log('key ' + this.text); };"
                         "b.whenTextEntered = function () { log('entered ' + this.text); }; 'ok'"));
    auto* box = itemOf<CustomEditableVectorBox>("b");
    // A click raises "whenClick" and does not open the editor.
    EXPECT_EQ(press(box, kLButton), kMouseEventHandled);
    EXPECT_EQ(box->getEditor(), nullptr);
    EXPECT_EQ(scriptLog(), std::vector<std::string>{"click"});
    scriptLog().clear();

    eval("b.editText()");
    ASSERT_NE(box->getEditor(), nullptr);
    EXPECT_EQ(box->getEditor()->getBackColor(), CColor(0, 0, 0));
    EXPECT_EQ(box->getEditor()->getFontColor(), CColor(255, 255, 255));
    // Backspace empties the initial "x", which accounts for the first log line "key " with nothing
    // after it. Then "a" becomes "A", "b" makes "Ab" and becomes "AB", and Return adds "entered
    // AB" and closes the editor.
    key(VKEY_BACK);
    type("ab");
    EXPECT_EQ(fieldText(box), "AB");
    EXPECT_EQ(box->getText(), "AB");
    key(VKEY_RETURN);
    EXPECT_EQ(box->getEditor(), nullptr);
    EXPECT_EQ(scriptLog(), (std::vector<std::string>{"key ", "key A", "key AB", "entered AB"}));
    scriptLog().clear();

    // Escape keeps the typed text, without "whenTextEntered".
    eval("b.editText()");
    // The reopened editor starts from "AB" and the key goes to its end: "ABc" is turned into "ABC"
    // by the callback.
    type("c");
    key(VKEY_ESCAPE);
    EXPECT_EQ(box->getEditor(), nullptr);
    EXPECT_EQ(box->getText(), "ABC");
    EXPECT_EQ(scriptLog(), std::vector<std::string>{"key ABC"});
}

TEST_F(TextItemsTest, MovesAndReleasesReachTheScript) {
    start("b.size = 80x20\n");
    ASSERT_EQ("ok", eval("var b = new TextBox('b', -1); adopt(b);"
                         "b.whenDrag = function (x, y) { log('drag ' + x + ' ' + y); };"
                         "b.whenRelease = function () { log('release'); };"
                         "b.whenRightRelease = function () { log('rightRelease'); }; 'ok'"));
    auto* box = itemOf<CustomEditableVectorBox>("b");
    CPoint p(10, 5);
    // No press comes first, so the callback is picked by the buttons of each event alone. The item
    // lies at the origin, so the point arrives in the script unchanged.
    box->onMouseMoved(p, CButtonState(kLButton));
    box->onMouseUp(p, CButtonState(kLButton));
    box->onMouseUp(p, CButtonState(kRButton));
    EXPECT_EQ(scriptLog(), (std::vector<std::string>{"drag 10 5", "release", "rightRelease"}));
}

TEST_F(TextItemsTest, EditorMissingColoursAreMagenta) {
    // The skin gives a size and no editor colours, so both must come from the fallback.
    start("b.size = 80x20\n");
    eval("var b = new TextBox('b', -1); adopt(b); b.editText();");
    auto* box = itemOf<CustomEditableVectorBox>("b");
    ASSERT_NE(box->getEditor(), nullptr);
    EXPECT_EQ(box->getEditor()->getBackColor(), kMagentaCColor);
    EXPECT_EQ(box->getEditor()->getFontColor(), kMagentaCColor);
}

TEST_F(TextItemsTest, ACallbackThatDestroysItsBoxClosesTheEditor) {
    // "release" takes the box out of the owner, which releases it.
    start("b.size = 80x20\n");
    struct Case {
        const char* callback;
        std::vector<unsigned char> keys;  // typed after "q"
    };
    // In the first case the "q" itself raises the callback and no further key is needed. In the
    // second the "q" passes without a callback and Return raises it.
    const Case cases[] = {{"whenKeyPressed", {}}, {"whenTextEntered", {VKEY_RETURN}}};
    for (const Case& c : cases) {
        ASSERT_EQ("ok", eval(std::string("var b = new TextBox('b', -1); adopt(b); b.") + c.callback +
                             " = function () { log('gone'); release(this); }; b.editText(); 'ok'"))
            << c.callback;
        ASSERT_EQ(owner->getNbViews(), 1);
        ASSERT_EQ(frame->getNbViews(), 2);  // the owner and the editor
        type("q");
        for (unsigned char k : c.keys) key(k);
        EXPECT_EQ(owner->getNbViews(), 0) << c.callback;
        EXPECT_EQ(frame->getNbViews(), 1) << c.callback;  // only the owner: the editor went
        // The editor held the focus, so a frame still naming it here would point to a view that is
        // gone.
        EXPECT_EQ(frame->getFocusView(), nullptr);
        EXPECT_EQ(scriptLog(), std::vector<std::string>{"gone"}) << c.callback;
        // The script variable outlives its native item, and using it has to throw instead of
        // reaching the destroyed box. The next round assigns a new box to the same name.
        EXPECT_EQ("threw", eval("try { b.text; 'no' } catch (e) { 'threw' }")) << c.callback;
        scriptLog().clear();
    }
}

// Saw 0, Square 0.5, Noise 1 on parameter 3, with callbacks logged.
const char* kWaveScript =
    "var w = new DropDown('w', 3); adopt(w);"
    "w.addEntry('Saw', 0); w.addEntry('Square', 0.5); w.addEntry('Noise', 1);"
    "w.whenShowing = function () { log('showing'); };"
    "w.onMenuClosed = function () { log('closed'); };"
    "w.whenChanged = function (v) { log('changed ' + v); };"
    "w.whenClick = function () { log('click'); };"
    "w.whenRightClick = function () { log('rightClick'); }; 'ok'";

TEST_F(TextItemsTest, DropDownShowsTheEntryNearestToTheHostValue) {
    start("w.size = 80x20\n");
    ASSERT_EQ("ok", eval(kWaveScript));
    auto* menu = itemOf<CustomDropDownMenu>("w");
    struct Case {
        float value;
        int current;
        const char* text;
    };
    // 0.3 is 0.2 away from Square and 0.3 from Saw. 0.25 is equally far from both, and the earlier
    // entry wins. Values outside 0 to 1 fall to the nearest end.
    const Case cases[] = {{0.3f, 1, "Square"}, {0.25f, 0, "Saw"}, {0.9f, 2, "Noise"}, {-4.f, 0, "Saw"}, {9.f, 2, "Noise"}};
    for (const Case& c : cases) {
        menu->setValue(c.value);
        EXPECT_EQ(menu->getCurrent(), c.current) << c.value;
        EXPECT_EQ(menu->getText(), c.text) << c.value;
        EXPECT_EQ(menu->getValue(), c.value);  // unclamped
    }
    // Setting the value from the host side is not a user's choice, so neither the listener nor any
    // script callback hears of it.
    EXPECT_TRUE(owner->listener.changes.empty());
    EXPECT_TRUE(scriptLog().empty());
    // This is the number of the current entry, not the value last set: after 9 the menu stands on
    // Noise, whose number is 1.
    EXPECT_EQ("1", eval("w.currentValue"));
}

TEST_F(TextItemsTest, ChoosingChoosingAgainAndDismissing) {
    start("w.size = 80x20\n");
    ASSERT_EQ("ok", eval(kWaveScript));
    auto* menu = itemOf<CustomDropDownMenu>("w");
    menu->setListener(&owner->listener);  // bound as the UI binds it
    {
        ScriptedPopup popup({2});
        // The popup has run to its end inside the press, so the result tells the frame that no
        // move or release is awaited.
        EXPECT_EQ(press(menu, kLButton), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
        EXPECT_EQ(popup.shown, (std::vector<std::string>{"Saw", "Square", "Noise"}));
        EXPECT_EQ(popup.perColumn, 16);
        ASSERT_EQ(owner->listener.changes.size(), 1u);
        EXPECT_EQ(owner->listener.changes[0].value, 1.f);
        EXPECT_EQ(menu->getText(), "Noise");
        // "whenShowing" comes before the popup and "whenChanged" after the choice. "onMenuClosed"
        // is absent, since a new choice was made.
        EXPECT_EQ(scriptLog(), (std::vector<std::string>{"showing", "changed 1"}));
        scriptLog().clear();
        // The current entry again: checked in the menu, only "onMenuClosed".
        EXPECT_EQ(press(menu, kLButton), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
        EXPECT_EQ(popup.shown[2], "Noise [4]");
        EXPECT_EQ(scriptLog(), (std::vector<std::string>{"showing", "closed"}));
        EXPECT_EQ(owner->listener.changes.size(), 1u);
    }
    scriptLog().clear();
    // Declared after the block above has ended, so the first popup has already put the earlier
    // back end back.
    ScriptedPopup dismiss;
    EXPECT_EQ(press(menu, kLButton), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_EQ(scriptLog(), std::vector<std::string>{"showing"});
    EXPECT_EQ(menu->getCurrent(), 2);
    // Without "wantChangesNotifications" a choice raises no "whenChanged".
    scriptLog().clear();
    eval("w.wantChangesNotifications = false;");
    dismiss.path = {0};
    press(menu, kLButton);
    EXPECT_EQ(scriptLog(), std::vector<std::string>{"showing"});
    // The choice still took effect; the flag silences the callback and does not block the change.
    EXPECT_EQ(menu->getValue(), 0.f);
}

TEST_F(TextItemsTest, ButtonMasksChooseMenuEditorOrNothing) {
    start("w.size = 80x20\n");
    ASSERT_EQ("ok", eval(kWaveScript));
    auto* menu = itemOf<CustomDropDownMenu>("w");
    ScriptedPopup popup;
    // With the defaults every press opens the menu, never the editor.
    for (int32_t buttons : std::vector<int32_t>{kLButton, kRButton, kMButton, kLButton | kDoubleClick}) {
        press(menu, buttons);
        EXPECT_EQ(menu->getEditor(), nullptr);
    }
    EXPECT_EQ(popup.calls, 4);
    scriptLog().clear();
    // These masks match the left and right buttons, leaving the middle button with neither menu
    // nor editor.
    eval("w.menuButton = 2; w.editButton = 8;");
    struct Case {
        int32_t buttons;
        int calls;
        bool editor;
        std::vector<std::string> log;
    };
    // The call count runs on from the 4 popups above: the left press makes it 5, and it must stay
    // there for the other two buttons.
    const Case cases[] = {
        {kLButton, 5, false, {"showing"}},
        {kRButton, 5, true, {"rightClick"}},
        {kMButton, 5, false, {"closed"}},
    };
    for (const Case& c : cases) {
        scriptLog().clear();
        press(menu, c.buttons);
        EXPECT_EQ(popup.calls, c.calls) << c.buttons;
        EXPECT_EQ(menu->getEditor() != nullptr, c.editor) << c.buttons;
        EXPECT_EQ(scriptLog(), c.log) << c.buttons;
        // Closes the editor that the right press opened, so the next case starts without one.
        key(VKEY_ESCAPE);
    }
    // Typing in the editor changes the text only.
    eval("w.current = 1;");
    press(menu, kRButton);
    type("x");
    key(VKEY_RETURN);
    // The text now matches no entry, yet the index keeps pointing at Square: the entry is not
    // looked up again from typed text.
    EXPECT_EQ(menu->getText(), "Squarex");
    EXPECT_EQ(menu->getCurrent(), 1);
}

TEST_F(TextItemsTest, SeparatorsGiveSubmenus) {
    start("w.size = 80x20\n");
    ASSERT_EQ("ok", eval("var w = new DropDown('w', -1); adopt(w); w.separators = '/';"
                         "w.addEntry('Bass/Deep', 0); w.addEntry('Bass/Bright', 0.5); w.addEntry('Lead', 1);"
                         "w.numItemsPerColumn = 0; 'ok'"));
    auto* menu = itemOf<CustomDropDownMenu>("w");
    // The first 0 opens "Bass" and the second picks "Deep" inside it.
    ScriptedPopup popup({0, 0});
    press(menu, kLButton);
    EXPECT_EQ(popup.shown, (std::vector<std::string>{"Bass>", "  Deep", "  Bright", "Lead"}));
    EXPECT_EQ(popup.perColumn, 16);  // a count below 1 counts as 16
    // The box shows the entry's full label, not the short title from the submenu. The index
    // likewise counts entries in the order they were added, not positions within a submenu.
    EXPECT_EQ(menu->getText(), "Bass/Deep");
    EXPECT_EQ(menu->getCurrent(), 0);
}

TEST_F(TextItemsTest, EntriesCurrentAndClearing) {
    start("w.size = 80x20\n");
    ASSERT_EQ("ok", eval("var w = new DropDown('w', -1); adopt(w); w.addEntry('Saw', 0);"
                         "w.addEntry('\\u0001* Pulse', 0.25); w.addEntry('', 0.5); 'ok'"));
    auto* menu = itemOf<CustomDropDownMenu>("w");
    EXPECT_EQ("2", eval("w.numEntries"));  // the empty label added nothing
    // An index outside the list gives an empty text and raises no script error.
    EXPECT_EQ("", eval("w.getEntry(5)"));
    EXPECT_EQ("", eval("w.getEntry(-1)"));
    EXPECT_EQ("\x01* Pulse", eval("w.getEntry(1)"));
    EXPECT_EQ("0", eval("w.currentValue"));  // current -1
    eval("w.current = 1");
    EXPECT_EQ(menu->getText(), "Pulse");
    EXPECT_EQ("0.25", eval("w.currentValue"));
    EXPECT_EQ(menu->getValue(), 0.f);  // writing "current" leaves the value
    // Choosing it from the menu shows the stored text, prefix included.
    {
        ScriptedPopup popup({1});
        // Moves away from entry 1 first, because choosing the entry that is already current would
        // not count as a change and would leave the text alone.
        eval("w.current = 0");
        press(menu, kLButton);
        EXPECT_EQ(menu->getText(), "\x01* Pulse");
    }
    eval("w.current = 7");
    // An index outside the entries is stored as written. The text stays as it was and
    // "currentValue" falls back to 0.
    EXPECT_EQ("7", eval("w.current"));
    EXPECT_EQ("0", eval("w.currentValue"));
    EXPECT_EQ(menu->getText(), "\x01* Pulse");
    EXPECT_EQ("0 \x01* Pulse", eval("w.clearEntries(); w.numEntries + ' ' + w.text"));
    // Without entries setValue keeps the value only.
    menu->setValue(0.7f);
    EXPECT_EQ(menu->getValue(), 0.7f);
    // Neither clearing the entries nor setting a value resets the index, so the 7 written earlier
    // is still there.
    EXPECT_EQ(menu->getCurrent(), 7);
    EXPECT_EQ(menu->getText(), "\x01* Pulse");
    // Numbers that are not finite are refused.
    EXPECT_EQ(0u, eval("w.addEntry('Bad', NaN)").find("threw TypeError"));
    // A result that begins with "threw TypeError" is how the helper reports the exception; find()
    // returning 0 checks for that beginning and leaves the rest of the message open.
    EXPECT_EQ(0u, eval("w.addEntry('Bad', Infinity)").find("threw TypeError"));
    EXPECT_EQ("0", eval("w.numEntries"));
}

TEST_F(TextItemsTest, EntriesFromDescriptions) {
    start("w.size = 80x20\n");
    struct Case {
        const char* json;
        std::vector<std::string> entries;
        std::vector<float> numbers;
        bool problem;
    };
    // A number that is missing or not numeric becomes 0. An empty label is skipped together with
    // its number, so "C" keeps 0.3. If "values" is absent, or the description is not an object, no
    // entries are made and no problem is reported; labels or values of the wrong type are reported
    // and add nothing.
    const Case cases[] = {
        {R"({"labels": ["A", "B", "C"], "values": [0, 0.5, 1]})", {"A", "B", "C"}, {0, 0.5f, 1}, false},
        {R"({"labels": ["A", "B", "C"], "values": [0.5, "x"]})", {"A", "B", "C"}, {0.5f, 0, 0}, false},
        {R"({"labels": ["A", "", "C"], "values": [0.1, 0.2, 0.3]})", {"A", "C"}, {0.1f, 0.3f}, false},
        {R"({"labels": ["A"]})", {}, {}, false},
        {R"({"labels": "A", "values": [1]})", {}, {}, true},
        {R"({"labels": ["A", 2], "values": [1, 2]})", {}, {}, true},
        {R"({"labels": ["A", "B"], "values": {"x": 1}})", {}, {}, true},
        {R"([1, 2])", {}, {}, false},
    };
    for (const Case& c : cases) {
        picojson::value description;
        const std::string error = picojson::parse(description, c.json);
        ASSERT_TRUE(error.empty()) << error;
        auto* menu = new CustomDropDownMenu("w", -1);
        owner->adopt(menu, description);
        std::vector<std::string> entries(menu->getEntryList().getEntries());
        EXPECT_EQ(entries, c.entries) << c.json;
        for (size_t i = 0; i < c.numbers.size(); ++i)
            EXPECT_EQ(menu->getEntryList().getData(i), c.numbers[i]) << c.json << " " << i;
        EXPECT_EQ(!menu->getDescriptionProblems().empty(), c.problem) << c.json;
        EXPECT_EQ(menu->getViewSize().getWidth(), 80);  // the text box's init ran
    }
}

TEST_F(TextItemsTest, DisplayerShowsThePluginTextOrTheRawValue) {
    start("d.size = 80x20\nraw.showRawValue = true\n");
    effect.values[2] = 0.75f;
    // toFixed(2) is there because 0.3 arrives as a float widened to double and would print with a
    // long tail of digits.
    ASSERT_EQ("ok", eval("var d = new ParameterDisplayer('d', 2); adopt(d); d.text = 'before';"
                         "d.whenChanged = function (v) { log('changed ' + v.toFixed(2)); }; 'ok'"));
    auto* shown = itemOf<CustomParameterDisplayer>("d");
    scriptLog().clear();
    // The plug-in's text of its own value, not of the value given.
    eval("d.setValue(0.3)");
    EXPECT_EQ(shown->getText(), "p2=75");
    EXPECT_EQ(shown->getValue(), 0.3f);
    EXPECT_EQ(scriptLog(), std::vector<std::string>{"changed 0.30"});
    // A displayer shows a value and does not edit it, so no change goes back to the listener.
    EXPECT_TRUE(owner->listener.changes.empty());

    // A raw value: whole percents, truncated toward zero.
    eval("d.showRawValue = true");
    struct Case {
        float value;
        const char* text;
    };
    // One displayer runs through all rows, so their order matters: NaN and infinity leave the text
    // alone and are expected to show the "-50" of the row before them. The row -0.004 also checks
    // that no "-0" appears.
    const Case raws[] = {{0.456f, "45"}, {0.999f, "99"}, {1.f, "100"}, {0.f, "0"}, {-0.004f, "0"}, {-0.5f, "-50"},
                         {std::numeric_limits<float>::quiet_NaN(), "-50"},
                         {std::numeric_limits<float>::infinity(), "-50"}};
    for (const Case& c : raws) {
        shown->setValue(c.value);
        EXPECT_EQ(shown->getText(), c.text) << c.value;
    }
}

TEST_F(TextItemsTest, DisplayerAsksOnlyForParametersThePluginHas) {
    start("d.size = 80x20\nraw.showRawValue = true\n");
    // Of the 64 bytes written without a terminator, 63 characters are expected on screen, so the
    // text must be ended by the displayer itself.
    effect.raw = std::string(64, 'x');  // no terminating zero
    struct Case {
        int parameter;
        std::string text;
    };
    const Case cases[] = {{-1, "kept"}, {4, "kept"}, {99, "kept"}, {3, std::string(63, 'x')}, {0, "p0=0"}};
    for (const Case& c : cases) {
        // Cleared before the item is adopted, so a request made during adoption would be caught as
        // well as one made by setValue.
        effect.asked.clear();
        auto* d = new CustomParameterDisplayer("d", c.parameter);
        owner->adopt(d);
        d->setText("kept");
        d->setValue(0.5f);
        EXPECT_EQ(d->getText(), c.text) << c.parameter;
        EXPECT_EQ(effect.asked.empty(), c.parameter < 0 || c.parameter >= 4) << c.parameter;
    }
    // Without owner UI: the text stays, unless the value is shown raw.
    auto* loose = new CustomParameterDisplayer("d", 0);
    // Not adopted by any owner, so the test holds the one reference and has to release it at the
    // end with forget().
    loose->setText("kept");
    loose->setValue(0.5f);
    EXPECT_EQ(loose->getText(), "kept");
    loose->scriptSetShowRawValue(true);
    // The same 0.5 is set again, and the text is still expected to change: an equal value must not
    // be skipped.
    loose->setValue(0.5f);
    EXPECT_EQ(loose->getText(), "50");
    loose->forget();
}

TEST_F(TextItemsTest, DisplayerTakesShowRawValueFromTheSkinWhenAdded) {
    start("d.size = 80x20\nraw.showRawValue = true\n");
    // Adoption overwrites what the script set earlier: "d" has no such key in the skin and goes
    // back to false, while "raw" becomes true. A script that wants its own setting has to write it
    // after adding the item.
    EXPECT_EQ("false true", eval("var d = new ParameterDisplayer('d', 0); d.showRawValue = true; adopt(d);"
                                 "var r = new ParameterDisplayer('raw', 0); adopt(r); d.showRawValue + ' ' + r.showRawValue"));
}

}  // namespace
