// The driven ladder low pass: parameter table and displays, the ramp of
// cutoff and resonance, what its voice makes of the parameters
// (coefficient, feedback, drive) and how it glides to them.

#include "src/products/vykEngine/filters/VykBobFilter.h"

#include "FilterFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace FilterTest;
using Vyk::Filter::VykBobFilter;
using Vyk::Filter::kCutoffParameter;
using Vyk::Filter::kRezParameter;

namespace {

class BobFilter : public FilterTest::Fixture {
protected:
    static const Corvane::Dsp::Z1Z324DB<float>& blockOf(const VykBobFilter& m) {
        return static_cast<const VykBobFilter::Voice*>(m.getVoiceManager()->getPlayingVoice(0))->getBlock();
    }
};

TEST_F(BobFilter, ParameterTable) {
    auto m = make<VykBobFilter>();
    ASSERT_EQ(m->getNumParameters(), 8);
    const char* names[] = {"Bypass", "Tempo sync", "Unused", "Dry/Wet", "unused", "Cutoff", "Rez", "Drive"};
    const float defaults[] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.5f, 0.0f};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(m->getParameterName(i), names[i]) << i;
        EXPECT_EQ(m->getParameter(i), defaults[i]) << i;
        EXPECT_FALSE(m->isParameterBipolar(i)) << i;
    }
    const struct {
        int index;
        float value;
        const char* text;
    } displays[] = {{0, 1.0f, "OFF"},       {0, 0.0f, "ON"},         {1, 0.0f, "OFF"},
                    {3, 0.5f, "50"},        {5, 0.0f, "14.31 Hz"},   {5, 0.5f, "560.43 Hz"},
                    {5, 1.0f, "21.95 kHz"}, {6, 0.25f, "25"},        {7, 1.0f, "100"}};
    for (const auto& d : displays)
        EXPECT_EQ(m->getParameterDisplay(d.index, d.value), d.text) << d.index << " " << d.value;
}

// While a voice plays, a change of the cutoff or the resonance goes in a
// straight line over the module's ramp (2048 and 512 frames at the default
// control rate of 128) from the frame it is set at, the cutoff and the
// resonance of the step matrix in steps of 16 of the voice's samples; the
// module holds the value set at once. A new change on the way goes the
// whole ramp again from where the value is.
TEST_F(BobFilter, CutoffAndResonanceRampFromTheFrameTheyAreSet) {
    auto m = make<VykBobFilter>();  // level 1: its voice plays from the start
    EXPECT_EQ(m->getGlide().getCutoffTicks(), 16);
    EXPECT_EQ(m->getGlide().getRezTicks(), 4);
    const auto& block = blockOf(*m);
    auto coefficient = [](float x) {
        return VykBobFilter::ladderCoefficient(Vyk::Filter::ladderCutoffFrequency(x) / kRate);
    };
    auto frames = [&](int n) { render(*m, std::vector<float>(static_cast<std::size_t>(n), 0.0f)); };
    // A cutoff value within one step of 16 frames of x.
    auto near = [&](float x) {
        const float step = 0.4f * 16.0f / 2048.0f;
        return block.cf >= coefficient(x - step) && block.cf <= coefficient(x + step);
    };
    frames(1000);  // between two ticks
    m->setParameter(kCutoffParameter, 0.9f);
    m->setParameter(kRezParameter, 0.1f);
    EXPECT_EQ(m->getParameter(kCutoffParameter), 0.9f);
    EXPECT_EQ(m->getParameter(kRezParameter), 0.1f);
    // The resonance within one step of 16 frames of x.
    const float rezStep = 2.1f * 0.4f * 16.0f / 512.0f;
    frames(1);
    EXPECT_TRUE(near(0.5f)) << block.cf;
    EXPECT_FLOAT_EQ(block.k, 2.1f * 0.5f);
    frames(255);
    EXPECT_NEAR(block.k, 2.1f * 0.3f, rezStep);
    frames(264);  // to the step after the ramp's end
    EXPECT_FLOAT_EQ(block.k, 2.1f * 0.1f);
    frames(504);  // half the cutoff's ramp
    EXPECT_TRUE(near(0.7f)) << block.cf;
    frames(1000);
    EXPECT_LT(block.cf, coefficient(0.9f));
    frames(48);
    EXPECT_EQ(block.cf, coefficient(0.9f));

    m->setParameter(kCutoffParameter, 0.1f);
    frames(1024);
    EXPECT_TRUE(near(0.5f)) << block.cf;
    m->setParameter(kCutoffParameter, 0.8f);
    frames(1024);
    EXPECT_TRUE(near(0.65f)) << block.cf;
    frames(1024 + 16);
    EXPECT_EQ(block.cf, coefficient(0.8f));
}

