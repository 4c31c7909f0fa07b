// The constraint layout: every kind of constraint, chains through size
// changes, views that leave (collapsed) or die (their constraints go),
// cycles, copies, and a frame laid out by constraints rendered offscreen.

#include "support/GoldenImage.h"
#include "support/UiThreadFixture.h"
#include "vstguicontrols/controls/strategyContainer.h"

#include "platform/vstgui/cdrawcontext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;

namespace {

using ConstraintLayoutTest = TestSupport::UiThreadTest;
using C = ConstraintLayoutStrategy;
using Laid = StrategyContainer<ConstraintLayoutStrategy, CViewContainer>;

TEST_F(ConstraintLayoutTest, EveryKindPlacesOrStretchesTheViewAgainstItsReference) {
    const CRect ref(100, 50, 200, 150);
    struct Case {
        int type;
        CRect view;
        double offset;
        CRect placed;
    };
    for (const Case& c : {
             Case{C::RIGHT_OF, CRect(10, 10, 40, 30), 10, CRect(210, 10, 240, 30)},  // a 10-pixel gap
             Case{C::BELOW, CRect(10, 10, 40, 30), 10, CRect(10, 160, 40, 180)},
             Case{C::LEFT_OF, CRect(10, 10, 40, 30), 10, CRect(80, 10, 110, 30)},
             Case{C::ABOVE, CRect(10, 10, 40, 30), 10, CRect(10, 40, 40, 60)},
             Case{C::ALIGN_LEFT, CRect(10, 10, 40, 30), 10, CRect(110, 10, 140, 30)},
             Case{C::ALIGN_RIGHT, CRect(10, 10, 40, 30), 10, CRect(160, 10, 190, 30)},  // 10 inside
             Case{C::ALIGN_TOP, CRect(10, 10, 40, 30), 10, CRect(10, 60, 40, 80)},
             Case{C::ALIGN_BOTTOM, CRect(10, 10, 40, 30), 10, CRect(10, 120, 40, 140)},
             Case{C::CENTER, CRect(10, 10, 40, 30), 10, CRect(135, 90, 165, 110)},       // offset unused
             Case{C::CENTER, CRect(0, 0, 31, 31), 0, CRect(135, 85, 166, 116)},         // 134.5 → 135
             Case{C::RIGHT_EDGE_TO_LEFT_OF, CRect(10, 10, 40, 30), 10, CRect(10, 10, 110, 30)},
             Case{C::LEFT_EDGE_TO_RIGHT_OF, CRect(10, 10, 300, 30), 10, CRect(210, 10, 300, 30)},
             Case{C::BOTTOM_EDGE_TO_TOP_OF, CRect(10, 10, 40, 30), 10, CRect(10, 10, 40, 40)},  // minus o
             Case{C::TOP_EDGE_TO_BOTTOM_OF, CRect(10, 10, 40, 300), 10, CRect(10, 160, 40, 300)},
             Case{C::STRETCH_RIGHT, CRect(10, 10, 40, 30), 10, CRect(10, 10, 210, 30)},
             Case{C::STRETCH_RIGHT, CRect(250, 10, 300, 30), 0, CRect(250, 10, 250, 30)},  // never negative
             Case{C::STRETCH_RIGHT, CRect(250, 10, 300, 30), 3, CRect(250, 10, 253, 30)},
             Case{C::STRETCH_BOTTOM, CRect(10, 10, 40, 30), 10, CRect(10, 10, 40, 160)},
             Case{C::STRETCH_BOTTOM, CRect(10, 170, 40, 190), 0, CRect(10, 170, 40, 170)},
             Case{C::STRETCH_LEFT, CRect(300, 10, 400, 30), 10, CRect(110, 10, 400, 30)},
             Case{C::STRETCH_LEFT, CRect(20, 10, 60, 30), 0, CRect(60, 10, 60, 30)},
             Case{C::STRETCH_TOP, CRect(10, 300, 40, 400), 10, CRect(10, 60, 40, 400)},
             Case{17, CRect(10, 10, 40, 30), 10, CRect(10, 10, 40, 30)},  // no such kind
             Case{-1, CRect(10, 10, 40, 30), 10, CRect(10, 10, 40, 30)},
         }) {
        ConstraintLayoutStrategy strategy(nullptr);
        CView reference(ref);
        CView view(c.view);
        view.setMouseableArea(CRect(1, 1, 2, 2));
        C::Constraint constraint{C::ConstraintType(c.type), &view, &reference, c.offset, true};
        const bool changed = strategy.applyConstraint(constraint);
        EXPECT_EQ(view.getViewSize(), c.placed) << "kind " << c.type;
        EXPECT_EQ(changed, c.placed != c.view) << "kind " << c.type;
        // The mouseable area follows a placed view; an unknown kind touches nothing.
        EXPECT_EQ(view.getMouseableArea(), c.type >= 0 && c.type <= 16 ? c.placed : CRect(1, 1, 2, 2))
            << "kind " << c.type;
        // Applying again changes nothing more.
        EXPECT_FALSE(strategy.applyConstraint(constraint)) << "kind " << c.type;
    }
}

// P at the top; Q below P and S below Q, 4 pixels apart.
struct Chain {
    explicit Chain(Laid* laid) : c(laid) {
        c->strategy.addConstraint(q, p, C::BELOW, "q", 4);
        c->strategy.addConstraint(s, q, C::BELOW, "s", 4);
        c->addView(p);
        c->addView(q);
        c->addView(s);
    }
    Laid* c;
    CView* p = new CView(CRect(10, 10, 110, 40));
    CView* q = new CView(CRect(10, 0, 110, 20));
    CView* s = new CView(CRect(10, 0, 110, 30));
};

TEST_F(ConstraintLayoutTest, ChangesRunAlongChains) {
    auto* laid = new Laid(CRect(0, 0, 200, 300));
    Chain chain(laid);
    EXPECT_EQ(chain.q->getViewSize(), CRect(10, 44, 110, 64));
    EXPECT_EQ(chain.s->getViewSize(), CRect(10, 68, 110, 98));
    // P grows by 10: Q moves down by 10, then S.
    chain.p->setViewSize(CRect(10, 10, 110, 50));
    EXPECT_EQ(chain.q->getViewSize(), CRect(10, 54, 110, 74));
    EXPECT_EQ(chain.s->getViewSize(), CRect(10, 78, 110, 108));
    EXPECT_EQ(chain.s->getMouseableArea(), CRect(10, 78, 110, 108));
    // Every constraint is active again afterwards.
    for (const C::Constraint& k : laid->strategy.getConstraints())
        EXPECT_TRUE(k.active);
    laid->forget();
}

TEST_F(ConstraintLayoutTest, AViewThatLeavesCollapsesAndComesBackWhole) {
    auto* laid = new Laid(CRect(0, 0, 200, 300));
    Chain chain(laid);
    ASSERT_TRUE(laid->removeView(chain.q, false));
    EXPECT_TRUE(laid->strategy.isDetached(chain.q));
    // Q counts as a point at its top left, P's bottom + 4: S follows 4 below.
    EXPECT_EQ(chain.s->getViewSize(), CRect(10, 48, 110, 78));
    EXPECT_EQ(chain.q->getViewSize(), CRect(10, 44, 110, 64));  // Q itself keeps its rectangle
    // While Q is out, P's changes still move it along (its constraint stays).
    chain.p->setViewSize(CRect(10, 10, 110, 30));
    EXPECT_EQ(chain.q->getViewSize(), CRect(10, 34, 110, 54));
    EXPECT_EQ(chain.s->getViewSize(), CRect(10, 38, 110, 68));
    ASSERT_TRUE(laid->addView(chain.q));
    EXPECT_FALSE(laid->strategy.isDetached(chain.q));
    EXPECT_EQ(chain.s->getViewSize(), CRect(10, 58, 110, 88));
    laid->forget();
}

TEST_F(ConstraintLayoutTest, DestroyedViewsTakeTheirConstraintsAlong) {
    // Destroyed on removal; destroyed after leaving; destroyed without ever joining.
    for (int way = 0; way < 3; ++way) {
        auto* laid = new Laid(CRect(0, 0, 200, 300));
        Chain chain(laid);
        auto* stray = new CView(CRect(0, 0, 5, 5));
        laid->strategy.addConstraint(stray, chain.p, C::RIGHT_OF, "stray", 0);
        ASSERT_EQ(laid->strategy.getConstraints().size(), 3u);
        if (way == 0) {
            laid->removeView(chain.q);  // nobody else holds it: destroyed
        } else if (way == 1) {
            laid->removeView(chain.q, false);
            chain.q->forget();
        } else {
            stray->forget();
        }
        const CRect sBefore = chain.s->getViewSize();
        EXPECT_EQ(laid->strategy.getConstraints().size(), way == 2 ? 2u : 1u) << way;
        // Later changes touch no freed view (the sanitizer build checks) and S stays.
        chain.p->setViewSize(CRect(10, 10, 110, 80));
        laid->setViewSize(CRect(0, 0, 300, 300));
        if (way != 2) {
            EXPECT_EQ(chain.s->getViewSize(), sBefore) << way;
            EXPECT_FALSE(laid->strategy.isDetached(chain.q)) << way;
            stray->forget();
        } else {
            EXPECT_EQ(chain.q->getViewSize(), CRect(10, 84, 110, 104));
        }
        laid->forget();
    }
}

TEST_F(ConstraintLayoutTest, RemovingAViewThatIsNotAChildTellsTheStrategyNothing) {
    auto* laid = new Laid(CRect(0, 0, 200, 300));
    auto* p = new CView(CRect(10, 10, 110, 40));
    auto* q = new CView(CRect(0, 0, 100, 20));  // constrained, never added
    laid->strategy.addConstraint(q, p, C::BELOW, "q", 4);
    laid->addView(p);
    EXPECT_FALSE(laid->removeView(q, true));   // would otherwise count as destroyed
    EXPECT_FALSE(laid->removeView(q, false));  // or as left
    EXPECT_EQ(laid->strategy.getConstraints().size(), 1u);
    EXPECT_FALSE(laid->strategy.isDetached(q));
    p->setViewSize(CRect(10, 10, 110, 50));
    EXPECT_EQ(q->getViewSize(), CRect(0, 54, 100, 74));
    q->forget();
    EXPECT_TRUE(laid->strategy.getConstraints().empty());
    laid->forget();
}

TEST_F(ConstraintLayoutTest, AConstraintWaitsForItsReferenceAndTheContainerCountsFromItsOrigin) {
    auto* laid = new Laid(CRect(50, 50, 250, 150));
    auto* footer = new CView(CRect(0, 0, 40, 10));
    laid->addView(footer);
    EXPECT_TRUE(laid->strategy.addConstraint(footer, laid, C::ALIGN_BOTTOM, "footer", 2));
    EXPECT_TRUE(laid->strategy.addConstraint(footer, laid, C::STRETCH_RIGHT, "footer", -2));
    EXPECT_FALSE(laid->strategy.addConstraint(nullptr, laid, C::BELOW, "", 0));
    EXPECT_FALSE(laid->strategy.addConstraint(footer, nullptr, C::BELOW, "", 0));
    EXPECT_EQ(footer->getViewSize(), CRect(0, 0, 40, 10));  // nothing applied yet
    // The container's rectangle is its children's space: 200 x 100 from 0, 0.
    // Setting it (even unchanged) adjusts.
    laid->setViewSize(CRect(50, 50, 250, 150));
    EXPECT_EQ(footer->getViewSize(), CRect(0, 88, 198, 98));
    laid->setViewSize(CRect(50, 50, 250, 160));
    EXPECT_EQ(footer->getViewSize(), CRect(0, 98, 198, 108));
    laid->setViewSize(CRect(60, 60, 160, 120));
    EXPECT_EQ(footer->getViewSize(), CRect(0, 48, 98, 58));
    laid->forget();
}

TEST_F(ConstraintLayoutTest, CyclesEnd) {
    auto* laid = new Laid(CRect(0, 0, 400, 100));
    auto* a = new CView(CRect(0, 0, 10, 10));
    auto* b = new CView(CRect(50, 0, 60, 10));
    // A right of B and B right of A: every application pushes the other on.
    laid->strategy.addConstraint(a, b, C::RIGHT_OF, "a", 5);
    laid->strategy.addConstraint(b, a, C::RIGHT_OF, "b", 5);
    laid->addView(a);
    laid->addView(b);
    a->setViewSize(CRect(0, 0, 20, 10));
    EXPECT_LT(a->getViewSize().right, 400);
    EXPECT_LT(b->getViewSize().right, 400);
    for (const C::Constraint& k : laid->strategy.getConstraints())
        EXPECT_TRUE(k.active);
    laid->forget();
}

TEST_F(ConstraintLayoutTest, DisabledOrClearedLayoutsMoveNothing) {
    auto* laid = new Laid(CRect(0, 0, 200, 300));
    laid->strategy.enabled = false;
    Chain chain(laid);
    chain.p->setViewSize(CRect(10, 10, 110, 50));
    EXPECT_EQ(chain.q->getViewSize(), CRect(10, 0, 110, 20));
    laid->strategy.enabled = true;
    laid->removeAll(false);  // the views live on (the chain's pointers are ours again)
    EXPECT_TRUE(laid->strategy.getConstraints().empty());
    laid->addView(chain.p);
    laid->addView(chain.q);
    chain.p->setViewSize(CRect(10, 10, 110, 60));
    EXPECT_EQ(chain.q->getViewSize(), CRect(10, 0, 110, 20));
    chain.s->forget();
    laid->forget();
}

// A view that can be copied.
class CopyableView : public CView {
public:
    using CView::CView;
    CView* newCopy() const override { return new CopyableView(getViewSize()); }
};

TEST_F(ConstraintLayoutTest, CopiesTranslateTheConstraintsToTheirOwnViews) {
    auto* laid = new Laid(CRect(0, 0, 200, 100));
    auto* a = new CopyableView(CRect(0, 0, 20, 10));
    auto* b = new CopyableView(CRect(0, 0, 30, 10));
    auto* plain = new CView(CRect(0, 0, 5, 5));  // not copied
    laid->strategy.addConstraint(a, laid, C::ALIGN_RIGHT, "a", 0);
    laid->strategy.addConstraint(b, a, C::LEFT_OF, "b", -4);
    laid->strategy.addConstraint(plain, a, C::BELOW, "plain", 0);
    laid->addView(a);
    laid->addView(b);
    laid->addView(plain);
    EXPECT_EQ(b->getViewSize(), CRect(146, 0, 176, 10));

    auto* copy = dynamic_cast<Laid*>(laid->newCopy());
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->getNbViews(), 2u);
    ASSERT_EQ(copy->strategy.getConstraints().size(), 2u);  // the one naming `plain` is dropped
    CView* a2 = copy->getView(0);
    CView* b2 = copy->getView(1);
    EXPECT_EQ(copy->strategy.getConstraints()[0].view, a2);
    EXPECT_EQ(copy->strategy.getConstraints()[0].reference, copy);
    EXPECT_EQ(copy->strategy.getConstraints()[1].reference, a2);
    copy->setViewSize(CRect(0, 0, 100, 100));
    EXPECT_EQ(a2->getViewSize(), CRect(80, 0, 100, 10));
    EXPECT_EQ(b2->getViewSize(), CRect(46, 0, 76, 10));
    EXPECT_EQ(a->getViewSize(), CRect(180, 0, 200, 10));  // the source's views stay
    copy->forget();

