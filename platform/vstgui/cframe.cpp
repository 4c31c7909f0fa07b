// The frame. See cframe.h.
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/idatapackage.h"

#include "platform/vstgui/animation.h"

#include "platform/vstgui/cbitmap.h"
#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/platformframes.h"
#include "platform/vstgui/uicontext.h"
#include "platform/vstgui/usergesture.h"

#include <algorithm>
#include <cstring>

namespace VSTGUI {

namespace {

// Holds one reference for as long as a scope lasts, so that an object whose callback drops the
// last other reference stays alive until the scope ends. A null object is accepted and nothing is
// done for it.
class Hold {
public:
    explicit Hold(CBaseObject* o) : o(o) {
        if (o)
            o->remember();
    }
    ~Hold() {
        if (o)
            o->forget();
    }
    // A copy would give back a second time the reference that was taken once.
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    CBaseObject* o;
};

constexpr unsigned char kVirtualKeyTab = VKEY_TAB;

}  // namespace

CFrame::CFrame(const CRect& size, VSTGUIEditorInterface* editor) : CViewContainer(size), editor(editor) {
    // The frame is the root of its tree: views added to it are in a window's
    // tree from then on.
    _attached = true;
}

// The mouse views and the drag view hold references, so those are given back first, and without
// exit calls, since a view should not be called about a frame that is going away. focusView is a
// plain pointer; it is emptied before removeAll() so that onViewRemoved() finds no focus view to
// call looseFocus() on.
CFrame::~CFrame() {
    clearMouseViews(mouseLocation, mouseButtons, false);
    setDragView(nullptr);
    setModalView(nullptr);
    focusView = nullptr;
    removeAll(true);
    // After the views: views leaving the tree stop their own animations.
    if (animator)
        animator->forget();
    animator = nullptr;
    // Deleted after the views are gone: setCursor() and invalidRect() calls made while they are
    // removed still reach a live platform frame.
    delete platformFrame;
    platformFrame = nullptr;
}

// A frame has at most one platform frame, so a second open() fails until close() has run. For the
// offscreen type `parent` is not used. When creation fails platformFrame stays null and open() may
// be tried again.
bool CFrame::open(void* parent, PlatformType type) {
    if (platformFrame)
        return false;
    if (type == PlatformType::kOffscreen)
        platformFrame = createOffscreenPlatformFrame(this);
    else
        platformFrame = createX11PlatformFrame(this, parent);
    if (!platformFrame)
        return false;
    invalid();
    return true;
}

void CFrame::close() {
    // A menu open on this frame goes with it (its owner hears it dismissed).
    dismissX11PopupMenus(this);
    clearMouseViews(mouseLocation, mouseButtons, false);
    setDragView(nullptr);
    delete platformFrame;
    platformFrame = nullptr;
    // Gives up a reference to the frame itself. If it was the last one the frame is deleted here,
    // so no member may be touched after this line, and a caller without a reference of its own
    // must not use the pointer again.
    forget();
}

// ---- Modal view, focus, cursor -----------------------------------------------------------

bool CFrame::setModalView(CView* view) {
    // One modal view at a time: the present one must be ended with null before another is set.
    // Passing the same view again fails here too, so the equality test below is only reached with
    // both null. No reference is taken; onViewRemoved() empties the pointer when the view leaves
    // the tree.
    if (view && modalView)
        return false;
    if (view == modalView)
        return true;
    // A press in progress ends: the modal view takes every click from now on.
    onMouseCancel();
    modalView = view;
    // Done after modalView is set, so an onMouseExited() handler that asks the frame already meets
    // the new state. The next checkMouseViews() builds the hover list again under the new rule.
    clearMouseViews(mouseLocation, mouseButtons, true);
    return true;
}

void CFrame::setFocusView(CView* view) {
    if (view == focusView)
        return;
    CView* old = focusView;
    // Stored before either view is called, because looseFocus() may move the focus itself. Going
    // from A to B, if A's looseFocus() sets C, the nested call makes C the focus view; the test
    // below then finds C instead of B and takeFocus() is not called on B.
    focusView = view;
    if (old) {
        Hold hold(old);
        old->looseFocus();
    }
    if (focusView == view && view) {
        Hold hold(view);
        view->takeFocus();
    }
}

bool CFrame::advanceNextFocusView(CView* oldFocus, bool reverse) {
    CViewContainer* root = this;
    // With a modal view the search stays inside it. One that is not a container has no children to
    // walk through, so it is itself the only candidate.
    if (modalView) {
        root = dynamic_cast<CViewContainer*>(modalView);
        if (!root) {
            setFocusView(modalView->wantsFocus() ? modalView : nullptr);
            return focusView != nullptr;
        }
    }
    CView* next = root->nextFocusView(oldFocus, reverse);
    // A null result is passed on as well: when no view follows, the focus is cleared and the
    // answer is false.
    setFocusView(next);
    return next != nullptr;
}

void CFrame::setCursor(CCursorType type) {
    cursor = type;
    if (platformFrame)
        platformFrame->setCursor(type);
}

// Made on first use. The frame keeps the reference and its destructor gives it back, so callers
// must not forget() what they get here.
Animation::Animator* CFrame::getAnimator() {
    if (!animator)
        animator = new Animation::Animator();
    return animator;
}

// ---- Keyboard hooks ----------------------------------------------------------------------------

void CFrame::registerKeyboardHook(IKeyboardHook* hook) {
    // Null and repeated hooks are ignored, so a hook is asked once per key. The list holds plain
    // pointers: a hook must be unregistered before it is destroyed.
    if (hook && std::find(keyboardHooks.begin(), keyboardHooks.end(), hook) == keyboardHooks.end())
        keyboardHooks.push_back(hook);
}

void CFrame::unregisterKeyboardHook(IKeyboardHook* hook) {
    keyboardHooks.erase(std::remove(keyboardHooks.begin(), keyboardHooks.end(), hook), keyboardHooks.end());
}

// ---- Mouse views -------------------------------------------------------------------------------

std::vector<CView*> CFrame::viewsUnder(const CPoint& where) const {
    // Filled from the outermost view to the deepest one; the frame itself is not in it. Callers
    // rely on that order: back() is the deepest view.
    std::vector<CView*> chain;
    const CViewContainer* container = this;
    CPoint p = where;  // in the coordinates of the current container's children
    if (modalView) {
        // A point outside the modal view, or a hidden modal view, gives an empty chain, so the
        // views behind it get neither hover calls nor drops.
        if (!modalView->isVisible() || !modalView->getViewSize().pointInside(p))
            return chain;
        chain.push_back(modalView);
        container = dynamic_cast<const CViewContainer*>(modalView);
        if (container)
            p.offset(-container->childOrigin().x, -container->childOrigin().y);
    }
    while (container) {
        CView* v = nullptr;
        const auto n = container->getNbViews();
        // Runs from the last child to the first, so of two overlapping siblings the later one
        // wins. The test decrements before the body runs: with n = 3 the indexes are 2, 1, 0, and
        // with n = 0 the body is not entered.
        for (std::size_t i = n; i-- > 0;) {
            CView* c = container->getView(i);
            if (c->isVisible() && c->getMouseEnabled() && c->getViewSize().pointInside(p)) {
                v = c;
                break;
            }
        }
        if (!v)
            break;
        chain.push_back(v);
        container = dynamic_cast<const CViewContainer*>(v);
        // Moves the point into the coordinates of the next level. With a child origin of (100,
        // 50), the point (130, 70) becomes (30, 20).
        if (container)
            p.offset(-container->childOrigin().x, -container->childOrigin().y);
    }
    return chain;
}

void CFrame::checkMouseViews(const CPoint& where, const CButtonState& buttons) {
    // Compares the views now under the mouse with those in mouseViews. If the list held A and B
    // and the mouse is now over A and C, B gets onMouseExited(), then C gets onMouseEntered(), and
    // A hears nothing.
    const std::vector<CView*> now = viewsUnder(where);
    // Views that the mouse left, deepest first.
    const std::vector<CView*> before = mouseViews;
    for (auto it = before.rbegin(); it != before.rend(); ++it) {
        CView* v = *it;
        if (std::find(now.begin(), now.end(), v) != now.end())
            continue;
        // Taken off the list before the call: if the handler removes this view from the tree,
        // onViewRemoved() no longer finds it and does not give back its reference too. That
        // reference is released after the call.
        mouseViews.erase(std::remove(mouseViews.begin(), mouseViews.end(), v), mouseViews.end());
        CPoint p = where;
        v->frameToLocal(p);
        v->onMouseExited(p, buttons);
        v->forget();
    }
    // Views it came over, outermost first.
    for (CView* v : now) {
        if (std::find(mouseViews.begin(), mouseViews.end(), v) != mouseViews.end())
            continue;
        // An earlier call may have removed it.
        if (!isChild(v, true))
            continue;
        // This reference belongs to the entry in mouseViews. Whoever takes the entry out, here, in
        // clearMouseViews() or in onViewRemoved(), must give it back exactly once.
        v->remember();
        mouseViews.push_back(v);
        CPoint p = where;
        v->frameToLocal(p);
        v->onMouseEntered(p, buttons);
    }
}

void CFrame::clearMouseViews(const CPoint& where, const CButtonState& buttons, bool callExit) {
    // The list is looked at afresh on each round and the entry is popped before the call, so a
    // handler may change the list. Views go from the back, deepest first.
    while (!mouseViews.empty()) {
        CView* v = mouseViews.back();
        mouseViews.pop_back();
        if (callExit) {
            CPoint p = where;
            v->frameToLocal(p);
            v->onMouseExited(p, buttons);
        }
        v->forget();
    }
}

// ---- Platform entry points ----------------------------------------------------------------------------

CMouseEventResult CFrame::platformOnMouseDown(CPoint& where, const CButtonState& buttons) {
    const UserGesture::Scope gesture;
    // A handler may call close(), which gives up a reference to the frame; this one keeps the
    // frame alive until the call returns. The other platform entry points do the same.
    Hold hold(this);
    // Kept for later calls that come without a mouse event, such as setModalView() or close(),
    // which pass them to clearMouseViews().
    mouseLocation = where;
    mouseButtons = buttons;
    return onMouseDown(where, buttons);
}

CMouseEventResult CFrame::platformOnMouseMoved(CPoint& where, const CButtonState& buttons) {
    Hold hold(this);
    mouseLocation = where;
    mouseButtons = buttons;
    const CMouseEventResult result = onMouseMoved(where, buttons);
    // While a view has the mouse down the hover list is frozen, so dragging out of a knob sends no
    // exit call. platformOnMouseUp() brings the list up to date.
    if (!getMouseDownView())
        checkMouseViews(where, buttons);
    return result;
}

CMouseEventResult CFrame::platformOnMouseUp(CPoint& where, const CButtonState& buttons) {
    const UserGesture::Scope gesture;
    Hold hold(this);
    mouseLocation = where;
    // onMouseUp() still gets the full `buttons`. Only the modifiers are stored, so the exit and
    // enter calls that follow the release report no pressed button.
    mouseButtons = CButtonState(buttons.getModifierState());
    const CMouseEventResult result = onMouseUp(where, buttons);
    checkMouseViews(where, mouseButtons);
    return result;
}

CMouseEventResult CFrame::platformOnMouseExited(CPoint& where, const CButtonState& buttons) {
    Hold hold(this);
    // During a press the mouse may leave the window and come back, so the hover views are kept
    // until the release.
    if (!getMouseDownView())
        clearMouseViews(where, buttons, true);
    return kMouseEventHandled;
}

void CFrame::setDragView(CView* view) {
    // The new reference is taken before the old one is given back; setting the same view again
    // could otherwise destroy it in between.
    if (view)
        view->remember();
    if (dragView)
        dragView->forget();
    dragView = view;
}

void CFrame::platformOnDragMove(IDataPackage* drag, const CPoint& where) {
    Hold hold(this);
    const std::vector<CView*> chain = viewsUnder(where);
    CView* now = chain.empty() ? nullptr : chain.back();
    // Only the deepest view under the mouse hears of a drag. Moving from A to B gives A
    // onDragLeave() and B onDragEnter(); the next move over B gives onDragMove(). The first move
    // of a drag has no dragView yet and so arrives as an enter.
    if (now && now == dragView) {
        Hold holdView(now);
        now->onDragMove(drag, where);
        return;
    }
    platformOnDragLeave(drag, where);
    if (!now)
        return;
    setDragView(now);
    Hold holdView(now);
    now->onDragEnter(drag, where);
}

void CFrame::platformOnDragLeave(IDataPackage* drag, const CPoint& where) {
    if (!dragView)
        return;
    Hold hold(this);
    CView* old = dragView;
    // setDragView(nullptr) gives back the frame's reference, so this one must keep the view alive
    // for onDragLeave(). dragView is emptied first so that a nested call does not send a second
    // leave.
    Hold holdView(old);
    setDragView(nullptr);
    old->onDragLeave(drag, where);
}

bool CFrame::platformOnDrop(IDataPackage* drag, const CPoint& where) {
    if (!drag)
        return false;
    Hold hold(this);
    Hold holdData(drag);
    // The user's own drop: its files are theirs to hand over.
    const UserDrop handedOver(drag);
    // The drag ends for the hovered view before the drop is offered, so a view gets onDragLeave()
    // first and onDrop() after it.
    platformOnDragLeave(drag, where);
    std::vector<CView*> chain = viewsUnder(where);
    for (CView* v : chain)
        v->remember();
    bool taken = false;
    // Cleared before the views are asked and again afterwards, so only a refusal made during this
    // drop counts. A refusal turns the answer into false even when a view took the drop.
    dropRefused = false;
    // Offered from the outermost view inwards, and the first one that takes it ends the search.
    // The references taken above keep the rest of the chain valid if a handler removes views.
    for (CView* v : chain)
        if (v->onDrop(drag, where)) {
            taken = true;
            break;
        }
    for (CView* v : chain)
        v->forget();
    const bool refused = dropRefused;
    dropRefused = false;
    return taken && !refused;
}

bool CFrame::platformWouldTakeDrop(IDataPackage* drag, const CPoint& where) {
    if (!drag)
        return false;
    Hold hold(this);
    Hold holdData(drag);
    std::vector<CView*> chain = viewsUnder(where);
    for (CView* v : chain)
        v->remember();
    CView::DropAnswer answer = CView::DropAnswer::kUnanswered;
    // Asks in the same order as platformOnDrop(). The first view with a definite answer decides,
    // also when that answer is no; if none answers, the result is false. No enter, leave or drop
    // call is made, and dragView stays as it is.
    for (CView* v : chain) {
        answer = v->onDropQuery(drag, where);
        if (answer != CView::DropAnswer::kUnanswered)
            break;
    }
    for (CView* v : chain)
        v->forget();
    return answer == CView::DropAnswer::kTaken;
}

bool CFrame::platformOnMouseWheel(const CPoint& where, float distance, const CButtonState& buttons) {
    Hold hold(this);
    mouseLocation = where;
    return onWheel(where, distance, buttons);
}

bool CFrame::platformOnMouseWheel(const CPoint& where, CMouseWheelAxis axis, float distance,
                                  const CButtonState& buttons) {
    Hold hold(this);
    mouseLocation = where;
    return onWheel(where, axis, distance, buttons);
}

bool CFrame::platformOnKeyDown(VstKeyCode& keyCode) {
    const UserGesture::Scope gesture;
    Hold hold(this);
    // -1 stands for a key nobody took; every other answer counts as taken.
    return onKeyDown(keyCode) != -1;
}

bool CFrame::platformOnKeyUp(VstKeyCode& keyCode) {
    const UserGesture::Scope gesture;
    Hold hold(this);
    return onKeyUp(keyCode) != -1;
}

void CFrame::platformOnActivate(bool active) { (void)active; }

void CFrame::platformDrawRect(CDrawContext* context, const CRect& updateRect) {
    Hold hold(this);
    drawRect(context, updateRect);
}

// ---- Routing ---------------------------------------------------------------------------------------------------

CMouseEventResult CFrame::onMouseDown(CPoint& where, const CButtonState& buttons) {
    if (modalView) {
        // Only the modal view takes clicks; a click elsewhere is swallowed.
        if (!modalView->isVisible() || !modalView->getMouseEnabled() || !modalView->hitTest(where, buttons))
            return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
        Hold hold(modalView);
        // Remembered separately because the handler may end the modal state or remove the view. It
        // becomes the mouse down view only if it is still modal and still in the tree.
        CView* modal = modalView;
        CPoint p = where;
        const CMouseEventResult result = modal->onMouseDown(p, buttons);
        if (result == kMouseEventHandled && modal == modalView && isChild(modal, true))
            setMouseDownView(modal);
        // A click the modal view did not want is still reported as handled, so nobody further out
        // acts on it, but no move or release is asked for.
        return result == kMouseEventNotHandled || result == kMouseEventNotImplemented
                   ? kMouseDownEventHandledButDontNeedMovedOrUpEvents
                   : result;
    }
    return CViewContainer::onMouseDown(where, buttons);
}

CMouseEventResult CFrame::onMouseMoved(CPoint& where, const CButtonState& buttons) {
    return CViewContainer::onMouseMoved(where, buttons);
}

CMouseEventResult CFrame::onMouseUp(CPoint& where, const CButtonState& buttons) {
    return CViewContainer::onMouseUp(where, buttons);
}

bool CFrame::onWheel(const CPoint& where, const float& distance, const CButtonState& buttons) {
    if (modalView) {
        // Unlike a click, a wheel turn outside the modal view is not swallowed: it is reported as
        // not taken.
        if (!modalView->isVisible() || !modalView->hitTest(where, buttons))
            return false;
        Hold hold(modalView);
        return modalView->onWheel(where, distance, buttons);
    }
    return CViewContainer::onWheel(where, distance, buttons);
}

bool CFrame::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                     const CButtonState& buttons) {
    // Vertical turns go through the overload without an axis, so both ways of reporting them end
    // in the same handler.
    if (axis == kMouseWheelAxisY)
        return onWheel(where, distance, buttons);
    if (modalView) {
        if (!modalView->isVisible() || !modalView->hitTest(where, buttons))
            return false;
        Hold hold(modalView);
        return modalView->onWheel(where, axis, distance, buttons);
    }
    return CViewContainer::onWheel(where, axis, distance, buttons);
}

