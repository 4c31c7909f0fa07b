// A strict host of our own on the plug-in's C interface (AEffect), driving
// it the way hosts and plug-in validators do: event lists that the host
// frees after the call they came with, suspend and resume between, note-offs
// stamped at or past the block's end, state set from the rendering thread,
// one-thread offline hosts with several instances, all sound off, the tail
// the plug-in claims, and (ThreadsStressHost, also run under
// ThreadSanitizer) calls from a host thread while the UI timer ticks and the
// audio thread renders.

#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"

#include "src/products/vykEngine/projects/plumrose2/EngineFixture.h"
#include "src/products/vykEngine/projects/plumrose2/PresetContent.h"
#include "support/AllocationCounter.h"
#include "support/AudioAnalysis.h"
#include "support/StepBudgetClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace EngineProductTest;

namespace {

// What a host call that refuses its input at once may allocate (its alert's
// text and the log's line): far below what reading the input would make.
constexpr std::size_t kFewAllocations = 1000;

// The host's side of one instance: blocks of `frames` frames; every event
// list lives exactly as long as the call it is handed over with, as the
// strictest hosts do.
class StrictHost {
public:
    StrictHost(AEffect* e, int frames) : e(e), frames(frames), left(size_t(frames)), right(size_t(frames)) {}

    // Hands `midi` over (processEvents) in a list freed when the call
    // returns. (status, data1, data2, frame)
    void hand(const std::vector<Midi>& midi) {
        std::vector<VstMidiEvent> events(midi.size());
        std::vector<char> storage(sizeof(VstEvents) + midi.size() * sizeof(VstEvent*), 0);
        auto* list = reinterpret_cast<VstEvents*>(storage.data());
        list->numEvents = static_cast<VstInt32>(midi.size());
        for (size_t i = 0; i < midi.size(); ++i) {
            VstMidiEvent& m = events[i];
            std::memset(&m, 0, sizeof m);
            m.type = kVstMidiType;
            m.byteSize = sizeof(VstMidiEvent);
            m.deltaFrames = midi[i].frame;
            m.midiData[0] = static_cast<char>(midi[i].status);
            m.midiData[1] = static_cast<char>(midi[i].data1);
            m.midiData[2] = static_cast<char>(midi[i].data2);
            vstEventAt(list, i) = reinterpret_cast<VstEvent*>(&m);
        }
        dispatch(e, effProcessEvents, 0, 0, list);
        // Scribbled over before it is freed: a plug-in that kept it would
        // read garbage (and the sanitizer build would see the free).
        for (VstMidiEvent& m : events) std::memset(&m, 0xEE, sizeof m);
    }
    // One block, its events handed over first; the left channel.
    const std::vector<float>& block(const std::vector<Midi>& midi = {}) {
        if (!midi.empty()) {
            // The list must outlive processEvents until the block is done:
            // kept here for exactly that block.
            current = midi;
            keepForBlock();
        }
        float* outputs[2] = {left.data(), right.data()};
        e->processReplacing(e, nullptr, outputs, frames);
        kept.clear();
        keptStorage.clear();
        return left;
    }
    float peakOf(int blocks) {
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
            peak = std::max(peak, TestSupport::peak(block()));
        return peak;
    }

private:
    void keepForBlock() {
        kept.assign(current.size(), VstMidiEvent{});
        keptStorage.assign(sizeof(VstEvents) + current.size() * sizeof(VstEvent*), 0);
        auto* list = reinterpret_cast<VstEvents*>(keptStorage.data());
        list->numEvents = static_cast<VstInt32>(current.size());
        for (size_t i = 0; i < current.size(); ++i) {
            VstMidiEvent& m = kept[i];
            m.type = kVstMidiType;
            m.byteSize = sizeof(VstMidiEvent);
            m.deltaFrames = current[i].frame;
            m.midiData[0] = static_cast<char>(current[i].status);
            m.midiData[1] = static_cast<char>(current[i].data1);
            m.midiData[2] = static_cast<char>(current[i].data2);
            vstEventAt(list, i) = reinterpret_cast<VstEvent*>(&m);
        }
        dispatch(e, effProcessEvents, 0, 0, list);
    }

