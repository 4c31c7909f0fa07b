// Which thread counts as the UI thread and which as the audio thread.
#include "patterns/ThreadIdentity.h"
#include "platform/vstgui/runloop.h"
#include "platform/vstgui/uicontext.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Corvane;

namespace {

struct Checks {
    bool ui = false;
    bool audio = false;
};

Checks checksHere() { return Checks{UiThreadRunnableChecker()(), AudioThreadRunnableChecker()()}; }

Checks checksOnAWorker() {
    Checks c;
    std::thread([&] { c = checksHere(); }).join();
    return c;
}

class ThreadIdentityTest : public ::testing::Test {
protected:
    void TearDown() override {
        THREAD_CHECK_ID_UI.store(ThreadId(0));
        THREAD_CHECK_ID_AUDIO.store(ThreadId(0));
    }
};

}  // namespace

TEST_F(ThreadIdentityTest, BeforeAnyInstanceNoThreadIsTheUiOrAudioThread) {
    EXPECT_FALSE(checksHere().ui);
    EXPECT_FALSE(checksHere().audio);
    VSTGUI::UIContext::Guard ui;
    EXPECT_FALSE(checksHere().ui) << "in the UI context, but no instance has recorded it";
    EXPECT_FALSE(checksOnAWorker().audio);
}

TEST_F(ThreadIdentityTest, TheUiThreadIsWhateverThreadHoldsTheUiLock) {
    {
        VSTGUI::UIContext::Guard ui;  // a plug-in constructor records the UI thread here
        THREAD_CHECK_ID_UI.store(currentThreadId());
        EXPECT_EQ(kUiContextThreadId, currentThreadId());
        EXPECT_TRUE(checksHere().ui);
        EXPECT_FALSE(checksOnAWorker().ui);
    }
    EXPECT_FALSE(checksHere().ui) << "the same OS thread outside the lock is another thread";

    // A host worker thread inside a guard is the UI thread too.
    Checks worker;
    std::thread([&] {
        VSTGUI::UIContext::Guard hostCall;
        worker = checksHere();
    }).join();
    EXPECT_TRUE(worker.ui);

    // So is the message thread during its steps.
    VSTGUI::UIContext::User user;
    std::atomic<int> messageThread{-1};
    VSTGUI::RunLoop::post([&] { messageThread = checksHere().ui ? 1 : 0; });
    EXPECT_TRUE(TestSupport::eventually([&] { return messageThread.load() >= 0; }));
    EXPECT_EQ(1, messageThread.load());
}

TEST_F(ThreadIdentityTest, TheAudioThreadIsTheOneThatRecordedItself) {
    std::atomic<bool> recorded{false}, done{false};
    Checks audio;
    std::thread audioThread([&] {
        THREAD_CHECK_ID_AUDIO.store(currentThreadId());  // start of a block
        audio = checksHere();
        recorded = true;
        while (!done.load())  // alive while the others check (ids of ended threads are reused)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!recorded.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(audio.audio);
    EXPECT_FALSE(audio.ui);
    EXPECT_FALSE(checksHere().audio);
    EXPECT_FALSE(checksOnAWorker().audio);
    done = true;
    audioThread.join();
}
