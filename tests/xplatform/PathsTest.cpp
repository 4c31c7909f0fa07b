#include "support/TempDir.h"
#include "xplatform/CrossPlatform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using TestSupport::TempDir;

namespace {

// A writable copy of a path for the functions that work in place.
std::vector<char> buffer(const std::string& text) { return std::vector<char>(text.begin(), text.end() + 1); }

bool isFolder(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

TEST(CrossPlatformPaths, Basename) {
    struct Case {
        const char* path;
        char separator;
        const char* expected;
    };
    const Case cases[] = {
        {"/a/b/c.wav", 0, "c.wav"},    {"/a/b/c.wav", '/', "c.wav"},  {"c.wav", 0, "c.wav"},
        {"/a/b/", 0, ""},              {"", 0, ""},                   {"C:\\x\\y.txt", '\\', "y.txt"},
        {"a:b:c", ':', "c"},
    };
    for (const Case& c : cases) {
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
    ASSERT_EQ(cut, path.data() + 4);
    EXPECT_STREQ(path.data(), "/a/b");

    auto windows = buffer("x\\y\\z");
    EXPECT_EQ(CrossPlatformExtractDirectory(windows.data(), '\\'), windows.data() + 3);
    EXPECT_STREQ(windows.data(), "x\\y");

    auto bare = buffer("file.wav");
    EXPECT_EQ(CrossPlatformExtractDirectory(bare.data(), 0), nullptr);
    EXPECT_STREQ(bare.data(), "file.wav");
    EXPECT_EQ(CrossPlatformExtractDirectory(nullptr, 0), nullptr);
}

TEST(CrossPlatformPaths, SeparatorsAndConversion) {
    EXPECT_EQ(CrossPlatformDefaultPathSeparator(), '/');
    auto path = buffer("a\\b\\c/d");
    ConvertDirectorySeparators(path.data(), '\\', '/');
    EXPECT_STREQ(path.data(), "a/b/c/d");
    ConvertDirectorySeparators(nullptr, '\\', '/');
}

TEST(CrossPlatformPaths, CreateSubDirsMakesEveryPrefixButTheLastPart) {
    TempDir temp;
    const std::string full = temp.path() + "/x/y/file";
    auto path = buffer(full);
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
    EXPECT_TRUE(isFolder(temp.path() + "/p"));
    EXPECT_TRUE(isFolder(temp.path() + "/p|q"));
    EXPECT_FALSE(CrossPlatformFileExists(other.c_str()));
    EXPECT_FALSE(CrossPlatformCreateSubDirs(nullptr, 0));
}

TEST(CrossPlatformPaths, MkdirMakesOneFolder) {
    TempDir temp;
    EXPECT_EQ(_mkdir((temp.path() + "/one").c_str()), 0);
    EXPECT_TRUE(isFolder(temp.path() + "/one"));
    EXPECT_NE(_mkdir((temp.path() + "/one").c_str()), 0);      // exists
    EXPECT_NE(_mkdir((temp.path() + "/no/such").c_str()), 0);  // parent missing
    EXPECT_NE(_mkdir(nullptr), 0);
}

TEST(CrossPlatformPaths, ApplicationSupportFolder) {
    {
        TestSupport::ScopedEnv env("CORVANE_APPLICATION_SUPPORT", "/tmp/content root");
        EXPECT_EQ(CrossPlatformApplicationSupportFolder(), "/tmp/content root");
    }
    {
        TestSupport::ScopedEnv env("CORVANE_APPLICATION_SUPPORT", "");
        EXPECT_EQ(CrossPlatformApplicationSupportFolder(), "/Library/Application Support");
        unsetenv("CORVANE_APPLICATION_SUPPORT");
        EXPECT_EQ(CrossPlatformApplicationSupportFolder(), "/Library/Application Support");
    }
}
