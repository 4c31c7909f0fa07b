// MIDI decoding, event sources merged in time order, the double-buffered
// generator, and the stores that keep a block's events when they are many.
#include "src/vstkit/HostMidiEvents.h"
#include "src/vstkit/MidiEvents.h"
#include "src/vstkit/MidiEventsCarry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace Corvane;

namespace {

// Writes every handler call as text.
class Recorder : public MidiEventsProcessor {
public:
    void noteOn(char c, unsigned char n, unsigned char v) override { log("noteOn", c, n, v); }
    void noteOff(char c, unsigned char n, unsigned char v) override { log("noteOff", c, n, v); }
    void allNotesOff(char c) override { log("allNotesOff", c); }
    void programChange(char c, unsigned char p) override { log("programChange", c, p); }
    void modWheel(char c, float v) override { logf("modWheel", c, v); }
    void sustainPedal(char c, bool down) override { log("sustainPedal", c, down ? 1 : 0); }
    void volume(char c, float v) override { logf("volume", c, v); }
    void pan(char c, float v) override { logf("pan", c, v); }
    void bend(char c, float v) override { logf("bend", c, v); }
    void polyAftertouch(char c, unsigned char n, unsigned char p) override { log("polyAftertouch", c, n, p); }
    void aftertouch(char c, unsigned char p) override { log("aftertouch", c, p); }

    std::vector<std::string> calls;
    float lastValue = -1.f;

private:
    // -1 stands for an absent argument, so a real 0 is still written, as in "noteOff 3 60 0".
    void log(const char* name, char c, int a = -1, int b = -1) {
        std::string s = std::string(name) + " " + std::to_string(int(c));
        if (a >= 0) s += " " + std::to_string(a);
        if (b >= 0) s += " " + std::to_string(b);
        calls.push_back(s);
    }
    // Four decimals hide small differences (0.50003 is written as 0.5000), so a test that needs
    // the exact float reads lastValue.
    void logf(const char* name, char c, float v) {
        char text[64];
        std::snprintf(text, sizeof(text), "%s %d %.4f", name, int(c), v);
        calls.push_back(text);
        lastValue = v;
    }
};

// Takes at most four bytes, the size of the buffer. Shorter messages are padded with zeros,
// because handleEvent is given no length.
std::vector<std::string> decode(const std::vector<int>& bytes) {
    char data[4] = {0, 0, 0, 0};
    int i = 0;
    for (int b : bytes) data[i++] = static_cast<char>(b);
    Recorder r;
    r.handleEvent(data);
    return r.calls;
}

using Calls = std::vector<std::string>;

VstMidiEvent midiEvent(int deltaFrames, unsigned char note) {
    VstMidiEvent e{};
    IMidiEventsGenerator::initVstMidiEvent(&e, 0x90, note, 100, 0, deltaFrames);
    return e;
}

unsigned char noteOf(VstEvent* e) { return static_cast<unsigned char>(reinterpret_cast<VstMidiEvent*>(e)->midiData[1]); }

}  // namespace

TEST(MidiEventsProcessor, DecodesEveryMessageKind) {
    struct Case {
        std::vector<int> bytes;
        Calls expected;
    };
    // The low half of the status is the channel, so 0x8F reports channel 15. Data bytes lose their
    // top bit: 0xBC is 188, and 188 - 128 = 60. Bend sends its low seven bits first, so 0x00, 0x40
    // is 64 * 128 = 8192, the middle of 0 to 16383. For the sustain pedal, 64 is the lowest value
    // that counts as down.
    const std::vector<Case> cases = {
        {{0x90, 60, 100}, {"noteOn 0 60 100"}},
        {{0x93, 60, 0}, {"noteOff 3 60 0"}},  // velocity 0 is a note-off
        {{0x8F, 61, 40}, {"noteOff 15 61 40"}},
        {{0xA1, 62, 70}, {"polyAftertouch 1 62 70"}},
        {{0xC2, 5}, {"programChange 2 5"}},
        {{0xD4, 90}, {"aftertouch 4 90"}},
        {{0xB0, 1, 127}, {"modWheel 0 1.0000"}},
        {{0xB0, 7, 0}, {"volume 0 0.0000"}},
        {{0xB5, 10, 127}, {"pan 5 1.0000"}},
        {{0xB0, 64, 64}, {"sustainPedal 0 1"}},
        {{0xB0, 64, 63}, {"sustainPedal 0 0"}},
        {{0xB9, 120, 0}, {"allNotesOff 9"}},
        {{0xB9, 123, 0}, {"allNotesOff 9"}},
        {{0xB0, 2, 50}, {}},  // other controllers are ignored
        {{0xE0, 0x00, 0x40}, {"bend 0 0.5000"}},
        {{0xE0, 0x7F, 0x7F}, {"bend 0 1.0000"}},
        {{0xE0, 0x00, 0x00}, {"bend 0 0.0000"}},
        {{0x90, 0xBC, 0xE4}, {"noteOn 0 60 100"}},  // data bytes are 7 bits
        {{0x3C, 0x40, 0x00}, {}},                    // no status byte
        {{0xF0, 0x7E, 0x7F}, {}},
        {{0xF8}, {}},
        {{0xFF, 0x2F, 0x00}, {}},
    };
    for (const Case& c : cases) {
        std::string bytes;
        for (int b : c.bytes) bytes += std::to_string(b) + " ";
        EXPECT_EQ(decode(c.bytes), c.expected) << bytes;
    }
    Recorder r;
    r.handleEvent(nullptr);
    EXPECT_TRUE(r.calls.empty());
}

