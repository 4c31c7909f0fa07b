// The shell's per-block helpers in nanoseconds per sample (per frame of one
// channel): mixing block-size buffers into the output (channels holding
// sound, and silent ones that the marker lets the mix skip), zeroing a
// channel on demand, and measuring the VU meters at 48 kHz with 50 ms
// windows. Blocks of 64, 256 and 1024 frames, two channels.
#include "src/vstkit/BlockSizeBuffers.h"
#include "src/vstkit/VuMeterProvider.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Corvane;

namespace {

constexpr int kChannels = 2;

// Shown in seconds with an SI prefix: "0.3ns" is 0.3 ns per sample.
void perSample(benchmark::State& state, int frames) {
    state.counters["per_sample"] = benchmark::Counter(double(state.iterations()) * frames * kChannels,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::vector<float> noise(int frames) {
    std::vector<float> x(static_cast<size_t>(frames));
    unsigned s = 1;
    for (auto& v : x) {
        s = s * 1103515245u + 12345u;
        v = float((s >> 8) & 0xffff) / 32768.0f - 1.0f;
    }
    return x;
}

}  // namespace

// Two channels that hold sound added into two outputs.
static void BM_BlockSizeBuffers_mixSound(benchmark::State& state) {
    const int frames = int(state.range(0));
    IBlockSizeBuffers buffers(kChannels);
    buffers.setBlockSize(unsigned(frames));
    const std::vector<float> source = noise(frames);
    for (int c = 0; c < kChannels; ++c) {
        std::copy(source.begin(), source.end(), buffers.channels[c]);
        buffers.markSound(c);
    }
    std::vector<float> out0(static_cast<size_t>(frames)), out1(static_cast<size_t>(frames));
    float* outputs[] = {out0.data(), out1.data()};
    for (auto _ : state) {
        buffers.mixInto(kChannels, frames, outputs);
        benchmark::ClobberMemory();
    }
    perSample(state, frames);
}
BENCHMARK(BM_BlockSizeBuffers_mixSound)->Arg(64)->Arg(256)->Arg(1024);

// Two silent channels: the mix is skipped by the markers.
static void BM_BlockSizeBuffers_mixSilent(benchmark::State& state) {
    const int frames = int(state.range(0));
    IBlockSizeBuffers buffers(kChannels);
    buffers.setBlockSize(unsigned(frames));
    std::vector<float> out0(static_cast<size_t>(frames)), out1(static_cast<size_t>(frames));
    float* outputs[] = {out0.data(), out1.data()};
    for (auto _ : state) {
        buffers.mixInto(kChannels, frames, outputs);
        benchmark::ClobberMemory();
    }
    perSample(state, frames);
}
BENCHMARK(BM_BlockSizeBuffers_mixSilent)->Arg(64)->Arg(256)->Arg(1024);

// A block's clearing of two channels that held sound: the zero-on-demand
// path that the fading mix and the buses take every block.
static void BM_BlockSizeBuffers_zeroAfterSound(benchmark::State& state) {
    const int frames = int(state.range(0));
    IBlockSizeBuffers buffers(kChannels);
    buffers.setBlockSize(unsigned(frames));
    for (auto _ : state) {
        for (int c = 0; c < kChannels; ++c) {
            buffers.markSound(c);
            buffers.zeroChannel(c, unsigned(frames));
        }
        benchmark::ClobberMemory();
    }
    perSample(state, frames);
}
BENCHMARK(BM_BlockSizeBuffers_zeroAfterSound)->Arg(64)->Arg(256)->Arg(1024);

// Peak metering of two channels, windows published as they finish (the
// publishing lock is taken every 2400 frames).
static void BM_VuMeter_process(benchmark::State& state) {
    const int frames = int(state.range(0));
    VuMeterProcessorWithData meter(kChannels, 50.f);
    meter.setSampleRate(48000.f);
    meter.enableVuMeter(true);
    const std::vector<float> left = noise(frames), right = noise(frames);
    const float* channels[] = {left.data(), right.data()};
    for (auto _ : state) {
        meter.process(channels, 0, frames);
        benchmark::ClobberMemory();
    }
    perSample(state, frames);
}
BENCHMARK(BM_VuMeter_process)->Arg(64)->Arg(256)->Arg(1024);

// The same with the reader taking the peaks at the UI timer's pace (every
// 100 ms of audio) on the same thread: the lock uncontended.
static void BM_VuMeter_processAndRead(benchmark::State& state) {
    const int frames = int(state.range(0));
    VuMeterProcessorWithData meter(kChannels, 50.f);
    meter.setSampleRate(48000.f);
    meter.enableVuMeter(true);
    const std::vector<float> left = noise(frames), right = noise(frames);
    const float* channels[] = {left.data(), right.data()};
    const int blocksPerTick = 4800 / frames > 0 ? 4800 / frames : 1;
    int block = 0;
    for (auto _ : state) {
        meter.process(channels, 0, frames);
        if (++block == blocksPerTick) {
            block = 0;
            meter.getData(meter.data);
        }
        benchmark::ClobberMemory();
    }
    perSample(state, frames);
}
BENCHMARK(BM_VuMeter_processAndRead)->Arg(64)->Arg(256)->Arg(1024);

BENCHMARK_MAIN();
