// Reading dropped file lists. See filelistpackage.h.
#include "platform/vstgui/filelistpackage.h"

namespace VSTGUI {

namespace {

// The value of one hex digit in either case, or -1, which localPath reads as a broken escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The local path of one URI; false for anything that is not one.
bool localPath(const std::string& uri, std::string& path) {
    std::string rest;
    if (startsWith(uri, "file:///"))
        rest = uri.substr(7);
    else if (startsWith(uri, "file://localhost/"))
        rest = uri.substr(16);
    else if (startsWith(uri, "file:/") && !startsWith(uri, "file://"))
        rest = uri.substr(5);
    else
        return false;
    path.clear();
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '?' || c == '#')
            return false;  // a query or fragment names no plain file
        if (c != '%') {
            path += c;
            continue;
        }
        // A digit past the end counts as -1 too, so a trailing %4 is refused just like %zz.
        const int high = i + 1 < rest.size() ? hexValue(rest[i + 1]) : -1;
        const int low = i + 2 < rest.size() ? hexValue(rest[i + 2]) : -1;
        if (high < 0 || low < 0)
            return false;
        const char decoded = static_cast<char>(high * 16 + low);
        if (decoded == '\0')
            return false;
        path += decoded;
        // Skipping both digits keeps the decoding to one pass: %2541 gives %41, not A.
        i += 2;
    }
    return !path.empty();
}

}  // namespace

std::vector<std::string> localPathsOfUriList(const std::string& text) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    // After the last line start is size + 1, which ends the loop; a text ending in a newline
    // yields one more empty line, skipped below.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0'))
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::string path;
        if (localPath(line, path))
            paths.push_back(path);
    }
    return paths;
}

}  // namespace VSTGUI
