#include "src/products/vykEngine/projects/plumrose2/Plumrose2.h"

#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/VykCustomFrontEndItems.h"
#include "vstguicontrols/controls/customPanel/customPanelItem.h"
#include "vstguicontrols/skinServices.h"

namespace {

// The editor's item classes, from the GUI libraries the engine cannot see.
void registerFrontEndItems(duk_context* heap) {
    Corvane::registerScriptsForBaseFrontEndItems(heap);
    Vyk::registerScriptsForCustomFrontEndItems(heap);
}

}  // namespace

// A constructor that throws releases the memory and passes the exception on.
AudioEffect* createEffectInstance(audioMasterCallback audioMaster) {
    // The editor the instance makes reads its look from the skin store.
    Corvane::installSkinServices();
    Vyk::EngineVst::setFrontEndScriptRegistration(&registerFrontEndItems);
    Vyk::EngineVst::setEditorFactory(&Vyk::makeEngineEditor);
    return new Vyk::Plumrose2(audioMaster);
}
