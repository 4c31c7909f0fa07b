#pragma once
// The frame: the root container of a view tree, shown in a window of the
// platform (a child of the host's window) or rendered offscreen.
//
//     auto* frame = new CFrame(CRect(0, 0, 400, 300), editor);
//     frame->addView(...);
//     frame->open(hostWindow);                       // an X11 child window
//     frame->open(nullptr, PlatformType::kOffscreen); // no window (tests)
//     frame->renderToPng("/tmp/frame.png");
//     frame->close();                                 // releases the frame
//
// The window back end calls the platformOn... entry points with points in
// frame coordinates; tests call them too. The frame routes them:
//  - Mouse presses, moves and releases go down the tree (CViewContainer);
//    while a modal view is set, only the modal view gets them and clicks
//    elsewhere are swallowed.
//  - Hover: the views under the mouse (the chain from a child of the frame
//    down to the deepest view) hear onMouseEntered and onMouseExited as the
//    chain changes, while no button is held.
//  - Wheel: the views under the mouse, deepest first.
//  - Keys: the keyboard hooks (in the order they registered), then the
//    focus view, then its parents; an unused tab moves the focus.
//  - Idle: views that want idle get onIdle on each idle() pass.

#include "platform/vstgui/cviewcontainer.h"
#include "platform/vstgui/ikeyboardhook.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace VSTGUI {

class CFrame;
class IDataPackage;
class CBitmap;
namespace Animation {
class Animator;
}

// What the frame asks of the editor it belongs to.
class VSTGUIEditorInterface {
public:
    virtual ~VSTGUIEditorInterface() = default;
    virtual void doIdleStuff() {}
    virtual void beginEdit(int32_t index) { (void)index; }
    virtual void endEdit(int32_t index) { (void)index; }
    // The frame is about to take a new size; false refuses it.
    virtual bool beforeSizeChange(const CRect& newSize, const CRect& oldSize) {
        (void)newSize;
        (void)oldSize;
        return true;
    }
    virtual CFrame* getFrame() const { return nullptr; }
    virtual int32_t getKnobMode() const { return 0; }
};

enum class PlatformType {
    kDefaultNative,  // an X11 child window of the parent (an X11 window id)
    kX11EmbedWindowID = kDefaultNative,
    kOffscreen,      // no window: drawing on demand, events from the caller
};

// The window behind an open frame (internal to the toolkit's back ends).
class IPlatformFrame {
public:
    virtual ~IPlatformFrame() = default;
    virtual void invalidRect(const CRect& rect) = 0;
    virtual void setSize(const CRect& size) = 0;
    virtual void setCursor(CCursorType type) = 0;
    // Handles pending window events and redraws what is invalid.
    virtual void processEvents() {}
    // Whether it waits for the window system's answer to what it sent last
    // (it draws again once the answer has come; nothing waits meanwhile).
    // Any thread.
    virtual bool awaitsServer() const { return false; }
    // The native window (an X11 window id), 0 for none.
    virtual unsigned long nativeWindow() const { return 0; }
    // What the system's clipboard holds, read for this window: a package
    // the caller forgets, null when it holds nothing this back end reads or
    // its owner does not answer in time (the wait is bounded). While it
    // waits, `meanwhile` (when given) is asked again and again to let the
    // threads that wait for the UI lock in: it answers true once it did and
    // holds the lock again (the frame may then have closed: the read answers
    // null), false when it may not (the wait then holds the lock).
    virtual IDataPackage* getClipboard(const std::function<bool()>& meanwhile) {
        (void)meanwhile;
        return nullptr;
    }
    // The same as the parent that native child views take (nativewindow.h):
    // the window id as a pointer, null for none.
    void* getPlatformRepresentation() const { return reinterpret_cast<void*>(uintptr_t(nativeWindow())); }
};

class CFrame : public CViewContainer {
public:
    CFrame(const CRect& size, VSTGUIEditorInterface* editor);
    ~CFrame() override;

    // Opens the frame: a child window of `parent`, or offscreen. False when
    // the window cannot be made (no display, no such parent); the frame
    // stays closed.
    virtual bool open(void* parent, PlatformType type = PlatformType::kDefaultNative);
    // Closes the window and releases the caller's reference.
    virtual void close();
    bool isOpen() const { return platformFrame != nullptr; }
    IPlatformFrame* getPlatformFrame() const { return platformFrame; }
    // The clipboard as the frame's window reads it (a package the caller
    // forgets); null without a window, when the clipboard is empty or holds
    // nothing readable, or when its owner does not answer within 200 ms.
    // `meanwhile`: see IPlatformFrame::getClipboard (the frame may be gone
    // when it returns). UI context only.
    IDataPackage* getClipboard(const std::function<bool()>& meanwhile = {}) {
        return platformFrame ? platformFrame->getClipboard(meanwhile) : nullptr;
    }

    VSTGUIEditorInterface* getEditor() const { return editor; }
    void setEditor(VSTGUIEditorInterface* e) { editor = e; }

    // ---- Modal view, focus, cursor ---------------------------------------------------
    // Makes `view` (a view of this frame, or null) the one view that gets the
    // mouse and the keys. False when another modal view is set.
    virtual bool setModalView(CView* view);
    CView* getModalView() const { return modalView; }
    // The focus view (null: none). The old one hears looseFocus first.
    virtual void setFocusView(CView* view);
    CView* getFocusView() const { return focusView; }
    // Moves the focus to the next (previous) view that wants it.
    virtual bool advanceNextFocusView(CView* oldFocus, bool reverse = false);
    virtual void setCursor(CCursorType type);
    CCursorType getCursor() const { return cursor; }

    // The animator of the frame's views, made on first use.
    Animation::Animator* getAnimator();

