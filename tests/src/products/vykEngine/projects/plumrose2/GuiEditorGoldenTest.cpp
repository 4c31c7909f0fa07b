// The whole editor on screen, in a real X11 window, against reference
// screenshots: for an analog, a sampler and a reverb preset, and after a
// tab click, a drag on the XY pad and a press on a drum pad, each sent to
// the window with nothing covering it (no expose): the views that change
// redraw themselves; the preset list with an edited preset, and asking
// before a click drops the edits; with the MIDI lamp lit by the host's MIDI and a
// controller learnt; and while a file is dragged from the desktop over the
// waveform. References live in golden/ beside this file
// (PLUMROSE_UPDATE_GOLDEN=1 writes them anew; look before committing).
// Runs on the manual clock under the X server the window tests of a
// process share.
#include "PresetContent.h"

#include "platform/vstgui/ccontrol.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/MissingContentEditor.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"
#include "support/FileModesBind.h"
#include "support/GoldenImage.h"
#include "vstguicontrols/controls/tabContainer/customTabContainer.h"
#include "xplatform/CrossPlatform.h"
// After gtest: X11 defines names gtest uses.
#include "EngineWindowFixture.h"
#include "support/XdndDragSource.h"

#include <Poco/Process.h>

#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

using namespace EngineProductTest;
using namespace VSTGUI;

namespace {

const std::string kGolden = "src/products/vykEngine/projects/plumrose2/golden/";

class GuiEditorGoldenTest : public EngineWindowTest {
protected:
    // The content with its samples and impulses, which are made rather than
    // stored: made once for the suite, copied for each test.
    static void SetUpTestSuite() {
        generated = new TestSupport::TempDir();
        TestSupport::copyTree(TestSupport::sourceDir() + "/content", generated->path());
        Poco::ProcessHandle generator =
            Poco::Process::launch(TestSupport::binaryDir() + "/bin/sample-gen",
                                  Poco::Process::Args{generated->path() + "/Ostreline/Plumrose 2/Plumrose 2.vykz"});
        generatorStatus = generator.wait();
    }
    static void TearDownTestSuite() {
        delete generated;
        generated = nullptr;
    }
    void SetUp() override {
        EngineWindowTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(0, generatorStatus) << "the samples could not be made";
        TestSupport::copyTree(generated->path(), root());
        // The waveform's gradient draws on the process's random generator:
        // each test starts it where a new process does.
        RandomGenerator::randseed = 568731u;
    }
    // An instance whose initial preset has loaded, its editor open in a
    // window of the host's as large as the editor.
    void openWithEditor() {
        e = create();
        start(e);
        clock.advance(1100);
        ERect* r = nullptr;
        ASSERT_EQ(1, dispatch(e, effEditGetRect, 0, 0, &r));
        width = r->right - r->left;
        height = r->bottom - r->top;
        ASSERT_LE(width, DisplayWidth(x, DefaultScreen(x)));
        ASSERT_LE(height, DisplayHeight(x, DefaultScreen(x)));
        hostWindow = xDisplay->makeWindow(0, 0, unsigned(width), unsigned(height));
        ASSERT_EQ(1, dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindow)));
        editor = dynamic_cast<Vyk::EngineEditor*>(engineOf(e)->getEditor());
        ASSERT_NE(nullptr, editor);
        UIContext::Guard ui;
        child = Window(editor->getFrame()->getPlatformFrame()->nativeWindow());
        ASSERT_NE(0u, child);
    }
    void closeAll() {
        dispatch(e, effEditClose);
        close(e);
        XDestroyWindow(x, hostWindow);
        XSync(x, False);
    }
    // Everything the frame has to show is on screen.
    bool drawn() {
        // A tick first: what a load or a click changed is drawn on it.
        clock.advance(100);
        return pumpUntil([this] { return editor->getFrame()->getInvalidRect().isEmpty(); });
    }
    // The window shows what the frame's own render shows (every change
    // reached the screen), and that is the reference.
    ::testing::AssertionResult screenMatches(const std::string& golden) {
        if (!drawn()) return ::testing::AssertionFailure() << "the window was not drawn";
        CBitmap* shot = xDisplay->screenshot(child, width, height);
        if (!shot) return ::testing::AssertionFailure() << "no screenshot";
        CBitmap* render = nullptr;
        {
            UIContext::Guard ui;
            render = editor->getFrame()->renderToBitmap();
        }
        const int stale = GuiTest::pixelsOffOverBlack(shot, render);
        if (render) render->forget();
        ::testing::AssertionResult result =
            stale != 0 ? ::testing::AssertionFailure() << stale << " pixels of the window are not what the frame shows"
                       : GuiTest::matchesGolden(shot, kGolden + golden);
        shot->forget();
        return result;
    }
    // Where the first item of that name sits in the window.
    CRect itemRect(const std::string& name, size_t which = 0) {
        UIContext::Guard ui;
        const auto items = editor->getFrontEndEditor()->getUI()->findControls(name);
        if (items.size() <= which || !items[which]->itemView()) return CRect();
        return items[which]->itemView()->getVisibleViewSize();
    }

    static TestSupport::TempDir* generated;
    static int generatorStatus;
    AEffect* e = nullptr;
    Vyk::EngineEditor* editor = nullptr;
    Window hostWindow = 0, child = 0;
    int width = 0, height = 0;
    Time time = 1000;
};

