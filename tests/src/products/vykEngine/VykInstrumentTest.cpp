// The instrument's structure: racks, removals, solo bookkeeping, uid
// renewal, parameters, the pre-render list, script commands and the output
// display source.

#include "InstrumentFixture.h"

#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/modulators/VykNoteModulators.h"
#include "src/vstkit/GlobalEventsQueue.h"
#include "src/vstkit/PluginDescription.h"
#include "src/vstkit/VstPlugin.h"
#include "src/vstkit/VuMeterProvider.h"

#include <gtest/gtest.h>

#include <set>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace InstrumentTests;

namespace {

// An effect whose class asks for pre-render calls; it counts them.
class PreRenderEffect : public EngineTest::TestEffect<PreRenderEffect> {
public:
    // The kNeedsPreRender flag is what asks the instrument for preRender calls, and the tag
    // "@TestPreRender" is the name a preset uses to create this effect.
    static inline const Vyk::VykPluginInfo _pluginInfo{
        "@TestPreRender", "Test pre-render", "Tests",
        Vyk::VykPluginInfo::kAllowsLevelLayer | Vyk::VykPluginInfo::kNeedsPreRender};
    static constexpr float kDefaultAmount = 0.5f;
    static float apply(float x, float) { return x; }
    using TestEffect::TestEffect;
    // Counts calls and frames separately, because a module listed twice would double both, while a
    // change of piece length would alter the calls and leave the frame total as it was.
    void preRender(float**, float**, int, int frames) override {
        ++calls;
        framesSeen += frames;
    }
    // Static, since the instrument creates the effect itself and the test still reads the totals
    // after that effect has been removed. They outlive every instance, so a test must set them to
    // zero before it renders.
    static inline int calls = 0;
    static inline int framesSeen = 0;
};

}  // namespace

TEST_F(InstrumentTest, LayersAndModulesJoinTheirRacks) {
    auto* instrument = make();
    InstrumentHubRecorder recorder(hub);
    // addLayer returns the index of the new layer, so the first three calls give 0, 1 and 2 and
    // the next gives 3.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(instrument->addLayer(), i);
    EXPECT_EQ(instrument->addLayer(), 3);
    // Adding layers directly raises no structure notification, unlike the addEffect, addModulator
    // and addMidiPlayer calls below, which raise one each.
    EXPECT_TRUE(recorder.structures.empty());
    for (Vyk::VykLayer* l : instrument->getLayers().units()) {
        EXPECT_EQ(l->getCurrentInstrument(), instrument);
        EXPECT_EQ(l->getLayerInstrument(), instrument);
        EXPECT_TRUE(l->isStarted());
    }

    // An unknown tag gives a null pointer in each of the three racks and must not announce a
    // change that did not happen.
    EXPECT_EQ(instrument->addEffect("@NoSuchEffect"), nullptr);
    EXPECT_EQ(instrument->addModulator("@NoSuchModulator"), nullptr);
    EXPECT_EQ(instrument->addMidiPlayer("@NoSuchPlayer"), nullptr);
    EXPECT_TRUE(recorder.structures.empty());

    Vyk::VykEffect* effect = instrument->addEffect("@TestScale");
    Vyk::VykModulator* modulator = instrument->addModulator("@TestModLayer");
    Vyk::VykMidiPlayer* player = instrument->addMidiPlayer(TestDoubles::TestMidiPlayer::kTag);
    ASSERT_TRUE(effect && modulator && player);
    // The list type is spelled out because the three pointers have different types, and a plain
    // braced list could not deduce a common base. Modules added to the instrument itself have no
    // owner layer, yet they still know their instrument and are found in its registry by uid.
    for (Vyk::VykPlugin* m : std::initializer_list<Vyk::VykPlugin*>{effect, modulator, player}) {
        EXPECT_EQ(m->getProcessingLevel(), Vyk::kPreFaderLevel);
        EXPECT_EQ(m->getOwnerLayer(), nullptr);
        EXPECT_EQ(m->getCurrentInstrument(), instrument);
        EXPECT_TRUE(m->isStarted());
        EXPECT_EQ(instrument->getPluginsRegistry()->find(m->getUID()), m);
    }
    // The recorder was empty before the three additions, so the list holds one entry for each, and
    // each entry names the instrument that changed.
    EXPECT_EQ(recorder.structures, (std::vector<Vyk::VykInstrument*>{instrument, instrument, instrument}));

    // A new bus is announced at once; a bus effect always through the
    // UI-thread queue; a refused one not at all.
    Vyk::EffectsBus* bus = instrument->addBus();
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(recorder.structures.size(), 4u);
    Vyk::VykEffect* busEffect = instrument->addBusEffect(0, "@TestOffset");
    ASSERT_NE(busEffect, nullptr);
    EXPECT_EQ(busEffect->getCurrentInstrument(), instrument);
    // Bus 0 is the only bus, so index 1 is refused, just as an unknown tag on a valid bus is on
    // the next line.
    EXPECT_EQ(instrument->addBusEffect(1, "@TestOffset"), nullptr);
    EXPECT_EQ(instrument->addBusEffect(0, "@NoSuchEffect"), nullptr);
    // The bus effect is already in place but its notification still waits in the queue, so the
    // count stays at 4 until processQueue runs. It then rises to 5 and not further, which shows
    // that the two refused calls queued nothing.
    EXPECT_EQ(recorder.structures.size(), 4u);
    Corvane::GlobalEventsQueue::instance().processQueue();
    EXPECT_EQ(recorder.structures.size(), 5u);

    // Clearing empties five kinds of rack but is announced as one change, taking the count from 5
    // to 6.
    instrument->clear(true);
    EXPECT_EQ(instrument->getLayers().getNumPlugins(), 0u);
    EXPECT_EQ(instrument->getEffects().getNumPlugins(), 0u);
    EXPECT_EQ(instrument->getGlobalModulators().getNumPlugins(), 0u);
    EXPECT_EQ(instrument->getMidiPlayers().getNumPlugins(), 0u);
    EXPECT_EQ(instrument->getBuses().getNumBuses(), 0u);
    EXPECT_EQ(recorder.structures.size(), 6u);
    // Only the instrument is left in its registry.
    EXPECT_EQ(instrument->getPluginsRegistry()->map().size(), 1u);
}

