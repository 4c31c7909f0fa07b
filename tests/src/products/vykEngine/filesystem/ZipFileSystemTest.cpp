// The zip file system: entries listed and read by name, seeking within an
// entry, read-only operations, damaged archives and oversized entries.

#include "src/products/vykEngine/filesystem/ZipFileSystem.h"

#include "FileSystemTestHelpers.h"
#include "support/TempDir.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using FsTest::listOf;
using Vyk::FileSystem;
using Vyk::ZipFileSystem;
using Strings = std::vector<std::string>;

namespace {

// A zip archive at `path` holding the files (name, content) and the folder
// entries given, in that order.
void writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files,
              const Strings& folders = {}) {
    // Declared before the Compress object, which writes into this stream and so must not outlive
    // it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The flag says that the output can seek, so sizes and checksums can be filled into the entry
    // headers after the data is written.
    Poco::Zip::Compress zip(out, true);
    // Folder names need their trailing '/', since that is what makes Poco::Path treat them as
    // folders. The Unix style keeps '/' as separator on every platform.
    for (const std::string& folder : folders) zip.addDirectory(Poco::Path(folder, Poco::Path::PATH_UNIX), Poco::DateTime());
    for (const auto& file : files) {
        std::istringstream in(file.second);
        zip.addFile(in, Poco::DateTime(), Poco::Path(file.first, Poco::Path::PATH_UNIX));
    }
    // Writes the central directory, without which readers cannot find the entries.
    zip.close();
}

// Reads from the current position to the end, so after a seek it returns only the tail. The odd
// piece size of 7 makes even a 10-byte entry take more than one read.
std::string readAll(FileSystem::Handle& handle) {
    std::string text;
    char piece[7];
    size_t got;
    while ((got = handle.fread(piece, 1, sizeof piece)) > 0) text.append(piece, got);
    return text;
}

// Gives each test its own temporary folder, so archives of the same name do not meet.
class ZipFileSystemTest : public ::testing::Test {
protected:
    std::string zip(const std::string& name) const { return dir.file(name); }
    TestSupport::TempDir dir;
};

}  // namespace

TEST_F(ZipFileSystemTest, EnumeratesFileEntriesByPrefixAndDepthInNameOrder) {
    writeZip(zip("c.zip"),
             {{"scripts/lib/x.js", "x"}, {"readme.txt", "r"}, {"scripts/a.js", "a"}, {"scriptsfoo.js", "s"},
              {"samples/B.WAV", "b"}},
             {"scripts/lib/", "empty/"});
    // Goes through newFileSystem to show that it recognises a zip archive; the cast below fails if
    // another kind comes back.
    std::unique_ptr<FileSystem> fs(Vyk::newFileSystem(Poco::Path(zip("c.zip"))));
    ASSERT_NE(nullptr, dynamic_cast<ZipFileSystem*>(fs.get()));
    struct Case {
        const char* folder;
        int maxDepth;
        // Names with the folder prefix cut off, as enumerate reports them.
        Strings expected;
    };
    // The depth is the number of '/' allowed after the prefix: "lib/x.js" has one and needs depth
    // 1. With the prefix "scripts", "scriptsfoo.js" becomes "foo.js", while "scripts/a.js" becomes
    // "/a.js" and drops out at depth 0. VirtualFileSystem differs here and treats "scripts" as a
    // folder.
    const Case cases[] = {
        {"scripts/", 0, {"a.js"}},
        {"scripts/", -1, {"a.js", "lib/x.js"}},
        {"scripts/", 1, {"a.js", "lib/x.js"}},
        {"", 0, {"readme.txt", "scriptsfoo.js"}},
        {"", -1, {"readme.txt", "samples/B.WAV", "scripts/a.js", "scripts/lib/x.js", "scriptsfoo.js"}},
        {"scripts", 0, {"foo.js"}},  // the prefix is used as given
        {"nothing/", -1, {}},
        {"empty/", -1, {}},  // a folder entry is not a file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " depth " + std::to_string(c.maxDepth));
        EXPECT_EQ(c.expected, listOf(*fs, c.folder, c.maxDepth));
    }
}

