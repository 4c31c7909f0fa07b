// The UI context: the UI lock, the message thread and its users, with real
// threads and the system clock. Waits are for events, bounded only by the
// hang guard (support/Eventually.h).
#include "patterns/ThreadSafety.h"
#include "platform/vstgui/cvstguitimer.h"
#include "platform/vstgui/runloop.h"
#include "platform/vstgui/uicontext.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <string>

using namespace VSTGUI;
using namespace std::chrono;

namespace {

using TestSupport::eventually;

}  // namespace

TEST(UIContextLock, HoldingTheLockPutsAThreadAndOnlyItInTheContext) {
    EXPECT_FALSE(UIContext::isCurrentThread());
    std::atomic<bool> otherInContext{true};
    std::atomic<bool> otherGotLock{false};
    std::thread other;
    {
        UIContext::Guard outer;
        EXPECT_TRUE(UIContext::isCurrentThread());
        {
            UIContext::Guard inner;  // recursive
            EXPECT_TRUE(UIContext::isCurrentThread());
        }
        EXPECT_TRUE(UIContext::isCurrentThread());

        other = std::thread([&] {
            otherInContext = UIContext::isCurrentThread();
            UIContext::Guard g;  // waits for the outer guard
            otherGotLock = true;
        });
        std::this_thread::sleep_for(milliseconds(20));
        EXPECT_FALSE(otherGotLock) << "the lock is held by this thread";
    }
    EXPECT_FALSE(UIContext::isCurrentThread());
    other.join();
    EXPECT_FALSE(otherInContext);
    EXPECT_TRUE(otherGotLock);
}

// Calls out of the plug-in (to a host that may wait for a thread of its own,
// which may wait for the UI lock) wait until the calling thread lets go of
// the lock, and run there, in order.
TEST(UIContextLock, CallsOutsideTheLockWaitUntilTheThreadLetsGo) {
    std::vector<std::string> heard;
    UIContext::callOutsideLock([&] { heard.push_back("at once"); });
    EXPECT_EQ(std::vector<std::string>{"at once"}, heard);
    heard.clear();
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id ranOn;
    {
        UIContext::Guard outer;
        {
            UIContext::Guard inner;
            UIContext::callOutsideLock([&] {
                EXPECT_FALSE(UIContext::isCurrentThread());
                heard.push_back("first");
                // One made while they run waits for the others.
                UIContext::callOutsideLock([&] { heard.push_back("third"); });
                ranOn = std::this_thread::get_id();
            });
        }
        UIContext::callOutsideLock([&] { heard.push_back("second"); });
        EXPECT_TRUE(heard.empty()) << "still held";
    }
    EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), heard);
    EXPECT_EQ(self, ranOn);
}

// The lock goes to the threads in the order they asked: a thread that lets
// go and asks again at once (the message thread between two steps) comes
// after a host call that was waiting already.
TEST(UIContextLock, AWaitingThreadGetsTheLockBeforeItsHolderTakesItAgain) {
    std::vector<std::string> order;  // written under the lock
    std::thread host;
    {
        UIContext::Guard step;
        host = std::thread([&] {
            UIContext::Guard call;
            order.push_back("host call");
        });
        ASSERT_TRUE(eventually([] { return UIContext::othersWaiting(); }));
    }
    {
        UIContext::Guard nextStep;
        order.push_back("next step");
    }
    host.join();
    EXPECT_EQ(order, (std::vector<std::string>{"host call", "next step"}));
    EXPECT_FALSE(UIContext::othersWaiting());
}

// A holder that lets the waiting threads in gets the lock back at the depth
// it held it, its calls for after the lock still held; with nobody waiting
// nothing happens.
TEST(UIContextLock, LettingWaitersInHandsTheLockOverAndBack) {
    std::atomic<bool> hostRan{false};
    bool outsideRan = false;
    std::thread host;
    {
        UIContext::Guard outer;
        UIContext::Guard inner;
        UIContext::callOutsideLock([&] { outsideRan = true; });
        UIContext::letWaitersIn();  // nobody waits
        EXPECT_TRUE(UIContext::isCurrentThread());
        host = std::thread([&] {
            UIContext::Guard call;
            hostRan = true;
        });
        ASSERT_TRUE(eventually([] { return UIContext::othersWaiting(); }));
        EXPECT_FALSE(hostRan);
        UIContext::letWaitersIn();
        EXPECT_TRUE(hostRan) << "the waiting thread had its turn";
        EXPECT_TRUE(UIContext::isCurrentThread());
        EXPECT_FALSE(outsideRan) << "calls for after the lock wait for its last unlock";
    }
    EXPECT_TRUE(outsideRan);
    EXPECT_FALSE(UIContext::isCurrentThread()) << "held twice, let go twice";
    host.join();
}

