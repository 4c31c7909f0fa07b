// Files dropped from another application on the editor's window: the test
// plays the dragging application on its own X connection, speaking the
// desktop's drag-and-drop protocol to the frame's window, and checks what
// the scripts of the item under the drop hear.

#include "vstguicontrols/SkinFixture.h"

#include "support/PanelItemTestDoubles.h"
#include "support/X11TestDisplay.h"
#include "support/XdndDragSource.h"

#include "src/products/vykEngine/ui/sampleDropTarget/sampleDropScriptUI.h"

#include "platform/vst2/audioeffectx.h"
#include "platform/vstgui/cframe.h"
#include "support/ScriptHeapCalls.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace VSTGUI;
using namespace PanelItemTesting;

namespace {

using Lines = std::vector<std::string>;

std::vector<std::string>& scriptLog() {
    static std::vector<std::string> lines;
    return lines;
}
void logLine(const std::string& line) { scriptLog().push_back(line); }

class NoParameters : public AudioEffectX {
public:
    NoParameters() : AudioEffectX(nullptr, 1, 0) {}
    void processReplacing(float**, float**, VstInt32) override {}
};

using TestSupport::fileUri;

// The dragging application, with its window on the test's X connection.
class DragSource : public TestSupport::XdndDragSource {
public:
    explicit DragSource(TestSupport::X11TestDisplay& x) : XdndDragSource(x.user, x.makeWindow(0, 0, 10, 10)) {}
};

class GuiDesktopDropTest : public SkinTesting::SkinTest {
protected:
    void SetUp() override {
        SkinTest::SetUp();
        if (!x.ready()) GTEST_SKIP() << x.whyNot();
        scriptLog().clear();
        writeSkin("skin.properties", "ui.size = 200x100\n");
        openSkin();
        heap = dukglue_create_heap();
        ASSERT_NE(heap, nullptr);
        Corvane::registerScriptsForBaseFrontEndItems(heap);
        registerTestItems(heap);
        // Scripts see the UI with the members of the scripted UI.
        dukglue_set_base_class<Corvane::CustomPluginUI, Vyk::SampleDropScriptUI>(heap);
        dukglue_register_function(heap, &logLine, "log");
        ui = new Vyk::SampleDropScriptUI(nullptr, &effect);
        ui->setScriptHeap(heap);
        ui->initMainPanel("", picojson::value(picojson::object{{"class", picojson::value("ui")}}));
        dukglue_register_global(heap, static_cast<Corvane::CustomPanelItem*>(ui), "ui");
        hostWindow = x.makeWindow(30, 20, 200, 100);
        frame = new CFrame(CRect(0, 0, 200, 100), nullptr);
        ASSERT_TRUE(frame->open(reinterpret_cast<void*>(uintptr_t(hostWindow))));
        frame->addView(ui);
        ASSERT_EQ("ok", eval(R"(
            var a = new TestBox('a', -1);
            ui.addView(a); a.x = 10; a.y = 10;
            ['whenDropFolder', 'whenDropFile', 'whenDropSampleFile'].forEach(function (name) {
                a[name] = function (text) { log(name + ' ' + text); };
            });
            'ok')"));
    }
    void TearDown() override {
        if (frame) frame->close();
        if (heap) dukglue_destroy_heap(heap);
        SkinTest::TearDown();
    }
    std::string eval(const std::string& code) { return TestSupport::evalScript(heap, code); }
    void pump() { frame->getPlatformFrame()->processEvents(); }

    Window target() { return Window(frame->getPlatformFrame()->nativeWindow()); }
    // The point (fx, fy) of the frame, on the root window, packed as the
    // protocol's position messages carry it.
    long rootOf(int fx, int fy) {
        int rootX = 0, rootY = 0;
        Window child = 0;
        x.syncToolkit();
        XTranslateCoordinates(x.user, target(), DefaultRootWindow(x.user), fx, fy, &rootX, &rootY, &child);
        return (long(rootX) << 16) | rootY;
    }
    // The drag enters the frame and moves to (fx, fy), offering `action`.
    void hover(DragSource& source, int fx, int fy, long action) {
        source.send(target(), "XdndEnter", 5L << 24, long(source.uriList), 0, 0);
        source.send(target(), "XdndPosition", 0, rootOf(fx, fy), CurrentTime, action);
    }
    // Serves the source's requests until the frame's status (or its finish)
    // message came back; false when it never did.
    bool awaitStatus(DragSource& source) {
        return TestSupport::X11TestDisplay::until(
            [&] {
                source.serve();
                return !source.status.empty();
            },
            [&] { pump(); });
    }
    bool awaitFinished(DragSource& source) {
        return TestSupport::X11TestDisplay::until(
            [&] {
                source.serve();
                return !source.finished.empty();
            },
            [&] { pump(); });
    }

    TestSupport::X11TestDisplay x;
    duk_context* heap = nullptr;
    NoParameters effect;
    Vyk::SampleDropScriptUI* ui = nullptr;
    CFrame* frame = nullptr;
    Window hostWindow = 0;
};

TEST_F(GuiDesktopDropTest, AFolderAndTwoFilesDroppedOnAnItemReachItsScriptsInOrder) {
    const Window target = Window(frame->getPlatformFrame()->nativeWindow());
    ASSERT_NE(target, 0u);
    EXPECT_EQ(x.longs(target, "XdndAware"), std::vector<long>{5});

    const std::string folder = dir.path() + "/My Kits";
    dir.write("My Kits/.keep", "");
    const std::string sample = dir.path() + "/\xC3\x9C" "bung Snare \xE2\x99\xAA.wav";
    const std::string other = dir.path() + "/notes.txt";
    DragSource source(x);
    source.list = fileUri(folder) + "\r\n" + "http://example.org/x.wav\r\n" + fileUri(sample) + "\r\n" +
                  "file://elsewhere/y.wav\r\n" + fileUri(other) + "\r\n";

    // Over the item at (15, 15) of the frame.
    const Atom copy = XInternAtom(x.user, "XdndActionCopy", False);
    hover(source, 15, 15, long(copy));
    ASSERT_TRUE(awaitStatus(source));
    EXPECT_EQ(source.status[0], long(target));
    EXPECT_EQ(source.status[1] & 1, 1);  // taken
    EXPECT_EQ(source.status[4], long(copy));

    source.send(target, "XdndDrop", 0, CurrentTime, 0, 0);
    ASSERT_TRUE(awaitFinished(source));
    EXPECT_EQ(source.finished[0], long(target));
    EXPECT_EQ(source.finished[1] & 1, 1);
    EXPECT_EQ(scriptLog(), (Lines{"whenDropFolder " + folder, "whenDropSampleFile " + sample,
                                  "whenDropFile " + other}));
}

// The item under a drag of files hears it come and go (with no item being
// dragged: null), so it can show while the drag lasts that it takes drops;
// the drop ends the drag over it before the files arrive.
TEST_F(GuiDesktopDropTest, TheItemUnderADragHearsItComeAndGo) {
    ASSERT_EQ("ok", eval(R"(
        a.whenDragEnter = function (item) { log('enter ' + item); };
        a.whenDragLeave = function (item) { log('leave ' + item); };
        'ok')"));
    const Window target = Window(frame->getPlatformFrame()->nativeWindow());
    DragSource source(x);
    source.list = "file:///kept/Loop.wav\r\n";
    // Each step, and what the item's scripts heard after it.
    struct Step {
        const char* message;
        int fx, fy;
        Lines heard;
    };
    const std::vector<Step> steps = {
        {"XdndEnter", 0, 0, {}},
        {"XdndPosition", 15, 15, {"enter null"}},
        {"XdndPosition", 16, 17, {"enter null"}},  // still over it: no second enter
        {"XdndPosition", 150, 80, {"enter null", "leave null"}},  // off the item
        {"XdndPosition", 12, 12, {"enter null", "leave null", "enter null"}},
        {"XdndLeave", 0, 0, {"enter null", "leave null", "enter null", "leave null"}},
        {"XdndEnter", 0, 0, {"enter null", "leave null", "enter null", "leave null"}},
        {"XdndPosition", 15, 15, {"enter null", "leave null", "enter null", "leave null", "enter null"}},
        {"XdndDrop", 0, 0,
         {"enter null", "leave null", "enter null", "leave null", "enter null", "leave null",
          "whenDropSampleFile /kept/Loop.wav"}},
    };
    for (const Step& step : steps) {
        const std::string message = step.message;
        source.status.clear();
        if (message == "XdndEnter") source.send(target, step.message, 5L << 24, long(source.uriList), 0, 0);
        if (message == "XdndPosition") source.send(target, step.message, 0, rootOf(step.fx, step.fy), CurrentTime, 0);
        if (message == "XdndLeave") source.send(target, step.message, 0, 0, 0, 0);
        if (message == "XdndDrop") source.send(target, step.message, 0, CurrentTime, 0, 0);
        TestSupport::X11TestDisplay::until(
            [&] {
                source.serve();
                return scriptLog() == step.heard &&
                       (message != "XdndPosition" || !source.status.empty()) &&
                       (message != "XdndDrop" || !source.finished.empty());
            },
            [&] { pump(); });
        EXPECT_EQ(scriptLog(), step.heard) << "after " << message << " at " << step.fx << "," << step.fy;
    }
}

// A drop that no script takes is answered "not accepted": a callback that
// refuses (answers false, having said why), an item without the callback,
// or no item under the point. One entry taken takes the drop.
TEST_F(GuiDesktopDropTest, ARefusedDropSaysWhyAndTheDesktopHearsItWasNotAccepted) {
    ASSERT_EQ("ok", eval(R"(
        a.whenDropFile = function (path) { log('refused: only WAV files, not ' + path); return false; };
        a.whenDropSampleFile = function (path) { log('refused: no sampler for ' + path); return false; };
        var quiet = new TestBox('quiet', -1);
        ui.addView(quiet); quiet.x = 60; quiet.y = 10;
        'ok')"));
    const Window target = Window(frame->getPlatformFrame()->nativeWindow());
    const Atom copy = XInternAtom(x.user, "XdndActionCopy", False);
    struct Row {
        const char* what;
        std::string list;
        int fx, fy;
        Lines heard;
        long accepted;
    };
    dir.write("kept/.keep", "");
    const std::string kept = dir.path() + "/kept";
    const std::vector<Row> rows = {
        {"a text file", "file:///notes/take.txt\r\n", 15, 15, {"refused: only WAV files, not /notes/take.txt"}, 0},
        {"a WAV file the item refuses", "file:///kept/Loop.wav\r\n", 15, 15, {"refused: no sampler for /kept/Loop.wav"}, 0},
        {"an item without the callback", "file:///notes/take.txt\r\n", 65, 15, {}, 0},
        {"no item", "file:///notes/take.txt\r\n", 150, 80, {}, 0},
        {"one entry taken", "file:///notes/take.txt\r\n" + fileUri(kept) + "\r\n", 15, 15,
         {"refused: only WAV files, not /notes/take.txt", "whenDropFolder " + kept}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        scriptLog().clear();
        DragSource source(x);
        source.list = row.list;
        hover(source, row.fx, row.fy, long(copy));
        ASSERT_TRUE(awaitStatus(source));
        source.send(target, "XdndDrop", 0, CurrentTime, 0, 0);
        ASSERT_TRUE(awaitFinished(source));
        EXPECT_EQ(source.finished[0], long(target));
        EXPECT_EQ(source.finished[1] & 1, row.accepted);
        EXPECT_EQ(source.finished[2], row.accepted ? long(copy) : 0L) << "the action taken";
        EXPECT_EQ(scriptLog(), row.heard);
    }
}

// While files are dragged over the window, before any drop, the desktop
// hears whether the drop would be taken: the item under the pointer asks its
// "canDrop..." of each entry's kind, or, without one, takes what it has a
// "whenDrop..." callback for; no item takes nothing.
TEST_F(GuiDesktopDropTest, TheStatusWhileHoveringRefusesWhatTheDropWouldRefuse) {
    ASSERT_EQ("ok", eval(R"(
        var b = new TestBox('b', -1);
        ui.addView(b); b.x = 60; b.y = 10;
        b.whenDropSampleFile = function (path) { log('dropped ' + path); };
        b.canDropSampleFile = function (path) { log('asked ' + path); return path.indexOf('Taken') >= 0; };
        b.canDropFile = function (path) { throw new Error('broken'); };
        'ok')"));
    const Window target = Window(frame->getPlatformFrame()->nativeWindow());
    dir.write("kept/.keep", "");
    const std::string folder = dir.path() + "/kept";
    struct Row {
        const char* what;
        std::string list;
        int fx, fy;
        long accepted;
    };
    const std::vector<Row> rows = {
        {"a text file on an item with that callback", "file:///notes/take.txt\r\n", 15, 15, 1},
        {"a folder on an item with that callback", fileUri(folder) + "\r\n", 15, 15, 1},
        {"a WAV file its query takes", "file:///kept/Taken.wav\r\n", 65, 15, 1},
        {"a WAV file its query refuses", "file:///kept/Other.wav\r\n", 65, 15, 0},
        {"a text file whose query throws", "file:///notes/take.txt\r\n", 65, 15, 0},
        {"a folder the item has no callback for", fileUri(folder) + "\r\n", 65, 15, 0},
        {"one entry of two taken", "file:///notes/take.txt\r\nfile:///kept/Taken.wav\r\n", 65, 15, 1},
        {"no item", "file:///kept/Taken.wav\r\n", 150, 80, 0},
    };
    const Atom copy = XInternAtom(x.user, "XdndActionCopy", False);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        scriptLog().clear();
        DragSource source(x);
        source.list = row.list;
        hover(source, row.fx, row.fy, long(copy));
        ASSERT_TRUE(awaitStatus(source));
        EXPECT_EQ(source.status[1] & 1, row.accepted);
        EXPECT_EQ(source.status[4], row.accepted ? long(copy) : 0L);
        // A second position is answered at once, the same way.
        source.status.clear();
        source.send(target, "XdndPosition", 0, rootOf(row.fx, row.fy), CurrentTime, long(copy));
        ASSERT_TRUE(awaitStatus(source));
        EXPECT_EQ(source.status[1] & 1, row.accepted);
        for (const std::string& line : scriptLog()) EXPECT_EQ(line.rfind("dropped", 0), std::string::npos) << line;
        source.send(target, "XdndLeave", 0, 0, 0, 0);
        TestSupport::X11TestDisplay::until([] { return false; }, [&] { pump(); }, 2);
    }
}

TEST_F(GuiDesktopDropTest, ADragOfferingNoFileListIsRefused) {
    const Window target = Window(frame->getPlatformFrame()->nativeWindow());
    DragSource source(x);
    const Atom text = XInternAtom(x.user, "UTF8_STRING", False);
    source.send(target, "XdndEnter", 5L << 24, long(text), 0, 0);
    source.send(target, "XdndPosition", 0, 0, CurrentTime, 0);
    ASSERT_TRUE(awaitStatus(source));
    EXPECT_EQ(source.status[1] & 1, 0);
    source.send(target, "XdndDrop", 0, CurrentTime, 0, 0);
    ASSERT_TRUE(awaitFinished(source));
    EXPECT_EQ(source.finished[1] & 1, 0);
    EXPECT_EQ(scriptLog(), Lines{});
}

// X errors of the toolkit's connection that reached the process's handler
// (in a host, the default handler ends the process).
int& toolkitErrors() {
    static int count = 0;
    return count;
}
int countToolkitErrors(Display* d, XErrorEvent*) {
    if (d == static_cast<Display*>(sharedX11Display())) ++toolkitErrors();
    return 0;
}

TEST_F(GuiDesktopDropTest, ASourceWindowGoneBeforeTheAnswersLeavesTheEditorWorking) {
    const Window target = Window(frame->getPlatformFrame()->nativeWindow());
    toolkitErrors() = 0;
    auto* previous = XSetErrorHandler(countToolkitErrors);
    {
        DragSource gone(x);
        // More than three types: the frame reads the source's type list.
        gone.send(target, "XdndEnter", (5L << 24) | 1, long(gone.uriList), 0, 0);
        gone.send(target, "XdndPosition", 0, 0, CurrentTime, 0);
        gone.send(target, "XdndDrop", 0, CurrentTime, 0, 0);
        XDestroyWindow(x.user, gone.window);
        XSync(x.user, False);
    }
    // The frame answers into the void for a while.
    TestSupport::X11TestDisplay::until([] { return false; }, [&] { pump(); }, 10);
    x.syncToolkit();
    XSetErrorHandler(previous);
    EXPECT_EQ(toolkitErrors(), 0);

    DragSource source(x);
    source.list = "file:///kept/after.wav\r\n";
    hover(source, 15, 15, 0);
    source.send(target, "XdndDrop", 0, CurrentTime, 0, 0);
    ASSERT_TRUE(awaitFinished(source));
    EXPECT_EQ(scriptLog(), Lines{"whenDropSampleFile /kept/after.wav"});
}

}  // namespace
