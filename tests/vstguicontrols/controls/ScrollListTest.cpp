// Lists of boxes over a data source: placement on the grid, the scrollable
// area and wheel step, boxes kept and created only at the end as the count
// changes, empty places, detaching and attaching, bringing a box into view
// at once and animated on the UI clock, locking, the border and the dirty
// test.

#include "../SkinFixture.h"

#include "platform/vstgui/cframe.h"
#include "support/GoldenImage.h"
#include "vstguicontrols/animationEffect.h"
#include "vstguicontrols/controls/scrollList.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;

namespace {

using ScrollListTest = SkinTesting::SkinTest;

class Rows : public IAbstractDataSource {
public:
    int getNumberOfItems() const override { return count; }
    void resize(int n) {
        count = n;
        notifySizeChanged();
    }
    int count = 0;
};

int liveBoxes = 0;

class Box : public CView {
public:
    Box(const CRect& r, int index) : CView(r), index(index) { ++liveBoxes; }
    ~Box() override { --liveBoxes; }
    int index;
};

// Boxes of 100 x 20; the list records what it was asked to create.
class List : public ScrollingBoxesListDisplayer {
public:
    List(const char* name, const CRect& size, int columns, IAbstractDataSource* source)
        : ScrollingBoxesListDisplayer(name, size, columns, source) {}
    void getOneItemSize(CRect& r) const override { r = CRect(0, 0, itemWidth, 20); }
    CView* createControl(const CRect& r, int index) const override {
        created.push_back({index, r});
        if (noBox.count(index))
            return nullptr;
        return new Box(r, index);
    }
    bool reuseBoxes() const override { return reuse; }
    const std::vector<CView*>& allBoxes() const { return boxes; }
    double hSpace() const { return horizontalSpace; }

    mutable std::vector<std::pair<int, CRect>> created;
    std::set<int> noBox;
    bool reuse = true;
    double itemWidth = 100;
};

// A list 110 x 100 (scrollbar 10 wide: 100 x 100 visible) in a frame.
struct ListFixture {
    explicit ListFixture(int items, const char* name = "list", int columns = 1, bool attach = true)
        : frame(new CFrame(CRect(0, 0, 300, 200), nullptr)) {
        rows.count = items;
        list = new List(name, CRect(0, 0, 110, 100), columns, &rows);
        if (attach)
            frame->addView(list);
    }
    ~ListFixture() {
        const bool inFrame = list->getParentView() != nullptr;
        frame->forget();
        if (!inFrame)
            list->forget();
    }
    Box* box(int i) const { return static_cast<Box*>(list->getBox(i)); }
    float vscroll() const { return list->getVerticalScrollbar()->getValue(); }

