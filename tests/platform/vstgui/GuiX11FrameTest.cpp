// The frame's X11 child window when the host's window goes at the same time
// as the editor: hosts destroy their window before closing the editor, or
// right after, without waiting. Neither may bring an X error of the
// toolkit's connection to the process's error handler (Xlib's default one
// ends the host). Runs under an X server of the tests' own (Xvfb).
#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/cview.h"
#include "support/UiThreadFixture.h"
// After gtest: X11 defines names gtest uses.
#include "support/X11TestDisplay.h"

#include <memory>

using namespace VSTGUI;

namespace {

int escapedErrors = 0;

// The process's handler as the host leaves it, counting instead of ending
// the process: every error of the toolkit's connection that reaches it
// would have ended the host.
int countToolkitErrors(Display* d, XErrorEvent*) {
    if (d == static_cast<Display*>(sharedX11Display()))
        ++escapedErrors;
    return 0;
}

// A view that always has something to draw, so the frame keeps sending
// drawing requests to its window.
class Busy : public CView {
public:
    using CView::CView;
    void draw(CDrawContext* context) override {
        context->setFillColor(kRedCColor);
        context->drawRect(getViewSize(), kDrawFilled);
        invalid();
    }
};

class GuiX11FrameTest : public TestSupport::UiThreadTest {
protected:
    void SetUp() override {
        UiThreadTest::SetUp();
        x = std::make_unique<TestSupport::X11TestDisplay>();
        if (!x->ready())
            GTEST_SKIP() << x->whyNot();
        escapedErrors = 0;
        XSetErrorHandler(countToolkitErrors);
    }
    void TearDown() override {
        x.reset();
        UiThreadTest::TearDown();
    }

    CFrame* openOn(Window host, int width = 200, int height = 120) {
        auto* frame = new CFrame(CRect(0, 0, width, height), nullptr);
        if (!frame->open(reinterpret_cast<void*>(uintptr_t(host)))) {
            frame->forget();
            return nullptr;
        }
        frame->addView(new Busy(CRect(0, 0, width, height)));
        return frame;
    }
    // Whatever the toolkit sent has been answered, and its errors handled.
    void settle() {
        clock.advance(50);
        TestSupport::X11TestDisplay::syncToolkit();
    }

    std::unique_ptr<TestSupport::X11TestDisplay> x;
};

}  // namespace

TEST_F(GuiX11FrameTest, TheHostDestroysItsWindowBeforeClosingTheEditor) {
    const Window host = x->makeWindow(0, 0, 200, 120);
    CFrame* frame = openOn(host);
    ASSERT_NE(nullptr, frame);
    settle();
    XDestroyWindow(x->user, host);
    XSync(x->user, False);
    // The frame goes on drawing into its window, gone with the host's, until
    // the host closes the editor.
    clock.advance(100);
    frame->close();
    settle();
    EXPECT_EQ(0, escapedErrors);
}

TEST_F(GuiX11FrameTest, TheHostDestroysItsWindowRightAfterClosingTheEditor) {
    // The host's destroy, on its own connection, must not overtake the
    // toolkit's destroy of its child window, even when the toolkit has just
    // sent the server a whole window of pixels.
    for (int cycle = 0; cycle < 30 && escapedErrors == 0; ++cycle) {
        SCOPED_TRACE(cycle);
        const Window host = x->makeWindow(0, 0, 1000, 700);
        CFrame* frame = openOn(host, 1000, 700);
        ASSERT_NE(nullptr, frame);
        clock.advance(20);
        frame->close();
        XDestroyWindow(x->user, host);
        XSync(x->user, False);
        settle();
    }
    EXPECT_EQ(0, escapedErrors);
}

TEST_F(GuiX11FrameTest, ACursorChangeIntoAWindowTheHostJustDestroyedBringsNoErrorToTheHost) {
    // A cursor change does not wait for the server's answer (it comes and
    // goes at every preset load): its error, when the window went with the
    // host's before the frame saw it go, arrives later, and is the toolkit's
    // own all the same, whoever reads the connection next.
    const Window host = x->makeWindow(0, 0, 200, 120);
    CFrame* frame = openOn(host);
    ASSERT_NE(nullptr, frame);
    settle();
    XDestroyWindow(x->user, host);
    XSync(x->user, False);
    frame->setCursor(kCursorWait);
    frame->setCursor(kCursorDefault);
    TestSupport::X11TestDisplay::syncToolkit();
    clock.advance(100);
    frame->setCursor(kCursorWait);
    frame->close();
    settle();
    EXPECT_EQ(0, escapedErrors);
}
