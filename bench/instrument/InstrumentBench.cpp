// The instrument's render road at 48 kHz in blocks of 256 frames: one layer
// of an analog oscillator, an envelope and a filter per voice, an instrument
// effect stack and a bus, with 0, 16 and 96 voices sounding; and the longest
// block the audio thread renders while a preset is swapped in (loaded into
// the spare on another thread while the blocks go on, then the old
// instrument, whose held notes are released at the swap, fading for
// 1000 ms beside the new one).
//
// Reported:
// - "sample": time per frame of a block (iteration time / 256);
// - "allocs/block": heap allocations per block on the render road (none
//   expected);
// - Swap: "max_block_us" the longest block (both instruments) from the
//   start of the load until the old instrument is silent, leaving out the
//   one block in which the new instrument starts its 16 notes and the old
//   one releases its own ("notes_block_us", the layer voices' starts);
//   "mean_block_us" the mean over all those blocks; "skipped" the blocks in
//   which the spare was busy loading (the try of its lock failed and it
//   rendered nothing).
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/vstkit/GlobalEventsQueue.h"
#include "src/vstkit/MidiEvents.h"

#include "patterns/ThreadIdentity.h"
#include "platform/vstgui/uicontext.h"
#include "support/AllocationCounter.h"
#include "support/TestPluginHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const int kBlock = 256;
const float kRate = 48000.0f;

std::string presetText(const std::string& layerUid) {
    const std::string env =
        "{\"path\":\"@ADSR\",\"uid\":\"" + layerUid +
        "env\",\"parameters\":[\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",0.05,\"-\",\"-\",1.0,0.16]}";
    return "{\"path\":\"@VykInstrument\",\"uid\":\"inst\",\"templateVersion\":\"1\",\"parameters\":[1.0],"
           "\"layers\":[{\"path\":\"@VykLayer\",\"uid\":\"" +
           layerUid + "\",\"pluginSettings\":{\"polyphony\":96},\"oscs\":[{\"path\":\"@Anlg\",\"uid\":\"" + layerUid +
           "osc\"}],\"mods\":[" + env + "],\"mainEnv\":\"" + layerUid + "env\",\"fxs\":{\"a\":[{\"path\":\"@SVF\",\"uid\":\"" +
           layerUid + "svf\"},{\"path\":\"@BusSend\",\"uid\":\"" + layerUid +
           "send\",\"parameters\":[\"-\",\"-\",\"-\",\"-\",\"-\",0.3]}]}}],"
           "\"fxBuses\":[{\"a\":[{\"path\":\"@SVF\",\"uid\":\"busf\"}]}],"
           "\"fxs\":{\"a\":[{\"path\":\"@SVF\",\"uid\":\"master\"}]}}";
}

// The engine around the instruments: a plug-in object, its hub, the module
// classes, and this thread as the UI thread.
struct Engine {
    Engine() {
        Corvane::THREAD_CHECK_ID_UI.store(Corvane::currentThreadId());
        Vyk::PluginFactory::instance();
        Corvane::GlobalEventsQueue::instance();
    }
    std::unique_ptr<Vyk::PooledInstrument> instrument(const std::string& name, bool primary) {
        auto made = std::make_unique<Vyk::PooledInstrument>(name);
        made->start(&hub);
        if (primary) made->makePrimary(true);
        return made;
    }

    VSTGUI::UIContext::Guard ui;
    TestSupport::TestPluginHost host{kRate, kBlock};
    Vyk::PluginEvents hub{host.plugin()};
};

// One block of the instrument added into the buffers, with note-ons.
void renderBlock(Vyk::VykInstrument& instrument, float** outputs, const std::vector<VstMidiEvent*>& notes) {
    Corvane::MidiEventsSource source(reinterpret_cast<VstEvent**>(const_cast<VstMidiEvent**>(notes.data())),
                                     static_cast<int>(notes.size()), false);
    instrument.processMix(source, nullptr, outputs, kBlock);
}

