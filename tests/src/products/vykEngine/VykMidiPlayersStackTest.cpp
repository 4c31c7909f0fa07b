// The stack of MIDI players: creation through the factory, the pass of a
// message through the players in order, the walk of scheduled events, and
// the state round trip. The road through the instrument is tested on the
// instrument itself.

#include "src/products/vykEngine/VykMidiPlayersStack.h"

#include "src/products/vykEngine/PluginEvents.h"
#include "InstantUidClock.h"
#include "TestMidiPlayer.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestDoubles::Message;
using TestDoubles::TestMidiPlayer;

namespace {

// Builds a message with the last two arguments of the initialiser at 0, which is enough for tests
// where only the status and data bytes matter.
VstMidiEvent midi(unsigned char status, unsigned char data1, unsigned char data2) {
    VstMidiEvent event;
    Corvane::IMidiEventsGenerator::initVstMidiEvent(&event, status, data1, data2, 0, 0);
    return event;
}

// The stack is declared last and so destroyed first, before the hub and the registry it was given.
// SetUp starts it, so a player added by a test is started on the hub at once.
class VykMidiPlayersStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registration has to come before any add(), since the stack finds the kind by its tag. It
        // runs again for each test, so repeating it must do no harm.
        TestMidiPlayer::registerClass();
        stack.start(&hub);
    }
    void TearDown() override {
        // The players are stopped before they are removed, both while the hub still exists.
        stack.stop();
        stack.clearPlugins(true, 0);
    }

    // The cast holds because this tag creates a TestMidiPlayer. A failed creation gives null,
    // which the cast keeps.
    TestMidiPlayer* add() { return static_cast<TestMidiPlayer*>(stack.addPlugin(TestMidiPlayer::kTag, "")); }

    EngineTest::InstantUidClock clock;
    Corvane::InternalPluginRegistry registry;
    Vyk::PluginEvents hub{nullptr};
    Vyk::VykMidiPlayersStack stack{&registry, nullptr};
};

}  // namespace

TEST_F(VykMidiPlayersStackTest, CreatesKnownKindsStartedAtTheirDefaultLevel) {
    // An unknown tag gives null and leaves no empty entry behind, as the count of 0 shows.
    EXPECT_EQ(stack.addPlugin("@NoSuchPlayer", ""), nullptr);
    EXPECT_EQ(stack.getNumPlugins(), 0u);
    TestMidiPlayer* player = add();
    ASSERT_NE(player, nullptr);
    // The player got the hub from addPlugin() itself, because the stack was already started.
    EXPECT_EQ(player->getEvents(), &hub);
    EXPECT_EQ(player->getProcessingLevel(), Vyk::kPreFaderLevel);
    EXPECT_EQ(player->getInstanceName(), "Test MIDI player");
    EXPECT_EQ(stack.getOwner(), nullptr);
    EXPECT_EQ(stack.findPluginByPath(TestMidiPlayer::kTag), player);
}

TEST_F(VykMidiPlayersStackTest, MessagePassesPlayersInOrderUntilOneSwallowsIt) {
    TestMidiPlayer* first = add();
    TestMidiPlayer* bypassed = add();
    TestMidiPlayer* last = add();
    first->transpose = 12;
    bypassed->setBypass(true);
    last->transpose = 1;

    // The note becomes 72 in the first player, skips the bypassed one, and becomes 73 in the last.
    // Each player works on what the one before it left.
    VstMidiEvent note = midi(0x90, 60, 100);
    EXPECT_TRUE(stack.processMidiEvent(&note, 0));
    EXPECT_EQ(note.midiData[1], 73);
    ASSERT_EQ(last->seen.size(), 1u);
    EXPECT_EQ(last->seen[0].data1, 72);  // after the first player's change
    EXPECT_TRUE(bypassed->seen.empty());

    first->swallowController = 64;
    VstMidiEvent pedal = midi(0xB0, 64, 127);
    EXPECT_FALSE(stack.processMidiEvent(&pedal, 0));
    // The first player has recorded the pedal although it swallowed it; the last one never got it
    // and stays at one message.
    EXPECT_EQ(first->seen.size(), 2u);
    EXPECT_EQ(last->seen.size(), 1u);

    // From position 1 on, the first player is not asked.
    EXPECT_TRUE(stack.processMidiEvent(&pedal, 1));
    // The pedal now reaches the last player, since the one that would swallow it lies before the
    // start position.
    EXPECT_EQ(first->seen.size(), 2u);
    EXPECT_EQ(last->seen.size(), 2u);
}

