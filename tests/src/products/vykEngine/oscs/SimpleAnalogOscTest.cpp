// The simple analog oscillator: its record and parameters, pitch, hard sync
// to the hidden master, the slave's cap, start phases, settings, state and
// the synced preview.

#include "src/products/vykEngine/oscs/SimpleAnalogOsc.h"

#include "src/vstkit/audioDsp/RandomGenerator.h"

#include "../OscRig.h"
#include "support/AudioAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Vyk::Osc::SimpleAnalogOsc;
using OscTest::Rig;
using namespace TestSupport;

namespace {

// Throws on malformed text, so a typo in a test's literal ends that test with the parser's message
// instead of handing an empty value on to setState.
picojson::value json(const std::string& text) {
    picojson::value v;
    std::string error;
    if (!Corvane::Json::parse(v, text, error)) throw std::runtime_error(error);
    return v;
}

// The largest difference between the signal and itself `period` samples
// later.
float periodicityError(const std::vector<float>& x, std::size_t period) {
    // Stays 0 when the signal is no longer than the period, and also for silence, so a caller that
    // wants a small result must check the level separately. Adding the period to i, rather than
    // subtracting it from the size, keeps the unsigned arithmetic from wrapping on short input.
    float worst = 0.0f;
    for (std::size_t i = 0; i + period < x.size(); ++i) worst = std::max(worst, std::fabs(x[i + period] - x[i]));
    return worst;
}

}  // namespace

class SimpleAnalogOscTest : public UiThreadTest {};

TEST_F(SimpleAnalogOscTest, RecordParametersAndDisplays) {
    Rig<SimpleAnalogOsc> rig;
    SimpleAnalogOsc& osc = *rig.module;
    EXPECT_EQ(osc.getPath(), "@SAnlg");
    EXPECT_EQ(osc.getName(), "Analog Osc (Simple)");
    EXPECT_EQ(&osc.getPluginInfo(), &SimpleAnalogOsc::_pluginInfo);
    EXPECT_EQ(SimpleAnalogOsc::_pluginInfo.category, "");
    EXPECT_EQ(SimpleAnalogOsc::_pluginInfo.flags, 0x0au);
    EXPECT_FALSE(osc.isProcessingLevelSupported(Vyk::kPreFaderLevel));
    EXPECT_EQ(osc.getVoiceManager()->getCapacity(), 96u);

    // Row r describes parameter 11 + r. The other tests use the same bare indices: 11 is
    // Brightness, 14 Sub, 15 Random Phase, 16 Slave Pitch and 18 Master Sync.
    const struct {
        const char* name;
        float value;
    } rows[] = {{"Brightness", 0.5f},  {"Shape", 1.0f},       {"PW", 0.0f},          {"Sub", 0.0f}, {"Random Phase", 0.0f},
                {"Slave Pitch", 0.0f}, {"Unused", 0.5f},      {"Master Sync", 0.0f}, {"Gap", 0.0f}};
    ASSERT_EQ(osc.getNumParameters(), 20);
    for (int i = 11; i < 20; ++i) {
        EXPECT_EQ(osc.getParameterName(i), rows[i - 11].name) << i;
        EXPECT_EQ(osc.getParameter(i), rows[i - 11].value) << i;
        EXPECT_FALSE(osc.isParameterBipolar(i)) << i;
    }

    // The two switches read "ON" well below one half: 0.2 for Random Phase and 0.3 for Master
    // Sync. For Master Sync the text and the sound disagree between there and 0.5, where syncing
    // really starts, and the pitch, sync and preview tests rely on that.
    const struct {
        int index;
        float value;
        const char* text;
    } cases[] = {{14, 0.5f, "-2"}, {14, 0.0f, "0"},   {15, 0.0f, "OFF"}, {15, 0.2f, "ON"},  {18, 0.0f, "OFF"},
                 {18, 0.3f, "ON"}, {18, 0.5f, "ON"},  {16, 0.25f, "25"}, {17, 0.5f, "50"},  {19, 1.0f, "100"},
                 {11, 0.5f, "50"}, {4, 0.25f, "75:25"}};
    for (const auto& c : cases) EXPECT_EQ(osc.getParameterDisplay(c.index, c.value), c.text) << c.index << " " << c.value;
}

