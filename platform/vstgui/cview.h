#pragma once
// The base of every view: a rectangle inside its parent container, with
// listeners that hear of its changes and of its deletion, drawing, mouse,
// wheel, keyboard, focus and idle work.
//
// Views are reference-counted objects (vstguibase.h). A container that a view
// is added to takes over the reference its creator held: removing the view
// with forget (the default) deletes it, unless someone else remembered it.
//
// Coordinates: a view's size rectangle is in its parent's coordinates, and so
// are the points of the mouse events it receives; containers move their
// children by their own top left corner.
//
// Threads: views belong to the UI context. The one exception is
// invalid()/setDirty() from another thread: the view is only marked dirty and
// its frame redraws it on its next idle pass.

#include "platform/vst2/aeffectx.h"
#include "platform/vstgui/cbuttonstate.h"
#include "platform/vstgui/crect.h"
#include "platform/vstgui/iviewlistener.h"
#include "platform/vstgui/vstguibase.h"

#include <atomic>
#include <vector>

namespace VSTGUI {

class CBitmap;
class CDrawContext;
class CFrame;
class CViewContainer;
class IDataPackage;

// The axis of a wheel event: X for sideways scrolling, Y for the usual wheel.
enum CMouseWheelAxis { kMouseWheelAxisX = 0, kMouseWheelAxisY };

// Sent to a view's parent after the view's size changed.
extern IdStringPtr kMsgViewSizeChanged;

class CView : public CBaseObject {
public:
    explicit CView(const CRect& size);
    // Tells every listener viewWillDelete first.
    ~CView() override;

    // ---- Size --------------------------------------------------------------------
    const CRect& getViewSize() const { return _size; }
    // A different size is stored (the mouseable area follows), the listeners
    // hear viewSizeChanged with the old one and the parent receives
    // kMsgViewSizeChanged; with `invalid` both areas are redrawn.
    virtual void setViewSize(const CRect& size, bool invalid = true);
    // The part of the view that takes the mouse (its size by default).
    const CRect& getMouseableArea() const { return _mouseableArea; }
    virtual void setMouseableArea(const CRect& area) { _mouseableArea = area; }
    // The view's size in frame coordinates.
    CRect getVisibleViewSize() const;
    // A point in the view's coordinates (its parent's) into frame coordinates,
    // and back.
    CPoint& localToFrame(CPoint& point) const;
    CPoint& frameToLocal(CPoint& point) const;

    // ---- Tree ----------------------------------------------------------------------
    // The container that holds the view, or null.
    CView* getParentView() const;
    // The frame at the root of the tree, or null when the view is not in one.
    CFrame* getFrame() const;
    bool isAttached() const { return _attached; }
    // The view joins or leaves a tree that hangs in a frame.
    virtual bool attached(CView* parent);
    virtual bool removed(CView* parent);

    // ---- Type and copy -------------------------------------------------------------------
    // True when the view is of the class named (its own class or a base):
    // "CView" and "CBaseObject" here; every class adds its own name.
    virtual bool isTypeOf(IdStringPtr name) const;
    // A new view like this one, owned by the caller; null for views that
    // cannot be copied (plain views among them).
    virtual CView* newCopy() const { return nullptr; }

    // ---- Drawing ---------------------------------------------------------------------
    // Draws the whole view: the background bitmap, if any. Clears the dirty
    // flag.
    virtual void draw(CDrawContext* context);
    // Draws the part of the view in `updateRect` (parent coordinates).
    virtual void drawRect(CDrawContext* context, const CRect& updateRect);
    virtual bool checkUpdate(const CRect& updateRect) const { return updateRect.rectOverlap(_size); }
    // Asks for the view's whole size to be redrawn. Any thread (see above).
    virtual void invalid();
    // Asks for `rect` to be redrawn, in the coordinates the view draws in:
    // its parent's for a view, its children's for a container (which moves
    // the rectangle into its parent's and clips it to itself).
    virtual void invalidRect(const CRect& rect);
    virtual void setDirty(bool state = true);
    virtual bool isDirty() const { return _dirty.load(); }
    // A bitmap drawn at the view's top left corner; remembered.
    virtual void setBackground(CBitmap* background);
    CBitmap* getBackground() const { return _background; }
    void setVisible(bool visible);
    bool isVisible() const { return _visible; }
    void setAlphaValue(float alpha);
    float getAlphaValue() const { return _alpha; }

