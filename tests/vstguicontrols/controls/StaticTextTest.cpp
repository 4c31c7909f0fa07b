// Static text: the size prefix (view height and a one-point font step that
// lasts for one string), background and text per variant, hover.

#include "../SkinFixture.h"

#include "support/GoldenImage.h"
#include "support/UiThreadFixture.h"
#include "vstguicontrols/controls/staticText.h"
#include "vstguicontrols/namedObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;

namespace {

// A label with a look of its own per variant.
class Label : public AbstractStaticText {
public:
    explicit Label(const CRect& size) : AbstractStaticText(size, nullptr, 0) {
        font = new CFontDesc("arial", 12);
        plain.font = font;
        plain.textColor = kBlackCColor;
        plain.backgroundColor = CColor(0xE0, 0xE0, 0x40);
        hovered_.font = font;
        hovered_.textColor = CColor(0xC0, 0, 0);
        hovered_.align = kRightText;
    }
    ~Label() override { font->forget(); }
    const IProperties* getProperties(const char* variant) const override {
        return variant == VARIANT_HOVER ? &hovered_ : &plain;
    }
    CView* newCopy() const override { return nullptr; }
    void hover() override {
        ++hovers;
        AbstractStaticText::hover();
    }

    CFontDesc* font;
    IProperties plain, hovered_;
    int hovers = 0;
};

using StaticTextTest = TestSupport::UiThreadTest;

TEST_F(StaticTextTest, SizePrefixSetsTheStepAndGrowsTheViewEachCall) {
    struct Case {
        std::string text;
        std::string shown;
        int delta;
        double bottom;  // after this call, starting from 20
    };
    auto* label = new Label(CRect(0, 0, 100, 20));
    const Case steps[] = {
        {"\x05xbig", "xbig", 0, 20},   // another byte: only the 0x05 goes
        {"\x05+Title", "Title", 1, 23},
        {"\x05+Title", "Title", 1, 26},
        {"Plain", "Plain", 1, 29},      // no prefix: the step stays and applies again
        {"\x05-Small", "Small", -1, 26},
        {"\x05", "", -1, 23},
    };
    for (const Case& c : steps) {
        label->setText(c.text);
        EXPECT_EQ(label->getText(), c.shown);
        EXPECT_EQ(label->getSizeDelta(), c.delta) << c.shown;
        EXPECT_EQ(label->getViewSize(), CRect(0, 0, 100, c.bottom)) << c.shown;
        EXPECT_EQ(label->getMouseableArea(), label->getViewSize());
    }
    label->forget();
}

TEST_F(StaticTextTest, LargerStepDrawsTallerTextAndRestoresTheFont) {
    const CColor yellow(0xE0, 0xE0, 0x40);
    auto* plain = new Label(CRect(0, 0, 120, 30));
    auto* big = new Label(CRect(0, 0, 120, 27));
    plain->setText("Hello");
    big->setText("\x05+Hello");
    COffscreenContext* a = GuiTest::whiteCanvas(120, 30);
    COffscreenContext* b = GuiTest::whiteCanvas(120, 30);
    plain->draw(a);
    big->draw(b);
    EXPECT_EQ(big->font->getSize(), 12);  // back after the string
    const CRect inkA = GuiTest::inkBounds(a->getBitmap(), yellow);
    const CRect inkB = GuiTest::inkBounds(b->getBitmap(), yellow);
    EXPECT_GT(inkB.getWidth(), inkA.getWidth());
    EXPECT_EQ(GuiTest::pixel(a->getBitmap(), 1, 1), yellow);
    // An empty text after the prefix: only the background.
    auto* empty = new Label(CRect(0, 0, 120, 27));
    empty->setText("\x05+");
    COffscreenContext* c = GuiTest::whiteCanvas(120, 30);
    empty->draw(c);
    EXPECT_TRUE(GuiTest::inkBounds(c->getBitmap(), yellow).isEmpty());  // 27 + 3 rows: all background
    EXPECT_EQ(GuiTest::pixel(c->getBitmap(), 60, 15), yellow);
    for (CBaseObject* o : std::initializer_list<CBaseObject*>{plain, big, empty, a, b, c})
        o->forget();
}

TEST_F(StaticTextTest, HoverSwitchesTheLookOncePerChange) {
    auto* label = new Label(CRect(0, 0, 100, 20));
    label->setText("Hi");
    CPoint p(5, 5);
    label->onMouseEntered(p, CButtonState());
    label->onMouseEntered(p, CButtonState());
    EXPECT_EQ(label->hovers, 1);
    COffscreenContext* canvas = GuiTest::whiteCanvas(100, 20);
    label->draw(canvas);
    // Hover: no background, red text at the right.
    EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 1, 1), kWhiteCColor);
    const CRect ink = GuiTest::inkBounds(canvas->getBitmap(), kWhiteCColor);
    EXPECT_GT(ink.left, 70);
    EXPECT_EQ(label->onMouseExited(p, CButtonState()), kMouseEventHandled);
    EXPECT_EQ(label->hovers, 2);
    label->setHasHover(false);
    label->onMouseEntered(p, CButtonState());
    EXPECT_FALSE(label->isHovered());
    label->forget();
    canvas->forget();
}

