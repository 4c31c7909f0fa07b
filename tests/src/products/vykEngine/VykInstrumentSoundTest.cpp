// What the instrument sounds like: presets rendered through the render road
// and measured (pitch, level, pan, transpose, effects, buses, MIDI players,
// the options that skip idle and bypassed layers, the spare's MIDI filter, a
// busy lock), and what rendering costs in allocations.

#include "InstrumentFixture.h"

#include "patterns/CaughtFailure.h"
#include "patterns/ThreadIdentity.h"
#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/VykLayerVoice.h"
#include "src/products/vykEngine/VykMidiPlayer.h"
#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/effects/BusSendEffect.h"
#include "src/products/vykEngine/oscs/AnalogOsc.h"
#include "src/vstkit/GlobalEventsQueue.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

using namespace InstrumentTests;
using namespace TestSupport;

namespace {

// Level 1 for the instrument (its default is 0.5).
const std::string kFullLevel = ",\"parameters\":[1.0,\"-\",\"-\",\"-\",\"-\",\"-\",\"-\"]";

std::string sineLayer(const std::string& uid = "l1", const std::string& fxs = "", const std::string& extra = "") {
    return layer(uid, module("@TestSine", uid + "osc"), "", fxs, extra);
}

// The envelope of the real-module presets: quick attack, full sustain.
std::string envelope(const std::string& uid) {
    return module("@ADSR", uid, parameters(16, {{7, 0.05}, {10, 1.0}, {11, 0.16}}));
}

double rmsOf(const std::vector<float>& x, std::size_t from, std::size_t n) { return rms(slice(x, from, n)); }

}  // namespace

TEST_F(InstrumentTest, RealModulesSoundAtThePitchOfTheNoteThroughTheFilter) {
    auto* instrument = make();
    auto analog = [](double cutoff) {
        return preset(layer("l1", module("@Anlg", "osc1"), envelope("env"),
                            module("@SVF", "filter", parameters(8, {{5, cutoff}})), ",\"mainEnv\":\"env\""),
                      kFullLevel);
    };
    ASSERT_TRUE(load(*instrument, analog(1.0)));
    const Stereo low = render(*instrument, 48000, {on(0, 57)});
    EXPECT_TRUE(allFinite(low.left) && allFinite(low.right));
    EXPECT_FALSE(hasSubnormal(low.left));
    render(*instrument, 24000, {off(0, 57)});
    const Stereo high = render(*instrument, 48000, {on(0, 69)});
    const double f57 = dominantFrequency(slice(low.left, 4800, 32768), kRate);
    const double f69 = dominantFrequency(slice(high.left, 4800, 32768), kRate);
    EXPECT_GT(f57, 50.0);
    EXPECT_NEAR(f69 / f57, 2.0, 0.01);
    render(*instrument, 24000, {off(0, 69)});

    // The instrument's transpose moves every oscillator.
    instrument->setParameter(Vyk::VykInstrument::kTransposeParameter, 1.0f);
    const Stereo up = render(*instrument, 48000, {on(0, 57)});
    EXPECT_NEAR(dominantFrequency(slice(up.left, 4800, 32768), kRate) / f57, 2.0, 0.01);

    // A closed filter darkens the same note.
    auto* dark = make();
    ASSERT_TRUE(load(*dark, analog(0.1)));
    const Stereo closed = render(*dark, 24000, {on(0, 57)});
    EXPECT_LT(spectralCentroid(closed.left.data() + 4800, 16384, kRate),
              0.5 * spectralCentroid(low.left.data() + 4800, 16384, kRate));
    EXPECT_GT(rmsOf(closed.left, 4800, 16384), 0.0);
}

