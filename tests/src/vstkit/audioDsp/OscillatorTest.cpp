// Waveform generators judged by their values, pitch and sequences.
#include "src/vstkit/audioDsp/AnalogFmSawSqrPWOscillator.h"
#include "src/vstkit/audioDsp/PolynomialSine.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"
#include "src/vstkit/audioDsp/SimpleLfo.h"

#include "DspTestHelpers.h"
#include "support/AudioAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Corvane::Dsp;

namespace {
// Plain functions give both orders the same pointer type, so a braced list of the two can be
// looped over.
float sine3(float x) { return polynomialSineApproximation<sinePoly3Norm>(x); }
float sine5(float x) { return polynomialSineApproximation<sinePoly5Norm>(x); }
}  // namespace

// ---------------------------------------------------------------- sine approximations

TEST(PolynomialSine, KeyValuesAndSymmetries) {
    for (auto f : {sine3, sine5}) {
        EXPECT_EQ(f(0.0f), 0.0f);
        EXPECT_NEAR(f(1.0f), 1.0f, 1e-6f);
        EXPECT_NEAR(f(2.0f), 0.0f, 1e-6f);
        EXPECT_NEAR(f(3.0f), -1.0f, 1e-6f);
        EXPECT_NEAR(f(-1.0f), -1.0f, 1e-6f);
        // The step of 1/16 is exact in binary, so x takes 289 exact values and the tolerances
        // cover only the error of the approximation's own arithmetic.
        for (float x = -9.0f; x <= 9.0f; x += 0.0625f) {
            EXPECT_NEAR(f(x + 4.0f), f(x), 1e-5f) << x;  // period 4
            EXPECT_NEAR(f(-x), -f(x), 1e-6f) << x;       // odd
            EXPECT_NEAR(f(2.0f - x), f(x), 1e-5f) << x;  // mirrored about 1
        }
    }
    EXPECT_NEAR(sine5(0.5f), 0.7074115f, 1e-7f);  // the pan law's centre gain divides by this
    // The cubic passes through 1.5 * 0.5 - 0.5 * 0.125 = 0.6875, which a float holds exactly,
    // hence the exact comparison.
    EXPECT_EQ(sine3(0.5f), 0.6875f);
    // At 1 the rising part meets its mirror image, so the folded call has to return the same bits
    // as the bare polynomial.
    EXPECT_EQ(sinePoly5Norm(1.0f), polynomialSineApproximation<sinePoly5Norm>(1.0f));
}

// Keeps the largest error over three periods, in exact steps of 1/512. At x = 0.5 the sine is
// 0.70711: the cubic gives 0.6875, about 0.0196 off, and the fifth order gives 0.70741, about
// 0.0003 off, both just inside their limits.
TEST(PolynomialSine, StaysCloseToTheSine) {
    float worst3 = 0, worst5 = 0;
    for (float x = -6.0f; x <= 6.0f; x += 1.0f / 512) {
        const float s = float(std::sin(M_PI * x / 2));
        worst3 = std::max(worst3, std::fabs(sine3(x) - s));
        worst5 = std::max(worst5, std::fabs(sine5(x) - s));
    }
    EXPECT_LT(worst3, 0.021f);
    EXPECT_LT(worst5, 0.0004f);
    // Far arguments fold like near ones, and infinity ends at once.
    EXPECT_NEAR(sine5(4096.5f), sine5(0.5f), 1e-6f);
    EXPECT_TRUE(std::isnan(sine5(INFINITY)));
}

// ---------------------------------------------------------------- analog oscillator

TEST(AnalogFmSawSqrPWOscillator, PlainSettingsGiveTheCubicSineOfThePhase) {
    AnalogFmSawSqrPWOscillator<float> osc;
    osc.width = 1.0f;
    osc.curve = 0.0f;
    osc.feedbackAmount = 0.0f;
    osc.increment = 0.125f;
    // The tick advances the phase before it shapes it, so the phase starts one increment early.
    // 0.375 + 0.125 lands on 0.5 exactly, and the expected output is (0.5 - 0.5^3) * 2.598076 =
    // 0.974279, a cubic scaled to peak at 1.
    osc.phase = 0.5f - 0.125f;
    EXPECT_NEAR(osc.tick(), 0.974279f, 1e-6f);
    EXPECT_EQ(osc.phase, 0.5f);
    EXPECT_EQ(osc.y, 0.0f);

    // A tone: the period spans 2 phase units, and the peak is 1.
    const double rate = 48000, hz = 440;
    // 2 * 440 / 48000 is about 0.01833 a sample, so a cycle takes about 109.1 samples and the
    // buffer of one second holds 440 of them. Using 440 / 48000 would sound an octave low.
    osc.increment = float(2 * hz / rate);
    std::vector<float> x(48000);
    for (auto& v : x) v = osc.tick();
    EXPECT_NEAR(TestSupport::zeroCrossingFrequency(x, rate), hz, 0.05);
    EXPECT_NEAR(TestSupport::peak(x), 1.0f, 1e-3f);
    // The fifth-order shape too.
    for (auto& v : x) v = osc.tickHq();
    EXPECT_NEAR(TestSupport::zeroCrossingFrequency(x, rate), hz, 0.05);
    EXPECT_NEAR(TestSupport::peak(x), 1.0f, 2e-3f);
}

