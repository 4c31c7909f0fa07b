/*
 * Does the checking and bookkeeping behind what content scripts ask of the engine: finding
 * modules, setting parameter globals, forming MIDI bytes, writing configuration keys and opening
 * file systems. The functions that judge a configuration or quick slot write change nothing; they
 * return the reason for a refusal, or an empty text, so the caller must ask before it writes. Both
 * treat the "network." and "storage." prefixes and the ".state" ending as reserved, which keeps
 * scripts and slot names away from the instrument's settings. ScriptFileSystems owns the file
 * systems it hands out and has their script objects invalidated before it deletes them.
 */
#include "src/products/vykEngine/ScriptApiSupport.h"

#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/DukglueContextOwner.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "src/products/vykEngine/filesystem/PhysicalFileSystem.h"
#include "src/products/vykEngine/filesystem/ZipFileSystem.h"
#include "src/vstkit/InternalPlugin.h"
#include "src/products/vykEngine/RemoteFiles.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/vstkit/Configuration.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace Vyk {
namespace ScriptApi {

const char* const kVersion = "1.0.0.6224";
const char* const kParamsScript = "scripts/params.js";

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
        // Compares with the whole pattern, star included, so the star must stand for at least one
        // character: "*.osc" takes "a.osc" but not ".osc". It also keeps the subtraction below
        // from wrapping on a short uid.
        if (uid.size() < pattern.size()) continue;
        if (uid.compare(uid.size() - suffixLength, suffixLength, pattern, 1, suffixLength) == 0) uids.push_back(uid);
    }
    return uids;
}

std::string freeUid(const Corvane::InternalPluginRegistry* registry, const std::string& uid) {
    // With no registry nothing can clash, so the uid goes back unchanged.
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
            // A name the interpreter refuses comes back as an exception, which costs only that one
            // global; the loop goes on with the next index.
            dukglue::detail::protectedRun(heap, [&name, index](duk_context* c) {
                duk_push_global_object(c);
                duk_push_int(c, index);
                // Index -2 is the global object, lying under the integer just pushed. The call
                // takes the integer off the stack and the pop below removes the object, so the
                // stack ends as it began.
                duk_put_prop_lstring(c, -2, name.data(), name.size());
                duk_pop(c);
            });
        } catch (const std::exception& e) {
            const std::string message = "Parameter global \"" + name + "\" not set: " + e.what();
            CrossPlatformLogMessage(message.c_str());
            // A refused name leaves the heap usable, but a failed heap must not be entered again,
            // so the remaining parameters are given up.
            if (dukglue_heap_failed(heap)) return;
        }
    }
}

// Callers must run this before they assign: the error thrown at the end is what stops the change.
// The alert comes first, as nothing after the throw would run.
void refuseOutOfRange(const std::string& member, double value, double min, double max) {
    try {
        Corvane::Json::checkInRange(member, value, min, max);
    } catch (const Corvane::Json::OutOfRange& refused) {
        CrossPlatformAlert("Error", std::string(refused.what()) + ": it stays as it was.");
        throw DukglueError(member + ": " + refused.what());
    }
}

Corvane::LocalEvents::MidiBytes midiRequest(unsigned char channel, unsigned char data1, unsigned char data2) {
    // 255 is tested before masking, because 255 & 0x7F is 127 and the default channel would be
    // lost. Any other value is reduced: 200 becomes 72.
    const unsigned char channelByte = channel == 255 ? channel : static_cast<unsigned char>(channel & 0x7F);
    return Corvane::LocalEvents::MidiBytes(static_cast<unsigned char>(data1 & 0x7F),
                                           static_cast<unsigned char>(data2 & 0x7F), channelByte);
}

const char* const StorageSettings::kKeyPrefix = "storage.";
const char* const StorageSettings::kQuickSlotsKey = "storage.quickSlots";
const char* const StorageSettings::kQuickSlotMaxBytesKey = "storage.quickSlotMaxBytes";
const char* const StorageSettings::kUserPresetsKey = "storage.userPresets";
const char* const StorageSettings::kUserPresetsMaxBytesKey = "storage.userPresetsMaxBytes";

