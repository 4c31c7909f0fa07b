// The delay line judged by what comes out: growth, kept contents, the fixed
// tap's delay and the interpolated taps.
#include "src/vstkit/audioDsp/VariableDelay.h"

#include <gtest/gtest.h>

#include <cmath>

using Corvane::Dsp::VariableDelay;

// With a single slot the read and write positions coincide, so a value can be read back right
// after it is written.
TEST(VariableDelay, NewLineHoldsOneSample) {
    VariableDelay d;
    EXPECT_EQ(d.length, 1);
    EXPECT_EQ(d.capacity, 1);
    d.write(0.5f);
    EXPECT_EQ(d.read(), 0.5f);
    EXPECT_EQ(d.sample(1.0f), 0.5f);
}

TEST(VariableDelay, GrowsByHalfAgainAndKeepsContentsWhenShorter) {
    VariableDelay d;
    d.setDelayTime(1000);
    EXPECT_EQ(d.length, 1000);
    EXPECT_EQ(d.capacity, 1500);
    EXPECT_EQ(d.writeIndex, 0);
    EXPECT_EQ(d.readIndex, 1);
    // The write index is now 700. Shortening to 500 below folds it to 700 - 500 = 200, so the tap
    // at 1 finds slot 199, which still holds 199.
    for (int i = 0; i < 700; ++i) d.write(float(i));
    const float* buffer = d.buffer;

    d.setDelayTime(1200);  // within the capacity
    EXPECT_EQ(d.buffer, buffer);
    EXPECT_EQ(d.capacity, 1500);
    EXPECT_EQ(d.sample(1.0f), 699.0f);

    d.setDelayTime(500);  // shorter: indices come below the length
    EXPECT_EQ(d.writeIndex, 200);
    EXPECT_EQ(d.length, 500);
    EXPECT_EQ(d.buffer[499], 499.0f);
    EXPECT_EQ(d.sample(1.0f), 199.0f);

    d.setDelayTime(2000);  // beyond: a new zeroed buffer
    EXPECT_EQ(d.capacity, 3000);
    EXPECT_EQ(d.writeIndex, 0);
    EXPECT_EQ(d.readIndex, 1);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(d.buffer[i], 0.0f);
}

// The read index runs one slot ahead of the write index, and each step reads before it writes. The
// impulse goes into slot 10 at step 10 and is read at step 109, then overwritten at step 110, so
// it comes out once.
TEST(VariableDelay, FixedTapDelaysByOneLessThanTheLength) {
    VariableDelay d;
    const int L = 100;
    d.setDelayTime(L);
    std::vector<float> out;
    for (int i = 0; i < 3 * L; ++i) {
        out.push_back(d.read());
        d.write(i == 10 ? 1.0f : 0.0f);
    }
    for (int i = 0; i < 3 * L; ++i) EXPECT_EQ(out[size_t(i)], i == 10 + L - 1 ? 1.0f : 0.0f) << i;
}

TEST(VariableDelay, InterpolatedTapsOnARamp) {
    VariableDelay d;
    d.setDelayTime(64);
    // Slots 0 to 35 now hold 64 to 99, and slots 36 to 63 still hold 36 to 63. A tap at 40.5 lands
    // at 36 - 40.5 + 64 = 59.5, between the values 59 and 60.
    for (int i = 0; i < 100; ++i) d.write(float(i));  // wraps: the write index is 36
    EXPECT_EQ(d.sample(1.0f), 99.0f);
    EXPECT_FLOAT_EQ(d.sample(2.25f), 97.75f);
    EXPECT_FLOAT_EQ(d.sample(40.5f), 59.5f);  // across the start of the buffer
    EXPECT_EQ(d.sample(64.0f), 36.0f);        // the oldest
    // Half a sample: the mean of the last written and the oldest.
    EXPECT_FLOAT_EQ(d.sample(0.5f), 0.5f * (99.0f + 36.0f));
    EXPECT_EQ(d.sample(0.0f), 36.0f);
}

TEST(VariableDelay, OutOfRangeRequestsStayInsideTheBuffer) {
    VariableDelay d;
    d.setDelayTime(0);
    EXPECT_EQ(d.length, 1);
    d.setDelayTime(-5);
    EXPECT_EQ(d.length, 1);
    d.setDelayTime(16);
    // Fills the whole length with ones, so any blend of two slots within it gives exactly 1.
    for (int i = 0; i < 16; ++i) d.write(1.0f);
    for (float x : {-3.0f, -100.5f, 16.0f, 17.5f, 1000.25f, 1e30f, NAN, INFINITY}) {
        const float y = d.sample(x);
        EXPECT_EQ(y, 1.0f) << x;
    }
}

TEST(VariableDelay, AllocateAndClear) {
    VariableDelay d;
    d.setDelayTime(300);
    for (int i = 0; i < 300; ++i) d.write(1.0f);
    d.allocate(200);
    EXPECT_EQ(d.capacity, 200);
    EXPECT_EQ(d.length, 200);
    EXPECT_EQ(d.writeIndex, 0);
    EXPECT_EQ(d.readIndex, 1);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(d.buffer[i], 0.0f);
    for (int i = 0; i < 50; ++i) d.write(2.0f);
    // The length drops to 100 while the capacity stays 200, and the loop below expects zeros
    // across the full capacity.
    d.setDelayTime(100);
    d.clear();
    for (int i = 0; i < 200; ++i) ASSERT_EQ(d.buffer[i], 0.0f);
    d.allocate(1);
    EXPECT_EQ(d.length, 1);
    // With one slot the usual read index of 1 wraps to 0.
    EXPECT_EQ(d.readIndex, 0);
}