// Loads one module into each place a uid can live (instrument effects, global modulators, a bus,
// the layer rack) and removes them all through the same hub request, which carries only the uid
// and no hint of where to look.
TEST_F(InstrumentTest, RemovalByUidFindsTheModuleWhereverItIs) {
    auto* instrument = make();
    ASSERT_TRUE(load(*instrument, preset(layer("l1", "") + "," + layer("l2", ""),
                                         ",\"fxs\":{\"a\":[" + module("@TestScale", "fx") + "]},\"mods\":[" +
                                             module("@TestModLayer", "mod") + "],\"fxBuses\":[{\"a\":[" +
                                             module("@TestOffset", "busfx") + "]}]")));
    InstrumentHubRecorder recorder(hub);
    struct Case {
        std::string uid;
        bool found;
    };
    // The unknown uid comes first and must leave the notification count as it was. Each of the
    // others must raise it by one, so a removal that reported twice would fail as well as one that
    // stayed silent.
    for (const Case& c : {Case{"nothing", false}, Case{"fx", true}, Case{"mod", true}, Case{"busfx", true},
                          Case{"l2", true}}) {
        const std::size_t before = recorder.structures.size();
        hub.removePluginRequested.notify(nullptr, c.uid);
        EXPECT_EQ(instrument->getPluginsRegistry()->find(c.uid), nullptr) << c.uid;
        EXPECT_EQ(recorder.structures.size(), before + (c.found ? 1u : 0u)) << c.uid;
    }
    EXPECT_EQ(instrument->getEffects().getNumPlugins(), 0u);
    EXPECT_EQ(instrument->getGlobalModulators().getNumPlugins(), 0u);
    EXPECT_EQ(instrument->getBuses().getBus(0)->getNumPlugins(), 0u);
    // An ASSERT, because the next line reads layer 0 and needs it to exist.
    ASSERT_EQ(instrument->getLayers().getNumPlugins(), 1u);
    EXPECT_EQ(layerAt(*instrument, 0)->getUID(), "l1");
    // The layer's own modules went with it.
    EXPECT_EQ(instrument->getPluginsRegistry()->find("l2.oscGlobalParameters"), nullptr);
}

