// Binding templates between native C++ classes and the script interpreter
// (duktape 2, ES5 scripts).
//
// Model, per heap:
// - one prototype object per registered class; methods and properties live
//   on it; dukglue_set_base_class chains a derived prototype to its base's;
// - one script object per native object (the identity registry): the same
//   pointer always pushes the same script object until the native is
//   invalidated or the heap goes. A new script object takes the prototype of
//   the object's exact run-time class when that class has a prototype in the
//   heap, else that of the declared class; the choice is fixed at the first
//   crossing. The registry keeps the script object alive; the native object is
//   never owned or deleted by the heap;
// - a native exception thrown by a bound function becomes a script Error with
//   the exception's text, which scripts can catch.
//
// Heaps: create them with dukglue_create_heap() (the fatal handler installed)
// or duk_create_heap (the configuration's default handler is the same); see
// DuktapeConfig.h. A heap whose fatal error was observed is marked failed and
// must not be used again; dukglue_destroy_heap leaves such a heap alone.
#pragma once

#include "platform/dukglue/Duktape.h"
#include "platform/dukglue/DukglueCall.h"
#include "platform/dukglue/DukglueErrors.h"
#include "platform/dukglue/DukglueRegister.h"
#include "platform/dukglue/DukglueTypes.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <typeinfo>

// A heap with the fatal handler of this code base and the given memory
// functions; null when the heap cannot be created. Without memory functions
// the heap gets counted ones of ours with a cap (dukglue_heap_limit_bytes):
// an allocation that would pass it is refused, and a heap refused twice in a
// row (a collection between could not make room) while it holds at least
// half its cap is exhausted: the call
// running in it is stopped like one whose budget is spent (below), and the
// heap counts as failed from then on (dukglue_heap_failed: nothing runs in it
// again) but is still destroyed normally.
duk_context* dukglue_create_heap(duk_alloc_function allocFn = nullptr, duk_realloc_function reallocFn = nullptr,
                                 duk_free_function freeFn = nullptr, void* udata = nullptr);

// Destroys the heap (its registry and prototypes go with it); a heap failed
// by a fatal error is left as it is. A guest heap (dukglue_make_guest_heap)
// is dropped whole: its blocks are freed without collecting them first, and
// no finalizer of it runs. Its end then grows with the blocks it holds.
void dukglue_destroy_heap(duk_context* ctx) noexcept;

// Whether a fatal error was observed on the heap or its memory cap exhausted
// it; marking one as failed is for native code that catches the fatal
// exception itself (dukglue_is_fatal_error).
bool dukglue_heap_failed(duk_context* ctx) noexcept;
void dukglue_mark_heap_failed(duk_context* ctx) noexcept;

// True for the exception the fatal handler throws (a std::runtime_error).
bool dukglue_is_fatal_error(const std::exception& e) noexcept;

// The text of the script error at `index` of the stack, as a person reads it:
// "file:line: Name: message" when the interpreter knows where it happened
// (code compiled with a file name: a syntax error's line, or the line of the
// script that was running when the error was thrown, even by a native
// function: the binding layer throws its errors without a C++ place, so
// that they are blamed on the script), else the value converted to text.
// Leaves the stack as it was.
std::string dukglue_error_text(duk_context* ctx, duk_idx_t index);

// Deletes from the heap every global, and every member of every class
// prototype the heap has, that `keep` refuses: keep(nullptr, name) for a
// global, keep(&type, name) for a member of the prototype of class `type`
// (its own members only; what it inherits is its base's). What is deleted is
// not there any more for scripts (a lookup finds nothing, no error names it).
// Throws DukglueError when one cannot be deleted.
void dukglue_keep_only(duk_context* ctx, const std::function<bool(const std::type_info*, const std::string&)>& keep);

