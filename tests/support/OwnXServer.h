// An X server of the test's own (Xvfb), for window tests run where the
// environment has no display. Xvfb picks a free display number itself and
// writes it to a pipe once it takes connections (-displayfd), so tests
// started side by side, in one run or in several, never race for a number.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace TestSupport {

class OwnXServer {
public:
    // `screen` is Xvfb's screen geometry, e.g. "1600x1200x24".
    explicit OwnXServer(const std::string& screen) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            // The server goes with the test process, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                                  "-nolisten", "tcp", nullptr};
            execvp("Xvfb", const_cast<char* const*>(argv));
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return;
        }
        // The number arrives as text ending in a newline; an Xvfb that ends
        // or says nothing for 20 s gives no server.
        std::string number;
        pollfd wait{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && poll(&wait, 1, 20000) > 0) {
            char text[16];
            const ssize_t got = read(fds[0], text, sizeof text);
            if (got <= 0) break;
            number.append(text, static_cast<size_t>(got));
        }
        close(fds[0]);
        const size_t end = number.find('\n');
        if (end == std::string::npos || end == 0) {
            stop();
            return;
        }
        name = ":" + number.substr(0, end);
    }
    ~OwnXServer() { stop(); }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    std::string name;  // ":N"; empty when none could be started

private:
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    pid_t pid = -1;
};

// The one server of a test process. The toolkit keeps one display
// connection for the whole process, opened on the first window: every
// window test of the process must use the server that connection reached.
// Started at the first call (with that call's screen), stopped at exit.
inline OwnXServer& processXServer(const std::string& screen = "1600x1200x24") {
    static OwnXServer server(screen);
    return server;
}

}  // namespace TestSupport
