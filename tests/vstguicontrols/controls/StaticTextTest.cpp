// Static text: the size prefix (view height and a one-point font step that
// lasts for one string), background and text per variant, hover.

#include "support/GoldenImage.h"
#include "support/UiThreadFixture.h"
#include "vstguicontrols/controls/staticText.h"
#include "vstguicontrols/namedObject.h"

#include <gtest/gtest.h>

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

}  // namespace