// The language's own built-in objects (constructors, prototypes, Math,
// JSON...), each by the path that reaches it from the global object
// ("[[proto]]": the prototype of what is before, as in
// "Int8Array.[[proto]].prototype"), with its members the standard names,
// blank-separated. Every function also has length, name and prototype.
struct DukglueLanguageObject {
    const char* path;
    const char* members;
};
const DukglueLanguageObject* dukglue_language(std::size_t& count) noexcept;

// Deletes from every built-in object the language's globals reach (their
// members, getters, setters and prototypes, and theirs in turn) each member
// that is not the language's: what the interpreter adds of its own (its
// plain buffers, the places it keeps in errors...), and anything reached
// only through such a member is not there for scripts any more. Call it
// before any script runs in the heap. Throws DukglueError when one cannot
// be deleted.
void dukglue_keep_language_only(duk_context* ctx);

// Execution budget. A call into the interpreter made while a budget scope is
// open on the calling thread (the outermost scope starts the clock; nested
// ones share it) is stopped with the RangeError "execution timeout" once it
// has had dukglue_exec_budget_ms() milliseconds of its thread's processor
// time, a sleep it asked for (dukglue_sleep_ms) counted as such time: what
// the script did, not how long a busy machine left the thread waiting.
// Time in which it let other threads have its lock (DukglueYieldable) does
// not count. The wall clock only stops a call that has run
// kDukglueBudgetBackstop times its budget (a native function of it waiting
// on something else). The error cannot be caught by the script (every catch
// point is unwound). It is checked about every thousand instructions of
// plain code, every few while long built-in calls run. protectedRun and
// protectedCall open a scope; so should native code that evaluates script
// text itself.
// The same stop ends a call whose heap ran out of memory (see
// dukglue_create_heap) and one that native code asks to end (stop()); the
// RangeError then says why ("execution stopped: " and what was counted).
class DukglueExecBudget {
public:
    // Why the call of the scope was stopped.
    enum class Reason { None, Time, Memory, Native };

    DukglueExecBudget() noexcept;
    // The outermost scope of a call running in heap ctx (made with
    // dukglue_create_heap's own memory functions) also counts the call's time
    // against the heap's share of its thread, and inside a load against the
    // load's time (see dukglue_set_share): the call ends when the first of
    // them is spent (Reason::Native, stoppedFor() saying which), or does not
    // start when nothing is left.
    explicit DukglueExecBudget(duk_context* ctx) noexcept;
    ~DukglueExecBudget();
    DukglueExecBudget(const DukglueExecBudget&) = delete;
    DukglueExecBudget& operator=(const DukglueExecBudget&) = delete;
    // Whether the budget of the scope open on this thread (or of the last
    // outermost scope, once closed) ran out.
    static bool timedOut() noexcept;
    // Why the call of the scope open on this thread (or of the last outermost
    // scope, once closed) was stopped; the first reason stays.
    static Reason reason() noexcept;
    // Stops the call of the scope open on this thread, running in heap ctx,
    // as if its budget were spent (a native function that finds its script
    // doing something without end asks this); it unwinds at its next
    // instruction. `what` says what the script did ("made 300 timers") and
    // must outlive the scope (a literal or a static). Nothing without a scope.
    static void stop(duk_context* ctx, const char* what) noexcept;
    // The `what` of the last native stop ("" when none).
    static const char* stoppedFor() noexcept;
    // Whether a scope is open on this thread and its call is being stopped
    // (native functions then refuse what the script still asks for).
    static bool stopping() noexcept;
    // Milliseconds left of the budget of the scope open on this thread (0
    // once spent or stopped; INT_MAX without a scope or a budget): a native
    // function that waits waits no longer than this. What is left of the
    // processor time, and never past the wall clock's backstop.
    static int remainingMs() noexcept;
    // Charges a wait of `nanoseconds` that a native function made on behalf
    // of the call of the scope open on this thread (a request to the
    // network) to it, as its processor time is charged: the thread's
    // processor time does not move while it waits. dukglue_sleep_ms charges
    // its sleeps itself. Nothing without a scope.
    static void chargeWait(long long nanoseconds) noexcept;
    // The budget, in milliseconds, of the call of the scope open on this
    // thread (or of the last outermost scope, once closed): a guest heap's
    // (dukglue_make_guest_heap) or the others'.
    static int budgetMs() noexcept;
    // A number for the call of the outermost scope open on this thread, new
    // for each outermost scope opened on it; 0 without a scope. Natives that
    // ration something per call (a script callback, one run) tell calls
    // apart by it.
    static unsigned long long callId() noexcept;
    // Whether the stop of this call is one the user was told of a moment ago
    // (a heap whose share is spent, calling again and again): no alert again.
    // Asked by whoever tells the user: a false answer counts as told from
    // then on (a stop nobody asks about does not).
    static bool stopAlreadyTold() noexcept;
    // For a native function about to wait (a sleep): when the call may let
    // other threads in (see DukglueYieldable; the caller being the only
    // native function of ours running in it) and one waits, lets it in and
    // returns once the caller holds the lock again: true then. The time away
    // counts neither against the budget nor against the share.
    static bool letWaitersIn() noexcept;

private:
    void* _account = nullptr;   // of the heap given, when it is one of ours
    void* _previous = nullptr;  // the call that ran in that heap before this scope
    // A guest heap's call inside another heap's call: the outer deadline,
    // put back when this scope closes.
    bool _tightened = false;
    bool _outerLimited = false;
    long long _outerDeadlineNs = 0;
    long long _outerBackstopNs = 0;
    char _outerWhy[160] = {};
};

