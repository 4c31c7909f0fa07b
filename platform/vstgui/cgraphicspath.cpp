// Graphics paths. See cgraphicspath.h.
#include "platform/vstgui/cgraphicspath.h"

namespace VSTGUI {

void CGraphicsPath::beginSubpath(const CPoint& start) {
    Element e{Element::kBeginSubpath, start, {}, {}, {}};
    elements.push_back(e);
}

void CGraphicsPath::addLine(const CPoint& to) {
    Element e{Element::kLine, to, {}, {}, {}};
    elements.push_back(e);
}

// The end point lands in p3 here but in p1 for a line, so code that walks the elements must choose
// the point by type.
void CGraphicsPath::addBezierCurve(const CPoint& control1, const CPoint& control2, const CPoint& end) {
    Element e{Element::kBezierCurve, control1, control2, end, {}};
    elements.push_back(e);
}

void CGraphicsPath::addRect(const CRect& rect) {
    Element e{Element::kRect, {}, {}, {}, rect};
    elements.push_back(e);
}

// The radius is stored as given, not limited to half the rectangle's width or height.
void CGraphicsPath::addRoundRect(const CRect& rect, CCoord radius) {
    Element e{Element::kRoundRect, {}, {}, {}, rect};
    e.radius = radius;
    elements.push_back(e);
}

void CGraphicsPath::addEllipse(const CRect& rect) {
    Element e{Element::kEllipse, {}, {}, {}, rect};
    elements.push_back(e);
}

// Neither angle is normalised or reordered: 0 and 90 are stored as they are and, by the header's
// convention, run counter-clockwise from 12 to 9 o'clock.
void CGraphicsPath::addArc(const CRect& rect, double startAngle, double endAngle) {
    Element e{Element::kArc, {}, {}, {}, rect};
    e.startAngle = startAngle;
    e.endAngle = endAngle;
    elements.push_back(e);
}

void CGraphicsPath::closeSubpath() {
    Element e{Element::kCloseSubpath, {}, {}, {}, {}};
    elements.push_back(e);
}

}  // namespace VSTGUI
