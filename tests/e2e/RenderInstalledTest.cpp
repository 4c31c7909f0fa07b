// End to end: the plug-in as users install it, found by a host where hosts
// look, with no override of the content folder. `cmake --install` of the
// project configured as a distribution configures it (prefix /usr, a
// multiarch library folder, no tests) into a temporary prefix, whole and
// with --strip; scripts/install into a temporary home (the per-user layout)
// and, with --system, below a temporary DESTDIR. Each installed plug-in then
// plays a preset of the content through vst-render. scripts/install takes
// back what it installed, leaves a file it would install unchanged as it
// is, and says what Ardour needs to find the plug-in.
#include "support/AudioAnalysis.h"
#include "support/FileModesBind.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

namespace fs = std::filesystem;

const char* const kInstallFolder = "Ostreline/Plumrose 2";
// Key 69 sounds at 220 Hz (the analog oscillators sound an octave below).
const char* const kPreset = "Diode Lead.vykp";

// Ardour's Linux VST path when its configuration sets none (Ardour 7.3).
const char* const kArdourDefaultPath =
    "/usr/local/lib64/lxvst:/usr/local/lib/lxvst:/usr/lib64/lxvst:/usr/lib/lxvst:"
    "/usr/local/lib64/linux_vst:/usr/local/lib/linux_vst:/usr/lib64/linux_vst:/usr/lib/linux_vst:"
    "/usr/lib/vst:/usr/local/lib/vst";

// The folders of a search path, without a trailing slash.
std::set<std::string> foldersOf(const std::string& path) {
    std::set<std::string> folders;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find(':', start), path.size());
        std::string folder = path.substr(start, end - start);
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (!folder.empty()) folders.insert(folder);
        start = end + 1;
    }
    return folders;
}

