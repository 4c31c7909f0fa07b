#include "vstguicontrols/controls/sampleDisplayer/sampleChannelProvider.h"

#include <algorithm>

namespace Corvane {

std::size_t SampleChannelProvider::getNumberOfSamples() const {
    if (!source)
        return 0;
    // A negative count (set by hand) reads as one channel, never as a huge
    // unsigned divisor or a division by zero.
    if (numChannels <= 0)
        return numChannels == 0 ? 1 : source->getNumberOfSamples();
    return source->getNumberOfSamples() / static_cast<std::size_t>(numChannels);
}

float SampleChannelProvider::getSample(std::size_t index) const {
    if (!source || index >= getNumberOfSamples())
        return 0.f;
    const std::size_t channels = numChannels > 0 ? static_cast<std::size_t>(numChannels) : 1;
    // A channel set by hand outside the count reads channel 0, never the
    // next frame's values.
    const bool valid = currentChannel >= 0 && currentChannel < numChannels;
    const std::size_t channel = valid ? static_cast<std::size_t>(currentChannel) : 0;
    return source->getSample(index * channels + channel);
}

float SampleChannelProvider::getPeakSample(std::size_t start, std::size_t count) const {
    if (!source)
        return 0.f;
    const std::size_t total = getNumberOfSamples();
    const std::size_t end = start < total ? start + std::min(count, total - start) : start;
    const std::size_t channels = numChannels > 0 ? static_cast<std::size_t>(numChannels) : 1;
    const bool valid = currentChannel >= 0 && currentChannel < numChannels;
    const std::size_t channel = valid ? static_cast<std::size_t>(currentChannel) : 0;
    const SampleProvider* from = source;
    return scanPeak(start, end, [from, channels, channel](std::size_t index) {
        return from->getSample(index * channels + channel);
    });
}

void SampleChannelProvider::setCurrentChannel(int channel) {
    if (channel >= 0 && channel < numChannels)
        currentChannel = channel;
}

void SampleChannelProvider::setPeakComputationMode(PeakComputationMode mode) {
    SampleProvider::setPeakComputationMode(mode);
    if (source)
        source->setPeakComputationMode(mode);
}

}  // namespace Corvane
