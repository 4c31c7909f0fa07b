// The layer's structure, settings, state, module management and string
// commands.

#include "LayerFixture.h"

#include "patterns/Json.h"

#include <Poco/Delegate.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace LayerTests;

namespace {

// A parse error is recorded with EXPECT, since ASSERT would need a void function; the test then
// goes on with whatever v holds.
picojson::value parse(const std::string& text) {
    picojson::value v;
    std::string error;
    EXPECT_TRUE(Corvane::Json::parse(v, text, error)) << error;
    return v;
}

// Callers compare the result with a vector, so the order of modules in a rack is checked as well
// as their presence. Effects and modulators sit in different rack types, hence the two overloads.
std::vector<std::string> uidsOf(Corvane::InternalPluginRack<Vyk::VykEffect>& rack) {
    std::vector<std::string> uids;
    rack.collectUids(uids);
    return uids;
}

std::vector<std::string> uidsOf(Corvane::InternalPluginRack<Vyk::VykModulator>& rack) {
    std::vector<std::string> uids;
    rack.collectUids(uids);
    return uids;
}

using Uids = std::vector<std::string>;

}  // namespace

TEST_F(LayerTest, NewLayerHasItsParametersSettingsAndGlobalOscillatorModule) {
    EXPECT_EQ(layer->getNumParameters(), 15);
    const char* names[] = {"Bypass", "Tempo sync", "Unused", "Level", "Pan", "Solo", "Global Pitch", "Unused"};
    const float defaults[] = {1.0f, 0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 0.5f, 0.0f};
    for (int i = 0; i < 15; ++i) {
        // Parameters 7 to 14 share the last row, so i = 12 reads row 7 and must be "Unused" with
        // default 0. The tables therefore need 8 rows for 15 parameters.
        const int row = i < 8 ? i : 7;
        EXPECT_EQ(layer->getParameterName(i), names[row]) << i;
        EXPECT_FLOAT_EQ(layer->getDefaultParameterValue(i), defaults[row]) << i;
        EXPECT_FLOAT_EQ(layer->getParameter(i), defaults[row]) << i;
        // Index 4 is Pan, whose default 0.5 is the centre. Global Pitch (index 6) also rests at
        // 0.5 but does not report itself as bipolar.
        EXPECT_EQ(layer->isParameterBipolar(i), i == 4) << i;
    }
    const auto& s = layer->getLayerSettings();
    EXPECT_EQ(s.polyphony, 48u);
    EXPECT_EQ(s.exclusiveZone, 0u);
    EXPECT_EQ(s.globalPitchShiftRange, 12);
    EXPECT_EQ(s.globalTransposeRange, 12);
    EXPECT_FALSE(s.alwaysPlaying);
    EXPECT_FLOAT_EQ(s.levelDezipperTimeMs, 10.0f);
    EXPECT_EQ(layer->getInstanceName(), "Layer");
    EXPECT_EQ(layer->getPath(), "@VykLayer");
    EXPECT_EQ(layer->getName(), "VykLayer");
    EXPECT_EQ(layer->getPluginInfo().tag, "@Layer");
    EXPECT_EQ(layer->getNumOutputs(), 2);
    EXPECT_EQ(layer->getNumInputs(), 0);

    ASSERT_NE(layer->getGlobalOscParameters(), nullptr);
    EXPECT_EQ(layer->getGlobalOscParameters()->getUID(), "layer1.oscGlobalParameters");
    EXPECT_EQ(layer->getGlobalOscParameters()->getPath(), "@LayerGlobalOscParameters");
    // The capacity of 96 is a ceiling apart from the polyphony setting, which starts at 48. The
    // layer's own voice manager has the same capacity.
    EXPECT_EQ(layer->getGlobalOscParameters()->getVoiceManager()->getCapacity(), 96u);

    // Bypass (0) and Level (3) each have their own modulation handler. Tempo sync (1) has none, so
    // a caller must expect a null pointer for some indices.
    EXPECT_EQ(layer->getModulationTargetHandler(0), layer->getBypassModulationProcessor());
    EXPECT_EQ(layer->getModulationTargetHandler(1), nullptr);
    EXPECT_EQ(layer->getModulationTargetHandler(3), layer->getModulationProcessor());
    EXPECT_EQ(layer->getVoiceManager()->getCapacity(), 96u);
}

// The right share is the value in percent and the left share is the rest. 0.333 gives 66.7 and
// 33.3, shown as 67:33; 0.99 leaves 1 for the left, padded to 01. The two ends and the centre show
// a letter instead.
TEST_F(LayerTest, PanDisplayShowsTheLeftShareFirst) {
    const std::pair<float, const char*> cases[] = {
        {0.0f, "L"}, {1.0f, "R"}, {0.5f, "C"}, {0.25f, "75:25"}, {0.333f, "67:33"}, {0.99f, "01:99"}};
    for (const auto& c : cases) EXPECT_EQ(layer->getParameterDisplay(4, c.first), c.second) << c.first;
    EXPECT_EQ(layer->getParameterDisplay(3, 0.5f), "50");
}

