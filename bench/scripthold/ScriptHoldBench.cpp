// Sixteen instances in one process, each given a host state whose script
// spins 4.9 s on one road on which a host call may wait for it, driven as a
// host drives them: automation of every instance from the host's automation
// thread, blocks of all of them from its audio thread, and from its GUI
// thread editor idle calls, parameter displays and, now and then, state reads;
// then the host closes them one by one. The message thread runs as in a host
// (the system's clock). One benchmark per road:
//
//   Automation    whenParameterChanged of the host's automation, and a timer
//   Load          the state's script itself, each time the host sets it
//   PresetChanged whenPresetChanged, the host setting the state again
//   Drag          whenParameterChanged of the user's drag of a knob in the
//                 first instance's editor, real X events (Xvfb) that the
//                 host's idle calls read
//   Coroutine     a timer that spins inside a coroutine (Duktape.Thread)
//   Finalizer     a timer whose objects' finalizers spin (Duktape.fin)
//   SilentServer  a timer that asks a local server that never answers
//
// Reported per kind of host call (effEditIdle, effGetParamDisplay,
// effGetChunk, effSetChunk, effClose): how many, the longest and the 99th
// percentile, in ms, and how many took longer than 250 ms; and how many
// "Script Error" alerts the scripts raised. SCRIPT_HOLD_SECONDS changes how
// long each road is driven (20 s).

#include "platform/vst2/aeffectx.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"
#include "vstguicontrols/controls/customPanel/customParameterDisplayer.h"
#include "xplatform/AlertSink.h"

#include "support/LocalHttpServer.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>
#include <picojson.h>
// Last: X11 defines names the others use.
#include "support/X11TestDisplay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster);

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kInstances = 16;
constexpr int kFrames = 256;
constexpr double kRate = 48000.0;

VstIntPtr VSTCALLBACK host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    switch (opcode) {
        case audioMasterVersion:
            return 2400;
        case audioMasterGetSampleRate:
            return static_cast<VstIntPtr>(kRate);
        case audioMasterGetBlockSize:
            return kFrames;
        default:
            return 0;
    }
}

// Counts the script errors instead of printing them.
class CountingAlerts : public Corvane::AlertSink {
public:
    int showAlert(const std::string& title, const std::string&, const std::vector<std::string>&) override {
        if (title == "Script Error") ++scriptErrors;
        return 0;
    }
    std::atomic<int> scriptErrors{0};
};

enum Road { Automation, Load, PresetChanged, Drag, Coroutine, Finalizer, SilentServer };

const char* const kSpin = "var t = Date.now(); while (Date.now() - t < 4900) {}";

// The state's script of each road (`url`: the silent server's).
std::string hostileScript(Road road, const std::string& url) {
    const std::string spin = kSpin;
    switch (road) {
        case Automation:
            return "plugin.wantParametersNotifications = true;"
                   "plugin.whenParameterChanged = function(i, v) { " + spin + " };"
                   "plugin.createTimer(\"" + spin + " 'again'\", 0);";
        case Load:
            return spin;
        case PresetChanged:
            return "plugin.whenPresetChanged = function() { " + spin + " };";
        case Drag:
            return "plugin.wantParametersNotifications = true;"
                   "plugin.whenParameterChanged = function(i, v) { " + spin + " };";
        case Coroutine:
            return "plugin.createTimer(\"var c = new Duktape.Thread(function () { " + spin +
                   " }); Duktape.Thread.resume(c); 'again'\", 0);";
        case Finalizer:
            return "plugin.createTimer(\"var o = {}; Duktape.fin(o, function () { " + spin +
                   " }); o = null; Duktape.gc(); 'again'\", 0);";
        case SilentServer:
            return "plugin.createTimer(\"plugin.getRemoteFile('" + url + "'); 'again'\", 0);";
    }
    return "";
}