TEST_F(SimpleAnalogOscTest, PitchOfTheFreeRunningSlave) {
    // At the defaults a note sounds an octave below its usual pitch, so note 69 gives 220 Hz, not
    // 440. Slave Pitch is a ratio of 8 to the power of the value: 1/3 gives 2, hence 440 Hz. Sub
    // -2 on note 81 takes 440 down two octaves to 110.
    const struct {
        const char* what;
        float rate;
        unsigned char note;
        std::vector<std::pair<int, float>> parameters;
        double hz;
    } cases[] = {
        {"A", 44100, 69, {}, 220.0},
        {"A at 96 kHz", 96000, 69, {}, 220.0},
        {"octave up", 44100, 81, {}, 440.0},
        {"Pitch -12", 44100, 69, {{5, 0.0f}}, 110.0},
        {"Sub -2", 44100, 81, {{14, 0.5f}}, 110.0},
        {"slave an octave up, no sync", 44100, 69, {{16, 1.0f / 3.0f}}, 440.0},
        {"sync below 0.5 does not sync", 44100, 69, {{16, 1.0f / 3.0f}, {18, 0.3f}}, 440.0},
    };
    for (const auto& c : cases) {
        // A new rig for each case keeps one case's parameters from leaking into the next.
        Rig<SimpleAnalogOsc> rig(c.rate);
        for (const auto& p : c.parameters) rig.module->setParameter(p.first, p.second);
        rig.play(c.note);
        // The first tenth of a second is thrown away, so that the start of the note does not
        // disturb the count of zero crossings in the full second that follows.
        rig.render(static_cast<std::size_t>(c.rate / 10));
        const auto out = rig.render(static_cast<std::size_t>(c.rate));
        EXPECT_NEAR(zeroCrossingFrequency(out.left, c.rate), c.hz, c.hz * 2e-3) << c.what;
    }
}

TEST_F(SimpleAnalogOscTest, HardSyncLocksThePeriodToTheMaster) {
    // At 56320 Hz note 69's master increment is exactly 1/128: a period of
    // 256 samples without rounding drift.
    auto render = [](float slavePitch, float sync) {
        Rig<SimpleAnalogOsc> rig(56320.0f);
        rig.module->setParameter(16, slavePitch);
        rig.module->setParameter(18, sync);
        auto& v = rig.play(69);
        // The phase covers 2 units per cycle, so 220 Hz at this rate is 2 * 220 / 56320 = 1/128. A
        // power of two adds up exactly in a float, which lets the tests below compare samples 256
        // apart with a tight limit.
        EXPECT_EQ(v.getMasterIncrement(), 1.0f / 128.0f);
        rig.render(28160);
        return rig.render(28160).left;
    };
    // These values give slave ratios of about 1.26, 2.16, 2.83 and 5.62. None is a whole number,
    // so a slave left alone would not repeat after 256 samples and only the sync can make it do
    // so.
    for (float slavePitch : {0.11f, 0.37f, 0.5f, 0.83f}) {
        const auto synced = render(slavePitch, 1.0f);
        EXPECT_LT(periodicityError(synced, 256), 1e-3f) << slavePitch;
        // Silence would pass the periodicity check too.
        EXPECT_GT(rms(synced), 0.1) << slavePitch;
        EXPECT_NEAR(dominantFrequency(synced, 56320.0) / 220.0, std::round(dominantFrequency(synced, 56320.0) / 220.0),
                    0.01)
            << slavePitch;  // every partial on the master's harmonics

        // The counterpart: the same settings without sync must miss the 256-sample period clearly,
        // which shows that the check can fail.
        const auto free = render(slavePitch, 0.0f);
        EXPECT_GT(periodicityError(free, 256), 0.1f) << slavePitch;
    }
    // A slave at the master's pitch is the same wave, synced or not.
    EXPECT_LT(periodicityError(render(0.0f, 1.0f), 256), 1e-3f);
    EXPECT_LT(periodicityError(render(0.0f, 0.0f), 256), 1e-3f);
}

