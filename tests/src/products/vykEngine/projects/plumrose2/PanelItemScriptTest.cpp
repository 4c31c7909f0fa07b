// The members every panel item offers scripts, on the heap of a real
// instance: the instance's own registration brings them (through the hook
// the product installs); test item classes join the scripted UI bound to
// the instance, whose outer listener records what would reach the host.
#include "EngineFixture.h"

#include "support/Eventually.h"
#include "support/PanelItemTestDoubles.h"

#include "vstguicontrols/controls/customPanel/customPluginUI.h"

#include "platform/vstgui/cframe.h"
#include "platform/vstgui/uicontext.h"
#include "xplatform/AlertSink.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace EngineProductTest;
using namespace PanelItemTesting;
using Corvane::CustomPanelItem;
using Corvane::CustomPluginUI;
using Vyk::EngineVst;

namespace {

// Each test gets a started instance of its own, with the test item constructors registered in that
// instance's script heap and a scripted UI published there as the global `editor`. A test writes
// script through eval() or errorOf(), fetches the C++ object behind a script global with itemOf(),
// and compares the two sides. Script globals made with `var` live in the heap, so a later eval()
// in the same test still sees `k`. Calls that touch the UI run under a UIContext::Guard.
class PanelItemScriptTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        effect = create();
        start(effect);
        engine = engineOf(effect);
        heap = engine->getDuktapeContext();
        // A null heap ends SetUp here. GoogleTest then skips the test body but still runs
        // TearDown, which is why `editor` and `effect` start as null and are checked there.
        ASSERT_NE(heap, nullptr);
        // Held to the end of SetUp, so it covers makeEditor() too, which takes no guard itself.
        VSTGUI::UIContext::Guard ui;
        registerTestItems(heap);
        editor = makeEditor(engine);
    }
    // The scripted UI of an instance, reachable by its scripts as "editor".
    CustomPluginUI* makeEditor(EngineVst* instance) {
        // The UI keeps a pointer to the fixture's listener and one to the instance, so it has to
        // be released before either goes. The reference made by `new` belongs to the caller; for
        // `editor` that is TearDown, or a test that releases it early.
        auto* made = new CustomPluginUI(&listener, instance);
        made->setScriptHeap(instance->getDuktapeContext());
        // The cast decides the type the template sees: the global is registered as a
        // CustomPanelItem pointer, not as a CustomPluginUI one.
        dukglue_register_global(instance->getDuktapeContext(), static_cast<CustomPanelItem*>(made), "editor");
        return made;
    }
    // The UI goes before the instance, because it was built on the instance and its heap. A test
    // that releases either one itself must set the member to null, or it would be released a
    // second time here.
    void TearDown() override {
        {
            // The inner scope ends the guard before close() is called on the instance.
            VSTGUI::UIContext::Guard ui;
            if (editor) editor->forget();
        }
        if (effect) close(effect);
        EngineTest::TearDown();
    }
    // The completion value of the code as text ("" when it threw).
    std::string eval(const std::string& code) {
        VSTGUI::UIContext::Guard ui;
        return engine->run(code, true);
    }
    // The name of the error that `statement` throws, or "none".
    std::string errorOf(const std::string& statement) {
        // The statement is pasted into a function, so it must be complete script without its final
        // semicolon. Code that does not parse fails before the `try` runs and yields "" instead of
        // an error name; a thrown value without a `name`, such as a string, does not yield "none"
        // either.
        return eval("(function () { try { " + statement + "; return 'none'; } catch (e) { return e.name; } })()");
    }
    // T is the type the script value is read as, so a caller may ask for the concrete test class
    // or for the CustomPanelItem base. No reference is taken for the caller: a test that moves the
    // item between parents has to call remember() itself.
    template <class T>
    T* itemOf(const std::string& global) {
        VSTGUI::UIContext::Guard ui;
        T* item = nullptr;
        // The lambda leaves the Duktape stack as it found it: one value pushed by the global
        // lookup, read at index -1, then popped.
        dukglue::detail::protectedRun(heap, [&item, &global](duk_context* c) {
            duk_get_global_string(c, global.c_str());
            item = dukglue::detail::DukType<T*>::read(c, -1, {dukglue::detail::Site::Argument, 1});
            duk_pop(c);
        });
        return item;
    }

    AEffect* effect = nullptr;
    EngineVst* engine = nullptr;
    duk_context* heap = nullptr;
    // The UI holds this object's address. As a member it outlives TearDown, where the UI is
    // released.
    RecordingListener listener;
    CustomPluginUI* editor = nullptr;
};