TEST_F(ZipFileSystemTest, EntriesAreReadWholeAndSeekWithinTheirLength) {
    writeZip(zip("c.zip"), {{"data.bin", "0123456789"}, {"empty.txt", ""}}, {"folder/"});
    ZipFileSystem fs(zip("c.zip"));
    EXPECT_EQ("0123456789", fs.loadToString("data.bin"));
    EXPECT_EQ("", fs.loadToString("/data.bin")) << "entries never start with '/'";

    std::unique_ptr<FileSystem::Handle> h(fs.fopen("data.bin", "rb"));
    ASSERT_NE(nullptr, h);
    EXPECT_FALSE(h->eof());
    EXPECT_TRUE(h->fseek(0, SEEK_END)) << "the end is a place in the entry";
    EXPECT_EQ(10, h->ftell());
    EXPECT_TRUE(h->eof());
    char buffer[64] = {};
    EXPECT_EQ(0u, h->fread(buffer, 1, 4));
    // Offsets from the end count backwards, as in VirtualFileSystem: 10 - 3 = 7.
    EXPECT_TRUE(h->fseek(3, SEEK_END));
    EXPECT_EQ(7, h->ftell());
    EXPECT_TRUE(h->fseek(100, SEEK_SET)) << "past the end stops at the end";
    EXPECT_EQ(10, h->ftell());
    // A seek before the start reports failure but moves to 0. Code that carries on after a false
    // result cannot count on its old position, which VirtualFileSystem would have kept.
    EXPECT_FALSE(h->fseek(-5, SEEK_SET));
    EXPECT_EQ(0, h->ftell());
    EXPECT_FALSE(h->fseek(0, 7)) << "unknown whence";
    // Extreme offsets stop at either end without wrapping around.
    EXPECT_TRUE(h->fseek(std::numeric_limits<long>::max(), SEEK_CUR));
    EXPECT_EQ(10, h->ftell());
    // The offset is subtracted from the end, so a hugely negative one points past the end and
    // stops there. Negating the smallest long would overflow, so the bound has to be checked
    // without doing that.
    EXPECT_TRUE(h->fseek(std::numeric_limits<long>::min(), SEEK_END));
    EXPECT_EQ(10, h->ftell());
    EXPECT_FALSE(h->fseek(std::numeric_limits<long>::min(), SEEK_CUR));
    EXPECT_EQ(0, h->ftell());
    EXPECT_TRUE(h->fseek(4, SEEK_SET));
    EXPECT_EQ(1u, h->fread(buffer, 4, 10)) << "6 bytes left: one whole item of 4";
    EXPECT_EQ(8, h->ftell());
    EXPECT_EQ(0, std::string(buffer, 4).compare("4567"));
    // From 8 back to 6, so the rest is the last four digits.
    EXPECT_TRUE(h->fseek(-2, SEEK_CUR));
    EXPECT_EQ("6789", readAll(*h));
    EXPECT_EQ(0u, h->fwrite("x", 1, 1));

    // An empty entry gives a real handle that is at its end before any read; null is kept for
    // names that cannot be opened.
    std::unique_ptr<FileSystem::Handle> empty(fs.fopen("empty.txt", "r"));
    ASSERT_NE(nullptr, empty);
    EXPECT_TRUE(empty->eof());
    EXPECT_TRUE(empty->rewind());
    EXPECT_EQ(0u, empty->fread(buffer, 1, 1));
}

