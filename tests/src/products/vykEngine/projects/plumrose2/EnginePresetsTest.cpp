// Preset loads through the plug-in object: the hot swap with a spare while
// the instrument sounds, the load in place, the pool's limit, user presets
// and quick slots, presets that cannot be loaded, the loaded notification
// and the script callbacks, the randomiser, and the host's chunk road.

#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/filters/FilterCommon.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"

#include "EngineFixture.h"
#include "PresetContent.h"

#include <Poco/Delegate.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace EngineProductTest;
using Vyk::EngineVst;
using Vyk::PluginEvents;
using Vyk::VykInstrument;

namespace {

// What the hub says while presets load.
struct LoadListener {
    LoadListener(EngineVst* engine) : engine(engine), hub(engine->getPluginEvents()) {
        hub->instrumentStateLoaded += Poco::delegate(this, &LoadListener::onLoaded);
        hub->currentInstrumentChanged += Poco::delegate(this, &LoadListener::onCurrentChanged);
    }
    ~LoadListener() {
        hub->instrumentStateLoaded -= Poco::delegate(this, &LoadListener::onLoaded);
        hub->currentInstrumentChanged -= Poco::delegate(this, &LoadListener::onCurrentChanged);
    }
    void onLoaded(const void* sender, void*&) {
        loadedSenders.push_back(sender);
        instrumentsSeen.push_back(engine->getInstrument());
    }
    // Raised by the instrument that becomes primary: a spare, while it is
    // still being loaded.
    void onCurrentChanged(const void*, VykInstrument*& instrument) {
        primaries.push_back(instrument);
        loadingInto.push_back(engine->getInstrument());
        rendering.push_back(engine->getCurrentInstrument());
    }

    EngineVst* engine;
    PluginEvents* hub;
    std::vector<const void*> loadedSenders;
    std::vector<const VykInstrument*> instrumentsSeen;
    std::vector<VykInstrument*> primaries;
    std::vector<VykInstrument*> loadingInto;
    std::vector<VykInstrument*> rendering;
};

class EnginePresets : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        removeContentPresets();
        writeMain({{"presets/Bright.vykp", synthPreset(0.85)},
                   {"presets/Dark.vykp", synthPreset(0.2)},
                   {"presets/Leads/Big.vykp", synthPreset(0.5)},
                   {"presets/Broken.vykp", "{\"path\":"}});
    }
    void TearDown() override {
        if (e) close(e);
        EngineTest::TearDown();
    }
    // An open instance whose initial preset has not loaded yet.
    EngineVst* open() {
        e = create();
        start(e);
        return engineOf(e);
    }
    std::string programName() {
        char program[kVstMaxProgNameLen + 1] = {};
        dispatch(e, effGetProgramName, 0, 0, program);
        return program;
    }
    size_t freeInstruments() { return pool()->freeCount(); }
    // Access to the framework half's pool for the counts.
    struct PoolAccess : public EngineVst {
        static Corvane::LockFreePtrPool<Corvane::InternalPlugin>* of(EngineVst* engine) {
            return (engine->*(&PoolAccess::pluginsPool)).get();
        }
    };
    Corvane::LockFreePtrPool<Corvane::InternalPlugin>* pool() { return PoolAccess::of(engineOf(e)); }
    // The instrument sounds: a note held and rendered past a control tick.
    void sound(unsigned char note = 60) {
        noteOn(e, note);
        render(e, 2, 256);
    }
    std::string run(const std::string& script) {
        VSTGUI::UIContext::Guard ui;
        return engineOf(e)->run(script, false);
    }
    // The plug-in object as the scripts' "plugin" (the script API's
    // registration does the same).
    void exposePlugin() {
        VSTGUI::UIContext::Guard ui;
        dukglue_register_global(engineOf(e)->getDuktapeContext(),
                                static_cast<Vyk::DukglueContextOwner*>(engineOf(e)), "plugin");
    }

    AEffect* e = nullptr;
};

}  // namespace

