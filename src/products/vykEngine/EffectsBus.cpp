/*
 * Runs two separate bus inputs, normal and outgoing, through one pair of helpers: the first clears
 * the start of a piece, the second adds the processed result to the outputs. Each piece must be
 * begun before the sends add to it and rendered afterwards with the same frame count. The effects
 * themselves come from the base stack.
 */
#include "src/products/vykEngine/EffectsBus.h"

#include "patterns/Json.h"

#include <algorithm>
#include <cstring>

namespace Vyk {

const char* const EffectsBus::kEnabledKey = "e";

EffectsBus::EffectsBus(Corvane::InternalPluginRegistry* registry, std::uint64_t index)
    : EffectsStack(registry, nullptr),
      index(index),
      buffers(kNumChannels, nullptr, false),
      outgoingBuffers(kNumChannels, nullptr, false) {}

EffectsBus::~EffectsBus() {
    buffers.setEvents(nullptr);
    outgoingBuffers.setEvents(nullptr);
}

void EffectsBus::getState(picojson::value& state) const {
    EffectsStack::getState(state);
    Corvane::Json::set(state, kEnabledKey, enabled);
}

bool EffectsBus::setState(const picojson::value& state) {
    bool on = true;
    Corvane::Json::read(state, kEnabledKey, on);
    // The flag waits in a local until the stack accepts, so an early return leaves it untouched.
    if (!EffectsStack::setState(state)) return false;
    enabled = on;
    return true;
}

void EffectsBus::setEvents(Corvane::LocalEvents* events) {
    EffectsStack::setEvents(events);
    buffers.setEvents(events);
    outgoingBuffers.setEvents(events);
}

namespace {

void beginPieceOf(Corvane::BlockSizeBuffers& input, int frames) {
    if (input.capacity <= 0 || frames <= 0) return;
    const int n = std::min(frames, input.capacity);
    for (int c = 0; c < EffectsBus::kNumChannels; ++c) {
        // Unconditionally: the sends add into the input without telling the
        // silence counts, so a count may claim zeros that are not there.
        std::memset(input.channels[c], 0, sizeof(float) * static_cast<std::size_t>(n));
        // Only the cleared frames are claimed silent; samples past n may be left from a longer
        // piece.
        input.silentFrames[c] = static_cast<std::uint32_t>(n);
    }
}

// The bus's effects (`ran` of them ran) have processed the input in place:
// it joins the outputs when one ran or they hold sound already.
bool mixInput(Corvane::BlockSizeBuffers& input, int ran, float** outputs, int offset, int n, bool outputSilent) {
    // With no effect run but sound in the outputs, the unprocessed input is still added.
    if (ran == 0 && outputSilent) return false;
    // The counts still claim the zeros set when the piece began, though sends and effects have
    // written since.
    input.markSound(0);
    input.markSound(1);
    input.mixInto(EffectsBus::kNumChannels, offset, n, outputs);
    return true;
}

}  // namespace

void EffectsBus::beginPiece(int frames) { beginPieceOf(buffers, frames); }

bool EffectsBus::renderInto(float** outputs, int offset, int frames, bool outputSilent) {
    if (buffers.capacity <= 0 || frames <= 0) return false;
    const int n = std::min(frames, buffers.capacity);
    // The effects run while the arguments are evaluated, before mixing. Offset 128 with 64 frames
    // adds input frames 0 to 63 at outputs 128 to 191.
    return mixInput(buffers, renderInPlace(buffers.channels, 0, n), outputs, offset, n, outputSilent);
}

void EffectsBus::beginOutgoingPiece(int frames) { beginPieceOf(outgoingBuffers, frames); }

bool EffectsBus::renderOutgoingInto(float** outputs, int offset, int frames, bool outputSilent) {
    if (outgoingBuffers.capacity <= 0 || frames <= 0) return false;
    // Matches the clamp used when clearing: capacity 256 and 300 frames give 256.
    const int n = std::min(frames, outgoingBuffers.capacity);
    return mixInput(outgoingBuffers, renderOutgoing(outgoingBuffers.channels, 0, n), outputs, offset, n,
                    outputSilent);
}

}  // namespace Vyk
