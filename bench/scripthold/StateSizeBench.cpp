// What a host state's size costs the host's calls: one benchmark per road
// (a state of a size: a module's "js" at its bound (128 KiB) and of 1 to
// 16 MB as one comment, one string literal or one regular expression
// literal; texts (the stash) of 16 MB; values, 990,000, at their bound and
// as many as 16 MB hold; a text, a number and blanks of 16 MB under a key
// nothing reads), with 1 instance and with 16. With 16 the first instance
// gets the road's state, the 15 others a state whose timer keeps the
// longest gap between its ticks: whether one instance's load takes the UI
// thread from the others.
//
// Driven as a host drives them (HeapWorkRoads.h): the states set (timed:
// the clean ones first, then the road's), blocks of every instance from
// the audio thread, idle calls and parameter displays of every instance
// every 20 ms and a state read of each every 200 ms from the host's GUI
// thread for STATESIZE_SECONDS (3), then effClose.
//
// Reported per road: per kind of host call (the road's load, effEditIdle,
// effGetParamDisplay, effGetChunk, effClose) the longest in ms of wall time
// and of the calling thread's processor time; whether the road's state was
// accepted (the load's answer); the clean states' longest gap between
// ticks; the audio rounds late; the alerts. Each road ends with a line
// that says whether it held a host call past 250 ms, and the run with all
// of them (exit status 1 when one did). Run it on two loaded cores as CI
// has them: `bench/scripthold/heapwork.sh` runs the heap's benches so;
// this one by hand, e.g. `taskset -c 6,7 build/bin/statesize_bench`
// beside two busy loops on those cores.

#include "HeapWorkRoads.h"

#include "bench/support/BenchEngine.h"
#include "bench/support/BenchRun.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/StateScripts.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "xplatform/AlertSink.h"

#include <benchmark/benchmark.h>

#include <memory>

extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster);

