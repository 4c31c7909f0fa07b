// The engine's script API: what one call of a member of "plugin" costs from a
// script (a method with an int argument and a float result, and a property
// read), and how long an instance takes at open to make its heap, register
// the API, set the parameter globals and run the content's scripts
// (registerScripts). One instance on a copy of the repository's content;
// each case starts on a fresh share of the UI thread (the scripts' time of
// an earlier case would otherwise have later calls refused at once).
//
// And the tight loop beside the distribution's own interpreter (the `duk`
// command of the package duktape) in the same run: the same loop of the same
// length in both, CPU time, the command's start taken off (a run of length
// 0), medians of five.

#include "platform/dukglue/dukglue.h"
#include "platform/vst2/aeffectx.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/EngineVst.h"

#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

VstIntPtr VSTCALLBACK host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    switch (opcode) {
        case audioMasterVersion:
            return 2400;
        case audioMasterGetSampleRate:
            return 48000;
        case audioMasterGetBlockSize:
            return 256;
        default:
            return 0;
    }
}

// An open instance for the whole run.
struct Instance {
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv env{"CORVANE_APPLICATION_SUPPORT", dir.path()};
    Vyk::EngineVst* engine = nullptr;

    Instance() {
        TestSupport::copyTree(TestSupport::sourceDir() + "/content", dir.path());
        engine = new Vyk::EngineVst(&host);
        AEffect* effect = engine->getAeffect();
        effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
        if (!engine->getDuktapeContext()) throw std::runtime_error("no script heap");
        run("function callMethod(n) { for (var i = 0; i < n; ++i) plugin.getParameter(0); }"
            "function readProperty(n) { for (var i = 0; i < n; ++i) plugin.oversampling; }"
            "function emptyLoop(n) { for (var i = 0; i < n; ++i) {} }");
    }
    ~Instance() {
        AEffect* effect = engine->getAeffect();
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);  // deletes the instance
    }
    std::string run(const std::string& code) {
        VSTGUI::UIContext::Guard ui;
        return engine->run(code, false);
    }
};

Instance& instance() {
    static Instance shared;
    return shared;
}

constexpr int kCallsPerRun = 10000;

// The scripts' time of earlier cases is forgotten.
void freshShare() { dukglue_set_share(dukglue_share_window_ms(), dukglue_share_ms()); }

void runLoop(benchmark::State& state, const char* function) {
    Instance& i = instance();
    freshShare();
    const std::string code = std::string(function) + "(" + std::to_string(kCallsPerRun) + ")";
    for (auto _ : state) benchmark::DoNotOptimize(i.run(code));
    // Items are calls; "per_call" is the time of one call (in ns for these
    // sizes; the empty loop is the script's own share of it).
    state.SetItemsProcessed(state.iterations() * kCallsPerRun);
    state.counters["per_call"] = benchmark::Counter(
        double(kCallsPerRun), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PluginMethodCall(benchmark::State& state) { runLoop(state, "callMethod"); }
BENCHMARK(BM_PluginMethodCall);

void BM_PluginPropertyRead(benchmark::State& state) { runLoop(state, "readProperty"); }
BENCHMARK(BM_PluginPropertyRead);

void BM_EmptyScriptLoop(benchmark::State& state) { runLoop(state, "emptyLoop"); }
BENCHMARK(BM_EmptyScriptLoop);

// A fresh heap each time: the bridge, the API, the parameter globals and
// every content script.
void BM_RegisterScriptsAtOpen(benchmark::State& state) {
    Instance& i = instance();
    freshShare();
    for (auto _ : state) {
        VSTGUI::UIContext::Guard ui;
        i.engine->registerScripts();
    }
    i.run("function callMethod(n) { for (var i = 0; i < n; ++i) plugin.getParameter(0); }"
          "function readProperty(n) { for (var i = 0; i < n; ++i) plugin.oversampling; }"
          "function emptyLoop(n) { for (var i = 0; i < n; ++i) {} }");
}
BENCHMARK(BM_RegisterScriptsAtOpen)->Unit(benchmark::kMicrosecond);

const char* const kDistributionInterpreter = "/usr/bin/duk";
constexpr int kLoopLength = 10000000;

double threadCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The CPU time of the distribution's interpreter running `script`.
double commandCpuSeconds(const std::string& script) {
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        execl(kDistributionInterpreter, kDistributionInterpreter, script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(std::string(kDistributionInterpreter) + " failed");
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_EmptyScriptLoopBesideTheDistributionsInterpreter(benchmark::State& state) {
    if (access(kDistributionInterpreter, X_OK) != 0) {
        state.SkipWithError("the distribution's interpreter (/usr/bin/duk, package duktape) is not installed");
        return;
    }
    Instance& i = instance();
    TestSupport::TempDir scripts;
    const std::string loop = "function emptyLoop(n) { for (var i = 0; i < n; ++i) {} }\n";
    const std::string full = scripts.file("full.js"), empty = scripts.file("empty.js");
    std::ofstream(full) << loop << "emptyLoop(" << kLoopLength << ");\n";
    std::ofstream(empty) << loop << "emptyLoop(0);\n";
    const std::string code = "emptyLoop(" + std::to_string(kLoopLength) + ")";
    std::vector<double> ours, theirs, ratios;
    for (auto _ : state) {
        freshShare();
        const double before = threadCpuSeconds();
        benchmark::DoNotOptimize(i.run(code));
        const double mine = (threadCpuSeconds() - before) / kLoopLength * 1e9;
        const double distribution = (commandCpuSeconds(full) - commandCpuSeconds(empty)) / kLoopLength * 1e9;
        ours.push_back(mine);
        theirs.push_back(distribution);
        ratios.push_back(mine / distribution);
    }
    state.counters["ours_ns"] = median(ours);
    state.counters["duk_ns"] = median(theirs);
    state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_EmptyScriptLoopBesideTheDistributionsInterpreter)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
