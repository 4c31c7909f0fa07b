// The measuring tools themselves must be right before anything is judged with them.
#include "support/AudioAnalysis.h"
#include "support/TempDir.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

using namespace TestSupport;

namespace {
std::vector<float> sine(double hz, double rate, size_t n, float amp = 0.5f) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = amp * float(std::sin(2 * M_PI * hz * double(i) / rate));
    return x;
}
}  // namespace

TEST(TestSupport, PitchLevelAndOnsets) {
    auto x = sine(440.0, 48000, 48000);
    EXPECT_NEAR(zeroCrossingFrequency(x, 48000), 440.0, 0.1);
    EXPECT_NEAR(dominantFrequency(x, 48000), 440.0, 0.5);
    EXPECT_NEAR(rms(x), 0.5 / std::sqrt(2.0), 1e-3);
    EXPECT_NEAR(peak(x), 0.5f, 1e-3);
    std::vector<float> y(1000, 0.f);
    y[300] = 0.2f;
    y[700] = -0.3f;
    EXPECT_EQ(firstAbove(y, 0.1f), 300u);
    EXPECT_EQ(lastAbove(y, 0.1f), 700u);
    EXPECT_EQ(firstAbove(std::vector<float>(10, 0.f), 0.1f), npos);
    auto s = spectrum(x, 48000);
    EXPECT_NEAR(s.peakBetween(430, 450), 0.5, 0.05);
    EXPECT_LT(s.peakBetween(1000, 20000), 0.01);
}

// The true peak lies between the samples: a sine at a quarter of the rate
// sampled 45 degrees off its crests reads 3 dB under its amplitude, sample
// by sample, and its true peak is its amplitude; so at other frequencies up
// to 18 kHz, within 0.1 dB.
TEST(TestSupport, TruePeakFindsTheCrestsBetweenTheSamples) {
    const struct { double hz, phase; } cases[] = {{12000.0, M_PI / 4}, {11000.0, 0.3}, {1000.0, 0.0}, {18000.0, 1.0}};
    for (const auto& c : cases) {
        // Faded in and out over 10 ms: a sound starts from silence.
        std::vector<float> x(4800);
        for (size_t i = 0; i < x.size(); ++i) {
            const double fade = std::min({1.0, double(i) / 480.0, double(x.size() - 1 - i) / 480.0});
            x[i] = float(0.5 * std::sin(M_PI / 2 * fade) * std::sin(2 * M_PI * c.hz * double(i) / 48000 + c.phase));
        }
        EXPECT_NEAR(truePeak(x), 0.5f, 0.5f * 0.012f) << c.hz << " Hz";  // 0.1 dB
        EXPECT_GE(truePeak(x), peak(x)) << c.hz << " Hz";
        if (c.hz == 12000.0) {
            EXPECT_NEAR(peak(x), 0.5f / std::sqrt(2.0f), 1e-3f) << "the samples miss the crests";
        }
    }
}

// The loudness meter reads as the broadcast standard's test signals
// prescribe (their passages shortened fivefold), at both common rates: a
// 1 kHz tone at -23 dBFS on both channels reads -23 LUFS, and still does
// with quieter passages around it, which the gates leave out (their plain
// mean would read 1.2 and 2.1 LU lower); a full-scale 997 Hz tone on one
// channel reads -3.01. The K-weighting lifts the treble by about 4 dB and
// takes the deep bass down.
TEST(TestSupport, LoudnessReadsTheStandardsTestSignals) {
    for (const double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        // Stereo 1 kHz passages of (seconds, dBFS), one after another.
        auto passages = [rate](std::vector<std::pair<double, double>> parts, double hz = 1000.0) {
            std::vector<float> x;
            for (const auto& [seconds, db] : parts) {
                const std::vector<float> part =
                    sine(hz, rate, size_t(seconds * rate), float(std::pow(10.0, db / 20.0)));
                x.insert(x.end(), part.begin(), part.end());
            }
            return x;
        };
        const std::vector<float> steady = passages({{4, -23}});
        EXPECT_NEAR(integratedLoudness(steady, steady, rate), -23.0, 0.1);
        const std::vector<float> quietAround = passages({{2, -36}, {12, -23}, {2, -36}});
        EXPECT_NEAR(integratedLoudness(quietAround, quietAround, rate), -23.0, 0.1);
        const std::vector<float> silentAround = passages({{2, -72}, {2, -36}, {12, -23}, {2, -36}, {2, -72}});
        EXPECT_NEAR(integratedLoudness(silentAround, silentAround, rate), -23.0, 0.1);
        const std::vector<float> full = sine(997.0, rate, size_t(2 * rate), 1.0f);
        EXPECT_NEAR(integratedLoudness(full, std::vector<float>(full.size(), 0.0f), rate), -3.01, 0.05);
        const std::vector<float> treble = passages({{2, -23}}, 10000.0), bass = passages({{2, -23}}, 20.0);
        EXPECT_NEAR(integratedLoudness(treble, treble, rate) + 23.0, 3.3, 0.4) << "the shelf";
        EXPECT_NEAR(integratedLoudness(bass, bass, rate) + 23.0, -14.0, 1.0) << "the high pass";
        const std::vector<float> silence(size_t(rate), 0.0f), brief = passages({{0.3, -10}});
        EXPECT_EQ(integratedLoudness(silence, silence, rate), kSilentLoudness);
        EXPECT_EQ(integratedLoudness(brief, brief, rate), kSilentLoudness) << "shorter than a block";
    }
}

TEST(TestSupport, ImpulseResponseAndNumberHygiene) {
    std::vector<float> delta(64, 0.f);
    delta[0] = 1.f;
    EXPECT_NEAR(responseDbAt(delta, 48000, 1000), 0.0, 1e-9);
    std::vector<float> bad = {0.f, NAN};
    EXPECT_FALSE(allFinite(bad));
    std::vector<float> tiny = {1e-40f};
    EXPECT_TRUE(hasSubnormal(tiny));
    EXPECT_FALSE(hasSubnormal(std::vector<float>{1e-30f, 0.f}));
}

TEST(TestSupport, WavRoundTrip) {
    TempDir dir;
    Wav w;
    w.sampleRate = 44100;
    w.channels = 2;
    w.interleaved = {0.f, 0.5f, -0.25f, 1.f};
    writeWav(dir.file("a.wav"), w);
    Wav r = readWav(dir.file("a.wav"));
    EXPECT_EQ(r.sampleRate, 44100);
    EXPECT_EQ(r.channels, 2);
    EXPECT_EQ(r.interleaved, w.interleaved);
    EXPECT_EQ(r.channel(1), (std::vector<float>{0.5f, 1.f}));
    EXPECT_THROW(readWav(dir.file("missing.wav")), std::runtime_error);
}
