// Generated host schedules: after effOpen, a host's calls from several
// threads, in an order each schedule fixes (every call waits for the one
// before it, whatever thread made it): values set from one to three host
// threads and from the audio thread between its blocks, presets chosen and
// host states given (now and then one that cannot be read, or one saved
// earlier in the schedule), the host's program change, saves, notes and the
// pedal with the blocks that play them (handed over by the audio thread or
// by a host thread), all notes off and all sound off,
// suspend and resume, changes of sample rate and block size, the UI timer's
// ticks. The host's program change selects the one program and changes
// nothing else. After each schedule:
// - every parameter reads and shows at once what a serial replay of the
//   acts that count gives: the last load applied (the initial preset, at the
//   open, when there was none), then every value set after it, in order
//   (the later act wins);
// - the state saved then loads into a new instance with the same values
//   (unless it is a state that could not be read, which the host is given
//   back until what plays changes);
// - once every note has been ended (a note-off with the pedal up, all notes
//   off, all sound off or a suspend), nothing sounds after its release;
// - the audio thread never took a lock, by a call that waits, that the
//   threads beside it took while they set values, loaded, saved or ticked
//   (the host's open, before any block, and its rate, block-size, suspend
//   and resume calls are left out: a host that makes those while it
//   renders may hold blocks off).
// The seeds are printed; PLUMROSE_SCHEDULE_SEEDS ("FIRST:COUNT") runs
// others (a soak).

#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"

#include "src/products/vykEngine/effects/DelayLinesLoads.h"
#include "src/products/vykEngine/sampler/MultiSampleLoads.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"
#include "vstguicontrols/controls/customPanel/customParameterDisplayer.h"

#include "EngineFixture.h"
#include "PhraseRender.h"
#include "PresetContent.h"
#include "support/AudioAnalysis.h"
#include "support/LockRecord.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>
// After gtest: X11 defines names gtest uses.
#include "support/X11TestDisplay.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace EngineProductTest;

// A namespace of its own: test files may be compiled together.
namespace HostSchedulesTest {

// The seeds of this run: eight fixed ones (two under a sanitizer), or those
// the environment names.
std::vector<unsigned> seedsOfThisRun() {
    return seedsOfRun("PLUMROSE_SCHEDULE_SEEDS", 1, (PLUMROSE_TEST_ASAN || PLUMROSE_TEST_TSAN) ? 2 : 8);
}

constexpr int kPresets = 4;
// The longest release a schedule gives the notes (the presets' and what
// the host sets stay below it), and the rendering after the last ending.
constexpr float kMostRelease = 0.25f;
constexpr double kTailSeconds = 2.0;

std::string presetName(int k) { return "Preset " + std::to_string(k) + ".vykp"; }

// A synth preset that sets the instrument's own parameters too (level,
// pan, transpose): what it gives does not depend on the instrument of the
// pool it loads into.
std::string preset(double cutoff, double envAmount, double oscLevel, double level) {
    std::string text = synthPreset(cutoff, envAmount, oscLevel);
    const std::string uid = "\"uid\":\"Instrument\"";
    text.replace(text.find(uid), uid.size(), uid + ",\"parameters\":[" + std::to_string(level) + ",0.5,0.5,0,0,0,1]");
    return text;
}

// What the acts that count leave: the last load applied and the values set
// after it, in order.
struct Model {
    enum class Load { initial, preset, state };
    Load load = Load::initial;
    int preset = 0;
    std::string state;
    std::vector<std::pair<int, float>> setSince;
};

// What one schedule leaves to be checked.
struct Outcome {
    std::vector<float> values;
    std::vector<std::string> displays;
    std::string saved;
    std::vector<float> tail;
    double tailRate = 48000.0;
    std::vector<TestSupport::ScopedLockRecord::Lock> audioLocks;
    bool locksOverflowed = false;
    int acts = 0;
    // The schedule as it was played, one act a line (printed on a failure).
    std::string schedule;
    // The host states given that could not be read.
    std::set<std::string> refused;
};

class HostSchedules : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        removeContentPresets();
        // Presets of the content table's modules; the first is the initial
        // preset.
        Files files;
        std::mt19937 random(7);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int k = 0; k < kPresets; ++k)
            files["presets/" + presetName(k)] =
                preset(unit(random), unit(random), 0.2 + 0.6 * unit(random), unit(random));
        writeMain(files);
    }

    // The host's reads of every parameter: value, and display with unit.
    static void read(AEffect* e, std::vector<float>& values, std::vector<std::string>& displays) {
        values.clear();
        displays.clear();
        for (int i = 0; i < e->numParams; ++i) {
            values.push_back(e->getParameter(e, i));
            char text[256] = {}, unit[256] = {};
            dispatch(e, effGetParamDisplay, i, 0, text);
            dispatch(e, effGetParamLabel, i, 0, unit);
            displays.push_back(std::string(text) + "|" + unit);
        }
    }

    Outcome play(unsigned seed, Model& model);
    // A new instance given the model's acts one after the other, on this
    // thread, with no block: what it reads.
    void replay(const Model& model, std::vector<float>& values, std::vector<std::string>& displays);
};

