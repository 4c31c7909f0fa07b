/*
 * Draws a knob from its style record and turns drags into value changes. A press stores the start
 * point, start value and target in the shared arc state; each move computes a new value from
 * those, clamps it and passes it to changeValue or to a secondary arc setter. setValue then
 * refreshes the arc angles that draw reads. In return, draw records where the secondary handles
 * lie, and the next press tests against those positions. The edit gesture is opened by a move and
 * closed through endDragGesture.
 */
#include "vstguicontrols/controls/vectorKnob.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Corvane {

using namespace VSTGUI;

namespace {
const float kPi = 3.1415925f;
}

VectorKnobBase::VectorKnobBase(const CRect& size, CControlListener* listener, long tag)
    : AbstractBitmapBox(size, listener, tag) {}

// The comparison is with oldValue, which this method updates last, after the listener has been
// called.
void VectorKnobBase::changeValue(float v) {
    if (v != oldValue) {
        setValue(v);
        if (listener && !arc.notifyOnEndEditOnly)
            listener->valueChanged(this);
    }
    oldValue = getValue();
}

// The deferred notification goes out before the base class closes the edit, so the listener gets
// the final value while the gesture is still open.
void VectorKnobBase::endEdit() {
    if (listener && arc.notifyOnEndEditOnly)
        listener->valueChanged(this);
    CControl::endEdit();
}

void VectorKnobBase::setValue(float v) {
    AbstractBitmapBox::setValue(v);
    value = v;
    // The angles derive from getValueForArc, which by default reads the value, so this must follow
    // the assignment.
    recalculateArcValues();
    setDirty(true);
}

// Only the limit for later drags changes; the stored value is not clamped to it here.
void VectorKnobBase::setMin(float v) {
    arc.min = v;
    setDirty(true);
}

void VectorKnobBase::setMax(float v) {
    arc.max = v;
    setDirty(true);
}

void VectorKnobBase::setSecondaryArcStart(float v) {
    arc.secondaryArcStart = v;
    // The hook runs after the field is stored, so an override can read the new position.
    secondaryArcStartChanged();
    setDirty(true);
}

void VectorKnobBase::setSecondaryArcEnd(float v) {
    arc.secondaryArcEnd = v;
    secondaryArcEndChanged();
    setDirty(true);
}

// Only the angles that depend on the value are written. From the minimum, just the start moves.
// Bipolar arcs run between the value and twelve o'clock: 0.75 gives -75 to 0, and 0.25 gives 360
// to 75, where 360 is again twelve o'clock. A segment is four degrees wide around the value, so
// 0.5 gives -2 to 2.
void VectorKnobBase::recalculateArcValues() {
    const float v = getValueForArc();
    const float a = angleOf(v);
    switch (arc.mode) {
        case KnobArcData::KNOB_MODE_FROM_MIN:
            arc.startAngle = a;
            break;
        case KnobArcData::KNOB_MODE_BIPOLAR:
            if (v >= 0.5f) {
                arc.startAngle = a;
                arc.endAngle = 0.f;
            } else {
                arc.startAngle = 360.f;
                arc.endAngle = a;
            }
            break;
        case KnobArcData::KNOB_MODE_SEGMENT:
            arc.startAngle = a - 2.f;
            arc.endAngle = a + 2.f;
            break;
        default:
            break;
    }
}

// Leaving another mode can leave its end angle behind, and the from-minimum mode never rewrites
// the end while the value changes. It is therefore reset here, before the recalculation replaces
// the start angle.
void VectorKnobBase::setMode(KnobArcData::KnobMode m) {
    arc.mode = m;
    switch (uint32_t(m)) {
        case 0:
            arc.startAngle = 210.f;
            arc.endAngle = 150.f;
            break;
        case 1:
        case 2:
            arc.startAngle = 150.f;
            arc.endAngle = 150.f;
            break;
        default:
            break;
    }
    recalculateArcValues();
    setDirty(true);
}

// Storing the same value again refreshes the arc and the display; the direction itself takes
// effect in onMouseMoved.
void VectorKnobBase::setDirection(KnobArcData::KnobDirection d) {
    arc.direction = d;
    setValue(getValue());
}

// The cast drops the fraction instead of rounding, so 0.756 reads as 75.
bool VectorKnobBase::getText(char* out) const {
    std::snprintf(out, 16, "%d", int(getValue() * 100.f));
    return true;
}

void VectorKnobBase::fixRange(const float& lo, const float& hi, float& v) {
    if (v > hi)
        v = hi;
    else if (v < lo)
        v = lo;
}

CPoint VectorKnobBase::makeTickMarkPoint(float value, float radius) const {
    const CPoint centre = getViewSize().getCenter();
    // Converts a knob angle to screen radians, where y grows downwards. Value 0.5 has angle 0 and
    // gives -90 degrees, straight up; value 0 has angle 150 and gives -240 degrees, down and to
    // the left.
    const float theta = (-90.f - angleOf(value)) / 180.f * kPi;
    return CPoint(centre.x + radius * std::cos(theta), centre.y + radius * std::sin(theta));
}

