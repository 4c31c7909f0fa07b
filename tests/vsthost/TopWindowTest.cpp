// Native windows and child views on an X server of the test's own: what the
// host and the user see of them through connections of their own.
#include "vsthost/x11TopWindow.h"

#include "platform/vstgui/nativewindow.h"
#include "platform/vstgui/runloop.h"
#include "support/UiThreadFixture.h"
#include "support/X11TestDisplay.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <memory>

using Corvane::PlatformWindow;
using Corvane::X11Window;
using TestSupport::X11TestDisplay;
using VSTGUI::CPoint;
using VSTGUI::CRect;
using Geometry = X11TestDisplay::Geometry;

namespace {

Window idOf(void* handle) { return Window(reinterpret_cast<uintptr_t>(handle)); }

// Records what a window tells its delegate; may change resized sizes.
class RecordingDelegate : public Corvane::IPlatformWindowDelegate {
public:
    void onWindowResized(const CRect& content, PlatformWindow* window) override {
        resized.push_back(content);
        lastWindow = window;
    }
    void onWindowClosing(PlatformWindow* window) override {
        ++closing;
        lastWindow = window;
    }
    void constrainContentSize(CPoint& size, PlatformWindow* window) override {
        asked.push_back(size);
        lastWindow = window;
        if (minimumWidth > 0 && size.x < minimumWidth)
            size.x = minimumWidth;
    }

    std::vector<CRect> resized;
    std::vector<CPoint> asked;
    int closing = 0;
    double minimumWidth = 0;
    PlatformWindow* lastWindow = nullptr;
};

class GuiTopWindowTest : public TestSupport::UiThreadTest {
protected:
    void SetUp() override {
        UiThreadTest::SetUp();
        x = std::make_unique<X11TestDisplay>();
        if (!x->ready())
            GTEST_SKIP() << x->whyNot();
    }
    void TearDown() override {
        x.reset();
        UiThreadTest::TearDown();
    }

    // Lets the toolkit read its window events (its 15 ms poll) until done
    // (by default for a minute at most, a hang guard only).
    bool until(const std::function<bool()>& done, int tries = 6000) {
        return X11TestDisplay::until(done, [this] { clock.advance(20); }, tries);
    }

    std::unique_ptr<PlatformWindow> childView(const CRect& rect, Window parent) {
        return std::unique_ptr<PlatformWindow>(PlatformWindow::create(
            rect, "Platform", PlatformWindow::kPlatformViewWindow, 0, nullptr, reinterpret_cast<void*>(parent)));
    }

    std::unique_ptr<X11TestDisplay> x;
};

}  // namespace

TEST_F(GuiTopWindowTest, ChildViewIsShownHiddenAndResizedInsideItsParent) {
    const Window host = x->makeWindow(50, 40, 600, 400);
    auto view = childView(CRect(10, 20, 410, 320), host);
    const Window w = idOf(view->getPlatformHandle());
    ASSERT_NE(0u, w);
    EXPECT_EQ(host, x->parentOf(w));
    EXPECT_EQ(IsViewable, x->mapState(w));
    EXPECT_EQ((Geometry{10, 20, 410, 320}), x->geometry(w));

    view->hide();
    EXPECT_EQ(IsUnmapped, x->mapState(w));
    view->show();
    EXPECT_EQ(IsViewable, x->mapState(w));

    view->setSize(CRect(5, 6, 205, 106));
    EXPECT_EQ((Geometry{5, 6, 205, 106}), x->geometry(w));
    const CRect size = view->getSize();
    EXPECT_EQ(CRect(5, 6, 205, 106).getTopLeft(), size.getTopLeft());
    EXPECT_EQ(CRect(5, 6, 205, 106).getBottomRight(), size.getBottomRight());

    // The window operations leave a child view alone; run returns at once.
    view->center();
    view->setTitle("ignored");
    view->refresh();
    view->run();
    EXPECT_EQ((Geometry{5, 6, 205, 106}), x->geometry(w));
    EXPECT_TRUE(x->text(w, "_NET_WM_NAME").empty());

    // Deleting it takes it out of its parent.
    view.reset();
    EXPECT_TRUE(x->childrenOf(host).empty());
}

