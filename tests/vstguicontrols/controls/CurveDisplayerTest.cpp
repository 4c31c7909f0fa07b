// The curve drawing core: value/pixel mappings, the curve with its solid
// and gradient fills and axes, lines and areas in curve coordinates, and the
// deformers that preview an edit.

#include "platform/vstgui/cdrawcontext.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"
#include "support/GoldenImage.h"
#include "vstguicontrols/controls/sampleDisplayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

using namespace Corvane;
using namespace VSTGUI;

namespace {

// A curve of a function over a rectangle; as many columns as fit between
// the horizontal offsets unless told otherwise.
class Curve : public ICurveDisplayer {
public:
    Curve(const CRect& rect, std::function<float(float)> f) : rect(rect), f(std::move(f)) {}

    int getNumberOfPixels() const override { return columns >= -1000 ? columns : int(rect.getWidth() - 2 * offset.x); }
    const CRect& getRect() const override { return rect; }
    float getMinY() const override { return minY; }
    float getMaxY() const override { return maxY; }
    float getSample(float x) const override {
        sampledAt.push_back(x);
        return f(x);
    }
    float modifySample(float value) const override { return modify ? modify(value) : value; }

    CRect rect;
    std::function<float(float)> f;
    int columns = -100000;  // from the width
    float minY = -1.f, maxY = 1.f;
    std::function<float(float)> modify;
    mutable std::vector<float> sampledAt;
};

float sine(float x) { return std::sin(x * 6.2831853f); }

const CColor kFill(0x40, 0x80, 0xC0), kFillEnd(0xF0, 0xE0, 0x20), kLine(0x10, 0x20, 0x60), kAxis(0x90, 0x90, 0x90);

TEST(CurveDisplayerTest, MappingsBetweenValuesAndPixels) {
    Curve c(CRect(0, 0, 106, 101), sine);
    c.offset = CPoint(3, 5);  // 100 columns, 5 px margins
    EXPECT_DOUBLE_EQ(c.valueToCoordY(1.f), 5);
    EXPECT_DOUBLE_EQ(c.valueToCoordY(-1.f), 95);
    EXPECT_DOUBLE_EQ(c.valueToCoordY(0.f), 50);
    EXPECT_FLOAT_EQ(c.coordYToValue(50, false), 0.f);
    EXPECT_FLOAT_EQ(c.coordYToValue(0, false), 1.f + 5.f / 45.f);
    EXPECT_FLOAT_EQ(c.coordYToValue(0, true), 1.f);
    EXPECT_FLOAT_EQ(c.coordYToValue(100, true), -1.f);
    EXPECT_DOUBLE_EQ(c.valueToCoordX(0.f), 3);
    EXPECT_DOUBLE_EQ(c.valueToCoordX(1.f), 102);
    EXPECT_DOUBLE_EQ(c.valueToCoordX(0.5f), 52.5);
    EXPECT_FLOAT_EQ(c.coordXToValue(52.5, false), 0.5f);
    EXPECT_FLOAT_EQ(c.coordXToValue(201, false), 2.f);
    EXPECT_FLOAT_EQ(c.coordXToValue(201, true), 1.f);
    EXPECT_FLOAT_EQ(c.coordXToValue(-40, true), 0.f);
    // The mappings are relative to the rectangle: moving it changes nothing.
    c.rect.offset(30, 40);
    EXPECT_DOUBLE_EQ(c.valueToCoordY(1.f), 5);
    EXPECT_DOUBLE_EQ(c.valueToCoordX(1.f), 102);
    // A unipolar range puts 0 at the bottom margin.
    c.minY = 0.f;
    EXPECT_DOUBLE_EQ(c.valueToCoordY(0.f), 95);
    EXPECT_DOUBLE_EQ(c.valueToCoordY(0.5f), 50);
}

TEST(CurveDisplayerTest, DegenerateSizesAndRangesNeverDivideByZero) {
    struct Case {
        int columns;
        CRect rect;
        double offsetY;
        float minY, maxY;
    };
    const Case cases[] = {
        {1, CRect(0, 0, 1, 50), 0, -1.f, 1.f},     // one column
        {0, CRect(0, 0, 0, 50), 0, -1.f, 1.f},     // none
        {-3, CRect(0, 0, 10, 50), 0, -1.f, 1.f},   // fewer than none
        {10, CRect(0, 0, 10, 11), 5, -1.f, 1.f},   // no room between the margins
        {10, CRect(0, 0, 10, 50), 0, 0.5f, 0.5f},  // a range of no extent
    };
    for (const Case& k : cases) {
        Curve c(k.rect, sine);
        c.columns = k.columns;
        c.offset.y = k.offsetY;
        c.minY = k.minY;
        c.maxY = k.maxY;
        for (float v : {-1.f, 0.f, 0.3f, 1.f}) {
            EXPECT_TRUE(std::isfinite(c.valueToCoordX(v))) << k.columns;
            EXPECT_TRUE(std::isfinite(c.valueToCoordY(v))) << k.columns;
        }
        for (double px : {-5.0, 0.0, 7.0}) {
            EXPECT_TRUE(std::isfinite(c.coordXToValue(px, false))) << k.columns;
            EXPECT_TRUE(std::isfinite(c.coordYToValue(px, false))) << k.columns;
        }
    }
    // One column: the curve's start, at the first column, and drawn once.
    Curve one(CRect(0, 0, 1, 21), [](float) { return 1.f; });
    one.columns = 1;
    EXPECT_EQ(one.coordXToValue(0, false), 0.f);
    COffscreenContext* canvas = GuiTest::whiteCanvas(1, 21);
    ICurveDisplayer::ICurveDisplayerProperties p;
    p.fillColor = kFill;
    one.drawCurve(canvas, &p);
    EXPECT_EQ(one.sampledAt, std::vector<float>{0.f});
    // A one-pixel line from the zero line (y 10) up to the value's row.
    EXPECT_EQ(GuiTest::inkBounds(canvas->getBitmap(), kWhiteCColor, 0), CRect(0, 0, 1, 10));
    canvas->forget();
}

// A seeded gradient, solid fills, axes and deformed curves side by side.
TEST(GuiCurveDisplayerTest, CurvesFillsAxesAndDeformers) {
    const int w = 64, h = 41;
    COffscreenContext* canvas = GuiTest::whiteCanvas(5 * w, h);
    ICurveDisplayer::ICurveDisplayerProperties p;
    p.curveColor = kLine;
    p.curveLineWidth = 2;
    p.fillColor = kFill;
    p.fillColorGradientEnd = kFillEnd;
    p.horizontalAxisColor = kAxis;
    p.verticalAxisColor = kAxis;
    p.verticalAxisValue = 0.5f;

    ICurveDisplayer::PwmDeformer pwm;
    pwm.start(0.25f, 0.f);
    pwm.process(0.6f, 0.4f);
    ICurveDisplayer::SyncDeformer sync;
    sync.process(0.4f, 0.f);
    ICurveDisplayer::ClipDeformer clip;
    clip.process(0.f, 0.5f);
    std::function<float(float)> curve = sine;
    const ICurveDisplayer::Deformer* deformers[] = {nullptr, nullptr, nullptr, &pwm, &sync};

    RandomGenerator::randseed = 12345u;
    for (int i = 0; i < 5; ++i) {
        const ICurveDisplayer::Deformer* d = deformers[i];
        Curve c(CRect(i * w, 0, i * w + w, h), [&, d](float x) { return d ? d->getSample(x, curve) : sine(x); });
        c.offset = CPoint(2, 2);
        ICurveDisplayer::ICurveDisplayerProperties q = p;
        q.fillWithGradient = i == 1 || i == 2;
        q.gradientRandomization = i == 2 ? 0.6f : 0.f;
        if (i == 4)
            c.f = [&](float x) { return clip.getSample(x, curve) * 0.5f + sync.getSample(x, curve) * 0.5f; };
        c.drawCurve(canvas, &q);
    }
    CBitmap* image = canvas->getBitmap();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/curves", 6, 8));
    // Zero line at y 20; the sine's top in column 17 (y 2), its bottom in
    // column 47 (y 38). The fill lies between the zero line and the curve.
    auto isWhite = [&](int x, int y) { return GuiTest::pixel(image, x, y) == kWhiteCColor; };
    EXPECT_FALSE(isWhite(17, 10));
    EXPECT_TRUE(isWhite(17, 30));
    EXPECT_FALSE(isWhite(47, 30));
    EXPECT_TRUE(isWhite(47, 10));
    // The gradient: point k above the zero line has k / 18 of the way to the
    // end colour (18 rows up to the curve; the rows next to the curve and
    // to the axis share pixels with their lines).
    for (int k : {2, 9, 15})
        EXPECT_EQ(GuiTest::pixel(image, w + 17, 19 - k),
                  ICurveDisplayer::interpolateColor(kFill, kFillEnd, float(k) / 18.f))
            << k;
    EXPECT_TRUE(isWhite(w + 17, 30));
    // The randomized gradient starts and ends elsewhere in each column.
    EXPECT_NE(GuiTest::pixel(image, 2 * w + 17, 17), GuiTest::pixel(image, w + 17, 17));
    // The vertical axis at x 0.5: column 2 + 29.5, rounded to 32.
    const CColor axis = GuiTest::pixel(image, 32, 30);
    EXPECT_TRUE(axis.red == axis.green && axis.green == axis.blue && axis.red < 0xF0);
    canvas->forget();
}

TEST(CurveDisplayerTest, GradientRunsFromTheZeroLineToTheCurve) {
    // 21 pixels high: value 1 at y 0, the zero line at y 10.
    Curve c(CRect(0, 0, 4, 21), [](float) { return 1.f; });
    COffscreenContext* canvas = GuiTest::whiteCanvas(4, 21);
    ICurveDisplayer::ICurveDisplayerProperties p;
    p.fillColor = CColor(0, 0, 0, 255);
    p.fillColorGradientEnd = CColor(200, 100, 250, 255);
    p.fillWithGradient = true;
    const uint32_t seed = RandomGenerator::randseed;
    c.drawCurve(canvas, &p);
    EXPECT_EQ(RandomGenerator::randseed, seed);  // no randomization, no draws
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), x, 10), kWhiteCColor);
        for (int k = 0; k < 10; ++k) {
            const CColor c = GuiTest::pixel(canvas->getBitmap(), x, 9 - k);
            EXPECT_NEAR(c.red, 200 * k / 10, 1) << x << " " << k;
            EXPECT_NEAR(c.green, 100 * k / 10, 1) << x << " " << k;
            EXPECT_NEAR(c.blue, 250 * k / 10, 1) << x << " " << k;
            EXPECT_EQ(c.alpha, 255);
        }
    }
    canvas->forget();
}

