// Damaged archives and names that try to leave the root. Each archive is
// built byte by byte here; whatever the damage, a file system opens as far
// as the valid entries reach, serves exactly their bytes and never reads
// past the file.

#include "src/products/vykEngine/filesystem/PhysicalFileSystem.h"
#include "src/products/vykEngine/filesystem/VirtualFileSystem.h"

#include "src/products/vykEngine/filesystem/FileSystemTestHelpers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>

using namespace FsTest;
using TestSupport::TempDir;

namespace {

// Entries made by rawEntry with word 1 and check 1 ^ K hold a matching word pair, so a case built
// that way is refused for the one field it damages and not for its check word.
const uint32_t K = Vyk::VirtualFileSystem::kEntryConstant;

// 29 bytes on disk: a 12-byte group of three words, 2 for the name length, 5 of name, 1 flag, 4
// for the size and 5 of data. After the 48-byte header it ends at 77.
std::string A() { return entry("a.txt", "alpha"); }
// 19 bytes of fixed fields, 9 of name and 300 of data make 328. The pattern repeats after 256
// bytes, so 300 of them hold every byte value, NUL included.
std::string B() { return entry("dir/b.txt", patternBytes(300)); }

// Opens the archive and checks every entry against the file: inside it,
// readable in full, and what the table says.
std::map<std::string, std::string> readAll(const std::string& path) {
    const int64_t fileSize = int64_t(std::filesystem::file_size(path));
    // A second copy of the file, read without the file system under test, so that its answers are
    // compared with something independent.
    const std::string file = readBytes(path);
    Vyk::VirtualFileSystem fs(path);
    std::map<std::string, std::string> contents;
    // The empty folder and depth -1 walk the whole tree. The callback calls back into fs while the
    // enumeration is still running.
    fs.enumerate(
        [&](const std::string& name) {
            Vyk::VirtualFileSystem::FileInfo info;
            EXPECT_TRUE(fs.getFileInfo(name, info)) << name;
            EXPECT_GE(info.offset, 0) << name;
            EXPECT_GE(info.size, 0) << name;
            EXPECT_LE(info.offset + info.size, fileSize) << name;
            const std::string data = fs.loadToString(name);
            EXPECT_EQ(int64_t(data.size()), int64_t(info.size)) << name;
            // Exactly the bytes of the file where the table says they are.
            if (info.offset >= 0 && info.size >= 0 && info.offset + info.size <= fileSize) {
                // The condition above matters for the test itself: substr throws when its start
                // lies past the end, and a bad offset should show up as the failed expectations
                // above, not as an exception.
                EXPECT_EQ(data, file.substr(size_t(info.offset), size_t(info.size))) << name;
            }
            contents[name] = data;
        },
        "", -1);
    // The map folds equal names together, so this fails if a name is enumerated twice as well as
    // if the count and the listing disagree.
    EXPECT_EQ(contents.size(), fs.getNumEntries());
    return contents;
}

using Contents = std::map<std::string, std::string>;

}  // namespace