// Values a preset brings are not ramped: a voice that plays takes them as it
// takes a user's jump (over 20 ms), and later changes ramp again. Without a
// playing voice there is nothing to ramp: the value is held at once and a
// voice starts at it.
TEST_F(BobFilter, APresetsValuesAreNotRamped) {
    auto source = make<VykBobFilter>(Vyk::kPerVoiceLevel);
    source->setParameter(kCutoffParameter, 0.9f);
    EXPECT_EQ(source->getParameter(kCutoffParameter), 0.9f);
    picojson::value preset;
    source->getProgramState(preset, false);

    auto m = make<VykBobFilter>();
    const auto& block = blockOf(*m);
    const float open = VykBobFilter::ladderCoefficient(Vyk::Filter::ladderCutoffFrequency(0.9f) / kRate);
    render(*m, std::vector<float>(1000, 0.0f));
    ASSERT_TRUE(m->setProgramState(preset, false));
    EXPECT_EQ(m->getParameter(kCutoffParameter), 0.9f);
    render(*m, std::vector<float>(static_cast<std::size_t>(0.02 * kRate) + 16, 0.0f));
    EXPECT_EQ(block.cf, open);
    EXPECT_TRUE(m->getGlide().isEnabled());
    m->setParameter(kCutoffParameter, 0.5f);
    render(*m, std::vector<float>(static_cast<std::size_t>(0.02 * kRate) + 16, 0.0f));
    EXPECT_LT(block.cf, open);
    EXPECT_GT(block.cf, VykBobFilter::ladderCoefficient(Vyk::Filter::ladderCutoffFrequency(0.5f) / kRate));
}

TEST_F(BobFilter, VoiceMapsCutoffResonanceAndDrive) {
    auto m = make<VykBobFilter>(Vyk::kPerVoiceLevel);
    m->setParameter(kCutoffParameter, 0.5f);
    m->setParameter(kRezParameter, 1.0f);
    m->setParameter(VykBobFilter::kDriveParameter, 0.0f);
    m->noteOn(0, 60, 100);
    render(*m, std::vector<float>(64, 0.0f));
    const auto& block = blockOf(*m);
    const float a = Vyk::Filter::ladderCutoffFrequency(0.5f) / kRate;
    EXPECT_FLOAT_EQ(block.cf, 1.0f - std::exp(-1.57079632679f * a));
    EXPECT_FLOAT_EQ(block.k, 2.1f);
    EXPECT_EQ(block.drive, 1.0f);
    EXPECT_EQ(block.outputGain, 1.0f);

    m->setParameter(VykBobFilter::kDriveParameter, 1.0f);
    m->setParameter(kRezParameter, 0.0f);  // ramps: a voice plays
    // The drive's jump glides: on the way after 64 frames, there 20 ms on
    // (and the resonance's ramp of 512 frames over before).
    render(*m, std::vector<float>(64, 0.0f));
    EXPECT_GT(block.drive, 1.0f);
    EXPECT_LT(block.drive, 3.0f);
    render(*m, std::vector<float>(static_cast<size_t>(0.02 * kRate) + 16, 0.0f));
    EXPECT_EQ(block.drive, 3.0f);
    EXPECT_EQ(block.k, 0.0f);
}

