// The editor's on-screen keyboard, drum pads and wheels on real instances:
// mouse events go through the editor's offscreen frame, notes and wheel moves
// reach the host's MIDI output and the instrument's sound at the next block,
// and what the host plays comes back to the items at the editor's idle.
#include "EngineFixture.h"

#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"
#include "src/products/vykEngine/ui/mainKeyboard/CustomKeyboard.h"
#include "src/products/vykEngine/ui/mainKeyboard/CustomMidiKey.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomPad.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomWheels.h"

#include "platform/vstgui/cframe.h"
#include "support/GoldenImage.h"
#include "platform/vstgui/uicontext.h"

#include <Poco/Delegate.h>

#include <cmath>
#include <string>
#include <vector>

using namespace EngineProductTest;
using MidiOut = Host::MidiOut;

namespace {

// Items of the test editor (the content's images, a keyboard from C2 on).
const char* const kTestSkin = R"(
keys.firstNote = 36
keys.numKeys = 37
keys.position = (10, 300)
keys.whiteKey.backgroundBitmap = images/white-key.png
keys.whiteKey.hasHover = false
keys.blackKey.backgroundBitmap = images/black-key.png
keys.blackKey.hasHover = false
radioKeys.firstNote = 60
radioKeys.numKeys = 12
radioKeys.position = (300, 300)
radioKeys.whiteKey.backgroundBitmap = images/white-key.png
radioKeys.whiteKey.radioGroup = played
radioKeys.blackKey.backgroundBitmap = images/black-key.png
radioKeys.blackKey.radioGroup = played
pad.backgroundBitmap = images/pad.png
pad.position = (500, 20)
pad.lit = images/pad-lit.png
wheel.size = 40x40
)";

// The tests depend on these globals: eval reads `log` back. Both pads are built from the "pad"
// skin entry and both wheels from "wheel", so item tells them apart by index or type. Pad 0 has
// note 38, an active face and callbacks; pad 1, plainPad, is given none of these.
const char* const kTestScript = R"(
    var log = [];
    var keys, radioKeys, pad, plainPad, mod, bend;
    function main() {
        keys = new Keyboard("keys");
        window.addView(keys);
        keys.whenNoteOn = function(n) { log.push("on " + n); };
        keys.whenNoteOff = function(n) { log.push("off " + n); };
        radioKeys = new Keyboard("radioKeys");
        window.addView(radioKeys);
        pad = new Pad("pad");
        window.addView(pad);
        pad.note = 38;
        pad.activeBackground = "lit";
        pad.internalPad = "snare";
        var events = ["whenSet", "whenUnset", "whenTriggered", "whenReleased", "whenPadLearned"];
        events.forEach(function(e) { pad[e] = function() { log.push(e); }; });
        plainPad = new Pad("pad");
        window.addView(plainPad);
        plainPad.x = 560;
        plainPad.y = 20;
        mod = new Modwheel("wheel");
        window.addView(mod);
        mod.x = 600; mod.y = 100;
        bend = new Pitchwheel("wheel");
        window.addView(bend);
        bend.x = 650; bend.y = 100;
    }
)";

