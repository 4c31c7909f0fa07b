// The state-variable filters: parameter table and displays, settings, the
// five modes measured on white noise, internal clipping, the dezippers
// (cutoff glide, mode crossfade, settled start) and the processing rate.

#include "src/products/vykEngine/filters/VykSvf.h"

#include "FilterFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>

using namespace FilterTest;
using Vyk::Filter::VykSvf;
using Vyk::Filter::VykSvf12;
using Vyk::Filter::VykSvf24;

namespace {

using Svf12Voice = VykSvf::Voice<Corvane::Dsp::CytomicMixSVF<float>>;
using Svf24Voice = VykSvf::Voice<Corvane::Dsp::CytomicMixSVF24<float>>;

const Corvane::Dsp::CytomicMixSVF<float>& stageOf(const VykSvf12& m, std::size_t voice = 0) {
    return static_cast<const Svf12Voice*>(m.getVoiceManager()->getPlayingVoice(voice))->getBlock();
}

const Corvane::Dsp::CytomicMixSVF<float>& stageOf(const VykSvf24& m, std::size_t voice = 0) {
    return static_cast<const Svf24Voice*>(m.getVoiceManager()->getPlayingVoice(voice))->getBlock().first;
}

class Svf : public FilterTest::Fixture {
protected:
    // A settled level-1 filter.
    template <class M>
    std::unique_ptr<M> filter(float cutoff, float rez, float mode) {
        auto m = make<M>();
        m->setParameter(Vyk::Filter::kCutoffParameter, cutoff);
        m->setParameter(Vyk::Filter::kRezParameter, rez);
        m->setParameter(VykSvf::kModeParameter, mode);
        render(*m, std::vector<float>(16384, 0.0f));
        return m;
    }
    void silence(Vyk::VykEffect& m, std::size_t frames) { render(m, std::vector<float>(frames, 0.0f)); }
    // A resonant low-pass with `voices` voices playing (keys 60, 64, ...), run
    // for a while; with `glide` the first voice glides to a new cutoff that
    // the later ones start settled on.
    void startVoices(VykSvf12& m, int voices, float wet, bool clip, bool glide) {
        m.setParameter(Vyk::Filter::kCutoffParameter, 0.55f);
        m.setParameter(Vyk::Filter::kRezParameter, 0.9f);
        m.setParameter(VykSvf::kModeParameter, 0.0f);
        m.setParameter(Vyk::VykEffect::kDryWetParameter, wet);
        m.svfSettings().internalClipping = clip;
        m.noteOn(0, 60, 100);
        if (glide) {
            silence(m, 512);
            m.setParameter(Vyk::Filter::kCutoffParameter, 0.3f);
        }
        for (int v = 1; v < voices; ++v) m.noteOn(0, static_cast<unsigned char>(60 + 4 * v), 100);
        silence(m, 512);
    }
};

TEST_F(Svf, ParameterTable) {
    auto svf12 = make<VykSvf12>();
    auto svf24 = make<VykSvf24>();
    for (VykSvf* m : {static_cast<VykSvf*>(svf12.get()), static_cast<VykSvf*>(svf24.get())}) {
        ASSERT_EQ(m->getNumParameters(), 8);
        const char* names[] = {"Bypass", "Tempo sync", "Unused", "Dry/Wet", "unused", "Cutoff", "Rez", ""};
        const float defaults[] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.5f, 0.0f};
        for (int i = 0; i < 8; ++i) {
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
            {0, 1.0f, "OFF"},      {0, 0.0f, "ON"},       {0, 0.5f, "ON"},        {1, 0.0f, "OFF"},
            {1, 0.3f, "ON"},       {2, 0.5f, "50"},       {3, 1.0f, "100"},       {4, 0.257f, "26"},
            {5, 0.0f, "14.31 Hz"}, {5, 0.5f, "2.22 kHz"}, {5, 1.0f, "21.95 kHz"}, {6, 0.5f, "50"},
            {7, 0.0f, "LowPass"},  {7, 0.2f, "LowPass"},  {7, 0.25f, "HiPass"},   {7, 0.74f, "BandPass"},
            {7, 0.75f, "Notch"},   {7, 0.99f, "Notch"},   {7, 1.0f, "Peak"},
        };
        for (const auto& d : displays)
            EXPECT_EQ(m->getParameterDisplay(d.index, d.value), d.text) << d.index << " " << d.value;
    }
}

TEST_F(Svf, Mappings) {
    EXPECT_NEAR(VykSvf::cutoffFrequency(0.0f), 14.31, 0.01);
    EXPECT_NEAR(VykSvf::cutoffFrequency(0.5f), 2217.56, 0.05);
    EXPECT_NEAR(VykSvf::cutoffFrequency(1.0f), 21951.74, 0.5);
    EXPECT_NEAR(VykSvf::resonance(0.0f), 0.0599, 1e-4);
    EXPECT_NEAR(VykSvf::resonance(0.5f), 0.7090, 1e-4);
    EXPECT_NEAR(VykSvf::resonance(1.0f), 0.999, 1e-6);
    EXPECT_LT(VykSvf::resonance(1.0f), 1.0f);
}

