#pragma once
// The content of one plug-in instance: the main content and the expansions
// beside it, the user's own presets, the host parameter table and the
// control rate.
//
// Content paths. A plain path ("presets/Lead.vykp") is inside the main
// content. A path inside another expansion carries its four-character id as
// a prefix: "<ABCD>:presets/Lead.vykp". The main content never carries one.
// A content path never leaves its content: one with a ".." component, a NUL
// or a leading '/' resolves to nothing.
//
// The user folder is the Application Support folder the user can write
// followed by the vendor name and the name of the main content's
// "pluginDescription.json" (the install directory itself unless the content
// was found in a system folder); user presets are the files below its
// "presets/" folder. Further expansions are the archives at the top of the
// user folder and of the install directory.
//
// Threads. Everything runs on the UI thread except the path lookups
// (findExpansion, parsePath, getExpansionFromPath, expansionPathPrefix,
// getPathFromSampleName), which the sampler also makes on the audio and
// streaming threads. They never race a rescan: every change of the expansion
// list, and every expansion's rescan that replaces its file system and
// lists, happens under the project's content gate (ContentGate.h), which
// waits for the readers inside to leave and turns new readers away while it
// lasts (a lookup then answers "not found"). A lookup takes the gate for its
// own reading. A thread other than the UI thread that goes on to use what a
// lookup returned (the expansion, its file system) holds a read scope around
// the lookup and the use:
//
//     ContentGate::ReadScope scope(project->getContentGate());
//     if (scope) {
//         std::string path = name;
//         if (VykExpansion* e = project->parsePath(path))
//             handle = e->getFileSystem()->fopen(path, "rb");   // outlives the scope
//     }
//
// Entering a read scope, findExpansion and parsePath allocate nothing and
// never wait; getExpansionFromPath, expansionPathPrefix and
// getPathFromSampleName build texts.

#include "src/products/vykEngine/ContentGate.h"

#include <picojson.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Corvane {
class Configuration;
class JsonPluginDescription;
}  // namespace Corvane

namespace Vyk {

class FileSystem;
class PluginEvents;
class VykExpansion;

class VykProject {
public:
    // The host parameter table (VykProjectParameters.h).
    class Parameters;

    // Folders of sample files and multisample files inside a content.
    inline static const std::string kDefaultSamplesFolder{"samples/"};
    inline static const std::string kDefaultMultisamplesFolder{"multisamples/"};
    // "Vykor Engine": the title of the project's alerts.
    static const char* const kAlertTitle;
    // The alert for a description whose "vendorName" or "name" is not one
    // plain folder name (".", "..", a separator, a NUL): the user folder is
    // built from them, so the project then has none.
    static const char* const kBadUserFolderMessage;

    // An empty project (no expansion, no user folder, control rate 128),
    // answering the hub's queryCurrentProject.
    explicit VykProject(PluginEvents* hub);
    // Deletes the expansions, stops answering the hub, deletes the user
    // folder's file system.
    ~VykProject();
    VykProject(const VykProject&) = delete;
    VykProject& operator=(const VykProject&) = delete;

    // Builds everything from disk: the main content (always the first
    // expansion, whether or not it opens), the user presets, every other
    // ".vykz" file of the user folder whose "contentDescription.json" has the
    // plug-in's "vstid" (in ascending name order), the parameter table and
    // the control rate. Starts by deleting the expansions it holds.
    void loadProject();

    // Creates the expansion of `path`. An empty requiredId accepts it
    // unconditionally; otherwise it is refused when it has no file system or
    // its "vstid" is not exactly requiredId. Returns it once appended, or
    // null when refused (it is deleted then).
    VykExpansion* addExpansion(const std::string& path, const std::string& requiredId);

    // The first expansion whose id is exactly `id`; null when none.
    VykExpansion* findExpansion(const std::string& id);
    const VykExpansion* findExpansion(const std::string& id) const;

    // The expansion a content path points into, the prefix removed from the
    // path: a plain path gives the main content (null without expansions)
    // and stays as it is; "<ABCD>:rest" gives the expansion ABCD (null when
    // there is none) and becomes "rest"; a prefix too short for an id finds
    // nothing. An empty path, or one that would leave its content, gives
    // null and an empty path.
    VykExpansion* parsePath(std::string& path);
    const VykExpansion* parsePath(std::string& path) const;
    // The same answer, the path unchanged.
    VykExpansion* getExpansionFromPath(const std::string& path) const;
    // "" for the main content (and for null when there is no expansion),
    // else "<" + id + ">:".
    std::string expansionPathPrefix(const VykExpansion* expansion) const;
    // The content path of a sample file: kDefaultSamplesFolder + name. An
    // empty name stays empty. An absolute name (a leading '/' followed by
    // more) or one with a ".." component or a NUL would leave the content: it
    // gives the empty path.
    std::string getPathFromSampleName(const std::string& name) const;

