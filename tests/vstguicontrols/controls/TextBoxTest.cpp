// Text boxes drawn from the skin (alignment, offset, inset and the selected
// look per variant), the self-sizing box, and editing in place through the
// frame: typed keys, filters, Return to commit, Escape and Tab to cancel.

#include "../SkinFixture.h"

#include "platform/vstgui/cframe.h"
#include "support/GoldenImage.h"
#include "vstguicontrols/controls/editableText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;

namespace {

using SkinTesting::SkinTest;
using CustomTextBox = TextVectorBox<CustomClassName>;

// The bounds of the pixels inside `area` that differ from `background`.
CRect inkIn(CBitmap* image, const CRect& area, const CColor& background, int threshold = 80) {
    // Returns an empty rectangle when nothing differs. Right and bottom are exclusive, so a single
    // pixel at 11, 8 gives 11, 8, 12, 9.
    CRect ink;
    bool any = false;
    for (int y = int(area.top); y < int(area.bottom); ++y)
        for (int x = int(area.left); x < int(area.right); ++x) {
            // The red, green and blue differences are summed and alpha is ignored. The default
            // threshold of 80 passes over faint antialiased fringes, while callers that expect a
            // plain fill pass 3 so that even weak ink counts.
            const CColor c = GuiTest::pixel(image, x, y);
            if (std::abs(c.red - background.red) + std::abs(c.green - background.green) +
                    std::abs(c.blue - background.blue) <=
                threshold)
                continue;
            // The first hit has to seed the rectangle: the minimum against the initial zeros would
            // otherwise pin left and top to 0.
            if (!any)
                ink = CRect(x, y, x + 1, y + 1);
            ink.left = std::min<CCoord>(ink.left, x);
            ink.top = std::min<CCoord>(ink.top, y);
            ink.right = std::max<CCoord>(ink.right, x + 1);
            ink.bottom = std::max<CCoord>(ink.bottom, y + 1);
            any = true;
        }
    return ink;
}

// Delivers the enter event straight to the view, so the hover state can be set without a frame or
// a real pointer.
void enter(CView* view) {
    CPoint p = view->getViewSize().getCenter();
    view->onMouseEntered(p, CButtonState());
}

using GuiTextBoxTest = SkinTest;
using TextBoxTest = SkinTest;

// Both colours repeat values written into the skin text below, #3060C0 and #20A040; change them
// together, or the ink searches measure against the wrong fill.
const CColor kBoxBlue(0x30, 0x60, 0xC0);
const CColor kSelectedGreen(0x20, 0xA0, 0x40);

// Four boxes, each 100 wide from x = 5, show one look apiece. The hover section repeats the
// colours because a variant does not inherit the plain keys. Expected edges follow from the skin:
// 5 + 6 = 11 for the left text, 105 - 8 = 97 for the right one, and 95 + 20 = 115 as the lowered
// text's top.
TEST_F(GuiTextBoxTest, AlignmentsOffsetsPaddingsAndTheSelectedLook) {
    writeSkin("skin.properties",
              "CustomClass.backgroundColor = #3060C0\nCustomClass.foregroundColor = #FFFFFF\n"
              "CustomClass.align = left\nCustomClass.textPosition = 6x0\n"
              "CustomClass.backgroundColor.hover = #3060C0\nCustomClass.foregroundColor.hover = #FFFFFF\n"
              "CustomClass.align.hover = right\nCustomClass.horizontalPadding.hover = 8\n"
              "CustomClass.backgroundColor.selected = #20A040\nCustomClass.foregroundColor.selected = #000000\n"
              "CustomClass.borderColor.selected = #000000\nCustomClass.borderWidth.selected = 2\n"
              "DragBox.backgroundColor = #3060C0\nDragBox.foregroundColor = #FFFFFF\n"
              "DragBox.textPosition = 0x20\n");
    openSkin();
    COffscreenContext* canvas = GuiTest::whiteCanvas(110, 130);
    auto* left = new CustomTextBox(CRect(5, 5, 105, 30), nullptr, 0);
    auto* right = new CustomTextBox(CRect(5, 35, 105, 60), nullptr, 0);
    auto* selected = new CustomTextBox(CRect(5, 65, 105, 90), nullptr, 0);
    auto* lowered = new TextVectorBox<DragBoxName>(CRect(5, 95, 105, 125), nullptr, 0);
    enter(right);
    selected->setValue(1.f);
    for (auto* box : {left, right, selected})
        box->setText("Wave");
    lowered->setText("Wave");
    EXPECT_EQ(selected->getCurrentVariant(), VARIANT_SELECTED);
    for (CView* v : std::vector<CView*>{left, right, selected, lowered})
        v->draw(canvas);
    CBitmap* image = canvas->getBitmap();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/text_box_alignments", 6, 40));

    // Left: starts just after the 6-pixel offset.
    const CRect l = inkIn(image, CRect(5, 5, 105, 30), kBoxBlue);
    EXPECT_GE(l.left, 11);
    EXPECT_LE(l.left, 13);
    // Hover, right-aligned with an inset of 8: ends just before 97.
    const CRect r = inkIn(image, CRect(5, 35, 105, 60), kBoxBlue);
    EXPECT_LE(r.right, 97);
    EXPECT_GE(r.right, 94);
    // The same word in the same font has to be equally wide on both sides; one pixel is allowed
    // for where the glyph edges fall on the pixel grid.
    EXPECT_NEAR(r.getWidth(), l.getWidth(), 1);
    // Selected: its own fill and border, dark text centred (the default).
    EXPECT_EQ(GuiTest::pixel(image, 10, 70), kSelectedGreen);
    EXPECT_EQ(GuiTest::pixel(image, 5, 77), kBlackCColor);
    // The searched area starts three pixels inside the box, past the two-pixel black border, which
    // would otherwise count as ink. The centre to expect is (5 + 105) / 2 = 55.
    const CRect s = inkIn(image, CRect(8, 68, 102, 87), kSelectedGreen);
    EXPECT_NEAR((s.left + s.right) / 2, 55, 2);
    // A vertical offset moves only the top: the line is centred in 115..125.
    const CRect d = inkIn(image, CRect(5, 95, 105, 125), kBoxBlue);
    EXPECT_NEAR((d.top + d.bottom) / 2, 120, 2.5);
    EXPECT_NEAR((d.left + d.right) / 2, 55, 2);
    for (CView* v : std::vector<CView*>{left, right, selected, lowered})
        v->forget();
    canvas->forget();
}

// Selection is an exact comparison with 1, not a threshold: 0.999 stays unselected, and 2 is
// neither clamped to 1 nor taken as on. Hover is independent of the value and combines with it.
TEST_F(TextBoxTest, SelectedVariantsNeedAValueOfExactlyOne) {
    openSkin();
    struct Case {
        float value;
        bool hovered;
        const char* variant;
    };
    const Case cases[] = {
        {0.f, false, VARIANT_NONE},        {0.999f, false, VARIANT_NONE}, {2.f, false, VARIANT_NONE},
        {0.999f, true, VARIANT_HOVER},     {2.f, true, VARIANT_HOVER},    {1.f, false, VARIANT_SELECTED},
        {1.f, true, VARIANT_SELECTED_HOVER},
    };
    for (const Case& c : cases) {
        // A new box for each case keeps the hover state and value of one case out of the next.
        auto* box = new CustomTextBox(CRect(0, 0, 50, 20), nullptr, 0);
        box->setValue(c.value);
        if (c.hovered)
            enter(box);
        EXPECT_EQ(box->getCurrentVariant(), c.variant) << c.value << (c.hovered ? " hovered" : "");
        box->forget();
    }
}

// Each variant is read from keys with its own suffix, and what it leaves out takes the built-in
// default, not the plain key's value. So hover is centred with an inset of 0 although the plain
// record says left and 3.
TEST_F(TextBoxTest, VariantsReadOnlyTheirOwnTextKeys) {
    writeSkin("skin.properties",
              "CustomClass.align = left\nCustomClass.horizontalPadding = 3\n"
              "CustomClass.align.selected = right\nCustomClass.textPosition.selected.hover = 2x5\n");
    openSkin();
    auto* box = new CustomTextBox(CRect(0, 0, 50, 20), nullptr, 0);
    EXPECT_EQ(box->getTextAlign(VARIANT_NONE), kLeftText);
    EXPECT_EQ(box->getTextAlign(VARIANT_HOVER), kCenterText);  // the plain key does not reach it
    EXPECT_EQ(box->getTextAlign(VARIANT_SELECTED), kRightText);
    EXPECT_EQ(box->getTextProperties(VARIANT_HOVER)->horizontalPadding, 0);
    EXPECT_EQ(box->getTextProperties(VARIANT_SELECTED_HOVER)->textPosition, CPoint(2, 5));
    EXPECT_EQ(box->getTextAlign("other"), kLeftText);  // unknown variants: the default record
    // The text rectangle: offset moves the top-left corner, the inset both sides.
    CRect r(10, 10, 60, 30);
    box->modifyTextPosition(r);
    // The plain inset of 3 gives 10 + 3 = 13 and 60 - 3 = 57; top and bottom do not change.
    EXPECT_EQ(r, CRect(13, 10, 57, 30));
    box->setValue(1.f);
    enter(box);
    // modifyTextPosition edits its argument, so the rectangle is set again. The selected hover
    // record has an offset of 2x5 and no inset, which moves only left and top, to 12 and 15.
    r = CRect(10, 10, 60, 30);
    box->modifyTextPosition(r);
    EXPECT_EQ(r, CRect(12, 15, 60, 30));
    box->forget();
}

// The skin's alpha matters only when it is zero. The 0x40 of the first colour gives way to
// textAlpha, which is 255 by default, while the 00 of the second keeps the text from showing.
TEST_F(TextBoxTest, TextColourTakesTheBoxAlphaUnlessTransparent) {
    writeSkin("skin.properties",
              "CustomClass.foregroundColor = #FF000040\n"
              "DragBox.foregroundColor = #FFFFFF00\n");
    openSkin();
    COffscreenContext* canvas = GuiTest::whiteCanvas(100, 50);
    auto* faint = new CustomTextBox(CRect(0, 0, 100, 25), nullptr, 0);
    auto* invisible = new TextVectorBox<DragBoxName>(CRect(0, 25, 100, 50), nullptr, 0);
    faint->setText("MMMM");
    invisible->setText("MMMM");
    faint->draw(canvas);
    invisible->draw(canvas);
    CBitmap* image = canvas->getBitmap();
    // The quarter alpha of the skin is replaced by the box's 255: full red ink.
    bool fullRed = false;
    // One pure red pixel is enough. Glyph edges blend with the white canvas, so only a fully
    // covered pixel can match exactly, and the thick stems of the M supply some.
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 100; ++x)
            fullRed = fullRed || GuiTest::pixel(image, x, y) == CColor(255, 0, 0);
    EXPECT_TRUE(fullRed);
    EXPECT_TRUE(inkIn(image, CRect(0, 25, 100, 50), kWhiteCColor, 3).isEmpty());
    faint->forget();
    invisible->forget();
    canvas->forget();
}

