// The ramp: its class, parameters and displays, durations in control ticks,
// the ramp measured tick by tick through the frame (timing, landing on Max,
// shapes), what restarts it (retrigger, note on and settings with
// "triggerAtStartup", the module's start at level 1), a running ramp
// stretched by time and tempo changes, freeze, the preview, settings and
// their bounds. Also the shaping curve it shares with the MIDI modulators.

#include "src/products/vykEngine/modulators/VykRamp.h"

#include "ControlModulatorFixture.h"
#include "src/products/vykEngine/modulators/ShapingCurve.h"
#include "support/AudioAnalysis.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

using Vyk::VykRamp;

namespace {

using Voice = VykRamp::Voice;

// The first tick (counted from 1) whose value equals v, or 0.
std::size_t firstEqual(const std::vector<float>& x, float v) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] == v) return i + 1;
    return 0;
}

}  // namespace

class Ramp : public EngineTest::ControlModulatorTest {
protected:
    std::unique_ptr<VykRamp> ramp(Vyk::ProcessingLevel level = Vyk::kPerVoiceLevel) { return create<VykRamp>("ramp", level); }
    // Restarts every playing voice by "Retrigger" (off, then on).
    static void retrigger(VykRamp& m) {
        m.setParameter(VykRamp::kRetriggerParameter, 0.0f);
        m.setParameter(VykRamp::kRetriggerParameter, 1.0f);
    }
};

TEST(ShapingCurve, KeepsItsEndsAndBendsTheLine) {
    for (float s : {-1.0f, -0.6f, -0.1f, 0.0f, 0.3f, 1.0f}) {
        EXPECT_EQ(Vyk::shapingCurve(0.0f, s), 0.0f) << s;
        EXPECT_NEAR(Vyk::shapingCurve(1.0f, s), 1.0f, 1e-6f) << s;
        float previous = 0.0f;
        for (int i = 1; i <= 100; ++i) {
            const float y = Vyk::shapingCurve(static_cast<float>(i) / 100.0f, s);
            // Rising everywhere, to the float resolution of its end terms.
            ASSERT_GE(y, previous - 2e-7f) << s << " " << i;
            previous = y;
        }
    }
    for (float d : {0.1f, 0.5f, 0.9f}) {
        EXPECT_EQ(Vyk::shapingCurve(d, 0.0f), d);
        EXPECT_NEAR(Vyk::shapingCurve(d, 1.0f), 1.0f - std::pow(1.0f - d, 9.0f), 1e-6f) << d;
        EXPECT_NEAR(Vyk::shapingCurve(d, -1.0f), std::pow(d, 9.0f), 1e-6f) << d;
        // Between: a part of the way toward each end curve.
        EXPECT_GT(Vyk::shapingCurve(d, 0.5f), d);
        EXPECT_LT(Vyk::shapingCurve(d, 0.5f), Vyk::shapingCurve(d, 1.0f));
        EXPECT_LT(Vyk::shapingCurve(d, -0.5f), d);
    }
    EXPECT_NEAR(Vyk::shapingCurve(0.5f, 1.0f), 0.998f, 0.001f);
    EXPECT_NEAR(Vyk::shapingCurve(0.5f, -1.0f), 0.00195f, 0.00001f);
}

