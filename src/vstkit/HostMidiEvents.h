#pragma once
// The host's MIDI for the next block, in a store of the plug-in's own.
//
//     processEvents(list):  events.add(list);          // as often as the host calls
//     processReplacing:     events.settle(frames);
//                           events.window(source, 0, frames);   // or piece by piece
//                           ... render from source ...
//                           events.clear();
//
// A host may hand over several lists before one block, and need not keep a
// list alive once the call that handed it over has returned: add() copies
// the MIDI events of each list and keeps those of the earlier ones (events
// of other kinds are never decoded, and are passed over). settle() puts the
// events in time order (events of equal offset keep the order they came
// in) and brings every offset into the block: an offset before the block's
// first frame plays at frame 0, one at or past its end at its last frame.
// An event with a wild offset thus still plays, and so does every event
// after it. A block rendered in pieces takes the events of each piece with
// window(), their offsets counted from the start of the piece.
//
// The store is fixed (kCapacity events, made at construction): when it is
// full, an event that ends sound (SoundEndings::endsSound) takes the place
// of the latest kept event that does not; once only endings are kept, each
// further ending is kept in the place of what it ends (SoundEndings), after
// the events kept. No note-off, pedal up, all notes off or all sound off is
// ever lost, however many events come; the events that start sound give
// way first.
//
// Threads: the audio thread, or any one thread at a time (the plug-in
// object calls it under its processing lock). Nothing allocates after
// construction.

#include "platform/vst2/aeffectx.h"
#include "src/vstkit/MidiEvents.h"
#include "src/vstkit/SoundEndings.h"

#include <memory>

namespace Corvane {

class HostMidiEvents {
public:
    static constexpr int kCapacity = 2048;

    HostMidiEvents();
    ~HostMidiEvents();
    HostMidiEvents(const HostMidiEvents&) = delete;
    HostMidiEvents& operator=(const HostMidiEvents&) = delete;

    // Copies the MIDI events of `list` (null: none) after those kept.
    void add(const VstEvents* list);
    // Orders the events kept and brings their offsets into [0, frames).
    void settle(int frames);
    // Points `source` at the settled events of frames [from, from + frames),
    // their offsets counted from `from`. Windows are taken in order, each
    // starting where the last one ended.
    void window(MidiEventsSource& source, int from, int frames);
    // Forgets every event.
    void clear();
    int size() const { return count; }

private:
    void store(const VstMidiEvent& event);
    // Event `index` of the settled ones: those kept, then the endings.
    VstMidiEvent& eventAt(int index);

    std::unique_ptr<VstMidiEvent[]> events;  // in the order they came
    std::unique_ptr<int[]> offsets;          // settled offsets, per event
    std::unique_ptr<int[]> order;            // the events in time order
    std::unique_ptr<VstEvent*[]> pointers;   // the current window's events
    std::unique_ptr<SoundEndings> endings;   // the endings past a full store
    int count = 0;
    int others = 0;       // events kept that end no sound
    int settled = 0;      // events ordered by settle()
    int windowEnd = 0;    // the first ordered event past the last window
};

}  // namespace Corvane
