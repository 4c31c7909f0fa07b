// The internal synth: notes, bend, sustain and silencing routed from MIDI
// (and from direct calls) to its voice manager with sample accuracy, the voice
// provider face, the ownership of the voice manager, and what a synth without
// one does. Sound is judged on rendered buffers of test voices.
#include "src/vstkit/InternalSynth.h"

#include "src/vstkit/VoiceManager.h"
#include "support/AllocationCounter.h"
#include "support/AudioAnalysis.h"
#include "support/TestPluginHost.h"
#include "support/TestVoice.h"
#include "support/UiThreadFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Corvane;
using TestSupport::TestVoice;

namespace {

const float kHalf = 64.0f / 127.0f;  // the level of velocity 64 (constant test voices)
const double kRate = 48000.0;

// An unchecked cast, valid because the managers in these tests hold TestVoice objects throughout.
TestVoice* asTest(IVoice* voice) { return static_cast<TestVoice*>(voice); }

// Counts the note-ons it is asked for, and those with a parent voice.
class PolyManager : public VoiceManager<TestVoice> {
public:
    using VoiceManager<TestVoice>::VoiceManager;
    // Counts the request before passing it on, so a note that finds no free voice is counted as
    // well.
    IVoice* noteOn(unsigned char note, char velocity, unsigned char channel, IVoice* parentVoice) override {
        ++noteOns;
        if (parentVoice) ++noteOnsWithParent;
        return VoiceManager<TestVoice>::noteOn(note, velocity, channel, parentVoice);
    }
    int noteOns = 0;
    int noteOnsWithParent = 0;
};

// Steals the voice that started first.
class StealingManager : public VoiceManager<TestVoice> {
public:
    using VoiceManager<TestVoice>::VoiceManager;
    // The smallest startStamp wins, whatever note is asked for. With nothing playing the loop does
    // not run and the result is null, so no voice is stolen.
    IVoice* stealVoice(unsigned char, unsigned char, unsigned char) override {
        IVoice* oldest = nullptr;
        for (int i = 0; i < playing.count(); ++i)
            if (!oldest || playing[i]->startStamp < oldest->startStamp) oldest = playing[i];
        return oldest;
    }
};

using Mono = VoiceManagerWithMonoMode<TestVoice>;

enum class ManagerKind { Poly, Stealing, Mono };

// The tests fill this by position: {Poly, 8, Constant, 0, 64} means 8 voices, no release and a
// control tick each 64 frames. Reordering the fields would change those tests, in some cases
// without a compile error.
struct SynthConfig {
    ManagerKind kind = ManagerKind::Poly;
    unsigned long capacity = 8;
    TestVoice::Wave wave = TestVoice::Wave::Constant;
    int releaseFrames = 0;
    int controlRate = 0;
    // Mono managers: 1 plays monophonically.
    long long polyphony = 1;
};

// A synth of test voices (two outputs) whose voice manager is one of the
// kinds above.
class TestSynth : public InternalSynth {
public:
    // Constructing makes no voice manager. getVoiceManager() stays null until install() is called,
    // which the test of the synth without one relies on.
    TestSynth(InternalPluginRegistry* registry, const std::string& uid, SynthConfig config = SynthConfig())
        : InternalSynth(registry, uid), config(config) {}

    std::string getPath() const override { return "@TestSynth"; }
    std::string getName() const override { return "Test Synth"; }
    int getNumInputs() const override { return 0; }
    int getNumOutputs() const override { return 2; }
    int getNumParameters() const override { return 1; }
    std::string getParameterName(int) const override { return "Level"; }
    void applyParameter(int, float) override {}
    // Rate changes are not passed to the voices; they get their fixed rate when the voice manager
    // is created.
    void updateSampleRate(float) override {}
    void updateBlockSize(int) override {}
    int getControlRate() const override { return config.controlRate; }

    // Each branch keeps the concrete type long enough to run initVoices, and for the mono manager
    // to set its polyphony. Only then does the shared loop give the voices their waveform, release
    // length and rate. The caller takes over the returned manager, which install() hands to the
    // synth.
    IVoiceManager* createVoiceManager() override {
        ++managersCreated;
        IVoiceManager* manager = nullptr;
        switch (config.kind) {
            case ManagerKind::Poly: {
                auto* m = new PolyManager(getNumOutputs(), config.capacity);
                m->initVoices(this);
                manager = m;
                break;
            }
            case ManagerKind::Stealing: {
                auto* m = new StealingManager(getNumOutputs(), config.capacity);
                m->initVoices(this);
                manager = m;
                break;
            }
            case ManagerKind::Mono: {
                auto* m = new Mono(getNumOutputs(), config.capacity);
                m->initVoices(this);
                m->polyphony = config.polyphony;
                manager = m;
                break;
            }
        }
        TestVoice::forEach(*manager, [&](TestVoice& v) {
            v.wave = config.wave;
            v.releaseFrames = config.releaseFrames;
            v.sampleRate = kRate;
        });
        return manager;
    }

