// The convolution reverb's voices, measured on rendered buffers: the wet
// signal equals the direct convolution of the input with the processed
// impulses times their gains, one block late, for both routings and one or
// two slots; voices used again; impulse and rate changes while rendering,
// and the threads and memory they leave behind.

#include "ConvolverFixture.h"

#include "patterns/ThreadIdentity.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/VykPluginRack.h"
#include "patterns/Json.h"
#include "support/AllocationCounter.h"
#include "support/Eventually.h"
#include "support/Gate.h"
#include "support/Sanitizers.h"
#include "support/WaitCounter.h"

#include <gtest/gtest.h>

#include <Poco/Process.h>

#include <dirent.h>
#include <pmmintrin.h>
#include <pthread.h>
#include <sched.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>
#include <type_traits>

using namespace ConvolverTest;

namespace {

// The ways a voice's convolution can run: the later levels of a two-level
// convolver on the background thread or inline, and a single level.
struct ConvolverKind {
    const char* settings;
    const char* name;
};
const ConvolverKind kConvolverKinds[] = {{R"({"longFFtSize":1024})", "threaded tails"},
                                         {R"({"longFFtSize":1024,"useBackgroundThread":false})", "inline tails"},
                                         {R"({"useTwoStagesConvolver":false})", "one level"}};

class ConvolverVoiceTest : public Fixture {
protected:
    // Largest |out - expected| over the peak of expected.
    static double relativeError(const std::vector<float>& out, const std::vector<double>& expected) {
        double peak = 1e-30, error = 0.0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            peak = std::max(peak, std::fabs(expected[i]));
            error = std::max(error, std::fabs(double(out[i]) - expected[i]));
        }
        return error / peak;
    }
    // y delayed by `latency` frames and scaled.
    static std::vector<double> delayed(const std::vector<double>& y, std::size_t latency, double gain) {
        std::vector<double> d(y.size(), 0.0);
        for (std::size_t i = latency; i < y.size(); ++i) d[i] = y[i - latency] * gain;
        return d;
    }
};

TEST_F(ConvolverVoiceTest, WetSignalIsTheConvolutionOneBlockLate) {
    const std::vector<float> a0 = decayingNoise(700, 11), a1 = decayingNoise(700, 12, 0.3f);
    const std::vector<float> b0 = decayingNoise(500, 13, 0.4f), b1 = decayingNoise(500, 14);
    writeImpulse("a", {a0, a1});
    writeImpulse("b", {b0, b1});
    const double ga0 = 6.0 / energy(a0), ga1 = 6.0 / energy(a1), gb0 = 6.0 / energy(b0), gb1 = 6.0 / energy(b1);

    const std::vector<float> xl = noise(4096, 0.5f, 1), xr = noise(4096, 0.5f, 2);
    const std::vector<double> la0 = convolve(xl, a0), la1 = convolve(xl, a1), ra0 = convolve(xr, a0),
                              ra1 = convolve(xr, a1), rb0 = convolve(xr, b0), rb1 = convolve(xr, b1),
                              lb0 = convolve(xl, b0), lb1 = convolve(xl, b1);
    auto sum = [](const std::vector<double>& p, double gp, const std::vector<double>& q, double gq) {
        std::vector<double> s(p.size());
        for (std::size_t i = 0; i < p.size(); ++i) s[i] = p[i] * gp + q[i] * gq;
        return s;
    };
    const std::vector<double> none(4096, 0.0);

    struct Row {
        const char* settings;
        bool dual;
        float gainParameter;
        double wetGain;
        std::vector<double> left, right;
        const char* second = "b";
    };
    const std::vector<Row> rows = {
        // One slot, normal routing: the left input to both sides.
        {"{}", false, 0.5f, 1.0, sum(la0, ga0, none, 0), sum(la1, ga1, none, 0)},
        // One slot, preserving the sides.
        {R"({"preserveStereo":true})", false, 0.5f, 1.0, sum(la0, ga0, none, 0), sum(ra1, ga1, none, 0)},
        // Two slots, true stereo.
        {"{}", true, 0.5f, 1.0, sum(la0, ga0, rb0, gb0), sum(la1, ga1, rb1, gb1)},
        // Two slots, the second carrying the crossed paths.
        {R"({"preserveStereo":true})", true, 0.5f, 1.0, sum(la0, ga0, rb0, gb0), sum(ra1, ga1, lb1, gb1)},
        // "Gain" 0 and 1 halve and double.
        {"{}", true, 0.0f, 0.5, sum(la0, ga0, rb0, gb0), sum(la1, ga1, rb1, gb1)},
        {"{}", true, 1.0f, 2.0, sum(la0, ga0, rb0, gb0), sum(la1, ga1, rb1, gb1)},
        // Every kind gives the same sound.
        {R"({"useBackgroundThread":false})", true, 0.5f, 1.0, sum(la0, ga0, rb0, gb0), sum(la1, ga1, rb1, gb1)},
        {R"({"useDirectConvolver":true})", true, 0.5f, 1.0, sum(la0, ga0, rb0, gb0), sum(la1, ga1, rb1, gb1)},
        {R"({"useTwoStagesConvolver":false})", true, 0.5f, 1.0, sum(la0, ga0, rb0, gb0), sum(la1, ga1, rb1, gb1)},
        {R"({"useTwoStagesConvolver":false,"useDirectConvolver":true})", true, 0.5f, 1.0, sum(la0, ga0, rb0, gb0),
         sum(la1, ga1, rb1, gb1)},
        // Small tail blocks, so the two-stage kinds run every stage.
        {R"({"longFFtSize":256})", true, 0.5f, 1.0, sum(la0, ga0, rb0, gb0), sum(la1, ga1, rb1, gb1)},
        // The same impulse in both slots, either routing: each side hears
        // both inputs through its channel.
        {R"({"longFFtSize":256})", true, 0.5f, 1.0, sum(la0, ga0, ra0, ga0), sum(la1, ga1, ra1, ga1), "a"},
        {R"({"longFFtSize":256,"preserveStereo":true})", true, 0.5f, 1.0, sum(la0, ga0, ra0, ga0),
         sum(la1, ga1, ra1, ga1), "a"},
    };
    for (const Row& r : rows) {
        auto m = makeConvolver(r.settings);
        m->setParameter(ConvolverEffect::kFormat, r.dual ? 1.0f : 0.0f);
        m->setParameter(ConvolverEffect::kGain, r.gainParameter);
        m->loadImpulse(0, impulsePath("a"));
        if (r.dual) m->loadImpulse(1, impulsePath(r.second));
        const Stereo out = render(*m, xl, xr);
        EXPECT_LT(relativeError(out.left, delayed(r.left, 128, r.wetGain)), 2e-5) << r.settings << " dual " << r.dual;
        EXPECT_LT(relativeError(out.right, delayed(r.right, 128, r.wetGain)), 2e-5) << r.settings << " dual " << r.dual;
        for (int i = 0; i < 128; ++i) ASSERT_EQ(out.left[i], 0.0f) << r.settings;
    }
}

TEST_F(ConvolverVoiceTest, HostBlocksShorterThanTheVoicesBlocksGiveTheSameConvolution) {
    // Long enough for every level of partitions, the last of several.
    const std::vector<float> a0 = decayingNoise(6000, 21), a1 = decayingNoise(6000, 22, 0.3f);
    writeImpulse("a", {a0, a1});
    const std::vector<float> x = noise(8192, 0.5f, 3);
    const std::vector<double> left = convolve(x, a0), right = convolve(x, a1);
    const double g0 = 6.0 / energy(a0), g1 = 6.0 / energy(a1);
    auto renderInBlocks = [](ConvolverEffect& m, const std::vector<float>& input, std::size_t block) {
        std::vector<float> inLeft = input, inRight = input, outLeft(input.size()), outRight(input.size());
        Corvane::MidiEventsSource none;
        for (std::size_t at = 0; at < input.size(); at += block) {
            const int frames = static_cast<int>(std::min(block, input.size() - at));
            float* in[2] = {inLeft.data() + at, inRight.data() + at};
            float* out[2] = {outLeft.data() + at, outRight.data() + at};
            m.processReplacing(none, in, out, frames);
        }
        return Stereo{outLeft, outRight};
    };
    struct Row { const char* settings; std::size_t latency; };
    for (const Row r : {Row{R"({"useBackgroundThread":false,"longFFtSize":1024})", 128},
                        Row{R"({"longFFtSize":1024})", 128},
                        Row{R"({"useBackgroundThread":false,"longFFtSize":1024,"useDirectConvolver":true})", 128},
                        Row{R"({"useBackgroundThread":false,"longFFtSize":1024,"shortFFtSize":100})", 64},
                        Row{R"({"useTwoStagesConvolver":false})", 128}}) {
        Stereo whole;
        // Host blocks of the voices' block, shorter ones, and ones that
        // end anywhere in it.
        for (std::size_t block : {std::size_t(256), std::size_t(64), std::size_t(37)}) {
            auto m = makeConvolver(r.settings);
            m->loadImpulse(0, impulsePath("a"));
            const Stereo out = renderInBlocks(*m, x, block);
            EXPECT_LT(relativeError(out.left, delayed(left, r.latency, g0)), 2e-5) << r.settings << " " << block;
            EXPECT_LT(relativeError(out.right, delayed(right, r.latency, g1)), 2e-5) << r.settings << " " << block;
            if (block == 256) {
                whole = out;
                continue;
            }
            // The same sums, whenever they were done.
            double peak = 0.0, difference = 0.0;
            for (std::size_t i = 0; i < x.size(); ++i) {
                peak = std::max(peak, double(std::fabs(whole.left[i])));
                difference = std::max(difference, double(std::fabs(out.left[i] - whole.left[i])));
                difference = std::max(difference, double(std::fabs(out.right[i] - whole.right[i])));
            }
            EXPECT_LT(difference, 1e-6 * peak) << r.settings << " " << block;
        }
    }
}

