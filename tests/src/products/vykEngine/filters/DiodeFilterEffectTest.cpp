// The diode ladder module: parameter table and displays (the cutoff in Hz,
// as the driven ladder's of the same line), its unused third
// parameter, and the glide of cutoff and resonance it shares with the
// driven ladder.

#include "src/products/vykEngine/filters/DiodeFilterEffect.h"

#include "FilterFixture.h"

#include <gtest/gtest.h>

using namespace FilterTest;
using Vyk::DiodeFilterEffect;

namespace {

class DiodeFilter : public FilterTest::Fixture {};

TEST_F(DiodeFilter, ParameterTable) {
    auto m = make<DiodeFilterEffect>();
    ASSERT_EQ(m->getNumParameters(), 8);
    const char* names[] = {"Bypass", "Tempo sync", "Unused", "Dry/Wet", "unused", "Cutoff", "Rez", ""};
    const float defaults[] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.5f, 0.5f};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(m->getParameterName(i), names[i]) << i;
        EXPECT_EQ(m->getParameter(i), defaults[i]) << i;
        EXPECT_FALSE(m->isParameterBipolar(i)) << i;
    }
    const struct {
        int index;
        float value;
        const char* text;
    } displays[] = {{0, 1.0f, "OFF"},       {1, 1.0f, "ON"}, {3, 0.333f, "33"}, {5, 0.0f, "14.31 Hz"},
                    {5, 0.5f, "560.43 Hz"}, {5, 1.0f, "21.95 kHz"},     {6, 0.0f, "0"},
                    {6, 1.0f, "100"},       {7, 0.5f, "50"}};
    for (const auto& d : displays)
        EXPECT_EQ(m->getParameterDisplay(d.index, d.value), d.text) << d.index << " " << d.value;
}

TEST_F(DiodeFilter, ThirdParameterIsKeptButSilent) {
    const auto in = noise(12000, 0.3f);
    auto run = [&](float third) {
        auto m = make<DiodeFilterEffect>();
        m->setParameter(DiodeFilterEffect::kUnusedFilterParameter, third);
        return render(*m, in).left;
    };
    EXPECT_EQ(run(0.0f), run(1.0f));

    auto m = make<DiodeFilterEffect>();
    m->setParameter(DiodeFilterEffect::kUnusedFilterParameter, 0.9f);
    picojson::value state;
    m->getProgramState(state, false);
    auto other = make<DiodeFilterEffect>();
    ASSERT_TRUE(other->setProgramState(state, false));
    EXPECT_EQ(other->getParameter(DiodeFilterEffect::kUnusedFilterParameter), 0.9f);
}

TEST_F(DiodeFilter, CutoffAndResonanceGlideWhileVoicesPlay) {
    auto m = make<DiodeFilterEffect>();
    EXPECT_EQ(m->getGlide().getCutoffTicks(), 16);
    EXPECT_EQ(m->getGlide().getRezTicks(), 4);
    m->setParameter(DiodeFilterEffect::kRezParameter, 0.9f);
    m->setParameter(DiodeFilterEffect::kCutoffParameter, 0.1f);
    EXPECT_EQ(m->getParameter(DiodeFilterEffect::kRezParameter), 0.9f);
    for (int tick = 1; tick <= 4; ++tick) {
        m->krateProcessing();
        EXPECT_NEAR(m->VykEffect::getParameter(DiodeFilterEffect::kRezParameter), 0.5f + 0.1f * tick, 1e-6f);
    }
    EXPECT_NEAR(m->VykEffect::getParameter(DiodeFilterEffect::kCutoffParameter), 0.4f, 1e-6f);
    for (int tick = 5; tick <= 16; ++tick) m->krateProcessing();
    EXPECT_EQ(m->VykEffect::getParameter(DiodeFilterEffect::kCutoffParameter), 0.1f);

    // The third parameter does not glide, and without voices nothing does.
    m->setParameter(DiodeFilterEffect::kUnusedFilterParameter, 0.2f);
    EXPECT_EQ(m->VykEffect::getParameter(DiodeFilterEffect::kUnusedFilterParameter), 0.2f);
    auto idle = make<DiodeFilterEffect>(Vyk::kPerVoiceLevel);
    idle->setParameter(DiodeFilterEffect::kRezParameter, 0.9f);
    EXPECT_EQ(idle->VykEffect::getParameter(DiodeFilterEffect::kRezParameter), 0.9f);
}

}  // namespace
