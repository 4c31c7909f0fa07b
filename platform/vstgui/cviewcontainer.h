#pragma once
// A view that holds other views, in the order they were added (later ones
// are drawn over earlier ones and get the mouse first).
//
//     auto* container = new CViewContainer(CRect(0, 0, 400, 300));
//     container->addView(new CView(CRect(0, 0, 10, 10)));  // the container owns it now
//     container->removeView(view);          // deletes it (forget)
//     container->removeView(view, false);   // hands the reference back to the caller
//     container->forget();                  // deletes the container and its views
//
// Mouse dispatch: a press goes to the topmost visible, mouse-enabled child
// under the mouse; when that child answers kMouseEventHandled it becomes the
// container's mouse-down view and receives the moves and the release of the
// press, wherever the mouse goes. Every call into a child holds a reference
// to it, so a child may remove (and so release) itself during its own call.

#include "platform/vstgui/ccolor.h"
#include "platform/vstgui/cview.h"

#include <cstddef>
#include <vector>

namespace VSTGUI {

class CViewContainer : public CView {
public:
    explicit CViewContainer(const CRect& size);
    // Removes (and forgets) every child first.
    ~CViewContainer() override;

    // Views nest at most this deep: a view lies below at most kMaxNesting
    // containers. Drawing, the mouse, attaching and destroying walk a tree
    // by recursion, and a deeper one would overflow the stack of the thread.
    static constexpr int kMaxNesting = 100;

    // Appends a view, taking over its creator's reference. False (nothing
    // changes, the caller keeps its reference) for null, for the container
    // itself, for a view that already has a parent, for one of the
    // container's own ancestors and for a view whose tree would lie deeper
    // than kMaxNesting below the container's top.
    virtual bool addView(CView* view);
    // Inserts a view before the child `before` (appends it when `before` is
    // null or not a child), as addView does otherwise.
    virtual bool addView(CView* view, CView* before);
    // Takes a child out; with forget its reference is dropped (normally
    // deleting it). False when the view is not a child.
    virtual bool removeView(CView* view, bool withForget = true);
    // Takes out every child, last first.
    virtual bool removeAll(bool withForget = true);
    // Resizes the container (its top left stays) so that it just holds its
    // children: its width and height become the largest right and bottom
    // edge of a child. False, and nothing changes, without children.
    virtual bool sizeToFit();

    // Whether `view` (with the views below it) added here would stay within
    // kMaxNesting.
    bool fitsNesting(const CView* view) const;

    bool isChild(const CView* view) const;
    // Whether `view` is somewhere below this container.
    bool isChild(const CView* view, bool deep) const;
    std::size_t getNbViews() const { return _children.size(); }
    // The child at index, or null.
    CView* getView(std::size_t index) const { return index < _children.size() ? _children[index] : nullptr; }
    // The topmost visible child under `where` (the container's coordinates,
    // i.e. its parent's); with deep the deepest view inside containers.
    CView* getViewAt(const CPoint& where, bool deep = false, bool mustBeMouseEnabled = false) const;

    // The background: a colour (transparent by default) under the
    // background bitmap.
    virtual void setBackgroundColor(const CColor& color);
    const CColor& getBackgroundColor() const { return _backgroundColor; }
    virtual void drawBackgroundRect(CDrawContext* context, const CRect& localRect);

    // The child that took the current press, or null.
    CView* getMouseDownView() const { return _mouseDownView; }
    void setMouseDownView(CView* view);

    // The next view after `current` (tree order) that wants focus, or the
    // previous one with reverse; null when there is none.
    CView* nextFocusView(CView* current, bool reverse) const;
    // The first view below that wants focus.
    CView* firstFocusView() const { return nextFocusView(nullptr, false); }

    // ---- CView -------------------------------------------------------------------
    bool isTypeOf(IdStringPtr name) const override;
    void draw(CDrawContext* context) override;
    void drawRect(CDrawContext* context, const CRect& updateRect) override;
    void invalidRect(const CRect& rect) override;
    bool attached(CView* parent) override;
    bool removed(CView* parent) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseCancel() override;
    bool onWheel(const CPoint& where, const float& distance, const CButtonState& buttons) override;
    bool onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                 const CButtonState& buttons) override;

    // Where the children's coordinates start, in this view's coordinates:
    // the container's top left corner (the frame's is always 0, 0).
    virtual CPoint childOrigin() const { return getViewSize().getTopLeft(); }

private:
    // The levels of views below this container, counted up to `limit`.
    int nestingBelow(int limit) const;

    bool insertView(CView* view, CView* before);
    void collectFocusables(std::vector<CView*>& out) const;

    std::vector<CView*> _children;
    CView* _mouseDownView = nullptr;
    CColor _backgroundColor = kTransparentCColor;
};

}  // namespace VSTGUI
