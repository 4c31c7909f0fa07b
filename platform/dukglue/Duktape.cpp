// Builds the script interpreter from the amalgamated source that the
// distribution installs (duktape-dev, /usr/share/duktape), compiled as C++
// with this code base's configuration (DuktapeConfig.h: C++ exceptions, a
// fatal-error handler that never aborts, the execution interrupt and the
// native check that hold calls to their limits), and defines what the
// interpreter calls of ours. The distribution's shared library is never
// linked.
//
// The configuration is included first, as the source itself would include it
// (DUK_COMPILING_DUKTAPE selects the parts meant for building the
// interpreter); its guard then stops the source's own #include "duk_config.h"
// from reading the unmodified file again. The source is the build's copy
// (DUKGLUE_DUKTAPE_SOURCE), with the edits of the one list,
// platform/dukglue/DuktapeEdits.cmake: how far a lookup climbs a prototype
// chain, the check of argument lists, an array read by a number, and the
// interpreter's own work held in proportion to its heap (the mark stack, the
// keyed string hash, the merge sort of enumerated keys, a heap dropped
// whole), each pointing at a function below.
#define DUK_COMPILING_DUKTAPE
#include "platform/dukglue/DuktapeConfig.h"

#include DUKGLUE_DUKTAPE_SOURCE

static_assert(DUK_VERSION == 20700L, "the edits of the interpreter's source were made for duktape 2.7.0");
static_assert(DUK_HOBJECT_PROTOTYPE_CHAIN_SANITY == DUKGLUE_PROTOTYPE_LINKS,
              "the interpreter's source is not the build's copy with our limit of a lookup");

#include "platform/dukglue/DukglueErrors.h"
#include "platform/dukglue/DukglueLimits.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>
#include <syslog.h>
#include <time.h>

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

// ---------------------------------------------------------------------------
// The interpreter's own work, in proportion to what its heap holds.

// Marking past the recursion limit: the object goes on the heap's mark
// stack, and the outermost marking call marks its children once the
// recursion has unwound. Each object is kept at most once per collection
// (it is flagged reachable first), so the stack never holds more than the
// heap's objects. Strings and buffers have nothing to mark.
int dukglue_mark_later(duk_heap* heap, duk_heaphdr* h) noexcept {
    if (DUK_HEAPHDR_GET_TYPE(h) != DUK_HTYPE_OBJECT) return 1;
    DukglueHeapExtra& extra = heap->dukglue;
    if (extra.markTop == extra.markCapacity) {
        const duk_size_t capacity = extra.markCapacity ? extra.markCapacity * 2 : 1024;
        void** grown = static_cast<void**>(std::realloc(extra.markStack, capacity * sizeof(void*)));
        if (!grown) return 0;  // the interpreter's rescan of the heap marks it instead
        extra.markStack = grown;
        extra.markCapacity = capacity;
    }
    extra.markStack[extra.markTop++] = h;
    return 1;
}

// What a collection keeps of the stack for the next one; more is given back.
constexpr duk_size_t kMarkStackKept = 4096;

void dukglue_mark_drain(duk_heap* heap) noexcept {
    DukglueHeapExtra& extra = heap->dukglue;
    if (extra.markTop == 0) return;
    while (extra.markTop > 0) {
        duk_hobject* h = static_cast<duk_hobject*>(extra.markStack[--extra.markTop]);
        // Its children are marked one level down, deferring again past the
        // limit; they come back here, not to a deeper drain.
        heap->ms_recursion_depth = 1;
        duk__mark_hobject(heap, h);
        heap->ms_recursion_depth = 0;
    }
    if (extra.markCapacity > kMarkStackKept) {
        std::free(extra.markStack);
        extra.markStack = nullptr;
        extra.markCapacity = 0;
    }
}

void dukglue_heap_release(duk_heap* heap) noexcept {
    std::free(heap->dukglue.markStack);
    heap->dukglue.markStack = nullptr;
    heap->dukglue.markTop = heap->dukglue.markCapacity = 0;
}

