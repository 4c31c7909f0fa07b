// The two-stage convolvers, plain and threaded, with either head: which
// stages exist, the hand-overs between them, run lengths, refusals, the
// threaded kind's equality with the plain kind and its shutdown.

#include "src/products/vykEngine/effects/FFTConvolver/MultiThreadedTwoStageConvolver.h"
#include "src/products/vykEngine/effects/FFTConvolver/TwoStageConvolver.h"

#include "ConvolutionSignals.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>
#include "support/Sanitizers.h"

using namespace ConvolutionTest;
using fftconvolver::DirectConvolver;
using fftconvolver::FFTConvolver;
using fftconvolver::MultiThreadedTwoStageConvolver;
using fftconvolver::TwoStageConvolver;

namespace {

template <typename T>
class TwoStage : public ::testing::Test {};

using Kinds = ::testing::Types<TwoStageConvolver<DirectConvolver>, TwoStageConvolver<FFTConvolver>,
                               MultiThreadedTwoStageConvolver<DirectConvolver>,
                               MultiThreadedTwoStageConvolver<FFTConvolver>>;
TYPED_TEST_SUITE(TwoStage, Kinds);

// Under ThreadSanitizer a direct head's long impulses take minutes: every
// product of its inner loop is instrumented. The FFT heads run the same
// stages and hand-overs there.
template <typename T>
struct HasDirectHead : std::false_type {};
template <template <typename> class Convolver>
struct HasDirectHead<Convolver<DirectConvolver>> : std::true_type {};
#define SKIP_LONG_DIRECT_UNDER_TSAN()                                                                \
    if (PLUMROSE_TEST_TSAN && HasDirectHead<TypeParam>::value)                                       \
    GTEST_SKIP() << "a direct head on a long impulse is too slow under ThreadSanitizer"

TYPED_TEST(TwoStage, StagesFollowTheImpulseLength) {
    struct Case {
        std::size_t irLen;
        bool middle, tail;
    };
    const Case cases[] = {{5000, false, false}, {8192, false, false}, {8193, true, false},
                          {12000, true, false}, {16384, true, false}, {16385, true, true},
                          {40000, true, true}};
    for (const Case& c : cases) {
        const std::vector<float> ir = decayingNoise(c.irLen, 2);
        TypeParam convolver;
        ASSERT_TRUE(convolver.init(128, 8192, ir.data(), ir.size()));
        EXPECT_EQ(convolver.hasMiddleStage(), c.middle) << c.irLen;
        EXPECT_EQ(convolver.hasTailStage(), c.tail) << c.irLen;
    }
}

TYPED_TEST(TwoStage, BlockSizesAreRoundedAndOrdered) {
    struct Case {
        std::size_t head, tail;
        std::uint64_t expectedHead, expectedTail;
    };
    const Case cases[] = {{128, 8192, 128, 8192}, {8192, 128, 128, 8192}, {100, 5000, 128, 8192}, {64, 64, 64, 64}};
    const std::vector<float> ir = decayingNoise(1000, 2);
    for (const Case& c : cases) {
        TypeParam convolver;
        ASSERT_TRUE(convolver.init(c.head, c.tail, ir.data(), ir.size()));
        EXPECT_EQ(convolver.headBlockSize(), c.expectedHead) << c.head << "/" << c.tail;
        EXPECT_EQ(convolver.tailBlockSize(), c.expectedTail) << c.head << "/" << c.tail;
    }
}

TYPED_TEST(TwoStage, HeadOnlyEqualsTheHeadConvolver) {
    using Head = std::conditional_t<std::is_base_of<TwoStageConvolver<DirectConvolver>, TypeParam>::value,
                                    DirectConvolver, FFTConvolver>;
    const std::vector<float> ir = decayingNoise(5000, 13);
    const std::vector<float> x = bursts(9000, {0, 4000, 8000}, 500, 14);
    TypeParam convolver;
    Head head;
    ASSERT_TRUE(convolver.init(128, 8192, ir.data(), ir.size()));
    ASSERT_TRUE(head.init(128, ir.data(), ir.size()));
    EXPECT_EQ(feed(convolver, x, 128), feed(head, x, 128));
}

TYPED_TEST(TwoStage, AUnitImpulseGivesTheImpulseResponseAcrossTheHandOvers) {
    const std::vector<float> ir = decayingNoise(40000, 15);
    std::vector<float> x(42000, 0.0f);
    x[0] = 1.0f;
    TypeParam convolver;
    ASSERT_TRUE(convolver.init(128, 8192, ir.data(), ir.size()));
    const std::vector<float> y = feed(convolver, x, 128);
    for (std::size_t i = 0; i < ir.size(); ++i) ASSERT_NEAR(y[i], ir[i], 2e-6f) << "sample " << i;
    for (std::size_t i : {8191u, 8192u, 16383u, 16384u}) EXPECT_NE(y[i], 0.0f) << i;
    for (std::size_t i = ir.size(); i < y.size(); ++i) ASSERT_NEAR(y[i], 0.0f, 1e-6f) << "sample " << i;
}

TYPED_TEST(TwoStage, RunLengthsDoNotChangeTheOutput) {
    SKIP_LONG_DIRECT_UNDER_TSAN();
    const std::vector<float> ir = decayingNoise(40000, 16);
    const std::vector<float> x = bursts(50000, {0, 8000, 16300, 30000, 49000}, 700, 17);
    const std::vector<double> ref = reference(x, ir, x.size());
    for (std::size_t run : {1u, 37u, 100u, 128u, 8192u}) {
        TypeParam convolver;
        ASSERT_TRUE(convolver.init(128, 8192, ir.data(), ir.size()));
        EXPECT_LT(relativeError(feed(convolver, x, run), ref), 1e-5) << "runs of " << run;
    }
}

TYPED_TEST(TwoStage, SharingTheModelsStagesGivesTheSameOutput) {
    // Impulse lengths reaching the head only, the middle, and the tail.
    for (std::size_t length : {300u, 700u, 2000u}) {
        const std::vector<float> ir = decayingNoise(length, 31);
        const std::vector<float> x = bursts(5000, {0, 1500, 4000}, 400, 32);
        auto model = std::make_unique<TypeParam>();
        ASSERT_TRUE(model->init(64, 512, ir.data(), ir.size()));
        TypeParam sharer;
        ASSERT_TRUE(sharer.initSharing(*model));
        EXPECT_TRUE(sharer.sharesSpectraWith(*model)) << length;
        EXPECT_EQ(sharer.hasMiddleStage(), model->hasMiddleStage()) << length;
        EXPECT_EQ(sharer.hasTailStage(), model->hasTailStage()) << length;
        const std::vector<float> expected = feed(*model, x, 37);
        model.reset();
        EXPECT_EQ(feed(sharer, x, 37), expected) << length;
    }
    TypeParam none, sharer;
    EXPECT_FALSE(sharer.initSharing(none));
    EXPECT_EQ(sharer.headBlockSize(), 0u);
}

TYPED_TEST(TwoStage, ALongImpulseMatchesTheDirectConvolution) {
    SKIP_LONG_DIRECT_UNDER_TSAN();
    struct Case {
        std::size_t irLen, head, tail, run;
    };
    const Case cases[] = {{200000, 128, 8192, 37}, {200000, 128, 8192, 128}, {1000, 16, 64, 37}, {3000, 64, 64, 128}};
    for (const Case& c : cases) {
        const std::vector<float> ir = decayingNoise(c.irLen, static_cast<unsigned>(c.irLen));
        const std::size_t len = c.irLen + 5000;
        const std::vector<float> x = bursts(len, {0, len / 3, len - 300}, 256, 22);
        TypeParam convolver;
        ASSERT_TRUE(convolver.init(c.head, c.tail, ir.data(), ir.size()));
        EXPECT_LT(relativeError(feed(convolver, x, c.run), reference(x, ir, len)), 1e-5)
            << c.irLen << " " << c.head << "/" << c.tail << " runs of " << c.run;
    }
}

TYPED_TEST(TwoStage, ASilentStartLeavesTheHeadSilentWhileTheLaterStagesSound) {
    std::vector<float> ir = decayingNoise(30000, 18);
    std::fill(ir.begin(), ir.begin() + 8192, 5e-7f);
    std::vector<float> x(32000, 0.0f);
    x[0] = 1.0f;
    x[100] = -0.5f;
    TypeParam convolver;
    ASSERT_TRUE(convolver.init(128, 8192, ir.data(), ir.size()));
    const std::vector<float> y = feed(convolver, x, 128);
    for (std::size_t i = 0; i < 8192; ++i) ASSERT_EQ(y[i], 0.0f) << i;
    EXPECT_LT(relativeError(y, reference(x, ir, x.size())), 1e-5);
}

TYPED_TEST(TwoStage, RefusedImpulseResponsesLeaveItSilent) {
    const std::vector<float> ir = decayingNoise(20000, 1);
    const std::vector<float> nearZero(20000, 9e-7f);
    struct Case {
        const char* what;
        std::size_t head, tail;
        const float* ir;
        std::size_t len;
    };
    const Case cases[] = {
        {"head block 0", 0, 8192, ir.data(), ir.size()},
        {"tail block 0", 128, 0, ir.data(), ir.size()},
        {"length 0", 128, 8192, ir.data(), 0},
        {"no impulse", 128, 8192, nullptr, 0},
        {"all below 1e-6", 128, 8192, nearZero.data(), nearZero.size()},
    };
    for (const Case& c : cases) {
        TypeParam convolver;
        ASSERT_TRUE(convolver.init(64, 1024, ir.data(), ir.size()));
        EXPECT_FALSE(convolver.init(c.head, c.tail, c.ir, c.len)) << c.what;
        EXPECT_FALSE(convolver.hasMiddleStage()) << c.what;
        EXPECT_FALSE(convolver.hasTailStage()) << c.what;
        std::vector<float> in(3000, 0.5f), out(3000, 1.0f);
        convolver.process(in.data(), out.data(), out.size());
        EXPECT_EQ(out, std::vector<float>(3000, 0.0f)) << c.what;
    }
}

TYPED_TEST(TwoStage, AFailedAllocationReportsFailureAndStaysSilent) {
#if PLUMROSE_TEST_ASAN
    GTEST_SKIP() << "the address sanitizer aborts on an impossible allocation instead of failing it";
#else
    // Blocks of 2^40 samples cannot be had: the head fails for want of
    // memory although its part of the impulse response is audible.
    const std::vector<float> ir = decayingNoise(5000, 1);
    TypeParam convolver;
    EXPECT_FALSE(convolver.init(std::size_t(1) << 40, std::size_t(1) << 40, ir.data(), ir.size()));
    std::vector<float> in(256, 0.5f), out(256, 1.0f);
    convolver.process(in.data(), out.data(), out.size());
    EXPECT_EQ(out, std::vector<float>(256, 0.0f));
#endif
}

TYPED_TEST(TwoStage, ProcessesInPlaceAndAllocatesNothing) {
    const std::vector<float> ir = decayingNoise(40000, 19);
    const std::vector<float> x = bursts(8192 * 5, {0, 9000, 20000}, 3000, 20);
    TypeParam a, b;
    ASSERT_TRUE(a.init(128, 8192, ir.data(), ir.size()));
    ASSERT_TRUE(b.init(128, 8192, ir.data(), ir.size()));
    const std::vector<float> separate = feed(a, x, 100);
    std::vector<float> inPlace = x;
    TestSupport::ScopedAllocationCounter allocations;
    for (std::size_t p = 0; p < inPlace.size(); p += 100)
        b.process(inPlace.data() + p, inPlace.data() + p, std::min<std::size_t>(100, inPlace.size() - p));
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(inPlace, separate);
}

template <typename Head>
void expectThreadedEqualsPlain(std::size_t run) {
    const std::vector<float> ir = decayingNoise(60000, 23);
    const std::vector<float> x = bursts(90000, {0, 10000, 30000, 61000, 89000}, 2000, 24);
    TwoStageConvolver<Head> plain;
    MultiThreadedTwoStageConvolver<Head> threaded;
    ASSERT_TRUE(threaded.hasBackgroundThread());
    ASSERT_TRUE(plain.init(128, 8192, ir.data(), ir.size()));
    ASSERT_TRUE(threaded.init(128, 8192, ir.data(), ir.size()));
    EXPECT_EQ(feed(threaded, x, run), feed(plain, x, run)) << "runs of " << run;
}

TEST(ThreadedTwoStage, EqualsThePlainKind) {
    for (std::size_t run : {37u, 128u}) {
        expectThreadedEqualsPlain<FFTConvolver>(run);
        // The tail thread is the same behind either head; a direct head is
        // too slow under ThreadSanitizer (see HasDirectHead).
        if (!PLUMROSE_TEST_TSAN) expectThreadedEqualsPlain<DirectConvolver>(run);
    }
}

TEST(ThreadedTwoStage, StopsWhetherSleepingOrJustHandedAJob) {
    const std::vector<float> ir = decayingNoise(20000, 25);
    std::vector<float> x(64 * 3, 0.25f), y(x.size());
    for (int cycle = 0; cycle < 1000; ++cycle) {
        auto convolver = std::make_unique<MultiThreadedTwoStageConvolver<FFTConvolver>>();
        switch (cycle % 4) {
            case 0:  // never configured
                break;
            case 1:  // configured, asleep
                ASSERT_TRUE(convolver->init(16, 64, ir.data(), ir.size()));
                break;
            case 2:  // destroyed right after a window hands over a tail job
                ASSERT_TRUE(convolver->init(16, 64, ir.data(), ir.size()));
                convolver->process(x.data(), y.data(), 64);
                break;
            case 3:  // re-initialised while a job may run, then destroyed mid-window
                ASSERT_TRUE(convolver->init(16, 64, ir.data(), ir.size()));
                convolver->process(x.data(), y.data(), 128);
                ASSERT_TRUE(convolver->init(32, 64, ir.data(), ir.size()));
                convolver->process(x.data(), y.data(), 150);
                break;
        }
    }
}

// Plays `x` through `threaded` on a thread at real-time FIFO `priority`,
// pinned to the core the test runs on, so that the background thread gets
// time only when the caller leaves it some; then, on that thread while it
// still has that priority, runs `whilePlaying`; false when the system
// refuses real-time scheduling.
template <typename Convolver>
bool playOnOneCoreAt(int priority, Convolver& threaded, const std::vector<float>& x, std::size_t run,
                     std::vector<float>& y, const std::function<void()>& whilePlaying = {}) {
    bool allowed = false;
    std::thread audio([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
        sched_param param{};
        param.sched_priority = priority;
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        if (!allowed) return;
        y = feed(threaded, x, run);
        if (whilePlaying) whilePlaying();
        param.sched_priority = 0;
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    });
    audio.join();
    return allowed;
}

TEST(RealTimeTwoStage, TheBackgroundThreadStaysBelowTheThreadThatPlaysIt) {
    // The thread starts at the default scheduling, then takes the caller's
    // policy one step below it, whatever priority the caller has: a host's
    // audio thread at 20 is never preempted by the convolver's own thread,
    // and one at the top of the range never finds it level.
    const std::vector<float> ir = decayingNoise(40000, 27);
    const std::vector<float> x = bursts(40000, {0, 20000}, 2000, 28);
    for (int priority : {20, sched_get_priority_max(SCHED_FIFO)}) {
        MultiThreadedTwoStageConvolver<FFTConvolver> threaded;
        ASSERT_TRUE(threaded.init(128, 8192, ir.data(), ir.size()));
        int policy = -1, at = -1;
        threaded.backgroundScheduling(policy, at);
        EXPECT_EQ(policy, SCHED_OTHER);
        std::vector<float> y;
        // Read while the caller still plays at its priority: the thread
        // follows the caller's scheduling as it is, and the caller leaves
        // real time once it is done.
        const auto whilePlaying = [&] {
            // A hang guard only: the background thread's next wake is
            // waited for.
            for (int i = 0; i < 10000 && policy != SCHED_FIFO; ++i) {
                threaded.backgroundScheduling(policy, at);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        if (!playOnOneCoreAt(priority, threaded, x, 128, y, whilePlaying))
            GTEST_SKIP() << "the system refuses real-time scheduling here; bench/reverb-priority.sh runs it under chrt";
        EXPECT_EQ(policy, SCHED_FIFO);
        EXPECT_EQ(at, priority - 1);
    }
}

TEST(RealTimeTwoStage, ACallerAboveItsThreadOnOneCoreRunsTheLateJobsItself) {
    // Back to back on one core, the caller at a real-time priority above the
    // background thread leaves it no time: the caller must take the jobs
    // back rather than wait for a thread that cannot run. It finishes, with
    // the plain kind's output.
    const std::vector<float> ir = decayingNoise(60000, 29);
    const std::vector<float> x = bursts(120000, {0, 30000, 70000}, 2000, 30);
    // The background thread is made on this thread's core only (a new
    // thread takes its maker's cores), as is the caller below.
    cpu_set_t all, one;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(all), &all), 0);
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(one), &one), 0);
    struct Restore {
        cpu_set_t& all;
        ~Restore() { pthread_setaffinity_np(pthread_self(), sizeof(all), &all); }
    } restore{all};
    TwoStageConvolver<FFTConvolver> plain;
    MultiThreadedTwoStageConvolver<FFTConvolver> threaded;
    ASSERT_TRUE(plain.init(128, 8192, ir.data(), ir.size()));
    ASSERT_TRUE(threaded.init(128, 8192, ir.data(), ir.size()));
    std::vector<float> y;
    // Above where the thread used to sit (round-robin 89).
    if (!playOnOneCoreAt(95, threaded, x, 128, y))
        GTEST_SKIP() << "the system refuses real-time scheduling here; bench/reverb-priority.sh runs it under chrt";
    EXPECT_EQ(y, feed(plain, x, 128));
    EXPECT_GT(threaded.tailJobsRunLate(), 0u);
}

}  // namespace