// `to` is clamped to the buffer, and a range that is empty or wholly past the end gives 0, so it
// reads as silence rather than as an error.
double rms(const std::vector<float>& samples, size_t from, size_t to) {
    double sum = 0;
    to = std::min(to, samples.size());
    if (to <= from) return 0;
    for (size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}

// The helpers have an order: useTestEditor, if wanted, rewrites content files before startInstance
// creates the effect, and openEditor needs the engine that startInstance sets. `frame` and `ui`
// can be used only between openEditor and closeEditor. Helpers that touch views take the UI guard
// themselves.
class KeyboardItemsTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Only the content is put in place here. No instance is made, so that a test can still
        // change the content's files first.
        copyFolderContent();
    }
    void TearDown() override {
        // A test that stops at a failed ASSERT may leave its editor open, so the editor's close
        // goes out before the effect's. Both come before the base class tears down the host side.
        // A test that never started an instance has nothing to close.
        if (effect) {
            dispatch(effect, effEditClose);
            close(effect);
        }
        EngineTest::TearDown();
    }
    // The test editor in place of the content's own.
    void useTestEditor() {
        // The whole script folder goes, so that none of the content's own scripts remains beside
        // the test's main.js.
        std::filesystem::remove_all(mainContent() + "/ui/scripts");
        writeMain({{"ui/scripts/main.js", kTestScript}, {"ui/keyboardItemsTest.properties", kTestSkin}});
    }
    void startInstance() {
        effect = create();
        start(effect);
        engine = engineOf(effect);
    }
    // This returns void because gtest's ASSERT macros need it. The platform type is set before
    // effEditOpen, and the frame and UI are fetched only after it, once the editor is open.
    void openEditor() {
        auto* editor = dynamic_cast<Vyk::EngineEditor*>(engine->getEditor());
        ASSERT_NE(editor, nullptr);
        editor->setPlatformType(VSTGUI::PlatformType::kOffscreen);
        ASSERT_NE(dispatch(effect, effEditOpen), 0);
        frame = editor->getFrame();
        ASSERT_NE(frame, nullptr);
        ui = editor->getFrontEndEditor()->getUI();
        ASSERT_NE(ui, nullptr);
    }
    void closeEditor() {
        dispatch(effect, effEditClose);
        // Cleared because a later openEditor fetches both anew; nothing may go through the old
        // pointers in between.
        frame = nullptr;
        ui = nullptr;
    }
    // `index` counts only the items of that name that cast to T. For item<CustomPad>("pad", 1) the
    // first pad lowers index from 1 to 0 and the second is returned. Too few matches give null,
    // which callers check.
    template <class T>
    T* item(const std::string& name, size_t index = 0) {
        VSTGUI::UIContext::Guard guard;
        for (Corvane::CustomPanelItem* found : ui->findControls(name))
            if (auto* typed = dynamic_cast<T*>(found))
                if (index-- == 0) return typed;
        return nullptr;
    }
    // The result comes back as text, so tests compare with "true" or "3" rather than with typed
    // values.
    std::string eval(const std::string& code) {
        VSTGUI::UIContext::Guard guard;
        return engine->run(code, true);
    }
    void idle() { dispatch(effect, effEditIdle); }
    // The middle of a note's key, in the frame.
    VSTGUI::CPoint keyPoint(Vyk::CustomKeyboard* keyboard, int note) {
        VSTGUI::UIContext::Guard guard;
        VSTGUI::CControl* key = keyboard->getKey(note);
        EXPECT_NE(key, nullptr) << note;
        // A function that returns a value cannot use ASSERT, so a missing key is reported by the
        // EXPECT above and the caller goes on with a negative point.
        if (!key) return VSTGUI::CPoint(-1, -1);
        VSTGUI::CRect r = key->getViewSize();
        // Low on white keys, below their black neighbours.
        VSTGUI::CPoint p(r.left + r.getWidth() / 2, r.top + r.getHeight() * 0.85);
        return key->localToFrame(p);
    }
    VSTGUI::CPoint centre(VSTGUI::CView* view) {
        VSTGUI::UIContext::Guard guard;
        VSTGUI::CRect r = view->getViewSize();
        VSTGUI::CPoint p(r.left + r.getWidth() / 2, r.top + r.getHeight() / 2);
        return view->localToFrame(p);
    }
    // Kind 0 presses, 1 moves and any other value releases. The left button is the default for
    // moves too, which makes a move after a press a drag. The point is in frame coordinates, as
    // keyPoint and centre give them.
    VSTGUI::CMouseEventResult mouse(int kind, VSTGUI::CPoint p, int32_t buttons = VSTGUI::kLButton) {
        VSTGUI::UIContext::Guard guard;
        VSTGUI::CButtonState state(buttons);
        if (kind == 0) return frame->onMouseDown(p, state);
        if (kind == 1) return frame->onMouseMoved(p, state);
        return frame->onMouseUp(p, state);
    }
    float keyValue(Vyk::CustomKeyboard* keyboard, int note) {
        VSTGUI::UIContext::Guard guard;
        VSTGUI::CControl* key = keyboard->getKey(note);
        // A missing key gives -1, which no test can mistake for a key that is up (0) or down (1).
        return key ? key->getValue() : -1.f;
    }
    // Renders blocks of 512 frames; returns the first output channel.
    std::vector<float> play(int blocks, const std::vector<Midi>& midi = {}) {
        // The sample count is blocks times 512: play(8) gives 4096 samples. Rendering is also what
        // carries clicked notes and wheel moves to the host, so tests call it before they look at
        // the MIDI output.
        return render(effect, blocks, 512, nullptr, midi)[0];
    }
    std::vector<MidiOut> notesOut() {
        std::vector<MidiOut> notes;
        // The list covers everything since the last clearMidiOut, not just the last block. Only
        // status 0x90 is kept, on whichever channel; the keyboard's releases appear in it as
        // velocity 0, while controller and bend messages are dropped.
        for (const MidiOut& m : host.midiOut())
            if ((m.status & 0xF0) == 0x90) notes.push_back(m);
        return notes;
    }

    // The effect is the only one the fixture closes. The engine, frame and UI pointers are
    // borrowed from it.
    AEffect* effect = nullptr;
    Vyk::EngineVst* engine = nullptr;
    VSTGUI::CFrame* frame = nullptr;
    Vyk::VykFrontEndPluginUI* ui = nullptr;
};

