// The instrument's editor as the host opens it (offscreen frames), on a copy
// of the repository's content: the first open of a fresh instance (the skin
// store built, the content's skin laid in, the editor scripts and main())
// and a reopen of the same instance (the skin already in place), in ms.
// And a host's state load (effSetChunk, two content presets in turn) with
// the editor closed and with it open in an X11 window of the host's (on an
// Xvfb of the bench's own): how long the host's call takes, the editor's
// answer to the load included where it runs inside that call; and the
// longest hold of the UI thread over a state load of every content preset
// with the editor open.

#include "platform/vst2/aeffectx.h"
#include "platform/vstgui/runloop.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"

#include "support/OwnXServer.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster);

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

struct Content {
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv env{"CORVANE_APPLICATION_SUPPORT", dir.path()};
    Content() { TestSupport::copyTree(TestSupport::sourceDir() + "/content", dir.path()); }
};

// The content as the build ships it, its samples and impulses generated.
struct BuiltContent {
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv env{"CORVANE_APPLICATION_SUPPORT", dir.path()};
    BuiltContent() { TestSupport::copyTree(TestSupport::binaryDir() + "/content", dir.path()); }
};

struct Instance {
    AEffect* effect = nullptr;
    Instance() {
        effect = VSTPluginMain(&host);
        if (!effect) throw std::runtime_error("no instance");
        effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        effect->dispatcher(effect, effSetBlockSize, 0, 256, nullptr, 0.0f);
        if (!editor()) throw std::runtime_error("not the instrument's editor");
        editor()->setPlatformType(VSTGUI::PlatformType::kOffscreen);
    }
    ~Instance() {
        effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    }
    void open(void* window = nullptr) {
        if (!effect->dispatcher(effect, effEditOpen, 0, 0, window, 0.0f)) throw std::runtime_error("no editor");
    }
    // The next open shows the editor in a window of the host's.
    void native() { editor()->setPlatformType(VSTGUI::PlatformType::kDefaultNative); }
    Vyk::EngineVst* engine() { return static_cast<Vyk::EngineVst*>(static_cast<AudioEffect*>(effect->object)); }
    Vyk::EngineEditor* editor() { return dynamic_cast<Vyk::EngineEditor*>(engine()->getEditor()); }
    void close() { effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0.0f); }
    // The state of the content preset `name`, as a host saves it.
    std::string stateOf(const std::string& name) {
        {
            VSTGUI::UIContext::Guard ui;
            Vyk::PluginEvents::PresetLocation location(engine()->getProject()->getMainContent(), name);
            engine()->getPluginEvents()->loadInstrumentState.notify(nullptr, location);
        }
        void* data = nullptr;
        const VstIntPtr size = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
        if (!data || size <= 0) throw std::runtime_error("no state for " + name);
        return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
    }
    void setState(std::string& state) {
        effect->dispatcher(effect, effSetChunk, 0, VstIntPtr(state.size()), &state[0], 0.0f);
    }
};