TEST_F(TextBoxTest, SetTextCopiesNullAsEmptyAndMarksDirty) {
    openSkin();
    auto* box = new CustomTextBox(CRect(0, 0, 50, 20), nullptr, 0);
    EXPECT_EQ(box->getValue(), 0.f);
    EXPECT_EQ(box->textAlpha, 255);
    box->setText("abc");
    // Cleared first, so the dirty flag checked below can only come from the null setText.
    box->setDirty(false);
    box->setText(static_cast<const char*>(nullptr));
    EXPECT_EQ(box->getText(), "");
    EXPECT_TRUE(box->isDirty());
    box->setText(std::string("x"));
    box->textAlpha = 90;
    // Hover is set before copying because the copy is expected to carry it along with the text and
    // textAlpha.
    enter(box);
    CView* copy = box->newCopy();
    auto* typed = dynamic_cast<CustomTextBox*>(copy);
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->getText(), "x");
    EXPECT_EQ(typed->textAlpha, 90);
    EXPECT_TRUE(typed->isHovered());
    for (const char* name : {"TextVectorBox<name>", "VectorBox", "CControl", "CView", "CBaseObject"})
        EXPECT_TRUE(typed->isTypeOf(name)) << name;
    EXPECT_FALSE(typed->isTypeOf("TextEditVectorBox<name>"));
    copy->forget();
    box->forget();
}

