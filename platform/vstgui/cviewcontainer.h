#pragma once
// A view that holds other views, in the order they were added.
//
//     auto* container = new CViewContainer(CRect(0, 0, 400, 300));
//     container->addView(new CView(CRect(0, 0, 10, 10)));  // the container owns it now
//     container->removeView(view);          // deletes it (forget)
//     container->removeView(view, false);   // hands the reference back to the caller
//     container->forget();                  // deletes the container and its views

#include "platform/vstgui/cview.h"

#include <cstddef>
#include <vector>

namespace VSTGUI {

class CViewContainer : public CView {
public:
    explicit CViewContainer(const CRect& size);
    // Removes (and forgets) every child first.
    ~CViewContainer() override;

    // Appends a view, taking over its creator's reference. False (nothing
    // changes) for null, for the container itself or for a view that already
    // has a parent.
    virtual bool addView(CView* view);
    // Takes a child out; with forget its reference is dropped (normally
    // deleting it). False when the view is not a child.
    virtual bool removeView(CView* view, bool withForget = true);
    // Takes out every child, last first.
    virtual bool removeAll(bool withForget = true);

    bool isChild(const CView* view) const;
    std::size_t getNbViews() const { return _children.size(); }
    // The child at index, or null.
    CView* getView(std::size_t index) const { return index < _children.size() ? _children[index] : nullptr; }

private:
    std::vector<CView*> _children;
};

}  // namespace VSTGUI
