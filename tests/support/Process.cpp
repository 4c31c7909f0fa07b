/*
 * Runs a program with its standard output and error sent to files in a temporary directory, and
 * hands back both texts with the exit code. The constructor spawns the child and returns without
 * waiting; finish() waits for it, once per object, and then reads the files. Several children can
 * thus run side by side, while runProcess() and runVstRender() start one and wait for it.
 */
#include "support/Process.h"

#include "support/TempDir.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace TestSupport {

StartedProcess::StartedProcess(const std::vector<std::string>& argv,
                               const std::vector<std::pair<std::string, std::string>>& env)
    : dir(new TempDir) {
    if (argv.empty()) throw std::runtime_error("runProcess: no program");
    program = argv[0];
    const std::string outPath = dir->file("stdout"), errPath = dir->file("stderr");

    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // Comparing the "=" too keeps longer names apart: an override of HOME drops "HOME=/root"
        // but leaves "HOMEPAGE=x".
        for (const auto& kv : env)
            if (entry.compare(0, kv.first.size() + 1, kv.first + "=") == 0) replaced = true;
        if (!replaced) environment.push_back(entry);
    }
    for (const auto& kv : env) environment.push_back(kv.first + "=" + kv.second);

    // Both arrays only point into argv and environment, whose strings must stay unchanged until
    // the spawn returns.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    // No PATH search is made, so argv[0] must be a path; the error is the return value, not errno.
    int rc = posix_spawn(&child, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    pid = child;
}

StartedProcess::StartedProcess(StartedProcess&& other) noexcept
    : dir(std::move(other.dir)), program(std::move(other.program)), pid(other.pid) {
    // With -1 the moved-from object has nothing to wait for, so only the new owner reaps the
    // child.
    other.pid = -1;
}

StartedProcess::~StartedProcess() {
    if (pid < 0) return;
    int status = 0;
    // Blocks until the child ends, so no zombie stays behind; a wait broken by a signal starts
    // again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

ProcessResult StartedProcess::finish() {
    if (pid < 0) throw std::runtime_error("finish: " + program + " was waited for already");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed for " + program);
    }
    // Cleared before the reads: should one throw, the destructor must not wait for a reaped child.
    pid = -1;
    ProcessResult result;
    // Death by a signal is reported as shells do: signal 9 gives 137.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitCode = 128 + WTERMSIG(status);
    result.out = readFile(dir->file("stdout"));
    result.err = readFile(dir->file("stderr"));
    return result;
}

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& env) {
    return StartedProcess(argv, env).finish();
}

std::string vstRenderPath() { return binaryDir() + "/bin/vst-render"; }

std::string pluginPath(const std::string& name) { return binaryDir() + "/plugins/" + name + ".so"; }

ProcessResult runVstRender(const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env) {
    return startVstRender(args, env).finish();
}

StartedProcess startVstRender(const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> argv{vstRenderPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return StartedProcess(argv, env);
}

}  // namespace TestSupport
