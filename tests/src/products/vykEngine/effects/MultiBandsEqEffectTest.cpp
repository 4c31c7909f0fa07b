// The multi-band EQ: rendered impulse responses of each band type against
// the analog prototypes they are designed from (through the bilinear
// transform), the parameter laws and displays, band switching and the
// flat default.

#include "src/products/vykEngine/effects/MultiBandsEqEffect.h"

#include "EffectModuleFixture.h"

#include <gtest/gtest.h>

#include <complex>

using namespace EffectsTest;
using Vyk::MultiBandsEqEffect;
using Band = MultiBandsEqEffect::BandParameter;

namespace {

using Complex = std::complex<double>;

// The analog prototype of each band type at the normalised frequency w
// (1 at the band frequency, prewarped), for Q and a linear gain V of 10^(|dB|
// / 20): second-order sections with the standard shelf and peak forms.
double analogMagnitude(int type, double w, double q, double db) {
    // The gain is taken from the absolute dB value, so v is at least 1. Cuts are formed further
    // down as the reciprocal of the matching boost.
    const double v = std::pow(10.0, std::fabs(db) / 20.0);
    const double sv = std::sqrt(v);
    // A magnitude response is the transfer function evaluated on the imaginary axis, at s = jw.
    const Complex s(0.0, w);
    // The denominator shared by all types. At w = 1 the terms s * s and 1 cancel and leave j / q,
    // so the low-pass and the high-pass both have magnitude q there.
    const Complex plain = s * s + s / q + 1.0;
    Complex h;
    switch (type) {
    case 0:  // low shelf
        // Tends to v towards w = 0 and to 1 at high frequencies. The sqrt(v) in the middle term
        // shapes the transition between them.
        h = (s * s + sv * s / q + v) / plain;
        // Makes a cut the exact mirror image of the boost: at w = 0 a shelf of -12 dB gives 1 / v,
        // with v about 3.98.
        if (db < 0) h = 1.0 / h;
        break;
    case 1: h = 1.0 / plain; break;
    case 2: h = s * s / plain; break;
    // Scaled by 1 / q so that the magnitude at w = 1 is 1 whatever the Q.
    case 3: h = (s / q) / plain; break;
    case 4: h = (s * s + 1.0) / plain; break;
    case 5:  // peak
        // At w = 1 this is (v * j / q) / (j / q) = v, so the full gain is reached at the band
        // frequency, and it falls back to 1 far away on both sides.
        h = (s * s + v * s / q + 1.0) / plain;
        if (db < 0) h = 1.0 / h;
        break;
    default:  // high shelf
        // The low shelf turned around: 1 towards w = 0 and v at high frequencies.
        h = (v * s * s + sv * s / q + 1.0) / plain;
        if (db < 0) h = 1.0 / h;
        break;
    }
    return std::abs(h);
}

class MultiBandsEqTest : public EffectsTest::Fixture {
protected:
    // The response must have died away within this many frames for its spectrum to match the
    // analog curve. A lower frequency or a higher Q rings longer and would need more.
    static constexpr std::size_t kIrFrames = 8192;

