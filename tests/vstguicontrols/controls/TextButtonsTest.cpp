// Text buttons (the momentary kick button and its listener) and the text
// link's look records per variant, read from the skin under "TextLink".

#include "../SkinFixture.h"

#include "support/GoldenImage.h"
#include "vstguicontrols/controls/textButtons.h"
#include "vstguicontrols/controls/textLink.h"

#include "platform/vstgui/cframe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;

namespace {

// Stores the value at the moment of each call, so the log shows both how often the listener was
// told and in which order the values came.
struct ValueLog : CControlListener {
    void valueChanged(CControl* control) override { values.push_back(control->getValue()); }
    std::vector<float> values;
};

using TextButtonsTest = SkinTesting::SkinTest;
using Kick = TextVectorKickButton<CustomClassName>;

// The button goes to 1 on a left press and back to 0 on release, telling the listener each time.
// Leaving the button while holding changes nothing, and a release outside still resets it, so it
// cannot stay stuck at 1.
TEST_F(TextButtonsTest, KickButtonIsSetOnlyWhileTheLeftButtonIsHeld) {
    writeSkin("skin.properties", "CustomClass.position = 5x6\nCustomClass.size = 40x20\nCustomClass.hasHover = false\n");
    openSkin();
    ValueLog log;
    // Built without a rectangle, so the skin supplies it: 5 + 40 = 45 and 6 + 20 = 26 for the far
    // corner.
    auto* button = new Kick(&log, 3);
    EXPECT_EQ(button->getViewSize(), CRect(5, 6, 45, 26));
    EXPECT_FALSE(button->getHasHover());
    // The value and the number of notifications are those expected after the step; told is a
    // running total, not a count per step.
    struct Step {
        const char* what;
        int32_t buttons;
        CPoint where;
        CMouseEventResult result;
        float value;
        std::size_t told;
    };
    // The steps share one button and build on each other, so their order matters: the move and the
    // release only mean something after the left press.
    const Step steps[] = {
        {"right press", kRButton, CPoint(10, 10), kMouseEventNotHandled, 0.f, 0},
        {"middle press", kMButton, CPoint(10, 10), kMouseEventNotHandled, 0.f, 0},
        {"left press", kLButton, CPoint(10, 10), kMouseEventHandled, 1.f, 1},
        {"move away", kLButton, CPoint(200, 200), kMouseEventHandled, 1.f, 1},
        {"release outside", kLButton, CPoint(200, 200), kMouseEventHandled, 0.f, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        CPoint p = s.where;
        CMouseEventResult result;
        // The wording of the step picks the handler: press, then move, and anything else is a
        // release. Renaming a step can therefore send a different event.
        if (std::string(s.what).find("press") != std::string::npos)
            result = button->onMouseDown(p, CButtonState(s.buttons));
        else if (std::string(s.what).find("move") != std::string::npos)
            result = button->onMouseMoved(p, CButtonState(s.buttons));
        else
            result = button->onMouseUp(p, CButtonState(s.buttons));
        EXPECT_EQ(result, s.result);
        EXPECT_EQ(button->getValue(), s.value);
        EXPECT_EQ(log.values.size(), s.told);
    }
    EXPECT_EQ(log.values, (std::vector<float>{1.f, 0.f}));
    for (const char* type : {"TextVectorKickButton<name>", "TextVectorButton<name>", "TextVectorBox<name>", "VectorBox"})
        EXPECT_TRUE(button->isTypeOf(type)) << type;
    button->setText("Go");
    button->textAlpha = 100;
    // The static cast checks nothing by itself; the isTypeOf check below confirms that the copy
    // really is a kick button.
    auto* copy = static_cast<Kick*>(button->newCopy());
    EXPECT_EQ(copy->getText(), "Go");
    EXPECT_EQ(copy->textAlpha, 100);
    EXPECT_TRUE(copy->isTypeOf("TextVectorKickButton<name>"));
    copy->forget();
    button->forget();
}

TEST_F(TextButtonsTest, TextLinkRecordsPerVariant) {
    writeSkin("skin.properties",
              "TextLink.borderColor = #FF0000\nTextLink.font = Liberation Sans-17\n"
              "TextLink.foregroundColor.selected.hover = #00FF00\nTextLink.align.hover = right\n"
              "TextLink.align = left\nTextLink.horizontalPadding.selected = 3\nTextLink.paddingX = 4\n"
              "TextLink.fixedHeight = 18\n");
    openSkin();
    using Box = VectorBox<TextLinkName>;
    // These are references to shared records, one per variant, not copies. They hold good only
    // until the cleanup further down.
    auto& selected = Box::Properties<VARIANT_SELECTED>::instance();
    auto& selectedHover = Box::Properties<VARIANT_SELECTED_HOVER>::instance();
    // Colours of a variant come from the variant's keys only.
    EXPECT_EQ(Box::Properties<VARIANT_NONE>::instance().borderColor, CColor(255, 0, 0));
    // The plain border is red, but the selected variant has no border key of its own and so stays
    // transparent.
    EXPECT_EQ(selected.borderColor, kTransparentCColor);
    EXPECT_EQ(selected.foregroundColor, kTransparentCColor);
    EXPECT_EQ(selectedHover.foregroundColor, CColor(0, 255, 0));
    EXPECT_FLOAT_EQ(float(selected.borderWidth), 1.f);
    // The font alone falls back on the plain key.
    ASSERT_NE(selected.font, nullptr);
    // Neither selected variant names a font, so both end up with the very same font object, the
    // plain key's at size 17.
    EXPECT_EQ(selected.font, selectedHover.font);
    EXPECT_DOUBLE_EQ(selected.font->getSize(), 17);
    // Text looks: the variants' own records, "default" for any other.
    auto* link = new TextLink(CRect(0, 0, 10, 10), nullptr, 0);
    EXPECT_EQ(link->getTextProperties(VARIANT_NONE)->align, kLeftText);
    EXPECT_EQ(link->getTextProperties(VARIANT_HOVER)->align, kRightText);
    EXPECT_EQ(link->getTextProperties(VARIANT_SELECTED)->align, kCenterText);
    EXPECT_EQ(link->getTextProperties(VARIANT_SELECTED)->horizontalPadding, 3);
    // The disabled variant has no text record of its own and is answered with the plain one, the
    // same object and not an equal copy.
    EXPECT_EQ(link->getTextProperties(VARIANT_DISABLED), link->getTextProperties(VARIANT_NONE));
    EXPECT_EQ(link->getProperties(VARIANT_SELECTED), &selected);
    auto& adjusting = AdjustingTextVectorBox<TextLinkName>::AdjustingTextVectorBoxProperties::instance();
    EXPECT_EQ(adjusting.paddingX, 4);
    // No paddingY key is written, so the value falls to 0.
    EXPECT_EQ(adjusting.paddingY, 0);
    EXPECT_EQ(adjusting.fixedHeight, 18);
    link->forget();
    // One record until the last instance goes, then a new one from the
    // skin of that time.
    EXPECT_EQ(&Box::Properties<VARIANT_SELECTED>::instance(), &selected);
    // Drops the shared records, so the next access reads the new skin. Without it the old colours
    // would persist, and the references taken above must not be used from here on.
    Housekeeper::cleanup();
    writeSkin("skin.properties", "TextLink.borderColor.selected = #0000FF\n");
    openSkin();
    EXPECT_EQ(Box::Properties<VARIANT_SELECTED>::instance().borderColor, CColor(0, 0, 255));
    // Only the border colour was written, so the text colour falls back on the border of the same
    // variant. That also explains the transparent text colour earlier, where the selected border
    // was transparent.
    EXPECT_EQ(Box::Properties<VARIANT_SELECTED>::instance().foregroundColor, CColor(0, 0, 255));
}

}  // namespace

namespace {

using GuiTextButtonsTest = SkinTesting::SkinTest;

// Four links stand 24 pixels apart, with tops at 5, 29, 53 and 77. At the fixed height of 18 they
// leave gaps of 6, and the last ends at 95, inside the frame's 100.
TEST_F(GuiTextButtonsTest, TextLinkVariants) {
    writeSkin("skin.properties",
              "TextLink.font = Liberation Sans-12\nTextLink.paddingX = 4\nTextLink.fixedHeight = 18\n"
              "TextLink.borderColor = #000000\nTextLink.backgroundColor = #FFFFFF\nTextLink.foregroundColor = #000000\n"
              "TextLink.backgroundColor.hover = #C0C0FF\nTextLink.borderColor.hover = #0000FF\n"
              "TextLink.foregroundColor.hover = #0000FF\n"
              "TextLink.backgroundColor.selected = #FF8080\nTextLink.borderColor.selected = #FF0000\n"
              "TextLink.foregroundColor.selected = #FFFFFF\n"
              "TextLink.backgroundColor.selected.hover = #80FF80\nTextLink.borderColor.selected.hover = #008000\n"
              "TextLink.foregroundColor.selected.hover = #000000\nTextLink.align.selected.hover = left\n");
    openSkin();
    CFrame* frame = new CFrame(CRect(0, 0, 120, 100), nullptr);
    frame->setBackgroundColor(kWhiteCColor);
    ASSERT_TRUE(frame->open(nullptr, PlatformType::kOffscreen));
    std::vector<TextLink*> links;
    for (int i = 0; i < 4; ++i) {
        auto* link = new TextLink(CRect(10, 5 + 24 * i, 20, 15 + 24 * i), nullptr, 0);
        link->setText(i < 2 ? "Manual" : "Selected");
        // The frame takes over the reference, so the vector only borrows the links and they go
        // with the frame at the end.
        frame->addView(link);
        links.push_back(link);
    }
    CPoint p(0, 0);
    // The events go straight to the links, so the point need not lie inside them. Together with
    // the values this puts the links, in order, into the plain, hover, selected and selected hover
    // looks.
    links[1]->onMouseEntered(p, CButtonState());
    links[2]->setValue(1.f);
    links[3]->setValue(1.f);
    links[3]->onMouseEntered(p, CButtonState());
    const char* expected[] = {VARIANT_NONE, VARIANT_HOVER, VARIANT_SELECTED, VARIANT_SELECTED_HOVER};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(links[std::size_t(i)]->getCurrentVariant(), expected[i]) << i;
    // The first draw fits each link to its text; the second shows it.
    if (CBitmap* sizing = frame->renderToBitmap()) sizing->forget();
    // The caller owns the returned bitmap, which is why both the sizing image and this one are
    // released with forget.
    CBitmap* image = frame->renderToBitmap();
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/text_link_variants", 6, 20));
    // Each link the fixed height, its fill the variant's colour.
    for (TextLink* link : links) EXPECT_EQ(link->getViewSize().getHeight(), 18);
    const CColor fills[] = {CColor(255, 255, 255), CColor(0xC0, 0xC0, 0xFF), CColor(0xFF, 0x80, 0x80),
                            CColor(0x80, 0xFF, 0x80)};
    for (int i = 0; i < 4; ++i) {
        // The rectangle is read after the renders because the first one resized the link. Two
        // pixels in from the corner lies past the one-pixel border, on the fill.
        const CRect r = links[std::size_t(i)]->getViewSize();
        EXPECT_EQ(GuiTest::pixel(image, int(r.left) + 2, int(r.top) + 2), fills[i]) << i;
    }
    image->forget();
    frame->forget();
}

}  // namespace
