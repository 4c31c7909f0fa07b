// The phaser: the oscillator turns at the rate its "Speed" display shows,
// the chains' coefficients, the near-linear wet path at depth 0, bounded
// output, the feedback law and its glide, and an allocation-free render.

#include "src/products/vykEngine/effects/VykPhaser.h"

#include "EffectModuleFixture.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace EffectsTest;
using Vyk::VykPhaser;

namespace {

// Renders the phaser through the shared fixture and compares its voice's inner state (sine,
// increment, coefficient, feedback) or its output with values worked out here. Each test makes its
// own module, so no oscillator phase or glide carries over from one to the next.
class PhaserTest : public EffectsTest::Fixture {};

TEST_F(PhaserTest, TheSweepTurnsAtTheDisplayedRate) {
    struct Row {
        float speed;
        double seconds;
    };
    // The slower the sweep, the longer the run: 2 s at 10 Hz hold about 20 turns, 8 s at 0.63 Hz
    // about 5, enough to average over.
    const Row rows[] = {{1.0f, 2.0}, {0.5f, 8.0}, {0.8f, 4.0}};
    for (const Row& row : rows) {
        auto m = make<VykPhaser>();
        m->setParameter(VykPhaser::kSpeedParameter, row.speed);
        const double hz = m->getLfoFrequency(row.speed);
        char shown[32];
        std::snprintf(shown, sizeof(shown), "%.2f Hz", hz);
        EXPECT_EQ(m->getParameterDisplay(VykPhaser::kSpeedParameter, row.speed), shown);
        auto& voice = voiceOf<VykPhaser::Voice>(*m);
        // Upward zero crossings of the oscillator's sine, read every 16 frames.
        const int step = 16;
        // The number of readings, not of frames: 2 s at 48 kHz are 96000 frames, hence 6000 steps
        // of 16.
        const int steps = static_cast<int>(row.seconds * kRate) / step;
        std::vector<double> crossings;
        float previous = voice.getSine();
        for (int s = 0; s < steps; ++s) {
            render(*m, std::vector<float>(step, 0.0f));
            const float now = voice.getSine();
            // The crossing is placed between two readings by a straight line. From -0.1 to 0.3,
            // now / (now - previous) is 0.75, so it lies 0.25 of a step after the earlier reading.
            // As previous is below 0 and now is not, the divisor is above 0.
            if (previous < 0.0f && now >= 0.0f)
                crossings.push_back((s + 1.0 - now / (now - previous)) * step / kRate);
            previous = now;
        }
        // A period needs two crossings; with fewer, the division below would have no turn to
        // count.
        ASSERT_GE(crossings.size(), 2u) << row.speed;
        // Measured from the first crossing to the last, so the phase the oscillator started at
        // does not matter.
        const double period = (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
        EXPECT_NEAR(1.0 / period, hz, hz * 0.002) << row.speed;
    }
    auto m = make<VykPhaser>();
    EXPECT_EQ(m->getParameterDisplay(VykPhaser::kSpeedParameter, 0.5f), "0.63 Hz");
    EXPECT_EQ(m->getParameterDisplay(VykPhaser::kSpeedParameter, 0.0f), "0.01 Hz");
    EXPECT_EQ(m->getParameterDisplay(VykPhaser::kSpeedParameter, 1.0f), "10.00 Hz");
}

TEST_F(PhaserTest, SyncedSpeedTurnsOncePerDivision) {
    auto m = make<VykPhaser>();
    m->setParameter(Vyk::VykPlugin::kTempoSyncParameter, 1.0f);
    m->setParameter(VykPhaser::kSpeedParameter, 0.9f);
    const float hz = m->tempoSyncedValueToFrequency(0.9f);
    EXPECT_EQ(m->getParameterDisplay(VykPhaser::kSpeedParameter, 0.9f), m->tempoSyncedValueDisplay(0.9f));
    // The increment is 2 sin(pi * hz / rate), the factor of a recursive sine oscillator. At such
    // low rates it is close to the plain angle per frame, 2 pi * hz / rate, but not equal to it.
    EXPECT_NEAR(voiceOf<VykPhaser::Voice>(*m).getIncrement(), 2.0 * std::sin(M_PI * hz / kRate), 1e-7);
}

TEST_F(PhaserTest, CoefficientsStartAtTheEndsOfTheirSweep) {
    changeRate(44100.0f);
    auto m = make<VykPhaser>();
    EXPECT_NEAR(voiceOf<VykPhaser::Voice>(*m).getLeftCoefficient(), -0.9f, 1e-6f);
    changeRate(88200.0f);
    auto fast = make<VykPhaser>();
    // The tangent of the 44.1 kHz coefficient, halved.
    const double q = (1.0 - 0.9) / (1.0 + 0.9) * 0.5;
    // Doubling the rate halves the tangent: 0.1 / 1.9 * 0.5 is about 0.0263, which gives a
    // coefficient of about -0.9487 in place of -0.9.
    EXPECT_NEAR(voiceOf<VykPhaser::Voice>(*fast).getLeftCoefficient(), (q - 1.0) / (q + 1.0), 1e-6);
}

TEST_F(PhaserTest, DepthZeroPassesQuietInputNearlyUnchanged) {
    auto m = make<VykPhaser>();
    m->setParameter(VykPhaser::kDepthParameter, 0.0f);
    // The input has to be quiet, because the wet path is only nearly linear. The tolerance of 2e-4
    // is 0.4 % of the 0.05 passed here.
    const std::vector<float> in = noise(4096, 0.05f);
    const Stereo out = render(*m, in);
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out.left[i], in[i], 2e-4f);
}

TEST_F(PhaserTest, WetOutputNeverExceedsFour) {
    auto m = make<VykPhaser>();
    m->setParameter(VykPhaser::kFeedbackParameter, 1.0f);
    m->setParameter(VykPhaser::kDepthParameter, 1.0f);
    m->setParameter(VykPhaser::kDirtParameter, 0.5f);
    m->setParameter(VykPhaser::kSpeedParameter, 1.0f);
    // Noise far above full scale for one second, ten turns of the sweep at this speed, drives the
    // output against its limit at all places of the sweep.
    const Stereo out = render(*m, noise(48000, 10.0f));
    EXPECT_TRUE(TestSupport::allFinite(out.left));
    // 4 at most, but for the rounding of the dry/wet blend.
    EXPECT_LE(TestSupport::peak(out.left), 4.0f * (1.0f + 1e-6f));
    EXPECT_LE(TestSupport::peak(out.right), 4.0f * (1.0f + 1e-6f));
    // Shows that the output really came near the limit; a quiet one would meet the bound without
    // testing it.
    EXPECT_GT(TestSupport::peak(out.left), 3.0f);
}

TEST_F(PhaserTest, FeedbackLawAndGlide) {
    auto m = make<VykPhaser>();
    auto& voice = voiceOf<VykPhaser::Voice>(*m);
    EXPECT_FLOAT_EQ(voice.getFeedback(), 0.875f);
    m->setParameter(VykPhaser::kFeedbackParameter, 0.0f);
    render(*m, std::vector<float>(48, 0.0f));  // 1 ms of a 20 ms glide
    // A twentieth of the glide after the jump from 0.875 to 0, the feedback must still be well on
    // its way.
    EXPECT_GT(voice.getFeedback(), 0.5f);
    render(*m, std::vector<float>(9600, 0.0f));
    // Compared exactly: after ten glide times the value must have landed on its target, not merely
    // be close to it.
    EXPECT_EQ(voice.getFeedback(), 0.0f);
    m->setParameter(VykPhaser::kFeedbackParameter, 1.0f);
    render(*m, std::vector<float>(9600, 0.0f));
    EXPECT_EQ(voice.getFeedback(), 1.0f);
}

TEST_F(PhaserTest, RenderingNeverAllocatesAndSilenceStaysClean) {
    auto m = make<VykPhaser>(Vyk::kPerVoiceLevel);
    std::vector<float> left(256, 0.0f), right(256, 0.0f);
    float* buffers[2] = {left.data(), right.data()};
    TestSupport::ScopedAllocationCounter allocations;
    m->noteOn(0, 60, 100);
    for (int block = 0; block < 400; ++block) {
        // Rendering is in place, so without the refill each block would take the previous block's
        // output as its input.
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        m->render(buffers, buffers, 0, 256);
    }
    EXPECT_EQ(allocations.count(), 0u);
    // By now about two seconds of silence have passed, and the buffer holds the last block: what
    // is left of any decaying state would show here as tiny values.
    EXPECT_FALSE(TestSupport::hasSubnormal(left));
    EXPECT_LT(TestSupport::peak(left), 1e-20f);
}

TEST_F(PhaserTest, Settings) {
    auto m = make<VykPhaser>();
    // All three values differ from what a new phaser has, so one that is saved but not read back
    // would change the second JSON below.
    applySettings(*m, R"({"minLfoFrequency":1.0,"maxLfoFrequency":2.0,"feedbackDezipperTime":0.0})");
    EXPECT_FLOAT_EQ(m->getLfoFrequency(1.0f), 2.0f);
    EXPECT_EQ(m->getFeedbackDezipperSmoothingTime(), 0.0f);
    const std::string saved = settingsJson(*m);
    auto other = make<VykPhaser>();
    applySettings(*other, saved);
    EXPECT_EQ(settingsJson(*other), saved);
    EXPECT_EQ(m->getNumParameters(), 9);
    EXPECT_EQ(m->getParameterName(8), "Dirt");
}

}  // namespace
