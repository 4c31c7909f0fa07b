// The instrument's own editor on real instances: the scripted UI's parameter
// table, its skin layers, and the editor the host opens and closes (offscreen
// frames), with the content's editor scripts replaced by small ones.
#include "platform/vstgui/cscrollview.h"
#include "EngineFixture.h"
#include "PresetContent.h"
#include "support/WavFile.h"

#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/filesystem/PhysicalFileSystem.h"
#include "src/products/vykEngine/ui/frontEndEditor/CustomVykItem.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"
#include "vstguicontrols/controls/customPanel/customContainer.h"
#include "vstguicontrols/controls/customPanel/customDropDownMenu.h"
#include "vstguicontrols/controls/customPanel/customFader.h"
#include "vstguicontrols/controls/customPanel/customKnob.h"
#include "vstguicontrols/controls/customPanel/customParameterDisplayer.h"
#include "vstguicontrols/guiProperties.h"

#include "platform/dukglue/dukglue.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/coptionmenu.h"
#include "platform/vstgui/filelistpackage.h"
#include "platform/vstgui/uicontext.h"

#include <Poco/Delegate.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace EngineProductTest;
using Vyk::EngineEditor;
using Vyk::FrontEndEditor;
using Vyk::VykFrontEndPluginUI;

namespace {

// picojson::parse reports a failure as a non-empty text. Thrown as an exception, it ends the test
// at a malformed literal; returned as a null value, the literal could pass for a description that
// names no parameter and still meet an expected -1.
picojson::value json(const std::string& text) {
    picojson::value v;
    const std::string error = picojson::parse(v, text);
    if (!error.empty()) throw std::runtime_error(error);
    return v;
}

// Opened in binary so that PNG bytes come through unchanged. A file that cannot be opened gives an
// empty string, not an error, so a caller that depends on the content has to check for that, as
// the skin test does with its button image.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads from the content in the source tree, not from the directory mainContent() names, so what a
// test writes or removes there has no effect on the result.
std::string contentFile(const std::string& relative) {
    return readFile(TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/" + relative);
}

// Holds one plug-in instance for a test and the helpers that work on it. The order is
// writeUiScript when the test brings its own script, then startInstance, then openEditor;
// editor(), ui(), eval and openEditor all go through `engine`, which is null until an instance has
// been made. Views are touched under a UIContext guard, and the tests let go of that guard before
// they advance the clock.
class FrontEndTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
    }
    void TearDown() override {
        // Runs after a failed ASSERT as well, so the editor may be open, closed or never opened at
        // this point; the close is sent in all three cases, and before the effect itself goes. A
        // test that closes the effect itself has to set `effect` to null to keep this block from
        // using it again.
        if (effect) {
            dispatch(effect, effEditClose);
            close(effect);
        }
        EngineTest::TearDown();
    }
    // Replaces the content's editor scripts with one script.
    void writeUiScript(const std::string& text) {
        // The whole directory goes, so that no script of the content runs beside main.js. The rest
        // of `ui`, such as the images and property files, stays in place.
        std::filesystem::remove_all(mainContent() + "/ui/scripts");
        writeMain({{"ui/scripts/main.js", text}});
    }
    // Leaves the manual clock where it is, so the initial preset is still pending on return. A
    // test that needs it loaded advances the clock by 1100 ms first;
    // DefaultsAndRefreshComeFromTheParameterTable looks at both states.
    void startInstance() {
        effect = create();
        start(effect);
        engine = engineOf(effect);
    }
    EngineEditor* editor() { return dynamic_cast<EngineEditor*>(engine->getEditor()); }
    bool openEditor() {
        EngineEditor* e = editor();
        if (!e) return false;
        // The platform type has to be set before effEditOpen, which builds the frame: offscreen,
        // the editor needs no parent window, and the dispatch passes none. A zero answer from the
        // plug-in becomes false.
        e->setPlatformType(VSTGUI::PlatformType::kOffscreen);
        return dispatch(effect, effEditOpen) != 0;
    }
    // Null at any missing link: no editor of this type, no front end because nothing is open, or a
    // front end without a UI, which is what an instance without a project has. The pointer belongs
    // to the open editor, so tests ask again after a reopen.
    VykFrontEndPluginUI* ui() {
        FrontEndEditor* front = editor() ? editor()->getFrontEndEditor() : nullptr;
        return front ? front->getUI() : nullptr;
    }
    // Takes the guard itself, and the tests call it from outside their own guarded blocks. The
    // result comes back as text, so expectations compare with "true" or "51" and not with a bool
    // or a number.
    std::string eval(const std::string& code) {
        VSTGUI::UIContext::Guard guard;
        return engine->run(code, true);
    }
    // Each comparison adds 0 or 1. The count runs over all the alerts gathered so far, so a second
    // call that still gives 1 means that nothing new was raised in between.
    int scriptErrors() {
        int n = 0;
        for (const auto& a : alerts->alerts()) n += a.title.find("Script Error") != std::string::npos;
        return n;
    }

    // Null before an instance exists and after a test has closed it by hand; TearDown goes by
    // this.
    AEffect* effect = nullptr;
    // Borrowed from `effect` and valid only as long as that is open.
    Vyk::EngineVst* engine = nullptr;
};

// ---- Parameter table ----------------------------------------------------------------------

TEST_F(FrontEndTest, DescriptionParameterIsAnIndexOrAParameterId) {
    startInstance();
    VSTGUI::UIContext::Guard guard;
    // A UI built directly on the engine, with no editor opened around it. It is reference counted:
    // the forget() at the end releases it, while the guard taken above is still held.
    auto* panel = new VykFrontEndPluginUI(nullptr, engine);
    const int count = panel->getNumParameters();
    ASSERT_EQ(count, engine->getProject()->getParameters().getNumParameters());
    const int cutoff = engine->getProject()->getParameters().findParameterById("cutoff");
    ASSERT_GE(cutoff, 0);
    struct Case {
        std::string description;
        int expected;
        int alerts;
    };
    // A value of the wrong type, a fraction or a missing key gives -1 in silence; an id that is a
    // string but unknown gives -1 and one alert. The difference matters to a skin writer, who
    // hears about a misspelt id but not about a control that was left unbound.
    const std::vector<Case> cases = {
        {R"({"parameter": 3})", 3, 0},
        {R"({"parameter": "cutoff"})", cutoff, 0},
        {R"({"parameter": 2.5})", -1, 0},
        {R"({"parameter": true})", -1, 0},
        {R"({"parameter": [1]})", -1, 0},
        {R"({"parameter": null})", -1, 0},
        {R"({})", -1, 0},
        {R"({"parameter": "noSuchParameter"})", -1, 1},
        // Past the table: the index itself, which binds nothing.
        {R"({"parameter": )" + std::to_string(count) + "}", count, 0},
    };
    for (const Case& c : cases) {
        // The alert list grows over the whole loop, so each case is judged by the difference. The
        // check on it is an ASSERT because back() is read next, and that needs at least one entry.
        const size_t before = alerts->alerts().size();
        EXPECT_EQ(panel->getVstParameterFromDescription(json(c.description)), c.expected) << c.description;
        ASSERT_EQ(alerts->alerts().size() - before, size_t(c.alerts)) << c.description;
        if (c.alerts) {
            EXPECT_EQ(alerts->alerts().back().title, VykFrontEndPluginUI::kLookupErrorTitle);
            EXPECT_EQ(alerts->alerts().back().message, "noSuchParameter");
        }
    }
    panel->forget();
}