    AEffect* e;
    int frames;
    std::vector<float> left, right;
    std::vector<Midi> current;
    std::vector<VstMidiEvent> kept;
    std::vector<char> keptStorage;
};

class StressHost : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        writeMain({{"presets/Dark.vykp", synthPreset(0.3, 0.25)}, {"presets/Bright.vykp", synthPreset(0.9, 0.5)}});
    }
    // The script limits are process-wide: a case that changes them leaves
    // them as they were for the next, also when it fails half way.
    void TearDown() override {
        dukglue_set_exec_budget_ms(savedBudget);
        dukglue_set_load_budget_ms(savedLoad);
        dukglue_set_share(savedWindow, savedShare);
        dukglue_set_heap_limit_bytes(savedLimit);
        EngineTest::TearDown();
    }
    // A started instance with the preset loaded.
    AEffect* instance() {
        AEffect* e = create();
        start(e);
        clock.advance(1500);  // the content's initial preset has loaded
        requestPreset(engineOf(e), "Dark.vykp");
        return e;
    }

    const int savedBudget = dukglue_exec_budget_ms();
    const int savedLoad = dukglue_load_budget_ms();
    const int savedWindow = dukglue_share_window_ms();
    const int savedShare = dukglue_share_ms();
    const size_t savedLimit = dukglue_heap_limit_bytes();
};

}  // namespace

TEST_F(StressHost, EventsHandedOverBeforeASuspendDoNotPlayAfterTheResume) {
    AEffect* e = instance();
    StrictHost host(e, 256);
    host.hand({{0x90, 45, 100, 0}});
    dispatch(e, effMainsChanged, 0, 0);
    dispatch(e, effMainsChanged, 0, 1);
    EXPECT_EQ(host.peakOf(40), 0.0f);
    close(e);
}

TEST_F(StressHost, NoteOffsStampedAtOrPastTheBlocksEndStillEndTheirNotes) {
    for (int frame : {255, 256, 300, 1 << 20}) {
        SCOPED_TRACE(frame);
        AEffect* e = instance();
        StrictHost host(e, 256);
        host.block({{0x90, 45, 100, 0}});
        const float sounding = host.peakOf(20);
        host.block({{0x80, 45, 0, frame}});
        host.peakOf(300);  // the release
        EXPECT_GT(sounding, 0.01f);
        EXPECT_LT(host.peakOf(20), 1e-4f);
        close(e);
    }
}

TEST_F(StressHost, AllSoundOffStopsAtOnceWhereAllNotesOffReleases) {
    const struct {
        unsigned char controller;
        bool soundingAfter;
    } cases[] = {{123, true}, {120, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.controller));
        AEffect* e = instance();
        StrictHost host(e, 256);
        host.block({{0x90, 45, 100, 0}, {0x90, 52, 100, 0}});
        host.peakOf(20);
        host.block({{0xB0, c.controller, 0, 0}});
        const float after = host.peakOf(2);  // from 256 frames after the message
        if (c.soundingAfter)
            EXPECT_GT(after, 0.01f) << "the release is heard";
        else
            EXPECT_LT(after, 1e-4f) << "stopped within a quick fade";
        close(e);
    }
}

TEST_F(StressHost, TheTailIsAnsweredAndSilenceInStopIsNotClaimed) {
    AEffect* e = instance();
    EXPECT_EQ(e->flags & effFlagsNoSoundInStop, 0);
    const VstIntPtr tail = dispatch(e, effGetTailSize);
    EXPECT_GE(tail, 2 * 48000) << "releases ring for about two seconds";
    close(e);
}

