// Filter blocks judged by their responses: impulse responses against the
// analytic curves of the designs they follow, identities, bounds, and number
// hygiene after long silence.
#include "src/vstkit/audioDsp/BiquadFilter.h"
#include "src/vstkit/audioDsp/CytomicMixSVF.h"
#include "src/vstkit/audioDsp/DiodeLadderFilter.h"
#include "src/vstkit/audioDsp/Z1Z324DB.h"

#include "DspTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

using namespace Corvane::Dsp;
using namespace DspTest;
using cd = std::complex<double>;

namespace {
constexpr double kRate = 48000.0;

// s of the analog prototype at hz for a bilinear design whose corner is
// prewarped to tan(pi corner / rate).
cd bilinearS(double hz, double cornerHz) {
    return cd(0.0, std::tan(M_PI * hz / kRate) / std::tan(M_PI * cornerHz / kRate));
}

std::vector<float> svfImpulse(CytomicMixSVF<float>& svf, size_t n) {
    return impulseResponse(
        [&](float x) {
            float l = x, r = x;
            svf.stereoTickLinear(l, r);
            EXPECT_NEAR(l, r, 1e-12f);  // the guard has opposite signs
            return l;
        },
        n);
}
}  // namespace

// ---------------------------------------------------------------- state-variable stage

TEST(CytomicMixSVF, NewStageIsLowPassAtATenthOfTheRate) {
    CytomicMixSVF<float> svf;
    EXPECT_FLOAT_EQ(svf.cutoff, 0.05f);
    EXPECT_EQ(svf.rez, 0.0f);
    EXPECT_EQ(svf.m0, 1.0f);
    EXPECT_EQ(svf.m1, 0.0f);
    EXPECT_EQ(svf.m2, 0.0f);
    EXPECT_EQ(svf.n, 1e-24f);
}

TEST(CytomicMixSVF, CutoffIsLimitedAndHalved) {
    CytomicMixSVF<float> a, b;
    a.setCutoff(1.0f);
    b.setCutoff(0.5f);
    EXPECT_EQ(a.cutoff, 0.25f);
    EXPECT_EQ(b.cutoff, 0.25f);
    EXPECT_EQ(a.a0, b.a0);
    EXPECT_EQ(a.b2, b.b2);

    // At cutoff 0 every coefficient is 0: the states only take the guard and
    // the output is s2 plus the high-pass share of the input.
    CytomicMixSVF<float> c;
    c.m2 = 0.5f;
    c.leftS1 = 0.3f;
    c.leftS2 = -0.2f;
    c.setCutoff(-1.0f);
    EXPECT_EQ(c.cutoff, 0.0f);
    for (float v : {c.a0, c.a1, c.a2, c.a3, c.a4, c.b0, c.b1, c.b2, c.b3, c.b4}) EXPECT_EQ(v, 0.0f);
    float l = 0.4f, r = 0.0f;
    c.stereoTickLinear(l, r);
    EXPECT_FLOAT_EQ(l, -0.2f + 0.5f * 0.4f);
    EXPECT_NEAR(c.leftS1, 0.3f, 1e-20f);
    EXPECT_NEAR(c.leftS2, -0.2f, 1e-20f);
}

TEST(CytomicMixSVF, SettingTheStoredValueKeepsTheCoefficients) {
    CytomicMixSVF<float> svf;
    svf.setCutoff(0.2f);
    svf.setRez(0.4f);
    svf.a0 = 123.0f;  // would be overwritten by a recomputation
    svf.setCutoff(0.2f);
    svf.setRez(0.4f);
    EXPECT_EQ(svf.a0, 123.0f);
    svf.setRez(0.41f);
    EXPECT_NE(svf.a0, 123.0f);
}

// At resonance 0.5 (damping 1) the stage is the bilinear image of the analog
// state-variable filter with its corner at cutoff x rate; each weight picks
// its response and sums mix them.
TEST(CytomicMixSVF, ModesFollowTheAnalogPrototype) {
    struct Mode {
        const char* name;
        float m0, m1, m2;
    };
    const Mode modes[] = {{"low", 1, 0, 0}, {"band", 0, 1, 0}, {"high", 0, 0, 1}, {"notch", 1, 0, 1}, {"peak", -1, 0, 1}};
    for (double cornerHz : {480.0, 2400.0, 7200.0}) {
        for (const Mode& m : modes) {
            SCOPED_TRACE(std::string(m.name) + " at " + std::to_string(cornerHz));
            CytomicMixSVF<float> svf;
            svf.setRez(0.5f);
            svf.setCutoff(float(2.0 * cornerHz / kRate));
            svf.m0 = m.m0;
            svf.m1 = m.m1;
            svf.m2 = m.m2;
            const auto h = svfImpulse(svf, 16384);
            for (double hz : {50.0, 200.0, 1000.0, 3000.0, 6000.0, 12000.0, 20000.0}) {
                const cd s = bilinearS(hz, cornerHz);
                const cd expected = (double(m.m0) + double(m.m1) * s + double(m.m2) * s * s) / (s * s + s + 1.0);
                EXPECT_NEAR(magnitudeAt(h, kRate, hz), std::abs(expected), 2e-3 * std::max(1.0, std::abs(expected)))
                    << hz << " Hz";
            }
        }
    }
}

