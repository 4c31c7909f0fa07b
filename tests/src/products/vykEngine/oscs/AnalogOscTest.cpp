// The analog oscillator: its record and parameters, pitch per note and
// ratio, what its waveforms measure like, unison layouts and detuning,
// start phases, settings, state and the waveform preview.

#include "src/products/vykEngine/oscs/AnalogOsc.h"
#include "src/products/vykEngine/oscs/SimpleAnalogOsc.h"

#include "src/vstkit/audioDsp/RandomGenerator.h"

#include "../OscRig.h"
#include "support/AllocationCounter.h"
#include "support/AudioAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Vyk::Osc::AnalogOsc;
using OscTest::FakeLayerVoice;
using OscTest::Rig;
using namespace TestSupport;

namespace {

// Parses a literal used as test input and throws on a syntax error, so a mistyped literal ends the
// test with the parser's message instead of passing on a half-filled value.
picojson::value json(const std::string& text) {
    picojson::value v;
    std::string error;
    if (!Corvane::Json::parse(v, text, error)) throw std::runtime_error(error);
    return v;
}

// Relative level of harmonic k of f0 to the fundamental, in dB.
double harmonicDb(const Spectrum& s, double f0, int k) {
    // The fundamental is the highest peak within 10% of f0, for example 99 to 121 Hz at 110 Hz.
    // The band for harmonic k is just as wide in hertz, f0 / 10 to either side, so neighbouring
    // harmonics never overlap.
    const double h1 = s.peakBetween(0.9 * f0, 1.1 * f0);
    return toDb(s.peakBetween((k - 0.1) * f0, (k + 0.1) * f0) / h1);
}

// Largest over smallest RMS of 10 ms windows: how much the level wobbles.
double levelWobble(const std::vector<float>& x, double rate) {
    // At 44100 Hz a window is 441 samples. A remainder shorter than a window is ignored, and input
    // shorter than one window leaves hi at 0, so the result is 0 and would pass an upper limit
    // without measuring anything.
    const std::size_t window = static_cast<std::size_t>(rate * 0.01);
    double lo = 1e9, hi = 0;
    for (std::size_t i = 0; i + window <= x.size(); i += window) {
        const double r = rms(x.data() + i, window);
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    return hi / lo;
}

}  // namespace

// The layer belongs to the fixture rather than to a test body because locals of the body, the rigs
// and their voices among them, are destroyed before the fixture's members.
class AnalogOscTest : public UiThreadTest {
protected:
    // Outlives the voices played on its behalf.
    FakeLayerVoice layer;
};

TEST_F(AnalogOscTest, RecordAndParameterTable) {
    Rig<AnalogOsc> rig;
    AnalogOsc& osc = *rig.module;
    EXPECT_EQ(osc.getPath(), "@Anlg");
    EXPECT_EQ(osc.getName(), "Analog Osc");
    // Compares addresses, not contents: the module must return the static record itself, not a
    // copy of it.
    EXPECT_EQ(&osc.getPluginInfo(), &AnalogOsc::_pluginInfo);
    EXPECT_EQ(AnalogOsc::_pluginInfo.tag, "@Anlg");
    EXPECT_EQ(AnalogOsc::_pluginInfo.category, "");
    EXPECT_EQ(AnalogOsc::_pluginInfo.flags, 0x0au);
    EXPECT_TRUE(osc.isProcessingLevelSupported(Vyk::kPerVoiceLevel));
    EXPECT_FALSE(osc.isProcessingLevelSupported(Vyk::kPreFaderLevel));
    EXPECT_EQ(osc.getProcessingLevel(), Vyk::kPerVoiceLevel);
    EXPECT_EQ(osc.getVoiceManager()->getCapacity(), 96u);

    // Row 0 describes parameter 11, so the loop below reads rows[i - 11]. The eight rows cover
    // parameters 11 to 18, and a new parameter needs a row here as well as a higher count.
    const struct {
        const char* name;
        float value;
    } rows[] = {{"Brightness", 0.5f}, {"Unison mode", 0.0f}, {"Unison detune", 0.5f}, {"Shape", 1.0f},
                {"PW", 0.0f},         {"Sub", 0.0f},         {"Random Phase", 0.0f},  {"Gap", 0.0f}};
    // An ASSERT, since the names and values that follow are looked up by index and mean nothing if
    // the table has another length.
    ASSERT_EQ(osc.getNumParameters(), 19);
    EXPECT_EQ(osc.getParameterName(3), "Level");
    EXPECT_EQ(osc.getParameterName(10), "Keytrack hi");
    for (int i = 11; i < 19; ++i) {
        EXPECT_EQ(osc.getParameterName(i), rows[i - 11].name) << i;
        EXPECT_EQ(osc.getParameter(i), rows[i - 11].value) << i;
        EXPECT_FALSE(osc.isParameterBipolar(i)) << i;
    }
}

TEST_F(AnalogOscTest, ParameterDisplays) {
    Rig<AnalogOsc> rig;
    // The unison rows behave like value * 3 cut down to a whole step: 0.999 gives 2.997 and still
    // shows layout 2. The Sub rows behave like value * 3 rounded: 0.17 gives 0.51 and already
    // shows "-1". The last row passes 2.0, beyond the range, and expects the text for 1.0.
    const struct {
        int index;
        float value;
        const char* text;
    } cases[] = {{12, 0.0f, "-.-.4"}, {12, 0.34f, "-.1.3"}, {12, 0.999f, "-.2.2"}, {12, 1.0f, "1.1.2"},
                 {16, 0.0f, "0"},     {16, 0.17f, "-1"},    {16, 0.5f, "-2"},     {16, 1.0f, "-3"},
                 {17, 0.0f, "OFF"},   {17, 0.01f, "ON"},    {11, 0.5f, "50"},     {13, 0.259f, "26"},
                 {18, 1.0f, "100"},   {5, 1.0f, "12"},      {3, 0.5f, "-6.0 dB"}, {12, 2.0f, "1.1.2"}};
    for (const auto& c : cases)
        EXPECT_EQ(rig.module->getParameterDisplay(c.index, c.value), c.text) << c.index << " " << c.value;
}

TEST_F(AnalogOscTest, PitchPerNoteRateAndRatio) {
    // Note 69 with every ratio at 1 sounds at 220 Hz: a period spans two
    // units of phase.
    struct Case {
        const char* what;
        float rate;
        unsigned char note;
        std::vector<std::pair<int, float>> parameters;
        double hz;
    };
    // Pitch Shift is centred on 0.5 and covers 48 semitones each way, so 0.75 is +24, or four
    // times the frequency. The key tracking rows come down to fixed pitches: 69 - 5.5 is 63.5,
    // half of 127, and 127 without tracking sounds like note 0, about 4.1 Hz.
    const Case cases[] = {
        {"A", 44100, 69, {}, 220.0},
        {"A at 48 kHz", 48000, 69, {}, 220.0},
        {"A at 96 kHz", 96000, 69, {}, 220.0},
        {"octave up", 44100, 81, {}, 440.0},
        {"octave down", 44100, 57, {}, 110.0},
        {"middle C", 44100, 60, {}, 220.0 * std::pow(2.0, -9.0 / 12.0)},
        {"Pitch +12", 44100, 69, {{5, 1.0f}}, 440.0},
        {"Pitch -12", 44100, 69, {{5, 0.0f}}, 110.0},
        {"Tune +50 cents", 44100, 69, {{6, 1.0f}}, 220.0 * std::pow(2.0, 0.5 / 12.0)},
        {"Tune -50 cents", 44100, 69, {{6, 0.0f}}, 220.0 * std::pow(2.0, -0.5 / 12.0)},
        {"Pitch Shift +24", 44100, 69, {{7, 0.75f}}, 880.0},
        {"Pitch Shift -24", 44100, 69, {{7, 0.25f}}, 55.0},
        {"Sub -1", 44100, 69, {{16, 0.34f}}, 110.0},
        {"Sub -3", 44100, 81, {{16, 1.0f}}, 55.0},
        {"key tracking halved", 44100, 69, {{9, 0.5f}, {10, 0.5f}}, 220.0 * std::pow(2.0, -5.5 / 12.0)},
        {"no key tracking, top key", 44100, 127, {{9, 0.0f}, {10, 0.0f}}, 220.0 * std::pow(2.0, -69.0 / 12.0)},
        {"unison mode -.1.3 keeps the pitch", 44100, 69, {{12, 0.34f}, {13, 0.0f}}, 220.0},
    };
    for (const auto& c : cases) {
        // A new rig per case keeps one case's parameters out of the next. The case's own
        // parameters are applied after the detune is zeroed and before the note starts.
        Rig<AnalogOsc> rig(c.rate);
        rig.module->setParameter(13, 0.0f);  // four sub-oscillators in unison
        for (const auto& p : c.parameters) rig.module->setParameter(p.first, p.second);
        auto& v = rig.play(c.note);
        // In unison every sub-oscillator runs at the pitch (the layout with
        // a sub-octave has one at half of it).
        const bool unison = c.parameters.empty() || c.parameters[0].first != 12;
        // The increment is the phase step per sample, so with two units to a period it equals 2 *
        // hz / rate: 220 Hz at 44100 gives about 0.00998. Multiplying by rate / 2 turns it back
        // into hertz. In layout "-.1.3" the fourth sub-oscillator runs at half the pitch, which is
        // why only three are checked there.
        for (int i = 0; i < (unison ? 4 : 3); ++i)
            EXPECT_NEAR(v.getOscillator().oscillators[i].increment * c.rate / 2.0, c.hz, c.hz * 1e-5) << c.what << " " << i;
        // The first tenth of a second is thrown away so that the settling of the high-pass does
        // not shift the zero crossings that are counted in the following second.
        rig.render(static_cast<std::size_t>(c.rate / 10));
        const auto out = rig.render(static_cast<std::size_t>(c.rate));
        EXPECT_NEAR(zeroCrossingFrequency(out.left, c.rate), c.hz, c.hz * 2e-3) << c.what;
        // Leaves out the 4.1 Hz case, whose fundamental lies below the 20 Hz high-pass and need
        // not be the strongest partial.
        if (c.hz > 40.0) {  // the strongest partial is the fundamental
            EXPECT_NEAR(dominantFrequency(out.left, c.rate), c.hz, c.hz * 2e-3) << c.what;
        }
    }
}

// Each layout's sub-oscillators at the pitch, an octave and two octaves
// down: at 56320 Hz note 69's increment is exactly 1/128 (a period of 256
// samples), so without detune the sum repeats exactly after the period of
// its lowest member and not after half of it, and the spectrum holds
// partials at the sub-octaves the layout has, none where it has none.
TEST_F(AnalogOscTest, PitchAndSubOctavesOfEachUnisonLayout) {
    const double rate = 56320.0;
    const struct {
        float mode;
        // The period doubles with each octave the lowest member lies below the pitch: 256 samples
        // at 220 Hz, 512 at 110 Hz and 1024 at 55 Hz.
        std::size_t period;  // samples
        bool octaveDown, twoOctavesDown;
    } layouts[] = {{0.0f, 256, false, false}, {0.34f, 512, true, false}, {0.67f, 512, true, false},
                   {1.0f, 1024, true, true}};
    for (const auto& l : layouts) {
        for (bool hiq : {false, true}) {
            Rig<AnalogOsc> rig(static_cast<float>(rate));
            rig.module->getAnalogSettings().hiq = hiq;
            rig.module->setParameter(12, l.mode);
            rig.module->setParameter(13, 0.0f);
            rig.play(69);
            // Half a second to settle. A decaying offset left from the start would count as a
            // difference between one period and the next.
            rig.render(28160);
            const auto out = rig.render(56320).left;
            // worst must stay tiny, which proves the period. half must be clearly above zero,
            // which proves that no shorter period would do and also that the output is not silent,
            // since silence would repeat perfectly.
            float worst = 0.0f, half = 0.0f;
            for (std::size_t i = 0; i + l.period < out.size(); ++i) {
                worst = std::max(worst, std::fabs(out[i + l.period] - out[i]));
                half = std::max(half, std::fabs(out[i + l.period / 2] - out[i]));
            }
            EXPECT_LT(worst, 1e-3f) << l.mode << " hiq " << hiq;
            EXPECT_GT(half, 0.05f) << l.mode << " hiq " << hiq;

            const Spectrum s = spectrum(out, rate);
            const double at220 = s.peakBetween(215, 225);
            EXPECT_GT(at220, 0.0) << l.mode;
            // Comparing two booleans tests both directions at once: a layout with the octave must
            // show more than 5% of the 220 Hz peak there, and a layout without it must not.
            EXPECT_EQ(s.peakBetween(105, 115) > 0.05 * at220, l.octaveDown) << l.mode << " hiq " << hiq;
            EXPECT_EQ(s.peakBetween(50, 60) > 0.05 * at220, l.twoOctavesDown) << l.mode << " hiq " << hiq;
            // Nothing below the lowest member.
            const double lowest = 220.0 * 256.0 / static_cast<double>(l.period);
            // For a period of 512 the lowest member is 110 Hz, so the band searched is 20 to 88
            // Hz. The 0.8 keeps the flank of that member's own peak out of it.
            EXPECT_LT(s.peakBetween(20, lowest * 0.8), 1e-3 * at220) << l.mode << " hiq " << hiq;
        }
    }
}

TEST_F(AnalogOscTest, SawEndSquareEndAndPulseWidthHarmonics) {
    // One second of note 57 (110 Hz), four sub-oscillators in unison.
    auto spectrumOf = [](float shape, float pw, float brightness) {
        Rig<AnalogOsc> rig;
        rig.module->setParameter(13, 0.0f);
        rig.module->setParameter(14, shape);
        rig.module->setParameter(15, pw);
        rig.module->setParameter(11, brightness);
        rig.play(57);
        rig.render(4410);
        return spectrum(rig.render(44100).left, 44100.0);
    };
    // Saw end: every harmonic, falling off one after the other.
    const Spectrum saw = spectrumOf(0.0f, 0.0f, 0.6f);
    // An ideal saw has its second harmonic 6 dB and its eighth 18 dB below the fundamental. The
    // limits of -8 and -30 dB leave room for the brightness setting to dull the upper ones.
    EXPECT_GT(harmonicDb(saw, 110, 2), -8.0);
    EXPECT_GT(harmonicDb(saw, 110, 2), harmonicDb(saw, 110, 3));
    EXPECT_GT(harmonicDb(saw, 110, 3), harmonicDb(saw, 110, 4));
    EXPECT_GT(harmonicDb(saw, 110, 8), -30.0);

    // Square end: the second harmonic falls well below the third.
    const Spectrum square = spectrumOf(1.0f, 0.0f, 0.6f);
    EXPECT_LT(harmonicDb(square, 110, 2), -10.0);
    // The even harmonic need not vanish, as it would in an ideal square. It has to lie at least 1
    // dB below the third, the reverse of the order required at the saw end.
    EXPECT_LT(harmonicDb(square, 110, 2), harmonicDb(square, 110, 3) - 1.0);

    // Pulse-width warp makes the square lopsided: even harmonics return.
    const Spectrum pulse = spectrumOf(1.0f, 0.5f, 0.6f);
    EXPECT_GT(harmonicDb(pulse, 110, 2), -8.0);

    // Brightness opens the upper partials.
    double previous = 0;
    // Each step must raise the spectral centroid by more than a fifth. As previous starts at 0,
    // the first value only has to be positive.
    for (float b : {0.3f, 0.5f, 0.7f}) {
        Rig<AnalogOsc> rig;
        rig.module->setParameter(13, 0.0f);
        rig.module->setParameter(14, 0.0f);
        rig.module->setParameter(11, b);
        rig.play(57);
        rig.render(4410);
        const double centroid = spectralCentroid(rig.render(44100).left.data(), 44100, 44100.0);
        EXPECT_GT(centroid, previous * 1.2) << b;
        previous = centroid;
    }
}

TEST_F(AnalogOscTest, BrightnessAndGapCoefficients) {
    // Reads the coefficient from the last sub-oscillator of a voice just started, and returns it
    // by value because the rig and its voice are gone when the lambda ends.
    auto k = [](float rate, float brightness) {
        Rig<AnalogOsc> rig(rate);
        rig.module->setParameter(11, brightness);
        return rig.play(60).getOscillator().oscillators[3].feedbackAmount;
    };
    // Worked through for brightness 0.5: 0.93 * 0.5 is 0.465, its fourth power about 0.0468, times
    // 0.499 about 0.0233, plus the floor of 0.001. The checks below also expect about half of this
    // at twice the rate, and the bare floor at brightness 0.
    const float expected = 0.499f * std::pow(0.93f * 0.5f, 4.0f) + 0.001f;  // about 0.0243
    EXPECT_NEAR(k(44100, 0.5f), expected, 1e-6f);
    EXPECT_NEAR(k(44100, 0.5f), 0.0243f, 1e-4f);
    EXPECT_NEAR(k(88200, 0.5f), 0.0123f, 2e-4f);
    EXPECT_NEAR(k(44100, 0.0f), 0.001f, 1e-7f);

    Rig<AnalogOsc> rig;
    // The note is started before the parameters change, so these checks show that Gap, Shape and
    // PW reach a voice that is already playing and all four of its sub-oscillators.
    auto& v = rig.play(60);
    rig.module->setParameter(18, 1.0f);
    for (const auto& sub : v.getOscillator().oscillators) EXPECT_FLOAT_EQ(sub.width, 20.0f);
    rig.module->setParameter(18, 0.0f);
    for (const auto& sub : v.getOscillator().oscillators) EXPECT_FLOAT_EQ(sub.width, 1.0f);
    rig.module->setParameter(14, 0.3f);
    rig.module->setParameter(15, 0.7f);
    for (const auto& sub : v.getOscillator().oscillators) {
        EXPECT_EQ(sub.feedbackSquare, 0.3f);
        EXPECT_EQ(sub.curve, 0.7f);
    }
}

TEST_F(AnalogOscTest, LevelAndPanScaleTheOutput) {
    auto render = [](float level, float pan, float boost) {
        Rig<AnalogOsc> rig;
        rig.module->getOscSettings().setGainBoost(boost);
        rig.module->setParameter(3, level);
        rig.module->setParameter(4, pan);
        rig.play(60);
        return rig.render(8820);
    };
    const auto full = render(1.0f, 0.5f, 0.0f);
    const auto half = render(0.5f, 0.5f, 0.0f);
    // A boost of 6.0206 dB is a factor of 2, which cancels the level of 0.5 and brings the output
    // back to that of full.
    const auto boosted = render(0.5f, 0.5f, 6.0206f);
    EXPECT_GT(rms(full.left), 0.1);
    EXPECT_NEAR(rms(half.left) / rms(full.left), 0.5, 1e-4);  // "-6.0 dB"
    EXPECT_NEAR(rms(boosted.left) / rms(full.left), 1.0, 1e-3);
    EXPECT_EQ(full.left, full.right);

    const auto left = render(1.0f, 0.0f, 0.0f);
    EXPECT_EQ(peak(left.right), 0.0f);
    // With an equal power law each side gets sqrt(1/2) at the centre, so moving hard to one side
    // raises that side by sqrt(2) while the other falls to exact silence.
    EXPECT_NEAR(rms(left.left) / rms(full.left), std::sqrt(2.0), 2e-3);  // equal power
    const auto right = render(1.0f, 1.0f, 0.0f);
    EXPECT_EQ(peak(right.left), 0.0f);

    const auto silent = render(0.0f, 0.5f, 0.0f);
    EXPECT_EQ(peak(silent.left), 0.0f);
}

TEST_F(AnalogOscTest, UnisonLayoutsAndDetuneFactors) {
    Rig<AnalogOsc> rig;
    AnalogOsc& osc = *rig.module;
    auto& v = rig.play(69);
    // F is the increment before the layout's factors. Note and pitch stay the same throughout this
    // test, so it is read once and dividing by it leaves only the unison factor.
    const float F = v.getOscillator().F;
    auto increments = [&] {
        std::vector<float> out;
        for (const auto& sub : v.getOscillator().oscillators) out.push_back(sub.increment / F);
        return out;
    };
    const float b = 1.0f + 0.005f;  // legacy at detune 1
    osc.setParameter(13, 1.0f);
    const struct {
        float mode;
        // Factors in sub-oscillator order. With b at 1.005 the inner pair is 0.5% sharp and flat
        // and the outer pair uses b squared. The halves and quarters put members one and two
        // octaves down.
        std::vector<float> factors;
    } layouts[] = {{0.0f, {b, 1 / b, b * b, 1 / (b * b)}},
                   {0.34f, {1.0f, b, 1 / b, 0.5f}},
                   {0.67f, {b, 1 / b, b * b / 2, 1 / (b * b) / 2}},
                   {1.0f, {b, 1 / b, 0.5f, 0.25f}}};
    for (const auto& l : layouts) {
        osc.setParameter(12, l.mode);
        const auto got = increments();
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], l.factors[i], 1e-5f) << l.mode << " " << i;
    }

    // Spread in cents at full detune: legacy 8.6 and 17.3, the other curve
    // 8.6 and 26.7; taken at the next "Unison detune" change.
    auto cents = [&](int i) { return 1200.0 * std::log2(v.getOscillator().oscillators[i].increment / F); };
    // The loop above ended on the layout with sub-octaves. Back in layout 0 all four factors are
    // pure detuning, and 1200 * log2(1.005) gives the 8.6 cents expected.
    osc.setParameter(12, 0.0f);
    EXPECT_NEAR(cents(0), 8.6, 0.05);
    EXPECT_NEAR(cents(1), -8.6, 0.05);
    EXPECT_NEAR(cents(2), 17.3, 0.05);
    EXPECT_NEAR(cents(3), -17.3, 0.05);
    // Changing the setting alone must leave the playing voice as it is, which the next line
    // checks.
    osc.getAnalogSettings().legacyDetuning = false;
    EXPECT_NEAR(cents(2), 17.3, 0.05);
    // Moves the parameter away and back so that its value really changes. The factors are then
    // worked out anew with the other curve, which widens only the outer pair.
    osc.setParameter(13, 0.999f);
    osc.setParameter(13, 1.0f);
    EXPECT_NEAR(cents(0), 8.6, 0.05);
    EXPECT_NEAR(cents(1), -8.6, 0.05);
    EXPECT_NEAR(cents(2), 26.7, 0.05);
    EXPECT_NEAR(cents(3), -26.7, 0.05);
    // Exact equality: at detune 0 each factor must be 1 itself, not nearly 1, or the unison would
    // slowly drift apart.
    osc.setParameter(13, 0.0f);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cents(i), 0.0) << i;
}

