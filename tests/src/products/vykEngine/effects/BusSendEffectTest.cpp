// The bus send: what it is, the level it sends (measured in the bus input),
// its smoothed gain, what it passes on, what it does without a bus or while
// the bus list is being edited, its settings and its state.

#include "src/products/vykEngine/effects/BusSendEffect.h"

#include "../BusTestFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using EngineTest::Stereo;
using Vyk::BusSendEffect;

namespace {

// The one bus made in SetUp has index 0, so a send added with addSend(0, ...) reaches it and a
// send with another number finds no bus. Each test reads what arrived through busInput rather than
// from the send itself.
class BusSendEffectTest : public EngineTest::BusTestFixture {
protected:
    void SetUp() override {
        BusTestFixture::SetUp();
        bus = addBus();
    }

    // Renders `frames` of a constant 1.0 (left) and 0.5 (right) through the
    // send in place; the bus input holds what was sent.
    void sendPiece(BusSendEffect* send, int frames) {
        // beginPiece comes before the render, so that busInput afterwards reads this piece from
        // frame 0, without what earlier pieces sent.
        bus->beginPiece(frames);
        Stereo signal(frames, 1.0f);
        for (float& s : signal.right) s = 0.5f;
        send->render(signal.channels(), signal.channels(), 0, frames);
        // The signal must come back bit for bit, whatever was sent. A fatal assertion here leaves
        // this helper but not the test that called it.
        for (int i = 0; i < frames; ++i) {
            ASSERT_EQ(signal.left[static_cast<std::size_t>(i)], 1.0f);
            ASSERT_EQ(signal.right[static_cast<std::size_t>(i)], 0.5f);
        }
    }

    void applySettings(BusSendEffect* send, const std::string& json) {
        picojson::value value;
        std::string error;
        ASSERT_TRUE(Corvane::Json::parse(value, json, error)) << error;
        // The order matters: setState fills the settings record, then settingsClosed makes the
        // playing voices take the new values up.
        send->getSettings()->setState(value);
        send->settingsClosed();
    }

    Vyk::EffectsBus* bus = nullptr;
};

}  // namespace

TEST_F(BusSendEffectTest, DescribesItselfAsARoutingEffect) {
    BusSendEffect* send = addSend(0, 0.0f);
    EXPECT_EQ(send->getPath(), "@BusSend");
    EXPECT_EQ(send->getName(), "Bus Send");
    EXPECT_EQ(send->getPluginInfo().category, "Routing");
    EXPECT_EQ(send->getPluginInfo().flags, 58u);
    EXPECT_EQ(send->getProcessingLevel(), Vyk::kPreFaderLevel);
    EXPECT_TRUE(send->isProcessingLevelSupported(Vyk::kPerVoiceLevel));
    ASSERT_EQ(send->getNumParameters(), 6);
    const char* names[] = {"Bypass", "Tempo sync", "Unused", "Dry/Wet", "unused", "Amount"};
    // Amount defaults to 0, so a send left at its defaults adds nothing to its bus until the
    // amount is raised.
    const float defaults[] = {1, 0, 0, 1, 0, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(send->getParameterName(i), names[i]) << i;
        EXPECT_EQ(send->getDefaultParameterValue(i), defaults[i]) << i;
        EXPECT_FALSE(send->isParameterBipolar(i)) << i;
    }
    // The generic display everywhere, "Bypass" included.
    EXPECT_EQ(send->getParameterDisplay(0, 1.0f), "100");
    EXPECT_EQ(send->getParameterDisplay(1, 0.0f), "0");
    EXPECT_EQ(send->getParameterDisplay(5, 0.5f), "50");
    // The default gainScale is 6 dB, and 10^(6/20) = 1.9952623.
    EXPECT_FLOAT_EQ(send->getBuiltInGain(), 1.9952623f);
    EXPECT_EQ(send->getDezipperTime(), 0.0f);
    EXPECT_EQ(send->getBus(), bus);
}