// Each row pairs raw bytes with the full name-to-data map expected from them, so an entry too many
// fails just like a missing one.
TEST(DamagedArchive, OpensAsFarAsValidEntriesReach) {
    const Contents none;
    const Contents onlyA{{"a.txt", "alpha"}};
    const Contents both{{"a.txt", "alpha"}, {"dir/b.txt", patternBytes(300)}};
    const std::string h = archiveHeader();
    struct Case {
        const char* what;
        std::string bytes;
        Contents expected;
    };
    // The rows fix how entries are looked for: in steps of 12 bytes. Garbage of 12 or 36 bytes
    // keeps the next entry on a step and it is found; the 5 bytes of "12345" push B off the steps
    // and it is lost. Damage inside an entry with a matching check ends the list, even with a good
    // B behind it, while an unusable name is passed over and the entries after it still count. The
    // size 0x7fffffff would overflow 32 bits once an offset is added.
    const Case cases[] = {
        {"empty file", "", none},
        {"shorter than the magic", "!VY", none},
        {"wrong magic", "!VYX" + std::string(44, '\0') + A(), none},
        {"magic only", "!VYK", none},
        {"header cut short", h.substr(0, 20), none},
        {"header only", h, none},
        {"two good entries", h + A() + B(), both},
        {"one 12-byte group of garbage between entries", h + A() + patternBytes(12) + B(), both},
        {"garbage groups before the first entry", h + std::string(36, '\xee') + A(), onlyA},
        {"garbage that is not a whole group", h + A() + "12345" + B(), onlyA},
        {"trailing bytes shorter than a header", h + A() + "1234567", onlyA},
        {"entry header cut", h + A() + B().substr(0, 8), onlyA},
        {"name length cut", h + A() + B().substr(0, 13), onlyA},
        {"name past the end", h + A() + rawEntry(1, 1 ^ K, 200, "short", 0, 0, ""), onlyA},
        {"name length of 32768 or more",
         h + A() + rawEntry(1, 1 ^ K, 40000, std::string(40000, 'n'), 0, 0, "") + B(), onlyA},
        {"negative size", h + A() + rawEntry(1, 1 ^ K, 1, "n", 0, -12, std::string(40, 'z')) + B(), onlyA},
        {"huge size", h + A() + rawEntry(1, 1 ^ K, 1, "n", 0, 0x7fffffff, "data") + B(), onlyA},
        {"data cut short", h + A() + B().substr(0, B().size() - 1), onlyA},
        {"flag and size cut", h + A() + rawEntry(1, 1 ^ K, 1, "n", 0, 0, "").substr(0, 16), onlyA},
        {"names that leave the root or name nothing are passed over",
         h + entry("../up.txt", "U") + entry("/abs.txt", "S") + entry("x/../../y.txt", "Y") +
             entry(std::string("ok\0/../z", 8), "Z") + entry("..", "D") + entry("", "E") + A() + B(),
         both},
        {"megabyte of zeros after the magic", h + std::string(1 << 20, '\0'), none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each row, so no archive of an earlier row can be read by mistake.
        TempDir dir;
        writeBytes(dir.file("a.vykz"), c.bytes);
        const Contents got = readAll(dir.file("a.vykz"));
        EXPECT_EQ(got, c.expected);
    }
}

// Two kinds of damage: cuts, where the surviving entries are known exactly, and random changes,
// where just the checks inside readAll can be made.
TEST(DamagedArchive, CutsAndFlippedBytesNeverReadPastTheFile) {
    const std::string good = archiveHeader() + A() + B() + entry("e", "") + entry("z/z/z", patternBytes(2000, 3));
    TempDir dir;
    const std::string path = dir.file("a.vykz");
    // Where each entry ends in the file: a cut serves exactly the entries
    // that end before it.
    const std::string h = archiveHeader();
    // The ends are 77, 405, 425 and 2449. Entry "e" has no data, so it ends right after its size
    // field and must still be served as an empty file.
    const struct {
        std::string name;
        std::string data;
        size_t end;
    } entries[] = {
        {"a.txt", "alpha", (h + A()).size()},
        {"dir/b.txt", patternBytes(300), (h + A() + B()).size()},
        {"e", "", (h + A() + B() + entry("e", "")).size()},
        {"z/z/z", patternBytes(2000, 3), good.size()},
    };
    // Every length up to 400 is tried, which covers all cuts in the header and the first entry and
    // nearly all in the second. Steps of 37 then keep the 2000-byte entry quick; the first of them
    // lands on 437, where "dir/b.txt" and "e" are both whole.
    for (size_t length = 0; length <= good.size(); length += (length < 400 ? 1 : 37)) {
        SCOPED_TRACE(length);
        writeBytes(path, good.substr(0, length));
        Contents expected;
        // The end is exclusive, so an entry is whole when the cut falls exactly on it: at 76 bytes
        // nothing is expected, at 77 "a.txt" is.
        for (const auto& e : entries)
            if (e.end <= length) expected[e.name] = e.data;
        EXPECT_EQ(readAll(path), expected);
    }
    // The standard fixes the output of mt19937 for a given seed, so a failing round fails again on
    // the next run.
    std::mt19937 random(1234);
    for (int round = 0; round < 300; ++round) {
        std::string bytes = good;
        const int flips = 1 + int(random() % 4);
        // Positions start at 4 to keep the magic intact, since without it the archive would hold
        // no entries and the round would test little. The value xored in is 1 to 255, never 0, so
        // each flip changes its byte.
        for (int i = 0; i < flips; ++i) bytes[4 + random() % (bytes.size() - 4)] ^= char(1 + random() % 255);
        writeBytes(path, bytes);
        // The result is dropped because nobody can say which entries survive. What counts are the
        // expectations inside: every entry listed lies within the file and yields exactly those
        // bytes.
        readAll(path);
    }
}

// Both kinds of file system go through the same names and calls by way of the base class.
// Afterwards the disk is inspected directly, because a call could return false and still have left
// something behind.
TEST(EscapingNames, AreRefusedForReadingAndWriting) {
    TempDir dir;
    dir.write("outside.txt", "secret");
    dir.write("root/inside.txt", "inside");
    dir.write("root/a/b.txt", "b");
    writeBytes(dir.file("root.vykz"), archiveHeader() + entry("inside.txt", "inside"));

    Vyk::PhysicalFileSystem folder(dir.file("root"));
    Vyk::VirtualFileSystem packed(dir.file("root.vykz"));
    Vyk::FileSystem* systems[] = {&folder, &packed};
    // "a/../b.txt" would end up inside the root and is refused all the same: a ".." step is
    // enough. The last name needs its explicit length of 29, as the text up to the NUL is 10
    // characters and names a file that exists; code that stopped at the NUL would open it.
    const std::string escaping[] = {
        "../outside.txt",   "../outside-new.txt", "a/../../outside.txt", "a/../b.txt", "..", "../",
        std::string("inside.txt\0/../../outside.txt", 29),
    };
    for (Vyk::FileSystem* fs : systems) {
        for (const std::string& name : escaping) {
            SCOPED_TRACE((fs == &folder ? "folder: " : "packed: ") + name);
            EXPECT_EQ(fs->fopen(name, "rb"), nullptr);
            EXPECT_EQ(fs->fopen(name, "w+"), nullptr);
            EXPECT_FALSE(fs->isFile(name));
            EXPECT_FALSE(fs->isHidden(name));
            EXPECT_EQ(fs->loadToString(name), "");
            std::vector<unsigned char> data;
            EXPECT_FALSE(fs->loadToVector(name, data));
            EXPECT_FALSE(fs->saveString(name, "overwritten"));
            // Reading moves a MemoryHandle forward, so each round gets a new one with all its
            // bytes still ahead.
            MemoryHandle source("overwritten");
            EXPECT_FALSE(fs->copy(&source, name, 0));
            EXPECT_FALSE(fs->unlink(name));
            // Both directions are tried: the escaping name as the source, then as the target of a
            // file that does exist.
            EXPECT_FALSE(fs->rename(name, "moved.txt"));
            EXPECT_FALSE(fs->rename("inside.txt", name));
            if (fs == &folder) {
                EXPECT_FALSE(fs->createDirectory(name));
            }
            EXPECT_TRUE(listOf(*fs, name, -1).empty());
        }
        // The refused renames had this file as their source, so it must still be in place with its
        // content.
        EXPECT_EQ(fs->loadToString("inside.txt"), "inside");
    }
    EXPECT_EQ(TestSupport::readFile(dir.file("outside.txt")), "secret");
    EXPECT_FALSE(std::filesystem::exists(dir.file("outside-new.txt")));

    // A leading '/' names a file inside the root, never the top of the disk.
    EXPECT_EQ(folder.loadToString("/inside.txt"), "inside");
    // The outside file's own path behind a '/' is looked up below the root, where no such file
    // exists.
    EXPECT_EQ(folder.loadToString("/" + dir.file("outside.txt")), "");
    EXPECT_TRUE(folder.saveString("/new.txt", "new"));
    EXPECT_EQ(TestSupport::readFile(dir.file("root/new.txt")), "new");
    EXPECT_FALSE(std::filesystem::exists(dir.file("moved.txt")));
    EXPECT_EQ(TestSupport::readFile(dir.file("root/a/b.txt")), "b");
    // Opened anew, so the count comes from the file on disk: the refused saves and copies added no
    // entry.
    EXPECT_EQ(Vyk::VirtualFileSystem(dir.file("root.vykz")).getNumEntries(), 1u);

    // Names that only look odd stay inside and work.
    EXPECT_TRUE(folder.saveString("a/./c..txt", "c"));
    // Read back under the name without "./", which shows that the step was dropped and that two
    // dots within a longer name are not a parent step.
    EXPECT_EQ(folder.loadToString("a/c..txt"), "c");
    EXPECT_EQ(folder.loadToString("./inside.txt"), "inside");
}

// Opening a pipe normally waits until someone opens the other end. Nobody does here, so an open
// without a check beforehand would hang the test rather than fail it.
TEST(SpecialFiles, AreNotContentAndNeverBlock) {
    TempDir dir;
    dir.write("root/a.txt", "a");
    ASSERT_EQ(mkfifo(dir.file("root/pipe").c_str(), 0600), 0);
    Vyk::PhysicalFileSystem folder(dir.file("root"));
    EXPECT_EQ(folder.fopen("pipe", "rb"), nullptr);
    EXPECT_EQ(folder.fopen("pipe", "wb"), nullptr);
    EXPECT_FALSE(folder.isFile("pipe"));
    EXPECT_EQ(listOf(folder, "", -1), (std::vector<std::string>{"a.txt"}));

    // The archive class is given a pipe and a folder as its archive path. Both open as an empty
    // archive, and the copies below must refuse to write.
    EXPECT_EQ(Vyk::VirtualFileSystem(dir.file("root/pipe")).getNumEntries(), 0u);
    EXPECT_EQ(Vyk::VirtualFileSystem(dir.file("root")).getNumEntries(), 0u);
    MemoryHandle source("x");
    EXPECT_FALSE(Vyk::VirtualFileSystem(dir.file("root/pipe")).copy(&source, "x", 0));
    EXPECT_FALSE(Vyk::VirtualFileSystem(dir.file("root")).copy(&source, "x", 0));
}

TEST(SymbolicLinks, LeadingOutOfTheRootAreNotFollowed) {
    namespace fs = std::filesystem;
    TempDir dir;
    dir.write("outside/secret.vykp", "secret");
    dir.write("outside/deeper/more.vykp", "more");
    dir.write("root/presets/real.vykp", "real");
    fs::create_symlink(dir.file("outside/secret.vykp"), dir.file("root/presets/planted.vykp"));
    fs::create_symlink(dir.file("outside"), dir.file("root/presets/elsewhere"));
    // Opening this name for writing with creation would normally make the missing target, so it
    // needs a check of its own besides links to existing files.
    fs::create_symlink(dir.file("outside/not-yet.vykp"), dir.file("root/presets/dangling.vykp"));
    fs::create_symlink(dir.file("root/presets/real.vykp"), dir.file("root/presets/alias.vykp"));
    Vyk::PhysicalFileSystem folder(dir.file("root"));

    // Reading through a link out of the root finds nothing.
    EXPECT_EQ(folder.loadToString("presets/planted.vykp"), "");
    EXPECT_EQ(folder.loadToString("presets/elsewhere/secret.vykp"), "");
    EXPECT_FALSE(folder.isFile("presets/planted.vykp"));
    // Here the link is a folder in the middle of the path, with a real folder and file behind it.
    EXPECT_FALSE(folder.isFile("presets/elsewhere/deeper/more.vykp"));
    // Nor is anything written through one: not over a file out there, not
    // into a folder out there, not by creating a dangling link's target.
    EXPECT_FALSE(folder.saveString("presets/planted.vykp", "{}"));
    EXPECT_FALSE(folder.saveString("presets/elsewhere/new.vykp", "{}"));
    EXPECT_FALSE(folder.saveString("presets/dangling.vykp", "{}"));
    EXPECT_FALSE(folder.createDirectory("presets/elsewhere/made"));
    // The last step is a real file reached through a linked folder, so it is refused. Further
    // down, unlinking "planted.vykp" is allowed, because there the link itself is the last step
    // and lies inside.
    EXPECT_FALSE(folder.unlink("presets/elsewhere/secret.vykp"));
    EXPECT_FALSE(folder.rename("presets/real.vykp", "presets/elsewhere/moved.vykp"));
    EXPECT_EQ(TestSupport::readFile(dir.file("outside/secret.vykp")), "secret");
    EXPECT_FALSE(fs::exists(dir.file("outside/new.vykp")));
    EXPECT_FALSE(fs::exists(dir.file("outside/not-yet.vykp")));
    EXPECT_FALSE(fs::exists(dir.file("outside/made")));
    EXPECT_TRUE(fs::exists(dir.file("outside/secret.vykp")));
    // The listing shows only what is inside.
    EXPECT_EQ(listOf(folder, "presets", -1), (std::vector<std::string>{"alias.vykp", "real.vykp"}));

    // A link that stays inside works like the file it names; removing a
    // planted link removes the link, not its target.
    EXPECT_EQ(folder.loadToString("presets/alias.vykp"), "real");
    EXPECT_TRUE(folder.unlink("presets/planted.vykp"));
    EXPECT_TRUE(fs::exists(dir.file("outside/secret.vykp")));
    EXPECT_TRUE(folder.saveString("presets/new.vykp", "new"));
    EXPECT_EQ(TestSupport::readFile(dir.file("root/presets/new.vykp")), "new");
}

// The root may be a link itself (a folder configured elsewhere) and may not
// exist yet (a user folder before its first preset): both work as before.
TEST(SymbolicLinks, ARootThatIsALinkOrDoesNotExistYetWorks) {
    namespace fs = std::filesystem;
    TempDir dir;
    dir.write("real/presets/a.vykp", "a");
    fs::create_symlink(dir.file("real"), dir.file("linked"));
    Vyk::PhysicalFileSystem linked(dir.file("linked"));
    EXPECT_EQ(linked.loadToString("presets/a.vykp"), "a");
    EXPECT_TRUE(linked.saveString("presets/b.vykp", "b"));
    // Read through the real folder, which shows that the save went to the link's target and did
    // not replace the link.
    EXPECT_EQ(TestSupport::readFile(dir.file("real/presets/b.vykp")), "b");
    EXPECT_EQ(listOf(linked, "presets", -1), (std::vector<std::string>{"a.vykp", "b.vykp"}));

    // Three levels are missing when the object is made. Creating "presets" has to bring the root
    // into being, and the same object must then save, rename and unlink below it.
    Vyk::PhysicalFileSystem later(dir.file("not/yet/there"));
    EXPECT_TRUE(later.createDirectory("presets"));
    EXPECT_TRUE(later.saveString("presets/c.vykp", "c"));
    EXPECT_EQ(TestSupport::readFile(dir.file("not/yet/there/presets/c.vykp")), "c");
    EXPECT_TRUE(later.rename("presets/c.vykp", "presets/d.vykp"));
    EXPECT_TRUE(later.unlink("presets/d.vykp"));
}
