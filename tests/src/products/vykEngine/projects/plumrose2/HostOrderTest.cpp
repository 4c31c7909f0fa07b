// The host's calls take effect in the order the host made them, whatever
// thread each came on:
// - a suspend, a change of sample rate and a change of oversampling end
//   every note of every instrument, the one that plays and those fading out
//   after a preset swap, after taking the events handed for a block that
//   never came (nothing sounds on after them);
// - a value set before a load never outlives it, whatever road the load
//   takes (a preset chosen, the host's state) and whatever thread the
//   value came from; the host's program change selects the one program and
//   changes nothing;
// - a save takes nothing the blocks need, and holds the values that wait
//   for them; a program name that changes is told to the host;
// - values set right after effOpen stay over the initial preset, whatever
//   brings it, and a state the host gives after them replaces them;
// - what a host reads answers for the latest value set at once (value,
//   display, unit) with the blocks rendering on another thread, and from
//   open on (displays and the program name are the initial preset's).
// Blocks render on an audio thread of the test's own that lives for the
// whole test, as a host's does.

#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/vstkit/Delegate.h"

#include "EngineFixture.h"
#include "PresetContent.h"
#include "support/AudioAnalysis.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace EngineProductTest;

// A namespace of its own: test files may be compiled together.
namespace HostOrderTest {

constexpr int kFrames = 512;
constexpr int kRate = 48000;

// A host's audio thread: blocks (and the events handed before them) are
// rendered on it, always the same thread.
class AudioThread {
public:
    explicit AudioThread(AEffect* e) : e(e) {}
    // Hands `midi` over and renders `blocks` blocks (none: the events wait
    // for a later block); the left channel of what was rendered.
    std::vector<float> play(int blocks, const std::vector<Midi>& midi = {}) {
        return thread.call([&] {
            MidiBatch batch;
            for (const Midi& m : midi) batch.add(m.status, m.data1, m.data2, m.frame);
            if (!midi.empty()) batch.send(e);
            std::vector<float> left(kFrames), right(kFrames), out;
            float* outputs[2] = {left.data(), right.data()};
            for (int b = 0; b < blocks; ++b) {
                e->processReplacing(e, nullptr, outputs, kFrames);
                out.insert(out.end(), left.begin(), left.end());
            }
            return out;
        });
    }
    // Runs `f` on the audio thread, between two blocks.
    void run(const std::function<void()>& f) {
        thread.call([&] {
            f();
            return 0;
        });
    }

private:
    AEffect* e;
    HostGuiThread thread;
};

std::vector<float> slice(const std::vector<float>& x, size_t from, size_t count) {
    from = std::min(from, x.size());
    return std::vector<float>(x.begin() + long(from), x.begin() + long(std::min(x.size(), from + count)));
}

class HostOrder : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        // Two presets of the content's table's modules; the first is the
        // initial preset.
        removeContentPresets();
        writeMain({{"presets/Bright.vykp", synthPreset(0.85, 0.5)}, {"presets/Dark.vykp", synthPreset(0.2, 0.25)}});
    }
    void TearDown() override {
        audio.reset();
        if (e) close(e);
        EngineTest::TearDown();
    }
    // An instance opened as hosts open it, with its audio thread.
    void open() {
        e = create();
        start(e);
        engine = engineOf(e);
        audio = std::make_unique<AudioThread>(e);
    }
    int indexOf(const char* id) { return engine->getProject()->getParameters().findParameterById(id); }
    // The value and its unit as the host reads them apart, as one text.
    std::string display(int index) {
        char text[256] = {}, unit[256] = {};
        dispatch(e, effGetParamDisplay, index, 0, text);
        dispatch(e, effGetParamLabel, index, 0, unit);
        return std::string(text) + "|" + unit;
    }
    // Who sets a value, and how.
    struct Setter {
        const char* what;
        std::function<void(int, float)> set;
    };
    Setter besideTheBlocks() {
        return {"from a host thread beside the blocks", [this](int index, float value) {
                    std::thread host([&] { e->setParameter(e, index, value); });
                    host.join();
                }};
    }
    Setter onTheUiThread() {
        return {"from the UI thread", [this](int index, float value) {
                    VSTGUI::UIContext::Guard ui;
                    e->setParameter(e, index, value);
                }};
    }
    std::string programName() {
        char name[kVstMaxProgNameLen + 1] = {};
        dispatch(e, effGetProgramNameIndexed, 0, 0, name);
        return name;
    }

    AEffect* e = nullptr;
    Vyk::EngineVst* engine = nullptr;
    std::unique_ptr<AudioThread> audio;
};

