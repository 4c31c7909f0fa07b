#include "src/products/vykEngine/ui/vykCustomFrontEndItems/EngineHub.h"

#include "patterns/Factory.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/vstkit/VuMeterProviderInterface.h"
#include "vstguicontrols/controls/customPanel/customPluginUI.h"

namespace Vyk {

EngineVst* findEngine(Corvane::PanelItemOwner* owner) {
    auto* ui = dynamic_cast<Corvane::CustomPluginUI*>(owner);
    return ui ? dynamic_cast<EngineVst*>(ui->getEffect()) : nullptr;
}

PluginEvents* findEngineHub(Corvane::PanelItemOwner* owner) {
    EngineVst* engine = findEngine(owner);
    return engine ? engine->getPluginEvents() : nullptr;
}

Corvane::VuMeterProvider* findEngineVuProvider(Corvane::PanelItemOwner* owner, const std::string& name) {
    EngineVst* engine = findEngine(owner);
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
    auto* metered = dynamic_cast<Corvane::VuMeterProviderInterface*>(module);
    return metered ? metered->getVuMeterProvider() : nullptr;
}

}  // namespace Vyk
