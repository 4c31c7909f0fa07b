// Preset files, quick slots in "config.properties", user presets, partial
// loads, primary and spare, and the swap: the old instrument fades over
// 1000 ms of samples while the new one plays.

#include "InstrumentFixture.h"

#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykModulator.h"
#include "src/vstkit/Configuration.h"

#include <Poco/PriorityDelegate.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace InstrumentTests;
using namespace TestSupport;

namespace {

const std::string kFullLevel = ",\"parameters\":[1.0,\"-\",\"-\",\"-\",\"-\",\"-\",\"-\"]";

std::string sinePreset(const std::string& layerUid, const std::string& extra = "") {
    return preset(layer(layerUid, module("@TestSine", layerUid + "osc")), kFullLevel + extra);
}

struct InitialPresetRecorder {
    void onLoad(const void*, const Vyk::PluginEvents::PresetLocation& location) { names.push_back(location.get<1>()); }
    std::vector<std::string> names;
};

}  // namespace

TEST_F(InstrumentTest, PresetFilesAreReadBelowPresetsOfTheirContent) {
    writeFolder("presets", {{"My Lead.vykp", sinePreset("lead")}, {"Bass/Sub.vykp", sinePreset("sub")},
                            {"Empty.vykp", ""}});
    writeFolder("Plumrose 2.vykz/presets", {{"Factory.vykp", sinePreset("factory")}});
    auto* instrument = make();
    struct Case {
        std::string name;
        bool fromMain;
        std::string layerUid;  // empty: refused, the previous layer stays
    };
    std::string current;
    for (const Case& c : {Case{"My Lead.vykp", false, "lead"}, Case{"Bass\\Sub.vykp", false, "sub"},
                          Case{"Factory.vykp", true, "factory"}, Case{"Nope.vykp", false, ""},
                          Case{"Empty.vykp", false, ""}, Case{"../config.properties", false, ""},
                          Case{"../../Ostreline/Plumrose 2/presets/My Lead.vykp", false, ""}}) {
        SCOPED_TRACE(c.name);
        const Vyk::VykExpansion* expansion = c.fromMain ? theProject().getMainContent() : nullptr;
        const bool loaded = instrument->loadInstrumentState(c.name, expansion, false);
        EXPECT_EQ(loaded, !c.layerUid.empty());
        if (loaded) current = c.layerUid;
        ASSERT_EQ(instrument->getLayers().getNumPlugins(), 1u);
        EXPECT_EQ(layerAt(*instrument, 0)->getUID(), current);
        EXPECT_EQ(instrument->getPresetFileName(), c.name);
        EXPECT_EQ(instrument->isUserPreset(), !c.fromMain);
    }
}

TEST_F(InstrumentTest, QuickSlotsLiveInTheConfiguration) {
    auto* instrument = make();
    ASSERT_TRUE(load(*instrument, sinePreset("slotted")));
    instrument->setProgramName("Pad: warm");
    const std::string state = stateText(*instrument);
    hub.storeInstrumentInQuickSlot.notify(nullptr, std::string("A"));

    Corvane::Configuration* config = theProject().getPluginConfig();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->getString("A", ""), "Pad: warm");
    EXPECT_EQ(config->getString("A.state", ""), state);
    // Written to "config.properties", one line per key.
    const std::string file = install() + "config.properties";
    config->save(file);
    const std::string written = readFile(file);
    EXPECT_NE(written.find("A: Pad: warm\n"), std::string::npos) << written;
    EXPECT_NE(written.find("A.state: {"), std::string::npos) << written;
    EXPECT_NE(written.find("other: 1\n"), std::string::npos) << written;

    // Recalled into another instrument, the slot is the same state; the
    // preset file name is the current program name, cleaned.
    auto* other = make();
    ASSERT_TRUE(load(*other, sinePreset("else")));
    other->setProgramName("Pad: warm");
    EXPECT_TRUE(other->loadInstrumentState("A", nullptr, true));
    EXPECT_EQ(stateText(*other), state);
    EXPECT_EQ(other->getPresetFileName(), "Pad warm.vykp");
    EXPECT_TRUE(other->isUserPreset());
    // An empty slot loads nothing.
    EXPECT_FALSE(other->loadInstrumentState("B", nullptr, true));
    EXPECT_EQ(stateText(*other), state);

    // Only the primary instrument answers the store request.
    other->makePrimary(false);
    instrument->makePrimary(false);
    hub.storeInstrumentInQuickSlot.notify(nullptr, std::string("C"));
    EXPECT_EQ(config->getString("C", "none"), "none");
}

