// Module voices rendered into buffers: parameters reaching the voices at
// their start and at once afterwards, modulation applied once per control
// tick, the bypass driven by modulation, child voices of a feedback module,
// and voice starts that allocate nothing.

#include "src/products/vykEngine/VykPlugin.h"

#include "src/vstkit/MidiEvents.h"

#include "ModuleFixture.h"
#include "support/AllocationCounter.h"
#include "support/AudioAnalysis.h"

#include <vector>

using EngineTest::TestModule;
using EngineTest::TestSource;

namespace {

// Two channels of frames rendered by a module's block processing (no MIDI),
// which ticks every control period.
struct Stereo {
    explicit Stereo(int frames) : left(frames, 0.0f), right(frames, 0.0f), in(frames, 0.0f) {}
    void render(TestModule& m) {
        float* outputs[] = {left.data(), right.data()};
        float* inputs[] = {in.data(), in.data()};
        Corvane::MidiEventsSource none;
        m.processReplacing(none, inputs, outputs, static_cast<int>(left.size()));
    }
    // Every frame of [from, to) on both channels equals `level`.
    bool flat(std::size_t from, std::size_t to, float level) const {
        for (std::size_t i = from; i < to; ++i)
            if (left[i] != level || right[i] != level) return false;
        return true;
    }
    std::vector<float> left, right, in;
};

}  // namespace

class ModuleVoices : public EngineTest::ModuleTest {};

TEST_F(ModuleVoices, AStartPushesEveryParameterThroughTheVoiceClass) {
    auto m = started("m", Vyk::kPreFaderLevel);
    const auto& changes = m->playingVoice(0).changes;
    // Parameter 2 is 0 at start and still reaches the class once.
    EXPECT_EQ(changes, (std::vector<std::pair<int, float>>{{0, 1.0f}, {1, 0.0f}, {2, 0.0f}, {3, 0.5f}, {4, 0.25f}}));
    EXPECT_EQ(m->playingVoice(0).getChildVoice(), nullptr);

    // applyAllParameters alone does the same again.
    m->playingVoice(0).changes.clear();
    m->playingVoice(0).applyAllParameters();
    EXPECT_EQ(changes.size(), 5u);

    // Whatever value a preset stored, out of range ones held to the nearer
    // end where they were set.
    m->setParameter(3, -1.0f);
    m->setParameter(4, 7.0f);
    m->playingVoice(0).changes.clear();
    m->playingVoice(0).applyAllParameters();
    EXPECT_EQ(changes, (std::vector<std::pair<int, float>>{{0, 1.0f}, {1, 0.0f}, {2, 0.0f}, {3, 0.0f}, {4, 1.0f}}));
}

TEST_F(ModuleVoices, ThePermanentVoiceSoundsItsLevelAndFollowsParametersAtOnce) {
    auto m = started("m", Vyk::kPreFaderLevel);
    Stereo out(512);
    out.render(*m);
    EXPECT_TRUE(out.flat(0, 512, 0.5f));
    EXPECT_EQ(m->playingVoice(0).ticks, 4);

    m->setParameter(TestModule::kLevel, 0.25f);
    out.render(*m);
    EXPECT_TRUE(out.flat(0, 512, 0.25f));
    EXPECT_TRUE(TestSupport::allFinite(out.left));
}

TEST_F(ModuleVoices, ModulationMovesAVoiceParameterOncePerControlTick) {
    auto m = started("m", Vyk::kPreFaderLevel);
    TestSource source;
    source.value = 0.5f;
    // The level is not bipolar: the link scales it toward 0 (by half here).
    new Corvane::ModulationLink(&source, &m->playingVoice(0), TestModule::kLevel, 0, "m");

    Stereo out(512);
    out.render(*m);
    EXPECT_TRUE(out.flat(0, 128, 0.5f));
    EXPECT_TRUE(out.flat(128, 512, 0.25f));

    // The module's change reaches the modulated voice at once, through the
    // modulation as the last tick left it; what the source does meanwhile
    // is heard from the next tick.
    m->setParameter(TestModule::kLevel, 1.0f);
    out.render(*m);
    EXPECT_TRUE(out.flat(0, 512, 0.5f));
    source.value = 1.0f;
    out.render(*m);
    EXPECT_TRUE(out.flat(0, 128, 0.5f));
    EXPECT_TRUE(out.flat(128, 512, 1.0f));
}