// An offline host renders and sets the state on one thread: the state is
// applied before effSetChunk returns, and the next block and effGetChunk
// already have it.
TEST_F(StressHost, AStateSetOnTheRenderingThreadIsAppliedAtOnce) {
    AEffect* e = instance();
    AEffect* other = instance();
    const std::string dark = chunkOf(e);
    requestPreset(engineOf(other), "Bright.vykp");
    const std::string bright = chunkOf(other);
    ASSERT_NE(dark, bright);
    const float darkCutoff = e->getParameter(e, 1);
    const float brightCutoff = other->getParameter(other, 1);
    ASSERT_NE(darkCutoff, brightCutoff);

    std::thread offline([&] {
        StrictHost host(e, 256);
        host.peakOf(4);
        setChunk(e, bright);
        EXPECT_EQ(e->getParameter(e, 1), brightCutoff);
        EXPECT_EQ(chunkOf(e), bright);
        host.peakOf(4);
    });
    offline.join();
    close(other);
    close(e);
}

// Two instances on one thread: a chunk set on the first, then the second
// closes. Closing drains the UI-thread queue: nothing may keep it busy, and
// the first instance keeps the state it was given and plays on with it.
TEST_F(StressHost, OneThreadTwoInstancesCloseAfterAStateIsSet) {
    AEffect* first = instance();
    AEffect* second = instance();
    requestPreset(engineOf(second), "Bright.vykp");
    const std::string bright = chunkOf(second);
    const float brightCutoff = second->getParameter(second, 1);
    ASSERT_NE(first->getParameter(first, 1), brightCutoff);
    ASSERT_NE(chunkOf(first), bright);
    std::string stateAfterClose;
    float cutoffAfterClose = -1.0f;
    float sounding = 0.0f;
    bool finite = true;
    std::thread offline([&] {
        StrictHost a(first, 128), b(second, 128);
        a.peakOf(2);
        b.peakOf(2);
        setChunk(first, bright);
        close(second);
        stateAfterClose = chunkOf(first);
        cutoffAfterClose = first->getParameter(first, 1);
        a.block({{0x90, 45, 100, 0}});
        for (int k = 0; k < 40; ++k) {
            const std::vector<float>& out = a.block();
            finite = finite && TestSupport::allFinite(out);
            sounding = std::max(sounding, TestSupport::peak(out));
        }
        close(first);
    });
    offline.join();
    EXPECT_EQ(stateAfterClose, bright);
    EXPECT_EQ(cutoffAfterClose, brightCutoff);
    EXPECT_GT(sounding, 0.01f) << "the first instance plays on";
    EXPECT_TRUE(finite);
}

// A host that asks for a sample rate that is not sane (not finite, below
// 8 kHz, above 768 kHz), before the first block or while playing, is
// refused with one alert (not repeated while it asks again): the rate stays
// and the instrument plays on at it, finite and at the same pitch.
TEST_F(StressHost, SampleRatesOutsideTheSaneRangeAreRefusedAndTheInstrumentPlaysOn) {
    auto pitchOf = [](AEffect* e) {
        StrictHost host(e, 256);
        host.block({{0x90, 69, 100, 0}});
        std::vector<float> out;
        for (int b = 0; b < 60; ++b) {
            const std::vector<float>& block = host.block();
            out.insert(out.end(), block.begin(), block.end());
        }
        host.block({{0x80, 69, 0, 0}});
        host.peakOf(400);
        EXPECT_TRUE(TestSupport::allFinite(out));
        EXPECT_GT(TestSupport::peak(out), 0.01f);
        return TestSupport::dominantFrequency(out.data() + 4096, 8192, 48000.0);
    };
    AEffect* control = instance();
    const double pitch = pitchOf(control);
    close(control);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float rate : {nan, 0.0f, 1e7f, inf, -48000.0f, 7999.0f, 768001.0f}) {
        SCOPED_TRACE(rate);
        // Before the first block: right after open.
        AEffect* e = create();
        dispatch(e, effOpen);
        alerts->clear();
        {
            // Refused before anything is made for the rate: what is
            // allocated is the alert's text (counted, as how long it takes
            // depends on the machine).
            TestSupport::ScopedAllocationCounter allocations;
            dispatch(e, effSetSampleRate, 0, 0, nullptr, rate);
            EXPECT_LT(allocations.count(), kFewAllocations);
        }
        ASSERT_EQ(alerts->count(), 1u);
        EXPECT_NE(alerts->last().message.find("sample rate"), std::string::npos) << alerts->last().message;
        dispatch(e, effSetSampleRate, 0, 0, nullptr, rate);
        EXPECT_EQ(alerts->count(), 1u) << "the same rate again is not told twice";
        EXPECT_EQ(engineOf(e)->getSampleRate(), 48000.0f);
        dispatch(e, effSetBlockSize, 0, 256);
        dispatch(e, effMainsChanged, 0, 1);
        clock.advance(1500);
        requestPreset(engineOf(e), "Dark.vykp");
        EXPECT_NEAR(pitchOf(e), pitch, 1.0);
        // While playing.
        dispatch(e, effMainsChanged, 0, 0);
        dispatch(e, effSetSampleRate, 0, 0, nullptr, rate);
        dispatch(e, effMainsChanged, 0, 1);
        EXPECT_EQ(engineOf(e)->getSampleRate(), 48000.0f);
        EXPECT_NEAR(pitchOf(e), pitch, 1.0);
        EXPECT_EQ(alerts->count(), 1u);
        // Once a sane rate came between, the same rate is told again.
        dispatch(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
        dispatch(e, effSetSampleRate, 0, 0, nullptr, rate);
        EXPECT_EQ(alerts->count(), 2u);
        EXPECT_EQ(engineOf(e)->getSampleRate(), 44100.0f);
        close(e);
    }
}

