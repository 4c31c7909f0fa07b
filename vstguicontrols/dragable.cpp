// Drag gesture, drag box and drop targets. See dragable.h.
#include "vstguicontrols/dragable.h"

#include "platform/vstgui/cframe.h"
#include "vstguicontrols/controls/dragBox.h"

#include <vector>

namespace Corvane {

namespace {

// Takes a drag box out of its parent container, which releases it.
void takeOutOfTree(VSTGUI::CView* box) {
    if (auto* parent = dynamic_cast<VSTGUI::CViewContainer*>(box->getParentView())) {
        parent->removeView(box, true);
        parent->invalid();
    }
}

// The deepest visible view under `where` (coordinates of the children of
// `container`), passing over drag boxes: the box follows the pointer, so it
// would otherwise hide every view it is dragged over.
VSTGUI::CView* deepestViewAt(const VSTGUI::CViewContainer* container, const VSTGUI::CPoint& where) {
    // Child rectangles are relative to the container's origin: with origin (100, 50), the point
    // (130, 70) is tested as (30, 20), and inner containers subtract their own origin in turn.
    const VSTGUI::CPoint o = container->childOrigin();
    const VSTGUI::CPoint local(where.x - o.x, where.y - o.y);
    // Later children lie on top of earlier ones, so the search runs backwards and stops at the
    // topmost hit.
    for (std::size_t i = container->getNbViews(); i-- > 0;) {
        VSTGUI::CView* v = container->getView(i);
        if (!v->isVisible() || !v->getViewSize().pointInside(local) || dynamic_cast<DragBox*>(v))
            continue;
        if (auto* c = dynamic_cast<VSTGUI::CViewContainer*>(v))
            if (VSTGUI::CView* inner = deepestViewAt(c, local))
                return inner;
        // A container with no matching child at the point is itself the answer.
        return v;
    }
    return nullptr;
}

VSTGUI::CView* viewUnder(const VSTGUI::CView* source, VSTGUI::CPoint& where) {
    if (!source)
        return nullptr;
    // The caller's point is rewritten to frame coordinates here; the tracker methods and
    // _onMouseMoved count on that when they pass it on.
    source->localToFrame(where);
    VSTGUI::CFrame* frame = source->getFrame();
    return frame ? deepestViewAt(frame, where) : nullptr;
}

// The first view from v outward that takes drops now.
VSTGUI::CView* dropTargetFrom(VSTGUI::CView* v) {
    for (; v; v = v->getParentView()) {
        auto* dropable = dynamic_cast<IDropable*>(v);
        if (dropable && dropable->acceptDrop())
            return v;
    }
    return nullptr;
}

// Holds a reference to a view for the length of a call that may release it.
class Hold {
public:
    explicit Hold(VSTGUI::CView* v) : v(v) {
        if (v)
            v->remember();
    }
    ~Hold() {
        if (v)
            v->forget();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    VSTGUI::CView* v;
};

}  // namespace

// ---- Drop targets ----------------------------------------------------------------------------

DropTargetTracker::~DropTargetTracker() { setCurrentTarget(nullptr); }

void DropTargetTracker::setCurrentTarget(VSTGUI::CView* target) {
    if (target == currentTarget)
        return;
    // The new target is held before the old one is released, and currentTarget changes before that
    // release, so code run by the old view's destruction does not find the old pointer there.
    if (target)
        target->remember();
    VSTGUI::CView* old = currentTarget;
    currentTarget = target;
    if (old)
        old->forget();
}

VSTGUI::CView* DropTargetTracker::getViewAt(const VSTGUI::CView* source, VSTGUI::CPoint& where, bool) const {
    return viewUnder(source, where);
}

VSTGUI::CView* DropTargetTracker::getDropTargetAt(const VSTGUI::CView* source, VSTGUI::CPoint& where, bool) const {
    return dropTargetFrom(viewUnder(source, where));
}

void DropTargetTracker::sendMouseMoveToTarget(const VSTGUI::CView* source, VSTGUI::CPoint& where,
                                              VSTGUI::IDataPackage* data) {
    VSTGUI::CView* target = getDropTargetAt(source, where);
    // A target gets onDragEnter first, then onDragMove while the pointer stays on it, then
    // onDragLeave when another target or none is found.
    if (target && target == currentTarget) {
        Hold hold(target);
        target->onDragMove(data, where);
        return;
    }
    if (currentTarget) {
        VSTGUI::CView* old = currentTarget;
        // Clearing the target gives up the tracker's reference, so Hold keeps the old view alive
        // through onDragLeave.
        Hold hold(old);
        setCurrentTarget(nullptr);
        old->onDragLeave(data, where);
    }
    // The dragged view is not entered as its own target.
    if (target == source)
        return;
    setCurrentTarget(target);
    if (target) {
        Hold hold(target);
        target->onDragEnter(data, where);
    }
}

void DropTargetTracker::sendMouseUpToTarget(const VSTGUI::CView* source, VSTGUI::CPoint& where,
                                            VSTGUI::IDataPackage* data) {
    setCurrentTarget(nullptr);
    VSTGUI::CView* v = viewUnder(source, where);
    // The chain is taken before the first offer: a view may leave the tree
    // while it handles the drop.
    std::vector<VSTGUI::CView*> chain;
    for (; v; v = v->getParentView())
        chain.push_back(v);
    for (VSTGUI::CView* view : chain)
        view->remember();
    for (VSTGUI::CView* view : chain) {
        // Views that are not IDropable are offered the drop as well; only an IDropable that
        // declines is passed over. The first onDrop that answers true ends the walk outward.
        auto* dropable = dynamic_cast<IDropable*>(view);
        if (dropable && !dropable->acceptDrop())
            continue;
        if (view->onDrop(data, where))
            break;
    }
    for (VSTGUI::CView* view : chain)
        view->forget();
}

// ---- Drag gesture --------------------------------------------------------------------------------

IDragable::~IDragable() {
    // The frame noted at registration is used, so the dragged view need not be asked while this
    // object is being destroyed.
    if (hookFrame)
        hookFrame->unregisterKeyboardHook(this);
    removeDragBox();
}

bool IDragable::isDragButton(const VSTGUI::CButtonState& buttons) const {
    return (buttons & VSTGUI::kLButton) || (buttons & VSTGUI::kRButton);
}

// Answering 1 marks the key as used, so keys go no further while the hook is registered.
int32_t IDragable::onKeyDown(const VstKeyCode&, VSTGUI::CFrame*) { return 1; }

int32_t IDragable::onKeyUp(const VstKeyCode&, VSTGUI::CFrame*) { return 1; }

void IDragable::registerKeyboardHook() {
    if (!watchKeysDuringDrag())
        return;
    VSTGUI::CView* view = getDraggedView();
    VSTGUI::CFrame* frame = view ? view->getFrame() : nullptr;
    if (!frame)
        return;
    if (hookFrame && hookFrame != frame)
        hookFrame->unregisterKeyboardHook(this);
    frame->registerKeyboardHook(this);
    hookFrame = frame;
}

void IDragable::unregisterKeyboardHook() {
    if (!watchKeysDuringDrag())
        return;
    VSTGUI::CView* view = getDraggedView();
    VSTGUI::CFrame* frame = view ? view->getFrame() : nullptr;
    if (!frame)
        return;
    frame->unregisterKeyboardHook(this);
    if (hookFrame == frame)
        hookFrame = nullptr;
}

VSTGUI::CMouseEventResult IDragable::_onMouseDown(const VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) {
    if (!canBeDragged() || !isDragButton(buttons))
        return VSTGUI::kMouseEventNotHandled;
    // A press only records where and how it began; _onMouseMoved decides whether it becomes a
    // drag.
    dragging = false;
    setCurrentTarget(nullptr);
    mouseDownPoint = where;
    mouseDownButtons = buttons;
    return VSTGUI::kMouseEventHandled;
}

VSTGUI::CMouseEventResult IDragable::_onMouseMoved(const VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) {
    if (!isDragButton(buttons))
        return VSTGUI::kMouseEventHandled;
    VSTGUI::CView* view = getDraggedView();
    if (dragging) {
        VSTGUI::CPoint p = where;
        // sendMouseMoveToTarget turns p into frame coordinates, which moveDragBox needs because
        // the box is a child of the frame.
        sendMouseMoveToTarget(view, p, this);
        if (dragBox)
            moveDragBox(dragBox, p);
        return VSTGUI::kMouseEventHandled;
    }
    if (buttons != mouseDownButtons()) {
        // Another button or modifier joined before the drag started: the
        // press ends here, through the frame (in frame coordinates).
        if (VSTGUI::CFrame* frame = view ? view->getFrame() : nullptr) {
            VSTGUI::CPoint p = mouseDownPoint;
            view->localToFrame(p);
            // A copy is passed because _onMouseUp resets mouseDownButtons, which would otherwise
            // change the argument during the call.
            const VSTGUI::CButtonState b = mouseDownButtons;
            frame->onMouseUp(p, b);
        }
        return VSTGUI::kMouseEventHandled;
    }
    const double dx = where.x - mouseDownPoint.x;
    const double dy = where.y - mouseDownPoint.y;
    // The pointer must travel more than 2 pixels: an offset of (2, 0) gives 4 and stays a click,
    // (2, 1) gives 5 and starts the drag.
    if (dx * dx + dy * dy <= 4.0)
        return VSTGUI::kMouseEventHandled;
    registerKeyboardHook();
    onDragStart(where, buttons);
    // The starting move itself is not sent to drop targets; the search for one begins with the
    // next move.
    dragging = true;
    VSTGUI::CRect rect;
    std::string text;
    if (getDragBoxDescription(rect, text)) {
        // One reference belongs to the frame and another is taken here, so dragBox stays valid
        // even if the frame drops the box; removeDragBox gives it back.
        dragBox = createDragBox(rect, where, text);
        if (dragBox)
            dragBox->remember();
    }
    return VSTGUI::kMouseEventHandled;
}

VSTGUI::CMouseEventResult IDragable::_onMouseUp(const VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) {
    // The box goes before the canBeDragged test, so the early return does not leave it on screen.
    if (dragging)
        removeDragBox();
    if (!canBeDragged())
        return VSTGUI::kMouseEventNotHandled;
    if (dragging) {
        unregisterKeyboardHook();
        // The source hears of the end before any view is offered the drop.
        onDragEnd(where, buttons);
        VSTGUI::CPoint p = where;
        sendMouseUpToTarget(getDraggedView(), p, this);
        setCurrentTarget(nullptr);
    }
    mouseDownButtons = 0;
    dragging = false;
    onMouseUpDone();
    return VSTGUI::kMouseEventHandled;
}

VSTGUI::CView* IDragable::createDragBox(const VSTGUI::CRect& rect, const VSTGUI::CPoint& where,
                                        const std::string& text) {
    VSTGUI::CView* view = getDraggedView();
    VSTGUI::CFrame* frame = view ? view->getFrame() : nullptr;
    if (!frame)
        return nullptr;
    VSTGUI::CPoint p = where;
    view->localToFrame(p);
    // Only the size of rect counts: 80 by 20 with the pointer at (100, 50) gives (100, 50, 180,
    // 70). getDragBoxOffset applies from the first moveDragBox on.
    VSTGUI::CRect r(p.x, p.y, p.x + rect.getWidth(), p.y + rect.getHeight());
    auto* box = new DragBox(r, text);
    if (!frame->addView(box)) {
        // A refused box still has the reference it was created with, which is given up here.
        box->forget();
        return nullptr;
    }
    return box;
}

VSTGUI::CPoint IDragable::getDragBoxOffset(const VSTGUI::CRect&) const { return VSTGUI::CPoint(0, 0); }

void IDragable::moveDragBox(VSTGUI::CView* box, const VSTGUI::CPoint& where) {
    // Invalidating on both sides of the move repaints the area left behind and the new one.
    box->invalid();
    VSTGUI::CRect r = box->getViewSize();
    const VSTGUI::CPoint d = getDragBoxOffset(r);
    const double w = r.getWidth(), h = r.getHeight();
    r.left = where.x + d.x;
    r.top = where.y + d.y;
    r.right = r.left + w;
    r.bottom = r.top + h;
    box->setViewSize(r, true);
    box->invalid();
}

void IDragable::removeDragBox() {
    if (!dragBox)
        return;
    VSTGUI::CView* box = dragBox;
    // The member is cleared first, so a call that comes back here during the removal finds nothing
    // to do.
    dragBox = nullptr;
    takeOutOfTree(box);
    box->forget();
}

}  // namespace Corvane
