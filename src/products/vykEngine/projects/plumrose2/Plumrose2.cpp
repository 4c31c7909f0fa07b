#include "src/products/vykEngine/projects/plumrose2/Plumrose2.h"

#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/VykCustomFrontEndItems.h"
#include "vstguicontrols/controls/customPanel/customPanelItem.h"
#include "platform/vstgui/uicontext.h"
#include "vstguicontrols/skinServices.h"

#include <mutex>

namespace {

// The editor's item classes, from the GUI libraries the engine cannot see.
void registerFrontEndItems(duk_context* heap) {
    Corvane::registerScriptsForBaseFrontEndItems(heap);
    Vyk::registerScriptsForCustomFrontEndItems(heap);
}

}  // namespace

// A constructor that throws releases the memory and passes the exception on.
AudioEffect* createEffectInstance(audioMasterCallback audioMaster) {
    // The hooks are the process's, set once before the first instance: hosts
    // that scan plug-ins in parallel make instances on several threads at
    // once, and every instance's editor reads them. The editor the instance
    // makes reads its look from the skin store.
    static std::once_flag hooksInstalled;
    std::call_once(hooksInstalled, [] {
        Corvane::installSkinServices();
        Vyk::EngineVst::setFrontEndScriptRegistration(&registerFrontEndItems);
        Vyk::EngineVst::setEditorFactory(&Vyk::makeEngineEditor);
    });
    // The whole construction in the UI context: an instance that another
    // host thread closes meanwhile, the last one, takes the process-wide
    // objects (the descriptions this one reads) with it before or after it,
    // never half way through.
    VSTGUI::UIContext::Guard ui;
    return new Vyk::Plumrose2(audioMaster);
}
