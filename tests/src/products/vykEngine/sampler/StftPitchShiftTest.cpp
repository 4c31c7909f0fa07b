/*
 * Checks a streaming pitch shifter and the FFT beneath it using synthetic sines whose results can
 * be predicted. Most tests take a fresh shifter of 1024-sample frames at 48 kHz, push a signal
 * through it and measure level, onset or strongest frequency, usually after skipping the start-up.
 * The spectrum measurement relies on the shifter's own FFT, so two further tests check that
 * transform alone, by a round trip and against a directly summed DFT. Stream state lives in the
 * shifter between calls, which is why the last tests compare differently cut calls and a cleared
 * instance bit for bit.
 */
#include "src/products/vykEngine/sampler/StftPitchShift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace {

using Vyk::StftPitchShift;

constexpr double kPi = 3.14159265358979323846;
constexpr float kRate = 48000.0f;

std::vector<float> sine(double frequency, size_t count) {
    std::vector<float> x(count);
    for (size_t i = 0; i < count; ++i) x[i] = static_cast<float>(0.5 * std::sin(2.0 * kPi * frequency * i / kRate));
    return x;
}

// The frequency of the strongest bin of a Hann-windowed DFT of x[from, from + n).
double peakFrequency(const std::vector<float>& x, size_t from, size_t n) {
    // Interleaved real and imaginary parts, the layout complexFft works on in place; the input is
    // real, so each odd slot is zero.
    std::vector<float> data(2 * n);
    for (size_t i = 0; i < n; ++i) {
        data[2 * i] = x[from + i] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * i / n));
        data[2 * i + 1] = 0.0f;
    }
    StftPitchShift::complexFft(data.data(), static_cast<int64_t>(n), -1);
    // Bin 0 (DC) is skipped, and so is the upper half, which mirrors the lower for real input.
    // Silence leaves best at 1 and so returns kRate / n, which is why the shift test also checks
    // the level.
    size_t best = 1;
    double bestMagnitude = 0.0;
    for (size_t k = 1; k < n / 2; ++k) {
        const double m = std::hypot(data[2 * k], data[2 * k + 1]);
        if (m > bestMagnitude) bestMagnitude = m, best = k;
    }
    return best * static_cast<double>(kRate) / n;
}

// An overlap of 32 gives a step of 1024 / 32 = 32 samples and a latency of 1024 - 32 = 992, the
// numbers the latency test relies on.
std::unique_ptr<StftPitchShift> makeShifter() {
    auto shifter = std::make_unique<StftPitchShift>();
    shifter->setSampleRate(kRate);
    EXPECT_TRUE(shifter->setBufferSizes(1024, 32));
    return shifter;
}

TEST(StftPitchShiftTest, SizesDeriveStepAndLatency) {
    auto shifter = makeShifter();
    EXPECT_EQ(shifter->getStepSize(), 32);
    EXPECT_EQ(shifter->getInputLatency(), 992);
}

TEST(StftPitchShiftTest, RefusesSizesOutsideItsArrays) {
    struct Case { int64_t size, overlap; };
    // The last case would give a step of 1024 / 2048 = 0 in integer division. A refused call must
    // leave the earlier 1024 setting in force.
    for (const Case c : {Case{8192, 32}, Case{1000, 4}, Case{0, 1}, Case{1024, 0}, Case{1024, 2048}}) {
        auto shifter = makeShifter();
        EXPECT_FALSE(shifter->setBufferSizes(c.size, c.overlap)) << c.size << "/" << c.overlap;
        EXPECT_EQ(shifter->getFrameSize(), 1024);
    }
}

TEST(StftPitchShiftTest, BadFactorsWriteSilence) {
    for (float factor : {0.0f, -1.0f, NAN, INFINITY}) {
        auto shifter = makeShifter();
        std::vector<float> x = sine(750.0, 4096);
        // In place on a non-silent sine, so returning early without writing would fail too.
        shifter->shift(factor, 4096, x.data(), x.data());
        for (float v : x) ASSERT_EQ(v, 0.0f) << factor;
    }
}