TEST_F(InstrumentTest, TheLayerVoiceRetunesTheAnalogOscillatorThroughBendTransposeAndGlobalTerms) {
    // Note 69 of the analog oscillator is 220 Hz; its pitch is read from
    // the oscillator the layer voice started (phase increment per sample,
    // in half cycles).
    auto oscVoice = [](Vyk::VykInstrument& instrument) -> const Vyk::Osc::AnalogOsc::Voice* {
        Vyk::VykLayer* l = layerAt(instrument, 0);
        if (!l || l->getVoiceManager()->getNumPlayingVoices() < 1) return nullptr;
        auto* voice = static_cast<Vyk::Voice*>(l->getVoiceManager()->getPlayingVoice(0));
        if (voice->getOscVoices().empty()) return nullptr;
        return dynamic_cast<const Vyk::Osc::AnalogOsc::Voice*>(voice->getOscVoices().at(0));
    };
    auto hz = [](const Vyk::Osc::AnalogOsc::Voice& v) { return v.getOscillator().F * kRate / 2.0; };
    const std::string analog = preset(layer("l1", module("@Anlg", "osc1")));

    const struct {
        const char* what;
        std::function<void(Vyk::VykInstrument&)> set;
        double hz;
    } cases[] = {
        {"nothing", [](Vyk::VykInstrument&) {}, 220.0},
        {"bend up an octave",
         [](Vyk::VykInstrument& i) {
             i.setPitchBendRanges(12, 12);
             layerAt(i, 0)->bend(0, 1.0f);
         },
         440.0},
        {"instrument transpose -12",
         [](Vyk::VykInstrument& i) { i.setParameter(Vyk::VykInstrument::kTransposeParameter, 0.0f); }, 110.0},
        {"global transpose +7",
         [](Vyk::VykInstrument& i) {
             layerAt(i, 0)->getGlobalOscParameters()->setParameter(Vyk::VykOsc::kPitchParameter, 0.5f + 7.0f / 24.0f);
         },
         220.0 * std::pow(2.0, 7.0 / 12.0)},
        {"global fine tune -1",
         [](Vyk::VykInstrument& i) {
             layerAt(i, 0)->getGlobalOscParameters()->setParameter(Vyk::VykOsc::kTuneParameter, 0.0f);
         },
         220.0 * std::pow(2.0, -1.0 / 12.0)},
        {"global pitch shift +12",
         [](Vyk::VykInstrument& i) {
             layerAt(i, 0)->getGlobalOscParameters()->setParameter(Vyk::VykOsc::kPitchShiftParameter, 1.0f);
         },
         440.0},
    };
    for (const auto& c : cases) {
        auto* instrument = make();
        ASSERT_TRUE(load(*instrument, analog)) << c.what;
        c.set(*instrument);
        render(*instrument, kBlock, {on(0, 69)});
        const Vyk::Osc::AnalogOsc::Voice* v = oscVoice(*instrument);
        ASSERT_NE(v, nullptr) << c.what;
        EXPECT_NEAR(hz(*v), c.hz, c.hz * 1e-5) << c.what;
    }

    // A bend change retunes a playing voice once the layer's bend glide
    // (64 control ticks) has run.
    auto* instrument = make();
    ASSERT_TRUE(load(*instrument, analog));
    instrument->setPitchBendRanges(12, 12);
    render(*instrument, kBlock, {on(0, 69)});
    layerAt(*instrument, 0)->bend(0, 0.0f);
    render(*instrument, 64 * 128 + kBlock);
    const Vyk::Osc::AnalogOsc::Voice* v = oscVoice(*instrument);
    ASSERT_NE(v, nullptr);
    EXPECT_NEAR(hz(*v), 110.0, 1e-3);
}

TEST_F(InstrumentTest, MasterLevelPanAndTransposeAreMeasuredOnTheOutput) {
    auto* instrument = make();
    ASSERT_TRUE(load(*instrument, preset(sineLayer(), kFullLevel)));
    quickRelease(*instrument);
    const Stereo full = render(*instrument, 9600, {on(0, 69)});
    EXPECT_NEAR(zeroCrossingFrequency(slice(full.left, 2400, 7200), kRate), 440.0, 1.0);
    const double left = rmsOf(full.left, 4800, 4800);
    EXPECT_GT(left, 0.1);
    EXPECT_NEAR(rmsOf(full.right, 4800, 4800), left, 1e-4);

    instrument->setParameter(Vyk::VykInstrument::kLevelParameter, 0.5f);
    const Stereo half = render(*instrument, 9600);
    EXPECT_NEAR(rmsOf(half.left, 4800, 4800) / left, 0.5, 1e-3);

    instrument->setParameter(Vyk::VykInstrument::kLevelParameter, 1.0f);
    instrument->setParameter(Vyk::VykInstrument::kPanParameter, 0.0f);
    const Stereo panned = render(*instrument, 9600);
    EXPECT_NEAR(rmsOf(panned.left, 4800, 4800) / left, 1.41421, 3e-3);
    EXPECT_LT(peak(slice(panned.right, 4800, 4800)), 1e-6f);

    instrument->setParameter(Vyk::VykInstrument::kPanParameter, 0.5f);
    instrument->setParameter(Vyk::VykInstrument::kTransposeParameter, 1.0f);
    const Stereo octave = render(*instrument, 9600, {off(0, 69), on(100, 69)});
    EXPECT_NEAR(zeroCrossingFrequency(slice(octave.left, 2400, 7200), kRate), 880.0, 2.0);
    instrument->setParameter(Vyk::VykInstrument::kTransposeParameter, 0.0f);
    const Stereo down = render(*instrument, 9600, {off(0, 69), on(100, 69)});
    EXPECT_NEAR(zeroCrossingFrequency(slice(down.left, 2400, 7200), kRate), 220.0, 1.0);
}

