// The editor's frame as the GUI library makes it: views placed against the
// frame by constraints follow its resizes (the host's, through the editor's
// idle, and a control's), and modal panels lie over the veil in the skin's
// colour, which covers the frame at any size.

#include "SkinFixture.h"

#include "src/vstkit/VstEditor.h"
#include "src/vstkit/VstPlugin.h"
#include "support/GoldenImage.h"
#include "vstguicontrols/controls/modalPanel.h"
#include "vstguicontrols/editorFrame.h"
#include "vstguicontrols/skinServices.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Corvane;
using namespace VSTGUI;

namespace {

using FrameLayout = ConstraintLayoutStrategy;

// An editor without a plug-in whose frames open offscreen.
class OffscreenEditor : public VstEditor {
public:
    explicit OffscreenEditor(const CRect& size) : VstEditor(nullptr) {
        platformType = PlatformType::kOffscreen;
        scheduleNewSize(size);
        resizePending = false;
    }
    bool pending() const { return resizePending; }
};

class EditorFrameTest : public SkinTesting::SkinTest {
protected:
    void TearDown() override {
        VstEditor::setSkinAccess({});
        VstEditor::setFrameFactory(nullptr);
        VstEditor::VstEditorFrame::setObscurerFactory(nullptr);
        VstPlugin::setSkinColorLookup(nullptr);
        SkinTest::TearDown();
    }
};
using GuiEditorFrameTest = EditorFrameTest;

// `veil` at its alpha over an opaque `below`, channel by channel, within 2.
::testing::AssertionResult veiled(const CColor& seen, const CColor& veil, const CColor& below) {
    const double a = veil.alpha / 255.0;
    const int want[3] = {int(veil.red * a + below.red * (1 - a) + 0.5), int(veil.green * a + below.green * (1 - a) + 0.5),
                         int(veil.blue * a + below.blue * (1 - a) + 0.5)};
    const int got[3] = {seen.red, seen.green, seen.blue};
    for (int i = 0; i < 3; ++i)
        if (std::abs(want[i] - got[i]) > 2)
            return ::testing::AssertionFailure() << "channel " << i << ": " << got[i] << " instead of " << want[i];
    return ::testing::AssertionSuccess();
}

TEST_F(EditorFrameTest, ResizesPlaceAgainTheViewsConstrainedToTheFrame) {
    openSkin();
    installSkinServices();
    OffscreenEditor editor(CRect(0, 0, 300, 200));
    ASSERT_TRUE(editor.open(reinterpret_cast<void*>(0x1)));
    auto* frame = dynamic_cast<LaidOutEditorFrame*>(editor.getFrame());
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isTypeOf("_containerClass"));
    EXPECT_TRUE(frame->isTypeOf("CFrame"));
    EXPECT_STREQ(LaidOutEditorFrame::getTag(), "Frame");
    FrameLayout* layout = editor.getFrameLayoutStrategy();
    ASSERT_EQ(layout, &frame->strategy);

    // A footer along the bottom, 10 pixels in; a box on the right above it.
    auto* footer = new CView(CRect(0, 0, 50, 20));
    auto* box = new CView(CRect(0, 0, 40, 40));
    layout->addConstraint(footer, frame, FrameLayout::ALIGN_LEFT, "footer", 10);
    layout->addConstraint(footer, frame, FrameLayout::ALIGN_BOTTOM, "footer", 10);
    layout->addConstraint(footer, frame, FrameLayout::STRETCH_RIGHT, "footer", -10);
    layout->addConstraint(box, frame, FrameLayout::ALIGN_RIGHT, "box", 5);
    layout->addConstraint(box, footer, FrameLayout::ABOVE, "box", -4);
    frame->addView(footer);
    frame->addView(box);
    EXPECT_EQ(footer->getViewSize(), CRect(10, 170, 290, 190));
    EXPECT_EQ(box->getViewSize(), CRect(255, 126, 295, 166));

