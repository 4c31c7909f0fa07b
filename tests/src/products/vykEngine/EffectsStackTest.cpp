// The effect stack: effects made by type tag and started on the stack's hub,
// processing in place in stack order, bypassed effects skipped, MIDI and
// ticks handed on, and its JSON forms.

#include "src/products/vykEngine/EffectsStack.h"

#include "src/products/vykEngine/PluginEvents.h"
#include "InstantUidClock.h"
#include "TestEffects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using EngineTest::TestOffset;
using EngineTest::TestScale;

namespace {

// Each test gets a stack already started on a hub that has no plug-in behind it, so an effect
// added in a test is started as it is made.
class EffectsStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineTest::registerTestEffects();
        stack.start(&hub);
    }
    void TearDown() override {
        // The stack leaves the hub before its effects are cleared. Both steps run while the
        // fixture's members still exist, since those are destroyed only after TearDown.
        stack.stop();
        stack.clearPlugins(true, 0);
    }

    // Two channels of `frames` samples, each `value`.
    struct Buffer {
        Buffer(int frames, float value)
            : left(static_cast<std::size_t>(frames), value), right(static_cast<std::size_t>(frames), value) {}
        // The pointers are set again on each call, so they always refer to this object's own
        // vectors, even after a copy. The returned array is a member and is valid only while the
        // Buffer lives.
        float** channels() {
            pointers[0] = left.data();
            pointers[1] = right.data();
            return pointers;
        }
        std::vector<float> left, right;
        float* pointers[2] = {nullptr, nullptr};
    };

    // The order of these members matters: the clock is installed before any effect is made, and
    // the stack, which holds the registry's address, is built last and destroyed first.
    EngineTest::InstantUidClock clock;
    Corvane::InternalPluginRegistry registry;
    Vyk::PluginEvents hub{nullptr};
    Vyk::EffectsStack stack{&registry, nullptr};
};

}  // namespace

TEST_F(EffectsStackTest, CreatesKnownKindsAtTheirDefaultLevelStartedOnTheHub) {
    EXPECT_EQ(stack.addPlugin("@NoSuchEffect", ""), nullptr);
    Vyk::VykEffect* effect = stack.addPlugin("@TestScale", "");
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->getEvents(), &hub);
    EXPECT_EQ(effect->getProcessingLevel(), Vyk::kPreFaderLevel);
    ASSERT_NE(effect->getVoiceManager(), nullptr);
    // One voice plays from the start, although no note was sent.
    EXPECT_EQ(effect->getVoiceManager()->getNumPlayingVoices(), 1);

    // A stopped stack makes effects that wait for its start.
    Vyk::EffectsStack idle(&registry, nullptr);
    Vyk::VykEffect* waiting = idle.addPlugin("@TestOffset", "");
    ASSERT_NE(waiting, nullptr);
    EXPECT_FALSE(waiting->isStarted());
    // Starting the stack also reaches effects added earlier, and stopping it stops them again.
    idle.start(&hub);
    EXPECT_TRUE(waiting->isStarted());
    idle.stop();
    EXPECT_FALSE(waiting->isStarted());
    EXPECT_EQ(idle.getEvents(), nullptr);
    idle.clearPlugins(true, 0);
}

TEST_F(EffectsStackTest, EffectsProcessInPlaceInStackOrder) {
    struct Case {
        std::vector<std::string> order;
        float expected;
    };
    // 0.25 through "+1" then "x2" is 2.5; the other way round 1.5.
    const Case cases[] = {{{"@TestOffset", "@TestScale"}, 2.5f},
                          {{"@TestScale", "@TestOffset"}, 1.5f},
                          {{}, 0.25f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order.size() ? c.order[0] : "empty");
        // The cases share the fixture's stack, so the effects of the previous case must go first.
        stack.clearPlugins(true, 0);
        for (const std::string& tag : c.order) ASSERT_NE(stack.addPlugin(tag, ""), nullptr);
        Buffer buffer(96, 0.25f);
        // The arguments are a start frame and a length: 16 and 64 cover samples 16 to 79, and both
        // margins must keep 0.25. The result counts the effects that ran, 0 for an empty stack.
        EXPECT_EQ(stack.renderInPlace(buffer.channels(), 16, 64), static_cast<int>(c.order.size()));
        for (int i = 0; i < 96; ++i) {
            const float expected = (i >= 16 && i < 80) ? c.expected : 0.25f;
            ASSERT_FLOAT_EQ(buffer.left[static_cast<std::size_t>(i)], expected) << i;
            ASSERT_FLOAT_EQ(buffer.right[static_cast<std::size_t>(i)], expected) << i;
        }
    }
}

