/*
 * Exercises the packed archive file system on archives put together byte by byte from a header and
 * entry records. The index of names is read when a VirtualFileSystem is made, while content is
 * read from the archive file on each open. Hence copy, which appends a record to the file, shows
 * its result only to a file system made afterwards, and the tests reopen the archive to check it.
 * Other tests cover seeking and reading within one entry, listing by folder, and what remains
 * after a failed append.
 */
#include "src/products/vykEngine/filesystem/VirtualFileSystem.h"

#include "src/products/vykEngine/filesystem/FileSystemTestHelpers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

using namespace FsTest;
using TestSupport::TempDir;
using Strings = std::vector<std::string>;

namespace {

// Wraps the raw handle from fopen, which the caller owns; a null result stays null.
std::unique_ptr<Vyk::FileSystem::Handle> open(const Vyk::FileSystem& fs, const std::string& name) {
    return std::unique_ptr<Vyk::FileSystem::Handle>(fs.fopen(name, "rb"));
}

}  // namespace

TEST(VirtualFileSystem, SeeksAndReadsStayInsideTheEntry) {
    TempDir dir;
    const std::string data = patternBytes(100);
    // The neighbours hold different bytes, so a read that strays over either edge of data.bin is
    // noticed.
    writeBytes(dir.file("a.vykz"), archiveHeader() + entry("before", "BEFORE") + entry("data.bin", data) +
                                       entry("next", "NEXT-ENTRY-BYTES"));
    Vyk::VirtualFileSystem fs(dir.file("a.vykz"));
    auto h = open(fs, "data.bin");
    ASSERT_TRUE(h);
    char buffer[64] = {};

    EXPECT_TRUE(h->fseek(0, 2));
    EXPECT_EQ(h->ftell(), 100);
    // Unlike stdio, an offset from the end counts backwards: 10 gives 100 - 10 = 90.
    EXPECT_TRUE(h->fseek(10, 2));
    EXPECT_EQ(h->ftell(), 90);
    // Only whole items are read. The 10 bytes left hold two items of 4, so the position moves by 8
    // to 98.
    EXPECT_EQ(h->fread(buffer, 4, 10), 2u);
    EXPECT_EQ(std::string(buffer, 8), data.substr(90, 8));
    EXPECT_EQ(h->ftell(), 98);
    // Two bytes are left, less than one item, so nothing is consumed and the next read still gets
    // both.
    EXPECT_EQ(h->fread(buffer, 4, 1), 0u);
    EXPECT_EQ(h->fread(buffer, 1, 64), 2u);
    EXPECT_TRUE(h->eof());
    EXPECT_EQ(h->fread(buffer, 1, 64), 0u);  // nothing of "next"

    EXPECT_TRUE(h->fseek(500, 0));
    EXPECT_EQ(h->ftell(), 100);
    EXPECT_TRUE(h->eof());
    // Going back 1000 from the end of 100 bytes stops at the start and counts as success, whereas
    // the same place reached from the start or the current position is refused below.
    EXPECT_TRUE(h->fseek(1000, 2));
    EXPECT_EQ(h->ftell(), 0);
    EXPECT_FALSE(h->eof());

    // A relative seek past the end stops there; one back reads the tail.
    EXPECT_TRUE(h->fseek(50, 0));
    EXPECT_TRUE(h->fseek(1L << 40, 1));
    EXPECT_EQ(h->ftell(), 100);
    EXPECT_TRUE(h->fseek(-4, 1));
    EXPECT_EQ(h->fread(buffer, 1, 64), 4u);
    EXPECT_EQ(std::string(buffer, 4), data.substr(96));

    // Positions before the start and unknown origins are refused, the
    // position stays.
    EXPECT_TRUE(h->fseek(20, 0));
    EXPECT_FALSE(h->fseek(-1, 0));
    // From 20, a step of -21 would land on -1 and is refused, while -20 lands exactly on 0 and is
    // accepted below.
    EXPECT_FALSE(h->fseek(-21, 1));
    EXPECT_FALSE(h->fseek(0, 3));
    EXPECT_EQ(h->ftell(), 20);
    EXPECT_TRUE(h->fseek(-20, 1));
    EXPECT_EQ(h->ftell(), 0);
    EXPECT_TRUE(h->fseek(-5, 2));  // past the end: stops at the end
    EXPECT_EQ(h->ftell(), 100);

    EXPECT_TRUE(h->rewind());
    // Neither a read of zero-sized items nor a write may move the position, so it is still 0
    // afterwards.
    EXPECT_EQ(h->fread(buffer, 0, 10), 0u);
    EXPECT_EQ(h->fwrite("x", 1, 1), 0u);
    EXPECT_EQ(h->ftell(), 0);

    EXPECT_EQ(fs.loadToString("data.bin"), data);
    EXPECT_EQ(fs.loadToString("before"), "BEFORE");
}

