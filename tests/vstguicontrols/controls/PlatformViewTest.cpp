// Native content in an editor frame, on an X server of the test's own: the
// native child view of a platform view, as the host's side sees it.
#include "vstguicontrols/controls/vstguiPlatformView.h"

#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/cviewcontainer.h"
#include "src/vstkit/MainTimer.h"
#include "support/UiThreadFixture.h"
#include "support/X11TestDisplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace VSTGUI;
using Corvane::VstGuiPlatformView;
using TestSupport::X11TestDisplay;
using Geometry = X11TestDisplay::Geometry;

namespace {

Window idOf(void* handle) { return Window(reinterpret_cast<uintptr_t>(handle)); }

class GuiPlatformViewTest : public TestSupport::UiThreadTest {
protected:
    void SetUp() override {
        UiThreadTest::SetUp();
        x = std::make_unique<X11TestDisplay>();
        if (!x->ready())
            GTEST_SKIP() << x->whyNot();
        host = x->makeWindow(20, 20, 500, 400);
        frame = new CFrame(CRect(0, 0, 500, 400), nullptr);
        ASSERT_TRUE(frame->open(reinterpret_cast<void*>(uintptr_t(host))));
        frameWindow = Window(frame->getPlatformFrame()->nativeWindow());
    }
    void TearDown() override {
        if (frame)
            frame->close();
        frame = nullptr;
        x.reset();
        UiThreadTest::TearDown();
    }

    Window nativeOf(const VstGuiPlatformView* view) {
        return view->getNativeWindow() ? idOf(view->getNativeWindow()->getPlatformHandle()) : 0;
    }

    std::unique_ptr<X11TestDisplay> x;
    Window host = 0;
    Window frameWindow = 0;
    CFrame* frame = nullptr;
};

}  // namespace

TEST_F(GuiPlatformViewTest, NativeViewCoversTheViewWhereverItSits) {
    struct Case {
        CRect container;
        CRect view;
        Geometry native;
    };
    // The native view starts at the view's own place in the frame, its
    // container's offset and its own offset inside it added up.
    const Case cases[] = {
        {CRect(0, 0, 500, 400), CRect(0, 0, 200, 150), {0, 0, 200, 150}},
        {CRect(0, 0, 500, 400), CRect(50, 20, 250, 170), {50, 20, 250, 170}},
        {CRect(30, 10, 430, 310), CRect(50, 20, 250, 170), {80, 30, 280, 180}},
        {CRect(30.4, 10.6, 430, 310), CRect(0.2, 0.3, 100.2, 50.3), {31, 11, 131, 61}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.view.left << "," << c.view.top);
        auto* container = new CViewContainer(c.container);
        frame->addView(container);
        auto* view = new VstGuiPlatformView(c.view);
        EXPECT_EQ(nullptr, view->getNativeWindow());
        container->addView(view);
        const Window native = nativeOf(view);
        ASSERT_NE(0u, native);
        EXPECT_EQ(frameWindow, x->parentOf(native));
        EXPECT_EQ(c.native, x->geometry(native));
        EXPECT_EQ(IsViewable, x->mapState(native));
        frame->removeView(container);
        // Deleted with the view.
        EXPECT_FALSE(x->exists(native));
    }
}

TEST_F(GuiPlatformViewTest, RemovedHidesAttachedShowsAndResizeFollows) {
    auto* container = new CViewContainer(CRect(10, 10, 410, 310));
    frame->addView(container);
    auto* view = new VstGuiPlatformView(CRect(0, 0, 100, 80));
    view->remember();
    container->addView(view);
    const Window native = nativeOf(view);
    ASSERT_NE(0u, native);

    container->removeView(view, false);
    EXPECT_EQ(IsUnmapped, x->mapState(native));
    container->addView(view);
    EXPECT_EQ(native, nativeOf(view));
    EXPECT_EQ(IsViewable, x->mapState(native));

    view->setViewSize(CRect(20, 30, 220, 130));
    EXPECT_EQ((Geometry{30, 40, 230, 140}), x->geometry(native));
    EXPECT_EQ(CRect(20, 30, 220, 130).getBottomRight(), view->getMouseableArea().getBottomRight());
    EXPECT_EQ(CRect(20, 30, 220, 130).getTopLeft(), view->getMouseableArea().getTopLeft());
    view->forget();
}

