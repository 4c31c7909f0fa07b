// The single-stage convolvers (FFT and time domain): configuration, refusal
// of bad impulse responses, and the output against a double-precision
// direct convolution for a range of impulse lengths, block sizes and run
// lengths.

#include "src/products/vykEngine/effects/FFTConvolver/DirectConvolver.h"
#include "src/products/vykEngine/effects/FFTConvolver/FFTConvolver.h"

#include "ConvolutionSignals.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>
#include "support/Sanitizers.h"

using namespace ConvolutionTest;

namespace {

// Each typed test runs once for the FFT convolver and once for the time-domain one, so both must
// keep the same contract: init trims and partitions the impulse, process then streams in calls of
// any length, and a failed init leaves silence. Most inputs go through feed in runs of 37, which
// divide none of the block sizes above 1 and so make calls straddle block boundaries. The stream
// cases at the end check the numbers against reference, with a separate list of sizes for each
// kind.
template <typename T>
class Convolver : public ::testing::Test {};

using Kinds = ::testing::Types<fftconvolver::FFTConvolver, fftconvolver::DirectConvolver>;
TYPED_TEST_SUITE(Convolver, Kinds);

// The segment count is the trimmed length divided by the rounded block size, rounded up. In the
// first case 100 becomes 128 and 800 / 128 = 6.25 gives 7 segments; without trimming, 1000 / 128
// would give 8.
TYPED_TEST(Convolver, BlockSizeRoundsUpAndTrailingNearZerosAreDropped) {
    struct Case {
        std::size_t blockSize, irLen, tailBelowThreshold;
        std::uint64_t block, segments;
    };
    const Case cases[] = {
        {100, 1000, 200, 128, 7},   // 800 samples left
        {128, 1000, 0, 128, 8},
        {1, 5, 0, 1, 5},
        {3, 1, 0, 4, 1},
    };
    for (const Case& c : cases) {
        // decayingNoise ends on 0.01, well above the threshold, so trimming stops exactly where
        // the padding added next begins.
        std::vector<float> ir = decayingNoise(c.irLen - c.tailBelowThreshold, 3);
        ir.resize(c.irLen, 5e-7f);
        TypeParam convolver;
        ASSERT_TRUE(convolver.init(c.blockSize, ir.data(), ir.size()));
        EXPECT_EQ(convolver.blockSize(), c.block) << c.blockSize;
        EXPECT_EQ(convolver.segmentCount(), c.segments) << c.blockSize << " " << c.irLen;
    }
}

TYPED_TEST(Convolver, RefusedImpulseResponsesLeaveItSilent) {
    const std::vector<float> ir = decayingNoise(64, 1);
    const std::vector<float> nearZero(300, 9e-7f);
    struct Case {
        const char* what;
        std::size_t blockSize;
        const float* ir;
        std::size_t len;
    };
    const Case cases[] = {
        {"block size 0", 0, ir.data(), ir.size()},
        {"no impulse", 64, nullptr, 64},
        {"length 0", 64, ir.data(), 0},
        {"all below 1e-6", 64, nearZero.data(), nearZero.size()},
        {"no power of two that large", SIZE_MAX, ir.data(), ir.size()},
    };
    for (const Case& c : cases) {
        TypeParam convolver;
        ASSERT_TRUE(convolver.init(16, ir.data(), ir.size()));  // a previous impulse goes too
        EXPECT_FALSE(convolver.init(c.blockSize, c.ir, c.len)) << c.what;
        EXPECT_EQ(convolver.segmentCount(), 0u) << c.what;
        // The output starts at 1 and the input is not silent, so process has to write the zeros
        // itself; returning early without touching the output would fail.
        std::vector<float> out(50, 1.0f), in(50, 0.5f);
        convolver.process(in.data(), out.data(), out.size());
        EXPECT_EQ(out, std::vector<float>(50, 0.0f)) << c.what;
    }
}

TYPED_TEST(Convolver, AFailedAllocationReportsFailureAndStaysSilent) {
#if PLUMROSE_TEST_ASAN
    GTEST_SKIP() << "the address sanitizer aborts on an impossible allocation instead of failing it";
#else
    // Partitions of 2^40 samples cannot be had.
    const std::vector<float> ir = decayingNoise(64, 1);
    // 2^40 is already a power of two, so the size passes the rounding and the failure has to come
    // from the allocation.
    TypeParam convolver;
    EXPECT_FALSE(convolver.init(std::size_t(1) << 40, ir.data(), ir.size()));
    EXPECT_EQ(convolver.segmentCount(), 0u);
    std::vector<float> out(8, 1.0f), in(8, 1.0f);
    convolver.process(in.data(), out.data(), out.size());
    EXPECT_EQ(out, std::vector<float>(8, 0.0f));
    // Still usable afterwards.
    EXPECT_TRUE(convolver.init(16, ir.data(), ir.size()));
#endif
}

TYPED_TEST(Convolver, AUnitImpulsePassesTheInputThrough) {
    std::vector<float> ir(300, 0.0f);
    ir[0] = 1.0f;
    const std::vector<float> x = decayingNoise(1000, 9);
    TypeParam convolver;
    // Untrimmed, 300 taps in blocks of 64 would make 5 segments. The output is compared at the
    // same index as the input, so the convolver may add no delay even when a call ends in the
    // middle of a block.
    ASSERT_TRUE(convolver.init(64, ir.data(), ir.size()));
    EXPECT_EQ(convolver.segmentCount(), 1u);  // the zeros are trimmed
    const std::vector<float> y = feed(convolver, x, 37);
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i], 1e-6f) << i;
}