TEST_F(Ramp, ClassParametersAndDisplays) {
    auto m = ramp();
    EXPECT_EQ(VykRamp::_pluginInfo.tag, "@Ramp");
    EXPECT_EQ(VykRamp::_pluginInfo.name, "Ramp");
    EXPECT_EQ(VykRamp::_pluginInfo.category, "Envelopes");
    EXPECT_EQ(VykRamp::_pluginInfo.flags, 0x1eu);
    EXPECT_EQ(&m->getPluginInfo(), &VykRamp::_pluginInfo);
    EXPECT_EQ(m->getPath(), "@Ramp");
    EXPECT_EQ(m->getName(), "Ramp");
    EXPECT_TRUE(m->canBeSyncedToTempo());
    EXPECT_FALSE(m->canBeUsedAsLayerMasterEnv());
    EXPECT_EQ(m->getDefaultProcessingLevel(), Vyk::kPreFaderLevel);
    EXPECT_EQ(m->getVoiceManager()->getCapacity(), 96u);
    EXPECT_EQ(m->getNumModulatorOutputs(), 1);

    ASSERT_EQ(m->getNumParameters(), 12);
    const char* names[] = {"Bypass", "Tempo sync", "Unused", "Mod amount", "Freeze", "unused",
                           "unused", "Min",        "Max",    "Shape",      "Time",   "Retrigger"};
    const float defaults[] = {1, 0, 0, 1, 0, 0, 0, 0, 1, 0.5f, 0.5f, 0};
    for (int i = 0; i < 12; ++i) {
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
        {VykRamp::kTimeParameter, 0.5f, "2.51 s"},   {VykRamp::kTimeParameter, 0.0f, "10.00 ms"},
        {VykRamp::kTimeParameter, 1.0f, "10.00 s"},  {VykRamp::kTimeParameter, 0.3f, "909.10 ms"},
        {VykRamp::kShapeParameter, 0.5f, "50"},      {VykRamp::kMinParameter, 0.0f, "0"},
        {VykRamp::kMaxParameter, 1.0f, "100"},       {VykRamp::kRetriggerParameter, 0.0f, "OFF"},
        {VykRamp::kRetriggerParameter, 0.2f, "ON"},  {VykRamp::kTempoSyncParameter, 0.0f, "OFF"},
    };
    for (const auto& d : displays) EXPECT_EQ(m->getParameterDisplay(d.index, d.value), d.text) << d.index << " " << d.value;
    m->setParameter(VykRamp::kTempoSyncParameter, 1.0f);
    EXPECT_EQ(m->getParameterDisplay(VykRamp::kTimeParameter, 0.5f), "1 1/4");

    EXPECT_EQ(m->getNumWaveforms(), 1);
    EXPECT_EQ(m->getWaveformName(0), "Ramp");
    EXPECT_EQ(m->getWaveformName(3), "Ramp");
}

TEST_F(Ramp, DurationsInControlTicks) {
    host.setSampleRate(44100.0f);
    auto m = ramp();
    EXPECT_FLOAT_EQ(m->getTotalTime(0.5f), 2.5075f);
    EXPECT_EQ(m->getTotalTicks(0.5f), 863);
    EXPECT_EQ(m->getTotalTicks(0.0f), 3);
    EXPECT_EQ(m->getTotalTicks(1.0f), 3445);
    // Synced at 120: "1 1/4" of a beat is 0.625 s.
    m->setParameter(VykRamp::kTempoSyncParameter, 1.0f);
    EXPECT_FLOAT_EQ(m->getTotalTime(0.5f), 0.625f);
    EXPECT_EQ(m->getTotalTicks(0.5f), 215);
}

TEST_F(Ramp, RunsFromMinToMaxInItsTicksAndLandsExactly) {
    host.setSampleRate(44100.0f);
    const struct {
        float time;
        int ticks;
    } cases[] = {{0.0f, 3}, {0.25f, 218}, {0.5f, 863}, {1.0f, 3445}};
    for (const auto& c : cases) {
        auto m = ramp();
        m->setParameter(VykRamp::kTimeParameter, c.time);
        m->setParameter(VykRamp::kMinParameter, 0.2f);
        m->setParameter(VykRamp::kMaxParameter, 0.7f);
        Voice* v = play(*m);
        ASSERT_NE(v, nullptr);
        EXPECT_FLOAT_EQ(v->getModulationValue(0), 0.7f) << "a new voice stands at its end";
        EXPECT_TRUE(v->isDone());
        m->setParameter(VykRamp::kRetriggerParameter, 1.0f);
        EXPECT_EQ(v->getModulationValue(0), 0.2f) << c.time;
        EXPECT_FALSE(v->isDone());
        const std::vector<float> out = run(*m, *v, c.ticks + 20);
        EXPECT_FLOAT_EQ(out.back(), 0.7f);
        EXPECT_EQ(firstEqual(out, out.back()), static_cast<std::size_t>(c.ticks)) << c.time;
        // A straight line: k / n of the way after k ticks.
        for (int k = 1; k < c.ticks; ++k)
            ASSERT_NEAR(out[static_cast<std::size_t>(k - 1)], 0.2f + 0.5f * static_cast<float>(k) / c.ticks, 1e-5f)
                << c.time << " " << k;
        for (std::size_t i = static_cast<std::size_t>(c.ticks); i < out.size(); ++i) ASSERT_EQ(out[i], out.back());
        EXPECT_TRUE(v->isDone());
        EXPECT_EQ(v->getPosition(), 1.0f);
    }
}

