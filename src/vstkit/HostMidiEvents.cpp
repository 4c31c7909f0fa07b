/*
 * Gathers a block's MIDI events and deals them out in consecutive windows. add copies them in,
 * settle fixes their offsets and order, window hands each stretch to a source, and clear readies
 * the object for new events. Events added after settle are not dealt out until settle runs again.
 * The arrays are allocated once, in the constructor.
 */
#include "src/vstkit/HostMidiEvents.h"

#include <algorithm>
#include <cstring>

namespace Corvane {

namespace {

constexpr int kMost = HostMidiEvents::kCapacity + SoundEndings::kSlots;

}  // namespace

HostMidiEvents::HostMidiEvents()
    : events(new VstMidiEvent[kCapacity]()),
      offsets(new int[kMost]()),
      order(new int[kMost]()),
      pointers(new VstEvent*[kMost]()),
      endings(new SoundEndings()) {}

HostMidiEvents::~HostMidiEvents() = default;

void HostMidiEvents::add(const VstEvents* list) {
    if (!list) return;
    const VstInt32 n = list->numEvents;
    for (VstInt32 i = 0; i < n; ++i) {
        const VstEvent* event = vstEventAt(list, i);
        if (event && event->type == kVstMidiType) store(*reinterpret_cast<const VstMidiEvent*>(event));
    }
}

// Once the buffer is full, an event that ends no sound is dropped, while an ending pushes out the
// latest kept event that is not one. Kept as note A, note B, end C, a new end D leaves A, C, D.
void HostMidiEvents::store(const VstMidiEvent& event) {
    const bool ends = SoundEndings::endsSound(event);
    if (count < kCapacity) {
        std::memcpy(&events[static_cast<size_t>(count++)], &event, sizeof(VstMidiEvent));
        if (!ends)
            ++others;
        return;
    }
    if (!ends)
        return;
    if (others > 0) {
        for (int i = count - 1; i >= 0; --i) {
            if (SoundEndings::endsSound(events[static_cast<size_t>(i)]))
                continue;
            // The rest keep their order; the newcomer goes last.
            std::memmove(&events[static_cast<size_t>(i)], &events[static_cast<size_t>(i) + 1],
                         sizeof(VstMidiEvent) * static_cast<size_t>(count - 1 - i));
            std::memcpy(&events[static_cast<size_t>(count - 1)], &event, sizeof(VstMidiEvent));
            --others;
            return;
        }
    }
    // Nothing but endings kept: this one is kept in the place of what it
    // ends.
    endings->keep(event);
}

// One index runs over both stores: with count 3, index 4 is entry 1 of the endings.
VstMidiEvent& HostMidiEvents::eventAt(int index) {
    return index < count ? events[static_cast<size_t>(index)] : endings->at(index - count);
}

void HostMidiEvents::settle(int frames) {
    // With 64 frames, an offset of -5 becomes 0 and 70 becomes 63; with no frames every event
    // lands on 0.
    const int last = frames > 0 ? frames - 1 : 0;
    const int total = count + endings->size();
    for (int i = 0; i < total; ++i) {
        const VstInt32 at = eventAt(i).deltaFrames;
        offsets[static_cast<size_t>(i)] = at < 0 ? 0 : (at > last ? last : at);
        order[static_cast<size_t>(i)] = i;
    }
    // In place, without allocating; the index breaks ties, so the order is
    // stable and the endings kept apart come after the events kept.
    int* first = order.get();
    const int* at = offsets.get();
    std::sort(first, first + total, [at](int a, int b) { return at[a] != at[b] ? at[a] < at[b] : a < b; });
    settled = total;
    windowEnd = 0;
}

// Calls must go forward through the block, as each resumes where the last one stopped. From 32
// with 32 frames, an event at 40 is handed over at 8.
void HostMidiEvents::window(MidiEventsSource& source, int from, int frames) {
    const int begin = windowEnd;
    int end = begin;
    while (end < settled && offsets[static_cast<size_t>(order[static_cast<size_t>(end)])] < from + frames) {
        const int index = order[static_cast<size_t>(end)];
        VstMidiEvent& event = eventAt(index);
        // Reads the settled offset, since deltaFrames is overwritten here; an event that earlier
        // windows did not reach is held to 0.
        event.deltaFrames = std::max(0, offsets[static_cast<size_t>(index)] - from);
        pointers[static_cast<size_t>(end - begin)] = reinterpret_cast<VstEvent*>(&event);
        ++end;
    }
    windowEnd = end;
    // The pointers lead into this object's own storage, and the next call refills the array from
    // its start.
    source.setEvents(pointers.get(), end - begin, false);
}

void HostMidiEvents::clear() {
    count = 0;
    others = 0;
    endings->clear();
    settled = 0;
    windowEnd = 0;
}

}  // namespace Corvane
