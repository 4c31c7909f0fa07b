// Native content in an editor frame, on an X server of the test's own: the
// native child view of a platform view, as the host's side sees it.
#include "vstguicontrols/controls/vstguiPlatformView.h"

#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/cviewcontainer.h"
#include "support/UiThreadFixture.h"
#include "support/X11TestDisplay.h"

#include <gtest/gtest.h>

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
