// Buffers, spectra and the vector operations, at every length around the
// vector widths and at unaligned addresses.

#include "src/products/vykEngine/effects/FFTConvolver/Utilities.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using fftconvolver::Buffer;
using fftconvolver::SplitComplex;

namespace {

TEST(ConvolutionBuffer, ResizeAlignsAndZeroFills) {
    Buffer<float> b(100);
    ASSERT_EQ(b.size(), 100u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % 64, 0u);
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
    EXPECT_FALSE(b.resize(SIZE_MAX / 2));
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.data(), nullptr);
}

TEST(ConvolutionSplitComplex, ResizeSizesAndClearsBothParts) {
    SplitComplex s(5);
    s.re()[4] = 1.0f;
    s.im()[4] = 2.0f;
    ASSERT_TRUE(s.resize(5));
    EXPECT_EQ(s.size(), 5u);
    EXPECT_EQ(s.re()[4], 0.0f);
    EXPECT_EQ(s.im()[4], 0.0f);
}

class VectorOperations : public ::testing::TestWithParam<std::size_t> {
protected:
    // Values at an odd offset inside the storage, so no operation can rely
    // on aligned addresses.
    static std::vector<float> values(std::size_t n, float scale) {
        std::vector<float> v(n + 1);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = scale * static_cast<float>((i * 37) % 11) - 3.0f;
        return v;
    }
};

TEST_P(VectorOperations, MatchScalarArithmetic) {
    const std::size_t n = GetParam();
    std::vector<float> a = values(n, 0.5f), b = values(n, -0.25f), r(n + 2, 42.0f);

    fftconvolver::Sum(r.data() + 1, a.data() + 1, b.data() + 1, n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(r[i + 1], a[i + 1] + b[i + 1]) << i;
    EXPECT_EQ(r[0], 42.0f);
    EXPECT_EQ(r[n + 1], 42.0f);  // nothing written past len

    std::vector<float> t = a;
    fftconvolver::Accumulate(t.data() + 1, b.data() + 1, n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(t[i + 1], a[i + 1] + b[i + 1]) << i;

    t = a;
    fftconvolver::MultiplyAccumulate(t.data() + 1, b.data() + 1, 0.75f, n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_FLOAT_EQ(t[i + 1], a[i + 1] + 0.75f * b[i + 1]) << i;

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
        ASSERT_FLOAT_EQ(acc.re()[i], 1.0f + (a[i] * b[i + 1] - b[i] * a[i + 1])) << i;
        ASSERT_FLOAT_EQ(acc.im()[i], -1.0f + (a[i] * a[i + 1] + b[i] * b[i + 1])) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, VectorOperations, ::testing::Values(0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 17u, 129u));

TEST(ConvolutionHelpers, PowersOfTwoAndTrimming) {
    EXPECT_EQ(fftconvolver::NextPowerOfTwo(0), 1u);
    EXPECT_EQ(fftconvolver::NextPowerOfTwo(1), 1u);
    EXPECT_EQ(fftconvolver::NextPowerOfTwo(100), 128u);
    EXPECT_EQ(fftconvolver::NextPowerOfTwo(128), 128u);
    EXPECT_EQ(fftconvolver::NextPowerOfTwo((1ull << 63) + 1), 0u);

    const float ir[] = {0.5f, 0.0f, 2e-6f, -1e-6f, 9e-7f, -5e-7f, 0.0f};
    EXPECT_EQ(fftconvolver::TrimmedLength(ir, 7), 4u);  // 1e-6 itself is kept
    EXPECT_EQ(fftconvolver::TrimmedLength(ir + 4, 3), 0u);
    EXPECT_EQ(fftconvolver::TrimmedLength(nullptr, 3), 0u);
    EXPECT_FALSE(fftconvolver::HasAudibleSample(ir + 4, 3));
    EXPECT_TRUE(fftconvolver::HasAudibleSample(ir, 2));
}

}  // namespace
