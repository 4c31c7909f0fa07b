// Unique ids: their form, their pacing, and the registry entry of a unit.
#include "src/vstkit/ObjectWithUID.h"

#include <Poco/DateTime.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

using namespace Corvane;

namespace {

// A clock whose sleeping moves time on instead of waiting.
class FakeUIDClock : public UIDClock {
public:
    explicit FakeUIDClock(const Poco::DateTime& start) : now(start.timestamp()) {}
    Poco::Timestamp utcNow() override { return now; }
    void sleepMilliseconds(long ms) override {
        // Poco timestamps count microseconds, hence the factor: a sleep of 250 ms moves the time
        // on by 250000.
        now += Poco::Timestamp::TimeDiff(ms) * 1000;
        slept += ms;
    }
    Poco::Timestamp now;
    long slept = 0;
};

// A uid registry with the first-key-wins rule of the framework's registries.
struct FakeRegistry {
    // Naming the type as struct Unit here also declares it in the namespace, so add() below can
    // use it before its definition.
    std::map<std::string, struct Unit*> map;
    // insert() leaves an existing entry alone, so a second unit under a taken key is not recorded
    // and the caller is not told.
    void add(const std::string& key, Unit* const& value) { map.insert({key, value}); }
    // Erases by key alone: it cannot tell whether the entry belongs to the unit that asks.
    bool remove(const std::string& key) { return map.erase(key) > 0; }
};

struct Unit : ObjectWithUID<Unit> {
    Unit(FakeRegistry* registry, const std::string& uid) : ObjectWithUID<Unit>(registry, uid) {}
    Unit(std::nullptr_t, const std::string& uid) : ObjectWithUID<Unit>(nullptr, uid) {}
    virtual void something() {}
};

class ObjectWithUIDTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The record of the last uid is static and outlives a test. Without clearing it, the next
        // test, starting at the same fixed time, could get a suffixed uid where it expects the
        // plain one.
        UIDTracker<int>::_lastAllocatedUID.clear();
        UIDClock::install(&clock);
    }
    // The installed clock is a member of the fixture, so it is taken out before the fixture dies
    // and leaves a dangling pointer.
    void TearDown() override { UIDClock::install(nullptr); }
    FakeUIDClock clock{Poco::DateTime(2024, 3, 9, 14, 5, 7, 250)};
};

}  // namespace

TEST_F(ObjectWithUIDTest, ANewUidIsTheUtcTimeAs14Digits) {
    EXPECT_EQ("20240309140507", ObjectWithUID<Unit>::newUID());
    // One millisecond before the new year: the fraction is cut, not rounded up, so the uid stays
    // in 2023.
    clock.now = Poco::DateTime(2023, 12, 31, 23, 59, 59, 999).timestamp();
    EXPECT_EQ("20231231235959", ObjectWithUID<Unit>::newUID());
    clock.now = Poco::DateTime(2024, 1, 1, 0, 0, 0).timestamp();
    EXPECT_EQ("20240101000000", ObjectWithUID<Unit>::newUID());
    EXPECT_EQ(0, clock.slept);
}

TEST_F(ObjectWithUIDTest, UnitsMadeWithinOneSecondGetDistinctUidsWithoutWaiting) {
    FakeRegistry registry;
    Unit a(&registry, ""), b(&registry, ""), c(&registry, "");
    EXPECT_EQ("20240309140507", a.getUID());
    EXPECT_EQ("20240309140507-1", b.getUID());
    EXPECT_EQ("20240309140507-2", c.getUID());
    EXPECT_EQ(0, clock.slept) << "nobody waits for the clock";
    EXPECT_EQ(3u, registry.map.size());
    EXPECT_EQ(&b, registry.map.at(b.getUID()));
    // The next second starts without a suffix again.
    clock.now += Poco::Timestamp::TimeDiff(1000) * 1000;
    // The clock now reads 14:05:08.250. A new second brings back the plain form, and the next
    // request in it counts from 1 again.
    EXPECT_EQ("20240309140508", ObjectWithUID<Unit>::newUID());
    EXPECT_EQ("20240309140508-1", ObjectWithUID<Unit>::newUID());
    // Twenty in a burst: twenty different uids.
    std::set<std::string> burst;
    // The clock stands still during the loop, so the suffix alone has to keep these apart. The set
    // drops duplicates, so a repeated uid would leave fewer than 20.
    for (int i = 0; i < 20; ++i) burst.insert(ObjectWithUID<Unit>::newUID());
    EXPECT_EQ(20u, burst.size());
    EXPECT_EQ(0, clock.slept);
}

TEST_F(ObjectWithUIDTest, AGivenUidIsKeptAndTheEntryFollowsTheUnit) {
    FakeRegistry registry;
    {
        Unit unit(&registry, "osc-1");
        EXPECT_EQ("osc-1", unit.getUID());
        EXPECT_EQ(&unit, registry.map.at("osc-1"));
        unit.setUID("osc-2");
        EXPECT_EQ(0u, registry.map.count("osc-1"));
        EXPECT_EQ(&unit, registry.map.at("osc-2"));
        unit.setUID("osc-2");  // its own uid again: removed and added back
        EXPECT_EQ(&unit, registry.map.at("osc-2"));
        EXPECT_EQ(1u, registry.map.size());
    }
    EXPECT_TRUE(registry.map.empty()) << "the destructor removes the entry";
    EXPECT_EQ(0, clock.slept);
}

TEST_F(ObjectWithUIDTest, TheFirstUnitUnderAUidKeepsTheEntryUntilEitherGoes) {
    FakeRegistry registry;
    Unit first(&registry, "same");
    {
        Unit second(&registry, "same");
        EXPECT_EQ(&first, registry.map.at("same"));
    }
    // The entry pointed to the first unit, yet the second one's destructor erased it. The first
    // unit's own destructor then finds no key, which erase() accepts.
    EXPECT_EQ(0u, registry.map.count("same")) << "removing the uid erases the entry, whoever asks";
}

TEST_F(ObjectWithUIDTest, AUnitWithoutRegistryStillHasItsUid) {
    // The literal nullptr picks the constructor taking std::nullptr_t, an exact match, over the
    // one taking a FakeRegistry pointer.
    Unit unit(nullptr, "");
    EXPECT_EQ("20240309140507", unit.getUID());
    unit.setUID("x");
    EXPECT_EQ("x", unit.getUID());
}