TEST(CurveDisplayerTest, RandomizedGradientStartsAndEndsAtDrawnPoints) {
    Curve c(CRect(0, 0, 3, 21), [](float x) { return x < 0.75f ? 1.f : 0.f; });  // up, up, flat
    ICurveDisplayer::ICurveDisplayerProperties p;
    p.fillColor = CColor(0, 0, 0, 255);
    p.fillColorGradientEnd = CColor(255, 255, 255, 255);
    p.fillWithGradient = true;
    p.gradientRandomization = 0.5f;
    COffscreenContext* canvas = GuiTest::whiteCanvas(3, 21);
    RandomGenerator::randseed = 777u;
    c.drawCurve(canvas, &p);
    // Two draws for each column with a height, one for the flat column.
    const uint32_t after = RandomGenerator::randseed;
    RandomGenerator::randseed = 777u;
    auto u = [] { return (RandomGenerator::nextBipolar() + 1.f) * 0.5f; };
    float s[2], inc[2];
    for (int column = 0; column < 2; ++column) {
        const float u1 = u(), u2 = u();
        s[column] = u1 * 0.5f;
        inc[column] = 0.1f * (1.f - u2 * 0.5f - s[column]);
    }
    const float flat = u() * 0.5f;
    EXPECT_EQ(RandomGenerator::randseed, after);
    for (int column = 0; column < 2; ++column)
        for (int k : {0, 5, 9}) {
            const uint8_t v = uint8_t(255.f * (s[column] + float(k) * inc[column]));
            EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), column, 9 - k), CColor(v, v, v, 255)) << column << k;
        }
    const uint8_t f = uint8_t(255.f * flat);
    EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 2, 10), CColor(f, f, f, 255));
    canvas->forget();
}

