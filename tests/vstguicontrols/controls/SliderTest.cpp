// Sliders and stars: drawing at several values and variants, clicks, drags,
// fine moves, quantised steps, resets; star outlines.

#include "../SkinFixture.h"

#include "support/GoldenImage.h"
#include "vstguicontrols/controls/shapes.h"
#include "vstguicontrols/controls/slider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;

namespace {

// Turns listener calls into a list of strings, so one comparison checks which calls came, in what
// order and with what value. Values are logged in thousandths: adding 0.5 before the cast rounds
// instead of truncating, so 0.6f, which float can't hold exactly, reads "value 600". This rounding
// only suits values of zero or more.
struct Recorder : CControlListener {
    void valueChanged(CControl* c) override { log.push_back("value " + std::to_string(int(c->getValue() * 1000 + 0.5))); }
    void controlBeginEdit(CControl*) override { log.push_back("begin"); }
    void controlEndEdit(CControl*) override { log.push_back("end"); }
    std::vector<std::string> log;
};

using Horizontal = Slider<CustomClassName>;
using Vertical = Slider<DragBoxName>;
using Bipolar = Slider<TextLinkName>;

// Horizontal: 100 x 20, handle 10 x 16 travelling over the whole view.
// Vertical: 20 x 100 at (0, 0). Bipolar: like the horizontal one.
const char* const kSliderSkin =
    "CustomClass.size = 100x20\nCustomClass.handleSize = 10x16\nCustomClass.stripWidth = 6\n"
    "CustomClass.backgroundColor = #202428\nCustomClass.borderColor = #000000\n"
    "CustomClass.fillColor = #E07030\nCustomClass.handleBackgroundColor = #F0F0F0\n"
    "CustomClass.handleBorderColor = #000000\n"
    "CustomClass.fillColor.hover = #30C0E0\n"
    "DragBox.size = 20x100\nDragBox.handleSize = 16x10\nDragBox.isHorizontal = false\nDragBox.stripWidth = 6\n"
    "DragBox.backgroundColor = #202428\nDragBox.borderColor = #000000\nDragBox.fillColor = #E07030\n"
    "DragBox.handleBackgroundColor = #F0F0F0\nDragBox.handleBorderColor = #000000\n"
    "TextLink.size = 100x20\nTextLink.handleSize = 10x16\nTextLink.bipolar = true\nTextLink.stripWidth = 6\n"
    "TextLink.backgroundColor = #202428\nTextLink.borderColor = #000000\nTextLink.fillColor = #E07030\n"
    "TextLink.handleBackgroundColor = #F0F0F0\nTextLink.handleBorderColor = #000000\n";

// Feeds mouse events straight to a view, with no frame or window in between, so coordinates are
// those of the view's own rectangle. Both aliases below name this one class; the alias used in
// TEST_F becomes the suite name.
class SliderFixture : public SkinTesting::SkinTest {
protected:
    // The handlers take the point by reference, so a named local is needed here rather than a
    // temporary.
    static CMouseEventResult press(CView* v, double x, double y, int32_t buttons = kLButton) {
        CPoint p(x, y);
        return v->onMouseDown(p, CButtonState(buttons));
    }
    static CMouseEventResult move(CView* v, double x, double y, int32_t buttons = kLButton) {
        CPoint p(x, y);
        return v->onMouseMoved(p, CButtonState(buttons));
    }
    static void release(CView* v, double x, double y) {
        CPoint p(x, y);
        v->onMouseUp(p, CButtonState(kLButton));
    }
};
using GuiSliderTest = SliderFixture;
using SliderTest = SliderFixture;

// Draws four sliders in separate places on one canvas, compares the whole picture with a stored
// image, then checks single pixels and rectangles so that a failure points to a part. With a 10
// wide handle in a 100 wide view the handle's left edge travels 90 pixels: 0.25 gives 22.5, seen
// as 22 below.
TEST_F(GuiSliderTest, SlidersDrawStripFillAndHandle) {
    writeSkin("skin.properties", kSliderSkin);
    openSkin();
    COffscreenContext* canvas = GuiTest::whiteCanvas(130, 140);
    auto* low = new Horizontal(nullptr, 0);
    low->setValue(0.25f);
    auto* hovered = new Horizontal(nullptr, 0);
    hovered->setViewSize(CRect(0, 25, 100, 45));
    hovered->setValue(0.75f);
    CPoint p;
    // The point is the default (0, 0), which lies outside this slider; calling the handler
    // directly is enough to switch it to the hover look. The skin gives a hover value for the fill
    // colour alone.
    hovered->onMouseEntered(p, CButtonState());
    // Same size and value as the first slider, but the fill starts at the handle's middle, 22.5 +
    // 5 = 27.5, seen as 27, and ends at the strip's centre, 50.
    auto* bipolar = new Bipolar(nullptr, 0);
    bipolar->setViewSize(CRect(0, 50, 100, 70));
    bipolar->setValue(0.25f);
    auto* vertical = new Vertical(nullptr, 0);
    vertical->setViewSize(CRect(110, 0, 130, 100));
    vertical->setValue(0.75f);
    std::vector<CView*> views = {low, hovered, bipolar, vertical};
    for (CView* v : views)
        v->draw(canvas);
    CBitmap* image = canvas->getBitmap();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/slider_values"));

    const CColor fill(0xE0, 0x70, 0x30), hoverFill(0x30, 0xC0, 0xE0), back(0x20, 0x24, 0x28);
    // Strip (6 high, centred), filled up to the value.
    EXPECT_EQ(low->getStripRect(), CRect(0, 7, 100, 13));
    // The fill ends at 23, one pixel past the handle's left edge at 22, so the handle covers its
    // end.
    EXPECT_EQ(low->getFillRect(), CRect(0, 7, 23, 13));
    EXPECT_EQ(GuiTest::pixel(image, 15, 10), fill);
    EXPECT_EQ(GuiTest::pixel(image, 50, 10), back);
    EXPECT_EQ(low->getHandleRect(), CRect(22, 2, 32, 18));
    EXPECT_EQ(GuiTest::pixel(image, 27, 10), CColor(0xF0, 0xF0, 0xF0));
    EXPECT_EQ(GuiTest::pixel(image, 40, 35), hoverFill);
    // Bipolar at 0.25: from the quarter of the strip to its centre.
    EXPECT_EQ(bipolar->getFillRect(), CRect(27, 57, 50, 63));
    // Vertical at 0.75: value 1 would put the handle's top at the top.
    EXPECT_EQ(vertical->getHandleRect(), CRect(112, 23, 128, 33));
    for (CView* v : views)
        v->forget();
    canvas->forget();
}

// The skin gives sizes but no colours. Magenta makes a forgotten colour stand out, while a missing
// fill stays transparent and lets the strip show.
TEST_F(SliderTest, WithoutColoursEverythingIsMagentaButTheFill) {
    writeSkin("skin.properties", "CustomClass.size = 40x10\nCustomClass.handleSize = 6x10\n");
    openSkin();
    auto* slider = new Horizontal(nullptr, 0);
    // At value 1 the fill would reach across x 10 and the 6 wide handle sits at 34 to 40, which is
    // why the pixels below are read at 10 and 37.
    slider->setValue(1.f);
    COffscreenContext* canvas = GuiTest::whiteCanvas(40, 10);
    slider->draw(canvas);
    EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 10, 1), kMagentaCColor);
    EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 10, 5), kMagentaCColor);  // the fill is transparent
    EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 37, 5), kMagentaCColor);  // the handle
    // The hover variant has no entries either and ends up with the same defaults.
    const auto* hover = slider->getProperties(VARIANT_HOVER);
    EXPECT_EQ(hover->backgroundColor, kMagentaCColor);
    EXPECT_EQ(hover->fillColor, kTransparentCColor);
    canvas->forget();
    slider->forget();
}

