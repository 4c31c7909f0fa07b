#pragma once
// The folder file system: a folder on disk seen as a content file system.
// Names are appended to the root; handles are stdio streams and may write.
// Nothing is read or written through a symbolic link that leads out of the
// root, nor through a file of more than one name (a hard link, which may
// be a file outside the root).

#include "src/products/vykEngine/filesystem/FileSystem.h"

#include <Poco/Path.h>

#include <cstdio>
#include <string>

namespace Vyk {

class PhysicalFileSystem : public FileSystem {
public:
    class PhysHandle : public FileSystem::Handle {
    public:
        explicit PhysHandle(FILE* stream) : _stream(stream) {}
        ~PhysHandle() override;

        bool fseek(long offset, int whence) override;
        size_t fread(void* buffer, size_t size, size_t count) override;
        size_t fwrite(const void* buffer, size_t size, size_t count) override;
        long ftell() const override;
        bool eof() const override;
        bool fflush() override;
        void willNeed(long offset, long length) override;

    private:
        FILE* _stream = nullptr;
    };

    // root need not end with a separator; it always names a folder. The
    // folder is not checked here (newFileSystem does that).
    explicit PhysicalFileSystem(const std::string& root);

    Handle* fopen(const std::string& name, const std::string& mode) const override;
    bool unlink(const std::string& name) override;
    bool rename(const std::string& from, const std::string& to) override;
    // Renames `from` to `to` only when nothing is at `to` (checked and done
    // at once, never replacing what is there); false otherwise.
    bool renameNoReplace(const std::string& from, const std::string& to);
    // Visible regular files, depth first: the whole content of each
    // sub-folder (ascending byte order) before the folder's own files
    // (ascending byte order). Hidden files are skipped; hidden folders are
    // entered. Errors end the listing of the level where they happen.
    void enumerate(std::function<void(const std::string&)> visitor, const std::string& folder,
                   int maxDepth) const override;
    bool isFile(const std::string& name) const override;
    // True when the last component of name begins with '.'.
    bool isHidden(const std::string& name) const override;
    // Creates the folder and its missing parents. Throws the Poco exception
    // when that fails (no permission, a file in the way); false only for a
    // name that would leave the root.
    bool createDirectory(const std::string& name) override;

    const Poco::Path& getRoot() const { return _root; }
    // The path on disk of a name (no safety check).
    std::string resolve(const std::string& name) const { return _rootText + name; }

private:
    // Whether a path on disk, with every symbolic link resolved, is inside
    // the root (for a path that does not exist yet: its deepest existing
    // folder). Links inside the root that lead out of it are not followed.
    bool staysInside(const std::string& path) const;
    void enumerateImpl(const std::function<void(const std::string&)>& visitor, const std::string& folder,
                       const std::string& sub, int maxDepth, int depth) const;

    Poco::Path _root;
    std::string _rootText;  // _root in text form, ending with '/'
};

}  // namespace Vyk
