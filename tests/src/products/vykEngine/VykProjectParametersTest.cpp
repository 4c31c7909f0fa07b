// The host parameter table: reading "parameters.json", the mapping forms
// onto module parameters and modulation-link properties, macros, defaults,
// displays, randomizer groups, and the refusal of broken entries.

#include "src/products/vykEngine/VykProjectParameters.h"

#include "ModulatorFixture.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using EngineTest::TestModule;
using EngineTest::TestModulator;
using Table = Vyk::VykProject::Parameters;

namespace {

class ParameterTable : public EngineTest::ModulatorTest {
protected:
    void SetUp() override {
        a = target("A");
        b = target("B");
        mod = modulator("MOD");
        addLink(mod.get(), a.get(), TestModule::kColour);
        addLink(mod.get(), b.get(), TestModule::kColour);
        alerts->clear();
    }
    // Reads a table and returns the alerts it showed.
    std::vector<TestSupport::RecordedAlert> load(const std::string& text) {
        alerts->clear();
        table.init(text);
        return alerts->alerts();
    }
    void set(int index, float value) { table.setParameter(&registry, index, value); }
    float back(int index) { return table.getParameterFromInstrument(&registry, index); }
    std::string display(int index) { return table.getParameterDisplay(&registry, index); }
    float level(const TestModule& t) const { return t.getParameter(TestModule::kLevel); }
    Corvane::ModulationLinksModel& links() { return mod->getLinksModel(); }

    Table& table = project.getParameters();
    std::unique_ptr<TestModule> a;
    std::unique_ptr<TestModule> b;
    std::unique_ptr<TestModulator> mod;
};

}  // namespace

TEST_F(ParameterTable, WindowsSpreadHostValuesOverTheRangeAndReadBack) {
    struct Case {
        const char* mapping;  // keys of the single mapping besides "t" and "p"
        float host;
        float module;
    };
    const Case cases[] = {
        {R"("x1":0.25,"x2":0.75)", 0.1f, 0.0f},
        {R"("x1":0.25,"x2":0.75)", 0.5f, 0.5f},
        {R"("x1":0.25,"x2":0.75)", 0.9f, 1.0f},
        {R"("l":0.2,"h":0.6)", 0.5f, 0.4f},
        {R"("l":1.0,"h":0.0)", 0.25f, 0.75f},                 // a reversed range
        {R"("x1":0.5,"x2":0.5,"l":0.1,"h":0.9)", 0.4f, 0.1f},  // a step: low below the point,
        {R"("x1":0.5,"x2":0.5,"l":0.1,"h":0.9)", 0.5f, 0.1f},  // low at it,
        {R"("x1":0.5,"x2":0.5,"l":0.1,"h":0.9)", 0.6f, 0.9f},  // high above it
        {"", 1.5f, 1.0f},                                      // beyond the host range: the window's end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mapping) + " host " + std::to_string(c.host));
        ASSERT_TRUE(load(std::string(R"([{"m":{"t":"A","p":3)") + (*c.mapping ? "," : "") + c.mapping + "}}]")
                        .empty());
        set(0, c.host);
        EXPECT_NEAR(level(*a), c.module, 1e-6f);
        // The host reads back what the module holds, through the window:
        // what a saved state keeps, not the value as set.
        EXPECT_FLOAT_EQ(table.getParameter(0), back(0));
    }

    struct Back {
        const char* mapping;
        float module;
        float host;
    };
    const Back backs[] = {
        {R"("x1":0.25,"x2":0.75)", 0.5f, 0.5f},
        {R"("x1":0.25,"x2":0.75)", 1.0f, 0.75f},
        {R"("l":0.2,"h":0.6)", 0.4f, 0.5f},
        {R"("l":0.2,"h":0.6)", 0.9f, 1.0f},   // clamped
        {R"("l":0.2,"h":0.6)", 0.0f, 0.0f},   // clamped
        {R"("l":0.3,"h":0.3,"x1":0.2)", 0.7f, 0.2f},  // no inverse: x1, which maps to low
    };
    for (const Back& c : backs) {
        SCOPED_TRACE(c.mapping);
        ASSERT_TRUE(load(std::string(R"([{"m":{"t":"A","p":3,)") + c.mapping + "}}]").empty());
        a->setParameter(TestModule::kLevel, c.module);
        EXPECT_NEAR(back(0), c.host, 1e-6f);
    }
}

