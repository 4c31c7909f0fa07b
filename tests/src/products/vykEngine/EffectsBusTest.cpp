// One effect bus: its input buffers on the hub's block size, clearing per
// piece, its effects on the input and the mix into the output, and its JSON
// forms with the enabled flag.

#include "src/products/vykEngine/EffectsBus.h"

#include "BusTestFixture.h"

#include <gtest/gtest.h>

using EngineTest::Stereo;

namespace {

class EffectsBusTest : public EngineTest::BusTestFixture {
protected:
    Vyk::EffectsBus* bus() { return buses.getBus(0); }
    void SetUp() override {
        BusTestFixture::SetUp();
        addBus();
    }
    // Fills the first `frames` samples of the bus input with `value`, the
    // way sends do (the silence counts are left alone).
    void send(float value, int frames) {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i) bus()->getBuffers().channels[ch][i] += value;
    }
};

}  // namespace

TEST_F(EffectsBusTest, InputFollowsTheHubsBlockSizeWhileStarted) {
    Vyk::EffectsBus* b = bus();
    EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(b->getIndex(), 0u);
    EXPECT_EQ(b->getOwner(), nullptr);
    EXPECT_GE(b->getBuffers().capacity, static_cast<int>(kBlockSize));
    const unsigned bigger = 1024;
    hub.blockSizeChanged.notify(this, bigger);
    EXPECT_GE(b->getBuffers().capacity, 1024);
    b->stop();
    EXPECT_EQ(b->getEvents(), nullptr);
    const unsigned huge = 8192;
    hub.blockSizeChanged.notify(this, huge);
    EXPECT_LT(b->getBuffers().capacity, 8192);
}

TEST_F(EffectsBusTest, EachPieceStartsFromSilenceWhatEverTheSendsLeft) {
    bus()->beginPiece(64);
    send(0.5f, 64);
    bus()->beginPiece(32);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(busInput(bus(), i), 0.0f) << i;
    EXPECT_EQ(busInput(bus(), 40), 0.5f);  // beyond the piece: untouched
    EXPECT_EQ(bus()->getBuffers().silentFrames[0], 32u);
}

TEST_F(EffectsBusTest, EffectsProcessTheSummedInputWhichJoinsTheOutput) {
    bus()->addPlugin("@TestScale", "");
    bus()->beginPiece(64);
    send(0.25f, 64);
    send(0.125f, 64);
    Stereo output(128, 1.0f);
    // Mixed when an effect ran, even into a silent output.
    EXPECT_TRUE(bus()->renderInto(output.channels(), 32, 64, true));
    for (int i = 0; i < 128; ++i) {
        const float expected = (i >= 32 && i < 96) ? 1.0f + 2.0f * 0.375f : 1.0f;
        ASSERT_FLOAT_EQ(output.left[static_cast<std::size_t>(i)], expected) << i;
        ASSERT_FLOAT_EQ(output.right[static_cast<std::size_t>(i)], expected) << i;
    }
    EXPECT_EQ(bus()->getBuffers().silentFrames[0], 0u);
}

TEST_F(EffectsBusTest, WithoutActiveEffectsTheSumJoinsOnlyAnOutputThatHoldsSound) {
    Vyk::VykEffect* effect = bus()->addPlugin("@TestScale", "");
    effect->setParameter(0, 0.0f);
    bus()->beginPiece(64);
    send(0.25f, 64);
    Stereo output(64, 0.0f);
    EXPECT_FALSE(bus()->renderInto(output.channels(), 0, 64, true));
    EXPECT_EQ(output.left[10], 0.0f);
    EXPECT_TRUE(bus()->renderInto(output.channels(), 0, 64, false));
    EXPECT_FLOAT_EQ(output.left[10], 0.25f);  // the bypassed effect left it as it was
}

TEST_F(EffectsBusTest, StateCarriesTheEnabledFlag) {
    bus()->addPlugin("@TestScale", "");
    bus()->addPlugin("@TestOffset", "");
    picojson::value state;
    bus()->getState(state);
    EXPECT_TRUE(Corvane::Json::sanitycheck<bool>(state, "e"));
    EXPECT_TRUE(state.get("e").get<bool>());
    ASSERT_TRUE(Corvane::Json::sanitycheck<picojson::array>(state, "a"));

    Corvane::InternalPluginRegistry otherRegistry;
    Vyk::EffectsBus copy(&otherRegistry, 3);
    picojson::value disabled = state;
    Corvane::Json::set(disabled, "e", false);
    ASSERT_TRUE(copy.setState(disabled));
    EXPECT_FALSE(copy.isEnabled());
    EXPECT_EQ(copy.getNumPlugins(), 2u);
    picojson::value written;
    copy.getState(written);
    EXPECT_FALSE(written.get("e").get<bool>());

    // Refused: nothing changes, the flag included.
    picojson::value broken = Corvane::Json::emptyObject();
    Corvane::Json::set(broken, "e", true);
    EXPECT_FALSE(copy.setState(broken));
    EXPECT_FALSE(copy.isEnabled());
    EXPECT_EQ(copy.getNumPlugins(), 2u);

    // Older presets: a bare array gives an enabled bus; "e" of another type
    // counts as missing.
    copy.clearPlugins(true, 0);
    ASSERT_TRUE(copy.setState(state.get("a")));
    EXPECT_TRUE(copy.isEnabled());
    EXPECT_EQ(copy.getNumPlugins(), 2u);
    copy.setEnabled(false);
    copy.clearPlugins(true, 0);
    Corvane::Json::set(disabled, "e", 0L);
    ASSERT_TRUE(copy.setState(disabled));
    EXPECT_TRUE(copy.isEnabled());
    copy.clearPlugins(true, 0);
}
