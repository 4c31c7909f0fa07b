// The module factory: the singleton's life, creation by tag through the
// factory of a kind, the first registration of a tag staying, and the
// product's classes, each created through its own kind only.

#include "src/products/vykEngine/PluginFactory.h"

#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/VykOsc.h"

#include "EffectFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

using Vyk::PluginFactory;

namespace {

// A second class under the tag of EngineTest::TestEffect.
class Impostor : public EngineTest::TestEffect {
public:
    static inline const Vyk::VykPluginInfo _pluginInfo{"@TestFx", "Impostor", "Elsewhere", 0x08};
    using TestEffect::TestEffect;
    const Vyk::VykPluginInfo& getPluginInfo() const override { return _pluginInfo; }
};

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

    template <class Kind>
    void expectCreatedByTag() {
        for (const auto& entry : Kind::FactoryType::instance().entries()) {
            const std::string& tag = entry.first;
            std::unique_ptr<Vyk::VykPlugin> module(Kind::instance().createPlugin(&registry, tag, "m-" + tag));
            ASSERT_NE(module, nullptr) << tag;
            EXPECT_EQ(entry.second.info.tag, tag);
            EXPECT_EQ(module->getPath(), tag);
            EXPECT_EQ(module->getName(), entry.second.info.name) << tag;
            EXPECT_EQ(module->getPluginInfo().category, entry.second.info.category) << tag;
            EXPECT_EQ(module->getPluginInfo().flags, entry.second.info.flags) << tag;
            module.reset();
            int others = 0;
            if (Vyk::VykPlugin* o = PluginFactory::Oscillators::instance().createPlugin(&registry, tag, "o-" + tag)) {
                ++others;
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
    EXPECT_EQ(*PluginFactory::getInstancePtr(true), nullptr);
    PluginFactory* factory = &PluginFactory::instance();
    EXPECT_EQ(*PluginFactory::getInstancePtr(true), factory);
    EXPECT_EQ(&PluginFactory::instance(), factory);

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
    EXPECT_EQ(registry.find("a1"), fx.get());
    EXPECT_EQ(fx->getPath(), "@TestFx");

    const auto& entry = PluginFactory::Effects::FactoryType::instance().find("@TestFx");
    EXPECT_EQ(entry.info.name, "Test effect");
    EXPECT_EQ(entry.info.category, "Tests");
    EXPECT_EQ(entry.info.flags, 0x1eu);

    // Unknown tags, and the tag through another kind's factory, create nothing.
    EXPECT_EQ(PluginFactory::Effects::instance().createPlugin(&registry, "@testfx", "a2"), nullptr);
    EXPECT_EQ(PluginFactory::Modulators::instance().createPlugin(&registry, "@TestFx", "a3"), nullptr);
    EXPECT_EQ(PluginFactory::Oscillators::instance().createPlugin(&registry, "@TestFx", "a4"), nullptr);
}

TEST_F(ModuleFactory, TheFirstClassRegisteredUnderATagStays) {
    PluginFactory::registerModule<Vyk::VykEffect, EngineTest::TestEffect>();
    PluginFactory::registerModule<Vyk::VykEffect, Impostor>();
    PluginFactory::registerModule<Vyk::VykEffect, EngineTest::TestEffect>();

    EXPECT_EQ(tags<PluginFactory::Effects>(), std::set<std::string>{"@TestFx"});
    std::unique_ptr<Vyk::VykEffect> fx(PluginFactory::Effects::instance().createPlugin(&registry, "@TestFx", "b1"));
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(dynamic_cast<Impostor*>(fx.get()), nullptr);
    EXPECT_EQ(PluginFactory::Effects::FactoryType::instance().find("@TestFx").info.name, "Test effect");
}

TEST_F(ModuleFactory, RegisteredClassesAreWhatTheirRecordsSay) {
    PluginFactory::instance();
    // Tags are unique across the kinds.
    std::set<std::string> all;
    std::size_t count = 0;
    for (const auto& kind : {tags<PluginFactory::Oscillators>(), tags<PluginFactory::Effects>(),
                             tags<PluginFactory::Modulators>()}) {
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