TEST(StftPitchShiftTest, ForwardThenInverseGivesTheInputTimesN) {
    for (int64_t n : {2, 8, 64, 1024, 4096}) {
        std::vector<float> x(2 * n), y;
        for (int64_t i = 0; i < 2 * n; ++i) x[i] = static_cast<float>(std::sin(0.37 * i) + 0.25 * std::cos(1.9 * i));
        y = x;
        StftPitchShift::complexFft(y.data(), n, -1);
        StftPitchShift::complexFft(y.data(), n, 1);
        // Neither direction divides by n, so the round trip scales by n and the tolerance grows
        // with it.
        for (int64_t i = 0; i < 2 * n; ++i) ASSERT_NEAR(y[i], x[i] * n, 1e-3 * n) << n << " " << i;
    }
}

TEST(StftPitchShiftTest, ForwardTransformMatchesADirectDft) {
    const int64_t n = 64;
    std::vector<float> x(2 * n);
    for (int64_t i = 0; i < n; ++i) x[2 * i] = static_cast<float>(std::sin(0.5 * i) + 0.1 * i), x[2 * i + 1] = 0.0f;
    std::vector<float> y = x;
    StftPitchShift::complexFft(y.data(), n, -1);
    for (int64_t k = 0; k < n; ++k) {
        std::complex<double> sum;
        // The negative exponent is the convention that sign -1 selects.
        for (int64_t i = 0; i < n; ++i) sum += static_cast<double>(x[2 * i]) * std::polar(1.0, -2.0 * kPi * k * i / n);
        EXPECT_NEAR(y[2 * k], sum.real(), 1e-3) << k;
        EXPECT_NEAR(y[2 * k + 1], sum.imag(), 1e-3) << k;
    }
}

TEST(StftPitchShiftTest, OutputIsLateByTheLatency) {
    // A sine switched on at sample 0: the shifted sine reaches half its level
    // one latency (992) later, within the step of 32 and the window's rise;
    // before that only the window's pre-echo comes out, and nothing at all
    // before the first frame is done.
    for (float factor : {1.0f, 2.0f}) {
        auto shifter = makeShifter();
        std::vector<float> x = sine(750.0, 8192), y(8192);
        shifter->shift(factor, 8192, x.data(), y.data());
        for (int i = 0; i < 32; ++i) ASSERT_EQ(y[i], 0.0f) << i;
        double steady = 0.0, early = 0.0;
        for (int i = 4096; i < 8192; ++i) steady = std::max(steady, static_cast<double>(std::fabs(y[i])));
        for (int i = 0; i < 992 - 256; ++i) early = std::max(early, static_cast<double>(std::fabs(y[i])));
        EXPECT_LT(early, 0.25 * steady) << factor;
        // First sample at half the steady peak. The 750 Hz input has a period of 48000 / 750 = 64
        // samples, so the upper bound below allows one whole period after the latency.
        int half = 0;
        while (half < 8192 && std::fabs(y[half]) < 0.5 * steady) ++half;
        EXPECT_GE(half, 992) << factor;
        EXPECT_LE(half, 992 + 64) << factor;
    }
}

TEST(StftPitchShiftTest, FactorOneKeepsTheFrequencyAndLevel) {
    auto shifter = makeShifter();
    const size_t count = 16384;
    std::vector<float> x = sine(750.0, count), y(count);
    shifter->shift(1.0f, static_cast<int64_t>(count), x.data(), y.data());
    double in = 0.0, out = 0.0;
    for (size_t i = 4096; i < count; ++i) in += x[i] * x[i], out += y[i] * y[i];
    // The level is kept within what the window's neighbouring bins add.
    EXPECT_GT(std::sqrt(out / in), 0.9);
    EXPECT_LT(std::sqrt(out / in), 2.1);
    // One bin of the 8192-point DFT, about 5.86 Hz; 750 Hz falls exactly on bin 128.
    EXPECT_NEAR(peakFrequency(y, 4096, 8192), 750.0, 48000.0 / 8192);
}