TEST_F(InstrumentTest, ExclusiveSoloKeepsOneLayerSoloedAndRemovalForgetsIt) {
    auto* instrument = make();
    ASSERT_TRUE(load(*instrument, preset(layer("a", "") + "," + layer("b", "") + "," + layer("c", ""))));
    ASSERT_TRUE(instrument->getExclusiveLayerSolo());
    Vyk::VykLayer* a = layerAt(*instrument, 0);
    Vyk::VykLayer* b = layerAt(*instrument, 1);
    // Solo changes reach the instrument's bookkeeping through the global events queue, so the
    // count and the exclusive layer are read after the queue has been run.
    auto drain = [] { Corvane::GlobalEventsQueue::instance().processQueue(); };

    a->setParameter(Vyk::VykLayer::kSoloParameter, 1.0f);
    drain();
    EXPECT_EQ(instrument->getSoloCount(), 1);
    EXPECT_EQ(instrument->getExclusiveSoloLayer(), a);

    // Soloing b while a is soloed must switch a's own parameter back to 0. The count therefore
    // goes from 1 to 1 and not to 2, and the exclusive layer moves from a to b.
    b->setParameter(Vyk::VykLayer::kSoloParameter, 1.0f);
    drain();
    EXPECT_EQ(a->getParameter(Vyk::VykLayer::kSoloParameter), 0.0f);
    EXPECT_EQ(instrument->getSoloCount(), 1);
    EXPECT_EQ(instrument->getExclusiveSoloLayer(), b);

    b->setParameter(Vyk::VykLayer::kSoloParameter, 0.0f);
    drain();
    EXPECT_EQ(instrument->getSoloCount(), 0);
    EXPECT_EQ(instrument->getExclusiveSoloLayer(), nullptr);

    // Removing the exclusive soloed layer lowers the count and clears it.
    b->setParameter(Vyk::VykLayer::kSoloParameter, 1.0f);
    drain();
    ASSERT_EQ(instrument->getExclusiveSoloLayer(), b);
    // No drain follows here: the removal itself has to correct the count and drop the pointer,
    // since a later event could no longer refer to the layer.
    hub.removePluginRequested.notify(nullptr, std::string("b"));
    EXPECT_EQ(instrument->getSoloCount(), 0);
    EXPECT_EQ(instrument->getExclusiveSoloLayer(), nullptr);

    // A solo event that arrives after its layer went is ignored.
    Vyk::VykLayer* c = layerAt(*instrument, 1);
    // The queue is deliberately not run between the solo and the removal, so the event is still
    // pending when its layer goes. The layer sits at index 1 because b was removed above, and the
    // pointer must not be used after the removal.
    c->setParameter(Vyk::VykLayer::kSoloParameter, 1.0f);
    hub.removePluginRequested.notify(nullptr, std::string("c"));
    drain();
    EXPECT_EQ(instrument->getSoloCount(), 0);
    EXPECT_EQ(instrument->getExclusiveSoloLayer(), nullptr);
}

