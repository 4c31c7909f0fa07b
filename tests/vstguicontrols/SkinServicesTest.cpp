// The framework's editor and plug-in reading the skin store once the GUI
// library has connected them.

#include "SkinFixture.h"

#include "src/vstkit/VstEditor.h"
#include "src/vstkit/VstPlugin.h"
#include "vstguicontrols/skinServices.h"

#include <gtest/gtest.h>

using namespace Corvane;

namespace {

class SkinServicesTest : public SkinTesting::SkinTest {
protected:
    void TearDown() override {
        VstEditor::setSkinAccess({});
        VstPlugin::setSkinColorLookup(nullptr);
        SkinTest::TearDown();
    }
};

TEST_F(SkinServicesTest, TheEditorFrameAndColourSchemeReadTheSkin) {
    writeSkin("colors.properties", "DUSK = #102030\n");
    writeSkin("skin.properties",
              "Frame.background = bg.png\nColorScheme.Background = dusk\nColorScheme.Foreground1 = ${loop}\n"
              "loop = ${loop}\n");
    writeSkin("bg.png", SkinTesting::pngBytes(7, 3));
    dir.write("skin/.keep", "");

    // Without the services the framework has no skin.
    EXPECT_FALSE(VstEditor::getSkinAccess().setHomePath);
    EXPECT_EQ(VstPlugin::skinColor("ColorScheme.Background", VSTGUI::kBlackCColor), VSTGUI::kBlackCColor);

    installSkinServices();
    ASSERT_TRUE(VstEditor::getSkinAccess().setHomePath);
    VstEditor::getSkinAccess().setHomePath(dir.path() + "/skin");
    EXPECT_EQ(GuiProperties::getHomePath(), dir.path() + "/skin/");

    auto* frame = new VstEditor::VstEditorFrame(VSTGUI::CRect(0, 0, 20, 20), nullptr);
    ASSERT_NE(frame->getBackground(), nullptr);
    EXPECT_EQ(frame->getBackground(), store().get<VSTGUI::CBitmap*>("Frame.background", nullptr));
    EXPECT_EQ(frame->getBackground()->getWidth(), 7);
    EXPECT_EQ(VstPlugin::skinColor("ColorScheme.Background", VSTGUI::kBlackCColor), VSTGUI::CColor(16, 32, 48));
    // A skin value that cannot be read gives the default instead of an error.
    EXPECT_EQ(VstPlugin::skinColor("ColorScheme.Foreground1", VSTGUI::kWhiteCColor), VSTGUI::kWhiteCColor);

    // The store may go before the frame: the frame keeps its bitmap.
    Housekeeper::cleanup();
    EXPECT_EQ(frame->getBackground()->getWidth(), 7);
    frame->forget();
}

}  // namespace
