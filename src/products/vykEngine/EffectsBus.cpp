#include "src/products/vykEngine/EffectsBus.h"

#include "patterns/Json.h"

#include <algorithm>
#include <cstring>

namespace Vyk {

const char* const EffectsBus::kEnabledKey = "e";

EffectsBus::EffectsBus(Corvane::InternalPluginRegistry* registry, std::uint64_t index)
    : EffectsStack(registry, nullptr), index(index), buffers(kNumChannels, nullptr, false) {}

EffectsBus::~EffectsBus() { buffers.setEvents(nullptr); }

void EffectsBus::getState(picojson::value& state) const {
    EffectsStack::getState(state);
    Corvane::Json::set(state, kEnabledKey, enabled);
}

bool EffectsBus::setState(const picojson::value& state) {
    bool on = true;
    Corvane::Json::read(state, kEnabledKey, on);
    if (!EffectsStack::setState(state)) return false;
    enabled = on;
    return true;
}

void EffectsBus::setEvents(Corvane::LocalEvents* events) {
    EffectsStack::setEvents(events);
    buffers.setEvents(events);
}

void EffectsBus::beginPiece(int frames) {
    if (buffers.capacity <= 0 || frames <= 0) return;
    const int n = std::min(frames, buffers.capacity);
    for (int c = 0; c < kNumChannels; ++c) {
        // Unconditionally: the sends add into the input without telling the
        // silence counts, so a count may claim zeros that are not there.
        std::memset(buffers.channels[c], 0, sizeof(float) * static_cast<std::size_t>(n));
        buffers.silentFrames[c] = static_cast<std::uint32_t>(n);
    }
}

bool EffectsBus::renderInto(float** outputs, int offset, int frames, bool outputSilent) {
    if (buffers.capacity <= 0 || frames <= 0) return false;
    const int n = std::min(frames, buffers.capacity);
    const int ran = renderInPlace(buffers.channels, 0, n);
    if (ran == 0 && outputSilent) return false;
    buffers.markSound(0);
    buffers.markSound(1);
    buffers.mixInto(kNumChannels, offset, n, outputs);
    return true;
}

}  // namespace Vyk
