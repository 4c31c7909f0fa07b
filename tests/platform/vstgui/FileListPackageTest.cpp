// Dropped file lists: which URIs give local paths, how they are decoded, and
// the package that carries them.

#include "platform/vstgui/filelistpackage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace VSTGUI;

namespace {

using Paths = std::vector<std::string>;

// Each row is compared for exact equality, so a refused entry must vanish from the result without
// leaving an empty string or dropping its neighbours.
TEST(FileListPackageTest, OnlyLocalFileUrisDecodedOnce) {
    struct Case {
        const char* what;
        std::string list;
        Paths paths;
    };
    // In the blanks row the literal is split before "bung" because a hex escape takes in every hex
    // digit that follows, and b is one. In the decoded once row %25 becomes a percent sign, and
    // the resulting %20 must stay as text.
    const std::vector<Case> cases = {
        {"plain", "file:///home/u/kick.wav\r\n", {"/home/u/kick.wav"}},
        {"localhost", "file://localhost/a/b", {"/a/b"}},
        {"one slash", "file:/a/b\n", {"/a/b"}},
        {"blanks and non-ASCII letters", "file:///s/My%20Kits/%C3%9Cbung%20Snare.wav",
         {"/s/My Kits/\xC3\x9C" "bung Snare.wav"}},
        {"decoded once", "file:///a%2520b", {"/a%20b"}},
        {"an escaped slash is a slash", "file:///a%2Fb", {"/a/b"}},
        {"order kept, CRLF and LF", "file:///1\r\nfile:///2\nfile:///3", {"/1", "/2", "/3"}},
        {"comments and blank lines", "# from a file manager\r\n\r\nfile:///x\r\n", {"/x"}},
        {"another host", "file://server/share/x.wav", {}},
        {"another scheme", "http://example.org/x.wav\nsmb://h/x.wav", {}},
        {"relative", "file:x.wav\nx.wav\n/abs/x.wav", {}},
        {"bad escapes", "file:///a%2\nfile:///a%zz\nfile:///a%", {}},
        {"an encoded zero byte", "file:///a%00b", {}},
        {"query or fragment", "file:///a?b\nfile:///a#b", {}},
        {"the rest kept around a bad entry", "file:///ok1\r\nftp://h/x\r\nfile:///ok2\r\n", {"/ok1", "/ok2"}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(localPathsOfUriList(c.list), c.paths) << c.what;
}

TEST(FileListPackageTest, EntriesAreFilePathsInOrder) {
    auto* package = new FileListPackage({"/a b.wav", "/c"});
    ASSERT_EQ(package->getCount(), 2u);
    const void* bytes = nullptr;
    IDataPackage::Type type = IDataPackage::kError;
    // The size is the eight characters of "/a b.wav" without a terminating zero, which is why the
    // string below is built with an explicit length.
    ASSERT_EQ(package->getData(0, bytes, type), 8u);
    EXPECT_EQ(type, IDataPackage::kFilePath);
    EXPECT_EQ(std::string(static_cast<const char*>(bytes), 8), "/a b.wav");
    EXPECT_EQ(package->getDataType(1), IDataPackage::kFilePath);
    // Index 2 is one past the last entry. The type still holds kFilePath from the first call, so
    // the check after this shows that a failed call overwrites it.
    EXPECT_EQ(package->getData(2, bytes, type), 0u);
    EXPECT_EQ(type, IDataPackage::kError);
    package->forget();
}

}  // namespace