// A box with the strikethrough on.
class StruckBox : public CustomTextBox {
public:
    using CustomTextBox::CustomTextBox;
    // The base box asks this hook whether to draw the line, so overriding it is all a subclass has
    // to do.
    bool addStrikethrough() const override { return true; }
};

// The text is centred by default, so it starts at (120 - w) / 2 and the line starts four pixels
// earlier. With w = 12 that is 54 - 4 = 50, and the line runs from 50 to 70.
TEST_F(TextBoxTest, StrikethroughSpansTheTextAndFourPixelsEachSide) {
    writeSkin("skin.properties", "CustomClass.foregroundColor = #000000\n");
    openSkin();
    COffscreenContext* canvas = GuiTest::whiteCanvas(120, 20);
    auto* box = new StruckBox(CRect(0, 0, 120, 20), nullptr, 0);
    box->setText("iiii");
    box->draw(canvas);
    // Measured after the draw, with the font the canvas then holds.
    const double w = canvas->getStringWidth("iiii");
    // The line's row: the middle of the box, clear of the glyphs' stems
    // only where the line runs past them.
    const CRect line = inkIn(canvas->getBitmap(), CRect(0, 9, 120, 11), kWhiteCColor);
    const int d = int((120 - w) * 0.5) - 4;
    EXPECT_NEAR(line.left, d, 1.5);
    EXPECT_NEAR(line.right, 120 - d, 1.5);
    box->forget();
    canvas->forget();
}

