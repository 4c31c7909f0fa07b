/*
 * Computes the outline of a regular polygon or star once per size change and paints it from the
 * stored points. The constructor fixes the point count and sizes the buffer; it and setViewSize
 * then fill the buffer through computePoints, which for stars of five or more branches takes the
 * inner radius from calculateConcaveRadius and findIntersection. draw only reads the finished
 * ring, and the hover handlers switch the variant whose colours it uses.
 */
#include "vstguicontrols/controls/shapes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Corvane {

using namespace VSTGUI;

Star::Star(const CRect& rect, int branches, int type, CControlListener* listener, int tag)
    : CControl(rect, listener, tag), type(type) {
    numPoints = type == 1 ? branches : 2 * branches;
    if (numPoints < 0)
        numPoints = 0;
    // One slot more than numPoints, because computePoints writes the closing point at index count.
    points.assign(std::size_t(numPoints) + 1, CPoint(0, 0));
    setMouseableArea(rect);
    computePoints(rect, points.data(), numPoints, type);
}

bool Star::isTypeOf(const char* name) const {
    return std::strcmp(name, "Star") == 0 || std::strcmp(name, "CControl") == 0 || std::strcmp(name, "CView") == 0 ||
           std::strcmp(name, "CBaseObject") == 0;
}

// The points are stored in the same coordinates as the view rectangle, so a move without a resize
// also needs them recomputed.
void Star::setViewSize(const CRect& rect, bool invalidate) {
    CView::setViewSize(rect, invalidate);
    setMouseableArea(rect);
    computePoints(rect, points.data(), numPoints, type);
}

void Star::findIntersection(const CPoint& p1, const CPoint& p2, const CPoint& p3, const CPoint& p4, bool& intersects,
                            bool& onSegments, CPoint& point, CPoint& nearest1, CPoint& nearest2) {
    const double d1x = p2.x - p1.x, d1y = p2.y - p1.y;
    const double d2x = p4.x - p3.x, d2y = p4.y - p3.y;
    const double den = d1y * d2x - d1x * d2y;
    // Parallel lines leave point, nearest1 and nearest2 untouched, so a caller must test
    // intersects first.
    if (std::fabs(den) < 1e-7) {
        intersects = false;
        onSegments = false;
        return;
    }
    intersects = true;
    double s = ((p3.y - p1.y) * d2x + (p1.x - p3.x) * d2y) / den;
    double t = ((p1.y - p3.y) * d1x + (p3.x - p1.x) * d1y) / -den;
    point = CPoint(p1.x + s * d1x, p1.y + s * d1y);
    onSegments = s >= 0 && s <= 1 && t >= 0 && t <= 1;
    // Clamped only after point and onSegments are set: those describe the unbounded lines, the
    // nearest points stay on the segments.
    s = std::min(1.0, std::max(0.0, s));
    t = std::min(1.0, std::max(0.0, t));
    nearest1 = CPoint(p1.x + s * d1x, p1.y + s * d1y);
    nearest2 = CPoint(p3.x + t * d2x, p3.y + t * d2y);
}

double Star::calculateConcaveRadius(int branches, int type) {
    if (branches < 5)
        return double(0.33f);
    const double h = 2 * M_PI / branches;
    auto vertex = [&](int k) {
        if (k == 0)
            return CPoint(6.123233995736766e-17, -1.0);
        const double a = k * h - M_PI / 2;
        return CPoint(std::cos(a), std::sin(a));
    };
    bool intersects = false, onSegments = false;
    CPoint p, n1, n2;
    // The chords 0 to type and 1 to 1 - type mirror each other, so they cross midway between outer
    // vertices 0 and 1. Five branches of type 2 give a radius of about 0.382.
    findIntersection(vertex(0), vertex(type), vertex(1), vertex(1 - type), intersects, onSegments, p, n1, n2);
    if (!intersects)
        return 0;
    return std::sqrt(p.x * p.x + p.y * p.y);
}

void Star::computePoints(const CRect& rect, CPoint* points, int count, int type) {
    if (!points || count < 0)
        return;
    const double hx = (rect.right - rect.left) / 2, hy = (rect.bottom - rect.top) / 2;
    auto at = [&](double phi, double f) { return CPoint(std::cos(phi) * hx * f + hx, std::sin(phi) * hy * f + hy); };
    if (count == 0)
        return;
    const double step = 2 * M_PI / count;
    double phi = -M_PI / 2;
    if (type != 1) {
        if (count < 2)
            return;
        // count includes the inner points, so 10 here means five branches.
        const double f = count >= 10 ? calculateConcaveRadius(count / 2, type) : double(0.33f);
        for (int i = 0; i < count / 2; ++i) {
            // In a 100 by 100 rectangle at the origin, count 10 and type 2 put the first outer
            // point at (50, 0) and the first inner one near (61.2, 34.5).
            points[2 * i] = at(phi, 1);
            points[2 * i + 1] = at(phi + step, f);
            phi += 2 * step;
        }
    } else {
        for (int k = 0; k < count; ++k)
            points[k] = at(-M_PI / 2 + k * step, 1);
    }
    points[count] = points[0];
    for (int i = 0; i <= count; ++i)
        points[i].offset(rect.left, rect.top);
}

void Star::draw(CDrawContext* context) {
    IProperties* p = getCurrentProperties();
    if (!context || !p || numPoints < 1) {
        setDirty(false);
        return;
    }
    // Replaces the alpha of both record colours; 0.5 becomes 127.
    const uint8_t a = uint8_t(std::max(0.f, std::min(1.f, getAlpha())) * 255);
    CColor fill = p->fillColor, frame = p->frameColor;
    fill.alpha = a;
    frame.alpha = a;
    context->setFillColor(fill);
    context->setFrameColor(frame);
    context->setLineWidth(p->lineWidth);
    context->setDrawMode(kAntiAliasing);
    context->drawPolygon(points, p->lineWidth == 0 ? kDrawFilled : kDrawFilledAndStroked);
    setDirty(false);
}

CMouseEventResult Star::onMouseEntered(CPoint&, const CButtonState&) {
    if (hasHover && !hovered) {
        // Set before hover(), so that the repaint it requests finds the hover variant.
        hovered = true;
        hover();
    }
    return kMouseEventHandled;
}

CMouseEventResult Star::onMouseExited(CPoint&, const CButtonState&) {
    if (hasHover && hovered) {
        hovered = false;
        hover();
    }
    return kMouseEventHandled;
}

}  // namespace Corvane
