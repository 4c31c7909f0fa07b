/*
 * Binds the generic rack to oscillators; its one decision is which factory createFromFactory is
 * given.
 */
#include "src/products/vykEngine/OscsStack.h"

namespace Vyk {

OscsStack::OscsStack(Corvane::InternalPluginRegistry* registry, VykPlugin* owner)
    : VykPluginRack<VykOsc>(registry, owner) {}

OscsStack::~OscsStack() = default;

VykOsc* OscsStack::createPlugin(const std::string& path, const std::string& uid) {
    return createFromFactory(OscFactory::instance(), path, uid);
}

}  // namespace Vyk
