// What every filter module does: its class record and creation by tag, its
// low pass (levels of white noise by band before and after the filter),
// resonance, cutoff modulation, the dry/wet mix, extreme settings and its
// state.

#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/filters/DiodeFilterEffect.h"
#include "src/products/vykEngine/filters/VykBobFilter.h"
#include "src/products/vykEngine/filters/VykSvf.h"

#include "FilterFixture.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

using namespace FilterTest;

namespace {

// Per class: the corner frequency a "Cutoff" value gives (the
// state-variable stage takes half the fraction it is handed, so its corner
// lies an octave below the frequency the module shows), a value near 1 kHz, and how far noise two to three octaves above the cutoff falls at
// least below the pass band (12 dB per octave for two poles, 24 for four),
// and the gain of the pass band: the state-variable stage's soft shaper
// y (3 - y^2) / 2 has a slope of 1.5 for small signals, +3.5 dB per stage.
template <class M>
struct Traits;

template <>
struct Traits<Vyk::Filter::VykSvf12> {
    static double frequency(float x) { return Vyk::Filter::VykSvf::cutoffFrequency(x) / 2; }
    static constexpr float kCutoff = 0.5f;
    static constexpr double kMinimumDrop = 20.0;
    static constexpr double kPassDb = 3.5;
    static constexpr const char* kTag = "@SVF";
    static constexpr const char* kName = "2-pole multi";
    static constexpr std::uint64_t kFlags = 0x1e;
};

template <>
struct Traits<Vyk::Filter::VykSvf24> {
    static double frequency(float x) { return Vyk::Filter::VykSvf::cutoffFrequency(x) / 2; }
    static constexpr float kCutoff = 0.5f;
    static constexpr double kMinimumDrop = 40.0;
    static constexpr double kPassDb = 7.0;
    static constexpr const char* kTag = "@SVF2";
    static constexpr const char* kName = "4-pole multi";
    static constexpr std::uint64_t kFlags = 0x3e;
};

template <>
struct Traits<Vyk::Filter::VykBobFilter> {
    static double frequency(float x) { return Vyk::Filter::ladderCutoffFrequency(x); }
    static constexpr float kCutoff = 0.58f;
    static constexpr double kMinimumDrop = 40.0;
    static constexpr double kPassDb = 0.0;
    static constexpr const char* kTag = "@BOBF";
    static constexpr const char* kName = "Driven Low Pass";
    static constexpr std::uint64_t kFlags = 0x1e;
};

template <>
struct Traits<Vyk::DiodeFilterEffect> {
    static double frequency(float x) { return Vyk::Filter::ladderCutoffFrequency(x); }
    static constexpr float kCutoff = 0.58f;
    static constexpr double kMinimumDrop = 40.0;
    static constexpr double kPassDb = 0.0;
    static constexpr const char* kTag = "@DIOD";
    static constexpr const char* kName = "Diode Low Pass";
    static constexpr std::uint64_t kFlags = 0x1e;
};

constexpr std::size_t kSettle = 8192;

template <class M>
class FilterModule : public FilterTest::Fixture {
protected:
    using T = Traits<M>;

    // A permanent voice with the given cutoff and resonance, settled.
    std::unique_ptr<M> filter(float cutoff, float rez) {
        auto m = this->template make<M>();
        m->setParameter(Vyk::Filter::kCutoffParameter, cutoff);
        m->setParameter(Vyk::Filter::kRezParameter, rez);
        // Glides and dezippers reach their targets.
        render(*m, std::vector<float>(kSettle, 0.0f));
        return m;
    }

    // The playing voice of a level-1 module.
    static Vyk::VykPlugin::VykVoice& voiceOf(M& m) {
        return *static_cast<Vyk::VykPlugin::VykVoice*>(m.getVoiceManager()->getPlayingVoice(0));
    }

