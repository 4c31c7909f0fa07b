// The instrument's own MIDI road: host messages and the MIDI players'
// scheduled events reach the instrument's modules at the frame they belong
// to, transformed, swallowed and scheduled across blocks, whatever the
// control rate splits the blocks into.

#include "InstrumentFixture.h"

#include "src/products/vykEngine/PluginFactory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace InstrumentTests;
using TestDoubles::Message;
using TestDoubles::TestMidiPlayer;

namespace {

// An instrument effect that writes down every message the instrument hands
// its effects, at the frame the instrument had rendered to when it did:
// instrument effects render each piece of a segment, and messages reach
// them between pieces, so that frame is where the layers heard it.
class MidiRecorder : public EngineTest::TestEffect<MidiRecorder> {
public:
    static inline const Vyk::VykPluginInfo _pluginInfo{"@TestMidiRecorder", "Test MIDI recorder", "Tests",
                                                       Vyk::VykPluginInfo::kAllowsLevelLayer};
    static constexpr float kDefaultAmount = 0.0f;
    static float apply(float x, float) { return x; }
    using TestEffect::TestEffect;

    void render(float** inputs, float** outputs, int offset, int frames) override {
        TestEffect::render(inputs, outputs, offset, frames);
        position = offset + frames;
        ++pieces;
    }
    void handleEvent(char* data) override {
        heard.push_back(Message{blockStart + position, static_cast<unsigned char>(data[0]),
                                static_cast<unsigned char>(data[1]), static_cast<unsigned char>(data[2])});
        TestEffect::handleEvent(data);
    }

    std::vector<Message> heard;
    long blockStart = 0;
    int position = 0;
    int pieces = 0;  // the pieces the instrument rendered
};

class MidiRoadTest : public InstrumentTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        InstrumentTest::SetUp();
        MidiRecorder::registerClass();
        writeDescription(",\"compatibleTemplateVersions\":[\"1\"],\"controlRate\":" + std::to_string(GetParam()));
        instrument = make();
        ASSERT_TRUE(load(*instrument, preset("", ",\"fxs\":{\"a\":[" + module("@TestMidiRecorder", "rec") + "]}")));
        recorder = dynamic_cast<MidiRecorder*>(instrument->getPluginsRegistry()->find("rec"));
        ASSERT_NE(recorder, nullptr);
    }
    TestMidiPlayer* add() { return dynamic_cast<TestMidiPlayer*>(instrument->addMidiPlayer(TestMidiPlayer::kTag)); }
    // One block of host messages through the instrument's processMix.
    void play(int frames, const std::vector<Message>& messages = {}) {
        std::vector<Midi> midi;
        for (const Message& m : messages) midi.push_back({static_cast<int>(m.frame), m.status, m.data1, m.data2});
        recorder->position = 0;
        render(*instrument, frames, midi, frames);
        recorder->blockStart += frames;
    }
    const std::vector<Message>& heard() const { return recorder->heard; }
    // A block of `frames` with `sent` is cut into as many pieces as one
    // without it, and every message is heard.
    void expectNoCut(int frames, const std::vector<Message>& sent) {
        play(frames);
        const int plain = recorder->pieces;
        recorder->pieces = 0;
        play(frames, sent);
        EXPECT_EQ(recorder->pieces, plain);
        ASSERT_EQ(heard().size(), sent.size());
    }

    Vyk::VykInstrument* instrument = nullptr;
    MidiRecorder* recorder = nullptr;
};

}  // namespace

// Control rates that split the blocks differently.
INSTANTIATE_TEST_SUITE_P(ControlRates, MidiRoadTest, ::testing::Values(128, 64, 100));

TEST_P(MidiRoadTest, WithoutPlayersMessagesPassAtTheirFrame) {
    play(256, {{17, 0x90, 60, 100}, {17, 0xB0, 1, 5}, {200, 0x80, 60, 0}});
    const std::vector<Message> expected = {{17, 0x90, 60, 100}, {17, 0xB0, 1, 5}, {200, 0x80, 60, 0}};
    EXPECT_EQ(heard(), expected);
}

TEST_P(MidiRoadTest, PlayersTransformSwallowAndScheduleAtTheRightFrameAcrossBlocks) {
    TestMidiPlayer* echo = add();
    TestMidiPlayer* filter = add();
    ASSERT_TRUE(echo && filter);
    echo->transpose = 12;
    echo->noteOffAfter = 300;  // a note-off 300 frames after each note-on
    filter->swallowController = 1;

    play(256, {{100, 0x90, 60, 100}, {120, 0xB0, 1, 64}, {130, 0xB0, 7, 64}});
    play(256);
    play(256, {{10, 0x91, 50, 90}});
    play(256);
    play(256);

    const std::vector<Message> expected = {
        {100, 0x90, 72, 100},  // transposed
        {130, 0xB0, 7, 64},    // controller 1 swallowed by the second player
        {400, 0x80, 72, 64},   // scheduled: 300 frames after its note-on, in the next block
        {522, 0x91, 62, 90},
        {822, 0x81, 62, 64},
    };
    EXPECT_EQ(heard(), expected);
    EXPECT_FALSE(echo->hasScheduledEvents());
}

