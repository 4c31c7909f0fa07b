#pragma once
// A MIDI key and a MIDI velocity as values of their own, so that a key is
// never passed where a velocity is meant.
//
// Constructing from an int keeps the value as it is (−1 means "no note");
// set() clamps to 0..127.

#include <cstdint>

namespace Vyk {

class MIDINote {
public:
    MIDINote() = default;
    MIDINote(int value) : _value(value) {}
    virtual ~MIDINote() = default;

    int get() const { return _value; }
    operator int() const { return _value; }
    void set(int value) { _value = value < 0 ? 0 : (value > 127 ? 127 : value); }
    static bool isInBounds(int value) { return value >= 0 && value <= 127; }

    // No note: −1.
    static const MIDINote kUndefinedMidiNote;

private:
    int32_t _value = 0;
};

inline const MIDINote MIDINote::kUndefinedMidiNote{-1};

class MIDIVelocity {
public:
    MIDIVelocity() = default;
    MIDIVelocity(int value) : _value(value) {}
    virtual ~MIDIVelocity() = default;

    int get() const { return _value; }
    operator int() const { return _value; }
    void set(int value) { _value = value < 0 ? 0 : (value > 127 ? 127 : value); }
    static bool isInBounds(int value) { return value >= 0 && value <= 127; }

private:
    int32_t _value = 0;
};

}  // namespace Vyk
