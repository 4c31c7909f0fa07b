// The random modulator: its class, parameters and displays, the values it
// draws from the shared generator (first value, sequence, range and
// distribution), the rate of new values measured on the output (free and
// synced, following the tempo), freeze, inverted bounds, per-note values.

#include "src/products/vykEngine/modulators/VykRandomModulator.h"

#include "ControlModulatorFixture.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"
#include "support/AudioAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

using Vyk::VykRandomModulator;

namespace {

using Voice = VykRandomModulator::Voice;
// From this seed the first step leaves 2788066878 after wrapping at 2^32. Its upper 16 bits are
// 42542, and 42542 / 65536 is the 0.649139404296875 expected below.
constexpr std::uint32_t kInitialSeed = 568731u;

// The generator's sequence, stepped on its own.
struct Sequence {
    // Holds the state last drawn from, not the next one: next() steps first and reads afterwards,
    // so a seed given here is never itself returned.
    std::uint32_t seed;
    float next() {
        // Unsigned arithmetic wraps at 2^32, which the sequence relies on; a signed or wider type
        // would give other values.
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 16) / 65536.0f;
    }
};

// The ticks (counted from 0) at which the output changed.
std::vector<std::size_t> changes(const std::vector<float>& out, float before) {
    // `before` is the value preceding the first tick, so tick 0 can count too: {a, a, b} gives {2}
    // with `before` a, but {0, 2} with a value the output cannot take. Two equal draws in a row do
    // not show as a change.
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != before) at.push_back(i);
        before = out[i];
    }
    return at;
}

}  // namespace

class RandomModulator : public EngineTest::ControlModulatorTest {
protected:
    std::unique_ptr<VykRandomModulator> random(Vyk::ProcessingLevel level = Vyk::kPreFaderLevel) {
        return create<VykRandomModulator>("rand", level);
    }
};

TEST_F(RandomModulator, ClassParametersAndDisplays) {
    auto m = random();
    EXPECT_EQ(VykRandomModulator::_pluginInfo.tag, "lRAND");
    EXPECT_EQ(VykRandomModulator::_pluginInfo.name, "Random");
    EXPECT_EQ(VykRandomModulator::_pluginInfo.category, "Math");
    EXPECT_EQ(VykRandomModulator::_pluginInfo.flags, 30u);
    EXPECT_EQ(&m->getPluginInfo(), &VykRandomModulator::_pluginInfo);
    EXPECT_EQ(m->getPath(), "lRAND");
    EXPECT_EQ(m->getName(), "Random");
    EXPECT_TRUE(m->canBeSyncedToTempo());
    EXPECT_EQ(m->getSettings(), nullptr);
    EXPECT_EQ(m->getDefaultProcessingLevel(), Vyk::kPreFaderLevel);
    EXPECT_EQ(m->getNumModulatorOutputs(), 1);

    ASSERT_EQ(m->getNumParameters(), 10);
    const char* names[] = {"Bypass", "Tempo sync", "Unused", "Mod amount", "Freeze",
                           "unused", "unused",     "Min",    "Max",        "Change speed"};
    const float defaults[] = {1, 0, 0, 1, 0, 0, 0, 0.5f, 1, 0};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(m->getParameterName(i), names[i]) << i;
        EXPECT_EQ(m->getDefaultParameterValue(i), defaults[i]) << i;
        EXPECT_EQ(m->getParameter(i), defaults[i]) << i;
    }
    // The free speed fits 0.1 + 19.9 * x^4 Hz: 0.5 gives 0.1 + 19.9 * 0.0625 = 1.34375. Position 0
    // is a case apart and means stopped, while 0.001 already shows the lower end of the curve.
    const struct {
        int index;
        float value;
        const char* text;
    } displays[] = {
        {VykRandomModulator::kMinParameter, 0.5f, "50"},
        {VykRandomModulator::kMaxParameter, 1.0f, "100"},
        {VykRandomModulator::kChangeSpeedParameter, 0.0f, "0.00 Hz"},
        {VykRandomModulator::kChangeSpeedParameter, 0.001f, "0.10 Hz"},
        {VykRandomModulator::kChangeSpeedParameter, 0.5f, "1.34 Hz"},
        {VykRandomModulator::kChangeSpeedParameter, 1.0f, "20.00 Hz"},
    };
    for (const auto& d : displays) EXPECT_EQ(m->getParameterDisplay(d.index, d.value), d.text) << d.index << " " << d.value;
    // With sync on the same positions name lengths in beats, so position 0 turns from stopped into
    // the fastest setting.
    m->setParameter(VykRandomModulator::kTempoSyncParameter, 1.0f);
    EXPECT_EQ(m->getParameterDisplay(VykRandomModulator::kChangeSpeedParameter, 0.0f), "1/32");
    EXPECT_EQ(m->getParameterDisplay(VykRandomModulator::kChangeSpeedParameter, 1.0f), "8");
}

