// The engine's script API: what one call of a member of "plugin" costs from a
// script (a method with an int argument and a float result, and a property
// read), and how long an instance takes at open to make its heap, register
// the API, set the parameter globals and run the content's scripts
// (registerScripts). One instance on a copy of the repository's content.

#include "platform/vst2/aeffectx.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/EngineVst.h"

#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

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

void runLoop(benchmark::State& state, const char* function) {
    Instance& i = instance();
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
    for (auto _ : state) {
        VSTGUI::UIContext::Guard ui;
        i.engine->registerScripts();
    }
    i.run("function callMethod(n) { for (var i = 0; i < n; ++i) plugin.getParameter(0); }"
          "function readProperty(n) { for (var i = 0; i < n; ++i) plugin.oversampling; }"
          "function emptyLoop(n) { for (var i = 0; i < n; ++i) {} }");
}
BENCHMARK(BM_RegisterScriptsAtOpen)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