TEST_F(Svf, SettingsState) {
    VykSvf::VykSvfSettings s;
    picojson::value state = Corvane::Json::emptyObject();
    Corvane::Json::set(state, "other", std::string("kept"));
    s.cutoffDezipperTime = 3.5f;
    s.internalClipping = false;
    s.getState(state);
    ASSERT_NE(Corvane::Json::find(state, "other"), nullptr);
    EXPECT_EQ(Corvane::Json::find(state, "other")->get<std::string>(), "kept");
    VykSvf::VykSvfSettings back;
    ASSERT_TRUE(back.setState(state));
    EXPECT_EQ(back.cutoffDezipperTime, 3.5f);
    EXPECT_EQ(back.rezDezipperTime, 20.0f);
    EXPECT_EQ(back.modeDezipperTime, 100.0f);
    EXPECT_FALSE(back.internalClipping);

    const struct {
        const char* text;
        float cutoff, rez, mode;
        bool clipping;
    } cases[] = {
        {R"({"modeDezipperTime": 5.0})", 20.0f, 20.0f, 5.0f, true},
        {R"({"cutoffDezipperTime": 7, "internalClipping": 0})", 7.0f, 20.0f, 100.0f, false},
        {R"({"rezDezipperTime": 3e1, "internalClipping": 1.0})", 20.0f, 30.0f, 100.0f, true},
        {R"({})", 20.0f, 20.0f, 100.0f, true},
    };
    for (const auto& c : cases) {
        VykSvf::VykSvfSettings t;
        t.cutoffDezipperTime = t.rezDezipperTime = t.modeDezipperTime = 1.0f;
        t.internalClipping = false;
        picojson::value v;
        std::string error;
        ASSERT_TRUE(Corvane::Json::parse(v, c.text, error)) << c.text;
        ASSERT_TRUE(t.setState(v)) << c.text;
        EXPECT_EQ(t.cutoffDezipperTime, c.cutoff) << c.text;
        EXPECT_EQ(t.rezDezipperTime, c.rez) << c.text;
        EXPECT_EQ(t.modeDezipperTime, c.mode) << c.text;
        EXPECT_EQ(t.internalClipping, c.clipping) << c.text;
    }

    // A time that is no number: refused, nothing changes.
    VykSvf::VykSvfSettings f;
    f.modeDezipperTime = 9.0f;
    picojson::value fast;
    std::string error;
    ASSERT_TRUE(Corvane::Json::parse(fast, R"({"rezDezipperTime": "fast"})", error));
    EXPECT_THROW(f.setState(fast), Corvane::Json::OutOfRange);
    EXPECT_EQ(f.modeDezipperTime, 9.0f);

    // Not an object: refused, nothing changes.
    VykSvf::VykSvfSettings u;
    u.modeDezipperTime = 9.0f;
    EXPECT_FALSE(u.setState(picojson::value(2.0)));
    EXPECT_EQ(u.modeDezipperTime, 9.0f);
    u.reset();
    EXPECT_EQ(u.modeDezipperTime, 100.0f);
}

TEST_F(Svf, SettingsTravelWithTheModuleState) {
    auto m = make<VykSvf24>();
    m->svfSettings().rezDezipperTime = 2.0f;
    m->svfSettings().internalClipping = false;
    picojson::value state;
    m->getProgramState(state, false);

    auto other = make<VykSvf24>();
    ASSERT_TRUE(other->setProgramState(state, false));
    EXPECT_EQ(other->getRezDezipperSmoothingTime(), 2.0f);
    EXPECT_FALSE(other->internalClippingEnabled());
    EXPECT_EQ(other->getCutoffDezipperSmoothingTime(), 20.0f);

    // A state without settings restores the defaults.
    picojson::value bare = Corvane::Json::emptyObject();
    ASSERT_TRUE(other->setProgramState(bare, false));
    EXPECT_EQ(other->getRezDezipperSmoothingTime(), 20.0f);
    EXPECT_TRUE(other->internalClippingEnabled());
}

