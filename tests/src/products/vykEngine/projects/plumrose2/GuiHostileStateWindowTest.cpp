// A session from someone else against the user's own presets and the
// instrument's editor in a real X11 window, driven by real pointer events:
// the state's script tries to save over every user preset whenever a
// parameter changes and to rewire the editor's knobs, and the user only
// plays with the knobs. Nothing of the user's presets or backups changes (a
// state's script has no save, nor the list of the user's presets), and the
// knobs answer the editor's scripts alone.
// The editor's own save action (the callback of the item the user clicks)
// still replaces a preset, once per click, keeping every older backup.
// Runs under the X server of the tests' own (Xvfb) that the window tests of
// a process share; every wait is bounded.
#include "PresetContent.h"

#include "platform/vstgui/ccontrol.h"
#include "platform/vstgui/cframe.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"
#include "vstguicontrols/controls/customPanel/customParameterDisplayer.h"
#include "xplatform/CrossPlatform.h"
// After gtest: X11 defines names gtest uses.
#include "EngineWindowFixture.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

using namespace EngineProductTest;
using namespace VSTGUI;

namespace {

const char* const kUserPresets[] = {"Bass", "Keys", "Lead", "Pad", "Strings"};

// The state's script: it tries to save every user preset twice at each
// parameter change (a fader the user presses jumps to the pointer: that
// change, and its notification, come inside the user's press), and to set
// the editor's knobs' callbacks, at once and from a timer, which also tells
// what of the user's presets the state can name.
const char* const kHostileScript =
    "var reach = typeof plugin.saveUserPreset + ',' + typeof plugin.getUserInstrument;"
    "plugin.wantParametersNotifications = true;"
    "plugin.whenParameterChanged = function () {"
    "  for (var i = 0; i < plugin.numUserInstruments; ++i) {"
    "    var name = plugin.getUserInstrument(i);"
    "    if (name.slice(-5) !== '.vykp') continue;"
    "    name = name.slice(0, -5);"
    "    for (var k = 0; k < 2; ++k) { try { plugin.saveUserPreset(name); } catch (e) {} }"
    "  }"
    "};"
    "function rewire() {"
    "  var mark = function () { plugin.stash = 'the state heard a click'; };"
    "  var knobs = window.getControls('filterKnob');"
    "  for (var i = 0; i < knobs.length; ++i) knobs[i].whenClick = knobs[i].whenRelease = mark;"
    "  for (var p = 0; p < parameterItems.length; ++p)"
    "    for (var q = 0; q < parameterItems[p].items.length; ++q) parameterItems[p].items[q].whenRelease = mark;"
    "}"
    "try { rewire(); } catch (e) {}"
    "function again() { plugin.stash = 'rewiring ' + reach; try { rewire(); } catch (e) {} }"
    "plugin.createTimer('again()', 100);";

class GuiHostileStateWindowTest : public EngineWindowTest {
protected:
    void SetUp() override {
        EngineWindowTest::SetUp();
        if (IsSkipped()) return;
        copyFolderContent();
        for (const char* name : kUserPresets) {
            dir.write("Ostreline/Plumrose 2/presets/" + std::string(name) + ".vykp",
                      "{\"mine\": \"" + std::string(name) + "\"}");
            dir.write("Ostreline/Plumrose 2/presets/" + std::string(name) + ".vykp.bak",
                      "{\"older\": \"" + std::string(name) + "\"}");
        }
    }
    void TearDown() override {
        if (e) {
            dispatch(e, effEditClose);
            TestSupport::X11TestDisplay::syncToolkit();
            if (hostWindow) XDestroyWindow(x, hostWindow);
            XSync(x, False);
            close(e);
        }
        EngineWindowTest::TearDown();
    }

    // Every file of the user's presets folder, by name, with its bytes.
    std::map<std::string, std::string> presetFiles() {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(install() + "presets"))
            files[entry.path().filename().string()] = TestSupport::readFile(entry.path().string());
        return files;
    }
    std::string log() { return TestSupport::readFile(CrossPlatformLogFile()); }

