// The render callback: time info from the transport, MIDI packets in and
// out, the master bypass, channels the component has no room for, and
// instances without a parameters object.
#include "WrapperFixture.h"

#include "support/AllocationCounter.h"

#include <cmath>
#include <cstring>

using namespace AaxWrapperTest;

namespace {

// These tests set up a fake plug-in (`probe`) through `AaxProbe::settings()`, make an instance,
// render blocks and then compare the outputs, the posted packets and what the probe recorded.
// Where a test changes the settings, it does so before calling `instance()`, and that order must
// be kept when adding a test.
class WrapperRenderTest : public WrapperTest {
protected:
    // Renders one block of `frames` with inputs of 0.5 and outputs prefilled
    // with a value the block must replace.
    void render(AaxHost::Instance& i, int frames = 64, const std::vector<AAX_CMidiPacket>& midi = {}) {
        in = std::make_unique<Buffers>(i.component().inputChannels(), frames, 0.5f);
        // No test expects -7, so a sample the wrapper leaves untouched fails the later comparison.
        // A silenced channel has therefore really been written with zeros.
        out = std::make_unique<Buffers>(i.component().outputChannels(), frames, -7.0f);
        i.render(in->pointers, out->pointers, frames, midi);
    }
    // Asks for the time as the plug-in would, through the host callback with the probe's own
    // AEffect. The callback answers with an integer that carries the pointer, hence the cast.
    VstTimeInfo* timeInfo() {
        return reinterpret_cast<VstTimeInfo*>(audioMaster(probe->getAeffect(), audioMasterGetTime, 0, 0, nullptr, 0));
    }
    // Kept after `render` returns so that a test can inspect the samples. Each call replaces both,
    // so a reference into `out->data` does not outlive the next block.
    std::unique_ptr<Buffers> in, out;
};

// Compares exactly, without a tolerance, so use it only with values a float holds exactly, such as
// 0.5 or 3/8. An empty channel passes.
bool all(const std::vector<float>& channel, float value) {
    for (float v : channel)
        if (v != value) return false;
    return true;
}

}  // namespace

TEST_F(WrapperRenderTest, TimeInfoFollowsTheTransport) {
    auto made = instance();
    struct Case {
        bool playing, looping;
        int64_t tick, loopStart, loopEnd;
        double ppq, cycleStart, cycleEnd;
        VstInt32 flags;
    };
    // A quarter note is 960000 ticks, so tick 480000 must read as 0.5 and a loop end of 4 * 960000
    // as 4.0. Against the stopped case's 14080, playing adds 2 to the flags (14082) and looping
    // adds another 4 (14086).
    const Case cases[] = {
        {true, false, 2 * 960000, 0, 0, 2.0, 0.0, 0.0, 14082},
        {false, false, 480000, 0, 0, 0.5, 0.0, 0.0, 14080},
        {true, true, 960000, 960000, 4 * 960000, 1.0, 1.0, 4.0, 14086},
    };
    for (const Case& c : cases) {
        made->transport.playing = c.playing;
        made->transport.looping = c.looping;
        made->transport.tick = c.tick;
        made->transport.loopStartTick = c.loopStart;
        made->transport.loopEndTick = c.loopEnd;
        made->transport.tempo = 96.0;
        made->transport.numerator = 7;
        made->transport.denominator = 8;
        made->transport.sample = 123456;
        made->clock = 987654321;
        render(*made);
        const VstTimeInfo* t = timeInfo();
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(c.ppq, t->ppqPos);
        EXPECT_EQ(c.cycleStart, t->cycleStartPos);
        EXPECT_EQ(c.cycleEnd, t->cycleEndPos);
        EXPECT_EQ(c.flags, t->flags);
        EXPECT_EQ(96.0, t->tempo);
        EXPECT_EQ(7, t->timeSigNumerator);
        EXPECT_EQ(8, t->timeSigDenominator);
        EXPECT_EQ(123456.0, t->samplePos);
        EXPECT_EQ(48000.0, t->sampleRate);
        EXPECT_EQ(987654321.0, t->nanoSeconds);
    }
}