// A holder waits without the lock for what another thread does under it.
TEST(UIContextLock, WaitingWithoutTheLockLetsAnotherThreadDoItsPart) {
    std::atomic<bool> done{false};
    std::thread other;
    {
        UIContext::Guard holder;
        other = std::thread([&] {
            UIContext::Guard call;
            done = true;
        });
        UIContext::waitWithoutLock([&] { return done.load(); });
        EXPECT_TRUE(UIContext::isCurrentThread());
    }
    other.join();
}

TEST(MessageThread, StartsWithTheFirstUserAndStopsAfterTheLast) {
    ASSERT_EQ(0, UIContext::userCount());
    EXPECT_FALSE(UIContext::isMessageThreadRunning());
    UIContext::addUser();
    EXPECT_TRUE(UIContext::isMessageThreadRunning());
    {
        UIContext::User second;
        EXPECT_EQ(2, UIContext::userCount());
    }
    EXPECT_TRUE(UIContext::isMessageThreadRunning());
    UIContext::removeUser();
    EXPECT_FALSE(UIContext::isMessageThreadRunning());
    UIContext::removeUser();  // one too many: nothing happens
    EXPECT_EQ(0, UIContext::userCount());

    // A later user starts a fresh thread that runs posted calls by itself.
    UIContext::User again;
    std::atomic<bool> ran{false}, onMessageThread{false}, inContext{false};
    RunLoop::post([&] {
        onMessageThread = UIContext::isMessageThread();
        inContext = UIContext::isCurrentThread();
        ran = true;
    });
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
    EXPECT_TRUE(onMessageThread);
    EXPECT_TRUE(inContext);
}

TEST(MessageThread, RunsTimersOnTimeWithoutAnyIdleCall) {
    UIContext::User user;
    Corvane::Mutex m;
    Corvane::ConditionVariable cv;
    int fired = 0;
    steady_clock::time_point firstAt;
    const auto start = steady_clock::now();
    CVSTGUITimer* timer = new CVSTGUITimer(
        [&](CVSTGUITimer*) {
            Corvane::Mutex::ScopedLock l(m);
            if (fired++ == 0)
                firstAt = steady_clock::now();
            cv.notifyAll();
        },
        50);
    {
        const auto end = steady_clock::now() + TestSupport::kHangGuard;
        Corvane::Mutex::ScopedLock l(m);
        while (fired < 3 && cv.waitUntil(m, end)) {
        }
        ASSERT_GE(fired, 3);
        EXPECT_GE(duration_cast<milliseconds>(firstAt - start).count(), 49);
    }
    UIContext::Guard ui;  // stop it inside the context
    timer->forget();
}

TEST(MessageThread, HostWorkUnderTheLockNeverOverlapsItsSteps) {
    UIContext::User user;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::atomic<int> steps{0};
    auto work = [&] {
        if (inside.fetch_add(1) != 0)
            overlap = true;
        std::this_thread::sleep_for(microseconds(200));
        inside.fetch_sub(1);
    };
    CVSTGUITimer* timer = new CVSTGUITimer(
        [&](CVSTGUITimer*) {
            work();
            ++steps;
        },
        1);
    for (int i = 0; i < 200; ++i) {
        UIContext::Guard hostCall;
        work();
    }
    EXPECT_TRUE(eventually([&] { return steps.load() >= 20; }));
    EXPECT_FALSE(overlap);
    UIContext::Guard ui;
    timer->forget();
}

TEST(MessageThread, TheLastUserMayLeaveWhileHoldingTheLock) {
    UIContext::addUser();
    std::atomic<int> fired{0};
    CVSTGUITimer* timer = new CVSTGUITimer([&](CVSTGUITimer*) { ++fired; }, 1);
    ASSERT_TRUE(eventually([&] { return fired.load() > 0; }));
    {
        UIContext::Guard hostClose;  // the message thread may be waiting for it
        std::this_thread::sleep_for(milliseconds(5));
        UIContext::removeUser();  // must not wait for that thread forever
        EXPECT_FALSE(UIContext::isMessageThreadRunning());
        timer->forget();
    }
}

