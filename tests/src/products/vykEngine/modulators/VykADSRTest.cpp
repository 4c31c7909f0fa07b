// The envelope modulator: its class, parameters and displays, its time
// mapping and settings, and the envelopes its voices render tick by tick
// (stage lengths measured on the output, curves, retrigger, release from the
// present level, zero-length stages, level 1, freeze, live time changes).

#include "src/products/vykEngine/modulators/VykADSR.h"

#include "src/products/vykEngine/ModulatorFixture.h"
#include "support/AllocationCounter.h"
#include "support/AudioAnalysis.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <memory>
#include <vector>

using EngineTest::TestModule;
using EngineTest::TestSource;
using Vyk::VykADSR;

namespace {

using Voice = VykADSR::Voice;

// The first tick (counted from 1) at or after `from` whose value equals v,
// or 0.
std::size_t firstEqual(const std::vector<float>& x, float v, std::size_t from = 0) {
    for (std::size_t i = from; i < x.size(); ++i)
        if (x[i] == v) return i + 1;
    return 0;
}

}  // namespace

class Envelope : public EngineTest::ModulatorTest {
protected:
    std::unique_ptr<VykADSR> adsr(Vyk::ProcessingLevel level = Vyk::kPerVoiceLevel) {
        auto m = std::make_unique<VykADSR>(&registry, "env");
        m->setProcessingLevel(level);
        m->start(&hub);
        return m;
    }
    // A voice started by a note, as a layer voice starts it.
    static Voice* play(VykADSR& m) {
        return static_cast<Voice*>(m.getVoiceManager()->noteOn(60, 100, 0, nullptr));
    }
    // `n` control ticks of the module; the first output of each.
    static std::vector<float> run(VykADSR& m, Voice& v, int n, int output = VykADSR::kEnvOutput) {
        std::vector<float> out;
        for (int i = 0; i < n; ++i) {
            m.krateProcessing();
            out.push_back(v.getModulationValue(output));
        }
        return out;
    }
    // Stage rows in ticks: each value is what the module maps to.
    int ticks(const VykADSR& m, int parameter) const { return m.getEnvelopeTicks(parameter, m.getParameter(parameter)); }
};

TEST_F(Envelope, ClassParametersAndDisplays) {
    auto m = adsr();
    EXPECT_EQ(VykADSR::_pluginInfo.tag, "@ADSR");
    EXPECT_EQ(VykADSR::_pluginInfo.name, "Envelope");
    EXPECT_EQ(VykADSR::_pluginInfo.category, "Envelopes");
    EXPECT_EQ(VykADSR::_pluginInfo.flags, 30u);
    EXPECT_EQ(&m->getPluginInfo(), &VykADSR::_pluginInfo);
    EXPECT_EQ(m->getPath(), "@ADSR");
    EXPECT_EQ(m->getName(), "Envelope");
    EXPECT_TRUE(m->canBeUsedAsLayerMasterEnv());
    EXPECT_EQ(m->getDefaultProcessingLevel(), Vyk::kPerVoiceLevel);
    EXPECT_TRUE(m->isProcessingLevelSupported(0));
    EXPECT_TRUE(m->isProcessingLevelSupported(1));
    EXPECT_EQ(m->getVoiceManager()->getCapacity(), 96u);
    EXPECT_EQ(m->getNumModulatorOutputs(), 3);
    EXPECT_EQ(m->getModulatorOutputName(0), "Env");
    EXPECT_EQ(m->getModulatorOutputName(1), "Stage");
    EXPECT_EQ(m->getModulatorOutputName(2), "Inverted");
    EXPECT_EQ(m->getModulatorOutputName(3), "");

    ASSERT_EQ(m->getNumParameters(), 16);
    const char* names[] = {"Bypass", "Tempo sync", "Unused", "Mod amount", "Freeze", "unused", "unused", "Attack",
                           "Hold", "Decay", "Sustain", "Release", "Curve1", "Curve2", "Retrigger", "Delay"};
    const float defaults[] = {1, 0, 0, 1, 0, 0, 0, 0.1f, 0.5f, 0.5f, 0.5f, 0.25f, 0.5f, 0.5f, 0, 0};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(m->getParameterName(i), names[i]) << i;
        EXPECT_EQ(m->getDefaultParameterValue(i), defaults[i]) << i;
        EXPECT_EQ(m->getParameter(i), defaults[i]) << i;
        EXPECT_FALSE(m->isParameterBipolar(i)) << i;
    }

    const struct {
        int index;
        float value;
        const char* text;
    } displays[] = {
        {VykADSR::kAttackParameter, 0.0f, "0.00 ms"},  // although the shortest attack is 0.25 ms
        {VykADSR::kAttackParameter, 0.1f, "15.25 ms"},
        {VykADSR::kHoldParameter, 0.5f, "1.88 s"},
        {VykADSR::kDecayParameter, 1.0f, "25.00 s"},
        {VykADSR::kReleaseParameter, 0.25f, "391.61 ms"},
        {VykADSR::kDelayParameter, 0.0f, "0.00 ms"},
        {VykADSR::kDelayParameter, 1.0f, "5.00 s"},
        {VykADSR::kSustainParameter, 0.5f, "50"},
        {VykADSR::kCurve2Parameter, 0.25f, "25"},
        {VykADSR::kRetriggerParameter, 0.49f, "OFF"},
        {VykADSR::kRetriggerParameter, 0.5f, "ON"},
        {4, 0.0f, "OFF"},
        {0, 1.0f, "OFF"},
    };
    for (const auto& d : displays) EXPECT_EQ(m->getParameterDisplay(d.index, d.value), d.text) << d.index << " " << d.value;
}