// The coefficient is the share of the radius that the line covers, measured from the outside. With
// radius 40, a coefficient of 0.25 runs from 30 to 40 pixels from the centre, and 1 starts at the
// centre itself.
std::pair<CPoint, CPoint> VectorKnobBase::makeTickMarkLinePair(float value, float radius, float coeff) const {
    const CPoint centre = getViewSize().getCenter();
    const CPoint outer = makeTickMarkPoint(value, radius);
    const CPoint inner(centre.x + (1.f - coeff) * (outer.x - centre.x), centre.y + (1.f - coeff) * (outer.y - centre.y));
    return {inner, outer};
}

void VectorKnobBase::drawText(CDrawContext* context, const char* text, CHoriTxtAlign align) {
    IProperties* p = getCurrentProperties();
    if (!context || !p || !text)
        return;
    // Without a font in the record, the context keeps the one it already has.
    if (p->font)
        context->setFont(p->font);
    context->setFontColor(p->textColor);
    CRect r = getViewSize();
    r.left += 4;
    r.right -= 4;
    context->drawString(text, r, align, true);
}

void VectorKnobBase::draw(CDrawContext* context) {
    IProperties* p = getCurrentProperties();
    if (!context || !p) {
        setDirty(false);
        return;
    }
    context->setDrawMode(kAntiAliasing);
    const CRect& size = getViewSize();
    // A background bitmap takes the place of the vector disc; the arcs and the mark are drawn over
    // either one.
    if (getBitmap()) {
        AbstractBitmapBox::draw(context);
    } else {
        CRect disc = size;
        disc.inset(p->discInsetX + p->discLineWidth, p->discInsetY + p->discLineWidth);
        context->setLineWidth(p->discLineWidth);
        context->setFrameColor(p->discFrameColor);
        context->setFillColor(p->discBackgroundColor);
        context->setDrawMode(kAntiAliasing);
        if (p->discLineWidth > 0)
            context->drawEllipse(disc, kDrawFilledAndStroked);
        else
            context->drawEllipse(disc, kDrawFilled);
    }
    if (p->arcLineWidth != 0) {
        CRect r = size;
        r.inset(p->arcInsetX, p->arcInsetY);
        // The width is put back afterwards so that the arc's thickness does not carry over into
        // later drawing.
        const CCoord saved = context->getLineWidth();
        context->setLineWidth(p->arcLineWidth);
        context->setFrameColor(getCurrentArcColor());
        context->setDrawMode(kAntiAliasing);
        context->drawArc(r, arc.startAngle, arc.endAngle, kDrawStroked);
        context->setLineWidth(saved);
    }
    if (p->secondaryArcLineWidth != 0) {
        CRect r = size;
        r.inset(p->secondaryArcInsetX, p->secondaryArcInsetY);
        const CCoord saved = context->getLineWidth();
        context->setLineWidth(p->secondaryArcLineWidth);
        context->setFrameColor(getSecondaryArcColor());
        context->setDrawMode(kAntiAliasing);
        context->drawArc(r, angleOf(getSecondaryArcStart()), angleOf(getSecondaryArcEnd()), kDrawStroked);
        if (p->secondaryArcHandleStartLength != 0 || p->secondaryArcHandleEndLength != 0) {
            const float radius = float(size.getWidth()) * 0.5f - float(p->secondaryArcInsetX);
            const CPoint s0 = makeTickMarkPoint(getSecondaryArcStart(), radius);
            const CPoint s1 = makeTickMarkPoint(getSecondaryArcStart(), radius + p->secondaryArcHandleStartLength);
            context->setFrameColor(p->secondaryArcHandleStartColor);
            context->drawLine(s0, s1);
            // The middle of each handle is kept for the hit test in onMouseDown. With a radius of
            // 25 and a handle length of 10, the handle runs from 25 to 35 and its stored point
            // lies at 30.
            arc.secondaryArcStartHandle = CPoint((s0.x + s1.x) / 2, (s0.y + s1.y) / 2);
            const CPoint e0 = makeTickMarkPoint(getSecondaryArcEnd(), radius);
            const CPoint e1 = makeTickMarkPoint(getSecondaryArcEnd(), radius + p->secondaryArcHandleEndLength);
            context->setFrameColor(p->secondaryArcHandleEndColor);
            context->drawLine(e0, e1);
            arc.secondaryArcEndHandle = CPoint((e0.x + e1.x) / 2, (e0.y + e1.y) / 2);
        }
        context->setLineWidth(saved);
    }
    // The lighting covers the disc and both arcs; the mark is drawn after it and stays on top.
    if (p->lightingBitmap)
        p->lightingBitmap->draw(context, size, CPoint(0, 0), p->lightingAlpha);
    if (p->markWidth != 0) {
        context->setLineWidth(p->markWidth);
        context->setFrameColor(p->markColor);
        // The mark follows getValue, while the arc follows getValueForArc, so an override of the
        // latter can make them point to different values.
        const auto line = makeTickMarkLinePair(getValue(), float(p->markLength), p->markLengthCoeff);
        context->drawLine(line.first, line.second);
    }
    setDirty(false);
}

