// The UI timer, driven tick by tick with the hand-moved clock.
#include "patterns/CaughtFailure.h"
#include "patterns/ThreadIdentity.h"
#include "src/vstkit/Delegate.h"
#include "src/vstkit/MainTimer.h"
#include "support/SystemLogCapture.h"
#include "support/UiThreadFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Corvane;

namespace {

// A timer call: records the clock time of every call and answers what its
// behaviour says (true by default).
struct Call {
    // Must be set before the first call, as onTick reads the time through it; newCall sets it.
    const TestSupport::ManualUiClock* clock = nullptr;
    std::vector<int64_t> times;
    std::vector<void*> data;
    std::function<bool()> behaviour;

    // The record is made before behaviour runs, so a call that throws or answers false still
    // counts as made.
    bool onTick(void*& userData) {
        times.push_back(clock->nowMs());
        data.push_back(userData);
        return behaviour ? behaviour() : true;
    }
    // The delegate points at this object, so a Call must stay where it is while scheduled. Two
    // delegates of one Call stand for the same call, which lets a test schedule with one and
    // remove with another.
    Delegate<Call, void*> delegate() { return Delegate<Call, void*>(this, &Call::onTick); }
};

class MainTimerTest : public TestSupport::UiThreadTest {
protected:
    // The base goes first, as its clock drives the timer created next. The clock doesn't move
    // before start is read, so tick n falls exactly 100 * n ms after start.
    void SetUp() override {
        UiThreadTest::SetUp();
        timer = &MainTimer::instance();  // its 100 ms ticks start now
        start = clock.nowMs();
    }
    Call newCall() {
        Call c;
        c.clock = &clock;
        return c;
    }
    // Runs the next n ticks.
    void ticks(int n) {
        // A failed ASSERT leaves this helper but not the test that called it, which goes on with
        // the failure recorded.
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(clock.advanceToNextTimer());
    }
    int64_t tickTime(int n) const { return start + 100 * n; }

    MainTimer* timer = nullptr;
    int64_t start = 0;
};

}  // namespace

TEST_F(MainTimerTest, ASecondIntervalRunsOnTheTenthOrEleventhTick) {
    ticks(1);
    Call onTick = newCall();  // scheduled at a tick's time
    // Scheduled at start + 100, so its 1000 ms are over at start + 1100, which is tick 11, and
    // again at tick 21.
    timer->scheduleCall(onTick.delegate(), 1000, "on tick", nullptr);
    clock.skip(1);
    Call justAfter = newCall();  // scheduled 1 ms later
    // Scheduled at start + 101: at tick 11 just 999 ms have passed, so it waits for tick 12. Its
    // next turn would be tick 22, after the test has ended.
    timer->scheduleCall(justAfter.delegate(), 1000, "just after", nullptr);

    ticks(20);  // up to tick 21
    EXPECT_EQ((std::vector<int64_t>{tickTime(11), tickTime(21)}), onTick.times);
    EXPECT_EQ((std::vector<int64_t>{tickTime(12)}), justAfter.times);
}

TEST_F(MainTimerTest, ShortIntervalsRunOnEveryTickWithTheirUserData) {
    Call zero = newCall(), fifty = newCall(), hundred = newCall();
    int tag = 0;
    timer->scheduleCall(zero.delegate(), 0, "", &tag);
    timer->scheduleCall(fifty.delegate(), 50, "", nullptr);
    // An interval that the elapsed time just reaches is due: 100 ms after scheduling, tick 1
    // already runs it.
    timer->scheduleCall(hundred.delegate(), 100, "", nullptr);
    ticks(3);
    EXPECT_EQ((std::vector<int64_t>{tickTime(1), tickTime(2), tickTime(3)}), zero.times);
    EXPECT_EQ(3u, fifty.times.size());
    EXPECT_EQ(3u, hundred.times.size());
    EXPECT_EQ(&tag, zero.data.at(0));
}

TEST_F(MainTimerTest, ACallAnsweringFalseRunsOnceAndLeavesAtTheEndOfItsTick) {
    Call once = newCall();
    once.behaviour = [] { return false; };
    Call other = newCall();
    // At tick 1 just 100 of the 150 ms have passed; tick 2, at 200 ms, is the first that can run
    // it.
    timer->scheduleCall(once.delegate(), 150, "", nullptr);
    timer->scheduleCall(other.delegate(), 0, "", nullptr);
    EXPECT_EQ(2u, timer->callCount());
    ticks(1);
    EXPECT_TRUE(once.times.empty());
    ticks(1);
    EXPECT_EQ((std::vector<int64_t>{tickTime(2)}), once.times);
    EXPECT_EQ(1u, timer->callCount()) << "erased at the end of that tick";
    ticks(3);
    EXPECT_EQ(1u, once.times.size());
}

