// The one-pole dezipper: its pole, its approach that lands exactly on the
// target, and its snap.

#include "src/vstkit/audioDsp/Dezipper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Corvane::Dsp::Dezipper;

TEST(Dezipper, PoleFromTimeAndRate) {
    EXPECT_DOUBLE_EQ(Dezipper<double>::poleFor(20.0, 48000.0), std::exp(-2.0 * M_PI / (0.02 * 48000.0)));
    EXPECT_EQ(Dezipper<double>::poleFor(0.0, 48000.0), 0.0);
    // Times that would give a pole of 1 or more (a smoother that never
    // arrives or runs away) mean no smoothing.
    EXPECT_EQ(Dezipper<double>::poleFor(-5.0, 48000.0), 0.0);
    EXPECT_EQ(Dezipper<double>::poleFor(std::numeric_limits<double>::quiet_NaN(), 48000.0), 0.0);
    EXPECT_EQ(Dezipper<double>::poleFor(20.0, 0.0), 0.0);

    Dezipper<float> d;
    d.setTime(10.0f, 1000.0f);
    EXPECT_FLOAT_EQ(d.p + d.oneMinusP, 1.0f);
}

TEST(Dezipper, ApproachesAndLandsExactlyOnTheTarget) {
    for (float target : {0.75f, -0.25f}) {
        Dezipper<float> d;
        d.setTime(20.0f, 48000.0f);
        d.setTarget(target);
        EXPECT_FALSE(d.isDone());
        EXPECT_EQ(d.rising, target > 0.0f);
        float previous = d.current;
        int steps = 0;
        while (!d.isDone() && steps < 48000) {
            const float v = d.next();
            EXPECT_TRUE(target > 0.0f ? v >= previous : v <= previous);
            previous = v;
            ++steps;
        }
        ASSERT_TRUE(d.isDone()) << target;
        EXPECT_EQ(d.current, target);
        EXPECT_EQ(d.next(), target);
        // About 20 time constants of T / 2 pi: well under four times T.
        EXPECT_GT(steps, 960 / 2);
        EXPECT_LT(steps, 4 * 960);
    }
}

TEST(Dezipper, NoTimeMeansTheNextStepArrives) {
    Dezipper<float> d;
    d.setTime(0.0f, 48000.0f);
    d.setTarget(0.3f);
    EXPECT_EQ(d.next(), 0.3f);
    EXPECT_TRUE(d.isDone());
}

TEST(Dezipper, SameTargetAsTheValueIsDoneAndSnapSettles) {
    Dezipper<float> d;
    d.setTime(50.0f, 48000.0f);
    d.setTarget(0.0f);
    EXPECT_TRUE(d.isDone());
    d.setTarget(1.0f);
    d.next();
    d.snap();
    EXPECT_TRUE(d.isDone());
    EXPECT_EQ(d.current, 1.0f);
    EXPECT_EQ(d.aim, 1.0f);
    d.jumpTo(-2.0f);
    EXPECT_EQ(d.next(), -2.0f);
    EXPECT_EQ(d.target, -2.0f);
}
