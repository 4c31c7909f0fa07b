#pragma once
// The scripts that a state brings from outside the installed content: the
// "js" of its modules and the scripts of its macros, when the state is a
// host's, a user preset, a quick slot or one a script hands a module. Any of
// these may come from someone else (a session or a preset shared online).
//
// They run in a heap of their own, apart from the heap of the content's and
// the editor's scripts, so that nothing they do reaches the editor's items
// or the editor's script objects (an item's "whenClick", the clipboard, the
// globals of the editor's scripts): this heap has the engine's script API
// ("plugin", the module, layer, expansion and file-system classes, the
// parameter globals) and the content's own engine scripts (every file of
// "scripts/" of every content runs in it first, so that a state may call
// what its content defines), but no editor item classes, and "window" stays
// null. Its timers run in it, the file systems its scripts create are its
// own, and its scripts never replace a user preset (only the editor's own
// save action does, EngineVst::scriptSaveUserPreset).
//
// The heap is made with the first such script and goes with the instance's
// scripts (EngineVst::unregisterScripts). The engine's notifications
// ("plugin.whenParameterChanged", "plugin.whenPresetChanged", "beginEdit",
// "endEdit") reach both heaps; in this one only where it defines them.
//
// A preset of the installed content is the content's own: while it loads, a
// ContentStateScope is open, and the scripts its modules carry run with the
// content's scripts as before.
//
// Threads: the UI thread, like every script.

#include "src/products/vykEngine/DukglueContextOwner.h"
#include "src/products/vykEngine/ScriptApiSupport.h"

#include <Poco/BasicEvent.h>

#include <string>

namespace Vyk {

class EngineVst;
class PluginEvents;

class StateScripts : public DukglueContextOwner {
public:
    explicit StateScripts(EngineVst& engine);
    ~StateScripts() override;

    // The bridge's heap, the engine's script API without the editor's item
    // classes, then the content's engine scripts (one load). Nothing when no
    // heap could be made.
    void registerScripts() override;
    // The file systems its scripts made go, then the heap.
    void unregisterScripts() override;

    // Runs a state's script (errors shown); makes the heap first when there
    // is none. The completion value as text.
    std::string runStateScript(const std::string& text);
    // Evaluates "name(arguments)" when `name` (a global or a member path
    // such as "plugin.whenParameterChanged") is a function here; nothing
    // otherwise, and nothing without a heap.
    void callIfDefined(const std::string& name, const std::string& arguments);

    ScriptApi::ScriptFileSystems& fileSystems() { return files; }

protected:
    const void* alertSource() const override;

private:
    EngineVst& engine;
    ScriptApi::ScriptFileSystems files{*this};
};

// While one lives on the UI thread, a module state read by the code that
// made it (not by a script that code sets off) comes from the installed
// content: a preset of an expansion loads.
class ContentStateScope {
public:
    ContentStateScope() noexcept;
    ~ContentStateScope();
    ContentStateScope(const ContentStateScope&) = delete;
    ContentStateScope& operator=(const ContentStateScope&) = delete;
    // Whether a state read now is the content's (see above).
    static bool active() noexcept;

private:
    int depth;
    const ContentStateScope* outer;
};

// The event that runs a script a module state carries: the hub's
// executeJavascript for the content's own, executeStateJavascript for any
// other.
Poco::BasicEvent<std::string>& stateScriptEvent(PluginEvents& hub, bool fromContent);

}  // namespace Vyk
