/*
 * Exercises the folder-backed file system against real temporary folders, so results are checked
 * both through its own calls and by reading the disk directly. A test roots a PhysicalFileSystem
 * in a TempDir, acts on it and compares listings, bytes or return values. Tree supplies a fixed
 * content folder, and MemoryHandle stands in as a copy source that records how much it was asked
 * for. FileSizeLimit changes a limit of the whole process, so it must live only as long as the
 * writes it is meant to break. The last test goes through newFileSystem, which picks the kind of
 * file system from a path.
 */
#include "src/products/vykEngine/filesystem/PhysicalFileSystem.h"
#include "src/products/vykEngine/filesystem/VirtualFileSystem.h"

#include "src/products/vykEngine/filesystem/FileSystemTestHelpers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <stdexcept>

using namespace FsTest;
using TestSupport::TempDir;
using Strings = std::vector<std::string>;

namespace {

// A content folder with sub-folders, hidden files and a hidden folder.
struct Tree {
    // Must stay declared before fs: members are built in this order and fs takes its root from
    // dir.path().
    TempDir dir;
    Vyk::PhysicalFileSystem fs{dir.path()};  // root given without a trailing '/'
    Tree() {
        dir.write("a.js", "a");
        dir.write("B.js", "B");
        dir.write(".hidden.js", "h");
        dir.write("scripts/a.js", "sa");
        dir.write("scripts/lib/x.js", "sx");
        dir.write("scripts/.DS_Store", "junk");
        // A visible file in a hidden folder: listings show it, because only the file's own name
        // decides whether it is hidden.
        dir.write(".cfg/visible.txt", "v");
        dir.write("zz/y.txt", "y");
    }
};

// Limits how large this process may make a file, so writes past it fail.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // By default SIGXFSZ ends the process. With the signal ignored, an oversized write fails
        // with an error the code under test can report.
        _oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &_old);
        rlimit limit = _old;
        // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without privileges.
        limit.rlim_cur = bytes;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit");
    }
    ~FileSizeLimit() {
        // The limit goes back before the signal handler, so the lowered limit never meets the
        // default action.
        setrlimit(RLIMIT_FSIZE, &_old);
        std::signal(SIGXFSZ, _oldHandler);
    }

private:
    rlimit _old{};
    void (*_oldHandler)(int) = nullptr;
};

}  // namespace

TEST(PhysicalFileSystem, EnumeratesSubFoldersFirstInByteOrderWithoutHiddenFiles) {
    Tree t;
    // Byte order puts capitals first: 'B' is 0x42 and 'a' is 0x61.
    EXPECT_EQ(listOf(t.fs, "", 0), (Strings{"B.js", "a.js"}));
    // Depth 1 reaches files one folder down, so scripts/lib/x.js, two folders down, appears only
    // with -1, which means no limit.
    EXPECT_EQ(listOf(t.fs, "", 1), (Strings{".cfg/visible.txt", "scripts/a.js", "zz/y.txt", "B.js", "a.js"}));
    EXPECT_EQ(listOf(t.fs, "", -1),
              (Strings{".cfg/visible.txt", "scripts/lib/x.js", "scripts/a.js", "zz/y.txt", "B.js", "a.js"}));
    EXPECT_EQ(listOf(t.fs, "scripts", -1), (Strings{"lib/x.js", "a.js"}));
    EXPECT_EQ(listOf(t.fs, "scripts/", -1), (Strings{"lib/x.js", "a.js"}));
    EXPECT_EQ(listOf(t.fs, "scripts", 0), (Strings{"a.js"}));
    // A missing folder, or a file given as the folder, lists nothing and does not throw.
    EXPECT_TRUE(listOf(t.fs, "missing", -1).empty());
    EXPECT_TRUE(listOf(t.fs, "a.js", -1).empty());
}

