// The instrument's own skin gives the scripted panels' knobs, faders and
// buttons their looks: items that name its templates are sized by them and
// draw their generated bitmaps.

#include "ItemScriptFixture.h"

#include "support/GoldenImage.h"
#include "support/TempDir.h"

#include "vstguicontrols/controls/customPanel/customButton.h"
#include "vstguicontrols/controls/customPanel/customFader.h"
#include "vstguicontrols/controls/customPanel/customKnob.h"

#include <gtest/gtest.h>

#include <string>

using namespace Corvane;
using namespace VSTGUI;
using namespace PanelItemTesting;

namespace {

const std::string kContentUi = "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/ui";

using GuiContentSkinItemsTest = ItemScriptFixture;

TEST_F(GuiContentSkinItemsTest, KnobFaderAndButtonTemplatesSizeAndDrawTheirItems) {
    // The content's skin over the install's skin folder (the colour table).
    TestSupport::copyTree(TestSupport::sourceDir() + kContentUi, skin());
    TestSupport::copyTree(TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/skin", skin());
    start("", CRect(0, 0, 300, 120));
    ASSERT_EQ("ok", eval("var k = new Knob('volume', -1), f = new Fader('faderTemplate', -1),"
                         "b = new Button('buttonTemplate', -1), h = new KickButton('kickTemplate', -1);"
                         "[k, f, b, h].forEach(function (i) { ui.addView(i); });"
                         "k.value = 1; f.value = 0.5; b.setValue(1); 'ok'"));
    auto* knob = itemOf<CustomKnob>("k");
    auto* fader = itemOf<CustomFader>("f");
    auto* button = itemOf<CustomButton>("b");
    auto* kick = itemOf<CustomKickButton>("h");
    EXPECT_EQ(knob->getViewSize(), CRect(20, 60, 60, 100));
    EXPECT_EQ(knob->getNumFrames(), 31);
    EXPECT_EQ(fader->getViewSize(), CRect(0, 0, 120, 20));
    EXPECT_EQ(button->getViewSize(), CRect(0, 0, 48, 20));
    EXPECT_EQ(button->getNumFrames(), 2);
    EXPECT_EQ(kick->getNumFrames(), 2);

    COffscreenContext* canvas = GuiTest::whiteCanvas(300, 120);
    knob->draw(canvas);
    fader->setViewSize(CRect(130, 10, 250, 30));
    fader->draw(canvas);
    button->setViewSize(CRect(130, 60, 178, 80));
    button->draw(canvas);
    kick->setViewSize(CRect(190, 60, 238, 80));
    kick->changeValue(1);  // held
    kick->draw(canvas);
    CBitmap* image = canvas->getBitmap();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/content_skin_items", 6, 0));
    // The knob's last frame, the fader's fill up to its handle, the lit
    // button, the held kick button; nothing magenta (no key missing).
    EXPECT_NE(GuiTest::pixel(image, 40, 80), kWhiteCColor);
    EXPECT_EQ(GuiTest::pixel(image, 150, 20), CColor(0xE0, 0x70, 0xA0));
    EXPECT_EQ(GuiTest::pixel(image, 240, 20), CColor(0x1E, 0x1A, 0x22));
    EXPECT_EQ(GuiTest::pixel(image, 154, 70), CColor(224, 112, 160));
    EXPECT_EQ(GuiTest::pixel(image, 214, 70), CColor(110, 170, 90));
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 300; ++x) ASSERT_NE(GuiTest::pixel(image, x, y), kMagentaCColor) << x << "," << y;
    canvas->forget();
}

}  // namespace