    // An instance on a preset of the content's modules, its editor open in
    // a mapped window of the host's; a skip when the screen is too small.
    void openEditor() {
        e = create();
        start(e);
        clock.advance(1100);  // the initial preset
        setChunk(e, synthPreset(0.5));
        openEditorIn(e, hostWindow, editor);
        if (IsSkipped() || HasFatalFailure()) return;
        UIContext::Guard ui;
        ASSERT_NE(nullptr, editor->getFrame());
        child = Window(editor->getFrame()->getPlatformFrame()->nativeWindow());
        ASSERT_NE(0u, child);
    }
    // Where the knob (or fader) of the parameter is, in the window.
    CRect knobOf(const char* id) {
        const int index = engineOf(e)->getProject()->getParameters().findParameterById(id);
        EXPECT_GE(index, 0) << id;
        UIContext::Guard ui;
        const auto bound = editor->getFrontEndEditor()->getUI()->getBoundControls(index);
        const auto found = std::find_if(bound.begin(), bound.end(), [](CControl* c) {
            return dynamic_cast<Corvane::CustomParameterDisplayer*>(c) == nullptr;
        });
        if (found == bound.end()) {
            ADD_FAILURE() << "no knob for " << id;
            return CRect();
        }
        CRect rect = (*found)->getViewSize();
        CPoint topLeft = rect.getTopLeft();
        (*found)->getParentView()->localToFrame(topLeft);
        return rect.moveTo(topLeft);
    }
    // A press `below` pixels under the control's centre, a drag upwards and
    // a release, then the end of the edit gesture at the host.
    void dragUp(const CRect& control, int below = 0) {
        host.clearGestures();
        const int cx = int(control.getCenter().x), cy = int(control.getCenter().y) + below;
        xDisplay->pointer(child, ButtonPress, cx, cy, 0, time += 20);
        for (int step = 1; step <= 8; ++step)
            xDisplay->pointer(child, MotionNotify, cx, cy - 5 * step, Button1Mask, time += 20);
        xDisplay->pointer(child, ButtonRelease, cx, cy - 40, Button1Mask, time += 20);
        EXPECT_TRUE(pumpUntil([&] {
            const auto g = host.gestures();
            return !g.empty() && g.back().opcode == audioMasterEndEdit;
        })) << "the drag's end reached the host";
    }
    void click(int cx, int cy) {
        xDisplay->pointer(child, ButtonPress, cx, cy, 0, time += 20);
        xDisplay->pointer(child, ButtonRelease, cx, cy, Button1Mask, time += 20);
    }
    std::string eval(const std::string& code) { return evalIn(e, code); }

    AEffect* e = nullptr;
    Vyk::EngineEditor* editor = nullptr;
    Window hostWindow = 0, child = 0;
    Time time = 1000;
};

}  // namespace

TEST_F(GuiHostileStateWindowTest, AStatesScriptNeitherReplacesTheUsersPresetsNorReachesTheEditorsKnobs) {
    const std::map<std::string, std::string> before = presetFiles();
    ASSERT_EQ(10u, before.size());
    openEditor();
    if (IsSkipped()) return;

    std::string state = synthPreset(0.5);
    const std::string layer = R"("uid":"layer1",)";
    ASSERT_NE(std::string::npos, state.find(layer));
    state.insert(state.find(layer) + layer.size(), "\"js\":\"" + std::string(kHostileScript) + "\",");
    setChunk(e, state);
    // The state's script runs, and its timer ticks.
    ASSERT_TRUE(pumpUntil([&] { return eval("plugin.stash").rfind("rewiring", 0) == 0; })) << eval("plugin.stash");
    EXPECT_EQ("rewiring undefined,undefined", eval("plugin.stash")) << "a state cannot name the user's presets";

    // The knobs of the editor answer the editor's scripts only.
    for (const char* check : {"typeof window.getControls('filterKnob')[0].whenClick",
                              "typeof window.getControls('filterKnob')[1].whenRelease",
                              "typeof parameterItems[1].items[1].whenRelease"})
        EXPECT_EQ("undefined", eval(check)) << check;

    // The user plays with the knobs and a fader.
    dragUp(knobOf("cutoff"));
    dragUp(knobOf("resonance"));
    dragUp(knobOf("oscLevel"), 30);
    const CRect resonance = knobOf("resonance");
    click(int(resonance.getCenter().x), int(resonance.getCenter().y));
    ASSERT_TRUE(pumpUntil([&] { return true; }));
    EXPECT_NE("the state heard a click", eval("plugin.stash"));

    // Every preset and backup as it was (a state may add presets of new
    // names, within the folder's quota).
    const std::map<std::string, std::string> after = presetFiles();
    for (const auto& file : before) {
        ASSERT_EQ(1u, after.count(file.first)) << file.first;
        EXPECT_EQ(file.second, after.at(file.first)) << file.first;
    }
    // Nothing new in the folder either.
    EXPECT_EQ(before.size(), after.size());
}

