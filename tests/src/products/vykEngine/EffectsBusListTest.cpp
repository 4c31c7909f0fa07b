// The instrument's effect buses: adding buses and bus effects, the render
// road's bus steps with sends from a layer, removal of a bus by the hub's
// request (sends react first, the rest renumber) and of a bus effect.

#include "src/products/vykEngine/EffectsBusList.h"

#include "BusTestFixture.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <Poco/PriorityDelegate.h>

#include <cmath>
#include <string>

using EngineTest::Stereo;

namespace {

// The alias gives these tests their own suite name. The hub, buses, layer and helpers such as
// addBus, addSend and renderPiece come from the base fixture.
class EffectsBusListTest : public EngineTest::BusTestFixture {};

// The instrument's two hub handlers, as far as buses go: bus removal after
// the sends (priority 10), module removal from the layer or a bus (200).
struct InstrumentHandlers {
    // Subscribes on construction and unsubscribes on destruction, so a test that declares one as a
    // local gets live handlers until its scope ends.
    InstrumentHandlers(Vyk::PluginEvents& hub, Vyk::EffectsBusList& buses, Vyk::EffectsStack& layer)
        : hub(hub), buses(buses), layer(layer) {
        hub.removeBusRequested += Poco::priorityDelegate(this, &InstrumentHandlers::onRemoveBus, 10);
        hub.removePluginRequested += Poco::priorityDelegate(this, &InstrumentHandlers::onRemovePlugin, 200);
    }
    ~InstrumentHandlers() {
        // Poco finds the delegate to remove by object, method and priority, so these values must
        // match the ones used to subscribe.
        hub.removeBusRequested -= Poco::priorityDelegate(this, &InstrumentHandlers::onRemoveBus, 10);
        hub.removePluginRequested -= Poco::priorityDelegate(this, &InstrumentHandlers::onRemovePlugin, 200);
    }
    void onRemoveBus(const void*, const int& index) { buses.removeBus(index); }
    // Logs the uid before trying to remove it, so a request that matches no plug-in is still
    // recorded. The layer is tried first, and the buses are asked only when the layer doesn't have
    // the uid.
    void onRemovePlugin(const void*, const std::string& uid) {
        removed.push_back(uid);
        if (!layer.removePlugin(uid, true)) buses.removePlugin(uid);
    }

    // Held by reference: the hub, buses and layer must outlive this object, because the destructor
    // still uses the hub.
    Vyk::PluginEvents& hub;
    Vyk::EffectsBusList& buses;
    Vyk::EffectsStack& layer;
    std::vector<std::string> removed;
};

}  // namespace

TEST_F(EffectsBusListTest, BusesAreNumberedByPositionAndStartedOnTheHub) {
    EXPECT_EQ(Vyk::EffectsBusList::find(instrument.get()), &buses);
    EXPECT_EQ(Vyk::EffectsBusList::find(nullptr), nullptr);
    for (unsigned i = 0; i < 3; ++i) {
        Vyk::EffectsBus* bus = addBus();
        ASSERT_NE(bus, nullptr);
        EXPECT_EQ(bus->getIndex(), i);
        EXPECT_TRUE(bus->isEnabled());
        EXPECT_EQ(bus->getEvents(), &hub);
        EXPECT_GE(bus->getBuffers().capacity, static_cast<int>(kBlockSize));
    }
    EXPECT_EQ(buses.getNumBuses(), 3u);
    // With three buses the valid indices are 0 to 2. One past the end and a negative index both
    // give null.
    EXPECT_EQ(buses.getBus(3), nullptr);
    EXPECT_EQ(buses.getBus(-1), nullptr);

    // A bus index out of range and an unknown effect tag both give null.
    EXPECT_EQ(buses.addBusEffect(3, "@TestScale"), nullptr);
    EXPECT_EQ(buses.addBusEffect(1, "@NoSuchEffect"), nullptr);
    Vyk::VykEffect* effect = buses.addBusEffect(1, "@TestScale");
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(buses.getBus(1)->findPluginByUID(effect->getUID()), effect);
    EXPECT_EQ(effect->getProcessingLevel(), Vyk::kPreFaderLevel);
    EXPECT_EQ(effect->getCurrentInstrument(), instrument.get());
    EXPECT_EQ(effect->getOwnerLayer(), nullptr);
    EXPECT_TRUE(effect->isStarted());

    // The buses are searched by uid alone, without a bus index. The effect pointer must not be
    // used after this.
    EXPECT_TRUE(buses.removePlugin(effect->getUID()));
    EXPECT_EQ(buses.getBus(1)->getNumPlugins(), 0u);
    EXPECT_FALSE(buses.removePlugin("no such uid"));
}

