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
// kept event that does not; once only endings are kept, each further one is
// kept in the place of what it ends (SoundEndings) and plays after the
// others. No ending is lost, however many events the skipped blocks bring.
//
// Threads: the audio thread only (keep, with, clear).

#include "platform/vst2/aeffectx.h"
#include "src/vstkit/MidiEvents.h"
#include "src/vstkit/SoundEndings.h"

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

    int size() const { return count + endings.size(); }
    void clear() {
        count = 0;
        others = 0;
        endings.clear();
    }

    // The kept events, then `source`'s. The kept ones are forgotten once the
    // block has read them (clear() after rendering).
    IMidiEventsSource& with(IMidiEventsSource& source) {
        joined.inner = &source;
        joined.carry = this;
        return joined;
    }

    // The end-of-sound test used when the store is full.
    static bool endsSound(const VstMidiEvent& event) { return SoundEndings::endsSound(event); }

private:
    void add(const VstMidiEvent& event) {
        const bool ends = endsSound(event);
        if (count < kCapacity) {
            store(count++, event);
            if (!ends)
                ++others;
            return;
        }
        if (!ends)
            return;
        for (int i = count - 1; others > 0 && i >= 0; --i) {
            if (!endsSound(events[static_cast<size_t>(i)])) {
                // Keep the order of what remains: the newcomer goes last.
                std::memmove(&events[static_cast<size_t>(i)], &events[static_cast<size_t>(i) + 1],
                             sizeof(VstMidiEvent) * static_cast<size_t>(count - 1 - i));
                store(count - 1, event);
                --others;
                return;
            }
        }
        VstMidiEvent atFirstFrame = event;
        atFirstFrame.deltaFrames = 0;
        endings.keep(atFirstFrame);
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
            if (position < carry->size())
                return reinterpret_cast<VstEvent*>(&carry->endings.at(position++ - carry->count));
            return inner->getNext();
        }
        int getNumEvents() const override { return carry->size() + inner->getNumEvents(); }

        IMidiEventsSource* inner = nullptr;
        MidiEventsCarry* carry = nullptr;
        int position = 0;
    };

    std::array<VstMidiEvent, kCapacity> events{};
    int count = 0;
    int others = 0;  // events kept that end no sound
    SoundEndings endings;
    Joined joined;
};

}  // namespace Corvane
