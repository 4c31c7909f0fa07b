// Registration of native classes, methods, properties, constructors,
// functions and globals with a heap; pushing values; invalidation.
#pragma once

#include "platform/dukglue/DukglueTypes.h"

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace dukglue {
namespace detail {

// --- what a member or free function pointer looks like -------------------

template <class MP>
struct MemberTraits;

#define DUKGLUE_MEMBER_TRAITS(QUALIFIERS)                            \
    template <class C, class R, class... A>                          \
    struct MemberTraits<R (C::*)(A...) QUALIFIERS> {                 \
        using Class = C;                                             \
        using Result = R;                                            \
        static constexpr std::size_t arity = sizeof...(A);           \
        template <template <class, class, class...> class Thunk, class Target, class MP> \
        using Bind = Thunk<Target, MP, R, A...>;                     \
    };
DUKGLUE_MEMBER_TRAITS()
DUKGLUE_MEMBER_TRAITS(const)
DUKGLUE_MEMBER_TRAITS(noexcept)
DUKGLUE_MEMBER_TRAITS(const noexcept)
#undef DUKGLUE_MEMBER_TRAITS

template <class F>
struct FunctionTraits;
template <class R, class... A>
struct FunctionTraits<R (*)(A...)> {
    static constexpr std::size_t arity = sizeof...(A);
    template <template <class, class, class...> class Thunk, class F>
    using Bind = Thunk<void, F, R, A...>;
};
template <class R, class... A>
struct FunctionTraits<R (*)(A...) noexcept> {
    static constexpr std::size_t arity = sizeof...(A);
    template <template <class, class, class...> class Thunk, class F>
    using Bind = Thunk<void, F, R, A...>;
};

// --- reading arguments and pushing results --------------------------------

template <class... A, std::size_t... I>
std::tuple<typename Param<A>::Stored...> readArguments(duk_context* ctx, std::index_sequence<I...>) {
    (void)ctx;  // unused without arguments
    // Braced initialisation reads the arguments in order, left to right.
    return std::tuple<typename Param<A>::Stored...>{
        Param<A>::Type::read(ctx, static_cast<duk_idx_t>(I), Site{Site::Argument, static_cast<int>(I) + 1})...};
}

template <class R, class Call>
duk_ret_t callAndPush(duk_context* ctx, Call&& call) {
    if constexpr (std::is_void_v<R>) {
        call();
        return 0;
    } else {
        using Plain = std::remove_cv_t<std::remove_reference_t<R>>;
        decltype(auto) result = call();
        DukType<Plain>::push(ctx, result);
        return 1;
    }
}

// The native object behind `this`, as a Target.
template <class Target>
Target* thisObject(duk_context* ctx) {
    duk_push_this(ctx);
    Lookup status;
    const ClassInfo* actual = nullptr;
    void* p = nativeAt(ctx, -1, classOf<Target>(), status, &actual);
    if (status != Lookup::Ok) thisError(ctx, classOf<Target>(), status, actual);
    duk_pop(ctx);
    return static_cast<Target*>(p);
}

// --- the native functions the interpreter calls ----------------------------

// A member function called on `this` (methods, getters and setters). Target
// is the class whose prototype holds it; MP may belong to a base of Target.
template <class Target, class MP, class R, class... A>
struct MethodThunk {
    static duk_ret_t call(duk_context* ctx) {
        return guarded(ctx, [ctx]() -> duk_ret_t {
            MP method;
            currentTarget(ctx, &method, sizeof method);
            using Owner = typename MemberTraits<MP>::Class;
            Owner* self = thisObject<Target>(ctx);
            auto args = readArguments<A...>(ctx, std::index_sequence_for<A...>{});
            return callAndPush<R>(ctx, [&]() -> decltype(auto) {
                return std::apply(
                    [&](auto&... a) -> decltype(auto) { return (self->*method)(std::move(a)...); }, args);
            });
        });
    }
};

template <class Unused, class F, class R, class... A>
struct FunctionThunk {
    static duk_ret_t call(duk_context* ctx) {
        return guarded(ctx, [ctx]() -> duk_ret_t {
            F function;
            currentTarget(ctx, &function, sizeof function);
            auto args = readArguments<A...>(ctx, std::index_sequence_for<A...>{});
            return callAndPush<R>(ctx, [&]() -> decltype(auto) {
                return std::apply([&](auto&... a) -> decltype(auto) { return function(std::move(a)...); }, args);
            });
        });
    }
};

template <class T, class... A>
struct ConstructorThunk {
    static duk_ret_t call(duk_context* ctx) {
        return guarded(ctx, [ctx]() -> duk_ret_t {
            if (!duk_is_constructor_call(ctx)) notConstructCall(ctx);
            auto args = readArguments<A...>(ctx, std::index_sequence_for<A...>{});
            T* object = std::apply([](auto&... a) { return new T(std::move(a)...); }, args);
            duk_push_this(ctx);
            try {
                bindNewObject(ctx, -1, nativeRef(object));
            } catch (...) {
                // Nothing else knows the object yet.
                delete object;
                throw;
            }
            duk_pop(ctx);
            return 0;  // the result of new is `this`
        });
    }
};

inline duk_ret_t readOnlySetter(duk_context* ctx) {
    readOnlyError(ctx);
}

template <class Target, class MP>
void pushMethodFunction(duk_context* ctx, MP method, const char* name) {
    using Traits = MemberTraits<MP>;
    static_assert(std::is_base_of_v<typename Traits::Class, Target>,
                  "the member function must belong to the class or to one of its bases");
    using Thunk = typename Traits::template Bind<MethodThunk, Target, MP>;
    pushFunction(ctx, &Thunk::call, static_cast<duk_idx_t>(Traits::arity), &method, sizeof method, name);
}

template <class Cls, class MP>
using TargetOf = std::conditional_t<std::is_void_v<Cls>, typename MemberTraits<MP>::Class, Cls>;

template <class Base, class Derived>
void* upcastTo(void* p) {
    return static_cast<Base*>(static_cast<Derived*>(p));
}

}  // namespace detail
}  // namespace dukglue

