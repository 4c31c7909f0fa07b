// The MIDI player base: its parameters and bypass default, its queue of
// scheduled events (room, order, shift, emptying when switched on) and what a
// player does with a message.

#include "src/products/vykEngine/VykMidiPlayer.h"

#include "src/products/vykEngine/PluginEvents.h"
#include "InstantUidClock.h"
#include "TestMidiPlayer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using TestDoubles::TestMidiPlayer;

namespace {

// The members are destroyed in reverse order of declaration, so the player goes first, while the
// hub, the registry and the clock still exist. A new member that the player depends on belongs
// above it.
class VykMidiPlayerTest : public ::testing::Test {
protected:
    EngineTest::InstantUidClock clock;
    Corvane::InternalPluginRegistry registry;
    Vyk::PluginEvents hub{nullptr};
    std::unique_ptr<TestMidiPlayer> player{new TestMidiPlayer(&registry, "p1")};

    void TearDown() override {
        // Some tests never start the player, so stop() is also called on one that was not running.
        if (player) player->stop();
    }
};

}  // namespace

TEST_F(VykMidiPlayerTest, ParametersNamesDefaultsAndDisplays) {
    player->start(&hub);
    ASSERT_EQ(player->getNumParameters(), 5);
    struct Row {
        int index;
        const char* name;
        float defaultValue;
    };
    // The default of 1 for "Bypass" means a running player: the scale is inverted, as the displays
    // further down show.
    const Row rows[] = {{0, "Bypass", 1.0f}, {1, "Tempo sync", 0.0f}, {2, "Unused", 0.0f}, {3, "unused", 0.0f},
                        {4, "unused", 0.0f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(player->getParameterName(row.index), row.name);
        EXPECT_EQ(player->getDefaultParameterValue(row.index), row.defaultValue);
        EXPECT_EQ(player->getParameter(row.index), row.defaultValue);
    }
    // Parameter 0 reads the other way round from parameter 1: 1.0 shows "OFF", meaning the bypass
    // is off, while 1.0 on "Tempo sync" shows "ON".
    EXPECT_EQ(player->getParameterDisplay(0, 1.0f), "OFF");
    EXPECT_EQ(player->getParameterDisplay(0, 0.0f), "ON");
    EXPECT_EQ(player->getParameterDisplay(1, 0.0f), "OFF");
    EXPECT_EQ(player->getParameterDisplay(1, 1.0f), "ON");
    // A row without switch texts is shown as a percentage without a unit: 0.42 gives "42".
    EXPECT_EQ(player->getParameterDisplay(3, 0.42f), "42");
    EXPECT_EQ(player->getNumInputs(), 0);
    EXPECT_EQ(player->getNumOutputs(), 0);
}

TEST_F(VykMidiPlayerTest, RunsByDefaultOnceForItsOwnerAndParameterZeroBypassesIt) {
    EXPECT_EQ(player->getProcessingLevel(), Vyk::kPreFaderLevel);
    player->start(&hub);
    EXPECT_FALSE(player->isBypassed());
    ASSERT_NE(player->getVoiceManager(), nullptr);
    // One voice plays straight after start(), with no note sent. That voice is what later handles
    // the messages.
    EXPECT_EQ(player->getVoiceManager()->getNumPlayingVoices(), 1);
    player->setParameter(0, 0.0f);
    EXPECT_TRUE(player->isBypassed());
    player->setParameter(0, 1.0f);
    EXPECT_FALSE(player->isBypassed());
}

TEST_F(VykMidiPlayerTest, QueueHoldsSixtyFiveEventsOldestFirst) {
    // The queue takes events before start(). The data byte and the frame both carry i, so each
    // event can be recognised when it comes out again.
    for (int i = 0; i < 65; ++i) ASSERT_TRUE(player->addEvent(0x90, static_cast<unsigned char>(i), 100, 0, i)) << i;
    EXPECT_FALSE(player->addEvent(0x90, 99, 100, 0, 0));
    EXPECT_EQ(player->getNumScheduledEvents(), 65);

    VstMidiEvent event;
    // On a player this call only looks at the oldest event. It stays in the queue until popEvent()
    // removes it, so a caller needs both.
    ASSERT_TRUE(player->getNextScheduledEvent(event));
    EXPECT_EQ(event.type, kVstMidiType);
    EXPECT_EQ(event.byteSize, 32);
    EXPECT_EQ(event.flags, kVstMidiEventIsRealtime);
    EXPECT_EQ(event.deltaFrames, 0);
    EXPECT_EQ(event.noteLength, 0);
    EXPECT_EQ(event.noteOffset, 0);
    // midiData holds plain chars, which may be signed, so 0x90 could read as a negative number
    // without the cast.
    EXPECT_EQ(static_cast<unsigned char>(event.midiData[0]), 0x90);
    EXPECT_EQ(event.midiData[1], 0);
    EXPECT_EQ(event.midiData[2], 100);
    EXPECT_EQ(event.detune, 0);

    player->popEvent();
    // One pop frees exactly one place: 120 takes it and 121 is refused.
    EXPECT_TRUE(player->addEvent(0x80, 120, 0, 0, 500));
    EXPECT_FALSE(player->addEvent(0x80, 121, 0, 0, 500));
    // The ring keeps the order of arrival across its end.
    for (int i = 1; i < 65; ++i) {
        ASSERT_TRUE(player->getNextScheduledEvent(event));
        EXPECT_EQ(event.midiData[1], i);
        player->popEvent();
    }
    // Event 120 comes after 1 to 64 although it went into the place event 0 had left.
    ASSERT_TRUE(player->getNextScheduledEvent(event));
    EXPECT_EQ(event.midiData[1], 120);
    EXPECT_EQ(event.deltaFrames, 500);
    player->popEvent();
    EXPECT_FALSE(player->hasScheduledEvents());
    EXPECT_FALSE(player->getNextScheduledEvent(event));
    player->popEvent();  // nothing to pop
    EXPECT_EQ(player->getNumScheduledEvents(), 0);
}

TEST_F(VykMidiPlayerTest, ShiftMovesFramesBackButNotBelowZero) {
    player->addEvent(0x90, 60, 100, 0, 300);
    player->addEvent(0x90, 61, 100, 0, 100);
    // 300 - 256 gives 44, while 100 - 256 would be -156 and is held at 0. The event added first
    // still comes out first, even though its frame is the later one.
    player->shiftScheduledEvents(256);
    VstMidiEvent event;
    ASSERT_TRUE(player->getNextScheduledEvent(event));
    EXPECT_EQ(event.deltaFrames, 44);
    player->popEvent();
    ASSERT_TRUE(player->getNextScheduledEvent(event));
    EXPECT_EQ(event.deltaFrames, 0);
}

TEST_F(VykMidiPlayerTest, SwitchingOnDropsTheQueueSwitchingOffKeepsIt) {
    player->addEvent(0x90, 60, 100, 0, 10);
    EXPECT_TRUE(player->setBypass(true));
    EXPECT_TRUE(player->isBypassed());
    EXPECT_TRUE(player->hasScheduledEvents());
    EXPECT_TRUE(player->setBypass(false));
    EXPECT_FALSE(player->isBypassed());
    EXPECT_FALSE(player->hasScheduledEvents());
    // Through the parameter as well. A running player told to run again
    // keeps its pending events.
    player->start(&hub);
    // The player is already running here, so writing 1.0 changes nothing and the event stays.
    player->addEvent(0x90, 60, 100, 0, 10);
    player->setParameter(0, 1.0f);
    EXPECT_TRUE(player->hasScheduledEvents());
    player->setParameter(0, 0.0f);
    EXPECT_TRUE(player->hasScheduledEvents());
    // This is the step from bypassed to running, the one that empties the queue, so old events do
    // not sound after a pause.
    player->setParameter(0, 1.0f);
    EXPECT_FALSE(player->hasScheduledEvents());
}

TEST_F(VykMidiPlayerTest, FirstPlayingVoiceProcessesTheMessageWithoutOneItPasses) {
    player->transpose = 12;
    VstMidiEvent event;
    Corvane::IMidiEventsGenerator::initVstMidiEvent(&event, 0x90, 60, 100, 0, 0);
    // Not started: no voice, the message passes unchanged.
    EXPECT_TRUE(player->processMidiEvent(&event));
    EXPECT_EQ(event.midiData[1], 60);
    EXPECT_TRUE(player->seen.empty());

    player->start(&hub);
    EXPECT_TRUE(player->processMidiEvent(&event));
    // 60 + 12 = 72: the voice changes the caller's event in place.
    EXPECT_EQ(event.midiData[1], 72);
    ASSERT_EQ(player->seen.size(), 1u);

    // Controller 1 is swallowed, so the result is false and the message must go no further.
    // Controller 7 passes, and a null event also counts as passed.
    player->swallowController = 1;
    Corvane::IMidiEventsGenerator::initVstMidiEvent(&event, 0xB0, 1, 64, 0, 0);
    EXPECT_FALSE(player->processMidiEvent(&event));
    Corvane::IMidiEventsGenerator::initVstMidiEvent(&event, 0xB0, 7, 64, 0, 0);
    EXPECT_TRUE(player->processMidiEvent(&event));
    EXPECT_TRUE(player->processMidiEvent(nullptr));
}
