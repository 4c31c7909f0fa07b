#pragma once
// The per-installation key-value store "config.properties" of the install
// folder: the properties the content's scripts remember and the instrument's
// quick slots. Every plug-in instance of the process that uses the same file
// path shares one Configuration, read when the first of them asks for it and
// written back when the registry goes (when the last instance is destroyed).
// The file must come with the installation: the system never creates one.
// The comment lines that open the file read (its header, with the blank
// lines among them) are written back before the keys, so a configuration
// nobody changed is written back as it was; a file that holds that text
// already is not written at all (its time and owner stay).
//
// The file is a property file, one line per key in ascending byte order:
//
//     key: value
//
// Values are stored and read back exactly as given: getString does not
// expand "${name}" references (it is the raw value), and the writer escapes
// what the reader would otherwise change: tab, newline, form feed, carriage
// return and backslash as \t \n \f \r \\ everywhere, a NUL as \0, and blanks
// at either end of a value with a backslash ("\ "). A multi-line value (an
// instrument state as JSON text) so stays on one line. Keys get the same
// escapes, and ':' and '=' in a key, and a leading '#' or '!', are written
// with a backslash. The reader takes that form as well as the usual property
// file forms ("key=value", comment lines starting with '#' or '!', a value
// continued on the next line after a final backslash; unescaped blanks around
// keys and values are dropped).
//
// The base's load and save are hidden by exact versions here; use the
// Configuration type, not the Poco base, to read values and to load or save.
//
// Size: the file's text is bounded (getMaxBytes, kDefaultMaxBytes unless
// the file's own kMaxBytesKey says otherwise). setWithinLimit refuses a
// change that would make the text larger, and save never writes a text
// larger than the limit: the file on disk then stays as it was. Content
// writes into this file (its scripts' properties, the quick slots), so the
// file read at every start cannot be made to grow without end.
//
// Thread safety: getString and setString may run on any thread (the base
// locks). Creating, loading, saving, setWithinLimit and the registry belong
// to the UI thread, and load and save must not overlap a setString on
// another thread.

#include "patterns/Singleton.h"

#include <Poco/Util/PropertyFileConfiguration.h>

#include <atomic>
#include <cstddef>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Corvane {

class Configuration : public Poco::Util::PropertyFileConfiguration {
public:
    // "config.properties"
    static const char* const kFileName;
    // "Vykor Engine": the title of the configuration's alerts.
    static const char* const kAlertTitle;
    // "storage.configurationMaxBytes": the file's own setting of its limit.
    static const char* const kMaxBytesKey;
    // The limit of the file's text when the file does not set one: 4 MiB.
    static constexpr size_t kDefaultMaxBytes = size_t(4) << 20;
    // What kMaxBytesKey may set: from 64 KiB to 256 MiB (a value outside is
    // held to the nearest end; one that is no number keeps the default).
    static constexpr size_t kLeastMaxBytes = size_t(64) << 10;
    static constexpr size_t kMostMaxBytes = size_t(256) << 20;

    // The shared configuration of `directory` + "/config.properties": the
    // registered one for that path, else a new one read from the file (and
    // registered). Null when no file exists at that path or it cannot be read.
    static Configuration* create(const std::string& directory);
    // create(), telling the user when it gives null: the alert
    // "Unable to load configuration in <directory>!" titled "Vykor Engine".
    // A plug-in instance calls it once, when it is built.
    static Configuration* createOrAlert(const std::string& directory);

    // The same for an installation whose folder the user may not be able to
    // write (a system-wide install): the configuration is saved to
    // `writableDirectory` + "/config.properties" (its folders are made when
    // it is saved) and is registered under that path. It is read from that
    // file when it exists, else from the one in `directory`, which is never
    // written. Null when neither file exists or the one found cannot be read.
    // With both folders the same this is create(directory).
    static Configuration* create(const std::string& directory, const std::string& writableDirectory);
    // create(directory, writableDirectory) with the alert of createOrAlert
    // (naming `directory`).
    static Configuration* createOrAlert(const std::string& directory, const std::string& writableDirectory);