TEST_F(EnginePresets, ASilentInstrumentLoadsInPlace) {
    EngineVst* engine = open();
    VykInstrument* first = engine->getCurrentInstrument();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->isLoaded());
    LoadListener listener(engine);
    const int updates = host.displayUpdates.load();

    requestPreset(engine, "Leads/Big.vykp");
    EXPECT_EQ(engine->getCurrentInstrument(), first) << "no swap";
    EXPECT_TRUE(first->isLoaded());
    EXPECT_EQ(freeInstruments(), 7u) << "the pool keeps all its spares";
    EXPECT_EQ(programName(), "Big");
    ASSERT_EQ(listener.loadedSenders.size(), 1u) << "one announcement per load";
    EXPECT_EQ(listener.loadedSenders[0], first);
    EXPECT_EQ(listener.instrumentsSeen[0], first);
    EXPECT_EQ(host.displayUpdates.load(), updates + 1);

    // It sounds.
    noteOn(e, 60);
    const auto out = render(e, 20, 256);
    EXPECT_GT(rms(out[0], 2560, 5120), 0.01);
}

TEST_F(EnginePresets, ASoundingInstrumentIsSwappedForASpareThatFadesItOut) {
    EngineVst* engine = open();
    requestPreset(engine, "Dark.vykp");
    VykInstrument* old = engine->getCurrentInstrument();
    noteOn(e, 57);
    const auto before = render(e, 40, 256);
    ASSERT_GT(rms(before[0], 5120, 10240), 0.01);
    ASSERT_FALSE(old->isSilent());

    LoadListener listener(engine);
    requestPreset(engine, "Bright.vykp");

    // While the spare loaded it was the instrument scripts and the editor
    // see; the old one still rendered.
    ASSERT_EQ(listener.primaries.size(), 1u);
    VykInstrument* spare = listener.primaries[0];
    EXPECT_NE(spare, old);
    EXPECT_EQ(listener.loadingInto[0], spare);
    EXPECT_EQ(listener.rendering[0], old);
    // Then it became current; one announcement, with it as sender.
    EXPECT_EQ(engine->getCurrentInstrument(), spare);
    EXPECT_EQ(engine->getInstrument(), spare);
    ASSERT_EQ(listener.loadedSenders.size(), 1u);
    EXPECT_EQ(listener.loadedSenders[0], spare);
    EXPECT_EQ(listener.instrumentsSeen[0], spare);
    EXPECT_EQ(spare->getProgramName(), "Bright");
    EXPECT_FALSE(old->isPrimary());
    EXPECT_EQ(freeInstruments(), 6u) << "one current, one fading";

    // The held note goes on in the old instrument, with no gap at the
    // exchange, until it is released; the old instrument then fades out and
    // goes back to the pool by itself.
    const auto after = render(e, 8, 256);
    const double level = rms(before[0], 8192, 10240);
    EXPECT_GT(rms(after[0], 0, 256), 0.5 * level) << "no gap at the exchange";
    EXPECT_LT(rms(after[0], 0, 256), 2.0 * level);
    noteOff(e, 57);
    const auto tail = render(e, 12 * 48000 / 256 / 4, 256);  // 3 s
    EXPECT_LT(rms(tail[0], tail[0].size() - 4800, tail[0].size()), 1e-4);
    EXPECT_EQ(freeInstruments(), 7u) << "the old instrument is back in the pool";

    // The new one plays the new sound.
    noteOn(e, 57);
    const auto fresh = render(e, 40, 256);
    EXPECT_GT(rms(fresh[0], 5120, 10240), 0.01);
}

