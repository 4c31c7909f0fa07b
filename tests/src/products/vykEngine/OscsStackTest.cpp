// The oscillator rack: creation by type tag through the oscillator factory,
// at level 0, started on the rack's hub; unknown tags; the rack's state
// rebuilds its oscillators with their settings.

#include "src/products/vykEngine/OscsStack.h"

#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/oscs/AnalogOsc.h"
#include "src/products/vykEngine/oscs/SimpleAnalogOsc.h"

#include "InstantUidClock.h"
#include "support/TestPluginHost.h"
#include "support/UiThreadFixture.h"

#include <gtest/gtest.h>

using Vyk::Osc::AnalogOsc;
using Vyk::Osc::SimpleAnalogOsc;

// Runs each test on one rack, started on a hub with a 48000 Hz host behind it. The rack is
// declared last, so it is destroyed before the registry and the hub it was given.
class OscsStackTest : public TestSupport::UiThreadTest {
protected:
    void SetUp() override {
        UiThreadTest::SetUp();
        // Both tags must be in the oscillator factory before addPlugin looks them up. Registering
        // a tag again leaves the first class in place, so repeating this for each test changes
        // nothing.
        Vyk::PluginFactory::registerModule<Vyk::VykOsc, AnalogOsc>();
        Vyk::PluginFactory::registerModule<Vyk::VykOsc, SimpleAnalogOsc>();
        stack.start(&hub);
    }
    void TearDown() override {
        // The modules stop and go while the hub and the UI thread fixture still exist.
        stack.stop();
        stack.clearPlugins(true, 0);
        UiThreadTest::TearDown();
    }

    EngineTest::InstantUidClock clock;
    TestSupport::TestPluginHost host{48000.0f, 256};
    Vyk::PluginEvents hub{host.plugin()};
    Corvane::InternalPluginRegistry registry;
    Vyk::OscsStack stack{&registry, nullptr};
};

TEST_F(OscsStackTest, CreatesOscillatorsByTagStartedAtLevelZero) {
    // The refused tags also leave nothing behind: the count at the end is 2, not 4.
    EXPECT_EQ(stack.addPlugin("@NoSuchOsc", ""), nullptr);
    EXPECT_EQ(stack.addPlugin("@Delay", ""), nullptr);  // not an oscillator
    Vyk::VykOsc* analog = stack.addPlugin("@Anlg", "");
    Vyk::VykOsc* simple = stack.addPlugin("@SAnlg", "s1");
    ASSERT_NE(analog, nullptr);
    ASSERT_NE(simple, nullptr);
    EXPECT_NE(dynamic_cast<AnalogOsc*>(analog), nullptr);
    EXPECT_NE(dynamic_cast<SimpleAnalogOsc*>(simple), nullptr);
    EXPECT_EQ(simple->getUID(), "s1");
    EXPECT_EQ(analog->getEvents(), &hub);
    EXPECT_EQ(analog->getProcessingLevel(), Vyk::kPerVoiceLevel);
    EXPECT_EQ(analog->getSampleRate(), 48000.0f);
    EXPECT_EQ(analog->getInstanceName(), "Analog Osc");
    EXPECT_EQ(stack.findPluginByPath("@SAnlg"), simple);
    EXPECT_EQ(stack.getNumPlugins(), 2u);
}

TEST_F(OscsStackTest, StateRebuildsTheOscillatorsWithTheirSettings) {
    Vyk::VykOsc* analog = stack.addPlugin("@Anlg", "a");
    stack.addPlugin("@SAnlg", "b");
    analog->setParameter(AnalogOsc::kShapeParameter, 0.25f);
    // This flag lives in the settings object, not in a parameter, so the copy shows that the state
    // carries both.
    static_cast<AnalogOsc*>(analog)->getAnalogSettings().hiq = true;
    const std::string text = stack.getState();

    // With a registry of its own, the second rack can hold "a" and "b" while the first still does.
    Corvane::InternalPluginRegistry otherRegistry;
    Vyk::OscsStack other{&otherRegistry, nullptr};
    other.start(&hub);
    ASSERT_TRUE(other.setState(text));
    ASSERT_EQ(other.getNumPlugins(), 2u);
    auto* copy = dynamic_cast<AnalogOsc*>(other.findPluginByUID("a"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getParameter(AnalogOsc::kShapeParameter), 0.25f);
    EXPECT_TRUE(copy->useHiQuality());
    EXPECT_NE(dynamic_cast<SimpleAnalogOsc*>(other.findPluginByUID("b")), nullptr);
    EXPECT_EQ(other.getState(), text);
    // TearDown only handles the fixture's rack, so this one is stopped and emptied by hand before
    // its registry goes.
    other.stop();
    other.clearPlugins(true, 0);
}