    // ---- Mouse, wheel, keys -------------------------------------------------------------
    // `where` is in the view's coordinates (its parent's). A press answered
    // kMouseEventHandled brings the moves and the release of that press to
    // this view; kMouseDownEventHandledButDontNeedMovedOrUpEvents takes the
    // press without them; kMouseEventNotHandled lets views below have it.
    virtual CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons);
    // A tracked press ends without a release (the view goes away, a modal
    // view appears).
    virtual CMouseEventResult onMouseCancel();
    // The mouse came over the view, or left it.
    virtual CMouseEventResult onMouseEntered(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseExited(CPoint& where, const CButtonState& buttons);
    // True when the view used the wheel.
    virtual bool onWheel(const CPoint& where, const float& distance, const CButtonState& buttons);
    // The wheel with its axis: the Y axis goes to the form above; views that
    // scroll sideways take the X axis.
    virtual bool onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                         const CButtonState& buttons);
    // 1 when the key was used, -1 when not.
    virtual int32_t onKeyDown(VstKeyCode& keyCode);
    virtual int32_t onKeyUp(VstKeyCode& keyCode);
    virtual bool hitTest(const CPoint& where, const CButtonState& buttons = CButtonState(-1));
    void setMouseEnabled(bool enabled) { _mouseEnabled = enabled; }

    // ---- Drag and drop ------------------------------------------------------------------
    // A drag carrying `drag` came over the view, moved over it, left it;
    // `where` is in frame coordinates. Nothing by default.
    virtual void onDragEnter(IDataPackage* drag, const CPoint& where);
    virtual void onDragMove(IDataPackage* drag, const CPoint& where);
    virtual void onDragLeave(IDataPackage* drag, const CPoint& where);
    // The drag was released over the view; true when the view took the data.
    // False by default.
    virtual bool onDrop(IDataPackage* drag, const CPoint& where);
    // Asked while the drag is over the view, before it is released: what
    // onDrop would answer, taking or refusing the data, without taking it.
    // Unanswered (the default) leaves the question to the views below, as a
    // view that does not take a drop leaves it to them.
    enum class DropAnswer { kUnanswered, kTaken, kRefused };
    virtual DropAnswer onDropQuery(IDataPackage* drag, const CPoint& where);
    bool getMouseEnabled() const { return _mouseEnabled; }

    // ---- Focus --------------------------------------------------------------------------
    void setWantsFocus(bool wants) { _wantsFocus = wants; }
    bool wantsFocus() const { return _wantsFocus; }
    // The frame gave the view the keyboard focus, or took it away.
    virtual void takeFocus();
    virtual void looseFocus();

    // ---- Idle ---------------------------------------------------------------------------
    // A view that wants idle gets onIdle on every idle pass of its frame
    // while it is attached.
    void setWantsIdle(bool wants);
    bool wantsIdle() const { return _wantsIdle; }
    virtual void onIdle() {}

    // A listener is registered once however often it is added; listeners are
    // not owned. Both may be called from inside a listener's call.
    void registerViewListener(IViewListener* listener);
    void unregisterViewListener(IViewListener* listener);

    // Whether invalidation from threads other than the UI context is
    // deferred to the frame's idle pass (always true here; kept as a switch
    // for editors that turn it on explicitly).
    static bool kDirtyCallAlwaysOnMainThread;

protected:
    // Asks the parent to redraw `rect`, given in the parent's coordinates
    // (the view's own size and its old one are): what invalid() does with
    // the whole view, whether it is a container or not.
    void invalidInParent(const CRect& rect);
    // Tells the listeners one thing; the list may change meanwhile.
    template <typename F>
    void forEachListener(F f) {
        for (IViewListener* l : listenersSnapshot())
            if (isListener(l))
                f(l);
    }

private:
    friend class CViewContainer;
    friend class CFrame;

    // The listeners as they are now, so that a listener may unregister while
    // it is being told.
    std::vector<IViewListener*> listenersSnapshot() const { return _listeners; }
    bool isListener(IViewListener* l) const;

    CRect _size;
    CRect _mouseableArea;
    CViewContainer* _parent = nullptr;
    std::vector<IViewListener*> _listeners;
    CBitmap* _background = nullptr;
    std::atomic<bool> _dirty{false};
    bool _attached = false;
    bool _visible = true;
    bool _mouseEnabled = true;
    bool _wantsFocus = false;
    bool _wantsIdle = false;
    float _alpha = 1.f;
};

}  // namespace VSTGUI