TEST(PhysicalFileSystem, EnumerationSurvivesBrokenEntriesAndThrowingVisitors) {
    Tree t;
    // The link's target does not exist. The listing must skip it and still deliver its neighbours.
    std::filesystem::create_symlink(t.dir.file("nowhere"), t.dir.file("scripts/dangling.js"));
    EXPECT_EQ(listOf(t.fs, "scripts", -1), (Strings{"lib/x.js", "a.js"}));

    // A visitor that throws ends the listing of its level only.
    Strings seen;
    t.fs.enumerate(
        [&](const std::string& name) {
            seen.push_back(name);
            if (name == "scripts/lib/x.js") throw std::runtime_error("visitor");
        },
        "", -1);
    // Nothing in the test catches the exception, so enumerate has to contain it. The throw happens
    // inside scripts/lib, and scripts/a.js still follows from the level above.
    EXPECT_EQ(seen, (Strings{".cfg/visible.txt", "scripts/lib/x.js", "scripts/a.js", "zz/y.txt", "B.js", "a.js"}));
}

TEST(PhysicalFileSystem, FilesAndFoldersAreToldApart) {
    Tree t;
    EXPECT_TRUE(t.fs.isFile("scripts/a.js"));
    EXPECT_FALSE(t.fs.isFile("scripts"));
    EXPECT_FALSE(t.fs.isFile("missing.js"));
    EXPECT_TRUE(t.fs.isHidden(".hidden.js"));
    EXPECT_TRUE(t.fs.isHidden("scripts/.DS_Store"));
    EXPECT_FALSE(t.fs.isHidden(".cfg/visible.txt"));
    // A folder is not content: stdio would open it for reading and measure
    // a nonsense length.
    EXPECT_EQ(t.fs.fopen("scripts", "rb"), nullptr);
    // The empty name stands for the root, as in the listings, so it is refused like other folders.
    EXPECT_EQ(t.fs.fopen("", "rb"), nullptr);
    EXPECT_EQ(t.fs.loadToString("scripts"), "");
}

TEST(PhysicalFileSystem, LoadsWholeFilesAsBytes) {
    TempDir dir;
    // The root ends with '/' here and has none in Tree; both spellings must lead to the same
    // files.
    Vyk::PhysicalFileSystem fs(dir.path() + "/");
    const std::string binary = patternBytes(5000);
    dir.write("sub/bin.vykr", binary);
    dir.write("empty.txt", "");

    EXPECT_EQ(fs.loadToString("sub/bin.vykr"), binary);
    EXPECT_EQ(fs.loadToString("sub", "bin.vykr"), binary);
    EXPECT_EQ(fs.loadToString("", "empty.txt"), "");
    // loadToString gives "" for a missing file and for an empty one. Callers that must tell them
    // apart need the result of loadToVector, checked below.
    EXPECT_EQ(fs.loadToString("missing"), "");

    // Filled beforehand, so that a load which appended instead of replacing would show up.
    std::vector<unsigned char> data{1, 2, 3};
    EXPECT_TRUE(fs.loadToVector("sub", "bin.vykr", data));
    EXPECT_EQ(std::string(data.begin(), data.end()), binary);
    EXPECT_TRUE(fs.loadToVector("empty.txt", data));
    EXPECT_TRUE(data.empty());
    // A failed load empties the vector too, so no stale bytes pass for content.
    data = {1};
    EXPECT_FALSE(fs.loadToVector("missing", data));
    EXPECT_TRUE(data.empty());
}

TEST(PhysicalFileSystem, SaveStringWritesEveryByte) {
    TempDir dir;
    Vyk::PhysicalFileSystem fs(dir.path());
    // The length is given because the text holds a zero byte: 6 + 1 + 5 = 12. Without it the
    // string would end after "before".
    const std::string text("before\0after", 12);
    EXPECT_TRUE(fs.saveString("preset.json", text));
    EXPECT_EQ(TestSupport::readFile(dir.file("preset.json")), text);
    EXPECT_TRUE(fs.saveString("preset.json", ""));
    EXPECT_EQ(TestSupport::readFile(dir.file("preset.json")), "");
    // Missing parent folders are not created by saving; createDirectory has to come first.
    EXPECT_FALSE(fs.saveString("no/such/folder/preset.json", "x"));
}