TEST_F(MainTimerTest, ACallRemovedByAnotherDuringATickIsNotCalledAgain) {
    Call remover = newCall(), removed = newCall(), watcher = newCall();
    size_t listedDuringTheTick = 0;
    remover.behaviour = [&] {
        // The remover was scheduled first, so it runs ahead of the call it removes in the same
        // tick. On tick 2 it asks again, when nothing is left to remove.
        timer->removeCall(removed.delegate(), false);
        if (!listedDuringTheTick)
            listedDuringTheTick = timer->callCount();
        return true;
    };
    watcher.behaviour = [&] { return true; };
    timer->scheduleCall(remover.delegate(), 0, "", nullptr);
    timer->scheduleCall(removed.delegate(), 0, "", nullptr);
    timer->scheduleCall(watcher.delegate(), 0, "", nullptr);
    ticks(2);
    EXPECT_EQ(3u, listedDuringTheTick) << "still listed during the tick";
    EXPECT_TRUE(removed.times.empty());
    EXPECT_EQ(2u, watcher.times.size());
    EXPECT_EQ(2u, timer->callCount());
}

TEST_F(MainTimerTest, RemovingWithNotifyOnceCallsOneLastTimeAndOnlyOnce) {
    Call call = newCall();
    int a = 1, b = 2;
    timer->scheduleCall(call.delegate(), 0, "", &a);
    timer->scheduleCall(call.delegate(), 0, "", &b);

    // The last call is made inside removeCall, with no tick in between.
    timer->removeCall(call.delegate(), &a, true);  // only the call with data a
    EXPECT_EQ((std::vector<void*>{&a}), call.data);
    timer->removeCall(call.delegate(), &a, true);  // already removed
    EXPECT_EQ(1u, call.data.size());

    ticks(1);
    EXPECT_EQ((std::vector<void*>{&a, &b}), call.data) << "the call with data b runs on";
    timer->removeCall(call.delegate(), false);
    ticks(2);
    EXPECT_EQ(2u, call.data.size());
    EXPECT_EQ(0u, timer->callCount());
}

TEST_F(MainTimerTest, ACallScheduledDuringATickWaitsForTheNextTick) {
    Call later = newCall(), scheduler = newCall();
    scheduler.behaviour = [&] {
        // With interval 0 this call is due at once, yet new entries take no part in the tick that
        // adds them. Answering false keeps the scheduler from adding it again on tick 2.
        timer->scheduleCall(later.delegate(), 0, "", nullptr);
        return false;
    };
    timer->scheduleCall(scheduler.delegate(), 0, "", nullptr);
    ticks(1);
    EXPECT_TRUE(later.times.empty());
    ticks(1);
    EXPECT_EQ((std::vector<int64_t>{tickTime(2)}), later.times);
}

TEST_F(MainTimerTest, ATickStartedInsideAnotherReturnsAtOnce) {
    Call modal = newCall(), every = newCall();
    bool sawTickRunning = false;
    modal.behaviour = [&] {
        sawTickRunning = MainTimer::isTickRunning();
        // The clock goes from start + 100 to start + 400 while tick 1 is still inside this call.
        // Were the nested ticks to run the list, the other call would be recorded at ticks 2, 3
        // and 4.
        clock.advance(300);  // a modal loop: three ticks of the toolkit timer
        return false;
    };
    timer->scheduleCall(modal.delegate(), 0, "", nullptr);
    timer->scheduleCall(every.delegate(), 0, "", nullptr);
    ticks(1);
    EXPECT_TRUE(sawTickRunning);
    EXPECT_EQ(1u, modal.times.size());
    EXPECT_EQ((std::vector<int64_t>{tickTime(4)}), every.times)
        << "called once, by the outer tick, after the modal loop";
    ticks(1);
    EXPECT_EQ(2u, every.times.size()) << "ticks run again once the outer one is over";
    EXPECT_FALSE(MainTimer::isTickRunning());
}

TEST_F(MainTimerTest, AnExceptionEndsTheTickAndErasingWaitsForTheNext) {
    Call once = newCall(), thrower = newCall(), after = newCall();
    once.behaviour = [] { return false; };
    bool doThrow = true;
    thrower.behaviour = [&]() -> bool {
        if (doThrow)
            throw std::runtime_error("dropped");
        return true;
    };
    timer->scheduleCall(once.delegate(), 0, "", nullptr);
    timer->scheduleCall(thrower.delegate(), 0, "", nullptr);
    timer->scheduleCall(after.delegate(), 0, "", nullptr);
    // The exception stays inside the tick, so advancing the clock returns normally. Erasing comes
    // at the end of a tick and is skipped here, which leaves the entry that answered false in the
    // list.
    ticks(1);
    EXPECT_EQ(1u, once.times.size());
    EXPECT_TRUE(after.times.empty()) << "the tick ended at the exception";
    EXPECT_EQ(3u, timer->callCount()) << "the removed call is still listed";
    doThrow = false;
    ticks(1);
    // Although still listed when this tick began, the entry counts as removed and isn't called
    // again before it is erased.
    EXPECT_EQ(1u, once.times.size());
    EXPECT_EQ(1u, after.times.size());
    EXPECT_EQ(2u, timer->callCount());
}