TEST_F(InstrumentTest, MasterLevelGlidesByThePoleAndLandsOnZero) {
    auto* instrument = make();
    // A constant 1 from an instrument effect shows the applied gain itself.
    ASSERT_TRUE(load(*instrument, preset("", kFullLevel + ",\"fxs\":{\"a\":[" + module("@TestOffset", "dc") + "]}")));
    Stereo settled = render(*instrument, 1024);
    EXPECT_EQ(settled.left.back(), 1.0f);
    instrument->setParameter(Vyk::VykInstrument::kLevelParameter, 0.0f);
    const Stereo falling = render(*instrument, 48000);
    const double pole = std::exp(-2.0 * M_PI / (0.02 * kRate));
    EXPECT_NEAR(falling.left[0], pole, 1e-6);
    for (int i = 1; i < 200; ++i) EXPECT_NEAR(falling.left[i] / falling.left[i - 1], pole, 1e-4) << i;
    EXPECT_EQ(falling.left.back(), 0.0f);
    EXPECT_TRUE(instrument->getLeftDezipper().isDone());
    EXPECT_FALSE(hasSubnormal(falling.left));
}

TEST_F(InstrumentTest, InstrumentEffectsAndBusesProcessTheLayers) {
    auto* plain = make();
    ASSERT_TRUE(load(*plain, preset(sineLayer(), kFullLevel)));
    const Stereo reference = render(*plain, 9600, {on(0, 69)});

    // An instrument effect doubles the whole output.
    auto* doubled = make();
    ASSERT_TRUE(load(*doubled, preset(sineLayer(), kFullLevel + ",\"fxs\":{\"a\":[" + module("@TestScale", "x2") + "]}")));
    const Stereo twice = render(*doubled, 9600, {on(0, 69)});
    for (std::size_t i = 0; i < 9600; i += 97) EXPECT_NEAR(twice.left[i], 2.0f * reference.left[i], 1e-5f) << i;

    // A send of the layer feeds bus 0, whose effect doubles it; the bus is
    // added to the output.
    const std::string send = module("@BusSend", "send", parameters(6, {{5, 0.5}}) + ",\"busNumber\":0");
    auto* bussed = make();
    ASSERT_TRUE(load(*bussed, preset(sineLayer("l1", send), kFullLevel + ",\"fxBuses\":[{\"a\":[" +
                                                                 module("@TestScale", "busx2") + "],\"e\":true}]")));
    ASSERT_EQ(bussed->getBuses().getNumBuses(), 1u);
    const Stereo withBus = render(*bussed, 9600, {on(0, 69)});
    // The send sits before the layer's level and pan (whose centre gain is
    // 1 / sqrt 2).
    const double sendGain = 0.5 * 1.9952623 * std::sqrt(2.0);
    EXPECT_NEAR(rmsOf(withBus.left, 4800, 4800) / rmsOf(reference.left, 4800, 4800), 1.0 + 2.0 * sendGain, 3e-3);

    // A disabled bus adds nothing.
    bussed->getBuses().getBus(0)->setEnabled(false);
    const Stereo disabled = render(*bussed, 9600);
    EXPECT_NEAR(rmsOf(disabled.left, 4800, 4800) / rmsOf(reference.left, 4800, 4800), 1.0, 1e-3);
}