TEST_F(Envelope, DefaultTimesInControlTicks) {
    host.setSampleRate(44100.0f);
    auto m = adsr();
    ASSERT_EQ(m->getControlRate(), 128);
    EXPECT_EQ(ticks(*m, VykADSR::kAttackParameter), 5);
    EXPECT_EQ(ticks(*m, VykADSR::kHoldParameter), 645);
    EXPECT_EQ(ticks(*m, VykADSR::kDecayParameter), 1076);
    EXPECT_EQ(ticks(*m, VykADSR::kReleaseParameter), 134);
    EXPECT_EQ(ticks(*m, VykADSR::kDelayParameter), 0);
    EXPECT_EQ(m->getEnvelopeTicks(VykADSR::kReleaseParameter, 0.0f), 0);  // 1 ms is less than a tick
    EXPECT_NEAR(m->getEnvelopeTime(VykADSR::kDecayParameter, 0.5f), 3.125875f, 1e-6f);
    EXPECT_EQ(m->getEnvelopeTime(VykADSR::kSustainParameter, 0.5f), 0.0f);
    // The processing rate counts: twice the rate, twice the ticks.
    host.setOversampling(2);
    EXPECT_EQ(ticks(*m, VykADSR::kHoldParameter), 1291);
}

// The default envelope at 44.1 kHz with 128-frame ticks, measured on its
// output: no delay (the stage of no length is passed over), 5 ticks of
// attack, 645 of hold, 1076 of decay, a live sustain change, 134 ticks of
// release; then "Retrigger" starts it again from 0 during the release and
// releases it when it falls.
TEST_F(Envelope, DefaultStagesAt44100HzLastTheirTicks) {
    host.setSampleRate(44100.0f);
    auto m = adsr();
    Voice* v = play(*m);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->getModulationValue(VykADSR::kEnvOutput), 0.0f);
    std::vector<float> env, stages;
    for (int i = 0; i < 5 + 645 + 1076 + 10; ++i) {
        m->krateProcessing();
        env.push_back(v->getModulationValue(VykADSR::kEnvOutput));
        stages.push_back(v->getModulationValue(VykADSR::kStageOutput));
    }
    EXPECT_EQ(stages[0], 0.2f);  // straight into the attack
    for (float stage : stages) ASSERT_NE(stage, 0.0f);
    const std::size_t top = firstEqual(env, 1.0f);
    EXPECT_EQ(top, 5u);
    EXPECT_LT(env[3], 1.0f);
    std::size_t lastTop = top;
    while (lastTop < env.size() && env[lastTop] == 1.0f) ++lastTop;
    EXPECT_EQ(lastTop - top, 645u);
    const std::size_t sustained = firstEqual(env, 0.5f, lastTop);
    EXPECT_EQ(sustained - lastTop, 1076u);
    EXPECT_EQ(stages.back(), 0.8f);

    // Sustain moves at once while holding.
    m->setParameter(VykADSR::kSustainParameter, 0.7f);
    EXPECT_EQ(run(*m, *v, 1)[0], 0.7f);

    v->noteOff(0, 60, 0);
    std::vector<float> tail = run(*m, *v, 140);
    EXPECT_EQ(firstEqual(tail, 0.0f), 134u);
    EXPECT_TRUE(v->isDone());

    // Retrigger during a release: from 0, the attack's 5 ticks to the top.
    v->noteOn(0, 60, 100);
    run(*m, *v, 200);
    v->noteOff(0, 60, 0);
    run(*m, *v, 50);
    m->setParameter(VykADSR::kRetriggerParameter, 1.0f);
    EXPECT_TRUE(v->isGateOn());
    const std::vector<float> again = run(*m, *v, 5);
    EXPECT_LT(again[3], 1.0f);
    EXPECT_EQ(again[4], 1.0f);
    m->setParameter(VykADSR::kRetriggerParameter, 0.0f);
    EXPECT_FALSE(v->isGateOn());
    tail = run(*m, *v, 140);
    EXPECT_EQ(firstEqual(tail, 0.0f), 134u);
    EXPECT_TRUE(v->isDone());
}

// The host changes the rate while an envelope holds: the stage keeps the
// time it had left, counted in ticks at the new rate, and the stages to
// come have the lengths of the new rate.
TEST_F(Envelope, ARateChangeKeepsTheTimeLeftInAStage) {
    host.setSampleRate(44100.0f);
    auto m = adsr();
    Voice* v = play(*m);
    run(*m, *v, 100);  // 5 of attack, 95 of 645 of hold: 550 left
    host.setOversampling(2);
    hub.sampleRateChanged.notify(host.plugin(), 88200.0f);

    const int hold = ticks(*m, VykADSR::kHoldParameter);
    EXPECT_EQ(hold, 1291);
    EXPECT_EQ(v->getEnvelope().lengths[2], hold);
    // 550 ticks at 44.1 kHz are 1100 at 88.2 kHz, near enough.
    const std::vector<float> env = run(*m, *v, 1200);
    std::size_t held = 0;
    while (held < env.size() && env[held] == 1.0f) ++held;
    EXPECT_NEAR(static_cast<double>(held), 1100.0, 2.0);
    EXPECT_EQ(v->getModulationValue(VykADSR::kStageOutput), 0.6f);

}