TEST_F(BobFilter, CoefficientStopsAtHalfTheProcessingRate) {
    EXPECT_EQ(VykBobFilter::ladderCoefficient(0.6f), VykBobFilter::ladderCoefficient(0.5f));
    EXPECT_EQ(VykBobFilter::ladderCoefficient(7.0f), VykBobFilter::ladderCoefficient(0.5f));
    EXPECT_NEAR(VykBobFilter::ladderCoefficient(0.5f), 0.5441f, 1e-4f);
    EXPECT_EQ(VykBobFilter::ladderCoefficient(-0.1f), 0.0f);

    // 21.95 kHz at 32 kHz is above half the rate: the same as 16 kHz.
    host.setSampleRate(32000.0f);
    auto m = make<VykBobFilter>();
    m->setParameter(kCutoffParameter, 1.0f);
    render(*m, std::vector<float>(2048 + 64, 0.0f));  // its ramp
    EXPECT_EQ(blockOf(*m).cf, VykBobFilter::ladderCoefficient(0.5f));
}

// Full resonance and drive on a full-scale square whose fundamental sits at
// the corner: the limiter keeps the module's output within full scale, at
// 1x and at 2x oversampling.
TEST_F(BobFilter, LimiterBoundsTheOutputAtAnyRate) {
    for (int oversampling : {1, 2}) {
        changeRate(kRate, oversampling);
        const double rate = kRate * oversampling;
        auto m = make<VykBobFilter>();
        m->setParameter(kCutoffParameter, 0.45f);
        m->setParameter(kRezParameter, 1.0f);
        m->setParameter(VykBobFilter::kDriveParameter, 1.0f);
        const auto loud = square(24000 * oversampling, Vyk::Filter::ladderCutoffFrequency(0.45f), rate, 1.0f);
        const Stereo out = render(*m, loud, loud);
        EXPECT_LE(TestSupport::peak(out.left), 1.0f + 1e-6f) << oversampling;
        EXPECT_LE(TestSupport::peak(out.right), 1.0f + 1e-6f) << oversampling;
        EXPECT_GT(TestSupport::peak(out.left), 0.5f) << oversampling;
    }
}

TEST_F(BobFilter, DriveSaturatesLoudInput) {
    auto level = [&](float drive) {
        auto m = make<VykBobFilter>();
        m->setParameter(kCutoffParameter, 1.0f);
        m->setParameter(kRezParameter, 0.0f);
        m->setParameter(VykBobFilter::kDriveParameter, drive);
        const Stereo out = render(*m, sine(48000, 110.0, kRate, 0.5f));
        return TestSupport::rms(TestSupport::slice(out.left, 4800, 43200));
    };
    // Driven harder into the saturator: louder, but well short of three
    // times as loud.
    const double soft = level(0.0f);
    const double hard = level(1.0f);
    EXPECT_GT(hard, soft * 1.3);
    EXPECT_LT(hard, soft * 2.5);
}

