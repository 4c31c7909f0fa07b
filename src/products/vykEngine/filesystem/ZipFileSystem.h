#pragma once
// A standard zip archive as a read-only file system, on Poco's zip reader.
//
// The archive's directory is read once when the file system is made; the
// archive file stays open for the file system's life. Entries are reached
// only by their exact name inside the archive: a name that could leave the
// root (FileSystem::isSafeName) finds nothing, and entries whose stored
// names could (absolute, "..") are never listed or opened. An entry is read
// whole into its handle when it is opened, and never more than its bound
// (kMaxEntrySize unless given): a larger entry (by its header or by what actually
// comes out of the decompressor) is refused, so a small archive cannot
// inflate into an unbounded amount of memory.
//
// Opening a damaged archive, or a file that is no zip archive, fails: the
// constructor throws Poco::Exception (newFileSystem answers null for it). A file that cannot
// be opened gives a file system without entries.
//
// Threads: every fopen reads through the one archive stream; open entries
// of one zip file system from one thread at a time (the UI thread). Handles
// hold their own copy and may be read on any thread, one at a time each.

#include "src/products/vykEngine/filesystem/FileSystem.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace Poco {
namespace Zip {
class ZipArchive;
}
}  // namespace Poco

namespace Vyk {

class ZipFileSystem : public FileSystem {
public:
    // The largest entry that is read: 256 MiB.
    static constexpr uint64_t kMaxEntrySize = uint64_t(256) << 20;

    class ZipHandle : public FileSystem::Handle {
    public:
        explicit ZipHandle(std::string content);

        // whence 0: the position becomes offset; 1: position + offset; 2:
        // length - offset (a positive offset counts back from the end, 0 is
        // the end). A target past the end stops at the end (true); a target
        // below 0 puts the position at 0 and answers false; an unknown whence
        // is refused (false, position unchanged).
        bool fseek(long offset, int whence) override;
        size_t fread(void* buffer, size_t size, size_t count) override;
        // Read-only: writes nothing.
        size_t fwrite(const void* buffer, size_t size, size_t count) override;
        long ftell() const override;
        bool eof() const override;

    private:
        std::string _content;
        int64_t _position = 0;
    };

    // Opens the archive and reads its directory. Throws Poco::Exception
    // when the archive is damaged. Entries larger than `maxEntrySize` bytes
    // are refused.
    explicit ZipFileSystem(const std::string& archivePath, uint64_t maxEntrySize = kMaxEntrySize);
    ~ZipFileSystem() override;

    // A handle holding the whole entry; null for a missing entry, a folder
    // entry, an unsafe name, a mode that writes, an encrypted entry, an
    // entry larger than kMaxEntrySize or one that fails to decompress.
    Handle* fopen(const std::string& name, const std::string& mode) const override;
    // Read-only: nothing changes; false.
    bool unlink(const std::string& name) override;
    bool rename(const std::string& from, const std::string& to) override;
    bool createDirectory(const std::string& name) override;
    bool copy(Handle* source, const std::string& name, unsigned char flag) override;
    // The file entries (folder entries are not files) in ascending byte
    // order of their names, whose names begin with `folder` (used as given:
    // "scripts/"), relative to it; with maxDepth >= 0 only those with at
    // most maxDepth folder components in the relative name.
    void enumerate(std::function<void(const std::string&)> visitor, const std::string& folder,
                   int maxDepth) const override;
    // True for a file entry of that name.
    bool isFile(const std::string& name) const override;
    bool isHidden(const std::string& name) const override;

    const std::string& getArchivePath() const { return _archivePath; }

private:
    std::string _archivePath;
    uint64_t _maxEntrySize;
    mutable std::ifstream _stream;
    std::unique_ptr<Poco::Zip::ZipArchive> _archive;
};

}  // namespace Vyk