// Going up, 0.9 + 0.2 = 1.1 comes back as -0.9. Going down from there, -1.1 comes back as 0.9.
// Each wrap moves the phase by the whole period of 2 and keeps the overshoot, which is what keeps
// the pitch exact.
TEST(AnalogFmSawSqrPWOscillator, PhaseWrapsOnceEachWay) {
    AnalogFmSawSqrPWOscillator<float> osc;
    osc.phase = 0.9f;
    osc.increment = 0.2f;
    osc.tick();
    EXPECT_NEAR(osc.phase, -0.9f, 1e-6f);
    osc.increment = -0.2f;
    osc.tick();
    EXPECT_NEAR(osc.phase, -1.1f + 2.0f, 1e-6f);
}

TEST(AnalogFmSawSqrPWOscillator, FeedbackAddsHarmonicsAtTheSamePitch) {
    const double rate = 48000, hz = 220;
    // Each call starts a fresh oscillator, so the three renders differ only in their feedback
    // settings. Width and curve keep their defaults.
    auto render = [&](float fa, float fq) {
        AnalogFmSawSqrPWOscillator<float> osc;
        osc.increment = float(2 * hz / rate);
        osc.feedbackAmount = fa;
        osc.feedbackSquare = fq;
        std::vector<float> x(1 << 15);
        // A tenth of a second is thrown away first, so that the start of the feedback does not
        // colour the measured spectrum.
        for (int i = 0; i < 4800; ++i) osc.tick();
        for (auto& v : x) v = osc.tick();
        EXPECT_TRUE(TestSupport::allFinite(x));
        return x;
    };
    const auto pure = render(0.0f, 0.0f);
    const auto bright = render(0.2f, 0.0f);
    const auto square = render(0.2f, 1.0f);
    EXPECT_NEAR(TestSupport::dominantFrequency(bright, rate), hz, 2.0);
    EXPECT_NEAR(TestSupport::dominantFrequency(square, rate), hz, 2.0);
    // The centroid of the render without feedback is the yardstick, because the cubic is not a
    // pure sine and has some harmonics of its own. The other two must lie half as high again,
    // which shows added brightness and not just a different level.
    const double c0 = TestSupport::spectralCentroid(pure.data(), pure.size(), rate);
    EXPECT_GT(TestSupport::spectralCentroid(bright.data(), bright.size(), rate), 1.5 * c0);
    EXPECT_GT(TestSupport::spectralCentroid(square.data(), square.size(), rate), 1.5 * c0);
}

TEST(AnalogFmSawSqrPWOscillator, WidthAboveOneRestsAtTheTopOfTheCycle) {
    AnalogFmSawSqrPWOscillator<float> osc;
    osc.feedbackAmount = 0.0f;
    osc.width = 2.0f;  // the warped phase reaches 1 half way through the cycle
    // 400 ticks make one whole cycle. With width 2 about half of them, 200, should be at rest, and
    // the bounds of 150 and 250 leave room for the rounding at the edges.
    osc.increment = 2.0f / 400;
    int flat = 0;
    for (int i = 0; i < 400; ++i)
        if (std::fabs(osc.tick()) < 1e-6f) ++flat;
    // Where the warped phase rests at 1 the cubic is 0 for the rest of the cycle.
    EXPECT_GT(flat, 150);
    EXPECT_LT(flat, 250);
}