// Only names inside the archive reach entries; what is not a readable file
// entry gives a null handle and isFile false.
TEST_F(ZipFileSystemTest, MissingFolderAndUnsafeNamesGiveNoHandle) {
    writeZip(zip("c.zip"), {{"a.txt", "a"}, {"sub/b.txt", "b"}}, {"sub/"});
    ZipFileSystem fs(zip("c.zip"));
    EXPECT_TRUE(fs.isFile("a.txt"));
    EXPECT_TRUE(fs.isFile("sub/b.txt"));
    // "sub/" is a folder entry and "sub" matches no entry. The two names with ".." would lead to
    // a.txt if they were resolved, so they must be refused as spelled, and "A.TXT" shows that case
    // counts.
    for (const char* name : {"missing.txt", "sub/", "sub", "../a.txt", "sub/../a.txt", "", "A.TXT"}) {
        SCOPED_TRACE(name);
        // The unique_ptr frees a handle that should not have been returned, so a failing check
        // does not leak.
        EXPECT_EQ(nullptr, std::unique_ptr<FileSystem::Handle>(fs.fopen(name, "rb")));
        EXPECT_FALSE(fs.isFile(name));
        EXPECT_EQ("", fs.loadToString(name));
    }
    EXPECT_EQ(nullptr, std::unique_ptr<FileSystem::Handle>(fs.fopen("a.txt", "wb"))) << "read-only";
    EXPECT_FALSE(fs.isHidden("a.txt"));
}

// Stored names that would leave the root are never listed or served.
// (Writers refuse such names, so the archive is patched after writing.)
TEST_F(ZipFileSystemTest, EntriesStoredWithEscapingNamesAreNotServed) {
    // "aa/" is as long as the "../" that replaces it, so the offsets and lengths recorded in the
    // archive still hold after patching.
    writeZip(zip("c.zip"), {{"aa/evil.txt", "e"}, {"ok.txt", "o"}});
    std::string bytes = TestSupport::readFile(zip("c.zip"));
    // The name is stored twice, in the entry's own header and in the central directory, and both
    // must agree. Searching again from the same place ends, because the patched text no longer
    // matches. Checksums cover only the content, so they stay valid.
    for (size_t at = bytes.find("aa/evil.txt"); at != std::string::npos; at = bytes.find("aa/evil.txt", at))
        bytes.replace(at, 3, "../");
    FsTest::writeBytes(zip("c.zip"), bytes);
    std::unique_ptr<FileSystem> fs;
    // Two outcomes are accepted: the constructor rejects the archive, or it opens and leaves out
    // the bad entry while ok.txt still reads.
    try {
        fs.reset(new ZipFileSystem(zip("c.zip")));
    } catch (const Poco::Exception&) {
        return;  // refused whole: nothing served either
    }
    EXPECT_EQ(Strings{"ok.txt"}, listOf(*fs, "", -1));
    EXPECT_EQ(nullptr, std::unique_ptr<FileSystem::Handle>(fs->fopen("../evil.txt", "rb")));
    EXPECT_FALSE(fs->isFile("../evil.txt"));
    EXPECT_EQ("o", fs->loadToString("ok.txt"));
}

TEST_F(ZipFileSystemTest, NothingIsWritten) {
    writeZip(zip("c.zip"), {{"a.txt", "a"}});
    const std::string before = TestSupport::readFile(zip("c.zip"));
    ZipFileSystem fs(zip("c.zip"));
    EXPECT_FALSE(fs.unlink("a.txt"));
    EXPECT_FALSE(fs.rename("a.txt", "b.txt"));
    // Answers false, unlike VirtualFileSystem, where creating a folder counts as success.
    EXPECT_FALSE(fs.createDirectory("new"));
    EXPECT_FALSE(fs.saveString("new.txt", "text"));
    // A readable source from the same archive, so the refusal below cannot be blamed on the
    // source.
    std::unique_ptr<FileSystem::Handle> source(fs.fopen("a.txt", "rb"));
    EXPECT_FALSE(fs.copy(source.get(), "copy.txt", 0)) << "nothing stored, so no success";
    EXPECT_EQ(Strings{"a.txt"}, listOf(fs, "", -1));
    EXPECT_EQ(before, TestSupport::readFile(zip("c.zip")));
}

