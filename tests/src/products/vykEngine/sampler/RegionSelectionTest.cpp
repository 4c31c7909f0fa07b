// Region selection: trigger, key and velocity zones, round-robin groups of
// every type over successive notes, and the crossfade gains of straddling
// ranges.

#include "src/products/vykEngine/sampler/RegionSelection.h"

#include "src/vstkit/audioDsp/RandomGenerator.h"

#include <gtest/gtest.h>

using Vyk::MultiSample;
using Vyk::Region;
using Vyk::RoundRobinList;
using namespace Vyk::Sampler;

namespace {

// The samplePath is built from group and low key alone, so regions(60, 72, 0, 63) and (60, 72, 64,
// 127) both get "None60". It can't tell regions apart, which is why the tests compare positions
// instead.
Region region(int lowKey, int highKey, int lowVel, int highVel, const std::string& group = "None", int trigger = 0) {
    Region r;
    r.lowKey = lowKey;
    r.highKey = highKey;
    r.lowVelocity = lowVel;
    r.highVelocity = highVel;
    r.roundRobinGroup = group;
    r.triggerType = trigger;
    r.samplePath = group + std::to_string(lowKey);
    return r;
}

// The indexes (in the multisample) of the chosen regions.
std::vector<size_t> indexes(const MultiSample& m, const Selection& s) {
    std::vector<size_t> out;
    // Each chosen region is a pointer into m.regions, so subtracting the vector's start gives its
    // index. The vector must not grow or be reassigned between the selection and this call.
    for (size_t i = 0; i < s.size(); ++i) out.push_back(size_t(s.regions[i] - m.regions.data()));
    return out;
}

// Four regions of one group covering every key, entered into the tracker
// as a loaded multisample enters its groups.
struct Group {
    // The tracker and the direction flag outlive a single note. Both are passed by the fixture to
    // each selection, which is what lets one note continue from the one before.
    MultiSample m;
    RoundRobinTracker tracker;
    bool up = true;
    Group(int32_t type, bool entered = true) {
        for (int i = 0; i < 4; ++i) m.regions.push_back(region(0, 127, 0, 127, "Kick"));
        m.roundRobinList.addKey("Kick", type);
        if (entered) tracker.enter("Kick");
    }
    std::vector<size_t> notes(int count) {
        std::vector<size_t> played;
        Selection s;
        for (int i = 0; i < count; ++i) {
            selectRegions(m, 60, 100, Region::NoteOn, tracker, up, s);
            // The four regions match every note, so a size of one shows that the group was reduced
            // to a single region. EXPECT is used because ASSERT needs a function returning void.
            EXPECT_EQ(s.size(), 1u);
            played.push_back(indexes(m, s)[0]);
        }
        return played;
    }
};

}  // namespace

TEST(RegionSelection, ZonesAndTriggerChooseTheCandidates) {
    MultiSample m;
    // None of these groups is added to the round-robin list, and several of their regions may
    // sound on one note.
    m.regions = {region(0, 59, 0, 127), region(60, 72, 0, 63), region(60, 72, 64, 127), region(60, 72, 0, 127),
                 region(0, 127, 0, 127, "None", Region::NoteOff), region(60, 60, 0, 127, "")};
    RoundRobinTracker tracker;
    bool up = true;
    Selection s;
    // Key 60 at velocity 100: index 0 stops at key 59, index 1 at velocity 63, and index 4 answers
    // only NoteOff. That leaves 2, 3 and 5.
    selectRegions(m, 60, 100, Region::NoteOn, tracker, up, s);
    // The group "" sorts before "None"; inside a group, multisample order.
    EXPECT_EQ(indexes(m, s), (std::vector<size_t>{5, 2, 3}));
    // Key 61 drops index 5, which covers key 60 alone, and velocity 10 swaps index 2 for index 1.
    selectRegions(m, 61, 10, Region::NoteOn, tracker, up, s);
    EXPECT_EQ(indexes(m, s), (std::vector<size_t>{1, 3}));
    selectRegions(m, 61, 10, Region::NoteOff, tracker, up, s);
    EXPECT_EQ(indexes(m, s), (std::vector<size_t>{4}));
    // Only the NoteOff region reaches key 127. The selection still holds the previous result here,
    // so this also checks that it is emptied.
    selectRegions(m, 127, 127, Region::NoteOn, tracker, up, s);
    EXPECT_EQ(s.size(), 0u);
}

TEST(RegionSelection, RoundRobinsStepThroughTheirGroup) {
    EXPECT_EQ(Group(RoundRobinList::Forward).notes(6), (std::vector<size_t>{0, 1, 2, 3, 0, 1}));
    EXPECT_EQ(Group(RoundRobinList::Backward).notes(6), (std::vector<size_t>{3, 2, 1, 0, 3, 2}));
    EXPECT_EQ(Group(RoundRobinList::Fixed).notes(3), (std::vector<size_t>{0, 0, 0}));
    EXPECT_EQ(Group(77).notes(3), (std::vector<size_t>{0, 0, 0}));
    // The first note plays 2 although the direction starts as up, as if stepping down from the
    // top. The cycle is then six notes long, since the end regions 0 and 3 are not repeated at the
    // turn.
    EXPECT_EQ(Group(RoundRobinList::PingPong).notes(12), (std::vector<size_t>{2, 1, 0, 1, 2, 3, 2, 1, 0, 1, 2, 3}));
    // Without a tracker entry a group never remembers its last region.
    EXPECT_EQ(Group(RoundRobinList::Forward, false).notes(3), (std::vector<size_t>{0, 0, 0}));
    EXPECT_EQ(Group(RoundRobinList::Backward, false).notes(3), (std::vector<size_t>{3, 3, 3}));
    // The direction flag is still carried from note to note, so the group alternates between two
    // regions where the other types stay on one.
    EXPECT_EQ(Group(RoundRobinList::PingPong, false).notes(4), (std::vector<size_t>{2, 1, 2, 1}));
}