TEST_F(BusSendEffectTest, SendsInputTimesAmountTimesTheBuiltInGain) {
    struct Case {
        float amount;
        const char* settings;
        float gain;
    };
    // The expected gain is amount * 10^(gainScale / 20). For amount 0.25 and -6 dB that is 0.25 *
    // 0.50118723, about 0.1253; at 0 dB the amount goes through unscaled.
    const Case cases[] = {
        {1.0f, "{}", 1.9952623f},
        {0.5f, "{}", 0.99763115f},
        {1.0f, "{\"gainScale\":0.0}", 1.0f},
        {0.25f, "{\"gainScale\":-6.0}", 0.25f * 0.50118723f},
        {0.0f, "{}", 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + " amount " + std::to_string(c.amount));
        BusSendEffect* send = addSend(0, c.amount);
        // Taking up settings puts the gain straight on its target, so all 64 frames can be
        // compared with one constant.
        applySettings(send, c.settings);
        sendPiece(send, 64);
        for (int i = 0; i < 64; ++i) {
            ASSERT_NEAR(busInput(bus, i, 0), 1.0f * c.gain, 1e-6f) << i;
            ASSERT_NEAR(busInput(bus, i, 1), 0.5f * c.gain, 1e-6f) << i;
        }
        layer.removePlugin(send->getUID(), true);
    }
}

TEST_F(BusSendEffectTest, PassesItsInputOnWhetherInPlaceOrNot) {
    BusSendEffect* send = addSend(0, 1.0f);
    Stereo input(32, 0.75f);
    // -3.0 marks frames the render must not write: it is no value the send could produce from an
    // input of 0.75.
    Stereo output(32, -3.0f);
    bus->beginPiece(32);
    // Start frame 8 and count 16 cover frames 8 to 23. The offset applies to the input, the output
    // and the bus input alike.
    send->render(input.channels(), output.channels(), 8, 16);
    for (int i = 0; i < 32; ++i) {
        const float expected = (i >= 8 && i < 24) ? 0.75f : -3.0f;
        ASSERT_EQ(output.left[static_cast<std::size_t>(i)], expected) << i;
        ASSERT_EQ(output.right[static_cast<std::size_t>(i)], expected) << i;
        // The bus input at the same frames.
        ASSERT_NEAR(busInput(bus, i), (i >= 8 && i < 24) ? 0.75f * 1.9952623f : 0.0f, 1e-6f) << i;
    }
}

TEST_F(BusSendEffectTest, FallingAmountKeepsSendingUntilTheGainHasArrivedAtZero) {
    BusSendEffect* send = addSend(0, 1.0f);
    // The smoothing time has to be set before the amount changes. The other way round, the
    // settings would put the gain on 0 at once and there would be no glide to measure.
    applySettings(send, "{\"dezipper\":5.0}");
    send->setParameter(BusSendEffect::kAmountParameter, 0.0f);

    // 5 ms at 44.1 kHz: a pole of about 0.9719 per frame.
    float previous = 1.9952623f;
    // -1 keeps the loop going and remains if no silent frame turns up within 64 * 64 = 4096
    // frames, which then fails the lower bound below.
    int framesUntilSilent = -1;
    for (int piece = 0; piece < 64 && framesUntilSilent < 0; ++piece) {
        sendPiece(send, 64);
        for (int i = 0; i < 64; ++i) {
            // The left input is a constant 1.0, so the bus input is the gain itself at that frame.
            const float g = busInput(bus, i);
            if (g == 0.0f) {
                framesUntilSilent = piece * 64 + i;
                break;
            }
            // The fall is strict across piece borders as well, so the voice has to carry its gain
            // from one render call to the next.
            ASSERT_LT(g, previous);
            previous = g;
        }
    }
    // With that pole the gain is still about 0.12 after 100 frames, so earlier silence would be a
    // cut. By frame 2048 a pure exponential would be near 1e-25 but not 0, so the upper bound
    // requires the gain to be set to exactly 0 once it is close enough.
    ASSERT_GT(framesUntilSilent, 100);
    ASSERT_LT(framesUntilSilent, 2048);
    auto* voice = static_cast<BusSendEffect::Voice*>(send->getVoiceManager()->getPlayingVoice(0));
    EXPECT_TRUE(voice->isGainSettled());
    EXPECT_EQ(voice->getGain(), 0.0f);
    // At rest on 0 it adds nothing at all.
    sendPiece(send, 64);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(busInput(bus, i), 0.0f);

    // Rising again glides up, and never past its target.
    send->setParameter(BusSendEffect::kAmountParameter, 0.5f);
    sendPiece(send, 64);
    EXPECT_GT(busInput(bus, 0), 0.0f);
    EXPECT_LT(busInput(bus, 0), busInput(bus, 63));
    // The target is 0.5 * 1.9952623 = 0.99763115. After 64 frames at the same pole the gain has
    // come about 84 % of the way.
    EXPECT_LE(busInput(bus, 63), 0.99763115f);
}