class RenderInstalled : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing of the test's own environment may point the plug-in at
        // its content: only the XDG folders given to each run do. Nor may
        // it give scripts/install a host's setting.
        unsetenv("CORVANE_APPLICATION_SUPPORT");
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_DATA_DIRS");
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("LXVST_PATH");
        unsetenv("DESTDIR");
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

    // A stripped plug-in: a plug-in library of the installed size, its
    // debug information left out.
    static void expectStripped(const std::string& plugin) {
        const std::set<std::string> sections = sectionNames(plugin);
        EXPECT_TRUE(sections.count(".text")) << plugin << " is not a library";
        EXPECT_FALSE(sections.count(".debug_info")) << plugin << " carries its debug information";
        EXPECT_LT(fs::file_size(plugin), 10u * 1024 * 1024) << plugin;
    }

    // The content that `cmake --install` or scripts/install put into the
    // folder `content` (ending in "/").
    static void expectContent(const std::string& content) {
        EXPECT_TRUE(fs::is_regular_file(content + "Plumrose 2.vykz")) << "the packed content";
        ASSERT_TRUE(fs::is_regular_file(content + "config.properties"));
        EXPECT_EQ(shippedConfiguration(), readFile(content + "config.properties"));
        EXPECT_TRUE(fs::is_regular_file(content + "skin/colors.properties")) << "the editor's colour table";
    }

    // The way from the plug-in's folder to the prefix's data folder that a
    // build tree compiles into the plug-in.
    static std::string dataFolderFromModule(const std::string& tree) {
        const std::string commands = readFile(tree + "/compile_commands.json");
        const std::string define = "CORVANE_DATA_FOLDER_FROM_MODULE=";
        const size_t at = commands.find(define);
        if (at == std::string::npos) return {};
        const size_t start = at + define.size();
        std::string value = commands.substr(start, commands.find_first_of(" \n", start) - start);
        // Unquoted: the value is a string literal in a JSON string.
        value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '\\' || c == '"'; }),
                    value.end());
        return value;
    }

    // Runs `cmake` with the arguments; fails the test when it fails.
    static void cmake(const std::vector<std::string>& args) {
        std::vector<std::string> argv{PLUMROSE_CMAKE_COMMAND};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProcessResult r = runProcess(argv);
        ASSERT_EQ(0, r.exitCode) << r.out << r.err;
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

    // The README's indented block (its lines without the indent) whose
    // first line starts with `first`; empty when there is none.
    static std::string readmeBlockStartingWith(const std::string& first) {
        std::istringstream readme(readFile(sourceDir() + "/README.md"));
        std::string block, line;
        bool in = false;
        while (std::getline(readme, line)) {
            const bool indented = line.compare(0, 4, "    ") == 0;
            if (!in && indented && line.compare(4, first.size(), first) == 0) in = true;
            if (!in) continue;
            if (!indented) break;
            block += line.substr(4) + "\n";
        }
        return block;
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

// The project configured as a distribution configures it: prefix /usr and
// the multiarch library folder, without the tests. Configured only: the
// files its install rules take are the build's own, copied into their
// places in the tree; its plug-in would find its content the same way as
// the build's does (the way from its folder to the data folder is the one
// compiled into the build's). Installed whole, the plug-in keeps its debug
// information; with --strip it is small. Either way it is in lib/vst, where
// hosts look, and finds the content installed with it.
// A suite of its own: configuring the project is most of its time.
class RenderInstalledPackage : public RenderInstalled {};

TEST_F(RenderInstalledPackage, ADistributionInstallPlaysFromItsDataFolder) {
    const std::string tree = dir.file("tree");
    ASSERT_NO_FATAL_FAILURE(cmake({"-S", sourceDir(), "-B", tree, "-G", PLUMROSE_CMAKE_GENERATOR,
                                   std::string("-DCMAKE_C_COMPILER=") + PLUMROSE_C_COMPILER,
                                   std::string("-DCMAKE_CXX_COMPILER=") + PLUMROSE_CXX_COMPILER,
                                   "-DBUILD_TESTING=OFF", "-DCMAKE_INSTALL_PREFIX=/usr",
                                   "-DCMAKE_INSTALL_LIBDIR=lib/x86_64-linux-gnu"}));
    EXPECT_EQ("../../share", dataFolderFromModule(tree));
    EXPECT_EQ(dataFolderFromModule(binaryDir()), dataFolderFromModule(tree));
    const std::string built = binaryDir() + "/plugins/Plumrose2.so";
    for (const std::string file : {"plugins/Plumrose2.so", "content/Ostreline/Plumrose 2/Plumrose 2.vykz",
                                   "content/Ostreline/Plumrose 2/skin/colors.properties"}) {
        fs::create_directories(fs::path(tree + "/" + file).parent_path());
        fs::copy_file(binaryDir() + "/" + file, tree + "/" + file, fs::copy_options::overwrite_existing);
    }

    // Whole.
    const std::string whole = dir.file("whole");
    ASSERT_NO_FATAL_FAILURE(cmake({"--install", tree, "--prefix", whole}));
    const std::string plugin = whole + "/lib/vst/Plumrose2.so";
    ASSERT_TRUE(fs::is_regular_file(plugin)) << "the plug-in in lib/vst: " << findFile(whole, "Plumrose2.so");
    EXPECT_FALSE(fs::exists(whole + "/lib/x86_64-linux-gnu")) << "nothing in the library folder";
    // As built: with its debug information, in the build types that have
    // it (RelWithDebInfo, the default).
    EXPECT_EQ(sectionNames(built), sectionNames(plugin)) << "installed whole";
    EXPECT_EQ(fs::file_size(built), fs::file_size(plugin));
    if (sectionNames(built).count(".debug_info")) {
        EXPECT_TRUE(sectionNames(plugin).count(".debug_info")) << "installed with its debug information";
    }
    expectContent(whole + "/share/" + kInstallFolder + "/");

    // Stripped.
    const std::string stripped = dir.file("stripped");
    ASSERT_NO_FATAL_FAILURE(cmake({"--install", tree, "--prefix", stripped, "--strip"}));
    const std::string strippedPlugin = stripped + "/lib/vst/Plumrose2.so";
    ASSERT_TRUE(fs::is_regular_file(strippedPlugin)) << findFile(stripped, "Plumrose2.so");
    expectStripped(strippedPlugin);
    expectContent(stripped + "/share/" + kInstallFolder + "/");

    // A user with an empty home and no variable naming a data folder: the
    // content is found beside the plug-in, below the prefix; what the
    // plug-in writes back goes below the user's data folder.
    const std::string home = dir.file("home");
    fs::create_directories(home);
    expectHeard(strippedPlugin, {{"HOME", home}});
    EXPECT_TRUE(fs::is_regular_file(home + "/.local/share/" + kInstallFolder + "/config.properties"))
        << "the user's copy of the configuration";

    // Below a DESTDIR, as a package is made, and taken back by the README's
    // own lines run as they are: every file and the folders it made go,
    // and nothing outside DESTDIR is touched (the install's list names the
    // files without DESTDIR, the system's own copies).
    const std::string dest = dir.file("dest");
    fs::create_directories(dest + "/usr/lib/vst");
    std::ofstream(dest + "/usr/lib/vst/Other.so", std::ios::binary) << "another plug-in";
    std::vector<std::string> install{PLUMROSE_CMAKE_COMMAND, "--install", tree, "--prefix", "/usr"};
    const ProcessResult staged = runProcess(install, {{"DESTDIR", dest}});
    ASSERT_EQ(0, staged.exitCode) << staged.out << staged.err;
    ASSERT_TRUE(fs::is_regular_file(dest + "/usr/lib/vst/Plumrose2.so"));
    expectContent(dest + "/usr/share/" + kInstallFolder + "/");
    const std::string uninstall = readmeBlockStartingWith("rm -f -- \"$DESTDIR/usr/lib/vst/Plumrose2.so\"");
    ASSERT_FALSE(uninstall.empty()) << "the README's lines that take back a cmake --install";
    const ProcessResult removed = runProcess({"/bin/bash", "-e", "-c", uninstall}, {{"DESTDIR", dest}});
    ASSERT_EQ(0, removed.exitCode) << uninstall << removed.err;
    EXPECT_EQ(std::set<std::string>{"usr/lib/vst/Other.so"}, filesBelow(dest));
    EXPECT_FALSE(fs::exists(dest + "/usr/share/Ostreline")) << "the folders it made";
}

// Where hosts look for a user's plug-ins: one folder, ~/.vst, so that a host
// that scans both ~/.vst and ~/.lxvst lists the plug-in once; the link an
// earlier version made in ~/.lxvst goes. Ardour's default path has neither:
// the install says what to add.
TEST_F(RenderInstalled, APerUserInstallPlaysFromTheHomeFolder) {
    const std::string home = dir.file("home");
    fs::create_directories(home);
    // Not below any system folder: only the home is searched successfully.
    const std::vector<std::pair<std::string, std::string>> env{{"HOME", home},
                                                              {"XDG_DATA_DIRS", dir.file("none")}};
    std::vector<std::pair<std::string, std::string>> installEnv = env;
    installEnv.emplace_back("BUILD_DIR", binaryDir());
    // What an earlier version installed: the plug-in, and a link to it.
    const std::string plugin = home + "/.vst/Plumrose2.so";
    fs::create_directories(home + "/.vst");
    fs::create_directories(home + "/.lxvst");
    std::ofstream(plugin, std::ios::binary) << "an earlier plug-in";
    fs::create_symlink(plugin, home + "/.lxvst/Plumrose2.so");

    const ProcessResult installed = runProcess({sourceDir() + "/scripts/install"}, installEnv);
    ASSERT_EQ(0, installed.exitCode) << installed.out << installed.err;
    ASSERT_TRUE(fs::is_regular_file(plugin));
    EXPECT_FALSE(fs::exists(home + "/.lxvst")) << "the earlier link";
    expectStripped(plugin);
    EXPECT_NE(std::string::npos,
              installed.out.find("Ardour does not look into " + home + "/.vst: its default Linux VST path is\n  " +
                                 kArdourDefaultPath + "\n"))
        << installed.out;
    const std::string content = home + "/.local/share/" + kInstallFolder + "/";
    expectContent(content);
    expectHeard(plugin, env);

    // Installing again keeps the user's configuration, and every installed
    // file that would not change as it is, its time included (a host that
    // lists plug-ins by their files' times keeps the plug-in listed); a
    // file that differs is replaced.
    std::ofstream(content + "config.properties", std::ios::binary | std::ios::trunc) << "mine: kept\n";
    std::vector<std::pair<std::string, fs::file_time_type>> unchanged;
    for (const std::string& file : {plugin, content + "Plumrose 2.vykz"}) {
        fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(24));
        unchanged.emplace_back(file, fs::last_write_time(file));
    }
    const std::string colours = content + "skin/colors.properties";
    const std::string shippedColours = readFile(colours);
    std::ofstream(colours, std::ios::binary | std::ios::trunc) << "changed";
    const ProcessResult again = runProcess({sourceDir() + "/scripts/install"}, installEnv);
    ASSERT_EQ(0, again.exitCode) << again.err;
    EXPECT_EQ("mine: kept\n", readFile(content + "config.properties"));
    for (const auto& [file, time] : unchanged) EXPECT_EQ(time, fs::last_write_time(file)) << file;
    EXPECT_EQ(shippedColours, readFile(colours));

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
// back: the configuration is still the shipped one, not the user's; nor
// does the link an earlier version made stay.
TEST_F(RenderInstalled, AnUnusedPerUserInstallIsTakenBackWhole) {
    const std::string home = dir.file("home");
    fs::create_directories(home);
    const std::vector<std::pair<std::string, std::string>> env{{"HOME", home}, {"BUILD_DIR", binaryDir()}};
    const ProcessResult installed = runProcess({sourceDir() + "/scripts/install"}, env);
    ASSERT_EQ(0, installed.exitCode) << installed.out << installed.err;
    EXPECT_FALSE(filesBelow(home).empty());
    fs::create_directories(home + "/.lxvst");
    fs::create_symlink(home + "/.vst/Plumrose2.so", home + "/.lxvst/Plumrose2.so");
    const ProcessResult removed = runProcess({sourceDir() + "/scripts/install", "--uninstall"}, env);
    ASSERT_EQ(0, removed.exitCode) << removed.err;
    EXPECT_EQ(std::set<std::string>{}, filesBelow(home));
    EXPECT_TRUE(fs::is_directory(home));
}

// A plug-in folder the user cannot write (one a host or root made) stops
// the install before anything is copied, naming the folder, its owner and
// mode, and the command that mends it; that command, run as printed, lets
// the next install through. Taking the install back is stopped the same way.
TEST_F(RenderInstalled, AFolderItCannotWriteIsNamedWithTheCommandThatMendsIt) {
    const std::string home = dir.file("home");
    const std::string vst = home + "/.vst";
    fs::create_directories(vst);
    const std::vector<std::pair<std::string, std::string>> env{{"HOME", home}, {"BUILD_DIR", binaryDir()}};
    const auto asUser = [](const std::vector<std::string>& argv) {
        std::string why;
        std::vector<std::string> bound = modesBindingArgv(argv, &why);
        if (bound.empty()) throw std::runtime_error(why);
        return bound;
    };
    fs::permissions(vst, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    // The mode refuses whoever runs the install here, root included.
    const ProcessResult probe = runProcess(asUser({"/bin/sh", "-c", "test -w \"$1\" || echo refused", "sh", vst}));
    if (probe.out != "refused\n") {
        fs::permissions(vst, fs::perms::owner_all);
        GTEST_SKIP() << vst << " stays writable for a program run as this user: " << probe.out << probe.err;
    }
    const std::string user = runProcess({"/usr/bin/id", "-un"}).out;
    const std::string me = user.substr(0, user.find('\n'));

    const ProcessResult refused = runProcess(asUser({sourceDir() + "/scripts/install"}), env);
    EXPECT_EQ(1, refused.exitCode) << refused.out << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("install: the plug-in goes into " + vst + ", but " + vst +
                                                  " cannot be written (it belongs to " + me + ", mode dr-xr-xr-x).\n"))
        << refused.err;
    EXPECT_EQ(std::string::npos, refused.err.find("Permission denied")) << refused.err;
    EXPECT_EQ(std::set<std::string>{}, filesBelow(home)) << "nothing copied";
    const std::string advice = "make it writable for you, then run scripts/install again:\n  ";
    const size_t at = refused.err.find(advice);
    ASSERT_NE(std::string::npos, at) << refused.err;
    const std::string command =
        refused.err.substr(at + advice.size(), refused.err.find('\n', at + advice.size()) - at - advice.size());
    EXPECT_EQ("chmod u+w " + vst, command) << "the folder is the user's own";

    const ProcessResult mended = runProcess(asUser({"/bin/bash", "-c", command}));
    ASSERT_EQ(0, mended.exitCode) << command << ": " << mended.err;
    const ProcessResult installed = runProcess(asUser({sourceDir() + "/scripts/install"}), env);
    ASSERT_EQ(0, installed.exitCode) << installed.out << installed.err;
    EXPECT_TRUE(fs::is_regular_file(vst + "/Plumrose2.so"));

    fs::permissions(vst, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const ProcessResult kept = runProcess(asUser({sourceDir() + "/scripts/install", "--uninstall"}), env);
    EXPECT_EQ(1, kept.exitCode) << kept.out << kept.err;
    EXPECT_NE(std::string::npos,
              kept.err.find("install: the plug-in to remove is in " + vst + ", but " + vst + " cannot be written"))
        << kept.err;
    EXPECT_NE(std::string::npos, kept.err.find("then run scripts/install --uninstall again:")) << kept.err;
    EXPECT_TRUE(fs::is_regular_file(vst + "/Plumrose2.so"));
    fs::permissions(vst, fs::perms::owner_all);
}

// What the install says about Ardour follows Ardour's own configuration:
// nothing when its Linux VST path holds the folder; else the advice, which
// applied as it is printed gives Ardour a path that holds the folder and
// every folder Ardour had (all ten of its default ones, when its path is
// its default). A path that named the folder alone would hide every other
// plug-in. Ardour takes LXVST_PATH in place of its default path, and reads
// a path its configuration names alone: the environment is advised only
// while the path is the default one.
TEST_F(RenderInstalled, ArdoursAdviceAddsTheFolderToItsOwnPath) {
    ASSERT_EQ(10u, foldersOf(kArdourDefaultPath).size());
    struct Case {
        const char* what;
        std::string configured;  // the configuration's Linux VST path; empty: no configuration
        std::string kept;        // Ardour's path before: empty when the advice is nothing
        bool byEnvironment;      // the environment is advised too
    };
    const std::string home = dir.file("home");
    const std::string folder = home + "/.vst";
    const std::vector<Case> cases{
        {"no configuration", "", kArdourDefaultPath, true},
        {"the default path", "@default@", kArdourDefaultPath, true},
        {"the default path as Ardour saves it", kArdourDefaultPath, kArdourDefaultPath, false},
        {"a path of its own", "/opt/vst:/usr/lib/vst", "/opt/vst:/usr/lib/vst", false},
        {"the folder in it", "/usr/lib/vst:" + folder + "/", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        fs::create_directories(home);
        if (!c.configured.empty()) {
            fs::create_directories(home + "/.config/ardour7");
            std::ofstream(home + "/.config/ardour7/config", std::ios::binary)
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ardour>\n  <Config>\n"
                << "    <Option name=\"plugin-path-vst\" value=\"@default@\"/>\n"
                << "    <Option name=\"plugin-path-lxvst\" value=\"" << c.configured << "\"/>\n"
                << "  </Config>\n</Ardour>\n";
        }
        const ProcessResult r =
            runProcess({sourceDir() + "/scripts/install"}, {{"HOME", home}, {"BUILD_DIR", binaryDir()}});
        ASSERT_EQ(0, r.exitCode) << r.err;
        if (c.kept.empty()) {
            EXPECT_EQ(std::string::npos, r.out.find("Ardour")) << r.out;
            continue;
        }
        std::set<std::string> wanted = foldersOf(c.kept);
        wanted.insert(folder);

        // In Ardour's preferences: the path to set, on the line after.
        const std::string reads = "the path reads\n  ";
        const size_t at = r.out.find(reads);
        ASSERT_NE(std::string::npos, at) << r.out;
        const size_t start = at + reads.size();
        const std::string set = r.out.substr(start, r.out.find('\n', start) - start);
        EXPECT_EQ(wanted, foldersOf(set)) << set;

        // In Ardour's environment: the line run as it is, in a shell.
        const std::string exported = "\n  export LXVST_PATH=";
        const size_t line = r.out.find(exported);
        ASSERT_EQ(c.byEnvironment, line != std::string::npos) << r.out;
        if (line == std::string::npos) continue;
        const std::string command = r.out.substr(line + 3, r.out.find('\n', line + 1) - line - 3);
        const ProcessResult shell = runProcess({"/bin/bash", "-c", command + "\nprintf %s \"$LXVST_PATH\""});
        ASSERT_EQ(0, shell.exitCode) << command << ": " << shell.err;
        EXPECT_EQ(wanted, foldersOf(shell.out)) << command;
    }
}

// For every user, below the folder DESTDIR names as `cmake --install` puts
// it: the plug-in in /usr/local/lib/vst, which Ardour looks into by default,
// and the content in /usr/local/share, where the plug-in finds it. Taken
// back whole.
TEST_F(RenderInstalled, ASystemInstallGoesWhereHostsLookByDefault) {
    const std::string dest = dir.file("dest");
    const std::string home = dir.file("home");
    fs::create_directories(home);
    const std::vector<std::pair<std::string, std::string>> env{
        {"HOME", home}, {"DESTDIR", dest}, {"BUILD_DIR", binaryDir()}};
    const ProcessResult installed = runProcess({sourceDir() + "/scripts/install", "--system"}, env);
    ASSERT_EQ(0, installed.exitCode) << installed.out << installed.err;
    EXPECT_EQ(std::string::npos, installed.out.find("Ardour")) << installed.out;
    const std::string plugin = dest + "/usr/local/lib/vst/Plumrose2.so";
    ASSERT_TRUE(fs::is_regular_file(plugin)) << installed.out;
    expectStripped(plugin);
    expectContent(dest + "/usr/local/share/" + kInstallFolder + "/");
    EXPECT_TRUE(filesBelow(home).empty()) << "nothing in the home";
    expectHeard(plugin, {{"HOME", home}, {"XDG_DATA_DIRS", dir.file("none")}});

    fs::remove_all(home);
    fs::create_directories(home);
    const ProcessResult removed = runProcess({sourceDir() + "/scripts/install", "--system", "--uninstall"}, env);
    ASSERT_EQ(0, removed.exitCode) << removed.err;
    EXPECT_EQ(std::set<std::string>{}, filesBelow(dest));
}