// The table reads as follows. Mode 0 multiplies F by each of the four ratios. Mode 1 gives F, F *
// r1, F * r2 and F / 2. Mode 2 gives F * r1, F * r2, then half of F * r3 and half of F * r4, so
// 0.1 * 1.02 / 2 = 0.051. Mode 3 gives F * r1, F * r2, F / 2 and F / 4. A halving puts that voice
// an octave down.
TEST(AnalogFmSawSqrPWLayerOscillator, UnisonModesSetTheFourIncrements) {
    struct Case {
        int mode;
        float expected[4];
    };
    // F = 0.1, ratios 1.01, 0.99, 1.02, 0.98
    const Case cases[] = {
        {0, {0.101f, 0.099f, 0.102f, 0.098f}},
        {1, {0.1f, 0.101f, 0.099f, 0.05f}},
        {2, {0.101f, 0.099f, 0.051f, 0.049f}},
        {3, {0.101f, 0.099f, 0.05f, 0.025f}},
    };
    for (const Case& c : cases) {
        AnalogFmSawSqrPWLayerOscillator<float> layer;
        layer.F = 0.1f;
        layer.r1 = 1.01f;
        layer.r2 = 0.99f;
        layer.r3 = 1.02f;
        layer.r4 = 0.98f;
        layer.mode = c.mode;
        // F, the ratios and the mode are plain fields; the increments follow them only once this
        // is called.
        layer.updateFrequencies();
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(layer.oscillators[i].increment, c.expected[i], 1e-7f) << c.mode << i;
    }
    // Held at 0.5, and a mode outside 0..3 changes nothing.
    AnalogFmSawSqrPWLayerOscillator<float> layer;
    layer.F = 3.0f;
    layer.updateFrequencies();
    for (auto& o : layer.oscillators) EXPECT_EQ(o.increment, 0.5f);
    // The 0.5 left by the call before serves as a marker: if mode 4 wrote any increment from the
    // new F of 0.01, it would no longer be there.
    layer.F = 0.01f;
    layer.mode = 4;
    layer.updateFrequencies();
    for (auto& o : layer.oscillators) EXPECT_EQ(o.increment, 0.5f);
}

TEST(AnalogFmSawSqrPWLayerOscillator, TicksAreTheMeanOfTheFourVoices) {
    AnalogFmSawSqrPWLayerOscillator<float> layer;
    layer.F = 0.02f;
    layer.r1 = 1.0f;
    layer.r2 = 1.5f;
    layer.r3 = 2.0f;
    layer.r4 = 3.0f;
    layer.updateFrequencies();
    for (auto& o : layer.oscillators) {
        o.feedbackAmount = 0.3f;
        o.feedbackSquare = 0.4f;
        o.curve = 0.5f;
        o.width = 1.2f;
    }
    // The copies are taken after the settings and before the first tick, so each one starts from
    // the same phase and feedback state as its voice in the layer.
    AnalogFmSawSqrPWOscillator<float> alone[4];
    for (int i = 0; i < 4; ++i) alone[i] = layer.oscillators[i];
    for (int n = 0; n < 500; ++n) {
        // Alternating the two shapes on the same state shows that they advance the oscillators
        // alike and can be switched at any sample.
        const bool hq = n % 2 == 0;
        const float got = hq ? layer.tickHq() : layer.tick();
        float sum = 0;
        // Float addition depends on its order, so the voices are added from 0 to 3 before the
        // scaling by 0.25; another order could miss the exact comparison.
        for (auto& o : alone) sum += hq ? o.tickHq() : o.tick();
        EXPECT_EQ(got, sum * 0.25f);
    }
}

// ---------------------------------------------------------------- LFO