TEST(CurveDisplayerTest, AFlatCurveOnTheZeroLineDrawsOnePointPerColumn) {
    Curve c(CRect(0, 0, 8, 21), [](float) { return 0.f; });
    ICurveDisplayer::ICurveDisplayerProperties p;
    p.fillColor = kFill;
    p.fillColorGradientEnd = kFillEnd;
    p.fillWithGradient = true;
    COffscreenContext* canvas = GuiTest::whiteCanvas(8, 21);
    c.drawCurve(canvas, &p);
    EXPECT_EQ(GuiTest::inkBounds(canvas->getBitmap(), kWhiteCColor, 0), CRect(0, 10, 8, 11));
    EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 5, 10), kFill);
    canvas->forget();
}

TEST(CurveDisplayerTest, ViewsRescaleValuesForDisplay) {
    // Shown values v / 2 + 1 / 2: the zero line moves up to y 5 (0.5), the
    // curve's 1 stays at the top, the axis at -1 goes to the old zero line.
    Curve c(CRect(0, 0, 8, 21), [](float) { return 1.f; });
    c.modify = [](float v) { return v * 0.5f + 0.5f; };
    ICurveDisplayer::ICurveDisplayerProperties p;
    p.fillColor = kFill;
    p.fillColorGradientEnd = kFill;
    p.fillWithGradient = true;
    COffscreenContext* canvas = GuiTest::whiteCanvas(8, 21);
    c.drawCurve(canvas, &p);
    EXPECT_EQ(GuiTest::inkBounds(canvas->getBitmap(), kWhiteCColor, 0), CRect(0, 0, 8, 5));
    canvas->forget();

    canvas = GuiTest::whiteCanvas(8, 21);
    p.fillColor = kTransparentCColor;
    p.horizontalAxisColor = kAxis;
    p.horizontalAxisValue = -1.f;
    c.drawCurve(canvas, &p);
    EXPECT_EQ(GuiTest::inkBounds(canvas->getBitmap(), kWhiteCColor, 0), CRect(0, 9, 7, 11));
    canvas->forget();
}

