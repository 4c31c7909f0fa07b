// The effect group: its routing equations (serial, parallel and the two
// feedback modes) with two children, a gain and a pan, rendered in 128-frame
// chunks; Silent Out; its state; removal of children at the hub's request;
// level and MIDI forwarding to the children.

#include "src/products/vykEngine/effects/ParallelEffectChain.h"

#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/effects/PanEffect.h"

#include "EffectModuleFixture.h"
#include "support/AllocationCounter.h"

#include <Poco/PriorityDelegate.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace EffectsTest;
using Vyk::ParallelEffectChain;
using Vyk::PanEffect;

namespace {

// A child that multiplies by 2 x "Gain" (default 0.25: a gain of 0.5) and
// records the length of each render call. It takes layer MIDI and counts
// the controllers it hears.
class GainEffect : public Vyk::VykEffect {
public:
    // The tag is the string the tests pass to addEffect, and getPath returns it too, so one edit
    // here changes both.
    static inline const Vyk::VykPluginInfo _pluginInfo{"@TestGain", "Test gain", "Tests", 0x18 | 0x40};
    GainEffect(Corvane::InternalPluginRegistry* registry, const std::string& uid) : VykEffect(registry, uid) {}
    const Vyk::VykPluginInfo& getPluginInfo() const override { return _pluginInfo; }
    std::string getPath() const override { return _pluginInfo.tag; }
    std::string getName() const override { return _pluginInfo.name; }
    // Indexes run from 0 to 5. Index 5 is the gain, the only one whose default is set here; the
    // lower ones take theirs from VykEffect.
    int getNumParameters() const override { return 6; }
    float getDefaultParameterValue(int i) const override {
        return i == 5 ? 0.25f : VykEffect::getDefaultParameterValue(i);
    }
    Corvane::IVoiceManager* createVoiceManager() override { return newVoiceManager<Voice>(); }
    // Counts first, then hands the message to the base, so the child still handles controllers as
    // a plain effect would.
    void midiCC(char channel, unsigned char controller, unsigned char value) override {
        ++controllers;
        VykEffect::midiCC(channel, controller, value);
    }
    class Voice : public Vyk::VykPlugin::VykVoice {
    public:
        explicit Voice(Corvane::InternalSynth* module) : VykVoice(module) {}
        int getNumOutputs() const override { return 2; }
        bool renderMix(float** in, float** out, int offset, int frames) override {
            // createVoiceManager makes these voices for a GainEffect, which is why the downcast
            // holds. The record belongs to the module, so several sounding voices append to one
            // list. The push_back can allocate, which matters to a test that counts allocations
            // during a render.
            static_cast<GainEffect*>(getModule())->calls.push_back(frames);
            // Read once per call, so the gain is constant over the frames of one chunk.
            const float g = 2.0f * getModulatedParameterValue(5);
            // The offset applies to input and output alike, and a frame depends on its own input
            // alone, so the two may be the same buffers.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = offset; i < offset + frames; ++i) out[ch][i] = in[ch][i] * g;
            return true;
        }
    };
    // Grows with every render call; tests that look at it clear it first to drop what came before.
    std::vector<int> calls;
    int controllers = 0;
};

const float kPanLeft = 1.0f;  // pan 0 with the sine law: left 1, right 0

// Builds the two-child group most tests start from and keeps pointers to its children, so a test
// can change one child and watch the group's output.
class ChainTest : public EffectsTest::Fixture {
protected:
    // The factory has to know the test effect before a group can build it by tag, whether through
    // addEffect or from a saved state.
    void SetUp() override {
        Fixture::SetUp();
        Vyk::PluginFactory::instance();
        Vyk::PluginFactory::registerModule<Vyk::VykEffect, GainEffect>();
    }

    // A group with a gain (A) then a pan at 0 (B), in a mode.
    std::unique_ptr<ParallelEffectChain> group(float mode, Vyk::ProcessingLevel level = Vyk::kPreFaderLevel) {
        // Children are added in routing order: the gain is A and the pan B in the equations below.
        // The instance names are set apart from the uids, and scriptGetModuleByName finds children
        // by them.
        auto g = make<ParallelEffectChain>(level);
        gain = static_cast<GainEffect*>(g->addEffect("@TestGain", "gain"));
        gain->setInstanceName("gain");
        pan = g->addEffect("@Pan", "pan");
        pan->setInstanceName("pan");
        // A hard left pan makes the two channels differ, so an expectation for the right channel
        // isolates what bypasses B.
        pan->setParameter(PanEffect::kPanParameter, 0.0f);
        g->setParameter(ParallelEffectChain::kModeParameter, mode);
        return g;
    }