TEST_F(Envelope, StagesRenderWithTheirLengthsAndShapes) {
    auto m = adsr();
    m->setParameter(VykADSR::kDelayParameter, 0.21f);
    m->setParameter(VykADSR::kAttackParameter, 0.2f);
    m->setParameter(VykADSR::kHoldParameter, 0.21f);
    m->setParameter(VykADSR::kDecayParameter, 0.2f);
    m->setParameter(VykADSR::kReleaseParameter, 0.2f);
    m->setParameter(VykADSR::kCurve1Parameter, 0.0f);
    m->setParameter(VykADSR::kCurve2Parameter, 0.0f);
    const int delay = ticks(*m, VykADSR::kDelayParameter), attack = ticks(*m, VykADSR::kAttackParameter),
              hold = ticks(*m, VykADSR::kHoldParameter), decay = ticks(*m, VykADSR::kDecayParameter),
              release = ticks(*m, VykADSR::kReleaseParameter);
    ASSERT_EQ(delay, 17);  // 46.3 ms at 48000 Hz, 128 frames a tick
    ASSERT_EQ(attack, 45);
    ASSERT_EQ(hold, 52);
    ASSERT_EQ(decay, 75);
    ASSERT_EQ(release, 75);

    Voice* v = play(*m);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->getModulationValue(0), 0.0f);  // a delay to come: the start value is 0
    std::vector<float> stages;
    std::vector<float> env;
    for (int i = 0; i < 400; ++i) {
        m->krateProcessing();
        env.push_back(v->getModulationValue(VykADSR::kEnvOutput));
        stages.push_back(v->getModulationValue(VykADSR::kStageOutput));
        EXPECT_EQ(v->getModulationValue(VykADSR::kInvertedOutput), 1.0f - env.back());
    }
    // Measured on the output: silence for the delay, a linear rise, the top
    // held, a linear fall to the sustain level, which then holds.
    const std::size_t top = firstEqual(env, 1.0f);
    const std::size_t rise = TestSupport::firstAbove(env, 0.0f) + 1;
    EXPECT_EQ(rise, static_cast<std::size_t>(delay + 1));
    EXPECT_EQ(top, static_cast<std::size_t>(delay + attack));
    std::size_t lastTop = top;
    while (lastTop < env.size() && env[lastTop] == 1.0f) ++lastTop;
    EXPECT_EQ(lastTop - top, static_cast<std::size_t>(hold));
    const std::size_t sustained = firstEqual(env, 0.5f, lastTop);
    EXPECT_EQ(sustained - lastTop, static_cast<std::size_t>(decay));
    for (std::size_t i = sustained; i < env.size(); ++i) ASSERT_EQ(env[i], 0.5f) << i;
    EXPECT_NEAR(env[delay + 21], 22.0f / attack, 1e-6f);                          // attack, tick 22
    EXPECT_NEAR(env[lastTop + 29], 1.0f - 0.5f * 30.0f / decay, 1e-6f);            // decay, tick 30
    EXPECT_EQ(stages[0], 0.0f);
    EXPECT_EQ(stages[delay + 1], 0.2f);
    EXPECT_EQ(stages[top + 1], 0.4f);
    EXPECT_EQ(stages[lastTop + 1], 0.6f);
    EXPECT_EQ(stages[sustained + 1], 0.8f);

    v->noteOff(0, 60, 0);
    const std::vector<float> tail = run(*m, *v, release + 5);
    EXPECT_EQ(v->getModulationValue(VykADSR::kStageOutput), 1.0f);
    EXPECT_NEAR(tail[9], 0.5f - 0.5f * 10.0f / release, 1e-6f);
    EXPECT_EQ(firstEqual(tail, 0.0f), static_cast<std::size_t>(release));
    EXPECT_TRUE(v->isDone());
    EXPECT_TRUE(TestSupport::allFinite(env) && TestSupport::allFinite(tail));
}

TEST_F(Envelope, CurvesBendTheSegments) {
    EXPECT_EQ(Voice::variableShaper(0.3f, 0.0f), 0.3f);
    for (float e : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f})
        EXPECT_NEAR(Voice::variableShaper(e, 1.0f), 1.0f - std::pow(1.0f - e, 9.0f), 1e-6f) << e;
    EXPECT_NEAR(Voice::variableShaper(0.5f, 0.5f), 0.25f + 0.5f * (1.0f - std::pow(0.5f, 9.0f)), 1e-6f);

    auto m = adsr();
    m->setParameter(VykADSR::kAttackParameter, 0.2f);  // 45 ticks
    m->setParameter(VykADSR::kCurve1Parameter, 1.0f);
    Voice* v = play(*m);
    const std::vector<float> env = run(*m, *v, 45);
    EXPECT_NEAR(env[9], 1.0f - std::pow(1.0f - 10.0f / 45.0f, 9.0f), 1e-5f);
    EXPECT_GT(env[9], 10.0f / 45.0f);  // fast first, slow at the end
    EXPECT_EQ(env[44], 1.0f);
}

