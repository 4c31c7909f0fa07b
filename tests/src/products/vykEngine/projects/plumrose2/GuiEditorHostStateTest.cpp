// The product's editor is one more reader and writer of the one state the
// host reads and saves (the last load made, with every value set since), in
// a real X11 window under the X server the window tests of a process share:
// - its answer to a rebuild for a new rate or block size, which comes at the
//   UI timer's next tick, never puts the values of the instrument that
//   still plays over those set on a load that waits for its content;
// - a session the host saved and restores is marked edited in the PAGES
//   list, and a click on its row asks before it drops the edits, exactly as
//   before the save (on every preset; whoever made the edit), and a new
//   rate changes nothing of that; so is a session an older build saved
//   whose only edit is a controller learnt; a state named after no preset
//   of the content marks no row;
// - the question before a click drops the edits answers that click only:
//   a new edit withdraws it, and so do a few seconds of the editor's timer.
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/sampler/MultiSampleLoads.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"
#include "vstguicontrols/controls/customPanel/customParameterDisplayer.h"

#include "PresetContent.h"
#include "platform/vstgui/cframe.h"
#include "support/Process.h"
// After gtest: X11 defines names gtest uses.
#include "EngineWindowFixture.h"

#include <X11/Xlib.h>
#include <picojson.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace EngineProductTest;
using namespace VSTGUI;

namespace {

class GuiEditorHostState : public EngineWindowTest {
protected:
    void SetUp() override {
        EngineWindowTest::SetUp();
        if (IsSkipped()) return;
        copyFolderContent();
        // The samples too: without them a sampler's load has nothing to
        // wait for.
        ASSERT_EQ(TestSupport::runProcess({TestSupport::binaryDir() + "/bin/sample-gen", mainContent()}).exitCode, 0);
    }

    static int indexOf(AEffect* e, const char* id) {
        return engineOf(e)->getProject()->getParameters().findParameterById(id);
    }
    // The value the editor's control of the parameter (not its value text)
    // shows; -1 without one.
    static float controlValue(Vyk::EngineEditor* editor, int index) {
        UIContext::Guard ui;
        for (CControl* c : editor->getFrontEndEditor()->getUI()->getBoundControls(index))
            if (!dynamic_cast<Corvane::CustomParameterDisplayer*>(c)) return c->getValue();
        return -1.0f;
    }
    // The text of the loaded preset's row of the PAGES list (the row marked
    // as selected), or "" when none is.
    static std::string loadedRow(AEffect* e) {
        UIContext::Guard ui;
        return engineOf(e)->run(
            "var rows = window.getControls('tabsListRow'), shown = '';"
            "for (var i = 0; i < rows.length; i++)"
            "  if (rows[i].variant === 'selected')"
            "    shown = window.getControls('tabsListRowText')[i].text;"
            "shown",
            true);
    }
    // A click on the loaded preset's row, sent to the editor's window, and
    // done with once the editor has read an event after it.
    void clickLoadedRow(Vyk::EngineEditor* editor) {
        CPoint at;
        Window child = 0;
        {
            UIContext::Guard ui;
            child = Window(editor->getFrame()->getPlatformFrame()->nativeWindow());
            for (Corvane::CustomPanelItem* row : editor->getFrontEndEditor()->getUI()->findControls("tabsListRow"))
                if (row->getVariant() == "selected") at = row->itemView()->getVisibleViewSize().getCenter();
        }
        ASSERT_NE(at, CPoint()) << "no row is marked loaded";
        xDisplay->pointer(child, ButtonPress, int(at.x), int(at.y), 0, eventTime += 1000);
        xDisplay->pointer(child, ButtonRelease, int(at.x), int(at.y), Button1Mask, eventTime += 50);
        const CPoint away(2, 2 + (eventTime / 1000) % 2);
        xDisplay->pointer(child, MotionNotify, int(away.x), int(away.y), 0, eventTime += 50);
        EXPECT_TRUE(pumpUntil([&] { return editor->getFrame()->getCurrentMouseLocation() == away; }));
    }

