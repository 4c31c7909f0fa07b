// What the LFO, the fast sine LFO, the ramp, the random modulator and the
// smoother share: creation by tag through the module factory with their
// records, voice pools by level, no allocation while their voices tick and
// follow parameter changes and links, and outputs that stay finite, normal
// and within range under storms of parameter changes.

#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/modulators/VykFastSineLFO.h"
#include "src/products/vykEngine/modulators/VykLFO.h"
#include "src/products/vykEngine/modulators/VykRamp.h"
#include "src/products/vykEngine/modulators/VykRandomModulator.h"
#include "src/products/vykEngine/modulators/VykSmoother.h"

#include "ControlModulatorFixture.h"
#include "support/AllocationCounter.h"
#include "support/AudioAnalysis.h"

#include <cstdlib>
#include <memory>
#include <set>
#include <type_traits>
#include <vector>

namespace {

// The rows that set an output range ("Min", "Max", for the classes that have
// them): tiny values there would scale outputs into the subnormal range by
// design.
template <class M, class = void>
struct RangeRows {
    static bool contain(int) { return false; }
};
// Chosen only when `M::kMinParameter` names something; otherwise the substitution fails quietly
// and the primary template answers false for every index. Only the minimum is probed, so a class
// that declares `kMinParameter` must declare `kMaxParameter` too, or `contain` won't compile.
template <class M>
struct RangeRows<M, std::void_t<decltype(M::kMinParameter)>> {
    static bool contain(int index) { return index == M::kMinParameter || index == M::kMaxParameter; }
};

}  // namespace

// Adds nothing to the fixture; it is a template so that each test below is built once per
// modulator class. The base members are then reached through `this->`, and its member templates
// through `this->template`.
template <class M>
class ControlModulators : public EngineTest::ControlModulatorTest {};

using ModulatorTypes =
    ::testing::Types<Vyk::VykLFO, Vyk::VykFastSineLFO, Vyk::VykRamp, Vyk::VykRandomModulator, Vyk::VykSmoother>;
TYPED_TEST_SUITE(ControlModulators, ModulatorTypes);

TYPED_TEST(ControlModulators, CreatedByTagWithTheirRecord) {
    Vyk::PluginFactory::instance();
    const Vyk::VykPluginInfo& info = TypeParam::_pluginInfo;
    std::unique_ptr<Vyk::VykModulator> created(
        Vyk::PluginFactory::Modulators::instance().createPlugin(&this->registry, info.tag, "made"));
    // Stops here on null, because the checks below dereference `created`.
    ASSERT_NE(created, nullptr) << info.tag;
    // The factory returns the base type, so the cast shows that the tag leads to this very class.
    EXPECT_NE(dynamic_cast<TypeParam*>(created.get()), nullptr);
    EXPECT_EQ(created->getPath(), info.tag);
    EXPECT_EQ(created->getName(), info.name);
    const auto& entry = Vyk::PluginFactory::Modulators::FactoryType::instance().find(info.tag);
    EXPECT_EQ(entry.info.name, info.name);
    EXPECT_EQ(entry.info.category, info.category);
    // One flags value is expected of all five classes; a class registered with other flags fails
    // here.
    EXPECT_EQ(entry.info.flags, 0x1eu);
    // Not an effect nor an oscillator.
    EXPECT_EQ(Vyk::PluginFactory::Effects::instance().createPlugin(&this->registry, info.tag, "e"), nullptr);
    EXPECT_EQ(Vyk::PluginFactory::Oscillators::instance().createPlugin(&this->registry, info.tag, "o"), nullptr);
}

TYPED_TEST(ControlModulators, PoolsFollowTheLevelOfTheFirstStart) {
    auto layer = this->template create<TypeParam>("layer");
    EXPECT_EQ(layer->getProcessingLevel(), Vyk::kPreFaderLevel);
    EXPECT_EQ(layer->getVoiceManager()->getCapacity(), 1u);
    EXPECT_EQ(layer->getVoiceManager()->getNumPlayingVoices(), 1);
    // A per-voice module has no voice playing after its start; one appears only with a note. The
    // pre-fader module above has its single voice playing at once.
    auto perVoice = this->template create<TypeParam>("voice", Vyk::kPerVoiceLevel);
    EXPECT_EQ(perVoice->getVoiceManager()->getCapacity(), 96u);
    EXPECT_EQ(perVoice->getVoiceManager()->getNumPlayingVoices(), 0);
    EXPECT_TRUE(perVoice->isProcessingLevelSupported(Vyk::kPerVoiceLevel));
    EXPECT_TRUE(perVoice->isProcessingLevelSupported(Vyk::kPreFaderLevel));
}

