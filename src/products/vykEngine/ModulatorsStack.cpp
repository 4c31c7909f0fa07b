#include "src/products/vykEngine/ModulatorsStack.h"

namespace Vyk {

ModulatorsStack::ModulatorsStack(Corvane::InternalPluginRegistry* registry, VykPlugin* owner)
    : Corvane::InternalPluginRack<VykModulator>(registry), owner(owner) {}

ModulatorsStack::~ModulatorsStack() = default;

VykModulator* ModulatorsStack::createPlugin(const std::string& path, const std::string& uid) {
    VykModulator* modulator = VykModulator::ModulatorFactory::instance().createPlugin(getRegistry(), path, uid);
    if (!modulator) return nullptr;
    modulator->setProcessingLevel(modulator->getDefaultProcessingLevel());
    if (Corvane::LocalEvents* hub = getEvents()) modulator->start(hub);
    return modulator;
}

}  // namespace Vyk
