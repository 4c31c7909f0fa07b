#pragma once
// The scripts that a state brings from outside the installed content: the
// "js" of its modules and the scripts of its macros, when the state is a
// host's, a user preset, a quick slot or one a script hands a module. Any of
// these may come from someone else (a session or a preset shared online):
// what they bring may shape the sound of their own instance and nothing
// else.
//
// - An allow-list. They run in a heap of their own whose API holds only
//   what shapes the instance's sound (StateScriptApi.h: the one place the
//   list lives): what is not on it is not there. The content's own engine
//   scripts run in it first (every file of "scripts/" of every content), so
//   that a state may call what they define, with the same list.
// - A life no longer than its state. When the engine applies any other load
//   (a host state, a preset, a quick slot), endLife() ends the heap with its
//   timers, its handlers and every script still queued; scripts of an
//   earlier state that arrive later are dropped by the engine
//   (EngineVst::onExecuteStateJavascript).
// - No host call held. Nothing of this heap runs inside a host's call: the
//   scripts, and the engine's notifications to it ("whenParameterChanged",
//   "whenPresetChanged", "whenPadLearned", "beginEdit", "endEdit"), are
//   queued and run by the UI timer's script work (message-thread work that
//   holds nothing but the UI lock), one after the other, each letting a host
//   call that waits for the UI thread in between its steps; its timers run
//   there too. The heap is a guest heap of the binding layer
//   (dukglue_make_guest_heap): each run has a short budget, and all states'
//   heaps of the process have a share of the UI thread of their own, apart
//   from the content's, so the editor of every instance answers the user
//   whatever a state does. Each instance's state heaps count against the
//   instance's own part of that share (DukgluePart): an instance whose
//   state spends its part is stopped there, and told in its own editor,
//   while every other instance's states run on. What the interpreter does
//   on its own, where no budget reaches (a collection in a step, the heap's
//   end inside a host's load or close), grows with what the heap holds, not
//   with its square; a guest heap holds at most dukglue_guest_block_limit() objects
//   and texts (a state that keeps more is stopped, and told, as one whose
//   part is spent) and ends without being collected (dukglue_destroy_heap).
//   Those costs count against the instance's part as its steps do.
//
// The heap is made with the first script that runs and goes with endLife()
// or the instance's scripts (EngineVst::unregisterScripts).
//
// A preset of the installed content is the content's own: while it loads, a
// ContentStateScope is open, and the scripts its modules carry run with the
// content's scripts as before.
//
// Threads: the UI thread, like every script.

#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/DukglueContextOwner.h"
#include "src/vstkit/Delegate.h"

#include <Poco/BasicEvent.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

class DukgluePart;

namespace Vyk {

// The most bytes a script a state carries may hold (a module's "js", a
// macro's script): as much as eval, Function and RegExp compile, the same
// bound. Whatever a state holds, compiling one of its scripts then costs
// no more than one eval of a script's step may (a few ms), so that no
// compilation in the UI timer's script work holds a host's call; a state
// whose module carries more is refused when it is read, and a script
// raised past it is not run (said in an alert, and the log).
constexpr std::size_t kMaxStateScriptBytes = static_cast<std::size_t>(kDukglueSourceBytes);

class EngineVst;
class PluginEvents;

class StateScripts : public DukglueContextOwner {
public:
    // The most calls and scripts waiting for the UI timer's next script
    // work; one past it is dropped (their number goes to the log).
    static constexpr size_t kMaxQueued = 256;

    // Schedules its delivery on the UI timer's script work (every tick).
    explicit StateScripts(EngineVst& engine);
    // Takes its delivery off the UI timer; the heap goes.
    ~StateScripts() override;

    // The bridge's heap made a guest heap, the engine's script API without
    // the editor's item classes, cut to the allow-list, then the content's
    // engine scripts (which let waiting host calls in: call it only where
    // nothing but the UI lock is held, as deliver does). Nothing when no heap
    // could be made, or the list could not be applied (said in an alert).
    void registerScripts() override;
    // Everything queued goes, then the heap (and one retired before).
    void unregisterScripts() override;
    // In this heap and in a retired one still waiting to go.
    void invalidateScriptObject(const void* object) noexcept override;

    // A state's script, to run at the UI timer's next script work (the heap
    // made first when there is none).
    void queueScript(const std::string& text);
    // `name(arguments)` (a global or a member path such as
    // "plugin.whenPresetChanged") at the UI timer's next script work, when
    // it is a function of the heap there; nothing without a heap.
    void queueCall(const std::string& name, const std::string& arguments);
    // "plugin.whenParameterChanged(i, v)" at the next script work, once
    // however many changes come, with the value current then; only while
    // the state's scripts want parameter notifications
    // (EngineVst::stateWantsParameterChanges).
    void noteParameterChange(int index);

    // The state is over: what is queued goes, the timers stop and the heap
    // goes. When a call of the heap is still open (a native of it set off
    // the load that ends it), the heap is closed at once (nothing of it runs
    // again) and destroyed once that call has unwound.
    void endLife();

    // The UI timer's script call: destroys the retired heaps whose calls have
    // unwound, then runs what was queued before it began, one item after
    // the other, each letting host calls that wait for the UI thread in.
    bool deliver(void*& data);

protected:
    const void* alertSource() const override;

private:
    struct Work {
        bool call = false;  // a call of `text` (a function name) with `arguments`, else a script
        std::string text;
        std::string arguments;
    };
    void queue(Work work);
    void destroyRetired() noexcept;

    EngineVst& engine;
    std::deque<Work> work;
    std::vector<bool> parameterNotices;
    bool noticesPending = false;
    size_t dropped = 0;
    // Counts the heap's ends: a run that let a host call in knows whether the
    // state it ran for is still the one loaded.
    unsigned life = 0;
    // Heaps closed while one of their calls was open, until it has unwound.
    std::vector<duk_context*> retired;
    // This instance's part of the states' share, for every heap it makes.
    std::unique_ptr<DukgluePart> share;
    Corvane::Delegate<StateScripts, void*> deliverCall;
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

// Raises the script a module state carries (or a macro's script): on the
// hub's executeJavascript for the content's own, on executeStateJavascript
// for any other, naming the state whose script it is (the hub's
// scriptsState now) and the registry of the module that carries it. Posted
// to the UI thread's queue with `posted`, else raised at once (UI thread).
void raiseStateScript(PluginEvents& hub, const void* sender, const std::string& text, bool fromContent,
                      const void* registry, bool posted);

}  // namespace Vyk