    // Reads the file at `path` (throws Poco::FileException when it cannot be
    // read), remembers the path and enters itself into the registry unless
    // the path is registered already (an entry is never replaced; an object
    // that is not registered belongs to its creator, who release()s it).
    explicit Configuration(const std::string& path);
    // Reads the file at `readPath` and keeps `path` as the one it saves to
    // and is registered under (the same rules as above).
    Configuration(const std::string& readPath, const std::string& path);

    // Replaces the content with the file at `path` and makes `path` the
    // configuration's path; the registry is left as it is. Throws
    // Poco::FileException when the file cannot be read (nothing changes).
    void init(const std::string& path);
    const std::string& getPath() const { return _path; }

    // The value exactly as stored ("${name}" stays as written).
    std::string getString(const std::string& key) const;  // Poco::NotFoundException when absent
    std::string getString(const std::string& key, const std::string& defaultValue) const;

    // Every key, in ascending byte order.
    std::vector<std::string> allKeys() const;

    // The bytes save() writes for the current content.
    size_t textBytes() const { return _textBytes.load(); }
    // The most bytes the file's text may take (see the top of this file).
    size_t getMaxBytes() const { return _maxBytes; }
    // Sets every entry (key, value) when the text stays within getMaxBytes()
    // afterwards, or when it does not grow; true then. False, and nothing
    // set, otherwise.
    bool setWithinLimit(const std::vector<std::pair<std::string, std::string>>& entries);

    // Replaces the content with the property text read from the stream.
    void load(std::istream& in);
    // Replaces the content with the file (Poco::FileException when it cannot
    // be read; nothing changes then).
    void load(const std::string& path);
    // Writes the property text (see the top of this file), after the
    // header of the file or text last read.
    void save(std::ostream& out) const;
    // Writes the file: the text goes to a new file beside it that then
    // replaces it, so a failed write leaves the old file whole; a file that
    // holds the text already is left as it is. Throws
    // Poco::FileException on failure, and Poco::WriteFileException without
    // touching the file when the text is larger than getMaxBytes().
    void save(const std::string& path) const;

    // The property text of `properties` and back (exact, see above).
    static std::string toText(const std::map<std::string, std::string>& properties);
    static std::map<std::string, std::string> fromText(const std::string& text);
    // The comment and blank lines that open `text`, as they are (a last line
    // without its line break gets one).
    static std::string headerOf(const std::string& text);

protected:
    // Saves to the path when there is one; a failed save shows the alert
    // "Unable to save configuration <path>!" titled "Vykor Engine".
    ~Configuration() override;

    // The base's storage, keeping textBytes() in step.
    void setRaw(const std::string& key, const std::string& value) override;
    void removeRaw(const std::string& key) override;

private:
    void replaceContent(const std::map<std::string, std::string>& properties);
    std::map<std::string, std::string> content() const;
    // Reads kMaxBytesKey of the content into _maxBytes.
    void readMaxBytes();
    void recountTextBytes();

    std::string _path;
    std::string _header;
    std::atomic<size_t> _textBytes{0};
    size_t _maxBytes = kDefaultMaxBytes;
};

// The shared configurations of the process by file path (compared byte by
// byte: "dir/config.properties" and "dir//config.properties" are two
// entries). It owns them: when it is destroyed with the other singletons,
// every configuration writes its file.
class ConfigurationRegistry {
    CORVANE_SINGLETON(ConfigurationRegistry)
public:
    // Enters the configuration unless the path is present already.
    void add(const std::string& path, Configuration* configuration);
    // Forgets the path (the configuration is not destroyed); true when it was
    // there.
    bool remove(const std::string& path);
    // The configuration of the path, or null.
    Configuration* find(const std::string& path) const;
    size_t size() const { return _map.size(); }

private:
    ConfigurationRegistry();
    // Destroys every configuration, in path order, then empties itself.
    ~ConfigurationRegistry();

    std::map<std::string, Configuration*> _map;
};

}  // namespace Corvane