// Hard sync puts every partial on a harmonic of the master (220 Hz) and
// moves the strongest of them along with the slave's own pitch.
TEST_F(SimpleAnalogOscTest, SyncedSpectrumSitsOnTheMasterHarmonicsAndFollowsTheSlave) {
    const double rate = 56320.0;
    // Ratios halfway between whole numbers put the slave's own pitch as far as possible from the
    // master's harmonics. At 1.5 it is 330 Hz, 110 Hz from both 220 and 440, so a slave that
    // failed to restart would add energy between them.
    for (double ratio : {1.5, 2.5, 4.5, 6.5}) {
        for (bool hiq : {false, true}) {
            Rig<SimpleAnalogOsc> rig(static_cast<float>(rate));
            rig.module->getOscSettings().setState(json(hiq ? "{\"hiq\":true}" : "{}"));
            rig.module->setParameter(11, 0.8f);
            // The inverse of the Slave Pitch curve, ratio = 8^value: 1.5 needs about 0.195 and 6.5
            // about 0.9.
            rig.module->setParameter(16, static_cast<float>(std::log(ratio) / std::log(8.0)));
            rig.module->setParameter(18, 1.0f);
            rig.play(69);
            rig.render(28160);
            const auto out = rig.render(56320).left;
            const Spectrum s = spectrum(out, rate);
            // Energy near the master's harmonics against the energy between
            // them, up to 8 kHz.
            double on = 0.0, off = 0.0;
            // Starting at 100 Hz leaves out any offset near zero. A bin counts as on a harmonic
            // when it lies within 8 Hz of a multiple of 220 Hz, which leaves room for the width of
            // a spectral peak.
            for (std::size_t k = s.binOf(100.0); k < s.binOf(8000.0); ++k) {
                const double hz = s.frequencyOfBin(static_cast<double>(k));
                const double h = hz / 220.0;
                const double e = s.magnitude[k] * s.magnitude[k];
                (std::fabs(h - std::round(h)) * 220.0 < 8.0 ? on : off) += e;
            }
            // The energies are squared magnitudes, so this limit is 40 dB below the harmonics.
            EXPECT_LT(off, 1e-4 * on) << ratio << " hiq " << hiq;
            // The period stays the master's: its fundamental is there.
            EXPECT_GT(s.peakBetween(215, 225), 0.01 * s.peakBetween(100, 8000)) << ratio << " hiq " << hiq;
            // The strongest partial sits next to the slave's pitch.
            const double strongest = dominantFrequency(out, rate) / 220.0;
            // The strongest partial can only be a whole harmonic while the ratio ends in a half,
            // so the tolerance of 1 admits just the two neighbours: 2 or 3 for a ratio of 2.5.
            EXPECT_NEAR(strongest, ratio, 1.0) << ratio << " hiq " << hiq;
        }
    }
}

