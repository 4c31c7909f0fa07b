#pragma once
// The per-installation key-value store "config.properties" of the install
// folder: the properties the content's scripts remember and the instrument's
// quick slots. Every plug-in instance of the process that uses the same file
// path shares one Configuration, read when the first of them asks for it and
// written back when the registry goes (when the last instance is destroyed).
// The file must come with the installation: the system never creates one.
// The comment lines that open the file read (its header, with the blank
// lines among them) are written back before the keys, so a configuration
// nobody changed is written back as it was.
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
// Thread safety: getString and setString may run on any thread (the base
// locks). Creating, loading, saving and the registry belong to the UI thread,
// and load and save must not overlap a setString on another thread.

#include "patterns/Singleton.h"

#include <Poco/Util/PropertyFileConfiguration.h>

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace Corvane {

class Configuration : public Poco::Util::PropertyFileConfiguration {
public:
    // "config.properties"
    static const char* const kFileName;
    // "Vykor Engine": the title of the configuration's alerts.
    static const char* const kAlertTitle;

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

    // Replaces the content with the property text read from the stream.
    void load(std::istream& in);
    // Replaces the content with the file (Poco::FileException when it cannot
    // be read; nothing changes then).
    void load(const std::string& path);
    // Writes the property text (see the top of this file), after the
    // header of the file or text last read.
    void save(std::ostream& out) const;
    // Writes the file: the text goes to a new file beside it that then
    // replaces it, so a failed write leaves the old file whole. Throws
    // Poco::FileException on failure.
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

private:
    void replaceContent(const std::map<std::string, std::string>& properties);
    std::map<std::string, std::string> content() const;

    std::string _path;
    std::string _header;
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