TEST_F(TextBoxTest, EmptyTextDrawsOnlyTheBox) {
    writeSkin("skin.properties", "CustomClass.backgroundColor = #3060C0\nCustomClass.foregroundColor = #FFFFFF\n");
    openSkin();
    COffscreenContext* canvas = GuiTest::whiteCanvas(60, 20);
    // An unlikely colour serves as a marker: if it survives the draw, the text path was left
    // before it touched the font colour.
    canvas->setFontColor(CColor(1, 2, 3));
    auto* box = new CustomTextBox(CRect(0, 0, 60, 20), nullptr, 0);
    box->draw(canvas);
    EXPECT_TRUE(inkIn(canvas->getBitmap(), CRect(0, 0, 60, 20), kBoxBlue, 3).isEmpty());
    EXPECT_EQ(canvas->getFontColor(), CColor(1, 2, 3));  // no font colour was set
    box->forget();
    canvas->forget();
}

// ---- Self-sizing ------------------------------------------------------------------------

using AdjustingBox = AdjustingTextVectorBox<TextLinkName>;

// The size is worked out in draw, where a context can measure the text, so setText alone leaves
// the rectangle stale until then.
TEST_F(TextBoxTest, AdjustingBoxFitsItsTextAtTheNextDraw) {
    writeSkin("skin.properties", "TextLink.paddingX = 4\nTextLink.paddingY = 2\n");
    openSkin();
    COffscreenContext* canvas = GuiTest::whiteCanvas(300, 60);
    auto* box = new AdjustingBox(CRect(20, 10, 30, 15), nullptr, 0);
    box->setText("Open the manual");
    EXPECT_EQ(box->getViewSize(), CRect(20, 10, 30, 15));  // not before the draw
    box->draw(canvas);
    canvas->setFont(box->getFont(VARIANT_NONE));
    // Adding 1 before truncating leaves room for a fractional width: 83.4 becomes 84, and an exact
    // 83 becomes 84 too.
    const int w = int(canvas->getStringWidth("Open the manual") + 1.0);
    IPlatformFont* font = box->getFont(VARIANT_NONE)->getPlatformFont();
    ASSERT_NE(font, nullptr);
    const int h = int(font->getAscent() + font->getDescent()) + 3;
    // The padding grows the box outwards on all sides: 20 - 4 = 16 and 10 - 2 = 8 for the corner,
    // and twice the padding on the size. With w = 84 and h = 17 the result is 16, 8, 108, 29.
    EXPECT_EQ(box->getViewSize(), CRect(16, 8, 16 + w + 8, 8 + h + 4));
    EXPECT_EQ(box->getMouseableArea(), box->getViewSize());
    // A longer text widens it; its place stays.
    box->setText("Open the whole manual");
    box->draw(canvas);
    const int w2 = int(canvas->getStringWidth("Open the whole manual") + 1.0);
    EXPECT_GT(w2, w);
    // The padding moves the corner only at the first fit. If each draw applied it again, the box
    // would creep to 12, 6.
    EXPECT_EQ(box->getViewSize(), CRect(16, 8, 16 + w2 + 8, 8 + h + 4));
    box->forget();
    canvas->forget();
}

