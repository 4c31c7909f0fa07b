// Racks of internal plug-ins: editing, lookups, start and stop, the JSON
// array form, and walks that take no lock beside edits.
#include "RecordingUnit.h"

#include "patterns/Json.h"
#include "platform/vstgui/cviewcontainer.h"
#include "src/vstkit/InternalPluginRack.h"
#include "src/vstkit/LocalEvents.h"
#include "support/Eventually.h"
#include "support/Gate.h"
#include "support/TestPluginHost.h"
#include "support/UiThreadFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Corvane;
using TestUnits::Kind;
using TestUnits::RecordingUnit;

namespace {

// A unit that refuses every state.
class RefusingUnit : public RecordingUnit {
public:
    using RecordingUnit::RecordingUnit;
    bool setState(const picojson::value&) override { return false; }
};

// Makes "@A" (display name "Alpha", two parameters), "@B" ("Beta", one
// parameter) and "@Refuser"; every other key makes nothing.
class TestRack : public InternalPluginRack<RecordingUnit> {
public:
    using InternalPluginRack::InternalPluginRack;
    RecordingUnit* createPlugin(const std::string& path, const std::string& uid) override {
        RecordingUnit* unit = nullptr;
        if (path == "@A")
            unit = new RecordingUnit(getRegistry(), uid, Kind{"@A", "Alpha", 2, {}});
        else if (path == "@B")
            unit = new RecordingUnit(getRegistry(), uid, Kind{"@B", "Beta", 1, {}});
        else if (path == "@Refuser")
            unit = new RefusingUnit(getRegistry(), uid, Kind{"@Refuser", "Refuser", 1, {}});
        if (unit && getEvents())
            unit->start(getEvents());
        ++created;
        return unit;
    }
    void rackContentsChanged() override { ++changes; }
    std::atomic<int> changes{0};
    std::atomic<int> created{0};
};

picojson::value parse(const std::string& text) {
    picojson::value v;
    std::string error;
    EXPECT_TRUE(Json::parse(v, text, error)) << error;
    return v;
}

std::vector<std::string> uidsOf(const TestRack& rack) {
    std::vector<std::string> uids;
    rack.collectUids(uids);
    return uids;
}

class InternalPluginRackTest : public TestSupport::UiThreadTest {
protected:
    void TearDown() override {
        rack.clearPlugins(true, 0);
        other.clearPlugins(true, 0);
        UiThreadTest::TearDown();
    }
    InternalPluginRegistry registry;
    TestSupport::TestPluginHost host;
    TestRack rack{&registry};
    TestRack other{&registry};
};

TEST_F(InternalPluginRackTest, AddPluginAppendsAUnitNamedAfterItsKind) {
    EXPECT_EQ(nullptr, rack.addPlugin("@Nope", "x1"));
    EXPECT_EQ(0, rack.changes);
    EXPECT_EQ(nullptr, registry.find("x1"));

    RecordingUnit* a = rack.addPlugin("@A", "a1");
    RecordingUnit* b = rack.addPlugin("@B", "b1");
    ASSERT_TRUE(a && b);
    EXPECT_EQ("Alpha", a->getInstanceName());
    EXPECT_EQ("Beta", b->getInstanceName());
    EXPECT_EQ(2, rack.changes);
    EXPECT_EQ((std::vector<std::string>{"a1", "b1"}), uidsOf(rack));
    EXPECT_EQ(a, registry.find("a1"));
}

TEST_F(InternalPluginRackTest, LookupsReturnTheFirstWholeMatch) {
    RecordingUnit* a = rack.addPlugin("@A", "a1");
    RecordingUnit* b = rack.addPlugin("@B", "b1");
    RecordingUnit* a2 = rack.addPlugin("@A", "a2");  // also named "Alpha"

    EXPECT_EQ(b, rack.findPluginByUID("b1"));
    EXPECT_EQ(nullptr, rack.findPluginByUID("b"));
    EXPECT_EQ(nullptr, rack.findPluginByUID("B1"));
    EXPECT_EQ(a, rack.findPluginByInstanceName("Alpha"));
    EXPECT_EQ(nullptr, rack.findPluginByInstanceName("alpha"));
    a2->setInstanceName("Solo");
    EXPECT_EQ(a2, rack.findPluginByInstanceName("Solo"));
    EXPECT_EQ(a, rack.findPluginByPath("@A"));
    EXPECT_EQ(b, rack.findPluginByPath("@B"));
    EXPECT_EQ(nullptr, rack.findPluginByPath("@"));

    std::vector<std::string> uids{"kept"};
    rack.collectUids(uids);
    EXPECT_EQ((std::vector<std::string>{"kept", "a1", "b1", "a2"}), uids);
}

// A unit with an engine-style info record: racks look it up by the record's
// tag, which may differ from its factory key.
struct Info {
    std::string tag;
};
class TaggedUnit : public RecordingUnit {
public:
    using RecordingUnit::RecordingUnit;
    Info getPluginInfo() const { return Info{"@Layer"}; }
};
class TaggedRack : public InternalPluginRack<TaggedUnit> {
public:
    using InternalPluginRack::InternalPluginRack;
    TaggedUnit* createPlugin(const std::string&, const std::string& uid) override {
        return new TaggedUnit(getRegistry(), uid, Kind{"@VykLayer", "VykLayer", 0, {}});
    }
};

TEST_F(InternalPluginRackTest, FindByPathUsesTheInfoRecordsTagWhenThereIsOne) {
    TaggedRack tagged(&registry);
    TaggedUnit* unit = tagged.addPlugin("@VykLayer", "l1");
    EXPECT_EQ(unit, tagged.findPluginByPath("@Layer"));
    EXPECT_EQ(nullptr, tagged.findPluginByPath("@VykLayer"));
    tagged.clearPlugins(true, 0);
}

TEST_F(InternalPluginRackTest, RemovePluginReleasesOrHandsTheUnitOver) {
    rack.start(host.hub());
    rack.addPlugin("@A", "a1");
    RecordingUnit* b = rack.addPlugin("@B", "b1");
    rack.addPlugin("@A", "a2");
    rack.changes = 0;

    EXPECT_FALSE(rack.removePlugin("zz", true));
    EXPECT_EQ(0, rack.changes);

    // Without release: still alive, started and registered; the caller owns it.
    EXPECT_TRUE(rack.removePlugin("b1", false));
    EXPECT_EQ((std::vector<std::string>{"a1", "a2"}), uidsOf(rack));
    EXPECT_TRUE(b->isStarted());
    EXPECT_EQ(b, registry.find("b1"));
    EXPECT_EQ(1, rack.changes);
    b->release();

    EXPECT_TRUE(rack.removePlugin("a1", true));
    EXPECT_EQ(nullptr, registry.find("a1"));
    EXPECT_EQ(std::vector<std::string>{"a2"}, uidsOf(rack));
    EXPECT_EQ(2, rack.changes);
}

TEST_F(InternalPluginRackTest, ClearPluginsReleasesEveryUnit) {
    rack.start(host.hub());
    rack.addPlugin("@A", "a1");
    rack.addPlugin("@B", "b1");
    rack.changes = 0;
    rack.clearPlugins(true, 8);
    EXPECT_EQ(0u, rack.getNumPlugins());
    EXPECT_TRUE(registry.map().empty());
    EXPECT_EQ(1, rack.changes);
}

TEST_F(InternalPluginRackTest, MoveToOtherRackAppendsWithoutStoppingAndClosesTheEditor) {
    rack.start(host.hub());
    other.start(host.hub());
    rack.addPlugin("@A", "a1");
    RecordingUnit* b = rack.addPlugin("@B", "b1");
    other.addPlugin("@A", "o1");
    rack.changes = 0;
    other.changes = 0;

    b->makeEditor = [] { return new VSTGUI::CView(VSTGUI::CRect(0, 0, 10, 10)); };
    auto* container = new VSTGUI::CViewContainer(VSTGUI::CRect(0, 0, 100, 100));
    ASSERT_TRUE(b->attachEditor(container));

    EXPECT_EQ(nullptr, rack.moveToOtherRack(other, "zz"));
    EXPECT_EQ(b, rack.moveToOtherRack(other, "b1"));
    EXPECT_EQ(std::vector<std::string>{"a1"}, uidsOf(rack));
    EXPECT_EQ((std::vector<std::string>{"o1", "b1"}), uidsOf(other));
    EXPECT_TRUE(b->isStarted());
    EXPECT_EQ(b, registry.find("b1"));
    EXPECT_EQ(nullptr, b->getEditorView());
    EXPECT_EQ(0u, container->getNbViews());
    EXPECT_EQ(1, rack.changes);
    EXPECT_EQ(1, other.changes);
    container->forget();
}

TEST_F(InternalPluginRackTest, StartStopAndSaveReachEveryUnitInOrder) {
    RecordingUnit* a = rack.addPlugin("@A", "a1");
    RecordingUnit* b = rack.addPlugin("@B", "b1");
    rack.start(host.hub());
    EXPECT_EQ(host.hub(), rack.getEvents());
    EXPECT_EQ(host.hub(), a->getEvents());
    EXPECT_EQ(host.hub(), b->getEvents());
    // Units made while started are started by the subclass.
    EXPECT_TRUE(rack.addPlugin("@A", "a2")->isStarted());

    rack.savePluginData(2);
    EXPECT_EQ(std::vector<int>{2}, a->savedWith);
    EXPECT_EQ(std::vector<int>{2}, b->savedWith);

    std::vector<std::string> seen;
    rack.applyToAllPlugins([&](RecordingUnit* unit) { seen.push_back(unit->getUID()); });
    EXPECT_EQ((std::vector<std::string>{"a1", "b1", "a2"}), seen);

    rack.stop();
    EXPECT_EQ(nullptr, rack.getEvents());
    EXPECT_FALSE(a->isStarted());
    EXPECT_FALSE(b->isStarted());
}

TEST_F(InternalPluginRackTest, StateIsAnArrayOfUnitStatesThatRebuildsTheRack) {
    rack.start(host.hub());
    RecordingUnit* a = rack.addPlugin("@A", "a1");
    RecordingUnit* b = rack.addPlugin("@B", "b1");
    a->setParameter(1, 0.75f);
    a->setProgramName("Bright");
    b->setInstanceName("My Beta");
    b->setBypass(true);

    const std::string text = rack.getState();
    picojson::value state = parse(text);
    ASSERT_TRUE(state.is<picojson::array>());
    ASSERT_EQ(2u, state.get<picojson::array>().size());
    for (const char* key : {"uid", "path", "pluginName", "instanceName", "programName", "bypassed", "parameters"})
        EXPECT_TRUE(Json::has(state.get<picojson::array>()[0], key)) << key;

    rack.clearPlugins(true, 0);
    other.start(host.hub());
    ASSERT_TRUE(other.setState(text));
    EXPECT_EQ((std::vector<std::string>{"a1", "b1"}), uidsOf(other));
    RecordingUnit* a2 = other.findPluginByUID("a1");
    RecordingUnit* b2 = other.findPluginByUID("b1");
    EXPECT_EQ(0.75f, a2->getParameter(1));
    EXPECT_EQ("Bright", a2->getProgramName());
    EXPECT_EQ("Alpha", a2->getInstanceName());
    EXPECT_EQ("My Beta", b2->getInstanceName());
    EXPECT_TRUE(b2->isBypassed());
    EXPECT_EQ(text, other.getState());
}

TEST_F(InternalPluginRackTest, SetStateRules) {
    rack.addPlugin("@A", "old");
    rack.changes = 0;

    // Anything but an array is refused and keeps the units.
    for (const char* refused : {R"({"a":[]})", R"("x")", "null", "1"}) {
        EXPECT_FALSE(rack.setState(parse(refused))) << refused;
        EXPECT_EQ(std::vector<std::string>{"old"}, uidsOf(rack));
    }
    EXPECT_EQ(0, rack.changes);

    // An element without "path" is skipped; the unit takes its entry's uid and
    // instance name (its uid when the entry has none).
    EXPECT_TRUE(rack.setState(parse(R"([{"uid":"u1"},{"path":"@B","uid":"u2"},
                                        {"path":"@A","uid":"u3","instanceName":"Named"}])")));
    EXPECT_EQ((std::vector<std::string>{"u2", "u3"}), uidsOf(rack));
    EXPECT_EQ("u2", rack.findPluginByUID("u2")->getInstanceName());
    EXPECT_EQ("Named", rack.findPluginByUID("u3")->getInstanceName());
    EXPECT_EQ(nullptr, registry.find("old"));
    EXPECT_EQ(1, rack.changes);  // once, by the clearing

    // Dropped: unregistered kinds, refused states, elements that are not
    // objects, a "path" or "uid" that is not a string. The rest loads.
    EXPECT_TRUE(rack.setState(parse(R"([{"path":"@Nope","uid":"n1"},
                                        {"path":"@Refuser","uid":"r1"},
                                        7, "@A", [{"path":"@A","uid":"n2"}],
                                        {"path":["@A"],"uid":"n3"},
                                        {"path":"@A","uid":4},
                                        {"path":"@A"},
                                        {"path":"@A","uid":"kept"}])")));
    EXPECT_EQ(std::vector<std::string>{"kept"}, uidsOf(rack));
    EXPECT_EQ(1u, registry.map().size());
    EXPECT_EQ(rack.findPluginByUID("kept"), registry.find("kept"));

    // An empty array empties the rack.
    EXPECT_TRUE(rack.setState(parse("[]")));
    EXPECT_EQ(0u, rack.getNumPlugins());
    EXPECT_TRUE(registry.map().empty());
}

// Whether nobody holds the mutex (it is taken and let go at once).
bool isFree(Corvane::Mutex& mutex) {
    if (!mutex.tryLock()) return false;
    mutex.unlock();
    return true;
}

// Walks take no lock: one runs while an edit holds the writer lock. A unit
// removed while a walk is under way leaves the walks that start after at
// once, but goes (here: leaves the registry with its deletion) only once
// that walk has ended, which sees the list as it began.
TEST_F(InternalPluginRackTest, AWalkNeverWaitsAndAUnitRemovedGoesOnlyOnceNoWalkReachesIt) {
    rack.addPlugin("@A", "a1");
    rack.addPlugin("@B", "b1");
    {
        Corvane::Mutex::ScopedLock edit(rack.getLock());
        int walked = 0;
        rack.applyToAllPlugins([&](RecordingUnit*) { ++walked; });
        EXPECT_EQ(2, walked);
        EXPECT_EQ(rack.findPluginByUID("b1"), registry.find("b1"));
    }

    TestSupport::Gate leave;
    std::atomic<bool> inside{false};
    std::vector<std::string> seen;
    std::thread walker([&] {
        rack.applyToAllPlugins([&](RecordingUnit* unit) {
            seen.push_back(unit->getUID());
            inside = true;
            leave.wait();
        });
    });
    ASSERT_TRUE(TestSupport::eventually([&] { return inside.load(); }));
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        EXPECT_TRUE(rack.removePlugin("b1", true));
        removed = true;
    });
    EXPECT_TRUE(TestSupport::eventually([&] { return uidsOf(rack) == std::vector<std::string>{"a1"}; }));
    EXPECT_NE(registry.find("b1"), nullptr);
    EXPECT_FALSE(removed.load());
    leave.open();
    walker.join();
    remover.join();
    EXPECT_EQ((std::vector<std::string>{"a1", "b1"}), seen);
    EXPECT_EQ(registry.find("b1"), nullptr);
}

TEST_F(InternalPluginRackTest, MovingBetweenRacksHoldsOneLockAtATime) {
    rack.addPlugin("@A", "a1");
    other.getLock().lock();  // the destination is busy
    std::thread mover([&] { rack.moveToOtherRack(other, "a1"); });
    while (rack.changes == 1)  // addPlugin's change; the mover's comes before it waits for `other`
        std::this_thread::yield();
    // The mover waits for the destination without holding the source.
    EXPECT_TRUE(isFree(rack.getLock()));
    other.getLock().unlock();
    mover.join();
    EXPECT_EQ(std::vector<std::string>{"a1"}, uidsOf(other));
    EXPECT_EQ(0u, rack.getNumPlugins());
}

}  // namespace