Outcome HostSchedules::play(unsigned seed, Model& model) {
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);

    AEffect* e = create();
    Vyk::EngineVst* engine = engineOf(e);
    const int setters = 1 + pick(3);
    HostGuiThread ui, audio;
    std::vector<std::unique_ptr<HostGuiThread>> hosts;
    for (int i = 0; i < setters; ++i) hosts.push_back(std::make_unique<HostGuiThread>());

    TestSupport::LocksOfThreads others;
    std::optional<TestSupport::ScopedLockRecord> audioRecord;
    audio.call([&] {
        audioRecord.emplace();
        return 0;
    });
    Outcome outcome;
    std::string said;
    auto say = [&](const std::string& what) { said = what; };
    // Each act on its thread; the next waits for it.
    auto on = [&](HostGuiThread& thread, bool takesPart, const std::function<void()>& act) {
        outcome.schedule += (&thread == &ui ? "ui: " : &thread == &audio ? "audio: " : "host: ") + said + "\n";
        thread.call([&] {
            std::optional<TestSupport::LocksOfThreads::Participant> counted;
            if (takesPart) counted.emplace();
            act();
            return 0;
        });
        ++outcome.acts;
    };

    int releaseIndex = -1;
    const bool opened = [&] {
        // Before any block can come: the instance is built.
        say("effOpen");
        on(ui, false, [&] { dispatch(e, effOpen); });
        releaseIndex = engine->getProject()->getParameters().findParameterById("release");
        return releaseIndex >= 0;
    }();
    EXPECT_TRUE(opened);

    bool resumed = false;
    int frames = 512;
    float rate = 48000.0f;
    // The notes the model holds, and whether the pedal is down.
    std::set<int> held, sustained;
    bool pedal = false;
    std::vector<std::string> saved;
    std::vector<VstMidiEvent> handed;  // for the audio thread's next act
    // Handed over and not played by a block yet (the model's view).
    std::vector<VstMidiEvent> waiting;

    auto value = [&](int index) {
        // The release stays short, so that the notes end within the tail.
        return index == releaseIndex ? kMostRelease * unit(random) : unit(random);
    };
    auto set = [&](HostGuiThread& thread, int index, float v) {
        say("set " + std::to_string(index) + " to " + std::to_string(v));
        on(thread, true, [&] { e->setParameter(e, index, v); });
        model.setSince.emplace_back(index, v);
    };
    auto load = [&](Model::Load kind, int preset, const std::string& state) {
        model.load = kind;
        model.preset = preset;
        model.state = state;
        model.setSince.clear();
    };
    auto endAll = [&] {
        held.clear();
        sustained.clear();
    };
    // Events to hand over with the audio thread's next act.
    auto event = [&](unsigned char status, unsigned char d1, unsigned char d2) {
        VstMidiEvent m{};
        m.type = kVstMidiType;
        m.byteSize = sizeof(VstMidiEvent);
        m.deltaFrames = pick(frames);
        m.midiData[0] = static_cast<char>(status);
        m.midiData[1] = static_cast<char>(d1);
        m.midiData[2] = static_cast<char>(d2);
        handed.push_back(m);
    };
    // What the events a block plays leave sounding: the block plays them in
    // the order of their frames (brought into the block), those of equal
    // frames in the order they came.
    auto played = [&](std::vector<VstMidiEvent> events, int n) {
        for (VstMidiEvent& m : events) m.deltaFrames = std::min(m.deltaFrames, n - 1);
        std::stable_sort(events.begin(), events.end(),
                         [](const VstMidiEvent& a, const VstMidiEvent& b) { return a.deltaFrames < b.deltaFrames; });
        for (const VstMidiEvent& m : events) {
            const int status = static_cast<unsigned char>(m.midiData[0]) & 0xF0;
            const int d1 = m.midiData[1], d2 = m.midiData[2];
            if (status == 0x90 && d2 > 0) {
                held.insert(d1);
                sustained.erase(d1);
            } else if (status == 0x80 || status == 0x90) {
                if (held.erase(d1) && pedal) sustained.insert(d1);
            } else if (status == 0xB0 && d1 == 64) {
                pedal = d2 >= 64;
                if (!pedal) sustained.clear();
            } else if (status == 0xB0 && (d1 == 120 || d1 == 123)) {
                held.clear();
                sustained.clear();
            }
        }
    };
    std::vector<float> out;
    auto audioAct = [&](int blocks, const std::vector<std::pair<int, float>>& automation) {
        std::vector<VstMidiEvent> list;
        list.swap(handed);
        waiting.insert(waiting.end(), list.begin(), list.end());
        if (blocks > 0) {
            played(waiting, frames);
            waiting.clear();
        }
        const int n = frames;
        std::string eventsText;
        for (const VstMidiEvent& m : list) {
            char bytes[32];
            std::snprintf(bytes, sizeof bytes, ", %02X %d %d @%d", unsigned(static_cast<unsigned char>(m.midiData[0])),
                          int(m.midiData[1]), int(m.midiData[2]), int(m.deltaFrames));
            eventsText += bytes;
        }
        MidiBatch batch;
        for (const VstMidiEvent& m : list)
            batch.add(static_cast<unsigned char>(m.midiData[0]), static_cast<unsigned char>(m.midiData[1]),
                      static_cast<unsigned char>(m.midiData[2]), m.deltaFrames);
        // The events for the blocks are handed over by the audio thread
        // before them or, half the time, by a host thread: a host may hand
        // them from a thread that is not the one that renders.
        const bool fromHost = !list.empty() && pick(2) == 0;
        if (fromHost) {
            say("events handed" + eventsText);
            on(*hosts[0], false, [&] { batch.send(e); });
        }
        std::string text = std::to_string(blocks) + " block(s) of " + std::to_string(n);
        for (const auto& a : automation) text += ", set " + std::to_string(a.first) + " to " + std::to_string(a.second);
        say(text + eventsText);
        on(audio, false, [&, blocks, n] {
            for (const auto& a : automation) e->setParameter(e, a.first, a.second);
            if (!list.empty() && !fromHost) batch.send(e);
            std::vector<float> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
            float* outputs[2] = {left.data(), right.data()};
            for (int b = 0; b < blocks; ++b) {
                e->processReplacing(e, nullptr, outputs, n);
                out.insert(out.end(), left.begin(), left.end());
            }
        });
        for (const auto& a : automation) model.setSince.push_back(a);
    };

    const int length = 40 + pick(40);
    for (int step = 0; step < length; ++step) {
        const int kind = pick(20);
        if (kind < 6) {
            // Values from a host thread (or the UI thread).
            const bool fromUi = pick(5) == 0;
            const int count = 1 + pick(3);
            for (int c = 0; c < count; ++c) {
                const int index = pick(e->numParams);
                set(fromUi ? ui : *hosts[size_t(pick(setters))], index, value(index));
            }
        } else if (kind < 11 && resumed) {
            // The audio thread: automation, events, blocks (or none: the
            // events wait for a later block).
            std::vector<std::pair<int, float>> automation;
            if (pick(3) == 0) {
                const int index = pick(e->numParams);
                automation.emplace_back(index, value(index));
            }
            const int events = pick(4);
            for (int k = 0; k < events; ++k) {
                const int what = pick(12);
                // A note-off mostly for a key that sounds.
                std::vector<int> keys(held.begin(), held.end());
                for (const VstMidiEvent& m : waiting)
                    if ((static_cast<unsigned char>(m.midiData[0]) & 0xF0) == 0x90) keys.push_back(m.midiData[1]);
                if (what < 5)
                    event(0x90, static_cast<unsigned char>(48 + pick(25)), static_cast<unsigned char>(40 + pick(80)));
                else if (what < 8)
                    event(
                        0x80,
                        static_cast<unsigned char>(keys.empty() ? 48 + pick(25) : keys[size_t(pick(int(keys.size())))]),
                        0);
                else if (what < 10)
                    event(0xB0, 64, pick(2) ? 127 : 0);
                else
                    event(0xB0, what == 10 ? 123 : 120, 0);
            }
            audioAct(pick(4) == 0 ? 0 : 1 + pick(8), automation);
        } else if (kind == 11) {
            const int k = pick(kPresets);
            say("preset " + std::to_string(k));
            on(ui, true, [&] { requestPreset(engine, presetName(k)); });
            load(Model::Load::preset, k, std::string());
        } else if (kind == 12) {
            // A host state: new, saved earlier, or one that cannot be read.
            // Printed so that the schedule can be played again: the
            // preset's numbers, or the save's number.
            const int which = pick(6);
            std::string state;
            if (which == 0) {
                state = "{\"path\":\"@VykInstrument\",\"uid\":";
                say("a state that cannot be read");
            } else if (which == 1 && !saved.empty()) {
                const size_t k = size_t(pick(int(saved.size())));
                state = saved[k];
                say("a saved state #" + std::to_string(k));
            } else {
                const double cutoff = unit(random), envAmount = unit(random);
                const double oscLevel = 0.2 + 0.6 * unit(random), level = unit(random);
                state = preset(cutoff, envAmount, oscLevel, level);
                char numbers[160];
                std::snprintf(numbers, sizeof numbers, "a state %.17g %.17g %.17g %.17g", cutoff, envAmount, oscLevel,
                              level);
                say(numbers);
            }
            on(ui, true, [&] { setChunk(e, state); });
            // A state saved while one that could not be read stood for the
            // instance is that state again: refused again.
            if (which == 0 || outcome.refused.count(state))
                outcome.refused.insert(state);
            else
                load(Model::Load::state, 0, state);
        } else if (kind == 13) {
            // The one program is selected: nothing is loaded again.
            say("effSetProgram 0");
            on(ui, true, [&] { dispatch(e, effSetProgram, 0, 0); });
        } else if (kind == 14) {
            say("effGetChunk #" + std::to_string(saved.size()));
            on(ui, true, [&] { saved.push_back(chunkOf(e)); });
        } else if (kind == 15) {
            const int ms = pick(3) == 0 ? 1100 : 100;
            say("tick " + std::to_string(ms) + " ms");
            on(ui, true, [&] { clock.advance(ms); });
        } else if (kind == 16) {
            // Suspend, or resume; a suspend ends every note.
            say(resumed ? "suspend" : "resume");
            on(ui, false, [&] { dispatch(e, effMainsChanged, 0, resumed ? 0 : 1); });
            if (resumed) {
                endAll();
                pedal = false;
                waiting.clear();
            }
            resumed = !resumed;
        } else if (kind == 17) {
            const float rates[] = {44100.0f, 48000.0f, 96000.0f};
            const float before = rate;
            rate = rates[pick(3)];
            say("rate " + std::to_string(int(rate)));
            on(ui, false, [&] { dispatch(e, effSetSampleRate, 0, 0, nullptr, rate); });
            // The same rate again changes nothing.
            if (rate != before) {
                endAll();
                pedal = false;
                waiting.clear();
            }
        } else if (kind == 18) {
            const int sizes[] = {64, 256, 512};
            frames = sizes[pick(3)];
            say("block size " + std::to_string(frames));
            on(ui, false, [&] { dispatch(e, effSetBlockSize, 0, frames); });
        } else if (!resumed) {
            say("rate, block size, resume");
            on(ui, false, [&] {
                dispatch(e, effSetSampleRate, 0, 0, nullptr, rate);
                dispatch(e, effSetBlockSize, 0, frames);
                dispatch(e, effMainsChanged, 0, 1);
            });
            resumed = true;
        }
    }

    // What the host reads at once, before anything else runs.
    say("read every parameter");
    on(ui, true, [&] { read(e, outcome.values, outcome.displays); });
    say("effGetChunk");
    on(ui, true, [&] { outcome.saved = chunkOf(e); });

    // Every note still sounding ends, one way or another; then the tail.
    if (!resumed) {
        say("resume");
        on(ui, false, [&] { dispatch(e, effMainsChanged, 0, 1); });
        resumed = true;
    }
    // The events still waiting for a block play first.
    if (!waiting.empty()) audioAct(1, {});
    if (!held.empty() || !sustained.empty()) {
        switch (pick(4)) {
            case 0:
                for (int key : held) event(0x80, static_cast<unsigned char>(key), 0);
                if (pedal) event(0xB0, 64, 0);
                break;
            case 1: event(0xB0, 123, 0); break;
            case 2: event(0xB0, 120, 0); break;
            default:
                audioAct(0, {});
                say("suspend, resume");
                on(ui, false, [&] {
                    dispatch(e, effMainsChanged, 0, 0);
                    dispatch(e, effMainsChanged, 0, 1);
                });
                waiting.clear();
                break;
        }
        endAll();
    }
    out.clear();
    audioAct(int(kTailSeconds * rate / float(frames)), {});
    outcome.tail = out;
    outcome.tailRate = rate;

    audio.call([&] {
        outcome.audioLocks = audioRecord->locks();
        outcome.locksOverflowed = audioRecord->overflowed() || others.overflowed();
        // Only the locks that others took count.
        std::vector<TestSupport::ScopedLockRecord::Lock> shared;
        for (const auto& lock : outcome.audioLocks)
            if ((lock.blocking || lock.wait) && others.contains(lock.object)) shared.push_back(lock);
        outcome.audioLocks = shared;
        audioRecord.reset();
        return 0;
    });
    say("suspend, effClose");
    on(ui, false, [&] {
        dispatch(e, effMainsChanged, 0, 0);
        dispatch(e, effClose);
    });
    return outcome;
}

