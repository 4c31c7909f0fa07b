// The LFO modulator: its class, parameters and displays, its rate measured
// on the rendered output (free, multiplied, tempo-synced, capped, following
// tempo changes), the measurable facts of each shape, the shape list and its
// bounds, start phases (settings, random, retrigger), one-shot, settings
// with legacy states and damaged keys, the preview.

#include "src/products/vykEngine/modulators/VykLFO.h"

#include "ControlModulatorFixture.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"
#include "support/AudioAnalysis.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

using Vyk::VykLFO;

namespace {

using Voice = VykLFO::Voice;

constexpr double kPi = 3.14159265358979323846;
// "Shape" values for the default list of five. The parameter picks entry round(value * 4), so
// these land exactly on entries 0 to 4. They hold for that list only: with the four-entry list
// [1,2,3,4] the value 0.25 gives round(0.75) = 1, which is the triangle.
constexpr float kRampDown = 0.0f;
constexpr float kRampUp = 0.25f;
constexpr float kTriangle = 0.5f;
constexpr float kSine = 0.75f;
constexpr float kSquare = 1.0f;

// The sum runs in double because the start value is 0.0 and not 0.0f. The vector must not be
// empty, or the division is 0/0 and gives NaN.
double mean(const std::vector<float>& x) {
    return std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
}

}  // namespace

// The two factories decide how a test gets its voice. lfo() defaults to the pre-fader level, where
// one permanent voice already plays; lfoAt() builds a per-voice module, whose voices the tests
// start with play().
class Lfo : public EngineTest::ControlModulatorTest {
protected:
    std::unique_ptr<VykLFO> lfo(Vyk::ProcessingLevel level = Vyk::kPreFaderLevel) { return create<VykLFO>("lfo", level); }
    // A level-0 LFO whose every speed gives `hz`.
    std::unique_ptr<VykLFO> lfoAt(float hz) {
        // The free rate is minFreq + (maxFreq - minFreq) * speed^4. With both ends equal the
        // second term vanishes, so a test gets its rate without touching "Speed". The fields are
        // written directly, before a voice starts and reads them.
        auto m = lfo(Vyk::kPerVoiceLevel);
        m->getLfoSettings().minFreq = hz;
        m->getLfoSettings().maxFreq = hz;
        return m;
    }
};

// Fixes what hosts and saved states depend on: the tag, the parameter order, the defaults and the
// texts. A change that breaks an expectation here can change how existing states load or read.
TEST_F(Lfo, ClassParametersAndDisplays) {
    auto m = lfo();
    EXPECT_EQ(VykLFO::_pluginInfo.tag, "lLFO");
    EXPECT_EQ(VykLFO::_pluginInfo.name, "LFO");
    EXPECT_EQ(VykLFO::_pluginInfo.category, "LFOs");
    EXPECT_EQ(VykLFO::_pluginInfo.flags, 30u);
    EXPECT_EQ(&m->getPluginInfo(), &VykLFO::_pluginInfo);
    EXPECT_EQ(m->getPath(), "lLFO");
    EXPECT_EQ(m->getName(), "LFO");
    EXPECT_TRUE(m->canBeSyncedToTempo());
    EXPECT_FALSE(m->canBeUsedAsLayerMasterEnv());
    EXPECT_EQ(m->getDefaultProcessingLevel(), Vyk::kPreFaderLevel);
    // At the pre-fader level the single voice is there from creation, with no note played;
    // permanentVoice() in the later tests relies on it.
    EXPECT_EQ(m->getVoiceManager()->getCapacity(), 1u);
    EXPECT_EQ(m->getVoiceManager()->getNumPlayingVoices(), 1);
    EXPECT_EQ(m->getNumModulatorOutputs(), 1);
    EXPECT_EQ(m->getModulatorOutputName(0), "");

    // An ASSERT, because the loop below indexes two arrays of 14 entries with the same counter.
    ASSERT_EQ(m->getNumParameters(), 14);
    const char* names[] = {"Bypass", "Tempo sync", "Unused", "Mod amount", "Freeze", "unused", "unused",
                           "Shape", "Min", "Max", "Speed", "Speed x", "Random Phase", "Retrigger"};
    // "Bypass" stands at 1 by default and is displayed as "OFF", so 1 means the module works.
    // "Speed" 0.25 with "Speed x" 0.5 (x1) is the default rate of about 0.18 Hz.
    const float defaults[] = {1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0.25f, 0.5f, 0, 0};
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(m->getParameterName(i), names[i]) << i;
        EXPECT_EQ(m->getDefaultParameterValue(i), defaults[i]) << i;
        EXPECT_EQ(m->getParameter(i), defaults[i]) << i;
        EXPECT_FALSE(m->isParameterBipolar(i)) << i;
    }

    // The values probe the edges of each mapping. "Shape" rounds value * 4, so 0.12 (0.48) stays
    // on entry 0 and 0.13 (0.52) moves to entry 1. "Speed x" is 2^(8 * value - 4): 0 gives 1/16,
    // 0.375 gives 1/2, 1 gives 16. The random and retrigger switches differ: the smallest tested
    // value, 0.01, already turns random phase on.
    const struct {
        int index;
        float value;
        const char* text;
    } displays[] = {
        {VykLFO::kShapeParameter, 0.0f, "Ramp Down"},
        {VykLFO::kShapeParameter, 0.12f, "Ramp Down"},
        {VykLFO::kShapeParameter, 0.13f, "Ramp Up"},
        {VykLFO::kShapeParameter, 0.5f, "Triangle"},
        {VykLFO::kShapeParameter, 0.75f, "Sine"},
        {VykLFO::kShapeParameter, 1.0f, "Square"},
        {VykLFO::kSpeedParameter, 0.25f, "0.18 Hz"},
        {VykLFO::kSpeedParameter, 0.0f, "0.10 Hz"},
        {VykLFO::kSpeedParameter, 1.0f, "20.00 Hz"},
        {VykLFO::kSpeedMultiplierParameter, 0.0f, "/16"},
        {VykLFO::kSpeedMultiplierParameter, 0.375f, "/2"},
        {VykLFO::kSpeedMultiplierParameter, 0.5f, "x1"},
        {VykLFO::kSpeedMultiplierParameter, 1.0f, "x16"},
        {VykLFO::kRandomPhaseParameter, 0.0f, "OFF"},
        {VykLFO::kRandomPhaseParameter, 0.01f, "ON"},
        {VykLFO::kRetriggerParameter, 0.0f, "OFF"},
        {VykLFO::kRetriggerParameter, 1.0f, "ON"},
        {VykLFO::kMinParameter, 0.5f, "50"},
        {VykLFO::kMaxParameter, 1.0f, "100"},
        {VykLFO::kFreezeParameter, 0.0f, "OFF"},
        {VykLFO::kBypassParameter, 1.0f, "OFF"},
    };
    for (const auto& d : displays) EXPECT_EQ(m->getParameterDisplay(d.index, d.value), d.text) << d.index << " " << d.value;

    // Synced, "Speed" names the tempo division.
    m->setParameter(VykLFO::kTempoSyncParameter, 1.0f);
    // The division is the length of a cycle in beats, so in sync a higher "Speed" makes the LFO
    // slower: 1/32 of a beat at 0, eight beats at 1. This is the reverse of the free mode.
    EXPECT_EQ(m->getParameterDisplay(VykLFO::kSpeedParameter, 0.5f), "1 1/4");
    EXPECT_EQ(m->getParameterDisplay(VykLFO::kSpeedParameter, 1.0f), "8");
    EXPECT_EQ(m->getParameterDisplay(VykLFO::kSpeedParameter, 0.0f), "1/32");

    EXPECT_EQ(m->getNumWaveforms(), 5);
    const char* shapes[] = {"Ramp Down", "Ramp Up", "Triangle", "Sine", "Square"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m->getWaveformName(i), shapes[i]);
    // An index on either side of the list answers an empty name.
    EXPECT_EQ(m->getWaveformName(5), "");
    EXPECT_EQ(m->getWaveformName(-1), "");
}

