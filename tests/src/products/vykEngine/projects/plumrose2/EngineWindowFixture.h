#pragma once
// The product's editor in real X11 windows: an EngineTest with the X server
// that the window tests of a process share and the test's own connection to
// it (the host's and the user's side). An X error fails the test. Include
// after gtest: X11 defines names gtest uses.

#include "EngineFixture.h"

#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"

#include "platform/vstgui/uicontext.h"
#include "support/X11TestDisplay.h"

#include <X11/Xlib.h>

#include <memory>

namespace EngineProductTest {

class EngineWindowTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        xDisplay = std::make_unique<TestSupport::X11TestDisplay>();
        if (!xDisplay->ready()) GTEST_SKIP() << xDisplay->whyNot();
        x = xDisplay->user;
        xDisplay->failOnErrors();
    }
    void TearDown() override {
        xDisplay.reset();
        EngineTest::TearDown();
    }

    // Moves the manual clock 20 ms at a time (the UI loop runs: the editor's
    // window reads its events and redraws) until `done`, asked in the UI
    // context, holds; its last answer. Every wait is bounded.
    template <typename Done>
    bool pumpUntil(Done done) {
        return TestSupport::X11TestDisplay::until(
            [&] {
                VSTGUI::UIContext::Guard ui;
                return done();
            },
            [&] {
                XSync(x, False);
                clock.advance(20);
            });
    }

    // Opens the editor of `e` in a mapped window of the host's, of the size
    // the editor asks for: the window in `host`, the editor in `editor`.
    // Skips the test when the screen is smaller than the editor; the caller
    // returns when IsSkipped() or HasFatalFailure().
    void openEditorIn(AEffect* e, Window& host, Vyk::EngineEditor*& editor) {
        ERect* r = nullptr;
        ASSERT_EQ(1, dispatch(e, effEditGetRect, 0, 0, &r));
        const int width = r->right - r->left, height = r->bottom - r->top;
        if (DisplayWidth(x, DefaultScreen(x)) < width || DisplayHeight(x, DefaultScreen(x)) < height)
            GTEST_SKIP() << "the screen is smaller than the editor";
        host = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, unsigned(width), unsigned(height), 0, 0, 0);
        XMapWindow(x, host);
        XSync(x, False);
        ASSERT_EQ(1, dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(host)));
        editor = dynamic_cast<Vyk::EngineEditor*>(engineOf(e)->getEditor());
        ASSERT_NE(nullptr, editor);
    }

    std::unique_ptr<TestSupport::X11TestDisplay> xDisplay;
    Display* x = nullptr;  // the host's connection
};

}  // namespace EngineProductTest