TEST(CytomicMixSVF, ResonanceRaisesThePeakAndKeepsUnityGainAtDc) {
    double previousPeak = 0;
    for (float r : {0.2f, 0.5f, 0.8f, 0.95f}) {
        CytomicMixSVF<float> svf;
        svf.setRez(r);
        svf.setCutoff(float(2.0 * 1000.0 / kRate));
        const auto h = svfImpulse(svf, 1 << 14);
        EXPECT_NEAR(magnitudeAt(h, kRate, 1.0), 1.0, 1e-3) << r;
        double peak = 0;
        for (double hz = 100; hz < 5000; hz += 20) peak = std::max(peak, magnitudeAt(h, kRate, hz));
        EXPECT_GT(peak, previousPeak) << r;
        previousPeak = peak;
    }
    EXPECT_GT(previousPeak, 8.0);
}

TEST(CytomicMixSVF, ConstantInputSettlesToItselfInLowPassMode) {
    CytomicMixSVF<float> svf;
    svf.setRez(0.3f);
    float l = 0, r = 0;
    for (int i = 0; i < 20000; ++i) {
        l = 0.3f;
        r = -0.7f;
        svf.stereoTickLinear(l, r);
    }
    EXPECT_NEAR(l, 0.3f, 1e-5f);
    EXPECT_NEAR(r, -0.7f, 1e-5f);
}

TEST(CytomicMixSVF, ClippedTickShapesAndNeverExceedsOne) {
    // Small signals: the shaper 0.5 d (3 - d^2) is 1.5 times the linear output.
    CytomicMixSVF<float> a, b;
    a.setRez(0.7f);
    b.setRez(0.7f);
    for (int i = 0; i < 200; ++i) {
        float x = i == 0 ? 1e-3f : 0.0f;
        float la = x, ra = x, lb = x, rb = x;
        a.stereoTick(la, ra);
        b.stereoTickLinear(lb, rb);
        EXPECT_NEAR(la, 1.5f * lb, 1e-9f + 1e-5f * std::fabs(lb));
    }
    // Loud noise through a ringing stage at its highest cutoff.
    CytomicMixSVF<float> svf;
    svf.setCutoff(1.0f);
    svf.setRez(0.99f);
    Noise noise;
    float worst = 0;
    for (int i = 0; i < 48000; ++i) {
        float l = noise.next(100.0f), r = noise.next(100.0f);
        svf.stereoTick(l, r);
        worst = std::max({worst, std::fabs(l), std::fabs(r)});
    }
    EXPECT_LE(worst, 1.0f);
    EXPECT_GT(worst, 0.9f);
}

// ---------------------------------------------------------------- four-pole cascade

TEST(CytomicMixSVF24, IsTheSquareOfTheTwoPoleResponse) {
    CytomicMixSVF24<float> svf;
    EXPECT_FLOAT_EQ(svf.first.cutoff, 0.05f);
    EXPECT_FLOAT_EQ(svf.second.cutoff, 0.05f);
    const double cornerHz = 3000.0;
    svf.setRez(0.5f);
    svf.setCutoff(float(2.0 * cornerHz / kRate));
    EXPECT_EQ(svf.first.rez, 0.5f);
    EXPECT_EQ(svf.second.rez, 0.5f);
    const auto h = impulseResponse([&](float x) { return svf.tick(x); }, 16384);
    for (double hz : {100.0, 1000.0, 3000.0, 6000.0, 12000.0}) {
        const cd s = bilinearS(hz, cornerHz);
        const double expected = std::norm(1.0 / (s * s + s + 1.0));
        EXPECT_NEAR(magnitudeAt(h, kRate, hz), expected, 2e-3 * std::max(1.0, expected)) << hz;
    }
}

TEST(CytomicMixSVF24, StatesStayWithinPlusMinusTwo) {
    CytomicMixSVF24<float> svf;
    svf.setCutoff(0.9f);
    svf.setRez(1.2f);  // undamped: only the state limits hold it
    Noise noise;
    for (int i = 0; i < 48000; ++i) {
        const float y = svf.tick(noise.next(50.0f));
        ASSERT_TRUE(std::isfinite(y));
        for (float s : {svf.first.leftS1, svf.first.leftS2, svf.second.leftS1, svf.second.leftS2}) {
            ASSERT_LE(std::fabs(s), 2.0f) << i;
        }
    }
}

// ---------------------------------------------------------------- diode ladder

TEST(DiodeLadderFilter, TickedBeforeItsCutoffIsSetStaysFinite) {
    DiodeLadderFilter f;
    EXPECT_TRUE(std::isinf(f.A));
    f.setResonance(1.0f);
    Noise noise;
    for (int i = 0; i < 1000; ++i) {
        double l = noise.next(), r = noise.next();
        f.stereoTick1(l, r);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
        EXPECT_LT(std::fabs(l), 1e-20);
    }
    // Cutoff 0 again, and cutoffs so low that the update would overflow.
    for (double c : {0.0, 1e-300, 1e-60, 1e-12}) {
        DiodeLadderFilter g;
        g.setResonance(0.5f);
        g.setCutoff(0.2);
        for (int i = 0; i < 100; ++i) {
            double l = noise.next(), r = l;
            g.stereoTick1(l, r);
        }
        g.setCutoff(c);
        for (int i = 0; i < 48000; ++i) {
            double l = noise.next(), r = l;
            g.stereoTick1(l, r);
            ASSERT_TRUE(std::isfinite(l)) << c;
        }
    }
    // Once opened, it filters.
    f.setCutoff(0.1);
    double l = 0, r = 0;
    for (int i = 0; i < 20000; ++i) {
        l = r = 1e-3;
        f.stereoTick1(l, r);
    }
    EXPECT_GT(std::fabs(l), 1e-4);
}

