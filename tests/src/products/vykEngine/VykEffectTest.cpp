// The effect base: common parameters, in-place processing with Dry/Wet, the
// script's level request, state, the smoothed mute and the block-latency
// voice.

#include "src/products/vykEngine/VykEffect.h"

#include "EffectFixture.h"
#include "support/AudioAnalysis.h"

#include <Poco/Delegate.h>

#include <vector>

using EngineTest::Channels;
using EngineTest::EffectTest;
using EngineTest::LatencyEffect;
using EngineTest::MutedEffect;
using EngineTest::TestEffect;

namespace {

// Every sample equal within a tolerance.
::testing::AssertionResult samplesNear(const std::vector<float>& actual, const std::vector<float>& expected,
                                       float tolerance = 1e-6f) {
    // Checked first because the loop reads the expected samples at every index of the actual ones.
    if (actual.size() != expected.size()) return ::testing::AssertionFailure() << "sizes differ";
    // Stops at the first frame that is off, so a failure gives one message with its position
    // instead of one for each frame.
    for (std::size_t i = 0; i < actual.size(); ++i)
        if (std::fabs(actual[i] - expected[i]) > tolerance)
            return ::testing::AssertionFailure()
                   << "frame " << i << ": " << actual[i] << " instead of " << expected[i];
    return ::testing::AssertionSuccess();
}

}  // namespace

// Parameters 0 and 3 are the ones the tests below act on: 0 starts and ends the bypass, 3 sets the
// mix.
TEST_F(EffectTest, ReportsTheFiveCommonEffectParameters) {
    auto fx = started<TestEffect>("fx");
    ASSERT_EQ(fx->getNumParameters(), 5);
    const char* names[] = {"Bypass", "Tempo sync", "Unused", "Dry/Wet", "unused"};
    const float defaults[] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(fx->getParameterName(i), names[i]) << i;
        EXPECT_EQ(fx->getDefaultParameterValue(i), defaults[i]) << i;
        EXPECT_EQ(fx->getParameter(i), defaults[i]) << i;
    }
    EXPECT_EQ(fx->getNumInputs(), 2);
    EXPECT_EQ(fx->getNumOutputs(), 2);
    // Parameter 0 is inverted: 1 means the effect runs, so its "Bypass" text is OFF, and setting
    // it to 0 asks for the bypass. The default of 1 therefore leaves a new effect running.
    EXPECT_EQ(fx->getParameterDisplay(0, 1.0f), "OFF");
    // Dry/Wet is shown as a percentage without a unit.
    EXPECT_EQ(fx->getParameterDisplay(3, 0.25f), "25");
}

TEST_F(EffectTest, ProcessesItsOutputBuffersInPlaceByDryWet) {
    // The voice's wet signal is the input inverted and halved.
    const struct {
        float mix;
        float gain;  // 1 + (-0.5 - 1) * mix
    } cases[] = {{0.0f, 1.0f}, {0.5f, 0.25f}, {1.0f, -0.5f}};
    // One effect serves all three mixes, so a new mix must hold from the first frame of the next
    // render, with no trace of the one before.
    auto fx = started<TestEffect>("fx");
    for (const auto& c : cases) {
        fx->setParameter(3, c.mix);
        auto buffer = sine(512);
        // Copied before the render, which writes over the buffer.
        const auto input = buffer;
        // The same buffers are input and output. Offset 64 and 256 frames cover frames 64 to 319
        // of the 512.
        fx->render(Channels(buffer), Channels(buffer), 64, 256);
        for (int ch = 0; ch < 2; ++ch) {
            std::vector<float> expected = input[ch];
            for (int i = 64; i < 320; ++i) expected[i] *= c.gain;
            // Frames outside the rendered part stay as they were; with mix 0
            // the output is the input sample for sample (nothing was cleared).
            EXPECT_TRUE(samplesNear(buffer[ch], expected)) << "mix " << c.mix << " channel " << ch;
        }
    }
}

// A script's request does not move the effect. It is sent over the hub with the effect's uid and
// the wanted level, and the owner decides what to do with it.
TEST_F(EffectTest, ScriptLevelChangeAsksTheOwnerToMoveTheEffect) {
    std::vector<Vyk::PluginEvents::ProcessingLevelChange> requests;
    struct Listener {
        std::vector<Vyk::PluginEvents::ProcessingLevelChange>* out;
        void on(const void*, const Vyk::PluginEvents::ProcessingLevelChange& c) { out->push_back(c); }
    } listener{&requests};
    hub.effectProcessingLevelChanged += Poco::delegate(&listener, &Listener::on);

    auto fx = started<TestEffect>("fx");
    fx->scriptSetProcessingLevel(0);
    // The delegate holds a plain pointer to the listener, a local of this test, while the hub
    // belongs to the fixture and lives longer. It has to be taken off before the listener goes.
    hub.effectProcessingLevelChanged -= Poco::delegate(&listener, &Listener::on);

    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].get<0>(), "fx");
    EXPECT_EQ(requests[0].get<1>(), 0);
    // The effect itself stays where it is until its owner moves it.
    EXPECT_EQ(fx->getProcessingLevel(), Vyk::kPreFaderLevel);

    // Not started on an engine hub: nobody to ask, nothing happens.
    TestEffect idle(&registry, "idle");
    idle.scriptSetProcessingLevel(0);
    EXPECT_EQ(idle.getProcessingLevel(), Vyk::kPerVoiceLevel);
}

