// Sample providers: the defaults every provider inherits and the peak of a
// run of samples by mode.

#include "src/vstkit/SampleProvider.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <vector>

namespace {

// A provider over a list of values that counts its reads.
class ListProvider : public Corvane::SampleProvider {
public:
    explicit ListProvider(std::vector<float> values) : values(std::move(values)) {}
    std::size_t getNumberOfSamples() const override { return values.size(); }
    float getSample(std::size_t index) const override {
        ++reads;
        return values.at(index);
    }

    std::vector<float> values;
    mutable int reads = 0;
};

using Mode = Corvane::SampleProvider::PeakComputationMode;

TEST(SampleProviderTest, PeakOfARunByMode) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> values;
        int mode;
        std::size_t start, count;
        float peak;
    };
    const Case cases[] = {
        {{0.2f, -0.7f, 0.5f}, Mode::kPositivePeaks, 0, 3, 0.5f},
        {{0.2f, -0.7f, 0.5f}, Mode::kNegativePeaks, 0, 3, -0.7f},
        {{0.2f, -0.7f, 0.5f}, Mode::kAbsolutePeaks, 0, 3, -0.7f},
        // Equal magnitudes keep the first.
        {{0.5f, -0.5f}, Mode::kAbsolutePeaks, 0, 2, 0.5f},
        {{-0.5f, 0.5f}, Mode::kAbsolutePeaks, 0, 2, -0.5f},
        // Nothing of the mode's sign: 0.
        {{-0.2f, -0.9f}, Mode::kPositivePeaks, 0, 2, 0.f},
        {{0.2f, 0.9f}, Mode::kNegativePeaks, 0, 2, 0.f},
        // A part of the values only.
        {{0.9f, 0.1f, 0.3f, -1.f}, Mode::kAbsolutePeaks, 1, 2, 0.3f},
        // Past the end the missing samples are 0.
        {{0.1f, -0.4f}, Mode::kPositivePeaks, 1, 10, 0.f},
        {{0.1f, -0.4f}, Mode::kNegativePeaks, 1, 10, -0.4f},
        {{0.1f, -0.4f}, Mode::kAbsolutePeaks, 5, 3, 0.f},
        // A mode that is none of the three finds nothing.
        {{0.1f, -0.4f}, 7, 0, 2, 0.f},
        // A NaN never becomes the peak.
        {{nan, 0.3f, nan}, Mode::kAbsolutePeaks, 0, 3, 0.3f},
    };
    for (const Case& c : cases) {
        ListProvider provider(c.values);
        provider.setPeakComputationMode(Mode(c.mode));
        EXPECT_FLOAT_EQ(provider.getPeakSample(c.start, c.count), c.peak)
            << "mode " << c.mode << " start " << c.start << " count " << c.count;
    }
}

TEST(SampleProviderTest, RunsReadOnlyTheValuesThatExist) {
    ListProvider provider({0.25f, -0.5f, 0.75f});
    EXPECT_EQ(provider.getPeakSample(0, 0), 0.f);
    EXPECT_EQ(provider.reads, 0);
    // A run reaching far past the end (even to the end of the index range)
    // reads each existing value once, and nothing beyond (at() would throw).
    EXPECT_EQ(provider.getPeakSample(1, std::numeric_limits<std::size_t>::max()), 0.75f);
    EXPECT_EQ(provider.reads, 2);
    EXPECT_EQ(provider.getPeakSample(std::numeric_limits<std::size_t>::max(), 5), 0.f);
    EXPECT_EQ(provider.reads, 2);
}

TEST(SampleProviderTest, DefaultsOfAProviderThatOverridesOnlyItsValues) {
    ListProvider provider({0.5f, -1.f});
    // Modules' display providers start on the largest magnitude.
    EXPECT_EQ(provider.getPeakComputationMode(), Mode::kAbsolutePeaks);
    EXPECT_EQ(provider.getPeakSample(0, 2), -1.f);
    provider.setSample(0, 1, 0.25f);  // nothing to edit here
    EXPECT_EQ(provider.getSample(1), -1.f);
    EXPECT_EQ(provider.shiftSamples(), 0);
    EXPECT_EQ(provider.getNumChannels(), 1);
    provider.setCurrentChannel(1);  // a single channel has only channel 0
    EXPECT_EQ(provider.getCurrentChannel(), 0);
    EXPECT_EQ(provider.getValuesRange(), Corvane::SampleProvider::kRangeBipolar);
    provider.reloadValues();
    EXPECT_EQ(provider.values, (std::vector<float>{0.5f, -1.f}));
}

}  // namespace
