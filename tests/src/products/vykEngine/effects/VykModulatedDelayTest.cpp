// The modulated delay: read positions and their bounds under modulation,
// the delay they give, stereo spread, feedback decay, and an
// allocation-free start and render.

#include "src/products/vykEngine/effects/VykModulatedDelay.h"

#include "EffectModuleFixture.h"
#include "src/products/vykEngine/VykPluginRack.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace EffectsTest;
using Vyk::VykModulatedDelay;

namespace {

// Gives the delay tests a module with its glide switched off, so that a read position can be
// worked out from depth and mod alone, and a measure of where an impulse came out. Tests that are
// about the glide, the note handling or the settings build their module with make instead and set
// it up themselves.
class ModulatedDelayTest : public EffectsTest::Fixture {
protected:
    // Both channels get the same mod, so left and right read equally far back. Feedback runs both
    // ways from its middle: the default 0.5 feeds nothing back, so an impulse comes out once,
    // while 1.0 gives a loop gain of 0.99. With a dezipper time of 0 the positions need no
    // settling time before a measurement.
    std::unique_ptr<VykModulatedDelay> delay(float depth, float leftMod, float feedback = 0.5f) {
        auto m = make<VykModulatedDelay>();
        applySettings(*m, R"({"depthDezipperTime":0.0})");
        m->setParameter(VykModulatedDelay::kDepthParameter, depth);
        m->setParameter(VykModulatedDelay::kLeftModParameter, leftMod);
        m->setParameter(VykModulatedDelay::kRightModParameter, leftMod);
        m->setParameter(VykModulatedDelay::kFeedbackParameter, feedback);
        return m;
    }
    // The centre of gravity of |x|: where an impulse came out.
    static double centre(const std::vector<float>& x) {
        // Weighting by size finds places between frames: an impulse shared equally by frames 1438
        // and 1439 has its centre at 1438.5. Absolute values keep samples of opposite sign from
        // cancelling.
        double sum = 0.0, weighted = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            sum += std::fabs(x[i]);
            weighted += std::fabs(x[i]) * static_cast<double>(i);
        }
        // Silence has no centre; -1 cannot be mistaken for a frame, so a delay that gives nothing
        // fails the comparison.
        return sum > 0.0 ? weighted / sum : -1.0;
    }
};

TEST_F(ModulatedDelayTest, HalfRangeFollowsTheLineLength) {
    auto m = make<VykModulatedDelay>();
    // 60 ms at 48 kHz: L = 2880, H = 1438.5.
    EXPECT_EQ(voiceOf<VykModulatedDelay::Voice>(*m).getHalfRange(), 1438.5f);
    // The rate has to change before the next module is made. 60 ms are then 2646 frames, and (2646
    // - 1) / 2 - 1 = 1321.5.
    changeRate(44100.0f);
    auto other = make<VykModulatedDelay>();
    EXPECT_EQ(voiceOf<VykModulatedDelay::Voice>(*other).getHalfRange(), 1321.5f);
}

TEST_F(ModulatedDelayTest, ModAndDepthSetTheDelay) {
    struct Row {
        float depth, mod;
        double frames;
    };
    const double h = 1438.5;
    // The delay is depth * (1 + mod) * H. Mod 0 therefore still gives H at full depth, and mod 1
    // gives 2 H; the last row gives 0.25 * 1.5 * 1438.5, about 539.4 frames. The longest, 2877,
    // fits in the 4096 frames rendered.
    const Row rows[] = {{1.0f, 0.0f, h}, {1.0f, 1.0f, 2 * h}, {0.5f, 1.0f, h}, {0.25f, 0.5f, 1.5 * 0.25 * h}};
    for (const Row& row : rows) {
        auto m = delay(row.depth, row.mod);
        const Stereo out = render(*m, impulse(4096));
        EXPECT_NEAR(centre(out.left), row.frames, 0.01) << row.depth << " " << row.mod;
        // The wide tolerance allows for the fractional positions: an impulse split evenly over two
        // frames peaks at 0.5 in each channel, a sum of 1, which is just within 1.01 of 2.
        EXPECT_NEAR(TestSupport::peak(out.left) + TestSupport::peak(out.right), 1.0f + 1.0f, 1.01f);
    }
    // Depth 0: position 1, the newest sample: the input itself.
    auto m = delay(0.0f, 1.0f);
    const std::vector<float> in = noise(512, 0.5f);
    const Stereo out = render(*m, in);
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out.left[i], in[i], 1e-6f);
}