TEST_F(Envelope, TriggersRestartFromZeroAndReleasesStartWhereTheEnvelopeIs) {
    auto m = adsr();
    m->setParameter(VykADSR::kAttackParameter, 0.2f);  // 45 ticks
    m->setParameter(VykADSR::kReleaseParameter, 0.2f);  // 75 ticks
    m->setParameter(VykADSR::kCurve1Parameter, 0.0f);
    m->setParameter(VykADSR::kCurve2Parameter, 0.0f);
    Voice* v = play(*m);

    // A note-off during the attack releases from the level reached.
    const float reached = run(*m, *v, 30).back();
    EXPECT_NEAR(reached, 30.0f / 45.0f, 1e-6f);
    v->noteOff(0, 60, 0);
    std::vector<float> tail = run(*m, *v, 75);
    EXPECT_NEAR(tail[0], reached * (1.0f - 1.0f / 75.0f), 1e-6f);
    EXPECT_EQ(tail.back(), 0.0f);
    EXPECT_TRUE(v->isDone());

    // A note-on on a running envelope starts it again from 0.
    v->noteOn(0, 60, 100);
    EXPECT_FALSE(v->isDone());
    run(*m, *v, 60);  // attack, then into the hold
    v->noteOn(0, 60, 100);
    EXPECT_NEAR(run(*m, *v, 1)[0], 1.0f / 45.0f, 1e-6f);

    // Holding, a "Sustain" change shows at once, and a release starts from
    // the new level without a jump, even before the next tick.
    m->setParameter(VykADSR::kHoldParameter, 0.0f);
    m->setParameter(VykADSR::kDecayParameter, 0.0f);
    run(*m, *v, 60);
    EXPECT_EQ(v->getModulationValue(VykADSR::kStageOutput), 0.8f);
    m->setParameter(VykADSR::kSustainParameter, 0.9f);
    EXPECT_EQ(run(*m, *v, 1)[0], 0.9f);
    m->setParameter(VykADSR::kSustainParameter, 0.3f);
    v->noteOff(0, 60, 0);
    EXPECT_NEAR(run(*m, *v, 1)[0], 0.3f * (1.0f - 1.0f / 75.0f), 1e-6f);

    // A release before any trigger runs from 0 to 0 and ends.
    auto* fresh = static_cast<Voice*>(m->allocateVoice());
    ASSERT_NE(fresh, nullptr);
    fresh->release();
    std::vector<float> quiet;
    for (int i = 0; i < 80; ++i) {
        fresh->krateProcessing();
        quiet.push_back(fresh->getModulationValue(0));
    }
    EXPECT_EQ(TestSupport::peak(quiet), 0.0f);
    EXPECT_TRUE(fresh->isDone());
}

TEST_F(Envelope, StagesOfZeroLength) {
    const struct {
        const char* what;
        float delay, attack, hold, decay, sustain;
        float startValue;                    // the voice's output at start
        std::vector<float> firstTicks;       // outputs after the trigger
        float stageAfterFirst;
    } cases[] = {
        // an attack of 0 ticks: 1 on the first tick
        {"attack 0", 0.0f, 0.0f, 0.21f, 0.2f, 0.5f, 1.0f, {1.0f, 1.0f}, 0.4f},
        // hold 0: from the top straight into the decay
        {"hold 0", 0.0f, 0.0f, 0.0f, 0.2f, 0.5f, 1.0f, {1.0f, 1.0f - 0.5f / 75.0f}, 0.6f},
        // decay 0 after a hold: from the top straight to the sustain level
        {"decay 0", 0.0f, 0.0f, 0.08f, 0.0f, 0.5f, 1.0f, {1.0f, 1.0f, 0.5f}, 0.8f},  // hold: 2 ticks
        // nothing but the sustain: the first tick passes every point over and
        // gives the level of the last one
        {"hold and decay 0", 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.5f, {0.5f, 0.5f}, 0.8f},
        // sustain 0: the envelope holds 0
        {"sustain 0", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, {0.0f, 0.0f, 0.0f}, 0.8f},
        // a delay: 0 at the start, stage 0 first
        {"delay", 0.2f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, {0.0f, 0.0f}, 0.0f},
    };
    for (const auto& c : cases) {
        auto m = adsr();
        m->setParameter(VykADSR::kDelayParameter, c.delay);
        m->setParameter(VykADSR::kAttackParameter, c.attack);
        m->setParameter(VykADSR::kHoldParameter, c.hold);
        m->setParameter(VykADSR::kDecayParameter, c.decay);
        m->setParameter(VykADSR::kSustainParameter, c.sustain);
        m->setParameter(VykADSR::kCurve2Parameter, 0.0f);
        m->setParameter(VykADSR::kReleaseParameter, 0.0f);  // 1 ms: no tick
        Voice* v = play(*m);
        EXPECT_EQ(v->getModulationValue(0), c.startValue) << c.what;
        const std::vector<float> env = run(*m, *v, static_cast<int>(c.firstTicks.size()));
        for (std::size_t i = 0; i < env.size(); ++i) EXPECT_NEAR(env[i], c.firstTicks[i], 1e-6f) << c.what << " " << i;
        run(*m, *v, 1);
        if (c.delay == 0.0f) EXPECT_NE(v->getModulationValue(VykADSR::kStageOutput), 0.0f) << c.what;
        else EXPECT_EQ(v->getModulationValue(VykADSR::kStageOutput), c.stageAfterFirst) << c.what;

        // A release of 0 ticks gives 0 on the first tick after it and ends.
        v->noteOff(0, 60, 0);
        EXPECT_EQ(run(*m, *v, 1)[0], 0.0f) << c.what;
        EXPECT_TRUE(v->isDone()) << c.what;
    }
}