int32_t CFrame::onKeyDown(VstKeyCode& keyCode) {
    // A hook may unregister itself (or another) while it is asked.
    const std::vector<IKeyboardHook*> hooks = keyboardHooks;
    // Hooks come before every view, in the order they were registered. The first answer other than
    // -1 ends the key there.
    for (IKeyboardHook* hook : hooks)
        if (std::find(keyboardHooks.begin(), keyboardHooks.end(), hook) != keyboardHooks.end() &&
            hook->onKeyDown(keyCode, this) != -1)
            return 1;
    // The focus view first, then its parents up to the modal view or the
    // frame.
    for (CView* v = focusView; v && v != this; v = v->getParentView()) {
        Hold hold(v);
        if (v->onKeyDown(keyCode) != -1)
            return 1;
        // Parents of the modal view must not see keys typed inside it.
        if (v == modalView)
            break;
    }
    // Tab is looked at last, so a hook or a view can use it for itself. It counts as handled even
    // when there was no view to move to.
    if (keyCode.virt == kVirtualKeyTab) {
        advanceNextFocusView(focusView, (keyCode.modifier & MODIFIER_SHIFT) != 0);
        return 1;
    }
    return -1;
}

int32_t CFrame::onKeyUp(VstKeyCode& keyCode) {
    const std::vector<IKeyboardHook*> hooks = keyboardHooks;
    for (IKeyboardHook* hook : hooks)
        if (std::find(keyboardHooks.begin(), keyboardHooks.end(), hook) != keyboardHooks.end() &&
            hook->onKeyUp(keyCode, this) != -1)
            return 1;
    // The same way up as in onKeyDown(), but Tab has no special meaning here: its release gives -1
    // unless a hook or view takes it.
    for (CView* v = focusView; v && v != this; v = v->getParentView()) {
        Hold hold(v);
        if (v->onKeyUp(keyCode) != -1)
            return 1;
        if (v == modalView)
            break;
    }
    return -1;
}

