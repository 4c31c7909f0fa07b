#include "src/vstkit/Configuration.h"

#include "patterns/CaughtFailure.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Corvane {

const char* const Configuration::kFileName = "config.properties";
const char* const Configuration::kAlertTitle = "Vykor Engine";
const char* const Configuration::kMaxBytesKey = "storage.configurationMaxBytes";

namespace {

// The blanks a property reader drops around keys and values.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Appends `text` escaped so that the reader gives it back unchanged. Blanks at
// either end always get a backslash; a key also escapes its separators and a
// leading comment mark.
void appendEscaped(std::string& out, const std::string& text, bool isKey) {
    size_t first = 0;
    while (first < text.size() && isBlank(text[first])) ++first;
    size_t end = text.size();
    while (end > first && isBlank(text[end - 1])) --end;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\f': out += "\\f"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        const bool atEnds = i < first || i >= end;
        const bool keySpecial = isKey && (c == ':' || c == '=' || (i == 0 && (c == '#' || c == '!')));
        if ((atEnds && isBlank(c)) || keySpecial) out += '\\';
        out += c;
    }
}

// The bytes appendEscaped adds for `text`.
size_t escapedSize(const std::string& text, bool isKey) {
    size_t first = 0;
    while (first < text.size() && isBlank(text[first])) ++first;
    size_t end = text.size();
    while (end > first && isBlank(text[end - 1])) --end;
    size_t size = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0') {
            size += 2;
            continue;
        }
        const bool atEnds = i < first || i >= end;
        const bool keySpecial = isKey && (c == ':' || c == '=' || (i == 0 && (c == '#' || c == '!')));
        size += (atEnds && isBlank(c)) || keySpecial ? 2 : 1;
    }
    return size;
}

// The bytes of one line of the file ("key: value\n").
size_t lineSize(const std::string& key, const std::string& value) {
    return escapedSize(key, true) + 2 + escapedSize(value, false) + 1;
}

// A decoded character and whether it came from an escape (escaped blanks are
// kept when the text is trimmed).
struct Decoded {
    std::string text;
    std::vector<bool> escaped;
    void add(char c, bool isEscaped) {
        text += c;
        escaped.push_back(isEscaped);
    }
    std::string trimmed() const {
        size_t first = 0;
        while (first < text.size() && !escaped[first] && isBlank(text[first])) ++first;
        size_t end = text.size();
        while (end > first && !escaped[end - 1] && isBlank(text[end - 1])) --end;
        return text.substr(first, end - first);
    }
};

// Reads one character of a key or value at `i`: an escape is decoded, a
// backslash before a line break joins the next line. Returns false at the end
// of the line (or the text); `i` is then on the line break.
bool readPropertyChar(const std::string& s, size_t& i, char& c, bool& escaped) {
    for (;;) {
        if (i >= s.size()) return false;
        const char ch = s[i];
        if (ch == '\n' || ch == '\r') return false;
        ++i;
        if (ch != '\\') {
            c = ch;
            escaped = false;
            return true;
        }
        if (i >= s.size()) return false;  // a lone backslash at the very end
        const char next = s[i++];
        switch (next) {
            case 't': c = '\t'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 'f': c = '\f'; break;
            case '0': c = '\0'; break;
            case '\r':
                if (i < s.size() && s[i] == '\n') ++i;
                continue;
            case '\n': continue;
            default: c = next; break;
        }
        escaped = true;
        return true;
    }
}

std::string errnoText() { return std::strerror(errno); }

// Reads a whole regular file; throws when it cannot.
std::string readWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Poco::OpenFileException(path, errnoText());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Poco::OpenFileException(path, "not a regular file");
    }
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string why = errnoText();
            ::close(fd);
            throw Poco::ReadFileException(path, why);
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes in place, as a last resort when no file can be made beside the
// target (a folder the user may not write to, holding a file they may).
void writeInPlace(const std::string& path, const std::string& data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw Poco::CreateFileException(path, errnoText());
    const bool ok = writeAll(fd, data);
    const std::string why = errnoText();
    if (::close(fd) != 0 || !ok) throw Poco::WriteFileException(path, why);
}

// Whether the file at `path` (a link followed) holds exactly `data`.
bool fileHolds(const std::string& path, const std::string& data) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == data.size();
    char buffer[8192];
    for (size_t done = 0; same && done < data.size();) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        same = n > 0 && std::memcmp(buffer, data.data() + done, static_cast<size_t>(n)) == 0;
        if (same) done += static_cast<size_t>(n);
    }
    ::close(fd);
    return same;
}

