/*
 * Ties native C++ objects and functions to script objects of a Duktape heap, and creates, destroys
 * and guards those heaps. Class descriptions are shared by the whole process, while each heap
 * lazily gets one HeapState that maps native addresses to script objects. Objects go out through
 * pushObject or bindNewObject, which attach a hidden record. They come back through nativeAt,
 * which reads the record and walks the base links to the wanted class. Native entry into a heap
 * goes through protectedRun or protectedCall, which open a budget and turn script errors into an
 * exception or a text. A heap marked failed refuses both.
 */
#include "platform/dukglue/DukglueRuntime.h"
#include "platform/dukglue/DukglueLimits.h"
#include "platform/dukglue/dukglue.h"

#include "platform/ImageTeardown.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <new>
#include <cxxabi.h>
#include <functional>
#include <memory>
#include <mutex>
#include <syslog.h>
#include <thread>
#include <time.h>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace dukglue {
namespace detail {

namespace {

// Keys of hidden properties: scripts cannot name them.
#define DUKGLUE_KEY_RECORD DUK_HIDDEN_SYMBOL("dg_o")
// On a bound function: a buffer with the raw bytes of the native pointer it calls, written by
// pushFunction and read back by currentTarget.
#define DUKGLUE_KEY_TARGET DUK_HIDDEN_SYMBOL("dg_f")
// On the heap stash: the holder object, whose finalizer frees the heap's state.
#define DUKGLUE_KEY_STATE DUK_HIDDEN_SYMBOL("dg_state")
// On the holder: the HeapState pointer, set to null once the finalizer has deleted the state.
#define DUKGLUE_KEY_POINTER DUK_HIDDEN_SYMBOL("dg_ptr")

// ---------------------------------------------------------------------------
// Process-wide class table.

struct ClassTable {
    // Guards the map and the adding of base links. Walking the links needs no lock, since a
    // published link does not change.
    std::mutex mutex;
    // Held by pointer so that a ClassInfo keeps its address when the map grows: records in script
    // objects and the prototype maps of the heaps refer to classes by that address.
    std::unordered_map<std::type_index, std::unique_ptr<ClassInfo>> classes;
};

// Heaps whose binding state is alive (made by stateOf, ended by the heap's
// destruction).
std::atomic<int> liveHeaps{0};

// Released only when the program image goes (the library is unloaded, or the
// program exits), and only when no heap is left: script objects of heaps
// that outlive static destruction still name their class.
void releaseClassTable(void* table) {
    // With a heap still alive the table is deliberately left allocated, because records in that
    // heap point into it.
    if (liveHeaps.load() == 0) delete static_cast<ClassTable*>(table);
}

// A pointer rather than a static object, so that no destructor runs with the other statics. The
// initialiser runs once, even with several threads asking at the same time, so the release is
// registered once.
ClassTable& classTable() {
    static ClassTable* table = [] {
        auto* t = new ClassTable;
        platform::releaseAtImageTeardown(&releaseClassTable, t);
        return t;
    }();
    return *table;
}

// ---------------------------------------------------------------------------
// Heaps made unusable by a fatal error.

// Constant-initialised and trivially destroyed: usable at any time.
std::mutex failedHeapsMutex;
std::mutex& failedMutex() { return failedHeapsMutex; }

// Keeps the rule of releaseClassTable. A heap left undestroyed after a fatal error still counts in
// liveHeaps if it had binding state, so the set that names it then stays allocated too.
void releaseFailedHeaps(void* heaps) {
    if (liveHeaps.load() == 0) delete static_cast<std::unordered_set<duk_context*>*>(heaps);
}

// Callers hold failedMutex while they use the set; the function itself takes no lock.
std::unordered_set<duk_context*>& failedHeaps() {
    static auto* s = [] {
        auto* heaps = new std::unordered_set<duk_context*>;
        platform::releaseAtImageTeardown(&releaseFailedHeaps, heaps);
        return heaps;
    }();
    return *s;
}

// ---------------------------------------------------------------------------
// Per-heap state: prototypes and the identity registry. It lives in the C++
// heap; a holder object in the heap stash points to it and deletes it from
// its finalizer, which the interpreter runs when the heap is destroyed.

struct Entry {
    void* object = nullptr;   // heap pointer of the script object (kept reachable by refs)
    // Stays valid as long as the script object does: a fixed buffer does not move, and the
    // object's hidden property keeps it. eraseEntry writes through it to cut the object off.
    void* record = nullptr;   // data of its record buffer
    duk_uarridx_t ref = 0;    // index in the refs object
    // Null when the type is not known; pushObject compares types only when both sides have one.
    const std::type_info* dynamicType = nullptr;
    // The addresses under which byAddress was made to lead here, so that eraseEntry can take them
    // out without searching the whole map.
    std::vector<void*> addresses;
};

// The void pointers here are borrowed heap pointers that keep nothing alive by themselves. The
// holder is reachable from the stash, refs and protos from the holder, and the script objects and
// prototypes from those two. An object must therefore be stored there before its pointer is kept
// here.
struct HeapState {
    void* holder = nullptr;
    void* refs = nullptr;
    void* protos = nullptr;
    // One prototype per class. Each is also stored in protos under its own number, which keeps the
    // pointer valid.
    std::unordered_map<const ClassInfo*, void*> prototypes;
    duk_uarridx_t nextProto = 0;
    // Several addresses may lead to one entry, for example the complete object and a base part at
    // another offset.
    std::unordered_map<void*, Entry*> byAddress;
    // Owns the entries; byAddress only points to them, so an entry must leave byAddress before it
    // is erased here.
    std::unordered_map<const Entry*, std::unique_ptr<Entry>> entries;
    // Indices in refs that eraseEntry gave back. They are used again before nextRef grows, so refs
    // stays about as large as the most objects registered at one time.
    std::vector<duk_uarridx_t> freeRefs;
    duk_uarridx_t nextRef = 0;
};

// May run more than once for the same holder: the pointer is cleared at the end, and a second run
// then finds null, leaves liveHeaps alone and deletes nothing.
duk_ret_t finalizeState(duk_context* ctx) {
    // [holder, heapDestruction]
    duk_get_prop_literal(ctx, 0, DUKGLUE_KEY_POINTER);
    auto* state = static_cast<HeapState*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    if (state) liveHeaps.fetch_sub(1);
    // dukglue_destroy_heap frees the state of a guest heap through this pointer, so it must not
    // outlive the state.
    if (HeapAccount* account = accountOf(ctx)) account->bindingState = nullptr;
    delete state;
    duk_push_pointer(ctx, nullptr);
    duk_put_prop_literal(ctx, 0, DUKGLUE_KEY_POINTER);
    return 0;
}

// Looks without creating, so null means that nothing was bound in this heap yet. Leaves the value
// stack as it was.
HeapState* findState(duk_context* ctx) {
    duk_push_heap_stash(ctx);
    HeapState* state = nullptr;
    if (duk_get_prop_literal(ctx, -1, DUKGLUE_KEY_STATE)) {
        duk_get_prop_literal(ctx, -1, DUKGLUE_KEY_POINTER);
        state = static_cast<HeapState*>(duk_get_pointer(ctx, -1));
        duk_pop(ctx);
    }
    // A missing property also leaves a value (undefined) on the stack, so two values go in both
    // cases: that one and the stash.
    duk_pop_2(ctx);
    return state;
}

// Returns the heap's state, made on first use. It calls into the interpreter and can raise a
// script error, so it belongs inside a protected call.
HeapState* stateOf(duk_context* ctx) {
    if (HeapState* state = findState(ctx)) return state;
    duk_require_stack(ctx, 4);
    auto owned = std::make_unique<HeapState>();
    HeapState* state = owned.get();
    duk_push_heap_stash(ctx);
    duk_push_object(ctx);  // holder
    state->holder = duk_get_heapptr(ctx, -1);
    duk_push_object(ctx);
    state->refs = duk_get_heapptr(ctx, -1);
    duk_put_prop_literal(ctx, -2, "refs");
    duk_push_object(ctx);
    state->protos = duk_get_heapptr(ctx, -1);
    duk_put_prop_literal(ctx, -2, "protos");
    duk_push_c_function(ctx, finalizeState, 2);
    duk_set_finalizer(ctx, -2);
    duk_push_pointer(ctx, state);
    duk_put_prop_literal(ctx, -2, DUKGLUE_KEY_POINTER);
    duk_put_prop_literal(ctx, -2, DUKGLUE_KEY_STATE);  // stash.state = holder; from now on the finalizer owns it
    owned.release();
    // Counted once for each state, and taken back where the state is deleted: in finalizeState, or
    // in dukglue_destroy_heap for a guest heap.
    liveHeaps.fetch_add(1);
    if (HeapAccount* account = accountOf(ctx)) account->bindingState = state;
    duk_pop(ctx);
    return state;
}

// Cuts a script object off from its native object and frees the entry, so `entry` dangles
// afterwards. A script may go on holding the object: nativeAt then finds a null pointer in its
// record and answers Invalidated.
void eraseEntry(duk_context* ctx, HeapState& state, Entry* entry) {
    ObjectRecord cleared{nullptr, nullptr};
    // Must come before the reference is deleted below: that may be the last one, and the object
    // would take the record buffer with it.
    std::memcpy(entry->record, &cleared, sizeof cleared);
    for (void* address : entry->addresses) {
        auto it = state.byAddress.find(address);
        // An address taken over by another entry is left to that entry.
        if (it != state.byAddress.end() && it->second == entry) state.byAddress.erase(it);
    }
    duk_push_heapptr(ctx, state.refs);
    duk_del_prop_index(ctx, -1, entry->ref);
    duk_pop(ctx);
    state.freeRefs.push_back(entry->ref);
    state.entries.erase(entry);
}

// Makes `address` lead to `entry`. Adding the same address twice changes nothing, so pushObject
// can call this each time an object crosses.
void addAddress(duk_context* ctx, HeapState& state, Entry* entry, void* address) {
    auto it = state.byAddress.find(address);
    if (it != state.byAddress.end()) {
        if (it->second == entry) return;
        // Another script object still claims this address: its native is gone
        // (two live objects do not share an address), so it is stale.
        eraseEntry(ctx, state, it->second);
    }
    state.byAddress[address] = entry;
    entry->addresses.push_back(address);
}

// Attaches a record to the object at idx and registers it for `identity`.
Entry* registerObject(duk_context* ctx, HeapState& state, duk_idx_t idx, void* ptr, const ClassInfo* cls,
                      const NativeRef& ref) {
    // The pushes below would shift a relative index: pushObject passes -1, which would soon mean
    // the record buffer instead of the object.
    idx = duk_require_normalize_index(ctx, idx);
    duk_require_stack(ctx, 4);
    auto owned = std::make_unique<Entry>();
    Entry* entry = owned.get();
    // Room for the two addresses added at the end, the identity and the declared pointer. A later
    // crossing under another base may add more.
    entry->addresses.reserve(2);
    ObjectRecord record{ptr, cls};
    // A fixed buffer, not a dynamic one, because entry->record keeps its data address.
    void* data = duk_push_fixed_buffer(ctx, sizeof(ObjectRecord));
    std::memcpy(data, &record, sizeof record);
    duk_put_prop_literal(ctx, idx, DUKGLUE_KEY_RECORD);
    entry->record = data;
    entry->object = duk_get_heapptr(ctx, idx);
    entry->dynamicType = ref.dynamicType;
    duk_uarridx_t slot;
    // The slot is only chosen here and is taken once the object is stored, so a script error in
    // between loses no index. With freeRefs {3} and nextRef 5 the slot is 3 and freeRefs becomes
    // empty; the next object gets 5 and nextRef becomes 6.
    if (!state.freeRefs.empty()) {
        slot = state.freeRefs.back();
    } else {
        slot = state.nextRef;
    }
    duk_push_heapptr(ctx, state.refs);
    duk_dup(ctx, idx);
    duk_put_prop_index(ctx, -2, slot);
    duk_pop(ctx);
    if (!state.freeRefs.empty()) {
        state.freeRefs.pop_back();
    } else {
        ++state.nextRef;
    }
    entry->ref = slot;
    // The entry owns itself into the map before any address leads to it. Adding an address can
    // evict a stale entry, which gives that entry's index back to freeRefs.
    state.entries.emplace(entry, std::move(owned));
    addAddress(ctx, state, entry, ref.identity);
    // The two differ when the object was passed as a base that does not lie at its start. Both are
    // registered, so that invalidation works with either.
    if (ref.declaredPtr != ref.identity) addAddress(ctx, state, entry, ref.declaredPtr);
    return entry;
}

// Pushes the class's prototype, an empty object when first asked for. Methods, base classes and
// objects may thus arrive in any order and still share the same prototype.
void pushPrototypeOf(duk_context* ctx, HeapState& state, const ClassInfo* cls) {
    auto it = state.prototypes.find(cls);
    if (it != state.prototypes.end()) {
        duk_push_heapptr(ctx, it->second);
        return;
    }
    duk_require_stack(ctx, 3);
    duk_push_object(ctx);
    void* proto = duk_get_heapptr(ctx, -1);
    duk_push_heapptr(ctx, state.protos);
    duk_dup(ctx, -2);
    // Stored in protos before the map learns of it: the map's bare pointer does not keep the
    // prototype from being collected.
    duk_put_prop_index(ctx, -2, state.nextProto);
    duk_pop(ctx);
    ++state.nextProto;
    state.prototypes.emplace(cls, proto);
}

// Words for error messages, article included, to follow "must be ..., not".
const char* typeName(duk_context* ctx, duk_idx_t idx) {
    switch (duk_get_type(ctx, idx)) {
        case DUK_TYPE_NONE:
        case DUK_TYPE_UNDEFINED: return "undefined";
        case DUK_TYPE_NULL: return "null";
        case DUK_TYPE_BOOLEAN: return "a boolean";
        case DUK_TYPE_NUMBER: return "a number";
        case DUK_TYPE_STRING: return "a string";
        // Arrays and functions are objects too, so they are told apart before the general answer.
        case DUK_TYPE_OBJECT: return duk_is_array(ctx, idx) ? "an array"
                                     : duk_is_function(ctx, idx) ? "a function" : "an object";
        default: return "a value of another kind";
    }
}

// The name pushFunction gave to the bound function now running, or an empty text when none runs or
// its name is not a string.
std::string functionName(duk_context* ctx) {
    std::string name;
    duk_push_current_function(ctx);
    if (duk_is_function(ctx, -1)) {
        duk_get_prop_literal(ctx, -1, "name");
        if (duk_is_string(ctx, -1)) name = duk_get_string(ctx, -1);
        duk_pop(ctx);
    }
    duk_pop(ctx);
    return name;
}

// Says which value an error is about. In a function f, position 2 gives "f: argument 2", and with
// element 0 it gives "element 0 of f: argument 2". Positions count from 1 (readArguments adds the
// 1), and a negative element means the value itself.
std::string siteText(duk_context* ctx, const Site& site) {
    std::string text;
    if (site.kind == Site::Result) {
        text = "the result";
    } else {
        std::string fn = functionName(ctx);
        if (!fn.empty()) text = fn + ": ";
        text += "argument " + std::to_string(site.position);
    }
    if (site.element >= 0) text = "element " + std::to_string(site.element) + " of " + text;
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string ClassInfo::name() const {
    int status = 0;
    // The demangler returns memory from malloc, hence std::free as the deleter. When it fails, the
    // mangled name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

// Returns the one description of a type, created on first request. Later requests give the same
// address, so classes are compared by pointer.
const ClassInfo* classInfo(const std::type_info& type) {
    ClassTable& table = classTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto& slot = table.classes[std::type_index(type)];
    if (!slot) slot = std::make_unique<ClassInfo>(type);
    return slot.get();
}

// Unlike classInfo, adds nothing: null means that no binding has named the type. pushObject uses
// it for runtime types, which need no description of their own unless they were registered.
const ClassInfo* findClassInfo(const std::type_info& type) noexcept {
    ClassTable& table = classTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.classes.find(std::type_index(type));
    return it == table.classes.end() ? nullptr : it->second.get();
}

// The links belong to their class and are freed with it; the classes they name belong to the
// table.
ClassInfo::~ClassInfo() {
    const BaseLink* link = bases.load(std::memory_order_acquire);
    while (link) {
        const BaseLink* next = link->next;
        delete link;
        link = next;
    }
}

// Links are shared by the process while dukglue_set_base_class is called per heap, so a pair
// already known is skipped. A new link goes in front of the list and is complete before the
// release store publishes it to readers that hold no lock.
void addBase(const ClassInfo* derived, const ClassInfo* base, Upcast up) {
    ClassTable& table = classTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto* mutableDerived = const_cast<ClassInfo*>(derived);
    const BaseLink* head = mutableDerived->bases.load(std::memory_order_acquire);
    for (const BaseLink* link = head; link; link = link->next) {
        if (link->base == base) return;
    }
    // Links are freed only with their class: readers walk them without a lock.
    mutableDerived->bases.store(new BaseLink{base, up, head}, std::memory_order_release);
}

// Searches the base links depth first and converts the pointer at each step, since a base may lie
// at an offset. If B is 16 bytes into D, a D at 0x1000 becomes a B at 0x1010. Null means no path
// was found, so `ptr` itself must not be null; nativeAt checks that first.
void* upcast(const ClassInfo* from, void* ptr, const ClassInfo* to) noexcept {
    if (from == to) return ptr;
    for (const BaseLink* link = from->bases.load(std::memory_order_acquire); link; link = link->next) {
        if (void* p = upcast(link->base, link->upcast(ptr), to)) return p;
    }
    return nullptr;
}

// Pushes the script object of a native object. The same native gives the same script object as
// long as its entry stands, so identity and properties set by scripts survive repeated crossings.
void pushObject(duk_context* ctx, const NativeRef& ref) {
    HeapState& state = *stateOf(ctx);
    auto found = state.byAddress.find(ref.identity);
    if (found != state.byAddress.end()) {
        Entry* entry = found->second;
        // If either type is unknown, the address alone decides and the existing script object is
        // used.
        if (entry->dynamicType && ref.dynamicType && *entry->dynamicType != *ref.dynamicType) {
            // A different object now lives where a never-invalidated one was.
            eraseEntry(ctx, state, entry);
        } else {
            if (ref.declaredPtr != ref.identity) addAddress(ctx, state, entry, ref.declaredPtr);
            duk_push_heapptr(ctx, entry->object);
            return;
        }
    }
    void* ptr = ref.declaredPtr;
    const ClassInfo* cls = ref.declared;
    // Prefers the runtime class when it has a prototype in this heap. A Derived passed as Base*
    // then offers Derived's methods if Derived was bound here; otherwise it is shown as the
    // declared Base.
    if (ref.dynamicType) {
        const ClassInfo* runtime = findClassInfo(*ref.dynamicType);
        if (runtime && state.prototypes.count(runtime)) {
            // The complete object's address is a pointer to its own class.
            ptr = ref.identity;
            cls = runtime;
        }
    }
    duk_require_stack(ctx, 3);
    duk_push_object(ctx);
    pushPrototypeOf(ctx, state, cls);
    duk_set_prototype(ctx, -2);
    registerObject(ctx, state, -1, ptr, cls, ref);
}

// Makes the object that `new` created the script object of a native just constructed, where
// pushObject would make its own. The class is the declared one, since the constructor knows
// exactly what it built.
void bindNewObject(duk_context* ctx, duk_idx_t idx, const NativeRef& ref) {
    HeapState& state = *stateOf(ctx);
    idx = duk_require_normalize_index(ctx, idx);
    auto found = state.byAddress.find(ref.identity);
    // A native just constructed cannot have an entry yet, so one found at its address belongs to
    // an earlier object.
    if (found != state.byAddress.end()) eraseEntry(ctx, state, found->second);
    pushPrototypeOf(ctx, state, ref.declared);
    duk_set_prototype(ctx, idx);
    registerObject(ctx, state, idx, ref.declaredPtr, ref.declared, ref);
}

void invalidate(duk_context* ctx, void* address) noexcept {
    if (!ctx || !address || dukglue_heap_failed(ctx)) return;
    std::string error;
    bool ok = protectedCall(
        ctx,
        [address](duk_context* c) {
            // Only looks: a heap without binding state has nothing to unlink and does not get a
            // state for it.
            HeapState* state = findState(c);
            if (!state) return;
            auto it = state->byAddress.find(address);
            if (it != state->byAddress.end()) eraseEntry(c, *state, it->second);
        },
        error);
    if (!ok) syslog(LOG_ERR, "Script object could not be invalidated: %s", error.c_str());
}

void pushPrototype(duk_context* ctx, const ClassInfo* cls) {
    pushPrototypeOf(ctx, *stateOf(ctx), cls);
}

// Sets the one prototype link a script object has. With several bases declared for a class, its
// prototype inherits from the one set last, while upcast accepts all of them as arguments.
void setBasePrototype(duk_context* ctx, const ClassInfo* derived, const ClassInfo* base) {
    HeapState& state = *stateOf(ctx);
    pushPrototypeOf(ctx, state, derived);
    pushPrototypeOf(ctx, state, base);
    duk_set_prototype(ctx, -2);
    duk_pop(ctx);
}

// Gives the native pointer converted to `want`, or null with the reason in `status`. `actual` is
// filled once a live native is found, even of the wrong class, so that the error can name what was
// passed.
void* nativeAt(duk_context* ctx, duk_idx_t idx, const ClassInfo* want, Lookup& status, const ClassInfo** actual) {
    if (actual) *actual = nullptr;
    if (!duk_is_object(ctx, idx)) {
        status = Lookup::NotNative;
        return nullptr;
    }
    // An ordinary property read, which follows the prototype chain: an object that inherits from a
    // bound one finds that one's record.
    duk_get_prop_literal(ctx, idx, DUKGLUE_KEY_RECORD);
    duk_size_t size = 0;
    void* data = duk_get_buffer(ctx, -1, &size);
    // A buffer of another size is not a record and must not be copied into one.
    if (!data || size != sizeof(ObjectRecord)) {
        duk_pop(ctx);
        status = Lookup::NotNative;
        return nullptr;
    }
    ObjectRecord record;
    std::memcpy(&record, data, sizeof record);
    duk_pop(ctx);
    // A null pointer is the mark eraseEntry leaves.
    if (!record.ptr) {
        status = Lookup::Invalidated;
        return nullptr;
    }
    if (actual) *actual = record.cls;
    void* p = upcast(record.cls, record.ptr, want);
    status = p ? Lookup::Ok : Lookup::WrongClass;
    return p;
}

// Raises a message such as "f: argument 1 must be a number, not a string". Does not return.
void valueTypeError(duk_context* ctx, duk_idx_t idx, const Site& site, const char* expected) {
    std::string message = siteText(ctx, site) + " must be " + expected + ", not " + typeName(ctx, idx);
    duk_error_raw(ctx, DUK_ERR_TYPE_ERROR, nullptr, 0, "%s", message.c_str());
    std::abort();  // not reached: duk_error throws
}

// A native that is gone raises a plain Error, as the argument had the right kind but came too
// late. Anything else is a TypeError, such as "f: argument 1 must be a Gain object or null, not a
// Filter object".
void objectError(duk_context* ctx, duk_idx_t idx, const Site& site, const ClassInfo* want, Lookup status,
                 const ClassInfo* actual, bool nullAllowed) {
    std::string where = siteText(ctx, site);
    if (status == Lookup::Invalidated) {
        std::string message = where + " is a script object whose native object no longer exists";
        duk_error_raw(ctx, DUK_ERR_ERROR, nullptr, 0, "%s", message.c_str());
    }
    // Without a live native, `actual` is null and the kind of script value is named instead.
    std::string message = where + " must be a " + want->name() + " object" + (nullAllowed ? " or null" : "") +
                          ", not " + (actual ? "a " + actual->name() + " object" : std::string(typeName(ctx, idx)));
    duk_error_raw(ctx, DUK_ERR_TYPE_ERROR, nullptr, 0, "%s", message.c_str());
    std::abort();
}

// The counterpart of objectError for `this`, with the same split between Error and TypeError.
void thisError(duk_context* ctx, const ClassInfo* want, Lookup status, const ClassInfo* actual) {
    std::string fn = functionName(ctx);
    if (fn.empty()) fn = "native method";
    if (status == Lookup::Invalidated) {
        std::string message = fn + ": the native object of this script object no longer exists";
        duk_error_raw(ctx, DUK_ERR_ERROR, nullptr, 0, "%s", message.c_str());
    }
    std::string message = fn + " called on " + (actual ? "a " + actual->name() + " object" : std::string("a value")) +
                          " that is not a " + want->name() + " object";
    duk_error_raw(ctx, DUK_ERR_TYPE_ERROR, nullptr, 0, "%s", message.c_str());
    std::abort();
}

void notConstructCall(duk_context* ctx) {
    std::string message = functionName(ctx) + " is a constructor: call it with new";
    duk_error_raw(ctx, DUK_ERR_TYPE_ERROR, nullptr, 0, "%s", message.c_str());
    std::abort();
}

// The setter carries the property's name as its function name (dukglue_register_property), so
// functionName yields the property here.
void readOnlyError(duk_context* ctx) {
    std::string message = "property " + functionName(ctx) + " is read-only";
    duk_error_raw(ctx, DUK_ERR_TYPE_ERROR, nullptr, 0, "%s", message.c_str());
    std::abort();
}

void nativeError(duk_context* ctx, const std::string& message) {
    duk_error_raw(ctx, DUK_ERR_ERROR, nullptr, 0, "%s", message.c_str());
    std::abort();
}

// Call only inside a catch handler: it throws the current exception again to find its type, and
// with none in flight that ends the program.
std::string describeCurrentException() {
    try {
        throw;
    } catch (const std::exception& e) {
        const char* what = e.what();
        return what && *what ? std::string(what) : std::string("native exception");
    } catch (...) {
        return "unknown native exception";
    }
}

// Leaves one new function on the stack. `target` is copied byte for byte into a buffer the
// function owns, so the caller's variable may go away. A buffer is used because a member function
// pointer need not fit into a plain pointer.
void pushFunction(duk_context* ctx, duk_c_function fn, duk_idx_t nargs, const void* target, std::size_t size,
                  const char* name) {
    duk_require_stack(ctx, 3);
    duk_push_c_function(ctx, fn, nargs);
    // Constructors and the read-only setter have no target and pass size 0; they must not call
    // currentTarget.
    if (size) {
        void* data = duk_push_fixed_buffer(ctx, size);
        std::memcpy(data, target, size);
        duk_put_prop_literal(ctx, -2, DUKGLUE_KEY_TARGET);
    }
    // Defined by force, since assigning to a function's name is refused. functionName reads it
    // back for error messages.
    duk_push_literal(ctx, "name");
    duk_push_string(ctx, name ? name : "");
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
}

// Copies the running function's target into `out`. `size` must be that of the type stored by
// pushFunction; a missing buffer or another size raises a TypeError before any call through the
// pointer.
void currentTarget(duk_context* ctx, void* out, std::size_t size) {
    duk_push_current_function(ctx);
    duk_get_prop_literal(ctx, -1, DUKGLUE_KEY_TARGET);
    duk_size_t have = 0;
    void* data = duk_get_buffer(ctx, -1, &have);
    if (!data || have != size) {
        duk_error_raw(ctx, DUK_ERR_TYPE_ERROR, nullptr, 0, "native function without its target");
    }
    std::memcpy(out, data, size);
    duk_pop_2(ctx);
}

namespace {

// Carries a callback through duk_safe_call, which takes one data pointer. It lives on the caller's
// stack, long enough because the call ends first.
struct Trampoline {
    void (*fn)(duk_context*, void*);
    void* data;
};

duk_ret_t runTrampoline(duk_context* ctx, void* udata) {
    auto* t = static_cast<Trampoline*>(udata);
    t->fn(ctx, t->data);
    return 0;
}

}  // namespace

// Runs `fn` with script errors caught and thrown on as DukglueError. A missing or failed heap is
// refused before the interpreter is touched.
void protectedRun(duk_context* ctx, void (*fn)(duk_context*, void*), void* data) {
    if (!ctx) throw DukglueError("no script heap");
    if (dukglue_heap_failed(ctx)) throw DukglueError("the script heap is unusable after a fatal error");
    const DukglueScriptCall call;
    DukglueExecBudget budget(ctx);
    Trampoline t{fn, data};
    duk_int_t rc;
    try {
        // No arguments and one result: whichever way it ends, one value is left, undefined or the
        // error, and each path below pops one.
        rc = duk_safe_call(ctx, runTrampoline, &t, 0, 1);
    } catch (...) {
        // A native exception came through the interpreter instead of a script error. Only a fatal
        // one makes the heap unusable; either kind goes on to the caller.
        if (currentExceptionKind() == ExceptionKind::Fatal) dukglue_mark_heap_failed(ctx);
        throw;
    }
    if (rc != DUK_EXEC_SUCCESS) {
        // The text is read while the error is still on the stack.
        std::string message = dukglue_error_text(ctx, -1);
        duk_pop(ctx);
        throw DukglueError(message);
    }
    duk_pop(ctx);
}

// The same as protectedRun for callers that must not throw, such as invalidation from a
// destructor: false and a text in `error` instead of an exception.
bool protectedCall(duk_context* ctx, void (*fn)(duk_context*, void*), void* data, std::string& error) noexcept {
    try {
        if (!ctx) {
            error = "no script heap";
            return false;
        }
        if (dukglue_heap_failed(ctx)) {
            error = "the script heap is unusable after a fatal error";
            return false;
        }
        const DukglueScriptCall call;
        DukglueExecBudget budget(ctx);
        Trampoline t{fn, data};
        duk_int_t rc;
        try {
            rc = duk_safe_call(ctx, runTrampoline, &t, 0, 1);
        } catch (...) {
            if (currentExceptionKind() == ExceptionKind::Fatal) dukglue_mark_heap_failed(ctx);
            // Caught again by the outer handler, which turns it into the text.
            throw;
        }
        bool ok = rc == DUK_EXEC_SUCCESS;
        if (!ok) error = dukglue_error_text(ctx, -1);
        duk_pop(ctx);
        return ok;
    } catch (...) {
        // Building the text can itself run out of memory. The function is noexcept, so that is
        // swallowed and false is still returned.
        try {
            error = describeCurrentException();
        } catch (...) {
        }
        return false;
    }
}

}  // namespace detail
}  // namespace dukglue

// ---------------------------------------------------------------------------
// Heaps.

namespace {

// Covers fatal errors only. An exhausted heap also counts as failed in dukglue_heap_failed, but
// can still be destroyed, so destruction asks this one.
bool fatallyFailed(duk_context* ctx) noexcept {
    using namespace dukglue::detail;
    std::lock_guard<std::mutex> lock(failedMutex());
    return failedHeaps().count(ctx) != 0;
}

}  // namespace

duk_context* dukglue_create_heap(duk_alloc_function allocFn, duk_realloc_function reallocFn, duk_free_function freeFn,
                                 void* udata) {
    using namespace dukglue::detail;
    HeapAccount* account = nullptr;
    // Without functions from the caller, the heap uses the counting ones with an account as their
    // data. A heap with its own functions has no account, and so no memory accounting here. The
    // account must exist first, because creating the heap already allocates.
    if (!allocFn && !reallocFn && !freeFn) {
        account = newAccount();
        if (!account) return nullptr;
        allocFn = countedAlloc;
        reallocFn = countedRealloc;
        freeFn = countedFree;
        udata = account;
    }
    duk_context* ctx = duk_create_heap(allocFn, reallocFn, freeFn, udata, dukglue_fatal_handler);
    if (!ctx) {
        deleteAccount(account);
        return nullptr;
    }
    if (account) account->heap = ctx;  // the heap's until it is destroyed
    {
        // A failed heap is never destroyed here, but one released by other
        // means may leave its address to a new heap.
        std::lock_guard<std::mutex> lock(failedMutex());
        failedHeaps().erase(ctx);
    }
    try {
        installBuiltInLimits(ctx);
    } catch (...) {
        // A heap whose built-ins could hold their thread for seconds is not
        // handed out.
        syslog(LOG_ERR, "Script heap made without the limits of its built-ins");
        dukglue_destroy_heap(ctx);
        return nullptr;
    }
    return ctx;
}

void dukglue_destroy_heap(duk_context* ctx) noexcept {
    using namespace dukglue::detail;
    if (!ctx) return;
    if (fatallyFailed(ctx)) {
        // After a fatal error the interpreter's state is undefined; tearing it
        // down could crash the host, so the heap is left alone.
        syslog(LOG_ERR, "Script heap left undestroyed after a fatal error");
        return;
    }
    // Fetched before the heap goes, since `ctx` cannot be asked afterwards, and deleted last,
    // since the memory functions use it until the heap is gone.
    HeapAccount* account = accountOf(ctx);
    if (account) closeAccount(*account);
    if (account && account->guest) {
        // A guest heap's scripts have no finalizers, and the binding's own
        // state is the only native thing one would free: it goes here, and
        // the heap's blocks are freed without collecting them first, so its
        // end grows with the blocks it holds, never with what its shape
        // makes a collection cost.
        auto* state = static_cast<HeapState*>(account->bindingState);
        account->bindingState = nullptr;
        if (state) liveHeaps.fetch_sub(1);
        delete state;
        dukglue_drop_at_end(ctx);
    }
    try {
        // The finalizers the heap runs as it goes are script code too: a
        // closing heap stops them at their first check. Its end counts as
        // its calls do, against its share.
        if (DukglueExecBudget::callId() == 0) {
            DukglueExecBudget budget(ctx);
            duk_destroy_heap(ctx);
        } else {
            duk_destroy_heap(ctx);
        }
    } catch (...) {
        // The account is kept here: the heap was not taken down completely and may still refer to
        // it.
        dukglue_mark_heap_failed(ctx);
        syslog(LOG_ERR, "Script heap destruction failed");
        return;
    }
    deleteAccount(account);
}

// True after a fatal error, or once the heap's account is exhausted.
bool dukglue_heap_failed(duk_context* ctx) noexcept {
    if (fatallyFailed(ctx)) return true;
    const dukglue::detail::HeapAccount* account = dukglue::detail::accountOf(ctx);
    return account && account->exhausted;
}

void dukglue_mark_heap_failed(duk_context* ctx) noexcept {
    using namespace dukglue::detail;
    if (!ctx) return;
    try {
        std::lock_guard<std::mutex> lock(failedMutex());
        failedHeaps().insert(ctx);
    } catch (...) {
    }
}

#define DUKGLUE_KEY_ERROR_FILE DUK_HIDDEN_SYMBOL("dg_errorFile")
#define DUKGLUE_KEY_ERROR_LINE DUK_HIDDEN_SYMBOL("dg_errorLine")

namespace dukglue {
namespace detail {

// Saves the getters of Error.prototype's fileName and lineNumber in the stash, so that
// pushErrorPlace can still use them once they are taken out of the scripts' sight. Must run while
// they are still there.
void keepErrorPlaces(duk_context* ctx) {
    duk_push_heap_stash(ctx);
    duk_get_global_string(ctx, "Error");
    duk_get_prop_string(ctx, -1, "prototype");
    for (const auto& place : {std::make_pair("fileName", DUKGLUE_KEY_ERROR_FILE),
                              std::make_pair("lineNumber", DUKGLUE_KEY_ERROR_LINE)}) {
        duk_push_string(ctx, place.first);
        duk_get_prop_desc(ctx, -2, 0);
        duk_get_prop_string(ctx, -1, "get");
        // The stack is stash, Error, prototype, descriptor, getter, so -5 is the stash.
        duk_put_prop_string(ctx, -5, place.second);
        duk_pop(ctx);
    }
    duk_pop_3(ctx);
}

}  // namespace detail
}  // namespace dukglue

namespace {

// [ ... error ] -> [ ... error value ]: where the error happened, as the
// interpreter keeps it: its own getter (which a heap may not show to its
// scripts, see dukglue_keep_language_only), else what the error has under
// `name`.
void pushErrorPlace(duk_context* ctx, duk_idx_t error, const char* stashKey, const char* name) {
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, stashKey);
    duk_remove(ctx, -2);
    if (duk_is_function(ctx, -1)) {
        // The getter runs with the error as `this`. `error` must be an absolute index, since
        // values were pushed on top of it.
        duk_dup(ctx, error);
        duk_call_method(ctx, 0);
    } else {
        duk_pop(ctx);
        duk_get_prop_string(ctx, error, name);
    }
}

// [ ... error ] -> [ ... error location ]: "file:line" from the error's
// fileName and lineNumber, or undefined. Reading them may run getters.
duk_ret_t pushErrorLocation(duk_context* ctx, void*) {
    // Scripts can throw any value; a thrown text or number has no place to report.
    if (!duk_is_error(ctx, -1)) {
        duk_push_undefined(ctx);
        return 1;
    }
    const duk_idx_t error = duk_get_top_index(ctx);
    pushErrorPlace(ctx, error, DUKGLUE_KEY_ERROR_FILE, "fileName");
    pushErrorPlace(ctx, error, DUKGLUE_KEY_ERROR_LINE, "lineNumber");
    // Code run without a name is "eval" or "input" to the interpreter: no
    // file to name.
    const char* file = duk_is_string(ctx, -2) ? duk_get_string(ctx, -2) : "";
    // A place counts only with a real file name and a line above 0: "main.js" and 12 give
    // "main.js:12", while "eval" and 12 give undefined.
    const bool known = *file && std::strcmp(file, "eval") != 0 && std::strcmp(file, "input") != 0 &&
                       duk_is_number(ctx, -1) && duk_get_number(ctx, -1) > 0;
    if (known) {
        duk_push_sprintf(ctx, "%s:%ld", duk_get_string(ctx, -2), static_cast<long>(duk_get_number(ctx, -1)));
    } else {
        duk_push_undefined(ctx);
    }
    return 1;
}

}  // namespace

std::string dukglue_error_text(duk_context* ctx, duk_idx_t index) {
    if (!ctx) return std::string();
    // Made absolute because the copies pushed below would shift a relative index such as -1.
    const duk_idx_t error = duk_normalize_index(ctx, index);
    // The conversion replaces the value it converts: a copy is converted.
    duk_dup(ctx, error);
    // The safe conversion does not throw, even when the value's own toString does. The text is
    // copied before the value is popped.
    const std::string text = duk_safe_to_string(ctx, -1);  // up to the first NUL
    duk_pop(ctx);
    duk_dup(ctx, error);
    std::string where;
    // Getters may throw, so the place is read in a protected call; if that fails, the text stands
    // alone. The call replaces the pushed copy with one result. A full answer reads "main.js:12:
    // TypeError: ...".
    if (duk_safe_call(ctx, pushErrorLocation, nullptr, 1, 1) == DUK_EXEC_SUCCESS && duk_is_string(ctx, -1))
        where = duk_get_string(ctx, -1);
    duk_pop(ctx);
    return where.empty() ? text : where + ": " + text;
}

bool dukglue_is_fatal_error(const std::exception& e) noexcept {
    return dukglue::detail::isFatalError(e);
}

// ---------------------------------------------------------------------------
// Keeping only what a list allows.

namespace {

// The own property names of the object at the top of the stack (enumerable
// or not; no symbols, hidden or not).
std::vector<std::string> ownNames(duk_context* ctx) {
    // Collected into a list first, so that prune does not delete from an object while it is being
    // enumerated.
    std::vector<std::string> names;
    duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY | DUK_ENUM_INCLUDE_NONENUMERABLE);
    while (duk_next(ctx, -1, 0)) {
        if (duk_is_string(ctx, -1)) names.emplace_back(duk_get_string(ctx, -1));
        duk_pop(ctx);
    }
    duk_pop(ctx);
    return names;
}

// Deletes from the object at the top of the stack every own property that
// `keep` refuses; throws a script error when one stays.
void prune(duk_context* ctx, const std::type_info* type,
           const std::function<bool(const std::type_info*, const std::string&)>& keep) {
    for (const std::string& name : ownNames(ctx))
        if (!keep(type, name)) duk_del_prop_lstring(ctx, -1, name.data(), name.size());
    // A property that cannot be deleted (not configurable) stays: refused.
    for (const std::string& name : ownNames(ctx))
        if (!keep(type, name)) (void)duk_error(ctx, DUK_ERR_TYPE_ERROR, "%s could not be taken out", name.c_str());
}

}  // namespace