// With centerOnResize the middle of the original rectangle, 120, 15, is the fixed point instead of
// the corner. A height of 30 therefore runs from 0 to 30, and the width spreads equally to both
// sides.
TEST_F(TextBoxTest, AdjustingBoxHonoursFixedHeightAndCentring) {
    writeSkin("skin.properties", "TextLink.fixedHeight = 30\nTextLink.paddingY = 5\n");
    openSkin();
    COffscreenContext* canvas = GuiTest::whiteCanvas(300, 60);
    auto* box = new AdjustingBox(CRect(100, 10, 140, 20), nullptr, 0);
    box->centerOnResize = true;
    box->setText("Link");
    box->draw(canvas);
    canvas->setFont(box->getFont(VARIANT_NONE));
    const int w = int(canvas->getStringWidth("Link") + 1.0);
    const CRect r = box->getViewSize();
    EXPECT_EQ(r.getHeight(), 30);  // fixed: no padding added
    EXPECT_EQ(r.getWidth(), w);
    EXPECT_EQ(r.getCenter(), CRect(100, 10, 140, 20).getCenter());
    box->forget();
    canvas->forget();
}

// ---- Filters ------------------------------------------------------------------------------

TEST_F(TextBoxTest, SanitizeFilters) {
    using Filter = bool (*)(std::string&);
    // A filter edits the string in place and returns whether it removed anything; changed holds
    // that expected result, out the edited text.
    struct Case {
        Filter filter;
        const char* name;
        std::string in, out;
        bool changed;
    };
    const Filter path = &EditableText::pathNameSanitizeFilter;
    const Filter file = &EditableText::fileNameSanitizeFilter;
    const Filter integer = &EditableText::integerEntrySanitizeFilter;
    const Filter real = &EditableText::floatEntrySanitizeFilter;
    // The path filter keeps the forward slash and the file filter drops it as well. The integer
    // filter keeps digits alone, so a sign goes and both bytes of a UTF-8 letter go. The float
    // filter also keeps the first point and drops later ones, turning 1.2.3 into 1.23; a lone
    // point or an empty string passes unchanged, so neither filter guarantees a parsable number.
    const Case cases[] = {
        {path, "path", "x:y\\z", "xyz", true},
        {path, "path", "a*b?c\"d<e>f", "abcdef", true},
        {path, "path", "a/b c", "a/b c", false},
        {file, "file", "a/b", "ab", true},
        {file, "file", "x:y\\z/w", "xyzw", true},
        {file, "file", " plain ", " plain ", false},
        {integer, "integer", "12a3", "123", true},
        {integer, "integer", "123", "123", false},
        {integer, "integer", "-4", "4", true},
        {integer, "integer", "", "", false},
        {integer, "integer", "1\xC3\xA9", "1", true},
        {real, "float", "-1.5", "1.5", true},
        {real, "float", "1.25", "1.25", false},
        {real, "float", "1.2.3", "1.23", true},
        {real, "float", "1e5", "15", true},
        {real, "float", ".", ".", false},
        {real, "float", "", "", false},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(c.filter(s), c.changed) << c.name << " " << c.in;
        EXPECT_EQ(s, c.out) << c.name << " " << c.in;
    }
}

