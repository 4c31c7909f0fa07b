// The stereo delay: echoes at the expected frames with the feedback gains,
// ping-pong, post-feedback filtering, dry/wet, bypass, the feedback clamp,
// tempo sync (lines grown off the audio thread when the tempo slows down)
// and an allocation-free render.

#include "src/products/vykEngine/effects/VykDelay.h"

#include "EffectModuleFixture.h"
#include "patterns/SimpleAsyncRunnableQueue.h"
#include "src/products/vykEngine/VykPluginRack.h"
#include "patterns/ThreadIdentity.h"
#include "src/vstkit/VstPlugin.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace EffectsTest;
using Vyk::VykDelay;

namespace {

class DelayTest : public EffectsTest::Fixture {
protected:
    // Frames of a line for a "delay" value with the default settings.
    static int lineLength(float value, float rate = kRate) {
        return static_cast<int>(std::floor(static_cast<double>((1.0f + 499.0f * value) * 0.001f) * rate));
    }
    // A block of ones (a plateau that the damping filter passes at unity
    // once settled), then silence.
    static std::vector<float> pulse(std::size_t frames, std::size_t width) {
        std::vector<float> x(frames, 0.0f);
        for (std::size_t i = 0; i < width; ++i) x[i] = 1.0f;
        return x;
    }
    std::unique_ptr<VykDelay> delay(float feedback, float time = 0.1f) {
        auto m = make<VykDelay>();
        m->setParameter(VykDelay::kLeftDelayParameter, time);
        m->setParameter(VykDelay::kRightDelayParameter, time);
        m->setParameter(VykDelay::kFeedbackParameter, feedback);
        m->setParameter(VykDelay::kDampingParameter, 1.0f);
        return m;
    }
};

TEST_F(DelayTest, EchoesComeLMinusOneFramesLaterWithTheFeedbackGains) {
    struct Row {
        float feedback;
        float gains[3];
    };
    const Row rows[] = {{0.5f, {1.0f, 0.0f, 0.0f}}, {1.0f, {1.0f, 0.98f, 0.9604f}}, {0.0f, {1.0f, -0.98f, 0.9604f}},
                        {0.75f, {1.0f, 0.49f, 0.2401f}}};
    const int length = lineLength(0.1f);  // 50.9 ms: 2443 frames
    const std::size_t width = 1200;
    for (const Row& row : rows) {
        auto m = delay(row.feedback);
        const Stereo out = render(*m, pulse(4 * length, width));
        // The plateau of each echo, read well inside it.
        for (int n = 1; n <= 3; ++n) {
            const std::size_t start = static_cast<std::size_t>(n * (length - 1));
            EXPECT_NEAR(out.left[start + width / 2], row.gains[n - 1], 2e-3) << row.feedback << " echo " << n;
            EXPECT_NEAR(out.right[start + width / 2], row.gains[n - 1], 2e-3);
        }
        // Nothing before the first echo but the dry part (dry/wet 1: none).
        EXPECT_LT(TestSupport::peak(slice(out.left, width + 10, static_cast<std::size_t>(length - 1) - width - 10)),
                  1e-6f);
    }
}

TEST_F(DelayTest, LineLengthsFollowTheSettingsRange) {
    changeRate(44100.0f);
    auto m = make<VykDelay>();
    m->setParameter(VykDelay::kLeftDelayParameter, 0.0f);
    m->setParameter(VykDelay::kRightDelayParameter, 1.0f);
    render(*m, impulse(16));
    auto& voice = voiceOf<VykDelay::Voice>(*m);
    EXPECT_EQ(voice.getLeftLine().length, 44);
    EXPECT_EQ(voice.getRightLine().length, 22050);
    // The impulse on the left comes back 43 frames later.
    m->setParameter(Vyk::VykPlugin::kBypassParameter, 0.0f);
    m->setParameter(Vyk::VykPlugin::kBypassParameter, 1.0f);
    m->setParameter(VykDelay::kPostFeedbackFilterParameter, 1.0f);
    const Stereo out = render(*m, impulse(100));
    EXPECT_EQ(TestSupport::firstAbove(out.left, 0.5f), 43u);
}

TEST_F(DelayTest, PingPongAlternatesTheChannels) {
    auto m = delay(1.0f);
    m->setParameter(VykDelay::kCrossMixParameter, 1.0f);
    const int length = lineLength(0.1f);
    const std::size_t width = 1200;
    const std::vector<float> in = pulse(4 * length, width);
    const Stereo out = render(*m, in, std::vector<float>(in.size(), 0.0f));
    const auto at = [&](const std::vector<float>& x, int n) {
        return x[static_cast<std::size_t>(n * (length - 1)) + width / 2];
    };
    EXPECT_NEAR(at(out.left, 1), 1.0f, 2e-3);
    EXPECT_NEAR(at(out.right, 1), 0.0f, 1e-6);
    EXPECT_NEAR(at(out.right, 2), 0.98f, 2e-3);
    EXPECT_NEAR(at(out.left, 2), 0.0f, 1e-6);
    EXPECT_NEAR(at(out.left, 3), 0.9604f, 2e-3);
    // "Cross-mix" reads "ON" at 0.3 but ping-pong starts above 0.5.
    EXPECT_EQ(m->getParameterDisplay(VykDelay::kCrossMixParameter, 0.3f), "ON");
    m->setParameter(VykDelay::kCrossMixParameter, 0.3f);
    EXPECT_FALSE(voiceOf<VykDelay::Voice>(*m).isCrossMixOn());
}

TEST_F(DelayTest, PostFeedbackFilteringLeavesTheFirstRepeatUnfiltered) {
    const int length = lineLength(0.1f);
    for (const bool post : {true, false}) {
        auto m = delay(1.0f);
        m->setParameter(VykDelay::kDampingParameter, 0.0f);  // the darkest low-pass
        m->setParameter(VykDelay::kPostFeedbackFilterParameter, post ? 1.0f : 0.0f);
        const Stereo out = render(*m, impulse(3 * length));
        const std::size_t first = static_cast<std::size_t>(length - 1);
        const std::size_t second = 2 * first;
        if (post) {
            EXPECT_EQ(out.left[first], 1.0f);
            EXPECT_LT(std::fabs(out.left[first + 1]), 1e-20f);  // the filter's anti-denormal offsets
        } else {
            EXPECT_LT(out.left[first], 0.5f);
        }
        // The second repeat has passed the filter in both modes: smeared.
        const std::vector<float> repeat = slice(out.left, second - 4, 200);
        EXPECT_LT(TestSupport::peak(repeat), 0.5f) << post;
        EXPECT_GT(TestSupport::rms(repeat), 1e-3) << post;
    }
}

TEST_F(DelayTest, DryWetZeroPassesTheInputWhileTheLinesKeepFilling) {
    auto m = delay(1.0f);
    applySettings(*m, R"({"dryWetDezipperTime":0.0})");
    m->setParameter(Vyk::VykEffect::kDryWetParameter, 0.0f);
    const std::vector<float> in = pulse(1000, 600);
    EXPECT_EQ(render(*m, in).left, in);
    m->setParameter(Vyk::VykEffect::kDryWetParameter, 1.0f);
    const Stereo later = render(*m, std::vector<float>(4 * lineLength(0.1f), 0.0f));
    EXPECT_GT(TestSupport::peak(later.left), 0.9f);
}

TEST_F(DelayTest, BypassClearsTheLines) {
    auto m = delay(1.0f);
    render(*m, pulse(1000, 600));
    m->setParameter(Vyk::VykPlugin::kBypassParameter, 0.0f);
    m->setParameter(Vyk::VykPlugin::kBypassParameter, 1.0f);
    const Stereo out = render(*m, std::vector<float>(4 * lineLength(0.1f), 0.0f));
    EXPECT_LT(TestSupport::peak(out.left), 1e-6f);
}

TEST_F(DelayTest, FeedbackSumsAreHeldWithinTwo) {
    auto m = delay(1.0f, 0.0f);
    m->setParameter(VykDelay::kPostFeedbackFilterParameter, 1.0f);
    const Stereo out = render(*m, std::vector<float>(48000, 3.0f));
    EXPECT_TRUE(TestSupport::allFinite(out.left));
    EXPECT_LE(TestSupport::peak(out.left), 2.0f);
    EXPECT_EQ(out.left.back(), 2.0f);
}

TEST_F(DelayTest, SyncedTimesFollowTheTempoDivisions) {
    auto m = make<VykDelay>();
    m->setParameter(Vyk::VykPlugin::kTempoSyncParameter, 1.0f);
    const float value = 0.5f;
    m->setParameter(VykDelay::kLeftDelayParameter, value);
    render(*m, impulse(16));
    const float seconds = m->tempoSyncedValueToTime(value);
    EXPECT_EQ(m->getParameterDisplay(VykDelay::kLeftDelayParameter, value), m->tempoSyncedValueDisplay(value));
    EXPECT_EQ(voiceOf<VykDelay::Voice>(*m).getLeftLine().length, static_cast<int>(std::floor(seconds * kRate)));
    // The lines hold 1.25 x the longest division.
    EXPECT_GE(voiceOf<VykDelay::Voice>(*m).getLeftLine().capacity,
              static_cast<int>(1.25f * m->tempoSyncedValueToTime(1.0f) * kRate) - 1);
}

TEST_F(DelayTest, RenderingAndRestartingNeverAllocate) {
    auto m = make<VykDelay>(Vyk::kPerVoiceLevel);
    std::vector<float> left = noise(256, 0.5f), right = noise(256, 0.5f);
    float* buffers[2] = {left.data(), right.data()};
    std::size_t allocations = 0;
    {
        TestSupport::ScopedAllocationCounter counter;
        m->noteOn(0, 60, 100);
        allocations += counter.count();
    }
    for (int block = 0; block < 50; ++block) {
        if (block == 10) m->setParameter(VykDelay::kLeftDelayParameter, 1.0f);
        // Switching sync subscribes the module to tempo changes (not the
        // audio path); the voices take the new lengths at the next block.
        if (block == 20) m->setParameter(Vyk::VykPlugin::kTempoSyncParameter, 1.0f);
        TestSupport::ScopedAllocationCounter counter;
        m->render(buffers, buffers, 0, 256);
        allocations += counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(TestSupport::allFinite(left));
}

// However the time is spelt.
TEST_F(DelayTest, LongerSettingsResizeTheLinesOffTheAudioThread) {
    for (const char* settings : {R"({"maxDelayTime":8000.0})", R"({"maxDelayTime":8000})", R"({"maxDelayTime":8e3})"}) {
        SCOPED_TRACE(settings);
        auto m = make<VykDelay>();
        auto& voice = voiceOf<VykDelay::Voice>(*m);
        const int before = voice.getLeftLine().capacity;
        applySettings(*m, settings);
        EXPECT_GE(voice.getLeftLine().capacity, static_cast<int>(8.0f * kRate));
        EXPECT_GT(voice.getLeftLine().capacity, before);
        m->setParameter(VykDelay::kLeftDelayParameter, 1.0f);
        render(*m, impulse(16));
        EXPECT_EQ(voice.getLeftLine().length, static_cast<int>(8.0f * kRate));
    }
}

// Within a host's or preset's load that leaves its content to loading
// threads, the voices are built without their lines (made on the lines'
// loading thread, the load waits for them); once the lines are in, the
// delay plays to the bit what one built outside a load plays, at the
// tempo's longest division or a longer maxDelayTime, synced or not, at
// levels 1 and 0.
TEST_F(DelayTest, ADelayBuiltWithinALoadPlaysAsOneBuiltOutsideIt) {
    struct Case {
        const char* settings;
        bool synced;
        Vyk::ProcessingLevel level;
    };
    const Case cases[] = {{R"({})", false, Vyk::kPreFaderLevel},
                          {R"({"maxDelayTime":6000.0,"dryWetDezipperTime":10.0})", false, Vyk::kPreFaderLevel},
                          {R"({})", true, Vyk::kPreFaderLevel},
                          {R"({"maxDelayTime":50.0})", false, Vyk::kPerVoiceLevel}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + (c.synced ? " synced" : ""));
        auto build = [&] {
            auto m = make<VykDelay>(c.level);
            applySettings(*m, c.settings);
            if (c.synced) m->setParameter(Vyk::VykPlugin::kTempoSyncParameter, 1.0f);
            m->setParameter(VykDelay::kLeftDelayParameter, 0.02f);
            m->setParameter(VykDelay::kRightDelayParameter, 0.03f);
            m->setParameter(VykDelay::kFeedbackParameter, 0.9f);
            m->setParameter(VykDelay::kCrossMixParameter, 1.0f);
            return m;
        };
        std::unique_ptr<VykDelay> loaded;
        {
            Vyk::BackgroundContentLoads load;
            loaded = build();
        }
        EXPECT_TRUE(loaded->hasContentOnItsWay());
        // Every voice of the pool, playing or not, is built alike.
        auto& first = *static_cast<VykDelay::Voice*>(loaded->getVoiceManager()->getPoolVoice(0));
        EXPECT_EQ(first.getLeftLine().capacity, 1) << "made in the load";
        loaded->waitForContent();
        EXPECT_FALSE(loaded->hasContentOnItsWay());
        auto made = build();
        auto play = [&](VykDelay& m) {
            if (c.level == Vyk::kPerVoiceLevel) m.noteOn(0, 60, 100);
            std::vector<float> left = pulse(40000, 64), right = pulse(40000, 32);
            Stereo out{left, right};
            float* in[2] = {left.data(), right.data()};
            float* outs[2] = {out.left.data(), out.right.data()};
            for (int at = 0; at < 40000; at += kBlock) m.render(in, outs, at, std::min(kBlock, 40000 - at));
            return out;
        };
        const Stereo a = play(*loaded), b = play(*made);
        EXPECT_TRUE(first.getLeftLine().capacity >= loaded->getMaxDelaySamples() || first.hasPreparedLines());
        EXPECT_GT(TestSupport::peak(slice(b.left, 2000, 30000)), 0.01f);
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
    }
}

// Longer lines made ready while echoes are under way (the UI thread makes
// them when the tempo slows) change nothing in what the delay gives,
// whichever block takes them: the lines go on with what they held.
TEST_F(DelayTest, LongerLinesTakenWhileEchoesAreUnderWayKeepThem) {
    const std::size_t frames = 12000;
    const std::vector<float> input = pulse(frames, 300);
    auto echoes = [&](std::size_t takenAt) {
        auto m = delay(1.0f);  // repeats of gain 0.98
        auto& voice = voiceOf<VykDelay::Voice>(*m);
        const std::vector<float> first(input.begin(), input.begin() + static_cast<long>(takenAt));
        const std::vector<float> second(input.begin() + static_cast<long>(takenAt), input.end());
        Stereo out = render(*m, first);
        voice.prepareLines(2 * voice.getLeftLine().capacity);
        const Stereo rest = render(*m, second);
        EXPECT_FALSE(voice.hasPreparedLines());
        out.left.insert(out.left.end(), rest.left.begin(), rest.left.end());
        out.right.insert(out.right.end(), rest.right.begin(), rest.right.end());
        return out;
    };
    const Stereo never = render(*delay(1.0f), input);
    ASSERT_GT(TestSupport::peak(slice(never.left, 3 * lineLength(0.1f), 300)), 0.5f) << "the third echo";
    for (const std::size_t takenAt : {std::size_t(256), std::size_t(2560), std::size_t(5376)}) {
        SCOPED_TRACE("lines taken at frame " + std::to_string(takenAt));
        const Stereo taken = echoes(takenAt);
        EXPECT_EQ(taken.left, never.left);
        EXPECT_EQ(taken.right, never.right);
    }
}

// A tempo-synced delay whose tempo halves: its longest division, 8 beats,
// goes from 4 s to 8 s, beyond the lines sized at 120 BPM (5 s). The echo
// comes 8 s late all the same, and the audio thread allocates nothing: the
// longer lines are made on the UI thread, at once for the tempo event, or
// through the audio-to-UI ring when automation switches sync on at a tempo
// the lines were not sized for.
TEST_F(DelayTest, ASyncedLineGrowsOffTheAudioThreadWhenTheTempoSlows) {
    Corvane::AudioToUiQueue ring(64);
    hub.setCrossThreadQueues(&ring, nullptr);
    struct Case {
        const char* what;
        bool syncedByAutomation;
    };
    for (const Case c : {Case{"the tempo event", false}, Case{"sync switched on by automation", true}}) {
        SCOPED_TRACE(c.what);
        host.setTempo(120.0f);
        hub.tempoChanged.notify(host.plugin(), 120.0f);
        auto m = make<VykDelay>();
        m->setParameter(VykDelay::kLeftDelayParameter, 1.0f);
        m->setParameter(VykDelay::kRightDelayParameter, 1.0f);
        m->setParameter(VykDelay::kFeedbackParameter, 0.5f);  // one echo
        m->setParameter(VykDelay::kPostFeedbackFilterParameter, 1.0f);  // unfiltered
        if (!c.syncedByAutomation) m->setParameter(Vyk::VykPlugin::kTempoSyncParameter, 1.0f);
        auto& voice = voiceOf<VykDelay::Voice>(*m);
        const int sizedAt120 = voice.getLeftLine().capacity;

        // Blocks rendered on a thread of their own that the engine knows as
        // the audio thread, counting what it allocates.
        std::size_t allocations = 0;
        Corvane::MidiEventsSource none;
        std::vector<float> inLeft(kBlock), inRight(kBlock), outLeft(kBlock), outRight(kBlock);
        auto onAudioThread = [&](const std::function<void()>& body) {
            std::thread audio([&] {
                Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::currentThreadId());
                body();
                Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::ThreadId(0));
            });
            audio.join();
        };
        // `blocks` blocks, the first starting with an impulse when asked;
        // the frames after the impulse at which the left output is not 0.
        auto renderBlocks = [&](int blocks, bool impulseFirst, std::vector<std::size_t>& heard, float& level) {
            onAudioThread([&] {
                for (int b = 0; b < blocks; ++b) {
                    std::fill(inLeft.begin(), inLeft.end(), 0.0f);
                    std::fill(inRight.begin(), inRight.end(), 0.0f);
                    if (impulseFirst && b == 0) inLeft[0] = inRight[0] = 1.0f;
                    float* in[2] = {inLeft.data(), inRight.data()};
                    float* out[2] = {outLeft.data(), outRight.data()};
                    TestSupport::ScopedAllocationCounter counter;
                    m->processReplacing(none, in, out, kBlock);
                    allocations += counter.count();
                    for (int i = 0; i < kBlock; ++i)
                        if (outLeft[static_cast<std::size_t>(i)] != 0.0f) {
                            heard.push_back(static_cast<std::size_t>(b * kBlock + i));
                            level = outLeft[static_cast<std::size_t>(i)];
                        }
                }
            });
        };
        std::vector<std::size_t> heard;
        float level = 0.0f;
        renderBlocks(4, false, heard, level);

