// The module entry: the whole state and the program state written and read
// as JSON, settings and the description's overrides, parameter lists of
// older writers, preset-parameter sets, the "js" script and panel presets on
// content file systems.

#include "src/products/vykEngine/VykPlugin.h"
#include "platform/dukglue/dukglue.h"

#include "src/products/vykEngine/EngineVstDescriptions.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/StateScripts.h"
#include "src/products/vykEngine/TempoSyncDivisionsManager.h"
#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "src/vstkit/GlobalEventsQueue.h"

#include "EffectFixture.h"
#include "ModuleFixture.h"

#include <Poco/Delegate.h>

#include <filesystem>
#include <optional>

using EngineTest::TestModule;
using EngineTest::TestSettings;
using Vyk::VykPlugin;
using Corvane::Json::serialize;
using Strings = std::vector<std::string>;

namespace {

// A parse failure is recorded with the text but does not stop the test; the caller goes on with
// whatever value came back.
picojson::value parse(const std::string& text) {
    picojson::value value;
    std::string error;
    EXPECT_TRUE(Corvane::Json::parse(value, text, error)) << error << "\n" << text;
    return value;
}

std::vector<float> parametersOf(const TestModule& m) {
    std::vector<float> values;
    for (int i = 0; i < m.getNumParameters(); ++i) values.push_back(m.getParameter(i));
    return values;
}

// The entry of a module with uid "m" and the given members.
std::string entry(const std::string& members) {
    // The members are spliced in after the path and bring no leading comma; an empty string adds
    // none, so the entry stays valid JSON.
    return R"({"uid":"m","path":"@TestModule")" + (members.empty() ? "" : "," + members) + "}";
}

}  // namespace

class ModuleState : public EngineTest::ModuleTest {
protected:
    std::string stateText(const TestModule& m) {
        // getState fills in an object it is handed, so the value has to be an object before the
        // call.
        picojson::value state = Corvane::Json::emptyObject();
        m.getState(state);
        return serialize(state);
    }
};

TEST_F(ModuleState, RoundTripsThroughItsEntry) {
    auto m = started("m", Vyk::kPreFaderLevel);
    TestSettings* settings = m->withSettings();
    // Both values differ from the class defaults 5 and 6, so settings that were lost on the way
    // would show.
    settings->a = 11;
    settings->b = 12;
    m->setParameter(3, 0.125f);
    m->setParameter(4, 0.75f);
    m->setParameter(1, 1.0f);
    // Parameter 0 is the bypass switch with inverted sense: 0.0 means bypassed, 1.0 active.
    // Parameter 1 is the tempo sync, as the checks on the copy show.
    m->setParameter(0, 0.0f);
    m->setStash("notes");
    m->setSealed(true);
    m->setProgramName("Warm");
    m->setInstanceName("Lead");
    m->presetSets = {{"Set", R"({"parameters":[1,1,0,0.125,0.75]})"}};
    // Applying a set writes its parameters and takes over its name, so the bypass and the program
    // name are set again afterwards.
    m->applyPresetParameters(0);
    m->setParameter(0, 0.0f);
    m->setProgramName("Warm");
    m->setProcessingLevel(Vyk::kPerVoiceLevel);

    const std::string text = stateText(*m);
    const picojson::value state = parse(text);
    EXPECT_EQ(Corvane::Json::toStr(state.get("path")), "@TestModule");
    EXPECT_TRUE(state.get("isSealed").get<bool>());
    // The level has to be written as a JSON integer, 0 for per voice, and not as 0.0.
    EXPECT_TRUE(Corvane::Json::isInteger(state.get("processingLevel")));
    EXPECT_EQ(state.get("processingLevel").get<int64_t>(), 0);
    EXPECT_EQ(state.get("currentPresetParameters").get<int64_t>(), 0);
    EXPECT_EQ(state.get("stash").get<std::string>(), "notes");
    EXPECT_EQ(serialize(state.get("pluginSettings")), "{\n\t\"a\":11,\n\t\"b\":12\n}");
    EXPECT_FALSE(Corvane::Json::has(state, "customFeedbackPlugin"));
    EXPECT_FALSE(Corvane::Json::has(state, "timeDivManager"));

    auto copy = started("other", Vyk::kPreFaderLevel);
    TestSettings* copySettings = copy->withSettings();
    ASSERT_TRUE(copy->setState(state));
    // The copy was started as "other"; a whole read also takes over the entry's uid.
    EXPECT_EQ(copy->getUID(), "m");
    // Writing the copy must give the same text, which covers every written member at once,
    // including those not checked one by one.
    EXPECT_EQ(stateText(*copy), text);
    EXPECT_EQ(copySettings->a, 11);
    EXPECT_TRUE(copy->isBypassed());
    EXPECT_TRUE(copy->isSyncedToTempo());
    EXPECT_EQ(copy->getProcessingLevel(), Vyk::kPerVoiceLevel);
    EXPECT_EQ(copy->capacity(), 96u);  // restarted at its new level
}

