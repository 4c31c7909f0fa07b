// The module base: parameters and displays, bypass and tempo sync, start and
// stop on the hub, processing levels, the custom feedback module, string
// commands, and uid renames and removals through the hub.

#include "src/products/vykEngine/VykPlugin.h"
#include "src/products/vykEngine/VykLayer.h"

#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/vstkit/GlobalEventsQueue.h"

#include "ModuleFixture.h"

#include <Poco/Delegate.h>
#include <Poco/PriorityDelegate.h>

#include <memory>

using EngineTest::TestModule;
using EngineTest::TestSource;
using Vyk::PluginEvents;
using Vyk::VykPlugin;

namespace {

// What the hub carries that the module base raises.
struct HubRecorder {
    explicit HubRecorder(PluginEvents& hub) : hub(hub) {
        hub.requestUidRename += Poco::delegate(this, &HubRecorder::onRename);
        // Poco calls priority delegates from the lowest number up. At 100 the recorder hears a
        // removal after listeners with smaller numbers have acted on it, so the order of its
        // entries shows what those listeners raised in the meantime.
        hub.removePluginRequested += Poco::priorityDelegate(this, &HubRecorder::onRemove, 100);
        hub.instrumentStructureChanged += Poco::delegate(this, &HubRecorder::onStructure);
    }
    // Each subscription is undone before the recorder dies, because the hub lives longer and would
    // otherwise call into a destroyed object. Removal looks for an equal delegate, so the method
    // and the priority of 100 must match those given in the constructor.
    ~HubRecorder() {
        hub.requestUidRename -= Poco::delegate(this, &HubRecorder::onRename);
        hub.removePluginRequested -= Poco::priorityDelegate(this, &HubRecorder::onRemove, 100);
        hub.instrumentStructureChanged -= Poco::delegate(this, &HubRecorder::onStructure);
    }
    // Sender and payload go into separate vectors in the same call, so one index names the same
    // event in both.
    void onRename(const void* sender, const PluginEvents::UidRename& r) {
        renameSenders.push_back(sender);
        renames.emplace_back(r.get<0>(), r.get<1>());
    }
    void onRemove(const void* sender, const std::string& uid) {
        removeSenders.push_back(sender);
        removed.push_back(uid);
    }
    // Only the pointer is copied and the instrument is not touched. That lets a test announce a
    // made-up address which no real instrument stands behind.
    void onStructure(const void* sender, Vyk::VykInstrument*& instrument) {
        structureSenders.push_back(sender);
        structures.push_back(instrument);
    }

    // Held by reference and used again in the destructor, so the hub must outlive the recorder.
    PluginEvents& hub;
    std::vector<const void*> renameSenders;
    std::vector<std::pair<std::string, std::string>> renames;
    std::vector<const void*> removeSenders;
    std::vector<std::string> removed;
    std::vector<const void*> structureSenders;
    std::vector<Vyk::VykInstrument*> structures;
};

}  // namespace

class Module : public EngineTest::ModuleTest {};

TEST_F(Module, ReportsItsCommonParametersAndTheirDisplays) {
    auto m = started("m");
    const VykPlugin& base = *m;
    // The qualified calls skip virtual dispatch: they ask the base for its own three parameters,
    // although the test module has more, as the five defaults below show.
    EXPECT_EQ(base.VykPlugin::getNumParameters(), 3);
    EXPECT_EQ(base.VykPlugin::getParameterName(0), "Bypass");
    EXPECT_EQ(base.VykPlugin::getParameterName(1), "Tempo sync");
    EXPECT_EQ(base.VykPlugin::getParameterName(2), "Unused");
    EXPECT_EQ(base.VykPlugin::getParameterName(3), "");
    // Indexes 0 to 2 are the common parameters, 3 and 4 belong to the test module. Bypass works
    // inverted: its default of 1 means the module runs, and 0 means it is bypassed.
    const float defaults[] = {1.0f, 0.0f, 0.0f, 0.5f, 0.25f};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m->getParameter(i), defaults[i]) << i;
    EXPECT_FALSE(m->isBypassed());
    EXPECT_FALSE(m->isSyncedToTempo());

    const struct {
        int index;
        float value;
        const char* text;
    } displays[] = {{0, 1.0f, "OFF"}, {0, 0.0f, "ON"},  {0, 0.99f, "ON"}, {1, 0.0f, "OFF"},
                    {1, 1.0f, "ON"},  {1, 0.2f, "ON"},  {3, 0.5f, "50"}};
    // Index and value are streamed into the message so that a failure names its row. The row for
    // index 3 covers a parameter outside the common three, where 0.5 reads as a percentage, 50.
    for (const auto& d : displays) EXPECT_EQ(m->getParameterDisplay(d.index, d.value), d.text) << d.index << " " << d.value;
}