// Kick is stepped first and Snare then puts the flag back to up. From 2 the next kick therefore
// goes to 3 instead of 1, turns at the top to 2, and the downward direction is lost again.
TEST(RegionSelection, AnotherGroupSetsThePingPongDirectionBackToUp) {
    Group g(RoundRobinList::PingPong);
    g.m.regions.push_back(region(0, 127, 0, 127, "Snare"));
    g.m.regions.push_back(region(0, 127, 0, 127, "Snare"));
    g.m.roundRobinList.addKey("Snare", RoundRobinList::Forward);
    g.tracker.enter("Snare");
    std::vector<size_t> kicks;
    Selection s;
    for (int i = 0; i < 6; ++i) {
        selectRegions(g.m, 60, 100, Region::NoteOn, g.tracker, g.up, s);
        ASSERT_EQ(s.size(), 2u);
        // "Kick" comes before "Snare" in the selection, so entry 0 is the kick.
        kicks.push_back(indexes(g.m, s)[0]);
        EXPECT_TRUE(g.up);
    }
    EXPECT_EQ(kicks, (std::vector<size_t>{2, 3, 2, 3, 2, 3}));
}

TEST(RegionSelection, RandomGroupsDrawFromTheSharedGenerator) {
    Group g(RoundRobinList::Random);
    for (size_t index : g.notes(50)) EXPECT_LT(index, 4u);
    // One candidate: no draw.
    MultiSample one;
    one.regions.push_back(region(0, 127, 0, 127, "Kick"));
    one.roundRobinList.addKey("Kick", RoundRobinList::Random);
    RoundRobinTracker tracker;
    bool up = true;
    Selection s;
    // A draw would change the shared seed, so comparing it before and after the selection reveals
    // one.
    const uint32_t seed = RandomGenerator::randseed.load();
    selectRegions(one, 60, 100, Region::NoteOn, tracker, up, s);
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(RandomGenerator::randseed.load(), seed);
    for (int n : {1, 2, 7, 256}) EXPECT_LT(getRandomNumber(n), n);
}

TEST(RegionSelection, StraddlingRangesAreCrossfaded) {
    struct Case {
        int value;
        float upper, lower;
    };
    // Both list orders are run so that the gains are shown to follow the ranges and not the
    // positions in the multisample.
    for (bool upperFirst : {false, true}) {
        for (bool byVelocity : {true, false}) {
            SCOPED_TRACE(testing::Message() << "upper first " << upperFirst << ", velocity " << byVelocity);
            MultiSample m;
            // Either way the two ranges overlap from 60 to 80, on the velocity or the key axis.
            // The other axis is fully covered and held at 64.
            const Region lower = byVelocity ? region(0, 127, 0, 80) : region(0, 80, 0, 127);
            const Region upper = byVelocity ? region(0, 127, 60, 127) : region(60, 127, 0, 127);
            m.regions = upperFirst ? std::vector<Region>{upper, lower} : std::vector<Region>{lower, upper};
            (byVelocity ? m.crossfadeVelocities : m.crossfadeNotes) = true;
            const size_t u = upperFirst ? 0 : 1, l = 1 - u;
            // The gains add up to 1 in each row. At 70 they are 121/256 and 135/256, not an even
            // half.
            for (const Case& c : std::vector<Case>{{60, 0.0f, 1.0f}, {70, 0.47265625f, 0.52734375f}, {80, 1.0f, 0.0f}}) {
                RoundRobinTracker tracker;
                bool up = true;
                Selection s;
                selectRegions(m, byVelocity ? 64 : c.value, byVelocity ? c.value : 64, Region::NoteOn, tracker, up, s);
                // At 60 and 80 one gain is 0, yet that region stays in the selection.
                ASSERT_EQ(s.size(), 2u);
                EXPECT_NEAR(s.gains[u], c.upper, 1e-6) << c.value;
                EXPECT_NEAR(s.gains[l], c.lower, 1e-6) << c.value;
            }
        }
    }
    // Touching, nested and equal ranges play at full gain.
    for (const auto& pair : std::vector<std::pair<Region, Region>>{{region(0, 127, 0, 64), region(0, 127, 64, 127)},
                                                                   {region(0, 127, 0, 127), region(0, 127, 20, 90)},
                                                                   {region(0, 127, 10, 90), region(0, 127, 10, 90)}}) {
        MultiSample m;
        m.regions = {pair.first, pair.second};
        // With the crossfade switched on, the full gains below must come from the shape of the
        // ranges.
        m.crossfadeVelocities = true;
        RoundRobinTracker tracker;
        bool up = true;
        Selection s;
        // Velocity 64 lies in both ranges of each pair; it is the single value that 0–64 and
        // 64–127 share.
        selectRegions(m, 60, 64, Region::NoteOn, tracker, up, s);
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s.gains[0], 1.0f);
        EXPECT_EQ(s.gains[1], 1.0f);
    }
}