TEST_F(AnalogOscTest, DetuneMakesTheUnisonBeatAndSubLayoutsAddLowOctaves) {
    auto render = [](float mode, float detune) {
        Rig<AnalogOsc> rig;
        rig.module->setParameter(12, mode);
        rig.module->setParameter(13, detune);
        rig.play(69);
        rig.render(4410);
        // Two seconds, long enough for a slow beat: at full detune neighbouring members lie about
        // 1.1 Hz apart, so their beat takes roughly 0.9 seconds.
        return rig.render(88200).left;
    };
    // In unison the level holds; spread, the four beat against each other.
    EXPECT_LT(levelWobble(render(0.0f, 0.0f), 44100), 1.05);
    EXPECT_GT(levelWobble(render(0.0f, 1.0f), 44100), 2.0);

    // "1.1.2": one sub-oscillator an octave and one two octaves down.
    const Spectrum flat = spectrum(render(0.0f, 0.0f), 44100.0);
    const Spectrum subs = spectrum(render(1.0f, 0.0f), 44100.0);
    const double at220 = subs.peakBetween(215, 225);
    EXPECT_GT(subs.peakBetween(105, 115), 0.1 * at220);
    EXPECT_GT(subs.peakBetween(50, 60), 0.1 * at220);
    EXPECT_LT(flat.peakBetween(105, 115), 1e-3 * flat.peakBetween(215, 225));
    EXPECT_LT(flat.peakBetween(50, 60), 1e-3 * flat.peakBetween(215, 225));
}

