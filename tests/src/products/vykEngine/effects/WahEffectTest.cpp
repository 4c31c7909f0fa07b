// The wah: the band-pass peak where the sweep law puts it, the low-pass
// share, the dry/wet glide, the coefficient caching and bypass.

#include "src/products/vykEngine/effects/WahEffect.h"

#include "EffectModuleFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace EffectsTest;
using Vyk::WahEffect;

namespace {

class WahTest : public EffectsTest::Fixture {};

TEST_F(WahTest, BandPassPeaksAtTheSweepFrequency) {
    struct Row {
        float position, low, high;
        double hz;
    };
    const Row rows[] = {
        {0.0f, 0.5f, 0.5f, 351.0},   {0.5f, 0.5f, 0.5f, 688.5}, {1.0f, 0.5f, 0.5f, 1701.0},
        {1.0f, 1.0f, 1.0f, 2201.0},  {0.0f, 0.0f, 0.0f, 251.0}, {0.7f, 0.2f, 0.9f, 291.0 + 1810.0 * 0.49},
    };
    const std::size_t frames = 32768;
    for (const Row& row : rows) {
        auto m = make<WahEffect>();
        m->setParameter(WahEffect::kFrequencyParameter, row.position);
        m->setParameter(WahEffect::kLowFreqParameter, row.low);
        m->setParameter(WahEffect::kHiFreqParameter, row.high);
        const float amplitude = 1e-3f;  // keeps the low-pass clamp out of play
        const Stereo out = render(*m, impulse(frames, amplitude));
        const MagnitudeResponse r = magnitudeResponse(out.left, kRate, amplitude);
        const auto peak = std::max_element(r.magnitude.begin() + 1, r.magnitude.end());
        const double peakHz = r.hzOf(static_cast<std::size_t>(peak - r.magnitude.begin()));
        EXPECT_NEAR(peakHz, row.hz, 1.5 * r.binHz) << row.position;
        // The band-pass s / (s^2 + k s + 1) peaks at 1 / k.
        EXPECT_NEAR(*peak, 1.0 / voiceOf<WahEffect::Voice>(*m).getDamping(), 0.02 / voiceOf<WahEffect::Voice>(*m).getDamping());
        EXPECT_LT(r.magnitude[r.binOf(row.hz / 8)], 0.25);
        EXPECT_LT(r.magnitude[r.binOf(std::min(row.hz * 8, 23000.0))], 0.25);
    }
}

TEST_F(WahTest, LowMixAddsTheBoundedLowPass) {
    auto m = make<WahEffect>();
    m->setParameter(WahEffect::kLowMixParameter, 1.0f);
    const float amplitude = 1e-3f;
    Stereo out = render(*m, impulse(16384, amplitude));
    MagnitudeResponse r = magnitudeResponse(out.left, kRate, amplitude);
    // Band-pass plus low-pass: unity at DC.
    EXPECT_NEAR(r.magnitude[0], 1.0, 0.01);

    // The weights do not touch the filter state, so the difference of the
    // outputs with "Low Mix" 1 and 0 is the low-pass output itself: held
    // within +-1 even for a loud input.
    const std::vector<float> loudInput = sine(9600, 60.0, kRate, 20.0f);
    Stereo withLow, withoutLow;
    for (float mix : {1.0f, 0.0f}) {
        auto loud = make<WahEffect>();
        loud->setParameter(WahEffect::kLowMixParameter, mix);
        loud->setParameter(WahEffect::kFrequencyParameter, 0.0f);
        (mix == 1.0f ? withLow : withoutLow) = render(*loud, loudInput);
    }
    float largest = 0.0f;
    for (std::size_t i = 0; i < loudInput.size(); ++i)
        largest = std::max(largest, std::fabs(withLow.left[i] - withoutLow.left[i]));
    EXPECT_LE(largest, 1.0f + 1e-4f);  // the rounding of outputs near 100
    EXPECT_GT(largest, 0.99f);
    EXPECT_TRUE(TestSupport::allFinite(withLow.left));
}

TEST_F(WahTest, DryWetGlidesOverTheSettingsTimeOrJumps) {
    auto m = make<WahEffect>();
    m->setParameter(Vyk::VykEffect::kDryWetParameter, 0.0f);
    auto& voice = voiceOf<WahEffect::Voice>(*m);
    const std::vector<float> dc(2400, 0.0f);
    render(*m, dc);
    // After 50 ms about 99.8 % of the way.
    EXPECT_NEAR(voice.getDryWet(), std::exp(-2.0 * M_PI), 2e-4);
    render(*m, std::vector<float>(24000, 0.0f));
    EXPECT_EQ(voice.getDryWet(), 0.0f);
    EXPECT_TRUE(voice.isDryWetSettled());

    applySettings(*m, R"({"dryWetDezipperTime":0.0})");
    m->setParameter(Vyk::VykEffect::kDryWetParameter, 1.0f);
    render(*m, std::vector<float>(1, 0.0f));
    EXPECT_EQ(voice.getDryWet(), 1.0f);
    // Dry/wet 0 passes the input.
    m->setParameter(Vyk::VykEffect::kDryWetParameter, 0.0f);
    const std::vector<float> in = noise(512, 0.5f);
    EXPECT_EQ(render(*m, in).left, in);
}

TEST_F(WahTest, RezRecomputesOnlyTheDampingFrequencyBoth) {
    auto m = make<WahEffect>();
    auto& voice = voiceOf<WahEffect::Voice>(*m);
    const float g = voice.getPrewarpedFrequency();
    const float k = voice.getDamping();
    // Defaults: q = 0.25, k = 0.75^4.
    EXPECT_FLOAT_EQ(k, 0.31640625f);
    m->setParameter(WahEffect::kRezParameter, 1.0f);
    EXPECT_TRUE(voice.isFilterDirty());
    render(*m, impulse(8));
    EXPECT_EQ(voice.getPrewarpedFrequency(), g);
    EXPECT_FLOAT_EQ(voice.getDamping(), std::pow(0.65f, 4.0f));
    m->setParameter(WahEffect::kFrequencyParameter, 0.0f);
    render(*m, impulse(8));
    EXPECT_NE(voice.getPrewarpedFrequency(), g);
    EXPECT_FLOAT_EQ(voice.getDamping(), std::pow(0.4f, 4.0f));
}

TEST_F(WahTest, BypassSettlesTheMixAndKeepsTheFilter) {
    auto m = make<WahEffect>();
    render(*m, noise(256, 0.5f));
    auto& voice = voiceOf<WahEffect::Voice>(*m);
    m->setParameter(Vyk::VykEffect::kDryWetParameter, 0.4f);
    EXPECT_FALSE(voice.isDryWetSettled());
    m->setParameter(Vyk::VykPlugin::kBypassParameter, 0.0f);
    EXPECT_TRUE(voice.isDryWetSettled());
    EXPECT_EQ(voice.getDryWet(), 0.4f);
    // Running again continues from the filter state: the ring-out of the
    // noise is still there.
    m->setParameter(Vyk::VykPlugin::kBypassParameter, 1.0f);
    const Stereo out = render(*m, std::vector<float>(64, 0.0f));
    EXPECT_GT(TestSupport::peak(out.left), 1e-4f);
}

// Two voices rendered together, both voices' channels side by side, give
// what each gives alone to the bit: loud enough for the low-pass clamp, one
// voice gliding to a new mix while the other starts on it.
TEST_F(WahTest, TwoVoicesTogetherAreEachAloneToTheBit) {
    constexpr int kFrames = 2048, kChunk = 128;
    auto together = make<WahEffect>(Vyk::kPerVoiceLevel);
    auto alone = make<WahEffect>(Vyk::kPerVoiceLevel);
    for (WahEffect* m : {together.get(), alone.get()}) {
        m->setParameter(WahEffect::kFrequencyParameter, 0.2f);
        m->setParameter(WahEffect::kRezParameter, 0.9f);
        m->setParameter(WahEffect::kLowMixParameter, 0.6f);
        m->setParameter(Vyk::VykEffect::kDryWetParameter, 0.9f);
        m->noteOn(0, 60, 100);
        render(*m, noise(512, 0.5f, 7));
        m->setParameter(Vyk::VykEffect::kDryWetParameter, 0.3f);
        m->noteOn(0, 64, 100);
        ASSERT_EQ(m->getVoiceManager()->getNumPlayingVoices(), 2);
    }
    std::vector<float> outTogether[2][2], outAlone[2][2];
    for (int v = 0; v < 2; ++v)
        for (int ch = 0; ch < 2; ++ch)
            outTogether[v][ch] = outAlone[v][ch] = noise(kFrames, 4.0f, 100u + 2u * std::uint32_t(v) + std::uint32_t(ch));
    for (int at = 0; at < kFrames; at += kChunk) {
        float* a[2] = {outTogether[0][0].data() + at, outTogether[0][1].data() + at};
        float* b[2] = {outTogether[1][0].data() + at, outTogether[1][1].data() + at};
        EXPECT_TRUE(voiceOf<WahEffect::Voice>(*together, 0).renderMixTogether(voiceOf<WahEffect::Voice>(*together, 1),
                                                                              a, b, kChunk));
        for (int v = 0; v < 2; ++v) {
            float* x[2] = {outAlone[v][0].data() + at, outAlone[v][1].data() + at};
            voiceOf<WahEffect::Voice>(*alone, v).renderMix(x, x, 0, kChunk);
        }
    }
    for (int v = 0; v < 2; ++v)
        for (int ch = 0; ch < 2; ++ch) EXPECT_EQ(outTogether[v][ch], outAlone[v][ch]) << "voice " << v << ", channel " << ch;
    // The clamp was reached, and the first voice's mix glided.
    EXPECT_GT(TestSupport::peak(outAlone[0][0]), 1.0f);
    EXPECT_EQ(voiceOf<WahEffect::Voice>(*together, 0).getDryWet(), voiceOf<WahEffect::Voice>(*alone, 0).getDryWet());
}

TEST_F(WahTest, DisplaysAndSettings) {
    auto m = make<WahEffect>();
    EXPECT_EQ(m->getParameterDisplay(WahEffect::kFrequencyParameter, 1.0f), "1.70 kHz");
    EXPECT_EQ(m->getParameterDisplay(WahEffect::kFrequencyParameter, 0.5f), "688.50 Hz");
    EXPECT_EQ(m->getParameterDisplay(WahEffect::kLowFreqParameter, 0.5f), "350.00 Hz");
    EXPECT_EQ(m->getParameterDisplay(WahEffect::kHiFreqParameter, 1.0f), "2.20 kHz");
    EXPECT_EQ(m->getParameterDisplay(WahEffect::kRezParameter, 0.5f), "50");
    m->setParameter(WahEffect::kHiFreqParameter, 1.0f);
    EXPECT_EQ(m->getParameterDisplay(WahEffect::kFrequencyParameter, 1.0f), "2.20 kHz");
    applySettings(*m, R"({"dryWetDezipperTime":12.0})");
    EXPECT_EQ(m->getDryWetDezipperSmoothingTime(), 12.0f);
    // A time that is no number is refused; settings without it reset it.
    EXPECT_THROW(applySettings(*m, R"({"dryWetDezipperTime":null})"), Corvane::Json::OutOfRange);
    EXPECT_EQ(m->getDryWetDezipperSmoothingTime(), 12.0f);
    applySettings(*m, R"({})");
    EXPECT_EQ(m->getDryWetDezipperSmoothingTime(), 50.0f);
}

}  // namespace