// ===========================================================================
// The binding templates.
//
// Every registration runs inside a protected call of the heap and throws
// DukglueError if the interpreter reports an error (for example when memory
// runs out). All of them, and everything the bound functions do, belong on
// the thread that owns the heap.

// Declares Base a base class of Derived in this heap: the prototype of
// Derived inherits from the prototype of Base, and script objects of Derived
// (and of classes derived from it) are accepted where a Base is expected.
template <class Base, class Derived>
void dukglue_set_base_class(duk_context* ctx) {
    static_assert(std::is_base_of_v<Base, Derived> && !std::is_same_v<Base, Derived>,
                  "Base must be a base class of Derived");
    using namespace dukglue::detail;
    addBase(classOf<Derived>(), classOf<Base>(), &upcastTo<Base, Derived>);
    protectedRun(ctx, [](duk_context* c) { setBasePrototype(c, classOf<Derived>(), classOf<Base>()); });
}

// Registers a member function as method `name` of the prototype of its class
// (or of Cls, a class derived from the member's class, when given:
// dukglue_register_method<Derived>(ctx, &Base::f, "f")). Any arity, const or
// not, returning void or a value. Wrong or missing arguments, or `this` not
// being an object of the class, raise a TypeError before the native runs.
template <class Cls = void, class MP>
void dukglue_register_method(duk_context* ctx, MP method, const char* name) {
    using namespace dukglue::detail;
    using Target = TargetOf<Cls, MP>;
    protectedRun(ctx, [method, name](duk_context* c) {
        pushPrototype(c, classOf<Target>());
        pushMethodFunction<Target>(c, method, name);
        duk_put_prop_string(c, -2, name);
        duk_pop(c);
    });
}