    // ---- Keyboard hooks --------------------------------------------------------------------
    // A hook sees every key before the views (not owned; registered once
    // however often it is added). Either may be called from inside a hook.
    void registerKeyboardHook(IKeyboardHook* hook);
    void unregisterKeyboardHook(IKeyboardHook* hook);

    // ---- Mouse views ---------------------------------------------------------------------
    // Recomputes the views under the mouse at `where` and sends enter and
    // exit events for the changes.
    void checkMouseViews(const CPoint& where, const CButtonState& buttons);
    // Every view under the mouse hears onMouseExited (when callExit) and the
    // list empties.
    void clearMouseViews(const CPoint& where, const CButtonState& buttons, bool callExit = true);
    const std::vector<CView*>& getMouseViews() const { return mouseViews; }
    // The last mouse position and buttons the platform reported.
    CPoint getCurrentMouseLocation() const { return mouseLocation; }
    CButtonState getCurrentMouseButtons() const { return mouseButtons; }

    // ---- Entry points of the window back end (frame coordinates) --------------------------
    virtual CMouseEventResult platformOnMouseDown(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult platformOnMouseMoved(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult platformOnMouseUp(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult platformOnMouseExited(CPoint& where, const CButtonState& buttons);
    virtual bool platformOnMouseWheel(const CPoint& where, float distance, const CButtonState& buttons);
    virtual bool platformOnMouseWheel(const CPoint& where, CMouseWheelAxis axis, float distance,
                                      const CButtonState& buttons);
    virtual bool platformOnKeyDown(VstKeyCode& keyCode);
    virtual bool platformOnKeyUp(VstKeyCode& keyCode);
    virtual void platformOnActivate(bool active);
    // Data dropped on the window from another application: offered to the
    // views under the point, outermost first (a container that handles drops
    // for its area takes them before its children), until one takes it.
    // True when one took it and did not refuse it (refuseDrop): the other
    // application is told whether its data was taken.
    virtual bool platformOnDrop(IDataPackage* drag, const CPoint& where);
    // Whether a drop of `drag` at `where` would be taken: the views under the
    // point are asked, outermost first, as a drop would be offered to them
    // (onDropQuery); the first answer counts, and none counts as refused.
    // The other application hears it while it drags, before the drop.
    virtual bool platformWouldTakeDrop(IDataPackage* drag, const CPoint& where);
    // Called by a view during its onDrop: it handled the drop for its area
    // (and answers true, so that no view below it is offered the drop) but
    // took none of the data; the drop counts as refused.
    void refuseDrop() { dropRefused = true; }
    // Data from another application dragged over the window: the innermost
    // view under the point (as for the mouse) hears onDragEnter when the
    // drag comes over it, onDragMove while it stays and onDragLeave when the
    // drag moves off it, leaves the window or is dropped (before the drop is
    // offered), so a view can show while it lasts that it takes drops. A
    // view that leaves the tree meanwhile hears nothing more.
    virtual void platformOnDragMove(IDataPackage* drag, const CPoint& where);
    virtual void platformOnDragLeave(IDataPackage* drag, const CPoint& where);
    // The view a drag from another application is over, or null.
    CView* getDragView() const { return dragView; }
    // Draws `updateRect` of the tree into `context` (frame coordinates).
    virtual void platformDrawRect(CDrawContext* context, const CRect& updateRect);

    // ---- Idle and rendering ------------------------------------------------------------------
    // Redraws views marked dirty from other threads, then gives every view
    // that wants idle its onIdle; then lets the window handle its events.
    virtual void idle();
    // The whole tree drawn into a new bitmap of the frame's size (the caller
    // forgets it); null for an empty frame.
    CBitmap* renderToBitmap();
    bool renderToPng(const std::string& path);
    // The area waiting to be redrawn (frame coordinates), and its reset.
    const CRect& getInvalidRect() const { return invalidArea; }
    void clearInvalidRect() { invalidArea = CRect(); }

    // ---- CView / CViewContainer -------------------------------------------------------------------
    bool isTypeOf(IdStringPtr name) const override;
    void setViewSize(const CRect& size, bool invalid = true) override;
    // The whole frame (it has no parent to ask).
    void invalid() override;
    void invalidRect(const CRect& rect) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override;
    bool onWheel(const CPoint& where, const float& distance, const CButtonState& buttons) override;
    bool onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                 const CButtonState& buttons) override;
    int32_t onKeyDown(VstKeyCode& keyCode) override;
    int32_t onKeyUp(VstKeyCode& keyCode) override;
    CPoint childOrigin() const override { return CPoint(0, 0); }

    // Views report here (from CView).
    void addIdleView(CView* view);
    void removeIdleView(CView* view);
    void onViewRemoved(CView* view);

protected:
    VSTGUIEditorInterface* editor;
    IPlatformFrame* platformFrame = nullptr;

private:
    // Set by refuseDrop while a drop is offered.
    bool dropRefused = false;
    void collectDirty(CView* view);
    // The chain of views under `where`, outermost first.
    std::vector<CView*> viewsUnder(const CPoint& where) const;

    CView* modalView = nullptr;
    CView* focusView = nullptr;
    std::vector<CView*> mouseViews;  // remembered
    CView* dragView = nullptr;       // remembered
    void setDragView(CView* view);
    std::vector<CView*> idleViews;   // not remembered (they leave when removed)
    std::vector<IKeyboardHook*> keyboardHooks;
    Animation::Animator* animator = nullptr;
    CCursorType cursor = kCursorDefault;
    CPoint mouseLocation;
    CButtonState mouseButtons;
    CRect invalidArea;
    bool inIdle = false;
};

}  // namespace VSTGUI
