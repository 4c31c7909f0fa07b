/*
 * Serves the entries of a zip archive as read-only handles. The constructor checks the file's
 * first bytes and builds an index, which fopen, isFile and enumerate then consult; when the file
 * cannot be opened there is no index, and they find nothing. fopen unpacks a whole entry into
 * memory and gives that text to the handle, which no longer needs the archive afterwards. The
 * fopen calls on one object share a single stream and move its position.
 */
#include "src/products/vykEngine/filesystem/ZipFileSystem.h"
#include "xplatform/ConfinedPath.h"

#include <Poco/Exception.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipLocalFileHeader.h>
#include <Poco/Zip/ZipStream.h>

#include <algorithm>
#include <cstring>

namespace Vyk {

namespace {

// Whether a stored entry name may be served: relative, and inside the root.
bool isServableEntry(const std::string& name) { return Corvane::staysInsideFolder(name) && name.back() != '/'; }

// The number of folder components in a relative entry name.
int folderDepth(const std::string& relative) {
    // "a/b/c.txt" gives 2 and "c.txt" gives 0, so a file directly in the listed folder has depth
    // 0.
    return static_cast<int>(std::count(relative.begin(), relative.end(), '/'));
}

}  // namespace

// ---- ZipHandle ---------------------------------------------------------------------------

ZipFileSystem::ZipHandle::ZipHandle(std::string content) : _content(std::move(content)) {}

bool ZipFileSystem::ZipHandle::fseek(long offset, int whence) {
    const int64_t length = static_cast<int64_t>(_content.size());
    int64_t target = 0;
    switch (whence) {
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            // Past the end stops at the end; neither sum can overflow.
            target = offset > length - _position ? length : _position + offset;
            break;
        case SEEK_END:
            // The offset counts back from the end: with 100 bytes, 10 leads to 90, and -10 stops
            // at 100.
            target = offset < 0 ? length : length - offset;
            break;
        default:
            return false;
    }
    // Unlike VirtHandle, a refused seek still moves the position, to the start. Counting back past
    // the start from SEEK_END is refused too, where VirtHandle stops at 0 and succeeds.
    if (target < 0) {
        _position = 0;
        return false;
    }
    // Keeps the position between 0 and the length; fread relies on this for its unsigned
    // subtraction.
    _position = std::min(target, length);
    return true;
}

size_t ZipFileSystem::ZipHandle::fread(void* buffer, size_t size, size_t count) {
    if (!buffer || size == 0) return 0;
    const size_t left = _content.size() - static_cast<size_t>(_position);
    // Whole items only, and dividing avoids an overflow of size * count. With 10 bytes left, size
    // 4 and count 5 give 2 items; the last 2 bytes stay unread and eof() remains false.
    const size_t items = std::min(count, left / size);
    if (items == 0) return 0;
    std::memcpy(buffer, _content.data() + _position, items * size);
    _position += static_cast<int64_t>(items * size);
    return items;
}

size_t ZipFileSystem::ZipHandle::fwrite(const void* /*buffer*/, size_t /*size*/, size_t /*count*/) { return 0; }

long ZipFileSystem::ZipHandle::ftell() const { return static_cast<long>(_position); }

// True as soon as the position reaches the end, without a failed read first, so an empty entry
// starts out at its end.
bool ZipFileSystem::ZipHandle::eof() const { return _position >= static_cast<int64_t>(_content.size()); }

// ---- ZipFileSystem -----------------------------------------------------------------------

ZipFileSystem::ZipFileSystem(const std::string& archivePath, uint64_t maxEntrySize)
    : _archivePath(archivePath), _maxEntrySize(maxEntrySize), _stream(archivePath, std::ios::in | std::ios::binary) {
    if (!_stream.good()) return;
    // The reader skips what it does not recognise, so a file that is no zip
    // archive at all would pass as an empty one: it must start with a local
    // file header or, empty, with the end of the central directory.
    char magic[4] = {};
    _stream.read(magic, sizeof magic);
    // A file shorter than four bytes is caught by the count and throws as well.
    if (_stream.gcount() != 4 || magic[0] != 'P' || magic[1] != 'K' || !((magic[2] == 3 && magic[3] == 4) ||
                                                                       (magic[2] == 5 && magic[3] == 6)))
        throw Poco::DataFormatException("not a zip archive", archivePath);
    // The archive is parsed from the current position, so the four bytes just read must be given
    // back.
    _stream.seekg(0);
    _archive.reset(new Poco::Zip::ZipArchive(_stream));
}

ZipFileSystem::~ZipFileSystem() = default;

FileSystem::Handle* ZipFileSystem::fopen(const std::string& name, const std::string& mode) const {
    if (!_archive || !isServableEntry(name)) return nullptr;
    if (mode.find_first_of("wa+") != std::string::npos) return nullptr;
    const auto header = _archive->findHeader(name);
    if (header == _archive->headerEnd()) return nullptr;
    const Poco::Zip::ZipLocalFileHeader& entry = header->second;
    if (entry.isDirectory() || entry.isEncrypted()) return nullptr;
    // Refuses early on the stated size, before anything is unpacked.
    if (entry.getUncompressedSize() > _maxEntrySize) return nullptr;
    try {
        // An earlier read may have left end or failure bits on the shared stream, and these would
        // make the next read fail.
        _stream.clear();
        Poco::Zip::ZipInputStream in(_stream, entry);
        // Bounded by what comes out, not by what the header claims.
        std::string content;
        char piece[8192];
        for (;;) {
            in.read(piece, sizeof piece);
            const std::streamsize got = in.gcount();
            if (got <= 0) break;
            // Tested before appending, so the content never grows beyond the limit; an entry of
            // exactly the limit passes.
            if (content.size() + static_cast<size_t>(got) > _maxEntrySize) return nullptr;
            content.append(piece, static_cast<size_t>(got));
            // A short last piece sets the failure bit but is already stored: 10000 bytes arrive as
            // 8192, then 1808.
            if (!in) break;
        }
        // read() turns an exception thrown while unpacking into the bad bit, so the catch blocks
        // below may not see it. Without this test a partial entry would be served.
        if (in.bad()) return nullptr;
        return new ZipHandle(std::move(content));
    } catch (const Poco::Exception&) {
        return nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool ZipFileSystem::unlink(const std::string& /*name*/) { return false; }

bool ZipFileSystem::rename(const std::string& /*from*/, const std::string& /*to*/) { return false; }

bool ZipFileSystem::createDirectory(const std::string& /*name*/) { return false; }

bool ZipFileSystem::copy(Handle* /*source*/, const std::string& /*name*/, unsigned char /*flag*/) { return false; }

void ZipFileSystem::enumerate(std::function<void(const std::string&)> visitor, const std::string& folder,
                              int maxDepth) const {
    if (!_archive || !visitor) return;
    for (auto it = _archive->fileInfoBegin(); it != _archive->fileInfoEnd(); ++it) {
        const std::string& name = it->first;
        if (!isServableEntry(name) || it->second.isDirectory()) continue;
        if (_archive->findHeader(name) == _archive->headerEnd()) continue;  // listed, but not in the archive
        if (name.compare(0, folder.size(), folder) != 0) continue;
        const std::string relative = name.substr(folder.size());
        if (relative.empty()) continue;
        // With folder "docs/", "docs/a/b.txt" becomes "a/b.txt" at depth 1: visited for maxDepth
        // 1, not for 0. A negative maxDepth sets no limit.
        if (maxDepth >= 0 && folderDepth(relative) > maxDepth) continue;
        visitor(relative);
    }
}

// Consults the index only, so it is also true for an encrypted or too large entry that fopen
// refuses.
bool ZipFileSystem::isFile(const std::string& name) const {
    if (!_archive || !isServableEntry(name)) return false;
    const auto header = _archive->findHeader(name);
    return header != _archive->headerEnd() && !header->second.isDirectory();
}

bool ZipFileSystem::isHidden(const std::string& /*name*/) const { return false; }

}  // namespace Vyk