TEST_F(EnginePresets, LoadsWhileEveryInstrumentSoundsFallBackToLoadingInPlace) {
    EngineVst* engine = open();
    requestPreset(engine, "Dark.vykp");
    std::vector<VykInstrument*> currents{engine->getCurrentInstrument()};
    for (int i = 0; i < 8; ++i) {
        sound(static_cast<unsigned char>(48 + i));
        requestPreset(engine, i % 2 ? "Dark.vykp" : "Bright.vykp");
        currents.push_back(engine->getCurrentInstrument());
    }
    // Seven spares: seven swaps, then the pool is empty and the eighth load
    // goes into the sounding instrument.
    for (int i = 1; i <= 7; ++i) EXPECT_NE(currents[i], currents[i - 1]) << i;
    EXPECT_EQ(currents[8], currents[7]);
    EXPECT_EQ(freeInstruments(), 0u);
    EXPECT_EQ(programName(), "Dark");
}

TEST_F(EnginePresets, UserPresetsAndQuickSlotsLoadFromTheirOwnStores) {
    EngineVst* engine = open();
    dir.write("Ostreline/Plumrose 2/presets/Mine/Pad.vykp", synthPreset(0.4));
    {
        VSTGUI::UIContext::Guard ui;
        engine->getProject()->reloadUserInstruments();
        engine->getPluginEvents()->loadUserInstrumentState.notify(nullptr, std::string("Mine\\Pad.vykp"));
    }
    EXPECT_EQ(programName(), "Pad");
    auto* filter = dynamic_cast<Vyk::VykPlugin*>(engine->findInternalPlugin("filter"));
    ASSERT_NE(filter, nullptr);
    EXPECT_NEAR(filter->getParameter(Vyk::Filter::kCutoffParameter), 0.4f, 1e-6f);

    {
        VSTGUI::UIContext::Guard ui;
        engine->getPluginEvents()->storeInstrumentInQuickSlot.notify(nullptr, std::string("slot1"));
    }
    requestPreset(engine, "Bright.vykp");
    filter = dynamic_cast<Vyk::VykPlugin*>(engine->findInternalPlugin("filter"));
    EXPECT_NEAR(filter->getParameter(Vyk::Filter::kCutoffParameter), 0.85f, 1e-6f);
    {
        VSTGUI::UIContext::Guard ui;
        engine->getPluginEvents()->recallInstrumentInQuickSlot.notify(nullptr, std::string("slot1"));
    }
    filter = dynamic_cast<Vyk::VykPlugin*>(engine->findInternalPlugin("filter"));
    EXPECT_NEAR(filter->getParameter(Vyk::Filter::kCutoffParameter), 0.4f, 1e-6f);
    EXPECT_EQ(programName(), "slot1");
    EXPECT_EQ(alerts->count(), 0u);
}

TEST_F(EnginePresets, APresetThatCannotBeLoadedChangesNothing) {
    EngineVst* engine = open();
    requestPreset(engine, "Dark.vykp");
    LoadListener listener(engine);
    const int updates = host.displayUpdates.load();

    for (bool sounding : {false, true}) {
        SCOPED_TRACE(sounding);
        if (sounding) sound();
        VykInstrument* current = engine->getCurrentInstrument();
        const size_t spares = freeInstruments();
        for (const char* name : {"Missing.vykp", "Broken.vykp"}) {
            SCOPED_TRACE(name);
            alerts->clear();
            requestPreset(engine, name);
            EXPECT_EQ(engine->getCurrentInstrument(), current) << "no swap";
            EXPECT_EQ(engine->getInstrument(), current);
            EXPECT_TRUE(current->isPrimary());
            EXPECT_EQ(freeInstruments(), spares) << "the spare went back";
            EXPECT_EQ(programName(), "Dark");
            EXPECT_TRUE(listener.loadedSenders.empty());
            EXPECT_EQ(host.displayUpdates.load(), updates);
            ASSERT_GE(alerts->count(), 1u);
            EXPECT_EQ(alerts->last().message, std::string("The preset \"") + name + "\" could not be loaded.");
        }
        auto* filter = dynamic_cast<Vyk::VykPlugin*>(engine->findInternalPlugin("filter"));
        ASSERT_NE(filter, nullptr) << "the preset before is still there";
        EXPECT_NEAR(filter->getParameter(Vyk::Filter::kCutoffParameter), 0.2f, 1e-6f);
    }
    // An empty quick slot is a preset that cannot be loaded too.
    alerts->clear();
    {
        VSTGUI::UIContext::Guard ui;
        engine->getPluginEvents()->recallInstrumentInQuickSlot.notify(nullptr, std::string("empty"));
    }
    EXPECT_EQ(alerts->count(), 1u);
    EXPECT_EQ(programName(), "Dark");
}

