// The module factory: the singleton's life, creation by tag through the
// factory of a kind, the first registration of a tag staying, and the
// product's classes, each created through its own kind only.

#include "src/products/vykEngine/PluginFactory.h"

#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/VykOsc.h"

#include "EffectFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

using Vyk::PluginFactory;

namespace {

// A second class under the tag of EngineTest::TestEffect.
class Impostor : public EngineTest::TestEffect {
public:
    // Shares only the tag with TestEffect. Name, category and flags all differ (0x08 against
    // 0x1e), so a lookup shows which of the two classes was kept.
    static inline const Vyk::VykPluginInfo _pluginInfo{"@TestFx", "Impostor", "Elsewhere", 0x08};
    using TestEffect::TestEffect;
    const Vyk::VykPluginInfo& getPluginInfo() const override { return _pluginInfo; }
};

// Compares what the factories hold with a table of expected records. The walk goes over the
// registered entries and looks each up in the table, so a class registered without a row there
// fails. Rows without a class are caught by the comparison of the tag sets instead.
class ModuleFactory : public ::testing::Test {
protected:
    // Every singleton goes before and after: each test starts with empty
    // global factories.
    void SetUp() override { Corvane::Housekeeper::cleanup(); }
    void TearDown() override { Corvane::Housekeeper::cleanup(); }

    // The tags registered with one kind.
    template <class Factory>
    static std::set<std::string> tags() {
        std::set<std::string> result;
        for (const auto& entry : Factory::FactoryType::instance().entries()) result.insert(entry.first);
        return result;
    }

    Corvane::InternalPluginRegistry registry;

    // What each module class's record must hold, written out here (not read
    // from the classes): tag, name, category, flags.
    struct Record {
        const char* tag;
        const char* name;
        const char* category;
        std::uint64_t flags;
    };
    // Returns a row of a static table, which stays valid after the call, or null for a tag that
    // has no row; the caller must check before reading it.
    static const Record* expectedRecord(const std::string& tag) {
        static const Record records[] = {
            {"@Sampler", "Sampler", "", 0x0a},
            {"@Anlg", "Analog Osc", "", 0x0a},
            {"@SAnlg", "Analog Osc (Simple)", "", 0x0a},
            {"@BusSend", "Bus Send", "Routing", 0x3a},
            {"@Pan", "Pan", "Utility", 0x3e},
            {"@Phaser", "Phaser", "Effects", 0x1e},
            {"@Delay", "Stereo Delay", "Effects", 0x11e},
            {"@ModDelay", "Modulated Delay", "Effects", 0x1e},
            {"@SVF", "2-pole multi", "Filters", 0x1e},
            {"@SVF2", "4-pole multi", "Filters", 0x3e},
            {"@BOBF", "Driven Low Pass", "Filters", 0x1e},
            {"@DIOD", "Diode Low Pass", "Filters", 0x1e},
            {"@ParallelChain", "FX Group", "Routing", 0x5e},
            {"@Wah", "Wah", "Filters", 0x1e},
            {"@3BEQ", "3-band EQ", "EQ", 0x1e},
            {"@MBEQ", "Multi-band EQ", "EQ", 0x1e},
            {"@Convolver", "Convolver", "Reverb", 0x1e},
            {"lRAND", "Random", "Math", 0x1e},
            {"lLFO", "LFO", "LFOs", 0x1e},
            {"lFSLFO", "Fast Sine LFO", "LFOs", 0x1e},
            {"@ADSR", "Envelope", "Envelopes", 0x1e},
            {"@Ramp", "Ramp", "Envelopes", 0x1e},
            {"nVel", "Velocity", "MIDI", 0x4a},
            {"nOffVel", "Release Velocity", "MIDI", 0x0a},
            {"nCnt", "Note Count", "MIDI", 0x16},
            {"nCC", "MIDI CC", "MIDI", 0x5e},
            {"nAft", "Aftertouch", "MIDI", 0x5e},
            {"nPos", "Note Number", "MIDI", 0x4a},
            {"lMAC", "Macro", "Utility", 0x1e},
            {"@SMO", "Smoother", "Utility", 0x1e},
        };
        // The tag is a std::string, so == compares characters, not addresses, and case counts.
        for (const Record& record : records)
            if (tag == record.tag) return &record;
        return nullptr;
    }