TEST_F(SliderTest, ClicksDragsStepsAndFineMoves) {
    writeSkin("skin.properties", std::string(kSliderSkin) + "Frame.size = 100x20\n");
    openSkin();
    // The active area is x 2 to 98 (96 pixels).
    const struct {
        const char* name;
        // 0 means no quantising. With n steps the values are spread evenly over 0 to 1, so 5 steps
        // lie 0.25 apart.
        int steps;
        double x;
        int32_t buttons;
        float start;
        float expected;
    } cases[] = {
        {"jump to the pointer", 0, 50, kLButton, 0.f, 0.5f},
        {"left of the area", 0, -20, kLButton, 0.5f, 0.f},
        {"right of the area", 0, 120, kLButton, 0.5f, 1.f},
        {"five steps: 0.25", 0 + 5, 2 + 96 * 0.3, kLButton, 0.f, 0.25f},
        {"five steps: 0.75", 5, 2 + 96 * 0.7, kLButton, 0.f, 0.75f},
        {"five steps: 1", 5, 2 + 96 * 0.9, kLButton, 0.f, 1.f},
        {"shift: a tenth of the way", 0, 98, kLButton | kShift, 0.5f, 0.55f},
        {"one step: only 0", 1, 80, kLButton, 0.5f, 0.f},
    };
    // Each case presses in the middle and then drags to x. An unshifted drag follows the pointer:
    // x 50 gives (50 - 2) / 96 = 0.5, and positions outside the area are clamped to 0 or 1. On the
    // five-step grid 0.7 becomes 0.75 and 0.9 becomes 1, so the result isn't simply cut down to
    // the step below.
    for (const auto& c : cases) {
        auto* slider = new Horizontal(nullptr, 0);
        slider->setNumSteps(c.steps);
        slider->setValue(c.start);
        // For the shift case this press sets the point that the drag is measured from: 48 of 96
        // pixels is 0.5, a tenth of that is 0.05, and 0.5 + 0.05 = 0.55.
        press(slider, 50, 10, c.buttons);
        move(slider, c.x, 10, c.buttons);
        EXPECT_NEAR(slider->getValue(), c.expected, 1e-5) << c.name;
        release(slider, c.x, 10);
        slider->forget();
    }
}