TEST_F(LayerTest, SettingsRoundTripNumbersAsWrittenAndWrongTypes) {
    Vyk::VykLayer::LayerSettings s;
    s.polyphony = 7;
    s.exclusiveZone = 3;
    s.globalPitchShiftRange = 24;
    s.globalTransposeRange = 5;
    s.alwaysPlaying = true;
    s.levelDezipperTimeMs = 0.0f;
    picojson::value state;
    s.getState(state);
    // The JSON types are part of the format: counts are written as integers and switches as
    // booleans. The dezipper time stays a floating-point number even when its value is whole, as
    // the 0.0 here shows.
    EXPECT_TRUE(state.get("polyphony").is<int64_t>());
    EXPECT_TRUE(state.get("alwaysPlaying").is<bool>());
    EXPECT_FALSE(state.get("levelDezipperTimeMs").is<int64_t>());

    Vyk::VykLayer::LayerSettings read;
    ASSERT_TRUE(read.setState(state));
    EXPECT_EQ(read.polyphony, 7u);
    EXPECT_EQ(read.exclusiveZone, 3u);
    EXPECT_EQ(read.globalPitchShiftRange, 24);
    EXPECT_EQ(read.globalTransposeRange, 5);
    EXPECT_TRUE(read.alwaysPlaying);
    EXPECT_FLOAT_EQ(read.levelDezipperTimeMs, 0.0f);

    // Numbers however they are spelt; a switch or zone of another type:
    // the default (reading resets first).
    ASSERT_TRUE(read.setState(parse(R"({"polyphony": 7.0, "exclusiveZone": "3", "globalPitchShiftRange": 2.4e1,
        "globalTransposeRange": 2.0, "alwaysPlaying": 1, "levelDezipperTimeMs": 5})")));
    // The object still holds 3 and true from the read before, so 0 and false here show that the
    // string "3" and the number 1 were passed over after the reset. 7.0 and 2.4e1 are whole
    // numbers and arrive as 7 and 24.
    EXPECT_EQ(read.polyphony, 7u);
    EXPECT_EQ(read.exclusiveZone, 0u);
    EXPECT_EQ(read.globalPitchShiftRange, 24);
    EXPECT_EQ(read.globalTransposeRange, 2);
    EXPECT_FALSE(read.alwaysPlaying);
    EXPECT_FLOAT_EQ(read.levelDezipperTimeMs, 5.0f);
    // A ranged number that is none: refused, the settings as they were.
    for (const char* refused : {R"({"polyphony": 7.5})", R"({"globalPitchShiftRange": true})",
                                R"({"levelDezipperTimeMs": "fast"})"}) {
        // 7.5 has a fraction, true is a boolean and "fast" is text. The throw must leave no
        // half-done reset behind: polyphony would show 48 instead of 7, and the time 10 instead of
        // 5.
        EXPECT_THROW(read.setState(parse(refused)), Corvane::Json::OutOfRange) << refused;
        EXPECT_EQ(read.polyphony, 7u);
        EXPECT_FLOAT_EQ(read.levelDezipperTimeMs, 5.0f);
    }

    // 3 differs from the default 48, so a reset before the type check would show. A value that is
    // not an object is answered with false, not with an exception.
    read.polyphony = 3;
    EXPECT_FALSE(read.setState(parse("[1]")));
    EXPECT_EQ(read.polyphony, 3u);
}

// The two numbers may differ: the settings keep the 200 asked for, while the voice manager runs
// with its capacity of 96. A request within the capacity, such as 4, is the same in both.
TEST_F(LayerTest, PolyphonyIsClampedByTheManagerAndKeptInTheSettings) {
    layer->setPolyphony(200);
    EXPECT_EQ(layer->getPolyphony(), 200u);
    EXPECT_EQ(layer->getLayerVoiceManager()->polyphony, 96);
    layer->setPolyphony(4);
    EXPECT_EQ(layer->getLayerVoiceManager()->polyphony, 4);
}

// --- Module management -------------------------------------------------------------------

TEST_F(LayerTest, ModulesAreFiledInTheStacksOfTheirLevels) {
    EXPECT_NE(layer->addOsc("@TestSine", "osc1"), nullptr);
    // An unregistered tag gives a null pointer instead of an exception, so callers have to check
    // the result before using it.
    EXPECT_EQ(layer->addOsc("@Nothing", "x"), nullptr);
    EXPECT_EQ(layer->addEffect("@Nothing", "x"), nullptr);
    EXPECT_EQ(layer->addModulator("@Nothing", "x"), nullptr);
    Vyk::VykEffect* pre = layer->addEffect("@TestScale", "pre");
    Vyk::VykEffect* perVoice = layer->addEffect("@TestVoiceScale", "fv");
    ASSERT_NE(pre, nullptr);
    ASSERT_NE(perVoice, nullptr);
    EXPECT_EQ(pre->getOwnerLayer(), layer);
    EXPECT_TRUE(pre->isStarted());
    // The UI stack lists effects of all levels in the order they were added. The level stacks
    // split the same modules by processing level, so a module is found in two racks at once.
    EXPECT_EQ(uidsOf(layer->getEffectsUiStack()), (Uids{"pre", "fv"}));
    EXPECT_EQ(uidsOf(layer->getPreFaderEffects()), (Uids{"pre"}));
    EXPECT_EQ(uidsOf(layer->getVoiceEffects()), (Uids{"fv"}));

    Vyk::VykModulator* mv = layer->addModulator("@TestModVoice", "mv");
    Vyk::VykModulator* ml = layer->addModulator("@TestModLayer", "ml");
    ASSERT_NE(mv, nullptr);
    ASSERT_NE(ml, nullptr);
    EXPECT_EQ(uidsOf(layer->getModulatorsUiStack()), (Uids{"mv", "ml"}));
    EXPECT_EQ(uidsOf(layer->getVoiceModulators()), (Uids{"mv"}));
    EXPECT_EQ(uidsOf(layer->getGlobalModulators()), (Uids{"ml"}));
    // Neither test modulator can serve as a main envelope, so the place is still empty when the
    // ADSR modules arrive below.
    EXPECT_EQ(layer->getLayerEnvelope(), nullptr);

    // The first modulator that can be a main envelope becomes it; a second
    // one does not replace it. The hub hears of it.
    std::vector<Vyk::VykModulator*> announced;
    struct Listener {
        std::vector<Vyk::VykModulator*>* seen;
        void on(const void*, const Vyk::PluginEvents::LayerEnvelope& e) { seen->push_back(e.get<1>()); }
    } listener{&announced};
    // Poco finds the delegate to remove by comparing object and method, so the removal must name
    // the same listener. It has to happen before the listener goes out of scope, or the hub would
    // call into a dead object.
    hub.layerEnvelopeChanged += Poco::delegate(&listener, &Listener::on);
    Vyk::VykModulator* env = layer->addModulator("@ADSR", "env");
    Vyk::VykModulator* env2 = layer->addModulator("@ADSR", "env2");
    hub.layerEnvelopeChanged -= Poco::delegate(&listener, &Listener::on);
    EXPECT_EQ(layer->getLayerEnvelope(), env);
    EXPECT_NE(env2, env);
    // Two envelopes were added but one event came. The second finds the place taken and is filed
    // as an ordinary modulator.
    EXPECT_EQ(announced, (std::vector<Vyk::VykModulator*>{env}));
}

// Every road that files a modulator (adding, reading an entry, rebuilding
// from the UI stack, a level change) puts it in the same stack: per voice at
// level 0, layer-wide at any other level.
TEST_F(LayerTest, ModulatorsOfEveryLevelAreFiledAlikeOnEveryRoad) {
    struct Case {
        const char* tag;
        Vyk::ProcessingLevel level;
        bool perVoice;
    };
    const Case cases[] = {
        {"@TestModVoice", Vyk::kPerVoiceLevel, true},
        {"@TestModLayer", Vyk::kPreFaderLevel, false},
        {"@TestModPostFader", Vyk::kPostFaderLevel, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // A fresh layer for each case means the stacks can be compared with a single uid or with
        // nothing. The tag is part of the layer name and the module uid, so the cases do not share
        // either.
        Vyk::VykLayer* l = makeLayer(std::string("filing") + c.tag);
        const std::string uid = std::string("m") + c.tag;
        Vyk::VykModulator* m = l->addModulator(c.tag, uid);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->getProcessingLevel(), c.level);
        const Uids voice = c.perVoice ? Uids{uid} : Uids{};
        const Uids global = c.perVoice ? Uids{} : Uids{uid};
        EXPECT_EQ(uidsOf(l->getVoiceModulators()), voice) << "added";
        EXPECT_EQ(uidsOf(l->getGlobalModulators()), global) << "added";
        // Addresses are compared, not contents: the lookup by level has to return the layer's own
        // stack, because callers may change what they get.
        EXPECT_EQ(&l->getModulatorStackForProcessingLevel(c.level),
                  c.perVoice ? &l->getVoiceModulators() : &l->getGlobalModulators());

        // The modulator is already filed when the rebuild runs, so the level stacks must be
        // emptied first. Otherwise the uid would be listed twice.
        l->rebuildModulatorsAndGlobalModulatorsStacksFromUiStack();
        EXPECT_EQ(uidsOf(l->getVoiceModulators()), voice) << "rebuilt";
        EXPECT_EQ(uidsOf(l->getGlobalModulators()), global) << "rebuilt";

        // With true passed to both calls the module comes back under its old uid, so the same
        // expected lists still apply. The program test further down passes false and gets renewed
        // uids.
        picojson::value entry = Corvane::Json::emptyObject();
        l->getProgramState(entry, true);
        ASSERT_TRUE(l->setProgramState(entry, true));
        EXPECT_EQ(uidsOf(l->getVoiceModulators()), voice) << "read back";
        EXPECT_EQ(uidsOf(l->getGlobalModulators()), global) << "read back";
    }
    // A layer-wide modulator taken to level 2 stays layer-wide.
    layer->addModulator("@TestModLayer", "ml");
    // Levels 1 and 2 share one stack for modulators, unlike effects, which have separate pre-fader
    // and post-fader stacks.
    hub.modulatorProcessingLevelChanged.notify(this,
                                               Vyk::PluginEvents::ProcessingLevelChange("ml", Vyk::kPostFaderLevel));
    EXPECT_EQ(uidsOf(layer->getGlobalModulators()), (Uids{"ml"}));
    EXPECT_TRUE(uidsOf(layer->getVoiceModulators()).empty());
}

TEST_F(LayerTest, HubRequestsRemoveAndMoveModules) {
    layer->addOsc("@TestSine", "osc1");
    layer->addEffect("@TestScale", "a");
    layer->addEffect("@TestOffset", "b");
    layer->addEffect("@TestVoiceScale", "c");
    layer->addModulator("@ADSR", "env");
    layer->addModulator("@TestModLayer", "ml");

    // An effect changing level keeps its UI place and goes to the end of the
    // new level's stack.
    hub.effectProcessingLevelChanged.notify(this, Vyk::PluginEvents::ProcessingLevelChange("a", Vyk::kPerVoiceLevel));
    EXPECT_EQ(uidsOf(layer->getEffectsUiStack()), (Uids{"a", "b", "c"}));
    // c was in the per-voice stack from the start and a joins behind it, so this order differs
    // from the UI order a, b, c. Code must not take a module's UI index for its index in a level
    // stack.
    EXPECT_EQ(uidsOf(layer->getVoiceEffects()), (Uids{"c", "a"}));
    EXPECT_EQ(uidsOf(layer->getPreFaderEffects()), (Uids{"b"}));
    EXPECT_EQ(layer->getEffectsUiStack().findPluginByUID("a")->getProcessingLevel(), Vyk::kPerVoiceLevel);
    hub.effectProcessingLevelChanged.notify(this, Vyk::PluginEvents::ProcessingLevelChange("b", Vyk::kPostFaderLevel));
    EXPECT_EQ(uidsOf(layer->getPostFaderEffects()), (Uids{"b"}));

    hub.modulatorProcessingLevelChanged.notify(this,
                                               Vyk::PluginEvents::ProcessingLevelChange("ml", Vyk::kPerVoiceLevel));
    // env was filed per voice when added, so ml lands behind it. The module's own level is updated
    // along with the stack, as a later rebuild or save depends on it.
    EXPECT_EQ(uidsOf(layer->getVoiceModulators()), (Uids{"env", "ml"}));
    EXPECT_TRUE(uidsOf(layer->getGlobalModulators()).empty());
    EXPECT_EQ(layer->getModulatorsUiStack().findPluginByUID("ml")->getProcessingLevel(), Vyk::kPerVoiceLevel);

    // Removal: the main envelope goes with its module.
    hub.removePluginRequested.notify(this, std::string("env"));
    EXPECT_EQ(layer->getLayerEnvelope(), nullptr);
    EXPECT_EQ(uidsOf(layer->getModulatorsUiStack()), (Uids{"ml"}));
    EXPECT_EQ(uidsOf(layer->getVoiceModulators()), (Uids{"ml"}));
    EXPECT_EQ(registry.find("env"), nullptr);
    hub.removePluginRequested.notify(this, std::string("a"));
    EXPECT_EQ(uidsOf(layer->getEffectsUiStack()), (Uids{"b", "c"}));
    EXPECT_EQ(uidsOf(layer->getVoiceEffects()), (Uids{"c"}));
    hub.removePluginRequested.notify(this, std::string("osc1"));
    EXPECT_EQ(layer->getOscillators().getNumPlugins(), 0u);
    // A uid the layer does not hold is ignored: b and c are still there afterwards.
    hub.removePluginRequested.notify(this, std::string("unknown"));
    EXPECT_EQ(layer->getEffectsUiStack().getNumPlugins(), 2u);

    // Rebuilding the level stacks from the UI stacks restores the invariant.
    layer->getVoiceEffects().clearPlugins(false, 0);
    layer->rebuildEffectsAndFilterStacksFromUiStack();
    EXPECT_EQ(uidsOf(layer->getVoiceEffects()), (Uids{"c"}));
    EXPECT_EQ(uidsOf(layer->getPostFaderEffects()), (Uids{"b"}));
}

TEST_F(LayerTest, CustomActions) {
    layer->addOsc("@TestSine", "osc1");
    EXPECT_EQ(layer->handleCustomAction("getPolyphony", std::vector<std::string>{}), "48");
    EXPECT_EQ(layer->handleCustomAction("setPolyphony", std::vector<std::string>{"8"}), "");
    EXPECT_EQ(layer->getPolyphony(), 8u);
    // Text that is not a number and a missing argument both leave the value at 8; neither falls
    // back to 0 or to the default 48.
    layer->handleCustomAction("setPolyphony", std::vector<std::string>{"many"});
    layer->handleCustomAction("setPolyphony", std::vector<std::string>{});
    EXPECT_EQ(layer->getPolyphony(), 8u);
    // A negative count is refused (the state would not load again); the
    // answer names the member.
    EXPECT_NE(layer->handleCustomAction("setPolyphony", std::vector<std::string>{"-5"}).find("\"polyphony\""),
              std::string::npos);
    EXPECT_EQ(layer->getPolyphony(), 8u);

    // The argument is compared as text: "0" switches solo off, while "false" and "00" switch it
    // on. Callers must send exactly "0" to clear it.
    layer->handleCustomAction("solo", std::vector<std::string>{"false"});
    EXPECT_FLOAT_EQ(layer->getParameter(5), 1.0f);
    layer->handleCustomAction("solo", std::vector<std::string>{"0"});
    EXPECT_FLOAT_EQ(layer->getParameter(5), 0.0f);
    layer->handleCustomAction("solo", std::vector<std::string>{"00"});
    EXPECT_FLOAT_EQ(layer->getParameter(5), 1.0f);

    // Unlike the polyphony, the zone accepts a negative number and wraps it to 32 bits: -1 becomes
    // 4294967296 - 1 = 4294967295.
    layer->handleCustomAction("setExclusiveZone", std::vector<std::string>{"-1"});
    EXPECT_EQ(layer->getLayerSettings().exclusiveZone, 4294967295u);
    // Matches come back as uids in brackets. With no match the answer is an empty string, not an
    // empty pair of brackets.
    EXPECT_EQ(layer->handleCustomAction("findOsc", std::vector<std::string>{"@TestSine"}), "[osc1]");
    EXPECT_EQ(layer->handleCustomAction("findOsc", std::vector<std::string>{"@Unregistered"}), "");
    EXPECT_EQ(layer->handleCustomAction("findMidiPlayer", std::vector<std::string>{"@Any"}), "");
    // The module base's commands still answer.
    EXPECT_EQ(layer->handleCustomAction("isEnabled", std::vector<std::string>{}), "1");
}

TEST_F(LayerTest, SoloEventOnlyWhenCrossingHalf) {
    std::vector<bool> events;
    struct Listener {
        std::vector<bool>* seen;
        Vyk::VykLayer* layer;
        void on(const void*, const Vyk::PluginEvents::LayerSolo& e) {
            EXPECT_EQ(e.get<0>(), layer);
            seen->push_back(e.get<1>());
        }
    } listener{&events, layer};
    hub.layerSoloChanged += Poco::delegate(&listener, &Listener::on);
    // Solo starts at 0, so 0.3 and 0.4 both stay below one half and the state does not change.
    layer->setParameter(5, 0.3f);
    layer->setParameter(5, 0.4f);
    EXPECT_TRUE(events.empty());
    // 0.6 crosses one half and sends true; 0.9 is on the same side and sends nothing.
    layer->setParameter(5, 0.6f);
    layer->setParameter(5, 0.9f);
    layer->setSolo(false);  // no event of its own
    // The silent setSolo(false) has put the state back to off, so 0.7 counts as a new crossing.
    // That explains two true events in a row with no false between them.
    layer->setParameter(5, 0.7f);
    hub.layerSoloChanged -= Poco::delegate(&listener, &Listener::on);
    EXPECT_EQ(events, (std::vector<bool>{true, true}));
    EXPECT_TRUE(layer->isSoloed());
}

// mv and ml differ in level: the per-voice one stays open while the layer-wide one is sealed with
// the oscillator and the effect.
TEST_F(LayerTest, SealingLeavesPerVoiceModulatorsUnsealed) {
    auto* osc = layer->addOsc("@TestSine", "osc1");
    auto* fx = layer->addEffect("@TestScale", "fx");
    auto* mv = layer->addModulator("@TestModVoice", "mv");
    auto* ml = layer->addModulator("@TestModLayer", "ml");
    layer->setSealed(true);
    EXPECT_TRUE(layer->isSealed());
    EXPECT_TRUE(osc->isSealed());
    EXPECT_TRUE(fx->isSealed());
    EXPECT_TRUE(ml->isSealed());
    EXPECT_FALSE(mv->isSealed());
}

// The uid of the global oscillator module is built from the layer's uid plus a fixed suffix. The
// registry has to follow the change, or looking the module up by its new uid would fail.
TEST_F(LayerTest, RenamingTheLayerRenamesItsGlobalOscillatorModule) {
    ASSERT_TRUE(layer->modifyUID("renamed"));
    EXPECT_EQ(layer->getUID(), "renamed");
    EXPECT_EQ(layer->getGlobalOscParameters()->getUID(), "renamed.oscGlobalParameters");
    EXPECT_EQ(registry.find("renamed.oscGlobalParameters"), layer->getGlobalOscParameters());
}

// --- State ---------------------------------------------------------------------------------

namespace {

// The cast makes the compiler look getState up in InternalPlugin rather than in VykLayer. The
// value starts as an empty object because getState fills the one it is given.
picojson::value stateOf(const Vyk::VykLayer& layer) {
    picojson::value state = Corvane::Json::emptyObject();
    static_cast<const Corvane::InternalPlugin&>(layer).getState(state);
    return state;
}

}  // namespace

TEST_F(LayerTest, StateRoundTrip) {
    layer->addOsc("@TestSine", "osc1")->setParameter(Vyk::VykOsc::kLevelParameter, 0.25f);
    layer->addEffect("@TestScale", "pre");
    layer->addEffect("@TestVoiceScale", "fv");
    layer->addEffect("@TestOffset", "post");
    // @TestOffset starts out pre-fader, so after this move its level differs from the default of
    // its type. The copy can file it correctly only if the level is saved with the module.
    hub.effectProcessingLevelChanged.notify(this, Vyk::PluginEvents::ProcessingLevelChange("post", Vyk::kPostFaderLevel));
    layer->addModulator("@ADSR", "env");
    layer->addModulator("@TestModLayer", "ml");
    layer->getGlobalOscParameters()->setParameter(Vyk::VykOsc::kPitchParameter, 0.75f);
    layer->setParameter(3, 0.5f);
    // getLayerSettings returns a reference, so these lines change the layer's own settings.
    // applySettings comes after both changes.
    layer->getLayerSettings().polyphony = 6;
    layer->getLayerSettings().alwaysPlaying = true;
    layer->applySettings();

    const picojson::value saved = stateOf(*layer);
    EXPECT_EQ(saved.get("mainEnv").get<std::string>(), "env");
    // The effects are wrapped in an object, with the array under key "a"; the legacy form has a
    // plain array under the same "fxs" key. A reader can tell the two forms apart by this type.
    EXPECT_TRUE(saved.get("fxs").is<picojson::object>());
    EXPECT_EQ(saved.get("oscGlobalParameters").get("uid").get<std::string>(), "layer1.oscGlobalParameters");

    Vyk::VykLayer* copy = makeLayer("other");
    layer->removeAllPlugins(false);  // free the uids for the copy
    ASSERT_TRUE(copy->setState(saved));
    // The state brings its own uid, so the layer made as "other" becomes "layer1".
    EXPECT_EQ(copy->getUID(), "layer1");
    EXPECT_EQ(copy->getOscillators().findPluginByUID("osc1")->getParameter(Vyk::VykOsc::kLevelParameter), 0.25f);
    EXPECT_EQ(copy->getOscillators().findPluginByUID("osc1")->getOwnerLayer(), copy);
    EXPECT_EQ(uidsOf(copy->getEffectsUiStack()), (Uids{"pre", "fv", "post"}));
    EXPECT_EQ(uidsOf(copy->getPreFaderEffects()), (Uids{"pre"}));
    EXPECT_EQ(uidsOf(copy->getVoiceEffects()), (Uids{"fv"}));
    EXPECT_EQ(uidsOf(copy->getPostFaderEffects()), (Uids{"post"}));
    EXPECT_EQ(uidsOf(copy->getVoiceModulators()), (Uids{"env"}));
    EXPECT_EQ(uidsOf(copy->getGlobalModulators()), (Uids{"ml"}));
    ASSERT_NE(copy->getLayerEnvelope(), nullptr);
    EXPECT_EQ(copy->getLayerEnvelope()->getUID(), "env");
    EXPECT_FLOAT_EQ(copy->getGlobalOscParameters()->getParameter(Vyk::VykOsc::kPitchParameter), 0.75f);
    EXPECT_FLOAT_EQ(copy->getParameter(3), 0.5f);
    EXPECT_EQ(copy->getPolyphony(), 6u);
    // Loading must reach the voice manager too, not just the settings; otherwise the copy would
    // report 6 voices and still run with another limit.
    EXPECT_EQ(copy->getLayerVoiceManager()->polyphony, 6);
    EXPECT_TRUE(copy->isAlwaysPlaying());
    EXPECT_FALSE(copy->isBypassed());
    // Written again, it is the same entry.
    EXPECT_EQ(Corvane::Json::serialize(stateOf(*copy)), Corvane::Json::serialize(saved));
}

TEST_F(LayerTest, WrongTypedKeysKeepDefaultsAndLoseNothingElse) {
    // A number member that holds none refuses the layer's state (whoever
    // reads a whole state catches it and keeps what it had).
    for (const char* wrong : {R"("polyphony": "12")", R"("pluginSettings": {"polyphony": 1.5})",
                              R"("pluginSettings": {"levelDezipperTimeMs": "fast"})"})
        EXPECT_THROW(layer->setState(parse(std::string(R"({"uid": "layer1", "path": "@VykLayer", )") + wrong + "}")),
                     Corvane::Json::OutOfRange)
            << wrong;
    const picojson::value state = parse(R"({"uid": "layer1", "path": "@VykLayer",
        "oscs": 5, "midiPlayers": {}, "fxs": "x", "mods": {"a": []}, "mainEnv": 3,
        "oscGlobalParameters": [1], "exclusiveZone": "2",
        "pluginSettings": {"alwaysPlaying": 1},
        "parameters": [1.0, 0.0, 0.0, 0.5]})");
    // The oscillator is there to be replaced: "oscs" holds a number, which reads as an empty list,
    // and the load still clears what was in the layer before.
    layer->addOsc("@TestSine", "osc1");
    ASSERT_TRUE(layer->setState(state));
    EXPECT_EQ(layer->getOscillators().getNumPlugins(), 0u);
    EXPECT_EQ(layer->getEffectsUiStack().getNumPlugins(), 0u);
    EXPECT_EQ(layer->getModulatorsUiStack().getNumPlugins(), 0u);
    EXPECT_EQ(layer->getLayerEnvelope(), nullptr);
    ASSERT_NE(layer->getGlobalOscParameters(), nullptr);
    // The global oscillator module survives an unusable entry and sits at its default pitch of
    // 0.5, so code may go on using it without a null check.
    EXPECT_FLOAT_EQ(layer->getGlobalOscParameters()->getParameter(Vyk::VykOsc::kPitchParameter), 0.5f);
    EXPECT_EQ(layer->getPolyphony(), 48u);
    EXPECT_EQ(layer->getExclusiveZone(), 0u);
    EXPECT_FLOAT_EQ(layer->getLayerSettings().levelDezipperTimeMs, 10.0f);
    // The parameter list stops after four values, and the fourth is Level. It is applied although
    // most keys before it were unusable.
    EXPECT_FLOAT_EQ(layer->getParameter(3), 0.5f);

    // An entry that is not an object is refused and changes nothing.
    layer->addOsc("@TestSine", "osc2");
    // The refusal comes before anything is cleared, so osc2 is still in place and the layer is not
    // left bypassed.
    EXPECT_FALSE(layer->setProgramState(parse("[1, 2]"), true));
    EXPECT_EQ(layer->getOscillators().getNumPlugins(), 1u);
    EXPECT_FALSE(layer->isBypassed());
}

