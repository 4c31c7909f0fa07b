/*
 * Turns raw MIDI bytes into virtual handler calls, reads event lists in frame order and buffers
 * events added by other threads. Decoding has two stages: handleEvent splits a message by its
 * status byte, and controller messages go on through midiCC to the named handlers. The list that
 * toggle returns can be wrapped in a MidiEventsSource and merged with others by
 * MidiEventsAggregator. Sources and lists pass pointers along and never copy the events, so the
 * storage behind them must outlive the reading. Reading moves a position kept in each source, and
 * start() rewinds it.
 */
#include "src/vstkit/MidiEvents.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace Corvane {

// ---- MidiEventsProcessor ------------------------------------------------------------

MidiEventsProcessor::~MidiEventsProcessor() = default;

// Both data bytes are read for every channel message, so the buffer must hold three bytes even for
// program change and channel aftertouch, which use only one of them.
void MidiEventsProcessor::handleEvent(char* midiData) {
    if (!midiData) return;
    // Where char is signed, 0x90 would read as a negative number and fail the range check below,
    // hence the cast.
    const unsigned char status = static_cast<unsigned char>(midiData[0]);
    if (status < 0x80 || status >= 0xF0) return;
    const char channel = static_cast<char>(status & 0x0F);
    const unsigned char data1 = static_cast<unsigned char>(midiData[1]) & 0x7F;
    const unsigned char data2 = static_cast<unsigned char>(midiData[2]) & 0x7F;
    switch (status & 0xF0) {
        case 0x90:
            if (data2 > 0)
                noteOn(channel, data1, data2);
            else
                noteOff(channel, data1, 0);
            break;
        case 0x80: noteOff(channel, data1, data2); break;
        case 0xA0: polyAftertouch(channel, data1, data2); break;
        case 0xB0: midiCC(channel, data1, data2); break;
        case 0xC0: programChange(channel, data1); break;
        case 0xD0: aftertouch(channel, data1); break;
        case 0xE0: {
            // The second data byte holds the high seven bits: bytes 0x00 and 0x40 give 64 * 128 +
            // 0 = 8192, the centre. The change of divisor keeps the order, as 8193 / 16383 is
            // still just above 0.5.
            const int v = data2 * 128 + data1;
            // Both halves reach their end exactly: 0x2000 is 0.5, 0x3FFF is 1.
            bend(channel, v <= 8192 ? v / 16384.f : v / 16383.f);
            break;
        }
        default: break;
    }
}

// The results stay within 0 to 1 only for values up to 127. handleEvent masks its data bytes to
// that range; a direct caller has to do the same.
void MidiEventsProcessor::midiCC(char channel, unsigned char controller, unsigned char value) {
    switch (controller) {
        case 1: modWheel(channel, value / 127.f); break;
        case 7: volume(channel, value / 127.f); break;
        case 10: pan(channel, value / 127.f); break;
        case 64: sustainPedal(channel, value > 63); break;
        case 120: allSoundOff(channel); break;
        case 123: allNotesOff(channel); break;
        default: break;
    }
}

void MidiEventsProcessor::noteOn(char, unsigned char, unsigned char) {}
void MidiEventsProcessor::noteOff(char, unsigned char, unsigned char) {}
void MidiEventsProcessor::allNotesOff(char) {}
// The inner call is virtual, so a class that overrides only allNotesOff receives controller 120
// there as well as 123.
void MidiEventsProcessor::allSoundOff(char channel) { allNotesOff(channel); }
void MidiEventsProcessor::programChange(char, unsigned char) {}
void MidiEventsProcessor::modWheel(char, float) {}
void MidiEventsProcessor::sustainPedal(char, bool) {}
void MidiEventsProcessor::volume(char, float) {}
void MidiEventsProcessor::pan(char, float) {}
void MidiEventsProcessor::bend(char, float) {}
void MidiEventsProcessor::polyAftertouch(char, unsigned char, unsigned char) {}
void MidiEventsProcessor::aftertouch(char, unsigned char) {}

// ---- IMidiEventsSource ----------------------------------------------------------------

IMidiEventsSource::~IMidiEventsSource() = default;