// The block render runs the four sub-oscillators side by side; it must be
// the tick-by-tick arithmetic to the bit, for both shapes, over settings
// that exercise every branch (phase and feedback wraps, the gap's clamp at
// both ends, negative increments, the increment cap).
TEST(AnalogFmSawSqrPWLayerOscillator, BlockRenderIsTickByTickToTheBit) {
    struct Settings {
        float F, r1, r2, r3, r4;
        int mode;
        float feedbackAmount, feedbackSquare, curve, width;
    };
    // F = 0.7 and its products with 1.3 and 0.8 are above the 0.5 limit. F = -0.03 in mode 3 makes
    // all four increments negative, and width 20 pushes the warp far beyond its plain setting of
    // 1.
    const Settings cases[] = {
        {0.01f, 1.005f, 0.995f, 1.01f, 0.99f, 0, 0.25f, 0.0f, 0.0f, 1.0f},
        {0.03f, 1.0f, 1.01f, 1.0f, 1.0f, 2, 0.45f, 0.6f, 0.0f, 1.0f},  // no warp or gap, as the first
        {0.2f, 1.0f, 1.0f, 1.0f, 1.0f, 1, 0.5f, 1.0f, 0.55f, 20.0f},
        {0.7f, 1.3f, 0.8f, 1.0f, 1.0f, 2, 0.001f, 0.3f, 1.0f, 1.5f},
        {-0.03f, 1.0f, 1.2f, 1.0f, 1.0f, 3, 0.499f, 0.7f, 0.2f, 3.0f},
        {0.0004f, 1.0f, 1.0f, 1.0f, 1.0f, 0, 0.9f, 0.5f, 0.4f, 1.0f},
    };
    // Builds the same starting layer each time it is given the same settings. The voices start at
    // phases -0.9, -0.3, 0.3 and 0.9 with y at 0, 0.1, 0.2 and 0.3, so a render that mixed up two
    // voices would show at once.
    auto made = [](const Settings& c) {
        AnalogFmSawSqrPWLayerOscillator<float> layer;
        layer.F = c.F;
        layer.r1 = c.r1, layer.r2 = c.r2, layer.r3 = c.r3, layer.r4 = c.r4;
        layer.mode = c.mode;
        layer.updateFrequencies();
        for (int k = 0; k < 4; ++k) {
            auto& o = layer.oscillators[k];
            o.feedbackAmount = c.feedbackAmount;
            o.feedbackSquare = c.feedbackSquare;
            o.curve = c.curve;
            o.width = c.width;
            o.phase = -0.9f + 0.6f * float(k);
            o.y = 0.1f * float(k);
        }
        return layer;
    };
    const int count = int(sizeof(cases) / sizeof(cases[0]));
    for (int which = 0; which < count; ++which) {
        const Settings& c = cases[which];
        for (bool hq : {false, true}) {
            SCOPED_TRACE(testing::Message() << "F " << c.F << " mode " << c.mode << (hq ? " hq" : ""));
            // This is the reference for the case. It stays untouched until the comparison loop at
            // the end, because the pair, the wide forms, the group of four and the block render
            // all copy their starting state from it; ticking it sooner would start them late.
            AnalogFmSawSqrPWLayerOscillator<float> ticked = made(c);
            // Two voices rendered side by side (this case's and the next
            // one's) give what each gives alone.
            AnalogFmSawSqrPWLayerOscillator<float> first = ticked, second = made(cases[(which + 1) % count]);
            // Copied before the pair render moves the second layer on, and ticked further down as
            // its reference.
            AnalogFmSawSqrPWLayerOscillator<float> secondTicked = second;
            std::vector<float> pairFirst(300), pairSecond(300);
            int pairAt = 0;
            // 1 + 127 + 128 + 44 = 300, the size of the buffers. The lengths lie on both sides of
            // a power of two and leave a short rest.
            for (int n : {1, 127, 128, 44}) {
                // The index i starts again at 0 in each call, so the running offset is added here.
                // It is captured by reference and grows only after the call returns.
                auto emit = [&](int i, float a, float b) {
                    pairFirst[size_t(pairAt + i)] = a;
                    pairSecond[size_t(pairAt + i)] = b;
                };
                if (hq)
                    AnalogFmSawSqrPWLayerOscillator<float>::renderPairTo<true>(first, second, n, emit);
                else
                    AnalogFmSawSqrPWLayerOscillator<float>::renderPairTo<false>(first, second, n, emit);
                pairAt += n;
            }
            // The same in AVX registers, where the processor has them.
            AnalogFmSawSqrPWLayerOscillator<float> wideFirst = ticked, wideSecond = made(cases[(which + 1) % count]);
            std::vector<float> wideA(300), wideB(300);
            // A single sample, then the other 299, so the state has to carry over between calls. A
            // false result from the first call skips the second, and the flag then keeps the
            // unfilled buffers out of every comparison below.
            const bool wide = renderAnalogPairWide(wideFirst, wideSecond, hq, wideA.data(), wideB.data(), 1) &&
                              renderAnalogPairWide(wideFirst, wideSecond, hq, wideA.data() + 1, wideB.data() + 1, 299);
            // Besides checking the samples, this brings the second reference to its state after
            // 300 samples, which the checks of y further down compare against.
            for (int i = 0; i < pairAt; ++i) {
                const float expected = hq ? secondTicked.tickHq() : secondTicked.tick();
                ASSERT_EQ(pairSecond[size_t(i)], expected) << "pair " << i;
                if (wide) {
                    ASSERT_EQ(wideB[size_t(i)], expected) << "wide " << i;
                }
            }
            if (wide) {
                for (int k = 0; k < 4; ++k) EXPECT_EQ(wideSecond.oscillators[k].y, secondTicked.oscillators[k].y);
                // Four at once: this case's, the next one's and two more;
                // the second of them as the second of the pair.
                AnalogFmSawSqrPWLayerOscillator<float> group[4] = {ticked, made(cases[(which + 1) % count]),
                                                                   made(cases[(which + 2) % count]),
                                                                   made(cases[(which + 3) % count])};
                AnalogFmSawSqrPWLayerOscillator<float>* const members[4] = {&group[0], &group[1], &group[2], &group[3]};
                std::vector<float> outs[4];
                for (auto& o : outs) o.assign(300, 0.0f);
                // The step adds n to the position first and then picks the next length, so the
                // blocks are 37, 128, 128 and 7 samples. At 300 the length becomes 0 and the loop
                // has already ended.
                for (int at = 0, n = 37; at < 300; at += n, n = std::min(128, 300 - at)) {
                    float* const out[4] = {outs[0].data() + at, outs[1].data() + at, outs[2].data() + at,
                                           outs[3].data() + at};
                    ASSERT_TRUE(renderAnalogFourWide(members, hq, out, n));
                }
                // The first two members are compared with the wide pair, as the first reference
                // has not been ticked yet. The pair's first buffer is itself checked against it in
                // the last loop.
                EXPECT_EQ(outs[0], wideA);
                EXPECT_EQ(outs[1], wideB);
                for (int k = 2; k < 4; ++k) {
                    AnalogFmSawSqrPWLayerOscillator<float> alone = made(cases[(which + k) % count]);
                    for (int i = 0; i < 300; ++i)
                        ASSERT_EQ(outs[k][size_t(i)], hq ? alone.tickHq() : alone.tick()) << "four " << k << " " << i;
                }
            }
            AnalogFmSawSqrPWLayerOscillator<float> rendered = ticked;
            // The empty render comes before the real ones, so any state it moved would show from
            // sample 0 on.
            std::vector<float> block(300);
            // Uneven block lengths carry the state from one render to the next.
            rendered.render<false>(block.data(), 0);
            int at = 0;
            for (int n : {1, 127, 128, 44}) {
                if (hq)
                    rendered.render<true>(block.data() + at, n);
                else
                    rendered.render<false>(block.data() + at, n);
                at += n;
            }
            // The first reference is ticked here for the first time, once for each sample, and
            // that one value judges the block, pair and wide outputs together.
            for (int i = 0; i < at; ++i) {
                const float expected = hq ? ticked.tickHq() : ticked.tick();
                ASSERT_EQ(block[size_t(i)], expected) << "sample " << i;
                ASSERT_EQ(pairFirst[size_t(i)], expected) << "pair " << i;
                if (wide) {
                    ASSERT_EQ(wideA[size_t(i)], expected) << "wide " << i;
                }
            }
            // Equal samples alone could hide a state that is wrong only after the last one, so the
            // phases and feedback values left behind are compared as well.
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(rendered.oscillators[k].phase, ticked.oscillators[k].phase);
                EXPECT_EQ(rendered.oscillators[k].y, ticked.oscillators[k].y);
                EXPECT_EQ(first.oscillators[k].phase, ticked.oscillators[k].phase);
                EXPECT_EQ(first.oscillators[k].y, ticked.oscillators[k].y);
                EXPECT_EQ(second.oscillators[k].y, secondTicked.oscillators[k].y);
            }
        }
    }
}