// The editor's defaults and values are those of the load the host reads:
// before the initial preset is in, that preset as read at open. A refresh
// reads that load's modules again (a value a script set on a module
// itself) and keeps a value the host set that has not reached them yet.
TEST_F(FrontEndTest, DefaultsAndRefreshComeFromTheParameterTable) {
    startInstance();
    // A reference to the live table, not a copy: the reads further down see what refreshControls
    // and requestParameter change in it.
    Vyk::VykProject::Parameters& table = engine->getProject()->getParameters();
    const int cutoff = table.findParameterById("cutoff");
    VykFrontEndPluginUI* panel = nullptr;
    {
        VSTGUI::UIContext::Guard guard;
        panel = new VykFrontEndPluginUI(nullptr, engine);
        // The premise of this block. Current instrument and the load the host reads must be two
        // different objects here, or the comparison below could not tell which of them the panel
        // took its default from.
        ASSERT_FALSE(engine->getCurrentInstrument()->isLoaded()) << "the initial preset is not in yet";
        const Vyk::VykInstrument* asRead = engine->loadTheHostReads();
        ASSERT_NE(asRead, engine->getCurrentInstrument());
        const float fromThePreset = table.getDefaultParameterValue(asRead->getPluginsRegistry(), cutoff);
        EXPECT_GT(fromThePreset, 0.0f) << "the preset as read has the cutoff's filter";
        EXPECT_FLOAT_EQ(panel->getDefaultParameterValue(cutoff), fromThePreset);
    }
    // The guarded block above has ended by now, so the clock runs without the guard held. The
    // advance brings the initial preset in, and from here on the panel's defaults must agree with
    // the current instrument.
    clock.advance(1100);
    VSTGUI::UIContext::Guard guard;
    Vyk::VykInstrument* loaded = engine->getCurrentInstrument();
    ASSERT_TRUE(loaded->isLoaded());
    EXPECT_FLOAT_EQ(panel->getDefaultParameterValue(cutoff),
                    table.getDefaultParameterValue(loaded->getPluginsRegistry(), cutoff));
    // A module's value a script set on the module itself is read back.
    Corvane::InternalPlugin* filter = engine->findInternalPlugin("filter");
    ASSERT_NE(filter, nullptr);
    const float before = table.getParameter(cutoff);
    // Picks a value on the far side of 0.5 so that the module is really moved: 0.7 before gives
    // 0.2, 0.3 before gives 0.8. The table is not told; the ASSERT_NE below confirms that module
    // and table now disagree, without which the refresh would have nothing to prove.
    filter->setParameter(5, before > 0.5f ? 0.2f : 0.8f);
    const float actual = table.getParameterFromInstrument(loaded->getPluginsRegistry(), cutoff);
    ASSERT_NE(actual, before);
    panel->refreshControls();
    EXPECT_FLOAT_EQ(table.getParameter(cutoff), actual);
    // A host value that waits for a block stays.
    table.requestParameter(cutoff, actual > 0.5f ? 0.1f : 0.9f);
    // The expectation is what the table reports after the request, not the literal that was asked
    // for. The module still holds `actual`, so a refresh that read the module again regardless
    // would put that value back and fail the next check.
    const float set = table.getParameter(cutoff);
    panel->refreshControls();
    EXPECT_EQ(table.getParameter(cutoff), set);
    // The name is compared whole and with its case: "pc" is refused, "PC" and "pc2" are not. The
    // skin test below shows the effect, where pc.properties adds no keys.
    EXPECT_FALSE(panel->canMergePropertyFile("pc"));
    for (const char* name : {"PC", "pc2", "skin", ""}) EXPECT_TRUE(panel->canMergePropertyFile(name)) << name;
    panel->forget();
}

// ---- Skin ---------------------------------------------------------------------------------

TEST_F(FrontEndTest, SkinLayersMainContentFirstOncePerStore) {
    startInstance();
    // A real image from the content. With valid bytes behind a.png, b.PNG and secret.png, a null
    // bitmap for one of the latter two comes from its name or its path and not from its data.
    const std::string png = contentFile("ui/images/button.png");
    ASSERT_FALSE(png.empty());
    // T.key stands in both skins and shows which layer wins. The four image keys cover a good
    // file, a suffix in capitals, a path that climbs out of the skin, and a file whose bytes are
    // no image.
    dir.write("skinA/ui/a.properties",
              "T.key = fromA\nT.img = img/a.png\nT.upper = img/b.PNG\nT.escape = ../../secret.png\n"
              "T.broken = img/broken.png\n");
    dir.write("skinA/ui/pc.properties", "T.pc = yes\n");
    dir.write("skinA/ui/notes.Properties", "T.case = yes\n");
    dir.write("skinA/ui/img/a.png", png);
    dir.write("skinA/ui/img/b.PNG", png);
    dir.write("skinA/ui/img/broken.png", "not a png");
    // From skinA/ui the path ../../secret.png leads exactly here: one step up is skinA, two are
    // the test directory. The file exists and is valid, so the null bitmap expected below shows
    // that the lookup stays within the skin's root.
    dir.write("secret.png", png);
    dir.write("skinB/ui/b.properties", "T.key = fromB\nT.onlyB = b\n");
    Vyk::PhysicalFileSystem a(dir.file("skinA") + "/");
    Vyk::PhysicalFileSystem b(dir.file("skinB") + "/");

    VSTGUI::UIContext::Guard guard;
    // One store for the process, not one per panel: what is loaded through this panel goes on top
    // of whatever is in the store already. The keys of this test therefore carry a prefix of their
    // own.
    auto& store = Corvane::GuiProperties::instance();
    auto* panel = new VykFrontEndPluginUI(nullptr, engine);
    // In each round A is loaded before B, and the expected "fromA" means that the layer loaded
    // first wins. The repeats must add nothing, which the problem count and the removal further
    // down check.
    for (int round = 0; round < 3; ++round) {
        panel->loadFromFileSystem(&a, "ui");
        panel->loadFromFileSystem(&b, "ui");
    }
    EXPECT_EQ(store.getString("T.key"), "fromA");
    EXPECT_EQ(store.getString("T.onlyB"), "b");
    EXPECT_FALSE(store.has("T.pc"));
    EXPECT_FALSE(store.has("T.case"));
    EXPECT_NE(store.get<VSTGUI::CBitmap*>("T.img", nullptr), nullptr);
    EXPECT_EQ(store.get<VSTGUI::CBitmap*>("T.upper", nullptr), nullptr) << "\".PNG\" is not registered";
    EXPECT_EQ(store.get<VSTGUI::CBitmap*>("T.escape", nullptr), nullptr);
    const std::vector<std::string> problems = panel->getSkinProblems();
    EXPECT_NE(std::find(problems.begin(), problems.end(), "Error loading ../../secret.png"), problems.end());
    EXPECT_NE(std::find(problems.begin(), problems.end(), "Error loading img/broken.png"), problems.end());
    // Reported once: later loads found the layer in place.
    EXPECT_EQ(std::count(problems.begin(), problems.end(), "Error loading ../../secret.png"), 1);

    // One layer per file however often it was loaded: taking A's layer out
    // once leaves B's value.
    const std::string text = readFile(dir.file("skinA/ui/a.properties"));
    // The label is worked out from the folder, the file name and the text of the file, so the test
    // can find the layer without a handle from the load. The text has to be the very bytes that
    // were loaded, or the label differs and nothing is found.
    Poco::Util::AbstractConfiguration::Ptr layer = store.find(VykFrontEndPluginUI::skinLayerLabel("ui", "a.properties", text));
    ASSERT_TRUE(layer);
    // Three rounds that had stacked three layers of A would leave two after this, and T.key would
    // still read "fromA". Reading "fromB" proves there was one.
    store.removeConfiguration(layer);
    EXPECT_EQ(store.getString("T.key"), "fromB");
    panel->forget();
}