TEST_F(Envelope, AtLevelOneOnlyRetriggerStartsAndReleases) {
    auto m = adsr(Vyk::kPreFaderLevel);
    m->setParameter(VykADSR::kAttackParameter, 0.0f);
    m->setParameter(VykADSR::kDecayParameter, 0.0f);
    m->setParameter(VykADSR::kReleaseParameter, 0.0f);
    ASSERT_EQ(m->getVoiceManager()->getNumPlayingVoices(), 1);
    auto* v = static_cast<Voice*>(m->getVoiceManager()->getPlayingVoice(0));
    m->setParameter(VykADSR::kHoldParameter, 0.21f);  // 52 ticks

    v->noteOn(0, 64, 100);
    EXPECT_EQ(run(*m, *v, 2), (std::vector<float>{0.0f, 0.0f}));
    char noteOn[] = {char(0x90), 64, 100};
    m->handleEvent(noteOn);  // the module ignores MIDI at this level
    EXPECT_EQ(m->getVoiceManager()->getNumPlayingVoices(), 1);

    m->setParameter(VykADSR::kRetriggerParameter, 1.0f);
    EXPECT_EQ(run(*m, *v, 2), (std::vector<float>{1.0f, 1.0f}));
    m->setParameter(VykADSR::kRetriggerParameter, 0.7f);  // same side: nothing
    v->noteOff(0, 64, 0);                                    // notes: nothing
    EXPECT_EQ(run(*m, *v, 1)[0], 1.0f);
    m->setParameter(VykADSR::kRetriggerParameter, 0.0f);
    EXPECT_EQ(run(*m, *v, 1)[0], 0.0f);
    EXPECT_TRUE(v->isDone());

    // A square wave on "Retrigger" starts the envelope at every rising edge
    // and releases it at every falling one.
    m->setParameter(VykADSR::kAttackParameter, 0.2f);   // 45 ticks
    m->setParameter(VykADSR::kReleaseParameter, 0.2f);  // 75 ticks
    m->setParameter(VykADSR::kCurve1Parameter, 0.0f);
    TestSource square;
    auto* link = new Corvane::ModulationLink(&square, v, VykADSR::kRetriggerParameter, 0, "env");
    link->linkType = Corvane::kLinkTypeBipolarOffset;
    std::vector<float> env;
    int rises = 0;
    for (int i = 0; i < 120; ++i) {
        square.value = (i / 20) % 2 == 0 ? 1.0f : 0.0f;
        m->krateProcessing();
        env.push_back(v->getModulationValue(0));
        if (i % 20 == 0) {
            if (square.value == 1.0f) {
                ++rises;
                EXPECT_NEAR(env.back(), 1.0f / 45.0f, 1e-6f) << i;  // from 0 again
            } else {
                EXPECT_LT(env.back(), env[env.size() - 2]) << i;  // falling
            }
        }
    }
    EXPECT_EQ(rises, 3);
}

TEST_F(Envelope, AtLevelZeroMidiStartsVoices) {
    auto m = adsr();
    char noteOn[] = {char(0x90), 64, 100};
    m->handleEvent(noteOn);
    EXPECT_EQ(m->getVoiceManager()->getNumPlayingVoices(), 1);
}

TEST_F(Envelope, FreezeHoldsTheOutputWhileTimesStillChange) {
    auto m = adsr();
    m->setParameter(VykADSR::kAttackParameter, 0.2f);
    m->setParameter(VykADSR::kCurve1Parameter, 0.0f);
    Voice* v = play(*m);
    const float before = run(*m, *v, 10).back();
    m->setParameter(VykADSR::kFreezeParameter, 1.0f);
    const std::vector<float> frozen = run(*m, *v, 20);
    EXPECT_EQ(TestSupport::peak(frozen), before);
    EXPECT_EQ(v->getModulationValue(VykADSR::kStageOutput), 0.2f);
    m->setParameter(VykADSR::kHoldParameter, 0.0f);
    EXPECT_EQ(v->getEnvelope().lengths[2], 0);
    m->setParameter(VykADSR::kFreezeParameter, 0.0f);
    EXPECT_NEAR(run(*m, *v, 1)[0], 11.0f / 45.0f, 1e-6f);
}

TEST_F(Envelope, ATimeChangeStretchesTheSegmentUnderWay) {
    auto m = adsr();
    m->setParameter(VykADSR::kAttackParameter, 0.2f);  // 45 ticks
    m->setParameter(VykADSR::kCurve1Parameter, 0.0f);
    Voice* v = play(*m);
    const float reached = run(*m, *v, 10).back();  // 35 ticks left

    // Longer: what is left grows by the difference, from where it is to
    // the top.
    m->setParameter(VykADSR::kAttackParameter, 0.3f);
    const int longer = ticks(*m, VykADSR::kAttackParameter);
    ASSERT_EQ(longer, 151);
    EXPECT_EQ(v->getEnvelope().lengths[1], longer);
    const int left = 35 - 45 + longer;
    std::vector<float> env = run(*m, *v, left);
    EXPECT_NEAR(env[0], reached + (1.0f - reached) / static_cast<float>(left), 1e-6f);
    EXPECT_LT(env[left - 2], 1.0f);
    EXPECT_EQ(env[left - 1], 1.0f);

    // Shorter than what is left: at least 16 more ticks.
    Voice* w = play(*m);
    run(*m, *w, 10);
    m->setParameter(VykADSR::kAttackParameter, 0.0f);
    env = run(*m, *w, 16);
    EXPECT_LT(env[14], 1.0f);
    EXPECT_EQ(env[15], 1.0f);

    // A settings change reaches a voice at the next change of that row.
    m->getAdsrSettings().maxAttackTime = 30000.0f;
    m->setParameter(VykADSR::kAttackParameter, 0.2f);
    EXPECT_EQ(w->getEnvelope().lengths[1], m->getEnvelopeTicks(VykADSR::kAttackParameter, 0.2f));
    EXPECT_EQ(w->getEnvelope().lengths[1], 90);
}

