#include "src/products/vykEngine/OscsStack.h"

#include "src/products/vykEngine/PluginFactory.h"

namespace Vyk {

OscsStack::OscsStack(Corvane::InternalPluginRegistry* registry, VykPlugin* owner)
    : VykPluginRack<VykOsc>(registry, owner) {}

OscsStack::~OscsStack() = default;

VykOsc* OscsStack::createPlugin(const std::string& path, const std::string& uid) {
    return createFromFactory(PluginFactory::Oscillators::instance(), path, uid);
}

}  // namespace Vyk
