// Envelopes judged by the sequences they output tick by tick.
#include "src/vstkit/audioDsp/ADSR.h"
#include "src/vstkit/audioDsp/MSEG.h"

#include "DspTestHelpers.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Corvane::Dsp;
using DspTest::variableShaper;

namespace {
using Adsr = ADSR<float, &variableShaper>;
using Mseg = MSEG<6, float, &variableShaper>;

class CountingAdsr : public Adsr {
public:
    int doneCalls = 0;
    void done() override { ++doneCalls; }
};

std::vector<float> ticks(Mseg& e, int n) {
    std::vector<float> out;
    for (int i = 0; i < n; ++i) out.push_back(e.tick());
    return out;
}

void expectSequence(const std::vector<float>& got, const std::vector<float>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-6f) << "tick " << i + 1;
}

void setPoints(Mseg& e, std::vector<float> levels, std::vector<int> lengths) {
    for (int i = 0; i < 6; ++i) {
        e.levels[i] = levels[size_t(i)];
        e.lengths[i] = lengths[size_t(i)];
        e.curves[i] = 0.0f;
    }
}

// What an owner does to start the envelope toward a point from 0.
void trigger(Mseg& e, int point) {
    e.running = true;
    e.hold = true;
    e.done = false;
    e.direction = 1;
    e.startSegmentTo(point, 0.0f);
}
}  // namespace

TEST(ShaperCurve, BendsFromStraightToNinthPower) {
    EXPECT_EQ(variableShaper(0.3f, 0.0f), 0.3f);
    EXPECT_NEAR(variableShaper(0.3f, 1.0f), 1.0f - std::pow(0.7f, 9.0f), 1e-6f);
    EXPECT_NEAR(variableShaper(1.0f, 0.4f), 1.0f, 1e-6f);
    EXPECT_EQ(variableShaper(0.0f, 0.4f), 0.0f);
}

// ---------------------------------------------------------------- ADSR

TEST(ADSR, AttackPeakHoldsForTwoMoreTicksBeforeSustain) {
    Adsr env;
    env.attackLength = 100;
    env.decayLength = 0;
    env.sustainLevel = 0.5f;
    env.start();
    for (int i = 1; i <= 99; ++i) EXPECT_NEAR(env.tick(), i / 100.0f, 1e-6f) << i;
    EXPECT_NEAR(env.tick(), 1.0f, 1e-6f);  // 100
    EXPECT_NEAR(env.tick(), 1.0f, 1e-6f);  // 101
    EXPECT_NEAR(env.tick(), 1.0f, 1e-6f);  // 102
    for (int i = 103; i < 200; ++i) EXPECT_EQ(env.tick(), 0.5f) << i;
    EXPECT_EQ(env.stage, Adsr::kSustain);
}

TEST(ADSR, CurvesShapeTheSegments) {
    Adsr env;
    env.attackLength = 10;
    env.attackCurve = 1.0f;
    env.decayLength = 10;
    env.decayReleaseCurve = 0.5f;
    env.sustainLevel = 0.2f;
    env.start();
    for (int i = 1; i < 10; ++i) EXPECT_NEAR(env.tick(), variableShaper(i / 10.0f, 1.0f), 1e-6f);
    EXPECT_NEAR(env.tick(), 1.0f, 1e-6f);  // 10: the peak, end of attack
    EXPECT_NEAR(env.tick(), 1.0f, 1e-6f);  // 11: the decay is set up
    for (int i = 1; i < 10; ++i) EXPECT_NEAR(env.tick(), 1.0f - 0.8f * variableShaper(i / 10.0f, 0.5f), 1e-6f);
}

TEST(ADSR, ArmedWithoutReattackGoesToTheDecayOneTickLater) {
    Adsr env;
    env.stage = Adsr::kArmed;
    env.current = 0.3f;
    env.decayLength = 4;
    env.sustainLevel = 0.1f;
    env.tick();
    EXPECT_EQ(env.stage, Adsr::kEndOfAttack);
    EXPECT_NEAR(env.tick(), 0.3f, 1e-6f);
    EXPECT_EQ(env.stage, Adsr::kDecay);
    EXPECT_NEAR(env.tick(), 0.3f - 0.2f * 0.25f, 1e-6f);
}

