#pragma once
// The JSON text form of the whole code base, on top of picojson's value
// types. picojson holds the values (picojson::value, picojson::object, which
// is a std::map and so keeps its keys in byte order, picojson::array); what
// this system adds lives here as free functions, since it cannot be members
// of picojson's class:
//
//  - number typing: an integer (int64_t, written without a full stop) and a
//    number (double, always written with one) are different types, and a
//    typed test never accepts the other one; a typed read takes a number as
//    written, whichever way it is spelt;
//  - sanitycheck<T>(value, key): the typed member test;
//  - toStr(value): the scalar text ("%.8f" numbers, NaN as 0.00000000);
//  - serialize(value, ...): the tab-indented pretty printer;
//  - parse(...): the reader with the system's number rule;
//  - read(obj, key, out): typed optional reads (a member of another type is
//    treated like a missing one: `out` keeps its default); a number is read
//    as the number written, whichever way it is spelt;
//  - readInRange(obj, key, out, min, max): the read of every number a state
//    sets, held to its range where it is read (OutOfRange refuses it, and
//    a member that is no number at all);
//  - number()/integer()/setMember(): builders that never throw.
//
// The text form, for the object {a: 1, b: [1, 2.5], k: {m: true}}:
//
//     {
//     <TAB>"a":1,
//     <TAB>"b":[1,2.50000000],
//     <TAB>"k":{
//     <TAB><TAB>"m":true
//     <TAB>}
//     }
//
// with no final newline: one member per line, keys in byte order, one tab per
// object level, arrays on one line, no blanks. An empty object is "{", two
// newlines, "}"; an empty array "[]".
//
// Beware picojson's own conveniences on integers: value::is<double>() is also
// true for an integer, and value::get<double>() silently turns an integer
// into a number (even on a const value). Use sanitycheck/read/isNumber here.
//
// Thread safety: every serialisation has its own indentation and the error
// slot of stream reads is per thread, so any number of threads may write and
// read JSON text at once (each on its own values).

#include <picojson.h>

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <type_traits>

#ifndef PICOJSON_USE_INT64
#error "The code base is built with PICOJSON_USE_INT64: integers and numbers are distinct JSON types."
#endif

