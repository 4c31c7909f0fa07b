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
//   BuiltIns      timers that call every built-in of the interpreter with
//                 hostile arguments (tests/support/HostileBuiltIns.h), each
//                 instance its share of the table, over and over; the
//                 states' budget, share and memory cap are lifted for it
//                 (what is left is the limit of one built-in call and the
//                 bounds a built-in checks before it walks), so that every
//                 call of the table is made
//   NativeCalls   timers that make, a tick each in turn, the long native
//                 steps a stranger's state would try: 1 MiB texts joined to
//                 15 MiB by concat and by +, a typed array of 64 MiB
//                 walked, the interpreter's plain buffer of 100 MB, a 16 MiB
//                 text split, a JSON text of four million values parsed, and
//                 texts of 15 MB handed to the engine (a module's settings
//                 and program state); where a size is refused, the largest
//                 a state's bounds let it make; the states' budget and share
//                 of the UI thread are lifted for it (what is left is what
//                 bounds one step), so that they never stop
//   DeepChains    whenParameterChanged of the host's automation reading
//                 through prototype chains: array-likes of holes and packed
//                 arrays of objects, over chains as long as the interpreter
//                 lets one be made, each way the language makes one, and as
//                 long as a lookup still reads through, handed to the
//                 built-ins that walk them and to apply, Reflect.apply and
//                 Reflect.construct, at the largest length a walk is
//                 allowed; the states' share is lifted for it (their budget
//                 of a call stands), so that they never stop
//
// Reported per kind of host call (effEditIdle, effGetParamDisplay,
// effGetChunk, effSetChunk, effClose): how many, the longest and the 99th
// percentile, in ms, and how many took longer than 250 ms; the host's audio
// rounds (a block of every instance): how many, the longest and how many
// took longer than their period; the processor time of the process
// meanwhile; how many "Script Error" alerts the scripts raised; on the road of the built-ins,
// how many hostile calls the states made and how many times the whole table
// was walked; on the road of native calls, how many ticks the states made,
// the longest tick of each kind (in ms of the states' clock) and, on
// stderr, the size each kind last made; on the road of deep chains, how
// many calls the states made and how many were refused. SCRIPT_HOLD_SECONDS
// changes how long each road is driven (20 s).

#include "platform/dukglue/dukglue.h"
#include "platform/vst2/aeffectx.h"
#include "bench/support/BenchClock.h"
#include "bench/support/BenchEngine.h"
#include "bench/support/BenchHost.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/StateScripts.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"
#include "vstguicontrols/controls/customPanel/customParameterDisplayer.h"
#include "xplatform/AlertSink.h"

#include "support/HostileBuiltIns.h"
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
    return BenchHost::answer(opcode, kRate, kFrames);
}

// Counts the script errors instead of printing them.
class CountingAlerts : public Corvane::AlertSink {
public:
    int showAlert(const std::string& title, const std::string& message, const std::vector<std::string>&) override {
        if (title == "Script Error" && scriptErrors++ == 0 && std::getenv("SCRIPT_HOLD_FIRST_ERROR"))
            std::fprintf(stderr, "the first script error: %s\n", message.c_str());
        return 0;
    }
    std::atomic<int> scriptErrors{0};
};

enum Road { Automation, Load, PresetChanged, Drag, Coroutine, Finalizer, SilentServer, BuiltIns, NativeCalls, DeepChains };

const char* const kSpin = "var t = Date.now(); while (Date.now() - t < 4900) {}";

