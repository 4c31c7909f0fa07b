// Builds the script interpreter from the amalgamated source that the
// distribution installs (duktape-dev, /usr/share/duktape), compiled as C++
// with this code base's configuration (DuktapeConfig.h: C++ exceptions, a
// fatal-error handler that never aborts, how far a lookup climbs a prototype
// chain, a check of the argument lists apply unpacks). The distribution's
// shared library is never linked.
//
// The configuration is included first, as the source itself would include it
// (DUK_COMPILING_DUKTAPE selects the parts meant for building the
// interpreter); its guard then stops the source's own #include "duk_config.h"
// from reading the unmodified file again. The source is the build's copy
// (DUKGLUE_DUKTAPE_SOURCE, platform/CMakeLists.txt), whose limit of a
// lookup and check of argument lists are DuktapeConfig.h's.
#define DUK_COMPILING_DUKTAPE
#include "platform/dukglue/DuktapeConfig.h"

#include DUKGLUE_DUKTAPE_SOURCE

static_assert(DUK_HOBJECT_PROTOTYPE_CHAIN_SANITY == DUKGLUE_PROTOTYPE_LINKS,
              "the interpreter's source is not the build's copy with our limit of a lookup");

#include "platform/dukglue/DukglueErrors.h"
#include "platform/dukglue/DukglueLimits.h"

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

void dukglue_hold_collections(duk_context* ctx, bool hold) noexcept {
    if (!ctx || !ctx->heap) return;
    if (hold)
        ++ctx->heap->ms_prevent_count;
    else if (ctx->heap->ms_prevent_count > 0)
        --ctx->heap->ms_prevent_count;
}

namespace {

using dukglue::detail::HeapAccount;

// The account of the heap of `thr` when it is one of ours.
HeapAccount* accountOfThread(duk_hthread* thr) noexcept {
    return thr->heap->alloc_func == &dukglue::detail::countedAlloc ? static_cast<HeapAccount*>(thr->heap->heap_udata)
                                                                   : nullptr;
}

// Whether the interpreter runs plain script code of the heap's own context:
// not a collection, not a finalizer, not a coroutine (which another thread's
// call into the heap could not enter). Only then may another thread call
// into the heap while the running call waits.
bool mayLetOthersIn(duk_hthread* thr, const HeapAccount& account) noexcept {
    const duk_heap* heap = thr->heap;
    return thr == account.heap && heap->curr_thread == thr && heap->ms_running == 0 && heap->ms_prevent_count == 0 &&
           heap->pf_prevent_count == 0;
}

}  // namespace

int dukglue_exec_interrupt(duk_hthread* thr, duk_int_t* ctr, duk_small_uint_t* retval,
                           duk_small_uint_t restart) noexcept {
    using dukglue::detail::InterruptAction;
    HeapAccount* account = accountOfThread(thr);
    int interval = 1;
    const InterruptAction action = dukglue::detail::atInterrupt(account, interval);
    if (action == InterruptAction::Stop) return 1;
    if (action == InterruptAction::Yield && mayLetOthersIn(thr, *account)) {
        // Another thread may run in this heap meanwhile: its interrupts must
        // be checked as ours are (the interpreter skips an interrupt inside
        // another), and what this loop keeps of the heap is read again.
        DUK_HEAP_CLEAR_INTERRUPT_RUNNING(thr->heap);
        const bool stop = dukglue::detail::yieldNow(*account);
        DUK_HEAP_SET_INTERRUPT_RUNNING(thr->heap);
        if (stop) return 1;
        *retval = restart;
    }
    *ctr = interval > 0 ? interval : 1;
    return 0;
}