void HostSchedules::replay(const Model& model, std::vector<float>& values, std::vector<std::string>& displays) {
    AEffect* e = create();
    dispatch(e, effOpen);
    switch (model.load) {
        case Model::Load::initial: clock.advance(1100); break;
        case Model::Load::preset: requestPreset(engineOf(e), presetName(model.preset)); break;
        case Model::Load::state: setChunk(e, model.state); break;
    }
    for (const auto& s : model.setSince) e->setParameter(e, s.first, s.second);
    read(e, values, displays);
    dispatch(e, effClose);
}

TEST_F(HostSchedules, TheLaterActWinsEveryNoteEndsAndNoLoadMakesABlockWait) {
    for (const unsigned seed : seedsOfThisRun()) {
        SCOPED_TRACE("schedule seed " + std::to_string(seed));
        std::printf("schedule seed %u\n", seed);
        Model model;
        const Outcome outcome = play(seed, model);
        ASSERT_FALSE(outcome.values.empty());
        auto failures = [] {
            return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        };
        const int failuresBefore = failures();

        std::vector<float> values;
        std::vector<std::string> displays;
        replay(model, values, displays);
        EXPECT_EQ(outcome.values, values) << "the later act wins (" << outcome.acts << " acts)";
        EXPECT_EQ(outcome.displays, displays);

        // The state saved loads into a new instance with the same values;
        // a state that could not be read is handed back as it came.
        if (!outcome.refused.count(outcome.saved)) {
            AEffect* restored = create();
            dispatch(restored, effOpen);
            setChunk(restored, outcome.saved);
            std::vector<float> restoredValues;
            std::vector<std::string> restoredDisplays;
            read(restored, restoredValues, restoredDisplays);
            dispatch(restored, effClose);
            EXPECT_EQ(restoredValues, outcome.values) << "the saved state reads back";
        }

        // Nothing sounds after the release of the last note ended.
        const size_t quarter = size_t(outcome.tailRate / 4.0);
        ASSERT_GT(outcome.tail.size(), 4 * quarter);
        EXPECT_LT(rms(outcome.tail, outcome.tail.size() - quarter, outcome.tail.size()), 1e-5)
            << "a note sounds on after every note was ended";

        if (TestSupport::recordingLocks()) {
            EXPECT_FALSE(outcome.locksOverflowed);
            EXPECT_TRUE(outcome.audioLocks.empty()) << TestSupport::ScopedLockRecord::describe(outcome.audioLocks);
        }
        if (failures() != failuresBefore) std::printf("the schedule of seed %u:\n%s", seed, outcome.schedule.c_str());
    }
}

// ---- Every preset of the content, blocks on a thread of their own ---------------------
//
// The same property over the content's own presets, those whose load waits
// for its samples, impulses or delay lines included, with the blocks
// rendering on the host's audio thread by themselves, steadily or in
// bursts, while the acts run on their threads: values set from host threads
// and the UI thread, presets chosen, host states (a preset's text, a state
// saved earlier, one that cannot be read), the host's program change,
// notes, UI ticks, pauses that let the loading threads work, and suspends
// with changes of rate and block size, often inside a load's wait; and the
// editor's acts on the host's UI thread, in a window of the X server the
// window tests share: opened and closed, idled at any moment (inside a
// load's wait too), and its controls dragged as a user drags them (each
// value the drag sends the host counts as a value set then); the first
// acts may come before the initial preset is in. At every save, what
// the host reads then (values, displays, program name) and the state saved,
// loaded into a new instance (values and a probe note's level), equal a
// serial replay of the acts before it; at the end, once every load has its
// content, what plays is the last load made; and no block of a note held on
// a preset that sustains it comes out all zero (a dropout).

// A host's audio thread that renders by itself: one block at a time,
// resting a quarter of a block's period after each (steady), or kBurst
// blocks back to back, resting their whole period after them (bursts, as
// a host whose device buffer is larger than the plug-in's block). Events
// handed to it go with its next block.
class FreeBlocks {
public:
    static constexpr int kBurst = 8;
    // How long after its first block a held note is watched for dropouts.
    static constexpr double kWatchSeconds = 0.3;

    explicit FreeBlocks(AEffect* e) : e(e), thread([this] { run(); }) {}
    ~FreeBlocks() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }
    FreeBlocks(const FreeBlocks&) = delete;
    FreeBlocks& operator=(const FreeBlocks&) = delete;

    // Blocks of `frames` at `rate` from now on, steadily or in bursts.
    void play(int frames, float rate, bool inBursts) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            n = frames;
            sampleRate = rate;
            bursts = inBursts;
            playing = true;
            held.clear();
        }
        wake.notify_all();
    }
    // No block from the moment this returns (the one under way ended).
    void pause() {
        std::unique_lock<std::mutex> lock(mutex);
        playing = false;
        rendered.wait(lock, [&] { return !rendering; });
        held.clear();
    }
    void hand(const std::vector<VstMidiEvent>& events) {
        std::lock_guard<std::mutex> lock(mutex);
        handed.insert(handed.end(), events.begin(), events.end());
    }
    // The notes held so far are no longer watched (their sound may end:
    // a load, a swap).
    void forget() {
        std::lock_guard<std::mutex> lock(mutex);
        held.clear();
    }
    // Whether the notes struck from now on are watched (what plays sustains
    // them).
    void watch(bool on) { watching.store(on); }
    int dropouts() const { return dropoutCount.load(); }
    long blocks() const { return blockCount.load(); }
    // How many blocks were checked for a held note's dropout.
    long watchedBlocks() const { return watchedCount.load(); }
    std::string firstDropout() const {
        std::lock_guard<std::mutex> lock(mutex);
        return dropoutSeen;
    }