TEST_F(AnalogOscTest, IncrementsStopAtAQuarterOfTheRate) {
    Rig<AnalogOsc> rig;
    rig.module->setParameter(7, 1.0f);  // +48 semitones
    auto& v = rig.play(127);
    // Note 127 raised by 48 semitones asks for about 100 kHz, which makes F about 4.55. F itself
    // stays unlimited and only the sub-oscillators' increments are held at 0.5, a quarter of a
    // period per sample.
    EXPECT_GT(v.getOscillator().F, 0.5f);
    for (const auto& sub : v.getOscillator().oscillators) EXPECT_EQ(sub.increment, 0.5f);
    const auto out = rig.render(4410);
    EXPECT_TRUE(allFinite(out.left));
}

TEST_F(AnalogOscTest, RandomPhaseDrawsFourValuesPerNote) {
    Rig<AnalogOsc> rig;
    auto& v = rig.play(60);
    rig.render(1000);
    EXPECT_NE(v.getOscillator().oscillators[0].phase, 0.0f);
    // The single frame rendered after shutup lets the old note end before the next one is played.
    rig.module->shutup(false);
    rig.render(1);

    // Off: every note starts all four at phase 0 and draws nothing.
    std::uint32_t seed = RandomGenerator::randseed.load();
    auto& again = rig.play(60);
    for (const auto& sub : again.getOscillator().oscillators) EXPECT_EQ(sub.phase, 0.0f);
    EXPECT_EQ(RandomGenerator::randseed.load(), seed);

    // On: four draws, in sub-oscillator order.
    rig.module->setParameter(17, 1.0f);
    seed = RandomGenerator::randseed.load();
    float expected[4];
    std::uint32_t s = seed;
    for (float& e : expected) {
        // Repeats the generator's step in wrapping 32-bit arithmetic. The upper 16 bits become a
        // phase from -1 up to just below 1: 0 gives -1, 32768 gives 0 and 65535 about 0.99997.
        // Together that is the two units of one period.
        s = s * 1664525u + 1013904223u;
        e = (static_cast<float>(s >> 16) - 32768.0f) / 32768.0f;
    }
    auto& random = rig.play(64);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(random.getOscillator().oscillators[i].phase, expected[i]) << i;
    // The seed must stand exactly four steps further on. A fifth draw would leave the phases right
    // but fail here.
    EXPECT_EQ(RandomGenerator::randseed.load(), s);
}

