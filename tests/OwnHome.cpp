// Every test process runs with a home of its own: before anything else of
// the process runs, HOME becomes a new folder below TMPDIR, and the XDG
// folders of the user (XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME,
// XDG_STATE_HOME) are unset so that they lie below it. What a test, the code
// it drives or a program it starts writes into a user's folders (the
// plug-in's log and configuration, a font cache) lands there, and goes with
// the folder when the process ends; the home of whoever runs the tests is
// never touched. Linked into every test executable and fuzz target.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

pid_t owner = 0;
std::string* ownHome = nullptr;

void removeOwnHome() {
    // A forked child that leaves through exit() is not the owner.
    if (getpid() != owner || !ownHome) return;
    std::error_code ignored;
    std::filesystem::remove_all(*ownHome, ignored);
}

__attribute__((constructor(101))) void makeOwnHome() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/plumrose-test-home.XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    // An X server reached through the user's authority file stays reachable.
    const char* home = std::getenv("HOME");
    if (!std::getenv("XAUTHORITY") && home && *home) {
        const std::string authority = std::string(home) + "/.Xauthority";
        if (access(authority.c_str(), R_OK) == 0) setenv("XAUTHORITY", authority.c_str(), 1);
    }
    setenv("HOME", pattern.c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) unsetenv(name);
    ownHome = new std::string(pattern);  // kept to the very end of the process
    owner = getpid();
    std::atexit(removeOwnHome);
}

}  // namespace