// A state of 100 MB (3.2 million layer entries) is refused before it is
// read (parsed, it would make millions of values), with one alert; the
// instrument keeps its preset and renders exactly as an instance that never
// saw the state.
TEST_F(StressHost, AHundredMegabyteStateIsRefusedAtOnceAndThePresetRendersAsBefore) {
    AEffect* e = instance();
    AEffect* control = instance();
    Vyk::VykInstrument* instrument = engineOf(e)->getCurrentInstrument();
    const std::string before = instrument->Corvane::Serializable::getState();

    const std::string entry = "{\"path\":\"@VykLayer\",\"uid\":\"L\"},";
    std::string huge = "{\"path\":\"@VykInstrument\",\"uid\":\"Instrument\",\"templateVersion\":\"1\",\"layers\":[";
    huge.reserve(huge.size() + 3200000 * entry.size() + 2);
    for (int i = 0; i < 3200000; ++i) huge += entry;
    huge.back() = ']';
    huge += '}';
    ASSERT_GT(huge.size(), 99000000u);

    for (int attempt = 0; attempt < 2; ++attempt) {
        alerts->clear();
        TestSupport::ScopedAllocationCounter allocations;
        dispatch(e, effSetChunk, 0, VstIntPtr(huge.size()), &huge[0]);
        EXPECT_LT(allocations.count(), kFewAllocations) << "the state was read";
        ASSERT_EQ(alerts->count(), 1u);
        EXPECT_NE(alerts->last().message.find("larger than 16 MB"), std::string::npos) << alerts->last().message;
    }
    EXPECT_EQ(engineOf(e)->getCurrentInstrument(), instrument);
    EXPECT_EQ(instrument->Corvane::Serializable::getState(), before);

    // The same phrase from the same random seed on both: a null.
    auto phrase = [](AEffect* plugin) {
        RandomGenerator::randseed.store(568731u);
        StrictHost host(plugin, 256);
        std::vector<float> out;
        for (int b = 0; b < 120; ++b) {
            const std::vector<float>& block =
                host.block(b == 0 ? std::vector<Midi>{{0x90, 57, 100, 0}, {0x90, 64, 90, 17}}
                                  : b == 60 ? std::vector<Midi>{{0x80, 57, 0, 0}, {0x80, 64, 0, 3}} : std::vector<Midi>{});
            out.insert(out.end(), block.begin(), block.end());
        }
        return out;
    };
    const std::vector<float> refused = phrase(e);
    const std::vector<float> untouched = phrase(control);
    ASSERT_EQ(refused.size(), untouched.size());
    EXPECT_GT(TestSupport::peak(untouched), 0.01f);
    double residual = 0.0;
    for (size_t i = 0; i < refused.size(); ++i) residual = std::max(residual, std::fabs(double(refused[i]) - untouched[i]));
    EXPECT_EQ(residual, 0.0);
    close(control);
    close(e);
}

