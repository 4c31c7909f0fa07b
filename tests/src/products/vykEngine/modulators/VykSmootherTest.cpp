// The smoother: its class, parameters and displays, its time and pole, the
// settling measured on the output (time constant, exact landing, a time of
// 0), freeze, the start without glide, and settings out of their sense that
// must never make the filter run away.

#include "src/products/vykEngine/modulators/VykSmoother.h"

#include "ControlModulatorFixture.h"
#include "support/AudioAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

using Vyk::VykSmoother;

namespace {

using Voice = VykSmoother::Voice;
constexpr double kPi = 3.14159265358979323846;

// The first tick (counted from 1) whose value reaches `level`, or 0.
std::size_t firstReaching(const std::vector<float>& x, float level) {
    // Counting from 1 leaves 0 free to mean "never reached". It also makes the result usable as
    // the index of the tick after the one found.
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] >= level) return i + 1;
    return 0;
}

}  // namespace

class Smoother : public EngineTest::ControlModulatorTest {
protected:
    std::unique_ptr<VykSmoother> smoother(Vyk::ProcessingLevel level = Vyk::kPreFaderLevel) {
        return create<VykSmoother>("smo", level);
    }
};

TEST_F(Smoother, ClassParametersAndDisplays) {
    auto m = smoother();
    EXPECT_EQ(VykSmoother::_pluginInfo.tag, "@SMO");
    EXPECT_EQ(VykSmoother::_pluginInfo.name, "Smoother");
    EXPECT_EQ(VykSmoother::_pluginInfo.category, "Utility");
    EXPECT_EQ(VykSmoother::_pluginInfo.flags, 30u);
    EXPECT_EQ(&m->getPluginInfo(), &VykSmoother::_pluginInfo);
    EXPECT_EQ(m->getPath(), "@SMO");
    EXPECT_EQ(m->getName(), "Smoother");
    EXPECT_FALSE(m->canBeSyncedToTempo());
    EXPECT_EQ(m->getDefaultProcessingLevel(), Vyk::kPreFaderLevel);

    ASSERT_EQ(m->getNumParameters(), 9);
    const char* names[] = {"Bypass", "Tempo sync", "Unused", "Mod amount", "Freeze", "unused", "unused", "Time", "Amount"};
    const float defaults[] = {1, 0, 0, 1, 0, 0, 0, 0.5f, 0};
    // Never bipolar, not even "Mod amount" in bipolar mode.
    m->setBipolarMode(true);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(m->getParameterName(i), names[i]) << i;
        EXPECT_EQ(m->getDefaultParameterValue(i), defaults[i]) << i;
        EXPECT_EQ(m->getParameter(i), defaults[i]) << i;
        EXPECT_FALSE(m->isParameterBipolar(i)) << i;
    }
    EXPECT_EQ(m->getParameterDisplay(VykSmoother::kModAmountParameter, 0.5f), "50");
    // 125.875 ms, a hair less in float seconds.
    EXPECT_EQ(m->getParameterDisplay(VykSmoother::kTimeParameter, 0.5f), "125.87 ms");
    // The unit changes with the size of the time: 1 ms stays in milliseconds, while 1000 ms is
    // shown as 1.00 s.
    EXPECT_EQ(m->getParameterDisplay(VykSmoother::kTimeParameter, 0.0f), "1.00 ms");
    EXPECT_EQ(m->getParameterDisplay(VykSmoother::kTimeParameter, 1.0f), "1.00 s");
    EXPECT_EQ(m->getParameterDisplay(VykSmoother::kAmountParameter, 0.25f), "25");
    EXPECT_EQ(m->getParameterDisplay(VykSmoother::kFreezeParameter, 1.0f), "ON");
}