// A load (the scripts a plug-in instance runs when it starts, or its editor
// when it opens) on the calling thread while the object lives: the calls in
// it share the load's time (dukglue_load_budget_ms) instead of their heap's
// share. Nested scopes join the outermost one.
class DukglueLoadScope {
public:
    DukglueLoadScope() noexcept;
    ~DukglueLoadScope();
    DukglueLoadScope(const DukglueLoadScope&) = delete;
    DukglueLoadScope& operator=(const DukglueLoadScope&) = delete;
};

// How much of their thread the calls of all heaps made with our memory
// functions may hold together outside loads: at most shareMs in any window of
// windowMs (defaults 6000 in 30000: one call may use its whole budget, timers
// cannot hold the thread for good, however many heaps they run in); 0 or less
// for either: no share. One share for the process; setting it starts a new
// window. What a heap's calls spent stays spent when it goes, the last heap
// of the process too: a heap made next starts where it stopped.
void dukglue_set_share(int windowMs, int shareMs) noexcept;
int dukglue_share_window_ms() noexcept;
int dukglue_share_ms() noexcept;
// What all calls of one load may take together, in milliseconds (default
// 10000); 0 or less: no limit. Process-wide.
void dukglue_set_load_budget_ms(int milliseconds) noexcept;
int dukglue_load_budget_ms() noexcept;

// Guest heaps: heaps whose code comes with a document rather than with the
// installation (a host's session, a preset someone shared). A call into one
// has a budget of its own (dukglue_guest_budget_ms, default 100 ms: short
// enough that a thread waiting for it gets its turn at once), also when it
// runs inside a call of another heap, whose deadline it never extends; and
// the calls of all guest heaps of the process together have a share of
// their own of their thread (dukglue_set_guest_share, default 3000 ms in any
// 30000 ms; 0 or less for the budget or either share value: none), apart
// from the others' share: what guests spend never starves
// the other heaps, and the reverse. Loads (DukglueLoadScope) do not change
// what a guest's call may take. A guest heap holds at most
// dukglue_guest_block_limit() blocks, and ends without finalizers
// (dukglue_destroy_heap): give it none that must run. Mark a heap right
// after making it, before anything runs in it; a heap not made with our
// memory functions cannot be a guest (false).
// Threads: the settings from any thread (process-wide atomics; the share's
// window under the share's mutex, never taken in a check); marking and
// asking a heap on the thread that uses it.
bool dukglue_make_guest_heap(duk_context* ctx) noexcept;
bool dukglue_is_guest_heap(duk_context* ctx) noexcept;
void dukglue_set_guest_budget_ms(int milliseconds) noexcept;
int dukglue_guest_budget_ms() noexcept;
void dukglue_set_guest_share(int windowMs, int shareMs) noexcept;
int dukglue_guest_share_window_ms() noexcept;
int dukglue_guest_share_ms() noexcept;

