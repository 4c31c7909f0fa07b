// End to end: the commands of the README on machines other than the
// developers'. scripts/setup for a user who is not root where there is no
// sudo; scripts/build on a machine that must not run more compile jobs than
// it is told.
#include "support/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

namespace fs = std::filesystem;

// The program `name` as the test's PATH finds it; empty when it does not.
std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

// The packages of `packages` that the machine's own package database has
// installed.
std::set<std::string> installed(const std::vector<std::string>& packages) {
    std::vector<std::string> argv{onPath("dpkg-query"), "-W", "-f=${Package} ${Status}\n"};
    argv.insert(argv.end(), packages.begin(), packages.end());
    std::istringstream lines(runProcess(argv).out);
    std::set<std::string> result;
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        if (line.find(" install ok installed") != std::string::npos) result.insert(line.substr(0, space));
    }
    return result;
}

}  // namespace

// A user who is not root, on a machine without sudo, with packages missing
// (here every one: the package database setup is shown is empty). setup
// names the packages, prints the one command that root runs to install
// them, and fails; it says nothing else, no "sudo: command not found".
// The command installs real packages: each is installed on this machine.
TEST(SetupScript, WithoutSudoItPrintsTheCommandForRootAndFails) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // The tools the script runs, and no sudo.
    const std::string bin = dir.file("bin");
    fs::create_directories(bin);
    for (const std::string tool : {"bash", "dpkg-query", "grep", "id"}) {
        const std::string found = onPath(tool);
        ASSERT_FALSE(found.empty()) << tool;
        fs::create_symlink(found, bin + "/" + tool);
    }
    dir.write("dpkg/status", "");
    // A copy: the repository need not be readable by the user it runs as.
    const std::string setup = dir.file("setup");
    fs::copy_file(sourceDir() + "/scripts/setup", setup);
    for (const std::string& path : {setup, dir.file("dpkg"), dir.file("dpkg/status")})
        fs::permissions(path,
                        fs::perms::others_read | fs::perms::group_read | fs::perms::others_exec | fs::perms::group_exec,
                        fs::perm_options::add);

    std::vector<std::string> runPackages;
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, std::vector<std::string>{"--test"}}) {
        SCOPED_TRACE(arguments.empty() ? "setup" : "setup --test");
        std::vector<std::string> argv;
        if (geteuid() == 0) {
            const std::string setpriv = onPath("setpriv");
            ASSERT_FALSE(setpriv.empty()) << "setpriv, to run as a user who is not root";
            argv = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        }
        argv.push_back(setup);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const ProcessResult r = runProcess(argv, {{"PATH", bin}, {"DPKG_ADMINDIR", dir.file("dpkg")}});

        EXPECT_NE(0, r.exitCode);
        EXPECT_EQ("", r.out);
        std::istringstream lines(r.err);
        std::string named, why, command, more;
        std::getline(lines, named);
        std::getline(lines, why);
        std::getline(lines, command);
        EXPECT_FALSE(std::getline(lines, more)) << "nothing else: " << r.err;
        const std::string missing = "these packages are missing: ";
        const size_t at = named.find(missing);
        ASSERT_EQ(0u, named.rfind("setup: ", 0)) << r.err;
        ASSERT_NE(std::string::npos, at) << r.err;
        const std::string packages = named.substr(at + missing.size());
        EXPECT_EQ("setup: installing them needs root, and sudo is not installed; as root, run:", why);
        EXPECT_EQ("  apt-get update && apt-get install -y --no-install-recommends " + packages, command);

        const std::vector<std::string> listed = words(packages);
        EXPECT_TRUE(std::find(listed.begin(), listed.end(), "cmake") != listed.end()) << packages;
        const std::set<std::string> known = installed(listed);
        for (const std::string& package : listed) EXPECT_TRUE(known.count(package)) << package;
        if (arguments.empty()) {
            runPackages = listed;
        } else {
            // The tests need what the plug-in needs, and more.
            for (const std::string& package : runPackages)
                EXPECT_TRUE(std::find(listed.begin(), listed.end(), package) != listed.end()) << package;
            EXPECT_GT(listed.size(), runPackages.size());
        }
    }
}

