#include "vstguicontrols/guiProperties.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/String.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipLocalFileHeader.h>
#include <Poco/Zip/ZipStream.h>

#include "patterns/CaughtFailure.h"
#include "patterns/Singleton.h"
#include "xplatform/ConfinedPath.h"
#include "xplatform/CrossPlatform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Corvane {

namespace {

std::string withSlash(const std::string& path) {
    if (path.empty() || path.back() == '/')
        return path;
    return path + "/";
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// A relative path of plain names: no root, no "..", nothing empty.
bool isPlainRelativePath(const std::string& path) {
    return path.find('\\') == std::string::npos && path.find("//") == std::string::npos && staysInsideFolder(path);
}

// An archive refused for its size: the user is told.
struct ArchiveTooLarge : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An archive refused for what an entry is (one leaving its folder, a link,
// an encrypted one, one named twice): the user is told.
struct ArchiveRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whether a zip entry is a symbolic link: the external attributes of its
// central directory record (4 bytes at offset 38, little-endian) hold, in
// their high half, the mode of the system that made it.
bool isLinkEntry(const Poco::Zip::ZipFileInfo& info) {
    constexpr size_t kExternalAttributesOffset = 38;
    const std::string header = info.createHeader();
    if (header.size() < kExternalAttributesOffset + 4)
        return false;
    const auto byte = [&header](size_t i) { return Poco::UInt32(static_cast<unsigned char>(header[i])); };
    const Poco::UInt32 attributes = byte(38) | byte(39) << 8 | byte(40) << 16 | byte(41) << 24;
    return S_ISLNK(static_cast<mode_t>(attributes >> 16));
}

std::atomic<uint64_t> archiveMaxUnpackedBytes{GuiProperties::ArchiveLimits().maxUnpackedBytes};
std::atomic<size_t> archiveMaxEntries{GuiProperties::ArchiveLimits().maxEntries};

std::string megabytes(uint64_t bytes) {
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}

// Writes every entry of a zip archive below `folder`, checking each entry's
// path first. Throws on a broken archive, ArchiveRefused for an entry that
// would land outside the folder, a link, an encrypted entry or one named
// twice, and ArchiveTooLarge, before anything is written, for
// an archive with more entries or declared bytes than the limits, and while
// writing as soon as what it unpacks passes them (declared sizes may lie).
void extractArchive(const std::string& archivePath, const std::string& folder) {
    const uint64_t maxBytes = archiveMaxUnpackedBytes.load();
    const size_t maxEntries = archiveMaxEntries.load();
    const std::string tooLarge = "The skin archive " + archivePath + " unpacks to more than " + megabytes(maxBytes) +
                                 ": it was not loaded.";
    auto refused = [&archivePath](const std::string& name, const char* why) {
        return ArchiveRefused("The skin archive " + archivePath + " was not loaded: its entry \"" + name + "\" " + why +
                              ".");
    };
    Poco::FileInputStream in(archivePath);
    Poco::Zip::ZipArchive archive(in);
    for (auto it = archive.fileInfoBegin(); it != archive.fileInfoEnd(); ++it) {
        if (isLinkEntry(it->second))
            throw refused(it->first, "is a link");
    }
    size_t entries = 0;
    uint64_t declared = 0;
    for (auto it = archive.headerBegin(); it != archive.headerEnd(); ++it) {
        if (++entries > maxEntries)
            throw ArchiveTooLarge("The skin archive " + archivePath + " holds more than " +
                                  std::to_string(maxEntries) + " entries: it was not loaded.");
        const uint64_t size = it->second.getUncompressedSize();
        if (size > maxBytes - std::min(declared, maxBytes))
            throw ArchiveTooLarge(tooLarge);
        declared += size;
    }
    uint64_t written = 0;
    for (auto it = archive.headerBegin(); it != archive.headerEnd(); ++it) {
        const Poco::Zip::ZipLocalFileHeader& entry = it->second;
        std::string name = entry.getFileName();
        if (!isPlainRelativePath(name))
            throw refused(name, "leaves its folder");
        if (entry.isEncrypted())
            throw refused(name, "is encrypted");
        Poco::Path target(folder);
        target.append(Poco::Path(name, Poco::Path::PATH_UNIX));
        if (entry.isDirectory()) {
            Poco::File(target).createDirectories();
            continue;
        }
        Poco::File(target.parent()).createDirectories();
        Poco::Zip::ZipInputStream data(in, entry, true);
        // A new file, made here: never one that is there already (an entry
        // named twice), nor through a link.
        const int fd = ::open(target.toString().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            throw refused(name, errno == EEXIST ? "is named twice" : "cannot be written");
        bool ok = true;
        char piece[65536];
        while (ok && data) {
            data.read(piece, sizeof piece);
            const std::streamsize got = data.gcount();
            if (got <= 0)
                break;
            written += uint64_t(got);
            if (written > maxBytes) {
                ::close(fd);
                throw ArchiveTooLarge(tooLarge);
            }
            for (std::streamsize done = 0; ok && done < got;) {
                const ssize_t n = ::write(fd, piece + done, size_t(got - done));
                if (n < 0 && errno == EINTR)
                    continue;
                ok = n > 0;
                done += ok ? n : 0;
            }
        }
        ok = ::close(fd) == 0 && ok;
        if (!ok || data.bad())
            throw Poco::DataFormatException("cannot extract archive entry", name);
    }
}

// The text of a skin file. Only a regular file is read: it is opened without
// waiting, so a pipe or a device in its place is refused instead of
// blocking the editor. Throws Poco::FileException naming the file.
std::string readRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw Poco::OpenFileException("cannot open", path);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Poco::OpenFileException("not a regular file", path);
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            ::close(fd);
            throw Poco::ReadFileException(path);
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ${name} references expanded as the layered configuration expands them (a
// reference to a missing key stays as written, with its closing brace),
// within the store's bounds: the result's length, the nesting of references
// and the characters scanned, counted in `work` against `workLimit`.
class BoundedExpansion {
public:
    using Lookup = std::function<bool(const std::string&, std::string&)>;
    BoundedExpansion(Lookup lookup, long long& work, long long workLimit)
        : lookup(std::move(lookup)), work(work), workLimit(workLimit) {}

    // Throws Poco::CircularReferenceException naming the key; costly() then
    // tells a value too long or too slow to expand from a cycle.
    std::string operator()(const std::string& key, const std::string& value) {
        std::string out;
        expand(key, value, 1, out);
        return out;
    }

private:
    void expand(const std::string& key, const std::string& value, int depth, std::string& out) {
        if (depth > GuiProperties::kMaxReferenceDepth)
            throw Poco::CircularReferenceException(
                "references nest deeper than " + std::to_string(GuiProperties::kMaxReferenceDepth) + " levels in",
                key);
        work += static_cast<long long>(value.size()) + 1;
        if (work > workLimit)
            tooCostly("references take too long to expand in", key);
        std::size_t i = 0;
        while (i < value.size()) {
            if (value[i] == '$' && i + 1 < value.size() && value[i + 1] == '{') {
                std::size_t close = value.find('}', i + 2);
                const std::string name =
                    value.substr(i + 2, close == std::string::npos ? std::string::npos : close - i - 2);
                i = close == std::string::npos ? value.size() : close + 1;
                std::string raw;
                if (lookup(name, raw))
                    expand(key, raw, depth + 1, out);
                else
                    out += "${" + name + "}";
            } else {
                out += value[i++];
            }
            if (out.size() > GuiProperties::kMaxExpandedLength)
                tooCostly("the value expands beyond " + std::to_string(GuiProperties::kMaxExpandedLength) +
                              " characters in",
                          key);
        }
    }
    [[noreturn]] void tooCostly(const std::string& what, const std::string& key) {
        costlyFound = true;
        throw Poco::CircularReferenceException(what, key);
    }

public:
    bool costly() const { return costlyFound; }

private:
    Lookup lookup;
    long long& work;
    long long workLimit;
    bool costlyFound = false;
};

// Collects what a property layer copies into it (a walk of the layer's keys
// by their parts would cost time in the number of parts of each key).
class EntryCollector : public Poco::Util::AbstractConfiguration {
public:
    std::vector<std::pair<std::string, std::string>> entries;

protected:
    bool getRaw(const std::string&, std::string&) const override { return false; }
    void setRaw(const std::string& key, const std::string& value) override { entries.emplace_back(key, value); }
    void enumerate(const std::string&, Keys&) const override {}
};

}  // namespace

const char* const GuiProperties::kAlertTitle = "Vykor Engine";

// ---- Fonts --------------------------------------------------------------------------------

VSTGUI::IPlatformFont* CFontDescEx::getPlatformFont() {
    if (!platformFont) {
        std::string family = getName();
        if (!family.empty() && family[0] == '@')
            family.erase(0, 1);
        platformFont = VSTGUI::IPlatformFont::create(family, getSize(), getStyle());
    }
    return platformFont;
}

// ---- Paths ----------------------------------------------------------------------------------

std::string& GuiProperties::homePath() {
    static std::string path;
    return path;
}

std::string& GuiProperties::assetsPath() {
    static std::string path;
    return path;
}

void GuiProperties::setHomePath(const std::string& path) {
    homePath() = withSlash(path);
    assetsPath() = path.empty() ? std::string() : withSlash(homePath() + "../UiAssets/");
}

void GuiProperties::setAssetsPath(const std::string& path) { assetsPath() = withSlash(path); }

// ---- Construction -------------------------------------------------------------------------

GuiProperties::GuiProperties() {
    const std::string home = homePath();
    if (home.empty())
        return;
    skinFolders.push_back(home);
    const std::string colors = home + "colors.properties";
    try {
        if (isRegularFile(colors)) {
            const std::string whole = readRegularFile(colors);
            std::istringstream text(whole);
            colorTable = new Poco::Util::PropertyFileConfiguration(text);
            colorTableSource = sourceOf(colorTable.get(), colors, whole);
        }
    } catch (const Poco::Exception&) {
        colorTable = nullptr;  // an unreadable table: colour names read as magenta
    }
    loadCustomFonts(Poco::Path(home));
    // A skin folder that cannot be read leaves the store without its layers
    // rather than without a store.
    try {
        mergeProperties(home, false, nullptr);
    } catch (const Poco::Exception& e) {
        reportRefusedFile(home, e.displayText());
    }
}

GuiProperties::~GuiProperties() {
    // Only the references this store holds or handed out are dropped: a view
    // that remembered a bitmap or font itself keeps it.
    for (auto& entry : bitmaps) {
        if (!entry.second.bitmap)
            continue;
        const int n = std::min<int>(entry.second.references, entry.second.bitmap->getNbReference());
        for (int i = 0; i < n; ++i)
            entry.second.bitmap->forget();
    }
    bitmaps.clear();
    for (auto& entry : fonts) {
        const int n = std::min<int>(entry.second.references, entry.second.font->getNbReference());
        for (int i = 0; i < n; ++i)
            entry.second.font->forget();
    }
    fonts.clear();
    colorTable = nullptr;
}

// ---- Feeding --------------------------------------------------------------------------------

Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> GuiProperties::makeLayer(const Poco::Path& file,
                                                                              bool fixupBitmaps,
                                                                              PropertiesMergeChecker* checker) const {
    if (file.getExtension() != "properties")
        return nullptr;
    if (checker && !checker->canMergePropertyFile(file.getBaseName()))
        return nullptr;
    if (fixupBitmaps)
        return new BitmapFixupProperties(file.toString());
    std::istringstream text(readRegularFile(file.toString()));
    return new Poco::Util::PropertyFileConfiguration(text);
}

std::vector<std::pair<std::string, std::string>> GuiProperties::entriesOf(const Poco::Util::MapConfiguration& layer) {
    Poco::AutoPtr<EntryCollector> collector(new EntryCollector);
    // Copying reads the layer only.
    const_cast<Poco::Util::MapConfiguration&>(layer).copyTo(*collector);
    return collector->entries;
}

std::string GuiProperties::refusalOf(const Poco::Util::MapConfiguration& layer) const {
    // Each value the layer adds is read as it would be with the layer added
    // last: a key an earlier layer holds is read from there.
    long long work = 0;
    BoundedExpansion expand(
        [this, &layer](const std::string& name, std::string& value) {
            if (getRaw(name, value))
                return true;
            if (!layer.hasOption(name))
                return false;
            value = layer.getRawString(name);
            return true;
        },
        work, kMaxFileExpansionWork);
    // A reference cycle is no reason to refuse a file (reading that key
    // fails, as it always did); a value too long or too slow to expand is.
    for (const auto& entry : entriesOf(layer)) {
        std::string ignored;
        if (getRaw(entry.first, ignored))
            continue;
        const long long before = work;
        try {
            expand(entry.first, entry.second);
        } catch (const Poco::CircularReferenceException& e) {
            if (expand.costly())
                return e.displayText();
        }
        if (work - before > kMaxExpansionWork)
            return "references take too long to expand in " + entry.first;
    }
    return std::string();
}

void GuiProperties::reportRefusedFile(const std::string& file, const std::string& why) const {
    if (!refusedFiles.insert(file).second)
        return;
    const std::string message = "The skin file " + file + " was not loaded: " + why;
    CrossPlatformLogMessage(message.c_str());
    CrossPlatformAlert(kAlertTitle, message);
}

GuiProperties::LayerSource GuiProperties::sourceOf(const Poco::Util::AbstractConfiguration* layer,
                                                   const std::string& file, const std::string& text) {
    LayerSource source;
    source.layer = layer;
    source.file = file;
    std::istringstream in(text);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        const size_t first = line.find_first_not_of(" \t\r\f");
        if (first == std::string::npos || line[first] == '#' || line[first] == '!')
            continue;
        const size_t end = line.find_first_of("=: \t\r\f", first);
        source.lines[line.substr(first, end == std::string::npos ? std::string::npos : end - first)] = n;
    }
    return source;
}

void GuiProperties::noteLayerSource(const Poco::Util::AbstractConfiguration* layer, const std::string& file,
                                    const std::string& text) {
    layerSources.push_back(sourceOf(layer, file, text));
}

std::string GuiProperties::whereIsKey(const std::string& key) const {
    // The first layer holding the key gives its value, as in the lookups.
    for (const LayerSource& source : layerSources) {
        if (!source.layer || !source.layer->hasOption(key))
            continue;
        const auto line = source.lines.find(key);
        return line == source.lines.end() ? source.file : source.file + " line " + std::to_string(line->second);
    }
    return std::string();
}

void GuiProperties::noteFileLayer(const Poco::Util::AbstractConfiguration* layer, const std::string& path) {
    try {
        noteLayerSource(layer, path, readRegularFile(path));
    } catch (const Poco::Exception&) {
        noteLayerSource(layer, path, std::string());  // the file, without its lines
    }
}

void GuiProperties::appendLayer(const Poco::AutoPtr<Poco::Util::PropertyFileConfiguration>& layer,
                                const std::string& folder) {
    add(Poco::Util::AbstractConfiguration::Ptr(layer));
    const std::string dir = withSlash(folder);
    if (!dir.empty() && std::find(skinFolders.begin(), skinFolders.end(), dir) == skinFolders.end())
        skinFolders.push_back(dir);
}

void GuiProperties::mergeProperties(const std::string& path, bool fixupBitmaps, PropertiesMergeChecker* checker) {
    if (path.empty())
        return;
    Poco::Path parsed(path);
    Poco::File entry(path);
    bool isFolder = parsed.getFileName().empty();
    try {
        // A folder named without its trailing "/" is still a folder.
        if (!isFolder && entry.exists() && entry.isDirectory()) {
            isFolder = true;
            parsed.makeDirectory();
        }
    } catch (const Poco::Exception&) {
        // Taken for a file: reading it below skips it.
        logCaughtFailure("Looking at a skin path");
    }
    if (!isFolder) {
        Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> layer;
        try {
            layer = makeLayer(parsed, fixupBitmaps, checker);
        } catch (const Poco::Exception&) {
            return;  // one unreadable file merged alone is skipped
        }
        if (!layer)
            return;
        const std::string refusal = refusalOf(*layer);
        if (!refusal.empty()) {
            reportRefusedFile(parsed.toString(), refusal);
        } else {
            appendLayer(layer, parsed.parent().toString());
            noteFileLayer(layer.get(), parsed.toString());
        }
        return;
    }
    try {
        if (!entry.exists() || !entry.isDirectory())
            return;
    } catch (const Poco::Exception&) {
        return;
    }
    std::vector<std::string> names;
    entry.list(names);
    // Sorted, so that the order of the layers does not depend on the file
    // system.
    std::sort(names.begin(), names.end());
    std::vector<std::pair<Poco::AutoPtr<Poco::Util::PropertyFileConfiguration>, std::string>> layers;
    for (const std::string& name : names) {
        Poco::Path file(parsed, name);
        try {
            if (Poco::File(file).isDirectory())
                continue;
        } catch (const Poco::Exception&) {
            // a dangling link: reading it below reports it
        }
        // Pipes, devices and sockets are no skin files (reading one could
        // block the editor for good).
        struct stat st {};
        if (::stat(file.toString().c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            if (file.getExtension() == "properties")
                reportRefusedFile(file.toString(), "it is not a regular file");
            continue;
        }
        Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> layer;
        try {
            layer = makeLayer(file, fixupBitmaps, checker);
        } catch (const Poco::Exception& e) {
            throw Poco::FileException("cannot read the skin property file " + file.toString(), e.displayText());
        }
        if (layer)
            layers.push_back({layer, file.toString()});
    }
    // All files were read: only now does the store change.
    for (const auto& layer : layers) {
        const std::string refusal = refusalOf(*layer.first);
        if (!refusal.empty()) {
            reportRefusedFile(layer.second, refusal);
        } else {
            appendLayer(layer.first, parsed.toString());
            noteFileLayer(layer.first.get(), layer.second);
        }
    }
}

void GuiProperties::addConstants(const std::string& text) {
    std::istringstream in(text);
    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> layer(new Poco::Util::PropertyFileConfiguration(in));
    add(Poco::Util::AbstractConfiguration::Ptr(layer.duplicate()));
}

GuiProperties::BitmapFixupProperties::BitmapFixupProperties(const std::string& path) {
    std::istringstream text(readRegularFile(path));
    load(text);
    Poco::Path dir(path);
    dir.makeAbsolute();
    const std::string folder = dir.parent().toString();
    std::vector<std::pair<std::string, std::string>> changes;
    for (auto it = begin(); it != end(); ++it) {
        if (Poco::Path(it->second).getExtension() == "png")
            changes.emplace_back(it->first, folder + it->second);
    }
    for (const auto& change : changes)
        setRaw(change.first, change.second);
}

Poco::Path GuiProperties::extractZipToPath(const std::string& path) {
    if (path.empty())
        return Poco::Path();
    Poco::File file(path);
    try {
        if (!file.exists())
            return Poco::Path();
        if (file.isDirectory()) {
            Poco::Path folder(path);
            folder.makeDirectory();
            return folder;
        }
    } catch (const Poco::Exception&) {
        return Poco::Path();
    }
    if (Poco::Path(path).getExtension() != "zip")
        return Poco::Path(path);
    // One extraction per process: every editor that opens, in every
    // instance, shares it.
    const std::string key = ExtractedArchives::keyOf(path);
    if (!key.empty()) {
        const std::string known = ExtractedArchives::instance().find(key);
        if (!known.empty()) {
            Poco::Path result(known);
            result.makeDirectory();
            return result;
        }
    }
    // A folder of its own, made now under a name nobody can foresee: one that
    // someone made beforehand (with a link in it) is never unpacked into.
    const std::string folder = CrossPlatformMakeTempFolder("vykor-skin-");
    if (folder.empty()) {
        CrossPlatformAlert(kArchiveAlertTitle,
                           "The skin archive " + path + " was not loaded: no folder could be made to unpack it.");
        return Poco::Path();
    }
    // Removed when the last instance goes; this is for a host that exits
    // without closing its instances.
    Poco::TemporaryFile::registerForDeletion(folder);
    try {
        extractArchive(path, folder);
    } catch (const std::exception& e) {
        try {
            Poco::File(folder).remove(true);
        } catch (const Poco::Exception&) {
            logCaughtFailure("Removing a half-unpacked skin archive");
        }
        std::string why = e.what();
        if (const auto* poco = dynamic_cast<const Poco::Exception*>(&e))
            why = "The skin archive " + path + " was not loaded: " + poco->displayText() + ".";
        CrossPlatformAlert(kArchiveAlertTitle, why);
        return Poco::Path();
    }
    if (!key.empty())
        ExtractedArchives::instance().add(key, folder);
    Poco::Path result(folder);
    result.makeDirectory();
    return result;
}

// ---- ExtractedArchives --------------------------------------------------------------------

ExtractedArchives::ExtractedArchives() = default;

ExtractedArchives::~ExtractedArchives() {
    for (const auto& entry : folders) {
        try {
            Poco::File folder(entry.second);
            if (folder.exists())
                folder.remove(true);
        } catch (const Poco::Exception&) {
            logCaughtFailure("Removing an unpacked skin archive");
        }
    }
}

std::string ExtractedArchives::keyOf(const std::string& archive) {
    struct stat info {};
    char real[PATH_MAX];
    if (!::realpath(archive.c_str(), real) || ::stat(real, &info) != 0 || !S_ISREG(info.st_mode))
        return std::string();
    return std::string(real) + "|" + std::to_string(info.st_size) + "|" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec);
}

std::string ExtractedArchives::find(const std::string& key) const {
    const auto found = folders.find(key);
    if (found == folders.end())
        return std::string();
    // A folder someone removed is extracted again.
    struct stat info {};
    return ::stat(found->second.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? found->second : std::string();
}

void ExtractedArchives::add(const std::string& key, const std::string& folder) {
    // A folder extracted earlier for the key (one removed since) is already
    // gone; the folders of other keys (an archive that changed since) stay:
    // the skin store may still read bitmaps from them.
    folders[key] = folder;
}

std::vector<std::string> ExtractedArchives::allFolders() const {
    std::vector<std::string> all;
    for (const auto& entry : folders)
        all.push_back(entry.second);
    return all;
}

void GuiProperties::setArchiveLimits(const ArchiveLimits& limits) {
    archiveMaxUnpackedBytes.store(limits.maxUnpackedBytes);
    archiveMaxEntries.store(limits.maxEntries);
}

GuiProperties::ArchiveLimits GuiProperties::getArchiveLimits() {
    return ArchiveLimits{archiveMaxUnpackedBytes.load(), archiveMaxEntries.load()};
}

void GuiProperties::loadCustomFonts(const Poco::Path& folder) {
    Poco::Path fontsPath(folder);
    fontsPath.makeDirectory();
    fontsPath.pushDirectory("fonts");
    try {
        Poco::File fonts(fontsPath);
        if (!fonts.exists() || !fonts.isDirectory())
            return;
        std::vector<std::string> names;
        fonts.list(names);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            Poco::Path file(fontsPath, name);
            if (file.getExtension() == "ttf")
                VSTGUI::IPlatformFont::registerFontFile(file.toString());
        }
    } catch (const Poco::Exception&) {
        // a folder that cannot be walked registers what it gave so far
        logCaughtFailure("Registering the skin's fonts");
    }
}

void GuiProperties::loadAsset(const std::string& name) {
    if (loadedAssetNames.count(name))
        return;
    if (!isPlainRelativePath(name))
        throw Poco::InvalidArgumentException("an asset name must stay inside the assets folder", name);
    if (assetsPath().empty())
        return;
    Poco::Path found = extractZipToPath(assetsPath() + name);
    if (found.toString().empty())
        found = extractZipToPath(assetsPath() + name + ".zip");
    if (found.toString().empty())
        return;
    mergeProperties(found.toString(), true, nullptr);
    loadedAssetNames[name] = 0;
}

void GuiProperties::registerFontFromMemory(const std::string& name, const std::string& bytes) {
    (void)name;
    try {
        int fd = -1;
        const std::string file = CrossPlatformMakeTempFile("vykor-font-", fd);
        if (file.empty())
            return;
        Poco::TemporaryFile::registerForDeletion(file);
        bool ok = true;
        for (size_t done = 0; ok && done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            done += ok ? size_t(n) : 0;
        }
        ok = ::close(fd) == 0 && ok;
        if (ok)
            VSTGUI::IPlatformFont::registerFontFile(file);
    } catch (const Poco::Exception&) {
        logCaughtFailure("Registering a skin font");
    }
}

VSTGUI::CBitmap* GuiProperties::registerBitmapFromMemory(const std::string& name, const void* data, unsigned size) {
    const std::string key = Poco::toLower(name);
    if (key == "none")
        return nullptr;
    auto it = bitmaps.find(key);
    if (it != bitmaps.end() && it->second.bitmap)
        return it->second.bitmap;
    VSTGUI::CBitmap* bitmap = nullptr;
    if (data && size) {
        std::string refusal;
        if (VSTGUI::IPlatformBitmap* pixels = VSTGUI::IPlatformBitmap::createFromMemory(data, size, &refusal))
            bitmap = new CBitmapEx(pixels);
        if (!refusal.empty())
            reportRefusedFile(name, refusal);
    }
    if (!bitmap) {
        bitmaps.erase(key);
        return nullptr;
    }
    bitmap->remember();
    bitmaps[key] = CachedBitmap{bitmap, 2};
    return bitmap;
}

// ---- Reading -----------------------------------------------------------------------------

std::string GuiProperties::readText(const std::string& key, const std::string& def) const {
    std::string raw;
    if (!getRaw(key, raw))
        return def;
    long long work = 0;
    BoundedExpansion expand([this](const std::string& name, std::string& value) { return getRaw(name, value); },
                            work, kMaxExpansionWork);
    return expand(key, raw);
}

bool GuiProperties::isInsideSkinFolders(const std::string& file) const {
    std::vector<std::string> roots = skinFolders;
    if (!homePath().empty())
        roots.push_back(homePath());
    if (!assetsPath().empty())
        roots.push_back(assetsPath());
    for (const std::string& root : roots) {
        // Below the folder: the folder itself is no skin file.
        if (resolvesInsideFolder(file, root) && !resolvesInsideFolder(root, file))
            return true;
    }
    return false;
}

VSTGUI::CBitmap* GuiProperties::loadBitmap(const std::string& value) const {
    std::string key = Poco::toLower(value);
    if (key == "none")
        key.clear();
    if (key.empty())
        return nullptr;
    // Absolute paths keep their case: on this system two spellings are two
    // files. Other values are names, matched in any case.
    const bool absolute = value[0] == '/';
    if (absolute)
        key = value;
    auto it = bitmaps.find(key);
    if (it != bitmaps.end() && it->second.bitmap)
        return it->second.bitmap;
    std::string file;
    if (absolute)
        file = value;
    else if (!homePath().empty())
        file = homePath() + value;
    if (file.empty() || !isInsideSkinFolders(file) || refusedFiles.count(file))
        return nullptr;
    VSTGUI::CBitmap* bitmap = nullptr;
    std::string refusal;
    if (VSTGUI::IPlatformBitmap* pixels = VSTGUI::IPlatformBitmap::createFromPath(file, &refusal))
        bitmap = new CBitmapEx(pixels);
    if (!refusal.empty())
        reportRefusedFile(file, refusal);
    if (!bitmap)
        return nullptr;  // nothing remembered: the next read tries again
    bitmap->remember();
    bitmaps[key] = CachedBitmap{bitmap, 2};
    return bitmap;
}

VSTGUI::CBitmap* GuiProperties::parseBitmap(const std::string& key, const std::string& value) const {
    (void)key;
    return loadBitmap(value);
}

VSTGUI::CColor GuiProperties::hexCodeToCColor(const std::string& text) {
    if (text.size() < 2 || text[0] != '#')
        throw Poco::SyntaxException("not a colour code", text);
    const char* digits = text.c_str() + 1;
    while (*digits == ' ' || *digits == '\t')
        ++digits;
    char* end = nullptr;
    const unsigned long long read = std::strtoull(digits, &end, 16);
    if (end == digits)
        throw Poco::SyntaxException("not a colour code", text);
    // A code that goes on with other characters ("#5A2Z5C"), or has more
    // digits than a colour holds, is a typing error: reading its first
    // digits would show some unrelated colour.
    const char* rest = end;
    while (*rest == ' ' || *rest == '\t' || *rest == '\r')
        ++rest;
    if (*rest != '\0' || end - digits > 8 || *digits == '-' || *digits == '+')
        throw Poco::SyntaxException("not a colour code", text);
    const uint32_t v = static_cast<uint32_t>(read);
    if (text.size() - 1 > 6)
        return VSTGUI::CColor(uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
    return VSTGUI::CColor(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 255);
}

bool GuiProperties::readColor(const std::string& key, const std::string& value, VSTGUI::CColor& color,
                              std::string& why) const {
    const std::string where = key.empty() ? std::string() : whereIsKey(key);
    const std::string said = (where.empty() ? std::string() : where + ": ") + key + " = " + value;
    if (startsWith(value, "#")) {
        try {
            color = hexCodeToCColor(value);
            return true;
        } catch (const Poco::Exception&) {
            why = said + " is not a colour code";
            return false;
        }
    }
    const std::string name = Poco::toUpper(value);
    if (name == "NONE") {
        color = VSTGUI::kTransparentCColor;
        return true;
    }
    if (!colorTable) {
        why = said + " names a colour, but the skin has no colour table colors.properties";
        return false;
    }
    const Poco::Util::PropertyFileConfiguration& table = *colorTable;
    if (!table.hasOption(name)) {
        why = said + " names no colour of " + colorTableSource.file;
        return false;
    }
    std::string code;
    try {
        long long work = 0;
        BoundedExpansion expand(
            [&table](const std::string& entry, std::string& text) {
                if (!table.hasOption(entry))
                    return false;
                text = table.getRawString(entry);
                return true;
            },
            work, kMaxExpansionWork);
        code = expand(name, table.getRawString(name));
        color = hexCodeToCColor(code);
        return true;
    } catch (const Poco::Exception&) {
        const auto line = colorTableSource.lines.find(name);
        why = colorTableSource.file +
              (line == colorTableSource.lines.end() ? std::string() : " line " + std::to_string(line->second)) +
              ": " + name + " = " + table.getRawString(name, "") + " is not a colour code";
        return false;
    }
}

VSTGUI::CColor GuiProperties::parseColor(const std::string& value) const {
    VSTGUI::CColor color;
    std::string why;
    try {
        if (readColor(std::string(), value, color, why))
            return color;
    } catch (const Poco::Exception&) {
        logCaughtFailure("Reading a skin colour");  // shown magenta
    }
    return VSTGUI::kMagentaCColor;
}

VSTGUI::CColor GuiProperties::parseColor(const std::string& key, const std::string& value) const {
    (void)key;
    return parseColor(value);
}

VSTGUI::CFontDesc* GuiProperties::parseFont(const std::string& key, const std::string& value) const {
    auto cached = fonts.find(value);
    if (cached != fonts.end()) {
        cached->second.font->remember();
        ++cached->second.references;
        return cached->second.font;
    }
    if (value.empty())
        throw Poco::SyntaxException("empty font value of " + key, key);
    // The first character always belongs to the name, so a leading "-" does
    // not split.
    std::vector<std::string> words(1, value.substr(0, 1));
    for (std::size_t i = 1; i < value.size(); ++i) {
        if (value[i] == '-')
            words.emplace_back();
        else
            words.back() += value[i];
    }
    int size = 12;
    int32_t style = 0;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        int n = 0;
        if (std::sscanf(word.c_str(), "%d", &n) == 1)
            size = n;
        else if (word == "bold")
            style += VSTGUI::kBoldFace;
        else if (word == "italic")
            style += VSTGUI::kItalicFace;
        else if (word == "underline")
            style += VSTGUI::kUnderlineFace;
        else if (word == "strikeout")
            style += VSTGUI::kStrikethroughFace;
        else
            throw Poco::SyntaxException("unknown word in the font \"" + value + "\" of " + key, word);
    }
    auto* font = new CFontDescEx(words[0], size, style);
    if (!font->getPlatformFont()) {
        font->forget();
        throw Poco::SyntaxException("no font \"" + words[0] + "\" for " + key, key);
    }
    font->remember();
    fonts[value] = CachedFont{font, 2};
    return font;
}

VSTGUI::CHoriTxtAlign GuiProperties::parseAlignment(const std::string& key, const std::string& value) const {
    if (value == "left")
        return VSTGUI::kLeftText;
    if (value == "center")
        return VSTGUI::kCenterText;
    if (value == "right")
        return VSTGUI::kRightText;
    throw Poco::SyntaxException("alignment \"" + value + "\" of " + key + " is not left, center or right", key);
}

int GuiProperties::parseInt(const std::string& key, const std::string& value) {
    if (startsWith(value, "0x")) {
        const char* digits = value.c_str() + 2;
        while (*digits == ' ' || *digits == '\t')
            ++digits;
        char* end = nullptr;
        const unsigned long read = std::strtoul(digits, &end, 16);
        if (end != digits && *digits != '-' && *digits != '+')
            return static_cast<int>(static_cast<unsigned>(read));
    }
    const char* text = value.c_str();
    char* end = nullptr;
    const long read = std::strtol(text, &end, 10);
    if (end == text)
        throw Poco::SyntaxException("\"" + value + "\" of " + key + " is no integer", key);
    return static_cast<int>(std::clamp<long>(read, INT32_MIN, INT32_MAX));
}

float GuiProperties::parseFloat(const std::string& key, const std::string& value) {
    const char* text = value.c_str();
    char* end = nullptr;
    const float read = std::strtof(text, &end);
    if (end == text)
        throw Poco::SyntaxException("\"" + value + "\" of " + key + " is no number", key);
    return read;
}

bool GuiProperties::parsePoint(const std::string& text, VSTGUI::CPoint& out) {
    long x = 0;
    long y = 0;
    if (std::sscanf(text.c_str(), "%ldx%ld", &x, &y) == 2 || std::sscanf(text.c_str(), "(%ld, %ld)", &x, &y) == 2 ||
        std::sscanf(text.c_str(), "%ld*%ld", &x, &y) == 2) {
        // Sizes, positions and grids far beyond any screen are refused.
        if (std::labs(x) > kMaxCoordinate || std::labs(y) > kMaxCoordinate)
            return false;
        out = VSTGUI::CPoint(x, y);
        return true;
    }
    return false;
}

VSTGUI::CPoint GuiProperties::parsePoint(const std::string& key, const std::string& value) {
    VSTGUI::CPoint point;
    if (!parsePoint(value, point))
        throw Poco::SyntaxException("\"" + value + "\" of " + key + " is no point (WxH, (x, y) or x*y, each within " +
                                        std::to_string(kMaxCoordinate) + ")",
                                    key);
    return point;
}

VSTGUI::CRect GuiProperties::parseRect(const std::string& key, const VSTGUI::CRect& def) {
    const GuiProperties& store = instance();
    const VSTGUI::CPoint corner = store.get<VSTGUI::CPoint>(key + ".position", def.getTopLeft());
    const VSTGUI::CPoint size = store.get<VSTGUI::CPoint>(key + ".size", def.getSize());
    return VSTGUI::CRect(corner, size);
}

template <>
int GuiProperties::get<int>(const std::string& key, const int& def) const {
    const std::string text = readText(key, "");
    return text.empty() ? def : parseInt(key, text);
}

template <>
float GuiProperties::get<float>(const std::string& key, const float& def) const {
    const std::string text = readText(key, "");
    return text.empty() ? def : parseFloat(key, text);
}

template <>
bool GuiProperties::get<bool>(const std::string& key, const bool& def) const {
    std::string raw;
    if (!getRaw(key, raw))
        return def;
    return parseBool(readText(key, raw));
}

template <>
std::string GuiProperties::get<std::string>(const std::string& key, const std::string& def) const {
    return readText(key, def);
}

template <>
VSTGUI::CColor GuiProperties::get<VSTGUI::CColor>(const std::string& key, const VSTGUI::CColor& def) const {
    const std::string text = readText(key, "");
    if (text.empty())
        return def;
    VSTGUI::CColor color;
    std::string why;
    try {
        if (readColor(key, text, color, why))
            return color;
    } catch (const Poco::Exception&) {
        logCaughtFailure("Reading a skin colour");
    }
    // A colour that does not read is told once, and the part draws as if the
    // key were not written: with the colour it has without it, not with a
    // colour that no skin chose.
    if (!why.empty() && reportedColours.insert(why).second)
        CrossPlatformAlert(kAlertTitle, "This skin colour cannot be read: " + why + "; the part keeps its default colour");
    return def;
}

template <>
VSTGUI::CPoint GuiProperties::get<VSTGUI::CPoint>(const std::string& key, const VSTGUI::CPoint& def) const {
    const std::string text = readText(key, "");
    return text.empty() ? def : parsePoint(key, text);
}

template <>
VSTGUI::CRect GuiProperties::get<VSTGUI::CRect>(const std::string& key, const VSTGUI::CRect& def) const {
    const VSTGUI::CPoint corner = get<VSTGUI::CPoint>(key + ".position", def.getTopLeft());
    const VSTGUI::CPoint size = get<VSTGUI::CPoint>(key + ".size", def.getSize());
    return VSTGUI::CRect(corner, size);
}

template <>
VSTGUI::CHoriTxtAlign GuiProperties::get<VSTGUI::CHoriTxtAlign>(const std::string& key,
                                                                const VSTGUI::CHoriTxtAlign& def) const {
    const std::string text = readText(key, "");
    return text.empty() ? def : parseAlignment(key, text);
}

template <>
VSTGUI::CFontDesc* GuiProperties::get<VSTGUI::CFontDesc*>(const std::string& key,
                                                         VSTGUI::CFontDesc* const& def) const {
    const std::string text = readText(key, "");
    return text.empty() ? def : parseFont(key, text);
}

template <>
VSTGUI::CBitmap* GuiProperties::get<VSTGUI::CBitmap*>(const std::string& key, VSTGUI::CBitmap* const& def) const {
    const std::string text = readText(key, "");
    return text.empty() ? def : loadBitmap(text);
}

template <>
bool GuiProperties::get<bool>(const std::string& key) const {
    std::string raw;
    if (!getRaw(key, raw))
        throw Poco::NotFoundException(key);
    return parseBool(readText(key, raw));
}

template <>
std::string GuiProperties::get<std::string>(const std::string& key) const {
    std::string raw;
    if (!getRaw(key, raw))
        throw Poco::NotFoundException(key);
    return readText(key, raw);
}

template <>
VSTGUI::CRect GuiProperties::get<VSTGUI::CRect>(const std::string& key) const {
    return get<VSTGUI::CRect>(key, getDefaultValue<VSTGUI::CRect>());
}

template <>
std::string GuiProperties::getDefaultValue<std::string>() {
    return std::string();
}
template <>
int GuiProperties::getDefaultValue<int>() {
    return 0;
}
template <>
VSTGUI::CColor GuiProperties::getDefaultValue<VSTGUI::CColor>() {
    return VSTGUI::kMagentaCColor;
}
template <>
VSTGUI::CHoriTxtAlign GuiProperties::getDefaultValue<VSTGUI::CHoriTxtAlign>() {
    return VSTGUI::kLeftText;
}
template <>
VSTGUI::CFontDesc* GuiProperties::getDefaultValue<VSTGUI::CFontDesc*>() {
    return instance().parseFont("default", "arial-12");
}
template <>
VSTGUI::CBitmap* GuiProperties::getDefaultValue<VSTGUI::CBitmap*>() {
    return nullptr;
}
template <>
VSTGUI::CPoint GuiProperties::getDefaultValue<VSTGUI::CPoint>() {
    return VSTGUI::CPoint(0, 0);
}
template <>
VSTGUI::CRect GuiProperties::getDefaultValue<VSTGUI::CRect>() {
    return VSTGUI::CRect(0, 0, 1, 1);
}

}  // namespace Corvane
