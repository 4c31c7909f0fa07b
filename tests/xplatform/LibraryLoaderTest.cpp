/*
 * Runs the loader against the system's math library, which must be installed, and against files
 * and folders made in a TempDir. The helpers find that library's real path and cut a piece from
 * its start; the tests hand these to load() and then ask isLoaded() and getSymbol(). The return
 * codes are the main contract: 0 for loaded, 1 for nothing to load, 2 for a file that is not ELF
 * or is for another machine, 3 when the header fits but loading still fails.
 */
#include "support/TempDir.h"
#include "xplatform/CrossPlatformLibraryLoader.h"

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

using TestSupport::TempDir;

namespace {

// The file the math library was loaded from.
std::string mathLibraryPath() {
    void* handle = ::dlopen("libm.so.6", RTLD_LAZY);
    Dl_info info = {};
    if (!handle || !::dladdr(::dlsym(handle, "cos"), &info) || !info.dli_fname) return {};
    // Copied before dlclose, because dli_fname points to memory that belongs to the dynamic
    // loader.
    std::string path = info.dli_fname;
    ::dlclose(handle);
    return path;
}

// The first bytes of the math library, with the machine field changed when
// `machine` is not zero: not loadable either way.
std::string mathLibraryHead(unsigned machine) {
    std::string head = TestSupport::readFile(mathLibraryPath()).substr(0, 256);
    if (machine) {
        // The machine field follows the 16 identification bytes and the two-byte type, so it sits
        // at offset 18, low byte first: EM_SPARCV9, which is 43, is stored as 0x2b, 0x00.
        head[EI_NIDENT + 2] = static_cast<char>(machine & 0xff);
        head[EI_NIDENT + 3] = static_cast<char>(machine >> 8);
    }
    return head;
}

}  // namespace

TEST(CrossPlatformLibraryLoader, LoadsALibraryAndFindsItsSymbols) {
    CrossPlatformLibraryLoader loader("libm.so.6");
    ASSERT_TRUE(loader.isLoaded());
    auto cosine = reinterpret_cast<double (*)(double)>(loader.getSymbol("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(loader.getSymbol("no_such_symbol_here"), nullptr);
    EXPECT_EQ(loader.getSymbol(nullptr), nullptr);

    loader.unload();
    EXPECT_FALSE(loader.isLoaded());
    EXPECT_EQ(loader.getSymbol("cos"), nullptr);

    const std::string path = mathLibraryPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(loader.load(path.c_str()), 0);
    EXPECT_NE(loader.getSymbol("sin"), nullptr);
}

TEST(CrossPlatformLibraryLoader, NothingToLoadGivesOne) {
    TempDir temp;
    const std::string text = temp.write("notes.txt", "not a library");
    temp.write("Empty.bundle/Other.so", "");
    CrossPlatformLibraryLoader loader("libm.so.6");
    ASSERT_TRUE(loader.isLoaded());
    // A failed load leaves nothing loaded from before.
    EXPECT_EQ(loader.load(temp.file("missing.so").c_str()), 1);
    EXPECT_FALSE(loader.isLoaded());
    EXPECT_EQ(loader.getSymbol("cos"), nullptr);
    // A plain text file, a folder without a library, a bundle whose only file is not named after
    // it, and an empty path all count as nothing to load.
    for (const std::string& path : {text, temp.path(), temp.file("Empty.bundle"), std::string()})
        EXPECT_EQ(loader.load(path.c_str()), 1) << path;
    EXPECT_EQ(loader.load(nullptr), 1);
    EXPECT_FALSE(loader.isLoaded());
}

TEST(CrossPlatformLibraryLoader, BundleFolders) {
    TempDir temp;
    const std::string math = mathLibraryPath();
    ASSERT_FALSE(math.empty());
    ::mkdir(temp.file("Math.bundle").c_str(), 0777);
    ASSERT_EQ(::symlink(math.c_str(), temp.file("Math.bundle/Math.so").c_str()), 0);
    ::mkdir(temp.file("Plain").c_str(), 0777);
    ASSERT_EQ(::symlink(math.c_str(), temp.file("Plain/Plain").c_str()), 0);
    temp.write("Text.bundle/Text.so", "not ELF at all");
    temp.write("Arm.bundle/Arm.so", mathLibraryHead(EM_SPARCV9));
    temp.write("Broken.bundle/Broken.so", mathLibraryHead(0));

    CrossPlatformLibraryLoader loader;
    // The library inside carries the folder's own name, with ".so" for a bundle and bare for a
    // plain folder; a trailing slash must not hide that name. Each turn loads over the previous
    // library without an unload.
    for (const std::string& bundle : {temp.file("Math.bundle"), temp.file("Math.bundle/"), temp.file("Plain")}) {
        ASSERT_EQ(loader.load(bundle.c_str()), 0) << bundle;
        EXPECT_TRUE(loader.isLoaded());
        auto cosine = reinterpret_cast<double (*)(double)>(loader.getSymbol("cos"));
        ASSERT_NE(cosine, nullptr);
        EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    }
    EXPECT_EQ(loader.load(temp.file("Text.bundle").c_str()), 2);
    EXPECT_EQ(loader.load(temp.file("Arm.bundle").c_str()), 2);
    // The machine field is right here, so the header check passes and it is the load of the
    // 256-byte stump that fails.
    EXPECT_EQ(loader.load(temp.file("Broken.bundle").c_str()), 3);
    EXPECT_FALSE(loader.isLoaded());
}
