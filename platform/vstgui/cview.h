#pragma once
// The base of every view: a rectangle inside its parent container, with
// listeners that hear of its changes and of its deletion.
//
// Views are reference-counted objects (vstguibase.h). A container that a view
// is added to takes over the reference its creator held: removing the view
// with forget (the default) deletes it, unless someone else remembered it.
//
// This slice carries the object model of views (sizes, parents, listeners)
// and no drawing; attachment to a window and focus arrive with the frame.

#include "platform/vstgui/crect.h"
#include "platform/vstgui/iviewlistener.h"
#include "platform/vstgui/vstguibase.h"

#include <vector>

namespace VSTGUI {

class CViewContainer;

class CView : public CBaseObject {
public:
    explicit CView(const CRect& size);
    // Tells every listener viewWillDelete first.
    ~CView() override;

    const CRect& getViewSize() const { return _size; }
    // A different size is stored and the listeners hear viewSizeChanged with
    // the old one.
    virtual void setViewSize(const CRect& size);

    // The container that holds the view, or null.
    CView* getParentView() const;

    // A listener is registered once however often it is added; listeners are
    // not owned. Both may be called from inside a listener's call.
    void registerViewListener(IViewListener* listener);
    void unregisterViewListener(IViewListener* listener);

private:
    friend class CViewContainer;

    // The listeners as they are now, so that a listener may unregister while
    // it is being told.
    std::vector<IViewListener*> listenersSnapshot() const { return _listeners; }

    CRect _size;
    CViewContainer* _parent = nullptr;
    std::vector<IViewListener*> _listeners;
};

}  // namespace VSTGUI
