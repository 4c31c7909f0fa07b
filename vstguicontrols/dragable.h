#pragma once
// Dragging a view with a floating drag box, and offering it to the views
// that take drops.
//
//  - IDropable: the views that can take drops say so (acceptDrop).
//  - DropTargetTracker: during a drag, finds the drop target under the
//    pointer and tells it enter, move and leave; on the release offers the
//    drop to the view under the pointer and its parents.
//  - IDragable: the drag gesture of a view. The view forwards its own mouse
//    events to _onMouseDown, _onMouseMoved and _onMouseUp and returns their
//    results. A drag starts when the pointer moves more than 2 pixels from
//    the press with the same buttons; the dragged object is itself the drag
//    data (an IDataPackage).
//
//     class Item : public VSTGUI::CView, public Corvane::IDragable {
//         CMouseEventResult onMouseDown(CPoint& p, const CButtonState& b) override {
//             return _onMouseDown(p, b);
//         }
//         ... onMouseMoved, onMouseUp the same ...
//         CView* getDraggedView() override { return this; }
//         bool getDragBoxDescription(CRect& r, std::string& text) override {
//             r = CRect(0, 0, 80, 16); text = "Item"; return true;
//         }
//     };
//
// Drop targets are told once when the drag comes over them (onDragEnter),
// on every move while it stays (onDragMove) and once when it leaves
// (onDragLeave); points are in frame coordinates. UI thread only.

#include "platform/vstgui/cbuttonstate.h"
#include "platform/vstgui/crect.h"
#include "platform/vstgui/idatapackage.h"
#include "platform/vstgui/ikeyboardhook.h"

#include <string>

namespace VSTGUI {
class CView;
class CFrame;
}  // namespace VSTGUI

namespace Corvane {

// A view that can take drops.
class IDropable {
public:
    virtual ~IDropable() = default;
    // Whether the view takes drops now.
    virtual bool acceptDrop() const = 0;
};

class DropTargetTracker {
public:
    DropTargetTracker() = default;
    virtual ~DropTargetTracker();
    DropTargetTracker(const DropTargetTracker&) = delete;
    DropTargetTracker& operator=(const DropTargetTracker&) = delete;

    // On every pointer move of a drag; `where` is in the coordinates of
    // `source` (the dragged view's parent) and is converted to frame
    // coordinates in place. The target under the pointer is told enter (when
    // it is new), move (when it was already the target); the previous target
    // is told leave when the pointer left it. The source itself is never a
    // target.
    void sendMouseMoveToTarget(const VSTGUI::CView* source, VSTGUI::CPoint& where, VSTGUI::IDataPackage* data);
    // On the release that ends a drag: offers the drop to the view under the
    // pointer, then to its parents, until one takes it. A drop target that
    // does not accept drops is not offered it. Converts `where` in place.
    void sendMouseUpToTarget(const VSTGUI::CView* source, VSTGUI::CPoint& where, VSTGUI::IDataPackage* data);
    // The drop target under `where` (an IDropable that accepts drops, the
    // view under the pointer or one of its parents), or null. Converts
    // `where` in place; the flag has no effect.
    VSTGUI::CView* getDropTargetAt(const VSTGUI::CView* source, VSTGUI::CPoint& where, bool unused = false) const;
    // The deepest view under `where`. Converts `where` in place; the flag
    // has no effect.
    VSTGUI::CView* getViewAt(const VSTGUI::CView* source, VSTGUI::CPoint& where, bool unused = false) const;

    VSTGUI::CView* getCurrentTarget() const { return currentTarget; }

protected:
    // The target that was last told enter. A reference is held while it is
    // the target, so that a target that leaves the view tree during the drag
    // can still be told leave.
    void setCurrentTarget(VSTGUI::CView* target);
    VSTGUI::CView* currentTarget = nullptr;
};

class IDragable : public VSTGUI::IDataPackage, public VSTGUI::IKeyboardHook, public DropTargetTracker {
public:
    IDragable() = default;
    ~IDragable() override;

    // The left or the right button.
    virtual bool isDragButton(const VSTGUI::CButtonState& buttons) const;
    virtual VSTGUI::CMouseEventResult _onMouseMoved(const VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons);
    virtual VSTGUI::CMouseEventResult _onMouseDown(const VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons);
    virtual VSTGUI::CMouseEventResult _onMouseUp(const VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons);
    // A drag has just begun (point and buttons of the move).
    virtual void onDragStart(const VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) = 0;
    // The drag ends, before the drop is offered (point and buttons of the
    // release).
    virtual void onDragEnd(const VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) = 0;
    // The last step of every release handled here, dragged or not.
    virtual void onMouseUpDone() = 0;
    // True when a drag box is to be shown: its size (width and height of
    // `rect`) and its text.
    virtual bool getDragBoxDescription(VSTGUI::CRect& rect, std::string& text) = 0;
    // The view being dragged; it must be in a frame while the mouse events
    // come.
    virtual VSTGUI::CView* getDraggedView() = 0;
    // Whether the keys go to this object while it is dragged.
    virtual bool watchKeysDuringDrag() const { return false; }
    // Keys during a drag (when watched): consumed.
    int32_t onKeyDown(const VstKeyCode& code, VSTGUI::CFrame* frame) override;
    int32_t onKeyUp(const VstKeyCode& code, VSTGUI::CFrame* frame) override;
    virtual bool canBeDragged() const { return true; }
    // What the drag carries, for drop targets that sort drags of the
    // system's own sources (the instrument's samples, regions, ...); 0 for
    // a drag of no particular kind.
    virtual int32_t getDragKind() const { return 0; }
    // A new drag box of rect's size with its top left corner at `where`
    // (coordinates of the dragged view's parent), added to the dragged
    // view's frame.
    virtual VSTGUI::CView* createDragBox(const VSTGUI::CRect& rect, const VSTGUI::CPoint& where,
                                         const std::string& text);
    // Where the drag box sits relative to the pointer.
    virtual VSTGUI::CPoint getDragBoxOffset(const VSTGUI::CRect& boxRect) const;
    // Puts the box's top left corner at `where` (frame coordinates) plus the
    // offset.
    virtual void moveDragBox(VSTGUI::CView* box, const VSTGUI::CPoint& where);

    // Takes the drag box out of the view tree, if one is shown.
    void removeDragBox();

    bool isDragging() const { return dragging; }
    VSTGUI::CView* getDragBox() const { return dragBox; }

protected:
    bool dragging = false;
    VSTGUI::CPoint mouseDownPoint;
    VSTGUI::CButtonState mouseDownButtons;
    // The drag box while it is shown: it belongs to the frame's view tree,
    // and this object holds a reference of its own until it removes it.
    VSTGUI::CView* dragBox = nullptr;

private:
    void registerKeyboardHook();
    void unregisterKeyboardHook();
    // The frame this object is registered with as keyboard hook, or null.
    VSTGUI::CFrame* hookFrame = nullptr;
};

// The drag data of a dragged panel item: one item of 8 bytes of binary data
// at `data`. The drop targets learn which item is dragged from the panel
// itself; the package only marks the drag as one of a panel item.
class PanelItemDataPackage : public VSTGUI::IDataPackage {
public:
    uint32_t getCount() const override { return 1; }
    uint32_t getDataSize(uint32_t) const override { return 8; }
    Type getDataType(uint32_t) const override { return kBinary; }
    uint32_t getData(uint32_t, const void*& buffer, Type& type) const override {
        buffer = data;
        type = kBinary;
        return 8;
    }

    const void* data = nullptr;
};

}  // namespace Corvane
