// What hosts send, as they send it: several event lists before one block,
// lists longer than the plug-in's store, blocks larger than they announced,
// offsets outside the block, a new block size between two blocks, a render
// offline or in real time right after the instance opened (the editor
// opening on another thread meanwhile), the parameters read right after
// effOpen. Every note-off plays (nothing sounds 8 s after the last one),
// held notes keep sounding, what comes with the first block plays in it
// (offline), and a host reads from open on what the initial preset gives
// each parameter.

#include "platform/vst2/aeffeditor.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/filters/VykSvf.h"

#include "EngineFixture.h"
#include "PresetContent.h"
#include "support/AudioAnalysis.h"
#include "support/Gate.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace EngineProductTest;

// A namespace of its own: test files may be compiled together.
namespace HostCallsTest {

constexpr int kFrames = 512;  // what the test host announces

// One host audio thread's session with an instance: event lists handed
// over, blocks rendered, both channels of the output kept.
class Session {
public:
    explicit Session(AEffect* e) : e(e) {}

    // Hands one list over for the next block (kept alive until then).
    Session& send(const std::vector<Midi>& midi) {
        lists.emplace_back();
        MidiBatch& batch = lists.back();
        for (const Midi& m : midi) batch.add(m.status, m.data1, m.data2, m.frame);
        batch.send(e);
        return *this;
    }
    Session& block(int frames = kFrames) {
        std::vector<float> left(size_t(frames), -3.0f), right(size_t(frames), -3.0f);
        float* outputs[2] = {left.data(), right.data()};
        e->processReplacing(e, nullptr, outputs, frames);
        out.insert(out.end(), left.begin(), left.end());
        lists.clear();
        return *this;
    }
    Session& blocks(int count, int frames = kFrames) {
        for (int i = 0; i < count; ++i) block(frames);
        return *this;
    }
    // RMS of the output's last `frames` frames.
    double lastLevel(size_t frames) const { return rms(out, out.size() - std::min(frames, out.size()), out.size()); }

    AEffect* e;
    std::vector<float> out;
    std::deque<MidiBatch> lists;
};

// Runs `play` on a thread of its own, as a host's audio thread.
void onAudioThread(const std::function<void()>& play) {
    std::thread audio(play);
    audio.join();
}

class EngineHostCalls : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
    }
    void TearDown() override {
        if (e) close(e);
        EngineTest::TearDown();
    }
    // The main content's description names `preset` as the initial preset.
    void setInitialPreset(const std::string& preset) {
        const std::string path = mainContent() + "/pluginDescription.json";
        picojson::value description;
        ASSERT_TRUE(picojson::parse(description, TestSupport::readFile(path)).empty());
        description.get<picojson::object>()["initialPreset"] = picojson::value(preset);
        writeMain({{"pluginDescription.json", description.serialize()}});
    }
    // Every parameter as the host reads it.
    std::vector<float> readParameters() {
        std::vector<float> values;
        for (int i = 0; i < e->numParams; ++i) values.push_back(e->getParameter(e, i));
        return values;
    }
    // The initial preset, loaded a second after open, in place with its
    // content.
    void loadInitialPreset() {
        clock.advance(1000);
        VSTGUI::UIContext::Guard ui;
        engineOf(e)->finishLoadWaitingForContent();
    }
    // An instance opened as hosts open it, playing a plain synth sound.
    void openWithSynth() {
        e = create();
        start(e);
        setChunk(e, synthPreset(0.8));
        ASSERT_TRUE(engineOf(e)->getCurrentInstrument()->isLoaded());
    }

    AEffect* e = nullptr;
};

constexpr int kEightSeconds = 8 * 48000 / kFrames;

struct EventCase {
    const char* what;
    // Ends notes 60 and 64, which sound.
    std::function<void(Session&)> release;
};

// Both note-offs in one list: the first at `frame`, the second after it in
// the list, at frame 3.
std::function<void(Session&)> offsetsInOneList(int frame) {
    return [frame](Session& s) { s.send({{0x80, 60, 0, frame}, {0x80, 64, 0, 3}}).block(); };
}

