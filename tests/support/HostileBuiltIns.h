#pragma once
// Hostile calls of every built-in of the script interpreter: values that
// make a built-in walk or build as much as it can (the largest sparse
// lengths, the largest texts, huge counts, huge sources, deep nesting),
// objects read through the longest prototype chains, a walk that lists every
// callable of the interpreter's own globals, and the table of the calls each
// is made with. The limits test of a state's scripts
// makes each call and measures it; the script hold bench has states make
// them while the host calls the instances.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace TestSupport {

// A script that defines, in the heap it runs in:
// - H: the hostile values, by name (H.str, H.sparse, H.src...); the long
//   sparse arrays and array-likes have tripwires past the bound of a walk
//   (kDukglueOtherElements), at either end: a read or write of an element
//   there is noted and ends the walk with an error; they are made anew for
//   each call of hostileCall;
// - walkBuiltIns(roots): every callable property of the named globals,
//   their prototypes and constructors (getters and setters included), each
//   once under the first path that reaches it, as [{path, fn}];
// - hostileCall(fn, call, construct): fn called (or constructed) as the
//   call says ("this,argument,..." as names of H; `this` is ignored when
//   constructing); 'ok' when it returned, else the error as text, and
//   "tripped: " followed by the elements when it reached a tripwire;
// - hostileArrayLikeCalls(fn, seed, bound): fn called and constructed with
//   array-likes whose length answers another value at every read (a
//   getter, an object's valueOf, an inherited getter, a Proxy's trap, and
//   plain lengths or an array's that an argument grows when it is made a
//   number or called), first small, then past `bound` (the elements one
//   call walks of such objects), then huge; as `this`, as each argument and
//   as the argument list of apply, Reflect.apply and Reflect.construct, the
//   other places filled at random (from the seed). {calls, failures}: a
//   failure is a call that read an element past the bound (which ends it).
// It takes a few hundred megabytes of heap: lift the memory cap first.
std::string hostileValuesScript();

// A script that defines walkBuiltIns (above) and
// - hostileChainCalls(fn, seed, links): fn called with an object whose
//   elements are read through a prototype chain, once with it in each place
//   (`this`, each argument, the argument list of apply, Reflect.apply and
//   Reflect.construct): a chain made link by link by one of the ways the
//   language has (Object.create, the __proto__ setter,
//   Object.setPrototypeOf, Reflect.setPrototypeOf, new, new of a bound
//   function, Reflect.construct), in one piece, spliced from two halves, or
//   cut short and deepened by the call's first reads; as long as `links`,
//   just past it, or as long as the interpreter lets a chain be; its
//   elements holes found in accessors at its top and part way up, or found
//   at once but with values whose own chains are that long (what a number,
//   a text or JSON is made of is found up there). Chosen from the seed;
//   the chains are kept from call to call. {calls, refused, failures}: a
//   failure is a call one of whose reads climbed more than `links` links of
//   a chain (which ends it); refused, the calls that ended with the error of
//   a lookup past the bound of a chain.
std::string hostileChainsScript();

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
