/*
 * Helpers for paths and files on POSIX systems: they confine a path to given folders, edit path
 * text, make temporary files and folders, copy files and list directories. The text helpers work
 * on C strings in place or in a buffer that the caller must make large enough. The file helpers
 * build a result aside and hand it over once complete, and failures come back as false, null or
 * empty results.
 */
#include "xplatform/ConfinedPath.h"
#include "xplatform/CrossPlatform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

char separatorOr(char separator) { return separator ? separator : CrossPlatformDefaultPathSeparator(); }

}  // namespace

namespace {

// The real path of an existing file or folder, or the empty text.
std::string realPathOf(const std::string& path) {
    if (path.empty()) return {};
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return {};
    return buffer;
}

}  // namespace

char CrossPlatformDefaultPathSeparator() { return '/'; }

std::string CrossPlatformRealPathInside(const std::string& path, const std::vector<std::string>& folders) {
    // A relative path would depend on the current folder, and an embedded null would cut the text
    // short when it is passed on as a C string.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return {};
    const std::string real = realPathOf(path);
    if (real.empty()) return {};
    // The caller gets the resolved path, the same one that was tested against the folders, not the
    // text it passed in. With no folders, nothing is accepted.
    for (const std::string& folder : folders) {
        if (Corvane::resolvesInsideFolder(real, folder)) return real;
    }
    return {};
}

int _mkdir(const char* path) {
    if (!path) return -1;
    return ::mkdir(path, 0777);
}

bool CrossPlatformCreateSubDirs(char* path, char separator) {
    if (!path) return false;
    separator = separatorOr(separator);
    // The path is cut at each separator in turn and then restored, so it must be writable.
    // "/a/b/c" makes "/a" and "/a/b" but not "c", since no separator follows it; "/a/b/c/" makes
    // all three.
    for (char* p = path; *p; ++p) {
        if (*p != separator || p == path) continue;  // a leading separator makes no prefix
        *p = '\0';
        _mkdir(path);  // an existing directory is fine; other failures show in what follows
        *p = separator;
    }
    return false;
}

void CrossPlatformBasename(const char* path, char* out, char separator) {
    if (!out) return;
    if (!path) {
        out[0] = '\0';
        return;
    }
    const char* last = std::strrchr(path, separatorOr(separator));
    const char* name = last ? last + 1 : path;
    // memmove allows out to be the same buffer as path; the extra byte carries the terminating
    // null.
    std::memmove(out, name, std::strlen(name) + 1);
}

// Cuts the path at its last separator and returns the place of the cut, so the file name starts
// one character further on: "/a/b.txt" becomes "/a". Without a separator the path stays as it is
// and the result is null.
char* CrossPlatformExtractDirectory(char* path, char separator) {
    if (!path) return nullptr;
    char* last = std::strrchr(path, separatorOr(separator));
    if (!last) return nullptr;
    *last = '\0';
    return last;
}

const char* CrossPlatformGetExtension(const char* path) {
    if (!path) return nullptr;
    const char* dot = std::strrchr(path, '.');
    // "a.tar.gz" gives "gz", and "name." gives an empty text rather than null.
    return dot ? dot + 1 : nullptr;
}

void CrossPlatformExtension(const char* path, char* out) {
    if (!out) return;
    const char* extension = CrossPlatformGetExtension(path);
    if (!extension) {
        out[0] = '\0';
        return;
    }
    std::memmove(out, extension, std::strlen(extension) + 1);
}

void ConvertDirectorySeparators(char* path, char from, char to) {
    if (!path) return;
    for (char* p = path; *p; ++p)
        if (*p == from) *p = to;
}

// ---- Files ----------------------------------------------------------------

namespace {

// Owns one descriptor and closes it at the end of the scope. It cannot be copied, since two owners
// would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : _fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return _fd; }
    bool valid() const { return _fd >= 0; }
    bool close() {
        int fd = _fd;
        // Cleared before the call, so a failed close is not repeated by the destructor on a number
        // that may by then belong to another file.
        _fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }
    void reset() { close(); }

private:
    int _fd;
};

bool copyData(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(to, buffer + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += put;
        }
    }
}

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
std::string directoryOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