TEST_F(Module, BypassAndTempoSyncFollowTheirParameters) {
    auto m = started("m");
    m->setParameter(0, 0.0f);
    EXPECT_TRUE(m->isBypassed());
    m->setParameter(0, 0.4f);  // only exactly 0 bypasses
    EXPECT_FALSE(m->isBypassed());
    m->setParameter(0, 0.0f);
    m->setParameter(0, 1.0f);
    EXPECT_FALSE(m->isBypassed());

    // Tempo sync switches at the middle of the range: 0.5 is still on, 0.49 is off.
    m->setParameter(1, 0.5f);
    EXPECT_TRUE(m->isSyncedToTempo());
    m->setParameter(1, 0.49f);
    EXPECT_FALSE(m->isSyncedToTempo());
    // One call for the switch to on and one for the switch to off. The bypass changes above and
    // the start itself add none.
    EXPECT_EQ(m->tempoSyncChangedCalls, 2);
}

TEST_F(Module, CommonParametersActEvenWhereNoValueIsStored) {
    // Not started: no values are stored yet, the flags follow all the same.
    auto m = make("m");
    // The flags are set as a side effect of setParameter, so they do not depend on a stored value
    // that could be read back.
    m->setParameter(0, 0.0f);
    m->setParameter(1, 1.0f);
    EXPECT_TRUE(m->isBypassed());
    EXPECT_TRUE(m->isSyncedToTempo());
    EXPECT_EQ(m->getParameter(0), 0.0f);  // nothing stored
}

TEST_F(Module, TempoReachesSyncedModulesOnlyAndOnce) {
    // This level gives the module a permanent voice, so playingVoice(0) exists below without a
    // note being played.
    auto m = started("m", Vyk::kPreFaderLevel);
    hub.tempoChanged.notify(this, 100.0f);
    EXPECT_TRUE(m->tempos.empty());

    m->setParameter(1, 1.0f);
    m->setParameter(1, 1.0f);  // on twice: one subscription
    hub.tempoChanged.notify(this, 140.0f);
    EXPECT_EQ(m->tempos, std::vector<float>{140.0f});
    // The module hands the tempo on to its playing voice together with the sync state, so the
    // voice records one entry of each. The earlier 100 was not delivered, because the module was
    // not subscribed then.
    EXPECT_EQ(m->playingVoice(0).tempos, std::vector<float>{140.0f});
    EXPECT_EQ(m->playingVoice(0).tempoSyncs, std::vector<bool>{true});

    // A restart keeps the subscription single.
    m->stop();
    // Sync is still on from before the stop, so the start has to subscribe again. A leftover
    // subscription would show as 90 recorded twice.
    m->start(&hub);
    hub.tempoChanged.notify(this, 90.0f);
    EXPECT_EQ(m->tempos, (std::vector<float>{140.0f, 90.0f}));

    m->setParameter(1, 0.0f);
    hub.tempoChanged.notify(this, 80.0f);
    EXPECT_EQ(m->tempos.size(), 2u);
}

TEST_F(Module, StartsOnTheHubWithTheProjectsControlRate) {
    auto m = make("m");
    // Before the start there is no project to ask, so the module answers with its own default of
    // 128 and the matching inverse.
    EXPECT_EQ(m->getControlRate(), 128);
    EXPECT_FLOAT_EQ(m->getInvControlRate(), 1.0f / 128.0f);
    m->start(&hub);
    EXPECT_EQ(m->getProject(), &project);
    EXPECT_EQ(m->getPluginEvents(), &hub);
    EXPECT_EQ(m->getControlRate(), project.getControlRate());

    m->stop();
    EXPECT_FALSE(m->isStarted());
    // Stopping drops both the voice manager and the hub pointer, so code that runs on a stopped
    // module has to expect null from these two getters.
    EXPECT_EQ(m->getVoiceManager(), nullptr);
    EXPECT_EQ(m->getPluginEvents(), nullptr);
}

