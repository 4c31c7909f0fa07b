// Voices and voice managers: allocation from the pool, dropping and stealing,
// velocity 0, sustain, all-notes-off, rendering and retiring, the fades, the
// polyphony limit, immediate stealing and mono mode with parked voices.
#include "src/vstkit/VoiceManager.h"

#include "support/AllocationCounter.h"
#include "support/AudioAnalysis.h"
#include "support/TestVoice.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Corvane;
using TestSupport::TestVoice;

namespace {

const float kHalf = 64.0f / 127.0f;  // the level of velocity 64

// Two channels of rendered audio.
struct Rendered {
    std::vector<float> left, right;
};

// Renders `frames` samples through the manager's render (clearing first).
Rendered render(IVoiceManager& manager, int frames) {
    Rendered out;
    out.left.assign(static_cast<size_t>(frames), 0.0f);
    out.right.assign(static_cast<size_t>(frames), 0.0f);
    float* channels[2] = {out.left.data(), out.right.data()};
    manager.render(nullptr, channels, 0, frames);
    return out;
}

// The cast is unchecked, so it holds only for managers whose voices are TestVoice objects. A null
// from a dropped note stays null.
TestVoice* asTest(IVoice* voice) { return static_cast<TestVoice*>(voice); }

// Builds a manager whose voices share one behaviour. With releaseFrames at 0 a released voice ends
// at the next render without sounding again; tests that need released voices to stay around pass a
// large number instead.
template <class Manager>
std::unique_ptr<Manager> makeManager(unsigned long capacity, int outputs = 2, int voiceOutputs = 2,
                                     TestVoice::Wave wave = TestVoice::Wave::Constant, int releaseFrames = 0) {
    auto manager = std::make_unique<Manager>(outputs, capacity);
    // The voices have to exist before forEach() can visit and configure them.
    manager->initVoices(nullptr);
    TestVoice::forEach(*manager, [&](TestVoice& v) {
        v.outputs = voiceOutputs;
        v.wave = wave;
        v.releaseFrames = releaseFrames;
    });
    return manager;
}

using Poly = VoiceManager<TestVoice>;
using Mono = VoiceManagerWithMonoMode<TestVoice>;

// The layer's manager: fades released voices at once from 16 playing.
class LayerLikeManager : public VoiceManagerWithMonoMode<TestVoice> {
public:
    using VoiceManagerWithMonoMode<TestVoice>::VoiceManagerWithMonoMode;
    int thresholdForStealingImmediately() const override { return 16; }
};

// Steals the voice that started first, and remembers what it was asked.
class StealingManager : public VoiceManager<TestVoice> {
public:
    using VoiceManager<TestVoice>::VoiceManager;
    // Picks the playing voice with the smallest startStamp, which is the one started first, since
    // stamps grow with each event. With nothing playing it returns null. The arguments are kept as
    // ints in the order note, velocity, channel.
    IVoice* stealVoice(unsigned char note, unsigned char velocity, unsigned char channel) override {
        asked = {note, velocity, channel};
        IVoice* oldest = nullptr;
        for (int i = 0; i < playing.count(); ++i)
            if (!oldest || playing[i]->startStamp < oldest->startStamp) oldest = playing[i];
        return oldest;
    }
    std::vector<int> asked;
};

// Records what an observable publishes.
class CountObserver : public Observer<int> {
public:
    // Copies the number out, so the list stays valid whatever happens to the published value
    // afterwards.
    void observableChanged(Observable<int>*, const int* value) override { counts.push_back(*value); }
    void observableDeleted(Observable<int>*) override { deleted = true; }
    std::vector<int> counts;
    bool deleted = false;
};

}  // namespace

// --- voices on their own

TEST(VoiceTest, StartAndNoteOffTakeTheManagersEventNumbers) {
    auto manager = makeManager<Poly>(4);
    TestVoice* a = asTest(manager->noteOn(60, 100, 3, nullptr));
    ASSERT_NE(a, nullptr);
    // Note-ons and note-offs draw from one counter: the two starts take 1 and 2, the note-off
    // takes 3, and the direct started() call below takes 4. Stamps of both kinds can therefore be
    // compared by age.
    EXPECT_EQ(a->startStamp, 1);
    EXPECT_TRUE(a->noteIsOn);
    EXPECT_EQ(a->note, 60);
    EXPECT_EQ(a->velocity, 100);
    EXPECT_EQ(a->channel, 3);

    TestVoice* b = asTest(manager->noteOn(64, 90, 3, nullptr));
    EXPECT_EQ(b->startStamp, 2);
    manager->noteOff(60, 10, 3);
    EXPECT_FALSE(a->noteIsOn);
    EXPECT_EQ(a->noteOffStamp, 3);
    EXPECT_EQ(a->lastNoteOffVelocity, 10);
    EXPECT_EQ(manager->eventCounter, 3);
    EXPECT_TRUE(b->noteIsOn);

    // A stop request is cleared by the next start.
    a->stopRequested = true;
    a->started();
    EXPECT_FALSE(a->stopRequested);
    EXPECT_EQ(a->startStamp, 4);
}