// ---- Editor open and close ----------------------------------------------------------------

TEST_F(FrontEndTest, EditorBuildsTheScriptedUiAndPublishesWindow) {
    writeUiScript(R"(
        // The editor scripts run again at each open: the count survives them.
        var built = typeof built === "number" ? built : 0;
        function main() {
            built++;
            var k = new Knob("cutoffKnob", 1);
            window.addView(k);
            k.x = 10; k.y = 20;
        }
    )");
    startInstance();
    ASSERT_NE(editor(), nullptr) << "the product installs the instrument's editor";
    ASSERT_TRUE(openEditor());
    VykFrontEndPluginUI* first = ui();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(eval("built"), "1");
    EXPECT_EQ(eval("typeof window.notifyEvent"), "function");
    {
        VSTGUI::UIContext::Guard guard;
        FrontEndEditor* front = editor()->getFrontEndEditor();
        EXPECT_EQ(front->getViewSize(), first->getViewSize());
        EXPECT_GT(first->getViewSize().getWidth(), 1);
        ASSERT_EQ(first->findControls("cutoffKnob").size(), 1u);
        EXPECT_EQ(first->getBoundControls(1).size(), 1u);
    }
    // Keeps a script reference to the first window beyond the life of its UI, for the check after
    // the reopen loop.
    eval("var old = window;");

    const size_t alertsBefore = alerts->alerts().size();
    // Each round closes first and opens second, so the loop ends with the editor open. With one
    // build from the first open, 50 rounds bring `built` to 51. In between, `window` must be null,
    // so that a script running while the editor is closed finds no stale object.
    for (int i = 0; i < 50; ++i) {
        dispatch(effect, effEditClose);
        EXPECT_EQ(eval("window === null"), "true");
        ASSERT_TRUE(openEditor());
    }
    EXPECT_EQ(alerts->alerts().size(), alertsBefore) << "no \"whenClosed\" function: no alert";
    EXPECT_EQ(eval("built"), "51");
    EXPECT_NE(ui(), nullptr);
    EXPECT_EQ(eval("typeof window.notifyEvent"), "function");
    // The first window went with the first close, 50 rounds ago, but the script still holds its
    // object. A call through it has to raise a script error and must not arrive at the native
    // object behind it, which is gone.
    EXPECT_NE(eval("try { old.refreshControls(); 'reached' } catch (e) { 'raised' }"), "reached");
    // An open while open: one UI.
    ASSERT_TRUE(openEditor());
    // From 51 to 52: a second open without a close is not ignored, it runs the scripts again and
    // builds a new UI.
    EXPECT_EQ(eval("built"), "52");
}

TEST_F(FrontEndTest, ClosingCallsWhenClosedAndMainErrorsAreShownOnce) {
    // main() sets window.whenClosed before it throws, so the method is in place although main
    // never finishes. `closes` is a global and can still be read after the editor has closed,
    // which gives the order: the window's method first, then the global function.
    writeUiScript(R"(
        var closes = [];
        function main() { window.whenClosed = function() { closes.push("method"); }; throw new Error("boom"); }
        function whenClosed() { closes.push("global"); }
    )");
    startInstance();
    ASSERT_TRUE(openEditor());
    EXPECT_EQ(scriptErrors(), 1);
    EXPECT_NE(ui(), nullptr) << "the editor opens all the same";
    dispatch(effect, effEditClose);
    EXPECT_EQ(eval("closes.join()"), "method,global");
    // Still the one alert from main(). Closing a UI whose main() failed must not report that error
    // a second time.
    EXPECT_EQ(scriptErrors(), 1);
}

TEST_F(FrontEndTest, ControlChangesReachTheHostAndHostChangesTheControls) {
    writeUiScript(R"(
        var presetCalls = [];
        function main() {
            var k = new Knob("resonanceKnob", 2);
            k.whenPresetChanged = function() { presetCalls.push("item"); };
            window.whenPresetChanged = function() { presetCalls.push("ui"); };
            window.addView(k);
        }
    )");
    startInstance();
    ASSERT_TRUE(openEditor());
    // Kept across several guarded blocks. That works because the editor stays open for the whole
    // test; a close would take the knob away with its UI.
    VSTGUI::CControl* knob = nullptr;
    {
        VSTGUI::UIContext::Guard guard;
        ASSERT_EQ(ui()->findControls("resonanceKnob").size(), 1u);
        knob = ui()->findControls("resonanceKnob")[0]->itemControl();
        ASSERT_NE(knob, nullptr);
    }
    // Drops whatever the host recorded while the instance started and the editor was built, so
    // that the list below holds the one edit alone.
    host.clearGestures();
    {
        VSTGUI::UIContext::Guard guard;
        // The steps of a user's drag, called by hand. valueChanged comes between beginEdit and
        // endEdit, and the expected opcode order depends on that: an automation outside the pair
        // would not belong to the gesture for the host.
        knob->beginEdit();
        knob->setValue(0.25f);
        ui()->valueChanged(knob);
        knob->endEdit();
    }
    // One gesture: begin, the automation, end, all on the knob's parameter.
    std::vector<VstInt32> opcodes;
    for (const auto& g : host.gestures()) {
        EXPECT_EQ(g.index, 2);
        opcodes.push_back(g.opcode);
    }
    EXPECT_EQ(opcodes, (std::vector<VstInt32>{audioMasterBeginEdit, audioMasterAutomate, audioMasterEndEdit}));
    EXPECT_NEAR(effect->getParameter(effect, 2), 0.25f, 1e-6);

    effect->setParameter(effect, 2, 0.75f);
    // The host's change reaches the controls with the UI's next ticks and not inside setParameter
    // as far as this test relies on it, so the clock moves on before the knob is read.
    clock.advance(200);
    {
        VSTGUI::UIContext::Guard guard;
        EXPECT_NEAR(knob->getValue(), 0.75f, 1e-6) << "host automation moves the knob";
    }

    // A negative tag raises nothing.
    {
        VSTGUI::UIContext::Guard guard;
        Vyk::CustomPluginUiListener listener(engine);
        int requests = 0;
        // Poco::delegate needs an object with a member function of this signature, which a lambda
        // cannot offer. The counter lives in this block, so the delegate has to be removed before
        // the block ends, or the event would keep a pointer to a dead object.
        struct Counter {
            int* n;
            void on(const void*, const Corvane::LocalEvents::ParameterChange&) { ++*n; }
        } counter{&requests};
        engine->getPluginEvents()->setParameterRequested += Poco::delegate(&counter, &Counter::on);
        VSTGUI::CControl* free = knob;
        const int32_t tag = free->getTag();
        // The tag is the parameter index a control is bound to, and -1 stands for none. The first
        // valueChanged below must add nothing and the second, with tag 2 back in place, one
        // request, which makes the expected total of 1.
        free->setTag(-1);
        listener.valueChanged(free);
        free->setTag(tag);
        listener.valueChanged(free);
        engine->getPluginEvents()->setParameterRequested -= Poco::delegate(&counter, &Counter::on);
        EXPECT_EQ(requests, 1);
    }

    // A preset load: on the next tick the item, then the UI, then the
    // controls show it.
    void* none = nullptr;
    {
        VSTGUI::UIContext::Guard guard;
        // The event is raised by hand and no preset is loaded, so what is tested is the reaction
        // to the announcement. The argument is a void*& and needs a variable to bind to, hence
        // `none`.
        engine->getPluginEvents()->instrumentStateLoaded.notify(engine, none);
    }
    clock.advance(100);
    EXPECT_EQ(eval("presetCalls.join()"), "item,ui");
}