// The host changes the rate under voices built at another: pitch in Hz,
// DC blocker, brightness and the master and slave increments follow.
TEST_F(SimpleAnalogOscTest, ARateChangeReachesPlayingAndPooledVoices) {
    // Both rigs of each comparison must get identical settings, or the exact comparisons below
    // would mean nothing.
    auto configure = [](SimpleAnalogOsc& osc) {
        osc.setParameter(11, 0.7f);
        osc.setParameter(16, 0.3f);
        osc.setParameter(18, 1.0f);
    };
    for (float to : {48000.0f, 96000.0f}) {
        Rig<SimpleAnalogOsc> rig(44100.0f);
        configure(*rig.module);
        auto& playing = rig.play(69);
        rig.render(4410);
        // The note is still held here, so the voice has to take over the new rate while it sounds.
        rig.changeRate(to);
        Rig<SimpleAnalogOsc> reference(to);
        configure(*reference.module);
        const auto& built = reference.play(69);
        // Compared for exact equality with a voice that never knew another rate: values that were
        // merely scaled and picked up rounding on the way could fail.
        EXPECT_EQ(playing.getDcBlocker().R, built.getDcBlocker().R) << to;
        EXPECT_EQ(playing.getSlave().feedbackAmount, built.getSlave().feedbackAmount) << to;
        EXPECT_EQ(playing.getSlave().increment, built.getSlave().increment) << to;
        EXPECT_EQ(playing.getMasterIncrement(), built.getMasterIncrement()) << to;
        rig.render(static_cast<std::size_t>(to / 10));
        const auto out = rig.render(static_cast<std::size_t>(to));
        // With sync on, every partial must still be a multiple of 220 Hz. An increment left over
        // from 44100 would raise the master to about 239 Hz at 48000.
        EXPECT_NEAR(dominantFrequency(out.left, to) / 220.0, std::round(dominantFrequency(out.left, to) / 220.0), 0.01)
            << to;

        // Here the rate changes before any note has played, so the voice that answers was prepared
        // for the old rate. Random Phase is off by default, so both rigs start at the same phase
        // and the samples can be compared exactly.
        Rig<SimpleAnalogOsc> pooled(44100.0f);
        configure(*pooled.module);
        pooled.changeRate(to);
        pooled.play(64);
        Rig<SimpleAnalogOsc> fresh(to);
        configure(*fresh.module);
        fresh.play(64);
        EXPECT_EQ(pooled.render(4410).left, fresh.render(4410).left) << to;
    }
}

TEST_F(SimpleAnalogOscTest, SyncSwitchesAtOneHalf) {
    Rig<SimpleAnalogOsc> rig;
    auto& v = rig.play(60);
    // The values go back and forth over the threshold, with 0.49 and 0.5 right beside it, and are
    // applied to a voice that is already playing.
    for (const auto& c : {std::make_pair(0.3f, false), std::make_pair(0.5f, true), std::make_pair(0.49f, false),
                          std::make_pair(1.0f, true)}) {
        rig.module->setParameter(18, c.first);
        EXPECT_EQ(v.isSyncing(), c.second) << c.first;
    }
    // The master only moves while syncing.
    rig.module->setParameter(18, 0.0f);
    const float phase = v.getMasterPhase();
    rig.render(500);
    EXPECT_EQ(v.getMasterPhase(), phase);
    rig.module->setParameter(18, 1.0f);
    // 500 samples are about one and a half master periods of note 60 (130.8 Hz at 44100), so a
    // moving phase does not happen to land where it began.
    rig.render(500);
    EXPECT_NE(v.getMasterPhase(), phase);
}

TEST_F(SimpleAnalogOscTest, SlaveRatioAndCap) {
    Rig<SimpleAnalogOsc> rig;
    auto& v = rig.play(69);
    rig.module->setParameter(18, 1.0f);
    EXPECT_EQ(v.getSlave().increment, v.getMasterIncrement());  // Slave Pitch 0
    // At the top of its range the ratio is 8^1 = 8, and the change reaches the note already held.
    rig.module->setParameter(16, 1.0f);
    EXPECT_NEAR(v.getSlave().increment / v.getMasterIncrement(), 8.0f, 1e-5f);

    // Slave held at 0.5, the master not capped.
    rig.module->setParameter(7, 1.0f);
    auto& high = rig.play(127);
    EXPECT_EQ(high.getSlave().increment, 0.5f);
    // 0.5 / 8 is what the master would be if it were worked back from the capped slave. It has to
    // keep its own value, or the cap would change the pitch of the synced sound.
    EXPECT_GT(high.getMasterIncrement(), 0.5f / 8.0f);
    // An increment times half the rate is a frequency in Hz. Parameter 7 at its top multiplies the
    // default by 16, so the master runs near 100 kHz, an increment of about 4.55: more than two
    // whole cycles per sample, and the output must still be finite.
    EXPECT_NEAR(high.getMasterIncrement() * 44100.0f / 2.0f, 12543.85f * 16.0f / 2.0f, 10.0f);
    EXPECT_TRUE(allFinite(rig.render(4410).left));

    // Bend and the other ratios move master and slave together.
    auto& bent = rig.play(57);
    const float master = bent.getMasterIncrement();
    // The argument is a frequency ratio, not semitones. Parameters 7 and 16 are still at 1, so the
    // master starts near 0.08 and the slave would reach 8 * 2 * 0.08, about 1.28, which the cap
    // brings to 0.5.
    bent.bendChanged(2.0f);
    EXPECT_FLOAT_EQ(bent.getMasterIncrement(), 2.0f * master);
    EXPECT_FLOAT_EQ(bent.getSlave().increment, std::min(16.0f * master, 0.5f));
}