TestSupport::TempDir* GuiEditorGoldenTest::generated = nullptr;
int GuiEditorGoldenTest::generatorStatus = -1;

TEST_F(GuiEditorGoldenTest, TheEditorShowsAnAnalogASamplerAndAReverbPreset) {
    ASSERT_NO_FATAL_FAILURE(openWithEditor());
    // The initial preset is the analog one.
    EXPECT_TRUE(screenMatches("editor_analog"));
    for (const auto& [preset, golden] : {std::pair<std::string, std::string>{"Sampled Keys.vykp", "editor_sampler"},
                                         {"Small Room Pad.vykp", "editor_reverb"}}) {
        SCOPED_TRACE(preset);
        {
            UIContext::Guard ui;
            requestPreset(engineOf(e), preset);
        }
        EXPECT_TRUE(screenMatches(golden));
    }
    closeAll();
}

TEST_F(GuiEditorGoldenTest, ATabClickAnXYDragAndAPadPressRedrawTheirViews) {
    ASSERT_NO_FATAL_FAILURE(openWithEditor());
    EXPECT_TRUE(screenMatches("editor_analog"));

    // The notes selector: its page shows, and the lit selector moves.
    const CRect notes = itemRect("tabsSelectNotes");
    ASSERT_FALSE(notes.isEmpty());
    const CPoint n = notes.getCenter();
    xDisplay->pointer(child, ButtonPress, int(n.x), int(n.y), 0, time += 1000);
    xDisplay->pointer(child, ButtonRelease, int(n.x), int(n.y), Button1Mask, time += 20);
    ASSERT_TRUE(pumpUntil([&] {
        auto tabs = editor->getFrontEndEditor()->getUI()->findControls("editorTabs");
        return !tabs.empty() && static_cast<Corvane::CustomTabContainer*>(tabs[0])->getActiveTab() == 1;
    }));
    EXPECT_TRUE(screenMatches("editor_tab_click"));

    // On a preset with a vibrato (elsewhere the pad is shown inactive), the
    // XY pad's hotspot follows a drag to the pad's upper right.
    {
        UIContext::Guard ui;
        requestPreset(engineOf(e), "Vibrato Lead.vykp");
    }
    ASSERT_TRUE(drawn());
    const CRect pad = itemRect("vibratoPad");
    ASSERT_FALSE(pad.isEmpty());
    const CPoint c = pad.getCenter();
    xDisplay->pointer(child, ButtonPress, int(c.x), int(c.y), 0, time += 1000);
    for (int step = 1; step <= 4; ++step)
        xDisplay->pointer(child, MotionNotify, int(c.x + pad.getWidth() * step / 10),
                          int(c.y - pad.getHeight() * step / 10), Button1Mask, time += 20);
    xDisplay->pointer(child, ButtonRelease, int(c.x + pad.getWidth() * 0.4), int(c.y - pad.getHeight() * 0.4),
                      Button1Mask, time += 20);
    EXPECT_TRUE(screenMatches("editor_xy_drag"));

    // A drum pad lights while it is held.
    const CRect drum = itemRect("drumPad", 1);
    ASSERT_FALSE(drum.isEmpty());
    const CPoint d = drum.getCenter();
    xDisplay->pointer(child, ButtonPress, int(d.x), int(d.y), 0, time += 1000);
    EXPECT_TRUE(screenMatches("editor_pad_held"));
    xDisplay->pointer(child, ButtonRelease, int(d.x), int(d.y), Button1Mask, time += 20);
    closeAll();
}

