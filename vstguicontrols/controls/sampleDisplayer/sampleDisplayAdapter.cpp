#include "vstguicontrols/controls/sampleDisplayer/sampleDisplayAdapter.h"

#include <limits>

namespace Corvane {

float SampleDisplayAdapter::getSample(std::size_t index) const {
    const uint64_t perPoint = samplesPerPoint > 0 ? samplesPerPoint : 1;
    const uint64_t kMax = std::numeric_limits<uint64_t>::max();
    const int64_t kMaxPoint = std::numeric_limits<int64_t>::max();
    if (index > uint64_t(kMaxPoint) || (startPoint > 0 && int64_t(index) > kMaxPoint - startPoint))
        return 0.f;
    const int64_t point = int64_t(index) + startPoint;
    if (point < 0)
        return 0.f;  // before the start of the source
    // A first value that cannot be counted lies past any source's end.
    if (uint64_t(point) > kMax / perPoint)
        return 0.f;
    return source->getPeakSample(uint64_t(point) * perPoint, perPoint);
}

void SampleDisplayAdapter::setPeakComputationMode(PeakComputationMode mode) {
    SampleProvider::setPeakComputationMode(mode);
    source->setPeakComputationMode(mode);
}

}  // namespace Corvane
