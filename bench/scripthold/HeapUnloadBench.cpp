// The heap's end by the library's unload: the roads of HeapWorkRoads.h
// with the plug-in loaded as a host loads it (this build's Plumrose2.so,
// dlopen), 1 instance and 16 (the first carrying the road's state, the
// others a preset of the content, whose states run no script: the road
// has the states' whole share), driven as HeapWorkBench drives them, then
// closed one by one and the library unloaded at once, as a host that
// rescans its plug-ins or quits does.
//
// Reported per road: per kind of host call (the load, effEditIdle,
// effGetParamDisplay, effGetChunk, effClose, the unload: dlclose) how many,
// the longest in ms of wall time and of the calling thread's processor
// time, how many past 250 ms; the host's GUI thread's processor time over
// the end (the closes and the unload) and the process's; how far the road
// grew (its stash). Each road ends with a line that says whether it held a
// host call past 250 ms, and the run with all of them (exit status 1 when
// one did). The alerts go where the plug-in's go without a host of ours:
// stderr.
//
// PLUMROSE_PLUGIN env names another build's plug-in (an earlier commit's).

#include "HeapWorkRoads.h"

#include "bench/support/BenchRun.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <memory>

#ifndef PLUMROSE_PLUGIN_PATH
#error "PLUMROSE_PLUGIN_PATH names this build's plug-in"
#endif

namespace {

using namespace HeapWork;

void BM_HeapUnload(benchmark::State& state, std::size_t roadIndex) {
    const Road& road = roads().at(roadIndex);
    const int count = int(state.range(0));
    const std::string label = roadLabel(road) + ", " + std::to_string(count) +
                              (count == 1 ? " instance" : " instances") + ", effClose and the unload";
    std::fprintf(stderr, "%s (%s)\n", label.c_str(), road.part);
    const char* other = std::getenv("PLUMROSE_PLUGIN");
    const std::string path = other && *other ? other : PLUMROSE_PLUGIN_PATH;
    Content content(PLUMROSE_SOURCE_DIR);
    // Its part: the states' whole share (3000 ms in any 30 s).
    // (What is measured is the end: its heap is not warmed for a hold.)
    const std::string hostileState = stateWithScript(content.root(), roadScript(road, 3000, false));
    const std::string cleanState = stateWithScript(content.root(), "");

    for (auto _ : state) {
        const Clock::time_point begun = Clock::now();
        const double processStart = processSeconds();
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) throw std::runtime_error(std::string("cannot load the plug-in: ") + dlerror());
        using Main = AEffect* (*)(audioMasterCallback);
        auto* pluginMain = reinterpret_cast<Main>(dlsym(library, "VSTPluginMain"));
        if (!pluginMain) throw std::runtime_error("the plug-in has no VSTPluginMain");
        std::vector<AEffect*> instances;
        for (int i = 0; i < count; ++i)
            instances.push_back(BenchHost::openInstance(pluginMain, &host, kRate, kFrames));
        Calls load("load (effSetChunk)"), close("effClose"), unload("unload (dlclose)");
        for (int i = 0; i < count; ++i) {
            std::string chunk = i == 0 ? hostileState : cleanState;
            load.time([&] { dispatch(instances[size_t(i)], effSetChunk, 0, VstIntPtr(chunk.size()), &chunk[0]); });
        }
        auto audio = std::make_unique<AudioThread>(instances);
        Driven driven = drive(instances, 0);
        audio->stop();

        // The end.
        const double guiBeforeEnd = threadSeconds(), processBeforeEnd = processSeconds();
        for (AEffect* e : instances) {
            dispatch(e, effMainsChanged, 0, 0);
            close.time([&] { dispatch(e, effClose); });
        }
        unload.time([&] { dlclose(library); });
        const double guiEnd = threadSeconds(), processEnd = processSeconds();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begun).count());

        reportCalls(state, load, "load");
        reportCalls(state, driven.idle, "editIdle");
        reportCalls(state, driven.display, "paramDisplay");
        reportCalls(state, driven.chunk, "getChunk");
        reportCalls(state, close, "close");
        reportCalls(state, unload, "unload");
        state.counters["gui_cpu_end_s"] = guiEnd - guiBeforeEnd;
        state.counters["process_cpu_end_s"] = processEnd - processBeforeEnd;
        state.counters["process_cpu_s"] = processEnd - processStart;
        state.counters["audio_late"] = double(audio->late);
        state.counters["grow_s"] = driven.growSeconds;
        state.counters["grown"] = driven.grewToTheEnd ? 1 : driven.stalled ? 0.5 : 0;
        state.counters["size"] = double(driven.last.size);
        std::fprintf(stderr, "  grew %.1f s to %ld (%s)\n", driven.growSeconds, driven.last.size,
                     driven.grewToTheEnd ? "done" : driven.stalled ? "its heap stopped" : "time up");

        Verdict verdict;
        verdict.road = label;
        if (driven.last.size == 0)
            verdict.notRun = driven.last.known ? "its stash says it made nothing" : "no stash of it was read";
        for (const Calls* calls : {&load, &driven.idle, &driven.display, &driven.chunk, &close, &unload})
            verdict.consider(*calls);
        std::printf("%s\n", verdict.line().c_str());
        std::fflush(stdout);
        verdicts().push_back(verdict);
        state.SetLabel(label);
    }
}

void registerRoads() {
    for (std::size_t r = 0; r < roads().size(); ++r) {
        benchmark::RegisterBenchmark(("HeapUnload/" + roadLabel(roads()[r])).c_str(), BM_HeapUnload, r)
            ->ArgNames({"instances"})
            ->Arg(1)
            ->Arg(16)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerRoads();
    if (!BenchRun::runRegistered(argc, argv)) return 2;
    return printVerdicts();
}