// ---- File drops ---------------------------------------------------------------------------

TEST_F(FrontEndTest, FilesDroppedOnTheEditorReachTheItemUnderThePoint) {
    writeUiScript(R"(
        var drops = [];
        function main() {
            var k = new Knob("dropKnob", 1);
            window.addView(k);
            k.x = 10; k.y = 20;
            k.whenDropFolder = function(p) { drops.push("folder " + p); };
            k.whenDropFile = function(p) { drops.push("file " + p); };
            k.whenDropSampleFile = function(p) { drops.push("sample " + p); };
            window.whenDropFile = function(p) { drops.push("ui " + p); };
            // Stretches the UI past the empty area right of the knob.
            var far = new Knob("farKnob", 2);
            window.addView(far);
            far.x = 150; far.y = 150;
        }
    )");
    startInstance();
    ASSERT_TRUE(openEditor());
    const std::string folder = mainContent() + "/ui";
    // The test creates none of the four files, only the folder is there, so files are told apart
    // by their names. Both .wav and .WAV count as samples; the mixed .Wav does not and goes to
    // whenDropFile, like the .aif.
    const std::vector<std::string> paths = {folder, folder + "/a.wav", folder + "/b.WAV", folder + "/c.Wav",
                                            folder + "/missing.aif"};
    VSTGUI::CPoint onKnob, onEmpty;
    VSTGUI::CFrame* frame = nullptr;
    {
        VSTGUI::UIContext::Guard guard;
        ASSERT_EQ(ui()->findControls("dropKnob").size(), 1u);
        VSTGUI::CView* knob = ui()->findControls("dropKnob")[0]->itemView();
        const VSTGUI::CRect r = knob->getViewSize();
        // The view's rectangle is in the coordinates of its parent, so the parent converts the
        // point. localToFrame changes its argument in place, and afterwards onKnob is in frame
        // coordinates, the ones a drop arrives in.
        onKnob = VSTGUI::CPoint(r.left + r.getWidth() / 2, r.top + r.getHeight() / 2);
        knob->getParentView()->localToFrame(onKnob);
        // Five pixels past the knob's lower right corner. The two ASSERTs below hold the case to
        // its meaning: the point lies inside the UI, yet no view is found there. Without the
        // first, a drop beside the UI would pass for one on its empty area.
        onEmpty = VSTGUI::CPoint(r.right + 5, r.bottom + 5);
        knob->getParentView()->localToFrame(onEmpty);
        ASSERT_TRUE(ui()->getViewSize().pointInside(onEmpty));
        ASSERT_EQ(ui()->getViewAt(onEmpty, true, true), nullptr);
        frame = editor()->getFrame();
        ASSERT_NE(frame, nullptr);
    }
    struct Case {
        const char* what;
        VSTGUI::CPoint where;
        std::vector<std::string> expected;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"on the knob: sorted, in order, full paths",
         onKnob,
         {"folder " + paths[0], "sample " + paths[1], "sample " + paths[2], "file " + paths[3],
          "file " + paths[4]},
         true},
        {"on no item: nothing, not even the UI's own callback, and not taken", onEmpty, {}, false},
    };
    for (const Case& c : cases) {
        // `drops` is a script global that lives as long as the editor, so it is emptied before
        // each case.
        eval("drops = [];");
        // The test holds its own reference through the drop and gives it up afterwards, whether
        // the frame took the drop or not.
        auto* package = new VSTGUI::FileListPackage(paths);
        bool taken = false;
        {
            VSTGUI::UIContext::Guard guard;
            taken = frame->platformOnDrop(package, c.where);
        }
        package->forget();
        EXPECT_EQ(c.taken, taken) << c.what;
        // Joined with the same "|" that the script uses below. No expected entries give an empty
        // string, which is also what an empty script array joins to.
        std::string expected;
        for (const std::string& e : c.expected) expected += (expected.empty() ? "" : "|") + e;
        EXPECT_EQ(eval("drops.join('|')"), expected) << c.what;
    }
    EXPECT_EQ(scriptErrors(), 0);
}

// A WAV file from anywhere on the disk, dropped by the user on an item whose
// callback hands it to the sampler, loads; the same path asked for by a
// script outside the drop (a timer, a later call) is refused.
TEST_F(FrontEndTest, ADroppedWavFileReachesTheSamplerAndOnlyThroughTheDrop) {
    writeUiScript(R"(
        var results = [];
        function main() {
            var k = new Knob("dropKnob", 1);
            window.addView(k);
            k.x = 10; k.y = 20;
            k.whenDropSampleFile = function(p) { results.push(sampler.loadSampleFile(p) || "loaded"); };
        }
    )");
    startInstance();
    ASSERT_TRUE(openEditor());
    // `sampler` is created after the editor has opened. That is early enough, because the callback
    // in the script looks the global up when the drop comes. The last expression is the result of
    // the evaluation, so "true" confirms that the oscillator exists.
    ASSERT_EQ("true", eval("var layer = plugin.addLayer('', 'L');"
                           "var sampler = plugin.addOscillator('@Sampler', 'S', 'L'); sampler !== null"));
    // Placed in root() and not in mainContent(), so that the content's own folder is not what
    // makes the file loadable.
    const std::string wav = root() + "/Take.wav";
    TestSupport::writeWav(wav, TestSupport::sineWav(440.0, 48000, 4800, 0.5f));
    VSTGUI::CPoint onKnob;
    VSTGUI::CFrame* frame = nullptr;
    {
        VSTGUI::UIContext::Guard guard;
        VSTGUI::CView* knob = ui()->findControls("dropKnob")[0]->itemView();
        const VSTGUI::CRect r = knob->getViewSize();
        onKnob = VSTGUI::CPoint(r.left + r.getWidth() / 2, r.top + r.getHeight() / 2);
        knob->getParentView()->localToFrame(onKnob);
        frame = editor()->getFrame();
    }
    auto* package = new VSTGUI::FileListPackage({wav});
    {
        VSTGUI::UIContext::Guard guard;
        EXPECT_TRUE(frame->platformOnDrop(package, onKnob));
    }
    package->forget();
    // loadSampleFile answers with an error text, or with something falsy when it succeeds, which
    // the script turns into "loaded". On a failure the reason would stand here instead.
    EXPECT_EQ(eval("results.join('|')"), "loaded");
    EXPECT_EQ(eval("sampler.getRegion(0).sample"), wav);
    // The same path that has just loaded is refused once the drop is over, so the permission ends
    // with the callback and an earlier success does not carry over.
    EXPECT_NE(eval("sampler.loadSampleFile('" + wav + "')").find("cannot be loaded"), std::string::npos);
}