TEST_F(Envelope, NoNanOrSubnormalOutputsUnderChanges) {
    auto m = adsr();
    std::srand(7);
    const auto random = [] { return static_cast<float>(std::rand()) / static_cast<float>(RAND_MAX); };
    std::vector<float> all;
    for (int round = 0; round < 40; ++round) {
        Voice* v = play(*m);
        if (!v) break;
        for (int step = 0; step < 50; ++step) {
            const int parameter = VykADSR::kAttackParameter + std::rand() % 9;
            float value = random();
            if (step % 7 == 0) value = 1e-30f;  // tiny values from automation
            m->setParameter(parameter, value);
            if (step % 13 == 0) v->noteOff(0, 60, 0);
            if (step % 17 == 0) v->noteOn(0, 60, 100);
            for (int output = 0; output < 3; ++output) {
                const std::vector<float> out = run(*m, *v, 3, output);
                all.insert(all.end(), out.begin(), out.end());
            }
        }
        m->getVoiceManager()->putVoiceToPool(v);
    }
    EXPECT_TRUE(TestSupport::allFinite(all));
    EXPECT_FALSE(TestSupport::hasSubnormal(all));
    for (float x : all) {
        ASSERT_GE(x, 0.0f);
        ASSERT_LE(x, 1.0f);
    }
}

// Values a preset or a script may store outside their sense: parameters
// outside 0..1 and settings that are negative, reversed or enormous. The
// envelope runs, stays finite and within 0..1; a stage that would take
// longer than a tick count holds runs for the longest one.
TEST_F(Envelope, OutOfRangeValuesAndSettingsStayFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = {-1.0f, -FLT_MAX, 1.5f, 50.0f, FLT_MAX, nan};
    for (int row = VykADSR::kAttackParameter; row < VykADSR::kNumParameters; ++row) {
        for (float value : values) {
            auto m = adsr();
            m->setParameter(row, value);
            Voice* v = play(*m);
            std::vector<float> out = run(*m, *v, 300);
            v->noteOff(0, 60, 0);
            const std::vector<float> tail = run(*m, *v, 300);
            out.insert(out.end(), tail.begin(), tail.end());
            ASSERT_TRUE(TestSupport::allFinite(out)) << row << " " << value;
            EXPECT_FALSE(TestSupport::hasSubnormal(out)) << row << " " << value;
            // Levels and curves outside 0..1 count as the nearer end (the
            // fullest curve itself rounds a hair past its ends).
            for (float x : out) {
                ASSERT_GE(x, -1e-6f) << row << " " << value;
                ASSERT_LE(x, 1.0f + 1e-6f) << row << " " << value;
            }
        }
    }

    const char* const keys[] = {"maxDelayTime", "minAttackTime", "maxAttackTime", "minHoldTime", "maxHoldTime",
                                "minDecayTime", "maxDecayTime", "minReleaseTime", "maxReleaseTime"};
    for (const char* key : keys) {
        // Times out of their range are refused, the settings as they were.
        for (const char* value : {"-1.0e30", "-5.0", "1.0e30", "1.0e300", "600000.5", "-7", "\"x\"", "null"}) {
            auto m = adsr();
            picojson::value settings;
            std::string error;
            ASSERT_TRUE(Corvane::Json::parse(settings, std::string("{\"") + key + "\": " + value + "}", error))
                << error;
            const std::string before = m->getAdsrSettings().getState();
            EXPECT_THROW(m->getAdsrSettings().setState(settings), Corvane::Json::OutOfRange) << key << " " << value;
            EXPECT_EQ(m->getAdsrSettings().getState(), before) << key << " " << value;
        }
        // The ends of the range play, however they are spelt.
        for (const char* value : {"0.0", "600000.0", "0", "6e5"}) {
            auto m = adsr();
            picojson::value settings;
            std::string error;
            ASSERT_TRUE(Corvane::Json::parse(settings, std::string("{\"") + key + "\": " + value + "}", error)) << error;
            m->getAdsrSettings().setState(settings);
            for (int row : {VykADSR::kDelayParameter, VykADSR::kAttackParameter, VykADSR::kHoldParameter,
                            VykADSR::kDecayParameter, VykADSR::kReleaseParameter})
                EXPECT_GE(ticks(*m, row), 0) << key << " " << value;
            m->setParameter(VykADSR::kDelayParameter, 0.5f);
            Voice* v = play(*m);
            std::vector<float> out = run(*m, *v, 200);
            v->noteOff(0, 60, 0);
            const std::vector<float> tail = run(*m, *v, 200);
            out.insert(out.end(), tail.begin(), tail.end());
            ASSERT_TRUE(TestSupport::allFinite(out)) << key << " " << value;
            EXPECT_FALSE(TestSupport::hasSubnormal(out)) << key << " " << value;
        }
    }

    // An attack shortened to no length under way has 16 ticks left; made
    // endless then, it keeps rising for as long as a tick count holds.
    auto m = adsr();
    m->setParameter(VykADSR::kAttackParameter, 0.2f);
    m->setParameter(VykADSR::kCurve1Parameter, 0.0f);
    Voice* v = play(*m);
    run(*m, *v, 10);
    m->setParameter(VykADSR::kAttackParameter, 0.0f);
    m->getAdsrSettings().maxAttackTime = 1e30f;
    m->setParameter(VykADSR::kAttackParameter, 1.0f);
    EXPECT_EQ(v->getEnvelope().lengths[1], 2147483647);
    EXPECT_EQ(v->getEnvelope().remaining, 2147483647);
    const std::vector<float> rising = run(*m, *v, 40);
    EXPECT_LT(rising.back(), 1.0f);
    EXPECT_GE(rising.back(), rising.front());
    EXPECT_EQ(v->getModulationValue(VykADSR::kStageOutput), 0.2f);
}

