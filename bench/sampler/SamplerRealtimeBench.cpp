// The sampler in real time, through the plug-in as a host plays it.
//
// The content is a copy of the repository's (with its generated samples)
// and 128 distinct one-minute stereo samples (16-bit, 44.1 kHz, 10.6 MB
// each, in a temporary folder), with two multisamples of them, each sample
// at its own pitch: "Stream 64" (64 samples on keys 36 to 99) and "Stream
// 128" (two samples on each of keys 36 to 99), each in a preset made from
// "Sampled Pad".
//
// "SamplerPresetLoad/cold": an instance loads the "Stream 64" preset as its
// host state chunk, with the 64 samples dropped from the system's cache
// first (posix_fadvise DONTNEED): "load_ms" is how long the host's call
// took (target: below 500).
//
// "SamplerStream/cold" and "SamplerStream/warm": the "Stream 128" preset,
// its 64 notes started in one block, so that 128 sample players start at
// once, and held for STREAM_BENCH_SECONDS (default 20) seconds. An audio
// thread of its own (real-time priority when the system allows it: "rt")
// calls processReplacing once per period of 256 frames at 48 kHz, paced by
// the clock, after one note played and ended (what a first note of the
// process brings into memory is not measured). "cold": the samples are
// dropped from the system's cache after the load (the heads the load read
// stay in memory); "warm": the same again, the samples now cached.
// - "longest_call_%": the longest processReplacing call as a share of the
//   period (target: below 50);
// - "underruns": windows of the players that lacked data still to come
//   (target: 0 warm);
// - "stream_cpu_%": the CPU time of the streaming thread over the time
//   played.
//
// "SamplerMemory": one instance holds an 8-note chord of "Poly Pad" for two
// seconds, then of "Sampled Pad": "poly_pad_MB" and "sampled_pad_MB" are the
// resident memory of the process while each played, "extra_MB" the second
// minus the first (target: at most 64).

#include "platform/vst2/aeffectx.h"
#include "src/products/vykEngine/sampler/sampleStreamer.h"

#include "support/Process.h"
#include "support/TempDir.h"
#include "support/VstEventList.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster);

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 256;
constexpr int kFiles = 128;
constexpr uint32_t kFileFrames = 60 * 44100;
const std::string kMain = "/Ostreline/Plumrose 2/Plumrose 2.vykz/";

double seconds() {
    const char* text = std::getenv("STREAM_BENCH_SECONDS");
    const double s = text ? std::atof(text) : 20.0;
    return s > 0.0 ? s : 20.0;
}

// The content, made once for the run.
struct Content {
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv support{"CORVANE_APPLICATION_SUPPORT", dir.path()};
    bool ok = false;

    Content() {
        TestSupport::copyTree(TestSupport::sourceDir() + "/content", dir.path());
        ok = TestSupport::runProcess({TestSupport::binaryDir() + "/bin/sample-gen", main()}).exitCode == 0;
        // Each file its own noise, so that no two share a page.
        std::vector<int16_t> frames(size_t(kFileFrames) * 2);
        for (int f = 0; f < kFiles; ++f) {
            uint32_t seed = 2654435761u * uint32_t(f + 1);
            for (int16_t& v : frames) {
                seed = seed * 1664525u + 1013904223u;
                v = int16_t(int32_t(seed >> 16) - 32768) / 4;
            }
            std::string bytes(frames.size() * sizeof(int16_t), '\0');
            std::memcpy(&bytes[0], frames.data(), bytes.size());
            dir.write(relative() + "samples/Stream/" + name(f) + ".vykr", bytes);
            dir.write(relative() + "samples/Stream/" + name(f) + ".vyks",
                      "{\"k\":60,\"f\":1,\"r\":44100,\"d\":16,\"c\":2,\"e\":" + std::to_string(kFileFrames) +
                          ",\"t\":0,\"v\":0,\"n\":\"" + name(f) + "\",\"p\":\"Stream/" + name(f) + ".vykr\"}");
        }
        std::string regions64, regions128;
        for (int k = 0; k < 64; ++k) {
            regions64 += std::string(k ? "," : "") + region(36 + k, k);
            regions128 += std::string(k ? "," : "") + region(36 + k, 2 * k) + "," + region(36 + k, 2 * k + 1);
        }
        dir.write(relative() + "multisamples/Stream 64.vykm", "{\"name\":\"Stream 64\",\"r\":[" + regions64 + "]}");
        dir.write(relative() + "multisamples/Stream 128.vykm", "{\"name\":\"Stream 128\",\"r\":[" + regions128 + "]}");
    }

