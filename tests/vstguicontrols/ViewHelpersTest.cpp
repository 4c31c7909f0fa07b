// Small helpers of the views: the timing of value animations, the lookup of
// a sibling by class, and views that resize themselves at their next draw.

#include "support/UiThreadFixture.h"
#include "vstguicontrols/animationEffect.h"
#include "vstguicontrols/resizeable.h"
#include "vstguicontrols/siblingFinder.h"

#include "platform/vstgui/cframe.h"
#include "support/GoldenImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Corvane;
using namespace VSTGUI;

namespace {

TEST(AnimationEffectTest, ExponentialEaseOutRisesQuicklyAndEndsAtExactlyOne) {
    struct Case {
        float t, value;
    };
    for (const Case& c : {Case{0.f, 0.f}, Case{0.1f, 0.5f}, Case{0.5f, 0.96875f}, Case{0.8f, 1.f - 1.f / 256.f},
                          Case{1.f, 1.f}})
        EXPECT_NEAR(AnimationEffect::exponentialEaseOut(c.t), c.value, 1e-6f) << c.t;
    EXPECT_EQ(AnimationEffect::exponentialEaseOut(1.f), 1.f);
    EXPECT_LT(AnimationEffect::exponentialEaseOut(0.999f), 1.f);
}

TEST(AnimationEffectTest, PositionRunsFromStartToExactlyEnd) {
    AnimationEffect effect(0.1f, 0.7f, &AnimationEffect::exponentialEaseOut, 200);
    struct Case {
        uint32_t ms;
        float position;
        bool done;
    };
    for (const Case& c : {Case{0, 0.1f, false}, Case{100, 0.1f + 0.6f * 0.96875f, false},
                          Case{199, 0.1f + 0.6f * (1.f - std::exp2(-9.95f)), false}, Case{200, 0.7f, true},
                          Case{5000, 0.7f, true}}) {
        EXPECT_NEAR(effect.getPosition(c.ms), c.position, 1e-6f) << c.ms;
        EXPECT_EQ(effect.isDone(c.ms), c.done) << c.ms;
    }
    EXPECT_EQ(effect.getPosition(200), 0.7f);  // exactly the end, not a rounding step off
    // Downwards, and the value itself rather than a fraction.
    AnimationEffect down(300.f, 100.f, &AnimationEffect::exponentialEaseOut, 10);
    EXPECT_EQ(down.getPosition(0), 300.f);
    EXPECT_NEAR(down.getPosition(5), 300.f - 200.f * 0.96875f, 1e-3f);
    EXPECT_EQ(down.getPosition(10), 100.f);
}

TEST(AnimationEffectTest, ZeroDurationAndMissingCurveDoNotBreak) {
    AnimationEffect instant(1.f, 2.f, &AnimationEffect::exponentialEaseOut, 0);
    EXPECT_EQ(instant.durationMs, 1u);
    EXPECT_EQ(instant.getPosition(0), 1.f);
    EXPECT_TRUE(instant.isDone(1));
    EXPECT_EQ(instant.getPosition(1), 2.f);
    AnimationEffect linear(0.f, 10.f, nullptr, 100);
    EXPECT_FLOAT_EQ(linear.getPosition(25), 2.5f);
    // Owned through the interface, as the animator owns it.
    std::unique_ptr<Animation::ITimingFunction> owned(new AnimationEffect(0.f, 1.f, nullptr, 1));
    EXPECT_TRUE(owned->isDone(1));
}

// Stands for the sample-rate selector of the audio settings panel.
class RateSelector : public CView {
public:
    using CView::CView;
};
class WideRateSelector : public RateSelector {
public:
    using RateSelector::RateSelector;
};

TEST(SiblingFinderTest, TheFirstSiblingOfTheClassInChildOrder) {
    UIContext::Guard ui;
    using Finder = SiblingFinder<RateSelector>;
    auto* panel = new CViewContainer(CRect(0, 0, 100, 100));
    auto* label = new CView(CRect(0, 0, 10, 10));
    auto* wide = new WideRateSelector(CRect(0, 0, 10, 10));
    auto* plain = new RateSelector(CRect(0, 0, 10, 10));
    EXPECT_EQ(Finder::findFirstSibling(label), nullptr);  // no parent
    EXPECT_EQ(Finder::findFirstSibling(nullptr), nullptr);
    panel->addView(label);
    EXPECT_EQ(Finder::findFirstSibling(label), nullptr);  // no such sibling
    panel->addView(wide);
    panel->addView(plain);
    EXPECT_EQ(Finder::findFirstSibling(label), wide);  // derived counts, first one wins
    EXPECT_EQ(Finder::findFirstSibling(plain), wide);
    EXPECT_EQ(SiblingFinder<WideRateSelector>::findFirstSibling(plain), wide);
    panel->removeView(wide);
    EXPECT_EQ(Finder::findFirstSibling(plain), plain);  // the view itself counts
    panel->forget();
}

// A control that wants a given rectangle at its next draw.
class Resizing : public IResizeable<CControl> {
public:
    Resizing(const CRect& size) : IResizeable<CControl>(size) {}
    bool recomputeSize(CRect& rect, CDrawContext*) override {
        ++recomputes;
        if (!answer)
            return false;
        rect = wanted;
        return true;
    }
    void draw(CDrawContext* context) override {
        const bool resizing = needsResize;
        IResizeable<CControl>::draw(context);
        if (!resizing || !answer)
            ++drawsAfterwards;
    }
    // Counts the base draws (the resizing step draws nothing).
    bool answer = true;
    CRect wanted;
    int recomputes = 0;
    int drawsAfterwards = 0;
};

TEST(ResizeableTest, TheNextDrawResizesInsteadOfDrawing) {
    UIContext::Guard ui;
    struct Case {
        const char* what;
        bool answer, centre;
        CRect wanted, result;
    };
    // A 40-wide view grown to 60: centred it reaches 10 past each side;
    // otherwise it keeps the left edge that recomputeSize wrote.
    for (const Case& c : {Case{"grow centred", true, true, CRect(100, 20, 160, 40), CRect(90, 20, 150, 40)},
                          Case{"grow from left", true, false, CRect(100, 20, 160, 40), CRect(100, 20, 160, 40)},
                          Case{"refused", false, true, CRect(0, 0, 1, 1), CRect(100, 20, 140, 40)}}) {
        auto* frame = new CFrame(CRect(0, 0, 300, 100), nullptr);
        ASSERT_TRUE(frame->open(nullptr, PlatformType::kOffscreen));
        auto* view = new Resizing(CRect(100, 20, 140, 40));
        frame->addView(view);
        view->answer = c.answer;
        view->centerOnResize = c.centre;
        view->wanted = c.wanted;
        view->needsResize = true;
        COffscreenContext* canvas = GuiTest::whiteCanvas(300, 100);
        view->draw(canvas);
        EXPECT_FALSE(view->needsResize) << c.what;
        EXPECT_EQ(view->recomputes, 1) << c.what;
        EXPECT_EQ(view->previousSize, CRect(100, 20, 140, 40)) << c.what;
        EXPECT_EQ(view->getViewSize(), c.result) << c.what;
        EXPECT_EQ(view->getMouseableArea(), c.result) << c.what;
        // Resizing draws nothing and asks for a redraw; a refusal draws at once.
        EXPECT_EQ(view->drawsAfterwards, c.answer ? 0 : 1) << c.what;
        EXPECT_EQ(view->isDirty(), c.answer) << c.what;
        view->draw(canvas);
        EXPECT_EQ(view->recomputes, 1) << c.what;  // only when asked
        EXPECT_EQ(view->drawsAfterwards, c.answer ? 1 : 2) << c.what;
        canvas->forget();
        frame->forget();
    }
}

}  // namespace