// The four-step calls an oversampling owner makes agree with four single
// steps (they only regroup the arithmetic), in mono and in stereo, over
// settings from a closed ladder to full resonance and a cutoff change.
TEST(DiodeLadderFilter, FourStepCallsMatchFourSingleSteps) {
    struct Case {
        double cutoff;
        float rez;
    };
    for (const Case& c : {Case{0.0, 0.5f}, Case{0.003, 0.0f}, Case{0.05, 0.6f}, Case{0.4, 1.0f}, Case{1.0, 0.3f}}) {
        SCOPED_TRACE(c.cutoff);
        DiodeLadderFilter single, grouped;
        for (DiodeLadderFilter* f : {&single, &grouped}) {
            f->setCutoff(c.cutoff);
            f->setResonance(c.rez);
        }
        Noise noise;
        double worst = 0.0, peak = 0.0;
        for (int i = 0; i < 6000; ++i) {
            if (i == 3000)
                for (DiodeLadderFilter* f : {&single, &grouped}) f->setCutoff(0.5 * c.cutoff + 0.01);
            double left[4], right[4];
            for (int s = 0; s < 4; ++s) left[s] = noise.next(), right[s] = i < 2000 ? left[s] : noise.next();
            double l = 0.0, r = 0.0, gl = 0.0, gr = 0.0;
            if (i < 2000) {
                for (int s = 0; s < 4; ++s) l = left[s], single.monoTick1(l);
                r = l;
                gl = gr = grouped.monoTick4(left);
                if (i == 1999) single.copyLeftStateToRight(), grouped.copyLeftStateToRight();
            } else {
                for (int s = 0; s < 4; ++s) l = left[s], r = right[s], single.stereoTick1(l, r);
                grouped.stereoTick4(left, right, gl, gr);
            }
            ASSERT_TRUE(std::isfinite(gl) && std::isfinite(gr));
            worst = std::max({worst, std::fabs(gl - l), std::fabs(gr - r)});
            peak = std::max({peak, std::fabs(l), std::fabs(r)});
        }
        EXPECT_EQ(single.n, grouped.n);
        EXPECT_LE(worst, 1e-9 * std::max(peak, 1e-20));
    }
}

#if defined(__SSE2__)
// Two ladders run side by side (one per register lane) end exactly where
// each run alone ends, to the bit: outputs, integrators, sums and guards.
// The two lanes get different inputs, settings and guard signs, and the
// settings change between blocks as a voice's do between render calls.
TEST(DiodeLadderFilter, PairedLaddersRunAsEachAloneToTheBit) {
    struct Setting {
        double cutoff;
        float rez;
    };
    struct Case {
        Setting a, b;
    };
    const Case cases[] = {
        {{0.05, 0.6f}, {0.05, 0.6f}},  // equal settings
        {{0.003, 0.0f}, {0.4, 1.0f}},  // nearly closed beside full resonance
        {{0.0, 0.5f}, {1.0, 0.3f}},    // closed beside fully open
        {{0.2, 0.9f}, {0.01, 0.2f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.cutoff);
        DiodeLadderFilter aloneA, aloneB, pairedA, pairedB;
        for (DiodeLadderFilter* f : {&aloneA, &pairedA}) f->setCutoff(c.a.cutoff), f->setResonance(c.a.rez);
        for (DiodeLadderFilter* f : {&aloneB, &pairedB}) f->setCutoff(c.b.cutoff), f->setResonance(c.b.rez);
        // One single step on the second ladder: its guard's sign differs.
        double first = 0.3, second = 0.3;
        aloneB.monoTick1(first);
        pairedB.monoTick1(second);
        Noise noiseA(1), noiseB(7);
        for (int block = 0; block < 8; ++block) {
            const double shift = 1.0 + 0.25 * block;
            for (DiodeLadderFilter* f : {&aloneA, &pairedA}) f->setCutoff(std::min(1.0, c.a.cutoff * shift));
            for (DiodeLadderFilter* f : {&aloneB, &pairedB}) f->setResonance(c.b.rez / static_cast<float>(shift));
            DiodeLadderFilter::MonoPair pair(pairedA, pairedB);
            for (int i = 0; i < 300; ++i) {
                double xa[4], xb[4];
                __m128d x[4];
                for (int s = 0; s < 4; ++s) {
                    xa[s] = 2.0 * noiseA.next();
                    xb[s] = 0.5 * noiseB.next();
                    x[s] = _mm_set_pd(xb[s], xa[s]);
                }
                const double ya = aloneA.monoTick4(xa);
                const double yb = aloneB.monoTick4(xb);
                double y[2];
                _mm_storeu_pd(y, pair.tick4(x));
                ASSERT_EQ(y[0], ya) << block << " " << i;
                ASSERT_EQ(y[1], yb) << block << " " << i;
            }
            pair.store();
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(pairedA.leftZ[k], aloneA.leftZ[k]);
                EXPECT_EQ(pairedB.leftZ[k], aloneB.leftZ[k]);
            }
            EXPECT_EQ(pairedA.leftS, aloneA.leftS);
            EXPECT_EQ(pairedB.leftS, aloneB.leftS);
            EXPECT_EQ(pairedA.n, aloneA.n);
            EXPECT_EQ(pairedB.n, aloneB.n);
            EXPECT_NE(pairedA.n, pairedB.n);
        }
    }
}
#endif