    std::string main() const { return dir.path() + kMain; }
    static std::string relative() { return kMain.substr(1); }
    static std::string name(int f) { return "Stream_" + std::to_string(f); }
    // At its own pitch on `key` (its root is 60).
    static std::string region(int key, int file) {
        return "{\"l\":" + std::to_string(key) + ",\"L\":" + std::to_string(key) + ",\"t\":" + std::to_string(key - 60) +
               ",\"v\":0,\"V\":127,\"p\":\"Stream/" + name(file) + ".vyks\"}";
    }
    std::string preset(const std::string& name) const { return TestSupport::readFile(main() + "presets/" + name + ".vykp"); }
    // "Sampled Pad" playing the multisample, 96 voices.
    std::string streamPreset(const std::string& multisample) const {
        std::string text = preset("Sampled Pad");
        replace(text, "\"Looped Pad\"", "\"" + multisample + "\"");
        replace(text, "\"polyphony\": 48", "\"polyphony\": 96");
        replace(text, "\"polyphony\":48", "\"polyphony\":96");
        return text;
    }
    static void replace(std::string& text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    // Drops the first `count` samples' files from the system's cache.
    void dropFromCache(int count) const {
        for (int f = 0; f < count; ++f) {
            for (const char* extension : {".vykr", ".vyks"}) {
                const std::string path = main() + "samples/Stream/" + name(f) + extension;
                const int fd = ::open(path.c_str(), O_RDONLY);
                if (fd < 0) continue;
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                ::close(fd);
            }
        }
    }
};

Content& content() {
    static Content c;
    return c;
}

VstIntPtr VSTCALLBACK host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    switch (opcode) {
        case audioMasterVersion:
            return 2400;
        case audioMasterGetSampleRate:
            return kRate;
        case audioMasterGetBlockSize:
            return kFrames;
        case audioMasterGetCurrentProcessLevel:
            return kVstProcessLevelRealtime;
        default:
            return 0;
    }
}

using Events = TestSupport::VstEventList;

struct Instance {
    AEffect* e = nullptr;
    Instance() {
        e = VSTPluginMain(&host);
        if (!e) return;
        e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
        e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, float(kRate));
        e->dispatcher(e, effSetBlockSize, 0, kFrames, nullptr, 0.0f);
        e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
    }
    ~Instance() {
        if (!e) return;
        e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
        e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    }
    double load(std::string text) const {
        const auto start = std::chrono::steady_clock::now();
        e->dispatcher(e, effSetChunk, 0, VstIntPtr(text.size()), &text[0], 0.0f);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
};

struct Played {
    double longestMs = 0.0;
    double streamCpuSeconds = 0.0;
    uint64_t underruns = 0;
    bool realtime = false;
};