TEST(MessageThread, IdlesWhileAHandDrivenClockIsInstalled) {
    struct FrozenClock : IClock {
        int64_t nowMicroseconds() const override { return 0; }
    } frozen;
    UIContext::User user;
    std::atomic<bool> ran{false};
    RunLoop::setClock(&frozen);
    RunLoop::post([&] { ran = true; });
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_FALSE(ran) << "the test drives the loop, not the message thread";
    RunLoop::setClock(nullptr);
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

// A host that sends editor idle calls drives the loop: from its first call on,
// timers run on the host's thread only; once the calls stop, the message
// thread takes the loop back.
// A timer of 1 ms that counts, while `counting`, the steps it took on the
// message thread and those it took on other threads. Started at once unless
// `startNow` is false (to be told what kind of work it is first).
static CVSTGUITimer* countingTimer(const std::atomic<bool>& counting, std::atomic<int>& onMessageThread,
                            std::atomic<int>& elsewhere, bool startNow = true) {
    return new CVSTGUITimer(
        [&](CVSTGUITimer*) {
            if (!counting) return;
            if (UIContext::isMessageThread())
                ++onMessageThread;
            else
                ++elsewhere;
        },
        1, startNow);
}

TEST(MessageThread, LeavesItsStepsToAHostThatIdles) {
    UIContext::User user;
    std::atomic<bool> idling{true};
    std::atomic<int> onHost{0}, onMessageThread{0};
    std::atomic<bool> counting{false};
    CVSTGUITimer* timer = countingTimer(counting, onMessageThread, onHost);
    std::thread host([&] {
        while (idling) {
            {
                UIContext::Guard editorIdle;
                RunLoop::hostIdle();
            }
            counting = true;  // from the host's first call on
            std::this_thread::sleep_for(milliseconds(10));
        }
    });
    ASSERT_TRUE(eventually([&] { return onHost.load() > 5; }));
    // A step the message thread had decided on before the host's first call
    // may still run (once: at the next it sees the host idling), however
    // late a busy machine lets it.
    EXPECT_LE(onMessageThread.load(), 1) << "the message thread stepped while the host idled";
    idling = false;
    host.join();
    EXPECT_TRUE(eventually([&] { return onMessageThread.load() > 0; })) << "and takes the loop back";
    UIContext::Guard ui;
    timer->forget();
}

// Message-thread work (the scripts of the UI timer) stays with the message
// thread while a host idles: the host's idle steps never fire it.
TEST(MessageThread, KeepsItsOwnWorkWhileAHostIdles) {
    UIContext::User user;
    std::atomic<bool> idling{true};
    std::atomic<bool> counting{false};
    std::atomic<int> onHost{0}, onMessageThread{0}, hostSteps{0};
    CVSTGUITimer* timer = countingTimer(counting, onMessageThread, onHost, false);
    timer->setMessageThreadWork(true);
    timer->start();
    std::thread host([&] {
        while (idling) {
            {
                UIContext::Guard editorIdle;
                RunLoop::hostIdle();
            }
            if (counting) ++hostSteps;
            std::this_thread::sleep_for(milliseconds(5));
        }
    });
    std::this_thread::sleep_for(milliseconds(50));  // a step begun before may end
    counting = true;
    EXPECT_TRUE(eventually([&] { return onMessageThread.load() > 5 && hostSteps.load() > 5; }));
    EXPECT_EQ(0, onHost.load()) << "a host's idle step fired message-thread work";
    idling = false;
    host.join();
    UIContext::Guard ui;
    timer->forget();
}

// Once a host has claimed the windows (an editor it idles), window work never
// fires on the message thread, however long the host's next idle call takes:
// the message thread takes back only the rest, and only after the longer
// grace of a claimed host; the window work waits for the host. When the
// claim is given back the message thread takes the window work back too.
TEST(MessageThread, LeavesClaimedWindowWorkToTheHostHoweverLateItsIdleCallsCome) {
    UIContext::User user;
    std::atomic<bool> counting{false};
    std::atomic<int> windowOnHost{0}, windowOnMessageThread{0}, otherOnMessageThread{0};
    std::atomic<int64_t> firstOtherOnMessageThread{0};
    CVSTGUITimer* window = countingTimer(counting, windowOnMessageThread, windowOnHost, false);
    window->setWindowWork(true);
    window->start();
    CVSTGUITimer* other = new CVSTGUITimer(
        [&](CVSTGUITimer*) {
            if (!counting || !UIContext::isMessageThread()) return;
            int64_t none = 0;
            firstOtherOnMessageThread.compare_exchange_strong(none, RunLoop::now());
            ++otherOnMessageThread;
        },
        1);
    int64_t lastIdle = 0;
    {
        UIContext::Guard editorIdle;  // as the editor's first idle call does
        RunLoop::claimWindowsForHost();
        counting = true;
        lastIdle = RunLoop::now();
        RunLoop::hostIdle();
    }
    EXPECT_TRUE(RunLoop::windowsClaimedByHost());
    // The host's thread stalls past the claimed grace.
    EXPECT_TRUE(eventually([&] { return otherOnMessageThread.load() > 0; })) << "the message thread took the rest back";
    EXPECT_GE(firstOtherOnMessageThread.load() - lastIdle, RunLoop::kClaimedHostIdleGraceMs * 1000)
        << "before the claimed host's grace ran out";
    EXPECT_EQ(0, windowOnMessageThread.load()) << "the message thread fired window work the host had claimed";
    const int onHostBefore = windowOnHost.load();
    {
        UIContext::Guard editorIdle;
        RunLoop::hostIdle();
    }
    EXPECT_EQ(onHostBefore + 1, windowOnHost.load()) << "the window work waited for the host";

    RunLoop::releaseWindowsFromHost();
    EXPECT_FALSE(RunLoop::windowsClaimedByHost());
    EXPECT_TRUE(eventually([&] { return windowOnMessageThread.load() > 0; })) << "and is taken back once released";
    UIContext::Guard ui;
    window->forget();
    other->forget();
}