        // The host slows down to 60 BPM; the tempo reaches the module on the
        // UI thread, as an instance's tempo event does.
        host.setTempo(60.0f);
        hub.tempoChanged.notify(host.plugin(), 60.0f);
        if (c.syncedByAutomation) {
            onAudioThread([&] { m->setParameter(Vyk::VykPlugin::kTempoSyncParameter, 1.0f); });
            renderBlocks(1, false, heard, level);
            ring.processQueue();  // the UI timer's drain
        }
        const float seconds = m->getDelayTime(1.0f);
        ASSERT_FLOAT_EQ(seconds, 8.0f);
        const int length = static_cast<int>(seconds * kRate);
        ASSERT_GT(length, sizedAt120) << "the lines sized at 120 BPM are too short";
        EXPECT_TRUE(voice.hasPreparedLines());

        const int blocks = (length + 4 * kBlock) / kBlock;
        renderBlocks(blocks, true, heard, level);
        ring.processQueue();
        EXPECT_GE(voice.getLeftLine().capacity, length);
        EXPECT_EQ(voice.getLeftLine().length, length);
        ASSERT_EQ(heard.size(), 1u) << "one echo, 8 s late";
        EXPECT_EQ(heard[0], static_cast<std::size_t>(length - 1));
        EXPECT_FLOAT_EQ(level, 1.0f);
        EXPECT_EQ(allocations, 0u) << "on the audio thread";
    }
    hub.setCrossThreadQueues(nullptr, nullptr);
}

