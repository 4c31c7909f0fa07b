// End to end: the commands of the README on machines other than the
// developers'. scripts/setup for a user who is not root where there is no
// sudo; scripts/build on a machine that must not run more compile jobs than
// it is told.
#include "support/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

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
