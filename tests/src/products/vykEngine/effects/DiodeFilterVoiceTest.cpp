// The diode filter voice: the cutoff and resonance mapping onto the ladder
// and the four interpolated ladder steps per sample.

#include "src/products/vykEngine/effects/DiodeFilterVoice.h"

#include "../filters/FilterFixture.h"

#include <gtest/gtest.h>

using namespace FilterTest;
using Vyk::DiodeFilterEffect;

namespace {

class DiodeFilterVoice : public Fixture {
protected:
    static const DiodeFilterEffect::Voice& voiceOf(const DiodeFilterEffect& m) {
        return *static_cast<const DiodeFilterEffect::Voice*>(m.getVoiceManager()->getPlayingVoice(0));
    }
};

TEST_F(DiodeFilterVoice, CutoffMapping) {
    // "Cutoff" 0.5 is note 63.5: 320.24 Hz, times 1.75 over the rate.
    EXPECT_NEAR(DiodeFilterEffect::Voice::normalisedCutoff(0.5f, 44100.0f), 320.24 * 1.75 / 44100.0, 1e-6);
    EXPECT_NEAR(DiodeFilterEffect::Voice::normalisedCutoff(1.0f, 44100.0f), 0.498, 1e-3);
    EXPECT_EQ(DiodeFilterEffect::Voice::normalisedCutoff(1.0f, 20000.0f), 1.0);
    EXPECT_NEAR(DiodeFilterEffect::Voice::normalisedCutoff(0.0f, 44100.0f), 8.18 * 1.75 / 44100.0, 1e-6);
}

TEST_F(DiodeFilterVoice, LadderFollowsTheModulatedValues) {
    host.setSampleRate(44100.0f);
    auto m = make<DiodeFilterEffect>(Vyk::kPerVoiceLevel);
    m->setParameter(DiodeFilterEffect::kRezParameter, 0.0f);
    m->noteOn(0, 60, 100);
    render(*m, std::vector<float>(32, 0.0f));
    const auto& ladder = voiceOf(*m).getLadder();
    EXPECT_EQ(ladder.k, 0.0);
    EXPECT_EQ(ladder.outputGain, 2.0);
    EXPECT_DOUBLE_EQ(ladder.cutoff, DiodeFilterEffect::Voice::normalisedCutoff(0.5f, 44100.0f));

    auto& voice = const_cast<DiodeFilterEffect::Voice&>(voiceOf(*m));
    voice.setModulatedParameterValue(DiodeFilterEffect::kRezParameter, 1.0f);
    voice.setModulatedParameterValue(DiodeFilterEffect::kCutoffParameter, 1.0f);
    EXPECT_EQ(ladder.k, 0.0);  // taken up by the next render call
    render(*m, std::vector<float>(32, 0.0f));
    EXPECT_EQ(ladder.k, 20.0);
    EXPECT_EQ(ladder.outputGain, 22.0);
    EXPECT_NEAR(ladder.cutoff, 0.498, 1e-3);
}

TEST_F(DiodeFilterVoice, ConstantInputSettlesToAConstant) {
    auto m = make<DiodeFilterEffect>();
    m->setParameter(DiodeFilterEffect::kRezParameter, 0.0f);
    for (int tick = 0; tick < 4; ++tick) m->krateProcessing();
    const Stereo out = render(*m, std::vector<float>(24000, 0.1f));
    const float last = out.left.back();
    EXPECT_GT(last, 0.02f);
    EXPECT_NEAR(out.left[out.left.size() - 100], last, 1e-6f);
    // The channels carry opposite anti-denormal offsets and nothing else.
    EXPECT_NEAR(out.right.back(), last, 1e-6f);
}

TEST_F(DiodeFilterVoice, RestartClearsTheLadder) {
    auto m = make<DiodeFilterEffect>(Vyk::kPerVoiceLevel);
    m->noteOn(0, 60, 100);
    render(*m, noise(4800, 0.8f));
    m->allNotesOff(0);
    m->getVoiceManager()->shutup(false);
    render(*m, std::vector<float>(16, 0.0f));
    m->noteOn(0, 62, 100);
    const Stereo out = render(*m, std::vector<float>(256, 0.0f));
    EXPECT_LT(TestSupport::peak(out.left), 1e-20f);
}

}  // namespace

namespace {

// The voice against a ladder run by hand: four steps per sample along the
// line from the previous input to this one, the last step heard.
TEST_F(DiodeFilterVoice, FourInterpolatedStepsPerSample) {
    auto m = make<DiodeFilterEffect>();
    m->setParameter(DiodeFilterEffect::kRezParameter, 0.7f);
    for (int tick = 0; tick < 4; ++tick) m->krateProcessing();
    const auto in = noise(2048, 0.8f);
    const std::vector<float> right(in.rbegin(), in.rend());
    // The glide has settled before the first sample: the voice computes its
    // ladder from the values it has at the first render call.
    const Stereo out = render(*m, in, right);

    Corvane::Dsp::DiodeLadderFilter ladder;
    ladder.setCutoff(DiodeFilterEffect::Voice::normalisedCutoff(0.5f, kRate));
    ladder.setResonance(0.7f);
    double previousLeft = 0.0, previousRight = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double xl = in[i] + 1e-24, xr = right[i] - 1e-24;
        const double dl = (xl - previousLeft) / 4, dr = (xr - previousRight) / 4;
        double l = 0, r = 0;
        for (int step = 1; step <= 4; ++step) {
            l = previousLeft + step * dl;
            r = previousRight + step * dr;
            ladder.stereoTick1(l, r);
        }
        previousLeft = xl;
        previousRight = xr;
        ASSERT_NEAR(out.left[i], static_cast<float>(l), 1e-5f) << i;
        ASSERT_NEAR(out.right[i], static_cast<float>(r), 1e-5f) << i;
    }
}

}  // namespace