// ---- Keyboard -------------------------------------------------------------------------------

TEST_F(KeyboardItemsTest, AClickOnMiddleCPlaysItThroughTheEditorMidiPath) {
    useTestEditor();
    startInstance();
    openEditor();
    auto* keys = item<Vyk::CustomKeyboard>("keys");
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(keys->getNumKeys(), 37);
    play(2);
    // Whatever the first blocks sent is dropped, so that the exact lists below hold the click's
    // messages alone.
    host.clearMidiOut();
    const VSTGUI::CPoint c = keyPoint(keys, 60);
    EXPECT_EQ(mouse(0, c), VSTGUI::kMouseEventHandled);
    // The key shows down as soon as the mouse event returns, before any block has been rendered.
    EXPECT_EQ(keyValue(keys, 60), 1.f);
    const std::vector<float> held = play(8);
    EXPECT_EQ(notesOut(), (std::vector<MidiOut>{{0x90, 60, 100}}));
    // The first of the eight blocks is left out, so the level is taken over samples 512 to 4096.
    EXPECT_GT(rms(held, 512, held.size()), 1e-3) << "the instrument plays the clicked note";
    mouse(2, c);
    EXPECT_EQ(keyValue(keys, 60), 0.f);
    // 400 blocks are 204800 samples, which leaves the instrument time to fade; only the last 512
    // are held to silence.
    const std::vector<float> after = play(400);
    EXPECT_EQ(notesOut(), (std::vector<MidiOut>{{0x90, 60, 100}, {0x90, 60, 0}}));
    EXPECT_LT(rms(after, after.size() - 512, after.size()), 1e-5) << "the note ends";
}

TEST_F(KeyboardItemsTest, ADragMovesTheNoteFromKeyToKey) {
    useTestEditor();
    startInstance();
    openEditor();
    auto* keys = item<Vyk::CustomKeyboard>("keys");
    ASSERT_NE(keys, nullptr);
    play(1);
    host.clearMidiOut();
    mouse(0, keyPoint(keys, 60));
    // Leaving a key ends its note before the next one starts, hence {60, 0} ahead of {62, 100} in
    // the list below.
    mouse(1, keyPoint(keys, 62));
    EXPECT_EQ(keyValue(keys, 60), 0.f);
    EXPECT_EQ(keyValue(keys, 62), 1.f);
    mouse(1, keyPoint(keys, 64));
    mouse(2, keyPoint(keys, 64));
    play(1);
    // One block carries all six messages, in the order of the mouse events. The release on 64 adds
    // only its own end, as the drag had already ended 60 and 62.
    EXPECT_EQ(notesOut(), (std::vector<MidiOut>{{0x90, 60, 100},
                                                {0x90, 60, 0},
                                                {0x90, 62, 100},
                                                {0x90, 62, 0},
                                                {0x90, 64, 100},
                                                {0x90, 64, 0}}));
}

