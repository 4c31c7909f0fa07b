// The measuring tools themselves must be right before anything is judged with them.
#include "support/AudioAnalysis.h"
#include "support/TempDir.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>

#include <cmath>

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