private:
    struct Held {
        long firstBlock;
        bool watched;
    };
    void run() {
        std::vector<float> left, right;
        MidiBatch batch;
        for (;;) {
            int frames = 0, count = 0;
            float rate = 48000.0f;
            std::vector<VstMidiEvent> events;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return stopping || playing; });
                if (stopping) return;
                rendering = true;
                frames = n;
                rate = sampleRate;
                count = bursts ? kBurst : 1;
                events.swap(handed);
            }
            left.assign(size_t(frames), 0.0f);
            right.assign(size_t(frames), 0.0f);
            float* outputs[2] = {left.data(), right.data()};
            for (int b = 0; b < count; ++b) {
                if (b == 0 && !events.empty()) {
                    batch = MidiBatch();
                    for (VstMidiEvent& m : events) {
                        m.deltaFrames = std::min(m.deltaFrames, frames - 1);
                        batch.add(static_cast<unsigned char>(m.midiData[0]), static_cast<unsigned char>(m.midiData[1]),
                                  static_cast<unsigned char>(m.midiData[2]), m.deltaFrames);
                    }
                    batch.send(e);
                }
                e->processReplacing(e, nullptr, outputs, frames);
                const long block = ++blockCount;
                bool silent = true;
                for (int i = 0; i < frames && silent; ++i) silent = left[size_t(i)] == 0.0f && right[size_t(i)] == 0.0f;
                std::lock_guard<std::mutex> lock(mutex);
                if (b == 0) note(events, block);
                bool watched = false;
                for (const auto& h : held) {
                    const long since = block - h.second.firstBlock;
                    if (!h.second.watched || since < 1 || double(since) * frames > kWatchSeconds * rate) continue;
                    watched = true;
                    if (silent) {
                        if (dropoutSeen.empty())
                            dropoutSeen = "key " + std::to_string(h.first) + ", block " + std::to_string(since) +
                                          " of the note (" + std::to_string(frames) + " frames" +
                                          (bursts ? ", bursts)" : ")");
                        ++dropoutCount;
                        break;
                    }
                }
                if (watched) ++watchedCount;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                rendering = false;
            }
            rendered.notify_all();
            const double period = double(frames) / double(rate) * (count > 1 ? count : 0.25);
            std::this_thread::sleep_for(std::chrono::duration<double>(period));
        }
    }
    // What the block's events start and end (the events in their order).
    void note(const std::vector<VstMidiEvent>& events, long block) {
        for (const VstMidiEvent& m : events) {
            const int status = static_cast<unsigned char>(m.midiData[0]) & 0xF0;
            const int d1 = m.midiData[1], d2 = m.midiData[2];
            if (status == 0x90 && d2 > 0)
                held[d1] = {block, watching.load()};
            else if (status == 0x80 || status == 0x90)
                held.erase(d1);
            else if (status == 0xB0 && (d1 == 120 || d1 == 123))
                held.clear();
        }
    }

    AEffect* e;
    mutable std::mutex mutex;
    std::condition_variable wake, rendered;
    bool stopping = false, playing = false, rendering = false, bursts = false;
    int n = 512;
    float sampleRate = 48000.0f;
    std::vector<VstMidiEvent> handed;
    std::map<int, Held> held;
    std::atomic<bool> watching{false};
    std::atomic<int> dropoutCount{0};
    std::atomic<long> blockCount{0};
    std::atomic<long> watchedCount{0};
    std::string dropoutSeen;
    std::thread thread;  // last: starts when the rest is ready
};

// What the acts that count leave: the last load made (the initial preset,
// a preset chosen, a host state) and the values set after it, in order;
// `sound` is the preset whose sound the load plays.
struct ContentModel {
    enum class Load { initial, preset, state };
    Load load = Load::initial;
    std::string preset;
    std::string state;
    std::string sound;
    std::vector<std::pair<int, float>> setSince;
    std::string key() const {
        std::string k = std::to_string(int(load)) + preset + "\n" + state + "\n";
        for (const auto& s : setSince) k += std::to_string(s.first) + ":" + std::to_string(s.second) + ";";
        return k;
    }
};

// What a host reads of an instance.
struct Reads {
    std::vector<float> values;
    std::vector<std::string> displays;
    std::string program;
    bool operator==(const Reads& o) const {
        return values == o.values && displays == o.displays && program == o.program;
    }
};

std::string describe(const Reads& r) {
    std::string text = "program \"" + r.program + "\"";
    for (size_t i = 0; i < r.values.size(); ++i)
        text += "; " + std::to_string(i) + ": " + std::to_string(r.values[i]) + " \"" + r.displays[i] + "\"";
    return text;
}

// One save of a schedule: the state, what was read with it, and the model
// of the acts before it.
struct Save {
    std::string state;
    Reads read;
    ContentModel model;
    std::string when;
};

class ContentSchedules : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        // The samples and impulses too: without them the sampler's and the
        // reverb's loads find nothing to wait for, and their notes nothing
        // to play.
        ASSERT_EQ(TestSupport::runProcess({TestSupport::binaryDir() + "/bin/sample-gen", mainContent()}).exitCode, 0);
        for (const auto& entry : std::filesystem::directory_iterator(mainContent() + "/presets"))
            if (entry.path().extension() == ".vykp") presets.push_back(entry.path().filename().string());
        std::sort(presets.begin(), presets.end());
        for (const std::string& name : presets) texts[name] = TestSupport::readFile(mainContent() + "/presets/" + name);
    }

    static Reads read(AEffect* e) {
        Reads r;
        for (int i = 0; i < e->numParams; ++i) {
            r.values.push_back(e->getParameter(e, i));
            char text[256] = {}, unit[256] = {};
            dispatch(e, effGetParamDisplay, i, 0, text);
            dispatch(e, effGetParamLabel, i, 0, unit);
            r.displays.push_back(std::string(text) + "|" + unit);
        }
        char name[256] = {};
        dispatch(e, effGetProgramNameIndexed, 0, 0, name);
        r.program = name;
        return r;
    }
    // The level of a probe note rendered offline (dB of its RMS over half
    // a second; -200 for silence).
    double probe(AEffect* e) {
        host.processLevel = kVstProcessLevelOffline;
        dispatch(e, effMainsChanged, 0, 1);
        const auto out = render(e, 48, 512, nullptr, {{0x90, 60, 100, 0}});
        dispatch(e, effMainsChanged, 0, 0);
        host.processLevel = 0;
        const double level = rms(out[0], 0, out[0].size());
        return level > 1e-10 ? 20.0 * std::log10(level) : -200.0;
    }
    // A new instance opened at 48 kHz with blocks of 512, given the model's
    // acts one after the other on this thread, with no block; each load's
    // content in before the next act.
    AEffect* replay(const ContentModel& model) {
        AEffect* e = create();
        dispatch(e, effOpen);
        dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        dispatch(e, effSetBlockSize, 0, 512);
        Vyk::EngineVst* engine = engineOf(e);
        switch (model.load) {
            case ContentModel::Load::initial: clock.advance(1100); break;
            case ContentModel::Load::preset: requestPreset(engine, model.preset); break;
            case ContentModel::Load::state: setChunk(e, model.state); break;
        }
        {
            VSTGUI::UIContext::Guard ui;
            engine->finishLoadWaitingForContent();
        }
        for (const auto& s : model.setSince) e->setParameter(e, s.first, s.second);
        return e;
    }
    // A new instance given the state.
    AEffect* restore(const std::string& state) {
        AEffect* e = create();
        dispatch(e, effOpen);
        dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        dispatch(e, effSetBlockSize, 0, 512);
        setChunk(e, state);
        VSTGUI::UIContext::Guard ui;
        engineOf(e)->finishLoadWaitingForContent();
        return e;
    }

    // Presets whose notes sound on for the whole watch (no sampler, which
    // may stream, and no percussion).
    static bool sustains(const std::string& preset) {
        return preset.rfind("Sampled", 0) != 0 && preset != "Drum Kit.vykp";
    }

    // The editor's side of a schedule: its window of the host's, the
    // editor's own window in it, and the time of the pointer's events.
    struct EditorActs {
        Window hostWindow = 0;
        bool open = false;
        Time time = 0;
    };
    // A control of the open editor that a drag moves (bound to a host
    // parameter, taking the mouse at its centre: not dimmed, nothing over it
    // such as an alert's banner): its parameter, its place in the editor's
    // window and the value it shows.
    struct Draggable {
        int index;
        VSTGUI::CRect place;
        float value;
    };
    // Those controls, and the editor's window. UI context.
    static std::vector<Draggable> draggableControls(AEffect* e, Window& child) {
        std::vector<Draggable> found;
        auto* editor = dynamic_cast<Vyk::EngineEditor*>(engineOf(e)->getEditor());
        VSTGUI::CFrame* frame = editor ? editor->getFrame() : nullptr;
        if (!frame || frame->getModalView() || !editor->getFrontEndEditor()) return found;
        Vyk::VykFrontEndPluginUI* front = editor->getFrontEndEditor()->getUI();
        if (!front) return found;
        child = Window(frame->getPlatformFrame()->nativeWindow());
        for (int index = 0; index < e->numParams; ++index)
            for (VSTGUI::CControl* c : front->getBoundControls(index)) {
                const VSTGUI::CRect place = c->getVisibleViewSize();
                if (!dynamic_cast<Corvane::CustomParameterDisplayer*>(c) &&
                    frame->getViewAt(place.getCenter(), true, true) == c)
                    found.push_back({index, place, c->getValue()});
            }
        return found;
    }

    std::vector<std::string> presets;
    std::map<std::string, std::string> texts;
    std::unique_ptr<TestSupport::X11TestDisplay> xDisplay;
};

