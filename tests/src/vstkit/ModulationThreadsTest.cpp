// Modulation links under real threads: the UI thread creates, changes and
// removes links while the audio thread ticks sources and applies the links
// to targets (and ends target voices). Run under the sanitizers, a use after
// free or a double deletion of a link shows up here.
#include "src/vstkit/Modulation.h"
#include "src/vstkit/ModulationDoubles.h"

#include "support/Eventually.h"
#include "ShellDoubles.h"
#include "support/LockRecord.h"
#include "support/WaitCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Corvane;
using TestSupport::FakeSource;
using TestSupport::FakeTarget;

namespace {

// Two threads meet here before and after each step; reusable.
class SpinBarrier {
public:
    void arriveAndWait() {
        const int generation = _generation.load();
        if (_arrived.fetch_add(1) == 1) {
            _arrived.store(0);
            _generation.fetch_add(1);
            return;
        }
        while (_generation.load() == generation)
            std::this_thread::yield();
    }

private:
    std::atomic<int> _arrived{0};
    std::atomic<int> _generation{0};
};

}  // namespace

TEST(ModulationThreads, UiEditsWhileTheAudioThreadAppliesLinks) {
    constexpr int kSources = 4;
    constexpr int kTargets = 4;
    constexpr int kParams = 6;
    constexpr int kEdits = 20000;

    std::array<std::unique_ptr<FakeSource>, kSources> sources;
    std::array<std::unique_ptr<FakeTarget>, kTargets> targets;
    for (auto& s : sources)
        s = std::make_unique<FakeSource>(0.5f);
    for (auto& t : targets)
        t = std::make_unique<FakeTarget>(kParams, 0.5f);

    // Rows to build links from, one per link type and a few odd ones.
    ModulationLinksModel model;
    for (int i = 0; i < 6; ++i) {
        const uint64_t row = model.addLink();
        model.setTargetParameter(row, uint64_t(i % kParams));
        model.setSourceIndex(row, uint64_t(i % 3));
        model.setLinkType(row, static_cast<LinkType>(i % 5));
        model.setAmount(row, 0.2f * float(i));
        model.setOnce(row, i == 5);
    }

    std::atomic<bool> stop{false};
    std::atomic<int> ticks{0};
    std::atomic<int> outOfRange{0};
    std::thread audio([&] {
        while (!stop.load()) {
            for (auto& s : sources)
                s->tick();
            for (auto& t : targets) {
                t->applyModulations();
                for (int p = 0; p < kParams; ++p) {
                    const float v = t->getModulatedParameterValue(p);
                    if (!(v >= 0.0f && v <= 1.0f))
                        outOfRange.fetch_add(1);
                }
            }
            // Now and then a target voice ends and lets go of its links.
            const int n = ticks.fetch_add(1);
            if (n % 64 == 63)
                targets[(n / 64) % kTargets]->deleteAllModulationLinks();
        }
    });

    // The edits begin once the audio thread runs, however late a busy
    // machine starts it.
    EXPECT_TRUE(TestSupport::eventually([&] { return ticks.load() > 0; })) << "the audio thread never ran";
    std::mt19937 random(1234);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    for (int i = 0; i < kEdits; ++i) {
        FakeSource& s = *sources[pick(kSources)];
        switch (pick(6)) {
        case 0:
        case 1:
            new ModulationLink(&s, targets[pick(kTargets)].get(), model, uint64_t(pick(6)), "");
            break;
        case 2: {
            ModulationLink::LinkProperties p(static_cast<LinkType>(pick(5)));
            p.amount = float(pick(100)) / 50.0f - 1.0f;
            p.minimum = float(pick(10)) / 10.0f;
            p.once = pick(4) == 0;
            s.setModulationLinkProperties(uint64_t(pick(8)), p);
            break;
        }
        case 3:
            s.removeModulationLink(uint64_t(pick(8)));  // may be beyond the list
            break;
        case 4:
            s.setActive(pick(2) == 0);
            s.setValue(float(pick(11)) / 10.0f, pick(3));
            break;
        case 5:
            s.bipolar = pick(2) == 0;
            s.globalAmount = float(pick(11)) / 10.0f;
            break;
        }
    }
    stop = true;
    audio.join();

    EXPECT_EQ(outOfRange.load(), 0);
    // Both sides agree on what is still linked.
    uint64_t fromSources = 0;
    uint64_t fromTargets = 0;
    for (auto& s : sources)
        fromSources += s->getNumModulationLinks();
    for (auto& t : targets)
        for (int p = 0; p < kParams; ++p)
            fromTargets += t->getNumModulations(p);
    EXPECT_EQ(fromSources, fromTargets);
    // Half the ends go first, the other half takes the rest down.
    sources[0].reset();
    targets[0].reset();
}