TEST_F(WrapperRenderTest, PacketsBecomeEventsInOneCall) {
    auto made = instance();
    // The block has 64 frames, so the packet stamped 500 lies past its end and must be moved to
    // frame 63. The second packet brings just two bytes and is the one marked immediate, which
    // must show up as the realtime flag.
    render(*made, 64,
           {packet(0, {0x90, 60, 100}), packet(17, {0xC1, 5}, true), packet(63, {0xB0, 7, 99}),
            packet(500, {0x80, 60, 0})});
    ASSERT_EQ(1u, probe->eventBlocks.size());
    const auto& events = probe->eventBlocks[0];
    ASSERT_EQ(4u, events.size());
    EXPECT_EQ(0, events[0].deltaFrames);
    // The event's bytes are `char`, which is signed on common platforms. Without the cast, 0x90
    // would be compared as 144 with -112 and fail.
    EXPECT_EQ(char(0x90), events[0].midiData[0]);
    EXPECT_EQ(60, events[0].midiData[1]);
    EXPECT_EQ(100, events[0].midiData[2]);
    EXPECT_EQ(0, events[0].flags);
    EXPECT_EQ(kVstMidiType, events[1].type);
    EXPECT_EQ(VstInt32(sizeof(VstMidiEvent)), events[1].byteSize);
    EXPECT_EQ(17, events[1].deltaFrames);
    EXPECT_EQ(kVstMidiEventIsRealtime, events[1].flags);
    EXPECT_EQ(5, events[1].midiData[1]);
    EXPECT_EQ(0, events[1].midiData[2]) << "only the packet's bytes are copied";
    EXPECT_EQ(63, events[2].deltaFrames);
    EXPECT_EQ(63, events[3].deltaFrames) << "a packet stamped past the block plays at its last frame";

    render(*made, 64);
    EXPECT_EQ(1u, probe->eventBlocks.size()) << "no packets, no call";
}

TEST_F(WrapperRenderTest, ManyPacketsArriveInOneCallUpToTheMostABlockTakes) {
    auto made = instance();
    auto* wrapper = dynamic_cast<VST2AAX_Parameters*>(made->parameters());
    ASSERT_NE(nullptr, wrapper);
    // Made for the most a block takes from the start: the render thread
    // never has to grow it.
    EXPECT_EQ(kVST2AAX_MaxMidiEvents, wrapper->midiEventCapacity());
    std::vector<AAX_CMidiPacket> packets;
    // The time stamps wrap every 64 packets, so packet 64 is stamped 0 after packet 63 was stamped
    // 63. Since the notes are later expected in the order i % 128, this also holds the wrapper to
    // arrival order: sorting by time would put note 64 second.
    for (int i = 0; i < 600; ++i) packets.push_back(packet(uint32_t(i % 64), {0x90, uint8_t(i % 128), 1}));
    render(*made, 64, packets);
    ASSERT_EQ(1u, probe->eventBlocks.size());
    ASSERT_EQ(600u, probe->eventBlocks[0].size());
    for (int i = 0; i < 600; ++i) EXPECT_EQ(i % 128, probe->eventBlocks[0][size_t(i)].midiData[1]);
    EXPECT_EQ(kVST2AAX_MaxMidiEvents, wrapper->midiEventCapacity());
    EXPECT_EQ(0u, wrapper->droppedIncoming.load());

    // Beyond the most the block takes, the rest is dropped and counted.
    packets.assign(size_t(kVST2AAX_MaxMidiEvents) + 10, packet(0, {0xB0, 1, 2}));
    render(*made, 64, packets);
    ASSERT_EQ(2u, probe->eventBlocks.size());
    EXPECT_EQ(size_t(kVST2AAX_MaxMidiEvents), probe->eventBlocks[1].size());
    EXPECT_EQ(10u, wrapper->droppedIncoming.load());
}

TEST_F(WrapperRenderTest, BypassWithoutPluginSupportCopiesAndSilences) {
    AaxProbe::settings().inputs = 2;
    AaxProbe::settings().outputs = 4;
    auto made = instance();
    ASSERT_EQ(4, made->component().outputChannels());
    render(*made);
    EXPECT_EQ(1, probe->processCalls);
    // Channel 2 has no input to carry, which leaves the probe's own 3/8. This shows the plug-in's
    // signal is there before the bypass replaces it.
    EXPECT_TRUE(all(out->data[2], 3.0f / 8.0f));

    made->setParameter("MasterBypassID", 1.0);
    render(*made);
    EXPECT_EQ(1, probe->processCalls) << "processReplacing is not called";
    // In bypass the two inputs go straight to the first two outputs, and the outputs without a
    // matching input are cleared.
    EXPECT_TRUE(all(out->data[0], 0.5f));
    EXPECT_TRUE(all(out->data[1], 0.5f));
    EXPECT_TRUE(all(out->data[2], 0.0f));
    EXPECT_TRUE(all(out->data[3], 0.0f));
    EXPECT_TRUE(probe->bypassCalls.empty());

    made->setParameter("MasterBypassID", 0.0);
    render(*made);
    EXPECT_EQ(2, probe->processCalls);
}

