// The language's own built-ins, member by member, and taking out of a heap
// every member of a built-in that is not the language's but the
// interpreter's (its plain buffers, its error places...). See dukglue.h.
#include "platform/dukglue/dukglue.h"

#include "platform/dukglue/DukglueRuntime.h"

#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The standard's members (its annex for web browsers included) of each
// built-in object, by the path that reaches it from the global object
// ("[[proto]]": the prototype of what is before). Every function also has
// its length, name and prototype of the language. Symbol-keyed members are
// the language's and are not listed.
const DukglueLanguageObject kLanguage[] = {
    {"Object",
     "assign create defineProperties defineProperty freeze getOwnPropertyDescriptor getOwnPropertyNames "
     "getOwnPropertySymbols getPrototypeOf is isExtensible isFrozen isSealed keys preventExtensions seal "
     "setPrototypeOf"},
    {"Object.prototype",
     "constructor hasOwnProperty isPrototypeOf propertyIsEnumerable toLocaleString toString valueOf __proto__ "
     "__defineGetter__ __defineSetter__ __lookupGetter__ __lookupSetter__"},
    {"Function", ""},
    {"Function.prototype", "apply bind call constructor toString"},
    // What native functions made through the interpreter's API (ours: join
    // here is one) inherit: their length and name.
    {"Array.prototype.join.[[proto]]", "length name"},
    {"Array", "from isArray of"},
    {"Array.prototype",
     "concat constructor copyWithin entries every fill filter find findIndex forEach indexOf join keys lastIndexOf "
     "length map pop push reduce reduceRight reverse shift slice some sort splice toLocaleString toString unshift values"},
    {"String", "fromCharCode fromCodePoint raw"},
    {"String.prototype",
     "anchor big blink bold charAt charCodeAt codePointAt concat constructor endsWith fixed fontcolor fontsize "
     "includes indexOf italics lastIndexOf length link localeCompare match normalize repeat replace search slice small "
     "split startsWith strike sub substr substring sup toLocaleLowerCase toLocaleUpperCase toLowerCase toString "
     "toUpperCase trim valueOf"},
    {"Boolean", ""},
    {"Boolean.prototype", "constructor toString valueOf"},
    {"Number",
     "EPSILON MAX_SAFE_INTEGER MAX_VALUE MIN_SAFE_INTEGER MIN_VALUE NaN NEGATIVE_INFINITY POSITIVE_INFINITY isFinite "
     "isInteger isNaN isSafeInteger parseFloat parseInt"},
    {"Number.prototype", "constructor toExponential toFixed toLocaleString toPrecision toString valueOf"},
    {"Date", "UTC now parse"},
    {"Date.prototype",
     "constructor getDate getDay getFullYear getHours getMilliseconds getMinutes getMonth getSeconds getTime "
     "getTimezoneOffset getUTCDate getUTCDay getUTCFullYear getUTCHours getUTCMilliseconds getUTCMinutes "
     "getUTCMonth getUTCSeconds getYear setDate setFullYear setHours setMilliseconds setMinutes setMonth "
     "setSeconds setTime setUTCDate setUTCFullYear setUTCHours setUTCMilliseconds setUTCMinutes setUTCMonth "
     "setUTCSeconds setYear toDateString toGMTString toISOString toJSON toLocaleDateString toLocaleString "
     "toLocaleTimeString toString toTimeString toUTCString valueOf"},
    {"RegExp", ""},
    {"RegExp.prototype", "compile constructor exec flags global ignoreCase lastIndex multiline source sticky test "
                         "toString unicode"},
    {"Error", ""},
    {"Error.prototype", "constructor message name toString"},
    {"EvalError", ""},
    {"EvalError.prototype", "constructor message name"},
    {"RangeError", ""},
    {"RangeError.prototype", "constructor message name"},
    {"ReferenceError", ""},
    {"ReferenceError.prototype", "constructor message name"},
    {"SyntaxError", ""},
    {"SyntaxError.prototype", "constructor message name"},
    {"TypeError", ""},
    {"TypeError.prototype", "constructor message name"},
    {"URIError", ""},
    {"URIError.prototype", "constructor message name"},
    {"Math",
     "E LN10 LN2 LOG10E LOG2E PI SQRT1_2 SQRT2 abs acos acosh asin asinh atan atan2 atanh cbrt ceil clz32 cos cosh "
     "exp expm1 floor fround hypot imul log log10 log1p log2 max min pow random round sign sin sinh sqrt tan tanh "
     "trunc"},
    {"JSON", "parse stringify"},
    {"Reflect",
     "apply construct defineProperty deleteProperty enumerate get getOwnPropertyDescriptor getPrototypeOf has "
     "isExtensible ownKeys preventExtensions set setPrototypeOf"},
    {"Proxy", "revocable"},
    {"Symbol",
     "for hasInstance isConcatSpreadable iterator keyFor match replace search species split toPrimitive "
     "toStringTag unscopables"},
    {"Symbol.prototype", "constructor toString valueOf"},
    {"ArrayBuffer", "isView"},
    {"ArrayBuffer.prototype", "byteLength constructor slice"},
    {"DataView", ""},
    {"DataView.prototype",
     "buffer byteLength byteOffset constructor getFloat32 getFloat64 getInt16 getInt32 getInt8 getUint16 getUint32 "
     "getUint8 setFloat32 setFloat64 setInt16 setInt32 setInt8 setUint16 setUint32 setUint8"},
    // The typed arrays' shared constructor and prototype, and each kind.
    {"Int8Array.[[proto]]", "from length name of prototype"},  // a constructor to the standard, an object here
    {"Int8Array.[[proto]].prototype",
     "buffer byteLength byteOffset constructor copyWithin entries every fill filter find findIndex forEach indexOf "
     "join keys lastIndexOf length map reduce reduceRight reverse set slice some sort subarray toLocaleString "
     "toString values"},
    {"Int8Array", "BYTES_PER_ELEMENT"},
    {"Int8Array.prototype", "BYTES_PER_ELEMENT constructor"},
    {"Uint8Array", "BYTES_PER_ELEMENT"},
    {"Uint8Array.prototype", "BYTES_PER_ELEMENT constructor"},
    {"Uint8ClampedArray", "BYTES_PER_ELEMENT"},
    {"Uint8ClampedArray.prototype", "BYTES_PER_ELEMENT constructor"},
    {"Int16Array", "BYTES_PER_ELEMENT"},
    {"Int16Array.prototype", "BYTES_PER_ELEMENT constructor"},
    {"Uint16Array", "BYTES_PER_ELEMENT"},
    {"Uint16Array.prototype", "BYTES_PER_ELEMENT constructor"},
    {"Int32Array", "BYTES_PER_ELEMENT"},
    {"Int32Array.prototype", "BYTES_PER_ELEMENT constructor"},
    {"Uint32Array", "BYTES_PER_ELEMENT"},
    {"Uint32Array.prototype", "BYTES_PER_ELEMENT constructor"},
    {"Float32Array", "BYTES_PER_ELEMENT"},
    {"Float32Array.prototype", "BYTES_PER_ELEMENT constructor"},
    {"Float64Array", "BYTES_PER_ELEMENT"},
    {"Float64Array.prototype", "BYTES_PER_ELEMENT constructor"},
    // The global functions.
    {"eval", ""},
    {"parseInt", ""},
    {"parseFloat", ""},
    {"isNaN", ""},
    {"isFinite", ""},
    {"decodeURI", ""},
    {"decodeURIComponent", ""},
    {"encodeURI", ""},
    {"encodeURIComponent", ""},
    {"escape", ""},
    {"unescape", ""},
};