TEST_F(ContentSchedules, EveryPresetEveryReadAndSaveIsTheLastLoadWithTheValuesSetSinceAndNoBlockDropsOut) {
    xDisplay = std::make_unique<TestSupport::X11TestDisplay>();
    if (!xDisplay->ready()) GTEST_SKIP() << xDisplay->whyNot();
    const unsigned count = (PLUMROSE_TEST_ASAN || PLUMROSE_TEST_TSAN) ? 2 : 16;
    long watched = 0;
    for (const unsigned seed : seedsOfRun("PLUMROSE_CONTENT_SCHEDULE_SEEDS", 1, count)) {
        SCOPED_TRACE("content schedule seed " + std::to_string(seed));
        std::printf("content schedule seed %u\n", seed);
        auto failures = [] {
            return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        };
        const int failuresBefore = failures();
        std::mt19937 random(seed);
        auto pick = [&](int n) { return int(random() % unsigned(n)); };
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        // Values that leave every preset audible.
        auto value = [&] { return 0.1f + 0.9f * unit(random); };

        AEffect* e = create();
        Vyk::EngineVst* engine = engineOf(e);
        const bool bursts = pick(2) == 0;
        HostGuiThread ui;
        std::vector<std::unique_ptr<HostGuiThread>> hosts;
        for (int i = 0; i < 2; ++i) hosts.push_back(std::make_unique<HostGuiThread>());
        std::string schedule;
        int acts = 0;
        auto on = [&](HostGuiThread& thread, const std::string& what, const std::function<void()>& act) {
            schedule += (&thread == &ui ? "ui: " : "host: ") + what + "\n";
            thread.call([&] {
                act();
                return 0;
            });
            ++acts;
        };
        on(ui, "effOpen", [&] { dispatch(e, effOpen); });
        FreeBlocks blocks(e);

        ContentModel model;
        model.sound = engine->getProject()->initialPresetName();
        std::string playing = model.sound;
        std::vector<Save> saves;
        std::set<std::string> refused;
        bool resumed = false;
        int frames = 512;
        float rate = 48000.0f;
        std::set<int> keys;
        // After an act: what plays is the last load once no load waits.
        // Notes struck before anything plays (the initial preset not in
        // yet) wait for it, and are not watched; nor are those struck while
        // a load waits, since its content may arrive and swap it in under
        // them at any moment (a preset change, which ends what played).
        auto settled = [&] {
            const Vyk::VykInstrument* current = engine->getCurrentInstrument();
            const bool ready = current && current->isReady();
            const bool waiting = engine->isLoadWaitingForContent();
            if (!waiting && ready) playing = model.sound;
            blocks.watch(ready && !waiting && sustains(playing));
        };
        auto loaded = [&](ContentModel::Load kind, const std::string& preset, const std::string& state,
                          const std::string& sound) {
            model.load = kind;
            model.preset = preset;
            model.state = state;
            model.sound = sound;
            model.setSince.clear();
        };
        auto save = [&](HostGuiThread& thread) {
            Save s;
            s.model = model;
            s.when = "act " + std::to_string(acts);
            on(thread, "effGetChunk", [&] {
                s.read = read(e);
                s.state = chunkOf(e);
            });
            saves.push_back(s);
        };
        auto suspendAround = [&](const std::string& what, const std::function<void()>& change) {
            blocks.pause();
            on(ui, "suspend, " + what + ", resume", [&] {
                dispatch(e, effMainsChanged, 0, 0);
                change();
                dispatch(e, effMainsChanged, 0, 1);
            });
            keys.clear();
            blocks.play(frames, rate, bursts);
        };

        // The editor, on the host's UI thread.
        EditorActs editor;
        auto openOrClose = [&] {
            if (editor.open) {
                on(ui, "editor closed", [&] { dispatch(e, effEditClose); });
                editor.open = false;
                return;
            }
            if (!editor.hostWindow) {
                ERect* r = nullptr;
                ui.call([&] { return dispatch(e, effEditGetRect, 0, 0, &r); });
                ASSERT_NE(r, nullptr);
                editor.hostWindow =
                    xDisplay->makeWindow(0, 0, unsigned(r->right - r->left), unsigned(r->bottom - r->top));
            }
            VstIntPtr opened = 0;
            // Before the initial preset is in, the editor brings it (at its
            // place at the open, as the model has it).
            on(ui, "editor opened",
               [&] { opened = dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(editor.hostWindow)); });
            EXPECT_EQ(opened, 1) << "the editor opens";
            editor.open = opened == 1;
        };
        auto idle = [&] { on(ui, "editor idle", [&] { dispatch(e, effEditIdle); }); };
        // A drag on one of the editor's controls, sent to its window as the
        // X server would, then the pointer moved on by a pixel with no
        // button down; the act lasts until the editor has read it all (it
        // knows the pointer's last place). A control already at the end the
        // drag pushes it to sends nothing. As the values the host sets, what
        // a drag leaves keeps every preset audible: up from below the middle,
        // else down by 30 pixels at most (a fader's press takes it to the
        // middle first; 30 pixels are a third of its travel).
        auto drag = [&] {
            Window child = 0;
            const auto controls = ui.call([&] {
                VSTGUI::UIContext::Guard guard;
                // The editor's window is known to the server before events
                // name it.
                TestSupport::X11TestDisplay::syncToolkit();
                return draggableControls(e, child);
            });
            if (controls.empty() || !child) return;
            const Draggable& control = controls[size_t(pick(int(controls.size())))];
            const int index = control.index;
            const VSTGUI::CRect place = control.place;
            const int steps = 1 + pick(6), dy = (control.value < 0.5f ? -1 : 1) * (2 + pick(4));
            host.clearGestures();
            const int cx = int(place.getCenter().x), cy = int(place.getCenter().y);
            xDisplay->pointer(child, ButtonPress, cx, cy, 0, editor.time += 1000);
            for (int k = 1; k <= steps; ++k)
                xDisplay->pointer(child, MotionNotify, cx, cy + k * dy, Button1Mask, editor.time += 20);
            xDisplay->pointer(child, ButtonRelease, cx, cy + steps * dy, Button1Mask, editor.time += 20);
            const VSTGUI::CPoint last(cx + 1, cy + steps * dy);
            xDisplay->pointer(child, MotionNotify, int(last.x), int(last.y), 0, editor.time += 20);
            bool read = false;
            on(ui, "drag on the control of " + std::to_string(index) + " by " + std::to_string(steps * dy) + " px",
               [&] {
                   // A hang guard only: the server's delivery is waited for.
                   for (int i = 0; i < 5000 && !read; ++i) {
                       dispatch(e, effEditIdle);
                       VSTGUI::UIContext::Guard guard;
                       auto* gui = dynamic_cast<AEffGUIEditor*>(engineOf(e)->getEditor());
                       VSTGUI::CFrame* frame = gui ? gui->getFrame() : nullptr;
                       read = frame && frame->getCurrentMouseLocation() == last;
                       if (!read) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                   }
               });
            EXPECT_TRUE(read) << "the editor read the drag on the control of " << index;
            for (const auto& g : host.gestures())
                if (g.opcode == audioMasterAutomate) {
                    schedule +=
                        "  the host heard " + std::to_string(g.index) + " set to " + std::to_string(g.value) + "\n";
                    model.setSince.emplace_back(g.index, g.value);
                }
        };
        // Half the schedules begin with the editor open.
        if (pick(2) == 0) openOrClose();

        const int length = 30 + pick(30);
        for (int step = 0; step < length; ++step) {
            const int kind = pick(24);
            if (kind >= 20) {
                if (kind == 20 || !editor.open)
                    openOrClose();
                else if (kind == 21)
                    idle();
                else
                    drag();
            } else if (kind < 5) {
                const int n = 1 + pick(3);
                HostGuiThread& thread = pick(4) == 0 ? ui : *hosts[size_t(pick(2))];
                for (int c = 0; c < n; ++c) {
                    const int index = pick(e->numParams);
                    const float v = value();
                    on(thread, "set " + std::to_string(index) + " to " + std::to_string(v),
                       [&] { e->setParameter(e, index, v); });
                    model.setSince.emplace_back(index, v);
                }
            } else if (kind < 7) {
                save(pick(3) == 0 ? ui : *hosts[size_t(pick(2))]);
            } else if (kind < 9 && resumed) {
                std::vector<VstMidiEvent> events;
                const int n = 1 + pick(3);
                for (int k = 0; k < n; ++k) {
                    VstMidiEvent m{};
                    m.type = kVstMidiType;
                    m.byteSize = sizeof(VstMidiEvent);
                    m.deltaFrames = pick(frames);
                    if (keys.empty() || pick(3)) {
                        const int key = 48 + pick(25);
                        m.midiData[0] = char(0x90);
                        m.midiData[1] = char(key);
                        m.midiData[2] = char(40 + pick(80));
                        keys.insert(key);
                    } else {
                        const int key = *std::next(keys.begin(), pick(int(keys.size())));
                        m.midiData[0] = char(0x80);
                        m.midiData[1] = char(key);
                        keys.erase(key);
                    }
                    events.push_back(m);
                }
                schedule += "audio: " + std::to_string(n) + " note event(s)\n";
                blocks.hand(events);
            } else if (kind < 11) {
                const std::string preset = presets[size_t(pick(int(presets.size())))];
                blocks.forget();
                blocks.watch(false);
                on(ui, "preset " + preset, [&] {
                    VSTGUI::UIContext::Guard guard;
                    Vyk::PluginEvents::PresetLocation location(engine->getProject()->getMainContent(), preset);
                    engine->getPluginEvents()->loadInstrumentState.notify(nullptr, location);
                });
                loaded(ContentModel::Load::preset, preset, std::string(), preset);
            } else if (kind == 11) {
                const int which = pick(5);
                std::string state, sound;
                if (which == 0) {
                    state = "{\"path\":\"@VykInstrument\",\"uid\":";
                } else if (which == 1 && !saves.empty()) {
                    const Save& earlier = saves[size_t(pick(int(saves.size())))];
                    state = earlier.state;
                    sound = earlier.model.sound;
                    if (refused.count(state)) state.clear();
                }
                if (state.empty()) {
                    sound = presets[size_t(pick(int(presets.size())))];
                    state = texts[sound];
                }
                blocks.forget();
                blocks.watch(false);
                on(ui, which == 0 ? "a state that cannot be read" : "a state of " + sound, [&] { setChunk(e, state); });
                if (which == 0)
                    refused.insert(state);
                else
                    loaded(ContentModel::Load::state, std::string(), state, sound);
            } else if (kind == 12) {
                // The one program selected: nothing changes.
                on(ui, "effSetProgram 0", [&] { dispatch(e, effSetProgram, 0, 0); });
            } else if (kind < 15) {
                const int ms = pick(4) == 0 ? 1100 : 100;
                if (engine->isLoadWaitingForContent()) blocks.forget();
                on(ui, "tick " + std::to_string(ms) + " ms", [&] { clock.advance(ms); });
            } else if (kind < 17) {
                const int ms = 10 + pick(90);
                schedule += "wait " + std::to_string(ms) + " ms\n";
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            } else if (!resumed) {
                on(ui, "rate, block size, resume", [&] {
                    dispatch(e, effSetSampleRate, 0, 0, nullptr, rate);
                    dispatch(e, effSetBlockSize, 0, frames);
                    dispatch(e, effMainsChanged, 0, 1);
                });
                resumed = true;
                blocks.play(frames, rate, bursts);
            } else {
                const float rates[] = {44100.0f, 48000.0f, 96000.0f};
                const int sizes[] = {64, 256, 512};
                const int what = pick(3);
                if (what != 1) rate = rates[pick(3)];
                if (what != 0) frames = sizes[pick(3)];
                suspendAround("rate " + std::to_string(int(rate)) + ", block size " + std::to_string(frames), [&] {
                    dispatch(e, effSetSampleRate, 0, 0, nullptr, rate);
                    dispatch(e, effSetBlockSize, 0, frames);
                });
            }
            settled();
            // Inside a load's wait, often a suspend with a change of format.
            if (resumed && engine->isLoadWaitingForContent() && pick(2) == 0) {
                frames = frames == 256 ? 512 : 256;
                rate = rate == 44100.0f ? 48000.0f : 44100.0f;
                suspendAround("inside a load's wait, rate " + std::to_string(int(rate)) + ", block size " +
                                  std::to_string(frames),
                              [&] {
                                  dispatch(e, effSetSampleRate, 0, 0, nullptr, rate);
                                  dispatch(e, effSetBlockSize, 0, frames);
                              });
                settled();
            }
            // Inside a load's wait, now and then the editor idles.
            if (editor.open && engine->isLoadWaitingForContent() && pick(2) == 0) {
                idle();
                settled();
            }
        }
        save(*hosts[0]);

        // Every load's content in: what plays is the last load made.
        blocks.pause();
        std::string plays;
        on(ui, "every load's content in", [&] {
            VSTGUI::UIContext::Guard guard;
            engine->finishLoadWaitingForContent();
            clock.advance(100);
            plays = engine->getCurrentInstrument() ? engine->getCurrentInstrument()->getProgramName() : "";
        });
        const int dropouts = blocks.dropouts();
        const std::string firstDropout = blocks.firstDropout();
        const long blocksRendered = blocks.blocks();
        watched += blocks.watchedBlocks();
        // A host closes the editor first, or leaves that to the instance.
        if (editor.open && pick(2) == 0) openOrClose();
        on(ui, "suspend, effClose", [&] {
            dispatch(e, effMainsChanged, 0, 0);
            dispatch(e, effClose);
        });
        if (editor.hostWindow) {
            XDestroyWindow(xDisplay->user, editor.hostWindow);
            XSync(xDisplay->user, False);
        }

        EXPECT_EQ(dropouts, 0) << "blocks of a held note came out all zero (first: " << firstDropout << ") of "
                               << blocksRendered << (bursts ? " blocks in bursts" : " steady blocks");

        // The serial replays, one per model.
        std::map<std::string, std::pair<Reads, double>> replays;
        auto replayed = [&](const ContentModel& m) -> const std::pair<Reads, double>& {
            auto found = replays.find(m.key());
            if (found != replays.end()) return found->second;
            AEffect* r = replay(m);
            const Reads reads = read(r);
            const double level = probe(r);
            dispatch(r, effClose);
            return replays[m.key()] = {reads, level};
        };
        const Reads& last = replayed(saves.back().model).first;
        EXPECT_EQ(plays, last.program) << "what plays once every load's content is in";

        for (const Save& s : saves) {
            SCOPED_TRACE("the save at " + s.when);
            const auto& expected = replayed(s.model);
            EXPECT_TRUE(s.read == expected.first)
                << "read then:\n  " << describe(s.read) << "\nthe serial replay:\n  " << describe(expected.first);
            if (refused.count(s.state)) continue;
            AEffect* r = restore(s.state);
            const Reads restored = read(r);
            const double level = probe(r);
            dispatch(r, effClose);
            EXPECT_EQ(restored.values, expected.first.values) << "the state saved, in a new instance";
            EXPECT_EQ(restored.displays, expected.first.displays);
            EXPECT_EQ(restored.program, expected.first.program);
            // Quiet probes carry more of the presets' random phases.
            EXPECT_NEAR(level, expected.second, std::max(1.5, 0.25 * (-40.0 - expected.second)))
                << "the probe note's level (dB)";
        }
        if (failures() != failuresBefore)
            std::printf("the content schedule of seed %u (%s):\n%s", seed, bursts ? "bursts" : "steady",
                        schedule.c_str());
    }
    // The dropout check had held notes to look at: the fixed schedules of
    // a plain build have some (seeds 2, 3 and 4 many); a single schedule
    // may strike every note while a load waits.
    if (!std::getenv("PLUMROSE_CONTENT_SCHEDULE_SEEDS") && count >= 4) {
        EXPECT_GT(watched, 0) << "no block of a held note was checked for a dropout";
    }
}