// The copy has to match in its stored values and also in what it renders. With a mix of 0.3 both
// effects should give 1 - 1.5 * 0.3 = 0.55 times their input.
TEST_F(EffectTest, StateRoundTripRestoresTheSound) {
    auto fx = started<TestEffect>("fx");
    fx->setParameter(3, 0.3f);
    fx->setProgramName("Soft");
    picojson::value state;
    fx->getState(state);

    // Another instrument's registry: the uid is taken in this one.
    Corvane::InternalPluginRegistry other;
    // As a rack does: created, started, then given its state.
    auto copy = std::make_unique<TestEffect>(&other, "");
    copy->start(&hub);
    ASSERT_TRUE(copy->setState(state));
    EXPECT_EQ(copy->getUID(), "fx");
    EXPECT_FLOAT_EQ(copy->getParameter(3), 0.3f);
    EXPECT_EQ(copy->getProgramName(), "Soft");
    EXPECT_EQ(copy->getProcessingLevel(), Vyk::kPreFaderLevel);

    auto a = sine(256);
    // Each effect gets its own copy of the same input, since both render in place.
    auto b = a;
    fx->render(Channels(a), Channels(a), 0, 256);
    copy->render(Channels(b), Channels(b), 0, 256);
    EXPECT_TRUE(samplesNear(a[0], b[0]));
    EXPECT_TRUE(samplesNear(a[1], b[1]));

    // An entry without "processingLevel" takes level 1, which the class
    // allows.
    picojson::value older = state;
    older.get<picojson::object>().erase("processingLevel");
    // The copy above already holds "fx" in this registry, so this entry needs a uid of its own.
    older.get<picojson::object>()["uid"] = picojson::value(std::string("third"));
    TestEffect third(&other, "third");
    // Set to another level first, so that the level found afterwards must come from setState() and
    // not from where the effect began.
    third.setProcessingLevel(Vyk::kPerVoiceLevel);
    ASSERT_TRUE(third.setState(older));
    EXPECT_EQ(third.getProcessingLevel(), Vyk::kPreFaderLevel);
}

// --- Smoothed mute ---------------------------------------------------------------

TEST_F(EffectTest, SmoothedMuteFadesOutOverSixteenTicksBeforeItIsBypassed) {
    // A bypass request only starts the fade. The gain falls by 1/16 at each control tick and the
    // bypass itself follows when it reaches 0: after 4 ticks the gain is 0.75 and the effect still
    // runs.
    auto fx = started<MutedEffect>("fx");
    ASSERT_EQ(fx->getFadeLength(), 16);
    fx->setParameter(0, 0.0f);
    EXPECT_FALSE(fx->isBypassed());
    // Starting the effect may already have logged calls, so only those added by the fade are
    // counted.
    const std::size_t callsBefore = fx->voice().bypassCalls.size();

    for (int tick = 1; tick <= 16; ++tick) {
        // One control period of sound at the gain of the tick before.
        const float gainBefore = fx->getMuteGain();
        auto buffer = sine(128);
        const double in = TestSupport::rms(buffer[0]);
        fx->render(Channels(buffer), Channels(buffer), 0, 128);
        // The output is the input plus the input times the mute gain. The first block, at gain 1,
        // is twice as loud; the one before tick 5, at gain 12/16, has the ratio 1.75. The gain
        // changes at ticks only, so one ratio holds for the whole block.
        EXPECT_NEAR(TestSupport::rms(buffer[0]) / in, 1.0 + gainBefore, 1e-5) << tick;

        fx->krateProcessing();
        EXPECT_FLOAT_EQ(fx->getMuteGain(), static_cast<float>(16 - tick) / 16.0f) << tick;
        EXPECT_EQ(fx->isBypassed(), tick == 16) << tick;
    }
    EXPECT_EQ(fx->getMuteGain(), 0.0f);
    // The voice hears of the bypass once in the whole fade, not at each tick.
    ASSERT_EQ(fx->voice().bypassCalls.size(), callsBefore + 1);
    EXPECT_TRUE(fx->voice().bypassCalls.back());

    // Further ticks change nothing.
    fx->krateProcessing();
    EXPECT_TRUE(fx->isBypassed());
    EXPECT_EQ(fx->getRemainingFadeTicks(), 0);
}