TEST_F(ModulatedDelayTest, PositionsStayWithinTheirBoundsUnderModulation) {
    auto m = make<VykModulatedDelay>();
    applySettings(*m, R"({"depthDezipperTime":2.0})");
    m->setParameter(VykModulatedDelay::kDepthParameter, 1.0f);
    auto& voice = voiceOf<VykModulatedDelay::Voice>(*m);
    const float h = voice.getHalfRange();
    std::uint32_t seed = 7;
    const std::vector<float> in = noise(64, 0.9f);
    for (int block = 0; block < 400; ++block) {
        // A fixed seed and the wrap of unsigned arithmetic give the same run of modulation each
        // time.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly, so v reaches 0 but stays below 1, within the
        // range of a parameter.
        const float v = static_cast<float>(seed >> 8) / 16777216.0f;
        voice.setModulatedParameterValue(VykModulatedDelay::kLeftModParameter, v);
        // Depth moves against mod, between 0.5 and 1, so that both terms of the position change in
        // each block.
        voice.setModulatedParameterValue(VykModulatedDelay::kDepthParameter, 1.0f - 0.5f * v);
        // A block of 64 frames lasts about 1.3 ms, less than the 2 ms glide: new targets arrive
        // while the positions are still moving, which is where an overshoot would show.
        const Stereo out = render(*m, in);
        ASSERT_GE(voice.getLeftPosition(), 1.0f);
        ASSERT_LE(voice.getLeftPosition(), 1.0f + 2.0f * h);
        // With L = 2880 this is the same limit as the one above: 1 + 2 * 1438.5 = 2878 = L - 2.
        // Checking it against the line's own length ties H to the buffer that is really read.
        ASSERT_LE(voice.getLeftPosition(), static_cast<float>(voice.getLeftLine().length) - 2.0f);
        ASSERT_TRUE(TestSupport::allFinite(out.left));
    }
}

TEST_F(ModulatedDelayTest, AJumpOfModGlidesOverTheDepthTime) {
    auto m = make<VykModulatedDelay>();  // 100 ms glide
    // One second, ten times the glide, lets the position settle, so that what follows measures a
    // single jump.
    render(*m, std::vector<float>(48000, 0.0f));
    auto& voice = voiceOf<VykModulatedDelay::Voice>(*m);
    const float from = voice.getLeftPosition();
    m->setParameter(VykModulatedDelay::kLeftModParameter, 0.0f);
    // The target follows the parameter at once, without a render; only the position lags behind
    // it. That is why it can be read here.
    const float to = voice.getLeftTarget();
    render(*m, std::vector<float>(480, 0.0f));  // 10 ms
    const float early = voice.getLeftPosition();
    EXPECT_LT(early, from);
    // After a tenth of the glide time more than 30 % of the way must be left, which rules out a
    // jump straight to the target.
    EXPECT_GT(early, to + 0.3f * (from - to));
    render(*m, std::vector<float>(9600, 0.0f));  // 200 ms more
    EXPECT_NEAR(voice.getLeftPosition(), to, 0.01f * (from - to));
}

TEST_F(ModulatedDelayTest, StereoSpreadSendsFeedbackAcross) {
    for (const float spread : {0.0f, 1.0f}) {
        auto m = delay(1.0f, 0.0f, 1.0f);  // gain 0.99
        m->setParameter(VykModulatedDelay::kStereoSpreadParameter, spread);
        // Only the left channel gets the impulse, so whatever sounds on the right has crossed over
        // through the feedback.
        const std::vector<float> in = impulse(4000);
        const Stereo out = render(*m, in, std::vector<float>(in.size(), 0.0f));
        // The slice ends before the third repeat, due at about 4317 frames, which would otherwise
        // pull the centre. Its own start, 2600, is added back below.
        const std::vector<float> secondRepeat = slice(out.right, 2600, 1000);  // about 2 x 1438.5
        if (spread == 0.0f)
            EXPECT_LT(TestSupport::peak(out.right), 1e-6f);
        else  // the loop adds a frame: the feedback uses the previous frame's output
            EXPECT_NEAR(centre(secondRepeat) + 2600, 2 * 1438.5 + 1, 0.5);
    }
}