// The handle range is narrowed to x 10 to 90, which leaves an active area of 12 to 88 (76 pixels)
// and a dead margin on both sides. The listener is declared before the slider and outlives it,
// since the slider calls it through a plain pointer.
TEST_F(SliderTest, PressesOpenAndCloseEditsAndResetsNotify) {
    writeSkin("skin.properties", std::string(kSliderSkin) + "CustomClass.handleRange.position = (10, 0)\n"
                                                            "CustomClass.handleRange.size = 80x20\n");
    openSkin();
    Recorder listener;
    auto* slider = new Horizontal(&listener, 2);
    // Setting the value from code notifies nobody: the first entry expected in the log is the
    // "begin" of the press.
    slider->setValue(0.5f);
    // Inside the active area: the value jumps there at once.
    EXPECT_EQ(press(slider, 12 + 76 * 0.25, 10), kMouseEventHandled);
    // The release position doesn't matter: (0, 0) is far from the press, yet the value stays at
    // 250 and only "end" is added.
    release(slider, 0, 0);
    EXPECT_EQ(listener.log, (std::vector<std::string>{"begin", "value 250", "end"}));
    listener.log.clear();
    // Outside the area and the handle: not handled, and no edit opened.
    EXPECT_EQ(press(slider, 5, 10), kMouseEventNotHandled);
    EXPECT_EQ(listener.log, (std::vector<std::string>{}));
    listener.log.clear();
    // Control-click: the default value, in one edit.
    slider->setDefaultValue(0.6f);
    // The edit is already closed when the press returns, and the result says that no move or
    // release is wanted, so none is sent here.
    EXPECT_EQ(press(slider, 50, 10, kLButton | kControl), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_EQ(listener.log, (std::vector<std::string>{"begin", "value 600", "end"}));
    listener.log.clear();
    // A change to the same value still notifies; setValue of it does nothing.
    slider->changeValue(0.6f);
    // No "begin" or "end" here: changeValue reports the value only, and opening an edit is left to
    // its caller.
    EXPECT_EQ(listener.log, (std::vector<std::string>{"value 600"}));
    EXPECT_EQ(press(slider, 50, 10, kRButton), kMouseEventNotHandled);
    EXPECT_FALSE(slider->onWheel(CPoint(50, 10), 1.f, CButtonState()));
    slider->forget();
}

TEST_F(SliderTest, StripOffsetAndVerticalTravel) {
    writeSkin("skin.properties", std::string(kSliderSkin) + "CustomClass.stripOffset = 3\nCustomClass.stripWidth = 4\n");
    openSkin();
    auto* slider = new Horizontal(nullptr, 0);
    slider->setValue(0.f);
    // A set offset replaces centring; a strip 4 high would otherwise start at (20 - 4) / 2 = 8.
    EXPECT_EQ(slider->getStripRect().top, 3);
    EXPECT_EQ(slider->getStripRect().bottom, 6);
    slider->forget();
    auto* vertical = new Vertical(nullptr, 0);
    vertical->setValue(1.f);
    // Vertical travel is upside down compared with y: value 1 is the top of the view and value 0
    // the bottom, where nothing is filled.
    EXPECT_EQ(vertical->getHandleRect().top, 0);
    vertical->setValue(0.f);
    EXPECT_EQ(vertical->getHandleRect().bottom, 100);
    EXPECT_EQ(vertical->getFillRect().getHeight(), 0);
    vertical->forget();
}

// A star with one record for both variants.
class TestStar : public Star {
public:
    using Star::Star;
    IProperties* getProperties(const char*) const override { return &record; }
    // Mutable because the const getter above hands out a non-const pointer to it; tests also write
    // to it directly before drawing.
    mutable IProperties record;
};

// The concave radius is the inner points' distance from the centre as a share of the outer radius.
// For (5, 2) it equals cos 72° / cos 36° = 0.381966. For (4, 2) the same ratio would be 0, and a
// fixed 0.33 is expected instead.
TEST_F(SliderTest, StarOutlinesAreInscribedInTheirRectangle) {
    EXPECT_NEAR(Star::calculateConcaveRadius(5, 2), 0.381966, 1e-6);
    EXPECT_NEAR(Star::calculateConcaveRadius(7, 3), 0.356896, 1e-6);
    EXPECT_NEAR(Star::calculateConcaveRadius(4, 2), 0.33, 1e-6);
    EXPECT_EQ(Star::calculateConcaveRadius(6, 0), 0.0);

    // Outer points have even indexes and inner ones odd, beginning at the top centre. The list
    // holds one point more than getNumPoints() reports, a copy of the first that closes the
    // outline.
    TestStar star(CRect(0, 0, 100, 100), 5, 2, nullptr, 0);
    ASSERT_EQ(star.getNumPoints(), 10);
    const auto& p = star.getPoints();
    EXPECT_NEAR(p[0].x, 50, 1e-9);
    EXPECT_NEAR(p[0].y, 0, 1e-9);
    for (int i = 1; i < 10; i += 2)
        EXPECT_NEAR(std::hypot(p[i].x - 50, p[i].y - 50), 0.381966 * 50, 1e-3) << i;
    EXPECT_EQ(p[10], p[0]);

    // With a step of 1 there are no inner points, so the count is 5 rather than 10 and every point
    // lies on the outer circle.
    TestStar pentagon(CRect(0, 0, 100, 100), 5, 1, nullptr, 0);
    EXPECT_EQ(pentagon.getNumPoints(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(std::hypot(pentagon.getPoints()[i].x - 50, pentagon.getPoints()[i].y - 50), 50, 1e-9);

    TestStar flat(CRect(0, 0, 100, 100), 6, 0, nullptr, 0);
    EXPECT_NEAR(flat.getPoints()[1].x, 50, 1e-9);  // inner points at the centre
    EXPECT_NEAR(flat.getPoints()[1].y, 50, 1e-9);

    // In a rectangle that isn't square the two radii differ, here 50 across and 25 down. The
    // second point is 120° from the top, so it lies 25 * 0.5 below the centre at y 25.
    TestStar triangle(CRect(0, 0, 100, 50), 3, 1, nullptr, 0);
    EXPECT_EQ(triangle.getPoints()[0], CPoint(50, 0));
    EXPECT_NEAR(triangle.getPoints()[1].y, 25 + 25 * 0.5, 1e-9);
    // Resizing has to recompute the points, as they are stored in absolute coordinates, and must
    // move the mouse area along.
    triangle.setViewSize(CRect(10, 10, 110, 110));
    EXPECT_EQ(triangle.getPoints()[0], CPoint(60, 10));
    EXPECT_EQ(triangle.getMouseableArea(), CRect(10, 10, 110, 110));

    TestStar none(CRect(0, 0, 10, 10), 0, 2, nullptr, 0);  // nothing to draw, nothing to break
    EXPECT_EQ(none.getNumPoints(), 0);
}

TEST_F(GuiSliderTest, StarsDrawFilledAndOutlined) {
    auto* star = new TestStar(CRect(5, 5, 65, 65), 5, 2, nullptr, 0);
    star->record.fillColor = CColor(0xF0, 0xC0, 0x20);
    star->record.frameColor = CColor(0x80, 0x40, 0x00);
    star->record.lineWidth = 2;
    COffscreenContext* canvas = GuiTest::whiteCanvas(70, 70);
    star->draw(canvas);
    EXPECT_TRUE(GuiTest::matchesGolden(canvas->getBitmap(), "vstguicontrols/golden/star"));
    EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 35, 35), CColor(0xF0, 0xC0, 0x20));
    // 27 left of and 25 below the centre is about 37 pixels away, outside the outer radius of 30,
    // so the canvas stays white.
    EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 8, 60), kWhiteCColor);
    canvas->forget();
    star->forget();
}

}  // namespace