TEST_F(Ramp, ShapeBendsTheWay) {
    auto m = ramp();
    m->setParameter(VykRamp::kTimeParameter, 0.25f);  // 0.634 s, 237 ticks at 48000 Hz
    const int n = m->getTotalTicks(0.25f);
    ASSERT_EQ(n, 237);
    for (float shape : {0.0f, 0.25f, 0.5f, 0.9f, 1.0f}) {
        m->setParameter(VykRamp::kShapeParameter, shape);
        Voice* v = play(*m);
        retrigger(*m);
        const std::vector<float> out = run(*m, *v, n);
        for (int k : {10, n / 4, n / 2, 3 * n / 4}) {
            const float position = static_cast<float>(k) / static_cast<float>(n);
            EXPECT_NEAR(out[static_cast<std::size_t>(k - 1)], Vyk::shapingCurve(position, 2.0f * shape - 1.0f), 1e-5f)
                << shape << " " << k;
        }
        EXPECT_NEAR(out.back(), 1.0f, 1e-6f);
        if (shape == 1.0f) {
            EXPECT_NEAR(out[static_cast<std::size_t>(n / 2 - 1)], 1.0f - std::pow(1.0f - 0.5f, 9.0f), 0.01f);
        }
        if (shape == 0.0f) {
            EXPECT_LT(out[static_cast<std::size_t>(n / 2 - 1)], 0.01f);
        }
        m->getVoiceManager()->putVoiceToPool(v);
    }
}

TEST_F(Ramp, RetriggerRestartsAndNewVoicesFollowIt) {
    auto m = ramp();
    m->setParameter(VykRamp::kTimeParameter, 0.1f);
    Voice* v = play(*m);
    EXPECT_EQ(v->getModulationValue(0), 1.0f);
    m->setParameter(VykRamp::kRetriggerParameter, 1.0f);
    EXPECT_EQ(v->getModulationValue(0), 0.0f);
    const std::vector<float> out = run(*m, *v, 20);
    EXPECT_GT(out.back(), 0.0f);
    // "Retrigger" held on: every new voice starts from "Min" too; a change
    // that stays above 0.5 restarts again.
    Voice* w = play(*m, 61);
    EXPECT_EQ(w->getModulationValue(0), 0.0f);
    EXPECT_FALSE(w->isDone());
    m->setParameter(VykRamp::kRetriggerParameter, 0.8f);
    EXPECT_EQ(v->getModulationValue(0), 0.0f);
    // Off: new voices stand at "Max" again; notes change nothing.
    m->setParameter(VykRamp::kRetriggerParameter, 0.0f);
    Voice* x = play(*m, 62);
    EXPECT_EQ(x->getModulationValue(0), 1.0f);
    x->noteOn(0, 62, 100);
    EXPECT_EQ(run(*m, *x, 1)[0], 1.0f);
}