// The state's script of the road of native calls: a timer whose every tick
// makes one of the long native steps a stranger's state would try, at the
// size that held a host before and, where that is refused, at the largest
// its bounds let it make (a step refused is caught, and the timer goes on).
// Each kind keeps its longest tick and the size it last made (the last
// error when none was allowed). Each instance (`index`) starts at another
// kind.
std::string nativeCallsScript(int index) {
    return "var next = " + std::to_string(index) + ";" + R"js(
var MiB = 1 << 20, TICKS = 0, TICK_MAX_MS = [], MADE = [];
var filter = plugin.getModule('filter');
function largest(kind, sizes, make) {
    for (var i = 0; i < sizes.length; ++i) {
        try { make(sizes[i]); MADE[kind] = sizes[i]; return; } catch (e) { MADE[kind] = String(e); }
    }
}
var kinds = [
    // Texts joined by concat and by +, a MiB at a time, to 15 MiB.
    function (k) { largest(k, [15, 3], function (n) { var piece = 'a'.repeat(MiB), t = ''; for (var i = 0; i < n; i++) t = t.concat(piece); }); },
    function (k) { largest(k, [15, 3], function (n) { var piece = 'a'.repeat(MiB), t = ''; for (var i = 0; i < n; i++) t = t + piece; }); },
    // A typed array walked by forEach, indexOf and reverse.
    function (k) {
        largest(k, [64 * MiB, 4 * MiB, 1 << 18], function (n) {
            var a = new Uint8Array(n);
            Array.prototype.forEach.call(a, function () {});
            Array.prototype.indexOf.call(a, 1);
            Array.prototype.reverse.call(a);
        });
    },
    // The interpreter's plain buffer of 100 MB, else the language's largest.
    function (k) { largest(k, [1e8, 4 * MiB], function (n) { if (n === 1e8) Uint8Array.allocPlain(n); else new ArrayBuffer(n).slice(0); }); },
    // Texts split into characters and JSON arrays parsed.
    function (k) { largest(k, [1 << 24, 1 << 22, (1 << 18) - 1], function (n) { 'a'.repeat(n).split(''); }); },
    function (k) { largest(k, [4 * MiB, MiB, 32000], function (n) { JSON.parse('[' + '0,'.repeat(n - 1) + '0]'); }); },
    // Texts handed to the engine: a module's settings and program state.
    function (k) { largest(k, [15 * MiB, 4 * MiB - 4096], function (n) { filter.settings = '{"padding":"' + 's'.repeat(n) + '"}'; }); },
    function (k) {
        largest(k, [15 * MiB, 4 * MiB - 4096], function (n) {
            var state = JSON.parse(filter.getProgramState());
            state.padding = 'p'.repeat(n);
            filter.setProgramState(JSON.stringify(state));
        });
    }
];
for (var k = 0; k < kinds.length; ++k) TICK_MAX_MS.push(0);
var timer = plugin.createTimer('', 0);
timer.tick = function () {
    var kind = next++ % kinds.length, start = Date.now();
    ++TICKS;
    kinds[kind](kind);
    TICK_MAX_MS[kind] = Math.max(TICK_MAX_MS[kind], Date.now() - start);
    return 'again';
};
)js";
}