// The way back is not the mirror of the way out: the bypass is lifted at once, so that the voice
// is already rendering while the gain climbs from 0 by 1/16 a tick.
TEST_F(EffectTest, SmoothedMuteRunsAgainAtOnceAndFadesIn) {
    auto fx = started<MutedEffect>("fx");
    fx->setParameter(0, 0.0f);
    for (int i = 0; i < 16; ++i) fx->krateProcessing();
    ASSERT_TRUE(fx->isBypassed());

    // setBypass() returns whether the request started something; the refused ones below and in the
    // next test return false.
    EXPECT_TRUE(fx->setBypass(false));
    EXPECT_FALSE(fx->isBypassed());
    EXPECT_EQ(fx->getMuteGain(), 0.0f);
    for (int tick = 1; tick <= 16; ++tick) {
        fx->krateProcessing();
        EXPECT_FLOAT_EQ(fx->getMuteGain(), static_cast<float>(tick) / 16.0f) << tick;
    }
    // A second request while running (or fading in) starts nothing.
    EXPECT_FALSE(fx->setBypass(false));
}

// A fade-out cannot be turned round. After 4 of 16 ticks, 12 remain; the requests neither change
// that count nor are kept for later, so the effect ends bypassed. To run again it must be asked
// once the fade is over, as in the test above.
TEST_F(EffectTest, SmoothedMuteFinishesAFadeOutThatIsAskedToRunAgain) {
    auto fx = started<MutedEffect>("fx");
    fx->setParameter(0, 0.0f);
    for (int i = 0; i < 4; ++i) fx->krateProcessing();
    // Running again and bypassing again during the fade-out are both ignored.
    EXPECT_FALSE(fx->setBypass(false));
    EXPECT_FALSE(fx->setBypass(true));
    EXPECT_EQ(fx->getRemainingFadeTicks(), 12);
    for (int i = 0; i < 12; ++i) fx->krateProcessing();
    EXPECT_TRUE(fx->isBypassed());
    EXPECT_EQ(fx->getMuteGain(), 0.0f);
}

// With length 0 no control tick is needed: the bypass and the gain change inside setBypass()
// itself, in both directions.
TEST_F(EffectTest, SmoothedMuteWithoutFadeLengthSwitchesAtOnce) {
    auto fx = started<MutedEffect>("fx");
    fx->setFadeLength(0);
    fx->setBypass(true);
    EXPECT_TRUE(fx->isBypassed());
    EXPECT_EQ(fx->getMuteGain(), 0.0f);
    fx->setBypass(false);
    EXPECT_FALSE(fx->isBypassed());
    EXPECT_EQ(fx->getMuteGain(), 1.0f);
}

// --- Block-latency voice ------------------------------------------------------------

class LatencyVoice : public EffectTest {
protected:
    // Gives an effect whose voice works in blocks of 2 to the power of bits frames: 10 gives 1024,
    // 7 gives 128, and -1 gives no blocks. The bits and the level are set before start(), so the
    // voice has its length from the first render on.
    std::unique_ptr<LatencyEffect> startedWithBits(int bits) {
        auto fx = std::make_unique<LatencyEffect>(&registry, "lat");
        fx->latencyBits = bits;
        fx->setProcessingLevel(Vyk::kPreFaderLevel);
        fx->start(&hub);
        return fx;
    }
};

// 1500 falls to 1024 and 3 to 2, while exact powers stay. Zero and negative counts have no power
// of two below them and give 2.
TEST_F(LatencyVoice, LatencyIsTheLargestPowerOfTwoNotAboveTheFrames) {
    auto fx = startedWithBits(4);
    const struct {
        int frames;
        int length;
    } cases[] = {{1000, 512}, {1024, 1024}, {1500, 1024}, {1, 1}, {3, 2}, {0, 2}, {-5, 2}};
    for (const auto& c : cases) {
        fx->voice().setLatency(c.frames);
        EXPECT_EQ(fx->voice().getLatency(), c.length) << c.frames;
        EXPECT_EQ(fx->voice().getPosition(), 0) << c.frames;
    }
}

// Blocks are filled across calls, whatever the size of each call. Four calls of 256 frames make
// one block of 1024, so after 8 calls there are 2 blocks and the position is back at 0. The call
// with 1500 frames fills a third and leaves 476 frames waiting.
TEST_F(LatencyVoice, FullBlocksGoToTheWetRender) {
    auto fx = startedWithBits(10);
    auto buffer = sine(1500);
    Channels p(buffer);
    for (int call = 1; call <= 8; ++call) {
        fx->render(p, p, 0, 256);
        EXPECT_EQ(fx->voice().blocks, call / 4) << call;
    }
    fx->render(p, p, 0, 1500);
    EXPECT_EQ(fx->voice().blocks, 3);
    EXPECT_EQ(fx->voice().getPosition(), 1500 - 1024);
    // The wet render gets whole blocks, not pieces as long as the calls.
    EXPECT_EQ(fx->voice().blockLengths, (std::vector<int>{1024, 1024, 1024}));
}