// ---- Engine-aware items -------------------------------------------------------------------

class WatchingPanel : public Vyk::CustomVykItemWithStateWatch<Corvane::CustomContainer> {
public:
    // `calls` points to a counter of the test, not to a member, so it can still be read after the
    // panel has been released. It must outlive the panel.
    WatchingPanel(const std::string& name, int* calls) : CustomVykItemWithStateWatch(name), calls(calls) {}
    void onInstrumentStateLoaded(const void*, void*&) override {
        // Counted before the hook runs, so a hook that releases other items cannot upset this
        // item's count.
        ++*calls;
        if (onLoad) onLoad();
    }
    int* calls;
    std::function<void()> onLoad;
};

TEST_F(FrontEndTest, StateWatchingItemsHearEachLoadWhileSubscribed) {
    startInstance();
    VSTGUI::UIContext::Guard guard;
    Vyk::PluginEvents* hub = engine->getPluginEvents();
    auto* panel = new VykFrontEndPluginUI(nullptr, engine);
    int aCalls = 0, bCalls = 0, neverCalls = 0, removedCalls = 0;
    auto* a = new WatchingPanel("a", &aCalls);
    auto* b = new WatchingPanel("b", &bCalls);
    auto* never = new WatchingPanel("never", &neverCalls);
    auto* removedByB = new WatchingPanel("removedByB", &removedCalls);
    const picojson::value empty{picojson::object()};
    EXPECT_EQ(a->getEngine(), nullptr) << "no editor before init";
    // init is what subscribes an item, so `never`, which is left out, must stay silent. The order
    // matters: b joins before removedByB, and so b's callback runs while removedByB is still
    // waiting for its turn.
    for (WatchingPanel* item : {a, b, removedByB}) item->init(empty, "", item->getName(), panel);
    EXPECT_EQ(a->getEngine(), engine);
    EXPECT_EQ(a->getPluginEvents(), hub);
    a->init(empty, "", "a", panel);  // initialised again: still one subscription

    // b releases an item that listens to the same event, from inside it.
    b->onLoad = [&] {
        // The pointer is cleared after the release because b hears two more announcements later in
        // this test, and a second forget() on the same item would touch freed memory.
        if (removedByB) removedByB->forget();
        removedByB = nullptr;
    };
    void* none = nullptr;
    hub->instrumentStateLoaded.notify(engine, none);
    EXPECT_EQ(aCalls, 1);
    EXPECT_EQ(bCalls, 1);
    EXPECT_EQ(removedCalls, 0) << "removed before its turn: not called";
    EXPECT_EQ(neverCalls, 0);

    // Called twice on purpose: the second call finds no subscription and must do no harm. From
    // here on b is the only listener, and its count alone rises.
    a->unregisterEvents(hub);
    a->unregisterEvents(hub);
    hub->instrumentStateLoaded.notify(engine, none);
    EXPECT_EQ(aCalls, 1);
    EXPECT_EQ(bCalls, 2);

    // Leaving after the subscription went, and never having joined, change
    // nothing for the others.
    a->forget();
    never->forget();
    hub->instrumentStateLoaded.notify(engine, none);
    EXPECT_EQ(bCalls, 3);
    // b is released along with the panel and must not be used after this line; bCalls can, since
    // it belongs to the test. Had b stayed on the hub, the next notify would call into a released
    // item.
    panel->forget();
    hub->instrumentStateLoaded.notify(engine, none);
    EXPECT_EQ(bCalls, 3) << "the UI released b, which left the hub";
}

TEST_F(FrontEndTest, TheContentEditorBuildsWithoutAlerts) {
    startInstance();
    ASSERT_TRUE(openEditor());
    EXPECT_EQ(scriptErrors(), 0);
    const int macro1 = engine->getProject()->getParameters().findParameterById("macro1");
    Corvane::CustomPanelItem* reset = nullptr;
    {
        VSTGUI::UIContext::Guard guard;
        ASSERT_NE(ui(), nullptr);
        const int cutoff = engine->getProject()->getParameters().findParameterById("cutoff");
        EXPECT_EQ(ui()->getBoundControls(cutoff).size(), 2u) << "the cutoff knob and its value";
        EXPECT_EQ(ui()->getBoundControls(0).size(), 2u) << "the master volume fader and its value";
        EXPECT_GT(ui()->getViewSize().getWidth(), 100);
        // Colour names of the content's skin resolve through the install's
        // colour table (an unknown name would read as magenta).
        EXPECT_EQ(Corvane::GuiProperties::instance().get<VSTGUI::CColor>("levelFader.backgroundColor",
                                                                          VSTGUI::kBlackCColor),
                  VSTGUI::CColor(0x2E, 0x16, 0x30));
        ASSERT_EQ(ui()->findControls("macroReset").size(), 1u);
        reset = ui()->findControls("macroReset")[0];
    }
    // The macro button sets the macros back to 0 through the host.
    effect->setParameter(effect, macro1, 0.6f);
    {
        VSTGUI::UIContext::Guard guard;
        // Runs the item's script action directly, without a mouse event. The macro was set to 0.6
        // just before, because a macro that already stood at 0 would let a button that does
        // nothing pass.
        reset->dispatchCustomAction("whenClick", "");
    }
    EXPECT_FLOAT_EQ(effect->getParameter(effect, macro1), 0.f);
    EXPECT_EQ(scriptErrors(), 0);
}

// Opening and closing the editor again and again, on a sampler preset
// (whose waveform view reads a box look and a curve look under one name),
// builds no new look records once each has been built: the editor's memory
// stays level over a session.
TEST_F(FrontEndTest, ReopeningTheEditorBuildsNoNewLookRecords) {
    startInstance();
    clock.advance(1100);
    EngineProductTest::requestPreset(engine, "Sampled Keys.vykp");
    // An ASSERT inside the lambda leaves the lambda and not the test, so the calls below are
    // wrapped in ASSERT_NO_FATAL_FAILURE to stop there.
    auto cycle = [&] {
        ASSERT_TRUE(openEditor());
        {
            VSTGUI::UIContext::Guard guard;
            // Opening alone does not draw offscreen here, so the frame is rendered to include the
            // looks that are first needed for drawing. The bitmap belongs to the caller and is
            // released at once.
            VSTGUI::CBitmap* drawn = editor()->getFrame()->renderToBitmap();
            ASSERT_NE(drawn, nullptr);
            drawn->forget();
        }
        dispatch(effect, effEditClose);
    };
    // Two rounds to warm up, so that whatever is built on first use is in the registry before the
    // baseline is taken. The five rounds after it must leave the size exactly the same; one new
    // record per opening would show as five.
    for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
    const size_t records = Corvane::Named::Registry::instance().size();
    for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
    EXPECT_EQ(Corvane::Named::Registry::instance().size(), records);
}

