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
// closes of the editor in a host's window. And host calls on another thread
// while another client holds the X server.

#include "platform/vst2/aeffectx.h"
#include "platform/vstgui/runloop.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"
#include "vstguicontrols/controls/customPanel/customPanelItem.h"

#include "support/ClipboardOwner.h"
#include "support/OwnXServer.h"
#include "support/TempDir.h"
#include "support/XdndDragSource.h"

#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <malloc.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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
    // The last state asked for is in place (its samples and impulses in).
    bool loaded() { return !engine()->isLoadWaitingForContent(); }
};

// The content's presets, sorted.
std::vector<std::string> presetNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(TestSupport::sourceDir() +
                                                                "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets"))
        if (entry.path().extension() == ".vykp" && entry.path().filename() != "Test.vykp")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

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

// The UI thread's hold over a host's state load of every content preset
// with the editor open in a window of the host's, as a host restores its
// sessions: each run is a process of its own whose first load is one
// preset (so every preset is once the first load of a fresh process, which
// makes the process-wide pools and meets memory the process has not used
// yet), then loads the states of the 17 presets in turn from there
// (effSetChunk, from the state of the preset before), each followed by a
// reload of the same state (the preset that plays, loaded again), three
// passes, and idles the editor every 10 ms as a host's UI thread does
// (effEditIdle, from the editor's opening on: its first drawing is the
// opening's, not the first load's), while its audio thread renders blocks
// of 256 frames in real time. The hold of a load is the longest of the
// host's call and of every idle call until the new preset is in place, and
// the idle call after; its processor time is the UI thread's
// (CLOCK_THREAD_CPUTIME_ID) in that same call. One iteration is 17 such
// processes.
// Argument: 0 nothing sounds while the presets load, 1 a chord is held (the
// loads swap in a spare).
// The states are those the same presets give in another process (as a host
// saved them), so the measuring process reads nothing before its loads.
// Counters: the longest hold over the runs ("max_hold_ms"), the longest of
// the process's first loads ("process_first_max_ms"), of each preset's
// first load in a process, of its later loads and of its reloads
// ("reload_max_ms"), the most processor time of a hold
// ("max_processor_ms"), how many presets took 16 ms of the UI thread's
// processor time in any load, reload included ("presets_over_16ms"), how
// many held it 16 ms of wall time ("presets_over_16ms_wall"), and the
// longest wait until the new preset played ("max_ready_ms"); the table of
// every preset follows on stderr, and with HOLDS_DETAIL set every load's
// call (wall / processor ms, the kernel's share, the pages it met for the
// first time) and idle calls. The bound to keep is 16 ms of processor time
// for every load; run it on two cores (taskset -c 2,3), on a machine shared
// with other work at real-time priority (chrt -f 10), which keeps other
// processes' time out of the wall-time holds.

// The host's side of a run: the states written into a folder, or a run of
// loads measured. Each writes what it finds to stdout.
constexpr int kHoldPasses = 3;

int writeStates(const std::string& folder) {
    Instance instance;
    for (const std::string& name : presetNames()) {
        const std::string state = instance.stateOf(name);
        std::FILE* f = std::fopen((folder + "/" + name + ".state").c_str(), "wb");
        if (!f) return 1;
        std::fwrite(state.data(), 1, state.size(), f);
        std::fclose(f);
    }
    std::printf("states %zu\n", presetNames().size());
    return 0;
}