// Gain in dB of three bands around the corner, per mode, with the least
// resonance. The stage keeps half the fraction it is handed: the corner of
// "Cutoff" 0.5 (shown as 2.22 kHz) is at 1.11 kHz.
TEST_F(Svf, ModesShapeTheSpectrum) {
    const double fc = VykSvf::cutoffFrequency(0.5f) / 2;
    const auto in = noise(16384 + 32768, 0.05f);
    const auto measured = TestSupport::slice(in, 16384, 32768);
    struct Bands {
        double low, mid, high;
    };
    auto bands = [&](VykSvf& m) {
        const auto out = TestSupport::slice(render(m, in).left, 16384, 32768);
        return Bands{gainDb(measured, out, kRate, fc / 16, fc / 8), gainDb(measured, out, kRate, fc * 0.9, fc * 1.1),
                     gainDb(measured, out, kRate, fc * 4, fc * 8)};
    };
    for (int poles : {2, 4}) {
        auto make = [&](float mode) -> std::unique_ptr<VykSvf> {
            if (poles == 2) return filter<VykSvf12>(0.5f, 0.0f, mode);
            return filter<VykSvf24>(0.5f, 0.0f, mode);
        };
        const double drop = poles == 2 ? 18.0 : 36.0;
        const Bands lp = bands(*make(0.0f));
        EXPECT_GT(lp.low - lp.high, drop) << poles;
        const Bands hp = bands(*make(0.25f));
        EXPECT_GT(hp.high - hp.low, drop) << poles;
        const Bands bp = bands(*make(0.5f));
        EXPECT_GT(bp.mid - bp.low, drop / 2) << poles;
        EXPECT_GT(bp.mid - bp.high, drop / 3) << poles;
        const Bands notch = bands(*make(0.75f));
        EXPECT_GT(notch.low - notch.mid, 6.0) << poles;
        EXPECT_GT(notch.high - notch.mid, 6.0) << poles;
        EXPECT_NEAR(notch.low, notch.high, 3.0) << poles;
        // Peak: high pass minus low pass, flat far from the cutoff like the
        // notch, but not cut at it.
        const Bands peak = bands(*make(1.0f));
        EXPECT_NEAR(peak.low, peak.high, 3.0) << poles;
        EXPECT_GT(peak.mid, notch.mid + 6.0) << poles;
    }
}

// Each mode measured at 48 kHz and, on the same voice, after the host turns
// 2x oversampling on: the same bands in Hz keep their gains.
TEST_F(Svf, ModesKeepTheirResponseAtTwiceTheRate) {
    const double fc = VykSvf::cutoffFrequency(0.5f) / 2;
    auto bands = [&](VykSvf& m, double rate) {
        const auto in = noise(16384 + 32768, 0.05f);
        const auto measured = TestSupport::slice(in, 16384, 32768);
        const auto out = TestSupport::slice(render(m, in).left, 16384, 32768);
        return std::vector<double>{gainDb(measured, out, rate, fc / 16, fc / 8),
                                   gainDb(measured, out, rate, fc * 0.9, fc * 1.1),
                                   gainDb(measured, out, rate, fc * 4, fc * 8)};
    };
    for (int poles : {2, 4}) {
        for (float mode : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
            changeRate(48000.0f, 1);
            std::unique_ptr<VykSvf> m;
            if (poles == 2)
                m = filter<VykSvf12>(0.5f, 0.0f, mode);
            else
                m = filter<VykSvf24>(0.5f, 0.0f, mode);
            const auto at1x = bands(*m, 48000.0);
            changeRate(48000.0f, 2);
            const auto at2x = bands(*m, 96000.0);
            for (std::size_t b = 0; b < 3; ++b) {
                // The notch's own depth is too sharp to compare; it stays a
                // notch.
                if (mode == 0.75f && b == 1) {
                    EXPECT_LT(at2x[1], std::min(at2x[0], at2x[2]) - 6.0) << poles;
                    continue;
                }
                // Deep in a stop band the two rates' warping differs a little.
                const double tolerance = at1x[b] > -20.0 ? 1.0 : 2.5;
                EXPECT_NEAR(at2x[b], at1x[b], tolerance) << poles << " mode " << mode << " band " << b;
            }
        }
    }
}

TEST_F(Svf, ModeExtremesStayFinite) {
    for (float mode : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f})
        for (float cutoff : {0.0f, 1.0f}) {
            auto m = filter<VykSvf24>(cutoff, 1.0f, mode);
            m->svfSettings().internalClipping = false;
            m->settingsClosed();
            const Stereo out = render(*m, square(24000, 97.0, kRate, 1.0f));
            EXPECT_TRUE(TestSupport::allFinite(out.left)) << mode << " " << cutoff;
            EXPECT_FALSE(TestSupport::hasSubnormal(out.left)) << mode << " " << cutoff;
        }
}

TEST_F(Svf, InternalClippingBoundsTheOutput) {
    // A full-scale square whose fundamental sits on the resonance, at 1x and
    // at 2x oversampling.
    for (int oversampling : {1, 2}) {
        changeRate(kRate, oversampling);
        const double rate = kRate * oversampling;
        const auto loud = square(24000 * oversampling, VykSvf::cutoffFrequency(0.45f) / 2, rate, 1.0f);
        for (int poles : {2, 4}) {
            auto run = [&](bool clipping) {
                std::unique_ptr<VykSvf> m;
                if (poles == 2)
                    m = filter<VykSvf12>(0.45f, 1.0f, 0.0f);
                else
                    m = filter<VykSvf24>(0.45f, 1.0f, 0.0f);
                m->svfSettings().internalClipping = clipping;
                return render(*m, loud);
            };
            const Stereo clipped = run(true);
            // in + (y - in) may round one step above y.
            EXPECT_LE(TestSupport::peak(clipped.left), 1.0f + 1e-6f) << poles << " x" << oversampling;
            EXPECT_LE(TestSupport::peak(clipped.right), 1.0f + 1e-6f) << poles << " x" << oversampling;
            EXPECT_GT(TestSupport::peak(run(false).left), 1.5f) << poles << " x" << oversampling;
        }
    }
}