// A damaged archive gives no file system; a missing one an empty file system.
TEST_F(ZipFileSystemTest, DamagedArchivesAreRefused) {
    writeZip(zip("good.zip"), {{"a.txt", std::string(4000, 'a')}, {"b.txt", "b"}});
    const std::string good = TestSupport::readFile(zip("good.zip"));
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The first cases lack the central directory at the end of the file. The last one overwrites
    // 100 bytes from offset 40 and resumes at 140, so the length and all later offsets are
    // unchanged and only the content there is wrong.
    const Case cases[] = {
        {"not a zip", "this is no archive at all"},
        {"cut in the middle", good.substr(0, good.size() / 2)},
        {"cut in the first header", good.substr(0, 20)},
        {"a damaged entry", good.substr(0, 40) + std::string(100, '\xff') + good.substr(140)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FsTest::writeBytes(zip("bad.zip"), c.bytes);
        std::unique_ptr<FileSystem> fs(Vyk::newFileSystem(Poco::Path(zip("bad.zip"))));
        if (!fs) continue;  // refused whole
        // Whatever was readable: no crash, and no entry served with wrong content.
        for (const std::string& name : listOf(*fs, "", -1)) {
            // A listed entry may still give null, as damage can come to light only on opening;
            // that is accepted here.
            std::unique_ptr<FileSystem::Handle> h(fs->fopen(name, "rb"));
            if (h && name == "a.txt") {
                // If a handle is given, the content must be complete: a shortened or altered text
                // is a failure.
                EXPECT_EQ(std::string(4000, 'a'), readAll(*h));
            }
        }
    }
    // Plain text has nothing to salvage, so here null is required and not merely allowed as in the
    // loop.
    FsTest::writeBytes(zip("bad.zip"), "this is no archive at all");
    EXPECT_EQ(nullptr, std::unique_ptr<FileSystem>(Vyk::newFileSystem(Poco::Path(zip("bad.zip")))));

    // Constructing directly on a missing path does not throw, so callers see only an empty listing
    // and null handles.
    ZipFileSystem missing(zip("missing.zip"));
    EXPECT_TRUE(listOf(missing, "", -1).empty());
    EXPECT_EQ(nullptr, std::unique_ptr<FileSystem::Handle>(missing.fopen("a.txt", "rb")));
}

// An entry larger than the file system's bound is refused whole, however
// small it is packed; entries within it read as usual.
TEST_F(ZipFileSystemTest, AnOversizedEntryIsRefused) {
    writeZip(zip("bomb.zip"), {{"zeros.bin", std::string(1 << 20, '\0')}, {"small.txt", "fine"}});
    EXPECT_LT(TestSupport::readFile(zip("bomb.zip")).size(), 8192u) << "a megabyte packs small";
    // The bound is 65536 bytes of unpacked content, and zeros.bin unpacks to 1048576, sixteen
    // times as much.
    ZipFileSystem fs(zip("bomb.zip"), 64 * 1024);
    // isFile answers for the entry's presence, not its size, so a true result does not promise
    // that fopen gives a handle.
    EXPECT_TRUE(fs.isFile("zeros.bin"));
    EXPECT_EQ(nullptr, std::unique_ptr<FileSystem::Handle>(fs.fopen("zeros.bin", "rb")));
    EXPECT_EQ("", fs.loadToString("zeros.bin"));
    EXPECT_EQ("fine", fs.loadToString("small.txt"));

    // Without the second argument the default bound applies, which lets the same megabyte through;
    // the refusal above therefore came from the bound and not from the archive.
    ZipFileSystem roomy(zip("bomb.zip"));
    EXPECT_EQ(size_t(1) << 20, roomy.loadToString("zeros.bin").size());
}
