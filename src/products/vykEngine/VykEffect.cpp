#include "src/products/vykEngine/VykEffect.h"

#include "src/products/vykEngine/PluginEvents.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Vyk {

namespace {

constexpr int kMaxLatencyBits = 24;

}  // namespace

// --- VykEffect ---------------------------------------------------------------------

VykEffect::VykEffect(Corvane::InternalPluginRegistry* registry, const std::string& uid) : VykPlugin(registry, uid) {}

VykEffect::~VykEffect() = default;

int VykEffect::getNumInputs() const { return 2; }

bool VykEffect::holdsSound() const { return true; }

int VykEffect::getNumOutputs() const { return 2; }

int VykEffect::getNumParameters() const { return kNumEffectParameters; }

std::string VykEffect::getParameterName(int index) const {
    switch (index) {
        case kDryWetParameter:
            return "Dry/Wet";
        case kUnusedEffectParameter:
            // Lower case, unlike the module base's "Unused": saved parameter
            // tables and scripts know it by this name.
            return "unused";
        default:
            return VykPlugin::getParameterName(index);
    }
}

float VykEffect::getDefaultParameterValue(int index) const {
    switch (index) {
        case kDryWetParameter:
            return 1.0f;
        case kUnusedEffectParameter:
            return 0.0f;
        default:
            return VykPlugin::getDefaultParameterValue(index);
    }
}

void VykEffect::render(float** inputs, float** outputs, int offset, int frames) {
    renderMix(inputs, outputs, offset, frames);
}

void VykEffect::scriptSetProcessingLevel(int level) {
    // Only the three levels exist: a wider number would file the effect
    // post-fader while it claimed a level no stack has.
    if (level < kPerVoiceLevel || level > kPostFaderLevel) return;
    PluginEvents* hub = getPluginEvents();
    if (!hub) return;
    hub->effectProcessingLevelChanged.notify(
        this, PluginEvents::ProcessingLevelChange(getUID(), static_cast<ProcessingLevel>(level)));
}

// --- VykEffectWithSmoothedMute ------------------------------------------------------

VykEffectWithSmoothedMute::VykEffectWithSmoothedMute(Corvane::InternalPluginRegistry* registry,
                                                     const std::string& uid)
    : VykEffect(registry, uid) {}

VykEffectWithSmoothedMute::~VykEffectWithSmoothedMute() = default;

bool VykEffectWithSmoothedMute::setBypass(bool bypass) {
    if (bypass == bypassed) return false;
    if (bypass) {
        if (targetGain == 0.0f && remainingTicks > 0) return false;
        if (fadeLength <= 0) {
            // No fade to wait for: the effect goes bypassed now, the way the
            // last tick of a fade-out would take it there.
            currentGain = 0.0f;
            targetGain = 0.0f;
            gainStep = 0.0f;
            remainingTicks = 0;
            bypassed = true;
            forEachPlayingVoice([](VykVoice& voice) { voice.bypassChanged(true); });
            return false;
        }
        currentGain = 1.0f;
        remainingTicks = fadeLength;
        targetGain = 0.0f;
        gainStep = -1.0f / static_cast<float>(fadeLength);
        return false;
    }
    if (targetGain == 1.0f && remainingTicks > 0) return false;
    remainingTicks = std::max(fadeLength, 0);
    targetGain = 1.0f;
    gainStep = fadeLength > 0 ? 1.0f / static_cast<float>(fadeLength) : 0.0f;
    currentGain = fadeLength > 0 ? 0.0f : 1.0f;
    bypassed = false;
    return true;
}

void VykEffectWithSmoothedMute::krateProcessing() {
    VykPlugin::krateProcessing();
    if (remainingTicks <= 0) return;
    --remainingTicks;
    currentGain = targetGain - static_cast<float>(remainingTicks) * gainStep;
    if (currentGain == 0.0f) {
        bypassed = true;
        forEachPlayingVoice([](VykVoice& voice) { voice.bypassChanged(true); });
        // Scheduling a refresh takes the UI timer's lock and allocates; there
        // is nothing to redraw without an editor, so the audio thread only
        // pays for it while one is open.
        if (getEditorView()) markDirty();
    }
}

// --- VykEffect::EffectVoiceWithLatency ----------------------------------------------

VykEffect::EffectVoiceWithLatency::EffectVoiceWithLatency(Corvane::InternalSynth* module) : VykVoice(module) {}

VykEffect::EffectVoiceWithLatency::~EffectVoiceWithLatency() = default;

void VykEffect::EffectVoiceWithLatency::bypassChanged(bool bypassed) {
    VykVoice::bypassChanged(bypassed);
    if (bypassed) resetLatencyBuffers();
}

