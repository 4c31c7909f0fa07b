#include "src/products/vykEngine/VykProject.h"

#include "patterns/Json.h"
#include "src/products/vykEngine/EngineContent.h"
#include "src/products/vykEngine/EngineVstDescriptions.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/ScriptApiSupport.h"
#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "src/products/vykEngine/filesystem/PhysicalFileSystem.h"
#include "src/vstkit/Configuration.h"
#include "src/vstkit/PluginDescription.h"
#include "xplatform/ConfinedPath.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/Tuple.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <map>
#include <utility>

namespace Vyk {

namespace {

const size_t kIdLength = 4;
const size_t kPrefixLength = kIdLength + 3;  // "<" id ">:"

// One plain folder name (or none): not "." or "..", no separator or NUL.
bool isFolderName(const std::string& name) {
    if (name == "." || name == "..") return false;
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Every file listed in `folder` of `fs`, in listing order.
std::vector<std::string> listAll(const FileSystem& fs, const std::string& folder, int maxDepth) {
    std::vector<std::string> entries;
    fs.enumerate([&](const std::string& entry) { entries.push_back(entry); }, folder, maxDepth);
    return entries;
}

}  // namespace

const char* const VykProject::kAlertTitle = "Vykor Engine";
const char* const VykProject::kBadUserFolderMessage =
    "The plug-in description's \"vendorName\" and \"name\" must each be a single folder name; "
    "user presets and files are not available";

VykProject::VykProject(PluginEvents* hub) : _hub(hub), _parameters(new Parameters()) {
    if (_hub) _hub->queryCurrentProject += Poco::delegate(this, &VykProject::onQueryCurrentProject);
}

VykProject::~VykProject() {
    deleteExpansions();
    if (_hub) _hub->queryCurrentProject -= Poco::delegate(this, &VykProject::onQueryCurrentProject);
}

void VykProject::deleteExpansions() {
    std::vector<VykExpansion*> old;
    {
        ContentGate::WriteScope write(_gate);
        old.swap(_expansions);
    }
    for (VykExpansion* expansion : old) delete expansion;
}

void VykProject::cleanupContent() { deleteExpansions(); }

// ---- Loading ----

void VykProject::loadProject() {
    deleteExpansions();
    const std::string installDirectory = getInstallDirectory();
    addExpansion(installDirectory + kMainContentName, std::string());
    reloadUserInstruments();

    Corvane::JsonPluginDescription* description = getPluginDescription();
    const std::string requiredId = description ? description->getPluginStringID() : std::string();
    // A plug-in without an id owns no further expansion (an empty required id
    // would accept any archive).
    //
    // An archive is opened from the folder it was listed in: the user folder
    // and, when the content is installed elsewhere (a system-wide install
    // the user cannot write to), the install directory too. An archive of
    // the same name in both is the user's copy. Names in ascending order.
    if (_userFileSystem && !requiredId.empty()) {
        std::map<std::string, std::string> archives;  // name -> folder
        const auto collect = [&](const FileSystem& fs, const std::string& folder) {
            for (const std::string& name : listAll(fs, "", 0)) {
                const size_t dot = name.rfind('.');
                if (dot == std::string::npos || name.compare(dot + 1, std::string::npos, "vykz") != 0) continue;
                if (name == kMainContentName) continue;
                archives.emplace(name, folder);
            }
        };
        const auto* user = dynamic_cast<const PhysicalFileSystem*>(_userFileSystem.get());
        const std::string userDirectory = user ? user->getRoot().toString() : installDirectory;
        collect(*_userFileSystem, userDirectory);
        if (userDirectory != installDirectory) collect(PhysicalFileSystem(installDirectory), installDirectory);
        for (const auto& archive : archives) addExpansion(archive.second + archive.first, requiredId);
    }
    reloadParams();

    _controlRate = description ? description->getControlRate() : 128;
    _invControlRate = _controlRate == 0 ? 1.0f : 1.0f / static_cast<float>(_controlRate);
}

VykExpansion* VykProject::addExpansion(const std::string& path, const std::string& requiredId) {
    std::unique_ptr<VykExpansion> expansion(new VykExpansion(this, path));
    if (!requiredId.empty()) {
        if (!expansion->getFileSystem() || expansion->getDescription().vstid != requiredId) return nullptr;
    }
    ContentGate::WriteScope write(_gate);
    _expansions.push_back(expansion.get());
    return expansion.release();
}

void VykProject::reloadParams() {
    VykExpansion* main = getMainContent();
    if (!main || !main->getFileSystem()) return;
    const std::string text = main->getFileSystem()->loadToString("parameters.json");
    if (text.empty()) {
        CrossPlatformAlert(kAlertTitle, "Parameters definition not found");
        return;
    }
    _parameters->init(text);
}

void VykProject::reloadUserInstruments() {
    _userInstruments.clear();
    _userFileSystem.reset();
    VykExpansion* main = getMainContent();
    if (!main || !main->getFileSystem()) return;
    const std::string text = main->getFileSystem()->loadToString("pluginDescription.json");
    if (text.empty()) {
        CrossPlatformAlert(kAlertTitle, "Plugin description not found");
        return;
    }
    const Corvane::JsonPluginDescription description(text);
    // The user folder is <application support>/<vendorName>/<name>/: each
    // must be one folder name, or preset saving, the scripts' file-system
    // roots and file reads would follow it out of the content root.
    if (!isFolderName(description.getVendorName()) || !isFolderName(description.getName())) {
        CrossPlatformAlert(kAlertTitle, std::string(kBadUserFolderMessage) + "\n\"vendorName\": \"" +
                                            description.getVendorName() + "\"\n\"name\": \"" +
                                            description.getName() + "\"");
        return;
    }
    // The folder file system stands even when the folder does not exist yet.
    // It is the user's writable folder, also when the content itself was
    // found in a system folder.
    _userFileSystem.reset(new PhysicalFileSystem(description.getUserPath().toString()));
    _userInstruments = listAll(*_userFileSystem, "presets", -1);
}

void VykProject::reloadContents() {
    reloadUserInstruments();
    for (VykExpansion* expansion : _expansions) expansion->reloadExpansionContents();
    notifyContentChanged();
}

// ---- User presets ----

std::string VykProject::cleanPresetName(const std::string& name) {
    std::string clean;
    clean.reserve(name.size());
    for (char c : name) {
        if (c != '\0' && std::strchr("/\\:*?\"<>", c)) continue;
        clean.push_back(c);
    }
    return clean;
}

namespace {

// What the user folder's presets hold on disk: the ".vykp" files and the
// bytes of every regular file (links are not followed).
struct PresetsFolderUse {
    size_t presets = 0;
    uint64_t bytes = 0;
};

PresetsFolderUse presetsFolderUse(const std::string& folder) {
    namespace fs = std::filesystem;
    PresetsFolderUse use;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        std::error_code statError;
        if (!it->is_regular_file(statError) || it->is_symlink(statError)) continue;
        const uintmax_t size = it->file_size(statError);
        if (!statError) use.bytes += size;
        if (it->path().extension() == ".vykp") ++use.presets;
    }
    return use;
}

// The backups of a preset, oldest first: "NAME.vykp.bak", then
// "NAME.vykp.2.bak", "NAME.vykp.3.bak" and on. The generation after the
// newest one there (1 for the first backup).
int nextBackupGeneration(const std::string& folder, const std::string& presetFile) {
    namespace fs = std::filesystem;
    int newest = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name == presetFile + ".bak") {
            newest = std::max(newest, 1);
            continue;
        }
        const std::string prefix = presetFile + ".";
        if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - 4, 4, ".bak") != 0)
            continue;
        const std::string number = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        if (number.empty() || number.size() > 6 || number.find_first_not_of("0123456789") != std::string::npos)
            continue;
        newest = std::max(newest, std::stoi(number));
    }
    return newest + 1;
}