TEST_F(GuiTopWindowTest, FirstSubviewIsMeasuredMovedAndLiftedByShow) {
    const Window host = x->makeWindow(0, 0, 600, 500);
    struct Case {
        int subviewHeight;
        Geometry afterShow;
    };
    // A 400 x 300 view; the content starts at (0, 50). Content taller than
    // the view stays where it is; lower content moves to the top edge.
    const Case cases[] = {
        {500, {0, 50, 400, 550}},
        {300, {0, 50, 400, 350}},
        {200, {0, 0, 400, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subviewHeight);
        auto view = childView(CRect(0, 0, 400, 300), host);
        const Window w = idOf(view->getPlatformHandle());
        // No content yet: all zero, and moving it does nothing.
        const CRect none = view->getFirstChildSize();
        EXPECT_EQ(CRect().getTopLeft(), none.getTopLeft());
        EXPECT_EQ(CRect().getBottomRight(), none.getBottomRight());
        view->setFirstChildPosition(3, 4);

        // Another component places its content inside the view.
        const Window content =
            XCreateSimpleWindow(x->user, w, 0, 50, 400, unsigned(c.subviewHeight), 0, 0, 0);
        XMapWindow(x->user, content);
        XSync(x->user, False);
        const CRect measured = view->getFirstChildSize();
        EXPECT_EQ(CPoint(0, 50), measured.getTopLeft());
        EXPECT_EQ(CPoint(400, 50 + c.subviewHeight), measured.getBottomRight());

        view->hide();
        view->show();
        EXPECT_EQ(c.afterShow, x->geometry(content));
        EXPECT_EQ(IsViewable, x->mapState(w));

        view->setFirstChildPosition(-30, -40);
        EXPECT_EQ((Geometry{-30, -40, 370, c.subviewHeight - 40}), x->geometry(content));
        const CRect moved = view->getFirstChildSize();
        EXPECT_EQ(CPoint(-30, -40), moved.getTopLeft());
    }
}

TEST_F(GuiTopWindowTest, OnlyTheFirstSubviewIsMeasured) {
    const Window host = x->makeWindow(0, 0, 600, 500);
    auto view = childView(CRect(0, 0, 400, 300), host);
    const Window w = idOf(view->getPlatformHandle());
    const Window first = XCreateSimpleWindow(x->user, w, 0, 0, 100, 700, 0, 0, 0);
    const Window second = XCreateSimpleWindow(x->user, w, 0, 0, 900, 50, 0, 0, 0);
    XSync(x->user, False);
    const CRect measured = view->getFirstChildSize();
    EXPECT_EQ(CPoint(100, 700), measured.getBottomRight());
    view->setFirstChildPosition(0, -100);
    EXPECT_EQ((Geometry{0, -100, 100, 600}), x->geometry(first));
    EXPECT_EQ((Geometry{0, 0, 900, 50}), x->geometry(second));
}

TEST_F(GuiTopWindowTest, ViewsWithoutParentOrNativeObjectAreHarmless) {
    // No parent: the view exists but is shown nowhere.
    auto orphan = childView(CRect(0, 0, 40, 30), 0);
    const Window w = idOf(orphan->getPlatformHandle());
    ASSERT_NE(0u, w);
    orphan->show();
    EXPECT_EQ(IsUnmapped, x->mapState(w));
    orphan->setSize(CRect(0, 0, 80, 60));
    EXPECT_EQ(CPoint(80, 60), orphan->getSize().getBottomRight());

    // A type outside the known ones makes nothing: every call does nothing.
    std::unique_ptr<PlatformWindow> nothing(PlatformWindow::create(
        CRect(0, 0, 40, 30), "x", PlatformWindow::WindowType(7), 3, nullptr, nullptr));
    EXPECT_EQ(nullptr, nothing->getPlatformHandle());
    nothing->show();
    nothing->hide();
    nothing->center();
    nothing->setSize(CRect(1, 2, 3, 4));
    nothing->setFirstChildPosition(1, 1);
    nothing->setTitle("t");
    nothing->runModal();
    nothing->stopModal();
    EXPECT_EQ(CPoint(0, 0), nothing->getSize().getBottomRight());
    EXPECT_EQ(CPoint(0, 0), nothing->getFirstChildSize().getBottomRight());
}

TEST_F(GuiTopWindowTest, ChildViewOutlivingItsParentWindowDoesNothing) {
    // As when an editor frame's window closes before its views go.
    const Window host = x->makeWindow(0, 0, 300, 200);
    auto view = childView(CRect(0, 0, 100, 100), host);
    XDestroyWindow(x->user, host);
    XSync(x->user, False);
    view->hide();
    view->show();
    view->setSize(CRect(0, 0, 50, 50));
    view->setFirstChildPosition(1, 2);
    EXPECT_EQ(CPoint(0, 0), view->getFirstChildSize().getBottomRight());
    view.reset();
    X11TestDisplay::syncToolkit();
}

TEST_F(GuiTopWindowTest, WindowIsShownResizedAndClosedWithItsDelegate) {
    RecordingDelegate delegate;
    std::unique_ptr<PlatformWindow> window(PlatformWindow::create(
        CRect(100, 80, 400, 280), "Panel", PlatformWindow::kHudPanelWindow,
        PlatformWindow::kClosable | PlatformWindow::kResizable, &delegate, nullptr));
    const Window w = idOf(window->getPlatformHandle());
    ASSERT_NE(0u, w);
    EXPECT_EQ(DefaultRootWindow(x->user), x->parentOf(w));

    // A floating panel waits for show(); hide() does not apply to windows.
    EXPECT_EQ(IsUnmapped, x->mapState(w));
    window->show();
    EXPECT_EQ(IsViewable, x->mapState(w));
    window->hide();
    EXPECT_EQ(IsViewable, x->mapState(w));
    const CRect content = window->getSize();
    EXPECT_EQ(CPoint(100, 80), content.getTopLeft());
    EXPECT_EQ(CPoint(400, 280), content.getBottomRight());
    // Windows have no subviews of interest.
    EXPECT_EQ(CPoint(0, 0), window->getFirstChildSize().getBottomRight());

    // A size set by the program is reported, not constrained.
    window->setSize(CRect(100, 80, 500, 330));
    ASSERT_TRUE(until([&] { return !delegate.resized.empty(); }));
    EXPECT_EQ(CPoint(500, 330), delegate.resized.back().getBottomRight());
    EXPECT_TRUE(delegate.asked.empty());
    EXPECT_EQ(window.get(), delegate.lastWindow);

    // The user resizes it (as a window manager would): the delegate may
    // change the size, and the size it chose is what the window gets.
    delegate.minimumWidth = 250;
    XResizeWindow(x->user, w, 120, 90);
    XSync(x->user, False);
    ASSERT_TRUE(until([&] { return delegate.resized.size() >= 2; }));
    ASSERT_EQ(1u, delegate.asked.size());
    EXPECT_EQ(CPoint(120, 90), delegate.asked[0]);
    EXPECT_EQ(250, delegate.resized.back().getWidth());
    EXPECT_EQ(90, delegate.resized.back().getHeight());
    EXPECT_EQ((Geometry{100, 80, 350, 170}), x->geometry(w));

    // Closing tells the delegate once and takes the window off screen; the
    // object stays usable and the process goes on.
    x->requestClose(w);
    ASSERT_TRUE(until([&] { return delegate.closing > 0; }));
    EXPECT_EQ(1, delegate.closing);
    EXPECT_NE(IsViewable, x->mapState(w));
    EXPECT_TRUE(x->exists(w));
    window->show();
    EXPECT_EQ(IsViewable, x->mapState(w));

    window.reset();
    EXPECT_FALSE(x->exists(w));
}

TEST_F(GuiTopWindowTest, CloseRequestFollowsTheCloseButtonFlag) {
    struct Case {
        int flags;
        bool withDelegate;
        bool closes;
    };
    const Case cases[] = {
        {PlatformWindow::kClosable, true, true},
        {PlatformWindow::kClosable, false, true},
        {0, true, false},
        {PlatformWindow::kResizable, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " delegate " << c.withDelegate);
        RecordingDelegate delegate;
        std::unique_ptr<PlatformWindow> window(PlatformWindow::create(CRect(0, 0, 100, 100), nullptr,
                                                                      PlatformWindow::kHudPanelWindow, c.flags,
                                                                      c.withDelegate ? &delegate : nullptr, nullptr));
        const Window w = idOf(window->getPlatformHandle());
        window->show();
        x->requestClose(w);
        // Give the toolkit time to read the request either way.
        until([&] { return x->mapState(w) != IsViewable; }, c.closes ? 6000 : 20);
        EXPECT_EQ(c.closes, x->mapState(w) != IsViewable);
        EXPECT_EQ(c.closes && c.withDelegate ? 1 : 0, delegate.closing);
        EXPECT_TRUE(x->exists(w));
    }
}

TEST_F(GuiTopWindowTest, StyleFlagsAndTypeReachTheWindowManager) {
    struct Case {
        PlatformWindow::WindowType type;
        int flags;
        const char* windowType;
    };
    const Case cases[] = {
        {PlatformWindow::kHudPanelWindow, 0, "_NET_WM_WINDOW_TYPE_UTILITY"},
        {PlatformWindow::kHudPanelWindow, PlatformWindow::kClosable, "_NET_WM_WINDOW_TYPE_UTILITY"},
        {PlatformWindow::kPluginPanelWindow, PlatformWindow::kResizable, "_NET_WM_WINDOW_TYPE_NORMAL"},
        {PlatformWindow::kPluginPanelWindow, PlatformWindow::kClosable | PlatformWindow::kResizable,
         "_NET_WM_WINDOW_TYPE_NORMAL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " flags " << c.flags);
        std::unique_ptr<PlatformWindow> window(
            PlatformWindow::create(CRect(0, 0, 120, 70), "t", c.type, c.flags, nullptr, nullptr));
        const Window w = idOf(window->getPlatformHandle());
        const std::vector<long> type = x->longs(w, "_NET_WM_WINDOW_TYPE");
        ASSERT_EQ(1u, type.size());
        EXPECT_EQ(long(XInternAtom(x->user, c.windowType, False)), type[0]);

        // The close function (32) is offered exactly with a close button.
        const std::vector<long> motif = x->longs(w, "_MOTIF_WM_HINTS");
        ASSERT_EQ(5u, motif.size());
        EXPECT_EQ((c.flags & PlatformWindow::kClosable) != 0, (motif[1] & 32) != 0);
        // A window without resizing has its size as minimum and maximum.
        XSizeHints hints{};
        long supplied = 0;
        ASSERT_TRUE(XGetWMNormalHints(x->user, w, &hints, &supplied));
        const bool fixed = (hints.flags & PMinSize) && (hints.flags & PMaxSize) && hints.min_width == 120 &&
                           hints.max_width == 120 && hints.min_height == 70 && hints.max_height == 70;
        EXPECT_EQ((c.flags & PlatformWindow::kResizable) == 0, fixed);
        // A close request never cuts the connection: it is always a message.
        Atom* protocols = nullptr;
        int count = 0;
        ASSERT_TRUE(XGetWMProtocols(x->user, w, &protocols, &count));
        ASSERT_EQ(1, count);
        EXPECT_EQ(XInternAtom(x->user, "WM_DELETE_WINDOW", False), protocols[0]);
        XFree(protocols);
    }
}

TEST_F(GuiTopWindowTest, TitlesAreUtf8FromCreationAndLater) {
    const std::string title = "Pl\xc3\xbcmrose \xe2\x9c\x93";
    std::unique_ptr<PlatformWindow> window(PlatformWindow::create(
        CRect(0, 0, 100, 50), title.c_str(), PlatformWindow::kHudPanelWindow, 0, nullptr, nullptr));
    const Window w = idOf(window->getPlatformHandle());
    EXPECT_EQ(title, x->text(w, "_NET_WM_NAME"));
    const std::string later = "\xc3\x89" "diteur";
    window->setTitle(later);
    EXPECT_EQ(later, x->text(w, "_NET_WM_NAME"));

    // No title given: none set.
    std::unique_ptr<PlatformWindow> untitled(
        PlatformWindow::create(CRect(0, 0, 100, 50), nullptr, PlatformWindow::kHudPanelWindow, 0, nullptr, nullptr));
    EXPECT_TRUE(x->text(idOf(untitled->getPlatformHandle()), "_NET_WM_NAME").empty());
}

TEST_F(GuiTopWindowTest, PluginPanelGivesItsKeysBackToTheHostWindow) {
    const Window host = x->makeWindow(0, 0, 300, 200, KeyPressMask);
    XSetInputFocus(x->user, host, RevertToParent, CurrentTime);
    XSync(x->user, False);

    // On screen with the focus from creation.
    std::unique_ptr<PlatformWindow> panel(PlatformWindow::create(
        CRect(40, 40, 240, 140), "Panel", PlatformWindow::kPluginPanelWindow, 0, nullptr, nullptr));
    const Window w = idOf(panel->getPlatformHandle());
    EXPECT_EQ(IsViewable, x->mapState(w));
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x->user, &focus, &revert);
    EXPECT_EQ(w, focus);

    // A key pressed in the panel.
    XEvent key{};
    key.xkey.type = KeyPress;
    key.xkey.window = w;
    key.xkey.root = DefaultRootWindow(x->user);
    key.xkey.keycode = XKeysymToKeycode(x->user, XK_a);
    key.xkey.state = ShiftMask;
    key.xkey.x = 12;
    key.xkey.y = 7;
    key.xkey.same_screen = True;
    XSendEvent(x->user, w, False, KeyPressMask, &key);
    XSync(x->user, False);

    XEvent received{};
    ASSERT_TRUE(until([&] { return XCheckTypedWindowEvent(x->user, host, KeyPress, &received) == True; }));
    EXPECT_EQ(host, received.xkey.window);
    EXPECT_EQ(key.xkey.keycode, received.xkey.keycode);
    EXPECT_EQ(unsigned(ShiftMask), received.xkey.state);
    XGetInputFocus(x->user, &focus, &revert);
    EXPECT_EQ(host, focus);
}

TEST_F(GuiTopWindowTest, ModalRunEndsOnStopOrOnClose) {
    std::unique_ptr<PlatformWindow> window(PlatformWindow::create(
        CRect(0, 0, 200, 100), "Modal", PlatformWindow::kHudPanelWindow, PlatformWindow::kClosable, nullptr, nullptr));
    const Window w = idOf(window->getPlatformHandle());

    // Stopped by a call that the run loop runs meanwhile.
    bool ranInside = false;
    VSTGUI::RunLoop::post([&] {
        ranInside = true;
        window->stopModal();
    });
    window->runModal();
    EXPECT_TRUE(ranInside);
    EXPECT_EQ(IsViewable, x->mapState(w));

    // Closed by the user: the request is read by the modal loop.
    x->requestClose(w);
    window->run();
    EXPECT_NE(IsViewable, x->mapState(w));
}
