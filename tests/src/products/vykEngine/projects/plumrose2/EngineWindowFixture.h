#pragma once
// The product's editor in real X11 windows: an EngineTest with the X server
// that the window tests of a process share and the test's own connection to
// it (the host's and the user's side). An X error fails the test. Include
// after gtest: X11 defines names gtest uses.

#include "EngineFixture.h"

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

    std::unique_ptr<TestSupport::X11TestDisplay> xDisplay;
    Display* x = nullptr;  // the host's connection
};

}  // namespace EngineProductTest