TEST(PhysicalFileSystem, WritesThatDoNotReachTheDiskReportFailure) {
    TempDir dir;
    Vyk::PhysicalFileSystem fs(dir.path());
    MemoryHandle source(patternBytes(3000));
    {
        // The inner block lifts the limit before later code writes files, since it holds for the
        // whole process.
        FileSizeLimit limit(1000);
        // 1500 bytes sit in the stream's buffer until it is flushed.
        EXPECT_FALSE(fs.saveString("big.txt", std::string(1500, 'x')));
        // 500 bytes fit under the same limit of 1000, which shows that the failures around it come
        // from size alone.
        EXPECT_TRUE(fs.saveString("small.txt", std::string(500, 'x')));
        EXPECT_FALSE(fs.copy(&source, "copy.bin", 0));
    }
    EXPECT_EQ(TestSupport::readFile(dir.file("small.txt")).size(), 500u);
}

TEST(PhysicalFileSystem, HandlesReportFailedSeeks) {
    TempDir dir;
    dir.write("f.bin", patternBytes(100));
    Vyk::PhysicalFileSystem fs(dir.path());
    std::unique_ptr<Vyk::FileSystem::Handle> h(fs.fopen("f.bin", "rb"));
    ASSERT_TRUE(h);
    // The second argument follows stdio: 0 counts from the start, 1 from the current position, 2
    // from the end.
    EXPECT_TRUE(h->fseek(10, 0));
    // A refused seek must leave the position alone, so ftell still gives 10.
    EXPECT_FALSE(h->fseek(-5, 0));
    EXPECT_EQ(h->ftell(), 10);
    EXPECT_FALSE(h->fseek(0, 7));
    EXPECT_TRUE(h->fseek(0, 2));
    EXPECT_EQ(h->ftell(), 100);
    EXPECT_EQ(h->fwrite("x", 1, 1), 0u);  // opened for reading
}

