#pragma once

// What the scripted item tests ask of a script heap: run a piece of script,
// and find the native object behind a global of the script.

#include "platform/dukglue/dukglue.h"

#include <string>

namespace TestSupport {

// The completion value of `code` as text, or "threw " and the error.
inline std::string evalScript(duk_context* heap, const std::string& code) {
    std::string text;
    if (duk_peval_lstring(heap, code.data(), code.size()) != 0)
        text = std::string("threw ") + duk_safe_to_string(heap, -1);
    else
        text = duk_safe_to_string(heap, -1);
    duk_pop(heap);
    return text;
}

// The native object of class T behind the global `global` (null when it
// holds none).
template <class T>
T* nativeOf(duk_context* heap, const std::string& global) {
    duk_get_global_string(heap, global.c_str());
    T* object = nullptr;
    dukglue::detail::protectedRun(heap, [&object](duk_context* c) {
        object = dukglue::detail::DukType<T*>::read(c, -1, dukglue::detail::Site{dukglue::detail::Site::Argument, 1});
    });
    duk_pop(heap);
    return object;
}

}  // namespace TestSupport