TEST(MidiEventsProcessor, PitchBendReachesBothEndsExactly) {
    Recorder r;
    // No single divisor fits both the centre and the top: 8192 / 16384 is exactly 0.5, but 16383 /
    // 16384 falls short of 1.0, while dividing by 16383 gives about 0.50003 here.
    char centre[3] = {char(0xE0), 0x00, 0x40};
    r.handleEvent(centre);
    EXPECT_EQ(r.lastValue, 0.5f);
    char top[3] = {char(0xE0), 0x7F, 0x7F};
    r.handleEvent(top);
    EXPECT_EQ(r.lastValue, 1.0f);
    // The value 8193, one step above the centre. A step is about 0.00006, so the result must leave
    // 0.5 but stay well below 0.5002.
    char justAbove[3] = {char(0xE0), 0x01, 0x40};
    r.handleEvent(justAbove);
    EXPECT_GT(r.lastValue, 0.5f);
    EXPECT_LT(r.lastValue, 0.5002f);
}

TEST(MidiEventsProcessor, BaseHandlersDoNothing) {
    // A processor that overrides one handler hears only that one; the base
    // handlers of every other message neither call each other nor touch the
    // message.
    struct OnlyNoteOn : MidiEventsProcessor {
        void noteOn(char c, unsigned char n, unsigned char v) override { calls.push_back({c, n, v}); }
        std::vector<std::vector<int>> calls;
    } only;
    MidiEventsProcessor base;
    for (int status = 0x80; status < 0xF0; status += 0x10) {
        for (MidiEventsProcessor* p : {static_cast<MidiEventsProcessor*>(&only), &base}) {
            // A velocity of 65 keeps 0x90 a real note-on, and under 0xB0 the same bytes mean the
            // sustain pedal pressed. The fourth byte belongs to no message and shows that nothing
            // is written past the third.
            char data[4] = {char(status | 3), 64, 65, 9};
            p->handleEvent(data);
            EXPECT_EQ(data[0], char(status | 3));
            EXPECT_EQ(data[1], 64);
            EXPECT_EQ(data[2], 65);
            EXPECT_EQ(data[3], 9);
        }
    }
    // Controllers through the base midiCC reach only base handlers too.
    for (unsigned char controller : {1, 7, 10, 64, 120, 123}) only.midiCC(3, controller, 100);
    // A base noteOff that fell back on noteOn would add a second entry here.
    EXPECT_EQ(only.calls, (std::vector<std::vector<int>>{{3, 64, 65}}));
}

TEST(MidiEventsSource, ControllerNames) {
    const std::vector<std::pair<int, std::string>> names = {
        {1, "1 - Mod Wheel"}, {2, "2 - Breath Control"}, {4, "4 - Foot Control"}, {5, "5 - Porta Time"},
        {7, "7 - Volume"},    {8, "8 - Balance"},        {10, "10 - Pan"},        {11, "11 - Expression"},
        {12, "12 - FX1"},     {13, "13 - FX2"},          {64, "64 - Sustain"},    {96, "96 - Data+"},
        {97, "97 - Data-"},   {0, ""},                   {3, ""},                 {127, ""},
    };
    for (const auto& [cc, name] : names) EXPECT_EQ(IMidiEventsSource::midiCCName(cc), name) << cc;
}

