// Sorting of drops on the scripted editor: what each dropped entry becomes,
// which drops are taken, and the scripts of the item under the drop point.

#include "vstguicontrols/SkinFixture.h"

#include "support/PanelItemTestDoubles.h"
#include "support/TempDir.h"

#include "src/products/vykEngine/ui/sampleDropTarget/sampleDropScriptUI.h"
#include "src/products/vykEngine/ui/sampleDropTarget/sampleDropTarget.h"

#include "platform/vst2/audioeffectx.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/filelistpackage.h"
#include "platform/vstgui/usergesture.h"
#include "support/ScriptHeapCalls.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace VSTGUI;
using namespace PanelItemTesting;

namespace {

using Lines = std::vector<std::string>;

// The smallest effect an editor can be built on: no host callback, one program and no parameters.
// It does no audio work, because the tests only need something to hand to the UI's constructor.
class NoParameters : public AudioEffectX {
public:
    NoParameters() : AudioEffectX(nullptr, 1, 0) {}
    void processReplacing(float**, float**, VstInt32) override {}
};

// Entries of any type; `afterRead` runs when an entry's data is read (a
// callback may empty the package meanwhile).
class MixedPackage : public IDataPackage {
public:
    explicit MixedPackage(std::vector<std::pair<Type, std::string>> entries) : entries(std::move(entries)) {}
    uint32_t getCount() const override { return static_cast<uint32_t>(entries.size()); }
    uint32_t getDataSize(uint32_t i) const override { return static_cast<uint32_t>(entries.at(i).second.size()); }
    Type getDataType(uint32_t i) const override { return entries.at(i).first; }
    // Hands out a pointer into the stored string, not a copy, so the buffer lasts only until
    // `entries` changes. The size leaves out the terminating zero. An index past the end makes
    // `at` throw, so a reader that goes on after the package has shrunk fails the test instead of
    // reading stale memory.
    uint32_t getData(uint32_t i, const void*& buffer, Type& type) const override {
        buffer = entries.at(i).second.data();
        type = entries.at(i).first;
        return static_cast<uint32_t>(entries.at(i).second.size());
    }
    // Public so that a test can shrink the package in the middle of a drop; getCount follows at
    // once, as it reads the vector's current size.
    std::vector<std::pair<Type, std::string>> entries;
};

// A drag of the system's own sources: a package of a kind.
class KindDrag : public Corvane::IDragable {
public:
    KindDrag(int32_t kind, std::vector<std::pair<Type, std::string>> entries) : kind(kind), package(std::move(entries)) {}
    int32_t getDragKind() const override { return kind; }
    uint32_t getCount() const override { return package.getCount(); }
    uint32_t getDataSize(uint32_t i) const override { return package.getDataSize(i); }
    Type getDataType(uint32_t i) const override { return package.getDataType(i); }
    uint32_t getData(uint32_t i, const void*& buffer, Type& type) const override {
        return package.getData(i, buffer, type);
    }
    // The drag hooks do nothing, since the tests hand the object over as a finished drop and never
    // run a drag with it.
    void onDragStart(const CPoint&, const CButtonState&) override {}
    void onDragEnd(const CPoint&, const CButtonState&) override {}
    void onMouseUpDone() override {}
    bool getDragBoxDescription(CRect&, std::string&) override { return false; }
    CView* getDraggedView() override { return nullptr; }

