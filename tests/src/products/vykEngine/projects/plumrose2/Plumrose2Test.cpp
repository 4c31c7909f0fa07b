// The product's plug-in object through its AEffect record: what it reads at
// creation, the inert instance of a missing content, open and close, the
// content's scripts, the initial preset on the UI timer and what cancels it,
// the editor hooks, the state chunk, the companion host's install-directory
// query, and a block that throws.
#include "EngineFixture.h"
#include "PresetContent.h"

#include "src/products/vykEngine/EngineVstDescriptions.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/projects/plumrose2/Plumrose2.h"
#include "support/AudioAnalysis.h"

#include <Poco/Delegate.h>
#include <Poco/PriorityDelegate.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

using namespace EngineProductTest;
using Vyk::EngineVst;
using Vyk::PluginEvents;

namespace {

const VstInt32 kPlumroseId = CCONST('O', 's', 'P', '2');

// An instrument of one layer: a simple analog oscillator under an envelope.
// Its oscillator sounds key 69 at 220 Hz.
const char* const kTonePreset =
    R"({"path":"@VykInstrument","uid":"inst","templateVersion":"1","layers":[)"
    R"({"path":"@VykLayer","uid":"lay","oscs":[{"path":"@SAnlg","uid":"osc"}],)"
    R"("mods":[{"path":"@ADSR","uid":"env"}],"fxs":{"a":[]}}]})";

// Everything the host hears back from the hub about presets.
struct PresetListener {
    explicit PresetListener(PluginEvents* hub) : hub(hub) {
        // After the engine's own handler (priority 0).
        hub->loadInstrumentState += Poco::priorityDelegate(this, &PresetListener::onLoad, 1);
        hub->instrumentStateLoaded += Poco::delegate(this, &PresetListener::onLoaded);
    }
    ~PresetListener() { detach(); }
    void detach() {
        if (!hub) return;
        hub->loadInstrumentState -= Poco::priorityDelegate(this, &PresetListener::onLoad, 1);
        hub->instrumentStateLoaded -= Poco::delegate(this, &PresetListener::onLoaded);
        hub = nullptr;
    }
    void onLoad(const void*, const PluginEvents::PresetLocation& location) {
        requests.push_back(location.get<1>());
        fromMain.push_back(location.get<0>() && location.get<0>()->getId() == "OsP2");
    }
    void onLoaded(const void* sender, void*&) { loadedSenders.push_back(sender); }

    PluginEvents* hub;
    std::vector<std::string> requests;
    std::vector<bool> fromMain;
    std::vector<const void*> loadedSenders;
};

// A root plug-in whose every block throws.
class ThrowingUnit : public Corvane::InternalPlugin {
public:
    explicit ThrowingUnit(Corvane::InternalPluginRegistry* registry) : InternalPlugin(registry, "throwing") {}
    std::string getPath() const override { return "@Throwing"; }
    std::string getName() const override { return "Throwing"; }
    int getNumInputs() const override { return 0; }
    int getNumOutputs() const override { return 2; }
    int getNumParameters() const override { return 0; }
    std::string getParameterName(int) const override { return std::string(); }
    void applyParameter(int, float) override {}
    void updateSampleRate(float) override {}
    void updateBlockSize(int) override {}
    void processReplacing(Corvane::IMidiEventsSource&, float**, float**, int) override {
        throw std::runtime_error("broken block");
    }
    void render(float**, float**, int, int) override {}
    void renderMix(float**, float**, int, int) override {}
};

// The product with a way to put another root plug-in in place.
class RootSwappingPlumrose : public Vyk::Plumrose2 {
public:
    using Plumrose2::Plumrose2;
    void replaceRoot(Corvane::InternalPlugin* root) { setRootPlugin(root); }
    Corvane::InternalPlugin* root() const { return getRootPlugin(); }
    // The current instrument starts to fade out and a spare, loaded with the
    // same state, takes its place (as a preset swap leaves them).
    void fadeOutCurrent() {
        Vyk::VykInstrument* old = getInstrument();
        auto* next = dynamic_cast<Vyk::VykInstrument*>(pluginsPool->get());
        ASSERT_NE(nullptr, next);
        ASSERT_TRUE(next->setState(old->getState()));
        next->makePrimary(true);
        old->makePrimary(false);
        setRootPlugin(next);
        fadingPlugins.add(old);
    }
    int fadingCount() const { return fadingPlugins.count(); }
    size_t freeInstruments() const { return pluginsPool->freeCount(); }
    // What the destructor does first, run here so that its result can be
    // looked at before the pool is gone.
    void release() { releaseInstruments(); }
    int startedInstruments() const {
        int started = 0;
        for (size_t i = 0; i < pluginsPool->capacity(); ++i)
            if (const Corvane::InternalPlugin* instrument = pluginsPool->at(i))
                if (instrument->isStarted()) ++started;
        return started;
    }
};

bool allZero(const std::vector<std::vector<float>>& channels) {
    for (const auto& c : channels)
        for (float v : c)
            if (v != 0.0f) return false;
    return true;
}

}  // namespace