TEST(DiodeLadderFilter, CutoffAndResonanceSetters) {
    DiodeLadderFilter f;
    f.setCutoff(2.0);
    EXPECT_EQ(f.cutoff, 1.0);
    EXPECT_DOUBLE_EQ(f.b, M_PI * 0.25);
    EXPECT_DOUBLE_EQ(f.A, 1.0 / (M_PI * 0.25));
    f.g = 7.0;  // a recomputation would overwrite it
    f.setCutoff(1.5);
    EXPECT_EQ(f.g, 7.0);
    f.setResonance(0.5f);
    EXPECT_EQ(f.k, 10.0);
    EXPECT_EQ(f.outputGain, 12.0);
    f.setResonance(3.0f);
    EXPECT_EQ(f.k, 20.0);
    EXPECT_EQ(f.outputGain, 22.0);
    f.setResonance(-1.0f);
    EXPECT_EQ(f.k, 0.0);
    EXPECT_EQ(f.outputGain, 2.0);
}

// One tick per sample, the corner sits near cutoff x q of the tick rate.
TEST(DiodeLadderFilter, IsAFourPoleLowPassThatResonatesNearItsCorner) {
    const double cutoff = 0.04;
    const double cornerHz = cutoff * 0.25 * kRate;
    auto response = [&](float r) {
        DiodeLadderFilter f;
        f.setCutoff(cutoff);
        f.setResonance(r);
        return impulseResponse(
            [&](float x) {
                double l = x, rr = x;
                f.stereoTick1(l, rr);
                EXPECT_EQ(l, rr);
                return float(l);
            },
            1 << 15, 1e-6f);
    };
    const auto open = response(0.0f);
    EXPECT_NEAR(magnitudeAt(open, kRate, 1.0), 2.0, 0.01);  // the output gain k + 2
    const double slope =
        TestSupport::responseDbAt(open, kRate, 4 * cornerHz) - TestSupport::responseDbAt(open, kRate, 8 * cornerHz);
    EXPECT_GT(slope, 18.0);
    EXPECT_LT(slope, 30.0);

    const auto resonant = response(0.5f);
    double peakHz = 0, peak = 0;
    for (double hz = 10; hz < 4 * cornerHz; hz += 5) {
        const double m = magnitudeAt(resonant, kRate, hz);
        if (m > peak) peak = m, peakHz = hz;
    }
    EXPECT_NEAR(peakHz, cornerHz, 0.2 * cornerHz);
    EXPECT_GT(peak, 2.5 * magnitudeAt(resonant, kRate, 1.0));
}

// A ladder whose coefficients change while it runs settles on the same
// output as one that had the new coefficients from the start: the
// per-coefficient step tables must follow every change of cutoff and
// resonance, and changing one must not leave the other stale.
TEST(LadderCoefficientChanges, ASwitchedLadderSettlesWhereOneSetFromTheStartIs) {
    auto sine = [](int i) { return 0.6 * std::sin(2.0 * M_PI * 220.0 * i / kRate); };
    struct DiodeCase {
        double cutoffBefore, cutoffAfter;
        float rezBefore, rezAfter;
    };
    for (const DiodeCase& c : {DiodeCase{0.02, 0.2, 0.3f, 0.3f}, DiodeCase{0.2, 0.02, 0.3f, 0.3f},
                               DiodeCase{0.05, 0.05, 0.0f, 0.8f}, DiodeCase{0.0, 0.08, 0.5f, 0.5f}}) {
        SCOPED_TRACE(c.cutoffBefore);
        SCOPED_TRACE(c.rezAfter);
        DiodeLadderFilter switched, fresh;
        switched.setCutoff(c.cutoffBefore);
        switched.setResonance(c.rezBefore);
        fresh.setCutoff(c.cutoffAfter);
        fresh.setResonance(c.rezAfter);
        for (int i = 0; i < 4800; ++i) {
            double l = sine(i), r = l;
            switched.stereoTick1(l, r);
        }
        switched.setCutoff(c.cutoffAfter);
        switched.setResonance(c.rezAfter);
        double worst = 0.0, peak = 0.0;
        for (int i = 0; i < 96000; ++i) {
            double a = sine(i), ar = a, b = a, br = b;
            switched.stereoTick1(a, ar);
            fresh.stereoTick1(b, br);
            if (i >= 72000) worst = std::max(worst, std::fabs(a - b)), peak = std::max(peak, std::fabs(b));
        }
        EXPECT_GT(peak, 0.01);
        EXPECT_LT(worst, 1e-6 * peak);
    }
    struct DrivenCase {
        float cfBefore, cfAfter, kBefore, kAfter;
    };
    for (const DrivenCase& c : {DrivenCase{0.01f, 0.2f, 1.0f, 1.0f}, DrivenCase{0.2f, 0.01f, 1.0f, 1.0f},
                                DrivenCase{0.05f, 0.05f, 0.0f, 1.2f}, DrivenCase{0.05f, 0.05f, 1.2f, 0.0f}}) {
        SCOPED_TRACE(c.cfAfter);
        SCOPED_TRACE(c.kAfter);
        Z1Z324DB<float> switched, fresh;
        switched.cf = c.cfBefore;
        switched.k = c.kBefore;
        fresh.cf = c.cfAfter;
        fresh.k = c.kAfter;
        switched.drive = fresh.drive = 2.0f;
        for (int i = 0; i < 4800; ++i) {
            float l = float(sine(i)), r = l;
            switched.stereoTick(l, r);
        }
        switched.cf = c.cfAfter;
        switched.k = c.kAfter;
        float worst = 0.0f, peak = 0.0f;
        for (int i = 0; i < 48000; ++i) {
            float a = float(sine(i)), ar = a, b = a, br = b;
            switched.stereoTick(a, ar);
            fresh.stereoTick(b, br);
            if (i >= 24000) worst = std::max(worst, std::fabs(a - b)), peak = std::max(peak, std::fabs(b));
        }
        EXPECT_GT(peak, 0.01f);
        EXPECT_LT(worst, 1e-4f * peak);
    }
}

