// Registries: lookups by key of objects that live elsewhere.
#include "patterns/Registry.h"
#include "patterns/PluginsContainer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace Corvane;

namespace {
struct Unit {
    static int alive;
    Unit(std::string name = "") : name(name) { ++alive; }
    // Written out because the implicit copy would skip the increment while the destructor still
    // decrements, leaving alive too low.
    Unit(const Unit& other) : name(other.name) { ++alive; }
    ~Unit() { --alive; }
    std::string name;
};
int Unit::alive = 0;
}  // namespace

TEST(RegistryTest, FirstEntryUnderAKeyStaysAndUnknownKeysGiveNull) {
    Unit first{"first"}, second{"second"};
    Registry<Unit*, std::string> units;
    EXPECT_EQ(units.find("20240101120000"), nullptr);

    units.add("20240101120000", &first);
    units.add("20240101120000", &second);  // the uid is taken: first stays
    EXPECT_EQ(units.find("20240101120000"), &first);
    EXPECT_EQ(units.map().size(), 1u);
    EXPECT_EQ(units.find(""), nullptr);

    // Removing the uid erases the entry, whichever unit asks.
    EXPECT_TRUE(units.remove("20240101120000"));
    EXPECT_EQ(units.find("20240101120000"), nullptr);
    EXPECT_FALSE(units.remove("20240101120000"));
}

TEST(RegistryTest, EntriesWalkInAscendingKeyOrder) {
    Unit a, b, c;
    Registry<Unit*, std::string> units;
    units.add("b", &b);
    units.add("c", &c);
    units.add("a", &a);
    std::vector<Unit*> walked;
    for (const auto& entry : units.map()) walked.push_back(entry.second);
    EXPECT_EQ(walked, (std::vector<Unit*>{&a, &b, &c}));
}

TEST(RegistryTest, MultiRegistryKeepsEveryItemUnderAName) {
    Unit k1, k2, k3, other, stranger;
    MultiRegistry<Unit*, std::string> controls;
    controls.add("knob", &k1);
    controls.add("knob", &k2);
    controls.add("a", &other);
    controls.add("knob", &k3);
    controls.add("knob", &k1);  // the same item twice under one name

    // Same names keep the order in which they were added.
    auto range = controls.map().equal_range("knob");
    std::vector<Unit*> knobs;
    for (auto it = range.first; it != range.second; ++it) knobs.push_back(it->second);
    EXPECT_EQ(knobs, (std::vector<Unit*>{&k1, &k2, &k3, &k1}));

    // removeItem takes the first entry holding the item, in key order.
    EXPECT_TRUE(controls.removeItem(&k1));
    EXPECT_EQ(controls.map().count("knob"), 3u);
    EXPECT_EQ(controls.map().find("knob")->second, &k2);
    EXPECT_FALSE(controls.removeItem(&stranger));

    // Removal by name takes all three remaining entries at once, which leaves only the one under
    // "a".
    EXPECT_TRUE(controls.remove("knob"));
    EXPECT_EQ(controls.map().count("knob"), 0u);
    EXPECT_EQ(controls.map().size(), 1u);
    EXPECT_FALSE(controls.remove("knob"));
}

TEST(RegistryTest, LockedRegistryTakesAddsAndRemovalsFromSeveralThreads) {
    // The map type has to be spelled out to reach the fourth parameter, the lock.
    Registry<const Unit*, std::string, std::map<std::string, const Unit*>, Mutex> samples;
    // Sized before the threads start and never resized, because the registry and the threads use
    // the addresses of its elements.
    std::vector<Unit> units(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&samples, &units, t] {
            for (int i = 0; i < 2000; ++i) {
                std::string own = std::to_string(t) + "/" + std::to_string(i);
                samples.add(own, &units[t]);
                samples.add("shared", &units[t]);
                // Keys such as "2/17" belong to one thread, so this lookup has one right answer
                // however the threads interleave. "shared" has no such owner and is not checked
                // here.
                if (samples.find(own) != &units[t]) ADD_FAILURE() << own;
                // Odd i are removed again, so each thread leaves 1000 of its 2000 own keys.
                if (i % 2) samples.remove(own);
                if (i % 7 == 0) samples.remove("shared");
            }
        });
    }
    for (auto& th : threads) th.join();
    // Whether "shared" is left depends on which thread added or removed it last, so its count, 0
    // or 1, is taken from the map. The map is read only after every thread has joined.
    EXPECT_EQ(samples.map().size(), 4u * 1000u + samples.map().count("shared"));
}

TEST(RegistryTest, DestroyingARegistryLeavesItsValuesAlone) {
    // The counter is shared by the whole file, so it starts from 0 here to make the 2 below exact.
    Unit::alive = 0;
    Unit* a = new Unit("a");
    Unit* b = new Unit("b");
    {
        PluginsContainer<Unit> layer;
        layer.getPluginsRegistry().add("a", a);
        MultiRegistry<Unit*, std::string> controls;
        controls.add("b", b);
        // a is now in both containers and b in one, so a container that deleted its values would
        // lower the count before the deletes below.
        controls.add("b", a);
    }
    EXPECT_EQ(Unit::alive, 2);
    delete a;
    delete b;
}