TEST_F(Ramp, TriggerAtStartupRestartsOnNotesSettingsAndTheModulesStart) {
    auto m = ramp();
    ASSERT_TRUE(loadSettings(*m, R"({"triggerAtStartup":true})"));
    m->setParameter(VykRamp::kTimeParameter, 0.1f);
    Voice* v = play(*m);
    EXPECT_EQ(v->getModulationValue(0), 0.0f) << "the note on restarted it";
    run(*m, *v, 2000);
    EXPECT_EQ(v->getModulationValue(0), 1.0f);
    v->noteOn(0, 60, 90);
    EXPECT_EQ(v->getModulationValue(0), 0.0f);
    run(*m, *v, 2000);
    // A settings change restarts every voice.
    ASSERT_TRUE(loadSettings(*m, R"({"triggerAtStartup":true,"maxTime":20000.0})"));
    EXPECT_EQ(v->getModulationValue(0), 0.0f);
    ASSERT_TRUE(loadSettings(*m, R"({"triggerAtStartup":false})"));
    run(*m, *v, 10);
    EXPECT_GT(v->getModulationValue(0), 0.0f);

    // At level 1 the module's start runs the ramp once, over the default
    // "Time".
    VykRamp layerRamp(&registry, "layer");
    layerRamp.getRampSettings().triggerAtStartup = true;
    layerRamp.setProcessingLevel(Vyk::kPreFaderLevel);
    layerRamp.start(&hub);
    Voice& p = permanentVoice(layerRamp);
    EXPECT_EQ(p.getModulationValue(0), 0.0f);
    const int n = layerRamp.getTotalTicks(0.5f);
    ASSERT_EQ(n, 940);
    const std::vector<float> out = run(layerRamp, p, n + 5);
    EXPECT_EQ(firstEqual(out, 1.0f), static_cast<std::size_t>(n));
    layerRamp.stop();

    // Without the setting, the start leaves it at "Max".
    auto plain = ramp(Vyk::kPreFaderLevel);
    EXPECT_EQ(permanentVoice(*plain).getModulationValue(0), 1.0f);
}

TEST_F(Ramp, ShorterThanATickReachesMaxAtTheNextTick) {
    auto m = ramp();
    ASSERT_TRUE(loadSettings(*m, R"({"minTime":1.0,"maxTime":1.0})"));  // a third of a tick
    ASSERT_EQ(m->getTotalTicks(0.5f), 0);
    m->setParameter(VykRamp::kMinParameter, 0.3f);
    Voice* v = play(*m);
    retrigger(*m);
    EXPECT_EQ(v->getModulationValue(0), 0.3f) << "restarted from Min";
    EXPECT_FALSE(v->isDone());
    const std::vector<float> out = run(*m, *v, 50);
    EXPECT_EQ(out[0], 1.0f) << "at Max on the next tick";
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 1.0f) << "and held there";
    EXPECT_EQ(v->getPosition(), 1.0f);
    EXPECT_TRUE(v->isDone());

    // Settings of 100 ms each: every "Time" gives 0.1 s, the next restart
    // runs over it.
    ASSERT_TRUE(loadSettings(*m, R"({"minTime":100.0,"maxTime":100.0})"));
    EXPECT_FLOAT_EQ(m->getTotalTime(0.0f), 0.1f);
    EXPECT_FLOAT_EQ(m->getTotalTime(0.77f), 0.1f);
    m->setParameter(VykRamp::kTimeParameter, 0.77f);
    retrigger(*m);
    EXPECT_EQ(v->getRemaining(), 37);  // 0.1 s at 375 ticks a second
    const std::vector<float> full = run(*m, *v, 40);
    EXPECT_EQ(full.back(), 1.0f);
    EXPECT_EQ(firstEqual(full, full.back()), 37u);
}