std::string backupName(const std::string& path, int generation) {
    return generation <= 1 ? path + ".bak" : path + "." + std::to_string(generation) + ".bak";
}

}  // namespace

std::string VykProject::saveUserInstrument(const std::string& name, const std::string& text, bool usersOwnSave) {
    const std::string clean = cleanPresetName(name);
    const std::string path = "presets/" + clean + ".vykp";
    std::string refused;
    // An empty state is never written over a user's file.
    if (text.find_first_not_of(" \t\r\n{}") == std::string::npos) {
        refused = "Nothing to save in " + path + ": the preset is empty.";
        CrossPlatformAlert(kAlertTitle, refused);
        return refused;
    }
    auto* folder = dynamic_cast<PhysicalFileSystem*>(_userFileSystem.get());
    if (_userFileSystem && !clean.empty()) {
        const bool exists = _userFileSystem->isFile(path);
        if (exists && !usersOwnSave) {
            refused = "The user preset " + path +
                      " exists: only the editor's own save, in your click or key, replaces it, and a script asked "
                      "to save over it. Nothing was written.";
        } else if (exists && !folder) {
            refused = "The user preset " + path + " exists and no backup of it can be kept: nothing was written.";
        } else if (!usersOwnSave) {
            // Content's saves are held to the quotas; what the folder holds
            // is not theirs to learn, so the refusal names only the quota.
            const ScriptApi::StorageSettings quota = ScriptApi::StorageSettings::read(getPluginConfig());
            const PresetsFolderUse use = folder ? presetsFolderUse(folder->resolve("presets")) : PresetsFolderUse();
            if (use.presets >= quota.userPresets) {
                refused = "The presets folder holds as many presets as content may fill it with (\"" +
                          std::string(ScriptApi::StorageSettings::kUserPresetsKey) +
                          "\" of config.properties): " + path + " was not written.";
            } else if (use.bytes + text.size() > quota.userPresetsMaxBytes) {
                refused = "Writing " + path + " would take the presets folder past the bytes content may fill it with (\"" +
                          std::string(ScriptApi::StorageSettings::kUserPresetsMaxBytesKey) +
                          "\" of config.properties): nothing was written.";
            }
        }
        if (!refused.empty()) {
            // Nothing changed on disk: the list stays as it is.
            CrossPlatformAlert(kAlertTitle, refused);
            return refused;
        }
        bool written = false;
        std::string backup;
        try {
            _userFileSystem->createDirectory("presets");
            // The previous file stays beside it under a name of its own (no
            // older backup is ever written over), and comes back when the
            // new one cannot be written.
            if (exists) {
                const std::string presetFile = clean + ".vykp";
                int generation = nextBackupGeneration(folder->resolve("presets"), presetFile);
                for (int tries = 0; tries < 8 && backup.empty(); ++tries, ++generation) {
                    if (folder->renameNoReplace(path, backupName(path, generation))) backup = backupName(path, generation);
                }
            }
            if (!exists || !backup.empty()) {
                written = _userFileSystem->saveString(path, text);
                if (!written && !backup.empty()) {
                    _userFileSystem->unlink(path);
                    folder->renameNoReplace(backup, path);
                }
            }
        } catch (const Poco::Exception&) {
            written = false;
        }
        if (!written) {
            refused = "Unable to write " + path + "!\n";
            CrossPlatformAlert(kAlertTitle, refused);
        } else if (!backup.empty()) {
            const std::string line = "The user preset " + path + " was replaced by the editor's save; its previous file is kept as " + backup;
            CrossPlatformLogMessage(line.c_str());
        }
    } else if (_userFileSystem) {
        refused = "Unable to write " + path + "!\n";
        CrossPlatformAlert(kAlertTitle, refused);
    }
    reloadUserInstruments();
    notifyContentChanged();
    return refused;
}

