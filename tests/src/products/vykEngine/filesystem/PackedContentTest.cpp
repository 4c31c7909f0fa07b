// Content in both forms: a small instrument folder packed by vykz-pack, and
// the build's packed main content beside content/'s folder form (with the
// samples that the build generates into it).

#include "src/products/vykEngine/filesystem/PhysicalFileSystem.h"
#include "src/products/vykEngine/filesystem/VirtualFileSystem.h"

#include "src/products/vykEngine/filesystem/FileSystemTestHelpers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <Poco/Process.h>

#include <filesystem>
#include <memory>

using namespace FsTest;
using TestSupport::TempDir;
using Strings = std::vector<std::string>;

namespace {

int runPacker(const std::string& folder, const std::string& archive) {
    Poco::Process::Args args{folder, archive};
    Poco::ProcessHandle child = Poco::Process::launch(TestSupport::binaryDir() + "/bin/vykz-pack", args);
    return child.wait();
}

// A small instrument in its folder form.
void writeFixtureInstrument(const TempDir& dir, const std::string& root) {
    dir.write(root + "/pluginDescription.json", R"({"name": "Fixture", "vendor": "Ostreline"})");
    dir.write(root + "/parameters.json", R"({"parameters": []})");
    dir.write(root + "/scripts/main.js", "function main() {}\n");
    dir.write(root + "/scripts/lib/util.js", "var util = 1;\n");
    dir.write(root + "/presets/Bass.vykp", "{}");
    dir.write(root + "/presets/Leads/Saw.vykp", R"({"layers": []})");
    dir.write(root + "/samples/tone.vykr", patternBytes(3001));
    dir.write(root + "/ui/colors.properties", "background=#000000\n");
    dir.write(root + "/.DS_Store", "not content");
}

std::unique_ptr<Vyk::FileSystem> openPath(const std::string& path) {
    return std::unique_ptr<Vyk::FileSystem>(Vyk::newFileSystem(Poco::Path(path)));
}

// Every file of one form is in the other with the same bytes.
void expectSameContent(const Vyk::FileSystem& folder, const Vyk::FileSystem& packed) {
    const Strings names = sorted(listOf(folder, "", -1));
    EXPECT_EQ(sorted(listOf(packed, "", -1)), names);
    for (const std::string& name : names) EXPECT_EQ(packed.loadToString(name), folder.loadToString(name)) << name;
}

}  // namespace

TEST(PackedContent, BothFormsOfAnInstrumentHoldTheSameFiles) {
    TempDir dir;
    writeFixtureInstrument(dir, "Fixture.vykz");
    const std::string archive = dir.file("Fixture-packed.vykz");
    ASSERT_EQ(runPacker(dir.file("Fixture.vykz"), archive), 0);

    auto folder = openPath(dir.file("Fixture.vykz/"));
    auto packed = openPath(archive);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(packed);
    ASSERT_TRUE(dynamic_cast<Vyk::VirtualFileSystem*>(packed.get()));
    expectSameContent(*folder, *packed);

    // Each form lists in its own order; hidden files are content of neither.
    EXPECT_EQ(listOf(*folder, "presets", -1), (Strings{"Leads/Saw.vykp", "Bass.vykp"}));
    EXPECT_EQ(listOf(*packed, "presets", -1), (Strings{"Bass.vykp", "Leads/Saw.vykp"}));
    EXPECT_EQ(listOf(*packed, "scripts", 0), (Strings{"main.js"}));
    EXPECT_FALSE(packed->isFile(".DS_Store"));
    EXPECT_EQ(packed->loadToString("samples", "tone.vykr"), patternBytes(3001));
    EXPECT_EQ(packed->loadToString("pluginDescription.json"), R"({"name": "Fixture", "vendor": "Ostreline"})");

    // Reading a sample through both handles in frame-sized steps.
    std::unique_ptr<Vyk::FileSystem::Handle> a(folder->fopen("samples/tone.vykr", "rb"));
    std::unique_ptr<Vyk::FileSystem::Handle> b(packed->fopen("samples/tone.vykr", "rb"));
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->fseek(1000, 0) && b->fseek(1000, 0));
    float fa[600], fb[600];
    EXPECT_EQ(a->fread(fa, sizeof(float), 600), 500u);
    EXPECT_EQ(b->fread(fb, sizeof(float), 600), 500u);
    EXPECT_EQ(std::memcmp(fa, fb, 500 * sizeof(float)), 0);
}

TEST(PackedContent, PackerRefusesWhatIsNotAFolder) {
    TempDir dir;
    dir.write("file.txt", "x");
    const std::string archive = dir.file("out.vykz");
    EXPECT_NE(runPacker(dir.file("missing"), archive), 0);
    EXPECT_NE(runPacker(dir.file("file.txt"), archive), 0);
    EXPECT_FALSE(std::filesystem::exists(archive));

    // An empty folder gives an archive without entries.
    std::filesystem::create_directory(dir.file("empty"));
    ASSERT_EQ(runPacker(dir.file("empty"), archive), 0);
    EXPECT_EQ(Vyk::VirtualFileSystem(archive).getNumEntries(), 0u);
    EXPECT_EQ(std::filesystem::file_size(archive), 48u);
}

TEST(PackedContent, TheBuildPacksTheMainContent) {
    const std::string main = "Ostreline/Plumrose 2/Plumrose 2.vykz";
    const std::string packedPath = TestSupport::binaryDir() + "/content/" + main;
    ASSERT_TRUE(std::filesystem::is_regular_file(packedPath)) << packedPath;
    auto packed = openPath(packedPath);
    ASSERT_TRUE(packed);

    const std::string folderPath = TestSupport::sourceDir() + "/content/" + main + "/";
    if (!std::filesystem::is_directory(folderPath)) {
        EXPECT_TRUE(listOf(*packed, "", -1).empty());
        return;
    }
    // The folder form with the generated samples added, as the build adds them.
    TempDir dir;
    TestSupport::copyTree(folderPath, dir.file("main"));
    Poco::ProcessHandle generator =
        Poco::Process::launch(TestSupport::binaryDir() + "/bin/sample-gen", Poco::Process::Args{dir.file("main")});
    ASSERT_EQ(generator.wait(), 0);
    Vyk::PhysicalFileSystem folder(dir.file("main/"));
    expectSameContent(folder, *packed);
    EXPECT_TRUE(packed->isFile("samples/Pad/Pad_60.vyks"));
    EXPECT_TRUE(packed->isFile("samples/Pad/Pad_60.vykr"));
}