// The loading threads of samples and of delay lines held (they begin no
// load), as a busy machine holds them, while `held`; resumed otherwise and
// whatever the test's end.
struct HeldLoaders {
    bool held = false;
    void hold(bool on) {
        held = on;
        Vyk::MultiSampleLoader::instance().pause(on);
        Vyk::DelayLinesLoader::instance().pause(on);
    }
    ~HeldLoaders() {
        if (held) hold(false);
    }
};

// With the editor open in a window of the X server, blocks rendering on the
// host's audio thread: generated schedules of presets chosen in the editor's
// way, host states (a preset's, under its name or a session's own, or one
// saved earlier), values set by host threads, saves, ticks and the editor
// opened again, the loading threads held now and then (a load then waits
// for its samples or delay lines; a hall's impulse may still be on its way
// too). At the UI timer's tick after every load, and after every other
// tick, the editor shows the load the host reads, whether its content is in
// or not: the preset menu names the program the host reads and the PAGES
// list marks its row, every control holds the value the host reads and
// every value text says what the host shows, each dimmed where the host
// shows no value; the menu is dimmed while the load still waits, and not
// once its content is in.
TEST_F(ContentSchedules, TheEditorShowsTheLoadTheHostReadsAtTheTickAfterEveryLoad) {
    xDisplay = std::make_unique<TestSupport::X11TestDisplay>();
    if (!xDisplay->ready()) GTEST_SKIP() << xDisplay->whyNot();
    const unsigned count = (PLUMROSE_TEST_ASAN || PLUMROSE_TEST_TSAN) ? 1 : 4;
    int waitingChecks = 0, checks = 0;
    for (const unsigned seed : seedsOfRun("PLUMROSE_EDITOR_SCHEDULE_SEEDS", 1, count)) {
        SCOPED_TRACE("editor schedule seed " + std::to_string(seed));
        std::printf("editor schedule seed %u\n", seed);
        std::mt19937 random(seed);
        auto pick = [&](int n) { return int(random() % unsigned(n)); };
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);

        AEffect* e = create();
        Vyk::EngineVst* engine = engineOf(e);
        HostGuiThread ui, host;
        std::string schedule;
        auto on = [&](HostGuiThread& thread, const std::string& what, const std::function<void()>& act) {
            schedule += (&thread == &ui ? "ui: " : "host: ") + what + "\n";
            thread.call([&] {
                act();
                return 0;
            });
        };
        on(ui, "effOpen, 48000, 512, the initial preset in, resume", [&] {
            dispatch(e, effOpen);
            dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
            dispatch(e, effSetBlockSize, 0, 512);
            clock.advance(1100);
            VSTGUI::UIContext::Guard guard;
            engine->finishLoadWaitingForContent();
            dispatch(e, effMainsChanged, 0, 1);
        });
        FreeBlocks blocks(e);
        blocks.play(512, 48000.0f, pick(2) == 0);
        ERect* r = nullptr;
        ui.call([&] { return dispatch(e, effEditGetRect, 0, 0, &r); });
        ASSERT_NE(r, nullptr);
        const Window window = xDisplay->makeWindow(0, 0, unsigned(r->right - r->left), unsigned(r->bottom - r->top));
        VstIntPtr opened = 0;
        on(ui, "editor opened", [&] { opened = dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(window)); });
        ASSERT_EQ(opened, 1);

        // What the editor shows that is not what the host reads, one line
        // each; whether the load the host reads waits, and whether the menu
        // is dimmed. On the UI thread.
        struct Shown {
            std::string apart;
            bool waiting = false;
            bool dimmed = false;
        };
        auto shown = [&] {
            Shown out;
            char name[256] = {};
            dispatch(e, effGetProgramName, 0, 0, name);
            const std::string program = name;
            std::string upper = program;
            std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
            VSTGUI::UIContext::Guard guard;
            out.waiting = engine->isLoadWaitingForContent();
            auto* editor = dynamic_cast<Vyk::EngineEditor*>(engine->getEditor());
            Vyk::VykFrontEndPluginUI* front =
                editor && editor->getFrontEndEditor() ? editor->getFrontEndEditor()->getUI() : nullptr;
            if (!front) return Shown{"no editor\n"};
            const std::string menu = engine->run("window.getControls('presetMenu')[0].text", true);
            if (menu != program) out.apart += "the menu shows \"" + menu + "\", the host \"" + program + "\"\n";
            out.dimmed = engine->run("window.getControls('presetMenu')[0].alpha < 1", true) == "true";
            const std::string row = engine->run(
                "var rows = window.getControls('tabsListRow'), shown = '';"
                "for (var i = 0; i < rows.length; i++)"
                "  if (rows[i].variant === 'selected') shown = window.getControls('tabsListRowText')[i].text;"
                "shown",
                true);
            // The row's text is the name, then what it says of the edits (a
            // sound named after no preset has no row).
            const bool listed = std::find(presets.begin(), presets.end(), program + ".vykp") != presets.end();
            if (listed && row.compare(0, upper.size(), upper) != 0 ||
                (row.size() > upper.size() && row[upper.size()] != ' ' && row[upper.size()] != ':'))
                out.apart += "the list marks \"" + row + "\", the host reads \"" + program + "\"\n";
            for (int index = 0; index < e->numParams; ++index) {
                const float value = e->getParameter(e, index);
                char text[256] = {}, unit[256] = {};
                dispatch(e, effGetParamDisplay, index, 0, text);
                dispatch(e, effGetParamLabel, index, 0, unit);
                std::string display = text;
                if (unit[0] && !display.empty()) display += std::string(" ") + unit;
                for (VSTGUI::CControl* c : front->getBoundControls(index)) {
                    // Dimmed where the host shows no value (what the control
                    // acts on is not in effect), as every view of the editor.
                    if (c->getParentView() && (c->getAlphaValue() < 1.f) != (display == "-"))
                        out.apart += "parameter " + std::to_string(index) + ": a view " +
                                     (c->getAlphaValue() < 1.f ? "dimmed" : "not dimmed") + ", the host shows \"" +
                                     display + "\"\n";
                    if (auto* valueText = dynamic_cast<Corvane::CustomParameterDisplayer*>(c)) {
                        if (valueText->getText() != display)
                            out.apart += "parameter " + std::to_string(index) + ": the editor says \"" +
                                         valueText->getText() + "\", the host \"" + display + "\"\n";
                    } else if (c->getValue() != value) {
                        out.apart += "parameter " + std::to_string(index) + ": a control holds " +
                                     std::to_string(c->getValue()) + ", the host reads " + std::to_string(value) + "\n";
                    }
                }
            }
            return out;
        };
        auto tickAndCheck = [&](const std::string& after) {
            Shown now;
            on(ui, "tick 100 ms, the editor checked", [&] {
                clock.advance(100);
                now = shown();
            });
            ++checks;
            if (now.waiting) ++waitingChecks;
            EXPECT_EQ(now.apart, "") << "at the tick after " << after;
            if (now.waiting) EXPECT_TRUE(now.dimmed) << "the menu at the tick after " << after << ", the load waiting";
        };

        HeldLoaders loaders;
        std::vector<std::string> saves;
        const int length = 25 + pick(15);
        for (int step = 0; step < length; ++step) {
            const int kind = pick(13);
            if (kind < 4) {
                const std::string preset = presets[size_t(pick(int(presets.size())))];
                on(ui, "preset " + preset, [&] {
                    VSTGUI::UIContext::Guard guard;
                    Vyk::PluginEvents::PresetLocation location(engine->getProject()->getMainContent(), preset);
                    engine->getPluginEvents()->loadInstrumentState.notify(nullptr, location);
                });
                tickAndCheck("the preset " + preset);
            } else if (kind < 6) {
                std::string state, what;
                if (kind == 5 && !saves.empty()) {
                    const size_t k = size_t(pick(int(saves.size())));
                    state = saves[k];
                    what = "a saved state #" + std::to_string(k);
                } else {
                    const std::string preset = presets[size_t(pick(int(presets.size())))];
                    state = texts[preset];
                    what = "a state of " + preset;
                    if (pick(3) == 0) {
                        // A session's own name, after no preset of the list.
                        const std::string name = preset.substr(0, preset.size() - 5);
                        const std::string named = "\"programName\":\"" + name + "\"";
                        const size_t at = state.rfind(named);
                        ASSERT_NE(at, std::string::npos) << preset;
                        state.replace(at, named.size(), "\"programName\":\"My " + name + "\"");
                        what += " named \"My " + name + "\"";
                    }
                }
                on(ui, what, [&] { setChunk(e, state); });
                tickAndCheck(what);
            } else if (kind < 9) {
                const int n = 1 + pick(3);
                for (int c = 0; c < n; ++c) {
                    const int index = pick(e->numParams);
                    const float v = 0.1f + 0.9f * unit(random);
                    on(host, "set " + std::to_string(index) + " to " + std::to_string(v),
                       [&] { e->setParameter(e, index, v); });
                }
            } else if (kind == 9) {
                const bool hold = !loaders.held;
                schedule += std::string(hold ? "loading threads held\n" : "loading threads resumed\n");
                loaders.hold(hold);
            } else if (kind == 10) {
                on(ui, "effGetChunk #" + std::to_string(saves.size()), [&] { saves.push_back(chunkOf(e)); });
            } else if (kind == 11) {
                on(ui, "editor closed and opened again", [&] {
                    dispatch(e, effEditClose);
                    opened = dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(window));
                });
                ASSERT_EQ(opened, 1);
                tickAndCheck("the editor opened again");
            } else {
                tickAndCheck("a tick");
            }
        }
        // Every content in: the menu is no longer dimmed.
        if (loaders.held) loaders.hold(false);
        on(ui, "every load's content in", [&] {
            VSTGUI::UIContext::Guard guard;
            engine->finishLoadWaitingForContent();
        });
        Shown last;
        on(ui, "tick 100 ms", [&] {
            clock.advance(100);
            last = shown();
        });
        EXPECT_FALSE(last.waiting);
        EXPECT_EQ(last.apart, "") << "once every load's content is in";
        EXPECT_FALSE(last.dimmed) << "the menu once every load's content is in";

        blocks.pause();
        on(ui, "editor closed, suspend, effClose", [&] {
            dispatch(e, effEditClose);
            dispatch(e, effMainsChanged, 0, 0);
            dispatch(e, effClose);
        });
        XDestroyWindow(xDisplay->user, window);
        XSync(xDisplay->user, False);
        if (HasFailure()) std::printf("the editor schedule of seed %u:\n%s", seed, schedule.c_str());
    }
    // Loads that waited for their content were checked.
    EXPECT_GT(waitingChecks, 0) << "of " << checks << " checks";
    std::printf("%d of %d checks with a load waiting\n", waitingChecks, checks);
}