TEST(SimpleLfo, StepsReturnTheValueBeforeTheAdvance) {
    SimpleLfo<float> lfo;
    EXPECT_EQ(lfo.phase, 0.0f);
    EXPECT_EQ(lfo.shape, SimpleLfo<float>::kRampUp);
    lfo.increment = 0.5f;
    // The phase runs from -1 up to 1 and the ramp is (phase + 1) / 2. The steps read -1, -0.5, 0
    // and 0.5, and then the wrap brings back -1, so the fifth value is 0 again.
    lfo.phase = -1.0f;
    std::vector<float> up;
    for (int i = 0; i < 6; ++i) up.push_back(lfo.tick());
    EXPECT_EQ(up, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 0.0f, 0.25f}));

    lfo.shape = SimpleLfo<float>::kSine;
    lfo.phase = -1.0f;
    std::vector<float> sine;
    for (int i = 0; i < 5; ++i) sine.push_back(lfo.tick());
    EXPECT_EQ(sine, (std::vector<float>{0.5f, 0.0f, 0.5f, 1.0f, 0.5f}));

    // Exactly 1.0 wraps to -1.0.
    lfo.phase = 0.75f;
    lfo.increment = 0.25f;
    lfo.tick();
    EXPECT_EQ(lfo.phase, -1.0f);
}

