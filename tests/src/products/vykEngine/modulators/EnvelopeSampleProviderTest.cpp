// The envelope drawing every envelope display shares: breakpoints from the
// six stage times, and the drawn shape between them.

#include "src/products/vykEngine/modulators/EnvelopeSampleProvider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Straight curves (or x² falling) and fixed times.
class FixedEnvelope : public Vyk::EnvelopeSampleProvider {
public:
    FixedEnvelope(int points, std::vector<float> stageTimes, float sustainLevel, bool squaredFall = false)
        : EnvelopeSampleProvider(points), times(std::move(stageTimes)), sustain(sustainLevel), squared(squaredFall) {
        reloadValues();
    }
    float downShaper(float x) const override { return squared ? x * x : x; }
    float upShaper(float x) const override { return x; }
    void getEnvelopeTimes(float* t) const override {
        for (int i = 0; i < kNumStages; ++i) t[i] = times[std::size_t(i)];
    }
    float getSustain() const override { return sustain; }

    std::vector<float> times;
    float sustain;
    bool squared;
};

std::vector<float> drawn(const Vyk::EnvelopeSampleProvider& p) {
    std::vector<float> v;
    for (std::size_t i = 0; i < p.getNumberOfSamples(); ++i) v.push_back(p.getSample(i));
    return v;
}

TEST(EnvelopeSampleProvider, BreakpointsFromTheTimes) {
    struct Row {
        std::vector<float> times;  // delay, attack, hold, decay, sustain, release
        float points[5];
    };
    const Row rows[] = {
        {{1, 1, 1, 1, 1, 1}, {1.f / 6, 2.f / 6, 3.f / 6, 4.f / 6, 5.f / 6}},
        {{0, 0, 0, 0, 10, 10}, {0, 0, 0, 0, 0.5f}},
        // An endless sustain: (base + 1) / 5 wide, base = 3 -> total 3.8.
        {{0, 1, 0, 1, -1, 1}, {0, 1 / 3.8f, 1 / 3.8f, 2 / 3.8f, 2.8f / 3.8f}},
        // No release: the sustain reaches the end.
        {{0, 2, 0, 0, 2, 0}, {0, 0.5f, 0.5f, 0.5f, 1}},
    };
    for (const Row& r : rows) {
        FixedEnvelope e(11, r.times, 0.5f);
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(e.getEnvelopePoints()[k], r.points[k], 1e-6f) << r.times[4] << " " << k;
    }
}

TEST(EnvelopeSampleProvider, DrawsEveryStage) {
    // One second each: delay 0..9, attack 10..19, hold 20..29, decay 30..39,
    // sustain 40..49, release 50..60 of 61 points.
    FixedEnvelope e(61, {1, 1, 1, 1, 1, 1}, 0.5f);
    const std::vector<float> v = drawn(e);
    ASSERT_EQ(v.size(), 61u);
    for (int i = 0; i <= 60; ++i) {
        float expected;
        if (i < 10) expected = 0.0f;
        else if (i < 20) expected = float(i - 10) / 10.0f;
        else if (i < 30) expected = 1.0f;
        else if (i < 40) expected = 1.0f - 0.5f * float(i - 30) / 10.0f;
        else if (i < 50) expected = 0.5f;
        else expected = 0.5f * (1.0f - float(i - 50) / 10.0f);
        EXPECT_NEAR(v[std::size_t(i)], expected, 1e-5f) << i;
    }
    EXPECT_EQ(e.getValuesRange(), Corvane::SampleProvider::kRangeUnipolar);
    EXPECT_EQ(e.getSample(61), 0.0f);
}

TEST(EnvelopeSampleProvider, FallingCurveShapesDecayAndRelease) {
    FixedEnvelope e(5, {0, 0, 0, 1, 0, 1}, 0.2f, true);
    // Decay over x 0..0.5, release over 0.5..1 (points 0, 0.25, 0.5, 0.75, 1).
    const std::vector<float> v = drawn(e);
    EXPECT_NEAR(v[0], 1.0f, 1e-6f);
    EXPECT_NEAR(v[1], 1.0f - 0.8f * 0.25f, 1e-6f);
    EXPECT_NEAR(v[2], 0.2f, 1e-6f);
    EXPECT_NEAR(v[3], 0.2f * (1.0f - 0.25f), 1e-6f);
    EXPECT_NEAR(v[4], 0.0f, 1e-6f);
}

TEST(EnvelopeSampleProvider, DegenerateSizesAndTimesStayFinite) {
    struct Row { int points; std::vector<float> times; std::size_t count; };
    const Row rows[] = {
        {0, {1, 1, 1, 1, 1, 1}, 0},
        {-5, {1, 1, 1, 1, 1, 1}, 0},
        {1, {1, 1, 1, 1, 1, 1}, 1},
        {9, {0, 0, 0, 0, 0, 0}, 9},          // no length at all
        {9, {0, 1, 0, 0, 1, 0}, 9},          // ends without a release
        {9, {0, NAN, 0, 0, 1, 1}, 9},        // a time that is not a number
    };
    for (const Row& r : rows) {
        FixedEnvelope e(r.points, r.times, 0.5f);
        ASSERT_EQ(e.getNumberOfSamples(), r.count) << r.points;
        for (float v : drawn(e)) {
            EXPECT_TRUE(std::isfinite(v)) << r.points;
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
        }
    }
    // Without a release the last point is the end of the envelope.
    FixedEnvelope noRelease(9, {0, 1, 0, 0, 1, 0}, 0.5f);
    EXPECT_EQ(noRelease.getSample(7), 0.5f);
    EXPECT_EQ(noRelease.getSample(8), 0.0f);
}

}  // namespace