void VykProject::removeUserInstrument(const std::string& name) {
    if (!_userFileSystem) return;
    _userFileSystem->unlink("presets/" + name);
    reloadUserInstruments();
    notifyContentChanged();
}

std::vector<std::string> VykProject::getContentPaths() const {
    std::vector<std::string> paths;
    for (const VykExpansion* expansion : _expansions)
        if (!expansion->getPath().empty()) paths.push_back(expansion->getPath());
    return paths;
}

void VykProject::notifyContentChanged() {
    if (!_hub) return;
    void* nothing = nullptr;
    _hub->contentChanged.notify(this, nothing);
}

// ---- Lookups ----

const VykExpansion* VykProject::findUnguarded(const std::string& id) const {
    for (const VykExpansion* expansion : _expansions) {
        if (expansion->getId() == id) return expansion;
    }
    return nullptr;
}

VykExpansion* VykProject::findExpansion(const std::string& id) {
    return const_cast<VykExpansion*>(static_cast<const VykProject*>(this)->findExpansion(id));
}

const VykExpansion* VykProject::findExpansion(const std::string& id) const {
    ContentGate::ReadScope read(_gate);
    if (!read) return nullptr;
    return findUnguarded(id);
}

const VykExpansion* VykProject::parseUnguarded(std::string& path) const {
    if (path.empty()) return nullptr;
    const VykExpansion* found = nullptr;
    if (path[0] != '<') {
        found = _expansions.empty() ? nullptr : _expansions.front();
    } else {
        const std::string id = path.substr(1, kIdLength);
        path.erase(0, kPrefixLength);
        // A shorter id can never name an expansion, whatever ids they have.
        if (id.size() == kIdLength) found = findUnguarded(id);
    }
    if (!path.empty() && !Corvane::staysInsideFolder(path)) {
        path.clear();
        return nullptr;
    }
    return found;
}