// Writes `data` to a new file beside `path` and renames it over `path`, so
// that the old content stays whole until the new one is complete. A link is
// followed: the file it points to is replaced.
void writeReplacing(const std::string& path, const std::string& data) {
    std::string target = path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) target = resolved;

    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string temp = folder + ".config.properties.XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back(0);
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        writeInPlace(target, data);
        return;
    }
    temp = name.data();

    struct stat st {};
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    ::fchmod(fd, mode);

    bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
    std::string why = errnoText();
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        why = errnoText();
    }
    if (!ok) {
        ::unlink(temp.c_str());
        throw Poco::WriteFileException(path, why);
    }
}

}  // namespace

// ---- Configuration ----------------------------------------------------------------

Configuration* Configuration::create(const std::string& directory) { return create(directory, directory); }

Configuration* Configuration::create(const std::string& directory, const std::string& writableDirectory) {
    // One separator between folder and file, whether or not the folder
    // ends with one: both spellings name the same configuration.
    const auto fileIn = [](const std::string& folder) {
        std::string file = folder;
        if (file.empty() || file.back() != '/') file += '/';
        return file + kFileName;
    };
    const std::string path = fileIn(writableDirectory);
    std::string readPath = path;
    if (!CrossPlatformFileExists(readPath.c_str())) {
        readPath = fileIn(directory);
        if (!CrossPlatformFileExists(readPath.c_str())) return nullptr;
    }
    try {
        if (Configuration* existing = ConfigurationRegistry::instance().find(path)) return existing;
        // Registers itself: the path was free.
        return new Configuration(readPath, path);
    } catch (...) {
        return nullptr;
    }
}

Configuration* Configuration::createOrAlert(const std::string& directory) {
    return createOrAlert(directory, directory);
}

Configuration* Configuration::createOrAlert(const std::string& directory, const std::string& writableDirectory) {
    Configuration* configuration = create(directory, writableDirectory);
    if (!configuration) {
        const std::string message = "Unable to load configuration in " + directory + "!";
        CrossPlatformAlert(kAlertTitle, message.c_str());
    }
    return configuration;
}

Configuration::Configuration(const std::string& path) : Configuration(path, path) {}

Configuration::Configuration(const std::string& readPath, const std::string& path) {
    load(readPath);
    _path = path;
    ConfigurationRegistry::instance().add(path, this);
}

Configuration::~Configuration() {
    if (_path.empty()) return;
    try {
        save(_path);
    } catch (...) {
        try {
            throw;
        } catch (const Poco::Exception& e) {
            // Why, for the log file: the alert's text stays short.
            CrossPlatformLogMessage(("Configuration not saved: " + e.displayText()).c_str());
        } catch (...) {
        }
        const std::string message = "Unable to save configuration " + _path + "!";
        try {
            CrossPlatformAlert(kAlertTitle, message.c_str());
        } catch (...) {
            logCaughtFailure("Alerting of a configuration not saved");
        }
    }
}

void Configuration::init(const std::string& path) {
    load(path);
    _path = path;
}

std::string Configuration::getString(const std::string& key) const { return getRawString(key); }

std::string Configuration::getString(const std::string& key, const std::string& defaultValue) const {
    return getRawString(key, defaultValue);
}

void Configuration::load(std::istream& in) {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    replaceContent(fromText(text));
    _header = headerOf(text);
}

void Configuration::load(const std::string& path) {
    const std::string text = readWholeFile(path);
    replaceContent(fromText(text));
    _header = headerOf(text);
}

void Configuration::save(std::ostream& out) const { out << _header << toText(content()); }

void Configuration::save(const std::string& path) const {
    const std::string text = _header + toText(content());
    // Whatever let the content grow past the limit, the file read at every
    // start is never rewritten larger: it keeps its last good content.
    if (text.size() > _maxBytes)
        throw Poco::WriteFileException(path, "its text would take " + std::to_string(text.size()) +
                                                 " bytes, more than the " + std::to_string(_maxBytes) +
                                                 " bytes allowed (" + kMaxBytesKey + ")");
    // The user's copy of a system-wide installation's file may be the first
    // thing written into its folder.
    // A file that holds the text already is left as it is: its time, its
    // owner (another user's run) and its inode stay.
    if (fileHolds(path, text)) return;
    std::vector<char> folders(path.begin(), path.end());
    folders.push_back(0);
    CrossPlatformCreateSubDirs(folders.data(), '/');
    writeReplacing(path, text);
}