TEST(MidiEventsSource, WalksAListAndStartsAgain) {
    VstMidiEvent a = midiEvent(0, 60), b = midiEvent(10, 62);
    VstEvent* array[2] = {reinterpret_cast<VstEvent*>(&a), reinterpret_cast<VstEvent*>(&b)};
    MidiEventsSource source(array, 2, false);
    EXPECT_EQ(source.getNumEvents(), 2);
    // The source hands out the pointers of the list itself, not copies of the events, and nullptr
    // marks the end.
    EXPECT_EQ(source.getNext(), array[0]);
    EXPECT_EQ(source.getNext(), array[1]);
    EXPECT_EQ(source.getNext(), nullptr);
    source.start();
    EXPECT_EQ(source.getNext(), array[0]);

    source.clear();
    EXPECT_EQ(source.getNumEvents(), 0);
    EXPECT_EQ(source.getNext(), nullptr);
    EXPECT_EQ(MidiEventsSource(static_cast<VstEvents*>(nullptr)).getNext(), nullptr);

    // An owned array goes with its source (and with every copy of it).
    VstEvent** owned = new VstEvent*[1]{array[1]};
    // true hands over the pointer array, not the events, which stay on the stack. The array has to
    // live until the last source sharing it is gone, and be deleted once.
    MidiEventsSource owner(owned, 1, true);
    MidiEventsSource copy = owner;
    MidiEventsSource moved = std::move(owner);
    EXPECT_EQ(copy.getNext(), array[1]);
    EXPECT_EQ(moved.getNext(), array[1]);
    // A source that was moved from is left empty instead of still pointing into the array.
    EXPECT_EQ(owner.getNumEvents(), 0);
}

TEST(MidiEventsAggregator, MergesInTimeOrderWithTiesToTheLaterSource) {
    VstMidiEvent host[3] = {midiEvent(0, 1), midiEvent(5, 2), midiEvent(9, 3)};
    VstMidiEvent editor[2] = {midiEvent(5, 10), midiEvent(7, 11)};
    // The middle event lies past the aggregator's limit, and the one behind it is earlier, so the
    // merge has to step over it to reach frame 8.
    VstMidiEvent script[3] = {midiEvent(0, 20), midiEvent(1000000001, 21), midiEvent(8, 22)};
    VstEvent* hostList[3] = {(VstEvent*)&host[0], (VstEvent*)&host[1], (VstEvent*)&host[2]};
    VstEvent* editorList[2] = {(VstEvent*)&editor[0], (VstEvent*)&editor[1]};
    VstEvent* scriptList[3] = {(VstEvent*)&script[0], (VstEvent*)&script[1], (VstEvent*)&script[2]};

    MidiEventsAggregator aggregator;
    aggregator.addSource(MidiEventsSource(hostList, 3, false));
    aggregator.addSource(MidiEventsSource(editorList, 2, false));
    aggregator.addSource(MidiEventsSource(scriptList, 3, false));
    // Counts what the sources hold, including the event that is never handed out, so 8 here goes
    // with 7 events in each pass.
    EXPECT_EQ(aggregator.getNumEvents(), 8);

    for (int pass = 0; pass < 2; ++pass) {
        aggregator.start();
        std::vector<int> order;
        while (VstEvent* e = aggregator.getNext()) order.push_back(noteOf(e));
        // At 0 the script (later) before the host; at 5 the editor before the
        // host; the event beyond 1000000000 frames never comes, the one
        // after it in its source does.
        EXPECT_EQ(order, (std::vector<int>{20, 1, 10, 2, 11, 22, 3}));
    }

    MidiEventsAggregator empty;
    EXPECT_EQ(empty.getNext(), nullptr);
    EXPECT_EQ(empty.getNumEvents(), 0);
}

