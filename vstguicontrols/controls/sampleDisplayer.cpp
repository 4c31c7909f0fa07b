/*
 * Maps curve values to pixels and back, and uses that to draw a curve with its fill and axis
 * lines. The mappings are relative to the top left of getRect(); the drawing functions add that
 * origin themselves. drawCurve goes through the columns from left to right, passes each getSample
 * value through modifySample, maps it, fills the column and joins it to the previous point. The
 * deformers stand apart: they keep the drag's state and use it to reshape a curve passed in as a
 * function.
 */
#include "vstguicontrols/controls/sampleDisplayer.h"

#include "src/vstkit/audioDsp/RandomGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace VSTGUI;

namespace Corvane {

namespace {

// Where `value` lies between lo and hi, as a fraction; 0 for a span of no
// extent (never a division by zero).
float fraction(float value, float lo, float hi) {
    // A reversed range works too: 0.25 between 1 and 0 gives 0.75. Nothing is clamped, so values
    // outside the range give fractions below 0 or above 1.
    const float span = hi - lo;
    return span != 0.f ? (value - lo) / span : 0.f;
}

// Halves round towards larger coordinates on both sides of zero (-2.5 becomes -2), so pixel
// spacing stays even across the origin.
CCoord toPixel(CCoord v) { return std::floor(v + 0.5); }

// A random amount in [0, 1) from the process-wide generator.
float randomAmount() { return (RandomGenerator::nextBipolar() + 1.f) * 0.5f; }

}  // namespace

// ---- Mappings ------------------------------------------------------------------------------------------

double ICurveDisplayer::valueToCoordX(float x) const {
    const float t = fraction(x, getMinX(), getMaxX());
    const int columns = getNumberOfPixels();
    // The last column is columns - 1 steps from the first: with 101 columns over 0..1, x = 0.25
    // lands 25 pixels right of offset.x.
    const float span = columns > 1 ? float(columns - 1) : 0.f;
    return double(t * span) + offset.x;
}

double ICurveDisplayer::valueToCoordY(float y) const {
    // The lowest usable row, where getMinY() lands. Pixel y grows downwards, so larger values are
    // subtracted from it: height 101 and margin 10 give 90, and 0 in -1..1 lands at 90 - 0.5 * 80
    // = 50.
    const double h = getRect().getHeight() - 1 - offset.y;
    const float t = fraction(y, getMinY(), getMaxY());
    return h - double(t) * (h - offset.y);
}

float ICurveDisplayer::coordXToValue(double px, bool clamp) const {
    const int columns = getNumberOfPixels();
    double t = columns > 1 ? (px - offset.x) / double(columns - 1) : 0.0;
    // The fraction is clamped rather than the value, so this also holds for a reversed range.
    // Without clamp, points outside the columns extrapolate.
    if (clamp)
        t = std::min(1.0, std::max(0.0, t));
    const float minX = getMinX();
    return minX + float(t) * (getMaxX() - minX);
}

float ICurveDisplayer::coordYToValue(double py, bool clamp) const {
    const double h = getRect().getHeight() - 1 - offset.y;
    const double room = h - offset.y;
    double t = room != 0 ? (h - py) / room : 0.0;
    if (clamp)
        t = std::min(1.0, std::max(0.0, t));
    const float minY = getMinY();
    return minY + float(t) * (getMaxY() - minY);
}

// ---- Lines and areas ---------------------------------------------------------------------------------

void ICurveDisplayer::drawLine(CDrawContext* context, float x1, float y1, float x2, float y2,
                               const CLineStyle& style) {
    if (!context)
        return;
    // The origin is added before rounding, so a rectangle at a fractional position still gives
    // whole pixel ends.
    const CRect& r = getRect();
    const CPoint a(toPixel(r.left + valueToCoordX(x1)), toPixel(r.top + valueToCoordY(y1)));
    const CPoint b(toPixel(r.left + valueToCoordX(x2)), toPixel(r.top + valueToCoordY(y2)));
    context->setLineStyle(style);
    context->drawLine(a, b);
}

void ICurveDisplayer::drawArea(CDrawContext* context, float x1, float y1, float x2, float y2, double minWidth) {
    if (!context)
        return;
    const double ax = valueToCoordX(x1), ay = valueToCoordY(y1);
    const double bx = valueToCoordX(x2), by = valueToCoordY(y2);
    // The corners may come in any order; a larger y value has the smaller pixel y, so both axes
    // are sorted.
    CRect area(std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by));
    // Widening moves only the right edge; the left one stays at its value.
    if (area.getWidth() < minWidth)
        area.right = area.left + minWidth;
    area.offset(getRect().left, getRect().top);
    context->drawRect(area, kDrawFilled);
}