TEST(PhysicalFileSystem, CopyReadsInPiecesOf1024Bytes) {
    struct Case {
        size_t size;
        // The sizes copy asked the source for, in order, including the request that finds the end.
        std::vector<size_t> requests;
    };
    // A piece shorter than 1024 ends the copy. For 1024 bytes the first piece is full, so a second
    // request is needed to find nothing left; for 2500 the third yields 452 and is the last.
    const Case cases[] = {
        {0, {1024}},
        {1024, {1024, 1024}},
        {2500, {1024, 1024, 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TempDir dir;
        // Old content must be cut off, which shows best in the case of 0 bytes, where nothing
        // overwrites it.
        dir.write("out.bin", "old content that must go");
        Vyk::PhysicalFileSystem fs(dir.path());
        const std::string bytes = patternBytes(c.size);
        MemoryHandle source(bytes);
        source.fseek(0, 2);  // the copy starts from the beginning wherever the source stands
        EXPECT_TRUE(fs.copy(&source, "out.bin", 0));
        EXPECT_EQ(source.requests, c.requests);
        EXPECT_EQ(TestSupport::readFile(dir.file("out.bin")), bytes);
    }
    TempDir dir;
    Vyk::PhysicalFileSystem fs(dir.path());
    EXPECT_FALSE(fs.copy(nullptr, "x", 0));
}

TEST(PhysicalFileSystem, CopyAllFilesFromFeedsTheTargetsCopy) {
    Tree t;
    TempDir out;
    Vyk::PhysicalFileSystem flat(out.path());
    // Files of the root only: nested ones have no folder in the target and
    // are reported as not copied.
    EXPECT_TRUE(flat.copyAllFilesFrom(&t.fs, [](const std::string& name) { return name.find('/') == std::string::npos; }));
    EXPECT_EQ(listOf(flat, "", -1), (Strings{"B.js", "a.js"}));
    // An empty filter lets nested files through. Their folders do not exist in the target, and one
    // failed copy makes the whole result false.
    EXPECT_FALSE(flat.copyAllFilesFrom(&t.fs, {}));
    EXPECT_FALSE(flat.copyAllFilesFrom(nullptr, {}));
}

TEST(PhysicalFileSystem, UnlinkRenameAndCreateDirectory) {
    Tree t;
    // Creates the missing parents as well; the next call shows that an existing folder also counts
    // as success.
    EXPECT_TRUE(t.fs.createDirectory("presets/Leads/Soft"));
    EXPECT_TRUE(t.fs.createDirectory("presets/Leads"));
    EXPECT_TRUE(std::filesystem::is_directory(t.dir.file("presets/Leads/Soft")));
    // A file in the place of a parent folder is reported by exception, not by false, so callers
    // need to handle both.
    EXPECT_THROW(t.fs.createDirectory("a.js/sub"), Poco::Exception);

    // Relies on the presets folder made above, because the target's folder has to exist.
    EXPECT_TRUE(t.fs.rename("a.js", "presets/a.js"));
    EXPECT_EQ(t.fs.loadToString("presets/a.js"), "a");
    EXPECT_FALSE(t.fs.rename("a.js", "b.js"));
    EXPECT_TRUE(t.fs.unlink("presets/a.js"));
    EXPECT_FALSE(t.fs.unlink("presets/a.js"));
    EXPECT_FALSE(t.fs.unlink("scripts"));  // not empty
    EXPECT_TRUE(t.fs.unlink("presets/Leads/Soft"));
}

TEST(PhysicalFileSystem, NewFileSystemChoosesTheKindFromThePath) {
    TempDir dir;
    dir.write("content/x.txt", "x");
    dir.write("packed.vykz", archiveHeader());
    // Named like a zip but holding the packed format's header: the content decides the kind, not
    // the extension.
    dir.write("upper.ZIP", archiveHeader());
    dir.write("archive.zip", "PK");

    // Takes ownership of the file system, so each call below also frees what newFileSystem
    // returned.
    auto kind = [](Vyk::FileSystem* fs) -> std::string {
        std::unique_ptr<Vyk::FileSystem> owned(fs);
        if (!fs) return "null";
        if (dynamic_cast<Vyk::PhysicalFileSystem*>(fs)) return "folder";
        if (dynamic_cast<Vyk::VirtualFileSystem*>(fs)) return "packed";
        return "other";
    };
    EXPECT_EQ(kind(Vyk::newFileSystem(Poco::Path(dir.file("content/")))), "folder");
    // Without the trailing '/' Poco::Path takes the last part as a file name, and no file of that
    // name exists. The reverse case, a file spelled as a folder, gives null below.
    EXPECT_EQ(kind(Vyk::newFileSystem(Poco::Path(dir.file("content")))), "null");
    EXPECT_EQ(kind(Vyk::newFileSystem(Poco::Path(dir.file("packed.vykz")))), "packed");
    EXPECT_EQ(kind(Vyk::newFileSystem(Poco::Path(dir.file("packed.vykz/")))), "null");
    EXPECT_EQ(kind(Vyk::newFileSystem(Poco::Path(dir.file("upper.ZIP")))), "packed");
    EXPECT_EQ(kind(Vyk::newFileSystem(Poco::Path(dir.file("archive.zip")))), "null");
    EXPECT_EQ(kind(Vyk::newFileSystem(Poco::Path(dir.file("missing.vykz")))), "null");
    EXPECT_EQ(kind(Vyk::newFileSystem(Poco::Path(dir.file("missing/")))), "null");

    std::unique_ptr<Vyk::FileSystem> folder(Vyk::newFileSystem(Poco::Path(dir.file("content/"))));
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->loadToString("x.txt"), "x");
}