TEST_F(Svf, CutoffGlidesOverTheDezipperTime) {
    auto m = filter<VykSvf12>(0.2f, 0.5f, 0.0f);
    const float target = VykSvf::cutoffFrequency(0.8f) / kRate * 0.5f;
    m->setParameter(Vyk::Filter::kCutoffParameter, 0.8f);
    silence(*m, 1);
    EXPECT_LT(stageOf(*m).cutoff, target * 0.5f);
    silence(*m, 480);  // 10 ms of 20
    EXPECT_LT(stageOf(*m).cutoff, target);
    EXPECT_GT(stageOf(*m).cutoff, target * 0.5f);
    silence(*m, 4 * 960);
    EXPECT_EQ(stageOf(*m).cutoff, target);

    // Without smoothing the next sample has the new cutoff.
    m->svfSettings().cutoffDezipperTime = 0.0f;
    m->settingsClosed();
    m->setParameter(Vyk::Filter::kCutoffParameter, 0.3f);
    silence(*m, 1);
    EXPECT_EQ(stageOf(*m).cutoff, VykSvf::cutoffFrequency(0.3f) / kRate * 0.5f);
}

// Smoothing times a settings object may hold that have no sense (negative,
// vanishingly short, or so long that the pole rounds to 1 and the smoother
// would never move) bring the cutoff to its target at once, as a time of 0
// does.
// A time out of its range (negative, past ten seconds) is refused and the
// settings stay as they were; the shortest times still reach the target.
TEST_F(Svf, SenselessDezipperTimesAreRefusedAndTheShortestStillReachTheTarget) {
    for (const char* json : {"{\"cutoffDezipperTime\": -20}", "{\"cutoffDezipperTime\": 1.0e30}",
                             "{\"rezDezipperTime\": 10000.5}", "{\"modeDezipperTime\": -1.0e-30}"}) {
        auto m = filter<VykSvf12>(0.2f, 0.5f, 0.0f);
        picojson::value settings;
        std::string error;
        ASSERT_TRUE(Corvane::Json::parse(settings, json, error)) << error;
        m->svfSettings().cutoffDezipperTime = 7.0f;
        EXPECT_THROW(m->svfSettings().setState(settings), Corvane::Json::OutOfRange) << json;
        EXPECT_EQ(m->svfSettings().cutoffDezipperTime, 7.0f) << json;
    }
    const struct {
        const char* json;
        std::size_t frames;  // within which the target is reached
    } cases[] = {{"{\"cutoffDezipperTime\": 0}", 1},
                 {"{\"cutoffDezipperTime\": 1.0e-30}", 1},
                 {"{\"cutoffDezipperTime\": 5}", 1200}};
    for (const auto& c : cases) {
        auto m = filter<VykSvf12>(0.2f, 0.5f, 0.0f);
        picojson::value settings;
        std::string error;
        ASSERT_TRUE(Corvane::Json::parse(settings, c.json, error)) << error;
        ASSERT_TRUE(m->svfSettings().setState(settings));
        m->settingsClosed();
        m->setParameter(Vyk::Filter::kCutoffParameter, 0.8f);
        const Stereo out = render(*m, noise(c.frames, 0.5f));
        EXPECT_EQ(stageOf(*m).cutoff, VykSvf::cutoffFrequency(0.8f) / kRate * 0.5f) << c.json;
        EXPECT_TRUE(TestSupport::allFinite(out.left)) << c.json;
    }
}

TEST_F(Svf, ModeChangeCrossfadesAndANewVoiceStartsSettled) {
    auto m = make<VykSvf12>(Vyk::kPerVoiceLevel);
    m->noteOn(0, 60, 100);
    silence(*m, 2048);
    EXPECT_EQ(stageOf(*m).m0, 1.0f);
    m->setParameter(VykSvf::kModeParameter, 0.25f);  // low pass to high pass over 100 ms
    silence(*m, 2400);                               // 50 ms
    EXPECT_GT(stageOf(*m).m0, 0.0f);
    EXPECT_LT(stageOf(*m).m0, 1.0f);
    EXPECT_GT(stageOf(*m).m2, 0.0f);
    EXPECT_LT(stageOf(*m).m2, 1.0f);

    // A note started now: high pass from its first sample.
    m->noteOn(0, 64, 100);
    ASSERT_EQ(m->getVoiceManager()->getNumPlayingVoices(), 2);
    silence(*m, 1);
    const auto& fresh = stageOf(*m, 1);
    EXPECT_EQ(fresh.m0, 0.0f);
    EXPECT_EQ(fresh.m1, 0.0f);
    EXPECT_EQ(fresh.m2, 1.0f);
    EXPECT_EQ(fresh.cutoff, VykSvf::cutoffFrequency(0.5f) / kRate * 0.5f);

    silence(*m, 4 * 4800);
    EXPECT_EQ(stageOf(*m).m0, 0.0f);
    EXPECT_EQ(stageOf(*m).m2, 1.0f);
}

