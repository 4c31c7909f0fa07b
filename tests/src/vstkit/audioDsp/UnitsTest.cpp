// The unit factors: musical intervals, levels in decibels and back.

#include "src/vstkit/audioDsp/Units.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Corvane::Dsp;

TEST(Units, IntervalsAndLevelsInBothTypes) {
    struct Case {
        double semitones;
        double ratio;
    };
    const Case intervals[] = {{0.0, 1.0}, {12.0, 2.0}, {-12.0, 0.5}, {24.0, 4.0}, {7.0, 1.4983070768766815}};
    for (const Case& c : intervals) {
        EXPECT_NEAR(semitonesToRatio(c.semitones), c.ratio, 1e-12 * c.ratio) << c.semitones;
        EXPECT_NEAR(semitonesToRatio(float(c.semitones)), float(c.ratio), 1e-6f * float(c.ratio)) << c.semitones;
    }
    struct Level {
        double decibels;
        double gain;
    };
    const Level levels[] = {{0.0, 1.0}, {20.0, 10.0}, {-40.0, 0.01}, {-6.020599913279624, 0.5}};
    for (const Level& l : levels) {
        EXPECT_NEAR(decibelsToGain(l.decibels), l.gain, 1e-12 * l.gain) << l.decibels;
        EXPECT_NEAR(gainToDecibels(l.gain), l.decibels, 1e-12) << l.gain;
        EXPECT_NEAR(decibelsToGain(float(l.decibels)), float(l.gain), 1e-6f * float(l.gain)) << l.decibels;
    }
    // The float forms keep the bits of the exp-based expressions they took
    // over, so nothing they feed sounds any different.
    for (float n = -69.0f; n <= 58.0f; n += 0.37f) {
        EXPECT_EQ(semitonesToRatio(n), std::exp(n * 0.0577622652f)) << n;
        EXPECT_EQ(decibelsToGain(n), std::exp(n * 0.115129255f)) << n;
    }
}
