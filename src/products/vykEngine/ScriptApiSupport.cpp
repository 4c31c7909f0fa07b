#include "src/products/vykEngine/ScriptApiSupport.h"

#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/DukglueContextOwner.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "src/products/vykEngine/filesystem/PhysicalFileSystem.h"
#include "src/products/vykEngine/filesystem/ZipFileSystem.h"
#include "src/vstkit/InternalPlugin.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/vstkit/ServerInterface.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>

namespace Vyk {
namespace ScriptApi {

const char* const kVersion = "1.0.0.6224";
const char* const kParamsScript = "scripts/params.js";

namespace {

// The real path of an existing file or folder (symbolic links resolved), or
// the empty text.
std::string realPathOf(const std::string& path) {
    if (path.empty()) return {};
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return {};
    return buffer;
}

bool isWithin(const std::string& path, const std::string& root) {
    if (root.empty() || path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
    // "/a/bc" is not inside "/a/b"; "/" holds everything.
    return path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
}

}  // namespace

std::vector<std::string> findModules(const Corvane::InternalPluginRegistry& registry, const std::string& pattern) {
    std::vector<std::string> uids;
    if (pattern.empty()) return uids;
    if (pattern[0] != '*') {
        if (registry.map().count(pattern)) uids.push_back(pattern);
        return uids;
    }
    const size_t suffixLength = pattern.size() - 1;
    for (const auto& entry : registry.map()) {
        const std::string& uid = entry.first;
        if (uid.size() < pattern.size()) continue;
        if (uid.compare(uid.size() - suffixLength, suffixLength, pattern, 1, suffixLength) == 0) uids.push_back(uid);
    }
    return uids;
}

std::string freeUid(const Corvane::InternalPluginRegistry* registry, const std::string& uid) {
    if (uid.empty() || !registry) return uid;
    return registry->map().count(uid) ? std::string() : uid;
}

void defineParameterGlobals(duk_context* heap, const VykProject::Parameters& table, const FileSystem* mainContent) {
    if (!heap || dukglue_heap_failed(heap)) return;
    if (mainContent && mainContent->isFile(kParamsScript)) return;
    const int count = table.getNumParameters();
    for (int index = 0; index < count; ++index) {
        const std::string name = table.getParameterId(index);
        try {
            dukglue::detail::protectedRun(heap, [&name, index](duk_context* c) {
                duk_push_global_object(c);
                duk_push_int(c, index);
                duk_put_prop_lstring(c, -2, name.data(), name.size());
                duk_pop(c);
            });
        } catch (const std::exception& e) {
            const std::string message = "Parameter global \"" + name + "\" not set: " + e.what();
            CrossPlatformLogMessage(message.c_str());
            if (dukglue_heap_failed(heap)) return;
        }
    }
}

std::string fetchRemoteFile(const std::string& url, const FileSystem* userFolder) {
    const auto* folder = dynamic_cast<const PhysicalFileSystem*>(userFolder);
    if (!folder) return {};
    std::string body;
    try {
        Corvane::GlobalServerInterface& server = Corvane::GlobalServerInterface::instance();
        server.setLocalRoot(folder->getRoot().toString());
        if (!server.serverCall(url, body)) body.clear();
    } catch (...) {
        body.clear();
    }
    return body;
}

Corvane::LocalEvents::MidiBytes midiRequest(unsigned char channel, unsigned char data1, unsigned char data2) {
    const unsigned char channelByte = channel == 255 ? channel : static_cast<unsigned char>(channel & 0x7F);
    return Corvane::LocalEvents::MidiBytes(static_cast<unsigned char>(data1 & 0x7F),
                                           static_cast<unsigned char>(data2 & 0x7F), channelByte);
}

bool isInsideRoots(const std::string& path, const std::vector<std::string>& roots) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
    const std::string real = realPathOf(path);
    if (real.empty()) return false;
    for (const std::string& root : roots) {
        if (isWithin(real, realPathOf(root))) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// ScriptFileSystems

ScriptFileSystems::ScriptFileSystems(DukglueContextOwner& heapOwner) : _heapOwner(heapOwner) {}

ScriptFileSystems::~ScriptFileSystems() { releaseAll(); }

FileSystem* ScriptFileSystems::create(const std::string& path, const std::vector<std::string>& roots) {
    if (!isInsideRoots(path, roots)) return nullptr;
    std::unique_ptr<FileSystem> fileSystem;
    try {
        Poco::Path where(path);
        const Poco::File file(path);
        if (!(file.exists() && file.isFile())) where.makeDirectory();
        fileSystem.reset(newFileSystem(where));
    } catch (const Poco::Exception&) {
        return nullptr;
    }
    if (!fileSystem) return nullptr;
    _owned.push_back(std::move(fileSystem));
    return _owned.back().get();
}

FileSystem* ScriptFileSystems::createZip(const std::string& path, const std::vector<std::string>& roots) {
    if (!isInsideRoots(path, roots)) return nullptr;
    std::unique_ptr<FileSystem> fileSystem;
    try {
        const Poco::File file(path);
        if (!(file.exists() && file.isFile())) return nullptr;
        fileSystem.reset(new ZipFileSystem(path));
    } catch (const std::exception&) {
        return nullptr;
    }
    _owned.push_back(std::move(fileSystem));
    return _owned.back().get();
}

bool ScriptFileSystems::destroy(FileSystem* fileSystem) {
    if (!fileSystem) return false;
    const auto it = std::find_if(_owned.begin(), _owned.end(),
                                 [fileSystem](const std::unique_ptr<FileSystem>& owned) { return owned.get() == fileSystem; });
    if (it == _owned.end()) return false;
    std::unique_ptr<FileSystem> doomed = std::move(*it);
    _owned.erase(it);
    _heapOwner.invalidateScriptObject(doomed.get());
    _heapOwner.invalidateScriptObject(dynamic_cast<const void*>(doomed.get()));
    return true;
}

void ScriptFileSystems::releaseAll() noexcept {
    std::vector<std::unique_ptr<FileSystem>> owned;
    owned.swap(_owned);
    for (const auto& fileSystem : owned) {
        _heapOwner.invalidateScriptObject(fileSystem.get());
        _heapOwner.invalidateScriptObject(dynamic_cast<const void*>(fileSystem.get()));
    }
}

}  // namespace ScriptApi
}  // namespace Vyk