// The phase runs from -1 to 1, so one cycle is a travel of 2, and the increment per tick is 2 *
// frames per tick * Hz / sample rate. The cap of 1 is therefore half a cycle.
TEST_F(Lfo, DefaultRateAndTheCapOfHalfACyclePerTick) {
    host.setSampleRate(44100.0f);
    auto m = lfo();
    ASSERT_EQ(m->getControlRate(), 128);
    // 0.1 + 19.9 * 0.25^4 = 0.1 + 0.077734375.
    EXPECT_FLOAT_EQ(m->getLfoBaseFrequency(0.25f), 0.177734375f);
    // Held by reference across the parameter changes below: the permanent voice stays the same
    // object and takes a new increment within setParameter, without a tick in between.
    const Voice& v = permanentVoice(*m);
    EXPECT_NEAR(v.getLfo().increment, 2.0 * 128.0 * 0.177734375 / 44100.0, 1e-8);
    EXPECT_NEAR(v.getLfo().increment, 0.00103, 1e-5);

    // 320 Hz asked for: half a cycle per tick, about 172 Hz.
    m->setParameter(VykLFO::kSpeedParameter, 1.0f);
    m->setParameter(VykLFO::kSpeedMultiplierParameter, 1.0f);
    // 20 Hz times 16 would need an increment of 256 * 320 / 44100, about 1.86, which is cut to 1.
    // The tick rate is 44100 / 128 = 344.53, and two ticks a cycle give 172.27 Hz.
    EXPECT_EQ(v.getLfo().increment, 1.0f);
    EXPECT_NEAR(tickRate(*m) / 2.0, 172.27, 0.01);
}

// Checks the rate on the output itself and not on the increment, so a fault in the stepping or the
// wrapping of the phase shows up too.
TEST_F(Lfo, RateMeasuredByZeroCrossings) {
    // The expected rates are worked out by hand. Free: (0.1 + 19.9 * speed^4) * multiplier; the
    // "x4 of 10 Hz" row inverts the curve to hit 10 Hz. Synced: beats per second / division *
    // multiplier, so 90 bpm is 1.5 beats a second, / 1.25 = 1.2, x2 = 2.4 Hz. The capped row is
    // half the tick rate.
    const struct {
        const char* what;
        bool synced;
        float bpm;
        float speed;
        float multiplier;
        double hz;
    } cases[] = {
        {"default", false, 120.0f, 0.25f, 0.5f, 0.177734375},
        {"top speed", false, 120.0f, 1.0f, 0.5f, 20.0},
        {"x4", false, 120.0f, 0.5f, 0.75f, (0.1 + 19.9 * 0.0625) * 4.0},
        {"/2", false, 120.0f, 0.75f, 0.375f, (0.1 + 19.9 * std::pow(0.75, 4.0)) / 2.0},
        {"x4 of 10 Hz", false, 120.0f, std::pow(9.9f / 19.9f, 0.25f), 0.75f, 40.0},
        {"capped", false, 120.0f, 1.0f, 1.0f, 375.0 / 2.0},
        {"8 beats at 120", true, 120.0f, 1.0f, 0.5f, 0.25},
        {"1 1/4 at 120", true, 120.0f, 0.5f, 0.5f, 1.6},
        {"1 1/4 at 90, x2", true, 90.0f, 0.5f, 0.625f, 2.4},
        {"1/32 at 140", true, 140.0f, 0.0f, 0.5f, 140.0 / 60.0 * 32.0},
    };
    // A new module for each case, made after the tempo is set, so that no phase or setting carries
    // over from the case before.
    for (const auto& c : cases) {
        setTempo(c.bpm);
        auto m = lfo();
        // The triangle passes its middle once up and once down per cycle. Even at the cap, where a
        // cycle has just two ticks, it alternates between phases 0 and -1, that is between outputs
        // 0 and 1, and the crossings stay clear.
        m->setParameter(VykLFO::kShapeParameter, kTriangle);
        m->setParameter(VykLFO::kTempoSyncParameter, c.synced ? 1.0f : 0.0f);
        m->setParameter(VykLFO::kSpeedParameter, c.speed);
        m->setParameter(VykLFO::kSpeedMultiplierParameter, c.multiplier);
        Voice& v = permanentVoice(*m);
        const double rate = tickRate(*m);
        // 48000 / 128. The capped row's expected rate is written with this number, so another tick
        // rate would make the table wrong.
        ASSERT_EQ(rate, 375.0);
        // At least ten cycles.
        const int ticks = std::max(2000, static_cast<int>(10.0 * rate / c.hz) + 10);
        const std::vector<float> out = run(*m, v, ticks);
        EXPECT_NEAR(TestSupport::zeroCrossingFrequency(out, rate), c.hz, c.hz * 0.01) << c.what;
        EXPECT_TRUE(TestSupport::allFinite(out)) << c.what;
    }
}

