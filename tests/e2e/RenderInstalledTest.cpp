// End to end: the plug-in as users install it, found by a host where hosts
// look, with no override of the content folder. `cmake --install` into a
// temporary prefix (the system-wide layout) and scripts/install into a
// temporary home (the per-user layout); each installed plug-in then plays a
// preset of the content through vst-render. The installed plug-in carries
// no debug information, and scripts/install takes back what it installed.
#include "support/AudioAnalysis.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

namespace fs = std::filesystem;

const char* const kInstallFolder = "Ostreline/Plumrose 2";
// Key 69 sounds at 220 Hz (the analog oscillators sound an octave below).
const char* const kPreset = "Diode Lead.vykp";

class RenderInstalled : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing of the test's own environment may point the plug-in at
        // its content: only the XDG folders given to each run do.
        unsetenv("CORVANE_APPLICATION_SUPPORT");
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_DATA_DIRS");
    }

    // Plays the preset (as the host's state chunk) through `plugin` with
    // the environment `env`, and checks that it is heard at its pitch and
    // that nothing was reported.
    void expectHeard(const std::string& plugin, const std::vector<std::pair<std::string, std::string>>& env) {
        const std::string out = dir.file("out.wav");
        const std::string preset = sourceDir() + "/content/" + kInstallFolder + "/Plumrose 2.vykz/presets/" + kPreset;
        const ProcessResult r = runVstRender(
            {plugin, "--out", out, "--seconds", "1.5", "--note", "0.1:69:110:1.0", "--chunk", preset}, env);
        ASSERT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("Vykor Engine")) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("Script Error")) << r.err;
        const Wav wav = readWav(out);
        ASSERT_EQ(2, wav.channels);
        const std::vector<float> left = wav.channel(0);
        EXPECT_TRUE(allFinite(left));
        EXPECT_LT(peak(slice(left, 0, 4700)), 1e-6f) << "silent before the note";
        const std::vector<float> note = slice(left, 14400, 43200);
        EXPECT_GT(rms(note), 1e-3) << "the installed content plays";
        EXPECT_NEAR(220.0, dominantFrequency(note, 48000.0), 6.0);
    }

    // The names of the sections of an ELF file (64 bits, this machine's
    // byte order); empty when it is not one.
    static std::set<std::string> sectionNames(const std::string& path) {
        const std::string file = readFile(path);
        Elf64_Ehdr header;
        if (file.size() < sizeof header) return {};
        std::memcpy(&header, file.data(), sizeof header);
        if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return {};
        const auto section = [&](size_t index) {
            Elf64_Shdr s{};
            const size_t at = header.e_shoff + index * sizeof s;
            if (at + sizeof s <= file.size()) std::memcpy(&s, file.data() + at, sizeof s);
            return s;
        };
        const Elf64_Shdr names = section(header.e_shstrndx);
        std::set<std::string> result;
        for (size_t i = 0; i < header.e_shnum; ++i) {
            const size_t at = names.sh_offset + section(i).sh_name;
            if (at < file.size()) result.insert(file.c_str() + at);
        }
        return result;
    }

    // An installed plug-in: a plug-in library of the installed size, its
    // debug information left out.
    static void expectInstalledSize(const std::string& plugin) {
        const std::set<std::string> sections = sectionNames(plugin);
        EXPECT_TRUE(sections.count(".text")) << plugin << " is not a library";
        EXPECT_FALSE(sections.count(".debug_info")) << plugin << " carries its debug information";
        EXPECT_LT(fs::file_size(plugin), 15u * 1024 * 1024) << plugin;
    }

    // Every file and link below `root`, relative to it.
    static std::set<std::string> filesBelow(const std::string& root) {
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (!entry.is_directory() || entry.is_symlink()) files.insert(fs::relative(entry.path(), root).string());
        return files;
    }

    // The shipped settings.
    static std::string shippedConfiguration() {
        return readFile(sourceDir() + "/content/" + kInstallFolder + "/config.properties");
    }

    // The one file named `name` below `root`, or empty.
    static std::string findFile(const std::string& root, const std::string& name) {
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file() && entry.path().filename() == name) return entry.path().string();
        return {};
    }

    TempDir dir;
};

}  // namespace

