#pragma once
// Running a program from a test: an argument vector (never a shell), extra
// environment variables, and what it printed.

#include "support/TempDir.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

struct ProcessResult {
    int exitCode = -1;       // the exit status, or 128 + signal number when killed
    std::string out;         // stdout
    std::string err;         // stderr
};

// Runs argv[0] (a path) with the arguments and waits for it. env entries
// are set (or replaced) on top of the test's own environment. Throws
// std::runtime_error when the program cannot be started.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& env = {});

// A program started and not waited for yet, so that several run at once
// without a thread in the test: startProcess as runProcess starts it,
// finish() waits for it (once) and gives what it printed.
class StartedProcess {
public:
    StartedProcess(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& env = {});
    ~StartedProcess();  // waits for a program not finished
    StartedProcess(StartedProcess&& other) noexcept;
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;
    StartedProcess& operator=(StartedProcess&&) = delete;
    ProcessResult finish();

private:
    std::unique_ptr<TempDir> dir;
    std::string program;
    int pid = -1;
};

// Where the build puts vst-render and the plug-ins.
std::string vstRenderPath();                     // <build>/bin/vst-render
std::string pluginPath(const std::string& name); // <build>/plugins/<name>.so

// Runs vst-render with the arguments.
ProcessResult runVstRender(const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env = {});
// Starts vst-render with the arguments.
StartedProcess startVstRender(const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace TestSupport
