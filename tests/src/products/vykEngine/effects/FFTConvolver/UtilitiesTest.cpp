// Buffers, spectra and the vector operations, at every length around the
// vector widths and at unaligned addresses.

#include "src/products/vykEngine/effects/FFTConvolver/Utilities.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using fftconvolver::Buffer;
using fftconvolver::SplitComplex;

namespace {

// Follows one buffer through a same-size, a smaller and a zero resize, so each step starts from
// what the one before left behind.
TEST(ConvolutionBuffer, ResizeAlignsAndZeroFills) {
    Buffer<float> b(100);
    ASSERT_EQ(b.size(), 100u);
    // The address must be a multiple of 64, the alignment the buffer promises for its first
    // element.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % 64, 0u);
    // A non-zero value has to be stored first, or the zero check after the resize would pass
    // without any clearing.
    b[7] = 3.0f;
    ASSERT_TRUE(b.resize(100));  // same count: memory kept, zeroed again
    EXPECT_EQ(b[7], 0.0f);
    ASSERT_TRUE(b.resize(3));
    EXPECT_EQ(b.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(b[i], 0.0f);
    ASSERT_TRUE(b.resize(0));
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_TRUE(b.empty());
}

// The addresses are noted before the swap, so the test can tell exchanged pointers from copied
// elements. The 1 written through a is then found at b[1], because the storage moved with its
// contents.
TEST(ConvolutionBuffer, SwapExchangesMemoryWithoutCopying) {
    Buffer<float> a(4), b(8);
    float* aData = a.data();
    float* bData = b.data();
    a[1] = 1.0f;
    a.swap(b);
    EXPECT_EQ(a.data(), bData);
    EXPECT_EQ(a.size(), 8u);
    EXPECT_EQ(b.data(), aData);
    EXPECT_EQ(b.size(), 4u);
    EXPECT_EQ(b[1], 1.0f);
}

TEST(ConvolutionBuffer, AnImpossibleSizeLeavesItEmpty) {
    Buffer<float> b(16);
    // At four bytes a float, this count needs about twice SIZE_MAX bytes, so the byte size does
    // not fit in size_t. The resize has to report false, and the 16 floats held before are given
    // up, not kept.
    EXPECT_FALSE(b.resize(SIZE_MAX / 2));
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.data(), nullptr);
}

TEST(ConvolutionSplitComplex, ResizeSizesAndClearsBothParts) {
    // Index 4 is the last of five bins, so a clear that stopped short in either part would leave
    // the 1 or the 2 behind.
    SplitComplex s(5);
    s.re()[4] = 1.0f;
    s.im()[4] = 2.0f;
    ASSERT_TRUE(s.resize(5));
    EXPECT_EQ(s.size(), 5u);
    EXPECT_EQ(s.re()[4], 0.0f);
    EXPECT_EQ(s.im()[4], 0.0f);
}

// The parameter is the length n handed to the vector operations.
class VectorOperations : public ::testing::TestWithParam<std::size_t> {
protected:
    // Values at an odd offset inside the storage, so no operation can rely
    // on aligned addresses.
    static std::vector<float> values(std::size_t n, float scale) {
        // One element more than n, because callers pass data() + 1 and still need n readable
        // values from there.
        std::vector<float> v(n + 1);
        // Since 37 % 11 is 4, the factor runs 0, 4, 8, 1 and so on, repeating after 11 steps,
        // which does not line up with vectors of 4 or 8. With scale 0.5 the values start -3, -1,
        // 1, -2.5.
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = scale * static_cast<float>((i * 37) % 11) - 3.0f;
        return v;
    }
};

TEST_P(VectorOperations, MatchScalarArithmetic) {
    const std::size_t n = GetParam();
    // r has a guard of 42 on each side of the n results, at index 0 and at n + 1. With n = 0 the
    // loops check nothing, but the guards still must be intact.
    std::vector<float> a = values(n, 0.5f), b = values(n, -0.25f), r(n + 2, 42.0f);

    fftconvolver::Sum(r.data() + 1, a.data() + 1, b.data() + 1, n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(r[i + 1], a[i + 1] + b[i + 1]) << i;
    EXPECT_EQ(r[0], 42.0f);
    EXPECT_EQ(r[n + 1], 42.0f);  // nothing written past len

    // The operation updates its first argument in place, so it works on a copy and a stays
    // available for the expected values.
    std::vector<float> t = a;
    fftconvolver::Accumulate(t.data() + 1, b.data() + 1, n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(t[i + 1], a[i + 1] + b[i + 1]) << i;

    t = a;
    fftconvolver::MultiplyAccumulate(t.data() + 1, b.data() + 1, 0.75f, n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_FLOAT_EQ(t[i + 1], a[i + 1] + 0.75f * b[i + 1]) << i;

    // x takes element i and y takes element i + 1. With the same index in both, the real part
    // would be a * b - b * a, which is 0 for every bin and would hide errors. The accumulator
    // starts at 1 and -1 to show that products are added to it, not stored over it.
    SplitComplex acc(n), x(n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
        acc.re()[i] = 1.0f;
        acc.im()[i] = -1.0f;
        x.re()[i] = a[i];
        x.im()[i] = b[i];
        y.re()[i] = b[i + 1];
        y.im()[i] = a[i + 1];
    }
    fftconvolver::ComplexMultiplyAccumulate(acc, x, y);
    for (std::size_t i = 0; i < n; ++i) {
        // For i = 0, a is -3 then -1 and b is -3 then -4, so the real part is 1 + (12 - 3) = 10
        // and the imaginary part is -1 + (3 + 12) = 14.
        ASSERT_FLOAT_EQ(acc.re()[i], 1.0f + (a[i] * b[i + 1] - b[i] * a[i + 1])) << i;
        ASSERT_FLOAT_EQ(acc.im()[i], -1.0f + (a[i] * a[i + 1] + b[i] * b[i + 1])) << i;
    }
}

// Zero, then lengths below, at and just above 4 and 8, then 17 and 129, which leave one element
// over after whole vectors.
INSTANTIATE_TEST_SUITE_P(Lengths, VectorOperations, ::testing::Values(0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 17u, 129u));

// A delay line of interleaved spectra (slots newest first, wrapping) times
// the partitions of two impulses, for every newest slot and run length: each
// bin gets the products of its partitions added in order, the sums plain
// arithmetic gives (no fused multiply-add), into one accumulator or two.
TEST(InterleavedSpectra, RunsSumEveryPartitionInOrderAcrossTheWrap) {
    const std::size_t slots = 5, chunks = 3, bins = chunks * fftconvolver::kChunkBins;
    const std::size_t spectrum = 2 * fftconvolver::kChunkBins;
    // The step from a slot in one chunk to the same slot in the next. All slots of a chunk lie
    // together, and the impulses use the same layout, hence the same step.
    const std::ptrdiff_t lineChunk = std::ptrdiff_t(slots * spectrum), impulseChunk = lineChunk;
    // value(set, entry, bin, imaginary part)
    auto value = [](std::size_t set, std::size_t entry, std::size_t bin, bool im) {
        // Results lie between -1.375 and 1.375 in steps of 1/8. For example, set 0, entry 1, bin
        // 2, real part gives 31 % 23 = 8, so 1 - 1.375 = -0.375.
        return 0.125f * static_cast<float>((set * 131 + entry * 17 + bin * 7 + (im ? 3 : 0)) % 23) - 1.375f;
    };
    std::vector<float> line(chunks * slots * spectrum), h(line.size()), g(line.size());
    for (std::size_t c = 0; c < chunks; ++c)
        for (std::size_t e = 0; e < slots; ++e)
            for (std::size_t i = 0; i < fftconvolver::kChunkBins; ++i) {
                // Within a slot the kChunkBins real parts come first and the imaginary parts
                // follow, while bin counts on across the chunks.
                const std::size_t at = c * slots * spectrum + e * spectrum + i, bin = c * fftconvolver::kChunkBins + i;
                line[at] = value(0, e, bin, false);
                line[at + fftconvolver::kChunkBins] = value(0, e, bin, true);
                h[at] = value(1, e, bin, false);
                h[at + fftconvolver::kChunkBins] = value(1, e, bin, true);
                g[at] = value(2, e, bin, false);
                g[at + fftconvolver::kChunkBins] = value(2, e, bin, true);
            }
    for (std::size_t newest = 0; newest < slots; ++newest)
        for (std::size_t count = 1; count <= slots; ++count) {
            // Each accumulator starts at its own value, so results that are swapped or overwritten
            // show up. The single run starts like the first of the pair and must end equal to it.
            std::vector<float> re0(bins, 0.5f), im0(bins, -0.5f), re1(bins, 0.25f), im1(bins, 0.75f);
            std::vector<float> single(re0), singleIm(im0);
            const float* x = line.data() + newest * spectrum;
            // The offset from the newest slot to the last one, where the walk goes on after slot
            // 0. With newest = 1, slots 1 and 0 come first, then 3 spectra ahead of x lies slot 4.
            const std::ptrdiff_t wrap = std::ptrdiff_t((slots - 1 - newest) * spectrum);
            fftconvolver::ComplexMultiplyAccumulateRunsPair(re0.data(), im0.data(), re1.data(), im1.data(), x,
                                                            lineChunk, newest + 1, wrap, h.data(), impulseChunk,
                                                            g.data(), impulseChunk, count, chunks);
            fftconvolver::ComplexMultiplyAccumulateRuns(single.data(), singleIm.data(), x, lineChunk, newest + 1,
                                                        wrap, h.data(), impulseChunk, count, chunks);
            for (std::size_t bin = 0; bin < bins; ++bin) {
                float r0 = 0.5f, m0 = -0.5f, r1 = 0.25f, m1 = 0.75f;
                for (std::size_t j = 0; j < count; ++j) {
                    // Adding slots first keeps the unsigned subtraction from going below zero:
                    // newest 1 and j 2 give (1 + 5 - 2) % 5 = 4.
                    const std::size_t slot = (newest + slots - j) % slots;
                    const float xr = value(0, slot, bin, false), xi = value(0, slot, bin, true);
                    const float hr = value(1, j, bin, false), hi = value(1, j, bin, true);
                    const float gr = value(2, j, bin, false), gi = value(2, j, bin, true);
                    r0 = r0 + (xr * hr - xi * hi);
                    m0 = m0 + (xr * hi + xi * hr);
                    r1 = r1 + (xr * gr - xi * gi);
                    m1 = m1 + (xr * gi + xi * gr);
                }
                ASSERT_EQ(re0[bin], r0) << newest << " " << count << " " << bin;
                ASSERT_EQ(im0[bin], m0) << newest << " " << count << " " << bin;
                ASSERT_EQ(re1[bin], r1) << newest << " " << count << " " << bin;
                ASSERT_EQ(im1[bin], m1) << newest << " " << count << " " << bin;
                ASSERT_EQ(single[bin], r0) << newest << " " << count << " " << bin;
                ASSERT_EQ(singleIm[bin], m0) << newest << " " << count << " " << bin;
            }
        }
}

TEST(ConvolutionHelpers, PowersOfTwoAndTrimming) {
    EXPECT_EQ(fftconvolver::NextPowerOfTwo(0), 1u);
    EXPECT_EQ(fftconvolver::NextPowerOfTwo(1), 1u);
    EXPECT_EQ(fftconvolver::NextPowerOfTwo(100), 128u);
    EXPECT_EQ(fftconvolver::NextPowerOfTwo(128), 128u);
    // The next power would be 2 to the 64th, which a 64-bit value cannot hold, so the result is 0.
    EXPECT_EQ(fftconvolver::NextPowerOfTwo((1ull << 63) + 1), 0u);

    // Only the tail is cut: the zero at index 1 stays, and -1e-6 at index 3 is the last sample
    // kept by its absolute value. From index 4 on everything is below the threshold.
    const float ir[] = {0.5f, 0.0f, 2e-6f, -1e-6f, 9e-7f, -5e-7f, 0.0f};
    EXPECT_EQ(fftconvolver::TrimmedLength(ir, 7), 4u);  // 1e-6 itself is kept
    EXPECT_EQ(fftconvolver::TrimmedLength(ir + 4, 3), 0u);
    EXPECT_EQ(fftconvolver::TrimmedLength(nullptr, 3), 0u);
    EXPECT_FALSE(fftconvolver::HasAudibleSample(ir + 4, 3));
    EXPECT_TRUE(fftconvolver::HasAudibleSample(ir, 2));
}

}  // namespace
