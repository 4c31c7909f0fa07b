// The fast sine LFO: its class, parameters and displays, the rotation per
// tick, its two outputs against the cosine and sine they approximate, the
// rate measured on the output (free, synced, capped at half a turn per tick), the
// bounded drift of the vector over a million ticks, freeze, tempo, settings.

#include "src/products/vykEngine/modulators/VykFastSineLFO.h"

#include "ControlModulatorFixture.h"
#include "support/AudioAnalysis.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using Vyk::VykFastSineLFO;

namespace {

using Voice = VykFastSineLFO::Voice;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

// Each test builds an LFO, advances it tick by tick and compares the two outputs with values
// worked out from the phase. There are two ways to a voice: an LFO at the default level already
// has one playing, fetched with permanentVoice(), while a per-voice LFO from lfoAt() needs play()
// to start one.
class FastSineLfo : public EngineTest::ControlModulatorTest {
protected:
    std::unique_ptr<VykFastSineLFO> lfo(Vyk::ProcessingLevel level = Vyk::kPreFaderLevel) {
        return create<VykFastSineLFO>("sine", level);
    }
    // A level-0 LFO whose every speed gives `hz`.
    std::unique_ptr<VykFastSineLFO> lfoAt(float hz) {
        // With both limits equal the speed curve has no span, so the Speed parameter drops out.
        // The multiplier still applies; its default of 0.5 stands for x1 and leaves hz as given.
        auto m = lfo(Vyk::kPerVoiceLevel);
        m->getFastSineSettings().minFreq = hz;
        m->getFastSineSettings().maxFreq = hz;
        return m;
    }
};

TEST_F(FastSineLfo, ClassParametersAndDisplays) {
    auto m = lfo();
    EXPECT_EQ(VykFastSineLFO::_pluginInfo.tag, "lFSLFO");
    EXPECT_EQ(VykFastSineLFO::_pluginInfo.name, "Fast Sine LFO");
    EXPECT_EQ(VykFastSineLFO::_pluginInfo.category, "LFOs");
    EXPECT_EQ(VykFastSineLFO::_pluginInfo.flags, 30u);
    EXPECT_EQ(&m->getPluginInfo(), &VykFastSineLFO::_pluginInfo);
    EXPECT_EQ(m->getPath(), "lFSLFO");
    EXPECT_EQ(m->getName(), "Fast Sine LFO");
    EXPECT_TRUE(m->canBeSyncedToTempo());
    EXPECT_EQ(m->getDefaultProcessingLevel(), Vyk::kPreFaderLevel);
    // One voice is playing although no note was started; the tests that use permanentVoice() rely
    // on it.
    EXPECT_EQ(m->getVoiceManager()->getNumPlayingVoices(), 1);
    EXPECT_EQ(m->getNumModulatorOutputs(), 2);
    EXPECT_EQ(m->getModulatorOutputName(0), "Sine");
    EXPECT_EQ(m->getModulatorOutputName(1), "Cos");
    EXPECT_EQ(m->getModulatorOutputName(2), "");

    ASSERT_EQ(m->getNumParameters(), 12);
    // Positions are part of the check, since parameters are addressed by index. The spelling
    // matters too: 2 and 7 are "Unused", 5 and 6 "unused".
    const char* names[] = {"Bypass", "Tempo sync", "Unused", "Mod amount", "Freeze", "unused",
                           "unused", "Unused",     "Min",    "Max",        "Speed",  "Speed x"};
    const float defaults[] = {1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0.25f, 0.5f};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(m->getParameterName(i), names[i]) << i;
        EXPECT_EQ(m->getDefaultParameterValue(i), defaults[i]) << i;
        EXPECT_EQ(m->getParameter(i), defaults[i]) << i;
    }
    // The speed runs through a fourth-power curve between minFreq and maxFreq: 0.1 + 19.9 * 0.25^4
    // = 0.1777 Hz, shown rounded as 0.18.
    EXPECT_EQ(m->getParameterDisplay(VykFastSineLFO::kSpeedParameter, 0.25f), "0.18 Hz");
    EXPECT_EQ(m->getParameterDisplay(VykFastSineLFO::kSpeedParameter, 1.0f), "20.00 Hz");
    EXPECT_EQ(m->getParameterDisplay(VykFastSineLFO::kSpeedMultiplierParameter, 0.125f), "/8");
    EXPECT_EQ(m->getParameterDisplay(VykFastSineLFO::kMinParameter, 0.25f), "25");
    EXPECT_EQ(m->getParameterDisplay(VykFastSineLFO::kUnusedOwnParameter, 0.5f), "50");
    // Sync has to be on before the display is asked for, because the same Speed value then reads
    // as a note length instead of a frequency.
    m->setParameter(VykFastSineLFO::kTempoSyncParameter, 1.0f);
    EXPECT_EQ(m->getParameterDisplay(VykFastSineLFO::kSpeedParameter, 0.5f), "1 1/4");
}