// ---- What ends every note --------------------------------------------------------------

TEST_F(HostOrder, ASuspendAChangeOfRateOrOfOversamplingLeavesNothingSounding) {
    auto suspend = [](AEffect* e, Vyk::EngineVst*) {
        dispatch(e, effMainsChanged, 0, 0);
        dispatch(e, effMainsChanged, 0, 1);
    };
    auto rate = [](AEffect* e, Vyk::EngineVst*) { dispatch(e, effSetSampleRate, 0, 0, nullptr, 44100.0f); };
    auto oversampling = [](AEffect*, Vyk::EngineVst* engine) {
        VSTGUI::UIContext::Guard ui;
        engine->scriptSetOversampling(1);
    };
    struct Case {
        const char* what;
        bool fading;    // the notes sound on an instrument swapped out
        bool pedal;     // held by the pedal too
        bool noteOffs;  // their note-offs handed over just before, no block after them
        std::function<void(AEffect*, Vyk::EngineVst*)> act;
    };
    const Case cases[] = {
        {"note-offs handed just before a suspend", false, false, true, suspend},
        {"note-offs handed just before a suspend, notes of a fading instrument", true, false, true, suspend},
        {"a suspend, the notes held", false, false, false, suspend},
        {"a suspend, the notes held by the pedal", false, true, true, suspend},
        {"a suspend, the notes held on a fading instrument", true, false, false, suspend},
        {"a change of rate, the notes held", false, false, false, rate},
        {"a change of rate, the notes held on a fading instrument", true, false, false, rate},
        {"a change of oversampling, the notes held", false, false, false, oversampling},
        {"a change of oversampling, the notes held on a fading instrument", true, false, false, oversampling},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open();
        requestPreset(engine, "Dark.vykp");
        std::vector<Midi> on{{0x90, 57, 100, 0}, {0x90, 60, 100, 0}};
        if (c.pedal) on.insert(on.begin(), {0xB0, 64, 127, 0});
        const std::vector<float> held = audio->play(40, on);
        ASSERT_GT(rms(held, held.size() - 4096, held.size()), 0.01);
        if (c.fading) {
            requestPreset(engine, "Bright.vykp");
            audio->play(4);
            ASSERT_EQ(engine->fadingPluginCount(), 1);
        }
        if (c.noteOffs) audio->play(0, {{0x80, 57, 0, 0}, {0x80, 60, 0, 0}});
        c.act(e, engine);
        const std::vector<float> after = audio->play(2 * kRate / kFrames);
        EXPECT_LT(rms(after, after.size() - kRate / 2, after.size()), 1e-5) << "nothing sounds 2 s after";
        audio.reset();
        close(e);
        e = nullptr;
    }
}

// The notes end through their own release: the suspend is heard as the
// note-offs it stands for, not as a cut.
TEST_F(HostOrder, ASuspendEndsTheNotesThroughTheirRelease) {
    open();
    requestPreset(engine, "Dark.vykp");
    audio->play(40, {{0x90, 57, 100, 0}});
    dispatch(e, effMainsChanged, 0, 0);
    dispatch(e, effMainsChanged, 0, 1);
    const std::vector<float> after = audio->play(kRate / kFrames);
    EXPECT_GT(rms(after, 0, kFrames), 0.01) << "the release sounds";
    EXPECT_LT(rms(after, after.size() - kFrames, after.size()), 1e-5);
}

// The events handed before a suspend are taken, but the notes they would
// start: a bend handed then bends the notes played after the resume.
TEST_F(HostOrder, TheEventsHandedBeforeASuspendAreTaken) {
    auto pitch = [&](bool bend) {
        open();
        requestPreset(engine, "Bright.vykp");
        audio->play(1);
        std::vector<Midi> handed{{0x90, 45, 100, 0}};
        if (bend) handed.push_back({0xE0, 0x7F, 0x7F, 0});
        audio->play(0, handed);
        dispatch(e, effMainsChanged, 0, 0);
        dispatch(e, effMainsChanged, 0, 1);
        const std::vector<float> quiet = audio->play(4);
        const std::vector<float> out = audio->play(40, {{0x90, 57, 100, 0}});
        audio.reset();
        close(e);
        e = nullptr;
        EXPECT_LT(rms(quiet, 0, quiet.size()), 1e-5) << "the note handed before the suspend never starts";
        return TestSupport::dominantFrequency(slice(out, out.size() - 8192, 8192), kRate);
    };
    const double straight = pitch(false), bent = pitch(true);
    ASSERT_GT(straight, 50.0);
    EXPECT_NEAR(bent / straight, std::pow(2.0, 2.0 / 12.0), 0.01) << "bent up two semitones";
}

