/*
 * Binds the generic rack to modulators: construction forwards to the base, and createPlugin only
 * chooses the global factory in which createFromFactory looks up the tag.
 */
#include "src/products/vykEngine/ModulatorsStack.h"

#include "src/products/vykEngine/PluginFactory.h"

namespace Vyk {

ModulatorsStack::ModulatorsStack(Corvane::InternalPluginRegistry* registry, VykPlugin* owner)
    : VykPluginRack<VykModulator>(registry, owner) {}

ModulatorsStack::~ModulatorsStack() = default;

VykModulator* ModulatorsStack::createPlugin(const std::string& path, const std::string& uid) {
    return createFromFactory(PluginFactory::Modulators::instance(), path, uid);
}

}  // namespace Vyk
