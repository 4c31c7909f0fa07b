#include "src/products/vykEngine/filesystem/PhysicalFileSystem.h"

#include "patterns/CaughtFailure.h"
#include "xplatform/ConfinedPath.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

namespace Vyk {

namespace {

enum class Kind { Missing, Directory, RegularFile, Other };

// The folder part of a name ("" for a name at the top).
std::string parentOf(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// What a path on disk is, following symbolic links. A regular file of more
// than one name counts as no file: a hard link may lead out of the root as
// a symbolic one would, and nothing tells where its other names are.
Kind kindOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Kind::Missing;
    if (S_ISDIR(st.st_mode)) return Kind::Directory;
    if (S_ISREG(st.st_mode)) return st.st_nlink > 1 ? Kind::Other : Kind::RegularFile;
    return Kind::Other;
}

}  // namespace

bool PhysicalFileSystem::staysInside(const std::string& path) const {
    // The root itself may be a link (a configured folder elsewhere), and may
    // not exist yet (the user folder before its first preset).
    return Corvane::resolvesInsideFolder(path, _rootText);
}

// --- PhysHandle --------------------------------------------------------------

PhysicalFileSystem::PhysHandle::~PhysHandle() {
    if (_stream) ::fclose(_stream);
}

bool PhysicalFileSystem::PhysHandle::fseek(long offset, int whence) {
    if (!_stream) return false;
    return ::fseek(_stream, offset, whence) == 0;
}

size_t PhysicalFileSystem::PhysHandle::fread(void* buffer, size_t size, size_t count) {
    if (!_stream) return 0;
    return ::fread(buffer, size, count, _stream);
}

void PhysicalFileSystem::PhysHandle::willNeed(long offset, long length) {
    if (!_stream || offset < 0 || length <= 0) return;
    ::posix_fadvise(::fileno(_stream), offset, length, POSIX_FADV_WILLNEED);
}

size_t PhysicalFileSystem::PhysHandle::fwrite(const void* buffer, size_t size, size_t count) {
    if (!_stream) return 0;
    return ::fwrite(buffer, size, count, _stream);
}

long PhysicalFileSystem::PhysHandle::ftell() const {
    if (!_stream) return 0;
    return ::ftell(_stream);
}

bool PhysicalFileSystem::PhysHandle::eof() const {
    if (!_stream) return true;
    return ::feof(_stream) != 0;
}

bool PhysicalFileSystem::PhysHandle::fflush() {
    if (!_stream) return false;
    return ::fflush(_stream) == 0 && !::ferror(_stream);
}

// --- PhysicalFileSystem ---------------------------------------------------------

PhysicalFileSystem::PhysicalFileSystem(const std::string& root) : _root(root) {
    _root.makeDirectory();
    _rootText = _root.toString();
    if (_rootText.empty() || _rootText.back() != '/') _rootText += '/';
}

FileSystem::Handle* PhysicalFileSystem::fopen(const std::string& name, const std::string& mode) const {
    if (!isSafeName(name)) return nullptr;
    const std::string path = resolve(name);
    if (!staysInside(path)) return nullptr;
    // Only regular files are content. A folder opened for reading would
    // "succeed" under stdio and measure as a nonsense length; a named pipe
    // would block the caller.
    const Kind kind = kindOf(path);
    if (kind != Kind::Missing && kind != Kind::RegularFile) return nullptr;
    FILE* stream = ::fopen(path.c_str(), mode.c_str());
    if (!stream) return nullptr;
    return new PhysHandle(stream);
}

bool PhysicalFileSystem::unlink(const std::string& name) {
    // The entry itself goes (a link, not what it names); its folder must be
    // inside.
    if (!isSafeName(name) || !staysInside(resolve(parentOf(name)))) return false;
    try {
        Poco::File(resolve(name)).remove(false);
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool PhysicalFileSystem::rename(const std::string& from, const std::string& to) {
    if (!isSafeName(from) || !isSafeName(to)) return false;
    // The name moved is the entry itself (a link moves as a link); where it
    // goes must be inside.
    if (!staysInside(resolve(parentOf(from))) || !staysInside(resolve(parentOf(to)))) return false;
    try {
        Poco::File(resolve(from)).renameTo(resolve(to));
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool PhysicalFileSystem::renameNoReplace(const std::string& from, const std::string& to) {
    if (!isSafeName(from) || !isSafeName(to)) return false;
    if (!staysInside(resolve(parentOf(from))) || !staysInside(resolve(parentOf(to)))) return false;
    return ::renameat2(AT_FDCWD, resolve(from).c_str(), AT_FDCWD, resolve(to).c_str(), RENAME_NOREPLACE) == 0;
}

bool PhysicalFileSystem::isFile(const std::string& name) const {
    if (!isSafeName(name)) return false;
    const std::string path = resolve(name);
    return kindOf(path) == Kind::RegularFile && staysInside(path);
}

bool PhysicalFileSystem::isHidden(const std::string& name) const {
    if (!isSafeName(name)) return false;
    try {
        return Poco::File(resolve(name)).isHidden();
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool PhysicalFileSystem::createDirectory(const std::string& name) {
    if (!isSafeName(name) || !staysInside(resolve(name))) return false;
    Poco::File(resolve(name)).createDirectories();
    return true;
}

void PhysicalFileSystem::enumerate(std::function<void(const std::string&)> visitor, const std::string& folder,
                                   int maxDepth) const {
    if (!visitor || !isSafeName(folder)) return;
    enumerateImpl(visitor, folder, "", maxDepth, 0);
}

void PhysicalFileSystem::enumerateImpl(const std::function<void(const std::string&)>& visitor,
                                       const std::string& folder, const std::string& sub, int maxDepth,
                                       int depth) const {
    try {
        const std::string base = folder.empty() ? std::string(".") : folder;
        const std::string listed = resolve(base + "/" + sub);
        if (kindOf(listed) != Kind::Directory || !staysInside(listed)) return;

        // Sub-folders first, then everything else, each in byte order. An
        // entry that cannot be examined (a dangling link) counts as "not a
        // folder" and is passed over below instead of hiding its siblings.
        std::vector<std::string> folders;
        std::vector<std::string> others;
        for (Poco::DirectoryIterator it(listed), end; it != end; ++it) {
            const std::string& entry = it.name();
            if (kindOf(it->path()) == Kind::Directory)
                folders.push_back(entry);
            else
                others.push_back(entry);
        }
        std::sort(folders.begin(), folders.end());
        std::sort(others.begin(), others.end());
        folders.insert(folders.end(), others.begin(), others.end());

        for (const std::string& entry : folders) {
            const std::string rel = sub.empty() ? entry : sub + "/" + entry;
            const std::string full = folder.empty() ? rel : folder + "/" + rel;
            if (isFile(full)) {
                if (!isHidden(full)) visitor(rel);
            } else if (maxDepth < 0 || depth < maxDepth) {
                enumerateImpl(visitor, folder, rel, maxDepth, depth + 1);
            }
        }
    } catch (const std::exception&) {
        // This level ends here; the level above goes on with its next entry.
        Corvane::logCaughtFailure("Listing a content folder");
    }
}

}  // namespace Vyk
