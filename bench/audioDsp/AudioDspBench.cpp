// Cost of each DSP building block, in nanoseconds per sample (per tick for
// the control-rate blocks): a block of 256 samples per iteration, fed with
// noise, with settings in the range the modules use.
#include "src/vstkit/audioDsp/ADSR.h"
#include "src/vstkit/audioDsp/AnalogFmSawSqrPWOscillator.h"
#include "src/vstkit/audioDsp/BiquadFilter.h"
#include "src/vstkit/audioDsp/CytomicMixSVF.h"
#include "src/vstkit/audioDsp/DiodeLadderFilter.h"
#include "src/vstkit/audioDsp/MSEG.h"
#include "src/vstkit/audioDsp/PolynomialSine.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"
#include "src/vstkit/audioDsp/SimpleLfo.h"
#include "src/vstkit/audioDsp/VariableDelay.h"
#include "src/vstkit/audioDsp/Z1Z324DB.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace Corvane::Dsp;

namespace {
// Samples, or ticks, per benchmark iteration. perSample multiplies the iteration count by this
// value, so a benchmark that calls it must do exactly kBlock units of work per iteration or its
// counter is wrong.
constexpr int kBlock = 256;

// The seed is fixed, so each benchmark and each run gets the same block. The block is replayed
// every iteration while the state of the unit under test carries on.
std::vector<float> noise() {
    std::vector<float> x(kBlock);
    unsigned s = 1;
    for (auto& v : x) {
        // Unsigned arithmetic wraps modulo 2^32, which is well defined. The first step from s = 1
        // gives 1103527590.
        s = s * 1103515245u + 12345u;
        // The low 8 bits are dropped because they repeat quickly in a generator with a
        // power-of-two modulus. The 16 bits kept map to [-1, 1): the first value is 50814 / 32768
        // - 1, about 0.551.
        v = float((s >> 8) & 0xffff) / 32768.0f - 1.0f;
    }
    return x;
}

// Shown in seconds with an SI prefix: "8.6ns" is 8.6 ns per sample.
void perSample(benchmark::State& state) {
    // kIsRate divides the count by the elapsed time and kInvert takes the reciprocal, leaving time
    // per sample: 1000 iterations in 2.2 ms give 2.2e-3 / 256000, about 8.6 ns. Call it after the
    // timed loop, when the iteration count is final.
    state.counters["per_sample"] =
        benchmark::Counter(double(state.iterations()) * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

float shaper(float x, float s) {
    const float h = 3.0f * x - 3.0f * x * x + x * x * x;
    return (1.0f - s) * x + s * (3.0f * h - 3.0f * h * h + h * h * h);
}
}  // namespace

static void BM_CytomicMixSVF_stereoTick(benchmark::State& state) {
    CytomicMixSVF<float> f;
    f.setCutoff(0.1f);
    f.setRez(0.7f);
    const auto in = noise();
    for (auto _ : state) {
        for (float x : in) {
            // The tick works in place, so each sample starts from fresh copies; otherwise the
            // filter would be fed its own output. The channels have opposite signs, so they
            // differ.
            float l = x, r = -x;
            f.stereoTick(l, r);
            // Without this the compiler could discard a result nobody reads, and the work that
            // produced it.
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
    }
    perSample(state);
}
BENCHMARK(BM_CytomicMixSVF_stereoTick);

// The 2-pole module moves cutoff and resonance every sample (dezippers).
static void BM_CytomicMixSVF_stereoTickWithMovingCutoff(benchmark::State& state) {
    CytomicMixSVF<float> f;
    f.setRez(0.7f);
    const auto in = noise();
    float c = 0.05f;
    for (auto _ : state) {
        for (float x : in) {
            // Sweeps geometrically from 0.05 to 0.4 in about 20,800 samples, roughly 81 blocks,
            // then jumps back. The value changes on every sample, so setCutoff cannot be moved out
            // of the loop. The small cost of this update is part of the figure.
            c = c < 0.4f ? c * 1.0001f : 0.05f;
            f.setCutoff(c);
            float l = x, r = -x;
            f.stereoTick(l, r);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
    }
    perSample(state);
}
BENCHMARK(BM_CytomicMixSVF_stereoTickWithMovingCutoff);

// This tick takes one channel, so its figure is per mono sample and not directly comparable with
// the stereo ones.
static void BM_CytomicMixSVF24_tick(benchmark::State& state) {
    CytomicMixSVF24<float> f;
    f.setCutoff(0.1f);
    f.setRez(0.7f);
    const auto in = noise();
    for (auto _ : state) {
        for (float x : in) benchmark::DoNotOptimize(f.tick(x));
    }
    perSample(state);
}
BENCHMARK(BM_CytomicMixSVF24_tick);

// Four ladder steps per sample, as its owner runs it.
static void BM_DiodeLadderFilter_fourStepsPerSample(benchmark::State& state) {
    DiodeLadderFilter f;
    f.setCutoff(0.05);
    f.setResonance(0.6f);
    const auto in = noise();
    for (auto _ : state) {
        for (float x : in) {
            for (int i = 0; i < 4; ++i) {
                // Reset inside the inner loop, so all four steps receive the same input while the
                // filter state advances. The counter still divides by kBlock alone, so it shows
                // the cost of four steps together.
                double l = x, r = -x;
                f.stereoTick1(l, r);
                benchmark::DoNotOptimize(l);
                benchmark::DoNotOptimize(r);
            }
        }
    }
    perSample(state);
}
BENCHMARK(BM_DiodeLadderFilter_fourStepsPerSample);

static void BM_Z1Z324DB_stereoTick(benchmark::State& state) {
    Z1Z324DB<float> f;
    f.cf = 0.2f;
    f.k = 1.5f;
    f.drive = 2.0f;
    const auto in = noise();
    for (auto _ : state) {
        for (float x : in) {
            float l = x, r = -x;
            f.stereoTick(l, r);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
    }
    perSample(state);
}
BENCHMARK(BM_Z1Z324DB_stereoTick);

static void BM_BiquadFilter_stereoTick(benchmark::State& state) {
    BiquadFilter<float> f;
    f.type = BiquadFilter<float>::kPeak;
    f.frequency = 1000.0f;
    f.q = 2.0f;
    f.gain = 6.0f;
    // Keep this after the field assignments: it is the last setup call before ticking, and
    // computeZLZ is not called explicitly here.
    f.setSampleRate(48000.0f);
    const auto in = noise();
    for (auto _ : state) {
        for (float x : in) {
            float l = x, r = -x;
            f.stereoTick(l, r);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
    }
    perSample(state);
}
BENCHMARK(BM_BiquadFilter_stereoTick);

// One coefficient calculation per iteration and no per_sample counter: the ordinary time column is
// already the cost of one call.
static void BM_BiquadFilter_computeZLZ(benchmark::State& state) {
    BiquadFilter<float> f;
    f.type = BiquadFilter<float>::kHighShelf;
    f.q = 0.7f;
    f.gain = -6.0f;
    f.sampleRate = 48000.0f;
    float hz = 100.0f;
    for (auto _ : state) {
        // Rises 1 % per call, reaching 10 kHz after about 463 calls before restarting, so the
        // calculation cannot be folded into a constant.
        hz = hz < 10000.0f ? hz * 1.01f : 100.0f;
        f.frequency = hz;
        f.computeZLZ();
        benchmark::DoNotOptimize(f.b0);
    }
}
BENCHMARK(BM_BiquadFilter_computeZLZ);

static void BM_C3BandEQ_stereoTick(benchmark::State& state) {
    C3BandEQ<float> f;
    f.sampleRate = 48000.0f;
    f.set(250.0f, 8000.0f, 3.0f, -2.0f, 4.0f);
    const auto in = noise();
    for (auto _ : state) {
        for (float x : in) {
            float l = x, r = -x;
            f.stereoTick(l, r);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
    }
    perSample(state);
}
BENCHMARK(BM_C3BandEQ_stereoTick);

static void BM_polynomialSineApproximation5(benchmark::State& state) {
    const auto in = noise();
    for (auto _ : state) {
        // Scaling by 3 spreads the noise over [-3, 3), just inside plus or minus pi.
        for (float x : in) benchmark::DoNotOptimize(polynomialSineApproximation<sinePoly5Norm>(3.0f * x));
    }
    perSample(state);
}
BENCHMARK(BM_polynomialSineApproximation5);

static void BM_AnalogFmSawSqrPWOscillator_tick(benchmark::State& state) {
    AnalogFmSawSqrPWOscillator<float> o;
    // About 0.00917 per sample: a span of 2 takes 218.2 samples, one period of 220 Hz at 48 kHz.
    o.increment = 2.0f * 220.0f / 48000.0f;
    o.feedbackAmount = 0.2f;
    o.feedbackSquare = 0.3f;
    o.curve = 0.4f;
    o.width = 1.2f;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(o.tick());
    }
    perSample(state);
}
BENCHMARK(BM_AnalogFmSawSqrPWOscillator_tick);

static void BM_AnalogFmSawSqrPWLayerOscillator_tickHq(benchmark::State& state) {
    AnalogFmSawSqrPWLayerOscillator<float> o;
    o.F = 2.0f * 220.0f / 48000.0f;
    o.r1 = 1.005f;
    o.r2 = 0.995f;
    o.r3 = 1.01f;
    o.r4 = 0.99f;
    // Called once after the fields above are set and outside the timed loop, so its cost is not in
    // the figure.
    o.updateFrequencies();
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(o.tickHq());
    }
    perSample(state);
}
BENCHMARK(BM_AnalogFmSawSqrPWLayerOscillator_tickHq);

static void BM_SimpleLfo_tick(benchmark::State& state) {
    SimpleLfo<float> lfo;
    lfo.shape = SimpleLfo<float>::kSine;
    lfo.increment = 0.001f;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(lfo.tick());
    }
    perSample(state);
}
BENCHMARK(BM_SimpleLfo_tick);

static void BM_ADSR_tick(benchmark::State& state) {
    ADSR<float, &shaper> env;
    env.attackLength = 5000;
    env.decayLength = 5000;
    env.sustainLevel = 0.5f;
    env.attackCurve = 0.5f;
    env.decayReleaseCurve = 0.5f;
    env.start();
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(env.tick());
        // Restarting keeps the measurement on the moving stages instead of a long hold. The stage
        // is checked once per block, so up to 255 sustain ticks can slip in first. Release is
        // never requested here.
        if (env.stage == ADSR<float, &shaper>::kSustain) env.start();
    }
    perSample(state);
}
BENCHMARK(BM_ADSR_tick);

static void BM_MSEG_tick(benchmark::State& state) {
    MSEG<6, float, &shaper> env;
    // The points give rising, flat and falling segments, so the average covers both sloped and
    // level stretches.
    const float levels[6] = {0, 1, 1, 0.5f, 0.5f, 0};
    for (int i = 0; i < 6; ++i) {
        env.levels[i] = levels[i];
        env.lengths[i] = 300;
        env.curves[i] = 0.5f;
    }
    env.loopEnd = 5;
    env.pingPong = true;
    env.running = true;
    // Starts from 0, matching levels[0]. The timed loop never restarts this envelope, unlike the
    // ADSR one; it relies on the loop settings above.
    env.startSegmentTo(1, 0.0f);
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(env.tick());
    }
    perSample(state);
}
BENCHMARK(BM_MSEG_tick);

static void BM_VariableDelay_fixedTap(benchmark::State& state) {
    VariableDelay d;
    d.setDelayTime(22050);
    const auto in = noise();
    for (auto _ : state) {
        for (float x : in) {
            // Reading first means the value returned was stored before x.
            benchmark::DoNotOptimize(d.read());
            d.write(x);
        }
    }
    perSample(state);
}
BENCHMARK(BM_VariableDelay_fixedTap);

static void BM_VariableDelay_interpolatedTap(benchmark::State& state) {
    VariableDelay d;
    d.setDelayTime(2646);
    const auto in = noise();
    float p = 100.0f;
    for (auto _ : state) {
        for (float x : in) {
            d.write(x);
            // The tap stays below 2600.37, within the 2646 set above. The step of 0.37 keeps the
            // fractional position moving, and one sweep takes about 6,760 samples.
            p = p < 2600.0f ? p + 0.37f : 100.0f;
            benchmark::DoNotOptimize(d.sample(p));
        }
    }
    perSample(state);
}
BENCHMARK(BM_VariableDelay_interpolatedTap);

// Growing the line allocates on the caller's thread: the cost of one growth
// to a second of 48 kHz (allocation and zeroing of 72000 samples).
static void BM_VariableDelay_growth(benchmark::State& state) {
    for (auto _ : state) {
        // Built inside the loop so every iteration grows a new line; its construction and
        // destruction are timed too.
        VariableDelay d;
        d.setDelayTime(48000);
        benchmark::DoNotOptimize(d.buffer);
    }
}
BENCHMARK(BM_VariableDelay_growth);

static void BM_RandomGenerator_nextBipolar(benchmark::State& state) {
    // One value per iteration, so the time column is the cost per call, loop overhead included.
    for (auto _ : state) benchmark::DoNotOptimize(RandomGenerator::nextBipolar());
}
BENCHMARK(BM_RandomGenerator_nextBipolar);

// Supplies main. Only functions registered by a BENCHMARK line are run.
BENCHMARK_MAIN();