int dukglue_native_check(duk_hthread* thr) {
    using dukglue::detail::NativeCheck;
    HeapAccount* account = accountOfThread(thr);
    if (account && account->encoderActivation && account->encoderActivation == thr->callstack_curr)
        dukglue::detail::checkEncoderEntry(thr, *account);
    switch (dukglue::detail::atNativeCheck(account, thr->callstack_curr)) {
        case NativeCheck::None:
            break;
        case NativeCheck::Soon:
            dukglue_interrupt_soon(thr);
            break;
        case NativeCheck::Throw:
            duk_error_raw(thr, DUK_ERR_RANGE_ERROR, nullptr, 0, "regular expression ran longer than one call may (%d ms)",
                          dukglue::detail::builtInCallLimitMs());
            break;
        case NativeCheck::Stop:
            // Unwinds the native code under way; the call's next instruction
            // (a catcher's included) stops it as its interrupt would have.
            dukglue_interrupt_soon(thr);
            duk_error_raw(thr, DUK_ERR_RANGE_ERROR, nullptr, 0, "execution timeout");
            break;
    }
    return 0;
}

void dukglue_regexp_begins(duk_hthread* thr) noexcept {
    dukglue::detail::regexBegins(accountOfThread(thr), thr->callstack_curr);
}

duk_c_function dukglue_swap_native(duk_context* ctx, duk_idx_t idx, duk_c_function replacement) noexcept {
    duk_hobject* h = duk_get_hobject(ctx, idx);
    // The calls the interpreter carries out itself (call, apply and their
    // Reflect forms) never reach their native function.
    if (!h || !DUK_HOBJECT_IS_NATFUNC(h)) return nullptr;
    duk_hnatfunc* f = reinterpret_cast<duk_hnatfunc*>(h);
    // eval's call is only marked (direct or not) and then made as any other,
    // in the same activation: it may have its native function replaced.
    if (DUK_HOBJECT_HAS_SPECIAL_CALL(h) && f->magic != 15) return nullptr;
    const duk_c_function original = f->func;
    f->func = replacement;
    return original;
}

void dukglue_this_to_string(duk_context* ctx) {
    duk_tval* self = ctx->valstack_bottom - 1;
    if (!DUK_TVAL_IS_OBJECT(self)) return;
    duk_push_this_coercible_to_string(ctx);
    // The running call's own `this`, as the built-in would make it first.
    DUK_TVAL_SET_TVAL_UPDREF(ctx, self, duk_get_tval(ctx, -1));
    duk_pop(ctx);
}

void dukglue_argument_list_check(duk_hthread* thr, duk_idx_t idx) {
    duk_tval* tv = duk_get_tval(thr, idx);
    if (tv && DUK_TVAL_IS_OBJECT(tv) && accountOfThread(thr)) dukglue::detail::checkArgumentList(thr, idx);
}

bool dukglue_is_array(duk_context* ctx, duk_idx_t idx) noexcept {
    duk_tval* tv = duk_get_tval(ctx, idx);
    return tv && duk_js_isarray(tv);
}

void dukglue_define_index(duk_context* ctx, duk_idx_t objectIdx, duk_uint32_t index) {
    duk_xdef_prop_index_wec(ctx, objectIdx, index);
}

const void* dukglue_running_activation(duk_context* ctx) noexcept { return ctx ? ctx->callstack_curr : nullptr; }

const void* dukglue_running_function(duk_context* ctx) noexcept {
    const duk_activation* act = ctx ? ctx->callstack_curr : nullptr;
    return act ? static_cast<const void*>(act->func) : nullptr;
}

