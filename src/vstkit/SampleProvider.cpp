#include "src/vstkit/SampleProvider.h"

#include <algorithm>

namespace Corvane {

float SampleProvider::getPeakSample(std::size_t start, std::size_t count) const {
    // Values past the end are 0 and never beat a peak (whose magnitude is
    // never below 0), so the run stops at the last value: a run of any
    // length costs at most the provider's size.
    const std::size_t total = getNumberOfSamples();
    const std::size_t end = start < total ? start + std::min(count, total - start) : start;
    return scanPeak(start, end, [this](std::size_t index) { return getSample(index); });
}

}  // namespace Corvane