TEST_F(Module, LevelsDecideThePoolAndThePermanentVoice) {
    auto m = started("m", Vyk::kPreFaderLevel);
    EXPECT_EQ(m->capacity(), 1u);
    ASSERT_EQ(m->playing(), 1);
    // The permanent voice has no note behind it and gets fixed values instead: note 0, full
    // velocity 127, channel 0.
    EXPECT_EQ(m->playingVoice(0).note, 0);
    EXPECT_EQ(m->playingVoice(0).velocity, 127);
    EXPECT_EQ(m->playingVoice(0).channel, 0);

    m->setProcessingLevel(Vyk::kPerVoiceLevel);
    // Per voice processing needs room for many notes, so the pool grows to 96, and it starts empty
    // because voices now come from notes only. Going back to a fader level shrinks the pool to one
    // voice, which plays at once.
    EXPECT_EQ(m->capacity(), 96u);
    EXPECT_EQ(m->playing(), 0);

    m->setProcessingLevel(Vyk::kPostFaderLevel);
    EXPECT_EQ(m->capacity(), 1u);
    EXPECT_EQ(m->playing(), 1);

    // A rebuilt manager starts the permanent voice again.
    m->recreateVoiceManager();
    EXPECT_EQ(m->capacity(), 1u);
    EXPECT_EQ(m->playing(), 1);
}

TEST_F(Module, LevelSupportComesFromTheClassRecord) {
    auto m = make("m");
    const struct {
        std::uint64_t flags;
        bool level0, level1;
        Vyk::ProcessingLevel defaultLevel;
    } cases[] = {{0, false, false, 0}, {0x08, true, false, 0}, {0x10, false, true, 1}, {0x18, true, true, 1}};
    for (const auto& c : cases) {
        // The record is changed in place on a module that is not started: the answers are worked
        // out from the flags at each call. Bit 0x08 allows level 0 and bit 0x10 allows level 1.
        // The default is 1 whenever 0x10 is set, so 0x18 gives 1, and it falls back to 0 even when
        // neither bit is set.
        m->info.flags = c.flags;
        EXPECT_EQ(m->isProcessingLevelSupported(0), c.level0) << c.flags;
        EXPECT_EQ(m->isProcessingLevelSupported(1), c.level1) << c.flags;
        EXPECT_FALSE(m->isProcessingLevelSupported(2)) << c.flags;
        EXPECT_EQ(m->getDefaultProcessingLevel(), c.defaultLevel) << c.flags;
    }
}

TEST_F(Module, ScriptLevelChangesTakeSupportedLevelsAndTellTheInstrument) {
    HubRecorder recorder(hub);
    auto m = started("m", Vyk::kPreFaderLevel);
    auto* instrument = reinterpret_cast<Vyk::VykInstrument*>(&registry);  // only its address is passed on
    m->setCurrentInstrument(instrument);

    m->scriptSetProcessingLevel(2);  // not supported by the record
    m->scriptSetProcessingLevel(1);  // the current one
    m->scriptSetProcessingLevel(256);  // no such level (would wrap onto 0)
    EXPECT_EQ(m->getProcessingLevel(), 1);
    // The queue is run before the check, since a notice that was merely waiting would otherwise
    // look like no notice at all.
    Corvane::GlobalEventsQueue::instance().processQueue();
    EXPECT_TRUE(recorder.structures.empty());

    auto* feedback = new TestModule(&registry, "fb");
    // The host takes ownership of the feedback module, which is why the test allocates it with new
    // and never deletes it.
    m->setCustomFeedbackPlugin(feedback);
    m->scriptSetProcessingLevel(0);
    EXPECT_EQ(m->getProcessingLevel(), 0);
    // The level change is passed on to the feedback module, so that host and feedback stay at the
    // same level.
    EXPECT_EQ(feedback->getProcessingLevel(), 0);
    EXPECT_EQ(m->capacity(), 96u);
    // Always by way of the UI-thread queue.
    EXPECT_TRUE(recorder.structures.empty());
    Corvane::GlobalEventsQueue::instance().processQueue();
    EXPECT_EQ(recorder.structures, std::vector<Vyk::VykInstrument*>{instrument});
    // The instrument is the sender as well as the argument; the module that caused the change does
    // not appear in the event.
    EXPECT_EQ(recorder.structureSenders, std::vector<const void*>{instrument});
}