// Two voices of equal channels rendered together give what each gives
// alone to the bit, through the limiter, a resonance glide (run by run,
// the two voices' runs meeting: the second started 512 frames after the
// first) and a cutoff glide, whose runs take the still resonance and drive
// once rather than sample by sample; a voice whose channels differ is left
// to render alone.
TEST_F(BobFilter, TwoMonoVoicesTogetherAreEachAloneToTheBit) {
    constexpr int kFrames = 3072, kChunk = 128, kCutoffGlide = 2048;
    auto together = make<VykBobFilter>(Vyk::kPerVoiceLevel);
    auto alone = make<VykBobFilter>(Vyk::kPerVoiceLevel);
    for (VykBobFilter* m : {together.get(), alone.get()}) {
        m->setParameter(kCutoffParameter, 0.7f);
        m->setParameter(kRezParameter, 0.9f);
        m->setParameter(VykBobFilter::kDriveParameter, 0.8f);
        m->noteOn(0, 60, 100);
        render(*m, noise(512, 0.5f, 3));
        m->noteOn(0, 64, 100);
        ASSERT_EQ(m->getVoiceManager()->getNumPlayingVoices(), 2);
    }
    auto voice = [](VykBobFilter& m, int v) { return static_cast<VykBobFilter::Voice*>(m.getVoiceManager()->getPlayingVoice(v)); };
    std::vector<float> outTogether[2][2], outAlone[2][2];
    bool lastTogether = false;
    for (int v = 0; v < 2; ++v)
        for (int ch = 0; ch < 2; ++ch) outTogether[v][ch] = outAlone[v][ch] = noise(kFrames, 3.0f, 50u + std::uint32_t(v));
    unsigned long long rampedBefore[2][2] = {};
    float cfBefore[2] = {};
    for (int at = 0; at < kFrames; at += kChunk) {
        if (at == 512)
            for (VykBobFilter* m : {together.get(), alone.get()}) m->setParameter(kRezParameter, 0.2f);
        if (at == kCutoffGlide) {
            for (VykBobFilter* m : {together.get(), alone.get()}) m->setParameter(kCutoffParameter, 0.3f);
            for (int v = 0; v < 2; ++v) {
                rampedBefore[0][v] = voice(*together, v)->getRampedRuns();
                rampedBefore[1][v] = voice(*alone, v)->getRampedRuns();
                cfBefore[v] = voice(*alone, v)->getBlock().cf;
            }
        }
        for (VykBobFilter* m : {together.get(), alone.get()}) m->krateProcessing();
        float* a[2] = {outTogether[0][0].data() + at, outTogether[0][1].data() + at};
        float* b[2] = {outTogether[1][0].data() + at, outTogether[1][1].data() + at};
        lastTogether = voice(*together, 0)->renderMixTogether(*voice(*together, 1), a, b, kChunk);
        if (!lastTogether) {
            voice(*together, 0)->renderMix(a, a, 0, kChunk);
            voice(*together, 1)->renderMix(b, b, 0, kChunk);
        }
        for (int v = 0; v < 2; ++v) {
            float* x[2] = {outAlone[v][0].data() + at, outAlone[v][1].data() + at};
            voice(*alone, v)->renderMix(x, x, 0, kChunk);
        }
    }
    for (int v = 0; v < 2; ++v)
        for (int ch = 0; ch < 2; ++ch) EXPECT_EQ(outTogether[v][ch], outAlone[v][ch]) << "voice " << v << ", channel " << ch;
    EXPECT_EQ(voice(*together, 0)->getBlock().k, voice(*alone, 0)->getBlock().k);
    EXPECT_TRUE(lastTogether) << "once the glides are over, the pair goes together";
    for (int v = 0; v < 2; ++v) {
        // The resonance's glide filled its runs in; the cutoff's alone (it
        // glides: the coefficient moved) fills none.
        EXPECT_GT(rampedBefore[0][v], 0u) << "voice " << v;
        EXPECT_EQ(voice(*together, v)->getRampedRuns(), rampedBefore[0][v]) << "voice " << v;
        EXPECT_EQ(voice(*alone, v)->getRampedRuns(), rampedBefore[1][v]) << "voice " << v;
        EXPECT_NE(voice(*alone, v)->getBlock().cf, cfBefore[v]) << "voice " << v;
    }

    std::vector<float> left = noise(kChunk, 0.5f, 8), right = noise(kChunk, 0.5f, 9), other = left;
    float* stereo[2] = {left.data(), right.data()};
    float* mono[2] = {other.data(), other.data()};
    EXPECT_FALSE(voice(*together, 1)->renderMixTogether(*voice(*together, 0), mono, stereo, kChunk));
    EXPECT_EQ(left, noise(kChunk, 0.5f, 8));
}

}  // namespace