    int32_t kind;
    MixedPackage package;
};

// The sorting alone: every operation logs "<operation> <text>".
class SortingUI : public Vyk::SampleDropTarget<Corvane::CustomPluginUI> {
public:
    using SampleDropTarget::SampleDropTarget;
    void onDropFolder(const std::string& t, const CPoint&) override { note("folder " + t); }
    void onDropFile(const std::string& t, const CPoint&) override { note("file " + t); }
    void onDropSampleFile(const std::string& t, const CPoint&) override { note("sample " + t); }
    void onDropProjectSample(const std::string& t, const CPoint&) override { note("project " + t); }
    void onDropMultiSample(const std::string& t, const CPoint&) override { note("multi " + t); }
    void onDropRegion(const std::string& t, const CPoint&) override { note("region " + t); }
    // The line is stored before `afterCall` runs, so it is kept even when that callback empties
    // the package the text came from.
    void note(const std::string& line) {
        heard.push_back(line);
        if (afterCall) afterCall();
    }
    Lines heard;
    // Empty unless a test sets it. It runs inside the drop operation, between one entry and the
    // next, which is where a real callback could change the package.
    std::function<void()> afterCall;
};

constexpr auto kPath = IDataPackage::kFilePath;
constexpr auto kText = IDataPackage::kText;
constexpr auto kBinary = IDataPackage::kBinary;

// Calls onDrop on a UI that sits in no frame, so only the sorting is exercised: no hit testing and
// no scripts. With no frame to own the UI, the fixture holds its reference and gives it up in
// TearDown, while `effect` is still alive.
class SampleDropSortingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui = new SortingUI(nullptr, &effect);
        folder = dir.path() + "/Drums kit";
        // Writing a file into the folder is what makes the folder exist on disk. The sorting tells
        // folders from files by what is there, so a path that was merely named would be heard as a
        // file.
        dir.write("Drums kit/.keep", "");
        file = dir.write("loop.wav", "x");
    }
    void TearDown() override { ui->forget(); }

    TestSupport::TempDir dir;
    NoParameters effect;
    SortingUI* ui = nullptr;
    std::string folder, file;
};

TEST_F(SampleDropSortingTest, DesktopEntriesBecomeFoldersSamplesOrFilesAndTheDropIsAlwaysTaken) {
    struct Case {
        const char* what;
        std::vector<std::pair<IDataPackage::Type, std::string>> entries;
        Lines heard;
    };
    const std::string missing = dir.path() + "/gone/none";
    // Only the exact spellings "wav" and "WAV" make a sample: "/s/Kick.WAV" does although no such
    // file exists, while "/s/Kick.Wav" falls through to a plain file. A folder is recognised only
    // when it exists, so the missing path is heard as a file too.
    const std::vector<Case> cases = {
        {"an existing folder", {{kPath, folder}}, {"folder " + folder}},
        {"\"wav\"", {{kPath, file}}, {"sample " + file}},
        {"\"WAV\", not checked for existence", {{kPath, "/s/Kick.WAV"}}, {"sample /s/Kick.WAV"}},
        {"\"Wav\" counts as another file", {{kPath, "/s/Kick.Wav"}}, {"file /s/Kick.Wav"}},
        {"another extension", {{kPath, "/s/Kick.aiff"}}, {"file /s/Kick.aiff"}},
        {"a missing path", {{kPath, missing}}, {"file " + missing}},
        {"package order", {{kPath, "/a.WAV"}, {kPath, folder}, {kPath, "/b.txt"}},
         {"sample /a.WAV", "folder " + folder, "file /b.txt"}},
        {"texts and bytes are passed over", {{kText, "/t.wav"}, {kBinary, "12345678"}, {kPath, "/c.wav"}},
         {"sample /c.wav"}},
        {"nothing but texts is still taken", {{kText, "hello"}}, {}},
    };
    for (const Case& c : cases) {
        ui->heard.clear();
        MixedPackage package(c.entries);
        // The answer is true for every row, even the one with only a text, where nothing is heard.
        // For a desktop package the result says that it had entries, not that one of them was
        // delivered.
        EXPECT_TRUE(ui->onDrop(&package, CPoint(5, 5))) << c.what;
        EXPECT_EQ(ui->heard, c.heard) << c.what;
    }
}