    // A click on row `index` of the PAGES list, as clickLoadedRow.
    void clickRow(Vyk::EngineEditor* editor, size_t index) {
        CPoint at;
        Window child = 0;
        {
            UIContext::Guard ui;
            child = Window(editor->getFrame()->getPlatformFrame()->nativeWindow());
            const auto rows = editor->getFrontEndEditor()->getUI()->findControls("tabsListRow");
            if (index < rows.size()) at = rows[index]->itemView()->getVisibleViewSize().getCenter();
        }
        ASSERT_NE(at, CPoint()) << "no row " << index;
        xDisplay->pointer(child, ButtonPress, int(at.x), int(at.y), 0, eventTime += 1000);
        xDisplay->pointer(child, ButtonRelease, int(at.x), int(at.y), Button1Mask, eventTime += 50);
        const CPoint away(2, 2 + (eventTime / 1000) % 2);
        xDisplay->pointer(child, MotionNotify, int(away.x), int(away.y), 0, eventTime += 50);
        EXPECT_TRUE(pumpUntil([&] { return editor->getFrame()->getCurrentMouseLocation() == away; }));
    }
    // Whether the instance says its sound is edited, as the editor reads it.
    static bool presetEdited(AEffect* e) { return evalIn(e, "plugin.presetEdited") == "true"; }

    Time eventTime = 0;
};

// The samplers' loading thread held (it begins no load), as a slow disk
// would hold it; resumed by release(), and whatever the test's end.
struct HeldSampleLoader {
    HeldSampleLoader() { Vyk::MultiSampleLoader::instance().pause(true); }
    ~HeldSampleLoader() { release(); }
    void release() { Vyk::MultiSampleLoader::instance().pause(false); }
};

// With the editor open, a suspend and a new rate or block size build the
// instrument that plays again, and the editor answers that at the next
// tick (its scripts hear whenPresetChanged, its controls are shown again).
// Meanwhile a preset whose samples are still on their way is chosen, and
// values are set on it: at the tick the values stay, in what the host
// reads, in the editor's controls, in the state saved and in the preset
// once its content is in, and a new instance given that state has them.
TEST_F(GuiEditorHostState, ValuesSetOnALoadThatWaitsStayThroughTheEditorsAnswerToANewFormat) {
    struct Change {
        const char* what;
        float rate;
        int frames;
    };
    const Change changes[] = {{"a new rate", 96000.0f, 512}, {"a new block size", 48000.0f, 256}};
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        AEffect* e = create();
        start(e);
        Vyk::EngineVst* engine = engineOf(e);
        requestPreset(engine, "Poly Pad.vykp");
        render(e, 4, 512);
        Window host = 0;
        Vyk::EngineEditor* editor = nullptr;
        openEditorIn(e, host, editor);
        if (IsSkipped() || HasFatalFailure()) return;
        const int volume = indexOf(e, "masterVolume"), sustain = indexOf(e, "sustain");
        ASSERT_GE(volume, 0);
        ASSERT_GE(sustain, 0);

        dispatch(e, effMainsChanged, 0, 0);
        dispatch(e, effSetSampleRate, 0, 0, nullptr, change.rate);
        dispatch(e, effSetBlockSize, 0, change.frames);
        HeldSampleLoader held;
        {
            UIContext::Guard ui;
            Vyk::PluginEvents::PresetLocation location(engine->getProject()->getMainContent(), "Sampled Pad.vykp");
            engine->getPluginEvents()->loadInstrumentState.notify(nullptr, location);
        }
        ASSERT_TRUE(engine->isLoadWaitingForContent());
        e->setParameter(e, volume, 0.3f);
        e->setParameter(e, sustain, 0.636f);
        const float volumeSet = e->getParameter(e, volume), sustainSet = e->getParameter(e, sustain);
        EXPECT_NEAR(volumeSet, 0.3f, 1e-6f);
        EXPECT_NEAR(sustainSet, 0.636f, 1e-6f);

        // The editor's answer, and its idle.
        clock.advance(100);
        dispatch(e, effEditIdle);
        ASSERT_TRUE(engine->isLoadWaitingForContent()) << "the load waits through the editor's answer";
        EXPECT_EQ(e->getParameter(e, volume), volumeSet);
        EXPECT_EQ(e->getParameter(e, sustain), sustainSet);
        EXPECT_EQ(controlValue(editor, volume), volumeSet) << "the editor's fader";
        EXPECT_EQ(controlValue(editor, sustain), sustainSet) << "the editor's knob";

        held.release();
        {
            UIContext::Guard ui;
            engine->finishLoadWaitingForContent();
        }
        clock.advance(100);
        dispatch(e, effEditIdle);
        EXPECT_EQ(engine->getCurrentInstrument()->getProgramName(), "Sampled Pad");
        EXPECT_EQ(e->getParameter(e, volume), volumeSet);
        EXPECT_EQ(e->getParameter(e, sustain), sustainSet);
        const std::string saved = chunkOf(e);
        dispatch(e, effEditClose);
        XDestroyWindow(x, host);
        XSync(x, False);
        close(e);

        AEffect* restored = create();
        start(restored);
        setChunk(restored, saved);
        {
            UIContext::Guard ui;
            engineOf(restored)->finishLoadWaitingForContent();
        }
        EXPECT_EQ(restored->getParameter(restored, volume), volumeSet) << "the state saved";
        EXPECT_EQ(restored->getParameter(restored, sustain), sustainSet) << "the state saved";
        close(restored);
    }
}

