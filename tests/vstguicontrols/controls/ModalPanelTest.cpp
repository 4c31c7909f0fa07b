// Modal panels: centring in the frame, the rounded background and border,
// and the obscurer's veil colour from the skin.

#include "../SkinFixture.h"

#include "support/GoldenImage.h"
#include "platform/vstgui/cframe.h"
#include "vstguicontrols/controls/modalPanel.h"

#include <gtest/gtest.h>

using namespace Corvane;
using namespace VSTGUI;

namespace {

const CColor kWhite(255, 255, 255);
const CColor kBorder(200, 30, 30);
const CColor kFill(40, 90, 160);
const CColor kVeil(0x30, 0x30, 0x30);

CRect placedIn(double frameW, double frameH, bool modal) {
    auto* frame = new CFrame(CRect(0, 0, frameW, frameH), nullptr);
    auto* panel = new AbstractPanel(CRect(0, 0, 400, 300));
    auto* other = new CView(CRect(0, 0, 10, 10));
    frame->addView(other);
    frame->setModalView(modal ? static_cast<CView*>(panel) : other);
    frame->addView(panel);
    const CRect r = panel->getViewSize();
    EXPECT_EQ(panel->getMouseableArea(), modal ? r : CRect(0, 0, 400, 300));
    frame->setModalView(nullptr);
    frame->forget();
    return r;
}

}  // namespace

using ModalPanelTest = SkinTesting::SkinTest;
using GuiModalPanelTest = SkinTesting::SkinTest;

TEST_F(ModalPanelTest, PanelCentresItselfAsTheModalView) {
    struct Case {
        double w, h;
        bool modal;
        CRect want;
    };
    const Case cases[] = {
        {1001, 600, true, CRect(300, 150, 700, 450)},
        {999, 601, true, CRect(299, 150, 699, 450)},
        {400, 300, true, CRect(0, 0, 400, 300)},
        // Smaller than the panel: truncated towards zero.
        {301, 201, true, CRect(-49, -49, 351, 251)},
        // Another view is modal: the panel keeps its position.
        {1001, 600, false, CRect(0, 0, 400, 300)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placedIn(c.w, c.h, c.modal), c.want) << c.w << "x" << c.h;

    // centerPanel itself places unconditionally.
    AbstractPanel panel(CRect(5, 5, 105, 55));
    CFrame frame(CRect(0, 0, 300, 100), nullptr);
    panel.centerPanel(&frame);
    EXPECT_EQ(panel.getViewSize(), CRect(100, 25, 200, 75));
    panel.centerPanel(nullptr);
    EXPECT_EQ(panel.getViewSize(), CRect(100, 25, 200, 75));
}

TEST_F(GuiModalPanelTest, ObscurerAndPanelBackgrounds) {
    writeSkin("skin.properties", "ModalBackground.color = #303030\n");
    openSkin();
    COffscreenContext* canvas = GuiTest::whiteCanvas(200, 60);

    // The veil over the left quarter.
    ModalObscurer veil(CRect(0, 0, 50, 60));
    veil.draw(canvas);
    EXPECT_FALSE(veil.isDirty());

    // Radius 0: the container's own plain background, no border at all.
    AbstractPanel square(CRect(55, 5, 95, 55));
    square.setBackgroundColor(kFill);
    square.setBorderColor(kBorder);
    square.setBorderWidth(4);
    square.draw(canvas);

    // Transparent background, border 2, radius 8: the border only, inset by 2.
    AbstractPanel outline(CRect(100, 5, 140, 55));
    outline.setBorderColor(kBorder);
    outline.setBorderWidth(2);
    outline.setRadius(8);
    outline.draw(canvas);

    // Filled and bordered.
    AbstractPanel rounded(CRect(150, 5, 190, 55));
    rounded.setBackgroundColor(kFill);
    rounded.setBorderColor(kBorder);
    rounded.setBorderWidth(2);
    rounded.setRadius(8);
    rounded.draw(canvas);

    CBitmap* image = canvas->getBitmap();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/modal_panels"));
    EXPECT_EQ(GuiTest::pixel(image, 25, 30), kVeil);
    EXPECT_EQ(GuiTest::pixel(image, 55, 5), kFill);
    EXPECT_EQ(GuiTest::pixel(image, 75, 30), kFill);
    // The outline: white inside and in the 2-pixel inset, red on the line.
    EXPECT_EQ(GuiTest::pixel(image, 120, 30), kWhite);
    EXPECT_EQ(GuiTest::pixel(image, 100, 30), kWhite);
    EXPECT_EQ(GuiTest::pixel(image, 102, 30), kBorder);
    EXPECT_EQ(GuiTest::pixel(image, 150, 30), kWhite);
    EXPECT_EQ(GuiTest::pixel(image, 170, 30), kFill);
    EXPECT_EQ(GuiTest::pixel(image, 152, 30), kBorder);
    canvas->forget();
}

TEST_F(GuiModalPanelTest, ObscurerWithoutSkinColourUsesTheMissingColour) {
    openSkin();
    COffscreenContext* canvas = GuiTest::whiteCanvas(10, 10);
    ModalObscurer veil(CRect(0, 0, 10, 10));
    veil.draw(canvas);
    EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 5, 5), GuiProperties::getDefaultValue<CColor>());
    canvas->forget();
}