// ---- Editing through the frame -------------------------------------------------------------------

// An editable box that records what it hears, with an optional filter.
class RecordingBox : public TextEditVectorBox<CustomClassName> {
public:
    // No rectangle is passed, so the box takes its position and size from the skin, which must be
    // open by then. The log is borrowed and has to outlive the box.
    RecordingBox(std::vector<std::string>* log) : TextEditVectorBox(nullptr, 0), log(log) {}
    // Recorded before the base class acts, so the log keeps the order in which the calls arrive,
    // and then passed on so the normal handling still runs.
    void onNewTextEntered(const std::string& t, bool committed) override {
        log->push_back((committed ? "commit " : "change ") + t);
        TextEditVectorBox::onNewTextEntered(t, committed);
    }
    void onEditorRemoved() override {
        log->push_back("removed");
        TextEditVectorBox::onEditorRemoved();
    }
    void onEditorAdded() override { log->push_back("added"); }
    // While integers is false the filter is not called, the text stays as typed and false reports
    // no change.
    bool filterInputText(std::string& t) const override { return integers && integerEntrySanitizeFilter(t); }

    std::vector<std::string>* log;
    bool integers = false;
};

class EditingTest : public SkinTest {
protected:
    // The skin must be written and opened before the box is built, since the box reads its place
    // from it. The panel at 30, 40 and the box at 10, 5 inside it differ from zero, so a mix-up
    // between panel and frame coordinates would show in the tests.
    void SetUp() override {
        SkinTest::SetUp();
        writeSkin("skin.properties",
                  "CustomClass.position = 10x5\nCustomClass.size = 80x20\n"
                  "CustomClass.backgroundColor = #3060C080\nCustomClass.foregroundColor = #FFFFFF\n"
                  "CustomClass.align = right\nCustomClass.editorFont = arial-14\n");
        openSkin();
        frame = new CFrame(CRect(0, 0, 200, 100), nullptr);
        panel = new CViewContainer(CRect(30, 40, 150, 90));
        frame->addView(panel);
        box = new RecordingBox(&log);
        box->editOnClick = true;
        box->setText("440");
        panel->addView(box);
    }
    void TearDown() override {
        // Releasing the frame takes the panel, the box and any open editor with it, while the skin
        // fixture is still up.
        frame->forget();
        SkinTest::TearDown();
    }
    void click() {
        // In the panel this is 20, 10, and the box there covers 10 to 90 by 5 to 25.
        CPoint p(30 + 20, 40 + 10);  // frame coordinates, inside the box
        frame->platformOnMouseDown(p, CButtonState(kLButton));
        frame->platformOnMouseUp(p, CButtonState(kLButton));
    }
    // Sends one key-down per byte with no virtual key, so it suits ASCII text only.
    void type(const std::string& s) {
        for (char c : s) {
            VstKeyCode k{c, 0, 0};
            frame->platformOnKeyDown(k);
        }
    }
    // Sends a virtual key without a character and returns whether the frame reports it as handled.
    bool press(unsigned char virt, unsigned char modifier = 0) {
        VstKeyCode k{0, virt, modifier};
        return frame->platformOnKeyDown(k);
    }
    // Reads the live platform field, which runs ahead of the box's own text while editing. A
    // missing editor or field gives a marker string instead of a null access.
    std::string fieldText() const {
        auto* editor = box->getEditor();
        return editor && editor->getPlatformTextEdit() ? editor->getPlatformTextEdit()->getText() : "<closed>";
    }