TEST_F(InstrumentTest, MidiPlayersChangeWhatTheLayersPlay) {
    auto* instrument = make();
    ASSERT_TRUE(load(*instrument, preset(sineLayer(), kFullLevel + ",\"midiPlayers\":[" +
                                                         module(TestDoubles::TestMidiPlayer::kTag, "player") + "]")));
    auto* player = dynamic_cast<TestDoubles::TestMidiPlayer*>(instrument->getMidiPlayers().findPluginByUID("player"));
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->getCurrentInstrument(), instrument);
    player->transpose = 12;
    player->noteOffAfter = 4800;
    quickRelease(*instrument);
    const Stereo out = render(*instrument, 19200, {on(0, 57)});
    EXPECT_NEAR(zeroCrossingFrequency(slice(out.left, 480, 3840), kRate), 440.0, 1.0);
    // The scheduled note-off ends the note (the test oscillator stops at
    // once on release).
    EXPECT_GT(rmsOf(out.left, 4000, 700), 0.1);
    EXPECT_EQ(rmsOf(out.left, 5200, 4800), 0.0);
    EXPECT_EQ(instrument->getHeldNotesCount(), 0u);
    EXPECT_EQ(instrument->getNoteOnCount(), 1u);

    // A player that swallows the controller keeps it from the global
    // modulators.
    player->swallowController = 7;
    auto* modulator = dynamic_cast<LayerTests::TestModLayer*>(instrument->addModulator("@TestModLayer"));
    ASSERT_NE(modulator, nullptr);
    render(*instrument, 256, {cc(0, 7, 100), cc(10, 1, 100)});
    EXPECT_EQ(modulator->controllers, 1);
}

TEST_F(InstrumentTest, ABusyInstrumentLockSkipsTheBlock) {
    auto* instrument = make();
    ASSERT_TRUE(load(*instrument, preset(sineLayer(), kFullLevel)));
    std::atomic<bool> locked{false}, release{false};
    std::thread loader([&] {
        instrument->lock();
        locked = true;
        while (!release) std::this_thread::yield();
        instrument->unlock();
    });
    while (!locked) std::this_thread::yield();
    std::vector<float> left(256, 0.25f), right(256, 0.25f);
    renderBlock(*instrument, left.data(), right.data(), 256, {on(0, 69)});
    EXPECT_EQ(left, std::vector<float>(256, 0.25f));
    EXPECT_EQ(right, std::vector<float>(256, 0.25f));
    EXPECT_EQ(instrument->getNoteOnCount(), 0u);
    release = true;
    loader.join();
    const Stereo out = render(*instrument, 2048, {on(0, 69)});
    EXPECT_GT(rmsOf(out.left, 1024, 1024), 0.1);
}

// A block that fails half-way leaves whatever it had written: the outputs
// are silenced instead, the failure is counted (the audio thread may not
// log), and the instrument lock is free again for the next block.
TEST_F(InstrumentTest, AFailingBlockIsSilentCountedAndLeavesTheInstrumentPlayable) {
    auto* instrument = make();
    ASSERT_TRUE(load(*instrument, preset(sineLayer(), kFullLevel + ",\"midiPlayers\":[" +
                                                         module(TestDoubles::TestMidiPlayer::kTag, "player") + "]")));
    auto* player = dynamic_cast<TestDoubles::TestMidiPlayer*>(instrument->getMidiPlayers().findPluginByUID("player"));
    ASSERT_NE(player, nullptr);
    render(*instrument, 2048, {on(0, 69)});

    Corvane::flushAudioThreadFailures();
    const Corvane::ThreadId before = Corvane::THREAD_CHECK_ID_AUDIO.exchange(Corvane::currentThreadId());
    player->throwAtRender = true;
    std::vector<float> left(256, 0.25f), right(256, 0.25f);
    renderBlock(*instrument, left.data(), right.data(), 256);
    const std::uint64_t counted = Corvane::pendingAudioThreadFailures();
    Corvane::THREAD_CHECK_ID_AUDIO.store(before);
    Corvane::flushAudioThreadFailures();
    EXPECT_EQ(left, std::vector<float>(256, 0.0f));
    EXPECT_EQ(right, std::vector<float>(256, 0.0f));
    EXPECT_EQ(counted, 1u);

    bool lockFree = false;
    if (instrument->tryLock()) {
        lockFree = true;
        instrument->unlock();
    }
    EXPECT_TRUE(lockFree) << "the failed block let go of the instrument lock";
    player->throwAtRender = false;
    const Stereo out = render(*instrument, 1024);
    EXPECT_GT(rmsOf(out.left, 0, 1024), 0.1) << "the held note sounds on";
}