// A note sounds the same whichever pooled voice plays it: a voice that
// played a note before (for however long: where the host's blocks ended it)
// starts the next one from rest, as a fresh voice does.
TEST_F(AnalogOscTest, ANoteStartsFromRestWhicheverVoicePlaysIt) {
    Rig<AnalogOsc> fresh;
    fresh.play(60);
    const auto expected = fresh.render(2000);
    for (const std::size_t before : {1u, 777u, 4096u}) {
        Rig<AnalogOsc> used;
        auto& first = used.play(48);
        used.render(before);
        used.module->shutup(false);
        used.render(1);
        auto& again = used.play(60);
        // The comparison is only worth something if the used voice really plays the second note.
        // Another voice from the pool would match the fresh one without showing that any state was
        // cleared.
        ASSERT_EQ(&again, &first) << "the pool hands the same voice out again";
        const auto out = used.render(2000);
        EXPECT_EQ(out.left, expected.left) << "after a note of " << before << " frames";
        EXPECT_EQ(out.right, expected.right) << "after a note of " << before << " frames";
    }
}

TEST_F(AnalogOscTest, NoNaNsOrSubnormalsAtTheExtremes) {
    for (float x : {0.0f, 1.0f}) {
        for (bool hiq : {false, true}) {
            for (unsigned char note : {0, 127}) {
                Rig<AnalogOsc> rig(48000);
                rig.module->getAnalogSettings().hiq = hiq;
                // Sets the eight parameters of this oscillator to one end of their range. Pitch
                // Shift follows to the same end, so note 0 goes as low and note 127 as high as
                // possible. Level is set to full last, because silence would hide bad values.
                for (int i = 11; i < 19; ++i) rig.module->setParameter(i, x);
                rig.module->setParameter(7, x);
                rig.module->setParameter(3, 1.0f);
                rig.play(note);
                const auto out = rig.render(24000);
                EXPECT_TRUE(allFinite(out.left)) << x << hiq << int(note);
                // Subnormal numbers do not sound wrong but can slow arithmetic down a great deal
                // on many processors, so decaying filter state must not end up in them.
                EXPECT_FALSE(hasSubnormal(out.left)) << x << hiq << int(note);
                EXPECT_FALSE(hasSubnormal(out.right)) << x << hiq << int(note);
                // The 20 Hz high-pass lets a very low square-like wave overshoot a little.
                EXPECT_LE(peak(out.left), 2.0f) << x << hiq << int(note);
            }
        }
    }
}