// A part of the guests' share, for the guest heaps of one owner (the state
// heaps of one plug-in instance, one after the other): the calls of the
// heaps given the part (dukglue_set_guest_part) count against it alone, so
// that an owner spending its part never stops the calls of another. The
// guests' share is divided evenly between the parts in use (those that a
// heap alive was given, and those whose heaps spent time still in the
// window): with n of them, each may hold the thread shareMs / n in any
// windowMs, and all together shareMs, however many owners there are. A part
// keeps what its heaps spent when they go, so a new heap of the same owner
// starts where the last one stopped; and when its owner goes, a part whose
// time is still in the window stays, counted, and the next part made takes
// it over (that which spent most), so an owner made anew (an instance
// closed and opened again) starts where one that went stopped. Guest heaps
// given no part count against the guests' share as a whole, as before.
// Threads: made and destroyed on any thread; the part outlives none of its
// heaps' calls (each heap holds on to it until destroyed).
class DukgluePart {
public:
    DukgluePart() noexcept;
    ~DukgluePart();
    DukgluePart(const DukgluePart&) = delete;
    DukgluePart& operator=(const DukgluePart&) = delete;
    // What one part in use may hold now, in milliseconds of any window:
    // the guests' share over the parts in use (this one counted); 0 when
    // there is no share.
    int shareMs() const noexcept;

private:
    friend bool dukglue_set_guest_part(duk_context* ctx, DukgluePart* part) noexcept;
    void* _state;
};
// Gives a guest heap (marked, nothing run in it yet) the part its calls count
// against from now on; false for a heap that is not a guest heap or a part
// that could not be made.
bool dukglue_set_guest_part(duk_context* ctx, DukgluePart* part) noexcept;

// Closing a heap whose call may still be open (on the calling thread's
// stack: a native of it set off what ends the heap; or letting this thread
// in): from now on nothing runs in it. The call open stops at its next
// instruction and unwinds, every later call is refused, and no bound native
// function of it runs again. Never waits. Destroy the heap once no call is
// open in it (dukglue_heap_in_call).
void dukglue_close_heap(duk_context* ctx) noexcept;
// Whether a call into the heap is open, on any thread (running, or letting
// other threads in).
// Threads: both on a thread that holds the lock the heap's calls let go of
// (the UI lock), so that no call of it runs meanwhile.
bool dukglue_heap_in_call(duk_context* ctx) noexcept;

// Names the script that the calling thread runs while the object lives (a
// file of a scripts folder, a callback's name), for messages that must say
// which script asked for something. The innermost name counts.
class DukglueScriptName {
public:
    explicit DukglueScriptName(std::string name);
    ~DukglueScriptName();
    DukglueScriptName(const DukglueScriptName&) = delete;
    DukglueScriptName& operator=(const DukglueScriptName&) = delete;
    // The innermost name on this thread; empty when none.
    static std::string current();

private:
    std::string _name;
    const DukglueScriptName* _outer;
};

