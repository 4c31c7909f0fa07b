// The glide of cutoff and resonance the two ladders share: ramps that a
// slow control rate would leave without a single tick apply at once, and a
// ramp between the farthest apart values never gives a NaN or an infinity.

#include "src/products/vykEngine/filters/FilterCommon.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

using Vyk::Filter::CutoffResonanceGlide;
using Vyk::Filter::kCutoffParameter;
using Vyk::Filter::kRezParameter;
using Vyk::Filter::VoiceGlide;

namespace {

// Every value the glide hands over in `ticks` control ticks.
std::vector<std::pair<int, float>> tick(CutoffResonanceGlide& glide, int ticks) {
    std::vector<std::pair<int, float>> applied;
    for (int i = 0; i < ticks; ++i) glide.tick([&](int index, float value) { applied.emplace_back(index, value); });
    return applied;
}

TEST(CutoffResonanceGlide, RampsOfNoTickApplyAtOnce) {
    const struct {
        int controlRate;
        int cutoffTicks, rezTicks;
    } cases[] = {{128, 16, 4}, {1024, 2, 0}, {4096, 0, 0}, {2048, 1, 0}};
    for (const auto& c : cases) {
        CutoffResonanceGlide glide;
        glide.start(1.0f / static_cast<float>(c.controlRate));
        EXPECT_EQ(glide.getCutoffTicks(), c.cutoffTicks) << c.controlRate;
        EXPECT_EQ(glide.getRezTicks(), c.rezTicks) << c.controlRate;
        // With voices playing a ramp takes over unless it has no tick: then
        // the caller applies the value at once, and nothing is left to glide.
        EXPECT_EQ(glide.take(kCutoffParameter, 0.9f, true), c.cutoffTicks > 0) << c.controlRate;
        EXPECT_EQ(glide.take(kRezParameter, 0.1f, true), c.rezTicks > 0) << c.controlRate;
        const auto applied = tick(glide, 64);
        std::size_t cutoffSteps = 0, rezSteps = 0;
        for (const auto& a : applied) (a.first == kCutoffParameter ? cutoffSteps : rezSteps) += 1;
        EXPECT_EQ(cutoffSteps, static_cast<std::size_t>(c.cutoffTicks)) << c.controlRate;
        EXPECT_EQ(rezSteps, static_cast<std::size_t>(c.rezTicks)) << c.controlRate;
        float value = 0.0f;
        ASSERT_TRUE(glide.target(kCutoffParameter, value));
        EXPECT_EQ(value, 0.9f);
    }
}

TEST(CutoffResonanceGlide, FarApartValuesGlideWithoutOverflow) {
    CutoffResonanceGlide glide;
    glide.start(1.0f / 128.0f);
    glide.take(kCutoffParameter, -FLT_MAX, false);  // no voices: settled there
    ASSERT_TRUE(glide.take(kCutoffParameter, FLT_MAX, true));
    const auto applied = tick(glide, 16);
    ASSERT_EQ(applied.size(), 16u);
    float previous = -FLT_MAX;
    for (const auto& a : applied) {
        ASSERT_TRUE(std::isfinite(a.second)) << a.second;
        EXPECT_GT(a.second, previous);
        previous = a.second;
    }
    EXPECT_EQ(applied.back().second, FLT_MAX);
    EXPECT_NEAR(applied[7].second / FLT_MAX, 0.0, 1e-6);  // half way
}

// A voice's glide steps on frames counted from the voice's start: a voice
// that plays a new note glides on the same frames whatever its last note
// rendered before it ended (which depends on where the host's blocks fell).
TEST(VoiceGlide, StepsCountFromTheVoicesStart) {
    auto glideAfter = [](int framesBefore) {
        VoiceGlide glide;
        glide.setRate(48000.0f);
        glide.advance(framesBefore);  // the voice's previous note
        glide.setTarget(0, 0.2f);
        glide.snap();  // a new note starts
        glide.setTarget(0, 0.8f);
        std::vector<float> values;
        for (int i = 0; i < 2000; ++i) {
            values.push_back(glide.value(0));
            glide.advance(1);
        }
        return values;
    };
    const std::vector<float> fresh = glideAfter(0);
    EXPECT_EQ(fresh.back(), 0.8f);
    for (const int before : {1, 5, 15, 333}) EXPECT_EQ(glideAfter(before), fresh) << before << " frames before";
}

}  // namespace