TEST(VoiceTest, FadesStepOncePerSample) {
    TestVoice v(nullptr);
    // A fade over 4 samples moves the gain by 1/4, and getFadeout() steps before it returns, so
    // the first value is 0.75 and not 1.
    v.startFadeout(4);
    std::vector<float> gains;
    for (int i = 0; i < 4; ++i) gains.push_back(v.getFadeout());
    EXPECT_EQ(gains, (std::vector<float>{0.75f, 0.5f, 0.25f, 0.0f}));
    EXPECT_FALSE(v.isFadeoutDone()) << "gain 0 is the last sample of the fade, not past it";
    EXPECT_TRUE(v.isFadingOut());
    // This fifth call is the one that carries the fade past its end. Whoever renders a voice has
    // to ask for one sample more than the fade is long before isFadeoutDone() turns true.
    EXPECT_EQ(v.getFadeout(), 0.0f);
    EXPECT_TRUE(v.isFadeoutDone());
    EXPECT_FALSE(v.isFadingOut());

    // The fade-in starts from silence even though a finished fade-out came before it. Its first
    // sample is already 0.25, and after reaching 1 the gain stays there.
    v.startFadein(4);
    EXPECT_TRUE(v.isFadingIn());
    gains.clear();
    for (int i = 0; i < 5; ++i) gains.push_back(v.getFadeout());
    EXPECT_EQ(gains, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f, 1.0f}));
    EXPECT_FALSE(v.isFadingIn());

    // started() ends any fade; a fade of no frames ends after one sample.
    v.startFadeout(128);
    EXPECT_FLOAT_EQ(v.fadeStep, 0.0078125f);
    v.started();
    EXPECT_EQ(v.fadeGain, 1.0f);
    EXPECT_EQ(v.fadeStep, 0.0f);
    // Zero frames must not lead to a division by zero: the first sample is silent and the second
    // call completes the fade, the same two stages as a longer one.
    v.startFadeout(0);
    EXPECT_EQ(v.getFadeout(), 0.0f);
    v.getFadeout();
    EXPECT_TRUE(v.isFadeoutDone());
    v.clearFadeoutStatus();
    EXPECT_FALSE(v.isFadeoutDone());
    EXPECT_EQ(v.fadeGain, 1.0f);
}

// A child reports to its parent in two ways. donePlaying() tells the parent and also cuts the
// link; a child deleted while the link is still set reports its deletion instead.
TEST(VoiceTest, ParentHearsOfDonePlayingAndDeletion) {
    TestVoice parent(nullptr);
    TestVoice child(nullptr);
    child.parentVoice = &parent;
    child.donePlaying();
    EXPECT_EQ(parent.lastChildDonePlaying, &child);
    EXPECT_EQ(child.parentVoice, nullptr);

    auto other = std::make_unique<TestVoice>(nullptr);
    // The address is saved first because reset() clears the pointer; afterwards it serves for
    // comparison and is not dereferenced.
    IVoice* otherPtr = other.get();
    other->parentVoice = &parent;
    other.reset();
    EXPECT_EQ(parent.lastChildDeleted, otherPtr);
}

// --- allocation, dropping, stealing

TEST(VoiceManagerTest, DropsTheNoteWhenEveryVoiceIsBusyAndReusesFreedOnes) {
    auto manager = makeManager<Poly>(3);
    IVoice* voices[3];
    for (int i = 0; i < 3; ++i) voices[i] = manager->noteOn(static_cast<unsigned char>(60 + i), 127, 0, nullptr);
    // With the pool empty and no stealing, noteOn() returns null and leaves the playing set as it
    // was, so callers have to expect a null voice.
    EXPECT_EQ(manager->noteOn(70, 127, 0, nullptr), nullptr);
    EXPECT_EQ(manager->getNumPlayingVoices(), 3);
    EXPECT_EQ(manager->pool.freeCount(), 0u);

    Rendered out = render(*manager, 16);
    EXPECT_FLOAT_EQ(out.left[15], 3.0f) << "the dropped note does not sound";

    // Note 61 ends (release 0: at the next render) and its voice is free in
    // the same block.
    manager->noteOff(61, 0, 0);
    render(*manager, 16);
    EXPECT_EQ(manager->getNumPlayingVoices(), 2);
    EXPECT_EQ(manager->pool.freeCount(), 1u);
    EXPECT_EQ(asTest(voices[1])->donePlayingCalls, 1);
    // The voice that played 61 is the only free one, so the next note has to get exactly that
    // object.
    EXPECT_EQ(manager->noteOn(72, 127, 0, nullptr), voices[1]);
}

// The voices start with stamps 1 and 2. The third note finds the pool empty, stealVoice() picks
// stamp 1, and that same voice is started again for note 64.
TEST(VoiceManagerTest, StolenVoiceRestartsInPlace) {
    auto manager = makeManager<StealingManager>(2);
    IVoice* first = manager->noteOn(60, 127, 0, nullptr);
    manager->noteOn(62, 127, 0, nullptr);
    IVoice* stolen = manager->noteOn(64, 100, 5, nullptr);
    EXPECT_EQ(manager->asked, (std::vector<int>{64, 100, 5}));
    ASSERT_EQ(stolen, first);
    EXPECT_EQ(stolen->note, 64);
    EXPECT_EQ(stolen->channel, 5);
    EXPECT_EQ(asTest(stolen)->startedCalls, 2);
    EXPECT_EQ(manager->getNumPlayingVoices(), 2) << "a stolen voice is not added twice";
    EXPECT_NE(manager->getPlayingVoice(0), manager->getPlayingVoice(1));
    Rendered out = render(*manager, 8);
    // Note 62 adds 1.0 at velocity 127 and the restarted voice 100/127. Had the stolen voice been
    // listed twice, its share would count double.
    EXPECT_FLOAT_EQ(out.left[7], 1.0f + 100.0f / 127.0f);
}

