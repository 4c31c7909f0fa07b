// Scrollbars and scroll views. See cscrollview.h.
#include "platform/vstgui/cscrollview.h"

#include "platform/vstgui/cbitmap.h"
#include "platform/vstgui/cdrawcontext.h"

#include <algorithm>
#include <cmath>

namespace VSTGUI {

namespace {

// Bar values run from 0 to 1. Drags and wheel steps may compute a value past either end, and this
// brings it back to the nearest one.
float clamp01(float v) { return v < 0.f ? 0.f : v > 1.f ? 1.f : v; }

}  // namespace

// ---- CScrollbar ----------------------------------------------------------------------------

CScrollbar::CScrollbar(const CRect& size, IControlListener* listener, int32_t tag, ScrollbarDirection direction,
                       const CRect& scrollSize)
    : CControl(size, listener, tag), direction(direction), scrollSize(scrollSize) {
    // Gives the scroller a rectangle before the first draw or click. The visible size is still
    // unset here, so the bar's own length stands in for it.
    onVisualChange();
}

void CScrollbar::setScrollSize(const CRect& size) {
    scrollSize = size;
    onVisualChange();
}

void CScrollbar::setVisibleSize(CCoord size) {
    visibleSize = size;
    onVisualChange();
}

CCoord CScrollbar::getVisibleSize() const {
    // A negative size means unset, so the bar's own length counts as the visible part. A size of 0
    // counts as set.
    if (visibleSize >= 0)
        return visibleSize;
    return direction == kVertical ? getViewSize().getHeight() : getViewSize().getWidth();
}

// The scroller takes the same share of the bar as the visible part takes of the content, rounded
// to a whole unit. A bar 100 long showing 100 of 400 gets a scroller of 25.
CCoord CScrollbar::scrollerLength() const {
    const CCoord length = direction == kVertical ? getViewSize().getHeight() : getViewSize().getWidth();
    const CCoord total = direction == kVertical ? scrollSize.getHeight() : scrollSize.getWidth();
    const CCoord visible = getVisibleSize();
    // With no content, or content that fits, the scroller fills the bar and has no travel. This
    // also keeps a zero total out of the division below.
    if (total <= 0 || visible >= total)
        return length;
    // Long content would shrink the scroller too far to grab, so it stops at 8, or at the bar's
    // length if that is shorter. Showing 100 of 4000 on a bar of 100 gives 3 by proportion, raised
    // to 8.
    const CCoord minimum = std::min<CCoord>(length, 8);
    return std::max(minimum, std::floor(length * visible / total + 0.5));
}

void CScrollbar::onVisualChange() {
    const CRect& r = getViewSize();
    const CCoord len = scrollerLength();
    const CCoord length = direction == kVertical ? r.getHeight() : r.getWidth();
    // The value is spread over the free travel, not the whole length, so at 1 the scroller's far
    // end meets the end of the bar. With length 100, scroller 25 and value 0.5 the position is
    // floor(37.5 + 0.5) = 38.
    const CCoord pos = std::floor((length - len) * clamp01(getValue()) + 0.5);
    if (direction == kVertical)
        scroller = CRect(r.left, r.top + pos, r.right, r.top + pos + len);
    else
        scroller = CRect(r.left + pos, r.top, r.left + pos + len, r.bottom);
    setDirty(true);
}

// Clamps before storing and moves the scroller to match. This override makes no listener call of
// its own; setValueFromUser does that for user input.
void CScrollbar::setValue(float v) {
    CControl::setValue(clamp01(v));
    onVisualChange();
}

void CScrollbar::setViewSize(const CRect& size, bool invalid) {
    CControl::setViewSize(size, invalid);
    // The scroller is kept in the parent's coordinates, so it must be recomputed when the bar only
    // moves, not just when its length changes.
    onVisualChange();
}

void CScrollbar::draw(CDrawContext* context) {
    if (drawer) {
        drawer->drawScrollbarBackground(context, getViewSize(), direction, this);
        if (!scroller.isEmpty())
            drawer->drawScrollbarScroller(context, scroller, direction, this);
    } else {
        context->setDrawMode(kAliasing);
        context->setLineWidth(1.0);
        context->setFillColor(backgroundColor);
        context->setFrameColor(frameColor);
        context->drawRect(getViewSize(), kDrawFilledAndStroked);
        context->setFillColor(scrollerColor);
        context->drawRect(scroller, kDrawFilledAndStroked);
    }
    // Clears the dirty mark that onVisualChange set when the scroller last changed.
    setDirty(false);
}

void CScrollbar::setValueFromUser(float v) {
    v = clamp01(v);
    // Compared after clamping, so dragging or wheeling further past an end that is already reached
    // does not notify the listener again.
    if (v == getValue())
        return;
    setValue(v);
    invalid();
    // Comes after the value is stored, because the listening scroll view reads it back with
    // getValue to place the content.
    valueChanged();
}

CMouseEventResult CScrollbar::onMouseDown(CPoint& where, const CButtonState& buttons) {
    if (!buttons.isLeftButton())
        return kMouseEventNotHandled;
    if (!scroller.pointInside(where)) {
        // A click beside the scroller brings its centre there.
        const CRect& r = getViewSize();
        const CCoord len = scrollerLength();
        const CCoord length = direction == kVertical ? r.getHeight() : r.getWidth();
        const CCoord at = direction == kVertical ? where.y - r.top : where.x - r.left;
        // With no travel there is nothing to scroll, and the division would be by zero. Otherwise,
        // a click 50 along a bar of 100 with a scroller of 25 gives (50 - 12.5) / 75 = 0.5. Clicks
        // within half a scroller of an end fall outside 0 to 1 and are clamped.
        if (length > len)
            setValueFromUser(float((at - len / 2) / (length - len)));
    }
    scrolling = true;
    dragStart = where;
    // Read after the possible jump above, so a drag that follows a click beside the scroller
    // continues from the new value.
    dragStartValue = getValue();
    return kMouseEventHandled;
}

CMouseEventResult CScrollbar::onMouseMoved(CPoint& where, const CButtonState& buttons) {
    if (!scrolling || !buttons.isLeftButton())
        return kMouseEventHandled;
    const CRect& r = getViewSize();
    const CCoord range = (direction == kVertical ? r.getHeight() : r.getWidth()) - scrollerLength();
    if (range <= 0)
        return kMouseEventHandled;
    // Measured from the press and not from the previous move, so errors do not add up, and a
    // pointer that overshoots an end meets the scroller again where it left it. With a range of
    // 75, moving 15 adds 0.2 to the starting value.
    const CCoord delta = direction == kVertical ? where.y - dragStart.y : where.x - dragStart.x;
    setValueFromUser(dragStartValue + float(delta / range));
    return kMouseEventHandled;
}

CMouseEventResult CScrollbar::onMouseUp(CPoint&, const CButtonState&) {
    scrolling = false;
    return kMouseEventHandled;
}

bool CScrollbar::onWheel(const CPoint& where, const float& distance, const CButtonState& buttons) {
    // A wheel event without an axis counts as vertical, so a horizontal bar declines it.
    return onWheel(where, kMouseWheelAxisY, distance, buttons);
}

bool CScrollbar::onWheel(const CPoint&, const CMouseWheelAxis& axis, const float& distance, const CButtonState&) {
    // A vertical bar takes only the Y axis and a horizontal one only the other. False tells the
    // caller that the event is still free.
    if ((axis == kMouseWheelAxisY) != (direction == kVertical))
        return false;
    // A positive distance scrolls back towards the start: from 0.5 with an increment of 0.1, a
    // distance of 1 gives 0.4. The event counts as used even when the value is already at its end.
    setValueFromUser(getValue() - distance * wheelInc);
    return true;
}

// ---- CScrollContainer ----------------------------------------------------------------------

CScrollContainer::CScrollContainer(const CRect& size, const CRect& containerSize)
    : CViewContainer(size), containerSize(containerSize) {}

void CScrollContainer::setScrollOffset(const CPoint& newOffset) {
    // Offsets are kept whole so that children move by whole units and repeated scrolling does not
    // leave them at fractional positions.
    const CPoint rounded(std::floor(newOffset.x + 0.5), std::floor(newOffset.y + 0.5));
    // Old minus new, because children move against the scroll: going from offset 0 to 30 moves a
    // child from top 50 to top 20.
    const CPoint diff(offset.x - rounded.x, offset.y - rounded.y);
    if (diff.x == 0 && diff.y == 0)
        return;
    offset = rounded;
    for (std::size_t i = 0; i < getNbViews(); ++i) {
        CView* v = getView(i);
        // Read before the move: a new view size resets the mouseable area.
        CRect m = v->getMouseableArea();
        m.offset(diff.x, diff.y);
        CRect r = v->getViewSize();
        r.offset(diff.x, diff.y);
        // Children are moved without redrawing one by one; the single invalid() after the loop
        // covers the whole container.
        v->setViewSize(r, false);
        v->setMouseableArea(m);
    }
    invalid();
}

void CScrollContainer::setBackgroundOffset(const CPoint& o) {
    if (o.x == backgroundOffset.x && o.y == backgroundOffset.y)
        return;
    // This offset is separate from the scroll offset, and setScrollOffset leaves it alone. Whoever
    // wants the bitmap to travel with the content must update both.
    backgroundOffset = o;
    invalid();
}

void CScrollContainer::drawBackgroundRect(CDrawContext* context, const CRect& localRect) {
    // Drawing here uses the container's own coordinates, with its top left corner at (0, 0).
    const CRect all(CPoint(0, 0), getViewSize().getSize());
    if (getBackgroundColor().alpha > 0) {
        context->setFillColor(getBackgroundColor());
        CRect r = localRect;
        context->drawRect(r.bound(all), kDrawFilled);
    }
    if (CBitmap* bitmap = getBackground()) {
        CRect dest = all;
        // A negative offset starts reading inside the bitmap: offset y of -30 fills the container
        // from bitmap row 30. A positive one cannot start before the bitmap, so the destination
        // shrinks instead: offset y of 10 draws row 0 at top 10.
        CPoint source(-backgroundOffset.x, -backgroundOffset.y);
        if (source.x < 0) {
            dest.left -= source.x;
            source.x = 0;
        }
        if (source.y < 0) {
            dest.top -= source.y;
            source.y = 0;
        }
        // Empty once the offset pushes the bitmap past the right or bottom edge.
        if (!dest.isEmpty())
            bitmap->draw(context, dest, source);
    }
}

// ---- CScrollView -----------------------------------------------------------------------------

CScrollView::CScrollView(const CRect& size, const CRect& containerSize, int32_t style, CCoord scrollbarWidth,
                         CBitmap* background)
    : CViewContainer(size), containerSize(containerSize), style(style), scrollbarWidth(scrollbarWidth) {
    if (background)
        CViewContainer::setBackground(background);
    const CRect local(CPoint(0, 0), size.getSize());
    // Made before anything else is placed, since addView, removeView and the layout all use it
    // without a null check.
    sc = new CScrollContainer(local, containerSize);
    // The base version is named on purpose: this class's own addView would put the container into
    // itself. The bars below need the same.
    CViewContainer::addView(sc);
    if (style & kVerticalScrollbar) {
        vsb = new CScrollbar(local, this, kVSBTag, CScrollbar::kVertical, containerSize);
        CViewContainer::addView(vsb);
    }
    if (style & kHorizontalScrollbar) {
        hsb = new CScrollbar(local, this, kHSBTag, CScrollbar::kHorizontal, containerSize);
        CViewContainer::addView(hsb);
    }
    // Gives the container and bars their real places; until now they share the full rectangle.
    // Called from the constructor, this runs this class's version even if a derived class
    // overrides it.
    recalculateSubViews();
}

CScrollView::~CScrollView() {
    // The bars tell this view of their changes: they go first.
    if (vsb)
        CViewContainer::removeView(vsb, true);
    if (hsb)
        CViewContainer::removeView(hsb, true);
    vsb = hsb = nullptr;
}

// Lays out the view in its own coordinates. A 200 by 100 view with a frame and a vertical bar 12
// wide gets content (1, 1, 187, 99) and the bar at (187, 1, 199, 99). With both bars, the corner
// where they would meet belongs to neither.
void CScrollView::recalculateSubViews() {
    CRect area(CPoint(0, 0), getViewSize().getSize());
    if (!(style & kDontDrawFrame))
        area.inset(1, 1);
    CRect content = area;
    // Space is taken for a bar that exists, even if auto-hide currently hides it, so the content
    // width does not change when the bar appears.
    if (vsb)
        content.right -= scrollbarWidth;
    if (hsb)
        content.bottom -= scrollbarWidth;
    if (vsb)
        vsb->setViewSize(CRect(content.right, area.top, area.right, content.bottom), false);
    if (hsb)
        hsb->setViewSize(CRect(area.left, content.bottom, content.right, area.bottom), false);
    sc->setViewSize(content, false);
    sc->setMouseableArea(content);
    // Must follow the placing of the container, whose new size is the visible size handed to the
    // bars.
    updateScrollbars();
    invalid();
}

void CScrollView::updateScrollbars() {
    const CRect& content = sc->getViewSize();
    const bool autoHide = (style & kAutoHideScrollbars) != 0;
    if (vsb) {
        vsb->setScrollSize(containerSize);
        vsb->setVisibleSize(content.getHeight());
        // With auto-hide, the bar shows only when the content is larger than the visible part; an
        // exact fit hides it.
        vsb->setVisible(!autoHide || containerSize.getHeight() > content.getHeight());
    }
    if (hsb) {
        hsb->setScrollSize(containerSize);
        hsb->setVisibleSize(content.getWidth());
        hsb->setVisible(!autoHide || containerSize.getWidth() > content.getWidth());
    }
}

void CScrollView::setContainerSize(const CRect& cs, bool keepVisibleArea) {
    // A copy, because the offset itself changes further down when the content follows the bars.
    const CPoint offset = getScrollOffset();
    containerSize = cs;
    sc->setContainerSize(cs);
    updateScrollbars();
    const CRect& content = sc->getViewSize();
    if (keepVisibleArea) {
        // The old offset is turned into a value for the new range. Offset 150 in content grown
        // from 400 to 600, with 100 visible, becomes 150 / 500 = 0.3, which leads back to 150. If
        // the offset lies beyond the new range, the bar's clamp puts the content at its end.
        const CCoord hRange = cs.getWidth() - content.getWidth();
        const CCoord vRange = cs.getHeight() - content.getHeight();
        if (hsb)
            hsb->setValue(hRange > 0 ? float(offset.x / hRange) : 0.f);
        if (vsb)
            vsb->setValue(vRange > 0 ? float(offset.y / vRange) : 0.f);
    }
    // The content follows the bars within the new area.
    if (hsb)
        valueChanged(hsb);
    if (vsb)
        valueChanged(vsb);
    // With no bar to derive a position from, the content returns to its origin.
    if (!hsb && !vsb)
        sc->setScrollOffset(CPoint(0, 0));
}

void CScrollView::setStyle(int32_t newStyle) {
    if (style == newStyle)
        return;
    style = newStyle;
    // The bars follow their style bits: a cleared bit takes its bar away
    // (the content goes back to its edge on that axis), a set one adds it.
    const CRect local(CPoint(0, 0), getViewSize().getSize());
    if (!(style & kVerticalScrollbar) && vsb) {
        CScrollbar* bar = vsb;
        // Cleared before the bar is released, so valueChanged no longer recognises it and nothing
        // here reaches it through the member.
        vsb = nullptr;
        CViewContainer::removeView(bar, true);
        CPoint offset = sc->getScrollOffset();
        offset.y = 0;
        sc->setScrollOffset(offset);
    } else if ((style & kVerticalScrollbar) && !vsb) {
        vsb = new CScrollbar(local, this, kVSBTag, CScrollbar::kVertical, containerSize);
        CViewContainer::addView(vsb);
    }
    if (!(style & kHorizontalScrollbar) && hsb) {
        CScrollbar* bar = hsb;
        hsb = nullptr;
        CViewContainer::removeView(bar, true);
        CPoint offset = sc->getScrollOffset();
        offset.x = 0;
        sc->setScrollOffset(offset);
    } else if ((style & kHorizontalScrollbar) && !hsb) {
        hsb = new CScrollbar(local, this, kHSBTag, CScrollbar::kHorizontal, containerSize);
        CViewContainer::addView(hsb);
    }
    // Needed even when no bar came or went, since the frame and auto-hide bits also affect the
    // layout.
    recalculateSubViews();
}

void CScrollView::setScrollbarWidth(CCoord width) {
    if (scrollbarWidth == width)
        return;
    scrollbarWidth = width;
    recalculateSubViews();
}

void CScrollView::setTransparency(bool t) {
    if (transparent == t)
        return;
    transparent = t;
    invalid();
}

bool CScrollView::addView(CView* view) { return sc->addView(view); }

bool CScrollView::addView(CView* view, CView* before) { return sc->addView(view, before); }

bool CScrollView::removeView(CView* view, bool withForget) {
    // Content views are looked for first; anything else is taken to be a direct child of this
    // view, such as a bar.
    if (sc->isChild(view))
        return sc->removeView(view, withForget);
    return CViewContainer::removeView(view, withForget);
}

// Clears the content only; the container and the bars stay in place.
bool CScrollView::removeAll(bool withForget) { return sc->removeAll(withForget); }

void CScrollView::valueChanged(CControl* control) {
    const CRect& content = sc->getViewSize();
    CPoint offset = sc->getScrollOffset();
    // The second test matters when the bar does not exist: a null control would otherwise match
    // the null member and be dereferenced.
    if (control == vsb && vsb) {
        const CCoord range = containerSize.getHeight() - content.getHeight();
        // The value is a share of the hidden length: 0.5 with content 400 and 100 visible gives
        // 150. Content that fits goes back to 0. The other axis keeps its offset.
        offset.y = range > 0 ? vsb->getValue() * range : 0;
    } else if (control == hsb && hsb) {
        const CCoord range = containerSize.getWidth() - content.getWidth();
        offset.x = range > 0 ? hsb->getValue() * range : 0;
    } else {
        return;
    }
    sc->setScrollOffset(offset);
}

void CScrollView::setViewSize(const CRect& size, bool invalid) {
    CViewContainer::setViewSize(size, invalid);
    recalculateSubViews();
}

void CScrollView::drawBackgroundRect(CDrawContext* context, const CRect& localRect) {
    if (!transparent) {
        CViewContainer::drawBackgroundRect(context, localRect);
    } else if (getBackground()) {
        // Only the bitmap is painted, over the whole view and not just the rectangle asked for.
        getBackground()->draw(context, CRect(CPoint(0, 0), getViewSize().getSize()));
    }
}

bool CScrollView::onWheel(const CPoint& where, const float& distance, const CButtonState& buttons) {
    return onWheel(where, kMouseWheelAxisY, distance, buttons);
}

bool CScrollView::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                          const CButtonState& buttons) {
    // The views under the pointer first (the content, or a bar).
    const bool used = axis == kMouseWheelAxisY ? CViewContainer::onWheel(where, distance, buttons)
                                                : CViewContainer::onWheel(where, axis, distance, buttons);
    if (used)
        return true;
    CScrollbar* bar = axis == kMouseWheelAxisY ? vsb : hsb;
    // A hidden or absent bar does not scroll, and false leaves the event to the caller.
    if (!bar || !bar->isVisible())
        return false;
    // Works with the pointer anywhere over the view, because the bar's handler ignores the
    // position and needs no converted coordinates.
    return bar->onWheel(where, axis, distance, buttons);
}

}  // namespace VSTGUI