TEST_F(KeyboardItemsTest, NotesLeftSoundingEndWhenTheEditorCloses) {
    useTestEditor();
    startInstance();
    openEditor();
    auto* keys = item<Vyk::CustomKeyboard>("keys");
    auto* radioKeys = item<Vyk::CustomKeyboard>("radioKeys");
    ASSERT_TRUE(keys && radioKeys);
    play(1);
    host.clearMidiOut();
    // A key latched with Shift stays down and sounding after the release.
    mouse(0, keyPoint(keys, 48), VSTGUI::kLButton | VSTGUI::kShift);
    mouse(2, keyPoint(keys, 48), VSTGUI::kLButton | VSTGUI::kShift);
    EXPECT_EQ(keyValue(keys, 48), 1.f);
    // Keys of a radio group stay down after the release; the next one of the
    // group switches the first off, which ends its note.
    mouse(0, keyPoint(radioKeys, 60));
    mouse(2, keyPoint(radioKeys, 60));
    mouse(0, keyPoint(radioKeys, 62));
    mouse(2, keyPoint(radioKeys, 62));
    EXPECT_EQ(keyValue(radioKeys, 60), 0.f);
    EXPECT_EQ(keyValue(radioKeys, 62), 1.f);
    const std::vector<float> held = play(8);
    // Here 62 starts before 60 ends, the reverse of a drag, because the radio group switches the
    // old key off only as a result of the new one going down. Notes 48 and 62 have no end yet.
    EXPECT_EQ(notesOut(), (std::vector<MidiOut>{{0x90, 48, 100}, {0x90, 60, 100}, {0x90, 62, 100}, {0x90, 60, 0}}));
    EXPECT_GT(rms(held, 512, held.size()), 1e-3);

    closeEditor();
    const std::vector<float> after = play(400);
    const std::vector<MidiOut> notes = notesOut();
    // An ASSERT, since the next check steps four entries into the list. Four messages came before
    // the close and two come from it.
    ASSERT_EQ(notes.size(), 6u);
    // Only the notes still sounding are ended. Note 60 is absent because the radio group had
    // already ended it.
    EXPECT_EQ(std::vector<MidiOut>(notes.begin() + 4, notes.end()),
              (std::vector<MidiOut>{{0x90, 48, 0}, {0x90, 62, 0}}));
    EXPECT_LT(rms(after, after.size() - 512, after.size()), 1e-5) << "the output decays to silence";
    // Nothing is left to end at the next close.
    openEditor();
    closeEditor();
    play(1);
    EXPECT_EQ(notesOut().size(), 6u);
}

TEST_F(KeyboardItemsTest, KeysAndCallbacksFollowTheInstrumentsNotes) {
    useTestEditor();
    startInstance();
    openEditor();
    auto* keys = item<Vyk::CustomKeyboard>("keys");
    ASSERT_NE(keys, nullptr);
    idle();
    // Notifications off: the keys follow, no callback runs.
    play(1, {{0x90, 50, 90, 0}});
    idle();
    EXPECT_EQ(keyValue(keys, 50), 1.f);
    // The script set whenNoteOn on this keyboard, so the empty log shows that notifyNotes, not the
    // lack of a callback, kept it quiet.
    EXPECT_EQ(eval("log.join()"), "");
    play(1, {{0x80, 50, 0, 0}});
    idle();
    EXPECT_EQ(keyValue(keys, 50), 0.f);

    eval("keys.notifyNotes = true");
    EXPECT_EQ(eval("keys.notifyNotes"), "true");
    play(1, {{0x90, 60, 100, 0}});
    idle();
    EXPECT_EQ(eval("log.join()"), "on 60");
    play(1, {{0x90, 64, 100, 0}});
    idle();
    // A changed state reports each note it holds, not just the new one. Starting 64 while 60 is
    // held therefore adds both "on 60" and "on 64" to the earlier "on 60".
    EXPECT_EQ(eval("log.join()"), "on 60,on 60,on 64");
    EXPECT_EQ(keyValue(keys, 60), 1.f);
    EXPECT_EQ(keyValue(keys, 64), 1.f);
    // Nothing new: no state, no callback.
    idle();
    EXPECT_EQ(eval("log.length"), "3");
    // A note without a key still calls back; a released one calls whenNoteOff.
    eval("log = []");
    play(1, {{0x90, 10, 100, 0}, {0x80, 60, 0, 0}});
    idle();
    // Both events fall in one state. The release is reported first, then the held notes in rising
    // order, with 64 reported again although it did not change.
    EXPECT_EQ(eval("log.join()"), "off 60,on 10,on 64");
    EXPECT_EQ(keyValue(keys, 60), 0.f);
    // The skin's keyboard has 37 keys from 36, so its notes run from 36 to 72.
    EXPECT_EQ(keys->getKey(10), nullptr);
}