namespace Corvane {
namespace Json {

// How deep arrays and objects may nest in a text before the reader refuses it
// (a parse error rather than an exhausted stack).
constexpr int kMaxParseDepth = 512;

// --- Type tests --------------------------------------------------------------

inline bool isInteger(const picojson::value& v) { return v.is<int64_t>(); }
// A number in the system's sense: a double, never an integer.
inline bool isNumber(const picojson::value& v) { return v.is<double>() && !v.is<int64_t>(); }

// The member `key` of `obj`, or nullptr when `obj` is not an object or has no
// such member. Never throws.
const picojson::value* find(const picojson::value& obj, const std::string& key);
picojson::value* find(picojson::value& obj, const std::string& key);
inline bool has(const picojson::value& obj, const std::string& key) { return find(obj, key) != nullptr; }

// Typed member test: true exactly when `v` is an object with a member `key`
// of the JSON type that T names. Never throws, never changes `v`.
//   std::string      string
//   long (int64_t)   integer (a number written with a full stop fails)
//   double           number (an integer fails)
//   bool             boolean
//   picojson::array  array
//   picojson::object object
template <class T>
bool sanitycheck(const picojson::value& v, const std::string& key) = delete;
template <> bool sanitycheck<std::string>(const picojson::value& v, const std::string& key);
template <> bool sanitycheck<long>(const picojson::value& v, const std::string& key);
template <> bool sanitycheck<double>(const picojson::value& v, const std::string& key);
template <> bool sanitycheck<bool>(const picojson::value& v, const std::string& key);
template <> bool sanitycheck<picojson::array>(const picojson::value& v, const std::string& key);
template <> bool sanitycheck<picojson::object>(const picojson::value& v, const std::string& key);

// --- Text ----------------------------------------------------------------------

// Scalar text: "null", "true"/"false", numbers as printf "%.8f" (a full stop
// whatever the process locale; NaN as 0.00000000; an infinity as the largest
// finite double of its sign, the nearest value the text form can hold),
// integers as "%ld", a string as itself without quotes or escapes, "array",
// "object".
std::string toStr(const picojson::value& v);

// The pretty text of `v` (see the top of this file). Appends to `out`.
void serialize(const picojson::value& v, std::string& out);
// Writes the pretty text to a stream.
void serialize(const picojson::value& v, std::ostream& out);
// Returns the pretty text.
std::string serialize(const picojson::value& v);

// The number that a text written by serialize gives back when parse reads it:
// `value` printed as the writer prints numbers, read back as the reader reads
// them. What a saved state keeps of a value, exactly. Allocates nothing;
// any thread.
double numberAsWritten(double value);

// Reads one JSON value. Blank, tab, CR and LF separate tokens. A number token
// is the longest run of + - 0-9 e E and the full stop: with a full stop or
// an exponent it is a double (as by strtod, in the C locale), otherwise a
// base-10 integer saturating at the 64-bit limits; the conversion must
// consume the whole run ("1e5" and "1.0e5" are the number 100000.0, "12" the
// integer 12, "12.0" the number 12.0, "1e" an error). A number too large for
// a double is an error; one too small for it is the nearest double (1e-400
// is 0.0). Strings take
// the JSON escapes, \u escapes (with surrogate pairs) become UTF-8. A repeated
// key keeps its last value. Text after the first complete value is ignored.
// On failure returns false, leaves `out` as it was and sets `error` to
// "syntax error at line N near: " followed by the rest of that input line
// from the point of failure (characters below 0x20 dropped).
bool parse(picojson::value& out, const std::string& text, std::string& error);
// The same from a stream, which is left just after the value (or after the
// rest of the failing line). Also records the outcome in lastError(): empty
// on success, else the message.
bool parse(picojson::value& out, std::istream& in, std::string& error);

// The error of the calling thread's last stream read (empty when it
// succeeded). Corvane::JsonObject stores its file errors here too.
std::string& lastError();

// --- Typed optional reads --------------------------------------------------------
// Each sets `out` and returns true only when `obj` is an object with a member
// `key` of the matching JSON type; otherwise `out` keeps its value. They never
// throw. A number is read as the number written, however it is spelt: what
// a hand or another writer spells 5000 where 5000.0 is expected means 5000.
//   long / int64_t: an integer, or a number that is a whole number within
//     64 bits (48.0 is 48; 48.5 is none).
//   int: as long, truncated to int (the low 32 bits, as a cast does).
//   double: a number or an integer. float: the same, clamped to the finite
//     float range.
//   bool, std::string, picojson::array, picojson::object: that type.
// A value as a refusal names it: a text in quotes (cut after 40 bytes),
// "an array", "an object", or its scalar text.
std::string describe(const picojson::value& v);

// The number `v` holds, of either spelling; false for any other value.
bool numberOf(const picojson::value& v, double& out);
// The whole number `v` holds (an integer, or a number with no fraction
// within 64 bits); false otherwise.
bool wholeNumberOf(const picojson::value& v, long long& out);

bool read(const picojson::value& obj, const std::string& key, long& out);
bool read(const picojson::value& obj, const std::string& key, long long& out);
bool read(const picojson::value& obj, const std::string& key, int& out);
bool read(const picojson::value& obj, const std::string& key, double& out);
bool read(const picojson::value& obj, const std::string& key, float& out);
bool read(const picojson::value& obj, const std::string& key, bool& out);
bool read(const picojson::value& obj, const std::string& key, std::string& out);
bool read(const picojson::value& obj, const std::string& key, picojson::array& out);
bool read(const picojson::value& obj, const std::string& key, picojson::object& out);

// --- Ranged reads ------------------------------------------------------------------
// Every number a state sets is held to its range where it is read: a state
// is content that anybody may have written, and a number far out (a bend
// range of thousands of semitones, a time of 1e300 ms) would reach the
// sound as infinities. readInRange reads a number of either spelling as
// read() does (a missing member: false, `out` keeps its value); a member
// that is no number (a text, null, a boolean, an array, an object), a
// fraction where a whole number is read, or a number outside [min, max] is
// refused: OutOfRange is thrown, naming the member, its value and what was
// wanted, and `out` keeps its value. Whoever reads a whole state (an
// instrument's, a module's program state) catches it and refuses the state,
// leaving what it had before.
//
// readClamped is for the members whose value past an end has always been
// played as that end: a number outside [min, max] becomes the nearer end; a
// member that is no number is refused as above.
//
// checkInRange holds a value that a setter outside any state is given (a
// script's) to the same range, with the same refusal. NaN lies outside
// every range.

class OutOfRange : public std::runtime_error {
public:
    OutOfRange(const std::string& member, const std::string& value, const std::string& min, const std::string& max);
    // A member that is not the kind of value wanted ('"maxDelayTime" is
    // "fast", not a number').
    OutOfRange(const std::string& member, const std::string& value, const std::string& wanted);
    // The member's name as the state writes it.
    const std::string& member() const { return _member; }
    // Says where the member is ("the module \"osc1\""); the first place said
    // stays (the innermost reader knows it best).
    void within(const std::string& place);
    // '"pitchBendRangeUp" is 2000, outside 0 to 127', with the place after
    // it once one is said.
    const char* what() const noexcept override { return _text.c_str(); }

private:
    std::string _member;
    std::string _text;
    bool _placed = false;
};

bool readInRange(const picojson::value& obj, const std::string& key, long long& out, long long min, long long max);
bool readInRange(const picojson::value& obj, const std::string& key, int& out, int min, int max);
bool readInRange(const picojson::value& obj, const std::string& key, double& out, double min, double max);
bool readInRange(const picojson::value& obj, const std::string& key, float& out, float min, float max);
bool readClamped(const picojson::value& obj, const std::string& key, long long& out, long long min, long long max);
bool readClamped(const picojson::value& obj, const std::string& key, double& out, double min, double max);

void checkInRange(const std::string& member, double value, double min, double max);
void checkInRange(const std::string& member, long long value, long long min, long long max);

// --- Builders ----------------------------------------------------------------
// picojson's value(double) throws on NaN and infinities; number() never does
// (the writer knows how to print them).
picojson::value number(double d);
inline picojson::value integer(int64_t i) { return picojson::value(i); }
inline picojson::value emptyObject() { return picojson::value(picojson::object()); }
inline picojson::value emptyArray() { return picojson::value(picojson::array()); }

// Sets member `key` of `obj` (created or replaced). When `obj` is not an
// object it becomes an empty object first.
void setMember(picojson::value& obj, const std::string& key, picojson::value value);

// Typed forms of setMember: integral types become integers, floating types
// numbers, bool a boolean, text a string.
template <class T>
void set(picojson::value& obj, const std::string& key, const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        setMember(obj, key, picojson::value(v));
    } else if constexpr (std::is_integral_v<T>) {
        setMember(obj, key, integer(static_cast<int64_t>(v)));
    } else if constexpr (std::is_floating_point_v<T>) {
        setMember(obj, key, number(static_cast<double>(v)));
    } else if constexpr (std::is_convertible_v<const T&, std::string>) {
        setMember(obj, key, picojson::value(std::string(v)));
    } else {
        setMember(obj, key, picojson::value(v));
    }
}

}  // namespace Json
}  // namespace Corvane
