// The three-band EQ: rendered impulse responses against the product of its
// two first-order shelves, the flat default, when coefficients follow the
// parameters, and what bypass does to the filter state.

#include "src/products/vykEngine/effects/ThreeBandsEqEffect.h"

#include "EffectModuleFixture.h"

#include <gtest/gtest.h>

#include <complex>

using namespace EffectsTest;
using Vyk::ThreeBandsEqEffect;

namespace {

// A first-order shelf through the bilinear transform, at the prewarped
// frequency w: gain g at DC and 1 at half the rate, its corner (where the
// gain is half way in dB) at the prewarped corner c.
double shelf(double w, double c, double g) {
    // Puts the half-way gain at c: with g = 4 and c = 1, p is 0.5 and the magnitude at w = 1 is |2
    // + j| / |0.5 + j| = 2, the square root of 4. g must be above 0.
    const double p = c / std::sqrt(g);
    return std::abs(std::complex<double>(g * p, w) / std::complex<double>(p, w));
}

// The high gain scales everything and each shelf adds the step below its corner. In dB, DC gets
// high + (low - mid) + (mid - high) = low; between well separated corners only the second shelf
// counts, leaving mid.
double analytic(double hz, double rate, double lowHz, double highHz, double lowDb, double midDb, double highDb) {
    // The bilinear transform's frequency map: it grows without bound towards half the rate, where
    // both shelves tend to 1.
    auto warp = [rate](double f) { return std::tan(M_PI * f / rate); };
    // Despite its name this is a linear factor, the high gain converted from dB by a lambda called
    // on the spot.
    const double db = [](double d) { return std::pow(10.0, d / 20.0); }(highDb);
    const double w = warp(hz);
    return db * shelf(w, warp(lowHz), std::pow(10.0, (lowDb - midDb) / 20.0)) *
           shelf(w, warp(highHz), std::pow(10.0, (midDb - highDb) / 20.0));
}

class ThreeBandsEqTest : public EffectsTest::Fixture {
protected:
    // The arguments are parameter values from 0 to 1, not Hz or dB: 0.5 is 193.65 Hz for the low
    // corner, 5.48 kHz for the high one and -21 dB for a gain.
    std::unique_ptr<ThreeBandsEqEffect> eq(float lowHz, float highHz, float low, float mid, float high) {
        auto m = make<ThreeBandsEqEffect>();
        m->setParameter(ThreeBandsEqEffect::kLowFrequencyParameter, lowHz);
        m->setParameter(ThreeBandsEqEffect::kHiFrequencyParameter, highHz);
        m->setParameter(ThreeBandsEqEffect::kLowGainParameter, low);
        m->setParameter(ThreeBandsEqEffect::kMidGainParameter, mid);
        m->setParameter(ThreeBandsEqEffect::kHiGainParameter, high);
        return m;
    }
};

TEST_F(ThreeBandsEqTest, ImpulseResponsesMatchTheShelfProduct) {
    struct Row {
        float lowHz, highHz, low, mid, high;
    };
    const float unity = ThreeBandsEqEffect::kUnityGainValue;
    const Row rows[] = {
        {0.5f, 0.5f, 1.0f, unity, unity},   // low raised
        {0.2f, 0.8f, 0.5f, unity, 0.7f},    // low and high cut
        {0.9f, 0.1f, unity, 0.6f, unity},   // mid scooped
        {0.0f, 1.0f, 0.95f, 0.7f, 1.0f},
        {0.5f, 0.5f, 0.5f, 0.5f, 0.5f},     // -21 dB everywhere
    };
    for (const Row& row : rows) {
        auto m = eq(row.lowHz, row.highHz, row.low, row.mid, row.high);
        // The spectrum of an impulse response is the filter's frequency response, so one render
        // gives the whole curve.
        const Stereo out = render(*m, impulse(8192));
        const MagnitudeResponse r = magnitudeResponse(out.left, kRate);
        // Corners and gains come from the effect's own conversions, so this test checks the
        // filter; the conversions are pinned by the display test.
        const double lowHz = ThreeBandsEqEffect::getLowFrequencyHz(row.lowHz);
        const double highHz = ThreeBandsEqEffect::getHiFrequencyHz(row.highHz);
        const double lowDb = ThreeBandsEqEffect::getBandGainDb(row.low);
        const double midDb = ThreeBandsEqEffect::getBandGainDb(row.mid);
        const double highDb = ThreeBandsEqEffect::getBandGainDb(row.high);
        for (std::size_t bin = 0; bin < r.magnitude.size(); bin += 5) {
            const double expected = analytic(r.hzOf(bin), kRate, lowHz, highHz, lowDb, midDb, highDb);
            ASSERT_NEAR(TestSupport::toDb(r.magnitude[bin]), TestSupport::toDb(expected), 0.02)
                << r.hzOf(bin) << " Hz, row " << (&row - rows);
        }
        // The ends: the low gain at DC, the high gain at half the rate.
        EXPECT_NEAR(TestSupport::toDb(r.magnitude.front()), lowDb, 0.02);
        EXPECT_NEAR(TestSupport::toDb(r.magnitude.back()), highDb, 0.02);
    }
}

// With equal gains both shelves have a step of 1 and cancel out, leaving the common gain at every
// frequency, even when it is far from 0 dB.
TEST_F(ThreeBandsEqTest, EqualGainsAreFlatAndTheDefaultIsUnity) {
    for (float g : {ThreeBandsEqEffect::kUnityGainValue, 0.3f, 1.0f}) {
        auto m = eq(0.5f, 0.5f, g, g, g);
        const Stereo out = render(*m, impulse(4096));
        const MagnitudeResponse r = magnitudeResponse(out.left, kRate);
        const double db = ThreeBandsEqEffect::getBandGainDb(g);
        for (double mag : r.magnitude) ASSERT_NEAR(TestSupport::toDb(mag), db, 0.01) << g;
    }
    auto m = make<ThreeBandsEqEffect>();
    const std::vector<float> in = noise(1024, 0.5f);
    const Stereo out = render(*m, in);
    // Near equality, not exact: at unity the samples may still pick up rounding.
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out.left[i], in[i], 1e-5f);
    EXPECT_EQ(m->getParameterDisplay(ThreeBandsEqEffect::kMidGainParameter,
                                     m->getDefaultParameterValue(ThreeBandsEqEffect::kMidGainParameter)),
              "0.0 dB");
}