TEST_F(InstrumentTest, WithoutConfigurationThereAreNoQuickSlots) {
    std::remove((install() + "config.properties").c_str());
    auto* instrument = make();
    ASSERT_TRUE(load(*instrument, sinePreset("kept")));
    const std::string state = stateText(*instrument);
    hub.storeInstrumentInQuickSlot.notify(nullptr, std::string("A"));
    EXPECT_FALSE(instrument->loadInstrumentState("A", nullptr, true));
    EXPECT_EQ(stateText(*instrument), state);
}

TEST_F(InstrumentTest, UserPresetsAreSavedUnderTheCleanedProgramName) {
    auto* instrument = make();
    ASSERT_TRUE(load(*instrument, sinePreset("saved")));
    instrument->setProgramName("Bass/Lead*: <1>?");
    instrument->saveUserProgram();
    EXPECT_EQ(instrument->getPresetFileName(), "BassLead 1.vykp");
    EXPECT_TRUE(instrument->isUserPreset());
    const std::string text = readFile(install() + "presets/BassLead 1.vykp");
    EXPECT_EQ(text, stateText(*instrument));

    EXPECT_EQ(instrument->handleCustomAction("savePreset", {"Keys"}), "");
    EXPECT_EQ(instrument->getProgramName(), "Keys");
    auto* reloaded = make();
    EXPECT_TRUE(reloaded->loadInstrumentState("Keys.vykp", nullptr, false));
    EXPECT_EQ(stateText(*reloaded), stateText(*instrument));
}

TEST_F(InstrumentTest, AnInstrumentWithoutAPresetWritesNoUserPreset) {
    writeFolder("presets", {{"Keys.vykp", sinePreset("keys")}});
    auto* instrument = make();
    instrument->setProgramName("Keys");
    instrument->saveUserProgram();
    EXPECT_EQ(readFile(install() + "presets/Keys.vykp"), sinePreset("keys")) << "the user's file is kept";
    ASSERT_EQ(alertMessages().size(), 1u);
    EXPECT_EQ(alertMessages()[0], "There is no preset to save yet: nothing was written.");
}

TEST_F(InstrumentTest, PartialLoadsCopyOnlyModulesBothInstrumentsHave) {
    auto modulatorPreset = [](double value, const std::string& more) {
        return preset("", kFullLevel + ",\"mods\":[" +
                              module("@TestModLayer", "lfo1", parameters(8, {{7, value}})) + more + "]");
    };
    auto* target = make();
    ASSERT_TRUE(load(*target, modulatorPreset(0.2, "")));
    auto* source = make(false);
    ASSERT_TRUE(load(*source, modulatorPreset(0.9, "," + module("@TestModLayer", "nope"))));
    EXPECT_TRUE(target->loadPartialInstrumentState({"lfo1", "nope"}, source));
    EXPECT_FLOAT_EQ(target->getPluginsRegistry()->find("lfo1")->getParameter(7), 0.9f);
    EXPECT_EQ(target->getPluginsRegistry()->find("nope"), nullptr);
    EXPECT_EQ(target->getGlobalModulators().getNumPlugins(), 1u);
}

TEST_F(InstrumentTest, PrimaryAndSpare) {
    InstrumentHubRecorder recorder(hub);
    // Never started: nothing happens.
    Vyk::PooledInstrument unstarted("Lonely");
    unstarted.makePrimary(true);
    EXPECT_FALSE(unstarted.isPrimary());
    EXPECT_TRUE(recorder.current.empty());

    auto* instrument = make(false);
    Vyk::VykInstrument* answer = nullptr;
    hub.queryCurrentInstrument.notify(nullptr, answer);
    EXPECT_EQ(answer, nullptr);
    instrument->makePrimary(true);
    EXPECT_TRUE(instrument->isPrimary());
    EXPECT_EQ(recorder.current, std::vector<Vyk::VykInstrument*>{instrument});
    hub.queryCurrentInstrument.notify(nullptr, answer);
    EXPECT_EQ(answer, instrument);
    // Twice primary, still one answer per request.
    instrument->makePrimary(true);
    ASSERT_TRUE(load(*instrument, preset("", ",\"fxs\":{\"a\":[" + module("@TestScale", "fx") + "]}")));
    hub.removePluginRequested.notify(nullptr, std::string("fx"));
    EXPECT_EQ(instrument->getEffects().getNumPlugins(), 0u);

    instrument->makePrimary(false);
    EXPECT_FALSE(instrument->isPrimary());
    EXPECT_EQ(instrument->getFadeRemaining(), 48000);
    EXPECT_FLOAT_EQ(instrument->getFadeStep(), -1.0f / 48000.0f);
    EXPECT_EQ(instrument->getFadeValue(), 1.0f);
    answer = nullptr;
    hub.queryCurrentInstrument.notify(nullptr, answer);
    EXPECT_EQ(answer, nullptr);
    ASSERT_TRUE(load(*instrument, preset("", ",\"fxs\":{\"a\":[" + module("@TestScale", "fx") + "]}")));
    hub.removePluginRequested.notify(nullptr, std::string("fx"));
    EXPECT_EQ(instrument->getEffects().getNumPlugins(), 1u);
}