TEST_F(RenderInstalled, ASystemWideInstallPlaysFromItsDataFolder) {
    const std::string prefix = dir.file("prefix");
    const ProcessResult installed =
        runProcess({PLUMROSE_CMAKE_COMMAND, "--install", binaryDir(), "--prefix", prefix});
    ASSERT_EQ(0, installed.exitCode) << installed.out << installed.err;

    const std::string plugin = findFile(prefix, "Plumrose2.so");
    ASSERT_FALSE(plugin.empty()) << installed.out;
    EXPECT_EQ("vst", fs::path(plugin).parent_path().filename().string()) << plugin;
    EXPECT_EQ(0u, fs::relative(plugin, prefix).string().rfind("lib", 0)) << "in <libdir>/vst: " << plugin;
    expectInstalledSize(plugin);
    const std::string content = prefix + "/share/" + kInstallFolder + "/";
    EXPECT_TRUE(fs::is_regular_file(content + "Plumrose 2.vykz")) << "the packed content";
    ASSERT_TRUE(fs::is_regular_file(content + "config.properties"));
    EXPECT_EQ(shippedConfiguration(), readFile(content + "config.properties"));
    EXPECT_TRUE(fs::is_regular_file(content + "skin/colors.properties")) << "the editor's colour table";

    // A user with an empty home and no variable naming a data folder: the
    // content is found beside the plug-in, below the prefix; what the
    // plug-in writes back goes below the user's data folder.
    const std::string home = dir.file("home");
    fs::create_directories(home);
    expectHeard(plugin, {{"HOME", home}});
    EXPECT_TRUE(fs::is_regular_file(home + "/.local/share/" + kInstallFolder + "/config.properties"))
        << "the user's copy of the configuration";
}

TEST_F(RenderInstalled, APerUserInstallPlaysFromTheHomeFolder) {
    const std::string home = dir.file("home");
    fs::create_directories(home);
    // Not below any system folder: only the home is searched successfully.
    const std::vector<std::pair<std::string, std::string>> env{{"HOME", home},
                                                              {"XDG_DATA_DIRS", dir.file("none")}};
    std::vector<std::pair<std::string, std::string>> installEnv = env;
    installEnv.emplace_back("BUILD_DIR", binaryDir());
    const ProcessResult installed = runProcess({sourceDir() + "/scripts/install"}, installEnv);
    ASSERT_EQ(0, installed.exitCode) << installed.out << installed.err;

    // Where hosts look for a user's plug-ins: both folders, one file.
    const std::string plugin = home + "/.vst/Plumrose2.so";
    const std::string linked = home + "/.lxvst/Plumrose2.so";
    ASSERT_TRUE(fs::is_regular_file(plugin));
    ASSERT_TRUE(fs::is_regular_file(linked));
    EXPECT_TRUE(fs::equivalent(plugin, linked));
    expectInstalledSize(plugin);
    const std::string content = home + "/.local/share/" + kInstallFolder + "/";
    EXPECT_TRUE(fs::is_regular_file(content + "Plumrose 2.vykz"));
    ASSERT_TRUE(fs::is_regular_file(content + "config.properties"));
    EXPECT_EQ(shippedConfiguration(), readFile(content + "config.properties"));
    EXPECT_TRUE(fs::is_regular_file(content + "skin/colors.properties")) << "the editor's colour table";
    expectHeard(linked, env);

    // Installing again keeps the user's configuration.
    std::ofstream(content + "config.properties", std::ios::binary | std::ios::trunc) << "mine: kept\n";
    const ProcessResult again = runProcess({sourceDir() + "/scripts/install"}, installEnv);
    ASSERT_EQ(0, again.exitCode) << again.err;
    EXPECT_EQ("mine: kept\n", readFile(content + "config.properties"));

    // Uninstalling takes back every file of the install and keeps what is
    // the user's: a preset, the configuration.
    fs::create_directories(content + "presets");
    std::ofstream(content + "presets/Mine.vykp", std::ios::binary) << "{}";
    ASSERT_TRUE(fs::is_regular_file(content + "presets/Mine.vykp"));
    const ProcessResult removed = runProcess({sourceDir() + "/scripts/install", "--uninstall"}, installEnv);
    ASSERT_EQ(0, removed.exitCode) << removed.err;
    const std::string kept = std::string(".local/share/") + kInstallFolder + "/";
    EXPECT_EQ((std::set<std::string>{kept + "config.properties", kept + "presets/Mine.vykp"}), filesBelow(home));
    EXPECT_EQ("mine: kept\n", readFile(content + "config.properties"));

    // Asked to, it takes those too.
    const ProcessResult purged =
        runProcess({sourceDir() + "/scripts/install", "--uninstall", "--purge"}, installEnv);
    ASSERT_EQ(0, purged.exitCode) << purged.err;
    EXPECT_EQ(std::set<std::string>{}, filesBelow(home));
}

// An install that was never used leaves nothing at all when it is taken
// back: the configuration is still the shipped one, not the user's.
TEST_F(RenderInstalled, AnUnusedPerUserInstallIsTakenBackWhole) {
    const std::string home = dir.file("home");
    fs::create_directories(home);
    const std::vector<std::pair<std::string, std::string>> env{{"HOME", home}, {"BUILD_DIR", binaryDir()}};
    const ProcessResult installed = runProcess({sourceDir() + "/scripts/install"}, env);
    ASSERT_EQ(0, installed.exitCode) << installed.out << installed.err;
    EXPECT_FALSE(filesBelow(home).empty());
    const ProcessResult removed = runProcess({sourceDir() + "/scripts/install", "--uninstall"}, env);
    ASSERT_EQ(0, removed.exitCode) << removed.err;
    EXPECT_EQ(std::set<std::string>{}, filesBelow(home));
    EXPECT_TRUE(fs::is_directory(home));
}