// Registers property `name` on the prototype of the getter's class (or of
// Cls): getter is a member function without arguments; setter a member
// function of one argument, or nullptr for a read-only property, to which an
// assignment raises a TypeError.
template <class Cls = void, class Getter, class Setter>
void dukglue_register_property(duk_context* ctx, Getter getter, Setter setter, const char* name) {
    using namespace dukglue::detail;
    using Target = TargetOf<Cls, Getter>;
    static_assert(MemberTraits<Getter>::arity == 0, "a property getter takes no argument");
    protectedRun(ctx, [getter, setter, name](duk_context* c) {
        pushPrototype(c, classOf<Target>());
        duk_push_string(c, name);
        pushMethodFunction<Target>(c, getter, name);
        if constexpr (std::is_null_pointer_v<Setter>) {
            pushFunction(c, &readOnlySetter, 1, nullptr, 0, name);
        } else {
            static_assert(MemberTraits<Setter>::arity == 1, "a property setter takes one argument");
            pushMethodFunction<Target>(c, setter, name);
        }
        duk_def_prop(c, -4,
                     DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_CONFIGURABLE |
                         DUK_DEFPROP_FORCE);
        duk_pop(c);
    });
}

// Registers a global constructor `name`: `new name(args...)` creates a
// native T with those arguments and makes the new script object its script
// object (prototype of T). The native object is not owned by the heap: its
// owner deletes it and invalidates its script object. Called without new, it
// raises a TypeError.
template <class T, class... A>
void dukglue_register_constructor(duk_context* ctx, const char* name) {
    using namespace dukglue::detail;
    protectedRun(ctx, [name](duk_context* c) {
        pushFunction(c, &ConstructorThunk<T, A...>::call, static_cast<duk_idx_t>(sizeof...(A)), nullptr, 0, name);
        duk_push_literal(c, "prototype");
        pushPrototype(c, classOf<T>());
        duk_def_prop(c, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
        duk_put_global_string(c, name);
    });
}

// Registers a free (or static member) function as global function `name`.
template <class F>
void dukglue_register_function(duk_context* ctx, F function, const char* name) {
    using namespace dukglue::detail;
    using Traits = FunctionTraits<F>;
    using Thunk = typename Traits::template Bind<FunctionThunk, F>;
    protectedRun(ctx, [function, name](duk_context* c) {
        pushFunction(c, &Thunk::call, static_cast<duk_idx_t>(Traits::arity), &function, sizeof function, name);
        duk_put_global_string(c, name);
    });
}

// Pushes any value that can cross (see DukglueTypes.h); a native object
// pointer pushes its script object from the heap's registry (or null). Raises
// a script error on failure, so call it inside a bound function or a
// protected call.
template <class T>
void dukglue_push(duk_context* ctx, const T& value) {
    using Plain = std::decay_t<T>;
    if constexpr (std::is_array_v<T>) {
        dukglue::detail::DukType<const char*>::push(ctx, value);
    } else {
        dukglue::detail::DukType<Plain>::push(ctx, value);
    }
}

// Sets global `name` to the script object of obj (null when obj is null).
template <class T>
void dukglue_register_global(duk_context* ctx, T* obj, const char* name) {
    using namespace dukglue::detail;
    protectedRun(ctx, [obj, name](duk_context* c) {
        DukType<T*>::push(c, obj);
        duk_put_global_string(c, name);
    });
}

// Unlinks obj from its script object in this heap: later calls through that
// script object (and passing it as an argument) raise a script error; the
// next time obj crosses, it gets a new script object. The pointer is never
// dereferenced, so this may run in obj's destructor or after obj was deleted.
// It finds the script object by address: obj's complete-object address or
// any address it crossed under. Does nothing without a heap or script object.
template <class T>
void dukglue_invalidate_object(duk_context* ctx, T* obj) noexcept {
    dukglue::detail::invalidate(ctx, const_cast<void*>(static_cast<const volatile void*>(obj)));
}