TEST_F(KeyboardItemsTest, WithoutMidiOutputAClickedKeySoundsNothing) {
    useTestEditor();
    std::string description = TestSupport::readFile(mainContent() + "/pluginDescription.json");
    const size_t at = description.find("\"hasMidiOut\":true");
    // The description is edited as plain text, so the setting must be spelled exactly like this.
    // Without the check, a miss would pass npos on to replace.
    ASSERT_NE(at, std::string::npos);
    description.replace(at, std::string("\"hasMidiOut\":true").size(), "\"hasMidiOut\":false");
    // Written before startInstance, so that the instance is created with the changed description.
    writeMain({{"pluginDescription.json", description}});
    startInstance();
    openEditor();
    auto* keys = item<Vyk::CustomKeyboard>("keys");
    ASSERT_NE(keys, nullptr);
    play(1);
    idle();
    mouse(0, keyPoint(keys, 60));
    EXPECT_EQ(keyValue(keys, 60), 1.f) << "shown down while held";
    const std::vector<float> out = play(8);
    EXPECT_LT(rms(out, 0, out.size()), 1e-6);
    EXPECT_TRUE(host.midiOut().empty());
    idle();
    // The engine holds no note 60 here, yet the idle's update must not lift a key that the mouse
    // still holds down.
    EXPECT_EQ(keyValue(keys, 60), 1.f);
    mouse(2, keyPoint(keys, 60));
    EXPECT_EQ(keyValue(keys, 60), 0.f);
}

TEST_F(KeyboardItemsTest, FindPadByNoteAsksTheHub) {
    useTestEditor();
    startInstance();
    openEditor();
    // With no listener on the hub the answer is an empty string.
    EXPECT_EQ(eval("keys.findPadByNote(36)"), "");
    // The query carries the note and a pointer to the string to fill in. Leaving the string alone,
    // as for 37, means that no pad was found.
    struct Answer {
        std::vector<int> asked;
        void on(const void*, const Vyk::PluginEvents::PadByNoteQuery& q) {
            asked.push_back(q.get<0>());
            if (q.get<0>() == 36) *q.get<1>() = "kick";
        }
    } answer;
    auto* hub = engine->getPluginEvents();
    hub->queryPadByNote += Poco::delegate(&answer, &Answer::on);
    EXPECT_EQ(eval("keys.findPadByNote(36)"), "kick");
    EXPECT_EQ(eval("keys.findPadByNote(37)"), "");
    // Notes outside 0 to 127 get the empty answer without reaching the hub, which is why `asked`
    // ends up with only 36 and 37.
    EXPECT_EQ(eval("keys.findPadByNote(-1) + '|' + keys.findPadByNote(200)"), "|");
    // The delegate points at the local `answer`, so it must be removed before the test returns.
    // That is also why the checks since it was added are EXPECTs, which do not leave early.
    hub->queryPadByNote -= Poco::delegate(&answer, &Answer::on);
    EXPECT_EQ(answer.asked, (std::vector<int>{36, 37}));
}

// ---- Pads -----------------------------------------------------------------------------------

