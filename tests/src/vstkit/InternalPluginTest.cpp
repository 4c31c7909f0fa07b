// The internal plug-in base: block splitting at MIDI events and control
// ticks, parameters and displays, start and stop, state, the editor view.
#include "RecordingUnit.h"

#include "patterns/Json.h"
#include "platform/vstgui/cviewcontainer.h"
#include "src/vstkit/InternalPlugin.h"
#include "src/vstkit/LocalEvents.h"
#include "src/vstkit/MainTimer.h"
#include "support/AllocationCounter.h"
#include "support/TestPluginHost.h"
#include "support/UiThreadFixture.h"

#include <Poco/Delegate.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Corvane;
using TestUnits::Call;
using TestUnits::Kind;
using TestUnits::RecordingUnit;

namespace {

// A list of events at given frames for one block.
class EventList {
public:
    // Events keep the order in which they are added; nothing here sorts them, so the tests add
    // them by rising frame. The default velocity of 100 matches the default of the expected-call
    // helper noteOn further down.
    void noteOn(int frame, unsigned char note, unsigned char velocity = 100) { add(frame, 0x90, note, velocity); }
    void noteOff(int frame, unsigned char note) { add(frame, 0x80, note, 0); }
    // A system-exclusive event: not a MIDI message of three bytes.
    void sysex(int frame) {
        auto e = std::make_unique<VstMidiSysexEvent>();
        *e = VstMidiSysexEvent{};
        e->type = kVstSysExType;
        e->byteSize = sizeof(VstMidiSysexEvent);
        e->deltaFrames = frame;
        e->dumpBytes = 3;
        e->resvd1 = 0x7F3C90;  // where a MIDI message keeps its bytes: would read as a note-on
        // The event points into this list's own array, so the list must stay in place and outlive
        // the event's use. Moving the list would leave the pointer aimed at the old object.
        e->sysexDump = sysexBytes;
        // The raw pointer is taken before the unique_ptr is moved. The heap object keeps its
        // address through the move, so the pointer list and the owning vector refer to the same
        // event.
        pointers.push_back(reinterpret_cast<VstEvent*>(e.get()));
        sysexEvents.push_back(std::move(e));
    }
    // Passes the address of the pointer vector's storage. A later noteOn, noteOff or sysex can
    // reallocate that vector, so fill the list first, then take the source, and keep the list
    // alive while blocks are processed.
    MidiEventsSource source() { return MidiEventsSource(pointers.data(), static_cast<int>(pointers.size()), false); }

private:
    void add(int frame, unsigned char status, unsigned char d1, unsigned char d2) {
        auto e = std::make_unique<VstMidiEvent>();
        IMidiEventsGenerator::initVstMidiEvent(e.get(), status, d1, d2, 0, frame);
        pointers.push_back(reinterpret_cast<VstEvent*>(e.get()));
        events.push_back(std::move(e));
    }
    // 0xF0 opens a system-exclusive message and 0xF7 closes it. Both exceed 127, so where char is
    // signed the braces would reject them as narrowing without the casts.
    char sysexBytes[3] = {char(0xF0), 0x01, char(0xF7)};
    std::vector<std::unique_ptr<VstMidiEvent>> events;
    std::vector<std::unique_ptr<VstMidiSysexEvent>> sysexEvents;
    std::vector<VstEvent*> pointers;
};

// The second number is a length, not an end: render(64, 36) stands for frames 64 to 99. The same
// holds for mix.
Call render(int offset, int frames) { return {Call::Render, offset, frames}; }
Call mix(int offset, int frames) { return {Call::RenderMix, offset, frames}; }
Call tick() { return {Call::Tick, 0, 0}; }
Call noteOn(int note, int velocity = 100) { return {Call::NoteOn, note, velocity}; }

picojson::value parse(const std::string& text) {
    picojson::value v;
    std::string error;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not
    // compile in a function that returns one. After a failed parse the caller goes on with
    // whatever is in v.
    EXPECT_TRUE(Json::parse(v, text, error)) << error << " in " << text;
    return v;
}

class InternalPluginTest : public TestSupport::UiThreadTest {
protected:
    // Registry and host belong to the fixture, while units are made inside the test bodies. Units
    // are therefore destroyed first and can still leave a living hub and registry.
    InternalPluginRegistry registry;
    TestSupport::TestPluginHost host{48000.0f, 256};
    // Null channels are enough, since the block tests compare recorded calls and not samples.
    float* in[2] = {nullptr, nullptr};
    float* out[2] = {nullptr, nullptr};
};

// --- Block processing -----------------------------------------------------------

TEST_F(InternalPluginTest, ControlTicksFallEveryControlRateFramesAcrossBlocks) {
    RecordingUnit unit(&registry, "u1");
    unit.controlRateToUse = 64;
    unit.start(host.hub());
    MidiEventsSource none;

    unit.processReplacing(none, in, out, 100);
    unit.processReplacing(none, in, out, 100);

    // The first block renders 64 frames, ticks, and leaves 36 of the next period done. The second
    // block owes 64 - 36 = 28 frames before its first tick, then has room for one whole period and
    // 8 frames more, which leaves a countdown of 64 - 8 = 56.
    EXPECT_EQ(unit.calls(), (std::vector<Call>{render(0, 64), tick(), render(64, 36), render(0, 28), tick(),
                                               render(28, 64), tick(), render(92, 8)}));
    EXPECT_EQ(56, unit.getTickCountdown());

    // processMix splits the same way into renderMix; the count carries on.
    unit.clearCalls();
    unit.processMix(none, in, out, 60);
    EXPECT_EQ(unit.calls(), (std::vector<Call>{mix(0, 56), tick(), mix(56, 4)}));
}

TEST_F(InternalPluginTest, EventsSplitTheBlockAtTheirFrames) {
    struct Case {
        const char* what;
        int controlRate;
        int frames;
        std::vector<std::pair<int, int>> notes;  // frame, note
        std::vector<Call> expected;
    };
    // A control rate of 0 means no ticks. An event cuts the block but does not restart the tick
    // period: at rate 16 with a note at 20, the pieces 4 and 12 together make the period from 16
    // to 32. Where both fall on one frame the tick comes before the note, and a period that ends
    // with the block ticks in that block, not in the next.
    const std::vector<Case> cases = {
        {"no ticks: one render per segment", 0, 32, {{10, 60}}, {render(0, 10), noteOn(60), render(10, 22)}},
        {"events at 0 come before any frame", 0, 32, {{0, 60}, {0, 61}}, {noteOn(60), noteOn(61), render(0, 32)}},
        {"an event at or past the block's end plays at its last frame", 0, 32, {{31, 60}, {32, 61}, {40, 62}},
         {render(0, 31), noteOn(60), noteOn(61), noteOn(62), render(31, 1)}},
        {"events and ticks together", 16, 40, {{20, 60}},
         {render(0, 16), tick(), render(16, 4), noteOn(60), render(20, 12), tick(), render(32, 8)}},
        {"an event on a tick frame", 16, 32, {{16, 60}}, {render(0, 16), tick(), noteOn(60), render(16, 16), tick()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new unit for each case, since the tick countdown carries over from block to block and
        // would shift the splits of the next case.
        RecordingUnit unit(&registry, "u1");
        unit.controlRateToUse = c.controlRate;
        unit.start(host.hub());
        EventList list;
        for (auto [frame, note] : c.notes)
            list.noteOn(frame, static_cast<unsigned char>(note));
        MidiEventsSource source = list.source();
        unit.processReplacing(source, in, out, c.frames);
        EXPECT_EQ(unit.calls(), c.expected);
    }
}

TEST_F(InternalPluginTest, EventsThatAreNotMidiMessagesSplitButAreNotDecoded) {
    RecordingUnit unit(&registry, "u1");
    unit.start(host.hub());
    EventList list;
    list.sysex(8);
    list.noteOn(8, 64);
    MidiEventsSource source = list.source();
    unit.processReplacing(source, in, out, 16);
    // Both events lie at frame 8, so the block is cut once. Had the system-exclusive event been
    // decoded, its filler bytes would have shown up as an extra note-on before note 64.
    EXPECT_EQ(unit.calls(), (std::vector<Call>{render(0, 8), noteOn(64), render(8, 8)}));
}

TEST_F(InternalPluginTest, BlockProcessingAllocatesNothing) {
    RecordingUnit unit(&registry, "u1");
    unit.controlRateToUse = 16;
    unit.start(host.hub());
    EventList list;
    list.noteOn(3, 60);
    list.noteOff(50, 60);
    list.sysex(70);
    MidiEventsSource source = list.source();

    // Counting starts after the event list, its source and the started unit are built, as these
    // allocate. From here on the splitting, the decoding and the recording of the calls all have
    // to do without the heap.
    TestSupport::ScopedAllocationCounter allocations;
    unit.processReplacing(source, in, out, 128);
    unit.processMix(source, in, out, 128);
    EXPECT_EQ(0u, allocations.count());
    // 128 frames at rate 16 give 8 periods and 8 ticks; the events at 3, 50 and 70 each cut one
    // period in two, which makes 11 renders. The system-exclusive event adds a cut but no note
    // call. 11 + 8 + 2 = 21 calls, twice. The second block splits alike because 128 is a multiple
    // of 16.
    EXPECT_EQ(42u, unit.calls().size());  // per block: 11 renders, 8 ticks, 2 notes
}

TEST_F(InternalPluginTest, InverseControlRate) {
    RecordingUnit unit(&registry, "u1");
    // Before the test sets a rate the inverse is 1. The new rate shows in the next call, with no
    // start in between.
    EXPECT_FLOAT_EQ(1.0f, unit.getInvControlRate());
    unit.controlRateToUse = 64;
    EXPECT_FLOAT_EQ(1.0f / 64.0f, unit.getInvControlRate());
}

// --- Parameters -----------------------------------------------------------------

TEST_F(InternalPluginTest, SetParameterQuantisesStoresModifiesAndApplies) {
    RecordingUnit unit(&registry, "u1", Kind{"@R", "R", 3, {}});
    unit.shapeParameter1 = true;
    unit.start(host.hub());
    // Starting applies the default values too, so the record is emptied to leave just what
    // setParameter applies.
    unit.applied.clear();

    unit.setParameter(1, 0.46f);
    EXPECT_FLOAT_EQ(0.5f, unit.getParameter(1));  // the quantised value is stored
    ASSERT_EQ(1u, unit.applied.size());
    EXPECT_EQ(1, unit.applied[0].first);
    EXPECT_FLOAT_EQ(0.25f, unit.applied[0].second);  // the modified one takes effect

    // With three parameters, 3 is the first index past the end. A bad index is ignored on writing
    // and reads as 0, and nothing is applied, so the record still holds one entry.
    for (int index : {-1, 3, 1000}) {
        unit.setParameter(index, 0.7f);
        EXPECT_EQ(0.0f, unit.getParameter(index));
    }
    EXPECT_EQ(1u, unit.applied.size());
}

TEST_F(InternalPluginTest, DefaultDisplayIsRoundedPercent) {
    RecordingUnit unit(&registry, "u1", Kind{"@R", "R", 2, {false, true}});
    struct Case {
        int index;
        float value;
        const char* text;
    };
    // A plain parameter shows value * 100, a bipolar one (2 * value - 1) * 100, so 0.25 gives -50.
    // Rounding goes to the nearest whole number: 9.7 gives 10 and 9.4 gives 9. A tiny negative
    // value shows as 0 without a minus sign, and a huge one stops at the largest int.
    for (const Case& c : std::vector<Case>{{0, 0.5f, "50"},
                                           {0, 0.999f, "100"},
                                           {0, 0.097f, "10"},
                                           {0, 0.094f, "9"},
                                           {0, 0.995f, "100"},
                                           {0, 1.0f, "100"},
                                           {0, 0.0f, "0"},
                                           {0, -0.004f, "0"},
                                           {0, -0.006f, "-1"},
                                           {1, 0.25f, "-50"},
                                           {1, 0.5f, "0"},
                                           {1, 0.0f, "-100"},
                                           {1, 1.0f, "100"},
                                           {0, 1e30f, "2147483647"}}) {
        EXPECT_EQ(c.text, unit.getParameterDisplay(c.index, c.value)) << c.index << " at " << c.value;
    }
    // Both defaults are the value that displays as 0: the bottom of a plain range and the middle
    // of a bipolar one.
    EXPECT_EQ(0.0f, unit.getDefaultParameterValue(0));
    EXPECT_EQ(0.5f, unit.getDefaultParameterValue(1));
}

// --- Start and stop ---------------------------------------------------------------

TEST_F(InternalPluginTest, StartTakesTheProcessingRateOfThePluginObjectAndFollowsItsEvents) {
    host.setOversampling(2);
    RecordingUnit unit(&registry, "u1");
    EXPECT_EQ(44100.0f, unit.getOversampledSampleRate());  // its own rate before a start
    unit.start(host.hub());
    // The unit sees the host's figures times the oversampling factor: 48000 * 2 = 96000 and 256 *
    // 2 = 512. The start reports each of them to the unit exactly once.
    EXPECT_EQ(96000.0f, unit.getSampleRate());
    EXPECT_EQ(512u, unit.getBlockSize());
    EXPECT_EQ(std::vector<float>{96000.0f}, unit.sampleRates);
    EXPECT_EQ(std::vector<int>{512}, unit.blockSizes);
    EXPECT_EQ(96000.0f, unit.getOversampledSampleRate());

    host.setSampleRate(44100.0f);
    host.setBlockSize(128);
    EXPECT_EQ(88200.0f, unit.getSampleRate());
    EXPECT_EQ(256u, unit.getBlockSize());

    // Started again while started: stopped first, so each event reaches it once.
    unit.start(host.hub());
    // Emptied after the restart, because the start itself reports a rate. A subscription left over
    // from the first start would then show as a second 96000 in the list.
    unit.sampleRates.clear();
    host.setSampleRate(48000.0f);
    EXPECT_EQ(std::vector<float>{96000.0f}, unit.sampleRates);

    unit.stop();
    EXPECT_FALSE(unit.isStarted());
    EXPECT_EQ(nullptr, unit.getMainVst());
    host.setSampleRate(22050.0f);
    EXPECT_EQ(std::vector<float>{96000.0f}, unit.sampleRates);
    EXPECT_EQ(96000.0f, unit.getOversampledSampleRate());  // its own, last rate
}

TEST_F(InternalPluginTest, TempoComesFromThePluginObjectWhileStarted) {
    RecordingUnit unit(&registry, "u1");
    host.setTempo(90.0f);
    // The host already runs at 90, but a unit that has not started does not see it and answers
    // with its own 120.
    EXPECT_EQ(120.0f, unit.getTempo());
    EXPECT_FLOAT_EQ(0.008333334f, unit.getInvTempo());
    unit.start(host.hub());
    EXPECT_EQ(host.plugin(), unit.getMainVst());
    EXPECT_EQ(90.0f, unit.getTempo());
    EXPECT_FLOAT_EQ(1.0f / 90.0f, unit.getInvTempo());

    // A hub without plug-in object: the unit keeps its own rate.
    LocalEvents bare(nullptr);
    // Declared after the bare hub, so it is destroyed first and can still detach from that hub.
    RecordingUnit other(&registry, "u2");
    other.start(&bare);
    EXPECT_TRUE(other.isStarted());
    EXPECT_EQ(44100.0f, other.getSampleRate());
    EXPECT_EQ(120.0f, other.getTempo());
    other.start(nullptr);  // nothing to start on: no change
    EXPECT_EQ(&bare, other.getEvents());
}

TEST_F(InternalPluginTest, TheFirstStartGivesDefaultsAndLaterStartsKeepValues) {
    RecordingUnit unit(&registry, "u1", Kind{"@R", "R", 2, {true, false}});
    // Before the first start there are no values to set.
    EXPECT_TRUE(unit.setState(parse(R"({"uid":"u1","parameters":[0.75,0.3]})")));
    EXPECT_EQ(0.0f, unit.getParameter(0));

    unit.start(host.hub());
    // The refused 0.75 left no trace: the bipolar parameter gets its default of 0.5 and the plain
    // one 0. Both go through applyParameter, which makes two entries.
    EXPECT_EQ(0.5f, unit.getParameter(0));
    EXPECT_EQ(0.0f, unit.getParameter(1));
    EXPECT_EQ(2u, unit.applied.size());

    unit.setParameter(0, 0.9f);
    unit.stop();
    unit.start(host.hub());
    EXPECT_EQ(0.9f, unit.getParameter(0));
}

TEST_F(InternalPluginTest, ProgramNameChangesAreAnnouncedOnlyWhileStarted) {
    struct Listener {
        std::vector<LocalEvents::ProgramName> heard;
        void onProgramNameChanged(const void*, const LocalEvents::ProgramName& p) { heard.push_back(p); }
    } listener;
    host.hub()->programNameChanged += Poco::delegate(&listener, &Listener::onProgramNameChanged);

    RecordingUnit unit(&registry, "u1");
    EXPECT_EQ("Default", unit.getProgramName());
    unit.setProgramName("Before");
    unit.start(host.hub());
    unit.setProgramName("Warm Pad");
    EXPECT_EQ("Warm Pad", unit.getProgramName());
    // One announcement for two changes: the name set before the start is not sent, neither at that
    // moment nor later by the start. The message carries the uid first, then the new name.
    ASSERT_EQ(1u, listener.heard.size());
    EXPECT_EQ("u1", listener.heard[0].get<0>());
    EXPECT_EQ("Warm Pad", listener.heard[0].get<1>());
    // The listener is a local object and the hub outlives it, so it must unsubscribe before the
    // test ends.
    host.hub()->programNameChanged -= Poco::delegate(&listener, &Listener::onProgramNameChanged);
}

TEST_F(InternalPluginTest, DestroyingAStartedUnitLeavesHubAndRegistry) {
    auto* unit = new RecordingUnit(&registry, "u1");
    unit->start(host.hub());
    EXPECT_EQ(unit, registry.find("u1"));
    unit->release();
    EXPECT_EQ(nullptr, registry.find("u1"));
    host.setSampleRate(96000.0f);  // would reach a deleted unit if it were still subscribed
}

// --- State ------------------------------------------------------------------------

TEST_F(InternalPluginTest, StateOfAFreshUnit) {
    RecordingUnit unit(&registry, "20240101120000");
    unit.start(host.hub());
    picojson::value state;
    unit.getState(state);
    // The text is compared as a whole, so key order, tabs and the eight decimals of the parameters
    // are part of the check. The keys come sorted because a picojson object is a std::map. The
    // instance name of a fresh unit is its uid.
    EXPECT_EQ("{\n"
              "\t\"bypassed\":false,\n"
              "\t\"instanceName\":\"20240101120000\",\n"
              "\t\"parameters\":[0.00000000,0.00000000],\n"
              "\t\"path\":\"@Recording\",\n"
              "\t\"pluginName\":\"Recording\",\n"
              "\t\"programName\":\"Default\",\n"
              "\t\"uid\":\"20240101120000\"\n"
              "}",
              Json::serialize(state));

    // The program state has no uid; the text form of Serializable gives the same
    // object as the value form.
    picojson::value program;
    unit.getProgramState(program, false);
    EXPECT_FALSE(Json::has(program, "uid"));
    EXPECT_EQ(Json::serialize(state), unit.getState());
}

TEST_F(InternalPluginTest, SetStateNeedsAStringUid) {
    RecordingUnit unit(&registry, "u1");
    unit.start(host.hub());
    unit.setProgramName("Kept");
    unit.setBypass(true);
    unit.setInstanceName("Mine");

    // The uid is missing, a number, null, inside an array, or there is no object at all. In each
    // case the three values set above survive, so the uid is checked before anything is loaded.
    for (const char* refused : {R"({"programName":"New"})", R"({"uid":7,"programName":"New"})",
                                R"({"uid":null,"programName":"New"})", R"(["uid","u1"])", R"("u1")"}) {
        EXPECT_FALSE(unit.setState(parse(refused))) << refused;
        EXPECT_EQ("Kept", unit.getProgramName());
        EXPECT_TRUE(unit.isBypassed());
        EXPECT_EQ("Mine", unit.getInstanceName());
    }

    // Loading is not a merge: a key that is missing falls back to its default. Bypass goes from
    // true to false and the instance name from Mine to the uid.
    EXPECT_TRUE(unit.setState(parse(R"({"uid":"u1","programName":"New"})")));
    EXPECT_EQ("New", unit.getProgramName());
    EXPECT_FALSE(unit.isBypassed());
    EXPECT_EQ("u1", unit.getInstanceName());

    // Another uid re-registers the unit under it.
    EXPECT_TRUE(unit.setState(parse(R"({"uid":"u9"})")));
    EXPECT_EQ("u9", unit.getUID());
    EXPECT_EQ(nullptr, registry.find("u1"));
    EXPECT_EQ(&unit, registry.find("u9"));
    EXPECT_EQ("Default", unit.getProgramName());
}

TEST_F(InternalPluginTest, ParameterListsSetNumbersHoweverSpeltAndDefaults) {
    struct Case {
        const char* parameters;
        float p0, p1;
    };
    // Parameter 0 is bipolar (default 0.5); both start at 0.1 and 0.2.
    for (const Case& c : std::vector<Case>{
             {"[1, 0]", 1.0f, 0.0f},                // a number however it is spelt
             {"[1e0, 5E-1]", 1.0f, 0.5f},           //
             {"[1.0, 0.0]", 1.0f, 0.0f},            //
             {"[\"-\", 0.25]", 0.5f, 0.25f},        // "-": the default
             {"[0.3]", 0.3f, 0.2f},                 // a short list
             {"[0.3, 0.4, 0.5, 0.6]", 0.3f, 0.4f},  // a long list
             {"[true, null]", 0.1f, 0.2f},
             {"[\"x\", [0.5]]", 0.1f, 0.2f},
             {"[{\"v\":0.5}, \"--\"]", 0.1f, 0.2f},
             {"[1, 0.5]", 1.0f, 0.5f},
             {"[1.0e300, -1.0e300]", 1.0f, 0.0f},  // out of 0..1: the nearer end
             {"[1.5, -0.25]", 1.0f, 0.0f},
         }) {
        SCOPED_TRACE(c.parameters);
        RecordingUnit unit(&registry, "u1", Kind{"@R", "R", 2, {true, false}});
        unit.start(host.hub());
        // These values differ from the defaults 0.5 and 0, so the results tell an entry that was
        // skipped (0.1 and 0.2 stay) from one that asked for the default.
        unit.setParameter(0, 0.1f);
        unit.setParameter(1, 0.2f);
        // The load succeeds for every list here: an entry of the wrong kind or a missing one
        // leaves its parameter as it was, surplus entries are ignored, and out-of-range numbers
        // are clamped.
        EXPECT_TRUE(unit.setState(parse(std::string(R"({"uid":"u1","parameters":)") + c.parameters + "}")));
        EXPECT_FLOAT_EQ(c.p0, unit.getParameter(0));
        EXPECT_FLOAT_EQ(c.p1, unit.getParameter(1));
    }
}

TEST_F(InternalPluginTest, KeysOfTheWrongTypeCountAsMissingAndTheRestLoads) {
    struct Case {
        const char* state;
        const char* programName;
        bool bypassed;
        const char* instanceName;
        float p0;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"uid":"u1","programName":5,"bypassed":true,"instanceName":"Lead","parameters":[0.5]})", "Default",
              true, "Lead", 0.5f},
             {R"({"uid":"u1","programName":"P","bypassed":"yes","instanceName":"Lead","parameters":[0.5]})", "P",
              false, "Lead", 0.5f},
             {R"({"uid":"u1","programName":"P","bypassed":1,"instanceName":["Lead"],"parameters":[0.5]})", "P", false,
              "u1", 0.5f},
             {R"({"uid":"u1","programName":"P","bypassed":true,"instanceName":"Lead","parameters":{"0":0.5}})", "P",
              true, "Lead", 0.1f},
             {R"({"uid":"u1","programName":null,"bypassed":null,"instanceName":7,"parameters":"0.5"})", "Default",
              false, "u1", 0.1f},
         }) {
        SCOPED_TRACE(c.state);
        RecordingUnit unit(&registry, "u1");
        unit.start(host.hub());
        unit.setParameter(0, 0.1f);
        // Bypass starts as the opposite of what is expected, so a load that left it untouched
        // would fail the case, also where a wrong type has to count as false.
        unit.setBypass(!c.bypassed);
        EXPECT_TRUE(unit.setState(parse(c.state)));
        EXPECT_EQ(c.programName, unit.getProgramName());
        EXPECT_EQ(c.bypassed, unit.isBypassed());
        EXPECT_EQ(c.instanceName, unit.getInstanceName());
        EXPECT_FLOAT_EQ(c.p0, unit.getParameter(0));
    }
}