// MIDI that the host sends (processEvents, then processReplacing, on a
// thread of its own) lights the MIDI lamp until it stops coming; the learn
// button, clicked on, makes the preset's controller modulator follow the
// next controller moved, goes off and shows it.
TEST_F(GuiEditorGoldenTest, HostMidiLightsTheMidiLampAndTheLearnButtonLearnsTheNextController) {
    ASSERT_NO_FATAL_FAILURE(openWithEditor());
    {
        UIContext::Guard ui;
        requestPreset(engineOf(e), "CC74 Sweep.vykp");
    }
    ASSERT_TRUE(drawn());
    auto valueOf = [&](const std::string& name) {
        UIContext::Guard ui;
        const auto items = editor->getFrontEndEditor()->getUI()->findControls(name);
        auto* control = items.size() == 1 ? dynamic_cast<CControl*>(items[0]->itemView()) : nullptr;
        return control ? control->getValue() : -1.0f;
    };
    auto followed = [&] {
        UIContext::Guard ui;
        return engineOf(e)->run("plugin.getModule('cutoffCC').getParameterDisplay(10, "
                                "plugin.getModule('cutoffCC').getParameter(10))",
                                true);
    };
    EXPECT_EQ(0.0f, valueOf("midiLamp"));
    EXPECT_EQ("074", followed());

    // A note from the host: the lamp lights at the next tick.
    render(e, 2, 256, nullptr, {{0x90, 60, 100, 0}});
    clock.advance(100);
    EXPECT_EQ(1.0f, valueOf("midiLamp"));

    // Learn on, then controller 20 moved: the modulator follows it.
    const CRect learn = itemRect("midiLearn");
    ASSERT_FALSE(learn.isEmpty());
    const CPoint l = learn.getCenter();
    xDisplay->pointer(child, ButtonPress, int(l.x), int(l.y), 0, time += 1000);
    xDisplay->pointer(child, ButtonRelease, int(l.x), int(l.y), Button1Mask, time += 20);
    ASSERT_TRUE(pumpUntil([&] { return valueOf("midiLearn") == 1.0f; }));
    render(e, 2, 256, nullptr, {{0xB0, 20, 64, 10}, {0x80, 60, 0, 20}});
    clock.advance(100);
    EXPECT_EQ("020", followed());
    EXPECT_EQ(0.0f, valueOf("midiLearn")) << "the learn is over; shown: " << [&] {
        UIContext::Guard ui;
        return engineOf(e)->run("var t = []; var v = window.getControls('panelValue');"
                                "for (var i = 0; i < v.length; i++) t.push(v[i].text); t.join('|')",
                                true);
    }();
    EXPECT_EQ(1.0f, valueOf("midiLamp"));
    EXPECT_TRUE(screenMatches("editor_midi_learn"));

    // A quarter of a second without MIDI: the lamp goes dark.
    render(e, 64, 256, nullptr);
    clock.advance(100);
    EXPECT_EQ(0.0f, valueOf("midiLamp"));
    closeAll();
}

