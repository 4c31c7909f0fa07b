// The tabbed container: one tab shown at a time, choices made before the
// container is in a frame, ignored choices, sizing modes and the tabs'
// lifetime.

#include "support/UiThreadFixture.h"
#include "vstguicontrols/controls/tabContainer.h"

#include "platform/vstgui/cframe.h"

#include <gtest/gtest.h>

using namespace Corvane;
using namespace VSTGUI;

namespace {

using TabContainerTest = TestSupport::UiThreadTest;
using Tabs = TabbedContainer<CViewContainer>;

// Pages alive at the moment. The tests share it, so a check for an exact count relies on earlier
// tests having released their pages, or resets it first.
int liveTabs = 0;

class Page : public CView {
public:
    explicit Page(const CRect& size) : CView(size) { ++liveTabs; }
    ~Page() override { --liveTabs; }
};

// A frame (attached from the start) and a container with two tabs.
struct TwoTabs {
    TwoTabs() {
        tabs->tabs.push_back(first);
        tabs->tabs.push_back(second);
    }
    // Releases the frame alone. The container and its pages go with it only once attach() has made
    // the container the frame's child, so each test using this struct has to call attach().
    ~TwoTabs() { frame->forget(); }
    void attach() { frame->addView(tabs); }

    CFrame* frame = new CFrame(CRect(0, 0, 400, 300), nullptr);
    Tabs* tabs = new Tabs(CRect(10, 10, 110, 60));
    Page* first = new Page(CRect(0, 0, 20, 20));
    Page* second = new Page(CRect(5, 5, 45, 35));
};

TEST_F(TabContainerTest, AChoiceBeforeAttachingIsShownOnAttaching) {
    TwoTabs t;
    t.tabs->setActiveTab(1);
    EXPECT_EQ(t.tabs->getNbViews(), 0u);
    EXPECT_EQ(t.tabs->activeTab, 1);
    // activeTab is the requested tab and shownTab the one really on display; -1 means none. They
    // differ until the container is attached.
    EXPECT_EQ(t.tabs->shownTab, -1);
    t.attach();
    ASSERT_EQ(t.tabs->getNbViews(), 1u);
    EXPECT_EQ(t.tabs->getView(0), t.second);
    EXPECT_EQ(t.tabs->shownTab, 1);
    EXPECT_TRUE(t.second->isAttached());
    // Detached and attached again while showing the requested tab: nothing more.
    t.tabs->remember();
    t.frame->removeView(t.tabs, false);
    t.frame->addView(t.tabs);
    t.tabs->forget();
    ASSERT_EQ(t.tabs->getNbViews(), 1u);
    EXPECT_EQ(t.tabs->getView(0), t.second);
}

TEST_F(TabContainerTest, OutOfRangeMissingAndRepeatedChoicesAreIgnored) {
    TwoTabs t;
    t.tabs->tabs.push_back(nullptr);  // an empty slot
    t.attach();
    t.tabs->setActiveTab(0);
    // With three slots, 5 and 3 are past the end, 2 is the empty slot, -1 is below the range and 0
    // is already shown.
    for (int index : {5, 3, 2, -1, 0}) {
        t.tabs->setActiveTab(index);
        EXPECT_EQ(t.tabs->activeTab, 0) << index;
        EXPECT_EQ(t.tabs->shownTab, 0) << index;
        ASSERT_EQ(t.tabs->getNbViews(), 1u) << index;
        EXPECT_EQ(t.tabs->getView(0), t.first) << index;
    }
}

TEST_F(TabContainerTest, SwitchingKeepsTheHiddenTabForLater) {
    TwoTabs t;
    t.attach();
    t.tabs->setActiveTab(0);
    t.tabs->setActiveTab(1);
    EXPECT_EQ(t.first->getParentView(), nullptr);
    EXPECT_FALSE(t.first->isAttached());
    EXPECT_EQ(liveTabs, 2);
    // The one reference left is the tab list's own, which keeps a hidden page alive after it is
    // taken out of the view tree.
    EXPECT_EQ(t.first->getNbReference(), 1);
    t.tabs->setActiveTab(0);
    ASSERT_EQ(t.tabs->getNbViews(), 1u);
    EXPECT_EQ(t.tabs->getView(0), t.first);
    EXPECT_EQ(t.second->getParentView(), nullptr);
    // Sizes are left alone in mode 0.
    EXPECT_EQ(t.first->getViewSize(), CRect(0, 0, 20, 20));
    EXPECT_EQ(t.tabs->getViewSize(), CRect(10, 10, 110, 60));
}

TEST_F(TabContainerTest, ModeTwoFillsTheContainerAndFollowsItsSize) {
    TwoTabs t;
    t.tabs->sizingMode = 2;
    // Not attached yet: a resize sizes the requested tab.
    t.tabs->setActiveTab(1);
    t.tabs->setViewSize(CRect(10, 10, 90, 50));
    // The tab gets the container's size but not its position, since children use local
    // coordinates: 10 to 90 by 10 to 50 becomes (0, 0, 80, 40).
    EXPECT_EQ(t.second->getViewSize(), CRect(0, 0, 80, 40));
    t.attach();
    t.tabs->setActiveTab(0);
    // This tab was hidden during the resize and takes the current size when it is shown.
    EXPECT_EQ(t.first->getViewSize(), CRect(0, 0, 80, 40));
    EXPECT_EQ(t.first->getMouseableArea(), CRect(0, 0, 80, 40));
    t.tabs->setViewSize(CRect(20, 20, 320, 220));
    EXPECT_EQ(t.first->getViewSize(), CRect(0, 0, 300, 200));
    EXPECT_EQ(t.first->getMouseableArea(), CRect(0, 0, 300, 200));
    EXPECT_EQ(t.second->getViewSize(), CRect(0, 0, 80, 40));  // hidden: untouched
}

TEST_F(TabContainerTest, ModeOneFitsTheContainerToTheShownTab) {
    TwoTabs t;
    t.tabs->sizingMode = 1;
    t.attach();
    t.tabs->setActiveTab(1);
    // The container keeps its top left corner and adds the tab's right and bottom edges, not its
    // width and height: 10 + 45 = 55 and 10 + 35 = 45, so the tab's own offset of 5 stays inside.
    EXPECT_EQ(t.tabs->getViewSize(), CRect(10, 10, 55, 45));
    t.tabs->setActiveTab(0);
    EXPECT_EQ(t.tabs->getViewSize(), CRect(10, 10, 30, 30));
}

TEST_F(TabContainerTest, DestroyingTheContainerReleasesEveryTab) {
    liveTabs = 0;
    {
        TwoTabs t;
        t.attach();
        t.tabs->setActiveTab(1);
        t.first->remember();  // someone else holds the hidden tab
        ASSERT_EQ(liveTabs, 2);
        // Drops the frame's reference and with it the container. The shown page dies, while the
        // hidden one survives on the reference taken above, leaving a count of 1.
        t.frame->removeView(t.tabs);
        EXPECT_EQ(liveTabs, 1);
        EXPECT_EQ(t.first->getNbReference(), 1);
        t.first->forget();
    }
    EXPECT_EQ(liveTabs, 0);
    // Never attached, nothing shown.
    auto* tabs = new Tabs(CRect(0, 0, 10, 10));
    tabs->tabs.push_back(new Page(CRect(0, 0, 1, 1)));
    // Without a frame the page never becomes a child view, so its release has to come from the tab
    // list.
    tabs->setActiveTab(0);
    tabs->forget();
    EXPECT_EQ(liveTabs, 0);
}

}  // namespace
