#include "src/products/vykEngine/effects/fftConvolverEffect/ConvolverVoice.h"

namespace Vyk {

ConvolverEffect::VoiceBase::VoiceBase(Corvane::InternalSynth* module) : EffectVoiceWithLatency(module) {
    initLatency();
}

ConvolverEffect::VoiceBase::~VoiceBase() {
    freeParked();
    delete pending.exchange(nullptr);
}

ConvolverEffect::VoiceBase::Set::~Set() {
    for (ImpulseSettings* record : impulses)
        if (record) record->release();
}

void ConvolverEffect::VoiceBase::initLatency() {
    // Allocates only when the block length changes (a settings change that
    // the module base applies by building the voices again).
    const int requested = effect()->getLatencyBufferSize();
    int length = 1;
    while (length * 2 <= requested && length < (1 << 24)) length *= 2;
    if (getLatency() != length) setLatencyBits(static_cast<int>(std::log2(length)));
    if (scratchLength != length) {
        scratch.assign(static_cast<std::size_t>(4 * length), 0.0f);
        scratchLength = length;
    }
    alsoDelayDrySignal(effect()->alsoDelayDrySignal());
    preserveStereoRouting = effect()->preserveStereo();
}

void ConvolverEffect::VoiceBase::post(Set* set) {
    delete pending.exchange(set);
}

void ConvolverEffect::VoiceBase::freeParked() {
    for (auto& slot : parked) delete slot.exchange(nullptr);
}

void ConvolverEffect::VoiceBase::computeGains(float v) {
    const float wet = std::exp2(2.0f * v - 1.0f);
    for (int k = 0; k < 4; ++k) gains[k] = current ? current->channelGains[k] * wet : 0.0f;
}

void ConvolverEffect::VoiceBase::started() {
    EffectVoiceWithLatency::started();
    initLatency();
    computeGains(getModulatedParameterValue(kGain));
}

void ConvolverEffect::VoiceBase::donePlaying() {
    // The set (and its records) stays until the module replaces it: the
    // voice frees nothing on the audio thread.
    EffectVoiceWithLatency::donePlaying();
}

void ConvolverEffect::VoiceBase::bypassChanged(bool bypass) {
    if (bypass) resetLatencyBuffers();
}

void ConvolverEffect::VoiceBase::handleParameterChange(int index, float value) {
    if (index == kBypassParameter) {
        const bool bypass = value < 0.5f;
        if (bypass != getModule()->isBypassed()) bypassChanged(bypass);
    } else if (index == kGain) {
        computeGains(value);
    }
}

bool ConvolverEffect::VoiceBase::renderWetBlock(float** in, float** out, int n) {
    // Take up a set the module prepared, parking the one it replaces.
    if (pending.load(std::memory_order_acquire)) {
        for (auto& slot : parked) {
            Set* expected = nullptr;
            if (slot.load() != nullptr) continue;
            Set* next = pending.exchange(nullptr);
            if (!next) break;
            Set* old = current.release();
            current.reset(next);
            if (old && !slot.compare_exchange_strong(expected, old)) delete old;  // cannot happen: one writer
            computeGains(getModulatedParameterValue(kGain));
            break;
        }
    }

    std::memset(out[0], 0, static_cast<std::size_t>(n) * sizeof(float));
    std::memset(out[1], 0, static_cast<std::size_t>(n) * sizeof(float));
    if (!current || (current->emptySlots[0] && current->emptySlots[1]) || n > scratchLength) return true;

    const float mute = static_cast<ConvolverEffect*>(getModule())->getMuteGain();
    for (int k = 0; k < 4; ++k) {
        if (!current->active[k]) continue;
        const int ch = k & 1;
        int source = k < 2 ? 0 : 1;
        if (preserveStereoRouting) source = (k == 0 || k == 3) ? 0 : 1;
        float* wet = scratch.data() + static_cast<std::size_t>(k) * scratchLength;
        current->process(k, in[source], wet, static_cast<std::size_t>(n));
        const float gain = gains[k] * mute;
        for (int i = 0; i < n; ++i) out[ch][i] += wet[i] * gain;
    }
    return true;
}

const ConvolverEffect::ImpulseSettings* ConvolverEffect::VoiceBase::getImpulse(int slot) const {
    return current ? current->impulses[slot & 1] : nullptr;
}

bool ConvolverEffect::VoiceBase::isSlotEmpty(int slot) const { return !current || current->emptySlots[slot & 1]; }

bool ConvolverEffect::VoiceBase::isConvolverActive(int k) const { return current && current->active[k & 3]; }

}  // namespace Vyk