bool Configuration::setWithinLimit(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The text after the change: each key's line replaced (a key named twice
    // counts its last value).
    std::map<std::string, std::string> changes;
    for (const auto& entry : entries) changes[entry.first] = entry.second;
    size_t after = _textBytes.load();
    for (const auto& [key, value] : changes) {
        // Through the base's locked reads: setString may run on another thread.
        if (has(key)) after -= std::min(after, lineSize(key, getString(key, "")));
        after += lineSize(key, value);
    }
    if (after > _maxBytes && after > _textBytes.load()) return false;
    for (const auto& [key, value] : changes) setString(key, value);
    return true;
}

void Configuration::setRaw(const std::string& key, const std::string& value) {
    std::string old;
    const size_t before = getRaw(key, old) ? lineSize(key, old) : 0;
    PropertyFileConfiguration::setRaw(key, value);
    _textBytes += lineSize(key, value);
    _textBytes -= before;
}

void Configuration::removeRaw(const std::string& key) {
    PropertyFileConfiguration::removeRaw(key);
    recountTextBytes();
}

void Configuration::recountTextBytes() {
    size_t bytes = 0;
    for (auto it = begin(); it != end(); ++it) bytes += lineSize(it->first, it->second);
    _textBytes = bytes;
}

void Configuration::readMaxBytes() {
    _maxBytes = kDefaultMaxBytes;
    std::string text;
    if (!getRaw(kMaxBytesKey, text)) return;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || text.find('-') != std::string::npos) return;
    const bool tooLarge = errno == ERANGE || value > kMostMaxBytes;
    _maxBytes = tooLarge ? kMostMaxBytes : std::max<size_t>(size_t(value), kLeastMaxBytes);
}

std::string Configuration::headerOf(const std::string& text) {
    size_t end = 0;
    while (end < text.size()) {
        size_t i = end;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\f')) ++i;
        const bool blank = i >= text.size() || text[i] == '\n' || text[i] == '\r';
        if (!blank && text[i] != '#' && text[i] != '!') break;
        const size_t lineEnd = text.find('\n', i);
        end = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
    }
    std::string header = text.substr(0, end);
    if (!header.empty() && header.back() != '\n') header += '\n';
    return header;
}

std::string Configuration::toText(const std::map<std::string, std::string>& properties) {
    std::string out;
    for (const auto& [key, value] : properties) {
        appendEscaped(out, key, true);
        out += ": ";
        appendEscaped(out, value, false);
        out += '\n';
    }
    return out;
}

std::map<std::string, std::string> Configuration::fromText(const std::string& s) {
    std::map<std::string, std::string> properties;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isBlank(s[i])) ++i;
        if (i >= s.size()) break;
        if (s[i] == '#' || s[i] == '!') {
            while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
            continue;
        }
        Decoded key;
        char c = 0;
        bool escaped = false;
        bool separated = false;
        while (readPropertyChar(s, i, c, escaped)) {
            if (!escaped && (c == ':' || c == '=')) {
                separated = true;
                break;
            }
            key.add(c, escaped);
        }
        Decoded value;
        if (separated) {
            while (readPropertyChar(s, i, c, escaped)) value.add(c, escaped);
        }
        properties[key.trimmed()] = value.trimmed();
    }
    return properties;
}

void Configuration::replaceContent(const std::map<std::string, std::string>& properties) {
    clear();
    for (const auto& [key, value] : properties) PropertyFileConfiguration::setRaw(key, value);
    recountTextBytes();
    readMaxBytes();
}

std::map<std::string, std::string> Configuration::content() const {
    return std::map<std::string, std::string>(begin(), end());
}

std::vector<std::string> Configuration::allKeys() const {
    std::vector<std::string> keys;
    for (auto it = begin(); it != end(); ++it) keys.push_back(it->first);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// ---- ConfigurationRegistry ----------------------------------------------------------

ConfigurationRegistry::ConfigurationRegistry() = default;

ConfigurationRegistry::~ConfigurationRegistry() {
    for (auto& entry : _map) entry.second->release();
    _map.clear();
}

void ConfigurationRegistry::add(const std::string& path, Configuration* configuration) {
    _map.emplace(path, configuration);
}

bool ConfigurationRegistry::remove(const std::string& path) { return _map.erase(path) > 0; }

Configuration* ConfigurationRegistry::find(const std::string& path) const {
    auto it = _map.find(path);
    return it == _map.end() ? nullptr : it->second;
}

}  // namespace Corvane