void VykEffect::EffectVoiceWithLatency::clearSound() {
    resetLatencyBuffers();
    VykVoice::clearSound();
}

void VykEffect::EffectVoiceWithLatency::takeSoundOf(VykPlugin::VykVoice& from) {
    auto& v = static_cast<EffectVoiceWithLatency&>(from);
    if (v.length == length) {
        std::swap(inputLeft, v.inputLeft);
        std::swap(inputRight, v.inputRight);
        std::swap(outputLeft, v.outputLeft);
        std::swap(outputRight, v.outputRight);
        position = v.position;
    } else {
        // Rings of another length (settings changed since this voice was
        // built): nothing of them goes on.
        resetLatencyBuffers();
    }
    delayDrySignal = v.delayDrySignal;
    VykVoice::takeSoundOf(from);
}

void VykEffect::EffectVoiceWithLatency::setLatencyBits(int bits) {
    bits = std::clamp(bits, 0, kMaxLatencyBits);
    const int newLength = 1 << bits;
    inputLeft.reset(new float[newLength]());
    inputRight.reset(new float[newLength]());
    outputLeft.reset(new float[newLength]());
    outputRight.reset(new float[newLength]());
    length = newLength;
    mask = newLength - 1;
    position = 0;
}

void VykEffect::EffectVoiceWithLatency::setLatency(int frames) {
    if (frames < 1 || frames == length) return;
    int bits = 0;
    while (bits < kMaxLatencyBits && (2 << bits) <= frames) ++bits;
    setLatencyBits(bits);
}

void VykEffect::EffectVoiceWithLatency::resetLatencyBuffers() {
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(length);
    if (length > 0) {
        std::memset(inputLeft.get(), 0, bytes);
        std::memset(inputRight.get(), 0, bytes);
        std::memset(outputLeft.get(), 0, bytes);
        std::memset(outputRight.get(), 0, bytes);
    }
    position = 0;
}

bool VykEffect::EffectVoiceWithLatency::renderMix(float** in, float** out, int offset, int frames) {
    if (length == 0) {
        // No block length yet: the wet signal is silence.
        applyDryWetMix(in, out, offset, frames);
        return true;
    }
    bool result = true;
    float* const inputRings[2] = {inputLeft.get(), inputRight.get()};
    while (frames > 0) {
        const int n = std::min(frames, length - position);
        if (!delayDrySignal) {
            for (int ch = 0; ch < 2; ++ch)
                std::memmove(inputRings[ch] + position, in[ch] + offset, sizeof(float) * static_cast<std::size_t>(n));
        }
        applyDryWetMix(in, out, offset, n);
        position += n;
        if (position >= length) {
            float* wetIn[2] = {inputLeft.get(), inputRight.get()};
            float* wetOut[2] = {outputLeft.get(), outputRight.get()};
            result = renderWetBlock(wetIn, wetOut, length);
            position = 0;
        } else {
            result = true;
        }
        offset += n;
        frames -= n;
    }
    return result;
}

void VykEffect::EffectVoiceWithLatency::applyDryWetMix(float** in, float** out, int offset, int frames) {
    const float mix = getModulatedParameterValue(kDryWetParameter);
    if (length == 0) {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i) out[ch][offset + i] = in[ch][offset + i] * (1.0f - mix);
        return;
    }
    float* const inputRings[2] = {inputLeft.get(), inputRight.get()};
    const float* const outputRings[2] = {outputLeft.get(), outputRight.get()};
    for (int ch = 0; ch < 2; ++ch) {
        float* ring = inputRings[ch];
        const float* wetRing = outputRings[ch];
        // In runs that do not wrap around the rings (renderMix never asks
        // past a block's end: one run), a loop the compiler vectorises.
        for (int done = 0; done < frames;) {
            const int at = (position + done) & mask;
            const int n = std::min(frames - done, length - at);
            const float* wet = wetRing + at;
            const float* dryIn = in[ch] + offset + done;
            float* o = out[ch] + offset + done;
            if (delayDrySignal) {
                // The input ring still holds the block before at this frame:
                // take it as the dry sample, then store the new one for the
                // block being collected. Dry and wet are both one block late.
                float* delayed = ring + at;
                for (int i = 0; i < n; ++i) {
                    const float current = dryIn[i];
                    const float dry = delayed[i];
                    delayed[i] = current;
                    o[i] = dry + (wet[i] - dry) * mix;
                }
            } else {
                for (int i = 0; i < n; ++i) {
                    const float dry = dryIn[i];
                    o[i] = dry + (wet[i] - dry) * mix;
                }
            }
            done += n;
        }
    }
}

}  // namespace Vyk