// A content preset whose first effect carries the script as its "js".
std::string hostileState(const std::string& script) {
    const std::string text =
        TestSupport::readFile(TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets/Poly Pad.vykp");
    picojson::value preset;
    const std::string error = picojson::parse(preset, text);
    if (!error.empty()) throw std::runtime_error("Poly Pad: " + error);
    picojson::value& effect = preset.get("layers").get<picojson::array>().at(0).get("fxs").get("a").get<picojson::array>().at(0);
    effect.get<picojson::object>()["js"] = picojson::value(script);
    return preset.serialize();
}

VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

Vyk::EngineVst* engineOf(AEffect* e) { return static_cast<Vyk::EngineVst*>(static_cast<AudioEffect*>(e->object)); }

// The durations of one kind of host call; each one over 250 ms is also
// written to stderr as it ends (a run whose calls wait for minutes may be cut
// short).
struct Calls {
    explicit Calls(const char* name) : name(name) {}
    const char* name;
    std::vector<double> ms;
    void add(Clock::duration d) { ms.push_back(std::chrono::duration<double, std::milli>(d).count()); }
    template <class F>
    void time(F f) {
        const Clock::time_point start = Clock::now();
        f();
        add(Clock::now() - start);
        if (ms.back() > 250.0) {
            std::fprintf(stderr, "%s took %.1f ms\n", name, ms.back());
            std::fflush(stderr);
        }
    }
    void report(benchmark::State& state, const std::string& name) {
        std::sort(ms.begin(), ms.end());
        const double longest = ms.empty() ? 0.0 : ms.back();
        const double p99 = ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
        state.counters[name + "_n"] = double(ms.size());
        state.counters[name + "_max_ms"] = longest;
        state.counters[name + "_p99_ms"] = p99;
        state.counters[name + "_over250"] = double(std::count_if(ms.begin(), ms.end(), [](double v) { return v > 250.0; }));
    }
};

// The user's hand on the first instance's editor: its window in a window
// of the host's on the X server the window tests use (Xvfb), and a drag of
// the cutoff knob, one pointer event at a time, as the X server delivers
// them.
class UserAtTheEditor {
public:
    explicit UserAtTheEditor(AEffect* e) : effect(e) {
        if (!display.ready()) throw std::runtime_error(display.whyNot());
        ERect* r = nullptr;
        dispatch(e, effEditGetRect, 0, 0, &r);
        if (!r) throw std::runtime_error("no editor size");
        hostWindow = display.makeWindow(0, 0, unsigned(r->right - r->left), unsigned(r->bottom - r->top));
        if (dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindow)) != 1)
            throw std::runtime_error("the editor did not open");
        VSTGUI::UIContext::Guard ui;
        auto* editor = dynamic_cast<Vyk::EngineEditor*>(engineOf(e)->getEditor());
        if (!editor || !editor->getFrame()) throw std::runtime_error("no editor frame");
        child = Window(editor->getFrame()->getPlatformFrame()->nativeWindow());
        const int index = engineOf(e)->getProject()->getParameters().findParameterById("cutoff");
        for (VSTGUI::CControl* c : editor->getFrontEndEditor()->getUI()->getBoundControls(index)) {
            if (dynamic_cast<Corvane::CustomParameterDisplayer*>(c)) continue;
            VSTGUI::CRect rect = c->getViewSize();
            VSTGUI::CPoint topLeft = rect.getTopLeft();
            c->getParentView()->localToFrame(topLeft);
            rect.moveTo(topLeft);
            knobX = int(rect.getCenter().x);
            knobY = int(rect.getCenter().y);
            return;
        }
        throw std::runtime_error("no knob for the cutoff");
    }
    ~UserAtTheEditor() {
        dispatch(effect, effEditClose);
        XDestroyWindow(display.user, hostWindow);
        XSync(display.user, False);
    }
    // One step of a drag up and down the knob: a press, sixteen moves, a
    // release.
    void step() {
        const int phase = steps++ % 18;
        const int dy = phase <= 8 ? -5 * phase : -5 * (16 - phase);
        display.pointer(child, phase == 0 ? ButtonPress : phase == 17 ? ButtonRelease : MotionNotify, knobX,
                        knobY + dy, phase == 0 ? 0 : Button1Mask, time += 20);
    }

private:
    AEffect* effect;
    TestSupport::X11TestDisplay display;
    Window hostWindow = 0, child = 0;
    int knobX = 0, knobY = 0;
    unsigned steps = 0;
    Time time = 1000;
};