TEST_F(ConvolverVoiceTest, PooledVoicesShareOneCopyOfTheImpulseSpectra) {
    const std::vector<float> h0 = decayingNoise(3000, 41), h1 = decayingNoise(3000, 42, 0.3f);
    writeImpulse("a", {h0, h1});
    auto m = makeConvolver(R"({"longFFtSize":1024})", Vyk::kPerVoiceLevel);
    m->loadImpulse(0, impulsePath("a"));
    Corvane::IVoiceManager* manager = m->getVoiceManager();
    ASSERT_EQ(manager->getCapacity(), 96u);
    // One generation for the pool: its spectra once, and per voice state
    // that holds input only.
    const ConvolverEffect::Generation* g = m->peekGeneration();
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g->spectra[0], nullptr);
    ASSERT_NE(g->spectra[1], nullptr);
    EXPECT_NE(g->spectra[0], g->spectra[1]);  // left and right differ
    // Slot 1 is empty: nothing made there.
    EXPECT_EQ(g->spectra[2], nullptr);
    EXPECT_EQ(g->spectra[3], nullptr);
    ASSERT_EQ(g->states.size(), m->getStatesPerGeneration());
    for (const auto& state : g->states) {
        ASSERT_EQ(state->pathCount(), 2u);
        for (std::size_t p = 0; p < state->pathCount(); ++p)
            EXPECT_EQ(state->pathImpulse(p), g->spectra[state->pathOutput(p)].get());
        EXPECT_LT(state->stateBytes(), 4 * g->spectra[0]->bytes());
    }
    // The same impulse in both slots: one record, one copy of its spectra,
    // and the two inputs reaching an output through it are one path from
    // their sum.
    m->setParameter(ConvolverEffect::kFormat, 1.0f);
    m->loadImpulse(1, impulsePath("a"));
    g = m->peekGeneration();
    EXPECT_EQ(m->peekImpulse(1), m->peekImpulse(0));
    EXPECT_EQ(g->spectra[2], g->spectra[0]);
    EXPECT_EQ(g->spectra[3], g->spectra[1]);
    ASSERT_EQ(g->states[0]->pathCount(), 2u);
    EXPECT_EQ(g->states[0]->sourceCount(), 1u);
    EXPECT_EQ(g->states[0]->pathSource(0), fftconvolver::MatrixConvolver::Source::kSum);
    m->setParameter(ConvolverEffect::kFormat, 0.0f);

    // A note's voice sounds as a voice of its own: the convolution one block
    // late.
    m->noteOn(0, 60, 100);
    const std::vector<float> x = noise(4096, 0.5f, 43);
    const Stereo out = render(*m, x, x);
    const double g0 = 6.0 / energy(h0), g1 = 6.0 / energy(h1);
    EXPECT_LT(relativeError(out.left, delayed(convolve(x, h0), 128, g0)), 2e-5);
    EXPECT_LT(relativeError(out.right, delayed(convolve(x, h1), 128, g1)), 2e-5);
}

TEST_F(ConvolverVoiceTest, AChordsVoicesEachSoundTheConvolutionThoughTheirWorkIsStaggered) {
    // Voices that start in one block take consecutive states, which start
    // their later levels' work in different host blocks: each still sounds
    // the whole convolution, one block late, in short host blocks as well.
    const std::vector<float> h0 = decayingNoise(12000, 44), h1 = decayingNoise(12000, 45, 0.3f);
    writeImpulse("a", {h0, h1});
    const std::vector<float> x = noise(16384, 0.5f, 46);
    const double g0 = 6.0 / energy(h0), g1 = 6.0 / energy(h1);
    const std::vector<double> left = delayed(convolve(x, h0), 128, g0);
    const std::vector<double> right = delayed(convolve(x, h1), 128, g1);
    auto m = makeConvolver(R"({"longFFtSize":2048})", Vyk::kPerVoiceLevel);
    m->loadImpulse(0, impulsePath("a"));
    for (unsigned char note = 60; note < 68; ++note) m->noteOn(0, note, 100);
    Corvane::IVoiceManager* manager = m->getVoiceManager();
    ASSERT_EQ(manager->getNumPlayingVoices(), 8);
    // Each voice on buffers of its own, as a layer's voices have them.
    std::vector<float> inLeft = x, inRight = x;
    std::vector<Stereo> outs(8, Stereo{std::vector<float>(x.size()), std::vector<float>(x.size())});
    for (std::size_t at = 0; at < x.size(); at += 64) {
        for (std::size_t v = 0; v < 8; ++v) {
            float* in[2] = {inLeft.data(), inRight.data()};
            float* out[2] = {outs[v].left.data(), outs[v].right.data()};
            manager->getPlayingVoice(v)->renderMix(in, out, static_cast<int>(at), 64);
        }
    }
    for (std::size_t v = 0; v < 8; ++v) {
        EXPECT_LT(relativeError(outs[v].left, left), 2e-5) << "voice " << v;
        EXPECT_LT(relativeError(outs[v].right, right), 2e-5) << "voice " << v;
    }
}

TEST_F(ConvolverVoiceTest, BothOutputsOfOneInputAreTheConvolutionAtEveryLevelOfPartitions) {
    // The routing of a hall in both slots with the sides kept: each output
    // hears the sum of the inputs through its channel, both read from one
    // input's spectra in one pass. The channels end in different partitions
    // (the right one before the last level), and the default sizes give
    // every level: the head, the middle one and the last one, spread over
    // the blocks.
    const std::vector<float> h0 = decayingNoise(18000, 51), h1 = decayingNoise(15000, 52, 0.3f);
    // The right channel's silent end is trimmed off.
    std::vector<float> padded = h1;
    padded.resize(h0.size(), 0.0f);
    writeImpulse("a", {h0, padded});
    const std::vector<float> xl = noise(20480, 0.5f, 53), xr = noise(20480, 0.5f, 54);
    std::vector<float> sum(xl.size());
    for (std::size_t i = 0; i < xl.size(); ++i) sum[i] = xl[i] + xr[i];
    const double g0 = 6.0 / energy(h0), g1 = 6.0 / energy(h1);
    const std::vector<double> left = delayed(convolve(sum, h0), 128, g0), right = delayed(convolve(sum, h1), 128, g1);
    for (const Vyk::ProcessingLevel level : {Vyk::kPerVoiceLevel, Vyk::kPreFaderLevel}) {
        auto m = makeConvolver(R"({"preserveStereo":true})", level);
        m->setParameter(ConvolverEffect::kFormat, 1.0f);
        m->loadImpulse(0, impulsePath("a"));
        m->loadImpulse(1, impulsePath("a"));
        const ConvolverEffect::Generation* g = m->peekGeneration();
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(g->states[0]->sourceCount(), 1u);
        ASSERT_EQ(g->states[0]->pathCount(), 2u);
        if (level == Vyk::kPerVoiceLevel) m->noteOn(0, 60, 100);
        const Stereo out = render(*m, xl, xr);
        EXPECT_LT(relativeError(out.left, left), 2e-5) << level;
        EXPECT_LT(relativeError(out.right, right), 2e-5) << level;
    }
}

TEST_F(ConvolverVoiceTest, OnlyTheRightInputWithOneSlotIsSilent) {
    writeImpulse("a", {decayingNoise(300, 5), decayingNoise(300, 6)});
    auto m = makeConvolver();
    m->loadImpulse(0, impulsePath("a"));
    const Stereo out = render(*m, std::vector<float>(2048, 0.0f), noise(2048, 0.5f));
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        ASSERT_EQ(out.left[i], 0.0f) << i;
        ASSERT_EQ(out.right[i], 0.0f) << i;
    }
}

TEST_F(ConvolverVoiceTest, LatencyFollowsTheShortSize) {
    struct Row { const char* settings; int latency; };
    for (const Row r : {Row{R"({"shortFFtSize":100})", 64}, Row{R"({"shortFFtSize":256})", 256},
                        Row{R"({"shortFFtSize":32,"longFFtSize":64})", 32}}) {
        writeImpulse("unit", {std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}});
        Vyk::SampleMetaData::clearRegistry();
        auto m = makeConvolver(r.settings);
        m->loadImpulse(0, impulsePath("unit"));
        EXPECT_EQ(voice(*m).getLatency(), r.latency) << r.settings;
        // The unit impulse has energy 1: gain 6.
        const Stereo out = render(*m, EffectsTest::impulse(1024));
        for (int i = 0; i < 1024; ++i)
            ASSERT_NEAR(out.left[i], i == r.latency ? 6.0f : 0.0f, 1e-5f) << r.settings << " " << i;
    }
}

TEST_F(ConvolverVoiceTest, DryWetAndTheDelayedDryPath) {
    writeImpulse("unit", {std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}});
    const std::vector<float> x = noise(2048, 0.5f);
    for (bool delayDry : {false, true}) {
        auto m = makeConvolver(delayDry ? R"({"alsoDelayDrySignal":true})" : "{}");
        m->loadImpulse(0, impulsePath("unit"));
        m->setParameter(Vyk::VykEffect::kDryWetParameter, 0.25f);
        const Stereo out = render(*m, x);
        const std::size_t dryDelay = delayDry ? 128 : 0;
        for (std::size_t i = 256; i < x.size(); ++i)
            ASSERT_NEAR(out.left[i], 0.75f * x[i - dryDelay] + 0.25f * 6.0f * x[i - 128], 1e-5f) << delayDry << " " << i;
    }
}

TEST_F(ConvolverVoiceTest, ZeroGainChannelsStayInactive) {
    // The right channel's energy is out of the window: gain 0, inactive.
    writeImpulse("half", {decayingNoise(400, 8), std::vector<float>(400, 1e-4f)});
    auto m = makeConvolver();
    m->loadImpulse(0, impulsePath("half"));
    render(*m, noise(256, 0.5f));
    auto& v = voice(*m);
    EXPECT_TRUE(v.isConvolverActive(0));
    EXPECT_FALSE(v.isConvolverActive(1));
    EXPECT_FALSE(v.isSlotEmpty(0));
    EXPECT_TRUE(v.isSlotEmpty(1));
    const Stereo out = render(*m, noise(2048, 0.5f));
    double left = 0.0;
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        ASSERT_EQ(out.right[i], 0.0f);
        left = std::max(left, double(std::fabs(out.left[i])));
    }
    EXPECT_GT(left, 0.01);
}

TEST_F(ConvolverVoiceTest, ReplacingAndRemovingAnImpulseTakesEffectAtTheNextBlock) {
    writeImpulse("one", {std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}});
    writeImpulse("two", {std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}});
    auto m = makeConvolver();
    m->setParameter(ConvolverEffect::kFormat, 1.0f);
    m->loadImpulse(1, impulsePath("one"));
    Stereo out = render(*m, std::vector<float>(512, 0.0f), EffectsTest::impulse(512));
    EXPECT_NEAR(out.left[128], 6.0f, 1e-5f);
    // Replaced: the old record stays retired while the voice still uses it.
    m->loadImpulse(1, impulsePath("two"));
    EXPECT_TRUE(voice(*m).hasPendingGeneration());
    out = render(*m, std::vector<float>(512, 0.0f), EffectsTest::impulse(512));
    EXPECT_FALSE(voice(*m).hasPendingGeneration());
    EXPECT_NEAR(out.left[128 + 5], 6.0f, 1e-5f);
    EXPECT_NEAR(out.left[128], 0.0f, 1e-6f);
    // Removed: slot 1's paths are silent and their gains 0.
    m->setParameter(ConvolverEffect::kFormat, 0.0f);
    out = render(*m, std::vector<float>(512, 0.0f), EffectsTest::impulse(512));
    for (float v : out.left) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(voice(*m).getGain(2), 0.0f);
    EXPECT_EQ(voice(*m).getGain(3), 0.0f);
    // Every record the voice let go of is freed by the next load.
    m->loadImpulse(0, "");
    EXPECT_EQ(m->getNumRetiredImpulses(), 0u);
}