// The state's script of the road of deep chains: at every notice of a
// parameter the host automates, one call of its plan: a built-in that walks
// (or apply, Reflect.apply, Reflect.construct) given an array-like of as
// many holes as a walk may read over a chain, or a packed array of as many
// objects over one as a state's walk may have; the chains made each way
// the language has, as long as the interpreter lets one be and as long as
// a lookup still reads through. The chains and the packed arrays grow a
// piece at a call until they are that long (as do the keys Object.assign
// writes), so that
// no step of the state's setup is stopped by its budget. Each instance
// (`index`) starts at another place of the plan. CHAIN_CALLS counts the
// calls made, CHAIN_REFUSED those that ended with the error of a lookup
// past the chain's bound; CHAIN_MAX_MS is the longest call (and CHAIN_MAX
// which), in ms of the states' clock, as far as the state saw it end (a
// call its budget stops is not seen).
std::string deepChainsScript(int index) {
    return "var NEXT = " + std::to_string(index * 7) + ";" + R"js(
var CHAIN_CALLS = 0, CHAIN_REFUSED = 0, CHAIN_MAX_MS = 0, CHAIN_MAX = '', LENGTH = 32768, PACKED = 262144;
var ways = [
    function (p) { return Object.create(p); },
    function (p) { var o = {}; o.__proto__ = p; return o; },
    function (p) { return Object.setPrototypeOf({}, p); },
    function (p) { var o = {}; Reflect.setPrototypeOf(o, p); return o; },
    function (p) { var F = function () {}; F.prototype = p; return new F(); },
    function (p) { var F = function () {}; F.prototype = p; return new (F.bind(null))(); },
    function (p) { var F = function () {}; F.prototype = p; return Reflect.construct(F, []); }
];
// The chains, made 2,048 links at a call; null while one grows.
var chains = {};
function chainOf(way, links) {
    var key = way + ':' + links;
    var c = chains[key] || (chains[key] = {top: Object.prototype, made: 0});
    for (var i = 0; i < 2048 && c.made < links; ++i, ++c.made) c.top = ways[way](c.top);
    return c.made < links ? null : c.top;
}
function holes(way, links) {
    var chain = chainOf(way, links);
    if (!chain) return null;
    var o = ways[way](chain);
    Object.defineProperty(o, 'length', {value: LENGTH, writable: true});
    Object.defineProperty(o, Symbol.isConcatSpreadable, {value: true});
    return o;
}
// One packed array of objects for each length of chain, its objects made
// the way of the call that began it; null while it grows.
var packed = {};
function objects(way, links) {
    var chain = chainOf(way, links);
    if (!chain) return null;
    var a = packed[links] || (packed[links] = {e: ways[way](chain), a: []});
    for (var i = 0; i < 16384 && a.a.length < PACKED; ++i) a.a.push(a.e);
    return a.a.length < PACKED ? null : a.a;
}
// The keys Object.assign writes, made a piece at a call too.
var KEYS = {}, KEYS_MADE = 0;
function keysMade() {
    for (var i = 0; i < 8192 && KEYS_MADE < LENGTH; ++i, ++KEYS_MADE) KEYS['k' + KEYS_MADE] = KEYS_MADE;
    return KEYS_MADE === LENGTH;
}
var calls = [
    function (o) { return Math.max.apply(null, o); },
    function (o) { return String.fromCharCode.apply(null, o); },
    function (o) { return Reflect.apply(Math.min, null, o); },
    function (o) { return Reflect.construct(Array, o); },
    function (o) { return [].concat(o); },
    function (o) { return Array.prototype.reverse.call(o); },
    function (o) { return new Float64Array(o); },
    function (o) { return new Float64Array(PACKED).set(o); },
    function (o) { return Array.prototype.lastIndexOf.call(o, 1); },
    function (o) { return Array.prototype.shift.call(o); },
    function (o) { return Array.prototype.map.call(o, function (v) { return v; }); },
    function (o) { return Array.prototype.every.call(o, function () { return true; }); },
    function (o) { return Array.prototype.forEach.call(o, function () {}); },
    function (o) { return Array.prototype.slice.call(o); },
    function (o) { return Array.prototype.indexOf.call(o, 1); },
    function (o) { return Object.assign(o, KEYS); },
    function (o) { return JSON.stringify(o); }
];
// As long as a lookup still reads through, and as long as the interpreter
// lets a chain be.
var lengths = [62, 9990];
plugin.wantParametersNotifications = true;
plugin.whenParameterChanged = function () {
    var n = NEXT++;
    var call = calls[n % calls.length], way = (n >> 5) % ways.length, links = lengths[(n >> 2) % lengths.length];
    var begun = Date.now();
    try {
        if (!keysMade()) return;
        var o = n & 1 ? objects(way, links) : holes(way, links);
        if (!o) return;
        ++CHAIN_CALLS;
        begun = Date.now();
        call(o);
    } catch (e) {
        if (String(e).indexOf('prototype chain') >= 0) ++CHAIN_REFUSED;
    }
    if (Date.now() - begun > CHAIN_MAX_MS) {
        CHAIN_MAX_MS = Date.now() - begun;
        CHAIN_MAX = 'call ' + (n % calls.length) + (n & 1 ? ', objects' : ', holes') + ', ' + links + ' links';
    }
};
)js";
}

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
        case BuiltIns:
            break;  // one script per instance: builtInsScript
        case NativeCalls:
            break;  // one script per instance: nativeCallsScript
        case DeepChains:
            break;  // one script per instance: deepChainsScript
    }
    return "";
}