// What every function of the language has.
const char* const kFunctionMembers[] = {"length", "name", "prototype"};

std::vector<std::string> words(const char* text) {
    std::vector<std::string> found;
    for (const char* p = text; *p;) {
        while (*p == ' ') ++p;
        const char* end = p;
        while (*end && *end != ' ') ++end;
        if (end > p) found.emplace_back(p, end);
        p = end;
    }
    return found;
}

// [ ... ] -> [ ... value ]: what `path` reaches from the global object, or
// undefined. Meant for a heap whose built-ins no script has touched yet.
void pushPath(duk_context* ctx, const char* path) {
    duk_push_global_object(ctx);
    for (const char* p = path;;) {
        const char* dot = std::strchr(p, '.');
        const std::string step = dot ? std::string(p, dot) : std::string(p);
        if (duk_is_object(ctx, -1)) {
            if (step == "[[proto]]")
                duk_get_prototype(ctx, -1);
            else
                duk_get_prop_lstring(ctx, -1, step.data(), step.size());
        } else {
            duk_push_undefined(ctx);
        }
        duk_remove(ctx, -2);
        if (!dot) break;
        p = dot + 1;
    }
}

// The own string keys of the object at `idx` (enumerable or not).
std::vector<std::string> ownKeys(duk_context* ctx, duk_idx_t idx) {
    std::vector<std::string> keys;
    duk_enum(ctx, idx, DUK_ENUM_OWN_PROPERTIES_ONLY | DUK_ENUM_INCLUDE_NONENUMERABLE);
    while (duk_next(ctx, -1, 0)) {
        if (duk_is_string(ctx, -1) && !duk_is_symbol(ctx, -1)) keys.emplace_back(duk_get_string(ctx, -1));
        duk_pop(ctx);
    }
    duk_pop(ctx);
    return keys;
}

