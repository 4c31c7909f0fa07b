/*
 * Paints a container in layers around its children and tracks whether the mouse is over it.
 * drawBackgroundRect paints what lies below the children, while drawRect lets the base class draw
 * background and children and then adds the border and overlay that belong above. What to paint is
 * asked through virtual methods at each draw, so a subclass can switch looks by changing its
 * answers. Enter and exit flip the hovered flag and then call hover, where a subclass applies the
 * new look.
 */
#include "vstguicontrols/controls/namedContainer.h"

namespace Corvane {

using namespace VSTGUI;

OverlayedContainer::OverlayedContainer(const CRect& size) : CViewContainer(size) {}

OverlayedContainer::~OverlayedContainer() {
    if (disabledBackground)
        disabledBackground->forget();
}

void OverlayedContainer::setDisabledBackground(CBitmap* bitmap) {
    if (bitmap == disabledBackground)
        return;
    // The container holds one reference to the bitmap it shows, taken here before the old one is
    // released. Null simply clears the disabled background.
    if (bitmap)
        bitmap->remember();
    if (disabledBackground)
        disabledBackground->forget();
    disabledBackground = bitmap;
    invalid();
}

CBitmap* OverlayedContainer::getBackgroundBitmap() {
    if (!getMouseEnabled() && disabledBackground)
        return disabledBackground;
    return getBackground();
}

void OverlayedContainer::drawBitmap(CDrawContext* context, const CRect& updateRect, CBitmap* bitmap, float alpha) {
    if (!context || !bitmap)
        return;
    CRect oldClip;
    context->getClipRect(oldClip);
    CRect clip = updateRect;
    // Narrows the caller's clip and never widens it: an update from 0 to 100 inside a clip from 50
    // to 200 leaves 50 to 100.
    clip.bound(oldClip);
    context->setClipRect(clip);
    const CRect destination = stretchBackgroundBitmap()
                                  ? CRect(0, 0, getViewSize().getWidth(), getViewSize().getHeight())
                                  : CRect(0, 0, bitmap->getWidth(), bitmap->getHeight());
    bitmap->draw(context, destination, backgroundOffset, alpha);
    context->setClipRect(oldClip);
}

void OverlayedContainer::drawBackgroundBitmap(CDrawContext* context, const CRect& updateRect) {
    drawBitmap(context, updateRect, getBackgroundBitmap(), 1.f);
}

// Tests neither pointer, so callers must pass a context and a bitmap that are not null.
void OverlayedContainer::drawUnstretched(CDrawContext* context, CBitmap* bitmap) {
    bitmap->draw(context, CRect(0, 0, getViewSize().getWidth(), getViewSize().getHeight()), backgroundOffset, 1.f);
}

void OverlayedContainer::drawBackgroundRect(CDrawContext* context, const CRect& updateRect) {
    if (!context)
        return;
    const CRect all(0, 0, getViewSize().getWidth(), getViewSize().getHeight());
    // The qualified call reads the colour stored in the base container, while the fill below uses
    // the virtual getBackgroundColor, which may differ.
    const CColor& own = CViewContainer::getBackgroundColor();
    // Skipped only for a transparent container whose stored colour has alpha 255; the border below
    // is then skipped too.
    if ((own.alpha != 255 && transparent) || !transparent) {
        const CPoint* points = nullptr;
        const int n = getSolidColorPolygon(points);
        const CColor color = getBackgroundColor();
        context->setFillColor(color);
        context->setDrawMode(kAliasing);
        // A polygon replaces both the rectangle and the border. Its outline is stroked in the fill
        // colour.
        if (n > 0 && points) {
            context->setLineWidth(1.0);
            context->setFrameColor(color);
            context->setLineStyle(kLineSolid);
            context->drawPolygon(std::vector<CPoint>(points, points + n), kDrawFilledAndStroked);
        } else {
            // A fully transparent colour needs no fill, but the border is still drawn.
            if (color.alpha > 0)
                context->drawRect(all, kDrawFilled);
            drawBorder(context, all);
        }
    }
    drawBackgroundBitmap(context, updateRect);
    CBitmap* overlay = getOverlay();
    if (overlay && !drawOverlayAboveChilds())
        drawUnstretched(context, overlay);
}

void OverlayedContainer::drawRect(CDrawContext* context, const CRect& updateRect) {
    CViewContainer::drawRect(context, updateRect);
    if (!context)
        return;
    CBitmap* overlay = drawOverlayAboveChilds() ? getOverlay() : nullptr;
    const bool border = drawBorderAboveChilds();
    if (!overlay && !border)
        return;
    const CPoint origin = getViewSize().getTopLeft();
    CRect local = updateRect;
    // Cut to the view while still in the parent's coordinates, then moved to local ones: for a
    // view at 100, 50, an update of 120, 60, 200, 100 becomes 20, 10, 100, 50.
    local.bound(getViewSize());
    local.offset(-origin.x, -origin.y);
    context->saveGlobalState();
    {
        // The inner block ends the translation before the global state is restored.
        CDrawContext::Transform t(*context, CGraphicsTransform().translate(origin.x, origin.y));
        CRect oldClip;
        context->getClipRect(oldClip);
        CRect clip = local;
        clip.bound(oldClip);
        context->setClipRect(clip);
        if (border)
            drawBorder(context, CRect(0, 0, getViewSize().getWidth(), getViewSize().getHeight()));
        if (overlay)
            drawUnstretched(context, overlay);
        // The old clip was read under this translation, so it must be put back under it to mean
        // the same area.
        context->setClipRect(oldClip);
    }
    context->restoreGlobalState();
}

CMouseEventResult OverlayedContainer::onMouseDown(CPoint& where, const CButtonState& buttons) {
    const CMouseEventResult result = CViewContainer::onMouseDown(where, buttons);
    // Children and the base class get the press first; only one that nobody took is swallowed,
    // without asking for move or release events.
    if (result == kMouseEventNotHandled && swallowEvents())
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    return result;
}

CMouseEventResult OverlayedContainer::onMouseEntered(CPoint&, const CButtonState&) {
    if (hasHover && !hovered) {
        // The flag changes before hover runs because the current variant is chosen from it. The
        // test above limits hover to one call per change.
        hovered = true;
        hover();
    }
    return kMouseEventHandled;
}

CMouseEventResult OverlayedContainer::onMouseExited(CPoint&, const CButtonState&) {
    if (hasHover && hovered) {
        hovered = false;
        hover();
    }
    return kMouseEventHandled;
}

}  // namespace Corvane
