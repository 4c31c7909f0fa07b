// The pan effect: its law measured on rendered constant signals, the
// dry/wet blend and its glide, displays, settings and bypass.

#include "src/products/vykEngine/effects/PanEffect.h"

#include "src/products/vykEngine/EffectsStack.h"
#include "src/products/vykEngine/PluginFactory.h"

#include "EffectModuleFixture.h"

#include <gtest/gtest.h>

using namespace EffectsTest;
using Vyk::PanEffect;

namespace {

class PanEffectTest : public EffectsTest::Fixture {
protected:
    // The gains a constant 1 on both channels comes out with.
    std::pair<float, float> gainsAt(PanEffect& m, float pan, int frames = 64) {
        // Setting the value a parameter already has does not reach the voice, so a test that asks
        // for the current pan reads the gains held from before.
        m.setParameter(PanEffect::kPanParameter, pan);
        const Stereo out = render(m, std::vector<float>(static_cast<std::size_t>(frames), 1.0f));
        // The input is 1, so an output sample is the gain itself. The last frame is taken to leave
        // any short glide behind.
        return {out.left.back(), out.right.back()};
    }
};

TEST_F(PanEffectTest, LawTable) {
    struct Row {
        const char* settings;
        float pan;
        float left, right;
    };
    // The default law is close to cosine and sine but not equal to them: at 0.25 the left gain is
    // 0.924226, while cos(pi / 8) is 0.923880. The tolerance of 2e-6 would reject the exact
    // functions. Unity centre gain divides by the centre value, so 1 / 0.70741147 = 1.4136045 at
    // hard left. The linear law is 1 - pan and pan, doubled when the centre must be 1.
    const Row rows[] = {
        {"{}", 0.0f, 1.0f, 0.0f},
        {"{}", 0.5f, 0.70741147f, 0.70741147f},
        {"{}", 0.25f, 0.92422565f, 0.38274334f},
        {"{}", 1.0f, 0.0f, 1.0f},
        {R"({"unityCenterGain":true})", 0.0f, 1.4136045f, 0.0f},
        {R"({"unityCenterGain":true})", 0.5f, 1.0f, 1.0f},
        {R"({"unityCenterGain":true})", 0.25f, 1.3064895f, 0.54104771f},
        {R"({"linearFade":true})", 0.0f, 1.0f, 0.0f},
        {R"({"linearFade":true})", 0.5f, 0.5f, 0.5f},
        {R"({"linearFade":true})", 0.25f, 0.75f, 0.25f},
        {R"({"linearFade":true,"unityCenterGain":true})", 0.0f, 2.0f, 0.0f},
        {R"({"linearFade":true,"unityCenterGain":true})", 0.5f, 1.0f, 1.0f},
        {R"({"linearFade":true,"unityCenterGain":true})", 0.25f, 1.5f, 0.5f},
        {R"({"linearFade":true,"unityCenterGain":true})", 1.0f, 0.0f, 2.0f},
    };
    for (const Row& row : rows) {
        auto m = make<PanEffect>();
        applySettings(*m, row.settings);
        // A new law reaches the voice when it starts again.
        m->stop();
        m->start(&hub);
        const auto gains = gainsAt(*m, row.pan);
        EXPECT_NEAR(gains.first, row.left, 2e-6f) << row.settings << " pan " << row.pan;
        EXPECT_NEAR(gains.second, row.right, 2e-6f) << row.settings << " pan " << row.pan;
    }
}

TEST_F(PanEffectTest, DryWetBlendsTheUnchangedInput) {
    auto m = make<PanEffect>();
    m->setParameter(PanEffect::kPanParameter, 0.0f);
    // Without smoothing the mix jumps to its new value, so whole blocks can be compared from the
    // first frame on.
    applySettings(*m, R"({"dryWetDezipperTime":0.0})");
    const std::vector<float> in = noise(512, 0.8f);

    m->setParameter(Vyk::VykEffect::kDryWetParameter, 0.0f);
    Stereo out = render(*m, in);
    // Fully dry has to return the input bit for bit, although the pan stands at hard left.
    EXPECT_EQ(out.left, in);
    EXPECT_EQ(out.right, in);

    // At hard left the gains are 1 and 0. Half wet and half dry gives 0.5 * in + 0.5 * in = in on
    // the left, and only the dry half on the right.
    m->setParameter(Vyk::VykEffect::kDryWetParameter, 0.5f);
    out = render(*m, in);
    for (std::size_t i = 0; i < in.size(); ++i) {
        ASSERT_FLOAT_EQ(out.left[i], in[i]);
        ASSERT_FLOAT_EQ(out.right[i], 0.5f * in[i]);
    }
}

TEST_F(PanEffectTest, DryWetGlidesBothChannelsTogetherThenLands) {
    auto m = make<PanEffect>();
    m->setParameter(PanEffect::kPanParameter, 0.0f);
    // A first block lets the voice take up the pan at full wet, so the right channel is at 0
    // before the glide begins.
    render(*m, std::vector<float>(64, 1.0f));
    m->setParameter(Vyk::VykEffect::kDryWetParameter, 0.0f);
    // Left gain 1 hides the mix, so read it on the right: out = 1 - m.
    const Stereo out = render(*m, std::vector<float>(9600, 1.0f));
    // 50 ms at 48 kHz, the default smoothing time of the mix.
    const std::size_t fiftyMs = 2400;
    for (std::size_t i = 1; i < out.right.size(); ++i) {
        // The mix may only move one way, with no overshoot. The left channel stays at exactly 1
        // because dry and wet are equal there, provided both weights come from the same mix value
        // in each frame.
        ASSERT_GE(out.right[i], out.right[i - 1]);
        ASSERT_EQ(out.left[i], 1.0f);
    }
    // The first frame has taken only a small step, so the change does not click.
    EXPECT_LT(out.right[0], 0.01f);
    // One-pole of 50 ms: e^-2pi of the way is left after 50 ms.
    EXPECT_NEAR(1.0f - out.right[fiftyMs - 1], std::exp(-2.0 * M_PI), 2e-4);
    EXPECT_EQ(out.right.back(), 1.0f);
}

// The parameters are set before the note, and the new voice must start at them directly. A glide
// from the defaults would be heard at the start of each note. The first frame already shows it:
// left 0.75 * 0 + 0.25 * 1 = 0.25, right 0.75 + 0.25 = 1.
TEST_F(PanEffectTest, PerVoiceLevelStartsAtItsPanAndMixWithoutRamp) {
    auto m = make<PanEffect>(Vyk::kPerVoiceLevel);
    m->setParameter(PanEffect::kPanParameter, 1.0f);
    m->setParameter(Vyk::VykEffect::kDryWetParameter, 0.75f);
    m->noteOn(0, 60, 100);
    auto& voice = voiceOf<PanEffect::Voice>(*m);
    EXPECT_EQ(voice.getLeftGain(), 0.0f);
    EXPECT_EQ(voice.getRightGain(), 1.0f);
    EXPECT_EQ(voice.getDryWet(), 0.75f);
    const Stereo out = render(*m, std::vector<float>(8, 1.0f));
    EXPECT_FLOAT_EQ(out.left[0], 0.25f);
    EXPECT_FLOAT_EQ(out.right[0], 1.0f);
}

// Applying settings does not recompute the gains a running voice holds. They are derived from the
// law when the pan value changes or the voice starts again, which is why LawTable restarts the
// effect.
TEST_F(PanEffectTest, ChangedLawWaitsForTheNextPanChange) {
    auto m = make<PanEffect>();
    m->setParameter(PanEffect::kPanParameter, 0.5f);
    applySettings(*m, R"({"linearFade":true})");
    auto gains = gainsAt(*m, 0.5f);  // same value: no change reaches the voice
    EXPECT_FLOAT_EQ(gains.first, 0.70741147f);
    // A real change of pan brings in the linear law, which gives 1 - 0.25 = 0.75 on the left.
    gains = gainsAt(*m, 0.25f);
    EXPECT_FLOAT_EQ(gains.first, 0.75f);
}

TEST_F(PanEffectTest, GainDezipperSmoothsPanMoves) {
    auto m = make<PanEffect>();
    applySettings(*m, R"({"dezipperTime":10.0})");
    m->setParameter(PanEffect::kPanParameter, 0.0f);
    const Stereo out = render(*m, std::vector<float>(4800, 1.0f));
    // From the centre to hard left over about 10 ms, never beyond.
    EXPECT_GT(out.right[0], 0.6f);
    // Frame 480 is 10 ms in, the smoothing time set above.
    EXPECT_LT(out.right[480], 0.01f);
    EXPECT_EQ(out.right.back(), 0.0f);
    EXPECT_EQ(out.left.back(), 1.0f);
    for (float v : out.left) ASSERT_LE(v, 1.0f);
}

// Both smoothers are given new targets and no block is rendered, so they are still on their way
// when bypass is entered. Bypass must move them to their targets, or an old glide would resume
// when the effect is switched on again.
TEST_F(PanEffectTest, EnteringBypassSettlesTheSmoothers) {
    auto m = make<PanEffect>();
    applySettings(*m, R"({"dezipperTime":100.0})");
    m->setParameter(PanEffect::kPanParameter, 0.0f);
    m->setParameter(Vyk::VykEffect::kDryWetParameter, 0.2f);
    auto& voice = voiceOf<PanEffect::Voice>(*m);
    EXPECT_FALSE(voice.isDryWetSettled());
    // The value 0 engages bypass.
    m->setParameter(Vyk::VykPlugin::kBypassParameter, 0.0f);
    EXPECT_TRUE(voice.isDryWetSettled());
    EXPECT_EQ(voice.getDryWet(), 0.2f);
    EXPECT_EQ(voice.getLeftGain(), 1.0f);
    EXPECT_EQ(voice.getRightGain(), 0.0f);
}

TEST_F(PanEffectTest, BypassedInARackPassesTheSignal) {
    Vyk::PluginFactory::instance();
    Vyk::EffectsStack stack(&registry, nullptr);
    stack.start(&hub);
    Vyk::VykEffect* pan = stack.addPlugin("@Pan", "pan");
    ASSERT_NE(pan, nullptr);
    pan->setParameter(PanEffect::kPanParameter, 0.0f);
    std::vector<float> left(256, 0.5f), right(256, 0.5f);
    float* buffers[2] = {left.data(), right.data()};
    stack.renderInPlace(buffers, 0, 256);
    EXPECT_EQ(right.back(), 0.0f);
    pan->setParameter(Vyk::VykPlugin::kBypassParameter, 0.0f);
    // Rendering is in place and has left the right buffer at zero. It has to be refilled, or a
    // bypass that passes the signal would only pass that silence.
    std::fill(right.begin(), right.end(), 0.5f);
    stack.renderInPlace(buffers, 0, 256);
    EXPECT_EQ(right.back(), 0.5f);
    stack.clearPlugins(true, 0);
}

TEST_F(PanEffectTest, Displays) {
    auto m = make<PanEffect>();
    // The percentage is truncated from the single-precision value: 0.7f
    // is 69.99.. percent, 0.01f is 0.99.. percent.
    const std::pair<float, const char*> pans[] = {{0.0f, "L"},      {0.5f, "C"},     {1.0f, "R"}, {0.25f, "75:25"},
                                                  {0.99f, "01:99"}, {0.7f, "31:69"}, {0.01f, "L"}};
    for (const auto& p : pans)
        EXPECT_EQ(m->getParameterDisplay(PanEffect::kPanParameter, p.first), p.second) << p.first;
    EXPECT_EQ(m->getParameterName(PanEffect::kPanParameter), "Pan");
    EXPECT_EQ(m->getNumParameters(), 6);
    EXPECT_TRUE(m->isParameterBipolar(PanEffect::kPanParameter));
    EXPECT_FALSE(m->isParameterBipolar(Vyk::VykEffect::kDryWetParameter));
    EXPECT_EQ(m->getParameterDisplay(0, 1.0f), "OFF");
    EXPECT_EQ(m->getParameterDisplay(3, 0.5f), "50");
}

TEST_F(PanEffectTest, SettingsRoundTripAndMissingKeysKeepDefaults) {
    auto m = make<PanEffect>();
    applySettings(*m, R"({"unityCenterGain":true,"linearFade":true,"dezipperTime":3.0,"dryWetDezipperTime":7.0})");
    const std::string saved = settingsJson(*m);
    auto other = make<PanEffect>();
    applySettings(*other, saved);
    EXPECT_EQ(settingsJson(*other), saved);
    EXPECT_EQ(other->getDezipperSmoothingTime(), 3.0f);
    // The linear law is 0.5 at the centre, so unity centre gain needs a factor of 2.
    EXPECT_EQ(other->getGainCompensation(), 2.0f);

    // A value of the wrong type counts as missing and does not stop the other keys from being
    // applied. Missing keys go back to their defaults instead of keeping what was set before: the
    // mix time returns from 7 to 50 ms and the compensation from 2 to 1.
    applySettings(*other, R"({"linearFade":"yes","dezipperTime":2.0})");
    EXPECT_EQ(other->getDezipperSmoothingTime(), 2.0f);
    EXPECT_EQ(other->getDryWetDezipperSmoothingTime(), 50.0f);
    EXPECT_EQ(other->getPanGainValue(0.5f), 0.70741147f);
    EXPECT_EQ(other->getGainCompensation(), 1.0f);
}

}  // namespace