    // The strategy's own copy keeps the very constraints and left views.
    laid->removeView(b, false);
    ConstraintLayoutStrategy twin(laid->strategy);
    EXPECT_EQ(twin.getConstraints().size(), 3u);
    EXPECT_TRUE(twin.isDetached(b));
    b->forget();  // both strategies forget the constraint naming it
    EXPECT_EQ(twin.getConstraints().size(), 2u);
    EXPECT_EQ(laid->strategy.getConstraints().size(), 2u);
    laid->forget();
}

// A frame laid out by constraints: header across the top, a sidebar under
// it, a content area filling the rest, a footer along the bottom and a badge
// centred in the content; drawn after the frame was made larger.
class Swatch : public CView {
public:
    Swatch(const CColor& color) : CView(CRect(0, 0, 20, 12)), color(color) {}
    void draw(CDrawContext* context) override {
        context->setFillColor(color);
        context->drawRect(getViewSize(), kDrawFilled);
        setDirty(false);
    }
    CColor color;
};

using GuiConstraintLayoutTest = TestSupport::UiThreadTest;

TEST_F(GuiConstraintLayoutTest, LaidOutFrameRendersAsItsGolden) {
    const CColor header(200, 60, 40), side(40, 120, 200), content(230, 230, 230), footer(60, 60, 60),
        badge(240, 200, 20), back(255, 255, 255);
    using Frame = StrategyContainer<ConstraintLayoutStrategy, CFrame>;
    auto* frame = new Frame(CRect(0, 0, 120, 80), nullptr);
    ASSERT_TRUE(frame->open(nullptr, PlatformType::kOffscreen));
    frame->setBackgroundColor(back);
    auto* h = new Swatch(header);
    auto* s = new Swatch(side);
    auto* c = new Swatch(content);
    auto* f = new Swatch(footer);
    auto* b = new Swatch(badge);
    s->setViewSize(CRect(0, 0, 30, 10));
    b->setViewSize(CRect(0, 0, 14, 9));
    ConstraintLayoutStrategy& k = frame->strategy;
    k.addConstraint(h, frame, C::ALIGN_TOP, "", 2);
    k.addConstraint(h, frame, C::ALIGN_LEFT, "", 2);
    k.addConstraint(h, frame, C::STRETCH_RIGHT, "", -2);
    k.addConstraint(f, frame, C::ALIGN_BOTTOM, "", 2);
    k.addConstraint(f, frame, C::ALIGN_LEFT, "", 2);
    k.addConstraint(f, frame, C::STRETCH_RIGHT, "", -2);
    k.addConstraint(s, h, C::BELOW, "", 2);
    k.addConstraint(s, h, C::ALIGN_LEFT, "", 0);
    k.addConstraint(s, f, C::BOTTOM_EDGE_TO_TOP_OF, "", 2);
    k.addConstraint(c, s, C::RIGHT_OF, "", 2);
    k.addConstraint(c, s, C::ALIGN_TOP, "", 0);
    k.addConstraint(c, h, C::STRETCH_RIGHT, "", 0);
    k.addConstraint(c, s, C::STRETCH_BOTTOM, "", 0);
    k.addConstraint(b, c, C::CENTER, "", 0);
    for (CView* v : {h, s, c, f, b})
        frame->addView(v);
    frame->setViewSize(CRect(0, 0, 161, 101));

    EXPECT_EQ(h->getViewSize(), CRect(2, 2, 159, 14));
    EXPECT_EQ(f->getViewSize(), CRect(2, 87, 159, 99));
    EXPECT_EQ(s->getViewSize(), CRect(2, 16, 32, 85));
    EXPECT_EQ(c->getViewSize(), CRect(34, 16, 159, 85));
    EXPECT_EQ(b->getViewSize(), CRect(90, 46, 104, 55));  // 89.5 and 103.5 rounded up

    CBitmap* image = frame->renderToBitmap();
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/constraint_frame"));
    EXPECT_EQ(GuiTest::pixel(image, 1, 1), back);
    EXPECT_EQ(GuiTest::pixel(image, 80, 8), header);
    EXPECT_EQ(GuiTest::pixel(image, 158, 13), header);
    EXPECT_EQ(GuiTest::pixel(image, 159, 13), back);
    EXPECT_EQ(GuiTest::pixel(image, 10, 50), side);
    EXPECT_EQ(GuiTest::pixel(image, 33, 50), back);  // the 2-pixel gap
    EXPECT_EQ(GuiTest::pixel(image, 50, 50), content);
    EXPECT_EQ(GuiTest::pixel(image, 96, 50), badge);
    EXPECT_EQ(GuiTest::pixel(image, 80, 95), footer);
    EXPECT_EQ(GuiTest::pixel(image, 80, 86), back);
    image->forget();
    frame->close();
}

}  // namespace
