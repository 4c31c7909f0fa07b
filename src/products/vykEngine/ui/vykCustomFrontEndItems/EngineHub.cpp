#include "src/products/vykEngine/ui/vykCustomFrontEndItems/EngineHub.h"

#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "vstguicontrols/controls/customPanel/customPluginUI.h"

namespace Vyk {

PluginEvents* findEngineHub(Corvane::PanelItemOwner* owner) {
    auto* ui = dynamic_cast<Corvane::CustomPluginUI*>(owner);
    if (!ui)
        return nullptr;
    auto* engine = dynamic_cast<EngineVst*>(ui->getEffect());
    return engine ? engine->getPluginEvents() : nullptr;
}

}  // namespace Vyk
