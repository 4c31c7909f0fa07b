#pragma once
// Content file systems: everything the instrument loads (descriptions,
// scripts, presets, samples, skins) is read through this interface, whether
// the content is a folder on disk or a packed ".vykz" archive.
//
// Names are '/'-separated paths relative to the file system's root. A name
// that could leave the root (a ".." component, an embedded NUL) is refused by
// every operation: a null handle, false, nothing visited. A leading '/' never
// leaves it: a folder reads such a name inside its root, and an archive,
// whose entries never start with one, finds nothing under it.
// Failures are reported by value (null handle, false, empty text), never by
// exception, except where an operation documents otherwise.
//
// A file system is a script bridge object (DukglueContextOwner) so that
// scripts can hold one; it never creates a script heap of its own.

#include "src/products/vykEngine/DukglueContextOwner.h"

#include <Poco/Path.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Vyk {

class FileSystem : public DukglueContextOwner {
public:
    // An open file, stdio style. Created by fopen, owned by the caller,
    // closed by deleting it.
    class Handle {
    public:
        Handle() = default;
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        virtual ~Handle() = default;

        // whence: 0 (SEEK_SET) from the start, 1 (SEEK_CUR) from the current
        // position, 2 (SEEK_END) from the end. False when the seek failed.
        virtual bool fseek(long offset, int whence) = 0;
        // Number of whole items read.
        virtual size_t fread(void* buffer, size_t size, size_t count) = 0;
        // Number of whole items written.
        virtual size_t fwrite(const void* buffer, size_t size, size_t count) = 0;
        virtual long ftell() const = 0;
        virtual bool eof() const = 0;
        // Pushes buffered writes to the file; false when they could not be
        // written. Read-only handles have nothing to push and answer true.
        virtual bool fflush() { return true; }
        // Tells the system that `length` bytes from `offset` will be read
        // soon, so that it starts reading them now, beside other reads;
        // nothing where it cannot. Never waits for them.
        virtual void willNeed(long offset, long length) {
            (void)offset;
            (void)length;
        }
        // True when the bytes are in memory already, so that there is
        // nothing to read ahead.
        virtual bool heldInMemory() const { return false; }

        bool rewind() { return fseek(0, 0); }
    };

    FileSystem() = default;
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;
    ~FileSystem() override = default;

    // Opens a file with an fopen-style mode ("rb", "wb", "w+", ...); null
    // when it cannot be opened. The caller owns the handle.
    virtual Handle* fopen(const std::string& name, const std::string& mode) const = 0;
    virtual bool unlink(const std::string& name) = 0;
    virtual bool rename(const std::string& from, const std::string& to) = 0;
    // Stores the whole content of source under name. The source stays open
    // and belongs to the caller. flag is kept by file systems that store one.
    virtual bool copy(Handle* source, const std::string& name, unsigned char flag);
    // Calls visitor with the path, relative to folder, of every file below
    // folder. maxDepth: 0 = only folder itself, n = n levels of sub-folders,
    // negative = no limit.
    virtual void enumerate(std::function<void(const std::string&)> visitor, const std::string& folder,
                           int maxDepth) const = 0;
    virtual bool isFile(const std::string& name) const = 0;
    virtual bool isHidden(const std::string& name) const = 0;
    virtual bool createDirectory(const std::string& name) = 0;
    virtual bool setFileVisibility(const std::string& name, bool visible);
    virtual bool setReadOnlyMode(bool readOnly);

    // The whole file as bytes in a text; empty when it cannot be read.
    std::string loadToString(const std::string& path) const;
    // The same when the file holds at most maxBytes bytes; otherwise nothing
    // is read, the result is empty and *tooLarge (when given) is set.
    std::string loadToString(const std::string& path, size_t maxBytes, bool* tooLarge) const;
    std::string loadToString(const std::string& folder, const std::string& name) const;
    // Replaces data with the whole file; false when it cannot be read.
    bool loadToVector(const std::string& path, std::vector<unsigned char>& data) const;
    bool loadToVector(const std::string& folder, const std::string& name, std::vector<unsigned char>& data) const;
    // Writes the whole text (every byte, NULs included) as the file's
    // content; false unless all of it reached the file.
    bool saveString(const std::string& path, const std::string& text);
    // Copies every file of source (all depths) that filter accepts (an empty
    // filter accepts all) through copy(). A file that cannot be opened or
    // copied is skipped; the result is false when any was.
    bool copyAllFilesFrom(FileSystem* source, std::function<bool(const std::string&)> filter);

    // --- Script members (UI thread, inside scripts) -------------------------------

    static void registerScripts(duk_context* heap);
    // The path of every file (all depths, the file system's order) whose
    // extension (after the last '.' of its name; "" without one) is exactly
    // `extension`, case-sensitive, with '/' separators.
    std::vector<std::string> scriptEnumerate(const std::string& extension) const;
    // The whole file ("" when it cannot be read).
    virtual std::string scriptLoad(const std::string& path) const;

    // True when name stays inside the root: no NUL and no ".." component.
    // A leading '/' is harmless: names are always appended to the root. The
    // empty name (the root itself) is safe.
    static bool isSafeName(const std::string& name);
    // folder + "/" + name; just name when folder is empty.
    static std::string joinPath(const std::string& folder, const std::string& name);
};

// The file system for a path, owned by the caller, or null: an existing
// directory given in directory form (trailing separator) gives a folder file
// system; an existing regular file a packed archive, or a zip file system
// when its extension is exactly "zip" (null for a damaged zip archive). A
// folder path in file form gives null.
FileSystem* newFileSystem(const Poco::Path& path);

}  // namespace Vyk