// A voice whose cutoff a link modulates follows a change with four
// questions to its links (the modulation over the value before and after,
// with and without the users' controls as they were): it counts itself in
// on the links once for them. So does the module's change that reaches
// the voice.
TEST_F(BobFilter, AChangeToAModulatedCutoffCountsTheThreadInOnce) {
    class Source : public Corvane::ModulationSource {
    public:
        float getModulationValue(int) override { return 0.5f; }
    } source;
    auto m = make<VykBobFilter>(Vyk::kPerVoiceLevel);
    m->noteOn(0, 60, 100);
    auto& voice = *static_cast<VykBobFilter::Voice*>(m->getVoiceManager()->getPlayingVoice(0));
    new Corvane::ModulationLink(&source, &voice, kCutoffParameter, 0, "m");
    std::vector<float> left = noise(256, 0.5f, 4), right = left;
    float* x[2] = {left.data(), right.data()};
    m->krateProcessing();
    voice.renderMix(x, x, 0, 128);
    ASSERT_TRUE(voice.hasActiveModulations(kCutoffParameter));
    const std::uint64_t before = Corvane::ModulationReading::timesCountedIn();
    m->setParameter(kCutoffParameter, 0.3f);
    const std::uint64_t set = Corvane::ModulationReading::timesCountedIn();
    voice.renderMix(x, x, 128, 128);
    EXPECT_EQ(set - before, 1u);
    EXPECT_EQ(Corvane::ModulationReading::timesCountedIn() - set, 1u);
    EXPECT_TRUE(voice.getGlide().isMoving());
}

// A jump of the cutoff and resonance that reaches a voice (a modulation at a
// tick, a host parameter) glides over 20 ms: the coefficient moves step by
// step, never at once, and the output is the same however the render calls
// are cut.
TEST_F(BobFilter, AJumpGlidesTheSameHoweverTheRenderCallsAreCut) {
    constexpr int kFrames = 2400, kJump = 480;
    const std::vector<float> input = noise(kFrames, 0.5f, 21);
    auto render = [&](int chunk, std::vector<float>* coefficients) {
        auto m = make<VykBobFilter>(Vyk::kPerVoiceLevel);
        m->setParameter(kCutoffParameter, 0.2f);
        m->setParameter(kRezParameter, 0.2f);
        m->noteOn(0, 60, 100);
        auto& voice = *static_cast<VykBobFilter::Voice*>(m->getVoiceManager()->getPlayingVoice(0));
        std::vector<float> left = input, right = input;
        for (int at = 0; at < kFrames;) {
            if (at == kJump) {
                voice.setModulatedParameterValue(kCutoffParameter, 1.0f);
                voice.setModulatedParameterValue(kRezParameter, 0.9f);
            }
            // The jump comes between two calls, whatever their size.
            const int n = std::min({chunk, kFrames - at, at < kJump ? kJump - at : kFrames});
            float* x[2] = {left.data() + at, right.data() + at};
            voice.renderMix(x, x, 0, n);
            if (coefficients) coefficients->push_back(voice.getBlock().cf);
            at += n;
        }
        return left;
    };
    std::vector<float> cf;
    const std::vector<float> whole = render(16, &cf);
    const float from = cf[kJump / 16 - 1];
    const float to = VykBobFilter::ladderCoefficient(Vyk::Filter::ladderCutoffFrequency(1.0f) / kRate);
    const std::size_t arrived = static_cast<std::size_t>(std::find(cf.begin(), cf.end(), to) - cf.begin());
    EXPECT_NEAR(double(arrived * 16 - kJump) / kRate, 0.02, 0.001) << "arrives 20 ms after the jump";
    for (std::size_t k = kJump / 16; k < arrived; ++k) {
        EXPECT_GT(cf[k], cf[k - 1]) << "moves at every step";
        EXPECT_LT(cf[k], to);
    }
    EXPECT_LT(cf[kJump / 16], from + 0.1f * (to - from)) << "no jump";
    for (const int chunk : {1, 7, 100, 480, kFrames}) EXPECT_EQ(render(chunk, nullptr), whole) << "chunks of " << chunk;
}