TEST_F(FastSineLfo, DefaultRotationPerTick) {
    host.setSampleRate(44100.0f);
    auto m = lfo();
    const float angle = m->getAnglePerTick(m->getLfoBaseFrequency(0.25f), 1.0f);
    // One tick covers 128 samples, so at 44100 Hz there are about 344.5 ticks a second and the
    // angle is 2 pi * 0.1777 / 344.5, or 0.00324 radians.
    EXPECT_FLOAT_EQ(angle, static_cast<float>(2.0 * kPi * 128.0 * 0.177734375 / 44100.0));
    EXPECT_NEAR(angle, 0.00324f, 1e-5f);
    const Voice& v = permanentVoice(*m);
    // Exact equality holds only if the voice takes its rotation from this same float angle;
    // computing it in double or by an approximation could differ in the last bit.
    EXPECT_EQ(v.getCos(), std::cos(angle));
    EXPECT_EQ(v.getSin(), std::sin(angle));
}

TEST_F(FastSineLfo, OutputsFollowCosineAndSineFromTheirStart) {
    auto m = lfoAt(3.75f);  // 100 ticks a cycle at 375 ticks a second
    m->setParameter(VykFastSineLFO::kMinParameter, 0.2f);
    m->setParameter(VykFastSineLFO::kMaxParameter, 0.6f);
    Voice* v = play(*m);
    // The vector starts at (1, 0). With a range of 0.2 to 0.6 the middle is 0.4 and the swing 0.2,
    // so the outputs start at 0.4 + 0.2 and 0.4 + 0.
    ASSERT_NE(v, nullptr);
    // "Sine" at its top, "Cos" at its middle.
    EXPECT_FLOAT_EQ(v->getModulationValue(0), 0.6f);
    EXPECT_FLOAT_EQ(v->getModulationValue(1), 0.4f);
    // An output index past the two that exist reads as zero.
    EXPECT_EQ(v->getModulationValue(2), 0.0f);

    float worst = 0.0f;
    std::vector<float> sine, cosine;
    // The count starts at 1 because the voice has already moved one tick when it is first read.
    // Entry k - 1 therefore holds tick k: cosine[24] is tick 25, a quarter cycle, and sine[49] is
    // tick 50, the half cycle.
    for (int k = 1; k <= 1000; ++k) {
        m->krateProcessing();
        sine.push_back(v->getModulationValue(0));
        cosine.push_back(v->getModulationValue(1));
        const double phi = 2.0 * kPi * k / 100.0;
        worst = std::max(worst, std::fabs(sine.back() - static_cast<float>(0.4 + 0.2 * std::cos(phi))));
        worst = std::max(worst, std::fabs(cosine.back() - static_cast<float>(0.4 + 0.2 * std::sin(phi))));
    }
    EXPECT_LT(worst, 1e-4f);
    // "Cos" rises first: a quarter cycle behind "Sine".
    EXPECT_GT(cosine[0], 0.4f);
    EXPECT_NEAR(cosine[24], 0.6f, 1e-4f);
    EXPECT_NEAR(sine[49], 0.2f, 1e-4f);
}

