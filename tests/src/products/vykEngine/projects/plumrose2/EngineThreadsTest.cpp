// The plug-in as hosts drive it from more than one thread: host parameter
// changes from a thread that is not the audio thread while notes play, MIDI
// of blocks that met a busy instrument, automation on the audio thread while
// another thread changes other parameters, and host values that are not
// normalised. The suites named Threads* also run under ThreadSanitizer.

#include "patterns/ThreadSafety.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/OscsStack.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/effects/DelayLinesLoads.h"
#include "src/products/vykEngine/effects/VykDelay.h"
#include "src/products/vykEngine/effects/VykModulatedDelay.h"
#include "src/products/vykEngine/effects/fftConvolverEffect/ConvolverEffect.h"
#include "src/products/vykEngine/filters/FilterCommon.h"
#include "src/products/vykEngine/sampler/MultiSampleLoads.h"
#include "src/products/vykEngine/sampler/SamplerEngine.h"
#include "src/products/vykEngine/sampler/SamplerVoice.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"
#include "src/products/vykEngine/filesystem/PhysicalFileSystem.h"
#include "platform/dukglue/dukglue.h"
#include "src/vstkit/GlobalEventsQueue.h"

#include <Poco/Delegate.h>

#include "EngineFixture.h"
#include "PresetContent.h"
#include "support/AudioAnalysis.h"
#include "support/Gate.h"
#include "support/Sanitizers.h"
#include "support/TempDir.h"
#include "support/WaitCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace EngineProductTest;
using Vyk::EngineVst;

namespace {

const char* const kParameters = R"([
    {"n":"Cutoff","id":"cutoff","m":{"t":"filter","p":5}},
    {"n":"Resonance","id":"resonance","m":{"t":"filter","p":6}},
    {"n":"Osc Level","id":"oscLevel","m":{"t":"osc1","p":3}},
    {"n":"Volume","id":"volume","m":{"t":"Instrument","p":0}}
])";

enum : int { kCutoff, kResonance, kOscLevel, kVolume };

// One audio thread of a host: blocks of 256 frames, MIDI handed over before
// the block it belongs to, in a list that lives until the next block.
class AudioThread {
public:
    explicit AudioThread(AEffect* e) : e(e), left(256), right(256) {}

    // One block; `midi` are (status, data1, data2, frame).
    std::vector<float> block(const std::vector<Midi>& midi = {}) {
        events.assign(midi.size(), VstMidiEvent{});
        list.assign(sizeof(VstEvents) + midi.size() * sizeof(VstEvent*), 0);
        auto* vstEvents = reinterpret_cast<VstEvents*>(list.data());
        vstEvents->numEvents = static_cast<VstInt32>(midi.size());
        for (size_t i = 0; i < midi.size(); ++i) {
            VstMidiEvent& m = events[i];
            m.type = kVstMidiType;
            m.byteSize = sizeof(VstMidiEvent);
            m.deltaFrames = midi[i].frame;
            m.midiData[0] = static_cast<char>(midi[i].status);
            m.midiData[1] = static_cast<char>(midi[i].data1);
            m.midiData[2] = static_cast<char>(midi[i].data2);
            vstEventAt(vstEvents, i) = reinterpret_cast<VstEvent*>(&m);
        }
        if (!midi.empty()) dispatch(e, effProcessEvents, 0, 0, vstEvents);
        float* outputs[2] = {left.data(), right.data()};
        e->processReplacing(e, nullptr, outputs, 256);
        return left;
    }
    // Peak of `blocks` blocks without MIDI.
    float peakOf(int blocks) {
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
            peak = std::max(peak, TestSupport::peak(block()));
        return peak;
    }

private:
    AEffect* e;
    std::vector<float> left, right;
    std::vector<VstMidiEvent> events;
    std::vector<char> list;
};

class ThreadsEngine : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        writeMain({{"parameters.json", kParameters}, {"presets/Dark.vykp", synthPreset(0.3, 0.25)}});
        e = create();
        start(e);
        engine = engineOf(e);
        clock.advance(1500);  // the content's initial preset has loaded
        requestPreset(engine, "Dark.vykp");
    }
    // A stand-in for the message thread: the UI timer ticks (and drains the
    // UI-thread queue) until `stop`.
    std::thread messageThread(std::atomic<bool>& stop) {
        return std::thread([this, &stop] {
            while (!stop.load()) {
                clock.advance(100);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void TearDown() override {
        close(e);
        EngineTest::TearDown();
    }
    // The scripts' "plugin" records what whenParameterChanged hears.
    void exposeScriptCounter() {
        VSTGUI::UIContext::Guard ui;
        dukglue_register_global(engine->getDuktapeContext(), static_cast<Vyk::DukglueContextOwner*>(engine), "plugin");
        engine->run("var heard = []; plugin.whenParameterChanged = function(i, v) { heard.push(i + ':' + v.toFixed(6)); };",
                    false);
    }
    std::string scriptCalls() {
        VSTGUI::UIContext::Guard ui;
        return engine->run("heard.join()", false);
    }
    float moduleValue(const std::string& uid, int parameter) {
        auto* module = engine->findInternalPlugin(uid);
        return module ? module->getParameter(parameter) : -1.0f;
    }

    AEffect* e = nullptr;
    EngineVst* engine = nullptr;
};

// The host's state loads on the built content (its impulses generated):
// Long Hall Pad's reverb reads and processes its impulse on the convolver's
// loader thread, after the host's call has returned.
class ThreadsEngineStateLoads : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyPackedContent();
    }
    // The state a host saves right after it chose `preset`.
    std::string stateOf(const std::string& preset) {
        AEffect* e = create();
        start(e);
        requestPreset(engineOf(e), preset);
        const std::string state = chunkOf(e);
        close(e);
        return state;
    }
    // A note rendered offline from the block after the host set `state`;
    // with `waitFirst`, once the load's samples and impulses were in.
    std::vector<std::vector<float>> renderOffline(const std::string& state, bool waitFirst) {
        host.processLevel = 0;
        AEffect* e = create();
        start(e);
        setChunk(e, state);
        if (waitFirst) {
            VSTGUI::UIContext::Guard ui;
            engineOf(e)->finishLoadWaitingForContent();
        }
        host.processLevel = kVstProcessLevelOffline;
        auto out = render(e, 60, 256, nullptr, {{0x90, 48, 100, 0}});
        close(e);
        host.processLevel = 0;
        return out;
    }
};

}  // namespace

