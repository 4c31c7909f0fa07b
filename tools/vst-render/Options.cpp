/*
 * Turns command-line arguments into a filled Options or throws UsageError. parseOptions walks the
 * arguments once and hands numeric values, notes and parameter changes to small parsers, which
 * convert the text strictly and check its range. Notes and parameter changes gather in the order
 * given, whereas a repeated single-value option keeps its last value. File names are stored as
 * text; nothing here opens them.
 */
#include "tools/vst-render/Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace VstRender {

namespace {

// The whole text must be consumed, so "1.5s" fails because strtod stops at the "s". strtod itself
// accepts "inf" and "nan", which is why the result must also be finite.
double parseNumber(const std::string& text, const std::string& what) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an older ERANGE
    // would reject a good number.
    errno = 0;
    double value = std::strtod(begin, &end);
    if (text.empty() || end != begin + text.size() || errno == ERANGE || !std::isfinite(value))
        throw UsageError(what + ": not a number: '" + text + "'");
    return value;
}

long parseInteger(const std::string& text, const std::string& what) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // Base 10 is fixed: "010" is ten, and "0x10" fails because parsing stops at the "x".
    long value = std::strtol(begin, &end, 10);
    if (text.empty() || end != begin + text.size() || errno == ERANGE)
        throw UsageError(what + ": not an integer: '" + text + "'");
    return value;
}

void requireRange(double value, double lo, double hi, const std::string& what) {
    // Written as a negation so that NaN, for which both comparisons are false, is refused too.
    if (!(value >= lo && value <= hi)) {
        char text[160];
        std::snprintf(text, sizeof(text), "%s must lie in %g to %g", what.c_str(), lo, hi);
        throw UsageError(text);
    }
}

// Empty parts are kept: "1::2" gives three parts and an empty text gives one. parseNote therefore
// sees four parts in "0:60:100:" and fails on the empty length.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

NoteSpec parseNote(const std::string& text) {
    auto parts = split(text, ':');
    if (parts.size() != 4) throw UsageError("--note wants START_S:KEY:VELOCITY:LENGTH_S, got '" + text + "'");
    NoteSpec n;
    n.start = parseNumber(parts[0], "--note start");
    n.key = int(parseInteger(parts[1], "--note key"));
    n.velocity = int(parseInteger(parts[2], "--note velocity"));
    n.length = parseNumber(parts[3], "--note length");
    requireRange(n.start, 0, 86400, "--note start");
    requireRange(n.key, 0, 127, "--note key");
    requireRange(n.velocity, 1, 127, "--note velocity");
    // requireRange would let its lower bound through, and a length of zero is not allowed.
    if (!(n.length > 0) || n.length > 86400) throw UsageError("--note length must be above 0 s");
    return n;
}

ParamSpec parseParam(const std::string& text) {
    size_t eq = text.find('=');
    // The search starts at the "=", so an earlier "@" does not count. For "3=0.5@2", eq is 1 and
    // at is 5: the value is the 3 characters from position 2, and the start is "2".
    size_t at = text.find('@', eq == std::string::npos ? 0 : eq);
    if (eq == std::string::npos || at == std::string::npos)
        throw UsageError("--param wants INDEX=VALUE@START_S, got '" + text + "'");
    ParamSpec p;
    long index = parseInteger(text.substr(0, eq), "--param index");
    // Checked while still a long, since narrowing first could wrap a huge index into the allowed
    // range.
    requireRange(double(index), 0, 1e6, "--param index");
    p.index = int(index);
    double value = parseNumber(text.substr(eq + 1, at - eq - 1), "--param value");
    requireRange(value, 0, 1, "--param value");
    p.value = float(value);
    p.start = parseNumber(text.substr(at + 1), "--param start");
    requireRange(p.start, 0, 86400, "--param start");
    return p;
}

}  // namespace

const char* usage() {
    return "usage: vst-render PLUGIN.so --out OUT.wav [--rate HZ] [--block FRAMES] [--seconds S] "
           "[--midi FILE.mid] [--note START_S:KEY:VELOCITY:LENGTH_S]... [--chunk FILE] [--settle S] "
           "[--param INDEX=VALUE@START_S]... [--save-chunk FILE]\n"
           "  --param sets host parameter INDEX to VALUE (0 to 1) at the frame of START_S: the block that holds\n"
           "  that frame is split there, so the value is in effect from that very frame on.";
}

Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            // Returns before the checks for required arguments, so help needs neither plug-in nor
            // output file.
            o.help = true;
            return o;
        }
        if (arg.rfind("--", 0) != 0) {
            if (!o.plugin.empty()) throw UsageError("more than one plug-in given: '" + arg + "'");
            o.plugin = arg;
            continue;
        }
        if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
        // Taken as the value whatever it looks like: "--out --help" names a file "--help".
        const std::string& value = args[++i];
        if (arg == "--out") {
            o.out = value;
        } else if (arg == "--rate") {
            long rate = parseInteger(value, "--rate");
            requireRange(double(rate), 8000, 384000, "--rate");
            o.rate = int(rate);
        } else if (arg == "--block") {
            long block = parseInteger(value, "--block");
            requireRange(double(block), 1, 16384, "--block");
            o.block = int(block);
        } else if (arg == "--seconds") {
            double seconds = parseNumber(value, "--seconds");
            if (!(seconds > 0) || seconds > 86400) throw UsageError("--seconds must be above 0");
            o.seconds = seconds;
        } else if (arg == "--midi") {
            o.midi = value;
        } else if (arg == "--note") {
            o.notes.push_back(parseNote(value));
        } else if (arg == "--chunk") {
            o.chunk = value;
        } else if (arg == "--settle") {
            double settle = parseNumber(value, "--settle");
            requireRange(settle, 0, 600, "--settle");
            o.settle = settle;
        } else if (arg == "--param") {
            o.params.push_back(parseParam(value));
        } else if (arg == "--save-chunk") {
            o.saveChunk = value;
        } else {
            throw UsageError("unknown option " + arg);
        }
        // Matters for the file options, whose text is stored unparsed; the number parsers have
        // already refused an empty value.
        if (value.empty()) throw UsageError(arg + " needs a value");
    }
    if (o.plugin.empty()) throw UsageError("no plug-in given");
    if (o.out.empty()) throw UsageError("no output file given (--out OUT.wav)");
    return o;
}

}  // namespace VstRender
