// A call handed to the audio thread through the UI-to-audio ring.
#include "patterns/AudioThreadCall.h"

#include "patterns/CaughtFailure.h"
#include "patterns/ThreadIdentity.h"
#include "support/SystemLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using Corvane::AudioThreadCall;
using Corvane::UiToAudioQueue;

namespace {

class AudioThreadCallTest : public ::testing::Test {
protected:
    void TearDown() override { Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::ThreadId(0)); }
};

class ThreadsAudioThreadCall : public AudioThreadCallTest {};

}  // namespace

// Posted from the UI thread, run by the block's drain; released before the
// drain (its module removed), it runs nothing and goes, whether the ring is
// drained or dropped undrained.
TEST_F(AudioThreadCallTest, ACallReleasedBeforeTheBlockRunsNothingAndGoes) {
    for (bool drained : {true, false}) {
        SCOPED_TRACE(drained ? "drained" : "dropped undrained");
        auto toAudio = std::make_unique<UiToAudioQueue>(16);
        int audioRuns = 0;
        auto held = std::make_shared<int>(0);
        std::weak_ptr<int> token = held;
        auto* call = new AudioThreadCall([&audioRuns, held](std::intptr_t) { ++audioRuns; });
        held.reset();
        ASSERT_TRUE(call->post(toAudio.get(), 1));
        ASSERT_TRUE(call->post(toAudio.get(), 2));
        EXPECT_EQ(call->pending(), 2u);
        AudioThreadCall::release(call);
        EXPECT_FALSE(token.expired()) << "the ring still points at it";
        if (drained)
            toAudio->processQueue();
        else
            toAudio.reset();
        EXPECT_TRUE(token.expired());
        EXPECT_EQ(audioRuns, 0);
    }
}

TEST_F(AudioThreadCallTest, RunsAtOnceOnTheAudioThreadAndAnswersFalseWhenNothingWillRun) {
    UiToAudioQueue ring(16);
    std::intptr_t last = 0;
    int runs = 0;
    auto* call = new AudioThreadCall([&](std::intptr_t argument) {
        last = argument;
        ++runs;
    });

    EXPECT_FALSE(call->post(nullptr, 5)) << "no ring off the audio thread";
    EXPECT_EQ(runs, 0);

    Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::currentThreadId());
    EXPECT_TRUE(call->post(nullptr, 6)) << "the audio thread needs no ring";
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(last, 6);
    EXPECT_EQ(call->pending(), 0u);

    call->disable();
    EXPECT_FALSE(call->post(&ring, 7));
    Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::ThreadId(0));
    EXPECT_FALSE(call->post(&ring, 8)) << "disabled";
    EXPECT_EQ(runs, 1);
    AudioThreadCall::release(call);
}

// A handler that throws during the block's drain lets nothing out of the
// audio thread: the failure is counted for the next report off it, and the
// posts after it still run.
TEST_F(AudioThreadCallTest, AHandlerThatThrowsIsCountedOnTheAudioThreadAndTheDrainGoesOn) {
    UiToAudioQueue ring(16);
    std::vector<std::intptr_t> ran;
    auto* call = new AudioThreadCall([&ran](std::intptr_t argument) {
        ran.push_back(argument);
        if (argument == 2) throw std::runtime_error("no such voice");
    });
    for (std::intptr_t i = 1; i <= 3; ++i) ASSERT_TRUE(call->post(&ring, i));
    Corvane::flushAudioThreadFailures();
    Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::currentThreadId());
    ring.processQueue();
    EXPECT_EQ(Corvane::pendingAudioThreadFailures(), 1u);
    Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::ThreadId(0));
    const std::string log = TestSupport::systemLogWhile([] { Corvane::flushAudioThreadFailures(); });
    EXPECT_NE(log.find("1 failure on the audio thread, the last: A posted call's handler"), std::string::npos)
        << log;
    EXPECT_EQ(Corvane::pendingAudioThreadFailures(), 0u);
    EXPECT_EQ(ran, (std::vector<std::intptr_t>{1, 2, 3}));
    EXPECT_EQ(call->pending(), 0u);
    AudioThreadCall::release(call);
}

// The UI thread posts while the audio thread drains block after block:
// every post runs once, in order, on the audio thread.
TEST_F(ThreadsAudioThreadCall, EveryPostRunsOnceInOrderOnTheAudioThread) {
    UiToAudioQueue ring(8);  // small: the poster meets a full ring and waits
    const std::intptr_t count = 2000;
    std::atomic<Corvane::ThreadId> audioId{Corvane::ThreadId(0)};
    std::intptr_t expected = 1;
    long outOfOrder = 0, offThread = 0;
    std::atomic<std::intptr_t> runs{0};
    auto* call = new AudioThreadCall([&](std::intptr_t argument) {
        if (argument != expected) ++outOfOrder;
        expected = argument + 1;
        if (Corvane::currentThreadId() != audioId.load()) ++offThread;
        ++runs;
    });
    std::atomic<bool> ready{false};
    std::thread audio([&] {
        audioId = Corvane::currentThreadId();
        Corvane::THREAD_CHECK_ID_AUDIO.store(audioId.load());
        ready = true;
        while (runs.load() < count) {
            ring.processQueue();
            std::this_thread::yield();
        }
    });
    while (!ready) std::this_thread::yield();
    long refused = 0;
    for (std::intptr_t i = 1; i <= count; ++i)
        if (!call->post(&ring, i)) ++refused;
    audio.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(runs.load(), count);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(offThread, 0);
    EXPECT_EQ(call->pending(), 0u);
    AudioThreadCall::release(call);
}
