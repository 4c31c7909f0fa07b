#include "xplatform/CrossPlatform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

bool isExecutableFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program to run for `command`: the command itself when it holds a '/',
// else the first executable of that name on PATH. Empty when there is none.
// Empty PATH entries (the current folder) are not searched.
std::string findProgram(const std::string& command) {
    if (command.empty()) return {};
    if (command.find('/') != std::string::npos) return isExecutableFile(command) ? command : std::string();
    const char* pathVariable = std::getenv("PATH");
    std::string searchPath = pathVariable && *pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= searchPath.size()) {
        size_t end = searchPath.find(':', start);
        if (end == std::string::npos) end = searchPath.size();
        std::string folder = searchPath.substr(start, end - start);
        if (!folder.empty()) {
            std::string candidate = folder + "/" + command;
            if (isExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return {};
}

// In the started program's process, before exec: a clean signal state, its own
// session (signals sent to the host's process group do not reach it), and no
// descriptor of the host left open. Only async-signal-safe calls here.
void prepareDetachedProcess() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &byDefault, nullptr);
    setsid();
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
}

void reportErrno(int fd) {
    int error = errno;
    ssize_t ignored = ::write(fd, &error, sizeof error);
    (void)ignored;
}

}  // namespace

bool SystemOpenFile(const std::string& path) {
    try {
        const char* configured = std::getenv("CORVANE_OPEN_COMMAND");
        std::string program = findProgram(configured && *configured ? configured : "xdg-open");
        if (program.empty()) return false;
        std::string argument = path;
        char* argv[] = {program.data(), argument.data(), nullptr};

        // The program runs in a grandchild that is handed over to init at
        // once: nobody waits for the application, and no zombie is left. A
        // close-on-exec pipe tells whether the exec succeeded: it closes
        // without a word when it did, and carries errno when it did not.
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return false;
        pid_t child = ::fork();
        if (child == 0) {
            ::close(report[0]);
            pid_t grandchild = ::fork();
            if (grandchild == 0) {
                prepareDetachedProcess();
                ::execve(argv[0], argv, environ);
                reportErrno(report[1]);
                ::_exit(127);
            }
            if (grandchild < 0) reportErrno(report[1]);
            ::_exit(grandchild < 0 ? 1 : 0);
        }
        ::close(report[1]);
        if (child < 0) {
            ::close(report[0]);
            return false;
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        int error = 0;
        ssize_t got;
        while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        ::close(report[0]);
        return got == 0;
    } catch (...) {
        return false;
    }
}

int64_t CrossPlatformTimeMs() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {

std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// $HOME, else the home folder of the user's account entry; empty when
// neither is known.
std::string homeFolder() {
    std::string home = environment("HOME");
    if (!home.empty()) return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        home = found->pw_dir;
    return home;
}

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share (a
// relative one is ignored, as the base directory rules ask).
std::string userDataFolder() {
    const std::string configured = environment("XDG_DATA_HOME");
    if (!configured.empty() && configured[0] == '/') return withoutTrailingSeparators(configured);
    const std::string home = homeFolder();
    return withoutTrailingSeparators((home.empty() ? std::string("/") : home) + "/.local/share");
}

// The path with its links resolved, or empty when it does not exist.
std::string resolved(const char* path) {
    if (!path || !*path) return {};
    char* real = ::realpath(path, nullptr);
    if (!real) return {};
    std::string result(real);
    std::free(real);
    return result;
}

// Where a plug-in installed below a prefix finds that prefix's data folder,
// relative to the folder that holds the plug-in file; the build sets it from
// its install layout.
#ifndef CORVANE_DATA_FOLDER_FROM_MODULE
#define CORVANE_DATA_FOLDER_FROM_MODULE "../../share"
#endif

// The plug-in folder below a prefix into which the build installs the
// plug-in; the build sets it too.
#ifndef CORVANE_MODULE_FOLDER_IN_PREFIX
#define CORVANE_MODULE_FOLDER_IN_PREFIX "lib/vst"
#endif

std::string computeDataFolderBesideModule() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&computeDataFolderBesideModule), &info)) return {};
    const std::string module = resolved(info.dli_fname);
    // Code linked into the program itself was not installed as a plug-in.
    if (module.empty() || module == resolved("/proc/self/exe")) return {};
    return CrossPlatformDataFolderForModuleFolder(std::filesystem::path(module).parent_path().string());
}

}  // namespace

std::string CrossPlatformDataFolderForModuleFolder(const std::string& moduleFolder) {
    if (moduleFolder.empty() || moduleFolder[0] != '/') return {};
    const std::filesystem::path folder = std::filesystem::path(withoutTrailingSeparators(moduleFolder)).lexically_normal();
    // A plug-in copied anywhere else (~/.vst, a host's own folder) has no
    // prefix: the way up from it leads to some unrelated folder.
    std::vector<std::string> have, want;
    for (const auto& part : folder) have.push_back(part.string());
    for (const auto& part : std::filesystem::path(CORVANE_MODULE_FOLDER_IN_PREFIX)) want.push_back(part.string());
    if (want.empty() || have.size() <= want.size() ||
        !std::equal(want.rbegin(), want.rend(), have.rbegin()))
        return {};
    return withoutTrailingSeparators((folder / CORVANE_DATA_FOLDER_FROM_MODULE).lexically_normal().string());
}

std::string CrossPlatformDataFolderBesideModule() {
    // The library does not move while it is loaded.
    static const std::string folder = computeDataFolderBesideModule();
    return folder;
}

std::vector<std::string> CrossPlatformApplicationSupportFolders() {
    const std::string configured = environment("CORVANE_APPLICATION_SUPPORT");
    if (!configured.empty()) return {withoutTrailingSeparators(configured)};

    std::vector<std::string> folders{userDataFolder()};
    const std::string besideModule = CrossPlatformDataFolderBesideModule();
    if (!besideModule.empty() && besideModule != folders.front()) folders.push_back(besideModule);
    std::string systemFolders = environment("XDG_DATA_DIRS");
    if (systemFolders.empty()) systemFolders = "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start <= systemFolders.size()) {
        size_t end = systemFolders.find(':', start);
        if (end == std::string::npos) end = systemFolders.size();
        const std::string folder = systemFolders.substr(start, end - start);
        // Empty and relative entries are not folders anyone meant.
        if (!folder.empty() && folder[0] == '/') {
            const std::string clean = withoutTrailingSeparators(folder);
            bool seen = false;
            for (const std::string& f : folders) seen = seen || f == clean;
            if (!seen) folders.push_back(clean);
        }
        start = end + 1;
    }
    return folders;
}

std::string CrossPlatformUserApplicationSupportFolder() {
    const std::string configured = environment("CORVANE_APPLICATION_SUPPORT");
    if (!configured.empty()) return withoutTrailingSeparators(configured);
    return userDataFolder();
}

std::string CrossPlatformApplicationSupportFolder(const std::string& relativePath) {
    for (const std::string& folder : CrossPlatformApplicationSupportFolders()) {
        const std::string candidate = folder + "/" + relativePath;
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0) return folder;
    }
    return CrossPlatformUserApplicationSupportFolder();
}
