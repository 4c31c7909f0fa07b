// Script drags of panel items in a real scripted UI on an offscreen frame,
// driven by synthetic mouse events through the frame: which items hear
// enter, leave and the drop, what the drag state says during and after the
// drop, and items that go away during a drag.

#include "../../SkinFixture.h"

#include "support/PanelItemTestDoubles.h"

#include "vstguicontrols/controls/customPanel/customPluginUI.h"

#include "platform/vst2/audioeffectx.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/filelistpackage.h"
#include "support/ScriptHeapCalls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;
using namespace PanelItemTesting;

namespace {

std::vector<std::string>& dragLog() {
    static std::vector<std::string> lines;
    return lines;
}
void logDrag(const std::string& line) { dragLog().push_back(line); }

CustomPluginUI*& currentUI() {
    static CustomPluginUI* ui = nullptr;
    return ui;
}
// The name of the UI's item being dragged, "none" without a drag.
std::string draggedName() {
    CustomPanelItem* item = currentUI() ? currentUI()->getItemBeingDragged() : nullptr;
    return item ? item->getName() : "none";
}

class NoParameters : public AudioEffectX {
public:
    NoParameters() : AudioEffectX(nullptr, 1, 0) {}
    void processReplacing(float**, float**, VstInt32) override {}
};

// Three boxes in a 200 x 100 UI on a 300 x 100 frame (the right third lies
// outside the UI):
//   src  (10, 10)-(30, 20)   calls startDrag when clicked
//   tgt  (60, 10)-(80, 20)   acceptDrop true
//   off (110, 10)-(130, 20)  acceptDrop false
// Every drag callback logs "<callback> <item> <dragged item>".
class ScriptDragTest : public SkinTesting::SkinTest {
protected:
    void SetUp() override {
        SkinTest::SetUp();
        dragLog().clear();
        writeSkin("skin.properties", "ui.size = 200x100\np.size = 40x40\n");
        openSkin();
        heap = dukglue_create_heap();
        ASSERT_NE(heap, nullptr);
        registerScriptsForBaseFrontEndItems(heap);
        registerTestItems(heap);
        dukglue_register_function(heap, &logDrag, "log");
        dukglue_register_function(heap, &draggedName, "dragged");
        ui = new CustomPluginUI(nullptr, &effect);
        currentUI() = ui;
        ui->setScriptHeap(heap);
        ui->initMainPanel("", picojson::value(picojson::object{{"class", picojson::value("ui")}}));
        dukglue_register_global(heap, static_cast<CustomPanelItem*>(ui), "ui");
        frame = new CFrame(CRect(0, 0, 300, 100), nullptr);
        ASSERT_TRUE(frame->open(nullptr, PlatformType::kOffscreen));
        frame->addView(ui);
        ASSERT_EQ("ok", eval(R"(
            function n(i) {
                return i === null ? 'null' : i === src ? 'src' : i === tgt ? 'tgt' : i === off ? 'off'
                     : i === ui ? 'ui' : '?';
            }
            function watch(item) {
                item.whenDragEnter = function (i) { log('enter ' + n(item) + ' ' + n(i)); };
                item.whenDragLeave = function (i) { log('leave ' + n(item) + ' ' + n(i)); };
                item.whenItemDropped = function (i) {
                    log('dropped ' + n(item) + ' ' + n(i) + ' during ' + dragged());
                };
            }
            var src = new TestBox('src', -1), tgt = new TestBox('tgt', -1), off = new TestBox('off', -1);
            ui.addView(src); ui.addView(tgt); ui.addView(off);
            src.x = 10; src.y = 10; tgt.x = 60; tgt.y = 10; off.x = 110; off.y = 10;
            tgt.acceptDrop = true; off.acceptDrop = false; src.acceptDrop = true;
            src.whenClick = function () { src.startDrag(); };
            watch(src); watch(tgt); watch(off); watch(ui);
            'ok')"));
    }
    void TearDown() override {
        if (frame) frame->close();
        currentUI() = nullptr;
        if (heap) dukglue_destroy_heap(heap);
        SkinTest::TearDown();
    }
    std::string eval(const std::string& code) { return TestSupport::evalScript(heap, code); }
    CustomPanelItem* item(const std::string& name) {
        auto found = ui->findControls(name);
        return found.empty() ? nullptr : found.front();
    }

    // One mouse event through the frame; returns what the scripts logged.
    enum Kind { Down, Move, Up };
    std::vector<std::string> mouse(Kind kind, double x, double y, int32_t buttons) {
        dragLog().clear();
        CPoint where(x, y);
        if (kind == Down) frame->platformOnMouseDown(where, buttons);
        if (kind == Move) frame->platformOnMouseMoved(where, buttons);
        if (kind == Up) frame->platformOnMouseUp(where, buttons);
        return dragLog();
    }

    duk_context* heap = nullptr;
    NoParameters effect;
    CustomPluginUI* ui = nullptr;
    CFrame* frame = nullptr;
};

using Lines = std::vector<std::string>;

TEST_F(ScriptDragTest, TargetsAreEnteredOncePerEntryAndLeftOnExitButNeverOverTheSource) {
    struct Step {
        const char* what;
        Kind kind;
        double x, y;
        int32_t buttons;
        Lines heard;
    };
    const std::vector<Step> steps = {
        {"press on the source starts the drag", Down, 15, 15, kLButton, {}},
        {"over the target", Move, 65, 15, kLButton, {"enter tgt src"}},
        {"further inside the target", Move, 75, 18, kLButton, {}},
        {"out to an empty area", Move, 150, 80, kLButton, {"leave tgt src"}},
        {"back over the target", Move, 62, 12, kLButton, {"enter tgt src"}},
        {"over the source's own view", Move, 20, 15, kLButton, {"leave tgt src"}},
        {"still over the source", Move, 22, 16, kLButton, {}},
        {"a right-button move does not track", Move, 65, 15, kRButton, {}},
        {"over the target again", Move, 65, 15, kLButton, {"enter tgt src"}},
        {"over an item that refuses drops", Move, 115, 15, kLButton, {"leave tgt src"}},
    };
    for (const Step& s : steps) EXPECT_EQ(mouse(s.kind, s.x, s.y, s.buttons), s.heard) << s.what;
    EXPECT_TRUE(ui->isItemDragUnderWay());
    EXPECT_EQ(ui->getItemBeingDragged(), item("src"));
}

TEST_F(ScriptDragTest, TheItemUnderTheReleaseGetsTheDropWhateverItsAcceptDrop) {
    struct Case {
        const char* what;
        double x, y;
        int32_t buttons;
        Lines heard;
    };
    const std::vector<Case> cases = {
        // The target is still current: it hears no leave.
        {"on an item refusing drops", 115, 15, kLButton, {"dropped off src during src"}},
        {"on the source itself", 15, 15, kLButton, {"dropped src src during src"}},
        {"right release on the target", 65, 15, kRButton, {"dropped tgt src during src"}},
        // The UI is an item as well.
        {"on an empty area of the UI", 150, 80, kLButton, {"dropped ui src during src"}},
        {"outside the UI", 250, 50, kLButton, {}},
    };
    for (const Case& c : cases) {
        mouse(Down, 15, 15, kLButton);
        mouse(Move, 65, 15, kLButton);
        EXPECT_EQ(mouse(Up, c.x, c.y, c.buttons), c.heard) << c.what;
        EXPECT_FALSE(ui->isItemDragUnderWay()) << c.what;
        EXPECT_EQ(ui->getItemBeingDragged(), nullptr) << c.what;
        EXPECT_EQ(draggedName(), "none") << c.what;
        EXPECT_EQ(ui->getCurrentTarget(), nullptr) << c.what;
        // Moves after the drop track nothing.
        EXPECT_EQ(mouse(Move, 65, 15, kLButton), Lines{}) << c.what;
    }
}

TEST_F(ScriptDragTest, AMiddleOrTwoButtonReleaseKeepsTheDragUntilALeftRelease) {
    mouse(Down, 15, 15, kLButton);
    mouse(Move, 65, 15, kLButton);
    EXPECT_EQ(mouse(Up, 65, 15, kMButton), Lines{});
    EXPECT_TRUE(ui->isItemDragUnderWay());
    mouse(Down, 15, 15, kLButton | kRButton);
    EXPECT_EQ(mouse(Up, 65, 15, kLButton | kRButton), Lines{});
    EXPECT_TRUE(ui->isItemDragUnderWay());
    // The drag goes on with the mouse events of whichever item is pressed.
    EXPECT_EQ(mouse(Down, 115, 15, kLButton), Lines{});
    EXPECT_EQ(mouse(Move, 116, 15, kLButton), Lines{"leave tgt src"});
    EXPECT_EQ(mouse(Up, 65, 15, kLButton), Lines{"dropped tgt src during src"});
    EXPECT_FALSE(ui->isItemDragUnderWay());
}

TEST_F(ScriptDragTest, PointsOfItemsInsideAPanelAreTrackedInWindowCoordinates) {
    // A 40 x 40 panel at (100, 40) holding a source at its (0, 0) and a
    // target at its (20, 20): the items get points in the panel's
    // coordinates, the search runs in the window's.
    ASSERT_EQ("ok", eval(R"(
        var p = new Panel('p'); ui.addView(p); p.x = 100; p.y = 40;
        var s2 = new TestBox('s2', -1), t2 = new TestBox('t2', -1);
        p.addView(s2); p.addView(t2); t2.x = 20; t2.y = 20; t2.acceptDrop = true;
        s2.whenClick = function () { s2.startDrag(); };
        t2.whenDragEnter = function (i) { log('enter t2 ' + (i === s2 ? 's2' : n(i))); };
        t2.whenItemDropped = function (i) { log('dropped t2 ' + (i === s2 ? 's2' : n(i))); };
        'ok')"));
    mouse(Down, 105, 45, kLButton);
    EXPECT_EQ(mouse(Move, 125, 65, kLButton), Lines{"enter t2 s2"});
    EXPECT_EQ(mouse(Move, 65, 15, kLButton), Lines{"enter tgt ?"});
    EXPECT_EQ(mouse(Up, 125, 65, kLButton), Lines{"dropped t2 s2"});
}

TEST_F(ScriptDragTest, ADropCallbackThatStartsAnotherDragKeepsIt) {
    ASSERT_EQ("ok", eval("tgt.whenItemDropped = function () { off.startDrag(); }; 'ok'"));
    mouse(Down, 15, 15, kLButton);
    mouse(Up, 65, 15, kLButton);
    EXPECT_TRUE(ui->isItemDragUnderWay());
    EXPECT_EQ(ui->getItemBeingDragged(), item("off"));
}

TEST_F(ScriptDragTest, TheDraggedItemDestroyedMidDragEndsTheDragWithoutADrop) {
    const int before = TestBoxItem::alive();
    // Started by the script and driven by a press on the target, so that
    // no mouse press holds the source.
    ASSERT_EQ("ok", eval("src.startDrag(); 'ok'"));
    mouse(Down, 65, 15, kLButton);
    EXPECT_EQ(mouse(Move, 66, 15, kLButton), Lines{"enter tgt src"});
    ASSERT_EQ("ok", eval("ui.removeView(src); 'ok'"));
    EXPECT_EQ(TestBoxItem::alive(), before - 1);
    EXPECT_FALSE(ui->isItemDragUnderWay());
    EXPECT_EQ(ui->getItemBeingDragged(), nullptr);
    EXPECT_EQ(ui->getCurrentTarget(), nullptr);
    EXPECT_EQ(mouse(Move, 115, 15, kLButton), Lines{});
    EXPECT_EQ(mouse(Up, 65, 15, kLButton), Lines{});
}

TEST_F(ScriptDragTest, ATargetThatRemovesItselfOnEnterIsLeftAndReleased) {
    const int before = TestBoxItem::alive();
    ASSERT_EQ("ok", eval("tgt.whenDragEnter = function (i) { log('enter tgt ' + n(i)); ui.removeView(tgt); };"
                         "'ok'"));
    mouse(Down, 15, 15, kLButton);
    EXPECT_EQ(mouse(Move, 65, 15, kLButton), Lines{"enter tgt src"});
    // Still held as the current target; gone once it has been left.
    EXPECT_EQ(TestBoxItem::alive(), before);
    EXPECT_EQ(mouse(Move, 115, 15, kLButton), Lines{"leave tgt src"});
    EXPECT_EQ(TestBoxItem::alive(), before - 1);
    EXPECT_EQ(mouse(Move, 65, 15, kLButton), Lines{});
    EXPECT_EQ(mouse(Up, 115, 15, kLButton), Lines{"dropped off src during src"});
}

TEST_F(ScriptDragTest, OnlyThisUIsOwnDragPackageNamesTheDraggedItem) {
    ASSERT_EQ("ok", eval("src.startDrag(); 'ok'"));
    auto* target = dynamic_cast<CView*>(item("tgt"));
    ASSERT_NE(target, nullptr);
    const CPoint where(65, 15);

    CustomPluginUI* other = new CustomPluginUI(nullptr, &effect);
    other->startItemDrag(item("off"), item("off")->itemView());
    PanelItemDataPackage stale;  // the UI's package as it was before the drag
    const uint64_t zero = 0;
    stale.data = &zero;
    FileListPackage files({"/tmp/a.wav"});
    struct Case {
        const char* what;
        IDataPackage* package;
        const char* heard;
    };
    const std::vector<Case> cases = {
        {"own package", ui->getDragPackage(), "enter tgt src"},
        {"another UI's package", other->getDragPackage(), "enter tgt null"},
        {"a package of identity 0", &stale, "enter tgt null"},
        {"files from the desktop", &files, "enter tgt null"},
        {"no package", nullptr, "enter tgt null"},
    };
    for (const Case& c : cases) {
        dragLog().clear();
        target->onDragEnter(c.package, where);
        EXPECT_EQ(dragLog(), Lines{c.heard}) << c.what;
    }
    other->forget();
    // Files over items during a script drag leave its state alone.
    EXPECT_EQ(ui->getItemBeingDragged(), item("src"));
}

}  // namespace
