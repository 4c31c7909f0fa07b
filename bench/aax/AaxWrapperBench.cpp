// What the AAX wrapper adds to a block: the render callback through the
// recording host (time info, packets turned into events and sent, bypass
// read, outgoing queue) around a plug-in whose processReplacing copies its
// inputs, against the same plug-in driven directly (processReplacing, and
// effProcessEvents with the same events). Blocks of 64, 256 and 1024
// frames; 0 and 512 MIDI packets per block. Shown per sample (one frame of
// one channel) and, for the wrapper, "overhead_ratio": wrapper time over
// direct time of the same block, measured in the same run.
//
// A third benchmark measures the one road on which the render callback
// allocates: a block that brings more packets than the event block holds
// (it grows, once per new maximum).
#include "AaxWrapper/VST2AAX.h"
#include "platform/aax/RecordingHost.h"
#include "platform/vst2/audioeffectx.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kChannels = 2;

class CopyPlugin : public AudioEffectX {
public:
    explicit CopyPlugin(audioMasterCallback master) : AudioEffectX(master, 1, 2) {
        setUniqueID(CCONST('B', 'n', 'c', 'h'));
        setNumInputs(kChannels);
        setNumOutputs(kChannels);
    }
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override {
        for (int c = 0; c < kChannels; ++c)
            for (VstInt32 i = 0; i < frames; ++i) outputs[c][i] = inputs[c][i] * 0.5f;
    }
    VstInt32 processEvents(VstEvents* events) override {
        seen += events->numEvents;
        return 1;
    }
    VstInt32 canDo(const char* text) override {
        return std::strcmp(text, "receiveVstEvents") == 0 || std::strcmp(text, "receiveVstMidiEvent") == 0 ? 1 : -1;
    }
    int64_t seen = 0;
};

VstIntPtr VSTCALLBACK silentHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

std::vector<AAX_CMidiPacket> packets(int count, int frames) {
    std::vector<AAX_CMidiPacket> list(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto& p = list[size_t(i)];
        p.mTimestamp = uint32_t(i % frames);
        p.mLength = 3;
        p.mData[0] = i % 2 ? 0x80 : 0x90;
        p.mData[1] = uint8_t(i % 128);
        p.mData[2] = 64;
    }
    return list;
}

struct Block {
    explicit Block(int frames)
        : in(kChannels, std::vector<float>(size_t(frames), 0.25f)), out(kChannels, std::vector<float>(size_t(frames))) {
        for (auto& c : in) inputs.push_back(c.data());
        for (auto& c : out) outputs.push_back(c.data());
    }
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inputs, outputs;
};

// The plug-in driven directly, with the events the wrapper would make.
struct Direct {
    Direct(int count, int frames) : effect(new CopyPlugin(&silentHost)), block(frames) {
        records.resize(size_t(count));
        memory.resize(sizeof(VstEvents) + sizeof(VstEvent*) * size_t(std::max(count, 2)));
        list = reinterpret_cast<VstEvents*>(memory.data());
        list->numEvents = count;
        for (int i = 0; i < count; ++i) {
            records[size_t(i)].type = kVstMidiType;
            records[size_t(i)].byteSize = sizeof(VstMidiEvent);
            records[size_t(i)].deltaFrames = i % frames;
            vstEventAt(list, i) = reinterpret_cast<VstEvent*>(&records[size_t(i)]);
        }
        a = effect->getAeffect();
        this->frames = frames;
    }
    ~Direct() { delete effect; }
    void run() {
        if (list->numEvents) a->dispatcher(a, effProcessEvents, 0, 0, list, 0.0f);
        a->processReplacing(a, block.inputs.data(), block.outputs.data(), frames);
    }
    CopyPlugin* effect;
    AEffect* a;
    Block block;
    std::vector<VstMidiEvent> records;
    std::vector<char> memory;
    VstEvents* list;
    int frames;
};

struct Wrapped {
    Wrapped(int count, int frames) : host(&GetEffectDescriptions), block(frames), midi(packets(count, frames)) {
        host.scan();
        instance = host.instantiate(0, 0, 48000.0f);
        instance->transport.playing = true;
        this->frames = frames;
    }
    void run() {
        instance->render(block.inputs, block.outputs, frames, midi);
        instance->posted().clear();
    }
    AaxHost::RecordingHost host;
    std::unique_ptr<AaxHost::Instance> instance;
    Block block;
    std::vector<AAX_CMidiPacket> midi;
    int frames;
};

template <typename Path>
double secondsFor(Path& path, int64_t runs) {
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < runs; ++i) path.run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void perSample(benchmark::State& state, int frames) {
    state.counters["per_sample"] = benchmark::Counter(double(state.iterations()) * frames * kChannels,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

AudioEffect* createEffectInstance(audioMasterCallback master) { return new CopyPlugin(master); }

// The reference: processReplacing (and effProcessEvents) called directly.
static void BM_Direct_processReplacing(benchmark::State& state) {
    const int frames = int(state.range(0)), count = int(state.range(1));
    Direct direct(count, frames);
    for (auto _ : state) {
        direct.run();
        benchmark::ClobberMemory();
    }
    perSample(state, frames);
}
BENCHMARK(BM_Direct_processReplacing)->ArgsProduct({{64, 256, 1024}, {0, 512}});

static void BM_Aax_render(benchmark::State& state) {
    const int frames = int(state.range(0)), count = int(state.range(1));
    Wrapped wrapped(count, frames);
    for (auto _ : state) {
        wrapped.run();
        benchmark::ClobberMemory();
    }
    perSample(state, frames);
    // The same number of blocks on both paths, timed here, for the ratio.
    Direct direct(count, frames);
    const int64_t runs = std::max<int64_t>(1000, std::min<int64_t>(state.iterations(), 200000));
    const double ours = secondsFor(wrapped, runs), reference = secondsFor(direct, runs);
    state.counters["overhead_ratio"] = reference > 0 ? ours / reference : 0.0;
}
BENCHMARK(BM_Aax_render)->ArgsProduct({{64, 256, 1024}, {0, 512}});

// A block with more packets than ever before: the event block grows on the
// render thread (a fresh instance per run, so every measured block grows).
static void BM_Aax_render_growingEventBlock(benchmark::State& state) {
    const int frames = 256, count = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto wrapped = std::make_unique<Wrapped>(count, frames);
        state.ResumeTiming();
        wrapped->run();
        state.PauseTiming();
        wrapped.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Aax_render_growingEventBlock)->Arg(600)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