TEST_F(EngineHostCalls, EveryNoteOffOfEveryShapeOfEventListIsPlayed) {
    const std::vector<EventCase> cases = {
        {"two lists before one block",
         [](Session& s) { s.send({{0x80, 60, 0, 10}}).send({{0x80, 64, 0, 20}}).block(); }},
        {"note-offs in a block four times as large as announced",
         [](Session& s) { s.send({{0x80, 60, 0, 700}, {0x80, 64, 0, 1900}}).block(4 * kFrames); }},
        {"an offset of INT32_MAX first in its list", offsetsInOneList(INT32_MAX)},
        {"an offset of INT32_MIN first in its list", offsetsInOneList(INT32_MIN)},
        {"an offset of -1 first in its list", offsetsInOneList(-1)},
        {"an offset of the block size first in its list", offsetsInOneList(kFrames)},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.what);
        openWithSynth();
        double held = 0.0, after = 1.0;
        onAudioThread([&] {
            Session s(e);
            s.send({{0x90, 60, 100, 0}, {0x90, 64, 100, 0}}).blocks(20);
            held = s.lastLevel(4 * kFrames);
            c.release(s);
            s.blocks(kEightSeconds);
            after = s.lastLevel(kFrames * 40);
        });
        EXPECT_GT(held, 0.01) << "the notes sound while held";
        EXPECT_LT(after, 1e-5) << "a note still sounds 8 s after its note-off";
        close(e);
        e = nullptr;
    }
}

// A note-off for every key of every channel, in one list.
std::vector<Midi> everyKeyOff() {
    std::vector<Midi> list;
    for (int channel = 0; channel < 16; ++channel)
        for (int key = 0; key < 128; ++key)
            list.push_back({static_cast<unsigned char>(0x80 | channel), static_cast<unsigned char>(key), 0, 0});
    return list;
}

// Lists longer than the plug-in keeps in one block, in one block: a Poly Pad
// note (held by the sustain pedal where the row says so) ends whatever else
// the list brings, be it sound-ending events beyond the store's room. Each
// list is played once as it comes, and once while a load holds the
// instrument, which keeps the block's events for the next block it renders.
TEST_F(EngineHostCalls, AListOfMoreEventsThanTheStoreHoldsStillEndsEveryNote) {
    struct Row {
        const char* what;
        bool pedal;
        std::function<std::vector<Midi>()> list;
    };
    const std::vector<Row> rows = {
        {"a note-off for every key of every channel (2,048)", false, everyKeyOff},
        {"3,000 note-offs of silent keys, the sounding note's last", false,
         [] {
             std::vector<Midi> list;
             for (int i = 0; i < 2999; ++i)
                 list.push_back(
                     {static_cast<unsigned char>(0x80 | (1 + i % 15)), static_cast<unsigned char>(i % 128), 0, 0});
             list.push_back({0x80, 60, 0, 0});
             return list;
         }},
        {"a panic with the pedal down: every key's note-off, then pedal up and all notes off on each channel (2,080)",
         true,
         [] {
             std::vector<Midi> list = everyKeyOff();
             for (int channel = 0; channel < 16; ++channel)
                 list.push_back({static_cast<unsigned char>(0xB0 | channel), 64, 0, 0});
             for (int channel = 0; channel < 16; ++channel)
                 list.push_back({static_cast<unsigned char>(0xB0 | channel), 123, 0, 0});
             return list;
         }},
    };
    for (const Row& row : rows) {
        for (const bool busy : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (busy ? ", while a load holds the instrument" : ""));
            e = create();
            start(e);
            requestPreset(engineOf(e), "Poly Pad.vykp");
            Vyk::VykInstrument* instrument = engineOf(e)->getCurrentInstrument();
            ASSERT_TRUE(instrument->isLoaded());
            double held = 0.0, after = 1.0;
            onAudioThread([&] {
                Session s(e);
                s.send({{0x90, 60, 100, 0}});
                if (row.pedal) s.send({{0xB0, 64, 127, 0}});
                s.blocks(100);
                held = s.lastLevel(4 * kFrames);
                s.send(row.list());
                if (busy) {
                    // A load's thread holds the instrument for this block.
                    TestSupport::Gate loaded;
                    std::promise<void> holding;
                    std::thread load([&] {
                        instrument->lock();
                        holding.set_value();
                        loaded.wait();
                        instrument->unlock();
                    });
                    holding.get_future().wait();
                    s.block();
                    loaded.open();
                    load.join();
                } else {
                    s.block();
                }
                s.blocks(kEightSeconds);
                after = s.lastLevel(kFrames * 40);
            });
            EXPECT_GT(held, 0.01) << "the note sounds while held";
            EXPECT_LT(after, 1e-5) << "a note still sounds 8 s after the list that ended it";
            close(e);
            e = nullptr;
        }
    }
}

// A host that announces another block size between two blocks, smaller or
// larger, while notes are held: they keep sounding at the level they had.
TEST_F(EngineHostCalls, ANewBlockSizeBetweenBlocksKeepsHeldNotes) {
    for (const int frames : {kFrames / 4, kFrames * 2}) {
        SCOPED_TRACE(frames);
        openWithSynth();
        double before = 0.0, after = 0.0;
        onAudioThread([&] {
            Session s(e);
            s.send({{0x90, 60, 100, 0}}).blocks(40);
            before = s.lastLevel(8 * kFrames);
            dispatch(e, effSetBlockSize, 0, frames);
            s.blocks(40 * kFrames / frames, frames);
            after = s.lastLevel(8 * kFrames);
        });
        EXPECT_GT(before, 0.01);
        EXPECT_GT(after, 0.8 * before) << "the held note lost its level after the new block size";
        close(e);
        e = nullptr;
    }
}

