#pragma once
// The rack of modulators that a layer (twice: its per-voice and its
// layer-wide modulators) and the instrument (its global modulators) own.
//
// Modulators are created through the modulator kind's global factory
// (PluginFactory::Modulators) by their type tag; a new one takes its class's
// default processing level and, when the rack is started, starts on the
// rack's hub at once. The rack's state is the array of its modulators'
// states (InternalPluginRack.h).
//
// Destroying the rack frees only its list and its lock: the owner takes the
// modulators out (clearPlugins(true, 0)) before.
//
// Threads: edits and state on the UI thread under the rack's writer lock;
// walks on the audio thread too, without a lock (InternalPluginRack.h).

#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/VykPluginRack.h"

#include <string>

namespace Vyk {

class ModulatorsStack : public VykPluginRack<VykModulator> {
public:
    // Modules are built on `registry`; `owner` is the module that owns the
    // rack (a layer), or null (the instrument).
    ModulatorsStack(Corvane::InternalPluginRegistry* registry, VykPlugin* owner);
    ~ModulatorsStack() override;

    // A modulator of the registered tag `path` (null when none is
    // registered) with `uid` (empty: a new uid), at its default processing
    // level, started on the rack's hub when the rack has one.
    VykModulator* createPlugin(const std::string& path, const std::string& uid) override;
};

}  // namespace Vyk