    // Not owned: the group holds the children. Each call of group() points both at the newest
    // group's children, and they dangle once that group is destroyed or the child is removed.
    GainEffect* gain = nullptr;
    Vyk::VykEffect* pan = nullptr;
};

// Compares the output with dry + (wet - dry) x dry/wet. In the first row the left wet factor is
// 0.5, so the output is x + (0.5x - x) x 0.7 = 0.65x; the right wet is 0, leaving 0.3x. In the
// third row the left wet is 1.5x, giving 1.3x.
TEST_F(ChainTest, SerialAndParallelEquationsHold) {
    struct Row {
        float mode;
        bool gainBypassed;
        float dryWet;
        // The wet signal for an input x, per channel.
        float left, right;
    };
    const Row rows[] = {
        {1.0f, false, 0.7f, 0.5f * kPanLeft, 0.0f},  // serial: B(A(x))
        {1.0f, true, 0.7f, kPanLeft, 0.0f},          // serial with A bypassed: B(x)
        {0.0f, false, 0.6f, 0.5f + 1.0f, 0.5f},      // parallel: A(x) + B(x)
        {0.0f, true, 1.0f, 1.0f, 0.0f},              // parallel with only B
    };
    for (const Row& row : rows) {
        auto g = group(row.mode);
        g->setParameter(Vyk::VykEffect::kDryWetParameter, row.dryWet);
        // The bypass parameter reads inverted: 0 takes the child out and 1 puts it back.
        if (row.gainBypassed) gain->setParameter(Vyk::VykPlugin::kBypassParameter, 0.0f);
        const std::vector<float> in = noise(300, 0.5f);
        // One input feeds both channels, so the right expectation starts from the same samples.
        const Stereo out = render(*g, in);
        for (std::size_t i = 0; i < in.size(); ++i) {
            ASSERT_NEAR(out.left[i], in[i] + (row.left * in[i] - in[i]) * row.dryWet, 1e-6f) << i;
            ASSERT_NEAR(out.right[i], in[i] + (row.right * in[i] - in[i]) * row.dryWet, 1e-6f) << i;
        }
    }
}

TEST_F(ChainTest, BlocksAreRenderedInChunksOf128) {
    auto g = group(1.0f);
    // Drops any calls recorded before the render that is measured.
    gain->calls.clear();
    std::vector<float> left = noise(300, 0.5f), right = left;
    float* buffers[2] = {left.data(), right.data()};
    // Rendered directly and in place, so that the group gets the 300 frames as one block: 128 +
    // 128 + 44.
    g->render(buffers, buffers, 0, 300);
    EXPECT_EQ(gain->calls, (std::vector<int>{128, 128, 44}));
}

// With one child the parallel sum has a single term and the serial chain a single link, so the
// outputs must match exactly, not just within a tolerance.
TEST_F(ChainTest, OneChildInParallelEqualsSerial) {
    const std::vector<float> in = noise(512, 0.5f);
    Stereo results[2];
    for (int i = 0; i < 2; ++i) {
        auto g = make<ParallelEffectChain>();
        g->addEffect("@TestGain", "gain");
        g->setParameter(ParallelEffectChain::kModeParameter, i == 0 ? 0.0f : 1.0f);
        g->setParameter(Vyk::VykEffect::kDryWetParameter, 0.8f);
        results[i] = render(*g, in);
    }
    EXPECT_EQ(results[0].left, results[1].left);
    EXPECT_EQ(results[0].right, results[1].right);
}

// The two feedback modes, frame by frame: A is a gain of 0.5, B a pan to
// the left (1 left, 0 right); y1, y2 the previous outputs, clamped.
TEST_F(ChainTest, FeedbackEquationsHold) {
    struct Row {
        float mode;  // 1/3: "Feedback (//)", 2/3: "Feedback (==)"
        // f1 and f2 are parameter values that map to gains of 2f - 1: 0 is full inverted feedback,
        // 0.5 none, 0.9 gives 0.8. m1 moves A's feedback from its own output towards B's, m2 moves
        // B's from its own towards A's, and x fades the wet signal from A to B.
        float f1, m1, f2, m2, x;
        bool aBypassed;
        float amplitude;
    };
    const Row rows[] = {
        {1.0f / 3, 0.0f, 0.0f, 0.0f, 1.0f, 0.5f, false, 0.5f},  // the defaults
        {2.0f / 3, 0.0f, 0.0f, 0.0f, 1.0f, 0.5f, false, 0.5f},
        {1.0f / 3, 0.9f, 0.3f, 0.2f, 0.6f, 0.25f, false, 0.9f},
        {2.0f / 3, 0.8f, 0.7f, 0.1f, 0.4f, 0.75f, false, 3.0f},  // outputs beyond 1 feed back as 1
        {2.0f / 3, 0.8f, 0.7f, 0.9f, 0.4f, 0.75f, true, 0.5f},   // B hears only its feedback
    };
    for (const Row& row : rows) {
        auto g = group(row.mode);
        const float d = 0.9f;
        g->setParameter(Vyk::VykEffect::kDryWetParameter, d);
        g->setParameter(ParallelEffectChain::kFeedback1Parameter, row.f1);
        g->setParameter(ParallelEffectChain::kFeedback1MixParameter, row.m1);
        g->setParameter(ParallelEffectChain::kFeedback2Parameter, row.f2);
        g->setParameter(ParallelEffectChain::kFeedback2MixParameter, row.m2);
        g->setParameter(ParallelEffectChain::kFxMixParameter, row.x);
        if (row.aBypassed) gain->setParameter(Vyk::VykPlugin::kBypassParameter, 0.0f);
        // Left and right get separate inputs, so a feedback path that mixed up the channels would
        // show.
        const std::vector<float> inL = noise(700, row.amplitude, 1), inR = noise(700, row.amplitude, 2);
        const Stereo out = render(*g, inL, inR);

        const float F1 = 2 * row.f1 - 1, F2 = 2 * row.f2 - 1;
        // In the serial form B takes A's output; in the parallel form it takes the group's input.
        const bool serial = row.mode > 0.5f;
        const float panGain[2] = {kPanLeft, 0.0f};
        // A fresh group starts with silent feedback; y1 is A's last output and y2 is B's.
        float y1[2] = {0, 0}, y2[2] = {0, 0};
        for (std::size_t i = 0; i < inL.size(); ++i) {
            const float x[2] = {inL[i], inR[i]};
            for (int ch = 0; ch < 2; ++ch) {
                // Both outputs use the previous frame's y1 and y2. A bypassed A contributes 0 here
                // instead of passing its input on, unlike in the plain serial mode.
                const float oA = row.aBypassed ? 0.0f : 0.5f * (x[ch] + F1 * ((1 - row.m1) * y1[ch] + row.m1 * y2[ch]));
                const float oB = panGain[ch] * (F2 * (row.m2 * y1[ch] + (1 - row.m2) * y2[ch]) + (serial ? oA : x[ch]));
                // First row, first frame, left, x = 0.4: oA = 0.2, oB = 0.4, wet = 0.3, so the
                // output is 0.4 - 0.1 x 0.9 = 0.31. On the next frame A takes in x - 0.2.
                const float wet = (1 - row.x) * oA + row.x * oB;
                const float expected = x[ch] + (wet - x[ch]) * d;
                // The tolerance is absolute up to 1 and relative above it, because the loud row
                // has expected values beyond 1.
                ASSERT_NEAR((ch == 0 ? out.left : out.right)[i], expected, 1e-5f * std::max(1.0f, std::fabs(expected)))
                    << "mode " << row.mode << " frame " << i << " channel " << ch;
                // Updated only after both outputs are known. The clamp touches the feedback alone:
                // an oA of 1.5 is heard as 1.5 but comes back as 1.
                y1[ch] = std::min(1.0f, std::max(-1.0f, oA));
                y2[ch] = std::min(1.0f, std::max(-1.0f, oB));
            }
        }
    }
}

TEST_F(ChainTest, FeedbackModesNeedExactlyTwoChildren) {
    for (int children : {1, 3}) {
        auto g = make<ParallelEffectChain>();
        for (int c = 0; c < children; ++c) g->addEffect("@TestGain", "gain" + std::to_string(c));
        g->setParameter(ParallelEffectChain::kModeParameter, 0.5f);
        g->setParameter(Vyk::VykEffect::kDryWetParameter, 0.25f);
        const std::vector<float> in = noise(256, 0.5f);
        const Stereo out = render(*g, in);
        for (std::size_t i = 0; i < in.size(); ++i) ASSERT_FLOAT_EQ(out.left[i], in[i] * 0.75f) << children;
    }
}

// With no child to run the input comes back bit for bit, whether the rack is empty or its children
// are bypassed. Silent Out wins even over an empty rack.
TEST_F(ChainTest, EmptyOrAllBypassedPassesAndSilentOutIsSilent) {
    const std::vector<float> in = noise(300, 0.5f);
    auto empty = make<ParallelEffectChain>();
    EXPECT_EQ(render(*empty, in).left, in);
    empty->setParameter(ParallelEffectChain::kSilentOutParameter, 1.0f);
    EXPECT_EQ(TestSupport::peak(render(*empty, in).left), 0.0f);

    auto g = group(1.0f);
    gain->setParameter(Vyk::VykPlugin::kBypassParameter, 0.0f);
    pan->setParameter(Vyk::VykPlugin::kBypassParameter, 0.0f);
    EXPECT_EQ(render(*g, in).left, in);

    // With active children the group is silent too, while they still run.
    auto active = group(1.0f);
    active->setParameter(ParallelEffectChain::kSilentOutParameter, 1.0f);
    // The second group() call has moved this pointer to the active group's child, so the record
    // cleared and checked here is the one being rendered.
    gain->calls.clear();
    const Stereo out = render(*active, in);
    EXPECT_EQ(TestSupport::peak(out.left), 0.0f);
    EXPECT_EQ(TestSupport::peak(out.right), 0.0f);
    EXPECT_FALSE(gain->calls.empty());
}

// A feedback gain of +1 on A makes the output depend on earlier frames. Going into bypass and out
// again must clear that memory, or the third render would start from the second one's last outputs
// and differ from the first.
TEST_F(ChainTest, BypassRestartsTheFeedbackFromSilence) {
    auto g = group(1.0f / 3);
    g->setParameter(ParallelEffectChain::kFeedback1Parameter, 1.0f);
    const std::vector<float> in = noise(256, 0.5f);
    const Stereo first = render(*g, in);
    render(*g, in);
    g->setParameter(Vyk::VykPlugin::kBypassParameter, 0.0f);
    g->setParameter(Vyk::VykPlugin::kBypassParameter, 1.0f);
    const Stereo again = render(*g, in);
    EXPECT_EQ(again.left, first.left);
}

TEST_F(ChainTest, ModesAndDisplays) {
    auto g = make<ParallelEffectChain>();
    struct Row {
        float value;
        int mode;
    };
    // The table fits rounding 3 x value: 0.16 gives 0.48 and mode 0, 0.17 gives 0.51 and mode 1,
    // 0.5 gives 1.5 and mode 2. The last row goes back from 3 to 0.
    for (const Row& row : {Row{0.16f, 0}, Row{0.17f, 1}, Row{0.5f, 2}, Row{0.84f, 3}, Row{1.0f, 3}, Row{0.0f, 0}}) {
        EXPECT_EQ(g->getParameterDisplay(ParallelEffectChain::kModeParameter, row.value),
                  ParallelEffectChain::modeName(row.mode));
        g->setParameter(ParallelEffectChain::kModeParameter, row.value);
        // Read with no render in between: the voice has the new mode as soon as the parameter is
        // set.
        EXPECT_EQ(voiceOf<ParallelEffectChain::Voice>(*g).getMode(), row.mode) << row.value;
    }
    // Feedback is shown as a percentage of 2f - 1, so the middle of the range reads 0.
    EXPECT_EQ(g->getParameterDisplay(ParallelEffectChain::kFeedback1Parameter, 0.5f), "0");
    EXPECT_EQ(g->getParameterDisplay(ParallelEffectChain::kFeedback1Parameter, 0.0f), "-100");
    EXPECT_EQ(g->getParameterDisplay(ParallelEffectChain::kModeParameter, 0.17f), "Feedback (//)");
    EXPECT_EQ(g->getParameterName(11), "Silent Out");
    EXPECT_EQ(g->getNumParameters(), 12);
    EXPECT_EQ(g->getPluginInfo().flags, 94u);
}

TEST_F(ChainTest, StateRoundTripsWithItsChildren) {
    auto g = group(1.0f);
    g->addModulator("lLFO", "lfo")->setInstanceName("lfo");
    // Set away from the default of 0.25, so a copy that lost the child's parameters would be
    // louder or softer: the gain is 0.8 instead of 0.5.
    gain->setParameter(5, 0.4f);
    g->setParameter(ParallelEffectChain::kFxMixParameter, 0.3f);
    picojson::value state{picojson::object()};
    g->getProgramState(state, false);
    ASSERT_TRUE(Corvane::Json::has(state, "fxs"));
    ASSERT_TRUE(Corvane::Json::has(state, "mods"));
    const std::vector<float> in = noise(300, 0.5f);
    // Rendered before the group is destroyed, as the reference for the copy.
    const Stereo before = render(*g, in);
    g.reset();  // its children leave the registry: the copy takes their uids

    auto copy = make<ParallelEffectChain>();
    ASSERT_TRUE(copy->setProgramState(state, true));
    picojson::value again{picojson::object()};
    copy->getProgramState(again, false);
    // Saving the restored copy must give the same text, which also covers settings that the audio
    // comparison might not reveal.
    EXPECT_EQ(Corvane::Json::serialize(again), Corvane::Json::serialize(state));
    // The lookup finds effects and modulators by instance name and gives null for an unknown one.
    ASSERT_NE(copy->scriptGetModuleByName("gain"), nullptr);
    EXPECT_EQ(copy->scriptGetModuleByName("gain")->getParameter(5), 0.4f);
    EXPECT_EQ(copy->scriptGetModuleByName("lfo")->getPath(), "lLFO");
    EXPECT_EQ(copy->scriptGetModuleByName("nobody"), nullptr);
    EXPECT_EQ(render(*copy, in).left, before.left);
}

// A state lacking the "fxs" key is refused, but the group is not left as it was: its two effects
// are gone afterwards.
TEST_F(ChainTest, AStateWithoutEffectsEmptiesTheRackAndFails) {
    auto g = group(1.0f);
    picojson::value state{picojson::object()};
    g->getProgramState(state, false);
    state.get<picojson::object>().erase("fxs");
    EXPECT_FALSE(g->setProgramState(state, true));
    EXPECT_EQ(g->getEffectsStack().getNumPlugins(), 0u);
}

// The hub's remove-module request: a recorder at the instrument's priority
// (200) sees what the group left.
struct RemovalRecorder {
    // The group's own handler has run by the time this one is called, so the counts recorded are
    // those after the removal.
    explicit RemovalRecorder(Vyk::PluginEvents& hub, ParallelEffectChain*& group) : hub(hub), group(group) {
        hub.removePluginRequested += Poco::priorityDelegate(this, &RemovalRecorder::onRemove, 200);
    }
    // Unsubscribes with a delegate equal to the one added; otherwise the hub would go on calling a
    // destroyed recorder.
    ~RemovalRecorder() { hub.removePluginRequested -= Poco::priorityDelegate(this, &RemovalRecorder::onRemove, 200); }
    void onRemove(const void*, const std::string& uid) {
        // One entry reads uid:effects,modulators, so "pan:1,1" means one effect and one modulator
        // were left when the request for pan arrived.
        seen.push_back(uid + ":" + std::to_string(group->getEffectsStack().getNumPlugins()) + "," +
                       std::to_string(group->getModulatorsStack().getNumPlugins()));
    }
    Vyk::PluginEvents& hub;
    // A reference to the caller's pointer, not a copy, so that variable must outlive the recorder.
    ParallelEffectChain*& group;
    std::vector<std::string> seen;
};

TEST_F(ChainTest, RemovalRequestsTakeChildrenFirst) {
    auto g = group(1.0f);
    g->addModulator("lLFO", "lfo");
    // The recorder needs a named pointer to bind to; the result of get() is a temporary.
    ParallelEffectChain* raw = g.get();
    RemovalRecorder recorder(hub, raw);

    // A uid the group does not hold changes nothing.
    hub.removePluginRequested.notify(nullptr, std::string("nobody"));
    EXPECT_EQ(g->getEffectsStack().getNumPlugins(), 2u);

    hub.removePluginRequested.notify(nullptr, std::string("pan"));
    EXPECT_EQ(g->getEffectsStack().getNumPlugins(), 1u);
    EXPECT_TRUE(g->isStarted());
    EXPECT_EQ(registry.find("pan"), nullptr);  // released

    // Asking for the group itself makes it request its children's removal first, effects before
    // modulators, and those nested requests finish before the recorder sees the group's own uid.
    // The test still owns the group, so it can be used afterwards.
    hub.removePluginRequested.notify(nullptr, g->getUID());
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"nobody:2,1", "pan:1,1", "gain:0,1", "lfo:0,0",
                                                       g->getUID() + ":0,0"}));
    // The group still renders (its input passes).
    const std::vector<float> in = noise(64, 0.5f);
    EXPECT_EQ(render(*g, in).left, in);
}