    Rows rows;
    CFrame* frame;
    List* list;
};

TEST_F(ScrollListTest, BoxesOnTheGridAndTheScrollableArea) {
    writeSkin("skin.properties", "grid.horizontalSpace = 4\ngrid.verticalSpace = 2\n");
    openSkin();
    struct Case {
        int items;
        CRect area;
    };
    const std::vector<Case> cases = {
        {5, CRect(0, 0, 308, 42)},
        {2, CRect(0, 0, 204, 20)},
        {3, CRect(0, 0, 308, 20)},
        {7, CRect(0, 0, 308, 64)},
        {0, CRect(0, 0, 100, 0)},  // an empty list has no height
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        ListFixture f(c.items, "grid", 3);
        EXPECT_EQ(f.list->getContainerSize(), c.area);
    }
    ListFixture f(5, "grid", 3);
    CRect r;
    f.list->getBoxDefaultPosition(4, r);
    EXPECT_EQ(r, CRect(104, 22, 204, 42));
    EXPECT_EQ(f.box(4)->getViewSize(), CRect(104, 22, 204, 42));
}

TEST_F(ScrollListTest, OneColumnAreaAndWheelStep) {
    openSkin();
    ListFixture f(20);  // 400 high, the list 100
    EXPECT_EQ(f.list->getContainerSize(), CRect(0, 0, 100, 400));
    EXPECT_EQ(f.list->getHorizontalScrollbar(), nullptr);
    // A notch of the wheel: a third of the 100 shown.
    f.frame->platformOnMouseWheel(CPoint(50, 50), -1.f, 0);
    EXPECT_FLOAT_EQ(f.vscroll(), 1.f / 9.f);
    EXPECT_DOUBLE_EQ(f.list->getScrollOffset().y, 33);
    EXPECT_EQ(f.box(0)->getViewSize(), CRect(0, -33, 100, -13));
}

TEST_F(ScrollListTest, SizeChangesKeepBoxesAndWorkOnlyAtTheEnd) {
    openSkin();
    liveBoxes = 0;
    ListFixture f(10);
    EXPECT_EQ(liveBoxes, 10);
    std::vector<CView*> before(f.list->allBoxes().begin(), f.list->allBoxes().begin() + 4);
    f.rows.resize(4);
    EXPECT_EQ(liveBoxes, 4);
    EXPECT_EQ(f.list->getNbBoxes(), 4);
    EXPECT_EQ(std::vector<CView*>(f.list->allBoxes().begin(), f.list->allBoxes().end()), before)
        << "boxes 0 to 3 stay the same views";
    // Scroll to the bottom of the 80-pixel list: nothing to scroll.
    EXPECT_EQ(f.list->getContainerSize(), CRect(0, 0, 100, 80));
    f.rows.resize(12);  // 240 high: 140 of travel
    f.list->setVerticalScroll(0.5f);
    EXPECT_DOUBLE_EQ(f.list->getScrollOffset().y, 70);
    f.list->created.clear();
    f.rows.resize(15);  // 300 high: the bar keeps 0.5, so the offset becomes 100
    ASSERT_EQ(f.list->created.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        const int index = 12 + k;
        EXPECT_EQ(f.list->created[k].first, index);
        // Made at the default position moved up by the offset of that moment.
        EXPECT_EQ(f.list->created[k].second, CRect(0, index * 20 - 70, 100, index * 20 - 50));
    }
    // And all boxes move together with the content.
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(f.box(i)->getViewSize(), CRect(0, i * 20 - 100, 100, i * 20 - 80)) << i;
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(f.box(i)->index, i);
}

TEST_F(ScrollListTest, AnItemWithoutABoxKeepsItsPlaceEmpty) {
    openSkin();
    ListFixture f(0);
    f.list->noBox = {2};
    f.rows.resize(5);
    EXPECT_EQ(f.list->getNbBoxes(), 5);
    EXPECT_EQ(f.list->getBox(2), nullptr);
    ASSERT_NE(f.box(3), nullptr);
    EXPECT_EQ(f.box(3)->index, 3);
    EXPECT_EQ(f.box(3)->getViewSize(), CRect(0, 60, 100, 80));
    // Growing later still gives item k to box k.
    f.list->noBox.clear();
    f.rows.resize(7);
    EXPECT_EQ(f.box(5)->index, 5);
    EXPECT_EQ(f.box(6)->index, 6);
    // Shrinking over the empty place, and dirty calls on it, are harmless.
    f.list->setBoxDirty(2, true);
    f.rows.resize(2);
    EXPECT_EQ(f.list->getNbBoxes(), 2);
}

TEST_F(ScrollListTest, RemovalCountsAreChecked) {
    openSkin();
    liveBoxes = 0;
    ListFixture f(3);
    f.list->removeBoxes(-1);
    EXPECT_EQ(liveBoxes, 3);
    f.list->removeBoxes(10);
    EXPECT_EQ(liveBoxes, 0);
    EXPECT_EQ(f.list->getNbBoxes(), 0);
    EXPECT_EQ(f.list->getContainerSize().getHeight(), 0);
    f.list->setBoxDirty(0, true);
    f.list->setBoxDirty(-1, true);
}

TEST_F(ScrollListTest, WithoutReuseEverySizeChangeBuildsAllBoxesAgain) {
    openSkin();
    ListFixture f(3);
    f.list->reuse = false;
    CView* first = f.box(0);
    f.list->created.clear();
    f.rows.resize(4);
    ASSERT_EQ(f.list->created.size(), 4u);
    EXPECT_EQ(f.list->created[0].first, 0);
    EXPECT_NE(f.box(0), first);
}

TEST_F(ScrollListTest, DetachedListIgnoresNotificationsAndBuildsOnAttach) {
    openSkin();
    liveBoxes = 0;
    ListFixture f(6, "list", 1, false);
    f.rows.resize(8);
    f.rows.contentChangedEvent.notify(&f.rows, 0);
    EXPECT_EQ(f.list->getNbBoxes(), 0);
    EXPECT_TRUE(f.list->created.empty());
    f.frame->addView(f.list);
    EXPECT_EQ(f.list->getNbBoxes(), 8);
    EXPECT_EQ(liveBoxes, 8);
    // Removal: the boxes go, the scroll value is kept for the next attach.
    f.list->setVerticalScroll(0.25f);  // 160 high: offset 15
    f.list->remember();
    f.frame->removeView(f.list);
    EXPECT_EQ(liveBoxes, 0);
    f.rows.resize(10);
    f.frame->addView(f.list);
    EXPECT_EQ(liveBoxes, 10);
    EXPECT_FLOAT_EQ(f.vscroll(), 0.25f);
    EXPECT_DOUBLE_EQ(f.list->getScrollOffset().y, 25);  // a quarter of 100
    EXPECT_EQ(f.box(0)->getViewSize(), CRect(0, -25, 100, -5));
}

TEST_F(ScrollListTest, ContentChangeRedrawsEveryBox) {
    openSkin();
    ListFixture f(3);
    for (int i = 0; i < 3; ++i)
        f.box(i)->setDirty(false);
    f.rows.contentChangedEvent.notify(&f.rows, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(f.box(i)->isDirty()) << i;
}

TEST_F(ScrollListTest, BringingABoxIntoViewAtOnce) {
    openSkin();
    ListFixture f(20);  // 400 high, 100 showing: 300 of travel
    struct Step {
        int index;
        double offset;  // after the request
    };
    const std::vector<Step> steps = {
        {2, 0},      // fully visible: nothing moves
        {9, 100},    // below: its bottom (200) meets the bottom
        {7, 100},    // visible now
        {3, 60},     // above: its top meets the top
        {19, 300},
        {25, 300},   // no such box
        {-1, 300},
        {0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.index);
        f.list->makeBoxVisible(s.index, 0);
        EXPECT_DOUBLE_EQ(f.list->getScrollOffset().y, s.offset);
        if (f.list->getBox(s.index)) {
            const CRect r = f.list->getBox(s.index)->getViewSize();
            EXPECT_GE(r.top, 0);
            EXPECT_LE(r.bottom, 100);
        }
    }
}

TEST_F(ScrollListTest, AnimatedScrollEasesOutOnTheUiClock) {
    openSkin();
    ListFixture f(20);
    f.list->makeBoxVisible(9, 300);  // target 100 / 300
    const float target = 100.f / 300.f;
    EXPECT_EQ(f.vscroll(), 0.f) << "nothing moves before the first tick";
    EXPECT_EQ(f.list->getNbReference(), 2) << "the animation holds the list";
    // Ticks every 16 ms: at 160 ms the value is the eased one for 160 ms.
    clock.advance(160);
    const float expected = AnimationEffect(0.f, target, &AnimationEffect::exponentialEaseOut, 300).getPosition(160);
    EXPECT_FLOAT_EQ(f.vscroll(), expected);
    EXPECT_GT(f.vscroll(), target * 0.9f) << "an ease-out is most of the way by half time";
    clock.advance(200);
    EXPECT_FLOAT_EQ(f.vscroll(), target);
    EXPECT_DOUBLE_EQ(f.list->getScrollOffset().y, 100);
    EXPECT_EQ(f.list->getNbReference(), 1);
}

TEST_F(ScrollListTest, NewRequestsAndTheWheelStopRunningAnimations) {
    openSkin();
    ListFixture f(20);
    Animation::Animator* animator = f.frame->getAnimator();
    f.list->makeBoxVisible(19, 1000);
    clock.advance(32);
    EXPECT_TRUE(animator->hasAnimation(f.list, "vscroll"));
    f.list->makeBoxVisible(0, 1000);  // back up: replaces the running one
    EXPECT_EQ(animator->getNbAnimations(), 1u);
    clock.advance(1100);  // the next tick after the end
    EXPECT_FLOAT_EQ(f.vscroll(), 0.f);
    f.list->makeBoxVisible(19, 1000);
    clock.advance(32);
    const float during = f.vscroll();
    f.frame->platformOnMouseWheel(CPoint(50, 50), -1.f, 0);
    EXPECT_FALSE(animator->hasAnimation(f.list, "vscroll"));
    const float step = std::min(1.f, during + 1.f / 9.f);
    EXPECT_FLOAT_EQ(f.vscroll(), step);
    clock.advance(1000);
    EXPECT_FLOAT_EQ(f.vscroll(), step) << "the animation does not come back";
    EXPECT_EQ(f.list->getNbReference(), 1);
}

TEST_F(ScrollListTest, LockedRequestsWaitAndTheLastOneWins) {
    openSkin();
    ListFixture f(20);
    f.list->lockPosition(true);
    f.list->makeBoxVisible(13, 0);
    f.list->makeBoxVisible(7, 0);
    EXPECT_EQ(f.list->getScrollOffset().y, 0);
    f.list->lockPosition(false);
    EXPECT_TRUE(f.frame->getAnimator()->hasAnimation(f.list, "vscroll")) << "100 ms animation";
    clock.advance(112);  // the first tick at or after 100 ms
    EXPECT_DOUBLE_EQ(f.list->getScrollOffset().y, 60);  // box 7's bottom (160) at 100
    f.list->lockPosition(false);
    EXPECT_FALSE(f.frame->getAnimator()->hasAnimation(f.list, "vscroll")) << "nothing pending any more";
}

TEST_F(ScrollListTest, BorderOnlyWithAColour) {
    writeSkin("skin.properties",
              "bordered.borderColor = #FF0000\nbordered.backgroundColor = #FFFFFF\n"
              "plain.backgroundColor = #FFFFFF\n");
    openSkin();
    for (const char* name : {"plain", "bordered"}) {
        SCOPED_TRACE(name);
        const bool border = std::string(name) == "bordered";
        ListFixture f(3, name);
        EXPECT_EQ((f.list->getStyle() & CScrollView::kDontDrawFrame) == 0, border);
        const CRect content = f.list->getScrollContainer()->getViewSize();
        EXPECT_EQ(content, border ? CRect(1, 1, 99, 99) : CRect(0, 0, 100, 100));
        CBitmap* image = f.frame->renderToBitmap();
        EXPECT_EQ(GuiTest::pixel(image, 50, 0), border ? CColor(255, 0, 0) : kWhiteCColor);
        EXPECT_EQ(GuiTest::pixel(image, 0, 50), border ? CColor(255, 0, 0) : kWhiteCColor);
        EXPECT_EQ(GuiTest::pixel(image, 50, 50), kWhiteCColor);
        image->forget();
    }
}

TEST_F(ScrollListTest, BoxesFollowTheItemWidth) {
    openSkin();
    ListFixture f(3);
    f.list->itemWidth = 80;
    f.list->adjustContainerSize();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(f.box(i)->getViewSize().getWidth(), 80) << i;
}

TEST_F(ScrollListTest, OneColumnDirtyTestLooksOnlyAtVisibleRows) {
    openSkin();
    ListFixture f(20);
    f.list->setVerticalScroll(0.2f);  // offset 60: rows 3 to 7 show
    auto clean = [&] {
        f.list->setDirty(false);
        for (int i = 0; i < 20; ++i)
            f.box(i)->setDirty(false);
    };
    struct Case {
        int dirtyBox;
        bool listDirty;
    };
    for (const Case& c : std::vector<Case>{{1, false}, {3, true}, {7, true}, {12, false}, {19, false}}) {
        SCOPED_TRACE(c.dirtyBox);
        clean();
        EXPECT_FALSE(f.list->isDirty());
        f.box(c.dirtyBox)->setDirty(true);
        EXPECT_EQ(f.list->isDirty(), c.listDirty);
    }
    clean();
    f.list->setDirty(true);
    EXPECT_TRUE(f.list->isDirty());
}

TEST_F(ScrollListTest, SkinnedListReadsItsKeysUnderItsName) {
    writeSkin("skin.properties",
              "named.scrollbarWidth = 16\nnamed.horizontalSpace = 3\nnamed.scrollerColor = #00FF00\n"
              "named.backgroundColor = #102030\n");
    openSkin();
    ListFixture f(2, "named");
    EXPECT_EQ(f.list->getScrollbarWidth(), 16);
    EXPECT_EQ(f.list->hSpace(), 3);
    EXPECT_EQ(f.list->getBackgroundColor(), CColor(0x10, 0x20, 0x30));
    EXPECT_NE(f.list->getVerticalScrollbar()->getDrawer(), nullptr);
    // Without a name: width 10 and no skin until initProperties.
    List unnamed(nullptr, CRect(0, 0, 1, 1), 1, nullptr);
    EXPECT_EQ(unnamed.getScrollbarWidth(), 10);
    unnamed.initProperties("named");
    EXPECT_EQ(unnamed.hSpace(), 3);
}

}  // namespace
