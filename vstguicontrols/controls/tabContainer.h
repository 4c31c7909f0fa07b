#pragma once
// A container that owns a list of tab views and shows exactly one of them
// as its child at a time. A tab chosen before the container is in a frame
// is shown when it gets there.
//
//     auto* tabs = new TabbedContainer<CViewContainer>(CRect(0, 0, 300, 200));
//     tabs->tabs.push_back(page1);   // the container takes over the creator's reference
//     tabs->tabs.push_back(page2);
//     tabs->sizingMode = 2;          // the shown tab fills the container
//     tabs->setActiveTab(1);
//
// Sizing modes: 2 gives the shown tab the container's whole area whenever it
// is shown and whenever the container is resized; 1 fits the container to
// its children after a switch; any other value leaves sizes alone.
//
// Threads: the UI context only.

#include "platform/vstgui/cviewcontainer.h"

#include <vector>

namespace Corvane {

template <class Base>
class TabbedContainer : public Base {
public:
    using Base::Base;

    // The shown tab leaves the children (without being released), then every
    // tab is released.
    ~TabbedContainer() override {
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            VSTGUI::CView* tab = tabs[i];
            if (!tab)
                continue;
            if (int(i) == shownTab)
                this->removeView(tab, false);
            tab->forget();
        }
    }

    // Shows the tab at `index` in place of the shown one (which stays in the
    // list). Ignored for an index out of range, a missing tab, or the tab
    // already shown; remembered until the container is attached.
    virtual void setActiveTab(int index) {
        if (index < 0 || index == shownTab || index >= int(tabs.size()) || !tabs[std::size_t(index)])
            return;
        activeTab = index;
        if (!this->isAttached())
            return;
        if (shownTab != -1)
            this->removeView(tabs[std::size_t(shownTab)], false);
        shownTab = index;
        VSTGUI::CView* tab = tabs[std::size_t(index)];
        this->addView(tab);
        if (sizingMode == 2) {
            const VSTGUI::CRect area(0, 0, this->getViewSize().getWidth(), this->getViewSize().getHeight());
            tab->setViewSize(area, true);
            tab->setMouseableArea(area);
        } else if (sizingMode == 1) {
            this->sizeToFit();
        }
    }

    bool attached(VSTGUI::CView* parent) override {
        const bool result = Base::attached(parent);
        if (activeTab != -1)
            setActiveTab(activeTab);
        return result;
    }

    void setViewSize(const VSTGUI::CRect& r, bool invalid = true) override {
        Base::setViewSize(r, invalid);
        if (sizingMode != 2)
            return;
        const int index = this->isAttached() ? shownTab : activeTab;
        if (index < 0 || index >= int(tabs.size()) || !tabs[std::size_t(index)])
            return;
        const VSTGUI::CRect area(0, 0, r.getWidth(), r.getHeight());
        tabs[std::size_t(index)]->setViewSize(area, invalid);
        tabs[std::size_t(index)]->setMouseableArea(area);
    }

    int sizingMode = 0;
    int shownTab = -1;   // the tab that is a child now
    int activeTab = -1;  // the tab last asked for
    // Owned: one reference each, handed over by whoever appends a tab.
    std::vector<VSTGUI::CView*> tabs;
};

}  // namespace Corvane