TEST_F(Module, PanelParameterRequestsReachTheNamedModuleOnly) {
    auto a = started("a");
    auto b = started("b");
    // Both modules listen to the same event and compare the uid in it with their own, so a keeps
    // its default of 0.5.
    hub.requestSetPanelParameter.notify(nullptr, PluginEvents::PanelParameter("b", 3, 0.75f));
    EXPECT_EQ(a->getParameter(3), 0.5f);
    EXPECT_EQ(b->getParameter(3), 0.75f);

    b->stop();
    hub.requestSetPanelParameter.notify(nullptr, PluginEvents::PanelParameter("b", 3, 0.1f));
    // The stopped module no longer hears the hub, yet its last value can still be read.
    EXPECT_EQ(b->getParameter(3), 0.75f);
}

// A value set reaches every playing voice at once: as it is where nothing
// modulates the parameter, through the voice's modulations where something
// does (not only at the voice's next control tick).
TEST_F(Module, ParameterChangesReachPlayingVoicesAtOnceModulatedOrNot) {
    auto m = started("m");
    m->noteOn(0, 60, 100);
    m->noteOn(0, 64, 100);
    ASSERT_EQ(m->playing(), 2);
    TestSource source;
    source.value = 0.5f;
    // Type 0 at full amount: the value scaled by the source's.
    new Corvane::ModulationLink(&source, &m->playingVoice(1), TestModule::kColour, 0, "m");

    // Voice 0 has no link and takes 0.9 as it is. Voice 1 has one whose source stands at 0.5, so
    // it gets 0.9 x 0.5 = 0.45. No block is rendered in between, so both values must come from
    // setParameter itself.
    m->setParameter(TestModule::kColour, 0.9f);
    EXPECT_EQ(m->playingVoice(0).getModulatedParameterValue(TestModule::kColour), 0.9f);
    EXPECT_EQ(m->playingVoice(0).changes.back(), std::make_pair(TestModule::kColour, 0.9f));
    EXPECT_FLOAT_EQ(m->playingVoice(1).getModulatedParameterValue(TestModule::kColour), 0.45f);
    EXPECT_EQ(m->playingVoice(1).changes.back().first, TestModule::kColour);
    EXPECT_FLOAT_EQ(m->playingVoice(1).changes.back().second, 0.45f);

    // Setting the value a voice already holds does not reach its class.
    const auto count = m->playingVoice(0).changes.size();
    m->setParameter(TestModule::kColour, 0.9f);
    EXPECT_EQ(m->playingVoice(0).changes.size(), count);
}

TEST_F(Module, StringCommands) {
    auto m = started("m");
    // Without an argument the command switches the bypass on; with one, "0" switches it off and
    // "1" on.
    EXPECT_EQ(m->handleCustomAction("bypass", std::vector<std::string>{}), "");
    EXPECT_TRUE(m->isBypassed());
    EXPECT_EQ(m->handleCustomAction("isEnabled", std::vector<std::string>{}), "0");
    EXPECT_EQ(m->handleCustomAction("isBypassed", std::vector<std::string>{}), "1");
    m->handleCustomAction("bypass", "0");
    EXPECT_FALSE(m->isBypassed());
    EXPECT_EQ(m->handleCustomAction("isEnabled", "x"), "1");
    m->handleCustomAction("bypass", "1");
    EXPECT_TRUE(m->isBypassed());

    EXPECT_EQ(m->handleCustomAction("setParameter", std::vector<std::string>{"3", "0.8"}), "");
    EXPECT_FLOAT_EQ(m->getParameter(3), 0.8f);
    // The answer is text with two decimals, so a value set as 0.8 comes back as 0.80.
    EXPECT_EQ(m->handleCustomAction("getParameter", "3"), "0.80");
    // Wrong counts or texts that do not parse change nothing and say nothing.
    m->handleCustomAction("setParameter", "3");
    m->handleCustomAction("setParameter", std::vector<std::string>{"x", "0.1"});
    m->handleCustomAction("setParameter", std::vector<std::string>{"3", "y"});
    m->handleCustomAction("setParameter", std::vector<std::string>{"3", "0.1", "2"});
    // One check covers the four bad calls above: a missing value, an index that is no number, a
    // value that is no number, and one argument too many. Three of them carry the valid index 3 or
    // the valid value 0.1, so a half-parsed command could have shown.
    EXPECT_FLOAT_EQ(m->getParameter(3), 0.8f);
    EXPECT_EQ(m->handleCustomAction("getParameter", "nope"), "");
    EXPECT_EQ(m->handleCustomAction("getParameter", std::vector<std::string>{}), "");
    EXPECT_EQ(m->handleCustomAction("unknown", "1"), "");

    m->handleCustomAction("sync", std::vector<std::string>{});
    EXPECT_TRUE(m->isSyncedToTempo());
    m->handleCustomAction("sync", "0");
    EXPECT_FALSE(m->isSyncedToTempo());
    m->syncable = false;
    // A module that cannot be synced ignores the request, and the flag stays off.
    m->handleCustomAction("sync", "1");
    EXPECT_FALSE(m->isSyncedToTempo());

    // The owner layer's bracketed uid, empty without one.
    EXPECT_EQ(m->handleCustomAction("getLayer", std::vector<std::string>{}), "");
    Vyk::VykLayer owner(&registry, "lead");
    m->setOwnerLayer(&owner);
    EXPECT_EQ(m->handleCustomAction("getLayer", std::vector<std::string>{}), "[lead]");
    EXPECT_EQ(m->handleCustomAction("getLayer", "ignored"), "[lead]");
    // The layer is declared after the module and so is destroyed first. Clearing the pointer keeps
    // the module from holding the address of a dead layer while it is torn down itself.
    m->setOwnerLayer(nullptr);
}

