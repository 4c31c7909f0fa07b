// The sampler in real time, through the plug-in as a host plays it.
//
// The content is a copy of the repository's (with its generated samples)
// and 128 distinct one-minute stereo samples (16-bit, 44.1 kHz, 10.6 MB
// each, in a temporary folder), with two multisamples of them, each sample
// at its own pitch: "Stream 64" (64 samples on keys 36 to 99) and "Stream
// 128" (two samples on each of keys 36 to 99), each in a preset made from
// "Sampled Pad".
//
// A cold cache is made file by file: its data flushed (fdatasync: a file
// just written is otherwise kept cached whatever one asks), dropped
// (posix_fadvise DONTNEED) and checked with mincore: "cached_%" is the
// largest share of a file's pages still cached after the drop (0 for a
// truly cold run). Each case runs BENCH_RUNS times (default 5); its figures
// are the minimum, median and maximum over the runs ("_min", "_med",
// "_max"); with BENCH_VERBOSE set, every run is printed as it ends (for a
// stream: when its longest call came, and how many calls took more than
// half the period). Pin the process to two cores (taskset) for figures that
// compare.
//
// "SamplerPresetLoad/cold": an instance plays "Sampled Pad", an 8-note
// chord held, on a real-time audio thread paced by the clock (256 frames at
// 48 kHz), while the host loads the "Stream 64" preset into it as its state
// chunk with the 64 samples cold: "load_ms" is how long the host's call
// took (target: below 250); "longest_call_%" the longest processReplacing
// call meanwhile, as a share of the period.
//
// "SamplerStream/cold/at_once" and "SamplerStream/cold/after_3s": a cold
// start. The 128 samples are dropped from the cache, the instance (playing
// "Sampled Pad" before) loads "Stream 128", and its 64 notes start (128
// sample players) in the first period after the load, or 3 s after it;
// they are held for STREAM_BENCH_SECONDS (default 10) seconds, periods
// paced as above. "longest_call_%" is the longest processReplacing call
// from the load on, as a share of the period (target: below 50);
// "silent_windows" the windows of the players that lacked data still to
// come (target: 0 in every run); "stream_cpu_%" the CPU time of the
// streaming thread over the time played; "stream_faults" the page faults
// the streaming thread took meanwhile (each a first write to a page of a
// ring that had none). After the cold runs the same
// again with the samples cached ("SamplerStream/warm/...").
//
// "SamplerMemory": one instance holds an 8-note chord of "Poly Pad" for two
// seconds, then of "Sampled Pad": "poly_pad_MB" and "sampled_pad_MB" are the
// resident memory of the process while each played, "extra_MB" the second
// minus the first (target: at most 64).

#include "bench/support/BenchClock.h"
#include "bench/support/BenchHost.h"
#include "bench/support/BenchRun.h"
#include "platform/vst2/aeffectx.h"
#include "src/products/vykEngine/sampler/sampleStreamer.h"

#include "support/Process.h"
#include "support/TempDir.h"
#include "support/VstEventList.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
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

double seconds() { return BenchRun::setting("STREAM_BENCH_SECONDS", 10.0); }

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
    // Drops the first `count` samples' files from the system's cache; the
    // largest share of a file's pages still cached afterwards, in percent.
    double dropFromCache(int count) const {
        double most = 0.0;
        for (int f = 0; f < count; ++f) {
            for (const char* extension : {".vykr", ".vyks"}) {
                const std::string path = main() + "samples/Stream/" + name(f) + extension;
                const int fd = ::open(path.c_str(), O_RDONLY);
                if (fd < 0) continue;
                ::fdatasync(fd);
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                most = std::max(most, cachedPercent(fd));
                ::close(fd);
            }
        }
        return most;
    }
    // Reads the first `count` samples' files whole, so that they are cached.
    void readAll(int count) const {
        std::vector<char> buffer(1 << 20);
        for (int f = 0; f < count; ++f) {
            const int fd = ::open((main() + "samples/Stream/" + name(f) + ".vykr").c_str(), O_RDONLY);
            if (fd < 0) continue;
            while (::read(fd, buffer.data(), buffer.size()) > 0) {
            }
            ::close(fd);
        }
    }
    // The smallest share of a file's pages cached, in percent.
    double cachedPercentAtLeast(int count) const {
        double least = 100.0;
        for (int f = 0; f < count; ++f) {
            const int fd = ::open((main() + "samples/Stream/" + name(f) + ".vykr").c_str(), O_RDONLY);
            if (fd < 0) continue;
            least = std::min(least, cachedPercent(fd));
            ::close(fd);
        }
        return least;
    }
    static double cachedPercent(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_size == 0) return 0.0;
        void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) return 100.0;
        const long page = sysconf(_SC_PAGESIZE);
        const size_t pages = (size_t(st.st_size) + size_t(page) - 1) / size_t(page);
        std::vector<unsigned char> resident(pages);
        size_t cached = 0;
        if (::mincore(map, size_t(st.st_size), resident.data()) == 0)
            for (unsigned char r : resident) cached += r & 1;
        else
            cached = pages;
        ::munmap(map, size_t(st.st_size));
        return 100.0 * double(cached) / double(pages);
    }
};