// Applies `keep` to the global object (type null) and to the prototypes this heap has now.
// Anything registered afterwards is not filtered, so call it after the bindings. If a refused
// property stays, DukglueError is thrown and what was deleted before remains deleted.
void dukglue_keep_only(duk_context* ctx, const std::function<bool(const std::type_info*, const std::string&)>& keep) {
    using namespace dukglue::detail;
    protectedRun(ctx, [&keep](duk_context* c) {
        duk_push_global_object(c);
        prune(c, nullptr, keep);
        duk_pop(c);
        HeapState& state = *stateOf(c);
        // `keep` must not bind new classes in this heap: that would change the map during the
        // loop.
        for (const auto& proto : state.prototypes) {
            duk_push_heapptr(c, proto.second);
            prune(c, &proto.first->type, keep);
            duk_pop(c);
        }
    });
}

// ---------------------------------------------------------------------------
// Where the thread is in scripts.

namespace {

// DukglueScriptCall scopes open on this thread; protectedRun and protectedCall each open one.
thread_local int scriptCallDepth = 0;
// The heap of the innermost NativeCall open on this thread, null outside them.
thread_local duk_context* callingHeap = nullptr;

}  // namespace

DukglueScriptCall::DukglueScriptCall() noexcept { ++scriptCallDepth; }

DukglueScriptCall::~DukglueScriptCall() { --scriptCallDepth; }

int dukglue_script_depth() noexcept { return scriptCallDepth; }

duk_context* dukglue_calling_heap() noexcept { return callingHeap; }

namespace dukglue {
namespace detail {

// Remembers the heap that was current and restores it at the end, so calls can nest across heaps:
// a native called from heap A that runs a native of heap B sees B, then A again. Scopes must end
// in reverse order.
NativeCall::NativeCall(duk_context* ctx) noexcept : _outer(callingHeap) { callingHeap = ctx; }

NativeCall::~NativeCall() { callingHeap = _outer; }

}  // namespace detail
}  // namespace dukglue