TEST(VoiceManagerTest, LayerManagerFadesReleasedVoicesAtOnceFromSixteenPlaying) {
    // The release of 100000 samples keeps released voices from ending by themselves, so a voice
    // that goes away in this test went through the fade.
    auto manager = makeManager<LayerLikeManager>(96, 2, 2, TestVoice::Wave::Constant, 100000);
    // 8 held and 7 released (long release) voices, then the 16th note.
    for (int n = 0; n < 15; ++n) manager->noteOn(static_cast<unsigned char>(40 + n), 127, 0, nullptr);
    for (int n = 8; n < 15; ++n) manager->noteOff(static_cast<unsigned char>(40 + n), 0, 0);
    // Fifteen playing voices are below the threshold of 16, so the seven released ones run their
    // normal release for now.
    for (int i = 0; i < 15; ++i) EXPECT_FALSE(asTest(manager->getPlayingVoice(i))->isFadingOut());

    manager->noteOn(60, 127, 0, nullptr);
    int fading = 0;
    for (int i = 0; i < manager->getNumPlayingVoices(); ++i) {
        TestVoice* v = asTest(manager->getPlayingVoice(i));
        // A voice should be fading exactly when its key is up; the eight held notes and the new
        // one are left alone.
        EXPECT_EQ(v->isFadingOut(), !v->noteIsOn) << "note " << int(v->note);
        fading += v->isFadingOut() ? 1 : 0;
    }
    EXPECT_EQ(fading, 7);

    // The faded voices sound for 128 samples and are gone after the 129th.
    render(*manager, 128);
    EXPECT_EQ(manager->getNumPlayingVoices(), 16);
    // At the 128th sample the gain is 0 but the fade is not yet past its end. One more sample
    // finishes it, and 16 - 7 leaves nine held voices at level 1 each.
    Rendered out = render(*manager, 1);
    EXPECT_EQ(manager->getNumPlayingVoices(), 9);
    EXPECT_FLOAT_EQ(out.left[0], 9.0f);
}

// --- velocity 0, sustain, all notes off, bend, parameters

TEST(VoiceManagerTest, VelocityZeroOrBelowStartsTheVoiceReleased) {
    struct Case {
        char velocity;
        int noteOffVelocity;
    } cases[] = {{0, 0}, {-20, 20}};
    for (const Case& c : cases) {
        auto manager = makeManager<Poly>(2, 2, 2, TestVoice::Wave::Constant, 64);
        // The voice is started and released within the one call, taking stamps 1 and 2. A velocity
        // below zero passes its size on as the note-off velocity, so -20 arrives as 20.
        TestVoice* v = asTest(manager->noteOn(60, c.velocity, 2, nullptr));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->startedCalls, 1);
        EXPECT_EQ(v->noteOnCalls, 0);
        EXPECT_EQ(v->noteOffCalls, 1);
        EXPECT_EQ(v->lastNoteOffVelocity, c.noteOffVelocity);
        EXPECT_FALSE(v->noteIsOn);
        EXPECT_EQ(v->noteOffStamp, 2);
        EXPECT_EQ(manager->getNumPlayingVoices(), 1);

        // It plays its (silent) release and ends.
        Rendered out = render(*manager, 63);
        EXPECT_EQ(TestSupport::peak(out.left), 0.0f);
        EXPECT_EQ(manager->getNumPlayingVoices(), 1);
        render(*manager, 1);
        EXPECT_EQ(manager->getNumPlayingVoices(), 0);
    }
}

TEST(VoiceManagerTest, SustainPedalHoldsNoteOffsPerChannel) {
    auto manager = makeManager<Poly>(8, 2, 2, TestVoice::Wave::Constant, 32);
    TestVoice* a = asTest(manager->noteOn(60, 127, 0, nullptr));
    TestVoice* b = asTest(manager->noteOn(64, 127, 0, nullptr));
    TestVoice* other = asTest(manager->noteOn(60, 127, 1, nullptr));

    manager->sustainPedal(0, true);
    // With the pedal down the note-off is stored in the voice and not carried out. A stored
    // velocity of 0 means that nothing is waiting, which is why a real 0 is kept as 1.
    manager->noteOff(60, 0, 0);
    manager->noteOff(64, 45, 0);
    manager->noteOff(60, 0, 1);  // channel 1 has no pedal down
    EXPECT_TRUE(a->noteIsOn);
    EXPECT_EQ(a->sustainedNoteOffVelocity, 1) << "velocity 0 is recorded as 1";
    EXPECT_EQ(b->sustainedNoteOffVelocity, 45);
    EXPECT_EQ(a->noteOffCalls, 0);
    EXPECT_FALSE(other->noteIsOn);

    manager->sustainPedal(0, true);  // pressed again: nothing changes
    EXPECT_EQ(a->sustainedNoteOffVelocity, 1);
    EXPECT_EQ(a->noteOffCalls, 0);
    Rendered held = render(*manager, 64);
    // Two voices at level 1 remain. The one on channel 1 had a release of 32 samples, which was
    // over well before sample 63.
    EXPECT_FLOAT_EQ(held.left[63], 2.0f) << "the sustained notes sound on, the other one ended";

    manager->sustainPedal(0, false);
    // Lifting the pedal sends each waiting note-off with its stored velocity and then sets the
    // store back to 0, so a second lift finds nothing to send.
    EXPECT_EQ(a->noteOffCalls, 1);
    EXPECT_EQ(a->lastNoteOffVelocity, 1);
    EXPECT_EQ(b->lastNoteOffVelocity, 45);
    EXPECT_EQ(a->sustainedNoteOffVelocity, 0);
    EXPECT_FALSE(a->noteIsOn);
    manager->sustainPedal(0, false);
    EXPECT_EQ(a->noteOffCalls, 1) << "releasing twice sends nothing more";

    // Both release to silence and go back to the pool.
    Rendered tail = render(*manager, 64);
    EXPECT_GT(tail.left[0], 0.0f);
    // Of the 32 release samples the last one, index 31, is still above zero; everything after it
    // is silent.
    EXPECT_EQ(TestSupport::lastAbove(tail.left, 0.0f), 31u);
    EXPECT_EQ(manager->getNumPlayingVoices(), 0);
    EXPECT_EQ(manager->pool.freeCount(), 8u);

    // Channels without a pedal are ignored.
    manager->sustainPedal(20, true);
    manager->sustainPedal(-1, true);
    EXPECT_FALSE(manager->isSustainPedalDown(0));
}