// ---- The curve -------------------------------------------------------------------------------------------

CColor ICurveDisplayer::interpolateColor(const CColor& from, const CColor& to, float amount) {
    auto channel = [amount](uint8_t a, uint8_t b) {
        // Worked in float because the difference may be negative. Halfway from 10 to 21 is 15.5,
        // stored as 15.
        const float v = float(a) + (float(b) - float(a)) * amount;
        // An amount outside 0..1 (a randomization beyond 1) stays a colour.
        return uint8_t(std::min(255.f, std::max(0.f, v)));
    };
    return CColor(channel(from.red, to.red), channel(from.green, to.green), channel(from.blue, to.blue),
                  channel(from.alpha, to.alpha));
}

void ICurveDisplayer::fillColumn(CDrawContext* context, const ICurveDisplayerProperties& p, double baseY,
                                 const CPoint& point) {
    if (!p.fillWithGradient) {
        context->setFrameColor(p.fillColor);
        context->setLineWidth(1);
        context->drawLine(CPoint(point.x, baseY), point);
        return;
    }
    const float r = p.gradientRandomization;
    // Whole pixels from the zero line to the curve, cut towards zero; negative when the curve is
    // above the line.
    const int d = int(point.y - baseY);
    // Handled apart because the step below divides by the pixel count.
    if (d == 0) {
        const CColor c = r != 0.f ? interpolateColor(p.fillColor, p.fillColorGradientEnd, randomAmount() * r)
                                  : p.fillColor;
        context->drawPoint(point, c);
        return;
    }
    const int count = std::abs(d);
    const double direction = d > 0 ? 1.0 : -1.0;
    float start = 0.f, increment = 1.f / float(count);
    if (r != 0.f) {
        const float u1 = randomAmount();
        const float u2 = randomAmount();
        start = u1 * r;
        // The column runs from u1 * r towards 1 - u2 * r. With r = 0.2, u1 = 0.5 and u2 = 0.25
        // that is 0.1 to 0.95, so 10 pixels step by 0.085.
        increment = (1.f / float(count)) * (1.f - u2 * r - start);
    }
    // The first point is one pixel off the zero line and the last is count pixels off. Four pixels
    // without randomization get the amounts 0, 0.25, 0.5 and 0.75.
    for (int k = 0; k < count; ++k) {
        const CColor c = interpolateColor(p.fillColor, p.fillColorGradientEnd, start + float(k) * increment);
        context->drawPoint(CPoint(point.x, baseY + direction * double(k + 1)), c);
    }
}

