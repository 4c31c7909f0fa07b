// The convolution reverb's waveform displays: the envelope drawing, the
// impulse files as stored and the processed impulses as the voices use them.

#include "ConvolverFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace ConvolverTest;

namespace {

class ConvolverDisplaysTest : public Fixture {
protected:
    using Provider = std::unique_ptr<Corvane::SampleProvider>;
};

TEST_F(ConvolverDisplaysTest, WaveformNamesFollowTheSlots) {
    writeImpulse("a", {decayingNoise(100, 1)});
    writeImpulse("b", {decayingNoise(100, 2)});
    auto m = makeConvolver();
    EXPECT_EQ(m->getNumWaveforms(), 5);
    struct Row { int index; const char* empty; const char* loaded; };
    const Row rows[] = {
        {0, "Envelope", "Envelope"},
        {1, "", "impulses/a.vyks"},
        {2, "", "impulses/b.vyks"},
        {3, "", "impulses/a.vyks (+env)"},
        {4, "", "impulses/b.vyks (+env)"},
        {5, "", ""},
        {7, "", ""},
        {-1, "", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(m->getWaveformName(r.index), r.empty) << r.index;
    m->setParameter(ConvolverEffect::kFormat, 1.0f);
    m->loadImpulse(0, impulsePath("a"));
    m->loadImpulse(1, impulsePath("b"));
    for (const Row& r : rows) EXPECT_EQ(m->getWaveformName(r.index), r.loaded) << r.index;
    // Only indexes 0 to 4 have providers.
    for (int index : {-1, 5, 7}) EXPECT_EQ(Provider(m->getWaveformProvider(index, 64, 0)), nullptr) << index;
}

TEST_F(ConvolverDisplaysTest, DefaultEnvelopeIsTheSustainThenAStraightRelease) {
    auto m = makeConvolver();
    Provider p(m->getWaveformProvider(0, 101, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getNumberOfSamples(), 101u);
    EXPECT_EQ(p->getValuesRange(), Corvane::SampleProvider::kRangeUnipolar);
    for (std::size_t i = 0; i < 50; ++i) EXPECT_FLOAT_EQ(p->getSample(i), 1.0f) << i;
    for (std::size_t i = 50; i <= 100; ++i)
        EXPECT_NEAR(p->getSample(i), 1.0f - float(i - 50) / 50.0f, 1e-5f) << i;
}

TEST_F(ConvolverDisplaysTest, AttackCurveFollowsCurve1) {
    // Attack 5 s, sustain 10 s, release 10 s: the attack spans the first
    // fifth of the display.
    struct Row { float curve; double (*shape)(double); };
    const Row rows[] = {
        {0.0f, [](double x) { return x; }},
        {1.0f, [](double x) { return 1.0 - std::pow(1.0 - x, 9.0); }},
        {0.5f, [](double x) { return 0.5 * x + 0.5 * (1.0 - std::pow(1.0 - x, 9.0)); }},
    };
    auto m = makeConvolver();
    m->setParameter(ConvolverEffect::kAttackTime, 0.5f);
    for (const Row& r : rows) {
        m->setParameter(ConvolverEffect::kCurve1, r.curve);
        Provider p(m->getWaveformProvider(0, 201, 0));
        for (std::size_t i = 0; i < 40; ++i) {
            const double phase = double(i) / 200.0 / 0.2;
            EXPECT_NEAR(p->getSample(i), r.shape(phase), 1e-5) << r.curve << " " << i;
        }
        EXPECT_FLOAT_EQ(p->getSample(40), 1.0f) << r.curve;  // the sustain at level 1
    }
}

TEST_F(ConvolverDisplaysTest, EnvelopeFollowsTheModuleOnlyWhenReloaded) {
    auto m = makeConvolver();
    Provider p(m->getWaveformProvider(0, 11, 0));
    // Decay 10 s to a sustain of 0.25 held 10 s, release 10 s.
    m->setParameter(ConvolverEffect::kDecayTime, 1.0f);
    m->setParameter(ConvolverEffect::kSustain, 0.25f);
    // The breakpoints are those of the last reload; the sustain level is read
    // as drawn.
    EXPECT_FLOAT_EQ(p->getSample(0), 0.25f);
    p->reloadValues();
    // Decay over the first third, sustain to two thirds, release to the end.
    const float expected[11] = {1.0f, 0.775f, 0.55f, 0.325f, 0.25f, 0.25f, 0.25f, 0.225f, 0.15f, 0.075f, 0.0f};
    for (std::size_t i = 0; i < 11; ++i) EXPECT_NEAR(p->getSample(i), expected[i], 1e-5f) << i;
}

TEST_F(ConvolverDisplaysTest, ProcessedImpulseProviderInterleavesTheRecord) {
    writeImpulse("stereo", {decayingNoise(1000, 3), decayingNoise(1000, 4)});
    writeImpulse("mono", {decayingNoise(600, 5)});
    auto m = makeConvolver();
    m->setParameter(ConvolverEffect::kFormat, 1.0f);
    // Empty slot: nothing to show, one channel.
    {
        Provider p(m->getWaveformProvider(3, 64, 0));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getNumberOfSamples(), 0u);
        EXPECT_EQ(p->getNumChannels(), 1);
        EXPECT_EQ(p->getSample(0), 0.0f);
    }
    m->loadImpulse(0, impulsePath("stereo"));
    m->loadImpulse(1, impulsePath("mono"));
    const ConvolverEffect::ImpulseSettings* stereo = m->peekImpulse(0);
    const ConvolverEffect::ImpulseSettings* mono = m->peekImpulse(1);
    ASSERT_EQ(stereo->getFrames(), 1000u);
    ASSERT_EQ(mono->getFrames(), 600u);

    Provider s(m->getWaveformProvider(3, 64, 0));
    EXPECT_EQ(s->getNumberOfSamples(), 2000u);
    EXPECT_EQ(s->getNumChannels(), 2);
    EXPECT_EQ(s->getSample(0), stereo->getChannelData(0)[0]);
    EXPECT_EQ(s->getSample(1), stereo->getChannelData(1)[0]);
    EXPECT_EQ(s->getSample(1998), stereo->getChannelData(0)[999]);
    EXPECT_EQ(s->getSample(1999), stereo->getChannelData(1)[999]);
    EXPECT_EQ(s->getSample(2000), 0.0f);

    Provider p(m->getWaveformProvider(4, 64, 0));
    EXPECT_EQ(p->getNumberOfSamples(), 600u);
    EXPECT_EQ(p->getNumChannels(), 1);
    for (std::size_t i : {0u, 1u, 599u}) EXPECT_EQ(p->getSample(i), mono->getChannelData(0)[i]) << i;
}

TEST_F(ConvolverDisplaysTest, ProcessedImpulseProviderKeepsItsRecordAfterAReplacement) {
    writeImpulse("a", {decayingNoise(800, 6)});
    writeImpulse("b", {decayingNoise(300, 7)});
    auto m = makeConvolver();
    m->loadImpulse(0, impulsePath("a"));
    std::vector<float> shown;
    Provider p(m->getWaveformProvider(3, 64, 0));
    for (std::size_t i = 0; i < p->getNumberOfSamples(); ++i) shown.push_back(p->getSample(i));
    ASSERT_EQ(shown.size(), 800u);

    m->loadImpulse(0, impulsePath("b"));
    render(*m, noise(512, 0.5f));  // the voice lets go of the old record
    m->loadImpulse(1, "");
    ASSERT_EQ(p->getNumberOfSamples(), 800u);
    for (std::size_t i = 0; i < shown.size(); ++i) ASSERT_EQ(p->getSample(i), shown[i]) << i;
    // Still held by the display; freed once the display lets go of it.
    EXPECT_EQ(m->getNumRetiredImpulses(), 1u);
    p.reset();
    m->loadImpulse(1, "");
    EXPECT_EQ(m->getNumRetiredImpulses(), 0u);
    EXPECT_EQ(Provider(m->getWaveformProvider(3, 64, 0))->getNumberOfSamples(), 300u);
}

TEST_F(ConvolverDisplaysTest, ImpulseFileProviderShowsTheStoredSample) {
    // Stored at 24 kHz: the file has 100 frames, the processed record 200
    // after its lead-in.
    const std::vector<float> left = decayingNoise(100, 8), right = decayingNoise(100, 9);
    writeImpulse("slow", {left, right}, 24000);
    auto m = makeConvolver();
    EXPECT_EQ(Provider(m->getWaveformProvider(1, 64, 0)), nullptr);  // empty slot
    m->loadImpulse(0, impulsePath("slow"));
    Provider file(m->getWaveformProvider(1, 64, 0));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->getNumberOfSamples(), 200u);
    EXPECT_EQ(file->getNumChannels(), 2);
    for (std::size_t i = 0; i < 100; ++i) {
        ASSERT_EQ(file->getSample(2 * i), left[i]) << i;
        ASSERT_EQ(file->getSample(2 * i + 1), right[i]) << i;
    }
    // The processed record at 48 kHz: one block of 128 frames of silence
    // first (the voices' wait lasts as long as at 24 kHz), then 200 frames.
    EXPECT_EQ(Provider(m->getWaveformProvider(3, 64, 0))->getNumberOfSamples(), 2u * (128 + 200));
    // Slot 1 is empty in "Single".
    EXPECT_EQ(Provider(m->getWaveformProvider(2, 64, 0)), nullptr);
}

TEST_F(ConvolverDisplaysTest, ImpulseFileProviderRefusals) {
    writeImpulse("gone", {decayingNoise(100, 10)});
    // A sample whose data file is not a ".vykr" of the content.
    writeContent("impulses/wav.vyks", "{\"k\":60,\"f\":3,\"r\":48000,\"d\":32,\"c\":1,\"e\":100,\"t\":0,\"v\":0,"
                                      "\"n\":\"wav\",\"p\":\"/impulses/wav.wav\"}");
    writeContent("impulses/wav.wav", std::string(400, '\0'));
    auto m = makeConvolver();
    struct Row { const char* path; uint64_t processedFrames; };
    for (const Row r : {Row{"impulses/missing.vyks", 0}, Row{"../impulses/gone.vyks", 0}, Row{"impulses/wav.vyks", 100}}) {
        m->loadImpulse(0, r.path);
        EXPECT_EQ(m->getWaveformName(1), r.path);
        // The loader reads the last one through the content; the display
        // does not open it from the local disk.
        EXPECT_EQ(m->peekImpulse(0)->getFrames(), r.processedFrames) << r.path;
        EXPECT_EQ(Provider(m->getWaveformProvider(1, 64, 0)), nullptr) << r.path;
    }
}

}  // namespace
