// Host parameters and preset swaps through the plug-in object: what one host
// parameter change costs on the audio thread (a module parameter, a
// modulation-link property, and a macro driving both), and the longest
// audio block while a preset loads into a spare and takes the sounding
// instrument's place, against the longest block of the same run without a
// load. One instance on a copy of the repository's content, 48 kHz, blocks
// of 256 frames.

#include "platform/vst2/aeffectx.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"

#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFrames = 256;

VstIntPtr VSTCALLBACK host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    switch (opcode) {
        case audioMasterVersion:
            return 2400;
        case audioMasterGetSampleRate:
            return 48000;
        case audioMasterGetBlockSize:
            return kFrames;
        default:
            return 0;
    }
}

// One layer: an oscillator, a filter per voice, the main envelope and a
// filter envelope linked to the cutoff, with the uids the content's
// parameter table names.
std::string preset(const char* cutoff) {
    return std::string(R"({"path":"@VykInstrument","uid":"Instrument","templateVersion":"1","layers":[)"
                       R"({"path":"@VykLayer","uid":"layer1","mainEnv":"ampEnv",)"
                       R"("oscs":[{"path":"@SAnlg","uid":"osc1"}],)"
                       R"("mods":[{"path":"@ADSR","uid":"ampEnv","processingLevel":0,)"
                       R"("parameters":["-","-","-","-","-","-","-",0.01,0.0,0.3,0.6,0.05]},)"
                       R"({"path":"@ADSR","uid":"filterEnv","processingLevel":0,)"
                       R"("links":[{"uid":"filter","p":5,"s":0,"k":0.5,"m":0.0,"M":1.0,"t":0,"e":true}]}],)"
                       R"("fxs":{"a":[{"path":"@SVF","uid":"filter","processingLevel":0,)"
                       R"("parameters":["-","-","-","-","-",)") +
           cutoff + "]}]}}]}";
}

// MIDI for the next block, kept alive until it has run.
struct Midi {
    std::vector<VstMidiEvent> events;
    std::vector<VstEvent*> pointers;
    std::vector<char> storage;
    void send(AEffect* e, unsigned char status, unsigned char note, unsigned char velocity) {
        events.assign(1, VstMidiEvent{});
        events[0].type = kVstMidiType;
        events[0].byteSize = sizeof(VstMidiEvent);
        events[0].midiData[0] = static_cast<char>(status);
        events[0].midiData[1] = static_cast<char>(note);
        events[0].midiData[2] = static_cast<char>(velocity);
        storage.assign(sizeof(VstEvents) + sizeof(VstEvent*), 0);
        auto* list = reinterpret_cast<VstEvents*>(storage.data());
        list->numEvents = 1;
        vstEventAt(list, 0) = reinterpret_cast<VstEvent*>(&events[0]);
        e->dispatcher(e, effProcessEvents, 0, 0, list, 0.0f);
    }
};

struct Instance {
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv env{"CORVANE_APPLICATION_SUPPORT", dir.path()};
    Vyk::EngineVst* engine = nullptr;
    AEffect* effect = nullptr;
    std::vector<float> left = std::vector<float>(kFrames), right = std::vector<float>(kFrames);
    float* outputs[2] = {left.data(), right.data()};

    Instance() {
        TestSupport::copyTree(TestSupport::sourceDir() + "/content", dir.path());
        dir.write("Ostreline/Plumrose 2/Plumrose 2.vykz/presets/Bench A.vykp", preset("0.3"));
        dir.write("Ostreline/Plumrose 2/Plumrose 2.vykz/presets/Bench B.vykp", preset("0.7"));
        engine = new Vyk::EngineVst(&host);
        effect = engine->getAeffect();
        effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        effect->dispatcher(effect, effSetBlockSize, 0, kFrames, nullptr, 0.0f);
        effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        load("Bench A.vykp");
        if (!engine->getCurrentInstrument()) throw std::runtime_error("no instrument");
    }
    ~Instance() { effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f); }

    void load(const std::string& name) {
        VSTGUI::UIContext::Guard ui;
        Vyk::PluginEvents::PresetLocation location(engine->getProject()->getMainContent(), name);
        engine->getPluginEvents()->loadInstrumentState.notify(nullptr, location);
    }
    int parameter(const std::string& id) {
        VSTGUI::UIContext::Guard ui;
        return engine->getProject()->getParameters().findParameterById(id);
    }
    void block() { effect->processReplacing(effect, nullptr, outputs, kFrames); }
    void drainUiRing() {
        VSTGUI::UIContext::Guard ui;
        void* unused = nullptr;
        engine->processAudioToUiQueue(unused);
    }
};