TEST_F(Svf, CutoffIsAFractionOfTheProcessingRate) {
    host.setSampleRate(44100.0f);
    auto m = filter<VykSvf24>(1.0f, 0.5f, 0.0f);
    EXPECT_NEAR(stageOf(*m).cutoff * 2.0f, 0.4978f, 1e-4f);
    EXPECT_EQ(m->getVoiceManager()->getPlayingVoice(0) != nullptr, true);

    host.setOversampling(2);
    auto twice = filter<VykSvf24>(1.0f, 0.5f, 0.0f);
    EXPECT_NEAR(stageOf(*twice).cutoff * 2.0f, 0.2489f, 1e-4f);
}

}  // namespace

// A layer renders its voices two at a time: two voices of a two-pole
// filter rendered in one pass sound as each rendered alone, and a settled
// voice as the stage's own one-channel steps give it. Stereo and mono
// voices in every pairing, with and without internal clipping, at a
// dry/wet share, a pair of which one voice still glides, and pairs whose
// cutoff and resonance a host draws (both voices moving: side by side).
TEST_F(Svf, TwoVoicesRenderedTogetherSoundAsEachAlone) {
    using Stage = Corvane::Dsp::CytomicMixSVF<float>;
    const struct {
        const char* name;
        bool mono[2];
        float wet;
        bool clip;
        bool glide;  // the first voice glides to a new cutoff, the second starts settled on it
        bool drawn;  // cutoff and resonance set again every chunk
    } cases[] = {
        {"stereo and stereo", {false, false}, 1.0f, false, false, false},
        {"mono and mono", {true, true}, 1.0f, false, false, false},
        {"mono and stereo", {true, false}, 0.4f, false, false, false},
        {"stereo and mono", {false, true}, 0.4f, true, false, false},
        {"stereo, clipped", {false, false}, 0.7f, true, false, false},
        {"one gliding", {false, false}, 1.0f, false, true, false},
        {"drawn, stereo and stereo", {false, false}, 1.0f, false, false, true},
        {"drawn, mono and stereo, clipped", {true, false}, 0.6f, true, false, true},
        {"drawn, mono and mono", {true, true}, 1.0f, false, false, true},
    };
    constexpr int kFrames = 4096, kChunk = 128;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto together = make<VykSvf12>(Vyk::kPerVoiceLevel);
        auto alone = make<VykSvf12>(Vyk::kPerVoiceLevel);
        Stage reference[2];
        std::vector<float> in[2][2], outTogether[2][2], outAlone[2][2];
        for (int v = 0; v < 2; ++v)
            for (int ch = 0; ch < 2; ++ch) {
                const std::uint32_t seed = 1000u + 17u * std::uint32_t(v) + (c.mono[v] ? 0u : std::uint32_t(ch));
                in[v][ch] = noise(kFrames, 0.8f, seed);
                outTogether[v][ch] = outAlone[v][ch] = in[v][ch];
            }
        for (VykSvf12* m : {together.get(), alone.get()}) {
            startVoices(*m, 2, c.wet, c.clip, c.glide);
            ASSERT_EQ(m->getVoiceManager()->getNumPlayingVoices(), 2);
        }
        auto voice = [](VykSvf12& m, int v) {
            return static_cast<Svf12Voice*>(m.getVoiceManager()->getPlayingVoice(v));
        };
        for (int v = 0; v < 2; ++v) {
            reference[v] = voice(*alone, v)->getBlock();
            reference[v].rightS1 = reference[v].leftS1;
            reference[v].rightS2 = reference[v].leftS2;
        }
        for (int at = 0; at < kFrames; at += kChunk) {
            if (c.drawn)
                for (VykSvf12* m : {together.get(), alone.get()}) {
                    const float x = float(at) / float(kFrames);
                    m->setParameter(Vyk::Filter::kCutoffParameter, 0.3f + 0.3f * x);
                    m->setParameter(Vyk::Filter::kRezParameter, 0.9f - 0.5f * x);
                    m->krateProcessing();
                }
            float* a[2] = {outTogether[0][0].data() + at, outTogether[0][1].data() + at};
            float* b[2] = {outTogether[1][0].data() + at, outTogether[1][1].data() + at};
            EXPECT_TRUE(voice(*together, 0)->renderMixTogether(*voice(*together, 1), a, b, kChunk));
            for (int v = 0; v < 2; ++v) {
                float* x[2] = {outAlone[v][0].data() + at, outAlone[v][1].data() + at};
                voice(*alone, v)->renderMix(x, x, 0, kChunk);
            }
        }
        for (int v = 0; v < 2; ++v)
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ(outTogether[v][ch], outAlone[v][ch]) << "voice " << v << ", channel " << ch;
        for (int v = 0; v < 2; ++v) {
            // While both move, side by side; alone, never.
            const auto beside = voice(*together, v)->getBlock().movingLaneFrames;
            if (c.drawn)
                EXPECT_GE(beside, unsigned(kFrames / 2)) << "voice " << v;
            else
                EXPECT_EQ(beside, 0u) << "voice " << v;
            EXPECT_EQ(voice(*alone, v)->getBlock().movingLaneFrames, 0u) << "voice " << v;
        }
        if (c.drawn) continue;
        for (int v = c.glide ? 1 : 0; v < 2; ++v) {
            // The stage's steps, one frame and channel at a time.
            double worst = 0.0;
            Stage& stage = reference[v];
            for (int i = 0; i < kFrames; ++i) {
                float left = in[v][0][std::size_t(i)], right = in[v][1][std::size_t(i)];
                if (c.mono[v]) {
                    const float y = stage.tickChannel(left, stage.leftS1, stage.leftS2, stage.n);
                    stage.n = -stage.n;
                    left = right = c.clip ? Stage::softClip(y) : y;
                } else if (c.clip) {
                    stage.stereoTick(left, right);
                } else {
                    stage.stereoTickLinear(left, right);
                }
                const float ys[2] = {left, right};
                for (int ch = 0; ch < 2; ++ch) {
                    const float x = in[v][ch][std::size_t(i)];
                    const float expected = x + c.wet * (ys[ch] - x);
                    worst = std::max(worst, double(std::fabs(expected - outAlone[v][ch][std::size_t(i)])));
                }
            }
            EXPECT_LT(worst, 1e-5) << "voice " << v;
        }
    }
}