TEST_F(ParameterTable, EveryMappingFormReachesItsTargets) {
    ASSERT_TRUE(load(R"([
        {"m":[{"t":"A","p":3},{"t":"B","p":4,"l":0.5,"h":1.0}]},
        {"m":{"t":"A","p":4}},
        {"m":{"t":["A","B"],"p":3,"h":0.5}},
        {"m":{"t":[],"p":3}},
        {"m":[{"t":"nobody","p":3},{"t":"B","p":3}]}
    ])").empty());

    set(0, 0.5f);
    EXPECT_FLOAT_EQ(level(*a), 0.5f);
    EXPECT_FLOAT_EQ(b->getParameter(TestModule::kColour), 0.75f);
    // Reading back takes the first entry.
    a->setParameter(TestModule::kLevel, 0.2f);
    EXPECT_FLOAT_EQ(back(0), 0.2f);

    set(1, 0.3f);
    EXPECT_FLOAT_EQ(a->getParameter(TestModule::kColour), 0.3f);

    set(2, 0.8f);  // one object, one entry per uid, the details shared
    EXPECT_FLOAT_EQ(level(*a), 0.4f);
    EXPECT_FLOAT_EQ(level(*b), 0.4f);

    set(3, 0.9f);  // no entry: nothing keeps it, it reads what it shows
    EXPECT_FLOAT_EQ(table.getParameter(3), 0.0f);
    EXPECT_FLOAT_EQ(back(3), 0.0f);

    // A missing module is passed over on the way in and on the way back.
    set(4, 0.6f);
    EXPECT_FLOAT_EQ(level(*b), 0.6f);
    EXPECT_FLOAT_EQ(back(4), 0.6f);

    // Without a registry nothing is reached.
    table.setParameter(nullptr, 1, 0.9f);
    EXPECT_FLOAT_EQ(a->getParameter(TestModule::kColour), 0.3f);
    EXPECT_FLOAT_EQ(table.getParameterFromInstrument(nullptr, 1), 0.0f);
}

TEST_F(ParameterTable, LinkPropertiesAreSetReadAndDisplayed) {
    ASSERT_EQ(links().getNumberOfLinks(), 2u);
    ASSERT_TRUE(load(R"([
        {"m":{"t":"MOD","ml":1,"p":0}},
        {"m":{"t":"MOD","ml":1,"p":1}},
        {"m":{"t":"MOD","ml":1,"p":2}},
        {"m":{"t":"MOD","ml":1,"p":3}},
        {"m":{"t":"MOD","ml":5,"p":3}},
        {"m":{"t":"A","ml":0,"p":3}},
        {"m":{"t":"MOD","ml":0,"p":3,"l":0.5,"h":1.0}}
    ])").empty());

    set(0, 0.49f);
    EXPECT_FALSE(links().isEnabled(1));
    EXPECT_TRUE(links().isEnabled(0));
    EXPECT_EQ(display(0), "OFF");
    EXPECT_FLOAT_EQ(back(0), 0.0f);
    set(0, 0.5f);
    EXPECT_TRUE(links().isEnabled(1));
    EXPECT_EQ(display(0), "ON");
    EXPECT_FLOAT_EQ(back(0), 1.0f);

    set(1, 0.2f);
    set(2, 0.75f);
    set(3, 0.25f);
    EXPECT_FLOAT_EQ(links().getMin(1), 0.2f);
    EXPECT_FLOAT_EQ(links().getMax(1), 0.75f);
    EXPECT_FLOAT_EQ(links().getAmount(1), 0.25f);
    EXPECT_FLOAT_EQ(links().getAmount(0), 1.0f);
    EXPECT_FLOAT_EQ(back(1), 0.2f);
    EXPECT_FLOAT_EQ(back(2), 0.75f);
    EXPECT_EQ(display(3), "25");
    EXPECT_EQ(display(2), "75");

    // A link that does not exist, or a module that is no modulator: skipped
    // on the way in, 0 on the way back.
    set(4, 0.5f);
    set(5, 0.5f);
    EXPECT_EQ(links().getNumberOfLinks(), 2u);
    EXPECT_FLOAT_EQ(back(4), 0.0f);
    EXPECT_FLOAT_EQ(back(5), 0.0f);
    EXPECT_EQ(display(4), "0");

    // The window applies to link properties too.
    set(6, 0.5f);
    EXPECT_FLOAT_EQ(links().getAmount(0), 0.75f);
    EXPECT_FLOAT_EQ(back(6), 0.5f);
}