TEST_F(ModulatedDelayTest, WithoutFeedbackSilenceFollowsTheInput) {
    auto m = delay(1.0f, 1.0f, 0.5f);
    render(*m, noise(4000, 0.8f));
    // The longest delay, 2877 frames, is past before frame 3000. From there on the output can hold
    // nothing of the noise unless something is fed back.
    const Stereo out = render(*m, std::vector<float>(6000, 0.0f));
    EXPECT_LT(TestSupport::peak(slice(out.left, 3000, 3000)), 1e-20f);
    EXPECT_FALSE(TestSupport::hasSubnormal(out.left));
}

TEST_F(ModulatedDelayTest, ADelayBuiltOnTheLinesAnEarlierOneLeftStartsSilent) {
    // The lines of voices that went serve the voices built next: nothing the
    // earlier delay held may be heard from the new one. (Of a length no
    // other test uses: the lines taken are this test's.)
    // Its voice and its outgoing voice (which all sound off handed what the
    // voice played) both leave lines that held sound.
    const std::string settings = R"({"depthDezipperTime":0.0,"maxDelayTime":77.7})";
    std::vector<const float*> earlier;
    {
        auto m = delay(1.0f, 1.0f, 1.0f);
        applySettings(*m, settings);
        render(*m, noise(8000, 1.0f));
        // The outgoing voice now has what was played so far. The second render fills the voice's
        // own lines again, so that both voices leave sound behind.
        m->takeOutgoingSound();
        render(*m, noise(8000, 1.0f));
        const auto& voice = voiceOf<VykModulatedDelay::Voice>(*m);
        const auto& outgoing = static_cast<const VykModulatedDelay::Voice&>(*m->getOutgoingVoice());
        for (const VykModulatedDelay::Voice* v : {&voice, &outgoing}) {
            const VykModulatedDelay::Voice::Line& line = v->getLeftLine();
            // Checked over the whole capacity, not just the length in use. Without this the
            // silence expected below would prove nothing, as the lines might have been empty
            // anyway.
            ASSERT_GT(TestSupport::peak(std::vector<float>(line.buffer, line.buffer + line.capacity)), 0.1f);
            // Kept as addresses to compare with; the buffers are not read through them once the
            // earlier delay is gone.
            earlier.push_back(line.buffer);
            earlier.push_back(v->getRightLine().buffer);
        }
    }
    // Full feedback and the longest delay make the new module read far back and repeat what it
    // finds, so any remnant would be heard.
    auto m = delay(1.0f, 1.0f, 1.0f);
    applySettings(*m, settings);
    const float* taken = voiceOf<VykModulatedDelay::Voice>(*m).getLeftLine().buffer;
    // If the new delay had been given other memory, its silence would say nothing about lines that
    // are used again.
    ASSERT_TRUE(std::find(earlier.begin(), earlier.end(), taken) != earlier.end())
        << "the new delay took no line of the earlier one";
    const Stereo out = render(*m, std::vector<float>(8000, 0.0f));
    EXPECT_LT(TestSupport::peak(out.left), 1e-20f);
    EXPECT_LT(TestSupport::peak(out.right), 1e-20f);
}

