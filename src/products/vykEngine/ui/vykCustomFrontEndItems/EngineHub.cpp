/*
 * Resolves a meter name by trying two reserved names first and then the current instrument's
 * module registry, so a module whose id equals a reserved name is not reachable here.
 */
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/EngineHub.h"

#include "patterns/Factory.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/vstkit/VuMeterProviderInterface.h"

namespace Vyk {

Corvane::VuMeterProvider* findEngineVuProvider(EngineVst* engine, const std::string& name) {
    if (!engine || name.empty())
        return nullptr;
    if (name == "plugin.input")
        return engine->getInputVuMeterProvider();
    if (name == "plugin.output")
        return engine->getOutputVuMeterProvider();
    VykInstrument* instrument = engine->getInstrument();
    if (!instrument)
        return nullptr;
    Corvane::InternalPlugin* module = instrument->getPluginsRegistry()->find(name);
    // The cast of a null module gives null, so an unknown id ends like a module without meters.
    auto* metered = dynamic_cast<Corvane::VuMeterProviderInterface*>(module);
    return metered ? metered->getVuMeterProvider() : nullptr;
}

}  // namespace Vyk