TYPED_TEST(Convolver, ALengthOfZeroChangesNothing) {
    const std::vector<float> ir = decayingNoise(500, 4);
    const std::vector<float> x = decayingNoise(700, 5);
    TypeParam a, b;
    ASSERT_TRUE(a.init(32, ir.data(), ir.size()));
    ASSERT_TRUE(b.init(32, ir.data(), ir.size()));
    std::vector<float> ya(x.size()), yb(x.size());
    float untouched = 3.0f;
    // 700 is a multiple of 50, so every call is full. The empty calls fall at changing positions
    // within the 32-sample block, and a state change at any of them would make yb differ from ya.
    for (std::size_t p = 0; p < x.size(); p += 50) {
        a.process(x.data() + p, ya.data() + p, 50);
        b.process(x.data() + p, &untouched, 0);
        b.process(x.data() + p, yb.data() + p, 50);
    }
    EXPECT_EQ(untouched, 3.0f);
    EXPECT_EQ(ya, yb);
}

TYPED_TEST(Convolver, ProcessesInPlace) {
    const std::vector<float> ir = decayingNoise(400, 6);
    const std::vector<float> x = decayingNoise(1000, 7);
    TypeParam a, b;
    ASSERT_TRUE(a.init(64, ir.data(), ir.size()));
    ASSERT_TRUE(b.init(64, ir.data(), ir.size()));
    const std::vector<float> separate = feed(a, x, 37);
    std::vector<float> inPlace = x;
    // Uses the same run lengths as feed, so both convolvers take the same steps and the results
    // can be compared exactly. Output written before the input of that call has been taken in
    // would show up here.
    for (std::size_t p = 0; p < inPlace.size(); p += 37)
        b.process(inPlace.data() + p, inPlace.data() + p, std::min<std::size_t>(37, inPlace.size() - p));
    EXPECT_EQ(inPlace, separate);
}

TYPED_TEST(Convolver, ProcessAllocatesNothing) {
    const std::vector<float> ir = decayingNoise(3000, 8);
    const std::vector<float> x = decayingNoise(2000, 9);
    std::vector<float> y(x.size());
    TypeParam convolver;
    ASSERT_TRUE(convolver.init(128, ir.data(), ir.size()));
    // Counting starts after init and after y is allocated, so only what process allocates is seen.
    TestSupport::ScopedAllocationCounter allocations;
    for (std::size_t p = 0; p + 37 <= x.size(); p += 37) convolver.process(x.data() + p, y.data() + p, 37);
    EXPECT_EQ(allocations.count(), 0u);
}

