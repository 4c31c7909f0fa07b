// Views. See cview.h.
#include "platform/vstgui/cview.h"

#include "platform/vstgui/cbitmap.h"
#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/cviewcontainer.h"
#include "platform/vstgui/uicontext.h"

#include <algorithm>
#include <cstring>

namespace VSTGUI {

IdStringPtr kMsgViewSizeChanged = "kMsgViewSizeChanged";
// While this is true, invalidInParent() called off the UI thread sets the dirty flag and does
// nothing else.
bool CView::kDirtyCallAlwaysOnMainThread = true;

CView::CView(const CRect& size) : _size(size), _mouseableArea(size) {}

CView::~CView() {
    // By now the derived parts of the view are gone, so a listener that calls back into it reaches
    // the CView versions of the virtual methods.
    for (IViewListener* listener : listenersSnapshot()) {
        // A listener that unregistered meanwhile is not told.
        if (isListener(listener))
            listener->viewWillDelete(this);
    }
    if (_background)
        _background->forget();
}

// Compares pointers without dereferencing them, so it can be asked about a listener from a
// snapshot that has since unregistered and been deleted.
bool CView::isListener(IViewListener* l) const {
    return std::find(_listeners.begin(), _listeners.end(), l) != _listeners.end();
}

// ---- Size --------------------------------------------------------------------------

void CView::setViewSize(const CRect& size, bool invalidate) {
    if (size == _size)
        return;
    const CRect oldSize = _size;
    // The old area is redrawn too, because the parent has to paint what the view no longer covers.
    if (invalidate)
        invalidInParent(oldSize);
    _size = size;
    // This discards an area set with setMouseableArea(); a view with a special one must set it
    // again after each change of size.
    _mouseableArea = size;
    if (invalidate)
        invalid();
    // Both notifications come after the new size is stored, so getViewSize() already returns it;
    // the listeners hear before the parent does.
    forEachListener([&](IViewListener* l) { l->viewSizeChanged(this, oldSize); });
    if (_parent)
        _parent->notify(this, kMsgViewSizeChanged);
}

// Moves the top left corner into frame coordinates and keeps the full size: nothing is clipped to
// the parents.
CRect CView::getVisibleViewSize() const {
    CPoint topLeft = _size.getTopLeft();
    localToFrame(topLeft);
    return CRect(topLeft, _size.getSize());
}

// Adds the child origin of each container above the view, changing the point in place. With a
// parent origin of (10, 5) and a grandparent origin of (100, 50), (3, 4) becomes (113, 59). The
// view's own corner is not added, since its points are already in its parent's coordinates.
CPoint& CView::localToFrame(CPoint& point) const {
    for (const CViewContainer* p = _parent; p; p = static_cast<const CView*>(p)->_parent)
        point.offset(p->childOrigin());
    return point;
}

CPoint& CView::frameToLocal(CPoint& point) const {
    for (const CViewContainer* p = _parent; p; p = static_cast<const CView*>(p)->_parent) {
        const CPoint o = p->childOrigin();
        point.offset(-o.x, -o.y);
    }
    return point;
}

// ---- Tree ----------------------------------------------------------------------------

CView* CView::getParentView() const { return _parent; }

// Climbs to the topmost view and checks whether that is a frame; a frame asked for its frame
// returns itself. Once destruction of a frame has reached its base classes the cast gives null, so
// callers must check the result even for attached views.
CFrame* CView::getFrame() const {
    const CView* v = this;
    while (v->_parent)
        v = v->_parent;
    return dynamic_cast<CFrame*>(const_cast<CView*>(v));
}

// False means the view was attached already; overrides use that to avoid doing their own work
// twice.
bool CView::attached(CView* parent) {
    (void)parent;
    if (_attached)
        return false;
    _attached = true;
    // setWantsIdle() on a detached view just stores the wish, so the frame learns of it here.
    if (_wantsIdle)
        if (CFrame* frame = getFrame())
            frame->addIdleView(this);
    forEachListener([&](IViewListener* l) { l->viewAttached(this); });
    return true;
}

bool CView::removed(CView* parent) {
    (void)parent;
    if (!_attached)
        return false;
    // Needs _parent still set, since getFrame() climbs through it; CViewContainer::removeView()
    // clears the link after this call.
    if (CFrame* frame = getFrame())
        frame->onViewRemoved(this);
    _attached = false;
    forEachListener([&](IViewListener* l) { l->viewRemoved(this); });
    return true;
}

bool CView::isTypeOf(IdStringPtr name) const {
    return name && (std::strcmp(name, "CView") == 0 || std::strcmp(name, "CBaseObject") == 0);
}

// ---- Drawing -------------------------------------------------------------------------------

void CView::draw(CDrawContext* context) {
    if (_background && context)
        _background->draw(context, _size);
    setDirty(false);
}

// Draws the whole view whatever the update rectangle; the clip set by the container limits what
// shows.
void CView::drawRect(CDrawContext* context, const CRect& updateRect) {
    (void)updateRect;
    draw(context);
}

void CView::invalid() { invalidInParent(_size); }

void CView::invalidRect(const CRect& rect) { invalidInParent(rect); }

void CView::invalidInParent(const CRect& rect) {
    // The parent link and the view's state are not read on a foreign thread; the atomic flag is
    // all that is touched, and the rectangle itself is not kept.
    if (kDirtyCallAlwaysOnMainThread && !UIContext::isCurrentThread()) {
        _dirty.store(true);
        return;
    }
    if (_parent && _attached && _visible)
        _parent->invalidRect(rect);
}

// Clearing the flag asks for no redraw, which lets draw() end with setDirty(false) without
// starting another round.
void CView::setDirty(bool state) {
    _dirty.store(state);
    if (state)
        invalid();
}

void CView::setBackground(CBitmap* background) {
    if (background == _background)
        return;
    // Null is allowed and takes the bitmap away. The view keeps one reference to its current
    // bitmap and drops it here or in the destructor.
    if (background)
        background->remember();
    if (_background)
        _background->forget();
    _background = background;
    invalid();
}

void CView::setVisible(bool visible) {
    if (visible == _visible)
        return;
    // invalidInParent() ignores hidden views, so a view being hidden must ask for its redraw
    // before the flag changes, and one being shown after it.
    if (!visible)
        invalid();
    _visible = visible;
    if (visible)
        invalid();
}

void CView::setAlphaValue(float alpha) {
    // Clamped to 0 to 1: 1.5 is stored as 1 and -0.2 as 0.
    _alpha = std::max(0.f, std::min(1.f, alpha));
    invalid();
}

// ---- Mouse, wheel, keys ------------------------------------------------------------------------

CMouseEventResult CView::onMouseDown(CPoint&, const CButtonState&) { return kMouseEventNotImplemented; }
CMouseEventResult CView::onMouseUp(CPoint&, const CButtonState&) { return kMouseEventNotImplemented; }
CMouseEventResult CView::onMouseMoved(CPoint&, const CButtonState&) { return kMouseEventNotImplemented; }
CMouseEventResult CView::onMouseCancel() { return kMouseEventNotImplemented; }
CMouseEventResult CView::onMouseEntered(CPoint&, const CButtonState&) { return kMouseEventNotImplemented; }
CMouseEventResult CView::onMouseExited(CPoint&, const CButtonState&) { return kMouseEventNotImplemented; }
bool CView::onWheel(const CPoint&, const float&, const CButtonState&) { return false; }

bool CView::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                    const CButtonState& buttons) {
    // Calls the virtual form without an axis, so a subclass that overrides just that one still
    // gets the usual wheel.
    return axis == kMouseWheelAxisY && onWheel(where, distance, buttons);
}