// On every preset of the content: the host saves the session unedited,
// with a value changed, and with the sound changed in a way no parameter
// shows (as the editor marks a controller learnt or a sample dropped); a
// new instance is given each state, the first before its editor opens, the
// others with it open. The loaded preset's row reads "NAME (EDITED)"
// exactly when the state was edited, and a click on it then asks ("NAME:
// CLICK AGAIN TO DROP THE EDITS") and keeps the edits; an unedited one
// loads again at once, without asking. A suspend with a new rate, which
// builds the instrument's modules again, leaves the mark as it was.
TEST_F(GuiEditorHostState, ARestoredSessionIsMarkedEditedAndAsksBeforeAClickDropsItOnEveryPreset) {
    std::vector<std::string> presets;
    for (const auto& entry : std::filesystem::directory_iterator(mainContent() + "/presets"))
        presets.push_back(entry.path().stem().string());
    std::sort(presets.begin(), presets.end());
    ASSERT_EQ(presets.size(), 17u);
    for (const std::string& preset : presets) {
        SCOPED_TRACE(preset);
        std::string name = preset;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });

        // The sessions, as the host saved them.
        struct Session {
            const char* what;
            std::string state;
            bool edited;
        };
        std::vector<Session> sessions;
        AEffect* saving = create();
        start(saving);
        requestPreset(engineOf(saving), preset + ".vykp");
        const int volume = indexOf(saving, "masterVolume");
        const float loaded = saving->getParameter(saving, volume);
        const float edited = loaded > 0.5f ? loaded - 0.25f : loaded + 0.25f;
        sessions.push_back({"unedited", chunkOf(saving), false});
        saving->setParameter(saving, volume, edited);
        sessions.push_back({"a value changed", chunkOf(saving), true});
        saving->setParameter(saving, volume, loaded);
        EXPECT_EQ(chunkOf(saving), sessions[0].state) << "the value set back";
        evalIn(saving, "plugin.markPresetEdited()");
        sessions.push_back({"edited otherwise", chunkOf(saving), true});
        close(saving);

        AEffect* e = create();
        start(e);
        Vyk::EngineVst* engine = engineOf(e);
        Window host = 0;
        Vyk::EngineEditor* editor = nullptr;
        // The edited session first, restored before the editor opens: a
        // session reopened.
        std::rotate(sessions.begin(), sessions.begin() + 1, sessions.end());
        for (const Session& session : sessions) {
            SCOPED_TRACE(session.what);
            setChunk(e, session.state);
            {
                UIContext::Guard ui;
                engine->finishLoadWaitingForContent();
            }
            if (!editor) {
                openEditorIn(e, host, editor);
                if (IsSkipped() || HasFatalFailure()) return;
            }
            const std::string shown = session.edited ? name + " (EDITED)" : name;
            EXPECT_TRUE(pumpUntil([&] { return loadedRow(e) == shown; })) << loadedRow(e);
            if (session.edited && std::string(session.what) == "a value changed") {
                dispatch(e, effMainsChanged, 0, 0);
                dispatch(e, effSetSampleRate, 0, 0, nullptr, 96000.0f);
                dispatch(e, effMainsChanged, 0, 1);
                {
                    UIContext::Guard ui;
                    engine->finishLoadWaitingForContent();
                }
                clock.advance(200);
                EXPECT_TRUE(pumpUntil([&] { return loadedRow(e) == shown; })) << "at a new rate: " << loadedRow(e);
                dispatch(e, effMainsChanged, 0, 0);
                dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
                dispatch(e, effMainsChanged, 0, 1);
            }
            const std::string before = chunkOf(e);
            clickLoadedRow(editor);
            if (HasFatalFailure()) return;
            if (session.edited) {
                EXPECT_TRUE(pumpUntil([&] { return loadedRow(e) == name + ": CLICK AGAIN TO DROP THE EDITS"; }))
                    << loadedRow(e);
                EXPECT_EQ(chunkOf(e), before) << "the edits stay";
            } else {
                clock.advance(100);
                EXPECT_EQ(loadedRow(e), name) << "no question";
            }
        }
        dispatch(e, effEditClose);
        XDestroyWindow(x, host);
        XSync(x, False);
        close(e);
    }
}