TEST_F(BusSendEffectTest, NewVoicesAndSettingsChangesStartAtTheirGain) {
    BusSendEffect* send = addSend(0, 1.0f);
    applySettings(send, "{\"dezipper\":50.0}");
    // Nothing is rendered after this change, so the target has moved to 0.5 * 1.9952623 while the
    // gain still stands at its old value.
    send->setParameter(BusSendEffect::kAmountParameter, 0.5f);
    auto* voice = static_cast<BusSendEffect::Voice*>(send->getVoiceManager()->getPlayingVoice(0));
    EXPECT_FALSE(voice->isGainSettled());
    EXPECT_FLOAT_EQ(voice->getGainTarget(), 0.99763115f);

    // New settings: the gain lands on the new target at once.
    applySettings(send, "{\"dezipper\":50.0,\"gainScale\":0.0}");
    EXPECT_TRUE(voice->isGainSettled());
    EXPECT_FLOAT_EQ(voice->getGain(), 0.5f);
    sendPiece(send, 4);
    EXPECT_FLOAT_EQ(busInput(bus, 0), 0.5f);

    // A restarted send's new voice starts at its gain, without a glide.
    send->setParameter(BusSendEffect::kAmountParameter, 1.0f);
    // Setting the level it already has still restarts the send. It then has a new voice, so the
    // voice pointer taken above is not used again.
    send->setProcessingLevel(Vyk::kPreFaderLevel);
    sendPiece(send, 4);
    // Had the old gain been carried over, the first frame would lie just above 0.5.
    EXPECT_FLOAT_EQ(busInput(bus, 0), 1.0f);
}

TEST_F(BusSendEffectTest, WithoutItsBusItSendsNothingAndPassesItsSignal) {
    BusSendEffect* nowhere = addSend(7, 1.0f);
    EXPECT_EQ(nowhere->getBus(), nullptr);
    // sendPiece also checks that the signal passes unchanged, so each case here covers both halves
    // of the test's name.
    sendPiece(nowhere, 32);
    EXPECT_EQ(busInput(bus, 5), 0.0f);

    // A negative number is treated like one past the end of the list: no bus, no sound sent.
    BusSendEffect* negative = addSend(-1, 1.0f);
    sendPiece(negative, 32);
    EXPECT_EQ(busInput(bus, 5), 0.0f);

    // No instrument: no bus list.
    BusSendEffect* orphan = addSend(0, 1.0f);
    orphan->setCurrentInstrument(nullptr);
    EXPECT_EQ(orphan->getBusList(), nullptr);
    sendPiece(orphan, 32);
    EXPECT_EQ(busInput(bus, 5), 0.0f);

    // A disabled bus takes nothing either.
    BusSendEffect* send = addSend(0, 1.0f);
    // This case comes last because the bus stays disabled for the rest of the test.
    bus->setEnabled(false);
    sendPiece(send, 32);
    EXPECT_EQ(busInput(bus, 5), 0.0f);
}

// The sends read the published bus list: an edit of the list in progress
// (its writer lock held) does not keep a send from its bus.
TEST_F(BusSendEffectTest, AnEditOfTheBusesInProgressDoesNotKeepTheSendFromItsBus) {
    BusSendEffect* send = addSend(0, 1.0f);
    bus->beginPiece(16);
    Stereo signal(16, 1.0f);
    {
        // The lock covers the render call alone; the piece is begun before it and the bus input
        // read after it.
        Corvane::Mutex::ScopedLock edit(buses.getLock());
        send->render(signal.channels(), signal.channels(), 0, 16);
    }
    EXPECT_NEAR(busInput(bus, 3), 1.9952623f, 1e-6f);
    EXPECT_EQ(signal.left[3], 1.0f);
}

