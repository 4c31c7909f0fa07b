#pragma once
// The MIDI of blocks that a busy lock kept from rendering, held for the next
// block that renders: a block may go silent, its notes never go missing.
//
// keep(source) copies the MIDI events of the skipped block; then, in the next
// rendered block, `with(source)` is a source that gives the kept events first
// (at frame 0, in the order they came) and then that block's own events.
// Nothing allocates after construction; the store is fixed. When it is full,
// an event that ends sound (note-off, note-on with velocity 0, sustain
// release, all notes off, all sound off) takes the place of the most recent
// kept event that starts sound, so a note-off is never the one lost.
//
// Threads: the audio thread only (keep, with, clear).

#include "platform/vst2/aeffectx.h"
#include "src/vstkit/MidiEvents.h"

#include <array>
#include <cstring>

namespace Corvane {

class MidiEventsCarry {
public:
    static constexpr int kCapacity = 512;

    // Copies the MIDI events of `source` (other kinds are passed over).
    void keep(IMidiEventsSource& source) {
        source.start();
        while (VstEvent* event = source.getNext()) {
            if (event->type != kVstMidiType)
                continue;
            add(*reinterpret_cast<VstMidiEvent*>(event));
        }
    }

    int size() const { return count; }
    void clear() { count = 0; }

    // The kept events, then `source`'s. The kept ones are forgotten once the
    // block has read them (clear() after rendering).
    IMidiEventsSource& with(IMidiEventsSource& source) {
        joined.inner = &source;
        joined.carry = this;
        return joined;
    }

    // The status byte's end-of-sound test used when the store is full.
    static bool endsSound(const VstMidiEvent& event) {
        const unsigned char status = static_cast<unsigned char>(event.midiData[0]) & 0xF0;
        const unsigned char data1 = static_cast<unsigned char>(event.midiData[1]);
        const unsigned char data2 = static_cast<unsigned char>(event.midiData[2]);
        if (status == 0x80)
            return true;
        if (status == 0x90)
            return data2 == 0;
        if (status == 0xB0)
            return (data1 == 64 && data2 < 64) || data1 == 120 || data1 == 123;
        return false;
    }

private:
    void add(const VstMidiEvent& event) {
        if (count < kCapacity) {
            store(count++, event);
            return;
        }
        if (!endsSound(event))
            return;
        for (int i = count - 1; i >= 0; --i) {
            if (!endsSound(events[static_cast<size_t>(i)])) {
                // Keep the order of what remains: the newcomer goes last.
                std::memmove(&events[static_cast<size_t>(i)], &events[static_cast<size_t>(i) + 1],
                             sizeof(VstMidiEvent) * static_cast<size_t>(count - 1 - i));
                store(count - 1, event);
                return;
            }
        }
    }
    void store(int index, const VstMidiEvent& event) {
        VstMidiEvent& slot = events[static_cast<size_t>(index)];
        std::memcpy(&slot, &event, sizeof(VstMidiEvent));
        slot.deltaFrames = 0;
    }

    class Joined : public IMidiEventsSource {
    public:
        void start() override {
            position = 0;
            inner->start();
        }
        VstEvent* getNext() override {
            if (position < carry->count)
                return reinterpret_cast<VstEvent*>(&carry->events[static_cast<size_t>(position++)]);
            return inner->getNext();
        }
        int getNumEvents() const override { return carry->count + inner->getNumEvents(); }

        IMidiEventsSource* inner = nullptr;
        MidiEventsCarry* carry = nullptr;
        int position = 0;
    };

    std::array<VstMidiEvent, kCapacity> events{};
    int count = 0;
    Joined joined;
};

}  // namespace Corvane
