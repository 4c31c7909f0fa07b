// The instrument's editor as the host opens it (offscreen frames), on a copy
// of the repository's content: the first open of a fresh instance (the skin
// store built, the content's skin laid in, the editor scripts and main())
// and a reopen of the same instance (the skin already in place), in ms.
// And a host's state load (effSetChunk, two content presets in turn) with
// the editor closed and with it open in an X11 window of the host's (on an
// Xvfb of the bench's own): how long the host's call takes, the editor's
// answer to the load included where it runs inside that call; and the
// longest hold of the UI thread over a state load of every content preset
// with the editor open. And the process's memory over 1,020 opens and
// closes of the editor in a host's window.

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

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// The content's presets, by file name, sorted (the test preset left out).
std::vector<std::string> contentPresetNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(TestSupport::sourceDir() +
                                                                "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets"))
        if (entry.path().extension() == ".vykp" && entry.path().filename() != "Test.vykp")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A mapped window of the host's, of the editor's size.
Window hostWindowForEditor(const HostDisplay& host, Instance& instance) {
    ERect* r = nullptr;
    instance.effect->dispatcher(instance.effect, effEditGetRect, 0, 0, &r, 0.0f);
    if (!r) throw std::runtime_error("no editor size");
    const Window window = XCreateSimpleWindow(host.display, DefaultRootWindow(host.display), 0, 0,
                                              unsigned(r->right - r->left), unsigned(r->bottom - r->top), 0, 0, 0);
    XMapWindow(host.display, window);
    XSync(host.display, False);
    return window;
}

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
    const std::vector<std::string> names = contentPresetNames();
    std::vector<std::string> states;
    for (const std::string& name : names) states.push_back(instance.stateOf(name));
    const Window window = hostWindowForEditor(host, instance);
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

// The process's resident memory, in MB.
double residentMegabytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0.0;
    long pages = 0, resident = 0;
    const int read = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return read == 2 ? double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0.0;
}

// The memory the process's allocator hands out, in MB (what it keeps free
// for later is not counted).
double heapInUseMegabytes() { return double(mallinfo2().uordblks) / (1024.0 * 1024.0); }

// 1,020 opens and closes of the editor in a window of the host's, each open
// drawn by three of the host's idle calls, as a musician opens and closes it
// over a session. Argument 0: on Sampled Keys (its waveform view reads the
// sample at each open); 1: before each open the host loads the next of the
// 17 content presets' states. Counters, after the first 102 cycles (six
// rounds of the 17 presets) and after all (the same preset loaded at both):
// the resident memory ("rss_100_mb", "rss_1000_mb") and its growth
// ("rss_growth_mb", the bound is 1 MB), the allocator's memory in use
// ("heap_100_mb", "heap_1000_mb", "heap_growth_mb": a leak shows here even
// while the allocator's free memory hides it from the resident size), and
// the largest and smallest resident memory at the end of a round of 102.
void BM_EditorOpenCloseResidentMemory(benchmark::State& state) {
    static HostDisplay host;
    if (!host.display) {
        state.SkipWithError("no X server (Xvfb)");
        return;
    }
    BuiltContent content;
    Instance instance;
    std::vector<std::string> states;
    if (state.range(0) == 1) {
        for (const std::string& name : contentPresetNames()) states.push_back(instance.stateOf(name));
    } else {
        instance.stateOf("Sampled Keys.vykp");
    }
    const Window window = hostWindowForEditor(host, instance);
    instance.native();
    double rss100 = 0.0, heap100 = 0.0, peak = 0.0, low = 1e9;
    for (auto _ : state) {
        for (int cycle = 1; cycle <= 1020; ++cycle) {
            if (!states.empty()) instance.setState(states[size_t(cycle) % states.size()]);
            instance.open(reinterpret_cast<void*>(window));
            for (int idle = 0; idle < 3; ++idle) {
                instance.effect->dispatcher(instance.effect, effEditIdle, 0, 0, nullptr, 0.0f);
                VSTGUI::RunLoop::hostIdle();
            }
            instance.close();
            XSync(host.display, False);
            if (cycle % 102 == 0) {
                const double now = residentMegabytes();
                if (cycle == 102) {
                    rss100 = now;
                    heap100 = heapInUseMegabytes();
                }
                peak = std::max(peak, now);
                low = std::min(low, now);
            }
        }
    }
    const double rss1000 = residentMegabytes(), heap1000 = heapInUseMegabytes();
    XDestroyWindow(host.display, window);
    XSync(host.display, False);
    state.counters["rss_100_mb"] = rss100;
    state.counters["rss_1000_mb"] = rss1000;
    state.counters["rss_growth_mb"] = rss1000 - rss100;
    state.counters["rss_max_mb"] = peak;
    state.counters["rss_min_mb"] = low;
    state.counters["heap_100_mb"] = heap100;
    state.counters["heap_1000_mb"] = heap1000;
    state.counters["heap_growth_mb"] = heap1000 - heap100;
}
BENCHMARK(BM_EditorOpenCloseResidentMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