// scripts/build (which scripts/run, scripts/test and scripts/install call)
// runs as many compile jobs side by side as it is told: -j N, else
// CMAKE_BUILD_PARALLEL_LEVEL. A compiler launcher of the test's notes each
// compile job's start and end, in the order they happen; the build never
// has more under way than it was told. Its own line says how many and why.
// The project configured without tests in a folder of the test's, building
// the renderer alone.
TEST(SlowBuildScript, RunsAtMostTheCompileJobsItIsTold) {
    TempDir dir;
    const std::string log = dir.file("jobs.log");
    const std::string launcher = dir.write(
        "launcher", "#!/bin/sh\necho + >> '" + log + "'\n\"$@\"\nstatus=$?\necho - >> '" + log + "'\nexit $status\n");
    fs::permissions(launcher, fs::perms::owner_exec, fs::perm_options::add);
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string level;  // CMAKE_BUILD_PARALLEL_LEVEL
        int jobs;
        std::string said;
    };
    const std::vector<Case> cases{
        {"CMAKE_BUILD_PARALLEL_LEVEL", {}, "2", 2, "build: compiling 2 at a time (CMAKE_BUILD_PARALLEL_LEVEL;"},
        {"-j over CMAKE_BUILD_PARALLEL_LEVEL", {"-j", "1"}, "8", 1, "build: compiling 1 at a time (-j 1;"},
    };
    const std::string tree = dir.file("tree");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (fs::exists(tree)) {
            const ProcessResult cleaned = runProcess({PLUMROSE_CMAKE_COMMAND, "--build", tree, "--target", "clean"});
            ASSERT_EQ(0, cleaned.exitCode) << cleaned.err;
        }
        fs::remove(log);
        std::vector<std::string> argv{sourceDir() + "/scripts/build",
                                      "-DBUILD_TESTING=OFF",
                                      "-DPLUMROSE_AAX=OFF",
                                      std::string("-DCMAKE_C_COMPILER=") + PLUMROSE_C_COMPILER,
                                      std::string("-DCMAKE_CXX_COMPILER=") + PLUMROSE_CXX_COMPILER,
                                      "-DCMAKE_CXX_COMPILER_LAUNCHER=" + launcher};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const ProcessResult r = runProcess(
            argv, {{"BUILD_DIR", tree}, {"BUILD_TARGETS", "vst-render"}, {"CMAKE_BUILD_PARALLEL_LEVEL", c.level}});
        ASSERT_EQ(0, r.exitCode) << r.out << r.err;
        EXPECT_EQ(0u, r.out.rfind(c.said, 0)) << r.out;
        EXPECT_TRUE(fs::is_regular_file(tree + "/bin/vst-render"));

        int running = 0, most = 0, compiled = 0;
        std::istringstream events(readFile(log));
        for (std::string event; std::getline(events, event);) {
            running += event == "+" ? 1 : -1;
            compiled += event == "+";
            most = std::max(most, running);
        }
        EXPECT_EQ(0, running);
        EXPECT_GE(compiled, 3) << "the renderer's sources";
        EXPECT_LE(most, c.jobs);
    }
}

// ---- scripts/install from one checkout, by root and by its owner -------------------------------