TEST_F(ModuleState, EmptyOptionalMembersAreNotWritten) {
    auto m = started("m");
    const picojson::value state = parse(stateText(*m));
    // No chosen set is held as -1 and leaves its key out, as an empty stash does. In contrast,
    // isSealed is written even when false.
    for (const char* key : {"stash", "currentPresetParameters", "pluginSettings", "customFeedbackPlugin", "js", "ncpp"})
        EXPECT_FALSE(Corvane::Json::has(state, key)) << key;
    EXPECT_FALSE(state.get("isSealed").get<bool>());
    EXPECT_EQ(state.get("uid").get<std::string>(), "m");
}

TEST_F(ModuleState, AFeedbackModuleIsWrittenWithItsWholeEntry) {
    auto m = started("m");
    auto* feedback = new TestModule(&registry, "fb");
    // The module takes over the raw pointer. Once another feedback module has replaced this one,
    // its uid "fb" is no longer found in the registry, as the end of the test checks.
    m->setCustomFeedbackPlugin(feedback);
    feedback->setParameter(3, 0.375f);
    const picojson::value state = parse(stateText(*m));
    const picojson::value& fb = state.get("customFeedbackPlugin");
    ASSERT_TRUE(fb.is<picojson::object>());
    EXPECT_EQ(fb.get("uid").get<std::string>(), "fb");
    EXPECT_EQ(fb.get("path").get<std::string>(), "@TestModule");
    // Index 3 is the first parameter of the class itself; the three before it are common to the
    // modules.
    EXPECT_EQ(fb.get("parameters").get<picojson::array>()[3].get<double>(), 0.375);

    // Read back: the feedback module is created through the effects'
    // factory, under the entry's uid, and follows the module's voices.
    Vyk::PluginFactory::registerModule<Vyk::VykEffect, EngineTest::TestEffect>();
    // The note starts before the read, so the new feedback module meets a voice that is already
    // playing and has to give it a child voice.
    m->noteOn(0, 60, 100);
    // The level is spelled out because an entry without one falls back to the class default, which
    // is pre-fader here, while this test needs the voices of the per-voice level.
    ASSERT_TRUE(m->setState(parse(entry(R"("processingLevel":0,"customFeedbackPlugin":{"uid":"fx","path":"@TestFx","parameters":[1.0,0.0,0.0,0.25]})"))));
    VykPlugin* created = m->getCustomFeedbackPlugin();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->getPath(), "@TestFx");
    EXPECT_EQ(created->getUID(), "fx");
    // The created module is registered under the uid of its own entry, in the same registry as its
    // host.
    EXPECT_EQ(registry.find("fx"), created);
    EXPECT_EQ(created->getFeedbackHost(), m.get());
    EXPECT_TRUE(created->isStarted());
    EXPECT_FLOAT_EQ(created->getParameter(3), 0.25f);
    ASSERT_EQ(m->playing(), 1);
    EXPECT_NE(m->playingVoice(0).getChildVoice(), nullptr);
    EXPECT_EQ(parse(stateText(*m)).get("customFeedbackPlugin").get("path").get<std::string>(), "@TestFx");

    // An entry whose feedback module no factory knows leaves the module
    // without one.
    ASSERT_TRUE(m->setState(parse(entry(R"("customFeedbackPlugin":{"uid":"x","path":"@Nobody"})"))));
    EXPECT_EQ(m->getCustomFeedbackPlugin(), nullptr);
    EXPECT_EQ(registry.find("fb"), nullptr);
    EXPECT_EQ(registry.find("fx"), nullptr);
}

