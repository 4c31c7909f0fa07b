#pragma once
// MIDI on its way into the sound model.
//
// - MidiEventsProcessor decodes one raw message into typed calls; every
//   internal plug-in and every voice is one.
// - MidiEventsSource walks one event list; MidiEventsAggregator merges
//   several sources into one stream in time order.
// - MidiEventsGenerator collects events from other threads (the editor's
//   keyboard and wheels, scripts) into one of two lists; the audio thread
//   takes the filled list once per block.
//
// Everything here except the generator's constructor runs without
// allocating, and nothing throws.

#include "patterns/ThreadSafety.h"
#include "platform/vst2/aeffectx.h"

#include <memory>
#include <string>
#include <vector>

namespace Corvane {

class MidiEventsProcessor {
public:
    virtual ~MidiEventsProcessor();

    // Decodes one message (status byte first; data bytes are taken modulo
    // 128). Running status and system messages (0xF0 and above) are ignored,
    // and so is a null pointer. A note-on with velocity 0 is a note-off with
    // velocity 0. Pitch bend gives 0 for the lowest value, 0.5 for the centre
    // (0x2000) and 1 for the highest.
    virtual void handleEvent(char* midiData);
    // Controllers: 1 mod wheel, 7 volume, 10 pan (value / 127), 64 sustain
    // (down above 63), 120 all sound off, 123 all notes off; others are
    // ignored.
    virtual void midiCC(char channel, unsigned char controller, unsigned char value);
    // The typed handlers; all do nothing here.
    virtual void noteOn(char channel, unsigned char note, unsigned char velocity);
    virtual void noteOff(char channel, unsigned char note, unsigned char velocity);
    virtual void allNotesOff(char channel);
    // Every sound stops now rather than through its release. A processor
    // without voices of its own treats it as allNotesOff.
    virtual void allSoundOff(char channel);
    virtual void programChange(char channel, unsigned char program);
    virtual void modWheel(char channel, float value);
    virtual void sustainPedal(char channel, bool down);
    virtual void volume(char channel, float value);
    virtual void pan(char channel, float value);
    virtual void bend(char channel, float value);
    virtual void polyAftertouch(char channel, unsigned char note, unsigned char pressure);
    virtual void aftertouch(char channel, unsigned char pressure);
};

class IMidiEventsSource {
public:
    virtual ~IMidiEventsSource();
    // Back to the first event.
    virtual void start() = 0;
    // The next event (and past it), or null when there is none left.
    virtual VstEvent* getNext() = 0;
    virtual int getNumEvents() const = 0;

    // The display name of a common controller ("1 - Mod Wheel", "64 -
    // Sustain", ...), or an empty text.
    static std::string midiCCName(unsigned char controller);
};

// One list of events. The events belong to whoever made them (the host, a
// generator); the source owns at most the array of pointers, and only when it
// was made to.
class MidiEventsSource : public IMidiEventsSource {
public:
    // No events.
    MidiEventsSource();
    // The events of a list (null: none); the list stays the caller's.
    explicit MidiEventsSource(VstEvents* events);
    // `count` pointers at `events`. With `ownsArray` the source frees the
    // array (allocated with new[]) when it is done with it.
    MidiEventsSource(VstEvent** events, int count, bool ownsArray);
    ~MidiEventsSource() override;
    // A copy of an owning source gets its own copy of the array.
    MidiEventsSource(const MidiEventsSource& other);
    MidiEventsSource& operator=(const MidiEventsSource& other);
    MidiEventsSource(MidiEventsSource&& other) noexcept;
    MidiEventsSource& operator=(MidiEventsSource&& other) noexcept;

    // Points the source at another list (null: none), from its first event.
    void setEvents(VstEvents* events);
    void setEvents(VstEvent** events, int count, bool ownsArray);
    // No events.
    void clear() { setEvents(nullptr); }

    void start() override { _position = 0; }
    VstEvent* getNext() override;
    int getNumEvents() const override { return _numEvents; }

    // The event getNext would return, without moving; null at the end.
    VstEvent* peek() const;

private:
    void release();

    int _numEvents = 0;
    int _position = 0;
    bool _ownsArray = false;
    VstEvent** _events = nullptr;
};

// Merges its sources in time order: getNext gives the pending event with the
// smallest deltaFrames of all sources; on a tie the later source in the list
// wins. An event with deltaFrames above 1000000000 is never given; the
// events after it in its source still are.
class MidiEventsAggregator : public IMidiEventsSource {
public:
    static constexpr int kNeverFrames = 1000000000;

    MidiEventsAggregator();
    ~MidiEventsAggregator() override;

    // Appends a source (copied). Not on the audio thread: it may allocate.
    void addSource(const MidiEventsSource& source);
    MidiEventsSource& getSource(size_t index) { return _sources[index]; }
    size_t getNumSources() const { return _sources.size(); }

    void start() override;
    VstEvent* getNext() override;
    // The sum of the sources' counts.
    int getNumEvents() const override;

private:
    std::vector<MidiEventsSource> _sources;
};

class IMidiEventsGenerator {
public:
    virtual ~IMidiEventsGenerator();
    // Adds a MIDI event; false when it was dropped.
    virtual bool addEvent(unsigned char status, unsigned char data1, unsigned char data2, unsigned char data3,
                          int deltaFrames) = 0;

    // Fills a MIDI event: type kVstMidiType, byte size 32, the offset, flags
    // kVstMidiEventIsRealtime, the four data bytes, everything else 0.
    static void initVstMidiEvent(VstMidiEvent* event, unsigned char status, unsigned char data1, unsigned char data2,
                                 unsigned char data3, int deltaFrames);
    // The same with the four bytes at `data` and offset 0.
    static void initVstMidiEvent(VstMidiEvent* event, unsigned char* data);
};

// Two lists of `capacity` events each: other threads add to the current one,
// the audio thread takes it with toggle() once per block and so makes the
// other one current. Each list has its own half of the event storage, so the
// events of a list handed out by toggle() stay untouched until the next
// toggle(), whatever is added meanwhile.
//
// Threads: addEvent from any thread, under the generator's mutex; toggle on
// the audio thread, which only tries that mutex (held by an adder for a few
// instructions) and, finding it busy, takes nothing this block: the events
// wait in the current list for the next toggle.
class MidiEventsGenerator : public IMidiEventsGenerator {
public:
    explicit MidiEventsGenerator(unsigned int capacity);
    ~MidiEventsGenerator() override;
    MidiEventsGenerator(const MidiEventsGenerator&) = delete;
    MidiEventsGenerator& operator=(const MidiEventsGenerator&) = delete;

    // Appends to the current list; false (the event is dropped) when the
    // list is full.
    bool addEvent(unsigned char status, unsigned char data1, unsigned char data2, unsigned char data3,
                  int deltaFrames) override;
    // Makes the other list current and empty, and returns the list filled
    // so far (valid until the next toggle); null, and nothing changed, when
    // an adder holds the mutex.
    VstEvents* toggle();

    unsigned int getCapacity() const { return _capacity; }

private:
    struct ListDeleter {
        void operator()(VstEvents* list) const;
    };
    static VstEvents* newList(unsigned int capacity);

    Mutex _mutex;
    unsigned int _capacity;
    // Which list is current. The lists' contents are left unmarked: the list
    // toggle() hands out is read after the mutex is let go.
    int _current GUARDED_BY(_mutex) = 0;
    std::unique_ptr<VstMidiEvent[]> _pool;  // 2 x capacity: list 0's half, then list 1's
    std::unique_ptr<VstEvents, ListDeleter> _lists[2];
};

}  // namespace Corvane