namespace {

// The user the installs run as besides root, and the checkout's owner.
const uid_t kUser = 65534;

// Runs argv as the user (through setpriv) or as root, with `env` added.
ProcessResult runAs(bool user, std::vector<std::string> argv,
                    const std::vector<std::pair<std::string, std::string>>& env) {
    if (user) {
        const std::string id = std::to_string(kUser);
        argv.insert(argv.begin(), {onPath("setpriv"), "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
    }
    return runProcess(argv, env);
}

// Every file, link and folder below `root` (the root too) that does not
// belong to the user.
std::vector<std::string> notTheUsers(const std::string& root) {
    std::vector<std::string> found;
    auto check = [&](const fs::path& path) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || st.st_uid != kUser) found.push_back(path.string());
    };
    check(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) check(entry.path());
    return found;
}

// The user's checkout of the project, with a build that holds what the
// install takes: scripts/install as it is, the shipped configuration, and a
// build of a small project whose install rules have the plug-in's
// components ("plugin", "content") and its files where the install takes
// them from. CMake configures it as it does the product, so `cmake
// --install` writes its lists of installed files into it as into the
// product's build. The whole checkout belongs to the user.
std::string userCheckout(const TempDir& dir, const std::string& name) {
    const std::string checkout = dir.file(name);
    const std::string content = "content/Ostreline/Plumrose 2";
    fs::create_directories(checkout + "/scripts");
    fs::copy_file(sourceDir() + "/scripts/install", checkout + "/scripts/install");
    fs::permissions(checkout + "/scripts/install", fs::perms::owner_all, fs::perm_options::add);
    fs::create_directories(checkout + "/" + content);
    fs::copy_file(sourceDir() + "/" + content + "/config.properties", checkout + "/" + content + "/config.properties");
    const std::string build = checkout + "/build";
    dir.write(name + "-project/CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.16)\n"
              "project(InstallOrder NONE)\n"
              "set(content \"${CMAKE_BINARY_DIR}/" + content + "\")\n"
              "install(FILES \"${CMAKE_BINARY_DIR}/plugins/Plumrose2.so\" DESTINATION lib/vst COMPONENT plugin)\n"
              "install(FILES \"${content}/Plumrose 2.vykz\" \"${content}/config.properties\"\n"
              "        DESTINATION \"share/Ostreline/Plumrose 2\" COMPONENT content)\n"
              "install(FILES \"${content}/skin/colors.properties\"\n"
              "        DESTINATION \"share/Ostreline/Plumrose 2/skin\" COMPONENT content)\n");
    const ProcessResult configured = runProcess({PLUMROSE_CMAKE_COMMAND, "-S", dir.file(name + "-project"), "-B", build,
                                                 "-G", PLUMROSE_CMAKE_GENERATOR});
    EXPECT_EQ(0, configured.exitCode) << configured.out << configured.err;
    dir.write(name + "/build/plugins/Plumrose2.so", "the plug-in");
    dir.write(name + "/build/" + content + "/Plumrose 2.vykz", "the content");
    dir.write(name + "/build/" + content + "/config.properties", readFile(checkout + "/" + content + "/config.properties"));
    dir.write(name + "/build/" + content + "/skin/colors.properties", "the colours");
    EXPECT_EQ(0, chown(checkout.c_str(), kUser, kUser));
    for (const auto& entry : fs::recursive_directory_iterator(checkout))
        EXPECT_EQ(0, lchown(entry.path().c_str(), kUser, kUser)) << entry.path();
    return checkout;
}

}  // namespace

// Where there is no sudo, root runs `scripts/install --system` in the
// user's checkout, and the user installs for themselves from it too, in
// either order. The user, without sudo, asking to install for every user is
// told the command for root, and nothing else happens; root runs that
// command as printed; the user's own install then works (it used to stop at
// root's lists of installed files in the build); in the other order root's
// install follows the user's, and the user's next one works again. Nothing
// of root's stays in the checkout. Root's installs go below a DESTDIR of
// the test's that the user cannot write, the user's into a home of the
// test's: nothing outside the test's folder is touched.
TEST(InstallScript, RootAndItsOwnerInstallFromOneCheckoutInEitherOrder) {
    if (geteuid() != 0) GTEST_SKIP() << "runs the install as root and as another user: needs root";
    ASSERT_FALSE(onPath("setpriv").empty()) << "setpriv, to run as a user who is not root";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read |
                                    fs::perms::group_exec,
                    fs::perm_options::add);
    // The tools the user's install for every user finds: sudo is not one.
    const std::string bin = dir.file("bin");
    fs::create_directories(bin);
    for (const std::string tool : {"bash", "dirname", "id"}) {
        const std::string found = onPath(tool);
        ASSERT_FALSE(found.empty()) << tool;
        fs::create_symlink(found, bin + "/" + tool);
    }
    struct Step {
        bool user;
        bool system;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    for (const Case& c : {Case{"root first", {{true, true}, {false, true}, {true, false}}},
                          Case{"the user first", {{true, false}, {false, true}, {true, false}}}}) {
        SCOPED_TRACE(c.what);
        const std::string name = c.steps[0].system ? "root-first" : "user-first";
        const std::string checkout = userCheckout(dir, name);
        if (HasFailure()) return;
        const std::string dest = dir.file(name + "-dest");
        const std::string home = dir.file(name + "-home");
        fs::create_directories(dest);
        fs::create_directories(home);
        ASSERT_EQ(0, chown(home.c_str(), kUser, kUser));
        // What root runs: the command the user is told.
        const std::string forRoot = "cd " + checkout + " && DESTDIR=" + dest + " scripts/install --system";
        for (const Step& step : c.steps) {
            SCOPED_TRACE(std::string(step.user ? "the user" : "root") + (step.system ? " for every user" : ""));
            if (step.user && step.system) {
                // Not allowed to write there, and no sudo: told what root
                // runs, and nothing else happens.
                const ProcessResult r = runAs(true, {checkout + "/scripts/install", "--system"},
                                              {{"HOME", home}, {"DESTDIR", dest}, {"PATH", bin}});
                EXPECT_EQ(1, r.exitCode);
                EXPECT_EQ("", r.out);
                std::istringstream lines(r.err);
                std::string why, command, more;
                std::getline(lines, why);
                std::getline(lines, command);
                EXPECT_FALSE(std::getline(lines, more)) << "nothing else: " << r.err;
                EXPECT_EQ("install: installing for every user needs root (" + dest +
                              " belongs to root), and sudo is not installed; as root, run:",
                          why);
                EXPECT_EQ("  " + forRoot, command);
                EXPECT_TRUE(fs::is_empty(dest)) << "nothing installed";
                continue;
            }
            const ProcessResult r = step.user ? runAs(true, {checkout + "/scripts/install"}, {{"HOME", home}})
                                              : runAs(false, {"/bin/bash", "-c", forRoot},
                                                      {{"HOME", dir.file("root-home")}});
            ASSERT_EQ(0, r.exitCode) << r.out << r.err;
            EXPECT_EQ("the plug-in", readFile(step.system ? dest + "/usr/local/lib/vst/Plumrose2.so"
                                                          : home + "/.vst/Plumrose2.so"));
            EXPECT_EQ(std::vector<std::string>{}, notTheUsers(checkout)) << "what root left in the checkout";
        }
    }
}