TEST_F(KeyboardItemsTest, APadLightsWithItsNoteAndReportsPresses) {
    useTestEditor();
    startInstance();
    openEditor();
    auto* pad = item<Vyk::CustomPad>("pad", 0);
    auto* plain = item<Vyk::CustomPad>("pad", 1);
    ASSERT_TRUE(pad && plain);
    ASSERT_EQ(plain->getNote(), -1);
    ASSERT_NE(pad->getActiveBackground(), nullptr);
    idle();

    // Velocity 64: the active face at 64/127.
    play(1, {{0x90, 38, 64, 0}});
    idle();
    EXPECT_TRUE(pad->isActive());
    EXPECT_FLOAT_EQ(pad->getAlpha(), 64.f / 127.f);
    EXPECT_STREQ(pad->getCurrentVariant(), Corvane::VARIANT_SELECTED);
    {
        // Drawn: the lit face over the plain one at that opacity.
        VSTGUI::UIContext::Guard guard;
        VSTGUI::CPoint middle = pad->itemView()->getViewSize().getCenter();
        pad->itemView()->localToFrame(middle);
        VSTGUI::CBitmap* image = frame->renderToBitmap();
        ASSERT_NE(image, nullptr);
        const VSTGUI::CColor shown = GuiTest::pixel(image, int(middle.x), int(middle.y));
        // The bitmap is the caller's to release. The pixel has been copied by then, so the checks
        // after this can fail without leaking it.
        image->forget();
        const double a = 64.0 / 127.0;
        // Each channel is plain + (lit - plain) * a. With a about 0.504, red comes to 58 + 166 *
        // 0.504, about 142; the margin of 3 leaves room for rounding.
        EXPECT_NEAR(shown.red, 58 + (224 - 58) * a, 3);
        EXPECT_NEAR(shown.green, 52 + (112 - 52) * a, 3);
        EXPECT_NEAR(shown.blue, 66 + (160 - 66) * a, 3);
    }
    EXPECT_FALSE(plain->isActive()) << "note -1 never lights from the engine";
    // Another note changes the state, not the pad.
    play(1, {{0x90, 40, 100, 0}});
    idle();
    play(1, {{0x80, 38, 0, 0}});
    idle();
    EXPECT_FALSE(pad->isActive());
    EXPECT_EQ(pad->getAlpha(), 0.f);
    // One whenTriggered only: unlike the keyboard's callbacks, the pad's is not repeated when note
    // 40 changes the state while 38 is still held.
    EXPECT_EQ(eval("log.join()"), "whenTriggered,whenReleased");

    eval("pad.useAlphaVelocity = false; log = []");
    play(1, {{0x90, 38, 64, 0}});
    idle();
    // Without the velocity option the same velocity of 64 shows the face at full opacity instead
    // of about half.
    EXPECT_EQ(pad->getAlpha(), 1.f);

    // A press while the note is held changes nothing; the state's release
    // ends the press.
    eval("log = []");
    EXPECT_EQ(mouse(0, centre(pad->itemView())), VSTGUI::kMouseEventHandled);
    play(1, {{0x80, 38, 0, 0}});
    idle();
    EXPECT_FALSE(pad->isActive());
    mouse(2, centre(pad->itemView()));
    // There is no whenTriggered, as the note was already on when the press came. The release of
    // the mouse still reports whenUnset, although the pad had gone dark before it.
    EXPECT_EQ(eval("log.join()"), "whenSet,whenReleased,whenUnset");

    // The plain pad lights while pressed; a right press is not handled.
    {
        VSTGUI::UIContext::Guard guard;
        VSTGUI::CPoint inside = plain->itemView()->getViewSize().getCenter();
        // The pad is called directly here, so the result is its own and not the frame's. A left
        // press with the right button also down is refused as well.
        EXPECT_EQ(plain->onMouseDown(inside, VSTGUI::CButtonState(VSTGUI::kRButton)), VSTGUI::kMouseEventNotHandled);
        EXPECT_EQ(plain->onMouseUp(inside, VSTGUI::CButtonState(VSTGUI::kRButton)), VSTGUI::kMouseEventNotHandled);
        EXPECT_EQ(plain->onMouseDown(inside, VSTGUI::CButtonState(VSTGUI::kLButton | VSTGUI::kRButton)),
                  VSTGUI::kMouseEventNotHandled);
    }
    EXPECT_FALSE(plain->isActive());
    EXPECT_EQ(eval("log.join()"), "whenSet,whenReleased,whenUnset") << "no callback for the plain pad";
    mouse(0, centre(plain->itemView()));
    EXPECT_TRUE(plain->isActive());
    EXPECT_EQ(plain->getAlpha(), 1.f);
    mouse(2, centre(plain->itemView()));
    EXPECT_FALSE(plain->isActive());

    // Learned pads: only the pad's own name.
    eval("log = []");
    auto* hub = engine->getPluginEvents();
    {
        VSTGUI::UIContext::Guard guard;
        hub->midiPadLearnedNoteChanged.notify(this, std::string("kick"));
        hub->midiPadLearnedNoteChanged.notify(this, std::string("snare"));
    }
    // Two names were announced but one callback ran: the script gave this pad the internalPad
    // "snare", so "kick" passes it by.
    EXPECT_EQ(eval("log.join()"), "whenPadLearned");
}