// A session saved by a build that wrote no "editedOtherwise" flag (its
// states are otherwise those of this build) whose only edit is the
// controller a MIDI CC modulator follows, learnt: no host parameter shows
// it, yet it opens marked edited, and a click on its row asks before it
// drops the controller learnt.
TEST_F(GuiEditorHostState, AnOlderBuildsSessionWhoseOnlyEditIsALearntControllerIsMarkedAndAsks) {
    AEffect* saving = create();
    start(saving);
    requestPreset(engineOf(saving), "CC74 Sweep.vykp");
    const std::string unedited = chunkOf(saving);
    EXPECT_EQ(evalIn(saving,
                     "var uids = plugin.findModules('*'), learnt = 0;"
                     "for (var i = 0; i < uids.length; i++) {"
                     "  var m = plugin.getModule(uids[i]);"
                     "  if (m && m.pluginKey === 'nCC') { m.setParameter(10, 1 / 127); learnt++; }"
                     "}"
                     "learnt"),
              "1");
    const std::string saved = chunkOf(saving);
    close(saving);
    ASSERT_NE(saved, unedited);
    ASSERT_EQ(saved.find("editedOtherwise"), std::string::npos) << "saved as the older build saves it";

    AEffect* e = create();
    start(e);
    Vyk::EngineVst* engine = engineOf(e);
    for (const std::string& state : {unedited, saved}) {
        const bool edited = state == saved;
        SCOPED_TRACE(edited ? "the controller learnt" : "unedited");
        setChunk(e, state);
        {
            UIContext::Guard ui;
            engine->finishLoadWaitingForContent();
        }
        EXPECT_EQ(presetEdited(e), edited);
    }
    Window host = 0;
    Vyk::EngineEditor* editor = nullptr;
    openEditorIn(e, host, editor);
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_TRUE(pumpUntil([&] { return loadedRow(e) == "CC74 SWEEP (EDITED)"; })) << loadedRow(e);
    clickLoadedRow(editor);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(pumpUntil([&] { return loadedRow(e) == "CC74 SWEEP: CLICK AGAIN TO DROP THE EDITS"; }))
        << loadedRow(e);
    // The controller learnt stays, and the mark travels with the next save.
    picojson::value kept;
    ASSERT_TRUE(picojson::parse(kept, chunkOf(e)).empty());
    EXPECT_EQ(kept.get("editedOtherwise"), picojson::value(true));
    kept.get<picojson::object>().erase("editedOtherwise");
    picojson::value given;
    ASSERT_TRUE(picojson::parse(given, saved).empty());
    EXPECT_EQ(kept, given);
    dispatch(e, effEditClose);
    XDestroyWindow(x, host);
    XSync(x, False);
    close(e);
}