TEST(MidiEventsAggregator, FollowsItsSourcesBetweenBlocks) {
    VstMidiEvent e = midiEvent(3, 42);
    // Laid out like VstEvents with two slots, so that it can be cast to one. With numEvents at 1
    // the null slot is not part of the list.
    struct {
        VstInt32 numEvents;
        VstIntPtr reserved;
        VstEvent* events[2];
    } list = {1, 0, {(VstEvent*)&e, nullptr}};
    MidiEventsAggregator aggregator;
    aggregator.addSource(MidiEventsSource());
    EXPECT_EQ(aggregator.getNext(), nullptr);
    // getSource gives access to the stored source itself, so a block's list can be swapped in
    // without adding a source again. start follows each change, so that the merge begins afresh.
    aggregator.getSource(0).setEvents(reinterpret_cast<VstEvents*>(&list));
    aggregator.start();
    ASSERT_NE(aggregator.getNext(), nullptr);
    EXPECT_EQ(aggregator.getNext(), nullptr);
    aggregator.getSource(0).clear();
    aggregator.start();
    EXPECT_EQ(aggregator.getNext(), nullptr);
}

TEST(MidiEventsGenerator, FillsEventsAndRefusesBeyondItsCapacity) {
    MidiEventsGenerator generator(256);
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(generator.addEvent(0x90, i & 0x7F, 100, 0, i)) << i;
    EXPECT_FALSE(generator.addEvent(0x90, 1, 1, 0, 0));  // the 257th

    // toggle hands out the list being filled and makes the other one current. The list may be read
    // until the next toggle, after which new events go into it.
    VstEvents* filled = generator.toggle();
    ASSERT_EQ(filled->numEvents, 256);
    const VstMidiEvent* first = reinterpret_cast<const VstMidiEvent*>(vstEventAt(filled, 0));
    EXPECT_EQ(first->type, kVstMidiType);
    EXPECT_EQ(first->byteSize, 32);
    EXPECT_EQ(first->flags, 1);
    EXPECT_EQ(first->noteLength, 0);
    EXPECT_EQ(first->noteOffset, 0);
    EXPECT_EQ(first->detune, 0);
    EXPECT_EQ(first->noteOffVelocity, 0);
    EXPECT_EQ(static_cast<unsigned char>(first->midiData[0]), 0x90);
    EXPECT_EQ(first->midiData[2], 100);
    // The list is longer than the array declared in VstEvents, so it is indexed through a pointer
    // to its first slot.
    VstEvent** slots = filled->events;
    EXPECT_EQ(slots[255]->deltaFrames, 255);

    // The other list is current now, and empty.
    EXPECT_TRUE(generator.addEvent(0xB0, 1, 64, 0, 7));
    EXPECT_EQ(filled->numEvents, 256);  // the handed-out list is left alone
    EXPECT_EQ(slots[0]->deltaFrames, 0);
    VstEvents* next = generator.toggle();
    EXPECT_NE(next, filled);
    ASSERT_EQ(next->numEvents, 1);
    EXPECT_EQ(vstEventAt(next, 0)->deltaFrames, 7);
    // Back to the first list, emptied.
    EXPECT_EQ(generator.toggle(), filled);
    // The two lists alternate, and the 256 events handed out earlier must not come back with this
    // one.
    EXPECT_EQ(filled->numEvents, 0);

    MidiEventsGenerator none(0);
    EXPECT_FALSE(none.addEvent(0x90, 60, 1, 0, 0));
    EXPECT_EQ(none.toggle()->numEvents, 0);
}

TEST(MidiEventsGenerator, InitFromBytes) {
    VstMidiEvent e;
    unsigned char bytes[4] = {0xE1, 0x12, 0x34, 0x56};
    IMidiEventsGenerator::initVstMidiEvent(&e, bytes);
    EXPECT_EQ(e.deltaFrames, 0);
    EXPECT_EQ(e.type, kVstMidiType);
    // Where char is signed, 0xE1 would compare as -31 without the cast; 0x56 is below 128 and
    // needs none.
    EXPECT_EQ(static_cast<unsigned char>(e.midiData[0]), 0xE1);
    EXPECT_EQ(e.midiData[3], 0x56);
}