TEST_F(InstrumentTest, ASpareLetsThroughOnlyWhatEndsSound) {
    auto* instrument = make();
    ASSERT_TRUE(load(*instrument, preset(sineLayer(), kFullLevel + ",\"mods\":[" + module("@TestModLayer", "m") + "]")));
    auto* modulator = dynamic_cast<LayerTests::TestModLayer*>(instrument->getGlobalModulators().findPluginByUID("m"));
    ASSERT_NE(modulator, nullptr);
    quickRelease(*instrument);
    render(*instrument, 512, {on(0, 60), on(0, 64, 0)});
    // On the primary a note-on of velocity 0 is a note-off.
    EXPECT_EQ(playingVoices(*instrument), 1);
    EXPECT_EQ(instrument->getHeldNotesCount(), 0u);
    EXPECT_EQ(instrument->getNoteOnCount(), 1u);

    instrument->makePrimary(false);
    render(*instrument, 512, {on(0, 62, 100), cc(0, 64, 64), cc(0, 1, 90)});
    EXPECT_EQ(playingVoices(*instrument), 1);
    EXPECT_EQ(instrument->getNoteOnCount(), 1u);
    EXPECT_EQ(modulator->controllers, 0);
    render(*instrument, 512, {cc(0, 64, 0), off(0, 60)});
    EXPECT_EQ(modulator->controllers, 1);
    render(*instrument, 512);
    EXPECT_EQ(playingVoices(*instrument), 0);
}

class IdleLayerTest : public InstrumentTest, public ::testing::WithParamInterface<bool> {};

TEST_P(IdleLayerTest, IdleLayersAreNeitherTickedNorRenderedUnlessAsked) {
    const bool renderIdle = GetParam();
    if (renderIdle) writeDescription(",\"dontRenderIdleLayers\":false,\"dontProcessModsOnIdleLayers\":false");
    auto* instrument = make();
    // A layer whose pre-fader effect adds a constant: whenever the layer is
    // rendered, the constant reaches the output through the layer's level
    // and pan, voice or no voice.
    ASSERT_TRUE(load(*instrument, preset(sineLayer("l1", module("@TestOffset", "dc")), kFullLevel)));
    auto* dc = dynamic_cast<EngineTest::TestOffset*>(instrument->getPluginsRegistry()->find("dc"));
    ASSERT_NE(dc, nullptr);
    const int ticksBefore = dc->ticks;
    const Stereo out = render(*instrument, 1024);
    if (renderIdle) {
        EXPECT_GT(dc->ticks, ticksBefore);
        float left = 0.0f, right = 0.0f;
        layerAt(*instrument, 0)->getOutputPans(left, right);
        EXPECT_NEAR(out.left[512], layerAt(*instrument, 0)->getOutputLevel() * left, 1e-6f);
        EXPECT_FALSE(instrument->isSilent());
    } else {
        EXPECT_EQ(dc->ticks, ticksBefore);
        EXPECT_EQ(peak(out.left), 0.0f);
        EXPECT_TRUE(instrument->isSilent());
    }
    // A note wakes the layer either way.
    const Stereo played = render(*instrument, 1024, {on(0, 69)});
    EXPECT_GT(dc->ticks, ticksBefore);
    EXPECT_GT(rmsOf(played.left, 512, 512), 0.1);
}

INSTANTIATE_TEST_SUITE_P(Options, IdleLayerTest, ::testing::Bool());

TEST_F(InstrumentTest, ASoloedLayerAloneGetsNotesAndTicks) {
    auto* instrument = make();
    ASSERT_TRUE(load(*instrument, preset(sineLayer("a") + "," + sineLayer("b"), kFullLevel)));
    Vyk::VykLayer* a = layerAt(*instrument, 0);
    Vyk::VykLayer* b = layerAt(*instrument, 1);
    b->setParameter(Vyk::VykLayer::kSoloParameter, 1.0f);
    Corvane::GlobalEventsQueue::instance().processQueue();
    ASSERT_EQ(instrument->getExclusiveSoloLayer(), b);
    render(*instrument, 512, {on(0, 69)});
    EXPECT_EQ(a->getVoiceManager()->getNumPlayingVoices(), 0);
    EXPECT_EQ(b->getVoiceManager()->getNumPlayingVoices(), 1);
    EXPECT_EQ(instrument->getLastVoiceCount(), 1);
}

