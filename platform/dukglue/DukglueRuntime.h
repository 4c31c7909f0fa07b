// The non-template core of the binding layer: the process-wide class table,
// the per-heap prototypes and identity registry, and protected entry into a
// heap. The templates of DukglueTypes.h and DukglueRegister.h build on it.
#pragma once

#include "platform/dukglue/Duktape.h"
#include "platform/dukglue/DukglueErrors.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace dukglue {
namespace detail {

struct ClassInfo;

// Converts a pointer to the derived class into a pointer to the base class.
using Upcast = void* (*)(void*);

struct BaseLink {
    const ClassInfo* base;
    Upcast upcast;
    const BaseLink* next;
};

// One per C++ class that ever crosses into a script, process-wide, so a
// script object can name its class for the life of the process (even while
// its heap is being destroyed); freed with its base links only when the
// program image goes with no heap left. The base links are C++ facts
// (Derived really derives from Base), declared by dukglue_set_base_class.
struct ClassInfo {
    explicit ClassInfo(const std::type_info& t) : type(t) {}
    ~ClassInfo();
    ClassInfo(const ClassInfo&) = delete;
    ClassInfo& operator=(const ClassInfo&) = delete;
    const std::type_info& type;
    std::atomic<const BaseLink*> bases{nullptr};
    std::string name() const;  // readable C++ name for messages
};

const ClassInfo* classInfo(const std::type_info& type);           // created when missing
const ClassInfo* findClassInfo(const std::type_info& type) noexcept;  // null when never seen

template <class T>
const ClassInfo* classOf() {
    static const ClassInfo* const info = classInfo(typeid(T));
    return info;
}

void addBase(const ClassInfo* derived, const ClassInfo* base, Upcast upcast);

// Pointer to `to` from a pointer of class `from`, walking declared bases;
// null when `to` is not `from` or one of its declared bases.
void* upcast(const ClassInfo* from, void* ptr, const ClassInfo* to) noexcept;

// What a script object carries (in a hidden buffer the scripts cannot
// reach): the native pointer, as a pointer to `cls`, or null once invalidated.
struct ObjectRecord {
    void* ptr;
    const ClassInfo* cls;
};

// A native object about to cross into a script.
struct NativeRef {
    void* declaredPtr = nullptr;              // the pointer as the declared class
    const ClassInfo* declared = nullptr;      // the declared class
    void* identity = nullptr;                 // address of the complete object
    const std::type_info* dynamicType = nullptr;  // run-time class (polymorphic only)
};

template <class T>
NativeRef nativeRef(T* p) {
    using Plain = std::remove_cv_t<T>;
    NativeRef r;
    r.declaredPtr = const_cast<void*>(static_cast<const volatile void*>(p));
    r.declared = classOf<Plain>();
    if constexpr (std::is_polymorphic_v<Plain>) {
        r.identity = const_cast<void*>(dynamic_cast<const volatile void*>(p));
        r.dynamicType = &typeid(*p);
    } else {
        r.identity = r.declaredPtr;
    }
    return r;
}

// Pushes the script object of a native object (never null here): the one
// already registered for it, or a new one (prototype of the exact run-time
// class when that class has a prototype in this heap, else of the declared
// class), registered until invalidated or the heap goes.
void pushObject(duk_context* ctx, const NativeRef& ref);

// Makes the object at idx (the `this` of a constructor call) the script
// object of a newly constructed native of exactly class `ref.declared`.
void bindNewObject(duk_context* ctx, duk_idx_t idx, const NativeRef& ref);

// Forgets the script object of the native at `address` (any address the
// object crossed under, or its complete-object address): the script object
// keeps existing but no longer reaches the native. Never dereferences.
void invalidate(duk_context* ctx, void* address) noexcept;

// Prototype of a class in this heap, created empty when missing.
void pushPrototype(duk_context* ctx, const ClassInfo* cls);
void setBasePrototype(duk_context* ctx, const ClassInfo* derived, const ClassInfo* base);

// The native behind the script value at idx, as a pointer to `want`.
enum class Lookup { Ok, NotNative, Invalidated, WrongClass };
void* nativeAt(duk_context* ctx, duk_idx_t idx, const ClassInfo* want, Lookup& status,
               const ClassInfo** actual = nullptr);

// Errors raised inside a bound call (the current function's name is used in
// the message). All throw a script error; none returns.
struct Site {
    enum Kind { Argument, Result } kind;
    int position;      // 1-based argument number
    int element = -1;  // array element index, or -1
    Site at(int index) const { Site s = *this; s.element = index; return s; }
};
[[noreturn]] void valueTypeError(duk_context* ctx, duk_idx_t idx, const Site& site, const char* expected);
[[noreturn]] void objectError(duk_context* ctx, duk_idx_t idx, const Site& site, const ClassInfo* want,
                              Lookup status, const ClassInfo* actual, bool nullAllowed);
[[noreturn]] void thisError(duk_context* ctx, const ClassInfo* want, Lookup status, const ClassInfo* actual);
[[noreturn]] void notConstructCall(duk_context* ctx);
[[noreturn]] void readOnlyError(duk_context* ctx);
[[noreturn]] void nativeError(duk_context* ctx, const std::string& message);

// Pushes a native function carrying `size` bytes of target data (a member or
// function pointer) and a name.
void pushFunction(duk_context* ctx, duk_c_function fn, duk_idx_t nargs, const void* target,
                  std::size_t size, const char* name);
// The target data of the running native function.
void currentTarget(duk_context* ctx, void* out, std::size_t size);

// Runs fn inside a protected call of the heap. Throws DukglueError with the
// script error's text when it fails; a fatal error marks the heap failed and
// is rethrown.
void protectedRun(duk_context* ctx, void (*fn)(duk_context*, void*), void* data);

template <class F>
void protectedRun(duk_context* ctx, F&& f) {
    using Fn = std::remove_reference_t<F>;
    protectedRun(
        ctx, [](duk_context* c, void* d) { (*static_cast<Fn*>(d))(c); }, static_cast<void*>(&f));
}

// Like protectedRun, but reports instead of throwing: true on success, else
// false with the error's text (a fatal error also marks the heap failed).
bool protectedCall(duk_context* ctx, void (*fn)(duk_context*, void*), void* data,
                   std::string& error) noexcept;

template <class F>
bool protectedCall(duk_context* ctx, F&& f, std::string& error) noexcept {
    using Fn = std::remove_reference_t<F>;
    return protectedCall(
        ctx, [](duk_context* c, void* d) { (*static_cast<Fn*>(d))(c); }, static_cast<void*>(&f),
        error);
}

// While it lives, ctx is the heap whose script called the running native
// (dukglue_calling_heap).
class NativeCall {
public:
    explicit NativeCall(duk_context* ctx) noexcept;
    ~NativeCall();
    NativeCall(const NativeCall&) = delete;
    NativeCall& operator=(const NativeCall&) = delete;

private:
    duk_context* _outer;
};

struct HeapAccount;

// Counted around every bound native function (DukglueLimits.cpp): while one
// runs, its call does not let other threads in, as the native may hold locks
// of its own.
class NativeCallScope {
public:
    explicit NativeCallScope(duk_context* ctx) noexcept;
    ~NativeCallScope();
    NativeCallScope(const NativeCallScope&) = delete;
    NativeCallScope& operator=(const NativeCallScope&) = delete;

private:
    HeapAccount* _account;
};

// Keeps, apart from what scripts reach, the interpreter's own getters of
// where an error happened, for dukglue_error_text. Once per heap, at its
// creation.
void keepErrorPlaces(duk_context* ctx);

// Whether the heap is closing (dukglue_close_heap, or being destroyed): no
// bound native function of it runs any more (DukglueLimits.cpp).
bool heapClosing(duk_context* ctx) noexcept;

// Runs a bound native call: every native exception becomes a script Error
// once the exception object is gone; the interpreter's own unwinding and
// fatal errors pass unchanged. A closing heap's natives never run.
template <class F>
duk_ret_t guarded(duk_context* ctx, F&& body) {
    if (heapClosing(ctx)) nativeError(ctx, "the script's heap is closed");
    const NativeCall call(ctx);
    std::string message;
    try {
        const NativeCallScope native(ctx);
        return body();
    } catch (...) {
        if (currentExceptionKind() != ExceptionKind::Native) throw;
        message = describeCurrentException();
    }
    nativeError(ctx, message);
}

}  // namespace detail
}  // namespace dukglue
