// The ring of values: order from the oldest, what a full ring does with a
// new value in each mode, and the degenerate capacities.
#include "patterns/CircularBuffer.h"

#include <gtest/gtest.h>

#include <vector>

using Corvane::circular_buffer;

namespace {

// Reads by index, where 0 is the oldest value, so the result shows the logical order wherever the
// values stand in the storage.
template <class Ring>
std::vector<float> contents(const Ring& ring) {
    std::vector<float> values;
    for (std::size_t i = 0; i < ring.size(); ++i) values.push_back(ring[i]);
    return values;
}

}  // namespace

TEST(CircularBuffer, KeepsTheNewestValuesFromTheOldestOnWhenOverwriting) {
    circular_buffer<float, true> ring(3);
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(3u, ring.capacity());
    // An overwriting ring answers true even when a value is lost: 4 pushes out 1 and 5 pushes out
    // 2, which leaves 3, 4, 5.
    for (float v : {1.f, 2.f, 3.f, 4.f, 5.f}) EXPECT_TRUE(ring.push_back(v));
    EXPECT_TRUE(ring.full());
    EXPECT_EQ((std::vector<float>{3.f, 4.f, 5.f}), contents(ring));
    EXPECT_EQ(3.f, ring.front());
    EXPECT_EQ(5.f, ring.back());
    ring.pop_front();
    EXPECT_EQ((std::vector<float>{4.f, 5.f}), contents(ring));
    // The pop left one place free, which 6 takes; 7 then finds the ring full and pushes out 4.
    ring.push_back(6.f);
    ring.push_back(7.f);  // wraps around the block's end twice over
    EXPECT_EQ((std::vector<float>{5.f, 6.f, 7.f}), contents(ring));
    ring.clear();
    EXPECT_TRUE(ring.empty());
    ring.pop_front();  // nothing to remove
    EXPECT_EQ(0u, ring.size());
}

TEST(CircularBuffer, AFullRingThatDoesNotOverwriteRefusesAndKeepsItsValues) {
    circular_buffer<float, false> ring(2);
    EXPECT_TRUE(ring.push_back(1.f));
    EXPECT_TRUE(ring.push_back(2.f));
    EXPECT_FALSE(ring.push_back(3.f));
    EXPECT_EQ((std::vector<float>{1.f, 2.f}), contents(ring));
    ring.pop_front();
    // The place freed by the pop takes the value that was refused before.
    EXPECT_TRUE(ring.push_back(3.f));
    EXPECT_EQ((std::vector<float>{2.f, 3.f}), contents(ring));
}

TEST(CircularBuffer, CapacitiesZeroAndOne) {
    circular_buffer<float, true> none(0);
    // With no place to write to, even the overwriting ring has to refuse. Such a ring is empty and
    // full at once, so neither answer excludes the other.
    EXPECT_FALSE(none.push_back(1.f));
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(none.full());
    circular_buffer<float, true> one(1);
    one.push_back(1.f);
    one.push_back(2.f);
    EXPECT_EQ((std::vector<float>{2.f}), contents(one));
}
