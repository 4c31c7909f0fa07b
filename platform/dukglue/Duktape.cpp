// Builds the script interpreter from the amalgamated source that the
// distribution installs (duktape-dev, /usr/share/duktape), compiled as C++
// with this code base's configuration (DuktapeConfig.h: C++ exceptions, a
// fatal-error handler that never aborts). The distribution's shared library
// is never linked.
//
// The configuration is included first, as the source itself would include it
// (DUK_COMPILING_DUKTAPE selects the parts meant for building the
// interpreter); its guard then stops the source's own #include "duk_config.h"
// from reading the unmodified file again.
#define DUK_COMPILING_DUKTAPE
#include "platform/dukglue/DuktapeConfig.h"

#include <duktape.c>

#include "platform/dukglue/DukglueErrors.h"

#include <cstdio>
#include <cstdlib>
#include <syslog.h>

// The interpreter calls this when an error has no catcher left (an error
// raised outside every protected call) or its state is broken. Returning is
// not allowed, and the default would abort the host. Instead the message is
// logged and the interpreter's own fatal exception is thrown: every protected
// call of the interpreter rethrows that type rather than turning it into a
// script error, so it reaches the native caller that entered the interpreter,
// which must treat the heap as unusable (dukglue_mark_heap_failed).
void dukglue_fatal_handler(void* /*udata*/, const char* message) {
    const char* text = message ? message : "unknown";
    if (!std::getenv("CORVANE_TEST_QUIET")) {
        std::fprintf(stderr, "Script interpreter fatal error: %s\n", text);
        std::fflush(stderr);
    }
    syslog(LOG_ERR, "Script interpreter fatal error: %s", text);
    throw duk_fatal_exception(text);
}

// Makes the thread running in the heap reach its next execution interrupt
// (where the budget is checked) at its next instruction instead of up to a
// quarter million instructions later, as the interpreter's own debugger
// does. Only counters change, so it is safe from inside an allocation.
void dukglue_interrupt_soon(duk_context* ctx) noexcept {
#if defined(DUK_USE_INTERRUPT_COUNTER)
    if (!ctx || !ctx->heap) return;
    duk_hthread* thr = ctx->heap->curr_thread ? ctx->heap->curr_thread : ctx;
    thr->interrupt_init -= thr->interrupt_counter;
    thr->interrupt_counter = 0;
#else
    (void)ctx;
#endif
}

namespace dukglue {
namespace detail {

// Classifies the exception being handled; called from inside a catch block.
// The interpreter's own exception types are only known in this translation
// unit, so the binding templates ask here before they decide whether an
// exception is theirs to convert (a native failure) or must go on unchanged.
ExceptionKind currentExceptionKind() noexcept {
    try {
        throw;
    } catch (const duk_internal_exception&) {
        return ExceptionKind::Interpreter;
    } catch (const duk_fatal_exception&) {
        return ExceptionKind::Fatal;
    } catch (...) {
        return ExceptionKind::Native;
    }
}

bool isFatalError(const std::exception& e) noexcept {
    return dynamic_cast<const duk_fatal_exception*>(&e) != nullptr;
}

}  // namespace detail
}  // namespace dukglue