// One voice runs through all the changes, so each new rate has to reach a voice that is already
// running. Each run spans more than twelve cycles, enough for a tolerance of about 1 %.
TEST_F(Lfo, SyncedRateFollowsTheTempoAndTheSyncSwitch) {
    setTempo(120.0f);
    auto m = lfo();
    m->setParameter(VykLFO::kShapeParameter, kTriangle);
    m->setParameter(VykLFO::kSpeedParameter, 0.5f);
    m->setParameter(VykLFO::kTempoSyncParameter, 1.0f);
    Voice& v = permanentVoice(*m);
    const double rate = tickRate(*m);
    EXPECT_NEAR(TestSupport::zeroCrossingFrequency(run(*m, v, 3000), rate), 1.6, 0.016);
    // No parameter is touched here: the tempo change alone must halve the rate. One beat a second
    // / 1.25 = 0.8 Hz.
    setTempo(60.0f);
    EXPECT_NEAR(TestSupport::zeroCrossingFrequency(run(*m, v, 6000), rate), 0.8, 0.008);
    // Free again: "Speed" 0.5 maps to 1.34375 Hz.
    m->setParameter(VykLFO::kTempoSyncParameter, 0.0f);
    // 0.1 + 19.9 * 0.5^4 = 1.34375. The same "Speed" value named a division a moment ago, so
    // switching sync off must compute the increment anew.
    EXPECT_NEAR(TestSupport::zeroCrossingFrequency(run(*m, v, 4000), rate), 1.34375, 0.014);
    // A tempo change while free changes nothing.
    setTempo(180.0f);
    EXPECT_NEAR(TestSupport::zeroCrossingFrequency(run(*m, v, 4000), rate), 1.34375, 0.014);
}

TEST_F(Lfo, EachShapeHasItsRangeSymmetryAndStart) {
    // 3.75 Hz at 375 ticks a second: 100 ticks a cycle.
    const struct {
        const char* name;
        float shape;
        float start;  // the output at the start, from the default start phases
    } shapes[] = {
        {"Ramp Down", kRampDown, 1.0f}, {"Ramp Up", kRampUp, 0.0f}, {"Triangle", kTriangle, 0.0f},
        {"Sine", kSine, 0.0f},          {"Square", kSquare, 0.0f},
    };
    // With y the output and p the phase, the shapes are y = (1 - p) / 2 for the ramp down, (p + 1)
    // / 2 for the ramp up and |p| for the triangle. The default start phases put every shape but
    // the ramp down at its lowest point.
    for (const auto& s : shapes) {
        auto m = lfoAt(3.75f);
        m->setParameter(VykLFO::kShapeParameter, s.shape);
        EXPECT_EQ(m->getParameterDisplay(VykLFO::kShapeParameter, s.shape), s.name);
        Voice* v = play(*m);
        ASSERT_NE(v, nullptr);
        // The value is readable straight after the start, before any tick.
        EXPECT_NEAR(v->getModulationValue(0), s.start, 1e-6f) << s.name;
        const std::vector<float> out = run(*m, *v, 1000);
        // The first tick's output belongs to the phase before the step.
        EXPECT_NEAR(out[0], s.start, 1e-6f) << s.name;
        EXPECT_TRUE(TestSupport::allFinite(out)) << s.name;
        const auto range = std::minmax_element(out.begin(), out.end());
        EXPECT_GE(*range.first, 0.0f) << s.name;
        EXPECT_LE(*range.second, 1.0f) << s.name;
        EXPECT_LT(*range.first, 0.02f) << s.name;
        EXPECT_GT(*range.second, 0.98f) << s.name;
        // A sampled ramp covers 0 to 0.99 in steps of 0.01, so its mean is 0.495, or 0.505 when it
        // falls. The tolerance has to admit that offset.
        EXPECT_NEAR(mean(out), 0.5, 0.011) << s.name;
        EXPECT_NEAR(TestSupport::zeroCrossingFrequency(out, tickRate(*m)), 3.75, 0.04) << s.name;

        // Facts of the shape over whole cycles (ticks 100 to 899).
        int rises = 0, falls = 0, halfSymmetric = 0, ones = 0, zeros = 0;
        float worstSine = 0.0f;
        // Eight whole cycles. The loop ends at 899 because it also reads out[i + 50], which must
        // stay inside the 1000 ticks.
        for (std::size_t i = 100; i < 900; ++i) {
            if (out[i + 1] > out[i]) ++rises;
            if (out[i + 1] < out[i]) ++falls;
            if (std::fabs(out[i] + out[i + 50] - 1.0f) < 1e-3f) ++halfSymmetric;
            if (out[i] == 1.0f) ++ones;
            if (out[i] == 0.0f) ++zeros;
            // The sine starts at phase -1/2 (its bottom).
            const double phase = 2.0 * kPi * static_cast<double>(i) / 100.0;
            // On half a cycle the parabola 4x(1 - x) is at most about 0.056 away from the sine.
            // Scaled to 0..1 that is 0.028, which explains the bound of 0.03 below.
            worstSine = std::max(worstSine, std::fabs(out[i] - static_cast<float>(0.5 - 0.5 * std::cos(phase))));
        }
        if (s.shape == kRampDown) {
            // The margin of one allows for a jump that rounding moves across the edge of the
            // window.
            EXPECT_NEAR(rises, 8, 1) << "one jump back up per cycle";
            // A ramp moves at every tick, so a pair of equal neighbours would make this sum fall
            // short of 800.
            EXPECT_EQ(rises + falls, 800);
        } else if (s.shape == kRampUp) {
            EXPECT_NEAR(falls, 8, 1) << "one jump back down per cycle";
            EXPECT_EQ(rises + falls, 800);
        } else if (s.shape == kTriangle) {
            // The margin is one tick per cycle: near a turning point, rounding decides which side
            // of it a tick falls on.
            EXPECT_NEAR(rises, 400, 8);
            EXPECT_NEAR(falls, 400, 8);
            EXPECT_EQ(halfSymmetric, 800) << "out(t) + out(t + T/2) = 1";
        } else if (s.shape == kSine) {
            EXPECT_EQ(halfSymmetric, 800) << "out(t) + out(t + T/2) = 1";
            EXPECT_LT(worstSine, 0.03f) << "two parabolas close to a sine";
        } else {
            // Exact comparison is meant: the square must output 0 and 1 themselves, with no value
            // in between.
            EXPECT_EQ(ones + zeros, 800) << "only the two levels";
            EXPECT_NEAR(ones, 400, 8) << "half the time high";
        }
    }
}