TEST_P(MidiRoadTest, EventsScheduledWhileRenderingLandAtTheirFrameInOrder) {
    TestMidiPlayer* a = add();
    TestMidiPlayer* b = add();
    ASSERT_TRUE(a && b);
    // Scheduled by the voices at the first segment they render.
    a->toScheduleAtRender = {{600, 0x90, 40, 1}, {5, 0x90, 41, 1}};
    b->toScheduleAtRender = {{5, 0x90, 42, 1}, {30, 0x90, 43, 1}};
    play(512);
    play(512);
    const std::vector<Message> expected = {
        {5, 0x90, 42, 1},    // b's oldest comes first: a's oldest is later
        {30, 0x90, 43, 1},
        {600, 0x90, 40, 1},  // a's oldest, in the next block
        {600, 0x90, 41, 1},  // a's next waited behind it and is late
    };
    EXPECT_EQ(heard(), expected);
}

// Polyphonic pressure and program changes, which no module reads, cut no
// block into pieces (a host sending them every 32 frames costs what one
// sending none costs); they still reach the modules, where the piece they
// fall in starts. A MIDI player may read any message: with one, each is
// heard at its frame.
TEST_P(MidiRoadTest, MessagesNoModuleReadsCutNoBlock) {
    // Blocks of two control periods: every block is cut the same way.
    const int frames = 2 * GetParam();
    std::vector<Message> sent;
    for (int f = 16; f < frames; f += 32)
        sent.push_back({f, static_cast<unsigned char>(f % 64 == 16 ? 0xA0 : 0xC0), 60, 50});
    expectNoCut(frames, sent);
    if (HasFatalFailure()) return;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(heard()[i].status, sent[i].status) << i;
        EXPECT_LE(heard()[i].frame, frames + sent[i].frame) << i;
    }

    ASSERT_NE(add(), nullptr);
    recorder->heard.clear();
    play(frames, sent);
    std::vector<Message> atTheirFrames = sent;
    for (Message& m : atTheirFrames) m.frame += 2 * frames;
    EXPECT_EQ(heard(), atTheirFrames);
}

// Channel pressure is read by the aftertouch modulator alone: where none is
// in the instrument, a host sending it every 32 frames cuts no block (it
// reaches the modules where its piece starts), MIDI modulators that follow
// other messages (a note's number, a controller) in a layer or not; where
// one is, in a layer, in a layer's effect group or at the instrument, each
// message is heard at its frame.
TEST_P(MidiRoadTest, ChannelPressureCutsTheBlockOnlyWhereAModuleReadsIt) {
    const int frames = 2 * GetParam();
    std::vector<Message> sent;
    for (int f = 16; f < frames; f += 32) sent.push_back({f, 0xD0, static_cast<unsigned char>(f % 128), 0});
    const std::string fx = ",\"fxs\":{\"a\":[" + module("@TestMidiRecorder", "rec") + "]}";
    const std::string reader = module("nAft", "pressure");
    struct Case {
        const char* where;
        std::string state;
        bool cuts;
    };
    const std::vector<Case> cases = {
        {"nothing", preset("", fx), false},
        {"other MIDI modulators", preset(layer("l", "", module("nPos", "key") + "," + module("nCC", "wheel")), fx),
         false},
        {"layer", preset(layer("l", "", reader), fx), true},
        {"effect group",
         preset(layer("l", "", "", module("@ParallelChain", "group", ",\"fxs\":{\"a\":[]},\"mods\":[" + reader + "]")),
                fx),
         true},
        {"instrument", preset("", fx + ",\"mods\":[" + reader + "]"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_TRUE(load(*instrument, c.state));
        recorder = dynamic_cast<MidiRecorder*>(instrument->getPluginsRegistry()->find("rec"));
        ASSERT_NE(recorder, nullptr);
        ASSERT_EQ(instrument->getPluginsRegistry()->find("pressure") != nullptr, c.cuts);
        if (!c.cuts) {
            expectNoCut(frames, sent);
            continue;
        }
        play(frames, sent);
        std::vector<Message> atTheirFrames = sent;
        for (Message& m : atTheirFrames) m.frame += recorder->blockStart - frames;
        EXPECT_EQ(heard(), atTheirFrames);
    }
}

// Whether a message cuts the block is asked once per status byte a block,
// however many the host sends: the question walks every module stack.
TEST_P(MidiRoadTest, WhetherAMessageCutsIsAskedOncePerStatusAndBlock) {
    const int frames = 4 * GetParam();
    std::vector<Message> sent;
    for (int f = 3; f < frames; f += 8) {
        sent.push_back({f, 0xD0, 64, 0});
        sent.push_back({f, 0xA0, 60, 64});
        sent.push_back({f, 0xD1, 64, 0});
    }
    const std::uint64_t before = instrument->messageVerdictsAsked();
    play(frames, sent);
    play(frames, sent);
    EXPECT_EQ(heard().size(), 2 * sent.size());
    EXPECT_EQ(instrument->messageVerdictsAsked() - before, 6u);
}