// ---------------------------------------------------------------- driven ladder

TEST(Z1Z324DB, DcPassesThroughDriveAndLimiter) {
    Z1Z324DB<float> f;
    EXPECT_EQ(f.drive, 0.1f);
    EXPECT_EQ(f.outputGain, 1.0f);
    // Ticked before its owner sets the coefficient and the feedback: silent.
    for (int i = 0; i < 10; ++i) {
        float l = 0.5f, r = -0.5f;
        f.stereoTick(l, r);
        ASSERT_EQ(l, 0.0f);
        ASSERT_EQ(r, 0.0f);
    }
    f.cf = 0.3f;
    f.k = 0.0f;
    float l = 0, r = 0;
    for (int i = 0; i < 2000; ++i) {
        l = 1.0f;
        r = -4.0f;
        f.stereoTick(l, r);
    }
    const float dl = 0.1f / 1.1f, dr = -0.4f / 1.4f;
    // Three of the four sub-steps feed the driven input unlimited, so the
    // settled value lies within a hair of the limited one.
    EXPECT_NEAR(l, Z1Z324DB<float>::clip(dl), 2e-4f);
    EXPECT_NEAR(r, Z1Z324DB<float>::clip(dr), 2e-3f);
}

// A feedback that moves at a still coefficient (a resonance drawn) needs
// the eight simulated samples only for the first few matrices: the rest
// come from the feedback's polynomial, and every run sounds, to the bit, as
// a fresh ladder in the same state whose matrix was simulated.
TEST(Z1Z324DB, AFeedbackMovingAtAStillCoefficientIsNotSimulatedAgain) {
    std::mt19937 random(4711u);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const float cf : {0.001f, 0.02f, 0.3f, 0.5441f}) {
        SCOPED_TRACE(cf);
        Z1Z324DB<float> drawn;
        drawn.cf = cf;
        drawn.drive = 2.0f;
        Noise noise;
        constexpr int kRuns = 300, kRun = 16;
        for (int run = 0; run < kRuns; ++run) {
            // Glides up and down and jumps anywhere in the feedback's range
            // as the filter module sets it (0 to 2.1).
            const float step = 0.021f * float(run % 100);
            drawn.k = run < 100 ? step : (run < 200 ? 2.1f - step : 2.1f * unit(random));
            Z1Z324DB<float> fresh;
            fresh.cf = drawn.cf;
            fresh.k = drawn.k;
            fresh.drive = drawn.drive;
            fresh.left = drawn.left;
            fresh.n = drawn.n;
            std::vector<float> in(kRun);
            for (float& x : in) x = noise.next(1.5f);
            std::vector<float> out(kRun);
            drawn.monoBlock(in.data(), kRun, [&](int i, float y) { out[size_t(i)] = y; });
            fresh.monoBlock(in.data(), kRun, [&](int i, float y) { ASSERT_EQ(out[size_t(i)], y) << run << " " << i; });
            ASSERT_EQ(fresh.getSimulations(), 1u);
        }
        EXPECT_EQ(drawn.getPreparations(), unsigned(kRuns));
        EXPECT_LE(drawn.getSimulations(), 3u);
        EXPECT_GT(std::fabs(drawn.left.s4), 0.0f);
    }
}

// Ladders that share their owner's last matrix (a chord's voices whose
// cutoff a host moves together) work each one out once between them, and
// each sounds, to the bit, as a ladder alone: four ladders through a
// cutoff that moves every run, then apart, then together again.
TEST(Z1Z324DB, LaddersSetTheSameWorkTheirMatrixOutOnce) {
    Z1Z324DB<float>::SharedMatrix shared;
    Z1Z324DB<float> together[4], alone[4];
    for (auto& ladder : together) ladder.shared = &shared;
    Noise noise;
    constexpr int kRuns = 120, kRun = 16;
    for (int run = 0; run < kRuns; ++run) {
        const bool apart = run >= 40 && run < 80;
        for (int v = 0; v < 4; ++v) {
            const float cf = 0.01f + 0.002f * float(run) + (apart ? 0.001f * float(v) : 0.0f);
            together[v].cf = alone[v].cf = cf;
            together[v].k = alone[v].k = 1.3f;
            together[v].drive = alone[v].drive = 1.5f;
        }
        for (int v = 0; v < 4; ++v) {
            std::vector<float> in(kRun), out(kRun);
            for (float& x : in) x = noise.next(1.5f);
            together[v].monoBlock(in.data(), kRun, [&](int i, float y) { out[size_t(i)] = y; });
            alone[v].monoBlock(in.data(), kRun, [&](int i, float y) { ASSERT_EQ(out[size_t(i)], y) << run << " " << v; });
        }
    }
    unsigned simulations = 0;
    for (const auto& ladder : together) simulations += ladder.getSimulations();
    // One a run together, four a run apart.
    EXPECT_EQ(simulations, unsigned(80 + 4 * 40));
    EXPECT_EQ(alone[0].getSimulations(), unsigned(kRuns));
}