TEST_F(ModuleState, AnOwnDivisionListIsReadAndWrittenAsRates) {
    auto m = started("m");
    // The rates 4.0 and 0.5 become the divisions "1/4" and "2" in saved order; 3.3 matches none
    // and is dropped, which leaves two.
    ASSERT_TRUE(m->setState(parse(entry(R"("timeDivManager":[4.0,0.5,3.3])"))));
    ASSERT_NE(m->getTempoDivisions(), nullptr);
    ASSERT_EQ(m->getTempoDivisions()->size(), 2u);
    EXPECT_EQ((*m->getTempoDivisions())[0].name, "1/4");
    EXPECT_EQ((*m->getTempoDivisions())[1].name, "2");
    // Rates are written as decimals with eight places, and the dropped 3.3 does not come back.
    EXPECT_EQ(serialize(parse(stateText(*m)).get("timeDivManager")), "[4.00000000,0.50000000]");

    // Every whole read replaces it; without the key the default list applies.
    ASSERT_TRUE(m->setState(parse(entry(""))));
    EXPECT_EQ(m->getTempoDivisions(), nullptr);
    EXPECT_FALSE(Corvane::Json::has(parse(stateText(*m)), "timeDivManager"));
}

TEST_F(ModuleState, KeysOfAnotherTypeKeepTheirDefaults) {
    const struct {
        const char* member;
    } cases[] = {
        {R"("isSealed":1)"},           {R"("processingLevel":0.5)"},      {R"("processingLevel":"0")"},
        {R"("processingLevel":7)"},    {R"("processingLevel":-1)"},       {R"("stash":5)"},
        {R"("pluginSettings":[1])"},  {R"("customFeedbackPlugin":"fb")"}, {R"("js":3)"},
        {R"("bypassed":"true")"},      {R"("programName":3)"},            {R"("ncpp":2.5)"},
        {R"("parameters":{"0":0})"},   {R"("timeDivManager":4)"},
    };
    // Each case gets a fresh module, set to values other than the defaults, and an entry with one
    // member of the wrong type or range. The read must still succeed and treat that member as if
    // it were absent.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        auto m = started("m", Vyk::kPerVoiceLevel);
        TestSettings* settings = m->withSettings();
        // The settings and the stash start out changed, so the checks below tell a reset from a
        // member that was just left alone.
        settings->a = 99;
        m->setStash("old");
        ASSERT_TRUE(m->setState(parse(entry(std::string(R"("parameters":[1,0,0,0.5,0.25],)") + c.member))));
        EXPECT_FALSE(m->isSealed());
        // A fraction, a string, 7 and -1 all end at the class default level: the value must be a
        // whole number that names a known level.
        EXPECT_EQ(m->getProcessingLevel(), m->getDefaultProcessingLevel());
        EXPECT_EQ(m->getStash(), "");
        // -1 stands for no chosen set.
        EXPECT_EQ(m->getCurrentPresetParameters(), -1);
        EXPECT_EQ(settings->a, 5);  // reset
        EXPECT_EQ(m->getCustomFeedbackPlugin(), nullptr);
        EXPECT_EQ(m->getTempoDivisions(), nullptr);
        EXPECT_FALSE(m->isBypassed());
        EXPECT_EQ(m->getProgramName(), "Default");
        // These are also the class defaults, so the case whose parameters are an object instead of
        // a list ends at the same values.
        EXPECT_EQ(parametersOf(*m), (std::vector<float>{1, 0, 0, 0.5f, 0.25f}));
    }
    // The queue is shared by the whole process; emptying it keeps anything these reads have queued
    // from running in a later test.
    Corvane::GlobalEventsQueue::instance().processQueue();
}

TEST_F(ModuleState, NumbersAreReadAsWrittenAndOnesThatAreNoneRefused) {
    auto m = started("m", Vyk::kPerVoiceLevel);
    // What counts is the value and not the spelling: 1.0 is taken as level 1 and 2e0 as set 2.
    ASSERT_TRUE(m->setState(parse(entry(R"("processingLevel":1.0,"currentPresetParameters":2e0)"))));
    EXPECT_EQ(m->getProcessingLevel(), Vyk::kPreFaderLevel);
    EXPECT_EQ(m->getCurrentPresetParameters(), 2);
    // Unlike a wrong level, which falls back to the default, a wrong set number makes the read
    // throw, with the member's name in the exception.
    for (const char* wrong : {R"("currentPresetParameters":"2")", R"("currentPresetParameters":2.5)"}) {
        try {
            m->setState(parse(entry(wrong)));
            ADD_FAILURE() << "taken: " << wrong;
        } catch (const Corvane::Json::OutOfRange& refused) {
            EXPECT_EQ(refused.member(), "currentPresetParameters") << refused.what();
        }
        // The throw comes before the member is assigned, so the 2 from the first read is still
        // there.
        EXPECT_EQ(m->getCurrentPresetParameters(), 2);
    }
}

