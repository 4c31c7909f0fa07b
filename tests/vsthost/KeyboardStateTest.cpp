// The keyboard state an instrument records for the editor.
#include "vsthost/KeyboardState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Stands in for the instrument: built from its name, records what reaches it.
class FakeInstrument : public Corvane::MidiEventsProcessor {
public:
    explicit FakeInstrument(const std::string& name) : name(name) {}
    // Leaves the channel out of the record, so calls compare by note and velocity alone.
    void noteOn(char, unsigned char note, unsigned char velocity) override {
        calls.push_back("on " + std::to_string(note) + " " + std::to_string(velocity));
    }
    void noteOff(char, unsigned char note, unsigned char) override { calls.push_back("off " + std::to_string(note)); }
    void allNotesOff(char) override { calls.push_back("all off"); }
    void bend(char, float) override { calls.push_back("bend"); }
    void modWheel(char, float) override { calls.push_back("wheel"); }
    void sustainPedal(char, bool) override { calls.push_back("sustain"); }

    std::string name;
    std::vector<std::string> calls;
};

using Instrument = Corvane::KeyboardStateMidiProcessor<FakeInstrument>;

// Sends raw MIDI bytes through handleEvent, so the decoding is tested along with the state. Tests
// that need to get past the decoding call noteOn or noteOff directly.
void send(Instrument& i, int status, int data1, int data2) {
    char data[4] = {char(status), char(data1), char(data2), 0};
    i.handleEvent(data);
}

// Collects notes in the order applyToHeldNotes visits them, which is ascending and not the order
// of playing: 60 then 33 gives {33, 60}.
std::vector<int> heldNotes(const KeyboardState& s) {
    std::vector<int> notes;
    s.applyToHeldNotes([&](unsigned char note) { notes.push_back(note); });
    return notes;
}

}  // namespace

TEST(KeyboardState, StartsClearAndChanged) {
    Instrument instrument("@VykInstrument");
    EXPECT_EQ(instrument.name, "@VykInstrument");
    KeyboardState& s = *instrument.getKeyboardState();
    // The flag starts set, so a reader's first takeChanged reports a change even before a note
    // arrives. Taking it clears it, as the two calls at the end show.
    EXPECT_TRUE(s.changed);
    EXPECT_TRUE(heldNotes(s).empty());
    // Four words of 32 bits cover the 128 notes, one bit for each.
    for (int word = 0; word < 4; ++word) EXPECT_EQ(s.held[word], 0u);
    EXPECT_EQ(s.lastNote, 0);
    EXPECT_EQ(s.modWheel, 0.f);
    // The bend runs from 0 to 1, so its resting position is the middle, whereas the wheel rests at
    // 0.
    EXPECT_EQ(s.pitchBend, 0.5f);
    EXPECT_TRUE(s.takeChanged());
    EXPECT_FALSE(s.takeChanged());
}

TEST(KeyboardState, NotesAreRecordedAndPassedOn) {
    Instrument instrument("i");
    KeyboardState& s = instrument.keyboardState;
    // Clears the initial flag, so the next takeChanged answers for the notes sent here.
    s.takeChanged();

    send(instrument, 0x90, 60, 100);
    // Status 0x91 is channel 2. Its note lands in the same state as that of channel 1, since held
    // notes are not kept apart by channel.
    send(instrument, 0x91, 33, 20);
    EXPECT_TRUE(s.takeChanged());
    EXPECT_EQ(heldNotes(s), (std::vector<int>{33, 60}));
    EXPECT_EQ(s.velocity(60), 100);
    EXPECT_EQ(s.velocity(33), 20);
    EXPECT_EQ(s.lastNote, 33);
    // Note 33 is bit 1 and note 60 bit 28 of word 1.
    EXPECT_EQ(s.held[1], (1u << 1) | (1u << 28));
    EXPECT_EQ(s.held[0] | s.held[2] | s.held[3], 0u);

    // A note-on with velocity 0 is decoded as a note-off and clears the note.
    send(instrument, 0x90, 60, 0);
    EXPECT_TRUE(s.takeChanged());
    EXPECT_FALSE(s.isHeld(60));
    EXPECT_EQ(s.velocity(60), 0);
    // Releasing a note does not change lastNote; it still names the last one pressed.
    EXPECT_EQ(s.lastNote, 33);

    send(instrument, 0x80, 33, 64);
    EXPECT_TRUE(heldNotes(s).empty());
    EXPECT_EQ(instrument.calls, (std::vector<std::string>{"on 60 100", "on 33 20", "off 60", "off 33"}));

    // Called directly with velocity 0, note-on also releases the note.
    instrument.noteOn(0, 70, 90);
    // This call skips the decoder, so the instrument receives it as a note-on with velocity 0
    // rather than as a note-off. The state must treat it as a release all the same, and lastNote
    // stays 70 from the call before.
    instrument.noteOn(0, 70, 0);
    EXPECT_FALSE(s.isHeld(70));
    EXPECT_EQ(s.lastNote, 70);
    EXPECT_EQ(instrument.calls.back(), "on 70 0");
}

