/*
 * Checks copying, existence tests and directory listing on real files in a temporary folder that
 * each test has to itself. The copy tests compare contents and metadata, then try sources and
 * destinations that must fail and look for damage or leftovers. The listing tests share a fixture
 * whose file names sit just inside or just outside the extension filter.
 */
#include "support/TempDir.h"
#include "xplatform/CrossPlatform.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using TestSupport::readFile;
using TestSupport::TempDir;
using Names = std::vector<std::string>;

namespace {

// Follows links, as stat does. A failure is recorded but does not stop the test; the caller then
// gets a zeroed structure. The word struct is required in the type, since the function stat hides
// the type's plain name.
struct stat statOf(const std::string& path) {
    struct stat info = {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

}  // namespace

TEST(CrossPlatformFiles, CopyFileCopiesDataPermissionsAndTimes) {
    TempDir temp;
    std::string data(200000, '\0');
    // The bytes run 3, 10, 17 and so on, cut to eight bits. As 7 is odd, every byte value turns up
    // within 256 steps, zero included, so a copy that stopped at a zero byte would be noticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
    const std::string source = temp.write("in/sample.wav", data);
    // chmod ignores the umask, so the source has exactly this mode.
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    // The access time comes first, the modification time second. The 500 nanoseconds show whether
    // the copy keeps more than whole seconds.
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

    const std::string destination = temp.file("out.wav");
    ASSERT_TRUE(CrossPlatformCopyFile(source.c_str(), destination.c_str()));
    struct stat copied = statOf(destination);  // before reading it changes the access time
    EXPECT_EQ(readFile(destination), data);
    EXPECT_EQ(copied.st_mode & 07777, 0640u);
    EXPECT_EQ(copied.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(copied.st_mtim.tv_nsec, 500);
    EXPECT_EQ(copied.st_atim.tv_sec, 1000000000);
}

TEST(CrossPlatformFiles, CopyFileReplacesTheDestinationOnlyWhenItSucceeds) {
    TempDir temp;
    const std::string source = temp.write("a.txt", "new");
    const std::string destination = temp.write("b.txt", "old contents");
    ASSERT_TRUE(CrossPlatformCopyFile(source.c_str(), destination.c_str()));
    EXPECT_EQ(readFile(destination), "new");

    // Failures: the existing destination is untouched and nothing is left behind.
    const std::string kept = temp.write("kept.txt", "keep me");
    EXPECT_FALSE(CrossPlatformCopyFile(temp.file("missing").c_str(), kept.c_str()));
    EXPECT_FALSE(CrossPlatformCopyFile(temp.path().c_str(), kept.c_str()));  // a folder
    EXPECT_EQ(readFile(kept), "keep me");
    EXPECT_FALSE(CrossPlatformCopyFile(source.c_str(), temp.file("no/such/folder/x").c_str()));
    ::mkdir(temp.file("folder").c_str(), 0777);
    // An existing folder as destination is refused; the file is not placed inside it.
    EXPECT_FALSE(CrossPlatformCopyFile(source.c_str(), temp.file("folder").c_str()));
    EXPECT_FALSE(CrossPlatformCopyFile(nullptr, kept.c_str()));
    EXPECT_FALSE(CrossPlatformCopyFile(source.c_str(), nullptr));
    EXPECT_FALSE(CrossPlatformCopyFile("", kept.c_str()));

    // A file copied onto itself keeps its data.
    EXPECT_TRUE(CrossPlatformCopyFile(kept.c_str(), kept.c_str()));
    EXPECT_EQ(readFile(kept), "keep me");

    // Listing the whole folder would reveal any partial or temporary file left by the failed
    // copies: only the three files and the one folder made above may appear.
    std::vector<std::string> files, folders;
    CrossPlatformDirectoryListing(temp.path().c_str(), "*", &files, &folders);
    EXPECT_EQ(files, (Names{"a.txt", "b.txt", "kept.txt"}));
    EXPECT_EQ(folders, Names{"folder"});
}

TEST(CrossPlatformFiles, CopyFileToUsesTheBaseName) {
    TempDir temp;
    const std::string source = temp.write("presets/My Preset.vykp", "{}");
    ::mkdir(temp.file("target").c_str(), 0777);
    EXPECT_TRUE(CrossPlatformCopyFileTo(source.c_str(), temp.file("target").c_str()));
    EXPECT_EQ(readFile(temp.file("target/My Preset.vykp")), "{}");

    EXPECT_FALSE(CrossPlatformCopyFileTo(source.c_str(), temp.file("absent").c_str()));
    EXPECT_FALSE(CrossPlatformCopyFileTo(nullptr, temp.path().c_str()));
    EXPECT_FALSE(CrossPlatformCopyFileTo(source.c_str(), nullptr));

    // A directory part of 1024 bytes or more is refused rather than cut short.
    std::string longFolder = temp.path();
    while (longFolder.size() < 1100) longFolder += "/" + std::string(200, 'd');
    EXPECT_FALSE(CrossPlatformCopyFileTo(source.c_str(), longFolder.c_str()));
}

TEST(CrossPlatformFiles, FileExists) {
    TempDir temp;
    const std::string file = temp.write("f", "x");
    EXPECT_TRUE(CrossPlatformFileExists(file.c_str()));
    // A folder counts as existing too.
    EXPECT_TRUE(CrossPlatformFileExists(temp.path().c_str()));
    EXPECT_FALSE(CrossPlatformFileExists(temp.file("g").c_str()));
    EXPECT_FALSE(CrossPlatformFileExists(""));
    EXPECT_FALSE(CrossPlatformFileExists(nullptr));
}

// The fixture is built anew for each test, so each one gets a fresh folder with the same entries,
// among them links to a file and to a folder.
class DirectoryListingTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"b.wav", "a.wav", "c.WAV", "x.wavy", "wav", "notes.txt", ".hidden.wav", "Z.wav"})
            temp.write(name, "");
        temp.write("sub/inner.wav", "");
        temp.write("Samples.wav/inside", "");  // a folder that looks like a file
        ::symlink(temp.file("sub").c_str(), temp.file("link-to-sub").c_str());
        ::symlink(temp.file("b.wav").c_str(), temp.file("link.wav").c_str());
    }
    TempDir temp;
    // Both start with an entry that is not on disk, so a listing that appends without clearing
    // first is caught.
    std::vector<std::string> files{"stale"}, folders{"stale"};
};