TEST_F(BusSendEffectTest, SettingsReadNumbersAndKeepDefaultsForTheRest) {
    BusSendEffect::BusSendSettings settings;
    picojson::value written = Corvane::Json::emptyObject();
    settings.getState(written);
    // The keys come out in alphabetical order. The linear gain is derived from gainScale and is
    // not written.
    EXPECT_EQ(Corvane::Json::serialize(written), "{\n\t\"dezipper\":0.00000000,\n\t\"gainScale\":6.00000000\n}");

    struct Case {
        const char* json;
        float gainScale, builtInGain, dezipper;
    };
    const Case cases[] = {
        {"{\"gainScale\":0.0}", 0.0f, 1.0f, 0.0f},
        {"{\"dezipper\":12.5}", 6.0f, 1.9952623f, 12.5f},
        {"{\"gainScale\":-20.0,\"dezipper\":1.0}", -20.0f, 0.1f, 1.0f},
        {"{\"gainScale\":3}", 3.0f, 1.4125376f, 0.0f},  // a number however it is spelt
        {"{}", 6.0f, 1.9952623f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        picojson::value value;
        std::string error;
        ASSERT_TRUE(Corvane::Json::parse(value, c.json, error));
        // The 99s show that a key missing from the JSON puts its field back to the default instead
        // of leaving the previous value.
        settings.gainScale = 99.0f;
        settings.dezipper = 99.0f;
        EXPECT_TRUE(settings.setState(value));
        EXPECT_FLOAT_EQ(settings.gainScale, c.gainScale);
        EXPECT_NEAR(settings.builtInGain, c.builtInGain, 1e-6f);
        EXPECT_FLOAT_EQ(settings.dezipper, c.dezipper);
    }
    settings.reset();
    EXPECT_FLOAT_EQ(settings.builtInGain, 1.9952623f);
}

TEST_F(BusSendEffectTest, StateCarriesTheBusNumberAndTheSettings) {
    // There is no bus 3 in this test: the send keeps and saves its number whether or not such a
    // bus exists.
    BusSendEffect* send = addSend(3, 0.75f);
    applySettings(send, "{\"gainScale\":0.0,\"dezipper\":2.0}");
    picojson::value state;
    send->getState(state);
    ASSERT_TRUE(Corvane::Json::sanitycheck<long>(state, "busNumber"));
    EXPECT_EQ(state.get("busNumber").get<int64_t>(), 3);
    ASSERT_TRUE(Corvane::Json::sanitycheck<picojson::object>(state, "pluginSettings"));

    // Through the layer's rack, into a fresh stack.
    picojson::value rack;
    layer.getState(rack);
    Vyk::EffectsStack copy(&registry, nullptr);
    // Both states are taken before this, since the layer's send is deleted here and its pointer
    // must not be used afterwards.
    layer.clearPlugins(true, 0);
    copy.start(&hub);
    ASSERT_TRUE(copy.setState(rack));
    ASSERT_EQ(copy.getNumPlugins(), 1u);
    auto* restored = static_cast<BusSendEffect*>(copy.units()[0]);
    EXPECT_EQ(restored->getBusNumber(), 3);
    EXPECT_FLOAT_EQ(restored->getBuiltInGain(), 1.0f);
    EXPECT_FLOAT_EQ(restored->getDezipperTime(), 2.0f);
    EXPECT_FLOAT_EQ(restored->getParameter(BusSendEffect::kAmountParameter), 0.75f);
    picojson::value again;
    restored->getState(again);
    EXPECT_EQ(Corvane::Json::serialize(again), Corvane::Json::serialize(state));

    // Without "busNumber": bus 0. A refused state keeps the number.
    picojson::value withoutNumber = state;
    withoutNumber.get<picojson::object>().erase("busNumber");
    ASSERT_TRUE(restored->setState(withoutNumber));
    EXPECT_EQ(restored->getBusNumber(), 0);
    // 2 differs from the default 0, so the check below can tell a kept number from a reset one.
    restored->setBusNumber(2);
    EXPECT_FALSE(restored->setState(picojson::value(std::string("not a module"))));
    EXPECT_EQ(restored->getBusNumber(), 2);
    copy.stop();
    copy.clearPlugins(true, 0);
}

TEST_F(BusSendEffectTest, HearsTheRemoveBusRequestOnlyWhileStarted) {
    BusSendEffect* send = addSend(2, 1.0f);
    const int lower = 0;
    hub.removeBusRequested.notify(this, lower);
    // Removing bus 0 moves the buses above it down by one, so the send follows its bus from 2 to
    // 1. Removing bus 4, above it, leaves the number alone.
    EXPECT_EQ(send->getBusNumber(), 1);
    const int higher = 4;
    hub.removeBusRequested.notify(this, higher);
    EXPECT_EQ(send->getBusNumber(), 1);
    send->stop();
    hub.removeBusRequested.notify(this, lower);
    EXPECT_EQ(send->getBusNumber(), 1);
    // Started again (also by a restart), it hears the request once.
    send->start(&hub);
    send->setProcessingLevel(Vyk::kPreFaderLevel);
    hub.removeBusRequested.notify(this, lower);
    EXPECT_EQ(send->getBusNumber(), 0);
    // Deleted while started, it has left the event.
    send->setBusNumber(3);
    layer.removePlugin(send->getUID(), true);
    // There is no value left to check: the call must simply not reach the deleted send.
    hub.removeBusRequested.notify(this, lower);
}