std::string readFile(const std::string& path) {
    std::string text;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return text;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

// The calling thread's processor time, in ms.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// The calling thread's time in the kernel (ms) and the pages it met for the
// first time (minor faults): what memory the process had not used costs.
struct KernelShare {
    double systemMs = 0.0;
    long faults = 0;
    static KernelShare now() {
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        KernelShare k;
        k.systemMs = double(u.ru_stime.tv_sec) * 1e3 + double(u.ru_stime.tv_usec) * 1e-3;
        k.faults = u.ru_minflt;
        return k;
    }
};

// One run, its first load the preset at `first` of the sorted list: for
// every pass and preset, in the order loaded, "hold <pass> <preset> <ms>
// <processor ms> <ready ms>".
int measureHolds(const std::string& folder, bool chord, size_t first) {
    HostDisplay host;
    if (!host.display) return 2;
    const std::vector<std::string> names = presetNames();
    std::vector<std::string> states;
    for (const std::string& name : names) states.push_back(readFile(folder + "/" + name + ".state"));
    Instance instance;
    ERect* r = nullptr;
    instance.effect->dispatcher(instance.effect, effEditGetRect, 0, 0, &r, 0.0f);
    if (!r) return 3;
    const Window window = XCreateSimpleWindow(host.display, DefaultRootWindow(host.display), 0, 0,
                                              unsigned(r->right - r->left), unsigned(r->bottom - r->top), 0, 0, 0);
    XMapWindow(host.display, window);
    XSync(host.display, False);
    instance.native();
    instance.open(reinterpret_cast<void*>(window));
    // A host's idle call: the editor's window events, drawing and timers.
    auto idle = [&instance] { instance.effect->dispatcher(instance.effect, effEditIdle, 0, 0, nullptr, 0.0f); };
    // The editor on screen before the first load, as a host shows it.
    for (int i = 0; i < 20; ++i) {
        idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };

    // The host's audio thread: blocks of 256 frames at 48 kHz, each at its
    // time; with `chord`, three notes held from the first block.
    std::atomic<bool> playing{true};
    std::thread audio([&] {
        std::vector<float> left(256), right(256);
        float* outputs[2] = {left.data(), right.data()};
        float* inputs[2] = {left.data(), right.data()};
        bool sent = false;
        auto due = Clock::now();
        while (playing.load()) {
            if (chord && !sent) {
                VstMidiEvent notes[3]{};
                VstEvents* events = static_cast<VstEvents*>(std::malloc(sizeof(VstEvents) + 3 * sizeof(VstEvent*)));
                events->numEvents = 3;
                const unsigned char keys[3] = {57, 61, 64};
                for (int i = 0; i < 3; ++i) {
                    notes[i].type = kVstMidiType;
                    notes[i].byteSize = sizeof(VstMidiEvent);
                    notes[i].midiData[0] = char(0x90);
                    notes[i].midiData[1] = char(keys[i]);
                    notes[i].midiData[2] = 100;
                    events->events[i] = reinterpret_cast<VstEvent*>(&notes[i]);
                }
                instance.effect->dispatcher(instance.effect, effProcessEvents, 0, 0, events, 0.0f);
                std::free(events);
                sent = true;
            }
            instance.effect->processReplacing(instance.effect, inputs, outputs, 256);
            due += std::chrono::microseconds(5333);
            std::this_thread::sleep_until(due);
        }
    });
    instance.effect->dispatcher(instance.effect, effMainsChanged, 0, 1, nullptr, 0.0f);

    // One load of the preset at `i`, measured: "hold" for a load of another
    // preset's state, "reload" for the state of the preset that plays.
    auto measure = [&](const char* kind, int pass, size_t i) {
        const auto began = Clock::now();
        double cpuBefore = threadCpuMs();
        const KernelShare kernelBefore = KernelShare::now();
        instance.setState(states[i]);
        double hold = ms(Clock::now() - began);
        double cpu = threadCpuMs() - cpuBefore;
        const KernelShare kernelAfter = KernelShare::now();
        const double callCpu = cpu, callWall = hold;
        double idleCpu = 0.0, totalCpu = cpu;
        int idles = 0;
        // Idle calls until the new preset is in place, and one more.
        bool last = false;
        double ready = 0.0;
        while (true) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const auto stepped = Clock::now();
            cpuBefore = threadCpuMs();
            idle();
            const double spent = threadCpuMs() - cpuBefore;
            hold = std::max(hold, ms(Clock::now() - stepped));
            cpu = std::max(cpu, spent);
            idleCpu = std::max(idleCpu, spent);
            totalCpu += spent;
            ++idles;
            if (last) break;
            if (instance.loaded() || ms(Clock::now() - began) > 10000.0) {
                ready = ms(Clock::now() - began);
                last = true;
            }
        }
        if (std::getenv("HOLDS_DETAIL"))
            std::fprintf(stderr,
                         "%d %-6s %-20s call %6.1f/%6.1f (kernel %5.1f, %6ld pages met) idle %6.1f x%d, all %6.1f\n",
                         pass, kind, names[i].c_str(), callWall, callCpu,
                         kernelAfter.systemMs - kernelBefore.systemMs, kernelAfter.faults - kernelBefore.faults,
                         idleCpu, idles, totalCpu);
        std::printf("%s %d %s %.3f %.3f %.3f\n", kind, pass, names[i].c_str(), hold, cpu, ready);
    };
    for (int pass = 0; pass < kHoldPasses; ++pass) {
        for (size_t k = 0; k < states.size(); ++k) {
            const size_t i = (first + k) % states.size();
            measure("hold", pass, i);
            measure("reload", pass, i);
        }
    }
    playing.store(false);
    audio.join();
    instance.close();
    XDestroyWindow(host.display, window);
    XSync(host.display, False);
    return 0;
}

