#pragma once
// The on-screen keyboard joined to an instrument's event hub: clicked keys
// become note-on requests (channel 255: the plug-in's default MIDI-out
// channel; velocity 0 ends the note), and the keys show the notes the
// instrument holds, from the keyboard states the editor publishes at its
// idle calls.
//
// Every note the keyboard started is ended: endStartedNotes() sends the
// velocity-0 request of each note still sounding from a click or a latch;
// the keyboard calls it when it leaves its view tree and when it goes.
//
// Threads: the UI context only (states arrive on it from the editor's idle).

#include "src/vstkit/LocalEvents.h"
#include "vsthost/KeyboardState.h"
#include "vstguicontrols/controls/keyboard/midiKeyboard.h"

#include <Poco/Delegate.h>

#include <bitset>

namespace Vyk {

template <const char* Tag>
class MidiKeyboard : public Corvane::MidiKeyboard<Tag> {
public:
    MidiKeyboard() { lastState.changed.store(true); }
    ~MidiKeyboard() override {
        endStartedNotes();
        setEvents(nullptr);
    }

    // Leaves the previous hub's keyboard-state event and joins the new
    // one's (none for null).
    void setEvents(Corvane::LocalEvents* newHub) {
        if (hub) hub->keyboardStateChanged -= Poco::delegate(this, &MidiKeyboard::onKeyboardStateChanged);
        hub = newHub;
        if (hub) hub->keyboardStateChanged += Poco::delegate(this, &MidiKeyboard::onKeyboardStateChanged);
    }
    Corvane::LocalEvents* getEvents() const { return hub; }

    // A note-on request on the hub; nothing without one.
    void triggerNoteMessage(int note, int velocity) override {
        if (!hub || note < 0 || note > 127) return;
        started.set(static_cast<std::size_t>(note), velocity > 0);
        hub->addNoteOnRequested.notify(this, Corvane::LocalEvents::MidiBytes(static_cast<unsigned char>(note),
                                                                            static_cast<unsigned char>(velocity),
                                                                            static_cast<unsigned char>(255)));
    }

    // Sends velocity 0 for every note this keyboard started and did not end.
    virtual void endStartedNotes() {
        for (int note = 0; note < 128; ++note)
            if (started.test(static_cast<std::size_t>(note))) triggerNoteMessage(note, 0);
    }
    bool isSounding(int note) const { return note >= 0 && note < 128 && started.test(static_cast<std::size_t>(note)); }

    // Shows a new state: notes no longer held go up, then every held note
    // goes down (notes that stay held are set again), lowest first.
    void onKeyboardStateChanged(const void* sender, const ::KeyboardState*& state) {
        (void)sender;
        if (!state) return;
        this->remember();  // a script told of a note may take the keyboard away
        const ::KeyboardState& shown = *state;
        lastState.applyToHeldNotes([this, &shown](unsigned char note) {
            if (!shown.isHeld(note)) this->setNoteOn(note, false);
        });
        shown.applyToHeldNotes([this](unsigned char note) { this->setNoteOn(note, true); });
        keyboardStateChangedHandler(state);
        for (int word = 0; word < 4; ++word) lastState.held[word].store(shown.held[word].load());
        lastState.changed.store(true);
        this->forget();
    }

    // Called after each state has been shown; nothing here.
    virtual void keyboardStateChangedHandler(const ::KeyboardState*& state) { (void)state; }

    const ::KeyboardState& getLastState() const { return lastState; }

protected:
    Corvane::LocalEvents* hub = nullptr;
    ::KeyboardState lastState;
    // Notes this keyboard sent a note-on for and no velocity-0 request yet.
    std::bitset<128> started;
};

}  // namespace Vyk