TYPED_TEST(Convolver, InitAgainReplacesTheImpulseResponse) {
    const std::vector<float> first = decayingNoise(900, 10), second = decayingNoise(250, 11);
    const std::vector<float> x = bursts(1500, {0, 700}, 200, 12);
    TypeParam convolver;
    ASSERT_TRUE(convolver.init(32, first.data(), first.size()));
    // The output is dropped; this call only fills the convolver with input history. The next init
    // must clear that history as well as the 900 old taps, or it would leak into the comparison
    // with the second impulse.
    feed(convolver, x, 64);
    ASSERT_TRUE(convolver.init(64, second.data(), second.size()));
    EXPECT_LT(relativeError(feed(convolver, x, 64), reference(x, second, x.size())), 1e-5);
}

TYPED_TEST(Convolver, SharingTheModelsPartitionsGivesTheSameOutput) {
    const std::vector<float> ir = decayingNoise(2500, 13);
    const std::vector<float> x = bursts(4000, {0, 1900, 3500}, 300, 14);
    auto model = std::make_unique<TypeParam>();
    ASSERT_TRUE(model->init(64, ir.data(), ir.size()));
    TypeParam a, b;
    ASSERT_TRUE(a.initSharing(*model));
    ASSERT_TRUE(b.initSharing(*model));
    EXPECT_TRUE(a.sharesSpectraWith(*model));
    EXPECT_TRUE(a.sharesSpectraWith(b));
    EXPECT_EQ(a.blockSize(), model->blockSize());
    EXPECT_EQ(a.segmentCount(), model->segmentCount());
    // The model goes (and with it nothing the sharers use); the sharers keep
    // their own input state: fed in alternation, each gives what the model
    // would have.
    const std::vector<float> expected = feed(*model, x, 37);
    model.reset();
    std::vector<float> ya(x.size()), yb(x.size()), silence(x.size(), 0.0f), quiet(x.size());
    for (std::size_t p = 0; p < x.size(); p += 37) {
        const std::size_t n = std::min<std::size_t>(37, x.size() - p);
        a.process(x.data() + p, ya.data() + p, n);
        // Silence goes in between the calls to a, so any input state shared by the two would put
        // sound into yb, which must be exactly zero.
        b.process(silence.data() + p, yb.data() + p, n);
    }
    EXPECT_EQ(ya, expected);
    EXPECT_EQ(yb, silence);
    // An unconfigured model configures nothing; a sharer that is
    // configured again by init has partitions of its own.
    TypeParam none, c;
    EXPECT_FALSE(c.initSharing(none));
    EXPECT_FALSE(c.isConfigured());
    c.process(x.data(), quiet.data(), 100);
    for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(quiet[i], 0.0f);
    // The impulse and block size are the same as before, so equal contents do not count as
    // sharing; b must have let go of the common partitions.
    ASSERT_TRUE(b.init(64, ir.data(), ir.size()));
    EXPECT_FALSE(b.sharesSpectraWith(a));
}