TEST_F(SimpleAnalogOscTest, StartPhasesAndRandomPhase) {
    Rig<SimpleAnalogOsc> rig;
    rig.module->setParameter(18, 1.0f);
    rig.module->setParameter(16, 0.5f);
    auto& v = rig.play(60);
    // Lets both phases run on before the note is cut, so that the next note would show any that
    // were carried over instead of reset.
    rig.render(333);
    rig.module->shutup(false);
    rig.render(1);

    // With Random Phase off a note must not draw from the shared generator at all, hence the seed
    // is compared before and after.
    std::uint32_t seed = RandomGenerator::randseed.load();
    auto& again = rig.play(60);
    EXPECT_EQ(again.getSlave().phase, 0.0f);
    EXPECT_EQ(again.getSlave().y, 0.0f);
    EXPECT_EQ(again.getMasterPhase(), 0.0f);
    EXPECT_EQ(RandomGenerator::randseed.load(), seed);
    (void)v;

    rig.module->setParameter(15, 1.0f);
    seed = RandomGenerator::randseed.load();
    // Repeats one step of the generator by hand; the unsigned product wraps at 32 bits as
    // intended. The upper 16 bits then map to a phase from -1 up to just below 1: 0 gives -1,
    // 32768 gives 0 and 65535 gives 0.99997.
    const std::uint32_t next = seed * 1664525u + 1013904223u;
    const float expected = (static_cast<float>(next >> 16) - 32768.0f) / 32768.0f;
    auto& random = rig.play(64);
    EXPECT_EQ(random.getSlave().phase, expected);
    // Slave and master share the one number drawn, so they start together even at a random phase.
    EXPECT_EQ(random.getMasterPhase(), expected);
    EXPECT_EQ(RandomGenerator::randseed.load(), next);  // one step per note
}

TEST_F(SimpleAnalogOscTest, NoNaNsOrSubnormalsAtTheExtremes) {
    for (float x : {0.0f, 1.0f}) {
        for (bool hiq : {false, true}) {
            for (unsigned char note : {0, 127}) {
                Rig<SimpleAnalogOsc> rig(48000);
                rig.module->getOscSettings().setState(json(hiq ? "{\"hiq\":true}" : "{}"));
                for (int i = 11; i < 20; ++i) rig.module->setParameter(i, x);
                rig.module->setParameter(7, x);
                // Must come after the loop, which has just set this parameter to x: the pass with
                // x = 0 would otherwise run without sync.
                rig.module->setParameter(18, 1.0f);
                rig.module->setParameter(3, 1.0f);
                rig.play(note);
                const auto out = rig.render(24000);
                EXPECT_TRUE(allFinite(out.left)) << x << hiq << int(note);
                // Subnormal numbers are far slower to compute on many processors, which can cost
                // an audio thread its deadline.
                EXPECT_FALSE(hasSubnormal(out.left)) << x << hiq << int(note);
                // The 20 Hz high-pass lets a very low square-like wave overshoot a little.
                EXPECT_LE(peak(out.left), 2.0f) << x << hiq << int(note);
            }
        }
    }
}

