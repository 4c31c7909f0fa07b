/*
 * Turns JSON text into picojson values and back, and takes typed members out of them. Text comes
 * in through Reader, a recursive descent parser over either a string or a stream buffer, and goes
 * out through writeValue, which fills a string or a buffered stream. Integers and doubles stay
 * apart both ways: a token with a full stop or an exponent becomes a double, any other an int64. A
 * failed parse or read leaves the caller's value as it was. The ranged reads return false for a
 * missing member but throw OutOfRange for one that does not fit.
 */
#include "patterns/Json.h"

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <limits>
#include <locale.h>
#include <ostream>

namespace Corvane {
namespace Json {

// --- Type tests --------------------------------------------------------------

const picojson::value* find(const picojson::value& obj, const std::string& key) {
    // A value that is no object counts as having no members, so callers need no type test first.
    // The pointer leads into `obj` itself and lasts only as long as that entry does.
    if (!obj.is<picojson::object>()) return nullptr;
    const picojson::object& o = obj.get<picojson::object>();
    auto it = o.find(key);
    return it == o.end() ? nullptr : &it->second;
}

picojson::value* find(picojson::value& obj, const std::string& key) {
    if (!obj.is<picojson::object>()) return nullptr;
    picojson::object& o = obj.get<picojson::object>();
    auto it = o.find(key);
    return it == o.end() ? nullptr : &it->second;
}

template <>
bool sanitycheck<std::string>(const picojson::value& v, const std::string& key) {
    const picojson::value* m = find(v, key);
    return m && m->is<std::string>();
}

// Stricter than read() into a long: the text 3.0 is held as a double and fails here, while read()
// takes it as 3 by way of wholeNumberOf.
template <>
bool sanitycheck<long>(const picojson::value& v, const std::string& key) {
    const picojson::value* m = find(v, key);
    return m && isInteger(*m);
}

template <>
bool sanitycheck<double>(const picojson::value& v, const std::string& key) {
    const picojson::value* m = find(v, key);
    return m && isNumber(*m);
}

template <>
bool sanitycheck<bool>(const picojson::value& v, const std::string& key) {
    const picojson::value* m = find(v, key);
    return m && m->is<bool>();
}

template <>
bool sanitycheck<picojson::array>(const picojson::value& v, const std::string& key) {
    const picojson::value* m = find(v, key);
    return m && m->is<picojson::array>();
}

template <>
bool sanitycheck<picojson::object>(const picojson::value& v, const std::string& key) {
    const picojson::value* m = find(v, key);
    return m && m->is<picojson::object>();
}

// --- Writer ------------------------------------------------------------------

namespace {

// Largest text of "%.8f": a sign, 309 integer digits, the full stop, 8 decimals.
constexpr size_t kNumberTextCapacity = 352;

// JSON has no text for NaN or the infinities, so they are written as 0 and as the largest finite
// double. Eight decimals are printed even for a whole value: 3.0 gives 3.00000000, whose full stop
// makes the reader hold it as a double again. Anything nearer zero than half of the last decimal
// is written as zero. The text has no terminating null; the length is returned instead.
size_t formatNumber(double d, char* buf) {
    if (std::isnan(d)) d = 0.0;
    else if (std::isinf(d)) d = d > 0 ? DBL_MAX : -DBL_MAX;
    // std::to_chars prints exactly as printf("%.8f") in the C locale, whatever
    // locale the host has set for the process.
    auto r = std::to_chars(buf, buf + kNumberTextCapacity, d, std::chars_format::fixed, 8);
    return size_t(r.ptr - buf);
}

// The longest text is a sign and 19 digits, so the callers' 24 bytes are enough and the result of
// to_chars needs no error test.
size_t formatInteger(int64_t i, char* buf) {
    auto r = std::to_chars(buf, buf + 24, i);
    return size_t(r.ptr - buf);
}

class StringSink {
public:
    explicit StringSink(std::string& s) : _s(s) {}
    void put(char c) { _s.push_back(c); }
    void write(const char* p, size_t n) { _s.append(p, n); }

private:
    std::string& _s;
};

// Gathers the writer's many small pieces into blocks, so that the stream is called about once for
// every 4096 bytes instead of once per character or token.
class StreamSink {
public:
    explicit StreamSink(std::ostream& os) : _os(os) {}
    // The last, partly filled block reaches the stream here; without it the end of the text would
    // be lost.
    ~StreamSink() { flush(); }
    void put(char c) {
        if (_n == sizeof(_buf)) flush();
        _buf[_n++] = c;
    }
    void write(const char* p, size_t n) {
        // What is already gathered must go out first, or a long piece written directly below would
        // overtake it. With 4000 bytes held and 200 to add, only 96 are free: the 4000 are written
        // and the 200 start the buffer afresh.
        if (n > sizeof(_buf) - _n) flush();
        if (n > sizeof(_buf)) {
            _os.write(p, std::streamsize(n));
            return;
        }
        std::copy(p, p + n, _buf + _n);
        _n += n;
    }
    void flush() {
        if (_n) _os.write(_buf, std::streamsize(_n));
        _n = 0;
    }

private:
    std::ostream& _os;
    char _buf[4096];
    size_t _n = 0;
};

// Whether the writer escapes `c`.
inline bool escaped(char c) {
    // Where char is signed, the bytes of a UTF-8 sequence are negative and would pass the test for
    // control characters; as unsigned they are 0x80 or more and are written as they are.
    const unsigned char u = static_cast<unsigned char>(c);
    return c == '"' || c == '\\' || c == '/' || u < 0x20 || u == 0x7f;
}

// Alternates between a run of plain characters, written in one piece, and one escaped character,
// until the text ends. The length comes from the string's size, so a null byte inside it is
// escaped like other control characters and does not end it.
template <class Sink>
void writeString(const std::string& s, Sink& out) {
    static const char hex[] = "0123456789abcdef";
    out.put('"');
    const char* p = s.data();
    const char* const end = p + s.size();
    while (p < end) {
        // The characters written as they are, at once: a state's texts run
        // to megabytes.
        const char* plain = p;
        while (p < end && !escaped(*p)) ++p;
        if (p > plain) out.write(plain, static_cast<size_t>(p - plain));
        // The text ended with a plain run, so there is no character left to escape.
        if (p == end) break;
        const char c = *p++;
        switch (c) {
            case '"': out.write("\\\"", 2); break;
            case '\\': out.write("\\\\", 2); break;
            case '/': out.write("\\/", 2); break;
            case '\b': out.write("\\b", 2); break;
            case '\f': out.write("\\f", 2); break;
            case '\n': out.write("\\n", 2); break;
            case '\r': out.write("\\r", 2); break;
            case '\t': out.write("\\t", 2); break;
            default: {
                unsigned char u = static_cast<unsigned char>(c);
                if (u < 0x20 || u == 0x7f) {
                    char esc[6] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 0xf]};
                    out.write(esc, 6);
                } else {
                    out.put(c);
                }
            }
        }
    }
    out.put('"');
}

// The indentation belongs to one serialisation, so texts written by several
// threads at once cannot disturb each other.
template <class Sink>
void writeValue(const picojson::value& v, Sink& out, std::string& indent) {
    // Recurses through the value. Each member of an object gets its own line, while the elements
    // of an array follow each other on one. `indent` holds one tab for each object now open and is
    // shared by the whole recursion, so each push needs its pop.
    if (v.is<picojson::object>()) {
        const picojson::object& o = v.get<picojson::object>();
        out.write("{\n", 2);
        indent.push_back('\t');
        bool first = true;
        for (const auto& member : o) {
            if (!first) out.write(",\n", 2);
            first = false;
            out.write(indent.data(), indent.size());
            writeString(member.first, out);
            out.put(':');
            writeValue(member.second, out, indent);
        }
        out.put('\n');
        // The tab is dropped before the closing brace, which so lines up with the line that opened
        // the object. An empty object still takes these steps and comes out as two braces with an
        // empty line between them.
        indent.pop_back();
        out.write(indent.data(), indent.size());
        out.put('}');
    } else if (v.is<picojson::array>()) {
        const picojson::array& a = v.get<picojson::array>();
        out.put('[');
        bool first = true;
        for (const auto& element : a) {
            if (!first) out.put(',');
            first = false;
            writeValue(element, out, indent);
        }
        out.put(']');
    } else if (v.is<std::string>()) {
        writeString(v.get<std::string>(), out);
    } else if (isInteger(v)) {
        // Integers are tested for ahead of doubles so that they are written without decimals and
        // read back as integers: 5 stays 5, where the double would be 5.00000000.
        char buf[24];
        out.write(buf, formatInteger(v.get<int64_t>(), buf));
    } else if (isNumber(v)) {
        char buf[kNumberTextCapacity];
        out.write(buf, formatNumber(v.get<double>(), buf));
    } else if (v.is<bool>()) {
        if (v.get<bool>()) out.write("true", 4);
        else out.write("false", 5);
    } else {
        out.write("null", 4);
    }
}

}  // namespace

