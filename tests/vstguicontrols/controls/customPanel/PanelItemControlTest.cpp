// Panel items on the item-control template in a script heap of their own:
// life callbacks around attach and removal, idle, the drop entry points,
// the script's skin variant (and its look), and the lifetime rules: a
// callback that releases its own item, script objects of destroyed items,
// items that scripts make and never hand over.

#include "../../SkinFixture.h"

#include "support/GoldenImage.h"
#include "support/PanelItemTestDoubles.h"

#include "platform/vstgui/cframe.h"
#include "support/ScriptHeapCalls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;
using namespace PanelItemTesting;

namespace {

// What the scripts report through log(text).
std::vector<std::string>& scriptLog() {
    // The function-local static outlives each test, which is why SetUp has to empty it.
    static std::vector<std::string> lines;
    return lines;
}
void logLine(const std::string& line) { scriptLog().push_back(line); }
// A null item counts as not attached, so a script can pass null without a crash.
bool isAttached(CustomPanelItem* item) { return item && item->itemView()->isAttached(); }

// Holds one script heap and one owner UI per test. The owner starts outside any frame, and tests
// that need attached items call showOwner first.
class PanelItemFixture : public SkinTesting::SkinTest {
protected:
    void SetUp() override {
        SkinTest::SetUp();
        scriptLog().clear();
        // The heap has to exist before the item types and helper functions are registered in it,
        // and before the owner that hands it to its items is made.
        heap = dukglue_create_heap();
        ASSERT_NE(heap, nullptr);
        registerScriptsForBaseFrontEndItems(heap);
        registerTestItems(heap);
        dukglue_register_function(heap, &logLine, "log");
        dukglue_register_function(heap, &isAttached, "isAttached");
        owner = new TestOwnerUI(heap);
    }
    // The order is deliberate: the owner and its items go first, while the heap that their script
    // objects live in still exists, and the heap follows.
    void TearDown() override {
        if (frame) frame->close();  // releases the owner with it
        else if (owner) owner->forget();
        // A test that destroys the heap itself must set this pointer to null, or it would be
        // destroyed a second time here.
        if (heap) dukglue_destroy_heap(heap);
        SkinTest::TearDown();
    }
    // The owner inside an offscreen frame: its items are attached.
    void showOwner() {
        frame = new CFrame(CRect(0, 0, 200, 100), nullptr);
        ASSERT_TRUE(frame->open(nullptr, PlatformType::kOffscreen));
        // From here the frame holds the owner's reference. TearDown therefore closes the frame and
        // does not also call forget on the owner.
        frame->addView(owner);
    }
    // The result comes back as text, so scripts end in 'ok' to show that they ran to the end, and
    // an error text would fail the comparison.
    std::string eval(const std::string& code) { return TestSupport::evalScript(heap, code); }
    // The native item behind a global of the script.
    template <class T>
    T* itemOf(const std::string& global) {
        return TestSupport::nativeOf<T>(heap, global);
    }