TEST_F(SimpleAnalogOscTest, SettingsAndStateRoundTrip) {
    Rig<SimpleAnalogOsc> a(44100, "a");
    SimpleAnalogOsc& osc = *a.module;
    picojson::value settings;
    osc.getOscSettings().getState(settings);
    // The whole text is compared, so a new key, a changed default or another number format shows
    // up here.
    EXPECT_EQ(Corvane::Json::serialize(settings),
              "{\n\t\"gainBoost\":0.00000000,\n\t\"hiq\":false,\n\t\"maxPortaTime\":400.00000000,\n\t\"pitchRange\":48,"
              "\n\t\"skipRenderingIfZeroLevel\":false,\n\t\"transposeRange\":12\n}");
    EXPECT_TRUE(osc.getOscSettings().setState(json("{\"hiq\":true}")));
    EXPECT_TRUE(osc.useHiQuality());
    // This state does not mention hiq, and hiq ends up off although the call before had turned it
    // on.
    EXPECT_TRUE(osc.getOscSettings().setState(json("{\"legacyDetuning\":true}")));
    EXPECT_FALSE(osc.useHiQuality());
    // Both values differ from the defaults, false and 48, so finding them in the second rig proves
    // that the state carried them.
    osc.getOscSettings().setState(json("{\"hiq\":true,\"pitchRange\":12}"));

    // Random Phase, the fifth value, stays 0 on purpose of the last check: with a random start the
    // two renders could not be equal.
    const float values[] = {0.7f, 0.3f, 0.2f, 0.0f, 0.0f, 0.45f, 0.5f, 1.0f, 0.1f};
    for (int i = 11; i < 20; ++i) osc.setParameter(i, values[i - 11]);
    const std::string text = osc.getState();

    Rig<SimpleAnalogOsc> b(44100, "b");
    ASSERT_TRUE(b.module->setState(text));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(b.module->getParameter(i), osc.getParameter(i)) << i;
    EXPECT_TRUE(b.module->useHiQuality());
    EXPECT_EQ(b.module->getOscSettings().pitchRange, 12);
    // Saving what was loaded must give the same text, so repeated saving and loading does not
    // drift.
    EXPECT_EQ(b.module->getState(), text);
    a.play(50);
    b.play(50);
    // Identical samples also cover whatever the getters above do not show.
    EXPECT_EQ(a.render(4410).left, b.render(4410).left);
}

TEST_F(SimpleAnalogOscTest, PreviewShowsTheSyncedSlave) {
    Rig<SimpleAnalogOsc> rig;
    SimpleAnalogOsc& osc = *rig.module;
    EXPECT_EQ(osc.getNumWaveforms(), 1);
    EXPECT_EQ(osc.getWaveformName(0), osc.getProgramName());
    // The caller owns the provider. The second argument is the number of samples and the third the
    // number of cycles drawn; zero samples give an empty provider, while a negative count throws.
    std::unique_ptr<Corvane::SampleProvider> empty(osc.getWaveformProvider(0, 0, 1));
    EXPECT_EQ(empty->getNumberOfSamples(), 0u);
    EXPECT_THROW(osc.getWaveformProvider(0, -5, 1), std::length_error);

    // Asks for a new provider on each call, so that every picture reflects the parameters set just
    // before it.
    auto values = [&] {
        std::unique_ptr<Corvane::SampleProvider> p(osc.getWaveformProvider(0, 1024, 8));
        EXPECT_THROW(p->getSample(1024), std::out_of_range);
        std::vector<float> v;
        for (unsigned long i = 0; i < p->getNumberOfSamples(); ++i) v.push_back(p->getSample(i));
        return v;
    };
    const auto free = values();
    ASSERT_EQ(free.size(), 1024u);
    EXPECT_TRUE(allFinite(free));
    // Taking 1024 samples as one second turns the 8 cycles into 8 Hz.
    EXPECT_NEAR(zeroCrossingFrequency(free, 1024.0), 8.0, 0.2);

    // Synced to a master an octave and a half below: the slave restarts
    // every master period.
    osc.setParameter(16, 0.5f);
    osc.setParameter(18, 1.0f);
    const auto synced = values();
    EXPECT_TRUE(allFinite(synced));
    EXPECT_NE(synced, free);
    osc.setParameter(18, 0.3f);  // shown "ON", not syncing
    // Slave Pitch is still 0.5 here but was 0 when the first picture was taken, so the preview
    // without sync does not depend on it.
    EXPECT_EQ(values(), free);
}
