// Content in both forms: a small instrument folder packed by vykz-pack, and
// the build's packed main content beside content/'s folder form (with the
// samples that the build generates into it).

#include "src/products/vykEngine/filesystem/PhysicalFileSystem.h"
#include "src/products/vykEngine/filesystem/VirtualFileSystem.h"

#include "src/products/vykEngine/filesystem/FileSystemTestHelpers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>

using namespace FsTest;
using TestSupport::TempDir;
using Strings = std::vector<std::string>;

namespace {

// Returns the packer's exit status. The arguments go to the process as a list without a shell, so
// paths need no quoting.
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
    // 3001 bytes is no multiple of a float's size, so a read of floats near the end has a byte
    // left over.
    dir.write(root + "/samples/tone.vykr", patternBytes(3001));
    dir.write(root + "/ui/colors.properties", "background=#000000\n");
    dir.write(root + "/.DS_Store", "not content");
}

// Poco::Path takes a path with a trailing slash as a directory. Callers add the slash for the
// folder form and leave it off for an archive. The caller owns the result, which may be null and
// is checked there.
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
    // Shows that the path was opened as an archive; the comparison below would prove little if
    // both sides were folders.
    ASSERT_TRUE(dynamic_cast<Vyk::VirtualFileSystem*>(packed.get()));
    expectSameContent(*folder, *packed);

    // Each form lists in its own order; hidden files are content of neither.
    EXPECT_EQ(listOf(*folder, "presets", -1), (Strings{"Leads/Saw.vykp", "Bass.vykp"}));
    EXPECT_EQ(listOf(*packed, "presets", -1), (Strings{"Bass.vykp", "Leads/Saw.vykp"}));
    // Depth 0 stays in the folder itself, so "lib/util.js" is left out. Names come back relative
    // to the folder asked for.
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
    // From 1000 on there are 2001 bytes: 500 whole floats and one byte over. Asked for 600, fread
    // reports whole items only.
    EXPECT_EQ(a->fread(fa, sizeof(float), 600), 500u);
    EXPECT_EQ(b->fread(fb, sizeof(float), 600), 500u);
    // Compared as bytes, since arbitrary patterns can form NaN, which does not equal itself. The
    // arrays past 500 items were never filled and stay out of it.
    EXPECT_EQ(std::memcmp(fa, fb, 500 * sizeof(float)), 0);
}

// A missing path and a plain file must both fail without leaving an archive. The same output path
// then serves for the empty folder, whose archive is just the 48-byte header: 4 of magic and 44
// more.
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
    // The same relative path leads to the archive in the build tree and to the folder in the
    // source tree.
    const std::string main = "Ostreline/Plumrose 2/Plumrose 2.vykz";
    const std::string packedPath = TestSupport::binaryDir() + "/content/" + main;
    ASSERT_TRUE(std::filesystem::is_regular_file(packedPath)) << packedPath;
    auto packed = openPath(packedPath);
    ASSERT_TRUE(packed);

    const std::string folderPath = TestSupport::sourceDir() + "/content/" + main + "/";
    // Without a folder form in the source tree there is nothing to compare, and the packed archive
    // is expected to have no entries.
    if (!std::filesystem::is_directory(folderPath)) {
        EXPECT_TRUE(listOf(*packed, "", -1).empty());
        return;
    }
    // The folder form with the generated samples added, as the build adds them.
    TempDir dir;
    // The generator writes into the folder it is given, so it works on a copy and the source tree
    // stays as it was.
    TestSupport::copyTree(folderPath, dir.file("main"));
    Poco::ProcessHandle generator =
        Poco::Process::launch(TestSupport::binaryDir() + "/bin/sample-gen", Poco::Process::Args{dir.file("main")});
    ASSERT_EQ(generator.wait(), 0);
    Vyk::PhysicalFileSystem folder(dir.file("main/"));
    expectSameContent(folder, *packed);
    EXPECT_TRUE(packed->isFile("samples/Pad/Pad_60.vyks"));
    EXPECT_TRUE(packed->isFile("samples/Pad/Pad_60.vykr"));
}