TEST_F(ConvolverVoiceTest, BypassClearsTheRings) {
    writeImpulse("unit", {std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}});
    auto m = makeConvolver();
    m->loadImpulse(0, impulsePath("unit"));
    auto& v = voice(*m);
    render(*m, noise(200, 0.5f));
    EXPECT_NE(v.getPosition(), 0);
    // Equal states call nothing; bypassing (below 0.5 while running) clears.
    v.handleParameterChange(0, 1.0f);
    EXPECT_NE(v.getPosition(), 0);
    v.handleParameterChange(0, 0.2f);
    EXPECT_EQ(v.getPosition(), 0);
}

TEST_F(ConvolverVoiceTest, AVoiceUsedAgainStartsClean) {
    writeImpulse("long", {decayingNoise(20000, 51), decayingNoise(20000, 52)});
    auto m = makeConvolver("{}", Vyk::kPerVoiceLevel);
    m->loadImpulse(0, impulsePath("long"));
    Corvane::IVoiceManager* manager = m->getVoiceManager();
    m->noteOn(0, 60, 100);
    Corvane::IVoice* voice = manager->getPlayingVoice(0);
    // A loud note whose reverb still rings when it ends.
    render(*m, noise(4096, 0.5f));
    manager->putVoiceToPool(voice);
    // The next note gets the same voice: silence in, silence out.
    m->noteOn(0, 64, 100);
    ASSERT_EQ(manager->getPlayingVoice(0), voice);
    const Stereo out = render(*m, std::vector<float>(8192, 0.0f));
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        ASSERT_EQ(out.left[i], 0.0f) << i;
        ASSERT_EQ(out.right[i], 0.0f) << i;
    }
}

// Once its input has been silent for as long as its impulse, a reverb does
// no work (its state convolves nothing: a count of samples, not a time) and
// sounds nothing; the next sound wakes it from its first sample: the wet
// signal is that sound's convolution, the same samples a fresh module gives,
// which rests from its start. In every kind, the sound starting inside a
// block of the voice.
TEST_F(ConvolverVoiceTest, AReverbWhoseTailHasEndedRestsAndWakesWithTheNextSound) {
    writeImpulse("room", {decayingNoise(6000, 61), decayingNoise(6000, 62)});
    constexpr std::size_t kBlock = 256;
    // A chord of 4096 samples, its tail, then a second of silence; the next
    // sound 77 samples into a block.
    const std::size_t restBy = 4096 + 6000 + 2 * kBlock;
    const std::size_t noteAt = restBy + 48000 + 77;
    const std::size_t total = noteAt + 12000;
    const std::vector<float> chord = noise(4096, 0.5f, 63), note = noise(3000, 0.5f, 64);
    std::vector<float> played(total, 0.0f), alone(total, 0.0f);
    std::copy(chord.begin(), chord.end(), played.begin());
    std::copy(note.begin(), note.end(), played.begin() + long(noteAt));
    std::copy(note.begin(), note.end(), alone.begin() + long(noteAt));

    for (const ConvolverKind& kind : kConvolverKinds) {
        SCOPED_TRACE(kind.name);
        auto m = makeConvolver(kind.settings);
        auto fresh = makeConvolver(kind.settings);
        m->loadImpulse(0, impulsePath("room"));
        fresh->loadImpulse(0, impulsePath("room"));
        Stereo out{played, played}, freshOut{alone, alone};
        std::uint64_t convolvedAtRest = 0;
        std::size_t restedAt = 0;
        for (std::size_t at = 0; at < total; at += kBlock) {
            const std::size_t n = std::min(kBlock, total - at);
            const Stereo o = render(*m, std::vector<float>(played.begin() + long(at), played.begin() + long(at + n)));
            const Stereo f = render(*fresh, std::vector<float>(alone.begin() + long(at), alone.begin() + long(at + n)));
            std::copy(o.left.begin(), o.left.end(), out.left.begin() + long(at));
            std::copy(o.right.begin(), o.right.end(), out.right.begin() + long(at));
            std::copy(f.left.begin(), f.left.end(), freshOut.left.begin() + long(at));
            std::copy(f.right.begin(), f.right.end(), freshOut.right.begin() + long(at));
            const std::size_t end = at + n;
            if (end <= noteAt - 77) {
                ASSERT_NE(voice(*fresh).getState(), nullptr);
                EXPECT_TRUE(voice(*fresh).isResting()) << end;
                EXPECT_EQ(voice(*fresh).getState()->playedSamples(), 0u) << end;
            }
            if (end <= 4096 || end > noteAt - 77) continue;
            if (!voice(*m).isResting()) {
                ASSERT_LE(end, restBy) << "still at work after its tail";
                continue;
            }
            if (restedAt == 0) {
                restedAt = end;
                convolvedAtRest = voice(*m).getState()->playedSamples();
            }
            EXPECT_EQ(voice(*m).getState()->playedSamples(), convolvedAtRest) << end;
            // Silent once the wet block before the rest has played.
            if (at >= restedAt)
                for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(o.left[i], 0.0f) << at + i;
        }
        ASSERT_GT(restedAt, 0u);
        // It cut nothing off: up to the next sound, the chord's whole
        // convolution with the impulse it plays.
        const ConvolverEffect::ImpulseSettings* record = voice(*m).getImpulse(0);
        ASSERT_NE(record, nullptr);
        auto channel = [&](int ch) {
            const float* data = record->getChannelData(ch);
            return std::vector<float>(data, data + record->getFrames());
        };
        const double g0 = record->getChannelGain(0), g1 = record->getChannelGain(1);
        // Each sound with its whole tail.
        auto whole = [&](std::vector<float> x) {
            x.resize(x.size() + record->getFrames(), 0.0f);
            return x;
        };
        const std::vector<double> chordLeft = convolve(whole(chord), channel(0));
        const std::vector<double> wetLeft = convolve(whole(note), channel(0)),
                                  wetRight = convolve(whole(note), channel(1));
        std::vector<double> expectedChord(noteAt, 0.0);
        for (std::size_t i = 0; i < chordLeft.size() && i < noteAt; ++i) expectedChord[i] = chordLeft[i] * g0;
        ASSERT_LE(restedAt, chordLeft.size() + 2 * kBlock) << "rests once the convolution has ended";
        EXPECT_LT(relativeError(std::vector<float>(out.left.begin(), out.left.begin() + long(noteAt)),
                                delayed(expectedChord, 128, 1.0)),
                  2e-5);
        // After it, what the transforms leave: under -120 dBFS.
        for (std::size_t i = chordLeft.size() + 128; i < noteAt; ++i) ASSERT_LE(std::fabs(out.left[i]), 1e-6f) << i;
        // The next sound wakes it: its convolution, one block late, from its
        // first sample; the same samples as from the fresh module.
        std::vector<float> heard(out.left.begin() + long(noteAt), out.left.end());
        std::vector<float> heardRight(out.right.begin() + long(noteAt), out.right.end());
        std::vector<double> expectedLeft(heard.size()), expectedRight(heard.size());
        for (std::size_t i = 0; i < heard.size(); ++i) {
            expectedLeft[i] = i < wetLeft.size() ? wetLeft[i] * g0 : 0.0;
            expectedRight[i] = i < wetRight.size() ? wetRight[i] * g1 : 0.0;
        }
        EXPECT_LT(relativeError(heard, delayed(expectedLeft, 128, 1.0)), 2e-5);
        EXPECT_LT(relativeError(heardRight, delayed(expectedRight, 128, 1.0)), 2e-5);
        EXPECT_NE(out.left[noteAt + 128], 0.0f) << "the first sample's wet sample";
        for (std::size_t i = noteAt; i < total; ++i) {
            ASSERT_EQ(out.left[i], freshOut.left[i]) << i;
            ASSERT_EQ(out.right[i], freshOut.right[i]) << i;
        }
    }
}

// All sound off clears what the voice still sounds, in every kind, wherever
// the clears fall (generated frames, seeded, the seed printed): from a clear
// on, the wet signal is the convolution of the input from the clear on
// alone, one block late. A clear waits for nothing and allocates nothing,
// whatever a tail job is doing.
TEST_F(ConvolverVoiceTest, AClearDropsEverythingTheInputBeforeItWouldStillSound) {
    const std::vector<float> h0 = decayingNoise(3000, 31), h1 = decayingNoise(3000, 32);
    writeImpulse("room", {h0, h1});
    const double g0 = 6.0 / energy(h0), g1 = 6.0 / energy(h1);
    const unsigned seed = 4711;
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    constexpr std::size_t kFrames = 16000;
    for (const ConvolverKind& kind : kConvolverKinds) {
        SCOPED_TRACE(kind.name);
        auto m = makeConvolver(kind.settings);
        m->loadImpulse(0, impulsePath("room"));
        std::vector<float> x = noise(kFrames, 0.5f, random());
        std::size_t clears[2] = {std::uniform_int_distribution<std::size_t>(1000, 7000)(random), 0};
        clears[1] = clears[0] + std::uniform_int_distribution<std::size_t>(1, 5000)(random);
        std::vector<float> left, right;
        std::size_t from = 0, waits = 0, allocations = 0;
        for (const std::size_t c : {clears[0], clears[1], kFrames}) {
            const std::vector<float> piece(x.begin() + static_cast<long>(from), x.begin() + static_cast<long>(c));
            const Stereo out = render(*m, piece, piece);
            left.insert(left.end(), out.left.begin(), out.left.end());
            right.insert(right.end(), out.right.begin(), out.right.end());
            if (c == kFrames) break;
            TestSupport::ScopedWaitCounter waited;
            TestSupport::ScopedAllocationCounter allocated;
            m->clearSound();
            waits += waited.count();
            allocations += allocated.count();
            from = c;
        }
        EXPECT_EQ(allocations, 0u);
        if (!PLUMROSE_TEST_TSAN) {
            EXPECT_EQ(waits, 0u);
        }
        // After the last clear only what came after it sounds.
        std::vector<float> kept(kFrames, 0.0f);
        std::copy(x.begin() + static_cast<long>(clears[1]), x.end(), kept.begin() + static_cast<long>(clears[1]));
        const std::vector<double> expectedLeft = delayed(convolve(kept, h0), 128, g0);
        const std::vector<double> expectedRight = delayed(convolve(kept, h1), 128, g1);
        // And between the two clears, what came after the first.
        std::vector<float> between(kFrames, 0.0f);
        std::copy(x.begin() + static_cast<long>(clears[0]), x.begin() + static_cast<long>(clears[1]),
                  between.begin() + static_cast<long>(clears[0]));
        const std::vector<double> betweenLeft = delayed(convolve(between, h0), 128, g0);
        auto part = [](const auto& v, std::size_t a, std::size_t b) {
            return std::vector<typename std::decay_t<decltype(v)>::value_type>(v.begin() + static_cast<long>(a),
                                                                               v.begin() + static_cast<long>(b));
        };
        EXPECT_LT(relativeError(part(left, clears[1], kFrames), part(expectedLeft, clears[1], kFrames)), 2e-5);
        EXPECT_LT(relativeError(part(right, clears[1], kFrames), part(expectedRight, clears[1], kFrames)), 2e-5);
        EXPECT_LT(relativeError(part(left, clears[0], clears[1]), part(betweenLeft, clears[0], clears[1])), 2e-5);
        // The wet signal of a clear's first block is silence.
        for (std::size_t i = clears[1]; i < clears[1] + 128 && i < kFrames; ++i) ASSERT_EQ(left[i], 0.0f) << i;
    }
}