TEST_F(ModuleState, RefusedValuesChangeNothing) {
    auto m = started("m");
    m->setParameter(3, 0.9f);
    m->setStash("keep");
    // The state must be an object with a string uid. The four texts are a list, a number, an
    // object without a uid and one whose uid is a number.
    for (const char* text : {"[]", "3", R"({"path":"@TestModule"})", R"({"uid":4})"}) {
        EXPECT_FALSE(m->setState(parse(text))) << text;
        EXPECT_EQ(m->getParameter(3), 0.9f);
        EXPECT_EQ(m->getStash(), "keep");
        EXPECT_EQ(m->getUID(), "m");
    }
    EXPECT_FALSE(m->setProgramState(parse("[1]"), false));
    EXPECT_FALSE(m->setProgramState(std::string("{broken")));
    // Of all these calls just the broken string reports a parse error; the others were handed
    // values that had already been parsed.
    EXPECT_EQ(m->parseErrors.size(), 1u);
    EXPECT_EQ(m->getStash(), "keep");
}

TEST_F(ModuleState, AProgramLoadKeepsTheBypassAWholeReadTakesIt) {
    auto m = started("m");
    m->setParameter(0, 0.0f);
    // The text asks for an active module twice, by parameter 0 and by the "bypassed" key, so a
    // program load has to hold back both.
    const std::string text = entry(R"("parameters":[1.0,0.0,0.0,0.7,0.2],"bypassed":false)");
    ASSERT_TRUE(m->setProgramState(parse(text), false));
    EXPECT_TRUE(m->isBypassed());
    EXPECT_EQ(m->getParameter(0), 0.0f);
    EXPECT_FLOAT_EQ(m->getParameter(3), 0.7f);

    ASSERT_TRUE(m->setState(parse(text)));
    EXPECT_FALSE(m->isBypassed());
    EXPECT_EQ(m->getParameter(0), 1.0f);
}

TEST_F(ModuleState, ShortAndOlderParameterListsAreCompleted) {
    // With three common parameters now, a list from a writer with two has its class values moved
    // by one: 0.7 goes from index 2 to 3, 0.3 from 3 to 4, and index 2 takes its default 0. With
    // "ncpp" 0 they move by three. With 3, or without the key, nothing moves, and the missing last
    // entry becomes 0.25. A "-" also means the default.
    const struct {
        const char* members;
        std::vector<float> expected;
    } cases[] = {
        // An older writer with two common parameters: its class parameters
        // move up, the missing common one takes its default.
        {R"("ncpp":2,"parameters":[1.0,0.0,0.7,0.3])", {1, 0, 0, 0.7f, 0.3f}},
        {R"("ncpp":0,"parameters":[0.7,0.3])", {1, 0, 0, 0.7f, 0.3f}},
        {R"("ncpp":3,"parameters":[1.0,0.0,0.7,0.3])", {1, 0, 0.7f, 0.3f, 0.25f}},
        {R"("parameters":[1.0,0.0,0.7,0.3])", {1, 0, 0.7f, 0.3f, 0.25f}},
        // A count beyond this version's cannot be adapted: the list stays.
        {R"("ncpp":5,"parameters":[1.0,0.0,0.7,0.3])", {1, 0, 0.7f, 0.3f, 0.25f}},
        // Three entries: the rest take their defaults.
        {R"("parameters":[1.0,0.0,0.0])", {1, 0, 0, 0.5f, 0.25f}},
        {R"("parameters":[1.0,"-",0.2,"-",0.9])", {1, 0, 0.2f, 0.5f, 0.9f}},
    };
    // Parameter values are numbers: an integer in the list leaves its
    // parameter as it was.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        auto m = started("m");
        // 0.95 is no default and occurs in no list, so a parameter that was skipped instead of
        // completed would show.
        for (int i = 2; i < 5; ++i) m->setParameter(i, 0.95f);
        ASSERT_TRUE(m->setState(parse(entry(c.members))));
        const std::vector<float> got = parametersOf(*m);
        // The sizes must agree before the loop, which indexes the expected list by the length of
        // the other.
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.expected[i]) << i;
    }
}