class Plumrose2Test : public EngineTest {};

// ---- Creation, open and close ---------------------------------------------------------

TEST_F(Plumrose2Test, OpensOnTheFolderAndOnThePackedMainContent) {
    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed archive" : "folder");
        Corvane::Housekeeper::cleanup();
        TestSupport::TempDir fresh;
        TestSupport::ScopedEnv support("CORVANE_APPLICATION_SUPPORT", fresh.path());
        TestSupport::copyTree(packed ? TestSupport::binaryDir() + "/content" : TestSupport::sourceDir() + "/content",
                              fresh.path());
        alerts->clear();

        AEffect* e = create();
        EngineVst* engine = engineOf(e);
        EXPECT_TRUE(alerts->alerts().empty()) << alerts->last().message;
        EXPECT_EQ(kPlumroseId, e->uniqueID);
        EXPECT_EQ(2, e->numOutputs);
        EXPECT_EQ(contentParameterCount(), e->numParams) << "parameters.json of the main content";
        EXPECT_TRUE(e->flags & effFlagsIsSynth);
        char text[kVstMaxEffectNameLen + 1] = {};
        dispatch(e, effGetEffectName, 0, 0, text);
        EXPECT_STREQ("Plumrose 2", text);
        dispatch(e, effGetVendorString, 0, 0, text);
        EXPECT_STREQ("Ostreline", text);
        EXPECT_EQ(fresh.path() + "/Ostreline/Plumrose 2/", engine->getInstallPath().toString());

        // Nothing is built before the host opens the instance.
        EXPECT_EQ(nullptr, engine->getProject());
        EXPECT_EQ(nullptr, engine->getInstrument());
        EXPECT_EQ(nullptr, engine->getKeyboardState());
        EXPECT_FLOAT_EQ(0.0f, engine->getModWheel());
        EXPECT_FLOAT_EQ(0.5f, engine->getPitchBend());

        start(e);
        ASSERT_NE(nullptr, engine->getProject());
        ASSERT_EQ(1u, engine->getProject()->getExpansions().size());
        EXPECT_EQ("OsP2", engine->getProject()->getMainContent()->getId());
        EXPECT_NE(nullptr, engine->getProject()->getMainContent()->getFileSystem());
        EXPECT_FLOAT_EQ(48000.0f, engine->getSampleRate()) << "the host's rate, asked at open";
        EXPECT_EQ(512, engine->getBlockSize());
        EXPECT_TRUE(engine->isBeginEditForwardMode());
        EXPECT_EQ("Plumrose 2", Vyk::DukglueContextOwner::_alertsTitle);
        EXPECT_NE(nullptr, engine->getDuktapeContext());

        Vyk::VykInstrument* instrument = engine->getInstrument();
        ASSERT_NE(nullptr, instrument);
        EXPECT_TRUE(instrument->isPrimary());
        EXPECT_FALSE(instrument->isLoaded()) << "no preset before the initial-preset call";
        EXPECT_EQ(instrument->getProject(), engine->getProject());
        EXPECT_NE(nullptr, engine->getKeyboardState());
        EXPECT_FLOAT_EQ(0.5f, engine->getPitchBend());
        EXPECT_EQ(instrument, engine->findInternalPlugin(instrument->getUID()));
        EXPECT_EQ(nullptr, engine->findInternalPlugin("no such module"));

        const auto out = render(e, 8, 512);
        EXPECT_TRUE(allZero(out)) << "an empty instrument renders silence";

        close(e);
        EXPECT_TRUE(alerts->alerts().empty()) << alerts->last().message;
    }
}

