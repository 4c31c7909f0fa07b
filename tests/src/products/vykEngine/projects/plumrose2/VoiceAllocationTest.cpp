// The audio thread of an instance playing each content preset allocates
// nothing and never blocks: in the block that starts notes (module voices,
// modulation links, sample players from their pools), in steady blocks
// (every voice's modulation applied), while the host automates every
// parameter of the content's table and in the blocks where voices end
// (links dropped, voices and players back to their pools), all the while a
// host thread saves the state every 2 ms, a script adds and removes modules
// and another host thread automates. No lock it takes by a call that waits
// is ever taken by those threads, so none of them can make a block wait,
// however their calls fall; the locks and tries it takes per block are
// printed. And the sampler
// presets allocate nothing with more notes than the pool of sample players
// holds, nor while presets are loaded.

#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/EffectsBus.h"
#include "src/products/vykEngine/EffectsBusList.h"
#include "src/products/vykEngine/EffectsStack.h"
#include "src/products/vykEngine/ModulatorsStack.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykMidiPlayersStack.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/OscsStack.h"
#include "src/products/vykEngine/sampler/SamplerEngine.h"
#include "src/products/vykEngine/sampler/SamplerVoice.h"
#include "src/products/vykEngine/sampler/sampleStreamer.h"
#include "src/vstkit/Modulation.h"

#include "EngineFixture.h"
#include "support/Process.h"
#include "PresetContent.h"
#include "support/AllocationCounter.h"
#include "support/Eventually.h"
#include "support/LockRecord.h"
#include "support/WaitCounter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

using namespace EngineProductTest;

namespace {

std::vector<std::string> contentPresetFiles() {
    std::vector<std::string> names;
    const std::string folder = TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets";
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".vykp") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

int playingVoices(Vyk::EngineVst* engine) {
    int count = 0;
    Vyk::VykInstrument* instrument = engine->getCurrentInstrument();
    if (!instrument) return -1;
    instrument->getLayers().applyToAllPlugins([&](Vyk::VykLayer* layer) {
        if (Corvane::IVoiceManager* manager = layer->getVoiceManager()) count += manager->getNumPlayingVoices();
    });
    return count;
}

class VoiceAllocation : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        // The generated samples, which the sampler presets play.
        ASSERT_EQ(TestSupport::runProcess({TestSupport::binaryDir() + "/bin/sample-gen", mainContent()}).exitCode, 0);
        e = create();
        start(e);
        engine = engineOf(e);
    }
    void TearDown() override {
        close(e);
        EngineTest::TearDown();
    }

    AEffect* e = nullptr;
    Vyk::EngineVst* engine = nullptr;
};

// The sampler voices of every layer whose key is held and that hold at
// least one sample player (audio thread, or while nothing plays).
int samplerNotesSounding(Vyk::EngineVst* engine) {
    int count = 0;
    Vyk::VykInstrument* instrument = engine->getCurrentInstrument();
    if (!instrument) return -1;
    instrument->getLayers().applyToAllPlugins([&](Vyk::VykLayer* layer) {
        layer->getOscillators().applyToAllPlugins([&](Vyk::VykOsc* osc) {
            auto* sampler = dynamic_cast<Vyk::Sampler::Engine*>(osc);
            Corvane::IVoiceManager* manager = sampler ? sampler->getVoiceManager() : nullptr;
            if (!manager) return;
            for (int i = 0; i < manager->getNumPlayingVoices(); ++i)
                if (auto* voice = static_cast<Vyk::Sampler::Voice*>(manager->getPlayingVoice(size_t(i)));
                    voice->noteIsOn && !voice->players().empty())
                    ++count;
        });
    });
    return count;
}

// MIDI messages laid out before the count starts (a host's own list).
class EventList {
public:
    void add(unsigned char status, unsigned char data1, unsigned char data2, int frame = 0) {
        VstMidiEvent m{};
        m.type = kVstMidiType;
        m.byteSize = sizeof(VstMidiEvent);
        m.deltaFrames = frame;
        m.midiData[0] = static_cast<char>(status);
        m.midiData[1] = static_cast<char>(data1);
        m.midiData[2] = static_cast<char>(data2);
        midi.push_back(m);
        storage.assign(sizeof(VstEvents) + midi.size() * sizeof(VstEvent*), 0);
        auto* events = reinterpret_cast<VstEvents*>(storage.data());
        events->numEvents = static_cast<VstInt32>(midi.size());
        for (size_t i = 0; i < midi.size(); ++i) vstEventAt(events, i) = reinterpret_cast<VstEvent*>(&midi[i]);
    }
    void send(AEffect* e) { dispatch(e, effProcessEvents, 0, 0, storage.data()); }

private:
    std::vector<VstMidiEvent> midi;
    std::vector<char> storage;
};

