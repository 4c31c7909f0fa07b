// The script members of the content: expansions and file systems. UI
// thread only, like every script. Paths that scripts give are read through
// the content's file system, which keeps every name inside its root.

#include "src/products/vykEngine/VykExpansion.h"

#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "src/products/vykEngine/filesystem/VirtualFileSystem.h"

#include <limits>

namespace Vyk {

namespace {

// Scripts count in int, so a longer list is reported as the largest int instead of wrapping to a
// negative number. Such a script then sees only the entries an int index can reach.
int countOf(const std::vector<std::string>& list) {
    return list.size() > std::size_t(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                     : static_cast<int>(list.size());
}

// The sign is tested before the cast, since -1 turned into size_t would become a huge index. With
// three entries, 0 to 2 give a text, while -1 and 3 give null. The text still belongs to the list:
// the pointer holds only until that entry is changed or removed.
const char* entryOf(const std::vector<std::string>& list, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < list.size() ? list[static_cast<std::size_t>(index)].c_str()
                                                                      : nullptr;
}

}  // namespace

// ---- Expansions ---------------------------------------------------------------------------

void VykExpansion::registerScripts(duk_context* heap) {
    // The null in a property's registration stands where its setter would go: scripts can read
    // these values but are given no way to set them.
    dukglue_register_property(heap, &VykExpansion::scriptGetName, nullptr, "name");
    dukglue_register_property(heap, &VykExpansion::scriptGetID, nullptr, "id");
    dukglue_register_property(heap, &VykExpansion::scriptGetNumMultisamples, nullptr, "numMultisamples");
    dukglue_register_method(heap, &VykExpansion::scriptGetMultisample, "getMultisample");
    dukglue_register_property(heap, &VykExpansion::scriptGetNumSamples, nullptr, "numSamples");
    dukglue_register_method(heap, &VykExpansion::scriptGetSample, "getSample");
    dukglue_register_property(heap, &VykExpansion::scriptGetNumPresets, nullptr, "numPresets");
    dukglue_register_method(heap, &VykExpansion::scriptGetPreset, "getPreset");
    dukglue_register_method(heap, &VykExpansion::scriptLoadPreset, "loadPreset");
    dukglue_register_method(heap, &VykExpansion::scriptReadFile, "readFile");
    dukglue_register_method(heap, &VykExpansion::scriptImportFile, "importFile");
}

std::string VykExpansion::scriptGetName() const { return _description.name; }

std::string VykExpansion::scriptGetID() const { return _description.expansionID; }

int VykExpansion::scriptGetNumMultisamples() const { return countOf(_multisamples); }

const char* VykExpansion::scriptGetMultisample(int index) const { return entryOf(_multisamples, index); }

int VykExpansion::scriptGetNumSamples() const { return countOf(_samples); }

const char* VykExpansion::scriptGetSample(int index) const { return entryOf(_samples, index); }

int VykExpansion::scriptGetNumPresets() const { return countOf(_presets); }

const char* VykExpansion::scriptGetPreset(int index) const { return entryOf(_presets, index); }

// An index out of range, or an expansion without a project or event hub, makes this a silent
// no-op. The loading itself is left to whoever listens to loadInstrumentState.
void VykExpansion::scriptLoadPreset(int index) {
    const char* preset = entryOf(_presets, index);
    PluginEvents* hub = _project ? _project->getEvents() : nullptr;
    if (!preset || !hub) return;
    hub->loadInstrumentState.notify(this, PluginEvents::PresetLocation(this, preset));
}

// Without a file system the answer is an empty string, which a script can't tell from an empty
// file.
std::string VykExpansion::scriptReadFile(const std::string& path) const {
    return _fileSystem ? _fileSystem->loadToString(path) : std::string();
}

void VykExpansion::scriptImportFile(const std::string& path) {
    PluginEvents* hub = _project ? _project->getEvents() : nullptr;
    if (!_fileSystem || !hub) return;
    std::string text = _fileSystem->loadToString(path);
    // An empty text ends here, so listeners are never asked to execute nothing and the script gets
    // no error.
    if (text.empty()) return;
    hub->executeJavascript.notify(this, text);
}

// ---- File systems -------------------------------------------------------------------------

void FileSystem::registerScripts(duk_context* heap) {
    dukglue_register_method(heap, &FileSystem::scriptEnumerate, "enumerate");
    dukglue_register_method(heap, &FileSystem::scriptLoad, "load");
}

// The extension is compared exactly, case included and without its dot: "wav" matches "kick.wav"
// but not "kick.WAV". An empty extension picks the names that have none, and those ending in a
// dot.
std::vector<std::string> FileSystem::scriptEnumerate(const std::string& extension) const {
    std::vector<std::string> paths;
    enumerate(
        [&](const std::string& path) {
            const size_t slash = path.find_last_of("/\\");
            const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
            // The last dot may lie in a folder's name. In "kit.v2/readme" the dot is at 3 and the
            // name starts at 7, so the file counts as having no extension; in "kits/kick.wav" the
            // dot at 9 follows the name's start at 5 and gives "wav".
            const size_t dot = path.rfind('.');
            const std::string own = dot == std::string::npos || dot < nameStart ? std::string() : path.substr(dot + 1);
            if (own != extension) return;
            // Scripts get forward slashes whichever separator the listing used; the copy is needed
            // because the path comes in as const.
            std::string clean = path;
            for (char& c : clean)
                if (c == '\\') c = '/';
            paths.push_back(clean);
        },
        "", -1);
    return paths;
}

std::string FileSystem::scriptLoad(const std::string& path) const { return loadToString(path); }

// The path is ignored: a script's load through this version gets an empty string and reads
// nothing.
std::string VirtualFileSystem::scriptLoad(const std::string& /*path*/) const { return std::string(); }

}  // namespace Vyk