TEST_F(WrapperRenderTest, APluginThatBypassesItselfHearsOfEachChangeOnce) {
    AaxProbe::settings().canBypass = true;
    auto made = instance();
    // Bypass starts off, so the leading 0 is no change. The repeated values are not passed on
    // either, which leaves three calls: on at the second state, off at the fifth and on at the
    // last.
    const double states[] = {0, 1, 1, 1, 0, 0, 1};
    for (double s : states) {
        made->setParameter("MasterBypassID", s);
        render(*made);
    }
    EXPECT_EQ((std::vector<bool>{true, false, true}), probe->bypassCalls);
    EXPECT_EQ(7, probe->processCalls) << "the plug-in processes while it bypasses";
}

TEST_F(WrapperRenderTest, OutgoingMessagesLeaveWithTheirOwnLength) {
    struct Case {
        std::vector<unsigned char> bytes;
        uint32_t length;
    };
    // The length follows from the status byte, not from the three bytes each event holds: 0xC2
    // leaves with two bytes and 0xF8 with one.
    const Case cases[] = {{{0x90, 60, 100}, 3}, {{0x80, 60, 0}, 3},  {{0xB3, 7, 1}, 3}, {{0xE0, 0, 64}, 3},
                          {{0xC2, 9, 0}, 2},    {{0xD0, 70, 0}, 2},  {{0xF1, 3, 0}, 2}, {{0xF2, 1, 2}, 3},
                          {{0xF8, 0, 0}, 1},    {{0xFE, 0, 0}, 1}};
    std::vector<VstMidiEvent> sends;
    for (size_t i = 0; i < std::size(cases); ++i) {
        VstMidiEvent e{};
        e.type = kVstMidiType;
        e.byteSize = sizeof e;
        // The index doubles as the time stamp and, by being odd or even, as the immediate flag, so
        // a swapped or lost packet shows in the checks below.
        e.deltaFrames = VstInt32(i);
        e.flags = i % 2 ? kVstMidiEventIsRealtime : 0;
        for (size_t b = 0; b < 3; ++b) e.midiData[b] = char(cases[i].bytes[b]);
        sends.push_back(e);
    }
    AaxProbe::settings().sends = sends;
    auto made = instance();
    render(*made);
    ASSERT_EQ(std::size(cases), made->posted().size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const AAX_CMidiPacket& p = made->posted()[i];
        EXPECT_EQ(cases[i].length, p.mLength) << "status " << int(cases[i].bytes[0]);
        EXPECT_EQ(uint32_t(i), p.mTimestamp);
        EXPECT_EQ(i % 2 == 1, p.mIsImmediate);
        for (uint32_t b = 0; b < p.mLength; ++b) EXPECT_EQ(cases[i].bytes[b], p.mData[b]);
    }
    render(*made);
    // `posted()` keeps the packets of both blocks: ten from each make twenty. Packets left over in
    // the queue would be posted again and raise the count.
    EXPECT_EQ(2 * std::size(cases), made->posted().size()) << "the queue is emptied every block";
}

TEST_F(WrapperRenderTest, OutgoingEventsBeyondTheQueueAreDroppedAndCounted) {
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.midiData[0] = char(0x90);
    AaxProbe::settings().sends.assign(size_t(kVST2AAX_OutgoingCapacity) + 5, e);
    auto made = instance();
    render(*made);
    EXPECT_EQ(size_t(kVST2AAX_OutgoingCapacity), made->posted().size());
    EXPECT_EQ(5u, dynamic_cast<VST2AAX_Parameters*>(made->parameters())->droppedOutgoing.load());
}