TEST_F(ParameterTable, MacrosFanOutAndReadTheirFirstTarget) {
    ASSERT_TRUE(load(R"([
        {"id":"levelA","m":{"t":"A","p":3}},
        {"id":"levelB","m":{"t":"B","p":3}},
        {"id":"both","M":["levelA","levelB"]},
        {"id":"outer","M":["both"],"canModifyOtherParams":false},
        {"id":"plain","m":{"t":"A","p":4}}
    ])").empty());

    EXPECT_TRUE(table.isMacroParam(2));
    EXPECT_TRUE(table.canModifyOtherParams(2));   // absent with targets: true
    EXPECT_FALSE(table.canModifyOtherParams(3));  // given
    EXPECT_FALSE(table.canModifyOtherParams(4));  // absent without targets: false
    EXPECT_FALSE(table.isMacroParam(4));

    set(3, 0.3f);  // through "both" to both levels
    EXPECT_FLOAT_EQ(level(*a), 0.3f);
    EXPECT_FLOAT_EQ(level(*b), 0.3f);
    EXPECT_FLOAT_EQ(table.getParameter(3), 0.3f);
    EXPECT_FLOAT_EQ(table.getParameter(0), 0.3f);

    set(2, 0.6f);
    EXPECT_FLOAT_EQ(level(*a), 0.6f);
    EXPECT_FLOAT_EQ(level(*b), 0.6f);
    EXPECT_FLOAT_EQ(table.getParameter(2), 0.6f);
    // Reading a macro back from the instrument reads its first target's
    // module; the cache follows once the instrument is read.
    a->setParameter(TestModule::kLevel, 0.1f);
    EXPECT_FLOAT_EQ(back(2), 0.1f);
    EXPECT_FLOAT_EQ(table.getParameter(2), 0.6f);
    table.initParametersFromInstrument(&registry);
    EXPECT_FLOAT_EQ(table.getParameter(0), 0.1f);
    EXPECT_FLOAT_EQ(table.getParameter(2), 0.1f);
    EXPECT_FLOAT_EQ(table.getParameter(3), 0.1f);  // in index order: after "both"
    // The display is that of the first target.
    EXPECT_EQ(display(3), display(0));
}

TEST_F(ParameterTable, UnknownIdsAlertOnceWhenTheTableIsReadAndTheOthersStillWork) {
    const auto shown = load(R"([
        {"id":"levelA","m":{"t":"A","p":3}},
        {"id":"levelB","m":{"t":"B","p":3}},
        {"M":["levelA","ghost","levelB"]}
    ])");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Error looking up parameter");
    EXPECT_EQ(shown[0].message, "ghost");

    alerts->clear();
    set(2, 0.7f);
    EXPECT_FLOAT_EQ(level(*a), 0.7f);
    EXPECT_FLOAT_EQ(level(*b), 0.7f);
    EXPECT_EQ(alerts->count(), 0u);

    EXPECT_EQ(table.findParameterById("levelB"), 1);
    EXPECT_EQ(table.findParameterById("ghost"), -1);
    ASSERT_EQ(alerts->count(), 1u);
    EXPECT_EQ(alerts->last().message, "ghost");

    // A later table knows only its own ids.
    ASSERT_TRUE(load(R"([{"id":"other"}])").empty());
    EXPECT_EQ(table.findParameterById("other"), 0);
    EXPECT_EQ(table.findParameterById("levelB"), -1);
}

