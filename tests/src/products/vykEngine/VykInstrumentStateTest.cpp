// The instrument's state as the preset format: the text round trip, what a
// reload sounds like, refused and malformed presets, template and patch
// versions, bend ranges, legacy buses, internal preset paths and the rate
// and block-size round trips.

#include "InstrumentFixture.h"

#include "src/products/vykEngine/effects/BusSendEffect.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"
#include "src/vstkit/GlobalEventsQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace InstrumentTests;
using namespace TestSupport;

namespace {

// The uid given here has to be the one a layer names in its mainEnv key, as env1 and env2 do in
// fullPreset; the envelope module and that reference are two separate pieces of the layer's text.
// The three values set are positions 7, 10 and 11 of the module's 16 parameters, counted from 0.
std::string envelope(const std::string& uid) {
    return module("@ADSR", uid, parameters(16, {{7, 0.05}, {10, 1.0}, {11, 0.16}}));
}

// A preset with something in every rack: two layers (real oscillators, an
// envelope, a filter, a send), instrument effects, a global modulator, a MIDI
// player, a bus, tags, comments and a stash.
std::string fullPreset() {
    // The send names bus 0, which is the one entry of the fxBuses array further down. If a bus is
    // added in front of it, this number has to move with it.
    const std::string send = module("@BusSend", "send", parameters(6, {{5, 0.25}}) + ",\"busNumber\":0");
    // The values are chosen to differ from what an empty state gives, so that a key lost on the
    // way shows up. The bend ranges, for instance, are 5 and 7 where the default is 2, and they
    // differ from each other, so up and down read in the wrong order would show as well.
    return preset(layer("lay1", module("@Anlg", "osc1"), envelope("env1"),
                        module("@SVF", "f1", parameters(8, {{5, 0.4}})) + "," + send, ",\"mainEnv\":\"env1\"") +
                      "," + layer("lay2", module("@SAnlg", "osc2"), envelope("env2"), "", ",\"mainEnv\":\"env2\""),
                  ",\"parameters\":[0.8,0.4,0.5,0.0,0.0,0.0,1.0],\"fxs\":{\"a\":[" + module("@TestScale", "x") +
                      "]},\"mods\":[" + module("@TestModLayer", "lfo1") + "],\"midiPlayers\":[" +
                      module(TestDoubles::TestMidiPlayer::kTag, "player") + "],\"fxBuses\":[{\"a\":[" +
                      module("@TestScale", "busfx") + "],\"e\":true}],\"tags\":[\"pad\",\"warm\"],"
                      "\"comments\":\"soft\",\"stash\":\"kept\",\"pitchBendRangeUp\":5,\"pitchBendRangeDown\":7,"
                      "\"programName\":\"Pad\"");
}

}  // namespace

class InstrumentStateTest : public InstrumentTest {
protected:
    // Renders a short phrase from the same random seed, so that oscillators
    // with random start phases start alike.
    Stereo phrase(Vyk::VykInstrument& instrument) {
        // The seed is one value shared by the whole process, and rendering moves the random
        // sequence on. It is therefore stored again before each phrase; without that, the second
        // of two instruments would start its oscillators at other phases and the sample by sample
        // comparison of the round trip test would fail.
        RandomGenerator::randseed.store(568731u);
        // Notes 57 and 64 start together and end at frames 12000 and 16000, while note 69 starts
        // at 3000 and gets no note-off, so it is still held when the 24000 frames are over. A
        // second phrase on the same instrument would start with that note sounding and could not
        // be compared with the first phrase of another.
        return render(instrument, 24000, {on(0, 57), on(0, 64), on(3000, 69), off(12000, 57), off(16000, 64)});
    }
};