TEST_F(Envelope, SettingsAndStateRoundTrip) {
    auto m = adsr();
    const VykADSR::AdsrSettings& s = m->getAdsrSettings();
    EXPECT_EQ(s.maxDelayTime, 5000.0f);
    EXPECT_EQ(s.minAttackTime, 0.25f);
    EXPECT_EQ(s.maxAttackTime, 15000.0f);
    EXPECT_EQ(s.minHoldTime, 0.0f);
    EXPECT_EQ(s.maxHoldTime, 15000.0f);
    EXPECT_EQ(s.minDecayTime, 1.0f);
    EXPECT_EQ(s.maxDecayTime, 25000.0f);
    EXPECT_EQ(s.minReleaseTime, 1.0f);
    EXPECT_EQ(s.maxReleaseTime, 25000.0f);

    picojson::value settingsState;
    m->getSettings()->getState(settingsState);
    ASSERT_EQ(settingsState.get<picojson::object>().size(), 9u);
    EXPECT_TRUE(Corvane::Json::isNumber(settingsState.get("maxReleaseTime")));

    // Reading restores the defaults first; a time is read as written,
    // however it is spelt.
    m->getAdsrSettings().maxHoldTime = 1.0f;
    picojson::value partial;
    std::string error;
    ASSERT_TRUE(Corvane::Json::parse(partial, R"({"maxDelayTime":100.0,"maxAttackTime":200,"minDecayTime":2e0})", error));
    EXPECT_TRUE(m->getSettings()->setState(partial));
    EXPECT_EQ(s.maxDelayTime, 100.0f);
    EXPECT_EQ(s.minAttackTime, 0.25f);
    EXPECT_EQ(s.maxAttackTime, 200.0f);
    EXPECT_EQ(s.minDecayTime, 2.0f);
    EXPECT_EQ(s.maxHoldTime, 15000.0f);
    EXPECT_FALSE(m->getSettings()->setState(picojson::value(3.0)));
    EXPECT_EQ(s.maxDelayTime, 5000.0f);

    // The whole module: parameters, settings and the modulator's keys.
    m->setParameter(VykADSR::kSustainParameter, 0.3f);
    m->setParameter(VykADSR::kDelayParameter, 0.6f);
    m->getAdsrSettings().maxReleaseTime = 9000.0f;
    m->setBipolarMode(true);
    picojson::value state;
    m->getState(state);
    auto copy = std::make_unique<VykADSR>(&registry, "copy");
    copy->start(&hub);
    Corvane::Json::set(state, "uid", std::string("copy"));
    ASSERT_TRUE(copy->setState(state));
    for (int i = 0; i < m->getNumParameters(); ++i) EXPECT_EQ(copy->getParameter(i), m->getParameter(i)) << i;
    EXPECT_EQ(copy->getAdsrSettings().maxReleaseTime, 9000.0f);
    EXPECT_TRUE(copy->isBipolarMode());

    // A state without settings leaves the record at its reset values.
    state.get<picojson::object>().erase("pluginSettings");
    ASSERT_TRUE(copy->setState(state));
    EXPECT_EQ(copy->getAdsrSettings().maxReleaseTime, 25000.0f);
}

TEST_F(Envelope, PreviewValuesComeFromTheModulesOwnParameters) {
    auto m = adsr();
    m->setParameter(VykADSR::kAttackParameter, 0.0f);
    m->setParameter(VykADSR::kDelayParameter, 0.0f);
    m->setParameter(VykADSR::kCurve1Parameter, 1.0f);
    m->setParameter(VykADSR::kCurve2Parameter, 0.0f);
    float times[6];
    m->getPreviewTimes(times);
    EXPECT_EQ(times[0], 0.0f);
    EXPECT_EQ(times[1], VykADSR::kShortestPreviewTime);
    EXPECT_FLOAT_EQ(times[2], 1.875f);
    EXPECT_NEAR(times[3], 3.125875f, 1e-6f);
    EXPECT_EQ(times[4], -1.0f);
    EXPECT_NEAR(times[5], 0.39160938f, 1e-6f);
    EXPECT_NEAR(m->previewUpShape(0.5f), 1.0f - std::pow(0.5f, 9.0f), 1e-6f);
    EXPECT_EQ(m->previewDownShape(0.25f), 0.25f);
    EXPECT_EQ(m->getPreviewSustain(), 0.5f);
}