TEST(VirtualFileSystem, LaterDuplicateEntriesWin) {
    TempDir dir;
    // The last argument of entry is the flag that getFileInfo later returns, which identifies the
    // record that won.
    writeBytes(dir.file("a.vykz"),
               archiveHeader() + entry("p.json", "old", 1) + entry("q", "Q") + entry("p.json", "newer!", 2));
    Vyk::VirtualFileSystem fs(dir.file("a.vykz"));
    // Three records but two names: a repeated name counts once.
    EXPECT_EQ(fs.getNumEntries(), 2u);
    EXPECT_EQ(fs.loadToString("p.json"), "newer!");
    Vyk::VirtualFileSystem::FileInfo info;
    ASSERT_TRUE(fs.getFileInfo("p.json", info));
    EXPECT_EQ(info.flag, 2);
    EXPECT_EQ(info.size, 6);
    // The offset points at the content, not at the start of the record. It skips the header, the
    // two earlier records, the fixed overhead and the 6 bytes of the name "p.json".
    EXPECT_EQ(info.offset, int64_t(archiveHeader().size() + entry("p.json", "old").size() + entry("q", "Q").size() +
                                   Vyk::VirtualFileSystem::kEntryOverhead + 6));
    EXPECT_FALSE(fs.getFileInfo("missing", info));

    // An appended entry supersedes the older one for file systems made later.
    MemoryHandle source("appended");
    ASSERT_TRUE(fs.copy(&source, "p.json", 0));
    // This file system still uses the index it read at the start, and appending leaves the older
    // records where they were.
    EXPECT_EQ(fs.loadToString("p.json"), "newer!");
    EXPECT_EQ(Vyk::VirtualFileSystem(dir.file("a.vykz")).loadToString("p.json"), "appended");
}

TEST(VirtualFileSystem, EnumeratesByPrefixInByteOrder) {
    TempDir dir;
    // Stored out of order, with two names that merely begin like the folder. In byte order '-'
    // (0x2D) comes before '/' (0x2F) and 'O' (0x4F), so they sort on either side of scripts/ and a
    // loose prefix match would let them in.
    writeBytes(dir.file("a.vykz"), archiveHeader() + entry("scriptsOld/b.js", "") + entry("scripts/lib/x.js", "") +
                                       entry("scripts/a.js", "") + entry("readme.txt", "") +
                                       entry("scripts-x/c.js", "") + entry("scripts/z.js", ""));
    Vyk::VirtualFileSystem fs(dir.file("a.vykz"));
    EXPECT_EQ(listOf(fs, "scripts", 0), (Strings{"a.js", "z.js"}));
    // Sorted by full name, so lib/x.js falls between the two files; PhysicalFileSystem would list
    // the sub-folder first.
    EXPECT_EQ(listOf(fs, "scripts", -1), (Strings{"a.js", "lib/x.js", "z.js"}));
    EXPECT_EQ(listOf(fs, "scripts/", -1), (Strings{"a.js", "lib/x.js", "z.js"}));
    EXPECT_EQ(listOf(fs, "scripts", 1), (Strings{"a.js", "lib/x.js", "z.js"}));
    EXPECT_EQ(listOf(fs, "", 0), (Strings{"readme.txt"}));
    EXPECT_EQ(listOf(fs, "", -1), (Strings{"readme.txt", "scripts-x/c.js", "scripts/a.js", "scripts/lib/x.js",
                                           "scripts/z.js", "scriptsOld/b.js"}));
    // Every scripts name begins with "script", but a match has to end at a '/'.
    EXPECT_TRUE(listOf(fs, "script", -1).empty());
    EXPECT_TRUE(listOf(fs, "missing", -1).empty());

    // Folders exist only as parts of entry names, so there is nothing to open.
    EXPECT_EQ(fs.fopen("scripts", "rb"), nullptr);
    EXPECT_FALSE(fs.isFile("scripts"));
    EXPECT_TRUE(fs.isFile("scripts/a.js"));
    EXPECT_FALSE(fs.isHidden("scripts/a.js"));
}