// `events` in the first block, then blocks paced by the clock for `length`
// seconds, on an audio thread of its own.
Played play(AEffect* e, Events& events, double length) {
    Played played;
    Vyk::SampleStreamerThread& streaming = Vyk::SampleStreamerThread::instance();
    const double cpuBefore = streaming.cpuSeconds();
    const uint64_t underrunsBefore = Vyk::SampleStreamer::totalUnderruns();
    std::thread audio([&] {
        sched_param param{};
        param.sched_priority = 70;
        played.realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        std::vector<float> left(kFrames), right(kFrames);
        float* outputs[2] = {left.data(), right.data()};
        const long blocks = long(length * kRate / kFrames);
        const long period = long(1e9 * kFrames / kRate);
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (long b = 0; b < blocks; ++b) {
            if (b == 0) events.send(e);
            const auto start = std::chrono::steady_clock::now();
            e->processReplacing(e, nullptr, outputs, kFrames);
            const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            played.longestMs = std::max(played.longestMs, took);
            next.tv_nsec += period;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    });
    audio.join();
    played.streamCpuSeconds = streaming.cpuSeconds() - cpuBefore;
    played.underruns = Vyk::SampleStreamer::totalUnderruns() - underrunsBefore;
    return played;
}

// Every note off and the instrument silent.
void silence(AEffect* e) {
    Events off;
    off.add(0xB0, 123, 0);
    play(e, off, 1.5);
}

void SamplerPresetLoad(benchmark::State& state) {
    Content& c = content();
    if (!c.ok) {
        state.SkipWithError("sample-gen failed");
        return;
    }
    Instance instance;
    const std::string text = c.streamPreset("Stream 64");
    double ms = 0.0;
    for (auto _ : state) {
        c.dropFromCache(64);
        ms = instance.load(text);
    }
    state.counters["load_ms"] = ms;
}

void SamplerStream(benchmark::State& state) {
    Content& c = content();
    if (!c.ok) {
        state.SkipWithError("sample-gen failed");
        return;
    }
    Instance instance;
    instance.load(c.streamPreset("Stream 128"));
    // A first note and its end: the code and data that a first note of the
    // process brings into memory are not what is measured.
    Events first;
    first.add(0x90, 60, 100);
    play(instance.e, first, 0.5);
    silence(instance.e);
    Events notes;
    for (int k = 0; k < 64; ++k) notes.add(0x90, static_cast<unsigned char>(36 + k), 100);
    const double length = seconds();
    for (auto _ : state) {
        for (const bool cold : {true, false}) {
            if (cold) c.dropFromCache(kFiles);
            const Played played = play(instance.e, notes, length);
            const double periodMs = 1000.0 * kFrames / kRate;
            const std::string prefix = cold ? "cold_" : "warm_";
            state.counters[prefix + "longest_call_%"] = 100.0 * played.longestMs / periodMs;
            state.counters[prefix + "underruns"] = double(played.underruns);
            state.counters[prefix + "stream_cpu_%"] = 100.0 * played.streamCpuSeconds / length;
            state.counters["rt"] = played.realtime ? 1.0 : 0.0;
            silence(instance.e);
        }
    }
}

long residentBytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long size = 0, resident = 0;
    const int n = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    return n == 2 ? resident * sysconf(_SC_PAGESIZE) : 0;
}

void SamplerMemory(benchmark::State& state) {
    Content& c = content();
    if (!c.ok) {
        state.SkipWithError("sample-gen failed");
        return;
    }
    Instance instance;
    Events chord;
    for (unsigned char note : {45, 52, 57, 60, 64, 67, 69, 72}) chord.add(0x90, note, 100);
    double mb[2] = {0.0, 0.0};
    const char* presets[2] = {"Poly Pad", "Sampled Pad"};
    for (auto _ : state) {
        for (int p = 0; p < 2; ++p) {
            instance.load(c.preset(presets[p]));
            long most = 0;
            // The resident size, read while the chord plays.
            std::thread reader([&most] {
                for (int i = 0; i < 18; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    most = std::max(most, residentBytes());
                }
            });
            play(instance.e, chord, 2.0);
            reader.join();
            mb[p] = double(most) / (1024.0 * 1024.0);
            silence(instance.e);
        }
    }
    state.counters["poly_pad_MB"] = mb[0];
    state.counters["sampled_pad_MB"] = mb[1];
    state.counters["extra_MB"] = mb[1] - mb[0];
}

}  // namespace

BENCHMARK(SamplerMemory)->Name("SamplerMemory")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SamplerPresetLoad)->Name("SamplerPresetLoad/cold")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SamplerStream)->Name("SamplerStream")->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