TEST_F(GuiEditorGoldenTest, AFileDraggedOverTheWaveformShowsWhatADropWouldDo) {
    ASSERT_NO_FATAL_FAILURE(openWithEditor());
    const CRect wave = itemRect("waveView");
    ASSERT_FALSE(wave.isEmpty());
    // The dragging application's window, not shown (it would cover the editor).
    const Window sourceWindow = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
    TestSupport::XdndDragSource source(x, sourceWindow);
    source.list = TestSupport::fileUri(root() + "/Take 1.wav") + "\r\n";
    int rootX = 0, rootY = 0;
    Window under = 0;
    XTranslateCoordinates(x, child, DefaultRootWindow(x), int(wave.getCenter().x), int(wave.getCenter().y), &rootX,
                          &rootY, &under);
    // The initial preset has no sampler; the second has one.
    for (const auto& [preset, golden] : {std::pair<std::string, std::string>{"", "editor_drop_no_sampler"},
                                         {"Sampled Keys.vykp", "editor_drop_sample"}}) {
        SCOPED_TRACE(golden);
        if (!preset.empty()) {
            UIContext::Guard ui;
            requestPreset(engineOf(e), preset);
        }
        ASSERT_TRUE(drawn());
        source.status.clear();
        source.send(child, "XdndEnter", 5L << 24, long(source.uriList), 0, 0);
        source.send(child, "XdndPosition", 0, (long(rootX) << 16) | rootY, CurrentTime, 0);
        ASSERT_TRUE(pumpUntil([&] {
            source.serve();
            return !source.status.empty();
        }));
        EXPECT_TRUE(screenMatches(golden));
        source.send(child, "XdndLeave", 0, 0, 0, 0);
    }
    XDestroyWindow(x, sourceWindow);
    closeAll();
}

// The preset list of the PAGES section once the host has changed the
// loaded preset's cutoff: its row says it is edited (and the cutoff knob
// shows the host's value, as do BRIGHT's knob and text, which show the
// cutoff); a click on that row makes the row ask before the edits are
// dropped.
TEST_F(GuiEditorGoldenTest, AnEditedPresetIsMarkedInTheListAndItsRowAsksBeforeAReload) {
    ASSERT_NO_FATAL_FAILURE(openWithEditor());
    const int cutoff = engineOf(e)->getProject()->getParameters().findParameterById("cutoff");
    ASSERT_GE(cutoff, 0);
    e->setParameter(e, cutoff, 0.25f);
    EXPECT_TRUE(screenMatches("editor_preset_edited"));
    CRect row;
    {
        UIContext::Guard ui;
        for (Corvane::CustomPanelItem* item : editor->getFrontEndEditor()->getUI()->findControls("tabsListRow"))
            if (item->getVariant() == "selected") row = item->itemView()->getVisibleViewSize();
    }
    ASSERT_FALSE(row.isEmpty());
    const CPoint r = row.getCenter();
    xDisplay->pointer(child, ButtonPress, int(r.x), int(r.y), 0, time += 1000);
    xDisplay->pointer(child, ButtonRelease, int(r.x), int(r.y), Button1Mask, time += 20);
    EXPECT_TRUE(screenMatches("editor_preset_ask"));
    EXPECT_EQ(e->getParameter(e, cutoff), 0.25f) << "the edit stays";
    closeAll();
}