// ---- A load replaces what was set before it -------------------------------------------

TEST_F(HostOrder, AValueSetBeforeALoadNeverOutlivesIt) {
    const std::vector<Setter> setters = {besideTheBlocks(), onTheUiThread(),
                                         {"from the audio thread between two blocks",
                                          [this](int index, float value) {
                                              audio->run([&] { e->setParameter(e, index, value); });
                                          }}};
    struct Load {
        const char* what;
        std::function<void()> load;
    };
    const Load loads[] = {
        {"a preset chosen", [this] { requestPreset(engine, "Bright.vykp"); }},
        {"the host's state", [this] { setChunk(e, synthPreset(0.85, 0.5)); }},
    };
    for (const Setter& setter : setters) {
        for (const Load& load : loads) {
            SCOPED_TRACE(std::string(setter.what) + ", then " + load.what);
            open();
            const int cutoff = indexOf("cutoff");
            requestPreset(engine, "Dark.vykp");
            audio->play(2);
            setter.set(cutoff, 0.01f);
            load.load();
            audio->play(2);
            EXPECT_NEAR(e->getParameter(e, cutoff), 0.85f, 1e-6f);
            auto* filter = dynamic_cast<Vyk::VykPlugin*>(engine->findInternalPlugin("filter"));
            ASSERT_NE(filter, nullptr);
            EXPECT_NEAR(filter->getParameter(5), 0.85f, 1e-6f) << "the modules hold the preset's";
            // A value set after the load stays.
            setter.set(cutoff, 0.3f);
            audio->play(2);
            EXPECT_NEAR(e->getParameter(e, cutoff), 0.3f, 1e-6f);
            audio.reset();
            close(e);
            e = nullptr;
        }
    }
}

// A state the host gives from inside a block loads at the UI timer's next
// tick, but takes its place at the call: a value set after the call (before
// the tick) stays over it.
TEST_F(HostOrder, AStateGivenFromInsideABlockTakesItsPlaceAtTheCall) {
    open();
    requestPreset(engine, "Dark.vykp");
    const int cutoff = indexOf("cutoff");
    struct Inside {
        AEffect* e;
        std::string state;
        bool onCall(void*&) {
            setChunk(e, state);
            return true;
        }
    } inside{e, synthPreset(0.85, 0.5)};
    Corvane::Delegate<Inside, void*> call(&inside, &Inside::onCall);
    {
        VSTGUI::UIContext::Guard ui;
        engine->getEvents()->fastUiToAudioCall(&call, this, nullptr);
    }
    audio->play(1);
    std::thread host([&] { e->setParameter(e, cutoff, 0.3f); });
    host.join();
    clock.advance(100);
    EXPECT_NEAR(e->getParameter(e, indexOf("filterEnvAmount")), 0.5f, 1e-6f) << "the state is in place";
    EXPECT_NEAR(e->getParameter(e, cutoff), 0.3f, 1e-6f) << "the value set after the call stays";
    audio->play(1);
    auto* filter = dynamic_cast<Vyk::VykPlugin*>(engine->findInternalPlugin("filter"));
    ASSERT_NE(filter, nullptr);
    EXPECT_NEAR(filter->getParameter(5), 0.3f, 1e-6f);
}

// ---- What is set from open on stays over the initial preset -------------------------