TEST(CurveDisplayerTest, WithoutColumnsOnlyTheAxesAreDrawn) {
    for (int columns : {0, -1}) {
        Curve c(CRect(0, 0, 20, 21), sine);
        c.columns = columns;
        c.offset.x = 5;
        ICurveDisplayer::ICurveDisplayerProperties p;
        p.fillColor = kFill;
        p.curveColor = kLine;
        p.verticalAxisColor = kAxis;
        COffscreenContext* canvas = GuiTest::whiteCanvas(20, 21);
        c.drawCurve(canvas, &p);
        EXPECT_TRUE(c.sampledAt.empty());
        // The vertical axis from the bottom to the top, at the curve's start
        // (a one-pixel line on the pixel edge at x 5).
        EXPECT_EQ(GuiTest::inkBounds(canvas->getBitmap(), kWhiteCColor, 0), CRect(4, 0, 6, 20));
        canvas->forget();
    }
}

TEST(CurveDisplayerTest, TransparentColoursDrawNothing) {
    Curve c(CRect(0, 0, 20, 21), sine);
    ICurveDisplayer::ICurveDisplayerProperties p;  // every colour transparent
    p.fillWithGradient = true;
    p.gradientRandomization = 1.f;
    COffscreenContext* canvas = GuiTest::whiteCanvas(20, 21);
    const uint32_t seed = RandomGenerator::randseed;
    c.drawCurve(canvas, &p);
    EXPECT_TRUE(GuiTest::inkBounds(canvas->getBitmap(), kWhiteCColor, 0).isEmpty());
    EXPECT_EQ(RandomGenerator::randseed, seed);
    // A curve of width 0 is not drawn either.
    p.curveColor = kLine;
    p.curveLineWidth = 0;
    c.drawCurve(canvas, &p);
    EXPECT_TRUE(GuiTest::inkBounds(canvas->getBitmap(), kWhiteCColor, 0).isEmpty());
    canvas->forget();
}

TEST(CurveDisplayerTest, LinesAndAreasInCurveCoordinates) {
    Curve c(CRect(10, 20, 31, 41), sine);  // 21 columns, zero line at y 10
    COffscreenContext* canvas = GuiTest::whiteCanvas(40, 50);
    canvas->setDrawMode(kAliasing);
    canvas->setFrameColor(kLine);
    // x 0.5 maps to column 10, exactly; y 0.55 to 4.5, rounded to 5.
    c.drawLine(canvas, 0.5f, 0.55f, 0.5f, -1.f, kLineSolid);
    const CRect line = GuiTest::inkBounds(canvas->getBitmap(), kWhiteCColor, 0);
    EXPECT_EQ(line.left, 20);
    EXPECT_EQ(line.right, 21);
    EXPECT_EQ(line.top, 25);
    EXPECT_EQ(line.bottom, 40);  // to y 40, the bottom margin
    canvas->forget();

    // Corners in any order; a rectangle narrower than the minimum widens to
    // the right.
    canvas = GuiTest::whiteCanvas(40, 50);
    canvas->setFillColor(kFill);
    c.drawArea(canvas, 0.5f, -1.f, 0.5f, 0.f, 3);
    EXPECT_EQ(GuiTest::inkBounds(canvas->getBitmap(), kWhiteCColor, 0), CRect(20, 30, 23, 40));
    canvas->forget();
    canvas = GuiTest::whiteCanvas(40, 50);
    canvas->setFillColor(kFill);
    c.drawArea(canvas, 1.f, 1.f, 0.f, 0.f, 3);
    EXPECT_EQ(GuiTest::inkBounds(canvas->getBitmap(), kWhiteCColor, 0), CRect(10, 20, 30, 30));
    canvas->forget();
}

