#pragma once
// One channel of an interleaved provider, as a provider of its own:
//
//     SampleChannelProvider left;
//     left.source = stereo;        // not owned
//     left.numChannels = 2;
//     left.setCurrentChannel(0);   // value i is stereo value 2 i
//
// The owner sets the fields directly. Values past the channel's end read 0;
// a peak mode set here is passed on to the source.
//
// Threads: the UI context only.

#include "src/vstkit/SampleProvider.h"

#include <cstdint>

namespace Corvane {

class SampleChannelProvider : public SampleProvider {
public:
    // Values per channel: the source's count over numChannels (1 for a
    // count of 0 channels, 0 without a source).
    std::size_t getNumberOfSamples() const override;
    float getSample(std::size_t index) const override;
    int getNumChannels() const override { return numChannels; }
    // Takes channels 0 .. numChannels - 1; leaves any other alone.
    void setCurrentChannel(int channel) override;
    int getCurrentChannel() const override { return currentChannel; }
    // The base's peak, read straight from the source (one call per value
    // instead of three): display points of a whole sample scan it all.
    float getPeakSample(std::size_t start, std::size_t count) const override;
    void setPeakComputationMode(PeakComputationMode mode) override;

    SampleProvider* source = nullptr;
    int32_t currentChannel = 0;
    int32_t numChannels = 1;
};

}  // namespace Corvane
