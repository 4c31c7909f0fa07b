#pragma once
// What the current instrument plays, for the editor: the held notes and their
// velocities, the last note struck and the wheel values, with a flag that
// tells that the notes changed. The instrument (on the audio thread) writes
// it; the editor (UI thread) polls it in its idle call without a lock.
//
// Every field is an atomic, so the two threads never race: the writer sets
// `changed` after it has updated the notes, and a reader that takes the flag
// with takeChanged() then sees those notes. Plain reads (state.held[1],
// state.modWheel) work as for plain values.
//
// Threads: written by the audio thread, polled by the UI thread; every field is
// an atomic, no lock on either side.

#include "src/vstkit/MidiEvents.h"

#include <atomic>
#include <cstdint>
#include <utility>

struct KeyboardState {
    // Set at every change of the held notes; the editor clears it when it
    // has shown them. True at first, so the first look shows the state.
    std::atomic<bool> changed{true};
    // One bit per note: note n is bit n % 32 of word n / 32.
    std::atomic<uint32_t> held[4];
    // The velocity of each held note; 0 when it is not held.
    std::atomic<uint8_t> velocities[128];
    std::atomic<uint8_t> lastNote{0};
    std::atomic<float> modWheel{0.f};
    std::atomic<float> pitchBend{0.5f};

    KeyboardState();
    KeyboardState(const KeyboardState& other);
    KeyboardState& operator=(const KeyboardState& other);

    bool isHeld(unsigned note) const {
        return note < 128 && (held[note / 32].load(std::memory_order_relaxed) >> (note % 32)) & 1u;
    }
    unsigned char velocity(unsigned note) const {
        return note < 128 ? velocities[note].load(std::memory_order_relaxed) : 0;
    }
    // Clears `changed` and tells whether it was set.
    bool takeChanged() { return changed.exchange(false, std::memory_order_acq_rel); }

    // Calls f(note) for each held note, lowest first.
    template <class F>
    void applyToHeldNotes(F&& f) const {
        for (unsigned word = 0; word < 4; ++word) {
            uint32_t bits = held[word].load(std::memory_order_relaxed);
            for (unsigned bit = 0; bits; ++bit, bits >>= 1) {
                if (bits & 1u) f(static_cast<unsigned char>(word * 32 + bit));
            }
        }
    }
};

namespace Corvane {

// Keeps one keyboard state and the rules by which the MIDI handlers change it.
class KeyboardStateManager {
public:
    virtual ~KeyboardStateManager();

    KeyboardState* getKeyboardState() { return &keyboardState; }
    const KeyboardState* getKeyboardState() const { return &keyboardState; }

    KeyboardState keyboardState;

protected:
    // A velocity above 0 holds the note and makes it the last note; 0
    // releases it. Notes above 127 are left out.
    void keyboardNoteOn(unsigned char note, unsigned char velocity);
    void keyboardNoteOff(unsigned char note);
    // Releases every note; the last note stays.
    void keyboardAllNotesOff();
};

// An internal plug-in class T (the instrument) that also records what it
// plays. The note handlers update the state and then call T's own; bend and
// the mod wheel are stored (without setting `changed`) and go no further;
// the sustain pedal stops here.
template <class T>
class KeyboardStateMidiProcessor : public T, public KeyboardStateManager {
public:
    // Every argument goes to T's constructor (for the instrument: its
    // registered name).
    template <class... Args>
    explicit KeyboardStateMidiProcessor(Args&&... args) : T(std::forward<Args>(args)...) {}

    void noteOn(char channel, unsigned char note, unsigned char velocity) override {
        keyboardNoteOn(note, velocity);
        T::noteOn(channel, note, velocity);
    }
    void noteOff(char channel, unsigned char note, unsigned char velocity) override {
        keyboardNoteOff(note);
        T::noteOff(channel, note, velocity);
    }
    void allNotesOff(char channel) override {
        keyboardAllNotesOff();
        T::allNotesOff(channel);
    }
    void bend(char, float value) override { keyboardState.pitchBend.store(value, std::memory_order_relaxed); }
    void modWheel(char, float value) override { keyboardState.modWheel.store(value, std::memory_order_relaxed); }
    void sustainPedal(char, bool) override {}
};

}  // namespace Corvane