namespace {

std::string tempFolder() {
    const char* configured = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored in favour of /tmp.
    std::string folder = configured && configured[0] == '/' ? configured : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// The template mkdtemp and mkstemp fill in, or empty for a prefix that
// would leave the folder.
std::string tempTemplate(const std::string& prefix) {
    // A null inside the prefix would end the C string before the X's that the system calls must
    // replace.
    if (prefix.find('/') != std::string::npos || prefix.find('\0') != std::string::npos) return {};
    return tempFolder() + "/" + prefix + "XXXXXX";
}

}  // namespace

std::string CrossPlatformMakeTempFolder(const std::string& prefix) {
    std::string path = tempTemplate(prefix);
    // mkdtemp writes the chosen name over the X's in the string's own buffer, so path then holds
    // the real name.
    if (path.empty() || !::mkdtemp(path.data())) return {};
    return path;
}

std::string CrossPlatformMakeTempFile(const std::string& prefix, int& fd) {
    fd = -1;
    std::string path = tempTemplate(prefix);
    if (path.empty()) return {};
    // On success the caller owns both the open descriptor and the file; on failure fd is -1 and
    // the returned path is empty.
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    return fd < 0 ? std::string() : path;
}

bool CrossPlatformCopyFile(const char* source, const char* destination) {
    if (!source || !destination || !*source || !*destination) return false;
    try {
        FileDescriptor in(::open(source, O_RDONLY | O_CLOEXEC));
        if (!in.valid()) return false;
        struct stat info;
        if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;

        // Write a temporary file beside the destination and rename it over the
        // destination once complete: a failure never leaves a half-written
        // destination, and copying a file onto itself loses nothing.
        std::string temporary = directoryOf(destination) + "/.corvane-copy-XXXXXX";
        FileDescriptor out(::mkostemp(temporary.data(), O_CLOEXEC));
        if (!out.valid()) return false;
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        // mkostemp creates the file readable and writable by its owner alone, so the source's mode
        // is copied over. The times are set after the data, because writing would change them
        // again.
        bool ok = copyData(in.get(), out.get()) && ::fchmod(out.get(), info.st_mode & 07777) == 0 &&
                  ::futimens(out.get(), times) == 0;
        // close comes first in the expression so that it runs even after an earlier failure; its
        // result counts too, as a write error may show up only here.
        ok = out.close() && ok;
        // rename works only within one file system, which is why the temporary file sits in the
        // destination's folder.
        ok = ok && ::rename(temporary.c_str(), destination) == 0;
        if (!ok) ::unlink(temporary.c_str());
        return ok;
    } catch (...) {
        return false;
    }
}

bool CrossPlatformCopyFileTo(const char* source, const char* directory) {
    if (!source || !directory) return false;
    // Each part of the destination must fit a 1024-byte buffer; a longer part
    // would make a cut-off path that names some other place, so refuse it.
    const size_t limit = 1024;
    const char* last = std::strrchr(source, CrossPlatformDefaultPathSeparator());
    const char* name = last ? last + 1 : source;
    if (std::strlen(directory) >= limit || std::strlen(name) >= limit) return false;
    // Two parts of at most 1023 characters, a separator and the null need 2048 bytes, which fit in
    // these 2050.
    char destination[2 * limit + 2];
    std::snprintf(destination, sizeof destination, "%s%c%s", directory, CrossPlatformDefaultPathSeparator(), name);
    return CrossPlatformCopyFile(source, destination);
}

bool CrossPlatformFileExists(const char* path) {
    if (!path || !*path) return false;
    struct stat info;
    // stat follows links, so a folder counts as existing and a dangling link does not.
    return ::stat(path, &info) == 0;
}

void CrossPlatformDirectoryListing(const char* directory, const char* extension, std::vector<std::string>* files,
                                   std::vector<std::string>* folders) {
    if (files) files->clear();
    if (folders) folders->clear();
    if (!directory || !*directory) return;
    try {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory), &::closedir);
        if (!dir) return;
        const bool everyFile = !extension || extension[0] == '*';
        // The dot belongs to the suffix: "txt" matches "a.txt" but not "atxt". Folders are listed
        // whatever the extension.
        const std::string suffix = everyFile ? std::string() : "." + std::string(extension);
        const std::string base = std::string(directory) + "/";
        // Names gather here and are swapped into the caller's lists at the end, so an exception
        // never leaves a partial listing.
        std::vector<std::string> foundFiles, foundFolders;
        while (struct dirent* entry = ::readdir(dir.get())) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            bool isFolder = entry->d_type == DT_DIR;
            // Some file systems report no type, and a link must be followed to see its target. A
            // link to a folder is listed as a folder, a dangling one as a file.
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat info;
                isFolder = ::stat((base + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
            }
            if (isFolder) {
                foundFolders.push_back(name);
            } else if (everyFile || (name.size() >= suffix.size() &&
                                     name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)) {
                foundFiles.push_back(name);
            }
        }
        dir.reset();
        // readdir promises no order; sorting makes the result repeatable.
        std::sort(foundFiles.begin(), foundFiles.end());
        std::sort(foundFolders.begin(), foundFolders.end());
        if (files) files->swap(foundFiles);
        if (folders) folders->swap(foundFolders);
    } catch (...) {
        if (files) files->clear();
        if (folders) folders->clear();
    }
}