// A load that waits for its content (samples, impulses, delay lines) while
// the host changes rate and block size three times in suspends, ending on
// another rate and block size than those it was made at, put in place once
// its content is in: its first note, in real time, sounds as the same
// preset loaded at the last format, from its first milliseconds (its
// level, and its pitch where it has one).
TEST_F(ContentSchedules, ALoadThatWaitsThroughChangesOfFormatPlaysItsFirstNoteAsALoadMadeAtTheLast) {
    constexpr int kMadeFrames = 256;
    constexpr float kMadeRate = 48000.0f;
    const std::pair<float, int> formats[] = {{44100.0f, 64}, {44100.0f, 512}, {96000.0f, 128}};
    const float lastRate = formats[std::size(formats) - 1].first;
    const int lastFrames = formats[std::size(formats) - 1].second;
    ASSERT_TRUE(lastRate != kMadeRate && lastFrames != kMadeFrames);
    // A quarter of a second.
    const int blocks = int(0.25f * lastRate) / lastFrames;
    auto opened = [&](float rate, int frames) {
        AEffect* e = create();
        dispatch(e, effOpen);
        dispatch(e, effSetSampleRate, 0, 0, nullptr, rate);
        dispatch(e, effSetBlockSize, 0, frames);
        return e;
    };
    // The kit's snare (its key 60 plays nothing), the others' middle C.
    auto firstNote = [&](AEffect* e, const std::string& preset) {
        dispatch(e, effMainsChanged, 0, 1);
        const unsigned char key = preset == "Drum Kit.vykp" ? 40 : 60;
        return render(e, blocks, lastFrames, nullptr, {{0x90, key, 100, 0}});
    };
    int waited = 0;
    for (const std::string& preset : presets) {
        SCOPED_TRACE(preset);
        AEffect* reference = opened(lastRate, lastFrames);
        requestPreset(engineOf(reference), preset);
        const auto expected = firstNote(reference, preset);
        dispatch(reference, effClose);

        AEffect* e = opened(kMadeRate, kMadeFrames);
        Vyk::EngineVst* engine = engineOf(e);
        requestPreset(engine, "Poly Pad.vykp");
        dispatch(e, effMainsChanged, 0, 1);
        render(e, 4, kMadeFrames);
        {
            VSTGUI::UIContext::Guard ui;
            Vyk::PluginEvents::PresetLocation location(engine->getProject()->getMainContent(), preset);
            engine->getPluginEvents()->loadInstrumentState.notify(nullptr, location);
        }
        if (engine->isLoadWaitingForContent()) ++waited;
        for (const auto& [rate, frames] : formats) {
            dispatch(e, effMainsChanged, 0, 0);
            dispatch(e, effSetSampleRate, 0, 0, nullptr, rate);
            dispatch(e, effSetBlockSize, 0, frames);
            dispatch(e, effMainsChanged, 0, 1);
        }
        dispatch(e, effMainsChanged, 0, 0);
        {
            VSTGUI::UIContext::Guard ui;
            engine->finishLoadWaitingForContent();
        }
        ASSERT_EQ(engine->getCurrentInstrument()->getProgramName() + ".vykp", preset);
        const auto heard = firstNote(e, preset);
        dispatch(e, effClose);

        for (int c = 0; c < 2; ++c) {
            // Sound within the first 5.3 ms, the length of a block of 256
            // at 48 kHz (the presets' attacks are shorter).
            const size_t start = size_t(0.0053f * lastRate);
            EXPECT_GT(rms(heard[size_t(c)], 0, start), 1e-5) << "channel " << c << ": the first 5.3 ms are silent";
            // Random phases and pooled voices aside, the same level.
            const double want = 20.0 * std::log10(rms(expected[size_t(c)], 0, expected[size_t(c)].size()));
            ASSERT_GT(want, -60.0) << "channel " << c << ": the reference plays nothing";
            const double got = 20.0 * std::log10(rms(heard[size_t(c)], 0, heard[size_t(c)].size()) + 1e-30);
            EXPECT_NEAR(got, want, 1.0) << "channel " << c << " (dB)";
        }
        // The same pitch: a preset built for another rate plays out of tune.
        if (preset != "Drum Kit.vykp") {
            const double want = TestSupport::dominantFrequency(expected[0], lastRate);
            const double got = TestSupport::dominantFrequency(heard[0], lastRate);
            EXPECT_NEAR(got, want, want * 0.03) << "the first note's pitch (Hz)";
        }
    }
    // The loads that wait for their content were among them.
    EXPECT_GE(waited, 5);
}