TEST_F(Module, SmallAnswersOfTheBase) {
    auto m = make("m");
    EXPECT_EQ(m->getBracketedUid(), "[m]");
    // Of the indexes tried, only the bypass has a handler of its own on the module. The others, a
    // negative one included, answer null, so callers must check.
    EXPECT_EQ(m->getModulationTargetHandler(0), m->getBypassModulationProcessor());
    EXPECT_EQ(m->getModulationTargetHandler(1), nullptr);
    EXPECT_EQ(m->getModulationTargetHandler(-1), nullptr);
    EXPECT_TRUE(m->canDeleteChildPlugins());
    EXPECT_TRUE(m->canBeBypassed());
    EXPECT_FALSE(m->isExperimental());
    EXPECT_EQ(m->createEditor(), nullptr);
    m->setSealed(true);
    EXPECT_TRUE(m->isSealed());
}

TEST_F(Module, UidChangesAreAnnouncedThroughTheHub) {
    HubRecorder recorder(hub);
    auto m = started("m");
    auto other = make("other");

    // The module's own uid is refused like one held by another module. Either way the call returns
    // false, announces nothing and leaves the registry entry alone.
    EXPECT_FALSE(m->modifyUID("m"));
    EXPECT_FALSE(m->modifyUID("other"));
    EXPECT_TRUE(recorder.renames.empty());
    EXPECT_EQ(registry.find("m"), m.get());

    EXPECT_TRUE(m->modifyUID("renamed"));
    EXPECT_EQ(m->getUID(), "renamed");
    EXPECT_EQ(recorder.renames, (std::vector<std::pair<std::string, std::string>>{{"m", "renamed"}}));
    // Renames are sent with a null sender, so a listener has to identify the module by the old uid
    // in the event.
    EXPECT_EQ(recorder.renameSenders, std::vector<const void*>{nullptr});
    EXPECT_EQ(registry.find("renamed"), m.get());
    EXPECT_EQ(registry.find("m"), nullptr);

    // A uid whose holder is gone is free again.
    other.reset();
    EXPECT_TRUE(m->modifyUID("other"));

    // A module that is not started renames silently.
    auto idle = make("idle");
    EXPECT_TRUE(idle->modifyUID("idle2"));
    // The two entries are the changes to "renamed" and to "other". The idle module has no hub to
    // announce its change on, but its uid changes all the same.
    EXPECT_EQ(recorder.renames.size(), 2u);
}