void BM_EditorFirstOpen(benchmark::State& state) {
    Content content;
    for (auto _ : state) {
        state.PauseTiming();
        auto instance = std::make_unique<Instance>();
        state.ResumeTiming();
        instance->open();
        state.PauseTiming();
        instance.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EditorFirstOpen)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_EditorReopen(benchmark::State& state) {
    Content content;
    Instance instance;
    instance.open();
    for (auto _ : state) {
        instance.close();
        instance.open();
    }
}
BENCHMARK(BM_EditorReopen)->Iterations(20)->Unit(benchmark::kMillisecond);

// The host's side of the X server: the toolkit opens its own connection to
// the same server (DISPLAY) at the first window, and keeps it.
struct HostDisplay {
    TestSupport::OwnXServer server{"1600x1200x24"};
    std::unique_ptr<TestSupport::ScopedEnv> env;
    Display* display = nullptr;
    HostDisplay() {
        if (server.name.empty()) return;
        env = std::make_unique<TestSupport::ScopedEnv>("DISPLAY", server.name);
        display = XOpenDisplay(server.name.c_str());
    }
    ~HostDisplay() {
        if (display) XCloseDisplay(display);
    }
};

// Argument: 1 with the editor open, 0 without.
void BM_StateLoad(benchmark::State& state) {
    static HostDisplay host;
    if (!host.display) {
        state.SkipWithError("no X server (Xvfb)");
        return;
    }
    Content content;
    Instance instance;
    std::vector<std::string> states{instance.stateOf("Poly Pad.vykp"), instance.stateOf("Diode Lead.vykp")};
    Window window = 0;
    if (state.range(0)) {
        ERect* r = nullptr;
        instance.effect->dispatcher(instance.effect, effEditGetRect, 0, 0, &r, 0.0f);
        if (!r) throw std::runtime_error("no editor size");
        window = XCreateSimpleWindow(host.display, DefaultRootWindow(host.display), 0, 0,
                                     unsigned(r->right - r->left), unsigned(r->bottom - r->top), 0, 0, 0);
        XMapWindow(host.display, window);
        XSync(host.display, False);
        instance.native();
        instance.open(reinterpret_cast<void*>(window));
    }
    size_t next = 0;
    for (auto _ : state) instance.setState(states[next++ % states.size()]);
    if (window) {
        instance.close();
        XDestroyWindow(host.display, window);
        XSync(host.display, False);
    }
}
BENCHMARK(BM_StateLoad)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond);

// The UI thread's hold over a host's state load with the editor open in a
// window of the host's: the host's effSetChunk of each content preset's
// state in turn (from another preset's), and the step of the run loop after
// it, where the editor answers the load. Counters: the longest of the two
// holds over the presets ("max_hold_ms"), its preset's place in the sorted
// list ("max_at"), and the median ("median_hold_ms"). The bound to keep is
// 20 ms for the longest. Every preset is loaded once before the timed
// passes.
void BM_StateLoadEveryPresetEditorOpen(benchmark::State& state) {
    static HostDisplay host;
    if (!host.display) {
        state.SkipWithError("no X server (Xvfb)");
        return;
    }
    BuiltContent content;
    Instance instance;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(TestSupport::sourceDir() +
                                                                "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets"))
        if (entry.path().extension() == ".vykp" && entry.path().filename() != "Test.vykp")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> states;
    for (const std::string& name : names) states.push_back(instance.stateOf(name));
    ERect* r = nullptr;
    instance.effect->dispatcher(instance.effect, effEditGetRect, 0, 0, &r, 0.0f);
    if (!r) throw std::runtime_error("no editor size");
    const Window window = XCreateSimpleWindow(host.display, DefaultRootWindow(host.display), 0, 0,
                                              unsigned(r->right - r->left), unsigned(r->bottom - r->top), 0, 0, 0);
    XMapWindow(host.display, window);
    XSync(host.display, False);
    instance.native();
    instance.open(reinterpret_cast<void*>(window));
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::vector<double> holds(states.size(), 0.0);
    // One pass first, untimed: the first load of each preset after the open
    // also reads its samples and impulses from disk into the system's cache.
    for (std::string& s : states) {
        instance.setState(s);
        VSTGUI::RunLoop::hostIdle();
    }
    for (auto _ : state) {
        for (size_t i = 0; i < states.size(); ++i) {
            const auto began = Clock::now();
            instance.setState(states[i]);
            const double call = ms(Clock::now() - began);
            const auto stepped = Clock::now();
            VSTGUI::RunLoop::hostIdle();
            const double answer = ms(Clock::now() - stepped);
            holds[i] = std::max(holds[i], std::max(call, answer));
        }
    }
    instance.close();
    XDestroyWindow(host.display, window);
    XSync(host.display, False);
    std::vector<double> sorted = holds;
    std::sort(sorted.begin(), sorted.end());
    const size_t worst = size_t(std::max_element(holds.begin(), holds.end()) - holds.begin());
    state.counters["max_hold_ms"] = sorted.back();
    state.counters["max_at"] = double(worst);
    state.counters["median_hold_ms"] = sorted[sorted.size() / 2];
    state.SetLabel(names[worst]);
}
BENCHMARK(BM_StateLoadEveryPresetEditorOpen)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