// Numbers come out as the writer prints them, but a string is returned bare, without quotes or
// escapes, and an array or object only as the name of its type. The result is therefore not JSON
// text in general.
std::string toStr(const picojson::value& v) {
    if (isInteger(v)) {
        char buf[24];
        return std::string(buf, formatInteger(v.get<int64_t>(), buf));
    }
    if (isNumber(v)) {
        char buf[kNumberTextCapacity];
        return std::string(buf, formatNumber(v.get<double>(), buf));
    }
    if (v.is<std::string>()) return v.get<std::string>();
    if (v.is<bool>()) return v.get<bool>() ? "true" : "false";
    if (v.is<picojson::array>()) return "array";
    if (v.is<picojson::object>()) return "object";
    return "null";
}

// Appends to `out`; what the string already holds stays in front.
void serialize(const picojson::value& v, std::string& out) {
    StringSink sink(out);
    std::string indent;
    writeValue(v, sink, indent);
}

void serialize(const picojson::value& v, std::ostream& out) {
    // The sink keeps back up to one block, which it writes when it is destroyed on return.
    StreamSink sink(out);
    std::string indent;
    writeValue(v, sink, indent);
}

std::string serialize(const picojson::value& v) {
    std::string s;
    serialize(v, s);
    return s;
}

// --- Reader ------------------------------------------------------------------