TEST_F(Ramp, ReachesExactlyMaxWhenItsCountRunsOutAfterAChange) {
    // A running ramp whose duration changes mid-way, through "Time" or the
    // tempo it is synced to, lands on exactly "Max" once its new count runs
    // out, also where the rest of the way rounds to less than one tick at
    // the new pace.
    const struct {
        const char* what;
        bool synced;
        float time;     // "Time" at the restart
        double share;   // of its ticks run before the change
        float newTime;  // "Time" after it (synced: the same)
        float newBpm;   // the tempo after it (synced only)
    } cases[] = {
        {"95 % then Time 0, a rest of 0.15 tick", false, 0.2f, 0.95, 0.0f, 0.0f},
        {"half way then Time 0", false, 0.5f, 0.5, 0.0f, 0.0f},
        {"99 % then shorter", false, 0.3f, 0.99, 0.05f, 0.0f},
        {"early then longer", false, 0.1f, 0.1, 1.0f, 0.0f},
        {"one tick short then the tempo quadruples", true, 1.0f, 1499.0 / 1500.0, 1.0f, 480.0f},
        {"half way then the tempo halves", true, 1.0f, 0.5, 1.0f, 60.0f},
    };
    for (const auto& c : cases) {
        setTempo(120.0f);
        auto m = ramp();
        m->setParameter(VykRamp::kMinParameter, 0.2f);
        m->setParameter(VykRamp::kMaxParameter, 0.7f);
        m->setParameter(VykRamp::kTempoSyncParameter, c.synced ? 1.0f : 0.0f);
        m->setParameter(VykRamp::kTimeParameter, c.time);
        Voice* v = play(*m);
        retrigger(*m);
        const int n = m->getTotalTicks(c.time);
        run(*m, *v, static_cast<int>(std::lround(n * c.share)));
        const double left = 1.0 - v->getPosition();
        ASSERT_GT(left, 0.0) << c.what;
        const float before = v->getModulationValue(0);
        if (c.synced)
            setTempo(c.newBpm);
        else
            m->setParameter(VykRamp::kTimeParameter, c.newTime);
        const long rest = std::max(1L, std::lround(m->getTotalTicks(c.newTime) * left));
        EXPECT_EQ(v->getRemaining(), rest) << c.what;
        EXPECT_EQ(v->getModulationValue(0), before) << c.what << ": no jump";
        const std::vector<float> out = run(*m, *v, static_cast<int>(rest) + 10);
        for (long k = 0; k + 1 < rest; ++k) ASSERT_LT(out[static_cast<std::size_t>(k)], 0.7f) << c.what << " " << k;
        EXPECT_EQ(firstEqual(out, out.back()), static_cast<std::size_t>(rest)) << c.what;
        EXPECT_FLOAT_EQ(out.back(), 0.7f) << c.what;
        EXPECT_EQ(v->getPosition(), 1.0f) << c.what;
        EXPECT_TRUE(v->isDone()) << c.what;
    }
}

TEST_F(Ramp, ATimeChangeStretchesTheRestWithoutAJump) {
    auto m = ramp();
    m->setParameter(VykRamp::kTimeParameter, 0.2f);
    const int n = m->getTotalTicks(0.2f);
    Voice* v = play(*m);
    retrigger(*m);
    const float before = run(*m, *v, n / 2).back();
    const float position = v->getPosition();

    // Four times as long: the rest of the way takes its share of the new
    // duration.
    m->setParameter(VykRamp::kTimeParameter, 0.4f);
    const int longer = m->getTotalTicks(0.4f);
    const int rest = static_cast<int>(std::lround(longer * (1.0 - position)));
    EXPECT_EQ(v->getRemaining(), rest);
    EXPECT_EQ(v->getModulationValue(0), before);
    std::vector<float> out = run(*m, *v, rest + 5);
    EXPECT_NEAR(out[0] - before, (1.0f - position) / static_cast<float>(rest), 1e-6f);
    EXPECT_LT(out[static_cast<std::size_t>(rest - 2)], 1.0f);
    EXPECT_EQ(out[static_cast<std::size_t>(rest - 1)], 1.0f);
    EXPECT_TRUE(v->isDone());

    // A ramp at its end stays there.
    m->setParameter(VykRamp::kTimeParameter, 0.9f);
    EXPECT_TRUE(v->isDone());
    EXPECT_EQ(run(*m, *v, 3), (std::vector<float>{1.0f, 1.0f, 1.0f}));

    // Shorter: the rest speeds up, still without a jump.
    retrigger(*m);
    const int nine = m->getTotalTicks(0.9f);
    run(*m, *v, nine / 3);
    const float reached = v->getModulationValue(0);
    m->setParameter(VykRamp::kTimeParameter, 0.1f);
    out = run(*m, *v, v->getRemaining());
    EXPECT_GT(out.front(), reached);
    EXPECT_LT(out.front() - reached, 0.2f);
    EXPECT_EQ(out.back(), 1.0f);
}