    // Builds and installs the voice manager, as the module base does when it
    // starts.
    void install() { setVoiceManager(createVoiceManager()); }
    using InternalSynth::setVoiceManager;

    // Valid only for a synth configured with ManagerKind::Mono, as the cast is not checked.
    Mono* mono() { return static_cast<Mono*>(getVoiceManager()); }

    SynthConfig config;
    int managersCreated = 0;
};

// --- MIDI scores rendered through block processing

struct Event {
    // Counted from the start of the score; BlockedScore turns it into a frame within a block.
    int frame;
    unsigned char status, data1, data2;
};
// The channel, 0 to 15, goes into the low four bits of the status byte, so a note-on for channel 1
// has status 0x91.
Event on(int frame, unsigned char note, unsigned char velocity, int channel = 0) {
    return {frame, static_cast<unsigned char>(0x90 | channel), note, velocity};
}
Event off(int frame, unsigned char note, int channel = 0) {
    return {frame, static_cast<unsigned char>(0x80 | channel), note, 0};
}
Event cc(int frame, unsigned char controller, unsigned char value, int channel = 0) {
    return {frame, static_cast<unsigned char>(0xB0 | channel), controller, value};
}
// A 14-bit bend is sent as two 7-bit halves, low half first: 0x3FFF becomes 0x7F and 0x7F, and the
// centre 0x2000 becomes 0x00 and 0x40.
Event bendTo(int frame, int value14, int channel = 0) {
    return {frame, static_cast<unsigned char>(0xE0 | channel), static_cast<unsigned char>(value14 & 0x7F),
            static_cast<unsigned char>(value14 >> 7)};
}

// Host-like event lists: the score cut into blocks, each event at its frame
// within its block. Built up front, so playing them allocates nothing.
class BlockedScore {
public:
    BlockedScore(const std::vector<Event>& score, int frames, int block) : frames(frames), block(block) {
        // Rounds up so that a shorter last block is counted: 600 frames in blocks of 256 make 3
        // blocks.
        const int blocks = (frames + block - 1) / block;
        events.resize(static_cast<size_t>(blocks));
        pointers.resize(static_cast<size_t>(blocks));
        for (const Event& e : score) {
            // An event at frame 306 with blocks of 256 goes to block 1 at frame 50. Events beyond
            // the last block are dropped. Within a block they keep the order of the score, so
            // scores are written by rising frame.
            const size_t b = static_cast<size_t>(e.frame / block);
            if (b >= events.size()) continue;
            events[b].emplace_back();
            IMidiEventsGenerator::initVstMidiEvent(&events[b].back(), e.status, e.data1, e.data2, 0,
                                                   e.frame - static_cast<int>(b) * block);
        }
        // A second pass, because the addresses of the events are final only once no vector of
        // events grows any more. The sources in turn refer to the pointer lists, so none of these
        // vectors may change afterwards.
        for (size_t b = 0; b < events.size(); ++b) {
            for (VstMidiEvent& e : events[b]) pointers[b].push_back(reinterpret_cast<VstEvent*>(&e));
            sources.emplace_back(pointers[b].data(), static_cast<int>(pointers[b].size()), false);
        }
    }