// Where the host's blocks cut a render changes no sample: the filter runs
// sample by sample while its smoothers move and four channels at a time once
// they have settled (the two round differently), and it switches at a
// control tick, whichever piece the smoothers settle in.
TEST_F(Svf, AnyPiecesGiveTheSameSamplesToTheBit) {
    const struct {
        const char* name;
        bool mono;
        bool clip;
    } cases[] = {{"stereo", false, false}, {"mono", true, false}, {"stereo, clipped", false, true}};
    constexpr std::size_t kFrames = 24000;
    // New cutoffs: glides that settle within a piece.
    const std::size_t changes[] = {3001, 9377, 15000};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> left = noise(kFrames, 0.8f, 7);
        const std::vector<float> right = c.mono ? left : noise(kFrames, 0.8f, 8);
        // In pieces of 256 (seed 0) or of random sizes, cut where the cutoff
        // changes.
        auto renderInPieces = [&](unsigned seed) {
            auto m = filter<VykSvf12>(0.3f, 0.85f, 0.0f);
            m->svfSettings().internalClipping = c.clip;
            std::mt19937 random(seed);
            Stereo out{left, right};
            std::vector<float> inLeft = left, inRight = right;
            Corvane::MidiEventsSource none;
            std::size_t next = 0;
            for (std::size_t at = 0; at < kFrames;) {
                if (next < std::size(changes) && at == changes[next])
                    m->setParameter(Vyk::Filter::kCutoffParameter, next++ % 2 == 0 ? 0.7f : 0.25f);
                std::size_t n = seed == 0 ? 256 : std::uniform_int_distribution<std::size_t>(1, 700)(random);
                n = std::min(n, kFrames - at);
                if (next < std::size(changes)) n = std::min(n, changes[next] - at);
                float* in[2] = {inLeft.data() + at, inRight.data() + at};
                float* outs[2] = {out.left.data() + at, out.right.data() + at};
                m->processReplacing(none, in, outs, static_cast<int>(n));
                at += n;
            }
            return out;
        };
        const Stereo reference = renderInPieces(0);
        for (const unsigned seed : {1u, 2u, 3u}) {
            const Stereo x = renderInPieces(seed);
            EXPECT_EQ(x.left, reference.left) << "pieces of seed " << seed;
            EXPECT_EQ(x.right, reference.right) << "pieces of seed " << seed;
        }
    }
}