namespace {

std::uint64_t splitMix64(std::uint64_t& state) noexcept {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int bits) noexcept { return (x << bits) | (x >> (64 - bits)); }

// Eight bytes as a little-endian number, whatever the machine's order.
std::uint64_t readLittleEndian(const unsigned char* p) noexcept {
    std::uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = (word << 8) | p[i];
    return word;
}

// SipHash-1-3: a keyed hash no one can make collide without the key (a hash
// of the murmur family has collisions whatever its seed).
std::uint64_t sipHash13(const std::uint64_t key[2], const unsigned char* in, std::size_t length) noexcept {
    std::uint64_t v0 = key[0] ^ 0x736f6d6570736575ULL;
    std::uint64_t v1 = key[1] ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = key[0] ^ 0x6c7967656e657261ULL;
    std::uint64_t v3 = key[1] ^ 0x7465646279746573ULL;
    auto round = [&]() noexcept {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    };
    const std::size_t whole = length & ~std::size_t(7);
    for (std::size_t at = 0; at < whole; at += 8) {
        const std::uint64_t m = readLittleEndian(in + at);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    std::uint64_t last = static_cast<std::uint64_t>(length) << 56;
    for (std::size_t i = 0; i < (length & 7); ++i) last |= static_cast<std::uint64_t>(in[whole + i]) << (8 * i);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

void dukglue_heap_key(duk_heap* heap) noexcept {
    std::uint64_t key[2] = {0, 0};
    if (getrandom(key, sizeof key, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof key)) {
        // No entropy yet (early boot): the clock, the heap's address and a
        // count of the heaps made, mixed. Still unknown to a script.
        static std::atomic<std::uint64_t> made{0};
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        std::uint64_t state = (static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL + now.tv_nsec) ^
                              reinterpret_cast<std::uintptr_t>(heap) ^ (made.fetch_add(1) << 48);
        key[0] = splitMix64(state);
        key[1] = splitMix64(state);
    }
    heap->dukglue.hashKey[0] = key[0];
    heap->dukglue.hashKey[1] = key[1];
}

duk_uint32_t dukglue_hash_string(duk_heap* heap, const duk_uint8_t* bytes, duk_size_t length) noexcept {
    const std::uint64_t hash = sipHash13(heap->dukglue.hashKey, bytes, length);
    return static_cast<duk_uint32_t>(hash ^ (hash >> 32));
}

std::uint32_t dukglue_text_hash(duk_context* ctx, duk_idx_t idx) noexcept {
    duk_tval* tv = ctx ? duk_get_tval(ctx, idx) : nullptr;
    if (!tv || !DUK_TVAL_IS_STRING(tv)) return 0;
    return DUK_HSTRING_GET_HASH(DUK_TVAL_GET_STRING(tv));
}

void dukglue_sort_keys(duk_hthread* thr, duk_hobject* keys, duk_int_fast32_t start, duk_int_fast32_t end) noexcept {
    if (end - start < 2) return;
    duk_hstring** first = DUK_HOBJECT_E_GET_KEY_BASE(thr->heap, keys);
    // The interpreter's order: by the sort key (an array index, else one
    // value for every other string, a higher one for every symbol), equal
    // keys in the order met. Its own insertion sort, which runs next, then
    // finds them in order.
    duk_size_t& comparisons = thr->heap->dukglue.keyComparisons;
    std::stable_sort(first + start, first + end, [&comparisons](duk_hstring* a, duk_hstring* b) {
        ++comparisons;
        return duk__hstring_sort_key(a) < duk__hstring_sort_key(b);
    });
}

DukglueWorkDone dukglue_heap_work(duk_context* ctx) noexcept {
    if (!ctx || !ctx->heap) return DukglueWorkDone{};
    return DukglueWorkDone{ctx->heap->dukglue.heapScans, ctx->heap->dukglue.keyComparisons};
}

const char* dukglue_stop_text() noexcept { return dukglue::detail::stopText(); }

void dukglue_drop_at_end(duk_context* ctx) noexcept {
    if (ctx && ctx->heap) ctx->heap->dukglue.dropWhole = true;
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
            duk_error_raw(thr, DUK_ERR_RANGE_ERROR, nullptr, 0, "%s", dukglue::detail::stopText());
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

void dukglue_proxy_keys_check(duk_hthread* thr, duk_idx_t idx) {
    if (accountOfThread(thr)) dukglue::detail::checkProxyKeys(thr, idx);
}

// The keys an enumeration lists, as it lists them: for each object of the
// chain (the target's own only, when asked), the indices of a String object
// or a typed array, the slots of its array part and of its table. Read
// without running anything; the chain walked is the one it walks.
void dukglue_enumeration_check(duk_hthread* thr, duk_hobject* target, duk_uint_t flags) {
    if (!accountOfThread(thr)) return;
    double keys = 0;
    for (duk_hobject* o = target; o; o = DUK_HOBJECT_GET_PROTOTYPE(thr->heap, o)) {
        if (!(flags & DUK_ENUM_EXCLUDE_STRINGS)) {
            if (DUK_HOBJECT_HAS_EXOTIC_STRINGOBJ(o)) {
                if (duk_hstring* s = duk_hobject_get_internal_value_string(thr->heap, o))
                    keys += static_cast<double>(DUK_HSTRING_GET_CHARLEN(s));
            }
#if defined(DUK_USE_BUFFEROBJECT_SUPPORT)
            else if (DUK_HOBJECT_IS_BUFOBJ(o)) {
                const duk_hbufobj* b = reinterpret_cast<duk_hbufobj*>(o);
                if (b->is_typedarray) keys += static_cast<double>(b->length >> b->shift);
            }
#endif
            keys += static_cast<double>(DUK_HOBJECT_GET_ASIZE(o));
        }
        keys += static_cast<double>(DUK_HOBJECT_GET_ENEXT(o));
        if (flags & DUK_ENUM_OWN_PROPERTIES_ONLY) break;
    }
    dukglue::detail::checkEnumeration(thr, keys);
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