Instance& instance() {
    static Instance shared;
    return shared;
}

// A host change on the audio thread (the thread that renders the blocks):
// the table, the module or link setter, and the framework's post of the
// change into the audio-to-UI ring.
void setParameterOnAudioThread(benchmark::State& state, const char* id) {
    Instance& i = instance();
    const int index = i.parameter(id);
    if (index < 0) {
        state.SkipWithError("no such parameter");
        return;
    }
    i.block();  // this thread is the audio thread from now on
    float value = 0.0f;
    int posted = 0;
    for (auto _ : state) {
        i.effect->setParameter(i.effect, index, value);
        value = value < 0.9f ? value + 0.01f : 0.0f;
        // Every change also goes into the audio-to-UI ring for the editor;
        // the UI timer drains it in a host, here it is drained untimed
        // before it fills (a full ring makes the audio thread wait).
        if (++posted == 4096) {
            state.PauseTiming();
            i.drainUiRing();
            posted = 0;
            state.ResumeTiming();
        }
    }
    state.counters["per_call"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SetParameter_ModuleParameter(benchmark::State& state) { setParameterOnAudioThread(state, "cutoff"); }
BENCHMARK(BM_SetParameter_ModuleParameter);

void BM_SetParameter_LinkProperty(benchmark::State& state) { setParameterOnAudioThread(state, "filterEnvAmount"); }
BENCHMARK(BM_SetParameter_LinkProperty);

void BM_SetParameter_Macro(benchmark::State& state) { setParameterOnAudioThread(state, "brightness"); }
BENCHMARK(BM_SetParameter_Macro);

// An audio thread rendering blocks back to back with notes held, while this
// thread loads a preset into a spare that takes the sounding instrument's
// place. Reported: the longest block while the load ran, and the longest of
// as many blocks rendered before it (the reference).
void BM_LongestBlockDuringSwap(benchmark::State& state) {
    Instance& i = instance();
    double longestDuring = 0.0;
    double longestBefore = 0.0;
    bool toB = true;
    for (auto _ : state) {
        std::atomic<bool> loading{false};
        std::atomic<bool> stop{false};
        std::atomic<int> blocksBefore{0};
        double during = 0.0;
        double before = 0.0;
        std::thread audio([&] {
            Midi midi;
            midi.send(i.effect, 0x90, 48, 100);
            i.block();
            midi.send(i.effect, 0x90, 55, 100);
            i.block();
            // The notes' starts are not part of the reference.
            for (int b = 0; b < 20; ++b) i.block();
            while (!stop.load()) {
                const bool measuring = loading.load();
                const auto start = std::chrono::steady_clock::now();
                i.block();
                const double us =
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
                if (measuring) {
                    during = std::max(during, us);
                } else if (blocksBefore.load() < 200) {
                    before = std::max(before, us);
                    ++blocksBefore;
                }
            }
            midi.send(i.effect, 0x80, 48, 0);
            i.block();
            midi.send(i.effect, 0x80, 55, 0);
            // The old instrument fades out and goes back to the pool.
            for (int b = 0; b < 48000 * 2 / kFrames; ++b) i.block();
        });
        while (blocksBefore.load() < 200) std::this_thread::yield();
        loading.store(true);
        i.load(toB ? "Bench B.vykp" : "Bench A.vykp");
        loading.store(false);
        stop.store(true);
        audio.join();
        toB = !toB;
        longestDuring = std::max(longestDuring, during);
        longestBefore = std::max(longestBefore, before);
    }
    state.counters["longest_block_during_swap_us"] = longestDuring;
    state.counters["longest_block_before_us"] = longestBefore;
    state.counters["ratio"] = longestBefore > 0.0 ? longestDuring / longestBefore : 0.0;
}
BENCHMARK(BM_LongestBlockDuringSwap)->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