// What one phase on the audio thread did: its allocations, the locks it
// blocked on or could have (every lock it took by a call that waits while
// the lock is held, and every wait), and the voluntary waits it made.
struct Phase {
    std::size_t allocations = 1;
    std::vector<TestSupport::ScopedLockRecord::Lock> locks;
    bool overflowed = false;
    std::size_t waits = 1, inheritingWaits = 0;
    std::size_t blocks = 0, lockCalls = 0, tries = 0, failedTries = 0;
};

// Watches the calling thread for one phase.
class PhaseWatch {
public:
    PhaseWatch(Phase& phase, const std::size_t& blocks) : phase(phase), blocks(blocks), blocksBefore(blocks) {}
    ~PhaseWatch() {
        phase.allocations = allocations.count();
        // A reverb's tail job that its worker has under way is waited for
        // on the worker's priority-inheriting mutex, at the audio thread's
        // priority: counted apart.
        const std::size_t waited = waits.count(), inheriting = locks.waitsInInheritingLocks();
        phase.waits = waited > inheriting ? waited - inheriting : 0;
        phase.inheritingWaits = inheriting;
        phase.locks = locks.locks();
        phase.overflowed = locks.overflowed();
        phase.blocks = blocks - blocksBefore;
        phase.lockCalls = locks.count();
        phase.tries = locks.tries();
        phase.failedTries = locks.failedTries();
    }

private:
    Phase& phase;
    const std::size_t& blocks;
    const std::size_t blocksBefore;
    TestSupport::ScopedAllocationCounter allocations;
    TestSupport::ScopedWaitCounter waits;
    TestSupport::ScopedLockRecord locks;
};

// What one scenario on the audio thread did, by phase.
struct Phases {
    Phase noteOn, steady, automation, release;
    int voicesHeld = 0, voicesAfterRelease = -1;
    // Whether the threads beside worked in every phase.
    bool besideWorked = true;
};

