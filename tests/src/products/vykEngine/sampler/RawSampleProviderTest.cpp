// The content sample provider of waveform views: whole samples read through
// their metadata, normalisation, clearing, and metadata whose counts or
// levels do not match the data.

#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/SampleProviders.h"

#include "src/products/vykEngine/sampler/SampleFixture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace SamplerTest;

namespace {

class RawSampleProviderTest : public SampleTest {};

TEST_F(RawSampleProviderTest, ValuesFollowTheMetadataAndTheDataFile) {
    writeRamp("stereo", 1000, 2);
    writeRamp("half", 100, 1, ",\"z\":true,\"m\":0.5");
    writeRamp("flagOnly", 100, 1, ",\"z\":true,\"m\":0");
    writeRamp("levelOnly", 100, 1, ",\"m\":0.5");
    // Counts the data file cannot back: 4 billion frames over 10 frames.
    write("samples/huge.vykr", encodeFloats(rampFrames(10, 2)));
    write("samples/huge.vyks", metaText("huge.vykr", 4000000000u, 2));
    write("samples/short.vykr", encodeFloats(rampFrames(10, 1)));
    write("samples/short.vyks", metaText("short.vykr", 50, 1));
    write("samples/noChannels.vyks", metaText("short.vykr", 10, 0));
    struct Case {
        const char* name;
        std::size_t values;
        int channels;
        std::size_t index;
        float value;
    } cases[] = {
        {"stereo", 2000, 2, 1, -0.f},       // the first frame's right channel
        {"stereo", 2000, 2, 7, -3.f},
        {"half", 100, 1, 10, 20.f},         // normalised at level 0.5: doubled
        {"flagOnly", 100, 1, 10, 10.f},     // a level of 0: as stored
        {"levelOnly", 100, 1, 10, 10.f},    // no flag: as stored
        {"huge", 20, 2, 19, -9.f},          // bounded by the data file
        {"short", 10, 1, 9, 9.f},
        {"short", 10, 1, 10, 0.f},
        {"noChannels", 0, 0, 0, 0.f},
        {"absent", 0, 0, 0, 0.f},
    };
    for (const Case& c : cases) {
        Vyk::RawSampleProvider provider;
        provider.setSample(&expansion(), std::string("samples/") + c.name + ".vyks");
        EXPECT_EQ(provider.getNumberOfSamples(), c.values) << c.name;
        EXPECT_EQ(provider.getNumChannels(), c.channels) << c.name;
        EXPECT_EQ(provider.getSample(c.index), c.value) << c.name << " " << c.index;
        EXPECT_EQ(provider.getSample(~std::size_t(0)), 0.f) << c.name;
    }
    // A level that is not finite is ignored.
    Vyk::RawSampleProvider provider;
    ASSERT_TRUE(provider.setSample(&expansion(), "samples/half.vyks"));
    Vyk::SampleMetaData* meta = Vyk::SampleMetaData::lookupMetaData("samples/half.vyks");
    ASSERT_NE(meta, nullptr);
    for (float level : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        meta->maxLevel = level;
        EXPECT_EQ(provider.getSample(10), 10.f) << level;
    }
}

TEST_F(RawSampleProviderTest, AnEmptyNameOrNoMetadataClears) {
    writeRamp("one", 100, 2);
    Vyk::RawSampleProvider provider;
    ASSERT_TRUE(provider.setSample(&expansion(), "samples/one.vyks"));
    ASSERT_NE(provider.getMetaData(), nullptr);
    EXPECT_FALSE(provider.setSample(&expansion(), ""));
    EXPECT_EQ(provider.getMetaData(), nullptr);
    EXPECT_EQ(provider.getNumChannels(), 0);
    EXPECT_EQ(provider.getNumberOfSamples(), 0u);
    EXPECT_EQ(provider.getSample(3), 0.f);
    // Given metadata and a file system directly; null metadata clears.
    const Vyk::SampleMetaData* meta = Vyk::SampleMetaData::lookupMetaData(&expansion(), "samples/one.vyks", true);
    ASSERT_NE(meta, nullptr);
    ASSERT_TRUE(provider.setSample(expansion().getFileSystem(), meta));
    EXPECT_EQ(provider.getNumberOfSamples(), 200u);
    EXPECT_EQ(provider.getSample(4), 2.f);
    EXPECT_FALSE(provider.setSample(expansion().getFileSystem(), nullptr));
    EXPECT_EQ(provider.getNumberOfSamples(), 0u);
    EXPECT_EQ(provider.getNumChannels(), 0);
}

}  // namespace