    // Band 3 alone on, at the given values; every other band off.
    std::unique_ptr<MultiBandsEqEffect> singleBand(float freq, float gain, float q, float type) {
        // All arguments are parameter values from 0 to 1, not Hz, dB or Q. Bands count from 0
        // here, so index 2 is the band shown as Band3.
        auto m = make<MultiBandsEqEffect>();
        for (int b = 0; b < MultiBandsEqEffect::kNumBands; ++b)
            m->setParameter(MultiBandsEqEffect::parameterIndex(b, Band::kEnabled), b == 2 ? 1.0f : 0.0f);
        m->setParameter(MultiBandsEqEffect::parameterIndex(2, Band::kFreq), freq);
        m->setParameter(MultiBandsEqEffect::parameterIndex(2, Band::kGain), gain);
        m->setParameter(MultiBandsEqEffect::parameterIndex(2, Band::kQ), q);
        m->setParameter(MultiBandsEqEffect::parameterIndex(2, Band::kType), type);
        return m;
    }
};

TEST_F(MultiBandsEqTest, ImpulseResponsesMatchTheAnalyticBandResponses) {
    struct Row {
        float type;  // value selecting the type
        int code;
        float gain;  // value: 0.95 is +9 dB, 0.6 is -12 dB with the default range
    };
    // Seven types spread over 0 to 1 put type n at n / 6. The default gain range is -48 to 12 dB,
    // so 0.8 means 0 dB for the types that ignore gain, while shelves and peaks are run with both
    // a boost and a cut.
    const Row rows[] = {
        {0.0f, 0, 0.95f}, {0.0f, 0, 0.6f},  {1.0f / 6, 1, 0.8f}, {2.0f / 6, 2, 0.8f},  {3.0f / 6, 3, 0.8f},
        {4.0f / 6, 4, 0.8f}, {5.0f / 6, 5, 0.95f}, {5.0f / 6, 5, 0.6f}, {1.0f, 6, 0.95f}, {1.0f, 6, 0.6f},
    };
    const float freqValue = 0.65f;  // about 1.3 kHz
    const float qValue = 0.75f;     // Q about 3.2
    for (const Row& row : rows) {
        auto m = singleBand(freqValue, row.gain, qValue, row.type);
        // The effect's own laws turn the values into Hz, Q and dB, so this test judges the filters
        // alone. The laws are checked against fixed numbers in LawsAndDisplays.
        const double f = m->getBandFrequencyHz(freqValue);
        const double q = m->getBandQ(qValue);
        const double db = m->getBandGainDb(row.gain);
        const Stereo out = render(*m, impulse(kIrFrames));
        const MagnitudeResponse r = magnitudeResponse(out.left, kRate);
        // The bilinear transform maps a digital frequency to tan(pi * f / rate). Dividing by k
        // below puts the band frequency at w = 1, the point where the prototypes are centred.
        const double k = std::tan(M_PI * f / kRate);
        double worst = 0.0;
        // The first and last bins are left out, as the tangent grows without bound towards half
        // the sample rate. A step of 7 samples the curve without testing every bin.
        for (std::size_t bin = 1; bin < r.magnitude.size() - 1; bin += 7) {
            const double w = std::tan(M_PI * r.hzOf(bin) / kRate) / k;
            const double expected = analogMagnitude(row.code, w, q, db);
            // The error is relative where the expected magnitude is above 1 and absolute below it.
            // Otherwise the zero of the notch would turn a tiny deviation into a huge ratio.
            worst = std::max(worst, std::fabs(r.magnitude[bin] - expected) / std::max(1.0, expected));
        }
        EXPECT_LT(worst, 1e-3) << "type " << row.code << " at " << db << " dB";
        // The right channel is the same filter.
        const MagnitudeResponse rr = magnitudeResponse(out.right, kRate);
        EXPECT_NEAR(rr.magnitude[r.binOf(f)], r.magnitude[r.binOf(f)], 1e-4);
    }
}

// Every band is enabled by default, so the flat response comes from filters at 0 dB and not from
// bands being skipped.
TEST_F(MultiBandsEqTest, DefaultIsFlat) {
    auto m = make<MultiBandsEqEffect>();
    const Stereo out = render(*m, impulse(kIrFrames));
    const MagnitudeResponse r = magnitudeResponse(out.left, kRate);
    for (std::size_t bin = 1; bin < r.magnitude.size(); ++bin) ASSERT_NEAR(r.magnitude[bin], 1.0, 1e-3) << bin;
    for (int b = 0; b < MultiBandsEqEffect::kNumBands; ++b) {
        EXPECT_TRUE(voiceOf<MultiBandsEqEffect::Voice>(*m).isBandEnabled(b));
        EXPECT_EQ(m->getParameterDisplay(MultiBandsEqEffect::parameterIndex(b, Band::kGain),
                                         m->getDefaultParameterValue(MultiBandsEqEffect::parameterIndex(b, Band::kGain))),
                  "0.0 dB");
    }
}

// Renders the same band at -30 dB and at +12 dB. For the pass and notch types the two outputs must
// be equal to the last bit, so gain may not enter their coefficients at all.
TEST_F(MultiBandsEqTest, GainOnlyShapesShelvesAndPeaks) {
    struct Row {
        float type;
        bool gainMatters;
    };
    const Row rows[] = {{0.0f, true},     {1.0f / 6, false}, {2.0f / 6, false}, {3.0f / 6, false},
                        {4.0f / 6, false}, {5.0f / 6, true},  {1.0f, true}};
    for (const Row& row : rows) {
        auto low = singleBand(0.5f, 0.3f, 0.5f, row.type);
        auto high = singleBand(0.5f, 1.0f, 0.5f, row.type);
        const Stereo a = render(*low, impulse(2048));
        const Stereo b = render(*high, impulse(2048));
        double difference = 0.0;
        for (std::size_t i = 0; i < a.left.size(); ++i) difference += std::fabs(a.left[i] - b.left[i]);
        if (row.gainMatters)
            EXPECT_GT(difference, 0.1) << row.type;
        else
            EXPECT_EQ(difference, 0.0) << row.type;
    }
}

// With no band enabled the effect does not write its outputs, not even a copy of the input. A
// caller therefore cannot expect the signal to appear in separate output buffers.
TEST_F(MultiBandsEqTest, AllBandsOffLeavesTheBuffersUntouched) {
    auto m = make<MultiBandsEqEffect>();
    for (int b = 0; b < MultiBandsEqEffect::kNumBands; ++b)
        m->setParameter(MultiBandsEqEffect::parameterIndex(b, Band::kEnabled), 0.0f);
    // With a partial mix, any blending with the dry input would overwrite the 7s placed in the
    // outputs below.
    m->setParameter(Vyk::VykEffect::kDryWetParameter, 0.3f);
    EXPECT_EQ(voiceOf<MultiBandsEqEffect::Voice>(*m).getEnabledMask(), 0u);
    std::vector<float> in = noise(300, 0.5f);
    std::vector<float> outLeft(300, 7.0f), outRight(300, 7.0f);
    float* ins[2] = {in.data(), in.data()};
    float* outs[2] = {outLeft.data(), outRight.data()};
    Corvane::MidiEventsSource none;
    m->processReplacing(none, ins, outs, 300);
    for (float v : outLeft) ASSERT_EQ(v, 7.0f);
}

// A change to a disabled band is stored without marking the band dirty. Enabling it marks it, and
// the next render brings the voice's copy up to date.
TEST_F(MultiBandsEqTest, AnOffBandIgnoresChangesUntilSwitchedOn) {
    auto m = singleBand(0.5f, 0.8f, 0.5f, 5.0f / 6);
    const int off = MultiBandsEqEffect::parameterIndex(0, Band::kGain);
    const Stereo before = render(*m, impulse(1024));
    m->setParameter(off, 1.0f);  // band 1 (off) to +12 dB
    auto& voice = voiceOf<MultiBandsEqEffect::Voice>(*m);
    EXPECT_FALSE(voice.isBandDirty(0));
    const Stereo same = render(*m, impulse(1024));
    // Equal but for the alternating anti-denormal offsets.
    for (std::size_t i = 0; i < same.left.size(); ++i) ASSERT_NEAR(same.left[i], before.left[i], 1e-20f) << i;
    m->setParameter(MultiBandsEqEffect::parameterIndex(0, Band::kEnabled), 1.0f);
    EXPECT_TRUE(voice.isBandDirty(0));
    // The band is only dirty until a block is rendered, so the render has to come before its gain
    // is read. The 12 dB set while the band was off must turn up here.
    render(*m, impulse(16));
    EXPECT_NEAR(voice.getBand(0).gain, 12.0f, 1e-5f);
}

TEST_F(MultiBandsEqTest, ModulatedTypeIsIgnoredButModulatedFrequencyIsHeard) {
    auto m = singleBand(0.5f, 0.8f, 0.5f, 1.0f / 6);  // low-pass
    render(*m, impulse(16));
    auto& voice = voiceOf<MultiBandsEqEffect::Voice>(*m);
    // These values go to the voice directly, as modulation does, and leave the effect's own
    // parameters alone. A type value of 1 would select the high shelf, yet the band has to stay a
    // low-pass.
    voice.setModulatedParameterValue(MultiBandsEqEffect::parameterIndex(2, Band::kType), 1.0f);
    voice.setModulatedParameterValue(MultiBandsEqEffect::parameterIndex(2, Band::kFreq), 0.25f);
    render(*m, impulse(16));
    EXPECT_EQ(voice.getBand(2).type, Corvane::Dsp::BiquadFilter<float>::kLowPass);
    EXPECT_FLOAT_EQ(voice.getBand(2).frequency, m->getBandFrequencyHz(0.25f));
}

TEST_F(MultiBandsEqTest, LawsAndDisplays) {
    auto m = make<MultiBandsEqEffect>();
    struct Row {
        int index;
        float value;
        const char* display;
    };
    // Five common parameters come first, then five for each band in the order Freq, Gain, Q, Type,
    // Enabled, so index 13 is the type of Band2. Frequency is exponential: 25 * 480^0.2 = 85.94
    // Hz. Q follows the fourth power: 0.1 + 9.9 * 0.3^4 = 0.18. The type is 6 times the value,
    // rounded: 0.08 gives 0.48 and LowShelf, 0.09 gives 0.54 and LowPass.
    const Row rows[] = {
        {5, 0.0f, "25.00 Hz"},     {10, 0.2f, "85.94 Hz"},  {15, 0.4f, "295.42 Hz"}, {20, 0.6f, "1.02 kHz"},
        {25, 0.8f, "3.49 kHz"},    {25, 1.0f, "12.00 kHz"}, {6, 0.5f, "-18.0 dB"},   {11, 0.75f, "-3.0 dB"},
        {6, 1.0f, "12.0 dB"},      {7, 0.3f, "0.18"},       {7, 0.0f, "0.10"},       {7, 1.0f, "10.00"},
        {8, 0.0f, "LowShelf"},     {8, 0.08f, "LowShelf"},  {8, 0.09f, "LowPass"},   {8, 0.84f, "Peak"},
        {8, 1.0f, "HighShelf"},    {13, 0.5f, "BandPass"},  {9, 1.0f, "100"},        {0, 1.0f, "OFF"},
        {1, 0.0f, "OFF"},          {3, 0.42f, "42"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(m->getParameterDisplay(row.index, row.value), row.display) << row.index << " " << row.value;
    EXPECT_FLOAT_EQ(m->getBandQ(0.5f), 0.1f + 9.9f / 16.0f);
    EXPECT_EQ(m->getNumParameters(), 30);
    EXPECT_EQ(m->getParameterName(5), "Band1 Freq");
    EXPECT_EQ(m->getParameterName(29), "Band5 Enabled");
    EXPECT_EQ(m->getParameterName(18), "Band3 Type");
    // One past the last index gives an empty name, not an error.
    EXPECT_EQ(m->getParameterName(30), "");
}

TEST_F(MultiBandsEqTest, SettingsChangeTheLawsAndRoundTrip) {
    auto m = make<MultiBandsEqEffect>();
    applySettings(*m, R"({"minFreq":100.0,"maxFreq":1600.0,"minGain":-6.0,"maxGain":6.0,"minQ":1.0,"maxQ":2.0})");
    // Halfway on an exponential scale is the geometric mean: 100 * sqrt(1600 / 100) = 400.
    EXPECT_FLOAT_EQ(m->getBandFrequencyHz(0.5f), 400.0f);
    EXPECT_FLOAT_EQ(m->getBandGainDb(0.5f), 0.0f);
    EXPECT_FLOAT_EQ(m->getBandQ(1.0f), 2.0f);
    const std::string saved = settingsJson(*m);
    auto other = make<MultiBandsEqEffect>();
    applySettings(*other, saved);
    EXPECT_EQ(settingsJson(*other), saved);
    // A frequency that is no number is refused; settings without one reset
    // it.
    EXPECT_THROW(applySettings(*other, R"({"maxFreq":"high"})"), Corvane::Json::OutOfRange);
    // The refused settings must leave the earlier ones whole, with nothing half applied.
    EXPECT_EQ(settingsJson(*other), saved);
    applySettings(*other, R"({})");
    EXPECT_EQ(settingsJson(*other), settingsJson(*make<MultiBandsEqEffect>()));
}

TEST_F(MultiBandsEqTest, BandsStayBelowTheNyquistFrequency) {
    auto m = make<MultiBandsEqEffect>();
    // The top of the range now asks for 40 kHz, more than half the sample rate, where the tangent
    // in the filter design turns negative. The voice has to hold the band at 0.49 of the rate or
    // below, which the finite, bounded output and the frequency read back confirm.
    applySettings(*m, R"({"maxFreq":40000.0})");
    m->setParameter(MultiBandsEqEffect::parameterIndex(4, Band::kFreq), 1.0f);
    const Stereo out = render(*m, noise(4096, 0.5f));
    EXPECT_TRUE(TestSupport::allFinite(out.left));
    EXPECT_LT(TestSupport::peak(out.left), 4.0f);
    EXPECT_LE(voiceOf<MultiBandsEqEffect::Voice>(*m).getBand(4).frequency, 0.49f * kRate);
}

}  // namespace