// Effects follow the group's level in both directions, while the modulator stays at the pre-fader
// level.
TEST_F(ChainTest, ProcessingLevelsReachTheChildren) {
    auto g = group(1.0f);
    Vyk::VykModulator* lfo = g->addModulator("lLFO", "lfo");
    ASSERT_NE(lfo, nullptr);
    EXPECT_EQ(gain->getProcessingLevel(), Vyk::kPreFaderLevel);
    EXPECT_EQ(lfo->getProcessingLevel(), Vyk::kPreFaderLevel);
    g->setProcessingLevel(Vyk::kPerVoiceLevel);
    EXPECT_EQ(gain->getProcessingLevel(), Vyk::kPerVoiceLevel);
    EXPECT_EQ(pan->getProcessingLevel(), Vyk::kPerVoiceLevel);
    EXPECT_EQ(lfo->getProcessingLevel(), Vyk::kPreFaderLevel);
    // Per note: each group voice holds a voice of each child.
    g->noteOn(0, 60, 100);
    g->noteOn(0, 64, 100);
    EXPECT_EQ(gain->getVoiceManager()->getNumPlayingVoices(), 2);
    const std::vector<float> in = noise(200, 0.5f);
    const Stereo out = render(*g, in);
    // Two notes sound, yet the result is one pass through the gain of 0.5: adding two voices would
    // give 1.0 and chaining them 0.25.
    EXPECT_NEAR(out.left[10], 0.5f * in[10], 1e-6f);
    g->setProcessingLevel(Vyk::kPreFaderLevel);
    EXPECT_EQ(gain->getProcessingLevel(), Vyk::kPreFaderLevel);
    EXPECT_EQ(lfo->getProcessingLevel(), Vyk::kPreFaderLevel);
}

