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

TEST_F(InstrumentTest, TheSwapFadesTheOldInstrumentOverOneSecondWhileTheNewOnePlays) {
    // The old instrument holds a note, on an always-playing layer and on an
    // ordinary one: either way its fade starts with its first block as a
    // spare and ends 1000 ms of samples later, held note or not. An
    // instrument effect adds a constant 1, and the sine layer is panned
    // hard left, so the right channel is the fade itself and the left one
    // the held note under it.
    for (const bool always : {true, false}) {
        SCOPED_TRACE(always ? "always-playing layer" : "held note on an ordinary layer");
        const std::string oldPreset =
            preset(layer("old", module("@TestSine", "oldosc"), "", "",
                         (always ? alwaysPlaying() : std::string()) + parameters(15, {{4, 0.0}})),
                   kFullLevel + ",\"fxs\":{\"a\":[" + module("@TestOffset", "dc") + "]}");
        auto* current = make();
        ASSERT_TRUE(load(*current, oldPreset));
        const Stereo before = render(*current, 4800, {on(0, 69)});
        const double held = rms(slice(before.left, 2400, 2400));
        EXPECT_GT(held, 0.5);
        EXPECT_EQ(before.right[4000], 1.0f);

        // A preset load swaps in a spare.
        auto* spare = make(false);
        ASSERT_TRUE(load(*spare, sinePreset("new")));
        spare->makePrimary(true);
        current->makePrimary(false);
        EXPECT_FALSE(current->isSilent());

        const int n = 48000;
        const int total = n + 4800;
        std::vector<float> oldLeft(total, 0.0f), oldRight(total, 0.0f), newLeft(total, 0.0f), newRight(total, 0.0f);
        const std::vector<Midi> notes = {on(0, 69), on(0, 72)};
        int silentFrom = -1;
        for (int start = 0; start < total; start += kBlock) {
            const int frames = std::min(kBlock, total - start);
            renderBlock(*current, oldLeft.data() + start, oldRight.data() + start, frames, notes, start);
            renderBlock(*spare, newLeft.data() + start, newRight.data() + start, frames, notes, start);
            if (silentFrom < 0 && current->isSilent()) silentFrom = start + frames;
        }
        // The fade: exactly 1000 ms of samples, linear from 1 to 0.
        for (int k = 0; k < n; k += 173)
            ASSERT_NEAR(oldRight[k], static_cast<float>(n - 1 - k) / n, 2e-5f) << k;
        for (int k = n - 1; k < total; ++k) ASSERT_EQ(oldRight[k], 0.0f) << k;
        EXPECT_GT(oldRight[n - 2], 0.0f);
        EXPECT_EQ(silentFrom, (n / kBlock + 1) * kBlock);
        // The held note falls along the same line, and is gone with it
        // although it was never released; the spare's note-ons were dropped.
        for (int from = 0; from + 2400 <= n; from += 4800) {
            const double centre = from + 1200;
            EXPECT_NEAR(rms(slice(oldLeft, from, 2400)) / held, (n - 1 - centre) / n, 0.01) << from;
        }
        EXPECT_EQ(peak(slice(oldLeft, n - 1, total - n + 1)), 0.0f);
        EXPECT_EQ(playingVoices(*current), 1);
        // The new instrument plays all along, at full level from its first
        // block.
        EXPECT_GT(rms(slice(newLeft, 0, 2400)), 0.1);
        EXPECT_NEAR(rms(slice(newLeft, 0, 4800)), rms(slice(newLeft, n, 4800)), 0.01);
        EXPECT_EQ(playingVoices(*spare), 2);
    }
}

TEST_F(InstrumentTest, ALoadedStateCountsAsSoundingUntilTheNextTick) {
    auto* instrument = make();
    EXPECT_TRUE(instrument->isSilent()) << "a fresh instrument is silent";
    ASSERT_TRUE(load(*instrument, sinePreset("first")));
    EXPECT_FALSE(instrument->isSilent()) << "applying a state clears the silence flag";
    // A second load before any tick: still not silent.
    ASSERT_TRUE(load(*instrument, sinePreset("second")));
    EXPECT_FALSE(instrument->isSilent());
    // The next tick finds no layer at work.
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