namespace {

// What an instrument sent off as a spare renders: an instrument effect adds
// a constant 1 and the sine layer is panned hard left, so the right channel
// is the fade itself and the left one the note under it.
struct SpareRun {
    std::vector<float> oldLeft, oldRight, newLeft;
    double held = 0.0;         // level of the old note before the swap
    int silentFrom = -1;       // first frame after the block that found the old one silent
    int voicesAfterSwap = -1;  // the old instrument's voices right after the new note-ons
    int newVoices = -1;
};

}  // namespace

class SpareFade : public InstrumentTest {
protected:
    static constexpr int kFade = 48000;

    // The old instrument holds note 69; it is sent off and the new one gets
    // two notes at frame 0 of the run; the old note is released at
    // `releaseAt` (never when negative).
    SpareRun swapHoldingANote(bool always, int releaseAt, int total) {
        SpareRun run;
        const std::string oldPreset =
            preset(layer("old", module("@TestSine", "oldosc"), "", "",
                         (always ? alwaysPlaying() : std::string()) + parameters(15, {{4, 0.0}})),
                   kFullLevel + ",\"fxs\":{\"a\":[" + module("@TestOffset", "dc") + "]}");
        auto* current = make();
        EXPECT_TRUE(load(*current, oldPreset));
        quickRelease(*current);
        const Stereo before = render(*current, 4800, {on(0, 69)});
        run.held = rms(slice(before.left, 2400, 2400));
        EXPECT_EQ(before.right[4000], 1.0f);

        auto* spare = make(false);
        EXPECT_TRUE(load(*spare, sinePreset("new")));
        spare->makePrimary(true);
        current->makePrimary(false);
        EXPECT_FALSE(current->isSilent());

        run.oldLeft.assign(total, 0.0f);
        run.oldRight.assign(total, 0.0f);
        run.newLeft.assign(total, 0.0f);
        std::vector<float> newRight(total, 0.0f);
        std::vector<Midi> oldNotes = {on(0, 69), on(0, 72)};
        if (releaseAt >= 0) oldNotes.push_back(off(releaseAt, 69));
        const std::vector<Midi> newNotes = {on(0, 69), on(0, 72)};
        for (int start = 0; start < total; start += kBlock) {
            const int frames = std::min(kBlock, total - start);
            renderBlock(*current, run.oldLeft.data() + start, run.oldRight.data() + start, frames, oldNotes, start);
            renderBlock(*spare, run.newLeft.data() + start, newRight.data() + start, frames, newNotes, start);
            if (start == 0) run.voicesAfterSwap = playingVoices(*current);
            if (run.silentFrom < 0 && current->isSilent()) run.silentFrom = start + frames;
        }
        run.newVoices = playingVoices(*spare);
        return run;
    }

    // The ramp from `from` on: exactly 1000 ms of samples, linear from 1 to
    // 0, then nothing; the old instrument reports silent after it.
    static void expectRampFrom(const SpareRun& run, int from) {
        const int total = static_cast<int>(run.oldRight.size());
        ASSERT_LE(from + kFade + kBlock, total);
        for (int k = 0; k < kFade; k += 173)
            ASSERT_NEAR(run.oldRight[from + k], static_cast<float>(kFade - 1 - k) / kFade, 2e-5f) << k;
        EXPECT_GT(run.oldRight[from + kFade - 2], 0.0f);
        for (int k = from + kFade - 1; k < total; ++k) ASSERT_EQ(run.oldRight[k], 0.0f) << k;
        EXPECT_EQ(peak(slice(run.oldLeft, from + kFade - 1, total - from - kFade + 1)), 0.0f);
        EXPECT_GE(run.silentFrom, from + kFade - 1);
        EXPECT_LE(run.silentFrom, from + kFade + kBlock);
    }
    // The held note goes on at its level until `until`, the fade not begun.
    static void expectUnchangedUntil(const SpareRun& run, int until) {
        for (int k = 0; k < until; ++k) ASSERT_EQ(run.oldRight[k], 1.0f) << k;
        EXPECT_NEAR(rms(slice(run.oldLeft, 0, until)) / run.held, 1.0, 0.02);
    }
    // The first frame whose fade value is below 1.
    static int rampStart(const SpareRun& run) {
        for (std::size_t k = 0; k < run.oldRight.size(); ++k)
            if (run.oldRight[k] < 1.0f) return static_cast<int>(k);
        return -1;
    }
};

