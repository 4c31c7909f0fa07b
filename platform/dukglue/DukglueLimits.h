// What the binding layer keeps per heap and per call to hold scripts to their
// limits, and the few entry points the interpreter's build calls (through the
// configuration's macros, platform/dukglue/DuktapeConfig.h). Internal to the
// binding layer: scripts and native code use dukglue.h.
//
// The check path (an execution interrupt every few hundred instructions)
// reaches everything through the heap's memory-function data, a HeapAccount,
// never through thread-local storage: a plug-in is a shared library, where a
// thread-local read is a call.
//
// Threads: a heap is used by one thread at a time. A call that lets other
// threads in (a yield, DukglueYieldable) may have another thread run in the
// same heap meanwhile, strictly nested: that thread's calls end before the
// yielding call resumes, since it holds the lock the yielding call waits for.
#pragma once

#include "platform/dukglue/dukglue.h"

#include <cstddef>
#include <unordered_map>

namespace dukglue {
namespace detail {

// The call of the outermost budget scope open on one thread (one per thread;
// trivially destructible, so that it never pins the library).
struct CallState {
    int depth;                       // budget scopes open on the thread
    bool limited;                    // whether a deadline applies
    long long deadlineNs;            // the thread's processor time (sleeps charged) at which it is spent
    long long backstopNs;            // coarse monotonic clock: stopped then, whatever its processor time
    long long nextLookNs;            // coarse monotonic clock before which deadlineNs cannot be reached
    DukglueExecBudget::Reason stop;  // why the call is being stopped; the first reason stays
    const char* stoppedFor;          // what a native stop said
    char capWhy[160];                // why the deadline is before the budget's ("" when it is the budget's)
    bool told;                       // the user was told of this stop a moment ago
    void* stopAccount;               // the account of a stop for the share, until it is told (HeapAccount)
    long long stopBucket;            // the bucket of the share's window it was stopped in
    unsigned long long callId;
    duk_context* heap;               // the heap of the outermost scope
    long long cpuStartNs;            // the thread's processor time when it started
    long long chargedNs;             // waits charged as the script's own time (its sleeps)
    bool guest;                      // the outermost scope's heap is a guest heap
    int budgetMs;                    // the budget the call has
};

// How much processor time a built-in call has had: the coarse wall clock
// first (processor time never runs ahead of it), the thread's processor
// time only once the wall clock says the limit may be near, and then at
// most once a millisecond. So a loaded machine, which stretches the wall
// time of a call, does not stop one that is not long.
struct WorkClock {
    long long wallStartNs = 0;
    long long cpuStartNs = -1;  // unknown until the first look
    long long lastLookNs = 0;
    void start(long long wallNowNs) noexcept;
    // Whether the call has had the processor for limitNs since start().
    bool spent(long long wallNowNs, long long limitNs) noexcept;
};

// The message of the error that unwinds the stopped call of the calling
// thread: why it was stopped (valid until the thread's next stop).
const char* stopText() noexcept;

// A part of the guests' share (DukgluePart), in DukglueLimits.cpp.
struct GuestPart;

// What one heap made with our memory functions keeps (its memory-function
// data).
struct HeapAccount {
    duk_context* heap = nullptr;  // once made

    // Memory: bytes, and blocks (each object, text and buffer is one at
    // least, its table another).
    std::size_t used = 0;
    std::size_t blocks = 0;
    bool lastRefused = false;  // the allocation before was refused
    bool exhausted = false;    // refused twice in a row: no script runs here again
    bool collectionsHeld = false;  // a refusal no collection could help holds them (DukglueLimits.cpp)

    // The bucket of the share's window in which the user was last told that
    // this heap's call was stopped for the share (marked when told:
    // DukglueExecBudget::stopAlreadyTold).
    long long lastStopBucket = -1;

    // The call running in the heap (the state of the thread that runs it),
    // null outside calls.
    CallState* running = nullptr;

    // Pacing of the checks: instructions until the next, and the coarse time
    // of the last.
    int interval = 0;
    long long lastCheckNs = 0;
    // The built-in call that ran a regular expression since the last check
    // (its activation), and since when.
    const void* regexActivation = nullptr;
    WorkClock regexClock;
    int regexCountdown = 0;
    // Calls made since the last check, with no instruction in between.
    int callsUnchecked = 0;

    // Letting other threads in.
    int yieldable = 0;         // DukglueYieldable scopes open on the heap
    int yieldBase = 0;         // nativeDepth when the outermost of them opened
    int nativeDepth = 0;       // bound native functions running in the heap
    int suspended = 0;         // calls of the heap waiting for their thread's lock again
    long long yieldNotBeforeNs = 0;
    bool closing = false;      // being destroyed: calls refused, running ones stopped