// A state named after no preset of the content (a user preset, a name given
// by hand) was made from itself: unedited as restored, edited once a value
// moves or when its flag says so; no row of the list is its preset, so none
// is marked, and a click on a row, even that of the preset the state was
// made from, loads that row's preset at once, as from any other sound.
TEST_F(GuiEditorHostState, AStateNamedAfterNoPresetIsMadeFromItselfAndMarksNoRow) {
    AEffect* saving = create();
    start(saving);
    requestPreset(engineOf(saving), "Poly Pad.vykp");
    const int volume = indexOf(saving, "masterVolume");
    ASSERT_GE(volume, 0);
    const float volumeOfPolyPad = saving->getParameter(saving, volume);
    ASSERT_NE(volumeOfPolyPad, 0.2f);
    saving->setParameter(saving, volume, 0.2f);
    const auto renamed = [](const std::string& text) {
        picojson::value state;
        EXPECT_TRUE(picojson::parse(state, text).empty());
        state.get<picojson::object>()["programName"] = picojson::value("My Own Pad");
        return state.serialize();
    };
    const std::string plain = renamed(chunkOf(saving));
    evalIn(saving, "plugin.markPresetEdited()");
    const std::string flagged = renamed(chunkOf(saving));
    close(saving);
    ASSERT_NE(flagged.find("\"editedOtherwise\":true"), std::string::npos);

    AEffect* e = create();
    start(e);
    Vyk::EngineVst* engine = engineOf(e);
    Window host = 0;
    Vyk::EngineEditor* editor = nullptr;
    openEditorIn(e, host, editor);
    if (IsSkipped() || HasFatalFailure()) return;
    for (const std::string& state : {plain, flagged}) {
        const bool saysEdited = state == flagged;
        SCOPED_TRACE(saysEdited ? "flagged" : "plain");
        setChunk(e, state);
        {
            UIContext::Guard ui;
            engine->finishLoadWaitingForContent();
        }
        ASSERT_EQ(engine->getCurrentInstrument()->getProgramName(), "My Own Pad");
        EXPECT_EQ(e->getParameter(e, volume), 0.2f);
        EXPECT_EQ(presetEdited(e), saysEdited) << "as restored";
        e->setParameter(e, volume, 0.4f);
        EXPECT_TRUE(presetEdited(e)) << "a value moved";
        e->setParameter(e, volume, 0.2f);
        EXPECT_EQ(presetEdited(e), saysEdited) << "the value set back";
        clock.advance(100);
        EXPECT_TRUE(pumpUntil([&] { return loadedRow(e).empty(); })) << "no row is marked: " << loadedRow(e);
        // The row of the preset the state was made from (in sight: it was
        // the last loaded) is another preset's now: one click loads it.
        std::string index;
        {
            UIContext::Guard ui;
            index = engine->run("var texts = window.getControls('tabsListRowText'), found = -1;"
                                "for (var i = 0; i < texts.length; i++) if (texts[i].text === 'POLY PAD') found = i;"
                                "found",
                                true);
        }
        ASSERT_NE(index, "-1");
        clickRow(editor, std::stoul(index));
        if (HasFatalFailure()) return;
        EXPECT_TRUE(pumpUntil([&] { return loadedRow(e) == "POLY PAD"; })) << loadedRow(e);
        EXPECT_EQ(e->getParameter(e, volume), volumeOfPolyPad);
    }
    dispatch(e, effEditClose);
    XDestroyWindow(x, host);
    XSync(x, False);
    close(e);
}