    template <class Kind>
    void expectCreatedByTag() {
        // A kind with no entries passes without a single check, so the caller compares the tag
        // sets first.
        for (const auto& entry : Kind::FactoryType::instance().entries()) {
            const std::string& tag = entry.first;
            std::unique_ptr<Vyk::VykPlugin> module(Kind::instance().createPlugin(&registry, tag, "m-" + tag));
            // A failed ASSERT returns from this helper only: the remaining tags of this kind are
            // skipped, but the test goes on with the next kind.
            ASSERT_NE(module, nullptr) << tag;
            EXPECT_EQ(entry.second.info.tag, tag);
            EXPECT_EQ(module->getPath(), tag);
            const Record* expected = expectedRecord(tag);
            ASSERT_NE(expected, nullptr) << tag << " is not a module class of the product";
            EXPECT_EQ(module->getName(), expected->name) << tag;
            EXPECT_EQ(module->getPluginInfo().category, expected->category) << tag;
            EXPECT_EQ(module->getPluginInfo().flags, expected->flags) << tag;
            // The factory holds the class's own record.
            EXPECT_EQ(entry.second.info.name, expected->name) << tag;
            EXPECT_EQ(entry.second.info.flags, expected->flags) << tag;
            // The checked module goes first, so that no two modules of a tag exist at the same
            // time.
            module.reset();
            // Counts the kinds that create the tag. For "@Pan" the oscillators give null, the
            // effects one module and the modulators null, which makes 1. The creation above
            // already went through Kind, so a count of 1 means that no other kind knows the tag.
            int others = 0;
            if (Vyk::VykPlugin* o = PluginFactory::Oscillators::instance().createPlugin(&registry, tag, "o-" + tag)) {
                ++others;
                // createPlugin hands over ownership, so each module made just for the count is
                // deleted here.
                delete o;
            }
            if (Vyk::VykPlugin* e = PluginFactory::Effects::instance().createPlugin(&registry, tag, "e-" + tag)) {
                ++others;
                delete e;
            }
            if (Vyk::VykPlugin* m = PluginFactory::Modulators::instance().createPlugin(&registry, tag, "d-" + tag)) {
                ++others;
                delete m;
            }
            EXPECT_EQ(others, 1) << tag << " is created by its own kind only";
        }
    }
};

}  // namespace

TEST_F(ModuleFactory, IsCreatedOnRequestAndGoesWithTheOtherSingletons) {
    // With true, getInstancePtr only looks: the pointer it leads to stays null until something
    // builds the factory. With false it builds the factory itself, as the last line of the test
    // relies on.
    EXPECT_EQ(*PluginFactory::getInstancePtr(true), nullptr);
    PluginFactory* factory = &PluginFactory::instance();
    EXPECT_EQ(*PluginFactory::getInstancePtr(true), factory);
    EXPECT_EQ(&PluginFactory::instance(), factory);

    // From here on the pointer in factory dangles; it must not be compared or used again.
    Corvane::Housekeeper::cleanup();
    EXPECT_EQ(*PluginFactory::getInstancePtr(true), nullptr);
    // A later instance builds it, and the global factories, anew.
    EXPECT_NE(*PluginFactory::getInstancePtr(false), nullptr);
}

TEST_F(ModuleFactory, CreatesARegisteredClassByItsTagInItsKindOnly) {
    PluginFactory::registerModule<Vyk::VykEffect, EngineTest::TestEffect>();

    std::unique_ptr<Vyk::VykEffect> fx(PluginFactory::Effects::instance().createPlugin(&registry, "@TestFx", "a1"));
    ASSERT_NE(fx, nullptr);
    EXPECT_NE(dynamic_cast<EngineTest::TestEffect*>(fx.get()), nullptr);
    EXPECT_EQ(fx->getUID(), "a1");
    // Creation also enters the module in the registry under its UID, with no separate call.
    EXPECT_EQ(registry.find("a1"), fx.get());
    EXPECT_EQ(fx->getPath(), "@TestFx");

    const auto& entry = PluginFactory::Effects::FactoryType::instance().find("@TestFx");
    EXPECT_EQ(entry.info.name, "Test effect");
    EXPECT_EQ(entry.info.category, "Tests");
    EXPECT_EQ(entry.info.flags, 0x1eu);

    // Unknown tags, and the tag through another kind's factory, create nothing.
    EXPECT_EQ(PluginFactory::Effects::instance().createPlugin(&registry, "@testfx", "a2"), nullptr);
    // Here the tag is a registered one, but each kind keeps its own entries. The lookup before
    // this one differs from the registered tag only in case, so tags are case-sensitive.
    EXPECT_EQ(PluginFactory::Modulators::instance().createPlugin(&registry, "@TestFx", "a3"), nullptr);
    EXPECT_EQ(PluginFactory::Oscillators::instance().createPlugin(&registry, "@TestFx", "a4"), nullptr);
}