// The state's script of the road of the built-ins for the instance `index`:
// the hostile calls of every built-in whose place in the walk falls to it,
// made by a timer for about 50 ms a tick (host calls get in between two),
// the plan started again once done.
std::string builtInsScript(int index) {
    std::string roots;
    for (const std::string& root : TestSupport::interpreterGlobals())
        roots += (roots.empty() ? "'" : ", '") + root + "'";
    return TestSupport::hostileValuesScript() + TestSupport::hostileCallsScript() +
           "var HOSTILE_PLAN = [], HOSTILE_NEXT = 0, HOSTILE_MADE = 0, HOSTILE_WALKS = 0;"
           "(function () {"
           "  var builtIns = walkBuiltIns([" + roots + "]);"
           "  for (var i = " + std::to_string(index) + "; i < builtIns.length; i += " + std::to_string(kInstances) + ") {"
           "    var calls = HOSTILE_CALLS[builtIns[i].path] || HOSTILE_COMMON;"
           "    for (var c = 0; c < calls.length; ++c) {"
           "      HOSTILE_PLAN.push([builtIns[i].fn, calls[c], false]);"
           "      HOSTILE_PLAN.push([builtIns[i].fn, calls[c], true]);"
           "    }"
           "  }"
           "})();"
           "var hostileSteps = function () {"
           "  var start = Date.now();"
           "  while (Date.now() - start < 50) {"
           "    var step = HOSTILE_PLAN[HOSTILE_NEXT];"
           "    hostileCall(step[0], step[1], step[2]);"
           "    ++HOSTILE_MADE;"
           "    if (++HOSTILE_NEXT === HOSTILE_PLAN.length) { HOSTILE_NEXT = 0; ++HOSTILE_WALKS; }"
           "  }"
           "  return 'again';"
           "};"
           "plugin.createTimer('hostileSteps()', 0);";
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

using BenchEngine::engineOf;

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

// How long the host's audio rounds took (a block of every instance, one
// round per period), against the period.
struct Blocks {
    explicit Blocks(Clock::duration period) : period(period) {}
    const Clock::duration period;
    double longestMs = 0;
    long rounds = 0, late = 0;
    void add(Clock::duration d) {
        ++rounds;
        if (d > period) ++late;
        longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(d).count());
    }
    void report(benchmark::State& state) const {
        state.counters["blocks_n"] = double(rounds);
        state.counters["blocks_max_ms"] = longestMs;
        state.counters["blocks_late"] = double(late);
        state.counters["block_period_ms"] = std::chrono::duration<double, std::milli>(period).count();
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
    std::vector<std::string> stateTexts;
    for (int i = 0; i < kInstances; ++i)
        stateTexts.push_back(hostileState(road == BuiltIns      ? builtInsScript(i)
                                        : road == NativeCalls ? nativeCallsScript(i)
                                        : road == DeepChains  ? deepChainsScript(i)
                                                              : hostileScript(road, silent.url("/"))));
    std::unique_ptr<TestSupport::WithoutScriptLimits> untimed;
    if (road == BuiltIns) untimed = std::make_unique<TestSupport::WithoutScriptLimits>();
    // The road of native calls: the states' budget and share of the UI
    // thread lifted (a tick their budget stops would end its timer), every
    // bound of one step kept. The road of deep chains: their share lifted,
    // each call's budget kept.
    struct StatesTime {
        const int budget = dukglue_guest_budget_ms(), window = dukglue_guest_share_window_ms(),
                  share = dukglue_guest_share_ms();
        ~StatesTime() {
            dukglue_set_guest_budget_ms(budget);
            dukglue_set_guest_share(window, share);
        }
    };
    std::unique_ptr<StatesTime> unlimited;
    if (road == NativeCalls || road == DeepChains) {
        unlimited = std::make_unique<StatesTime>();
        if (road == NativeCalls) dukglue_set_guest_budget_ms(0);
        dukglue_set_guest_share(0, 0);
    }

    for (auto _ : state) {
        std::vector<AEffect*> instances;
        int parameters = 0;
        for (int i = 0; i < kInstances; ++i) {
            AEffect* e = BenchHost::openInstance(VSTPluginMain, &host, kRate, kFrames);
            std::string chunk = stateTexts[size_t(i)];
            dispatch(e, effSetChunk, 0, VstIntPtr(chunk.size()), &chunk[0]);
            parameters = e->numParams;
            instances.push_back(e);
        }
        if (parameters <= 0) throw std::runtime_error("no parameters");
        std::unique_ptr<UserAtTheEditor> user;
        if (road == Drag) user = std::make_unique<UserAtTheEditor>(instances[0]);

        std::atomic<bool> running{true};
        // The host's automation: every instance in turn, a parameter every
        // two milliseconds (on the roads of automation and of deep chains).
        std::thread automation([&] {
            unsigned step = 0;
            while (running.load()) {
                if (road == Automation || road == DeepChains) {
                    AEffect* e = instances[step % kInstances];
                    e->setParameter(e, VstInt32((step / kInstances) % unsigned(parameters)), float(step % 97) / 96.0f);
                    ++step;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // The host's audio thread: every instance, one block per period.
        Blocks blocks(std::chrono::microseconds(static_cast<long long>(kFrames * 1e6 / kRate)));
        std::thread audio([&] {
            std::vector<float> left(kFrames), right(kFrames);
            float* outputs[2] = {left.data(), right.data()};
            Clock::time_point next = Clock::now();
            while (running.load()) {
                const Clock::time_point start = Clock::now();
                for (AEffect* e : instances) e->processReplacing(e, nullptr, outputs, kFrames);
                blocks.add(Clock::now() - start);
                next += blocks.period;
                std::this_thread::sleep_until(next);
            }
        });

        // The processor time of the whole process while the host drives it
        // (the states' scripts on the message thread included), beside the
        // wall time of the host's calls.
        const double processStart = BenchClock::processSeconds();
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
                        std::string reload = stateTexts[size_t(i)];
                        dispatch(e, effSetChunk, 0, VstIntPtr(reload.size()), &reload[0]);
                    });
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        running = false;
        state.counters["process_cpu_s"] = BenchClock::processSeconds() - processStart;
        automation.join();
        audio.join();
        user.reset();
        if (road == BuiltIns) {
            // What the states' timers made of the table.
            double made = 0, walks = 0, heapMb = 0;
            for (AEffect* e : instances) {
                VSTGUI::UIContext::Guard ui;
                Vyk::StateScripts* states = engineOf(e)->getStateScripts();
                made += std::atof(states->run("HOSTILE_MADE", false).c_str());
                walks += std::atof(states->run("HOSTILE_WALKS", false).c_str());
                heapMb = std::max(heapMb, double(dukglue_heap_bytes(states->getDuktapeContext())) / (1 << 20));
            }
            state.counters["hostileCalls"] = made;
            state.counters["tableWalks"] = walks / kInstances;
            state.counters["heapMB_max"] = heapMb;
        }
        if (road == DeepChains) {
            double made = 0, refused = 0, longest = 0;
            std::string which;
            for (AEffect* e : instances) {
                VSTGUI::UIContext::Guard ui;
                Vyk::StateScripts* states = engineOf(e)->getStateScripts();
                made += std::atof(states->run("CHAIN_CALLS", false).c_str());
                refused += std::atof(states->run("CHAIN_REFUSED", false).c_str());
                const double ms = std::atof(states->run("CHAIN_MAX_MS", false).c_str());
                if (ms >= longest) {
                    longest = ms;
                    which = states->run("CHAIN_MAX", false);
                }
            }
            state.counters["chainCalls"] = made;
            state.counters["chainRefused"] = refused;
            state.counters["chainCall_max_ms"] = longest;
            std::fprintf(stderr, "the longest call through a chain: %s\n", which.c_str());
        }
        if (road == NativeCalls) {
            double ticks = 0;
            for (AEffect* e : instances) {
                VSTGUI::UIContext::Guard ui;
                ticks += std::atof(engineOf(e)->getStateScripts()->run("TICKS", false).c_str());
            }
            state.counters["ticks"] = ticks;
            // The longest tick of each kind, in ms of the states' clock (what
            // a refused or stopped step took included).
            const char* const kinds[] = {"concat", "plus", "typedArray", "plainBuffer", "split", "parse",
                                         "settings", "programState"};
            for (int k = 0; k < 8; ++k) {
                double longest = 0;
                for (AEffect* e : instances) {
                    VSTGUI::UIContext::Guard ui;
                    const std::string ms =
                        engineOf(e)->getStateScripts()->run("TICK_MAX_MS[" + std::to_string(k) + "]", false);
                    longest = std::max(longest, std::atof(ms.c_str()));
                }
                state.counters[std::string("tick_") + kinds[k] + "_max_ms"] = longest;
            }
            // The sizes the first state's steps made (the others' are the same).
            VSTGUI::UIContext::Guard ui;
            std::fprintf(stderr, "sizes made (concat, plus, typedArray, plainBuffer, split, parse, settings, programState): %s\n",
                         engineOf(instances[0])->getStateScripts()->run("MADE.join(' | ')", false).c_str());
        }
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
        blocks.report(state);
        state.counters["scriptErrors"] = alerts->scriptErrors.load();
    }
    Corvane::setAlertSink(previous);
}
BENCHMARK(BM_SixteenHostileInstances)
    ->ArgName("road")
    ->DenseRange(Automation, DeepChains)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