TEST_F(ParameterTable, MacroCyclesAreDroppedWhenTheTableIsRead) {
    const auto shown = load(R"([
        {"id":"x","M":["y","levelA"]},
        {"id":"y","M":["x"]},
        {"id":"self","M":["self","levelB"]},
        {"id":"levelA","m":{"t":"A","p":3}},
        {"id":"levelB","m":{"t":"B","p":3}}
    ])");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Error loading parameters.json");
    EXPECT_NE(shown[0].message.find("parameter 1 (y): macro target \"x\" leads back to it"), std::string::npos)
        << shown[0].message;
    EXPECT_NE(shown[0].message.find("parameter 2 (self): macro target \"self\" leads back to it"),
              std::string::npos)
        << shown[0].message;

    // What is left of each macro still works, and everything ends: the
    // search starts at "x", so the edge from "y" back to "x" goes.
    EXPECT_TRUE(table.isMacroParam(0));
    EXPECT_FALSE(table.isMacroParam(1));
    set(0, 0.2f);
    EXPECT_FLOAT_EQ(level(*a), 0.2f);
    set(2, 0.9f);
    EXPECT_FLOAT_EQ(level(*b), 0.9f);
    EXPECT_EQ(display(0), "");  // its first target "y" has nothing to show
    EXPECT_EQ(display(2), display(4));
    EXPECT_FLOAT_EQ(table.getDefaultParameterValue(&registry, 0), 0.0f);
    EXPECT_FLOAT_EQ(table.getDefaultParameterValue(&registry, 2), 0.5f);
}

TEST_F(ParameterTable, BrokenEntriesAreRefusedWithOneAlertAndTheRestKept) {
    struct Case {
        const char* entry;
        const char* problem;
        bool mappingKept;  // the refusal is of a key of the parameter, not of its mapping
    };
    const Case cases[] = {
        {R"("nonsense")", "parameter 1: not an object", false},
        {R"({"n":"Bad","m":{"t":"B","p":3.5}})", "parameter 1 (Bad): mapping: \"p\" must be a whole number", false},
        {R"({"m":{"t":"B","p":3,"l":"0"}})", "mapping: \"l\" must be a number", false},
        {R"({"m":{"t":"B","p":-1}})", "\"p\" must not be negative", false},
        {R"({"m":{"t":"B","ml":-2}})", "\"ml\" must be -1", false},
        {R"({"m":{"t":"MOD","ml":0,"p":4}})", "a link property", false},
        {R"({"m":{"t":"B","p":3,"x1":0.8,"x2":0.2}})", "\"x1\" must not be above \"x2\"", false},
        {R"({"m":{"p":3}})", "mapping: no target", false},
        {R"({"m":[{"p":3}]})", "mapping 0: no target", false},
        {R"({"m":[7]})", "mapping 0: not an object", false},
        {R"({"m":{"t":7}})", "\"t\" must be a text or an array", false},
        {R"({"m":"B"})", "\"m\" must be an array or an object", false},
        {R"({"M":"levelA"})", "\"M\" must be an array", false},
        {R"({"M":[3]})", "macro target 0 must be a text", false},
        {R"({"id":5})", "\"id\" must be a text", false},
        {R"({"m":{"t":["B",7],"p":3}})", "target 1 must be a text", true},
        {R"({"m":{"t":"B","p":3},"M":["levelA"]})", "\"M\" is not read next to \"m\"", true},
        {R"({"m":{"t":"B","p":3},"d":1.5})", "\"d\" must not be above 1.0", true},
        {R"({"m":{"t":"B","p":3},"dp":-1,"du":"B"})", "\"dp\" must not be negative", true},
        {R"({"m":{"t":"B","p":3},"r":3})", "\"r\" must be a text", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const auto shown = load(std::string(R"([{"id":"levelA","m":{"t":"A","p":3}},)") + c.entry + "]");
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, "Error loading parameters.json");
        EXPECT_NE(shown[0].message.find(c.problem), std::string::npos) << shown[0].message;
        // The table keeps both parameters and the good one works.
        EXPECT_EQ(table.getNumParameters(), 2);
        b->setParameter(TestModule::kLevel, 0.5f);
        set(0, 0.35f);
        EXPECT_FLOAT_EQ(level(*a), 0.35f);
        // A refused mapping reaches nothing.
        set(1, 0.8f);
        EXPECT_FLOAT_EQ(level(*b), c.mappingKept ? 0.8f : 0.5f);
    }

    // A refused parameter key is read as absent; the mapping stays.
    ASSERT_EQ(load(R"([{"m":{"t":"B","p":3},"d":1.5,"r":3}])").size(), 1u);
    EXPECT_FLOAT_EQ(table.getDefaultParameterValue(&registry, 0), 0.5f);
    EXPECT_FALSE(table.matchesRandomizerGroup(0, "*"));
    set(0, 0.25f);
    EXPECT_FLOAT_EQ(level(*b), 0.25f);

    // Only the first refusals are listed one by one.
    std::string many = "[";
    for (int i = 0; i < 30; ++i) many += std::string(i ? "," : "") + R"({"m":{"t":"A","p":-1}})";
    const auto listed = load(many + "]");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_NE(listed[0].message.find("and 10 more"), std::string::npos);
    EXPECT_EQ(listed[0].message.find("parameter 20:"), std::string::npos);
}