    std::vector<std::string> log;
    // The fixture owns this one reference; panel and box are plain pointers into the frame's tree
    // and are not released separately.
    CFrame* frame = nullptr;
    CViewContainer* panel = nullptr;
    RecordingBox* box = nullptr;
};

// The editor is a child of the frame, not of the panel, so its rectangle needs the panel's origin
// added: 30 + 10 = 40 and 40 + 5 = 45, then 80 by 20. Filling it with the initial text reports no
// change, so the log holds only the opening.
TEST_F(EditingTest, ClickOpensAFocusedEditorOverTheBox) {
    click();
    auto* editor = box->getEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getParentView(), frame);
    EXPECT_EQ(frame->getFocusView(), editor);
    EXPECT_EQ(editor->getViewSize(), CRect(40, 45, 120, 65));  // the box, in frame coordinates
    EXPECT_EQ(editor->getText(), "440");
    EXPECT_EQ(fieldText(), "440");
    EXPECT_EQ(editor->getHoriAlign(), kRightText);
    EXPECT_EQ(editor->getBackColor(), CColor(0x30, 0x60, 0xC0, 255));  // the box's fill, opaque
    EXPECT_EQ(editor->getFontColor(), kWhiteCColor);
    EXPECT_EQ(editor->getFont()->getSize(), 14);
    EXPECT_FALSE(editor->getMouseEnabled());
    EXPECT_EQ(log, std::vector<std::string>{"added"});
}

// The caret starts at the end, so Backspace turns 440 into 44 before the typing. Each key reports
// the whole text as a change, and Return reports the commit before the removal.
TEST_F(EditingTest, ReturnCommitsTheTypedText) {
    click();
    press(VKEY_BACK);
    type("2.5");
    EXPECT_EQ(box->getText(), "440");  // nothing reaches the box before Return
    EXPECT_EQ(fieldText(), "442.5");
    EXPECT_TRUE(press(VKEY_RETURN));
    EXPECT_EQ(box->getText(), "442.5");
    EXPECT_EQ(box->getEditor(), nullptr);
    EXPECT_EQ(frame->getFocusView(), nullptr);
    EXPECT_EQ(frame->getNbViews(), 1);  // the panel only
    EXPECT_EQ(log, (std::vector<std::string>{"added", "change 44", "change 442", "change 442.", "change 442.5",
                                             "commit 442.5", "removed"}));
}

TEST_F(EditingTest, EscapeAndTabCloseWithoutCommitting) {
    // The second round also shows that a cancelled box can be opened again and starts from its old
    // text.
    for (unsigned char closing : {VKEY_ESCAPE, VKEY_TAB}) {
        log.clear();
        click();
        type("0");
        EXPECT_EQ(fieldText(), "4400");
        press(closing);
        EXPECT_EQ(box->getEditor(), nullptr) << int(closing);
        EXPECT_EQ(box->getText(), "440") << int(closing);
        EXPECT_EQ(log, (std::vector<std::string>{"added", "change 4400", "removed"})) << int(closing);
        EXPECT_EQ(frame->getNbViews(), 1);
    }
}

