/*
 * Builds whole-file operations (load, save, copy, copy of a tree) on the few primitives a concrete
 * file system supplies, chiefly fopen, enumerate and isFile, and picks the concrete file system
 * for a path on disk. A load opens a handle, measures it by seeking to its end, rewinds and reads
 * until the measured length is reached or a read gives nothing. Handles opened here are held by
 * unique_ptr, so early returns close them too. Copying a tree sends each accepted file through the
 * virtual copy, so a file system with its own way of storing files is used as such.
 */
#include "src/products/vykEngine/filesystem/FileSystem.h"

#include "src/products/vykEngine/filesystem/PhysicalFileSystem.h"
#include "src/products/vykEngine/filesystem/VirtualFileSystem.h"
#include "src/products/vykEngine/filesystem/ZipFileSystem.h"
#include "xplatform/ConfinedPath.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <memory>
#include <new>
#include <stdexcept>

namespace Vyk {

namespace {

const size_t kCopyPiece = 1024;

// Reads what the handle holds, from the start, into out (appending). False
// when the length cannot be measured or the bytes cannot be held. A file that
// turns out shorter than measured gives the bytes that were there.
template <typename Container>
bool readWhole(FileSystem::Handle& handle, Container& out) {
    if (!handle.fseek(0, 2)) return false;
    const long length = handle.ftell();
    if (length < 0 || !handle.rewind()) return false;
    // Whatever the container held before stays in front, and a failed allocation cuts back to
    // exactly this size.
    const size_t start = out.size();
    try {
        out.resize(start + static_cast<size_t>(length));
    } catch (const std::exception&) {
        out.resize(start);
        return false;
    }
    size_t done = 0;
    const size_t total = static_cast<size_t>(length);
    // A read may give fewer bytes than asked for, so reading goes on until one gives none. With a
    // length of 0 the body never runs, so no element of an empty container is addressed.
    while (done < total) {
        const size_t got = handle.fread(&out[start + done], 1, total - done);
        if (got == 0) break;
        done += got;
    }
    out.resize(start + done);
    return true;
}

}  // namespace

bool FileSystem::isSafeName(const std::string& name) {
    // The root itself ("") and names written with leading slashes, which a
    // file system reads from its root, are judged without those slashes.
    const size_t start = name.find_first_not_of('/');
    // "/presets/a" is judged as "presets/a"; "" and "//" have no other character and pass as the
    // root.
    return start == std::string::npos || Corvane::staysInsideFolder(name.substr(start));
}

std::string FileSystem::joinPath(const std::string& folder, const std::string& name) {
    // An empty folder means the root: "/" + name would read as absolute.
    return folder.empty() ? name : folder + "/" + name;
}

bool FileSystem::copy(Handle* source, const std::string& name, unsigned char /*flag*/) {
    if (!source || !isSafeName(name)) return false;
    // Rewinding comes before the target is opened, since "w+" empties an existing file: a source
    // that cannot rewind leaves the target as it was.
    if (!source->rewind()) return false;
    std::unique_ptr<Handle> target(fopen(name, "w+"));
    if (!target) return false;
    unsigned char buffer[kCopyPiece];
    for (;;) {
        const size_t got = source->fread(buffer, 1, kCopyPiece);
        if (got > 0 && target->fwrite(buffer, 1, got) != got) return false;
        // A short piece ends the copy: 2500 bytes go as 1024, 1024 and 452, while 2048 bytes need
        // a third read that gives 0 and writes nothing.
        if (got < kCopyPiece) break;
    }
    // Buffered bytes may fail to be written only now, and deleting the handle could not report it.
    return target->fflush();
}

bool FileSystem::setFileVisibility(const std::string& /*name*/, bool /*visible*/) { return true; }

bool FileSystem::setReadOnlyMode(bool /*readOnly*/) { return true; }

std::string FileSystem::loadToString(const std::string& path) const {
    std::unique_ptr<Handle> handle(fopen(path, "rb"));
    std::string text;
    if (handle && !readWhole(*handle, text)) text.clear();
    return text;
}

std::string FileSystem::loadToString(const std::string& path, size_t maxBytes, bool* tooLarge) const {
    if (tooLarge) *tooLarge = false;
    std::unique_ptr<Handle> handle(fopen(path, "rb"));
    std::string text;
    if (!handle || !handle->fseek(0, 2)) return text;
    const long length = handle->ftell();
    // Exactly maxBytes is still accepted. A negative length passes here and is turned down by
    // readWhole, which measures again.
    if (length > 0 && static_cast<unsigned long>(length) > maxBytes) {
        if (tooLarge) *tooLarge = true;
        return text;
    }
    if (!readWhole(*handle, text)) text.clear();
    return text;
}

std::string FileSystem::loadToString(const std::string& folder, const std::string& name) const {
    return loadToString(joinPath(folder, name));
}

bool FileSystem::loadToVector(const std::string& path, std::vector<unsigned char>& data) const {
    data.clear();
    std::unique_ptr<Handle> handle(fopen(path, "rb"));
    if (!handle) return false;
    if (readWhole(*handle, data)) return true;
    data.clear();
    return false;
}

bool FileSystem::loadToVector(const std::string& folder, const std::string& name,
                              std::vector<unsigned char>& data) const {
    return loadToVector(joinPath(folder, name), data);
}

bool FileSystem::saveString(const std::string& path, const std::string& text) {
    std::unique_ptr<Handle> handle(fopen(path, "wb"));
    if (!handle) return false;
    // An empty text skips the write; opening with "wb" has already left the file empty.
    if (!text.empty() && handle->fwrite(text.data(), 1, text.size()) != text.size()) return false;
    return handle->fflush();
}

bool FileSystem::copyAllFilesFrom(FileSystem* source, std::function<bool(const std::string&)> filter) {
    if (!source) return false;
    bool allCopied = true;
    source->enumerate(
        [&](const std::string& name) {
            // Entries passed over here or by the filter do not make the result false.
            if (!source->isFile(name)) return;
            if (filter && !filter(name)) return;
            std::unique_ptr<Handle> handle(source->fopen(name, "rb"));
            if (!handle || !copy(handle.get(), name, 0)) allCopied = false;
        },
        "", -1);
    return allCopied;
}

FileSystem* newFileSystem(const Poco::Path& path) {
    try {
        Poco::File file(path);
        if (!file.exists()) return nullptr;
        // Poco's Path::isFile looks only at how the path is written (no trailing separator); the
        // disk is asked separately.
        if (path.isFile()) {
            if (!file.isFile()) return nullptr;
            // A damaged zip archive throws: no file system for it.
            if (path.getExtension() == "zip") return new ZipFileSystem(path.toString());
            return new VirtualFileSystem(path.toString());
        }
        if (!file.isDirectory()) return nullptr;
        return new PhysicalFileSystem(path.toString());
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace Vyk