    // The host's resize: the editor applies the size it was given at its idle.
    editor.scheduleNewSize(CRect(0, 0, 400, 260));
    editor.idle();
    EXPECT_FALSE(editor.pending());
    EXPECT_EQ(frame->getViewSize(), CRect(0, 0, 400, 260));
    EXPECT_EQ(footer->getViewSize(), CRect(10, 230, 390, 250));
    EXPECT_EQ(box->getViewSize(), CRect(355, 186, 395, 226));
    EXPECT_EQ(frame->getObscurer()->getViewSize(), CRect(0, 0, 400, 260)) << "the veil covers the whole frame";

    // A control resizing the frame: the views follow at once and the editor
    // takes the size, once.
    frame->setViewSize(CRect(0, 0, 320, 240));
    EXPECT_EQ(footer->getViewSize(), CRect(10, 210, 310, 230));
    EXPECT_EQ(box->getViewSize(), CRect(275, 166, 315, 206));
    ERect* r = nullptr;
    ASSERT_TRUE(editor.getRect(&r));
    EXPECT_EQ(r->right, 320);
    EXPECT_EQ(r->bottom, 240);
    EXPECT_TRUE(editor.pending());
    editor.idle();
    EXPECT_FALSE(editor.pending());
    EXPECT_EQ(frame->getViewSize(), CRect(0, 0, 320, 240));
    EXPECT_EQ(frame->getObscurer()->getViewSize(), CRect(0, 0, 320, 240));
    editor.close();
}

TEST_F(GuiEditorFrameTest, ModalPanelsLieOverTheVeilInTheSkinsColour) {
    const CColor veil(0x20, 0x10, 0x60, 0x80), below(230, 200, 60);
    writeSkin("skin.properties", "ModalBackground.color = #20106080\n");
    openSkin();
    installSkinServices();
    OffscreenEditor editor(CRect(0, 0, 160, 100));
    ASSERT_TRUE(editor.open(reinterpret_cast<void*>(0x1)));
    auto* frame = dynamic_cast<VstEditor::VstEditorFrame*>(editor.getFrame());
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->getObscurer()->isTypeOf("ModalObscurer"));
    frame->setBackgroundColor(kWhiteCColor);
    auto* left = new CViewContainer(CRect(0, 0, 80, 100));
    left->setBackgroundColor(below);
    frame->addView(left);

    auto* panel = new AbstractPanel(CRect(0, 0, 60, 40));
    panel->setBackgroundColor(CColor(40, 90, 160));
    panel->setBorderColor(CColor(200, 30, 30));
    panel->setBorderWidth(2);
    panel->setRadius(6);
    EXPECT_TRUE(panel->isTypeOf("AbstractPanel"));
    ASSERT_TRUE(frame->setModalView(panel));
    EXPECT_EQ(panel->getViewSize(), CRect(50, 30, 110, 70));

    CBitmap* image = frame->renderToBitmap();
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/modal_obscurer"));
    EXPECT_TRUE(veiled(GuiTest::pixel(image, 10, 10), veil, below));
    EXPECT_TRUE(veiled(GuiTest::pixel(image, 150, 90), veil, kWhiteCColor));
    EXPECT_EQ(GuiTest::pixel(image, 80, 50), CColor(40, 90, 160)) << "the panel is not veiled";
    image->forget();

    // A larger editor is veiled all over.
    editor.scheduleNewSize(CRect(0, 0, 200, 120));
    editor.idle();
    image = frame->renderToBitmap();
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(veiled(GuiTest::pixel(image, 190, 110), veil, kWhiteCColor));
    image->forget();

    ASSERT_TRUE(frame->setModalView(nullptr));
    panel->forget();
    image = frame->renderToBitmap();
    EXPECT_EQ(GuiTest::pixel(image, 10, 10), below) << "the veil goes with the last modal view";
    image->forget();
    editor.close();
}

}  // namespace