TEST_F(MainTimerTest, ReschedulingChangesTheIntervalButNotTheLastCallTime) {
    Call call = newCall(), other = newCall();
    int data = 0;
    timer->scheduleCall(call.delegate(), 1000, "", &data);
    timer->scheduleCall(other.delegate(), 1000, "", nullptr);
    ticks(3);
    timer->rescheduleCall(call.delegate(), 200, &data);
    // Delegate and data must both match. This entry was scheduled with nullptr, so it keeps its
    // 1000 ms and would first run at tick 10.
    timer->rescheduleCall(other.delegate(), 200, &data);  // other data: unchanged
    ticks(1);
    EXPECT_EQ((std::vector<int64_t>{tickTime(4)}), call.times) << "200 ms since scheduling passed long ago";
    // Tick 5 comes 100 ms after the run at tick 4 and is too early; tick 6 is due. Had
    // rescheduling restarted the count at tick 3, the first run would have been at tick 5.
    ticks(2);
    EXPECT_EQ((std::vector<int64_t>{tickTime(4), tickTime(6)}), call.times);
    EXPECT_TRUE(other.times.empty());
}

TEST_F(MainTimerTest, DestroyingTheTimerDropsItsCallsWithoutCallingThem) {
    Call call = newCall();
    timer->scheduleCall(call.delegate(), 0, "", nullptr);
    // This destroys the timer, so the fixture's pointer must not be used from here on.
    Housekeeper::cleanup();
    clock.advance(500);
    EXPECT_TRUE(call.times.empty());
    int64_t due;
    EXPECT_FALSE(VSTGUI::RunLoop::nextTimerDue(due)) << "its toolkit timer is gone too";

    // A new one starts from scratch.
    MainTimer& fresh = MainTimer::instance();
    EXPECT_EQ(0u, fresh.callCount());
}

TEST_F(MainTimerTest, ALastCallMayScheduleAndRemoveCallsItself) {
    Call later = newCall(), other = newCall(), last = newCall();
    timer->scheduleCall(other.delegate(), 0, "", nullptr);
    // Runs from inside removeCall, so the list changes while a removal is still under way.
    last.behaviour = [&] {
        timer->scheduleCall(later.delegate(), 0, "", nullptr);
        timer->removeCall(other.delegate(), false);
        return false;
    };
    timer->scheduleCall(last.delegate(), 0, "", nullptr);
    timer->removeCall(last.delegate(), true);
    EXPECT_EQ(1u, last.times.size());
    ticks(1);
    EXPECT_EQ(1u, later.times.size());
    EXPECT_TRUE(other.times.empty());
    EXPECT_EQ(1u, timer->callCount());
}

TEST_F(MainTimerTest, FailuresOfCallsAreLoggedAndTheOtherLastCallsStillRun) {
    Call thrower = newCall(), calm = newCall();
    thrower.behaviour = []() -> bool { throw std::runtime_error("no window"); };
    int a = 1, b = 2;
    timer->scheduleCall(thrower.delegate(), 0, "", nullptr);
    const std::string tickLog = TestSupport::systemLogWhile([&] { ticks(1); });
    EXPECT_NE(tickLog.find("A timer call failed: no window"), std::string::npos) << tickLog;
    timer->removeCall(thrower.delegate(), false);

    timer->scheduleCall(calm.delegate(), 0, "", &a);
    timer->scheduleCall(calm.delegate(), 0, "", &b);
    int lastRuns = 0;
    calm.behaviour = [&]() -> bool {
        if (++lastRuns == 1)
            throw std::runtime_error("gone");
        return false;
    };
    // Without data the removal covers both entries, so one removeCall makes two last calls.
    const std::string lastLog = TestSupport::systemLogWhile([&] { timer->removeCall(calm.delegate(), true); });
    EXPECT_NE(lastLog.find("A timer call's last run failed: gone"), std::string::npos) << lastLog;
    EXPECT_EQ((std::vector<void*>{&a, &b}), calm.data) << "the second last call runs after the first one failed";
}

TEST_F(MainTimerTest, ATickWritesWhatTheAudioThreadCouldOnlyCount) {
    // Clears failures left from before, so that the count of 1 below belongs to this test.
    flushAudioThreadFailures();
    std::thread audio([] {
        // The thread marks itself as the audio thread, so its failure is counted instead of
        // written at once. The id is cleared before the thread ends, so that no later thread is
        // taken for it.
        THREAD_CHECK_ID_AUDIO.store(currentThreadId());
        try {
            throw std::runtime_error("bad block");
        } catch (...) {
            logCaughtFailure("Rendering a block");
        }
        THREAD_CHECK_ID_AUDIO.store(0);
    });
    audio.join();
    ASSERT_EQ(1u, pendingAudioThreadFailures());
    const std::string tickLog = TestSupport::systemLogWhile([&] { ticks(1); });
    EXPECT_NE(tickLog.find("1 failure on the audio thread, the last: Rendering a block"), std::string::npos)
        << tickLog;
    EXPECT_EQ(0u, pendingAudioThreadFailures());
}