TEST_F(AnalogOscTest, SettingsKeysAndWhenVoicesReadThem) {
    Rig<AnalogOsc> rig;
    AnalogOsc& osc = *rig.module;
    EXPECT_TRUE(osc.useLegacyDetuning());
    EXPECT_FALSE(osc.useHiQuality());

    picojson::value state;
    osc.getOscSettings().getState(state);
    // Compares the whole text, so the order of the keys, the indentation and the eight decimals
    // are fixed as well. A new setting has to be added here.
    EXPECT_EQ(Corvane::Json::serialize(state),
              "{\n\t\"gainBoost\":0.00000000,\n\t\"hiq\":false,\n\t\"legacyDetuning\":true,\n\t\"maxPortaTime\":400.00000000,"
              "\n\t\"pitchRange\":48,\n\t\"skipRenderingIfZeroLevel\":false,\n\t\"transposeRange\":12\n}");

    EXPECT_TRUE(osc.getOscSettings().setState(json("{\"hiq\":true,\"legacyDetuning\":false}")));
    EXPECT_TRUE(osc.useHiQuality());
    EXPECT_FALSE(osc.useLegacyDetuning());
    // Absent keys go back to their defaults instead of keeping the current values, so a partial
    // text also resets what it leaves out.
    EXPECT_TRUE(osc.getOscSettings().setState(json("{}")));
    EXPECT_FALSE(osc.useHiQuality());
    EXPECT_TRUE(osc.useLegacyDetuning());
    EXPECT_TRUE(osc.getOscSettings().setState(json("{\"hiq\":1}")));  // not a boolean: the default
    EXPECT_FALSE(osc.useHiQuality());

    // "hiq" switches new notes only.
    Rig<AnalogOsc> reference;
    reference.play(60);
    rig.play(60);
    rig.render(1000);
    reference.render(1000);
    osc.getOscSettings().setState(json("{\"hiq\":true}"));
    EXPECT_EQ(rig.render(1000).left, reference.render(1000).left);
    rig.module->shutup(false);
    reference.module->shutup(false);
    rig.render(1);
    reference.render(1);
    rig.play(60);
    reference.play(60);
    EXPECT_NE(rig.render(1000).left, reference.render(1000).left);
}

