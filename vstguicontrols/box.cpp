/*
 * Draws two kinds of control: shapes with fill and outline taken from a style record, and single
 * frames of a vertical bitmap strip. Mouse entry and exit flip a hover flag, which by default
 * selects the record the next draw uses. In bitmap boxes the value and the frame index follow each
 * other: setValue derives the frame from the value and setFrame writes the value back. Both rely
 * on the frame count stored by postConstruct or recomputeNumFrames.
 */
#include "vstguicontrols/box.h"

#include <cmath>

namespace Corvane {

using namespace VSTGUI;

// ---- Vector boxes ---------------------------------------------------------------------------

AbstractVectorBox::AbstractVectorBox(const CRect& size, CControlListener* listener, long tag)
    : CControl(size, listener, int32_t(tag)) {
    setMouseableArea(size);
}

bool AbstractVectorBox::isTypeOf(const char* name) const {
    return std::strcmp(name, "CControl") == 0 || std::strcmp(name, "CView") == 0 ||
           std::strcmp(name, "CBaseObject") == 0;
}

CBitmap* AbstractVectorBox::getBackgroundBitmap() {
    IProperties* p = getCurrentProperties();
    return p ? p->backgroundBitmap : nullptr;
}

void AbstractVectorBox::drawBackgroundBitmap(CDrawContext* context) {
    CBitmap* bitmap = getBackgroundBitmap();
    if (!bitmap)
        return;
    const CRect& size = getViewSize();
    CRect destination = size;
    if (!stretchBackgroundBitmap())
        destination = CRect(size.left, size.top, size.left + bitmap->getWidth(), size.top + bitmap->getHeight());
    bitmap->draw(context, destination, getBackgroundBitmapOffset(), 1.f);
}

void AbstractVectorBox::draw(CDrawContext* context) {
    IProperties* p = getCurrentProperties();
    if (!p || !context) {
        setDirty(false);
        return;
    }
    // Copies, because modifyColors may change them and the record behind p can be shared with
    // other boxes.
    CColor border = p->borderColor;
    CColor background = p->backgroundColor;
    drawBackgroundBitmap(context);
    modifyColors(border, background);
    // An outline in the same colour as the fill is skipped. The test follows modifyColors so that
    // it sees the final colours.
    const bool stroke = border != kTransparentCColor && p->borderWidth != 0 && border != background;
    const bool fill = background != kTransparentCColor;
    if (!stroke && !fill) {
        setDirty(false);
        return;
    }
    if (stroke) {
        context->setLineWidth(p->borderWidth);
        context->setFrameColor(border);
    }
    if (fill)
        context->setFillColor(background);
    const CDrawStyle style = fill && stroke ? kDrawFilledAndStroked : (fill ? kDrawFilled : kDrawStroked);
    const CRect& size = getViewSize();
    if (p->radius == 0) {
        context->setDrawMode(kAliasing);
        context->drawRect(size, style);
    } else if (p->radius < 0) {
        context->setDrawMode(kAntiAliasing);
        context->drawEllipse(size, style);
    } else {
        context->setDrawMode(kAntiAliasing);
        if (CGraphicsPath* path = context->createRoundRectGraphicsPath(size, p->radius)) {
            // The fill goes first so that it does not cover the inner part of the outline.
            if (fill)
                context->drawGraphicsPath(path, CDrawContext::kPathFilled);
            if (stroke)
                context->drawGraphicsPath(path, CDrawContext::kPathStroked);
            path->forget();
        }
    }
    setDirty(false);
}

void AbstractVectorBox::setValue(float v) {
    value = v;
    setDirty(true);
}

CMouseEventResult AbstractVectorBox::onMouseEntered(CPoint&, const CButtonState&) {
    // Only a change of state calls hover(), so a repeated enter event asks for no extra redraw.
    if (hasHover && !hovered) {
        hovered = true;
        hover();
    }
    return kMouseEventHandled;
}

CMouseEventResult AbstractVectorBox::onMouseExited(CPoint&, const CButtonState&) {
    if (hasHover && hovered) {
        hovered = false;
        hover();
    }
    return kMouseEventHandled;
}

// ---- Bitmap boxes ---------------------------------------------------------------------------

AbstractBitmapBox::AbstractBitmapBox(const CRect& size, CControlListener* listener, long tag)
    : CControl(size, listener, int32_t(tag)) {
    setMouseableArea(size);
}

bool AbstractBitmapBox::isTypeOf(const char* name) const {
    return std::strcmp(name, "AbstractBitmapBox") == 0 || std::strcmp(name, "CControl") == 0 ||
           std::strcmp(name, "CView") == 0 || std::strcmp(name, "CBaseObject") == 0;
}

int AbstractBitmapBox::computeNumFrames() const {
    if (withoutFrames)
        return 0;
    CBitmap* strip = getBitmap();
    const CCoord viewHeight = getViewSize().getHeight();
    // Without a strip or a view height one frame is assumed, which also avoids a division by zero.
    if (!strip || viewHeight == 0)
        return 1;
    // Truncates: a strip 100 high in a view 30 high gives 3 frames, and a strip shorter than the
    // view gives 0.
    return int(strip->getHeight() / viewHeight);
}

// Rounds to the nearest frame: with 5 frames, 0.6 gives int(4 * 0.6 + 0.5) = int(2.9) = 2. A value
// outside 0 to 1 can give an index outside the strip, so callers check the range.
int AbstractBitmapBox::valueToFrame(float v) const { return int(float(numFrames - 1) * v + 0.5f); }

float AbstractBitmapBox::frameToValue(int frame) const {
    if (numFrames < 2)
        return 0.f;
    return float(frame) / float(numFrames - 1.0);
}

// Must run from the concrete constructor: computeNumFrames needs the virtual getBitmap, which has
// no implementation while this class's own constructor runs.
void AbstractBitmapBox::postConstruct() {
    currentFrame = 0;
    numFrames = computeNumFrames();
    if (withoutFrames || numFrames < 1) {
        currentFrame = -1;
    } else if (mapValuesToFrames()) {
        // An index outside the strip goes through setFrame to be clamped: with 5 frames a stored
        // 1.5 gives 6, so frame 4 is shown and the value becomes 1.
        const int f = valueToFrame(getValue());
        if (f >= 0 && f < numFrames)
            currentFrame = f;
        else
            setFrame(f);
    }
    setMouseableArea(getViewSize());
}

void AbstractBitmapBox::recomputeNumFrames() {
    numFrames = computeNumFrames();
    if (numFrames < 1) {
        currentFrame = -1;
        return;
    }
    // When a strip shrinks from 5 frames to 3, index 4 becomes 2; the -1 left by an empty strip
    // becomes 0. The value's own frame then replaces this if values map to frames and it is in
    // range.
    if (currentFrame >= numFrames || currentFrame < 0)
        currentFrame = currentFrame < 0 ? 0 : numFrames - 1;
    if (mapValuesToFrames()) {
        const int f = valueToFrame(getValue());
        if (f >= 0 && f < numFrames)
            currentFrame = f;
    }
}

void AbstractBitmapBox::setFrame(int f) {
    if (f < 0)
        f = 0;
    else if (f >= numFrames)
        f = numFrames - 1;
    if (numFrames < 1)
        f = -1;  // no frame to show
    if (f == currentFrame)
        return;
    currentFrame = f;
    // Calls the base class directly, since this class's setValue would derive the frame from the
    // value again.
    if (mapValuesToFrames())
        CControl::setValue(frameToValue(f));
    setDirty(true);
}

void AbstractBitmapBox::setValue(float v) {
    CControl::setValue(v);
    if (mapValuesToFrames()) {
        const int f = valueToFrame(getValue());
        if (f >= 0 && f < numFrames)
            currentFrame = f;
    }
    setDirty(true);
}

void AbstractBitmapBox::drawFrame(CDrawContext* context, int frame, float alpha) {
    if (!context || frame < 0 || frame >= numFrames)
        return;
    CBitmap* strip = getBitmap();
    if (!strip)
        return;
    const CRect& size = getViewSize();
    strip->draw(context, size, CPoint(0, frame * size.getHeight()), alpha);
}

void AbstractBitmapBox::draw(CDrawContext* context) {
    const float alpha = getGlobalAlpha();
    if (numFrames >= 1) {
        if (drawWithAlphaInterpolation() && numFrames >= 2) {
            const float v = getAlphaInterpolationValue();
            // At exactly 1 the last frame is drawn alone, as there is no next frame to blend in.
            if (v == 1.f) {
                drawFrame(context, numFrames - 1, alpha);
            } else {
                // Draws frame i in full and the next one over it by the remaining fraction. With 5
                // frames and v = 0.6, i = 2, lo = 0.5 and step = 0.25, so frame 3 is drawn at 0.1
                // / 0.25 = 0.4 of alpha.
                const int i = int(float(numFrames - 1) * v);
                const float lo = frameToValue(i);
                const float step = frameToValue(1);
                drawFrame(context, i, alpha);
                drawFrame(context, i + 1, alpha * (v - lo) / step);
            }
        } else if (drawWithAlphaInterpolation()) {
            drawFrame(context, 0, alpha);
        } else {
            drawFrame(context, currentFrame, alpha);
        }
    }
    setDirty(false);
}

CMouseEventResult AbstractBitmapBox::onMouseEntered(CPoint&, const CButtonState&) {
    if (hasHover && !hovered) {
        hovered = true;
        hover();
    }
    return kMouseEventHandled;
}

CMouseEventResult AbstractBitmapBox::onMouseExited(CPoint&, const CButtonState&) {
    if (hasHover && hovered) {
        hovered = false;
        hover();
    }
    return kMouseEventHandled;
}

bool AbstractBitmapBox::hitTest(const CPoint& where, const CButtonState& buttons) {
    if (!CView::hitTest(where, buttons))
        return false;
    if (!ignoreClicksOnTransparentAreas())
        return true;
    CBitmap* strip = getBitmap();
    if (!strip)
        return true;
    // If the strip or its pixels cannot be had, the plain rectangle test above decides and the
    // point counts as hit.
    CBitmapPixelAccess* access = CBitmapPixelAccess::create(strip, true);
    if (!access)
        return true;
    const CRect& size = getViewSize();
    // A point beyond the bitmap's pixels counts as transparent.
    bool hit = false;
    const double x = where.x - size.left;
    const double y = where.y - size.top;
    if (x >= 0 && y >= 0 && access->setPosition(uint32_t(x), uint32_t(y))) {
        CColor c;
        access->getColor(c);
        hit = c.alpha != 0;
    }
    access->forget();
    return hit;
}

}  // namespace Corvane