    // A guest heap (dukglue_make_guest_heap): its own budget and share,
    // and a bound on its blocks (dukglue_guest_block_limit).
    bool guest = false;
    // The part of the guests' share its calls count against (DukgluePart;
    // null: the guests' share as a whole). Under the share's mutex.
    GuestPart* part = nullptr;

    // The encoder running in the heap (JSON.stringify and the like): its
    // activation, and its name (DukglueLimits.cpp).
    const void* encoderActivation = nullptr;
    const char* encoderName = nullptr;
    bool encoderWritesTextObjects = false;  // JSON.stringify: a String object is written as its text

    // The built-ins whose walks are checked before they start: by function
    // object, the native function each had and what is checked
    // (DukglueLimits.cpp).
    struct GuardedBuiltIn {
        duk_c_function original;
        unsigned checks;
        const char* name;
    };
    std::unordered_map<const void*, GuardedBuiltIn> guarded;

    // The binding's own state of the heap (DukglueRuntime.cpp), for a heap
    // dropped whole at its end, whose finalizers do not run.
    void* bindingState = nullptr;
};

// The memory functions of our heaps.
void* countedAlloc(void* udata, duk_size_t size);
void* countedRealloc(void* udata, void* ptr, duk_size_t size);
void countedFree(void* udata, void* ptr);

// The account of a heap made with our memory functions, else null.
HeapAccount* accountOf(duk_context* ctx) noexcept;

// A new account (null when there is no memory), and the end of one (its heap
// destroyed).
HeapAccount* newAccount() noexcept;
void deleteAccount(HeapAccount* account) noexcept;

// Before a heap made with our functions is destroyed: its calls are refused
// from now on, and a call of it that let another thread in is stopped and
// waited for (the lock let go meanwhile, so that it can unwind).
void closeAccount(HeapAccount& account) noexcept;

// Replaces the built-ins whose one call could run for seconds (join,
// toLocaleString and sort of arrays) by ones that keep to the limit of one
// built-in call, and has every built-in that walks what it is given check
// the size of the walk first (dukglue.h). Done once per heap, at its
// creation.
void installBuiltInLimits(duk_context* ctx);

// ---- From the interpreter -------------------------------------------------

enum class InterruptAction { Go, Stop, Yield };

// At the interpreter's execution interrupt of a heap (`account` null for a
// heap that is not ours): whether the call goes on, is stopped, or should
// let other threads in (yield, then go on). `interval` receives the number
// of instructions until the next interrupt.
InterruptAction atInterrupt(HeapAccount* account, int& interval) noexcept;

// After atInterrupt answered Yield: lets the waiting threads have the lock
// and takes it back; true when the call must stop now (its heap is being
// destroyed).
bool yieldNow(HeapAccount& account) noexcept;

// At each native stack check of the interpreter (every call, every step of a
// regular expression's backtracking, every nesting of the compiler and of
// JSON): Stop when the call under way has just been stopped there (its
// deadline has come, or its heap is closing: native code that makes calls,
// a built-in coercing or calling back for each element it walks, is stopped
// at its next call, not once it is done); Throw when the built-in call that
// runs a regular expression has run past the limit of one built-in call;
// Soon when the next instruction should check (a call under a budget
// starts: whatever it does in native code, the budget is checked as soon as
// it is done; or a long native stretch of a regular expression), else None.
enum class NativeCheck { None, Soon, Throw, Stop };
NativeCheck atNativeCheck(HeapAccount* account, const void* activation) noexcept;

// A regular expression starts matching inside the built-in call whose
// activation this is.
void regexBegins(HeapAccount* account, const void* activation) noexcept;

// The limit of one built-in call, in milliseconds of processor time.
int builtInCallLimitMs() noexcept;

// Before the interpreter unpacks the argument list of apply, Reflect.apply
// or Reflect.construct (an object at `idx`): its elements are checked as a
// walk's (throws past the bounds, or for a length that runs script).
void checkArgumentList(duk_context* ctx, duk_idx_t idx);

// Before the interpreter reads the keys a Proxy's ownKeys trap answered (the
// value at `idx`): checked as a walk, and as keys listed (throws past the
// bounds, or for a length that runs script).
void checkProxyKeys(duk_context* ctx, duk_idx_t idx);

// Before an enumeration lists `keys` keys (for-in: the object's and its
// prototype chain's): throws past the bound of keys listed.
void checkEnumeration(duk_context* ctx, double keys);

// At a native check in the activation of the encoder running in the heap:
// the array or object it enters is checked as walks are (throws past the
// bounds).
void checkEncoderEntry(duk_context* ctx, const HeapAccount& account);

}  // namespace detail
}  // namespace dukglue