// The clocks the budget, the shares and a load's time are measured on: the
// calling thread's processor time for what a call spent, the monotonic clock
// for the windows of the shares and the budget's backstop; unless a test
// installs clocks of its own, whose time then moves only as they say (each
// reading a step on, a script's sleep its length), so that what these
// limits stop does not depend on how busy the machine is. Install it while
// no script runs; nullptr puts the system's clocks back. Process-wide.
class DukglueBudgetClock {
public:
    virtual ~DukglueBudgetClock() = default;
    // Nanoseconds of the monotonic clock, never going back.
    virtual long long nowNs() noexcept = 0;
    // Nanoseconds of the calling thread's processor time, never going back
    // and never ahead of nowNs() (a sleep moves nowNs() only).
    virtual long long processorNs() noexcept = 0;
    // What a script's sleep of `ms` (more than 0) does instead of waiting.
    virtual void sleepMs(int ms) = 0;
};
void dukglue_set_budget_clock(DukglueBudgetClock* clock) noexcept;
// Sleeps `ms` (nothing for 0 or less) on the budget's clock: a native
// function's sleep on behalf of a script, charged to its call
// (DukglueExecBudget::chargeWait).
void dukglue_sleep_ms(int ms, int pieceMs);

// Letting other threads in while a script runs. A thread that runs scripts
// while it holds a lock other threads wait for (the toolkit's UI lock) lets
// them in between two instructions of a script, when the call was marked
// yieldable, no bound native function is running in it (natives may hold
// locks of their own), and the interpreter is in plain script code (not a
// collection, a finalizer or a coroutine). Another thread may then call into
// the same heap meanwhile; its calls end before the waiting call goes on.
// A heap being destroyed first stops such a call and waits, with the lock
// let go, until it has unwound.
struct DukglueYieldHooks {
    // Whether another thread waits for the lock the caller holds; called at
    // every check of a yieldable call, so it must be cheap.
    bool (*othersWaiting)() noexcept = nullptr;
    // Lets the threads that wait have the lock, then takes it back.
    void (*letWaitersIn)() noexcept = nullptr;
    // Lets go of the lock until done(argument) answers true (asked each time
    // the caller holds the lock again), then holds it as before.
    void (*waitWithoutLock)(bool (*done)(void*) noexcept, void* argument) noexcept = nullptr;
};
// Installs the hooks, process-wide (none by default: nothing is let in).
void dukglue_set_yield_hooks(const DukglueYieldHooks& hooks) noexcept;

// The calls into `ctx` while the object lives may let other threads in (see
// DukglueYieldHooks). Open it only where the calling code holds no lock but
// the one the hooks let go of, and nothing on its stack goes away when
// another thread runs meanwhile (a timer's tick, a notice delivered by the UI
// timer).
class DukglueYieldable {
public:
    explicit DukglueYieldable(duk_context* ctx) noexcept;
    ~DukglueYieldable();
    DukglueYieldable(const DukglueYieldable&) = delete;
    DukglueYieldable& operator=(const DukglueYieldable&) = delete;

private:
    void* _account;
};