// What a musician reads on the shipped editor, read back from its view tree:
// every control has its name beside it, every control bound to a parameter
// a value beside it, with its unit where the parameter has one, and
// everything lies in a frame of the layout's size.
TEST_F(FrontEndTest, EveryControlShowsItsNameAndItsValue) {
    startInstance();
    clock.advance(1100);  // the initial preset
    ASSERT_TRUE(openEditor());
    EXPECT_EQ(scriptErrors(), 0);
    VSTGUI::UIContext::Guard guard;
    ASSERT_NE(ui(), nullptr);
    const VSTGUI::CRect frame = editor()->getFrame()->getViewSize();
    EXPECT_EQ(frame.getWidth(), 800);
    EXPECT_EQ(frame.getHeight(), 520);

    auto inside = [&frame](const VSTGUI::CRect& r) {
        return r.left >= frame.left && r.top >= frame.top && r.right <= frame.right && r.bottom <= frame.bottom;
    };
    auto inFrame = [](VSTGUI::CView* v) {
        // The view keeps its size and is moved to where its own origin lies in the frame. With
        // r.left at 10 and an origin that maps to 110, the offset is 100 and the left edge lands
        // on 110.
        VSTGUI::CRect r = v->getViewSize();
        VSTGUI::CPoint origin(0, 0);
        v->localToFrame(origin);
        return r.offset(origin.x - r.left, origin.y - r.top);
    };
    // The texts of the editor: names and captions, and the values.
    struct Text {
        std::string text;
        VSTGUI::CRect rect;
        int32_t parameter;
    };
    std::vector<Text> names, values;
    for (const auto& [itemName, item] : ui()->getItemRegistry()) {
        auto* box = dynamic_cast<Corvane::CustomEditableVectorBox*>(item);
        if (!box || !box->isVisible()) continue;
        // The rows of a scrolled list (the PAGES list) lie where the list
        // scrolls them, beyond the window too.
        bool scrolled = false;
        for (VSTGUI::CView* up = box->getParentView(); up && !scrolled; up = up->getParentView())
            scrolled = dynamic_cast<VSTGUI::CScrollView*>(up) != nullptr;
        if (scrolled) continue;
        const VSTGUI::CRect r = inFrame(box);
        EXPECT_TRUE(inside(r)) << itemName << " lies outside the window";
        // A parameter display goes to the values, with its parameter. An item named "panelValue"
        // is a value too but is no such display, so it gets -1 like the names and cannot be taken
        // for the value of a bound control.
        auto* shown = dynamic_cast<Corvane::CustomParameterDisplayer*>(item);
        (shown || itemName == "panelValue" ? values : names)
            .push_back({box->scriptGetText(), r, shown ? shown->getVstParameter() : -1});
    }
    // Whether a text lies within a few pixels of the control's rectangle.
    auto near = [](const Text& t, const VSTGUI::CRect& control) {
        // A negative inset grows the rectangle by 16 pixels on each side. A control from 100 to
        // 140 thus accepts a text that overlaps 84 to 156, which allows for captions above, below
        // or beside it.
        VSTGUI::CRect around = control;
        around.inset(-16, -16);
        return around.rectOverlap(t.rect);
    };
    // The names stand in the order in which findControls returns the items of that name, since the
    // two lists are walked by the same index.
    const struct {
        const char* item;
        std::vector<std::string> names;
    } controls[] = {
        {"filterKnob", {"CUTOFF", "RESO", "BRIGHT", "ENV AMT"}},
        {"envKnob", {"ATTACK", "DECAY", "SUSTAIN", "RELEASE"}},
        {"macroKnob", {"MACRO 1", "MACRO 2", "MACRO 3", "MACRO 4"}},
        {"levelFader", {"VOLUME", "OSC", "LAYER"}},
        {"macroReset", {"RESET"}},
        {"vibratoDepthKnob", {"DEPTH"}},
        {"vibratoRateKnob", {"RATE"}},
        {"waveFader", {"ZOOM", "SCROLL"}},
        {"tabsSelectList", {"LIST"}},
        {"tabsSelectNotes", {"NOTES"}},
        {"outputLed", {"OUT"}},
        {"midiLamp", {"MIDI IN"}},
        {"midiLearn", {"LEARN CC"}},
        {"layerMeter", {"LAYER"}},
        {"vibratoPad", {"XY PAD"}},
        {"modWheel", {"MOD"}},
        {"pitchWheel", {"PITCH"}},
        {"drumPad", {"KICK", "SNARE", "HAT", "OPEN"}},
        {"presetMenu", {"PRESET"}},
    };
    for (const auto& c : controls) {
        const std::vector<Corvane::CustomPanelItem*> items = ui()->findControls(c.item);
        // An ASSERT because c.names is indexed by the position in `items` below; a further control
        // in the content without a name here would otherwise read past the end.
        ASSERT_EQ(items.size(), c.names.size()) << c.item;
        for (size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(std::string(c.item) + " " + c.names[i]);
            const VSTGUI::CRect r = inFrame(items[i]->itemView());
            EXPECT_TRUE(inside(r));
            EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                                    [&](const Text& t) { return t.text == c.names[i] && near(t, r); }));
            // A control of a parameter: its value beside it, never blank.
            const int32_t parameter = items[i]->getVstParameter();
            // A control with no parameter has a negative index and needs no value text. For the
            // others, being close is not enough: the text must show the same parameter, so a
            // neighbour's value does not count.
            if (parameter >= 0) {
                EXPECT_TRUE(std::any_of(values.begin(), values.end(), [&](const Text& t) {
                    return t.parameter == parameter && !t.text.empty() && near(t, r);
                }));
            }
        }
    }
    // The values carry the units the parameters have.
    const auto valueOf = [&](const char* id) {
        const int32_t p = engine->getProject()->getParameters().findParameterById(id);
        // The first text bound to the parameter is taken. With none found the empty string comes
        // back, no unit is found in it, and the checks below fail instead of being skipped.
        for (const Text& t : values)
            if (t.parameter == p) return t.text;
        return std::string();
    };
    EXPECT_NE(valueOf("cutoff").find("Hz"), std::string::npos) << valueOf("cutoff");
    EXPECT_NE(valueOf("oscLevel").find("dB"), std::string::npos) << valueOf("oscLevel");
    EXPECT_NE(valueOf("attack").find("s"), std::string::npos) << valueOf("attack");
    EXPECT_NE(valueOf("sustain").find("%"), std::string::npos) << valueOf("sustain");
    // The zoom and scroll faders show their own values, in percent.
    EXPECT_EQ(std::count_if(values.begin(), values.end(), [](const Text& t) { return t.text == "0 %"; }), 2);
}

