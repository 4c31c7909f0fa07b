#include "src/vstkit/HostMidiEvents.h"

#include "src/vstkit/MidiEventsCarry.h"

#include <algorithm>
#include <cstring>

namespace Corvane {

HostMidiEvents::HostMidiEvents()
    : events(new VstMidiEvent[kCapacity]()),
      offsets(new int[kCapacity]()),
      order(new int[kCapacity]()),
      pointers(new VstEvent*[kCapacity]()) {}

void HostMidiEvents::add(const VstEvents* list) {
    if (!list) return;
    const VstInt32 n = list->numEvents;
    for (VstInt32 i = 0; i < n; ++i) {
        const VstEvent* event = vstEventAt(list, i);
        if (event && event->type == kVstMidiType) store(*reinterpret_cast<const VstMidiEvent*>(event));
    }
}

void HostMidiEvents::store(const VstMidiEvent& event) {
    if (count < kCapacity) {
        std::memcpy(&events[static_cast<size_t>(count++)], &event, sizeof(VstMidiEvent));
        return;
    }
    if (!MidiEventsCarry::endsSound(event)) return;
    for (int i = count - 1; i >= 0; --i) {
        if (!MidiEventsCarry::endsSound(events[static_cast<size_t>(i)])) {
            // The rest keep their order; the newcomer goes last.
            std::memmove(&events[static_cast<size_t>(i)], &events[static_cast<size_t>(i) + 1],
                         sizeof(VstMidiEvent) * static_cast<size_t>(count - 1 - i));
            std::memcpy(&events[static_cast<size_t>(count - 1)], &event, sizeof(VstMidiEvent));
            return;
        }
    }
}

void HostMidiEvents::settle(int frames) {
    const int last = frames > 0 ? frames - 1 : 0;
    for (int i = 0; i < count; ++i) {
        const VstInt32 at = events[static_cast<size_t>(i)].deltaFrames;
        offsets[static_cast<size_t>(i)] = at < 0 ? 0 : (at > last ? last : at);
        order[static_cast<size_t>(i)] = i;
    }
    // In place, without allocating; the index breaks ties, so the order is stable.
    int* first = order.get();
    const int* at = offsets.get();
    std::sort(first, first + count, [at](int a, int b) { return at[a] != at[b] ? at[a] < at[b] : a < b; });
    settled = count;
    windowEnd = 0;
}

void HostMidiEvents::window(MidiEventsSource& source, int from, int frames) {
    const int begin = windowEnd;
    int end = begin;
    while (end < settled && offsets[static_cast<size_t>(order[static_cast<size_t>(end)])] < from + frames) {
        const int index = order[static_cast<size_t>(end)];
        VstMidiEvent& event = events[static_cast<size_t>(index)];
        event.deltaFrames = std::max(0, offsets[static_cast<size_t>(index)] - from);
        pointers[static_cast<size_t>(end - begin)] = reinterpret_cast<VstEvent*>(&event);
        ++end;
    }
    windowEnd = end;
    source.setEvents(pointers.get(), end - begin, false);
}

void HostMidiEvents::clear() {
    count = 0;
    settled = 0;
    windowEnd = 0;
}

}  // namespace Corvane