// ---- Size and invalidation --------------------------------------------------------------------------------------------

bool CFrame::isTypeOf(IdStringPtr name) const {
    return (name && std::strcmp(name, "CFrame") == 0) || CViewContainer::isTypeOf(name);
}

void CFrame::setViewSize(const CRect& size, bool invalidate) {
    if (size == getViewSize())
        return;
    // The editor can forbid the change. Nothing has been altered yet at this point, so view and
    // window keep their old size together.
    if (editor && !editor->beforeSizeChange(size, getViewSize()))
        return;
    // Passes false because the frame invalidates itself below, once the platform frame has the new
    // size too.
    CViewContainer::setViewSize(size, false);
    if (platformFrame)
        platformFrame->setSize(size);
    if (invalidate)
        invalid();
}

void CFrame::invalid() {
    // Off the UI thread only the atomic flag is set, because invalidRect() changes invalidArea and
    // calls the platform frame without any lock.
    if (kDirtyCallAlwaysOnMainThread && !UIContext::isCurrentThread()) {
        _dirty.store(true);
        return;
    }
    // Areas are in the frame's own coordinates, which start at (0, 0): a view size of (20, 10,
    // 320, 210) gives (0, 0, 300, 200).
    invalidRect(CRect(CPoint(0, 0), getViewSize().getSize()));
}

