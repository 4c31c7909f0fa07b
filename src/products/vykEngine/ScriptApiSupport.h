#pragma once
// The parts of the engine's script API ("plugin", EngineVst's script
// methods) that do not need the plug-in object itself: module lookups in a
// uid registry, the parameter globals, the MIDI requests, the bounds of the
// configuration keys scripts write and the file systems that scripts create
// and own. Remote files are in RemoteFiles.h.
//
// Everything here belongs to the UI thread, like every script.

#include "patterns/Factory.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/vstkit/LocalEvents.h"

#include <memory>
#include <string>
#include <vector>

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace Corvane {
class Configuration;
}

namespace Vyk {

class DukglueContextOwner;
class FileSystem;

namespace ScriptApi {

// What "getVersion" answers.
extern const char* const kVersion;  // "1.0.0.6224"
// The main content's file whose presence turns the parameter globals off.
extern const char* const kParamsScript;  // "scripts/params.js"

// The uids of the registry that match `pattern`, in the registry's order
// (ascending byte order). A leading '*' matches one or more characters: the
// uids at least as long as the pattern that end with the rest of it ("*"
// alone matches every non-empty uid). Any other pattern is the uid itself,
// when registered. An empty pattern matches nothing.
std::vector<std::string> findModules(const Corvane::InternalPluginRegistry& registry, const std::string& pattern);

// The entry of `uid` in the registry as a Kind (a module class), or null
// when there is no registry, no entry, or the entry is of another class.
template <class Kind>
Kind* findModule(const Corvane::InternalPluginRegistry* registry, const std::string& uid) {
    return registry ? dynamic_cast<Kind*>(registry->find(uid)) : nullptr;
}

// The uid a new module may take: `uid` itself, or the empty text (a fresh
// uid) when another object of the registry holds it already. The registry
// keeps its first entry under a uid, so a module given a uid in use would be
// left out of it: lookups and removals would reach the other object.
std::string freeUid(const Corvane::InternalPluginRegistry* registry, const std::string& uid);

// One global integer per host parameter, named by its "id" (getParameterId)
// and holding its
// index (a later index wins over an earlier one with the same id; a
// parameter without an id sets the global with the empty name), unless the
// main content (may be null) has kParamsScript. A name the interpreter
// refuses to set (a read-only global such as "undefined") is skipped and
// logged. Nothing without a heap.
void defineParameterGlobals(duk_context* heap, const VykProject::Parameters& table, const FileSystem* mainContent);

// The hub's request bytes for a script's MIDI message: the two data bytes
// reduced to 7 bits, the channel to 7 bits too except 255, which stays and
// means the plug-in's default MIDI-out channel.
Corvane::LocalEvents::MidiBytes midiRequest(unsigned char channel, unsigned char data1, unsigned char data2);

// A number a script sets, held to the range of what it sets: a value
// outside [min, max] (NaN and the infinities included) is refused with an
// alert and a script error naming `member`, and nothing changes.
void refuseOutOfRange(const std::string& member, double value, double min, double max);

// What scripts may write into the installation's configuration
// ("setConfigurationProperty"): keys and values of bounded length, and a
// bounded number of keys besides the instrument's own.
constexpr size_t kMaxConfigurationKeyLength = 128;
constexpr size_t kMaxConfigurationValueLength = 16384;
constexpr size_t kMaxConfigurationScriptKeys = 256;

// The quotas of what content writes into the user's files, from the
// configuration's "storage." settings (which scripts cannot write). The
// configuration file's own total is Corvane::Configuration's
// ("storage.configurationMaxBytes").
struct StorageSettings {
    static const char* const kKeyPrefix;             // "storage."
    static const char* const kQuickSlotsKey;         // "storage.quickSlots"
    static const char* const kQuickSlotMaxBytesKey;  // "storage.quickSlotMaxBytes"
    static const char* const kUserPresetsKey;        // "storage.userPresets"
    static const char* const kUserPresetsMaxBytesKey;  // "storage.userPresetsMaxBytes"

    // How many quick slots the configuration holds.
    size_t quickSlots = 64;
    // The most bytes of one quick slot's stored state.
    size_t quickSlotMaxBytes = size_t(256) << 10;
    // How many preset files (".vykp") the user folder's "presets" holds.
    size_t userPresets = 500;
    // The most bytes of all files under the user folder's "presets",
    // backups included.
    size_t userPresetsMaxBytes = size_t(64) << 20;

    // The settings of the configuration (may be null: the defaults). A value
    // that is not a whole number of at least 1 keeps the default.
    static StorageSettings read(const Corvane::Configuration* configuration);
};

// Why the instrument may not store a state of `stateBytes` bytes in the
// quick slot `slot` of the configuration: a slot name that is empty, longer
// than a script's key may be, or one of the settings; a new slot past the
// number allowed; a state larger than a slot holds; or a configuration file
// that would grow past its limit (checked when writing). Empty when it may.
std::string refuseQuickSlotWrite(const Corvane::Configuration& configuration, const std::string& slot,
                                 size_t stateBytes);

// Whether a key of the configuration belongs to the instrument, not to the
// scripts: the quick slots (a key ending in ".state", and a slot's name,
// whose ".state" key exists), the network settings ("network.", see
// RemoteFiles.h) and the storage settings ("storage."). The instrument
// keeps no path there.
bool isInstrumentConfigurationKey(const Corvane::Configuration& configuration, const std::string& key);

// Why a script may not set `key` to `value`: a key that is empty, too long
// or the instrument's, a value too long, or a new key past the number
// allowed (replacing a script's key is always allowed). Empty when it may.
std::string refuseConfigurationWrite(const Corvane::Configuration& configuration, const std::string& key,
                                     const std::string& value);

// Whether `path` (absolute) names an existing file or folder whose real
// path (symbolic links resolved) is one of the roots or inside one. Roots
// that do not exist count for nothing.
bool isInsideRoots(const std::string& path, const std::vector<std::string>& roots);

// The file systems that scripts of one heap created: owned here until the
// script destroys one or the heap goes.
class ScriptFileSystems {
public:
    // `heapOwner` is the owner of the heap in which the file systems' script
    // objects live; it must outlive this object.
    explicit ScriptFileSystems(DukglueContextOwner& heapOwner);
    // releaseAll().
    ~ScriptFileSystems();
    ScriptFileSystems(const ScriptFileSystems&) = delete;
    ScriptFileSystems& operator=(const ScriptFileSystems&) = delete;

    // A file system for `path`, or null. Scripts are outside input, so the
    // path must be absolute and lead (symbolic links resolved) into one of
    // `roots`. A path that does not name a regular file is taken in folder
    // form; then newFileSystem (filesystem/FileSystem.h) picks the kind.
    FileSystem* create(const std::string& path, const std::vector<std::string>& roots);
    // A zip file system for `path`, which must name a regular file inside
    // one of `roots` (whatever its extension); null otherwise, and for a
    // damaged archive.
    FileSystem* createZip(const std::string& path, const std::vector<std::string>& roots);
    // Deletes a file system made by create() after invalidating its script
    // object; true. Anything else (null, a file system of the content or of
    // another heap) is left alone: false.
    bool destroy(FileSystem* fileSystem);
    // Invalidates and deletes every file system still held.
    void releaseAll() noexcept;

    size_t size() const { return _owned.size(); }

private:
    DukglueContextOwner& _heapOwner;
    std::vector<std::unique_ptr<FileSystem>> _owned;
};

}  // namespace ScriptApi
}  // namespace Vyk