TEST_F(ModuleState, TheClassDefaultLevelAppliesWhenTheEntryHasNone) {
    auto m = started("m", Vyk::kPerVoiceLevel);
    ASSERT_TRUE(m->setState(parse(entry(""))));
    EXPECT_EQ(m->getProcessingLevel(), Vyk::kPreFaderLevel);
    // At the pre-fader level one voice plays without a note having been sent.
    EXPECT_EQ(m->playing(), 1);

    // With just the per-voice flag set the class default changes to that level. The flag chooses
    // the default but does not limit the entry: level 2 is still taken below.
    m->info.flags = Vyk::VykPluginInfo::kAllowsLevelVoice;
    ASSERT_TRUE(m->setState(parse(entry(""))));
    EXPECT_EQ(m->getProcessingLevel(), Vyk::kPerVoiceLevel);
    ASSERT_TRUE(m->setState(parse(entry(R"("processingLevel":2)"))));
    EXPECT_EQ(m->getProcessingLevel(), Vyk::kPostFaderLevel);
}

TEST_F(ModuleState, VoicesHearOfSettingsAndStateLoads) {
    auto m = started("m");
    m->noteOn(0, 60, 100);
    // Both reads name level 0, so the module stays on its per-voice level and the counts of its
    // pooled voices can add up over the two loads.
    ASSERT_TRUE(m->setState(parse(entry(R"("processingLevel":0)"))));
    // Without settings: the state notice only.
    EXPECT_EQ(m->poolVoice(0).settingsChangedCalls, 0);
    EXPECT_EQ(m->poolVoice(0).stateLoadedCalls, 1);
    m->withSettings();
    ASSERT_TRUE(m->setState(parse(entry(R"("processingLevel":0,"pluginSettings":{"a":1})"))));
    // The whole pool is told, idle voices included. The 2 counts both loads, while the settings
    // notice came with the second one alone.
    for (std::size_t i = 0; i < m->capacity(); ++i) {
        EXPECT_EQ(m->poolVoice(i).settingsChangedCalls, 1) << i;
        EXPECT_EQ(m->poolVoice(i).stateLoadedCalls, 2) << i;
    }
}

// The script of an entry runs later, on the UI thread: with the content's
// scripts when a preset of the installed content is read, apart (the
// states' own event) for any other state, and for a state that a script
// the load sets off hands a module.
TEST_F(ModuleState, AnEntrysScriptRunsLaterOnTheUiThreadWhereItsStateComesFrom) {
    // Two of these listen, one for each event, so the one that holds the text tells which way the
    // script went. Registries are recorded for the state event, which carries one.
    struct Listener {
        std::vector<std::string> scripts;
        std::vector<const void*> senders;
        std::vector<const void*> registries;
        void onExecute(const void* sender, std::string& text) {
            senders.push_back(sender);
            scripts.push_back(text);
        }
        void onState(const void* sender, Vyk::PluginEvents::StateScript& script) {
            senders.push_back(sender);
            scripts.push_back(script.text);
            registries.push_back(script.registry);
        }
    } content, state;
    // The delegates point at locals of this test, so both must be removed before it returns. Poco
    // finds them by target and method, which is why an equal new delegate serves to remove them.
    hub.executeJavascript += Poco::delegate(&content, &Listener::onExecute);
    hub.executeStateJavascript += Poco::delegate(&state, &Listener::onState);

    auto m = started("m");
    struct Case {
        const char* from;
        bool contentLoad;
        bool deeper;  // read by a script that the load set off
        bool runsWithContent;
    };
    // The script goes to the content's event just when a content load is under way and no script
    // is running inside it; the other two cases go to the state event.
    for (const Case& c : {Case{"a host state", false, false, false}, Case{"a content preset", true, false, true},
                          Case{"a script during a content preset's load", true, true, false}}) {
        SCOPED_TRACE(c.from);
        content.scripts.clear();
        state.scripts.clear();
        {
            // Both scopes end with this block, before the queue is processed. Where the script
            // will run is therefore settled while the state is read and not when the event comes
            // up.
            std::optional<Vyk::ContentStateScope> load;
            if (c.contentLoad) load.emplace();
            std::optional<DukglueScriptCall> script;
            if (c.deeper) script.emplace();
            ASSERT_TRUE(m->setState(parse(entry(R"("js":"plugin.x = 1;")"))));
        }
        // Nothing may run inside setState itself; the script waits in the queue.
        EXPECT_TRUE(content.scripts.empty() && state.scripts.empty());
        Corvane::GlobalEventsQueue::instance().processQueue();
        const Listener& ran = c.runsWithContent ? content : state;
        const Listener& other = c.runsWithContent ? state : content;
        EXPECT_EQ(ran.scripts, Strings{"plugin.x = 1;"});
        EXPECT_EQ(ran.senders.back(), &hub);
        EXPECT_TRUE(other.scripts.empty());
        // A state's names the instrument whose module carries it.
        if (!c.runsWithContent) {
            // The senders and registries are not cleared between cases, so the last entry is the
            // one that belongs to this case.
            EXPECT_EQ(state.registries.back(), m->getUidRegistry());
        }
    }
    // It is not written back.
    EXPECT_FALSE(Corvane::Json::has(parse(stateText(*m)), "js"));

    hub.executeJavascript -= Poco::delegate(&content, &Listener::onExecute);
    hub.executeStateJavascript -= Poco::delegate(&state, &Listener::onState);
}

