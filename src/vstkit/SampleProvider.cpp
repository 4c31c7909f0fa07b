#include "src/vstkit/SampleProvider.h"

#include <algorithm>

namespace Corvane {

float SampleProvider::getPeakSample(std::size_t start, std::size_t count) const {
    // Values past the end are 0 and never beat a peak (whose magnitude is
    // never below 0), so the run stops at the last value: a run of any
    // length costs at most the provider's size.
    const std::size_t total = getNumberOfSamples();
    const std::size_t end = start < total ? start + std::min(count, total - start) : start;
    float best = 0.f, bestMagnitude = 0.f;
    for (std::size_t index = start; index < end; ++index) {
        const float v = getSample(index);
        float m = 0.f;
        switch (peakComputationMode) {
            case kPositivePeaks:
                m = v > 0.f ? v : 0.f;
                break;
            case kNegativePeaks:
                m = v < 0.f ? -v : 0.f;
                break;
            case kAbsolutePeaks:
                m = v < 0.f ? -v : v;
                break;
            default:
                break;
        }
        // Ties keep the first; a NaN value never wins.
        if (bestMagnitude < m) {
            best = v;
            bestMagnitude = m;
        }
    }
    return best;
}

}  // namespace Corvane