TEST(ADSR, ReleaseEndsOnItsLastTickAndCallsDoneOnce) {
    CountingAdsr env;
    env.attackLength = 2;
    env.decayLength = 2;
    env.sustainLevel = 0.5f;
    env.releaseLength = 10;
    env.start();
    for (int i = 0; i < 20; ++i) env.tick();
    ASSERT_EQ(env.tick(), 0.5f);
    env.release();
    for (int i = 1; i < 10; ++i) EXPECT_NEAR(env.tick(), 0.5f * (1.0f - i / 10.0f), 1e-6f) << i;
    EXPECT_EQ(env.tick(), 0.0f);
    EXPECT_EQ(env.doneCalls, 1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(env.tick(), 0.0f);
    EXPECT_EQ(env.doneCalls, 1);
    EXPECT_EQ(env.stage, Adsr::kDone);
}

// The impulse shaping of the convolver: started armed on an attack segment,
// the re-attack length holds the peak, then one step, decay, sustain, release
// from the previous output.
TEST(ADSR, ArmedAttackHoldDecaySustainRelease) {
    const int A = 4, H = 2, D = 3, Q = 3, P = 14;
    const float S = 0.5f, c1 = 0.5f, c2 = 0.3f;
    Adsr env;
    env.reattackLength = H;
    env.decayLength = D;
    env.sustainLevel = S;
    env.releaseLength = Q;
    env.attackCurve = c1;
    env.decayReleaseCurve = c2;
    env.stage = Adsr::kArmed;
    env.segmentStart = 0.0f;
    env.segmentTarget = 1.0f;
    env.remaining = A;
    env.increment = 1.0f / A;
    env.progress = 0.0f;
    env.curve = c1;
    for (int j = 0; j < 20; ++j) {
        if (j == P) env.release();
        float expected;
        if (j < A)
            expected = variableShaper(float(j + 1) / A, c1);
        else if (j <= A + H)
            expected = 1.0f;
        else if (j <= A + H + D)
            expected = 1.0f - (1.0f - S) * variableShaper(float(j - A - H) / D, c2);
        else if (j < P)
            expected = S;
        else if (j < P + Q)
            expected = S * (1.0f - variableShaper(float(j - P + 1) / Q, c2));
        else
            expected = 0.0f;
        EXPECT_NEAR(env.tick(), expected, 1e-6f) << "sample " << j;
    }

    // With every length 0 the first three samples are 0, then the sustain.
    Adsr flat;
    flat.sustainLevel = S;
    flat.stage = Adsr::kArmed;
    for (int j = 0; j < 3; ++j) EXPECT_EQ(flat.tick(), 0.0f) << j;
    EXPECT_EQ(flat.tick(), S);
}

// ---------------------------------------------------------------- MSEG

TEST(MSEG, RunsThroughItsPointsHoldsAndReleases) {
    Mseg e;
    EXPECT_FALSE(e.running);
    e.idleOutput = 0.25f;
    EXPECT_EQ(e.tick(), 0.25f);

    setPoints(e, {0, 1, 1, 0.5f, 0.5f, 0}, {0, 4, 2, 4, 1, 3});
    e.sustainPoint = 4;
    e.finalLevel = 0.0f;
    trigger(e, 1);
    expectSequence(ticks(e, 14), {0.25f, 0.5f, 0.75f, 1, 1, 1, 0.875f, 0.75f, 0.625f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
    EXPECT_EQ(e.index, 4);

    // A new sustain level shows at once and the release starts from it.
    e.levels[4] = 0.3f;
    EXPECT_EQ(e.tick(), 0.3f);
    e.hold = false;
    e.release();
    EXPECT_EQ(e.lastOutput, 0.3f);
    EXPECT_EQ(e.index, 5);
    expectSequence(ticks(e, 3), {0.2f, 0.1f, 0.0f});
    EXPECT_TRUE(e.done);
    EXPECT_EQ(e.tick(), 0.0f);
}

TEST(MSEG, PointsOfLengthZeroArePassedOver) {
    Mseg e;
    setPoints(e, {0, 1, 0.8f, 0.6f, 0.2f, 0}, {0, 2, 0, 0, 4, 2});
    e.finalLevel = -1.0f;  // shows when the end is reached
    trigger(e, 1);
    // From level 1 straight to level 3, then toward point 4.
    expectSequence(ticks(e, 8), {0.5f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f, -1.0f});
    EXPECT_TRUE(e.done);

    // The sustain point is never passed over, even with length 0.
    Mseg s;
    setPoints(s, {0, 1, 0.8f, 0.6f, 0.2f, 0}, {0, 2, 0, 0, 4, 2});
    s.sustainPoint = 2;
    trigger(s, 1);
    expectSequence(ticks(s, 4), {0.5f, 1.0f, 0.8f, 0.8f});
}

TEST(MSEG, LoopTurnsBeforeItsEndPoint) {
    Mseg pp;
    setPoints(pp, {0, 1, 0.8f, 0.6f, 0.2f, 0}, {1, 2, 2, 2, 2, 2});
    pp.loopEnd = 4;
    pp.pingPong = true;
    trigger(pp, 1);
    // Up to point 3, a flat segment at level 3, back down to point 0, a flat
    // segment at level 0, and up again.
    expectSequence(ticks(pp, 17),
                   {0.5f, 1, 0.9f, 0.8f, 0.7f, 0.6f, 0.6f, 0.6f, 0.7f, 0.8f, 0.9f, 1, 0.0f, 0.0f, 0.5f, 1, 0.9f});

    Mseg loop;
    setPoints(loop, {0, 1, 0.8f, 0.6f, 0.2f, 0}, {2, 2, 2, 2, 2, 2});
    loop.loopEnd = 4;
    trigger(loop, 1);
    // From level 3 back toward point 0, then up again.
    expectSequence(ticks(loop, 10), {0.5f, 1, 0.9f, 0.8f, 0.7f, 0.6f, 0.3f, 0.0f, 0.5f, 1.0f});
    EXPECT_FALSE(loop.done);
}

TEST(MSEG, ASegmentCanBeStretchedFromItsPresentProgress) {
    Mseg e;
    setPoints(e, {0, 1, 1, 1, 1, 0}, {0, 4, 9, 9, 9, 9});
    trigger(e, 1);
    expectSequence(ticks(e, 2), {0.25f, 0.5f});
    // An owner lengthening the running segment to 4 more ticks.
    e.from = e.value;
    e.to = 1.0f;
    e.progress = 0.0f;
    e.remaining = 4;
    e.increment = 1.0f / 4;
    expectSequence(ticks(e, 4), {0.625f, 0.75f, 0.875f, 1.0f});
}

TEST(MSEG, OddSettingsStayInsideThePoints) {
    // A loop end beyond the last point turns after it (segments of one tick
    // show only their start levels).
    Mseg far;
    setPoints(far, {0, 1, 2, 3, 4, 5}, {1, 1, 1, 1, 1, 1});
    far.loopEnd = 7;
    trigger(far, 1);
    expectSequence(ticks(far, 7), {1, 2, 3, 4, 5, 0, 1});
    // Every point of length 0 with ping-pong, and a broken direction.
    for (int direction : {1, -1, 0}) {
        Mseg z;
        setPoints(z, {0, 1, 2, 3, 4, 5}, {0, 0, 0, 0, 0, 0});
        z.loopEnd = 3;
        z.pingPong = true;
        trigger(z, 0);
        z.direction = direction;
        for (float v : ticks(z, 50)) {
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 5.0f);
        }
        EXPECT_GE(z.index, 0);
        EXPECT_LT(z.index, 6);
    }
}