// An alert of 200 characters wraps inside the banner over the top of the
// editor: every word is on screen, each row within the banner; and the
// banner is opaque: what changes under it (the preset's name) does not
// show through.
TEST_F(GuiEditorGoldenTest, ALongAlertWrapsInsideAnOpaqueBanner) {
    ASSERT_NO_FATAL_FAILURE(openWithEditor());
    std::string message = "The preset \"Sampled Pad\" names the module \"Layer one multisample streaming "
                          "sampler with round robin crossfades\", which this instrument does not know; the "
                          "layer plays without it.";
    while (message.size() < 200) message += " More.";
    message.resize(200);
    ASSERT_EQ(message.size(), 200u);
    CrossPlatformAlert("Vykor Engine", message);
    // The banner names the log file: one of the same name in every run (it
    // cannot be made, so nothing is written there).
    const std::string log = CrossPlatformSetLogFile("/nonexistent/Ostreline/Plumrose 2/Plumrose 2.log");
    ASSERT_TRUE(drawn());
    Corvane::VstEditor::AlertBanner* banner = nullptr;
    std::vector<std::string> rows;
    CRect shown;
    {
        UIContext::Guard ui;
        banner = editor->getAlertBanner();
        ASSERT_NE(nullptr, banner);
        rows = banner->getRows();
        shown = banner->getViewSize();
    }
    // Every word, in order, in rows that fit the banner, all in the window.
    IPlatformFont* font = Corvane::VstEditor::AlertBanner::font()->getPlatformFont();
    ASSERT_NE(nullptr, font);
    std::string joined;
    for (const std::string& row : rows) {
        EXPECT_LE(font->getStringWidth(row), shown.getWidth() - 2 * Corvane::VstEditor::AlertBanner::kTextInset) << row;
        joined += (joined.empty() ? "" : " ") + row;
    }
    EXPECT_NE(joined.find("Vykor Engine: " + message), std::string::npos) << joined;
    EXPECT_GT(rows.size(), 2u) << "the alert wraps";
    EXPECT_LE(shown.bottom, height);
    EXPECT_EQ(shown.getHeight(), 6 + Corvane::VstEditor::AlertBanner::kLineHeight * double(rows.size()));
    EXPECT_TRUE(screenMatches("editor_long_alert"));

    // Another preset's name under the banner: the banner's pixels stay.
    CBitmap* before = xDisplay->screenshot(child, width, int(shown.bottom));
    {
        UIContext::Guard ui;
        requestPreset(engineOf(e), "Drum Kit.vykp");
    }
    ASSERT_TRUE(drawn());
    CBitmap* after = xDisplay->screenshot(child, width, int(shown.bottom));
    ASSERT_NE(nullptr, before);
    ASSERT_NE(nullptr, after);
    EXPECT_EQ(GuiTest::pixelsOffOverBlack(after, before, 0), 0) << "the banner lets what is under it show";
    before->forget();
    after->forget();
    CrossPlatformSetLogFile(log);
    closeAll();
}

}  // namespace

// A content that is there but refused (the installed archive, mode 000) is
// told as what it is where the user looks: the editor says that the content
// cannot be read, which file, the cause and what to do (mend it, then
// reopen the session, which keeps its sound), every word within its width;
// the log file says the same.
TEST_F(GuiEditorGoldenTest, ARefusedContentIsToldInTheEditorAndTheLogWithItsCause) {
    std::filesystem::remove_all(root() + "/Ostreline");
    copyPackedContent();
    const std::string archive = root() + "/Ostreline/Plumrose 2/Plumrose 2.vykz";
    ASSERT_TRUE(std::filesystem::is_regular_file(archive));
    const auto mode = std::filesystem::status(archive).permissions();
    std::filesystem::permissions(archive, std::filesystem::perms::none);
    Corvane::Housekeeper::cleanup();
    {
        // As the host loads it, for a user the file's mode refuses.
        TestSupport::FileModesBind bind;
        if (!bind.refuses(archive)) {
            std::filesystem::permissions(archive, mode);
            GTEST_SKIP() << bind.why();
        }
        e = create();
    }
    std::filesystem::permissions(archive, mode);
    ASSERT_TRUE(engineOf(e)->isInert());
    const std::string told = "Archive " + archive +
                             " cannot be read: permission denied. Give every user read access to it (chmod a+r, as "
                             "its owner or as root) or install Plumrose 2 again.";
    start(e);
    ERect* r = nullptr;
    ASSERT_EQ(1, dispatch(e, effEditGetRect, 0, 0, &r));
    width = r->right - r->left;
    height = r->bottom - r->top;
    hostWindow = xDisplay->makeWindow(0, 0, unsigned(width), unsigned(height));
    ASSERT_EQ(1, dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindow)));
    Corvane::VstEditor* shown = dynamic_cast<Corvane::VstEditor*>(engineOf(e)->getEditor());
    ASSERT_NE(nullptr, shown);
    clock.advance(100);
    ASSERT_TRUE(pumpUntil([&] { return shown->getFrame()->getInvalidRect().isEmpty(); }));
    std::vector<std::string> rows;
    IPlatformFont* font = kNormalFont->getPlatformFont();
    ASSERT_NE(nullptr, font);
    {
        UIContext::Guard ui;
        CFrame* frame = shown->getFrame();
        for (size_t i = 0; i < frame->getNbViews(); ++i)
            if (auto* message = dynamic_cast<Vyk::MissingContentView*>(frame->getView(i))) rows = message->getLines();
    }
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), "Plumrose 2 cannot read its content, so it stays silent.");
    std::string text;
    for (const std::string& row : rows) {
        EXPECT_LE(font->getStringWidth(row), width - 2 * Vyk::MissingContentView::kMargin) << row;
        text += (text.empty() || row.empty() || text.back() == '\n' ? "" : " ") + row;
        if (row.empty()) text += "\n";
    }
    EXPECT_NE(text.find(told), std::string::npos) << "every word, in order:\n" << text;
    // What to do that keeps the session's sound: not a new instance, which
    // would start from the initial preset.
    EXPECT_NE(text.find("Once that is mended, reopen the session (or the project): its sound comes back as saved."),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("cannot find"), std::string::npos) << text;
    EXPECT_NE(TestSupport::readFile(CrossPlatformLogFile()).find("Vykor Engine: " + told), std::string::npos)
        << CrossPlatformLogFile();
    closeAll();
}

