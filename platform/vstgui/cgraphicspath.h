#pragma once
// A graphics path: sub-paths of lines, Bezier curves, rectangles, rounded
// rectangles, ellipses and arcs, drawn by CDrawContext::drawGraphicsPath.
//
// Arc angles follow the knob convention of the whole toolkit: degrees from
// the 12 o'clock position, positive counter-clockwise on screen; an arc runs
// counter-clockwise from its start angle to its end angle.

#include "platform/vstgui/crect.h"
#include "platform/vstgui/vstguibase.h"

#include <vector>

namespace VSTGUI {

class CGraphicsPath : public CBaseObject {
public:
    struct Element {
        enum Type { kBeginSubpath, kLine, kBezierCurve, kRect, kRoundRect, kEllipse, kArc, kCloseSubpath };
        Type type;
        CPoint p1, p2, p3;  // points (line end; curve's two control points and end)
        CRect rect;          // rectangles, ellipses and arcs
        CCoord radius = 0;   // rounded rectangles
        double startAngle = 0, endAngle = 0;
    };

    void beginSubpath(const CPoint& start);
    void addLine(const CPoint& to);
    void addBezierCurve(const CPoint& control1, const CPoint& control2, const CPoint& end);
    void addRect(const CRect& rect);
    void addRoundRect(const CRect& rect, CCoord radius);
    void addEllipse(const CRect& rect);
    // A part of the ellipse inscribed in `rect`; continues the current
    // sub-path with a line to the arc's start.
    void addArc(const CRect& rect, double startAngle, double endAngle);
    void closeSubpath();

    const std::vector<Element>& getElements() const { return elements; }
    bool isEmpty() const { return elements.empty(); }

private:
    std::vector<Element> elements;
};

}  // namespace VSTGUI