TEST_F(RandomModulator, FirstValueAndStepFromAFixedSeed) {
    host.setSampleRate(44100.0f);
    // The seed must be set before the module is created, since creating it already draws a value.
    RandomGenerator::randseed = kInitialSeed;
    auto m = random();  // the permanent voice starts with one draw
    Voice& v = permanentVoice(*m);
    EXPECT_EQ(v.getValue(), 0.649139404296875f);
    // The output is Min + (Max - Min) * value, here with the default bounds 0.5 and 1, so about
    // 0.8246.
    EXPECT_EQ(v.getModulationValue(0), 0.5f + 0.5f * 0.649139404296875f);
    EXPECT_EQ(v.getCountdown(), 1.0f);
    EXPECT_EQ(v.getStep(), 0.0f);
    // "Change speed" 0: the value never changes.
    std::vector<float> out = run(*m, v, 2000);
    // These 2000 ticks must also leave the generator alone, because the sequence compared further
    // down goes on with its second value.
    EXPECT_TRUE(changes(out, out[0]).empty());

    m->setParameter(VykRandomModulator::kChangeSpeedParameter, 1.0f);
    // The step is the number of values due per tick of 128 frames: 2560 / 44100 = 0.058. It
    // follows the parameter without waiting for a tick.
    EXPECT_FLOAT_EQ(v.getStep(), 128.0f * 20.0f / 44100.0f);
    EXPECT_NEAR(v.getStep(), 0.058, 0.0005);
    EXPECT_NEAR(m->getCountdownStep(0.001f), 128.0f * 0.1f / 44100.0f, 1e-7f);

    // Each new value is the generator's next; they come every 17 or 18
    // ticks (1 / step = 17.2 on average).
    out = run(*m, v, 17226);
    // The run lasted 17226 ticks, and 17226 * 0.05805 is just under 1000 values, hence the
    // tolerance of one.
    const std::vector<std::size_t> seen = changes(out, 0.5f + 0.5f * 0.649139404296875f);
    ASSERT_NEAR(static_cast<double>(seen.size()), 1000.0, 1.0);
    Sequence expected{kInitialSeed};
    expected.next();  // the start's
    // An exact match for each value also shows that nothing else draws from the shared generator
    // during the run.
    for (std::size_t k = 0; k < seen.size(); ++k) {
        ASSERT_EQ(out[seen[k]], 0.5f + 0.5f * expected.next()) << k;
        if (k > 0) {
            // Gaps mix 17 and 18 only if the fraction left over is carried into the next
            // countdown. Starting again from a full 1 each time would make every gap 18 and the
            // rate too low.
            const std::size_t gap = seen[k] - seen[k - 1];
            ASSERT_TRUE(gap == 17 || gap == 18) << gap;
        }
    }
}

TEST_F(RandomModulator, RateOfNewValuesMeasuredOnTheOutput) {
    const struct {
        const char* what;
        bool synced;
        float bpm;
        float speed;
        double hz;
    } cases[] = {
        {"top", false, 120.0f, 1.0f, 20.0},
        {"half", false, 120.0f, 0.5f, 1.34375},
        {"near 0", false, 120.0f, 1e-3f, 0.1},
        {"1/16 at 120", true, 120.0f, 0.08f, 32.0},
        {"1/32 at 150", true, 150.0f, 0.0f, 80.0},
    };
    for (const auto& c : cases) {
        setTempo(c.bpm);
        auto m = random();
        // With Min 0 and Max at its default of 1 the output is the drawn value itself.
        m->setParameter(VykRandomModulator::kMinParameter, 0.0f);
        m->setParameter(VykRandomModulator::kTempoSyncParameter, c.synced ? 1.0f : 0.0f);
        m->setParameter(VykRandomModulator::kChangeSpeedParameter, c.speed);
        Voice& v = permanentVoice(*m);
        const double rate = tickRate(*m);
        // Long enough for 200 values at any speed, so 0.1 Hz takes 2000 seconds' worth of ticks.
        const int ticks = static_cast<int>(200.0 * rate / c.hz);
        const std::vector<float> out = run(*m, v, ticks);
        // getValue() is read after the run and gives the last value, so the first tick may count
        // as one change more. That is 1 in 200, within the 1 % allowed.
        const double measured = static_cast<double>(changes(out, v.getValue()).size()) * rate / ticks;
        EXPECT_NEAR(measured, c.hz, c.hz * 0.01 + 1e-9) << c.what;
    }

    // A tempo change takes effect at once while synced.
    setTempo(120.0f);
    auto m = random();
    m->setParameter(VykRandomModulator::kMinParameter, 0.0f);
    m->setParameter(VykRandomModulator::kTempoSyncParameter, 1.0f);
    m->setParameter(VykRandomModulator::kChangeSpeedParameter, 0.08f);
    Voice& v = permanentVoice(*m);
    const float step = v.getStep();
    setTempo(60.0f);
    // No tick and no parameter change comes between, so the tempo change itself must update the
    // voice: 32 Hz at 120 becomes 16 Hz at 60.
    EXPECT_FLOAT_EQ(v.getStep(), step / 2.0f);
    m->setParameter(VykRandomModulator::kTempoSyncParameter, 0.0f);
    EXPECT_FLOAT_EQ(v.getStep(), m->getCountdownStep(0.08f));
}