TEST_F(EnginePresets, ScriptsHearOfEveryLoadAndOfLearnedPads) {
    EngineVst* engine = open();
    exposePlugin();
    run("var got = [];"
        "plugin.whenPresetChanged = function() { got.push('preset:' + arguments.length); };"
        "plugin.whenPadLearned = function(pad) { got.push('pad:' + pad); };");
    requestPreset(engine, "Dark.vykp");
    sound();
    requestPreset(engine, "Bright.vykp");  // a swap
    {
        VSTGUI::UIContext::Guard ui;
        engine->getPluginEvents()->midiPadLearnedNoteChanged.notify(nullptr, std::string("kick"));
    }
    EXPECT_EQ(run("got.join()"), "preset:0,preset:0,pad:kick");

    // Errors in the callbacks, or callbacks that are missing, are dropped
    // without an alert.
    run("plugin.whenPresetChanged = function() { throw new Error('no'); };"
        "plugin.whenPadLearned = undefined;");
    alerts->clear();
    requestPreset(engine, "Dark.vykp");
    {
        VSTGUI::UIContext::Guard ui;
        engine->getPluginEvents()->midiPadLearnedNoteChanged.notify(nullptr, std::string("snare"));
    }
    EXPECT_EQ(alerts->count(), 0u);
    EXPECT_EQ(programName(), "Dark");
}

TEST_F(EnginePresets, TheHostChunkLoadsIntoTheCurrentInstrument) {
    EngineVst* engine = open();
    requestPreset(engine, "Dark.vykp");
    sound();
    VykInstrument* current = engine->getCurrentInstrument();
    LoadListener listener(engine);

    // No swap on this road, even while sounding.
    setChunk(e, synthPreset(0.6));
    EXPECT_EQ(engine->getCurrentInstrument(), current);
    EXPECT_EQ(freeInstruments(), 7u);
    EXPECT_FALSE(listener.loadedSenders.empty()) << "the instrument announces its own state";
    auto* filter = dynamic_cast<Vyk::VykPlugin*>(engine->findInternalPlugin("filter"));
    EXPECT_NEAR(filter->getParameter(Vyk::Filter::kCutoffParameter), 0.6f, 1e-6f);
    // The chunk is the whole state: it comes back.
    const std::string chunk = chunkOf(e);
    EXPECT_NE(chunk.find("\"filter\""), std::string::npos);

    // Two chunks from a host thread before the UI thread runs: only the
    // later one is applied.
    std::thread worker([&] {
        setChunk(e, synthPreset(0.3));
        setChunk(e, synthPreset(0.7));
    });
    worker.join();
    EXPECT_NEAR(filter->getParameter(Vyk::Filter::kCutoffParameter), 0.6f, 1e-6f) << "not yet";
    clock.advance(200);
    filter = dynamic_cast<Vyk::VykPlugin*>(engine->findInternalPlugin("filter"));
    EXPECT_NEAR(filter->getParameter(Vyk::Filter::kCutoffParameter), 0.7f, 1e-6f);

    // The default chunk text loads the initial preset (the first of the
    // main content) through the preset road.
    setChunk(e, Corvane::VstPlugin::_defaultChunkContents);
    EXPECT_EQ(programName(), "Big") << "presets/Leads/Big.vykp is listed first";
}

