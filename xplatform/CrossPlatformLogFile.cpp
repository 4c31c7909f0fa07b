#include "xplatform/CrossPlatform.h"

#include "patterns/ThreadSafety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace {

struct LogFileState {
    Corvane::Mutex lock;
    std::string path GUARDED_BY(lock);
    std::uint64_t maxBytes GUARDED_BY(lock) = 1024 * 1024;
    // The path whose refusal (something else than a file in its place) the
    // user was told of.
    std::string toldRefused GUARDED_BY(lock);
};

// One line of the log however the text reads: a newline or another control
// character is written as an escape ("\n", "\r", "\t", "\x1b"), so that
// nothing a message quotes can start a line of its own, with a date of its
// choosing.
std::string oneLine(const std::string& text) {
    static const char* const kHex = "0123456789abcdef";
    std::string line;
    line.reserve(text.size());
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f) {
            line += c;
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (c == '\t') {
            line += "\\t";
        } else {
            line += "\\x";
            line += kHex[u >> 4];
            line += kHex[u & 0xf];
        }
    }
    return line;
}

LogFileState& logFileState() {
    static LogFileState instance;
    return instance;
}

std::string logTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return {};
    return text;
}

bool writeAllToLog(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Opens the file for appending; a link is not followed, so content that
// planted one in the user's folder cannot redirect the log elsewhere.
int openLogForAppend(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
}

// Appends the line to the open log (the lock held), starting a new file
// when it would grow past its size. Closes fd.
bool appendLocked(LogFileState& s, int fd, std::string text) REQUIRES(s.lock) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return false;
    }
    if (static_cast<std::uint64_t>(info.st_size) + text.size() > s.maxBytes && info.st_size > 0) {
        ::close(fd);
        const std::string older = s.path + ".1";
        if (std::rename(s.path.c_str(), older.c_str()) != 0) return false;
        fd = openLogForAppend(s.path);
        if (fd < 0) return false;
    }
    // A single line longer than the whole budget is cut to it.
    if (text.size() > s.maxBytes) text = text.substr(0, static_cast<size_t>(s.maxBytes) - 1) + "\n";
    const bool ok = writeAllToLog(fd, text);
    ::close(fd);
    return ok;
}

}  // namespace

std::string CrossPlatformSetLogFile(const std::string& path, std::uint64_t maxBytes) {
    LogFileState& s = logFileState();
    Corvane::Mutex::ScopedLock guard(s.lock);
    std::string previous = s.path;
    s.path = path;
    s.maxBytes = maxBytes > 0 ? maxBytes : 1;
    return previous;
}

std::string CrossPlatformLogFile() {
    LogFileState& s = logFileState();
    Corvane::Mutex::ScopedLock guard(s.lock);
    return s.path;
}

bool CrossPlatformAppendToLogFile(const std::string& line) {
    std::string refused;
    bool ok = false;
    try {
        LogFileState& s = logFileState();
        Corvane::Mutex::ScopedLock guard(s.lock);
        if (s.path.empty()) return true;
        std::string body = line;
        while (!body.empty() && body.back() == '\n') body.pop_back();
        std::string text = logTimestamp() + " " + oneLine(body) + "\n";

        std::error_code ignored;
        const std::filesystem::path file(s.path);
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);

        int fd = openLogForAppend(s.path);
        struct stat info {};
        const bool notAFile = fd < 0 ? errno == ELOOP : ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode);
        if (fd < 0 || notAFile) {
            if (fd >= 0) ::close(fd);
            // A link (or anything but a file) in the log's place is never
            // written through; the user learns why the log stays silent.
            if (notAFile && s.toldRefused != s.path) {
                s.toldRefused = s.path;
                refused = "The log file " + s.path +
                          " is not a plain file (a link or something else is in its place): nothing is written to it.";
            }
            fd = -1;
        }
        if (fd >= 0) ok = appendLocked(s, fd, text);
    } catch (...) {
        ok = false;
    }
    // Outside the lock: the alert writes to the log too (and finds it refused).
    if (!refused.empty()) CrossPlatformAlert("Vykor Engine", refused);
    return ok;
}