void CView::onDragEnter(IDataPackage*, const CPoint&) {}
void CView::onDragMove(IDataPackage*, const CPoint&) {}
void CView::onDragLeave(IDataPackage*, const CPoint&) {}
bool CView::onDrop(IDataPackage*, const CPoint&) { return false; }
CView::DropAnswer CView::onDropQuery(IDataPackage*, const CPoint&) { return DropAnswer::kUnanswered; }
int32_t CView::onKeyDown(VstKeyCode&) { return -1; }
int32_t CView::onKeyUp(VstKeyCode&) { return -1; }

// Tests the mouseable area, whereas CViewContainer::getViewAt() tests the view's size; the two
// differ once a special area is set.
bool CView::hitTest(const CPoint& where, const CButtonState&) { return _mouseableArea.pointInside(where); }

// ---- Focus and idle ----------------------------------------------------------------------------------

void CView::takeFocus() {
    forEachListener([&](IViewListener* l) { l->viewTookFocus(this); });
}

void CView::looseFocus() {
    forEachListener([&](IViewListener* l) { l->viewLostFocus(this); });
}

void CView::setWantsIdle(bool wants) {
    if (wants == _wantsIdle)
        return;
    _wantsIdle = wants;
    // For a detached view the flag is enough, as attached() reads it later.
    if (!_attached)
        return;
    if (CFrame* frame = getFrame()) {
        if (wants)
            frame->addIdleView(this);
        else
            frame->removeIdleView(this);
    }
}

void CView::registerViewListener(IViewListener* listener) {
    if (listener && !isListener(listener))
        _listeners.push_back(listener);
}

void CView::unregisterViewListener(IViewListener* listener) {
    // Removing a listener that is not registered changes nothing. Notification loops run over a
    // copy, so erasing here does not disturb them.
    _listeners.erase(std::remove(_listeners.begin(), _listeners.end(), listener), _listeners.end());
}

}  // namespace VSTGUI