TEST_F(Lfo, MinAndMaxScaleInvertOrFlattenTheOutput) {
    auto m = lfoAt(3.75f);
    m->setParameter(VykLFO::kShapeParameter, kRampUp);
    m->setParameter(VykLFO::kMinParameter, 0.25f);
    m->setParameter(VykLFO::kMaxParameter, 0.75f);
    Voice* v = play(*m);
    std::vector<float> out = run(*m, *v, 200);
    auto range = std::minmax_element(out.begin(), out.end());
    // The ramp starts at phase -1, raw output 0, so "Min" is met exactly. The highest tick of the
    // cycle is 0.99, which scales to 0.25 + 0.5 * 0.99 = 0.745, hence the wider tolerance for the
    // top.
    EXPECT_FLOAT_EQ(*range.first, 0.25f);
    EXPECT_NEAR(*range.second, 0.75f, 0.006f);

    // Min above Max: the ramp falls.
    m->setParameter(VykLFO::kMinParameter, 1.0f);
    m->setParameter(VykLFO::kMaxParameter, 0.0f);
    out = run(*m, *v, 100);
    int falls = 0;
    for (std::size_t i = 0; i + 1 < out.size(); ++i) falls += out[i + 1] < out[i];
    // 100 ticks give 99 pairs and cover one cycle, so at most one pair is the jump back up.
    EXPECT_GE(falls, 98);

    // "Min" is still 1, so both ends are equal and the shape drops out completely.
    m->setParameter(VykLFO::kMaxParameter, 1.0f);
    out = run(*m, *v, 100);
    EXPECT_EQ(TestSupport::peak(out), 1.0f);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 1.0f);
}

TEST_F(Lfo, ShapeListPicksAndBounds) {
    auto m = lfo();
    // The pick is round(value * (entries - 1)) over the entries that were kept: with [3,4], 0.49
    // gives entry 0 and 0.5 gives entry 1. The text written back shows what was kept. 9999999999
    // survives in the text but does not fit an int, so it is picked as -1. NaN picks the first
    // entry.
    const struct {
        const char* list;
        const char* written;
        std::vector<std::pair<float, int>> picks;  // "Shape" value, shape
    } cases[] = {
        {"[0, 1, 2, 3, 4]", "[0,1,2,3,4]", {{0.0f, 0}, {0.25f, 1}, {0.5f, 2}, {0.75f, 3}, {1.0f, 4}}},
        {"[3, 4]", "[3,4]", {{0.0f, 3}, {0.49f, 3}, {0.5f, 4}, {1.0f, 4}}},
        {"[2]", "[2]", {{0.0f, 2}, {1.0f, 2}}},
        // Elements that are not integers are left out.
        {"[4, \"x\", 1.5, null, 0]", "[4,0]", {{0.0f, 4}, {1.0f, 0}}},
        // An LFO always has a shape: no integer at all gives the default list.
        {"[]", "[0,1,2,3,4]", {{0.0f, 0}, {1.0f, 4}}},
        {"[\"Sine\"]", "[0,1,2,3,4]", {{0.5f, 2}}},
        {"3", "[0,1,2,3,4]", {{0.5f, 2}}},
        {"not json", "[0,1,2,3,4]", {{0.75f, 3}}},
        {"{\"a\":1}", "[0,1,2,3,4]", {{0.25f, 1}}},
        // Numbers no shape has are kept.
        {"[9, -1, 2]", "[9,-1,2]", {{0.0f, 9}, {0.5f, -1}, {1.0f, 2}}},
        {"[9999999999]", "[9999999999]", {{0.0f, -1}}},
        // Values beyond 0..1 pick the nearer end.
        {"[1, 2, 3]", "[1,2,3]", {{-5.0f, 1}, {7.0f, 3}, {std::nanf(""), 1}}},
    };
    for (const auto& c : cases) {
        // The same module takes every list in turn, so each call must replace the old list
        // entirely, including after a text that cannot be parsed.
        m->getLfoSettings().setShapesText(c.list);
        EXPECT_EQ(m->getLfoSettings().getShapesText(), c.written) << c.list;
        EXPECT_GE(m->getNumLfoShapes(), 1) << c.list;
        for (const auto& pick : c.picks) EXPECT_EQ(m->getLfoShape(pick.first), pick.second) << c.list << " " << pick.first;
    }

    // A long list keeps its first entries only.
    std::string longList = "[";
    // 100 entries, each a valid shape, so only the length can be the reason for dropping some.
    for (int i = 0; i < 100; ++i) longList += (i ? "," : "") + std::to_string(i % 5);
    m->getLfoSettings().setShapesText(longList + "]");
    EXPECT_EQ(m->getNumLfoShapes(), VykLFO::VykLfoSettings::kMaxShapes);

    // A shape no one knows outputs "Min", is shown by its number and
    // starts at phase 0.
    m->getLfoSettings().setShapesText("[7, 2]");
    // Neither display nor start phase may index a table of five with a number taken from the list.
    EXPECT_EQ(m->getParameterDisplay(VykLFO::kShapeParameter, 0.0f), "7");
    EXPECT_EQ(m->getParameterDisplay(VykLFO::kShapeParameter, 1.0f), "Triangle");
    EXPECT_EQ(m->getLfoInitialPhase(7), 0.0f);
    // The running voice reads the list at its next "Shape" change.
    m->setParameter(VykLFO::kShapeParameter, 0.1f);
    m->setParameter(VykLFO::kMinParameter, 0.3f);
    Voice& v = permanentVoice(*m);
    // 0.1 rounds to entry 0 of [7,2], yet it differs from the default 0, so it counts as a change
    // and makes the voice read the new list.
    EXPECT_EQ(v.getLfo().shape, 7);
    std::vector<float> out = run(*m, v, 50);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0.3f);
    EXPECT_EQ(TestSupport::peak(out), 0.3f);
    // A shape change keeps the phase running.
    const float phase = v.getLfo().phase;
    m->setParameter(VykLFO::kShapeParameter, 1.0f);
    // Exact equality: going through another shape must not reset or step the phase, or switching
    // shapes on a playing voice would jump in time.
    EXPECT_EQ(v.getLfo().phase, phase);
    EXPECT_EQ(v.getLfo().shape, VykLFO::Lfo::kTriangle);
}