TEST_F(RandomModulator, ValuesAreUniformOnSixtyFiveThousandLevels) {
    // "1/32" at 300 beats a minute: 160 Hz, 0.43 of a value per tick.
    setTempo(300.0f);
    auto m = random();
    m->setParameter(VykRandomModulator::kMinParameter, 0.0f);
    m->setParameter(VykRandomModulator::kTempoSyncParameter, 1.0f);
    m->setParameter(VykRandomModulator::kChangeSpeedParameter, 0.0f);
    Voice& v = permanentVoice(*m);
    std::vector<float> values;
    float previous = v.getValue();
    std::vector<int> bins(10, 0);
    // Runs for about 47000 ticks at 0.43 values a tick. It ends only because new values keep
    // coming.
    while (values.size() < 20000) {
        m->krateProcessing();
        if (v.getValue() == previous) continue;
        previous = v.getValue();
        values.push_back(previous);
        ASSERT_GE(previous, 0.0f);
        ASSERT_LT(previous, 1.0f);
        // Multiplying by a power of two is exact in float, so any value that is not a whole number
        // of 1/65536 steps fails.
        ASSERT_EQ(previous * 65536.0f, std::floor(previous * 65536.0f));
        // The largest value, 65535 / 65536, gives 9.9998 and so bin 9; the check for less than 1
        // above keeps the index inside the array.
        ++bins[static_cast<std::size_t>(previous * 10.0f)];
    }
    double sum = 0.0;
    for (float x : values) sum += x;
    EXPECT_NEAR(sum / static_cast<double>(values.size()), 0.5, 0.01);
    // Each bin expects 2000 with a standard deviation of about 42, so 150 allows some 3.5
    // deviations. This test sets no seed of its own, so the margin has to hold for other stretches
    // of the sequence.
    for (int count : bins) EXPECT_NEAR(count, 2000, 150);
}

TEST_F(RandomModulator, BoundsFreezeAndPerNoteValues) {
    auto m = random(Vyk::kPerVoiceLevel);
    m->setParameter(VykRandomModulator::kChangeSpeedParameter, 1.0f);
    Voice* v = play(*m);
    ASSERT_NE(v, nullptr);
    // Defaults: values in [0.5, 1).
    std::vector<float> out = run(*m, *v, 400);
    for (float x : out) ASSERT_TRUE(x >= 0.5f && x < 1.0f) << x;

    // Min above Max gives 1 - r; equal bounds a constant.
    m->setParameter(VykRandomModulator::kMinParameter, 1.0f);
    m->setParameter(VykRandomModulator::kMaxParameter, 0.0f);
    // Read without a tick in between: the bounds are applied when the output is read, not when the
    // value is drawn.
    EXPECT_EQ(v->getModulationValue(0), 1.0f - v->getValue());
    m->setParameter(VykRandomModulator::kMaxParameter, 1.0f);
    out = run(*m, *v, 100);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 1.0f);

    // Frozen: the value and the countdown hold; the bounds still move the
    // output.
    m->setParameter(VykRandomModulator::kMinParameter, 0.0f);
    m->setParameter(VykRandomModulator::kFreezeParameter, 1.0f);
    const float value = v->getValue(), countdown = v->getCountdown();
    // Unfrozen, 200 ticks at this speed would bring about ten new values.
    run(*m, *v, 200);
    EXPECT_EQ(v->getValue(), value);
    EXPECT_EQ(v->getCountdown(), countdown);
    m->setParameter(VykRandomModulator::kMaxParameter, 0.5f);
    EXPECT_EQ(v->getModulationValue(0), 0.5f * value);
    m->setParameter(VykRandomModulator::kFreezeParameter, 0.0f);
    // About five values fall due in 100 ticks, so a change shows whether the compared level is
    // read before or after the run.
    EXPECT_FALSE(changes(run(*m, *v, 100), v->getModulationValue(0)).empty());

    // At level 0 every note starts with a value of its own.
    Voice* w = play(*m, 61);
    Voice* x = play(*m, 62);
    EXPECT_NE(w->getValue(), x->getValue());
    EXPECT_EQ(w->getCountdown(), 1.0f);

    // A rate above one value per tick draws every tick and keeps the
    // countdown bounded.
    setTempo(1000.0f);  // "1/32": 533 Hz, 1.42 values a tick
    m->setParameter(VykRandomModulator::kTempoSyncParameter, 1.0f);
    m->setParameter(VykRandomModulator::kChangeSpeedParameter, 0.0f);
    // Makes sure the case is really reached: with a step of 1 or less the checks below would prove
    // nothing about it.
    ASSERT_GT(w->getStep(), 1.0f);
    out = run(*m, *w, 1000);
    // A countdown given back just 1 per tick would sink by 0.42 each time, to about -420 after
    // these 1000 ticks.
    EXPECT_GE(w->getCountdown(), 0.0f);
    EXPECT_LE(w->getCountdown(), 1.0f);
    // The output is never -1, so tick 0 counts as a change. The ten ticks of slack leave room for
    // equal neighbouring values.
    EXPECT_GE(changes(out, -1.0f).size(), 990u);
}
