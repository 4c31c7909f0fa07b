// The toolkit's object model and timers, driven by a hand-moved clock.
#include "platform/vstgui/cvstguitimer.h"
#include "platform/vstgui/runloop.h"
#include "platform/vstgui/uicontext.h"
#include "support/ManualUiClock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace VSTGUI;
using TestSupport::ManualUiClock;

namespace {

// Reports its own deletion through the caller's flag, so a test can check it without touching the
// freed object. The flag must outlive the object.
class Counted : public CBaseObject {
public:
    explicit Counted(bool* deleted) : _deleted(deleted) {}
    ~Counted() override { *_deleted = true; }

private:
    bool* _deleted;
};

// Records every message it gets, with the clock's time.
class Receiver : public CBaseObject {
public:
    explicit Receiver(const ManualUiClock& clock) : _clock(clock) {}
    CMessageResult notify(CBaseObject* sender, IdStringPtr message) override {
        // Compares addresses, not characters, so a message with the same text stored elsewhere
        // counts as unknown.
        if (message != CVSTGUITimer::kMsgTimer)
            return kMessageUnknown;
        senders.push_back(sender);
        timesMs.push_back(_clock.nowMs());
        return kMessageNotified;
    }
    // Plain pointers without a reference taken: good for comparing with a timer, not for keeping
    // one alive.
    std::vector<CBaseObject*> senders;
    std::vector<int64_t> timesMs;

private:
    // Held by reference, so the clock has to be declared before the receiver and outlive it.
    const ManualUiClock& _clock;
};

}  // namespace

TEST(BaseObject, ForgettingTheLastReferenceDeletesTheObject) {
    bool deleted = false;
    Counted* object = new Counted(&deleted);
    // A new object already carries one reference, its creator's, so a single forget() balances the
    // new.
    EXPECT_EQ(1, object->getNbReference());
    object->remember();
    EXPECT_EQ(2, object->getNbReference());
    object->forget();
    EXPECT_FALSE(deleted);
    object->forget();
    EXPECT_TRUE(deleted);
}

TEST(BaseObject, MessagesAreComparedByPointerNotByText) {
    ManualUiClock clock;
    Receiver receiver(clock);
    // The string copies the characters into its own buffer, which gives equal text at a different
    // address.
    const std::string sameText(CVSTGUITimer::kMsgTimer);
    EXPECT_EQ(kMessageUnknown, receiver.notify(nullptr, sameText.c_str()));
    EXPECT_EQ(kMessageNotified, receiver.notify(nullptr, CVSTGUITimer::kMsgTimer));
    CBaseObject plain;
    EXPECT_EQ(kMessageUnknown, plain.notify(nullptr, CVSTGUITimer::kMsgTimer));
}

TEST(Timer, FiresItsTargetEveryPeriodUntilStopped) {
    ManualUiClock clock(5000);
    Receiver receiver(clock);
    // The last argument, false, leaves the timer idle until start(); the 500 ms that follow must
    // bring nothing.
    CVSTGUITimer* timer = new CVSTGUITimer(&receiver, 100, false);
    clock.advance(500);
    EXPECT_TRUE(receiver.timesMs.empty()) << "not started";

    timer->start();
    EXPECT_TRUE(timer->isRunning());
    clock.advance(350);
    // Started at 5500 with a period of 100. The advance ends at 5850, before the call due at 5900.
    EXPECT_EQ((std::vector<int64_t>{5600, 5700, 5800}), receiver.timesMs);
    EXPECT_EQ(timer, receiver.senders.at(0));

    timer->setFireTime(250);  // restarts from now (5850)
    clock.advance(500);
    // 5850 + 250 = 6100, then 6350, which is exactly where the advance ends: a call due at that
    // moment still fires.
    EXPECT_EQ(5, receiver.timesMs.size());
    EXPECT_EQ(6100, receiver.timesMs[3]);
    EXPECT_EQ(6350, receiver.timesMs[4]);

    timer->stop();
    clock.advance(1000);
    EXPECT_EQ(5, receiver.timesMs.size());
    timer->forget();
}