TEST(CurveDisplayerTest, DeformersReshapeTheCurve) {
    std::function<float(float)> identity = [](float x) { return x; };
    std::function<float(float)> ramp = [](float x) { return 2.f * x - 1.f; };
    struct Case {
        const char* what;
        std::function<float(float)>* curve;
        float x;
        float expected;
    };

    ICurveDisplayer::PwmDeformer fresh;  // currentX 0.5, startX 0
    ICurveDisplayer::PwmDeformer moved;
    moved.start(0.25f, 0.f);
    moved.process(0.5f, 0.f);  // the point at 0.25 moves to 0.5
    ICurveDisplayer::PwmDeformer bumped;
    bumped.start(0.5f, 0.f);
    bumped.process(0.5f, 0.2f);
    ICurveDisplayer::SyncDeformer sync;
    sync.process(0.25f, 0.9f);
    ICurveDisplayer::ClipDeformer clipBelow;
    clipBelow.process(0.3f, -0.5f);
    ICurveDisplayer::ClipDeformer clipAbove;
    clipAbove.process(0.3f, 0.5f);
    ICurveDisplayer::SyncDeformer edge;
    edge.process(1.f, 0.f);

    const std::pair<const ICurveDisplayer::Deformer*, Case> cases[] = {
        {&fresh, {"fresh pwm, low half", &identity, 0.3f, 0.f}},
        {&fresh, {"fresh pwm, at the bend", &identity, 0.5f, 0.f}},
        {&fresh, {"fresh pwm, high half", &identity, 0.75f, 0.5f}},
        {&moved, {"moved pwm, below", &identity, 0.25f, 0.125f}},
        {&moved, {"moved pwm, at the bend", &identity, 0.5f, 0.25f}},
        {&moved, {"moved pwm, above", &identity, 0.75f, 0.625f}},
        {&bumped, {"bump at the press", &identity, 0.5f, 0.7f}},
        {&bumped, {"bump far away", &identity, 0.f, 0.f + 0.2f * 0.0025f / 0.2525f}},
        {&bumped, {"bump limited", &ramp, 1.f, 1.f}},
        {&sync, {"sync before", &identity, 0.2f, 0.2f}},
        {&sync, {"sync after", &identity, 0.625f, 0.5f}},
        {&edge, {"sync at the end", &identity, 1.f, 1.f}},
        {&edge, {"sync at the end, beyond", &identity, 1.5f, 1.5f}},
        {&clipBelow, {"clip below", &ramp, 0.1f, -0.5f}},
        {&clipBelow, {"clip below keeps highs", &ramp, 0.95f, 0.9f}},
        {&clipAbove, {"clip above", &ramp, 0.95f, 0.5f}},
        {&clipAbove, {"clip above keeps lows", &ramp, 0.1f, -0.8f}},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.first->getSample(c.second.x, *c.second.curve), c.second.expected, 1e-6) << c.second.what;

    // The very ends keep the bend where it was but take the new height.
    ICurveDisplayer::PwmDeformer ends;
    ends.process(0.3f, 0.1f);
    ends.process(1.f, 0.4f);
    EXPECT_EQ(ends.currentX, 0.3f);
    EXPECT_EQ(ends.currentY, 0.4f);
    ends.process(0.f, -0.2f);
    EXPECT_EQ(ends.currentX, 0.3f);
    EXPECT_EQ(ends.currentY, -0.2f);

    std::function<float(float)> none;
    EXPECT_THROW(sync.getSample(0.5f, none), std::bad_function_call);
}

}  // namespace
