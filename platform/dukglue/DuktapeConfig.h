// Configuration of the script interpreter as this code base builds it.
//
// It starts from the distribution's generated duk_config.h and changes only
// how errors travel:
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
//   the interpreter made under an execution budget (dukglue_exec_budget in
//   dukglue.h) is stopped with a RangeError once it has run longer than the
//   budget, so an endless loop in a script cannot hang its thread; the
//   check comes every few instructions while a budget runs (see
//   dukglue_exec_interrupt_interval), so a loop of long built-in calls is
//   stopped too.
//
// Every file that includes the interpreter's header must include this first;
// platform/dukglue/Duktape.h does so.
#ifndef PLUMROSE_DUKTAPE_CONFIG_H
#define PLUMROSE_DUKTAPE_CONFIG_H

#if !defined(__cplusplus)
#error "The script interpreter is built as C++ (C++ exceptions); include it from C++ only"
#endif

#include <duk_config.h>

#include <exception>
#include <stdexcept>

#undef DUK_USE_CPP_EXCEPTIONS
#define DUK_USE_CPP_EXCEPTIONS

// Logs the message and throws; never returns. Defined next to the
// interpreter (platform/dukglue/Duktape.cpp).
[[noreturn]] void dukglue_fatal_handler(void* udata, const char* message);

#undef DUK_USE_FATAL_HANDLER
#define DUK_USE_FATAL_HANDLER(udata, msg) dukglue_fatal_handler((udata), (msg))

// Non-zero once the calling thread's current execution budget is spent; the
// interpreter then unwinds every catch point of the call with a RangeError.
// Defined next to the binding runtime (platform/dukglue/DukglueRuntime.cpp).
int dukglue_exec_timeout_check(void* udata) noexcept;

// Brings the execution interrupt of the heap's running thread forward to its
// next instruction, so that a stopped call unwinds at once. Defined next to
// the interpreter (platform/dukglue/Duktape.cpp).
struct duk_hthread;
void dukglue_interrupt_soon(struct duk_hthread* ctx) noexcept;

// How many instructions run until the next execution interrupt. The
// interpreter's own interval (a quarter million) is far too coarse once a
// single instruction can be a long built-in call (an indexOf over a
// megabyte, a join of a hundred thousand elements): a loop of them would
// outrun the budget by minutes. While a budget runs the interval is a few
// instructions; the check itself reads a coarse clock, so it stays cheap.
// Defined next to the binding runtime.
int dukglue_exec_interrupt_interval() noexcept;

#undef DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_INTERRUPT_COUNTER
// Expanded in the interpreter's interrupt handler only, where `ctr` is the
// interval it is about to set (the build fails should that ever change): a
// call that goes on gets our interval in place of the interpreter's.
#undef DUK_USE_EXEC_TIMEOUT_CHECK
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) \
    (dukglue_exec_timeout_check(udata) ? 1 : ((ctr = dukglue_exec_interrupt_interval()), 0))

#endif
