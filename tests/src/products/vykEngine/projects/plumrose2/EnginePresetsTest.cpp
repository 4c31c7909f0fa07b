// Preset loads through the plug-in object: the hot swap with a spare once
// the instrument has something to play, the load in place before, the
// pool's limit, user presets
// and quick slots, presets that cannot be loaded, the loaded notification
// and the script callbacks, the randomiser, and the host's chunk road.

#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/filters/FilterCommon.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/vstkit/VstEditor.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"

#include "EngineFixture.h"
#include "PresetContent.h"
#include "support/AudioAnalysis.h"

#include <Poco/Delegate.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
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
        renderingAsPrimary.push_back(engine->getCurrentInstrument()->isPrimary());
    }

    EngineVst* engine;
    PluginEvents* hub;
    std::vector<const void*> loadedSenders;
    std::vector<const VykInstrument*> instrumentsSeen;
    std::vector<VykInstrument*> primaries;
    std::vector<VykInstrument*> loadingInto;
    std::vector<VykInstrument*> rendering;
    // Whether the rendered instrument already played as the primary one.
    std::vector<bool> renderingAsPrimary;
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
    // What has faded is given back to the pool first, as the UI timer's
    // tick does.
    size_t freeInstruments() {
        VSTGUI::UIContext::Guard ui;
        engineOf(e)->reclaimFadedPlugins();
        return pool()->freeCount();
    }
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