TEST_F(Smoother, TimeAndPole) {
    host.setSampleRate(44100.0f);
    auto m = smoother();
    // The time fits min + (max - min) * x^3, here 1 + 999 * 0.125 = 125.875 ms.
    EXPECT_FLOAT_EQ(m->getSmoothingTime(0.5f), 125.875f);
    EXPECT_FLOAT_EQ(m->getSmoothingTime(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(m->getSmoothingTime(1.0f), 1000.0f);
    // The filter runs once per tick of 128 frames, so the time is counted in ticks: 0.125875 *
    // 44100 / 128 = 43.37. The pole is then exp(-2 pi / 43.37) = 0.865.
    const float ticks = 0.125875f * 44100.0f / 128.0f;
    EXPECT_NEAR(ticks, 43.4f, 0.05f);
    EXPECT_FLOAT_EQ(m->getSmoothingPole(0.5f), std::exp(-6.28318548f / ticks));
    EXPECT_NEAR(m->getSmoothingPole(0.5f), 0.865f, 0.001f);
    // The voice keeps its own copy of the pole together with 1 - pole; the two must change
    // together, or the filter no longer settles on its input.
    EXPECT_EQ(permanentVoice(*m).getSmoother().p, m->getSmoothingPole(0.5f));
    EXPECT_FLOAT_EQ(permanentVoice(*m).getSmoother().oneMinusP, 1.0f - m->getSmoothingPole(0.5f));
}

TEST_F(Smoother, SettlesWithItsTimeConstantAndLandsExactly) {
    // The output reaches 1 - 1/e of a step after T / (2 pi).
    for (float time : {0.25f, 0.5f, 0.75f, 1.0f}) {
        auto m = smoother();
        m->setParameter(VykSmoother::kTimeParameter, time);
        Voice& v = permanentVoice(*m);
        EXPECT_EQ(v.getModulationValue(0), 0.0f);
        m->setParameter(VykSmoother::kAmountParameter, 1.0f);
        // The time constant in ticks. At 44100 Hz a "Time" of 0.5 would give 43.37 / 6.283, about
        // 6.9 ticks.
        const double constant = m->getSmoothingTime(time) / 1000.0 * tickRate(*m) / (2.0 * kPi);
        // After 30 time constants the remaining distance is about 1e-13 of the step, far below
        // what a float near 1 can show. The 50 extra ticks cover the short times.
        const std::vector<float> out = run(*m, v, static_cast<int>(constant * 30.0) + 50);
        // After n ticks the output is 1 - p^n, which reaches 1 - 1/e when n equals the time
        // constant. The count from 1 in firstReaching() matches this n.
        EXPECT_NEAR(static_cast<double>(firstReaching(out, 1.0f - std::exp(-1.0f))), constant, 1.0) << time;
        // Rising without overshoot, ending exactly on the input, then still.
        for (std::size_t i = 1; i < out.size(); ++i) ASSERT_GE(out[i], out[i - 1]) << time << " " << i;
        EXPECT_EQ(out.back(), 1.0f) << time;
        EXPECT_TRUE(v.getSmoother().isDone()) << time;
        const std::size_t landed = firstReaching(out, 1.0f);
        // A result of 0, for never reached, would pass here; the check of the last value above
        // excludes it.
        EXPECT_LT(landed, static_cast<std::size_t>(constant * 20.0) + 3) << time;
        for (std::size_t i = landed; i < out.size(); ++i) ASSERT_EQ(out[i], 1.0f);

        // Down again, to 0 exactly.
        m->setParameter(VykSmoother::kAmountParameter, 0.0f);
        // The way down is the stricter one. Near 1 rounding can close the last gap, but a decay
        // toward 0 keeps its relative precision and would still be about 1e-13 after 30 time
        // constants. An exact 0 needs the filter to land on its input.
        const std::vector<float> down = run(*m, v, static_cast<int>(constant * 30.0) + 50);
        EXPECT_EQ(down.back(), 0.0f) << time;
        // The first tick must still be above 0, which tells a glide from a jump.
        EXPECT_GT(down[0], 0.0f) << time;
    }
}

TEST_F(Smoother, ATimeOfZeroFollowsAtOnce) {
    auto m = smoother();
    ASSERT_TRUE(loadSettings(*m, R"({"minDelayTime":0.0})"));
    // Set after the settings, because the voice takes its pole from them along with this
    // parameter.
    m->setParameter(VykSmoother::kTimeParameter, 0.0f);
    Voice& v = permanentVoice(*m);
    EXPECT_EQ(v.getSmoother().p, 0.0f);
    EXPECT_EQ(m->getParameterDisplay(VykSmoother::kTimeParameter, 0.0f), "0.00 ms");
    for (float x : {0.3f, 0.9f, 0.1f}) {
        m->setParameter(VykSmoother::kAmountParameter, x);
        // With a pole of 0 nothing of the previous output remains, so a single tick gives the
        // input exactly.
        EXPECT_EQ(run(*m, v, 1)[0], x);
    }
}

TEST_F(Smoother, AnInputEqualToTheOutputIsReachedAtOnce) {
    auto m = smoother();
    Voice& v = permanentVoice(*m);
    m->setParameter(VykSmoother::kAmountParameter, 0.5f);
    run(*m, v, 500);
    // Must be exact and not just near, since the return to 0.5 below is recognised by equality
    // with the output.
    ASSERT_EQ(v.getModulationValue(0), 0.5f);
    m->setParameter(VykSmoother::kAmountParameter, 0.4f);
    m->setParameter(VykSmoother::kAmountParameter, 0.5f);  // back before a tick
    // Checked before any tick: setting the parameter already compares the new input with the
    // output, and the glide toward 0.4 is dropped.
    EXPECT_TRUE(v.getSmoother().isDone());
    EXPECT_EQ(run(*m, v, 3), (std::vector<float>{0.5f, 0.5f, 0.5f}));
}

TEST_F(Smoother, FreezeHoldsAndTheGlideResumesTowardTheLatestInput) {
    auto m = smoother();
    Voice& v = permanentVoice(*m);
    m->setParameter(VykSmoother::kAmountParameter, 1.0f);
    // Five ticks stop the glide part of the way, so the held value is neither the old input nor
    // the new one.
    run(*m, v, 5);
    m->setParameter(VykSmoother::kFreezeParameter, 1.0f);
    const float held = v.getModulationValue(0);
    ASSERT_GT(held, 0.0f);
    m->setParameter(VykSmoother::kAmountParameter, 0.0f);  // taken while frozen
    const std::vector<float> frozen = run(*m, v, 50);
    // Minimum and peak both equal to the held value mean that no tick of the 50 moved.
    EXPECT_EQ(*std::min_element(frozen.begin(), frozen.end()), held);
    EXPECT_EQ(TestSupport::peak(frozen), held);
    m->setParameter(VykSmoother::kFreezeParameter, 0.0f);
    const std::vector<float> resumed = run(*m, v, 2);
    // Falling shows that the 0 set during the freeze was kept as the target; with the earlier
    // input of 1 the output would rise. Staying above 0 shows that it glides on from the held
    // value.
    EXPECT_LT(resumed[0], held);
    EXPECT_GT(resumed[0], 0.0f);
    EXPECT_LT(resumed[1], resumed[0]);
}

TEST_F(Smoother, AVoiceStartsAtItsInputWithoutGliding) {
    auto m = smoother(Vyk::kPerVoiceLevel);
    m->setParameter(VykSmoother::kAmountParameter, 0.7f);
    Voice* v = play(*m);
    ASSERT_NE(v, nullptr);
    // Read before the first tick: the voice takes its input as the starting output instead of
    // gliding up from 0.
    EXPECT_EQ(v->getModulationValue(0), 0.7f);
    EXPECT_EQ(run(*m, *v, 2), (std::vector<float>{0.7f, 0.7f}));
    // A link on "Amount" is smoothed like a parameter change.
    EngineTest::TestSource source;
    source.value = 0.2f;
    auto* link = new Corvane::ModulationLink(&source, v, VykSmoother::kAmountParameter, 0, "smo");
    link->linkType = Corvane::kLinkTypeBipolarOffset;
    const std::vector<float> out = run(*m, *v, 300);
    EXPECT_LT(out[0], 0.7f);
    EXPECT_GT(out[0], 0.2f);
    // The end value is compared with the voice's own modulated "Amount", so this test does not
    // depend on how the link combines 0.2 with 0.7.
    EXPECT_NEAR(out.back(), v->getModulatedParameterValue(VykSmoother::kAmountParameter), 1e-7f);
}

TEST_F(Smoother, TimesOutOfTheirSenseNeverDiverge) {
    // Refused where a state sets them, the settings as they were.
    for (const char* settings :
         {R"({"minDelayTime":-100.0})", R"({"maxDelayTime":3.0e38})", R"({"maxDelayTime":10000.5})"}) {
        auto m = smoother();
        EXPECT_THROW(loadSettings(*m, settings), Corvane::Json::OutOfRange) << settings;
        // Both fields are checked after each refusal, because a load that fails must leave neither
        // of them changed.
        EXPECT_EQ(m->getSmootherSettings().minDelayTime, 1.0f) << settings;
        EXPECT_EQ(m->getSmootherSettings().maxDelayTime, 1000.0f) << settings;
    }
    // A module given them all the same never diverges.
    const float keep = std::numeric_limits<float>::quiet_NaN();
    const struct {
        // NaN can mark "leave as it is" because no case uses it as a time. It has to be tested
        // with isnan, as NaN compares unequal even to itself.
        float minTime, maxTime;  // NaN: as by default
        float time;
        float pole;  // the pole it must get
    } cases[] = {
        // A negative time counts as 0 (a pole above 1 would run away).
        {-100.0f, keep, 0.0f, 0.0f},
        {-100.0f, keep, 0.2f, 0.0f},
        {keep, -5000.0f, 1.0f, 0.0f},
        // A huge time (here even beyond the float range): a pole of 1, and
        // the output lands at once rather than never moving.
        {keep, 3.0e38f, 1.0f, 1.0f},
        {-3.0e38f, 3.0e38f, 1.0f, 1.0f},
    };
    std::srand(11);
    for (const auto& c : cases) {
        auto m = smoother();
        // Writing the fields directly goes around the range check made on loading, so the time
        // calculation has to cope with these values itself. For example, -100 and 1000 at 0.2 give
        // -100 + 1100 * 0.008 = -91.2, which counts as 0.
        if (!std::isnan(c.minTime)) m->getSmootherSettings().minDelayTime = c.minTime;
        if (!std::isnan(c.maxTime)) m->getSmootherSettings().maxDelayTime = c.maxTime;
        const std::string where = std::to_string(c.minTime) + " " + std::to_string(c.maxTime);
        // Moving "Time" elsewhere first makes the next call a real change, with which the voice
        // takes the altered settings.
        m->setParameter(VykSmoother::kTimeParameter, c.time == 0.0f ? 0.1f : 0.0f);
        m->setParameter(VykSmoother::kTimeParameter, c.time);
        Voice& v = permanentVoice(*m);
        EXPECT_EQ(v.getSmoother().p, c.pole) << where;
        EXPECT_GE(m->getSmoothingTime(c.time), 0.0f) << where;
        EXPECT_EQ(m->getParameterDisplay(VykSmoother::kTimeParameter, 0.2f).front() == '-', false) << where;
        std::vector<float> out;
        for (int step = 0; step < 200; ++step) {
            const float x = static_cast<float>(std::rand()) / static_cast<float>(RAND_MAX);
            m->setParameter(VykSmoother::kAmountParameter, x);
            const std::vector<float> part = run(*m, v, 3);
            out.insert(out.end(), part.begin(), part.end());
            // Three ticks must be enough for either pole. With a pole of 1 the plain formula adds
            // 0 times the input and would stay where it is, so equality here proves the landing.
            ASSERT_EQ(part.back(), x) << where;
        }
        EXPECT_TRUE(TestSupport::allFinite(out)) << where;
    }

    // Default settings: any input sequence stays within 0..1 and finite.
    auto m = smoother();
    Voice& v = permanentVoice(*m);
    std::vector<float> out;
    for (int step = 0; step < 300; ++step) {
        // Dividing 0..99 by 99 includes both ends exactly. Time and input change together, often
        // in the middle of a glide.
        m->setParameter(VykSmoother::kTimeParameter, static_cast<float>(std::rand() % 100) / 99.0f);
        m->setParameter(VykSmoother::kAmountParameter, static_cast<float>(std::rand() % 100) / 99.0f);
        const std::vector<float> part = run(*m, v, 7);
        out.insert(out.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(TestSupport::allFinite(out));
    EXPECT_FALSE(TestSupport::hasSubnormal(out));
    // No tolerance is needed: with a pole between 0 and 1 each output is a weighted mean of the
    // last output and the input, so it stays between them.
    for (float x : out) ASSERT_TRUE(x >= 0.0f && x <= 1.0f) << x;
}

TEST_F(Smoother, SettingsAndStateRoundTrip) {
    auto m = smoother();
    EXPECT_EQ(m->getSmootherSettings().minDelayTime, 1.0f);
    EXPECT_EQ(m->getSmootherSettings().maxDelayTime, 1000.0f);
    picojson::value written;
    m->getSettings()->getState(written);
    EXPECT_EQ(written.get<picojson::object>().size(), 2u);
    EXPECT_TRUE(Corvane::Json::isNumber(written.get("minDelayTime")));

    ASSERT_TRUE(loadSettings(*m, R"({"minDelayTime":2e0,"maxDelayTime":2000.0})"));
    EXPECT_EQ(m->getSmootherSettings().minDelayTime, 2.0f);
    EXPECT_EQ(m->getSmootherSettings().maxDelayTime, 2000.0f);
    ASSERT_TRUE(loadSettings(*m, R"({"maxDelayTime":3000})"));  // a number however it is spelt
    // The field left out goes back to its default of 1 instead of keeping the 2 loaded before.
    EXPECT_EQ(m->getSmootherSettings().minDelayTime, 1.0f);
    EXPECT_EQ(m->getSmootherSettings().maxDelayTime, 3000.0f);
    EXPECT_THROW(loadSettings(*m, R"({"minDelayTime":"soon"})"), Corvane::Json::OutOfRange);
    // The refused text leaves the 3000 from the previous load in place, not the default.
    EXPECT_EQ(m->getSmootherSettings().maxDelayTime, 3000.0f);

    m->setParameter(VykSmoother::kTimeParameter, 0.3f);
    m->getSmootherSettings().maxDelayTime = 500.0f;
    picojson::value state;
    m->getState(state);
    // The state carries the uid of its source, so it is changed to the one the copy is created
    // with.
    Corvane::Json::set(state, "uid", std::string("copy"));
    auto copy = create<VykSmoother>("copy");
    ASSERT_TRUE(copy->setState(state));
    EXPECT_EQ(copy->getParameter(VykSmoother::kTimeParameter), 0.3f);
    EXPECT_EQ(copy->getSmootherSettings().maxDelayTime, 500.0f);
    // The voice takes the settings with the time row.
    EXPECT_EQ(permanentVoice(*copy).getSmoother().p, copy->getSmoothingPole(0.3f));
    ASSERT_TRUE(loadSettings(*copy, ""));
    EXPECT_EQ(copy->getSmootherSettings().maxDelayTime, 1000.0f);
}