// --- Settings and the description's overrides ---------------------------------------

class ModuleSettings : public EngineTest::ModuleTest {
protected:
    // A main content whose description may override the test class's
    // settings.
    void describe(const std::string& extra) {
        // The test describes a new content for each case, so the instances of the previous case
        // are cleaned up before the folder is rewritten and the description asked for again.
        Corvane::Housekeeper::cleanup();
        writeFolder("Plumrose 2.vykz",
                    {{"pluginDescription.json",
                      R"({"name":"Plumrose 2","vendorName":"Ostreline","vstid":"OsP2")" + extra + "}"}});
        Vyk::EngineVst::Description::getInstancePtr();
    }
};

TEST_F(ModuleSettings, TheDescriptionsOverrideWinsMemberByMember) {
    const struct {
        const char* override;
        const char* saved;
        // These are the values expected after the read and the number of resets. A reset happens
        // only when there is neither an override nor a saved object. With an override alone a
        // becomes 1 and b keeps its 40; with both, a comes from the override and b from the saved
        // settings.
        long a, b;
        int resets;
    } cases[] = {
        {"", "", 5, 6, 1},                                            // reset to the class defaults
        {"", R"(,"pluginSettings":{"a":0,"b":2})", 0, 2, 0},          // as saved
        {R"(,"overrideSettings":{"@TestModule":{"a":1}})", "", 1, 40, 0},  // the override alone
        {R"(,"overrideSettings":{"@TestModule":{"a":1}})", R"(,"pluginSettings":{"a":0,"b":2})", 1, 2, 0},
        {R"(,"overrideSettings":{"@Other":{"a":1}})", R"(,"pluginSettings":{"a":0,"b":2})", 0, 2, 0},
        {R"(,"overrideSettings":{"@TestModule":3})", "", 5, 6, 1},     // not an object: no override
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.override) + " | " + c.saved);
        describe(c.override);
        auto m = started("m");
        TestSettings* settings = m->withSettings();
        // 30 and 40 are neither defaults nor saved values, so a member that was left untouched can
        // be recognised.
        settings->a = 30;
        settings->b = 40;
        ASSERT_TRUE(m->setState(parse(R"({"uid":"m")" + std::string(c.saved) + "}")));
        EXPECT_EQ(settings->a, c.a);
        EXPECT_EQ(settings->b, c.b);
        EXPECT_EQ(settings->resetCalls, c.resets);
    }
}

// --- Preset-parameter sets -------------------------------------------------------------

