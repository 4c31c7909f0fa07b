// The real FFT: the unnormalised transform against a double-precision DFT,
// the zero imaginary parts at DC and Nyquist, the exact inverse, and the
// sizes it refuses.

#include "src/products/vykEngine/effects/FFTConvolver/AudioFFT.h"

#include "ConvolutionSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using fftconvolver::SplitComplex;
using fftconvolver::audiofft::AudioFFT;

namespace {

// Two parameterised tests run for each listed power of two, on decaying noise whose seed depends
// on the size, so each length gets its own signal. One goes through AudioFFT and SplitComplex and
// back, the other compares the two output layouts of FFTWFFT with each other. The remaining tests
// use sentinel values, which survive only if a refused or unconfigured transform writes nothing.
class AudioFFTSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(AudioFFTSizes, MatchesTheDiscreteFourierTransformAndInvertsExactly) {
    const std::size_t n = GetParam();
    const std::vector<float> x = ConvolutionTest::decayingNoise(n, 7u + static_cast<unsigned>(n));
    AudioFFT fft;
    ASSERT_TRUE(fft.init(n));
    SplitComplex spectrum(AudioFFT::ComplexSize(n));
    ASSERT_EQ(spectrum.size(), n / 2 + 1);
    fft.fft(x.data(), spectrum);

    double peak = 0.0, error = 0.0;
    const double pi = std::acos(-1.0);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> sum = 0.0;
        for (std::size_t t = 0; t < n; ++t)
            sum += static_cast<double>(x[t]) * std::polar(1.0, -2.0 * pi * double(k) * double(t) / double(n));
        peak = std::max(peak, std::abs(sum));
        // The error is taken relative to the largest bin, since a bin near zero may carry rounding
        // error far above its own size.
        error = std::max(error, std::abs(sum - std::complex<double>(spectrum.re()[k], spectrum.im()[k])));
    }
    EXPECT_LT(error / peak, 1e-5);
    EXPECT_EQ(spectrum.im()[0], 0.0f);
    EXPECT_EQ(spectrum.im()[n / 2], 0.0f);

    // The forward transform is unnormalised, so getting x back means the inverse applies the 1/n.
    // The 99s make any sample the inverse skips fail.
    std::vector<float> back(n, 99.0f);
    fft.ifft(back.data(), spectrum);
    for (std::size_t t = 0; t < n; ++t) ASSERT_NEAR(back[t], x[t], 1e-5f) << "sample " << t;
}

// The transform straight into interleaved chunks holds the values of the
// split one, chunk by chunk, and zeros past the last bin.
TEST_P(AudioFFTSizes, ChunkedOutputHoldsTheSplitTransform) {
    const std::size_t n = GetParam(), k = fftconvolver::kChunkBins;
    // Rounds the n / 2 + 1 bins up to whole chunks. When n / 2 is a multiple of k, the Nyquist bin
    // alone needs one more chunk.
    const std::size_t chunks = (n / 2 + k) / k;
    const std::ptrdiff_t stride = 3 * static_cast<std::ptrdiff_t>(k);  // room between chunks
    const std::vector<float> x = ConvolutionTest::decayingNoise(n, 3u + static_cast<unsigned>(n));
    fftconvolver::audiofft::FFTWFFT fft;
    ASSERT_TRUE(fft.init(n));
    std::vector<float> re(chunks * k, 7.0f), im(chunks * k, 7.0f), chunked(chunks * 3 * k, 5.0f);
    std::copy(x.begin(), x.end(), fft.timeData());
    fft.forward(re.data(), im.data());
    // Filled again so that the second transform does not depend on the first leaving its input
    // intact.
    std::copy(x.begin(), x.end(), fft.timeData());
    fft.forwardChunks(chunked.data(), stride, chunks);
    for (std::size_t bin = 0; bin < chunks * k; ++bin) {
        const float* c = chunked.data() + (bin / k) * 3 * k;
        ASSERT_EQ(c[bin % k], bin <= n / 2 ? re[bin] : 0.0f) << bin;
        ASSERT_EQ(c[k + bin % k], bin <= n / 2 ? im[bin] : 0.0f) << bin;
        ASSERT_EQ(c[2 * k + bin % k], 5.0f) << bin;  // nothing written between chunks
    }
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, AudioFFTSizes, ::testing::Values(2u, 4u, 64u, 256u, 4096u));

TEST(AudioFFT, RefusesSizesThatAreNotPowersOfTwoAndStaysInert) {
    AudioFFT fft;
    EXPECT_FALSE(fft.init(100));
    // Unconfigured: neither direction touches its output.
    std::vector<float> data(128, 1.0f);
    // 65 bins are what size 128 needs, so after init(0) below it is the cleared configuration, not
    // a short spectrum, that keeps the 5.
    SplitComplex spectrum(65);
    spectrum.re()[3] = 5.0f;
    fft.fft(data.data(), spectrum);
    EXPECT_EQ(spectrum.re()[3], 5.0f);
    fft.ifft(data.data(), spectrum);
    EXPECT_EQ(data[0], 1.0f);

    EXPECT_TRUE(fft.init(128));
    EXPECT_TRUE(fft.init(0));
    fft.fft(data.data(), spectrum);
    EXPECT_EQ(spectrum.re()[3], 5.0f);
}

TEST(AudioFFT, ASpectrumTooSmallForTheSizeIsLeftAlone) {
    AudioFFT fft;
    ASSERT_TRUE(fft.init(64));
    std::vector<float> data(64, 1.0f);
    // One bin short of the 64 / 2 + 1 = 33 needed. A transform of 64 ones would put 64 in bin 0,
    // so the 7 shows that nothing was written.
    SplitComplex small(32);
    small.re()[0] = 7.0f;
    fft.fft(data.data(), small);
    EXPECT_EQ(small.re()[0], 7.0f);
}

TEST(AudioFFT, TakesUnalignedSamples) {
    AudioFFT fft;
    ASSERT_TRUE(fft.init(16));
    std::vector<float> storage(17, 0.0f);
    // One float past the start of the allocation, hence the 17 floats for 16 samples.
    float* x = storage.data() + 1;
    x[0] = 1.0f;  // a unit impulse has a flat spectrum
    SplitComplex spectrum(9);
    fft.fft(x, spectrum);
    for (std::size_t k = 0; k < 9; ++k) {
        EXPECT_FLOAT_EQ(spectrum.re()[k], 1.0f);
        EXPECT_FLOAT_EQ(spectrum.im()[k], 0.0f);
    }
    fft.ifft(x, spectrum);
    EXPECT_FLOAT_EQ(x[0], 1.0f);
    EXPECT_NEAR(x[5], 0.0f, 1e-7f);
}

}  // namespace
