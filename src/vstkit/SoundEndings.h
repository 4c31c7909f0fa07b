#pragma once
// The sound-ending MIDI events that found an event store full, kept one per
// thing they end: a note of a channel (note-off, note-on of velocity 0), a
// channel's sustain pedal (controller 64 below 64), a channel's sounds (all
// sound off, 120) and its notes (all notes off, 123). However many of them
// a block brings, every note, pedal and channel that one of them meant to
// end is ended: a later event for the same thing takes the place of an
// earlier one when it comes at the same offset or later, so what it ends is
// ended, never sooner than asked, and at the latest offset asked.
//
//     if (!store.has room && !store.hasStartingEventToGiveWay())
//         endings.keep(event);                 // false: it ends nothing
//     ... play the store's events, then endings.at(0 .. size() - 1) ...
//     endings.clear();
//
// The owner plays them after its own events at the same offset: they came
// after every event it kept.
//
// Fixed size (kSlots events), no allocation after construction.
// Threads: the owner's, one at a time (the audio thread); no lock.

#include "platform/vst2/aeffectx.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace Corvane {

class SoundEndings {
public:
    static constexpr int kChannels = 16;
    static constexpr int kNotes = 128;
    // A note of each channel, then per channel its pedal, its sounds and
    // its notes.
    static constexpr int kSlots = kChannels * kNotes + 3 * kChannels;

    SoundEndings() { position.fill(-1); }

    // Whether the event ends sound: what a full store keeps here, and what
    // gives way to nothing.
    static bool endsSound(const VstMidiEvent& event) { return slotOf(event) >= 0; }

    // Keeps `event` in the place of what it ends; false when it ends nothing.
    bool keep(const VstMidiEvent& event) {
        const int slot = slotOf(event);
        if (slot < 0)
            return false;
        const auto at = static_cast<size_t>(slot);
        if (position[at] >= 0) {
            if (event.deltaFrames >= events[at].deltaFrames)
                std::memcpy(&events[at], &event, sizeof(VstMidiEvent));
            return true;
        }
        std::memcpy(&events[at], &event, sizeof(VstMidiEvent));
        position[at] = static_cast<std::int16_t>(count);
        order[static_cast<size_t>(count++)] = static_cast<std::int16_t>(slot);
        return true;
    }

    int size() const { return count; }
    // The i-th event kept, in the order they were first kept.
    VstMidiEvent& at(int i) { return events[static_cast<size_t>(order[static_cast<size_t>(i)])]; }

    void clear() {
        for (int i = 0; i < count; ++i)
            position[static_cast<size_t>(order[static_cast<size_t>(i)])] = -1;
        count = 0;
    }

private:
    static int slotOf(const VstMidiEvent& event) {
        const auto status = static_cast<unsigned char>(event.midiData[0]);
        const int channel = status & 0x0F;
        const int data1 = static_cast<unsigned char>(event.midiData[1]) & 0x7F;
        const int data2 = static_cast<unsigned char>(event.midiData[2]) & 0x7F;
        switch (status & 0xF0) {
            case 0x80: return channel * kNotes + data1;
            case 0x90: return data2 == 0 ? channel * kNotes + data1 : -1;
            case 0xB0:
                if (data1 == 64 && data2 < 64)
                    return kChannels * kNotes + channel;
                if (data1 == 120)
                    return kChannels * kNotes + kChannels + channel;
                if (data1 == 123)
                    return kChannels * kNotes + 2 * kChannels + channel;
                return -1;
            default: return -1;
        }
    }

    std::array<VstMidiEvent, kSlots> events{};
    // Per slot, its place in `order`, or -1 when empty.
    std::array<std::int16_t, kSlots> position{};
    // The slots kept, in the order they were first kept.
    std::array<std::int16_t, kSlots> order{};
    int count = 0;
};

}  // namespace Corvane
