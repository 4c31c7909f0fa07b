// The product's editor opened by an AAX host in its native view (an X11
// window of the host's own) under an X server: a child window of the
// editor's size appears in the host's window, the host's timer idles it,
// and closing the view removes it.
#include "PlumroseAax.h"

#include "support/Eventually.h"
#include "support/OwnXServer.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace AaxWrapperTest;

namespace {

class GuiPlumroseAax : public PlumroseAaxTest {
protected:
    void SetUp() override {
        const char* existing = std::getenv("DISPLAY");
        if (!existing || !*existing) {
            server = std::make_unique<TestSupport::OwnXServer>("1280x1024x24");
            if (server->name.empty()) GTEST_SKIP() << "no display and no X server could be started";
            display = std::make_unique<TestSupport::ScopedEnv>("DISPLAY", server->name);
        }
        x = XOpenDisplay(nullptr);
        ASSERT_NE(nullptr, x) << "cannot open the display";
        PlumroseAaxTest::SetUp();
    }
    void TearDown() override {
        if (x) XCloseDisplay(x);
        display.reset();
        server.reset();
        PlumroseAaxTest::TearDown();
    }
    std::vector<Window> childrenOf(Window w) {
        XSync(x, False);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        std::vector<Window> result;
        if (XQueryTree(x, w, &root, &parent, &children, &count))
            for (unsigned int i = 0; i < count; ++i) result.push_back(children[i]);
        if (children) XFree(children);
        return result;
    }

    // Whether `w` has no child window within the hang guard.
    bool noChildrenSoon(Window w) {
        for (int tries = 0; tries < TestSupport::hangGuardSteps(std::chrono::milliseconds(10)); ++tries) {
            if (childrenOf(w).empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return childrenOf(w).empty();
    }

    std::unique_ptr<TestSupport::OwnXServer> server;
    std::unique_ptr<TestSupport::ScopedEnv> display;
    Display* x = nullptr;
};

}  // namespace

TEST_F(GuiPlumroseAax, TheEditorOpensInTheHostsViewIdlesAndCloses) {
    auto i = instance();
    const Window hostWindow = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1000, 700, 0, 0, 0);
    XMapWindow(x, hostWindow);
    XSync(x, False);

    ASSERT_EQ(AAX_SUCCESS, i->openGui(reinterpret_cast<void*>(hostWindow)));
    AAX_Point size;
    ASSERT_EQ(AAX_SUCCESS, i->gui()->GetViewSize(&size));
    EXPECT_EQ(800.0f, size.horz);
    EXPECT_EQ(520.0f, size.vert);

    const std::vector<Window> children = childrenOf(hostWindow);
    ASSERT_EQ(1u, children.size()) << "the editor's window in the host's view";
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(x, children[0], &attributes));
    EXPECT_EQ(800, attributes.width);
    EXPECT_EQ(520, attributes.height);

    for (int tick = 0; tick < 5; ++tick) EXPECT_EQ(AAX_SUCCESS, i->gui()->TimerWakeup());
    AAX_Rect area;
    area.width = 100;
    area.height = 50;
    EXPECT_EQ(AAX_SUCCESS, i->gui()->Draw(&area));
    EXPECT_EQ(AAX_SUCCESS, i->gui()->SetControlHighlightInfo("ctl0001", true, 3));

    i->closeGui();
    // The plug-in destroys its window on its own X connection: the server
    // may see that after this connection's next query, so wait for it.
    EXPECT_TRUE(noChildrenSoon(hostWindow)) << "closing the view closes the editor";

    // Opened again, on a view that is not a native one: no editor window.
    ASSERT_EQ(AAX_SUCCESS, i->openGui(reinterpret_cast<void*>(hostWindow), AAX_eViewContainer_Type_NULL));
    EXPECT_TRUE(childrenOf(hostWindow).empty());
    i->closeGui();
    XDestroyWindow(x, hostWindow);
}