struct Notes {
    explicit Notes(int count, unsigned char status = 0x90) : events(static_cast<std::size_t>(count)) {
        for (int i = 0; i < count; ++i) {
            Corvane::IMidiEventsGenerator::initVstMidiEvent(&events[static_cast<std::size_t>(i)], status,
                                                            static_cast<unsigned char>(16 + i), 100, 0, 0);
            pointers.push_back(&events[static_cast<std::size_t>(i)]);
        }
    }
    std::vector<VstMidiEvent> events;
    std::vector<VstMidiEvent*> pointers;
};

struct Buffers {
    Buffers() : left(kBlock), right(kBlock) {
        channels[0] = left.data();
        channels[1] = right.data();
    }
    void clear() {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
    }
    std::vector<float> left, right;
    float* channels[2];
};

void RenderBlock(benchmark::State& state) {
    Engine engine;
    auto instrument = engine.instrument("Instrument0", true);
    instrument->Corvane::Serializable::setState(presetText("layer"));
    Buffers buffers;
    Notes notes(static_cast<int>(state.range(0)));
    renderBlock(*instrument, buffers.channels, notes.pointers);
    for (int i = 0; i < 8; ++i) renderBlock(*instrument, buffers.channels, {});
    std::size_t allocations = 0;
    for (auto _ : state) {
        buffers.clear();
        TestSupport::ScopedAllocationCounter counter;
        renderBlock(*instrument, buffers.channels, {});
        allocations += counter.count();
        benchmark::DoNotOptimize(buffers.left.data());
    }
    state.counters["sample"] =
        benchmark::Counter(kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocs/block"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    state.counters["voices"] = benchmark::Counter(double(instrument->getLastVoiceCount()));
}
BENCHMARK(RenderBlock)->Arg(0)->Arg(16)->Arg(96);

void Swap(benchmark::State& state) {
    Engine engine;
    Notes notes(16);
    Notes releases(16, 0x80);
    Buffers buffers;
    double longest = 0.0, longestWithNotes = 0.0, total = 0.0;
    long blocks = 0, skipped = 0;
    for (auto _ : state) {
        auto current = engine.instrument("Instrument0", true);
        current->Corvane::Serializable::setState(presetText("old"));
        renderBlock(*current, buffers.channels, notes.pointers);
        auto spare = engine.instrument("Instrument1", false);
        const std::string text = presetText("new");

        std::atomic<bool> loaded{false};
        const auto started = std::chrono::steady_clock::now();
        std::thread loader([&] {
            spare->Corvane::Serializable::setState(text);
            loaded = true;
        });
        bool swapped = false;
        bool notesSent = false;
        while (!swapped || !current->isSilent()) {
            if (!swapped && loaded) {
                loader.join();
                // Between two blocks, as the plug-in object does under its
                // processing lock.
                spare->makePrimary(true);
                current->makePrimary(false);
                swapped = true;
            }
            buffers.clear();
            const auto t0 = std::chrono::steady_clock::now();
            const bool sendNotes = swapped && !notesSent;
            // The keys that were held are let go once the new preset plays.
            renderBlock(*current, buffers.channels, sendNotes ? releases.pointers : std::vector<VstMidiEvent*>{});
            const bool busy = !swapped && !spare->isLoaded();
            renderBlock(*spare, buffers.channels, sendNotes ? notes.pointers : std::vector<VstMidiEvent*>{});
            const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            notesSent = notesSent || sendNotes;
            if (sendNotes)
                longestWithNotes = std::max(longestWithNotes, us);
            else
                longest = std::max(longest, us);
            total += us;
            ++blocks;
            if (busy) ++skipped;
            benchmark::DoNotOptimize(buffers.left.data());
        }
        if (!swapped) loader.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        Corvane::GlobalEventsQueue::instance().processQueue();
    }
    state.counters["max_block_us"] = benchmark::Counter(longest);
    state.counters["notes_block_us"] = benchmark::Counter(longestWithNotes);
    state.counters["mean_block_us"] = benchmark::Counter(blocks ? total / double(blocks) : 0.0);
    state.counters["skipped"] = benchmark::Counter(double(skipped), benchmark::Counter::kAvgIterations);
}
BENCHMARK(Swap)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
