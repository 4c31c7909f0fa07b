// Configuration of the script interpreter as this code base builds it.
//
// It starts from the distribution's generated duk_config.h and changes the
// options below; what no option reaches is edited in the build's copy of the
// interpreter's source (the last items):
// - DUK_USE_CPP_EXCEPTIONS: the interpreter is compiled as C++ and throws a
//   C++ exception where it would otherwise longjmp, so that a script error
//   raised while a native binding has C++ objects on its stack unwinds them
//   (destructors run, nothing leaks). Foreign exceptions never travel through
//   the interpreter: the binding layer catches them at its boundary.
// - DUK_USE_FATAL_HANDLER: the default fatal-error handler (used by heaps
//   created without a handler of their own) logs the message and throws the
//   interpreter's fatal exception instead of calling abort(), so a fault can
//   never take the host process down.
//
// - DUK_USE_INTERRUPT_COUNTER and DUK_USE_EXEC_TIMEOUT_CHECK: every call into
//   the interpreter made under an execution budget (DukglueExecBudget in
//   dukglue.h) is stopped with a RangeError once it has run longer than the
//   budget, so an endless loop in a script cannot hang its thread. The
//   check paces itself (platform/dukglue/DukglueLimits.cpp): every thousand
//   instructions or so in plain code, every few while the clock moves
//   between two checks, and right after every call and every instruction
//   that made a large block of memory, so a loop of long built-in calls or
//   of large texts is stopped too. The same check lets other threads in
//   when the call may (DukglueYieldable), and then has the interpreter
//   restart its instruction loop.
// - DUK_USE_NATIVE_STACK_CHECK: the interpreter asks it at every call, at
//   every step of a regular expression's backtracking and at every nesting
//   of the compiler and of JSON. We never report the native stack there;
//   we have the first instruction after a call check the budget, and end
//   a regular expression that has matched longer than one built-in call
//   may (dukglue_builtin_call_ms) with a RangeError naming the limit.
// - DUK_USE_REGEXP_EXECUTOR_RECLIMIT keeps the distribution's value, and
//   tells us, as the interpreter sets up a match, that a regular expression
//   starts matching.
// Every edit of the source, and the release of the interpreter they were
// made for (configure stops on another), stands in one list:
// platform/dukglue/DuktapeEdits.cmake. They point the interpreter at these:
// - DUKGLUE_PROTOTYPE_LINKS: how many links of a prototype chain one lookup
//   (a read, a write, `in`, instanceof) goes up, and how many nested scopes
//   a name is looked up through. The distribution lets a lookup go 10,000
//   links, so one read of a hole through a long chain, inside a built-in
//   that walks thousands of them in native code, cost as much as ten
//   thousand reads, where nothing checks the time. A lookup that would go
//   further ends with a RangeError, DUKGLUE_PROTOTYPE_LINKS_TEXT.
// - DUKGLUE_ARGUMENT_LIST_CHECK: where the interpreter unpacks the argument
//   list of apply, Reflect.apply or Reflect.construct (a walk of as many
//   elements as the list says, in its own call handling, where no built-in
//   of ours is called), the list is checked as any walk is.
// - The interpreter's own work, which no budget reaches (nothing checks the
//   time inside it), grows with what the heap holds, not with its square:
//   - every collection marks past its recursion limit with a stack of ours
//     (dukglue_mark_later, dukglue_mark_drain), so it is linear in the
//     heap, where a rescan of the whole heap per 256 levels made it
//     quadratic in the depth of a list or a chain;
//   - strings are hashed over every byte with a key drawn per heap
//     (dukglue_heap_key, dukglue_hash_string), so no script can make
//     strings that share one chain of the string table or of an object's
//     table;
//   - an enumeration checks how many keys it would list before it lists any,
//     as a built-in's walk is checked (DUKGLUE_ENUMERATION_CHECK,
//     DUKGLUE_PROXY_KEYS_CHECK), and the keys it orders are merge sorted
//     (dukglue_sort_keys);
//   - a heap whose objects have no finalizer that must run (a guest heap) is
//     dropped whole at its end: its blocks are freed without collecting it
//     first (DukglueHeapExtra::dropWhole).
//   The scans of the whole heap a collection falls back to and the
//   comparisons that order keys are counted (DukglueHeapExtra::heapScans,
//   keyComparisons; dukglue_heap_work), so that tests can see this work
//   itself rather than time it.
//   What bounds the heap itself (its bytes, and in a guest heap its blocks)
//   is the binding's (platform/dukglue/DukglueLimits.cpp).
// - An array read by a number that is no index converts nothing out of
//   range (a conversion out of range is undefined).
// Those macros are expanded inside the interpreter's functions, where they
// name that function's own variables (`thr`, `ctr`, `retval`): the build
// fails should one of those ever change.
//
// Every file that includes the interpreter's header must include this first;
// platform/dukglue/Duktape.h does so.
#ifndef PLUMROSE_DUKTAPE_CONFIG_H
#define PLUMROSE_DUKTAPE_CONFIG_H

