#pragma once
// The rack of oscillators of a layer (the sampler among them), in user
// order. Oscillators are created through the process-wide oscillator factory
// (PluginFactory::Oscillators) by their type tag, at their default
// processing level, and started at once when the rack has a hub.
//
// Like every rack, its destructor frees only the list: the owner releases
// the oscillators first.

#include "src/products/vykEngine/VykOsc.h"
#include "src/products/vykEngine/VykPluginRack.h"

#include <string>

namespace Vyk {

class OscsStack : public VykPluginRack<VykOsc> {
public:
    OscsStack(Corvane::InternalPluginRegistry* registry, VykPlugin* owner);
    ~OscsStack() override;

    // An oscillator of the factory kind `path` with `uid` (empty: a new
    // uid); null for an unknown kind.
    VykOsc* createPlugin(const std::string& path, const std::string& uid) override;
};

}  // namespace Vyk