namespace {

// One character of look-back, as the error message needs: the character that
// stopped the reader is the first one of "near:".
class TextInput {
public:
    TextInput(const char* begin, const char* end) : _cur(begin), _end(end) {}
    // Appends the characters of a text up to its next quote, backslash or
    // control character (none of which it takes) at once: a state's texts
    // run to megabytes.
    void takePlain(std::string& out) {
        // The character getc handed out last, such as the opening quote, is still under _cur. It
        // has to be stepped over first, or it would be appended as part of the text.
        if (_consumed) {
            if (*_cur == '\n') ++_line;
            ++_cur;
            _consumed = false;
        }
        const char* p = _cur;
        while (p < _end) {
            const unsigned char u = static_cast<unsigned char>(*p);
            if (u < ' ' || u == '"' || u == '\\') break;
            ++p;
        }
        out.append(_cur, static_cast<size_t>(p - _cur));
        _cur = p;
    }
    // Hands out the character at _cur without stepping over it; the step is made by the next call.
    // A line is counted when its newline is stepped over, so an error at the newline itself still
    // belongs to the line it ends.
    int getc() {
        if (_consumed) {
            if (*_cur == '\n') ++_line;
            ++_cur;
        }
        if (_cur == _end) {
            // With the flag cleared, a further call returns -1 again and does not step past the
            // end.
            _consumed = false;
            return -1;
        }
        _consumed = true;
        // As unsigned, the byte 0xff is 255 and cannot be taken for the -1 that marks the end.
        return static_cast<unsigned char>(*_cur);
    }
    // Gives back one character only, by cancelling the pending step. After -1 nothing is pending,
    // so the call changes nothing.
    void ungetc() { _consumed = false; }
    int line() const { return _line; }
    void finish() {}

private:
    const char* _cur;
    const char* _end;
    // Set while the character at _cur has been handed out but not yet stepped over.
    bool _consumed = false;
    int _line = 1;
};

// The same delayed step over a stream buffer: sgetc looks at a character, and sbumpc takes it only
// when the next one is asked for. A character given back has thus never left the buffer, and no
// putback is needed.
class StreamInput {
public:
    explicit StreamInput(std::streambuf* buf) : _buf(buf) {}
    int getc() {
        if (_consumed) {
            if (_buf->sbumpc() == '\n') ++_line;
        }
        int c = _buf->sgetc();
        if (c == std::char_traits<char>::eof()) {
            _consumed = false;
            return -1;
        }
        _consumed = true;
        return static_cast<unsigned char>(c);
    }
    void ungetc() { _consumed = false; }
    // One character at a time (getc).
    void takePlain(std::string&) {}
    int line() const { return _line; }
    // Leaves the stream just after the last character read.
    void finish() {
        // A closing bracket has only been looked at so far and would be the first character of the
        // next read. After a bare number the character behind it was given back, so nothing is
        // taken and it stays in the stream.
        if (_consumed) _buf->sbumpc();
        _consumed = false;
    }

private:
    std::streambuf* _buf;
    bool _consumed = false;
    int _line = 1;
};

// Made once, at the first call, and kept for the life of the process. With it strtod_l expects a
// full stop even where the host's locale uses a comma.
locale_t cLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

// Gives the double that `value` would become if it were written and read again. For 0.1f the
// product is about 10000000.149, the whole number 10000000, and the result the double 0.1. NaN and
// the infinities take the text and come back as formatNumber replaces them.
double numberAsWritten(double value) {
    // A float's value (at most 24 significant bits) times 10^8 (27 bits) is
    // exact in a double, and so is the whole number of hundred-millionths
    // nearest it: the writer's eight decimals, where the value is not
    // halfway between two of them. That whole number divided by 10^8,
    // rounded once, is the double nearest the text's number, which is what
    // the reader's correctly rounded strtod gives. A value held as a
    // module's parameter (a float) is so kept without writing and reading
    // a text; any other value, and a tie, takes the text.
    if (std::isfinite(value) && std::fabs(value) < 67108864.0 && double(float(value)) == value) {
        // Below 2^26 the product stays under 6.72e15 and so under 2^53, where doubles still tell
        // all whole numbers apart.
        const double hundredMillionths = value * 1e8;
        const double whole = std::nearbyint(hundredMillionths);
        // 0.001953125 gives 195312.5, a tie, and goes on to the text, which decides the rounding.
        if (std::fabs(hundredMillionths - whole) != 0.5) return whole / 1e8;
    }
    char text[kNumberTextCapacity + 1];
    const size_t length = formatNumber(value, text);
    // strtod_l needs the terminating null that to_chars does not write; the extra byte of the
    // array is for it.
    text[length] = 0;
    char* end = nullptr;
    return strtod_l(text, &end, cLocale());
}

namespace {

// Decides whether the characters Reader::number gathered form a number at all, since that function
// takes digits, signs, full stops and exponent letters in any order.
bool convertNumber(const std::string& token, picojson::value& out) {
    // A full stop or an exponent makes a number: 1e5 is the number 100000.0
    // as in every other JSON text.
    if (token.find_first_of(".eE") != std::string::npos) {
        const char* begin = token.c_str();
        char* end = nullptr;
        // strtod's grammar, but always with a full stop as decimal point.
        double d = strtod_l(begin, &end, cLocale());
        // strtod stops where its grammar does, so the whole token must have been used: 1.2.3 ends
        // at the second full stop and is refused.
        if (end != begin + token.size()) return false;
        // The text form cannot hold an infinity: a literal too large for a
        // double is refused rather than read as one.
        if (std::isinf(d)) return false;
        out.set<double>(d);
        return true;
    }
    // Base-10 integer with an optional sign, saturating at the 64-bit limits.
    size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '-' || token[i] == '+')) {
        negative = token[i] == '-';
        ++i;
    }
    if (i == token.size()) return false;
    // The negative side reaches one further: 9223372036854775808 is allowed after a minus sign,
    // but only 9223372036854775807 without one.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    uint64_t magnitude = 0;
    bool saturated = false;
    for (; i < token.size(); ++i) {
        char c = token[i];
        if (c < '0' || c > '9') return false;
        unsigned digit = unsigned(c - '0');
        // The value is settled, but the remaining characters must still be checked to be digits.
        if (saturated) continue;
        // Tests magnitude * 10 + digit > limit without overflowing. At 922337203685477580 without
        // a minus sign, a digit 7 gives a bound of 922337203685477580 and is taken, reaching the
        // limit exactly; a digit 8 gives a bound one lower and saturates.
        if (magnitude > (limit - digit) / 10) {
            magnitude = limit;
            saturated = true;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    int64_t value;
    // A magnitude of 2^63 does not fit an int64, so it cannot be converted and then negated; the
    // smallest value is named directly.
    if (negative) value = magnitude == limit ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
    else value = int64_t(magnitude);
    out.set<int64_t>(value);
    return true;
}

// Recursive descent, one function for each kind of value, each skipping the blanks before its
// tokens. A character that does not fit is given back before false is returned, so that the error
// text begins with it. A false return ends the whole parse, and no function tries another reading
// after it.
template <class Input>
class Reader {
public:
    explicit Reader(Input& in) : _in(in) {}

    bool value(picojson::value& out) {
        skipBlanks();
        int ch = _in.getc();
        switch (ch) {
            // The first letter has been taken, so match compares only the rest. The comma
            // expression assigns the value and yields true.
            case 'n': return match("ull") && (out = picojson::value(), true);
            case 'f': return match("alse") && (out = picojson::value(false), true);
            case 't': return match("rue") && (out = picojson::value(true), true);
            case '"': {
                std::string s;
                if (!string(s)) return false;
                out = picojson::value(std::move(s));
                return true;
            }
            case '[': return array(out);
            case '{': return object(out);
            default:
                if (ch == '-' || (ch >= '0' && ch <= '9')) {
                    // The first digit or sign is part of the token that number() gathers, so it
                    // goes back first.
                    _in.ungetc();
                    return number(out);
                }
                _in.ungetc();
                return false;
        }
    }

private:
    void skipBlanks() {
        for (;;) {
            int ch = _in.getc();
            if (!(ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r')) {
                _in.ungetc();
                return;
            }
        }
    }

    // Serves both as a demand and as a question: when the next token is another one, it is given
    // back and only the blanks are gone. The array and object loops rely on this to look for a
    // comma or an early closing bracket.
    bool expect(int expected) {
        skipBlanks();
        if (_in.getc() != expected) {
            _in.ungetc();
            return false;
        }
        return true;
    }

    bool match(const char* rest) {
        for (; *rest; ++rest) {
            if (_in.getc() != *rest) {
                _in.ungetc();
                return false;
            }
        }
        return true;
    }

    bool number(picojson::value& out) {
        std::string token;
        for (;;) {
            int ch = _in.getc();
            if ((ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == 'e' || ch == 'E' || ch == '.') {
                token.push_back(static_cast<char>(ch));
            } else {
                _in.ungetc();
                break;
            }
        }
        return !token.empty() && convertNumber(token, out);
    }

    // Reads exactly four hex digits of either case; -1 means that one was missing, and cannot be
    // confused with a code, which is 0 to 0xffff.
    int quadHex() {
        int code = 0;
        for (int i = 0; i < 4; ++i) {
            int ch = _in.getc();
            int digit;
            if (ch >= '0' && ch <= '9') digit = ch - '0';
            else if (ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
            else if (ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
            else {
                _in.ungetc();
                return -1;
            }
            code = code * 16 + digit;
        }
        return code;
    }

    // Called after the backslash and the u; appends the character as UTF-8. Characters above
    // 0xffff come as two escapes, both read here: d83d and de00 give 0x10000 + (0x3d << 10) +
    // 0x200 = 0x1f600. A first half without its second is refused.
    bool codePoint(std::string& out) {
        int code = quadHex();
        if (code < 0) return false;
        if (code >= 0xdc00 && code <= 0xdfff) return false;  // a lone second half
        if (code >= 0xd800 && code <= 0xdbff) {
            if (_in.getc() != '\\') {
                _in.ungetc();
                return false;
            }
            if (_in.getc() != 'u') {
                _in.ungetc();
                return false;
            }
            int low = quadHex();
            // The -1 of a failed quadHex is below the range too, so this one test covers both
            // failures.
            if (low < 0xdc00 || low > 0xdfff) return false;
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        }
        // The code's size sets the number of bytes: the first one carries the highest bits and the
        // length mark, and each further one six bits. 0xe9 becomes c3 a9, and 0x20ac becomes e2 82
        // ac.
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xc0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xe0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
        } else {
            out.push_back(static_cast<char>(0xf0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
        }
        return true;
    }

    // After the opening quote.
    bool string(std::string& out) {
        for (;;) {
            // Takes nothing when the input is a stream; each plain character then goes through
            // getc and the push_back below.
            _in.takePlain(out);
            int ch = _in.getc();
            if (ch < ' ') {  // the end of the text, or a raw control character
                _in.ungetc();
                return false;
            }
            if (ch == '"') return true;
            if (ch != '\\') {
                out.push_back(static_cast<char>(ch));
                continue;
            }
            ch = _in.getc();
            switch (ch) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u':
                    if (!codePoint(out)) return false;
                    break;
                default:  // an unknown escape: "near:" starts at it
                    _in.ungetc();
                    return false;
            }
        }
    }

    // Bounds how deep arrays and objects may nest, and with that how much stack the recursion can
    // use. leave() is called on success only, because a refusal ends the parse.
    bool enter() { return ++_depth <= kMaxParseDepth; }
    void leave() { --_depth; }

    // After the opening bracket.
    bool array(picojson::value& out) {
        if (!enter()) return false;
        picojson::array a;
        // An empty array is settled here. Once a comma has been read a value must follow, so [1,]
        // is refused: value() meets the closing bracket.
        if (!expect(']')) {
            do {
                a.emplace_back();
                // The element is parsed in its place in the vector. Nested arrays fill vectors of
                // their own, so the reference stays good during the call.
                if (!value(a.back())) return false;
            } while (expect(','));
            if (!expect(']')) return false;
        }
        out = picojson::value(std::move(a));
        leave();
        return true;
    }

    // After the opening brace.
    bool object(picojson::value& out) {
        if (!enter()) return false;
        picojson::object o;
        if (!expect('}')) {
            do {
                std::string key;
                if (!expect('"') || !string(key) || !expect(':')) return false;
                picojson::value member;
                if (!value(member)) return false;
                o[key] = std::move(member);  // a repeated key keeps the last value
            } while (expect(','));
            if (!expect('}')) return false;
        }
        out = picojson::value(std::move(o));
        leave();
        return true;
    }

    Input& _in;
    int _depth = 0;
};

// Reads one value and does not look at what follows it. On failure the message carries the line
// reached and the rest of that line from the offending character on, with control characters left
// out.
template <class Input>
bool parseInput(picojson::value& out, Input& in, std::string& error) {
    picojson::value result;
    Reader<Input> reader(in);
    if (reader.value(result)) {
        in.finish();
        // The caller's value is replaced only now, when the text has been read to the end of its
        // value; a syntax error part of the way leaves it untouched.
        out.swap(result);
        error.clear();
        return true;
    }
    char buf[64];
    snprintf(buf, sizeof(buf), "syntax error at line %d near: ", in.line());
    error = buf;
    for (;;) {
        int ch = in.getc();
        if (ch == -1 || ch == '\n') break;
        if (ch >= ' ') error.push_back(static_cast<char>(ch));
    }
    // For a stream this also takes the newline that ended the message, so a later read starts on
    // the next line.
    in.finish();
    return false;
}

}  // namespace

bool parse(picojson::value& out, const std::string& text, std::string& error) {
    TextInput in(text.data(), text.data() + text.size());
    return parseInput(out, in, error);
}

bool parse(picojson::value& out, std::istream& in, std::string& error) {
    // Works on the stream buffer directly, so reaching the end does not set the stream's own end
    // or fail flags. A stream without a buffer gets the message an empty text would.
    std::streambuf* buf = in.rdbuf();
    bool ok;
    if (!buf) {
        error = "syntax error at line 1 near: ";
        ok = false;
    } else {
        StreamInput input(buf);
        ok = parseInput(out, input, error);
    }
    // Set by this overload only, and emptied by each success; the overload that reads a string
    // reports through `error` alone.
    lastError() = ok ? std::string() : error;
    return ok;
}

std::string& lastError() {
    // One string for each thread, so parses running at the same time do not overwrite each other's
    // message.
    thread_local std::string error;
    return error;
}

// --- Typed reads -------------------------------------------------------------

bool numberOf(const picojson::value& v, double& out) {
    if (isNumber(v)) {
        out = v.get<double>();
        return true;
    }
    if (isInteger(v)) {
        out = static_cast<double>(v.get<int64_t>());
        return true;
    }
    return false;
}

// Takes a double that holds a whole number as well: 3.0 gives 3, while 3.5 is refused.
bool wholeNumberOf(const picojson::value& v, long long& out) {
    if (isInteger(v)) {
        out = static_cast<long long>(v.get<int64_t>());
        return true;
    }
    if (!isNumber(v)) return false;
    // The range test is written as a negation so that NaN, which fails both comparisons, is
    // refused before the cast. 2^63 itself is left out, being one more than a long long holds.
    const double d = v.get<double>();
    // -2^63 and every double below 2^63 convert exactly.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || d != std::trunc(d)) return false;
    out = static_cast<long long>(d);
    return true;
}

bool read(const picojson::value& obj, const std::string& key, long& out) {
    long long whole = 0;
    if (!read(obj, key, whole)) return false;
    out = long(whole);
    return true;
}

bool read(const picojson::value& obj, const std::string& key, long long& out) {
    const picojson::value* m = find(obj, key);
    return m && wholeNumberOf(*m, out);
}

bool read(const picojson::value& obj, const std::string& key, int& out) {
    long long whole = 0;
    if (!read(obj, key, whole)) return false;
    out = static_cast<int>(whole);
    return true;
}

// Takes integers too, converted to double; beyond 2^53 not all of them have a double of their own,
// and the nearest is given.
bool read(const picojson::value& obj, const std::string& key, double& out) {
    const picojson::value* m = find(obj, key);
    return m && numberOf(*m, out);
}

bool read(const picojson::value& obj, const std::string& key, float& out) {
    double d = 0.0;
    if (!read(obj, key, d)) return false;
    // Converting a double outside float's range is undefined, so it is held to the limits first:
    // 1e39 becomes FLT_MAX.
    if (d > FLT_MAX) d = FLT_MAX;
    else if (d < -FLT_MAX) d = -FLT_MAX;
    out = static_cast<float>(d);
    return true;
}

bool read(const picojson::value& obj, const std::string& key, bool& out) {
    const picojson::value* m = find(obj, key);
    if (!m || !m->is<bool>()) return false;
    out = m->get<bool>();
    return true;
}

bool read(const picojson::value& obj, const std::string& key, std::string& out) {
    const picojson::value* m = find(obj, key);
    if (!m || !m->is<std::string>()) return false;
    out = m->get<std::string>();
    return true;
}

// Copies the whole array, nested values included; find() gives access to it without a copy.
bool read(const picojson::value& obj, const std::string& key, picojson::array& out) {
    const picojson::value* m = find(obj, key);
    if (!m || !m->is<picojson::array>()) return false;
    out = m->get<picojson::array>();
    return true;
}

bool read(const picojson::value& obj, const std::string& key, picojson::object& out) {
    const picojson::value* m = find(obj, key);
    if (!m || !m->is<picojson::object>()) return false;
    out = m->get<picojson::object>();
    return true;
}

// --- Ranged reads ------------------------------------------------------------------

namespace {

// Nine significant digits are enough to tell any two floats apart: 0.1f prints as 0.100000001. The
// longest such text, with sign and exponent, is well within the 32 bytes.
std::string numberText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    // printf follows the process locale: the decimal mark is a full stop.
    for (char* c = text; *c; ++c)
        if (*c == ',') *c = '.';
    return text;
}

std::string integerText(long long value) { return std::to_string(value); }

[[noreturn]] void refuse(const std::string& member, const std::string& value, const std::string& min,
                         const std::string& max) {
    throw OutOfRange(member, value, min, max);
}

}  // namespace

// what() is given only the short phrase; the full sentence is built in _text, for example: "gain"
// is 12, outside 0 to 10.
OutOfRange::OutOfRange(const std::string& member, const std::string& value, const std::string& min,
                       const std::string& max)
    : std::runtime_error("out of range"),
      _member(member),
      _text("\"" + member + "\" is " + value + ", outside " + min + " to " + max) {}

OutOfRange::OutOfRange(const std::string& member, const std::string& value, const std::string& wanted)
    : std::runtime_error("not a number"), _member(member), _text("\"" + member + "\" is " + value + ", not " + wanted) {}

// The first place that is not empty stays. Later calls add nothing, so several callers may each
// name a place as the exception passes through them.
void OutOfRange::within(const std::string& place) {
    if (_placed || place.empty()) return;
    _placed = true;
    _text += " in " + place;
}

void checkInRange(const std::string& member, double value, double min, double max) {
    // Negated so that NaN, for which both comparisons are false, is refused as well.
    if (!(value >= min && value <= max)) refuse(member, numberText(value), numberText(min), numberText(max));
}

void checkInRange(const std::string& member, long long value, long long min, long long max) {
    if (value < min || value > max) refuse(member, integerText(value), integerText(min), integerText(max));
}

// Names a value for an error message: a string in quotes, cut to its first 40 bytes when longer,
// and a container by its kind only, which keeps the message short.
std::string describe(const picojson::value& v) {
    if (v.is<std::string>()) {
        std::string text = v.get<std::string>();
        if (text.size() > 40) text = text.substr(0, 40) + "...";
        return "\"" + text + "\"";
    }
    if (v.is<picojson::array>()) return "an array";
    if (v.is<picojson::object>()) return "an object";
    return toStr(v);  // null, true, false
}

namespace {

// The member `key` as a number, of either spelling: nullptr when it is
// missing; refused when it is there and no number.
const picojson::value* numberMember(const picojson::value& obj, const std::string& key, double& out) {
    const picojson::value* m = find(obj, key);
    if (m && !numberOf(*m, out)) throw OutOfRange(key, describe(*m), "a number");
    return m;
}

// Missing gives nullptr, and a whole number of either spelling is stored in `out`. A string or
// other type throws, and so does a fraction such as 3.5.
const picojson::value* wholeMember(const picojson::value& obj, const std::string& key, long long& out) {
    const picojson::value* m = find(obj, key);
    if (!m || wholeNumberOf(*m, out)) return m;
    if (!isNumber(*m)) throw OutOfRange(key, describe(*m), "a whole number");
    const double d = m->get<double>();
    // A whole number too large for 64 bits is out of every range; a fraction
    // is no whole number.
    if (d == std::trunc(d)) {
        // Saturates so that the callers' comparisons work on a long long: 1e30 becomes the largest
        // one and -1e30 the smallest.
        out = d > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
        return m;
    }
    throw OutOfRange(key, numberText(d), "a whole number");
}

}  // namespace

bool readInRange(const picojson::value& obj, const std::string& key, long long& out, long long min, long long max) {
    long long value = 0;
    const picojson::value* m = wholeMember(obj, key, value);
    if (!m) return false;
    if (value < min || value > max) {
        // The value as written, not as saturated to 64 bits.
        double written = 0.0;
        // For 1e30 and a range of 0 to 100, `value` holds the saturated number, but the message
        // says 1e+30. An integer is printed from `value`, since passing it through a double could
        // change its digits.
        numberOf(*m, written);
        refuse(key, isInteger(*m) ? integerText(value) : numberText(written), integerText(min), integerText(max));
    }
    out = value;
    return true;
}

bool readInRange(const picojson::value& obj, const std::string& key, int& out, int min, int max) {
    long long value = 0;
    if (!readInRange(obj, key, value, min, max)) return false;
    // The range was given as two ints, so a value within it fits and the cast loses nothing.
    out = static_cast<int>(value);
    return true;
}

bool readInRange(const picojson::value& obj, const std::string& key, double& out, double min, double max) {
    double value = 0.0;
    if (!numberMember(obj, key, value)) return false;
    checkInRange(key, value, min, max);
    out = value;
    return true;
}

bool readInRange(const picojson::value& obj, const std::string& key, float& out, float min, float max) {
    double value = 0.0;
    if (!readInRange(obj, key, value, static_cast<double>(min), static_cast<double>(max))) return false;
    // Checked as a double before it is narrowed. As both bounds are floats, rounding to the
    // nearest float cannot carry the value past either of them.
    out = static_cast<float>(value);
    return true;
}

// Forgives only the size of the number: with a range of 0 to 100, 250 gives 100, and so does 1e30
// after wholeMember has saturated it. A wrong type or a fraction still throws, and a missing
// member returns false with `out` unchanged.
bool readClamped(const picojson::value& obj, const std::string& key, long long& out, long long min, long long max) {
    long long value = 0;
    if (!wholeMember(obj, key, value)) return false;
    out = value < min ? min : (value > max ? max : value);
    return true;
}

bool readClamped(const picojson::value& obj, const std::string& key, double& out, double min, double max) {
    double value = 0.0;
    if (!numberMember(obj, key, value)) return false;
    out = value < min ? min : (value > max ? max : value);
    return true;
}

// --- Builders ----------------------------------------------------------------

picojson::value number(double d) {
    // Held as a double even when whole, so number(2) is written as 2.00000000 and not as 2.
    picojson::value v;
    v.set<double>(d);
    return v;
}

void setMember(picojson::value& obj, const std::string& key, picojson::value value) {
    // Anything that is not yet an object, a null included, is replaced by an empty one, and its
    // former value is lost. A member already there under `key` is overwritten.
    if (!obj.is<picojson::object>()) obj = emptyObject();
    obj.get<picojson::object>()[key] = std::move(value);
}

}  // namespace Json
}  // namespace Corvane
