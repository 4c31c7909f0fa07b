#pragma once
// A test fixture whose thread is the UI thread, with a hand-driven clock.
//
// The test body runs inside the UI context (it holds the UI lock) and is
// recorded as the UI thread (THREAD_CHECK_ID_UI), as inside a plug-in
// instance's host calls. No message thread runs; the run loop moves only
// when the test moves the clock:
//
//     TEST_F(UiThreadTest, Something) {
//         Corvane::MainTimer::instance().scheduleCall(d, 1000, "", nullptr);
//         clock.advance(1000);   // the ticks run here, on this thread
//     }
//
// Every singleton is destroyed before and after each test, and the thread
// identities are reset to 0 afterwards.

#include "patterns/Singleton.h"
#include "patterns/ThreadIdentity.h"
#include "platform/vstgui/uicontext.h"
#include "support/ManualUiClock.h"

#include <gtest/gtest.h>

namespace TestSupport {

class UiThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        Corvane::Housekeeper::cleanup();
        Corvane::THREAD_CHECK_ID_UI.store(Corvane::currentThreadId());
        Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::ThreadId(0));
    }
    void TearDown() override {
        Corvane::Housekeeper::cleanup();
        Corvane::THREAD_CHECK_ID_UI.store(Corvane::ThreadId(0));
        Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::ThreadId(0));
    }

    ManualUiClock clock;        // installed first, removed last
    VSTGUI::UIContext::Guard ui;
};

}  // namespace TestSupport