TEST_F(PanelItemScriptTest, TheInstancesRegistrationBringsEveryItemMember) {
    EXPECT_NE(EngineVst::getFrontEndScriptRegistration(), nullptr);
    const std::vector<std::string> methods = {"getValue",   "setValue",      "setValueAutomated", "click",
                                              "rightClick", "setModal",      "clearModal",        "refresh",
                                              "openFile",   "getClipboardText", "startDrag",      "toFrameX",
                                              "toFrameY"};
    const std::vector<std::string> properties = {
        "value", "defaultValue", "acceptDrop", "wantIdle", "wantAutomationNotifications", "alpha",
        "wantChangesNotifications", "visible", "mouseEnabled", "vstParameterOffset", "vstParameter", "x", "y",
        "xcenter", "ycenter", "width", "height", "variant", "userData"};
    // The first prototype is TestBox's own, the second is the one that panel items share. `p`
    // stays a global, so the loops below look members up there and not on the test class.
    ASSERT_EQ("object", eval("var k = new TestBox('k', -1); var p = Object.getPrototypeOf(Object.getPrototypeOf(k));"
                             "typeof p"));
    for (const std::string& m : methods) EXPECT_EQ("function", eval("typeof p['" + m + "']")) << m;
    // An own property descriptor ignores inherited members, so this proves that the accessor sits
    // on the shared prototype itself. For a missing property the lookup gives undefined, reading
    // `.get` throws, and eval() returns "", which fails the comparison.
    for (const std::string& name : properties)
        EXPECT_EQ("true", eval("typeof Object.getOwnPropertyDescriptor(p, '" + name + "').get === 'function'"))
            << name;
    // A constructor needs new.
    EXPECT_EQ("TypeError", errorOf("TestBox('k', -1)"));
}

TEST_F(PanelItemScriptTest, ParameterAndOffsetRebindTheControl) {
    // The parameter given to the constructor does not show yet: it reads -1 until the item is
    // added to the editor, and 5 after that.
    ASSERT_EQ("-1", eval("var k = new TestBox('k', 5); k.vstParameter"));
    {
        VSTGUI::UIContext::Guard ui;
        // Parameters 7 and 12 get different values, so the value checks below can tell whether the
        // control took over the value of its new parameter or kept the old one.
        engine->setParameter(7, 0.7f);
        engine->setParameter(12, 0.25f);
    }
    ASSERT_EQ("5 0", eval("editor.addView(k); k.vstParameter + ' ' + k.vstParameterOffset"));
    auto* k = itemOf<TestBoxItem>("k");
    EXPECT_EQ(k->getItemTag(), 5);
    // The control is bound to the sum of both numbers, here 5 + 2 = 7, while the script still
    // reads back the two parts it wrote.
    EXPECT_EQ("5 2", eval("k.vstParameterOffset = 2; k.vstParameter + ' ' + k.vstParameterOffset"));
    EXPECT_EQ(k->getItemTag(), 7);
    EXPECT_EQ(k->VSTGUI::CControl::getTag(), 7);
    EXPECT_EQ(editor->getBoundControls(7), std::vector<VSTGUI::CControl*>{k});
    EXPECT_FLOAT_EQ(k->getValue(), engine->getParameter(7));
    // The offset survives a new parameter: 10 + 2 = 12.
    EXPECT_EQ("10 2", eval("k.vstParameter = 10; k.vstParameter + ' ' + k.vstParameterOffset"));
    EXPECT_EQ(k->getItemTag(), 12);
    // Rebinding has to leave the old lists as well as join the new one; otherwise the control
    // would still be listed under parameters it no longer shows.
    EXPECT_TRUE(editor->getBoundControls(7).empty());
    EXPECT_TRUE(editor->getBoundControls(5).empty());
    EXPECT_EQ(editor->getBoundControls(12), std::vector<VSTGUI::CControl*>{k});
    EXPECT_FLOAT_EQ(k->getValue(), engine->getParameter(12));
    // A description's parameter serves only while the item has none.
    ASSERT_EQ("ok", eval("var d = new TestBox('d', -1); 'ok'"));
    {
        // Here init() is called directly with a parsed description, and the view it returns goes
        // to the editor. The item was constructed with -1, so the description's 3 is taken.
        // itemOf() takes the guard again while this block holds it.
        VSTGUI::UIContext::Guard ui;
        picojson::value description;
        picojson::parse(description, "{\"parameter\": 3}");
        // As a panel description hands its child over.
        CustomPanelItem* d = itemOf<CustomPanelItem>("d");
        editor->addView(d->init(description, "", "d", editor));
    }
    EXPECT_EQ("3 0", eval("d.vstParameter + ' ' + d.vstParameterOffset"));
}