TEST_F(DirectoryListingTest, FiltersFilesByExtensionAndSortsByName) {
    CrossPlatformDirectoryListing(temp.path().c_str(), "wav", &files, &folders);
    // The filter wants a dot and then exactly "wav", case included: c.WAV, x.wavy and the bare
    // name wav drop out. A link counts as what it leads to, so link.wav is a file. Sorting goes by
    // character code, which puts "." before "Z" and "Z" before "a".
    EXPECT_EQ(files, (Names{".hidden.wav", "Z.wav", "a.wav", "b.wav", "link.wav"}));
    EXPECT_EQ(folders, (Names{"Samples.wav", "link-to-sub", "sub"}));

    CrossPlatformDirectoryListing(temp.path().c_str(), "*", &files, &folders);
    EXPECT_EQ(files, (Names{".hidden.wav", "Z.wav", "a.wav", "b.wav", "c.WAV", "link.wav", "notes.txt", "wav",
                            "x.wavy"}));
    EXPECT_EQ(folders, (Names{"Samples.wav", "link-to-sub", "sub"}));

    CrossPlatformDirectoryListing(temp.path().c_str(), "mp3", &files, &folders);
    EXPECT_TRUE(files.empty());
    // The extension limits files only, so all three folders are still listed.
    EXPECT_EQ(folders.size(), 3u);
}

TEST_F(DirectoryListingTest, NullVectorsSkipTheirKind) {
    CrossPlatformDirectoryListing(temp.path().c_str(), "txt", &files, nullptr);
    EXPECT_EQ(files, Names{"notes.txt"});
    CrossPlatformDirectoryListing(temp.path().c_str(), "txt", nullptr, &folders);
    EXPECT_EQ(folders, (Names{"Samples.wav", "link-to-sub", "sub"}));
    CrossPlatformDirectoryListing(temp.path().c_str(), "txt", nullptr, nullptr);
    // A null extension lists every file.
    CrossPlatformDirectoryListing(temp.path().c_str(), nullptr, &files, nullptr);
    // Eight files from SetUp and link.wav; the notes.txt entry from the first call has been
    // replaced, not added to.
    EXPECT_EQ(files.size(), 9u);
}

TEST_F(DirectoryListingTest, MissingFolderClearsBoth) {
    CrossPlatformDirectoryListing(temp.file("absent").c_str(), "*", &files, &folders);
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(folders.empty());
    // Filled again because the call before emptied them; otherwise the next checks would pass even
    // if nothing were cleared.
    files = {"stale"};
    folders = {"stale"};
    CrossPlatformDirectoryListing(temp.file("notes.txt").c_str(), "*", &files, &folders);  // not a folder
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(folders.empty());
    files = {"stale"};
    CrossPlatformDirectoryListing(nullptr, "*", &files, nullptr);
    EXPECT_TRUE(files.empty());
}