TEST_F(ParameterTable, TextThatIsNoParameterListLeavesTheTableAsItWas) {
    ASSERT_TRUE(load(R"([{"m":{"t":"A","p":3}},{}])").empty());
    set(0, 0.3f);
    const char* const refused[] = {"[{\"m\":\n{\"t\":\"A\",, }]", "", R"({"not":"a list"})", R"({"p":5})", "7"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        const auto shown = load(text);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, "Error loading parameters.json");
        EXPECT_EQ(table.getNumParameters(), 2);
        EXPECT_FLOAT_EQ(table.getParameter(0), 0.3f);
        set(0, 0.6f);
        EXPECT_FLOAT_EQ(level(*a), 0.6f);
        set(0, 0.3f);
    }
    EXPECT_EQ(load(refused[0])[0].message.rfind("syntax error at line 2 near: ", 0), 0u);

    // The object form with "p" is a list.
    ASSERT_TRUE(load(R"({"p":[{"m":{"t":"A","p":4}}],"c":[]})").empty());
    EXPECT_EQ(table.getNumMappings(), 1);
    EXPECT_FLOAT_EQ(table.getParameter(0), 0.0f);
    set(0, 0.9f);
    EXPECT_FLOAT_EQ(a->getParameter(TestModule::kColour), 0.9f);
}

TEST_F(ParameterTable, DefaultsComeFromTheEntryTheMacroTargetOrTheTarget) {
    ASSERT_TRUE(load(R"([
        {"id":"own","m":{"t":"A","p":3},"d":0.8},
        {"id":"module","m":{"t":"A","p":4}},
        {"id":"windowed","m":{"t":"A","p":4,"x1":0.0,"x2":0.5}},
        {"M":["module","own"]},
        {"M":["own"],"d":0.1},
        {"m":{"t":"MOD","ml":0,"p":0}},
        {"m":{"t":"MOD","ml":0,"p":1}},
        {"m":{"t":"MOD","ml":0,"p":2}},
        {"m":{"t":"MOD","ml":0,"p":3,"l":0.0,"h":2.0}},
        {"m":{"t":"nobody","p":3}},
        {"n":"nothing"}
    ])").empty());
    const float expected[] = {0.8f, 0.25f, 0.125f, 0.25f, 0.1f, 1.0f, 0.0f, 1.0f, 0.5f, 0.0f, 0.0f};
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(table.getDefaultParameterValue(&registry, i), expected[i]);
    }
    EXPECT_FLOAT_EQ(table.getDefaultParameterValue(&registry, 11), 0.0f);
    // Setting the default gives the target its own default.
    set(2, table.getDefaultParameterValue(&registry, 2));
    EXPECT_FLOAT_EQ(a->getParameter(TestModule::kColour), 0.25f);
}

