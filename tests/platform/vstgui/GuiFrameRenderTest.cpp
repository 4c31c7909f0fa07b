// The offscreen frame renders the whole view tree: containers with their
// backgrounds, children clipped to their rectangles and moved by their
// containers, transparency, bitmaps and text.
#include "support/GoldenImage.h"

#include "platform/vstgui/cbitmap.h"
#include "platform/vstgui/ccontrol.h"
#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/uicontext.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace VSTGUI;
using GuiTest::pixel;

namespace {

// Fills its rectangle and, deliberately, far beyond it.
class Swatch : public CView {
public:
    Swatch(const CRect& size, const CColor& color) : CView(size), color(color) {}
    void draw(CDrawContext* context) override {
        context->setFillColor(color);
        CRect r = getViewSize();
        context->drawRect(r.extend(100, 100), kDrawFilled);
        setDirty(false);
    }
    CColor color;
};

// A control that draws its value as a bar and a label.
class Bar : public CControl {
public:
    explicit Bar(const CRect& size) : CControl(size) {}
    void draw(CDrawContext* context) override {
        const CRect r = getViewSize();
        context->setFillColor(kBlackCColor);
        context->drawRect(r, kDrawFilled);
        context->setFillColor(kGreenCColor);
        context->drawRect(CRect(r.left, r.top, r.left + r.getWidth() * getValueNormalized(), r.bottom), kDrawFilled);
        context->setFont(kNormalFontSmall);
        context->setFontColor(kWhiteCColor);
        context->drawString("50%", r, kCenterText);
        CControl::draw(context);
    }
};

TEST(GuiFrameRenderTest, TheWholeTreeRendersToPng) {
    UIContext::Guard ui;
    auto* frame = new CFrame(CRect(0, 0, 120, 80), nullptr);
    ASSERT_TRUE(frame->open(nullptr, PlatformType::kOffscreen));
    frame->setBackgroundColor(CColor(40, 40, 60));

    auto* panel = new CViewContainer(CRect(10, 10, 70, 70));
    panel->setBackgroundColor(CColor(200, 200, 200));
    panel->addView(new Swatch(CRect(5, 5, 25, 25), kRedCColor));   // at 15..35 in the frame
    auto* hidden = new Swatch(CRect(30, 5, 50, 25), kBlueCColor);
    hidden->setVisible(false);
    panel->addView(hidden);
    auto* faint = new Swatch(CRect(5, 30, 25, 50), kBlueCColor);
    faint->setAlphaValue(0.5f);
    panel->addView(faint);
    frame->addView(panel);

    auto* bar = new Bar(CRect(75, 10, 115, 30));
    bar->setValue(0.5f);
    frame->addView(bar);

    // A bitmap background on a view of its own.
    auto* stripView = new CView(CRect(80, 40, 90, 50));
    CBitmap* strip = new CBitmap(10, 10);
    CBitmapPixelAccess* access = CBitmapPixelAccess::create(strip, false);
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 10; ++x) {
            access->setPosition(x, y);
            access->setColor((x + y) % 2 ? kYellowCColor : kMagentaCColor);
        }
    access->forget();
    stripView->setBackground(strip);
    strip->forget();
    frame->addView(stripView);

    TestSupport::TempDir dir;
    ASSERT_TRUE(frame->renderToPng(dir.file("frame.png")));
    CBitmap rendered(IPlatformBitmap::createFromPath(dir.file("frame.png")));
    ASSERT_TRUE(rendered.isLoaded());
    EXPECT_EQ(CPoint(120, 80), rendered.getSize());

    // The red swatch at its place in the frame, clipped to its own rectangle.
    EXPECT_EQ(kRedCColor, pixel(&rendered, 15, 15));
    EXPECT_EQ(kRedCColor, pixel(&rendered, 34, 34));
    EXPECT_EQ(CColor(200, 200, 200), pixel(&rendered, 36, 20));
    EXPECT_EQ(CColor(200, 200, 200), pixel(&rendered, 12, 12));
    // The invisible one is not drawn; the faint one is half blue.
    EXPECT_EQ(CColor(200, 200, 200), pixel(&rendered, 45, 20));
    const CColor half = pixel(&rendered, 20, 50);
    EXPECT_NEAR(100, half.red, 2);
    EXPECT_NEAR(227, half.blue, 2);
    // Nothing of the panel outside it.
    EXPECT_EQ(CColor(40, 40, 60), pixel(&rendered, 5, 5));
    EXPECT_EQ(CColor(40, 40, 60), pixel(&rendered, 72, 50));
    // The control's bar, and the bitmap copied pixel for pixel.
    EXPECT_EQ(kGreenCColor, pixel(&rendered, 76, 11));
    EXPECT_EQ(kBlackCColor, pixel(&rendered, 113, 11));
    EXPECT_EQ(kMagentaCColor, pixel(&rendered, 80, 40));
    EXPECT_EQ(kYellowCColor, pixel(&rendered, 81, 40));

    EXPECT_TRUE(GuiTest::matchesGolden(&rendered, "frame_tree", 24, 12));
    frame->close();
}

}  // namespace
