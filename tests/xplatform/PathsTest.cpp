/*
 * Pins down the path helpers: taking names and folders out of paths, making folders, and choosing
 * where content is looked for and user files go. The text helpers are driven by small tables, or
 * by writable buffers where they change the path in place. The folder tests check a real tree
 * below a TempDir, and those for the support folders first set the environment through ScopedEnv,
 * since the answers depend on it. Several helpers are also given null and must return quietly.
 */
#include "support/TempDir.h"
#include "xplatform/CrossPlatform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

using TestSupport::TempDir;

namespace {

// A writable copy of a path for the functions that work in place.
std::vector<char> buffer(const std::string& text) { return std::vector<char>(text.begin(), text.end() + 1); }

bool isFolder(const std::string& path) {
    struct stat info;
    // stat follows links, so a link to a folder counts as one; when the path is missing, the
    // result is false before info is read.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

TEST(CrossPlatformPaths, Basename) {
    struct Case {
        const char* path;
        char separator;
        const char* expected;
    };
    // Separator 0 stands for the default, '/'. A path ending in the separator has an empty name,
    // and a path without one is a name as a whole.
    const Case cases[] = {
        {"/a/b/c.wav", 0, "c.wav"},    {"/a/b/c.wav", '/', "c.wav"},  {"c.wav", 0, "c.wav"},
        {"/a/b/", 0, ""},              {"", 0, ""},                   {"C:\\x\\y.txt", '\\', "y.txt"},
        {"a:b:c", ':', "c"},
    };
    for (const Case& c : cases) {
        // Filled beforehand, so that an expected "" shows the function really wrote to the buffer.
        char out[64] = "garbage";
        CrossPlatformBasename(c.path, out, c.separator);
        EXPECT_STREQ(out, c.expected) << c.path;
    }
    char out[8] = "garbage";
    CrossPlatformBasename(nullptr, out, 0);
    EXPECT_STREQ(out, "");
    CrossPlatformBasename("/a/b", nullptr, 0);  // nothing to write to: no crash
}

TEST(CrossPlatformPaths, Extension) {
    struct Case {
        const char* path;
        const char* expected;  // null: no '.'
    };
    // The last dot decides: "c.tar.gz" gives "gz". A trailing dot is an empty extension, which
    // CrossPlatformGetExtension tells apart from no extension (null), while CrossPlatformExtension
    // writes "" for both.
    const Case cases[] = {
        {"c.tar.gz", "gz"}, {"/a/b/c.wav", "wav"}, {"noext", nullptr}, {"/a/b/c", nullptr},
        {"trailing.", ""},  {".hidden", "hidden"}, {"", nullptr},
    };
    for (const Case& c : cases) {
        const char* pointer = CrossPlatformGetExtension(c.path);
        char copy[64] = "garbage";
        CrossPlatformExtension(c.path, copy);
        if (c.expected) {
            ASSERT_NE(pointer, nullptr) << c.path;
            EXPECT_STREQ(pointer, c.expected);
            EXPECT_GT(pointer, c.path);  // points into the path itself
            EXPECT_STREQ(copy, c.expected);
        } else {
            EXPECT_EQ(pointer, nullptr) << c.path;
            EXPECT_STREQ(copy, "") << c.path;
        }
    }
    EXPECT_EQ(CrossPlatformGetExtension(nullptr), nullptr);
    char copy[8] = "garbage";
    CrossPlatformExtension(nullptr, copy);
    EXPECT_STREQ(copy, "");
}

TEST(CrossPlatformPaths, ExtractDirectoryCutsAtTheLastSeparator) {
    auto path = buffer("/a/b/c.wav");
    char* cut = CrossPlatformExtractDirectory(path.data(), 0);
    // The last '/' of "/a/b/c.wav" is at index 4. It is overwritten with the terminator and its
    // address returned, so the buffer now reads "/a/b" and the name still follows at cut + 1.
    ASSERT_EQ(cut, path.data() + 4);
    EXPECT_STREQ(path.data(), "/a/b");

    auto windows = buffer("x\\y\\z");
    EXPECT_EQ(CrossPlatformExtractDirectory(windows.data(), '\\'), windows.data() + 3);
    EXPECT_STREQ(windows.data(), "x\\y");

    auto bare = buffer("file.wav");
    // Without a separator there is nothing to cut: the result is null and the text stays whole.
    EXPECT_EQ(CrossPlatformExtractDirectory(bare.data(), 0), nullptr);
    EXPECT_STREQ(bare.data(), "file.wav");
    EXPECT_EQ(CrossPlatformExtractDirectory(nullptr, 0), nullptr);
}

TEST(CrossPlatformPaths, SeparatorsAndConversion) {
    EXPECT_EQ(CrossPlatformDefaultPathSeparator(), '/');
    // Mixed on purpose: the '/' that is already there must come through unchanged.
    auto path = buffer("a\\b\\c/d");
    ConvertDirectorySeparators(path.data(), '\\', '/');
    EXPECT_STREQ(path.data(), "a/b/c/d");
    ConvertDirectorySeparators(nullptr, '\\', '/');
}

TEST(CrossPlatformPaths, CreateSubDirsMakesEveryPrefixButTheLastPart) {
    TempDir temp;
    const std::string full = temp.path() + "/x/y/file";
    auto path = buffer(full);
    // False is the result here although the folders do get made, and also for null below, so the
    // tests look at the disk rather than rely on the return value.
    EXPECT_FALSE(CrossPlatformCreateSubDirs(path.data(), 0));
    EXPECT_STREQ(path.data(), full.c_str());  // restored
    EXPECT_TRUE(isFolder(temp.path() + "/x"));
    EXPECT_TRUE(isFolder(temp.path() + "/x/y"));
    EXPECT_FALSE(CrossPlatformFileExists(full.c_str()));

    // Existing folders are left alone.
    EXPECT_FALSE(CrossPlatformCreateSubDirs(path.data(), 0));
    EXPECT_TRUE(isFolder(temp.path() + "/x/y"));

    // With another separator only that one splits the path.
    const std::string other = temp.path() + "/p|q|leaf";
    auto piped = buffer(other);
    CrossPlatformCreateSubDirs(piped.data(), '|');
    EXPECT_STREQ(piped.data(), other.c_str());
    // The path is cut before each bar, so "p" and "p|q" end up side by side in the temporary
    // folder, not one inside the other.
    EXPECT_TRUE(isFolder(temp.path() + "/p"));
    EXPECT_TRUE(isFolder(temp.path() + "/p|q"));
    EXPECT_FALSE(CrossPlatformFileExists(other.c_str()));
    EXPECT_FALSE(CrossPlatformCreateSubDirs(nullptr, 0));
}

TEST(CrossPlatformPaths, MkdirMakesOneFolder) {
    TempDir temp;
    EXPECT_EQ(_mkdir((temp.path() + "/one").c_str()), 0);
    EXPECT_TRUE(isFolder(temp.path() + "/one"));
    // Unlike CrossPlatformCreateSubDirs, which passes over folders that exist, this one reports
    // them as a failure.
    EXPECT_NE(_mkdir((temp.path() + "/one").c_str()), 0);      // exists
    EXPECT_NE(_mkdir((temp.path() + "/no/such").c_str()), 0);  // parent missing
    EXPECT_NE(_mkdir(nullptr), 0);
}

// Where installed content is looked for and where the user's files go: the
// override alone when set, else the user's data folder and then the system
// data folders, each variable with its default when unset or empty.
TEST(CrossPlatformPaths, ApplicationSupportFolders) {
    TempDir temp;
    const std::string home = temp.path() + "/home";
    const std::string data = temp.path() + "/data";
    const std::string sys1 = temp.path() + "/sys1";
    const std::string sys2 = temp.path() + "/sys2";
    const std::string item = "Ostreline/Plumrose 2/Plumrose 2.vykz";
    const std::string homeData = home + "/.local/share";

    struct Case {
        const char* name;
        const char* override_;  // CORVANE_APPLICATION_SUPPORT ("" unset)
        std::string xdgHome;    // XDG_DATA_HOME ("" unset)
        std::string xdgDirs;    // XDG_DATA_DIRS ("" unset)
        std::vector<std::string> holders;  // folders holding the item
        std::vector<std::string> searched;
        std::string found;  // CrossPlatformApplicationSupportFolder(item)
        std::string user;   // CrossPlatformUserApplicationSupportFolder()
    };
    // In the last row the list splits into "", "", "relative", sys1 with a slash, data and sys1.
    // The first three are dropped, data is already there as the user's folder, and the second sys1
    // is a repeat, which leaves data and sys1. The row with XDG_DATA_DIRS unset searches the
    // machine's real folders, so it holds only while the item is not installed there.
    const std::vector<Case> cases{
        {"the override alone, even when the data folders hold the content", "/tmp/content root/", data,
         sys1, {data, sys1}, {"/tmp/content root"}, "/tmp/content root", "/tmp/content root"},
        {"the user's data folder first", "", data, sys1 + ":" + sys2, {data, sys1, sys2}, {data, sys1, sys2},
         data, data},
        {"the first system folder that holds it", "", data, sys1 + ":" + sys2, {sys2}, {data, sys1, sys2},
         sys2, data},
        {"nothing found: the user's data folder", "", data, sys1 + ":" + sys2, {}, {data, sys1, sys2}, data,
         data},
        {"XDG_DATA_HOME unset: ~/.local/share", "", "", sys1, {homeData}, {homeData, sys1}, homeData,
         homeData},
        {"a relative XDG_DATA_HOME is ignored", "", "relative/data", sys1, {sys1}, {homeData, sys1}, sys1,
         homeData},
        {"XDG_DATA_DIRS unset: /usr/local/share then /usr/share", "", data, "", {},
         {data, "/usr/local/share", "/usr/share"}, data, data},
        {"empty, relative and repeated entries are skipped, trailing slashes dropped", "", data + "/",
         "::relative:" + sys1 + "/:" + data + ":" + sys1, {sys1}, {data, sys1}, sys1, data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This removes the temporary folder itself, so that no item from the row before can be
        // found; create_directories then makes it again along with home.
        std::filesystem::remove_all(temp.path());
        std::filesystem::create_directories(home);
        // temp.write takes a path relative to the temporary folder, so its prefix and the slash
        // are cut off: the holder for sys1 becomes "sys1/" plus the item. A holder must therefore
        // lie below temp.path().
        for (const std::string& folder : c.holders) temp.write(folder.substr(temp.path().size() + 1) + "/" + item, "");
        // These four must be named objects, so that they last through the calls below; a temporary
        // would be gone at the end of its own line.
        TestSupport::ScopedEnv override_("CORVANE_APPLICATION_SUPPORT", c.override_);
        TestSupport::ScopedEnv homeVar("HOME", home);
        TestSupport::ScopedEnv xdgHome("XDG_DATA_HOME", c.xdgHome);
        TestSupport::ScopedEnv xdgDirs("XDG_DATA_DIRS", c.xdgDirs);
        EXPECT_EQ(CrossPlatformApplicationSupportFolders(), c.searched);
        EXPECT_EQ(CrossPlatformApplicationSupportFolder(item), c.found);
        EXPECT_EQ(CrossPlatformUserApplicationSupportFolder(), c.user);
    }
}

// Only a plug-in installed in a prefix's plug-in folder has that prefix's
// data folder beside it; a copy in the user's ~/.vst has none (the way up
// from there led to /home/share).
TEST(CrossPlatformPaths, TheDataFolderBesideThePluginIsThatOfItsPrefixOnly) {
    // The folder must be absolute and end in "/lib/vst", with or without a trailing slash; that
    // ending is replaced by "/share". For example, "/usr/local/lib/vst/" leaves "/usr/local" and
    // gives "/usr/local/share". An extra level between or after the two parts gives an empty
    // result.
    const std::pair<std::string, std::string> rows[] = {
        {"/usr/lib/vst", "/usr/share"},
        {"/usr/local/lib/vst/", "/usr/local/share"},
        {"/opt/plumrose/lib/vst", "/opt/plumrose/share"},
        {"/home/ann/.local/lib/vst", "/home/ann/.local/share"},
        {"/home/ann/.vst", ""},
        {"/home/ann/vst", ""},
        {"/usr/lib/x86_64-linux-gnu/vst", ""},
        {"/lib/vst/sub", ""},
        {"lib/vst", ""},
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(CrossPlatformDataFolderForModuleFolder(row.first), row.second) << row.first;
}

// The user's folder of a system-wide install holds the vendor's folder too
// (saved presets, the configuration): only the item itself marks content.
TEST(CrossPlatformPaths, ApplicationSupportFolderLooksForTheItemNotItsFolder) {
    TempDir temp;
    temp.write("data/Ostreline/Plumrose 2/presets/Mine.vykp", "{}");
    temp.write("data/Ostreline/Plumrose 2/config.properties", "");
    // The item is a folder here and a plain file in ApplicationSupportFolders, so the lookup has
    // to accept both.
    temp.write("sys/Ostreline/Plumrose 2/Plumrose 2.vykz/pluginDescription.json", "{}");
    TestSupport::ScopedEnv override_("CORVANE_APPLICATION_SUPPORT", "");
    TestSupport::ScopedEnv xdgHome("XDG_DATA_HOME", temp.file("data"));
    TestSupport::ScopedEnv xdgDirs("XDG_DATA_DIRS", temp.file("sys"));
    EXPECT_EQ(CrossPlatformApplicationSupportFolder("Ostreline/Plumrose 2/Plumrose 2.vykz"), temp.file("sys"));
    // Both trees hold this folder, so the search order alone decides and the user's data folder
    // wins.
    EXPECT_EQ(CrossPlatformApplicationSupportFolder("Ostreline/Plumrose 2"), temp.file("data"));
}