// ---- Two threads --------------------------------------------------------------------------

class ThreadsStressHost : public StressHost {};

// Rate and block-size changes from a host thread while the UI timer ticks on
// another: they run in the UI context, never beside a tick that refreshes
// the modules they rebuild.
TEST_F(ThreadsStressHost, RateAndBlockSizeChangesFromAHostThreadWhileTheUiTicks) {
    AEffect* e = instance();
    std::atomic<bool> stop{false};
    std::thread ui([&] {
        while (!stop.load()) clock.advance(100);
    });
    const float rates[] = {44100.0f, 48000.0f, 96000.0f};
    const int sizes[] = {64, 256, 512};
    for (int k = 0; k < 6; ++k) {
        dispatch(e, effMainsChanged, 0, 0);
        dispatch(e, effSetSampleRate, 0, 0, nullptr, rates[k % 3]);
        dispatch(e, effSetBlockSize, 0, sizes[k % 3]);
        dispatch(e, effMainsChanged, 0, 1);
    }
    stop.store(true);
    ui.join();
    StrictHost host(e, 512);
    host.block({{0x90, 45, 100, 0}});
    EXPECT_GT(host.peakOf(20), 0.01f);
    close(e);
}

// The audio thread renders and automates while a UI thread reads values,
// displays and names and sets other parameters, and a state is set now and
// then: every value read is one that was set, the output stays finite.
TEST_F(ThreadsStressHost, AutomationDisplaysAndStatesFromTwoThreads) {
    AEffect* e = instance();
    const std::string state = chunkOf(e);
    std::atomic<bool> stop{false};
    std::atomic<int> outOfRange{0};
    std::thread ui([&] {
        char text[256];
        for (int k = 0; !stop.load(); ++k) {
            e->setParameter(e, 2, 0.001f * float(k % 1000));
            const float v = e->getParameter(e, 1);
            if (!(v >= 0.0f && v <= 1.0f)) outOfRange.fetch_add(1);
            dispatch(e, effGetParamDisplay, k % 4, 0, text);
            dispatch(e, effGetParamName, k % 4, 0, text);
            dispatch(e, effGetProgramName, 0, 0, text);
            if (k % 50 == 0) setChunk(e, state);
            if (k % 10 == 0) clock.advance(100);
        }
    });
    bool finite = true;
    std::thread audio([&] {
        StrictHost host(e, 128);
        for (int b = 0; b < 600; ++b) {
            e->setParameter(e, 1, 0.2f + 0.001f * float(b % 500));
            const std::vector<Midi> midi = b % 40 == 0   ? std::vector<Midi>{{0x90, 45, 100, 3}}
                                           : b % 40 == 20 ? std::vector<Midi>{{0x80, 45, 0, 5}}
                                                          : std::vector<Midi>{};
            finite = finite && TestSupport::allFinite(host.block(midi));
        }
        stop.store(true);
    });
    audio.join();
    ui.join();
    EXPECT_TRUE(finite);
    EXPECT_EQ(outOfRange.load(), 0);
    close(e);
}