// A thread holds the instrument lock (as a preset load does) while a block
// carries the note-off: the block is silent, but the note-off reaches the
// next block and the note ends.
TEST_F(ThreadsEngine, ANoteOffInABlockThatMetABusyInstrumentStillEndsTheNote) {
    Corvane::Mutex m;
    Corvane::ConditionVariable cv;
    bool held = false, release = false;
    float sounding = 0.0f, during = -1.0f, tail = -1.0f;
    std::thread audio([&] {
        AudioThread host(e);
        // The initial preset, swapped out by the set-up's load, has faded
        // out: this instrument alone renders.
        for (int b = 0; b < 1000 && engine->fadingPluginCount() > 0; ++b) host.block();
        host.block({{0x90, 45, 100, 0}});
        const float level = host.peakOf(40);
        {
            Corvane::Mutex::ScopedLock l(m);
            sounding = level;
        }
        {
            Corvane::Mutex::ScopedLock l(m);
            while (!held) cv.wait(m);
        }
        during = TestSupport::peak(host.block({{0x80, 45, 0, 17}}));
        {
            Corvane::Mutex::ScopedLock l(m);
            release = true;
        }
        cv.notifyAll();
        // The holder lets go before the next block runs.
        {
            Corvane::Mutex::ScopedLock l(m);
            while (held) cv.wait(m);
        }
        host.peakOf(300);  // 1.6 s: the release ends
        tail = host.peakOf(20);
    });
    std::thread holder([&] {
        // Wait until the note sounds, then hold the lock for one block.
        Vyk::VykInstrument* instrument = engine->getCurrentInstrument();
        {
            Corvane::Mutex::UniqueLock l(m);
            while (sounding == 0.0f) {
                l.unlock();
                std::this_thread::yield();
                l.lock();
            }
        }
        instrument->lock();
        {
            Corvane::Mutex::ScopedLock l(m);
            held = true;
        }
        cv.notifyAll();
        {
            Corvane::Mutex::ScopedLock l(m);
            while (!release) cv.wait(m);
        }
        instrument->unlock();
        {
            Corvane::Mutex::ScopedLock l(m);
            held = false;
        }
        cv.notifyAll();
    });
    holder.join();
    audio.join();
    EXPECT_GT(sounding, 0.01f);
    EXPECT_EQ(during, 0.0f) << "the busy instrument gives this block no sound";
    EXPECT_LT(tail, 1e-4f) << "the note-off was kept for the next block";
}

// Parameter changes from a thread that is not the audio thread (a host's GUI
// thread, a script's macro fade) while a note plays: no block goes silent
// for them, the note-off ends the note, and the last value is the one read
// back and heard by the module.
TEST_F(ThreadsEngine, ChangesFromAnotherThreadNeitherSilenceBlocksNorLoseNotes) {
    std::atomic<bool> stop{false}, uiStop{false}, playing{false};
    std::atomic<int> changes{0};
    std::thread ui = messageThread(uiStop);
    std::thread automation([&] {
        // Automation while the host plays: from the first block on.
        while (!playing.load()) std::this_thread::yield();
        int k = 0;
        while (!stop.load()) {
            e->setParameter(e, kResonance, 0.1f + 0.001f * float(k % 100));
            e->setParameter(e, kCutoff, 0.3f + 0.001f * float(k % 100));
            ++k;
            changes.fetch_add(1);
        }
        e->setParameter(e, kCutoff, 0.42f);
    });
    int silentBlocks = 0;
    float tail = -1.0f;
    std::thread audio([&] {
        AudioThread host(e);
        host.block({{0x90, 45, 100, 0}});
        playing.store(true);
        host.peakOf(8);  // the attack
        while (changes.load() < 2000) {
            if (TestSupport::peak(host.block()) < 1e-3f) ++silentBlocks;
        }
        for (int b = 0; b < 100; ++b)
            if (TestSupport::peak(host.block()) < 1e-3f) ++silentBlocks;
        host.block({{0x80, 45, 0, 100}});
        stop.store(true);
        host.peakOf(300);
        tail = host.peakOf(20);
    });
    audio.join();
    automation.join();
    uiStop.store(true);
    ui.join();
    EXPECT_EQ(silentBlocks, 0);
    EXPECT_LT(tail, 1e-4f);
    EXPECT_NEAR(e->getParameter(e, kCutoff), 0.42f, 1e-6f);
    // Applied at once when no block runs, else by the next block.
    AudioThread(e).block();
    EXPECT_NEAR(moduleValue("filter", Vyk::Filter::kCutoffParameter), 0.42f, 1e-6f);
}

// Automation on the audio thread between blocks while another thread sets
// other parameters: every change is read back at once and reaches the
// module by the next block.
TEST_F(ThreadsEngine, NoChangeOnTheAudioThreadIsLostWhileAnotherThreadSetsOthers) {
    std::atomic<bool> stop{false}, uiStop{false}, playing{false};
    std::thread ticks = messageThread(uiStop);
    std::thread ui([&] {
        // The other thread's changes while the host plays: from the first
        // block on.
        while (!playing.load()) std::this_thread::yield();
        int k = 0;
        while (!stop.load()) e->setParameter(e, kResonance, 0.001f * float(k++ % 500));
    });
    int readBackWrong = 0, notApplied = 0;
    std::thread audio([&] {
        AudioThread host(e);
        host.block();
        playing.store(true);
        for (int k = 0; k < 2000; ++k) {
            const float value = 0.25f + 0.0001f * float(k);
            e->setParameter(e, kCutoff, value);
            if (e->getParameter(e, kCutoff) != value) ++readBackWrong;
            host.block();
            if (std::fabs(moduleValue("filter", Vyk::Filter::kCutoffParameter) - value) > 1e-6f) ++notApplied;
        }
    });
    audio.join();
    stop.store(true);
    ui.join();
    uiStop.store(true);
    ticks.join();
    EXPECT_EQ(readBackWrong, 0);
    EXPECT_EQ(notApplied, 0);
}