TEST_F(WrapperRenderTest, ChannelsTheComponentHasNoRoomForGoToScratch) {
    // Three outputs: a stereo component without auxiliary stems; the mono
    // flag adds a mono component of one channel. Both render whole, and
    // nothing is written past the host's buffers (the sanitizer build
    // watches).
    AaxProbe::settings().outputs = 3;
    AaxProbe::settings().canMono = true;
    for (size_t component : {0u, 1u}) {
        auto made = instance(component);
        render(*made);
        // Component 0 is the mono one and component 1 the stereo one, so two or one of the
        // plug-in's three outputs have no host buffer.
        ASSERT_EQ(component == 0 ? 1 : 2, made->component().outputChannels());
        EXPECT_TRUE(all(out->data[0], 0.5f + 1.0f / 8.0f));
    }
}

TEST_F(WrapperRenderTest, OutputsWithoutAnInstanceAreSilenced) {
    auto made = instance();
    made->clearParametersField();
    render(*made);
    EXPECT_EQ(0, probe->processCalls);
    for (const auto& channel : out->data) EXPECT_TRUE(all(channel, 0.0f));
}

TEST_F(WrapperRenderTest, BlocksLongerThanThePluginWasToldAreSilenced) {
    auto made = instance();
    render(*made, kVST2AAX_BlockSize + 1);
    EXPECT_EQ(0, probe->processCalls);
    for (const auto& channel : out->data) EXPECT_TRUE(all(channel, 0.0f));
    // The limit itself is still allowed, and a refused block does not stop the next one from
    // rendering.
    render(*made, kVST2AAX_BlockSize);
    EXPECT_EQ(1, probe->processCalls);
}

TEST_F(WrapperRenderTest, SteadyRenderingAllocatesNothing) {
    AaxProbe::settings().recording = false;
    auto made = instance();
    Buffers input(2, 256, 0.25f), output(2, 256);
    // Counted from the first block of each size: a block that brings more
    // packets than any before allocates nothing either, up to the most a
    // block takes and beyond (the rest dropped and counted). The test host
    // copies the packets it hands over: a block too long for the plug-in,
    // which the wrapper silences before it reads any packet, makes its room
    // first.
    const size_t most = size_t(kVST2AAX_MaxMidiEvents);
    Buffers longInput(2, kVST2AAX_BlockSize + 1), longOutput(2, kVST2AAX_BlockSize + 1);
    for (const size_t count : {size_t(0), size_t(512), size_t(600), most, most + 100}) {
        SCOPED_TRACE(count);
        std::vector<AAX_CMidiPacket> packets;
        for (size_t i = 0; i < count; ++i) packets.push_back(packet(uint32_t(i % 256), {0x90, uint8_t(i % 128), 64}));
        made->render(longInput.pointers, longOutput.pointers, kVST2AAX_BlockSize + 1, packets);
        made->render(input.pointers, output.pointers, 256, {});
        TestSupport::ScopedAllocationCounter allocations;
        // Calls the instance directly because the fixture's `render` makes new buffers for each
        // block, which would be counted. The packets are likewise built before the counter starts.
        for (int block = 0; block < 8; ++block) made->render(input.pointers, output.pointers, 256, packets);
        EXPECT_EQ(0u, allocations.count());
        // Without packets the probe gets no event call, so its last count would be that of an
        // earlier block; the empty round compares 0 with 0 instead.
        EXPECT_EQ(VstInt32(std::min(count, most)), count ? probe->lastEventCount : 0);
    }
    auto* wrapper = dynamic_cast<VST2AAX_Parameters*>(made->parameters());
    ASSERT_NE(nullptr, wrapper);
    // Only the last round goes over the limit, by 100 packets in each of its eight counted blocks.
    // The overlong block with the same packets adds nothing, as it is silenced before they are
    // read.
    EXPECT_EQ(8u * 100u, wrapper->droppedIncoming.load());
}

TEST_F(WrapperRenderTest, APluginThatGrewChannelsIsSilencedNotOverrun) {
    auto made = instance();
    // The probe's shape grows first and the host is told afterwards, while the component keeps the
    // channels it was made with. The wrapper must then leave the plug-in uncalled and clear the
    // outputs.
    probe->setNumOutputs(6);
    probe->shape.outputs = 6;
    audioMaster(probe->getAeffect(), audioMasterIOChanged, 0, 0, nullptr, 0.0f);
    render(*made);
    EXPECT_EQ(0, probe->processCalls);
    for (const auto& channel : out->data) EXPECT_TRUE(all(channel, 0.0f));
}
