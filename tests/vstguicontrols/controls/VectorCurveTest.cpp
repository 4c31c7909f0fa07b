// Lines and S-curves between two points: the rectangle and corners they
// keep, moving either end, and what they draw.

#include "platform/vstgui/cdrawcontext.h"
#include "support/GoldenImage.h"
#include "vstguicontrols/controls/vectorCurve.h"
#include "vstguicontrols/namedObject.h"

#include <gtest/gtest.h>

#include <string>

using namespace Corvane;
using namespace VSTGUI;

namespace {

using Corner = AbstractVectorCurve::CornerRef;

// A curve with one style for every variant, whose line colour can be
// swapped just before drawing.
class Curve : public AbstractVectorCurve {
public:
    Curve(const CPoint& start, const CPoint& end) : AbstractVectorCurve(start, end, nullptr, 7) {}
    CView* newCopy() const override { return nullptr; }
    const IProperties* getProperties(const char* variant) const override {
        asked = variant;
        return withStyle ? &style : nullptr;
    }
    void modifyColors(CColor& line, CColor& second) override {
        if (swap)
            std::swap(line, second);
    }

    IProperties style;
    bool withStyle = true;
    bool swap = false;
    mutable const char* asked = nullptr;
};

TEST(VectorCurveTest, TheRectangleBoundsThePointsAndRemembersTheirCorners) {
    struct Case {
        CPoint start, end;
        CRect rect;
        Corner startCorner, endCorner;
    };
    const Case cases[] = {
        {{10, 40}, {110, 0}, {10, 0, 110, 40}, Corner::kBottomLeft, Corner::kTopRight},
        {{100, 100}, {0, 0}, {0, 0, 100, 100}, Corner::kBottomRight, Corner::kTopLeft},
        {{0, 0}, {20, 30}, {0, 0, 20, 30}, Corner::kTopLeft, Corner::kBottomRight},
        // No height or no width: widened by a pixel each side, the corners
        // those of the flat rectangle.
        {{0, 5}, {50, 5}, {0, 4, 50, 6}, Corner::kTopLeft, Corner::kTopRight},
        // On a flat rectangle two corners coincide: top left, top right,
        // bottom right, bottom left is the order in which they are found.
        {{5, 30}, {5, 0}, {4, 0, 6, 30}, Corner::kBottomRight, Corner::kTopLeft},
        {{3, 3}, {3, 3}, {2, 2, 4, 4}, Corner::kTopLeft, Corner::kTopLeft},
    };
    for (const Case& c : cases) {
        Curve curve(c.start, c.end);
        EXPECT_EQ(curve.getViewSize(), c.rect) << c.start.x << "," << c.start.y;
        EXPECT_EQ(curve.getMouseableArea(), c.rect);
        EXPECT_EQ(curve.getStartCorner(), c.startCorner) << c.start.x << "," << c.start.y;
        EXPECT_EQ(curve.getEndCorner(), c.endCorner) << c.start.x << "," << c.start.y;
        EXPECT_EQ(curve.getTag(), 7);
    }
}

TEST(VectorCurveTest, MovingOneEndKeepsTheOther) {
    Curve curve(CPoint(10, 40), CPoint(110, 0));
    curve.setStart(CPoint(30, 60));
    EXPECT_EQ(curve.getViewSize(), CRect(30, 0, 110, 60));
    EXPECT_EQ(curve.getCorner(curve.getEndCorner()), CPoint(110, 0));
    curve.setEnd(CPoint(0, 0));
    EXPECT_EQ(curve.getViewSize(), CRect(0, 0, 30, 60));
    EXPECT_EQ(curve.getCorner(curve.getStartCorner()), CPoint(30, 60));
    EXPECT_EQ(curve.getStartCorner(), Corner::kBottomRight);

    // On a widened (flat) rectangle the kept end is the corner of the widened
    // one: half a widening away from where it was given.
    Curve flat(CPoint(0, 5), CPoint(50, 5));
    flat.setStart(CPoint(0, 5));
    EXPECT_EQ(flat.getViewSize(), CRect(0, 4, 50, 5));
    EXPECT_EQ(flat.getStartCorner(), Corner::kBottomLeft);
    EXPECT_EQ(flat.getEndCorner(), Corner::kTopRight);

    // Corners by name, and points that are none.
    EXPECT_EQ(curve.getCorner(Corner::kNoCorner), CPoint(0, 0));
    EXPECT_EQ(curve.getCorner(Corner(9)), CPoint(0, 0));
    EXPECT_EQ(curve.getCornerRef(CPoint(30, 0)), Corner::kTopRight);
    EXPECT_EQ(curve.getCornerRef(CPoint(15, 30)), Corner::kNoCorner);
    EXPECT_FALSE(curve.hitTest(CPoint(15, 30), CButtonState(kLButton)));
}

TEST(VectorCurveTest, SCurveControlPoints) {
    CPoint c1, c2;
    AbstractVectorCurve::sCurveControlPoints(CPoint(10, 40), CPoint(110, 0), c1, c2);
    EXPECT_EQ(c1, CPoint(60, 30));
    EXPECT_EQ(c2, CPoint(60, 10));
    // Halves and quarters of whole pixels, truncated towards zero.
    AbstractVectorCurve::sCurveControlPoints(CPoint(0, 0), CPoint(-7, -7), c1, c2);
    EXPECT_EQ(c1, CPoint(-3, -1));
    EXPECT_EQ(c2, CPoint(-4, -6));
}

TEST(GuiVectorCurveTest, LinesPathsAndSCurves) {
    const CColor red(0xD0, 0x30, 0x30), blue(0x30, 0x50, 0xD0);
    COffscreenContext* canvas = GuiTest::whiteCanvas(360, 100);
    const int kinds[] = {AbstractVectorCurve::kStraightLine, AbstractVectorCurve::kStraightPath,
                         AbstractVectorCurve::kSCurve, 9};
    for (int i = 0; i < 4; ++i) {
        Curve curve(CPoint(90 * i + 10, 90), CPoint(90 * i + 80, 10));
        curve.style.lineColor = red;
        curve.style.secondColor = blue;
        curve.style.lineWidth = 2;
        curve.style.curveKind = kinds[i];
        curve.swap = i == 3;  // the last one blue
        curve.draw(canvas);
        EXPECT_EQ(curve.asked, VARIANT_NONE);
        EXPECT_FALSE(curve.isDirty());
    }
    CBitmap* image = canvas->getBitmap();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/vector_curves", 6, 8));
    auto inked = [&](int x, int y) { return GuiTest::pixel(image, x, y) != kWhiteCColor; };
    // A straight line from (10, 90) to (80, 10) passes (31, 65); the S-curve
    // (control points (45, 70) and (45, 30)) leaves it there, its quarter
    // point lies at (30.8, 71.9), but meets it again half way, at (45, 50).
    EXPECT_TRUE(inked(31, 65));
    EXPECT_TRUE(inked(90 + 31, 65));
    EXPECT_FALSE(inked(180 + 31, 65));
    EXPECT_TRUE(inked(180 + 31, 72));
    EXPECT_TRUE(inked(180 + 45, 50));
    EXPECT_TRUE(inked(45, 50));
    EXPECT_EQ(GuiTest::pixel(image, 225, 50).red > GuiTest::pixel(image, 225, 50).blue, true);
    EXPECT_EQ(GuiTest::pixel(image, 270 + 45, 50).blue > GuiTest::pixel(image, 270 + 45, 50).red, true);
    canvas->forget();
}

TEST(VectorCurveTest, WithoutAStyleNothingIsDrawn) {
    Curve curve(CPoint(0, 0), CPoint(20, 20));
    curve.withStyle = false;
    COffscreenContext* canvas = GuiTest::whiteCanvas(20, 20);
    curve.draw(canvas);
    EXPECT_TRUE(GuiTest::inkBounds(canvas->getBitmap(), kWhiteCColor, 0).isEmpty());
    EXPECT_FALSE(curve.isDirty());
    canvas->forget();
}

}  // namespace