    // Block processing of the whole score into two channels.
    void play(InternalSynth& synth, std::vector<float>& left, std::vector<float>& right) {
        for (size_t b = 0; b < sources.size(); ++b) {
            const int start = static_cast<int>(b) * block;
            // The last block takes what is left: of 600 frames the blocks get 256, 256 and 88.
            // Both buffers must hold at least the full number of frames.
            const int n = std::min(block, frames - start);
            float* channels[2] = {left.data() + start, right.data() + start};
            synth.processReplacing(sources[b], nullptr, channels, n);
        }
    }

private:
    int frames, block;
    std::vector<std::vector<VstMidiEvent>> events;
    std::vector<std::vector<VstEvent*>> pointers;
    std::vector<MidiEventsSource> sources;
};

struct Rendered {
    std::vector<float> left, right;
};

// Frames count from 0 again in each call, but the synth carries on where it was: held voices,
// pedals, fades and the tick countdown continue from the previous call. Several tests use this to
// play one phrase in parts.
Rendered play(InternalSynth& synth, const std::vector<Event>& score, int frames, int block = 256) {
    Rendered out;
    out.left.assign(static_cast<size_t>(frames), -7.0f);  // render replaces whatever was there
    out.right.assign(static_cast<size_t>(frames), -7.0f);
    BlockedScore blocked(score, frames, block);
    blocked.play(synth, out.left, out.right);
    return out;
}

// Expects `x` to equal `level(i)` at every frame of [from, to).
void expectLevels(const std::vector<float>& x, int from, int to, const std::function<float(int)>& level,
                  const char* what) {
    // The first wrong frame ends this helper, not the calling test, so one fault does not print
    // thousands of lines while later checks still run.
    for (int i = from; i < to; ++i) ASSERT_NEAR(x[static_cast<size_t>(i)], level(i), 1e-6f) << what << ", frame " << i;
}
void expectLevel(const std::vector<float>& x, int from, int to, float level, const char* what) {
    expectLevels(x, from, to, [level](int) { return level; }, what);
}

class InternalSynthTest : public TestSupport::UiThreadTest {
protected:
    std::unique_ptr<TestSynth> makeSynth(SynthConfig config = SynthConfig()) {
        // The running number gives each synth of a test its own uid in the shared registry. The
        // start comes before the voice manager is installed, so the synth is already attached to
        // the host by then.
        auto synth = std::make_unique<TestSynth>(&registry, "s" + std::to_string(++made), config);
        synth->start(host.hub());
        synth->install();
        return synth;
    }