// A change that reaches modulated voices asks each one's links whether
// they act and what they make of it: the thread counts itself in on the
// links once for the change, not once per question.
TEST_F(ModuleVoices, AChangeToModulatedVoicesCountsTheThreadInOnce) {
    auto m = started("m", Vyk::kPreFaderLevel);
    TestSource source;
    source.value = 0.5f;
    new Corvane::ModulationLink(&source, &m->playingVoice(0), TestModule::kLevel, 0, "m");
    Stereo out(512);
    out.render(*m);
    const std::uint64_t before = Corvane::ModulationReading::timesCountedIn();
    m->setParameter(TestModule::kLevel, 1.0f);
    EXPECT_EQ(Corvane::ModulationReading::timesCountedIn() - before, 1u);
    out.render(*m);
    EXPECT_TRUE(out.flat(0, 512, 0.5f));
}

TEST_F(ModuleVoices, ModulatingTheBypassSilencesTheModuleFromTheNextTick) {
    auto m = started("m", Vyk::kPreFaderLevel);
    TestSource source;
    source.value = 0.2f;  // bypass 1 + (2 x 0.2 - 1) = 0.4: below 0.5
    new Corvane::ModulationLink(&source, m->getModulationTargetHandler(0), 0, 0, "m");
    auto& voice = m->playingVoice(0);

    Stereo out(512);
    out.render(*m);
    EXPECT_TRUE(out.flat(0, 128, 0.5f));
    EXPECT_TRUE(out.flat(128, 512, 0.0f));
    EXPECT_TRUE(m->isBypassed());
    EXPECT_EQ(m->getParameter(0), 1.0f);  // the parameter keeps its value
    EXPECT_EQ(voice.bypassCalls, std::vector<bool>{true});
    // A bypassed module does not tick its voices.
    EXPECT_EQ(voice.ticks, 1);

    source.value = 0.25f;  // exactly 0.5: runs
    out.render(*m);
    EXPECT_TRUE(out.flat(0, 128, 0.0f));
    EXPECT_TRUE(out.flat(128, 512, 0.5f));
    EXPECT_FALSE(m->isBypassed());
    EXPECT_EQ(voice.bypassCalls, (std::vector<bool>{true, false}));

    // Switched off, the modulation leaves the bypass alone.
    m->enableBypassModulations(false);
    EXPECT_FALSE(m->areBypassModulationsEnabled());
    source.value = 0.0f;
    out.render(*m);
    m->processBypassModulations();
    EXPECT_FALSE(m->isBypassed());
    EXPECT_TRUE(out.flat(0, 512, 0.5f));

    m->enableBypassModulations(true);
    m->processBypassModulations();
    EXPECT_TRUE(m->isBypassed());
}

TEST_F(ModuleVoices, VoicesOfLevelZeroFollowTheirNotes) {
    auto m = started("m");
    m->noteOn(0, 60, 127);
    m->noteOn(0, 64, 64);
    Stereo out(256);
    out.render(*m);
    EXPECT_TRUE(out.flat(0, 256, 0.5f + 0.5f * 64.0f / 127.0f));

    m->noteOff(0, 60, 0);
    m->noteOff(0, 64, 0);
    out.render(*m);  // each ends in this block
    EXPECT_EQ(m->playing(), 0);
    out.render(*m);
    EXPECT_TRUE(out.flat(0, 256, 0.0f));
}