TEST_F(Lfo, StartPhasesFromSettingsRandomAndRetrigger) {
    auto m = lfoAt(3.75f);
    // This reference is used across all the loads below: loading updates the settings object in
    // place.
    const VykLFO::VykLfoSettings& s = m->getLfoSettings();
    const float defaults[] = {-1.0f, -1.0f, 0.0f, -0.5f, -1.0f};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.getStartPhase(i), defaults[i]) << i;

    // Short lists are aligned to the end: entry i of n goes to shape 5 - n + i, and the shapes
    // before it keep their defaults. So [0.5] sets shape 4 alone, and [0, -7.5] sets shape 3 to 0
    // and shape 4 to -7.5, limited to -1. A value that is not an array leaves all the defaults.
    const struct {
        const char* phases;
        std::vector<float> expected;
    } cases[] = {
        {"[0.5, 0.25, -0.25, 0, 0.75]", {0.5f, 0.25f, -0.25f, 0.0f, 0.75f}},
        // Four entries, from the time of four shapes, land on shapes 1 to 4.
        {"[0.5, 0.25, -0.25, 0]", {-1.0f, 0.5f, 0.25f, -0.25f, 0.0f}},
        {"[0.5]", {-1.0f, -1.0f, 0.0f, -0.5f, 0.5f}},
        {"[]", {-1.0f, -1.0f, 0.0f, -0.5f, -1.0f}},
        // More than five: the first five; no overrun.
        {"[0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7]", {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}},
        // Numbers however they are spelt.
        {"[1, -0.75, 0, -1, 5e-1]", {1.0f, -0.75f, 0.0f, -1.0f, 0.5f}},
        // Past either end of the cycle: that end.
        {"[3, 0, 0, 0, 0]", {1.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
        {"[0, -7.5]", {-1.0f, -1.0f, 0.0f, 0.0f, -1.0f}},
        {"[1.0001]", {-1.0f, -1.0f, 0.0f, -0.5f, 1.0f}},
        {"\"0.5\"", {-1.0f, -1.0f, 0.0f, -0.5f, -1.0f}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(loadSettings(*m, std::string(R"({"startPhases":)") + c.phases + "}")) << c.phases;
        // Each case follows another with different phases, so a default expected here proves that
        // a load does not keep phases from the one before.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(s.getStartPhase(i), c.expected[static_cast<std::size_t>(i)]) << c.phases << " " << i;
    }
    // A phase that is no number refuses the settings: they stay as they were.
    ASSERT_TRUE(loadSettings(*m, R"({"startPhases":[]})"));
    // In the first text the leading 1 is a good entry for shape 0. It must not be stored when a
    // later entry is refused, so all entries have to be checked before any is taken.
    for (const char* phases : {"[1, -0.75, \"x\", -1, 0]", "[null]", "[0, [1]]"}) {
        EXPECT_THROW(loadSettings(*m, std::string(R"({"startPhases":)") + phases + "}"), Corvane::Json::OutOfRange)
            << phases;
        EXPECT_EQ(s.getStartPhase(0), -1.0f) << phases;
        EXPECT_EQ(s.getStartPhase(4), -1.0f) << phases;
    }

    // A voice starts each shape at its phase: 0.25 of a cycle into a ramp up
    // gives 0.625.
    ASSERT_TRUE(loadSettings(*m, R"({"startPhases":[0, 0.25, 0.5, 0.5, 0.5], "shapes":"[0,1,2,3,4]"})"));
    // The loads above carry no rates, so both ends are set again. The last load also names all
    // five shapes, because settings without "shapes" would bring the four-shape list and "Shape"
    // 0.25 would no longer be the ramp up.
    m->getLfoSettings().minFreq = m->getLfoSettings().maxFreq = 3.75f;
    m->setParameter(VykLFO::kShapeParameter, kRampUp);
    Voice* v = play(*m);
    EXPECT_FLOAT_EQ(v->getModulationValue(0), 0.625f);
    m->setParameter(VykLFO::kShapeParameter, kSquare);
    Voice* w = play(*m, 61);
    // Phase 0.5 lies in the second half of the travel, where the square is high.
    EXPECT_EQ(w->getModulationValue(0), 1.0f);

    // "Retrigger": every change landing at 0.5 or above goes back to the
    // start phase of the current shape; a change below 0.5 does nothing.
    m->setParameter(VykLFO::kShapeParameter, kRampUp);
    run(*m, *v, 30);
    // 30 ticks move the ramp by 0.3. This makes sure the voice has left its start value, since
    // otherwise the retrigger check below would prove nothing.
    EXPECT_GT(std::fabs(v->getModulationValue(0) - 0.625f), 0.1f);
    m->setParameter(VykLFO::kRetriggerParameter, 1.0f);
    EXPECT_FLOAT_EQ(v->getModulationValue(0), 0.625f);
    // The first tick after a retrigger outputs the start phase itself and steps afterwards, as
    // after a voice start.
    EXPECT_FLOAT_EQ(run(*m, *v, 1)[0], 0.625f);
    run(*m, *v, 30);
    // From 1.0 down to 0.7: the trigger looks at the new value only and needs no rise from below
    // 0.5.
    m->setParameter(VykLFO::kRetriggerParameter, 0.7f);
    EXPECT_FLOAT_EQ(v->getModulationValue(0), 0.625f);
    run(*m, *v, 30);
    const float before = v->getModulationValue(0);
    m->setParameter(VykLFO::kRetriggerParameter, 0.2f);
    EXPECT_EQ(v->getModulationValue(0), before);

    // Random phase: each start draws one phase from the shared generator.
    m->setParameter(VykLFO::kRetriggerParameter, 0.0f);
    m->setParameter(VykLFO::kRandomPhaseParameter, 1.0f);
    // Seeding the shared generator makes the next draw known. Any other draw between this line and
    // the voice start would shift the sequence and break the expected phase.
    RandomGenerator::randseed = 568731u;
    // One step of the generator, wrapping at 32 bits. The upper 16 bits, 0 to 65535, map to -1 up
    // to just under 1, which is why the range check below excludes 1.
    const std::uint32_t next = 568731u * 1664525u + 1013904223u;
    const float phase = (static_cast<float>(next >> 16) - 32768.0f) / 32768.0f;
    Voice* r = play(*m, 62);
    EXPECT_FLOAT_EQ(r->getLfo().phase, phase);
    EXPECT_FLOAT_EQ(r->getModulationValue(0), (phase + 1.0f) / 2.0f);
    std::vector<float> starts;
    for (int i = 0; i < 20; ++i) {
        // Even rounds go to 1 and draw a phase; odd rounds go back to 0, which draws nothing but
        // makes the next 1 a change again. Ten phases are collected.
        m->setParameter(VykLFO::kRetriggerParameter, i % 2 ? 0.0f : 1.0f);
        if (i % 2 == 0) starts.push_back(r->getLfo().phase);
    }
    std::sort(starts.begin(), starts.end());
    // On a sorted range, unique() returns the end only when no two neighbours are equal.
    EXPECT_EQ(std::unique(starts.begin(), starts.end()), starts.end()) << "a new phase each time";
    for (float p : starts) {
        EXPECT_GE(p, -1.0f);
        EXPECT_LT(p, 1.0f);
    }
}

TEST_F(Lfo, OneShotRunsOneCycleAndHolds) {
    auto m = lfo(Vyk::kPerVoiceLevel);
    ASSERT_TRUE(loadSettings(*m, R"({"oneShot":true})"));
    EXPECT_TRUE(m->isOneShot());
    m->setParameter(VykLFO::kShapeParameter, 0.25f);  // the list is [1,2,3,4]: "Triangle"
    ASSERT_EQ(m->getParameterDisplay(VykLFO::kShapeParameter, 0.25f), "Triangle");

    // At the capped increment of 1 it advances on two ticks, then holds.
    m->setParameter(VykLFO::kSpeedParameter, 1.0f);
    m->setParameter(VykLFO::kSpeedMultiplierParameter, 1.0f);
    Voice* v = play(*m);
    // One cycle is a travel of 2, so at an increment of 1 it is used up after two steps.
    const std::vector<float> capped = run(*m, *v, 6);
    EXPECT_EQ(capped, (std::vector<float>{0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}));  // phases 0, -1, then held at 0
    // The phase has wrapped back to 0, where the triangle would give 0, while the output stays at
    // 1: after the stop the voice keeps its last output and no longer computes it from the phase.
    EXPECT_EQ(v->getLfo().phase, 0.0f);

    // At 3.7 Hz (101.35 ticks a cycle) it stops after the 101 ticks that
    // fit in one cycle's travel and holds its last value for good.
    m->getLfoSettings().minFreq = m->getLfoSettings().maxFreq = 3.7f;
    m->setParameter(VykLFO::kSpeedMultiplierParameter, 0.5f);
    m->setParameter(VykLFO::kShapeParameter, 0.0f);  // "Ramp Up"
    Voice* w = play(*m, 61);
    const std::vector<float> out = run(*m, *w, 400);
    std::size_t last = 0;
    for (std::size_t i = 1; i < out.size(); ++i)
        if (out[i] != out[i - 1]) last = i;
    // 101 ticks have indexes 0 to 100, and index 100 is the last one that differs from its
    // neighbour before it.
    EXPECT_EQ(last, 100u);
    // The ramp's output rises by half the increment per tick, so after 100 steps it holds at about
    // 0.987, just short of the top: a further step would exceed one cycle.
    EXPECT_NEAR(out.back(), 0.5f * 100.0f * 2.0f * 128.0f * 3.7f / 48000.0f, 1e-4f);

    // "Retrigger" re-arms it from the start phase.
    m->setParameter(VykLFO::kRetriggerParameter, 1.0f);
    const std::vector<float> again = run(*m, *w, 200);
    EXPECT_EQ(again[0], 0.0f);
    EXPECT_GT(again[50], 0.4f);
    // Both indexes lie beyond the 101 ticks of the cycle, so the voice has stopped a second time.
    EXPECT_EQ(again[150], again[199]);

    // Without one-shot a voice keeps cycling.
    ASSERT_TRUE(loadSettings(*m, R"({"oneShot":false,"minFreq":3.7,"maxFreq":3.7})"));
    Voice* free = play(*m, 62);
    const std::vector<float> cycling = run(*m, *free, 400);
    EXPECT_NEAR(TestSupport::zeroCrossingFrequency(cycling, tickRate(*m)), 3.7, 0.04);
}

TEST_F(Lfo, FreezeHoldsAndReleasesWhereItStopped) {
    auto m = lfoAt(3.75f);
    m->setParameter(VykLFO::kShapeParameter, kRampUp);
    Voice* v = play(*m);
    run(*m, *v, 10);
    m->setParameter(VykLFO::kFreezeParameter, 1.0f);
    // The output of the tenth tick, about 0.09; the phase already stands one step further.
    const float held = v->getModulationValue(0);
    const std::vector<float> frozen = run(*m, *v, 30);
    EXPECT_EQ(*std::min_element(frozen.begin(), frozen.end()), held);
    EXPECT_EQ(TestSupport::peak(frozen), held);
    m->setParameter(VykLFO::kFreezeParameter, 0.0f);
    // Just one step of 0.01 after 30 frozen ticks: the phase stood still too, and did not run on
    // behind the held output.
    EXPECT_NEAR(run(*m, *v, 1)[0] - held, 0.01f, 1e-5f);
}

TEST_F(Lfo, SettingsStateLegacyAndDamagedKeys) {
    auto m = lfo();
    VykLFO::VykLfoSettings& s = m->getLfoSettings();
    EXPECT_EQ(s.minFreq, 0.1f);
    EXPECT_EQ(s.maxFreq, 20.0f);
    EXPECT_FALSE(s.legacyMode);
    EXPECT_FALSE(s.oneShot);
    EXPECT_EQ(s.getShapesText(), "[0,1,2,3,4]");

    picojson::value written;
    s.getState(written);
    const auto& keys = written.get<picojson::object>();
    // Together with the checks below, this catches a key that is added or dropped without the
    // loading side being considered.
    EXPECT_EQ(keys.size(), 6u);
    EXPECT_TRUE(Corvane::Json::isNumber(written.get("minFreq")));
    EXPECT_TRUE(Corvane::Json::isNumber(written.get("maxFreq")));
    EXPECT_EQ(written.get("legacyMode"), picojson::value(false));
    EXPECT_EQ(written.get("oneShot"), picojson::value(false));
    EXPECT_EQ(written.get("shapes"), picojson::value(std::string("[0,1,2,3,4]")));
    ASSERT_TRUE(written.get("startPhases").is<picojson::array>());
    const auto& phases = written.get("startPhases").get<picojson::array>();
    ASSERT_EQ(phases.size(), 5u);
    EXPECT_TRUE(Corvane::Json::isNumber(phases[3]));
    EXPECT_EQ(phases[3].get<double>(), -0.5);

    // The whole module, into a copy.
    m->setParameter(VykLFO::kShapeParameter, 0.5f);
    m->setParameter(VykLFO::kSpeedMultiplierParameter, 0.75f);
    s.maxFreq = 40.0f;
    s.oneShot = true;
    s.setShapesText("[4, 2]");
    s.setStartPhase(2, 0.25f);
    picojson::value state;
    m->getState(state);
    auto copy = create<VykLFO>("copy");
    // The state carries the uid of the module it was taken from, so it is renamed to that of the
    // module that receives it.
    Corvane::Json::set(state, "uid", std::string("copy"));
    ASSERT_TRUE(copy->setState(state));
    for (int i = 0; i < m->getNumParameters(); ++i) EXPECT_EQ(copy->getParameter(i), m->getParameter(i)) << i;
    EXPECT_EQ(copy->getLfoSettings().maxFreq, 40.0f);
    EXPECT_TRUE(copy->getLfoSettings().oneShot);
    EXPECT_FALSE(copy->getLfoSettings().legacyMode);
    EXPECT_EQ(copy->getLfoSettings().getShapesText(), "[4,2]");
    EXPECT_EQ(copy->getLfoSettings().getStartPhase(2), 0.25f);

    // Without settings: legacy mode, "Speed x" forced to /2, the old list.
    ASSERT_TRUE(loadSettings(*copy, ""));
    // The copy had proper settings a moment ago, so this also shows that a state without them
    // resets what was loaded, for example "maxFreq" from 40 to 20, and overwrites the "Speed x"
    // parameter.
    EXPECT_TRUE(copy->getLfoSettings().legacyMode);
    EXPECT_EQ(copy->getLfoSettings().getShapesText(), "[0,1,2,3,4]");
    EXPECT_EQ(copy->getParameter(VykLFO::kSpeedMultiplierParameter), VykLFO::kLegacySpeedMultiplier);
    EXPECT_EQ(copy->getParameterDisplay(VykLFO::kSpeedMultiplierParameter, 0.375f), "/2");
    EXPECT_EQ(copy->getLfoSettings().maxFreq, 20.0f);

    // Settings without "shapes": the four shapes 1 to 4, "Shape" 0 is "Ramp Up".
    copy->setParameter(VykLFO::kSpeedMultiplierParameter, 0.75f);
    ASSERT_TRUE(loadSettings(*copy, R"({"minFreq":0.5})"));
    // Legacy mode hangs on the settings being absent as a whole. One key is enough to leave it,
    // and "Speed x" is then left alone.
    EXPECT_FALSE(copy->getLfoSettings().legacyMode);
    EXPECT_EQ(copy->getParameter(VykLFO::kSpeedMultiplierParameter), 0.75f);  // as saved
    EXPECT_EQ(copy->getLfoSettings().getShapesText(), "[1,2,3,4]");
    EXPECT_EQ(copy->getParameterDisplay(VykLFO::kShapeParameter, 0.0f), "Ramp Up");
    EXPECT_EQ(copy->getLfoSettings().minFreq, 0.5f);

    // Rates however they are spelt; a rate that is no number is refused;
    // other keys of another type count as missing.
    EXPECT_THROW(loadSettings(*copy, R"({"minFreq":"fast"})"), Corvane::Json::OutOfRange);
    // The refusal comes before anything is stored, so the value from the previous load is still
    // there.
    EXPECT_EQ(copy->getLfoSettings().minFreq, 0.5f);
    ASSERT_TRUE(loadSettings(
        *copy, R"({"minFreq":1e0,"maxFreq":30,"oneShot":1,"legacyMode":"yes","shapes":[0,1],"startPhases":{"a":1}})"));
    const VykLFO::VykLfoSettings& c = copy->getLfoSettings();
    EXPECT_EQ(c.minFreq, 1.0f);
    EXPECT_EQ(c.maxFreq, 30.0f);
    EXPECT_FALSE(c.oneShot);
    EXPECT_FALSE(c.legacyMode);
    // "shapes" is stored as a string that contains a list, whereas "startPhases" is a real array.
    // A bare array under "shapes" therefore counts as missing and brings the four-shape list.
    EXPECT_EQ(c.getShapesText(), "[1,2,3,4]");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.getStartPhase(i), i == 2 ? 0.0f : (i == 3 ? -0.5f : -1.0f));

    // A settings value that is not an object: the defaults, refused.
    EXPECT_FALSE(copy->getSettings()->setState(picojson::value(3.0)));
    EXPECT_EQ(c.getShapesText(), "[0,1,2,3,4]");
    EXPECT_FALSE(c.legacyMode);
}

TEST_F(Lfo, PreviewDrawsTheModulesShape) {
    auto m = lfo();
    m->setParameter(VykLFO::kShapeParameter, kRampUp);
    // The caller owns the provider. The curve follows the "Shape" parameter and not the first
    // argument: 3 is the index of the sine, but a ramp comes back. 100 samples over two cycles
    // make 50 a cycle.
    std::unique_ptr<Corvane::SampleProvider> preview(m->getWaveformProvider(3, 100, 2));
    ASSERT_EQ(preview->getNumberOfSamples(), 100u);
    EXPECT_EQ(preview->getValuesRange(), Corvane::SampleProvider::kRangeBipolar);
    EXPECT_FLOAT_EQ(preview->getSample(0), -1.0f);
    EXPECT_FLOAT_EQ(preview->getSample(25), 0.0f);
    // The bipolar ramp climbs 2 / 50 = 0.04 per sample: -1 + 49 * 0.04 = 0.96.
    EXPECT_FLOAT_EQ(preview->getSample(49), 0.96f);
    EXPECT_FLOAT_EQ(preview->getSample(50), -1.0f);  // second cycle
    EXPECT_EQ(preview->getSample(100), 0.0f);        // beyond the values

    // reloadValues takes the module's values again; "Min" and "Max" scale
    // the curve within -1..1.
    m->setParameter(VykLFO::kShapeParameter, kSquare);
    m->setParameter(VykLFO::kMinParameter, 0.25f);
    preview->reloadValues();
    // Sample 10 is in the low half of the square. Its level "Min" 0.25 is moved to the bipolar
    // range as 2 * 0.25 - 1 = -0.5; "Max" 1 stays 1 in the high half.
    EXPECT_FLOAT_EQ(preview->getSample(10), -0.5f);
    EXPECT_FLOAT_EQ(preview->getSample(30), 1.0f);

    // A negative count gives a provider with no samples, and not a null pointer or a huge size.
    std::unique_ptr<Corvane::SampleProvider> empty(m->getWaveformProvider(0, -4, 1));
    EXPECT_EQ(empty->getNumberOfSamples(), 0u);
}

TEST_F(Lfo, SettingsOutOfTheirSenseKeepThePhaseBounded) {
    // Negative frequencies are refused where a state sets them: they would
    // run the phase below -1, where nothing wraps it.
    auto m = lfo();
    EXPECT_THROW(loadSettings(*m, R"({"minFreq":-50.0,"maxFreq":-10.0})"), Corvane::Json::OutOfRange);
    EXPECT_THROW(loadSettings(*m, R"({"maxFreq":1000.5})"), Corvane::Json::OutOfRange);
    EXPECT_EQ(m->getLfoSettings().minFreq, 0.1f);
    // A module given them all the same stands.
    m->getLfoSettings().minFreq = -50.0f;
    // Writing the fields directly goes past the check that a state has to pass, so the increment
    // itself must be limited as well.
    m->getLfoSettings().maxFreq = -10.0f;
    Voice& v = permanentVoice(*m);
    m->setParameter(VykLFO::kSpeedParameter, 0.5f);  // the voice takes the settings
    // The curve gives -50 + 40 * 0.0625 = -47.5 Hz, which is raised to an increment of 0: the LFO
    // stands still and does not run backwards.
    EXPECT_EQ(v.getLfo().increment, 0.0f);
    EXPECT_EQ(m->getPhaseIncrement(-3.0f, 1.0f), 0.0f);
    // NaN fails every ordered comparison, so a plain limit can let it through; once added to the
    // phase it would stay there. It must come out as 0.
    EXPECT_EQ(m->getPhaseIncrement(std::nanf(""), 1.0f), 0.0f);
    EXPECT_EQ(m->getPhaseIncrement(1e30f, 16.0f), 1.0f);
    const std::vector<float> out = run(*m, v, 100);
    EXPECT_TRUE(TestSupport::allFinite(out));
    // Written as two positive comparisons, so a NaN fails it too.
    for (float x : out) ASSERT_TRUE(x >= 0.0f && x <= 1.0f);
}
