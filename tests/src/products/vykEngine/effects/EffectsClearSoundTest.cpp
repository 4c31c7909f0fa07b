// What all sound off asks of every effect kind of the product at the levels
// where it keeps a voice of its own (a layer's, a bus's or the instrument's
// effects): a clear drops what the voice still sounds of its input so far,
// so that silence in gives silence out at once, and the voice plays on.

#include "EffectModuleFixture.h"

#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/effects/ParallelEffectChain.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"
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

namespace {

// The control period of the modules below: each period of a signal goes
// through a module's render, then its control tick, as a block's pieces do.
constexpr std::size_t kPeriod = 128;

float* at(Stereo& s, std::size_t frame, int channel) {
    return (channel == 0 ? s.left.data() : s.right.data()) + frame;
}

// The signal through the module (in place), period by period.
void through(Vyk::VykEffect& module, Stereo& io) {
    for (std::size_t f = 0; f < io.left.size(); f += kPeriod) {
        float* buffers[2] = {at(io, f, 0), at(io, f, 1)};
        module.render(buffers, buffers, 0, static_cast<int>(kPeriod));
        module.krateProcessing();
    }
}

// After all sound off: `live` through the playing voice and `outgoing`
// through the outgoing voice, period by period, one control tick for both
// after each, as the instrument's two roads go.
void throughBoth(Vyk::VykEffect& module, Stereo& live, Stereo& outgoing) {
    for (std::size_t f = 0; f < live.left.size(); f += kPeriod) {
        float* buffers[2] = {at(live, f, 0), at(live, f, 1)};
        module.render(buffers, buffers, 0, static_cast<int>(kPeriod));
        float* gone[2] = {at(outgoing, f, 0), at(outgoing, f, 1)};
        module.renderOutgoing(gone, 0, static_cast<int>(kPeriod));
        module.krateProcessing();
    }
}

float largestDifference(const Stereo& x, const Stereo& y) {
    float d = 0.0f;
    for (std::size_t i = 0; i < x.left.size(); ++i)
        d = std::max({d, std::fabs(x.left[i] - y.left[i]), std::fabs(x.right[i] - y.right[i])});
    return d;
}

Stereo noiseOf(std::size_t frames, std::mt19937& random) {
    return Stereo{noise(frames, 0.5f, random()), noise(frames, 0.5f, random())};
}

}  // namespace