VykExpansion* VykProject::parsePath(std::string& path) {
    return const_cast<VykExpansion*>(static_cast<const VykProject*>(this)->parsePath(path));
}

const VykExpansion* VykProject::parsePath(std::string& path) const {
    ContentGate::ReadScope read(_gate);
    if (!read) {
        path.clear();
        return nullptr;
    }
    return parseUnguarded(path);
}

VykExpansion* VykProject::getExpansionFromPath(const std::string& path) const {
    std::string copy = path;
    return const_cast<VykExpansion*>(parsePath(copy));
}

std::string VykProject::expansionPathPrefix(const VykExpansion* expansion) const {
    ContentGate::ReadScope read(_gate);
    if (!read) return std::string();
    const VykExpansion* main = _expansions.empty() ? nullptr : _expansions.front();
    if (expansion == main || !expansion) return std::string();
    return "<" + expansion->getId() + ">:";
}

std::string VykProject::getPathFromSampleName(const std::string& name) const {
    if (name.empty()) return std::string();
    // A lone "/" is no absolute path; it stays inside as "samples//".
    if (name.size() > 1 && name[0] == '/') return std::string();
    if (!FileSystem::isSafeName(name)) return std::string();
    return kDefaultSamplesFolder + name;
}

// ---- Initial preset, overrides, plug-in object ----

std::string VykProject::initialPresetName() const {
    const VykExpansion* main = getMainContent();
    if (!main) return std::string();
    const Corvane::JsonPluginDescription* description = getPluginDescription();
    std::string name = description ? description->getInitialPreset() : std::string();
    if (name.empty() && !main->getPresets().empty()) name = main->getPresets().front();
    return name;
}

bool VykProject::loadInitialPreset() {
    VykExpansion* main = getMainContent();
    const std::string name = initialPresetName();
    if (!main || name.empty()) return false;
    if (_hub) _hub->loadInstrumentState.notify(this, PluginEvents::PresetLocation(main, name));
    return true;
}

const picojson::value& VykProject::getOverriddenSettings(const std::string& key) const {
    static const picojson::value kNull;
    const Corvane::JsonPluginDescription* description = getPluginDescription();
    if (!description) return kNull;
    const picojson::value& overrides = description->getCustomOption("overrideSettings");
    const picojson::value* member = Corvane::Json::find(overrides, key);
    return member ? *member : kNull;
}

Corvane::JsonPluginDescription* VykProject::getPluginDescription() const {
    return *EngineVst::Description::getInstancePtr();
}

Corvane::Configuration* VykProject::getPluginConfig() const {
    return Corvane::Configuration::create(getInstallDirectory(), engineUserDirectory());
}

std::string VykProject::getInstallDirectory() const { return engineInstallDirectory(); }

void VykProject::onQueryCurrentProject(const void* /*sender*/, VykProject*& project) { project = this; }

}  // namespace Vyk
