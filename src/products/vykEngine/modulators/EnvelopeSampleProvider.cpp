#include "src/products/vykEngine/modulators/EnvelopeSampleProvider.h"

#include <cmath>

namespace Vyk {

EnvelopeSampleProvider::EnvelopeSampleProvider(int count) : numberOfSamples(count > 0 ? count : 0) {}

std::size_t EnvelopeSampleProvider::getNumberOfSamples() const {
    return static_cast<std::size_t>(numberOfSamples);
}

void EnvelopeSampleProvider::reloadValues() {
    float t[kNumStages] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    getEnvelopeTimes(t);
    const float p0 = t[kDelay];
    const float p1 = p0 + t[kAttack];
    const float p2 = p1 + t[kHold];
    const float p3 = p2 + t[kDecay];
    const float base = p3 + t[kRelease];
    const float total = t[kSustain] >= 0.0f ? base + t[kSustain] : base + (base + 1.0f) * 0.2f;
    // An envelope of no length (or of times that are not numbers) has no
    // stages to spread: every breakpoint at the start, drawn as its release.
    if (!(total > 0.0f) || !std::isfinite(total)) {
        for (float& p : envelopePoints) p = 0.0f;
        return;
    }
    envelopePoints[0] = p0 / total;
    envelopePoints[1] = p1 / total;
    envelopePoints[2] = p2 / total;
    envelopePoints[3] = p3 / total;
    envelopePoints[4] = (total - t[kRelease]) / total;
}

float EnvelopeSampleProvider::getSample(std::size_t index) const {
    if (index >= static_cast<std::size_t>(numberOfSamples)) return 0.0f;
    const float x = numberOfSamples > 1 ? static_cast<float>(index) / static_cast<float>(numberOfSamples - 1) : 0.0f;
    const float* q = envelopePoints;
    const float s = getSustain();
    if (x < q[0]) return 0.0f;
    if (x < q[1]) return upShaper((x - q[0]) / (q[1] - q[0]));
    if (x < q[2]) return 1.0f;
    if (x < q[3]) return 1.0f - (1.0f - s) * downShaper((x - q[2]) / (q[3] - q[2]));
    if (x < q[4]) return s;
    // A release of no length has ended at the last point.
    if (!(q[4] < 1.0f)) return 0.0f;
    return s * (1.0f - downShaper((x - q[4]) / (1.0f - q[4])));
}

}  // namespace Vyk