TEST_F(ModuleVoices, GoingBypassedResetsAChildWhoseModuleRuns) {
    auto m = started("m");
    auto* feedback = new TestModule(&registry, "fb");
    m->setCustomFeedbackPlugin(feedback);
    m->noteOn(0, 60, 100);
    auto& voice = m->playingVoice(0);
    auto& child = feedback->playingVoice(0);
    ASSERT_EQ(voice.getChildVoice(), &child);

    voice.bypassChanged(false);
    EXPECT_TRUE(child.bypassCalls.empty());
    voice.bypassChanged(true);
    EXPECT_EQ(child.bypassCalls, (std::vector<bool>{true, false}));

    feedback->setParameter(0, 0.0f);
    child.bypassCalls.clear();
    voice.bypassChanged(true);
    EXPECT_TRUE(child.bypassCalls.empty());

    // The host's parameter reaches the voice, which resets the child too.
    feedback->setParameter(0, 1.0f);
    child.bypassCalls.clear();
    m->setParameter(0, 0.0f);
    EXPECT_EQ(voice.bypassCalls.back(), true);
    EXPECT_EQ(child.bypassCalls, (std::vector<bool>{true, false}));
}

TEST_F(ModuleVoices, AChildIsForgottenOnlyWhenItIsTheOneNamed) {
    auto m = started("m");
    m->setCustomFeedbackPlugin(new TestModule(&registry, "fb"));
    m->noteOn(0, 60, 100);
    m->noteOn(0, 61, 100);
    auto& voice = m->playingVoice(0);
    Corvane::IVoice* child = voice.getChildVoice();
    ASSERT_NE(child, nullptr);
    voice.childVoiceDeleted(m->playingVoice(1).getChildVoice());
    voice.childVoiceDonePlaying(&m->playingVoice(1));
    EXPECT_EQ(voice.getChildVoice(), child);
    // A child that ends by itself tells its parent, which forgets it.
    child->donePlaying();
    EXPECT_EQ(voice.getChildVoice(), nullptr);

    // A voice that ends ends its child, which leaves its parent and goes
    // back to its pool.
    auto* feedback = m->getCustomFeedbackPlugin();
    auto& second = m->playingVoice(1);
    Corvane::IVoice* secondChild = second.getChildVoice();
    ASSERT_EQ(feedback->getVoiceManager()->getNumPlayingVoices(), 2);
    second.donePlaying();
    EXPECT_EQ(second.getChildVoice(), nullptr);
    EXPECT_EQ(secondChild->parentVoice, nullptr);
    EXPECT_EQ(feedback->getVoiceManager()->getNumPlayingVoices(), 1);
}

TEST_F(ModuleVoices, ChildVoicesReturnToTheirPoolWithTheirHosts) {
    auto m = started("m");
    auto* feedback = new TestModule(&registry, "fb");
    m->setCustomFeedbackPlugin(feedback);
    Stereo out(128);
    // More notes than either pool holds, one after the other: every one
    // still gets a child.
    for (int i = 0; i < 200; ++i) {
        m->noteOn(0, static_cast<unsigned char>(i % 128), 100);
        ASSERT_NE(m->playingVoice(0).getChildVoice(), nullptr) << i;
        m->noteOff(0, static_cast<unsigned char>(i % 128), 0);
        out.render(*m);
        ASSERT_EQ(m->playing(), 0) << i;
        ASSERT_EQ(feedback->playing(), 0) << i;
    }
}

TEST_F(ModuleVoices, NotesAndTicksAllocateNothing) {
    auto m = started("m");
    m->setCustomFeedbackPlugin(new TestModule(&registry, "fb"));
    TestSource source;
    Stereo out(256);
    Corvane::MidiEventsSource none;
    float* outputs[] = {out.left.data(), out.right.data()};
    float* inputs[] = {out.in.data(), out.in.data()};
    auto cycle = [&] {
        m->noteOn(0, 60, 100);
        m->processReplacing(none, inputs, outputs, 256);
        m->setParameter(TestModule::kColour, 0.5f);
        m->noteOff(0, 60, 0);
        m->processReplacing(none, inputs, outputs, 256);
    };
    cycle();  // the test voices' records reach their size
    TestSupport::ScopedAllocationCounter allocations;
    for (int i = 0; i < 4; ++i) cycle();
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(m->playing(), 0);
}