TEST_F(Ramp, SyncedDurationFollowsTheTempo) {
    setTempo(120.0f);
    auto m = ramp();
    m->setParameter(VykRamp::kTempoSyncParameter, 1.0f);
    m->setParameter(VykRamp::kTimeParameter, 1.0f);  // 8 beats: 4 s, 1500 ticks
    ASSERT_EQ(m->getTotalTicks(1.0f), 1500);
    Voice* v = play(*m);
    retrigger(*m);
    run(*m, *v, 750);
    EXPECT_NEAR(v->getPosition(), 0.5f, 1e-5f);
    setTempo(60.0f);  // 8 s now: the other half takes 1500 ticks
    EXPECT_EQ(v->getRemaining(), 1500);
    const std::vector<float> out = run(*m, *v, 1505);
    EXPECT_EQ(firstEqual(out, 1.0f), 1500u);
    // Sync off: the free duration from then on.
    retrigger(*m);
    m->setParameter(VykRamp::kTempoSyncParameter, 0.0f);
    EXPECT_EQ(v->getRemaining(), m->getTotalTicks(1.0f));
}

TEST_F(Ramp, FreezePausesAndModulatedBoundsApplyEveryTick) {
    auto m = ramp();
    m->setParameter(VykRamp::kTimeParameter, 0.2f);
    Voice* v = play(*m);
    retrigger(*m);
    run(*m, *v, 30);
    const std::int32_t remaining = v->getRemaining();
    const float held = v->getModulationValue(0);
    m->setParameter(VykRamp::kFreezeParameter, 1.0f);
    const std::vector<float> frozen = run(*m, *v, 100);
    EXPECT_EQ(v->getRemaining(), remaining);
    EXPECT_EQ(TestSupport::peak(frozen), held);
    m->setParameter(VykRamp::kFreezeParameter, 0.0f);
    EXPECT_GT(run(*m, *v, 1)[0], held);

    // At the end, "Max" and "Min" move the output at the next tick; "Min"
    // above "Max" makes the ramp fall.
    run(*m, *v, 2000);
    m->setParameter(VykRamp::kMaxParameter, 0.4f);
    EXPECT_EQ(run(*m, *v, 1)[0], 0.4f);
    m->setParameter(VykRamp::kMinParameter, 0.9f);
    retrigger(*m);
    const std::vector<float> falling = run(*m, *v, 10);
    EXPECT_LT(falling[9], falling[0]);
    EXPECT_LE(falling[0], 0.9f);
    EXPECT_GT(falling[9], 0.4f);
}

TEST_F(Ramp, PreviewDrawsTheModulesCurve) {
    auto m = ramp();
    m->setParameter(VykRamp::kMinParameter, 0.2f);
    m->setParameter(VykRamp::kMaxParameter, 0.6f);
    std::unique_ptr<Corvane::SampleProvider> preview(m->getWaveformProvider(7, 50, 1));
    ASSERT_EQ(preview->getNumberOfSamples(), 50u);
    EXPECT_EQ(preview->getValuesRange(), Corvane::SampleProvider::kRangeUnipolar);
    EXPECT_FLOAT_EQ(preview->getSample(0), 0.2f);
    EXPECT_FLOAT_EQ(preview->getSample(25), 0.4f);
    EXPECT_FLOAT_EQ(preview->getSample(49), 0.2f + 0.4f * 49.0f / 50.0f);
    m->setParameter(VykRamp::kShapeParameter, 1.0f);
    preview->reloadValues();
    EXPECT_NEAR(preview->getSample(25), 0.2f + 0.4f * Vyk::shapingCurve(0.5f, 1.0f), 1e-6f);
    // Past one cycle the curve holds its end.
    std::unique_ptr<Corvane::SampleProvider> two(m->getWaveformProvider(0, 10, 2));
    EXPECT_FLOAT_EQ(two->getSample(9), 0.6f);
    EXPECT_TRUE(std::isfinite(two->getSample(9)));
}