// A layer renders its voices four or eight at a time: four or eight voices
// of a two-pole filter rendered in one pass give, to the bit, what each
// gives alone: mono voices (a lane each), stereo ones (two pairs side by
// side), mixed, clipped, some of which one still glides (two by two), and
// voices whose cutoff and resonance a host draws every block (their
// smoothing a lane each, their left channels side by side and their right
// ones too; eight in 256-bit registers where AVX is, else as two fours), a
// mode change among them, and voices of which a
// host draws only the resonance or only the cutoff (the other smoothers
// still: what follows from them is worked out once a run).
TEST_F(Svf, VoicesRenderedTogetherGiveWhatEachGivesAlone) {
    enum Drawn { kNothing, kBoth, kRezOnly, kCutoffOnly };
    const struct {
        const char* name;
        const char* voices;  // a letter a voice: M mono, S stereo
        float wet;
        bool clip;
        bool glide;              // the first voice glides to a new cutoff, the others start settled on it
        Drawn drawn = kNothing;  // kBoth: cutoff and resonance drawn every block, the mode changed once
    } cases[] = {
        {"four mono", "MMMM", 1.0f, false, false},
        {"four mono, clipped, half wet", "MMMM", 0.5f, true, false},
        {"four stereo", "SSSS", 1.0f, false, false},
        {"mono and stereo", "MSMM", 0.4f, false, false},
        {"stereo, clipped", "SMSS", 0.7f, true, false},
        {"one gliding", "MMMM", 1.0f, false, true},
        {"four mono, drawn", "MMMM", 1.0f, false, false, kBoth},
        {"four mono, clipped, half wet, drawn", "MMMM", 0.5f, true, false, kBoth},
        {"four stereo, drawn", "SSSS", 1.0f, false, false, kBoth},
        {"mono and stereo, clipped, drawn", "SMMS", 0.7f, true, false, kBoth},
        {"four mono, resonance drawn", "MMMM", 1.0f, false, false, kRezOnly},
        {"four stereo, clipped, resonance drawn", "SSSS", 0.6f, true, false, kRezOnly},
        {"four mono, cutoff drawn", "MMMM", 0.8f, true, false, kCutoffOnly},
        {"mono and stereo, cutoff drawn", "MSSM", 1.0f, false, false, kCutoffOnly},
        {"eight mono", "MMMMMMMM", 1.0f, false, false},
        {"eight mono, one gliding", "MMMMMMMM", 0.6f, true, true},
        {"eight mono, drawn", "MMMMMMMM", 1.0f, false, false, kBoth},
        {"eight mono, clipped, half wet, drawn", "MMMMMMMM", 0.5f, true, false, kBoth},
        {"eight mono, resonance drawn", "MMMMMMMM", 0.9f, false, false, kRezOnly},
        {"eight mono, clipped, cutoff drawn", "MMMMMMMM", 1.0f, true, false, kCutoffOnly},
        {"seven mono and a stereo, drawn", "MMMMMMMS", 1.0f, false, false, kBoth},
        {"eight stereo, cutoff drawn", "SSSSSSSS", 0.8f, false, false, kCutoffOnly},
        {"eight stereo, clipped, drawn", "SSSSSSSS", 0.7f, true, false, kBoth},
        {"mono and stereo, eight, clipped, resonance drawn", "SMMSSMMS", 1.0f, true, false, kRezOnly},
    };
    // Chunks of 128 frames, and a last one of 61 (frames left over after
    // groups of four).
    constexpr int kMaxVoices = 8, kFrames = 4096 + 61, kChunk = 128;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int voices = static_cast<int>(std::strlen(c.voices));
        auto mono = [&](int v) { return c.voices[v] == 'M'; };
        auto together = make<VykSvf12>(Vyk::kPerVoiceLevel);
        auto alone = make<VykSvf12>(Vyk::kPerVoiceLevel);
        std::vector<float> outTogether[kMaxVoices][2], outAlone[kMaxVoices][2];
        for (int v = 0; v < voices; ++v)
            for (int ch = 0; ch < 2; ++ch) {
                const std::uint32_t seed = 2000u + 17u * std::uint32_t(v) + (mono(v) ? 0u : std::uint32_t(ch));
                outTogether[v][ch] = outAlone[v][ch] = noise(kFrames, 0.8f, seed);
            }
        for (VykSvf12* m : {together.get(), alone.get()}) {
            startVoices(*m, voices, c.wet, c.clip, c.glide);
            ASSERT_EQ(m->getVoiceManager()->getNumPlayingVoices(), voices);
        }
        auto voice = [](VykSvf12& m, int v) {
            return static_cast<Svf12Voice*>(m.getVoiceManager()->getPlayingVoice(v));
        };
        for (int at = 0; at < kFrames; at += kChunk) {
            const int n = std::min(kChunk, kFrames - at);
            if (c.drawn != kNothing)
                for (VykSvf12* m : {together.get(), alone.get()}) {
                    const float t = static_cast<float>(at) / kFrames;
                    if (c.drawn != kRezOnly)
                        m->setParameter(Vyk::Filter::kCutoffParameter, 0.5f + 0.3f * std::sin(6.0f * t));
                    if (c.drawn != kCutoffOnly)
                        m->setParameter(Vyk::Filter::kRezParameter, 0.6f + 0.3f * std::cos(5.0f * t));
                    if (c.drawn == kBoth && at == kChunk * (kFrames / kChunk / 2))
                        m->setParameter(VykSvf::kModeParameter, 0.3f);
                }
            float* channels[kMaxVoices][2];
            float** buffers[kMaxVoices];
            for (int v = 0; v < voices; ++v) {
                channels[v][0] = outTogether[v][0].data() + at;
                channels[v][1] = outTogether[v][1].data() + at;
                buffers[v] = channels[v];
            }
            Vyk::VykPlugin::VykVoice* others[kMaxVoices - 1];
            for (int v = 1; v < voices; ++v) others[v - 1] = voice(*together, v);
            if (voices == 4) {
                EXPECT_TRUE(voice(*together, 0)->renderMixFour(others, buffers, n));
            } else if (!voice(*together, 0)->renderMixEight(others, buffers, n)) {
                // Without AVX the layer renders eight as two fours.
                EXPECT_TRUE(voice(*together, 0)->renderMixFour(others, buffers, n));
                EXPECT_TRUE(voice(*together, 4)->renderMixFour(others + 4, buffers + 4, n));
            }
            for (int v = 0; v < voices; ++v) {
                float* x[2] = {outAlone[v][0].data() + at, outAlone[v][1].data() + at};
                voice(*alone, v)->renderMix(x, x, 0, n);
            }
        }
        for (int v = 0; v < voices; ++v)
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ(outTogether[v][ch], outAlone[v][ch]) << "voice " << v << ", channel " << ch;
        // The filter did filter: the output is not its input.
        EXPECT_NE(outAlone[1][0], noise(kFrames, 0.8f, 2017u));
        // A resonance drawn alone reuses the still cutoff's sines: worked
        // out once a block at most (and at the voice's start), never once a
        // sample, either way.
        if (c.drawn == kRezOnly)
            for (int v = 0; v < voices; ++v) {
                const std::uint64_t bound = kFrames / kChunk + 4;
                EXPECT_LE(voice(*together, v)->getBlock().sineWork, bound) << "voice " << v;
                EXPECT_LE(voice(*alone, v)->getBlock().sineWork, bound) << "voice " << v;
            }
        // Voices that move work each one's coefficients out once a frame,
        // for both of its channels (and once at most a block more), side by
        // side.
        if (c.drawn != kNothing) {
            for (int v = 0; v < voices; ++v) {
                EXPECT_LE(voice(*together, v)->getBlock().coefficientWork,
                          std::uint64_t(kFrames + kFrames / kChunk + 4))
                    << "voice " << v;
                EXPECT_GE(voice(*together, v)->getBlock().movingLaneFrames, std::uint64_t(kFrames / 2))
                    << "voice " << v;
            }
        }
    }
}