void keepLanguageOnly(duk_context* ctx) {
    // The language's objects of this heap, with their members.
    std::unordered_map<const void*, std::set<std::string>> members;
    std::vector<const void*> pending;
    duk_push_global_object(ctx);
    const void* const global = duk_get_heapptr(ctx, -1);
    duk_pop(ctx);
    for (const DukglueLanguageObject& object : kLanguage) {
        pushPath(ctx, object.path);
        if (duk_is_object(ctx, -1)) {
            std::vector<std::string> names = words(object.members);
            members[duk_get_heapptr(ctx, -1)].insert(names.begin(), names.end());
            if (!std::strchr(object.path, '.')) pending.push_back(duk_get_heapptr(ctx, -1));
        }
        duk_pop(ctx);
    }
    // Everything they reach (members, getters and setters, prototypes):
    // what is not the language's goes, and what goes is not walked.
    std::set<const void*> seen{global};
    while (!pending.empty()) {
        const void* const heapptr = pending.back();
        pending.pop_back();
        if (!seen.insert(heapptr).second) continue;
        duk_push_heapptr(ctx, const_cast<void*>(heapptr));
        const duk_idx_t object = duk_get_top_index(ctx);
        const auto found = members.find(heapptr);
        const bool callable = duk_is_callable(ctx, object) != 0;
        const auto allowed = [&](const std::string& name) {
            if (callable)
                for (const char* common : kFunctionMembers)
                    if (name == common) return true;
            return found != members.end() && found->second.count(name) > 0;
        };
        for (const std::string& key : ownKeys(ctx, object))
            if (!allowed(key)) duk_del_prop_lstring(ctx, object, key.data(), key.size());
        for (const std::string& key : ownKeys(ctx, object)) {
            // One that cannot be deleted (not configurable) stays: refused.
            if (!allowed(key)) (void)duk_error(ctx, DUK_ERR_TYPE_ERROR, "%s could not be taken out", key.c_str());
            duk_push_lstring(ctx, key.data(), key.size());
            duk_get_prop_desc(ctx, object, 0);
            for (const char* part : {"value", "get", "set"}) {
                duk_get_prop_string(ctx, -1, part);
                if (duk_is_object(ctx, -1)) pending.push_back(duk_get_heapptr(ctx, -1));
                duk_pop(ctx);
            }
            duk_pop(ctx);
        }
        duk_get_prototype(ctx, object);
        if (duk_is_object(ctx, -1)) pending.push_back(duk_get_heapptr(ctx, -1));
        duk_pop_2(ctx);
    }
}

}  // namespace

const DukglueLanguageObject* dukglue_language(std::size_t& count) noexcept {
    count = sizeof kLanguage / sizeof kLanguage[0];
    return kLanguage;
}

void dukglue_keep_language_only(duk_context* ctx) {
    dukglue::detail::protectedRun(ctx, [](duk_context* c) { keepLanguageOnly(c); });
}