TEST_F(Ramp, SettingsStateAndBounds) {
    auto m = ramp();
    const VykRamp::VykRampSettings& s = m->getRampSettings();
    EXPECT_EQ(s.minTime, 10.0f);
    EXPECT_EQ(s.maxTime, 10000.0f);
    EXPECT_FALSE(s.triggerAtStartup);
    picojson::value written;
    m->getSettings()->getState(written);
    EXPECT_EQ(written.get<picojson::object>().size(), 3u);
    EXPECT_TRUE(Corvane::Json::isNumber(written.get("minTime")));
    EXPECT_EQ(written.get("triggerAtStartup"), picojson::value(false));

    // Times however they are spelt; a switch of another type keeps its
    // default; a time that is no number is refused.
    ASSERT_TRUE(loadSettings(*m, R"({"minTime":2e1,"maxTime":500,"triggerAtStartup":"yes"})"));
    EXPECT_EQ(s.minTime, 20.0f);
    EXPECT_EQ(s.maxTime, 500.0f);
    EXPECT_FALSE(s.triggerAtStartup);
    EXPECT_THROW(loadSettings(*m, R"({"minTime":"short"})"), Corvane::Json::OutOfRange);
    EXPECT_EQ(s.minTime, 20.0f);
    ASSERT_TRUE(loadSettings(*m, R"({})"));
    EXPECT_EQ(s.maxTime, 10000.0f);

    m->setParameter(VykRamp::kShapeParameter, 0.8f);
    m->getRampSettings().maxTime = 3000.0f;
    picojson::value state;
    m->getState(state);
    Corvane::Json::set(state, "uid", std::string("copy"));
    auto copy = create<VykRamp>("copy");
    ASSERT_TRUE(copy->setState(state));
    EXPECT_EQ(copy->getParameter(VykRamp::kShapeParameter), 0.8f);
    EXPECT_EQ(copy->getRampSettings().maxTime, 3000.0f);

    // Times out of their range are refused where a state sets them, the
    // settings as they were.
    EXPECT_THROW(loadSettings(*m, R"({"minTime":-500.0,"maxTime":-100.0})"), Corvane::Json::OutOfRange);
    EXPECT_THROW(loadSettings(*m, R"({"maxTime":3.0e38})"), Corvane::Json::OutOfRange);
    EXPECT_EQ(m->getRampSettings().minTime, 10.0f);
    // Given them all the same, negative gives no ticks (a restart reaches
    // "Max" at the next tick), beyond the counter's range the longest count.
    m->getRampSettings().minTime = -500.0f;
    m->getRampSettings().maxTime = -100.0f;
    EXPECT_EQ(m->getTotalTicks(0.5f), 0);
    Voice* v = play(*m);
    retrigger(*m);
    EXPECT_EQ(v->getRemaining(), 1);
    EXPECT_EQ(run(*m, *v, 1)[0], 1.0f);
    EXPECT_TRUE(v->isDone());
    m->getRampSettings().maxTime = 3.0e38f;
    EXPECT_EQ(m->getTotalTicks(1.0f), INT_MAX);
    m->setParameter(VykRamp::kTimeParameter, 1.0f);
    retrigger(*m);
    EXPECT_EQ(v->getRemaining(), INT_MAX);
    EXPECT_GT(v->getModulationValue(0), -1.0f);
    const std::vector<float> out = run(*m, *v, 10);
    EXPECT_TRUE(TestSupport::allFinite(out));
}