// What all sound off asks of every effect kind at levels 1 and 2: the
// module's outgoing voice takes over what the playing voice sounds and goes
// on exactly as that voice would have, while the playing voice goes on from
// rest, as a module that never sounded. Every kind of the factory, with
// every parameter of its own drawn at random and some drawn again two
// periods before, so that smoothers glide through the hand-over (seeded,
// the seed printed); the effect group with two children, and the stereo
// delay with a filter in its feedback. Three modules take the same values:
// one plays noise and hands over, its twin plays the same noise and never
// hands over, a third plays silence. Then the outgoing voice and the twin
// play one signal (they must agree to the bit), the playing voice and the
// third module another (they must agree up to what silence leaves in a
// filter). Then a second hand-over, against the third module: the
// outgoing voice let go of the first sound and takes the second. Neither
// a hand-over, the rendering nor the letting go allocates.
TEST_F(EffectsClearSound, TheOutgoingVoiceGoesOnAsThePlayingVoiceWouldHaveAndThatOneFromRest) {
    Vyk::PluginFactory::instance();
    const unsigned seed = 1717;
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    auto& factory = Vyk::PluginFactory::Effects::instance();
    constexpr std::size_t kHistory = 186 * kPeriod;
    constexpr std::size_t kChange = 2 * kPeriod;
    // Long enough for the echoes of the longest delay to come back.
    constexpr std::size_t kAfter = 200 * kPeriod;
    struct Case {
        std::string tag;
        bool feedback;
    };
    std::vector<Case> cases;
    for (const auto& entry : Vyk::PluginFactory::Effects::FactoryType::instance().entries())
        cases.push_back({entry.first, false});
    cases.push_back({"@Delay", true});
    int made = 0;
    auto uid = [&made](const char* prefix) { return prefix + std::to_string(++made); };
    for (const Case& c : cases) {
        for (const Vyk::ProcessingLevel level : {Vyk::kPreFaderLevel, Vyk::kPostFaderLevel}) {
            std::unique_ptr<Vyk::VykEffect> modules[3];
            for (auto& m : modules) {
                m.reset(factory.createPlugin(&registry, c.tag, uid("m")));
                ASSERT_NE(m, nullptr) << c.tag;
            }
            if (!modules[0]->isProcessingLevelSupported(level)) continue;
            SCOPED_TRACE(c.tag + (c.feedback ? " with a filter in its feedback" : "") + " at level " +
                         std::to_string(level));
            std::vector<std::pair<int, float>> values, again;
            for (int index = Vyk::VykEffect::kDryWetParameter; index < modules[0]->getNumParameters(); ++index)
                values.push_back({index, std::uniform_real_distribution<float>(0.0f, 1.0f)(random)});
            for (const auto& v : values)
                if (std::uniform_int_distribution<int>(0, 2)(random) == 0)
                    again.push_back({v.first, std::uniform_real_distribution<float>(0.0f, 1.0f)(random)});
            const Stereo played = noiseOf(kHistory, random);
            const Stereo silence{std::vector<float>(kHistory, 0.0f), std::vector<float>(kHistory, 0.0f)};
            for (int k = 0; k < 3; ++k) {
                Vyk::VykEffect& m = *modules[k];
                m.setProcessingLevel(level);
                if (c.tag == "@ParallelChain") {
                    auto& group = static_cast<Vyk::ParallelEffectChain&>(m);
                    ASSERT_NE(group.addEffect("@SVF", uid("s")), nullptr);
                    ASSERT_NE(group.addEffect("@Delay", uid("d")), nullptr);
                }
                if (c.feedback) m.setCustomFeedbackPlugin(factory.createPlugin(&registry, "@SVF", uid("f")));
                // Oscillators and modulations start alike.
                RandomGenerator::randseed.store(99991u);
                m.start(&hub);
                for (const auto& v : values) m.setParameter(v.first, v.second);
                const Stereo& input = k < 2 ? played : silence;
                const auto split = static_cast<long>(kHistory - kChange);
                Stereo first{std::vector<float>(input.left.begin(), input.left.begin() + split),
                             std::vector<float>(input.right.begin(), input.right.begin() + split)};
                Stereo last{std::vector<float>(input.left.begin() + split, input.left.end()),
                            std::vector<float>(input.right.begin() + split, input.right.end())};
                through(m, first);
                for (const auto& v : again) m.setParameter(v.first, v.second);
                through(m, last);
            }
            Vyk::VykEffect& handing = *modules[0];
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE("hand-over " + std::to_string(round + 1));
                // The outgoing voice's signal and the playing voice's.
                Stereo outgoing = noiseOf(kAfter, random);
                Stereo live = noiseOf(kAfter, random);
                Stereo expected = outgoing;
                Stereo fromRest = live;
                std::size_t allocations = 0;
                {
                    TestSupport::ScopedAllocationCounter allocated;
                    handing.takeOutgoingSound();
                    throughBoth(handing, live, outgoing);
                    allocations = allocated.count();
                }
                EXPECT_EQ(allocations, 0u);
                EXPECT_TRUE(handing.hasOutgoingSound());
                // The first time the twin plays on; the second time the
                // third module, which played what the playing voice played
                // since the first hand-over, but from silence.
                Vyk::VykEffect& reference = *modules[round == 0 ? 1 : 2];
                through(reference, expected);
                const float off = largestDifference(outgoing, expected);
                const float loud = peakOf(expected);
                std::printf("  %-16s%s level %d, hand-over %d: the outgoing voice is off by %.3g of %.3g", c.tag.c_str(),
                            c.feedback ? " (feedback)" : "", level, round + 1, double(off), double(loud));
                if (round == 0)
                    EXPECT_EQ(off, 0.0f) << "the outgoing voice does not go on as the voice would have";
                else
                    EXPECT_LE(off, 1e-5f * std::max(loud, 1e-3f)) << "the outgoing voice was not clean";
                if (round == 0) {
                    through(*modules[2], fromRest);
                    const float away = largestDifference(live, fromRest);
                    std::printf(", the playing voice by %.3g\n", double(away));
                    EXPECT_LE(away, 1e-5f * std::max(peakOf(fromRest), 1e-3f))
                        << "the playing voice does not go on from rest";
                } else {
                    std::printf("\n");
                }
                {
                    TestSupport::ScopedAllocationCounter allocated;
                    handing.endOutgoingSound();
                    allocations = allocated.count();
                }
                EXPECT_EQ(allocations, 0u);
                EXPECT_FALSE(handing.hasOutgoingSound());
            }
            for (auto& m : modules) m->stop();
        }
    }
}