// A note that all notes off already released is not released again by its
// key's note-off under the pedal and the pedal's release: its release runs
// on untouched.
TEST(VoiceManagerTest, ReleasedNoteIsNotHeldByThePedalNorReleasedAgain) {
    auto manager = makeManager<Poly>(4, 2, 2, TestVoice::Wave::Constant, 1000);
    TestVoice* a = asTest(manager->noteOn(60, 127, 0, nullptr));
    manager->sustainPedal(0, true);
    // All notes off goes past the pedal: the voice is released right here although the pedal is
    // down.
    manager->allNotesOff(0);
    ASSERT_EQ(a->noteOffCalls, 1);
    // The key's own note-off arrives late. Since the voice is no longer on, nothing may be stored,
    // or lifting the pedal would release it a second time.
    manager->noteOff(60, 0, 0);
    EXPECT_EQ(a->sustainedNoteOffVelocity, 0);
    manager->sustainPedal(0, false);
    EXPECT_EQ(a->noteOffCalls, 1);
}

TEST(VoiceManagerTest, AllNotesOffReachesTheChannelOrEveryVoice) {
    struct Case {
        unsigned char channel;
        int expectedReleased;
        int expectedChannel;
    } cases[] = {{255, 3, -1}, {3, 2, 3}, {9, 0, 0}};
    for (const Case& c : cases) {
        auto manager = makeManager<Poly>(4, 2, 2, TestVoice::Wave::Constant, 100);
        manager->noteOn(60, 127, 3, nullptr);
        manager->noteOn(62, 127, 3, nullptr);
        manager->noteOn(64, 127, 4, nullptr);
        manager->allNotesOff(c.channel);
        int released = 0;
        // Nothing is rendered after the release, so the three voices are still in the playing set
        // and can be looked up by position.
        for (int i = 0; i < 3; ++i) {
            TestVoice* v = asTest(manager->getPlayingVoice(i));
            if (v->noteOffCalls == 0) continue;
            ++released;
            EXPECT_EQ(v->lastNoteOffChannel, c.expectedChannel);
            EXPECT_EQ(v->lastNoteOffVelocity, 127);
        }
        EXPECT_EQ(released, c.expectedReleased) << "channel " << int(c.channel);
    }
}

TEST(VoiceManagerTest, BendParametersAndProgramChangesReachTheirVoices) {
    auto manager = makeManager<Poly>(4);
    TestVoice* a = asTest(manager->noteOn(60, 127, 0, nullptr));
    TestVoice* b = asTest(manager->noteOn(62, 127, 1, nullptr));
    manager->bend(1, 0.75f);
    // The bend goes by channel: a plays on channel 0 and must not hear of a bend on channel 1. The
    // parameter change below carries no channel and reaches both.
    EXPECT_EQ(a->bendCalls, 0);
    EXPECT_EQ(b->lastBend, 0.75f);

    manager->handleParameterChange(3, 0.25f);
    EXPECT_EQ(a->lastParameterIndex, 3);
    EXPECT_EQ(b->lastParameterValue, 0.25f);

    manager->currentProgramChanged();
    int told = 0;
    TestVoice::forEach(*manager, [&](TestVoice& v) {
        told += v.programChangedCalls;
        if (&v != a && &v != b) {
            EXPECT_EQ(v.lastParameterIndex, -1) << "free voices get no parameters";
        }
    });
    EXPECT_EQ(told, 4) << "program changes reach playing and free voices";
}

// --- rendering

TEST(VoiceManagerTest, RetiredVoiceLeavesTheOthersInTheirOrderInTheSameBlock) {
    auto manager = makeManager<Poly>(4);
    IVoice* first = manager->noteOn(60, 127, 0, nullptr);
    manager->noteOn(62, 64, 0, nullptr);
    manager->noteOn(64, 32, 0, nullptr);
    // The voice at position 0 ends while the set is being walked, which moves 62 into its place. A
    // walk that stepped on regardless would skip 62 for this block and give 32/127 where 96/127 is
    // expected.
    manager->noteOff(60, 0, 0);  // ends at the next render, silently
    ASSERT_EQ(manager->getPlayingVoice(0), first);

    Rendered out = render(*manager, 32);
    EXPECT_FLOAT_EQ(out.left[0], (64.0f + 32.0f) / 127.0f) << "the next voice moved to position 0 and was rendered";
    EXPECT_EQ(manager->getNumPlayingVoices(), 2);
    EXPECT_EQ(manager->pool.freeCount(), 2u);
    EXPECT_EQ(manager->getPlayingVoice(0)->note, 62);
    // A position past the end gives null and not a stale voice.
    EXPECT_EQ(manager->getPlayingVoice(2), nullptr);
    EXPECT_EQ(manager->getLastPlayingVoice()->note, 64);
}

// Which voice a full set gives up, and which the usage alert fades, goes by
// the order of the playing set: that order must not depend on whether the
// voices that ended did so in one render or in several (in one block of the
// host or in several).
TEST(VoiceManagerTest, PlayingOrderIsTheSameWhetherVoicesEndTogetherOrApart) {
    // Either way the notes 64 and 60 end. With together set they do so in one render; otherwise 64
    // ends in the first render and 60 in the second.
    auto orderAfter = [](bool together) {
        auto manager = makeManager<Poly>(6);
        for (const unsigned char key : {60, 62, 64, 65, 67}) manager->noteOn(key, 100, 0, nullptr);
        manager->noteOff(64, 0, 0);  // each ends at its next render
        if (!together) render(*manager, 8);
        manager->noteOff(60, 0, 0);
        render(*manager, 8);
        std::vector<int> notes;
        for (int i = 0; i < manager->getNumPlayingVoices(); ++i)
            notes.push_back(manager->getPlayingVoice(static_cast<std::size_t>(i))->note);
        return notes;
    };
    // Filling a gap with the last voice would fail here. Ending 64 and then 60 that way gives 65,
    // 62, 67, while ending both in one forward pass gives 67, 62, 65. Closing the gap by shifting
    // keeps 62, 65, 67 in both cases.
    EXPECT_EQ(orderAfter(true), (std::vector<int>{62, 65, 67}));
    EXPECT_EQ(orderAfter(false), (std::vector<int>{62, 65, 67}));
}