// Runs this program again with `arguments`; its output, or "" when it
// failed.
std::string runSelf(const std::vector<std::string>& arguments) {
    int fds[2];
    if (pipe(fds) != 0) return std::string();
    std::vector<char*> argv;
    std::string self = "/proc/self/exe";
    argv.push_back(&self[0]);
    std::vector<std::string> copies = arguments;
    for (std::string& a : copies) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    while (spawned == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::string();
    return output;
}

void BM_StateLoadEveryPresetEditorOpen(benchmark::State& state) {
    static HostDisplay probe;
    if (!probe.display) {
        state.SkipWithError("no X server (Xvfb)");
        return;
    }
    BuiltContent content;
    TestSupport::TempDir states;
    if (runSelf({"--write-states", states.path()}).empty()) {
        state.SkipWithError("the states could not be written");
        return;
    }
    const std::vector<std::string> names = presetNames();
    std::map<std::string, std::vector<double>> processFirst, first, later, reloads, ready, cpu;
    for (auto _ : state) {
        for (size_t run = 0; run < names.size(); ++run) {
            const std::string output =
                runSelf({"--measure-holds", states.path(), state.range(0) ? "1" : "0", std::to_string(run)});
            if (output.empty()) {
                state.SkipWithError("a run failed");
                return;
            }
            std::istringstream lines(output);
            std::string line;
            bool processFirstLoad = true;
            while (std::getline(lines, line)) {
                // "hold|reload <pass> <name with blanks> <ms> <processor ms>
                // <ready>".
                const bool reload = line.compare(0, 7, "reload ") == 0;
                if (!reload && line.compare(0, 5, "hold ") != 0) continue;
                const size_t kind = reload ? 7 : 5;
                const size_t a = line.find(' ', kind);
                const size_t d = line.rfind(' ');
                const size_t c = line.rfind(' ', d - 1);
                const size_t b = line.rfind(' ', c - 1);
                const int pass = std::stoi(line.substr(kind, a - kind));
                const std::string name = line.substr(a + 1, b - a - 1);
                const double hold = std::stod(line.substr(b + 1, c - b - 1));
                if (reload)
                    reloads[name].push_back(hold);
                else if (std::exchange(processFirstLoad, false))
                    processFirst[name].push_back(hold);
                if (!reload) (pass == 0 ? first : later)[name].push_back(hold);
                cpu[name].push_back(std::stod(line.substr(c + 1, d - c - 1)));
                ready[name].push_back(std::stod(line.substr(d + 1)));
            }
        }
    }
    auto most = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    double worst = 0.0, worstProcessFirst = 0.0, worstFirst = 0.0, worstLater = 0.0, worstReload = 0.0,
           worstReady = 0.0, worstCpu = 0.0;
    int over = 0, overWall = 0;
    std::string worstName;
    std::fprintf(stderr, "%-20s %14s %14s %14s %14s %14s %14s\n", "preset", "process first", "first load ms",
                 "later loads ms", "reload ms", "processor ms", "in place ms");
    for (const std::string& name : names) {
        const double pf = most(processFirst[name]), f = most(first[name]), l = most(later[name]),
                     rl = most(reloads[name]), r = most(ready[name]), p = most(cpu[name]);
        std::fprintf(stderr, "%-20s %14.1f %14.1f %14.1f %14.1f %14.1f %14.1f\n", name.c_str(), pf, f, l, rl, p, r);
        worstCpu = std::max(worstCpu, p);
        const double hold = std::max({pf, f, l, rl});
        if (hold > worst) {
            worst = hold;
            worstName = name;
        }
        worstProcessFirst = std::max(worstProcessFirst, pf);
        worstFirst = std::max(worstFirst, f);
        worstLater = std::max(worstLater, l);
        worstReload = std::max(worstReload, rl);
        worstReady = std::max(worstReady, r);
        if (p >= 16.0) ++over;
        if (hold >= 16.0) ++overWall;
    }
    state.counters["max_hold_ms"] = worst;
    state.counters["process_first_max_ms"] = worstProcessFirst;
    state.counters["first_max_ms"] = worstFirst;
    state.counters["later_max_ms"] = worstLater;
    state.counters["reload_max_ms"] = worstReload;
    state.counters["presets_over_16ms"] = over;
    state.counters["presets_over_16ms_wall"] = overWall;
    state.counters["max_ready_ms"] = worstReady;
    state.counters["max_processor_ms"] = worstCpu;
    state.SetLabel(worstName);
}
BENCHMARK(BM_StateLoadEveryPresetEditorOpen)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);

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
        for (const std::string& name : presetNames()) states.push_back(instance.stateOf(name));
    } else {
        instance.stateOf("Sampled Keys.vykp");
    }
    const Window window = hostWindowForEditor(host, instance);
    instance.native();
    double rss100 = 0.0, heap100 = 0.0, peak = 0.0, low = 1e9;
    for (auto _ : state) {
        for (int cycle = 1; cycle <= 1020; ++cycle) {
            if (!states.empty()) {
                // Loads finish off the UI thread: open each time on a preset in place.
                instance.setState(states[size_t(cycle) % states.size()]);
                while (!instance.loaded()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    VSTGUI::RunLoop::hostIdle();
                }
            }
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

// Host calls on a worker thread of the host's while another client of the
// X server holds it, as a slow or busy server would, with the editor open in
// a window of the host's and idled by the host's GUI thread every 10 ms.
// Each iteration sets the editor on work that needs the server's answer,
// holds the server for 500 ms and, 50 ms into the hold, makes the calls a
// host makes from its other threads, one after the other: effGetChunk,
// effSetChunk, effGetParamDisplay, effEditGetRect. The work (argument):
// 0 a redraw; 1 a clipboard read by a script timer (the clipboard's owner,
// another client, answers once the server is held); 2 a click on the preset
// menu, read once the server is held (the menu is closed after); 3 a drag
// from another application entering with more than three types and moving
// over the editor, read once the server is held. Counters: the longest
// wall time of such a call ("max_call_ms") and the processor time of that
// call ("call_cpu_ms"); the longest of the host's idle calls
// ("max_idle_ms"). A call that waits for the server lasts until the hold
// ends; one that does not, a few ms.
void BM_HostCallsBesideAHeldXServer(benchmark::State& state) {
    static HostDisplay host;
    if (!host.display) {
        state.SkipWithError("no X server (Xvfb)");
        return;
    }
    Display* holder = XOpenDisplay(host.server.name.c_str());
    if (!holder) {
        state.SkipWithError("no second connection to the X server");
        return;
    }
    const int64_t work = state.range(0);
    Content content;
    Instance instance;
    std::string saved = instance.stateOf("Poly Pad.vykp");
    const Window window = hostWindowForEditor(host, instance);
    instance.native();
    instance.open(reinterpret_cast<void*>(window));
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };

    // The host's GUI thread; `paused` holds its idle calls back (once
    // `resting` is set, none runs until it is let go).
    std::atomic<bool> idling{true}, paused{false}, resting{false};
    std::atomic<double> maxIdle{0.0};
    std::thread gui([&] {
        while (idling.load()) {
            if (paused.load()) {
                resting.store(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            resting.store(false);
            const auto began = Clock::now();
            instance.effect->dispatcher(instance.effect, effEditIdle, 0, 0, nullptr, 0.0f);
            const double took = ms(Clock::now() - began);
            if (took > maxIdle.load()) maxIdle.store(took);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto holdIdleCalls = [&] {
        paused.store(true);
        while (!resting.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the editor on screen
    maxIdle.store(0.0);

    // What the work needs: the editor's window, a clipboard owner, the
    // preset menu's place, a drag source with its type list.
    Window child = 0;
    VSTGUI::CRect presetMenu;
    {
        VSTGUI::UIContext::Guard ui;
        child = Window(instance.editor()->getFrame()->getPlatformFrame()->nativeWindow());
        auto found = instance.editor()->getFrontEndEditor()->getUI()->findControls("presetMenu");
        if (!found.empty() && found[0]->itemView()) presetMenu = found[0]->itemView()->getVisibleViewSize();
    }
    std::unique_ptr<TestSupport::ClipboardOwner> owner;
    if (work == 1) {
        owner = std::make_unique<TestSupport::ClipboardOwner>(host.server.name);
        owner->set(TestSupport::ClipboardOwner::Mode::Utf8, "Take 2");
    }
    const Window sourceWindow =
        XCreateSimpleWindow(host.display, DefaultRootWindow(host.display), 0, 0, 1, 1, 0, 0, 0);
    TestSupport::XdndDragSource source(host.display, sourceWindow);
    const Atom types[] = {XInternAtom(host.display, "text/plain", False),
                          XInternAtom(host.display, "UTF8_STRING", False),
                          XInternAtom(host.display, "text/x-moz-url", False), source.uriList};
    XChangeProperty(host.display, sourceWindow, XInternAtom(host.display, "XdndTypeList", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(types), 4);
    XSync(host.display, False);
    auto sendTo = [&](Window w, XEvent& ev, long mask) {
        XSendEvent(host.display, w, False, mask, &ev);
        XSync(host.display, False);
    };
    // The menu windows open on the screen (override-redirect, mapped). A
    // window may go between the tree and its attributes: that error of the
    // host's connection is no failure.
    static Display* asking = nullptr;
    static XErrorHandler before = nullptr;
    asking = host.display;
    before = XSetErrorHandler([](Display* d, XErrorEvent* error) {
        if (d == asking && error->error_code == BadWindow) return 0;
        return before ? before(d, error) : 0;
    });
    auto menus = [&] {
        std::vector<Window> found;
        Window r = 0, p = 0, *c = nullptr;
        unsigned int n = 0;
        if (XQueryTree(host.display, DefaultRootWindow(host.display), &r, &p, &c, &n)) {
            for (unsigned int i = 0; i < n; ++i) {
                XWindowAttributes a;
                if (XGetWindowAttributes(host.display, c[i], &a) && a.override_redirect && a.map_state == IsViewable)
                    found.push_back(c[i]);
            }
            if (c) XFree(c);
        }
        return found;
    };

    // Sets the work going; with the server held, `whenHeld` lets it on.
    auto prepare = [&]() -> std::function<void()> {
        switch (work) {
            case 1: {
                owner->holdAnswers(true);
                const int seen = owner->requestsSeen();
                {
                    VSTGUI::UIContext::Guard ui;
                    instance.engine()->run(
                        "plugin.createTimer(\"window.getControls('filterKnob')[0].getClipboardText(); ''\", 0)",
                        false);
                }
                while (owner->requestsSeen() == seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return [&] { owner->holdAnswers(false); };
            }
            case 2: {
                holdIdleCalls();
                const int x = int(presetMenu.getCenter().x), y = int(presetMenu.getCenter().y);
                for (int type : {ButtonPress, ButtonRelease}) {
                    XEvent ev{};
                    ev.xbutton.type = type;
                    ev.xbutton.window = child;
                    ev.xbutton.root = DefaultRootWindow(host.display);
                    ev.xbutton.x = ev.xbutton.x_root = x;
                    ev.xbutton.y = ev.xbutton.y_root = y;
                    ev.xbutton.state = type == ButtonPress ? 0 : Button1Mask;
                    ev.xbutton.button = Button1;
                    ev.xbutton.same_screen = True;
                    sendTo(child, ev, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask);
                }
                return [&] { paused.store(false); };
            }
            case 3: {
                holdIdleCalls();
                int rootX = 0, rootY = 0;
                Window under = 0;
                XTranslateCoordinates(host.display, child, DefaultRootWindow(host.display), 40, 40, &rootX, &rootY,
                                      &under);
                source.send(child, "XdndEnter", (5L << 24) | 1, 0, 0, 0);
                source.send(child, "XdndPosition", 0, (long(rootX) << 16) | rootY, CurrentTime,
                            long(XInternAtom(host.display, "XdndActionCopy", False)));
                return [&] { paused.store(false); };
            }
            default: {
                VSTGUI::UIContext::Guard ui;
                instance.editor()->getFrame()->invalid();
                return [] {};
            }
        }
    };
    // Ends the work once the server is free again.
    auto finish = [&] {
        if (work == 2) {
            std::vector<Window> open;
            for (int i = 0; i < 2000 && (open = menus()).empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (Window w : open) {
                XEvent k{};
                k.xkey.type = KeyPress;
                k.xkey.window = w;
                k.xkey.keycode = XKeysymToKeycode(host.display, XK_Escape);
                sendTo(w, k, 0);
            }
            for (int i = 0; i < 2000 && !menus().empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (work == 3) {
            source.serve();
            source.send(child, "XdndLeave", 0, 0, 0, 0);
        }
    };

    AEffect* e = instance.effect;
    const std::vector<std::function<void()>> calls{
        [e] {
            void* data = nullptr;
            e->dispatcher(e, effGetChunk, 0, 0, &data, 0.0f);
        },
        [e, &saved] { e->dispatcher(e, effSetChunk, 0, VstIntPtr(saved.size()), &saved[0], 0.0f); },
        [e] {
            char text[64] = {};
            e->dispatcher(e, effGetParamDisplay, 0, 0, text, 0.0f);
        },
        [e] {
            ERect* r = nullptr;
            e->dispatcher(e, effEditGetRect, 0, 0, &r, 0.0f);
        },
    };
    double maxCall = 0.0, maxCallCpu = 0.0;
    for (auto _ : state) {
        const std::function<void()> whenHeld = prepare();
        XGrabServer(holder);
        XSync(holder, False);
        const auto held = Clock::now();
        whenHeld();
        std::thread worker([&] {
            std::this_thread::sleep_until(held + std::chrono::milliseconds(50));
            for (const auto& call : calls) {
                const auto began = Clock::now();
                const double cpuBefore = threadCpuMs();
                call();
                const double wall = ms(Clock::now() - began);
                if (wall > maxCall) {
                    maxCall = wall;
                    maxCallCpu = threadCpuMs() - cpuBefore;
                }
            }
        });
        std::this_thread::sleep_until(held + std::chrono::milliseconds(500));
        XUngrabServer(holder);
        XSync(holder, False);
        worker.join();
        finish();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    idling.store(false);
    gui.join();
    instance.close();
    owner.reset();
    XDestroyWindow(host.display, sourceWindow);
    XDestroyWindow(host.display, window);
    XSync(host.display, False);
    XCloseDisplay(holder);
    XSetErrorHandler(before);
    state.counters["max_call_ms"] = maxCall;
    state.counters["call_cpu_ms"] = maxCallCpu;
    state.counters["max_idle_ms"] = maxIdle.load();
}
BENCHMARK(BM_HostCallsBesideAHeldXServer)->DenseRange(0, 3)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

// Besides the benchmarks, the two halves of a state-load run, each in a
// process of its own: "--write-states FOLDER" and "--measure-holds FOLDER
// 0|1 FIRST".
int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--write-states") return writeStates(argv[2]);
    if (argc == 5 && std::string(argv[1]) == "--measure-holds")
        return measureHolds(argv[2], std::string(argv[3]) == "1", std::stoul(argv[4]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
