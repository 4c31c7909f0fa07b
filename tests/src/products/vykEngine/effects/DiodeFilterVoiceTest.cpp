// The diode filter voice: the cutoff and resonance mapping onto the ladder
// and the four interpolated ladder steps per sample.

#include "src/products/vykEngine/effects/DiodeFilterVoice.h"

#include "../filters/FilterFixture.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace FilterTest;
using Vyk::DiodeFilterEffect;

namespace {

class DiodeFilterVoice : public FilterTest::Fixture {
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
    // which glides there: on the way after 32 frames, there 20 ms on.
    render(*m, std::vector<float>(32, 0.0f));
    EXPECT_GT(ladder.k, 0.0);
    EXPECT_LT(ladder.k, 20.0);
    render(*m, std::vector<float>(900, 0.0f));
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

// Four voices whose blocks have equal channels, rendered together, give
// what each gives alone to the bit (voices started at different times, so
// their ladders and guards differ, whole runs of 16 frames apart, so that
// they glide together; a resonance glide between blocks, the resonance
// moving every sample; then a cutoff glide, the resonance holding, set once
// a run rather than every sample); a block whose channels differ leaves
// them to render alone, untouched.
TEST_F(DiodeFilterVoice, FourMonoVoicesTogetherAreEachAloneToTheBit) {
    constexpr int kFrames = 2048, kChunk = 128;
    auto together = make<DiodeFilterEffect>(Vyk::kPerVoiceLevel);
    auto alone = make<DiodeFilterEffect>(Vyk::kPerVoiceLevel);
    for (DiodeFilterEffect* m : {together.get(), alone.get()}) {
        m->setParameter(DiodeFilterEffect::kCutoffParameter, 0.6f);
        m->setParameter(DiodeFilterEffect::kRezParameter, 0.8f);
        m->setParameter(Vyk::VykEffect::kDryWetParameter, 0.9f);
        for (unsigned char note : {60, 62, 64, 65}) {
            m->noteOn(0, note, 100);
            render(*m, noise(16 * note, 0.4f, note));
        }
        ASSERT_EQ(m->getVoiceManager()->getNumPlayingVoices(), 4);
    }
    auto voice = [](DiodeFilterEffect& m, int v) {
        return static_cast<DiodeFilterEffect::Voice*>(m.getVoiceManager()->getPlayingVoice(std::size_t(v)));
    };
    std::vector<float> outTogether[4][2], outAlone[4][2];
    for (int v = 0; v < 4; ++v)
        for (int ch = 0; ch < 2; ++ch) outTogether[v][ch] = outAlone[v][ch] = noise(kFrames, 1.5f, 70u + std::uint32_t(v));
    std::uint64_t settingsBefore[2][4] = {}, runsBefore[4] = {};
    for (int at = 0; at < kFrames; at += kChunk) {
        if (at == 512)
            for (DiodeFilterEffect* m : {together.get(), alone.get()}) m->setParameter(DiodeFilterEffect::kRezParameter, 0.3f);
        if (at == 1536) {
            for (DiodeFilterEffect* m : {together.get(), alone.get()}) m->setParameter(DiodeFilterEffect::kCutoffParameter, 0.2f);
            for (int v = 0; v < 4; ++v) {
                settingsBefore[0][v] = voice(*together, v)->getLadder().resonanceSettings;
                settingsBefore[1][v] = voice(*alone, v)->getLadder().resonanceSettings;
                runsBefore[v] = voice(*together, v)->getGlide().getWork().runs;
            }
        }
        for (DiodeFilterEffect* m : {together.get(), alone.get()}) m->krateProcessing();
        float* buffers[4][2];
        for (int v = 0; v < 4; ++v)
            for (int ch = 0; ch < 2; ++ch) buffers[v][ch] = outTogether[v][ch].data() + at;
        float** const blocks[4] = {buffers[0], buffers[1], buffers[2], buffers[3]};
        Vyk::VykPlugin::VykVoice* const others[3] = {voice(*together, 1), voice(*together, 2), voice(*together, 3)};
        if (!voice(*together, 0)->renderMixFour(others, blocks, kChunk)) GTEST_SKIP() << "no AVX on this processor";
        if (at == 512) {
            EXPECT_GT(voice(*together, 0)->getGlide().getWork().runs, 0u) << "the glide went four together";
        }
        for (int v = 0; v < 4; ++v) {
            float* x[2] = {outAlone[v][0].data() + at, outAlone[v][1].data() + at};
            voice(*alone, v)->renderMix(x, x, 0, kChunk);
        }
    }
    for (int v = 0; v < 4; ++v)
        for (int ch = 0; ch < 2; ++ch) EXPECT_EQ(outTogether[v][ch], outAlone[v][ch]) << "voice " << v << ", channel " << ch;
    EXPECT_EQ(voice(*together, 0)->getLadder().k, voice(*alone, 0)->getLadder().k);
    // The cutoff glided over the last 512 frames, 32 runs.
    for (int v = 0; v < 4; ++v) {
        EXPECT_GE(voice(*together, v)->getGlide().getWork().runs - runsBefore[v], 30u) << "voice " << v;
        EXPECT_LE(voice(*together, v)->getLadder().resonanceSettings - settingsBefore[0][v], 80u) << "voice " << v;
        EXPECT_LE(voice(*alone, v)->getLadder().resonanceSettings - settingsBefore[1][v], 80u) << "voice " << v;
    }
    EXPECT_NE(voice(*alone, 0)->getLadder().leftZ[0], voice(*alone, 3)->getLadder().leftZ[0]);

    std::vector<float> left = noise(kChunk, 0.5f, 8), right = noise(kChunk, 0.5f, 9), mono = left;
    float* stereo[2] = {left.data(), right.data()};
    float* same[2] = {mono.data(), mono.data()};
    float** const blocks[4] = {same, same, stereo, same};
    Vyk::VykPlugin::VykVoice* const others[3] = {voice(*together, 1), voice(*together, 2), voice(*together, 3)};
    EXPECT_FALSE(voice(*together, 0)->renderMixFour(others, blocks, kChunk));
    EXPECT_EQ(left, noise(kChunk, 0.5f, 8));
}

}  // namespace