void BM_SixteenHostileInstances(benchmark::State& state) {
    const Road road = static_cast<Road>(state.range(0));
    const char* seconds = std::getenv("SCRIPT_HOLD_SECONDS");
    const auto runFor = std::chrono::seconds(seconds ? std::max(1, std::atoi(seconds)) : 20);
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv env{"CORVANE_APPLICATION_SUPPORT", dir.path()};
    TestSupport::copyTree(TestSupport::sourceDir() + "/content", dir.path());
    // A server that never answers, on this computer: the user's own setting
    // lets requests reach it.
    TestSupport::LocalHttpServer silent;
    TestSupport::LocalHttpServer::Reply nothing;
    nothing.silent = true;
    silent.on("/", nothing);
    {
        const std::string config = dir.path() + "/Ostreline/Plumrose 2/config.properties";
        std::string text = TestSupport::readFile(config);
        text += "\nnetwork.allowLocalAddresses: true\n";
        dir.write("Ostreline/Plumrose 2/config.properties", text);
    }
    auto alerts = std::make_shared<CountingAlerts>();
    std::shared_ptr<Corvane::AlertSink> previous = Corvane::setAlertSink(alerts);
    const std::string stateText = hostileState(hostileScript(road, silent.url("/")));

    for (auto _ : state) {
        std::vector<AEffect*> instances;
        int parameters = 0;
        for (int i = 0; i < kInstances; ++i) {
            AEffect* e = VSTPluginMain(&host);
            if (!e) throw std::runtime_error("no instance");
            dispatch(e, effOpen);
            dispatch(e, effSetSampleRate, 0, 0, nullptr, float(kRate));
            dispatch(e, effSetBlockSize, 0, kFrames);
            dispatch(e, effMainsChanged, 0, 1);
            std::string chunk = stateText;
            dispatch(e, effSetChunk, 0, VstIntPtr(chunk.size()), &chunk[0]);
            parameters = e->numParams;
            instances.push_back(e);
        }
        if (parameters <= 0) throw std::runtime_error("no parameters");
        std::unique_ptr<UserAtTheEditor> user;
        if (road == Drag) user = std::make_unique<UserAtTheEditor>(instances[0]);

        std::atomic<bool> running{true};
        // The host's automation: every instance in turn, a parameter every
        // two milliseconds (on the road of automation only).
        std::thread automation([&] {
            unsigned step = 0;
            while (running.load()) {
                if (road == Automation) {
                    AEffect* e = instances[step % kInstances];
                    e->setParameter(e, VstInt32((step / kInstances) % unsigned(parameters)), float(step % 97) / 96.0f);
                    ++step;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // The host's audio thread: every instance, one block per period.
        std::thread audio([&] {
            std::vector<float> left(kFrames), right(kFrames);
            float* outputs[2] = {left.data(), right.data()};
            const auto period = std::chrono::microseconds(static_cast<long long>(kFrames * 1e6 / kRate));
            Clock::time_point next = Clock::now();
            while (running.load()) {
                for (AEffect* e : instances) e->processReplacing(e, nullptr, outputs, kFrames);
                next += period;
                std::this_thread::sleep_until(next);
            }
        });

        // The host's GUI thread: idle calls, displays, state reads, and on
        // the roads of loads the states set again.
        Calls idle("effEditIdle"), display("effGetParamDisplay"), chunk("effGetChunk"), setChunk("effSetChunk"),
            close("effClose");
        const bool reloads = road == Load || road == PresetChanged;
        const Clock::time_point end = Clock::now() + runFor;
        for (unsigned round = 0; Clock::now() < end; ++round) {
            for (int i = 0; i < kInstances; ++i) {
                AEffect* e = instances[size_t(i)];
                if (user && i == 0) user->step();
                idle.time([&] { dispatch(e, effEditIdle); });
                char text[kVstMaxParamStrLen + 1] = {};
                display.time([&] { dispatch(e, effGetParamDisplay, VstInt32((round + unsigned(i)) % unsigned(parameters)), 0, text); });
                if ((round + unsigned(i)) % 50 == 0) {
                    chunk.time([&] {
                        void* data = nullptr;
                        dispatch(e, effGetChunk, 0, 0, &data);
                    });
                }
                if (reloads && (round + unsigned(i)) % 40 == 0) {
                    setChunk.time([&] {
                        std::string reload = stateText;
                        dispatch(e, effSetChunk, 0, VstIntPtr(reload.size()), &reload[0]);
                    });
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        running = false;
        automation.join();
        audio.join();
        user.reset();
        for (AEffect* e : instances) {
            dispatch(e, effMainsChanged, 0, 0);
            close.time([&] { dispatch(e, effClose); });
        }
        state.SetIterationTime(std::chrono::duration<double>(runFor).count());

        idle.report(state, "editIdle");
        display.report(state, "paramDisplay");
        chunk.report(state, "getChunk");
        if (reloads) setChunk.report(state, "setChunk");
        close.report(state, "close");
        state.counters["scriptErrors"] = alerts->scriptErrors.load();
    }
    Corvane::setAlertSink(previous);
}
BENCHMARK(BM_SixteenHostileInstances)
    ->ArgName("road")
    ->DenseRange(Automation, SilentServer)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