TEST_F(PanelItemScriptTest, InitResetsTheWantFlagsAScriptSetBefore) {
    EXPECT_EQ("true false", eval("var k = new TestBox('k', -1); k.wantAutomationNotifications = true;"
                                 "k.wantChangesNotifications = false;"
                                 "k.wantAutomationNotifications + ' ' + k.wantChangesNotifications"));
    // Adding the item puts the flags back to false and true. The script had set both to the
    // opposite, so a flag left alone would show. A script that wants other settings has to write
    // them after addView, as the next step does.
    EXPECT_EQ("false true", eval("editor.addView(k); k.wantAutomationNotifications + ' ' + k.wantChangesNotifications"));
    EXPECT_EQ("true false", eval("k.wantAutomationNotifications = true; k.wantChangesNotifications = false;"
                                 "k.wantAutomationNotifications + ' ' + k.wantChangesNotifications"));
}

TEST_F(PanelItemScriptTest, GeometryReadsAndWritesTheRectangleInParentCoordinates) {
    ASSERT_EQ("ok", eval("var k = new TestBox('k', -1); editor.addView(k); k.x = 10; k.width = 11; k.y = 4; k.height = 7;"
                         "'ok'"));
    struct Case {
        const char* code;
        const char* expected;  // x y width height xcenter ycenter
    };
    // The cases build on each other: each starts from the rectangle the one before left behind.
    // Centres work with half the size rounded down, so width 11 counts as 5: x 10 reads as centre
    // 15, and writing centre 30 gives x 25. Fractions are cut towards zero, so 2.9 becomes 2 and
    // -2.9 becomes -2, not -3.
    const Case cases[] = {
        {"", "10 4 11 7 15 7"},
        {"k.xcenter = 15", "10 4 11 7 15 7"},
        {"k.xcenter = 30", "25 4 11 7 30 7"},
        {"k.ycenter = 0", "25 -3 11 7 30 0"},
        {"k.width = 4", "25 -3 4 7 27 0"},
        {"k.x = 2.9", "2 -3 4 7 4 0"},
        {"k.y = -2.9", "2 -2 4 7 4 1"},
    };
    for (const Case& c : cases) {
        // The semicolon is needed: without it the bracket would be parsed as an index into the
        // value just assigned. The empty first case becomes an empty statement and simply reads
        // the starting rectangle.
        EXPECT_EQ(c.expected, eval(std::string(c.code) + ";[k.x, k.y, k.width, k.height, k.xcenter, k.ycenter]"
                                                          ".join(' ')"))
            << c.code;
    }
    auto* k = itemOf<TestBoxItem>("k");
    // Writing the geometry from script must move the area that takes the mouse along with the
    // view, or clicks would land where the item used to be.
    EXPECT_EQ(k->getMouseableArea(), k->getViewSize());
}