// A folder root made in the user's home (a host run as root made ~/.vst),
// on a machine without sudo: the user's install stops before it copies
// anything and says what root runs, without sudo in it; root runs that
// command as printed, and the user's next install goes through.
TEST(InstallScript, AFolderRootOwnsInTheHomeIsMendedByTheCommandForRootWhereThereIsNoSudo) {
    if (geteuid() != 0) GTEST_SKIP() << "makes a folder of root's in another user's home: needs root";
    ASSERT_FALSE(onPath("setpriv").empty()) << "setpriv, to run as a user who is not root";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read |
                                    fs::perms::group_exec,
                    fs::perm_options::add);
    // The tools the user's install finds: sudo is not one.
    const std::string bin = dir.file("bin");
    fs::create_directories(bin);
    for (const std::string tool : {"bash", "dirname", "id", "stat"}) {
        const std::string found = onPath(tool);
        ASSERT_FALSE(found.empty()) << tool;
        fs::create_symlink(found, bin + "/" + tool);
    }
    const std::string checkout = userCheckout(dir, "owned");
    if (HasFailure()) return;
    const std::string home = dir.file("owned-home");
    const std::string vst = home + "/.vst";
    fs::create_directories(vst);  // root's, mode 755
    ASSERT_EQ(0, chown(home.c_str(), kUser, kUser));

    const ProcessResult refused = runAs(true, {checkout + "/scripts/install"}, {{"HOME", home}, {"PATH", bin}});
    EXPECT_EQ(1, refused.exitCode) << refused.out << refused.err;
    const std::string advice =
        "install: make it writable for you, then run scripts/install again; sudo is not installed: as root, run:\n  ";
    const size_t at = refused.err.find(advice);
    ASSERT_NE(std::string::npos, at) << refused.err;
    const std::string command =
        refused.err.substr(at + advice.size(), refused.err.find('\n', at + advice.size()) - at - advice.size());
    EXPECT_EQ(std::string::npos, command.find("sudo")) << command;
    EXPECT_TRUE(fs::is_empty(vst)) << "nothing copied";

    const ProcessResult mended = runAs(false, {"/bin/bash", "-c", command}, {});
    ASSERT_EQ(0, mended.exitCode) << command << ": " << mended.err;
    const ProcessResult installed = runAs(true, {checkout + "/scripts/install"}, {{"HOME", home}});
    ASSERT_EQ(0, installed.exitCode) << installed.out << installed.err;
    EXPECT_EQ("the plug-in", readFile(vst + "/Plumrose2.so"));
}
