// How values cross between scripts and native code.
//
//   native type                      script value
//   bool                             boolean
//   int (32-bit signed)              number, clamped to the int range, NaN gives 0
//   unsigned int (32-bit)            number, clamped to [0, 2^32-1], NaN gives 0
//   unsigned char (8-bit)            number, clamped to [0, 255], NaN gives 0
//   float, double                    number
//   std::string                      string (both ways; embedded NULs kept)
//   const char*                      string, or null for a null pointer (both ways)
//   std::vector<E>                   array whose elements cross as E (both ways)
//   T* / const T* (class T)          the script object of the native object,
//                                    or null for a null pointer (both ways)
//
// An argument of any other script type raises a TypeError before the native
// runs; a missing argument is undefined and is refused the same way (also
// where null is allowed). Any other native type does not compile.
#pragma once

#include "platform/dukglue/DukglueRuntime.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace dukglue {
namespace detail {

template <class T>
struct AlwaysFalse : std::false_type {};

template <class T, class Enable = void>
struct DukType {
    static_assert(AlwaysFalse<T>::value,
                  "this type cannot cross between scripts and native code (see DukglueTypes.h)");
};

template <>
struct DukType<bool> {
    static constexpr const char* expected = "a boolean";
    static bool read(duk_context* ctx, duk_idx_t idx, const Site& site) {
        if (!duk_is_boolean(ctx, idx)) valueTypeError(ctx, idx, site, expected);
        return duk_get_boolean(ctx, idx) != 0;
    }
    static void push(duk_context* ctx, bool v) { duk_push_boolean(ctx, v); }
};

template <>
struct DukType<int> {
    static int read(duk_context* ctx, duk_idx_t idx, const Site& site) {
        if (!duk_is_number(ctx, idx)) valueTypeError(ctx, idx, site, "a number");
        return static_cast<int>(duk_get_int(ctx, idx));
    }
    static void push(duk_context* ctx, int v) { duk_push_int(ctx, v); }
};

template <>
struct DukType<unsigned int> {
    static unsigned int read(duk_context* ctx, duk_idx_t idx, const Site& site) {
        if (!duk_is_number(ctx, idx)) valueTypeError(ctx, idx, site, "a number");
        return static_cast<unsigned int>(duk_get_uint(ctx, idx));
    }
    static void push(duk_context* ctx, unsigned int v) { duk_push_uint(ctx, v); }
};

template <>
struct DukType<unsigned char> {
    static unsigned char read(duk_context* ctx, duk_idx_t idx, const Site& site) {
        if (!duk_is_number(ctx, idx)) valueTypeError(ctx, idx, site, "a number");
        duk_uint_t v = duk_get_uint(ctx, idx);
        return static_cast<unsigned char>(v > 255u ? 255u : v);
    }
    static void push(duk_context* ctx, unsigned char v) { duk_push_uint(ctx, v); }
};

template <>
struct DukType<double> {
    static double read(duk_context* ctx, duk_idx_t idx, const Site& site) {
        if (!duk_is_number(ctx, idx)) valueTypeError(ctx, idx, site, "a number");
        return duk_get_number(ctx, idx);
    }
    static void push(duk_context* ctx, double v) { duk_push_number(ctx, v); }
};

template <>
struct DukType<float> {
    static float read(duk_context* ctx, duk_idx_t idx, const Site& site) {
        double v = DukType<double>::read(ctx, idx, site);
        // Beyond float range the conversion is undefined in C++; IEEE gives infinity.
        if (v > static_cast<double>(FLT_MAX)) return HUGE_VALF;
        if (v < -static_cast<double>(FLT_MAX)) return -HUGE_VALF;
        return static_cast<float>(v);
    }
    static void push(duk_context* ctx, float v) { duk_push_number(ctx, static_cast<double>(v)); }
};

template <>
struct DukType<std::string> {
    static std::string read(duk_context* ctx, duk_idx_t idx, const Site& site) {
        if (!duk_is_string(ctx, idx)) valueTypeError(ctx, idx, site, "a string");
        duk_size_t length = 0;
        const char* text = duk_get_lstring(ctx, idx, &length);
        return std::string(text, length);
    }
    static void push(duk_context* ctx, const std::string& v) { duk_push_lstring(ctx, v.data(), v.size()); }
};

// A text that may be absent. The pointer read from a script stays valid while
// the call runs (the value stays on the interpreter's stack).
template <>
struct DukType<const char*> {
    static const char* read(duk_context* ctx, duk_idx_t idx, const Site& site) {
        if (duk_is_null(ctx, idx)) return nullptr;
        if (!duk_is_string(ctx, idx)) valueTypeError(ctx, idx, site, "a string or null");
        return duk_get_string(ctx, idx);
    }
    static void push(duk_context* ctx, const char* v) {
        if (v) {
            duk_push_string(ctx, v);
        } else {
            duk_push_null(ctx);
        }
    }
};

template <>
struct DukType<char*> {
    static void push(duk_context* ctx, const char* v) { DukType<const char*>::push(ctx, v); }
};

template <>
struct DukType<std::nullptr_t> {
    static void push(duk_context* ctx, std::nullptr_t) { duk_push_null(ctx); }
};

template <class E>
struct DukType<std::vector<E>> {
    static std::vector<E> read(duk_context* ctx, duk_idx_t idx, const Site& site) {
        if (!duk_is_array(ctx, idx)) valueTypeError(ctx, idx, site, "an array");
        idx = duk_normalize_index(ctx, idx);
        duk_size_t length = duk_get_length(ctx, idx);
        std::vector<E> out;
        out.reserve(length);
        duk_require_stack(ctx, 2);
        for (duk_size_t i = 0; i < length; ++i) {
            duk_get_prop_index(ctx, idx, static_cast<duk_uarridx_t>(i));
            out.push_back(DukType<E>::read(ctx, -1, site.at(static_cast<int>(i))));
            duk_pop(ctx);
        }
        return out;
    }
    static void push(duk_context* ctx, const std::vector<E>& v) {
        duk_require_stack(ctx, 3);
        duk_push_array(ctx);
        duk_uarridx_t i = 0;
        for (const auto& element : v) {
            DukType<E>::push(ctx, element);
            duk_put_prop_index(ctx, -2, i++);
        }
    }
};

// Native objects by pointer. An argument must be null or the script object of
// a native of class T or of a class whose declared bases lead to T.
template <class T>
struct DukType<T*, std::enable_if_t<std::is_class_v<T>>> {
    using Plain = std::remove_cv_t<T>;
    static T* read(duk_context* ctx, duk_idx_t idx, const Site& site) {
        if (duk_is_null(ctx, idx)) return nullptr;
        Lookup status;
        const ClassInfo* actual = nullptr;
        void* p = nativeAt(ctx, idx, classOf<Plain>(), status, &actual);
        if (status != Lookup::Ok) objectError(ctx, idx, site, classOf<Plain>(), status, actual, true);
        return static_cast<T*>(p);
    }
    static void push(duk_context* ctx, T* v) {
        if (!v) {
            duk_push_null(ctx);
            return;
        }
        pushObject(ctx, nativeRef(v));
    }
};

// The type a parameter is read into: the parameter without reference and
// top-level const. Non-const references cannot receive script values.
template <class A>
struct Param {
    static_assert(!(std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>),
                  "a native parameter bound to scripts cannot be a non-const reference");
    using Stored = std::remove_cv_t<std::remove_reference_t<A>>;
    using Type = DukType<Stored>;
};

}  // namespace detail
}  // namespace dukglue
