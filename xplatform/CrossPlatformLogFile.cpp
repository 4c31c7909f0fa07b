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
// character is written as an escape ("\n", "\r", "\t", "\x1b"), and so are
// the characters that readers of UTF-8 text take as a line's end (U+0085,
// U+2028, U+2029, written "\u0085", "\u2028", "\u2029") with the other
// control characters above ASCII, and every byte that is not part of a
// well-formed UTF-8 character (a lone 0x85 ends a line for a reader that
// takes the file as Latin-1): nothing a message quotes can start a line of
// its own, with a date of its choosing.
std::string oneLine(const std::string& text) {
    static const char* const kHex = "0123456789abcdef";
    const auto hexByte = [](std::string& out, unsigned char u) {
        out += "\\x";
        out += kHex[u >> 4];
        out += kHex[u & 0xf];
    };
    std::string line;
    line.reserve(text.size());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const unsigned char u = static_cast<unsigned char>(text[i]);
        if (u < 0x80) {
            if (u >= 0x20 && u != 0x7f)
                line += static_cast<char>(u);
            else if (u == '\n')
                line += "\\n";
            else if (u == '\r')
                line += "\\r";
            else if (u == '\t')
                line += "\\t";
            else
                hexByte(line, u);
            ++i;
            continue;
        }
        // The length of a well-formed sequence starting here (0: none), and
        // the character it encodes.
        size_t length = u >= 0xc2 && u <= 0xdf ? 2 : u >= 0xe0 && u <= 0xef ? 3 : u >= 0xf0 && u <= 0xf4 ? 4 : 0;
        unsigned long code = length == 2 ? (u & 0x1f) : length == 3 ? (u & 0x0f) : (u & 0x07);
        if (length == 0 || i + length > size) {
            length = 0;
        } else {
            for (size_t k = 1; k < length; ++k) {
                const unsigned char c = static_cast<unsigned char>(text[i + k]);
                if ((c & 0xc0) != 0x80) {
                    length = 0;
                    break;
                }
                code = (code << 6) | (c & 0x3f);
            }
            // Overlong forms, surrogates and what lies past U+10FFFF are
            // not characters.
            if (length == 3 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) length = 0;
            if (length == 4 && (code < 0x10000 || code > 0x10ffff)) length = 0;
        }
        if (length == 0) {
            hexByte(line, u);
            ++i;
            continue;
        }
        if ((code >= 0x80 && code <= 0x9f) || code == 0x2028 || code == 0x2029) {
            line += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) line += kHex[(code >> shift) & 0xf];
        } else {
            line.append(text, i, length);
        }
        i += length;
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