TEST_F(ModuleFactory, TheFirstClassRegisteredUnderATagStays) {
    PluginFactory::registerModule<Vyk::VykEffect, EngineTest::TestEffect>();
    PluginFactory::registerModule<Vyk::VykEffect, Impostor>();
    // Registers the first class once more after the impostor, to show that neither a different nor
    // a repeated class disturbs the entry.
    PluginFactory::registerModule<Vyk::VykEffect, EngineTest::TestEffect>();

    // The set holds this one tag because PluginFactory::instance() is not called in this test, so
    // the product's classes are not registered.
    EXPECT_EQ(tags<PluginFactory::Effects>(), std::set<std::string>{"@TestFx"});
    std::unique_ptr<Vyk::VykEffect> fx(PluginFactory::Effects::instance().createPlugin(&registry, "@TestFx", "b1"));
    ASSERT_NE(fx, nullptr);
    // The cast has to ask for Impostor. It derives from TestEffect, so a cast to TestEffect would
    // succeed for either class and prove nothing.
    EXPECT_EQ(dynamic_cast<Impostor*>(fx.get()), nullptr);
    EXPECT_EQ(PluginFactory::Effects::FactoryType::instance().find("@TestFx").info.name, "Test effect");
}

TEST_F(ModuleFactory, RegisteredClassesAreWhatTheirRecordsSay) {
    // Building the factory registers the product's classes; SetUp has just emptied the global
    // factories, so without this call every set below would be empty.
    PluginFactory::instance();
    // Tags are unique across the kinds.
    std::set<std::string> all;
    std::size_t count = 0;
    for (const auto& kind : {tags<PluginFactory::Oscillators>(), tags<PluginFactory::Effects>(),
                             tags<PluginFactory::Modulators>()}) {
        // A tag used by two kinds enters the set once but is counted twice, so the totals would
        // differ. With the sets expected below it is 3 + 14 + 13 = 30 on both sides.
        all.insert(kind.begin(), kind.end());
        count += kind.size();
    }
    EXPECT_EQ(all.size(), count);
    // No MIDI player class is creatable.
    EXPECT_TRUE(tags<PluginFactory::MidiPlayers>().empty());

    // The product's classes, each in its own kind.
    EXPECT_EQ(tags<PluginFactory::Oscillators>(), (std::set<std::string>{"@Anlg", "@SAnlg", "@Sampler"}));
    EXPECT_EQ(tags<PluginFactory::Effects>(),
              (std::set<std::string>{"@BusSend", "@SVF", "@SVF2", "@BOBF", "@DIOD", "@Pan", "@MBEQ", "@3BEQ", "@Wah",
                                     "@Delay", "@ModDelay", "@Phaser", "@Convolver", "@ParallelChain"}));
    EXPECT_EQ(tags<PluginFactory::Modulators>(),
              (std::set<std::string>{"lRAND", "lLFO", "lFSLFO", "@ADSR", "@Ramp", "nVel", "nOffVel", "nCnt", "nCC",
                                     "nAft", "nPos", "lMAC", "@SMO"}));

    // Every class is created by its tag through its own kind only, reports
    // the tag as its path and carries the record it was registered with.
    expectCreatedByTag<PluginFactory::Oscillators>();
    expectCreatedByTag<PluginFactory::Effects>();
    expectCreatedByTag<PluginFactory::Modulators>();
}

TEST_F(ModuleFactory, StructuralClassesCarryTheirOwnRecords) {
    // These tags are in none of the kinds' sets, so the walk by tag never reaches their records
    // and they are read straight from the classes.
    const struct {
        const Vyk::VykPluginInfo& info;
        const char* tag;
        const char* name;
        std::uint64_t flags;
    } records[] = {
        {Vyk::VykInstrument::_pluginInfo, "@VykInstrument", ".VykInstrument", 0x01},
        {Vyk::VykLayer::_pluginInfo, "@Layer", "Layer", 0x00},
        {Vyk::VykLayer::LayerGlobalOscParameters::_pluginInfo, "@LayerGlobalOscParameters", "GlobalOsc", 0x0a},
    };
    for (const auto& r : records) {
        EXPECT_EQ(r.info.tag, r.tag);
        // The tag is added to the message because every row runs through the same lines.
        EXPECT_EQ(r.info.name, r.name) << r.tag;
        EXPECT_EQ(r.info.category, "") << r.tag;
        EXPECT_EQ(r.info.flags, r.flags) << r.tag;
    }
}