TEST_F(EnginePresets, AnInstrumentWithNothingLoadedLoadsInPlace) {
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

// A chord sent in the first block after the plug-in opens, before its
// initial preset has loaded, waits (as notes that meet a load do) and sounds
// from the first block after the load; its note-offs, sent while it waited
// or after, end it. No chord: nothing sounds.
TEST_F(EnginePresets, AChordSentInTheFirstBlockAfterOpenSoundsOnceTheInstrumentIsReady) {
    for (const bool chord : {true, false}) {
        SCOPED_TRACE(chord);
        EngineVst* engine = open();
        ASSERT_FALSE(engine->getCurrentInstrument()->isLoaded());
        const std::vector<Midi> notes{{0x90, 57, 100, 0}, {0x90, 61, 100, 0}, {0x90, 64, 100, 5}};
        const auto first = render(e, 4, 256, nullptr, chord ? notes : std::vector<Midi>{});
        EXPECT_EQ(TestSupport::peak(first[0]), 0.0f) << "nothing to play it with yet";
        clock.advance(1500);  // the initial preset loads
        ASSERT_TRUE(engine->getCurrentInstrument()->isLoaded());
        const auto after = render(e, 40, 256);
        if (!chord) {
            EXPECT_EQ(TestSupport::peak(after[0]), 0.0f);
        } else {
            EXPECT_GT(rms(after[0], 0, 5120), 0.01) << "from the first blocks after the load";
            EXPECT_GT(rms(after[0], 7680, 10240), 0.01) << "held";
            render(e, 1, 256, nullptr, {{0x80, 57, 0, 0}, {0x80, 61, 0, 0}, {0x80, 64, 0, 0}});
            render(e, 400, 256);  // the release
            EXPECT_LT(TestSupport::peak(render(e, 4, 256)[0]), 1e-4f);
        }
        close(e);
        e = nullptr;
    }
}

// Note-ons and note-offs that came while nothing was loaded are played in
// their order: a note that ended before the load does not hang.
TEST_F(EnginePresets, NotesThatStartAndEndBeforeTheFirstLoadLeaveNothingSounding) {
    EngineVst* engine = open();
    render(e, 1, 256, nullptr, {{0x90, 57, 100, 0}});
    render(e, 1, 256, nullptr, {{0x80, 57, 0, 10}});
    clock.advance(1500);
    ASSERT_TRUE(engine->getCurrentInstrument()->isLoaded());
    render(e, 400, 256);
    EXPECT_LT(TestSupport::peak(render(e, 4, 256)[0]), 1e-4f);
}

TEST_F(EnginePresets, ASoundingInstrumentIsSwappedForASpareThatFadesItOut) {
    EngineVst* engine = open();
    requestPreset(engine, "Dark.vykp");
    VykInstrument* old = engine->getCurrentInstrument();
    noteOn(e, 57);
    render(e, 200, 256);  // the envelope settles on its sustain
    const auto before = render(e, 40, 256);
    ASSERT_GT(rms(before[0], 5120, 10240), 0.01);
    ASSERT_FALSE(old->isSilent());

    LoadListener listener(engine);
    // While the spare loads (its wait cursor is up) it is the instrument
    // that scripts and the editor see, and the old one goes on exactly as
    // before: still primary, its fade not armed, at its level.
    struct DuringLoad {
        EngineVst* engine;
        AEffect* e;
        VykInstrument* old;
        std::vector<VykInstrument*> loadingInto;
        std::vector<bool> oldPrimary;
        std::vector<int> oldFade;
        std::vector<double> level;
        void onWaitCursor(const void*, const bool& on) {
            if (!on || engine->getInstrument() == old) return;
            loadingInto.push_back(engine->getInstrument());
            oldPrimary.push_back(old->isPrimary());
            oldFade.push_back(old->getFadeRemaining());
            const auto out = render(e, 40, 256);
            level.push_back(rms(out[0], 5120, 10240));
        }
    } during{engine, e, old, {}, {}, {}, {}};
    engine->getPluginEvents()->setWaitCursorRequested += Poco::delegate(&during, &DuringLoad::onWaitCursor);
    requestPreset(engine, "Bright.vykp");
    engine->getPluginEvents()->setWaitCursorRequested -= Poco::delegate(&during, &DuringLoad::onWaitCursor);

    ASSERT_EQ(during.loadingInto.size(), 1u);
    VykInstrument* spare = during.loadingInto[0];
    EXPECT_NE(spare, old);
    EXPECT_EQ(during.oldPrimary[0], true);
    EXPECT_EQ(during.oldFade[0], 0) << "no fade armed while the spare loads";
    EXPECT_NEAR(during.level[0] / rms(before[0], 5120, 10240), 1.0, 0.02);
    // The spare became primary once loaded, after the exchange.
    ASSERT_EQ(listener.primaries.size(), 1u);
    EXPECT_EQ(listener.primaries[0], spare);
    EXPECT_EQ(listener.loadingInto[0], spare);
    EXPECT_EQ(listener.rendering[0], spare);
    // No block rendered it as a spare that fades (its note-ons dropped).
    EXPECT_EQ(listener.renderingAsPrimary, std::vector<bool>{true});
    // Then it became current; one announcement, with it as sender.
    EXPECT_EQ(engine->getCurrentInstrument(), spare);
    EXPECT_EQ(engine->getInstrument(), spare);
    ASSERT_EQ(listener.loadedSenders.size(), 1u);
    EXPECT_EQ(listener.loadedSenders[0], spare);
    EXPECT_EQ(listener.instrumentsSeen[0], spare);
    EXPECT_EQ(spare->getProgramName(), "Bright");
    EXPECT_EQ(freeInstruments(), 6u) << "one current, one fading";
    // It plays as a spare from the first block that renders it as a fading
    // one, never in a block that still renders it as the current one.
    EXPECT_TRUE(old->isPrimary());
    render(e, 1, 256);
    EXPECT_FALSE(old->isPrimary());

    // The old instrument plays out its held note in the fading list; once
    // released it fades and goes back to the pool by itself; the new one
    // plays the new sound.
    render(e, 200, 256);
    EXPECT_EQ(freeInstruments(), 6u) << "the old note is still held";
    noteOff(e, 57);
    render(e, 400, 256);
    EXPECT_EQ(freeInstruments(), 7u) << "the old instrument is back in the pool";
    noteOn(e, 57);
    const auto fresh = render(e, 40, 256);
    EXPECT_GT(rms(fresh[0], 5120, 10240), 0.01);
}

TEST_F(EnginePresets, TheOldSoundPlaysOutItsNoteUnderTheNewOneThenFades) {
    // Rendered through the plug-in object. The old preset holds note 57
    // (110 Hz with this oscillator); after the swap the new preset plays
    // note 64 (164.8 Hz). Each sound's level is the peak of its fundamental
    // in the spectrum of 200 ms windows.
    constexpr double kOldHz = 110.0, kNewHz = 164.81;
    constexpr size_t kWindow = 9600;
    constexpr int kFade = 48000, kBlock = 256;
    auto levelAt = [](const std::vector<float>& x, size_t from, double hz) {
        return TestSupport::spectrum(x.data() + from, kWindow, 48000.0).peakBetween(hz - 15.0, hz + 15.0);
    };
    EngineVst* engine = open();
    requestPreset(engine, "Dark.vykp");
    VykInstrument* old = engine->getCurrentInstrument();
    noteOn(e, 57);
    const auto before = render(e, 282, kBlock);  // 1.5 s: the held note settles
    const size_t end = before[0].size();
    const double held = levelAt(before[0], end - kWindow, kOldHz);
    ASSERT_GT(held, 0.005);
    ASSERT_NEAR(levelAt(before[0], end - 3 * kWindow, kOldHz) / held, 1.0, 0.01) << "steady before the swap";

    requestPreset(engine, "Bright.vykp");
    ASSERT_NE(engine->getCurrentInstrument(), old) << "a swap";
    ASSERT_EQ(freeInstruments(), 6u);

    // No gap or click at the exchange: the first block after it goes on
    // from the last one before with steps no larger than the note's own.
    const auto first = render(e, 1, kBlock);
    float steepest = 0.0f;
    for (size_t i = end - 4096; i < end; ++i) steepest = std::max(steepest, std::abs(before[0][i] - before[0][i - 1]));
    EXPECT_LE(std::abs(first[0][0] - before[0][end - 1]), 1.05f * steepest);
    for (size_t i = 1; i < first[0].size(); ++i)
        EXPECT_LE(std::abs(first[0][i] - first[0][i - 1]), 1.05f * steepest) << i;

    // For a second the held note sounds on at its level under the new one.
    noteOn(e, 64);
    const auto during = render(e, kFade / kBlock, kBlock);
    ASSERT_TRUE(TestSupport::allFinite(during[0]));
    const double playing = levelAt(during[0], during[0].size() - kWindow, kNewHz);
    ASSERT_GT(playing, 0.005);
    for (size_t from = 0; from + kWindow <= during[0].size(); from += kWindow)
        EXPECT_NEAR(levelAt(during[0], from, kOldHz) / held, 1.0, 0.02) << from;
    EXPECT_EQ(freeInstruments(), 6u);

    // Released, it ends with its envelope and the second's ramp; the new
    // one sounds on alone and the old instrument is back in the pool.
    noteOff(e, 57);
    const auto after = render(e, 3 * kFade / kBlock, kBlock);
    EXPECT_EQ(freeInstruments(), 7u);
    const size_t tail = after[0].size() - kWindow;
    EXPECT_LT(levelAt(after[0], tail, kOldHz) / held, 0.01);
    EXPECT_GT(levelAt(after[0], tail, kNewHz) / playing, 0.9);
}

// Once loaded, an instrument is never loaded in place, even while nothing
// sounds (a note struck during the load would wait for it): a spare loads
// and takes its place, and the one swapped out, silent, fades and goes back
// to the pool within its fade.
TEST_F(EnginePresets, ALoadedInstrumentLoadsIntoASpareEvenWhileSilent) {
    EngineVst* engine = open();
    VykInstrument* first = engine->getCurrentInstrument();
    requestPreset(engine, "Dark.vykp");
    ASSERT_EQ(engine->getCurrentInstrument(), first) << "nothing loaded yet: in place";
    ASSERT_TRUE(first->isSilent());
    requestPreset(engine, "Bright.vykp");
    VykInstrument* second = engine->getCurrentInstrument();
    EXPECT_NE(second, first);
    EXPECT_EQ(freeInstruments(), 6u);
    render(e, 200, 256);  // past the fade
    EXPECT_EQ(freeInstruments(), 7u);
    // Sounding or not, the same.
    sound();
    requestPreset(engine, "Dark.vykp");
    EXPECT_NE(engine->getCurrentInstrument(), second);
    noteOff(e, 60);
    render(e, 400, 256);
    EXPECT_EQ(freeInstruments(), 7u);
    EXPECT_EQ(programName(), "Dark");
}

// While every spare fades under held notes, a load takes a fading
// instrument (its sound ends there), the one nearest the end of its fade,
// rather than the one that sounds: the sounding one plays on until the new
// preset takes its place.
TEST_F(EnginePresets, LoadsWhileEveryInstrumentSoundsTakeAFadingOne) {
    EngineVst* engine = open();
    requestPreset(engine, "Dark.vykp");
    std::vector<VykInstrument*> currents{engine->getCurrentInstrument()};
    for (int i = 0; i < 9; ++i) {
        sound(static_cast<unsigned char>(48 + i));
        requestPreset(engine, i % 2 ? "Dark.vykp" : "Bright.vykp");
        currents.push_back(engine->getCurrentInstrument());
    }
    // Seven spares: seven swaps; then the pool is empty and the eighth and
    // ninth loads take instruments swapped out before (none has begun its
    // fade under its held note: the first of the list, then another).
    for (int i = 1; i <= 9; ++i) EXPECT_NE(currents[i], currents[i - 1]) << i;
    EXPECT_EQ(currents[8], currents[0]);
    EXPECT_NE(std::find(currents.begin() + 1, currents.begin() + 7, currents[9]), currents.begin() + 7);
    EXPECT_EQ(freeInstruments(), 0u);
    EXPECT_EQ(engine->fadingPluginCount(), 7);
    EXPECT_EQ(programName(), "Bright");
    // The held notes of the instrument now current were not its own: it
    // sounds once a key is struck on it.
    noteOn(e, 72);
    EXPECT_GT(TestSupport::peak(render(e, 8, 256)[0]), 0.0f);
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
        // One alert names the file and says why.
        for (const auto& [name, why] : std::vector<std::pair<std::string, std::string>>{
                 {"Missing.vykp", "the file is missing or empty"}, {"Broken.vykp", "syntax error at line 1 near: "}}) {
            SCOPED_TRACE(name);
            alerts->clear();
            requestPreset(engine, name);
            EXPECT_EQ(engine->getCurrentInstrument(), current) << "no swap";
            EXPECT_EQ(engine->getInstrument(), current);
            EXPECT_TRUE(current->isPrimary());
            EXPECT_EQ(freeInstruments(), spares) << "the spare went back";
            EXPECT_EQ(programName(), "Dark");
            EXPECT_TRUE(listener.loadedSenders.empty());
            EXPECT_TRUE(listener.primaries.empty()) << "no current instrument changed, not even back";
            EXPECT_EQ(current->getFadeRemaining(), 0) << "no fade was armed";
            EXPECT_EQ(host.displayUpdates.load(), updates);
            ASSERT_EQ(alerts->count(), 1u);
            EXPECT_EQ(alerts->last().message, "The preset \"presets/" + name + "\" could not be loaded: " + why);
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
    setChunk(e, synthPreset(0.6));          // the host's state: once too
    {
        VSTGUI::UIContext::Guard ui;
        engine->getPluginEvents()->midiPadLearnedNoteChanged.notify(nullptr, std::string("kick"));
    }
    // One call per load, the host's state's too (it goes into a spare).
    EXPECT_EQ(run("got.join()"), "preset:0,preset:0,preset:0,pad:kick");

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

TEST_F(EnginePresets, TheHostChunkLoadsIntoASpareSilentOrSounding) {
    EngineVst* engine = open();
    requestPreset(engine, "Dark.vykp");
    render(e, 400, 256);  // the loaded state has been rendered silent
    {
        VykInstrument* silent = engine->getCurrentInstrument();
        ASSERT_TRUE(silent->isSilent());
        LoadListener listener(engine);
        setChunk(e, synthPreset(0.4));
        EXPECT_NE(engine->getCurrentInstrument(), silent) << "a silent instrument plays on until the swap";
        EXPECT_EQ(freeInstruments(), 6u);
        // One announcement, with no sender, once the new instrument is current.
        EXPECT_EQ(listener.loadedSenders, std::vector<const void*>{nullptr});
        EXPECT_EQ(listener.instrumentsSeen, std::vector<const VykInstrument*>{engine->getCurrentInstrument()});
        render(e, 200, 256);  // the silent one fades and goes back
        EXPECT_EQ(freeInstruments(), 7u);
    }

    sound();
    VykInstrument* current = engine->getCurrentInstrument();
    LoadListener listener(engine);
    // Under sounding notes the chunk goes into a spare; the old instrument
    // fades out instead of stopping dead.
    setChunk(e, synthPreset(0.6));
    EXPECT_NE(engine->getCurrentInstrument(), current);
    EXPECT_EQ(freeInstruments(), 6u);
    // One announcement, with no sender, once the new instrument is current.
    EXPECT_EQ(listener.loadedSenders, std::vector<const void*>{nullptr});
    EXPECT_EQ(listener.instrumentsSeen, std::vector<const VykInstrument*>{engine->getCurrentInstrument()});
    auto* filter = dynamic_cast<Vyk::VykPlugin*>(engine->findInternalPlugin("filter"));
    EXPECT_NEAR(filter->getParameter(Vyk::Filter::kCutoffParameter), 0.6f, 1e-6f);
    // The chunk is the whole state: it comes back.
    const std::string chunk = chunkOf(e);
    EXPECT_NE(chunk.find("\"filter\""), std::string::npos);
    // A chunk that cannot be read leaves the sounding instrument current.
    VykInstrument* afterGood = engine->getCurrentInstrument();
    setChunk(e, "{\"path\":\"@Nothing\",\"uid\":\"x\"}");
    EXPECT_EQ(engine->getCurrentInstrument(), afterGood);
    EXPECT_NEAR(filter->getParameter(Vyk::Filter::kCutoffParameter), 0.6f, 1e-6f);
    // The old instrument plays its held note out, then fades and goes back
    // to the pool.
    noteOff(e, 60);
    render(e, 400, 256);
    EXPECT_EQ(freeInstruments(), 7u);

    // Chunks from a host thread that is not inside a block are applied
    // before the call returns, in order (a chunk from inside a block waits
    // for the UI thread: the shell's tests cover that road).
    std::thread worker([&] {
        setChunk(e, synthPreset(0.3));
        setChunk(e, synthPreset(0.7));
    });
    worker.join();
    filter = dynamic_cast<Vyk::VykPlugin*>(engine->findInternalPlugin("filter"));
    EXPECT_NEAR(filter->getParameter(Vyk::Filter::kCutoffParameter), 0.7f, 1e-6f) << "applied at once";
    clock.advance(200);
    filter = dynamic_cast<Vyk::VykPlugin*>(engine->findInternalPlugin("filter"));
    EXPECT_NEAR(filter->getParameter(Vyk::Filter::kCutoffParameter), 0.7f, 1e-6f);

    // The default chunk text loads the initial preset (the first of the
    // main content) through the preset road.
    setChunk(e, Corvane::VstPlugin::_defaultChunkContents);
    EXPECT_EQ(programName(), "Big") << "presets/Leads/Big.vykp is listed first";
}


TEST_F(EnginePresets, AModuleTheInstrumentDoesNotHaveIsNamedWithItsPresetAndTheRestPlays) {
    std::string odd = synthPreset(0.5);
    const std::string filterEntry = R"({"path":"@SVF","uid":"filter")";
    const size_t at = odd.find(filterEntry);
    ASSERT_NE(at, std::string::npos);
    odd.insert(at, R"({"path":"@NoSuchModule","uid":"odd"},{"path":"@NoSuchModule","uid":"odd2"},)");
    writeMain({{"presets/Odd.vykp", odd}});
    EngineVst* engine = open();
    requestPreset(engine, "Dark.vykp");
    alerts->clear();

    requestPreset(engine, "Odd.vykp");
    ASSERT_EQ(alerts->count(), 1u) << "named once, however often the preset names it";
    EXPECT_NE(alerts->last().message.find("The preset \"presets/Odd.vykp\""), std::string::npos) << alerts->last().message;
    EXPECT_NE(alerts->last().message.find("\"@NoSuchModule\""), std::string::npos);
    EXPECT_EQ(programName(), "Odd");
    auto* filter = dynamic_cast<Vyk::VykPlugin*>(engine->findInternalPlugin("filter"));
    ASSERT_NE(filter, nullptr) << "the rest of the preset loaded";
    EXPECT_NEAR(filter->getParameter(Vyk::Filter::kCutoffParameter), 0.5f, 1e-6f);
    noteOn(e, 60);
    const auto out = render(e, 40, 256);
    EXPECT_GT(rms(out[0], 0, out[0].size()), 1e-3) << "the notes still sound";
}

namespace {

// `state` (a synth preset) with `instrument` members put first into the
// instrument's object and `oscillator` members into its oscillator's.
std::string withMembers(std::string state, const std::string& instrument, const std::string& oscillator = "") {
    state.insert(state.find('{') + 1, instrument);
    const std::string osc = R"({"path":"@SAnlg",)";
    state.insert(state.find(osc) + osc.size(), oscillator);
    return state;
}

}  // namespace

// A host restores its session without asking: a state it saved that cannot
// be used is named in one alert, and the preset that played before plays on
// exactly as it did.
TEST_F(EnginePresets, AHostStateThatCannotBeUsedIsNamedAndThePreviousPresetPlaysOnUnchanged) {
    // A note held and let go, from the same draws of the random generator.
    auto play = [](AEffect* effect) {
        RandomGenerator::randseed.store(568731u);
        noteOn(effect, 60);
        std::vector<std::vector<float>> out = render(effect, 40, 256);
        noteOff(effect, 60);
        const std::vector<std::vector<float>> tail = render(effect, 40, 256);
        for (size_t c = 0; c < out.size(); ++c) out[c].insert(out[c].end(), tail[c].begin(), tail[c].end());
        return out;
    };
    e = create();
    start(e);
    requestPreset(engineOf(e), "Dark.vykp");
    const std::vector<std::vector<float>> expected = play(e);
    ASSERT_GT(rms(expected[0], 0, expected[0].size()), 1e-3);
    close(e);
    e = nullptr;

    struct Row {
        const char* what;
        std::string state;
        const char* told;
    };
    const Row rows[] = {
        {"not JSON", "{\n  \"path\": \"@VykInstrument\",\n  \"uid\" \"x\"\n}", "syntax error at line 3"},
        {"a preset of an expansion that is not installed", R"({"internalPresetPath":"<Gone>:Pads/Warm.vykp"})",
         "<Gone>:Pads/Warm.vykp, is in no installed content"},
        {"a path out of the content", R"({"internalPresetPath":"../../config.properties"})", "../../config.properties"},
        {"JSON that is not an instrument", "[1, 2, 3]", "it is not an instrument state"},
        {"a module's state", R"({"path":"@SVF","uid":"filter"})", "it is not an instrument state (it is of \"@SVF\")"},
        {"a bend range of thousands of semitones", withMembers(synthPreset(0.2), "\"pitchBendRangeUp\":2000,"),
         "\"pitchBendRangeUp\" is 2000, outside 0 to 127"},
        {"a module's number far out",
         withMembers(synthPreset(0.2), "", R"("pluginSettings":{"maxPortaTime":1.0e300},)"),
         "\"maxPortaTime\" is 1e+300, outside 0 to 600000 in the module \"osc1\" (@SAnlg)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        e = create();
        start(e);
        requestPreset(engineOf(e), "Dark.vykp");
        // With the editor open, as a host restores a session.
        auto* editor = dynamic_cast<Vyk::EngineEditor*>(engineOf(e)->getEditor());
        ASSERT_NE(editor, nullptr);
        editor->setPlatformType(VSTGUI::PlatformType::kOffscreen);
        ASSERT_EQ(1, dispatch(e, effEditOpen));
        alerts->clear();
        setChunk(e, row.state);
        ASSERT_EQ(alerts->count(), 1u) << ::testing::PrintToString(alertMessages());
        clock.advance(100);
        {
            VSTGUI::UIContext::Guard ui;
            std::string shown;
            if (Corvane::VstEditor::AlertBanner* banner = editor->getAlertBanner())
                for (const std::string& line : banner->getLines()) shown += line + "\n";
            std::string said = alerts->last().title + ": " + alerts->last().message;
            std::replace(said.begin(), said.end(), '\n', ' ');
            EXPECT_NE(shown.find(said), std::string::npos) << "shown in the open editor:\n" << shown;
        }
        dispatch(e, effEditClose);
        EXPECT_NE(alerts->last().message.find("The state the host saved for this instrument cannot be used: "),
                  std::string::npos)
            << alerts->last().message;
        EXPECT_NE(alerts->last().message.find(row.told), std::string::npos) << alerts->last().message;
        EXPECT_NE(alerts->last().message.find("plays on as it was"), std::string::npos) << alerts->last().message;
        EXPECT_EQ(programName(), "Dark");
        EXPECT_EQ(chunkOf(e), row.state) << "the host keeps its state text";
        // The null test: what plays is what played before, sample for sample.
        const std::vector<std::vector<float>> out = play(e);
        ASSERT_EQ(out.size(), expected.size());
        for (size_t c = 0; c < out.size(); ++c) {
            ASSERT_EQ(out[c].size(), expected[c].size());
            double difference = 0.0;
            for (size_t i = 0; i < out[c].size(); ++i)
                difference = std::max(difference, double(std::fabs(out[c][i] - expected[c][i])));
            EXPECT_EQ(difference, 0.0) << "channel " << c;
        }
        close(e);
        e = nullptr;
    }
}

// A refused host state is what the host saves only while nothing of the
// sound has changed since: after one change, by the host or by a script,
// the host saves what plays, and a new instance given that state plays the
// change. Refused while a preset played, or before the first preset (which
// then loads by itself).
TEST_F(EnginePresets, AfterARefusedHostStateTheFirstChangeIsWhatTheHostSaves) {
    const std::string refused = "{\"path\":\"@VykInstrument\",\"patchFormatVersion\":3999}";
    struct Row {
        const char* what;
        bool presetFirst;
        std::function<void(AEffect*, int)> change;
    };
    const Row rows[] = {
        {"a host change, refused while a preset played", true,
         [](AEffect* effect, int p) { effect->setParameter(effect, p, 0.7f); }},
        {"a host change, refused before the first preset", false,
         [](AEffect* effect, int p) { effect->setParameter(effect, p, 0.7f); }},
        {"a script's change of the module", true,
         [this](AEffect*, int) {
             run("plugin.getModule('filter').setParameter(" + std::to_string(Vyk::Filter::kCutoffParameter) + ", 0.7)");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EngineVst* engine = open();
        exposePlugin();
        if (row.presetFirst) requestPreset(engine, "Dark.vykp");
        alerts->clear();
        setChunk(e, refused);
        ASSERT_EQ(alerts->count(), 1u) << "the refused state is told";
        if (!row.presetFirst) clock.advance(1000);
        ASSERT_TRUE(engine->getCurrentInstrument()->isLoaded());
        noteOn(e, 60);
        render(e, 20, 256);
        ASSERT_EQ(chunkOf(e), refused) << "nothing changed yet: the host keeps its state text";
        const int cutoff = [&] {
            VSTGUI::UIContext::Guard ui;
            return engine->getProject()->getParameters().findParameterById("cutoff");
        }();
        row.change(e, cutoff);
        const std::string saved = chunkOf(e);
        EXPECT_NE(saved, refused);
        EXPECT_NE(chunkOf(e), refused) << "nor at the next save";
        close(e);

        open();
        setChunk(e, saved);
        EXPECT_NEAR(e->getParameter(e, cutoff), 0.7f, 1e-6f);
        close(e);
        e = nullptr;
    }
}