// The audio thread sets a parameter and reads it back at once while the UI
// thread sets others (none of them a macro that drives it) and now and then
// loads a state while a note sounds (into a spare): every read gives the
// value just set, unless a state load ran in between.
TEST_F(ThreadsStressHost, AValueSetIsReadBackAtOnceWhileAnotherThreadSetsOthersAndLoads) {
    AEffect* e = instance();
    ASSERT_GE(e->numParams, 10);
    constexpr int kLoads = 20;
    std::atomic<int> loadsEnded{0};
    // Odd while a state load runs: a load applies its values before its
    // call returns, so a read is exempt from the start of a load on.
    std::atomic<int> loadEdges{0};
    std::thread ui([&] {
        for (int k = 0; loadsEnded.load() < kLoads; ++k) {
            {
                VSTGUI::UIContext::Guard guard;
                e->setParameter(e, 2 + k % 8, 0.001f * float(k % 1000));
                if (k % 10 == 0) clock.advance(100);
            }
            if (k % 25 == 0) {
                loadEdges.fetch_add(1);
                setChunk(e, synthPreset(k % 50 ? 0.3 : 0.7));
                loadEdges.fetch_add(1);
                loadsEnded.fetch_add(1);
            }
        }
    });
    std::atomic<int> stale{0};
    std::string first;
    std::thread audio([&] {
        StrictHost host(e, 64);
        host.block({{0x90, 45, 100, 0}});
        for (int k = 0; loadsEnded.load() < kLoads; ++k) {
            // Values a saved state keeps exactly: what is read back is what
            // a state keeps.
            const float v = 0.25f + float(k % 6000) / 8192.0f;
            const int edgesBefore = loadEdges.load();
            e->setParameter(e, 1, v);
            const float read = e->getParameter(e, 1);
            if (read != v && edgesBefore % 2 == 0 && loadEdges.load() == edgesBefore && stale.fetch_add(1) == 0)
                first = std::to_string(k) + ": set " + std::to_string(v) + ", read " + std::to_string(read);
            if (k % 20 == 0) host.block();
        }
    });
    audio.join();
    ui.join();
    EXPECT_EQ(stale.load(), 0) << first;
    close(e);
}

// A content script and a script timer that never end: each is stopped once
// its budget is spent, with one alert naming it, and the instance plays on.
TEST_F(StressHost, RunawayScriptsEndWithOneAlertEachAndTheInstancePlaysOn) {
    // Script time counted in budget checks, a hundredth of a millisecond
    // each: far above what the content's own scripts take, however slow or
    // busy the machine, and only the two that never end reach it.
    TestSupport::StepBudgetClock budgetClock(0.01);
    dukglue_set_exec_budget_ms(2000);
    writeMain({{"scripts/zz_loop.js", "while (true) {}"}});
    AEffect* e = instance();
    auto scriptErrors = [&] {
        std::vector<std::string> found;
        for (const auto& a : alerts->alerts())
            if (a.title == "Script Error") found.push_back(a.message);
        return found;
    };
    std::vector<std::string> errors = scriptErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("scripts/zz_loop.js"), std::string::npos) << errors[0];

    Vyk::EngineVst* engine = engineOf(e);
    {
        VSTGUI::UIContext::Guard ui;
        dukglue_register_global(engine->getDuktapeContext(), static_cast<Vyk::DukglueContextOwner*>(engine),
                                "plugin");
        engine->run("plugin.createTimer('while (true) {}', 100)", false);
    }
    clock.advance(1000);
    errors = scriptErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[1].find("while (true)"), std::string::npos) << errors[1];

    StrictHost host(e, 256);
    host.block({{0x90, 45, 100, 0}});
    EXPECT_GT(host.peakOf(20), 0.01f);
    close(e);
}

