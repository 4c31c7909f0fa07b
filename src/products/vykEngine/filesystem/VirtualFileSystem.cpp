#include "src/products/vykEngine/filesystem/VirtualFileSystem.h"
#include "xplatform/ConfinedPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace Vyk {

namespace {
// Entry names are relative paths inside the archive: never empty, never
// starting with '/', never with a ".." component.
bool isEntryName(const std::string& name) { return Corvane::staysInsideFolder(name); }
}  // namespace

constexpr char VirtualFileSystem::kMagic[4];

namespace {

const size_t kCopyPiece = 1024;

uint32_t readLe32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t readLe16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }

void writeLe32(std::vector<unsigned char>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// The relative name as enumeration hands it out: empty and "." folder
// components dropped. Empty when nothing names a file.
std::string cleanRelative(const std::string& rel, int& levels) {
    std::string out;
    levels = -1;
    size_t begin = 0;
    while (begin <= rel.size()) {
        size_t end = rel.find('/', begin);
        if (end == std::string::npos) end = rel.size();
        const size_t length = end - begin;
        if (length > 0 && !(length == 1 && rel[begin] == '.')) {
            if (!out.empty()) out += '/';
            out.append(rel, begin, length);
            ++levels;
        }
        begin = end + 1;
    }
    return out;
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// --- VirtHandle -----------------------------------------------------------------

VirtualFileSystem::VirtHandle::VirtHandle(FILE* stream, const FileInfo& info)
    : _stream(stream), _offset(info.offset), _size(info.size) {}

VirtualFileSystem::VirtHandle::~VirtHandle() {
    if (_stream) ::fclose(_stream);
}

bool VirtualFileSystem::VirtHandle::fseek(long offset, int whence) {
    if (!_stream) return false;
    int64_t target = 0;
    switch (whence) {
        case SEEK_SET:
            if (offset < 0) return false;
            target = std::min<int64_t>(offset, _size);
            break;
        case SEEK_CUR:
            if (offset < -_position) return false;
            target = offset > _size - _position ? int64_t(_size) : _position + offset;
            break;
        case SEEK_END:
            // A positive offset counts back from the end; a negative one
            // would lie past the end, where positions stop.
            target = offset < 0 ? int64_t(_size) : _size - std::min<int64_t>(offset, _size);
            break;
        default:
            return false;
    }
    if (::fseeko(_stream, static_cast<off_t>(_offset + target), SEEK_SET) != 0) return false;
    _position = target;
    return true;
}

void VirtualFileSystem::VirtHandle::willNeed(long offset, long length) {
    if (!_stream || offset < 0 || length <= 0 || offset >= _size) return;
    const int64_t n = std::min<int64_t>(length, int64_t(_size) - offset);
    ::posix_fadvise(::fileno(_stream), off_t(_offset + offset), off_t(n), POSIX_FADV_WILLNEED);
}

size_t VirtualFileSystem::VirtHandle::fread(void* buffer, size_t size, size_t count) {
    if (!_stream || size == 0) return 0;
    const int64_t left = _size - _position;
    if (left <= 0) return 0;
    const size_t items = std::min(count, static_cast<size_t>(left) / size);
    if (items == 0) return 0;
    const size_t got = ::fread(buffer, 1, items * size, _stream);
    _position += static_cast<int64_t>(got);
    return got / size;
}

size_t VirtualFileSystem::VirtHandle::fwrite(const void* /*buffer*/, size_t /*size*/, size_t /*count*/) { return 0; }

long VirtualFileSystem::VirtHandle::ftell() const { return static_cast<long>(_position); }

bool VirtualFileSystem::VirtHandle::eof() const { return _position >= _size; }

// --- VirtualFileSystem ----------------------------------------------------------

VirtualFileSystem::VirtualFileSystem(const std::string& archivePath) : _archivePath(archivePath) { readTable(); }

void VirtualFileSystem::readTable() {
    // Only a regular file is an archive (opening a named pipe would block).
    if (!isRegularFile(_archivePath)) return;
    FILE* f = ::fopen(_archivePath.c_str(), "rb");
    if (!f) return;
    struct Closer {
        FILE* f;
        ~Closer() { ::fclose(f); }
    } closer{f};

    struct stat st;
    if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const int64_t fileSize = st.st_size;

    char magic[4];
    if (fileSize < 4 || ::fread(magic, 1, 4, f) != 4 || std::memcmp(magic, kMagic, 4) != 0) return;

    // Every step moves on by at least 12 bytes and every length is checked
    // against what is left of the file before it is trusted, so a damaged
    // archive ends the scan at the damage: the entries before it stay.
    int64_t pos = kHeaderSize;
    if (fileSize < pos || ::fseeko(f, pos, SEEK_SET) != 0) return;
    unsigned char header[12];
    unsigned char tail[5];
    std::string name;
    while (fileSize - pos >= 12) {
        if (::fread(header, 1, 12, f) != 12) return;
        pos += 12;
        if ((readLe32(header) ^ readLe32(header + 8)) != kEntryConstant) continue;

        if (fileSize - pos < 2 || ::fread(header, 1, 2, f) != 2) return;
        pos += 2;
        const size_t nameLength = readLe16(header);
        if (nameLength > kMaxNameLength) return;
        if (fileSize - pos < int64_t(nameLength) + 5) return;
        name.assign(nameLength, '\0');
        if (nameLength > 0 && ::fread(&name[0], 1, nameLength, f) != nameLength) return;
        if (::fread(tail, 1, 5, f) != 5) return;
        pos += int64_t(nameLength) + 5;

        const int32_t size = static_cast<int32_t>(readLe32(tail + 1));
        if (size < 0 || size > fileSize - pos) return;
        // Names that would leave the root (or name nothing) are never
        // served; the entry is passed over and the scan goes on after it.
        if (isEntryName(name)) _entries[name] = FileInfo{tail[0], pos, size};
        pos += size;
        if (size > 0 && ::fseeko(f, pos, SEEK_SET) != 0) return;
    }
}

FileSystem::Handle* VirtualFileSystem::fopen(const std::string& name, const std::string& /*mode*/) const {
    const auto it = _entries.find(name);
    if (it == _entries.end()) return nullptr;
    FILE* stream = ::fopen(_archivePath.c_str(), "rb");
    if (!stream) return nullptr;
    if (::fseeko(stream, static_cast<off_t>(it->second.offset), SEEK_SET) != 0) {
        ::fclose(stream);
        return nullptr;
    }
    return new VirtHandle(stream, it->second);
}

bool VirtualFileSystem::unlink(const std::string& /*name*/) { return false; }

bool VirtualFileSystem::rename(const std::string& /*from*/, const std::string& /*to*/) { return false; }

bool VirtualFileSystem::isFile(const std::string& name) const { return _entries.count(name) != 0; }

bool VirtualFileSystem::isHidden(const std::string& /*name*/) const { return false; }

bool VirtualFileSystem::createDirectory(const std::string& /*name*/) { return true; }

bool VirtualFileSystem::getFileInfo(const std::string& name, FileInfo& info) const {
    const auto it = _entries.find(name);
    if (it == _entries.end()) return false;
    info = it->second;
    return true;
}

void VirtualFileSystem::enumerate(std::function<void(const std::string&)> visitor, const std::string& folder,
                                  int maxDepth) const {
    if (!visitor) return;
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    if (!isSafeName(prefix)) return;
    if (!prefix.empty()) prefix += '/';

    // The names below a folder form one run in byte order.
    for (auto it = _entries.lower_bound(prefix); it != _entries.end(); ++it) {
        const std::string& entry = it->first;
        if (entry.compare(0, prefix.size(), prefix) != 0) break;
        int levels = 0;
        const std::string rel = cleanRelative(entry.substr(prefix.size()), levels);
        if (rel.empty()) continue;
        if (maxDepth < 0 || levels <= maxDepth) visitor(rel);
    }
}

bool VirtualFileSystem::copy(Handle* source, const std::string& name, unsigned char flag) {
    if (!source || name.size() > kMaxNameLength || !isEntryName(name)) return false;

    if (!source->fseek(0, SEEK_END)) return false;
    const long measured = source->ftell();
    if (measured < 0 || measured > std::numeric_limits<int32_t>::max()) return false;
    if (!source->rewind()) return false;
    const int32_t size = static_cast<int32_t>(measured);

    const bool existed = ::access(_archivePath.c_str(), F_OK) == 0;
    if (existed && !isRegularFile(_archivePath)) return false;
    FILE* f = ::fopen(_archivePath.c_str(), "ab+");
    if (!f) return false;
    off_t start = -1;
    if (::fseeko(f, 0, SEEK_END) == 0) start = ::ftello(f);
    bool ok = start >= 0;

    if (ok) {
        const uint32_t entryWord = static_cast<uint32_t>(start);
        std::vector<unsigned char> head;
        head.reserve(size_t(kEntryOverhead) + name.size());
        writeLe32(head, entryWord);
        writeLe32(head, 0);
        writeLe32(head, entryWord ^ kEntryConstant);
        head.push_back(static_cast<unsigned char>(name.size() & 0xff));
        head.push_back(static_cast<unsigned char>(name.size() >> 8));
        head.insert(head.end(), name.begin(), name.end());
        head.push_back(flag);
        writeLe32(head, static_cast<uint32_t>(size));
        ok = ::fwrite(head.data(), 1, head.size(), f) == head.size();
    }

    // The stated size is already written: a source that yields fewer bytes
    // must not leave an entry that swallows whatever is appended next.
    unsigned char buffer[kCopyPiece];
    int64_t missing = size;
    while (ok && missing > 0) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(missing, int64_t(kCopyPiece)));
        const size_t got = source->fread(buffer, 1, want);
        if (got == 0) {
            ok = false;
            break;
        }
        ok = ::fwrite(buffer, 1, got, f) == got;
        missing -= int64_t(got);
    }
    if (ok) ok = ::fflush(f) == 0 && !::ferror(f);
    if (::fclose(f) != 0) ok = false;

    if (!ok) {
        // Undo the partial append so the archive reads as it did before.
        if (!existed)
            ::unlink(_archivePath.c_str());
        else if (start >= 0 && ::truncate(_archivePath.c_str(), start) != 0) {
            // Nothing more can be done; the entries before stay readable.
        }
    }
    return ok;
}

bool VirtualFileSystem::writeArchiveHeader(const std::string& archivePath) {
    FILE* f = ::fopen(archivePath.c_str(), "wb");
    if (!f) return false;
    unsigned char header[kHeaderSize] = {};
    std::memcpy(header, kMagic, 4);
    bool ok = ::fwrite(header, 1, sizeof header, f) == sizeof header;
    if (::fclose(f) != 0) ok = false;
    return ok;
}

}  // namespace Vyk