    InternalPluginRegistry registry;
    TestSupport::TestPluginHost host{48000.0f, 256};
    int made = 0;
};

// --- without a voice manager

TEST_F(InternalSynthTest, WithoutVoiceManagerEveryOperationDoesNothing) {
    TestSynth synth(&registry, "s1");
    synth.start(host.hub());
    ASSERT_EQ(synth.getVoiceManager(), nullptr);
    // A voice without an owner. It serves as a parent that records what it is told and is not
    // played itself.
    TestVoice parent(nullptr);

    EXPECT_EQ(synth.allocateVoice(), nullptr);
    EXPECT_EQ(synth.startVoice(60, 100, 0, &parent), nullptr);
    synth.stopVoice(&parent);
    synth.noteOn(0, 60, 100);
    synth.noteOff(0, 60, 0);
    synth.allNotesOff(-1);
    synth.bend(0, 0.7f);
    synth.sustainPedal(0, true);
    synth.shutup(true);
    // With no manager to replace, this does not create one either, as the count of 0 below
    // confirms.
    synth.recreateVoiceManager();
    EXPECT_EQ(synth.getVoiceManager(), nullptr);
    EXPECT_EQ(synth.managersCreated, 0);

    // The fill shows whether anything was written: even render, which otherwise replaces the
    // buffer, has to leave 0.25 in place.
    std::vector<float> left(64, 0.25f), right(64, 0.25f);
    float* channels[2] = {left.data(), right.data()};
    synth.render(nullptr, channels, 0, 64);
    synth.renderMix(nullptr, channels, 0, 64);
    Rendered out = play(synth, {on(0, 60, 100), cc(3, 64, 127), bendTo(5, 0), off(9, 60)}, 64);
    EXPECT_EQ(left, std::vector<float>(64, 0.25f));
    EXPECT_EQ(out.left, std::vector<float>(64, -7.0f)) << "the buffers are left as they were";
    EXPECT_EQ(parent.noteOffCalls, 0);
}

// --- the voice manager

TEST_F(InternalSynthTest, OwnsItsVoiceManagerAndItsVoices) {
    auto synth = makeSynth({ManagerKind::Poly, 4});
    IVoiceManager* first = synth->getVoiceManager();
    ASSERT_NE(first, nullptr);
    bool firstVoiceDeleted = false;
    TestVoice::forEach(*first, [&](TestVoice& v) {
        EXPECT_EQ(v.owner, synth.get());
        EXPECT_EQ(v.getVoiceManager(), first);
    });
    asTest(first->getPoolVoice(0))->deletedFlag = &firstVoiceDeleted;

    // A held voice played for a parent ends when the manager is replaced.
    TestVoice parent(nullptr);
    IVoice* child = synth->startVoice(60, 100, 0, &parent);
    ASSERT_NE(child, nullptr);
    // The held child is ended first, which tells its parent, and then deleted with the old
    // manager. After this line child may be compared as an address but not dereferenced.
    synth->recreateVoiceManager();
    EXPECT_EQ(parent.lastChildDonePlaying, child);
    EXPECT_TRUE(firstVoiceDeleted);
    EXPECT_EQ(synth->managersCreated, 2);
    ASSERT_NE(synth->getVoiceManager(), nullptr);
    EXPECT_EQ(synth->getVoiceManager()->getNumPlayingVoices(), 0);
    EXPECT_EQ(synth->getVoiceManager()->pool.freeCount(), 4u);

    bool secondVoiceDeleted = false;
    TestVoice::forEach(*synth->getVoiceManager(), [&](TestVoice& v) { v.deletedFlag = &secondVoiceDeleted; });
    synth.reset();
    EXPECT_TRUE(secondVoiceDeleted) << "the synth deletes its manager and the voices with it";
}

TEST_F(InternalSynthTest, AddsNothingToThePluginState) {
    auto synth = makeSynth();
    picojson::value state;
    synth->getState(state);
    ASSERT_TRUE(state.is<picojson::object>());
    std::set<std::string> keys;
    for (const auto& member : state.get<picojson::object>()) keys.insert(member.first);
    // These are the same keys that a plain unit saves, so voices and held notes are not part of
    // the state.
    EXPECT_EQ(keys, (std::set<std::string>{"bypassed", "instanceName", "parameters", "path", "pluginName",
                                           "programName", "uid"}));
    EXPECT_TRUE(synth->setState(state));
}

// --- MIDI through block processing

TEST_F(InternalSynthTest, MidiNotesStartAndEndVoicesAtTheirFrames) {
    // Control ticks every 64 frames split the block as well; notes fall
    // between ticks and across block boundaries.
    auto synth = makeSynth({ManagerKind::Poly, 8, TestVoice::Wave::Constant, 0, 64});

    // In blocks of 256, frame 306 is frame 50 of the second block, 511 is that block's last frame
    // and 512 the first of the third. The event at 306 is a note-off for note 64 on channel 0.
    Rendered out = play(*synth,
                        {on(10, 60, 127), on(100, 64, 64), off(180, 60), off(306, 64, 0), on(511, 67, 127),
                         on(512, 67, 64, 1)},
                        600);
    // A constant voice puts out velocity / 127, so the level tells which notes sound: 127 gives 1,
    // 64 gives about 0.504, and both together about 1.504.
    expectLevel(out.left, 0, 10, 0.0f, "before the first note");
    expectLevel(out.left, 10, 100, 1.0f, "note 60");
    expectLevel(out.left, 100, 180, 1.0f + kHalf, "notes 60 and 64");
    expectLevel(out.left, 180, 306, kHalf, "note 64 alone, across the block boundary");
    expectLevel(out.left, 306, 511, 0.0f, "both released");
    expectLevel(out.left, 511, 512, 1.0f, "a note on the last frame of a block");
    expectLevel(out.left, 512, 600, 1.0f + kHalf, "and one on the first frame of the next");
    EXPECT_EQ(out.left, out.right);

    auto* manager = static_cast<PolyManager*>(synth->getVoiceManager());
    EXPECT_EQ(manager->noteOns, 4);
    EXPECT_EQ(manager->noteOnsWithParent, 0) << "a note from MIDI has no parent voice";
    // The two voices left both play note 67, on channels 0 and 1; the later one comes second in
    // the list.
    ASSERT_EQ(manager->getNumPlayingVoices(), 2);
    EXPECT_EQ(manager->getPlayingVoice(1)->channel, 1);
}

TEST_F(InternalSynthTest, MidiNotesSoundAtTheirPitch) {
    struct Case {
        unsigned char note;
        int channel;
        double hz;
    } cases[] = {{45, 0, 110.0}, {60, 9, 261.626}, {69, 0, 440.0}, {81, 15, 880.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.note));
        auto synth = makeSynth({ManagerKind::Poly, 8, TestVoice::Wave::Sine});
        Rendered out = play(*synth, {on(100, c.note, 127, c.channel)}, 9600);
        // The frames before the note must be silent, which pins its start to frame 100.
        EXPECT_EQ(TestSupport::peak(TestSupport::slice(out.left, 0, 100)), 0.0f);
        EXPECT_NEAR(TestSupport::zeroCrossingFrequency(TestSupport::slice(out.left, 100, 9500), kRate), c.hz,
                    c.hz * 1e-3);
        EXPECT_NEAR(TestSupport::peak(out.left), 1.0f, 1e-3f);
    }
}