// Whatever road a change of a parameter takes (the host on the UI thread or
// on another thread, a user's edit of a control), every control shows the
// value the host reads afterwards and every value text the host's display,
// the macro that shows a target and the targets a macro moves included.
// Generated changes, seeds printed.
TEST_F(FrontEndTest, EveryControlAndValueTextFollowsEachChangeWhateverRoadItTakes) {
    startInstance();
    clock.advance(1100);  // the initial preset
    ASSERT_TRUE(openEditor());
    const Vyk::VykProject::Parameters& table = engine->getProject()->getParameters();
    const int count = table.getNumParameters();
    const int brightness = table.findParameterById("brightness");
    ASSERT_GE(brightness, 0);
    ASSERT_TRUE(table.isMacroParam(brightness)) << "the content's macro is what this test is about";

    auto hostDisplay = [&](int index) {
        // Zeroed, so that a plug-in that writes nothing leaves an empty string. The unit is added
        // after one space, and without a unit there is no trailing space: "50" and "%" give "50
        // %", which has to match the control's text to the character.
        char display[64] = {}, unit[64] = {};
        dispatch(effect, effGetParamDisplay, index, 0, display);
        dispatch(effect, effGetParamLabel, index, 0, unit);
        return std::string(display) + (unit[0] ? std::string(" ") + unit : std::string());
    };
    // The parameters the loaded preset lets the user change.
    std::vector<int> acting;
    {
        VSTGUI::UIContext::Guard guard;
        for (int i = 0; i < count; ++i)
            if (table.isParameterInEffect(engine->getInstrument()->getPluginsRegistry(), i) &&
                !ui()->getBoundControls(i).empty())
                acting.push_back(i);
    }
    ASSERT_NE(std::find(acting.begin(), acting.end(), brightness), acting.end());

    // kRoads is the number of roads and bounds the draw below. The names underneath are indexed by
    // these values and must keep the same order.
    enum Road { kHostOnUiThread, kHostOnAnotherThread, kUserEdit, kRoads };
    const char* const roadNames[] = {"the host on the UI thread", "the host on another thread", "a user's edit"};
    // Neither the instance nor the editor is reset between seeds: each run starts from the values
    // the one before left behind.
    for (const unsigned seed : {20240611u, 7u, 99991u}) {
        std::cout << "seed " << seed << "\n";
        std::mt19937 random(seed);
        for (int step = 0; step < 40; ++step) {
            const int index = acting[std::uniform_int_distribution<size_t>(0, acting.size() - 1)(random)];
            const float value = std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
            const Road road = Road(std::uniform_int_distribution<int>(0, kRoads - 1)(random));
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": parameter " +
                         std::to_string(index) + " to " + std::to_string(value) + " by " + roadNames[road]);
            switch (road) {
                case kHostOnUiThread: {
                    VSTGUI::UIContext::Guard guard;
                    effect->setParameter(effect, index, value);
                    break;
                }
                case kHostOnAnotherThread:
                    // Joined at once, so the change has been made in full before the clock moves,
                    // and the references the lambda captures stay valid. What may remain is the
                    // part that waits for the UI thread's tick.
                    std::thread([&] { effect->setParameter(effect, index, value); }).join();
                    break;
                case kUserEdit: {
                    VSTGUI::UIContext::Guard guard;
                    // The controls bound to a parameter include its value display, which cannot be
                    // dragged, so the loop looks for a knob or a fader. The first one found makes
                    // the edit and ends the search; where there is neither, the step changes
                    // nothing and the checks still run.
                    for (VSTGUI::CControl* c : ui()->getBoundControls(index)) {
                        if (auto* knob = dynamic_cast<Corvane::CustomKnob*>(c)) {
                            knob->beginEdit();
                            knob->changeValue(value);
                            knob->endEdit();
                            break;
                        }
                        if (auto* fader = dynamic_cast<Corvane::CustomFader*>(c)) {
                            fader->beginEdit();
                            fader->changeValue(value);
                            fader->endEdit();
                            break;
                        }
                    }
                    break;
                }
                default:
                    break;
            }
            clock.advance(100);  // a tick: what other threads left for the UI
            VSTGUI::UIContext::Guard guard;
            // All parameters are checked after each step, not just the one that was changed,
            // because a macro moves its targets and a target's change shows in its macro.
            for (int i = 0; i < count; ++i) {
                const float read = effect->getParameter(effect, i);
                const std::string shown = hostDisplay(i);
                // The texts are compared for all parameters. The positions of controls are
                // compared just for those in `acting`, the ones the loaded preset puts to use.
                const bool acts = std::find(acting.begin(), acting.end(), i) != acting.end();
                for (VSTGUI::CControl* c : ui()->getBoundControls(i)) {
                    if (auto* text = dynamic_cast<Corvane::CustomParameterDisplayer*>(c)) {
                        EXPECT_EQ(shown, text->getText()) << "the text of parameter " << i;
                    } else if (acts) {
                        EXPECT_NEAR(read, c->getValue(), 1e-4) << "a control of parameter " << i;
                    }
                }
            }
            // Stops at the first step that goes wrong. A control left behind would fail again in
            // the steps that follow and bury the trace that names the change responsible.
            if (HasFailure()) return;
        }
    }
}

// Chooses the entry `index` of the next popup menu, remembering its titles
// and how many items one of its columns holds.
class ChooseInPopup {
public:
    explicit ChooseInPopup(int32_t index) : index(index) {
        // The back end is one for the process, so the earlier one is kept and put back by the
        // destructor. The lambda holds `this`: the object must stay where it is and in scope while
        // a menu can open, or a later popup would call into a dead object.
        previous = VSTGUI::COptionMenu::setPopupBackEnd(
            [this](VSTGUI::COptionMenu* menu, VSTGUI::CFrame*, const VSTGUI::CPoint&, VSTGUI::COptionMenu*& chosen,
                   int32_t& chosenIndex) {
                titles.clear();
                perColumn = menu->getNbItemsPerColumn();
                for (int32_t i = 0; i < menu->getNbEntries(); ++i) titles.push_back(menu->getEntry(i)->getTitle());
                chosen = menu;
                // Written with `this->` because the plain name would mean the constructor's
                // parameter, which the lambda does not capture. The menu handed in is itself
                // reported as the chosen one, so the index refers to its own entries.
                chosenIndex = this->index;
                return true;
            });
    }
    ~ChooseInPopup() { VSTGUI::COptionMenu::setPopupBackEnd(previous); }
    int32_t index;
    std::vector<std::string> titles;
    int32_t perColumn = 0;

private:
    VSTGUI::COptionMenu::PopupBackEnd previous;
};