// The dry signal passes at once and the wet one, twice the input, comes one block later. At mix
// 0.25, frame 300 is 0.75 * x[300] + 0.5 * x[44]; in the first 256 frames the wet part is silent.
TEST_F(LatencyVoice, DryWetMixesTheInputWithTheBlockBefore) {
    const int L = 256;
    for (float mix : {0.0f, 1.0f, 0.25f}) {
        // A new effect for each mix, because the voice keeps its last block and would play it into
        // the next run.
        auto fx = startedWithBits(8);
        fx->setParameter(3, mix);
        auto buffer = sine(4 * L);
        const auto input = buffer;
        // Pieces of uneven length.
        Channels p(buffer);
        int at = 0;
        // The lengths add up to 1024, four blocks. The 300 crosses the block end at 256 and the
        // 400, from frame 450 to 850, crosses two, at 512 and 768.
        for (int n : {100, 300, 50, 400, 174}) {
            fx->render(p, p, at, n);
            at += n;
        }
        ASSERT_EQ(at, 4 * L);
        for (int ch = 0; ch < 2; ++ch) {
            std::vector<float> expected(input[ch].size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                const float wet = i >= static_cast<std::size_t>(L) ? 2.0f * input[ch][i - L] : 0.0f;
                expected[i] = input[ch][i] + (wet - input[ch][i]) * mix;
            }
            EXPECT_TRUE(samplesNear(buffer[ch], expected)) << "mix " << mix << " channel " << ch;
        }
    }
}

// After one full block the voice holds a wet block that is still to be played. If the bypass did
// not clear it, the next 256 frames would carry the old sound. The mix is at its default of 1, so
// no dry signal hides that and the output must be exactly 0.
TEST_F(LatencyVoice, BypassClearsTheBlocksSoTheWetPathStartsSilent) {
    const int L = 256;
    auto fx = startedWithBits(8);
    auto buffer = sine(L);
    fx->render(Channels(buffer), Channels(buffer), 0, L);
    // Makes sure there is a wet block to clear; without it the silence below would prove nothing.
    ASSERT_EQ(fx->voice().blocks, 1);

    fx->setParameter(0, 0.0f);  // bypass
    fx->setParameter(0, 1.0f);  // run again
    auto next = sine(L);
    fx->render(Channels(next), Channels(next), 0, L);
    EXPECT_EQ(TestSupport::peak(next[0]), 0.0f);
    EXPECT_EQ(TestSupport::peak(next[1]), 0.0f);
}

// Without the delay, a mix of 0.5 would give 0.5 * x[n] + x[n - L], two copies of the sound 128
// frames apart.
TEST_F(LatencyVoice, DelayedDryKeepsDryAndWetInStep) {
    const int L = 128;
    auto fx = startedWithBits(7);
    fx->voice().alsoDelayDrySignal(true);
    fx->setParameter(3, 0.5f);
    auto buffer = sine(3 * L);
    const auto input = buffer;
    Channels p(buffer);
    // The first call ends at frame 200, inside the second block, so the delayed dry signal has to
    // carry on across calls just as the wet one does.
    fx->render(p, p, 0, 200);
    fx->render(p, p, 200, 3 * L - 200);
    for (int ch = 0; ch < 2; ++ch) {
        // Zeros for the first block: the dry signal is held back too, so nothing is heard until
        // frame 128.
        std::vector<float> expected(input[ch].size(), 0.0f);
        // Dry x[n - L], wet 2 x[n - L]: 1.5 x[n - L].
        for (std::size_t i = L; i < expected.size(); ++i) expected[i] = 1.5f * input[ch][i - L];
        EXPECT_TRUE(samplesNear(buffer[ch], expected)) << ch;
    }
}

// The dry signal is still scaled by 1 - mix, here 0.75. A wet path that passed the input through
// would leave the level at 1.
TEST_F(LatencyVoice, WithoutBlocksTheWetSignalIsSilence) {
    auto fx = startedWithBits(-1);
    ASSERT_EQ(fx->voice().getLatency(), 0);
    fx->setParameter(3, 0.25f);
    auto buffer = sine(256);
    const auto input = buffer;
    fx->render(Channels(buffer), Channels(buffer), 0, 256);
    std::vector<float> expected = input[0];
    for (float& x : expected) x *= 0.75f;
    EXPECT_TRUE(samplesNear(buffer[0], expected));
    EXPECT_EQ(fx->voice().blocks, 0);
}