TEST(VoiceManagerTest, RenderClearsAndRenderMixAdds) {
    auto manager = makeManager<Poly>(2);
    manager->noteOn(60, 64, 0, nullptr);
    std::vector<float> left(8, 5.0f), right(8, 5.0f);
    float* channels[2] = {left.data(), right.data()};
    // Offset 2 and length 4 cover the indices 2 to 5. The old value 5 must vanish there and
    // survive on both sides, so the clearing is limited to the rendered range as well.
    EXPECT_TRUE(manager->render(nullptr, channels, 2, 4));
    EXPECT_EQ(left, (std::vector<float>{5, 5, kHalf, kHalf, kHalf, kHalf, 5, 5}));
    EXPECT_TRUE(manager->renderMix(nullptr, channels, 2, 4));
    EXPECT_FLOAT_EQ(left[2], 2 * kHalf);
    EXPECT_EQ(left[1], 5.0f);
}

// The voices write one channel while the manager has two. The outputs are compared for exact
// equality, because the second channel has to carry the very same samples.
TEST(VoiceManagerTest, OneChannelVoicesFillEveryChannelOfTheManager) {
    auto manager = makeManager<Poly>(2, 2, 1, TestVoice::Wave::Sine);
    manager->noteOn(69, 127, 0, nullptr);
    Rendered out = render(*manager, 480);
    EXPECT_GT(TestSupport::peak(out.left), 0.9f);
    EXPECT_EQ(out.left, out.right);
}

TEST(VoiceManagerTest, NoteReleasesToSilenceAndItsVoiceReturnsToThePool) {
    auto manager = makeManager<Poly>(4, 2, 2, TestVoice::Wave::Sine, 480);
    CountObserver observer;
    manager->addObserver(&observer);
    manager->noteOn(60, 127, 0, nullptr);
    Rendered held = render(*manager, 4800);
    // The 4800 samples are a tenth of a second at 48 kHz, about 26 periods of middle C, enough to
    // measure its 261.63 Hz to within 1 Hz.
    EXPECT_NEAR(TestSupport::zeroCrossingFrequency(held.left, 48000.0), 261.63, 1.0);
    EXPECT_NEAR(TestSupport::peak(held.left), 1.0f, 1e-3);

    manager->noteOff(60, 64, 0);
    Rendered tail = render(*manager, 960);
    EXPECT_GT(TestSupport::peak(TestSupport::slice(tail.left, 0, 100)), 0.7f);
    // On a straight release of 480 samples, 100/480 or about 0.208 of the level is left at sample
    // 380, just under the bound of 0.21.
    EXPECT_LT(TestSupport::peak(TestSupport::slice(tail.left, 380, 100)), 0.21f);
    EXPECT_EQ(TestSupport::lastAbove(tail.left, 0.0f) < 480u, true) << "silent once the release has ended";
    EXPECT_TRUE(TestSupport::allFinite(tail.left));
    EXPECT_EQ(manager->getNumPlayingVoices(), 0);
    EXPECT_EQ(manager->pool.freeCount(), 4u);
    // The number of playing voices is published when it changes: 1 at the note-on and 0 when the
    // voice retires, with nothing for the held block in between.
    EXPECT_EQ(observer.counts, (std::vector<int>{1, 0}));
    // With nothing playing, render() reports false; the null channels go with a length of zero.
    EXPECT_FALSE(manager->render(nullptr, nullptr, 0, 0));
    // The observer was declared after the manager and is destroyed before it, so it has to be
    // taken off first.
    manager->removeObserver(&observer);
}

// --- returning voices, destruction

TEST(VoiceManagerTest, VoicesGoBackToThePoolOnRequest) {
    auto manager = makeManager<Poly>(4);
    IVoice* a = manager->noteOn(60, 127, 0, nullptr);
    IVoice* b = manager->noteOn(62, 127, 0, nullptr);
    // This ends the voice at once, without waiting for a render: donePlaying() runs, the voice
    // leaves the playing set, and the pool goes back up to 3 of 4.
    a->releaseToPool();
    EXPECT_EQ(asTest(a)->donePlayingCalls, 1);
    EXPECT_EQ(manager->getNumPlayingVoices(), 1);
    EXPECT_EQ(manager->pool.freeCount(), 3u);
    a->releaseToPool();  // not playing any more: nothing happens
    EXPECT_EQ(asTest(a)->donePlayingCalls, 1);
    EXPECT_EQ(manager->pool.freeCount(), 3u);

    manager->noteOn(64, 127, 0, nullptr);
    // With false the voices are just marked through stopRequested and the next render retires them
    // silently. With true, as used further down, they are back in the pool when the call returns.
    manager->releaseAllPlayingVoices(false);
    EXPECT_TRUE(b->stopRequested);
    EXPECT_EQ(manager->getNumPlayingVoices(), 2) << "they end at the next render";
    Rendered out = render(*manager, 4);
    EXPECT_EQ(TestSupport::peak(out.left), 0.0f);
    EXPECT_EQ(manager->getNumPlayingVoices(), 0);

    manager->noteOn(65, 127, 0, nullptr);
    manager->noteOn(67, 127, 0, nullptr);
    manager->releaseAllPlayingVoices(true);
    EXPECT_EQ(manager->getNumPlayingVoices(), 0);
    EXPECT_EQ(manager->pool.freeCount(), 4u);

    manager->noteOn(69, 127, 0, nullptr);
    manager->shutup(true);
    render(*manager, 1);
    EXPECT_EQ(manager->getNumPlayingVoices(), 0) << "the base manager cannot fade: shutup stops";
}

