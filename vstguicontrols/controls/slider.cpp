/*
 * Turns mouse positions into a value between 0 and 1 and paints a strip, a fill and a handle for
 * it. Three rectangles, stripRect, fillRect and handleRect, are derived in updateDrawingRects, and
 * the drawing methods and the press test only read them; value, size and bipolar changes made
 * through the setters recompute them. A press runs through the same path as a move, which
 * quantises or slows the value, opens the edit gesture when needed and notifies the listener. The
 * release closes that gesture.
 */
#include "vstguicontrols/controls/slider.h"

#include <algorithm>
#include <cmath>

namespace Corvane {

using namespace VSTGUI;

AbstractSlider::AbstractSlider(const CRect& size, CControlListener* listener, long tag)
    : CControl(size, listener, int32_t(tag)) {
    // Outside the 0 to 1 range of a drag, so a first setValue(0) counts as a change and lays out
    // the rectangles.
    value = -1.f;
    defaultValue = 0.f;
}

bool AbstractSlider::isTypeOf(const char* name) const {
    return std::strcmp(name, "CControl") == 0 || std::strcmp(name, "CView") == 0 ||
           std::strcmp(name, "CBaseObject") == 0;
}

// The listener hears of the call even when the value stays the same; setValue alone never notifies
// it.
void AbstractSlider::changeValue(float v) {
    setValue(v);
    if (listener)
        listener->valueChanged(this);
}

void AbstractSlider::setValue(float v) {
    if (v == value)
        return;
    value = v;
    updateDrawingRects();
}

void AbstractSlider::setViewSize(const CRect& size, bool invalidate) {
    CView::setViewSize(size, invalidate);
    updateDrawingRects();
}

void AbstractSlider::setBipolarMode(bool value) {
    if (value == bipolar)
        return;
    bipolar = value;
    updateDrawingRects();
}

// The inset lets the pointer reach both end values 2 units before the ends of the handle range. A
// range from 0 to 104 gives an area from 2 to 102, where 52 means 0.5.
CRect AbstractSlider::getActiveArea() const {
    CRect a = getGlobalProperties()->handleRange;
    a.inset(2, 2);
    a.offset(getViewSize().left, getViewSize().top);
    return a;
}

// Must run after anything it reads has changed: the view position, the value, the fill value or
// the bipolar flag. The strip comes first, since the fill is cut from it.
void AbstractSlider::updateDrawingRects() {
    const IGlobalProperties* g = getGlobalProperties();
    const CPoint hs = g->handleSize;
    CRect r = g->handleRange;
    r.offset(getViewSize().left, getViewSize().top);
    const float fv = getFillValue();
    const float v = getValue();

    stripRect = r;
    if (g->isHorizontal) {
        const int inset = bipolar ? int(hs.x * 0.5) : g->stripInset;
        stripRect.left += inset;
        stripRect.right -= inset;
        // An offset of 0 means centred across the range: a strip 6 wide in a range 20 high gets t
        // = 7 and spans 7 to 13.
        if (g->stripOffset != 0) {
            stripRect.top = r.top + g->stripOffset;
            stripRect.bottom = stripRect.top + g->stripWidth - 1;
        } else {
            const int t = int((r.bottom - r.top - g->stripWidth) * 0.5);
            stripRect.top += t;
            stripRect.bottom -= t;
        }
    } else {
        const int inset = bipolar ? int(hs.y * 0.5) : g->stripInset;
        stripRect.top += inset;
        stripRect.bottom -= inset;
        if (g->stripOffset != 0) {
            stripRect.left = r.left + g->stripOffset;
            stripRect.right = stripRect.left + g->stripWidth - 1;
        } else {
            const int t = int((r.right - r.left - g->stripWidth) * 0.5);
            stripRect.left += t;
            stripRect.right -= t;
        }
    }

    handleRect = CRect(0, 0, hs.x, hs.y);
    // Centring settles the position across the travel; the moveTo below replaces only the
    // coordinate along it.
    handleRect.centerInside(r);
    handleRect = CRect(std::floor(handleRect.left + 0.5), std::floor(handleRect.top + 0.5),
                       std::floor(handleRect.right + 0.5), std::floor(handleRect.bottom + 0.5));

    fillRect = stripRect;
    const double k = bipolar ? 0.5 : 0.0;
    if (g->isHorizontal) {
        if (!bipolar)
            fillRect.right -= int(hs.x * 0.5);
        const double span = fillRect.right - fillRect.left;
        const double left = fillRect.left;
        // Both edges use the left saved above. With a bipolar strip from 5 to 105 and a fill value
        // of 0.25, right becomes 30 and left 55, which the swap below puts in order.
        fillRect.right = left + int(fv * span);
        fillRect.left = left + int(k * span);
    } else {
        if (!bipolar)
            fillRect.top += int(hs.y * 0.5);
        const double span = fillRect.bottom - fillRect.top;
        const double bottom = fillRect.bottom;
        // Vertical fills grow upwards from the bottom, so larger values give a smaller top.
        fillRect.top = bottom - int(fv * span);
        fillRect.bottom = bottom - int(k * span);
    }
    if (fillRect.left > fillRect.right)
        std::swap(fillRect.left, fillRect.right);
    if (fillRect.top > fillRect.bottom)
        std::swap(fillRect.top, fillRect.bottom);

    if (g->isHorizontal)
        handleRect.moveTo(int(v * ((r.right - hs.x) - r.left)) + r.left, handleRect.top);
    else
        handleRect.moveTo(handleRect.left, int(v * (r.top - (r.bottom - hs.y))) + (r.bottom - hs.y));
    setDirty(true);
}

void AbstractSlider::drawFillPosition(CDrawContext* context, const IProperties* p) {
    (void)p;
    CBitmap* bitmap = getCurrentFillBitmap();
    if (!bitmap) {
        context->setFillColor(getCurrentFillColor());
        context->drawRect(fillRect, kDrawFilled);
        return;
    }
    // The offset keeps the bitmap fixed to the strip while the fill uncovers it. A vertical strip
    // 100 high with a fill of 30 starts 70 down in the bitmap.
    CPoint offset(0, 0);
    if (bipolar)
        offset = CPoint(fillRect.left - stripRect.left, fillRect.top - stripRect.top);
    else if (!getGlobalProperties()->isHorizontal)
        offset = CPoint(0, stripRect.getHeight() - fillRect.getHeight());
    bitmap->draw(context, fillRect, offset, 1.f);
}

void AbstractSlider::drawHandle(CDrawContext* context, const IProperties* p) {
    if (p->handleBitmap) {
        // Without a bitmap, a handle of zero width draws nothing.
        p->handleBitmap->draw(context, handleRect, CPoint(0, 0), 1.f);
    } else if (handleRect.getWidth() > 0) {
        context->setFrameColor(p->handleBorderColor);
        context->setFillColor(p->handleBackgroundColor);
        context->drawRect(handleRect, kDrawFilledAndStroked);
    }
}

void AbstractSlider::drawText(CDrawContext* context, const char* value, CHoriTxtAlign align) {
    const IProperties* p = getCurrentProperties();
    if (p->font)
        context->setFont(p->font);
    context->setFontColor(p->textColor);
    CRect r = getViewSize();
    r.left += 1;
    r.right -= 1;
    context->drawString(value, r, align, true);
}

void AbstractSlider::draw(CDrawContext* context) {
    const IProperties* p = getCurrentProperties();
    if (!context || !p) {
        setDirty(false);
        return;
    }
    if (p->backgroundBitmap) {
        p->backgroundBitmap->draw(context, getViewSize(), CPoint(0, 0), 1.f);
    } else {
        context->setLineWidth(1);
        context->setFrameColor(p->borderColor);
        context->setFillColor(p->backgroundColor);
        context->drawRect(getViewSize(), kDrawFilledAndStroked);
    }
    // Painted back to front: the handle covers the end of the fill, and the text lies over both.
    drawFillPosition(context, p);
    drawHandle(context, p);
    if (!text.empty())
        drawText(context, text.c_str(), p->textAlign);
    setDirty(false);
}

CMouseEventResult AbstractSlider::onMouseDown(CPoint& where, const CButtonState& buttons) {
    if (!(buttons & kLButton))
        return kMouseEventNotHandled;
    // Tested before the hit area, so a reset works anywhere in the view. The result asks for no
    // release event, hence the gesture has to close here.
    if (buttons & kControl) {
        // One gesture around the reset, so that a host records it as it
        // records a drag; none when the value is the default already.
        const float byDefault = getDefaultValue();
        if (!(byDefault == getValue())) {
            beginEdit();
            changeValue(byDefault);
            endEdit();
            invalid();
        }
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    // A press beside the strip is not the slider's.
    if (!handleRect.pointInside(where) && !getActiveArea().pointInside(where))
        return kMouseEventNotHandled;
    // The gesture opens with the first change (onMouseMoved): a click where
    // the value already is, as the second click of a double-click, opens none.
    endDragGesture();
    return onMouseMoved(where, buttons);
}

CMouseEventResult AbstractSlider::onMouseMoved(CPoint& where, const CButtonState& buttons) {
    if (!(buttons & kLButton))
        return kMouseEventHandled;
    const CRect a = getActiveArea();
    const bool horizontal = getGlobalProperties()->isHorizontal;
    const double extent = horizontal ? a.right - a.left : a.bottom - a.top;
    // An active area of no extent: every position is the start.
    float t = 0.f;
    if (extent > 0)
        t = horizontal ? float((where.x - a.left) / extent) : float(1.0 - (where.y - a.top) / extent);
    t = std::min(1.f, std::max(0.f, t));
    // Brings the stored value into the control's range before the Shift branch uses it as its
    // starting point.
    bounceValue();
    if (numSteps > 1) {
        const int n = numSteps - 1;
        // Rounds to the nearest of numSteps evenly spaced values: with 5 steps, 0.6 gives int(2.9)
        // = 2 and so 0.5. Stepped sliders ignore Shift.
        t = float(int(t * n + 0.5f)) / float(n);
    } else if (numSteps == 1) {
        // One step: the only value is 0.
        t = 0.f;
    } else if (buttons & kShift) {
        // Each move covers a tenth of the remaining distance: from 0.5 with the pointer at 1, the
        // value goes to 0.55, then 0.595.
        t = value + (t - value) * 0.1f;
    }
    if (!dragGestureOpen && !(t == value)) {
        dragGestureOpen = true;
        // Has to precede changeValue, so that the first change already falls inside the gesture.
        beginEdit();
    }
    changeValue(t);
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult AbstractSlider::onMouseUp(CPoint&, const CButtonState&) {
    endDragGesture();
    return kMouseEventHandled;
}

void AbstractSlider::endDragGesture() {
    if (!dragGestureOpen)
        return;
    // The flag pairs each beginEdit of a drag with one endEdit, which makes extra calls harmless.
    dragGestureOpen = false;
    endEdit();
}

CMouseEventResult AbstractSlider::onMouseEntered(CPoint&, const CButtonState&) {
    if (hasHover && !hovered) {
        hovered = true;
        hover();
    }
    return kMouseEventHandled;
}

CMouseEventResult AbstractSlider::onMouseExited(CPoint&, const CButtonState&) {
    if (hasHover && hovered) {
        hovered = false;
        hover();
    }
    return kMouseEventHandled;
}

// The wheel does not change the value; false reports the event as not handled.
bool AbstractSlider::onWheel(const CPoint&, const float&, const CButtonState&) { return false; }

}  // namespace Corvane