void ICurveDisplayer::drawCurve(CDrawContext* context, const ICurveDisplayerProperties* properties) {
    if (!context || !properties)
        return;
    const ICurveDisplayerProperties& p = *properties;
    const int columns = getNumberOfPixels();
    const CRect& r = getRect();
    // Zero goes through modifySample like the samples, so the fill starts at the displayed zero
    // when a view rescales.
    const double baseY = r.top + valueToCoordY(modifySample(0.f));

    context->setLineWidth(1);
    context->setLineStyle(kLineSolid);
    context->setDrawMode(kAntiAliasing);

    const bool fill = p.fillColor != kTransparentCColor;
    const bool curve = p.curveColor != kTransparentCColor && p.curveLineWidth != 0;
    // One column is drawn at the curve's start.
    const float step = columns > 1 ? 1.f / float(columns - 1) : 0.f;
    CPoint previous;
    for (int i = 0; i < columns; ++i) {
        const double x = r.left + offset.x + i;
        const float v = modifySample(getSample(float(i) * step));
        const CPoint point(toPixel(x), toPixel(r.top + valueToCoordY(v)));
        if (fill)
            fillColumn(context, p, baseY, point);
        // The first column has no previous point to join. Colour and width are set again for each
        // segment because a solid fillColumn changes both.
        if (curve && i > 0) {
            context->setFrameColor(p.curveColor);
            context->setLineWidth(p.curveLineWidth);
            context->drawLine(previous, point);
        }
        previous = point;
    }

    context->setLineWidth(p.axisLineWidth);
    if (p.horizontalAxisColor != kTransparentCColor) {
        context->setFrameColor(p.horizontalAxisColor);
        // Rescaled like the samples, so the axis stays level with curve points of the same value.
        const float y = modifySample(p.horizontalAxisValue);
        drawLine(context, getMinX(), y, getMaxX(), y, kLineSolid);
    }
    if (p.verticalAxisColor != kTransparentCColor) {
        context->setFrameColor(p.verticalAxisColor);
        drawLine(context, p.verticalAxisValue, getMinY(), p.verticalAxisValue, getMaxY(), kLineSolid);
    }
}

// ---- Deformers ------------------------------------------------------------------------------------------

void ICurveDisplayer::PwmDeformer::start(float x, float y) {
    // Stores only the press; currentX and currentY keep their values until process runs.
    startX = x;
    startY = y;
}

void ICurveDisplayer::PwmDeformer::process(float x, float y) {
    // At the very ends the bent axis would divide by zero.
    if (x != 0.f && x != 1.f)
        currentX = x;
    currentY = y;
}

float ICurveDisplayer::PwmDeformer::getSample(float x, std::function<float(float)>& curve) const {
    // Two straight pieces that meet at currentX, which reads the curve at startX. Dragged from
    // 0.25 to 0.5, x = 0.5 reads 0.25 and x = 0.75 reads 0.625.
    const float bent = x <= currentX ? x / currentX * startX
                                     : (x - currentX) * (1.f - startX) / (1.f - currentX) + startX;
    const float dx = x - startX;
    // The bump has the full vertical drag as its height at startX and half of it 0.05 away on
    // either side.
    const float bump = (currentY - startY) * 0.0025f / (dx * dx + 0.0025f);
    return std::min(1.f, std::max(-1.f, curve(bent) + bump));
}

void ICurveDisplayer::SyncDeformer::process(float x, float) { syncPoint = x; }

float ICurveDisplayer::SyncDeformer::getSample(float x, std::function<float(float)>& curve) const {
    // A sync point at (or past) the end restarts nothing.
    if (x <= syncPoint || syncPoint >= 1.f)
        return curve(x);
    // The whole curve is squeezed into the rest of the span: with a sync point of 0.5, x = 0.75
    // reads the curve at 0.5.
    return curve((x - syncPoint) / (1.f - syncPoint));
}

void ICurveDisplayer::ClipDeformer::process(float, float y) { clipLevel = y; }

float ICurveDisplayer::ClipDeformer::getSample(float x, std::function<float(float)>& curve) const {
    const float v = curve(x);
    // A level of 0.5 turns 0.8 into 0.5 and leaves -0.8 alone; a level of -0.3 turns -0.8 into
    // -0.3.
    return clipLevel >= 0.f ? std::min(v, clipLevel) : std::max(v, clipLevel);
}

}  // namespace Corvane