// Offline the render may wait: a synced delay told on the render thread
// that the tempo halved (as the instrument tells its modules, at the block
// where the host reports it) grows its lines in the block that needs them,
// without the UI thread, so the echo comes 8 s late whenever the UI thread
// would have come.
TEST_F(DelayTest, OfflineASyncedLineGrowsInTheBlockThatNeedsIt) {
    Corvane::AudioToUiQueue ring(64);  // never drained: no UI thread comes
    hub.setCrossThreadQueues(&ring, nullptr);
    host.setRenderingOffline(true);
    host.setTempo(120.0f);
    auto m = make<VykDelay>();
    m->setParameter(VykDelay::kLeftDelayParameter, 1.0f);
    m->setParameter(VykDelay::kRightDelayParameter, 1.0f);
    m->setParameter(VykDelay::kFeedbackParameter, 0.5f);  // one echo
    m->setParameter(VykDelay::kPostFeedbackFilterParameter, 1.0f);
    m->setParameter(Vyk::VykPlugin::kTempoSyncParameter, 1.0f);
    auto& voice = voiceOf<VykDelay::Voice>(*m);
    const int sizedAt120 = voice.getLeftLine().capacity;
    const int length = static_cast<int>(8.0f * kRate);
    ASSERT_GT(length, sizedAt120);

    std::vector<std::size_t> heard;
    std::thread render([&] {
        Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::currentThreadId());
        host.plugin()->setTempo(60.0f);
        m->followHostTempo(60.0f);
        Corvane::MidiEventsSource none;
        std::vector<float> inLeft(kBlock), inRight(kBlock), outLeft(kBlock), outRight(kBlock);
        for (int b = 0; b < (length + 4 * kBlock) / kBlock; ++b) {
            std::fill(inLeft.begin(), inLeft.end(), 0.0f);
            std::fill(inRight.begin(), inRight.end(), 0.0f);
            if (b == 0) inLeft[0] = inRight[0] = 1.0f;
            float* in[2] = {inLeft.data(), inRight.data()};
            float* out[2] = {outLeft.data(), outRight.data()};
            m->processReplacing(none, in, out, kBlock);
            for (int i = 0; i < kBlock; ++i)
                if (outLeft[static_cast<std::size_t>(i)] != 0.0f)
                    heard.push_back(static_cast<std::size_t>(b * kBlock + i));
        }
        Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::ThreadId(0));
    });
    render.join();
    EXPECT_GE(voice.getLeftLine().capacity, length);
    EXPECT_EQ(voice.getLeftLine().length, length);
    ASSERT_EQ(heard.size(), 1u) << "one echo, 8 s late";
    EXPECT_EQ(heard[0], static_cast<std::size_t>(length - 1));
    ring.processQueue();  // what the render asked of the UI thread meanwhile changes nothing now
    EXPECT_FALSE(voice.hasPreparedLines());
    hub.setCrossThreadQueues(nullptr, nullptr);
}

