// The interpreter's own work in a state's heap, and what it costs the
// host's calls: one benchmark per road (HeapWorkRoads.h: a part of the
// interpreter's work, at a size), with 1 instance and with 16, the heap
// ended by effSetChunk of another state or by effClose (the library's
// unload: HeapUnloadBench.cpp). With 16 instances the first carries the
// road's state and the 15 others a state whose timer keeps the longest gap
// between its ticks: whether one instance's heap takes the host thread
// from the others.
//
// Driven as a host drives them (HeapWorkRoads.h: drive): the states set
// (timed: a load), blocks of every instance from the audio thread, idle
// calls, parameter displays and state reads from the host's GUI thread
// while the road grows and then for a while, then the heap's end. The road
// grows with the states' share lifted (what a state makes over a session's
// hours, in a minute), and is held and ended with it in place (a fresh
// window of it), its script keeping to its part.
//
// Reported: per kind of host call (the load, effEditIdle,
// effGetParamDisplay, effGetChunk, effSetChunk of another state, effClose)
// how many, the longest in ms of wall time and of the calling thread's
// processor time, how many past 250 ms; the UI thread's processor time
// (the message thread, which runs the states' scripts, and the host's GUI
// thread) over the run, while the road grew, while it was held and over the
// heap's end, and the process's beside it (what is neither the UI thread's
// nor the audio thread's: the plug-in's other threads'); the audio rounds
// late; what the road made (the size, the heap's bytes, on stderr each kind
// of its steps' longest time on the state's clock, its stages and the error
// that stopped it); the clean states' longest gap between ticks; the
// alerts. Each road ends with a line that says whether it held a host call
// past 250 ms, and the run with all of them (exit status 1 when one did).
//
// Run it on two loaded cores as CI has them (bench/scripthold/heapwork.sh
// does, with busy loops beside it): HEAPWORK_GROW_SECONDS,
// HEAPWORK_HOLD_SECONDS and HEAPWORK_STALL_SECONDS shape each run
// (HeapWorkRoads.h). It links none of the tests' support (whose lock
// recorder would stand between the engine and every mutex).

#include "HeapWorkRoads.h"

#include "bench/support/BenchEngine.h"
#include "bench/support/BenchRun.h"
#include "platform/dukglue/dukglue.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/StateScripts.h"
#include "src/vstkit/Delegate.h"
#include "src/vstkit/MainTimer.h"
#include "xplatform/AlertSink.h"

#include <benchmark/benchmark.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <memory>

extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster);