// The named controllers are not the ones midiCC acts on: 2 and 11 have a name but no handler, 120
// and 123 a handler but no name.
std::string IMidiEventsSource::midiCCName(unsigned char controller) {
    switch (controller) {
        case 1: return "1 - Mod Wheel";
        case 2: return "2 - Breath Control";
        case 4: return "4 - Foot Control";
        case 5: return "5 - Porta Time";
        case 7: return "7 - Volume";
        case 8: return "8 - Balance";
        case 10: return "10 - Pan";
        case 11: return "11 - Expression";
        case 12: return "12 - FX1";
        case 13: return "13 - FX2";
        case 64: return "64 - Sustain";
        case 96: return "96 - Data+";
        case 97: return "97 - Data-";
        default: return std::string();
    }
}

// ---- MidiEventsSource -------------------------------------------------------------------

MidiEventsSource::MidiEventsSource() = default;

MidiEventsSource::MidiEventsSource(VstEvents* events) { setEvents(events); }

MidiEventsSource::MidiEventsSource(VstEvent** events, int count, bool ownsArray) {
    setEvents(events, count, ownsArray);
}

MidiEventsSource::~MidiEventsSource() { release(); }

// The member initializers run before the assignment, so it finds an empty source with nothing to
// free.
MidiEventsSource::MidiEventsSource(const MidiEventsSource& other) { *this = other; }

MidiEventsSource& MidiEventsSource::operator=(const MidiEventsSource& other) {
    if (this == &other) return *this;
    if (other._ownsArray && other._numEvents > 0) {
        // The new array is allocated before setEvents lets go of the old one, so a failed
        // allocation leaves this source as it was.
        VstEvent** copy = new VstEvent*[other._numEvents];
        std::memcpy(copy, other._events, sizeof(VstEvent*) * static_cast<size_t>(other._numEvents));
        setEvents(copy, other._numEvents, true);
    } else {
        // A source that owns an array but has no events is copied as null, since sharing its
        // pointer would leave the copy with an array the other one frees.
        setEvents(other._ownsArray ? nullptr : other._events, other._numEvents, false);
    }
    // Must follow setEvents, which puts the position back to 0; the copy goes on reading where the
    // other source stands.
    _position = other._position;
    return *this;
}

MidiEventsSource::MidiEventsSource(MidiEventsSource&& other) noexcept { *this = std::move(other); }

MidiEventsSource& MidiEventsSource::operator=(MidiEventsSource&& other) noexcept {
    if (this == &other) return *this;
    release();
    _numEvents = other._numEvents;
    _position = other._position;
    _ownsArray = other._ownsArray;
    _events = other._events;
    // The emptied source no longer owns the array, so its destructor does not free it a second
    // time.
    other._numEvents = 0;
    other._position = 0;
    other._ownsArray = false;
    other._events = nullptr;
    return *this;
}

void MidiEventsSource::release() {
    if (_ownsArray) delete[] _events;
    _events = nullptr;
    _ownsArray = false;
    _numEvents = 0;
    _position = 0;
}

void MidiEventsSource::setEvents(VstEvents* events) {
    if (events)
        setEvents(events->events, events->numEvents, false);
    else
        setEvents(nullptr, 0, false);
}

void MidiEventsSource::setEvents(VstEvent** events, int count, bool ownsArray) {
    // Setting the array already held must not release it, or the pointer stored next would be to
    // freed memory.
    if (events != _events) release();
    _events = events;
    // A null array or a negative count gives an empty source, so peek and getNext never index it.
    _numEvents = events && count > 0 ? count : 0;
    _ownsArray = ownsArray && events;
    _position = 0;
}

VstEvent* MidiEventsSource::peek() const { return _position < _numEvents ? _events[_position] : nullptr; }

VstEvent* MidiEventsSource::getNext() {
    if (_position >= _numEvents) return nullptr;
    return _events[_position++];
}

// ---- MidiEventsAggregator -----------------------------------------------------------------

MidiEventsAggregator::MidiEventsAggregator() = default;
MidiEventsAggregator::~MidiEventsAggregator() = default;

// Growing the vector moves the sources, so a reference from getSource does not survive a later
// addSource.
void MidiEventsAggregator::addSource(const MidiEventsSource& source) { _sources.push_back(source); }

void MidiEventsAggregator::start() {
    for (MidiEventsSource& source : _sources) source.start();
}

// Compares only the head of each source, so the result is in time order only if each source is.
// With offsets 0, 64 in the first source and 0, 32 in the second, the calls give the second's 0,
// the first's 0, then 32 and 64.
VstEvent* MidiEventsAggregator::getNext() {
    MidiEventsSource* best = nullptr;
    int bestFrames = 0;
    for (MidiEventsSource& source : _sources) {
        VstEvent* event = source.peek();
        // An event that is never due is passed over: the events after it in
        // its source still come.
        while (event && event->deltaFrames > kNeverFrames) {
            source.getNext();
            event = source.peek();
        }
        if (!event) continue;
        if (!best || event->deltaFrames <= bestFrames) {
            best = &source;
            bestFrames = event->deltaFrames;
        }
    }
    // Only the winner moves on; the other heads were merely peeked at and compete again at the
    // next call.
    return best ? best->getNext() : nullptr;
}

