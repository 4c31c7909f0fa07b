/*
 * Keeps a line or S-curve as a view rectangle plus two corner references, and strokes it with the
 * colours and width of the current style record. Moves of either end go through setEndPoints,
 * which rebuilds the rectangle and both references together. Drawing turns the references back
 * into points, so rectangle and references have to change as a pair.
 */
#include "vstguicontrols/controls/vectorCurve.h"

#include "vstguicontrols/namedObject.h"

#include <algorithm>

using namespace VSTGUI;

namespace Corvane {

AbstractVectorCurve::AbstractVectorCurve(const CPoint& start, const CPoint& end, CControlListener* listener, int tag)
    : CControl(CRect(0, 0, 1, 1), listener, tag, nullptr) {
    setEndPoints(start, end);
}

const char* AbstractVectorCurve::getCurrentVariant() const { return VARIANT_NONE; }

bool AbstractVectorCurve::hitTest(const CPoint&, const CButtonState&) { return false; }

CPoint AbstractVectorCurve::getCorner(CornerRef corner) const {
    const CRect& r = getViewSize();
    switch (corner) {
        case kTopLeft:
            return CPoint(r.left, r.top);
        case kTopRight:
            return CPoint(r.right, r.top);
        case kBottomLeft:
            return CPoint(r.left, r.bottom);
        case kBottomRight:
            return CPoint(r.right, r.bottom);
        default:
            return CPoint(0, 0);
    }
}

// In a box of no width or height several corners coincide and the first match in this order wins.
AbstractVectorCurve::CornerRef AbstractVectorCurve::getCornerRef(const CPoint& p) const {
    for (CornerRef c : {kTopLeft, kTopRight, kBottomRight, kBottomLeft})
        if (getCorner(c) == p)
            return c;
    return kNoCorner;
}

void AbstractVectorCurve::setEndPoints(const CPoint& start, const CPoint& end) {
    CRect r(start.x, start.y, end.x, end.y);
    if (r.left > r.right)
        std::swap(r.left, r.right);
    if (r.top > r.bottom)
        std::swap(r.top, r.bottom);
    // getCornerRef reads the view rectangle, so the exact box must be in place before the corners
    // are looked up. From (10, 20) to (10, 80) the start becomes kTopLeft and the end
    // kBottomRight; the widened box then spans 9 to 11, and the curve is drawn from (9, 20) to
    // (11, 80).
    setViewSize(r, true);
    startCorner = getCornerRef(start);
    endCorner = getCornerRef(end);
    if (r.getWidth() == 0) {
        r.left -= 1;
        r.right += 1;
    }
    if (r.getHeight() == 0) {
        r.top -= 1;
        r.bottom += 1;
    }
    setViewSize(r, true);
    setDirty(true);
}

// The other end is read from the old rectangle before setEndPoints replaces it.
void AbstractVectorCurve::setStart(const CPoint& p) { setEndPoints(p, getCorner(endCorner)); }

void AbstractVectorCurve::setEnd(const CPoint& p) { setEndPoints(getCorner(startCorner), p); }

// From (0, 0) to (100, 80) dx is 50 and dy is 20, which gives c1 = (50, 20) and c2 = (50, 60).
// Fractions are dropped by the integer arithmetic.
void AbstractVectorCurve::sCurveControlPoints(const CPoint& start, const CPoint& end, CPoint& c1, CPoint& c2) {
    const long dx = long(end.x - start.x) / 2;
    const long dy = long(end.y - start.y) / 4;
    c1 = CPoint(start.x + dx, start.y + dy);
    c2 = CPoint(end.x - dx, end.y - dy);
}

void AbstractVectorCurve::draw(CDrawContext* context) {
    const IProperties* p = getCurrentProperties();
    if (context && p) {
        CColor line = p->lineColor, second = p->secondColor;
        modifyColors(line, second);
        context->setFillColor(second);
        context->setFrameColor(line);
        context->setLineWidth(p->lineWidth);
        const CPoint start = getCorner(startCorner), end = getCorner(endCorner);
        context->setDrawMode(kAntiAliasing);
        if (p->curveKind == kStraightLine) {
            context->drawLine(start, end);
        } else if (CGraphicsPath* path = context->createGraphicsPath()) {
            path->beginSubpath(start);
            if (p->curveKind == kStraightPath) {
                path->addLine(end);
            } else {
                CPoint c1, c2;
                sCurveControlPoints(start, end, c1, c2);
                path->addBezierCurve(c1, c2, end);
                // The curve is traced back to its start, so closing the subpath adds no straight
                // chord between the two ends.
                path->addBezierCurve(c2, c1, start);
            }
            path->closeSubpath();
            context->drawGraphicsPath(path, CDrawContext::kPathStroked);
            path->forget();
        }
    }
    setDirty(false);
}

}  // namespace Corvane