TEST(VoiceManagerTest, DestructionEndsPlayingVoicesAndDeletesThePool) {
    // The flags, the observer and the parent live outside the inner block because the manager and
    // its voices still write to them while being destroyed.
    bool deleted[3] = {false, false, false};
    CountObserver observer;
    TestVoice parent(nullptr);
    TestVoice* playing = nullptr;
    {
        auto manager = makeManager<Poly>(3);
        int i = 0;
        TestVoice::forEach(*manager, [&](TestVoice& v) { v.deletedFlag = &deleted[i++]; });
        manager->addObserver(&observer);
        playing = asTest(manager->noteOn(60, 127, 0, &parent));
        EXPECT_EQ(playing->parentVoice, &parent);
    }
    // The playing voice no longer exists here; its address is merely compared. donePlaying() cut
    // the link to the parent, which is why no report of a deletion follows.
    EXPECT_EQ(parent.lastChildDonePlaying, playing) << "the playing voice got donePlaying()";
    EXPECT_EQ(parent.lastChildDeleted, nullptr) << "its parent was forgotten before deletion";
    EXPECT_EQ(observer.counts, (std::vector<int>{1, 0}));
    EXPECT_TRUE(observer.deleted);
    EXPECT_TRUE(deleted[0] && deleted[1] && deleted[2]);
}

// --- polyphony limit (usage alert)

TEST(VoiceManagerTest, UsageAlertFadesTheFirstHeldVoiceElseTheOldestRelease) {
    // Polyphony 2; the third note-on finds two playing and fades one.
    struct Case {
        const char* name;
        bool releaseFirst, releaseSecond;
        bool secondReleasedFirst;  // the second voice's note-off came earlier
        int expectedFaded;         // position in the playing set
    } cases[] = {
        {"first held, second released", false, true, false, 0},
        {"both held", false, false, false, 0},
        {"both released, first earlier", true, true, false, 0},
        {"both released, second earlier", true, true, true, 1},
        {"first released, second held", true, false, false, 0},
    };
    // In the two rows with one held and one released voice, position 0 is faded whichever of the
    // two it is. The choice moves to position 1 when both are released and the second was released
    // earlier.
    for (const Case& c : cases) {
        auto manager = makeManager<Mono>(8, 2, 2, TestVoice::Wave::Constant, 100000);
        manager->polyphony = 2;
        IVoice* first = manager->noteOn(60, 127, 0, nullptr);
        IVoice* second = manager->noteOn(62, 127, 0, nullptr);
        // The note-ons took stamps 1 and 2, so the first note-off gets 3 and the second 4. The
        // order of these three lines decides which voice counts as released longer ago.
        if (c.secondReleasedFirst && c.releaseSecond) manager->noteOff(62, 0, 0);
        if (c.releaseFirst) manager->noteOff(60, 0, 0);
        if (!c.secondReleasedFirst && c.releaseSecond) manager->noteOff(62, 0, 0);
        manager->noteOn(64, 127, 0, nullptr);
        IVoice* faded = c.expectedFaded == 0 ? first : second;
        IVoice* kept = c.expectedFaded == 0 ? second : first;
        // A step of 1/128 shows that a fade was started. Nothing has been rendered, so the faded
        // voice is still in the set and three voices are counted.
        EXPECT_FLOAT_EQ(asTest(faded)->fadeStep, 0.0078125f) << c.name;
        EXPECT_EQ(asTest(kept)->fadeStep, 0.0f) << c.name;
        EXPECT_EQ(manager->getNumPlayingVoices(), 3) << c.name;
    }
}

TEST(VoiceManagerTest, UsageAlertSkipsVoicesFadingOutAlready) {
    auto manager = makeManager<Mono>(8);
    manager->polyphony = 2;
    TestVoice* a = asTest(manager->noteOn(60, 127, 0, nullptr));
    TestVoice* b = asTest(manager->noteOn(62, 127, 0, nullptr));
    manager->noteOn(64, 127, 0, nullptr);  // fades a
    EXPECT_TRUE(a->isFadingOut());
    // Three voices are playing here against a limit of 2. Picking a again would free no further
    // room, so the next voice in order, b, starts to fade.
    TestVoice* c = asTest(manager->noteOn(65, 127, 0, nullptr));  // a is fading: b goes
    EXPECT_TRUE(b->isFadingOut());
    EXPECT_FALSE(c->isFadingOut());

    // Unlike the base manager, this one can fade, so shutup(true) leaves the voices playing with
    // their fades under way.
    manager->shutup(true);
    for (int i = 0; i < manager->getNumPlayingVoices(); ++i)
        EXPECT_TRUE(asTest(manager->getPlayingVoice(i))->isFadingOut());
    // Every voice is fading out: the next note-on fades nothing more.
    TestVoice* d = asTest(manager->noteOn(67, 127, 0, nullptr));
    EXPECT_FALSE(d->isFadingOut());
    Rendered out = render(*manager, 256);
    // The fades last 128 samples, so by sample 200 just the newest note, at level 1, is heard.
    EXPECT_FLOAT_EQ(out.left[200], 1.0f) << "only the last note is left";
    EXPECT_EQ(manager->getNumPlayingVoices(), 1);
}