TEST_F(InternalPluginTest, ProgramStateFromText) {
    RecordingUnit unit(&registry, "u1");
    unit.start(host.hub());
    unit.setProgramName("Kept");

    // Empty text is refused without a parse error being reported, unlike the broken text that
    // follows.
    EXPECT_FALSE(unit.setProgramState(std::string()));
    EXPECT_TRUE(unit.parseErrors.empty());

    EXPECT_FALSE(unit.setProgramState(std::string("{\"programName\":\"A\",\n\"bypassed\":tru }")));
    ASSERT_EQ(1u, unit.parseErrors.size());
    EXPECT_EQ(0u, unit.parseErrors[0].rfind("syntax error at line 2 near: ", 0)) << unit.parseErrors[0];
    EXPECT_EQ("Kept", unit.getProgramName());

    // No uid needed for a program.
    EXPECT_TRUE(unit.setProgramState(std::string(R"({"programName":"A","parameters":[0.25]})")));
    EXPECT_EQ("A", unit.getProgramName());
    EXPECT_EQ(0.25f, unit.getParameter(0));
    EXPECT_FALSE(unit.setProgramState(std::string("[1.0]")));
}

TEST_F(InternalPluginTest, LoadingAStateAsksForOneEditorRefresh) {
    RecordingUnit unit(&registry, "u1");
    unit.start(host.hub());
    EXPECT_TRUE(unit.setState(parse(R"({"uid":"u1"})")));
    // The refresh does not run inside setState. It stays pending until the clock moves on, and
    // however many values the load touches, one refresh follows.
    EXPECT_TRUE(unit.isRefreshPending());
    clock.advance(200);
    EXPECT_EQ(1, unit.refreshes);
}

