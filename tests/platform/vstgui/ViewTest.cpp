// Views and containers: ownership of children and what listeners hear.
#include "platform/vstgui/cviewcontainer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace VSTGUI;

namespace {

int liveViews = 0;

class CountedView : public CView {
public:
    CountedView() : CView(CRect(0, 0, 10, 10)) { ++liveViews; }
    ~CountedView() override { --liveViews; }
};

class Listener : public IViewListener {
public:
    void viewSizeChanged(CView*, const CRect& oldSize) override { heard.push_back("size " + std::to_string(int(oldSize.right))); }
    void viewAttached(CView*) override { heard.push_back("attached"); }
    void viewRemoved(CView*) override { heard.push_back("removed"); }
    void viewLostFocus(CView*) override { heard.push_back("lostFocus"); }
    void viewTookFocus(CView*) override { heard.push_back("tookFocus"); }
    void viewWillDelete(CView* view) override {
        heard.push_back("willDelete");
        if (unregisterOnDelete)
            view->unregisterViewListener(this);
    }
    std::vector<std::string> heard;
    bool unregisterOnDelete = false;
};

TEST(ViewTest, AContainerOwnsItsChildren) {
    liveViews = 0;
    auto* container = new CViewContainer(CRect(0, 0, 100, 100));
    auto* a = new CountedView();
    auto* b = new CountedView();
    EXPECT_FALSE(container->addView(nullptr));
    EXPECT_FALSE(container->addView(container));
    EXPECT_TRUE(container->addView(a));
    EXPECT_TRUE(container->addView(b));
    EXPECT_FALSE(container->addView(a));  // already has a parent
    EXPECT_EQ(container, a->getParentView());
    EXPECT_EQ(2u, container->getNbViews());
    EXPECT_EQ(b, container->getView(1));
    EXPECT_EQ(nullptr, container->getView(2));

    // Removed without forget: the caller holds the reference again.
    EXPECT_TRUE(container->removeView(a, false));
    EXPECT_EQ(nullptr, a->getParentView());
    EXPECT_FALSE(container->removeView(a));
    EXPECT_EQ(2, liveViews);

    // A child someone else remembered outlives its container.
    b->remember();
    container->forget();  // deletes the container and drops its reference to b
    EXPECT_EQ(2, liveViews);
    EXPECT_EQ(nullptr, b->getParentView());
    b->forget();
    a->forget();
    EXPECT_EQ(0, liveViews);
}

// Views nest at most kMaxNesting deep, however the tree is built: one
// container at a time from the top or from the bottom, or a whole subtree
// joined at once. A tree that deep is destroyed like any other.
TEST(ViewTest, ViewsNestNoDeeperThanTheBound) {
    liveViews = 0;
    constexpr int kMax = CViewContainer::kMaxNesting;
    auto* root = new CViewContainer(CRect(0, 0, 10, 10));
    CViewContainer* deepest = root;
    for (int depth = 1; depth < kMax; ++depth) {
        auto* next = new CViewContainer(CRect(0, 0, 10, 10));
        ASSERT_TRUE(deepest->addView(next)) << depth;
        deepest = next;
    }
    // The deepest container lies below kMax - 1 containers: its child is
    // the last level.
    ASSERT_TRUE(deepest->addView(new CountedView()));
    auto* belowLeaf = new CViewContainer(CRect(0, 0, 10, 10));
    ASSERT_TRUE(belowLeaf->addView(new CountedView()));
    EXPECT_FALSE(deepest->fitsNesting(belowLeaf));
    EXPECT_FALSE(deepest->addView(belowLeaf));
    EXPECT_EQ(nullptr, belowLeaf->getParentView());

    // Built from the bottom: a subtree of 3 levels joins only where it fits.
    auto* bottom = new CViewContainer(CRect(0, 0, 10, 10));
    auto* middle = new CViewContainer(CRect(0, 0, 10, 10));
    ASSERT_TRUE(middle->addView(new CountedView()));
    ASSERT_TRUE(bottom->addView(middle));
    CViewContainer* fits = root;
    for (int depth = 0; depth < kMax - 3; ++depth)
        fits = static_cast<CViewContainer*>(fits->getView(0));
    EXPECT_FALSE(static_cast<CViewContainer*>(fits->getView(0))->addView(bottom));
    EXPECT_TRUE(fits->addView(bottom));

    root->forget();
    belowLeaf->forget();
    EXPECT_EQ(0, liveViews);

    // A chain of 100,000 containers, had it been built, would have
    // overflowed the stack on its way out; bottom-up building stops at the
    // bound.
    CViewContainer* chain = new CViewContainer(CRect(0, 0, 10, 10));
    int built = 1;
    for (; built < 100000; ++built) {
        auto* parent = new CViewContainer(CRect(0, 0, 10, 10));
        if (!parent->addView(chain)) {
            parent->forget();
            break;
        }
        chain = parent;
    }
    EXPECT_EQ(kMax + 1, built);
    chain->forget();
}

TEST(ViewTest, ListenersHearSizeChangesAndDeletion) {
    Listener first, second;
    auto* view = new CView(CRect(0, 0, 10, 10));
    view->registerViewListener(&first);
    view->registerViewListener(&first);  // once only
    view->registerViewListener(&second);
    view->setViewSize(CRect(0, 0, 10, 10));  // no change
    view->setViewSize(CRect(0, 0, 20, 10));
    first.unregisterOnDelete = true;
    view->forget();
    EXPECT_EQ((std::vector<std::string>{"size 10", "willDelete"}), first.heard);
    EXPECT_EQ((std::vector<std::string>{"size 10", "willDelete"}), second.heard);

    Listener gone;
    auto* other = new CView(CRect());
    other->registerViewListener(&gone);
    other->unregisterViewListener(&gone);
    other->forget();
    EXPECT_TRUE(gone.heard.empty());
}

TEST(ViewTest, InsertingBeforeAChildAndSizingToTheChildren) {
    auto* container = new CViewContainer(CRect(5, 5, 6, 6));
    EXPECT_FALSE(container->sizeToFit());  // no children: nothing changes
    EXPECT_EQ(CRect(5, 5, 6, 6), container->getViewSize());
    auto* a = new CView(CRect(0, 0, 10, 30));
    auto* b = new CView(CRect(20, 5, 40, 10));
    auto* c = new CView(CRect(1, 1, 2, 2));
    auto* outside = new CView(CRect(0, 0, 1, 1));
    EXPECT_TRUE(container->addView(a, nullptr));  // appended
    EXPECT_TRUE(container->addView(b, a));
    EXPECT_TRUE(container->addView(c, outside));  // not a child: appended
    EXPECT_FALSE(container->addView(a, b));       // already a child
    ASSERT_EQ(3u, container->getNbViews());
    EXPECT_EQ(b, container->getView(0));
    EXPECT_EQ(a, container->getView(1));
    EXPECT_EQ(c, container->getView(2));
    // The top left stays; the size reaches the farthest child edges.
    EXPECT_TRUE(container->sizeToFit());
    EXPECT_EQ(CRect(5, 5, 45, 35), container->getViewSize());
    outside->forget();
    container->forget();
}

TEST(ViewTest, TypeNamesFollowTheClassChain) {
    CView view(CRect(0, 0, 1, 1));
    CViewContainer container(CRect(0, 0, 1, 1));
    struct Case {
        const CView* view;
        const char* name;
        bool is;
    };
    for (const Case& c : {Case{&view, "CView", true}, Case{&view, "CBaseObject", true},
                          Case{&view, "CViewContainer", false}, Case{&view, nullptr, false},
                          Case{&container, "CViewContainer", true}, Case{&container, "CView", true},
                          Case{&container, "CFrame", false}})
        EXPECT_EQ(c.is, c.view->isTypeOf(c.name)) << (c.name ? c.name : "null");
    EXPECT_EQ(nullptr, view.newCopy());
}

}  // namespace