TEST_F(KeyboardItemsTest, APadNoteOutsideTheMidiRangeIsNone) {
    useTestEditor();
    startInstance();
    openEditor();
    auto* pad = item<Vyk::CustomPad>("pad", 0);
    ASSERT_NE(pad, nullptr);
    // The values lie on both sides of 0 to 127. 300 matters most: cut to eight bits it would be
    // 44, a valid note, so the range has to be checked on the full value.
    for (const char* value : {"200", "128", "-2", "-56", "300"}) {
        eval(std::string("pad.note = ") + value);
        EXPECT_EQ(eval("pad.note"), "-1") << value;
    }
    eval("pad.note = 127");
    EXPECT_EQ(eval("pad.note"), "127");
    play(1, {{0x90, 127, 100, 0}});
    idle();
    EXPECT_TRUE(pad->isActive());
    // A key the skin lacks: no active face.
    eval("pad.activeBackground = 'noSuchKey'");
    EXPECT_EQ(eval("pad.activeBackground"), "noSuchKey");
    EXPECT_EQ(pad->getActiveBackground(), nullptr);
    // The pad is still active from note 127. With no active face to show, it falls back to the
    // background of its own selected variant, while the script still reads back the name it set.
    EXPECT_EQ(pad->getBackgroundBitmap(), pad->getProperties(Corvane::VARIANT_SELECTED)->backgroundBitmap);
}

// ---- Wheels ---------------------------------------------------------------------------------

TEST_F(KeyboardItemsTest, TheModWheelSendsControllerOne) {
    useTestEditor();
    startInstance();
    openEditor();
    auto* mod = item<Vyk::CustomModWheel>("wheel");
    ASSERT_NE(mod, nullptr);
    ASSERT_EQ(mod->getValue(), 0.f);
    play(1);
    host.clearMidiOut();
    {
        VSTGUI::UIContext::Guard guard;
        for (float v : {0.5f, 1.f, 1.f, 0.f}) mod->changeValue(v);
    }
    play(1);
    // Four changes give three messages, because the repeated 1 sends nothing. 0.5 * 127 is 63.5,
    // which is cut to 63.
    EXPECT_EQ(host.midiOut(), (std::vector<MidiOut>{{0xB0, 1, 63}, {0xB0, 1, 127}, {0xB0, 1, 0}}));
    // A script's value goes to the knob alone.
    host.clearMidiOut();
    eval("mod.value = 0.3; mod.setValueAutomated(0.4)");
    play(1);
    EXPECT_TRUE(host.midiOut().empty());
    EXPECT_FLOAT_EQ(mod->getValue(), 0.4f);

    // The host's mod wheel moves it at the next idle, nothing sent back.
    play(1, {{0xB0, 1, 127, 0}});
    // Rendering the block alone does not move the knob; the value crosses to the editor only at
    // the idle below.
    EXPECT_FLOAT_EQ(mod->getValue(), 0.4f);
    idle();
    EXPECT_FLOAT_EQ(mod->getValue(), 1.f);
    // A further block is needed to catch an echo, since whatever the wheel sent at the idle would
    // go out only here.
    play(1);
    EXPECT_TRUE(host.midiOut().empty());
}

