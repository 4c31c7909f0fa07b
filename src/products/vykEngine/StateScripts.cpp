#include "src/products/vykEngine/StateScripts.h"

#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/RemoteFiles.h"
#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykProject.h"

#include <vector>

namespace Vyk {

StateScripts::StateScripts(EngineVst& engine) : engine(engine) {}

StateScripts::~StateScripts() { files.releaseAll(); }

void StateScripts::registerScripts() {
    DukglueContextOwner::registerScripts();
    duk_context* heap = getDuktapeContext();
    if (!heap) return;
    if (!engine.registerScriptApiIn(heap, false)) {
        unregisterScripts();
        return;
    }
    VykProject* project = engine.getProject();
    if (!project) return;
    // What the content defines, for the state to call; one load, as the
    // content's scripts are when the instance opens.
    const std::vector<VykExpansion*> expansions = project->getExpansions();
    const ScriptApi::RequestBudget::LoadScope load;
    const DukglueLoadScope scriptLoad;
    for (const VykExpansion* expansion : expansions)
        runAllScriptsInFolder(expansion->getFileSystem(), EngineVst::kScriptsFolder, false);
}

void StateScripts::unregisterScripts() {
    files.releaseAll();
    DukglueContextOwner::unregisterScripts();
}

std::string StateScripts::runStateScript(const std::string& text) {
    if (!getDuktapeContext()) registerScripts();
    if (!getDuktapeContext()) return std::string();
    return run(text, false);
}

void StateScripts::callIfDefined(const std::string& name, const std::string& arguments) {
    if (!getDuktapeContext()) return;
    run("if (typeof " + name + " === 'function') " + name + "(" + arguments + ");", false);
}

const void* StateScripts::alertSource() const { return dynamic_cast<const void*>(&engine); }

// ---------------------------------------------------------------------------
// ContentStateScope

namespace {

thread_local const ContentStateScope* innermostContentState = nullptr;

}  // namespace

ContentStateScope::ContentStateScope() noexcept : depth(dukglue_script_depth()), outer(innermostContentState) {
    innermostContentState = this;
}

ContentStateScope::~ContentStateScope() { innermostContentState = outer; }

bool ContentStateScope::active() noexcept {
    // A script that the load sets off (a parameter's notification) runs
    // deeper: what it hands a module is its own, not the content's.
    return innermostContentState && innermostContentState->depth == dukglue_script_depth();
}

Poco::BasicEvent<std::string>& stateScriptEvent(PluginEvents& hub, bool fromContent) {
    return fromContent ? hub.executeJavascript : hub.executeStateJavascript;
}

}  // namespace Vyk
