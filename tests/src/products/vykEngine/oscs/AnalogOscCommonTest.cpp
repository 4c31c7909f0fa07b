// What the two analog oscillators share, checked on both: parameter values
// outside 0..1 (as a preset or a script may store them) give the sound of
// the nearest value inside, never a NaN, an infinity or a runaway feedback.

#include "src/products/vykEngine/oscs/AnalogOsc.h"
#include "src/products/vykEngine/oscs/SimpleAnalogOsc.h"

#include "src/vstkit/audioDsp/RandomGenerator.h"

#include "../OscRig.h"
#include "support/AudioAnalysis.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

using OscTest::Rig;
using namespace TestSupport;

namespace {

template <class M>
class AnalogOscCommon : public UiThreadTest {
protected:
    // One note of 57 at 48 kHz after `setup`, with sync on for the simple
    // oscillator so that its master runs too.
    template <class Setup>
    static std::vector<float> render(Setup setup) {
        Rig<M> rig(48000.0f);
        if constexpr (std::is_same<M, Vyk::Osc::SimpleAnalogOsc>::value)
            rig.module->setParameter(M::kMasterSyncParameter, 1.0f);
        setup(*rig.module);
        RandomGenerator::randseed.store(1234);
        rig.play(57);
        return rig.render(9600).left;
    }
};

using Oscillators = ::testing::Types<Vyk::Osc::AnalogOsc, Vyk::Osc::SimpleAnalogOsc>;
TYPED_TEST_SUITE(AnalogOscCommon, Oscillators);

TYPED_TEST(AnalogOscCommon, OutOfRangeValuesSoundAsTheNearestValueInside) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 1 / 0.95 is where the gap factor 1 / (1 - 0.95 x) divides by zero.
    const float values[] = {-1.0f, -FLT_MAX, 1.0f / 0.95f, 1.5f, 3.0f, 100.0f, FLT_MAX, nan};
    for (int row = Vyk::VykOsc::kNumOscParameters; row < TypeParam::kNumParameters; ++row) {
        for (float value : values) {
            const std::vector<float> out = this->render([&](TypeParam& osc) { osc.setParameter(row, value); });
            ASSERT_TRUE(allFinite(out)) << row << " " << value;
            EXPECT_FALSE(hasSubnormal(out)) << row << " " << value;
            EXPECT_LE(peak(out), 2.0f) << row << " " << value;
            // "Random Phase" is on for any value but 0, NaN has no nearest
            // value.
            if (row == TypeParam::kRandomPhaseParameter || std::isnan(value)) continue;
            const float inside = value < 0.0f ? 0.0f : 1.0f;
            const std::vector<float> nearest = this->render([&](TypeParam& osc) { osc.setParameter(row, inside); });
            EXPECT_EQ(out, nearest) << row << " " << value;
        }
    }
}

TYPED_TEST(AnalogOscCommon, PreviewOfOutOfRangeValuesStaysFinite) {
    for (float value : {-5.0f, 1.0f / 0.95f, 7.0f, FLT_MAX}) {
        Rig<TypeParam> rig;
        for (int row = Vyk::VykOsc::kNumOscParameters; row < TypeParam::kNumParameters; ++row)
            rig.module->setParameter(row, value);
        std::unique_ptr<Corvane::SampleProvider> preview(rig.module->getWaveformProvider(0, 256, 2));
        for (unsigned long i = 0; i < 256; ++i) {
            const float s = preview->getSample(i);
            ASSERT_TRUE(std::isfinite(s)) << value << " " << i;
            ASSERT_LE(std::fabs(s), 1.0f) << value << " " << i;
        }
    }
}

// Two voices rendered together (as a layer renders its voices in pairs)
// give what each gives alone to the bit: both shapes, the simple
// oscillator's sync on and off, chunks of uneven length.
TYPED_TEST(AnalogOscCommon, TwoVoicesTogetherAreEachAloneToTheBit) {
    for (bool hiq : {false, true}) {
        for (float sync : {0.0f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "hiq " << hiq << " sync " << sync);
            Rig<TypeParam> together(48000.0f), alone(48000.0f);
            for (Rig<TypeParam>* rig : {&together, &alone}) {
                picojson::value settings;
                std::string error;
                ASSERT_TRUE(Corvane::Json::parse(settings, hiq ? "{\"hiq\": true}" : "{\"hiq\": false}", error));
                rig->module->getOscSettings().getExtension()->setState(settings);
                if constexpr (std::is_same<TypeParam, Vyk::Osc::SimpleAnalogOsc>::value)
                    rig->module->setParameter(TypeParam::kMasterSyncParameter, sync);
                rig->module->setParameter(TypeParam::kShapeParameter, 0.6f);
                rig->module->setParameter(TypeParam::kPanParameter, 0.3f);
                RandomGenerator::randseed.store(99);
                rig->module->setParameter(TypeParam::kRandomPhaseParameter, 1.0f);
                rig->play(45);
                rig->play(52);
                ASSERT_EQ(rig->playing(), 2);
            }
            std::vector<float> mine[2], others[2], first[2], second[2];
            for (auto* v : {mine, others, first, second}) v[0].assign(1000, 0.0f), v[1].assign(1000, 0.0f);
            int at = 0;
            for (int n : {1, 128, 127, 300, 444}) {
                float* a[2] = {mine[0].data() + at, mine[1].data() + at};
                float* b[2] = {others[0].data() + at, others[1].data() + at};
                EXPECT_TRUE(together.voice(0).renderMixTogether(together.voice(1), a, b, n));
                float* x[2] = {first[0].data() + at, first[1].data() + at};
                float* y[2] = {second[0].data() + at, second[1].data() + at};
                alone.voice(0).renderMix(nullptr, x, 0, n);
                alone.voice(1).renderMix(nullptr, y, 0, n);
                at += n;
            }
            for (int ch = 0; ch < 2; ++ch) {
                EXPECT_EQ(mine[ch], first[ch]) << ch;
                EXPECT_EQ(others[ch], second[ch]) << ch;
            }
            EXPECT_GT(rms(first[0]), 0.05);
        }
    }
}

}  // namespace