// Host values outside 0..1 are held to it, non-finite ones change nothing,
// and no value makes the output non-finite, before or after a suspend.
TEST_F(ThreadsEngine, HostValuesAreHeldToTheUnitRangeAndNonFiniteOnesIgnored) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float given;
        float readBack;
    } cases[] = {{0.5f, 0.5f}, {nan, 0.5f},    {inf, 0.5f}, {-inf, 0.5f}, {-1.0f, 0.0f},
                 {0.7f, 0.7f}, {2.0f, 1.0f},   {3.4e38f, 1.0f}, {nan, 1.0f}};
    AudioThread host(e);
    for (int index : {kVolume, kCutoff, kOscLevel}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(index) + " <- " + std::to_string(c.given));
            e->setParameter(e, index, c.given);
            EXPECT_EQ(e->getParameter(e, index), c.readBack);
        }
        e->setParameter(e, index, 0.6f);
    }
    host.block({{0x90, 45, 100, 0}});
    e->setParameter(e, kVolume, nan);
    const std::vector<float> out = host.block();
    EXPECT_TRUE(TestSupport::allFinite(out));
    EXPECT_GT(TestSupport::peak(out), 0.0f);
    dispatch(e, effMainsChanged, 0, 0);
    dispatch(e, effMainsChanged, 0, 1);
    e->setParameter(e, kVolume, 0.8f);
    host.block({{0x90, 47, 100, 0}});
    bool finite = true;
    for (int b = 0; b < 20; ++b) finite = finite && TestSupport::allFinite(host.block());
    EXPECT_TRUE(finite);
}