namespace {

using namespace HeapWork;
using BenchEngine::CountingAlerts;
using BenchEngine::engineOf;

// One road: a state of a size.
struct SizeRoad {
    std::string name;
    // The state, from the content preset's text (a module's script set by
    // stateWithScript when `script` is given).
    std::function<std::string(const std::string& contentRoot)> state;
};

// `bytes` of a script: `open`, `fill` repeated, `close`.
std::string scriptOf(const std::string& open, char fill, const std::string& close, std::size_t bytes) {
    return open + std::string(bytes - open.size() - close.size(), fill) + close;
}

// The preset with `member` (a JSON member's text) added to its top object.
std::string presetWith(const std::string& root, const std::string& member) {
    const std::string preset = stateWithScript(root, "");
    return "{" + member + "," + preset.substr(1);
}

// What fills the chunk to its 16 MiB beside the preset.
std::size_t roomBeside(const std::string& root) {
    return Vyk::VykInstrument::kMaxStateBytes - stateWithScript(root, "").size() - 64;
}

const std::vector<SizeRoad>& sizeRoads() {
    static const std::vector<SizeRoad> all = [] {
        std::vector<SizeRoad> roads;
        const struct {
            const char* kind;
            const char* open;
            char fill;
            const char* close;
        } kinds[] = {
            {"comment", "/*", 'c', "*/"}, {"literal", "var s = '", 's', "';"}, {"regexp", "var r = /", 'r', "/;"}};
        for (const auto& k : kinds) {
            // At the bound: accepted, and compiled in the UI timer's
            // script work.
            roads.push_back({std::string("js-") + k.kind + "@bound", [k](const std::string& root) {
                                 return stateWithScript(root,
                                                        scriptOf(k.open, k.fill, k.close, Vyk::kMaxStateScriptBytes));
                             }});
            for (int mb : {1, 2, 4, 8, 16}) {
                roads.push_back(
                    {std::string("js-") + k.kind + "@" + std::to_string(mb) + "MB", [k, mb](const std::string& root) {
                         const std::size_t bytes = mb == 16 ? roomBeside(root) : std::size_t(mb) << 20;
                         return stateWithScript(root, scriptOf(k.open, k.fill, k.close, bytes));
                     }});
            }
        }
        roads.push_back({"texts@16MB", [](const std::string& root) {
                             return presetWith(root, "\"stash\":\"" + std::string(roomBeside(root), 's') + "\"");
                         }});
        roads.push_back({"unread-text@16MB", [](const std::string& root) {
                             return presetWith(root, "\"junk\":\"" + std::string(roomBeside(root), 'j') + "\"");
                         }});
        roads.push_back({"number@16MB", [](const std::string& root) {
                             return presetWith(root, "\"junk\":0." + std::string(roomBeside(root), '1'));
                         }});
        roads.push_back({"blanks@16MB", [](const std::string& root) {
                             return presetWith(root, "\"junk\":" + std::string(roomBeside(root), ' ') + "0");
                         }});
        const auto values = [](std::size_t count) {
            std::string text = "\"junk\":[0";
            for (std::size_t i = 1; i < count; ++i) text += ",0";
            return text + "]";
        };
        roads.push_back(
            {"values@990000", [values](const std::string& root) { return presetWith(root, values(990000)); }});
        roads.push_back({"values@bound", [values](const std::string& root) {
                             return presetWith(root, values(Vyk::VykInstrument::kMaxStateValues - 2000));
                         }});
        roads.push_back({"values@16MB",
                         [values](const std::string& root) { return presetWith(root, values(roomBeside(root) / 2)); }});
        return roads;
    }();
    return all;
}

void report(benchmark::State& state, const Calls& calls, const std::string& name) {
    state.counters[name + "_max_ms"] = calls.longest();
    state.counters[name + "_max_cpu_ms"] = calls.longestCpuMs;
}

void BM_StateSize(benchmark::State& state, std::size_t roadIndex) {
    const SizeRoad& road = sizeRoads().at(roadIndex);
    const int count = int(state.range(0));
    const std::string label = road.name + ", " + std::to_string(count) + (count == 1 ? " instance" : " instances");
    std::fprintf(stderr, "%s\n", label.c_str());
    Content content(PLUMROSE_SOURCE_DIR);
    auto alerts = std::make_shared<CountingAlerts>(2, 200);
    std::shared_ptr<Corvane::AlertSink> previous = Corvane::setAlertSink(alerts);
    const std::string roadState = road.state(content.root());
    const std::string cleanState = stateWithScript(content.root(), cleanScript());
    const long seconds = fromEnvironment("STATESIZE_SECONDS", 3);
    for (auto _ : state) {
        std::vector<AEffect*> instances;
        for (int i = 0; i < count; ++i)
            instances.push_back(BenchHost::openInstance(VSTPluginMain, &host, kRate, kFrames));
        Calls load("load (effSetChunk)"), idle("effEditIdle"), display("effGetParamDisplay"), chunk("effGetChunk"),
            close("effClose");
        for (int i = 1; i < count; ++i) {
            std::string text = cleanState;
            dispatch(instances[size_t(i)], effSetChunk, 0, VstIntPtr(text.size()), &text[0]);
        }
        auto audio = std::make_unique<AudioThread>(instances);
        // The clean states tick a while before the road's state comes.
        for (int round = 0; round < 25; ++round) {
            for (AEffect* e : instances) dispatch(e, effEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::string text = roadState;
        VstIntPtr answer = 0;
        load.time([&] { answer = dispatch(instances[0], effSetChunk, 0, VstIntPtr(text.size()), &text[0]); });
        const Clock::time_point until = Clock::now() + std::chrono::seconds(seconds);
        for (unsigned round = 0; Clock::now() < until; ++round) {
            for (std::size_t i = 0; i < instances.size(); ++i) {
                AEffect* e = instances[i];
                idle.time([&] { dispatch(e, effEditIdle); });
                char name[kVstMaxParamStrLen + 1] = {};
                const VstInt32 parameter = VstInt32((round + i) % unsigned(std::max(1, e->numParams)));
                display.time([&] { dispatch(e, effGetParamDisplay, parameter, 0, name); });
                if ((round + i) % 10 != 0) continue;
                void* data = nullptr;
                chunk.time([&] { dispatch(e, effGetChunk, 0, 0, &data); });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        double cleanGapMs = 0;
        for (int i = 1; i < count; ++i) {
            VSTGUI::UIContext::Guard ui;
            Vyk::StateScripts* states = engineOf(instances[size_t(i)])->getStateScripts();
            if (!states || !states->getDuktapeContext()) continue;
            picojson::value v;
            if (picojson::parse(v, states->run("JSON.stringify(CLEAN)", true)).empty() && v.is<picojson::object>() &&
                v.contains("gap"))
                cleanGapMs = std::max(cleanGapMs, v.get("gap").get<double>());
        }
        audio->stop();
        for (AEffect* e : instances) {
            dispatch(e, effMainsChanged, 0, 0);
            close.time([&] { dispatch(e, effClose); });
        }
        report(state, load, "load");
        report(state, idle, "editIdle");
        report(state, display, "paramDisplay");
        report(state, chunk, "getChunk");
        report(state, close, "close");
        state.counters["accepted"] = answer == 0 ? 1 : 0;
        state.counters["state_MB"] = double(roadState.size()) / double(1 << 20);
        state.counters["audio_late"] = double(audio->late);
        state.counters["alerts"] = alerts->count.load();
        if (count > 1) state.counters["clean_gap_ms"] = cleanGapMs;
        std::fprintf(stderr, "  %s; load %.1f / %.1f ms, effEditIdle %.1f / %.1f ms, clean gap %.0f ms\n",
                     answer == 0 ? "accepted" : "refused", load.longest(), load.longestCpuMs, idle.longest(),
                     idle.longestCpuMs, cleanGapMs);

        Verdict verdict;
        verdict.road = label;
        for (const Calls* calls : {&load, &idle, &display, &chunk, &close}) verdict.consider(*calls);
        std::printf("%s\n", verdict.line().c_str());
        std::fflush(stdout);
        verdicts().push_back(verdict);
        state.SetIterationTime(1);
        state.SetLabel(label);
    }
    Corvane::setAlertSink(previous);
}

void registerRoads() {
    for (std::size_t r = 0; r < sizeRoads().size(); ++r) {
        benchmark::RegisterBenchmark(("StateSize/" + sizeRoads()[r].name).c_str(), BM_StateSize, r)
            ->ArgNames({"instances"})
            ->Args({1})
            ->Args({16})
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