TEST_F(EffectsStackTest, BypassedEffectsAreSkippedButStillTicked) {
    auto* offset = static_cast<TestOffset*>(stack.addPlugin("@TestOffset", ""));
    auto* scale = static_cast<TestScale*>(stack.addPlugin("@TestScale", ""));
    offset->setParameter(0, 0.0f);  // "Bypass" 0 bypasses
    ASSERT_TRUE(offset->isBypassed());

    Buffer buffer(32, 0.25f);
    // Only the scale runs, so the count is 1 and 0.25 x 2 gives 0.5.
    EXPECT_EQ(stack.renderInPlace(buffer.channels(), 0, 32), 1);
    EXPECT_FLOAT_EQ(buffer.left[0], 0.5f);

    // A control change, controller 1 with value 64. The cast is needed because 0xB0 does not fit a
    // signed char, and braces refuse narrowing.
    char controller[4] = {static_cast<char>(0xB0), 1, 64, 0};
    stack.handleEvent(controller);
    EXPECT_EQ(offset->controllers, 0);
    EXPECT_EQ(scale->controllers, 1);
    stack.krateProcessing();
    EXPECT_EQ(offset->ticks, 1);
    EXPECT_EQ(scale->ticks, 1);

    offset->setParameter(0, 1.0f);
    Buffer again(32, 0.25f);
    EXPECT_EQ(stack.renderInPlace(again.channels(), 0, 32), 2);
    EXPECT_FLOAT_EQ(again.left[0], 2.5f);
}

TEST_F(EffectsStackTest, StateIsAnObjectWithTheEffectArray) {
    Vyk::VykEffect* scale = stack.addPlugin("@TestScale", "");
    stack.addPlugin("@TestOffset", "");
    // A value other than the default shows that parameters are restored: if it were lost, the
    // factor would be 2 and the render below would give 2.0, not 1.5.
    scale->setParameter(TestScale::kAmount, 0.25f);
    picojson::value state;
    stack.getState(state);
    ASSERT_TRUE(state.is<picojson::object>());
    ASSERT_EQ(state.get<picojson::object>().size(), 1u);
    ASSERT_TRUE(Corvane::Json::sanitycheck<picojson::array>(state, "a"));
    ASSERT_EQ(state.get("a").get<picojson::array>().size(), 2u);

    // The copy's effects register apart from the originals, which are still alive in the fixture's
    // registry.
    Corvane::InternalPluginRegistry otherRegistry;
    Vyk::EffectsStack copy(&otherRegistry, nullptr);
    copy.start(&hub);
    ASSERT_TRUE(copy.setState(state));
    picojson::value again;
    copy.getState(again);
    EXPECT_EQ(Corvane::Json::serialize(again), Corvane::Json::serialize(state));
    Buffer buffer(8, 0.5f);
    copy.renderInPlace(buffer.channels(), 0, 8);
    EXPECT_FLOAT_EQ(buffer.left[0], 0.5f * 1.0f + 1.0f);  // x(4 x 0.25), then +1

    // Older presets: the bare array.
    Vyk::EffectsStack legacy(&otherRegistry, nullptr);
    ASSERT_TRUE(legacy.setState(picojson::value(picojson::array{})));
    EXPECT_EQ(legacy.getNumPlugins(), 0u);
    // Cleared first, so that the two effects counted next can only come from the bare array.
    copy.clearPlugins(true, 0);
    ASSERT_TRUE(copy.setState(state.get("a")));
    EXPECT_EQ(copy.getNumPlugins(), 2u);

    // Refused: the effects stay.
    picojson::value noList = Corvane::Json::emptyObject();
    // Three refusals: an object without "a", an "a" that is not an array, and a value that is
    // neither object nor array.
    EXPECT_FALSE(copy.setState(noList));
    Corvane::Json::set(noList, "a", std::string("not a list"));
    EXPECT_FALSE(copy.setState(noList));
    EXPECT_FALSE(copy.setState(picojson::value(3.0)));
    EXPECT_EQ(copy.getNumPlugins(), 2u);
    copy.stop();
    copy.clearPlugins(true, 0);
}