// Within a host's or preset's load that leaves its content to loading
// threads, the voices are built without their lines (made on the lines'
// loading thread, the load waits for them); once the lines are in, the
// delay plays to the bit what one built outside a load plays, whatever the
// load's settings made of the lines (longer, shorter) and of H, at levels 1
// and 0.
TEST_F(ModulatedDelayTest, ADelayBuiltWithinALoadPlaysAsOneBuiltOutsideIt) {
    struct Case {
        const char* settings;
        Vyk::ProcessingLevel level;
    };
    const Case cases[] = {{R"({})", Vyk::kPreFaderLevel},
                          {R"({"maxDelayTime":120.0})", Vyk::kPreFaderLevel},
                          {R"({"maxDelayTime":20.0,"depthDezipperTime":30.0})", Vyk::kPreFaderLevel},
                          {R"({"maxDelayTime":90.0})", Vyk::kPerVoiceLevel}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // One recipe for both modules, so that the load around the first is the only difference
        // between them.
        auto build = [&] {
            auto m = make<VykModulatedDelay>(c.level);
            applySettings(*m, c.settings);
            m->setParameter(VykModulatedDelay::kDepthParameter, 0.7f);
            m->setParameter(VykModulatedDelay::kLeftModParameter, 0.3f);
            m->setParameter(VykModulatedDelay::kFeedbackParameter, 0.8f);
            m->setParameter(VykModulatedDelay::kStereoSpreadParameter, 0.4f);
            return m;
        };
        std::unique_ptr<VykModulatedDelay> loaded;
        {
            // The load lasts for this scope only. The module is declared outside it because it has
            // to outlive the load.
            Vyk::BackgroundContentLoads load;
            loaded = build();
        }
        EXPECT_TRUE(loaded->hasContentOnItsWay());
        // Every voice of the pool, playing or not, is built alike.
        auto& first = *static_cast<VykModulatedDelay::Voice*>(loaded->getVoiceManager()->getPoolVoice(0));
        EXPECT_EQ(first.getLeftLine().capacity, 1) << "made in the load";
        // Needed before playing: until the lines are in, the voice has only a line of capacity 1.
        loaded->waitForContent();
        EXPECT_FALSE(loaded->hasContentOnItsWay());
        auto made = build();
        EXPECT_FALSE(made->hasContentOnItsWay());
        // The fixed noise seeds give both modules the same input. At the per-voice level a note
        // must start a voice before anything is rendered.
        auto play = [&](VykModulatedDelay& m) {
            if (c.level == Vyk::kPerVoiceLevel) m.noteOn(0, 60, 100);
            std::vector<float> left = noise(12000, 0.5f, 7), right = noise(12000, 0.5f, 8);
            Stereo out{left, right};
            float* in[2] = {left.data(), right.data()};
            float* outs[2] = {out.left.data(), out.right.data()};
            for (int at = 0; at < 12000; at += kBlock)
                m.render(in, outs, at, std::min(kBlock, 12000 - at));
            return out;
        };
        const Stereo a = play(*loaded), b = play(*made);
        // Two silent outputs would be equal as well, so the comparison counts only if something
        // sounded.
        EXPECT_GT(TestSupport::peak(b.left), 0.1f);
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
    }
}

TEST_F(ModulatedDelayTest, LoudFeedbackStaysBounded) {
    auto m = delay(0.3f, 0.2f, 1.0f);
    m->setParameter(VykModulatedDelay::kStereoSpreadParameter, 0.5f);
    // The delay is 0.3 * 1.2 * 1438.5, about 518 frames, so the loop goes round some 185 times,
    // long enough for the level to build up.
    const Stereo out = render(*m, noise(96000, 1.0f));
    EXPECT_TRUE(TestSupport::allFinite(out.left));
    // Repeats at gain 0.99 add up to at most 1 / (1 - 0.99) = 100 times the input, so 200 leaves
    // room while still catching a loop that grows.
    EXPECT_LT(TestSupport::peak(out.left), 200.0f);  // loop gain at most 0.99
}

TEST_F(ModulatedDelayTest, StartingAndRenderingNeverAllocate) {
    auto m = make<VykModulatedDelay>(Vyk::kPerVoiceLevel);
    std::vector<float> left = noise(256, 0.5f), right = noise(256, 0.5f);
    float* buffers[2] = {left.data(), right.data()};
    // Counting starts after the module and the buffers are made, so it covers the note's start,
    // the parameter changes and the rendering.
    TestSupport::ScopedAllocationCounter allocations;
    m->noteOn(0, 60, 100);
    for (int block = 0; block < 40; ++block) {
        m->setParameter(VykModulatedDelay::kLeftModParameter, 0.025f * static_cast<float>(block));
        m->render(buffers, buffers, 0, 256);
    }
    EXPECT_EQ(allocations.count(), 0u);
}

TEST_F(ModulatedDelayTest, SettingsResizeAndAreRead) {
    auto m = make<VykModulatedDelay>();
    applySettings(*m, R"({"maxDelayTime":120.0,"minDelayTime":-3.0})");
    // A negative time is not taken as it stands but raised to 0.1.
    EXPECT_FLOAT_EQ(m->delaySettings().minDelayTime, 0.1f);
    EXPECT_EQ(voiceOf<VykModulatedDelay::Voice>(*m).getHalfRange(), (5760.0f - 1.0f) * 0.5f - 1.0f);
    // 0.01 ms is less than one frame at 48 kHz. The formula would give a negative H, so it is held
    // at 0, and rendering must still give finite output.
    applySettings(*m, R"({"maxDelayTime":0.01})");
    EXPECT_EQ(voiceOf<VykModulatedDelay::Voice>(*m).getHalfRange(), 0.0f);
    const Stereo out = render(*m, noise(512, 0.5f));
    EXPECT_TRUE(TestSupport::allFinite(out.left));
    EXPECT_EQ(m->getParameterDisplay(VykModulatedDelay::kFeedbackParameter, 0.0f), "-100");
    EXPECT_EQ(m->getNumParameters(), 10);
}