TEST_F(InstrumentTest, ASoloSavedInAPresetIsHeldAfterTheLoad) {
    // The layers raise their solo while they are read, before the rack holds
    // them; the load takes the solo state from them instead. With exclusive
    // solo the last soloed layer keeps it, as if the events had come in order.
    const std::string soloed = parameters(15, {{Vyk::VykLayer::kSoloParameter, 1.0}});
    // Each row gives the saved solo flags and the state expected after the load. In the third row
    // a and c are both saved soloed: c is last in order, so the count is 1, the exclusive index is
    // 2 and a ends up un-soloed.
    const struct {
        const char* what;
        bool primary;
        std::vector<bool> solos;  // per layer a, b, c: saved soloed
        int count;
        int exclusive;  // index of the exclusive solo layer, -1 none
        std::vector<bool> after;
    } cases[] = {
        {"one soloed, into a spare", false, {false, true, false}, 1, 1, {false, true, false}},
        {"one soloed, in place", true, {false, true, false}, 1, 1, {false, true, false}},
        {"two soloed keep the last", false, {true, false, true}, 1, 2, {false, false, true}},
        {"none soloed", true, {false, false, false}, 0, -1, {false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* instrument = make(c.primary);
        std::string layers;
        const char* names[] = {"a", "b", "c"};
        // Builds the comma-separated layer list, with no separator before the first entry. Only
        // layers flagged in the row get the saved solo parameters; the others get an empty string.
        for (int i = 0; i < 3; ++i)
            layers += std::string(i ? "," : "") + layer(names[i], "", "", "", c.solos[i] ? soloed : std::string());
        ASSERT_TRUE(load(*instrument, preset(layers)));
        Corvane::GlobalEventsQueue::instance().processQueue();
        EXPECT_EQ(instrument->getSoloCount(), c.count);
        EXPECT_EQ(instrument->getExclusiveSoloLayer(), c.exclusive < 0 ? nullptr : layerAt(*instrument, c.exclusive));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(layerAt(*instrument, i)->isSoloed(), c.after[i]) << names[i];
        // The rows loaded into a spare switch it to primary here, so the un-solo and reload steps
        // below run on a primary instrument in every row.
        if (!c.primary) instrument->makePrimary(true);
        // Un-soloing brings the count back to 0, never below.
        for (int i = 0; i < 3; ++i) layerAt(*instrument, i)->setParameter(Vyk::VykLayer::kSoloParameter, 0.0f);
        Corvane::GlobalEventsQueue::instance().processQueue();
        // A load that counted a layer twice would leave a remainder here, and one that had missed
        // a layer would go below zero.
        EXPECT_EQ(instrument->getSoloCount(), 0);
        EXPECT_EQ(instrument->getExclusiveSoloLayer(), nullptr);
        // Loading the preset again brings the solo back (from zero, not on top).
        if (c.exclusive >= 0) {
            // Skipped for the row with no solo, where there is nothing to bring back. For the
            // others a count of 1 again shows that the load sets the solo state instead of adding
            // to what was there.
            ASSERT_TRUE(load(*instrument, preset(layers)));
            Corvane::GlobalEventsQueue::instance().processQueue();
            EXPECT_EQ(instrument->getSoloCount(), c.count);
        }
    }
}

TEST_F(InstrumentTest, TwentyNewLayersGetDistinctUidsWithoutWaitingForTheClock) {
    // A clock that stands still and counts every wait.
    struct StillClock : Corvane::UIDClock {
        // Time never moves, so uids built from the time alone would all be equal, and a generator
        // that waited for the next tick would have to call sleepMilliseconds, which is counted.
        Poco::Timestamp utcNow() override { return Poco::Timestamp(0); }
        void sleepMilliseconds(long) override { ++waits; }
        int waits = 0;
    } still;
    // The installed clock is a local object, so the fixture's clock has to be put back before this
    // function returns. For that reason no ASSERT, which would return early, stands between the
    // two install calls, and the expectations come after the second.
    Corvane::UIDClock::install(&still);
    auto* instrument = make();
    std::set<std::string> uids;
    for (int i = 0; i < 20; ++i) {
        instrument->addLayer();
        // New layers are appended, so index i is the layer just added. The set drops duplicates,
        // and a size of 20 at the end means that no two uids were equal.
        uids.insert(layerAt(*instrument, static_cast<std::size_t>(i))->getUID());
    }
    Corvane::UIDClock::install(&uidClock);
    EXPECT_EQ(uids.size(), 20u);
    EXPECT_EQ(still.waits, 0);
}

TEST_F(InstrumentTest, WithoutExclusiveSoloEverySoloCounts) {
    // The description is written before make(), so that the instrument is created with exclusive
    // solo switched off.
    writeDescription(",\"exclusiveLayerSolo\":false");
    auto* instrument = make();
    ASSERT_TRUE(load(*instrument, preset(layer("a", "") + "," + layer("b", ""))));
    EXPECT_FALSE(instrument->getExclusiveLayerSolo());
    layerAt(*instrument, 0)->setParameter(Vyk::VykLayer::kSoloParameter, 1.0f);
    layerAt(*instrument, 1)->setParameter(Vyk::VykLayer::kSoloParameter, 1.0f);
    Corvane::GlobalEventsQueue::instance().processQueue();
    // Both solos are counted and no layer is recorded as exclusive, even though solos are active.
    // The first layer also keeps its parameter at 1, where exclusive mode would have reset it.
    EXPECT_EQ(instrument->getSoloCount(), 2);
    EXPECT_EQ(instrument->getExclusiveSoloLayer(), nullptr);
    EXPECT_EQ(layerAt(*instrument, 0)->getParameter(Vyk::VykLayer::kSoloParameter), 1.0f);
}

TEST_F(InstrumentTest, UidRenewalPrefixesEveryUidAndMainEnvelope) {
    auto* instrument = make();
    picojson::value first;
    std::string error;
    ASSERT_TRUE(Corvane::Json::parse(first, "{\"uid\":\"x\"}", error));
    instrument->updateUids(first);  // the counter is now 1
    EXPECT_EQ(Corvane::Json::toStr(first.get("uid")), "_1_x");

    picojson::value state;
    ASSERT_TRUE(Corvane::Json::parse(state,
                                     R"({"uid":"abc","layers":[{"uid":"_1_x","mainEnv":"env","oscs":[{"uid":"_x"},)"
                                     R"({"uid":"_12_y"},{"uid":"__z"},{"uid":"_3"}]},{"uid":"l","mainEnv":""}],)"
                                     R"("other":"uid"})",
                                     error));
    // The second call on this instrument, so the prefix is "_2_". A plain uid gets it in front,
    // "abc" becoming "_2_abc". An old prefix of the same form is replaced, not stacked: "_1_x"
    // becomes "_2_x" and "_12_y" becomes "_2_y", so names do not grow with each renewal.
    instrument->updateUids(state);
    const picojson::value& l0 = state.get("layers").get(0);
    EXPECT_EQ(state.get("uid").to_str(), "_2_abc");
    EXPECT_EQ(l0.get("uid").to_str(), "_2_x");
    // mainEnv refers to an envelope by its uid, so it has to take the same prefix as the uids do;
    // otherwise the reference would no longer match.
    EXPECT_EQ(l0.get("mainEnv").to_str(), "_2_env");
    const picojson::array& oscs = l0.get("oscs").get<picojson::array>();
    // A leading underscore alone does not make a renewal prefix: that takes an underscore, digits
    // and a second underscore. "_x" and "__z" lack the digits and "_3" lacks the closing
    // underscore, so these three are left exactly as they were.
    EXPECT_EQ(oscs[0].get("uid").to_str(), "_x");
    EXPECT_EQ(oscs[1].get("uid").to_str(), "_2_y");
    EXPECT_EQ(oscs[2].get("uid").to_str(), "__z");
    EXPECT_EQ(oscs[3].get("uid").to_str(), "_3");
    // An empty main envelope names none and stays so.
    EXPECT_EQ(state.get("layers").get(1).get("mainEnv").to_str(), "");
    // The renewal goes by key, not by value: a string that happens to read "uid" under another key
    // is untouched.
    EXPECT_EQ(state.get("other").to_str(), "uid");

    // This is valid JSON, so the parse succeeds and the exception comes from updateUids, which
    // refuses a uid that is not a string.
    picojson::value broken;
    ASSERT_TRUE(Corvane::Json::parse(broken, R"({"mods":[{"uid":5}]})", error));
    EXPECT_THROW(instrument->updateUids(broken), std::runtime_error);
}

TEST_F(InstrumentTest, RemovingABusRenumbersTheRest) {
    auto* instrument = make();
    for (int i = 0; i < 3; ++i) instrument->addBus();
    InstrumentHubRecorder recorder(hub);
    // Three buses have indices 0 to 2, so 5 names none of them and must be ignored without a
    // notification.
    hub.removeBusRequested.notify(nullptr, 5);
    EXPECT_TRUE(recorder.structures.empty());
    // Removing the first bus shifts the former 1 and 2 down, and their stored indices must follow
    // to 0 and 1. Later requests address buses by index and would otherwise hit the wrong one.
    hub.removeBusRequested.notify(nullptr, 0);
    ASSERT_EQ(instrument->getBuses().getNumBuses(), 2u);
    EXPECT_EQ(instrument->getBuses().getBus(0)->getIndex(), 0u);
    EXPECT_EQ(instrument->getBuses().getBus(1)->getIndex(), 1u);
    EXPECT_EQ(recorder.structures.size(), 1u);
}

TEST_F(InstrumentTest, StructureNotificationIsQueuedWhenAskedOrOffTheUiThread) {
    auto* instrument = make();
    InstrumentHubRecorder recorder(hub);
    // With false on the UI thread the listeners are told before the call returns. With true the
    // notification waits for processQueue, even on the same thread.
    instrument->notifyStructureChanged(false);
    EXPECT_EQ(recorder.structures.size(), 1u);
    instrument->notifyStructureChanged(true);
    EXPECT_EQ(recorder.structures.size(), 1u);
    Corvane::GlobalEventsQueue::instance().processQueue();
    EXPECT_EQ(recorder.structures.size(), 2u);

    // From another thread the notification is queued although the argument is false, so listeners
    // do not run off the UI thread. The join comes first so that the count is read after the call
    // has finished and without a race; it stays at 2 until this thread runs the queue.
    std::thread other([&] { instrument->notifyStructureChanged(false); });
    other.join();
    EXPECT_EQ(recorder.structures.size(), 2u);
    Corvane::GlobalEventsQueue::instance().processQueue();
    EXPECT_EQ(recorder.structures.size(), 3u);
}

TEST_F(InstrumentTest, ParametersDisplaysAndGains) {
    auto* instrument = make();
    EXPECT_EQ(instrument->getNumParameters(), 7);
    const char* names[] = {"Level", "Pan", "Transpose", "Unused", "Unused", "Unused", "Unused"};
    // The last parameter is also named "Unused" but defaults to 1, unlike the other three of that
    // name. Pan and transpose are the two bipolar parameters, with 0.5 as their centre.
    const float defaults[] = {0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(instrument->getParameterName(i), names[i]);
        EXPECT_EQ(instrument->getDefaultParameterValue(i), defaults[i]);
        EXPECT_EQ(instrument->getParameter(i), defaults[i]);
        EXPECT_EQ(instrument->isParameterBipolar(i), i == 1 || i == 2);
    }
    struct Display {
        int index;
        float value;
        const char* text;
    };
    // Pan shows the left share, then the right: 0.3 gives 70:30 and 0.75 gives 25:75, with letters
    // at the ends and the centre. Transpose maps 0 to 1 onto -12 to 12, so 0.5 gives 0, and level
    // is shown as a percentage.
    for (const Display& d : {Display{1, 0.0f, "L"}, Display{1, 1.0f, "R"}, Display{1, 0.5f, "C"},
                             Display{1, 0.3f, "70:30"}, Display{1, 0.75f, "25:75"}, Display{2, 0.0f, "-12"},
                             Display{2, 1.0f, "12"}, Display{2, 0.5f, "0"}, Display{0, 0.5f, "50"}})
        EXPECT_EQ(instrument->getParameterDisplay(d.index, d.value), d.text) << d.index << " " << d.value;

    EXPECT_FLOAT_EQ(instrument->getMasterLevel(), 0.5f);
    // The gains follow a constant-power pan: at the centre both are 1, and hard left gives about
    // 1.41421 and 0, so the sum of the squares is 2 in both positions. The right gain must then be
    // exactly 0, while the left one has a tolerance of 0.002.
    EXPECT_NEAR(instrument->getLeftGain(), 1.0f, 1e-6);
    EXPECT_NEAR(instrument->getRightGain(), 1.0f, 1e-6);
    instrument->setParameter(Vyk::VykInstrument::kPanParameter, 0.0f);
    EXPECT_NEAR(instrument->getLeftGain(), 1.41421f, 2e-3);
    EXPECT_EQ(instrument->getRightGain(), 0.0f);
    instrument->setParameter(Vyk::VykInstrument::kTransposeParameter, 1.0f);
    EXPECT_EQ(instrument->getTranspose(), 12.0f);
    instrument->setParameter(Vyk::VykInstrument::kTransposeParameter, 0.0f);
    EXPECT_EQ(instrument->getTranspose(), -12.0f);
    instrument->setParameter(Vyk::VykInstrument::kLevelParameter, 0.25f);
    EXPECT_EQ(instrument->getMasterLevel(), 0.25f);
}

TEST_F(InstrumentTest, PreRenderModulesAreCalledOncePerPieceWhileStarted) {
    // The class has to be registered before the load, because the preset refers to it by its tag.
    PreRenderEffect::registerClass();
    PreRenderEffect::calls = 0;
    PreRenderEffect::framesSeen = 0;
    auto* instrument = make();
    ASSERT_TRUE(load(*instrument, preset(layer("l", ""), ",\"fxs\":{\"a\":[" + module("@TestPreRender", "pre") + "]}")));
    auto* effect = instrument->getEffects().findPluginByUID("pre");
    ASSERT_NE(effect, nullptr);
    // Told twice of its instrument, it is still called once per piece.
    effect->setCurrentInstrument(instrument);
    render(*instrument, 512);
    EXPECT_EQ(PreRenderEffect::framesSeen, 512);
    // 512 frames in 4 calls means pieces of 128 frames. Had the second setCurrentInstrument call
    // listed the effect again, there would be 8 calls and 1024 frames.
    EXPECT_EQ(PreRenderEffect::calls, 4);  // a piece per control period

    // The removal must also take the effect off the pre-render list, which would otherwise still
    // point to a module that is gone. The frame total staying at 512 after another render shows
    // that it is no longer called.
    hub.removePluginRequested.notify(nullptr, std::string("pre"));
    render(*instrument, 512);
    EXPECT_EQ(PreRenderEffect::framesSeen, 512);
}

TEST_F(InstrumentTest, SendMidiCCMasksItsDataBytes) {
    auto* instrument = make();
    InstrumentHubRecorder recorder(hub);
    using Args = std::vector<std::string>;
    struct Case {
        Args arguments;
        // The order differs from the arguments, which are channel, controller and value.
        std::vector<int> sent;  // controller, value, channel
    };
    // A value is scaled by 127 and reduced to its low seven bits: 0.5 gives 63.5, sent as 64, and
    // 2.0 gives 254, sent as 126. The result for -1.0 is 2, which fits adding 0.5 to -127 and
    // truncating to -126. Controller 200 becomes 72 and -1 becomes 127. A number too large for an
    // int ends as 127, and NaN as 0.
    const Case cases[] = {
        {{"0", "7", "1.0"}, {7, 127, 0}},             // in range: as asked
        {{"3", "200", "0.5"}, {200 & 0x7F, 64, 3}},   // a controller past 127
        {{"0", "1", "2.0"}, {1, 254 & 0x7F, 0}},      // a value past 1
        {{"0", "-1", "-1.0"}, {0x7F, 130 & 0x7F, 0}}, // negative numbers
        {{"0", "1", "1e30"}, {1, 0x7F, 0}},           // beyond an int
        {{"0", "1", "nan"}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        // The recorder accumulates, so it is emptied for each case and entry 0 is the message just
        // sent.
        recorder.ccs.clear();
        EXPECT_EQ(instrument->handleCustomAction("sendMidiCC", c.arguments), "");
        ASSERT_EQ(recorder.ccs.size(), 1u) << c.arguments[1] << " " << c.arguments[2];
        EXPECT_EQ(recorder.ccs[0], c.sent) << c.arguments[1] << " " << c.arguments[2];
        // A MIDI data byte has its top bit clear. These checks state that rule directly, apart
        // from the numbers in the table.
        EXPECT_LT(recorder.ccs[0][0], 0x80);
        EXPECT_LT(recorder.ccs[0][1], 0x80);
    }
}

TEST_F(InstrumentTest, ScriptCommands) {
    auto* instrument = make();
    ASSERT_TRUE(load(*instrument, preset(layer("lay1", "") + "," + layer("lay2", ""),
                                         ",\"mods\":[" + module("@TestModLayer", "bigLfo") + "," +
                                             module("@TestModLayer", "Lfo") + "," + module("@TestModLayer", "lfo2") +
                                             "]")));
    InstrumentHubRecorder recorder(hub);
    using Args = std::vector<std::string>;
    struct Case {
        std::string action;
        Args arguments;
        std::string result;
    };
    // Lists come back as bracketed uids inside braces, with "{}" for no match or a wrong number of
    // arguments, and an unknown command gives an empty string. The star needs at least one
    // character: "*Lfo" finds "bigLfo" but not "Lfo", and "*lay1" finds nothing while "*ay1" finds
    // "lay1". Without a star the whole uid must match.
    for (const Case& c : {Case{"getVersion", {}, "1.0.0.6224"}, Case{"getAllLayers", {}, "{[lay1],[lay2]}"},
                          Case{"findAll", {"*Lfo"}, "{[bigLfo]}"}, Case{"findAll", {"Lfo"}, "{[Lfo]}"},
                          Case{"findAll", {"*ay1"}, "{[lay1]}"}, Case{"findAll", {"*lay1"}, "{}"}, Case{"findAll", {}, "{}"},
                          Case{"findAll", {"a", "b"}, "{}"}, Case{"nothing", {"1"}, ""}})
        EXPECT_EQ(instrument->handleCustomAction(c.action, c.arguments), c.result) << c.action;

    // A sent message and a rejected one both return an empty string, so the recorder has to tell
    // them apart. Of these three calls, the second lacks a value and the third has a channel that
    // is not a number, which leaves one recorded message.
    EXPECT_EQ(instrument->handleCustomAction("sendMidiCC", Args{"0", "1", "0.5"}), "");
    EXPECT_EQ(instrument->handleCustomAction("sendMidiCC", Args{"0", "1"}), "");
    EXPECT_EQ(instrument->handleCustomAction("sendMidiCC", Args{"x", "1", "0.5"}), "");
    ASSERT_EQ(recorder.ccs.size(), 1u);
    EXPECT_EQ(recorder.ccs[0], (std::vector<int>{1, 64, 0}));
    EXPECT_EQ(recorder.ccSenders[0], nullptr);

    // A single argument is not enough for this command and is ignored. With three, the first one
    // is sent as the bend.
    instrument->handleCustomAction("sendPitchBend", Args{"0.5"});
    EXPECT_TRUE(recorder.bends.empty());
    instrument->handleCustomAction("sendPitchBend", Args{"0.25", "0", "0"});
    EXPECT_EQ(recorder.bends, std::vector<float>{0.25f});

    // One integer sets both directions. Text that is not a number, or a second argument, leaves
    // the range at 7.
    instrument->handleCustomAction("setPitchBendRange", Args{"7"});
    EXPECT_EQ(instrument->getPitchBendRangeUp(), 7);
    EXPECT_EQ(instrument->getPitchBendRangeDown(), 7);
    instrument->handleCustomAction("setPitchBendRange", Args{"x"});
    instrument->handleCustomAction("setPitchBendRange", Args{"4", "5"});
    EXPECT_EQ(instrument->getPitchBendRangeUp(), 7);

    auto* empty = make(false);
    EXPECT_EQ(empty->handleCustomAction("getAllLayers", {}), "{}");
}

TEST_F(InstrumentTest, OutputDisplaySourceFollowsTheMeter) {
    auto* instrument = make();
    EXPECT_EQ(instrument->getNumWaveforms(), 2);
    EXPECT_EQ(instrument->getWaveformName(0), "Left");
    EXPECT_EQ(instrument->getWaveformName(1), "Right");

    auto meter = std::make_unique<Corvane::VuMeterProvider>(2, 50.0f);
    auto source = std::make_unique<Vyk::VykInstrument::OutputWaveformSource>(meter.get(), 256);
    EXPECT_EQ(meter->getVuMeterClientCount(), 1u);
    EXPECT_EQ(source->getNumChannels(), 2);
    // 256 frames of two channels make 512 samples. The indices given to getSample below count
    // frames within the current channel, so they run from 0 to 255.
    ASSERT_EQ(source->getNumberOfSamples(), 512u);
    for (unsigned long i = 0; i < 256; ++i) EXPECT_EQ(source->getSample(i), 0.0f);

    Corvane::VuMeterProcessor::VuMeterData update(2);
    update.values[0] = 0.25f;
    update.values[1] = 0.75f;
    // One update adds one frame at the end: index 255 holds the new value of the selected channel
    // and 254 is still 0. The total stays at 512, so old frames move out as new ones arrive.
    source->vuMeterUpdated(meter.get(), update);
    source->setCurrentChannel(0);
    EXPECT_EQ(source->getSample(255), 0.25f);
    source->setCurrentChannel(1);
    EXPECT_EQ(source->getSample(255), 0.75f);
    EXPECT_EQ(source->getSample(254), 0.0f);
    EXPECT_EQ(source->getNumberOfSamples(), 512u);

    // The source stops listening when it goes; a meter that goes first is
    // forgotten.
    source.reset();
    EXPECT_EQ(meter->getVuMeterClientCount(), 0u);
    // The source holds the meter by a plain pointer and does not own it. Here the meter goes
    // first, so the source must have dropped that pointer by the time its own destructor would
    // unregister from it.
    source = std::make_unique<Vyk::VykInstrument::OutputWaveformSource>(meter.get(), 4);
    meter.reset();
    source.reset();

    // Through the plug-in object's output meter, asked as a waveform view
    // asks: a frame for each of its 128 columns, one cycle.
    std::unique_ptr<Corvane::SampleProvider> provided(instrument->getWaveformProvider(0, 128, 1));
    ASSERT_NE(provided, nullptr);
    EXPECT_EQ(provided->getNumberOfSamples(), 256u);
    // 128 columns for one cycle over two channels give the 256 samples checked above. The client
    // count is checked only when the plug-in object has an output meter.
    if (Corvane::VuMeterProvider* output = host.plugin()->getOutputVuMeterProvider()) {
        EXPECT_EQ(output->getVuMeterClientCount(), 1u);
    }
}

TEST_F(InstrumentTest, AGlobalNoteCountFollowsTheInstrumentsHeldNotes) {
    // The class must be registered before addModulator can create it from the tag "nCnt". The cast
    // then gives access to getHeldNotes, which the returned base pointer does not offer here.
    Vyk::PluginFactory::registerModule<Vyk::VykModulator, Vyk::VykNoteCount>();
    auto* instrument = make();
    instrument->addLayer();
    auto* count = dynamic_cast<Vyk::VykNoteCount*>(instrument->addModulator("nCnt"));
    ASSERT_NE(count, nullptr);
    // Without an owner layer the modulator belongs to the instrument, so it has to count notes
    // from the instrument's own events and not from those of one layer.
    EXPECT_EQ(count->getOwnerLayer(), nullptr);
    EXPECT_EQ(count->getHeldNotes(), 0u);
    render(*instrument, 256, {on(0, 60), on(10, 64), on(20, 67)});
    EXPECT_EQ(count->getHeldNotes(), 3u);
    render(*instrument, 256, {off(0, 64)});
    EXPECT_EQ(count->getHeldNotes(), 2u);
    // Two notes are held and three note-offs arrive, the last repeating 67. Counting it would take
    // an unsigned number below zero and wrap it to a huge value, so the count must stop at 0.
    render(*instrument, 256, {off(0, 60), off(1, 67), off(2, 67)});
    EXPECT_EQ(count->getHeldNotes(), 0u) << "never below zero";
}