TEST(MidiEventsGenerator, NoEventIsLostOrSeenTwiceAcrossThreads) {
    // One thread adds, another takes blocks; every accepted event arrives
    // exactly once and in order.
    MidiEventsGenerator generator(16);
    constexpr int kEvents = 20000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < kEvents;) {
            // A refused event is tried again with the same number, so the accepted frames run from
            // 0 without gaps.
            if (generator.addEvent(0x90, 60, 1, 0, i)) ++i;
            else std::this_thread::yield();
        }
        done = true;
    });
    std::vector<int> seen;
    for (;;) {
        // Read before the toggle: if it is already true here, no event can be added after the
        // toggle, so an empty list means there is nothing more to fetch.
        const bool finished = done.load();
        VstEvents* list = generator.toggle();
        VstEvent** slots = list->events;
        for (int i = 0; i < list->numEvents; ++i) seen.push_back(slots[i]->deltaFrames);
        if (finished && list->numEvents == 0) break;
        std::this_thread::yield();
    }
    producer.join();
    // One more toggle looks into the other list, so an event left there or handed out twice would
    // show in the checks below.
    VstEvents* rest = generator.toggle();
    VstEvent** slots = rest->events;
    for (int i = 0; i < rest->numEvents; ++i) seen.push_back(slots[i]->deltaFrames);
    ASSERT_EQ(seen.size(), static_cast<size_t>(kEvents));
    for (int i = 0; i < kEvents; ++i) ASSERT_EQ(seen[i], i);
}