// All sound off in every kind, at a generated frame (seeded, the seed
// printed): the outgoing voice takes over the states the voice plays and
// goes on with them on its own input (the wet signal is the convolution of
// the input before the hand-over and of its own after it, one block late),
// while the voice goes on from a clean state (the convolution of its input
// from the hand-over on). Twice, the outgoing voice letting go in between;
// neither a hand-over, the rendering nor the letting go allocates, and none
// of them waits but where the audio thread needs a tail job the worker has
// under way (on the worker's priority-inheriting job mutex): how often the
// worker is still at one depends on the scheduler, so those waits are
// counted apart.
TEST_F(ConvolverVoiceTest, AllSoundOffHandsTheStatesToTheOutgoingVoiceAndPlaysOnFromAClean) {
    const std::vector<float> h0 = decayingNoise(3000, 41), h1 = decayingNoise(3000, 42);
    writeImpulse("room", {h0, h1});
    const double g0 = 6.0 / energy(h0), g1 = 6.0 / energy(h1);
    const unsigned seed = 5077;
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    constexpr std::size_t kPeriod = 128;
    constexpr std::size_t kFrames = 125 * kPeriod;
    for (const ConvolverKind& kind : kConvolverKinds) {
        SCOPED_TRACE(kind.name);
        auto m = makeConvolver(kind.settings);
        m->loadImpulse(0, impulsePath("room"));
        // The hand-overs, on periods: the outgoing road renders in the
        // instrument's pieces, each followed by its control tick.
        std::size_t handOver[2];
        handOver[0] = kPeriod * std::uniform_int_distribution<std::size_t>(20, 50)(random);
        handOver[1] = handOver[0] + kPeriod * std::uniform_int_distribution<std::size_t>(1, 40)(random);
        const std::vector<float> x = noise(kFrames, 0.5f, random());
        std::vector<float> outgoingInput(kFrames, 0.0f), outgoing(kFrames, 0.0f);
        const std::vector<float> before(x.begin(), x.begin() + static_cast<long>(handOver[0]));
        const Stereo first = render(*m, before, before);
        std::vector<float> left = first.left, right = first.right;
        left.resize(kFrames);
        right.resize(kFrames);
        std::size_t waits = 0, allocations = 0;
        auto jobsWaitedFor = [&] {
            return voice(*m).hasThread() ? voice(*m).getWorker()->runningJobsWaitedFor() : std::uint64_t(0);
        };
        const std::uint64_t waitedBefore = jobsWaitedFor();
        for (int round = 0; round < 2; ++round) {
            const std::size_t from = handOver[round];
            const std::size_t to = round == 0 ? handOver[1] : kFrames;
            std::vector<float> z = noise(kFrames, 0.5f, random());
            {
                TestSupport::ScopedWaitCounter waited;
                TestSupport::ScopedAllocationCounter allocated;
                if (round == 1) m->endOutgoingSound();
                m->takeOutgoingSound();
                waits += waited.count();
                allocations += allocated.count();
            }
            for (std::size_t f = from; f < to; f += kPeriod) {
                float live[2][kPeriod], gone[2][kPeriod];
                for (std::size_t i = 0; i < kPeriod; ++i) {
                    live[0][i] = live[1][i] = x[f + i];
                    gone[0][i] = gone[1][i] = outgoingInput[f + i] = z[f + i];
                }
                float* liveBuffers[2] = {live[0], live[1]};
                float* goneBuffers[2] = {gone[0], gone[1]};
                TestSupport::ScopedWaitCounter waited;
                TestSupport::ScopedAllocationCounter allocated;
                m->render(liveBuffers, liveBuffers, 0, static_cast<int>(kPeriod));
                m->renderOutgoing(goneBuffers, 0, static_cast<int>(kPeriod));
                m->krateProcessing();
                waits += waited.count();
                allocations += allocated.count();
                for (std::size_t i = 0; i < kPeriod; ++i) {
                    left[f + i] = live[0][i];
                    right[f + i] = live[1][i];
                    outgoing[f + i] = gone[0][i];
                }
            }
        }
        EXPECT_EQ(allocations, 0u);
        if (!PLUMROSE_TEST_TSAN) {
            EXPECT_LE(waits, jobsWaitedFor() - waitedBefore);
        }
        auto part = [](const auto& v, std::size_t a, std::size_t b) {
            return std::vector<typename std::decay_t<decltype(v)>::value_type>(v.begin() + static_cast<long>(a),
                                                                               v.begin() + static_cast<long>(b));
        };
        // The voice after the last hand-over: its input from there on only.
        std::vector<float> kept(kFrames, 0.0f);
        std::copy(x.begin() + static_cast<long>(handOver[1]), x.end(), kept.begin() + static_cast<long>(handOver[1]));
        const std::vector<double> fromRest = delayed(convolve(kept, h0), 128, g0);
        const std::vector<double> fromRestRight = delayed(convolve(kept, h1), 128, g1);
        EXPECT_LT(relativeError(part(left, handOver[1], kFrames), part(fromRest, handOver[1], kFrames)), 2e-5);
        EXPECT_LT(relativeError(part(right, handOver[1], kFrames), part(fromRestRight, handOver[1], kFrames)), 2e-5);
        // The outgoing voice of the first hand-over: the input before it,
        // then its own.
        std::vector<float> gone(kFrames, 0.0f);
        std::copy(x.begin(), x.begin() + static_cast<long>(handOver[0]), gone.begin());
        std::copy(outgoingInput.begin() + static_cast<long>(handOver[0]),
                  outgoingInput.begin() + static_cast<long>(handOver[1]), gone.begin() + static_cast<long>(handOver[0]));
        const std::vector<double> goesOn = delayed(convolve(gone, h0), 128, g0);
        EXPECT_LT(relativeError(part(outgoing, handOver[0], handOver[1]), part(goesOn, handOver[0], handOver[1])),
                  2e-5);
        // The outgoing voice of the second: what the voice took in between
        // the hand-overs, then its own.
        std::vector<float> second(kFrames, 0.0f);
        std::copy(x.begin() + static_cast<long>(handOver[0]), x.begin() + static_cast<long>(handOver[1]),
                  second.begin() + static_cast<long>(handOver[0]));
        std::copy(outgoingInput.begin() + static_cast<long>(handOver[1]), outgoingInput.end(),
                  second.begin() + static_cast<long>(handOver[1]));
        const std::vector<double> secondGoesOn = delayed(convolve(second, h0), 128, g0);
        EXPECT_LT(relativeError(part(outgoing, handOver[1], kFrames), part(secondGoesOn, handOver[1], kFrames)), 2e-5);
        m->endOutgoingSound();
    }
}

TEST_F(ConvolverVoiceTest, AtTheVoiceLevelTheStatesFollowTheLayersPolyphony) {
    Vyk::PluginFactory::instance();
    makeConvolver();  // the project
    Vyk::VykLayer layer(&registry, "layer");
    layer.start(&hub);
    layer.setPolyphony(8);
    auto* effect = dynamic_cast<ConvolverEffect*>(layer.addEffect("@Convolver", "room"));
    ASSERT_NE(effect, nullptr);
    // At the layer's level one for the voice, and one it takes at all sound
    // off while its outgoing voice plays on with the one it had.
    EXPECT_EQ(effect->getStatesPerGeneration(), 2u);
    effect->scriptSetProcessingLevel(Vyk::kPerVoiceLevel);
    ASSERT_EQ(effect->getProcessingLevel(), Vyk::kPerVoiceLevel);
    EXPECT_EQ(effect->getStatesPerGeneration(), 8u + ConvolverEffect::kPerVoiceHeadroom);
    layer.setPolyphony(20);
    EXPECT_EQ(effect->getStatesPerGeneration(), 20u + ConvolverEffect::kPerVoiceHeadroom);
    ASSERT_NE(effect->peekGeneration(), nullptr);
    EXPECT_EQ(effect->peekGeneration()->states.size(), 20u + ConvolverEffect::kPerVoiceHeadroom);
    layer.stop();
}

TEST_F(ConvolverVoiceTest, ARateChangeLeavesTheWorkToTheLoaderThread) {
    // A pitch-preserving stretch makes processing slow: a rate change (which
    // comes with the processing lock held) must not wait for it.
    writeImpulse("a", {decayingNoise(48000, 91), decayingNoise(48000, 92)});
    auto m = makeConvolver(R"({"pitchPreservingStretch":true})");
    m->setParameter(ConvolverEffect::kStretch, 0.9f);
    m->loadImpulse(0, impulsePath("a"));
    const ConvolverEffect::ImpulseSettings* before = m->peekImpulse(0);
    changeRate(44100.0f);
    // What plays meanwhile is what played before.
    EXPECT_EQ(m->peekImpulse(0), before);
    render(*m, noise(1024, 0.5f));
    m->waitForPendingLoads();
    ASSERT_NE(m->peekImpulse(0), before);
    EXPECT_EQ(m->peekImpulse(0)->getPlan().rate, 44100.0f);
}

// Slot 0 rings a long tail of the left input (normal routing: slot 1 answers
// the right input, silent here) while slot 1 is replaced or emptied: slot 0's
// tail goes on as if nothing had changed.
TEST_F(ConvolverVoiceTest, ReplacingOneSlotLeavesTheOtherSlotsTailRinging) {
    writeImpulse("long", {decayingNoise(60000, 101), decayingNoise(60000, 102)});
    writeImpulse("b", {decayingNoise(6000, 103), decayingNoise(6000, 104)});
    writeImpulse("c", {decayingNoise(9000, 105)});
    const std::vector<float> burst = [] {
        std::vector<float> x = noise(4096, 0.5f, 7);
        x.resize(8192, 0.0f);
        return x;
    }();
    const std::vector<float> silent(burst.size(), 0.0f), after(40960, 0.0f);
    enum Change { kNothing, kReplaced, kSingle };
    for (const ConvolverKind& kind : kConvolverKinds) {
        auto tail = [&](Change change) {
            auto m = makeConvolver(kind.settings);
            m->setParameter(ConvolverEffect::kFormat, 1.0f);
            m->loadImpulse(0, impulsePath("long"));
            m->loadImpulse(1, impulsePath("b"));
            render(*m, burst, silent);
            if (change == kReplaced) m->loadImpulse(1, impulsePath("c"));
            if (change == kSingle) m->loadImpulse(1, "");
            return render(*m, after, after);
        };
        const Stereo reference = tail(kNothing);
        double level = 0.0;
        for (float v : reference.left) level += double(v) * v;
        ASSERT_GT(std::sqrt(level / double(reference.left.size())), 1e-3) << kind.name;
        for (const Change change : {kReplaced, kSingle}) {
            const Stereo out = tail(change);
            double diff = 0.0;
            for (std::size_t i = 0; i < after.size(); ++i) {
                const double dl = double(out.left[i]) - reference.left[i];
                const double dr = double(out.right[i]) - reference.right[i];
                diff += dl * dl + dr * dr;
            }
            double both = level;
            for (float v : reference.right) both += double(v) * v;
            EXPECT_LT(10.0 * std::log10(std::max(diff, 1e-300) / both), -90.0) << kind.name << " " << change;
        }
    }
}

