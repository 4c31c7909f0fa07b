#pragma once
// An effect bus: an effect stack with its own two-channel input buffers,
// into which the layers' bus sends add part of their sound. Per piece of a
// block the instrument clears the input (beginPiece), the layers render and
// send, then the bus's effects process the sum in place and the result joins
// the instrument's output (renderInto).
//
// The instrument keeps its buses in an EffectsBusList, numbered by position
// (the index), and the sends find them there by that number.
//
// State: the stack's object plus "e" (bool, the enabled flag). A bare array
// of effect entries (older presets) gives an enabled bus with those effects.
//
// A disabled bus is skipped by the whole render road: no clearing, no
// effects, no mixing, no MIDI, no ticks.
//
// The buffers follow the hub's block-size event (the processing size, with
// oversampling) while the bus is started on a hub; sizing happens off the
// audio thread.
//
// Threads: edits, state and sizing on the UI thread; beginPiece and renderInto
// on the audio thread, which reads the bus list and the bus's effects as
// published, without a lock (EffectsBusList.h, InternalPluginRack.h).

#include "src/products/vykEngine/EffectsStack.h"
#include "src/vstkit/BlockSizeBuffers.h"

#include <cstdint>

namespace Vyk {

class EffectsBus : public EffectsStack {
public:
    static const char* const kEnabledKey;
    static constexpr int kNumChannels = 2;

    // An enabled, empty bus at position `index` building on `registry` (the
    // instrument's); no owning layer. Its buffers have no storage until the
    // bus is started on a hub.
    EffectsBus(Corvane::InternalPluginRegistry* registry, std::uint64_t index);
    // Detaches the buffers from the hub and frees them; the owner releases
    // the effects first.
    ~EffectsBus() override;

    using EffectsStack::getState;
    using EffectsStack::setState;

    // The stack's object plus "e".
    void getState(picojson::value& state) const override;
    // Reads the effects as a stack; once they are accepted, the enabled flag
    // becomes "e" when that is a bool, else true. A refused state changes
    // nothing.
    bool setState(const picojson::value& state) override;
    // Keeps the hub and attaches the buffers to it (null: detaches them).
    void setEvents(Corvane::LocalEvents* events) override;

    // --- Render road (audio thread) ---------------------------------------------

    // Both channels are zeroed over the first `frames` frames (at most the
    // buffers' capacity) and marked silent that far.
    void beginPiece(int frames);
    // Every effect that is not bypassed processes the
    // buffers in place from frame 0; then, when an effect ran or the output
    // already holds sound (outputSilent false), both channels are marked as
    // sound and added into outputs from `offset`. True when it mixed.
    bool renderInto(float** outputs, int offset, int frames, bool outputSilent);
    // The same on the outgoing road of all sound off: the outgoing input
    // (what the sends' outgoing voices add) through the effects' outgoing
    // voices, into the outputs.
    void beginOutgoingPiece(int frames);
    bool renderOutgoingInto(float** outputs, int offset, int frames, bool outputSilent);

    // --- Access -----------------------------------------------------------------

    std::uint64_t getIndex() const { return index; }
    void setIndex(std::uint64_t position) { index = position; }
    bool isEnabled() const { return enabled; }
    void setEnabled(bool on) { enabled = on; }
    // The bus input: channels[0] and [1], capacity frames each.
    Corvane::BlockSizeBuffers& getBuffers() { return buffers; }
    const Corvane::BlockSizeBuffers& getBuffers() const { return buffers; }
    // The input of the outgoing road, as large.
    Corvane::BlockSizeBuffers& getOutgoingBuffers() { return outgoingBuffers; }

private:
    std::uint64_t index;
    bool enabled = true;
    Corvane::BlockSizeBuffers buffers;
    Corvane::BlockSizeBuffers outgoingBuffers;
};

}  // namespace Vyk