CMouseEventResult VectorKnobBase::onMouseDown(CPoint& where, const CButtonState& buttons) {
    if (!(buttons & kLButton))
        return kMouseEventNotHandled;
    if (buttons & kControl) {
        const float byDefault = getDefaultValue();
        // The reset is a complete gesture of its own, and its return value asks for no moves, so
        // no drag follows it.
        if (!(byDefault == getValue())) {
            beginEdit();
            changeValue(byDefault);
            endEdit();
        }
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    arc.dragTarget = 0;
    if (canEditSecondaryArc()) {
        auto distance2 = [&](const CPoint& p) {
            const double dx = where.x - p.x, dy = where.y - p.y;
            return dx * dx + dy * dy;
        };
        // The limit is a squared distance, so a press within 10 pixels takes the handle. Where
        // both handles are in reach, the start wins.
        if (distance2(arc.secondaryArcStartHandle) < 100)
            arc.dragTarget = 1;
        else if (distance2(arc.secondaryArcEndHandle) < 100)
            arc.dragTarget = 2;
    }
    // The gesture opens with the first change (onMouseMoved).
    endDragGesture();
    arc.dragStartPoint = where;
    arc.dragStartValue = arc.dragTarget == 1   ? getSecondaryArcStart()
                         : arc.dragTarget == 2 ? getSecondaryArcEnd()
                                               : getValue();
    // The base range of the control over the drag steps; a knob with no
    // steps moves one whole range per pixel rather than dividing by zero.
    arc.stepSize = (vmax - vmin) / float(resolutionSteps > 0 ? resolutionSteps : 1);
    arc.lastDragPoint = where;
    // At the press point the offset is zero, so this call changes nothing and reports the press as
    // handled.
    return onMouseMoved(where, buttons);
}

CMouseEventResult VectorKnobBase::onMouseMoved(CPoint& where, const CButtonState& buttons) {
    const int32_t d = getCurrentProperties()->dragDirection;
    const double dy = (d == 1 || d == 2) ? where.y - arc.dragStartPoint.y : 0;
    const double dx = (d == 0 || d == 2) ? arc.dragStartPoint.x - where.x : 0;
    const double admitted = std::fabs(dx) < std::fabs(dy) ? dy : dx;
    if (admitted == 0)
        return kMouseEventHandled;
    if (!(buttons & kLButton))
        return kMouseEventNotHandled;
    if (where == arc.lastDragPoint)
        return kMouseEventHandled;
    arc.lastDragPoint = where;
    int delta = int(where.x - arc.dragStartPoint.x) + int(arc.dragStartPoint.y - where.y);
    if (arc.direction == KnobArcData::KNOB_DIRECTION_INVERTED)
        delta = -delta;
    const float fine = (buttons & kShift) ? 0.1f : 1.f;
    // The value is worked out from the press each time, so rounding does not build up over many
    // moves. With a range of 1, 100 steps and scale 1, going 20 right and 10 up from 0.2 gives 0.2
    // + 30 * 0.01 = 0.5, or 0.23 with Shift.
    float next = float(delta * getCurrentProperties()->dragScale * fine) * arc.stepSize + arc.dragStartValue;
    // Clamping comes before the comparison below, so that pulling beyond the limit counts as no
    // change.
    fixRange(getMin(), getMax(), next);
    // A drag of the value held at the end of its range changes nothing and
    // opens no gesture.
    const bool changes = arc.dragTarget != 0 || !(next == getValue());
    if (!dragGestureOpen && changes) {
        dragGestureOpen = true;
        // The gesture must be open before the first change below reaches the listener.
        beginEdit();
    }
    // Secondary arc moves are reported through their changed hooks, value moves through
    // changeValue and the listener.
    switch (arc.dragTarget) {
        case 1:
            setSecondaryArcStart(next);
            break;
        case 2:
            setSecondaryArcEnd(next);
            break;
        default:
            changeValue(next);
            break;
    }
    setDirty(true);
    return kMouseEventHandled;
}

CMouseEventResult VectorKnobBase::onMouseUp(CPoint&, const CButtonState& buttons) {
    if (buttons & kLButton)
        endDragGesture();
    return kMouseEventHandled;
}

void VectorKnobBase::endDragGesture() {
    if (!dragGestureOpen)
        return;
    // The flag is cleared first, so a listener that leads back here during endEdit cannot end the
    // same gesture twice.
    dragGestureOpen = false;
    endEdit();
}

// The wheel is left unhandled, so scrolling over a knob does not alter its value.
bool VectorKnobBase::onWheel(const CPoint&, const float&, const CButtonState&) { return false; }

// Needs a style record for the current variant. The x part of the inset is applied on both axes,
// and a positive inset makes the mouse area smaller than the drawn knob.
bool VectorKnobBase::attached(CView* parent) {
    CRect area = getViewSize();
    const CCoord inset = getCurrentProperties()->mouseableAreaInset.x;
    area.inset(inset, inset);
    setMouseableArea(area);
    return CView::attached(parent);
}

}  // namespace Corvane