TEST_F(InternalSynthTest, NoteBeyondTheVoicesIsStolenOrDropped) {
    // Two voices; the third note either takes the oldest voice (60) or is
    // dropped. The note-off of a note that no longer sounds does nothing.
    const std::vector<Event> score = {on(0, 60, 127), on(10, 62, 64), on(20, 64, 32), off(30, 60), off(40, 64)};
    const float k32 = 32.0f / 127.0f;
    {
        SCOPED_TRACE("without stealing");
        auto synth = makeSynth({ManagerKind::Poly, 2});
        Rendered out = play(*synth, score, 64);
        expectLevel(out.left, 0, 10, 1.0f, "60");
        expectLevel(out.left, 10, 30, 1.0f + kHalf, "60 and 62; 64 is dropped");
        expectLevel(out.left, 30, 64, kHalf, "62");
    }
    {
        SCOPED_TRACE("stealing the oldest voice");
        auto synth = makeSynth({ManagerKind::Stealing, 2});
        // At frame 20 note 64 takes over 60's voice, so the level becomes 64/127 + 32/127, about
        // 0.756. The note-off for 60 at frame 30 finds no such note, and 64 sounds on to frame 40.
        Rendered out = play(*synth, score, 64);
        expectLevel(out.left, 0, 10, 1.0f, "60");
        expectLevel(out.left, 10, 20, 1.0f + kHalf, "60 and 62");
        expectLevel(out.left, 20, 40, kHalf + k32, "64 sounds in 60's voice");
        expectLevel(out.left, 40, 64, kHalf, "62");
        EXPECT_EQ(synth->getVoiceManager()->getNumPlayingVoices(), 1);
    }
}

TEST_F(InternalSynthTest, VelocityZero) {
    auto synth = makeSynth({ManagerKind::Poly, 4, TestVoice::Wave::Constant, 16});

    // From MIDI a note-on with velocity 0 is a note-off: it ends the held
    // note and starts nothing.
    Rendered out = play(*synth, {on(0, 60, 127), on(10, 60, 0)}, 64);
    expectLevels(out.left, 0, 10, [](int) { return 1.0f; }, "held");
    // The release runs over 16 frames, starting at full level: frame 10 gives 16/16, frame 25
    // gives 1/16, and from frame 26 on there is silence.
    expectLevels(out.left, 10, 26, [](int i) { return (26 - i) / 16.0f; }, "its release");
    expectLevel(out.left, 26, 64, 0.0f, "ended");
    EXPECT_EQ(synth->getVoiceManager()->getNumPlayingVoices(), 0);

    // Called directly with velocity 0 (or below, through the provider face),
    // a voice starts in its release, silent, and ends after it.
    synth->noteOn(2, 61, 0);
    TestVoice* provided = asTest(synth->startVoice(62, -9, 3, nullptr));
    ASSERT_EQ(synth->getVoiceManager()->getNumPlayingVoices(), 2);
    ASSERT_NE(provided, nullptr);
    // The sign is dropped: velocity -9 becomes a note-off with velocity 9.
    EXPECT_EQ(provided->lastNoteOffVelocity, 9);
    for (int i = 0; i < 2; ++i) {
        TestVoice* v = asTest(synth->getVoiceManager()->getPlayingVoice(static_cast<size_t>(i)));
        EXPECT_FALSE(v->noteIsOn);
        EXPECT_EQ(v->noteOnCalls, v == provided ? 0 : 1) << "the reused voice played 60 before";
        EXPECT_EQ(v->startedCalls, v == provided ? 1 : 2);
    }
    // Rendering with no events lets the 16-frame releases run out, after which both voices have
    // left the playing list.
    out = play(*synth, {}, 64);
    EXPECT_EQ(TestSupport::peak(out.left), 0.0f);
    EXPECT_EQ(synth->getVoiceManager()->getNumPlayingVoices(), 0);
}