    // Reads the parameter table again from the main content ("Parameters
    // definition not found" when the file is missing or empty).
    void reloadParams();
    // Lists the user presets again (the user folder is re-opened). A main
    // content without "pluginDescription.json" shows "Plugin description not
    // found" and leaves no user folder.
    void reloadUserInstruments();
    // The user presets and every expansion's lists again, then contentChanged.
    void reloadContents();

    // Writes `text` as "presets/" + name + ".vykp" in the user folder. The
    // name is cleaned first (cleanPresetName); the "presets" folder is
    // created when missing. `usersOwnSave` is the editor's own save action
    // (the user's click or key). Only it replaces an existing preset of that
    // name, and the previous file is kept beside it as a new backup: name +
    // ".vykp.bak" for the first, then name + ".vykp.2.bak", ".3.bak" and on;
    // an older backup is never written over or removed, and each replace is
    // written to the log. Every other save is content's: it writes new
    // presets only, and within the quotas of the configuration
    // (ScriptApi::StorageSettings): the folder's number of ".vykp" files and
    // the bytes of all its files, backups included. The user's own save is
    // not held to those quotas, so that whatever content saved, the user's
    // click still saves. A refusal names the quota it met, never what the
    // folder holds. A refused or failed write (or a name left empty) shows
    // an alert ("Unable to write <path>!" for a failed one) and is returned;
    // empty when written. Unless a quota or an existing preset refused the
    // write (nothing changed), the user presets are then listed again and
    // contentChanged is raised, whatever happened.
    std::string saveUserInstrument(const std::string& name, const std::string& text, bool usersOwnSave = false);
    // Deletes "presets/" + name (name as listed, extension included), lists
    // the user presets again and raises contentChanged; nothing without a
    // user folder.
    void removeUserInstrument(const std::string& name);
    // Raises the hub's contentChanged with the project as sender.
    void notifyContentChanged();

    // Asks for the initial preset: the plug-in description's "initialPreset",
    // else the main content's first preset, raised as the hub's
    // loadInstrumentState (main content, name). True when one was asked for.
    bool loadInitialPreset();
    // The name of the preset loadInitialPreset asks for, in the main
    // content; "" when it asks for none.
    std::string initialPresetName() const;

    // The member `key` of the description's "overrideSettings" object, or a
    // null value.
    const picojson::value& getOverriddenSettings(const std::string& key) const;

    // Deletes every expansion.
    void cleanupContent();

    // The plug-in description and the per-installation configuration of the
    // plug-in object (the configuration may be null: the installation has no
    // "config.properties").
    Corvane::JsonPluginDescription* getPluginDescription() const;
    Corvane::Configuration* getPluginConfig() const;
    // The install directory, in directory form.
    std::string getInstallDirectory() const;

    // queryCurrentProject: writes this project into the argument.
    void onQueryCurrentProject(const void* sender, VykProject*& project);

    // A user-given preset name without the characters files cannot hold:
    // slash, backslash, colon, asterisk, question mark, double quote,
    // less-than and greater-than.
    static std::string cleanPresetName(const std::string& name);

    // ---- Read access (UI thread, or inside a read scope) ----
    // The expansions in order; the first is the main content.
    const std::vector<VykExpansion*>& getExpansions() const { return _expansions; }
    // The main content, or null before loadProject.
    VykExpansion* getMainContent() const { return _expansions.empty() ? nullptr : _expansions.front(); }
    // The user folder's file system, or null.
    FileSystem* getUserFileSystem() const { return _userFileSystem.get(); }
    // Where the content is on disk: the path of each expansion (a folder or
    // an archive), in order. What scripts may read as files (a "file"
    // location, a file system they open) lies inside one of them; the rest
    // of the user folder (presets, configuration, log) is the user's.
    std::vector<std::string> getContentPaths() const;
    // The user presets, relative to the user folder's "presets/".
    const std::vector<std::string>& getUserInstruments() const { return _userInstruments; }
    Parameters& getParameters() { return *_parameters; }
    const Parameters& getParameters() const { return *_parameters; }
    // Frames per control tick, and its reciprocal (1 when the rate is 0).
    int32_t getControlRate() const { return _controlRate; }
    float getInvControlRate() const { return _invControlRate; }
    PluginEvents* getEvents() const { return _hub; }
    // The gate that guards the expansion list and the expansions' contents.
    ContentGate& getContentGate() const { return _gate; }

private:
    // Takes every expansion out of the list (under the gate) and deletes them.
    void deleteExpansions();
    const VykExpansion* findUnguarded(const std::string& id) const;
    const VykExpansion* parseUnguarded(std::string& path) const;

    PluginEvents* _hub;
    std::vector<VykExpansion*> _expansions;
    std::unique_ptr<FileSystem> _userFileSystem;
    std::vector<std::string> _userInstruments;
    std::unique_ptr<Parameters> _parameters;
    int32_t _controlRate = 128;
    float _invControlRate = 0.0078125f;
    mutable ContentGate _gate;
};

}  // namespace Vyk