TEST_F(KeyboardItemsTest, ThePitchWheelSpringsBackToTheCentre) {
    useTestEditor();
    startInstance();
    openEditor();
    auto* bend = item<Vyk::CustomPitchWheel>("wheel");
    ASSERT_NE(bend, nullptr);
    ASSERT_EQ(bend->getValue(), 0.5f);
    play(1);
    host.clearMidiOut();
    {
        VSTGUI::UIContext::Guard guard;
        bend->beginEdit();
        bend->changeValue(0.8f);
        // The end of the edit is what springs the wheel back, so the centre is sent after the 0.8
        // and not in its place.
        bend->endEdit();
    }
    EXPECT_EQ(bend->getValue(), 0.5f);
    play(1);
    // 0.8 * 16384 = 13107: low 7 bits, then the rest; then the centre 8192.
    EXPECT_EQ(host.midiOut(), (std::vector<MidiOut>{{0xE0, 13107 & 0x7F, 13107 >> 7}, {0xE0, 0, 64}}));
    // Released at the centre: nothing.
    host.clearMidiOut();
    {
        VSTGUI::UIContext::Guard guard;
        bend->beginEdit();
        bend->endEdit();
    }
    play(1);
    EXPECT_TRUE(host.midiOut().empty());

    // The host's bend moves it at the next idle.
    play(1, {{0xE0, 0, 127, 0}});
    idle();
    // Data bytes 0 and 127 make 127 * 128 = 16256, which over 16384 is about 0.992, not quite 1.
    EXPECT_NEAR(bend->getValue(), 127 * 128 / 16384.f, 1e-2);
    play(1);
    EXPECT_TRUE(host.midiOut().empty());
    // The host's bend goes back to the centre, so the last part starts from rest.
    play(1, {{0xE0, 0, 64, 0}});
    idle();

    // Held off the centre when the editor closes: the centre goes out.
    {
        VSTGUI::UIContext::Guard guard;
        bend->beginEdit();
        bend->changeValue(0.25f);
    }
    closeEditor();
    play(1);
    const std::vector<MidiOut> out = host.midiOut();
    ASSERT_FALSE(out.empty());
    // Only the last message is checked: the bend to 0.25 may come out before it, but the
    // instrument must be left at the centre, 64 * 128 = 8192.
    EXPECT_EQ(out.back(), (MidiOut{0xE0, 0, 64}));
}

// ---- The content's editor --------------------------------------------------------------------

TEST_F(KeyboardItemsTest, TheContentEditorsKeyboardSectionPlays) {
    // useTestEditor is left out on purpose, so the content's own scripts and skin are what runs
    // here.
    startInstance();
    openEditor();
    // A script that failed while the editor was built would show up as an alert, and its message
    // explains any item missing below.
    for (const auto& a : alerts->alerts()) EXPECT_EQ(a.title.find("Script Error"), std::string::npos) << a.message;
    auto* keys = item<Vyk::CustomKeyboard>("mainKeyboard");
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->getFirstNote(), 36);
    EXPECT_EQ(keys->getNumKeys(), 73);
    ASSERT_NE(item<Vyk::CustomModWheel>("modWheel"), nullptr);
    ASSERT_NE(item<Vyk::CustomPitchWheel>("pitchWheel"), nullptr);
    {
        // Inside the editor's keyboard region (0, 400) 800x120.
        VSTGUI::UIContext::Guard guard;
        const VSTGUI::CRect region(0, 400, 800, 520);
        for (const char* name : {"mainKeyboard", "modWheel", "pitchWheel", "drumPad"})
            for (Corvane::CustomPanelItem* found : ui->findControls(name)) {
                VSTGUI::CRect r = found->itemView()->getViewSize();
                EXPECT_TRUE(r.left >= region.left && r.right <= region.right && r.top >= region.top &&
                            r.bottom <= region.bottom)
                    << name << " " << r.left << "," << r.top << " " << r.right << "," << r.bottom;
            }
        // The loop above passes for a name that has no items, so the pads are counted as well.
        EXPECT_EQ(ui->findControls("drumPad").size(), 4u);
    }
    play(1);
    host.clearMidiOut();
    mouse(0, keyPoint(keys, 60));
    mouse(2, keyPoint(keys, 60));
    // A pad plays its note through the script API.
    auto* pad = item<Vyk::CustomPad>("drumPad", 0);
    ASSERT_NE(pad, nullptr);
    mouse(0, centre(pad->itemView()));
    // The press lights the pad at once, before a block or an idle has passed.
    EXPECT_TRUE(pad->isActive());
    mouse(2, centre(pad->itemView()));
    play(1);
    // The key's notes and the pad's leave in one block in the order of the clicks. The first drum
    // pad plays note 36, and its release ends it.
    EXPECT_EQ(notesOut(), (std::vector<MidiOut>{{0x90, 60, 100}, {0x90, 60, 0}, {0x90, 36, 100}, {0x90, 36, 0}}));
}

}  // namespace