// Hostile content scripts, run while the host opens the instance: memory
// without end, JSON nested a million deep, timers without end (a loop, and
// timers that make timers). effOpen returns, each is stopped with one alert,
// and every host call after it returns while the instance plays on.
// Each case is ended by memory, nesting or the timer cap, never by time: a
// sanitizer build on a loaded machine takes many seconds to fill a heap or
// parse the nesting, so neither the per-call budget nor the load's time nor
// the instance's share may end a case first (that would be a second alert,
// or the wrong one).
TEST_F(StressHost, HostileContentScriptsEndWithOneAlertAndEveryHostCallReturns) {
    dukglue_set_exec_budget_ms(120000);
    dukglue_set_load_budget_ms(0);
    dukglue_set_share(0, 0);
    dukglue_set_heap_limit_bytes(size_t(16) << 20);
    const struct {
        const char* script;
        const char* alert;  // how the one alert begins ("": any script error)
    } cases[] = {
        {"var held = [], x = new Array(10001).join('x'); for (;;) held.push(x + held.length)",
         "The script used more than 16 MB of memory and was stopped: scripts/zz_hostile.js"},
        {"var deep = JSON.parse(new Array(1000001).join('['))", ""},
        {"for (var i = 0; i < 100000; i++) plugin.createTimer('1', 0)",
         "The script made more than 256 timers and was stopped: scripts/zz_hostile.js"},
        {"var spawn = \"plugin.createTimer(spawn, 0); 'again'\"; plugin.createTimer(spawn, 0)",
         "The script made more than 256 timers and was stopped: plugin.createTimer(spawn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        writeMain({{"scripts/zz_hostile.js", c.script}});
        alerts->clear();
        AEffect* e = instance();  // effOpen and the first 1.5 s of UI ticks
        clock.advance(1000);
        auto scriptErrors = [&] {
            std::vector<std::string> found;
            for (const auto& a : alerts->alerts())
                if (a.title == "Script Error") found.push_back(a.message);
            return found;
        };
        const std::vector<std::string> errors = scriptErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind(c.alert, 0), 0u) << errors[0];
        EXPECT_EQ(engineOf(e)->timerCount(), 0u);

        // The host's calls all come back.
        EXPECT_FALSE(chunkOf(e).empty());
        char name[kVstMaxProgNameLen + 1] = {};
        dispatch(e, effGetProgramName, 0, 0, name);
        e->setParameter(e, 1, 0.5f);
        EXPECT_TRUE(std::isfinite(e->getParameter(e, 1)));
        StrictHost host(e, 256);
        host.block({{0x90, 45, 100, 0}});
        EXPECT_GT(host.peakOf(20), 0.01f);
        clock.advance(500);
        EXPECT_EQ(scriptErrors().size(), 1u);  // nothing more follows
        close(e);
    }
}

// ---- Preset loads while notes play ---------------------------------------------------------

namespace {

// The presets of the build's main content, sorted by file name.
std::vector<std::string> contentPresetNames() {
    std::vector<std::string> names;
    const std::string folder = TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets/";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".vykp") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The build's content (samples and impulses generated): every preset of the
// main content is loaded, by name on the UI thread and as the host's state
// from a worker, while the audio thread plays overlapping notes. The order
// of the loads depends only on the preset that starts them (not on the
// order in which the file system lists the folder).
class PresetLoads : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyPackedContent();
        const std::string folder = TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets/";
        names = contentPresetNames();
        for (const std::string& name : names) texts.push_back(TestSupport::readFile(folder + name));
        ASSERT_GE(names.size(), 14u);
    }
    // The instance starts with the preset `first`; the loads go on from it.
    void playWhileLoading(bool allNotesOff, const std::string& first);
    std::vector<std::string> names;
    std::vector<std::string> texts;
};

class SlowPresetLoads : public PresetLoads {};

// One run per starting preset.
class PresetSwaps : public PresetLoads, public ::testing::WithParamInterface<std::string> {};

}  // namespace