// The step matrix worked out four simulations to a register (AVX) is the
// one worked out two to a register, to the bit: coefficients over their
// whole range and beyond, feedback from none to past the module's most.
TEST(Z1Z324DB, TheWideSimulationGivesTheNarrowOnesColumns) {
    std::mt19937 random(127);
    std::uniform_real_distribution<float> coefficient(0.0f, 1.0f), feedback(0.0f, 4.5f);
    int compared = 0;
    for (int i = 0; i < 20000; ++i) {
        const double cf = double(i < 4 ? std::vector<float>{0.0f, 1e-7f, 0.5f, 1.0f}[size_t(i)] : coefficient(random));
        const double k = double(feedback(random));
        alignas(16) float wide[8][8] = {}, narrow[8][8] = {};
        if (!Corvane::Dsp::simulateLadderWide(cf, k, wide)) GTEST_SKIP() << "no AVX on this processor";
        Z1Z324DB<float>::simulateColumns(cf, k, narrow);
        ASSERT_EQ(std::memcmp(wide, narrow, sizeof wide), 0) << "cf " << cf << ", k " << k;
        ++compared;
    }
    EXPECT_EQ(compared, 20000);
}

// A block run gives what sample-by-sample ticks give, to the bit, in mono
// and in stereo, with the coefficients changed between blocks.
TEST(Z1Z324DB, BlockRunsAreTickByTickToTheBit) {
    struct Case {
        float cf, k, drive;
    };
    for (const Case& c : {Case{0.001f, 0.0f, 1.0f}, Case{0.02f, 1.0f, 2.0f}, Case{0.3f, 2.1f, 3.0f}, Case{0.5441f, 0.5f, 1.0f}}) {
        SCOPED_TRACE(c.cf);
        Z1Z324DB<float> ticked, blocked;
        Noise noise;
        std::vector<float> left(67), right(67);
        for (int block = 0; block < 40; ++block) {
            for (Z1Z324DB<float>* f : {&ticked, &blocked}) {
                f->cf = block < 20 ? c.cf : 0.5f * c.cf;
                f->k = c.k;
                f->drive = c.drive;
                f->outputGain = 0.9f;
            }
            const bool mono = block < 10;
            for (size_t i = 0; i < left.size(); ++i) {
                left[i] = noise.next(3.0f);
                right[i] = mono ? left[i] : noise.next(3.0f);
            }
            if (block == 10) ticked.copyLeftStateToRight(), blocked.copyLeftStateToRight();
            if (mono) {
                blocked.monoBlock(left.data(), int(left.size()), [&](int i, float y) {
                    float x = left[size_t(i)];
                    ticked.monoTick(x);
                    ASSERT_EQ(x, y) << block << " " << i;
                });
            } else {
                blocked.stereoBlock(left.data(), right.data(), int(left.size()), [&](int i, float l, float r) {
                    float tl = left[size_t(i)], tr = right[size_t(i)];
                    ticked.stereoTick(tl, tr);
                    ASSERT_EQ(tl, l) << block << " " << i;
                    ASSERT_EQ(tr, r) << block << " " << i;
                });
            }
        }
        EXPECT_EQ(ticked.left.s4, blocked.left.s4);
        EXPECT_EQ(ticked.right.d1, blocked.right.d1);
        EXPECT_EQ(ticked.n, blocked.n);
    }
}

TEST(Z1Z324DB, FourOnePolesAtFourSubStepsPlaceTheCorner) {
    // cf for a corner a (fraction of the rate) with four sub-steps per sample;
    // at the corner each one-pole gives -3 dB, together -12 dB.
    const double a = 0.01;
    Z1Z324DB<float> f;
    f.cf = float(1.0 - std::exp(-2.0 * M_PI * a * 0.25));
    f.k = 0.0f;
    f.drive = 1.0f;
    const auto h = impulseResponse(
        [&](float x) {
            float l = x, r = x;
            f.stereoTick(l, r);
            return l;
        },
        1 << 14, 1e-5f);
    const double dc = TestSupport::responseDbAt(h, kRate, 1.0);
    EXPECT_NEAR(dc, 0.0, 0.05);
    EXPECT_NEAR(TestSupport::responseDbAt(h, kRate, a * kRate) - dc, -12.0, 0.5);
    EXPECT_LT(TestSupport::responseDbAt(h, kRate, 8 * a * kRate) - dc, -60.0);
}

TEST(Z1Z324DB, OutputIsBoundedByTheOutputGain) {
    Z1Z324DB<float> f;
    f.cf = 0.5441f;
    f.k = 2.1f;
    f.drive = 3.0f;
    f.outputGain = 0.8f;
    Noise noise;
    float worst = 0;
    for (int i = 0; i < 48000; ++i) {
        float l = noise.next(20.0f), r = noise.next(20.0f);
        f.stereoTick(l, r);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
        worst = std::max({worst, std::fabs(l), std::fabs(r)});
    }
    EXPECT_LE(worst, 0.8f * (1.0f + 1e-6f));
    EXPECT_FLOAT_EQ(Z1Z324DB<float>::clip(1.5f), 1.0f);
    EXPECT_EQ(Z1Z324DB<float>::clip(7.0f), 1.0f);
    EXPECT_EQ(Z1Z324DB<float>::clip(-7.0f), -1.0f);
}

// ---------------------------------------------------------------- biquad