// Three buses cover three cases: one fed by two sends, one with an effect but no send, and one
// disabled despite having both.
TEST_F(EffectsBusListTest, BusesSumTheirSendsRenderTheirStacksAndJoinTheOutput) {
    Vyk::EffectsBus* reverb = addBus();
    Vyk::EffectsBus* quiet = addBus();
    Vyk::EffectsBus* off = addBus();
    buses.addBusEffect(0, "@TestScale");  // x2
    buses.addBusEffect(1, "@TestScale");
    buses.addBusEffect(2, "@TestOffset");
    off->setEnabled(false);
    addSend(0, 1.0f);   // x 1.9952623
    addSend(0, 0.5f);   // x 0.99763115
    addSend(2, 1.0f);   // to the disabled bus: nothing

    Stereo layerSignal(64, 0.1f);
    Stereo output(256, 0.0f);
    // Renders 64 frames at offset 100, so only output frames 100 to 163 may change.
    renderPiece(layerSignal, output, 100, 64);

    // Both sends feed bus 0, so their gains add: 0.19952623 + 0.099763115 = 0.29928935. The bus
    // effect doubles that to about 0.5986.
    const float sent = 0.1f * 1.9952623f + 0.1f * 0.99763115f;
    // The bus buffer already holds the doubled value after rendering, because the stack works on
    // it in place.
    for (int i = 0; i < 64; ++i) ASSERT_NEAR(busInput(reverb, i), 2.0f * sent, 1e-6f) << i;
    for (int i = 0; i < 256; ++i) {
        const float expected = (i >= 100 && i < 164) ? 2.0f * sent : 0.0f;
        ASSERT_NEAR(output.left[static_cast<std::size_t>(i)], expected, 1e-6f) << i;
        ASSERT_NEAR(output.right[static_cast<std::size_t>(i)], expected, 1e-6f) << i;
    }
    // The sends pass the layer's own signal on unchanged.
    EXPECT_FLOAT_EQ(layerSignal.left[5], 0.1f);
    EXPECT_EQ(busInput(quiet, 5), 0.0f);
    EXPECT_EQ(busInput(off, 5), 0.0f);

    // Next piece: the inputs start from silence again.
    Stereo silence(64, 0.0f);
    // A fresh output buffer, so a nonzero sample could come only from signal left in the buses.
    Stereo next(64, 0.0f);
    renderPiece(silence, next, 0, 64);
    EXPECT_EQ(next.left[3], 0.0f);
}

TEST_F(EffectsBusListTest, SendInsideABusFeedsALaterBusInTheSamePass) {
    addBus();
    addBus();
    auto* send = static_cast<Vyk::BusSendEffect*>(buses.addBusEffect(0, "@BusSend"));
    ASSERT_NE(send, nullptr);
    // The send sits on bus 0 and targets bus 1, which has the higher index and is therefore still
    // to be rendered.
    send->setBusNumber(1);
    send->setParameter(Vyk::BusSendEffect::kAmountParameter, 1.0f);
    buses.addBusEffect(1, "@TestScale");

    buses.beginPiece(32);
    // Fills the bus by hand, between beginPiece and renderInto, in place of a layer send. Only the
    // left channel gets signal, so the right must stay at zero.
    for (int i = 0; i < 32; ++i) buses.getBus(0)->getBuffers().channels[0][i] = 0.5f;
    Stereo output(32, 0.0f);
    EXPECT_TRUE(buses.renderInto(output.channels(), 0, 32, true));
    // Bus 0 (its send ran) passes 0.5; bus 1 adds 2 x 0.5 x 1.9952623.
    EXPECT_NEAR(output.left[7], 0.5f + 2.0f * 0.5f * 1.9952623f, 1e-6f);
    EXPECT_NEAR(output.right[7], 0.0f, 1e-6f);
}