// The limit of one built-in call, in milliseconds of the thread's processor
// time (default kDukglueBuiltInCallMs), process-wide. In heaps made by
// dukglue_create_heap, the built-ins whose one call could run for seconds
// keep to it, each ending with a RangeError that names it (scripts can
// catch it): a regular expression (exec, test, match, replace, split,
// search) that matches longer than that in one call, and a join (also
// toLocaleString and toString of arrays) or a sort without a compare
// function that runs longer; a join of more than kDukglueJoinMaxElements
// elements is refused at once. A sort with a compare function runs script
// code, where the budget and the checks reach it.
//
// Every other built-in whose one call walks what it is given (the elements
// of an array or array-like object, the characters of a text, the keys of an
// object, the source it compiles) checks the size of that walk before it
// starts, and refuses one past these bounds at once with a RangeError that
// names the bound, so that no call of any built-in holds its thread for more
// than a small part of that time, whatever its arguments:
// - elements walked (reverse, indexOf, forEach, concat, slice, a typed array
//   made from an array-like object, the argument list apply, Reflect.apply
//   and Reflect.construct unpack...): kDukgluePackedElements of an array
//   whose elements are held packed (or of a typed array or buffer),
//   kDukglueOtherElements of one with holes or of any other object (each of
//   whose elements is found by its key, at most kDukgluePrototypeLinks
//   links up its prototype chain: see below);
// - keys listed (Object.keys, getOwnPropertyNames, assign, freeze...):
//   kDukglueKeys; the same bound holds every enumeration the interpreter
//   makes itself (a for-in counts the keys of the object's whole prototype
//   chain) and the keys a Proxy's ownKeys trap answers;
// - text walked character by character (case, trim, split, URI and escape
//   functions, localeCompare, JSON.parse, Date.parse, encoders and
//   decoders...): kDukglueTextBytes bytes; a search (indexOf, includes,
//   split and replace by a text...) at most kDukglueSearchSteps steps
//   (each place of the text searched counts 4 plus the searched text's
//   bytes over 16); a split at most kDukgluePieces pieces;
// - text built by copying (repeat, and concat of strings), and typed arrays
//   and ArrayBuffers made: kDukglueResultBytes bytes;
// - source compiled (eval, Function, RegExp): kDukglueSourceBytes bytes;
// - values a JSON text makes (JSON.parse: its commas, brackets and braces
//   outside strings, and one): kDukglueParseValues.
// The length a walk checks is the length it walks: an array-like object
// whose length runs script when read (a getter, own or inherited, an object
// made a number by its valueOf, a Proxy) is refused. The encoders
// (JSON.stringify and the interpreter's own) check each array and object as
// they reach it, however deep. JSON.stringify without a replacer function
// of its own counts the values it writes and ends with the RangeError past
// the limit of one call.
//
// What one read costs is bounded with it: a lookup (a read, a write, `in`,
// instanceof) goes at most kDukgluePrototypeLinks links up a prototype chain,
// however the chain was made (the interpreter's own limit was 10,000: one
// read of a hole could cost as much as ten thousand), and a name is looked
// up through at most as many nested scopes; one that would go further ends
// with a RangeError that says so. A built-in that makes calls as it walks
// (coercing each element by its valueOf, calling back) has the budget of
// the call under way checked every few of them, and one that makes large
// blocks (a MiB or more) at each of them, so it stops there once the budget
// is spent, not when it is done.
//
// A guest heap (dukglue_make_guest_heap) has a quarter of the texts, typed
// arrays and packed arrays: kDukglueGuestResultBytes and
// kDukglueGuestPackedElements, its blocks kDukglueGuestBlockBytes (below),
// so that no step of a document's script holds a host's call for long.
constexpr int kDukglueBuiltInCallMs = 50;
constexpr unsigned kDukglueJoinMaxElements = 1u << 21;
constexpr double kDukgluePackedElements = double(1u << 19);
constexpr double kDukglueOtherElements = double(1u << 15);
constexpr double kDukglueKeys = double(1u << 15);
constexpr double kDukglueTextBytes = double(1u << 21);
constexpr double kDukglueSearchSteps = double(1u << 25);
constexpr double kDukgluePieces = double(1u << 18);
constexpr double kDukglueResultBytes = double(1u << 24);
constexpr double kDukglueSourceBytes = double(1u << 17);
constexpr double kDukglueParseValues = double(1u << 15);
constexpr double kDukglueGuestResultBytes = double(1u << 22);
constexpr double kDukglueGuestPackedElements = double(1u << 18);
constexpr int kDukgluePrototypeLinks = DUKGLUE_PROTOTYPE_LINKS;
void dukglue_set_builtin_call_ms(int milliseconds) noexcept;
int dukglue_builtin_call_ms() noexcept;

// The budget in milliseconds, process-wide (default 5000); 0 or less: none.
// A call is also stopped once it has run kDukglueBudgetBackstop times its
// budget on the wall clock, whatever its processor time.
constexpr int kDukglueBudgetBackstop = 4;
void dukglue_set_exec_budget_ms(int milliseconds) noexcept;
int dukglue_exec_budget_ms() noexcept;