TEST_F(GuiPlatformViewTest, TakesPressesAndDrawsNothing) {
    auto* view = new VstGuiPlatformView(CRect(100, 100, 200, 200));
    frame->addView(view);
    CPoint inside(150, 150);
    EXPECT_EQ(kMouseDownEventHandledButDontNeedMovedOrUpEvents, frame->platformOnMouseDown(inside, CButtonState(kLButton)));

    view->setDirty(true);
    EXPECT_TRUE(view->isDirty());
    auto* context = COffscreenContext::create(500, 400);
    ASSERT_NE(nullptr, context);
    view->draw(context);
    EXPECT_FALSE(view->isDirty());
    context->forget();
}

TEST_F(GuiPlatformViewTest, FrameClosedBeforeTheViewGoesIsHarmless) {
    auto* view = new VstGuiPlatformView(CRect(0, 0, 100, 100));
    frame->addView(view);
    ASSERT_NE(0u, nativeOf(view));
    // The frame's window goes first, the native view with it; then the view.
    frame->close();
    frame = nullptr;
    X11TestDisplay::syncToolkit();
    EXPECT_FALSE(x->exists(frameWindow));
}

// ---- The scrolling platform view ------------------------------------------------------

namespace {

using Corvane::VstGuiScrollingPlatformView;

// A 400 x 300 scrolling view with 10-pixel bars, at (30, 20) of the frame.
class GuiScrollingPlatformViewTest : public GuiPlatformViewTest {
protected:
    void SetUp() override {
        GuiPlatformViewTest::SetUp();
        if (IsSkipped())
            return;
        view = new VstGuiScrollingPlatformView(CRect(30, 20, 430, 320), 10);
        frame->addView(view);
        nativeView = nativeOf(view->getPlatformView());
        ASSERT_NE(0u, nativeView);
    }

    // Native content of the given size placed inside the platform view's
    // native view by another component; replaces the previous one.
    void placeContent(unsigned width, unsigned height) {
        if (content)
            XDestroyWindow(x->user, content);
        content = XCreateSimpleWindow(x->user, nativeView, 0, 0, width, height, 0, 0, 0);
        XMapWindow(x->user, content);
        XSync(x->user, False);
    }
    void resizeContent(unsigned width, unsigned height) {
        XResizeWindow(x->user, content, width, height);
        XSync(x->user, False);
    }
    // The content check as the resize runs it.
    void check() {
        void* force = view;
        view->checkFirstChildSize(force);
    }
    Geometry contentAt() { return x->geometry(content); }

    VstGuiScrollingPlatformView* view = nullptr;
    Window nativeView = 0;
    Window content = 0;
};

}  // namespace