// The coefficients of moving settings worked out two frames to a register
// (AVX) are the stage's own, to the bit: cutoffs over their whole range and
// beyond it on both sides (not a number among them), resonances from none
// to past the point where all damping is gone.
TEST(SvfCoefficients, TheWideRoadGivesTheStagesOwn) {
    using Stage = Corvane::Dsp::CytomicMixSVF<float>;
    std::mt19937 random(61);
    std::uniform_real_distribution<float> share(-0.1f, 0.6f), rezOf(0.0f, 1.2f);
    const float edges[] = {0.0f, -0.0f, 1e-30f, 1e-7f, 0.25f, 0.5f, 0.50001f, -1.0f, std::nanf("")};
    int compared = 0;
    for (int round = 0; round < 5000; ++round) {
        float cutoff[4][4], rez[4][4], wide[4][6][4];
        for (int f = 0; f < 4; ++f)
            for (int v = 0; v < 4; ++v) {
                const int n = 16 * round + 4 * f + v;
                cutoff[f][v] = n < int(std::size(edges)) ? edges[n] : share(random);
                rez[f][v] = rezOf(random);
            }
        if (!Vyk::Filter::svfCoefficientsWide(cutoff, rez, wide)) GTEST_SKIP() << "no AVX on this processor";
        for (int f = 0; f < 4; ++f)
            for (int v = 0; v < 4; ++v) {
                Stage stage;
                stage.setCutoff(cutoff[f][v]);
                stage.setRez(rez[f][v]);
                const float own[6] = {stage.a0, stage.a1, stage.a2, stage.b0, stage.b1, stage.b2};
                for (int c = 0; c < 6; ++c) {
                    ASSERT_EQ(std::memcmp(&own[c], &wide[f][c][v], sizeof(float)), 0)
                        << "coefficient " << c << ", cutoff " << cutoff[f][v] << ", rez " << rez[f][v];
                    ++compared;
                }
            }
    }
    EXPECT_EQ(compared, 5000 * 16 * 6);
}