TEST(ModulationThreads, BothSidesLettingGoOfOneLinkAtOnceDeleteItOnce) {
    enum Side { kRemoveByIndex, kDestroySource };
    enum Other { kDeleteAll, kDestroyTarget };
    std::unique_ptr<FakeSource> s;
    std::unique_ptr<FakeTarget> t;
    Side side = kRemoveByIndex;
    SpinBarrier line;
    std::atomic<bool> done{false};
    // The source's side of each round runs here; the target's on the test thread.
    std::thread ui([&] {
        for (;;) {
            line.arriveAndWait();
            if (done.load())
                return;
            if (side == kRemoveByIndex) {
                s->removeModulationLink(uint64_t(1));
                s->removeModulationLink(uint64_t(0));
            } else {
                s.reset();
            }
            line.arriveAndWait();
        }
    });
    for (Side sourceSide : {kRemoveByIndex, kDestroySource}) {
        for (Other other : {kDeleteAll, kDestroyTarget}) {
            SCOPED_TRACE(int(sourceSide) * 2 + int(other));
            for (int i = 0; i < 500; ++i) {
                side = sourceSide;
                s = std::make_unique<FakeSource>(0.5f);
                t = std::make_unique<FakeTarget>(2, 0.5f);
                new ModulationLink(s.get(), t.get(), 0, 0, "");
                new ModulationLink(s.get(), t.get(), 1, 0, "");
                line.arriveAndWait();
                if (other == kDeleteAll)
                    t->deleteAllModulationLinks();
                else
                    t.reset();
                line.arriveAndWait();
                if (s) {
                    EXPECT_EQ(s->getNumModulationLinks(), 0u);
                }
                if (t) {
                    EXPECT_EQ(t->getNumModulations(0) + t->getNumModulations(1), 0u);
                }
                s.reset();
                t.reset();
            }
        }
    }
    done = true;
    line.arriveAndWait();
    ui.join();
}

namespace {

// A root plug-in whose blocks do what a layer voice does on the audio
// thread: each block ends the voices of one target (its links dropped),
// links a fresh set of them again and applies every target's links. What
// the audio thread did beyond the shell's own block is recorded here.
class VoiceLinksUnit : public TestUnits::RecordingUnit {
public:
    static constexpr int kTargets = 4;
    static constexpr int kParams = 4;

    VoiceLinksUnit(FakeSource& source) : RecordingUnit(nullptr, "links"), source(source) {
        for (auto& t : targets) t = std::make_unique<FakeTarget>(kParams, 0.5f);
    }
    void render(float**, float**, int, int) override {
        TestSupport::ScopedWaitCounter waits;
        TestSupport::ScopedLockRecord record;
        FakeTarget& ending = *targets[blocks % kTargets];
        ending.deleteAllModulationLinks();
        for (int p = 0; p < kParams; ++p) new ModulationLink(&source, &ending, p, 0, "");
        for (auto& t : targets) t->applyModulations();
        locks += record.count();
        audioWaits += waits.count();
        ++blocks;
    }

    FakeSource& source;
    std::array<std::unique_ptr<FakeTarget>, kTargets> targets;
    std::atomic<int> blocks{0};
    std::atomic<std::size_t> locks{0};
    std::atomic<std::size_t> audioWaits{0};
};

class ThreadsModulationInBlocks : public ShellDoubles::ShellTest {};

}  // namespace

// The audio thread, inside its blocks, drops and makes voice links and
// applies them while the UI thread reads them, changes their properties and
// removes them by index: the audio thread takes no lock and never waits, a
// link both let go of at once is freed once (the sanitizers watch), and what
// the audio thread had to leave to the UI thread is freed by the UI
// thread's next look.
TEST_F(ThreadsModulationInBlocks, TheAudioThreadNeverWaitsOrLocksForLinksTheUiThreadLooksAt) {
    FakeSource source(0.5f);
    auto d = ShellDoubles::description();
    auto p = ShellDoubles::parameters();
    auto* unit = new VoiceLinksUnit(source);
    ShellDoubles::TestPlugin* plugin = make(d.get(), p.get(), nullptr);
    AEffect* e = plugin->effect();
    ShellDoubles::dispatch(e, effOpen);
    ShellDoubles::dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    ShellDoubles::dispatch(e, effSetBlockSize, 0, 64);
    plugin->setRootPlugin(unit);
    ShellDoubles::dispatch(e, effMainsChanged, 0, 1);

    std::atomic<bool> stop{false};
    std::thread audio([&] {
        float left[64] = {}, right[64] = {};
        float* outputs[2] = {left, right};
        while (!stop.load()) e->processReplacing(e, nullptr, outputs, 64);
    });
    std::mt19937 random(99);
    for (int i = 0; i < 20000 || unit->blocks.load() < 200; ++i) {
        switch (random() % 4) {
        case 0:
            source.removeModulationLink(uint64_t(random() % 8));
            break;
        case 1: {
            ModulationLink::LinkProperties properties(kLinkTypeBipolarOffset);
            properties.amount = float(random() % 10) / 10.0f;
            source.setModulationLinkProperties(uint64_t(random() % 8), properties);
            break;
        }
        default:
            for (auto& t : unit->targets) (void)t->hasActiveModulations(int(random() % VoiceLinksUnit::kParams));
            break;
        }
    }
    stop = true;
    audio.join();
    plugin->setRootPlugin(nullptr);

    if (TestSupport::recordingLocks()) {
        EXPECT_EQ(unit->locks.load(), 0u);
        EXPECT_EQ(unit->audioWaits.load(), 0u);
    }
    // A look from this thread (it may wait) frees what was left.
    (void)unit->targets[0]->getNumModulations(0);
    EXPECT_EQ(ModulationLink::retiredCount(), 0u);
    uint64_t fromTargets = 0;
    for (auto& t : unit->targets)
        for (int q = 0; q < VoiceLinksUnit::kParams; ++q) fromTargets += t->getNumModulations(q);
    EXPECT_EQ(source.getNumModulationLinks(), fromTargets);
    delete unit;
    close(plugin);
}
