#pragma once
// The script bridge: the owner of one script interpreter heap (duktape, ES5).
//
// Every plug-in instance owns one heap, through its engine plug-in object,
// which derives from this class and extends registerScripts() with the
// engine's script API (call the base first; it leaves no heap when none could
// be made, and the override then stops). The content file systems derive from
// it too, so that scripts can hold them, but they never create a heap: their
// heap pointer stays null.
//
// What the base registration gives scripts:
//   alert(text)              a system alert titled _alertsTitle; waits for it
//   debug(text)              nothing
//   sleep(ms)                blocks the calling (UI) thread for ms, at most
//                            kMaxSleepMs and never past the script's
//                            execution budget; a negative time does not sleep
//   owner.createTimer(code, ms)  on any script object whose class is bound
//                            with this class as its base ("plugin" for the
//                            engine): a JsTimer (below)
//
// Evaluation (run) compiles and runs text as eval code in the global context
// (so "var" declarations become globals that stay for later runs) and answers
// the completion value as text ("2" for 1+1, "undefined", "null"), cut at its
// first NUL. A syntax or run-time error answers the empty text and, unless
// quiet, shows the alert "Script Error" with the error's name and message;
// the heap stays usable. A script file (runAllScriptsInFolder) is compiled
// under its path in the content, so that its errors, and those of its
// functions when they run later, begin with "path:line: ". Every run, method call and timer tick has an
// execution budget (dukglue_exec_budget_ms, 5 s by default): a script still
// running when it is spent (an endless loop) is stopped, the alert "Script
// Error" names it (its file, or its first line; shown even for quiet runs),
// a timer whose code or tick ran away ends, and the heap stays usable. The
// same stop and alert end a script whose heap runs out of memory
// (dukglue_heap_limit_bytes; the heap then runs nothing more until it is
// made again) and one that makes more than kMaxTimers timers (every timer of
// the heap ends with it).
// Nothing a script does unwinds into the caller: a
// fatal interpreter error marks the heap unusable (later runs answer the
// empty text) and is reported the same way.
//
// Script timers (JsTimer) run on the process-wide UI timer
// (Corvane::MainTimer, 100 ms ticks), as its script work: only the message
// thread runs them, never a host's editor idle call, and a tick lets a host
// call that waits for the UI thread in between its steps (DukglueYieldable,
// platform/dukglue/dukglue.h). Each tick either evaluates the
// timer's code or, when the code is empty, calls the "tick" method that the
// script gave the timer's script object. A non-empty result keeps the timer
// and restarts its interval; an empty result ends it. A failing code shows
// "Script Error" and, its result being empty, ends the timer; a "tick"
// method that throws, is missing or answers something other than a string
// is called again at its next interval (the error never reaches the UI
// timer, whose other calls go on); one that throws is told ("Script Error"
// naming the error), once for as long as it fails the same way. A timer owns itself:
// its own tick or abort() deletes it, never a script. All timers of a heap
// stop when the heap goes (unregisterScripts) or the owner is destroyed, and
// a timer's script object is invalidated when the timer goes, so a script
// that still holds it gets a script error instead of reaching a dead timer.
//
// The time limits (the budget of a call, the share of the UI thread, a
// load's time) and the limit of one built-in call are the binding layer's
// (platform/dukglue/dukglue.h): one share for every heap of the process
// (the states' heaps, StateScripts.h, have their own, a part of it for each
// instance).
//
// Threads: everything here belongs to the UI thread. The heap has no lock;
// nothing may evaluate from another thread, the audio thread least of all.
// A host call let in while a timer's tick waits runs in the UI context too,
// and may call into the same heap; destroying the heap (unregisterScripts,
// the destructor) stops such a waiting tick and lets it unwind first.