// Slot 1 changed again and again while the left input goes on through slot
// 0 (normal routing: slot 1 answers the right input, silent here), slot 1
// at first another impulse or slot 0's own (both slots then hold one
// record): slot 0's sound goes on as if nothing had changed, through the
// changes and through the silence after them, and a burst that comes long
// after still sounds as it would have. That silence of the left input is
// where a voice lets go of the slots' earlier state, whether or not the
// right input sounds: none is left by the last burst.
TEST_F(ConvolverVoiceTest, EveryChangeOfOneSlotLeavesTheOtherSlotPlayingAsBefore) {
    writeImpulse("long", {decayingNoise(60000, 131), decayingNoise(60000, 132)});
    writeImpulse("b", {decayingNoise(6000, 133), decayingNoise(6000, 134)});
    writeImpulse("c", {decayingNoise(9000, 135)});
    writeImpulse("d", {decayingNoise(3000, 136), decayingNoise(3000, 137)});
    auto burst = [](std::size_t loud, std::size_t frames, uint32_t seed) {
        std::vector<float> x = noise(loud, 0.5f, seed);
        x.resize(frames, 0.0f);
        return x;
    };
    // Pieces of the left input; slot 1's next impulse comes before each
    // piece after the first.
    const std::vector<std::vector<float>> pieces{burst(4096, 4096, 21), burst(8192, 8192, 22), burst(4096, 8192, 23),
                                                 burst(0, 90000, 24), burst(4096, 24576, 25)};
    const std::vector<std::string> nextImpulses{impulsePath("c"), impulsePath("d"), impulsePath("b"), ""};
    for (const ConvolverKind& kind : kConvolverKinds) {
        // `changes` of slot 1, which first holds `first`; what the whole
        // render and the last burst's piece sounded.
        auto play = [&](const std::string& first, std::size_t changes, Stereo& lastPiece, bool rightSounds = false) {
            auto m = makeConvolver(kind.settings);
            m->setParameter(ConvolverEffect::kFormat, 1.0f);
            m->loadImpulse(0, impulsePath("long"));
            m->loadImpulse(1, impulsePath(first));
            Stereo all;
            for (std::size_t p = 0; p < pieces.size(); ++p) {
                if (p > 0 && p <= changes) m->loadImpulse(1, nextImpulses[p - 1]);
                if (p + 1 == pieces.size()) {
                    EXPECT_EQ(voice(*m).getCarryState(), nullptr) << kind.name;
                }
                const std::vector<float> right =
                    rightSounds ? noise(pieces[p].size(), 0.5f, uint32_t(31 + p)) : std::vector<float>(pieces[p].size());
                lastPiece = render(*m, pieces[p], right);
                all.left.insert(all.left.end(), lastPiece.left.begin(), lastPiece.left.end());
                all.right.insert(all.right.end(), lastPiece.right.begin(), lastPiece.right.end());
            }
            return all;
        };
        Stereo referenceLast;
        const Stereo reference = play("b", 0, referenceLast);
        double level = 0.0, lastLevel = 0.0;
        for (std::size_t i = 0; i < reference.left.size(); ++i)
            level += double(reference.left[i]) * reference.left[i] + double(reference.right[i]) * reference.right[i];
        for (std::size_t i = 0; i < referenceLast.left.size(); ++i)
            lastLevel += double(referenceLast.left[i]) * referenceLast.left[i];
        ASSERT_GT(lastLevel, 1.0) << kind.name;
        for (const std::string first : {"b", "long"}) {
            for (const std::size_t changes : {2u, 3u, 4u}) {
                SCOPED_TRACE(std::string(kind.name) + ", slot 1 first " + first + ", " + std::to_string(changes) +
                             " changes");
                Stereo last;
                const Stereo out = play(first, changes, last);
                ASSERT_EQ(out.left.size(), reference.left.size());
                double diff = 0.0;
                for (std::size_t i = 0; i < out.left.size(); ++i) {
                    const double dl = double(out.left[i]) - reference.left[i];
                    const double dr = double(out.right[i]) - reference.right[i];
                    diff += dl * dl + dr * dr;
                }
                EXPECT_LT(10.0 * std::log10(std::max(diff, 1e-300) / level), -90.0);
            }
        }
        Stereo last;
        play("b", 2, last, true);
    }
}

// A layer's polyphony changes while its voices ring (the reverb at the
// per-voice level): the tails of the voices that stay go on.
TEST_F(ConvolverVoiceTest, APolyphonyChangeKeepsTheTailsOfTheVoicesThatStay) {
    Vyk::PluginFactory::instance();
    writeImpulse("long", {decayingNoise(30000, 111), decayingNoise(30000, 112)});
    makeConvolver();  // the project
    auto tail = [&](bool changePolyphony) {
        Vyk::VykLayer layer(&registry, "layer");
        layer.start(&hub);
        layer.setPolyphony(4);
        auto* effect = dynamic_cast<ConvolverEffect*>(layer.addEffect("@Convolver", "room"));
        EXPECT_NE(effect, nullptr);
        if (!effect) return Stereo{};
        effect->scriptSetProcessingLevel(Vyk::kPerVoiceLevel);
        effect->setParameter(Vyk::VykEffect::kDryWetParameter, 1.0f);
        effect->loadImpulse(0, impulsePath("long"));
        effect->noteOn(0, 60, 100);
        std::vector<float> burst = noise(2048, 0.5f, 9);
        burst.resize(4096, 0.0f);
        render(*effect, burst, burst);
        if (changePolyphony) layer.setPolyphony(12);
        Stereo out = render(*effect, std::vector<float>(16384, 0.0f), std::vector<float>(16384, 0.0f));
        layer.stop();
        return out;
    };
    const Stereo reference = tail(false);
    const Stereo out = tail(true);
    ASSERT_EQ(out.left.size(), reference.left.size());
    double level = 0.0, diff = 0.0;
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        level += double(reference.left[i]) * reference.left[i];
        const double d = double(out.left[i]) - reference.left[i];
        diff += d * d;
    }
    ASSERT_GT(level, 1e-3);
    EXPECT_LT(10.0 * std::log10(std::max(diff, 1e-300) / level), -90.0);
}

// An offline render whose host automates "Reload Impulse", "Stretch" and the
// rate: the changes take effect at the block they were asked in, so two
// renders of the session are the same, sample for sample.
TEST_F(ConvolverVoiceTest, TwoOfflineRendersOfReloadsAndRateChangesAreTheSame) {
    writeImpulse("a", {decayingNoise(40000, 121), decayingNoise(40000, 122)});
    host.setRenderingOffline(true);
    auto session = [&] {
        auto m = makeConvolver(R"({"longFFtSize":1024})");
        m->loadImpulse(0, impulsePath("a"));
        const std::vector<float> x = noise(kBlock, 0.5f, 3);
        std::vector<float> out;
        // The host's automation comes on its rendering thread.
        Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::currentThreadId());
        for (int b = 0; b < 120; ++b) {
            if (b % 20 == 7) {
                m->setParameter(ConvolverEffect::kStretch, 0.3f + 0.05f * float(b / 20));
                m->setParameter(ConvolverEffect::kReloadImpulse, 1.0f);
            }
            if (b == 50) changeRate(44100.0f);
            if (b == 90) changeRate(48000.0f);
            const Stereo y = render(*m, x, x);
            out.insert(out.end(), y.left.begin(), y.left.end());
            out.insert(out.end(), y.right.begin(), y.right.end());
        }
        Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::ThreadId(0));
        EXPECT_EQ(m->peekImpulse(0)->getPlan().rate, 48000.0f);
        m->stop();
        return out;
    };
    const std::vector<float> first = session();
    const std::vector<float> second = session();
    ASSERT_EQ(first.size(), second.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < first.size(); ++i) differing += first[i] != second[i];
    EXPECT_EQ(differing, 0u);
}

// Driven from several threads; run under ThreadSanitizer too.
class ThreadsConvolverVoice : public ConvolverVoiceTest {
protected:
    // The blocks of a host's audio thread: 256 frames of noise at a time
    // through the module, in place.
    class AudioBlocks {
    public:
        explicit AudioBlocks(ConvolverEffect& module) : m(module), x(noise(256, 0.5f)), l(256), r(256), il(x), ir(x) {}
        // One block; false when its output is not finite.
        bool operator()() {
            il = x, ir = x;
            float* in[2] = {il.data(), ir.data()};
            float* out[2] = {l.data(), r.data()};
            m.processReplacing(none, in, out, 256);
            for (int i = 0; i < 256; ++i)
                if (!std::isfinite(l[i]) || !std::isfinite(r[i])) return false;
            return true;
        }

    private:
        ConvolverEffect& m;
        const std::vector<float> x;
        std::vector<float> l, r, il, ir;
        Corvane::MidiEventsSource none;
    };

    // A module of the threaded kind with its tails in every stage (at level
    // 0, two notes sounding), in "Dual" with slot 0 loaded from `impulse`.
    std::unique_ptr<ConvolverEffect> playing(Vyk::ProcessingLevel level, const std::string& impulse,
                                             const std::string& settings = R"({"longFFtSize":1024})") {
        auto m = makeConvolver(settings, level);
        if (level == Vyk::kPerVoiceLevel) {
            m->noteOn(0, 60, 100);
            m->noteOn(0, 64, 100);
        }
        m->setParameter(ConvolverEffect::kFormat, 1.0f);
        m->loadImpulse(0, impulsePath(impulse));
        return m;
    }

    static std::size_t threadCount() {
        std::size_t n = 0;
        if (DIR* d = opendir("/proc/self/task")) {
            while (const dirent* e = readdir(d))
                if (e->d_name[0] != '.') ++n;
            closedir(d);
        }
        return n;
    }
    // The count once it is `expected`, or after the hang guard. A joined
    // thread can stay listed a moment longer while the kernel finishes its
    // exit (a loaded machine shows it); a thread that ran on would stay in
    // the list.
    static std::size_t threadCountSettledAt(std::size_t expected) {
        (void)TestSupport::eventually([&] { return threadCount() == expected; });
        return threadCount();
    }
};