TEST_F(Plumrose2Test, AHostThatDoesNotAnswerItsVersionGetsNoInstance) {
    copyFolderContent();
    host.version = 0;
    EXPECT_EQ(nullptr, VSTPluginMain(&Host::callback));
    EXPECT_EQ(nullptr, VSTPluginMain(nullptr));
}

// A main content that is missing or unreadable shows why, once, and leaves
// an instance that answers every host call without building anything, and
// tells the host who it is as it does with its content.
TEST_F(Plumrose2Test, MissingOrBrokenContentAlertsAndTheInstanceStaysInert) {
    struct Case {
        const char* name;
        Files files;  // of the main content's folder form; none: no content at all
        std::vector<std::string> messages;
    };
    const std::string main = mainContent();
    const std::vector<Case> cases{
        {"no content", {}, {"Archive " + main + " is missing (searched for Ostreline/Plumrose 2/Plumrose 2.vykz in " +
                                dir.path() + ")"}},
        {"broken description",
         {{"pluginDescription.json", "{\"name\": \"Plumrose 2\","}, {"parameters.json", "[]"}},
         {"pluginDescription.json in " + main + ": empty or missing"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Corvane::Housekeeper::cleanup();
        alerts->clear();
        writeMain(c.files);

        AEffect* e = create();
        EngineVst* engine = engineOf(e);
        const auto recorded = alerts->alerts();
        ASSERT_EQ(c.messages.size(), recorded.size());
        for (size_t i = 0; i < recorded.size(); ++i) {
            EXPECT_EQ("Vykor Engine", recorded[i].title);
            EXPECT_EQ(c.messages[i], recorded[i].message);
        }
        EXPECT_TRUE(engine->isInert());
        EXPECT_EQ(kPlumroseId, e->uniqueID);
        EXPECT_EQ(effFlagsIsSynth | effFlagsHasEditor, e->flags & (effFlagsIsSynth | effFlagsHasEditor));
        EXPECT_EQ(0, e->numInputs);
        EXPECT_EQ(2, e->numOutputs);

        // Every host call, open included.
        start(e);
        EXPECT_EQ(nullptr, engine->getProject());
        EXPECT_EQ(nullptr, engine->getInstrument());
        EXPECT_EQ(nullptr, engine->getDuktapeContext());
        EXPECT_TRUE(allZero(render(e, 4, 512)));
        e->setParameter(e, 0, 0.3f);
        EXPECT_FLOAT_EQ(0.0f, e->getParameter(e, 0));
        EXPECT_EQ(Corvane::VstPlugin::_defaultChunkContents, chunkOf(e));
        setChunk(e, "{\"layers\":[]}");
        setChunk(e, Corvane::VstPlugin::_defaultChunkContents);
        EXPECT_EQ(0, dispatch(e, effEditOpen));
        dispatch(e, effEditClose);
        char program[kVstMaxProgNameLen + 1] = {};
        dispatch(e, effGetProgramName, 0, 0, program);
        clock.advance(2000);
        close(e);
        EXPECT_EQ(c.messages.size(), alerts->count()) << "no further alert";
        std::filesystem::remove_all(install());
    }
}

// ---- Scripts ---------------------------------------------------------------------------

TEST_F(Plumrose2Test, OpenRunsEveryContentsScriptsMainContentFirst) {
    copyFolderContent();
    writeMain({{"scripts/a.js", "var fromContent = 6; alert('main a');"},
               {"scripts/b.js", "this is not a script"},
               {"scripts/c.js", "fromContent += 1; alert('main c');"},
               {"scripts/notes.txt", "alert('not a script');"},
               {"scripts/deeper/d.js", "alert('not at the top');"}});
    const std::string expansionDescription = R"({"name":"Extra","vstid":"OsP2","expansionID":"ExTr"})";
    writeArchive("Extra.vykz", {{"contentDescription.json", expansionDescription},
                                {"scripts/e.js", "alert('expansion ' + fromContent);"}});
    writeArchive("Foreign.vykz", {{"contentDescription.json", R"({"vstid":"Othr","expansionID":"FoRn"})"},
                                  {"scripts/f.js", "alert('foreign');"}});

    AEffect* e = create();
    EngineVst* engine = engineOf(e);
    engine->setWantParametersNotifications(true);
    start(e);

    const auto recorded = alerts->alerts();
    ASSERT_EQ(4u, recorded.size());
    EXPECT_EQ("main a", recorded[0].message);
    EXPECT_EQ("Plumrose 2", recorded[0].title) << "scripts' alerts carry the plug-in's name";
    EXPECT_EQ("Script Error", recorded[1].title) << recorded[1].message;
    EXPECT_EQ("main c", recorded[2].message) << "a failing script does not stop the next";
    EXPECT_EQ("expansion 7", recorded[3].message) << "one heap, the main content first";
    EXPECT_FALSE(engine->wantsParametersNotifications()) << "cleared before the scripts run";

    // The hub's script requests run in the same heap and get the result.
    std::string text = "fromContent * 6";
    engine->getPluginEvents()->executeJavascript.notify(nullptr, text);
    EXPECT_EQ("42", text);

    close(e);
}

TEST_F(Plumrose2Test, CloseDestroysTheHeapAndLeavesTheHub) {
    copyFolderContent();
    AEffect* e = create();
    EngineVst* vst = engineOf(e);
    start(e);
    ASSERT_NE(nullptr, vst->getDuktapeContext());

    PluginEvents* hub = vst->getPluginEvents();
    std::string text = "1 + 1";
    hub->executeJavascript.notify(nullptr, text);
    EXPECT_EQ("2", text);

    // The hub lives on with the framework half until effClose deletes the
    // instance; the engine's close alone takes the heap and the handlers.
    {
        VSTGUI::UIContext::Guard ui;
        vst->close();
    }
    EXPECT_EQ(nullptr, vst->getDuktapeContext());
    text = "1 + 1";
    hub->executeJavascript.notify(nullptr, text);
    EXPECT_EQ("1 + 1", text) << "nobody evaluates any more";
    PresetListener listener(hub);
    hub->loadUserInstrumentState.notify(nullptr, std::string("Mine.vykp"));
    EXPECT_TRUE(listener.loadedSenders.empty()) << "no preset load after close";
    listener.detach();
    dispatch(e, effClose);
}

// ---- The initial preset ----------------------------------------------------------------

TEST_F(Plumrose2Test, TheInitialPresetIsAskedFor1000MsAfterOpen) {
    copyFolderContent();
    removeContentPresets();
    writeMain({{"presets/First.vykp", R"({"path":"@VykInstrument","uid":"inst","templateVersion":"1"})"}});
    AEffect* e = create();
    EngineVst* engine = engineOf(e);
    PresetListener listener(engine->getPluginEvents());
    start(e);

    clock.advance(900);
    EXPECT_TRUE(listener.requests.empty());
    clock.advance(200);
    ASSERT_EQ(std::vector<std::string>{"First.vykp"}, listener.requests);
    EXPECT_TRUE(listener.fromMain[0]) << "a preset of the main content";
    ASSERT_EQ(1u, listener.loadedSenders.size()) << "one announcement per load";
    EXPECT_EQ(static_cast<const void*>(engine->getInstrument()), listener.loadedSenders[0]);
    char program[kVstMaxProgNameLen + 1] = {};
    dispatch(e, effGetProgramName, 0, 0, program);
    EXPECT_STREQ("First", program) << "the preset's base name";
    EXPECT_EQ(1, host.displayUpdates.load());

    clock.advance(5000);
    EXPECT_EQ(1u, listener.requests.size()) << "one shot";
    listener.detach();
    close(e);
}

// Whatever gives the instrument its first state first cancels the timer; a
// host state that is refused does not.
TEST_F(Plumrose2Test, AHostChunkOrTheEditorBeforeTheTimerCancelsIt) {
    copyFolderContent();
    writeMain({{"presets/First.vykp", kTonePreset}});
    struct Case {
        const char* name;
        std::function<void(AEffect*)> first;
        size_t requestsAtOnce;  // initial-preset requests the call itself makes
    };
    const std::vector<Case> cases{
        {"default chunk", [](AEffect* e) { setChunk(e, Corvane::VstPlugin::_defaultChunkContents); }, 1},
        {"short chunk", [](AEffect* e) { setChunk(e, "{}"); }, 1},
        {"state chunk", [](AEffect* e) { setChunk(e, kTonePreset); }, 0},
        {"editor", [](AEffect* e) { EXPECT_EQ(0, dispatch(e, effEditOpen)) << "no window to open on"; }, 1},
        {"editor twice",
         [](AEffect* e) {
             dispatch(e, effEditOpen);
             dispatch(e, effEditClose);
             dispatch(e, effEditOpen);  // the instrument has its preset now
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AEffect* e = create();
        PresetListener listener(engineOf(e)->getPluginEvents());
        start(e);
        clock.advance(500);
        c.first(e);
        EXPECT_EQ(c.requestsAtOnce, listener.requests.size());
        clock.advance(3000);
        EXPECT_EQ(c.requestsAtOnce, listener.requests.size()) << "the timer's call is gone";
        listener.detach();
        close(e);
    }
}

// A host state that cannot be applied leaves the instance as it was: the
// initial preset still comes, and what the host saves is that state, byte
// for byte, until the user chooses a preset or the host gives a state that
// loads.
TEST_F(Plumrose2Test, ARefusedHostStateLeavesTheInstanceAsItWasAndIsSavedBack) {
    copyFolderContent();
    removeContentPresets();
    writeMain({{"presets/First.vykp", kTonePreset}, {"presets/Second.vykp", kTonePreset}});
    const std::vector<std::string> refused = {
        "{\"layers\":[]}",
        std::string(kTonePreset).substr(0, 40),
        [] {
            std::string layers;
            for (int i = 0; i < 65; ++i) layers += std::string(i ? "," : "") + "{}";
            return "{\"path\":\"@VykInstrument\",\"uid\":\"x\",\"templateVersion\":\"1\",\"layers\":[" +
                   layers + "]}";
        }(),
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text.substr(0, 40));
        AEffect* e = create();
        EngineVst* engine = engineOf(e);
        PresetListener listener(engine->getPluginEvents());
        start(e);
        clock.advance(500);
        setChunk(e, text);
        clock.advance(1000);
        ASSERT_EQ(std::vector<std::string>{"First.vykp"}, listener.requests) << "the initial preset still loads";
        ASSERT_TRUE(engine->getInstrument()->isLoaded());
        noteOn(e, 60);
        EXPECT_GT(TestSupport::rms(render(e, 20, 256)[0]), 0.001) << "and plays";
        EXPECT_EQ(text, chunkOf(e)) << "the host saves what it gave";
        EXPECT_EQ(text, chunkOf(e));
        // A preset the user chooses is what the host saves from then on.
        requestPreset(engine, "Second.vykp");
        EXPECT_NE(text, chunkOf(e));
        EXPECT_NE(std::string::npos, chunkOf(e).find("@VykInstrument"));
        listener.detach();
        close(e);
    }
    // A state that loads after a refused one replaces it too.
    AEffect* e = create();
    start(e);
    setChunk(e, refused[0]);
    EXPECT_EQ(refused[0], chunkOf(e));
    setChunk(e, kTonePreset);
    EXPECT_NE(std::string::npos, chunkOf(e).find("@VykInstrument"));
    close(e);
}

// The instruments that fade out after a swap, and the current one, go back
// to the pool and stop before the pool and its instruments are deleted.
TEST_F(Plumrose2Test, AnInstanceGoesWhileInstrumentsFadeOut) {
    copyFolderContent();
    writeMain({{"presets/Tone.vykp", kTonePreset}});
    auto* engine = new RootSwappingPlumrose(&Host::callback);
    AEffect* e = engine->getAeffect();
    start(e);
    clock.advance(1100);
    render(e, 4, 512, nullptr, {{0x90, 60, 100, 0}});
    {
        VSTGUI::UIContext::Guard ui;
        engine->fadeOutCurrent();
        engine->fadeOutCurrent();
    }
    EXPECT_EQ(2, engine->fadingCount());
    EXPECT_EQ(5u, engine->freeInstruments());
    EXPECT_TRUE(TestSupport::allFinite(render(e, 4, 512)[0]));
    EXPECT_EQ(8, engine->startedInstruments());
    {
        VSTGUI::UIContext::Guard ui;
        engine->release();
    }
    EXPECT_EQ(0, engine->fadingCount());
    EXPECT_EQ(8u, engine->freeInstruments()) << "all back in the pool";
    EXPECT_EQ(nullptr, engine->root());
    EXPECT_EQ(0, engine->startedInstruments()) << "and stopped";
    close(e);
}

// ---- Editor hooks ------------------------------------------------------------------------

TEST_F(Plumrose2Test, UnderTheCompanionHostTheEditorIdlesOnTheUiTimerWhileOpen) {
    copyFolderContent();
    for (const bool companion : {false, true}) {
        SCOPED_TRACE(companion ? "companion host" : "other host");
        if (companion) host.canDo.insert("isVykHost");
        AEffect* e = create();
        EngineVst* engine = engineOf(e);
        start(e);
        auto* editor = new CountingEditor(engine);
        {
            // The effect deletes only the editor it holds: the framework's
            // editor that this one replaces is ours to delete.
            VSTGUI::UIContext::Guard ui;
            AEffEditor* replaced = engine->getEditor();
            engine->setEditor(editor);
            delete replaced;
        }
        EXPECT_EQ(1, dispatch(e, effEditOpen));
        EXPECT_EQ(1, editor->opens);
        clock.advance(300);
        EXPECT_EQ(companion ? 3 : 0, editor->idles);
        dispatch(e, effEditClose);
        clock.advance(300);
        EXPECT_EQ(companion ? 3 : 0, editor->idles) << "closing takes the idle call off";
        EXPECT_EQ(1, dispatch(e, effEditOpen));
        EXPECT_EQ(1, dispatch(e, effEditOpen)) << "a second open keeps one idle call";
        clock.advance(200);
        EXPECT_EQ(companion ? 5 : 0, editor->idles);
        dispatch(e, effEditClose);
        close(e);
    }
}

// ---- Chunks, vendor calls, the audio block ---------------------------------------------

// Before the initial preset is in, the host saves that preset, with the
// values set since open: a new instance given it plays it. Only where
// there is no preset to name (the content has none) does it get the
// default text; an empty state coming back loads the initial preset like
// the default text does, instead of leaving the instrument without one.
TEST_F(Plumrose2Test, AnEmptyStateIsSavedAsTheDefaultTextAndLoadsTheInitialPreset) {
    copyFolderContent();
    removeContentPresets();
    AEffect* none = create();
    start(none);
    EXPECT_EQ(Corvane::VstPlugin::_defaultChunkContents, chunkOf(none)) << "no preset to name";
    close(none);

    writeMain({{"presets/Tone.vykp", kTonePreset}});
    AEffect* first = create();
    start(first);
    const std::string saved = chunkOf(first);
    EXPECT_NE(Corvane::VstPlugin::_defaultChunkContents, saved);
    EXPECT_FALSE(engineOf(first)->getInstrument()->isLoaded()) << "the save loaded nothing";
    close(first);
    AEffect* restored = create();
    start(restored);
    setChunk(restored, saved);
    char program[kVstMaxProgNameLen + 1] = {};
    dispatch(restored, effGetProgramName, 0, 0, program);
    EXPECT_EQ(std::string(program), "Tone");
    EXPECT_TRUE(engineOf(restored)->getInstrument()->isLoaded());
    close(restored);

    for (const char* text : {"{}", "{\n\n}", " { \t} ", "{\"isDummy\":true, \"unused\":\"----------------------------------------\"}"}) {
        SCOPED_TRACE(text);
        AEffect* second = create();
        PresetListener listener(engineOf(second)->getPluginEvents());
        start(second);
        setChunk(second, text);
        EXPECT_EQ(std::vector<std::string>{"Tone.vykp"}, listener.requests);
        EXPECT_TRUE(engineOf(second)->getInstrument()->isLoaded());
        listener.detach();
        close(second);
    }
}

// The initial preset sounds; its state, saved by the host, makes another
// instance sound the same without waiting for the timer.
TEST_F(Plumrose2Test, TheInitialPresetPlaysAndItsChunkRestoresItInAnotherInstance) {
    copyFolderContent();
    removeContentPresets();
    writeMain({{"presets/Tone.vykp", kTonePreset}});
    const std::vector<Midi> note{{0x90, 69, 100, 0}};
    const double rate = double(host.sampleRate);

    AEffect* first = create();
    start(first);
    clock.advance(1100);
    ASSERT_NE(nullptr, engineOf(first)->getInstrument());
    ASSERT_TRUE(engineOf(first)->getInstrument()->isLoaded()) << alerts->last().message;
    const std::vector<float> played = render(first, 24, 512, nullptr, note)[0];
    EXPECT_TRUE(TestSupport::allFinite(played));
    EXPECT_GT(TestSupport::peak(played), 0.01f);
    EXPECT_NEAR(220.0, TestSupport::dominantFrequency(TestSupport::slice(played, 2048, 8192), rate), 6.0);
    const std::string saved = chunkOf(first);
    EXPECT_NE(std::string::npos, saved.find("@SAnlg")) << saved;
    close(first);

    AEffect* second = create();
    PresetListener listener(engineOf(second)->getPluginEvents());
    start(second);
    setChunk(second, saved);
    ASSERT_TRUE(engineOf(second)->getInstrument()->isLoaded());
    EXPECT_EQ(saved, chunkOf(second));
    const std::vector<float> replayed = render(second, 24, 512, nullptr, note)[0];
    EXPECT_NEAR(220.0, TestSupport::dominantFrequency(TestSupport::slice(replayed, 2048, 8192), rate), 6.0);
    EXPECT_NEAR(TestSupport::rms(played), TestSupport::rms(replayed), 0.1 * TestSupport::rms(played));
    clock.advance(2000);
    EXPECT_TRUE(listener.requests.empty()) << "the chunk cancelled the initial preset";
    listener.detach();
    close(second);
    EXPECT_TRUE(alerts->alerts().empty()) << alerts->last().message;
}

TEST_F(Plumrose2Test, TheCompanionHostLearnsTheInstallDirectoryWithinItsBuffer) {
    copyFolderContent();
    AEffect* e = create();
    const std::string directory = install();
    struct Case {
        const char* name;
        VstInt32 index;
        VstIntPtr value;
        float size;             // the host's buffer size (0: not given)
        VstIntPtr answer;
        std::string written;    // what the buffer holds before its canary
    };
    const std::vector<Case> cases{
        {"the query", EngineVst::kInstallDirectoryQuery, EngineVst::kInstallDirectoryVersion, 0.0f,
         EngineVst::kEngineAcknowledge, directory},
        {"a small buffer", EngineVst::kInstallDirectoryQuery, EngineVst::kInstallDirectoryVersion, 8.0f,
         EngineVst::kEngineAcknowledge, directory.substr(0, 7)},
        {"another version", EngineVst::kInstallDirectoryQuery, CCONST('v', 'y', 'k', '1'), 0.0f, 0, ""},
        {"another query", CCONST('V', 'Y', 'K', '!'), EngineVst::kInstallDirectoryVersion, 0.0f, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> buffer(EngineVst::kInstallDirectoryAnswerSize + 16, 'x');
        EXPECT_EQ(c.answer, dispatch(e, effVendorSpecific, c.index, c.value, buffer.data(), c.size));
        if (c.written.empty()) {
            EXPECT_EQ('x', buffer[0]) << "nothing written";
        } else {
            EXPECT_EQ(c.written, std::string(buffer.data()));
            EXPECT_EQ('x', buffer[c.written.size() + 1]) << "nothing beyond the terminating zero";
        }
    }
    close(e);
}

TEST_F(Plumrose2Test, ABlockThatThrowsNeverReachesTheHost) {
    copyFolderContent();
    auto* engine = new RootSwappingPlumrose(&Host::callback);
    AEffect* e = engine->getAeffect();
    start(e);
    Corvane::InternalPluginRegistry registry;
    ThrowingUnit throwing(&registry);
    Corvane::InternalPlugin* instrument = engine->root();
    engine->replaceRoot(&throwing);
    bool threw = true;
    EXPECT_TRUE(allZero(render(e, 2, 512, &threw))) << "the failed block leaves silence";
    EXPECT_FALSE(threw);
    engine->replaceRoot(instrument);
    EXPECT_TRUE(allZero(render(e, 2, 512, &threw))) << "the next block renders again";
    EXPECT_FALSE(threw);
    close(e);
}