TEST(VirtualFileSystem, CopyAppendsARecordPerEntry) {
    TempDir dir;
    const std::string path = dir.file("a.vykz");
    // copy only appends records, so the header has to be in place first or the archive would have
    // no readable entries.
    ASSERT_TRUE(Vyk::VirtualFileSystem::writeArchiveHeader(path));
    Vyk::VirtualFileSystem fs(path);

    MemoryHandle empty("");
    ASSERT_TRUE(fs.copy(&empty, "empty.txt", 0));
    // Without content a record is its fixed overhead and its name: 48 for the header, 19 for the
    // overhead and 9 for "empty.txt" make 76 bytes.
    EXPECT_EQ(TestSupport::readFile(path).size(), 48u + 19u + 9u);

    struct Case {
        size_t size;
        std::vector<size_t> requests;
    };
    // The length is known up front, so the last request asks for just the rest, 2500 - 2048 = 452,
    // and a full last piece needs no further request. PhysicalFileSystem's copy reads until a
    // short piece instead.
    const Case cases[] = {{1024, {1024}}, {2500, {1024, 1024, 452}}, {3, {3}}};
    for (const Case& c : cases) {
        MemoryHandle source(patternBytes(c.size, unsigned(c.size)));
        // Leaves the source at its end, so copy has to go back to the start by itself.
        source.fseek(0, 2);
        ASSERT_TRUE(fs.copy(&source, "f" + std::to_string(c.size), 0));
        EXPECT_EQ(source.requests, c.requests) << c.size;
    }

    // The file system that did the copying does not list its own additions; a new one reads them
    // from the file.
    Vyk::VirtualFileSystem reread(path);
    EXPECT_EQ(listOf(reread, "", -1), (Strings{"empty.txt", "f1024", "f2500", "f3"}));
    EXPECT_TRUE(reread.isFile("empty.txt"));
    EXPECT_EQ(reread.loadToString("empty.txt"), "");
    for (const Case& c : cases)
        EXPECT_EQ(reread.loadToString("f" + std::to_string(c.size)), patternBytes(c.size, unsigned(c.size)));
}

TEST(VirtualFileSystem, AFailedCopyLeavesTheArchiveAsItWas) {
    TempDir dir;
    const std::string path = dir.file("a.vykz");
    const std::string before = archiveHeader() + entry("a", "A");
    writeBytes(path, before);
    Vyk::VirtualFileSystem fs(path);

    MemoryHandle shortSource(patternBytes(100), 3000);  // claims 3000 bytes, yields 100
    EXPECT_FALSE(fs.copy(&shortSource, "short.bin", 0));
    // The archive must match byte for byte: no part of the unfinished record may remain, or later
    // appends would follow broken data.
    EXPECT_EQ(TestSupport::readFile(path), before);

    MemoryHandle source("x");
    EXPECT_FALSE(fs.copy(nullptr, "n", 0));
    EXPECT_FALSE(fs.copy(&source, "", 0));
    // The limit is inclusive: one character more is refused, and exactly kMaxNameLength is stored
    // and found again below.
    EXPECT_FALSE(fs.copy(&source, std::string(Vyk::VirtualFileSystem::kMaxNameLength + 1, 'n'), 0));
    EXPECT_EQ(TestSupport::readFile(path), before);
    EXPECT_TRUE(fs.copy(&source, std::string(Vyk::VirtualFileSystem::kMaxNameLength, 'n'), 0));
    EXPECT_EQ(Vyk::VirtualFileSystem(path).loadToString(std::string(Vyk::VirtualFileSystem::kMaxNameLength, 'n')),
              "x");

    // Appending to a missing archive gives a file without the magic: an
    // archive without entries.
    const std::string missing = dir.file("missing.vykz");
    EXPECT_TRUE(Vyk::VirtualFileSystem(missing).copy(&source, "b", 0));
    EXPECT_EQ(Vyk::VirtualFileSystem(missing).getNumEntries(), 0u);
    MemoryHandle shortToMissing("", 10);
    const std::string other = dir.file("other.vykz");
    EXPECT_FALSE(Vyk::VirtualFileSystem(other).copy(&shortToMissing, "b", 0));
    // Where no archive existed before, a failed copy must not leave a new file behind either.
    EXPECT_FALSE(std::ifstream(other).good());
}

TEST(VirtualFileSystem, IsReadOnlyAndFollowsItsArchiveFile) {
    TempDir dir;
    const std::string path = dir.file("a.vykz");
    writeBytes(path, archiveHeader() + entry("a", "A"));
    Vyk::VirtualFileSystem fs(path);
    EXPECT_FALSE(fs.unlink("a"));
    EXPECT_FALSE(fs.rename("a", "b"));
    // These three calls answer true, yet the entry "a" remains readable with its old content, so
    // true here does not mean that anything changed.
    EXPECT_TRUE(fs.createDirectory("presets"));
    EXPECT_TRUE(fs.setFileVisibility("a", false));
    EXPECT_TRUE(fs.setReadOnlyMode(true));
    EXPECT_FALSE(fs.saveString("a", "changed"));
    EXPECT_EQ(fs.loadToString("a"), "A");
    auto h = open(fs, "a");
    ASSERT_TRUE(h);
    // On POSIX systems removing the name leaves an already open stream usable. A new fopen opens
    // the archive by its path again and fails, although the index still knows the entry.
    std::remove(path.c_str());
    char c = 0;
    EXPECT_EQ(h->fread(&c, 1, 1), 1u);  // an open handle keeps its stream
    EXPECT_EQ(c, 'A');
    EXPECT_EQ(fs.fopen("a", "rb"), nullptr);
    EXPECT_EQ(fs.loadToString("a"), "");
}
