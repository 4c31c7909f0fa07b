#include "src/products/vykEngine/filters/FilterCommon.h"
#include "src/products/vykEngine/modulators/UserControls.h"
#include "src/vstkit/VstPlugin.h"
#include "src/vstkit/audioDsp/Units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    cutoffTicks.store(static_cast<int>(invControlRate * kCutoffGlideFrames), std::memory_order_relaxed);
    rezTicks.store(static_cast<int>(invControlRate * kRezGlideFrames), std::memory_order_relaxed);
    setEnabled(true);
}

int CutoffResonanceGlide::framesOf(int index, int controlFrames) const {
    if (!isEnabled() || controlFrames <= 0) return 0;
    if (index == kCutoffParameter) return getCutoffTicks() * controlFrames;
    if (index == kRezParameter) return getRezTicks() * controlFrames;
    return 0;
}

// --- VoiceGlide ------------------------------------------------------------------

void VoiceGlide::setRate(float processingRate, int controlFrames) {
    tickFrames = std::max(1, controlFrames);
    if (processingRate == rate || !(processingRate > 0.0f)) return;
    rate = processingRate;
    glideFrames = std::max(1, static_cast<int>(std::lround(kGlideMs * 0.001f * rate)));
}

void VoiceGlide::follow(int index, float value, float userPart, float controlPart, int userFrames) {
    if (index < 0 || index >= kValues) return;
    target[index] = value;
    int frames = 0;
    if (userFrames > 0 && userPart != 0.0f)
        frames = userFrames;
    else if (std::fabs(userPart) > kJump || std::fabs(controlPart) > kJump)
        frames = glideFrames;
    else if (controlPart != 0.0f)
        frames = tickFrames;
    // Modulation, and a small move of a value the user sets, are taken at
    // once: the offset of a glide under way goes on shrinking as it would
    // have.
    const float moved = userPart + controlPart;
    if (frames == 0 || moved == 0.0f) return;
    // The value goes on from where the user's move left it, and glides: a
    // glide under way takes the move in and ends no sooner than it would
    // have.
    offset[index] -= moved;
    runOffset[index] = offset[index];
    jumpOffset[index] = offset[index];
    framesLeft[index] = std::max(framesLeft[index], frames);
    lengthOf[index] = framesLeft[index];
    gliding[index] = true;
    moving = true;
}

void VoiceGlide::snap() {
    for (int i = 0; i < kValues; ++i) {
        offset[i] = 0.0f;
        runOffset[i] = 0.0f;
        jumpOffset[i] = 0.0f;
        framesLeft[i] = 0;
        lengthOf[i] = 0;
        gliding[i] = false;
    }
    moving = false;
    phase = 0;
}

void VoiceGlide::valuesIn(int index, int frames, float* out) const {
    if (frames <= 0) return;
    out[0] = value(index);
    if (!gliding[index] || isCoarse(index)) {
        for (int j = 1; j < frames; ++j) out[j] = out[0];
        return;
    }
    int j = 1;
#if defined(__SSE2__)
    // valueIn's arithmetic lane by lane: the frames left as a float, one
    // division, one product, the sum and unitClamp (not a number: 0).
    const __m128 length = _mm_set1_ps(static_cast<float>(lengthOf[index]));
    const __m128 jump = _mm_set1_ps(jumpOffset[index]), base = _mm_set1_ps(target[index]);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    for (; j + 4 <= frames; j += 4) {
        const __m128i left = _mm_sub_epi32(_mm_set1_epi32(framesLeft[index]), _mm_setr_epi32(j, j + 1, j + 2, j + 3));
        const __m128 some = _mm_castsi128_ps(_mm_cmpgt_epi32(left, _mm_setzero_si128()));
        const __m128 moved = _mm_and_ps(some, _mm_mul_ps(jump, _mm_div_ps(_mm_cvtepi32_ps(left), length)));
        const __m128 x = _mm_add_ps(base, moved);
        const __m128 below = _mm_cmplt_ps(x, one);
        const __m128 y = _mm_or_ps(_mm_and_ps(below, x), _mm_andnot_ps(below, one));
        _mm_storeu_ps(out + j, _mm_and_ps(_mm_cmpgt_ps(x, zero), y));
    }
#endif
    for (; j < frames; ++j) out[j] = valueIn(index, j);
}

bool VoiceGlide::advance(int frames) {
    phase = (phase + frames) % kCoarseStepFrames;
    if (!moving) return false;
    ++work.runs;
    work.frames += static_cast<std::uint64_t>(std::max(0, frames));
    bool moved = false;
    bool still = false;
    for (int i = 0; i < kValues; ++i) {
        if (!gliding[i]) continue;
        framesLeft[i] = std::max(0, framesLeft[i] - frames);
        const float now = framesLeft[i] > 0
                              ? jumpOffset[i] * (static_cast<float>(framesLeft[i]) / static_cast<float>(lengthOf[i]))
                              : 0.0f;
        // A fine value moves every sample; the value of the runs (a coarse
        // value's too) only when a step comes, its last step too: wherever
        // the render calls end, the same samples.
        if (!isCoarse(i)) offset[i] = now;
        if (phase != 0) {
            still = true;
            continue;
        }
        offset[i] = now;
        runOffset[i] = now;
        gliding[i] = framesLeft[i] > 0;
        moved = true;
        still = still || gliding[i];
    }
    moving = still;
    return moved;
}

// --- SettingMoves ----------------------------------------------------------------

void SettingMoves::follow(VykPlugin::VykVoice& voice, VoiceGlide& glide, int slot, int parameter) {
    // Counted in on the links once for the four questions below.
    Corvane::ModulationReading reading;
    const float now = unitClamp(voice.getModulatedParameterValue(parameter));
    const int frames = userFrames[slot].exchange(0, std::memory_order_acq_rel);
    if (!voice.hasActiveModulations(parameter)) {
        seenBase[slot] = lastBase[slot].load(std::memory_order_relaxed);
        glide.follow(slot, now, now - glide.targetOf(slot), 0.0f, frames);
        return;
    }
    // The same links and the same modulation, from the base and the users'
    // controls (a macro's values) as they were and as they are.
    const float base = lastBase[slot].load(std::memory_order_relaxed);
    const float was = seenBase[slot];
    seenBase[slot] = base;
    float before = 0.0f, newBase = 0.0f;
    {
        UserControls::AsBefore asBefore;
        before = voice.applyModulations(parameter, was);
        newBase = voice.applyModulations(parameter, base);
    }
    glide.follow(slot, now, newBase - before, voice.applyModulations(parameter, base) - newBase);
}

void SettingMoves::startFromHere() {
    for (int i = 0; i < VoiceGlide::kValues; ++i) seenBase[i] = lastBase[i].load(std::memory_order_relaxed);
}

void SettingMoves::copyFrom(const SettingMoves& other) {
    for (int i = 0; i < VoiceGlide::kValues; ++i) {
        lastBase[i].store(other.lastBase[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
        seenBase[i] = other.seenBase[i];
        userFrames[i].store(other.userFrames[i].load(std::memory_order_acquire), std::memory_order_release);
    }
}

}  // namespace Filter
}  // namespace Vyk