// Events already read and those getNext passes over are counted too, so this is an upper bound on
// what getNext gives.
int MidiEventsAggregator::getNumEvents() const {
    int count = 0;
    for (const MidiEventsSource& source : _sources) count += source.getNumEvents();
    return count;
}

// ---- Generators ------------------------------------------------------------------------------

IMidiEventsGenerator::~IMidiEventsGenerator() = default;

void IMidiEventsGenerator::initVstMidiEvent(VstMidiEvent* event, unsigned char status, unsigned char data1,
                                            unsigned char data2, unsigned char data3, int deltaFrames) {
    if (!event) return;
    // The generator uses its event slots again after a toggle, so fields not set below must not
    // keep values from an earlier event.
    std::memset(event, 0, sizeof(*event));
    event->type = kVstMidiType;
    event->byteSize = sizeof(VstMidiEvent);
    event->deltaFrames = deltaFrames;
    event->flags = kVstMidiEventIsRealtime;
    event->midiData[0] = static_cast<char>(status);
    event->midiData[1] = static_cast<char>(data1);
    event->midiData[2] = static_cast<char>(data2);
    event->midiData[3] = static_cast<char>(data3);
}

void IMidiEventsGenerator::initVstMidiEvent(VstMidiEvent* event, unsigned char* data) {
    if (!data) return;
    initVstMidiEvent(event, data[0], data[1], data[2], data[3], 0);
}

// Matches the raw ::operator new in newList, which allocates more than sizeof(VstEvents).
void MidiEventsGenerator::ListDeleter::operator()(VstEvents* list) const { ::operator delete(list); }

VstEvents* MidiEventsGenerator::newList(unsigned int capacity) {
    // VstEvents declares room for two pointers; the rest follows it.
    const size_t extra = capacity > 2 ? capacity - 2 : 0;
    // A capacity of 256 adds room for 254 pointers. Capacities 0 and 1 still get the whole struct,
    // and the test above keeps the unsigned subtraction from wrapping.
    const size_t bytes = sizeof(VstEvents) + extra * sizeof(VstEvent*);
    void* memory = ::operator new(bytes);
    // Zeroing also sets numEvents to 0, which addEvent relies on for its first slot.
    std::memset(memory, 0, bytes);
    return static_cast<VstEvents*>(memory);
}

MidiEventsGenerator::MidiEventsGenerator(unsigned int capacity)
    : _capacity(capacity), _pool(new VstMidiEvent[2 * static_cast<size_t>(capacity)]()) {
    _lists[0].reset(newList(capacity));
    _lists[1].reset(newList(capacity));
}

MidiEventsGenerator::~MidiEventsGenerator() = default;

bool MidiEventsGenerator::addEvent(unsigned char status, unsigned char data1, unsigned char data2,
                                   unsigned char data3, int deltaFrames) {
    Mutex::ScopedLock lock(_mutex);
    VstEvents* list = _lists[_current].get();
    const unsigned int used = static_cast<unsigned int>(list->numEvents);
    if (used >= _capacity) return false;
    // With capacity 256, the fourth event of list 1 goes to slot 1 * 256 + 3 = 259, so the two
    // lists never share storage.
    VstMidiEvent* event = &_pool[static_cast<size_t>(_current) * _capacity + used];
    initVstMidiEvent(event, status, data1, data2, data3, deltaFrames);
    VstEvent** slots = list->events;  // the list's real room is `capacity` pointers
    slots[used] = reinterpret_cast<VstEvent*>(event);
    list->numEvents = static_cast<VstInt32>(used + 1);
    return true;
}

VstEvents* MidiEventsGenerator::toggle() {
    // The audio thread never waits for an adder: what it adds is taken by
    // the next block.
    if (!_mutex.tryLock()) return nullptr;
    VstEvents* filled = _lists[_current].get();
    _current = 1 - _current;
    // This is the list handed out by the previous toggle, so its reader must be done with it by
    // now. Resetting the count is enough, as addEvent overwrites the old pointers.
    _lists[_current]->numEvents = 0;
    _mutex.unlock();
    return filled;
}

}  // namespace Corvane