TEST_F(AnalogOscTest, StateRoundTripSoundsTheSame) {
    Rig<AnalogOsc> a(44100, "a");
    // Values for parameters 11 to 18. Random Phase is 0 on purpose: with it on, the two modules
    // would draw different start phases from the shared seed and their samples could not be
    // compared.
    const float values[] = {0.3f, 0.67f, 0.8f, 0.2f, 0.6f, 0.34f, 0.0f, 0.4f};
    for (int i = 11; i < 19; ++i) a.module->setParameter(i, values[i - 11]);
    a.module->setParameter(3, 0.8f);
    a.module->setParameter(6, 0.7f);
    a.module->getOscSettings().setState(json("{\"hiq\":true,\"legacyDetuning\":false,\"gainBoost\":3.0}"));
    const std::string text = a.module->getState();

    Rig<AnalogOsc> b(44100, "b");
    ASSERT_TRUE(b.module->setState(text));
    for (int i = 0; i < 19; ++i) EXPECT_EQ(b.module->getParameter(i), a.module->getParameter(i)) << i;
    EXPECT_TRUE(b.module->useHiQuality());
    EXPECT_FALSE(b.module->useLegacyDetuning());
    EXPECT_FLOAT_EQ(b.module->getGainBoost(), a.module->getGainBoost());
    // Saving the restored module must give the identical text, which also covers state that the
    // checks above do not name.
    EXPECT_EQ(b.module->getState(), text);

    a.play(64);
    b.play(64);
    EXPECT_EQ(a.render(4410).left, b.render(4410).left);

    // A broken text changes nothing.
    EXPECT_FALSE(b.module->setState(std::string("{\"uid\":")));
    EXPECT_EQ(b.module->getState(), text);
}