TEST_F(ParameterTable, DisplaysAreTheModulesOwnOrAnotherModulesParameter) {
    ASSERT_TRUE(load(R"([
        {"m":{"t":"A","p":3}},
        {"m":{"t":"A","p":3},"du":"B","dp":4},
        {"du":"B","dp":0},
        {"m":{"t":"nobody","p":3}},
        {"m":{"t":"A","p":3},"du":"nobody"}
    ])").empty());
    a->setParameter(TestModule::kLevel, 0.42f);
    b->setParameter(TestModule::kColour, 0.17f);
    EXPECT_EQ(display(0), a->getParameterDisplay(TestModule::kLevel, 0.42f));
    EXPECT_EQ(display(1), b->getParameterDisplay(TestModule::kColour, 0.17f));
    EXPECT_EQ(display(2), b->getParameterDisplay(0, b->getParameter(0)));
    EXPECT_EQ(display(3), "");
    EXPECT_EQ(display(4), "");
    EXPECT_EQ(display(5), "");
    EXPECT_EQ(display(-1), "");
}

TEST_F(ParameterTable, RandomizerGroupsAndIndexesOutsideTheTable) {
    ASSERT_TRUE(load(R"([{"r":"filter"},{"r":""},{},{"r":"Filter"}])").empty());
    EXPECT_TRUE(table.matchesRandomizerGroup(0, "*"));
    EXPECT_TRUE(table.matchesRandomizerGroup(0, "filter"));
    EXPECT_FALSE(table.matchesRandomizerGroup(0, "Filter"));
    EXPECT_FALSE(table.matchesRandomizerGroup(1, "*"));
    EXPECT_FALSE(table.matchesRandomizerGroup(2, "*"));
    EXPECT_TRUE(table.matchesRandomizerGroup(3, "Filter"));
    EXPECT_FALSE(table.matchesRandomizerGroup(3, ""));

    for (int i : {-1, 4, 1000}) {
        SCOPED_TRACE(i);
        set(i, 0.5f);
        EXPECT_FLOAT_EQ(table.getParameter(i), 0.0f);
        EXPECT_FLOAT_EQ(back(i), 0.0f);
        EXPECT_FALSE(table.matchesRandomizerGroup(i, "*"));
        EXPECT_FALSE(table.isMacroParam(i));
        EXPECT_FALSE(table.canModifyOtherParams(i));
        EXPECT_EQ(table.getParameterId(i), "");
        EXPECT_EQ(table.getMapping(i), nullptr);
        table.initParameterFromInstrument(&registry, i);
    }
}

TEST_F(ParameterTable, ApplyingAHostValueAllocatesNothing) {
    ASSERT_TRUE(load(R"([
        {"id":"levels","m":[{"t":"A","p":3,"x1":0.1,"x2":0.9},{"t":"B","p":3}]},
        {"id":"amount","m":{"t":"MOD","ml":1,"p":3}},
        {"id":"enable","m":{"t":"MOD","ml":0,"p":0}},
        {"M":["levels","amount","enable"]}
    ])").empty());
    set(3, 0.1f);  // every row holds its keys once written
    // The test module's voices record what they are told.
    for (TestModule* t : {a.get(), b.get()})
        for (std::size_t v = 0; v < t->capacity(); ++v) t->poolVoice(v).changes.reserve(1000);
    TestSupport::ScopedAllocationCounter allocations;
    for (int k = 0; k < 100; ++k) set(3, 0.01f * static_cast<float>(k));
    EXPECT_EQ(allocations.count(), 0u);
}