// The round trip is held to exact equality twice, as text and as samples. The text comparison
// needs a stable order of keys and a stable way of writing numbers; the audio comparison needs
// each stored value to come back without any rounding that could be heard in a float.
TEST_F(InstrumentStateTest, AWrittenPresetReadsBackToTheSameTextAndTheSameSound) {
    auto* first = make();
    ASSERT_TRUE(load(*first, fullPreset()));
    EXPECT_TRUE(first->isLoaded());
    const std::string text = stateText(*first);
    // Every key of the format is there.
    picojson::value state;
    std::string error;
    ASSERT_TRUE(Corvane::Json::parse(state, text, error)) << error;
    for (const char* key : {"uid", "path", "parameters", "pluginVersion", "patchFormatVersion", "pitchBendRangeUp",
                            "pitchBendRangeDown", "stash", "layers", "fxs", "mods", "midiPlayers", "fxBuses", "tags",
                            "comments", "templateVersion"})
        EXPECT_TRUE(Corvane::Json::has(state, key)) << key;
    EXPECT_EQ(Corvane::Json::toStr(state.get("path")), "@VykInstrument");
    EXPECT_EQ(state.get("pitchBendRangeUp").get<int64_t>(), 5);
    EXPECT_EQ(state.get("pitchBendRangeDown").get<int64_t>(), 7);
    EXPECT_EQ(first->getTags(), (std::vector<std::string>{"pad", "warm"}));
    EXPECT_EQ(first->getStash(), "kept");
    EXPECT_EQ(first->getProgramName(), "Pad");

    // A fresh instance of the instrument (a host chunk set into a new
    // instance) gives the same text and renders the same audio.
    auto* second = make();
    ASSERT_TRUE(load(*second, text));
    EXPECT_EQ(stateText(*second), text);
    const Stereo a = phrase(*first);
    const Stereo b = phrase(*second);
    // Two silent renders would be equal too, so the level is checked before the comparison of the
    // channels means anything.
    EXPECT_GT(rms(a.left), 0.01);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);

    // Reading its own text again changes nothing either.
    ASSERT_TRUE(load(*first, text));
    // By now the first instrument has rendered a phrase and still holds a note. The equal text
    // shows that neither playing nor reading over existing content leaves a trace in the state.
    EXPECT_EQ(stateText(*first), text);
}

TEST_F(InstrumentStateTest, ALoadStartsEachLayersOscillatorSettingsOnce) {
    // Every start of a module builds its pool of voices; a module started
    // and then thrown away within the load is a pool built and freed for
    // nothing, in the host's call. The starts are heard on the hub (a module
    // asks for its project as it starts).
    auto* instrument = make();
    struct Starts {
        const void* instrument = nullptr;
        int settings = 0;
        // The instrument asks too, as it starts; every other sender is a
        // module.
        void onStart(const void* sender, Vyk::VykProject*&) {
            // The cast from the untyped sender to a plug-in is unchecked, so the instrument has to
            // be ruled out before it; the && makes sure the cast is not reached for that sender.
            // The dynamic_cast then picks the oscillator settings out of all the modules that
            // start during a load.
            if (sender != instrument &&
                dynamic_cast<const Vyk::VykLayer::LayerGlobalOscParameters*>(static_cast<const Vyk::VykPlugin*>(sender)))
                ++settings;
        }
    } starts;
    starts.instrument = static_cast<const void*>(instrument);
    hub.queryCurrentProject += Poco::delegate(&starts, &Starts::onStart);
    // The layers' oscillator settings as the state sets them, and left out.
    const std::string pitch = parameters(Vyk::VykOsc::kNumOscParameters, {{Vyk::VykOsc::kPitchParameter, 0.75}});
    // Layer lay1 brings its own entry and lay2 has none, so both ways to the settings module are
    // covered by one text. The pitch value 0.75 lies a quarter of the range above the centre of
    // 0.5; with 24 semitones over the full range that is 6 semitones up, clearly apart from the
    // default expected for lay2.
    const std::string entry =
        ",\"oscGlobalParameters\":" + module("@LayerGlobalOscParameters", "lay1.oscGlobalParameters", pitch);
    const std::string text =
        preset(layer("lay1", module("@Anlg", "osc1"), envelope("env1"), "", ",\"mainEnv\":\"env1\"" + entry) + "," +
               layer("lay2", module("@SAnlg", "osc2")));
    // The first round fills an empty instrument, the second replaces layers that already exist.
    // The counter goes back to 0 each time, so both rounds are expected to count 2, one for each
    // layer.
    for (int load = 0; load < 2; ++load) {
        starts.settings = 0;
        // The loop counter is called load and hides the fixture's method of the same name, which
        // is why the call is qualified with the class.
        ASSERT_TRUE(InstrumentTest::load(*instrument, text));
        // One oscillator settings module per layer, started once.
        EXPECT_EQ(starts.settings, 2) << "load " << load;
    }
    hub.queryCurrentProject -= Poco::delegate(&starts, &Starts::onStart);
    // The entry went into the module kept, and it plays: started, its
    // pool whole.
    for (std::size_t i = 0; i < 2; ++i) {
        Vyk::VykLayer* read = layerAt(*instrument, i);
        ASSERT_NE(read, nullptr);
        Vyk::VykLayer::LayerGlobalOscParameters* settings = read->getGlobalOscParameters();
        EXPECT_FLOAT_EQ(settings->getParameter(Vyk::VykOsc::kPitchParameter),
                        i == 0 ? 0.75f : settings->getDefaultParameterValue(Vyk::VykOsc::kPitchParameter));
        ASSERT_NE(settings->getVoiceManager(), nullptr);
        EXPECT_EQ(settings->getVoiceManager()->getCapacity(), 96u);
    }
    EXPECT_GT(rms(render(*instrument, 4800, {on(0, 69)}).left), 0.001);
}