    // Noise through the filter; the part after the settling time.
    std::pair<std::vector<float>, std::vector<float>> throughNoise(M& m, float amplitude = 0.05f) {
        const auto in = noise(kSettle + 32768, amplitude);
        const Stereo out = render(m, in);
        return {slice(in), slice(out.left)};
    }
    static std::vector<float> slice(const std::vector<float>& x) {
        return TestSupport::slice(x, kSettle, x.size() - kSettle);
    }

    // The gain in dB of bands around a corner fc, for noise at the
    // processing rate `rate`: pass band, the corner, an octave above it and
    // the stop band.
    std::vector<double> bandGains(M& m, double rate, double fc) {
        const auto [in, out] = throughNoise(m);
        return {gainDb(in, out, rate, fc / 8, fc / 4), gainDb(in, out, rate, fc * 0.9, fc * 1.1),
                gainDb(in, out, rate, fc * 1.8, fc * 2.2), gainDb(in, out, rate, fc * 4, fc * 8)};
    }
};

using FilterClasses =
    ::testing::Types<Vyk::Filter::VykSvf12, Vyk::Filter::VykSvf24, Vyk::Filter::VykBobFilter, Vyk::DiodeFilterEffect>;
TYPED_TEST_SUITE(FilterModule, FilterClasses);

TYPED_TEST(FilterModule, RecordAndCreationByTag) {
    using T = Traits<TypeParam>;
    const Vyk::VykPluginInfo& info = TypeParam::_pluginInfo;
    EXPECT_EQ(info.tag, T::kTag);
    EXPECT_EQ(info.name, T::kName);
    EXPECT_EQ(info.category, "Filters");
    EXPECT_EQ(info.flags, T::kFlags);

    Vyk::PluginFactory::instance();
    std::unique_ptr<Vyk::VykEffect> created(
        Vyk::PluginFactory::Effects::instance().createPlugin(&this->registry, T::kTag, "f"));
    ASSERT_NE(dynamic_cast<TypeParam*>(created.get()), nullptr);
    EXPECT_EQ(created->getPath(), T::kTag);
    EXPECT_EQ(created->getName(), T::kName);
    EXPECT_EQ(&created->getPluginInfo(), &info);
    EXPECT_EQ(created->getUID(), "f");
    // Both levels; a new module in an effect stack runs once for the layer.
    EXPECT_TRUE(created->isProcessingLevelSupported(Vyk::kPerVoiceLevel));
    EXPECT_TRUE(created->isProcessingLevelSupported(Vyk::kPreFaderLevel));
    EXPECT_EQ(created->getDefaultProcessingLevel(), Vyk::kPreFaderLevel);
}

TYPED_TEST(FilterModule, VoicePoolFollowsTheProcessingLevel) {
    auto perVoice = this->template make<TypeParam>(Vyk::kPerVoiceLevel);
    EXPECT_EQ(perVoice->getVoiceManager()->getCapacity(), 96u);
    EXPECT_EQ(perVoice->getVoiceManager()->getNumPlayingVoices(), 0);
    auto perLayer = this->template make<TypeParam>(Vyk::kPreFaderLevel);
    EXPECT_EQ(perLayer->getVoiceManager()->getCapacity(), 1u);
    EXPECT_EQ(perLayer->getVoiceManager()->getNumPlayingVoices(), 1);
}

TYPED_TEST(FilterModule, LowPassAttenuatesAboveTheCutoffAndPassesBelow) {
    using T = Traits<TypeParam>;
    auto m = this->filter(T::kCutoff, 0.0f);
    const double fc = T::frequency(T::kCutoff);
    const auto [in, out] = this->throughNoise(*m);
    const double pass = gainDb(in, out, this->kRate, fc / 8, fc / 4);
    const double stop = gainDb(in, out, this->kRate, fc * 4, fc * 8);
    EXPECT_NEAR(pass, T::kPassDb, 2.5) << "fc " << fc;
    EXPECT_LT(stop, pass - T::kMinimumDrop) << "fc " << fc;

    // A higher cutoff lets the former stop band through.
    auto open = this->filter(1.0f, 0.0f);
    const auto [in2, out2] = this->throughNoise(*open);
    EXPECT_NEAR(gainDb(in2, out2, this->kRate, fc * 4, fc * 8), pass, 6.0);
}

// The response in Hz does not depend on the processing rate: at 48 kHz, at
// twice that (2x oversampling) and at 44.1 kHz, for a voice that was
// playing when the rate changed and for a module started at the new rate.
TYPED_TEST(FilterModule, CornerStaysInHertzAtAnyProcessingRate) {
    using T = Traits<TypeParam>;
    const double fc = T::frequency(T::kCutoff);
    const struct {
        float hostRate;
        int oversampling;
    } changes[] = {{48000.0f, 2}, {44100.0f, 1}, {96000.0f, 1}};
    for (const auto& c : changes) {
        this->changeRate(48000.0f, 1);
        auto m = this->filter(T::kCutoff, 0.2f);
        const std::vector<double> before = this->bandGains(*m, 48000.0, fc);
        this->changeRate(c.hostRate, c.oversampling);
        const double rate = c.hostRate * c.oversampling;
        {
            // What the voices do of a rate change allocates nothing.
            TestSupport::ScopedAllocationCounter allocations;
            m->updateSampleRate(static_cast<float>(rate));
            EXPECT_EQ(allocations.count(), 0u);
        }
        const std::vector<double> across = this->bandGains(*m, rate, fc);
        auto fresh = this->filter(T::kCutoff, 0.2f);
        const std::vector<double> started = this->bandGains(*fresh, rate, fc);
        for (std::size_t b = 0; b < before.size(); ++b) {
            EXPECT_NEAR(across[b], before[b], 1.0) << rate << " band " << b;
            EXPECT_NEAR(started[b], before[b], 1.0) << rate << " band " << b;
        }
    }
}

TYPED_TEST(FilterModule, ResonanceRaisesThePeakAtTheCutoff) {
    using T = Traits<TypeParam>;
    const double fc = T::frequency(T::kCutoff);
    auto peakOverPassBand = [&](float rez) {
        auto m = this->filter(T::kCutoff, rez);
        const auto [in, out] = this->throughNoise(*m, 0.01f);
        return gainDb(in, out, this->kRate, fc * 0.85, fc * 1.15) -
               gainDb(in, out, this->kRate, fc / 8, fc / 4);
    };
    const double flat = peakOverPassBand(0.0f);
    const double resonant = peakOverPassBand(0.8f);
    EXPECT_GT(resonant, flat + 6.0);
}

TYPED_TEST(FilterModule, CutoffModulationMovesTheResponse) {
    using T = Traits<TypeParam>;
    auto m = this->filter(T::kCutoff, 0.0f);
    const auto [in, low] = this->throughNoise(*m);
    // What a modulation link does: a new modulated value for the voice.
    this->voiceOf(*m).setModulatedParameterValue(Vyk::Filter::kCutoffParameter, 0.9f);
    EXPECT_EQ(m->getParameter(Vyk::Filter::kCutoffParameter), T::kCutoff);
    const auto [in2, high] = this->throughNoise(*m);
    const double fc = T::frequency(T::kCutoff);
    EXPECT_GT(gainDb(in2, high, this->kRate, fc * 4, fc * 8), gainDb(in, low, this->kRate, fc * 4, fc * 8) + 20.0);
}

TYPED_TEST(FilterModule, DryWetMixesInputAndFilterOutput) {
    const auto in = noise(4096, 0.5f);
    auto withDryWet = [&](float mix) {
        auto m = this->filter(0.2f, 0.5f);
        m->setParameter(Vyk::VykEffect::kDryWetParameter, mix);
        return this->render(*m, in);
    };
    const Stereo dry = withDryWet(0.0f);
    EXPECT_EQ(dry.left, in);
    EXPECT_EQ(dry.right, in);

    const Stereo wet = withDryWet(1.0f);
    const Stereo half = withDryWet(0.5f);
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(half.left[i], 0.5f * (in[i] + wet.left[i]), 1e-5f) << i;
    EXPECT_LT(TestSupport::rms(wet.left), 0.5 * TestSupport::rms(in));
}

TYPED_TEST(FilterModule, ExtremeSettingsStayFiniteAndFreeOfDenormals) {
    const float cutoffs[] = {0.0f, 1.0f};
    const float rezs[] = {0.0f, 1.0f};
    const std::size_t n = 48000;
    std::vector<float> loudThenSilent = square(n, 110.0, this->kRate, 1.0f);
    const auto burst = noise(n / 2, 1.0f);
    std::copy(burst.begin(), burst.end(), loudThenSilent.begin());
    std::fill(loudThenSilent.begin() + static_cast<std::ptrdiff_t>(n / 2) + 4800, loudThenSilent.end(), 0.0f);
    const std::vector<float> inputs[] = {std::vector<float>(n, 0.0f), square(n, 55.0, this->kRate, 1.0f),
                                         loudThenSilent};
    for (float cutoff : cutoffs)
        for (float rez : rezs)
            for (std::size_t k = 0; k < 3; ++k) {
                auto m = this->filter(cutoff, rez);
                m->setParameter(Vyk::Filter::kThirdFilterParameter, 1.0f);
                const Stereo out = this->render(*m, inputs[k], inputs[k]);
                const auto tail = TestSupport::slice(out.left, n - 4096, 4096);
                EXPECT_TRUE(TestSupport::allFinite(out.left) && TestSupport::allFinite(out.right))
                    << cutoff << " " << rez << " input " << k;
                EXPECT_FALSE(TestSupport::hasSubnormal(out.left) || TestSupport::hasSubnormal(out.right))
                    << cutoff << " " << rez << " input " << k;
                // Full resonance may ring on by itself; without it the tail dies.
                if (k == 2 && rez == 0.0f) {
                    EXPECT_LT(TestSupport::peak(tail), 1e-3f) << cutoff << " " << rez << " input " << k;
                }
            }
}

// A change of the cutoff or the resonance that a host or a script sets
// while a voice plays sounds from the frame it is set at: set one frame
// later, wherever the two frames fall against the control ticks (one just
// before a tick, one on it, or between two), the filter's output over the
// next 4096 frames differs by less than -28 dB of it (the state-variable
// filters -33 dB at most, the ladders -41; when the ladders' ramps started
// at the tick after the change, the same change set just before a tick and
// on it were a control period apart: -7 to -24 dB).
TYPED_TEST(FilterModule, AChangeSoundsFromTheFrameItIsSetAtWhereverTheTicksFall) {
    constexpr std::size_t kTick = 1024;  // a multiple of the control period, 128
    constexpr std::size_t kAfter = 4096;
    const auto in = square(kTick + 256 + kAfter, 55.0, this->kRate, 0.5f);
    auto run = [&](int row, float from, float to, std::size_t at) {
        auto m = this->template make<TypeParam>();
        m->setParameter(row == Vyk::Filter::kCutoffParameter ? Vyk::Filter::kRezParameter
                                                             : Vyk::Filter::kCutoffParameter,
                        0.6f);
        m->setParameter(row, from);
        const std::vector<float> before(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
        const std::vector<float> after(in.begin() + static_cast<std::ptrdiff_t>(at), in.end());
        std::vector<float> out = this->render(*m, before).left;
        m->setParameter(row, to);
        const std::vector<float> rest = this->render(*m, after).left;
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    const struct {
        int row;
        float from, to;
    } changes[] = {{Vyk::Filter::kCutoffParameter, 0.8f, 0.1f},
                   {Vyk::Filter::kCutoffParameter, 0.2f, 0.9f},
                   {Vyk::Filter::kRezParameter, 0.1f, 0.95f}};
    for (const auto& c : changes) {
        for (const std::size_t at : {kTick - 1, kTick, kTick - 61}) {
            const std::vector<float> a = run(c.row, c.from, c.to, at), b = run(c.row, c.from, c.to, at + 1);
            double difference = 0.0, power = 0.0;
            for (std::size_t i = at; i < at + kAfter; ++i) {
                difference += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
                power += double(a[i]) * a[i];
            }
            EXPECT_LT(10.0 * std::log10(difference / power), -28.0)
                << "row " << c.row << ", " << c.from << " to " << c.to << ", set at " << at << " and " << at + 1;
        }
    }
}

// Values outside 0..1 that a preset or a script may store in "Dry/Wet",
// "Cutoff", "Rez" and the third parameter sound as the nearest value
// inside, whether they reach a playing voice or a voice's start.
TYPED_TEST(FilterModule, OutOfRangeValuesSoundAsTheNearestValueInside) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = {-1.0f, -FLT_MAX, 1.5f, 40.0f, FLT_MAX, nan};
    const int rows[] = {Vyk::VykEffect::kDryWetParameter, Vyk::Filter::kCutoffParameter, Vyk::Filter::kRezParameter,
                        Vyk::Filter::kThirdFilterParameter};
    const auto in = noise(8192, 0.5f);
    auto run = [&](int row, float value, Vyk::ProcessingLevel level) {
        auto m = this->template make<TypeParam>(level);
        m->setParameter(row, value);
        if (level == Vyk::kPerVoiceLevel) m->noteOn(0, 60, 100);
        this->render(*m, std::vector<float>(kSettle, 0.0f));
        return this->render(*m, in).left;
    };
    for (Vyk::ProcessingLevel level : {Vyk::kPreFaderLevel, Vyk::kPerVoiceLevel}) {
        for (int row : rows) {
            for (float value : values) {
                const std::vector<float> out = run(row, value, level);
                ASSERT_TRUE(TestSupport::allFinite(out)) << int(level) << " " << row << " " << value;
                EXPECT_FALSE(TestSupport::hasSubnormal(out)) << int(level) << " " << row << " " << value;
                if (std::isnan(value)) continue;
                // The same but for the traces of the anti-denormal offsets
                // that a different glide left in the filter state (which full
                // resonance lifts a little).
                const std::vector<float> nearest = run(row, value < 0.0f ? 0.0f : 1.0f, level);
                float difference = 0.0f;
                for (std::size_t i = 0; i < out.size(); ++i)
                    difference = std::max(difference, std::fabs(out[i] - nearest[i]));
                EXPECT_LT(difference, 1e-4f) << int(level) << " " << row << " " << value;
            }
        }
    }
}

TYPED_TEST(FilterModule, StateRoundTrip) {
    auto m = this->template make<TypeParam>();
    const float values[] = {1.0f, 0.0f, 0.0f, 0.4f, 0.0f, 0.3f, 0.7f, 0.6f};
    for (int i = 0; i < 8; ++i) m->setParameter(i, values[i]);
    m->setProgramName("Dark");
    picojson::value state;
    m->getState(state);

    Corvane::InternalPluginRegistry elsewhere;
    auto copy = std::make_unique<TypeParam>(&elsewhere, "copy");
    copy->setProcessingLevel(Vyk::kPreFaderLevel);
    copy->start(&this->hub);
    ASSERT_TRUE(copy->setState(state));
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(copy->getParameter(i), values[i]) << i;
    // Loaded values apply at once, even with a voice playing.
    for (int i = 5; i < 8; ++i) EXPECT_FLOAT_EQ(copy->VykEffect::getParameter(i), values[i]) << i;
    EXPECT_EQ(copy->getProgramName(), "Dark");
    EXPECT_EQ(copy->getUID(), m->getUID());
}

}  // namespace