Content& content() {
    static Content c;
    return c;
}

VstIntPtr VSTCALLBACK host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return BenchHost::answer(opcode, kRate, kFrames, kVstProcessLevelRealtime);
}

using Events = TestSupport::VstEventList;

struct Instance {
    AEffect* e = nullptr;
    Instance() {
        e = VSTPluginMain(&host);
        if (!e) return;
        BenchHost::openAndResume(e, kRate, kFrames);
    }
    ~Instance() {
        if (e) BenchHost::suspendAndClose(e);
    }
    double load(std::string text) const {
        const auto start = std::chrono::steady_clock::now();
        e->dispatcher(e, effSetChunk, 0, VstIntPtr(text.size()), &text[0], 0.0f);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
};

int runs() {
    const char* text = std::getenv("BENCH_RUNS");
    const int n = text ? std::atoi(text) : 5;
    return n > 0 ? n : 5;
}

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

using BenchRun::setSpread;

// A host's audio thread: processReplacing once per period of kFrames,
// paced by the clock, at real-time priority where the system allows it,
// until it goes. Events handed over are sent before the next call.
class AudioThread {
public:
    explicit AudioThread(AEffect* e) : e(e), thread([this] { run(); }) {}
    ~AudioThread() {
        stopping.store(true);
        thread.join();
    }
    // Waits until the thread has taken them.
    void send(Events& events) {
        pending.store(&events);
        while (pending.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void resetLongest() {
        longestNs.store(0);
        overHalf.store(0);
    }
    double longestMs() const { return 1e-6 * double(longestNs.load()); }
    bool realtime() const { return rt.load(); }
    static double periodMs() { return 1000.0 * kFrames / kRate; }

private:
    void run() {
        rt.store(BenchClock::makeRealtime(70));
        std::vector<float> left(kFrames), right(kFrames);
        float* outputs[2] = {left.data(), right.data()};
        const long period = long(1e9 * kFrames / kRate);
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!stopping.load()) {
            if (Events* events = pending.load()) {
                events->send(e);
                pending.store(nullptr);
            }
            const auto start = std::chrono::steady_clock::now();
            e->processReplacing(e, nullptr, outputs, kFrames);
            const int64_t took =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
            if (took > longestNs.load()) {
                longestNs.store(took);
                longestAt.store(calls.load());
            }
            if (took > long(5e8 * kFrames / kRate)) overHalf.fetch_add(1);
            calls.fetch_add(1);
            BenchClock::sleepToNextPeriod(next, period);
        }
    }

    AEffect* e;
    std::atomic<Events*> pending{nullptr};
    std::atomic<bool> stopping{false};
    std::atomic<bool> rt{false};
    std::atomic<int64_t> longestNs{0};

public:
    // Calls so far, the call that took longest since the reset, and the
    // calls over half the period since the reset.
    std::atomic<long> calls{0}, longestAt{0}, overHalf{0};

private:
    std::thread thread;
};

Events allNotesOff() {
    Events off;
    off.add(0xB0, 123, 0);
    return off;
}

void SamplerPresetLoad(benchmark::State& state) {
    Content& c = content();
    if (!c.ok) {
        state.SkipWithError("sample-gen failed");
        return;
    }
    Instance instance;
    const std::string pad = c.preset("Sampled Pad"), stream = c.streamPreset("Stream 64");
    Events chord, off = allNotesOff();
    for (unsigned char note : {45, 52, 57, 60, 64, 67, 69, 72}) chord.add(0x90, note, 100);
    std::vector<double> ms, longest, cached;
    bool realtime = false;
    for (auto _ : state) {
        AudioThread audio(instance.e);
        for (int r = 0; r < runs(); ++r) {
            instance.load(pad);
            audio.send(chord);
            pause(1.0);
            cached.push_back(c.dropFromCache(64));
            audio.resetLongest();
            ms.push_back(instance.load(stream));
            if (std::getenv("BENCH_VERBOSE")) std::fprintf(stderr, "load %d: %.1f ms\n", r, ms.back());
            longest.push_back(100.0 * audio.longestMs() / AudioThread::periodMs());
            pause(0.5);
            audio.send(off);
            pause(1.0);
        }
        realtime = audio.realtime();
    }
    setSpread(state, "load_ms", ms);
    setSpread(state, "longest_call_%", longest);
    setSpread(state, "cached_%", cached);
    state.counters["rt"] = realtime ? 1.0 : 0.0;
}

// The minor page faults the streaming thread ("sample streamer") took
// since it began, or 0 when it is not found.
long streamingThreadFaults() {
    const std::filesystem::path tasks = "/proc/self/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (text.substr(open + 1, close - open - 1) != "sample streamer") continue;
        // After the name: state, ppid, pgrp, session, tty_nr, tpgid, flags, minflt.
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        for (int i = 0; i < 8 && fields >> field; ++i) {
        }
        return std::atol(field.c_str());
    }
    return 0;
}

void SamplerStream(benchmark::State& state, bool cold, double noteDelay) {
    Content& c = content();
    if (!c.ok) {
        state.SkipWithError("sample-gen failed");
        return;
    }
    Instance instance;
    const std::string pad = c.preset("Sampled Pad"), stream = c.streamPreset("Stream 128");
    Events first, notes, off = allNotesOff();
    first.add(0x90, 60, 100);
    for (int k = 0; k < 64; ++k) notes.add(0x90, static_cast<unsigned char>(36 + k), 100);
    const double length = seconds();
    Vyk::SampleStreamerThread& streaming = Vyk::SampleStreamerThread::instance();
    std::vector<double> longest, silent, cpu, cached, faults;
    bool realtime = false;
    for (auto _ : state) {
        AudioThread audio(instance.e);
        // A first note and its end: the code and data that a first note of
        // the process brings into memory are not what is measured.
        instance.load(stream);
        audio.send(first);
        pause(0.5);
        audio.send(off);
        pause(1.0);
        for (int r = 0; r < runs(); ++r) {
            instance.load(pad);
            pause(0.2);
            if (cold) {
                cached.push_back(c.dropFromCache(kFiles));
            } else {
                c.readAll(kFiles);
                cached.push_back(c.cachedPercentAtLeast(kFiles));
            }
            const uint64_t underrunsBefore = Vyk::SampleStreamer::totalUnderruns();
            const double cpuBefore = streaming.cpuSeconds();
            const long faultsBefore = streamingThreadFaults();
            audio.resetLongest();
            const long loadAt = audio.calls.load();
            instance.load(stream);
            if (noteDelay > 0.0) pause(noteDelay);
            const long notesAt = audio.calls.load();
            audio.send(notes);
            pause(length);
            longest.push_back(100.0 * audio.longestMs() / AudioThread::periodMs());
            silent.push_back(double(Vyk::SampleStreamer::totalUnderruns() - underrunsBefore));
            cpu.push_back(100.0 * (streaming.cpuSeconds() - cpuBefore) / (length + noteDelay));
            faults.push_back(double(streamingThreadFaults() - faultsBefore));
            if (std::getenv("BENCH_VERBOSE"))
                std::fprintf(stderr,
                             "run %d: longest call %.1f %% (%ld periods after the load, notes at %ld), %ld calls over "
                             "half the period, silent windows %.0f, streaming cpu %.1f %%, streaming page faults %.0f\n",
                             r, longest.back(), audio.longestAt.load() - loadAt, notesAt - loadAt, audio.overHalf.load(),
                             silent.back(), cpu.back(), faults.back());
            audio.send(off);
            pause(1.5);
        }
        realtime = audio.realtime();
    }
    setSpread(state, "longest_call_%", longest);
    setSpread(state, "silent_windows", silent);
    setSpread(state, "stream_cpu_%", cpu);
    setSpread(state, "stream_faults", faults);
    setSpread(state, "cached_%", cached);
    state.counters["runs_with_silence"] = double(std::count_if(silent.begin(), silent.end(), [](double s) { return s > 0; }));
    state.counters["rt"] = realtime ? 1.0 : 0.0;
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
    Events chord, off = allNotesOff();
    for (unsigned char note : {45, 52, 57, 60, 64, 67, 69, 72}) chord.add(0x90, note, 100);
    double mb[2] = {0.0, 0.0};
    const char* presets[2] = {"Poly Pad", "Sampled Pad"};
    for (auto _ : state) {
        AudioThread audio(instance.e);
        for (int p = 0; p < 2; ++p) {
            instance.load(c.preset(presets[p]));
            audio.send(chord);
            long most = 0;
            // The resident size, read while the chord plays.
            for (int i = 0; i < 18; ++i) {
                pause(0.1);
                most = std::max(most, residentBytes());
            }
            mb[p] = double(most) / (1024.0 * 1024.0);
            audio.send(off);
            pause(1.5);
        }
    }
    state.counters["poly_pad_MB"] = mb[0];
    state.counters["sampled_pad_MB"] = mb[1];
    state.counters["extra_MB"] = mb[1] - mb[0];
}

}  // namespace

BENCHMARK(SamplerMemory)->Name("SamplerMemory")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SamplerPresetLoad)->Name("SamplerPresetLoad/cold")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SamplerStream, cold_at_once, true, 0.0)->Name("SamplerStream/cold/at_once")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SamplerStream, cold_after_3s, true, 3.0)->Name("SamplerStream/cold/after_3s")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SamplerStream, warm_at_once, false, 0.0)->Name("SamplerStream/warm/at_once")->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
