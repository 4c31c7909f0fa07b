/*
 * Builds the install and user directories from the platform's support folders, opens a unit of
 * content as an archive or a folder, and finds out why content that exists cannot be read. The
 * fault check works from the outside in: the unit itself first, then the one file asked for inside
 * it.
 */
#include "src/products/vykEngine/EngineContent.h"

#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace Vyk {

const char* const kMainContentName = "Plumrose 2.vykz";

const char* const kInstallFolder = "Ostreline/Plumrose 2/";

namespace {

std::string installFolderIn(const std::string& supportFolder) {
    Poco::Path path(supportFolder);
    // Without this, Poco takes a last segment with no trailing slash as a file name: "/A/B" would
    // keep B as the file at the end instead of as the parent of the folders pushed below.
    path.makeDirectory();
    path.pushDirectory("Ostreline");
    path.pushDirectory("Plumrose 2");
    return path.toString();
}

}  // namespace

std::string engineInstallDirectory() {
    // The search is given folder and content name together, because a support folder counts only
    // when it holds the content itself.
    return installFolderIn(CrossPlatformApplicationSupportFolder(std::string(kInstallFolder) + kMainContentName));
}

std::string engineUserDirectory() { return installFolderIn(CrossPlatformUserApplicationSupportFolder()); }

std::string engineContentSearchText() {
    std::string text;
    for (const std::string& folder : CrossPlatformApplicationSupportFolders()) {
        if (!text.empty()) text += ", ";
        text += folder;
    }
    return text;
}

std::string mainContentPath() { return engineInstallDirectory() + kMainContentName; }

namespace {

// errno of opening `path` for reading (a folder as a folder), 0 when it
// opens. Never blocks on a named pipe.
int openError(const std::string& path, bool folder) {
    // O_DIRECTORY makes the open fail on anything but a folder, and O_CLOEXEC keeps the descriptor
    // out of programs started meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0));
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

}  // namespace

ContentReadFault contentReadFault(const std::string& path, const std::string& name) {
    struct stat unit;
    // Content that cannot be examined at all gives an empty fault, the same answer as for missing
    // content.
    if (path.empty() || ::stat(path.c_str(), &unit) != 0) return {};
    if (S_ISREG(unit.st_mode)) {
        // An archive: its entries have no permissions of their own.
        const int error = openError(path, false);
        return error ? ContentReadFault{path, error, true, false} : ContentReadFault{};
    }
    if (!S_ISDIR(unit.st_mode)) return {};
    if (const int error = openError(path, true)) return {path, error, true, true};
    const std::string file = path + "/" + name;
    struct stat entry;
    // For example, a folder with read but no search permission passes the open above, yet this
    // stat fails with EACCES, and the fault names the folder as a whole. ENOENT only means that
    // the file is missing.
    if (::stat(file.c_str(), &entry) != 0) {
        // A folder that can be listed but not entered refuses every file.
        const int error = errno;
        return error == ENOENT || error == ENOTDIR ? ContentReadFault{} : ContentReadFault{path, error, true, true};
    }
    if (!S_ISREG(entry.st_mode)) return {};
    const int error = openError(file, false);
    return error ? ContentReadFault{file, error, false, false} : ContentReadFault{};
}

std::string readFaultReason(int error) {
    std::string reason = std::strerror(error);
    // The cast matters because tolower is undefined for negative char values, which bytes outside
    // ASCII can be.
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

FileSystem* openContentFileSystem(const std::string& path) {
    if (path.empty()) return nullptr;
    try {
        Poco::Path asFile(path);
        // A null result, not an exception, leads on to the folder attempt; a Poco exception in
        // either attempt ends in null.
        if (FileSystem* fs = newFileSystem(asFile)) return fs;
        Poco::Path asFolder(path);
        asFolder.makeDirectory();
        return newFileSystem(asFolder);
    } catch (const Poco::Exception&) {
        return nullptr;
    }
}

}  // namespace Vyk