namespace {

struct PackerRun {
    int status;
    std::string errors;
};

// Runs the packer with its error output caught in a pipe, for tests that look at the messages as
// well as the status.
PackerRun runPackerCapturing(const Strings& args) {
    Poco::Pipe errors;
    Poco::ProcessHandle child =
        Poco::Process::launch(TestSupport::binaryDir() + "/bin/vykz-pack", args, nullptr, nullptr, &errors);
    Poco::PipeInputStream stream(errors);
    // Reads to the end of the stream before waiting. The other way round, a packer with more to
    // say than the pipe holds would block on writing while this side waits for it to exit.
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    return {child.wait(), text};
}

}  // namespace

TEST(PackedContent, ThePackerNamesEachFaultWithFileAndLineAndPacksNothing) {
    TempDir dir;
    writeFixtureInstrument(dir, "Broken.vykz");
    const std::string root = "Broken.vykz";
    // Each fault once, each on a known line.
    dir.write(root + "/presets/Bad.vykp", "{\n  \"layers\": [\n    oops\n  ]\n}\n");
    // A number the plug-in's reader refuses (too large for a double).
    dir.write(root + "/presets/Huge.vykp", "{\n \"gain\":\n  1e999,\n \"name\": \"Huge\"\n}\n");
    dir.write(root + "/presets/Refs.vykp",
              "{\n \"sampler\": {\"multisample\": \"Gone\"},\n \"reverb\": {\"impulse1\": \"impulses/Gone.vyks\"}\n}\n");
    dir.write(root + "/multisamples/Kit.vykm", "{\n \"r\": [\n  {\"p\": \"Drums/Gone.vyks\"}\n ]\n}\n");
    // The closing brace is missing. This file names the same absent data as Orphan.vyks, but a
    // file that cannot be read is reported for that alone.
    dir.write(root + "/samples/Broken.vyks", "{\"k\": 60,\n \"p\": \"Pad/Gone.vykr\"");
    dir.write(root + "/samples/Orphan.vyks", "{\"k\": 60,\n \"p\": \"Pad/Gone.vykr\"}");
    dir.write(root + "/scripts/bad.js", "var a = 1;\nfunction (\n");
    // The Z makes the first value no hex colour. "panel.size" is not a colour either, yet no fault
    // is expected for it.
    dir.write(root + "/ui/skin.properties", "# colours\npanel.backgroundColor = #5A2Z5C\npanel.size = 10,10\n");
    dir.write(root + "/colors.properties", "PLUM = #5A2A5C\nPETAL = rosy\n");

    const std::string archive = dir.file("Broken-packed.vykz");
    const PackerRun refused = runPackerCapturing({dir.file(root), archive});
    EXPECT_NE(refused.status, 0);
    EXPECT_FALSE(std::filesystem::exists(archive)) << "nothing is packed";

    // Messages begin with the folder as it was given on the command line, then the file's path
    // within it and the line number.
    const std::string prefix = dir.file(root) + "/";
    const Strings expected{
        "colors.properties:2: the colour of PETAL",
        "multisamples/Kit.vykm:3: names the sample \"Drums/Gone.vyks\"",
        "presets/Bad.vykp:3: cannot be read",
        "presets/Huge.vykp:3: cannot be read: syntax error at line 3",
        "presets/Refs.vykp:2: names the multisample \"Gone\"",
        "presets/Refs.vykp:3: names the impulse \"impulses/Gone.vyks\"",
        "samples/Broken.vyks:2: cannot be read",
        "samples/Orphan.vyks:2: names the sample data \"Pad/Gone.vykr\"",
        "scripts/bad.js:2: does not compile",
        "ui/skin.properties:2: the colour of panel.backgroundColor",
    };
    for (const std::string& fault : expected)
        EXPECT_NE(refused.errors.find(prefix + fault), std::string::npos) << fault << "\nin:\n" << refused.errors;
    // One line per fault, and the closing line.
    const long lines = std::count(refused.errors.begin(), refused.errors.end(), '\n');
    // Ten faults and the closing line make 11. The searches above would miss an extra message or
    // one printed twice; this count does not.
    EXPECT_EQ(lines, long(expected.size()) + 1) << refused.errors;

    // With --force the same faults no longer stop the packing. The refused run left no archive, so
    // the one found here comes from this run.
    const PackerRun forced = runPackerCapturing({"--force", dir.file(root), archive});
    EXPECT_EQ(forced.status, 0) << forced.errors;
    EXPECT_TRUE(std::filesystem::exists(archive));
}