#if !defined(__cplusplus)
#error "The script interpreter is built as C++ (C++ exceptions); include it from C++ only"
#endif

#include <duk_config.h>

#include <cstdint>
#include <exception>
#include <stdexcept>

#undef DUK_USE_CPP_EXCEPTIONS
#define DUK_USE_CPP_EXCEPTIONS

// An error that native code raises (the interpreter's own, the binding's,
// the limits') names no place in the sources: it is blamed on the script
// that was running, its file and line, which is what the person reading it
// can act on, and no message shows a path of the machine the plug-in was
// built on.
#undef DUK_FILE_MACRO
#define DUK_FILE_MACRO (static_cast<const char*>(nullptr))

// Logs the message and throws; never returns. Defined next to the
// interpreter (platform/dukglue/Duktape.cpp).
[[noreturn]] void dukglue_fatal_handler(void* udata, const char* message);

#undef DUK_USE_FATAL_HANDLER
#define DUK_USE_FATAL_HANDLER(udata, msg) dukglue_fatal_handler((udata), (msg))

// Brings the execution interrupt of the heap's running thread forward to its
// next instruction, so that a stopped call unwinds at once. Defined next to
// the interpreter (platform/dukglue/Duktape.cpp).
struct duk_hthread;
void dukglue_interrupt_soon(struct duk_hthread* ctx) noexcept;

// Keeps the heap from collecting its garbage until called again with false
// (calls pair up). Only counters change, so it is safe from inside an
// allocation. Defined next to the interpreter.
void dukglue_hold_collections(struct duk_hthread* ctx, bool hold) noexcept;

// The execution interrupt: non-zero to stop the call (the interpreter then
// unwinds every catch point with a RangeError); otherwise sets the
// instructions until the next interrupt, and, after letting other threads
// in, the interpreter's restart. Defined next to the interpreter.
int dukglue_exec_interrupt(struct duk_hthread* thr, duk_int_t* ctr, duk_small_uint_t* retval,
                           duk_small_uint_t restart) noexcept;

// The native stack check: never reports the stack (answers 0); throws the
// RangeError of a regular expression past its limit. Defined next to the
// interpreter.
int dukglue_native_check(struct duk_hthread* thr);

// A regular expression starts matching. Defined next to the interpreter.
void dukglue_regexp_begins(struct duk_hthread* thr) noexcept;

// What a value holds for the walks of built-ins, read without running any
// script code (no getter, no coercion). Defined next to the interpreter; it
// needs a free slot of the value stack (it throws as a push would).
struct DukglueExtent {
    duk_size_t stringBytes = 0;    // a string's bytes (a String object's string)
    double length = -1;            // the elements a walk over it visits (-1: unknown)
    bool lengthRunsCode = false;   // an object whose length runs script when read (a getter, a Proxy, an object)
    bool cheapElements = false;    // elements read without making keys (a packed array, a buffer)
    duk_size_t ownProperties = 0;  // the keys an enumeration of its own properties makes, at most
    bool arrayBuffer = false;      // an ArrayBuffer (a typed array made of one views it, copies nothing)
};
bool dukglue_extent(struct duk_hthread* ctx, duk_int_t idx, DukglueExtent& extent);
// Replaces the native function of the built-in function object at `idx`;
// the function it had, or null when it has none that may be replaced.
typedef duk_small_int_t (*dukglue_native_function)(struct duk_hthread*);
dukglue_native_function dukglue_swap_native(struct duk_hthread* ctx, duk_int_t idx,
                                            dukglue_native_function replacement) noexcept;
// Whether the value at `idx` is an array to the standard's IsArray (a Proxy
// of one is). Defined next to the interpreter.
bool dukglue_is_array(struct duk_hthread* ctx, duk_int_t idx) noexcept;
// Pops the value at the top and defines it as element `index` of the object
// at `objectIdx` (writable, enumerable, configurable), setting no setter off.
void dukglue_define_index(struct duk_hthread* ctx, duk_int_t objectIdx, duk_uint32_t index);
// Makes the `this` of the running native call a text when it is an object,
// as a built-in of texts makes it first (it may run script code and throw).
void dukglue_this_to_string(struct duk_hthread* ctx);
// The function object of the running native call.
const void* dukglue_running_function(struct duk_hthread* ctx) noexcept;
// The activation of the running call (native or not).
const void* dukglue_running_activation(struct duk_hthread* ctx) noexcept;

// Before the argument list at `idx` is unpacked: throws past the bounds of
// a walk. Defined next to the interpreter.
void dukglue_argument_list_check(struct duk_hthread* thr, duk_int_t idx);
#define DUKGLUE_ARGUMENT_LIST_CHECK(thr, idx) dukglue_argument_list_check((thr), (idx))