// Two voices rendered together give what each gives alone to the bit,
// while their read positions glide to new places (and arrive there) and
// feed back across the channels.
TEST_F(ModulatedDelayTest, TwoVoicesTogetherAreEachAloneToTheBit) {
    constexpr int kFrames = 4096, kChunk = 128;
    auto together = make<VykModulatedDelay>(Vyk::kPerVoiceLevel);
    auto alone = make<VykModulatedDelay>(Vyk::kPerVoiceLevel);
    for (VykModulatedDelay* m : {together.get(), alone.get()}) {
        applySettings(*m, R"({"depthDezipperTime":10.0})");
        m->setParameter(VykModulatedDelay::kDepthParameter, 0.4f);
        m->setParameter(VykModulatedDelay::kLeftModParameter, 0.2f);
        m->setParameter(VykModulatedDelay::kRightModParameter, 0.7f);
        m->setParameter(VykModulatedDelay::kFeedbackParameter, 0.8f);
        m->setParameter(VykModulatedDelay::kStereoSpreadParameter, 0.3f);
        m->setParameter(Vyk::VykEffect::kDryWetParameter, 0.6f);
        m->noteOn(0, 60, 100);
        // More than twice the 10 ms glide: voice 0 has settled and holds sound when the mods jump,
        // whereas voice 1 starts after the jump. The pair thus begins in two different states.
        render(*m, noise(1024, 0.5f, 5));
        m->setParameter(VykModulatedDelay::kLeftModParameter, 0.9f);
        m->setParameter(VykModulatedDelay::kRightModParameter, 0.1f);
        m->noteOn(0, 64, 100);
        // The voices are addressed as 0 and 1 below, so both must be playing.
        ASSERT_EQ(m->getVoiceManager()->getNumPlayingVoices(), 2);
    }
    auto voice = [](VykModulatedDelay& m, int v) { return &voiceOf<VykModulatedDelay::Voice>(m, v); };
    std::vector<float> outTogether[2][2], outAlone[2][2];
    // Each voice and channel gets its own seed, 60 to 63, so that a mix-up between them would
    // show. Both modules start from the same samples, and rendering is in place.
    for (int v = 0; v < 2; ++v)
        for (int ch = 0; ch < 2; ++ch)
            outTogether[v][ch] = outAlone[v][ch] = noise(kFrames, 0.7f, 60u + 2u * std::uint32_t(v) + std::uint32_t(ch));
    for (int at = 0; at < kFrames; at += kChunk) {
        // Frame 1024 is the start of a chunk, so both ways of rendering see the change at the same
        // frame. The 3072 frames left are 64 ms, ample for a 10 ms glide to arrive.
        if (at == 1024)
            for (VykModulatedDelay* m : {together.get(), alone.get()}) m->setParameter(VykModulatedDelay::kDepthParameter, 0.9f);
        float* a[2] = {outTogether[0][0].data() + at, outTogether[0][1].data() + at};
        float* b[2] = {outTogether[1][0].data() + at, outTogether[1][1].data() + at};
        EXPECT_TRUE(voice(*together, 0)->renderMixTogether(*voice(*together, 1), a, b, kChunk));
        for (int v = 0; v < 2; ++v) {
            float* x[2] = {outAlone[v][0].data() + at, outAlone[v][1].data() + at};
            voice(*alone, v)->renderMix(x, x, 0, kChunk);
        }
    }
    for (int v = 0; v < 2; ++v)
        for (int ch = 0; ch < 2; ++ch) EXPECT_EQ(outTogether[v][ch], outAlone[v][ch]) << "voice " << v << ", channel " << ch;
    // Equal output is not enough: the state carried into the next block must agree too.
    EXPECT_EQ(voice(*together, 0)->getLeftPosition(), voice(*alone, 0)->getLeftPosition());
    EXPECT_EQ(voice(*alone, 0)->getLeftPosition(), voice(*alone, 0)->getLeftTarget());  // arrived
}

}  // namespace