TEST_F(SampleDropSortingTest, OwnDragsAreSortedByKindAndUnknownKindsRefused) {
    struct Case {
        const char* what;
        int32_t kind;
        std::vector<std::pair<IDataPackage::Type, std::string>> entries;
        bool taken;
        Lines heard;
    };
    // For the editor's own drags the kind decides, not the entry's path. Under 52 "/s/kick.aiff"
    // is a sample, though from the desktop it would be a plain file, and the text beside it is
    // passed over. Under 53 texts and bytes both count, and under 56 even an existing folder is
    // passed on as a multisample. Kinds 54 and 0 are refused although their entry is a path the
    // desktop sorting would take.
    const std::vector<Case> cases = {
        {"sample files: file paths only", 52, {{kText, "Kick"}, {kPath, "/s/kick.aiff"}}, true,
         {"sample /s/kick.aiff"}},
        {"regions", 53, {{kText, "r1"}, {kBinary, "r2"}}, true, {"region r1", "region r2"}},
        {"project samples", 55, {{kText, "Snare"}}, true, {"project Snare"}},
        {"project multisamples", 56, {{kText, "Piano"}, {kPath, folder}}, true, {"multi Piano", "multi " + folder}},
        {"an unknown kind", 54, {{kPath, file}}, false, {}},
        {"no kind", 0, {{kPath, file}}, false, {}},
    };
    for (const Case& c : cases) {
        ui->heard.clear();
        auto* drag = new KindDrag(c.kind, c.entries);
        EXPECT_EQ(ui->onDrop(drag, CPoint(5, 5)), c.taken) << c.what;
        EXPECT_EQ(ui->heard, c.heard) << c.what;
        drag->forget();
    }
}

TEST_F(SampleDropSortingTest, EmptyPackagesAreRefusedAndTheCountIsReadAfterEachCall) {
    // No entries at all is refused, unlike a package whose entries are all passed over, which is
    // taken. A null package gets the same answer as an empty one.
    MixedPackage empty({});
    EXPECT_FALSE(ui->onDrop(&empty, CPoint()));
    EXPECT_FALSE(ui->onDrop(nullptr, CPoint()));

    // The first call empties the package: nothing more is read.
    MixedPackage files({{kPath, "/a.wav"}, {kPath, "/b.wav"}, {kPath, "/c.wav"}});
    // After "/a.wav" the count falls from 3 to 0, so the loop has to stop there. A count saved
    // before the loop would ask for entry 1 of an empty vector, and `at` would throw.
    ui->afterCall = [&files] { files.entries.clear(); };
    EXPECT_TRUE(ui->onDrop(&files, CPoint()));
    EXPECT_EQ(ui->heard, Lines{"sample /a.wav"});

    ui->heard.clear();
    auto* regions = new KindDrag(53, {{kText, "r1"}, {kText, "r2"}});
    // The same rule for the editor's own drags: after "r1" the count falls from 2 to 1, so index 1
    // is no longer read. The lambda keeps a bare pointer to the drag, so no drop may follow the
    // forget below while it is still set.
    ui->afterCall = [regions] { regions->package.entries.pop_back(); };
    EXPECT_TRUE(ui->onDrop(regions, CPoint()));
    EXPECT_EQ(ui->heard, Lines{"region r1"});
    regions->forget();
}

TEST_F(SampleDropSortingTest, APanelItemDragInsideTheEditorIsTakenWithoutCalls) {
    // The UI stands in as both arguments here. The package of a panel item drag is recognised as
    // such and answered with true, without its entries going through the sorting.
    ui->startItemDrag(ui, ui);
    EXPECT_TRUE(ui->onDrop(ui->getDragPackage(), CPoint()));
    EXPECT_EQ(ui->heard, Lines{});
}

// ---- Scripts of the item under the drop point ---------------------------------------------------

std::vector<std::string>& scriptLog() {
    // One log for the whole process, because the function registered with the script heap is a
    // plain function that carries no state. It outlives each test, so SetUp and each `drop` clear
    // it.
    static std::vector<std::string> lines;
    return lines;
}
void logLine(const std::string& line) { scriptLog().push_back(line); }

