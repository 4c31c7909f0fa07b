#pragma once
// The ordered rack of effects of a layer, of the instrument or of an effect
// bus. Effects are created by type tag through the process-wide effect
// factory (PluginFactory::Effects), at their default processing level, and
// started at once when the stack has a hub.
//
// State: {"a": [effect entries, in order]}. A bare array of entries (the form
// of older presets) is read too. Anything else is refused and the stack
// keeps its effects.
//
// The render road runs a stack through the helpers below, on the audio
// thread, each walking the effects as published (no lock):
//
//     stack.renderInPlace(outputs, offset, frames);   // every effect that runs, in order
//     stack.handleEvent(midiData);                    // every effect that runs gets the message
//     stack.krateProcessing();                        // every effect ticks, bypassed or not
//     stack.clearSound();                             // every effect clears what it still sounds
//
// Destruction frees only the list and the lock: the owner releases the
// effects first (clearPlugins(true, 0)).
//
// Threads: edits and state on the UI thread under the stack's writer lock;
// the render road on the audio thread without a lock (an edit waits for the
// walk under way, never the other way round; InternalPluginRack.h).

#include "src/products/vykEngine/Collapsible.h"
#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/VykPluginRack.h"

#include <string>

namespace Vyk {

class EffectsStack : public VykPluginRack<VykEffect>, public Collapsible {
public:
    // The key of the effect list in the stack's state.
    static const char* const kEffectsKey;

    // An empty stack building on `registry`, owned by the layer `owner` or
    // by none.
    EffectsStack(Corvane::InternalPluginRegistry* registry, VykPlugin* owner);
    ~EffectsStack() override;

    using VykPluginRack<VykEffect>::getState;
    using VykPluginRack<VykEffect>::setState;

    // An object whose "a" is the rack's array.
    void getState(picojson::value& state) const override;
    // An array is read by the rack directly; otherwise the member "a" (a
    // missing or wrong one is refused: false, the effects stay).
    bool setState(const picojson::value& state) override;
    // Keeps the hub (start gives it, stop takes it away).
    void setEvents(Corvane::LocalEvents* events) override;
    // An effect of the factory kind `path`, or null for an unknown kind.
    VykEffect* createPlugin(const std::string& path, const std::string& uid) override;

    // --- Render road (audio thread) -------------------------------------------

    // Every effect that is not bypassed processes `buffers` (two channels)
    // in place from `offset` for `frames`, in stack order. The number of
    // effects that ran.
    int renderInPlace(float** buffers, int offset, int frames);
    // Every effect that is not bypassed decodes the message.
    void handleEvent(char* midiData);
    // Every effect's control tick, bypassed or not.
    void krateProcessing();
    // Every effect, bypassed or not, clears what it still sounds (all sound
    // off, VykPlugin::clearSound).
    void clearSound();
    // Every effect that is not bypassed lets what it smooths land at once
    // (VykPlugin::settleSmoothing).
    void settleSmoothing();
};

}  // namespace Vyk
