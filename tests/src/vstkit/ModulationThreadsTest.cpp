// Modulation links under real threads: the UI thread creates, changes and
// removes links while the audio thread ticks sources and applies the links
// to targets (and ends target voices). Run under the sanitizers, a use after
// free or a double deletion of a link shows up here.
#include "src/vstkit/Modulation.h"
#include "src/vstkit/ModulationDoubles.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <random>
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
