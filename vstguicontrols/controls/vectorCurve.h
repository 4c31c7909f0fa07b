#pragma once
// A control that draws a straight line or an S-shaped curve between two end
// points: connections between boxes, pointers across an editor. Its
// rectangle is the bounding box of the two points, and it remembers at
// which corners of that box the start and the end lie, so that either end
// can be moved later:
//
//     curve->setEnd(CPoint(200, 40));   // the start stays where it was
//
// A derived class supplies the style record of each variant. The curve
// never takes the mouse.
//
// Threads: the UI context only.

#include "platform/vstgui/ccontrol.h"
#include "platform/vstgui/cdrawcontext.h"

namespace Corvane {

class AbstractVectorCurve : public VSTGUI::CControl {
public:
    enum CornerRef : int32_t { kTopLeft = 0, kTopRight = 1, kBottomLeft = 2, kBottomRight = 3, kNoCorner = 4 };
    enum CurveKind : int32_t { kStraightLine = 0, kStraightPath = 1, kSCurve = 2 };

    struct IProperties {
        VSTGUI::CColor lineColor;
        // The fill colour of the drawing context while the curve draws.
        VSTGUI::CColor secondColor;
        int32_t lineWidth = 1;
        // kStraightLine, kStraightPath, or any other value for the S-curve.
        int32_t curveKind = kStraightLine;
    };

    AbstractVectorCurve(const VSTGUI::CPoint& start, const VSTGUI::CPoint& end, VSTGUI::CControlListener* listener,
                        int tag);

    virtual VSTGUI::CView* newCopy() const = 0;
    void draw(VSTGUI::CDrawContext* context) override;
    bool hitTest(const VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    // The style record of a variant (null draws nothing).
    virtual const IProperties* getProperties(const char* variant) const = 0;
    virtual const char* getCurrentVariant() const;
    virtual const IProperties* getCurrentProperties() const { return getProperties(getCurrentVariant()); }
    // A last chance to change the two colours before drawing.
    virtual void modifyColors(VSTGUI::CColor& line, VSTGUI::CColor& second) {
        (void)line;
        (void)second;
    }

    // Places the curve between two points. A box of no width or no height is
    // widened by a pixel on each side so that it stays visible; the corners
    // are those the points had before the widening.
    void setEndPoints(const VSTGUI::CPoint& start, const VSTGUI::CPoint& end);
    void setStart(const VSTGUI::CPoint& p);
    void setEnd(const VSTGUI::CPoint& p);
    // A corner of the current rectangle; (0, 0) for kNoCorner.
    VSTGUI::CPoint getCorner(CornerRef corner) const;
    // The corner equal to p, or kNoCorner.
    CornerRef getCornerRef(const VSTGUI::CPoint& p) const;
    CornerRef getStartCorner() const { return startCorner; }
    CornerRef getEndCorner() const { return endCorner; }
    virtual void resetSize() {}

    // The two control points of the S-curve from start to end.
    static void sCurveControlPoints(const VSTGUI::CPoint& start, const VSTGUI::CPoint& end, VSTGUI::CPoint& c1,
                                    VSTGUI::CPoint& c2);

protected:
    CornerRef startCorner = kNoCorner;
    CornerRef endCorner = kNoCorner;
};

}  // namespace Corvane