TEST(SimpleLfo, ShapeTable) {
    using L = SimpleLfo<float>;
    struct Row {
        int shape;
        float p, v;
    };
    // The sine row at 0.25 expects 0.875, from 0.5 + 0.5 * 4 * 0.25 * 0.75: the shape is made of
    // parabolas, where a true sine would give about 0.854. The triangle is the absolute value of
    // the phase, the square turns on at exactly 0, and shape numbers outside the table give 0.
    const Row rows[] = {
        {L::kRampDown, -1.0f, 1.0f}, {L::kRampDown, 0.0f, 0.5f}, {L::kRampDown, 0.5f, 0.25f},
        {L::kRampUp, -1.0f, 0.0f},   {L::kRampUp, 0.5f, 0.75f},  {L::kTriangle, -1.0f, 1.0f},
        {L::kTriangle, 0.0f, 0.0f},  {L::kTriangle, 0.5f, 0.5f}, {L::kSine, -0.5f, 0.0f},
        {L::kSine, 0.5f, 1.0f},      {L::kSine, 0.25f, 0.875f},  {L::kSquare, -0.01f, 0.0f},
        {L::kSquare, 0.0f, 1.0f},    {7, 0.3f, 0.0f},            {-1, 0.3f, 0.0f},
    };
    for (const Row& r : rows) EXPECT_EQ(L::shapeValue(r.shape, r.p), r.v) << r.shape << " at " << r.p;
    L lfo;
    lfo.shape = L::kTriangle;
    // Only the fraction of the cycle count matters, and it maps to the phase 2 * fraction - 1. So
    // 2.5 cycles is phase 0 and 1.75 cycles is phase 0.5.
    EXPECT_EQ(lfo.valueAtCycles(0.0f), 1.0f);
    EXPECT_EQ(lfo.valueAtCycles(2.5f), 0.0f);
    EXPECT_EQ(lfo.valueAtCycles(1.75f), 0.5f);
    lfo.phase = -0.5f;
    EXPECT_EQ(lfo.value(), 0.5f);
}

// ---------------------------------------------------------------- random generator

TEST(RandomGenerator, DrawsFollowTheSeed) {
    // The seed is shared by the whole program, so it is put back at the end. The checks in between
    // are EXPECT and not ASSERT, since a fatal one would return before that.
    const uint32_t saved = RandomGenerator::randseed.load();
    RandomGenerator::randseed = 568731u;
    // The five draws share one seed and their order is part of the expectation. Both expected
    // fractions are whole multiples of 1/65536, which floats hold exactly.
    EXPECT_EQ(RandomGenerator::step(), 2788066878u);
    EXPECT_EQ(RandomGenerator::nextBipolar(), -0.35675048828125f);
    EXPECT_EQ(RandomGenerator::nextUnipolar(), 0.6399688720703125f);
    EXPECT_EQ(RandomGenerator::nextIndex(10), 0);
    EXPECT_EQ(RandomGenerator::nextIndex(10), 4);
    EXPECT_EQ(RandomGenerator::randseed.load(), 1740852818u);

    // The limits start inside out so that the first draw replaces them.
    float lo = 1, hi = -1, ulo = 1, uhi = 0;
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < 30000; ++i) {
        const float b = RandomGenerator::nextBipolar();
        const float u = RandomGenerator::nextUnipolar();
        lo = std::min(lo, b), hi = std::max(hi, b), ulo = std::min(ulo, u), uhi = std::max(uhi, u);
        ++counts[RandomGenerator::nextIndex(3)];
    }
    EXPECT_GE(lo, -1.0f);
    EXPECT_LT(hi, 1.0f);
    EXPECT_GE(ulo, 0.0f);
    EXPECT_LT(uhi, 1.0f);
    // With even odds a count strays from 10000 by about 82 in standard deviation, so 600 is a wide
    // margin that still catches a lopsided index.
    for (int c : counts) EXPECT_NEAR(c, 10000, 600);
    RandomGenerator::randseed = saved;
}