TEST_F(HostOrder, ValuesSetRightAfterOpenStayOverTheInitialPresetWhateverBringsIt) {
    struct Road {
        const char* what;
        std::function<void()> bring;
    };
    const Road roads[] = {
        {"the timer a second after open", [this] { clock.advance(1100); }},
        {"the tick after a first block in real time",
         [this] {
             audio->play(1);
             clock.advance(100);
         }},
        {"an offline first block",
         [this] {
             host.processLevel = kVstProcessLevelOffline;
             audio->play(1);
             host.processLevel = 0;
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        e = create();
        dispatch(e, effOpen);
        engine = engineOf(e);
        audio = std::make_unique<AudioThread>(e);
        const int cutoff = indexOf("cutoff"), release = indexOf("release"), level = indexOf("oscLevel");
        e->setParameter(e, cutoff, 0.4f);
        e->setParameter(e, release, 0.15f);
        e->setParameter(e, level, 0.3f);
        const std::vector<float> set{e->getParameter(e, cutoff), e->getParameter(e, release),
                                     e->getParameter(e, level)};
        EXPECT_NEAR(set[0], 0.4f, 1e-6f);
        dispatch(e, effSetSampleRate, 0, 0, nullptr, float(kRate));
        dispatch(e, effSetBlockSize, 0, kFrames);
        dispatch(e, effMainsChanged, 0, 1);
        road.bring();
        ASSERT_TRUE(engine->getCurrentInstrument()->isLoaded());
        ASSERT_EQ(engine->getCurrentInstrument()->getProgramName(), "Bright");
        EXPECT_EQ(
            std::vector<float>({e->getParameter(e, cutoff), e->getParameter(e, release), e->getParameter(e, level)}),
            set);
        audio->play(1);
        auto* filter = dynamic_cast<Vyk::VykPlugin*>(engine->findInternalPlugin("filter"));
        ASSERT_NE(filter, nullptr);
        EXPECT_NEAR(filter->getParameter(5), 0.4f, 1e-6f) << "the modules hold it";
        audio.reset();
        close(e);
        e = nullptr;
    }
    // A state the host gives after them is a load made after them: it
    // replaces them.
    e = create();
    dispatch(e, effOpen);
    engine = engineOf(e);
    const int cutoff = indexOf("cutoff");
    e->setParameter(e, cutoff, 0.4f);
    setChunk(e, synthPreset(0.6, 0.5));
    EXPECT_NEAR(e->getParameter(e, cutoff), 0.6f, 1e-6f);
}

// A save before the initial preset is in (a host that saves at once after
// it opened the instance and set values) hands over that preset with the
// values set since the open: a new instance given that state reads the
// preset's name and every value as the instance would once the preset is
// in, whichever thread set them.
TEST_F(HostOrder, ASaveBeforeTheInitialPresetIsInHoldsItWithTheValuesSetSinceOpen) {
    e = create();
    dispatch(e, effOpen);
    engine = engineOf(e);
    const int cutoff = indexOf("cutoff"), release = indexOf("release"), level = indexOf("oscLevel");
    onTheUiThread().set(cutoff, 0.4f);
    besideTheBlocks().set(release, 0.15f);
    besideTheBlocks().set(level, 0.3f);
    ASSERT_FALSE(engine->getCurrentInstrument()->isLoaded()) << "the initial preset is not in yet";
    const std::string saved = chunkOf(e);

    // The same acts in the order of a host that waits for the preset.
    AEffect* waited = create();
    start(waited);
    clock.advance(1100);
    ASSERT_TRUE(engineOf(waited)->getCurrentInstrument()->isLoaded());
    waited->setParameter(waited, cutoff, 0.4f);
    waited->setParameter(waited, release, 0.15f);
    waited->setParameter(waited, level, 0.3f);
    std::vector<float> expected;
    for (int i = 0; i < waited->numParams; ++i) expected.push_back(waited->getParameter(waited, i));
    close(waited);

    AEffect* restored = create();
    start(restored);
    setChunk(restored, saved);
    char name[kVstMaxProgNameLen + 1] = {};
    dispatch(restored, effGetProgramNameIndexed, 0, 0, name);
    EXPECT_EQ(std::string(name), "Bright");
    std::vector<float> values;
    for (int i = 0; i < restored->numParams; ++i) values.push_back(restored->getParameter(restored, i));
    EXPECT_EQ(values, expected);
    close(restored);
}

// ---- What a host reads ---------------------------------------------------------------

// From open on, before the initial preset has arrived, every parameter
// reads and shows what it will once the preset is in place, and the one
// program is the preset's.
TEST_F(HostOrder, FromOpenTheDisplaysAndTheProgramAreTheInitialPresets) {
    e = create();
    dispatch(e, effOpen);
    engine = engineOf(e);
    std::vector<std::string> atOpen;
    for (int i = 0; i < e->numParams; ++i) atOpen.push_back(display(i));
    EXPECT_EQ(programName(), "Bright");
    start(e);
    clock.advance(1100);
    ASSERT_TRUE(engine->getCurrentInstrument()->isLoaded());
    std::vector<std::string> loaded;
    for (int i = 0; i < e->numParams; ++i) loaded.push_back(display(i));
    EXPECT_EQ(atOpen, loaded);
    EXPECT_EQ(programName(), "Bright");
}

// While blocks render on another thread, a value set is read back and
// shown at once as it will be once the next block has taken it.
TEST_F(HostOrder, AValueSetIsReadAndShownAtOnceWhileBlocksRenderElsewhere) {
    open();
    requestPreset(engine, "Dark.vykp");
    audio->play(2);
    int checked = 0;
    for (int i = 0; i < e->numParams; ++i) {
        if (display(i) == "-|") continue;  // no target in the preset
        for (const float value : {0.2f, 0.7f}) {
            SCOPED_TRACE(std::to_string(i) + " at " + std::to_string(value));
            std::thread host([&] { e->setParameter(e, i, value); });
            host.join();
            const float read = e->getParameter(e, i);
            const std::string shown = display(i);
            audio->play(1);
            EXPECT_EQ(e->getParameter(e, i), read);
            EXPECT_EQ(display(i), shown);
            ++checked;
        }
    }
    EXPECT_GE(checked, 16);
}

// Between a resume and the host's first block any thread may start that
// block at any moment. A value set then beside the blocks takes nothing the
// block only tries (the instrument): a thread held up while it had it would
// silence the first blocks for as long as it waited. The block gives the
// value to the modules; while the host is suspended it reaches them at once.
TEST_F(HostOrder, AValueSetBetweenAResumeAndTheFirstBlockWaitsForThatBlock) {
    const std::vector<Setter> setters = {besideTheBlocks(), onTheUiThread()};
    for (const Setter& setter : setters) {
        SCOPED_TRACE(setter.what);
        open();
        requestPreset(engine, "Dark.vykp");
        audio->play(2);
        const int cutoff = indexOf("cutoff");
        auto* filter = dynamic_cast<Vyk::VykPlugin*>(engine->findInternalPlugin("filter"));
        ASSERT_NE(filter, nullptr);
        dispatch(e, effMainsChanged, 0, 0);
        setter.set(cutoff, 0.4f);
        EXPECT_NEAR(filter->getParameter(5), 0.4f, 1e-6f) << "suspended: at once";
        dispatch(e, effMainsChanged, 0, 1);
        setter.set(cutoff, 0.6f);
        EXPECT_NEAR(e->getParameter(e, cutoff), 0.6f, 1e-6f) << "read at once";
        EXPECT_NEAR(filter->getParameter(5), 0.4f, 1e-6f) << "the instrument was not taken beside the first block";
        audio->play(1);
        EXPECT_NEAR(filter->getParameter(5), 0.6f, 1e-6f) << "the first block gave it";
        audio.reset();
        close(e);
        e = nullptr;
    }
}

// A save made while the host renders in bursts (a device buffer several
// blocks long), between two of them, longer after the last block than any
// block's period: the values that wait for a block are in the state it
// hands over, and the instrument stays the blocks' (a save that took it
// then would silence the burst that comes meanwhile). The next block gives
// the value to the modules.
TEST_F(HostOrder, ASaveBetweenTwoBurstsOfBlocksHoldsTheValuesWaitingAndLeavesTheInstrumentToTheBlocks) {
    open();
    requestPreset(engine, "Dark.vykp");
    audio->play(8);
    const int cutoff = indexOf("cutoff");
    auto* filter = dynamic_cast<Vyk::VykPlugin*>(engine->findInternalPlugin("filter"));
    ASSERT_NE(filter, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    std::string saved;
    std::thread host([&] {
        e->setParameter(e, cutoff, 0.4f);
        saved = chunkOf(e);
    });
    host.join();
    EXPECT_NEAR(filter->getParameter(5), 0.2f, 1e-6f) << "the save left the instrument to the blocks";
    audio->play(8);
    EXPECT_NEAR(filter->getParameter(5), 0.4f, 1e-6f) << "the next block gave the value";

    AEffect* restored = create();
    dispatch(restored, effOpen);
    setChunk(restored, saved);
    EXPECT_NEAR(restored->getParameter(restored, cutoff), 0.4f, 1e-6f) << "the state saved holds the value";
    dispatch(restored, effClose);
}

// The host's program change selects the one program: nothing is loaded
// again, no value set since the last load is replaced, and the notes
// sounding go on.
TEST_F(HostOrder, TheHostsProgramChangeSelectsTheOneProgramAndChangesNothing) {
    open();
    requestPreset(engine, "Bright.vykp");
    const int cutoff = indexOf("cutoff");
    audio->play(20, {{0x90, 57, 100, 0}});
    e->setParameter(e, cutoff, 0.1f);
    const std::vector<float> held = audio->play(8);
    Vyk::VykInstrument* playing = engine->getCurrentInstrument();
    const int updates = host.displayUpdates.load();
    dispatch(e, effSetProgram, 0, 0);
    EXPECT_EQ(dispatch(e, effGetProgram), 0);
    EXPECT_NEAR(e->getParameter(e, cutoff), 0.1f, 1e-6f) << "the value set stays";
    EXPECT_EQ(engine->getCurrentInstrument(), playing) << "nothing was loaded again";
    EXPECT_EQ(engine->fadingPluginCount(), 0);
    EXPECT_EQ(host.displayUpdates.load(), updates + 1) << "the host reads the program again";
    const std::vector<float> after = audio->play(4);
    EXPECT_GT(rms(after, 0, kFrames), 0.5 * rms(held, held.size() - kFrames, held.size())) << "the note sounds on";
}

// A load from the editor or a script tells the host that what it shows of
// the program is out of date, once the name it reads is the new one; so
// does a script that renames the program.
TEST_F(HostOrder, AProgramNameThatChangesIsToldToTheHost) {
    open();
    requestPreset(engine, "Dark.vykp");
    std::vector<std::string> namesRead;
    host.onDisplayUpdate = [&] { namesRead.push_back(programName()); };
    requestPreset(engine, "Bright.vykp");
    evalIn(e, "plugin.programName = 'Renamed'");
    host.onDisplayUpdate = nullptr;
    EXPECT_EQ(namesRead, std::vector<std::string>({"Bright", "Renamed"}));
}

// ---- What an instrument keeps once it is free -------------------------------------------

// Every load goes into a spare while the instrument it replaces plays out.
// Once played out and back in the pool, an instrument keeps nothing of its
// last load: many loads leave only the one that plays holding modules, and
// a preset loaded into an instrument that let go sounds as it does in a
// fresh instance.
TEST_F(HostOrder, AnInstrumentBackInThePoolKeepsNothingOfItsLastLoad) {
    const std::vector<Midi> note{{0x90, 60, 100, 0}};
    auto phrase = [&] {
        std::vector<float> out = audio->play(20, note);
        audio->play(1, {{0x80, 60, 0, 0}});
        return out;
    };
    open();
    clock.advance(1100);  // the initial preset in place
    requestPreset(engine, "Bright.vykp");
    const std::vector<float> fresh = phrase();
    audio.reset();
    close(e);
    e = nullptr;

    open();
    clock.advance(1100);
    for (int i = 0; i < 12; ++i) {
        requestPreset(engine, i % 2 ? "Bright.vykp" : "Dark.vykp");
        audio->play(2, {{0x90, uint8_t(60 + i), 90, 0}});
        audio->play(1, {{0x80, uint8_t(60 + i), 0, 0}});
    }
    audio->play(400);  // every note and every replaced instrument played out
    clock.advance(1500);  // the UI timer's ticks: one instrument lets go at each
    EXPECT_EQ(engine->instrumentsHoldingContent(), 1u);
    requestPreset(engine, "Bright.vykp");
    audio->play(400);
    clock.advance(1500);
    EXPECT_EQ(engine->instrumentsHoldingContent(), 1u);
    const std::vector<float> again = phrase();
    ASSERT_EQ(again.size(), fresh.size());
    double peak = 0.0, difference = 0.0;
    for (size_t i = 0; i < fresh.size(); ++i) {
        peak = std::max(peak, double(std::fabs(fresh[i])));
        difference = std::max(difference, double(std::fabs(fresh[i] - again[i])));
    }
    EXPECT_GT(peak, 0.01);
    EXPECT_LT(difference, 1e-6) << "of a peak of " << peak;
}

}  // namespace HostOrderTest