TEST_F(Module, RemovingAHostRemovesItsFeedbackModuleToo) {
    HubRecorder recorder(hub);
    auto m = started("host");
    auto* feedback = new TestModule(&registry, "fb");
    m->setCustomFeedbackPlugin(feedback);
    EXPECT_EQ(feedback->getFeedbackHost(), m.get());
    EXPECT_TRUE(feedback->isStarted());

    // The host hears its own uid and asks for the removal of "fb" from inside that handler. This
    // nested event runs to its end first, reaching the host again and then the recorder, and only
    // then does the outer one reach the recorder.
    hub.removePluginRequested.notify(nullptr, "host");
    // The module raised the second request during the first, before the
    // listener at priority 100 heard the first.
    EXPECT_EQ(recorder.removed, (std::vector<std::string>{"fb", "host"}));
    EXPECT_EQ(recorder.removeSenders.front(), m.get());
    // Its own request reached it too: the feedback module is gone.
    EXPECT_EQ(m->getCustomFeedbackPlugin(), nullptr);
    EXPECT_EQ(registry.find("fb"), nullptr);

    // Without a feedback module it no longer listens.
    hub.removePluginRequested.notify(nullptr, "host");
    // Two entries from the first round plus "host" once more make three. A host still listening
    // with a feedback module would have added a fourth.
    EXPECT_EQ(recorder.removed.size(), 3u);
}

TEST_F(Module, RemovingTheFeedbackModuleAloneKeepsTheHost) {
    auto m = started("host");
    m->setCustomFeedbackPlugin(new TestModule(&registry, "fb"));
    // The host compares the uid with its own and with that of its feedback module, and ignores
    // others.
    hub.removePluginRequested.notify(nullptr, "someone else");
    EXPECT_NE(m->getCustomFeedbackPlugin(), nullptr);
    hub.removePluginRequested.notify(nullptr, "fb");
    EXPECT_EQ(m->getCustomFeedbackPlugin(), nullptr);
    EXPECT_TRUE(m->isStarted());
}

TEST_F(Module, AFeedbackModuleSharesItsHostsPlaceAndFollowsItsVoices) {
    auto m = started("host", Vyk::kPerVoiceLevel);
    auto* instrument = reinterpret_cast<Vyk::VykInstrument*>(&registry);  // only its address is passed on
    Vyk::VykLayer ownerLayer(&registry, "layer");
    ownerLayer.setCurrentInstrument(instrument);
    auto* layer = &ownerLayer;
    m->setCurrentInstrument(instrument);
    m->noteOn(3, 60, 90);
    m->noteOn(3, 62, 80);
    m->playingVoice(1).startFadeout(64);  // fading voices get no child

    auto* feedback = new TestModule(&registry, "fb");
    // Attaching also serves voices that already play: of the two host voices only the one that is
    // not fading gets a child, hence the single playing voice in the feedback module.
    m->setCustomFeedbackPlugin(feedback);
    EXPECT_EQ(feedback->getCurrentInstrument(), instrument);
    EXPECT_EQ(feedback->getProcessingLevel(), Vyk::kPerVoiceLevel);
    ASSERT_EQ(feedback->playing(), 1);
    auto& child = feedback->playingVoice(0);
    EXPECT_EQ(m->playingVoice(0).getChildVoice(), &child);
    EXPECT_EQ(m->playingVoice(1).getChildVoice(), nullptr);
    // Parent and child point at each other, so each side has to clear its pointer when the other
    // ends.
    EXPECT_EQ(child.parentVoice, &m->playingVoice(0));
    EXPECT_EQ(child.note, 60);
    EXPECT_EQ(child.velocity, 90);
    EXPECT_EQ(child.channel, 3);

    // Position changes pass on.
    m->setOwnerLayer(layer);
    EXPECT_EQ(feedback->getOwnerLayer(), layer);

    // A new voice of the host gets its child at its start.
    m->noteOn(3, 67, 70);
    EXPECT_EQ(feedback->playing(), 2);
    // Index 2 is the third host voice, as the fading one still counts as playing.
    EXPECT_EQ(m->playingVoice(2).getChildVoice()->note, 67);
    EXPECT_EQ(m->playingVoice(2).getChildVoice()->velocity, 70);
    // A voice started in its release starts its child released too.
    m->noteOn(3, 69, 0);
    ASSERT_EQ(feedback->playing(), 3);
    EXPECT_FALSE(m->playingVoice(3).getChildVoice()->noteIsOn);

    // At levels 1 and 2 a feedback module plays no voice of its own; the
    // host's permanent voice gets a child once both have their new pools.
    m->scriptSetProcessingLevel(Vyk::kPreFaderLevel);
    EXPECT_EQ(feedback->getProcessingLevel(), Vyk::kPreFaderLevel);
    EXPECT_EQ(feedback->capacity(), 1u);
    EXPECT_EQ(feedback->playing(), 0);
    ASSERT_EQ(m->playing(), 1);
    EXPECT_EQ(m->playingVoice(0).getChildVoice(), nullptr);
    // Changing the level rebuilds the pools one after the other, so the permanent voice starts
    // without a child. This call pairs the two once both pools stand; without it the feedback
    // module would stay silent.
    m->notifyCustomFeedbackPluginChanged();
    ASSERT_EQ(feedback->playing(), 1);
    EXPECT_EQ(m->playingVoice(0).getChildVoice(), &feedback->playingVoice(0));

    // Dropping it ends the children and deletes it.
    m->setCustomFeedbackPlugin(nullptr);
    EXPECT_EQ(m->playingVoice(0).getChildVoice(), nullptr);
    EXPECT_EQ(registry.find("fb"), nullptr);
}