TEST_F(VykMidiPlayersStackTest, ScheduledFlagCountsPlayersFromFirstThatRun) {
    TestMidiPlayer* a = add();
    TestMidiPlayer* b = add();
    VstMidiEvent note = midi(0x90, 60, 100);
    // Starting from true shows that the call writes the flag itself, even when no player is asked.
    bool scheduled = true;
    EXPECT_TRUE(stack.processMidiEvent(&note, 2, &scheduled));
    EXPECT_FALSE(scheduled);  // nothing from position 2 on

    // The waiting event belongs to position 0, so the flag is true for a pass from 0 and false for
    // a pass from 1.
    a->addEvent(0x90, 1, 1, 0, 5);
    EXPECT_TRUE(stack.processMidiEvent(&note, 0, &scheduled));
    EXPECT_TRUE(scheduled);
    EXPECT_TRUE(stack.processMidiEvent(&note, 1, &scheduled));
    EXPECT_FALSE(scheduled);
    // Reported even when an earlier player swallows the message.
    b->addEvent(0x90, 1, 1, 0, 5);
    a->swallowController = 7;
    VstMidiEvent volume = midi(0xB0, 7, 1);
    EXPECT_FALSE(stack.processMidiEvent(&volume, 0, &scheduled));
    EXPECT_TRUE(scheduled);
    // Both queues still hold their events, but bypassed players do not count for the flag. With a
    // bypassed, the volume message also passes again.
    b->setBypass(true);
    a->setBypass(true);
    EXPECT_TRUE(stack.processMidiEvent(&volume, 0, &scheduled));
    EXPECT_FALSE(scheduled);
}

TEST_F(VykMidiPlayersStackTest, ScheduledEventsComeEarliestFirstThenByStackOrder) {
    TestMidiPlayer* a = add();
    TestMidiPlayer* b = add();
    // Only the oldest event of each queue is compared with the other queues. The heads here are 10
    // for a and 10 for b, so b's event at frame 2 cannot overtake.
    a->addEvent(0x90, 10, 100, 0, 10);
    b->addEvent(0x90, 20, 100, 0, 10);
    b->addEvent(0x90, 21, 100, 0, 2);  // behind b's oldest: waits its turn
    a->addEvent(0x90, 11, 100, 0, 300);

    VstMidiEvent event;
    // An index that fits no player, so the value checked below must come from the call.
    int index = 7;
    // Both heads are at frame 10 and the tie goes to the lower position. Unlike the call on a
    // single player, this one also takes the event out of its queue.
    ASSERT_TRUE(stack.getNextScheduledEvent(event, index, 256));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(event.midiData[1], 10);
    ASSERT_TRUE(stack.getNextScheduledEvent(event, index, 256));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(event.midiData[1], 20);
    // With 20 gone, b's head is frame 2 and a's is 300, so b is chosen a second time.
    ASSERT_TRUE(stack.getNextScheduledEvent(event, index, 256));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(event.midiData[1], 21);
    // Frame 300 is beyond a segment of 256; after the shift it sits at 44.
    EXPECT_FALSE(stack.getNextScheduledEvent(event, index, 256));
    // An index of -1 means that no event was due in this segment.
    EXPECT_EQ(index, -1);
    stack.shiftScheduledEvents(256);
    ASSERT_TRUE(stack.getNextScheduledEvent(event, index, 256));
    EXPECT_EQ(event.deltaFrames, 44);
    EXPECT_FALSE(stack.getNextScheduledEvent(event, index, 256));
}

