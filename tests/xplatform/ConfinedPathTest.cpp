// The checks that a path stays inside its folder.

#include "xplatform/ConfinedPath.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

TEST(ConfinedPath, OnlyRelativePathsWithoutAClimbStayInside) {
    struct Case {
        std::string path;
        bool inside;
    };
    const Case cases[] = {
        {"samples/a.vyks", true},
        {"a", true},
        {"folder/", true},
        {"./a", true},
        {"..a/b..", true},
        {"a/.../b", true},
        {"a\\..\\b", true},  // a backslash is a plain character here
        {"", false},
        {"/etc/passwd", false},
        {"//a", false},
        {"..", false},
        {"../a", false},
        {"a/..", false},
        {"a/../b", false},
        {"a/../../b", false},
        {std::string("a\0b", 3), false},
        {std::string("a/\0/..", 6), false},
    };
    for (const Case& c : cases) EXPECT_EQ(Corvane::staysInsideFolder(c.path), c.inside) << '"' << c.path << '"';
}

// Where a path on disk really leads, links followed: a folder "root" holding
// a file, a sub-folder, links in and out and a dangling link, beside a
// folder "outside"; "alias" is a link to root.
TEST(ConfinedPath, ResolvedPathsStayInsideOnlyWhereTheirLinksLead) {
    TestSupport::TempDir dir;
    const std::string root = dir.file("root");
    dir.write("root/a.txt", "a");
    dir.write("root/sub/b.txt", "b");
    dir.write("outside/secret.txt", "s");
    std::filesystem::create_symlink(dir.file("outside"), dir.file("root/out"));
    std::filesystem::create_symlink(dir.file("root/sub"), dir.file("root/in"));
    std::filesystem::create_symlink(dir.file("nowhere"), dir.file("root/dangling"));
    std::filesystem::create_symlink(root, dir.file("alias"));

    struct Case {
        std::string path;
        std::string folder;
        bool inside;
    };
    const Case cases[] = {
        {root + "/a.txt", root, true},
        {root + "/sub/b.txt", root, true},
        {root, root, true},  // the folder itself
        {root + "/", root + "/", true},
        {root + "/new/file.txt", root, true},        // to be made
        {root + "/in/b.txt", root, true},            // a link that stays inside
        {dir.file("alias/a.txt"), root, true},       // through a link to the folder
        {root + "/a.txt", dir.file("alias"), true},  // the folder given by a link
        {root + "/out/secret.txt", root, false},     // a link out
        {root + "/out", root, false},
        {root + "/dangling", root, false},  // leads nowhere
        {root + "/dangling/x", root, false},
        {root + "/sub/../../outside/secret.txt", root, false},
        {root + "/new/../../outside", root, false},  // ".." below a missing folder
        {dir.file("rootish"), root, false},          // a name that starts alike
        {dir.file("outside/secret.txt"), root, false},
        {"", root, false},
        {root + "/a.txt", "", false},
        {"/etc/passwd", root, false},
        {root + "/a.txt", "/", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Corvane::resolvesInsideFolder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}