TEST_F(GuiEditorGoldenTest, WithoutContentTheEditorSaysWhatIsMissingWhereItLookedAndHowToInstallIt) {
    // A folder that holds no content, the same in every run, so that the
    // folders named on screen are too.
    TestSupport::ScopedEnv nowhere{"CORVANE_APPLICATION_SUPPORT", "/nonexistent/plumrose-data"};
    Corvane::Housekeeper::cleanup();
    e = create();
    ASSERT_TRUE(engineOf(e)->isInert());
    start(e);
    ERect* r = nullptr;
    ASSERT_EQ(1, dispatch(e, effEditGetRect, 0, 0, &r));
    width = r->right - r->left;
    height = r->bottom - r->top;
    hostWindow = xDisplay->makeWindow(0, 0, unsigned(width), unsigned(height));
    ASSERT_EQ(1, dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindow)));
    Corvane::VstEditor* shown = dynamic_cast<Corvane::VstEditor*>(engineOf(e)->getEditor());
    ASSERT_NE(nullptr, shown);
    std::string text;
    {
        UIContext::Guard ui;
        CFrame* frame = shown->getFrame();
        ASSERT_NE(nullptr, frame);
        for (size_t i = 0; i < frame->getNbViews(); ++i)
            if (auto* message = dynamic_cast<Vyk::MissingContentView*>(frame->getView(i)))
                for (const std::string& line : message->getLines()) text += line + "\n";
        child = Window(frame->getPlatformFrame()->nativeWindow());
    }
    EXPECT_NE(text.find("cannot find its content"), std::string::npos) << text;
    EXPECT_NE(text.find("Ostreline/Plumrose 2/Plumrose 2.vykz"), std::string::npos) << text;
    EXPECT_NE(text.find("    /nonexistent/plumrose-data/\n"), std::string::npos) << "the folder searched\n" << text;
    EXPECT_NE(text.find("    scripts/install\n"), std::string::npos) << text;
    EXPECT_NE(text.find("then reopen the session (or the project): its sound comes back as saved.\n"),
              std::string::npos)
        << text;

    clock.advance(100);
    ASSERT_TRUE(pumpUntil([&] { return shown->getFrame()->getInvalidRect().isEmpty(); }));
    CBitmap* shot = xDisplay->screenshot(child, width, height);
    ASSERT_NE(nullptr, shot);
    EXPECT_TRUE(GuiTest::matchesGolden(shot, kGolden + "editor_no_content"));
    shot->forget();
    closeAll();
}