// The question answers the click that raised it only. Asked, it is
// withdrawn by a new edit (a value the host sets; a control dragged with
// the pointer; a change no parameter shows, as a sample dropped or a
// controller learnt tells it) and after 4 s of the editor's timer (it
// stands at 3.8 s); the row then reads "(EDITED)" again, the edits kept,
// and the next click asks again.
TEST_F(GuiEditorHostState, TheQuestionIsWithdrawnByANewEditAndAfterAFewSeconds) {
    AEffect* e = create();
    start(e);
    Vyk::EngineVst* engine = engineOf(e);
    requestPreset(engine, "Poly Pad.vykp");
    Window host = 0;
    Vyk::EngineEditor* editor = nullptr;
    openEditorIn(e, host, editor);
    if (IsSkipped() || HasFatalFailure()) return;
    const int volume = indexOf(e, "masterVolume");
    ASSERT_GE(volume, 0);
    e->setParameter(e, volume, 0.2f);
    const std::string edited = "POLY PAD (EDITED)", asking = "POLY PAD: CLICK AGAIN TO DROP THE EDITS";
    EXPECT_TRUE(pumpUntil([&] { return loadedRow(e) == edited; })) << loadedRow(e);

    struct Withdrawal {
        const char* what;
        std::function<void()> act;
        // By when, on the editor's timer: the edits' well before the time's.
        int64_t withinMs;
    };
    float value = 0.2f;
    const Withdrawal withdrawals[] = {
        {"a value the host sets", [&] { e->setParameter(e, volume, value += 0.1f); }, 1000},
        {"a control dragged",
         [&] {
             CRect at;
             Window child = 0;
             {
                 UIContext::Guard ui;
                 child = Window(editor->getFrame()->getPlatformFrame()->nativeWindow());
                 for (CControl* c : editor->getFrontEndEditor()->getUI()->getBoundControls(volume))
                     if (!dynamic_cast<Corvane::CustomParameterDisplayer*>(c)) at = c->getVisibleViewSize();
             }
             ASSERT_FALSE(at.isEmpty()) << "no control of the volume";
             const CPoint c = at.getCenter();
             xDisplay->pointer(child, ButtonPress, int(c.x), int(c.y), 0, eventTime += 1000);
             for (int step = 1; step <= 3; ++step)
                 xDisplay->pointer(child, MotionNotify, int(c.x), int(c.y) - 8 * step, Button1Mask, eventTime += 20);
             xDisplay->pointer(child, ButtonRelease, int(c.x), int(c.y) - 24, Button1Mask, eventTime += 20);
             EXPECT_TRUE(pumpUntil([&] { return e->getParameter(e, volume) != value; })) << "the drag moves it";
             value = e->getParameter(e, volume);
         },
         1000},
        {"a change no parameter shows", [&] { evalIn(e, "soundEdited()"); }, 1000},
        {"4 s",
         [&] {
             clock.advance(3800);
             EXPECT_EQ(loadedRow(e), asking) << "at 3.8 s";
             clock.advance(300);
         },
         4200},
    };
    for (const Withdrawal& withdrawal : withdrawals) {
        SCOPED_TRACE(withdrawal.what);
        clickLoadedRow(editor);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(pumpUntil([&] { return loadedRow(e) == asking; })) << loadedRow(e);
        const int64_t asked = clock.nowMs();
        withdrawal.act();
        if (HasFatalFailure()) return;
        pumpUntil([&] { return loadedRow(e) == edited || clock.nowMs() - asked >= withdrawal.withinMs; });
        ASSERT_EQ(loadedRow(e), edited) << "after " << clock.nowMs() - asked << " ms";
        EXPECT_EQ(e->getParameter(e, volume), value) << "the edits stay";
    }
    clickLoadedRow(editor);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(pumpUntil([&] { return loadedRow(e) == asking; })) << "a later click asks again: " << loadedRow(e);
    EXPECT_EQ(e->getParameter(e, volume), value);
    dispatch(e, effEditClose);
    XDestroyWindow(x, host);
    XSync(x, False);
    close(e);
}

}  // namespace
