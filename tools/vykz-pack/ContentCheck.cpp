/*
 * Walks a content folder, tests each visible file according to its extension and returns the
 * faults as text lines. The listing is completed and sorted before the first file is opened, so
 * the result does not depend on the order in which the disk returns names. JSON files are parsed
 * and, for three of the extensions, the files they name are looked up under the same root; scripts
 * are compiled but not run; property files are read line by line for colours. A fault does not
 * stop the run, so one pass reports the faults of all files.
 */
#include "tools/vykz-pack/ContentCheck.h"

#include "patterns/Json.h"
#include "platform/dukglue/Duktape.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <system_error>

namespace VykzPack {

namespace fs = std::filesystem;

namespace {

std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string lowered(std::string text) {
    // The parameter is unsigned because std::tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The number in "line N" of a parser's message, else 1.
int lineInMessage(const std::string& message) {
    std::smatch match;
    static const std::regex line("line ([0-9]+)");
    if (std::regex_search(message, match, line)) return std::max(1, std::atoi(match[1].str().c_str()));
    return 1;
}

// The line of the first place where `value` is written as a JSON string
// (a '/' may be written "\/"), else 1.
int lineOfString(const std::string& text, const std::string& value) {
    std::string escaped;
    for (char c : value) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    // The quotes make the match a whole string: looking for kick does not stop at "kick2". The
    // plain spelling is tried first, then the one with each slash escaped, so a/b is also found as
    // "a\/b".
    size_t at = text.find('"' + value + '"');
    if (at == std::string::npos) at = text.find('"' + escaped + '"');
    if (at == std::string::npos) return 1;
    return 1 + int(std::count(text.begin(), text.begin() + long(at), '\n'));
}

// Holds the state of one check. faults only grows and run does not clear it, so each check takes a
// new Checker.
class Checker {
public:
    explicit Checker(const fs::path& root) : root(root) {}

    std::vector<std::string> run() {
        std::vector<fs::path> files;
        std::error_code error;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            // Hidden files and folders are not packed, so not checked.
            if (!name.empty() && name[0] == '.') {
                // Without this the walk would still descend into the hidden folder and collect the
                // visible names inside it.
                if (it->is_directory(error)) it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file(error)) files.push_back(it->path());
        }
        // A failed listing ends the loop, but the files gathered up to then are still checked. The
        // empty path makes report name the folder itself.
        if (error) report(fs::path(), 1, "cannot list the folder: " + error.message());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) checkFile(file);
        return faults;
    }

private:
    fs::path root;
    std::vector<std::string> faults;

    // Works on the path text alone, which suffices because the files were found by walking root
    // and so begin with it.
    std::string relative(const fs::path& file) const { return file.lexically_relative(root).generic_string(); }

    void report(const fs::path& file, int line, const std::string& what) {
        faults.push_back((file.empty() ? root.generic_string() : relative(file)) + ":" + std::to_string(line) +
                         ": " + what);
    }

    // The path is relative to the content folder and must not start with a slash, because root /
    // "/x" would discard root. The error_code overload makes a missing file a plain false instead
    // of an exception, and a folder of that name does not count.
    bool exists(const std::string& inside) const {
        std::error_code error;
        return fs::is_regular_file(root / inside, error);
    }

    void checkFile(const fs::path& file) {
        // Lower-cased, so "Kit.JSON" is checked like "kit.json". A file with another extension
        // passes without a check.
        const std::string extension = lowered(file.extension().string());
        if (extension == ".json" || extension == ".vykp" || extension == ".vykm" || extension == ".vyks")
            checkJson(file, extension);
        else if (extension == ".js")
            checkScript(file);
        else if (extension == ".properties")
            checkProperties(file);
    }

    void checkJson(const fs::path& file, const std::string& extension) {
        const std::string text = readWhole(file);
        // Read as the plug-in reads it: what it would refuse is a fault here.
        picojson::value value;
        std::string error;
        if (!Corvane::Json::parse(value, text, error)) {
            // Only the first line of the parser's message is kept, so that the fault stays on one
            // line.
            report(file, lineInMessage(error), "cannot be read: " + error.substr(0, error.find('\n')));
            return;
        }
        auto missing = [&](const std::string& named, const std::string& kind, const std::string& inside) {
            // An empty name refers to nothing, and one starting with '<' points into another
            // expansion, so neither is looked up here.
            if (named.empty() || named[0] == '<' || exists(inside)) return;
            report(file, lineOfString(text, named), "names the " + kind + " \"" + named + "\", but " + inside +
                                                        " is not in the content");
        };
        if (extension == ".vykp") {
            // Keys are matched at any depth, so it does not matter where in a preset the name is
            // nested.
            walk(value, [&](const std::string& key, const std::string& named) {
                if (key == "multisample") missing(named, "multisample", multisamplePath(named));
                // The leading slash means the content folder and is removed for the lookup:
                // "/ir/hall.wav" is sought as "ir/hall.wav".
                if (key == "impulse1" || key == "impulse2")
                    missing(named, "impulse", named[0] == '/' ? named.substr(1) : named);
            });
        } else if (extension == ".vykm" && value.is<picojson::object>()) {
            const auto& object = value.get<picojson::object>();
            auto regions = object.find("r");
            // A file that parses but has another shape is passed over, here and in the tests
            // below; only names that can be read are followed.
            if (regions == object.end() || !regions->second.is<picojson::array>()) return;
            for (const picojson::value& region : regions->second.get<picojson::array>()) {
                if (!region.is<picojson::object>()) continue;
                auto p = region.get<picojson::object>().find("p");
                if (p != region.get<picojson::object>().end() && p->second.is<std::string>()) {
                    const std::string& named = p->second.get<std::string>();
                    // "drums/kick.wav" is sought as "samples/drums/kick.wav".
                    missing(named, "sample", "samples/" + named);
                }
            }
        } else if (extension == ".vyks" && value.is<picojson::object>()) {
            const auto& object = value.get<picojson::object>();
            auto p = object.find("p");
            if (p != object.end() && p->second.is<std::string>()) {
                const std::string& named = p->second.get<std::string>();
                // With a leading slash the path counts from the content folder, otherwise from its
                // samples folder.
                if (!named.empty()) missing(named, "sample data", named[0] == '/' ? named.substr(1) : "samples/" + named);
            }
        }
    }