TEST_F(ChainTest, ControllersReachOnlyChildrenThatTakeLayerMidi) {
    auto g = group(1.0f);
    g->midiCC(0, 74, 100);
    EXPECT_EQ(gain->controllers, 1);
    // An unknown tag gives null and leaves the rack at its two effects.
    EXPECT_EQ(g->addEffect("@NoSuchEffect", ""), nullptr);
    EXPECT_EQ(g->getEffectsStack().getNumPlugins(), 2u);
}

TEST_F(ChainTest, RenderingAllocatesNothing) {
    auto g = group(1.0f / 3, Vyk::kPerVoiceLevel);
    std::vector<float> left = noise(512, 0.5f), right = left;
    float* buffers[2] = {left.data(), right.data()};
    g->noteOn(0, 60, 100);
    // Reserved before counting starts. The loop makes 20 x 512 / 128 = 80 records for the one
    // note, far below the reserve, so the recorder adds no allocation of its own.
    gain->calls.reserve(100000);  // the test child's own record
    // Counts from here on, so the buffers, the note and the reserve have to come earlier.
    TestSupport::ScopedAllocationCounter allocations;
    for (int block = 0; block < 20; ++block) g->render(buffers, buffers, 0, 512);
    EXPECT_EQ(allocations.count(), 0u);
}

}  // namespace
