// The shell's per-block work in nanoseconds per sample (per frame of one
// channel): mixing block-size buffers into the output (channels holding
// sound, and silent ones that the marker lets the mix skip), zeroing a
// channel on demand, measuring the VU meters at 48 kHz with 50 ms windows,
// and the plug-in object's whole audio block around a root plug-in that
// renders a sine (no oversampling and 1 to 4 decimator stages, output meters
// on), with and without a host tempo change at every block (the one road on
// which a block allocates: the change is posted to the UI thread). Blocks of
// 64, 256 and 1024 frames, two channels.
#include "patterns/Singleton.h"
#include "platform/vstgui/runloop.h"
#include "platform/vstgui/uicontext.h"
#include "src/vstkit/BlockSizeBuffers.h"
#include "src/vstkit/GlobalEventsQueue.h"
#include "src/vstkit/InternalPlugin.h"
#include "src/vstkit/ParametersDescription.h"
#include "src/vstkit/PluginDescription.h"
#include "src/vstkit/VstPlugin.h"
#include "src/vstkit/VuMeterProvider.h"
#include "xplatform/AlertSink.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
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

// ---- The plug-in object's audio block ------------------------------------------

namespace {

// A root plug-in: a 440 Hz sine on two channels at the processing rate, from
// a rotating phasor (two multiply-adds a sample), so that the shell's own
// work dominates.
class SineRoot : public InternalPlugin {
public:
    SineRoot() : InternalPlugin(nullptr, "bench") {}
    std::string getPath() const override { return "@BenchSine"; }
    std::string getName() const override { return "Bench Sine"; }
    int getNumInputs() const override { return 0; }
    int getNumOutputs() const override { return 2; }
    int getNumParameters() const override { return 0; }
    std::string getParameterName(int) const override { return ""; }
    void applyParameter(int, float) override {}
    void updateSampleRate(float rate) override {
        const double w = 2.0 * 3.14159265358979323846 * 440.0 / rate;
        c = static_cast<float>(std::cos(w));
        s = static_cast<float>(std::sin(w));
        re = 0.5f;
        im = 0.0f;
    }
    void updateBlockSize(int) override {}
    void render(float**, float** out, int offset, int frames) override {
        for (int i = offset; i < offset + frames; ++i) {
            const float r = re * c - im * s;
            im = re * s + im * c;
            re = r;
            out[0][i] = im;
            out[1][i] = im;
        }
    }
    void renderMix(float** in, float** out, int offset, int frames) override { render(in, out, offset, frames); }

private:
    float re = 0.5f, im = 0.0f, c = 1.0f, s = 0.0f;
};

// The host: time info with a tempo that moves at every request when asked.
struct BenchHost {
    static bool moveTempo;
    static VstTimeInfo time;
    static VstIntPtr VSTCALLBACK callback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
        switch (opcode) {
            case audioMasterVersion:
                return 2400;
            case audioMasterCanDo:
                return ptr && std::strcmp(static_cast<const char*>(ptr), "sendVstTimeInfo") == 0 ? 1 : 0;
            case audioMasterGetTime:
                time.flags = kVstTempoValid;
                if (moveTempo) time.tempo = time.tempo >= 180.0 ? 100.0 : time.tempo + 0.5;
                return reinterpret_cast<VstIntPtr>(&time);
            default:
                return 0;
        }
    }
};
bool BenchHost::moveTempo = false;
VstTimeInfo BenchHost::time{};

// Time stands still for the UI run loop: the message thread stays idle and
// the benchmark drains the UI-thread queue itself.
struct StillClock : VSTGUI::IClock {
    int64_t nowMicroseconds() const override { return 0; }
};

class SilentAlerts : public AlertSink {
public:
    int showAlert(const std::string&, const std::string&, const std::vector<std::string>&) override { return 0; }
};

class BenchPlugin : public VstPlugin {
public:
    BenchPlugin(PluginDescription* d, ParametersDescription* p) : VstPlugin(BenchHost::callback, nullptr, d, p, nullptr) {}
    using VstPlugin::setRootPlugin;
};

void runBlock(benchmark::State& state, int stages, bool moveTempo) {
    const int frames = int(state.range(0));
    StillClock clock;
    VSTGUI::RunLoop::setClock(&clock);
    auto previousSink = setAlertSink(std::make_shared<SilentAlerts>());
    BenchHost::moveTempo = moveTempo;
    BenchHost::time.tempo = 120.0;
    JsonPluginDescription description("{\"vstid\":\"PlBn\",\"name\":\"Bench\",\"numOutputs\":2,\"hasOutputVu\":true,"
                                      "\"numDecimators\":" + std::to_string(stages) + "}");
    JsonParametersDescription parameters;
    SineRoot root;
    BenchPlugin* plugin;
    {
        VSTGUI::UIContext::Guard ui;
        plugin = new BenchPlugin(&description, &parameters);
        AEffect* e = plugin->getAeffect();
        e->dispatcher(e, effOpen, 0, 0, nullptr, 0.f);
        e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.f);
        e->dispatcher(e, effSetBlockSize, 0, frames, nullptr, 0.f);
        root.start(plugin->getEvents());
        plugin->setRootPlugin(&root);
        e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.f);
    }
    AEffect* e = plugin->getAeffect();
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    float* outputs[] = {left.data(), right.data()};
    int blocks = 0;
    for (auto _ : state) {
        e->processReplacing(e, nullptr, outputs, frames);
        benchmark::ClobberMemory();
        // The UI thread's share of a tempo change: the posted runnables run
        // (and are deleted) about every 100 ms of audio.
        if (moveTempo && ++blocks * frames >= 4800) {
            blocks = 0;
            VSTGUI::UIContext::Guard ui;
            GlobalEventsQueue::instance().suspend();
            GlobalEventsQueue::instance().resume();
        }
    }
    perSample(state, frames);
    {
        VSTGUI::UIContext::Guard ui;
        plugin->setRootPlugin(nullptr);
        root.stop();
        e->dispatcher(e, effClose, 0, 0, nullptr, 0.f);
    }
    setAlertSink(previousSink);
    VSTGUI::RunLoop::setClock(nullptr);
}

}  // namespace

static void BM_VstPlugin_block(benchmark::State& state) { runBlock(state, int(state.range(1)), false); }
BENCHMARK(BM_VstPlugin_block)->ArgsProduct({{64, 256, 1024}, {0, 1, 2, 4}});

static void BM_VstPlugin_blockWithTempoChange(benchmark::State& state) { runBlock(state, 0, true); }
BENCHMARK(BM_VstPlugin_blockWithTempoChange)->Arg(64)->Arg(256)->Arg(1024);

BENCHMARK_MAIN();