TEST_F(InstrumentTest, CrossInstanceVoiceCountFollowsEveryInstrument) {
    std::vector<Vyk::VykInstrument*> four;
    for (int i = 0; i < 4; ++i) {
        four.push_back(make(i == 0));
        ASSERT_TRUE(load(*four.back(), preset(sineLayer(), kFullLevel)));
        four.back()->makePrimary(true);
        quickRelease(*four.back());
    }
    const std::vector<Midi> chord = {on(0, 60), on(0, 62), on(0, 64), on(0, 65), on(0, 67)};
    for (auto* instrument : four) render(*instrument, 256, chord);
    EXPECT_EQ(Vyk::VykInstrument::_crossInstancesNotesCount.load(), 20);
    render(*four[2], 512, {off(0, 60), off(0, 62), off(0, 64), off(0, 65), off(0, 67)});
    EXPECT_EQ(Vyk::VykInstrument::_crossInstancesNotesCount.load(), 15);
}

TEST_F(InstrumentTest, RenderingAllocatesNothing) {
    auto* instrument = make();
    const std::string send = module("@BusSend", "send", parameters(6, {{5, 0.5}}));
    ASSERT_TRUE(load(*instrument,
                     preset(layer("l1", module("@Anlg", "osc1") + "," + module("@TestSine", "osc2"), envelope("env"),
                                  module("@SVF", "f") + "," + send, ",\"mainEnv\":\"env\""),
                            kFullLevel + ",\"fxs\":{\"a\":[" + module("@TestScale", "x") + "]},\"fxBuses\":[{\"a\":[" +
                                module("@TestOffset", "o") + "]}],\"mods\":[" + module("@TestModLayer", "m") + "]")));
    std::vector<Midi> notes;
    for (int i = 0; i < 16; ++i) notes.push_back(on(0, static_cast<unsigned char>(48 + i)));
    render(*instrument, 1024, notes);
    ASSERT_EQ(playingVoices(*instrument), 16);
    std::vector<float> left(256), right(256);
    std::size_t allocations = 0;
    {
        ScopedAllocationCounter counter;
        for (int block = 0; block < 40; ++block) renderBlock(*instrument, left.data(), right.data(), 256);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);

    // All sound off: its fall, the clearing of what rings, its rise.
    {
        char soundOff[4] = {static_cast<char>(0xB0), 120, 0, 0};
        ScopedAllocationCounter counter;
        // As a block's message would reach it (the helper's own lists allocate).
        instrument->handleEvent(soundOff);
        for (int block = 0; block < 8; ++block) renderBlock(*instrument, left.data(), right.data(), 256);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(playingVoices(*instrument), 0);
    render(*instrument, 1024, notes);
    ASSERT_EQ(playingVoices(*instrument), 16);

    // The fade of a spare allocates nothing either.
    instrument->makePrimary(false);
    {
        ScopedAllocationCounter counter;
        for (int block = 0; block < 40; ++block) renderBlock(*instrument, left.data(), right.data(), 256);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(allFinite(left) && allFinite(right));
}

namespace {

// The largest difference between neighbouring samples of either channel
// over [from, to).
float largestStep(const Stereo& x, std::size_t from, std::size_t to) {
    float step = 0.0f;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, x.left.size()); ++i)
        step = std::max({step, std::fabs(x.left[i] - x.left[i - 1]), std::fabs(x.right[i] - x.right[i - 1])});
    return step;
}

float peakOf(const Stereo& x, std::size_t from, std::size_t to) {
    float p = 0.0f;
    for (std::size_t i = from; i < std::min(to, x.left.size()); ++i)
        p = std::max({p, std::fabs(x.left[i]), std::fabs(x.right[i])});
    return p;
}

float largestDifference(const Stereo& x, const Stereo& y) {
    float d = 0.0f;
    for (std::size_t i = 0; i < std::min(x.left.size(), y.left.size()); ++i)
        d = std::max({d, std::fabs(x.left[i] - y.left[i]), std::fabs(x.right[i] - y.right[i])});
    return d;
}

}  // namespace