TEST_F(ThreadsConvolverVoice, SwappingImpulsesWhileRendering) {
    writeImpulse("a", {decayingNoise(4000, 21), decayingNoise(4000, 22)});
    writeImpulse("b", {decayingNoise(9000, 23)});
    // One voice with its tails on threads of their own, and the pool of the
    // per-voice level, whose voices share their impulse spectra, with two
    // notes sounding.
    for (Vyk::ProcessingLevel level : {Vyk::kPreFaderLevel, Vyk::kPerVoiceLevel}) {
        auto m = playing(level, "a");
        std::atomic<bool> done{false};
        std::atomic<bool> finite{true};
        std::atomic<std::size_t> audioAllocations{0};
        std::atomic<int> blocks{0};
        // Rendering on a thread of its own, as a host's audio thread, which now
        // and then asks for a reload as host automation does.
        std::thread audio([&] {
            Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::currentThreadId());
            AudioBlocks block(*m);
            TestSupport::ScopedAllocationCounter allocations;
            while (!done.load()) {
                if (!block()) finite.store(false);
                if (++blocks % 50 == 0) m->setParameter(ConvolverEffect::kReloadImpulse, 1.0f);
            }
            audioAllocations.store(allocations.count());
        });
        for (int i = 0; i < 40; ++i) {
            m->loadImpulse(i & 1, impulsePath(i % 3 ? "a" : "b"));
            if (i % 7 == 0) m->setParameter(ConvolverEffect::kReloadImpulse, 1.0f);
        }
        // Let the audio thread take up the last set and ask for a reload or two.
        while (blocks.load() < 120) std::this_thread::yield();
        done.store(true);
        audio.join();
        Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::ThreadId(0));
        m->waitForPendingLoads();
        EXPECT_TRUE(finite.load()) << level;
        // Take-up and the handing over of reloads neither allocate nor free on
        // the audio thread.
        EXPECT_EQ(audioAllocations.load(), 0u) << level;
        // Once the voice has taken up empty slots, the next load frees every
        // record it let go of.
        m->loadImpulse(0, "");
        m->loadImpulse(1, "");
        render(*m, noise(256, 0.5f));
        m->loadImpulse(1, "");
        EXPECT_EQ(m->getNumRetiredImpulses(), 0u) << level;
    }
}

TEST_F(ThreadsConvolverVoice, ReplacedImpulsesLeaveNoThreadsBehind) {
    writeImpulse("a", {decayingNoise(40000, 61), decayingNoise(40000, 62)});
    const std::size_t before = threadCount();
    {
        // The threaded kind, its impulse long enough for every stage.
        auto m = makeConvolver(R"({"longFFtSize":1024})");
        render(*m, noise(2048, 0.5f));
        m->waitForPendingLoads();
        const std::size_t started = threadCount();
        m->loadImpulse(0, impulsePath("a"));
        render(*m, noise(4096, 0.5f));
        m->waitForPendingLoads();
        EXPECT_EQ(threadCountSettledAt(started), started);
        for (int i = 0; i < 20; ++i) {
            m->setParameter(ConvolverEffect::kReloadImpulse, 1.0f);
            render(*m, noise(4096, 0.5f));
        }
        m->waitForPendingLoads();
        EXPECT_EQ(threadCountSettledAt(started), started);
    }
    EXPECT_EQ(threadCountSettledAt(before), before);
}

TEST_F(ThreadsConvolverVoice, ImpulseAndRateChangesNeitherAllocateNorWaitOnTheAudioThread) {
    writeImpulse("a", {decayingNoise(40000, 71), decayingNoise(40000, 72)});
    writeImpulse("b", {decayingNoise(20000, 73)});
    for (Vyk::ProcessingLevel level : {Vyk::kPreFaderLevel, Vyk::kPerVoiceLevel}) {
        // Tails inline: blocks played back to back leave a tail worker no
        // time, and the audio thread then waits for a job the worker has
        // under way (by design, at the audio thread's priority); what is
        // counted here is what the changes cost.
        auto m = playing(level, "a", R"({"longFFtSize":1024,"useBackgroundThread":false})");
        m->loadImpulse(1, impulsePath("b"));
        std::atomic<bool> done{false};
        std::atomic<int> blocks{0};
        std::atomic<std::size_t> allocations{0}, waits{0};
        std::thread audio([&] {
            Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::currentThreadId());
            AudioBlocks block(*m);
            // The first blocks take up what was loaded before: counted from
            // the changes on.
            for (; blocks.load() < 8; ++blocks) block();
            TestSupport::ScopedAllocationCounter allocated;
            TestSupport::ScopedWaitCounter waited;
            for (; !done.load(); ++blocks) block();
            allocations.store(allocated.count());
            waits.store(waited.count());
        });
        while (blocks.load() < 8) std::this_thread::yield();
        for (int i = 0; i < 10; ++i) {
            changeRate(i % 2 ? 48000.0f : 44100.0f);
            m->loadImpulse(1, impulsePath(i % 2 ? "b" : "a"));
            // Let the audio thread move on to what was made.
            const int seen = blocks.load();
            while (blocks.load() < seen + 4) std::this_thread::yield();
        }
        m->waitForPendingLoads();
        const int seen = blocks.load();
        while (blocks.load() < seen + 4) std::this_thread::yield();
        done.store(true);
        audio.join();
        Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::ThreadId(0));
        EXPECT_EQ(allocations.load(), 0u) << level;
        // ThreadSanitizer's runtime takes locks of its own around the
        // atomics that hand the new impulses over, and the audio thread then
        // blocks behind the loader inside the runtime: the run there looks
        // for races only.
        if (!PLUMROSE_TEST_TSAN) {
            EXPECT_EQ(waits.load(), 0u) << level;
        }
        EXPECT_EQ(m->peekImpulse(0)->getPlan().rate, 48000.0f);
    }
}

TEST_F(ThreadsConvolverVoice, ReloadsAskedForAsTheModuleGoesReachNothingFreed) {
    writeImpulse("a", {decayingNoise(30000, 81), decayingNoise(30000, 82)});
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const bool perVoice = round % 2 == 1;
        const std::size_t before = threadCount();
        auto m = playing(perVoice ? Vyk::kPerVoiceLevel : Vyk::kPreFaderLevel, "a");
        // The end of a render on the host's audio thread: a storm of
        // automation of "Reload Impulse", "Format" and "Stretch".
        bool finite = true;
        std::thread audio([&] {
            Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::currentThreadId());
            AudioBlocks block(*m);
            for (int i = 0; i < 80; ++i) {
                if (!block()) finite = false;
                if (i % 3 == 0) m->setParameter(ConvolverEffect::kReloadImpulse, 1.0f);
                if (i % 3 == 1) m->setParameter(ConvolverEffect::kFormat, i % 2 ? 1.0f : 0.0f);
                if (i % 3 == 2) m->setParameter(ConvolverEffect::kStretch, float(i) / 80.0f);
            }
        });
        audio.join();
        Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::ThreadId(0));
        // ... and at once the voices are made again, then the instance
        // closes, while the loader thread still works on what was asked.
        m->setProcessingLevel(perVoice ? Vyk::kPreFaderLevel : Vyk::kPerVoiceLevel);
        m->stop();
        m.reset();
        EXPECT_TRUE(finite) << "the storm's blocks";
        // The module's loader and tail threads went with it: none is left
        // to work on a reload for a module that is gone.
        EXPECT_EQ(threadCountSettledAt(before), before);
    }
}

// The loader thread held at one point of its work by a gate, with more
// automation asked for meanwhile; then the instance closes as the plug-in
// does: its modules stop, then the project goes.
TEST_F(ThreadsConvolverVoice, AClosingModuleEndsItsLoaderBeforeTheProjectGoesAtEveryStage) {
    writeImpulse("a", {decayingNoise(30000, 91), decayingNoise(30000, 92)});
    using Stage = ConvolverEffect::LoaderStage;
    struct Hold {
        Stage at;
        std::atomic<bool> held{false};
        TestSupport::Gate gate;
        std::atomic<bool> projectGone{false};
        std::atomic<int> stagesAfterProjectWent{0};
    };
    auto probe = [](Stage stage, void* context) {
        auto& hold = *static_cast<Hold*>(context);
        if (hold.projectGone.load()) ++hold.stagesAfterProjectWent;
        if (stage == hold.at && !hold.held.exchange(true)) hold.gate.wait();
    };
    // Automation as a host's audio thread sends it.
    auto automate = [](ConvolverEffect& m, int round) {
        std::thread audio([&] {
            Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::currentThreadId());
            m.setParameter(ConvolverEffect::kReloadImpulse, 1.0f);
            m.setParameter(ConvolverEffect::kStretch, 0.25f + 0.1f * float(round));
            m.setParameter(ConvolverEffect::kFormat, 0.0f);
        });
        audio.join();
        Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::ThreadId(0));
    };
    const Stage stages[] = {Stage::kWoken, Stage::kPlanned, Stage::kBuilt, Stage::kStored, Stage::kPublished};
    for (Stage at : stages) {
        SCOPED_TRACE(static_cast<int>(at));
        Hold hold;
        hold.at = at;
        auto m = playing(Vyk::kPreFaderLevel, "a");
        m->waitForPendingLoads();
        m->setLoaderProbe(probe, &hold);
        automate(*m, 0);
        (void)TestSupport::eventually([&] { return hold.held.load(); });
        ASSERT_TRUE(hold.held.load());
        // More is asked while the loader is held: it stays pending.
        automate(*m, 1);
        std::atomic<bool> closed{false};
        std::thread host([&] {
            m->stop();
            hold.projectGone.store(true);
            project.reset();
            closed.store(true);
        });
        // The close has begun (it told the loader to stop) and waits for the
        // job under way.
        ASSERT_TRUE(TestSupport::eventually([&] { return !m->hasLoaderThread(); }));
        EXPECT_FALSE(closed.load());
        hold.gate.open();
        host.join();
        EXPECT_EQ(hold.stagesAfterProjectWent.load(), 0);
        EXPECT_FALSE(m->hasLoaderThread());
        // Requests still pending are not waited for, and go with the module.
        m->waitForPendingLoads();
        m.reset();
    }
}

TEST_F(ThreadsConvolverVoice, AStoppedModuleKeepsWhatWasAskedForItsNextStart) {
    writeImpulse("a", {decayingNoise(30000, 93)});
    auto m = playing(Vyk::kPreFaderLevel, "a");
    m->waitForPendingLoads();
    m->stop();
    const ConvolverEffect::ImpulseSettings* before = m->peekImpulse(0);
    std::thread audio([&] {
        Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::currentThreadId());
        m->setParameter(ConvolverEffect::kStretch, 1.0f);
        m->setParameter(ConvolverEffect::kReloadImpulse, 1.0f);
    });
    audio.join();
    Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::ThreadId(0));
    // Nothing runs while stopped: the slot is as it was.
    EXPECT_FALSE(m->hasLoaderThread());
    EXPECT_EQ(m->peekImpulse(0), before);
    m->start(&hub);
    m->waitForPendingLoads();
    ASSERT_NE(m->peekImpulse(0), before);
    EXPECT_EQ(m->peekImpulse(0)->getPlan().stretch, 4.0f);
}