// A host list longer than the host events' store, and the carry of skipped
// blocks past its room: what starts sound gives way first, and every
// ending the lists bring reaches the block, in time order, the endings
// that found no room after the events kept at the same frame (they came
// later), each note, pedal and channel ended at the latest frame asked.
TEST(MidiEventsStores, AFullStoreLetsWhatStartsSoundGoAndEndsEverythingItWasAskedToEnd) {
    struct Message {
        unsigned char status, data1, data2;
        int frame;
        bool operator==(const Message& o) const {
            return status == o.status && data1 == o.data1 && data2 == o.data2 && frame == o.frame;
        }
    };
    // Builds host lists from the messages, passes them through one of the two stores and returns
    // what comes out, copied because events and stores end with the call.
    auto play = [](const std::vector<std::vector<Message>>& lists, bool carried) {
        // The lists hold pointers into these events, so they must outlive the reading. Growing the
        // outer vector moves the inner ones but leaves their elements in place, so pointers taken
        // for earlier lists stay valid.
        std::vector<std::vector<VstMidiEvent>> events;
        std::vector<std::vector<char>> storage;
        HostMidiEvents store;
        MidiEventsCarry carry;
        for (const auto& list : lists) {
            events.emplace_back();
            for (const Message& m : list) {
                VstMidiEvent e{};
                IMidiEventsGenerator::initVstMidiEvent(&e, m.status, m.data1, m.data2, 0, m.frame);
                events.back().push_back(e);
            }
            // Room for the header and one pointer per event. The pointers are taken once the
            // list's events are complete, since push_back may move them before that.
            storage.emplace_back(sizeof(VstEvents) + events.back().size() * sizeof(VstEvent*), 0);
            auto* vstEvents = reinterpret_cast<VstEvents*>(storage.back().data());
            vstEvents->numEvents = static_cast<VstInt32>(events.back().size());
            for (size_t i = 0; i < events.back().size(); ++i)
                vstEventAt(vstEvents, i) = reinterpret_cast<VstEvent*>(&events.back()[i]);
            if (carried) {
                // Each list comes with a block that a busy instrument skips.
                MidiEventsSource skipped(vstEvents);
                carry.keep(skipped);
            } else {
                store.add(vstEvents);
            }
        }
        MidiEventsSource none;
        MidiEventsSource window;
        // settle comes after the last add and before the window is taken. The 512 frames cover the
        // latest frame used below, 400.
        store.settle(512);
        store.window(window, 0, 512);
        // The kept events are merged with a block that brings none of its own. The cast gives both
        // branches one type.
        IMidiEventsSource& source = carried ? carry.with(none) : static_cast<IMidiEventsSource&>(window);
        std::vector<Message> played;
        source.start();
        while (VstEvent* e = source.getNext()) {
            const auto* m = reinterpret_cast<const VstMidiEvent*>(e);
            played.push_back({static_cast<unsigned char>(m->midiData[0]), static_cast<unsigned char>(m->midiData[1]),
                              static_cast<unsigned char>(m->midiData[2]), m->deltaFrames});
        }
        return played;
    };
    // status is the upper half alone, so 0x91 counts as 0x90. Leaving out a second data byte of 0
    // keeps endings such as {0x90, 60, 0} from counting as note-ons.
    auto count = [](const std::vector<Message>& played, unsigned char status) {
        return std::count_if(played.begin(), played.end(),
                             [&](const Message& m) { return (m.status & 0xF0) == status && m.data2 > 0; });
    };
    for (const bool carried : {false, true}) {
        SCOPED_TRACE(carried ? "kept from skipped blocks" : "the host's lists of one block");
        const int capacity = carried ? MidiEventsCarry::kCapacity : HostMidiEvents::kCapacity;
        // Note-ons that fill the store, then endings: the latest note-ons
        // give way, the endings are all kept, last.
        std::vector<Message> starts, ends;
        // These play on channel 1 while the endings below are on channel 0, so an ending is kept
        // even when the lists hold no start for it.
        for (int i = 0; i < capacity; ++i) starts.push_back({0x91, static_cast<unsigned char>(i % 128), 100, 0});
        for (int key = 0; key < 16; ++key) ends.push_back({0x80, static_cast<unsigned char>(key), 0, 0});
        std::vector<Message> played = play({starts, ends}, carried);
        ASSERT_EQ(played.size(), size_t(capacity));
        EXPECT_EQ(count(played, 0x90), capacity - 16);
        EXPECT_TRUE(std::equal(ends.begin(), ends.end(), played.end() - 16));
        // The note-ons before the last 16 are untouched and in order, so those given up are the
        // last to arrive.
        EXPECT_TRUE(std::equal(starts.begin(), starts.end() - 16, played.begin()));

        // A store full of note-offs: a note-on finds no room; the endings
        // that follow are each kept once, at the latest frame asked (a
        // carry plays them all at the block's first frame).
        std::vector<Message> full;
        // The channel moves on after 128 keys and runs from 1 to 15: i = 0 gives 0x81, i = 128
        // gives 0x82, i = 1920 is back at 0x81. Channel 0 stays free, so the endings asked for it
        // below match none of these.
        for (int i = 0; i < capacity; ++i)
            full.push_back(
                {static_cast<unsigned char>(0x81 + i / 128 % 15), static_cast<unsigned char>(i % 128), 0, 0});
        // Key 60 is ended at frames 10 and 300, key 61 at 300 and 10, the pedal on channel 0 at 0
        // and 5, so the later frame has to win whichever comes first. With the two channel endings
        // that leaves five to keep.
        const std::vector<Message> more = {
            {0x90, 60, 100, 0}, {0x90, 60, 0, 10},   {0x80, 60, 0, 300}, {0x80, 61, 0, 300}, {0x90, 61, 0, 10},
            {0xB0, 64, 0, 0},   {0xB2, 123, 0, 400}, {0xBF, 120, 0, 20}, {0xB0, 64, 0, 5},   {0xB1, 7, 100, 0},
        };
        played = play({full, more}, carried);
        // In the carry both endings of key 61 fall on frame 0, so the one listed last, 0x90 with
        // velocity 0, is kept. In the host's lists 300 beats 10 and the 0x80 stays.
        auto at = [&](int frame) { return carried ? 0 : frame; };
        // Of two endings of one note at the same frame, the later one.
        const Message key61 = carried ? Message{0x90, 61, 0, 0} : Message{0x80, 61, 0, 300};
        const std::vector<Message> endings = {
            {0x80, 60, 0, at(300)}, key61, {0xB0, 64, 0, at(5)}, {0xB2, 123, 0, at(400)}, {0xBF, 120, 0, at(20)}};
        // The endings come on top of a full store, so they need room beyond its capacity.
        ASSERT_EQ(played.size(), size_t(capacity) + endings.size());
        EXPECT_EQ(count(played, 0x90), 0) << "what starts sound found no room";
        EXPECT_EQ(count(played, 0xB0), 0) << "nor what changes it";
        for (const Message& m : endings)
            EXPECT_EQ(std::count(played.begin(), played.end(), m), 1) << int(m.status) << " " << int(m.data1);
        // For the host's lists the endings must come out at 5, 20, 300, 300 and 400, though they
        // arrived in another order.
        EXPECT_TRUE(std::is_sorted(played.begin(), played.end(),
                                   [](const Message& a, const Message& b) { return a.frame < b.frame; }));
        EXPECT_TRUE(std::equal(full.begin(), full.end(), played.begin())) << "those kept come first";
    }
}