// A note ends however the host ends it (a note-off, a note-on of velocity 0,
// all notes off), whichever instrument holds its voice while presets are
// swapped: 8 s after the last note ended the output is silent. The notes
// still held at the end are ended one by one, or all at once.
void PresetLoads::playWhileLoading(bool allNotesOff, const std::string& firstName) {
    const size_t first = size_t(std::find(names.begin(), names.end(), firstName) - names.begin());
    ASSERT_LT(first, names.size()) << firstName;
    AEffect* e = create();
    start(e);
    clock.advance(1500);
    Vyk::EngineVst* engine = engineOf(e);
    // The starting preset, loaded before anything plays.
    requestPreset(engine, names[first]);
    clock.advance(20);
    // Each thread loads every preset at least once.
    const int loads = int(names.size()) + 3;
    auto nth = [&](size_t i) { return (first + i) % names.size(); };
    constexpr int kBlocksPerLoad = 6;
    constexpr unsigned kEvery = 16, kHeld = 15 * kEvery;
    std::atomic<int> blocks{0};
    std::atomic<int> loadsLeft{1};
    std::atomic<bool> finite{true};
    std::vector<float> tail;
    // A load waits for its share of blocks, so that loads and blocks
    // interleave.
    auto waitFor = [&](int block) {
        while (blocks.load() < block) std::this_thread::yield();
    };
    std::thread audio([&] {
        StrictHost host(e, 256);
        bool held[128] = {};
        // Overlapping notes for as long as presets load: a new note every
        // 16 blocks, each held for 15 more; every other one ends with a
        // note-on of velocity 0.
        auto keyOf = [](unsigned note) { return static_cast<unsigned char>(36 + (note * 7) % 48); };
        for (unsigned step = 1; loadsLeft.load() > 0; ++step) {
            std::vector<Midi> midi;
            if (step % kEvery == 0) {
                const unsigned note = step / kEvery;
                if (note >= kHeld / kEvery && held[keyOf(note - kHeld / kEvery)]) {
                    const unsigned char off = keyOf(note - kHeld / kEvery);
                    midi.push_back({static_cast<unsigned char>(note % 2 ? 0x80 : 0x90), off, 0, int(step % 256)});
                    held[off] = false;
                }
                midi.push_back({0x90, keyOf(note), 100, int((step * 37) % 256)});
                held[keyOf(note)] = true;
            }
            if (!TestSupport::allFinite(host.block(midi))) finite.store(false);
            blocks.fetch_add(1);
        }
        std::vector<Midi> ends;
        if (allNotesOff) ends.push_back({0xB0, 123, 0, 0});
        for (unsigned char key = 0; key < 128 && !allNotesOff; ++key)
            if (held[key]) ends.push_back({static_cast<unsigned char>(key % 2 ? 0x80 : 0x90), key, 0, int(key)});
        host.block(ends);
        constexpr int kEightSeconds = 8 * 48000 / 256;
        for (int b = 0; b < kEightSeconds; ++b) {
            const std::vector<float>& out = host.block();
            if (!TestSupport::allFinite(out)) finite.store(false);
            if (b >= kEightSeconds - 4) tail.insert(tail.end(), out.begin(), out.end());
        }
    });
    std::thread worker([&] {
        for (int i = 0; i < loads; ++i) {
            waitFor((2 * i + 1) * kBlocksPerLoad);
            setChunk(e, texts[nth(size_t(i) * 5)]);
        }
    });
    for (int i = 0; i < loads; ++i) {
        waitFor(2 * i * kBlocksPerLoad);
        requestPreset(engine, names[nth(size_t(i))]);
        clock.advance(20);
    }
    worker.join();
    // A last load while notes are held: the instrument that holds them
    // fades out when the host stops.
    waitFor(blocks.load() + kHeld);
    requestPreset(engine, names[first]);
    loadsLeft.fetch_sub(1);
    audio.join();
    EXPECT_TRUE(finite.load());
    EXPECT_LT(TestSupport::peak(tail), 1e-4f) << "a note sounds on 8 s after the last one ended";
    close(e);
}

// Every preset in turn is the one the loads start from (the last load, while
// notes are held, loads it again). A ThreadSanitizer build runs the first
// only: the others add time, not threads.
TEST_P(PresetSwaps, EveryNoteEndsByItsNoteOffWhilePresetsLoadFromTheUiAndAWorker) { playWhileLoading(false, GetParam()); }

namespace {

std::vector<std::string> startingPresets() {
    std::vector<std::string> names = contentPresetNames();
#if defined(__SANITIZE_THREAD__)
    if (names.size() > 1) names.resize(1);
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    if (names.size() > 1) names.resize(1);
#endif
#endif
    return names;
}

// A test name of letters and digits: "Long Hall Pad.vykp" gives LongHallPad.
std::string presetTestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name;
    for (char c : info.param.substr(0, info.param.rfind('.')))
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    return name.empty() ? "Preset" + std::to_string(info.index) : name;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(SlowEveryStartingPreset, PresetSwaps, ::testing::ValuesIn(startingPresets()), presetTestName);

TEST_F(SlowPresetLoads, EveryNoteEndsByAllNotesOffWhilePresetsLoadFromTheUiAndAWorker) {
    playWhileLoading(true, names.front());
}
