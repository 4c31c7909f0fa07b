#pragma once
// The packed archive file system (".vykz"): one file holding a flat table of
// named entries, read once when the file system is made and served as
// read-only handles over the archive file. Entries are added by appending
// (copy); nothing already in the archive is ever changed.
//
// Layout, integers little-endian:
//   0   4   magic "!VYK"
//   4   44  not interpreted
//   48  entries up to the end of the file, each:
//       0       4  entry word (any value)
//       4       4  reserved, 0
//       8       4  check word = entry word ^ kEntryConstant
//       12      2  name length n (0..32767)
//       14      n  name, '/'-separated, relative to the archive's root
//       14+n    1  flag
//       15+n    4  data size s (signed, 0..2^31-1)
//       19+n    s  data
// A 12-byte group whose words fail the check is not a header and is skipped.

#include "src/products/vykEngine/filesystem/FileSystem.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace Vyk {

class VirtualFileSystem : public FileSystem {
public:
    // Scripts cannot read packed content: always "".
    std::string scriptLoad(const std::string& path) const override;

    static constexpr char kMagic[4] = {'!', 'V', 'Y', 'K'};
    static constexpr long kHeaderSize = 48;
    static constexpr uint32_t kEntryConstant = 0x5EC7A1B3u;
    static constexpr size_t kMaxNameLength = 32767;
    // Entry header, name length, flag and data size around the name.
    static constexpr long kEntryOverhead = 12 + 2 + 1 + 4;

    struct FileInfo {
        uint8_t flag = 0;
        int64_t offset = 0;  // absolute position of the data in the archive
        int32_t size = 0;
    };

    class VirtHandle : public FileSystem::Handle {
    public:
        VirtHandle(FILE* stream, const FileInfo& info);
        ~VirtHandle() override;

        // whence 0: the position becomes offset; whence 1: position + offset;
        // whence 2: size - offset (a positive offset counts back from the
        // end, 0 is the end). Positions past the end stop at the end; a
        // position below 0 or an unknown whence is refused (false, position
        // unchanged).
        bool fseek(long offset, int whence) override;
        // Never reads past the end of the entry.
        size_t fread(void* buffer, size_t size, size_t count) override;
        // Read-only: writes nothing.
        size_t fwrite(const void* buffer, size_t size, size_t count) override;
        long ftell() const override;
        bool eof() const override;
        // Within the entry only.
        void willNeed(long offset, long length) override;

    private:
        FILE* _stream = nullptr;
        int64_t _offset = 0;
        int32_t _size = 0;
        int64_t _position = 0;
    };

    // Reads the entry table. An archive that cannot be opened or lacks the
    // magic has no entries; a damaged one keeps the entries before the
    // damage. No stream stays open.
    explicit VirtualFileSystem(const std::string& archivePath);

    // Read-only whatever the mode; null for a name not in the table.
    Handle* fopen(const std::string& name, const std::string& mode) const override;
    bool unlink(const std::string& name) override;                       // false
    bool rename(const std::string& from, const std::string& to) override;  // false
    // Appends an entry (the archive file is created when missing, but its
    // magic must be written first: see writeArchiveHeader). The table of
    // this object is not updated; a file system made afterwards sees the
    // entry, superseding older ones of the same name. On failure (an
    // unreadable or short source, a write error, a name that cannot be
    // stored) false, and the archive is left as it was.
    bool copy(Handle* source, const std::string& name, unsigned char flag) override;
    // Entry names below folder (with or without a trailing '/'), relative
    // to it, in byte order of the whole names; maxDepth counts the folder
    // levels of the relative name.
    void enumerate(std::function<void(const std::string&)> visitor, const std::string& folder,
                   int maxDepth) const override;
    bool isFile(const std::string& name) const override;  // name in the table
    bool isHidden(const std::string& name) const override;  // false
    bool createDirectory(const std::string& name) override;  // true, nothing done

    bool getFileInfo(const std::string& name, FileInfo& info) const;
    const std::string& getArchivePath() const { return _archivePath; }
    size_t getNumEntries() const { return _entries.size(); }

    // Creates (or truncates) a file holding just the archive header: an
    // archive without entries, ready for copy. False when it cannot be
    // written.
    static bool writeArchiveHeader(const std::string& archivePath);

private:
    void readTable();

    std::string _archivePath;
    std::map<std::string, FileInfo> _entries;
};

}  // namespace Vyk