TEST(Timer, CallbackFormStartsAtOnceAndMayForgetItself) {
    ManualUiClock clock;
    int fired = 0;
    // The pointer isn't kept, so the callback has to drop the only reference. Ten periods fit in
    // the 100 ms below, but the third call ends the timer.
    new CVSTGUITimer(
        [&](CVSTGUITimer* t) {
            if (++fired == 3)
                t->forget();  // the last reference: gone once this call returns
        },
        10);
    clock.advance(100);
    EXPECT_EQ(3, fired);
    int64_t due;
    // False means that no timer is left waiting in the loop.
    EXPECT_FALSE(RunLoop::nextTimerDue(due));
}

TEST(Timer, ALateLoopSkipsMissedPeriods) {
    ManualUiClock clock;
    int fired = 0;
    CVSTGUITimer* timer = new CVSTGUITimer([&](CVSTGUITimer*) { ++fired; }, 100);
    // The loop is held up for 1050 ms (a long UI call), then steps once.
    clock.skip(1050);
    clock.step();
    // Ten periods have passed, yet one step makes one call instead of catching up.
    EXPECT_EQ(1, fired);
    int64_t due;
    ASSERT_TRUE(RunLoop::nextTimerDue(due));
    // The next call is counted from the late step, at 1150 ms after the start rather than 1100.
    // The due time is in microseconds, the clock's in milliseconds, hence the factor.
    EXPECT_EQ((clock.nowMs() + 100) * 1000, due);
    timer->forget();
}

TEST(Timer, ANestedStepDoesNotFireTheSameTimerAgain) {
    ManualUiClock clock;
    int outer = 0, inner = 0;
    CVSTGUITimer* other = new CVSTGUITimer([&](CVSTGUITimer*) { ++inner; }, 100);
    CVSTGUITimer* modal = new CVSTGUITimer(
        [&](CVSTGUITimer*) {
            ++outer;
            // Runs the loop again while this timer's own call is still on the stack; the other
            // timer must go on firing there, this one must not.
            clock.advance(100);  // a modal loop inside the call
        },
        1000);
    clock.advance(1000);
    EXPECT_EQ(1, outer);
    EXPECT_EQ(11, inner);  // ten of its own, one more inside the modal loop
    modal->forget();
    other->forget();
}

TEST(RunLoopTest, PostedCallsRunAtTheNextStepInOrderAndSurviveExceptions) {
    ManualUiClock clock;
    std::vector<int> order;
    bool inContext = false;
    RunLoop::post([&] { order.push_back(1); });
    // The step swallows the exception, and the call posted after it still runs.
    RunLoop::post([] { throw std::runtime_error("dropped"); });
    RunLoop::post([&] {
        order.push_back(2);
        inContext = UIContext::isCurrentThread();
    });
    EXPECT_TRUE(RunLoop::hasPostedCalls());
    // Posting only queues: even on the posting thread nothing runs before step().
    EXPECT_TRUE(order.empty());
    clock.step();
    EXPECT_EQ((std::vector<int>{1, 2}), order);
    EXPECT_TRUE(inContext);
    EXPECT_FALSE(RunLoop::hasPostedCalls());
}

TEST(RunLoopTest, TimersFireInDueOrder) {
    ManualUiClock clock;
    std::vector<std::string> order;
    // Created first although it is due later, so creation order alone can't give the expected
    // result.
    CVSTGUITimer* slow = new CVSTGUITimer([&](CVSTGUITimer*) { order.push_back("slow"); }, 300);
    CVSTGUITimer* fast = new CVSTGUITimer([&](CVSTGUITimer*) { order.push_back("fast"); }, 200);
    clock.advance(600);
    // Due times are 200, 400 and 600 for fast, 300 and 600 for slow. Both are due at 600, and
    // there slow goes first.
    EXPECT_EQ((std::vector<std::string>{"fast", "slow", "fast", "slow", "fast"}), order);
    slow->forget();
    fast->forget();
}