namespace {
// The analog prototypes of the seven designs (s normalised to the corner).
cd biquadPrototype(int type, cd s, double q, double gainDb) {
    const double V = std::pow(10.0, std::fabs(gainDb) / 20.0);
    const double r = std::sqrt(V);
    const bool boost = gainDb >= 0;
    const cd den = s * s + s / q + 1.0;
    switch (type) {
    case 1: return 1.0 / den;
    case 2: return s * s / den;
    case 3: return (s / q) / den;
    case 4: return (s * s + 1.0) / den;
    case 5: {
        const cd shaped = s * s + V * s / q + 1.0;
        return boost ? shaped / den : den / shaped;
    }
    case 0: {
        const cd shelf = s * s + r * s / q + V;
        return boost ? shelf / den : den / shelf;
    }
    default: {
        const cd shelf = V * s * s + r * s / q + 1.0;
        return boost ? shelf / den : den / shelf;
    }
    }
}

std::vector<float> biquadImpulse(BiquadFilter<float>& f, size_t n) {
    return impulseResponse(
        [&](float x) {
            float l = x, r = x;
            f.stereoTick(l, r);
            EXPECT_EQ(l, r);
            return l;
        },
        n);
}
}  // namespace

TEST(BiquadFilter, DesignsFollowTheirAnalogPrototypes) {
    for (int type = 0; type <= 6; ++type) {
        for (double gainDb : {9.0, -9.0}) {
            for (double q : {0.7071, 3.0}) {
                const double f0 = 1500.0;
                SCOPED_TRACE("type " + std::to_string(type) + " gain " + std::to_string(gainDb) + " q " +
                             std::to_string(q));
                BiquadFilter<float> f;
                f.type = type;
                f.frequency = float(f0);
                f.q = float(q);
                f.gain = float(gainDb);
                f.setSampleRate(float(kRate));
                const auto h = biquadImpulse(f, 1 << 15);
                for (double hz : {30.0, 300.0, 1000.0, 1500.0, 2200.0, 6000.0, 18000.0}) {
                    const double expected = std::abs(biquadPrototype(type, bilinearS(hz, f0), q, gainDb));
                    EXPECT_NEAR(magnitudeAt(h, kRate, hz), expected, 2e-3 * std::max(1.0, expected)) << hz << " Hz";
                }
            }
        }
    }
}

TEST(BiquadFilter, PeakAtZeroDecibelsIsTheIdentity) {
    BiquadFilter<float> f;
    f.type = BiquadFilter<float>::kPeak;
    f.frequency = 1000.0f;
    f.q = 2.0f;
    f.gain = 0.0f;
    f.setSampleRate(float(kRate));
    EXPECT_NEAR(f.b0, 1.0f, 1e-6f);
    EXPECT_EQ(f.b1, f.a1);
    EXPECT_NEAR(f.b2, f.a2, 1e-6f);
    Noise noise;
    for (int i = 0; i < 1000; ++i) {
        const float x = noise.next();
        float l = x, r = -x;
        f.stereoTick(l, r);
        EXPECT_NEAR(l, x, 1e-5f);
        EXPECT_NEAR(r, -x, 1e-5f);
    }
}

TEST(BiquadFilter, OffKeepsItsCoefficientsAndSampleRateClearsTheStates) {
    BiquadFilter<float> f;
    EXPECT_EQ(f.type, BiquadFilter<float>::kOff);
    EXPECT_EQ(f.sampleRate, 44100.0f);
    f.b0 = 0.5f;
    f.a1 = 0.25f;
    float l = 1.0f, r = 1.0f;
    f.stereoTick(l, r);
    EXPECT_NE(f.leftS1, 0.0f);
    f.computeZLZ();
    f.setSampleRate(96000.0f);
    EXPECT_EQ(f.b0, 0.5f);
    EXPECT_EQ(f.a1, 0.25f);
    EXPECT_EQ(f.sampleRate, 96000.0f);
    EXPECT_EQ(f.leftS1, 0.0f);
    EXPECT_EQ(f.leftS2, 0.0f);
    EXPECT_EQ(f.rightS1, 0.0f);
    EXPECT_EQ(f.rightS2, 0.0f);

    // A new rate moves the corner of a working section.
    BiquadFilter<float> lp;
    lp.type = BiquadFilter<float>::kLowPass;
    lp.frequency = 1000.0f;
    lp.q = 0.7071f;
    lp.setSampleRate(float(kRate));
    const float at48 = lp.b0;
    lp.setSampleRate(96000.0f);
    EXPECT_LT(lp.b0, at48);
}

// ---------------------------------------------------------------- three-band equaliser