TEST_F(Module, AFeedbackModuleAsksItsHostToRebuild) {
    auto m = started("host", Vyk::kPreFaderLevel);
    auto* feedback = new TestModule(&registry, "fb");
    m->setCustomFeedbackPlugin(feedback);
    auto* feedbackManager = feedback->getVoiceManager();
    // A fresh voice counts from 0, so finding 0 again proves that the voice was rebuilt, even if
    // the new one happened to get the old address.
    m->playingVoice(0).ticks = 42;  // marks the host's voice
    // A feedback module's voices hang on those of its host, so the request is handed to the host
    // instead of being carried out here.
    feedback->recreateVoiceManager();
    // The feedback module kept its manager; the host built new voices.
    EXPECT_EQ(feedback->getVoiceManager(), feedbackManager);
    ASSERT_EQ(m->playing(), 1);
    EXPECT_EQ(m->playingVoice(0).ticks, 0);
}

TEST_F(Module, ADeletedModuleLeavesTheHub) {
    auto m = started("m");
    m->setParameter(1, 1.0f);
    // Sync and the feedback module are set up so that the tempo and removal subscriptions exist,
    // next to the one for panel parameters. The destructor then has three to undo, and each event
    // below would reach freed memory through one left behind.
    m->setCustomFeedbackPlugin(new TestModule(&registry, "fb"));
    m.reset();
    // No handler of the deleted module is reached.
    hub.tempoChanged.notify(this, 120.0f);
    hub.requestSetPanelParameter.notify(nullptr, PluginEvents::PanelParameter("m", 3, 0.1f));
    hub.removePluginRequested.notify(nullptr, "m");
    EXPECT_EQ(registry.find("m"), nullptr);
    EXPECT_EQ(registry.find("fb"), nullptr);
}

TEST_F(Module, FadeOutAllVoices) {
    auto m = started("m");
    m->noteOn(0, 60, 127);
    m->noteOn(0, 61, 127);
    m->playingVoice(1).startFadeout(10);
    m->fadeoutAllVoices(100);
    // The step is one divided by the length: 1 / 100 = 0.01 here, and 1 / 10 = 0.1 for the voice
    // that was fading before.
    EXPECT_FLOAT_EQ(m->playingVoice(0).fadeStep, 0.01f);
    EXPECT_FLOAT_EQ(m->playingVoice(1).fadeStep, 0.1f);  // already fading: left alone

    // A length of 0 allows no step, so the voice is asked to stop instead, even though it is
    // already fading.
    m->fadeoutAllVoices(0);
    EXPECT_TRUE(m->playingVoice(0).stopRequested);
}

TEST_F(Module, SettingsAndStateNoticesReachEveryVoice) {
    auto m = started("m");
    m->noteOn(0, 60, 100);
    m->settingsClosed();
    m->notifyStateLoaded();
    // The loop runs over the whole pool and not just the one playing voice: idle voices must hear
    // both notices too, since a later note may reuse them. Each voice hears each notice exactly
    // once.
    for (std::size_t i = 0; i < m->capacity(); ++i) {
        EXPECT_EQ(m->poolVoice(i).settingsChangedCalls, 1) << i;
        EXPECT_EQ(m->poolVoice(i).stateLoadedCalls, 1) << i;
    }
}