TEST_F(ModuleState, PresetParameterSets) {
    auto m = started("m");
    // A set is a name and a JSON text that is parsed when the set is applied, so broken or empty
    // texts can stand in the list without harm until then.
    m->presetSets = {{"Soft", R"({"parameters":[1,0,0,0.1,0.2]})"},
                     {"Broken", "{"},
                     {"Nothing", ""},
                     {"No list", R"({"other":1})"}};
    m->applyPresetParameters(0);
    EXPECT_EQ(m->getCurrentPresetParameters(), 0);
    EXPECT_EQ(m->getProgramName(), "Soft");
    EXPECT_FLOAT_EQ(m->getParameter(3), 0.1f);
    EXPECT_EQ(m->refreshCalls, 1);

    m->setParameter(3, 0.6f);
    // Broken JSON, an empty text and an index past the four sets: each leaves the current set and
    // the parameters alone but still refreshes the editor, so the count goes from 1 to 4.
    for (std::size_t broken : {1u, 2u, 9u}) {
        m->applyPresetParameters(broken);
        EXPECT_EQ(m->getCurrentPresetParameters(), 0) << broken;
        EXPECT_EQ(m->getParameter(3), 0.6f) << broken;
    }
    EXPECT_EQ(m->refreshCalls, 4);

    // A set without a list is still the current one, and names nothing.
    m->applyPresetParameters(3);
    // A text that parses is enough to make the set current; the name is taken over only along with
    // a parameter list.
    EXPECT_EQ(m->getCurrentPresetParameters(), 3);
    EXPECT_EQ(m->getProgramName(), "Soft");

    // Through the string command.
    m->handleCustomAction("applyPresetParameters", "0");
    EXPECT_EQ(m->getCurrentPresetParameters(), 0);
    // A negative number selects nothing, so set 0 stays current.
    m->handleCustomAction("applyPresetParameters", "-1");
    EXPECT_EQ(m->getCurrentPresetParameters(), 0);

    // The module base offers no set: only the editor refreshes.
    auto plain = started("plain");
    plain->applyPresetParameters(0);
    EXPECT_EQ(plain->getCurrentPresetParameters(), -1);
    EXPECT_EQ(plain->refreshCalls, 1);
}

// --- Panel presets ---------------------------------------------------------------------------

class PanelPresets : public EngineTest::ModuleTest {
protected:
    void SetUp() override {
        EngineTest::ModuleTest::SetUp();
        // Besides two good presets the folder holds near misses: another extension, an upper-case
        // one, a backup suffix, a truncated JSON text and a preset of another class.
        writeFolder("Plumrose 2.vykz",
                    {{"pluginDescription.json", R"({"name":"Plumrose 2","vendorName":"Ostreline","vstid":"OsP2"})"},
                     {"panelPresets/@TestModule/Factory/Bright.json",
                      R"({"parameters":[1,0,0,0.9,0.1],"programName":"Bright","bypassed":false})"},
                     {"panelPresets/@TestModule/Factory/Pads/Dark.json", R"({"parameters":[1,0,0,0.2,0.8]})"},
                     {"panelPresets/@TestModule/Factory/notes.txt", "not a preset"},
                     {"panelPresets/@TestModule/Factory/Loud.JSON", "{}"},
                     {"panelPresets/@TestModule/Factory/Old.json.bak", "{}"},
                     {"panelPresets/@TestModule/Factory/Broken.json", "{\"parameters\":"},
                     {"panelPresets/@Other/Factory/Foreign.json", "{}"}});
        // The description is asked for once the folder exists and before the project loads its
        // main content from it.
        Vyk::EngineVst::Description::getInstancePtr();
        project.loadProject();
        ASSERT_NE(project.getMainContent(), nullptr);
        factory = project.getMainContent()->getFileSystem();
        user = project.getUserFileSystem();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use both
        // pointers without checking them.
        ASSERT_NE(factory, nullptr);
        ASSERT_NE(user, nullptr);
    }

    Vyk::FileSystem* factory = nullptr;
    Vyk::FileSystem* user = nullptr;
};

TEST_F(PanelPresets, ListsTheJsonFilesOfItsClassBelowAFolder) {
    auto m = started("m");
    // Presets in subfolders come first, and names are relative to the folder asked for, without
    // the extension. Broken is listed because listing does not open the files; Loud.JSON is not,
    // as the extension must match in case.
    EXPECT_EQ(m->getPanelPresetsFromFilesystem("Factory", factory), (Strings{"Pads/Dark", "Bright", "Broken"}));
    EXPECT_EQ(m->getPanelPresetsFromFilesystem("Factory/Pads", factory), Strings{"Dark"});
    EXPECT_TRUE(m->getPanelPresetsFromFilesystem("Missing", factory).empty());
    // A folder that leads out of the class folder gives an empty list, as does a missing one or a
    // null file system.
    EXPECT_TRUE(m->getPanelPresetsFromFilesystem("../..", factory).empty());
    EXPECT_TRUE(m->getPanelPresetsFromFilesystem("Factory", nullptr).empty());
}

