// The samples that the build generates into the content: each loads and
// opens through the real classes and sounds as its name says.

#include "src/products/vykEngine/sampler/SampleProviders.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"

#include "src/products/vykEngine/sampler/SampleFixture.h"
#include "support/AudioAnalysis.h"

#include <gtest/gtest.h>

#include <Poco/Process.h>

#include <cmath>

using namespace SamplerTest;

class GeneratedSamples : public SampleTest {
protected:
    void SetUp() override {
        Poco::ProcessHandle generator =
            Poco::Process::launch(TestSupport::binaryDir() + "/bin/sample-gen", Poco::Process::Args{dir.file("content")});
        ASSERT_EQ(generator.wait(), 0);
    }
    // The whole sample through a raw source (no loop), channel `channel`.
    std::vector<float> channelOf(const std::string& name, size_t channel = 0) {
        Vyk::RawDataSource s;
        EXPECT_TRUE(s.setFileSource(&expansion(), "samples/" + name + ".vyks")) << name;
        const size_t channels = s.getNumChannels();
        std::vector<float> all(s.getNumFrames() * channels);
        s.getSamplesWithLoop(all.data(), s.getNumFrames());
        std::vector<float> out;
        for (size_t i = channel; i < all.size(); i += channels) out.push_back(all[i]);
        return out;
    }
};

TEST_F(GeneratedSamples, EverySampleLoadsAndOpens) {
    const auto& samples = expansion().getSamples();
    ASSERT_GE(samples.size(), 12u);
    for (const std::string& name : samples) {
        SCOPED_TRACE(name);
        Vyk::RawDataSource s;
        EXPECT_TRUE(s.setFileSource(&expansion(), "samples/" + name));
        const Vyk::SampleMetaData* m = s.getMetaData();
        ASSERT_NE(m, nullptr);
        EXPECT_GT(m->numFrames, 1000u);
        EXPECT_GT(m->maxLevel, 0.1f);
        EXPECT_LE(m->maxLevel, 1.0f);
        Vyk::RawSampleProvider provider;
        ASSERT_TRUE(provider.setSample(&expansion(), "samples/" + name));
        EXPECT_EQ(provider.getNumberOfSamples(), uint64_t(m->numFrames) * m->numChannels);
        float largest = 0.0f;
        for (unsigned long i = 0; i < provider.getNumberOfSamples(); ++i)
            largest = std::max(largest, std::fabs(provider.getSample(i)));
        EXPECT_NEAR(largest, m->maxLevel, 2e-4f);  // the recorded peak level is the data's
    }
    EXPECT_EQ(alerts->count(), 0u);
}

// The plucks' harmonics fade over a fundamental that holds (the preset's
// envelope makes the note decay, and its release knock with it): at the end
// the second harmonic has fallen 20 dB and more against the fundamental,
// which is as strong as at the start.
TEST_F(GeneratedSamples, PlucksSoundAtTheirRootsAndTheirHarmonicsFade) {
    for (int root : {48, 60, 72}) {
        for (const char* layer : {"Soft", "Hard"}) {
            const std::string name = std::string("Pluck/Pluck_") + layer + "_" + std::to_string(root);
            SCOPED_TRACE(name);
            const std::vector<float> x = channelOf(name);
            const double hz = 440.0 * std::pow(2.0, (root - 69) / 12.0);
            EXPECT_NEAR(TestSupport::dominantFrequency(TestSupport::slice(x, 2000, 16384), 44100.0), hz, hz * 0.02);
            const TestSupport::Spectrum start = TestSupport::spectrum(TestSupport::slice(x, 2000, 8192), 44100.0);
            const TestSupport::Spectrum end = TestSupport::spectrum(TestSupport::slice(x, x.size() - 8192, 8192), 44100.0);
            auto db = [hz](const TestSupport::Spectrum& s, int harmonic) {
                return TestSupport::toDb(s.peakBetween(hz * harmonic * 0.97, hz * harmonic * 1.03));
            };
            EXPECT_NEAR(db(end, 1), db(start, 1), 1.0);
            EXPECT_LT(db(end, 2) - db(end, 1), db(start, 2) - db(start, 1) - 20.0);
        }
    }
    // The hard layer is louder and brighter than the soft one.
    const std::vector<float> soft = channelOf("Pluck/Pluck_Soft_60"), hard = channelOf("Pluck/Pluck_Hard_60");
    EXPECT_GT(TestSupport::rms(hard), 1.5 * TestSupport::rms(soft));
    EXPECT_GT(TestSupport::spectralCentroid(hard.data(), 8192, 44100.0),
              TestSupport::spectralCentroid(soft.data(), 8192, 44100.0));
}

TEST_F(GeneratedSamples, ThePadLoopsWithoutAJump) {
    Vyk::RawDataSource s;
    ASSERT_TRUE(s.setFileSource(&expansion(), "samples/Pad/Pad_60.vyks"));
    ASSERT_EQ(s.getNumChannels(), 2u);
    s.setLoopIndex(0);
    ASSERT_EQ(s.loopStart, 22050u);
    ASSERT_EQ(s.loopEnd, 66150u);
    ASSERT_EQ(s.crossfadeLength, 4410u);
    // Five seconds through the loop, in blocks of 512.
    std::vector<float> out;
    std::vector<float> block(1024);
    for (int i = 0; i < 431; ++i) {
        ASSERT_EQ(s.getSamplesWithLoop(block.data(), 512), 512u);
        out.insert(out.end(), block.begin(), block.end());
    }
    ASSERT_TRUE(TestSupport::allFinite(out));
    // The largest step from one frame to the next across the loop seams is
    // no larger than inside the recorded part.
    float insideStep = 0.0f, seamStep = 0.0f;
    for (size_t f = 1; f < out.size() / 2; ++f) {
        const float step = std::fabs(out[2 * f] - out[2 * f - 2]);
        const size_t loopFrame = f < 66150 ? f : 22050 + (f - 66150) % 44100;
        if (f < 66150)
            insideStep = std::max(insideStep, step);
        else if (loopFrame < 22050 + 8 || loopFrame > 66150 - 4410)
            seamStep = std::max(seamStep, step);
    }
    EXPECT_GT(seamStep, 0.0f);
    EXPECT_LE(seamStep, insideStep * 1.5f);
    // And its level holds through the loop.
    EXPECT_NEAR(TestSupport::rms(TestSupport::slice(out, 2 * 30000, 2 * 30000)),
                TestSupport::rms(TestSupport::slice(out, 2 * 150000, 2 * 30000)), 0.05);
}

TEST_F(GeneratedSamples, TheDrumLoopHasAHitAtEveryHitPoint) {
    Vyk::SampleMetaData* m = Vyk::SampleMetaData::lookupMetaData(&expansion(), "samples/Drums/Loop.vyks", true);
    ASSERT_TRUE(m->sliced);
    ASSERT_EQ(m->hitPoints.size(), 4u);
    const std::vector<float> x = channelOf("Drums/Loop");
    for (uint32_t h : m->hitPoints) {
        SCOPED_TRACE(h);
        EXPECT_EQ(TestSupport::firstAbove(TestSupport::slice(x, h, 2000), 0.1f) < 200, true);
        if (h >= 200) {
            EXPECT_LT(TestSupport::peak(TestSupport::slice(x, h - 200, 200)),
                      0.2f * TestSupport::peak(TestSupport::slice(x, h, 2000)));
        }
    }
}
