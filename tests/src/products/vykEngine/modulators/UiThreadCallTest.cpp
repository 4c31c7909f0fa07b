// A call posted from the audio thread and released by its owner before the
// ring was drained: it must never run, and it must go, whether the UI thread
// drains the ring or the instance drops the ring undrained at close.
#include "src/products/vykEngine/modulators/UiThreadCall.h"

#include "patterns/ThreadIdentity.h"
#include "src/vstkit/LocalEvents.h"
#include "support/UiThreadFixture.h"

#include <gtest/gtest.h>
#include <Poco/Delegate.h>

#include <memory>
#include <thread>

using Vyk::UiThreadCall;

namespace {

// Plays both threads' parts: the test body stands for the UI thread, and a short-lived thread
// posts as the audio thread. The ring carries posts between them through the hub, and runs counts
// handler calls.
class UiThreadCallTest : public TestSupport::UiThreadTest {
protected:
    // Declared before the hub, so it is destroyed after the hub that holds a raw pointer to it.
    std::unique_ptr<Corvane::AudioToUiQueue> ring = std::make_unique<Corvane::AudioToUiQueue>(16);
    Corvane::LocalEvents hub{nullptr};
    int runs = 0;

    void SetUp() override {
        UiThreadTest::SetUp();
        hub.setCrossThreadQueues(ring.get(), nullptr);
    }

    // A call whose handler holds `token`: the token expires when the call is deleted.
    UiThreadCall* makeCall(std::weak_ptr<int>& token) {
        // The local reference ends on return, so from then on only the handler keeps the token
        // alive.
        auto held = std::make_shared<int>(0);
        token = held;
        return new UiThreadCall([this, held](std::intptr_t) { ++runs; });
    }

    // Returns what post reported. The join comes before queued is read, so the post has finished
    // and callers can drain or drop the ring without racing it.
    bool postFromAudioThread(UiThreadCall* call) {
        bool queued = false;
        std::thread audio([&] {
            Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::currentThreadId());
            queued = call->post(&hub, 7);
        });
        audio.join();
        return queued;
    }
};

}  // namespace

TEST_F(UiThreadCallTest, AReleasedCallRunsNothingAndGoesWhenTheRingIsDrainedOrDropped) {
    for (bool drained : {true, false}) {
        SCOPED_TRACE(drained ? "drained" : "dropped undrained");
        runs = 0;
        std::weak_ptr<int> token;
        UiThreadCall* call = makeCall(token);
        ASSERT_TRUE(postFromAudioThread(call));
        EXPECT_EQ(call->pending(), 1u);

        UiThreadCall::release(call);
        // With one post pending, release leaves the deletion to whichever comes next, the drain or
        // the drop.
        EXPECT_FALSE(token.expired()) << "the ring still points at it";

        if (drained) {
            ring->processQueue();
        } else {
            ring.reset();
            ring = std::make_unique<Corvane::AudioToUiQueue>(16);
            // The hub still has the old ring's address, and the next round posts through it.
            hub.setCrossThreadQueues(ring.get(), nullptr);
        }
        EXPECT_TRUE(token.expired());
        EXPECT_EQ(runs, 0);
    }
}

TEST_F(UiThreadCallTest, ADroppedRingCallsNoOtherDelegateAndLeavesALiveCallUsable) {
    struct Listener {
        int heard = 0;
        void onMessage(const void*, void*&) { ++heard; }
    } listener;
    auto plain = Poco::delegate(&listener, &Listener::onMessage);
    // Queued ahead of the call, so the drop must get past a foreign delegate before it reaches the
    // call.
    ring->post(&plain, nullptr, nullptr);

    std::weak_ptr<int> token;
    UiThreadCall* call = makeCall(token);
    ASSERT_TRUE(postFromAudioThread(call));

    ring.reset();
    EXPECT_EQ(listener.heard, 0) << "a poster's delegate may be gone with its poster";
    EXPECT_EQ(call->pending(), 0u);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(token.expired()) << "not released: its owner still holds it";

    // Nothing is pending now, so release deletes the call at once.
    UiThreadCall::release(call);
    EXPECT_TRUE(token.expired());
}

TEST_F(UiThreadCallTest, ADrainedPostRunsTheHandlerOnTheUiThread) {
    std::weak_ptr<int> token;
    UiThreadCall* call = makeCall(token);
    ASSERT_TRUE(postFromAudioThread(call));
    // Posting only queues; the handler waits for processQueue on this thread.
    EXPECT_EQ(runs, 0);
    ring->processQueue();
    EXPECT_EQ(runs, 1);
    UiThreadCall::release(call);
    EXPECT_TRUE(token.expired());
}