// A delay that rings for seconds (feedback 0.98, 51 ms) in each place an
// instrument sounds effects: a layer's effects, a bus fed by a send, the
// instrument's own effects. All sound off at a generated frame, in blocks of
// a generated size (seeded, the seed printed): the output falls to digital
// silence within the fall (10 ms) without a step larger than the note's own,
// and stays there; a note after the silence sounds as on a fresh instrument
// (the delay cleared, and still playing), and so does a note struck on the
// controller's sample or during the fall: its part of the render is the
// fresh instrument's note.
TEST_F(InstrumentTest, AllSoundOffFadesEveryEffectToSilenceClearsWhatRingsAndPlaysOn) {
    const std::string delay = parameters(12, {{5, 0.1}, {6, 0.1}, {7, 1.0}});
    const std::string send = module("@BusSend", "send", parameters(6, {{5, 0.5}}) + ",\"busNumber\":0");
    struct Place {
        const char* name;
        std::string preset;
    };
    const Place places[] = {
        {"a layer's effects", preset(sineLayer("l1", module("@Delay", "d", delay)), kFullLevel)},
        {"a bus", preset(sineLayer("l1", send),
                         kFullLevel + ",\"fxBuses\":[{\"a\":[" + module("@Delay", "d", delay) + "],\"e\":true}]")},
        {"the instrument's effects", preset(sineLayer(), kFullLevel + ",\"fxs\":{\"a\":[" + module("@Delay", "d", delay) + "]}")},
    };
    const unsigned seed = 20261;
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    const int fall = static_cast<int>(std::lround(0.001 * Vyk::VykInstrument::kSoundOffMs * kRate));
    for (const Place& place : places) {
        const int block = std::uniform_int_distribution<int>(1, 1024)(random);
        const int at = std::uniform_int_distribution<int>(4800, 9599)(random);
        const int struck = at + std::uniform_int_distribution<int>(0, fall - 1)(random);
        const int frames = at + 24000;
        SCOPED_TRACE(std::string(place.name) + ", blocks of " + std::to_string(block) + ", all sound off at frame " +
                     std::to_string(at));
        auto* played = make();
        ASSERT_TRUE(load(*played, place.preset));
        const Stereo out = render(*played, frames, {on(0, 69), cc(at, 120, 0)}, block);
        // The delay rang loud before; after the fall nothing sounds, the
        // note's last repeats included.
        ASSERT_GT(peakOf(out, static_cast<std::size_t>(at) - 2400, at), 0.1f);
        EXPECT_LT(peakOf(out, static_cast<std::size_t>(at + fall), frames), 1e-10f);
        EXPECT_LE(largestStep(out, at, at + fall), largestStep(out, at - 4800, at));

        // A note after the silence, against the same note on a fresh instrument.
        const Stereo next = render(*played, 9600, {on(0, 64)}, block);
        auto* fresh = make();
        ASSERT_TRUE(load(*fresh, place.preset));
        const Stereo reference = render(*fresh, 9600, {on(0, 64)}, block);
        ASSERT_GT(peakOf(reference, 4800, 9600), 0.1f);
        EXPECT_LT(largestDifference(next, reference), 1e-6f * peakOf(reference, 0, 9600));

        // A note struck during the fall (or on its first sample) is the
        // fresh instrument's note, where it was struck.
        for (const int when : {at, struck}) {
            auto* again = make();
            ASSERT_TRUE(load(*again, place.preset));
            const Stereo with = render(*again, frames, {on(0, 69), cc(at, 120, 0), on(when, 64)}, block);
            Stereo note;
            for (std::size_t i = static_cast<std::size_t>(when); i < static_cast<std::size_t>(when) + 9600; ++i) {
                note.left.push_back(with.left[i] - out.left[i]);
                note.right.push_back(with.right[i] - out.right[i]);
            }
            EXPECT_LT(largestDifference(note, reference), 1e-6f * peakOf(reference, 0, 9600))
                << "the note struck " << when - at << " frames after all sound off";
        }
    }
}