TEST_F(Envelope, ItsWaveformProviderDrawsTheEnvelopesShape) {
    auto m = adsr();
    // Straight segments, so that the middle of each is half way.
    m->setParameter(VykADSR::kCurve1Parameter, 0.0f);
    m->setParameter(VykADSR::kCurve2Parameter, 0.0f);
    Corvane::ISampleDataProviderInterface* source = m.get();
    ASSERT_EQ(source->getNumWaveforms(), 1);
    EXPECT_EQ(source->getWaveformName(0), m->getProgramName());
    const int n = 1001;
    std::unique_ptr<Corvane::SampleProvider> shape(source->getWaveformProvider(0, n, 1));
    ASSERT_EQ(shape->getNumberOfSamples(), std::size_t(n));
    EXPECT_EQ(shape->getValuesRange(), Corvane::SampleProvider::kRangeUnipolar);

    // Where the stages meet, from the module's times: the sustain has no
    // length of its own and is drawn 0.2 x (the other stages + 1 s) wide.
    float t[6];
    m->getPreviewTimes(t);
    const float sum = t[0] + t[1] + t[2] + t[3] + t[5];
    const float total = sum + 0.2f * (sum + 1.0f);
    const float attackEnd = (t[0] + t[1]) / total, holdEnd = (t[0] + t[1] + t[2]) / total;
    const float decayEnd = (t[0] + t[1] + t[2] + t[3]) / total, releaseStart = 1.0f - t[5] / total;
    auto at = [&](float x) { return shape->getSample(std::size_t(std::lround(x * (n - 1)))); };
    EXPECT_EQ(shape->getSample(0), 0.0f);
    EXPECT_EQ(at((attackEnd + holdEnd) / 2), 1.0f);
    EXPECT_NEAR(at((holdEnd + decayEnd) / 2), 0.75f, 0.002f) << "half way from 1 to the sustain 0.5";
    EXPECT_EQ(at((decayEnd + releaseStart) / 2), 0.5f);
    EXPECT_NEAR(at((releaseStart + 1.0f) / 2), 0.25f, 0.005f) << "a short stage: half a point is more";
    EXPECT_NEAR(shape->getSample(n - 1), 0.0f, 1e-6f);
    EXPECT_EQ(shape->getSample(n), 0.0f) << "beyond the points";
    // Up to the end of the hold it only rises, then it only falls.
    const std::size_t top = std::size_t(std::lround(holdEnd * (n - 1)));
    for (std::size_t i = 1; i < std::size_t(n); ++i) {
        const float a = shape->getSample(i - 1), b = shape->getSample(i);
        ASSERT_TRUE(b >= 0.0f && b <= 1.0f) << i;
        if (i < top)
            ASSERT_GE(b, a) << i;
        else
            ASSERT_LE(b, a) << i;
    }

    // A longer attack and a lower sustain, read again.
    m->setParameter(VykADSR::kAttackParameter, 1.0f);
    m->setParameter(VykADSR::kSustainParameter, 0.2f);
    shape->reloadValues();
    EXPECT_LT(at((attackEnd + holdEnd) / 2), 1.0f) << "still rising";
    m->getPreviewTimes(t);
    const float longSum = t[0] + t[1] + t[2] + t[3] + t[5];
    const float longTotal = longSum + 0.2f * (longSum + 1.0f);
    EXPECT_EQ(at(1.0f - (t[5] + 0.1f * (longSum + 1.0f)) / longTotal), 0.2f) << "the sustain's middle";

    std::unique_ptr<Corvane::SampleProvider> empty(source->getWaveformProvider(0, 0, 1));
    EXPECT_EQ(empty->getNumberOfSamples(), 0u);
}

TEST_F(Envelope, NotesTicksAndModulationAllocateNothing) {
    auto m = adsr();
    // The target's voices must not allocate either: another modulator's.
    auto t = target<EngineTest::TestModulator>("t", Vyk::kPerVoiceLevel);
    addLink(m.get(), t.get(), Vyk::VykModulator::kModAmountParameter);
    for (int p : {VykADSR::kAttackParameter, VykADSR::kHoldParameter, VykADSR::kDecayParameter,
                  VykADSR::kReleaseParameter})
        m->setParameter(p, 0.0f);
    // Links made as a layer voice makes them, before the measured part.
    std::vector<Voice*> voices;
    for (int i = 0; i < 8; ++i) {
        Voice* v = static_cast<Voice*>(m->getVoiceManager()->noteOn(static_cast<unsigned char>(60 + i), 100, 0, nullptr));
        new Corvane::ModulationLink(v, &t->poolVoice(static_cast<std::size_t>(i)), m->getLinksModel(), 0, "t");
        voices.push_back(v);
    }
    TestSupport::ScopedAllocationCounter allocations;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 50; ++i) {
            m->krateProcessing();
            for (std::size_t k = 0; k < voices.size(); ++k) t->poolVoice(k).applyModulations();
        }
        for (Voice* v : voices) v->noteOff(0, v->note, 0);
        m->krateProcessing();
        for (Voice* v : voices) v->noteOn(0, v->note, 100);
        m->setParameter(VykADSR::kSustainParameter, 0.25f * static_cast<float>(round));
    }
    EXPECT_EQ(allocations.count(), 0u);
    // The last ticks held the sustain set in the round before: 0.5.
    EXPECT_EQ(t->poolVoice(0).getModulatedParameterValue(Vyk::VykModulator::kModAmountParameter), 0.5f);
}