void CFrame::invalidRect(const CRect& rect) {
    CRect r = rect;
    // In a frame of 300 by 200, (280, 190, 340, 250) is cut to (280, 190, 300, 200). A rectangle
    // with nothing left inside the frame is dropped.
    r.bound(CRect(CPoint(0, 0), getViewSize().getSize()));
    if (r.isEmpty())
        return;
    invalidArea.unite(r);
    if (platformFrame)
        platformFrame->invalidRect(r);
}

// ---- Views reporting ------------------------------------------------------------------------------------------------------

void CFrame::addIdleView(CView* view) {
    // A view is listed once, so it gets one onIdle() per pass however often it is added. No
    // reference is taken; onViewRemoved() takes it off the list.
    if (std::find(idleViews.begin(), idleViews.end(), view) == idleViews.end())
        idleViews.push_back(view);
}

void CFrame::removeIdleView(CView* view) {
    idleViews.erase(std::remove(idleViews.begin(), idleViews.end(), view), idleViews.end());
}

void CFrame::onViewRemoved(CView* view) {
    removeIdleView(view);
    // A focus, modal or hover view that leaves the tree (itself or inside a
    // container that leaves) is forgotten here.
    auto inside = [&](CView* v) { return v == view || (dynamic_cast<CViewContainer*>(view) && static_cast<CViewContainer*>(view)->isChild(v, true)); };
    if (focusView && inside(focusView)) {
        CView* old = focusView;
        focusView = nullptr;
        old->looseFocus();
    }
    // Only the pointer is emptied; from then on clicks, keys and drops reach the whole tree again.
    if (modalView && inside(modalView))
        modalView = nullptr;
    if (dragView && inside(dragView))
        setDragView(nullptr);
    // Views that leave the tree get no onMouseExited(); the list just gives back its reference.
    // erase() yields the next position, so the iterator advances only in the other branch.
    for (auto it = mouseViews.begin(); it != mouseViews.end();) {
        if (inside(*it)) {
            CView* v = *it;
            it = mouseViews.erase(it);
            v->forget();
        } else {
            ++it;
        }
    }
}