#include <cstddef>
#include <string>
#include <vector>

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace Vyk {

class FileSystem;

class DukglueContextOwner {
public:
    class JsTimer;

    // Title of the alerts that scripts show ("Vykor" until an instance
    // starts playback and puts its plug-in's name here). UI thread.
    static std::string _alertsTitle;
    // The longest time that "sleep" blocks the UI thread, in milliseconds,
    // and the pieces it sleeps in (between them, host calls that wait for
    // the UI thread may come in, when the script may let them).
    static constexpr int kMaxSleepMs = 2000;
    static constexpr int kSleepPieceMs = 5;
    // The most timers one heap may have alive at once.
    static constexpr size_t kMaxTimers = 256;

    DukglueContextOwner() = default;
    DukglueContextOwner(const DukglueContextOwner&) = delete;
    DukglueContextOwner& operator=(const DukglueContextOwner&) = delete;
    // Stops the timers and destroys a heap that is left.
    virtual ~DukglueContextOwner();

    // The heap, or null before registerScripts() and after unregisterScripts().
    virtual duk_context* getDuktapeContext() const;
    // Creates the heap (a heap left from before is destroyed first) and
    // registers "alert", "debug", "sleep", the timer class and "createTimer"
    // on this class's prototype. When the heap cannot be created or the
    // registration fails, no heap is left.
    virtual void registerScripts();
    // Stops this heap's timers, invalidates this object's script object,
    // destroys the heap and clears the pointer. Nothing without a heap.
    virtual void unregisterScripts();

    // Evaluates length bytes of text (no terminating NUL needed); see above.
    // Without a heap: the empty text, nothing shown.
    std::string run(const char* text, size_t length, bool quiet);
    std::string run(const std::string& text, bool quiet);

    // Runs every file directly in folder (no sub-folders, no hidden files)
    // whose extension is exactly "js", in the file system's order, each read
    // as folder + name (so folder ends with "/", like "scripts/"). A file
    // that fails shows its alert (unless quiet) and the next one still runs;
    // an unreadable file runs as empty text. A null file system runs nothing.
    void runAllScriptsInFolder(const FileSystem* fileSystem, const std::string& folder, bool quiet);

    // Calls method `name` of this object's script object with one string
    // argument. Throws DukglueError (platform/dukglue/DukglueErrors.h) with
    // the script's error text when there is no usable heap, the method is
    // missing or not callable, or it throws.
    void callScriptMethod(const std::string& name, const std::string& argument);

    // Marks the script object of a native object (a module being stopped, a
    // file system being deleted) dead: later script calls through it raise a
    // script error instead of reaching the object. Give the object as it
    // crossed into scripts or as its complete object. The pointer is never
    // dereferenced, so the object may be gone already; nothing happens
    // without a heap or script object. An owner whose objects also cross
    // into other heaps of its own invalidates them there too.
    virtual void invalidateScriptObject(const void* object) noexcept;

    // The natives behind the script functions.
    static void scriptAlert(const std::string& text);
    static void scriptDebug(const std::string& text);
    static void scriptSleep(int milliseconds);
    // A new timer running in this object's heap (a null code counts as
    // empty); it is scheduled at once and owns itself.
    JsTimer* scriptCreateTimer(const char* code, int ms);

    // Timers of this owner that are still alive.
    size_t timerCount() const { return _timers.size(); }

protected:
    // Stops this heap's timers, invalidates this object's script object in
    // it and gives the heap up without destroying it (the caller destroys it
    // with dukglue_destroy_heap once no call is open in it); null without a
    // heap.
    duk_context* releaseHeap() noexcept;
    // The owner of `heap` among the heaps this object's script object lives
    // in (this one unless an owner keeps more heaps): a timer made by a
    // script of that heap runs there.
    virtual DukglueContextOwner* heapOwnerFor(duk_context* heap);
    // Whose alerts the scripts of this heap raise (the plug-in instance), so
    // that one instance's storm of alerts is cut short without silencing
    // another's (Corvane::AlertSourceScope).
    virtual const void* alertSource() const;

private:
    // run, with the name an alert about a runaway script gives it (empty:
    // its first line).
    std::string runNamed(const char* text, size_t length, bool quiet, const std::string& name);
    // Why the last call was stopped, for its alert: "The script ran longer
    // than N ms and was stopped: <name>" (or "used more than N MB of
    // memory", "made more than N timers"); empty when it was not stopped.
    static std::string stopMessage(const std::string& name);

    // Stops every timer of this owner (each is invalidated in the heap first).
    void stopTimers() noexcept;
    void destroyHeap() noexcept;

    duk_context* _heap = nullptr;
    std::vector<JsTimer*> _timers;  // not owned: each timer owns itself
};

// A script timer: a timed call on the UI timer made of this object and its
// tick method, with the interval ms, an empty name and no user data.
class DukglueContextOwner::JsTimer {
public:
    // Stores the fields and schedules the timed call at once. The timer owns
    // itself from now on.
    JsTimer(DukglueContextOwner* owner, const char* code, int ms);

    // The timed call; false (with the timer deleted) ends it.
    bool tick(void*& data);

    std::string getCode() const { return _code; }
    // From the next tick on.
    void setCode(const std::string& code) { _code = code; }
    int getMs() const { return _ms; }
    // Changes the interval of the registered call at once; the time of its
    // last run stays.
    void setMs(int ms);
    // Unschedules the timer without running it again and deletes it (at the
    // end of its tick when it aborts itself from inside that tick).
    void abort();

    // Binds the class: "abort", "code" (read and write), "ms" (read and write).
    static void registerScripts(duk_context* heap);

private:
    friend class DukglueContextOwner;
    virtual ~JsTimer();  // only the timer deletes itself

    void unschedule() noexcept;
    // Leaves the owner (which is going): the timer no longer reaches it.
    void detach() noexcept { _owner = nullptr; }

    int _ms;
    std::string _code;
    DukglueContextOwner* _owner;  // not owned: the heap the timer runs in
    bool _ticking = false;        // its tick is running
    bool _doomed = false;         // aborted during its tick: deleted when it ends
    std::string _toldError;       // the last failure of its "tick" the user was told of
};

}  // namespace Vyk