// A host rendering offline right after the state it restored was refused:
// the instrument plays what it had before the state (here the initial
// preset, as the instance had nothing else yet) from the first block on,
// and a chord sent with that first block starts in it.
TEST_F(EngineHostCalls, AnOfflineRenderRightAfterARefusedStatePlaysFromItsFirstBlock) {
    host.processLevel = kVstProcessLevelOffline;
    e = create();
    start(e);
    setChunk(e, "{\"layers\": [42]");
    ASSERT_EQ(alerts->count(), 1u) << "the refused state is told";
    Vyk::EngineVst* engine = engineOf(e);
    size_t firstSound = 0;
    onAudioThread([&] {
        Session s(e);
        s.send({{0x90, 60, 100, 0}, {0x90, 64, 100, 0}, {0x90, 67, 100, 0}}).block();
        while (firstSound < s.out.size() && s.out[firstSound] == 0.0f) ++firstSound;
    });
    EXPECT_LT(firstSound, size_t(kFrames)) << "the first block is silent";
    ASSERT_NE(engine->getCurrentInstrument(), nullptr);
    EXPECT_EQ(engine->getCurrentInstrument()->getProgramName(), "Poly Pad");
}

// A 2-pole filter whose next state read, once armed, waits at a gate: a
// load held at the moment the test chooses.
class HoldingFilter : public Vyk::Filter::VykSvf12 {
public:
    static inline const Vyk::VykPluginInfo _pluginInfo{"@TestHoldingSVF", "Holding 2-pole", "Tests", 0x1e};
    using VykSvf12::setProgramState;
    using VykSvf12::VykSvf12;
    std::string getPath() const override { return _pluginInfo.tag; }
    const Vyk::VykPluginInfo& getPluginInfo() const override { return _pluginInfo; }
    bool setProgramState(const picojson::value& state, bool wholeState) override {
        if (TestSupport::Gate* gate = armed.exchange(nullptr)) {
            held.set_value();
            gate->wait();
        }
        return VykSvf12::setProgramState(state, wholeState);
    }
    static inline std::atomic<TestSupport::Gate*> armed{nullptr};
    static inline std::promise<void> held;
};

// A host rendering offline opens the editor on its GUI thread as its audio
// thread renders the first block, with nothing loaded yet or after a
// refused state: the editor's opening loads the initial preset, and the
// block, come while that load is under way (held there), waits for it and
// starts the chord it brings.
TEST_F(EngineHostCalls, AnOfflineFirstBlockPlaysItsChordWhileTheEditorOpensOnAnotherThread) {
    std::string preset = synthPreset(0.8);
    preset.replace(preset.find("\"@SVF\""), 6, "\"@TestHoldingSVF\"");
    writeMain({{"presets/Held.vykp", preset}});
    setInitialPreset("Held.vykp");
    host.processLevel = kVstProcessLevelOffline;
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "after a refused state" : "given nothing");
        e = create();
        Vyk::PluginFactory::registerModule<Vyk::VykEffect, HoldingFilter>();
        start(e);
        if (refused) setChunk(e, "{\"layers\": [42]");
        Vyk::EngineVst* engine = engineOf(e);
        {
            VSTGUI::UIContext::Guard ui;
            AEffEditor* replaced = engine->getEditor();
            engine->setEditor(new CountingEditor(engine));
            delete replaced;
        }
        TestSupport::Gate gate;
        HoldingFilter::held = std::promise<void>();
        HoldingFilter::armed = &gate;
        std::thread gui([&] { dispatch(e, effEditOpen); });
        HoldingFilter::held.get_future().wait();
        std::atomic<bool> firstBlockDone{false};
        size_t firstSound = 0;
        std::thread audio([&] {
            Session s(e);
            s.send({{0x90, 60, 100, 0}, {0x90, 64, 100, 0}, {0x90, 67, 100, 0}}).block();
            firstBlockDone = true;
            s.blocks(3);
            while (firstSound < s.out.size() && s.out[firstSound] == 0.0f) ++firstSound;
        });
        // The load goes on once the block has rendered without it or waits
        // for the UI context, where the load is.
        while (!firstBlockDone && !VSTGUI::UIContext::othersWaiting()) std::this_thread::yield();
        gate.open();
        audio.join();
        gui.join();
        EXPECT_LT(firstSound, size_t(kFrames)) << "the chord starts in block " << firstSound / kFrames + 1;
        EXPECT_EQ(engine->getCurrentInstrument()->getProgramName(), "Held");
        dispatch(e, effEditClose);
        close(e);
        e = nullptr;
    }
}

