// Click versus double click on the UI clock, the drag gesture with its drag
// box and keyboard hook, and the drop targets told enter, move, leave and
// drop, all driven through a real frame.

#include "SkinFixture.h"

#include "platform/vstgui/cframe.h"
#include "platform/vstgui/runloop.h"
#include "support/GoldenImage.h"
#include "vstguicontrols/clickable.h"
#include "vstguicontrols/controls/dragBox.h"
#include "vstguicontrols/dragable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;

namespace {

using ClickTest = TestSupport::UiThreadTest;
using DragTest = SkinTesting::SkinTest;
using DragBoxTest = SkinTesting::SkinTest;

// The casts drop fractions, so a logged point is whole pixels and the tests can compare plain text
// such as "20,20".
std::string str(const CPoint& p) { return std::to_string(int(p.x)) + "," + std::to_string(int(p.y)); }

// ---- Click ----------------------------------------------------------------------------------

class ClickView : public CView, public IClickable {
public:
    explicit ClickView(const CRect& r) : CView(r) {}
    // The frame calls the CView mouse methods, while the click logic sits in the underscore
    // handlers of IClickable. Each override only forwards; without it the frame's events would not
    // reach that logic.
    CMouseEventResult onMouseDown(CPoint& p, const CButtonState& b) override { return _onMouseDown(p, b); }
    CMouseEventResult onMouseUp(CPoint& p, const CButtonState& b) override { return _onMouseUp(p, b); }
    CMouseEventResult onMouseMoved(CPoint& p, const CButtonState& b) override { return _onMouseMoved(p, b); }
    // The log line is written before the view removes itself, because removal deletes the view and
    // its log with it. Nothing may touch a member after removeView().
    void onClick(CPoint& where, CButtonState& buttons) override {
        log.push_back("click " + str(where) + " " + std::to_string(buttons()));
        if (removeSelfOnClick)
            static_cast<CViewContainer*>(getParentView())->removeView(this);  // deletes this view
    }
    // Recorded apart from onClick so that one log shows both the kind of click and the order in
    // which they came.
    CMouseEventResult onDoubleClick(CPoint& where, const CButtonState& buttons) override {
        log.push_back("double " + str(where) + " " + std::to_string(buttons()));
        return kMouseEventHandled;
    }
    // The log dies with the view. A test that sets removeSelfOnClick has to look at the parent
    // container afterwards, not at this vector.
    std::vector<std::string> log;
    bool removeSelfOnClick = false;
};

struct ClickFixture {
    // The holder sits at (20, 10) in the frame and the view at (5, 5) in the holder, so the view
    // covers (25, 15)-(75, 65) of the frame. Click points come back in the holder's coordinates:
    // frame point (40, 30) is logged as (40 - 20, 30 - 10) = "20,20".
    ClickFixture() : frame(new CFrame(CRect(0, 0, 200, 100), nullptr)) {
        auto* holder = new CViewContainer(CRect(20, 10, 120, 90));
        view = new ClickView(CRect(5, 5, 55, 55));
        holder->addView(view);
        frame->addView(holder);
    }
    // The fixture holds the frame's first reference and gives it back here; the holder and the
    // view go with the frame, so `view` must not be used after this.
    ~ClickFixture() { frame->forget(); }
    // Press and release at a frame point.
    void click(CPoint p, int32_t buttons) {
        frame->platformOnMouseDown(p, buttons);
        // The double click flag belongs to the press alone, so it is masked out of the release.
        // The clock does not advance between the two calls, so gaps measured after click() count
        // from the release.
        frame->platformOnMouseUp(p, buttons & ~kDoubleClick);
    }
    CFrame* frame;
    ClickView* view;
};

TEST_F(ClickTest, SingleClickIsReportedThreeHundredMillisecondsAfterItsReleaseWithThePressPoint) {
    ClickFixture f;
    CPoint down(40, 30);  // (20, 20) in the view's parent
    // Shift is held at the press only, and the release comes at another point. The expected entry
    // carries Shift and 20,20, which shows that both are kept from the press.
    f.frame->platformOnMouseDown(down, kLButton | kShift);
    // Holding the button for 500 ms, longer than the 300 ms wait, reports nothing: the wait starts
    // at the release.
    clock.advance(500);
    EXPECT_TRUE(f.view->log.empty()) << "nothing before the release";
    CPoint up(60, 50);
    f.frame->platformOnMouseUp(up, kLButton);
    // 299 ms is the last moment without a report; the one further millisecond below completes the
    // 300.
    clock.advance(299);
    EXPECT_TRUE(f.view->log.empty());
    clock.advance(1);
    EXPECT_EQ(f.view->log, std::vector<std::string>({"click 20,20 " + std::to_string(kLButton | kShift)}));
    clock.advance(2000);
    EXPECT_EQ(f.view->log.size(), 1u) << "reported once";
}

TEST_F(ClickTest, AClickHandlerMayDeleteItsView) {
    ClickFixture f;
    f.view->removeSelfOnClick = true;
    // The holder is fetched before the click, since f.view is a dead pointer once the handler has
    // run.
    CViewContainer* holder = static_cast<CViewContainer*>(f.view->getParentView());
    f.click(CPoint(40, 30), kLButton);
    clock.advance(300);
    EXPECT_EQ(holder->getNbViews(), 0u);
    clock.advance(1000);  // the timer is gone with its view
    int64_t due = 0;
    // No timer may be left in the run loop: one that outlived its view would call into deleted
    // memory.
    EXPECT_FALSE(VSTGUI::RunLoop::nextTimerDue(due));
}

TEST_F(ClickTest, DoubleClickTimingTable) {
    struct Case {
        const char* name;
        int gapMs;  // from the first release to the second press
        std::vector<std::string> expected;
    };
    const std::string b = std::to_string(kLButton);
    const std::string bd = std::to_string(kLButton | kDoubleClick);
    // The cases lie on both sides of the 300 ms wait. With a gap of 120 or 299 the second press
    // cancels the pending click, so only the double click is logged. With 350 the click was
    // already reported at 300, and the double click follows it.
    const std::vector<Case> cases = {
        {"second press in time: double only", 120, {"double 20,20 " + bd}},
        {"second press at 299 ms: double only", 299, {"double 20,20 " + bd}},
        {"second press too late: click then double", 350, {"click 20,20 " + b, "double 20,20 " + bd}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClickFixture f;
        f.click(CPoint(40, 30), kLButton);
        clock.advance(c.gapMs);
        // The double click is recognised by the flag the press carries, not by the gap, so the
        // late case logs "double" as well.
        f.click(CPoint(40, 30), kLButton | kDoubleClick);
        // A second is well past the 300 ms wait, so a click started by the second release would
        // show up in the log before it is compared.
        clock.advance(1000);
        EXPECT_EQ(f.view->log, c.expected);
        // The release of the second press started nothing; the next ordinary
        // click is reported again.
        f.view->log.clear();
        // The point differs by one pixel from the earlier clicks, so a press point left over from
        // them would not pass as 21,21.
        f.click(CPoint(41, 31), kLButton);
        clock.advance(300);
        EXPECT_EQ(f.view->log, std::vector<std::string>({"click 21,21 " + b}));
    }
}

// ---- Drag ------------------------------------------------------------------------------------

class Recorder {
public:
    // The source and all targets of a fixture write to this one log, which makes the order of
    // events between different views checkable. They hold it by reference, so it has to outlive
    // them.
    std::vector<std::string> log;
};

class DragSource : public CView, public IDragable {
public:
    DragSource(const CRect& r, Recorder& rec) : CView(r), rec(rec) {}
    CMouseEventResult onMouseDown(CPoint& p, const CButtonState& b) override { return _onMouseDown(p, b); }
    CMouseEventResult onMouseUp(CPoint& p, const CButtonState& b) override { return _onMouseUp(p, b); }
    CMouseEventResult onMouseMoved(CPoint& p, const CButtonState& b) override { return _onMouseMoved(p, b); }

    // The source is its own data package with a single item. The index is ignored by the getters
    // below, which describe that item whatever is asked for.
    uint32_t getCount() const override { return 1; }
    uint32_t getDataSize(uint32_t) const override { return 4; }
    Type getDataType(uint32_t) const override { return kText; }
    uint32_t getData(uint32_t, const void*& buffer, Type& type) const override {
        // The buffer points at a string literal, which lives as long as the program, so the
        // receiver may read it at any time. The size 4 leaves out the terminating zero, which is
        // why Target::onDrop builds its string with an explicit length.
        buffer = "item";
        type = kText;
        return 4;
    }

    // Start and end points are in the coordinates of the source's parent, which is at (10, 10) in
    // the fixture: a drag ending at frame point (225, 25) logs "end 215,15". The targets log frame
    // coordinates instead.
    void onDragStart(const CPoint& p, const CButtonState&) override { rec.log.push_back("start " + str(p)); }
    void onDragEnd(const CPoint& p, const CButtonState&) override { rec.log.push_back("end " + str(p)); }
    void onMouseUpDone() override { rec.log.push_back("up done"); }
    // Returning false means a drag without a box. When it returns true only the size of the
    // rectangle shows in the result, 60 x 16, as the box is placed at the pointer and not at (0,
    // 0).
    bool getDragBoxDescription(CRect& r, std::string& text) override {
        if (boxText.empty())
            return false;
        r = CRect(0, 0, 60, 16);
        text = boxText;
        return true;
    }
    CView* getDraggedView() override { return this; }
    bool watchKeysDuringDrag() const override { return watchKeys; }
    bool canBeDragged() const override { return dragAllowed; }

    Recorder& rec;
    std::string boxText;
    bool watchKeys = false;
    bool dragAllowed = true;
};

// A view that records the drag events it receives.
class Target : public CViewContainer, public IDropable {
public:
    // The two flags act at different times. `accepts` decides whether the view can be the current
    // target and be told enter, move and leave; `takesDrop` is the answer of onDrop, and a false
    // one sends the drop on to the next parent.
    Target(const char* name, const CRect& r, Recorder& rec, bool accepts, bool takesDrop = true)
        : CViewContainer(r), name(name), rec(rec), accepts(accepts), takesDrop(takesDrop) {}
    bool acceptDrop() const override { return accepts; }
    void onDragEnter(IDataPackage*, const CPoint& p) override { rec.log.push_back(name + " enter " + str(p)); }
    void onDragMove(IDataPackage*, const CPoint& p) override { rec.log.push_back(name + " move " + str(p)); }
    void onDragLeave(IDataPackage*, const CPoint& p) override { rec.log.push_back(name + " leave " + str(p)); }
    // The entry is logged before the answer is returned, so a drop that is offered and turned down
    // still appears in the log.
    bool onDrop(IDataPackage* data, const CPoint& p) override {
        const void* bytes = nullptr;
        IDataPackage::Type type;
        data->getData(0, bytes, type);
        rec.log.push_back(name + " drop " + str(p) + " " + std::string(static_cast<const char*>(bytes), 4));
        return takesDrop;
    }
    std::string name;
    Recorder& rec;
    bool accepts;
    bool takesDrop;
};

// A plain view (no drop interface) that takes drops.
class PlainDropView : public CView {
public:
    PlainDropView(const CRect& r, Recorder& rec) : CView(r), rec(rec) {}
    // As it has no IDropable, this view is never told enter, move or leave: while the pointer is
    // over it, its parent is the target. On release it is nevertheless offered the drop first, and
    // by returning true keeps it from the parent.
    bool onDrop(IDataPackage*, const CPoint& p) override {
        rec.log.push_back("plain drop " + str(p));
        return true;
    }
    Recorder& rec;
};

// Frame 400 x 200. The source (20 x 20) sits at (10, 10) inside a holder at
// (10, 10), so at (20, 20) in the frame. Targets, in frame coordinates:
//   A (100, 0)-(160, 60) accepts;
//   P (200, 0)-(300, 100) accepts and holds R (210, 10)-(250, 50), which
//   refuses, and the plain view Q (260, 10)-(290, 50);
//   N (100, 100)-(160, 160) refuses and does not take the drop either.
struct DragFixture {
    // Child rectangles are relative to their parent, so R at (10, 10) inside P at (200, 0) is
    // (210, 10) in the frame. The raw pointers are for the tests to look at; the views belong to
    // their containers.
    DragFixture() : frame(new CFrame(CRect(0, 0, 400, 200), nullptr)) {
        auto* holder = new CViewContainer(CRect(10, 10, 90, 90));
        source = new DragSource(CRect(10, 10, 30, 30), rec);
        holder->addView(source);
        frame->addView(holder);
        frame->addView(a = new Target("A", CRect(100, 0, 160, 60), rec, true));
        frame->addView(p = new Target("P", CRect(200, 0, 300, 100), rec, true));
        p->addView(r = new Target("R", CRect(10, 10, 50, 50), rec, false));
        p->addView(new PlainDropView(CRect(60, 10, 90, 50), rec));
        frame->addView(new Target("N", CRect(100, 100, 160, 160), rec, false, false));
    }
    // The views go while `rec`, which they refer to, is still alive, because members are destroyed
    // after the destructor's body.
    ~DragFixture() { frame->forget(); }
    CMouseEventResult down(CPoint pt, int32_t buttons = kLButton) { return frame->platformOnMouseDown(pt, buttons); }
    void move(CPoint pt, int32_t buttons = kLButton) { frame->platformOnMouseMoved(pt, buttons); }
    void up(CPoint pt, int32_t buttons = kLButton) { frame->platformOnMouseUp(pt, buttons); }

    Recorder rec;
    CFrame* frame;
    DragSource* source;
    Target* a;
    Target* p;
    Target* r;
};

TEST_F(DragTest, DragStartsOnlyBeyondTwoPixelsWithADragButton) {
    struct Case {
        const char* name;
        int32_t buttons;
        CPoint move;  // from the press at (25, 25)
        bool handled;
        bool drags;
    };
    // The figures in brackets are squared distances from the press: (2, 0) gives 4 and does not
    // start a drag, (2, 2) gives 4 + 4 = 8 and does. Horizontal, vertical and negative moves are
    // measured alike.
    const std::vector<Case> cases = {
        {"2 pixels in one axis (4.0)", kLButton, CPoint(2, 0), true, false},
        {"2 pixels up", kLButton, CPoint(0, -2), true, false},
        {"1 and 1 (2.0)", kLButton, CPoint(1, 1), true, false},
        {"2 pixels in both axes (8.0)", kLButton, CPoint(2, 2), true, true},
        {"3 pixels left", kLButton, CPoint(-3, 0), true, true},
        {"right button drags too", kRButton, CPoint(0, 3), true, true},
        {"middle button is not handled", kMButton, CPoint(5, 5), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DragFixture f;
        EXPECT_EQ(f.down(CPoint(25, 25), c.buttons) == kMouseEventHandled, c.handled);
        f.move(CPoint(25 + c.move.x, 25 + c.move.y), c.buttons);
        EXPECT_EQ(f.source->isDragging(), c.drags);
        // The start is reported at the pointer's new place, not at the press, and in the parent's
        // coordinates: 25 - 10 = 15, so a move of (2, 2) logs "start 17,17".
        const std::string started = "start " + str(CPoint(15 + c.move.x, 15 + c.move.y));
        // Compared with c.drags, this checks both ways: the start entry must come first when a
        // drag is expected and must be missing otherwise.
        EXPECT_EQ(!f.rec.log.empty() && f.rec.log.front() == started, c.drags);
        f.up(CPoint(25 + c.move.x, 25 + c.move.y), c.buttons);
        EXPECT_FALSE(f.source->isDragging());
    }
}

TEST_F(DragTest, AnUndraggableViewIsNotHandled) {
    DragFixture f;
    f.source->dragAllowed = false;
    EXPECT_EQ(f.down(CPoint(25, 25)), kMouseEventNotHandled);
    // The handler is called directly, with the point already in the parent's coordinates, to check
    // that the source itself turns down a release for which it took no press.
    EXPECT_EQ(f.source->_onMouseUp(CPoint(15, 15), kLButton), kMouseEventNotHandled);
    EXPECT_TRUE(f.rec.log.empty());
}

TEST_F(DragTest, AButtonOrModifierAddedBeforeTheThresholdEndsThePressThroughTheFrame) {
    DragFixture f;
    f.down(CPoint(25, 25));
    // One pixel is below the threshold, so only the added Shift can end the press. "up done"
    // without a "start" shows that it finished without having become a drag.
    f.move(CPoint(26, 25), kLButton | kShift);
    EXPECT_EQ(f.rec.log, std::vector<std::string>({"up done"}));
    EXPECT_EQ(f.frame->getMouseDownView(), nullptr) << "the press is over";
    // This move is far beyond the threshold but has no press to belong to any more.
    f.move(CPoint(40, 40), kLButton | kShift);
    EXPECT_FALSE(f.source->isDragging());
}

TEST_F(DragTest, DragBoxAppearsAtThePointerFollowsItAndGoesOnRelease) {
    writeSkin("skin.properties", "DragBox.backgroundColor = #202020\nDragBox.foregroundColor = #FFFFFF\n");
    openSkin();
    DragFixture f;
    f.source->boxText = "Osc 1";
    const std::size_t children = f.frame->getNbViews();
    f.down(CPoint(25, 25));
    // (5, 3) from the press is 25 + 9 = 34 squared, enough to start the drag and create the box
    // with this one move.
    f.move(CPoint(30, 28));
    CView* box = f.source->getDragBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(f.frame->getNbViews(), children + 1) << "the box is a child of the frame";
    EXPECT_EQ(box->getParentView(), f.frame);
    auto* dragBox = dynamic_cast<DragBox*>(box);
    ASSERT_NE(dragBox, nullptr);
    EXPECT_EQ(dragBox->getText(), "Osc 1");
    EXPECT_EQ(box->getViewSize(), CRect(30, 28, 90, 44)) << "top left at the pointer, in frame coordinates";
    // The pointer goes forth and back, and the box keeps its 60 x 16 while its top left corner
    // follows.
    for (CPoint pt : {CPoint(50, 40), CPoint(45, 35), CPoint(120, 20)}) {
        f.move(pt);
        EXPECT_EQ(box->getViewSize(), CRect(pt.x, pt.y, pt.x + 60, pt.y + 16));
    }
    // The box under the pointer hides no target: A is told enter at (120, 20).
    EXPECT_EQ(f.rec.log.back(), "A enter 120,20");
    // After the release `box` and `dragBox` may point at a deleted view, so only getDragBox() and
    // the number of children are looked at.
    f.up(CPoint(125, 25));
    EXPECT_EQ(f.source->getDragBox(), nullptr);
    EXPECT_EQ(f.frame->getNbViews(), children);
}

// boxText stays empty, so getDragBoxDescription() returns false. The drag still runs; it just adds
// no child to the frame.
TEST_F(DragTest, NoDescriptionNoDragBox) {
    DragFixture f;
    const std::size_t children = f.frame->getNbViews();
    f.down(CPoint(25, 25));
    f.move(CPoint(40, 40));
    EXPECT_TRUE(f.source->isDragging());
    EXPECT_EQ(f.source->getDragBox(), nullptr);
    EXPECT_EQ(f.frame->getNbViews(), children);
    f.up(CPoint(40, 40));
}

TEST_F(DragTest, EnterOncePerEntryMoveWhileOverLeaveOnceDropUpTheParents) {
    DragFixture f;
    f.down(CPoint(25, 25));
    f.move(CPoint(30, 30));   // starts the drag
    f.move(CPoint(32, 30));   // over the source itself: no target
    f.move(CPoint(110, 10));  // into A
    f.move(CPoint(120, 20));
    f.move(CPoint(130, 30));
    f.move(CPoint(180, 30));  // out of A, over nothing
    f.move(CPoint(220, 20));  // over R, which refuses: its parent P is the target
    f.move(CPoint(270, 20));  // over the plain view inside P: still P
    f.move(CPoint(120, 120)); // over N, which refuses and has no accepting parent
    f.move(CPoint(225, 25));  // back over R
    f.up(CPoint(225, 25));
    // A leave carries the pointer's present place, which is outside the view that is told: "A
    // leave 180,30". Coming back to P is a new entry, so it gets "enter" and not "move". On
    // release the current target gets the drop with no leave before it, and the source hears "end"
    // before the drop and "up done" after it.
    const std::vector<std::string> expected = {
        "start 20,20",
        "A enter 110,10",
        "A move 120,20",
        "A move 130,30",
        "A leave 180,30",
        "P enter 220,20",
        "P move 270,20",
        "P leave 120,120",
        "P enter 225,25",
        "end 215,15",
        // R refuses drops, so it is passed over; P takes the drop.
        "P drop 225,25 item",
        "up done",
    };
    EXPECT_EQ(f.rec.log, expected);
    EXPECT_EQ(f.source->getCurrentTarget(), nullptr);
}

TEST_F(DragTest, DropOffersUpTheParentsUntilOneTakesIt) {
    struct Case {
        const char* name;
        CPoint release;
        std::vector<std::string> tail;
    };
    // The pointer jumps from the source to the release point with no move in between, so no target
    // was entered. The receiver is therefore found from the release point itself, not from an
    // earlier target.
    const std::vector<Case> cases = {
        {"plain view takes it", CPoint(270, 20), {"plain drop 270,20", "up done"}},
        {"refusing view and no taker", CPoint(120, 120), {"up done"}},
        {"over nothing", CPoint(380, 180), {"up done"}},
        {"over A", CPoint(101, 1), {"A drop 101,1 item", "up done"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DragFixture f;
        f.down(CPoint(25, 25));
        f.move(CPoint(30, 30));
        // Removes the "start" entry, so that the log begins with what the release causes.
        f.rec.log.clear();
        f.up(c.release);
        // The first entry is the source's "end", whose point differs by case; it is skipped below.
        // Without this check, begin() + 1 on an empty log would be undefined.
        ASSERT_GE(f.rec.log.size(), 1u);
        const std::vector<std::string> tail(f.rec.log.begin() + 1, f.rec.log.end());
        EXPECT_EQ(tail, c.tail);
    }
}

TEST_F(DragTest, AParentThatDoesNotTakeTheDropPassesItOn) {
    DragFixture f;
    // The release is over R, which is passed over because it refuses drops. P is asked, answers
    // false, and no parent takes the drop either; the drag must still finish with "up done".
    f.p->takesDrop = false;
    f.down(CPoint(25, 25));
    f.move(CPoint(30, 30));
    f.rec.log.clear();
    f.up(CPoint(225, 25));
    EXPECT_EQ(f.rec.log, std::vector<std::string>({"end 215,15", "P drop 225,25 item", "up done"}));
}

TEST_F(DragTest, KeysGoToTheDragOnlyWhileItRunsAndOnlyWhenAsked) {
    class FocusView : public CView {
    public:
        using CView::CView;
        int32_t onKeyDown(VstKeyCode&) override {
            ++keys;
            return 1;
        }
        int keys = 0;
    };
    // The key is sent before, during and after the drag. With watching on, the focus view counts
    // 1, 1, 2, as the middle key goes to the drag; with it off it counts 1, 2, 3.
    for (bool watch : {false, true}) {
        SCOPED_TRACE(watch);
        DragFixture f;
        f.source->watchKeys = watch;
        auto* focus = new FocusView(CRect(300, 150, 310, 160));
        f.frame->addView(focus);
        f.frame->setFocusView(focus);
        VstKeyCode key{'a', 0, 0};
        f.down(CPoint(25, 25));
        f.frame->platformOnKeyDown(key);
        EXPECT_EQ(focus->keys, 1) << "not before the drag";
        f.move(CPoint(40, 40));
        f.frame->platformOnKeyDown(key);
        EXPECT_EQ(focus->keys, watch ? 1 : 2);
        f.up(CPoint(40, 40));
        f.frame->platformOnKeyDown(key);
        EXPECT_EQ(focus->keys, watch ? 2 : 3) << "not after it";
    }
}

TEST_F(DragTest, ATargetThatLeavesTheTreeDuringTheDragIsStillToldLeave) {
    DragFixture f;
    f.down(CPoint(25, 25));
    f.move(CPoint(30, 30));
    f.move(CPoint(110, 10));
    ASSERT_EQ(f.source->getCurrentTarget(), f.a);
    f.frame->removeView(f.a);  // the frame's reference goes; the tracker's stays
    // The pointer is still inside A's old rectangle, but A is no longer found there. The change of
    // target is noticed at this move, and A can be told because the tracker's reference kept it
    // alive. After that f.a must not be used.
    f.move(CPoint(115, 10));
    EXPECT_EQ(f.rec.log.back(), "A leave 115,10");
    EXPECT_EQ(f.source->getCurrentTarget(), nullptr);
    f.up(CPoint(115, 10));
}

TEST_F(DragTest, PanelItemDataPackageDescribesEightBinaryBytes) {
    PanelItemDataPackage package;
    // The package hands out this very pointer, as the comparison of `buffer` with `bytes` shows,
    // so the array has to live as long as anyone reads the data.
    const char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    package.data = bytes;
    EXPECT_EQ(package.getCount(), 1u);
    // The index makes no difference: 1 and 7 lie beyond the count of 1 and still describe the same
    // eight bytes.
    for (uint32_t index : {0u, 1u, 7u}) {
        EXPECT_EQ(package.getDataSize(index), 8u);
        EXPECT_EQ(package.getDataType(index), IDataPackage::kBinary);
        const void* buffer = nullptr;
        // Starting from kError makes sure that the type seen afterwards was set by getData().
        IDataPackage::Type type = IDataPackage::kError;
        EXPECT_EQ(package.getData(index, buffer, type), 8u);
        EXPECT_EQ(buffer, bytes);
        EXPECT_EQ(type, IDataPackage::kBinary);
    }
}

// ---- Drag box ------------------------------------------------------------------------------------

TEST_F(DragBoxTest, TypeNamesAndCopy) {
    openSkin();
    auto* box = new DragBox(CRect(0, 0, 40, 12), "Lfo");
    // Names are compared whole: "TextVectorBox<name>" matches and "TextVectorBox" without the
    // suffix does not.
    const std::vector<std::pair<const char*, bool>> names = {
        {"DragBox", true},      {"TextVectorBox<name>", true}, {"VectorBox", true}, {"CControl", true},
        {"CView", true},        {"CBaseObject", true},         {"TextVectorBox", false},
        {"BitmapBox<name>", false},
    };
    for (const auto& n : names)
        EXPECT_EQ(box->isTypeOf(n.first), n.second) << n.first;
    // Set before the copy is made, so that the check shows newCopy() carrying over the alpha as
    // well as the text and the size.
    box->textAlpha = 100;
    auto* copy = dynamic_cast<DragBox*>(box->newCopy());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getText(), "Lfo");
    EXPECT_EQ(copy->textAlpha, 100);
    EXPECT_EQ(copy->getViewSize(), box->getViewSize());
    EXPECT_TRUE(box->isDirty());
    // The copy has a reference of its own and is released apart from the original.
    copy->forget();
    box->forget();
}

TEST_F(DragBoxTest, EmptyTextDrawsOnlyBackgroundAndBorder) {
    writeSkin("skin.properties",
              "DragBox.backgroundColor = #2040A0\nDragBox.foregroundColor = #FFFFFF\n"
              "DragBox.borderColor = #FF0000\nDragBox.borderWidth = 1\n");
    openSkin();
    for (const char* text : {"", "Wave"}) {
        SCOPED_TRACE(text);
        COffscreenContext* canvas = GuiTest::whiteCanvas(60, 20);
        auto* box = new DragBox(CRect(0, 0, 60, 20), text);
        box->draw(canvas);
        // Drawing has to be flushed before the pixels of the canvas are read.
        canvas->flush();
        CBitmap* image = canvas->getBitmap();
        // Inside the border: the background colour only, unless there is text.
        int ink = 0;
        // Three pixels are left out on each side, more than the border of width 1, so that its
        // soft edges do not count as text.
        for (int y = 3; y < 17; ++y)
            for (int x = 3; x < 57; ++x)
                if (GuiTest::pixel(image, x, y) != CColor(0x20, 0x40, 0xA0))
                    ++ink;
        EXPECT_EQ(ink > 0, text[0] != 0) << ink;
        // This point is in the middle of the top edge, on the border. The bounds allow for
        // blending yet tell the three colours apart: the white canvas would fail on green, the
        // blue background on red.
        const CColor corner = GuiTest::pixel(image, 30, 0);
        EXPECT_GT(corner.red, 0xC0);
        EXPECT_LT(corner.green, 0x40) << "border drawn";
        box->forget();
        canvas->forget();
    }
}

}  // namespace
