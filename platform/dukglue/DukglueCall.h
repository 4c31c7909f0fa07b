// Protected calls of script methods from native code.
#pragma once

#include "platform/dukglue/DukglueRegister.h"

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

// The outcome of a protected call: ok with the value, or the error's text
// ("TypeError: ..." as the interpreter converts the error to text).
template <class R>
struct DukglueResult {
    bool ok = false;
    R value{};
    std::string error;
    explicit operator bool() const { return ok; }
};

template <>
struct DukglueResult<void> {
    bool ok = false;
    std::string error;
    explicit operator bool() const { return ok; }
};

namespace dukglue {
namespace detail {

template <class... A, std::size_t... I>
void pushArguments(duk_context* ctx, const std::tuple<const A&...>& args, std::index_sequence<I...>) {
    (void)ctx;  // unused without arguments
    (dukglue_push(ctx, std::get<I>(args)), ...);
}

}  // namespace detail
}  // namespace dukglue

// Calls the method `name` of obj's script object (obj is looked up in, or
// added to, the heap's registry) with `this` being that object and the given
// native arguments, inside a protected call: never unwinds, whatever the
// script does. Fails (ok false, error set) when obj is null, the property is
// missing or not callable, the method throws, or its result cannot be read
// as R. R = void ignores the result.
template <class R = void, class T, class... A>
DukglueResult<R> dukglue_pcall_method(duk_context* ctx, T* obj, const char* name, const A&... args) {
    using namespace dukglue::detail;
    DukglueResult<R> result;
    std::tuple<const A&...> packed(args...);
    auto body = [&](duk_context* c) {
        duk_require_stack(c, static_cast<duk_idx_t>(sizeof...(A)) + 4);
        if (!obj) duk_error_raw(c, DUK_ERR_TYPE_ERROR, nullptr, 0, "cannot call %s of null", name);
        DukType<T*>::push(c, obj);
        duk_get_prop_string(c, -1, name);
        if (!duk_is_callable(c, -1)) duk_error_raw(c, DUK_ERR_TYPE_ERROR, nullptr, 0, "%s is not a function", name);
        duk_dup(c, -2);
        pushArguments<A...>(c, packed, std::index_sequence_for<A...>{});
        duk_call_method(c, static_cast<duk_idx_t>(sizeof...(A)));
        if constexpr (!std::is_void_v<R>) {
            result.value = DukType<R>::read(c, -1, Site{Site::Result, 0});
        }
        duk_pop_2(c);
    };
    result.ok = protectedCall(ctx, body, result.error);
    return result;
}