TEST_F(ThreeBandsEqTest, OnlyBandParametersRecomputeButDryWetActsAtTheNextCall) {
    auto m = eq(0.5f, 0.5f, 0.0f, 0.0f, 0.0f);  // -48 dB
    // The first render computes the coefficients and clears the dirty flag.
    render(*m, impulse(16));
    auto& voice = voiceOf<ThreeBandsEqEffect::Voice>(*m);
    EXPECT_FALSE(voice.isDirty());
    m->setParameter(Vyk::VykEffect::kDryWetParameter, 0.0f);
    EXPECT_FALSE(voice.isDirty());
    const std::vector<float> in = noise(256, 0.5f);
    Stereo out = render(*m, in);
    // Dry/wet at 0 returns the input exactly on the very next render, although the bands are set
    // to -48 dB and nothing was marked dirty.
    EXPECT_EQ(out.left, in);
    m->setParameter(Vyk::VykEffect::kDryWetParameter, 1.0f);
    // Setting a band gain only marks the voice; the next render brings the coefficients up to
    // date, which is why midGain is read after it.
    m->setParameter(ThreeBandsEqEffect::kMidGainParameter, 0.5f);
    EXPECT_TRUE(voice.isDirty());
    render(*m, impulse(16));
    EXPECT_FALSE(voice.isDirty());
    EXPECT_FLOAT_EQ(voice.getEq().midGain, -21.0f);
}

TEST_F(ThreeBandsEqTest, LeavingBypassClearsTheStateEnteringKeepsIt) {
    // A raised low band over cut mid and high bands keeps the filter from being flat, so the noise
    // leaves something in its state.
    auto m = eq(0.0f, 0.5f, 1.0f, 0.3f, 0.3f);
    render(*m, noise(512, 0.9f));
    auto& voice = voiceOf<ThreeBandsEqEffect::Voice>(*m);
    // A copy of the value, to compare after the bypass changes.
    const float held = voice.getEq().leftS1;
    // Were the state already 0, the check that leaving bypass clears it would prove nothing.
    ASSERT_NE(held, 0.0f);
    m->setParameter(Vyk::VykPlugin::kBypassParameter, 0.0f);
    EXPECT_EQ(voice.getEq().leftS1, held);
    // Cleared on the way out of bypass, with no render needed, so old sound does not ring on when
    // the effect returns.
    m->setParameter(Vyk::VykPlugin::kBypassParameter, 1.0f);
    EXPECT_EQ(voice.getEq().leftS1, 0.0f);
    EXPECT_EQ(voice.getEq().rightS2, 0.0f);
}

TEST_F(ThreeBandsEqTest, Displays) {
    auto m = make<ThreeBandsEqEffect>();
    EXPECT_EQ(m->getParameterDisplay(5, 0.5f), "193.65 Hz");
    EXPECT_EQ(m->getParameterDisplay(6, 0.5f), "5.48 kHz");
    // Gains are linear in dB from -48 to 6: 0.5 gives -48 + 0.5 x 54 = -21.
    EXPECT_EQ(m->getParameterDisplay(7, 0.5f), "-21.0 dB");
    EXPECT_EQ(m->getParameterDisplay(9, 1.0f), "6.0 dB");
    EXPECT_EQ(m->getParameterDisplay(8, 0.0f), "-48.0 dB");
    EXPECT_EQ(m->getParameterDisplay(4, 0.5f), "50");
    EXPECT_EQ(m->getParameterName(6), "Hi Frequency");
    EXPECT_EQ(m->getNumParameters(), 10);
}

// Beyond half the rate the frequency map turns negative: for 15 kHz at 22050 Hz it is tan(2.14),
// about -1.57. A pole made from that would lie outside the unit circle and the output would grow
// without limit, which the finite and peak checks would catch.
TEST_F(ThreeBandsEqTest, CornersStayBelowNyquistAtLowRates) {
    changeRate(22050.0f);
    auto m = eq(1.0f, 1.0f, 0.5f, 0.9f, 0.2f);  // 15 kHz above 11 kHz
    const Stereo out = render(*m, noise(4096, 0.5f));
    EXPECT_TRUE(TestSupport::allFinite(out.left));
    EXPECT_LT(TestSupport::peak(out.left), 2.0f);
}

}  // namespace