// Notes handed by a host thread while blocks render on the audio thread
// (each list waits for the block under way, then plays in the next): on
// every preset, notes and the pedal come in lists from the host thread for
// a while, then every held note ends and the pedal comes up, and the last
// quarter of a twelve-second tail is silent. A thread that is not the audio
// thread knows no block's frames: its events are at offset 0, in the
// order sent.
TEST_F(ContentSchedules, NotesHandedByAHostThreadWhileBlocksRenderAllEnd) {
    constexpr int kFrames = 256;
    constexpr long kActiveBlocks = 190;  // about a second at 48 kHz
    constexpr long kTailBlocks = 2250;   // twelve seconds: the rooms and echoes die away
    std::mt19937 random(20261217u);
    for (const std::string& preset : presets) {
        SCOPED_TRACE(preset);
        AEffect* e = create();
        dispatch(e, effOpen);
        dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        dispatch(e, effSetBlockSize, 0, kFrames);
        Vyk::EngineVst* engine = engineOf(e);
        requestPreset(engine, preset);
        // Short releases, so that the notes end within the tail.
        e->setParameter(e, engine->getProject()->getParameters().findParameterById("release"), 0.1f);
        dispatch(e, effMainsChanged, 0, 1);

        std::atomic<long> rendered{0};
        std::atomic<bool> allEnded{false};
        std::vector<float> tail;
        std::thread audio([&] {
            std::vector<float> left(kFrames), right(kFrames);
            float* outputs[2] = {left.data(), right.data()};
            long endedAt = -1;
            for (;;) {
                e->processReplacing(e, nullptr, outputs, kFrames);
                const long block = ++rendered;
                if (endedAt < 0 && allEnded.load()) endedAt = block;
                if (endedAt < 0) {
                    // A quarter of a block's period between blocks, so
                    // that the lists fall between and during blocks.
                    std::this_thread::sleep_for(std::chrono::microseconds(1333));
                    continue;
                }
                for (int i = 0; i < kFrames; ++i) tail.push_back(std::fabs(left[size_t(i)]) + std::fabs(right[size_t(i)]));
                if (block - endedAt >= kTailBlocks) return;
            }
        });
        std::set<int> held;
        bool pedal = false;
        int lists = 0;
        while (rendered.load() < kActiveBlocks) {
            MidiBatch batch;
            const int n = 1 + int(random() % 4);
            for (int k = 0; k < n; ++k) {
                const int frame = 0;
                const int what = int(random() % 8);
                if (what == 0) {
                    pedal = !pedal;
                    batch.add(0xB0, 64, pedal ? 127 : 0, frame);
                } else if (what < 4 && !held.empty()) {
                    const int key = *std::next(held.begin(), long(random() % held.size()));
                    batch.add(0x80, static_cast<unsigned char>(key), 0, frame);
                    held.erase(key);
                } else {
                    const int key = 36 + int(random() % 48);
                    batch.add(0x90, static_cast<unsigned char>(key), static_cast<unsigned char>(30 + random() % 90),
                              frame);
                    held.insert(key);
                }
            }
            batch.send(e);
            ++lists;
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        }
        MidiBatch ending;
        for (int key : held) ending.add(0x80, static_cast<unsigned char>(key), 0);
        if (pedal) ending.add(0xB0, 64, 0);
        ending.send(e);
        allEnded.store(true);
        audio.join();
        dispatch(e, effMainsChanged, 0, 0);
        dispatch(e, effClose);

        ASSERT_GT(lists, 0);
        EXPECT_LT(rms(tail, tail.size() - tail.size() / 4, tail.size()), 1e-5)
            << "a note sounds on after every note ended (" << lists << " lists handed)";
    }
}

}  // namespace HostSchedulesTest