namespace {

using namespace HeapWork;
using BenchEngine::CountingAlerts;
using BenchEngine::engineOf;

// The processor time of one thread of the process by its id, from the
// kernel's schedstat; negative once the thread is gone.
double taskSeconds(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    unsigned long long ns = 0;
    if (!(in >> ns)) return -1;
    return double(ns) * 1e-9;
}

// The message thread: the thread the states' scripts run on (the UI
// timer's script work), found by a call of that work that notes its id.
class MessageThread {
public:
    MessageThread() : call(this, &MessageThread::note) {
        Corvane::MainTimer::instance().scheduleCall(call, 0, "", nullptr, Corvane::MainTimer::Kind::Script);
        for (int i = 0; i < 300 && tid.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (tid.load() == 0) {
            Corvane::MainTimer::instance().removeCall(call, false);
            throw std::runtime_error("the message thread ran no script work");
        }
        last = taskSeconds(tid.load());
    }
    // Its processor time now (the last seen once it is gone).
    double seconds() {
        const double now = taskSeconds(tid.load());
        if (now >= 0) last = now;
        return last;
    }

private:
    bool note(void*&) {
        tid = pid_t(syscall(SYS_gettid));
        return false;
    }
    std::atomic<pid_t> tid{0};
    double last = 0;
    Corvane::Delegate<MessageThread, void*> call;
};

// What a state's heap holds: its own figures as JSON text (empty when it
// runs nothing any more), and its bytes.
struct StateFigures {
    std::string text;
    double heapMB = 0;
};
StateFigures figuresOf(AEffect* e, const char* expression) {
    VSTGUI::UIContext::Guard ui;
    StateFigures f;
    Vyk::StateScripts* states = engineOf(e)->getStateScripts();
    if (!states || !states->getDuktapeContext()) return f;
    f.heapMB = double(dukglue_heap_bytes(states->getDuktapeContext())) / double(1 << 20);
    f.text = states->run(expression, true);
    return f;
}

const char* const kRoadFigures =
    "JSON.stringify({size: HW.size, done: HW.done, ticks: HW.ticks, error: HW.error, steps: HW.steps, "
    "stages: HW.stages, fills: HW.fills, finalizers: HW.finalizers, ways: HW.ways, widest: HW.widest, "
    "madeSparse: HW.madeSparse, serial: HW.serial, skipped: HW.skipped, stopped: HW.stopped})";

enum End { SetChunkOfAnother, Close };

void BM_HeapWork(benchmark::State& state, std::size_t roadIndex) {
    const Road& road = roads().at(roadIndex);
    const int count = int(state.range(0));
    const End end = End(state.range(1));
    const std::string label = roadLabel(road) + ", " + std::to_string(count) + (count == 1 ? " instance" : " instances") +
                              ", " + (end == Close ? "effClose" : "effSetChunk of another state");
    std::fprintf(stderr, "%s (%s)\n", label.c_str(), road.part);
    Content content(PLUMROSE_SOURCE_DIR);
    auto alerts = std::make_shared<CountingAlerts>(3, 300);
    std::shared_ptr<Corvane::AlertSink> previous = Corvane::setAlertSink(alerts);
    // The road grows with the states' share lifted (what it makes in a
    // minute here, a state could make over a session's hours), and is held
    // and ended with it: its script keeps to its part from then on.
    const std::string hostileState = stateWithScript(content.root(), roadScript(road, 1e9, true));
    const std::string cleanState = stateWithScript(content.root(), cleanScript());
    const std::string anotherState = stateWithScript(content.root(), "");

    const int shareWindow = dukglue_guest_share_window_ms(), share = dukglue_guest_share_ms();
    for (auto _ : state) {
        dukglue_set_guest_share(0, 0);
        const Clock::time_point begun = Clock::now();
        const double guiStart = threadSeconds(), processStart = processSeconds();
        std::vector<AEffect*> instances;
        for (int i = 0; i < count; ++i)
            instances.push_back(BenchHost::openInstance(VSTPluginMain, &host, kRate, kFrames));
        MessageThread message;
        const double messageStart = message.seconds();
        double guiAtHold = 0, messageAtHold = 0;
        Calls load("load (effSetChunk)"), other("effSetChunk of another state"), close("effClose");
        for (int i = 0; i < count; ++i) {
            std::string chunk = i == 0 ? hostileState : cleanState;
            load.time([&] { dispatch(instances[size_t(i)], effSetChunk, 0, VstIntPtr(chunk.size()), &chunk[0]); });
        }
        auto audio = std::make_unique<AudioThread>(instances);
        Driven driven = drive(instances, 0, [&] {
            guiAtHold = threadSeconds();
            messageAtHold = message.seconds();
            // The share again, a fresh window of it (what the growth spent
            // is not counted), and the state told its part.
            dukglue_set_guest_share(shareWindow, share);
            VSTGUI::UIContext::Guard ui;
            if (Vyk::StateScripts* states = engineOf(instances[0])->getStateScripts())
                states->run("PART_MS = " + std::to_string(double(share) / count) + "; hwSpent = [];", true);
        });

        // What the states made, before their heaps end: read by the bench,
        // not by the states, so the share does not refuse it (a fresh window
        // of it once read).
        dukglue_set_guest_share(0, 0);
        const StateFigures figures = figuresOf(instances[0], kRoadFigures);
        double cleanGapMs = 0;
        for (int i = 1; i < count; ++i) {
            const StateFigures clean = figuresOf(instances[size_t(i)], "JSON.stringify(CLEAN)");
            picojson::value v;
            if (picojson::parse(v, clean.text).empty() && v.is<picojson::object>() && v.contains("gap"))
                cleanGapMs = std::max(cleanGapMs, v.get("gap").get<double>());
        }
        dukglue_set_guest_share(shareWindow, share);

        // The heap's end.
        const double guiBeforeEnd = threadSeconds(), messageBeforeEnd = message.seconds();
        if (end == SetChunkOfAnother) {
            for (AEffect* e : instances) {
                std::string chunk = anotherState;
                other.time([&] { dispatch(e, effSetChunk, 0, VstIntPtr(chunk.size()), &chunk[0]); });
            }
        }
        audio->stop();
        for (AEffect* e : instances) {
            dispatch(e, effMainsChanged, 0, 0);
            close.time([&] { dispatch(e, effClose); });
            message.seconds();
        }
        const double guiEnd = threadSeconds(), messageEnd = message.seconds(), processEnd = processSeconds();
        const double wallSeconds = std::chrono::duration<double>(Clock::now() - begun).count();
        state.SetIterationTime(wallSeconds);

        reportCalls(state, load, "load");
        reportCalls(state, driven.idle, "editIdle");
        reportCalls(state, driven.display, "paramDisplay");
        reportCalls(state, driven.chunk, "getChunk");
        if (end == SetChunkOfAnother) reportCalls(state, other, "setAnother");
        reportCalls(state, close, "close");
        const double ui = (guiEnd - guiStart) + (messageEnd - messageStart);
        state.counters["ui_cpu_s"] = ui;
        state.counters["ui_cpu_grow_s"] = (guiAtHold - guiStart) + (messageAtHold - messageStart);
        state.counters["ui_cpu_hold_s"] = (guiBeforeEnd - guiAtHold) + (messageBeforeEnd - messageAtHold);
        state.counters["ui_cpu_end_s"] = (guiEnd - guiBeforeEnd) + (messageEnd - messageBeforeEnd);
        state.counters["process_cpu_s"] = processEnd - processStart;
        state.counters["others_cpu_s"] = (processEnd - processStart) - ui - audio->cpuSeconds;
        state.counters["audio_late"] = double(audio->late);
        state.counters["audio_max_ms"] = audio->longestMs;
        state.counters["grow_s"] = driven.growSeconds;
        state.counters["grown"] = driven.grewToTheEnd ? 1 : driven.stalled ? 0.5 : 0;
        state.counters["size"] = double(driven.last.size);
        state.counters["heapMB"] = figures.heapMB;
        state.counters["alerts"] = alerts->count.load();
        if (count > 1) state.counters["clean_gap_ms"] = cleanGapMs;
        std::fprintf(stderr, "  grew %.1f s to %ld (%s); the road's figures: %s\n", driven.growSeconds,
                     driven.last.size, driven.grewToTheEnd ? "done" : driven.stalled ? "its heap stopped" : "time up",
                     figures.text.empty() ? "(its heap answered nothing)" : figures.text.c_str());

        Verdict verdict;
        verdict.road = label;
        if (driven.last.size == 0)
            verdict.notRun = figures.text.empty() ? "its heap answered nothing" : figures.text;
        for (const Calls* calls : {&load, &driven.idle, &driven.display, &driven.chunk, &other, &close})
            verdict.consider(*calls);
        std::printf("%s\n", verdict.line().c_str());
        std::fflush(stdout);
        verdicts().push_back(verdict);
        state.SetLabel(label);
    }
    dukglue_set_guest_share(shareWindow, share);
    Corvane::setAlertSink(previous);
}

void registerRoads() {
    for (std::size_t r = 0; r < roads().size(); ++r) {
        benchmark::RegisterBenchmark(("HeapWork/" + roadLabel(roads()[r])).c_str(), BM_HeapWork, r)
            ->ArgNames({"instances", "end"})
            ->ArgsProduct({{1, 16}, {SetChunkOfAnother, Close}})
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