// Sines on bin frequencies (multiples of 48000 / 1024 = 46.875 Hz).
TEST(StftPitchShiftTest, ShiftMovesASineByTheFactor) {
    struct Case { double frequency; float factor; };
    for (const Case c : {Case{750.0, 2.0f}, Case{1500.0, 0.5f}, Case{468.75, 2.0f}, Case{3000.0, 1.5f}}) {
        auto shifter = makeShifter();
        const size_t count = 32768;
        std::vector<float> x = sine(c.frequency, count);
        shifter->shift(c.factor, static_cast<int64_t>(count), x.data(), x.data());
        const double expected = c.frequency * c.factor;
        EXPECT_NEAR(peakFrequency(x, 8192, 16384), expected, 48000.0 / 16384 + 1e-9) << c.frequency << " x" << c.factor;
        double rms = 0.0;
        for (size_t i = 8192; i < count; ++i) rms += x[i] * x[i];
        // A sine of amplitude 0.5 has an RMS near 0.35; this floor stops a nearly silent output
        // from passing on its peak frequency alone.
        EXPECT_GT(std::sqrt(rms / (count - 8192)), 0.1);
    }
}

// 15000 Hz doubled is 30000 Hz, above the 24000 Hz Nyquist limit; folded back it would sound at
// 18000 Hz instead of vanishing.
TEST(StftPitchShiftTest, ComponentsAboveNyquistAreDropped) {
    auto shifter = makeShifter();
    const size_t count = 16384;
    std::vector<float> x = sine(15000.0, count);
    shifter->shift(2.0f, static_cast<int64_t>(count), x.data(), x.data());
    double peak = 0.0;
    for (size_t i = 4096; i < count; ++i) peak = std::max(peak, static_cast<double>(std::fabs(x[i])));
    EXPECT_LT(peak, 1e-3);
}

TEST(StftPitchShiftTest, PiecesInPlaceAndSeparateBuffersAgree) {
    const size_t count = 4096;
    std::vector<float> x = sine(937.5, count);
    // A sweep added to the sine, so the spectrum changes from frame to frame.
    for (size_t i = 0; i < count; ++i) x[i] += static_cast<float>(0.2 * std::sin(0.013 * i * i / 100.0));

    auto whole = makeShifter();
    std::vector<float> a(count);
    whole->shift(2.0f, 4096, x.data(), a.data());

    auto pieces = makeShifter();
    std::vector<float> b = x;
    for (size_t at : {0, 1024, 2048, 3072}) pieces->shift(2.0f, 1024, b.data() + at, b.data() + at);

    auto odd = makeShifter();
    std::vector<float> c(count);
    // 37 is no multiple of the step of 32, so calls end at shifting places within a step; the last
    // one carries the remaining 26 samples.
    for (size_t at = 0; at < count; at += 37) odd->shift(2.0f, static_cast<int64_t>(std::min<size_t>(37, count - at)), x.data() + at, c.data() + at);

    for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(a[i], b[i]) << i;
        ASSERT_EQ(a[i], c[i]) << i;
    }
}

TEST(StftPitchShiftTest, ClearStartsAFreshStream) {
    auto shifter = makeShifter();
    std::vector<float> x = sine(750.0, 4096), first(4096), again(4096);
    shifter->shift(2.0f, 4096, x.data(), first.data());
    std::vector<float> other = sine(1200.0, 3000);
    // 3000 samples are 93 steps and 24 samples over, so clear() is called partway through a step.
    shifter->shift(2.0f, 3000, other.data(), other.data());
    shifter->clear();
    shifter->shift(2.0f, 4096, x.data(), again.data());
    EXPECT_EQ(first, again);
}

}  // namespace