namespace {

void readCount(const Corvane::Configuration& configuration, const char* key, size_t& value) {
    const std::string text = configuration.getString(key, "");
    // Fifteen digits at most keep the number far below the limit of unsigned long long. Nothing is
    // trimmed, so a value with a blank in it keeps the default.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 15) return;
    const unsigned long long read = std::strtoull(text.c_str(), nullptr, 10);
    // Zero is ignored, not raised to 1, so a quota cannot be switched off or set to nothing this
    // way.
    if (read >= 1) value = size_t(read);
}

const std::string kStateSuffix = ".state";

bool endsWithState(const std::string& key) {
    // The length test must come first: for a key shorter than the suffix the subtraction would
    // wrap to a huge position and compare would throw.
    return key.size() >= kStateSuffix.size() &&
           key.compare(key.size() - kStateSuffix.size(), kStateSuffix.size(), kStateSuffix) == 0;
}

bool startsWith(const std::string& key, const char* prefix) {
    // compare stops at the end of a shorter key, so "net" simply differs from "network." and needs
    // no length test.
    return key.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

StorageSettings StorageSettings::read(const Corvane::Configuration* configuration) {
    StorageSettings settings;
    if (!configuration) return settings;
    readCount(*configuration, kQuickSlotsKey, settings.quickSlots);
    readCount(*configuration, kQuickSlotMaxBytesKey, settings.quickSlotMaxBytes);
    readCount(*configuration, kUserPresetsKey, settings.userPresets);
    readCount(*configuration, kUserPresetsMaxBytesKey, settings.userPresetsMaxBytes);
    return settings;
}

std::string refuseQuickSlotWrite(const Corvane::Configuration& configuration, const std::string& slot,
                                 size_t stateBytes) {
    const std::string named = "quick slot \"" + slot + "\"";
    if (slot.empty()) return "A quick slot needs a name: nothing was stored.";
    if (slot.size() > kMaxConfigurationKeyLength)
        return "A quick slot's name has at most " + std::to_string(kMaxConfigurationKeyLength) +
               " characters: nothing was stored.";
    // A slot named like a setting would let a script (which names the slot)
    // and a preset (which names the program) write that setting.
    if (startsWith(slot, NetworkSettings::kKeyPrefix) || startsWith(slot, StorageSettings::kKeyPrefix) ||
        endsWithState(slot))
        return "The " + named + " names a setting of the instrument: nothing was stored.";
    // Read on each call, so a changed quota applies to the next store.
    const StorageSettings settings = StorageSettings::read(&configuration);
    // Tested before the check for an existing slot, so replacing a slot is held to the size limit
    // as well.
    if (stateBytes > settings.quickSlotMaxBytes)
        return "The preset is too large for the " + named + " (" + std::to_string(stateBytes) + " bytes, at most " +
               std::to_string(settings.quickSlotMaxBytes) + ", \"" + StorageSettings::kQuickSlotMaxBytesKey +
               "\" of config.properties): nothing was stored.";
    // Replacing a stored slot adds none, so it is allowed even when the number of slots is at or
    // above the quota.
    if (configuration.has(slot + kStateSuffix)) return {};
    size_t slots = 0;
    for (const std::string& key : configuration.allKeys())
        if (endsWithState(key)) ++slots;
    // The new slot is not yet counted: with a quota of 64, 63 stored slots allow one more and 64
    // refuse it.
    if (slots >= settings.quickSlots)
        return "There are " + std::to_string(slots) + " quick slots already, the most allowed (\"" +
               StorageSettings::kQuickSlotsKey + "\" of config.properties): the " + named +
               " was not stored.";
    return {};
}

bool isInstrumentConfigurationKey(const Corvane::Configuration& configuration, const std::string& key) {
    static const std::string stateSuffix = ".state";
    if (startsWith(key, NetworkSettings::kKeyPrefix) || startsWith(key, StorageSettings::kKeyPrefix)) return true;
    if (key.size() >= stateSuffix.size() &&
        key.compare(key.size() - stateSuffix.size(), stateSuffix.size(), stateSuffix) == 0)
        return true;
    // A plain name becomes reserved once a slot uses it: "lead" is open to scripts until
    // "lead.state" exists, and belongs to the instrument from then on.
    return configuration.has(key + stateSuffix);
}

std::string refuseConfigurationWrite(const Corvane::Configuration& configuration, const std::string& key,
                                     const std::string& value) {
    if (key.empty()) return "setConfigurationProperty: the key is empty";
    if (key.size() > kMaxConfigurationKeyLength)
        return "setConfigurationProperty: a key has at most " + std::to_string(kMaxConfigurationKeyLength) +
               " characters";
    if (value.size() > kMaxConfigurationValueLength)
        return "setConfigurationProperty: a value has at most " + std::to_string(kMaxConfigurationValueLength) +
               " characters";
    // Comes before the shortcut for existing keys; the other way round, a script could replace any
    // instrument key already present.
    if (isInstrumentConfigurationKey(configuration, key))
        return "setConfigurationProperty: \"" + key + "\" belongs to the instrument";
    if (configuration.has(key)) return {};
    size_t scriptKeys = 0;
    for (const std::string& other : configuration.allKeys()) {
        // Settings and quick slots do not use up the scripts' share, so each key is judged by the
        // same rule as the one being written.
        if (!isInstrumentConfigurationKey(configuration, other)) ++scriptKeys;
    }
    // With 255 script keys present one more is accepted; with 256 only existing ones can be
    // replaced.
    if (scriptKeys >= kMaxConfigurationScriptKeys)
        return "setConfigurationProperty: scripts may keep at most " + std::to_string(kMaxConfigurationScriptKeys) +
               " keys";
    return {};
}

bool isInsideRoots(const std::string& path, const std::vector<std::string>& roots) {
    return !CrossPlatformRealPathInside(path, roots).empty();
}

// ---------------------------------------------------------------------------
// ScriptFileSystems

ScriptFileSystems::ScriptFileSystems(DukglueContextOwner& heapOwner) : _heapOwner(heapOwner) {}

ScriptFileSystems::~ScriptFileSystems() { releaseAll(); }

FileSystem* ScriptFileSystems::create(const std::string& path, const std::vector<std::string>& roots) {
    // The roots are checked before the path is opened or examined here, so a script learns nothing
    // about files elsewhere: the answer is null either way.
    if (!isInsideRoots(path, roots)) return nullptr;
    std::unique_ptr<FileSystem> fileSystem;
    try {
        Poco::Path where(path);
        const Poco::File file(path);
        // Gives the path its folder form, so "/a/kit" is passed on as "/a/kit/" and is not taken
        // for a file named "kit".
        if (!(file.exists() && file.isFile())) where.makeDirectory();
        fileSystem.reset(newFileSystem(where));
    } catch (const Poco::Exception&) {
        return nullptr;
    }
    if (!fileSystem) return nullptr;
    _owned.push_back(std::move(fileSystem));
    // The pointer is only lent. It stays valid while the vector grows, since growth moves the
    // owning pointers and not the file systems, and it ends with destroy() or releaseAll().
    return _owned.back().get();
}

FileSystem* ScriptFileSystems::createZip(const std::string& path, const std::vector<std::string>& roots) {
    if (!isInsideRoots(path, roots)) return nullptr;
    std::unique_ptr<FileSystem> fileSystem;
    try {
        const Poco::File file(path);
        // Unlike create(), there is no fallback to a folder: anything but a regular file gives
        // null.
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
    // Looks for the address alone and does not follow the pointer, so one that is not held here is
    // turned down without being touched.
    const auto it = std::find_if(_owned.begin(), _owned.end(),
                                 [fileSystem](const std::unique_ptr<FileSystem>& owned) { return owned.get() == fileSystem; });
    if (it == _owned.end()) return false;
    // Taken out of the vector first, because erasing the entry would otherwise delete the file
    // system before its script object is invalidated. It is deleted on return, after both calls
    // below.
    std::unique_ptr<FileSystem> doomed = std::move(*it);
    _owned.erase(it);
    _heapOwner.invalidateScriptObject(doomed.get());
    // The cast gives the address of the complete object, which can differ from the FileSystem
    // pointer when that base does not lie at its start. Both addresses are invalidated, so the
    // script object is found under either.
    _heapOwner.invalidateScriptObject(dynamic_cast<const void*>(doomed.get()));
    return true;
}

void ScriptFileSystems::releaseAll() noexcept {
    std::vector<std::unique_ptr<FileSystem>> owned;
    // Empties the member first, so a call back into this object during the loop finds nothing left
    // to destroy. The file systems are deleted when the local vector goes, after all were
    // invalidated, and a second call does nothing.
    owned.swap(_owned);
    for (const auto& fileSystem : owned) {
        _heapOwner.invalidateScriptObject(fileSystem.get());
        _heapOwner.invalidateScriptObject(dynamic_cast<const void*>(fileSystem.get()));
    }
}

}  // namespace ScriptApi
}  // namespace Vyk