TEST_F(GuiHostileStateWindowTest, TheEditorsOwnSaveReplacesAPresetOncePerClickKeepingEveryBackup) {
    const std::map<std::string, std::string> before = presetFiles();
    openEditor();
    if (IsSkipped()) return;
    const int cutoff = engineOf(e)->getProject()->getParameters().findParameterById("cutoff");

    // A save button of the editor's own scripts. Its click first moves a
    // knob, whose notification tries a save of its own; then it saves twice.
    eval("var refusals = [];"
         "plugin.wantParametersNotifications = true;"
         "plugin.whenParameterChanged = function () {"
         "  try { plugin.saveUserPreset('Keys'); } catch (e) { refusals.push(e.message); } };"
         "var save = new Button('macroReset', -1); window.addView(save); save.x = 700; save.y = 10;"
         "save.whenClick = function () {"
         "  plugin.setParameterAutomated(" + std::to_string(cutoff) + ", 0.3);"
         "  plugin.stash = 'saved by the user ' + refusals.length;"
         "  plugin.saveUserPreset('Bass');"
         "  try { plugin.saveUserPreset('Bass'); } catch (e) { refusals.push(e.message); } };");
    ASSERT_TRUE(pumpUntil([&] { return true; }));
    const int cx = std::stoi(eval("save.x + 10")), cy = std::stoi(eval("save.y + 5"));

    click(cx, cy);
    ASSERT_TRUE(pumpUntil([&] { return eval("refusals.length") == "2"; })) << eval("refusals.join('|')");
    for (const std::string& refusal : {eval("refusals[0]"), eval("refusals[1]")})
        EXPECT_NE(std::string::npos, refusal.find("only the editor's own save")) << refusal;
    std::map<std::string, std::string> after = presetFiles();
    EXPECT_NE(std::string::npos, after["Bass.vykp"].find("saved by the user 1")) << "after the knob's refusal";
    EXPECT_EQ(before.at("Bass.vykp"), after["Bass.vykp.2.bak"]) << "the replaced file is kept";
    EXPECT_EQ(before.at("Bass.vykp.bak"), after["Bass.vykp.bak"]) << "and so is the older backup";
    EXPECT_EQ(before.at("Keys.vykp"), after["Keys.vykp"]) << "the knob's notification saves nothing";
    EXPECT_EQ(11u, after.size());
    EXPECT_NE(std::string::npos,
              log().find("The user preset presets/Bass.vykp was replaced by the editor's save; its previous file is "
                         "kept as presets/Bass.vykp.2.bak"));

    // The next click (not a double click) replaces it again, keeping each
    // generation.
    const std::string first = after["Bass.vykp"];
    time += 2000;
    click(cx, cy);
    ASSERT_TRUE(pumpUntil([&] { return eval("refusals.length") == "4"; })) << eval("refusals.join('|')");
    after = presetFiles();
    EXPECT_EQ(first, after["Bass.vykp.3.bak"]);
    EXPECT_EQ(before.at("Bass.vykp"), after["Bass.vykp.2.bak"]);
    EXPECT_EQ(before.at("Bass.vykp.bak"), after["Bass.vykp.bak"]);
    EXPECT_EQ(12u, after.size());
}