// A 200 x 100 UI on a frame of the same size with two boxes, "a" at
// (10, 10)-(30, 20) and "b" at (60, 10)-(80, 20), whose drop callbacks log
// "<callback> <item> <text>". Drops come through the frame.
class SampleDropScriptTest : public SkinTesting::SkinTest {
protected:
    void SetUp() override {
        SkinTest::SetUp();
        scriptLog().clear();
        writeSkin("skin.properties", "ui.size = 200x100\n");
        // The skin is opened only after its properties are written, and before the UI that uses it
        // is made.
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
        frame = new CFrame(CRect(0, 0, 200, 100), nullptr);
        // An offscreen frame needs no parent window, so these tests run without a display.
        ASSERT_TRUE(frame->open(nullptr, PlatformType::kOffscreen));
        // From here the frame owns the UI. That is why TearDown closes the frame and does not
        // forget `ui` itself.
        frame->addView(ui);
        // The callbacks are set on the UI as well as on both boxes, so a drop that wrongly went to
        // the UI would show up in the log as "ui". The closing 'ok' is the script's value; a
        // script that fails gives something else and stops the test.
        ASSERT_EQ("ok", eval(R"(
            var a = new TestBox('a', -1), b = new TestBox('b', -1);
            ui.addView(a); ui.addView(b);
            a.x = 10; a.y = 10; b.x = 60; b.y = 10;
            ['whenDropFolder', 'whenDropFile', 'whenDropSampleFile', 'whenDropProjectSample',
             'whenDropProjectMultiSample', 'whenDropRegion'].forEach(function (name) {
                [['a', a], ['b', b], ['ui', ui]].forEach(function (item) {
                    item[1][name] = function (text) { log(name + ' ' + item[0] + ' ' + text); };
                });
            });
            'ok')"));
    }
    void TearDown() override {
        // The frame goes first, so the views are released while the heap their scripts live in
        // still exists. Both pointers are checked because TearDown also runs when an assertion
        // ended SetUp early.
        if (frame) frame->close();
        if (heap) dukglue_destroy_heap(heap);
        SkinTest::TearDown();
    }
    std::string eval(const std::string& code) { return TestSupport::evalScript(heap, code); }
    // The entries the scripts heard; the frame answers whether the drop was
    // taken (as it tells the dragging application).
    Lines drop(IDataPackage* package, double x, double y, bool taken = true) {
        scriptLog().clear();
        EXPECT_EQ(taken, frame->platformOnDrop(package, CPoint(x, y)));
        // The item under the drop is remembered only while the drop lasts. Checking it here covers
        // taken and refused drops alike, so no pointer to an item is left behind for the next one.
        EXPECT_EQ(ui->getDropTarget(), nullptr);
        return scriptLog();
    }

    duk_context* heap = nullptr;
    NoParameters effect;
    Vyk::SampleDropScriptUI* ui = nullptr;
    CFrame* frame = nullptr;
};

TEST_F(SampleDropScriptTest, TheItemUnderTheDropHearsOneCallbackPerEntryInOrder) {
    const std::string folder = dir.path() + "/Kits";
    dir.write("Kits/.keep", "");
    auto* files = new FileListPackage({folder, "/s/Kick.wav", "/s/Snare.WAV", "/s/Hat.Wav"});
    EXPECT_EQ(drop(files, 15, 15), (Lines{"whenDropFolder a " + folder, "whenDropSampleFile a /s/Kick.wav",
                                          "whenDropSampleFile a /s/Snare.WAV", "whenDropFile a /s/Hat.Wav"}));
    // The same package is dropped again, which shows that a drop does not use up its entries. Only
    // the point has moved, from inside "a" to inside "b".
    EXPECT_EQ(drop(files, 65, 15), (Lines{"whenDropFolder b " + folder, "whenDropSampleFile b /s/Kick.wav",
                                          "whenDropSampleFile b /s/Snare.WAV", "whenDropFile b /s/Hat.Wav"}));
    // No item under the point: the entries are sorted, nobody is called,
    // and nothing was taken.
    EXPECT_EQ(drop(files, 150, 80, false), Lines{});
    files->forget();

    struct Case {
        int32_t kind;
        const char* heard;
    };
    // Every row drops the same path, so only the kind can account for the different callbacks.
    for (const Case& c : {Case{52, "whenDropSampleFile a /p.wav"}, Case{53, "whenDropRegion a /p.wav"},
                          Case{55, "whenDropProjectSample a /p.wav"},
                          Case{56, "whenDropProjectMultiSample a /p.wav"}}) {
        auto* drag = new KindDrag(c.kind, {{kPath, "/p.wav"}});
        EXPECT_EQ(drop(drag, 15, 15), Lines{c.heard}) << c.kind;
        drag->forget();
    }
    // The point lies on "a", which has all the callbacks, so the refusal comes from the kind
    // alone. The target must be cleared on this early way out too.
    auto* unknown = new KindDrag(57, {{kPath, "/p.wav"}});
    scriptLog().clear();
    EXPECT_FALSE(ui->onDrop(unknown, CPoint(15, 15)));
    EXPECT_EQ(scriptLog(), Lines{});
    EXPECT_EQ(ui->getDropTarget(), nullptr);
    unknown->forget();
}

TEST_F(SampleDropScriptTest, ThrowingOrMissingCallbacksAreSkippedAndTheRestDelivered) {
    // Of the three entries one callback throws, one is missing and one works. The drop still
    // counts as taken, because a single delivered entry is enough, and the script error does not
    // stop the later entries.
    ASSERT_EQ("ok", eval("a.whenDropFolder = function () { throw new Error('no'); };"
                         "a.whenDropFile = undefined; 'ok'"));
    const std::string folder = dir.path() + "/F";
    dir.write("F/.keep", "");
    auto* files = new FileListPackage({folder, "/x.txt", "/y.wav"});
    EXPECT_EQ(drop(files, 15, 15), Lines{"whenDropSampleFile a /y.wav"});
    files->forget();
}

TEST_F(SampleDropScriptTest, AnItemRemovedByItsCallbackHearsNoLaterEntry) {
    const int before = TestBoxItem::alive();
    // The item still has its whenDropSampleFile from SetUp, so "/three.wav" would be logged if the
    // removed item were still called.
    ASSERT_EQ("ok", eval("a.whenDropFile = function (t) { log('whenDropFile a ' + t); ui.removeView(a); };"
                         "'ok'"));
    auto* files = new FileListPackage({"/one.txt", "/two.txt", "/three.wav"});
    EXPECT_EQ(drop(files, 15, 15), Lines{"whenDropFile a /one.txt"});
    EXPECT_EQ(TestBoxItem::alive(), before - 1);
    // Destroyed during the drop: given to the sorting directly (nothing else
    // holds the item), it is forgotten as it goes.
    ASSERT_EQ("ok", eval("var c = new TestBox('c', -1); ui.addView(c); c.x = 60; c.y = 50;"
                         "c.whenDropFile = function (t) { log('whenDropFile c ' + t); ui.removeView(c); };"
                         "c.whenDropSampleFile = function (t) { log('whenDropSampleFile c ' + t); }; 'ok'"));
    scriptLog().clear();
    // The box "c" at (60, 50) reaches to (80, 60), so the point (65, 55) is inside it. Creating
    // "c" brought the number alive back to `before`; its removal takes it down by one again.
    EXPECT_TRUE(ui->onDrop(files, CPoint(65, 55)));
    EXPECT_EQ(scriptLog(), Lines{"whenDropFile c /one.txt"});
    EXPECT_EQ(TestBoxItem::alive(), before - 1);
    files->forget();
}

// A desktop drop hands its files over to what reads only the user's files
// (a sample a script asks for): each of its paths, exactly, while the frame
// hands the drop to the views; no other path, and nothing once it is over
// or when the same package is handed to the views directly (as a script's
// own drag is).
bool handedOver(const std::string& path) { return VSTGUI::UserDrop::handsOver(path); }

TEST_F(SampleDropScriptTest, TheFramesDropHandsItsFilesOverOnlyWhileTheViewsHearIt) {
    dukglue_register_function(heap, &handedOver, "handedOver");
    // Each callback asks about its own path, a path that is not in the package, and its own path
    // with one letter added. The last shows that paths are compared whole, not by their beginning.
    ASSERT_EQ("ok", eval("a.whenDropSampleFile = a.whenDropFile = function (t) {"
                         " log(t + ' ' + handedOver(t) + ' ' + handedOver('/s/Other.wav') + ' ' + handedOver(t + 'x'));"
                         "}; 'ok'"));
    auto* files = new FileListPackage({"/s/Kick.wav", "/s/notes.txt"});
    EXPECT_EQ(drop(files, 15, 15), (Lines{"/s/Kick.wav true false false", "/s/notes.txt true false false"}));
    EXPECT_FALSE(handedOver("/s/Kick.wav"));
    scriptLog().clear();
    // The entries still reach the scripts, but every answer is now false: it is the frame's
    // platformOnDrop that opens the handover, not the sorting.
    EXPECT_TRUE(ui->onDrop(files, CPoint(15, 15)));
    EXPECT_EQ(scriptLog(), (Lines{"/s/Kick.wav false false false", "/s/notes.txt false false false"}));
    files->forget();
}

}  // namespace