// --- Editor -----------------------------------------------------------------------

int liveViews = 0;

// Constructor and destructor keep liveViews equal to the number of these views alive, which lets
// the test see both leaks and early deletion.
class CountedView : public VSTGUI::CView {
public:
    CountedView() : CView(VSTGUI::CRect(0, 0, 100, 50)) { ++liveViews; }
    ~CountedView() override { --liveViews; }
};

VSTGUI::CView* makeCountedView() { return new CountedView(); }

TEST_F(InternalPluginTest, EditorViewIsAttachedMovedAndClosed) {
    liveViews = 0;
    RecordingUnit unit(&registry, "u1");
    unit.start(host.hub());
    // Neither container is put into a frame, so the test holds them itself and gives them up with
    // forget() further down.
    auto* first = new VSTGUI::CViewContainer(VSTGUI::CRect(0, 0, 400, 300));
    auto* second = new VSTGUI::CViewContainer(VSTGUI::CRect(0, 0, 400, 300));

    EXPECT_FALSE(unit.attachEditor(first));  // the kind has no editor
    EXPECT_EQ(nullptr, unit.getEditorView());

    unit.makeEditor = &makeCountedView;
    // A null parent is refused before the editor is made, as the count of 0 shows.
    EXPECT_FALSE(unit.attachEditor(nullptr));
    EXPECT_EQ(0, liveViews);
    EXPECT_TRUE(unit.attachEditor(first));
    VSTGUI::CView* view = unit.getEditorView();
    EXPECT_EQ(1, liveViews);
    EXPECT_EQ(first, view->getParentView());

    // Attached again elsewhere: the same view moves, nothing is made or deleted.
    EXPECT_TRUE(unit.attachEditor(second));
    EXPECT_EQ(view, unit.getEditorView());
    EXPECT_EQ(0u, first->getNbViews());
    EXPECT_EQ(second, view->getParentView());
    EXPECT_EQ(1, liveViews);

    // A parameter change with an editor asks for a throttled refresh.
    unit.setParameter(0, 0.4f);
    clock.advance(200);
    EXPECT_EQ(1, unit.refreshes);

    // Closing takes the view out of its container and deletes it, while the container lives on
    // empty.
    unit.closeEditor();
    EXPECT_EQ(nullptr, unit.getEditorView());
    EXPECT_EQ(0, liveViews);
    EXPECT_EQ(0u, second->getNbViews());

    // A view deleted with its container is forgotten.
    EXPECT_TRUE(unit.attachEditor(first));
    first->forget();
    EXPECT_EQ(nullptr, unit.getEditorView());
    EXPECT_EQ(0, liveViews);
    unit.closeEditor();  // nothing left to close
    second->forget();

    // Without an editor, parameter changes ask for no refresh.
    unit.setParameter(0, 0.6f);
    EXPECT_FALSE(unit.isRefreshPending());
}

}  // namespace
