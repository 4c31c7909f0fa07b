// Sample players streaming from real files on disk.
//
// Reported, for 16, 64, 128 and 256 stereo players ("SamplerStream/<cache>/N"):
// each player loops over a whole one-minute stereo float file (eight files,
// 21 MB each, in a temporary folder), slightly above its root pitch, and is
// rendered in blocks of 128 frames at 48 kHz, as fast as the machine goes
// (not paced), so far faster than real time that the players wait for their
// reads as they do for an offline host. Cache "warm": the files are in the
// system's page cache; "cold": they are dropped from it (posix_fadvise)
// before the run. (The real-time case, paced, is sampler_realtime_bench.)
// - "ns/voice-sample": the cost of one player for one output frame, waits
//   for the disk included (target: at most 5 ns);
// - "MB/s": sample data streamed per second of the run; "x realtime" that
//   rate over what N players need at 48 kHz (above 1: the disk keeps up);
// "SamplerRender/N": the same players on a one-second loop, timed by the
// CPU time of the rendering thread, so "ns/voice-sample" is the render
// alone, waits for the disk excluded.
// - "underruns": windows that played silence for data still to come (none
//   while waiting); "dropped": stream requests dropped because the request
//   ring was full.
#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/SamplerVoice.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"

#include "support/TempDir.h"

#include <Poco/Thread.h>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kBlock = 128;
constexpr int kRate = 48000;
constexpr int kFiles = 8;
constexpr uint32_t kFrames = 60 * 44100;

// The content folder with the files, made once for the whole run.
struct Content {
    TestSupport::TempDir dir;
    std::unique_ptr<Vyk::VykExpansion> expansion;

    Content() {
        std::vector<float> data(size_t(kFrames) * 2);
        for (int f = 0; f < kFiles; ++f) {
            const double hz = 110.0 * (f + 1);
            for (uint32_t i = 0; i < kFrames; ++i) {
                const float v = float(0.5 * std::sin(2.0 * M_PI * hz * i / 44100.0));
                data[2 * i] = v;
                data[2 * i + 1] = -v;
            }
            const std::string name = "stream" + std::to_string(f);
            std::string bytes(data.size() * 4, '\0');
            std::memcpy(&bytes[0], data.data(), bytes.size());
            dir.write("content/samples/" + name + ".vykr", bytes);
            dir.write("content/samples/" + name + ".vyks",
                      "{\"k\":60,\"f\":3,\"r\":44100,\"d\":32,\"c\":2,\"e\":" + std::to_string(kFrames) +
                          ",\"t\":0,\"v\":0,\"n\":\"" + name + "\",\"p\":\"" + name + ".vykr\"}");
        }
        expansion.reset(new Vyk::VykExpansion(nullptr, dir.file("content") + "/"));
    }

    void dropFromCache() const {
        for (int f = 0; f < kFiles; ++f) {
            const std::string path = dir.file("content/samples/stream" + std::to_string(f) + ".vykr");
            const int fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0) continue;
            ::fdatasync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
};

Content& content() {
    static Content c;
    return c;
}

// loopFrames 0: loop over the whole file; otherwise a short loop from the
// start, so that the disk plays no part and the render alone is measured.
void SamplerStream(benchmark::State& state, bool cold, uint32_t loopFrames = 0) {
    const int players = int(state.range(0));
    Content& c = content();
    Vyk::SamplerVoicePool& pool = Vyk::SamplerVoicePool::instance();
    Vyk::RawDataSourcePool& sources = Vyk::RawDataSourcePool::instance();
    Vyk::SampleStreamerThread& thread = Vyk::SampleStreamerThread::instance();
    if (cold) c.dropFromCache();

    // Heads preloaded as a loaded multisample has them.
    std::vector<std::unique_ptr<Vyk::SampleFile>> files;
    std::vector<Vyk::SampleMetaData*> metas;
    for (int f = 0; f < kFiles; ++f) {
        Vyk::SampleMetaData* m = Vyk::SampleMetaData::lookupMetaData(
            c.expansion.get(), "samples/stream" + std::to_string(f) + ".vyks", true);
        metas.push_back(m);
        files.emplace_back(new Vyk::SampleFile(m));
        if (files.back()->open(c.expansion->getFileSystem())) Vyk::SamplePreloader::instance().preload(*files.back(), 0);
    }
    if (cold) c.dropFromCache();

    std::vector<Vyk::SamplerVoice*> voices;
    for (int v = 0; v < players; ++v) {
        Vyk::RawDataSource* source = sources.get(true);
        source->setFileSource(metas[size_t(v % kFiles)], c.expansion->getFileSystem());
        source->reverse = false;
        source->setLoopIndex(-1);
        source->loopStart = 0;
        source->loopEnd = loopFrames ? loopFrames : kFrames;
        Vyk::SamplerVoice* p = pool.get(true);
        p->setSampleDataSource(source, 261.6255653);
        p->setLevels(0.7f, 0.7f);
        p->start(nullptr, kRate, 0, float(261.6255653 * (1.0 + 0.0005 * (v % 7))), 1.0, 1.0, 1.0, 1.0);
        voices.push_back(p);
    }
    const uint64_t droppedBefore = thread.droppedRequests();
    std::vector<float> left(kBlock), right(kBlock);
    double consumedFrames = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        float* buffers[2] = {left.data(), right.data()};
        for (Vyk::SamplerVoice* p : voices) {
            p->renderMix(buffers, 0, kBlock, true);
            consumedFrames += kBlock * p->increment;
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t underruns = 0;
    for (Vyk::SamplerVoice* p : voices) underruns += p->streamer.underruns();
    for (Vyk::SamplerVoice* p : voices) p->detach();
    for (int i = 0; i < 10000 && pool.size() < Vyk::SamplerVoicePool::kInitialPlayers; ++i) Poco::Thread::sleep(1);
    for (int f = 0; f < kFiles; ++f) Vyk::SamplePreloader::instance().release(metas[size_t(f)], 0);

    const double bytes = consumedFrames * 2 * sizeof(float);
    state.counters["ns/voice-sample"] = benchmark::Counter(double(kBlock) * players,
                                                           benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
    state.counters["MB/s"] = seconds > 0 ? bytes / seconds / 1e6 : 0.0;
    state.counters["x realtime"] =
        seconds > 0 ? (bytes / seconds) / (double(players) * kRate * 2 * sizeof(float)) : 0.0;
    state.counters["underruns"] = double(underruns);
    state.counters["dropped"] = double(thread.droppedRequests() - droppedBefore);
}

void Warm(benchmark::State& state) { SamplerStream(state, false); }
void Render(benchmark::State& state) { SamplerStream(state, false, 44100); }
void Cold(benchmark::State& state) { SamplerStream(state, true); }

}  // namespace

BENCHMARK(Warm)->Name("SamplerStream/warm")->Arg(16)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Cold)->Name("SamplerStream/cold")->Arg(16)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK(Render)->Name("SamplerRender")->Arg(16)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
