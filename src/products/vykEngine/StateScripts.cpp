#include "src/products/vykEngine/StateScripts.h"

#include "patterns/CaughtFailure.h"
#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/StateScriptApi.h"
#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/vstkit/GlobalEventsQueue.h"
#include "src/vstkit/MainTimer.h"
#include "xplatform/CrossPlatform.h"

#include <cstdio>
#include <exception>
#include <vector>

namespace Vyk {

namespace {

// Every tick of the UI timer's script work.
constexpr unsigned int kEveryTick = 0;

// The arguments of "plugin.whenParameterChanged(3,0.500000)".
std::string parameterArguments(int index, float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%d,%.6f", index, static_cast<double>(value));
    return text;
}

}  // namespace

StateScripts::StateScripts(EngineVst& engine)
    : engine(engine), share(std::make_unique<DukgluePart>()), deliverCall(this, &StateScripts::deliver) {
    Corvane::MainTimer::instance().scheduleCall(deliverCall, kEveryTick, "", nullptr, Corvane::MainTimer::Kind::Script);
}

StateScripts::~StateScripts() {
    try {
        if (Corvane::MainTimer* timer = *Corvane::MainTimer::getInstancePtr(true)) timer->removeCall(deliverCall, false);
    } catch (...) {
        Corvane::logCaughtFailure("Taking the states' scripts off the UI timer");
    }
    work.clear();
    DukglueContextOwner::unregisterScripts();
    destroyRetired();
}

void StateScripts::registerScripts() {
    DukglueContextOwner::registerScripts();
    duk_context* heap = getDuktapeContext();
    if (!heap) return;
    VykProject* project = engine.getProject();
    std::vector<std::string> parameterIds;
    if (project) {
        const VykProject::Parameters& table = project->getParameters();
        for (int i = 0; i < table.getNumParameters(); ++i) parameterIds.push_back(table.getParameterId(i));
    }
    try {
        if (!dukglue_make_guest_heap(heap) || !dukglue_set_guest_part(heap, share.get()) ||
            !engine.registerScriptApiIn(heap, false))
            throw std::runtime_error("the API could not be registered");
        StateScriptApi::restrict(heap, parameterIds);
    } catch (const std::exception& e) {
        // A heap with more than the list would give a state what it must
        // not have: none at all rather.
        const std::string message = std::string("The scripts of this state cannot run: ") + e.what();
        CrossPlatformAlert("Script Error", message);
        DukglueContextOwner::unregisterScripts();
        return;
    }
    if (!project) return;
    // What the content defines, for the state to call, under the same list.
    // Only the script work makes the heap (deliver), where nothing but the
    // UI lock is held: these scripts let waiting host calls in too.
    const DukglueYieldable yieldable(heap);
    const std::vector<VykExpansion*> expansions = project->getExpansions();
    for (const VykExpansion* expansion : expansions)
        runAllScriptsInFolder(expansion->getFileSystem(), EngineVst::kScriptsFolder, false);
}

void StateScripts::unregisterScripts() {
    ++life;
    work.clear();
    parameterNotices.clear();
    noticesPending = false;
    engine.stateWantsParameterChanges(false);
    DukglueContextOwner::unregisterScripts();
    destroyRetired();
}

void StateScripts::invalidateScriptObject(const void* object) noexcept {
    DukglueContextOwner::invalidateScriptObject(object);
    for (duk_context* heap : retired)
        if (object) dukglue_invalidate_object(heap, object);
}

void StateScripts::endLife() {
    ++life;
    work.clear();
    parameterNotices.clear();
    noticesPending = false;
    engine.stateWantsParameterChanges(false);
    duk_context* heap = getDuktapeContext();
    if (heap && dukglue_heap_in_call(heap)) {
        // Its call is below us: nothing of it runs again from here, and it
        // goes once that call has unwound.
        dukglue_close_heap(heap);
        if (duk_context* released = releaseHeap()) retired.push_back(released);
        return;
    }
    DukglueContextOwner::unregisterScripts();
    destroyRetired();
}

void StateScripts::destroyRetired() noexcept {
    for (size_t i = 0; i < retired.size();) {
        if (dukglue_heap_in_call(retired[i])) {
            ++i;
            continue;
        }
        dukglue_destroy_heap(retired[i]);
        retired.erase(retired.begin() + static_cast<long>(i));
    }
}

void StateScripts::queue(Work item) {
    if (work.size() >= kMaxQueued) {
        ++dropped;  // told at the next delivery
        return;
    }
    work.push_back(std::move(item));
}

void StateScripts::queueScript(const std::string& text) {
    Work item;
    item.text = text;
    queue(std::move(item));
}

void StateScripts::queueCall(const std::string& name, const std::string& arguments) {
    if (!getDuktapeContext()) return;
    Work item;
    item.call = true;
    item.text = name;
    item.arguments = arguments;
    queue(std::move(item));
}

void StateScripts::noteParameterChange(int index) {
    if (!engine.stateWantsParameterChanges() || index < 0 || !getDuktapeContext()) return;
    if (parameterNotices.size() <= static_cast<size_t>(index)) parameterNotices.resize(static_cast<size_t>(index) + 1);
    parameterNotices[static_cast<size_t>(index)] = true;
    noticesPending = true;
}

bool StateScripts::deliver(void*& /*data*/) {
    destroyRetired();
    const unsigned lifeAtStart = life;
    // Only what was asked before this run: what the scripts ask meanwhile
    // (a handler setting a parameter) waits for the next.
    std::vector<Work> now(std::make_move_iterator(work.begin()), std::make_move_iterator(work.end()));
    work.clear();
    if (noticesPending) {
        noticesPending = false;
        std::vector<bool> notices;
        notices.swap(parameterNotices);
        for (size_t i = 0; i < notices.size(); ++i) {
            if (!notices[i]) continue;
            Work item;
            item.call = true;
            item.text = "plugin.whenParameterChanged";
            item.arguments = parameterArguments(static_cast<int>(i), engine.getParameter(static_cast<int>(i)));
            now.push_back(std::move(item));
        }
    }
    if (dropped > 0) {
        const std::string message = "A state's scripts asked for " + std::to_string(dropped) +
                                    " more runs than may wait at once (" + std::to_string(kMaxQueued) +
                                    "): those were dropped";
        CrossPlatformLogMessage(message.c_str());
        dropped = 0;
    }
    for (const Work& item : now) {
        try {
            if (!item.call) {
                if (!getDuktapeContext()) registerScripts();
            } else if (item.text == "plugin.whenParameterChanged" && !engine.stateWantsParameterChanges()) {
                continue;
            }
            duk_context* heap = getDuktapeContext();
            if (!heap) continue;
            // Nothing but the UI lock is held here, and nothing of this
            // instance goes while the script lets a host call in: closing
            // stops the script and waits for it.
            const DukglueYieldable yieldable(heap);
            if (item.call)
                run("if (typeof " + item.text + " === 'function') " + item.text + "(" + item.arguments + ");", false);
            else
                run(item.text, false);
        } catch (...) {
            Corvane::logCaughtFailure("A state's script");
        }
        // A host call let in may have ended the state (another one loaded)
        // or closed the instance: what was taken for this run is not the
        // next state's.
        if (life != lifeAtStart) break;
    }
    return true;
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

void raiseStateScript(PluginEvents& hub, const void* sender, const std::string& text, bool fromContent,
                      const void* registry, bool posted) {
    // The bound a state's text is held to when it is read, for the scripts
    // that come another way (a program state a script hands a module, a
    // macro's script in its settings): never compiled past it.
    if (text.size() > kMaxStateScriptBytes) {
        CrossPlatformAlert("Script Error", "A script of " + std::to_string(text.size()) +
                                               " bytes was not run: a state's script holds at most " +
                                               std::to_string(kMaxStateScriptBytes >> 10) +
                                               " KB, as much as eval compiles.");
        return;
    }
    if (fromContent) {
        std::string script = text;
        if (posted)
            Corvane::GlobalEventsQueue::instance().notifyEvent(hub.executeJavascript, sender, script, true);
        else
            hub.executeJavascript.notify(sender, script);
        return;
    }
    PluginEvents::StateScript script;
    script.text = text;
    script.state = hub.scriptsState.load();
    script.registry = registry;
    if (posted)
        Corvane::GlobalEventsQueue::instance().notifyEvent(hub.executeStateJavascript, sender, script, true);
    else
        hub.executeStateJavascript.notify(sender, script);
}

}  // namespace Vyk