// ---- Idle and rendering -----------------------------------------------------------------------------------------------------

void CFrame::collectDirty(CView* view) {
    // Turns the dirty flags of the views below the frame into invalid() calls, each parent before
    // its children. The frame itself is left out.
    if (view != this && view->isDirty())
        view->invalid();
    if (auto* c = dynamic_cast<CViewContainer*>(view))
        for (std::size_t i = 0; i < c->getNbViews(); ++i)
            collectDirty(c->getView(i));
}

void CFrame::idle() {
    // A handler or an event processed below may lead back to idle(); the nested call returns at
    // once instead of starting a second pass.
    if (inIdle)
        return;
    inIdle = true;
    Hold hold(this);
    collectDirty(this);
    const std::vector<CView*> views = idleViews;
    for (CView* v : views) {
        // A view may leave the list (or the tree) during another's call.
        if (std::find(idleViews.begin(), idleViews.end(), v) == idleViews.end())
            continue;
        Hold h(v);
        v->onIdle();
    }
    // Tested here because an onIdle() may have closed the frame. The Hold above keeps the object
    // itself alive, so inIdle can still be written afterwards.
    if (platformFrame)
        platformFrame->processEvents();
    inIdle = false;
}

// Draws the whole frame into an offscreen context, so it works without open(). The caller owns one
// reference to the bitmap and must forget() it; null means no context could be made.
CBitmap* CFrame::renderToBitmap() {
    COffscreenContext* context = COffscreenContext::create(getViewSize().getWidth(), getViewSize().getHeight());
    if (!context)
        return nullptr;
    platformDrawRect(context, CRect(CPoint(0, 0), getViewSize().getSize()));
    context->flush();
    CBitmap* bitmap = context->getBitmap();
    // Taken before the context is let go, since the context may hold the only other reference to
    // the bitmap.
    bitmap->remember();
    context->forget();
    return bitmap;
}

bool CFrame::renderToPng(const std::string& path) {
    CBitmap* bitmap = renderToBitmap();
    if (!bitmap)
        return false;
    // The bitmap is released whether or not the file was written; only the answer differs.
    const bool ok = bitmap->getPlatformBitmap()->savePng(path);
    bitmap->forget();
    return ok;
}

}  // namespace VSTGUI