// Before an enumeration lists the keys of `target` (and of its prototype
// chain, unless `flags` asks for its own only): throws past the bound of
// the keys one call lists. Defined next to the interpreter.
void dukglue_enumeration_check(struct duk_hthread* thr, struct duk_hobject* target, duk_uint_t flags);
#define DUKGLUE_ENUMERATION_CHECK(thr, target, flags) dukglue_enumeration_check((thr), (target), (flags))
// Before the keys a Proxy's ownKeys trap answered (the value at `idx`) are
// read: throws past the same bound, or for a length that runs script.
void dukglue_proxy_keys_check(struct duk_hthread* thr, duk_int_t idx);
#define DUKGLUE_PROXY_KEYS_CHECK(thr, idx) dukglue_proxy_keys_check((thr), (idx))

#define DUKGLUE_PROTOTYPE_LINKS 64
#define DUKGLUE_STRINGIFY_(x) #x
#define DUKGLUE_STRINGIFY(x) DUKGLUE_STRINGIFY_(x)
#define DUKGLUE_PROTOTYPE_LINKS_TEXT \
    "a lookup went past " DUKGLUE_STRINGIFY(DUKGLUE_PROTOTYPE_LINKS) " links of a prototype chain or nested scopes"

// What we keep in each heap (a field of the interpreter's heap, zeroed with
// it). Its functions are defined next to the interpreter.
struct duk_heap;
struct duk_heaphdr;
struct duk_hobject;
struct DukglueHeapExtra {
    // Objects whose children the marking has still to mark, past its
    // recursion limit; allocated outside the heap (it never holds more than
    // the heap's objects), freed with the heap.
    void** markStack;
    duk_size_t markTop;
    duk_size_t markCapacity;
    // The key of the heap's string hash.
    std::uint64_t hashKey[2];
    // The heap ends without collections or finalizers: its blocks are freed.
    bool dropWhole;
    // Work the interpreter did in this heap, counted (dukglue_heap_work):
    // the scans of the whole heap its marking fell back to, and the
    // comparisons made to order enumerations' keys (ours and its own).
    duk_size_t heapScans;
    duk_size_t keyComparisons;
};
// Keeps `h` (reachable, its children not marked yet) for the outermost
// marking call; 0 when the stack could not grow (the interpreter then falls
// back to rescanning the heap).
int dukglue_mark_later(struct duk_heap* heap, struct duk_heaphdr* h) noexcept;
// Marks the children of what was kept, and theirs, until none is left.
void dukglue_mark_drain(struct duk_heap* heap) noexcept;
// Draws the key of a new heap's string hash.
void dukglue_heap_key(struct duk_heap* heap) noexcept;
// The hash of a string: SipHash-1-3 of every byte under the heap's key.
duk_uint32_t dukglue_hash_string(struct duk_heap* heap, const duk_uint8_t* bytes, duk_size_t length) noexcept;
// Orders entries [start, end) of an enumeration's keys as the interpreter
// does (array indices ascending, then other strings, then symbols, each in
// the order met), with a stable merge sort.
void dukglue_sort_keys(struct duk_hthread* thr, struct duk_hobject* keys, duk_int_fast32_t start,
                       duk_int_fast32_t end) noexcept;
// Frees what we keep in a heap, as the heap goes.
void dukglue_heap_release(struct duk_heap* heap) noexcept;
// The heap, once destroyed, ends without collections or finalizers: its
// blocks are freed, nothing else runs (for a heap none of whose objects
// has a finalizer that must run).
void dukglue_drop_at_end(struct duk_hthread* ctx) noexcept;
// The message of the error that unwinds a stopped call: why the call of the
// calling thread was stopped.
const char* dukglue_stop_text() noexcept;

// The sparse variant of the interpreter's string hash is the one whose body
// the build replaces by ours (DuktapeEdits.cmake, hash-every-byte).
#undef DUK_USE_STRHASH_DENSE

#undef DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_INTERRUPT_COUNTER
// Expanded in the interpreter's interrupt handler only.
#undef DUK_USE_EXEC_TIMEOUT_CHECK
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) dukglue_exec_interrupt(thr, &ctr, &retval, DUK__INT_RESTART)

// Expanded in the interpreter's native stack check only.
#undef DUK_USE_NATIVE_STACK_CHECK
#define DUK_USE_NATIVE_STACK_CHECK() dukglue_native_check(thr)

// Expanded where the interpreter sets up a match only; the value is the
// distribution's.
enum : int { kDukglueRegexpRecursionLimit = DUK_USE_REGEXP_EXECUTOR_RECLIMIT };
#undef DUK_USE_REGEXP_EXECUTOR_RECLIMIT
#define DUK_USE_REGEXP_EXECUTOR_RECLIMIT (dukglue_regexp_begins(thr), kDukglueRegexpRecursionLimit)

#endif