// The memory cap of each heap made with our memory functions, in bytes,
// process-wide (default 128 MiB); 0: none. It applies to allocations from now
// on, in heaps that exist already too.
//
// Whatever the cap, no one block of such a heap (a text, a buffer, an
// array's elements, an object's table) is larger than kDukglueBlockBytes
// (kDukglueGuestBlockBytes in a guest heap): a text or typed array of
// kDukglueResultBytes (kDukglueGuestResultBytes) and what the interpreter
// keeps with it. Larger is refused at once (the interpreter's "alloc failed"),
// without the collections the interpreter makes before it gives up on a
// request: no step of a script, one operator or one built-in call, makes or
// copies more than that much memory. A step that made a block of a MiB or
// more has the budget checked right after it.
constexpr std::size_t kDukglueBlockBytes = (std::size_t(1) << 24) + (std::size_t(1) << 20);
constexpr std::size_t kDukglueGuestBlockBytes = (std::size_t(1) << 22) + (std::size_t(1) << 20);
// A guest heap also holds at most one block per kDukglueGuestBytesPerBlock
// bytes of the cap at once (dukglue_guest_block_limit: 131,072 at the
// default cap; every object, text and buffer is a block, an object's table
// of members another): the interpreter's own work, which no budget reaches
// inside (a collection, the heap's end), grows with them, and far faster
// than with their bytes. An allocation past the bound is refused as one
// past the memory cap is, and a heap refused twice in a row there is
// exhausted the same way (its call stopped with Reason::Native, saying it
// kept more than the bound, in blocks).
constexpr std::size_t kDukglueGuestBytesPerBlock = 1024;
void dukglue_set_heap_limit_bytes(std::size_t bytes) noexcept;
std::size_t dukglue_heap_limit_bytes() noexcept;
// The blocks a guest heap may hold at once (0: no bound, as without a cap).
std::size_t dukglue_guest_block_limit() noexcept;
// What a heap made with our memory functions holds now, in bytes (0 for any
// other heap).
std::size_t dukglue_heap_bytes(duk_context* ctx) noexcept;

// The hash the heap gave the text at `idx` (0 for a value that is no text).
// Each heap draws the key of its hash when it is made: one text hashes
// differently in two heaps, so that no script can make texts ahead that
// collide in the heap it runs in.
std::uint32_t dukglue_text_hash(duk_context* ctx, duk_idx_t idx) noexcept;

// What the interpreter worked through in the heap of `ctx` since it was
// made, in the units its cost grows with: the scans of the whole heap its
// marking fell back to (each walks every block; a collection needs none
// while the mark stack can grow), and the comparisons made to order the
// keys of enumerations (for-in, Object.keys and the like).
struct DukglueWorkDone {
    std::size_t heapScans = 0;
    std::size_t keyComparisons = 0;
};
DukglueWorkDone dukglue_heap_work(duk_context* ctx) noexcept;

// Where the calling thread is in scripts, for natives whose answer depends on
// who asks. A script call is a call from native code into a heap:
// protectedRun and protectedCall count as one, and native code that
// evaluates script text itself opens a DukglueScriptCall around it.
class DukglueScriptCall {
public:
    DukglueScriptCall() noexcept;
    ~DukglueScriptCall();
    DukglueScriptCall(const DukglueScriptCall&) = delete;
    DukglueScriptCall& operator=(const DukglueScriptCall&) = delete;
};

// How many script calls are open on this thread, one inside the other (0
// outside scripts). A native called by a script sees the depth of the call
// that runs that script; anything the script sets off that runs script code
// again is deeper.
int dukglue_script_depth() noexcept;

// The heap whose script called the native function running now on this
// thread (the innermost one); null outside bound native calls.
duk_context* dukglue_calling_heap() noexcept;