TEST_F(InternalSynthTest, SustainPedalHoldsTheNoteOffsOfItsChannel) {
    auto synth = makeSynth();
    // The pedal of channel 0 goes down at 10, so the note-off at 20 is held back. The second pedal
    // message at 25, still down, does not release it; the one with value 0 at 100 does. Channel 1
    // has no pedal down and its note ends at 30.
    Rendered out = play(*synth,
                        {on(0, 60, 127), on(0, 60, 64, 1), cc(10, 64, 127), off(20, 60), cc(25, 64, 100),
                         off(30, 60, 1), cc(100, 64, 0), on(110, 62, 127), off(120, 62)},
                        128);
    expectLevel(out.left, 0, 30, 1.0f + kHalf, "both held");
    expectLevel(out.left, 30, 100, 1.0f, "channel 0 held by its pedal, channel 1 released");
    expectLevel(out.left, 100, 110, 0.0f, "pedal up: the held note-off applies");
    expectLevel(out.left, 110, 120, 1.0f, "with the pedal up a note-off acts at once");
    expectLevel(out.left, 120, 128, 0.0f, "");

    // The same through the direct call.
    synth->noteOn(0, 64, 127);
    synth->sustainPedal(0, true);
    synth->noteOff(0, 64, 0);
    // The note-off came with velocity 0 and is recorded here as 1, so do not read this field as
    // the plain velocity.
    EXPECT_EQ(synth->getVoiceManager()->getPlayingVoice(0)->sustainedNoteOffVelocity, 1);
    synth->sustainPedal(0, false);
    // The voice is still in the playing list although its note is off, because nothing has been
    // rendered since.
    EXPECT_FALSE(synth->getVoiceManager()->getPlayingVoice(0)->noteIsOn);
}

TEST_F(InternalSynthTest, MonoModeBringsTheParkedNoteBackWithAFadeIn) {
    auto synth = makeSynth({ManagerKind::Mono, 4});
    // 62 fades 60 out over 128 samples; 60's voice is then parked.
    Rendered out = play(*synth, {on(0, 60, 127), on(200, 62, 64)}, 600);
    expectLevel(out.left, 0, 200, 1.0f, "60");
    // 62 starts at once at its full level while 60 steps down by 1/128 a frame, beginning with the
    // first frame: 127/128 at frame 200, and 0 at frame 327.
    expectLevels(out.left, 200, 328, [](int i) { return 1.0f - (i - 199) / 128.0f + kHalf; }, "60 fading out");
    expectLevel(out.left, 328, 600, kHalf, "62 alone");
    Mono* manager = synth->mono();
    // Note 60 is still held, so its voice is kept aside with its note instead of going back to the
    // pool.
    ASSERT_EQ(manager->parkedVoices.size(), 1u);
    TestVoice* v60 = asTest(manager->parkedVoices.front());
    EXPECT_EQ(v60->note, 60);
    EXPECT_EQ(manager->monoVoice->note, 62);

    // Releasing 62 restarts 60's voice with a 128-sample fade-in.
    out = play(*synth, {off(44, 62)}, 400);
    expectLevel(out.left, 0, 44, kHalf, "62 still");
    // The fade-in mirrors the fade-out: 1/128 at frame 44 and full level at frame 171.
    expectLevels(out.left, 44, 172, [](int i) { return (i - 43) / 128.0f; }, "60 fading in");
    expectLevel(out.left, 172, 400, 1.0f, "60");
    EXPECT_TRUE(manager->parkedVoices.empty());
    EXPECT_EQ(manager->monoVoice, v60);
    EXPECT_EQ(v60->startedCalls, 2);
    EXPECT_EQ(manager->getNumPlayingVoices(), 1);

    // Releasing 60 at last ends it.
    out = play(*synth, {off(0, 60)}, 16);
    EXPECT_EQ(TestSupport::peak(out.left), 0.0f);
    EXPECT_EQ(manager->pool.freeCount(), 4u);
}