TEST_F(AnalogOscTest, WaveformPreview) {
    Rig<AnalogOsc> rig;
    AnalogOsc& osc = *rig.module;
    EXPECT_EQ(osc.getNumWaveforms(), 1);
    osc.setProgramName("Brass");
    EXPECT_EQ(osc.getWaveformName(3), "Brass");

    // The caller owns the provider, hence the unique_ptr. A length of 0 still yields a valid,
    // empty provider, while a negative length throws.
    std::unique_ptr<Corvane::SampleProvider> empty(osc.getWaveformProvider(0, 0, 1));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->getNumberOfSamples(), 0u);
    EXPECT_THROW(osc.getWaveformProvider(0, -1, 1), std::length_error);

    std::unique_ptr<Corvane::SampleProvider> preview(osc.getWaveformProvider(0, 512, 4));
    ASSERT_EQ(preview->getNumberOfSamples(), 512u);
    EXPECT_THROW(preview->getSample(512), std::out_of_range);
    std::vector<float> values;
    for (unsigned long i = 0; i < 512; ++i) values.push_back(preview->getSample(i));
    EXPECT_TRUE(allFinite(values));
    // Taking 512 as the sample rate makes the 512 values last one second, so the four periods
    // asked for read as 4 Hz.
    EXPECT_NEAR(zeroCrossingFrequency(values, 512.0), 4.0, 0.1);  // four periods
    EXPECT_LE(peak(values), 1.0f);
    EXPECT_GT(peak(values), 0.5f);

    // It reads the module's values again when asked.
    osc.setParameter(14, 0.0f);
    preview->reloadValues();
    bool changed = false;
    for (unsigned long i = 0; i < 512; ++i) changed = changed || preview->getSample(i) != values[i];
    EXPECT_TRUE(changed);
}

