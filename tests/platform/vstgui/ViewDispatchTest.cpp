// The frame's routing of mouse, hover, wheel, keys, focus, modal views and
// idle through real view trees.
#include "platform/vstgui/ccontrol.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/uicontext.h"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <thread>
#include <vector>

using namespace VSTGUI;

namespace {

// Probe, Box and Recorder all append to this one list, so a test can check the order of calls
// across different objects, not only that each call came.
std::vector<std::string> journal;
// Raised and lowered by Probe alone; a Box or a CControl does not change it, so a tree of one box
// and one probe counts as 1.
int liveViews = 0;

// A view that writes what it hears into the journal and answers as told.
class Probe : public CView {
public:
    Probe(const std::string& name, const CRect& size, CMouseEventResult down = kMouseEventHandled)
        : CView(size), name(name), downResult(down) {
        ++liveViews;
    }
    ~Probe() override { --liveViews; }

    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override {
        log("down", where, buttons);
        // The parent's removeView drops its reference, yet downResult is still read afterwards, so
        // the caller has to hold a reference of its own during the call. The flag is only usable
        // on a view that has a container as its parent.
        if (removeSelfOnDown)
            static_cast<CViewContainer*>(getParentView())->removeView(this);
        return downResult;
    }
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override {
        log("move", where, buttons);
        return moveResult;
    }
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override {
        log("up", where, buttons);
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseCancel() override {
        journal.push_back(name + " cancel");
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseEntered(CPoint&, const CButtonState&) override {
        journal.push_back(name + " enter");
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseExited(CPoint&, const CButtonState&) override {
        journal.push_back(name + " exit");
        return kMouseEventHandled;
    }
    // The entry is written before the answer, so a view that declines the wheel still shows that
    // it was asked. The distance is cut to a whole number.
    bool onWheel(const CPoint&, const float& distance, const CButtonState&) override {
        journal.push_back(name + " wheel " + std::to_string(int(distance)));
        return usesWheel;
    }
    int32_t onKeyDown(VstKeyCode& key) override {
        // A key with only a virtual code, such as Tab, is declined without an entry. That leaves
        // it to the frame, which can then move the focus.
        if (key.character == 0)
            return -1;
        journal.push_back(name + " key " + std::string(1, char(key.character)));
        return usesKeys ? 1 : -1;
    }
    void takeFocus() override { journal.push_back(name + " focus"); }
    void looseFocus() override { journal.push_back(name + " blur"); }
    void onIdle() override { journal.push_back(name + " idle"); }
    // The size message arrives with the resized view as its sender, which is what makes the cast
    // to CView valid. Only the width is recorded, so tests change the width to see an effect.
    CMessageResult notify(CBaseObject* sender, IdStringPtr message) override {
        if (message == kMsgViewSizeChanged)
            journal.push_back(name + " child size " + std::to_string(int(static_cast<CView*>(sender)->getViewSize().getWidth())));
        return kMessageNotified;
    }

    // Writes the point as the view received it, without taking off the view's own origin, so the
    // journal shows which coordinate system the caller used.
    void log(const char* what, const CPoint& where, const CButtonState& buttons) {
        journal.push_back(name + " " + what + " " + std::to_string(int(where.x)) + "," + std::to_string(int(where.y)) +
                          (buttons.isRightButton() ? " right" : ""));
    }

    std::string name;
    CMouseEventResult downResult;
    CMouseEventResult moveResult = kMouseEventHandled;
    bool removeSelfOnDown = false;
    bool usesWheel = true;
    bool usesKeys = false;
};

// A container that journals like a probe.
class Box : public CViewContainer {
public:
    Box(const std::string& name, const CRect& size) : CViewContainer(size), name(name) {}
    CMouseEventResult onMouseEntered(CPoint&, const CButtonState&) override {
        journal.push_back(name + " enter");
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseExited(CPoint&, const CButtonState&) override {
        journal.push_back(name + " exit");
        return kMouseEventHandled;
    }
    CMessageResult notify(CBaseObject* sender, IdStringPtr message) override {
        if (message == kMsgViewSizeChanged)
            journal.push_back(name + " child size " + std::to_string(int(static_cast<CView*>(sender)->getViewSize().getWidth())));
        return kMessageNotified;
    }
    std::string name;
};

// Drives an offscreen 200 by 100 frame through the same platformOn... entry points for each test.
// Views are handed over with addView and not deleted by the tests; closing the frame has to
// release them.
class ViewDispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both variables are global and outlive a single test, so they are reset before the frame
        // exists and anything can write to them.
        journal.clear();
        liveViews = 0;
        frame = new CFrame(CRect(0, 0, 200, 100), nullptr);
        ASSERT_TRUE(frame->open(nullptr, PlatformType::kOffscreen));
    }
    void TearDown() override {
        frame->close();
        // Checked after close(), so a probe that is still referenced by a press, hover, focus or
        // idle record would show up here as a count above 0.
        EXPECT_EQ(0, liveViews);
    }
    CMouseEventResult down(double x, double y, int32_t buttons = kLButton) {
        CPoint p(x, y);
        return frame->platformOnMouseDown(p, buttons);
    }
    // Without a button this is a hover move; passing kLButton makes it part of a drag, and the two
    // lead to different routing.
    void move(double x, double y, int32_t buttons = 0) {
        CPoint p(x, y);
        frame->platformOnMouseMoved(p, buttons);
    }
    void up(double x, double y) {
        CPoint p(x, y);
        frame->platformOnMouseUp(p, kLButton);
    }
    // Swapping empties the journal, so each comparison covers only what happened since the
    // previous take().
    std::vector<std::string> take() {
        std::vector<std::string> j;
        j.swap(journal);
        return j;
    }

    // As a member it is built before SetUp and destroyed after TearDown, so it spans the whole
    // life of the frame.
    UIContext::Guard ui;
    CFrame* frame = nullptr;
};

using J = std::vector<std::string>;

TEST_F(ViewDispatchTest, ThePressedViewGetsTheMovesAndTheReleaseInItsParentsCoordinates) {
    // The box's origin (50,20) is subtracted once, the knob's own is not: the press at (65,35)
    // arrives as 15,15, which lies inside the knob's 10 to 40. The drag to (180,95) arrives as
    // 130,75.
    auto* box = new Box("box", CRect(50, 20, 150, 90));
    auto* knob = new Probe("knob", CRect(10, 10, 40, 40));
    auto* other = new Probe("other", CRect(60, 10, 90, 40));
    box->addView(knob);
    box->addView(other);
    frame->addView(box);

    EXPECT_EQ(kMouseEventHandled, down(65, 35));
    move(180, 95, kLButton);  // far outside the knob: still the knob's
    move(120, 40, kLButton);  // over the other view: still the knob's
    up(120, 40);
    move(120, 40);  // no press: moves go to nobody (only hover)
    EXPECT_EQ((J{"knob down 15,15", "knob move 130,75", "knob move 70,20", "knob up 70,20", "box enter", "other enter"}),
              take());
    // The container must forget the pressed view after the release, or later moves would still be
    // sent to it.
    EXPECT_EQ(nullptr, box->getMouseDownView());

    // A click outside every view is not handled.
    EXPECT_EQ(kMouseEventNotHandled, down(5, 5));
}

TEST_F(ViewDispatchTest, WhatAViewAnswersDecidesWhoGetsTheRest) {
    // Both probes cover the same area, and the one added last lies on top, so "top" is asked
    // first. They sit at the frame's origin, so the points stay unchanged.
    struct Case {
        CMouseEventResult topAnswer;
        CMouseEventResult moveAnswer;
        J expected;
    } cases[] = {
        // Not handled: the view below gets the press, and the rest.
        {kMouseEventNotHandled, kMouseEventHandled,
         {"top down 15,15", "bottom down 15,15", "bottom move 16,16", "bottom move 17,17", "bottom up 17,17"}},
        {kMouseEventNotImplemented, kMouseEventHandled,
         {"top down 15,15", "bottom down 15,15", "bottom move 16,16", "bottom move 17,17", "bottom up 17,17"}},
        // Handled without more: nobody gets the moves or the release.
        {kMouseDownEventHandledButDontNeedMovedOrUpEvents, kMouseEventHandled, {"top down 15,15"}},
        // Handled: the moves and the release.
        {kMouseEventHandled, kMouseEventHandled,
         {"top down 15,15", "top move 16,16", "top move 17,17", "top up 17,17"}},
        // A move answered "no more events" ends the tracking.
        {kMouseEventHandled, kMouseMoveEventHandledButDontNeedMoreEvents, {"top down 15,15", "top move 16,16"}},
    };
    for (const Case& c : cases) {
        // The views of the previous case would otherwise remain below the new pair and could
        // receive its events.
        frame->removeAll();
        auto* bottom = new Probe("bottom", CRect(0, 0, 50, 50));
        auto* top = new Probe("top", CRect(0, 0, 50, 50), c.topAnswer);
        top->moveResult = c.moveAnswer;
        frame->addView(bottom);
        frame->addView(top);
        down(15, 15);
        move(16, 16, kLButton);
        move(17, 17, kLButton);
        up(17, 17);
        J got = take();
        // Hover after the release is not the point here.
        got.erase(std::remove_if(got.begin(), got.end(),
                                 [](const std::string& s) { return s.find("enter") != std::string::npos; }),
                  got.end());
        EXPECT_EQ(c.expected, got) << "answer " << c.topAnswer << "/" << c.moveAnswer;
    }
}

TEST_F(ViewDispatchTest, AViewMayRemoveItselfDuringItsOwnPress) {
    auto* box = new Box("box", CRect(0, 0, 100, 100));
    auto* doomed = new Probe("doomed", CRect(0, 0, 50, 50));
    doomed->removeSelfOnDown = true;
    box->addView(doomed);
    frame->addView(box);
    EXPECT_EQ(1, liveViews);
    // The dispatcher's reference keeps it alive until its call returns.
    EXPECT_EQ(kMouseEventHandled, down(10, 10));
    EXPECT_EQ(0, liveViews);
    // The box must not keep the removed view as its press target, since the pointer would now
    // refer to a deleted object. The move and release that follow therefore reach no probe, and
    // the release leaves only "box enter".
    EXPECT_EQ(nullptr, box->getMouseDownView());
    move(20, 20, kLButton);
    up(20, 20);
    EXPECT_EQ((J{"doomed down 10,10", "box enter"}), take());
}

TEST_F(ViewDispatchTest, HoverEntersAndExitsAlongTheChainOfViewsUnderTheMouse) {
    auto* box = new Box("box", CRect(0, 0, 100, 100));
    box->addView(new Probe("a", CRect(0, 0, 40, 40)));
    box->addView(new Probe("b", CRect(50, 0, 90, 40)));
    frame->addView(box);
    frame->addView(new Probe("c", CRect(120, 0, 160, 40)));

    // Views shared by the old and new chain hear nothing: going from a to b leaves the box
    // entered. Exits run from the inside out and enters from the outside in, so the move to c
    // gives "b exit", "box exit", "c enter".
    move(10, 10);
    move(12, 12);  // no change: no events
    move(60, 10);
    move(130, 10);
    move(195, 95);
    EXPECT_EQ((J{"box enter", "a enter", "a exit", "b enter", "b exit", "box exit", "c enter", "c exit"}), take());

    // While a button is held the hover does not change; the window's leave
    // event clears it.
    move(60, 10);
    down(60, 10);
    // The point is over c, but b holds the press and gets the move. The release then brings the
    // hover up to date without a further move, which produces "b exit", "box exit" and "c enter"
    // after "b up".
    move(130, 10, kLButton);
    up(130, 10);
    CPoint out(300, 300);
    frame->platformOnMouseExited(out, 0);
    EXPECT_EQ((J{"box enter", "b enter", "b down 60,10", "b move 130,10", "b up 130,10", "b exit", "box exit",
                 "c enter", "c exit"}),
              take());
    EXPECT_TRUE(frame->getMouseViews().empty());

    // A hovered view that is removed leaves the list without an exit call.
    move(10, 10);
    take();
    box->removeAll();
    // The list held the box and a; only a was removed, so the box remains.
    EXPECT_EQ(1u, frame->getMouseViews().size());
}

TEST_F(ViewDispatchTest, ModalViewsTakeEveryClickWheelAndKey) {
    auto* below = new Probe("below", CRect(0, 0, 200, 100));
    below->usesKeys = true;
    frame->addView(below);
    auto* modal = new Probe("modal", CRect(50, 20, 150, 80));
    frame->addView(modal);
    frame->setFocusView(below);
    EXPECT_TRUE(frame->setModalView(modal));
    EXPECT_FALSE(frame->setModalView(below));  // one at a time
    // Drops the entry from setting the focus, so the next comparison starts with the clicks.
    take();

    // The point lies outside the modal view's 50 to 150 by 20 to 80. The answer counts as handled
    // but asks for no moves or release, so the probe below hears nothing although it covers the
    // point.
    EXPECT_EQ(kMouseDownEventHandledButDontNeedMovedOrUpEvents, down(10, 10));  // swallowed
    EXPECT_EQ(kMouseEventHandled, down(60, 30));
    up(60, 30);
    // The probe below would use the wheel, so a false answer shows that it was not asked.
    EXPECT_FALSE(frame->platformOnMouseWheel(CPoint(10, 10), 1, 0));
    EXPECT_TRUE(frame->platformOnMouseWheel(CPoint(60, 30), 1, 0));
    EXPECT_EQ((J{"modal down 60,30", "modal up 60,30", "modal enter", "modal wheel 1"}), take());

    // The modal view goes: everything reaches the views below again.
    EXPECT_TRUE(frame->setModalView(nullptr));
    down(10, 10);
    up(10, 10);
    // Only the first entry and the presence of the press are checked; the order of the hover and
    // release entries between them is left open.
    J got = take();
    EXPECT_EQ("modal exit", got.front());
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "below down 10,10"));
}

TEST_F(ViewDispatchTest, KeysGoToTheFocusViewThenItsParentsAndTabMovesTheFocus) {
    auto* box = new Box("box", CRect(0, 0, 100, 100));
    auto* first = new Probe("first", CRect(0, 0, 10, 10));
    auto* second = new Probe("second", CRect(20, 0, 30, 10));
    first->setWantsFocus(true);
    second->setWantsFocus(true);
    second->usesKeys = true;
    box->addView(first);
    box->addView(second);
    frame->addView(box);

    // This key carries a character and no virtual code; the Tab keys below are the reverse, so
    // Probe records the first kind and passes over the second.
    VstKeyCode a{'a', 0, 0};
    EXPECT_FALSE(frame->platformOnKeyDown(a));  // no focus view
    frame->setFocusView(first);
    // The probe records the key and answers -1; neither the box nor the frame uses it, so the
    // result is false although "first key a" is in the journal.
    EXPECT_FALSE(frame->platformOnKeyDown(a));  // first does not use it
    VstKeyCode tab{0, VKEY_TAB, 0};
    EXPECT_TRUE(frame->platformOnKeyDown(tab));
    EXPECT_EQ(second, frame->getFocusView());
    EXPECT_TRUE(frame->platformOnKeyDown(a));
    VstKeyCode backTab{0, VKEY_TAB, MODIFIER_SHIFT};
    // With two focusable views, Shift+Tab from the second leads back to the first. The view losing
    // the focus hears of it before the other gains it.
    frame->platformOnKeyDown(backTab);
    EXPECT_EQ(first, frame->getFocusView());
    EXPECT_EQ((J{"first focus", "first key a", "first blur", "second focus", "second key a", "second blur",
                 "first focus"}),
              take());

    // The focus view leaves the tree: it loses the focus.
    box->removeView(first);
    EXPECT_EQ(nullptr, frame->getFocusView());
}

TEST_F(ViewDispatchTest, WheelGoesToTheDeepestViewUnderTheMouseThatUsesIt) {
    auto* box = new Box("box", CRect(0, 0, 100, 100));
    auto* back = new Probe("back", CRect(0, 0, 100, 100));
    auto* front = new Probe("front", CRect(0, 0, 50, 50));
    // The front probe lies above the back one at (10,10) and is asked first; by declining, it
    // passes the wheel to its sibling. The second point is outside the box, so no probe is asked.
    front->usesWheel = false;
    box->addView(back);
    box->addView(front);
    frame->addView(box);
    EXPECT_TRUE(frame->platformOnMouseWheel(CPoint(10, 10), -2, 0));
    EXPECT_FALSE(frame->platformOnMouseWheel(CPoint(150, 10), 1, 0));
    EXPECT_EQ((J{"front wheel -2", "back wheel -2"}), take());
}

TEST_F(ViewDispatchTest, AChildsResizeReachesItsParentAndIdleReachesViewsThatWantIt) {
    auto* box = new Box("box", CRect(0, 0, 100, 100));
    auto* child = new Probe("child", CRect(0, 0, 10, 10));
    box->addView(child);
    frame->addView(box);
    child->setViewSize(CRect(0, 0, 30, 10));
    child->setViewSize(CRect(0, 0, 30, 10));  // no change, no message
    EXPECT_EQ(CRect(0, 0, 30, 10), child->getMouseableArea());
    EXPECT_EQ((J{"box child size 30"}), take());

    child->setWantsIdle(true);
    auto* later = new Probe("later", CRect(0, 0, 5, 5));
    later->setWantsIdle(true);  // before it is attached
    // Only the child is called in this pass, because the other view wants idle but has no frame
    // yet. The second pass calls both; the third calls neither, one having withdrawn its wish and
    // the other having left the tree.
    frame->idle();
    box->addView(later);
    frame->idle();
    child->setWantsIdle(false);
    box->removeView(later);
    frame->idle();
    EXPECT_EQ((J{"child idle", "child idle", "later idle"}), take());
}

TEST_F(ViewDispatchTest, InvalidationFromAnotherThreadWaitsForTheIdlePass) {
    auto* view = new Probe("view", CRect(10, 10, 30, 30));
    frame->addView(view);
    // Clears what adding the view may have marked, so the area seen later can only come from the
    // other thread's request.
    frame->clearInvalidRect();
    std::thread other([&] { view->invalid(); });
    // Joining first guarantees that invalid() has finished before the checks, so an empty area
    // means the request is waiting, not that it has not been made yet.
    other.join();
    EXPECT_TRUE(frame->getInvalidRect().isEmpty());
    EXPECT_TRUE(view->isDirty());
    frame->idle();
    EXPECT_EQ(CRect(10, 10, 30, 30), frame->getInvalidRect());
}

// Whatever asks for a redraw (a container, a view inside containers, a size
// change), the frame is asked for the same area, where it is on screen.
TEST_F(ViewDispatchTest, RedrawsAreAskedWhereTheViewsAreWhateverTheirDepth) {
    // Origins add up along the chain: the inner container appears at (100+20, 10+30) = (120,40),
    // and the view in it at (125,45).
    auto* outer = new CViewContainer(CRect(100, 10, 190, 90));
    auto* inner = new CViewContainer(CRect(20, 30, 60, 70));
    auto* view = new Probe("view", CRect(5, 5, 15, 15));
    inner->addView(view);
    outer->addView(inner);
    frame->addView(outer);
    struct Case {
        const char* what;
        std::function<void()> change;
        CRect expected;
    };
    // The cases build on each other and must run in this order. Moving the inner container by 10
    // asks for old and new place together, 120 to 170 across. From then on its origin is (130,40),
    // so the view's move from (135,45) to (130,40) gives 130,40 to 145,55.
    const Case cases[] = {
        {"a container", [&] { inner->invalid(); }, CRect(120, 40, 160, 80)},
        {"a view in it", [&] { view->invalid(); }, CRect(125, 45, 135, 55)},
        {"a container moving", [&] { inner->setViewSize(CRect(30, 30, 70, 70)); }, CRect(120, 40, 170, 80)},
        {"a view moving", [&] { view->setViewSize(CRect(0, 0, 10, 10)); }, CRect(130, 40, 145, 55)},
        {"a part of a container", [&] { inner->invalidRect(CRect(0, 0, 10, 10)); }, CRect(130, 40, 140, 50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the areas of earlier cases would be joined to the current one.
        frame->clearInvalidRect();
        c.change();
        EXPECT_EQ(c.expected, frame->getInvalidRect());
    }
}

// Plays both the control's listener and the frame's editor, so one journal shows how the calls to
// the two are nested.
class Recorder : public IControlListener, public VSTGUIEditorInterface {
public:
    void valueChanged(CControl* c) override { journal.push_back("changed " + std::to_string(c->getValue())); }
    void controlBeginEdit(CControl*) override { journal.push_back("listener begin"); }
    void controlEndEdit(CControl*) override { journal.push_back("listener end"); }
    void beginEdit(int32_t index) override { journal.push_back("editor begin " + std::to_string(index)); }
    void endEdit(int32_t index) override { journal.push_back("editor end " + std::to_string(index)); }
};

TEST_F(ViewDispatchTest, ControlsClampTheirValueAndReportEditsToListenerAndEditor) {
    Recorder recorder;
    frame->setEditor(&recorder);
    auto* control = new CControl(CRect(0, 0, 10, 10), &recorder, 7);
    frame->addView(control);
    // The value stops at the upper limit of 1. Neither this call nor setValueNormalized below
    // reports to the listener, as the expected journal shows.
    control->setValue(3);
    EXPECT_EQ(1, control->getValue());
    control->setMin(-1);
    // With the range now -1 to 1, a quarter of the way is -1 + 0.25 * 2 = -0.5.
    control->setValueNormalized(0.25f);
    EXPECT_FLOAT_EQ(-0.5f, control->getValue());
    EXPECT_FLOAT_EQ(0.25f, control->getValueNormalized());

    control->setDefaultValue(0.5f);
    // Left button with Control alone triggers the reset; a missing Control or an added Shift is
    // refused, and the refusals leave no entries.
    EXPECT_FALSE(control->checkDefaultValue(kLButton));
    EXPECT_FALSE(control->checkDefaultValue(kLButton | kControl | kShift));
    EXPECT_TRUE(control->checkDefaultValue(kLButton | kControl));
    EXPECT_EQ((J{"listener begin", "editor begin 7", "changed 0.500000", "editor end 7", "listener end"}), take());
    // The recorder is a local that ends with the test body, while the frame lives on until
    // TearDown, so the frame must not keep the pointer.
    frame->setEditor(nullptr);
}

}  // namespace