// The host's state and preset loads (a BackgroundContentLoads scope) leave
// the impulses to the loader thread: setProgramState returns while the loader
// is held before it starts, the slot and the voices' generation stay as they
// were, and a state saved meanwhile names what the load chose; let go, the
// loader brings the new impulse, which then sounds as its convolution. Loads
// and changes that follow while it waits win over it.
TEST_F(ThreadsConvolverVoice, AHostLoadLeavesItsImpulsesToTheLoaderAndItsStateKeepsTheirPaths) {
    const std::vector<float> b0 = decayingNoise(600, 95), b1 = decayingNoise(600, 96, 0.3f);
    writeImpulse("a", {decayingNoise(600, 94)});
    writeImpulse("b", {b0, b1});
    writeImpulse("c", {decayingNoise(400, 97)});
    struct Hold {
        std::atomic<bool> held{false};
        TestSupport::Gate gate;
    };
    auto probe = [](ConvolverEffect::LoaderStage stage, void* context) {
        auto& hold = *static_cast<Hold*>(context);
        if (stage == ConvolverEffect::LoaderStage::kWoken && !hold.held.exchange(true)) hold.gate.wait();
    };
    auto stateNaming = [](ConvolverEffect& m, const std::string& impulse) {
        picojson::value state{picojson::object()};
        m.getProgramState(state, false);
        Corvane::Json::set(state, "impulse1", impulse);
        return state;
    };
    // What happens while the loader is held, after a host load of "b".
    struct Row {
        const char* what;
        std::function<void(ConvolverEffect&)> meanwhile;
        const char* plays;
    };
    const std::vector<Row> rows = {
        {"nothing else", [](ConvolverEffect&) {}, "b"},
        {"a second host load",
         [&](ConvolverEffect& m) {
             Vyk::BackgroundContentLoads host;
             ASSERT_TRUE(m.setProgramState(stateNaming(m, impulsePath("c")), false));
         },
         "c"},
        {"a state set outside a host load", [&](ConvolverEffect& m) { m.setProgramState(stateNaming(m, impulsePath("c")), false); },
         "c"},
        {"a script's impulse change", [&](ConvolverEffect& m) { m.loadImpulse(0, impulsePath("c")); }, "c"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Hold hold;
        auto m = makeConvolver();
        m->loadImpulse(0, impulsePath("a"));
        m->waitForPendingLoads();
        const ConvolverEffect::ImpulseSettings* before = m->peekImpulse(0);
        const ConvolverEffect::Generation* generation = m->peekGeneration();
        m->setLoaderProbe(probe, &hold);
        {
            Vyk::BackgroundContentLoads host;
            ASSERT_TRUE(m->setProgramState(stateNaming(*m, impulsePath("b")), false));
        }
        (void)TestSupport::eventually([&] { return hold.held.load(); });
        ASSERT_TRUE(hold.held.load());
        EXPECT_TRUE(m->hasPendingState());
        EXPECT_EQ(m->peekImpulse(0), before);
        EXPECT_EQ(m->peekGeneration(), generation);
        picojson::value saved{picojson::object()};
        m->getProgramState(saved, false);
        EXPECT_EQ(saved.get("impulse1").get<std::string>(), impulsePath("b"));
        row.meanwhile(*m);
        hold.gate.open();
        m->waitForPendingLoads();
        EXPECT_FALSE(m->hasPendingState());
        ASSERT_NE(m->peekImpulse(0), nullptr);
        EXPECT_EQ(m->peekImpulse(0)->getPath(), impulsePath(row.plays));
        // The voices' generation is one of the new record.
        ASSERT_NE(m->peekGeneration(), nullptr);
        EXPECT_EQ(m->peekGeneration()->impulses[0], m->peekImpulse(0));
        saved = picojson::value(picojson::object());
        m->getProgramState(saved, false);
        EXPECT_EQ(saved.get("impulse1").get<std::string>(), impulsePath(row.plays));
        if (std::string(row.plays) == "b") {
            const std::vector<float> xl = noise(4096, 0.5f, 5), xr = noise(4096, 0.5f, 6);
            const Stereo out = render(*m, xl, xr);
            EXPECT_LT(relativeError(out.left, delayed(convolve(xl, b0), 128, 6.0 / energy(b0))), 2e-5);
            EXPECT_LT(relativeError(out.right, delayed(convolve(xl, b1), 128, 6.0 / energy(b1))), 2e-5);
        }
        m->setLoaderProbe(nullptr, nullptr);
    }
}

// A polyphony change while the loader builds a host load's impulses (it holds
// the load lock meanwhile) does not wait for it: the loader makes the
// generation of the new size once the impulses are in.
TEST_F(ThreadsConvolverVoice, APolyphonyChangeDuringAHostLoadIsLeftToTheLoader) {
    writeImpulse("b", {decayingNoise(600, 101)});
    Vyk::PluginFactory::instance();
    makeConvolver();  // the project
    Vyk::VykLayer layer(&registry, "layer");
    layer.start(&hub);
    layer.setPolyphony(8);
    auto* effect = dynamic_cast<ConvolverEffect*>(layer.addEffect("@Convolver", "room"));
    ASSERT_NE(effect, nullptr);
    effect->scriptSetProcessingLevel(Vyk::kPerVoiceLevel);
    struct Hold {
        std::atomic<bool> held{false};
        TestSupport::Gate gate;
    } hold;
    effect->setLoaderProbe(
        [](ConvolverEffect::LoaderStage stage, void* context) {
            auto& h = *static_cast<Hold*>(context);
            if (stage == ConvolverEffect::LoaderStage::kBuilt && !h.held.exchange(true)) h.gate.wait();
        },
        &hold);
    {
        Vyk::BackgroundContentLoads host;
        picojson::value state{picojson::object()};
        effect->getProgramState(state, false);
        Corvane::Json::set(state, "impulse1", impulsePath("b"));
        ASSERT_TRUE(effect->setProgramState(state, false));
    }
    (void)TestSupport::eventually([&] { return hold.held.load(); });
    ASSERT_TRUE(hold.held.load());
    std::atomic<bool> changed{false};
    std::thread ui([&] {
        layer.setPolyphony(20);
        changed.store(true);
    });
    (void)TestSupport::eventually([&] { return changed.load(); });
    EXPECT_TRUE(changed.load()) << "the change waited for the loader";
    hold.gate.open();
    ui.join();
    effect->waitForPendingLoads();
    effect->setLoaderProbe(nullptr, nullptr);
    EXPECT_EQ(effect->getStatesPerGeneration(), 20u + ConvolverEffect::kPerVoiceHeadroom);
    ASSERT_NE(effect->peekGeneration(), nullptr);
    EXPECT_EQ(effect->peekGeneration()->states.size(), 20u + ConvolverEffect::kPerVoiceHeadroom);
    ASSERT_NE(effect->peekImpulse(0), nullptr);
    EXPECT_EQ(effect->peekGeneration()->impulses[0], effect->peekImpulse(0));
    layer.stop();
}

// A host's or preset's load of a reverb's state, as a rack reads it: the
// module made and started within the load, then its state read
// (VykPlugin::setState: parameters, impulses, then the processing level).
// Its impulses and its voices' generation are all made on the loader, none
// on the UI thread, also where the state's processing level starts the
// module again and where its "Format" parameter empties the second slot.
TEST_F(ThreadsConvolverVoice, AHostLoadOfAStateMakesItsImpulsesAndGenerationOnTheLoaderOnly) {
    writeImpulse("hall", {decayingNoise(4000, 71), decayingNoise(4000, 72)});
    struct Case {
        const char* name;
        Vyk::ProcessingLevel level;
        bool dual;
    };
    const Case cases[] = {{"per voice, single", Vyk::kPerVoiceLevel, false},
                          {"per voice, dual", Vyk::kPerVoiceLevel, true},
                          {"for the layer, single", Vyk::kPreFaderLevel, false},
                          {"after the fader, dual", Vyk::kPostFaderLevel, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        picojson::value state{picojson::object()};
        makeConvolver()->getState(state);
        Corvane::Json::set(state, "processingLevel", int64_t(c.level));
        Corvane::Json::set(state, "impulse1", impulsePath("hall"));
        Corvane::Json::set(state, "impulse2", c.dual ? impulsePath("hall") : std::string());
        picojson::array parameters = state.get<picojson::object>().at("parameters").get<picojson::array>();
        parameters.at(ConvolverEffect::kFormat) = picojson::value(c.dual ? 1.0 : 0.0);
        Corvane::Json::setMember(state, "parameters", picojson::value(parameters));
        std::unique_ptr<ConvolverEffect> m;
        {
            Vyk::BackgroundContentLoads host;
            m = makeConvolver();
            ASSERT_TRUE(m->setState(state));
        }
        EXPECT_EQ(m->getGenerationsMadeOffTheLoader(), 0u) << "a generation made on the UI thread";
        m->waitForPendingLoads();
        EXPECT_EQ(m->getProcessingLevel(), c.level);
        ASSERT_NE(m->peekImpulse(0), nullptr);
        EXPECT_EQ(m->peekImpulse(1) != nullptr, c.dual);
        ASSERT_NE(m->peekGeneration(), nullptr);
        EXPECT_EQ(m->peekGeneration()->impulses[0], m->peekImpulse(0));
        EXPECT_EQ(m->getGenerationsMadeOffTheLoader(), 0u);
    }
}

// A module that goes while the loader builds a host load's impulses: the
// loader gives up part way (the close does not wait for the whole impulse),
// and a module only stopped builds them at its next start.
TEST_F(ThreadsConvolverVoice, AHostLoadUnderWayWhenTheModuleStopsWaitsForItsNextStart) {
    // Long, at another rate: many steps of resampling.
    writeImpulse("long", {decayingNoise(400000, 98), decayingNoise(400000, 99)}, 44100);
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart);
        auto m = makeConvolver();
        {
            Vyk::BackgroundContentLoads host;
            picojson::value state{picojson::object()};
            m->getProgramState(state, false);
            Corvane::Json::set(state, "impulse1", impulsePath("long"));
            ASSERT_TRUE(m->setProgramState(state, false));
        }
        m->stop();
        EXPECT_FALSE(m->hasLoaderThread());
        if (!restart) {
            m.reset();
            continue;
        }
        m->start(&hub);
        m->waitForPendingLoads();
        EXPECT_FALSE(m->hasPendingState());
        ASSERT_NE(m->peekImpulse(0), nullptr);
        EXPECT_EQ(m->peekImpulse(0)->getFrames(), 11u + 435374u);  // lead-in, then the resampled impulse
    }
}