TEST_F(PanelItemScriptTest, AlphaIsHeldToTheUnitRangeAndZeroAlphaIsNotVisible) {
    ASSERT_EQ("ok", eval("var k = new TestBox('k', -1); editor.addView(k); 'ok'"));
    struct Case {
        const char* write;
        const char* expected;  // alpha visible
    };
    // Order matters here too. The third case leaves alpha at 0, so the fourth sets it back to 1
    // before it clears `visible`; that way the false it expects comes from the flag and not from
    // alpha.
    const Case cases[] = {
        {"k.alpha = 1.5", "1 true"}, {"k.alpha = 0.25", "0.25 true"}, {"k.alpha = -2", "0 false"},
        {"k.alpha = 1; k.visible = false", "1 false"}, {"k.visible = true", "1 true"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, eval(std::string(c.write) + "; k.alpha + ' ' + k.visible")) << c.write;
    auto* k = itemOf<TestBoxItem>("k");
    // The last case left the flag set, and alpha now drops to 0 again. Scripts then read `visible`
    // as false, while the view's own isVisible() reports the flag alone.
    eval("k.alpha = -2");
    EXPECT_TRUE(k->isVisible());  // the flag stays set
}

TEST_F(PanelItemScriptTest, ValuesReachTheListenerOnlyThroughSetValueAutomated) {
    {
        VSTGUI::UIContext::Guard ui;
        engine->setParameter(4, 0.5f);
    }
    // Bound, the control shows the instance's value at once.
    EXPECT_FLOAT_EQ(std::stof(eval("var k = new TestBox('k', -1); editor.addView(k); k.vstParameter = 4; k.value")),
                    engine->getParameter(4));
    auto* k = itemOf<TestBoxItem>("k");
    // The numbers in this test are exact in binary, so their text form can be compared without a
    // tolerance.
    EXPECT_EQ("0.25 0.25", eval("k.setValue(0.25); k.value + ' ' + k.getValue()"));
    EXPECT_EQ("0.75", eval("k.value = 0.75; k.value"));
    EXPECT_TRUE(listener.changes.empty());
    // The control already holds 0.75 from the assignment above, yet the listener must still get a
    // change: an automated write is reported even when the value stays the same.
    EXPECT_EQ("0.75", eval("k.setValueAutomated(0.75); k.value"));
    ASSERT_EQ(listener.changes.size(), 1u);
    EXPECT_EQ(listener.changes[0].control, k);
    EXPECT_FLOAT_EQ(listener.changes[0].value, 0.75f);
    EXPECT_EQ("0.125", eval("k.defaultValue = 0.125; k.defaultValue"));
    EXPECT_EQ("3 false", eval("k.userData = 3; k.mouseEnabled = false; k.userData + ' ' + k.mouseEnabled"));
    EXPECT_FALSE(k->getMouseEnabled());
    EXPECT_EQ("TypeError", errorOf("k.setValue(NaN)"));
    EXPECT_EQ("TypeError", errorOf("k.setValueAutomated(Infinity)"));
    // The count is still 1, so the refused Infinity was turned away before it reached the
    // listener.
    EXPECT_EQ(listener.changes.size(), 1u);
}

TEST_F(PanelItemScriptTest, AnItemWithoutControlReadsZeroAndKeepsItsValues) {
    ASSERT_EQ("ok", eval("var p = new TestPanel('p'); editor.addView(p); 'ok'"));
    struct Case {
        const char* code;
        const char* expected;
    };
    // Writes to the value and parameter members are accepted without an error but have no effect,
    // and reads give 0, or -1 for the parameter. Width and alpha belong to the view itself, so
    // they do keep what is written.
    const Case cases[] = {
        {"p.setValue(0.5); p.getValue()", "0"},
        {"p.value = 0.5; p.value", "0"},
        {"p.setValueAutomated(0.5); p.value", "0"},
        {"p.defaultValue = 0.5; p.defaultValue", "0"},
        {"p.vstParameter = 3; p.vstParameter", "-1"},
        {"p.vstParameterOffset = 2; p.vstParameterOffset", "0"},
        {"p.width = 12; p.width", "12"},
        {"p.alpha = 0.5; p.alpha", "0.5"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, eval(c.code)) << c.code;
    // Looks through the whole parameter range, because the script wrote both a parameter and an
    // offset and a binding might have ended up at 3 or at 3 + 2.
    for (int index = 0; index < editor->getNumParameters(); ++index)
        EXPECT_TRUE(editor->getBoundControls(index).empty()) << index;
}

TEST_F(PanelItemScriptTest, ClicksRaiseTheirCallbackAtTheCentre) {
    ASSERT_EQ("ok", eval("var log = [];"
                         "var k = new TestBox('k', -1); editor.addView(k); k.x = 10; k.y = 20; k.width = 20; k.height = 10;"
                         "['whenClick', 'whenDoubleClick', 'whenRightClick', 'whenDrag', 'whenRelease',"
                         " 'whenRightRelease'].forEach(function (n) {"
                         "  k[n] = function (x, y) { log.push(n + ' ' + x + ' ' + y); }; });"
                         "'ok'"));
    // The centre is given in the parent's coordinates: 10 + 20 / 2 = 20 and 20 + 10 / 2 = 25. One
    // scripted click raises the press and then the release. The callbacks look `log` up when they
    // run, so replacing the array beforehand is enough to clear it.
    EXPECT_EQ("whenClick 20 25,whenRelease 20 25", eval("log = []; k.click(); log.join()"));
    EXPECT_EQ("whenRightClick 20 25,whenRightRelease 20 25", eval("log = []; k.rightClick(); log.join()"));
}

TEST_F(PanelItemScriptTest, MouseButtonsChooseTheCallbackAndWhetherTheEventIsHandled) {
    ASSERT_EQ("ok", eval("var log = []; var k = new TestBox('k', -1); editor.addView(k);"
                         "['whenClick', 'whenDoubleClick', 'whenRightClick', 'whenDrag', 'whenRelease',"
                         " 'whenRightRelease'].forEach(function (n) {"
                         "  k[n] = function (x, y) { log.push(n + ' ' + x + ' ' + y); }; });"
                         "'ok'"));
    auto* k = itemOf<TestBoxItem>("k");
    using namespace VSTGUI;
    enum Event { Down, Moved, Up };
    struct Case {
        Event event;
        int32_t buttons;
        bool handled;
        const char* callback;  // "" for none
    };
    // The rules behind the table: Shift, Control and Alt do not change the choice; a press or
    // release is handled for the left or the right button alone, and a second button or none
    // leaves it unhandled; a double click counts for the left button only; a move is handled only
    // with the left button down.
    const Case cases[] = {
        {Down, kLButton, true, "whenClick"},
        {Down, kLButton | kDoubleClick, true, "whenDoubleClick"},
        {Down, kLButton | kShift | kControl, true, "whenClick"},
        {Down, kRButton, true, "whenRightClick"},
        {Down, kRButton | kDoubleClick, true, "whenRightClick"},
        {Down, kLButton | kRButton, false, ""},
        {Down, kMButton, false, ""},
        {Down, kButton4 | kLButton, false, ""},
        {Down, 0, false, ""},
        {Moved, kLButton, true, "whenDrag"},
        {Moved, kLButton | kAlt, true, "whenDrag"},
        {Moved, kRButton, false, ""},
        {Moved, 0, false, ""},
        {Up, kLButton, true, "whenRelease"},
        {Up, kRButton, true, "whenRightRelease"},
        {Up, kLButton | kButton5, false, ""},
        {Up, kMButton, false, ""},
    };
    for (const Case& c : cases) {
        eval("log = []");
        // Fractions show that the position reaches the callback unrounded, unlike the geometry
        // properties, which cut theirs off.
        const CPoint where(3.5, 4.25);
        bool handled;
        {
            UIContext::Guard ui;
            const CButtonState buttons(c.buttons);
            handled = c.event == Down   ? k->dispatchMouseDownAction(buttons, where)
                      : c.event == Up   ? k->dispatchMouseUpAction(buttons, where)
                                        : k->dispatchMouseMovedAction(buttons, where);
        }
        EXPECT_EQ(handled, c.handled) << c.event << " " << c.buttons;
        // For an unhandled event the log must be empty, so no callback at all may have run.
        EXPECT_EQ(eval("log.join()"), std::string(c.callback).empty() ? "" : std::string(c.callback) + " 3.5 4.25")
            << c.event << " " << c.buttons;
    }
}

TEST_F(PanelItemScriptTest, BrokenCallbacksAreDroppedAndTheEventStillHandled) {
    ASSERT_EQ("ok", eval("var k = new TestBox('k', -1); editor.addView(k); var after = 0; 'ok'"));
    auto* k = itemOf<TestBoxItem>("k");
    // The kinds of failure differ: no callback, values that cannot be called, a thrown Error, a
    // thrown string, and errors the engine raises itself for null access and an unknown name.
    const char* callbacks[] = {
        "delete k.whenClick",
        "k.whenClick = 5",
        "k.whenClick = 'not a function'",
        "k.whenClick = function () { throw new Error('boom'); }",
        "k.whenClick = function () { throw 'a string'; }",
        "k.whenClick = function () { null.x; }",
        "k.whenClick = function () { return undefinedName; }",
    };
    for (const char* callback : callbacks) {
        eval(callback);
        bool handled;
        {
            VSTGUI::UIContext::Guard ui;
            handled = k->dispatchMouseDownAction(VSTGUI::CButtonState(VSTGUI::kLButton), VSTGUI::CPoint(1, 1));
            // The same broken callback is also reached by name with a string argument, a second
            // route that must survive it.
            k->dispatchCustomAction("whenClick", "text");
        }
        EXPECT_TRUE(handled) << callback;
        // The heap goes on working.
        EXPECT_EQ("1", eval("after = 1; after")) << callback;
        eval("after = 0");
    }
    // Errors inside callbacks are dropped silently; the user gets no alert for them.
    EXPECT_TRUE(alertMessages().empty());
    // dispatchCustomAction gives its one string argument.
    eval("k.learn = function (a) { k.got = 'learn:' + a; }");
    {
        VSTGUI::UIContext::Guard ui;
        k->dispatchCustomAction("learn", "cc");
    }
    EXPECT_EQ("learn:cc", eval("k.got"));
}

TEST_F(PanelItemScriptTest, ToFrameConvertsThroughTheParents) {
    ASSERT_EQ("ok", eval("var k = new TestBox('k', -1); editor.addView(k); 'ok'"));
    auto* k = itemOf<TestBoxItem>("k");
    {
        VSTGUI::UIContext::Guard ui;
        auto* panel = new TestPanelItem("panel");
        panel->setViewSize(VSTGUI::CRect(30, 20, 100, 80));
        editor->addView(panel);
        // removeView with true gives up the editor's reference, which could be the last one. The
        // extra reference keeps the item alive in between and then passes to the panel.
        k->remember();
        editor->removeView(k, true);
        panel->addView(k);
    }
    // The panel's origin is added to what the script passes: 30 + 5 = 35 and 20 + 6 = 26. No frame
    // is open here, so the parent chain alone is enough.
    EXPECT_EQ("35 26", eval("k.toFrameX(5) + ' ' + k.toFrameY(6)"));
}

TEST_F(PanelItemScriptTest, ItemsAScriptNeverAddsGoWhenTheInstanceCloses) {
    // A baseline, so the checks count only what this test creates.
    const int before = TestBoxItem::alive();
    ASSERT_EQ("ok", eval("function main() { for (var i = 0; i < 4; i++) new TestBox('t' + i, i); }"
                         "main(); main(); var added = new TestBox('added', -1); editor.addView(added); 'ok'"));
    // Two runs of main() make four items each, plus the added one: 9. The script keeps no
    // reference to the eight, yet they stay alive, because the instance and not script
    // reachability decides when they go.
    EXPECT_EQ(TestBoxItem::alive(), before + 9);
    {
        VSTGUI::UIContext::Guard ui;
        // The editor's UI goes first, with the item it took.
        editor->forget();
        editor = nullptr;
    }
    EXPECT_EQ(TestBoxItem::alive(), before + 8);
    // Closing the instance must delete the remaining eight. `engine` and `heap` point into it and
    // may not be used afterwards, so eval() is out of bounds from here on.
    close(effect);
    effect = nullptr;
    EXPECT_EQ(TestBoxItem::alive(), before);
}

// ---- openFile -----------------------------------------------------------------------------

// The opener on PATH writes the arguments of each of its runs, each ended by
// a zero byte, into a file of its own in "opened/".
TEST_F(PanelItemScriptTest, OpenFileActsOnlyInAClickOnItsItemAndGivesTheOpenerOneArgument) {
    namespace fs = std::filesystem;
    const std::string opened = dir.file("opened");
    fs::create_directories(opened);
    // This file must never appear. Its creation would mean that a shell acted on the file name, or
    // that one of the refused files was run.
    const std::string marker = dir.file("pwned");
    // The script writes under a temporary name and renames it to ".done" when finished, so a
    // reader never picks up a half-written run. The zero byte after each argument makes a path
    // split at its spaces visible as several arguments.
    const std::string opener = dir.write("bin/xdg-open", "#!/bin/sh\n"
                                                         "f=$(mktemp '" + opened + "/.run.XXXXXX')\n"
                                                         "printf '%s\\0' \"$@\" > \"$f\"\n"
                                                         "mv \"$f\" \"$f.done\"\n");
    ::chmod(opener.c_str(), 0755);
    // The old search path is kept behind the test's folder, because the script itself needs mktemp
    // and mv.
    const char* oldPath = std::getenv("PATH");
    TestSupport::ScopedEnv path("PATH", dir.file("bin") + ":" + (oldPath ? oldPath : "/usr/bin:/bin"));
    TestSupport::ScopedEnv noOverride("CORVANE_OPEN_COMMAND", "");
    // A file of the installation with a name a shell would act on.
    const std::string hostile = dir.write("Ostreline/Plumrose 2/My \"Samples\" $(touch " + marker + ") `touch " +
                                              marker + "`; touch " + marker + " 'x'.wav",
                                          "");
    dir.write("outside.txt", "");
    // Files of the installation that a click must never run: a launcher, a
    // script, a program, and a "document" with its execute bit.
    const std::string launcher = dir.write("Ostreline/Plumrose 2/Open Me.desktop",
                                           "[Desktop Entry]\nType=Application\nExec=touch " + marker + "\n");
    const std::string script = dir.write("Ostreline/Plumrose 2/manual.sh", "#!/bin/sh\ntouch " + marker + "\n");
    const std::string program = dir.write("Ostreline/Plumrose 2/manual", "#!/bin/sh\ntouch " + marker + "\n");
    const std::string flagged = dir.write("Ostreline/Plumrose 2/readme.txt", "#!/bin/sh\ntouch " + marker + "\n");
    ::chmod(program.c_str(), 0755);
    ::chmod(flagged.c_str(), 0744);
    // A second name, in the installation, of a document outside it.
    const std::string hardLink = dir.file("Ostreline/Plumrose 2/linked.txt");
    // A hard link has no target to resolve: its canonical path stays inside the installation, so a
    // check of the path alone would let it through.
    fs::create_hard_link(dir.file("outside.txt"), hardLink);
    // Serialized JSON text doubles as a script string literal, with the quotes in the hostile name
    // escaped.
    auto literal = [](const std::string& text) { return picojson::value(text).serialize(); };
    // Three of the twelve may open: the hostile file by path, the same file as a "file" location,
    // and the https address. The other nine must be refused even in a proper click.
    const std::vector<std::string> asked = {hostile,  "https://example.org/page?a=1", dir.file("outside.txt"),
                                            "ftp://example.org/x", "/etc/hostname", "file://" + hostile,
                                            launcher, script, program, flagged, "file://" + launcher, hardLink};
    std::string list;
    for (const std::string& a : asked) list += (list.empty() ? "" : ", ") + literal(a);
    ASSERT_EQ("ok", eval("var k = new TestBox('k', -1), other = new TestBox('other', -1);"
                         "editor.addView(k); editor.addView(other); k.x = 10; k.y = 10; other.x = 60; other.y = 10;"
                         "var asked = [" + list + "];"
                         "k.whenClick = function () { asked.forEach(function (a) { k.openFile(a); }); };"
                         "other.whenClick = function () { k.openFile(asked[0]); }; 'ok'"));
    VSTGUI::CFrame* frame = nullptr;
    // Goes through the frame as platform input does, unlike k.click() from a script. `frame` is
    // captured by reference because it is still null here.
    auto clickAt = [&frame](VSTGUI::CCoord x, VSTGUI::CCoord y) {
        VSTGUI::UIContext::Guard ui;
        VSTGUI::CPoint where(x, y);
        frame->platformOnMouseDown(where, VSTGUI::CButtonState(VSTGUI::kLButton));
        frame->platformOnMouseUp(where, VSTGUI::CButtonState(VSTGUI::kLButton));
    };
    {
        VSTGUI::UIContext::Guard ui;
        frame = new VSTGUI::CFrame(VSTGUI::CRect(0, 0, 200, 100), nullptr);
        ASSERT_TRUE(frame->open(nullptr, VSTGUI::PlatformType::kOffscreen));
        editor->setViewSize(VSTGUI::CRect(0, 0, 200, 100));
        editor->setMouseableArea(VSTGUI::CRect(0, 0, 200, 100));
        frame->addView(editor);
        editor->remember();  // the fixture releases it too
    }

    // Outside the user's click on k: called at once, from a script's click,
    // from the user's click on another item.
    eval("k.openFile(asked[0]); k.click();");
    // Lands on `other`, whose callback asks for asked[0], a file that k may open in its own click.
    // The refusal therefore comes from the wrong item being clicked, not from the file.
    clickAt(65, 15);
    // The user's click on k: the address and the file of the installation
    // (by path and as a "file" location) open; the rest does not.
    clickAt(15, 15);

    // Openers finish in no fixed order and under random names, so the contents are sorted before
    // they are compared.
    auto runs = [&opened] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(opened))
            if (entry.path().extension() == ".done") found.push_back(TestSupport::readFile(entry.path().string()));
        std::sort(found.begin(), found.end());
        return found;
    };
    // Openers run as separate processes, so their results arrive later. Waiting for at least three
    // ends early on success, and the pause after it gives a surplus run time to show up in the
    // exact comparison.
    EXPECT_TRUE(TestSupport::eventually([&] { return runs().size() >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for a run that should not be
    const std::string real = fs::canonical(hostile).string();
    // The zero byte is added as a one-character string, because a "\0" literal would count as
    // empty text and add nothing. The resolved path is expected twice, once for each way it was
    // asked for.
    std::vector<std::string> expected = {real + std::string(1, '\0'), real + std::string(1, '\0'),
                                         "https://example.org/page?a=1" + std::string(1, '\0')};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, runs());
    struct stat st;
    EXPECT_NE(::stat(marker.c_str(), &st), 0);
    // Each refusal is told (the first ten of the instance's second).
    size_t told = 0;
    // Searching backwards from position 0 matches only at the start, so this counts messages that
    // begin with the prefix. There are 23 refusals: 1 direct call, 12 in the script's click, 1
    // from the other item and 9 in the real click, which is well past the limit.
    for (const auto& a : alerts->alerts()) told += a.message.rfind("openFile: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(size_t(Corvane::kMaxAlertsPerSecond), told);
    {
        VSTGUI::UIContext::Guard ui;
        frame->close();
    }
}

// The clipboard (read from a real window, the fallback per instance) is
// tested in GuiClipboardWindowTest.cpp.

}  // namespace
