// What all sound off asks of every effect kind of the product at the levels
// where it keeps a voice of its own (a layer's, a bus's or the instrument's
// effects): a clear drops what the voice still sounds of its input so far,
// so that silence in gives silence out at once, and the voice plays on.

#include "EffectModuleFixture.h"

#include "src/products/vykEngine/PluginFactory.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace EffectsTest;

namespace {

using EffectsClearSound = Fixture;

float peakOf(const Stereo& s) {
    float p = 0.0f;
    for (std::size_t i = 0; i < s.left.size(); ++i) p = std::max({p, std::fabs(s.left[i]), std::fabs(s.right[i])});
    return p;
}

// Below -200 dBFS: what the filters' anti-denormal offsets leave of nothing.
constexpr float kSilence = 1e-10f;

}  // namespace

// Every effect kind of the factory, at levels 1 and 2, with every parameter
// of its own drawn at random (seeded, the seed printed): after a second of
// noise, a clear leaves silence in giving silence out (a fresh module of the
// same kind and values gives silence too), allocates nothing, and keeps
// the voice, which goes on processing.
TEST_F(EffectsClearSound, EveryEffectKindFallsSilentAtOnceAndPlaysOn) {
    Vyk::PluginFactory::instance();
    const unsigned seed = 1209;
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    const std::size_t frames = static_cast<std::size_t>(kRate);
    const std::vector<float> silence(frames, 0.0f);
    auto& factory = Vyk::PluginFactory::Effects::instance();
    for (const auto& entry : Vyk::PluginFactory::Effects::FactoryType::instance().entries()) {
        const std::string& tag = entry.first;
        for (const Vyk::ProcessingLevel level : {Vyk::kPreFaderLevel, Vyk::kPostFaderLevel}) {
            std::unique_ptr<Vyk::VykEffect> played(factory.createPlugin(&registry, tag, "played-" + tag));
            std::unique_ptr<Vyk::VykEffect> fresh(factory.createPlugin(&registry, tag, "fresh-" + tag));
            ASSERT_NE(played, nullptr) << tag;
            if (!played->isProcessingLevelSupported(level)) continue;
            SCOPED_TRACE(tag + " at level " + std::to_string(level));
            std::vector<std::pair<int, float>> values;
            for (int index = Vyk::VykEffect::kDryWetParameter; index < played->getNumParameters(); ++index)
                values.push_back({index, std::uniform_real_distribution<float>(0.0f, 1.0f)(random)});
            for (Vyk::VykEffect* m : {played.get(), fresh.get()}) {
                m->setProcessingLevel(level);
                m->start(&hub);
                for (const auto& v : values) m->setParameter(v.first, v.second);
            }
            render(*played, noise(frames, 0.5f, random()), noise(frames, 0.5f, random()));
            std::size_t allocations = 0;
            {
                TestSupport::ScopedAllocationCounter allocated;
                played->clearSound();
                allocations = allocated.count();
            }
            EXPECT_EQ(allocations, 0u);
            ASSERT_EQ(played->getVoiceManager()->getNumPlayingVoices(), 1);
            const Stereo after = render(*played, silence, silence);
            EXPECT_LT(peakOf(after), std::max(kSilence, peakOf(render(*fresh, silence, silence))));
            // Still processing: what a fresh module makes of a signal, it makes too.
            const std::vector<float> x = noise(frames / 4, 0.5f, random());
            const float made = peakOf(render(*fresh, x, x));
            EXPECT_NEAR(peakOf(render(*played, x, x)), made, 0.5f * made);
            played->stop();
            fresh->stop();
        }
    }
}
