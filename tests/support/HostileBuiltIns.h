#pragma once
// Hostile calls of every built-in of the script interpreter: values that
// make a built-in walk or build as much as it can (the largest sparse
// lengths, the largest texts, huge counts, huge sources, deep nesting), a walk
// that lists every callable of the interpreter's own globals, and the table
// of the calls each is made with. The limits test of a state's scripts
// makes each call and measures it; the script hold bench has states make
// them while the host calls the instances.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace TestSupport {

// A script that defines, in the heap it runs in:
// - H: the hostile values, by name (H.str, H.sparse, H.src...);
// - walkBuiltIns(roots): every callable property of the named globals,
//   their prototypes and constructors (getters and setters included), each
//   once under the first path that reaches it, as [{path, fn}];
// - hostileCall(fn, call, construct): fn called (or constructed) as the
//   call says ("this,argument,..." as names of H; `this` is ignored when
//   constructing); 'ok' when it returned, else the error as text;
// - hostileArrayLikeCalls(fn, seed, bound): fn called and constructed with
//   array-likes whose length answers another value at every read (a
//   getter, an object's valueOf, an inherited getter, a Proxy's trap, and
//   plain lengths or an array's that an argument grows when it is made a
//   number or called), first small, then past `bound` (the elements one
//   call walks of such objects), then huge; as `this` and as each
//   argument, the other places filled at random (from the seed).
//   {calls, failures}: a failure is a call that read an element past the
//   bound.
// It takes a few hundred megabytes of heap: lift the memory cap first.
extern const char* const kHostileValues;

// The calls a built-in is made with, in the form of hostileCall, keyed by
// its path as walkBuiltIns gives it: the calls every built-in gets, then
// those of its group. A path the walk meets that is not a key has no calls
// of its own in the table.
std::map<std::string, std::vector<std::string>> hostileCallsByPath();
// The calls of a path the table does not name.
std::vector<std::string> hostileCommonCalls();

// The same table as a script: defines HOSTILE_CALLS, an object from path to
// its array of calls, and HOSTILE_COMMON, the common calls.
std::string hostileCallsScript();

// The names of the interpreter's own globals: those of a heap that holds
// nothing else (globalThis aside, which is the global object itself).
std::vector<std::string> interpreterGlobals();

// While it lives, the limits that may stop a whole script step aside (the
// budget of a call, the shares of the UI thread, the states' too), and the
// memory cap of a heap is high enough for the hostile values and what a
// call makes of them: what is left is the limit of one built-in call and
// the bounds each built-in checks before it walks.
class WithoutScriptLimits {
public:
    WithoutScriptLimits();
    ~WithoutScriptLimits();
    WithoutScriptLimits(const WithoutScriptLimits&) = delete;
    WithoutScriptLimits& operator=(const WithoutScriptLimits&) = delete;

private:
    const int budget, window, share, guestBudget, guestWindow, guestShare;
    const size_t heap;
};

// `text` cut at every `separator`, empty pieces left out.
std::vector<std::string> splitText(const std::string& text, char separator);

}  // namespace TestSupport
