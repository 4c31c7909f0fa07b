// The one check of a path taken relative to its folder.

#include "xplatform/ConfinedPath.h"

#include <gtest/gtest.h>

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