    // Calls `visit` with every string member of every object in the tree.
    static void walk(const picojson::value& value, const std::function<void(const std::string&, const std::string&)>& visit) {
        if (value.is<picojson::array>()) {
            // Strings directly inside an array have no key and are not visited; the recursion only
            // looks for objects further down.
            for (const picojson::value& item : value.get<picojson::array>()) walk(item, visit);
        } else if (value.is<picojson::object>()) {
            for (const auto& member : value.get<picojson::object>()) {
                if (member.second.is<std::string>()) visit(member.first, member.second.get<std::string>());
                walk(member.second, visit);
            }
        }
    }

    // Where the engine looks for a multisample a preset names.
    static std::string multisamplePath(std::string name) {
        std::replace(name.begin(), name.end(), '\\', '/');
        const size_t sep = name.find_last_of('/');
        const size_t dot = name.rfind('.');
        // Removes the extension only if the dot lies in the last path part. "Keys\Grand.wav"
        // becomes "multisamples/Keys/Grand.vykm", while "v1.2/Grand" keeps its dot because that
        // belongs to the folder.
        if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) name.erase(dot);
        return "multisamples/" + name + ".vykm";
    }

    void checkScript(const fs::path& file) {
        const std::string text = readWhole(file);
        // Each script gets its own heap, so nothing carries over from one file to the next.
        duk_context* ctx = duk_create_heap_default();
        if (!ctx) {
            report(file, 1, "cannot be checked: no memory for the script interpreter");
            return;
        }
        const std::string name = relative(file);
        // The compile call below takes the file name from the top of the stack, so it must be
        // pushed first.
        duk_push_string(ctx, name.c_str());
        // Compiles without running. A nonzero result leaves the error on top of the stack, where
        // the next line reads it.
        if (duk_pcompile_lstring_filename(ctx, 0, text.data(), text.size()) != 0) {
            const std::string message = duk_safe_to_string(ctx, -1);
            report(file, lineInMessage(message), "does not compile: " + message);
        }
        // Reached after success and failure alike; the message was copied into a std::string
        // before the heap that owned it goes.
        duk_destroy_heap(ctx);
    }

    void checkProperties(const fs::path& file) {
        const bool colourTable = lowered(file.filename().string()) == "colors.properties";
        std::istringstream lines(readWhole(file));
        std::string line;
        int number = 0;
        // Six hex digits, or eight with alpha. regex_match needs the whole value to fit, so
        // "#12345" and "#1234567" both fail.
        static const std::regex code("#[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?");
        while (std::getline(lines, line)) {
            ++number;
            const size_t first = line.find_first_not_of(" \t\r");
            // Blank lines and comments are skipped, but they were already counted, so the reported
            // numbers match the file.
            if (first == std::string::npos || line[first] == '#' || line[first] == '!') continue;
            const size_t separator = line.find_first_of("=:", first);
            if (separator == std::string::npos) continue;
            std::string key = line.substr(first, separator - first);
            // For an all-blank text the search returns npos, and npos + 1 wraps to 0, so the whole
            // text is erased. The value below relies on the same.
            key.erase(key.find_last_not_of(" \t") + 1);
            std::string value = line.substr(separator + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            // Trimming '\r' too lets files with Windows line ends pass.
            value.erase(value.find_last_not_of(" \t\r") + 1);
            const bool colourKey = colourTable || lowered(key).find("color") != std::string::npos;
            if (!colourKey) continue;
            const bool looksLikeCode = !value.empty() && value[0] == '#';
            // In a colour table any value that is not a code is a fault, such as "red". Elsewhere
            // a key containing "color" may hold something else, so only a value starting with '#'
            // is held to the pattern.
            if ((colourTable || looksLikeCode) && !std::regex_match(value, code))
                report(file, number, "the colour of " + key + ", \"" + value + "\", is not #RRGGBB or #RRGGBBAA");
        }
    }
};

}  // namespace

std::vector<std::string> checkContentFolder(const std::string& folder) { return Checker(fs::path(folder)).run(); }

}  // namespace VykzPack
