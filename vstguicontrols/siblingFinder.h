#pragma once
// Finds the first view of a class among a view's siblings (the view itself
// included), in its parent's child order:
//
//     if (auto* selector = SiblingFinder<SampleRateSelector>::findFirstSibling(this))
//         selector->refresh();
//
// Threads: the UI context only.

#include "platform/vstgui/cviewcontainer.h"

namespace Corvane {

template <class T>
class SiblingFinder {
public:
    // The first child of `view`'s parent that is a T (or derives from it);
    // null without a view, a parent container or such a child.
    static T* findFirstSibling(VSTGUI::CView* view) {
        auto* parent = view ? dynamic_cast<VSTGUI::CViewContainer*>(view->getParentView()) : nullptr;
        if (!parent)
            return nullptr;
        for (std::size_t i = 0; i < parent->getNbViews(); ++i)
            if (T* found = dynamic_cast<T*>(parent->getView(i)))
                return found;
        return nullptr;
    }
};

}  // namespace Corvane
