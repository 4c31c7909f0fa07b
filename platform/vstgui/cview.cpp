#include "platform/vstgui/cview.h"

#include "platform/vstgui/cviewcontainer.h"

#include <algorithm>

namespace VSTGUI {

CView::CView(const CRect& size) : _size(size) {}

CView::~CView() {
    for (IViewListener* listener : listenersSnapshot()) {
        // A listener that unregistered meanwhile is not told.
        if (std::find(_listeners.begin(), _listeners.end(), listener) != _listeners.end())
            listener->viewWillDelete(this);
    }
}

void CView::setViewSize(const CRect& size) {
    if (size == _size)
        return;
    const CRect oldSize = _size;
    _size = size;
    for (IViewListener* listener : listenersSnapshot())
        listener->viewSizeChanged(this, oldSize);
}

CView* CView::getParentView() const { return _parent; }

void CView::registerViewListener(IViewListener* listener) {
    if (listener && std::find(_listeners.begin(), _listeners.end(), listener) == _listeners.end())
        _listeners.push_back(listener);
}

void CView::unregisterViewListener(IViewListener* listener) {
    _listeners.erase(std::remove(_listeners.begin(), _listeners.end(), listener), _listeners.end());
}

}  // namespace VSTGUI