TEST_F(InternalSynthTest, BendAndAllNotesOffReachTheVoicesOfTheirChannel) {
    auto synth = makeSynth();
    // 0x3FFF is the highest 14-bit bend and reaches the voices as +1.
    play(*synth, {on(0, 60, 100, 0), on(0, 64, 100, 1), on(0, 67, 100, 1), bendTo(4, 0x3FFF, 1)}, 8);
    IVoiceManager* manager = synth->getVoiceManager();
    ASSERT_EQ(manager->getNumPlayingVoices(), 3);
    TestVoice* ch0 = nullptr;
    std::vector<TestVoice*> ch1;
    // Sorts the voices by channel, so the checks do not depend on the order of the playing list.
    for (int i = 0; i < 3; ++i) {
        TestVoice* v = asTest(manager->getPlayingVoice(static_cast<size_t>(i)));
        if (v->channel == 0)
            ch0 = v;
        else
            ch1.push_back(v);
    }
    ASSERT_TRUE(ch0 && ch1.size() == 2);
    EXPECT_EQ(ch0->bendCalls, 0);
    for (TestVoice* v : ch1) EXPECT_EQ(v->lastBend, 1.0f);

    // With no release these voices end during the block. The pointers stay usable, because an
    // ended voice goes back to the manager's pool and is not deleted.
    play(*synth, {cc(0, 123, 0, 1)}, 8);  // all notes off on channel 1
    for (TestVoice* v : ch1) {
        EXPECT_EQ(v->lastNoteOffVelocity, 127);
        EXPECT_EQ(v->lastNoteOffChannel, 1);
    }
    EXPECT_TRUE(ch0->noteIsOn);

    synth->allNotesOff(-1);  // every channel
    EXPECT_FALSE(ch0->noteIsOn);
    // The voice is handed the -1 itself and not its own channel.
    EXPECT_EQ(ch0->lastNoteOffChannel, -1);
    EXPECT_EQ(ch0->lastNoteOffVelocity, 127);
}

TEST_F(InternalSynthTest, ShutupSilencesAtOnceOrFadesWhereTheManagerCan) {
    struct Case {
        const char* what;
        ManagerKind kind;
        bool fade;
        bool fades;
    } cases[] = {{"poly", ManagerKind::Poly, false, false},
                 {"poly, asked to fade", ManagerKind::Poly, true, false},
                 {"layer-like", ManagerKind::Mono, false, false},
                 {"layer-like, asked to fade", ManagerKind::Mono, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SynthConfig config{c.kind, 8};
        // Lets both notes sound together in the mono manager as well; the poly manager does not
        // use this field.
        config.polyphony = 8;
        auto synth = makeSynth(config);
        play(*synth, {on(0, 60, 127), on(0, 64, 127)}, 16);
        synth->shutup(c.fade);
        Rendered out = play(*synth, {}, 256);
        if (c.fades) {
            // Two voices at level 1 fade together over 128 frames, starting below full level:
            // about 1.984 at frame 0 and 0 at frame 127.
            expectLevels(out.left, 0, 128, [](int i) { return 2.0f * (1.0f - (i + 1) / 128.0f); }, "fading");
            expectLevel(out.left, 128, 256, 0.0f, "faded");
        } else {
            EXPECT_EQ(TestSupport::peak(out.left), 0.0f);
        }
        EXPECT_EQ(synth->getVoiceManager()->getNumPlayingVoices(), 0);
    }
}

TEST_F(InternalSynthTest, AllSoundOffStopsAtOnceWhereAllNotesOffReleases) {
    struct Case {
        // In MIDI, controller 123 is all notes off and 120 is all sound off.
        unsigned char controller;
        bool soundingAfterAQuickFade;
    } cases[] = {{123, true}, {120, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.controller));
        SynthConfig config{ManagerKind::Mono, 8};
        config.polyphony = 8;
        // At 48000 frames the release is far longer than the 1024 rendered, so a note that was
        // merely released is still loud at the end.
        config.releaseFrames = 48000;
        auto synth = makeSynth(config);
        play(*synth, {on(0, 60, 127), on(0, 64, 127)}, 16);
        Rendered out = play(*synth, {cc(0, c.controller, 0)}, 1024);
        EXPECT_GT(TestSupport::peak(out.left), 0.5f) << "sounding when the message comes";
        // The quick fade takes 128 frames, so from frame 129 on any sound left comes from a normal
        // release.
        const float after = TestSupport::peak(std::vector<float>(out.left.begin() + 129, out.left.end()));
        if (c.soundingAfterAQuickFade)
            EXPECT_GT(after, 0.5f) << "the notes ring through their release";
        else
            EXPECT_EQ(after, 0.0f) << "silent once the quick fade is over";
    }
}

// --- the voice provider face