TEST_F(LayerTest, LegacyEntryIsReadIntoTheSameStacksAndWrittenInTheCurrentForm) {
    const picojson::value legacy = parse(R"({"uid": "layer1",
        "filters": [{"path": "@TestVoiceScale", "uid": "f1", "processingLevel": 0}],
        "fxs": [{"path": "@TestScale", "uid": "x1"}],
        "gmods": [{"path": "@TestModLayer", "uid": "g1"}],
        "mods": [{"path": "@ADSR", "uid": "m1", "processingLevel": 0}],
        "mainEnv": "m1", "polyphony": 3, "exclusiveZone": 4294967301})");
    ASSERT_TRUE(layer->setState(legacy));
    // Old filters go in front of old effects, and "mods" in front of "gmods" even though "gmods"
    // stands first in the text. x1 carries no level and takes the pre-fader level of its type.
    EXPECT_EQ(uidsOf(layer->getEffectsUiStack()), (Uids{"f1", "x1"}));
    EXPECT_EQ(uidsOf(layer->getVoiceEffects()), (Uids{"f1"}));
    EXPECT_EQ(uidsOf(layer->getPreFaderEffects()), (Uids{"x1"}));
    EXPECT_EQ(uidsOf(layer->getModulatorsUiStack()), (Uids{"m1", "g1"}));
    EXPECT_EQ(layer->getLayerEnvelope()->getUID(), "m1");
    EXPECT_EQ(layer->getPolyphony(), 3u);
    // The zone is kept as 32 bits.
    EXPECT_EQ(layer->getLayerSettings().exclusiveZone, 5u);

    const picojson::value written = stateOf(*layer);
    // The next save merges the old lists: filters are found under "fxs" and layer-wide modulators
    // under "mods", in the order of the UI stacks.
    EXPECT_FALSE(written.contains("filters"));
    EXPECT_FALSE(written.contains("gmods"));
    const auto& fxs = written.get("fxs").get("a").get<picojson::array>();
    ASSERT_EQ(fxs.size(), 2u);
    EXPECT_EQ(fxs[0].get("uid").get<std::string>(), "f1");
    const auto& mods = written.get("mods").get<picojson::array>();
    ASSERT_EQ(mods.size(), 2u);
    EXPECT_EQ(mods[0].get("uid").get<std::string>(), "m1");
}

