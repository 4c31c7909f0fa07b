#pragma once
// What a view tells the objects that listen to it (CView::registerViewListener).

namespace VSTGUI {

class CView;
struct CRect;

class IViewListener {
public:
    virtual ~IViewListener() = default;

    // The view's size changed; oldSize is the size it had before.
    virtual void viewSizeChanged(CView* view, const CRect& oldSize) = 0;
    // The view was attached to, or removed from, a window's view tree.
    virtual void viewAttached(CView* view) = 0;
    virtual void viewRemoved(CView* view) = 0;
    // The view lost or took the keyboard focus.
    virtual void viewLostFocus(CView* view) = 0;
    virtual void viewTookFocus(CView* view) = 0;
    // The view is about to be deleted; a listener that keeps a pointer to it
    // forgets it here. Unregistering from inside this call is allowed.
    virtual void viewWillDelete(CView* view) = 0;
};

}  // namespace VSTGUI
