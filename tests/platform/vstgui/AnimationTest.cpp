// The frame's animator on a hand-driven clock: ticks with the timing
// function's position, the end, cancelling, replacing by name, and the
// references it takes over.
#include "platform/vstgui/animation.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/uicontext.h"
#include "support/ManualUiClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace VSTGUI;
using namespace VSTGUI::Animation;

namespace {

// Linear over a duration; counts its own deletion.
class Linear : public ITimingFunction {
public:
    Linear(uint32_t ms, int& deleted) : ms(ms), deleted(deleted) {}
    ~Linear() override { ++deleted; }
    float getPosition(uint32_t t) override { return t >= ms ? 1.f : float(t) / float(ms); }
    bool isDone(uint32_t t) override { return t >= ms; }
    uint32_t ms;
    int& deleted;
};

// A view that is its own animation target and writes what it hears.
class Animated : public CView, public IAnimationTarget {
public:
    explicit Animated(std::vector<std::string>& log) : CView(CRect(0, 0, 10, 10)), log(log) {}
    void animationStart(CView*, IdStringPtr name) override { log.push_back(std::string("start ") + name); }
    void animationTick(CView*, IdStringPtr name, float pos) override {
        log.push_back(std::string("tick ") + name + " " + std::to_string(int(pos * 100 + 0.5f)));
    }
    void animationFinished(CView*, IdStringPtr name, bool canceled) override {
        log.push_back(std::string(canceled ? "cancel " : "end ") + name);
    }
    std::vector<std::string>& log;
};

struct AnimationFixture : ::testing::Test {
    TestSupport::ManualUiClock clock;
    UIContext::Guard ui;
    std::vector<std::string> log;
    int deleted = 0;
    CFrame* frame = new CFrame(CRect(0, 0, 50, 50), nullptr);
    Animated* view = new Animated(log);
    void SetUp() override { frame->addView(view); }
    void TearDown() override { frame->forget(); }
    // The view hands one reference to the animator, as its owner would.
    void animate(const char* name, uint32_t ms) {
        view->CView::remember();
        frame->getAnimator()->addAnimation(view, name, view, new Linear(ms, deleted));
    }
};

using AnimationTest = AnimationFixture;

TEST_F(AnimationTest, TicksFollowTheClockUntilTheTimingFunctionIsDone) {
    animate("slide", 64);
    EXPECT_EQ(view->getNbReference(), 2);
    clock.advance(32);  // ticks at 16 and 32 ms
    clock.advance(40);  // 48, 64 (done)
    const std::vector<std::string> expected = {"start slide", "tick slide 25", "tick slide 50", "tick slide 75",
                                               "tick slide 100", "end slide"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(deleted, 1) << "the timing function goes with the animation";
    EXPECT_EQ(view->getNbReference(), 1) << "the reference handed over is released";
    EXPECT_EQ(frame->getAnimator()->getNbAnimations(), 0u);
    int64_t due = 0;
    EXPECT_FALSE(RunLoop::nextTimerDue(due)) << "no timer runs without animations";
}

TEST_F(AnimationTest, RemovingAndReplacingCancel) {
    animate("a", 1000);
    animate("b", 1000);
    clock.advance(16);
    animate("a", 1000);  // replaces the running "a"
    frame->getAnimator()->removeAnimation(view, "b");
    frame->getAnimator()->removeAnimation(view, "none");
    const std::vector<std::string> expected = {"start a", "start b", "tick a 2", "tick b 2", "cancel a", "start a",
                                               "cancel b"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(deleted, 2);
    EXPECT_TRUE(frame->getAnimator()->hasAnimation(view, "a"));
    frame->getAnimator()->removeAnimations(view);
    EXPECT_EQ(log.back(), "cancel a");
    EXPECT_EQ(view->getNbReference(), 1);
}

TEST_F(AnimationTest, ClosingTheFrameCancelsWhatRuns) {
    view->CView::remember();  // the test keeps the view past the frame
    animate("a", 1000);
    frame->forget();
    frame = new CFrame(CRect(0, 0, 1, 1), nullptr);
    EXPECT_EQ(log.back(), "cancel a");
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(view->getNbReference(), 1);
    view->forget();
}

}  // namespace
