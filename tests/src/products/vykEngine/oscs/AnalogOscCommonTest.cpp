// What the two analog oscillators share, checked on both: parameter values
// outside 0..1 (as a preset or a script may store them) give the sound of
// the nearest value inside, never a NaN, an infinity or a runaway feedback;
// voices rendered together sound as each alone; a level that jumps ramps.

#include "src/products/vykEngine/oscs/AnalogOsc.h"
#include "src/products/vykEngine/oscs/SimpleAnalogOsc.h"

#include "src/vstkit/audioDsp/RandomGenerator.h"

#include "../OscRig.h"
#include "support/AudioAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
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

    // Voices 0 and 1 as a pair, 0 to 3 as four where the class can (then as
    // pairs), against each voice alone; with `ramps` a new level now and
    // then.
    static void twoVoicesTogether(bool hiq, float sync, bool ramps) {
        Rig<M> together(48000.0f), alone(48000.0f);
        for (Rig<M>* rig : {&together, &alone}) {
            picojson::value settings;
            std::string error;
            ASSERT_TRUE(Corvane::Json::parse(settings, hiq ? "{\"hiq\": true}" : "{\"hiq\": false}", error));
            rig->module->getOscSettings().getExtension()->setState(settings);
            if constexpr (std::is_same<M, Vyk::Osc::SimpleAnalogOsc>::value)
                rig->module->setParameter(M::kMasterSyncParameter, sync);
            rig->module->setParameter(M::kShapeParameter, 0.6f);
            rig->module->setParameter(M::kPanParameter, 0.3f);
            RandomGenerator::randseed.store(99);
            rig->module->setParameter(M::kRandomPhaseParameter, 1.0f);
            for (unsigned char note : {45, 52, 57, 64}) rig->play(note);
            ASSERT_EQ(rig->playing(), 4);
        }
        std::vector<float> grouped[4][2], single[4][2];
        for (int v = 0; v < 4; ++v)
            for (int ch = 0; ch < 2; ++ch) grouped[v][ch].assign(1000, 0.0f), single[v][ch].assign(1000, 0.0f);
        int at = 0;
        bool four = false;
        for (int n : {1, 128, 127, 300, 444}) {
            // A new level before the first pair's call and before the first
            // call of four: a ramp of 240 frames each time.
            if (ramps && (n == 128 || n == 300))
                for (Rig<M>* rig : {&together, &alone})
                    rig->module->setParameter(Vyk::VykOsc::kLevelParameter, n == 128 ? 0.3f : 0.8f);
            float* g[4][2];
            for (int v = 0; v < 4; ++v)
                for (int ch = 0; ch < 2; ++ch) g[v][ch] = grouped[v][ch].data() + at;
            if (at < 256) {
                EXPECT_TRUE(together.voice(0).renderMixTogether(together.voice(1), g[0], g[1], n));
                EXPECT_TRUE(together.voice(2).renderMixTogether(together.voice(3), g[2], g[3], n));
            } else {
                Vyk::VykPlugin::VykVoice* const others[3] = {&together.voice(1), &together.voice(2),
                                                             &together.voice(3)};
                float** const buffers[4] = {g[0], g[1], g[2], g[3]};
                four = together.voice(0).renderMixFour(others, buffers, n);
                if (!four) {
                    EXPECT_TRUE(together.voice(0).renderMixTogether(together.voice(1), g[0], g[1], n));
                    EXPECT_TRUE(together.voice(2).renderMixTogether(together.voice(3), g[2], g[3], n));
                }
            }
            for (int v = 0; v < 4; ++v) {
                float* x[2] = {single[v][0].data() + at, single[v][1].data() + at};
                alone.voice(std::size_t(v)).renderMix(nullptr, x, 0, n);
            }
            at += n;
        }
        for (int v = 0; v < 4; ++v)
            for (int ch = 0; ch < 2; ++ch) EXPECT_EQ(grouped[v][ch], single[v][ch]) << v << " " << ch;
        EXPECT_GT(rms(single[0][0]), 0.05);
        // The analog oscillator renders four at once on a processor with AVX.
        if (std::is_same<M, Vyk::Osc::AnalogOsc>::value && __builtin_cpu_supports("avx")) {
            EXPECT_TRUE(four);
        }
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

// Two or four voices rendered together (as a layer renders its voices in
// groups) give what each gives alone to the bit: both shapes, the simple
// oscillator's sync on and off, chunks of uneven length; and they stay
// together while their level ramps (a host drawing it sets it every block:
// voice by voice would cost what the groups save), a ramp that ends inside
// a call included.
TYPED_TEST(AnalogOscCommon, TwoVoicesTogetherAreEachAloneToTheBit) {
    for (const bool ramps : {false, true}) {
        for (const bool hiq : {false, true}) {
            for (const float sync : {0.0f, 1.0f}) {
                SCOPED_TRACE(testing::Message() << "hiq " << hiq << " sync " << sync << " ramps " << ramps);
                this->twoVoicesTogether(hiq, sync, ramps);
            }
        }
    }
}

}  // namespace

// A jump of the level (a host parameter, a modulation at a tick) reaches
// the samples in a straight line over 5 ms, sample by sample, the same
// however the render calls are cut; from then on the voice sounds as one
// that had the level all along.
TYPED_TEST(AnalogOscCommon, ALevelJumpRampsOverFiveMillisecondsHoweverTheCallsAreCut) {
    constexpr int kFrames = 1440, kJump = 480, kRamp = 240;  // 5 ms at 48 kHz
    auto render = [](int chunk, bool jump) {
        Rig<TypeParam> rig(48000.0f);
        rig.module->setParameter(Vyk::VykOsc::kLevelParameter, jump ? 0.0f : 1.0f);
        RandomGenerator::randseed.store(7);
        rig.play(57);
        std::vector<float> left(kFrames, 0.0f), right(kFrames, 0.0f);
        for (int at = 0; at < kFrames;) {
            if (jump && at == kJump) rig.module->setParameter(Vyk::VykOsc::kLevelParameter, 1.0f);
            // The jump comes between two calls, whatever their size.
            const int n = std::min({chunk, kFrames - at, at < kJump ? kJump - at : kFrames});
            float* x[2] = {left.data() + at, right.data() + at};
            rig.voice().renderMix(nullptr, x, 0, n);
            at += n;
        }
        return left;
    };
    const std::vector<float> steady = render(kFrames, false);
    const std::vector<float> jumped = render(kJump, true);
    for (int i = 0; i < kJump; ++i) ASSERT_EQ(jumped[size_t(i)], 0.0f) << i;
    for (const int i : {kJump + kRamp / 4, kJump + kRamp / 2}) {
        const float share = float(i - kJump + 1) / float(kRamp);
        EXPECT_NEAR(jumped[size_t(i)], share * steady[size_t(i)], 1e-4f) << i;
    }
    for (int i = kJump + kRamp; i < kFrames; ++i) ASSERT_EQ(jumped[size_t(i)], steady[size_t(i)]) << i;
    for (const int chunk : {1, 7, 32, 96}) EXPECT_EQ(render(chunk, true), jumped) << "chunks of " << chunk;
}