// The threads that work beside the audio thread while it plays, as a host
// and a state's script do: a host thread that saves the state every 2 ms, a
// script (in the UI context, as scripts run) that every 5 ms adds an
// oscillator, an effect and a modulator to the first layer and removes the
// ones it added before, and a host thread that automates every parameter
// every millisecond. Each takes part in `others` for as long as it runs.
class BesideTheAudioThread {
public:
    BesideTheAudioThread(AEffect* e, const std::string& layerUid, TestSupport::LocksOfThreads& others)
        : automator([this, e] {
              TestSupport::LocksOfThreads::Participant counted;
              for (int round = 0; running.load(); ++round) {
                  for (int p = 0; p < e->numParams; ++p)
                      e->setParameter(e, p, 0.125f * float((round + 3 * p) % 8) + 0.0625f);
                  ++automations;
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }),
          saver([this, e] {
              TestSupport::LocksOfThreads::Participant counted;
              while (running.load()) {
                  if (chunkOf(e).size() > 2) ++saves;
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }),
          editor([this, e, layerUid] {
              TestSupport::LocksOfThreads::Participant counted;
              const std::string edit =
                  "(function(){ var l = '" + layerUid + "';"
                  " var made = [plugin.addOscillator('@SAnlg', '', l), plugin.addEffect('@Pan', '', l),"
                  "             plugin.addModulator('lLFO', '', l)];"
                  " if (typeof gone !== 'undefined') for (var i = 0; i < gone.length; ++i) plugin.removeModule(gone[i]);"
                  " gone = [];"
                  " for (var i = 0; i < made.length; ++i) if (made[i]) gone.push(made[i].uid);"
                  " return gone.length; })()";
              while (running.load()) {
                  if (evalIn(e, edit) == "3") ++edits;
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {
        (void)others;
    }
    ~BesideTheAudioThread() {
        running = false;
        automator.join();
        saver.join();
        editor.join();
    }
    // What each has done so far.
    struct Work {
        int saves, edits, automations;
    };
    Work done() const { return {saves.load(), edits.load(), automations.load()}; }
    // Whether each has worked `n` more times since `before`.
    bool workedSince(const Work& before, int n) const {
        const Work now = done();
        return now.saves >= before.saves + n && now.edits >= before.edits + n &&
               now.automations >= before.automations + n;
    }

private:
    std::atomic<bool> running{true};
    std::atomic<int> saves{0}, edits{0}, automations{0};
    std::thread automator, saver, editor;
};

void expectNothingDoneIn(const Phase& phase, const char* name, const TestSupport::LocksOfThreads& others) {
    SCOPED_TRACE(name);
    EXPECT_EQ(phase.allocations, 0u);
    if (!TestSupport::recordingLocks()) return;
    EXPECT_EQ(phase.waits, 0u);
    EXPECT_FALSE(phase.overflowed);
    // No lock that the audio thread waits for while it is held is ever taken
    // by the threads beside it: none of them can make a block wait, however
    // their calls fall.
    std::vector<TestSupport::ScopedLockRecord::Lock> shared;
    for (const auto& lock : phase.locks)
        if ((lock.blocking || lock.wait) && others.contains(lock.object)) shared.push_back(lock);
    EXPECT_TRUE(shared.empty()) << TestSupport::ScopedLockRecord::describe(shared);
}

}  // namespace

TEST_F(VoiceAllocation, NoPhaseOfPlayingAContentPresetAllocatesLocksOrWaitsOnTheAudioThread) {
    const std::vector<std::string> presets = contentPresetFiles();
    ASSERT_FALSE(presets.empty());
    const int parameters = e->numParams;
    ASSERT_GT(parameters, 0);
    const unsigned char chord[] = {36, 43, 48, 52, 55, 60, 64, 67, 72, 76, 79, 84};
    for (const std::string& preset : presets) {
        SCOPED_TRACE(preset);
        requestPreset(engine, preset);
        ASSERT_EQ(engine->getCurrentInstrument()->getProgramName(), preset.substr(0, preset.size() - 5));
        std::string layerUid;
        int polyphony = 0;
        engine->getCurrentInstrument()->getLayers().applyToAllPlugins([&](Vyk::VykLayer* layer) {
            if (!layerUid.empty()) return;
            layerUid = layer->getUID();
            polyphony = int(layer->getPolyphony());
        });
        ASSERT_FALSE(layerUid.empty());
        Phases phases;
        TestSupport::LocksOfThreads others;
        std::thread audio([&] {
            constexpr int kFrames = 512;
            float left[kFrames] = {}, right[kFrames] = {};
            float* outputs[2] = {left, right};
            std::size_t blocks = 0;
            auto block = [&] {
                e->processReplacing(e, nullptr, outputs, kFrames);
                ++blocks;
            };
            // A first note and its end: whatever a first use sets up.
            MidiBatch warm;
            warm.add(0x90, 60, 100).send(e);
            for (int b = 0; b < 4; ++b) block();
            MidiBatch warmOff;
            warmOff.add(0x80, 60, 0).send(e);
            for (int b = 0; b < 2000 && playingVoices(engine) > 0; ++b) block();
            // The preset before, swapped out by the load, has faded and gone
            // back to the pool: only the current instrument renders.
            for (int b = 0; b < 2000 && engine->fadingPluginCount() > 0; ++b) block();

            BesideTheAudioThread beside(e, layerUid, others);
            // Each phase lasts until the threads beside have worked in it
            // (waited for by rendering, never by sleeping; however many
            // blocks that takes on a starved machine: the bound is a hang
            // guard only).
            auto guarded = [] { return std::chrono::steady_clock::now() + TestSupport::kHangGuard; };
            auto untilBothWorked = [&](int n) {
                const BesideTheAudioThread::Work before = beside.done();
                const auto guard = guarded();
                while (!beside.workedSince(before, n) && std::chrono::steady_clock::now() < guard) block();
                phases.besideWorked = phases.besideWorked && beside.workedSince(before, n);
            };
            untilBothWorked(2);
            EventList on;
            for (unsigned char note : chord) on.add(0x90, note, 100, note % 7);
            {
                PhaseWatch watch(phases.noteOn, blocks);
                on.send(e);
                block();
            }
            {
                PhaseWatch watch(phases.steady, blocks);
                for (int b = 0; b < 40; ++b) block();
                // (Taken before the notes of a sampled piano decay away.)
                phases.voicesHeld = playingVoices(engine);
                untilBothWorked(3);
            }
            {
                PhaseWatch watch(phases.automation, blocks);
                const BesideTheAudioThread::Work before = beside.done();
                const auto guard = guarded();
                for (int b = 0; b < 8 || (!beside.workedSince(before, 2) && std::chrono::steady_clock::now() < guard);
                     ++b) {
                    for (int p = 0; p < parameters; ++p)
                        e->setParameter(e, p, 0.125f * float((b + p) % 8) + 0.0625f);
                    block();
                }
                phases.besideWorked = phases.besideWorked && beside.workedSince(before, 2);
            }
            EventList off;
            for (unsigned char note : chord) off.add(0x80, note, 0);
            {
                PhaseWatch watch(phases.release, blocks);
                off.send(e);
                for (int b = 0; b < 4000 && playingVoices(engine) > 0; ++b) block();
                untilBothWorked(2);
            }
            phases.voicesAfterRelease = playingVoices(engine);
        });
        audio.join();
        clock.advance(200);  // the UI drains what the audio thread posted
        // The drum kit's hits are one-shots that end by themselves; every
        // other preset holds all its notes, as many as its polyphony.
        if (preset != "Drum Kit.vykp") {
            EXPECT_EQ(phases.voicesHeld, std::min(int(sizeof chord), polyphony));
        }
        EXPECT_EQ(phases.voicesAfterRelease, 0);
        EXPECT_TRUE(phases.besideWorked) << "the threads beside the audio thread did not work in every phase";
        EXPECT_FALSE(others.overflowed());
        expectNothingDoneIn(phases.noteOn, "note on", others);
        expectNothingDoneIn(phases.steady, "steady", others);
        expectNothingDoneIn(phases.automation, "automation", others);
        expectNothingDoneIn(phases.release, "release", others);
        if (TestSupport::recordingLocks()) {
            const Phase& p = phases.steady;
            const Phase* all[] = {&phases.noteOn, &phases.steady, &phases.automation, &phases.release};
            std::size_t inheritingWaits = 0, failedTries = 0;
            for (const Phase* phase : all) {
                inheritingWaits += phase->inheritingWaits;
                failedTries += phase->failedTries;
            }
            std::printf("%-20s per block while playing: %.1f locks and tries, %.1f of them tries (%zu blocks); "
                        "tries that found the lock held: %zu; waits in priority-inheriting locks: %zu\n",
                        preset.c_str(), double(p.lockCalls) / double(std::max<std::size_t>(1, p.blocks)),
                        double(p.tries) / double(std::max<std::size_t>(1, p.blocks)), p.blocks, failedTries,
                        inheritingWaits);
        }
    }
}

// Links come back to their pool when voices end: playing and releasing the
// same chord again leaves the pool as full as before.
TEST_F(VoiceAllocation, VoiceLinksGoBackToTheirPool) {
    requestPreset(engine, "Velocity Keys.vykp");
    auto play = [&] {
        std::thread audio([&] {
            float left[256] = {}, right[256] = {};
            float* outputs[2] = {left, right};
            MidiBatch on;
            for (unsigned char note = 48; note < 56; ++note) on.add(0x90, note, 90);
            on.send(e);
            for (int b = 0; b < 8; ++b) e->processReplacing(e, nullptr, outputs, 256);
            MidiBatch off;
            for (unsigned char note = 48; note < 56; ++note) off.add(0x80, note, 0);
            off.send(e);
            for (int b = 0; b < 8000 && playingVoices(engine) > 0; ++b) e->processReplacing(e, nullptr, outputs, 256);
        });
        audio.join();
    };
    play();
    const std::size_t freeAfterFirst = Corvane::ModulationLink::poolFreeCount();
    std::size_t freeWhileHeld = 0;
    {
        std::thread audio([&] {
            float left[256] = {}, right[256] = {};
            float* outputs[2] = {left, right};
            MidiBatch on;
            for (unsigned char note = 48; note < 56; ++note) on.add(0x90, note, 90);
            on.send(e);
            e->processReplacing(e, nullptr, outputs, 256);
            freeWhileHeld = Corvane::ModulationLink::poolFreeCount();
            MidiBatch off;
            for (unsigned char note = 48; note < 56; ++note) off.add(0x80, note, 0);
            off.send(e);
            for (int b = 0; b < 8000 && playingVoices(engine) > 0; ++b) e->processReplacing(e, nullptr, outputs, 256);
        });
        audio.join();
    }
    EXPECT_EQ(playingVoices(engine), 0);
    // The preset's velocity modulator links filter and oscillator of each
    // of the eight voices.
    EXPECT_EQ(freeAfterFirst - freeWhileHeld, 16u);
    EXPECT_EQ(Corvane::ModulationLink::poolFreeCount(), freeAfterFirst);
}

// The sampler presets: notes and releases with 300 notes at once while the
// pool of sample players, grown to its most, holds only a few, so that
// notes take over players or do not sound; then notes while the UI thread
// loads one preset after another.
TEST_F(VoiceAllocation, TheSamplerPresetsAllocateNothingOnTheAudioThreadWithADryPoolOrPresetLoads) {
    const std::vector<std::string> presets{"Drum Kit.vykp", "Sampled Keys.vykp", "Sampled Pad.vykp"};
    EventList crowd, crowdOff;
    for (int i = 0; i < 300; ++i) crowd.add(0x90, static_cast<unsigned char>(24 + i % 84), 30 + i % 90, i % 200);
    for (int i = 0; i < 300; ++i) crowdOff.add(0x80, static_cast<unsigned char>(24 + i % 84), 0, i % 200);
    EventList chord, chordOff;
    for (unsigned char note : {36, 38, 42, 48, 55, 60, 64, 67}) {
        chord.add(0x90, note, 100);
        chordOff.add(0x80, note, 0);
    }
    Vyk::SamplerVoicePool& pool = Vyk::SamplerVoicePool::instance();
    for (const std::string& preset : presets) {
        SCOPED_TRACE(preset);
        requestPreset(engine, preset);
        // The pool topped up to its most, then all but a few taken.
        std::vector<Vyk::SamplerVoice*> taken;
        taken.reserve(Vyk::SamplerVoicePool::kMaxPlayers);
        // A top-up counts its players as made before it has put them all in,
        // and players of the last notes may still be on their way back: the
        // pool is low only once every player made is taken here or in it.
        ASSERT_TRUE(TestSupport::eventually([&] {
            while (pool.size() > 6)
                if (Vyk::SamplerVoice* player = pool.take()) taken.push_back(player);
            return pool.made() == Vyk::SamplerVoicePool::kMaxPlayers &&
                   taken.size() + pool.size() == pool.made() && pool.size() <= 6;
        })) << "made " << pool.made() << ", taken " << taken.size() << ", left " << pool.size();
        std::size_t allocations = 1;
        const std::size_t dryTakesBefore = pool.dryTakes();
        std::thread audio([&] {
            float left[256] = {}, right[256] = {};
            float* outputs[2] = {left, right};
            auto block = [&] { e->processReplacing(e, nullptr, outputs, 256); };
            TestSupport::ScopedAllocationCounter counter;
            chord.send(e);
            for (int b = 0; b < 20; ++b) block();
            chordOff.send(e);
            for (int b = 0; b < 20; ++b) block();
            crowd.send(e);
            for (int b = 0; b < 40; ++b) block();
            crowdOff.send(e);
            for (int b = 0; b < 4000 && playingVoices(engine) > 0; ++b) block();
            allocations = counter.count();
        });
        audio.join();
        for (Vyk::SamplerVoice* p : taken) pool.put(p);
        clock.advance(200);
        // Counted at the take: players the streaming thread gives back may
        // refill the pool before a block ends.
        EXPECT_GT(pool.dryTakes(), dryTakesBefore) << "the notes asked for more players than the pool held";
        EXPECT_EQ(playingVoices(engine), 0);
        EXPECT_EQ(allocations, 0u);
    }

    // Each load is followed by a chord's worth of blocks that play it (its
    // notes on and off), counted, not slept for.
    std::atomic<bool> loading{true};
    std::atomic<int> blocks{0};
    std::size_t allocations = 1;
    std::thread audio([&] {
        float left[256] = {}, right[256] = {};
        float* outputs[2] = {left, right};
        TestSupport::ScopedAllocationCounter counter;
        for (int b = 0; loading.load(); ++b) {
            if (b % 40 == 0) chord.send(e);
            if (b % 40 == 20) chordOff.send(e);
            e->processReplacing(e, nullptr, outputs, 256);
            blocks.store(b + 1, std::memory_order_release);
        }
        allocations = counter.count();
    });
    for (int round = 0; round < 6; ++round) {
        requestPreset(engine, presets[size_t(round) % presets.size()]);
        const int loaded = blocks.load(std::memory_order_acquire);
        EXPECT_TRUE(TestSupport::eventually([&] { return blocks.load(std::memory_order_acquire) >= loaded + 40; }))
            << "the audio thread stopped";
    }
    loading = false;
    audio.join();
    clock.advance(200);
    EXPECT_EQ(allocations, 0u);
}

// The shipped Drum Kit, its layers allowing 96 voices, in real time (the
// host's process level unknown, as most hosts answer; the blocks paced by
// the clock): 96 notes on its kick (36) and its drum-loop slice (38) in
// turn, struck again every 0.4 s for 4 s. Every note plays: each strike
// starts sample players for all 96 of its notes, no take finds the pool of
// players dry, and no window of a player lacks its frames (no silent
// window). The players of the notes a strike ends go back to the pool on
// the streaming thread, which a host runs just below its audio thread; a
// test thread has no such priority, so each block waits until the
// streaming thread has served what was asked of it (on a quiet machine it
// has by then), whatever else the machine runs.
TEST_F(VoiceAllocation, TheDrumKitPlaysEveryOneOfNinetySixNotesStruckEveryFourTenthsOfASecondInRealTime) {
    std::string preset = TestSupport::readFile(TestSupport::sourceDir() +
                                               "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets/Drum Kit.vykp");
    const std::string key = "\"polyphony\":48";
    for (size_t at = preset.find(key); at != std::string::npos; at = preset.find(key, at))
        preset.replace(at, key.size(), "\"polyphony\":96");
    writeMain({{"presets/Drum Kit 96.vykp", preset}});
    requestPreset(engine, "Drum Kit 96.vykp");
    ASSERT_EQ(engine->getCurrentInstrument()->getProgramName(), "Drum Kit 96");
    ASSERT_EQ(host.processLevel.load(), 0);

    constexpr int kFrames = 512;
    const long period = 1000000000L * kFrames / long(host.sampleRate);
    const int strikes = 10;
    const int blocksPerStrike = int(0.4 * double(host.sampleRate) / kFrames);
    EventList strike, release;
    for (int i = 0; i < 96; ++i) {
        release.add(0x80, i % 2 ? 38 : 36, 0);
        strike.add(0x90, i % 2 ? 38 : 36, 100);
    }
    Vyk::SamplerVoicePool& pool = Vyk::SamplerVoicePool::instance();
    const size_t dryTakes = pool.dryTakes();
    const uint64_t underruns = Vyk::SampleStreamer::totalUnderruns();
    std::vector<int> sounding;
    std::thread audio([&] {
        float left[kFrames] = {}, right[kFrames] = {};
        float* outputs[2] = {left, right};
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (int s = 0; s < strikes; ++s) {
            Vyk::SampleStreamerThread::instance().drain();
            if (s > 0) release.send(e);
            strike.send(e);
            for (int b = 0; b < blocksPerStrike; ++b) {
                // The reads the last block asked for are in, as a streaming
                // thread just below the audio thread has them by the next
                // block; a test thread has no such priority.
                if (b > 0) Vyk::SampleStreamerThread::instance().drain();
                e->processReplacing(e, nullptr, outputs, kFrames);
                if (b == 0) sounding.push_back(samplerNotesSounding(engine));
                next.tv_nsec += period;
                while (next.tv_nsec >= 1000000000L) {
                    next.tv_nsec -= 1000000000L;
                    ++next.tv_sec;
                }
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            }
        }
    });
    audio.join();
    clock.advance(200);
    EXPECT_EQ(sounding, std::vector<int>(size_t(strikes), 96)) << "a strike left notes without a player";
    EXPECT_EQ(pool.dryTakes(), dryTakes);
    EXPECT_EQ(Vyk::SampleStreamer::totalUnderruns(), underruns) << "windows played silence";
}

// Sampled Keys with its layer's polyphony raised to 96 (all the voices a
// layer has), 96 notes (keys 24 to 119) released and struck again every
// second for 10 s, rendered offline. The strikes find every voice still
// sounding its release: each takes one over rather than being dropped, so
// the output never goes silent while notes are held (no silent window of
// 256 frames).
TEST_F(VoiceAllocation, SampledKeysStruckAgainAtPolyphonyNinetySixLeavesNoSilentWindow) {
    host.processLevel = kVstProcessLevelOffline;
    std::string preset = TestSupport::readFile(TestSupport::sourceDir() +
                                               "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets/Sampled Keys.vykp");
    const std::string key = "\"polyphony\":48";
    for (size_t at = preset.find(key); at != std::string::npos; at = preset.find(key, at))
        preset.replace(at, key.size(), "\"polyphony\":96");
    writeMain({{"presets/Sampled Keys 96.vykp", preset}});
    requestPreset(engine, "Sampled Keys 96.vykp");
    ASSERT_EQ(engine->getCurrentInstrument()->getProgramName(), "Sampled Keys 96");

    constexpr int kFrames = 256;
    const int blocksPerStrike = int(host.sampleRate) / kFrames;
    // The first strike, then each later one in one list with the release.
    EventList strike, again;
    for (int i = 0; i < 96; ++i) again.add(0x80, static_cast<unsigned char>(24 + i), 0);
    for (int i = 0; i < 96; ++i) {
        strike.add(0x90, static_cast<unsigned char>(24 + i), 100);
        again.add(0x90, static_cast<unsigned char>(24 + i), 100);
    }
    std::vector<int> silent;
    std::thread audio([&] {
        float left[kFrames] = {}, right[kFrames] = {};
        float* outputs[2] = {left, right};
        for (int s = 0; s < 10; ++s) {
            (s == 0 ? strike : again).send(e);
            for (int b = 0; b < blocksPerStrike; ++b) {
                e->processReplacing(e, nullptr, outputs, kFrames);
                float peak = 0.0f;
                for (int i = 0; i < kFrames; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
                if (peak < 1e-5f) silent.push_back(s * blocksPerStrike + b);
            }
        }
    });
    audio.join();
    clock.advance(200);
    EXPECT_TRUE(silent.empty()) << silent.size() << " silent windows, the first at window "
                                << (silent.empty() ? -1 : silent.front());
}

namespace {

// The resident memory of the process, in bytes.
double residentBytes() {
    std::ifstream statm("/proc/self/statm");
    double size = 0, resident = 0;
    statm >> size >> resident;
    return resident * double(sysconf(_SC_PAGESIZE));
}

}  // namespace

// Sampled Pad holding 48 notes (its polyphony raised to Poly Pad's 48)
// takes at most 12 MB more memory than Poly Pad holding the same notes: its
// looped sample plays from memory that all its notes share, not from a ring
// of its own per note. The host renders offline, so that every note is read
// as far as it plays.
TEST_F(VoiceAllocation, SampledPadHoldingFortyEightNotesTakesAtMostTwelveMegabytesMoreThanPolyPad) {
    host.processLevel = kVstProcessLevelOffline;
    auto hold = [&](const std::string& preset) {
        requestPreset(engine, preset);
        double rss = 0;
        std::thread audio([&] {
            constexpr int kFrames = 512;
            float left[kFrames] = {}, right[kFrames] = {};
            float* outputs[2] = {left, right};
            EventList on, off;
            for (int key = 36; key < 84; ++key) {
                on.add(0x90, static_cast<unsigned char>(key), 100);
                off.add(0x80, static_cast<unsigned char>(key), 0);
            }
            on.send(e);
            for (int b = 0; b < 4 * 48000 / kFrames; ++b) e->processReplacing(e, nullptr, outputs, kFrames);
            rss = residentBytes();
            EXPECT_EQ(playingVoices(engine), 48) << preset;
            // Its samples are held in memory: no ring is kept warm for it.
            EXPECT_EQ(Vyk::SampleStreamerThread::instance().rings().demand(), 0u) << preset;
            off.send(e);
            for (int b = 0; b < 8000 && playingVoices(engine) > 0; ++b) e->processReplacing(e, nullptr, outputs, kFrames);
        });
        audio.join();
        clock.advance(200);
        return rss;
    };
    std::string pad = TestSupport::readFile(TestSupport::sourceDir() +
                                            "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets/Sampled Pad.vykp");
    const std::string key = "\"polyphony\":24";
    ASSERT_NE(pad.find(key), std::string::npos);
    pad.replace(pad.find(key), key.size(), "\"polyphony\":48");
    writeMain({{"presets/Sampled Pad 48.vykp", pad}});
    const double poly = hold("Poly Pad.vykp");
    const double sampled = hold("Sampled Pad 48.vykp");
    const double extraMb = (sampled - poly) / (1024.0 * 1024.0);
    std::printf("Sampled Pad above Poly Pad, 48 notes: %.1f MB\n", extraMb);
    EXPECT_LE(extraMb, 12.0);
}