// The UI thread switches a layer between mono and poly while the audio
// thread plays overlapping notes (mono mode parks and brings back voices):
// the manager is never edited under the audio thread's feet, and every note
// ends.
TEST_F(ThreadsEngine, PolyphonyChangesFromTheUiThreadWhileMonoNotesPlay) {
    Vyk::VykLayer* layer = nullptr;
    {
        VSTGUI::UIContext::Guard ui;
        auto& layers = engine->getCurrentInstrument()->getLayers();
        {
            const auto list = layers.units();
            ASSERT_FALSE(list.empty());
            layer = list[0];
        }
        layer->setPolyphony(1);
    }
    std::atomic<bool> stop{false};
    std::thread ui([&] {
        for (int k = 0; !stop.load(); ++k) {
            {
                VSTGUI::UIContext::Guard guard;
                layer->setPolyphony(k % 2 ? 1 : 8);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    float tail = -1.0f;
    std::thread audio([&] {
        AudioThread host(e);
        for (int round = 0; round < 60; ++round) {
            host.block({{0x90, 45, 100, 0}});
            host.block({{0x90, 47, 100, 3}});
            host.block();  // the first note fades out and parks in mono mode
            host.block({{0x80, 47, 0, 5}});  // it comes back
            host.block({{0x80, 45, 0, 7}});
        }
        stop.store(true);
        host.peakOf(300);
        tail = host.peakOf(20);
    });
    audio.join();
    ui.join();
    EXPECT_LT(tail, 1e-4f);
}

// A panel-preset load tells the instance's scripts before and after, and the
// module takes the preset's values (under the instrument lock: the audio
// thread meanwhile keeps the blocks' MIDI, see above).
TEST_F(ThreadsEngine, APanelPresetLoadTellsTheScriptsBeforeAndAfter) {
    VSTGUI::UIContext::Guard ui;
    dukglue_register_global(engine->getDuktapeContext(), static_cast<Vyk::DukglueContextOwner*>(engine), "plugin");
    engine->run("var got = [];"
                "plugin.beforePanelPresetChanged = function(uid) { got.push('before:' + uid); };"
                "plugin.whenPanelPresetChanged = function(uid) { got.push('when:' + uid); };",
                false);
    auto* filter = dynamic_cast<Vyk::VykPlugin*>(engine->findInternalPlugin("filter"));
    ASSERT_NE(filter, nullptr);
    Vyk::PhysicalFileSystem user(dir.file("panels/"));
    filter->setParameter(Vyk::Filter::kCutoffParameter, 0.9f);
    filter->setProgramName("Open");
    ASSERT_TRUE(filter->savePanelPresetToFilesystem("F", &user));
    filter->setParameter(Vyk::Filter::kCutoffParameter, 0.1f);
    EXPECT_TRUE(filter->loadPanelPreset("F/Open", &user));
    EXPECT_NEAR(filter->getParameter(Vyk::Filter::kCutoffParameter), 0.9f, 1e-6f);
    EXPECT_FALSE(filter->loadPanelPreset("F/Missing", &user));
    EXPECT_EQ(engine->run("got.join()", false), "before:filter,when:filter,before:filter,when:filter");
}

// A content script's timer adds an oscillator to the sounding layer and
// removes it again, tick after tick, while the audio thread plays notes: a
// removed oscillator must not be reached by the voices still running, and
// the notes go on sounding and stay finite throughout.
TEST_F(ThreadsEngine, AScriptTimerAddsAndRemovesOscillatorsWhileNotesSound) {
    {
        VSTGUI::UIContext::Guard ui;
        engine->run("var made = 0, gone = 0;"
                    "var t = plugin.createTimer(\""
                    "  if (plugin.getOscillator('extra')) { plugin.removeModule('extra'); gone++; }"
                    "  else if (plugin.addOscillator('@SAnlg', 'extra', 'layer1')) { made++; }\", 0);",
                    false);
    }
    // Sixty timer ticks, each one module added or removed, while blocks run.
    std::atomic<bool> ticked{false};
    std::thread ui([&] {
        for (int k = 0; k < 60; ++k) {
            clock.advance(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ticked.store(true);
    });
    AudioThread audio(e);
    bool finite = true;
    float quietest = 1.0f;
    for (int b = 0; !ticked.load() || b % 20 != 0; ++b) {
        std::vector<Midi> midi;
        if (b % 20 == 0) midi = {{0x90, static_cast<unsigned char>(48 + b / 20 % 12), 100, 7}};
        if (b % 20 == 19) midi = {{0x80, static_cast<unsigned char>(48 + b / 20 % 12), 0, 250}};
        const std::vector<float> out = audio.block(midi);
        finite = finite && TestSupport::allFinite(out);
        if (b % 20 >= 4 && b % 20 < 18) quietest = std::min(quietest, TestSupport::peak(out));
    }
    ui.join();
    EXPECT_TRUE(finite);
    EXPECT_GT(quietest, 0.01f) << "a held note went silent while modules changed";
    VSTGUI::UIContext::Guard ui2;
    const std::string counts = engine->run("made + ',' + gone", false);
    const int made = std::stoi(counts.substr(0, counts.find(',')));
    EXPECT_GE(made, 25) << counts;
}

namespace {

// What the editor follows: the hub's parameter requests raised by the plug-in
// itself, on the UI thread.
struct ShownValues {
    explicit ShownValues(EngineVst* engine) : engine(engine) {
        engine->getPluginEvents()->setParameterRequested += Poco::delegate(this, &ShownValues::onRequested);
    }
    ~ShownValues() { engine->getPluginEvents()->setParameterRequested -= Poco::delegate(this, &ShownValues::onRequested); }
    void onRequested(const void* sender, const Corvane::LocalEvents::ParameterChange& change) {
        if (sender != static_cast<const void*>(static_cast<Corvane::VstPlugin*>(engine))) return;
        Corvane::Mutex::ScopedLock lock(mutex);
        shown.emplace_back(change.get<0>(), change.get<1>());
        onUiThread = onUiThread && Corvane::UiThreadRunnableChecker()();
    }
    std::vector<std::pair<int, float>> all() {
        Corvane::Mutex::ScopedLock lock(mutex);
        return shown;
    }

    EngineVst* engine;
    Corvane::Mutex mutex;
    std::vector<std::pair<int, float>> shown GUARDED_BY(mutex);
    std::atomic<bool> onUiThread{true};
};

}  // namespace

// The UI thread is held (its timer does not tick) while a host worker sets
// two parameters 30,000 times: no call waits for the UI thread, nothing is
// queued for it call by call (the global queue stays empty and gives
// nothing up), and once the UI runs it shows each parameter's last value,
// once.
TEST_F(ThreadsEngine, AHeldUiThreadNeverMakesAHostWorkerWaitAndShowsTheLastValueOnceItRuns) {
    ShownValues shown(engine);
    {
        VSTGUI::UIContext::Guard ui;
        engine->setWantParametersNotifications(true);
    }
    exposeScriptCounter();
    Corvane::GlobalEventsQueue& queue = Corvane::GlobalEventsQueue::instance();
    queue.processQueue();
    const std::uint64_t droppedBefore = queue.droppedCount();

    constexpr int kCalls = 30000;
    // Values a state keeps exactly, so that what is shown can be compared
    // with what was set.
    auto valueOf = [](int k) { return 0.25f + float(k % 4096) / 8192.0f; };
    // Calls in which the worker blocked (a voluntary switch of its thread:
    // a lock held elsewhere, a condition, a sleep); being preempted by a
    // busy machine is not counted.
    std::size_t callsThatWaited = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int k = 0; k < kCalls; ++k) {
            const TestSupport::ScopedWaitCounter waits;
            e->setParameter(e, k % 2 ? kResonance : kCutoff, valueOf(k));
            if (waits.count() != 0) ++callsThatWaited;
        }
        done.store(true);
    });
    // Bounded: without the fix the worker stops for good at a full queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool finished = done.load();
    if (!finished) {
        // Let it go before failing, so that the thread can be joined.
        for (int i = 0; i < 100 && !done.load(); ++i) clock.advance(100);
    }
    worker.join();
    ASSERT_TRUE(finished) << "the worker waited for the held UI thread";
    EXPECT_TRUE(queue.isEmpty()) << "nothing was queued call by call";
    EXPECT_EQ(queue.droppedCount(), droppedBefore);
    EXPECT_TRUE(shown.all().empty()) << "the UI thread was held";
    // No call waited. (ThreadSanitizer's runtime takes locks of its own
    // around atomics: the run there looks for races only.)
    if (!PLUMROSE_TEST_TSAN) {
        EXPECT_EQ(callsThatWaited, 0u) << "calls in which the worker blocked";
    }

    clock.advance(100);  // the UI thread runs
    const std::vector<std::pair<int, float>> seen = shown.all();
    const std::vector<std::pair<int, float>> expected{{kCutoff, valueOf(kCalls - 2)}, {kResonance, valueOf(kCalls - 1)}};
    EXPECT_EQ(seen, expected) << "one notice per parameter, with its last value";
    EXPECT_TRUE(shown.onUiThread.load());
    EXPECT_EQ(e->getParameter(e, kCutoff), valueOf(kCalls - 2));
    // The scripts hear one change per parameter too, with the last value.
    char expectedScript[64];
    std::snprintf(expectedScript, sizeof expectedScript, "0:%.6f,1:%.6f", double(valueOf(kCalls - 2)),
                  double(valueOf(kCalls - 1)));
    EXPECT_EQ(scriptCalls(), expectedScript);
}

// Automation on the audio thread read back at once, 40,000 times, while the
// host's UI thread sets the other parameters, ticks the UI timer and reads
// every value back from the instrument (as an open editor does when it
// refreshes): every read gives the value just set.
TEST_F(ThreadsEngine, AudioThreadAutomationReadsBackEveryValueWhateverTheUiThreadDoes) {
    constexpr int kReads = 40000;
    std::atomic<bool> stop{false};
    std::thread ui([&] {
        for (int k = 0; !stop.load(); ++k) {
            VSTGUI::UIContext::Guard guard;
            e->setParameter(e, kResonance + k % 3, 0.001f * float(k % 1000));
            if (k % 7 == 0)
                for (int i = 0; i < e->numParams; ++i) engine->initParameterFromInstrument(i);
            if (k % 10 == 0) clock.advance(100);
        }
    });
    int stale = 0;
    std::string first;
    std::thread audio([&] {
        AudioThread host(e);
        host.block({{0x90, 45, 100, 0}});
        for (int k = 0; k < kReads; ++k) {
            // Values a state keeps exactly; each differs from the last.
            const float v = 0.25f + float(k % 6000) / 8192.0f;
            e->setParameter(e, kCutoff, v);
            const float read = e->getParameter(e, kCutoff);
            if (read != v && stale++ == 0)
                first = std::to_string(k) + ": set " + std::to_string(v) + ", read " + std::to_string(read);
            if (k % 20 == 0) host.block();
        }
    });
    audio.join();
    stop.store(true);
    ui.join();
    EXPECT_EQ(stale, 0) << first;
}

// A state saved at once names the impulses the load chose, and an offline
// render that starts right after the load plays the reverb and the samples
// from its first block: sample for sample the render of a host that waited
// for the loading threads.
TEST_F(ThreadsEngineStateLoads, AnOfflineRenderRightAfterAHostStateLoadHearsTheReverbFromItsFirstBlock) {
    for (const char* preset : {"Long Hall Pad.vykp", "Sampled Keys.vykp"}) {
        SCOPED_TRACE(preset);
        const std::string state = stateOf(preset);
        if (std::string(preset) == "Long Hall Pad.vykp") {
            EXPECT_NE(state.find("\"impulse1\":\"impulses\\/LongHall.vyks\""), std::string::npos)
                << state.substr(0, 400);
        }
        const auto waited = renderOffline(state, true);
        const auto atOnce = renderOffline(state, false);
        ASSERT_EQ(waited.size(), atOnce.size());
        ASSERT_GE(waited.size(), 2u);
        for (size_t c = 0; c < 2; ++c) {
            double wet = 0.0;
            size_t differing = 0;
            for (size_t i = 0; i < waited[c].size(); ++i) {
                wet += double(waited[c][i]) * waited[c][i];
                differing += waited[c][i] != atOnce[c][i];
            }
            EXPECT_GT(wet, 0.0) << c;
            EXPECT_EQ(differing, 0u) << c;
        }
    }
}

// The samplers' loading thread held (it begins no load), as a slow disk
// would hold it; resumed by release(), before a load is waited for, and
// whatever the test's end.
struct HeldSampleLoader {
    HeldSampleLoader() { Vyk::MultiSampleLoader::instance().pause(true); }
    ~HeldSampleLoader() { release(); }
    void release() { Vyk::MultiSampleLoader::instance().pause(false); }
};

// What the instance's hub announces a load with, and which instrument was
// current then.
struct LoadAnnouncements {
    explicit LoadAnnouncements(EngineVst* engine) : engine(engine) {
        engine->getPluginEvents()->instrumentStateLoaded += Poco::delegate(this, &LoadAnnouncements::heard);
    }
    ~LoadAnnouncements() {
        engine->getPluginEvents()->instrumentStateLoaded -= Poco::delegate(this, &LoadAnnouncements::heard);
    }
    void heard(const void*, void*&) { currentWhenHeard.push_back(engine->getCurrentInstrument()); }
    EngineVst* engine;
    std::vector<Vyk::VykInstrument*> currentWhenHeard;
};

// A sampler preset's state set by the host while a note of another preset
// sounds: the call returns before the multisample and its samples are read
// (the loading thread reads them; it is held here, as a slow disk would hold
// it, and the run loop, which moves only with the test's clock here, has not
// put them in place), the sounding preset plays on meanwhile, and the load
// is announced once, when the new preset is current; then it plays.
TEST_F(ThreadsEngineStateLoads, ASamplerStateLoadLeavesItsSamplesToTheLoadingThreadWhileTheOldPresetPlaysOn) {
    const std::string keys = stateOf("Sampled Keys.vykp");
    AEffect* e = create();
    start(e);
    EngineVst* engine = engineOf(e);
    requestPreset(engine, "Poly Pad.vykp");
    std::unique_ptr<LoadAnnouncements> announced;
    Vyk::VykInstrument* pad = nullptr;
    {
        VSTGUI::UIContext::Guard ui;
        announced = std::make_unique<LoadAnnouncements>(engine);
        pad = engine->getCurrentInstrument();
    }
    noteOn(e, 60);
    render(e, 20, 256);
    HeldSampleLoader held;
    setChunk(e, keys);
    {
        VSTGUI::UIContext::Guard ui;
        EXPECT_TRUE(engine->isLoadWaitingForContent());
        EXPECT_EQ(engine->getCurrentInstrument(), pad);
        EXPECT_TRUE(announced->currentWhenHeard.empty());
    }
    const auto meanwhile = render(e, 40, 256);
    EXPECT_GT(rms(meanwhile[0], 0, meanwhile[0].size()), 0.001) << "the pad's note plays on";
    {
        VSTGUI::UIContext::Guard ui;
        EXPECT_EQ(engine->getCurrentInstrument(), pad);
        held.release();
        engine->finishLoadWaitingForContent();
        EXPECT_FALSE(engine->isLoadWaitingForContent());
        Vyk::VykInstrument* keysInstrument = engine->getCurrentInstrument();
        EXPECT_NE(keysInstrument, pad);
        ASSERT_EQ(announced->currentWhenHeard.size(), 1u);
        EXPECT_EQ(announced->currentWhenHeard[0], keysInstrument);
        EXPECT_EQ(keysInstrument->getProgramName(), "Sampled Keys");
    }
    clock.advance(100);  // the loading thread's notice finds nothing left to do
    noteOff(e, 60);
    render(e, 200, 256);
    noteOn(e, 60);
    const auto keysPlayed = render(e, 40, 256);
    EXPECT_GT(rms(keysPlayed[0], 0, keysPlayed[0].size()), 0.001) << "the new preset plays";
    {
        VSTGUI::UIContext::Guard ui;
        EXPECT_EQ(announced->currentWhenHeard.size(), 1u);
        announced.reset();
    }
    close(e);
}

// The first sampler preset of a process, set by a host: the process-wide
// pools of sample players and data sources are made by the samplers'
// loading thread, not in the host's call (held here, the loading thread
// has made none when the call returns), and hold what the preset's notes
// may take once it is in place.
TEST_F(ThreadsEngineStateLoads, TheFirstSamplerLoadOfAProcessMakesItsSamplePlayersOnTheLoadingThread) {
    for (const char* preset : {"Drum Kit.vykp", "Sampled Keys.vykp"}) {
        SCOPED_TRACE(preset);
        const std::string state = stateOf(preset);  // its instance gone, the pools went with it
        ASSERT_EQ(*Vyk::SamplerVoicePool::getInstancePtr(true), nullptr);
        AEffect* e = create();
        start(e);
        EngineVst* engine = engineOf(e);
        requestPreset(engine, "Poly Pad.vykp");
        HeldSampleLoader held;
        setChunk(e, state);
        Vyk::SamplerVoicePool* players = *Vyk::SamplerVoicePool::getInstancePtr(true);
        Vyk::RawDataSourcePool* sources = *Vyk::RawDataSourcePool::getInstancePtr(true);
        ASSERT_NE(players, nullptr);
        ASSERT_NE(sources, nullptr);
        EXPECT_EQ(players->made(), 0u) << "sample players made in the host's call";
        EXPECT_EQ(sources->made(), 0u) << "data sources made in the host's call";
        held.release();
        {
            VSTGUI::UIContext::Guard ui;
            engine->finishLoadWaitingForContent();
        }
        EXPECT_GE(players->made(), Vyk::SamplerVoicePool::kInitialPlayers);
        EXPECT_GE(players->made(), players->demand() + Vyk::SamplerVoicePool::kLowMark);
        EXPECT_GE(sources->made(), sources->demand() + Vyk::RawDataSourcePool::kLowMark);
        EXPECT_GT(players->demand(), 0u);
        close(e);
    }
}

namespace {

// The delays' lines' loading thread held (it begins no load), as a busy
// machine would hold it; resumed by release() (before a load is waited
// for) and whatever the test's end.
struct HeldLineLoader {
    HeldLineLoader() { Vyk::DelayLinesLoader::instance().pause(true); }
    ~HeldLineLoader() { release(); }
    void release() {
        if (Vyk::DelayLinesLoader* loader = *Vyk::DelayLinesLoader::getInstancePtr(true)) loader->pause(false);
    }
};

// The lines of one voice of a delay module: the shorter of its two, what
// the module sizes them for, and whether lines handed to it wait to be
// taken at its next start or block.
struct VoiceLines {
    std::int32_t samples;
    std::int32_t wanted;
    bool waiting;
};

// Every voice of every delay module of `instrument`. While nothing renders it.
template <class Delay>
void addDelayVoiceLines(Delay* delay, std::int32_t wanted, std::vector<VoiceLines>& lines) {
    Corvane::IVoiceManager* manager = delay->getVoiceManager();
    for (size_t i = 0; manager && i < manager->getCapacity(); ++i) {
        auto* voice = static_cast<typename Delay::Voice*>(manager->getPoolVoice(i));
        lines.push_back({std::min(voice->getLeftLine().capacity, voice->getRightLine().capacity), wanted,
                         voice->hasPreparedLines()});
    }
}

std::vector<VoiceLines> delayVoiceLines(Vyk::VykInstrument* instrument) {
    std::vector<VoiceLines> lines;
    if (!instrument) return lines;
    for (const auto& entry : instrument->getPluginsRegistry()->map()) {
        if (auto* delay = dynamic_cast<Vyk::VykDelay*>(entry.second))
            addDelayVoiceLines(delay, delay->getMaxDelaySamples(), lines);
        else if (auto* modulated = dynamic_cast<Vyk::VykModulatedDelay*>(entry.second))
            addDelayVoiceLines(modulated, modulated->getLineSamples(), lines);
    }
    return lines;
}

// The content's presets that hold a delay module, by their source files.
std::vector<std::string> delayPresets() {
    std::vector<std::string> found;
    const std::string folder = TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".vykp") continue;
        std::FILE* f = std::fopen(entry.path().c_str(), "rb");
        if (!f) continue;
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
        if (text.find("\"@Delay\"") != std::string::npos || text.find("\"@ModDelay\"") != std::string::npos)
            found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

// A host sets the state of a preset with delays: the host's call makes none
// of their voices' lines (their loading thread, held here, has made none
// when it returns: every voice of the preset being loaded holds a line of
// one sample), and the load waits for them. Once made, the preset plays,
// and every voice holds lines of the size its module asks for (taken at its
// first block or start, or waiting to be). The same state set again while
// the preset plays (a reload) makes none in the call either, and the preset
// that plays keeps its own meanwhile.
TEST_F(ThreadsEngineStateLoads, ADelayPresetsLinesAreMadeOnTheirLoadingThreadNotInTheHostsCall) {
    const std::vector<std::string> presets = delayPresets();
    ASSERT_FALSE(presets.empty());
    const std::vector<Midi> chord = {{0x90, 57, 100, 0}, {0x90, 61, 100, 0}, {0x90, 64, 100, 0}};
    for (const std::string& preset : presets) {
        SCOPED_TRACE(preset);
        const std::string state = stateOf(preset);
        AEffect* e = create();
        start(e);
        EngineVst* engine = engineOf(e);
        requestPreset(engine, "Poly Pad.vykp");
        render(e, 4, 256, nullptr, chord);
        for (const char* load : {"set while Poly Pad plays", "set again while it plays"}) {
            SCOPED_TRACE(load);
            HeldLineLoader held;
            setChunk(e, state);
            {
                VSTGUI::UIContext::Guard ui;
                EXPECT_TRUE(engine->isLoadWaitingForContent());
                Vyk::VykInstrument* loading = engine->getInstrument();
                ASSERT_NE(loading, engine->getCurrentInstrument());
                const std::vector<VoiceLines> made = delayVoiceLines(loading);
                ASSERT_FALSE(made.empty());
                for (const VoiceLines& lines : made) EXPECT_EQ(lines.samples, 1) << "lines made in the host's call";
                for (const VoiceLines& lines : delayVoiceLines(engine->getCurrentInstrument()))
                    EXPECT_TRUE(lines.samples >= lines.wanted || lines.waiting) << "the preset that plays keeps its lines";
                held.release();
                engine->finishLoadWaitingForContent();
                EXPECT_FALSE(engine->isLoadWaitingForContent());
                EXPECT_EQ(engine->getCurrentInstrument(), loading);
            }
            render(e, 4, 256, nullptr, chord);
            VSTGUI::UIContext::Guard ui;
            for (const VoiceLines& lines : delayVoiceLines(engine->getCurrentInstrument())) {
                EXPECT_GT(lines.wanted, 1);
                EXPECT_TRUE(lines.samples >= lines.wanted || lines.waiting) << lines.samples << " of " << lines.wanted;
            }
        }
        close(e);
    }
}

// Where a delay preset's lines were made changes nothing in what it plays:
// its state set by a host while blocks come in real time (the lines made on
// their loading thread, the load waiting for them before the next block)
// plays, sample for sample, what it plays when set during an offline render
// (the lines made in the host's call). Set while Poly Pad holds a chord,
// then set again while it holds one itself.
TEST_F(ThreadsEngineStateLoads, ADelayPresetPlaysTheSameWhereverItsLinesWereMade) {
    const std::vector<std::string> presets = delayPresets();
    ASSERT_FALSE(presets.empty());
    for (const std::string& preset : presets) {
        SCOPED_TRACE(preset);
        const std::string state = stateOf(preset);
        auto play = [&](bool offlineLoads) {
            std::vector<float> out;
            auto keep = [&out](const std::vector<std::vector<float>>& blocks) {
                for (size_t i = 0; i < blocks[0].size(); ++i) {
                    out.push_back(blocks[0][i]);
                    out.push_back(blocks[1][i]);
                }
            };
            host.processLevel = 0;
            AEffect* e = create();
            start(e);
            EngineVst* engine = engineOf(e);
            requestPreset(engine, "Poly Pad.vykp");
            keep(render(e, 8, 256, nullptr, {{0x90, 57, 100, 0}, {0x90, 61, 100, 0}, {0x90, 64, 100, 0}}));
            const std::vector<std::vector<Midi>> afterLoads = {
                {{0x80, 57, 0, 0}, {0x80, 61, 0, 0}, {0x80, 64, 0, 0}, {0x90, 62, 110, 64}, {0x90, 69, 90, 64}},
                {{0x80, 62, 0, 0}, {0x80, 69, 0, 0}, {0x90, 50, 100, 128}}};
            for (const std::vector<Midi>& midi : afterLoads) {
                // The block before the load says how it loads.
                host.processLevel = offlineLoads ? kVstProcessLevelOffline : 0;
                keep(render(e, 1, 256));
                // In real time the lines wait for their loading thread
                // (held until the call returned, so that they are awaited
                // whatever the scheduler does).
                HeldLineLoader held;
                setChunk(e, state);
                {
                    VSTGUI::UIContext::Guard ui;
                    EXPECT_EQ(engine->isLoadWaitingForContent(), !offlineLoads);
                    held.release();
                    engine->finishLoadWaitingForContent();
                }
                host.processLevel = kVstProcessLevelOffline;
                keep(render(e, 100, 256, nullptr, midi));
            }
            close(e);
            host.processLevel = 0;
            return out;
        };
        const std::vector<float> inRealTime = play(false);
        const std::vector<float> offline = play(true);
        ASSERT_EQ(inRealTime.size(), offline.size());
        size_t differing = 0, first = inRealTime.size();
        double energy = 0.0;
        for (size_t i = 0; i < offline.size(); ++i) {
            energy += double(offline[i]) * offline[i];
            if (inRealTime[i] != offline[i] && differing++ == 0) first = i;
        }
        EXPECT_GT(energy, 1.0);
        EXPECT_EQ(differing, 0u) << "first at sample " << first / 2;
    }
}

namespace {

// Whether `instrument` sounds the held note `key`: a layer voice of the key
// is held, and where the layer plays a sampler, the sampler's voice of the
// key has sample players. Audio thread (or while nothing renders).
bool soundsHeldKey(Vyk::VykInstrument* instrument, unsigned char key) {
    if (!instrument) return false;
    bool sounds = false;
    instrument->getLayers().applyToAllPlugins([&](Vyk::VykLayer* layer) {
        bool sampler = false, samplerSounds = false;
        layer->getOscillators().applyToAllPlugins([&](Vyk::VykOsc* osc) {
            auto* engine = dynamic_cast<Vyk::Sampler::Engine*>(osc);
            Corvane::IVoiceManager* manager = engine ? engine->getVoiceManager() : nullptr;
            if (!manager) return;
            sampler = true;
            for (int i = 0; i < manager->getNumPlayingVoices(); ++i) {
                auto* voice = static_cast<Vyk::Sampler::Voice*>(manager->getPlayingVoice(size_t(i)));
                if (voice->note == key && voice->noteIsOn && !voice->players().empty()) samplerSounds = true;
            }
        });
        Corvane::IVoiceManager* voices = layer->getVoiceManager();
        bool held = false;
        for (int i = 0; voices && i < voices->getNumPlayingVoices(); ++i) {
            const Corvane::IVoice* voice = voices->getPlayingVoice(size_t(i));
            if (voice->note == key && voice->noteIsOn) held = true;
        }
        if (sampler ? samplerSounds : held) sounds = true;
    });
    return sounds;
}

}  // namespace

// A host sets the state of a preset with samples or impulses from a thread
// of its own while its audio thread renders blocks of 10 ms in real time,
// a key struck at the start of every block and let go two blocks later,
// while the new preset's content is read on the loading threads (the run
// loop, which moves only with the test's clock, has not put it in place),
// and from the swap on; with some presets the keys are struck during the
// host's call too. Every key sounds in the block it is struck in, on the
// preset that plays (the old one until the swap, the new one after), and
// no block is silent from the first key on. Where no key is struck before
// the call returns, the instrument that plays was settled and silent when
// the state came, as after a pause in playing. A walk of the content's
// presets: each one's state set while Poly Pad plays, and set again while
// it plays itself.
TEST_F(ThreadsEngineStateLoads, EveryNoteStruckThroughARealTimeLoadSoundsInItsOwnBlock) {
    struct Case {
        std::string playing;
        std::string loaded;
        bool strikeDuringCall;
    };
    const std::string pad = "Poly Pad.vykp";
    std::vector<Case> cases = {{pad, "Drum Kit.vykp", true}, {"Small Room Pad.vykp", "Long Hall Pad.vykp", true}};
    std::vector<std::string> presets;
    // (The instance reads them packed; the walk lists the source folder.)
    const std::string folder = TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets";
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".vykp") presets.push_back(entry.path().filename().string());
    std::sort(presets.begin(), presets.end());
    ASSERT_GE(presets.size(), 5u);
    for (const std::string& preset : presets) {
        cases.push_back({pad, preset, false});
        if (preset != pad) cases.push_back({preset, preset, false});
    }
    constexpr int kBlock = 480;  // 10 ms at 48 kHz
    constexpr int kWhileWaiting = 8, kAfterSwap = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.playing + " playing, the state of " + c.loaded + " set" +
                     (c.strikeDuringCall ? ", keys struck during the call" : ""));
        const std::string state = stateOf(c.loaded);
        AEffect* e = create();
        start(e);
        EngineVst* engine = engineOf(e);
        requestPreset(engine, c.playing);
        Vyk::VykInstrument* old = engine->getCurrentInstrument();
        // Settled: the instrument plays nothing.
        render(e, 100, kBlock);
        ASSERT_TRUE(old->isSilent());

        enum Phase { kUntilTheCallReturned, kWhileTheContentLoads, kAfterTheSwap };
        struct Block {
            Phase phase;
            int key;  // -1: none struck
            bool sounded;
            float peak;
        };
        std::vector<Block> blocks;
        std::atomic<bool> callReturned{false};
        TestSupport::Gate firstBlock, reachedSwap, swapDone;
        std::thread audio([&] {
            std::vector<float> left(kBlock), right(kBlock);
            float* outputs[2] = {left.data(), right.data()};
            MidiBatch midi;
            Phase phase = kUntilTheCallReturned;
            int inPhase = 0, struck = 0;
            for (int b = 0;; ++b) {
                if (phase == kUntilTheCallReturned && callReturned.load()) phase = kWhileTheContentLoads, inPhase = 0;
                if (phase == kWhileTheContentLoads && inPhase == kWhileWaiting) {
                    reachedSwap.open();
                    swapDone.wait();
                    phase = kAfterTheSwap, inPhase = 0;
                }
                if (phase == kAfterTheSwap && inPhase == kAfterSwap) break;
                midi = MidiBatch();
                int key = -1;
                if (c.strikeDuringCall || phase != kUntilTheCallReturned) {
                    key = 38 + struck % 12;
                    midi.add(0x90, static_cast<unsigned char>(key), 100);
                    if (struck >= 2) midi.add(0x80, static_cast<unsigned char>(38 + (struck - 2) % 12), 0);
                    ++struck;
                }
                midi.send(e);
                Vyk::VykInstrument* before = engine->getCurrentInstrument();
                e->processReplacing(e, nullptr, outputs, kBlock);
                Vyk::VykInstrument* after = engine->getCurrentInstrument();
                const bool sounded =
                    key < 0 || soundsHeldKey(before, static_cast<unsigned char>(key)) ||
                    (after != before && soundsHeldKey(after, static_cast<unsigned char>(key)));
                blocks.push_back({phase, key, sounded, std::max(TestSupport::peak(left), TestSupport::peak(right))});
                ++inPhase;
                if (b == 0) firstBlock.open();
            }
        });
        firstBlock.wait();
        setChunk(e, state);  // the test's thread: a host thread, not the UI thread
        callReturned.store(true);
        reachedSwap.wait();
        {
            VSTGUI::UIContext::Guard ui;
            // (A state whose content needs no reading is in place at once.)
            if (engine->isLoadWaitingForContent()) {
                EXPECT_EQ(engine->getCurrentInstrument(), old) << "the old preset plays until the new one is in";
            }
            engine->finishLoadWaitingForContent();
            EXPECT_NE(engine->getCurrentInstrument(), old) << "the new preset plays";
        }
        swapDone.open();
        audio.join();
        const char* const phases[] = {"until the call returned", "while the content loads", "after the swap"};
        bool struckBefore = false;
        for (size_t b = 0; b < blocks.size(); ++b) {
            const Block& block = blocks[b];
            EXPECT_TRUE(block.sounded) << "block " << b << " (" << phases[block.phase] << "): key " << block.key;
            if (struckBefore) {
                EXPECT_GT(block.peak, 0.0f) << "block " << b << " (" << phases[block.phase] << ") is silent";
            }
            struckBefore = struckBefore || block.key >= 0;
        }
        close(e);
    }
}

// A new rate or block size rebuilds the instrument that plays for it, at
// once, and leaves those free in the pool alone: whatever takes one of them
// next loads a state into it. Long Hall Pad played and went back to the
// pool (the change itself lets the fading ones go): its reverbs make no
// generation in the host's call; Poly Pad plays at once at the new rate,
// and Long Hall Pad loaded again sounds with its reverb.
TEST_F(ThreadsEngineStateLoads, ANewRateOrBlockSizeRebuildsOnlyTheInstrumentThatPlays) {
    struct Change {
        const char* name;
        void (*give)(AEffect* e);
    };
    const Change changes[] = {
        {"rate 44100", [](AEffect* e) { dispatch(e, effSetSampleRate, 0, 0, nullptr, 44100.0f); }},
        {"block size 256", [](AEffect* e) { dispatch(e, effSetBlockSize, 0, 256); }}};
    auto generationsOffTheLoader = [](Vyk::VykInstrument* instrument, int& reverbs) {
        std::size_t made = 0;
        reverbs = 0;
        for (const auto& entry : instrument->getPluginsRegistry()->map())
            if (auto* reverb = dynamic_cast<Vyk::ConvolverEffect*>(entry.second)) {
                made += reverb->getGenerationsMadeOffTheLoader();
                ++reverbs;
            }
        return made;
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        AEffect* e = create();
        start(e);
        EngineVst* engine = engineOf(e);
        auto loadWhole = [&](const char* preset) {
            requestPreset(engine, preset);
            VSTGUI::UIContext::Guard ui;
            engine->finishLoadWaitingForContent();
        };
        loadWhole("Long Hall Pad.vykp");
        Vyk::VykInstrument* hall = engine->getCurrentInstrument();
        render(e, 4, 256);
        loadWhole("Poly Pad.vykp");
        render(e, 4, 256);
        ASSERT_NE(engine->getCurrentInstrument(), hall);
        int reverbs = 0;
        const std::size_t before = generationsOffTheLoader(hall, reverbs);
        ASSERT_GT(reverbs, 0);

        dispatch(e, effMainsChanged, 0, 0);
        change.give(e);
        dispatch(e, effMainsChanged, 0, 1);
        EXPECT_EQ(generationsOffTheLoader(hall, reverbs), before) << "the pool's instrument was rebuilt";
        EXPECT_TRUE(engine->getCurrentInstrument()->isReady());
        const auto poly = render(e, 20, 256, nullptr, {{0x90, 57, 100, 0}});
        EXPECT_GT(rms(poly[0], 0, poly[0].size()), 0.001) << "Poly Pad plays at once";

        render(e, 4, 256, nullptr, {{0xB0, 123, 0, 0}});
        loadWhole("Long Hall Pad.vykp");
        const auto played = render(e, 60, 256, nullptr, {{0x90, 57, 100, 0}});
        EXPECT_GT(rms(played[0], 0, played[0].size()), 0.001) << "Long Hall Pad loaded again sounds";
        close(e);
    }
}
