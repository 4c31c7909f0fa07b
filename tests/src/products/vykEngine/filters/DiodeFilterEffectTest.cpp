// The diode ladder module: parameter table and displays (the cutoff in Hz,
// as the driven ladder's of the same line), its unused third
// parameter, and the ramp of cutoff and resonance it shares with the
// driven ladder.

#include "src/products/vykEngine/effects/DiodeFilterVoice.h"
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

// While a voice plays, cutoff and resonance go the ramp the driven ladder's
// go (2048 and 512 frames at the default control rate) from the frame they
// are set at; the module holds the values at once. The third parameter is
// not ramped.
TEST_F(DiodeFilter, CutoffAndResonanceRampWhileVoicesPlay) {
    auto m = make<DiodeFilterEffect>();
    EXPECT_EQ(m->getGlide().getCutoffTicks(), 16);
    EXPECT_EQ(m->getGlide().getRezTicks(), 4);
    const auto& ladder =
        static_cast<const DiodeFilterEffect::Voice*>(m->getVoiceManager()->getPlayingVoice(0))->getLadder();
    auto cutoff = [](float x) { return DiodeFilterEffect::Voice::normalisedCutoff(x, kRate); };
    render(*m, std::vector<float>(1000, 0.0f));
    m->setParameter(DiodeFilterEffect::kRezParameter, 0.9f);
    m->setParameter(DiodeFilterEffect::kCutoffParameter, 0.1f);
    EXPECT_EQ(m->getParameter(DiodeFilterEffect::kRezParameter), 0.9f);
    EXPECT_EQ(m->getParameter(DiodeFilterEffect::kCutoffParameter), 0.1f);
    render(*m, std::vector<float>(256, 0.0f));
    EXPECT_NEAR(ladder.k, 20.0 * 0.7, 20.0 * 0.4 / 512.0 * 2.0);
    EXPECT_GT(ladder.cutoff, cutoff(0.45f));
    EXPECT_LT(ladder.cutoff, cutoff(0.46f));
    render(*m, std::vector<float>(257, 0.0f));
    EXPECT_NEAR(ladder.k, 20.0 * 0.9, 1e-5);
    render(*m, std::vector<float>(2048 - 513 + 16, 0.0f));
    EXPECT_EQ(ladder.cutoff, cutoff(0.1f));

    m->setParameter(DiodeFilterEffect::kUnusedFilterParameter, 0.2f);
    EXPECT_EQ(m->getParameter(DiodeFilterEffect::kUnusedFilterParameter), 0.2f);
}

}  // namespace