TEST_F(LayerTest, MainEnvelopeIsOnlyReadAmongPerVoiceModulators) {
    layer->addModulator("@TestModLayer", "ml");
    picojson::value state = stateOf(*layer);
    // The key is set by hand, since ml never became the main envelope and the layer would not name
    // it. The load still succeeds and just leaves the place empty.
    Corvane::Json::set(state, "mainEnv", std::string("ml"));
    ASSERT_TRUE(layer->setState(state));
    EXPECT_EQ(layer->getLayerEnvelope(), nullptr);
}

TEST_F(LayerTest, SavedBypassedLayerLoadsBypassed) {
    // Parameter 0 runs the opposite way to its name: 1 is the normal state and 0 means bypassed.
    layer->setParameter(0, 0.0f);
    ASSERT_TRUE(layer->isBypassed());
    const picojson::value saved = stateOf(*layer);
    Vyk::VykLayer* copy = makeLayer("copy");
    ASSERT_TRUE(copy->setState(saved));
    EXPECT_TRUE(copy->isBypassed());
    EXPECT_FLOAT_EQ(copy->getParameter(0), 0.0f);
    // Loading into bypass must not leave modulation of the bypass parameter switched off.
    EXPECT_TRUE(copy->areBypassModulationsEnabled());
}

TEST_F(LayerTest, ProgramLoadRenewsUidsKeepsBypassAndRebuildsLinks) {
    auto* mod = layer->addModulator("@TestModVoice", "mv");
    layer->addOsc("@TestSine", "osc1");
    Vyk::PluginEvents::ModulationLinkRequest request(mod, layer->getOscillators().findPluginByUID("osc1"),
                                                     Vyk::VykOsc::kLevelParameter, 0);
    // The link is made before the program is taken, so the program holds a link from mv to osc1
    // that the load has to carry over to the new uids.
    hub.addModulationLink.notify(this, request);
    ASSERT_EQ(mod->getLinksModel().getNumberOfLinks(), 1u);
    picojson::value program = Corvane::Json::emptyObject();
    layer->getProgramState(program, false);

    std::vector<std::string> removed;
    struct Listener {
        std::vector<std::string>* seen;
        void on(const void*, const std::string& uid) { seen->push_back(uid); }
    } listener{&removed};
    hub.pluginRemoved += Poco::delegate(&listener, &Listener::on);
    // The program was taken while the layer was running, so it holds 1 for this parameter. Being
    // bypassed after the load shows that the layer's own state wins over the program's.
    layer->setParameter(0, 0.0f);  // bypassed before the program
    ASSERT_TRUE(layer->setProgramState(program, false));
    hub.pluginRemoved -= Poco::delegate(&listener, &Listener::on);

    EXPECT_EQ(instrument.uidRenewals, 1);
    // The listener is attached just around the load, so this is what the load itself removed, in
    // order: oscillators, modulators, then the global oscillator module.
    EXPECT_EQ(removed, (Uids{"osc1", "mv", "layer1.oscGlobalParameters"}));
    EXPECT_TRUE(layer->isBypassed());
    Vyk::VykModulator* renewed = layer->getVoiceModulators().findPluginByUID("_copy_mv");
    ASSERT_NE(renewed, nullptr);
    ASSERT_NE(layer->getOscillators().findPluginByUID("_copy_osc1"), nullptr);
    // The links came back at the finalised load, aimed at the renewed uid.
    ASSERT_EQ(renewed->getLinksModel().getNumberOfLinks(), 1u);
    // A link still aimed at "osc1" would point at a module this load has removed.
    EXPECT_EQ(renewed->getLinksModel().getTargetUID(0), "_copy_osc1");
}

TEST_F(LayerTest, AnEnvelopeTakesTheEmptyMainEnvelopePlaceWhenItStarts) {
    layer->addModulator("@ADSR", "env");
    Vyk::VykModulator* second = layer->addModulator("@ADSR", "env2");
    hub.removePluginRequested.notify(this, std::string("env"));
    // Removing the main envelope does not promote env2 at once, although it could serve. The place
    // stays empty until the modules are started again.
    ASSERT_EQ(layer->getLayerEnvelope(), nullptr);
    layer->stop();
    layer->start(&hub);
    EXPECT_EQ(layer->getLayerEnvelope(), second);
}