TEST_F(SpareFade, AnAlwaysPlayingLayerFadesFromTheFirstBlockHeldNoteAndAll) {
    const SpareRun run = swapHoldingANote(true, -1, kFade + 4800);
    expectRampFrom(run, 0);
    // The held note falls along the same line, and is gone with it
    // although it was never released; the spare's note-ons were dropped.
    for (int from = 0; from + 2400 <= kFade; from += 4800) {
        const double centre = from + 1200;
        EXPECT_NEAR(rms(slice(run.oldLeft, from, 2400)) / run.held, (kFade - 1 - centre) / kFade, 0.01) << from;
    }
    EXPECT_EQ(run.voicesAfterSwap, 1);
    // The new instrument plays all along, at full level from its first block.
    EXPECT_GT(rms(slice(run.newLeft, 0, 2400)), 0.1);
    EXPECT_NEAR(rms(slice(run.newLeft, 0, 4800)), rms(slice(run.newLeft, kFade, 4800)), 0.01);
    EXPECT_EQ(run.newVoices, 2);
}

TEST_F(SpareFade, AHeldNotePlaysOutUnchangedAndTheRampFollowsItsRelease) {
    const int releaseAt = 9600;
    const SpareRun run = swapHoldingANote(false, releaseAt, releaseAt + kFade + 4800);
    EXPECT_EQ(run.voicesAfterSwap, 1) << "the spare's note-ons were dropped";
    expectUnchangedUntil(run, releaseAt);
    const int from = rampStart(run);
    // The ramp begins at the first block after the control tick that found
    // the layer quiet.
    EXPECT_GE(from, releaseAt);
    EXPECT_LE(from, releaseAt + 2 * kBlock);
    expectRampFrom(run, from);
}

class SpareFadeWithIdleLayersTicked : public SpareFade {
protected:
    void SetUp() override {
        SpareFade::SetUp();
        writeDescription(",\"compatibleTemplateVersions\":[\"1\"],\"dontProcessModsOnIdleLayers\":false");
    }
};

// Idle layers that are ticked all the same count as processed: the spare
// still ends once none of them sounds, or it would never go back to the pool.
TEST_F(SpareFadeWithIdleLayersTicked, TheRampStillFollowsTheRelease) {
    const int releaseAt = 4800;
    const SpareRun run = swapHoldingANote(false, releaseAt, releaseAt + kFade + 4800);
    expectUnchangedUntil(run, releaseAt);
    const int from = rampStart(run);
    EXPECT_GE(from, releaseAt);
    EXPECT_LE(from, releaseAt + 2 * kBlock);
    expectRampFrom(run, from);
}

TEST_F(InstrumentTest, ALoadedStateIsSilentUntilItsFirstTick) {
    auto* instrument = make();
    EXPECT_TRUE(instrument->isSilent()) << "a fresh instrument is silent";
    ASSERT_TRUE(load(*instrument, sinePreset("first")));
    render(*instrument, kBlock, {on(0, 69)});
    EXPECT_FALSE(instrument->isSilent());
    // A load starts over: nothing of the new content was ticked yet.
    ASSERT_TRUE(load(*instrument, sinePreset("second")));
    EXPECT_TRUE(instrument->isSilent());
    EXPECT_TRUE(instrument->isNoLayerProcessed());
    render(*instrument, kBlock);
    EXPECT_TRUE(instrument->isSilent());
    render(*instrument, kBlock, {on(0, 69)});
    EXPECT_FALSE(instrument->isSilent());
}

TEST_F(InstrumentTest, ChangingTheProjectRestartsTheInstrumentEmpty) {
    writeFolder("Plumrose 2.vykz/presets", {{"First.vykp", sinePreset("first")}});
    auto* instrument = make();
    ASSERT_TRUE(load(*instrument, sinePreset("before")));
    InstrumentHubRecorder recorder(hub);
    InitialPresetRecorder initial;
    hub.loadInstrumentState += Poco::priorityDelegate(&initial, &InitialPresetRecorder::onLoad, 0);
    instrument->onSetCurrentProject(nullptr, "Other");
    hub.loadInstrumentState -= Poco::priorityDelegate(&initial, &InitialPresetRecorder::onLoad, 0);
    EXPECT_EQ(instrument->getLayers().getNumPlugins(), 0u);
    EXPECT_TRUE(instrument->isStarted());
    EXPECT_EQ(instrument->getProject(), &theProject());
    EXPECT_EQ(initial.names, std::vector<std::string>{"First.vykp"});
    EXPECT_EQ(recorder.structures.size(), 1u);
}
