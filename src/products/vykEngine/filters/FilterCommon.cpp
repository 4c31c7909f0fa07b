#include "src/products/vykEngine/filters/FilterCommon.h"
#include "src/vstkit/VstPlugin.h"
#include "src/vstkit/audioDsp/Units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vyk {
namespace Filter {

float noteCutoffFrequency(float n) { return 440.0f * 1.75f * Corvane::Dsp::semitonesToRatio(n - 69.0f); }

float ladderCutoffFrequency(float x) { return noteCutoffFrequency(127.0f * unitClamp(x)); }

std::string frequencyDisplay(float hz) {
    char text[Corvane::VstPlugin::kDisplayTextSize];
    Corvane::VstPlugin::getDisplayFrequencyHz(hz, text);
    return text;
}

// --- CutoffResonanceGlide ----------------------------------------------------------

void CutoffResonanceGlide::start(float invControlRate) {
    cutoff.length = static_cast<int>(invControlRate * kCutoffGlideFrames);
    rez.length = static_cast<int>(invControlRate * kRezGlideFrames);
    setEnabled(true);
}

bool CutoffResonanceGlide::take(int index, float value, bool voicesPlaying) {
    Ramp* ramp = rampOf(index);
    if (!ramp) return false;
    // A control rate so slow that a ramp would have no tick at all applies
    // the change at once rather than keeping it from the sound.
    if (isEnabled() && voicesPlaying && ramp->retarget(value)) return true;
    ramp->settle(value);
    return false;
}

bool CutoffResonanceGlide::target(int index, float& value) const {
    const Ramp* ramp = rampOf(index);
    if (!ramp || !isEnabled()) return false;
    value = ramp->target.load(std::memory_order_relaxed);
    return true;
}

CutoffResonanceGlide::Ramp* CutoffResonanceGlide::rampOf(int index) {
    return index == cutoffIndex ? &cutoff : index == rezIndex ? &rez : nullptr;
}

const CutoffResonanceGlide::Ramp* CutoffResonanceGlide::rampOf(int index) const {
    return index == cutoffIndex ? &cutoff : index == rezIndex ? &rez : nullptr;
}

bool CutoffResonanceGlide::Ramp::retarget(float value) {
    if (length <= 0) return false;
    const float from = current.load(std::memory_order_relaxed);
    // In double: the distance between two finite floats may not be one.
    const double step = (static_cast<double>(value) - static_cast<double>(from)) / static_cast<double>(length);
    stepSize.store(static_cast<float>(step), std::memory_order_relaxed);
    target.store(value, std::memory_order_relaxed);
    ticksLeft.store(length, std::memory_order_release);
    return true;
}

void CutoffResonanceGlide::Ramp::settle(float value) {
    ticksLeft.store(0, std::memory_order_relaxed);
    target.store(value, std::memory_order_relaxed);
    current.store(value, std::memory_order_relaxed);
    stepSize.store(0.0f, std::memory_order_relaxed);
}

bool CutoffResonanceGlide::Ramp::step(float& value) {
    // A compare-exchange, so a new ramp started meanwhile keeps its length.
    int left = ticksLeft.load(std::memory_order_acquire);
    do {
        if (left <= 0) return false;
    } while (!ticksLeft.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel, std::memory_order_acquire));
    --left;
    // Computed from the target, so the last tick lands on it exactly (and in
    // double, so that no step between two far apart values overflows).
    const float end = target.load(std::memory_order_relaxed);
    value = left == 0 ? end
                      : static_cast<float>(static_cast<double>(end) - static_cast<double>(left) *
                                                                          stepSize.load(std::memory_order_relaxed));
    current.store(value, std::memory_order_relaxed);
    return true;
}

// --- VoiceGlide ------------------------------------------------------------------

void VoiceGlide::setRate(float processingRate) {
    if (processingRate == rate || !(processingRate > 0.0f)) return;
    rate = processingRate;
    steps = std::max(1, static_cast<int>(std::lround(kGlideMs * 0.001f * rate / static_cast<float>(kStepFrames))));
}

void VoiceGlide::setTarget(int index, float value) {
    if (index < 0 || index >= kValues || target[index] == value) return;
    target[index] = value;
    if (std::fabs(value - current[index]) <= kStepAtOnce) {
        current[index] = value;
        stepsLeft[index] = 0;
        moving = false;
        for (int i = 0; i < kValues; ++i) moving = moving || stepsLeft[i] > 0;
        return;
    }
    stepSize[index] = (value - current[index]) / static_cast<float>(steps);
    stepsLeft[index] = steps;
    moving = true;
}

void VoiceGlide::snap() {
    for (int i = 0; i < kValues; ++i) {
        current[i] = target[i];
        stepsLeft[i] = 0;
    }
    moving = false;
    phase = 0;
}

bool VoiceGlide::advance(int frames) {
    phase += frames;
    if (phase < kStepFrames) return false;
    phase %= kStepFrames;
    if (!moving) return false;
    bool still = false;
    for (int i = 0; i < kValues; ++i) {
        if (stepsLeft[i] <= 0) continue;
        --stepsLeft[i];
        current[i] = target[i] - stepSize[i] * static_cast<float>(stepsLeft[i]);
        still = still || stepsLeft[i] > 0;
    }
    moving = still;
    return true;
}

}  // namespace Filter
}  // namespace Vyk