TEST(C3BandEQ, IsTwoFirstOrderShelvesAndAnOverallGain) {
    struct Case {
        float lowHz, highHz, lowDb, midDb, highDb;
    };
    const Case cases[] = {{250, 8000, 6, 0, -6}, {100, 4000, -12, 3, 9}, {500, 2000, 0, -9, 0}, {250, 8000, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lowDb) + "/" + std::to_string(c.midDb) + "/" + std::to_string(c.highDb));
        C3BandEQ<float> eq;
        eq.sampleRate = float(kRate);
        eq.set(c.lowHz, c.highHz, c.lowDb, c.midDb, c.highDb);
        EXPECT_EQ(eq.lowFrequency, c.lowHz);
        EXPECT_EQ(eq.highGain, c.highDb);
        const auto h = impulseResponse(
            [&](float x) {
                float l = x, r = x;
                eq.stereoTick(l, r);
                return l;
            },
            1 << 15);
        const double A1 = std::pow(10.0, (c.lowDb - c.midDb) / 20.0);
        const double A2 = std::pow(10.0, (c.midDb - c.highDb) / 20.0);
        const double G = std::pow(10.0, c.highDb / 20.0);
        for (double hz : {20.0, 100.0, 250.0, 1000.0, 3000.0, 8000.0, 20000.0}) {
            // First-order shelves with the corners prewarped by sqrt(A).
            const double w = std::tan(M_PI * hz / kRate);
            const cd s1(0.0, w / (std::tan(M_PI * c.lowHz / kRate) / std::sqrt(A1)));
            const cd s2(0.0, w / (std::tan(M_PI * c.highHz / kRate) / std::sqrt(A2)));
            const double expected = std::abs(G * (s1 + A1) / (s1 + 1.0) * (s2 + A2) / (s2 + 1.0));
            EXPECT_NEAR(magnitudeAt(h, kRate, hz), expected, 2e-3 * std::max(1.0, expected)) << hz << " Hz";
        }
        // The ends of the range take the outer gains.
        EXPECT_NEAR(TestSupport::responseDbAt(h, kRate, 0.0), c.lowDb, 0.01);
        EXPECT_NEAR(TestSupport::responseDbAt(h, kRate, kRate / 2), c.highDb, 0.01);
    }
}

TEST(C3BandEQ, FlatGainsAreTheIdentity) {
    C3BandEQ<float> eq;
    eq.sampleRate = float(kRate);
    eq.set(250, 8000, 0, 0, 0);
    EXPECT_NEAR(eq.b0, 1.0f, 1e-6f);
    EXPECT_NEAR(eq.b1, eq.a1, 1e-6f);
    EXPECT_NEAR(eq.b2, eq.a2, 1e-6f);
    Noise noise;
    for (int i = 0; i < 1000; ++i) {
        const float x = noise.next();
        float l = x, r = 0.5f * x;
        eq.stereoTick(l, r);
        EXPECT_NEAR(l, x, 1e-5f);
        EXPECT_NEAR(r, 0.5f * x, 1e-5f);
    }
}

// ---------------------------------------------------------------- silence

// Ten seconds of silence after a burst of noise: every output and every state
// stays finite and normal (the blocks rely on their guard, not on flush-to-zero).
TEST(DspFilters, TenSecondsOfSilenceLeaveNoSubnormals) {
    const int burst = 4800, silence = 10 * 48000;
    Noise noise;
    auto run = [&](const char* name, auto&& tick, auto&& states) {
        SCOPED_TRACE(name);
        for (int i = 0; i < burst; ++i) tick(noise.next(0.5f));
        int bad = 0;
        for (int i = 0; i < silence; ++i) {
            const auto y = tick(0.0f);
            if (!std::isfinite(y) || isSubnormal(y)) ++bad;
            for (auto s : states())
                if (!std::isfinite(s) || isSubnormal(s)) ++bad;
        }
        EXPECT_EQ(bad, 0);
    };

    for (float r : {0.0f, 0.7f}) {
        for (float cut : {0.0005f, 0.05f, 0.9f}) {
            CytomicMixSVF<float> svf;
            svf.setCutoff(cut);
            svf.setRez(r);
            svf.m1 = 0.5f;
            svf.m2 = 0.5f;
            run("svf", [&](float x) { float l = x, rr = -x; svf.stereoTick(l, rr); return l + rr; },
                [&] { return std::vector<float>{svf.leftS1, svf.leftS2, svf.rightS1, svf.rightS2}; });
            CytomicMixSVF24<float> svf24;
            svf24.setCutoff(cut);
            svf24.setRez(r);
            run("svf24", [&](float x) { return svf24.tick(x); },
                [&] { return std::vector<float>{svf24.first.leftS1, svf24.first.leftS2, svf24.second.leftS1,
                                                svf24.second.leftS2}; });
        }
    }
    for (double cut : {0.0005, 0.05, 1.0}) {
        DiodeLadderFilter d;
        d.setCutoff(cut);
        d.setResonance(0.6f);
        run("diode", [&](float x) { double l = x, r = -x; d.stereoTick1(l, r); return l; },
            [&] { return std::vector<double>(std::begin(d.leftZ), std::end(d.leftZ)); });
    }
    for (float cf : {0.001f, 0.02f, 0.5441f}) {
        for (float k : {0.0f, 1.0f, 2.1f}) {
            Z1Z324DB<float> z;
            z.cf = cf;
            z.k = k;
            run("z1z3", [&](float x) { float l = x, r = -x; z.stereoTick(l, r); return l; },
                [&] { return std::vector<float>{z.left.s1, z.left.s2, z.left.s3, z.left.s4, z.left.d1, z.left.d2}; });
        }
    }
    for (int type = 0; type <= 6; ++type) {
        BiquadFilter<float> b;
        b.type = type;
        b.frequency = type == 2 ? 20.0f : 5000.0f;
        b.q = 4.0f;
        b.gain = -12.0f;
        b.setSampleRate(48000.0f);
        run("biquad", [&](float x) { float l = x, r = x; b.stereoTick(l, r); return l; },
            [&] { return std::vector<float>{b.leftS1, b.leftS2}; });
    }
    C3BandEQ<float> eq;
    eq.sampleRate = 48000.0f;
    eq.set(100, 10000, -20, 6, -20);
    run("eq", [&](float x) { float l = x, r = x; eq.stereoTick(l, r); return l; },
        [&] { return std::vector<float>{eq.leftS1, eq.leftS2}; });
}