// An unfiltered edit leaves the caret to the platform field. When the filter alters the text, the
// field is written anew and the caret goes to the end: 12a3 becomes 123 and the caret moves from 2
// to 3. The change is reported even though the text is the same as before, hence two equal
// entries.
TEST_F(EditingTest, FilteredChangesMoveTheCaretToTheEnd) {
    box->integers = true;
    box->setText("13");
    click();
    auto* field = box->getEditor()->getPlatformTextEdit();
    press(VKEY_LEFT);
    EXPECT_EQ(field->getCaret(), 1u);
    type("2");  // unfiltered: the caret stays after what was typed
    EXPECT_EQ(fieldText(), "123");
    EXPECT_EQ(field->getCaret(), 2u);
    type("a");  // filtered away: the caret goes to the end
    EXPECT_EQ(fieldText(), "123");
    EXPECT_EQ(field->getCaret(), 3u);
    press(VKEY_RETURN);
    EXPECT_EQ(box->getText(), "123");
    EXPECT_EQ(log, (std::vector<std::string>{"added", "change 123", "change 123", "commit 123", "removed"}));
}

TEST_F(EditingTest, ANewEditorClosesTheOpenOneFirst) {
    click();
    type("1");
    auto* first = box->getEditor();
    // The extra reference keeps the closed editor alive for the isAttached check, and keeps its
    // address from being reused, which could make the comparison with the new editor fail by
    // chance.
    first->remember();
    box->editText(box, "other");
    EXPECT_NE(box->getEditor(), first);
    EXPECT_FALSE(first->isAttached());
    EXPECT_EQ(box->getEditor()->getText(), "other");
    EXPECT_EQ(frame->getFocusView(), box->getEditor());
    EXPECT_EQ(box->getText(), "440");
    // The first editor is gone before the second is added, and no commit comes between them: the
    // typed 4401 is dropped and the box keeps 440.
    EXPECT_EQ(log, (std::vector<std::string>{"added", "change 4401", "removed", "added"}));
    first->forget();
}

// Whether the target view is in a frame has to be settled before the open editor is closed.
// Otherwise a request that cannot succeed would still cost the user the edit in progress.
TEST_F(EditingTest, DetachedViewsOpenNothingAndTheOpenEditorStays) {
    click();
    auto* open = box->getEditor();
    auto* loose = new RecordingBox(&log);
    loose->editText(loose, "x");
    EXPECT_EQ(loose->getEditor(), nullptr);
    box->editText(loose, "x");  // not in a frame: the box's editor is untouched
    EXPECT_EQ(box->getEditor(), open);
    EXPECT_TRUE(open->isAttached());
    loose->forget();
}

TEST_F(EditingTest, ClicksAreTakenEvenWithoutEditing) {
    box->editOnClick = false;
    CPoint p(20, 10);
    // The press is called directly on the box, so the point is in the panel's coordinates. It
    // counts as handled whether or not it opens an editor.
    EXPECT_EQ(box->onMouseDown(p, CButtonState(kLButton)), kMouseEventHandled);
    EXPECT_EQ(box->getEditor(), nullptr);
    EXPECT_EQ(box->newCopy(), nullptr);
    EXPECT_TRUE(box->isTypeOf("TextEditVectorBox<name>"));
    EXPECT_TRUE(box->isTypeOf("TextVectorBox<name>"));
}

// The editor hangs in the frame, so removing the box from the panel does not take it along; the
// box has to remove it while being destroyed. The empty log shows that none of the recording
// callbacks ran, and the box pointer must not be used after the removal.
TEST_F(EditingTest, DestroyingTheBoxRemovesItsEditorSilently) {
    click();
    ASSERT_NE(box->getEditor(), nullptr);
    log.clear();
    panel->removeView(box, true);  // the last reference: the box goes
    EXPECT_EQ(frame->getNbViews(), 1);
    EXPECT_EQ(frame->getFocusView(), nullptr);
    EXPECT_TRUE(log.empty());
    type("9");  // no editor, no focus: nothing happens
    EXPECT_TRUE(log.empty());
}

}  // namespace
