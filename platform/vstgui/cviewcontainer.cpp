#include "platform/vstgui/cviewcontainer.h"

#include <algorithm>

namespace VSTGUI {

CViewContainer::CViewContainer(const CRect& size) : CView(size) {}

CViewContainer::~CViewContainer() { removeAll(true); }

bool CViewContainer::addView(CView* view) {
    if (!view || view == this || view->_parent)
        return false;
    _children.push_back(view);
    view->_parent = this;
    return true;
}

bool CViewContainer::removeView(CView* view, bool withForget) {
    auto it = std::find(_children.begin(), _children.end(), view);
    if (it == _children.end())
        return false;
    _children.erase(it);
    view->_parent = nullptr;
    if (withForget)
        view->forget();
    return true;
}

bool CViewContainer::removeAll(bool withForget) {
    while (!_children.empty())
        removeView(_children.back(), withForget);
    return true;
}

bool CViewContainer::isChild(const CView* view) const {
    return std::find(_children.begin(), _children.end(), view) != _children.end();
}

}  // namespace VSTGUI