// The layer's manager with its polyphony at the whole pool: a note that finds
// every voice playing takes one over at once (the one fading out already,
// else the one released longest ago, else the one held longest) rather than
// being dropped, and fades out no second voice: the steal made its room.
TEST(VoiceManagerTest, AFullPoolTakesOverTheVoiceLeastMissed) {
    struct Case {
        const char* name;
        std::vector<unsigned char> released;  // in this order
        bool fadeThird;                       // the third voice fades out already
        int expectedStolen;                   // position in the playing set
    } cases[] = {
        {"all held: the oldest", {}, false, 0},
        {"released: the one released longest ago", {62, 61}, false, 2},
        {"one fading out: that one", {61}, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = makeManager<LayerLikeManager>(4, 2, 2, TestVoice::Wave::Constant, 100000);
        manager->polyphony = 4;
        std::vector<TestVoice*> voices;
        for (unsigned char n = 60; n < 64; ++n) voices.push_back(asTest(manager->noteOn(n, 127, 0, nullptr)));
        // The releases are given in order, so in the second row 62 has the older stamp and is
        // taken before 61. Four voices stay below the threshold of 16, so releasing alone starts
        // no fade.
        for (unsigned char n : c.released) manager->noteOff(n, 0, 0);
        // Index 3 is note 63. It is taken although 61 has been released, so a voice already fading
        // out comes before a released one.
        if (c.fadeThird) voices[3]->startFadeout(128);
        TestVoice* stolen = voices[static_cast<size_t>(c.expectedStolen)];
        IVoice* taken = manager->noteOn(70, 100, 0, nullptr);
        ASSERT_EQ(taken, stolen);
        EXPECT_EQ(stolen->note, 70);
        EXPECT_TRUE(stolen->noteIsOn);
        EXPECT_FALSE(stolen->isFadingOut());
        EXPECT_EQ(stolen->donePlayingCalls, 1) << "its module voices went back first";
        EXPECT_EQ(manager->getNumPlayingVoices(), 4);
        // In the third row voice 3 is itself the stolen one and is skipped, so no voice compared
        // here may be fading. A fade among them would mean that the polyphony limit had struck on
        // top of the steal.
        for (TestVoice* v : voices)
            if (v != stolen) EXPECT_EQ(v->isFadingOut(), c.fadeThird && v == voices[3]) << "note " << int(v->note);
    }
}

// --- mono mode
// --- mono mode

TEST(VoiceManagerTest, MonoModeParksTheHeldNoteAndFadesItBackIn) {
    auto manager = makeManager<Mono>(4);
    manager->polyphony = 1;
    TestVoice* v60 = asTest(manager->noteOn(60, 127, 0, nullptr));  // level 1
    render(*manager, 64);
    TestVoice* v62 = asTest(manager->noteOn(62, 64, 0, nullptr));  // level 64/127
    EXPECT_EQ(manager->monoVoice, v62);

    // 60 fades out over 128 samples under 62, then is parked.
    Rendered out = render(*manager, 256);
    // The new note's level is subtracted to leave the old voice alone. Its gain runs from 127/128
    // at sample 0 down to 0 at sample 127.
    for (int i = 0; i < 128; ++i)
        ASSERT_FLOAT_EQ(out.left[i] - kHalf, 1.0f - (i + 1) / 128.0f) << "sample " << i;
    EXPECT_FLOAT_EQ(out.left[128], kHalf);
    EXPECT_EQ(manager->getNumPlayingVoices(), 1);
    ASSERT_EQ(manager->parkedVoices.size(), 1u);
    EXPECT_EQ(manager->parkedVoices.front(), v60);
    EXPECT_EQ(v60->donePlayingCalls, 0) << "a parked voice has not ended";
    // A parked voice is neither playing nor free: one playing, one parked and two free make up the
    // capacity of 4.
    EXPECT_EQ(manager->pool.freeCount(), 2u);

    // Releasing 62 brings 60's voice back with a 128-sample fade-in.
    manager->noteOff(62, 0, 0);
    EXPECT_EQ(manager->monoVoice, v60);
    EXPECT_TRUE(manager->parkedVoices.empty());
    // The parked voice is started afresh and does not resume where it stopped, hence the second
    // started() call on the same object.
    EXPECT_EQ(v60->startedCalls, 2);
    EXPECT_EQ(v60->note, 60);
    out = render(*manager, 256);
    // The fade-in begins at 1/128 and reaches 1 at sample 127. The samples after that must equal 1
    // exactly, so the gain may not run past its end.
    for (int i = 0; i < 128; ++i) ASSERT_FLOAT_EQ(out.left[i], (i + 1) / 128.0f) << "sample " << i;
    for (int i = 128; i < 256; ++i) ASSERT_EQ(out.left[i], 1.0f) << "sample " << i;
    EXPECT_EQ(manager->getNumPlayingVoices(), 1);
    EXPECT_EQ(v62->donePlayingCalls, 1);

    // Releasing 60 ends it; nothing is left to come back.
    manager->noteOff(60, 0, 0);
    // The mono voice is forgotten at the note-off itself, while the voice leaves the playing set
    // at the render that follows.
    EXPECT_EQ(manager->monoVoice, nullptr);
    render(*manager, 8);
    EXPECT_EQ(manager->getNumPlayingVoices(), 0);
    EXPECT_EQ(manager->pool.freeCount(), 4u);
}

TEST(VoiceManagerTest, MonoModeRetriggerSoundsAtTheHeldNotesPitch) {
    auto manager = makeManager<Mono>(4, 2, 2, TestVoice::Wave::Sine);
    manager->polyphony = 1;
    manager->noteOn(60, 127, 0, nullptr);
    manager->noteOn(67, 127, 0, nullptr);
    Rendered legato = render(*manager, 4800);
    // The first 480 samples are left out because both notes sound during the 128-sample fade, and
    // the mixture would upset the count of zero crossings.
    EXPECT_NEAR(TestSupport::zeroCrossingFrequency(TestSupport::slice(legato.left, 480, 4320), 48000.0), 392.0,
                1.0);
    manager->noteOff(67, 0, 0);
    Rendered back = render(*manager, 4800);
    EXPECT_NEAR(TestSupport::zeroCrossingFrequency(TestSupport::slice(back.left, 480, 4320), 48000.0), 261.63,
                1.0);
    // Within the first 16 samples the gain is at most 16/128 = 0.125, so the peak has to stay
    // below 0.15. A voice returning at full level would soon exceed that.
    EXPECT_LT(TestSupport::peak(TestSupport::slice(back.left, 0, 16)), 0.15f) << "it fades in";
    EXPECT_NEAR(TestSupport::peak(TestSupport::slice(back.left, 480, 4320)), 1.0f, 1e-3);
}

TEST(VoiceManagerTest, MonoModeReleasingTheParkedKeyRetiresItAtOnce) {
    auto manager = makeManager<Mono>(4);
    manager->polyphony = 1;
    TestVoice* v60 = asTest(manager->noteOn(60, 127, 0, nullptr));
    manager->noteOn(62, 64, 0, nullptr);
    // The 256 samples outlast the 128-sample fade, so 60 is parked by the end of the block.
    render(*manager, 256);
    ASSERT_EQ(manager->parkedVoices.size(), 1u);

    // Releasing a parked key has no sound to finish, so the voice goes straight back to the pool
    // without a render. The sounding note 62 is not disturbed.
    manager->noteOff(60, 0, 0);
    EXPECT_TRUE(manager->parkedVoices.empty());
    EXPECT_EQ(v60->donePlayingCalls, 1);
    EXPECT_EQ(manager->pool.freeCount(), 3u);
    Rendered out = render(*manager, 8);
    EXPECT_FLOAT_EQ(out.left[7], kHalf) << "62 sounds on";

    // With 60 already gone there is nothing to bring back, so this note-off leads to silence and a
    // full pool.
    manager->noteOff(62, 0, 0);
    out = render(*manager, 8);
    EXPECT_EQ(TestSupport::peak(out.left), 0.0f);
    EXPECT_EQ(manager->pool.freeCount(), 4u);
}

TEST(VoiceManagerTest, MonoModeWalksBackThroughSeveralHeldKeys) {
    auto manager = makeManager<Mono>(8);
    manager->polyphony = 1;
    for (unsigned char note : {60, 62, 64}) {
        manager->noteOn(note, 127, 0, nullptr);
        // Each key needs this block so that the previous voice finishes its fade and is parked
        // before the next key goes down.
        render(*manager, 256);
    }
    ASSERT_EQ(manager->parkedVoices.size(), 2u);
    // The key pressed last among those still held comes back first: 62 here, then 60 below, which
    // empties the parked list.
    manager->noteOff(64, 0, 0);
    EXPECT_EQ(manager->monoVoice->note, 62);
    render(*manager, 256);
    manager->noteOff(62, 0, 0);
    EXPECT_EQ(manager->monoVoice->note, 60);
    EXPECT_TRUE(manager->parkedVoices.empty());

    // All notes off also gives parked voices back.
    manager->noteOn(65, 127, 0, nullptr);
    render(*manager, 256);
    EXPECT_EQ(manager->parkedVoices.size(), 1u);
    // The parked voice of 60 is given up here, not brought back as it would be after a single
    // note-off of 65.
    manager->allNotesOff(255);
    EXPECT_TRUE(manager->parkedVoices.empty());
    render(*manager, 256);
    EXPECT_EQ(manager->getNumPlayingVoices(), 0);
    EXPECT_EQ(manager->pool.freeCount(), 8u);
}

// --- the audio path allocates nothing

TEST(VoiceManagerTest, PlayingAllocatesNothing) {
    auto poly = makeManager<Poly>(96, 2, 2, TestVoice::Wave::Sine, 64);
    auto layer = makeManager<LayerLikeManager>(96, 2, 2, TestVoice::Wave::Sine, 64);
    layer->polyphony = 32;
    std::vector<float> left(128), right(128);
    float* channels[2] = {left.data(), right.data()};
    for (IVoiceManager* manager : {static_cast<IVoiceManager*>(poly.get()), static_cast<IVoiceManager*>(layer.get())}) {
        // The counter starts after the managers and buffers have been built, so their allocations
        // stay out of the total and just the playing is measured.
        TestSupport::ScopedAllocationCounter allocations;
        for (int block = 0; block < 50; ++block) {
            for (int n = 0; n < 8; ++n) {
                // The keys run through 36 to 95, and each note-off names the key 30 steps away.
                // Key 66 starts at step 30 and is released at step 60, so about thirty notes are
                // held together, well past the layer manager's threshold of 16.
                manager->noteOn(static_cast<unsigned char>(36 + (block * 8 + n) % 60), 100, 0, nullptr);
                manager->noteOff(static_cast<unsigned char>(36 + (block * 8 + n + 30) % 60), 0, 0);
            }
            // The pedal goes down in blocks 0, 4, 8 and so on and up in the block after, so both
            // storing note-offs and sending them later are part of the measurement.
            manager->sustainPedal(0, block % 4 == 0);
            manager->render(nullptr, channels, 0, 128);
        }
        manager->allNotesOff(255);
        manager->shutup(true);
        manager->render(nullptr, channels, 0, 128);
        EXPECT_EQ(allocations.count(), 0u);
    }
}

TEST(VoiceManagerTest, MonoLegatoAllocatesNothing) {
    // Polyphony 1: eight keys held one over the other park seven voices,
    // which come back as the keys are released, newest first, then oldest
    // first, then all at once.
    auto manager = makeManager<LayerLikeManager>(96, 2, 2, TestVoice::Wave::Sine, 64);
    manager->polyphony = 1;
    std::vector<float> left(256), right(256);
    float* channels[2] = {left.data(), right.data()};
    TestSupport::ScopedAllocationCounter allocations;
    for (int round = 0; round < 3; ++round) {
        for (int n = 0; n < 8; ++n) {
            manager->noteOn(static_cast<unsigned char>(60 + n), 100, 0, nullptr);
            manager->render(nullptr, channels, 0, 256);
        }
        // Each new key parks the one before it, so eight held keys leave seven parked voices and
        // one sounding.
        ASSERT_EQ(manager->parkedVoices.size(), 7u) << round;
        if (round == 2) {
            manager->allNotesOff(255);
        } else {
            for (int n = 0; n < 8; ++n) {
                // Round 0 releases 67 down to 60, so each release but the last brings a parked
                // voice back. Round 1 goes from 60 up, so the first seven releases hit parked keys
                // and the last one ends the sounding note.
                manager->noteOff(static_cast<unsigned char>(round == 0 ? 67 - n : 60 + n), 0, 0);
                manager->render(nullptr, channels, 0, 256);
            }
        }
        // Two more blocks let the last release of 64 samples and any remaining fade run out, so
        // that the next round starts with nothing playing.
        manager->render(nullptr, channels, 0, 256);
        manager->render(nullptr, channels, 0, 256);
        EXPECT_TRUE(manager->parkedVoices.empty()) << round;
    }
    EXPECT_EQ(manager->getNumPlayingVoices(), 0);
    EXPECT_EQ(allocations.count(), 0u);
}