    duk_context* heap = nullptr;
    // Once the owner is in a frame this pointer is just a shortcut, not a reference to be
    // released.
    TestOwnerUI* owner = nullptr;
    CFrame* frame = nullptr;
};

using PanelItemControlTest = PanelItemFixture;
using GuiPanelItemControlTest = PanelItemFixture;

TEST_F(PanelItemControlTest, AttachAndRemovalCallbacksRunWhileTheViewIsInTheTree) {
    showOwner();
    // Each callback asks for the attached state at the moment it runs, so the log shows when it
    // was raised relative to the change in the view tree.
    ASSERT_EQ("ok", eval("var b = new TestBox('b', -1);"
                         "b.whenAttached = function () { log('attached ' + isAttached(this)); };"
                         "b.whenRemoved = function () { log('removed ' + isAttached(this)); };"
                         "adopt(b); 'ok'"));
    auto* box = itemOf<TestBoxItem>("b");
    ASSERT_NE(box, nullptr);
    // removeView with true gives up the owner's reference. The extra one taken here keeps the box
    // alive, and addView then takes it over.
    box->remember();
    owner->removeView(box, true);
    owner->addView(box);
    // The third entry shows that the callbacks stay with the item through a removal and a second
    // attach.
    EXPECT_EQ(scriptLog(), (std::vector<std::string>{"attached true", "removed true", "attached true"}));
}

TEST_F(PanelItemControlTest, ACallbackAssignedAfterAnAttachHearsOnlyLaterOnes) {
    showOwner();
    // adopt attaches the box at once because the owner is already in a frame, so whenAttached is
    // assigned too late for that attach and is not called for it afterwards.
    ASSERT_EQ("ok", eval("var b = new TestBox('b', -1); adopt(b);"
                         "b.whenAttached = function () { log('attached'); }; 'ok'"));
    EXPECT_TRUE(scriptLog().empty());
    auto* box = itemOf<TestBoxItem>("b");
    box->remember();
    owner->removeView(box, true);
    owner->addView(box);
    EXPECT_EQ(scriptLog(), std::vector<std::string>{"attached"});
}

TEST_F(PanelItemControlTest, AnItemWithoutOwnerUiRaisesNoCallbacks) {
    // A panel outside any scripted UI gives its items no owner UI.
    showOwner();
    auto* panel = new TestPanelItem("outside");
    // The last argument of init is the owner UI, and null leaves the panel without one even though
    // it is later placed inside the owner's view.
    panel->init(picojson::value(), "", "outside", nullptr);
    ASSERT_EQ("ok", eval("var b = new TestBox('b', -1);"
                         "b.whenAttached = b.whenRemoved = b.whenIdle = b.whenClick ="
                         "  b.whenItemDropped = function () { log('called'); }; 'ok'"));
    auto* box = itemOf<TestBoxItem>("b");
    // The box is set up by hand instead of through adopt, which keeps it without an owner UI while
    // its script object still carries all five callbacks.
    box->init(picojson::value(), "", "b", nullptr);
    panel->addView(box);
    owner->addView(panel);
    box->onIdle();
    CPoint where(5, 5);
    // The event results do not depend on a script: the press counts as handled and the drop as
    // accepted with no callback called.
    EXPECT_EQ(box->onMouseDown(where, CButtonState(kLButton)), kMouseEventHandled);
    EXPECT_TRUE(box->onDrop(nullptr, where));
    // This also covers whenRemoved, since the box leaves the tree together with its panel.
    owner->removeView(panel, true);
    EXPECT_TRUE(scriptLog().empty());
}

TEST_F(PanelItemControlTest, IdleCallsFollowWantIdle) {
    showOwner();
    // Assigning whenIdle is not enough to get idle calls. wantIdle stays false until the script
    // sets it.
    ASSERT_EQ("false", eval("var b = new TestBox('b', -1); adopt(b);"
                            "b.whenIdle = function () { log('idle ' + this.userData); }; b.wantIdle"));
    auto* box = itemOf<TestBoxItem>("b");
    EXPECT_FALSE(box->wantsIdle());
    EXPECT_EQ("true", eval("b.userData = 7; b.wantIdle = true; b.wantIdle"));
    EXPECT_TRUE(box->wantsIdle());
    // Idle is raised directly, without waiting for a timer. The callback sees the item as this and
    // reads the 7 stored in userData.
    box->onIdle();
    EXPECT_EQ(scriptLog(), std::vector<std::string>{"idle 7"});
    EXPECT_TRUE(box->dispatchIdleAction());
}

TEST_F(PanelItemControlTest, DropEntryPointsGiveTheItemBeingDraggedOrNull) {
    showOwner();
    // The helper name() turns the argument into text, so the log tells null apart from the source
    // item, which is marked with 42.
    ASSERT_EQ("ok", eval("var target = new TestBox('target', -1); adopt(target);"
                         "var source = new TestBox('source', -1); adopt(source);"
                         "function name(i) { return i === null ? 'null' : i.userData; }"
                         "source.userData = 42;"
                         "target.whenDragEnter = function (i) { log('enter ' + name(i)); };"
                         "target.whenDragLeave = function (i) { log('leave ' + name(i)); };"
                         "target.whenItemDropped = function (i) { log('drop ' + name(i)); }; 'ok'"));
    auto* target = itemOf<TestBoxItem>("target");
    const CPoint where(5, 5);
    // A drag from outside the scripts: no item being dragged.
    target->onDragEnter(nullptr, where);
    // The move between enter and leave raises no callback, so the log has no line for it.
    target->onDragMove(nullptr, where);
    target->onDragLeave(nullptr, where);
    EXPECT_TRUE(target->onDrop(nullptr, where));
    // A script drag of source.
    ASSERT_EQ("ok", eval("source.startDrag(); 'ok'"));
    // startDrag records the source with the owner. The drop callbacks below get their argument
    // from there, since the drag context passed in is null.
    EXPECT_EQ(owner->dragged, itemOf<CustomPanelItem>("source"));
    target->onDragEnter(nullptr, where);
    EXPECT_TRUE(target->onDrop(nullptr, where));
    EXPECT_EQ(scriptLog(), (std::vector<std::string>{"enter null", "leave null", "drop null", "enter 42", "drop 42"}));
}

TEST_F(PanelItemControlTest, TheToolkitsDropTrackingFindsItemsThatAcceptDrops) {
    showOwner();
    // The boxes stand at x 0, 50 and 100, and just the middle one sets acceptDrop. Both others
    // keep the default.
    ASSERT_EQ("ok", eval("var src = new TestBox('src', -1); adopt(src);"
                         "var open = new TestBox('open', -1); adopt(open); open.x = 50; open.acceptDrop = true;"
                         "var shut = new TestBox('shut', -1); adopt(shut); shut.x = 100;"
                         "open.whenDragEnter = function (i) { log('open ' + i); };"
                         "shut.whenDragEnter = function (i) { log('shut ' + i); }; 'ok'"));
    DropTargetTracker tracker;
    CPoint overOpen(55, 5), overShut(105, 5);
    // The pointer visits the refusing box first. If the tracker picked it as a target, a line
    // starting with shut would come before the expected one.
    tracker.sendMouseMoveToTarget(itemOf<TestBoxItem>("src"), overShut, nullptr);
    tracker.sendMouseMoveToTarget(itemOf<TestBoxItem>("src"), overOpen, nullptr);
    // The argument is null because the tracker is driven directly and no script called startDrag.
    EXPECT_EQ(scriptLog(), std::vector<std::string>{"open null"});
}

TEST_F(PanelItemControlTest, DropsAreAcceptedWithoutOwnerHeapOrCallback) {
    auto* lone = new TestBoxItem("lone", -1);
    EXPECT_TRUE(lone->onDrop(nullptr, CPoint(1, 1)));
    // No view has taken this item over, so the test has to release its own reference.
    lone->forget();
    // The owner now gives its items no heap, while the fixture's own pointer still runs the script
    // below.
    owner->heap = nullptr;
    ASSERT_EQ("ok", eval("var b = new TestBox('b', -1); adopt(b); 'ok'"));
    EXPECT_TRUE(itemOf<TestBoxItem>("b")->onDrop(nullptr, CPoint(1, 1)));
}

TEST_F(PanelItemControlTest, TheScriptVariantOverridesTheControlsOwn) {
    ASSERT_EQ("ok", eval("var b = new TestBox('b', -1); adopt(b); 'ok'"));
    auto* box = itemOf<TestBoxItem>("b");
    CPoint p(5, 5);
    // The pointer is put over the box for the whole table, so an empty script variant shows the
    // control's own state, which is hover.
    box->onMouseEntered(p, CButtonState());
    struct Case {
        const char* variant;
        const char* expected;  // null: the item's own text
    };
    // Names that match a built-in variant map to its constant. The name pressed has no such
    // constant here and is expected back as plain text.
    const Case cases[] = {
        {"", VARIANT_HOVER},          {"selected", VARIANT_SELECTED},
        {"default", VARIANT_NONE},    {"selected.hover", VARIANT_SELECTED_HOVER},
        {"pressed", nullptr},
    };
    for (const Case& c : cases) {
        eval(std::string("b.variant = '") + c.variant + "'");
        EXPECT_EQ(eval("b.variant"), c.variant);
        // EXPECT_EQ on two char pointers compares addresses, so a known name must come back as the
        // shared constant itself. EXPECT_STREQ compares the text and is right for the unknown
        // name.
        const char* current = box->getCurrentVariant();
        if (c.expected)
            EXPECT_EQ(current, c.expected) << c.variant;
        else
            EXPECT_STREQ(current, c.variant);
    }
    // With the pointer gone and the script's choice cleared, neither source names a variant, and
    // the plain one is left.
    box->onMouseExited(p, CButtonState());
    eval("b.variant = ''");
    EXPECT_EQ(box->getCurrentVariant(), VARIANT_NONE);
}

TEST_F(GuiPanelItemControlTest, SelectedVariantThenTheHoverLookOnceItIsCleared) {
    // Hover and selected get different fills and borders, so a pixel tells which record was used.
    // The border width of 3 is given to selected alone.
    writeSkin("skin.properties",
              "CustomClass.backgroundColor = #3060C0\n"
              "CustomClass.borderColor = #202020\n"
              "CustomClass.backgroundColor.hover = #C03060\n"
              "CustomClass.borderColor.hover = #FFD000\n"
              "CustomClass.backgroundColor.selected = #20A040\n"
              "CustomClass.borderColor.selected = #101010\n"
              "CustomClass.borderWidth.selected = 3\n");
    openSkin();
    ASSERT_EQ("ok", eval("var a = new TestBox('a', -1); var b = new TestBox('b', -1);"
                         "adopt(a); adopt(b); a.variant = 'selected'; b.variant = 'selected';"
                         "a.x = 5; a.y = 5; a.width = 40; a.height = 30;"
                         "b.x = 55; b.y = 5; b.width = 40; b.height = 30; 'ok'"));
    auto* a = itemOf<TestBoxItem>("a");
    auto* b = itemOf<TestBoxItem>("b");
    // b is hovered: the pointer over it does not change the script's choice...
    CPoint p(60, 10);
    // The box covers x 55 to 95 and y 5 to 35, so the point (60, 10) lies inside it.
    b->onMouseEntered(p, CButtonState());
    EXPECT_EQ(b->getCurrentVariant(), VARIANT_SELECTED);
    // ...until the script gives the choice back.
    ASSERT_EQ("", eval("b.variant = ''; b.variant"));
    COffscreenContext* canvas = GuiTest::whiteCanvas(100, 40);
    // The boxes are drawn straight onto the canvas, so this test needs no frame.
    a->draw(canvas);
    b->draw(canvas);
    CBitmap* image = canvas->getBitmap();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/panel_item_variants"));
    EXPECT_EQ(GuiTest::pixel(image, 25, 20), CColor(0x20, 0xA0, 0x40));  // selected fill
    // The box starts at x 5, so x 6 is the second column of its border and depends on the selected
    // width being more than 1.
    EXPECT_EQ(GuiTest::pixel(image, 6, 20), CColor(0x10, 0x10, 0x10));   // selected border, 3 wide
    EXPECT_EQ(GuiTest::pixel(image, 75, 20), CColor(0xC0, 0x30, 0x60));  // hover fill
    // This is the very first column of b, which its border covers even at a width of 1.
    EXPECT_EQ(GuiTest::pixel(image, 55, 20), CColor(0xFF, 0xD0, 0x00));  // hover border
    canvas->forget();
}

TEST_F(PanelItemControlTest, MovesAndReleasesOfAScriptDragReachTheOwner) {
    showOwner();
    // The callbacks write to a script array instead of the log, so the test can empty it between
    // the phase without a drag and the one with it.
    ASSERT_EQ("ok", eval("var s = new TestBox('s', -1); adopt(s); var order = [];"
                         "s.whenDrag = function () { order.push('drag'); };"
                         "s.whenRelease = function () { order.push('release'); }; 'ok'"));
    auto* source = itemOf<TestBoxItem>("s");
    const CPoint where(4, 6);
    // No drag under way: nothing is forwarded.
    EXPECT_TRUE(source->dispatchMouseMovedAction(CButtonState(kLButton), where));
    EXPECT_TRUE(owner->tracked.empty());
    // The move above already pushed a drag entry. Clearing the array here leaves just what the
    // table below causes.
    ASSERT_EQ("ok", eval("order = []; s.startDrag(); 'ok'"));
    struct Case {
        bool up;
        int32_t buttons;
        size_t tracked, drops;
        bool dragging;
    };
    // The rows run in sequence on the same drag, and the counts are running totals. The 1 in the
    // tracked column comes from the first row and must not grow afterwards.
    const Case cases[] = {
        {false, kLButton, 1, 0, true},            // a move tracks targets
        {false, kRButton, 1, 0, true},            // other buttons do not
        {true, kMButton, 1, 0, true},             // nor does a middle release end it
        {true, kLButton | kRButton, 1, 0, true},  // nor both at once
        {true, kLButton, 1, 1, false},            // a left release drops and ends it
    };
    for (const Case& c : cases) {
        if (c.up)
            source->dispatchMouseUpAction(CButtonState(c.buttons), where);
        else
            source->dispatchMouseMovedAction(CButtonState(c.buttons), where);
        EXPECT_EQ(owner->tracked.size(), c.tracked) << c.up << " " << c.buttons;
        EXPECT_EQ(owner->drops.size(), c.drops) << c.up << " " << c.buttons;
        EXPECT_EQ(owner->isItemDragUnderWay(), c.dragging) << c.up << " " << c.buttons;
    }
    // The callbacks come first, then the drag.
    EXPECT_EQ("drag,release", eval("order.join()"));
    // The owner gets the point just as it was dispatched. Of the five rows, the first move and the
    // last release account for the two callback entries checked above.
    EXPECT_EQ(owner->tracked[0], where);
    // A right release drops too.
    eval("s.startDrag()");
    // The left release ended the first drag, so a new one was started for this. The total goes
    // from 1 to 2.
    source->dispatchMouseUpAction(CButtonState(kRButton), where);
    EXPECT_EQ(owner->drops.size(), 2u);
}

// A scripted UI is an item too, and its own owner.
class SelfOwnedPanel : public TestPanelItem, public PanelItemOwner {
public:
    explicit SelfOwnedPanel(duk_context* heap) : TestPanelItem("ui"), heap(heap) {}
    duk_context* getScriptHeap() const override { return heap; }
    // Returning -1 stands for no parameter, so nothing gets bound through this owner.
    int getVstParameterFromDescription(const picojson::value&) override { return -1; }
    void registerControl(const std::string&, CustomPanelItem*) override { ++registered; }
    void changeCustomControlVstParam(CControl*, int, int) override {}
    float getDefaultParameterValue(int32_t) override { return 0.f; }
    // The count is kept in a static, because a report about the panel itself would arrive during
    // its destruction, when its members can no longer be read by the test.
    void itemDestroyed(CustomPanelItem*, CControl*) override { ++destroyedItems(); }
    CustomPanelItem* getItemBeingDragged() const override { return dragged; }
    // Storing the item is enough to make isItemDragUnderWay true, which the test uses to set up a
    // drag without mouse events.
    void startItemDrag(CustomPanelItem* item, CView*) override { dragged = item; }
    bool isItemDragUnderWay() const override { return dragged != nullptr; }
    void trackItemDrag(const CPoint&) override { ++tracked; }
    void dropDraggedItem(const CPoint&) override { ++drops; }
    CView* getOwnerView() override { return this; }
    // The value carries over between tests in the same process, so a test resets it before
    // counting.
    static int& destroyedItems() {
        static int n = 0;
        return n;
    }
    duk_context* heap;
    CustomPanelItem* dragged = nullptr;
    int registered = 0, tracked = 0, drops = 0;
};

TEST_F(PanelItemControlTest, TheOwnerUiAsAnItemNeitherDragsNorReportsItself) {
    SelfOwnedPanel::destroyedItems() = 0;
    auto* ui = new SelfOwnedPanel(heap);
    // The panel is passed as its own owner, the case in which forwarding to the owner would lead
    // back to the same object.
    ui->init(picojson::value(), "", "ui", ui);
    EXPECT_EQ(ui->registered, 1);
    // Without a drag under way the zero counts below would prove nothing, so one is started with
    // the panel itself as the dragged item.
    ui->startItemDrag(ui, ui);
    EXPECT_TRUE(ui->dispatchMouseMovedAction(CButtonState(kLButton), CPoint(1, 1)));
    EXPECT_TRUE(ui->dispatchMouseUpAction(CButtonState(kLButton), CPoint(1, 1)));
    EXPECT_EQ(ui->tracked, 0);
    EXPECT_EQ(ui->drops, 0);
    // This releases the last reference. Afterwards the object must not be touched, and just the
    // static count is read.
    ui->forget();
    EXPECT_EQ(SelfOwnedPanel::destroyedItems(), 0);
}

TEST_F(PanelItemControlTest, ModalViewsOnlyWhenTheOwnerLiesInAWindow) {
    // Outside a window the call has no effect and raises no error.
    ASSERT_EQ("ok", eval("var m = new TestBox('m', -1); adopt(m); m.setModal(); 'ok'"));
    showOwner();
    // The earlier request was not stored either: opening the frame later does not make the box
    // modal.
    EXPECT_EQ(frame->getModalView(), nullptr);
    eval("m.setModal()");
    EXPECT_EQ(frame->getModalView(), itemOf<TestBoxItem>("m"));
    eval("m.clearModal()");
    EXPECT_EQ(frame->getModalView(), nullptr);
    // Without an owner UI nothing happens.
    eval("var lone = new TestBox('lone', -1); lone.setModal()");
    EXPECT_EQ(frame->getModalView(), nullptr);
}

// ---- Lifetime ------------------------------------------------------------------------------

TEST_F(PanelItemControlTest, AClickCallbackThatReleasesItsItemEndsTheHandling) {
    showOwner();
    // whenClick releases the item from inside its own handling, and whenRelease then reads
    // userData, so the press and release must keep the item usable until both callbacks have run.
    ASSERT_EQ("ok", eval("var b = new TestBox('b', 3); adopt(b); b.vstParameter = 3;"
                         "b.whenClick = function () { release(this); log('released'); };"
                         "b.whenRelease = function () { log('release ' + this.userData); }; 'ok'"));
    auto* box = itemOf<CustomPanelItem>("b");
    // The counts before the click show that there is something to clean up: one registry entry and
    // one binding to parameter 3.
    ASSERT_EQ(owner->entriesOf(box), 1u);
    ASSERT_EQ(owner->boundTo(3).size(), 1u);
    // Through the script member (press and release)...
    EXPECT_EQ("undefined", eval("b.click()"));
    // The release callback still runs after the item was given up, and userData reads 0 because
    // the script did not set it.
    EXPECT_EQ(scriptLog(), (std::vector<std::string>{"released", "release 0"}));
    // By now box points to a destroyed object. It is compared as an address here and below and
    // must not be dereferenced.
    EXPECT_EQ(owner->destroyed, std::vector<CustomPanelItem*>{box});
    EXPECT_EQ(owner->entriesOf(box), 0u);
    EXPECT_TRUE(owner->boundTo(3).empty());
    EXPECT_EQ(0u, owner->registry.size());
    // ...and through the toolkit's press on the owner.
    ASSERT_EQ("ok", eval("var c = new TestBox('c', -1); adopt(c); c.width = 50; c.height = 50;"
                         "c.whenClick = function () { release(this); }; 'ok'"));
    CPoint where(10, 10);
    // This press goes to the owner, which finds the child under the point. The click callback
    // removes that child in mid-dispatch, and the press still counts as handled.
    EXPECT_EQ(owner->onMouseDown(where, CButtonState(kLButton)), kMouseEventHandled);
    // The release finds no item left to go to.
    EXPECT_EQ(owner->onMouseUp(where, CButtonState(kLButton)), kMouseEventNotHandled);
    EXPECT_EQ(owner->destroyed.size(), 2u);
    EXPECT_TRUE(owner->registry.empty());
}

TEST_F(PanelItemControlTest, AScriptHoldingADestroyedItemGetsAnError) {
    showOwner();
    // keep is a second name for the same script object, which stays reachable after its native
    // item is gone.
    ASSERT_EQ("ok", eval("var b = new TestBox('b', -1); adopt(b); var keep = b; release(b); 'ok'"));
    // The list covers reads, writes, method calls and passing the object as an argument, since
    // each takes its own way to the native item.
    for (const char* use : {"keep.value", "keep.value = 1", "keep.click()", "keep.x = 3", "keep.variant",
                            "keep.startDrag()", "adopt(keep)"})
        EXPECT_EQ(eval(std::string("try { ") + use + "; 'none' } catch (e) { e instanceof Error }"), "true") << use;
    // Properties the script stored stay plain values; nothing native is reached.
    EXPECT_EQ("1", eval("keep.mine = 1; keep.mine"));
}

TEST_F(PanelItemControlTest, ADestroyedItemLeavesNoRegistryEntry) {
    ASSERT_EQ("ok", eval("var b = new TestBox('b', 2); adopt(b); 'ok'"));
    auto* box = itemOf<TestBoxItem>("b");
    // A second init (a panel registering it again) gives a second entry.
    box->init(picojson::value(), "", "again", owner);
    ASSERT_EQ(owner->entriesOf(box), 2u);
    owner->removeView(box, true);
    // Removal has to clear both entries. Dropping just one would leave a pointer to a destroyed
    // item in the registry.
    EXPECT_EQ(owner->entriesOf(box), 0u);
}

TEST_F(PanelItemControlTest, ItemsNeverHandedOverGoWithTheHeap) {
    showOwner();
    // The three boxes and the panel are made without being adopted, so no view holds them. The
    // last box goes to the owner and must survive.
    ASSERT_EQ("ok", eval("for (var i = 0; i < 3; i++) new TestBox('lost' + i, -1);"
                         "var p = new TestPanel('lostPanel');"
                         "var kept = new TestBox('kept', -1); adopt(kept); 'ok'"));
    // Three lost boxes, one panel and the kept box make five. The box counter below gives 4
    // because the panel is not a box.
    EXPECT_EQ(ScriptMadeItems::count(heap), 5u);
    EXPECT_EQ(TestBoxItem::alive(), 4);
    auto* kept = itemOf<TestBoxItem>("kept");
    // The heap goes before the owner here, the reverse of TearDown, to show that an adopted item
    // can outlive the heap it was made in.
    dukglue_destroy_heap(heap);
    heap = nullptr;
    // The owner hands this pointer to its items, so it must not keep pointing at the destroyed
    // heap.
    owner->heap = nullptr;
    // The adopted item stays with its owner and forgets the heap; the
    // others were released (the leak check of the sanitizer build sees it).
    EXPECT_EQ(TestBoxItem::alive(), 1);
    ASSERT_EQ(owner->registry.size(), 1u);
    EXPECT_EQ(owner->registry.begin()->second, kept);
    // Removing the item now runs its whole cleanup without a heap, and the owner still hears that
    // it was destroyed.
    owner->removeView(kept, true);
    EXPECT_EQ(owner->destroyed.size(), 1u);
}

TEST_F(PanelItemControlTest, NonFiniteNumbersNeverReachTheControl) {
    // Valid values are stored first, so a refused assignment can be seen to leave them as they
    // were.
    ASSERT_EQ("ok", eval("var b = new TestBox('b', -1); adopt(b); b.value = 0.25; b.defaultValue = 0.5;"
                         "b.alpha = 0.5; 'ok'"));
    // The last entry is a string that looks like a number. It is refused as well, so arguments are
    // not converted to numbers on the way in.
    for (const char* use : {"b.setValue(NaN)", "b.value = Infinity", "b.setValueAutomated(-Infinity)",
                            "b.defaultValue = NaN", "b.alpha = NaN", "b.setValue('0.5')"})
        EXPECT_EQ(eval(std::string("try { ") + use + "; 'none' } catch (e) { e.name }"), "TypeError") << use;
    EXPECT_EQ("0.25 0.5 0.5", eval("b.value + ' ' + b.defaultValue + ' ' + b.alpha"));
    // The listener heard nothing from the refused calls, and nothing from the valid assignment of
    // 0.25 either.
    EXPECT_TRUE(owner->listener.changes.empty());
}

}  // namespace
