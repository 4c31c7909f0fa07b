#include "xplatform/ConfinedPath.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace Corvane {

bool staysInsideFolder(const std::string& path) {
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos) return false;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

bool resolvedPathForm(const std::string& path, std::string& out) {
    char real[PATH_MAX];
    std::string probe = path;
    while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
    std::string rest;  // the part that does not exist, each piece after '/'
    while (!::realpath(probe.c_str(), real)) {
        struct stat st;
        if (::lstat(probe.c_str(), &st) == 0) return false;
        const std::size_t slash = probe.find_last_of('/');
        if (slash == std::string::npos) {
            if (probe == "." || probe == "..") return false;
            rest = "/" + probe + rest;  // relative: below the working folder
            probe = ".";
            continue;
        }
        // Nothing resolves a ".." below a folder that is not there: kept, it
        // would climb out of whatever the path is compared with.
        if (probe.compare(slash, std::string::npos, "/..") == 0) return false;
        rest = probe.substr(slash) + rest;
        probe.erase(slash == 0 ? 1 : slash);
    }
    out = real;
    if (out == "/") out.clear();
    out += rest;
    return true;
}

bool resolvesInsideFolder(const std::string& path, const std::string& folder) {
    if (path.empty() || folder.empty()) return false;
    std::string file;
    std::string root;
    if (!resolvedPathForm(path, file) || !resolvedPathForm(folder, root)) return false;
    root += '/';
    file += '/';
    return file.compare(0, root.size(), root) == 0;
}

}  // namespace Corvane