// In real time the first block never waits for the initial preset: it is
// silent, and the preset loads at the UI timer's next tick (not a second
// after open); the chord of that first block was kept and sounds in the
// next block.
TEST_F(EngineHostCalls, InRealTimeTheFirstBlockAsksForTheInitialPresetAtTheNextTick) {
    e = create();
    start(e);
    Vyk::EngineVst* engine = engineOf(e);
    double first = 1.0;
    onAudioThread([&] {
        Session s(e);
        s.send({{0x90, 60, 100, 0}, {0x90, 64, 100, 0}}).block();
        first = s.lastLevel(kFrames);
    });
    EXPECT_EQ(first, 0.0);
    clock.advance(100);
    ASSERT_TRUE(engine->getCurrentInstrument()->isLoaded()) << "loaded at the tick after the first block";
    double next = 0.0;
    onAudioThread([&] {
        Session s(e);
        s.blocks(4);
        next = s.lastLevel(4 * kFrames);
    });
    EXPECT_GT(next, 1e-4) << "the first block's chord sounds";
}

// Hosts read every parameter right after effOpen, before any idle call or
// block, and many take what they read as the parameter's default: each
// parameter reads then what the initial preset gives it once loaded, with
// every content preset as the initial preset in turn.
TEST_F(EngineHostCalls, FromOpenOnAHostReadsWhatTheInitialPresetGivesEveryParameter) {
    // The generated samples and impulses, as the build adds them.
    const TestSupport::ProcessResult generated =
        TestSupport::runProcess({TestSupport::binaryDir() + "/bin/sample-gen", mainContent()});
    ASSERT_EQ(generated.exitCode, 0) << generated.err;
    std::vector<std::string> presets;
    for (const auto& entry : std::filesystem::directory_iterator(mainContent() + "/presets"))
        presets.push_back(entry.path().filename().string());
    std::sort(presets.begin(), presets.end());
    ASSERT_GE(presets.size(), 17u);
    for (const std::string& preset : presets) {
        SCOPED_TRACE(preset);
        setInitialPreset(preset);
        e = create();
        dispatch(e, effOpen);
        const std::vector<float> atOpen = readParameters();
        EXPECT_EQ(alerts->count(), 0u) << "reading the preset at open tells nothing: its load does";
        start(e);
        loadInitialPreset();
        ASSERT_EQ(engineOf(e)->getCurrentInstrument()->getProgramName(), preset.substr(0, preset.size() - 5));
        EXPECT_EQ(readParameters(), atOpen);
        close(e);
        e = nullptr;
    }
    EXPECT_EQ(alerts->count(), 0u) << ::testing::PrintToString(alertMessages());
}

// A host's reset of every parameter to what it read at open (Ardour's
// "reset to defaults") sounds as the initial preset does, where zeros
// silenced it.
TEST_F(EngineHostCalls, AHostsResetToTheValuesReadAtOpenSoundsAsTheInitialPreset) {
    auto play = [&](bool reset) {
        e = create();
        dispatch(e, effOpen);
        const std::vector<float> atOpen = readParameters();
        start(e);
        loadInitialPreset();
        if (reset)
            for (int i = 0; i < e->numParams; ++i) e->setParameter(e, i, atOpen[size_t(i)]);
        std::vector<float> out;
        onAudioThread([&] {
            Session s(e);
            s.send({{0x90, 48, 100, 0}, {0x90, 55, 100, 0}, {0x90, 64, 100, 0}}).blocks(200);
            out = s.out;
        });
        close(e);
        e = nullptr;
        return out;
    };
    const std::vector<float> preset = play(false);
    const std::vector<float> reset = play(true);
    const size_t from = preset.size() / 2;
    const double level = rms(preset, from, preset.size());
    ASSERT_GT(level, 0.01);
    EXPECT_NEAR(20.0 * std::log10(rms(reset, from, reset.size()) / level), 0.0, 0.1) << "dB against the preset";
    const double brightness = TestSupport::spectralCentroid(preset.data() + from, 16384, 48000.0);
    EXPECT_NEAR(TestSupport::spectralCentroid(reset.data() + from, 16384, 48000.0), brightness, 0.02 * brightness);
    // The three levels of the sound read what the preset gives them, no 0.
    e = create();
    dispatch(e, effOpen);
    const Vyk::VykProject::Parameters& table = engineOf(e)->getProject()->getParameters();
    for (const char* id : {"masterVolume", "layerLevel", "oscLevel"})
        EXPECT_GT(e->getParameter(e, table.findParameterById(id)), 0.1f) << id;
}

}  // namespace HostCallsTest