// The host changes the rate under a module whose voices were built at
// another: a sounding note keeps its pitch, and every voice takes the DC
// blocker, brightness and increments of a voice built at the new rate.
TEST_F(AnalogOscTest, ARateChangeReachesPlayingAndPooledVoices) {
    for (float to : {48000.0f, 88200.0f, 32000.0f}) {
        Rig<AnalogOsc> rig(44100.0f);
        rig.module->setParameter(11, 0.7f);
        rig.module->setParameter(13, 0.0f);  // in unison: one clean pitch
        auto& playing = rig.play(69);
        rig.render(4410);
        // The rate changes while the note sounds, so the voice must work out its coefficients
        // again without being restarted.
        rig.changeRate(to);

        Rig<AnalogOsc> reference(to);
        reference.module->setParameter(11, 0.7f);
        reference.module->setParameter(13, 0.0f);
        const auto& built = reference.play(69);
        EXPECT_EQ(playing.getRate(), to);
        // Exact comparison: the voice must arrive at the very values a voice built at the new rate
        // has, so scaling the old ones with a rounding error would not do.
        EXPECT_EQ(playing.getDcBlocker().R, built.getDcBlocker().R) << to;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(playing.getOscillator().oscillators[i].feedbackAmount,
                      built.getOscillator().oscillators[i].feedbackAmount)
                << to << " " << i;
            EXPECT_EQ(playing.getOscillator().oscillators[i].increment, built.getOscillator().oscillators[i].increment)
                << to << " " << i;
        }
        rig.render(static_cast<std::size_t>(to / 10));
        const auto out = rig.render(static_cast<std::size_t>(to));
        EXPECT_NEAR(zeroCrossingFrequency(out.left, to), 220.0, 0.5) << to;

        // A voice from the pool that never played sounds as one built at the
        // new rate, sample for sample.
        Rig<AnalogOsc> pooled(44100.0f);
        pooled.module->setParameter(11, 0.7f);
        // The change comes before any note, so it has to reach voices that are waiting in the
        // pool, along with the brightness set at the old rate.
        pooled.changeRate(to);
        pooled.play(64);
        Rig<AnalogOsc> fresh(to);
        fresh.module->setParameter(11, 0.7f);
        fresh.play(64);
        EXPECT_EQ(pooled.render(4410).left, fresh.render(4410).left) << to;
    }

    // Oversampling switched on is a rate change too; the voices take it
    // without allocating.
    Rig<AnalogOsc> rig(44100.0f);
    auto& v = rig.play(57);
    rig.host.setOversampling(2);
    {
        // The scope holds only the rate change, so allocations made by the rig, the note or the
        // checks outside do not count.
        TestSupport::ScopedAllocationCounter allocations;
        rig.module->updateSampleRate(88200.0f);
        EXPECT_EQ(allocations.count(), 0u);
    }
    EXPECT_EQ(v.getRate(), 88200.0f);
    // F is 2 * hz / rate, so for note 57 it must now be 220 / 88200, about 0.0025. An unchanged F
    // would read as 220 Hz.
    EXPECT_NEAR(v.getOscillator().F * 88200.0 / 2.0, 110.0, 1e-3);
}

TEST_F(AnalogOscTest, PlayingAllocatesNothing) {
    Rig<AnalogOsc> analog;
    Rig<Vyk::Osc::SimpleAnalogOsc> simple;
    for (auto* m : {static_cast<Vyk::VykOsc*>(analog.module.get()), static_cast<Vyk::VykOsc*>(simple.module.get())}) {
        m->setParameter(8, 0.5f);   // glides
        m->setParameter(17, 1.0f);  // random phases (and sync on the simple one)
        m->setParameter(18, 1.0f);
    }
    // The buffers are allocated and rendered into once before counting starts, so setup done on
    // first use is not charged to playing.
    OscTest::Stereo buffer{std::vector<float>(300), std::vector<float>(300)};
    analog.renderInto(buffer);
    simple.renderInto(buffer);
    TestSupport::ScopedAllocationCounter allocations;
    // Plays 14 notes, 40 to 79 in steps of 3, and changes a parameter after each one. Starting a
    // note, gliding, changing parameters and rendering are all covered by the counter.
    for (unsigned char note = 40; note < 80; note += 3) {
        analog.play(note, 100, &layer);
        simple.play(note, 100, &layer);
        analog.module->setParameter(13, note / 127.0f);
        simple.module->setParameter(16, note / 127.0f);
        analog.renderInto(buffer);
        simple.renderInto(buffer);
    }
    // Ending the notes must not allocate either, so both modules are shut up and rendered once
    // more while the counter is still running.
    analog.module->shutup(false);
    simple.module->shutup(false);
    analog.renderInto(buffer);
    simple.renderInto(buffer);
    EXPECT_EQ(allocations.count(), 0u);
}