TYPED_TEST(ControlModulators, TicksNotesParametersAndLinksAllocateNothing) {
    auto m = this->template create<TypeParam>("m", Vyk::kPerVoiceLevel);
    auto t = this->template target<EngineTest::TestModulator>("t", Vyk::kPerVoiceLevel);
    this->addLink(m.get(), t.get(), Vyk::VykModulator::kModAmountParameter);
    // Synced: parameter changes go through the tempo divisions.
    m->setParameter(Vyk::VykPlugin::kTempoSyncParameter, 1.0f);
    std::vector<typename TypeParam::Voice*> voices;
    for (int i = 0; i < 8; ++i) {
        auto* voice = static_cast<typename TypeParam::Voice*>(
            m->getVoiceManager()->noteOn(static_cast<unsigned char>(60 + i), 100, 0, nullptr));
        ASSERT_NE(voice, nullptr);
        new Corvane::ModulationLink(voice, &t->poolVoice(static_cast<std::size_t>(i)), m->getLinksModel(), 0, "t");
        voices.push_back(voice);
    }
    // Everything that may allocate, such as the voices, the links and the vector holding them, is
    // set up before the counter starts.
    const int count = m->getNumParameters();
    TestSupport::ScopedAllocationCounter allocations;
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 40; ++i) {
            m->krateProcessing();
            // Target voice `k` pulls the link built above for source voice `k`, so link evaluation
            // is counted as well as the ticks.
            for (std::size_t k = 0; k < voices.size(); ++k) t->poolVoice(k).applyModulations();
        }
        // The value steps through 0, 0.25, 0.5, 0.75 and 1 as the rounds advance. For p = 7, round
        // 0 gives 7 % 5 = 2, hence 0.5, and round 3 gives 0. Five rounds cover all the values and
        // the sixth repeats the first.
        for (int p = Vyk::VykModulator::kNumModulatorParameters; p < count; ++p)
            m->setParameter(p, static_cast<float>((round + p) % 5) / 4.0f);
        // Comes after the parameter loop, so round 3 still changes its parameters before this
        // switch, and rounds 4 and 5 change theirs after it.
        if (round == 3) m->setParameter(Vyk::VykPlugin::kTempoSyncParameter, 0.0f);
        for (auto* v : voices) {
            // Releases and restarts the voice directly, not through the voice manager, so the
            // pointers in `voices` and the links stay paired.
            v->noteOff(0, v->note, 0);
            v->noteOn(0, v->note, 100);
        }
    }
    EXPECT_EQ(allocations.count(), 0u);
}

TYPED_TEST(ControlModulators, OutputsStayFiniteNormalAndInRangeUnderChanges) {
    auto m = this->template create<TypeParam>("m", Vyk::kPerVoiceLevel);
    // A fixed seed repeats the same storm on each run with the same C library.
    std::srand(5);
    const auto random = [] { return static_cast<float>(std::rand()) / static_cast<float>(RAND_MAX); };
    const int count = m->getNumParameters();
    const int outputs = m->getNumModulatorOutputs();
    std::vector<float> all;
    for (int round = 0; round < 30; ++round) {
        auto* v = static_cast<typename TypeParam::Voice*>(m->getVoiceManager()->noteOn(60, 100, 0, nullptr));
        ASSERT_NE(v, nullptr);
        for (int step = 0; step < 40; ++step) {
            // Picks from the class's own parameters, up to `count - 1`. The class needs at least
            // one, or the modulo would divide by zero.
            const int p = Vyk::VykModulator::kNumModulatorParameters +
                          std::rand() % (count - Vyk::VykModulator::kNumModulatorParameters);
            float value = random();
            // The later of these three lines wins: step 7 sends 1e-30, step 11 sends 0, step 13
            // sends 1, and step 0, which matches all three, ends at 1.
            if (step % 7 == 0 && !RangeRows<TypeParam>::contain(p)) value = 1e-30f;  // tiny values from automation
            if (step % 11 == 0) value = 0.0f;
            if (step % 13 == 0) value = 1.0f;
            m->setParameter(p, value);
            if (step % 9 == 0) m->setParameter(Vyk::VykPlugin::kTempoSyncParameter, step % 2 ? 1.0f : 0.0f);
            // Freezes at step 17 and releases at step 34, so parameters keep changing while the
            // module is frozen.
            if (step % 17 == 0) m->setParameter(Vyk::VykModulator::kFreezeParameter, step % 2 ? 1.0f : 0.0f);
            for (int output = 0; output < outputs; ++output) {
                // Each output gets its own five ticks, so the outputs are sampled one after
                // another, not at the same moment.
                const std::vector<float> out = this->run(*m, *v, 5, output);
                all.insert(all.end(), out.begin(), out.end());
            }
        }
        // Only the voice is given back; the module keeps its parameter values, so the next note
        // starts from wherever this round left them.
        m->getVoiceManager()->putVoiceToPool(v);
    }
    EXPECT_TRUE(TestSupport::allFinite(all));
    EXPECT_FALSE(TestSupport::hasSubnormal(all));
    for (float x : all) {
        // The margin of 1e-5 allows for float rounding at both ends. The assertion stops at the
        // first bad sample, since each output contributes 6000 of them.
        ASSERT_GE(x, -1e-5f);
        ASSERT_LE(x, 1.0f + 1e-5f);
    }
}