TEST_F(VykMidiPlayersStackTest, ScheduledEventPassesOnlyTheLaterPlayers) {
    TestMidiPlayer* a = add();
    TestMidiPlayer* b = add();
    TestMidiPlayer* c = add();
    // The event comes from position 1, so only c handles it: 60 + 5 = 65. Neither a nor b itself
    // sees it.
    b->addEvent(0x90, 60, 100, 0, 0);
    c->transpose = 5;
    VstMidiEvent event;
    int index = -1;
    ASSERT_TRUE(stack.getNextScheduledEvent(event, index, 64));
    EXPECT_EQ(event.midiData[1], 65);
    EXPECT_TRUE(a->seen.empty());
    EXPECT_TRUE(b->seen.empty());
    EXPECT_EQ(c->seen.size(), 1u);

    // Swallowed by a later player: taken out all the same.
    b->addEvent(0xB0, 1, 100, 0, 0);
    c->swallowController = 1;
    EXPECT_FALSE(stack.getNextScheduledEvent(event, index, 64));
    // False with an index of 1 means an event was taken and then swallowed, whereas -1 means
    // nothing was due. A caller that needs to tell these apart must read the index.
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(b->hasScheduledEvents());

    // A bypassed player's queue is not looked at.
    b->addEvent(0x90, 61, 100, 0, 0);
    b->setBypass(true);
    EXPECT_FALSE(stack.getNextScheduledEvent(event, index, 64));
    EXPECT_TRUE(b->hasScheduledEvents());
}

TEST_F(VykMidiPlayersStackTest, StateRoundTripKeepsPlayersTheirUidsAndParameters) {
    TestMidiPlayer* a = add();
    add();
    // Parameter 0 at 0 bypasses the player, so the restored one must report the same.
    a->setParameter(0, 0.0f);
    a->setInstanceName("Arp A");
    picojson::value state;
    stack.getState(state);
    ASSERT_TRUE(state.is<picojson::array>());
    ASSERT_EQ(state.get<picojson::array>().size(), 2u);

    // A registry of its own lets the copy use the stored uids while the original players still
    // hold them in the first one.
    Corvane::InternalPluginRegistry otherRegistry;
    Vyk::VykMidiPlayersStack copy(&otherRegistry, nullptr);
    copy.start(&hub);
    ASSERT_TRUE(copy.setState(state));
    ASSERT_EQ(copy.getNumPlugins(), 2u);
    // The search by the original's uid succeeds only if the load kept that uid.
    auto* restored = static_cast<TestMidiPlayer*>(copy.findPluginByUID(a->getUID()));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->getInstanceName(), "Arp A");
    EXPECT_TRUE(restored->isBypassed());
    picojson::value again;
    copy.getState(again);
    EXPECT_EQ(Corvane::Json::serialize(again), Corvane::Json::serialize(state));
    // An object in place of the array is refused before anything is removed: the two players are
    // still there.
    EXPECT_FALSE(copy.setState(picojson::value(picojson::object())));
    EXPECT_EQ(copy.getNumPlugins(), 2u);
    // TearDown only looks after the fixture's stack, so the copy is stopped and cleared by hand.
    copy.stop();
    copy.clearPlugins(true, 0);
}

TEST_F(VykMidiPlayersStackTest, PassWalkAndShiftAllocateNothing) {
    TestMidiPlayer* a = add();
    TestMidiPlayer* b = add();
    a->transpose = 3;
    a->noteOffAfter = 100;
    // The players' own records would otherwise grow during the loop and be counted as allocations.
    a->seen.reserve(64);
    b->seen.reserve(64);
    // Counting starts here, after the players were created and their records given room.
    TestSupport::ScopedAllocationCounter allocations;
    bool scheduled = false;
    for (int i = 0; i < 8; ++i) {
        VstMidiEvent note = midi(0x90, static_cast<unsigned char>(60 + i), 100);
        stack.processMidiEvent(&note, 0, &scheduled);
        VstMidiEvent event;
        int index = -1;
        // Takes out what is due in a segment of 64 frames. The shift comes after this walk, so the
        // frames left in the queues then refer to the next segment.
        while (stack.getNextScheduledEvent(event, index, 64)) {
        }
        stack.shiftScheduledEvents(64);
    }
    EXPECT_TRUE(scheduled);
    EXPECT_EQ(allocations.count(), 0u);
}