TEST_F(GuiScrollingPlatformViewTest, BarsFollowTheContentSize) {
    struct Case {
        unsigned width, height;
        bool horizontal, vertical;
        CRect platformView;   // in the scrolling view
        CPoint contentRect;   // size, allowances included
    };
    const Case cases[] = {
        {300, 200, false, false, CRect(0, 0, 400, 300), CPoint(300, 200)},
        {400, 300, false, false, CRect(0, 0, 400, 300), CPoint(400, 300)},
        {800, 200, true, false, CRect(0, 0, 400, 290), CPoint(800, 210)},
        // The horizontal bar's allowance makes the height 305 > 300.
        {800, 295, true, true, CRect(0, 0, 390, 290), CPoint(810, 305)},
        // A vertical bar does not bring the horizontal one, though only 390
        // pixels are visible then.
        {395, 800, false, true, CRect(0, 0, 390, 300), CPoint(405, 800)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        placeContent(c.width, c.height);
        check();
        EXPECT_EQ(c.horizontal, view->getHorizontalScrollbar()->isVisible());
        EXPECT_EQ(c.vertical, view->getVerticalScrollbar()->isVisible());
        EXPECT_EQ(c.platformView, view->getPlatformView()->getViewSize());
        EXPECT_EQ(c.contentRect, view->getContentRect().getSize());
        // The native view follows the platform view, at the scrolling
        // view's place in the frame.
        EXPECT_EQ((Geometry{30, 20, 30 + int(c.platformView.right), 20 + int(c.platformView.bottom)}),
                  x->geometry(nativeView));
        // Each bar scrolls over the content as measured when it was placed:
        // the horizontal one before the vertical allowance.
        if (c.horizontal) {
            EXPECT_EQ(CPoint(c.width, c.contentRect.y), view->getHorizontalScrollbar()->getScrollSize().getSize());
        }
        if (c.vertical) {
            EXPECT_EQ(c.contentRect, view->getVerticalScrollbar()->getScrollSize().getSize());
        }
    }
}

TEST_F(GuiScrollingPlatformViewTest, ScrollbarsMoveTheNativeContent) {
    // Horizontal: value 1 shows the right edge (800 - 400 = 400 pixels on).
    placeContent(800, 200);
    check();
    view->scrollTo(1.f, 0.f);
    EXPECT_EQ((Geometry{-400, 0, 400, 200}), contentAt());
    view->scrollTo(0.5f, 0.f);
    EXPECT_EQ((Geometry{-200, 0, 600, 200}), contentAt());
    EXPECT_EQ(CPoint(200, 0), view->getScrollOffset());

    // Vertical: value 0 shows the top edge, 1 the bottom (500 - 300 = 200).
    placeContent(400, 500);
    check();
    view->scrollTo(0.f, 0.f);
    EXPECT_EQ((Geometry{0, 0, 400, 500}), contentAt());
    view->scrollTo(0.f, 1.f);
    EXPECT_EQ((Geometry{0, -200, 400, 300}), contentAt());
    EXPECT_EQ(CPoint(0, 1), view->getScrollPosition());

    // Both bars: each range leaves out the other bar's allowance.
    placeContent(800, 600);
    check();
    view->scrollTo(1.f, 1.f);
    EXPECT_EQ((Geometry{-410, -310, 390, 290}), contentAt());
}

TEST_F(GuiScrollingPlatformViewTest, UserMovesTheContentWithTheBars) {
    placeContent(800, 600);
    check();
    // The horizontal bar lies along the bottom of the view at (30, 20) of
    // the frame: its scroller dragged from the left end far to the right.
    CPoint press(35, 315);
    frame->platformOnMouseDown(press, CButtonState(kLButton));
    CPoint move(600, 315);
    frame->platformOnMouseMoved(move, CButtonState(kLButton));
    frame->platformOnMouseUp(move, CButtonState(kLButton));
    EXPECT_FLOAT_EQ(1.f, view->getScrollPosition().x);
    EXPECT_EQ((Geometry{-410, 0, 390, 600}), contentAt());

    // A click low on the vertical bar brings the scroller there.
    CPoint low(425, 300);
    frame->platformOnMouseDown(low, CButtonState(kLButton));
    frame->platformOnMouseUp(low, CButtonState(kLButton));
    const double v = view->getScrollPosition().y;
    EXPECT_GT(v, 0.5);
    const int y = -int(std::trunc(310 * v));
    EXPECT_EQ((Geometry{-410, y, 390, y + 600}), contentAt());
}

TEST_F(GuiScrollingPlatformViewTest, ScrollStepsStayWithinTheRange) {
    placeContent(800, 600);
    check();
    struct Step {
        CPoint start;
        float dx, dy;
        CPoint end;
    };
    const Step steps[] = {
        {CPoint(0.9, 0.5), 0.3f, 0.f, CPoint(1.0, 0.5)},
        {CPoint(0.2, 0.1), -0.5f, -0.05f, CPoint(0.0, 0.05)},
        {CPoint(0.4, 0.6), 0.f, 0.f, CPoint(0.4, 0.6)},
    };
    for (const Step& s : steps) {
        view->scrollTo(float(s.start.x), float(s.start.y));
        view->scroll(s.dx, s.dy);
        EXPECT_NEAR(s.end.x, view->getScrollPosition().x, 1e-6);
        EXPECT_NEAR(s.end.y, view->getScrollPosition().y, 1e-6);
    }
    // The content sits where the values say.
    view->scrollTo(1.f, 0.f);
    EXPECT_EQ((Geometry{-410, 0, 390, 600}), contentAt());
}

TEST_F(GuiScrollingPlatformViewTest, ContentIsCheckedEveryTwoSeconds) {
    placeContent(300, 200);
    clock.advance(2000);
    EXPECT_FALSE(view->getHorizontalScrollbar()->isVisible());

    // The content grows: seen at the next check, not before.
    resizeContent(800, 200);
    clock.advance(1800);
    EXPECT_FALSE(view->getHorizontalScrollbar()->isVisible());
    clock.advance(300);
    EXPECT_TRUE(view->getHorizontalScrollbar()->isVisible());
    EXPECT_EQ(CRect(0, 0, 400, 290), view->getPlatformView()->getViewSize());

    // Scrolled to its right edge, then the content shrinks to fit: it comes
    // back to the left edge at the next check, the bar goes.
    view->scrollTo(1.f, 0.f);
    EXPECT_EQ((Geometry{-400, 0, 400, 200}), contentAt());
    resizeContent(350, 200);
    clock.advance(2100);
    EXPECT_FALSE(view->getHorizontalScrollbar()->isVisible());
    EXPECT_EQ((Geometry{0, 0, 350, 200}), contentAt());
    EXPECT_EQ(CRect(0, 0, 400, 300), view->getPlatformView()->getViewSize());
}

TEST_F(GuiScrollingPlatformViewTest, ResizeLaysOutAndChecksAtOnce) {
    placeContent(800, 200);
    check();
    ASSERT_TRUE(view->getHorizontalScrollbar()->isVisible());

    // Wide enough now: no bar, the platform view takes the whole view.
    view->setViewSize(CRect(30, 20, 930, 320));
    EXPECT_FALSE(view->getHorizontalScrollbar()->isVisible());
    EXPECT_EQ(CRect(0, 0, 900, 300), view->getPlatformView()->getViewSize());
    EXPECT_EQ(CRect(0, 290, 900, 300), view->getHorizontalScrollbar()->getViewSize());
    EXPECT_EQ(CRect(890, 0, 900, 300), view->getVerticalScrollbar()->getViewSize());
    EXPECT_EQ(CRect(890, 0, 900, 300).getTopLeft(), view->getVerticalScrollbar()->getMouseableArea().getTopLeft());
    EXPECT_EQ((Geometry{30, 20, 930, 320}), x->geometry(nativeView));

    // Narrower again, and moved: the bar comes back at once, the native
    // view goes along.
    view->setViewSize(CRect(60, 40, 360, 340));
    EXPECT_TRUE(view->getHorizontalScrollbar()->isVisible());
    EXPECT_EQ(CRect(0, 0, 300, 290), view->getPlatformView()->getViewSize());
    EXPECT_EQ((Geometry{60, 40, 360, 330}), x->geometry(nativeView));
}

TEST_F(GuiScrollingPlatformViewTest, TimerCallEndsWithTheView) {
    auto& timer = Corvane::MainTimer::instance();
    const size_t before = timer.callCount();
    frame->removeView(view);
    view = nullptr;
    clock.advance(200);
    EXPECT_EQ(before - 1, timer.callCount());
}

TEST_F(GuiScrollingPlatformViewTest, WithoutNativeViewThereIsNoContent) {
    // Not attached yet: nothing to measure, nothing to move.
    auto* detached = new VstGuiScrollingPlatformView(CRect(0, 0, 200, 100), 8);
    void* force = detached;
    detached->checkFirstChildSize(force);
    detached->scrollTo(1.f, 1.f);
    EXPECT_FALSE(detached->getHorizontalScrollbar()->isVisible());
    EXPECT_FALSE(detached->getVerticalScrollbar()->isVisible());
    EXPECT_EQ(CRect(0, 0, 200, 100), detached->getPlatformView()->getViewSize());
    EXPECT_EQ(CPoint(0, 0), detached->getScrollOffset());
    detached->forget();
}