TEST_F(PanelPresets, LoadsAsAProgramKeepingTheBypass) {
    auto m = started("m");
    m->setParameter(0, 0.0f);
    ASSERT_TRUE(m->loadPanelPreset("Factory/Bright", factory));
    // The file says active, but parameter 0 stays at 0 because a preset is loaded as a program.
    EXPECT_EQ(parametersOf(*m), (std::vector<float>{0, 0, 0, 0.9f, 0.1f}));
    EXPECT_TRUE(m->isBypassed());
    EXPECT_EQ(m->getProgramName(), "Bright");
    EXPECT_EQ(m->refreshCalls, 1);

    ASSERT_TRUE(m->loadPanelPreset("Factory/Pads/Dark", factory));
    EXPECT_FLOAT_EQ(m->getParameter(3), 0.2f);

    // Missing and broken files load nothing; the editor refreshes all the same.
    for (const char* name : {"Factory/Nope", "Factory/Broken", "Factory/notes", "../Foreign", ""}) {
        EXPECT_FALSE(m->loadPanelPreset(name, factory)) << name;
        EXPECT_FLOAT_EQ(m->getParameter(3), 0.2f) << name;
    }
    // Broken is the one name that leads to a text to parse; the others fail before that.
    EXPECT_EQ(m->parseErrors.size(), 1u);
    // One refresh for each call: two loads that worked and five that failed.
    EXPECT_EQ(m->refreshCalls, 7);
    EXPECT_FALSE(m->loadPanelPreset("Factory/Bright", nullptr));
}

TEST_F(PanelPresets, SavesUnderTheProgramNameInTheUserFolder) {
    auto m = started("m");
    m->setParameter(3, 0.625f);
    m->setProgramName("Warm");
    ASSERT_TRUE(m->savePanelPresetToFilesystem("Mine", user));
    // The path is made of the class path, the given folder and the program name, which serves as
    // the file name.
    const std::string path = install() + "panelPresets/@TestModule/Mine/Warm.json";
    ASSERT_TRUE(std::filesystem::is_regular_file(path));
    const std::string text = TestSupport::readFile(path);
    // The program state, tab-indented, without the uid.
    EXPECT_EQ(text.rfind("{\n\t\"bypassed\":false,\n", 0), 0u) << text;
    // Without a uid the preset fits a module of any uid, but it has to be read as a program state,
    // since a whole read refuses an entry that has none.
    EXPECT_FALSE(Corvane::Json::has(parse(text), "uid"));

    // With an empty folder: directly below the class folder.
    m->setProgramName("Top");
    ASSERT_TRUE(m->savePanelPresetToFilesystem("", user));
    EXPECT_TRUE(std::filesystem::is_regular_file(install() + "panelPresets/@TestModule/Top.json"));
    // An empty folder lists everything below the class folder, again with the subfolder's presets
    // first.
    EXPECT_EQ(m->getPanelPresetsFromFilesystem("", user), (Strings{"Mine/Warm", "Top"}));

    // And back.
    auto other = started("other");
    ASSERT_TRUE(other->loadPanelPreset("Mine/Warm", user));
    EXPECT_FLOAT_EQ(other->getParameter(3), 0.625f);
    EXPECT_EQ(other->getProgramName(), "Warm");

    // Names that would leave the content are refused.
    m->setProgramName("../../Escape");
    // From the folder Mine the two steps up would end in panelPresets itself, which is where the
    // check for Escape.json looks.
    EXPECT_FALSE(m->savePanelPresetToFilesystem("Mine", user));
    EXPECT_FALSE(m->savePanelPresetToFilesystem("../..", user));
    EXPECT_FALSE(std::filesystem::exists(install() + "panelPresets/Escape.json"));
    EXPECT_FALSE(m->savePanelPresetToFilesystem("Mine", nullptr));
}