bool dukglue_extent(duk_context* ctx, duk_idx_t idx, DukglueExtent& extent) {
    extent = DukglueExtent();
    duk_tval* tv = duk_get_tval(ctx, idx);
    if (!tv) return false;
    if (DUK_TVAL_IS_STRING(tv)) {
        duk_hstring* h = DUK_TVAL_GET_STRING(tv);
        extent.stringBytes = DUK_HSTRING_GET_BYTELEN(h);
        extent.length = static_cast<double>(DUK_HSTRING_GET_CHARLEN(h));
        extent.ownProperties = DUK_HSTRING_GET_CHARLEN(h);
        return true;
    }
    if (DUK_TVAL_IS_BUFFER(tv)) {
        const duk_size_t bytes = DUK_HBUFFER_GET_SIZE(DUK_TVAL_GET_BUFFER(tv));
        extent.length = static_cast<double>(bytes);
        extent.ownProperties = bytes;
        extent.cheapElements = true;
        return true;
    }
    if (!DUK_TVAL_IS_OBJECT(tv)) return false;
    duk_hobject* h = DUK_TVAL_GET_OBJECT(tv);
    extent.ownProperties = static_cast<duk_size_t>(DUK_HOBJECT_GET_ENEXT(h)) + DUK_HOBJECT_GET_ASIZE(h);
    if (DUK_HOBJECT_IS_PROXY(h)) {
        extent.lengthRunsCode = true;  // its traps are script code
        return true;
    }
    if (DUK_HOBJECT_IS_ARRAY(h)) {
        const duk_uint32_t length = reinterpret_cast<duk_harray*>(h)->length;
        extent.length = static_cast<double>(length);
        extent.cheapElements = DUK_HOBJECT_HAS_ARRAY_PART(h) && length <= DUK_HOBJECT_GET_ASIZE(h);
        return true;
    }
#if defined(DUK_USE_BUFFEROBJECT_SUPPORT)
    if (DUK_HOBJECT_IS_BUFOBJ(h)) {
        const duk_hbufobj* b = reinterpret_cast<duk_hbufobj*>(h);
        extent.length = static_cast<double>(b->length >> b->shift);
        extent.ownProperties += b->length >> b->shift;
        extent.cheapElements = true;
        extent.arrayBuffer = DUK_HOBJECT_GET_CLASS_NUMBER(h) == DUK_HOBJECT_CLASS_ARRAYBUFFER;
        return true;
    }
#endif
    if (DUK_HOBJECT_GET_CLASS_NUMBER(h) == DUK_HOBJECT_CLASS_STRING) {
        if (duk_hstring* s = duk_hobject_get_internal_value_string(ctx->heap, h)) {
            extent.stringBytes = DUK_HSTRING_GET_BYTELEN(s);
            extent.length = static_cast<double>(DUK_HSTRING_GET_CHARLEN(s));
            extent.ownProperties += DUK_HSTRING_GET_CHARLEN(s);
        }
        return true;
    }
    // Any other object: its "length" as a walk would read it, found along
    // the prototype chain as the interpreter finds it but without running
    // anything. A getter, a Proxy met before it, or an object (made a number
    // by its valueOf) would run script at every read, which may answer
    // another length each time: such a length is not known ahead. No further
    // up the chain than a lookup goes: past that, the walk's own read of its
    // length fails.
    duk_uint_t links = 0;
    for (duk_hobject* o = h; o && links <= DUK_HOBJECT_PROTOTYPE_CHAIN_SANITY;
         o = DUK_HOBJECT_GET_PROTOTYPE(ctx->heap, o), ++links) {
        if (DUK_HOBJECT_IS_PROXY(o)) {
            extent.lengthRunsCode = true;
            return true;
        }
        duk_propdesc desc;
        if (!duk_hobject_get_own_propdesc(ctx, o, DUK_HTHREAD_STRING_LENGTH(ctx), &desc, DUK_GETDESC_FLAG_PUSH_VALUE))
            continue;
        duk_tval* value = duk_get_tval(ctx, -1);
        if ((desc.flags & DUK_PROPDESC_FLAG_ACCESSOR) || DUK_TVAL_IS_OBJECT(value)) {
            extent.lengthRunsCode = true;
        } else if (DUK_TVAL_IS_NUMBER(value)) {
            extent.length = DUK_TVAL_GET_NUMBER(value);
        } else if (!DUK_TVAL_IS_STRING(value) || !DUK_HSTRING_HAS_SYMBOL(DUK_TVAL_GET_STRING(value))) {
            extent.length = duk_to_number(ctx, -1);  // a text, a boolean, null: made a number as the walk would
        }
        duk_pop(ctx);
        return true;
    }
    extent.length = 0;  // none (or past where a lookup goes): a walk of nothing
    return true;
}

bool dukglue_may_yield(duk_context* ctx) noexcept {
    HeapAccount* account = ctx ? accountOfThread(ctx) : nullptr;
    return account && mayLetOthersIn(ctx, *account);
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
