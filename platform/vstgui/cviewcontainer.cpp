// Containers: children, drawing and mouse dispatch. See cviewcontainer.h.
#include "platform/vstgui/cviewcontainer.h"

#include "platform/vstgui/cbitmap.h"
#include "platform/vstgui/cdrawcontext.h"

#include <algorithm>
#include <cstring>

namespace VSTGUI {

namespace {

// Holds a reference to a view for the length of a call into it.
class Hold {
public:
    // A view may remove itself, or be removed, inside its own handler. Without this extra
    // reference that could delete the object while its method is still running.
    explicit Hold(CView* v) : v(v) { v->remember(); }
    ~Hold() { v->forget(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    CView* v;
};

}  // namespace

CViewContainer::CViewContainer(const CRect& size) : CView(size) {}

CViewContainer::~CViewContainer() {
    // The tracked view is held by a reference of its own, which must be dropped besides the ones
    // removeAll() releases.
    setMouseDownView(nullptr);
    removeAll(true);
}

bool CViewContainer::addView(CView* view) { return insertView(view, nullptr); }

bool CViewContainer::addView(CView* view, CView* before) { return insertView(view, before); }

// All checks come before any change, so after false the tree is untouched and the caller still
// owns the view. After true the container owns the caller's reference; no new one is taken. A view
// that has a parent must be removed from it first. A null before, or one that is not a child here,
// puts the view at the end.
bool CViewContainer::insertView(CView* view, CView* before) {
    if (!view || view == this || view->_parent)
        return false;
    // A container cannot go inside one of its own children.
    if (auto* c = dynamic_cast<CViewContainer*>(view))
        for (const CView* p = this; p; p = p->getParentView())
            if (p == c)
                return false;
    if (!fitsNesting(view))
        return false;
    // Most views join at the end: no search for them (a panel of many
    // children is built in linear time).
    if (before)
        _children.insert(std::find(_children.begin(), _children.end(), before), view);
    else
        _children.push_back(view);
    // Set before attached(), which finds the frame through this link. If this container is not
    // attached itself, its own attached() passes the call on to the child later.
    view->_parent = this;
    if (isAttached()) {
        view->attached(this);
        view->invalid();
    }
    return true;
}

// Checks that neither the view nor anything inside it would get more than kMaxNesting ancestors.
bool CViewContainer::fitsNesting(const CView* view) const {
    int ancestors = 0;  // of the view once added
    for (const CView* p = this; p; p = p->getParentView())
        ++ancestors;
    if (ancestors > kMaxNesting)
        return false;
    auto* c = dynamic_cast<const CViewContainer*>(view);
    // The search stops one level past what fits, which is enough to refuse. With a maximum of 10
    // and 8 ancestors the limit is 3: two levels inside the view give 10 and fit, three or more
    // give 11 and do not.
    return !c || ancestors + c->nestingBelow(kMaxNesting - ancestors + 1) <= kMaxNesting;
}

// Counts the levels of views below this container, plain views included, up to limit. An empty
// container gives 0, one holding a button 1, and one holding a container with a button 2.
int CViewContainer::nestingBelow(int limit) const {
    // Level by level, without recursion: the tree may be deep.
    std::vector<const CViewContainer*> level{this}, next;
    int levels = 0;
    while (levels < limit) {
        next.clear();
        for (const CViewContainer* container : level)
            for (CView* child : container->_children)
                if (auto* inner = dynamic_cast<const CViewContainer*>(child))
                    next.push_back(inner);
        // The level counts as soon as one container on it has a child, even a plain view, which
        // never enters next.
        bool anyChild = false;
        for (const CViewContainer* container : level)
            anyChild = anyChild || !container->_children.empty();
        if (!anyChild)
            break;
        ++levels;
        level.swap(next);
    }
    return levels;
}

namespace {

// The view among the children, searched from the last (removeAll takes them
// from the end); end() when it is none of them.
std::vector<CView*>::iterator findChild(std::vector<CView*>& children, CView* view) {
    auto it = std::find(children.rbegin(), children.rend(), view);
    // base() points one past the element a reverse iterator stands for, hence the step back. For b
    // in {a, b, c}, base() is at c and prev() gives b.
    return it == children.rend() ? children.end() : std::prev(it.base());
}

}  // namespace

bool CViewContainer::removeView(CView* view, bool withForget) {
    auto it = findChild(_children, view);
    if (it == _children.end())
        return false;
    // Drops the tracking reference first, so later moves and releases no longer go to the leaving
    // view.
    if (view == _mouseDownView)
        setMouseDownView(nullptr);
    if (view->isAttached()) {
        // The order matters: invalid() has no effect on a detached view, and removed() needs the
        // parent link to find the frame. The view therefore leaves the list and loses its parent
        // last.
        view->invalid();
        view->removed(this);
    }
    // The lists may have changed during removed().
    it = findChild(_children, view);
    if (it != _children.end())
        _children.erase(it);
    view->_parent = nullptr;
    // Without forget, the container's reference passes to the caller, who can add the view
    // elsewhere or must release it.
    if (withForget)
        view->forget();
    return true;
}

bool CViewContainer::removeAll(bool withForget) {
    // Takes whatever child is last at the moment instead of iterating, so changes to the list made
    // by listeners during a removal do no harm to the loop.
    while (!_children.empty())
        removeView(_children.back(), withForget);
    return true;
}

bool CViewContainer::sizeToFit() {
    if (_children.empty())
        return false;
    CCoord width = 0;
    CCoord height = 0;
    // Children are placed relative to the container, so the largest right and bottom edges are the
    // size needed. Children ending at (60, 30) and (40, 50) in a container at (100, 20) make it
    // reach (160, 70). The top left corner stays, and hidden children count too.
    for (const CView* v : _children) {
        width = std::max(width, v->getViewSize().right);
        height = std::max(height, v->getViewSize().bottom);
    }
    CRect size = getViewSize();
    size.right = size.left + width;
    size.bottom = size.top + height;
    setViewSize(size);
    return true;
}

bool CViewContainer::isTypeOf(IdStringPtr name) const {
    return (name && std::strcmp(name, "CViewContainer") == 0) || CView::isTypeOf(name);
}

// Compares pointers without touching the view, so the mouse and wheel loops can ask it about a
// view from their copy of the list that may have been deleted meanwhile.
bool CViewContainer::isChild(const CView* view) const {
    // From the last: removeAll asks for each child from the end.
    return std::find(_children.rbegin(), _children.rend(), view) != _children.rend();
}

bool CViewContainer::isChild(const CView* view, bool deep) const {
    if (!deep)
        return isChild(view);
    // Climbs from the view instead of searching the tree, so the cost is its depth. The climb
    // starts at its parent: a container is not its own child, and null gives false.
    for (const CView* p = view ? view->getParentView() : nullptr; p; p = p->getParentView())
        if (p == this)
            return true;
    return false;
}

// The point is in this container's parent's coordinates, like that of a mouse event. Children are
// tried from the last, which is drawn on top. A hidden child, or a mouse-disabled one when that
// matters, is skipped with everything inside it.
CView* CViewContainer::getViewAt(const CPoint& where, bool deep, bool mustBeMouseEnabled) const {
    const CPoint o = childOrigin();
    const CPoint local(where.x - o.x, where.y - o.y);
    for (auto it = _children.rbegin(); it != _children.rend(); ++it) {
        CView* v = *it;
        if (!v->isVisible() || (mustBeMouseEnabled && !v->getMouseEnabled()))
            continue;
        if (!v->getViewSize().pointInside(local))
            continue;
        if (deep)
            if (auto* c = dynamic_cast<CViewContainer*>(v))
                if (CView* inner = c->getViewAt(local, true, mustBeMouseEnabled))
                    return inner;
        // Also reached when a deep search finds nothing inside a container: the container itself
        // is then the answer.
        return v;
    }
    return nullptr;
}

void CViewContainer::setBackgroundColor(const CColor& color) {
    if (color != _backgroundColor) {
        _backgroundColor = color;
        invalid();
    }
}

// The tracked view is kept alive by its own reference. The old one is released last, when the
// member already holds its new value, because forget() may delete the view and run code that comes
// back here.
void CViewContainer::setMouseDownView(CView* view) {
    if (view == _mouseDownView)
        return;
    if (view)
        view->remember();
    CView* old = _mouseDownView;
    _mouseDownView = view;
    if (old)
        old->forget();
}

// ---- Drawing ------------------------------------------------------------------------------------

void CViewContainer::drawBackgroundRect(CDrawContext* context, const CRect& localRect) {
    // Local coordinates start at (0, 0) in the container. The colour fills just the part to be
    // redrawn, while the bitmap is given the whole area and relies on the clip set by drawRect().
    const CRect all(CPoint(0, 0), getViewSize().getSize());
    if (_backgroundColor.alpha > 0) {
        context->setFillColor(_backgroundColor);
        CRect r = localRect;
        context->drawRect(r.bound(all), kDrawFilled);
    }
    if (getBackground())
        getBackground()->draw(context, all);
}

void CViewContainer::draw(CDrawContext* context) { drawRect(context, getViewSize()); }

void CViewContainer::drawRect(CDrawContext* context, const CRect& updateRect) {
    if (!context)
        return;
    const CPoint o = childOrigin();
    CRect local = updateRect;
    // The update rectangle arrives in the parent's coordinates; the clip and the children need it
    // in the container's own.
    local.offset(-o.x, -o.y);

    context->saveGlobalState();
    CDrawContext::Transform t(*context, CGraphicsTransform().translate(o.x, o.y));
    CRect oldClip;
    context->getClipRect(oldClip);
    CRect clip = local;
    clip.bound(oldClip);
    // Limits drawing to the container's own area as its children see it. With the corner at (10,
    // 10) and a child origin of (10, -40), that area starts at (0, 50); when the origin is the
    // corner, the shift is zero.
    clip.bound(CRect(CPoint(0, 0), getViewSize().getSize()).offset(getViewSize().getTopLeft() - o));
    context->setClipRect(clip);
    drawBackgroundRect(context, clip);

    // A child may change the list while it draws: iterate over a copy.
    const std::vector<CView*> children = _children;
    for (CView* v : children) {
        if (!v->isVisible() || !isChild(v) || !v->checkUpdate(clip))
            continue;
        Hold hold(v);
        CRect childClip = v->getViewSize();
        childClip.bound(clip);
        context->setClipRect(childClip);
        const float alpha = context->getGlobalAlpha();
        // Alpha multiplies down the tree: a view at 0.5 inside a container at 0.5 is drawn at
        // 0.25. The old value is put back after each child so that siblings do not inherit it.
        context->setGlobalAlpha(alpha * v->getAlphaValue());
        v->drawRect(context, childClip);
        context->setGlobalAlpha(alpha);
    }
    context->setClipRect(clip);
    context->restoreGlobalState();
    setDirty(false);
}

// Turns a child's request into one in the parent's coordinates, which climbs on from container to
// container. In a container from (100, 50) to (110, 80), the rectangle (5, 5, 20, 20) becomes
// (105, 55, 120, 70) and is cut to (105, 55, 110, 70). CView::invalid() does not come through
// here, since the container's own size is already in the parent's coordinates.
void CViewContainer::invalidRect(const CRect& rect) {
    if (!isAttached() || !isVisible())
        return;
    CRect r = rect;
    const CPoint o = childOrigin();
    r.offset(o.x, o.y);
    // Nothing outside the container shows.
    r.bound(getViewSize());
    if (!r.isEmpty())
        CView::invalidRect(r);
}

bool CViewContainer::attached(CView* parent) {
    // The container is marked attached before its children, so a view added during the loop is
    // attached by insertView() and, not being in the copy, is not visited here.
    if (!CView::attached(parent))
        return false;
    const std::vector<CView*> children = _children;
    for (CView* v : children)
        if (isChild(v))
            v->attached(this);
    return true;
}

bool CViewContainer::removed(CView* parent) {
    // Checked here as well as in CView::removed(), which runs last: the children must leave while
    // this container is still attached.
    if (!isAttached())
        return false;
    setMouseDownView(nullptr);
    const std::vector<CView*> children = _children;
    for (CView* v : children)
        if (isChild(v))
            v->removed(this);
    return CView::removed(parent);
}

// ---- Mouse --------------------------------------------------------------------------------------------

CMouseEventResult CViewContainer::onMouseDown(CPoint& where, const CButtonState& buttons) {
    const CPoint o = childOrigin();
    const std::vector<CView*> children = _children;
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CView* v = *it;
        // Made anew for each child, because onMouseDown() takes the point by reference and may
        // change it.
        CPoint local(where.x - o.x, where.y - o.y);
        if (!isChild(v) || !v->isVisible() || !v->getMouseEnabled() || !v->hitTest(local, buttons))
            continue;
        Hold hold(v);
        const CMouseEventResult result = v->onMouseDown(local, buttons);
        // A view that declines the press lets the ones below it have a try.
        if (result == kMouseEventNotHandled || result == kMouseEventNotImplemented)
            continue;
        // A view that removed itself during the call gets no more events.
        if (result == kMouseEventHandled && isChild(v))
            setMouseDownView(v);
        // Since kMouseEventHandled is passed up, each container on the way tracks its own direct
        // child, and moves and the release later follow the same path down. Other accepting
        // answers end the search without tracking.
        return result;
    }
    return kMouseEventNotHandled;
}

CMouseEventResult CViewContainer::onMouseUp(CPoint& where, const CButtonState& buttons) {
    CView* v = _mouseDownView;
    if (!v)
        return kMouseEventNotHandled;
    // Taken before the tracking reference is dropped, which might be the last one. Tracking ends
    // before the call, so a handler that starts something new is not undone afterwards.
    Hold hold(v);
    setMouseDownView(nullptr);
    const CPoint o = childOrigin();
    CPoint local(where.x - o.x, where.y - o.y);
    return v->onMouseUp(local, buttons);
}

CMouseEventResult CViewContainer::onMouseMoved(CPoint& where, const CButtonState& buttons) {
    CView* v = _mouseDownView;
    if (!v)
        return kMouseEventNotHandled;
    Hold hold(v);
    const CPoint o = childOrigin();
    CPoint local(where.x - o.x, where.y - o.y);
    // There is no hit test: the tracked view gets moves even when the mouse has left its area.
    const CMouseEventResult result = v->onMouseMoved(local, buttons);
    // The handler may have changed the tracked view itself; a newer one must not be cleared on the
    // old one's answer.
    if (result == kMouseMoveEventHandledButDontNeedMoreEvents && v == _mouseDownView)
        setMouseDownView(nullptr);
    return result;
}

CMouseEventResult CViewContainer::onMouseCancel() {
    CView* v = _mouseDownView;
    if (!v)
        return kMouseEventNotHandled;
    Hold hold(v);
    // Cleared before the call, so a cancel that leads back here finds nothing to cancel.
    setMouseDownView(nullptr);
    return v->onMouseCancel();
}

bool CViewContainer::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                             const CButtonState& buttons) {
    // The usual wheel takes the form without an axis, which subclasses may
    // have taken over; sideways scrolling goes to the children here.
    if (axis == kMouseWheelAxisY)
        return onWheel(where, distance, buttons);
    const CPoint o = childOrigin();
    const CPoint local(where.x - o.x, where.y - o.y);
    const std::vector<CView*> children = _children;
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CView* v = *it;
        if (!isChild(v) || !v->isVisible() || !v->getMouseEnabled() || !v->hitTest(local, buttons))
            continue;
        Hold hold(v);
        // Passes the axis along, so a nested container repeats this search for its own children; a
        // child that does not use the wheel leaves it to the one below.
        if (v->onWheel(local, axis, distance, buttons))
            return true;
    }
    return false;
}

