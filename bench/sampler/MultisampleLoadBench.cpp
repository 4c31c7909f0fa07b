// Loading multisamples: the file read, every region's sample looked up and
// the heads of the samples preloaded, and the set a note plays from built,
// as the sampler does when a multisample is chosen; then all of it released.
//
// Reported, per load ("MultisampleLoad/<kind>/N", N regions):
// - "One sample": every region names the same one-second sample from its
//   start, as a multisample whose regions are never played does; the cost
//   should grow with the regions read, not with a file opened per region;
// - "Own starts": every region starts at a frame of its own, so each has a
//   head of its own to read (the most heads a load makes).
// "ms/load" is the time of one load and release; "heads" the heads it held.

#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/sampler/MultiSample.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/SamplerEngine.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"

#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 44100;

std::string multisample(size_t regions, bool ownStarts) {
    std::string list;
    for (size_t i = 0; i < regions; ++i) {
        const int key = int(i % 128);
        list += std::string(i ? "," : "") + R"({"l":)" + std::to_string(key) + R"(,"L":)" + std::to_string(key) +
                R"(,"v":0,"V":127,"p":"a.vyks")";
        if (ownStarts) list += R"(,"S":)" + std::to_string(i * 8) + R"(,"E":)" + std::to_string(kFrames);
        list += "}";
    }
    return R"({"name":"Bench","r":[)" + list + "]}";
}

// A main content with one sample and the multisamples, made once.
struct Content {
    TestSupport::TempDir dir;
    std::unique_ptr<Vyk::VykProject> project;

    Content() {
        const std::string main = "Ostreline/Plumrose 2/Plumrose 2.vykz/";
        dir.write("Ostreline/Plumrose 2/config.properties", "");
        dir.write(main + "pluginDescription.json", R"({"name":"Plumrose 2","vstid":"OsP2"})");
        dir.write(main + "parameters.json", "[]");
        std::vector<float> frames(kFrames);
        for (int i = 0; i < kFrames; ++i) frames[size_t(i)] = float(0.5 * std::sin(2.0 * M_PI * 440.0 * i / 44100.0));
        std::string bytes(frames.size() * sizeof(float), '\0');
        std::memcpy(&bytes[0], frames.data(), bytes.size());
        dir.write(main + "samples/a.vykr", bytes);
        dir.write(main + "samples/a.vyks", R"({"k":69,"f":3,"r":44100,"d":32,"c":1,"e":44100,"t":0,"v":0,"n":"a","p":"a.vykr"})");
        for (size_t n : {size_t(1024), Vyk::MultiSample::kMaxRegions}) {
            dir.write(main + "multisamples/One_" + std::to_string(n) + ".vykm", multisample(n, false));
            dir.write(main + "multisamples/Own_" + std::to_string(n) + ".vykm", multisample(n, true));
        }
        setenv("CORVANE_APPLICATION_SUPPORT", dir.path().c_str(), 1);
        project.reset(new Vyk::VykProject(nullptr));
        project->loadProject();
    }
};

Content& content() {
    static Content c;
    return c;
}

void load(benchmark::State& state, const std::string& kind) {
    Content& c = content();
    const Vyk::VykExpansion* main = c.project->getMainContent();
    if (!main) {
        state.SkipWithError("the content did not load");
        return;
    }
    const std::string name = kind + "_" + std::to_string(state.range(0));
    double seconds = 0.0;
    size_t heads = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        Vyk::MultiSample m;
        if (!m.loadFile(main, name)) {
            state.SkipWithError("the multisample did not load");
            return;
        }
        {
            Vyk::Sampler::PreparedSet set(m, c.project.get());
            heads = Vyk::SamplePreloader::instance().size();
        }
        m.clearPreloadedData(c.project.get());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    state.counters["ms/load"] = 1000.0 * seconds / double(state.iterations());
    state.counters["heads"] = double(heads);
}

void OneSample(benchmark::State& state) { load(state, "One"); }
void OwnStarts(benchmark::State& state) { load(state, "Own"); }

}  // namespace

BENCHMARK(OneSample)->Name("MultisampleLoad/One sample")->Arg(1024)->Arg(int(Vyk::MultiSample::kMaxRegions))
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(OwnStarts)->Name("MultisampleLoad/Own starts")->Arg(1024)->Arg(int(Vyk::MultiSample::kMaxRegions))
    ->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
