// Sixteen instances in one process, each given a host state whose script
// spins 4.9 s in every call of its whenParameterChanged and of a timer,
// driven as a host drives them for a minute: automation of every instance
// from the host's automation thread, blocks of all of them from its audio
// thread, and from its GUI thread editor idle calls, parameter displays and,
// now and then, state reads; then the host closes them one by one. The
// message thread runs as in a host (the system's clock).
//
// Reported per kind of host call (effEditIdle, effGetParamDisplay,
// effGetChunk, effClose): how many, the longest and the 99th percentile, in
// ms, and how many took longer than 250 ms; and how many "Script Error"
// alerts the scripts raised. SCRIPT_HOLD_SECONDS changes the minute.

#include "platform/vst2/aeffectx.h"
#include "xplatform/AlertSink.h"

#include "support/TempDir.h"

#include <benchmark/benchmark.h>
#include <picojson.h>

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

const char* const kHostileScript =
    "plugin.wantParametersNotifications = true;"
    "plugin.whenParameterChanged = function(i, v) { var t = Date.now(); while (Date.now() - t < 4900) {} };"
    "plugin.createTimer(\"var t = Date.now(); while (Date.now() - t < 4900) {} 'again'\", 0);";

// A content preset whose first effect carries the hostile script as its "js".
std::string hostileState() {
    const std::string text =
        TestSupport::readFile(TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets/Poly Pad.vykp");
    picojson::value preset;
    const std::string error = picojson::parse(preset, text);
    if (!error.empty()) throw std::runtime_error("Poly Pad: " + error);
    picojson::value& effect = preset.get("layers").get<picojson::array>().at(0).get("fxs").get("a").get<picojson::array>().at(0);
    effect.get<picojson::object>()["js"] = picojson::value(kHostileScript);
    return preset.serialize();
}

VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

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

void BM_SixteenHostileInstancesUnderAutomation(benchmark::State& state) {
    const char* seconds = std::getenv("SCRIPT_HOLD_SECONDS");
    const auto runFor = std::chrono::seconds(seconds ? std::max(1, std::atoi(seconds)) : 60);
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv env{"CORVANE_APPLICATION_SUPPORT", dir.path()};
    TestSupport::copyTree(TestSupport::sourceDir() + "/content", dir.path());
    auto alerts = std::make_shared<CountingAlerts>();
    std::shared_ptr<Corvane::AlertSink> previous = Corvane::setAlertSink(alerts);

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
            std::string chunk = hostileState();
            dispatch(e, effSetChunk, 0, VstIntPtr(chunk.size()), &chunk[0]);
            parameters = e->numParams;
            instances.push_back(e);
        }
        if (parameters <= 0) throw std::runtime_error("no parameters");

        std::atomic<bool> running{true};
        // The host's automation: every instance in turn, a parameter every
        // two milliseconds.
        std::thread automation([&] {
            unsigned step = 0;
            while (running.load()) {
                AEffect* e = instances[step % kInstances];
                e->setParameter(e, VstInt32((step / kInstances) % unsigned(parameters)), float(step % 97) / 96.0f);
                ++step;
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

        // The host's GUI thread: idle calls, displays and state reads.
        Calls idle("effEditIdle"), display("effGetParamDisplay"), chunk("effGetChunk"), close("effClose");
        const Clock::time_point end = Clock::now() + runFor;
        for (unsigned round = 0; Clock::now() < end; ++round) {
            for (int i = 0; i < kInstances; ++i) {
                AEffect* e = instances[size_t(i)];
                idle.time([&] { dispatch(e, effEditIdle); });
                char text[kVstMaxParamStrLen + 1] = {};
                display.time([&] { dispatch(e, effGetParamDisplay, VstInt32((round + unsigned(i)) % unsigned(parameters)), 0, text); });
                if ((round + unsigned(i)) % 50 == 0) {
                    chunk.time([&] {
                        void* data = nullptr;
                        dispatch(e, effGetChunk, 0, 0, &data);
                    });
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        running = false;
        automation.join();
        audio.join();
        for (AEffect* e : instances) {
            dispatch(e, effMainsChanged, 0, 0);
            close.time([&] { dispatch(e, effClose); });
        }
        state.SetIterationTime(std::chrono::duration<double>(runFor).count());

        idle.report(state, "editIdle");
        display.report(state, "paramDisplay");
        chunk.report(state, "getChunk");
        close.report(state, "close");
        state.counters["scriptErrors"] = alerts->scriptErrors.load();
    }
    Corvane::setAlertSink(previous);
}
BENCHMARK(BM_SixteenHostileInstancesUnderAutomation)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