TEST_F(InternalSynthTest, StopVoiceReleasesTheNoteAndChannelItWasStartedWith) {
    auto synth = makeSynth();
    // The calls go through the interface, as they would from a module that knows the synth only as
    // a voice provider.
    IVoiceProvider& provider = *synth;
    TestVoice parent(nullptr);
    // The other two voices each differ from this one in a single respect, channel or note, so a
    // stop that matched on one of them alone would also release a neighbour.
    TestVoice* target = asTest(provider.startVoice(60, 100, 2, &parent));
    TestVoice* otherChannel = asTest(provider.startVoice(60, 100, 3, nullptr));
    TestVoice* otherNote = asTest(provider.startVoice(61, 100, 2, nullptr));
    ASSERT_TRUE(target && otherChannel && otherNote);
    EXPECT_EQ(target->parentVoice, &parent);

    provider.stopVoice(target);
    EXPECT_FALSE(target->noteIsOn);
    EXPECT_EQ(target->lastNoteOffChannel, 2);
    EXPECT_EQ(target->lastNoteOffVelocity, 0);
    EXPECT_TRUE(otherChannel->noteIsOn);
    EXPECT_TRUE(otherNote->noteIsOn);

    provider.stopVoice(nullptr);  // a voice the module could not give
    // The voice ends while it is rendered, not in stopVoice. Only then does it tell its parent and
    // leave the playing list, where the other two remain.
    play(*synth, {}, 8);
    EXPECT_EQ(parent.lastChildDonePlaying, target) << "the ended voice tells its parent";
    EXPECT_EQ(synth->getVoiceManager()->getNumPlayingVoices(), 2);
}

TEST_F(InternalSynthTest, AllocateVoiceTakesThePoolsLastFreeVoiceWithoutStartingIt) {
    auto synth = makeSynth({ManagerKind::Poly, 3});
    IVoiceManager* manager = synth->getVoiceManager();
    for (size_t free = 3; free > 0; --free) {
        // The free voice with the highest index goes first: with 3 free that is pool voice 2, then
        // 1, then 0.
        IVoice* expected = manager->getPoolVoice(free - 1);
        IVoice* voice = synth->allocateVoice();
        EXPECT_EQ(voice, expected);
        EXPECT_EQ(manager->pool.freeCount(), free - 1);
        EXPECT_EQ(asTest(voice)->startedCalls, 0);
    }
    EXPECT_EQ(synth->allocateVoice(), nullptr);
    // An allocated voice has left the pool without entering the playing list, so it is counted in
    // neither.
    EXPECT_EQ(manager->getNumPlayingVoices(), 0);
    EXPECT_EQ(synth->startVoice(60, 100, 0, nullptr), nullptr) << "every voice is out of the pool";
}

// --- the audio path

TEST_F(InternalSynthTest, PlayingThroughBlockProcessingAllocatesNothing) {
    auto synth = makeSynth({ManagerKind::Poly, 96, TestVoice::Wave::Sine, 32, 64});
    std::vector<Event> score;
    for (int i = 0; i < 400; ++i) {
        const int frame = i * 20;
        score.push_back(on(frame, static_cast<unsigned char>(30 + i % 70), 100, i % 3));
        // (i + 40) % 70 is the note started 30 steps earlier, and since 30 is a multiple of 3 the
        // channel matches too. From step 30 on each note-off thus meets a real note, which keeps
        // about 30 notes held besides those on a pedal.
        score.push_back(off(frame + 5, static_cast<unsigned char>(30 + (i + 40) % 70), i % 3));
        // Down and up messages for one channel lie 48 steps apart: channel 0 goes down at step 0
        // and up at step 48. Note-offs pile up behind the pedal in between.
        if (i % 16 == 0) score.push_back(cc(frame + 7, 64, i % 32 == 0 ? 127 : 0, i % 3));
        if (i % 9 == 0) score.push_back(bendTo(frame + 9, (i * 97) % 16384, i % 3));
    }
    score.push_back(cc(7990, 123, 0, 1));
    const int frames = 8192;
    BlockedScore blocked(score, frames, 256);
    std::vector<float> left(frames), right(frames);

    // The score, its sources and the buffers exist by now, so what is counted is the playing
    // itself and the two direct calls after it.
    TestSupport::ScopedAllocationCounter allocations;
    blocked.play(*synth, left, right);
    synth->shutup(true);
    synth->allNotesOff(-1);
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_TRUE(TestSupport::allFinite(left));
    // One voice at velocity 100 reaches at most about 0.79, so a peak above 1 proves that several
    // sounded at once and that the count of 0 was not taken on an idle synth.
    EXPECT_GT(TestSupport::peak(left), 1.0f);
}

}  // namespace