bool CViewContainer::onWheel(const CPoint& where, const float& distance, const CButtonState& buttons) {
    const CPoint o = childOrigin();
    const CPoint local(where.x - o.x, where.y - o.y);
    const std::vector<CView*> children = _children;
    // The wheel is not tracked: each event looks for its view afresh, from the topmost child down,
    // and stops at the first that uses it. One point serves all children here, as they receive it
    // as const.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CView* v = *it;
        if (!isChild(v) || !v->isVisible() || !v->getMouseEnabled() || !v->hitTest(local, buttons))
            continue;
        Hold hold(v);
        if (v->onWheel(local, distance, buttons))
            return true;
    }
    return false;
}

// ---- Focus ----------------------------------------------------------------------------------------------------

void CViewContainer::collectFocusables(std::vector<CView*>& out) const {
    // The order of the children is the focus order, depth first: a container that wants focus
    // comes before its contents. A hidden container leaves out everything inside it.
    for (CView* v : _children) {
        if (!v->isVisible())
            continue;
        if (v->wantsFocus())
            out.push_back(v);
        if (auto* c = dynamic_cast<CViewContainer*>(v))
            c->collectFocusables(out);
    }
}

// Moves one step through the focus order and wraps around. With A, B and C, C is followed by A; in
// reverse the list is C, B, A, so A is followed by C. A current view that is null or not in the
// list gives the first entry, which in reverse is the last view, and a single focusable view
// follows itself.
CView* CViewContainer::nextFocusView(CView* current, bool reverse) const {
    std::vector<CView*> all;
    collectFocusables(all);
    if (all.empty())
        return nullptr;
    if (reverse)
        std::reverse(all.begin(), all.end());
    auto it = std::find(all.begin(), all.end(), current);
    if (it == all.end())
        return all.front();
    ++it;
    return it == all.end() ? all.front() : *it;
}

}  // namespace VSTGUI