TEST(DirectConvolver, ConvolvesOneSegmentIntoTheFullLinearConvolution) {
    // Block of 4 at offset B - 1 = 3, taps {1, 2, 0.5}: the 2B = 8 samples
    // of x * h, the last one 0; added to what result holds.
    fftconvolver::DirectConvolver convolver;
    const float ir[] = {1.0f, 2.0f, 0.5f};
    ASSERT_TRUE(convolver.init(4, ir, 3));
    // The three leading zeros are the history that later taps reach back into: result[n] gains the
    // sum of taps[k] * input[3 + n - k].
    const float input[12] = {0, 0, 0, 1, -1, 2, 0.5f, 0, 0, 0, 0, 0};
    const float taps[8] = {1.0f, 2.0f, 0.5f, 0, 0, 0, 0, 0};
    float result[8] = {10, 10, 10, 10, 10, 10, 10, 10};
    convolver.convolve(result, input, taps);
    // At index 3, for example, 1 * 0.5 + 2 * 2 + 0.5 * -1 = 4, which added to the 10 already there
    // gives 14.
    const float expected[8] = {11, 11, 10.5f, 14, 12, 10.25f, 10, 10};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(result[i], expected[i]) << i;

    // Convolving again would raise result[0] from 11 to 12, so the value staying at 11 shows that
    // an unconfigured convolver adds nothing.
    fftconvolver::DirectConvolver unconfigured;
    unconfigured.convolve(result, input, taps);
    EXPECT_FLOAT_EQ(result[0], 11.0f);
}

// The output against the double-precision direct convolution.
struct StreamCase {
    std::size_t irLen, blockSize, run, streamLen;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StreamCase; it makes a failing case readable.
void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << "ir " << c.irLen << ", block " << c.blockSize << ", runs of " << c.run << ", " << c.streamLen
        << " samples";
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. The seed is the
// impulse length, so a failing case reproduces the same signal.
template <typename Convolver>
void expectMatchesReference(const StreamCase& c) {
    const std::vector<float> ir = decayingNoise(c.irLen, static_cast<unsigned>(c.irLen));
    // Bursts at the start, across the end of the impulse and in between.
    const std::vector<float> x =
        bursts(c.streamLen, {0, c.streamLen / 3, c.streamLen - std::min<std::size_t>(c.streamLen, 300)}, 256, 21);
    Convolver convolver;
    ASSERT_TRUE(convolver.init(c.blockSize, ir.data(), ir.size()));
    const std::vector<float> y = feed(convolver, x, c.run);
    // The bound is relative to the peak of the reference over the whole stream, not to each
    // sample.
    EXPECT_LT(relativeError(y, reference(x, ir, x.size())), 1e-5);
}

class FFTConvolverStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FFTConvolverStream, MatchesTheDirectConvolution) {
    expectMatchesReference<fftconvolver::FFTConvolver>(GetParam());
}

// The cases reach from one-sample blocks, where 1000 taps make 1000 segments, to 200000 taps in
// blocks of 8192, which make 25. With 30000 taps, blocks of 8192 and a stream of 3000, the input
// ends before the first block is full, so the output must be right from a partly filled block
// alone.
INSTANTIATE_TEST_SUITE_P(Cases, FFTConvolverStream,
                         ::testing::Values(StreamCase{1, 1, 1, 64}, StreamCase{1, 128, 37, 500},
                                           StreamCase{7, 1, 1, 200}, StreamCase{1000, 1, 37, 3000},
                                           StreamCase{100, 16, 37, 1000}, StreamCase{1000, 128, 1, 2000},
                                           StreamCase{5000, 64, 37, 8000}, StreamCase{20000, 128, 128, 25000},
                                           StreamCase{30000, 8192, 1, 3000}, StreamCase{50000, 8192, 37, 60000},
                                           StreamCase{200000, 1024, 37, 205000},
                                           StreamCase{200000, 8192, 128, 210000}));

class DirectConvolverStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DirectConvolverStream, MatchesTheDirectConvolution) {
    expectMatchesReference<fftconvolver::DirectConvolver>(GetParam());
}

// Impulses stop at 12000 taps here, 47 segments of 256, because the work of a time-domain
// convolution grows with the number of taps for every sample.
INSTANTIATE_TEST_SUITE_P(Cases, DirectConvolverStream,
                         ::testing::Values(StreamCase{1, 1, 1, 64}, StreamCase{1, 128, 37, 500},
                                           StreamCase{7, 1, 1, 200}, StreamCase{100, 16, 37, 1000},
                                           StreamCase{1000, 128, 1, 1500}, StreamCase{5000, 64, 37, 8000},
                                           StreamCase{12000, 256, 128, 13000}));

}  // namespace