TEST_F(FastSineLfo, RateMeasuredByZeroCrossings) {
    const struct {
        const char* what;
        bool synced;
        float bpm;
        float speed;
        float multiplier;
        // The expected rates are worked by hand. "x8" is 0.1 + 19.9 * 0.5^4 = 1.34375 Hz times 8,
        // or 10.75 Hz. "1 1/4 at 90" is 1.5 beats a second over 1.25 beats, or 1.2 Hz.
        double hz;
    } cases[] = {
        {"default", false, 120.0f, 0.25f, 0.5f, 0.177734375},
        {"top", false, 120.0f, 1.0f, 0.5f, 20.0},
        {"/4", false, 120.0f, 1.0f, 0.25f, 5.0},
        {"x8", false, 120.0f, 0.5f, 0.875f, (0.1 + 19.9 * 0.0625) * 8.0},
        {"8 beats at 120", true, 120.0f, 1.0f, 0.5f, 0.25},
        {"1 1/4 at 90", true, 90.0f, 0.5f, 0.5f, 1.2},
    };
    for (const auto& c : cases) {
        setTempo(c.bpm);
        auto m = lfo();
        m->setParameter(VykFastSineLFO::kTempoSyncParameter, c.synced ? 1.0f : 0.0f);
        m->setParameter(VykFastSineLFO::kSpeedParameter, c.speed);
        m->setParameter(VykFastSineLFO::kSpeedMultiplierParameter, c.multiplier);
        Voice& v = permanentVoice(*m);
        const double rate = tickRate(*m);
        // At least ten cycles are needed for a steady reading, so slow cases run longer: 0.1777 Hz
        // at 375 ticks a second takes about 21100 ticks, while 20 Hz stays at the floor of 2000.
        const int ticks = std::max(2000, static_cast<int>(10.0 * rate / c.hz) + 10);
        // The second pass carries on from the phase where the first one stopped, which does not
        // matter to a frequency measurement.
        for (int output = 0; output < 2; ++output) {
            const std::vector<float> out = run(*m, v, ticks, output);
            EXPECT_NEAR(TestSupport::zeroCrossingFrequency(out, rate), c.hz, c.hz * 0.01) << c.what << " " << output;
        }
    }
}

TEST_F(FastSineLfo, RunsAtMostHalfATurnPerTickAndNeverBackwards) {
    // 375 ticks a second: the cap is 187.5 Hz. Past it the rate holds the
    // cap; below it the rate is the one asked for.
    const double cap = 375.0 / 2.0;
    const struct {
        float asked;
        // Without the cap these rates would alias. 281.25 Hz is three quarters of a turn per tick
        // and would look like 93.75 Hz running backwards; 3000 Hz is exactly eight turns and would
        // seem to stand still.
        double hz;
    } cases[] = {{150.0f, 150.0}, {187.5f, cap}, {281.25f, cap}, {320.0f, cap}, {3000.0f, cap}};
    for (const auto& c : cases) {
        auto m = lfoAt(c.asked);
        // "Speed x" at "x16" with the speed a sixteenth: the rate the
        // multiplier brings as well as the one the speed does.
        for (const bool multiplied : {false, true}) {
            if (multiplied) {
                m->getFastSineSettings().minFreq = c.asked / 16.0f;
                m->getFastSineSettings().maxFreq = c.asked / 16.0f;
                m->setParameter(VykFastSineLFO::kSpeedMultiplierParameter, 1.0f);
            }
            Voice* v = play(*m, multiplied ? 61 : 60);
            ASSERT_NE(v, nullptr);
            const double rate = tickRate(*m);
            // Forwards: "Cos" rises from its middle on the first tick.
            const std::vector<float> first = run(*m, *v, 1, 1);
            // Equality is allowed because at half a turn per tick the sine is practically zero and
            // "Cos" stays at its middle of 0.5. A backward rotation would put it clearly below.
            EXPECT_GE(first[0], 0.5f) << c.asked << " " << multiplied;
            const std::vector<float> out = run(*m, *v, 4000, 0);
            EXPECT_NEAR(TestSupport::zeroCrossingFrequency(out, rate), c.hz, c.hz * 0.01) << c.asked << " " << multiplied;
            // At the cap "Cos" barely leaves its middle, so its crossings would say nothing about
            // the rate.
            if (c.hz < cap) {
                // Below the cap "Cos" is a quarter cycle behind at the same rate.
                const std::vector<float> cosine = run(*m, *v, 4000, 1);
                EXPECT_NEAR(TestSupport::zeroCrossingFrequency(cosine, rate), c.hz, c.hz * 0.01) << c.asked;
            }
            // The voice goes back before the next pass plays another one on the same LFO.
            m->getVoiceManager()->putVoiceToPool(v);
        }
    }
}