TEST_F(InstrumentStateTest, AStateLoadIsOneStructureNotificationAndTwoLoadAnnouncementsInsideTheWaitCursor) {
    auto* instrument = make();
    InstrumentHubRecorder recorder(hub);
    // What a listener of the loaded notification finds: the new content, and
    // the instrument lock free for another thread (the audio thread renders
    // again).
    struct Seen {
        Vyk::VykInstrument* instrument;
        std::vector<std::size_t> layers;
        std::vector<bool> lockFree;
        void onLoaded(const void*, void*&) {
            layers.push_back(instrument->getLayers().getNumPlugins());
            bool free = false;
            // The lock is tried from a second thread because the thread that runs the notification
            // is the loading one and could itself be the holder; a try from there would not tell
            // what the audio thread meets. The join comes before the flag is read, so a plain bool
            // is enough.
            std::thread other([&] {
                if (instrument->tryLock()) {
                    free = true;
                    instrument->unlock();
                }
            });
            other.join();
            lockFree.push_back(free);
        }
    } seen{instrument, {}, {}};
    hub.instrumentStateLoaded += Poco::delegate(&seen, &Seen::onLoaded);
    // The result is kept and asserted after the listener is taken off the hub. An assertion right
    // here could leave the function early, with the hub still pointing at the local object seen.
    const bool loaded = load(*instrument, fullPreset());
    hub.instrumentStateLoaded -= Poco::delegate(&seen, &Seen::onLoaded);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(recorder.structures, std::vector<Vyk::VykInstrument*>{instrument});
    EXPECT_EQ(recorder.waitCursor, (std::vector<bool>{true, false}));
    // Announced before the rebuild (the old content still there) and after
    // it, both times with the lock free.
    EXPECT_EQ(recorder.stateLoads, 2);
    EXPECT_EQ(recorder.stateLoadsWithData, 0);
    // The instrument was never loaded before, so the first announcement finds 0 layers; the second
    // finds the two layers of fullPreset. A first value of 2 would mean that the announcement came
    // after the rebuild.
    EXPECT_EQ(seen.layers, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(seen.lockFree, (std::vector<bool>{true, true}));
    // A refused state announces nothing.
    EXPECT_FALSE(load(*instrument, "{\"path\":\"@VykLayer\",\"uid\":\"x\"}"));
    EXPECT_EQ(recorder.stateLoads, 2);
    // The earlier entries are dropped so that the pair expected below belongs to writing the state
    // alone: the wait cursor goes on and off again for a write as it does for a load.
    recorder.waitCursor.clear();
    stateText(*instrument);
    EXPECT_EQ(recorder.waitCursor, (std::vector<bool>{true, false}));
    // The structure events are on again.
    instrument->notifyStructureChanged(false);
    // One event came from the accepted load and one from the explicit call just above. The refused
    // load and the writing of the state add none.
    EXPECT_EQ(recorder.structures.size(), 2u);
}

TEST_F(InstrumentStateTest, AnInstrumentNeverLoadedWritesNothing) {
    auto* instrument = make();
    // The value starts as a recognisable string, because an empty one could not tell a state that
    // was left alone from one that was overwritten with nothing.
    picojson::value state(std::string("untouched"));
    instrument->getState(state);
    EXPECT_EQ(Corvane::Json::toStr(state), "untouched");
    EXPECT_FALSE(instrument->isLoaded());
}

// Each case is loaded over the same full preset, and the written state is compared with the text
// taken before the first case. A refusal that had already changed some part would show there, and
// would also spoil the cases after it.
TEST_F(InstrumentStateTest, RefusedPresetsLeaveTheInstrumentAsItWas) {
    auto* instrument = make();
    ASSERT_TRUE(load(*instrument, fullPreset()));
    const std::string before = stateText(*instrument);
    InstrumentHubRecorder recorder(hub);
    struct Case {
        const char* what;
        std::string text;
        std::string alert;  // the alert's text, or empty for none
    };
    const std::string truncated = fullPreset().substr(0, fullPreset().size() / 2);
    // This is an object left open: each case appends its keys and the closing brace. The uid and
    // the template version are ones that are accepted, so what refuses the text is the bound under
    // test and not one of the earlier checks.
    const std::string head = "{\"path\":\"@VykInstrument\",\"uid\":\"x\",\"templateVersion\":\"1\"";
    // Joins n copies of an element into an array, so that many("{}", 3) gives [{},{},{}]. Calling
    // it with a limit plus 1 gives the smallest array that goes over that limit.
    auto many = [](const std::string& element, std::size_t n) {
        std::string text = "[";
        for (std::size_t i = 0; i < n; ++i) text += (i ? "," : "") + element;
        return text + "]";
    };
    using Vyk::VykInstrument;
    // The limits are read from the class, so these cases follow when one of them changes. The bus
    // cases do not: they use 33 entries and a message with 32 written out.
    const std::size_t kLayers = VykInstrument::kMaxLayers, kModules = VykInstrument::kMaxModules,
                      kLinks = VykInstrument::kMaxLinks, kRegions = VykInstrument::kMaxRegions,
                      kConvolvers = VykInstrument::kMaxConvolvers;
    // A sampler holding one more than half the regions its instrument may
    // hold of the samplers' own, a key each in turn.
    auto sampler = [&](const std::string& uid) {
        std::string regions;
        // The <= makes this half the limit plus one. With a limit of 100 each sampler would hold
        // 51 regions, which is allowed, and the two together 102, which is not; the case is
        // refused just because regions are added up over the whole instrument. The key wraps at
        // 128 to stay within 0 to 127.
        for (std::size_t i = 0; i <= kRegions / 2; ++i) {
            const std::string key = std::to_string(i % 128);
            regions += (i ? "," : "") + std::string("{\"l\":") + key + ",\"L\":" + key + ",\"v\":0,\"V\":127,\"p\":\"\"}";
        }
        return "{\"path\":\"@Sampler\",\"uid\":\"" + uid + "\",\"multisampleState\":{\"name\":\"own\",\"r\":[" +
               regions + "]}}";
    };
    // Most cases go over a single limit. The one for the layers' settings modules stays within the
    // number of layers: with h as half of kLayers, it has kModules - 2h modulators and h layers,
    // which is over the module limit if each layer counts for more than two modules. In the values
    // case the tags alone reach the limit, and the values around them take the text past it.
    for (const Case& c : {
             Case{"truncated", truncated, "This preset cannot be read: "},
             Case{"empty", "", ""},
             Case{"not an object", "[1,2]", ""},
             Case{"a layer's state", "{\"path\":\"@VykLayer\",\"uid\":\"x\"}", ""},
             Case{"no path", "{\"uid\":\"x\",\"layers\":[]}", ""},
             Case{"path of another type", "{\"path\":5,\"uid\":\"x\"}", ""},
             Case{"refused template", "{\"path\":\"@VykInstrument\",\"uid\":\"x\",\"templateVersion\":\"9\"}",
                  "This preset is not compatible with this plugin version"},
             Case{"no template", "{\"path\":\"@VykInstrument\",\"uid\":\"x\"}",
                  "This preset is not compatible with this plugin version"},
             Case{"no uid", "{\"path\":\"@VykInstrument\",\"templateVersion\":\"1\"}", "This preset cannot be read: "},
             Case{"internal preset nowhere", "{\"internalPresetPath\":\"<ZZZZ>:x.vykp\"}", ""},
             Case{"internal preset outside", "{\"internalPresetPath\":\"../../config.properties\"}", ""},
             Case{"two megabytes of broken text", "{\"path\":\"" + std::string(2 << 20, 'x'),
                  "This preset cannot be read: "},
             Case{"bus entries of any type beyond the bound", head + ",\"fxBuses\":" + many("1", 33) + "}",
                  "This preset cannot be read: it asks for more than 32 effect buses"},
             Case{"legacy bus entries beyond the bound", head + ",\"effectBuses\":" + many("[]", 33) + "}",
                  "This preset cannot be read: it asks for more than 32 effect buses"},
             Case{"layers beyond the bound", head + ",\"layers\":" + many("{}", kLayers + 1) + "}",
                  "This preset cannot be read: it asks for more than " + std::to_string(kLayers) + " layers"},
             Case{"modules beyond the bound", head + ",\"mods\":" + many("{\"path\":\"lLFO\"}", kModules + 1) + "}",
                  "This preset cannot be read: it asks for more than " + std::to_string(kModules) + " modules"},
             Case{"convolution reverbs beyond the bound",
                  head + ",\"fxs\":" + many("{\"path\":\"@Convolver\"}", kConvolvers + 1) + "}",
                  "This preset cannot be read: it asks for more than " + std::to_string(kConvolvers) +
                      " convolution reverbs"},
             Case{"regions beyond the bound, in two samplers",
                  head + ",\"layers\":[{\"path\":\"@VykLayer\",\"uid\":\"L\",\"oscs\":[" + sampler("a") + "," +
                      sampler("b") + "]}]}",
                  "This preset cannot be read: it asks for more than " + std::to_string(kRegions) +
                      " regions of samplers' own"},
             Case{"layers' oscillator settings modules beyond the bound",
                  head + ",\"mods\":" + many("{\"path\":\"lLFO\"}", kModules - 2 * (kLayers / 2)) +
                      ",\"layers\":" + many("{\"path\":\"@VykLayer\",\"uid\":\"l\"}", kLayers / 2) + "}",
                  "This preset cannot be read: it asks for more than " + std::to_string(kModules) + " modules"},
             Case{"a text beyond the size bound",
                  head + ",\"stash\":\"" + std::string(Vyk::VykInstrument::kMaxStateBytes, 's') + "\"}",
                  "This preset cannot be read: it is larger than 16 MB"},
             Case{"values beyond the bound", head + ",\"tags\":" + many("0", VykInstrument::kMaxStateValues) + "}",
                  "This preset cannot be read: it asks for more than " +
                      std::to_string(VykInstrument::kMaxStateValues) + " values"},
             Case{"layers beyond the bound, counted before parsing",
                  head + ",\"layers\":" + many("{\"path\":\"@VykLayer\"}", 100000) + ",\"stash\":\"\\\"\"}",
                  "This preset cannot be read: it asks for more than " + std::to_string(kLayers) + " layers"},
             Case{"links beyond the bound",
                  head + ",\"mods\":[{\"path\":\"lLFO\",\"uid\":\"l\",\"links\":" + many("{}", kLinks + 1) + "}]}",
                  "This preset cannot be read: it asks for more than " + std::to_string(kLinks) +
                      " modulation links"},
         }) {
        SCOPED_TRACE(c.what);
        // The alerts of the case before are removed, so the count and the entry at index 0 below
        // belong to this case.
        alerts->clear();
        EXPECT_FALSE(load(*instrument, c.text));
        EXPECT_EQ(stateText(*instrument), before);
        EXPECT_TRUE(instrument->isLoaded());
        if (!c.alert.empty()) {
            ASSERT_EQ(alerts->alerts().size(), 1u);
            EXPECT_EQ(alerts->alerts()[0].title, "Error");
            // Searching backwards from position 0 can match only at the very start, so this is a
            // test for a prefix. The cases give the fixed beginning of a message and leave open
            // the detail that may follow it, such as what the parser says.
            EXPECT_EQ(alerts->alerts()[0].message.rfind(c.alert, 0), 0u) << alerts->alerts()[0].message.substr(0, 200);
            EXPECT_LT(alerts->alerts()[0].message.size(), 400u) << "quoted input is cut";
        } else {
            EXPECT_TRUE(alerts->alerts().empty());
        }
    }
    EXPECT_TRUE(recorder.structures.empty());
    // Neither the events nor the lock were left behind: the instrument
    // plays and notifies.
    const Stereo out = render(*instrument, 4800, {on(0, 57)});
    EXPECT_GT(rms(out.left), 0.001);
    instrument->notifyStructureChanged(false);
    EXPECT_EQ(recorder.structures.size(), 1u);
    // The second thread waits for the lock instead of trying it. Should a refused load keep the
    // lock, the join would not return, so the sign would be a test that hangs rather than an
    // expectation that fails.
    std::atomic<bool> free{false};
    std::thread other([&] {
        instrument->lock();
        free = true;
        instrument->unlock();
    });
    other.join();
    EXPECT_TRUE(free);
}

TEST_F(InstrumentStateTest, MalformedPartsOfAnAcceptedPresetAreLeftAtTheirDefaults) {
    auto* instrument = make();
    // Two of them take most of the values a state may hold.
    std::string hugeArray = "[";
    // Each array takes two fifths of the permitted values. With a limit of 1000 that would be 400,
    // and the two used as mods and tags 800, which leaves a fifth for the rest of the preset; the
    // load is therefore accepted and the entries have to be skipped one by one.
    for (std::size_t i = 0; i < Vyk::VykInstrument::kMaxStateValues * 2 / 5; ++i) hugeArray += i ? ",7" : "7";
    hugeArray += "]";
    struct Case {
        const char* what;
        std::string extra;
    };
    for (const Case& c : {
             Case{"wrong types", ",\"stash\":3,\"tags\":[1,\"ok\",{}],\"comments\":[],\"mods\":{},\"fxs\":\"x\","
                                 "\"midiPlayers\":7,\"fxBuses\":{},"
                                 "\"patchFormatVersion\":\"3\",\"parameters\":[\"x\",\"2\",null]"},
             Case{"huge arrays", ",\"mods\":" + hugeArray + ",\"tags\":" + hugeArray + ",\"fxBuses\":[" +
                                     std::string(50, '[') + std::string(50, ']') + "]"},
             Case{"unknown modules", ",\"mods\":[" + module("@NoSuchModulator", "m") + "],\"fxs\":{\"a\":[" +
                                         module("@NoSuchEffect", "e") + "]},\"midiPlayers\":[" +
                                         module("@NoSuchPlayer", "p") + "]"},
             Case{"entries without uid or path", ",\"mods\":[{\"path\":\"@TestModLayer\"},{\"uid\":\"u\"},5]"},
         }) {
        SCOPED_TRACE(c.what);
        // The layers are malformed in every case as well: a good layer with one known and one
        // unknown oscillator, then a bare number, then a layer without a uid. Just the first is
        // kept, which gives the single layer expected below, and it still sounds through its known
        // oscillator.
        const std::string text = preset(layer("lay1", module("@TestSine", "osc") + "," + module("@Nope", "n")) +
                                            ",5,{\"path\":\"@VykLayer\"}",
                                        c.extra);
        EXPECT_TRUE(load(*instrument, text));
        EXPECT_TRUE(instrument->isLoaded());
        ASSERT_EQ(instrument->getLayers().getNumPlugins(), 1u);
        EXPECT_EQ(instrument->getGlobalModulators().getNumPlugins(), 0u);
        EXPECT_EQ(instrument->getEffects().getNumPlugins(), 0u);
        EXPECT_EQ(instrument->getMidiPlayers().getNumPlugins(), 0u);
        const Stereo out = render(*instrument, 4800, {on(0, 69), off(4000, 69)});
        EXPECT_TRUE(allFinite(out.left) && allFinite(out.right));
        EXPECT_GT(rms(out.left), 0.01);
    }
    // The wrong types read as missing keys.
    EXPECT_EQ(instrument->getStash(), "");
    EXPECT_EQ(instrument->getComments(), "");
    EXPECT_EQ(instrument->getPitchBendRangeUp(), 2);
    // But a number that is none refuses the state, naming it.
    for (const char* bend : {",\"pitchBendRangeUp\":2.5", ",\"pitchBendRangeUp\":\"3\""}) {
        EXPECT_FALSE(load(*instrument, preset(layer("lay1", module("@TestSine", "osc")), bend))) << bend;
        EXPECT_NE(instrument->getReadError().find("\"pitchBendRangeUp\""), std::string::npos)
            << instrument->getReadError();
    }
    EXPECT_EQ(instrument->getPitchBendRangeUp(), 2);
}

TEST_F(InstrumentStateTest, ThePluginDescriptionDecidesWhichTemplateVersionsLoad) {
    // The description is written before the instrument is made, here and in the other tests that
    // change it, so that the instrument starts out with the one under test.
    writeDescription(",\"compatibleTemplateVersions\":[\"2\",\"3\"]");
    auto* instrument = make();
    const std::string withoutVersion = "{\"path\":\"@VykInstrument\",\"uid\":\"x\"}";
    // A state without the key counts as template version 0, as the next test shows. The list holds
    // 2 and 3, so it is refused, and the instrument remains unloaded until a listed version
    // arrives.
    EXPECT_FALSE(load(*instrument, withoutVersion));
    ASSERT_EQ(alerts->alerts().size(), 1u);
    EXPECT_EQ(alerts->alerts()[0].message, "This preset is not compatible with this plugin version");
    EXPECT_FALSE(instrument->isLoaded());
    EXPECT_TRUE(load(*instrument, "{\"path\":\"@VykInstrument\",\"uid\":\"x\",\"templateVersion\":\"3\"}"));
    EXPECT_EQ(instrument->getTemplateVersion(), "3");
}

TEST_F(InstrumentStateTest, WithoutCompatibleVersionsEveryTemplateLoads) {
    writeDescription("");
    auto* instrument = make();
    EXPECT_TRUE(instrument->isValidTemplateVersion("0"));
    EXPECT_TRUE(load(*instrument, "{\"path\":\"@VykInstrument\",\"uid\":\"x\"}"));
    EXPECT_EQ(instrument->getTemplateVersion(), "0");
    EXPECT_TRUE(alerts->alerts().empty());
}

TEST_F(InstrumentStateTest, AnEmptyCompatibleListAcceptsNothing) {
    // A list that is present but empty is not the same as a missing one: without the key each
    // template loads, with an empty list not even the empty version does.
    writeDescription(",\"compatibleTemplateVersions\":[]");
    auto* instrument = make();
    EXPECT_FALSE(instrument->isValidTemplateVersion("0"));
    EXPECT_FALSE(instrument->isValidTemplateVersion(""));
}

TEST_F(InstrumentStateTest, OlderPatchFormatsRaiseOneUpdatePerVersion) {
    writeDescription(",\"patchFormatVersion\":3");
    auto* instrument = make();
    InstrumentHubRecorder recorder(hub);
    struct Case {
        const char* extra;
        std::vector<int> versions;
    };
    // A state of version v raises v + 1 up to the description's 3, so version 1 gives 2 and 3, and
    // a missing key counts as 1. Versions at or above 3 raise nothing. The two extreme numbers
    // guard the arithmetic: adding one to the largest must not wrap round, and the smallest must
    // start at 1 instead of counting up from far below zero.
    for (const Case& c : {Case{"", {2, 3}}, Case{",\"patchFormatVersion\":1", {2, 3}},
                          Case{",\"patchFormatVersion\":2", {3}}, Case{",\"patchFormatVersion\":3", {}},
                          Case{",\"patchFormatVersion\":7", {}},
                          Case{",\"patchFormatVersion\":9223372036854775807", {}},
                          Case{",\"patchFormatVersion\":-9223372036854775808", {1, 2, 3}}}) {
        recorder.patchVersions.clear();
        ASSERT_TRUE(load(*instrument, "{\"path\":\"@VykInstrument\",\"uid\":\"x\"" + std::string(c.extra) + "}"));
        EXPECT_EQ(recorder.patchVersions, c.versions) << c.extra;
    }
    picojson::value state;
    instrument->getState(state);
    // The last state loaded carried the smallest possible version, yet the written one has the
    // description's: a state is written in the current format, whatever was read.
    EXPECT_EQ(state.get("patchFormatVersion").get<int64_t>(), 3);
}

TEST_F(InstrumentStateTest, BendRangesComeFromTheStateTheLegacyKeyOrTheDescription) {
    auto* instrument = make();
    struct Case {
        const char* extra;
        int up, down;
    };
    // Each direction is settled by itself: its own key comes first, then the legacy key, then 2.
    // With an up range of 2 and a legacy range of 7 the result is 2 and 7. All cases go into one
    // instrument, so they also show that nothing carries over: the down range of 12 is back at 2
    // after the load that names no range.
    for (const Case& c : {Case{",\"pitchBendRange\":7", 7, 7},
                          Case{",\"pitchBendRangeUp\":2,\"pitchBendRange\":7", 2, 7},
                          Case{",\"pitchBendRangeDown\":12", 2, 12}, Case{"", 2, 2},
                          Case{",\"pitchBendRangeUp\":4,\"pitchBendRangeDown\":9,\"pitchBendRange\":1", 4, 9}}) {
        ASSERT_TRUE(load(*instrument, preset("", c.extra)));
        EXPECT_EQ(instrument->getPitchBendRangeUp(), c.up) << c.extra;
        EXPECT_EQ(instrument->getPitchBendRangeDown(), c.down) << c.extra;
    }
    picojson::value state;
    instrument->getState(state);
    EXPECT_FALSE(Corvane::Json::has(state, "pitchBendRange"));
}

TEST_F(InstrumentStateTest, LegacyBusesGetASendInEveryLayer) {
    auto* instrument = make();
    const std::string layers = layer("a", "", "", "", parameters(15, {{8, 0.3}}) + ",\"instanceName\":\"Lead\"") +
                               "," + layer("b", "", "", "", parameters(15, {{8, 0.6}}) + ",\"instanceName\":\"Pad\"");
    // The legacy form is an array of effect lists. The first list here is empty and yields no bus,
    // so the second becomes bus 0, the number expected of the sends below.
    const std::string legacy = ",\"effectBuses\":[[],[" + module("@TestScale", "busfx") + "]]";
    // The second round puts three buses in the new form beside the legacy ones. The result is
    // still the single legacy bus, so the old key wins where both are present.
    for (const std::string& extra : {legacy, legacy + ",\"fxBuses\":[{\"a\":[]},{\"a\":[]},{\"a\":[]}]"}) {
        ASSERT_TRUE(load(*instrument, preset(layers, extra)));
        ASSERT_EQ(instrument->getBuses().getNumBuses(), 1u);
        Vyk::EffectsBus* bus = instrument->getBuses().getBus(0);
        EXPECT_TRUE(bus->isEnabled());
        EXPECT_NE(bus->findPluginByUID("busfx"), nullptr);
        struct Expect {
            const char* uid;
            float amount;
        };
        // Each layer gets a send whose uid begins with the layer's instance name and whose amount
        // comes from position 8 of the layer's own parameters: 0.3 for Lead and 0.6 for Pad. The
        // amounts differ so that a send made from the wrong layer's value would show.
        for (const Expect& e : {Expect{"Lead-send1", 0.3f}, Expect{"Pad-send1", 0.6f}}) {
            auto* send = dynamic_cast<Vyk::BusSendEffect*>(instrument->getPluginsRegistry()->find(e.uid));
            ASSERT_NE(send, nullptr) << e.uid;
            EXPECT_FLOAT_EQ(send->getParameter(Vyk::BusSendEffect::kAmountParameter), e.amount);
            EXPECT_EQ(send->getBusNumber(), 0);
            EXPECT_EQ(send->getCurrentInstrument(), instrument);
        }
    }
    // Written back, the buses are the new form only.
    picojson::value state;
    instrument->getState(state);
    EXPECT_FALSE(Corvane::Json::has(state, "effectBuses"));
    EXPECT_EQ(state.get("fxBuses").get<picojson::array>().size(), 1u);
}

TEST_F(InstrumentStateTest, CommentsOnlyWhenPresentTagsAlways) {
    auto* instrument = make();
    ASSERT_TRUE(load(*instrument, preset("")));
    picojson::value state;
    instrument->getState(state);
    EXPECT_FALSE(Corvane::Json::has(state, "comments"));
    ASSERT_TRUE(Corvane::Json::has(state, "tags"));
    EXPECT_TRUE(state.get("tags").get<picojson::array>().empty());
    EXPECT_EQ(Corvane::Json::toStr(state.get("templateVersion")), "1");

    // The text is split at semicolons and each piece loses the spaces around it. The two
    // semicolons in a row enclose an empty piece, which is kept as a tag, so four tags come out
    // and not three.
    instrument->setTags(" bass ; dark;;lead ");
    EXPECT_EQ(instrument->getTags(), (std::vector<std::string>{"bass", "dark", "", "lead"}));
}

TEST_F(InstrumentStateTest, AnInternalPresetPathLoadsThatPresetOnce) {
    writeFolder("Plumrose 2.vykz/presets",
                {{"Inner.vykp", preset(layer("inner", module("@TestSine", "osc")))},
                 {"Loop.vykp", "{\"internalPresetPath\":\"Loop.vykp\"}"},
                 {"Hop.vykp", "{\"internalPresetPath\":\"Inner.vykp\"}"}});
    auto* instrument = make();
    // The text that names another preset is replaced by it as a whole: the layer given beside the
    // path does not appear, and the one layer found is that of the named file.
    ASSERT_TRUE(load(*instrument, "{\"internalPresetPath\":\"Inner.vykp\",\"layers\":[" + layer("ignored", "") + "]}"));
    ASSERT_EQ(instrument->getLayers().getNumPlugins(), 1u);
    EXPECT_EQ(layerAt(*instrument, 0)->getUID(), "inner");
    EXPECT_EQ(instrument->getPresetFileName(), "Inner.vykp");
    EXPECT_FALSE(instrument->isUserPreset());

    // A preset that names a preset that names another stops there.
    const std::string before = stateText(*instrument);
    // Loop names itself and would never end if it were followed. Hop names a preset that loads
    // well on its own and is refused all the same, so the rule is about depth and not about
    // circles: one step from the loaded text is followed, a second is not.
    EXPECT_FALSE(load(*instrument, "{\"internalPresetPath\":\"Loop.vykp\"}"));
    EXPECT_FALSE(load(*instrument, "{\"internalPresetPath\":\"Hop.vykp\"}"));
    EXPECT_EQ(stateText(*instrument), before);
}

TEST_F(InstrumentStateTest, RateAndBlockSizeChangesRebuildALoadedInstrument) {
    // The plug-in object announces its rates on the instance's hub, then
    // that they are settled (the rebuild waits for that).
    void* nothing = nullptr;
    // The host gets the new value first, so a listener that asks it during the notification finds
    // the rate being announced. The events take their argument by reference, which is why the rate
    // and the unused pointer are passed as named variables.
    auto announceRate = [&](float rate) {
        host.setSampleRate(rate);
        hub.sampleRateChanged.notify(host.plugin(), rate);
        hub.processingFormatSettled.notify(host.plugin(), nothing);
    };
    auto announceBlock = [&](unsigned frames) {
        host.setBlockSize(frames);
        hub.blockSizeChanged.notify(host.plugin(), frames);
        hub.processingFormatSettled.notify(host.plugin(), nothing);
    };
    auto* unloaded = make();
    auto* instrument = make();
    ASSERT_TRUE(load(*instrument, fullPreset()));
    const std::string before = stateText(*instrument);
    // The recorder is made after the load, so the counts below hold reloads alone: 2 after the new
    // rate, and 4 in total after the new block size.
    InstrumentHubRecorder recorder(hub);
    announceRate(96000.0f);
    EXPECT_EQ(unloaded->getSampleRate(), 96000.0f);
    EXPECT_FALSE(unloaded->isLoaded());
    EXPECT_EQ(instrument->getSampleRate(), 96000.0f);
    // Only the loaded instrument reads itself again (two load
    // announcements per reload).
    EXPECT_EQ(recorder.stateLoads, 2);
    // The same text after the rebuild means that nothing tied to the rate finds its way into the
    // state, and that the reload puts back all that the preset had set.
    EXPECT_EQ(stateText(*instrument), before);
    announceBlock(512);
    EXPECT_EQ(instrument->getBlockSize(), 512u);
    EXPECT_EQ(recorder.stateLoads, 4);
    EXPECT_EQ(stateText(*instrument), before);
    // The scratch follows: a block of the new size renders.
    const Stereo out = render(*instrument, 2048, {on(0, 57)}, 512);
    EXPECT_GT(rms(out.left), 0.0001);
}
