#pragma once
// A decorative control: a filled regular polygon (type 1) or star polygon
// (type n joins every n-th outer vertex) inscribed in its rectangle, in the
// colours of its variant's record. Its records come from a derived class.
//
// Threads: the UI context only.

#include "platform/vstgui/ccontrol.h"
#include "platform/vstgui/cdrawcontext.h"
#include "vstguicontrols/hoverable.h"
#include "vstguicontrols/namedObject.h"

#include <vector>

namespace Corvane {

class Star : public VSTGUI::CControl, public IHoverable {
public:
    struct IProperties {
        VSTGUI::CColor fillColor;
        VSTGUI::CColor frameColor;
        double lineWidth = 0;
    };

    // branches outer vertices; numPoints = branches for a polygon (type 1),
    // twice that for a star.
    Star(const VSTGUI::CRect& rect, int branches, int type, VSTGUI::CControlListener* listener, int tag);

    virtual IProperties* getCurrentProperties() const { return getProperties(getCurrentVariant()); }
    virtual IProperties* getProperties(const char* variant) const = 0;
    virtual const char* getCurrentVariant() const { return hovered ? VARIANT_HOVER : VARIANT_NONE; }
    void hover() override { invalid(); }
    virtual float getAlpha() const { return 1.f; }
    virtual bool isTypeOf(const char* name) const;
    virtual VSTGUI::CView* newCopy() const { return nullptr; }

    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void setViewSize(const VSTGUI::CRect& rect, bool invalidate = true) override;

    // Fills points[0..count]; the last repeats the first.
    static void computePoints(const VSTGUI::CRect& rect, VSTGUI::CPoint* points, int count, int type);
    // The inner radius of a star on the unit circle (0.33 below 5 branches).
    static double calculateConcaveRadius(int branches, int type);
    // Where line p1-p2 meets line p3-p4.
    static void findIntersection(const VSTGUI::CPoint& p1, const VSTGUI::CPoint& p2, const VSTGUI::CPoint& p3,
                                 const VSTGUI::CPoint& p4, bool& intersects, bool& onSegments, VSTGUI::CPoint& point,
                                 VSTGUI::CPoint& nearest1, VSTGUI::CPoint& nearest2);

    int getNumPoints() const { return numPoints; }
    const std::vector<VSTGUI::CPoint>& getPoints() const { return points; }

protected:
    bool hovered = false;
    bool hasHover = true;
    int32_t numPoints;
    int32_t type;
    std::vector<VSTGUI::CPoint> points;
};

}  // namespace Corvane