TEST_F(EffectsBusListTest, RemoveBusRequestRemovesItsSendsAndRenumbersTheRest) {
    InstrumentHandlers instrumentDouble(hub, buses, layer);
    addBus();
    addBus();
    Vyk::EffectsBus* third = addBus();
    Vyk::BusSendEffect* onFirst = addSend(0, 1.0f);
    Vyk::BusSendEffect* onSecond = addSend(1, 1.0f);
    Vyk::BusSendEffect* onThird = addSend(2, 1.0f);
    // The uids are copied now because the sends leave the layer during the removals below, and
    // their pointers can't be used afterwards.
    const std::string firstUid = onFirst->getUID();
    const std::string thirdUid = onThird->getUID();

    const int index = 0;
    // The notification runs its handlers before it returns. The send on bus 0 raises a nested
    // removePluginRequested, which takes it off the layer, and the other sends move from 1 to 0
    // and from 2 to 1.
    hub.removeBusRequested.notify(this, index);
    // The send on the removed bus asked for its own removal.
    ASSERT_EQ(instrumentDouble.removed, std::vector<std::string>{firstUid});
    EXPECT_EQ(layer.findPluginByUID(firstUid), nullptr);
    ASSERT_EQ(buses.getNumBuses(), 2u);
    EXPECT_EQ(third->getIndex(), 1u);
    EXPECT_EQ(onSecond->getBusNumber(), 0);
    EXPECT_EQ(onThird->getBusNumber(), 1);
    EXPECT_EQ(onThird->getBus(), third);  // still feeds the same bus

    Stereo layerSignal(16, 0.0f);
    for (int i = 0; i < 16; ++i) layerSignal.left[static_cast<std::size_t>(i)] = 1.0f;
    Stereo output(16, 0.0f);
    onSecond->setParameter(Vyk::BusSendEffect::kAmountParameter, 0.0f);
    renderPiece(layerSignal, output, 0, 16, false);
    // This bus has no effects, so its buffer holds the plain send result: 1.0 x 1.9952623, with no
    // doubling.
    EXPECT_NEAR(busInput(third, 3), 1.9952623f, 1e-6f);

    // A higher bus goes: a send below it keeps its number.
    const int second = 1;
    // Index 1 is now the bus that was added third, so its send goes too, and the third pointer is
    // not used from here on.
    hub.removeBusRequested.notify(this, second);
    EXPECT_EQ(instrumentDouble.removed.back(), thirdUid);
    EXPECT_EQ(onSecond->getBusNumber(), 0);
    EXPECT_EQ(buses.getNumBuses(), 1u);
    // Of the three sends, only the one on bus 0 is left.
    EXPECT_EQ(layer.getNumPlugins(), 1u);

    // An index outside the list changes nothing.
    const int outside = 5;
    hub.removeBusRequested.notify(this, outside);
    EXPECT_EQ(buses.getNumBuses(), 1u);
    EXPECT_EQ(onSecond->getBusNumber(), 0);
}

TEST_F(EffectsBusListTest, TheRenderRoadsBusStepsAllocateNothing) {
    addBus();
    addBus();
    buses.addBusEffect(0, "@TestScale");
    buses.addBusEffect(1, "@BusSend");
    addSend(0, 1.0f);
    addSend(1, 0.5f);
    Stereo layerSignal(64, 0.1f);
    Stereo output(64, 0.0f);
    // A MIDI control change: status 0xB0, controller 1, value 64. The cast is needed because 0xB0
    // doesn't fit a signed char, and brace initialization rejects narrowing.
    char controller[4] = {static_cast<char>(0xB0), 1, 64, 0};
    // Created after all the setup, so buses, effects, sends and buffers may allocate freely and
    // only the loop is counted.
    TestSupport::ScopedAllocationCounter allocations;
    for (int piece = 0; piece < 4; ++piece) {
        // The last argument alternates, so both of its settings are covered in the four pieces.
        renderPiece(layerSignal, output, 0, 64, piece % 2 == 0);
        buses.handleEvent(controller);
        buses.krateProcessing();
    }
    EXPECT_EQ(allocations.count(), 0u);
}