TEST_F(FastSineLfo, TheVectorStaysOnTheCircleOverAMillionTicks) {
    // The last rate sits just under the 187.5 Hz cap, where each tick turns the vector by almost
    // half a circle.
    for (float hz : {0.177734375f, 3.75f, 187.0f}) {
        auto m = lfoAt(hz);
        Voice* v = play(*m);
        float worstLength = 0.0f, low = 1.0f, high = 0.0f;
        for (int k = 0; k < 1000000; ++k) {
            // The voice is ticked directly. Each tick rotates the previous vector, so float
            // rounding could add up; at 375 ticks a second a million ticks is about 44 minutes of
            // running.
            v->tick();
            // This is the squared length, so a deviation of 1e-5 means about half that in the
            // radius.
            const float length = v->getX() * v->getX() + v->getY() * v->getY();
            worstLength = std::max(worstLength, std::fabs(length - 1.0f));
            // The range is the default 0 to 1. Starting low at 1 and high at 0 lets the first
            // values read replace them.
            low = std::min({low, v->getModulationValue(0), v->getModulationValue(1)});
            high = std::max({high, v->getModulationValue(0), v->getModulationValue(1)});
        }
        EXPECT_LT(worstLength, 1e-5f) << hz;
        EXPECT_GT(low, -1e-5f) << hz;
        EXPECT_LT(high, 1.0f + 1e-5f) << hz;
        EXPECT_TRUE(std::isfinite(v->getX()) && std::isfinite(v->getY())) << hz;
    }
}

TEST_F(FastSineLfo, FreezeHoldsBothOutputsAndReleasesWithoutAJump) {
    auto m = lfoAt(3.75f);
    Voice* v = play(*m);
    run(*m, *v, 13);
    m->setParameter(VykFastSineLFO::kFreezeParameter, 1.0f);
    const float sine = v->getModulationValue(0), cosine = v->getModulationValue(1);
    const std::vector<float> held = run(*m, *v, 40, 1);
    // Minimum and peak both equal to the value read before the run mean that none of the 40 ticks
    // moved the output.
    EXPECT_EQ(*std::min_element(held.begin(), held.end()), cosine);
    EXPECT_EQ(TestSupport::peak(held), cosine);
    EXPECT_EQ(v->getModulationValue(0), sine);
    m->setParameter(VykFastSineLFO::kFreezeParameter, 0.0f);
    m->krateProcessing();
    // The phase goes on from tick 13 to 14, giving about 0.819. Had it kept turning unseen during
    // the freeze it would be at tick 54, near 0.016.
    EXPECT_NEAR(v->getModulationValue(0), 0.5 + 0.5 * std::cos(2.0 * kPi * 14 / 100.0), 1e-4);
}

