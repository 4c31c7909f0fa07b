/*
 * Checks how SystemOpenFile starts the opener command and what it passes on. A small shell script
 * stands in for the opener and records its arguments in a file; the tests set CORVANE_OPEN_COMMAND
 * or PATH, call SystemOpenFile, poll for that file and compare its content with the path given.
 * The failure test instead uses commands that cannot start and expects false, with no trace of
 * them having run.
 */
#include "support/Eventually.h"
#include "support/TempDir.h"
#include "xplatform/CrossPlatform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using TestSupport::ScopedEnv;
using TestSupport::TempDir;

namespace {

// An opener that writes the arguments it received, each ended by a zero byte,
// to a file; it is written under another name first and renamed when whole.
std::string writeOpener(const TempDir& temp, const std::string& output) {
    // The output path is placed between single quotes in the script, so it must not contain one
    // itself.
    const std::string script = temp.write("bin/fake-open",
                                          "#!/bin/sh\n"
                                          "printf '%s\\0' \"$@\" > '" + output + ".part'\n"
                                          "mv '" + output + ".part' '" + output + "'\n");
    ::chmod(script.c_str(), 0755);
    return script;
}

// The opener does not run while SystemOpenFile waits, so poll for its output.
bool waitFor(const std::string& path) {
    return TestSupport::eventually([&] { return CrossPlatformFileExists(path.c_str()); });
}

// Each part ends at its zero byte, so "a\0b\0" gives "a" and "b"; bytes after the last zero are
// dropped.
std::vector<std::string> splitAtZeros(const std::string& data) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = data.find('\0', start)) != std::string::npos; start = end + 1)
        parts.push_back(data.substr(start, end - start));
    return parts;
}

}  // namespace

TEST(SystemOpenFile, HostilePathReachesTheOpenerAsOneUnchangedArgument) {
    TempDir temp;
    const std::string received = temp.file("received");
    const std::string script = writeOpener(temp, received);
    const std::string marker = temp.file("pwned");
    const std::vector<std::string> paths = {
        temp.path() + "/My Samples/a b.wav",
        temp.path() + "/q\"uote\" 'single' $(touch " + marker + ") `touch " + marker + "`; touch " + marker +
            " && echo $HOME | cat > " + marker + " \\n\n.pdf",
        "https://example.invalid/?a=1&b=$PATH#x",
        "-not-an-option",
        "",
    };
    ScopedEnv opener("CORVANE_OPEN_COMMAND", script);
    // The record of the previous turn is deleted first, or waitFor would return at once and the
    // old argument would be read.
    for (const std::string& path : paths) {
        ::unlink(received.c_str());
        ASSERT_TRUE(SystemOpenFile(path)) << path;
        ASSERT_TRUE(waitFor(received)) << path;
        // Comparing the whole list also catches a path that was split into several arguments.
        EXPECT_EQ(splitAtZeros(TestSupport::readFile(received)), std::vector<std::string>{path});
    }
    // Had a shell interpreted the second path, one of its touch or cat commands would have created
    // the marker.
    EXPECT_FALSE(CrossPlatformFileExists(marker.c_str()));
}

TEST(SystemOpenFile, FindsTheOpenerOnPath) {
    TempDir temp;
    const std::string received = temp.file("received");
    writeOpener(temp, received);
    // The system folders stay on PATH because the script itself needs mv.
    ScopedEnv path("PATH", temp.file("bin") + ":/usr/bin:/bin");
    ScopedEnv opener("CORVANE_OPEN_COMMAND", "fake-open");
    ASSERT_TRUE(SystemOpenFile("/some file"));
    ASSERT_TRUE(waitFor(received));
    EXPECT_EQ(splitAtZeros(TestSupport::readFile(received)), std::vector<std::string>{"/some file"});
}

TEST(SystemOpenFile, ReportsAnOpenerThatCannotRun) {
    TempDir temp;
    const std::string notExecutable = temp.write("plain", "#!/bin/sh\ntouch " + temp.file("ran") + "\n");
    // Executable but without a "#!" line, so the kernel refuses it. execvp or a shell would fall
    // back to running it with sh, which the check for "ran" at the end would reveal.
    const std::string noInterpreter = temp.write("noshebang", "touch " + temp.file("ran") + "\n");
    ::chmod(noInterpreter.c_str(), 0755);
    for (const std::string& command :
         {temp.file("absent"), notExecutable, noInterpreter, std::string("no-such-opener-anywhere")}) {
        ScopedEnv opener("CORVANE_OPEN_COMMAND", command);
        EXPECT_FALSE(SystemOpenFile("/x")) << command;
    }
    // Without xdg-open on PATH the default opener fails as well.
    ScopedEnv noOpener("CORVANE_OPEN_COMMAND", "");
    ScopedEnv path("PATH", temp.path());
    EXPECT_FALSE(SystemOpenFile("/x"));
    EXPECT_FALSE(CrossPlatformFileExists(temp.file("ran").c_str()));
}