TEST(KeyboardState, AllNotesOffKeepsTheLastNote) {
    Instrument instrument("i");
    KeyboardState& s = instrument.keyboardState;
    // Picks notes at the edges of the words: 0 and 31 are the ends of word 0, 32 begins word 1, 64
    // begins word 2 and 127 is the last bit of word 3.
    for (int note : {0, 31, 32, 64, 127}) send(instrument, 0x90, note, 1);
    EXPECT_EQ(heldNotes(s), (std::vector<int>{0, 31, 32, 64, 127}));
    s.takeChanged();
    // Controller 123 is the MIDI message for all notes off.
    send(instrument, 0xB0, 123, 0);
    EXPECT_TRUE(s.takeChanged());
    EXPECT_TRUE(heldNotes(s).empty());
    for (int note = 0; note < 128; ++note) ASSERT_EQ(s.velocity(note), 0) << note;
    EXPECT_EQ(s.lastNote, 127);
    EXPECT_EQ(instrument.calls.back(), "all off");
}

TEST(KeyboardState, WheelsAreStoredWithoutTheChangedFlag) {
    Instrument instrument("i");
    KeyboardState& s = instrument.keyboardState;
    s.takeChanged();
    // Both data bytes at 0x7F are the highest bend, which maps to exactly 1. Controllers 1 and 64
    // below are the modulation wheel and the sustain pedal.
    send(instrument, 0xE0, 0x7F, 0x7F);
    send(instrument, 0xB0, 1, 127);
    send(instrument, 0xB0, 64, 127);
    EXPECT_EQ(s.pitchBend, 1.f);
    EXPECT_EQ(s.modWheel, 1.f);
    EXPECT_FALSE(s.takeChanged());
    // Bend, wheel and the sustain pedal stop at the keyboard state.
    EXPECT_TRUE(instrument.calls.empty());
}

TEST(KeyboardState, NotesOutsideTheKeyboardAreLeftOut) {
    Instrument instrument("i");
    KeyboardState& s = instrument.keyboardState;
    // A note above 127 has no bit in the four words and must change neither them nor lastNote;
    // queries for it answer not held and velocity 0.
    instrument.noteOn(0, 200, 100);
    instrument.noteOff(0, 255, 0);
    EXPECT_TRUE(heldNotes(s).empty());
    EXPECT_EQ(s.lastNote, 0);
    EXPECT_FALSE(s.isHeld(200));
    EXPECT_EQ(s.velocity(200), 0);
    EXPECT_EQ(instrument.calls.size(), 2u);  // still the instrument's business
}

TEST(KeyboardState, CopiesAreSnapshots) {
    Instrument instrument("i");
    send(instrument, 0x90, 48, 77);
    // Copied while 48 is held; the release sent next must not reach the copy.
    KeyboardState copy = instrument.keyboardState;
    send(instrument, 0x80, 48, 0);
    EXPECT_TRUE(copy.isHeld(48));
    EXPECT_EQ(copy.velocity(48), 77);
    EXPECT_EQ(copy.lastNote, 48);
    KeyboardState assigned;
    // Assignment is checked separately from copy construction and carries over the state after the
    // release.
    assigned = instrument.keyboardState;
    EXPECT_FALSE(assigned.isHeld(48));
}