TEST_F(DelayTest, DisplaysAndSettings) {
    auto m = make<VykDelay>();
    EXPECT_EQ(m->getParameterDisplay(VykDelay::kLeftDelayParameter, 0.0f), "1.00 ms");
    EXPECT_EQ(m->getParameterDisplay(VykDelay::kRightDelayParameter, 1.0f), "500.00 ms");
    EXPECT_EQ(m->getParameterDisplay(VykDelay::kFeedbackParameter, 0.25f), "-50");
    EXPECT_EQ(m->getParameterDisplay(VykDelay::kFilterTypeParameter, 0.6f), "HiPass");
    EXPECT_EQ(m->getParameterDisplay(VykDelay::kPostFeedbackFilterParameter, 0.0f), "OFF");
    EXPECT_NEAR(VykDelay::getDampingCutoffHz(0.5f, false), 4174.0f, 5.0f);
    EXPECT_NEAR(VykDelay::getDampingCutoffHz(1.0f, true), 73.8f, 0.5f);
    EXPECT_NEAR(VykDelay::getDampingCutoffHz(0.0f, true), 12544.0f, 5.0f);
    applySettings(*m, R"({"minDelayTime":0.0,"dryWetDezipperTime":5.0})");
    EXPECT_FLOAT_EQ(m->delaySettings().minDelayTime, 0.1f);
    EXPECT_EQ(m->delaySettings().maxDelayTime, 500.0f);
    EXPECT_EQ(m->getDryWetDezipperSmoothingTime(), 5.0f);
}

}  // namespace