// ---- Multi-line text ------------------------------------------------------------------------

// Lines are 8 pixels per byte wide, 20 high with the flag and 12 without.
class Block : public AbstractMultiLineText {
public:
    Block() : AbstractMultiLineText(CRect(0, 0, 300, 200)) {
        strategy.startRow(CPoint(10, 10), 4);
        strategy.rowGap = 2;
        lineFlag = true;
    }
    void addLine(const char* entry, bool flag) override {
        lines.push_back(entry);
        const double w = 8.0 * std::strlen(entry);
        addView(new CView(CRect(0, 0, w, flag ? 20 : 12)));
    }
    std::vector<std::string> lines;
};

using MultiLineTextTest = SkinTesting::SkinTest;

TEST_F(MultiLineTextTest, EntriesPlaceLinesViewsAndRowsInTheTable) {
    writeSkin("skin.properties", "title.position = 5x60\ntitle.hspace = 1\ntitle.minWidth = 40\ntitle.minHeight = 10\n");
    openSkin();
    auto* block = new Block();
    auto* picture = new CView(CRect(0, 0, 30, 30));
    const char* entries[] = {"ab",   "\x04-", "cde", "\n", "f", "\x01", reinterpret_cast<const char*>(picture),
                             "\x03title", "gh", "\x01x", nullptr};
    block->addText(entries);
    EXPECT_FALSE(block->strategy.expandCells);
    EXPECT_EQ(block->lines, (std::vector<std::string>{"ab", "cde", "f", "gh"}));
    ASSERT_EQ(block->getNbViews(), 5u);
    const CRect expected[] = {
        CRect(10, 10, 26, 30),   // "ab": flag on, 20 high
        CRect(30, 10, 54, 22),   // "cde": flag off, 4 px after the first cell
        CRect(58, 24, 66, 36),   // "f": new row under the last cell (bottom 22 + rowGap 2)
        CRect(70, 24, 100, 54),  // the embedded view
        CRect(17, 60, 33, 72),   // "gh": row "title" at 5,60, 40 wide at least: centred
    };
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(block->getView(i)->getViewSize(), expected[i]) << i;
    EXPECT_EQ(block->getView(3), picture);
    EXPECT_EQ(block->strategy.cellGap, 1);
    EXPECT_EQ(block->strategy.cell, CRect(46, 60, 86, 72));  // moved on after "gh"

    // Cleared without a redraw: the cell stays and the next text goes on from it.
    block->setDirty(false);
    block->clearText(false);
    EXPECT_EQ(block->getNbViews(), 0u);
    EXPECT_FALSE(block->isDirty());
    const char* more[] = {"z", nullptr};
    block->addText(more);
    // "z" (flag off, 8 x 12) in the old cell, still 40 wide at least: centred.
    EXPECT_EQ(block->getView(0)->getViewSize(), CRect(62, 60, 70, 72));
    block->clearText(true);
    EXPECT_TRUE(block->isDirty());
    block->forget();
}

TEST_F(MultiLineTextTest, EdgeArraysStopAtTheirEnd) {
    openSkin();
    auto* block = new Block();
    const char* empty[] = {nullptr};
    block->addText(empty);
    EXPECT_FALSE(block->strategy.expandCells);
    EXPECT_EQ(block->getNbViews(), 0u);
    EXPECT_EQ(block->strategy.cell, CRect(10, 10, 10, 10));
    // A view marker with no view after it ends the text: nothing past the array is read.
    const char* dangling[] = {"a", "\x01", nullptr};
    block->addText(dangling);
    EXPECT_EQ(block->getNbViews(), 1u);
    EXPECT_EQ(block->lines, std::vector<std::string>{"a"});
    // Flags: "+" (or anything but "-") turns them on again.
    const char* flags[] = {"\x04-", "b", "\x04+", "c", nullptr};
    block->addText(flags);
    EXPECT_EQ(block->getView(1)->getViewSize().getHeight(), 12);
    EXPECT_EQ(block->getView(2)->getViewSize().getHeight(), 20);
    block->forget();
}

}  // namespace