TEST_F(FastSineLfo, SyncedRateFollowsTheTempo) {
    setTempo(120.0f);
    auto m = lfo();
    m->setParameter(VykFastSineLFO::kSpeedParameter, 0.5f);
    m->setParameter(VykFastSineLFO::kTempoSyncParameter, 1.0f);
    Voice& v = permanentVoice(*m);
    const double rate = tickRate(*m);
    // Speed 0.5 is a length of 1 1/4 beats: two beats a second over 1.25 gives 1.6 Hz, and half
    // the tempo gives 0.8 Hz. The same voice runs throughout, so a tempo change has to reach a
    // voice that is already playing.
    EXPECT_NEAR(TestSupport::zeroCrossingFrequency(run(*m, v, 3000), rate), 1.6, 0.016);
    setTempo(60.0f);
    EXPECT_NEAR(TestSupport::zeroCrossingFrequency(run(*m, v, 6000), rate), 0.8, 0.008);
    m->setParameter(VykFastSineLFO::kTempoSyncParameter, 0.0f);
    // With sync off the same Speed value goes back through the curve: 0.1 + 19.9 * 0.0625 =
    // 1.34375 Hz.
    EXPECT_NEAR(TestSupport::zeroCrossingFrequency(run(*m, v, 4000), rate), 1.34375, 0.014);
}

TEST_F(FastSineLfo, SettingsStateAndBounds) {
    auto m = lfo();
    EXPECT_EQ(m->getFastSineSettings().minFreq, 0.1f);
    EXPECT_EQ(m->getFastSineSettings().maxFreq, 20.0f);
    picojson::value written;
    m->getSettings()->getState(written);
    EXPECT_EQ(written.get<picojson::object>().size(), 2u);
    EXPECT_TRUE(Corvane::Json::isNumber(written.get("maxFreq")));

    // Rates however they are spelt; one that is no number is refused.
    ASSERT_TRUE(loadSettings(*m, R"({"minFreq":2e-1,"maxFreq":5.0})"));
    EXPECT_EQ(m->getFastSineSettings().minFreq, 0.2f);
    EXPECT_EQ(m->getFastSineSettings().maxFreq, 5.0f);
    ASSERT_TRUE(loadSettings(*m, R"({"maxFreq":40})"));
    // A key left out returns to its default; the 0.2 of the previous load does not survive.
    EXPECT_EQ(m->getFastSineSettings().minFreq, 0.1f);
    EXPECT_EQ(m->getFastSineSettings().maxFreq, 40.0f);
    EXPECT_THROW(loadSettings(*m, R"({"minFreq":"slow","maxFreq":5.0})"), Corvane::Json::OutOfRange);
    // The valid maxFreq of 5.0 in the refused object was not applied either: a load takes effect
    // as a whole or not at all.
    EXPECT_EQ(m->getFastSineSettings().maxFreq, 40.0f);

    // The whole module into a copy.
    m->setParameter(VykFastSineLFO::kMaxParameter, 0.7f);
    m->getFastSineSettings().maxFreq = 8.0f;
    picojson::value state;
    m->getState(state);
    // The saved state carries the uid of the first module, so it is changed to the copy's own
    // before being loaded there.
    Corvane::Json::set(state, "uid", std::string("copy"));
    auto copy = create<VykFastSineLFO>("copy");
    ASSERT_TRUE(copy->setState(state));
    EXPECT_EQ(copy->getParameter(VykFastSineLFO::kMaxParameter), 0.7f);
    EXPECT_EQ(copy->getFastSineSettings().maxFreq, 8.0f);

    // A rate out of its range is refused and the settings stay as they
    // were; the fastest rate there is keeps the output a number.
    EXPECT_THROW(loadSettings(*m, R"({"minFreq":-3.0e38,"maxFreq":3.0e38})"), Corvane::Json::OutOfRange);
    // The 0.1 comes from the load that named only maxFreq, the 8.0 from the direct write above.
    EXPECT_EQ(m->getFastSineSettings().minFreq, 0.1f);
    EXPECT_EQ(m->getFastSineSettings().maxFreq, 8.0f);
    // 1000 Hz is accepted as a setting although it lies far above half a turn per tick, so the
    // voice runs at the cap here.
    ASSERT_TRUE(loadSettings(*m, R"({"minFreq":1000.0,"maxFreq":1000.0})"));
    m->setParameter(VykFastSineLFO::kSpeedParameter, 1.0f);
    Voice& v = permanentVoice(*m);
    const std::vector<float> out = run(*m, v, 50);
    EXPECT_TRUE(TestSupport::allFinite(out));
}
