#pragma once
// The rack of oscillators of a layer (the sampler among them).
//
// Oscillators are created through the oscillator kind's global factory by
// their type tag; a new one takes its class's default processing level (0)
// and, when the rack is started, starts on the rack's hub at once. The
// rack's state is the array of its oscillators' states (InternalPluginRack.h).
//
// Destroying the rack frees only its list and its lock: the owner takes the
// oscillators out (clearPlugins(true, 0)) before.
//
// Threads: edits and state on the UI thread under the rack's writer lock;
// walks on the audio thread too, without a lock (InternalPluginRack.h).

#include "src/products/vykEngine/VykOsc.h"
#include "src/products/vykEngine/VykPluginInfo.h"
#include "src/products/vykEngine/VykPluginRack.h"

#include "patterns/Factory.h"

#include <string>

namespace Vyk {

// The process-wide factory of oscillator classes, by type tag.
using OscFactory = Corvane::GlobalPluginFactory<VykOsc, VykOsc, VykPluginInfo>;

class OscsStack : public VykPluginRack<VykOsc> {
public:
    // Modules are built on `registry`; `owner` is the layer, or null.
    OscsStack(Corvane::InternalPluginRegistry* registry, VykPlugin* owner);
    ~OscsStack() override;

    // An oscillator of the registered tag `path` (null when none is
    // registered) with `uid` (empty: a new uid), at its default processing
    // level, started on the rack's hub when the rack has one.
    VykOsc* createPlugin(const std::string& path, const std::string& uid) override;
};

}  // namespace Vyk