TEST_F(FrontEndTest, ThePresetMenuListsTheContentsPresetsAndLoadsTheChosenOne) {
    startInstance();
    ASSERT_TRUE(openEditor());
    // The expected names are read from the directory and not listed here, so presets can be added
    // to the content without a change to this test. They are sorted bytewise, and the menu must
    // show them in the same order.
    std::vector<std::string> presets;
    for (const auto& entry : std::filesystem::directory_iterator(mainContent() + "/presets"))
        if (entry.path().extension() == ".vykp") presets.push_back(entry.path().stem().string());
    std::sort(presets.begin(), presets.end());
    // The last and the first entry are chosen below. With a single preset both would be the same
    // one, and the comparison of the two sets of values would mean nothing.
    ASSERT_GE(presets.size(), 2u);

    Corvane::CustomDropDownMenu* menu = nullptr;
    {
        VSTGUI::UIContext::Guard guard;
        ASSERT_EQ(ui()->findControls("presetMenu").size(), 1u);
        menu = dynamic_cast<Corvane::CustomDropDownMenu*>(ui()->findControls("presetMenu")[0]);
        ASSERT_NE(menu, nullptr);
        // In the header, right of the title.
        const VSTGUI::CRect r = menu->getViewSize();
        EXPECT_GE(r.left, 300);
        EXPECT_LE(r.right, 470);
        EXPECT_GE(r.top, 10);
        EXPECT_LE(r.bottom, 38);
    }
    // Every host parameter bound to a control shows the host's value.
    auto controlsShowTheHost = [&] {
        // Takes the guard itself, so it is called after the guarded blocks and the clock advance
        // in the loop.
        VSTGUI::UIContext::Guard guard;
        for (int index = 0; index < effect->numParams; ++index)
            for (VSTGUI::CControl* control : ui()->getBoundControls(index))
                EXPECT_NEAR(control->getValue(), effect->getParameter(effect, index), 1e-6) << "parameter " << index;
    };
    std::vector<std::vector<float>> hostValues;
    for (const size_t choice : {presets.size() - 1, size_t(0)}) {
        SCOPED_TRACE(presets[choice]);
        std::vector<std::string> shown;
        {
            VSTGUI::UIContext::Guard guard;
            ChooseInPopup popup(static_cast<int32_t>(choice));
            // A left click in the middle of the menu opens its popup, which the back end above
            // answers at once, so the choice has been made when onMouseDown returns. The titles
            // are copied out before `popup` goes out of scope.
            VSTGUI::CPoint p = menu->getViewSize().getCenter();
            menu->onMouseDown(p, VSTGUI::CButtonState(VSTGUI::kLButton));
            shown = popup.titles;
            EXPECT_GE(popup.perColumn, int32_t(presets.size())) << "every preset in one column";
        }
        clock.advance(200);
        EXPECT_EQ(shown, presets) << "the content's presets, by name";
        // One more than the longest program name, for the terminating zero. The name the host
        // reads and the text in the menu are checked separately, since either could lag behind the
        // other.
        char program[kVstMaxProgNameLen + 1] = {};
        dispatch(effect, effGetProgramName, 0, 0, program);
        EXPECT_EQ(std::string(program), presets[choice]);
        {
            VSTGUI::UIContext::Guard guard;
            EXPECT_EQ(menu->getText(), presets[choice]);
        }
        controlsShowTheHost();
        hostValues.emplace_back();
        for (int index = 0; index < effect->numParams; ++index)
            hostValues.back().push_back(effect->getParameter(effect, index));
    }
    EXPECT_NE(hostValues[0], hostValues[1]) << "two presets, two sets of values";

    // A program change from the host: the menu shows it too.
    dispatch(effect, effSetProgram, 0, 0);
    clock.advance(200);
    char program[kVstMaxProgNameLen + 1] = {};
    dispatch(effect, effGetProgramName, 0, 0, program);
    {
        VSTGUI::UIContext::Guard guard;
        // Compared with the name the host reads back, so the test does not need to know which
        // preset stands at program 0.
        EXPECT_EQ(menu->getText(), std::string(program));
    }
    EXPECT_EQ(scriptErrors(), 0);
}

TEST_F(FrontEndTest, TheSubPanelIsBuiltFromItsDescriptionWithParameterIds) {
    startInstance();
    ASSERT_TRUE(openEditor());
    const auto& table = engine->getProject()->getParameters();
    // Looked up by id, so the test holds when the table's order changes. The ASSERTs come first
    // because -1 would be passed on below as a parameter index.
    const int depth = table.findParameterById("vibratoDepth"), rate = table.findParameterById("vibratoRate");
    ASSERT_GE(depth, 0);
    ASSERT_GE(rate, 0);
    VSTGUI::CControl* rateKnob = nullptr;
    {
        VSTGUI::UIContext::Guard guard;
        ASSERT_EQ(ui()->findControls("vibratoPanel").size(), 1u);
        auto* panel = dynamic_cast<Corvane::CustomContainer*>(ui()->findControls("vibratoPanel")[0]);
        ASSERT_NE(panel, nullptr);
        // Inside its region, below the header.
        const VSTGUI::CRect r = panel->getViewSize();
        EXPECT_GE(r.left, 480);
        EXPECT_LE(r.right, 800);
        EXPECT_GE(r.top, 48);
        EXPECT_LE(r.bottom, 130);
        EXPECT_TRUE(panel->getDescriptionProblems().empty());
        EXPECT_EQ(panel->getNbViews(), 7u) << "two knobs, their values and names, a caption";
        // Knob and display of each id, both bound to its parameter (other
        // sections of the editor may bind the same parameters too).
        for (const int index : {depth, rate}) {
            int inPanel = 0;
            // Counts just the bound controls that are children of the panel: the knob and its
            // display make 2. A plain size check on getBoundControls would also count those of
            // other sections.
            for (VSTGUI::CControl* control : ui()->getBoundControls(index))
                if (panel->isChild(control)) ++inPanel;
            EXPECT_EQ(inPanel, 2) << "parameter " << index;
        }
        ASSERT_EQ(ui()->findControls("vibratoRateKnob").size(), 1u);
        rateKnob = ui()->findControls("vibratoRateKnob")[0]->itemControl();
    }
    // The knob follows what the host reads back: on the initial preset,
    // which has no vibrato, the value shown as "-" (0) whatever is set;
    // on a preset with the vibrato, the value set.
    effect->setParameter(effect, rate, 0.3f);
    clock.advance(200);
    {
        VSTGUI::UIContext::Guard guard;
        EXPECT_EQ(rateKnob->getValue(), 0.0f) << "no target: it shows what it reads";
        Vyk::PluginEvents::PresetLocation location(engine->getProject()->getMainContent(), "Vibrato Lead.vykp");
        engine->getPluginEvents()->loadInstrumentState.notify(nullptr, location);
    }
    // Sent again after the load: the request made before it found no vibrato to act on, and the
    // new preset brings its own values.
    effect->setParameter(effect, rate, 0.3f);
    clock.advance(200);
    {
        VSTGUI::UIContext::Guard guard;
        // The knob is looked up again, so the check does not depend on the earlier pointer having
        // outlasted the preset load.
        ASSERT_EQ(ui()->findControls("vibratoRateKnob").size(), 1u);
        rateKnob = ui()->findControls("vibratoRateKnob")[0]->itemControl();
        EXPECT_NEAR(rateKnob->getValue(), 0.3f, 1e-6) << "host automation moves the panel's knob";
    }
    EXPECT_EQ(scriptErrors(), 0);
}

TEST_F(FrontEndTest, NoProjectGivesAnEmptyFrame) {
    // create() without start(): no project is there yet, which the ASSERT below confirms, and the
    // editor still has to open, with a frame but no scripted UI in it.
    effect = create();
    engine = engineOf(effect);
    ASSERT_EQ(engine->getProject(), nullptr);
    ASSERT_TRUE(openEditor());
    {
        VSTGUI::UIContext::Guard guard;
        ASSERT_NE(editor()->getFrontEndEditor(), nullptr);
        EXPECT_EQ(editor()->getFrontEndEditor()->getNbViews(), 0u);
    }
    EXPECT_EQ(ui(), nullptr);
    dispatch(effect, effEditClose);
    // The test ends this instance itself. `effect` is then set to null so that TearDown does not
    // send an editor close and a second close to an effect that is gone.
    dispatch(effect, effClose);
    effect = nullptr;
}

}  // namespace
