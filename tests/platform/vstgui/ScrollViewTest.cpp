// Scroll views and scrollbars: the layout of the bars, scrolling moving the
// content views, the wheel on both axes through the frame, dragging the
// scroller, and keeping the bars' values when the content area changes.
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/cscrollview.h"
#include "platform/vstgui/uicontext.h"

#include <gtest/gtest.h>

#include <vector>

using namespace VSTGUI;

namespace {

class Listener : public IControlListener {
public:
    void valueChanged(CControl* c) override { values.push_back(c->getValue()); }
    std::vector<float> values;
};

// A 100 x 100 scroll view at (10, 10) of a frame, showing part of a
// 300 x 500 content area, with both bars 10 wide and no frame drawn.
struct Fixture {
    Fixture(int32_t style = CScrollView::kVerticalScrollbar | CScrollView::kHorizontalScrollbar |
                            CScrollView::kDontDrawFrame)
        : frame(new CFrame(CRect(0, 0, 200, 200), nullptr)),
          view(new CScrollView(CRect(10, 10, 110, 110), CRect(0, 0, 300, 500), style, 10)) {
        frame->addView(view);
        content = new CView(CRect(0, 200, 50, 220));
        view->addView(content);
    }
    ~Fixture() { frame->forget(); }
    CFrame* frame;
    CScrollView* view;
    CView* content;
};

TEST(ScrollViewTest, BarsAndScrollContainerShareTheView) {
    struct Case {
        int32_t style;
        CRect container, vertical, horizontal;
    };
    const int32_t h = CScrollView::kHorizontalScrollbar, v = CScrollView::kVerticalScrollbar,
                  noFrame = CScrollView::kDontDrawFrame;
    const std::vector<Case> cases = {
        {h | v | noFrame, CRect(0, 0, 90, 90), CRect(90, 0, 100, 90), CRect(0, 90, 90, 100)},
        {v | noFrame, CRect(0, 0, 90, 100), CRect(90, 0, 100, 100), CRect()},
        // With the frame drawn, everything sits one pixel inside.
        {v, CRect(1, 1, 89, 99), CRect(89, 1, 99, 99), CRect()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        Fixture f(c.style);
        EXPECT_EQ(f.view->getScrollContainer()->getViewSize(), c.container);
        ASSERT_NE(f.view->getVerticalScrollbar(), nullptr);
        EXPECT_EQ(f.view->getVerticalScrollbar()->getViewSize(), c.vertical);
        if (c.horizontal.isEmpty())
            EXPECT_EQ(f.view->getHorizontalScrollbar(), nullptr);
        else
            EXPECT_EQ(f.view->getHorizontalScrollbar()->getViewSize(), c.horizontal);
        EXPECT_EQ(f.content->getParentView(), f.view->getScrollContainer()) << "content goes inside";
    }
}

// Scrolling moves the content views and where they take the mouse by the
// same distance: an area narrower than the view stays as narrow, in place.
TEST(ScrollViewTest, BarValuesMoveTheContentViews) {
    Fixture f;
    f.content->setMouseableArea(CRect(2, 202, 48, 218));
    CScrollbar* vertical = f.view->getVerticalScrollbar();
    CScrollbar* horizontal = f.view->getHorizontalScrollbar();
    // 500 - 90 = 410 pixels of vertical travel, 300 - 90 = 210 sideways.
    vertical->setValue(0.5f);
    f.view->valueChanged(vertical);
    EXPECT_EQ(f.view->getScrollOffset(), CPoint(0, 205));
    EXPECT_EQ(f.content->getViewSize(), CRect(0, -5, 50, 15));
    EXPECT_EQ(f.content->getMouseableArea(), CRect(2, -3, 48, 13));
    horizontal->setValue(1.f);
    f.view->valueChanged(horizontal);
    EXPECT_EQ(f.view->getScrollOffset(), CPoint(210, 205));
    EXPECT_EQ(f.content->getViewSize(), CRect(-210, -5, -160, 15));
    EXPECT_EQ(f.content->getMouseableArea(), CRect(-208, -3, -162, 13));
    // A view added now keeps the rectangle it is given; inserting also goes
    // into the scroll container.
    auto* late = new CView(CRect(5, 5, 10, 10));
    f.view->addView(late, f.content);
    EXPECT_EQ(late->getViewSize(), CRect(5, 5, 10, 10));
    EXPECT_EQ(f.view->getScrollContainer()->getView(0), late);
    vertical->setValue(0.f);
    f.view->valueChanged(vertical);
    EXPECT_EQ(f.content->getViewSize(), CRect(-210, 200, -160, 220));
    EXPECT_EQ(late->getViewSize(), CRect(5, 210, 10, 215));
}

TEST(ScrollViewTest, WheelStepsByTheIncrementOnItsOwnAxis) {
    UIContext::Guard ui;
    Fixture f;
    CScrollbar* vertical = f.view->getVerticalScrollbar();
    CScrollbar* horizontal = f.view->getHorizontalScrollbar();
    vertical->setWheelInc(0.25f);
    horizontal->setWheelInc(0.5f);
    const CPoint over(50, 50);  // over the content
    EXPECT_TRUE(f.frame->platformOnMouseWheel(over, -1.f, 0));
    EXPECT_FLOAT_EQ(vertical->getValue(), 0.25f);
    EXPECT_DOUBLE_EQ(f.view->getScrollOffset().y, 103);  // 410 / 4, rounded
    EXPECT_TRUE(f.frame->platformOnMouseWheel(over, -2.f, 0));
    EXPECT_FLOAT_EQ(vertical->getValue(), 0.75f);
    EXPECT_TRUE(f.frame->platformOnMouseWheel(over, -5.f, 0));
    EXPECT_FLOAT_EQ(vertical->getValue(), 1.f) << "clamped";
    EXPECT_TRUE(f.frame->platformOnMouseWheel(over, kMouseWheelAxisX, -1.f, 0));
    EXPECT_FLOAT_EQ(horizontal->getValue(), 0.5f);
    EXPECT_FLOAT_EQ(vertical->getValue(), 1.f);
    EXPECT_DOUBLE_EQ(f.view->getScrollOffset().x, 105);
    EXPECT_FALSE(f.frame->platformOnMouseWheel(CPoint(150, 150), -1.f, 0)) << "outside the view";
}

TEST(ScrollViewTest, ListenersHearUserChangesOfABar) {
    Listener listener;
    auto* bar = new CScrollbar(CRect(0, 0, 10, 100), &listener, 1, CScrollbar::kVertical, CRect(0, 0, 10, 400));
    // A quarter of the content shows: the scroller is a quarter of the bar.
    EXPECT_EQ(bar->getScrollerRect(), CRect(0, 0, 10, 25));
    CPoint p(5, 10);
    EXPECT_EQ(bar->onMouseDown(p, kLButton), kMouseEventHandled);
    CPoint q(5, 47.5);  // half of the 75 pixels of travel
    bar->onMouseMoved(q, kLButton);
    bar->onMouseUp(q, kLButton);
    EXPECT_EQ(listener.values, std::vector<float>({0.5f}));
    EXPECT_EQ(bar->getScrollerRect(), CRect(0, 38, 10, 63));
    // A click beside the scroller centres it there.
    CPoint r(5, 90);
    bar->onMouseDown(r, kLButton);
    bar->onMouseUp(r, kLButton);
    EXPECT_FLOAT_EQ(listener.values.back(), 1.f);
    // Setting a value is not a user change.
    bar->setValue(0.f);
    EXPECT_EQ(listener.values.size(), 2u);
    EXPECT_FALSE(bar->onWheel(p, kMouseWheelAxisX, 1.f, 0)) << "a vertical bar ignores the sideways wheel";
    bar->forget();
}

TEST(ScrollViewTest, NewContentAreaKeepsTheBarsOrTheVisibleArea) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        Fixture f;
        CScrollbar* vertical = f.view->getVerticalScrollbar();
        vertical->setValue(0.5f);
        f.view->valueChanged(vertical);  // offset 205
        f.view->setContainerSize(CRect(0, 0, 300, 1000), keep);
        EXPECT_EQ(f.view->getContainerSize(), CRect(0, 0, 300, 1000));
        if (keep) {
            EXPECT_DOUBLE_EQ(f.view->getScrollOffset().y, 205);
            EXPECT_FLOAT_EQ(vertical->getValue(), 205.f / 910.f);
        } else {
            EXPECT_FLOAT_EQ(vertical->getValue(), 0.5f);
            EXPECT_DOUBLE_EQ(f.view->getScrollOffset().y, 455);
        }
        // A content area that fits shows from its start.
        f.view->setContainerSize(CRect(0, 0, 90, 50), keep);
        EXPECT_DOUBLE_EQ(f.view->getScrollOffset().y, 0);
        EXPECT_EQ(f.content->getViewSize(), CRect(0, 200, 50, 220));
    }
}

TEST(ScrollViewTest, AutoHiddenBarsShowOnlyWhenTheContentIsLarger) {
    Fixture f(CScrollView::kVerticalScrollbar | CScrollView::kHorizontalScrollbar | CScrollView::kDontDrawFrame |
              CScrollView::kAutoHideScrollbars);
    EXPECT_TRUE(f.view->getVerticalScrollbar()->isVisible());
    f.view->setContainerSize(CRect(0, 0, 90, 90), false);
    EXPECT_FALSE(f.view->getVerticalScrollbar()->isVisible());
    EXPECT_FALSE(f.view->getHorizontalScrollbar()->isVisible());
    EXPECT_FALSE(f.frame->platformOnMouseWheel(CPoint(50, 50), -1.f, 0));
}

}  // namespace