// A module that goes (or only stops) while its loader makes the voices'
// generation of a host load's long impulse, held part way: the close waits
// for the piece under way, not the rest (no piece is made once the close
// began), and frees what was made; a module only stopped makes the whole
// generation at its next start, and it sounds.
TEST_F(ThreadsConvolverVoice, AModuleGoingWhileItsLoaderMakesTheVoicesGenerationWaitsForOnePieceOfIt) {
    // Long, with small partitions: thousands of pieces.
    const std::vector<float> h0 = decayingNoise(400000, 111), h1 = decayingNoise(400000, 112);
    writeImpulse("long", {h0, h1});
    const char* const settings = R"({"longFFtSize":512})";
    struct Hold {
        std::atomic<int> pieces{0};
        std::atomic<bool> held{false};
        std::atomic<bool> closing{false};
        std::atomic<int> piecesAfterClose{0};
        TestSupport::Gate gate;
    };
    auto probe = [](ConvolverEffect::LoaderStage stage, void* context) {
        auto& hold = *static_cast<Hold*>(context);
        if (stage != ConvolverEffect::LoaderStage::kGenerating) return;
        if (hold.closing.load()) ++hold.piecesAfterClose;
        if (++hold.pieces == 50 && !hold.held.exchange(true)) hold.gate.wait();
    };
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart);
        Hold hold;
        auto m = makeConvolver(settings);
        ConvolverEffect* module = m.get();
        module->setLoaderProbe(probe, &hold);
        {
            Vyk::BackgroundContentLoads host;
            picojson::value state{picojson::object()};
            module->getProgramState(state, false);
            Corvane::Json::set(state, "impulse1", impulsePath("long"));
            ASSERT_TRUE(module->setProgramState(state, false));
        }
        (void)TestSupport::eventually([&] { return hold.held.load(); });
        ASSERT_TRUE(hold.held.load());
        std::thread host([&] {
            module->stop();
            if (!restart) m.reset();
        });
        // The close has told the loader to stop (it waits for it meanwhile:
        // the module is there until the gate opens).
        (void)TestSupport::eventually([&] { return !module->hasLoaderThread(); });
        ASSERT_FALSE(module->hasLoaderThread());
        hold.closing.store(true);
        hold.gate.open();
        host.join();
        // The piece held at the gate was the last one made: the close
        // waited for it and for nothing after it, of thousands to come.
        EXPECT_EQ(hold.piecesAfterClose.load(), 0) << "the close waited for the rest of the generation";
        EXPECT_EQ(hold.pieces.load(), 50);
        if (!restart) continue;
        module->setLoaderProbe(nullptr, nullptr);
        EXPECT_EQ(module->peekGeneration(), nullptr);
        EXPECT_EQ(module->getNumRetiredGenerations(), 0u);
        module->start(&hub);
        module->waitForPendingLoads();
        ASSERT_NE(module->peekImpulse(0), nullptr);
        ASSERT_NE(module->peekGeneration(), nullptr);
        EXPECT_EQ(module->peekGeneration()->impulses[0], module->peekImpulse(0));
        // It sounds as the impulse's convolution.
        const std::vector<float> xl = noise(2048, 0.5f, 7), xr = noise(2048, 0.5f, 8);
        const Stereo out = render(*module, xl, xr);
        const std::vector<float> head(h0.begin(), h0.begin() + 2048);
        EXPECT_LT(relativeError(out.left, delayed(convolve(xl, head), 128, 6.0 / energy(h0))), 1e-3);
    }
}

TEST_F(ThreadsConvolverVoice, SettingsSetWhileTheLoaderReadsThem) {
    writeImpulse("a", {decayingNoise(20000, 83)});
    auto m = makeConvolver(R"({"useEnvelope":true})");
    m->loadImpulse(0, impulsePath("a"));
    std::atomic<bool> done{false};
    std::thread audio([&] {
        Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::currentThreadId());
        while (!done.load()) {
            m->setParameter(ConvolverEffect::kReloadImpulse, 1.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // A script or preset sets the settings on the UI thread meanwhile.
    for (int i = 0; i < 200; ++i)
        m->getSettings()->setState(EffectsTest::parseJson(i % 2 ? R"({"useEnvelope":true,"releaseMaxTime":0.1})"
                                                                : R"({"useEnvelope":false,"maxStretch":200})"));
    done.store(true);
    audio.join();
    Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::ThreadId(0));
    m->waitForPendingLoads();
    ASSERT_NE(m->peekImpulse(0), nullptr);
    EXPECT_EQ(m->peekImpulse(0)->getFrames(), 20000u);
}

// The host's audio thread and the reverb's tail worker on one core, the
// audio thread at real-time priority above or below where the worker used to
// sit (round-robin 89): Long Hall Pad's reverb plays 10 s paced as a host
// plays it. The worker follows the audio thread, one step below it; a tail
// the worker has not started when it is due is run by the audio thread
// itself, one under way is waited for with priority inheritance. How long
// the calls take against the period is a timing target, kept with the
// same pairing of priorities in bench/reverb-priority.sh; here it is only
// recorded.
class RealTimeConvolverPriorities : public ConvolverVoiceTest {
protected:
    static bool canUseRealTime() {
        bool ok = false;
        std::thread probe([&] {
            sched_param param{};
            param.sched_priority = 1;
            ok = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        });
        probe.join();
        return ok;
    }
    // The content's impulses, made as the build makes them; sample-gen's
    // exit code.
    int makeImpulses() {
        Poco::ProcessHandle gen = Poco::Process::launch(
            TestSupport::binaryDir() + "/bin/sample-gen",
            Poco::Process::Args{dir.file("Ostreline/Plumrose 2/Plumrose 2.vykz")});
        return gen.wait();
    }
    // The preset's reverb entry (its settings, parameters and impulses).
    static picojson::value longHallEntry() {
        const picojson::value preset = EffectsTest::parseJson(TestSupport::readFile(
            TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets/Long Hall Pad.vykp"));
        return preset.get("layers").get(std::size_t(0)).get("fxs").get("a").get(std::size_t(1));
    }
};

// A host that renders at normal priority first and then from a real-time
// thread: the voice's tail worker leaves the default scheduling for one
// step below the thread that renders now.
TEST_F(RealTimeConvolverPriorities, TheTailWorkerFollowsARenderThreadThatMovesToRealTime) {
    if (!canUseRealTime())
        GTEST_SKIP() << "no permission for real-time scheduling here: bench/reverb-priority.sh runs the same "
                        "under taskset and chrt";
    ASSERT_EQ(makeImpulses(), 0);
    auto m = makeConvolver("{}", Vyk::kPreFaderLevel);
    ASSERT_TRUE(m->setState(longHallEntry()));
    ASSERT_TRUE(voice(*m).hasThread());
    const int block = 256;
    // Long enough to pass two of the tail's long blocks.
    auto play = [&](int priority) {
        std::thread audio([&] {
            if (priority > 0) {
                sched_param param{};
                param.sched_priority = priority;
                ASSERT_EQ(pthread_setschedparam(pthread_self(), SCHED_FIFO, &param), 0);
            }
            Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::currentThreadId());
            std::vector<float> x = noise(block, 0.5f), il(block), ir(block), l(block), r(block);
            Corvane::MidiEventsSource none;
            for (int b = 0; b < 3 * 8192 / block; ++b) {
                il = x, ir = x;
                float* in[2] = {il.data(), ir.data()};
                float* out[2] = {l.data(), r.data()};
                m->processReplacing(none, in, out, block);
            }
        });
        audio.join();
        Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::ThreadId(0));
    };
    // Waits (up to 10 s) for the worker to take the scheduling expected.
    auto becomes = [&](int policy, int priority) {
        for (int i = 0; i < 10000; ++i) {
            int p = -1, q = -1;
            voice(*m).getWorker()->scheduling(p, q);
            if (p == policy && q == priority) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    play(0);
    EXPECT_TRUE(becomes(SCHED_OTHER, 0)) << "at normal priority";
    play(30);
    EXPECT_TRUE(becomes(SCHED_FIFO, 29)) << "below the real-time thread that renders now";
    m->stop();
}

TEST_F(RealTimeConvolverPriorities, LongHallPadsTailWorkerFollowsTheAudioThreadAboveOrBelowTheOldWorkerPriority) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's own cost says nothing of the period; the release build runs it";
#endif
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
    GTEST_SKIP() << "a sanitizer's own cost says nothing of the period; the release build runs it";
#endif
#endif
    if (!canUseRealTime())
        GTEST_SKIP() << "no permission for real-time scheduling here: bench/reverb-priority.sh runs the same "
                        "under taskset and chrt";
    ASSERT_EQ(makeImpulses(), 0);
    // One core: the first this process may run on. Threads made from here
    // on (the module's loader, the voice's tail worker) inherit it.
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    int core = 0;
    while (core < CPU_SETSIZE && !CPU_ISSET(core, &all)) ++core;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int rate = 48000, block = 256, blocks = 10 * rate / block;
    const double period = double(block) / rate;
    for (const int audioPriority : {95, 80}) {
        SCOPED_TRACE(audioPriority);
        auto m = makeConvolver("{}", Vyk::kPreFaderLevel);
        ASSERT_TRUE(m->setState(longHallEntry()));
        m->setParameter(Vyk::VykEffect::kDryWetParameter, 1.0f);
        ASSERT_NE(m->peekImpulse(0), nullptr);
        ASSERT_GT(m->peekImpulse(0)->getFrames(), 100000u);
        ASSERT_TRUE(voice(*m).hasThread());
        double longest = 0.0;
        int workerPolicy = -1, workerPriority = -1;
        std::uint64_t late = 0, waited = 0;
        std::thread audio([&] {
            sched_param param{};
            param.sched_priority = audioPriority;
            ASSERT_EQ(pthread_setschedparam(pthread_self(), SCHED_FIFO, &param), 0);
            Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::currentThreadId());
            _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
            _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
            std::vector<float> x = noise(block, 0.5f), il(block), ir(block), l(block), r(block);
            Corvane::MidiEventsSource none;
            using Clock = std::chrono::steady_clock;
            const auto start = Clock::now();
            for (int b = 0; b < blocks; ++b) {
                il = x, ir = x;
                float* in[2] = {il.data(), ir.data()};
                float* out[2] = {l.data(), r.data()};
                const auto before = Clock::now();
                m->processReplacing(none, in, out, block);
                longest = std::max(longest, std::chrono::duration<double>(Clock::now() - before).count());
                std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>((b + 1) * period)));
            }
            voice(*m).getWorker()->scheduling(workerPolicy, workerPriority);
            late = voice(*m).getState()->tailJobsRunLate();
            waited = voice(*m).getState()->tailJobsWaitedFor();
        });
        audio.join();
        Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::ThreadId(0));
        const std::string at = "audio_priority_" + std::to_string(audioPriority);
        RecordProperty(at + "_longest_call_over_period", std::to_string(longest / period));
        RecordProperty(at + "_tails_run_late", std::to_string(late));
        RecordProperty(at + "_tails_waited_for", std::to_string(waited));
        EXPECT_EQ(workerPolicy, SCHED_FIFO);
        EXPECT_EQ(workerPriority, audioPriority - 1);
        m->stop();
    }
    sched_setaffinity(0, sizeof all, &all);
}

}  // namespace
