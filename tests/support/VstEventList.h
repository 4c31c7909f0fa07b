#pragma once
// MIDI messages laid out before a host's audio thread sends them to a
// VST 2.4 plug-in in one effProcessEvents call (benchmarks and tests that
// play a plug-in as a host does). Built before playing: add allocates,
// send does not.

#include "platform/vst2/aeffectx.h"

#include <vector>

namespace TestSupport {

class VstEventList {
public:
    void add(unsigned char status, int key, unsigned char velocity) {
        VstMidiEvent m{};
        m.type = kVstMidiType;
        m.byteSize = sizeof(VstMidiEvent);
        m.midiData[0] = char(status);
        m.midiData[1] = char(key);
        m.midiData[2] = char(velocity);
        midi.push_back(m);
        // The pointers are laid out again: the vector may have moved.
        storage.assign(sizeof(VstEvents) + midi.size() * sizeof(VstEvent*), 0);
        auto* events = reinterpret_cast<VstEvents*>(storage.data());
        events->numEvents = VstInt32(midi.size());
        for (size_t i = 0; i < midi.size(); ++i) vstEventAt(events, i) = reinterpret_cast<VstEvent*>(&midi[i]);
    }
    void send(AEffect* e) { e->dispatcher(e, effProcessEvents, 0, 0, storage.data(), 0.0f); }

private:
    std::vector<VstMidiEvent> midi;
    std::vector<char> storage;
};

}  // namespace TestSupport
